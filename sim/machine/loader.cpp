// The machine description loader (TOML). Every key is either understood here, declared by the
// host's schema, or read by a device model; anything else is an error naming file, line and key.
#include <algorithm>
#include <charconv>
#include <sstream>
#include <toml++/toml.h>

#include "hwasim/files.h"
#include "machine_impl.h"

namespace hwasim {

namespace fs = std::filesystem;

namespace {

// The first problem a load runs into. Loader::fail fills it, the readers hand false up the call
// chain, and LoadText turns it into "file:line: message", so one load reports one error.
struct LoadError {
    int line = 0;
    std::string message;
};

// The line where toml++ saw the node begin. Errors about a value and the line kept in a Value both
// come from here.
int lineOf(const toml::node& n) {
    return int(n.source().begin.line);
}

// Copies a toml++ node into the machine's own Value, recursing into arrays and tables so that
// nested values carry their lines too. Types are kept as written: 3 becomes an Integer and 3.0 a
// Float, with no conversion between them, and a schema check later sees that difference.
Value toValue(const toml::node& n) {
    Value v;
    v.line = lineOf(n);
    if (auto x = n.as_integer()) {
        v.type = Value::Type::Integer;
        v.integer = x->get();
    } else if (auto f = n.as_floating_point()) {
        v.type = Value::Type::Float;
        v.real = f->get();
    } else if (auto b = n.as_boolean()) {
        v.type = Value::Type::Boolean;
        v.boolean = b->get();
    } else if (auto s = n.as_string()) {
        v.type = Value::Type::String;
        v.string = s->get();
    } else if (auto a = n.as_array()) {
        v.type = Value::Type::Array;
        for (const auto& e : *a)
            v.array.push_back(toValue(e));
    } else if (auto t = n.as_table()) {
        v.type = Value::Type::Table;
        for (const auto& [k, e] : *t)
            v.table.emplace_back(std::string(k.str()), toValue(e));
        // toml++ iterates a table by key name, so sorting by line brings entries on separate lines
        // back into the order of the file.
        std::stable_sort(v.table.begin(), v.table.end(),
                         [](const auto& a, const auto& b) { return a.second.line < b.second.line; });
    } else {
        // Dates and times: no key takes them.
        v.type = Value::Type::None;
    }
    return v;
}

// Descriptions are short texts; anything larger is not one.
constexpr std::uint64_t kMaxDescriptionBytes = 16u << 20;

// A decimal number of at most a few digits ("7", "15"); false for anything else, an overflow included.
bool parseDecimal(std::string_view text, unsigned* out) {
    // Nine digits reach at most 999999999, which fits a 32-bit unsigned, so the length limit alone
    // rules out overflow. from_chars takes no sign and no leading space for an unsigned.
    if (text.empty() || text.size() > 9)
        return false;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *out);
    // The whole text must be used up: "7x" parses as 7 but stops at the x and is refused. In that
    // case *out has already been written, so callers must look at the result before using it.
    return ec == std::errc() && end == text.data() + text.size();
}

// A word of the description and what it stands for.
template <typename T> using Named = std::pair<std::string_view, T>;

// Looks a word up in a table of named values; false when the table does not have it.
template <typename T, std::size_t N>
bool findNamed(std::string_view name, const Named<T> (&table)[N], T* out) {
    // An exact, case-sensitive search from the front. On a miss *out keeps its old value, so a
    // default put there beforehand survives.
    for (const auto& [text, value] : table) {
        if (name == text) {
            *out = value;
            return true;
        }
    }
    return false;
}

// The words accepted for a BAR's `kind`. readBar's error message spells them out again and has to
// follow any change here.
constexpr Named<BarKind> kBarKinds[] = {
    {"mem32", BarKind::Mem32}, {"mem64", BarKind::Mem64}, {"io", BarKind::Io}, {"none", BarKind::None}};

// The capability names of a `caps` entry. A new one also needs its keys in readCap and
// capabilityKeys, and a place in the list that readCap's error message prints.
constexpr Named<CapSpec::Kind> kCapKinds[] = {{"pm", CapSpec::Kind::PowerManagement},
                                              {"msi", CapSpec::Kind::Msi},
                                              {"msix", CapSpec::Kind::Msix},
                                              {"pcix", CapSpec::Kind::PciX},
                                              {"pcie", CapSpec::Kind::Pcie},
                                              {"aer", CapSpec::Kind::Aer},
                                              {"dsn", CapSpec::Kind::Dsn},
                                              {"ari", CapSpec::Kind::Ari},
                                              {"sriov", CapSpec::Kind::Sriov}};

// The words for the `type` key of a pcie capability, repeated by hand in the error message of
// readCap.
constexpr Named<PcieType> kPcieTypes[] = {{"endpoint", PcieType::Endpoint},
                                          {"legacy-endpoint", PcieType::LegacyEndpoint},
                                          {"root-port", PcieType::RootPort},
                                          {"upstream-port", PcieType::UpstreamPort},
                                          {"downstream-port", PcieType::DownstreamPort}};

// The SR-IOV keys are all 16-bit fields.
constexpr Named<std::uint16_t SriovCapSpec::*> kSriovFields[] = {
    {"total_vfs", &SriovCapSpec::totalVfs},
    {"initial_vfs", &SriovCapSpec::initialVfs},
    {"first_vf_offset", &SriovCapSpec::firstVfOffset},
    {"vf_stride", &SriovCapSpec::vfStride},
    {"vf_device", &SriovCapSpec::vfDeviceId},
    {"offset", &SriovCapSpec::at}};

// The entries of a table in file order (toml++ keeps them sorted by name).
std::vector<std::pair<std::string, const toml::node*>> entriesInFileOrder(const toml::table& t) {
    // The result holds pointers into `t`, so the table must outlive it. Because the readers walk
    // entries in this order, the error reported for a section is the first one a reader meets
    // going down the file.
    std::vector<std::pair<std::string, const toml::node*>> out;
    for (const auto& [k, n] : t)
        out.emplace_back(std::string(k.str()), &n);
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
        const auto& sa = a.second->source().begin;
        const auto& sb = b.second->source().begin;
        // The column settles ties within a line, as in an inline table { kind = "mem32", size =
        // "64K" }, where both entries share the line and kind comes first.
        return sa.line != sb.line ? sa.line < sb.line : sa.column < sb.column;
    });
    return out;
}

// ---- Names the machine knows, for "did you mean" --------------------------------------------------

using Names = std::vector<std::string>;

// The keys the machine reads itself, per section (the host's schema adds its own).
constexpr std::string_view kSections[] = {"machine", "clock", "memory", "firmware", "pci", "ecam"};
// These lists only feed the "did you mean" hints. The keys that are really accepted are those in
// the if chains of the load functions, so a key added there but not here works and is merely not
// suggested.
constexpr std::string_view kMachineKeys[] = {"name", "nvm_mode"};
constexpr std::string_view kClockKeys[] = {"qpc_hz",          "qpc_start", "qpc_read_cost_ns",
                                           "request_cost_ns", "start_ns",  "calendar_start",
                                           "wait_valve_ms"};
constexpr std::string_view kMemoryKeys[] = {
    "ram",           "rom",      "ecam",           "dma_pool_base",      "dma_pool_size",
    "dma_max_block", "dma_fill", "dma_fail_after", "dma_fail_size_over", "map_limit"};
constexpr std::string_view kEcamKeys[] = {"base", "segment", "start_bus", "end_bus"};
constexpr std::string_view kFirmwareKeys[] = {
    "acpi",        "rsdp",           "acpi_tables", "mcfg",         "mcfg_length",    "asf",
    "rsdt_length", "rsdt_signature", "smbios",      "smbios_table", "smbios_version", "smbios_file",
    "pir",         "pir_decoy",      "ibft",        "ibft_nic1",    "ibft_nic2",      "ibft_oem"};
// Besides feeding hints, this list decides which stray keys count as misspelt when an entry names
// no usable model, see loadPci. Keep it in step with the chain there.
constexpr std::string_view kPciKeys[] = {
    "address",   "model",       "vendor",        "device", "subsystem_vendor",
    "subsystem", "command",     "revision",      "irq",    "primary",
    "secondary", "subordinate", "interrupt_pin", "class",  "bar0",
    "bar1",      "bar2",        "bar3",          "bar4",   "bar5",
    "caps",      "nvm"};
constexpr std::string_view kBarKeys[] = {"kind", "size", "base", "prefetchable"};

template <std::size_t N> void addNames(Names* out, const std::string_view (&names)[N]) {
    out->insert(out->end(), std::begin(names), std::end(names));
}

// Edit distance counting a swap of two neighbours as one edit ("modle" is one away from "model").
std::size_t editDistance(std::string_view a, std::string_view b) {
    // d[i][j] is the least number of edits that turn the first i characters of `a` into the first
    // j of `b`. The table has one more row and column than the texts have characters, for the
    // empty prefixes.
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    // Against an empty prefix the only way is to delete, or in the next loop to insert, each
    // character, so the borders simply count up.
    for (std::size_t i = 0; i <= a.size(); ++i)
        d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j)
        d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            // The swap step: when the last two characters are crossed, go back two in both texts
            // and pay one. For "modle" and "model" at i = j = 5 this gives d[3][3] + 1 = 1, where
            // two substitutions would cost 2.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    }
    return d[a.size()][b.size()];
}

// The known name nearest to `name` when it is near enough to be a slip of the keyboard; "" otherwise.
std::string nearestName(std::string_view name, const Names& known) {
    std::string best;
    // The bound is exclusive, so a name may be off by a third of its length, and by one edit at
    // least. A 5-letter name allows 1 edit (bound 2), a 12-letter name 4 (bound 5).
    std::size_t bestDistance = std::max<std::size_t>(1, name.size() / 3) + 1;
    for (const std::string& k : known) {
        const std::size_t distance = editDistance(name, k);
        // The strict comparison keeps the earlier name on a tie, so the order of `known` matters.
        // The name itself is skipped, since suggesting what was typed helps nobody.
        if (distance < bestDistance && k != name) {
            best = k;
            bestDistance = distance;
        }
    }
    return best;
}

// The hint brings its own leading space and is empty when nothing is near, so callers append it to
// a message without a test.
std::string didYouMean(std::string_view name, const Names& known) {
    const std::string near = nearestName(name, known);
    return near.empty() ? "" : " (did you mean '" + near + "'?)";
}

// Fills one Machine from one parsed description. The readers share a convention: they return false
// after fail() has recorded the error, and the caller passes the false on at once. What one
// section must tell a later one (lines for late errors, the ECAM switch, the firmware settings,
// the images in use) waits in the members, so a Loader serves a single load.
class Loader {
  public:
    Loader(Machine& m, Machine::Impl& impl, const HostSchema& schema, fs::path baseDir)
        : m_(m), impl_(impl), schema_(schema), baseDir_(std::move(baseDir)) {}

    bool load(const toml::table& root, LoadError* err) {
        // fail() writes through this pointer, so it must be set before anything that can report an
        // error.
        err_ = err;
        // Sections the machine owns first, so that the memory map is in place before BARs are
        // checked against it; then the host's; the PCI functions last.
        for (const auto& [key, node] : entriesInFileOrder(root)) {
            // This first pass checks only the names and shapes of the top-level entries and puts
            // nothing into the machine. The later as_table() and as_array() results are
            // dereferenced without a test because of it.
            if (key == "machine" || key == "clock" || key == "memory" || key == "firmware") {
                if (!node->is_table())
                    return fail(*node, "'" + key + "' must be a table");
            } else if (key == "pci" || key == "ecam") {
                // With this checked, the elements of `pci` and `ecam` are known to be tables,
                // which loadEcam and the loop over loadPci rely on.
                if (!node->is_array_of_tables())
                    return fail(*node, "'" + key + "' must be an array of tables ([[" + key + "]])");
            } else if (const HostSchema::Section* s = schema_.findSection(key)) {
                (void)s;
                if (!node->is_table())
                    return fail(*node, "'" + key + "' must be a table");
            } else {
                // The suggestions cover the machine's own sections and those the host's schema
                // declares, so a slip in either kind gets a hint.
                Names known;
                addNames(&known, kSections);
                for (std::string& name : schema_.sectionNames())
                    known.push_back(std::move(name));
                return fail(*node, "unknown key '" + key + "'" + didYouMean(key, known));
            }
        }
        // The order of these calls does not depend on the order in the file. nvm_mode from
        // [machine] must be known before functions claim their images, and [memory] must come
        // before [[ecam]], which is checked against the RAM ranges and against memory.ecam. A
        // section that is absent leaves the defaults as they are.
        if (auto t = root["machine"].as_table(); t && !loadMachine(*t))
            return false;
        if (auto t = root["clock"].as_table(); t && !loadClock(*t))
            return false;
        if (auto t = root["memory"].as_table(); t && !loadMemory(*t))
            return false;
        if (auto a = root["ecam"].as_array(); a && !loadEcam(*a))
            return false;
        // Only collects the settings. The tables are built by buildFirmware at the very end, when
        // the PCI functions they may name exist.
        if (auto t = root["firmware"].as_table(); t && !loadFirmware(*t))
            return false;
        for (const auto& [key, node] : entriesInFileOrder(root)) {
            if (key == "machine" || key == "clock" || key == "memory" || key == "pci" || key == "ecam" ||
                key == "firmware")
                continue;
            // Not null here: the first pass has refused any section that is neither the machine's
            // nor in the schema.
            const HostSchema::Section* s = schema_.findSection(key);
            for (const auto& [k, n] : entriesInFileOrder(*node->as_table()))
                if (!hostKey(key, *s, k, *n))
                    return false;
        }
        // Runs even without a [memory] section, and only after that section was read whole,
        // because the RAM ranges and the pool keys may stand in any order in it.
        if (!checkDmaPool())
            return false;
        if (auto a = root["pci"].as_array()) {
            for (const auto& e : *a)
                if (!loadPci(*e.as_table()))
                    return false;
        }
        // Cables join two ports: both ends are known only now.
        int wireLine = 0;
        if (std::string why = m_.wire().check(&wireLine); !why.empty())
            return fail(wireLine, why);
        // Last, because the tables depend on the memory map and on the functions loaded just
        // above.
        return buildFirmware(root);
    }

  private:
    // Always returns false, so a reader can record the error and leave in one statement. A second
    // call would replace the first error, which is why callers return at once.
    bool fail(int line, std::string message) {
        *err_ = LoadError{line, std::move(message)};
        return false;
    }
    bool fail(const toml::node& n, std::string message) { return fail(lineOf(n), std::move(message)); }
    // An unknown key: `qualified` is "<section>.<key>", `known` the keys the place takes.
    bool unknown(const toml::node& n, const std::string& qualified, const Names& known) {
        // Only the last part is compared with the known names: for "pci.bar0.sise" the hint is
        // looked up for "sise", while the message shows the full name.
        const std::string key = qualified.substr(qualified.rfind('.') + 1);
        return fail(n, "unknown key '" + qualified + "'" + didYouMean(key, known));
    }
    // The keys of one of the machine's own sections, with the ones the host adds to it.
    Names sectionKeys(std::string_view section) const {
        // For a section of the host's own, none of the branches applies and the schema's names are
        // the whole list. [[pci]] is not handled here, as loadPci builds its list with the model's
        // keys.
        Names known = schema_.keyNames(section);
        if (section == "machine")
            addNames(&known, kMachineKeys);
        else if (section == "clock")
            addNames(&known, kClockKeys);
        else if (section == "memory")
            addNames(&known, kMemoryKeys);
        else if (section == "ecam")
            addNames(&known, kEcamKeys);
        else if (section == "firmware")
            addNames(&known, kFirmwareKeys);
        return known;
    }
    bool bad(const toml::node& n, const std::string& qualified, const std::string& why) {
        return fail(n, "bad value for '" + qualified + "': " + why);
    }

    // Typed readers: false (with the error set) when the value does not fit.
    bool readUint(const toml::node& n, const std::string& q, std::uint64_t max, std::uint64_t* out) {
        auto x = n.as_integer();
        // TOML integers are signed, so the sign is tested before the cast: -1 would otherwise turn
        // into 2^64 - 1. For the same reason no value above 2^63 - 1 can arrive, and callers that
        // want "any address" pass that as the maximum. *out is left alone on failure.
        if (!x || x->get() < 0 || std::uint64_t(x->get()) > max) {
            std::ostringstream why;
            why << "expected an integer from 0 to 0x" << std::hex << std::uppercase << max;
            return bad(n, q, why.str());
        }
        *out = std::uint64_t(x->get());
        return true;
    }
    bool readSize(const toml::node& n, const std::string& q, std::uint64_t* out) {
        // A negative integer fails this test, is no string either, and so ends in the error below.
        // No upper limit is applied here; callers that have one check it themselves.
        if (auto x = n.as_integer(); x && x->get() >= 0) {
            *out = std::uint64_t(x->get());
            return true;
        }
        if (auto s = n.as_string(); s && ParseSize(s->get(), out))
            return true;
        return bad(n, q, "expected a size (an integer, or a string such as \"64M\")");
    }
    bool readBool(const toml::node& n, const std::string& q, bool* out) {
        auto b = n.as_boolean();
        if (!b)
            return bad(n, q, "expected true or false");
        *out = b->get();
        return true;
    }
    bool readString(const toml::node& n, const std::string& q, std::string* out) {
        auto s = n.as_string();
        if (!s)
            return bad(n, q, "expected a string");
        *out = s->get();
        return true;
    }
    // "0x100000-0xBFFFFFFF" (inclusive)
    bool readRange(const toml::node& n, const std::string& q, std::uint64_t* base, std::uint64_t* size) {
        // Both ends go through ParseSize, so suffixes work as well as hexadecimal. The end address
        // belongs to the range: "0x100000-0xBFFFFFFF" gives base 0x100000 and size 0xBFF00000, and
        // "1M-2M" is one byte longer than 1 MiB.
        auto s = n.as_string();
        std::uint64_t lo = 0, hi = 0;
        if (s) {
            const std::string& t = s->get();
            auto dash = t.find('-');
            // An end below the start is refused, as it would make the size wrap. So is an end of
            // all ones, because hi - lo + 1 would overflow to 0 for a range starting at 0.
            if (dash != std::string::npos && ParseSize(t.substr(0, dash), &lo) &&
                ParseSize(t.substr(dash + 1), &hi) && hi >= lo && hi != ~std::uint64_t{0}) {
                *base = lo;
                *size = hi - lo + 1;
                return true;
            }
        }
        return bad(n, q, "expected an address range such as \"0x100000-0xBFFFFFFF\"");
    }

    // A key of a section the machine owns that the machine does not know: the host may have
    // declared it.
    bool extensionKey(const std::string& section, const std::string& key, const toml::node& n) {
        // Reached only after the caller has compared the key with its own names, so a machine key
        // wins over a host key of the same name. [machine], [clock] and [memory] can be extended
        // this way; [[ecam]] and [firmware] refuse unknown keys directly.
        const HostSchema::Section* s = schema_.findSection(section);
        if (!s)
            return unknown(n, section + "." + key, sectionKeys(section));
        return hostKey(section, *s, key, n);
    }

    bool hostKey(const std::string& section, const HostSchema::Section& s, const std::string& key,
                 const toml::node& n) {
        const std::string q = section + "." + key;
        const HostSchema::Key* spec = nullptr;
        // A key declared by name goes before the section's catch-all, so its own types and check
        // apply even where any key is allowed.
        if (auto it = s.keys.find(key); it != s.keys.end())
            spec = &it->second;
        else if (s.anyKey)
            spec = &s.anyKeySpec;
        if (!spec)
            return unknown(n, q, sectionKeys(section));
        // The value is stored under section and key only once it has passed the checks. A value
        // that fails never reaches the host's settings.
        return checkedHostValue(n, q, *spec, [&](Value v) { impl_.host.set(section, key, std::move(v)); });
    }

    template <class Store>
    bool checkedHostValue(const toml::node& n, const std::string& q, const HostSchema::Key& spec,
                          Store store) {
        // Shared by host sections and the host's keys in [[pci]], which differ only in where
        // `store` puts the value. `store` runs at most once, and after both checks.
        Value v = toValue(n);
        // The types must match by bit, without conversion: an integer (bit 1) given for a key that
        // takes only a float (bit 2) yields 1 & 2 = 0 and is refused.
        if (!(v.typeBit() & spec.types))
            return bad(n, q, std::string("expected ") + Value::typeName(spec.types));
        // The check is optional and reports by text: an empty string accepts the value, anything
        // else becomes the reason in the error.
        if (spec.check) {
            std::string why = spec.check(v);
            if (!why.empty())
                return bad(n, q, why);
        }
        store(std::move(v));
        return true;
    }

    bool loadMachine(const toml::table& t) {
        for (const auto& [k, n] : entriesInFileOrder(t)) {
            const std::string q = "machine." + k;
            if (k == "name") {
                // Replaces the name LoadText derived from the folder or the file.
                if (!readString(*n, q, &impl_.name))
                    return false;
                if (impl_.name.empty())
                    return bad(*n, q, "empty name");
            } else if (k == "nvm_mode") {
                std::string mode;
                if (!readString(*n, q, &mode))
                    return false;
                if (mode != "direct" && mode != "cow")
                    return bad(*n, q, "expected direct or cow");
                // Read by loadPci, which then reserves the copy's path as well as the image's, so
                // it must be settled before the first function is loaded.
                impl_.nvmCopyOnWrite = mode == "cow";
            } else if (!extensionKey("machine", k, *n)) {
                return false;
            }
        }
        return true;
    }

    bool loadClock(const toml::table& t) {
        // The settings go straight to the machine's clock, one by one in the order of the file.
        VirtualClock& c = m_.clock();
        for (const auto& [k, n] : entriesInFileOrder(t)) {
            const std::string q = "clock." + k;
            std::uint64_t v = 0;
            // The largest signed 64-bit number, which is also the largest integer TOML can hold,
            // so these keys are limited only to being non-negative.
            const std::uint64_t kMax = 0x7FFFFFFFFFFFFFFFull;
            if (k == "qpc_hz") {
                if (!readUint(*n, q, kMax, &v))
                    return false;
                c.setQpcFrequency(v);
            } else if (k == "qpc_start") {
                if (!readUint(*n, q, kMax, &v))
                    return false;
                c.setQpcStart(v);
            } else if (k == "qpc_read_cost_ns") {
                if (!readUint(*n, q, 1'000'000'000, &v))
                    return false;
                c.setQpcReadCostNs(v);
            } else if (k == "request_cost_ns") {
                if (!readUint(*n, q, 1'000'000'000, &v))
                    return false;
                c.setRequestCostNs(v);
            } else if (k == "calendar_start") {
                if (!readUint(*n, q, VirtualClock::kMaxCalendarStart, &v))
                    return false;
                c.setCalendarStart(v);
            } else if (k == "start_ns") {
                if (!readUint(*n, q, kMax, &v))
                    return false;
                // Moves the clock forward rather than setting a field, unlike the neighbouring
                // keys.
                c.advanceTo(v);
            } else if (k == "wait_valve_ms") {
                // At most 3,600,000 ms, which is one hour. Zero passes the range test and is
                // refused on its own below.
                if (!readUint(*n, q, 3'600'000, &v))
                    return false;
                if (v == 0)
                    return bad(*n, q, "expected at least 1");
                c.setSafetyValveMs(v);
            } else if (!extensionKey("clock", k, *n)) {
                return false;
            }
        }
        return true;
    }

    bool loadMemory(const toml::table& t) {
        // A reference to the live configuration: assignments to `d` take effect at once, and
        // checkDmaPool later judges the result as a whole.
        DmaConfig& d = m_.dma().config();
        for (const auto& [k, n] : entriesInFileOrder(t)) {
            const std::string q = "memory." + k;
            std::uint64_t v = 0;
            if (k == "ram" || k == "rom") {
                // Kept for checkDmaPool: a pool left at its defaults can fall outside RAM just
                // because this key changed the RAM, and then this is the line to name.
                if (k == "ram")
                    ramLine_ = lineOf(*n);
                auto a = n->as_array();
                if (!a)
                    return bad(*n, q, "expected an array of address ranges");
                // A given list replaces the ranges already there instead of adding to them. An
                // empty array therefore leaves no RAM, or no ROM, at all.
                if (k == "ram")
                    m_.clearRam();
                else {
                    impl_.roms.clear();
                    // The ROM list is emptied directly here, so the routes have to be dropped in
                    // the same step and cannot go on leading to areas that are gone.
                    impl_.forgetRoutes();
                }
                for (const auto& e : *a) {
                    std::uint64_t base = 0, size = 0;
                    if (!readRange(e, q, &base, &size))
                        return false;
                    if (k == "ram")
                        m_.addRam(base, size);
                    else {
                        // 64u << 20 is 67108864 bytes; an area of exactly that size passes.
                        if (size > (64u << 20))
                            return bad(e, q, "a ROM area is at most 64 MiB");
                        m_.addRom(base, size);
                    }
                }
            } else if (k == "ecam") {
                bool on = true;
                if (!readBool(*n, q, &on))
                    return false;
                // Only false changes anything: it removes the ECAM windows present so far. The
                // flag below lets loadEcam reject a description that turns ECAM off and lists
                // windows too.
                if (!on)
                    m_.clearEcam();
                ecamDisabled_ = !on;
            } else if (k == "dma_pool_base") {
                if (!readUint(*n, q, ~std::uint64_t{0} >> 1, &v))
                    return false;
                d.poolBase = v;
                // Either pool key sets this, so with both present the later one in the file is the
                // line blamed by checkDmaPool.
                dmaLine_ = lineOf(*n);
            } else if (k == "dma_pool_size") {
                if (!readSize(*n, q, &v))
                    return false;
                d.poolSize = v;
                dmaLine_ = lineOf(*n);
            } else if (k == "dma_max_block") {
                if (!readSize(*n, q, &v))
                    return false;
                d.maxBlock = v;
            } else if (k == "dma_fill") {
                if (!readUint(*n, q, 0xFF, &v))
                    return false;
                d.fill = std::uint8_t(v);
            } else if (k == "dma_fail_after") {
                // The setting is a signed 64-bit number, so the maximum of 2^63 - 1 keeps the cast
                // below from turning negative.
                if (!readUint(*n, q, ~std::uint64_t{0} >> 1, &v))
                    return false;
                d.failAfter = std::int64_t(v);
            } else if (k == "dma_fail_size_over") {
                if (!readSize(*n, q, &v))
                    return false;
                d.failSizeOver = v;
            } else if (k == "map_limit") {
                if (!readSize(*n, q, &v))
                    return false;
                // Zero stands for "no limit" and passes; 1 to 4095 are refused as too small.
                if (v != 0 && v < 4096)
                    return bad(*n, q, "expected 0 (no limit) or at least 4096");
                m_.setMapLimit(v);
            } else if (!extensionKey("memory", k, *n)) {
                return false;
            }
        }
        return true;
    }

    bool checkDmaPool() {
        const DmaConfig& d = m_.dma().config();
        // The whole pool must lie in RAM, and an empty pool is refused too. The line named is that
        // of a pool key if one was given, else that of the `ram` key: a file that only shrinks the
        // RAM below the default pool gets the error at `ram`.
        if (d.poolSize == 0 || !m_.isRam(d.poolBase, d.poolSize))
            return fail(dmaLine_ ? dmaLine_ : ramLine_,
                        "the DMA pool (memory.dma_pool_base, memory.dma_pool_size) must lie in RAM");
        return true;
    }

    bool loadEcam(const toml::array& a) {
        if (ecamDisabled_)
            return fail(a, "[[ecam]] given although memory.ecam = false");
        // Windows given in the file replace the existing ones. This is done once before the loop,
        // so several [[ecam]] entries add up.
        m_.clearEcam();
        for (const auto& e : a) {
            const toml::table& t = *e.as_table();
            EcamWindow w;
            bool haveBase = false;
            for (const auto& [k, n] : entriesInFileOrder(t)) {
                const std::string q = "ecam." + k;
                std::uint64_t v = 0;
                if (k == "base") {
                    if (!readUint(*n, q, ~std::uint64_t{0} >> 1, &v))
                        return false;
                    // ECAM gives each bus 1 MiB (32 devices x 8 functions x 4 KiB), so a window
                    // starts on that boundary.
                    if (v % (1u << 20))
                        return bad(*n, q, "expected a base aligned to 1 MiB");
                    w.base = v;
                    haveBase = true;
                } else if (k == "segment") {
                    if (!readUint(*n, q, 0xFFFF, &v))
                        return false;
                    w.segment = std::uint16_t(v);
                } else if (k == "start_bus") {
                    if (!readUint(*n, q, 0xFF, &v))
                        return false;
                    w.startBus = std::uint8_t(v);
                } else if (k == "end_bus") {
                    if (!readUint(*n, q, 0xFF, &v))
                        return false;
                    w.endBus = std::uint8_t(v);
                } else {
                    return unknown(*n, q, sectionKeys("ecam"));
                }
            }
            // The checks that involve more than one key wait until the entry is read whole, since
            // the keys may come in any order. `base` is the only key that must be given; the
            // others keep the defaults of EcamWindow.
            if (!haveBase)
                return fail(e, "missing key 'ecam.base'");
            if (w.endBus < w.startBus)
                return fail(e, "ecam.end_bus below ecam.start_bus");
            // `base` is where start_bus lies, and bus 0 would lie start_bus MiB below it. That
            // address must not go below zero: with start_bus = 0x40 the base has to be at least
            // 0x4000000.
            if (w.base < (std::uint64_t(w.startBus) << 20))
                return fail(e, "ecam.base below start_bus MiB: the MCFG names where bus 0 lies");
            // Both ranges are taken as half-open, so neighbours may touch: RAM ending at
            // 0xC0000000 and a window based there do not overlap.
            for (const auto& [b, s] : impl_.ram)
                if (w.base < b + s && b < w.base + w.size())
                    return fail(e, "the ECAM window overlaps RAM");
            m_.addEcam(w);
        }
        return true;
    }

    // ---- [firmware] ---------------------------------------------------------------------------------

    // An address (integer), or a boolean: false for "no such table", true for the default address.
    bool readPlacement(const toml::node& n, const std::string& q, std::uint64_t defaultAddress,
                       std::optional<std::uint64_t>* out) {
        // An empty result means "no such table". Only false gives that; the integer 0 is taken as
        // an address like any other.
        if (auto b = n.as_boolean()) {
            *out = b->get() ? std::optional<std::uint64_t>(defaultAddress) : std::nullopt;
            return true;
        }
        std::uint64_t v = 0;
        if (auto x = n.as_integer(); x && x->get() >= 0 && std::uint64_t(x->get()) <= 0xFFFFFFFFull) {
            v = std::uint64_t(x->get());
            *out = v;
            return true;
        }
        return bad(n, q, "expected an address below 4 GiB, or true / false");
    }

    // Checks the form of the location only. Whether a function exists there cannot be told yet,
    // because [firmware] is read before the [[pci]] entries.
    bool readFunction(const toml::node& n, const std::string& q, std::optional<Bdf>* out) {
        std::string s;
        if (!readString(n, q, &s))
            return false;
        *out = Bdf::parse(s);
        if (!*out)
            return bad(n, q, "expected a PCI location such as \"03:00.0\"");
        return true;
    }

    bool loadFirmware(const toml::table& t) {
        FirmwareConfig& f = firmware_;
        for (const auto& [k, n] : entriesInFileOrder(t)) {
            const std::string q = "firmware." + k;
            // Recorded for each key, good or bad, so that buildFirmware can point to the right
            // line when a value turns out wrong only while the tables are built.
            firmwareLines_[k] = lineOf(*n);
            std::uint64_t v = 0;
            if (k == "acpi") {
                if (!readBool(*n, q, &f.acpi))
                    return false;
            } else if (k == "rsdp") {
                if (!readUint(*n, q, 0xFFFFF, &v))
                    return false;
                f.rsdp = v;
            } else if (k == "acpi_tables") {
                if (!readUint(*n, q, 0xFFFFFFFF, &v))
                    return false;
                f.acpiTables = v;
            } else if (k == "mcfg") {
                if (!readBool(*n, q, &f.mcfg))
                    return false;
            } else if (k == "mcfg_length") {
                if (!readUint(*n, q, 0xFFFFFFFF, &v))
                    return false;
                f.mcfgLength = std::uint32_t(v);
            } else if (k == "asf") {
                if (!readBool(*n, q, &f.asf))
                    return false;
            } else if (k == "rsdt_length") {
                if (!readUint(*n, q, 0xFFFFFFFF, &v))
                    return false;
                f.rsdtLength = std::uint32_t(v);
            } else if (k == "rsdt_signature") {
                if (!readString(*n, q, &f.rsdtSignature))
                    return false;
                // An ACPI table signature is a field of exactly four bytes, so a shorter or longer
                // text has no place in it.
                if (f.rsdtSignature.size() != 4)
                    return bad(*n, q, "expected four characters");
            } else if (k == "smbios") {
                if (!readPlacement(*n, q, 0xF0800, &f.smbios))
                    return false;
            } else if (k == "smbios_table") {
                if (!readUint(*n, q, 0xFFFFFFFF, &v))
                    return false;
                f.smbiosTable = v;
            } else if (k == "smbios_version") {
                std::string s;
                if (!readString(*n, q, &s))
                    return false;
                // Splits at the first dot: "2.7" gives major 2 and minor 7. In "2.7.1" the second
                // part is "7.1", which parseDecimal refuses, as it does an empty part in "2." or
                // ".7".
                const auto dot = s.find('.');
                unsigned major = 0, minor = 0;
                if (dot == std::string::npos || !parseDecimal(std::string_view(s).substr(0, dot), &major) ||
                    !parseDecimal(std::string_view(s).substr(dot + 1), &minor))
                    return bad(*n, q, "expected \"major.minor\", e.g. \"2.7\"");
                if (major != 2 || minor > 15)
                    return bad(*n, q, "expected a 2.x version (the 31-byte entry point)");
                f.smbiosMajor = major;
                f.smbiosMinor = minor;
            } else if (k == "smbios_file") {
                std::string s;
                if (!readString(*n, q, &s))
                    return false;
                MachineFile file;
                std::string why;
                if (!ResolveMachineFile(baseDir_, s, true, &file, &why))
                    return bad(*n, q, why);
                // The resolved path is kept, not the text of the key, so later use does not depend
                // on the working directory rules of the description.
                f.smbiosFile = file.path.string();
            } else if (k == "pir") {
                if (!readPlacement(*n, q, 0xF1000, &f.pir))
                    return false;
            } else if (k == "pir_decoy") {
                if (!readPlacement(*n, q, 0xF0F00, &f.pirDecoy))
                    return false;
            } else if (k == "ibft") {
                if (!readPlacement(*n, q, 0xE8000, &f.ibft))
                    return false;
            } else if (k == "ibft_nic1") {
                if (!readFunction(*n, q, &f.ibftNic1))
                    return false;
            } else if (k == "ibft_nic2") {
                if (!readFunction(*n, q, &f.ibftNic2))
                    return false;
            } else if (k == "ibft_oem") {
                if (!readString(*n, q, &f.ibftOem))
                    return false;
                // The OEM ID in an ACPI table header is six bytes long.
                if (f.ibftOem.empty() || f.ibftOem.size() > 6)
                    return bad(*n, q, "expected one to six characters");
            } else {
                return unknown(*n, q, sectionKeys("firmware"));
            }
        }
        return true;
    }

    // Builds the tables once the memory map and the PCI functions are in place.
    bool buildFirmware(const toml::table& root) {
        std::string error;
        if (m_.setFirmware(firmware_, &error))
            return true;
        // The error is expected as "key: message", with the key as it is spelt in [firmware].
        // Without the separator the whole text serves as both key and message.
        const auto colon = error.find(": ");
        const std::string key = error.substr(0, colon);
        const std::string message = colon == std::string::npos ? error : error.substr(colon + 2);
        if (auto it = firmwareLines_.find(key); it != firmwareLines_.end())
            return fail(it->second, "bad value for 'firmware." + key + "': " + message);
        const toml::node* section = root.get("firmware");
        return fail(section ? lineOf(*section) : 1, "firmware tables (firmware." + key + "): " + message);
    }

    // ---- [[pci]] ------------------------------------------------------------------------------------

    struct Overrides {
        // An empty optional means the key was not given and the model's own value stays. A given 0
        // is therefore a real override and not the same as leaving the key out.
        std::optional<std::uint16_t> vendor, device, subsystemVendor, subsystem, command;
        std::optional<std::uint8_t> revision, irq, pin, primary, secondary, subordinate;
        std::optional<std::uint32_t> classCode;
        // Setting a BAR to "none" fills its slot, which takes the model's BAR away; an empty slot
        // keeps it.
        std::array<std::optional<BarSpec>, 6> bars;
        // Replaces the model's capability list as a whole: an empty array removes the capabilities
        // instead of leaving them.
        std::optional<std::vector<CapSpec>> caps;
    };

    bool readBar(const toml::node& n, const std::string& q, BarSpec* out) {
        BarSpec b;
        // "none" is handed on as a BarSpec with its default contents. *out is written only where
        // the function succeeds, so a failed read leaves no half-filled BAR behind.
        if (auto s = n.as_string()) {
            if (s->get() != "none")
                return bad(n, q, "expected \"none\" or a table { kind, size, base, prefetchable }");
            *out = b;
            return true;
        }
        auto t = n.as_table();
        if (!t)
            return bad(n, q, "expected \"none\" or a table { kind, size, base, prefetchable }");
        bool haveKind = false;
        for (const auto& [k, e] : entriesInFileOrder(*t)) {
            const std::string qq = q + "." + k;
            if (k == "kind") {
                std::string kind;
                if (!readString(*e, qq, &kind))
                    return false;
                if (!findNamed(kind, kBarKinds, &b.kind))
                    return bad(*e, qq, "expected mem32, mem64, io or none");
                haveKind = true;
            } else if (k == "size") {
                if (!readSize(*e, qq, &b.size))
                    return false;
            } else if (k == "base") {
                if (!readUint(*e, qq, ~std::uint64_t{0} >> 1, &b.base))
                    return false;
            } else if (k == "prefetchable") {
                if (!readBool(*e, qq, &b.prefetchable))
                    return false;
            } else {
                Names known;
                addNames(&known, kBarKeys);
                return unknown(*e, qq, known);
            }
        }
        if (!haveKind)
            return fail(n, "missing key '" + q + ".kind'");
        // Size and base are judged after the loop because their rules depend on `kind`, which may
        // come last in the table. A table with kind "none" skips them, whatever else it says.
        if (b.kind != BarKind::None) {
            const std::uint64_t minSize = b.kind == BarKind::Io ? 4 : 16;
            // A PCI BAR decodes a power of two, at least 4 bytes for I/O and 16 for memory. The
            // minimum also excludes 0, which the bit test would let through; for a size of 24, 24
            // & 23 = 16 shows that it is no power of two.
            if (b.size < minSize || (b.size & (b.size - 1)))
                return bad(n, q + ".size", "expected a power of two of at least " + std::to_string(minSize));
            // The address bits below the size do not exist in a BAR, so the base must be a
            // multiple of it. A base of 0 passes.
            if (b.base % b.size)
                return bad(n, q + ".base", "expected a base aligned to the size");
        }
        *out = b;
        return true;
    }

    // The keys a capability takes, used for the hint when readCap meets an unknown one. The names
    // repeat those tested in readCap and must be kept in step; only the SR-IOV ones come from a
    // shared table.
    static Names capabilityKeys(CapSpec::Kind kind) {
        Names known{"id"};
        switch (kind) {
        case CapSpec::Kind::Msi:
            known.insert(known.end(), {"bits", "vectors"});
            break;
        case CapSpec::Kind::Msix:
            known.insert(known.end(), {"vectors", "table_bar", "table_offset", "pba_bar", "pba_offset"});
            break;
        case CapSpec::Kind::Pcie:
            known.insert(known.end(), {"type", "mps", "mps_supported", "link_speed", "link_width"});
            break;
        case CapSpec::Kind::Dsn:
            known.push_back("serial");
            break;
        case CapSpec::Kind::Ari:
            known.push_back("next");
            break;
        case CapSpec::Kind::Sriov:
            for (const auto& [name, field] : kSriovFields)
                known.emplace_back(name);
            break;
        // The remaining kinds have no settings, so `id` is the only name to suggest.
        default:
            break;
        }
        return known;
    }

    bool readCap(const toml::node& n, const std::string& q, CapSpec* out) {
        CapSpec c;
        std::string id;
        const toml::table* t = n.as_table();
        // A bare name such as "msi" is short for a table with nothing but the id: the capability
        // then keeps the defaults of CapSpec.
        if (auto s = n.as_string())
            id = s->get();
        else if (t) {
            // The id is looked up ahead of the loop, because it decides which other keys are legal
            // and may stand after them in the table.
            auto idNode = t->get("id");
            if (!idNode || !idNode->is_string())
                return fail(n, "missing key '" + q + ".id'");
            id = idNode->as_string()->get();
        } else {
            return bad(n, q, "expected a capability name or a table with an id");
        }
        if (!findNamed(id, kCapKinds, &c.kind))
            return bad(n, q,
                       "unknown capability '" + id + "' (pm, msi, msix, pcix, pcie, aer, dsn, ari, sriov)");
        if (t) {
            for (const auto& entry : entriesInFileOrder(*t)) {
                const auto& k = entry.first;
                const auto& e = entry.second;
                if (k == "id")
                    continue;
                const std::string qq = q + "." + k;
                std::uint64_t v = 0;
                // Reads the current entry into `v` with the given maximum. On false the error is
                // already set, so the cases below just return.
                auto u = [&](std::uint64_t max) { return readUint(*e, qq, max, &v); };
                bool known = true;
                switch (c.kind) {
                case CapSpec::Kind::Msi:
                    if (k == "bits") {
                        if (!u(64))
                            return false;
                        if (v != 32 && v != 64)
                            return bad(*e, qq, "expected 32 or 64");
                        c.msi64 = v == 64;
                    } else if (k == "vectors") {
                        if (!u(32))
                            return false;
                        // v & (v - 1) clears the lowest set bit, so only powers of two give 0: 8 &
                        // 7 = 0 passes, 6 & 5 = 4 does not. Zero would pass too and is tested
                        // first.
                        if (v == 0 || (v & (v - 1)))
                            return bad(*e, qq, "expected 1, 2, 4, 8, 16 or 32");
                        // The count is kept as an exponent: 8 vectors become 3. This needs v to be
                        // a non-zero power of two, as just checked.
                        c.msiVectorsLog2 = unsigned(std::countr_zero(v));
                    } else
                        known = false;
                    break;
                case CapSpec::Kind::Msix:
                    if (k == "vectors") {
                        // MSI-X allows at most 2048 vectors per function.
                        if (!u(2048))
                            return false;
                        if (!v)
                            return bad(*e, qq, "expected 1 to 2048");
                        c.msix.vectors = unsigned(v);
                    } else if (k == "table_bar") {
                        if (!u(5))
                            return false;
                        c.msix.tableBar = unsigned(v);
                    } else if (k == "table_offset") {
                        // The largest 32-bit offset with its low three bits clear; in the
                        // capability's register those bits hold the BAR number.
                        if (!u(0xFFFFFFF8))
                            return false;
                        c.msix.tableOffset = std::uint32_t(v);
                    } else if (k == "pba_bar") {
                        if (!u(5))
                            return false;
                        c.msix.pbaBar = unsigned(v);
                    } else if (k == "pba_offset") {
                        if (!u(0xFFFFFFF8))
                            return false;
                        c.msix.pbaOffset = std::uint32_t(v);
                    } else
                        known = false;
                    break;
                case CapSpec::Kind::Pcie:
                    if (k == "type") {
                        std::string s;
                        if (!readString(*e, qq, &s))
                            return false;
                        if (!findNamed(s, kPcieTypes, &c.pcie.type))
                            return bad(*e, qq,
                                       "expected endpoint, legacy-endpoint, root-port, upstream-port or "
                                       "downstream-port");
                    } else if (k == "mps" || k == "mps_supported") {
                        if (!u(4096))
                            return false;
                        // With the maximum of 4096 above, this leaves exactly the six payload
                        // sizes PCI Express defines.
                        if (v < 128 || (v & (v - 1)))
                            return bad(*e, qq, "expected 128, 256, 512, 1024, 2048 or 4096");
                        (k == "mps" ? c.pcie.maxPayload : c.pcie.maxPayloadSupported) = unsigned(v);
                    } else if (k == "link_speed") {
                        if (!u(6))
                            return false;
                        if (!v)
                            return bad(*e, qq, "expected 1 to 6");
                        c.pcie.linkSpeed = unsigned(v);
                    } else if (k == "link_width") {
                        if (!u(32))
                            return false;
                        if (!v)
                            return bad(*e, qq, "expected 1 to 32");
                        c.pcie.linkWidth = unsigned(v);
                    } else
                        known = false;
                    break;
                case CapSpec::Kind::Dsn:
                    if (k == "serial") {
                        // Read as a raw integer and not through readUint, because a serial number
                        // uses all 64 bits and TOML integers are signed. One with the top bit set
                        // can be written as a negative number: -1 becomes 0xFFFFFFFFFFFFFFFF.
                        auto x = e->as_integer();
                        if (!x)
                            return bad(*e, qq, "expected an integer");
                        c.serialNumber = std::uint64_t(x->get());
                    } else
                        known = false;
                    break;
                case CapSpec::Kind::Ari:
                    if (k == "next") {
                        if (!u(0xFF))
                            return false;
                        c.ariNextFunction = std::uint8_t(v);
                    } else
                        known = false;
                    break;
                case CapSpec::Kind::Sriov: {
                    std::uint16_t SriovCapSpec::*field = nullptr;
                    // The table yields a pointer to the member the key names, so one assignment
                    // serves the six SR-IOV keys. They share the 16-bit limit of the fields.
                    if (findNamed(k, kSriovFields, &field)) {
                        if (!u(0xFFFF))
                            return false;
                        c.sriov.*field = std::uint16_t(v);
                    } else
                        known = false;
                    break;
                }
                // Kinds without settings take no key except the id, which the loop has skipped
                // already.
                default:
                    known = false;
                    break;
                }
                if (!known)
                    return unknown(*e, qq, capabilityKeys(c.kind));
            }
        }
        *out = c;
        return true;
    }

    // Loads one [[pci]] entry in stages: gather the keys, reject unknown ones, then missing ones,
    // claim the NVM image, and only then hand the function to impl_.add. Until that call the entry
    // changes nothing in the machine, except for the image recorded in images_.
    bool loadPci(const toml::table& t) {
        const int entryLine = lineOf(t);
        Overrides o;
        std::optional<Bdf> bdf;
        std::string modelName;
        ModelParams params;
        std::map<std::string, StorePath, std::less<>> storePaths;
        std::map<std::string, Value, std::less<>> hostValues;
        int nvmLine = 0;

        for (const auto& [k, n] : entriesInFileOrder(t)) {
            const std::string q = "pci." + k;
            std::uint64_t v = 0;
            if (k == "address") {
                std::string s;
                if (!readString(*n, q, &s))
                    return false;
                // A location that does not parse is refused here; a missing key leaves `bdf` empty
                // and is reported further down, after the unknown keys.
                bdf = Bdf::parse(s);
                if (!bdf)
                    return bad(
                        *n, q,
                        "expected \"SSSS:BB:DD.F\" (hexadecimal; device below 0x20, function below 8)");
            } else if (k == "model") {
                if (!readString(*n, q, &modelName))
                    return false;
            } else if (k == "vendor" || k == "device" || k == "subsystem_vendor" || k == "subsystem" ||
                       k == "command") {
                if (!readUint(*n, q, 0xFFFF, &v))
                    return false;
                // The choice gives a reference to the slot itself, not a copy, which works because
                // these five members have the same type. A key of another width needs its own
                // branch.
                auto& slot = k == "vendor"             ? o.vendor
                             : k == "device"           ? o.device
                             : k == "subsystem_vendor" ? o.subsystemVendor
                             : k == "subsystem"        ? o.subsystem
                                                       : o.command;
                slot = std::uint16_t(v);
            } else if (k == "revision" || k == "irq" || k == "primary" || k == "secondary" ||
                       k == "subordinate") {
                if (!readUint(*n, q, 0xFF, &v))
                    return false;
                auto& slot = k == "revision"    ? o.revision
                             : k == "irq"       ? o.irq
                             : k == "primary"   ? o.primary
                             : k == "secondary" ? o.secondary
                                                : o.subordinate;
                slot = std::uint8_t(v);
            } else if (k == "interrupt_pin") {
                if (!readUint(*n, q, 4, &v))
                    return false;
                o.pin = std::uint8_t(v);
            } else if (k == "class") {
                if (!readUint(*n, q, 0xFFFFFF, &v))
                    return false;
                o.classCode = std::uint32_t(v);
            } else if (k.size() == 4 && k.compare(0, 3, "bar") == 0 && k[3] >= '0' && k[3] <= '5') {
                BarSpec b;
                if (!readBar(*n, q, &b))
                    return false;
                // The condition above admits only the digits 0 to 5, so the index stays within the
                // six BARs: "bar3" gives '3' - '0' = 3.
                o.bars[std::size_t(k[3] - '0')] = b;
            } else if (k == "caps") {
                auto a = n->as_array();
                if (!a)
                    return bad(*n, q, "expected an array of capabilities");
                std::vector<CapSpec> caps;
                for (const auto& e : *a) {
                    CapSpec c;
                    if (!readCap(e, q, &c))
                        return false;
                    caps.push_back(c);
                }
                o.caps = std::move(caps);
            } else if (k == "nvm") {
                std::string s;
                if (!readString(*n, q, &s))
                    return false;
                MachineFile file;
                std::string why;
                if (!ResolveMachineFile(baseDir_, s, false, &file, &why))
                    return bad(*n, q, why);
                // Three forms of one image: the resolved path, the path relative to the machine's
                // folder for placing the copy-on-write copy, and the text as written for messages.
                storePaths["nvm"] = StorePath{file.path, file.relative, s};
                // Also tells the end of this function that an `nvm` key was given, since a line
                // from a parsed file is not 0.
                nvmLine = lineOf(*n);
            } else if (const HostSchema::Key* hk = schema_.findPciKey(k)) {
                // A copy of the key: Clang 14 cannot capture a structured binding.
                auto store = [&hostValues, key = k](Value val) { hostValues[key] = std::move(val); };
                if (!checkedHostValue(*n, q, *hk, store))
                    return false;
            } else {
                // Neither the machine nor the host knows the key, so it may belong to the model.
                // It is kept unjudged until the model is known, which may be later in the entry. A
                // model's key with the same name as a host key never gets here.
                params.set(k, toValue(*n));
            }
        }
        // Unknown keys before missing ones: a misspelt "address" is reported as such, not as a
        // missing address. With the model known, every key it does not read is unknown; without
        // one, a key that looks like a misspelt generic key is.
        Names known;
        addNames(&known, kPciKeys);
        for (std::string& name : schema_.pciKeyNames())
            known.push_back(std::move(name));
        // Null both when `model` is missing and when the name is not registered; the two cases are
        // told apart below.
        ModelFactory factory = modelName.empty() ? nullptr : findModel(modelName);
        if (factory) {
            // A dry run to learn which keys the model reads: a throwaway instance describes itself
            // from a copy of the parameters, and the copy notes what was asked for. `params` stays
            // unread for the real instance made further down.
            ModelParams trial = params;
            FunctionSpec spec;
            factory()->describe(spec, trial);
            known.insert(known.end(), trial.askedKeys().begin(), trial.askedKeys().end());
            if (const auto unused = trial.unusedKeys(); !unused.empty())
                return fail(params.lineOf(unused.front()),
                            "unknown key 'pci." + unused.front() + "'" + didYouMean(unused.front(), known));
        } else {
            // Without a model there is no telling which keys are legal. Only those close to a
            // generic key are reported, so "adress" is named as a slip while a key that resembles
            // nothing waits for the error about the model.
            for (const std::string& key : params.unusedKeys()) {
                Names generic;
                addNames(&generic, kPciKeys);
                if (!nearestName(key, generic).empty())
                    return fail(params.lineOf(key),
                                "unknown key 'pci." + key + "'" + didYouMean(key, generic));
            }
        }
        if (!bdf)
            return fail(entryLine, "missing key 'pci.address'");
        if (modelName.empty())
            return fail(entryLine, "missing key 'pci.model'");
        if (!factory) {
            const std::vector<std::string> models = registeredModelNames();
            std::string list;
            for (const std::string& name : models)
                list += (list.empty() ? "" : ", ") + name;
            std::string near = nearestName(modelName, Names(models.begin(), models.end()));
            return bad(*t.get("model"), "pci.model",
                       "unknown model '" + modelName + "' (" +
                           (near.empty() ? "" : "did you mean '" + near + "'? ") + "known models: " + list +
                           ")");
        }
        // No two functions share an image: their writes would overwrite each other's.
        if (auto it = storePaths.find("nvm"); it != storePaths.end()) {
            // The place of the copy, in canonical form so that different spellings of one path
            // compare equal in claimImage; weakly_canonical accepts a file that does not exist
            // yet. In direct mode or without a folder it is empty, and claimImage skips it.
            const fs::path copy = impl_.nvmCopyOnWrite && !baseDir_.empty()
                                      ? fs::weakly_canonical(baseDir_ / "state" / "nvm" / it->second.relative)
                                      : fs::path();
            if (!claimImage(it->second.image, copy, *bdf, nvmLine, it->second.text))
                return false;
        }

        // Lays the overrides over the spec it is given and leaves the other fields alone. It holds
        // `o` by reference, so it must not be used after loadPci returns.
        auto adjust = [&o](FunctionSpec& s) {
            if (o.vendor)
                s.vendor = *o.vendor;
            if (o.device)
                s.device = *o.device;
            if (o.subsystemVendor)
                s.subsystemVendor = *o.subsystemVendor;
            if (o.subsystem)
                s.subsystem = *o.subsystem;
            if (o.command)
                s.command = *o.command;
            if (o.revision)
                s.revision = *o.revision;
            if (o.irq)
                s.interruptLine = *o.irq;
            if (o.pin)
                s.interruptPin = *o.pin;
            if (o.primary)
                s.primaryBus = *o.primary;
            if (o.secondary)
                s.secondaryBus = *o.secondary;
            if (o.subordinate)
                s.subordinateBus = *o.subordinate;
            if (o.classCode)
                s.classCode = *o.classCode;
            for (std::size_t i = 0; i < 6; ++i)
                if (o.bars[i])
                    s.bars[i] = *o.bars[i];
            if (o.caps)
                s.caps = *o.caps;
        };
        AddProblem p;
        // This instance is the one that stays, unlike the one used for the dry run. storePaths and
        // hostValues are moved away here and must not be read afterwards.
        if (!impl_.add(*bdf, factory(), modelName, params, adjust, entryLine, std::move(storePaths),
                       std::move(hostValues), &p)) {
            // The best line available: the one the problem names, else that of the key in this
            // entry if the file has it, else the entry's own line.
            int line = p.line ? p.line : entryLine;
            if (!p.line && !p.key.empty())
                if (const toml::node* kn = t.get(p.key))
                    line = lineOf(*kn);
            if (p.key.empty())
                return fail(line, p.message + " (pci " + bdf->toString() + ")");
            const std::string q = "pci." + p.key;
            // The exact text is a signal from impl_.add, not just wording: changing it there would
            // turn the hint into a plain "bad value" message.
            if (p.message == "unknown key")
                return fail(line, "unknown key '" + q + "'" + didYouMean(p.key, known));
            return fail(line, "bad value for '" + q + "': " + p.message);
        }
        // An image the machine keeps for the function itself (no `nvm` key) is one too.
        if (!nvmLine && !baseDir_.empty())
            if (const PciFunction* fn = impl_.find(*bdf))
                if (auto it = fn->stores.find("nvm"); it != fn->stores.end())
                    if (!claimImage(fs::weakly_canonical(it->second->path()), {}, *bdf, entryLine, ""))
                        return false;
        return true;
    }

    // Records that the function at `bdf` uses `image` (and, copy-on-write, `copy`); false (with the
    // error set) when another function uses either already.
    bool claimImage(const fs::path& image, const fs::path& copy, Bdf bdf, int line, const std::string& text) {
        // Both paths of the new function are compared with both paths of each earlier one, because
        // one function's copy under state/nvm can be the very file another names as its image. The
        // comparison looks at the path text only, so callers should pass resolved paths.
        for (const ImageUse& u : images_) {
            for (const fs::path& mine : {image, copy}) {
                // An empty path means "no copy" and must be skipped, or two functions in direct
                // mode would clash over it.
                if (mine.empty() || (mine != u.image && mine != u.copy))
                    continue;
                const std::string other = u.bdf.toString() + " (line " + std::to_string(u.line) + ")";
                // No text means that the machine chose the image itself, so there is no `nvm` key
                // to quote and the message names the file.
                if (text.empty())
                    return fail(line, "the NVM image " + mine.string() + " of " + bdf.toString() +
                                          " is already the NVM image of " + other);
                return fail(line,
                            "bad value for 'pci.nvm': '" + text + "' is already the NVM image of " + other);
            }
        }
        // Recorded only after no clash was found, with the line, so that a later clash can name
        // this function as the other user.
        images_.push_back(ImageUse{image, copy, bdf, line});
        return true;
    }

    // References only: the machine and the schema must outlive the loader.
    Machine& m_;
    Machine::Impl& impl_;
    const HostSchema& schema_;
    fs::path baseDir_;
    LoadError* err_ = nullptr;
    bool ecamDisabled_ = false;
    struct ImageUse {
        fs::path image, copy; // copy: the copy-on-write copy under state/nvm/ (empty in direct mode)
        Bdf bdf;
        int line = 0;
    };
    std::vector<ImageUse> images_;
    FirmwareConfig firmware_;
    // The line of each [firmware] key in the file, by its bare name. Keys left at their defaults
    // are absent.
    std::map<std::string, int> firmwareLines_;
    // Zero while no pool key was seen; checkDmaPool then falls back to the line of `ram`.
    int dmaLine_ = 0;
    int ramLine_ = 0;
};

} // namespace

std::unique_ptr<Machine> Machine::LoadText(std::string_view text, const std::string& baseDir,
                                           const HostSchema& schema, std::string* error,
                                           std::string_view fileName) {
    const std::string file(fileName);
    // Returns a null machine, so that each error path is a single return. The caller may pass no
    // error string, and then only the null tells of the failure.
    auto report = [&](int line, const std::string& message) -> std::unique_ptr<Machine> {
        if (error)
            *error = file + ":" + std::to_string(line) + ": " + message;
        return nullptr;
    };
    toml::table root;
    try {
        // toml++ reports bad syntax by throwing. It is caught here and given the same "file:line:
        // message" form as the loader's own errors.
        root = toml::parse(text, file);
    } catch (const toml::parse_error& e) {
        return report(int(e.source().begin.line), std::string(e.description()));
    }
    std::unique_ptr<Machine> m(new Machine());
    m->impl_->host.setFileName(file);
    // Without a folder the machine has no base directory and no description path, and loadPci
    // makes no copy-on-write paths and claims no image that the machine keeps by itself.
    if (!baseDir.empty()) {
        m->impl_->baseDir = fs::path(baseDir);
        m->impl_->descriptionPath = m->impl_->baseDir / fs::path(file).filename();
    }
    // Until [machine] name says otherwise: the machine's folder, else the file's stem.
    m->impl_->name = !baseDir.empty() && fs::path(baseDir).filename() != ""
                         ? fs::path(baseDir).filename().string()
                         : fs::path(file).stem().string();
    LoadError err;
    Loader loader(*m, *m->impl_, schema, m->impl_->baseDir);
    // Sections read before the error have already changed the machine, so it is not returned: it
    // is destroyed on leaving, and the caller gets null.
    if (!loader.load(root, &err))
        return report(err.line, err.message);
    return m;
}

std::unique_ptr<Machine> Machine::LoadFile(const std::string& path, const HostSchema& schema,
                                           std::string* error) {
    // A folder stands for the description in it.
    fs::path file(path);
    // With an error code the test does not throw. A path that cannot be examined counts as "not a
    // folder", and the read below then gives the reason.
    std::error_code ec;
    if (fs::is_directory(file, ec))
        file /= "machine.toml";
    std::vector<std::uint8_t> bytes;
    std::string why;
    // Going through ReadRegularFile bounds the size and gives a reason to print when the file
    // cannot be read.
    if (!ReadRegularFile(file, kMaxDescriptionBytes, &bytes, &why)) {
        if (error)
            *error = file.string() + ": cannot open the machine description: " + why;
        return nullptr;
    }
    // Made absolute after the folder was turned into its file. A bare "machine.toml" has an empty
    // parent path, which LoadText would take to mean that there is no folder. Messages still show
    // the path as the caller wrote it.
    const fs::path absolute = fs::absolute(file, ec);
    auto m = LoadText(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                      absolute.parent_path().string(), schema, error, file.string());
    if (m)
        m->impl_->descriptionPath = absolute;
    return m;
}

} // namespace hwasim
