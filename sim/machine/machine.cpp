// The simulated machine: its PCI functions, port space, physical-memory routes and persistent stores.
#include "hwasim/machine.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "hwasim/files.h"
#include "machine_impl.h"

namespace hwasim {

namespace fs = std::filesystem;

namespace {
// Simulated RAM is allocated and cached in pages of this size; ramPage() and the page type behind
// it spell the same 4096 out, so the two must change together.
constexpr std::uint64_t kPageSize = 4096;
// The highest address. An exclusive end of 2^64 does not fit in 64 bits, so a region that reaches
// the top ends at kTop instead, and walk() handles the last byte specially.
constexpr std::uint64_t kTop = ~std::uint64_t{0};
// Past this many lines the log kept in memory drops its oldest line for each new one.
constexpr std::size_t kMaxLogLines = 10000;
// Compared once, when the log file is opened: a larger file starts over, but a file may grow past
// this during a run.
constexpr std::uintmax_t kMaxLogFileBytes = 1u << 20;

// What a read returns when nothing answers it, and also the mask that cuts a model's value to the
// access width.
std::uint64_t allOnes(unsigned width) {
    return widthMask(width);
}

// End (exclusive) of [base, base+size) without overflow: saturates at the top of the space.
std::uint64_t endOf(std::uint64_t base, std::uint64_t size) {
    // Comparing with the room left above base avoids computing a sum that wraps. With base
    // 0xFFFFFFFFFFFFF000 and size 0x2000 the room is 0xFFF, so the result is kTop.
    return size > kTop - base ? kTop : base + size;
}
// The subtraction runs only once pa >= base holds, so it cannot wrap, and a region of size 0
// contains nothing.
bool contains(std::uint64_t base, std::uint64_t size, std::uint64_t pa) {
    return pa >= base && pa - base < size;
}
// The ranges are half open, so neighbours do not overlap: 0x1000 bytes at 0x1000 and a region
// starting at 0x2000 are accepted together.
bool overlaps(std::uint64_t a, std::uint64_t as, std::uint64_t b, std::uint64_t bs) {
    return a < endOf(b, bs) && b < endOf(a, as);
}
} // namespace

// ---- The function context -------------------------------------------------------------------

class FunctionContextImpl final : public FunctionContext {
  public:
    // Both references must outlive the context. The function is owned through a pointer in the
    // machine's list, so its address stays the same when the list grows.
    FunctionContextImpl(Machine::Impl& impl, PciFunction& fn) : impl_(impl), fn_(fn) {}

    Bdf bdf() const override { return fn_.bdf; }
    ConfigSpace& config() override { return fn_.config; }
    std::uint64_t nowNs() const override { return impl_.machine.clock().nowNs(); }
    VirtualClock::EventId schedule(std::uint64_t atNs, std::function<void()> fn) override {
        return impl_.machine.clock().schedule(atNs, std::move(fn));
    }
    bool cancel(VirtualClock::EventId id) override { return impl_.machine.clock().cancel(id); }

    EthernetWire* wire() override { return &impl_.wire; }

    // The gate for both DMA directions. A refused transfer leaves a log line and the caller learns
    // of it from the false result.
    bool busMaster() {
        // Bus master enable is bit 2 of the command register's low byte, read without the 16-bit read's
        // call: every DMA access asks.
        if (fn_.config.raw8(0x04) & 0x4)
            return true;
        logText("DMA while bus mastering disabled");
        return false;
    }
    // False means only that bus mastering is off. The transfer takes the same path as a processor
    // access, so it can reach RAM, ROM or another function's BAR, and an address nobody claims
    // reads as 0xFF bytes and still returns true.
    bool dmaRead(std::uint64_t phys, void* dst, std::size_t len) override {
        if (!busMaster())
            return false;
        impl_.machine.physReadBlock(phys, dst, len);
        return true;
    }
    // As with dmaRead(), true does not mean the bytes landed: writes to ROM or to an unclaimed
    // address are dropped without an error.
    bool dmaWrite(std::uint64_t phys, const void* src, std::size_t len) override {
        if (!busMaster())
            return false;
        impl_.machine.physWriteBlock(phys, src, len);
        return true;
    }

    // MSI: the message data (its low bits carrying the vector when several messages are enabled) is
    // written as one 16-bit memory write to the programmed address. Nothing is written while the
    // address is unprogrammed (0) or bus mastering is off.
    void deliverMsi(const ConfigSpace& c, std::uint16_t msi, unsigned vector) {
        // Message control sits 2 bytes into the capability and the address at 4. A 64-bit
        // capability has the upper address half at 8, which pushes the data register from 8 to 12.
        const std::uint16_t control = c.raw16(std::uint16_t(msi + 2));
        const bool is64 = (control & 0x0080) != 0;
        std::uint64_t address = c.raw32(std::uint16_t(msi + 4)) & ~std::uint64_t{3};
        if (is64)
            address |= std::uint64_t{c.raw32(std::uint16_t(msi + 8))} << 32;
        std::uint16_t data = c.raw16(std::uint16_t(msi + (is64 ? 12 : 8)));
        // Bits 6:4 of message control hold the log2 of the messages enabled. With the value 2 the
        // mask is 3, so data 0x4020 and vector 5 send 0x4021: the vector wraps into the enabled
        // range and the upper data bits stay as programmed.
        const unsigned enabledLog2 = (control >> 4) & 7;
        const unsigned vectorMask = (1u << enabledLog2) - 1;
        data = std::uint16_t((data & ~vectorMask) | (vector & vectorMask));
        if (address != 0)
            dmaWrite(address, &data, sizeof data);
    }

    // The kind is chosen from the live registers at each call: MSI-X if enabled, else MSI if
    // enabled, else the legacy pin. The record is queued whatever its delivered flag says, so a
    // masked interrupt can still be seen by takeInterrupts().
    void raiseInterrupt(unsigned vector) override {
        ConfigSpace& c = fn_.config;
        InterruptRecord rec;
        rec.vector = vector;
        rec.atNs = nowNs();
        const std::uint16_t msix = c.findCapability(cap::kMsix);
        const std::uint16_t msi = c.findCapability(cap::kMsi);
        // Bit 15 of the MSI-X message control is the enable and bit 14 masks the whole function,
        // which is why delivered is the inverse of bit 14.
        if (msix && (c.raw16(std::uint16_t(msix + 2)) & 0x8000)) {
            rec.kind = InterruptKind::Msix;
            rec.delivered = !(c.raw16(std::uint16_t(msix + 2)) & 0x4000);
        } else if (msi && (c.raw16(std::uint16_t(msi + 2)) & 0x0001)) {
            rec.kind = InterruptKind::Msi;
            deliverMsi(c, msi, vector);
        } else {
            rec.kind = InterruptKind::Intx;
            // The status bit is set even when the pin is disabled. Delivery also needs the
            // interrupt disable bit (bit 10 of the command register) clear and a non-zero
            // interrupt pin register at 0x3D.
            c.setRaw16(0x06, std::uint16_t(c.raw16(0x06) | 0x0008)); // interrupt status
            rec.delivered = !(c.command() & 0x0400) && c.raw8(0x3D) != 0;
        }
        // Queued before the listener runs, so a listener that calls takeInterrupts() finds this
        // record too. The listener gets the local copy, which stays valid if the queue is emptied
        // meanwhile.
        fn_.pendingInterrupts.push_back(rec);
        if (impl_.interruptListener)
            impl_.interruptListener(fn_.bdf, rec);
    }

    // Opens a store on first use and returns the same object from then on, so the size, fill and
    // limit of later calls with that name have no effect. The reference stays valid as long as the
    // function lives, because the map holds the store through a pointer.
    PersistentStore& store(std::string_view name, std::size_t defaultSize, std::uint8_t fill,
                           std::size_t maxSize) override {
        auto it = fn_.stores.find(name);
        if (it != fn_.stores.end())
            return *it->second;
        const StorePath* configured = nullptr;
        if (auto p = fn_.storePaths.find(name); p != fn_.storePaths.end())
            configured = &p->second;
        // Loading and saving can use different files. Without a configured image both are a file
        // in the state folder; with copy on write the first load comes from the image and saves go
        // to the copy; otherwise the image is updated in place.
        fs::path readFrom, writeTo;
        if (!configured) {
            // The location becomes part of a file name, so its colons are replaced. Location and
            // store name together keep the files of different functions and stores apart.
            std::string file = fn_.bdf.toString();
            std::replace(file.begin(), file.end(), ':', '-');
            writeTo = impl_.stateFolder() / "nvm" / (file + "-" + std::string(name) + ".bin");
            readFrom = writeTo;
        } else if (impl_.nvmCopyOnWrite) {
            // The copy keeps the image's whole path inside the machine folder, so that two images of
            // the same name in different folders have copies of their own.
            writeTo = impl_.stateFolder() / "nvm" / configured->relative;
            std::error_code ec;
            // An existing copy wins over the image, so what an earlier run saved is seen again.
            // The link itself is examined, not its target, and only a definite "not found" falls
            // back to the image: a dangling link or a folder that cannot be searched does not
            // silently bring back the old contents.
            readFrom = fs::symlink_status(writeTo, ec).type() != fs::file_type::not_found ? writeTo
                                                                                          : configured->image;
        } else {
            // Here the device's writes change the configured image itself.
            readFrom = writeTo = configured->image;
        }
        auto store = std::make_unique<PersistentStore>(std::string(name), readFrom, writeTo, defaultSize,
                                                       fill, maxSize);
        const std::string key(name);
        if (!store->fatalError().empty()) {
            // Opened while the function is added, it refuses the function; opened later, it is said here.
            if (!impl_.attaching)
                warnText(key + ": " + store->fatalError());
        } else if (!store->loadError().empty()) {
            warnText(key + ": cannot read " + store->loadError() +
                     "; the device sees an erased NVM and the file is left as it is");
        } else if (store->createdFromDefault()) {
            // Where the description names an image, a missing one is worth a word: it may be a typo.
            // Nothing is written yet: the model's image lives in memory until the device writes its
            // NVM, so a run that only reads leaves no file behind.
            if (configured)
                warnText(key + ": no image '" + configured->text +
                         "'; the model's default image stands in, kept in memory until a write saves it (" +
                         writeTo.string() + ")");
            else
                logText(
                    key +
                    ": no image yet: the model's default image, kept in memory until a write saves it to " +
                    writeTo.string());
        }
        // Taken before the pointer is moved into the map; the move hands over ownership but leaves
        // the store where it is.
        PersistentStore& ref = *store;
        fn_.stores.emplace(key, std::move(store));
        return ref;
    }

    void logText(std::string_view text) override {
        impl_.machine.logLine(fn_.bdf.toString() + ": " + std::string(text));
    }
    // The log line starts with the location so that lines of one function line up, while the text
    // for stderr puts it in brackets at the end.
    void warnText(std::string_view text) override {
        impl_.warn(fn_.bdf.toString() + ": " + std::string(text),
                   std::string(text) + " (" + fn_.bdf.toString() + ")");
    }

  private:
    Machine::Impl& impl_;
    PciFunction& fn_;
};

PciFunction::PciFunction() = default;
PciFunction::~PciFunction() = default;

// ---- Construction -----------------------------------------------------------------------------

Machine::Machine() : dma_(*this), impl_(std::make_unique<Impl>(*this)) {
    impl_->name = "machine";
    // The default map is RAM from 0 to 0xA0000 and from 1 MiB to 0xC0000000 (0x100000 +
    // 0xBFF00000), with ROM in the 128 KiB below 1 MiB. RAM stops exactly where assignBar() starts
    // looking for room for memory BARs, so raising it takes that room away.
    addRam(0x0, 0xA0000);
    addRam(0x100000, 0xBFF00000);
    addRom(0xE0000, 0x20000);
    addEcam(EcamWindow{});
    // An empty machine has no firmware tables until setFirmware() builds them.
    impl_->firmwareConfig.acpi = false;
    impl_->firmwareConfig.smbios.reset();
}

// Empty means without PCI functions: the RAM, ROM and ECAM window placed by the constructor are
// there.
std::unique_ptr<Machine> Machine::Empty() {
    return std::unique_ptr<Machine>(new Machine());
}

EthernetWire& Machine::wire() {
    return impl_->wire;
}

Machine::~Machine() {
    // Must come first: saving needs the models, their contexts and the stores still alive.
    settle();
    // Models first (they may hold on to their stores and context), then everything else.
    for (auto& fn : impl_->functions)
        fn->model.reset();
    // byBdf holds plain pointers into this list, so nothing may look a function up between these
    // two lines.
    impl_->functions.clear();
    impl_->byBdf.clear();
    // Closed last, since saving and tearing down the functions can still write log lines.
    if (impl_->logFile)
        std::fclose(impl_->logFile);
}

// Saves everything, then removes the state folder if the machine made it as a temporary one. A
// folder under the base directory is kept. With stateDir empty again, a later stateFolder() call
// picks a new place.
void Machine::settle() {
    flush();
    if (impl_->stateIsTemporary && !impl_->stateDir.empty()) {
        std::error_code ec;
        // The error code form keeps a failed removal from throwing, which matters because the
        // destructor runs this.
        fs::remove_all(impl_->stateDir, ec);
        impl_->stateDir.clear();
        impl_->stateIsTemporary = false;
    }
}

const std::string& Machine::name() const {
    return impl_->name;
}
const HostSettings& Machine::hostSettings() const {
    return impl_->host;
}

// Null stands both for no function at that location and for a key the function was not given. The
// pointer leads into the function's own map, so it must not outlive the function.
const Value* Machine::functionHostValue(Bdf bdf, std::string_view key) const {
    PciFunction* fn = impl_->find(bdf);
    if (!fn)
        return nullptr;
    auto it = fn->hostValues.find(key);
    return it == fn->hostValues.end() ? nullptr : &it->second;
}

bool Machine::addFunction(Bdf bdf, std::string_view modelName, ModelParams params,
                          const std::function<void(FunctionSpec&)>& adjust, std::string* error) {
    ModelFactory factory = findModel(modelName);
    if (!factory) {
        if (error)
            *error = "unknown model '" + std::string(modelName) + "'";
        return false;
    }
    AddProblem problem;
    if (!impl_->add(bdf, factory(), std::string(modelName), params, adjust, 0, {}, {}, &problem)) {
        if (error)
            *error = problem.key.empty() ? problem.message : problem.key + ": " + problem.message;
        return false;
    }
    return true;
}

bool Machine::addFunction(Bdf bdf, std::unique_ptr<DeviceModel> model, ModelParams params,
                          const std::function<void(FunctionSpec&)>& adjust, std::string* error) {
    AddProblem problem;
    // Checked before add(), which calls the model straight away. A function added this way has an
    // empty model name, since only the object is known.
    if (!model) {
        if (error)
            *error = "no model";
        return false;
    }
    if (!impl_->add(bdf, std::move(model), "", params, adjust, 0, {}, {}, &problem)) {
        if (error)
            *error = problem.key.empty() ? problem.message : problem.key + ": " + problem.message;
        return false;
    }
    return true;
}

namespace {
const char* barKindName(BarKind k) {
    switch (k) {
    case BarKind::Mem32:
        return "mem32";
    case BarKind::Mem64:
        return "mem64";
    case BarKind::Io:
        return "io";
    case BarKind::None:
        break;
    }
    return "none";
}
} // namespace

bool Machine::Impl::add(Bdf bdf, std::unique_ptr<DeviceModel> model, std::string modelName,
                        ModelParams& params, const std::function<void(FunctionSpec&)>& adjust, int line,
                        std::map<std::string, StorePath, std::less<>> storePaths,
                        std::map<std::string, Value, std::less<>> hostValues, AddProblem* problem) {
    // Fills *problem, which must not be null, and returns false so that each check can return it
    // directly. The key names the setting at fault and is empty when no single setting is.
    auto fail = [&](std::string key, std::string message, int atLine = 0) {
        *problem = AddProblem{std::move(key), atLine, std::move(message)};
        return false;
    };
    // A location has 5 bits for the device and 3 for the function, hence 0 to 31 and 0 to 7.
    if (bdf.device > 31 || bdf.function > 7)
        return fail("", "invalid location " + bdf.toString());
    if (find(bdf))
        return fail("", "two functions at " + bdf.toString());

    FunctionSpec spec;
    // The model reads its parameters here, so problems and unused keys can be judged only
    // afterwards; asked earlier, a valid key would still count as unused. The caller's adjust runs
    // after it and so has the last word over the model.
    model->describe(spec, params);
    if (adjust)
        adjust(spec);
    // Only the first problem is reported, and a bad value comes before an unknown key.
    if (!params.problems().empty()) {
        const auto& p = params.problems().front();
        return fail(p.key, p.message, p.line);
    }
    if (auto unused = params.unusedKeys(); !unused.empty())
        return fail(unused.front(), "unknown key", params.lineOf(unused.front()));

    if (spec.headerType > 1)
        return fail("", "header type must be 0 or 1");
    // 0xFFFF is what a read of an empty location gives, so software could not tell such a function
    // from an absent one.
    if (spec.vendor == 0xFFFF)
        return fail("", "the function has no vendor id");

    auto fn = std::make_unique<PciFunction>();
    fn->bdf = bdf;
    fn->modelName = std::move(modelName);
    fn->line = line;
    fn->storePaths = std::move(storePaths);
    fn->hostValues = std::move(hostValues);

    ConfigSpace& c = fn->config;
    // The header type goes in first because it decides how many BARs barCount() gives below: two
    // for a bridge, six for an ordinary function.
    c.initHeader(spec.headerType);
    c.setIds(spec.vendor, spec.device, spec.revision, spec.classCode);
    c.setSubsystem(spec.subsystemVendor, spec.subsystem);
    c.setRaw16(0x06, spec.status);
    c.setInterrupt(spec.interruptLine, spec.interruptPin);
    if (spec.headerType == 1)
        c.setBusNumbers(spec.primaryBus, spec.secondaryBus, spec.subordinateBus);

    bool hasMem = false, hasIo = false;
    const int barCount = c.barCount();
    // This function's BARs: no two may overlap. Those with a base are known before any is assigned.
    std::vector<PlacedBar> placed, fixed;
    // fixed lists all BARs that were given a base, so that automatic placement of BAR 0 already
    // keeps clear of a base given to BAR 3. placed grows as the loop below handles each BAR in
    // turn.
    for (const BarSpec& b : spec.bars)
        if (b.kind != BarKind::None && b.base != 0)
            fixed.push_back(PlacedBar{b.kind, b.base, b.size});
    for (int i = 0; i < 6; ++i) {
        BarSpec bar = spec.bars[std::size_t(i)];
        const std::string key = "bar" + std::to_string(i);
        if (bar.kind == BarKind::None)
            continue;
        if (i >= barCount)
            return fail(key, "a bridge has only BARs 0 and 1");
        // The upper half of a 64-bit address lives in the next register, so that slot must exist
        // and be unused.
        if (bar.kind == BarKind::Mem64 &&
            (i + 1 >= barCount || spec.bars[std::size_t(i + 1)].kind != BarKind::None))
            return fail(key, "a 64-bit BAR needs the next BAR slot free");
        // Skips the slot taken by the upper half. For a 64-bit BAR in slot 2, i becomes 3 here,
        // index below goes back to 2 and the loop continues with slot 4.
        if (bar.kind == BarKind::Mem64)
            ++i;
        std::uint64_t base = bar.base;
        // Base 0 means that none was given, so a place is searched that avoids both lists. A BAR
        // with a base is compared with placed alone, because it is itself in fixed and would
        // conflict with itself; two given bases that overlap are caught when the second one is
        // reached.
        if (base == 0) {
            std::vector<PlacedBar> taken = placed;
            taken.insert(taken.end(), fixed.begin(), fixed.end());
            // The size is tested first, since the search steps by it and needs a power of two.
            // has_single_bit() is false for 0 as well.
            if (!std::has_single_bit(bar.size) || !assignBar(bar, &base, taken))
                return fail(key, "no room for a " + std::string(barKindName(bar.kind)) + " BAR of size " +
                                     std::to_string(bar.size));
        } else if (std::string why = barConflict(bar.kind, base, bar.size, nullptr, placed); !why.empty()) {
            return fail(key, why);
        }
        placed.push_back(PlacedBar{bar.kind, base, bar.size});
        const int index = bar.kind == BarKind::Mem64 ? i - 1 : i;
        if (!c.defineBar(index, bar.kind, bar.size, base, bar.prefetchable))
            return fail(key,
                        "invalid BAR (size must be a power of two, at least 16 for memory and 4 for I/O, "
                        "and the base aligned to it)");
        (bar.kind == BarKind::Io ? hasIo : hasMem) = true;
    }
    // Unless the description gives a command value, the function starts enabled: bit 0 with an I/O
    // BAR, bit 1 with a memory BAR, and always bit 2 for bus mastering. A function with memory
    // BARs only starts at 0x6. A given value is used as it is, even 0.
    c.setCommand(spec.command ? *spec.command : std::uint16_t((hasIo ? 0x1 : 0) | (hasMem ? 0x2 : 0) | 0x4));

    for (const CapSpec& cs : spec.caps) {
        // Each add call returns the offset where the capability was put. 0 can never be such an
        // offset, as the header is there, so it stands for "no room".
        std::uint16_t at = 0;
        switch (cs.kind) {
        case CapSpec::Kind::PowerManagement:
            at = c.addPowerManagement();
            break;
        case CapSpec::Kind::Msi:
            at = c.addMsi(cs.msi64, cs.msiVectorsLog2, cs.msiAt);
            break;
        case CapSpec::Kind::Msix:
            at = c.addMsix(cs.msix);
            break;
        case CapSpec::Kind::PciX:
            at = c.addPciX();
            break;
        case CapSpec::Kind::Pcie:
            at = c.addPcie(cs.pcie);
            break;
        case CapSpec::Kind::Aer:
            at = c.addAer();
            break;
        case CapSpec::Kind::Dsn:
            at = c.addDsn(cs.serialNumber);
            break;
        case CapSpec::Kind::Ari:
            at = c.addAri(cs.ariNextFunction);
            break;
        case CapSpec::Kind::Sriov:
            at = c.addSriov(cs.sriov);
            break;
        }
        if (!at)
            return fail("caps", "the capabilities do not fit in configuration space");
    }

    // The unique pointer is moved into the list below, so the rest of the method uses this
    // reference; the object does not move.
    PciFunction& ref = *fn;
    fn->context = std::make_unique<FunctionContextImpl>(*this, ref);
    fn->model = std::move(model);
    // The function is in the list and the lookup map before attach() runs, so a model that reaches
    // its own function through the machine while attaching finds it.
    functions.push_back(std::move(fn));
    byBdf[bdf] = &ref;
    // While this is set, store() keeps quiet about an unusable file, because the loop below turns
    // the same error into the refusal and it would otherwise be reported twice.
    attaching = true;
    ref.model->attach(*ref.context);
    attaching = false;
    // A store whose file cannot be an image (a folder, a device, too large) refuses the function.
    for (const auto& [storeName, store] : ref.stores)
        if (!store->fatalError().empty())
            return fail(ref.storePaths.count(storeName) ? storeName : "", store->fatalError());
    std::string refusedKey;
    if (std::string why = ref.model->attachRefusal(&refusedKey); !why.empty())
        return fail(refusedKey, why);
    // An image the description names for a store the model keeps none of changes nothing.
    for (const auto& [storeName, path] : ref.storePaths)
        if (ref.stores.find(storeName) == ref.stores.end())
            ref.context->warn("%s: no effect (a \"%s\" function keeps no NVM image)", storeName.c_str(),
                              ref.modelName.c_str());
    // resetFunction() returns to this state. Taken after attach(), it includes what the model set
    // up there; taken before the multi-function bit is worked out, it does not hold that bit,
    // which is why a reset computes it again.
    ref.config.snapshot();
    updateMultiFunction(bdf);
    windowsDirty = true;
    // The new function may sit behind a slot that is switched off, or be a port whose slot is off
    // for functions already present.
    applySlotPower();
    return true;
}

// The bit depends on the neighbours, so it is recomputed for all functions of the device at once.
// It is set as soon as one of them has a number other than 0; a lone function 0 has it clear.
void Machine::Impl::updateMultiFunction(Bdf bdf) {
    bool multi = false;
    for (auto& fn : functions)
        if (fn->bdf.segment == bdf.segment && fn->bdf.bus == bdf.bus && fn->bdf.device == bdf.device &&
            fn->bdf.function != 0)
            multi = true;
    for (auto& fn : functions)
        if (fn->bdf.segment == bdf.segment && fn->bdf.bus == bdf.bus && fn->bdf.device == bdf.device)
            fn->config.setMultiFunction(multi);
}

// Checks against the machine as it is now. Pass the function itself as self when its own BAR is
// being tried, or the BAR's present place counts as a conflict; null leaves nobody out.
std::string Machine::Impl::barConflict(BarKind kind, std::uint64_t base, std::uint64_t size,
                                       const PciFunction* self, const std::vector<PlacedBar>& placed) const {
    return barConflict(kind, base, size, placed, otherBars(self));
}

// Read from the live registers, so a BAR that software has moved counts at its new place. Neither
// presence nor the command register matters here: a BAR of a function that is switched off still
// keeps its place.
std::vector<Machine::Impl::OtherBar> Machine::Impl::otherBars(const PciFunction* self) const {
    std::vector<OtherBar> out;
    for (const auto& fn : functions) {
        if (fn.get() == self)
            continue;
        for (int i = 0; i < fn->config.barCount(); ++i) {
            const BarInfo b = fn->config.bar(i);
            if (b.kind != BarKind::None)
                out.push_back(OtherBar{b.kind, b.base, b.size, fn.get()});
        }
    }
    return out;
}

// Gives the first reason why the BAR cannot be placed, or an empty string if it can. The size is
// checked first because the alignment test divides by it.
std::string Machine::Impl::barConflict(BarKind kind, std::uint64_t base, std::uint64_t size,
                                       const std::vector<PlacedBar>& placed,
                                       const std::vector<OtherBar>& others) const {
    if (size == 0 || !std::has_single_bit(size))
        return "BAR size must be a power of two";
    if (base % size != 0)
        return "BAR base must be aligned to its size";
    if (kind == BarKind::Io) {
        // There are 0x10000 ports, and a BAR may end exactly there: base 0xFF00 with size 0x100
        // fits.
        if (base + size > 0x10000)
            return "I/O BAR beyond port 0xFFFF";
        if (overlaps(base, size, 0xCF8, 8))
            return "I/O BAR overlaps the configuration ports 0xCF8-0xCFF";
    } else {
        // The end is exclusive, so a 32-bit BAR may finish exactly at 4 GiB.
        if (kind == BarKind::Mem32 && endOf(base, size) > 0x100000000ull)
            return "32-bit BAR above 4 GiB";
        for (const auto& [b, s] : ram)
            if (overlaps(base, size, b, s))
                return "BAR overlaps RAM";
        for (const auto& r : roms)
            if (overlaps(base, size, r.base, r.bytes.size()))
                return "BAR overlaps ROM";
        for (const auto& e : ecam)
            if (overlaps(base, size, e.base, e.size()))
                return "BAR overlaps the ECAM window";
    }
    for (const PlacedBar& p : placed) {
        // Ports and memory are separate address spaces, so equal numbers clash only when both BARs
        // are I/O or neither is.
        if ((p.kind == BarKind::Io) == (kind == BarKind::Io) && overlaps(base, size, p.base, p.size))
            return "BAR overlaps another BAR of the same function";
    }
    for (const OtherBar& b : others) {
        if ((b.kind == BarKind::Io) != (kind == BarKind::Io))
            continue;
        if (overlaps(base, size, b.base, b.size))
            return "BAR overlaps a BAR of " + b.fn->bdf.toString();
    }
    return {};
}

// Takes the lowest free place, going up in steps of the size so that each candidate is aligned. On
// failure *base is left alone. 64-bit BARs also go below 4 GiB, as the range depends only on I/O
// or memory.
bool Machine::Impl::assignBar(BarSpec& bar, std::uint64_t* base, const std::vector<PlacedBar>& placed) const {
    const std::uint64_t lo = bar.kind == BarKind::Io ? 0x2000 : 0xC0000000ull;
    const std::uint64_t hi = bar.kind == BarKind::Io ? 0x10000 : 0x100000000ull;
    const std::uint64_t step = bar.size < 16 ? 16 : bar.size;
    // The BARs of the functions already in the machine, read once for every place tried.
    const std::vector<OtherBar> others = otherBars(nullptr);
    // The start is first rounded up to a multiple of the step. For a 2 GiB memory BAR, 0xC0000000
    // rounds up to 0x100000000, which is already past the limit, so the search fails without
    // trying a place.
    for (std::uint64_t at = (lo + step - 1) / step * step; at + bar.size <= hi; at += step) {
        if (barConflict(bar.kind, at, bar.size, placed, others).empty()) {
            *base = at;
            return true;
        }
    }
    return false;
}

// ---- PCI ----------------------------------------------------------------------------------------

bool Machine::functionPresent(Bdf bdf) const {
    PciFunction* fn = impl_->find(bdf);
    return fn && fn->present;
}

// Leaves out functions that are pulled or whose slot is off. model(), stores(), configSpace() and
// bar() still answer for those, since the function object stays in the machine.
std::vector<FunctionInfo> Machine::functions() const {
    std::vector<FunctionInfo> out;
    for (const auto& fn : impl_->functions)
        if (fn->present)
            out.push_back(FunctionInfo{fn->bdf, fn->modelName, fn->line});
    return out;
}

DeviceModel* Machine::model(Bdf bdf) {
    PciFunction* fn = impl_->find(bdf);
    return fn ? fn->model.get() : nullptr;
}

// Lists the stores opened so far: one appears once its model has asked for it. The pointers belong
// to the function.
std::vector<const PersistentStore*> Machine::stores(Bdf bdf) const {
    std::vector<const PersistentStore*> out;
    if (const PciFunction* fn = impl_->find(bdf))
        for (const auto& [name, store] : fn->stores)
            out.push_back(store.get());
    return out;
}

// Hands out the registers themselves. Telling the model, refreshing the windows and updating slot
// power are the work of configWrite(), so an access meant to act like software's should go there.
ConfigSpace* Machine::configSpace(Bdf bdf) {
    PciFunction* fn = impl_->find(bdf);
    return fn ? &fn->config : nullptr;
}

BarInfo Machine::bar(Bdf bdf, int index) const {
    PciFunction* fn = impl_->find(bdf);
    return fn ? fn->config.bar(index) : BarInfo{};
}

std::uint32_t Machine::configRead(Bdf bdf, std::uint16_t offset, unsigned width) {
    PciFunction* fn = impl_->find(bdf);
    // Width is tested first, so the remainder is never taken by 0. The last test keeps the access
    // inside the 4096 bytes a function has: offset 0xFFC with width 4 is the last 32-bit register.
    const bool valid =
        (width == 1 || width == 2 || width == 4) && offset % width == 0 && offset + width <= 4096;
    if (!valid)
        return std::uint32_t(allOnes(width > 4 ? 4 : width));
    // Virtual functions are tried only where no function is registered at all. A registered
    // function that is absent reads all ones, even if its location would also match a virtual
    // function.
    if (!fn || !fn->present) {
        const ConfigSpace* vf = fn ? nullptr : impl_->vfConfig(bdf);
        return vf ? vf->read(offset, width) : std::uint32_t(allOnes(width));
    }
    std::uint32_t v = 0;
    // The model may answer in place of the stored registers; when it declines, the register file
    // supplies the value.
    if (fn->model && fn->model->configRead(offset, std::uint8_t(width), &v))
        return std::uint32_t(v & allOnes(width));
    return fn->config.read(offset, width);
}

void Machine::configWrite(Bdf bdf, std::uint16_t offset, unsigned width, std::uint32_t value) {
    PciFunction* fn = impl_->find(bdf);
    const bool valid =
        (width == 1 || width == 2 || width == 4) && offset % width == 0 && offset + width <= 4096;
    if (!valid)
        return;
    if (!fn || !fn->present) {
        if (ConfigSpace* vf = fn ? nullptr : impl_->vfConfig(bdf))
            vf->write(offset, width, value);
        return;
    }
    // The new value is read back instead of taken from the argument, since read-only bits may not
    // have changed. The model then gets what the register held before and what it holds now.
    const std::uint32_t oldV = fn->config.write(offset, width, value);
    const std::uint32_t newV = fn->config.read(offset, width);
    if (offset >= 0x100) {
        // VF Enable cleared: the VFs are gone, and come back with fresh registers when it is set again.
        const std::uint16_t at = fn->config.findExtCapability(cap::kExtSriov);
        if (at != 0 && !(fn->config.raw16(std::uint16_t(at + sriov::kControl)) & sriov::kControlVfEnable))
            fn->vfConfigs.clear();
    }
    // Set before the model is told, so that a memory access the model makes in its hook is already
    // routed by the new BARs. Capabilities between 0x40 and 0xFF place no windows, so writes there
    // keep the cached list.
    if (offset < 0x40 || offset >= 0x100)
        impl_->windowsDirty = true; // command, BARs or an SR-IOV capability's VF windows may have changed
    if (fn->model)
        fn->model->configWritten(offset, std::uint8_t(width), oldV, newV);
    if (fn->config.headerType() == 1)
        impl_->applySlotPower(); // bus numbers or slot control may have changed
}

// Registers first, model last, so that the model's reset() sees the restored configuration. This
// also works for a function that is not present.
void Machine::resetFunction(Bdf bdf, ResetKind kind) {
    PciFunction* fn = impl_->find(bdf);
    if (!fn)
        return;
    fn->config.resetToSnapshot();
    // Virtual functions do not survive a reset of their parent; vfConfig() builds new registers
    // when they are used again.
    fn->vfConfigs.clear();
    impl_->updateMultiFunction(bdf);
    impl_->windowsDirty = true;
    if (fn->model)
        fn->model->reset(kind);
    // Going back to the snapshot restores a bridge's bus numbers and slot control, which can
    // switch power on or off for the functions behind it.
    if (fn->config.headerType() == 1)
        impl_->applySlotPower();
}

// Records only whether the card is plugged in. Whether software can see it also depends on slot
// power, so applySlotPower() works out present from both, and resets the function if it has just
// appeared.
void Machine::setFunctionPresent(Bdf bdf, bool present) {
    PciFunction* fn = impl_->find(bdf);
    if (!fn || fn->inserted == present)
        return;
    fn->inserted = present;
    impl_->applySlotPower();
}

bool Machine::functionPowered(Bdf bdf) const {
    PciFunction* fn = impl_->find(bdf);
    return fn && fn->powered;
}

namespace {
// The bus range a port's slot switches off: [secondary, subordinate] while its slot has a power
// controller and slot control bit 10 (power controller control) is set.
bool SlotSwitchedOff(const PciFunction& fn, std::uint8_t* secondary, std::uint8_t* subordinate) {
    const ConfigSpace& c = fn.config;
    if (c.headerType() != 1)
        return false;
    const std::uint16_t cap = c.findCapability(cap::kPcie);
    if (cap == 0)
        return false;
    // The PCI Express capabilities register holds the port type in bits 7:4 and "slot implemented"
    // in bit 8. Only a root port or a downstream port can have a slot.
    const std::uint16_t caps = c.raw16(std::uint16_t(cap + 0x02));
    const unsigned type = (caps >> 4) & 0xF;
    const bool port = type == unsigned(PcieType::RootPort) || type == unsigned(PcieType::DownstreamPort);
    if (!port || !(caps & 0x0100)) // slot implemented
        return false;
    if (!(c.raw32(std::uint16_t(cap + 0x14)) & 0x2)) // power controller present
        return false;
    if (!(c.raw16(std::uint16_t(cap + 0x18)) & 0x0400))
        return false;
    *secondary = c.raw8(0x19);
    *subordinate = c.raw8(0x1A);
    // A secondary bus of 0 means the bridge has not been given its bus numbers yet, so there is no
    // range to switch off. Without this test an unconfigured port would cut power to bus 0.
    return *secondary != 0 && *subordinate >= *secondary;
}
} // namespace

// Works out for each function whether its slot has power and from that whether it is present. It
// repeats until nothing changes, because a bridge that vanishes no longer switches anything off,
// and one that appears is reset and its slot control with it.
void Machine::Impl::applySlotPower() {
    if (applyingSlotPower)
        return; // a reset made below re-enters; the loop here sees its effect
    applyingSlotPower = true;
    // The bound makes the loop end even if the states should keep alternating; normally the first
    // round without a change ends it.
    for (std::size_t round = 0; round <= functions.size() + 1; ++round) {
        std::vector<bool> powered(functions.size(), true);
        for (const auto& bridge : functions) {
            std::uint8_t secondary = 0, subordinate = 0;
            if (!bridge->present || !SlotSwitchedOff(*bridge, &secondary, &subordinate))
                continue;
            // The range test covers buses further down as well, since a bridge's subordinate
            // number is the highest bus behind it. The bridge itself keeps its power.
            for (std::size_t i = 0; i < functions.size(); ++i) {
                const PciFunction& f = *functions[i];
                if (&f != bridge.get() && f.bdf.segment == bridge->bdf.segment && f.bdf.bus >= secondary &&
                    f.bdf.bus <= subordinate)
                    powered[i] = false;
            }
        }
        bool changed = false;
        for (std::size_t i = 0; i < functions.size(); ++i) {
            PciFunction& f = *functions[i];
            f.powered = powered[i];
            const bool present = f.inserted && f.powered;
            if (present == f.present)
                continue;
            changed = true;
            f.present = present;
            windowsDirty = true;
            // A function that gets its power back starts from the snapshot, like a card just
            // switched on. Losing power resets nothing; the old registers simply cannot be reached
            // until then. present is already set, so the model's reset() runs on a visible
            // function.
            if (present)
                machine.resetFunction(f.bdf, ResetKind::SlotPower);
        }
        if (!changed)
            break;
    }
    applyingSlotPower = false;
}

// Returns the cached list of address windows and rebuilds it only when something marked it stale.
// Order matters: lookups take the first match, so functions added earlier win, and within one
// function the BARs come before the VF windows and those before the platform windows. References
// into the list last until the next rebuild.
const std::vector<Machine::Impl::Window>& Machine::Impl::currentWindows() const {
    if (!windowsDirty)
        return windows;
    // Remembered routes point at entries of this list, so they must be dropped before it is
    // cleared.
    forgetRoutes();
    windows.clear();
    for (const auto& fn : functions) {
        if (!fn->present)
            continue;
        const std::uint16_t cmd = fn->config.command();
        for (int i = 0; i < fn->config.barCount(); ++i) {
            BarInfo b = fn->config.bar(i);
            if (b.kind == BarKind::None || b.size == 0)
                continue;
            const bool io = b.kind == BarKind::Io;
            // The command register's bit 0 turns on I/O decoding and bit 1 memory decoding; a BAR
            // whose space is off gets no window, so its addresses fall through to whatever lies
            // beneath.
            if (io ? !(cmd & 0x1) : !(cmd & 0x2))
                continue;
            // A memory BAR software cleared to 0 (an SR-IOV parent gives its window to its VFs that
            // way) decodes nothing rather than shadowing low memory.
            if (!io && b.base == 0)
                continue;
            windows.push_back(Window{io, b.base, b.size, fn.get(), i});
        }
        addVfWindows(*fn);
        // A chipset's register blocks, whatever its command register says.
        const std::vector<PlatformWindow> platform = fn->model->platformWindows();
        // The number passed on is the position in the model's own list, with empty entries
        // counted: if the first entry has size 0, the second still arrives as kPlatformWindowBar +
        // 1.
        for (std::size_t i = 0; i < platform.size(); ++i)
            if (platform[i].size != 0)
                windows.push_back(
                    Window{false, platform[i].base, platform[i].size, fn.get(), kPlatformWindowBar + int(i)});
    }
    windowsDirty = false;
    return windows;
}

// The windows of an SR-IOV function's virtual functions while VF Enable and VF Memory Space Enable
// are set: for each VF BAR that sizes, NumVFs windows of that size, each aligned to the system page size.
void Machine::Impl::addVfWindows(PciFunction& fn) const {
    const ConfigSpace& c = fn.config;
    const std::uint16_t at = c.findExtCapability(cap::kExtSriov);
    if (at == 0)
        return;
    const std::uint16_t control = c.raw16(std::uint16_t(at + sriov::kControl));
    const unsigned vfs = c.raw16(std::uint16_t(at + sriov::kNumVfs));
    if (!(control & sriov::kControlVfEnable) || !(control & sriov::kControlVfMemory) || vfs == 0)
        return;
    // Bit n of the register stands for a page size of 2^(n+12) bytes, so the usual value 1 gives
    // 4096.
    const std::uint64_t page = std::uint64_t(c.raw32(std::uint16_t(at + sriov::kPageSize))) << 12;
    for (int i = 0; i < 6; ++i) {
        const std::uint16_t reg = std::uint16_t(at + sriov::kVfBar0 + 4 * i);
        // Without any writable bit the VF BAR is not implemented.
        const std::uint32_t mask = c.writableMask(reg, 4);
        if (mask == 0)
            continue;
        // The bits software cannot write give the size. For a mask of 0xFFFFC000 the inverse is
        // 0x3FFF, clearing the four flag bits leaves 0x3FF0, and adding 16 gives 0x4000.
        const std::uint64_t size = std::uint64_t(~mask & ~0xFu) + 16;
        const std::uint64_t base = c.raw32(reg) & mask;
        // Windows lie one size apart unless the page is larger. With size 0x1000 and page 0x10000
        // they are 0x10000 apart, so no two virtual functions share a system page; with size
        // 0x4000 and page 0x1000 they touch.
        const std::uint64_t step = page > size ? (page + size - 1) / size * size : size;
        if (base == 0)
            continue;
        // The number n goes into the window and from there into each access, which is how the
        // parent's model knows which virtual function was addressed.
        for (unsigned n = 0; n < vfs; ++n)
            windows.push_back(Window{false, base + n * step, size, &fn, i, int(n)});
    }
}

// A VF's routing id is its PF's plus First VF Offset plus n times VF Stride (carrying into the bus
// number). Its registers are those of a VF: vendor and device ids read all ones (the VF device id is in
// the PF's capability), revision, class and subsystem ids are the PF's, the command register keeps bus
// mastering alone (memory decoding is the PF's VF Memory Space Enable), there is no legacy interrupt and
// the BARs read 0 (the VF BARs of the PF's capability place the windows).
ConfigSpace* Machine::Impl::vfConfig(Bdf bdf) {
    const unsigned target = unsigned(bdf.bus) << 8 | unsigned(bdf.device) << 3 | bdf.function;
    for (const auto& pf : functions) {
        if (!pf->present || pf->bdf.segment != bdf.segment)
            continue;
        const ConfigSpace& c = pf->config;
        const std::uint16_t at = c.findExtCapability(cap::kExtSriov);
        if (at == 0 || !(c.raw16(std::uint16_t(at + sriov::kControl)) & sriov::kControlVfEnable))
            continue;
        const unsigned vfs = c.raw16(std::uint16_t(at + sriov::kNumVfs));
        const unsigned first = unsigned(pf->bdf.bus) << 8 | unsigned(pf->bdf.device) << 3 | pf->bdf.function;
        const unsigned offset = c.raw16(std::uint16_t(at + sriov::kFirstVfOffset));
        const unsigned stride = c.raw16(std::uint16_t(at + sriov::kVfStride));
        // Keeps the unsigned subtraction below from wrapping for locations before the first
        // virtual function.
        if (target < first + offset)
            continue;
        // Example: a parent at bus 3, device 0, function 0 has id 0x300. With offset 0x80 and
        // stride 2, target 0x382 (bus 3, device 16, function 2) gives past = 2 and n = 1, while
        // 0x383 is no multiple of the stride and is skipped.
        const unsigned past = target - first - offset;
        // A stride of 0 gives all virtual functions the same id, so just number 0 can be reached;
        // any other distance yields vfs, which the next test refuses.
        const unsigned n = stride == 0 ? (past == 0 ? 0 : vfs) : past / stride;
        if (n >= vfs || (stride != 0 && past % stride != 0))
            continue;
        // Built on first access and then kept, so that what software writes is still there at the
        // next read. The entry goes away when VF Enable is cleared or the parent is reset.
        std::unique_ptr<ConfigSpace>& vf = pf->vfConfigs[n];
        if (!vf) {
            vf = std::make_unique<ConfigSpace>();
            vf->initHeader(0);
            // The 32-bit register at 0x08 has the revision in its low byte and the class code in
            // the upper three.
            vf->setIds(0xFFFF, 0xFFFF, c.raw8(0x08), c.raw32(0x08) >> 8);
            vf->setSubsystem(c.raw16(0x2C), c.raw16(0x2E));
            vf->setWritable(0x04, 2, 0x0144); // bus master, parity, SERR
            vf->setWritable(0x3C, 1, 0);
            vf->addPcie(PcieCapSpec{});
        }
        return vf.get();
    }
    return nullptr;
}

// ---- Ports ----------------------------------------------------------------------------------------

namespace {
// Splits the address register: bus in bits 23:16, device in 15:11, function in 10:8. 0x80021908
// means bus 2, device 3, function 1, and its low byte picks register 0x08. This mechanism has no
// segment field, so the segment is 0.
Bdf cf8Target(std::uint32_t cf8) {
    return Bdf{0, std::uint8_t(cf8 >> 16), std::uint8_t((cf8 >> 11) & 0x1F), std::uint8_t((cf8 >> 8) & 0x7)};
}
} // namespace

std::uint64_t Machine::portRead(std::uint16_t port, unsigned width) {
    if (width != 1 && width != 2 && width != 4)
        return allOnes(width > 4 ? 4 : width);
    // Only a 32-bit access reaches the address register. Narrower ones at this port go on to the
    // I/O windows like any other port.
    if (port == 0xCF8 && width == 4)
        return impl_->cf8;
    if (port >= 0xCFC && port + width <= 0xD00) {
        // Bit 31 of the address register enables the data ports; while it is clear they read all
        // ones.
        if (!(impl_->cf8 & 0x80000000u))
            return allOnes(width);
        const Bdf bdf = cf8Target(impl_->cf8);
        // The data port's own offset is added to the aligned register number: with 0x10 selected,
        // port 0xCFE reaches 0x12. Only the first 256 bytes of a function can be reached this way.
        const std::uint16_t reg = std::uint16_t((impl_->cf8 & 0xFC) + (port - 0xCFC));
        if (reg % width == 0)
            return configRead(bdf, reg, width);
        // configRead() refuses misaligned accesses, so a 16-bit read at port 0xCFD is put together
        // from two single bytes, lowest first.
        std::uint64_t v = 0;
        for (unsigned i = 0; i < width; ++i)
            v |= std::uint64_t(configRead(bdf, std::uint16_t(reg + i), 1)) << (8 * i);
        return v;
    }
    for (const auto& w : impl_->currentWindows()) {
        // The whole access must fit in the window. One that runs past the end is not split and
        // reads all ones.
        if (w.io && port >= w.base && port + width <= w.base + w.size) {
            Access a{Space::Io, w.bar, port - w.base, std::uint8_t(width), false, 0, requestSeq_};
            return w.fn->model->read(a) & allOnes(width);
        }
    }
    return allOnes(width);
}

void Machine::portWrite(std::uint16_t port, unsigned width, std::uint64_t value) {
    if (width != 1 && width != 2 && width != 4)
        return;
    // Bits above the access width are cut here, so neither the address register nor a model sees
    // them.
    value &= allOnes(width);
    if (port == 0xCF8 && width == 4) {
        impl_->cf8 = std::uint32_t(value);
        return;
    }
    if (port >= 0xCFC && port + width <= 0xD00) {
        if (!(impl_->cf8 & 0x80000000u))
            return;
        const Bdf bdf = cf8Target(impl_->cf8);
        const std::uint16_t reg = std::uint16_t((impl_->cf8 & 0xFC) + (port - 0xCFC));
        if (reg % width == 0) {
            configWrite(bdf, reg, width, std::uint32_t(value));
        } else {
            for (unsigned i = 0; i < width; ++i)
                configWrite(bdf, std::uint16_t(reg + i), 1, std::uint8_t(value >> (8 * i)));
        }
        return;
    }
    for (const auto& w : impl_->currentWindows()) {
        if (w.io && port >= w.base && port + width <= w.base + w.size) {
            Access a{Space::Io, w.bar, port - w.base, std::uint8_t(width), true, value, requestSeq_};
            w.fn->model->write(a);
            // The loop must stop right after the write: the model may have changed its
            // configuration, and a rebuilt window list would leave the iteration pointing at old
            // entries.
            return;
        }
    }
}

// ---- Physical memory ---------------------------------------------------------------------------------

void Machine::addRam(std::uint64_t base, std::uint64_t size) {
    if (size)
        impl_->ram.emplace_back(base, size);
    // An address remembered as a hole may be RAM now, so the routes are found again.
    impl_->forgetRoutes();
}
void Machine::clearRam() {
    impl_->ram.clear();
    // The contents go along with the regions. The page hits point into the freed pages and must be
    // cleared at the same time.
    impl_->pages.clear();
    impl_->pageHits.fill(Impl::PageHit{});
    impl_->forgetRoutes();
}
void Machine::addRom(std::uint64_t base, std::uint64_t size) {
    impl_->roms.push_back(Impl::Rom{base, FilledMemory(size, 0)});
    // Adding to the list can move the existing ROM entries, and remembered routes hold pointers to
    // them.
    impl_->forgetRoutes();
}
// The way to fill a ROM, as ordinary writes to it are dropped. The bytes must lie wholly inside
// one ROM; otherwise nothing is written and false comes back, which setFirmware() uses to tell ROM
// from RAM.
bool Machine::writeRom(std::uint64_t pa, const void* src, std::size_t len) {
    for (auto& r : impl_->roms) {
        if (contains(r.base, r.bytes.size(), pa) && len <= r.bytes.size() - (pa - r.base)) {
            if (len)
                std::memcpy(r.bytes.data() + (pa - r.base), src, len);
            return true;
        }
    }
    return false;
}
void Machine::addEcam(const EcamWindow& window) {
    impl_->ecam.push_back(window);
    impl_->forgetRoutes();
}
void Machine::clearEcam() {
    impl_->ecam.clear();
    // Routes into the removed windows hold pointers to them, so they may not be used again.
    impl_->forgetRoutes();
}
const std::vector<EcamWindow>& Machine::ecamWindows() const {
    return impl_->ecam;
}

namespace {
using Route = Machine::Impl::Route;

// The route of `pa` from every region, and in `*lo`/`*hi` the addresses around it that share it: no
// region begins or ends in (lo, pa], and for a BAR no window begins in (pa, hi).
Route findRoute(const Machine::Impl& impl, std::uint64_t pa, std::uint64_t* lo, std::uint64_t* hi) {
    Route r;
    // These two close in on pa from above and below while all regions are scanned. In the default
    // map, 0xB0000 lies in a hole between the end of RAM at 0xA0000 and the ROM at 0xE0000, so
    // that whole stretch can be remembered with one lookup.
    std::uint64_t nextStart = kTop;
    std::uint64_t lastEdge = 0;
    auto consider = [&](std::uint64_t base) {
        if (base > pa && base < nextStart)
            nextStart = base;
    };
    // Both the start and the end of a region count as edges, because the route can change at
    // either.
    auto edges = [&](std::uint64_t base, std::uint64_t end) {
        if (base <= pa && base > lastEdge)
            lastEdge = base;
        if (end <= pa && end > lastEdge)
            lastEdge = end;
    };
    const auto& windows = impl.currentWindows();
    for (const auto& w : windows) {
        if (w.io)
            continue;
        if (r.kind == RegionKind::Hole && contains(w.base, w.size, pa)) {
            r.kind = RegionKind::Bar;
            r.bar = &w;
            r.end = endOf(w.base, w.size);
            break; // BAR windows take precedence over everything else
        }
    }
    // A second pass over all windows, since the search above stops at its match and would miss
    // edges of the later ones.
    for (const auto& w : windows) {
        if (!w.io) {
            consider(w.base);
            edges(w.base, endOf(w.base, w.size));
        }
    }
    if (r.kind == RegionKind::Bar) {
        // Its end is not cut where another window begins (two windows overlap only by mistake), but
        // the addresses that share the route stop there.
        *lo = std::max(lastEdge, r.bar->base);
        *hi = std::min(r.end, nextStart);
        return r;
    }
    for (const auto& e : impl.ecam) {
        // A region claims the address only while it is still a hole, so the order of these loops
        // is the precedence: ECAM, then ROM, then RAM. The scan continues after a match because
        // the remaining edges are still needed.
        if (r.kind == RegionKind::Hole && contains(e.base, e.size(), pa)) {
            r.kind = RegionKind::Ecam;
            r.ecam = &e;
            r.end = endOf(e.base, e.size());
        }
        consider(e.base);
        edges(e.base, endOf(e.base, e.size()));
    }
    for (const auto& rom : impl.roms) {
        if (r.kind == RegionKind::Hole && contains(rom.base, rom.bytes.size(), pa)) {
            r.kind = RegionKind::Rom;
            r.rom = const_cast<Machine::Impl::Rom*>(&rom);
            r.end = endOf(rom.base, rom.bytes.size());
        }
        consider(rom.base);
        edges(rom.base, endOf(rom.base, rom.bytes.size()));
    }
    for (const auto& [base, size] : impl.ram) {
        if (r.kind == RegionKind::Hole && contains(base, size, pa)) {
            r.kind = RegionKind::Ram;
            r.end = endOf(base, size);
        }
        consider(base);
        edges(base, endOf(base, size));
    }
    // A hole ends where the next region begins; any region is cut where one of higher precedence
    // begins (starts inside it are rare but possible, e.g. a BAR placed over RAM by a test).
    if (nextStart < r.end)
        r.end = nextStart;
    *lo = lastEdge;
    *hi = r.end;
    return r;
}

// The remembered route of `pa`, found first where none covers it. Valid until the next call.
const Machine::Impl::RouteHit& hitOf(const Machine::Impl& impl, std::uint64_t pa) {
    if (impl.windowsDirty)
        impl.currentWindows(); // rebuilt windows forget the routes that point into them
    // An entry counts only if it was made under the current epoch, so routes from before a change
    // of the map are passed over.
    for (const auto& hit : impl.routeHits)
        if (pa >= hit.lo && pa < hit.hi && hit.epoch == impl.routeEpoch)
            return hit;
    std::uint64_t lo = 0, hi = 0;
    const Route r = findRoute(impl, pa, &lo, &hi);
    auto& hit = impl.routeHits[impl.routeHitNext];
    // An empty stretch is stored with epoch 0 instead of the current one, so that neither this
    // search nor ramSpan() takes it for usable.
    hit = Machine::Impl::RouteHit{lo, hi, lo < hi ? impl.routeEpoch : 0, r};
    // Entries are replaced in turn. This is also why the returned reference does not outlast the
    // next lookup: its slot may be reused.
    impl.routeHitNext = (impl.routeHitNext + 1) % impl.routeHits.size();
    return hit;
}

// Returns a copy, so a caller may keep it across later lookups; a BAR pointer inside it still ends
// with the next rebuild of the windows.
Route routeOf(const Machine::Impl& impl, std::uint64_t pa) {
    return hitOf(impl, pa).route;
}

// A copy of `n` bytes. Descriptors and minimum frames (4 to 64 bytes) move as two overlapping pieces of
// a fixed size each, first and last, all loads before the stores: a library copy whose size is known
// only at run time is slow to start for them.
template <std::size_t kPiece>
inline void CopyTwoPieces(std::uint8_t* dst, const std::uint8_t* src, std::size_t n) {
    // Needs kPiece <= n <= 2 * kPiece: with less the pieces run outside the buffers, with more a
    // gap stays in the middle. For n = 20 and 16-byte pieces, bytes 0 to 15 and 4 to 19 are
    // copied.
    std::uint8_t head[kPiece], tail[kPiece];
    std::memcpy(head, src, kPiece);
    std::memcpy(tail, src + n - kPiece, kPiece);
    std::memcpy(dst, head, kPiece);
    std::memcpy(dst + n - kPiece, tail, kPiece);
}
// Each branch picks the largest piece not above n, so that two of them always cover it; 64 bytes
// are exactly two pieces of 32. Fewer than 4 bytes go one at a time, and 0 copies nothing.
inline void CopyBytes(std::uint8_t* dst, const std::uint8_t* src, std::size_t n) {
    if (n > 64) {
        std::memcpy(dst, src, n);
    } else if (n >= 32) {
        CopyTwoPieces<32>(dst, src, n);
    } else if (n >= 16) {
        CopyTwoPieces<16>(dst, src, n);
    } else if (n >= 8) {
        CopyTwoPieces<8>(dst, src, n);
    } else if (n >= 4) {
        CopyTwoPieces<4>(dst, src, n);
    } else {
        for (std::size_t i = 0; i < n; ++i)
            dst[i] = src[i];
    }
}

// The largest naturally aligned piece of at most `maxWidth` bytes at `offset` within `left` bytes.
unsigned pieceWidth(std::uint64_t offset, std::uint64_t left, unsigned maxWidth) {
    // maxWidth must be a power of two. At offset 6 with 10 bytes left and a maximum of 8 the
    // result is 2; the next call, at offset 8 with 8 left, gives 8.
    for (unsigned w = maxWidth; w > 1; w /= 2)
        if (offset % w == 0 && left >= w)
            return w;
    return 1;
}
} // namespace

// RAM pages come into being on their first write. Without create a page never written gives null,
// which callers read as zeros, so scanning large empty memory allocates nothing.
std::uint8_t* Machine::Impl::ramPage(std::uint64_t page, bool create) {
    auto it = pages.find(page);
    if (it == pages.end()) {
        if (!create)
            return nullptr;
        it = pages.emplace(page, std::make_unique<std::array<std::uint8_t, 4096>>()).first;
        it->second->fill(0);
    }
    // Each page has one possible slot, and a newer page pushes out the older one. The bytes are
    // allocated apart from the map, so the pointer stays good as other pages are added; missing
    // pages are not remembered, so a later creation is noticed.
    pageHits[page % pageHits.size()] = PageHit{page, it->second->data()};
    return it->second->data();
}

// The pointer is good up to the end of its page only, since neighbouring pages are separate
// allocations. The caller must already know that pa is RAM.
inline std::uint8_t* Machine::Impl::ramByte(std::uint64_t pa, bool create) {
    const std::uint64_t page = pa / kPageSize;
    const PageHit& hit = pageHits[page % pageHits.size()];
    std::uint8_t* bytes = hit.page == page ? hit.bytes : ramPage(page, create);
    return bytes != nullptr ? bytes + pa % kPageSize : nullptr;
}

inline bool Machine::Impl::inRamStretch(std::uint64_t pa, std::size_t len) {
    if (windowsDirty)
        currentWindows(); // a window may now cover what was RAM
    // Comparing ramHi - pa with len, after pa < ramHi is known, avoids a sum that could wrap. The
    // epoch test rejects a stretch remembered before the memory map changed.
    return ramEpoch == routeEpoch && pa >= ramLo && pa < ramHi && ramHi - pa >= len;
}

// The shortcut for a block within a single RAM page. Null does not mean an error but "use walk()":
// the block is empty, crosses a page, is not plain RAM throughout, or lies in a page never written
// while create is false.
inline std::uint8_t* Machine::Impl::ramSpan(std::uint64_t pa, std::size_t len, bool create) {
    if (len == 0 || len > kPageSize - pa % kPageSize)
        return nullptr;
    if (!inRamStretch(pa, len)) {
        const RouteHit& hit = hitOf(*this, pa);
        if (hit.route.kind != RegionKind::Ram || hit.epoch != routeEpoch || hit.hi - pa < len)
            return nullptr;
        // Remembers the whole stretch, so the next accesses nearby skip the route lookup.
        ramLo = hit.lo;
        ramHi = hit.hi;
        ramEpoch = routeEpoch;
    }
    return ramByte(pa, create);
}

RegionKind Machine::regionAt(std::uint64_t pa) const {
    return routeOf(*impl_, pa).kind;
}

bool Machine::isRam(std::uint64_t pa, std::uint64_t len) const {
    while (len) {
        Route r = routeOf(*impl_, pa);
        if (r.kind != RegionKind::Ram)
            return false;
        // Each step goes up to the end of the current region, so a range across two adjoining RAM
        // regions passes. In the default map 0x2000 bytes at 0x9F000 reach the end of RAM at
        // 0xA0000, find a hole there and give false. A length of 0 is true.
        const std::uint64_t chunk = std::min<std::uint64_t>(len, r.end - pa);
        // At the very top of the address space the end equals pa; without this the loop would not
        // advance.
        if (chunk == 0)
            return false;
        len -= chunk;
        pa += chunk;
    }
    return true;
}

// A map limit of 0 means no limit. Beyond that only a BAR shortens the length, to the end of its
// window; for other regions, holes included, the request comes back unchanged.
std::uint64_t Machine::mappableLength(std::uint64_t pa, std::uint64_t len) const {
    if (impl_->mapLimit != 0 && len > impl_->mapLimit)
        len = impl_->mapLimit;
    Route r = routeOf(*impl_, pa);
    if (r.kind != RegionKind::Bar)
        return len;
    return std::min<std::uint64_t>(len, r.end - pa);
}

void Machine::setMapLimit(std::uint64_t bytes) {
    impl_->mapLimit = bytes;
}
std::uint64_t Machine::mapLimit() const {
    return impl_->mapLimit;
}

// ---- Firmware tables ------------------------------------------------------------------------------

bool Machine::setFirmware(const FirmwareConfig& config, std::string* error) {
    // Clear what an earlier build placed.
    for (const auto& [base, len] : impl_->firmware.placed) {
        // Tables may lie in ROM or in RAM, and writeRom() says which: if it refuses, the range is
        // cleared as ordinary memory.
        const std::vector<std::uint8_t> zeros(len, 0);
        if (!writeRom(base, zeros.data(), zeros.size()))
            physWriteBlock(base, zeros.data(), zeros.size());
    }
    // Dropped before the new build, so after a failure firmwareLayout() and acpiTable() answer
    // from an empty image rather than from tables already erased.
    impl_->firmware = FirmwareImage{};
    FirmwareProblem problem;
    FirmwareImage image;
    // The build writes to the machine's memory as it goes and notes each range in image.placed,
    // also when it fails, and that list is what allows the clean-up here.
    if (!BuildFirmware(*this, config, &image, &problem)) {
        // Leave nothing half built.
        for (const auto& [base, len] : image.placed) {
            const std::vector<std::uint8_t> zeros(len, 0);
            if (!writeRom(base, zeros.data(), zeros.size()))
                physWriteBlock(base, zeros.data(), zeros.size());
        }
        if (error)
            *error = problem.key + ": " + problem.message;
        return false;
    }
    impl_->firmwareConfig = config;
    impl_->firmware = std::move(image);
    return true;
}

const FirmwareConfig& Machine::firmwareConfig() const {
    return impl_->firmwareConfig;
}

const FirmwareLayout& Machine::firmwareLayout() const {
    return impl_->firmware.layout;
}

// Points into the current image, so the result must not be used after another setFirmware().
const std::vector<std::uint8_t>* Machine::acpiTable(std::string_view signature) const {
    auto it = impl_->firmware.acpiTables.find(signature);
    return it == impl_->firmware.acpiTables.end() ? nullptr : &it->second;
}

namespace {
enum class Op { Read, Write, Fill };
} // namespace

// Walks [pa, pa+len) region by region. Read: dst receives bytes. Write: src provides them. Fill:
// every byte is `fill`.
static void walk(Machine& m, Machine::Impl& impl, std::uint64_t requestSeq, std::uint64_t pa, std::size_t len,
                 Op op, std::uint8_t* dst, const std::uint8_t* src, std::uint8_t fill) {
    std::size_t done = 0;
    // Lets the register paths treat a fill like a write. src is null for a fill, so it must not be
    // read directly there.
    auto srcByte = [&](std::size_t i) { return op == Op::Fill ? fill : src[i]; };
    while (done < len) {
        const std::uint64_t at = pa + done;
        // Looked up again for each region, because the previous piece may have changed the map,
        // for example by a configuration write that moved a BAR.
        Route r = routeOf(impl, at);
        std::uint64_t chunk = std::min<std::uint64_t>(len - done, r.end - at);
        // The last address of the space equals its region's end, which gives a chunk of 0; one
        // byte is forced so that the loop can finish.
        if (r.end == kTop && chunk == 0)
            chunk = 1;
        if (at + chunk < at)
            chunk = kTop - at + 1; // never reached in practice
        switch (r.kind) {
        case RegionKind::Hole:
            // Nobody answers, so reads give 0xFF bytes; writes are dropped.
            if (op == Op::Read)
                std::memset(dst + done, 0xFF, chunk);
            break;
        case RegionKind::Rom: {
            const std::uint64_t off = at - r.rom->base;
            if (op == Op::Read)
                std::memcpy(dst + done, r.rom->bytes.data() + off, chunk);
            break; // writes to ROM are dropped
        }
        case RegionKind::Ram: {
            std::uint64_t i = 0;
            while (i < chunk) {
                const std::uint64_t a = at + i;
                // Cut at page boundaries because neighbouring pages are not next to each other in
                // host memory.
                const std::uint64_t inPage = std::min<std::uint64_t>(chunk - i, kPageSize - a % kPageSize);
                if (op == Op::Read) {
                    std::uint8_t* p = impl.ramByte(a, false);
                    if (p)
                        CopyBytes(dst + done + i, p, inPage);
                    else
                        std::memset(dst + done + i, 0, inPage);
                } else {
                    // With create set the result is never null, so a page exists from here on even
                    // if only zeros are written.
                    std::uint8_t* p = impl.ramByte(a, true);
                    if (op == Op::Fill)
                        std::memset(p, fill, inPage);
                    else
                        CopyBytes(p, src + done + i, inPage);
                }
                i += inPage;
            }
            break;
        }
        case RegionKind::Ecam: {
            std::uint64_t i = 0;
            while (i < chunk) {
                // The offset in the window is the address: bus from bit 20, device in bits 19:15,
                // function in 14:12, register in 11:0. Offset 0x119010 is bus 1 after the window's
                // first bus, device 3, function 1, register 0x010.
                const std::uint64_t off = at + i - r.ecam->base;
                // Aligned pieces of at most 4 bytes are what configRead() and configWrite()
                // accept, and such a piece cannot run from one function into the next.
                const unsigned w = pieceWidth(off, chunk - i, 4);
                const Bdf bdf{r.ecam->segment, std::uint8_t(r.ecam->startBus + (off >> 20)),
                              std::uint8_t((off >> 15) & 0x1F), std::uint8_t((off >> 12) & 0x7)};
                const std::uint16_t reg = std::uint16_t(off & 0xFFF);
                if (op == Op::Read) {
                    const std::uint32_t v = m.configRead(bdf, reg, w);
                    for (unsigned b = 0; b < w; ++b)
                        dst[done + i + b] = std::uint8_t(v >> (8 * b));
                } else {
                    std::uint32_t v = 0;
                    // The lowest address supplies the lowest byte, matching the order in which
                    // reads are taken apart.
                    for (unsigned b = 0; b < w; ++b)
                        v |= std::uint32_t(srcByte(done + i + b)) << (8 * b);
                    m.configWrite(bdf, reg, w, v);
                }
                i += w;
            }
            break;
        }
        case RegionKind::Bar: {
            // Copy the window: a configuration write made by the model could rebuild the list.
            const Machine::Impl::Window w = *r.bar;
            std::uint64_t i = 0;
            while (i < chunk) {
                const std::uint64_t off = at + i - w.base;
                // The model sees only naturally aligned accesses of 1, 2, 4 or 8 bytes, aligned by
                // the offset in its window, in rising order.
                const unsigned width = pieceWidth(off, chunk - i, 8);
                Access a{Space::Memory, w.bar, off, std::uint8_t(width), op != Op::Read, 0, requestSeq, w.vf};
                if (op == Op::Read) {
                    const std::uint64_t v = w.fn->model->read(a);
                    for (unsigned b = 0; b < width; ++b)
                        dst[done + i + b] = std::uint8_t(v >> (8 * b));
                } else {
                    for (unsigned b = 0; b < width; ++b)
                        a.value |= std::uint64_t(srcByte(done + i + b)) << (8 * b);
                    w.fn->model->write(a);
                }
                i += width;
            }
            break;
        }
        }
        done += chunk;
    }
}

void Machine::physReadBlock(std::uint64_t pa, void* dst, std::size_t len) {
    // Descriptors and packet data mostly lie within one RAM page, and this avoids the walk for
    // them.
    if (const std::uint8_t* p = impl_->ramSpan(pa, len, false)) {
        CopyBytes(static_cast<std::uint8_t*>(dst), p, len);
        return;
    }
    walk(*this, *impl_, requestSeq_, pa, len, Op::Read, static_cast<std::uint8_t*>(dst), nullptr, 0);
}
void Machine::physWriteBlock(std::uint64_t pa, const void* src, std::size_t len) {
    // Creates the page if this is the first write to it.
    if (std::uint8_t* p = impl_->ramSpan(pa, len, true)) {
        CopyBytes(p, static_cast<const std::uint8_t*>(src), len);
        return;
    }
    walk(*this, *impl_, requestSeq_, pa, len, Op::Write, nullptr, static_cast<const std::uint8_t*>(src), 0);
}
// A fill over a BAR or an ECAM window becomes real register writes with the byte repeated, just as
// a block write would.
void Machine::physFill(std::uint64_t pa, std::uint8_t byte, std::size_t len) {
    walk(*this, *impl_, requestSeq_, pa, len, Op::Fill, nullptr, nullptr, byte);
}

// A single access that is naturally aligned and lies in one BAR window or one RAM page, the case of
// nearly every register and memory access, goes in one step; anything else is cut like a block.
// Both give the same accesses and the same value.
bool Machine::Impl::singleRead(std::uint64_t pa, unsigned width, std::uint64_t requestSeq,
                               std::uint64_t* value) {
    // The width must be 1, 2, 4 or 8, which physRead() has checked. False means that nothing has
    // been read and the caller should take the long way.
    if (pa % width != 0)
        return false;
    if (inRamStretch(pa, width)) {
        const std::uint8_t* p = ramByte(pa, false);
        // A page never written leaves the value at 0, which is what such memory reads as.
        std::uint64_t v = 0;
        if (p != nullptr) {
            for (unsigned i = 0; i < width; ++i)
                v |= std::uint64_t(p[i]) << (8 * i);
        }
        *value = v;
        return true;
    }
    const Route r = routeOf(*this, pa);
    // The access runs past the end of the region, so walk() has to split it among the regions
    // involved.
    if (r.end - pa < width)
        return false;
    if (r.kind == RegionKind::Bar) {
        // Copy the window: the model's hooks may rebuild the list.
        const Window w = *r.bar;
        const Access a{Space::Memory, w.bar, pa - w.base, std::uint8_t(width), false, 0, requestSeq, w.vf};
        *value = w.fn->model->read(a) & widthMask(width);
        return true;
    }
    if (r.kind == RegionKind::Ram) {
        const std::uint8_t* p = ramByte(pa, false); // an aligned access never crosses a page
        std::uint64_t v = 0;
        if (p != nullptr) {
            for (unsigned i = 0; i < width; ++i)
                v |= std::uint64_t(p[i]) << (8 * i);
        }
        *value = v;
        return true;
    }
    // ROM, ECAM and holes are left to walk(), which has their rules.
    return false;
}

bool Machine::Impl::singleWrite(std::uint64_t pa, unsigned width, std::uint64_t value,
                                std::uint64_t requestSeq) {
    if (pa % width != 0)
        return false;
    if (inRamStretch(pa, width)) {
        std::uint8_t* p = ramByte(pa, true);
        // Stored lowest byte first whatever the host's byte order, so that singleRead() and the
        // block copies agree.
        for (unsigned i = 0; i < width; ++i)
            p[i] = std::uint8_t(value >> (8 * i));
        return true;
    }
    const Route r = routeOf(*this, pa);
    if (r.end - pa < width)
        return false;
    // Once the model has been called the access counts as done. Returning false after that would
    // make physWrite() send the same write again, and register writes can have side effects.
    if (r.kind == RegionKind::Bar) {
        const Window w = *r.bar;
        const Access a{Space::Memory, w.bar, pa - w.base, std::uint8_t(width), true, value & widthMask(width),
                       requestSeq,    w.vf};
        w.fn->model->write(a);
        return true;
    }
    if (r.kind == RegionKind::Ram) {
        std::uint8_t* p = ramByte(pa, true);
        for (unsigned i = 0; i < width; ++i)
            p[i] = std::uint8_t(value >> (8 * i));
        return true;
    }
    return false;
}

std::uint64_t Machine::physRead(std::uint64_t pa, unsigned width) {
    if (width != 1 && width != 2 && width != 4 && width != 8)
        return allOnes(width > 8 ? 8 : width);
    if (std::uint64_t v; impl_->singleRead(pa, width, requestSeq_, &v))
        return v;
    std::uint8_t buf[8] = {};
    // Reached for misaligned or split accesses and for regions singleRead() leaves out. A 4-byte
    // read at offset 2 of a BAR becomes two 2-byte reads, at 2 and 4, joined again below.
    walk(*this, *impl_, requestSeq_, pa, width, Op::Read, buf, nullptr, 0);
    std::uint64_t v = 0;
    for (unsigned i = 0; i < width; ++i)
        v |= std::uint64_t(buf[i]) << (8 * i);
    return v;
}

void Machine::physWrite(std::uint64_t pa, unsigned width, std::uint64_t value) {
    if (width != 1 && width != 2 && width != 4 && width != 8)
        return;
    // walk() must run only if nothing has been written yet, or a device would see the write twice.
    if (impl_->singleWrite(pa, width, value, requestSeq_))
        return;
    std::uint8_t buf[8];
    for (unsigned i = 0; i < width; ++i)
        buf[i] = std::uint8_t(value >> (8 * i));
    walk(*this, *impl_, requestSeq_, pa, width, Op::Write, nullptr, buf, 0);
}

// ---- Interrupts -----------------------------------------------------------------------------------

std::vector<InterruptRecord> Machine::takeInterrupts(Bdf bdf) {
    PciFunction* fn = impl_->find(bdf);
    if (!fn)
        return {};
    // Swapping hands the records over and leaves the queue empty in one step, so each record is
    // returned once.
    std::vector<InterruptRecord> out;
    out.swap(fn->pendingInterrupts);
    return out;
}

std::size_t Machine::pendingInterrupts(Bdf bdf) const {
    PciFunction* fn = impl_->find(bdf);
    return fn ? fn->pendingInterrupts.size() : 0;
}

// One listener serves all functions and replaces the previous one; an empty function turns it off.
// It is called from inside raiseInterrupt(), so it runs in the middle of the model's work.
void Machine::setInterruptListener(std::function<void(Bdf, const InterruptRecord&)> listener) {
    impl_->interruptListener = std::move(listener);
}

// ---- State and log ---------------------------------------------------------------------------------

std::string Machine::baseDir() const {
    return impl_->baseDir.string();
}
std::string Machine::descriptionPath() const {
    return impl_->descriptionPath.string();
}

// Not a plain getter: the folder is chosen and created if that has not happened yet.
std::string Machine::stateDir() {
    return impl_->stateFolder().string();
}

// Uses the folder already chosen, else "state" under the base directory, else a new temporary one.
// The choice then stays until settle() removes a temporary folder. If none can be made the path
// stays empty and the next call tries again.
const fs::path& Machine::Impl::stateFolder() {
    if (!stateDir.empty()) {
        std::error_code ec;
        // Created again on each call, in case the folder was set but not made yet or has been
        // removed since.
        fs::create_directories(stateDir, ec);
        return stateDir;
    }
    if (!baseDir.empty()) {
        stateDir = baseDir / "state";
        std::error_code ec;
        fs::create_directories(stateDir, ec);
        return stateDir;
    }
    std::error_code ec;
    std::string templ = (fs::temp_directory_path(ec) / "hwasim-state-XXXXXX").string();
    // mkdtemp() replaces the X characters in place, so it needs the string's own writable buffer.
    if (char* made = ::mkdtemp(templ.data())) {
        stateDir = made;
        // This flag is what permits settle() to delete the folder; it must never be set for one
        // the user chose.
        stateIsTemporary = true;
    }
    return stateDir;
}

void Machine::flush() {
    // Models go first, as they may still hold data that their flush() puts into a store; the
    // second loop then writes the stores to their files.
    for (auto& fn : impl_->functions)
        if (fn->model)
            fn->model->flush();
    for (auto& fn : impl_->functions) {
        for (auto& [name, store] : fn->stores) {
            std::string error;
            // A failed save becomes a warning and the loop goes on, so one bad file does not keep
            // the other stores from being saved.
            if (!store->flush(&error))
                fn->context->warnText(error);
        }
    }
}

std::vector<std::string> Machine::logLines() const {
    return {impl_->log.begin(), impl_->log.end()};
}
// Clears the lines in memory only; the log file keeps what it has.
void Machine::clearLog() {
    impl_->log.clear();
}
void Machine::setLogSink(std::function<void(std::string_view)> sink) {
    impl_->logSink = std::move(sink);
}
void Machine::logLine(std::string line) {
    // The sink gets the line first and does not depend on the file being writable.
    if (impl_->logSink)
        impl_->logSink(line);
    // The file is opened with the first line logged after a base directory is known. The flag is
    // set before the attempt, so a folder that cannot be written is reported once and not for
    // every line.
    if (!impl_->logFileTried && !impl_->baseDir.empty()) {
        impl_->logFileTried = true;
        const fs::path path = impl_->stateFolder() / "machine.log";
        std::error_code ec;
        const auto size = fs::file_size(path, ec);
        // A file above the limit is started afresh, otherwise lines are appended. A file that does
        // not exist makes file_size() fail, and append mode then creates it.
        impl_->logFile = std::fopen(path.c_str(), !ec && size > kMaxLogFileBytes ? "wb" : "ab");
        if (!impl_->logFile)
            std::fprintf(stderr, "simulated machine: cannot write %s: %s\n", path.c_str(),
                         OsReason(errno).c_str());
    }
    if (impl_->logFile) {
        std::fprintf(impl_->logFile, "%s\n", line.c_str());
        // Flushed after each line so that the log is complete up to the last event if the process
        // dies.
        std::fflush(impl_->logFile);
    }
    // Moved from only here, after the sink and the file have used it.
    impl_->log.push_back(std::move(line));
    if (impl_->log.size() > kMaxLogLines)
        impl_->log.pop_front();
}

void Machine::Impl::warn(std::string logText, const std::string& stderrText) {
    // stdout is buffered apart from stderr, so it is flushed first to make the warning appear
    // after the output that came before it.
    std::fflush(stdout);
    std::fprintf(stderr, "simulated machine: %s\n", stderrText.c_str());
    std::fflush(stderr);
    machine.logLine(std::move(logText));
}

} // namespace hwasim
