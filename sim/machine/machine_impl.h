// Internals of Machine shared by machine.cpp and the description loader.
#pragma once
#include <array>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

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
        std::vector<std::uint8_t> bytes;
    };
    std::vector<Rom> roms;
    std::vector<EcamWindow> ecam;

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
    };
    mutable std::vector<Window> windows;
    mutable bool windowsDirty = true;
    const std::vector<Window>& currentWindows() const;

    std::filesystem::path baseDir;
    std::filesystem::path descriptionPath;
    std::filesystem::path stateDir;
    bool stateIsTemporary = false;
    bool nvmCopyOnWrite = false;
    bool attaching = false; // a model's attach() runs (the stores it opens are checked by add())

    std::deque<std::string> log;
    std::function<void(std::string_view)> logSink;
    std::FILE* logFile = nullptr; // state/machine.log, opened with the first line
    bool logFileTried = false;
    std::function<void(Bdf, const InterruptRecord&)> interruptListener;

    PciFunction* find(Bdf bdf) const {
        auto it = byBdf.find(bdf);
        return it == byBdf.end() ? nullptr : it->second;
    }

    bool add(Bdf bdf, std::unique_ptr<DeviceModel> model, std::string modelName, ModelParams& params,
             const std::function<void(FunctionSpec&)>& adjust, int line,
             std::map<std::string, StorePath, std::less<>> storePaths,
             std::map<std::string, Value, std::less<>> hostValues, AddProblem* problem);
    // Places a BAR without a base; false when no room is left.
    bool assignBar(BarSpec& bar, std::uint64_t* base) const;
    // Why [base, base+size) cannot hold a BAR of this kind ("" when it can).
    std::string barConflict(BarKind kind, std::uint64_t base, std::uint64_t size,
                            const PciFunction* self) const;
    void updateMultiFunction(Bdf bdf);
    // Presence from insertion and slot power, until nothing changes (a port that comes back reset
    // may switch the power of the slots below it).
    void applySlotPower();
    bool applyingSlotPower = false;

    std::uint8_t* ramByte(std::uint64_t pa, bool create);
    // A warning: `stderrText` on standard error after "simulated machine: ", `logText` into the
    // machine log.
    void warn(std::string logText, const std::string& stderrText);
};

} // namespace hwasim
