// The simulated machine: PCI functions with their configuration space and device models, the
// I/O port space, physical memory (RAM, ROM, ECAM window, BAR windows, holes), DMA, the virtual
// clock and the persistent NVM stores.
//
// Locking: one recursive mutex for the whole machine. The host backend takes it once per driver
// request; device-model callbacks and timed events run inside it. Every member function below
// expects the caller to hold it (the accessors of immutable data excepted); tests that drive a
// machine from one thread may skip it.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "hwasim/clock.h"
#include "hwasim/config_space.h"
#include "hwasim/dma.h"
#include "hwasim/firmware.h"
#include "hwasim/host_settings.h"
#include "hwasim/model.h"
#include "hwasim/types.h"
#include "hwasim/wire.h"

namespace hwasim {

// One memory-mapped configuration window (what an MCFG allocation describes): bus b, device d,
// function f of `segment` is at base + ((b - startBus) << 20 | d << 15 | f << 12).
struct EcamWindow {
    std::uint64_t base = 0xE0000000;
    std::uint16_t segment = 0;
    std::uint8_t startBus = 0;
    std::uint8_t endBus = 255;
    std::uint64_t size() const { return (std::uint64_t(endBus) - startBus + 1) << 20; }
};

enum class RegionKind : std::uint8_t { Hole, Ram, Rom, Ecam, Bar };

struct FunctionInfo {
    Bdf bdf;
    std::string modelName; // "" for a model object given in code
    int line = 0;          // line of its [[pci]] entry, 0 when built in code
};

class Machine {
  public:
    // ---- Construction ---------------------------------------------------------------------------
    // A machine with the default memory map (RAM 0-0x9FFFF and 0x100000-0xBFFFFFFF, an empty ROM
    // at 0xE0000-0xFFFFF, one ECAM window at 0xE0000000 for segment 0, buses 0-255) and no PCI
    // function. Its state folder is a temporary folder, removed with the machine.
    static std::unique_ptr<Machine> Empty();
    // Loads a description. Relative paths in it resolve against the file's folder; the state
    // folder is `state/` beside it. Null with `*error` = "<file>:<line>: <message>" on any problem.
    // Call RegisterBuiltinModels() first (the loader looks models up by name).
    static std::unique_ptr<Machine> LoadFile(const std::string& path, const HostSchema& schema,
                                             std::string* error);
    // The same from text. `fileName` is used in messages (and `baseDir`/`fileName` as the path of
    // the description); the state folder is `state/` under `baseDir`.
    static std::unique_ptr<Machine> LoadText(std::string_view text, const std::string& baseDir,
                                             const HostSchema& schema, std::string* error,
                                             std::string_view fileName = "machine.toml");

    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;
    ~Machine(); // flushes NVM (models' flush(), then every dirty store)

    // Adds a function at `bdf` built by the named model or by a model object (tests attach a
    // recorder this way). `adjust`, when given, edits the FunctionSpec after describe() (ids, BARs, caps).
    // BARs without a base get one assigned. False (with a message) for a location already taken
    // or invalid, an unknown model name, unknown or malformed params, or a FunctionSpec that cannot be built.
    bool addFunction(Bdf bdf, std::string_view modelName, ModelParams params = {},
                     const std::function<void(FunctionSpec&)>& adjust = {}, std::string* error = nullptr);
    bool addFunction(Bdf bdf, std::unique_ptr<DeviceModel> model, ModelParams params = {},
                     const std::function<void(FunctionSpec&)>& adjust = {}, std::string* error = nullptr);

    const std::string& name() const;
    std::recursive_mutex& mutex() { return mutex_; }
    VirtualClock& clock() { return clock_; }
    DmaAllocator& dma() { return dma_; }
    // The Ethernet wire: what each network port is plugged into (hwasim/wire.h).
    EthernetWire& wire();
    const HostSettings& hostSettings() const;
    // A host key of one function's [[pci]] entry (null when absent or not a function).
    const Value* functionHostValue(Bdf bdf, std::string_view key) const;

    // ---- PCI -------------------------------------------------------------------------------------
    bool functionPresent(Bdf bdf) const;
    // Present functions, in description order.
    std::vector<FunctionInfo> functions() const;
    DeviceModel* model(Bdf bdf);
    // The NVM stores the function's model opened (its EEPROM, flash, OTP ...), by name.
    std::vector<const PersistentStore*> stores(Bdf bdf) const;
    ConfigSpace* configSpace(Bdf bdf);
    BarInfo bar(Bdf bdf, int index) const;
    // Configuration access by location. An absent function reads all ones and drops writes.
    // `offset` must be naturally aligned for `width` (1, 2 or 4) and below 4096; other requests
    // read all ones and are dropped.
    std::uint32_t configRead(Bdf bdf, std::uint16_t offset, unsigned width);
    void configWrite(Bdf bdf, std::uint16_t offset, unsigned width, std::uint32_t value);
    // Resets a function: configuration space back to its power-on image, then model->reset().
    void resetFunction(Bdf bdf, ResetKind kind);
    // Makes a function absent (reads all ones, no BAR decode) or present again; a function that
    // comes back is reset with `ResetKind::SlotPower`.
    void setFunctionPresent(Bdf bdf, bool present);
    // Slot power: a root or downstream port whose PCI Express slot has a power controller powers
    // the functions on its secondary to subordinate buses (same segment). While its slot control
    // says "power off" they are absent; when power comes back they come back reset
    // (`ResetKind::SlotPower`). Applied after every configuration write to a bridge, reset or
    // presence change; a function is present when inserted and powered.
    bool functionPowered(Bdf bdf) const;

    // ---- I/O ports -------------------------------------------------------------------------------
    // 0xCF8 (dword accesses only) latches the mechanism-#1 address. 0xCFC-0xCFF carry the byte
    // lanes of the addressed dword when its bit 31 is set (else all ones, writes dropped). I/O BARs
    // go to their model. Everything else reads all ones. `width` 1, 2 or 4.
    std::uint64_t portRead(std::uint16_t port, unsigned width);
    void portWrite(std::uint16_t port, unsigned width, std::uint64_t value);

    // ---- Physical memory -------------------------------------------------------------------------
    // Single accesses of width 1, 2, 4 or 8. A BAR access that is naturally aligned reaches the
    // model as one access; any other span is cut like a block.
    std::uint64_t physRead(std::uint64_t pa, unsigned width);
    void physWrite(std::uint64_t pa, unsigned width, std::uint64_t value);
    // Spans: RAM and ROM byte-wise, ECAM in naturally aligned pieces of at most 4 bytes, a BAR in
    // the largest naturally aligned pieces of at most 8 bytes in ascending order (a naturally
    // aligned span of exactly 1, 2, 4 or 8 bytes is one access), holes read all ones and drop
    // writes. A span may cross regions.
    void physReadBlock(std::uint64_t pa, void* dst, std::size_t len);
    void physWriteBlock(std::uint64_t pa, const void* src, std::size_t len);
    void physFill(std::uint64_t pa, std::uint8_t byte, std::size_t len);
    // `len` clipped to the end of the BAR window holding `pa`; unchanged elsewhere.
    std::uint64_t mappableLength(std::uint64_t pa, std::uint64_t len) const;
    RegionKind regionAt(std::uint64_t pa) const;
    // True when [pa, pa+len) is all RAM.
    bool isRam(std::uint64_t pa, std::uint64_t len) const;

    // The most bytes one driver mapping may cover from its start, as a driver limited in what it
    // can map at once (0: no limit; the default). mappableLength() clips to it.
    void setMapLimit(std::uint64_t bytes);
    std::uint64_t mapLimit() const;

    // ---- Firmware tables -------------------------------------------------------------------------
    // Builds the firmware tables into ROM and RAM, clearing the bytes of an earlier build first.
    // A loaded machine builds them from its description ([firmware]); an empty machine has none
    // until this is called. False with "<key>: <message>" when a table does not fit.
    bool setFirmware(const FirmwareConfig& config, std::string* error);
    const FirmwareConfig& firmwareConfig() const;
    const FirmwareLayout& firmwareLayout() const;
    // An ACPI table by signature ("MCFG", "ASF!", "RSDT") as the operating system hands it out;
    // null when the machine has none.
    const std::vector<std::uint8_t>* acpiTable(std::string_view signature) const;

    // Memory map edits (the loader uses them; firmware tables place their bytes with writeRom).
    void addRam(std::uint64_t base, std::uint64_t size);
    void clearRam();
    void addRom(std::uint64_t base, std::uint64_t size);               // zero-filled
    bool writeRom(std::uint64_t pa, const void* src, std::size_t len); // false outside ROM
    void addEcam(const EcamWindow& window);
    void clearEcam();
    const std::vector<EcamWindow>& ecamWindows() const;

    // ---- Interrupts ------------------------------------------------------------------------------
    // Interrupts raised by a function's model since the last take.
    std::vector<InterruptRecord> takeInterrupts(Bdf bdf);
    std::size_t pendingInterrupts(Bdf bdf) const;
    // Called (under the machine lock) for every interrupt raised.
    void setInterruptListener(std::function<void(Bdf, const InterruptRecord&)> listener);

    // ---- Requests, state, log --------------------------------------------------------------------
    // The sequence number stamped into every Access made until the next call.
    void setRequestSeq(std::uint64_t seq) { requestSeq_ = seq; }
    std::uint64_t requestSeq() const { return requestSeq_; }

    // The description's folder ("" for an empty machine) and path.
    std::string baseDir() const;
    std::string descriptionPath() const;
    // The machine's `state/` folder, created on demand (a temporary folder for an empty machine).
    std::string stateDir();
    // Persists NVM: every model's flush(), then every dirty store is committed.
    void flush();
    // What the destructor leaves behind outside the process: NVM flushed, a temporary state folder
    // removed. A process that is about to exit calls it instead of destroying the machine: handing
    // the models' pages back one mapping at a time costs more than the exit that frees them anyway.
    void settle();
    // Machine log: model log() lines and machine messages ("DMA while bus mastering disabled").
    // Kept in memory (bounded); also passed to the sink when one is set, and, for a machine loaded
    // from a description in a folder, appended to `state/machine.log` (started afresh once it has
    // grown past 1 MiB). A device model's warning (FunctionContext::warn), something the user must
    // hear of (an image that cannot be written, a key that has no effect), is also written to
    // standard error after "simulated machine: ".
    std::vector<std::string> logLines() const;
    void clearLog();
    void setLogSink(std::function<void(std::string_view)> sink);
    void logLine(std::string line);

    struct Impl;

  private:
    Machine();
    friend class DmaAllocator;
    std::recursive_mutex mutex_;
    VirtualClock clock_;
    DmaAllocator dma_;
    std::uint64_t requestSeq_ = 0;
    std::unique_ptr<Impl> impl_;
};

} // namespace hwasim
