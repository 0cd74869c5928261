// The simulated operating system's view of the PCI functions: instance ids and location texts, the
// device keys of the registry (compatible ids with the class code, the driver key, the allocated
// and boot resource lists, the raw/translated resource map) and the keys of the network driver bound
// to a function (configuration instance id, description, interface symbolic link, connection name),
// all derived from the machine description.
#include "devkeys.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "hoststate.h"
#include "hwasim/host_settings.h"
#include "hwasim/machine.h"
#include "winservices.h"

namespace hwahost::backend {
namespace {

using hwasim::Bdf;
using hwasim::Value;

// The registry's value type for resource lists (REG_RESOURCE_LIST). It goes with each list handed
// to the hive, so that a reader finds a typed resource list and not plain binary data.
constexpr std::uint32_t kTypeResourceList = 8;
// Resource-list constants of the platform's layout.
constexpr std::uint32_t kInterfacePciBus = 5;
// These three values become the first byte of a partial descriptor. The interrupt type also
// decides how ResourceList lays out the bytes that follow.
constexpr std::uint8_t kResourcePort = 1;
constexpr std::uint8_t kResourceInterrupt = 2;
constexpr std::uint8_t kResourceMemory = 3;
constexpr std::uint8_t kShareDeviceExclusive = 1;
constexpr std::uint8_t kShareShared = 3;
constexpr std::uint16_t kPortFlagIo = 1;
// The translated interrupt: the vector the interrupt controller delivers (raw line + this).
constexpr std::uint32_t kTranslatedVectorBase = 0x80;

// These words serve the error message only; the chain of comparisons in ApplyEnum does the
// matching. A new word has to be added in both places.
constexpr const char* kEnumChoices[] = {"present",  "hidden",   "no-location", "no-instance-id",
                                        "short-id", "wcos-key", "no-key"};

// The buffer bounds the result to 63 characters. The longest text made here is a default adapter
// GUID with 38.
std::string Hex(const char* fmt, unsigned long long v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, fmt, v);
    return buf;
}

// The length test comes first, so that the first and last character and the indexes 1 to 36 below
// all exist. Dashes belong at 9, 14, 19 and 24, which leaves groups of 8, 4, 4, 4 and 12 hex
// digits in either case.
bool IsGuid(std::string_view s) {
    // {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}
    if (s.size() != 38 || s.front() != '{' || s.back() != '}')
        return false;
    for (std::size_t i = 1; i < 37; ++i) {
        const bool dash = i == 9 || i == 14 || i == 19 || i == 24;
        // The cast keeps a character above 0x7F from reaching isxdigit as a negative number, for
        // which its behaviour is undefined.
        if (dash ? s[i] != '-' : !std::isxdigit(static_cast<unsigned char>(s[i])))
            return false;
    }
    return true;
}

// ---- machine-file values -------------------------------------------------------------------------

std::string ApplyEnum(const Value& v, OsFunction* f) {
    // Applies one word by setting its flag. No word clears a flag: "present" is accepted and
    // changes nothing, so in an array with "hidden" the function stays hidden, whatever the order.
    auto one = [f](const Value& e) -> bool {
        if (!e.is(Value::Type::String))
            return false;
        const std::string& s = e.string;
        if (s == "present") {
        } else if (s == "hidden") {
            f->hidden = true;
        } else if (s == "no-location") {
            f->noLocation = true;
        } else if (s == "no-instance-id") {
            f->noInstanceId = true;
        } else if (s == "short-id") {
            f->shortId = true;
        } else if (s == "wcos-key") {
            f->wcosKey = true;
        } else if (s == "no-key") {
            f->noKey = true;
        } else {
            return false;
        }
        return true;
    };
    std::string expected = "expected one or an array of ";
    for (std::size_t i = 0; i < std::size(kEnumChoices); ++i)
        expected += std::string(i ? ", " : "") + "\"" + kEnumChoices[i] + "\"";
    // The array stops at its first bad element, and flags set by the elements before it stay set.
    // An empty array is accepted and means the same as "present". The empty string returned stands
    // for success, anything else is the message to show.
    if (v.is(Value::Type::Array)) {
        for (const Value& e : v.array) {
            if (!one(e))
                return expected;
        }
        return "";
    }
    return one(v) ? "" : expected;
}

// Reads a `netdrv` value: "running", "stopped", or a table of the keys below.
std::string ParseNetDriver(const Value& v, NetDriverSpec* n) {
    // Set before the value is looked at: having the key at all binds a driver to the function,
    // also when its state is "stopped".
    n->bound = true;
    if (v.is(Value::Type::String)) {
        if (v.string == "running" || v.string == "stopped") {
            n->initiallyRunning = v.string == "running";
            return "";
        }
        return "expected \"running\", \"stopped\" or a table";
    }
    if (!v.is(Value::Type::Table))
        return "expected \"running\", \"stopped\" or a table";
    // Entries take effect one by one, so after an error the spec keeps what the earlier entries
    // set. Fields without an entry keep their defaults, and OsFunctions fills in the empty names
    // later.
    for (const auto& entry : v.table) {
        const std::string& key = entry.first;
        const Value& e = entry.second;
        auto text = [&e, &key](std::string* out) -> std::string {
            if (!e.is(Value::Type::String))
                return "'" + key + "' takes a string";
            *out = e.string;
            return "";
        };
        std::string problem;
        std::string s;
        if (key == "state") {
            if (!e.is(Value::Type::String) || (e.string != "running" && e.string != "stopped"))
                return "'state' takes \"running\" or \"stopped\"";
            n->initiallyRunning = e.string == "running";
        } else if (key == "guid") {
            if (!(problem = text(&s)).empty())
                return problem;
            if (!IsGuid(s))
                return "'guid' takes a GUID such as \"{6E2B0000-0000-0000-0000-000000030000}\"";
            // Upper case matches the form of the default GUID that OsFunctions makes, so the
            // registry values and the interface link show one spelling however the machine file
            // wrote it.
            for (char& c : s)
                c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            n->guid = s;
        } else if (key == "name" || key == "desc" || key == "friendly_name" || key == "control") {
            if (!(problem = text(&s)).empty())
                return problem;
            // An empty name, description or control name would be taken for "not given" and
            // replaced by the default in OsFunctions, so it is refused here. An empty friendly
            // name is allowed, because a flag of its own records that it was given.
            if (s.empty() && key != "friendly_name")
                return "'" + key + "' takes a non-empty string";
            if (s.size() > 200)
                return "'" + key + "' is longer than 200 characters";
            if (key == "control" && s.find_first_of("\\/") != std::string::npos)
                return "'control' takes a device name without '\\' or '/'";
            (key == "name"      ? n->name
             : key == "desc"    ? n->desc
             : key == "control" ? n->control
                                : n->friendlyName) = s;
            // The "or" keeps the flag once it is set, since this branch also runs for the three
            // other keys, which may come after the friendly name.
            n->friendlyNameGiven = n->friendlyNameGiven || key == "friendly_name";
        } else if (key == "oid") {
            if (!e.is(Value::Type::String))
                return "'oid' takes \"global-stats\", \"control-device\" or \"none\"";
            if (e.string == "global-stats")
                n->oid = NetDriverSpec::Oid::GlobalStats;
            else if (e.string == "control-device")
                n->oid = NetDriverSpec::Oid::ControlDevice;
            else if (e.string == "none")
                n->oid = NetDriverSpec::Oid::None;
            else
                return "'oid' takes \"global-stats\", \"control-device\" or \"none\"";
        } else if (key == "wmi") {
            if (!e.is(Value::Type::Boolean))
                return "'wmi' takes true or false";
            n->wmi = e.boolean;
        } else if (key == "link") {
            if (!e.is(Value::Type::String) || (e.string != "up" && e.string != "down"))
                return "'link' takes \"up\" or \"down\"";
            n->linkUp = e.string == "up";
        } else {
            return "unknown network-driver key '" + key +
                   "' (expected state, guid, name, desc, friendly_name, oid, control, wmi or link)";
        }
    }
    return "";
}

// ---- one function ----------------------------------------------------------------------------------

std::string MakeInstanceId(hwasim::Machine& m, const OsFunction& f) {
    // The dword at offset 0 holds the vendor in its low half and the device in its high half:
    // 0x7C006E2B gives VEN_6E2B&DEV_7C00. The dword at 0x2C is split the same way, but SUBSYS
    // prints the subsystem id first and its vendor second. The caller holds the machine's mutex.
    const std::uint32_t id = m.configRead(f.bdf, 0x00, 4);
    const std::uint32_t rev = m.configRead(f.bdf, 0x08, 1);
    const std::uint32_t sub = m.configRead(f.bdf, 0x2C, 4);
    char buf[128];
    // The short form ends after the device id. It has no second backslash, so InterfaceIdPart
    // finds nothing to replace in it.
    if (f.shortId) {
        std::snprintf(buf, sizeof buf, "PCI\\VEN_%04X&DEV_%04X", id & 0xFFFFu, id >> 16);
        return buf;
    }
    // The instance part: a parent-bus tag that differs per segment and bus, and the device/function
    // byte, as the platform forms it.
    const unsigned tag = 0x2b6e0000u + (unsigned(f.bdf.segment) << 8) + f.bdf.bus;
    // For 0000:05:00.0 the last part becomes 3&2b6e0005&0&00: 3 plus the low four bits of the
    // segment, the tag with the bus in its low byte, and device << 3 | function. Device 3,
    // function 1 would end in 19.
    std::snprintf(buf, sizeof buf, "PCI\\VEN_%04X&DEV_%04X&SUBSYS_%04X%04X&REV_%02X\\%u&%08x&0&%02X",
                  id & 0xFFFFu, id >> 16, sub >> 16, sub & 0xFFFFu, rev & 0xFFu, 3u + (f.bdf.segment & 0xF),
                  tag, unsigned(f.bdf.device) << 3 | f.bdf.function);
    return buf;
}

// The segment is named only when it is not 0, so machines with a single segment get the short
// text.
std::string MakeLocationText(const Bdf& b) {
    char buf[96];
    if (b.segment != 0) {
        std::snprintf(buf, sizeof buf, "PCI segment %u, bus %u, device %u, function %u", unsigned(b.segment),
                      unsigned(b.bus), unsigned(b.device), unsigned(b.function));
    } else {
        std::snprintf(buf, sizeof buf, "PCI bus %u, device %u, function %u", unsigned(b.bus),
                      unsigned(b.device), unsigned(b.function));
    }
    return buf;
}

// The ids run from the most specific to the most general, the order in which the platform ranks
// them. A dword of 0x02000001 at offset 8 gives REV_01, CC_020000 and, without the programming
// interface, CC_0200. The function takes no lock; its caller holds the machine's mutex.
std::vector<std::string> CompatibleIds(hwasim::Machine& m, const Bdf& b) {
    const std::uint32_t id = m.configRead(b, 0x00, 4);
    const std::uint32_t classRev = m.configRead(b, 0x08, 4);
    const unsigned ven = id & 0xFFFFu, dev = id >> 16, rev = classRev & 0xFFu;
    const unsigned cls = classRev >> 8; // base class, subclass, programming interface
    const std::string v = Hex("PCI\\VEN_%04X", ven);
    return {v + Hex("&DEV_%04X", dev) + Hex("&REV_%02X", rev),
            v + Hex("&DEV_%04X", dev),
            v + Hex("&CC_%06X", cls),
            v + Hex("&CC_%04X", cls >> 8),
            v,
            Hex("PCI\\CC_%06X", cls),
            Hex("PCI\\CC_%04X", cls >> 8)};
}

// Copying bytes lets a field sit at an unaligned offset. The value lands in the host's byte order,
// and the caller must have sized the vector to cover the offset plus the field's width.
void Put16(std::vector<std::uint8_t>& b, std::size_t off, std::uint16_t v) {
    std::memcpy(b.data() + off, &v, 2);
}
void Put32(std::vector<std::uint8_t>& b, std::size_t off, std::uint32_t v) {
    std::memcpy(b.data() + off, &v, 4);
}
void Put64(std::vector<std::uint8_t>& b, std::size_t off, std::uint64_t v) {
    std::memcpy(b.data() + off, &v, 8);
}

} // namespace

// ---- the view --------------------------------------------------------------------------------------

std::vector<OsFunction> OsFunctions(hwasim::Machine& machine) {
    // Held for the whole walk, so that the function list, the host values and the config reads
    // belong to one state of the machine. It is released on return, before callers go on to
    // ResourceList, which takes the same mutex itself.
    std::lock_guard lock(machine.mutex());
    const hwasim::HostSettings& hs = machine.hostSettings();
    const std::string translatedDefault = hs.getString("resources", "translated", "same");
    std::vector<OsFunction> out;
    // Counts the bound functions that are not hidden. It numbers the class keys and also the
    // default connection and friendly names, which therefore depend on the order in which the
    // machine lists its functions.
    unsigned netIndex = 0;
    for (const hwasim::FunctionInfo& info : machine.functions()) {
        OsFunction f;
        f.bdf = info.bdf;
        // Segment, bus, device and function packed into one number, plus 1 so that 0000:00:00.0
        // does not get 0. For 0000:05:00.0 the result is 0x501.
        f.devInst = 1u + ((unsigned(f.bdf.segment) << 16) | (unsigned(f.bdf.bus) << 8) |
                          (unsigned(f.bdf.device) << 3) | f.bdf.function);
        // The message is dropped here because the schema check in AddEnumerationSchema runs the
        // same parser and reports it. The same goes for the network driver below.
        if (const Value* v = machine.functionHostValue(f.bdf, "enum"))
            (void)ApplyEnum(*v, &f);
        if (const Value* v = machine.functionHostValue(f.bdf, "netdrv"))
            (void)ParseNetDriver(*v, &f.net);
        if (f.net.bound) {
            // One byte each for function, device and bus, with the segment above them, makes the
            // default GUID unique per function and the same on every call. For 0000:05:00.0 the
            // tag is 0x50000 and the GUID ends in 000000050000.
            const std::uint64_t tag = (std::uint64_t(f.bdf.segment) << 24) | (unsigned(f.bdf.bus) << 16) |
                                      (unsigned(f.bdf.device) << 8) | f.bdf.function;
            if (f.net.guid.empty())
                f.net.guid = Hex("{6E2B0000-0000-0000-0000-%012llX}", tag);
            if (f.net.name.empty())
                f.net.name =
                    netIndex == 0 ? std::string("Ethernet") : "Ethernet " + std::to_string(netIndex + 1);
            if (f.net.desc.empty())
                f.net.desc = "Orvane(R) Ethernet Adapter";
            // Like the platform, the second and later adapters get "#n" in their friendly name.
            if (!f.net.friendlyNameGiven)
                f.net.friendlyName =
                    netIndex == 0 ? f.net.desc : f.net.desc + " #" + std::to_string(netIndex + 1);
            // The default carries the bus and the device/function byte: 0000:05:00.1 gives
            // OrvnCtl0501. A segment other than 0 goes in front, so 0001:05:00.1 gives
            // OrvnCtl00010501.
            if (f.net.control.empty()) {
                f.net.control = f.bdf.segment != 0
                                    ? Hex("OrvnCtl%04llX", f.bdf.segment) + Hex("%02llX", f.bdf.bus) +
                                          Hex("%02llX", unsigned(f.bdf.device) << 3 | f.bdf.function)
                                    : Hex("OrvnCtl%02llX", f.bdf.bus) +
                                          Hex("%02llX", unsigned(f.bdf.device) << 3 | f.bdf.function);
            }
            // A hidden function takes no number, which keeps the class indexes of the listed ones
            // without gaps. The increment has to follow the naming above, which uses the index
            // before it moves on.
            if (!f.hidden)
                f.net.classIndex = netIndex++;
        }
        // A function whose driver started has its allocated configuration; others only the boot one.
        f.resources = f.net.bound ? OsFunction::Resources::Alloc : OsFunction::Resources::Boot;
        // An explicit value overrides the choice made from the driver. Whatever is neither "alloc"
        // nor "boot" counts as none.
        if (const Value* v = machine.functionHostValue(f.bdf, "resources")) {
            f.resources = v->string == "alloc"  ? OsFunction::Resources::Alloc
                          : v->string == "boot" ? OsFunction::Resources::Boot
                                                : OsFunction::Resources::None;
        }
        // The function's own key wins over the machine-wide default, and a word other than
        // "differ" or "absent" means the same list for raw and translated.
        std::string translated = translatedDefault;
        if (const Value* v = machine.functionHostValue(f.bdf, "translated"))
            translated = v->string;
        f.translated = translated == "differ"   ? OsFunction::Translated::Differ
                       : translated == "absent" ? OsFunction::Translated::Absent
                                                : OsFunction::Translated::Same;
        // This must come after ApplyEnum, because the short-id flag decides the form of the id.
        f.instanceId = MakeInstanceId(machine, f);
        f.locationText = MakeLocationText(f.bdf);
        if (const Value* v = machine.functionHostValue(f.bdf, "location_text"))
            f.locationText = v->string;
        out.push_back(std::move(f));
    }
    return out;
}

// Hidden functions are dropped only after OsFunctions has numbered everything; the order of the
// others is kept.
std::vector<OsFunction> ListedFunctions(hwasim::Machine& machine) {
    std::vector<OsFunction> all = OsFunctions(machine);
    std::erase_if(all, [](const OsFunction& f) { return f.hidden; });
    return all;
}

// A hidden function is reported as not found, and the output is then left untouched.
bool FindListedFunction(hwasim::Machine& machine, const Bdf& bdf, OsFunction* out) {
    for (OsFunction& f : ListedFunctions(machine)) {
        if (f.bdf == bdf) {
            *out = std::move(f);
            return true;
        }
    }
    return false;
}

std::string InterfaceIdPart(const OsFunction& f) {
    std::string id = f.instanceId.substr(f.instanceId.rfind("PCI\\", 0) == 0 ? 4 : 0);
    const std::size_t slash = id.find('\\');
    if (slash != std::string::npos)
        id[slash] = '#';
    return id;
}

std::string InterfaceSymbolicLink(const OsFunction& f) {
    return "\\\\?\\PCI#" + InterfaceIdPart(f) + "#" + kLanInterfaceGuid + "\\" + f.net.guid;
}

std::string KernelInterfacePath(hwasim::Machine& machine, const Bdf& bdf) {
    OsFunction f;
    if (!FindListedFunction(machine, bdf, &f) || !f.net.bound)
        return "";
    return "\\??\\PCI#" + InterfaceIdPart(f) + "#" + kLanInterfaceGuid;
}

std::vector<std::uint8_t> ResourceList(hwasim::Machine& machine, const OsFunction& f, bool translated) {
    std::lock_guard lock(machine.mutex());
    struct Partial {
        std::uint8_t type, share;
        std::uint16_t flags;
        std::uint64_t a; // start, or level
        std::uint64_t b; // length, or vector | affinity << 32
    };
    std::vector<Partial> parts;
    // Only I/O and memory BARs yield an entry, so an entry's place in the list is not its BAR
    // number.
    for (int i = 0; i < 6; ++i) {
        const hwasim::BarInfo bar = machine.bar(f.bdf, i);
        if (bar.kind == hwasim::BarKind::Io) {
            parts.push_back({kResourcePort, kShareDeviceExclusive, kPortFlagIo, bar.base, bar.size});
        } else if (bar.kind == hwasim::BarKind::Mem32 || bar.kind == hwasim::BarKind::Mem64) {
            parts.push_back({kResourceMemory, kShareDeviceExclusive, 0, bar.base, bar.size});
        }
    }
    // The interrupt line and pin of config space. Pin 0 means the function uses no interrupt pin,
    // and a line of 0 or 0xFF is taken as not routed; either way the list has no interrupt entry.
    const std::uint32_t line = machine.configRead(f.bdf, 0x3C, 1);
    const std::uint32_t pin = machine.configRead(f.bdf, 0x3D, 1);
    if (pin != 0 && line != 0 && line != 0xFF) {
        const std::uint32_t vector = translated ? kTranslatedVectorBase + line : line;
        parts.push_back({kResourceInterrupt, kShareShared, 0, vector, vector});
    }
    // CM_RESOURCE_LIST: count, then one full descriptor (interface type, bus number, version,
    // revision, count of partial descriptors) with 20-byte partial descriptors.
    std::vector<std::uint8_t> out(4 + 16 + 20 * parts.size(), 0);
    // The fixed part takes 20 bytes: the list count, bus type, bus number, version, revision and
    // the number of partial descriptors. With two memory BARs and an interrupt the whole list is
    // 20 + 3 * 20 = 80 bytes.
    Put32(out, 0, 1);
    Put32(out, 4, kInterfacePciBus);
    Put32(out, 8, f.bdf.bus);
    Put16(out, 12, 1);
    Put16(out, 14, 1);
    Put32(out, 16, static_cast<std::uint32_t>(parts.size()));
    std::size_t off = 20;
    for (const Partial& p : parts) {
        out[off] = p.type;
        out[off + 1] = p.share;
        Put16(out, off + 2, p.flags);
        // Both layouts fill the 16 bytes after type, share and flags. An interrupt uses all of
        // them; a port or memory range uses 12, and its last four keep the zeros the vector was
        // made with.
        if (p.type == kResourceInterrupt) {
            Put32(out, off + 4, static_cast<std::uint32_t>(p.a)); // level
            Put32(out, off + 8, static_cast<std::uint32_t>(p.b)); // vector
            Put64(out, off + 12, 1);                              // affinity: processor 0
        } else {
            Put64(out, off + 4, p.a);                              // start
            Put32(out, off + 12, static_cast<std::uint32_t>(p.b)); // length
        }
        off += 20;
    }
    return out;
}

// ---- the registry ------------------------------------------------------------------------------------

void ContributeDeviceKeys(hwasim::Machine& machine, RegistryHive& hive) {
    const std::string net = std::string("System\\CurrentControlSet\\Control\\Network\\") +
                            "{4D36E972-E325-11CE-BFC1-08002BE10318}\\";
    const std::string resourceMap = "Hardware\\Resourcemap\\PnP Manager\\PnpManager";
    unsigned mapIndex = 0;
    for (const OsFunction& f : ListedFunctions(machine)) {
        // The subkey of the network class, such as \0001 for index 1. The device key's Driver
        // value and the class key written below are built from this one string, which is how a
        // reader gets from the device to its driver. It is used for bound functions only.
        const std::string classKey = std::string(kNetClassGuid) + Hex("\\%04llu", f.net.classIndex);
        // Leaving out the device key leaves out nothing else: the class key, the interface link
        // and the resource map entry are still written.
        if (!f.noKey) {
            const std::string base =
                std::string(f.wcosKey ? "Devices" : "System") + "\\CurrentControlSet\\Enum\\" + f.instanceId;
            std::vector<std::string> compatible;
            {
                // The lock covers the config reads alone and ends with this block, before
                // ResourceList takes the same mutex.
                std::lock_guard lock(machine.mutex());
                compatible = CompatibleIds(machine, f.bdf);
            }
            hive.setMultiString(base, "CompatibleIDs", compatible);
            if (f.net.bound)
                hive.setString(base, "Driver", classKey);
            // The boot configuration is written for started devices too; only these get the
            // allocated one besides, with the same raw bytes.
            if (f.resources != OsFunction::Resources::None) {
                const std::vector<std::uint8_t> list = ResourceList(machine, f, false);
                if (f.resources == OsFunction::Resources::Alloc)
                    hive.setBinary(base + "\\Control", "AllocConfig", list, kTypeResourceList);
                hive.setBinary(base + "\\LogConf", "BootConfig", list, kTypeResourceList);
            }
        }
        if (f.net.bound) {
            const std::string cls = "System\\CurrentControlSet\\Control\\Class\\" + classKey;
            hive.setString(cls, "NetCfgInstanceId", f.net.guid);
            hive.setString(cls, "DriverDesc", f.net.desc);
            // The key's name is the symbolic link with '#' in place of its backslashes: \\?\PCI#
            // turns into ##?#PCI#, and the adapter GUID follows as a subkey that starts with '#'.
            const std::string iface = std::string("System\\CurrentControlSet\\Control\\DeviceClasses\\") +
                                      kLanInterfaceGuid + "\\##?#PCI#" + InterfaceIdPart(f) + "#" +
                                      kLanInterfaceGuid + "\\#" + f.net.guid;
            hive.setString(iface, "SymbolicLink", InterfaceSymbolicLink(f));
            hive.setString(net + f.net.guid + "\\Connection", "Name", f.net.name);
        }
        // The resource map holds the resources of started devices, raw and translated.
        if (f.resources == OsFunction::Resources::Alloc) {
            // This number advances only for functions with allocated resources, so it can differ
            // from the class index of the same function.
            const std::string name = Hex("\\Device\\NTPNP_PCI%04llu", mapIndex++);
            const std::vector<std::uint8_t> raw = ResourceList(machine, f, false);
            hive.setBinary(resourceMap, name + ".Raw", raw, kTypeResourceList);
            if (f.translated != OsFunction::Translated::Absent) {
                // "Differ" builds the list again with the interrupt vector shifted, "same" reuses
                // the raw bytes. For a function without an interrupt entry both come out equal.
                hive.setBinary(resourceMap, name + ".Translated",
                               f.translated == OsFunction::Translated::Differ ? ResourceList(machine, f, true)
                                                                              : raw,
                               kTypeResourceList);
            }
        }
    }
    // Makes sure that the key exists even when no function has allocated resources.
    hive.createKey(resourceMap);
}

// ---- the management interface's fault knob ---------------------------------------------------------------

namespace {
// The names are compared exactly, including case. The schema's message for "fail" spells them out
// again, so both lists have to change together.
constexpr const char* kWmiSteps[] = {"CoInitializeEx",    "CoInitializeSecurity",
                                     "CoCreateInstance",  "ConnectServer",
                                     "CoSetProxyBlanket", "GetObject",
                                     "GetMethod",         "SpawnInstance",
                                     "VariantChangeType", "Put",
                                     "ExecMethod"};
} // namespace

// Splits "<step>:<result>" at the first colon. "Put:0x80070005" gives the step Put and the result
// -2147024891, the same 32 bits read as signed. On failure both outputs stay as they were.
bool ParseWmiFault(std::string_view text, std::string* step, std::int32_t* result) {
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos)
        return false;
    const std::string name(text.substr(0, colon));
    bool known = false;
    for (const char* s : kWmiSteps)
        known = known || name == s;
    // Copied into a string because strtoull needs a terminator, which a string_view does not
    // promise.
    const std::string number(text.substr(colon + 1));
    if (!known || number.empty())
        return false;
    char* end = nullptr;
    // Base 0 takes decimal, 0x for hex and a leading 0 for octal. Text left over after the number
    // fails the test below, as does a number above 32 bits; "-1" wraps to a 64-bit value and is
    // refused too.
    const unsigned long long v = std::strtoull(number.c_str(), &end, 0);
    if (*end != '\0' || v > 0xFFFFFFFFull)
        return false;
    *step = name;
    *result = static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
    return true;
}

// ---- the machine-file keys --------------------------------------------------------------------------------

void AddEnumerationSchema(hwasim::HostSchema& s) {
    using hwasim::HostSchema;
    // The checks parse into a throwaway object and keep only the message. Since OsFunctions uses
    // the same parsers, a value accepted here is read the same way there.
    s.pciKey("enum", hwasim::kTypeString | hwasim::kTypeArray, [](const Value& v) {
        OsFunction f;
        return ApplyEnum(v, &f);
    });
    s.pciKey("resources", hwasim::kTypeString, HostSchema::OneOf({"alloc", "boot", "none"}));
    s.pciKey("translated", hwasim::kTypeString, HostSchema::OneOf({"same", "differ", "absent"}));
    s.pciKey("location_text", hwasim::kTypeString, [](const Value& v) {
        return v.string.size() < 256 ? std::string() : std::string("expected fewer than 256 characters");
    });
    s.pciKey("netdrv", hwasim::kTypeString | hwasim::kTypeTable, [](const Value& v) {
        NetDriverSpec n;
        return ParseNetDriver(v, &n);
    });
    s.section("resources");
    // The machine-wide default that a function's own "translated" key overrides.
    s.key("resources", "translated", hwasim::kTypeString, HostSchema::OneOf({"same", "differ", "absent"}));
    s.section("wmi");
    s.key("wmi", "fail", hwasim::kTypeString | hwasim::kTypeArray, [](const Value& v) {
        const std::string expected =
            "expected \"<step>:<result>\" (steps: CoInitializeEx, CoInitializeSecurity, "
            "CoCreateInstance, ConnectServer, CoSetProxyBlanket, GetObject, GetMethod, "
            "SpawnInstance, VariantChangeType, Put, ExecMethod) or an array of them";
        std::string step;
        std::int32_t hr;
        if (v.is(Value::Type::String))
            return ParseWmiFault(v.string, &step, &hr) ? std::string() : expected;
        // Each element must be a well-formed string, and the first bad one rejects the array; an
        // empty array passes. The parsed step and result are not kept, as this is only the check.
        for (const Value& e : v.array) {
            if (!e.is(Value::Type::String) || !ParseWmiFault(e.string, &step, &hr))
                return expected;
        }
        return std::string();
    });
}

} // namespace hwahost::backend
