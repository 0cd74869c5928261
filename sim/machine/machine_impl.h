// Internals of Machine shared by machine.cpp and the description loader.
#pragma once
#include <array>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "hwasim/filled_memory.h"
#include "hwasim/machine.h"

namespace hwasim {

class FunctionContextImpl;

// An image file the description names for one of a function's stores.
struct StorePath {
    std::filesystem::path image;    // the file, links followed
    std::filesystem::path relative; // its path inside the machine's folder (the name of a copy-on-write copy)
    std::string text;               // as the description gives it
};

struct PciFunction {
    PciFunction();
    ~PciFunction(); // where FunctionContextImpl is complete
    Bdf bdf;
    std::string modelName;
    int line = 0;
    bool present = true;  // inserted && powered
    bool inserted = true; // Machine::setFunctionPresent
    bool powered = true;  // no slot above it is switched off
    ConfigSpace config;
    std::vector<InterruptRecord> pendingInterrupts;
    std::map<std::string, StorePath, std::less<>> storePaths; // from the description
    std::map<std::string, std::unique_ptr<PersistentStore>, std::less<>> stores;
    std::map<std::string, Value, std::less<>> hostValues;
    // The configuration spaces of the VFs its SR-IOV capability enabled, by VF index: made when a VF is
    // first reached, gone when VF Enable drops or the PF resets.
    std::map<unsigned, std::unique_ptr<ConfigSpace>> vfConfigs;
    std::unique_ptr<FunctionContextImpl> context;
    // Declared last so that it goes first: a model may use its context and stores until it dies.
    std::unique_ptr<DeviceModel> model;
};

// Why adding a function failed: the key it concerns (for the loader's "pci.<key>" messages, ""
// for the entry as a whole), the line (0 = the entry's line) and the text.
struct AddProblem {
    std::string key;
    int line = 0;
    std::string message;
};

struct Machine::Impl {
    explicit Impl(Machine& m) : machine(m) {}

    Machine& machine;
    std::string name;
    HostSettings host;

    std::vector<std::unique_ptr<PciFunction>> functions; // description order
    std::map<Bdf, PciFunction*> byBdf;

    // Physical memory.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ram; // base, size
    std::unordered_map<std::uint64_t, std::unique_ptr<std::array<std::uint8_t, 4096>>> pages;
    struct Rom {
        std::uint64_t base;
        FilledMemory bytes; // zeros until the firmware tables are placed (128 KiB on every machine)
    };
    std::vector<Rom> roms;
    std::vector<EcamWindow> ecam;
    // RAM pages reached lately (page number, bytes), by the page number's low bits, so that the rings
    // and buffers of a device find their pages without a hash. Pages never move while RAM stays;
    // clearRam() forgets them.
    static constexpr std::uint64_t kNoPage = ~std::uint64_t{0};
    struct PageHit {
        std::uint64_t page = kNoPage;
        std::uint8_t* bytes = nullptr;
    };
    std::array<PageHit, 256> pageHits{};

    std::uint32_t cf8 = 0;
    std::uint64_t mapLimit = 0;

    FirmwareConfig firmwareConfig;
    FirmwareImage firmware;

    // Decoded BAR windows of present functions with decoding enabled; rebuilt after anything that
    // can move them (configuration writes to the header, resets, presence changes, new functions).
    struct Window {
        bool io = false;
        std::uint64_t base = 0, size = 0;
        PciFunction* fn = nullptr;
        int bar = 0;
        int vf = -1; // a virtual function's window (VF BAR `bar` of VF `vf`)
    };
    mutable std::vector<Window> windows;
    mutable bool windowsDirty = true;
    const std::vector<Window>& currentWindows() const;

    // One stretch of physical addresses with a single destination.
    struct Route {
        RegionKind kind = RegionKind::Hole;
        std::uint64_t end = ~std::uint64_t{0}; // exclusive; the top also means "up to the top"
        const Window* bar = nullptr;
        const EcamWindow* ecam = nullptr;
        Rom* rom = nullptr;
    };
    // Routes found lately, each with the addresses [lo, hi) that have the same route, so that the
    // accesses of a burst (descriptors, buffers, the registers between them) find theirs without a look
    // at every region. Emptied whenever the windows are rebuilt or the memory map changes, which is
    // also what keeps their window pointers valid.
    struct RouteHit {
        std::uint64_t lo = 1, hi = 0; // empty
        std::uint64_t epoch = 0;      // valid while routeEpoch is the same
        Route route;
    };
    mutable std::array<RouteHit, 4> routeHits{};
    mutable unsigned routeHitNext = 0;
    mutable std::uint64_t routeEpoch = 1;
    void forgetRoutes() const { ++routeEpoch; }
    // The RAM stretch found last, [ramLo, ramHi), checked before any route while ramEpoch is routeEpoch.
    std::uint64_t ramLo = 1, ramHi = 0, ramEpoch = 0;
    void addVfWindows(PciFunction& fn) const;
    // The configuration space of the enabled VF whose routing id is `bdf`; null when no PF has one there.
    ConfigSpace* vfConfig(Bdf bdf);

    std::filesystem::path baseDir;
    std::filesystem::path descriptionPath;
    std::filesystem::path stateDir;
    bool stateIsTemporary = false;
    // stateDir, made when missing (Machine::stateDir).
    const std::filesystem::path& stateFolder();
    bool nvmCopyOnWrite = false;
    bool attaching = false; // a model's attach() runs (the stores it opens are checked by add())

    std::deque<std::string> log;
    std::function<void(std::string_view)> logSink;
    std::FILE* logFile = nullptr; // state/machine.log, opened with the first line
    bool logFileTried = false;
    std::function<void(Bdf, const InterruptRecord&)> interruptListener;
    // The Ethernet wire between the models' network ports.
    EthernetWire wire{machine.clock()};

    PciFunction* find(Bdf bdf) const {
        auto it = byBdf.find(bdf);
        return it == byBdf.end() ? nullptr : it->second;
    }

    bool add(Bdf bdf, std::unique_ptr<DeviceModel> model, std::string modelName, ModelParams& params,
             const std::function<void(FunctionSpec&)>& adjust, int line,
             std::map<std::string, StorePath, std::less<>> storePaths,
             std::map<std::string, Value, std::less<>> hostValues, AddProblem* problem);
    // A BAR placed for a function that is not in the machine yet.
    struct PlacedBar {
        BarKind kind;
        std::uint64_t base, size;
    };
    // Places a BAR without a base; false when no room is left. `placed` holds the BARs of the same
    // function placed before it.
    bool assignBar(BarSpec& bar, std::uint64_t* base, const std::vector<PlacedBar>& placed = {}) const;
    // Why [base, base+size) cannot hold a BAR of this kind ("" when it can).
    std::string barConflict(BarKind kind, std::uint64_t base, std::uint64_t size, const PciFunction* self,
                            const std::vector<PlacedBar>& placed = {}) const;
    // The BARs of every function but `self`.
    struct OtherBar {
        BarKind kind;
        std::uint64_t base, size;
        const PciFunction* fn;
    };
    std::vector<OtherBar> otherBars(const PciFunction* self) const;
    std::string barConflict(BarKind kind, std::uint64_t base, std::uint64_t size,
                            const std::vector<PlacedBar>& placed, const std::vector<OtherBar>& others) const;
    void updateMultiFunction(Bdf bdf);
    // Presence from insertion and slot power, until nothing changes (a port that comes back reset
    // may switch the power of the slots below it).
    void applySlotPower();
    bool applyingSlotPower = false;

    std::uint8_t* ramByte(std::uint64_t pa, bool create);
    std::uint8_t* ramPage(std::uint64_t page, bool create); // ramByte's look-up past pageHits
    // The bytes of [pa, pa+len) where it is RAM within one page, the case of every descriptor and of most
    // buffers: null otherwise, and for a read (`create` false) of a page never written.
    std::uint8_t* ramSpan(std::uint64_t pa, std::size_t len, bool create);
    // Whether [pa, pa+len) lies in the RAM stretch found last (no look-up made when it does not).
    bool inRamStretch(std::uint64_t pa, std::size_t len);
    // One naturally aligned access of width 1, 2, 4 or 8 inside one BAR window or RAM; false (and
    // nothing done) for any other, which goes through the block walk.
    bool singleRead(std::uint64_t pa, unsigned width, std::uint64_t requestSeq, std::uint64_t* value);
    bool singleWrite(std::uint64_t pa, unsigned width, std::uint64_t value, std::uint64_t requestSeq);
    // A warning: `stderrText` on standard error after "simulated machine: ", `logText` into the
    // machine log.
    void warn(std::string logText, const std::string& stderrText);
};

} // namespace hwasim
