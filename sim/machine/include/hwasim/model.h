// The device-model plug-in interface: what a simulated PCI function implements, and the services
// the machine gives it. A model is the hardware: it never calls the host or the library.
#pragma once
#include <array>
#include <cstdarg>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hwasim/clock.h"
#include "hwasim/config_space.h"
#include "hwasim/settings.h"
#include "hwasim/store.h"
#include "hwasim/types.h"
#include "hwasim/value.h"
#include "hwasim/wire.h"

namespace hwasim {

struct BarSpec {
    BarKind kind = BarKind::None;
    std::uint64_t size = 0;
    std::uint64_t base = 0; // 0: the machine assigns an address
    bool prefetchable = false;
};

// One capability to build, in list order (standard and extended capabilities may be mixed; each
// goes to its own list).
struct CapSpec {
    enum class Kind : std::uint8_t { PowerManagement, Msi, Msix, PciX, Pcie, Aer, Dsn, Ari, Sriov };
    Kind kind = Kind::PowerManagement;
    bool msi64 = true;
    unsigned msiVectorsLog2 = 0;
    std::uint16_t msiAt = 0; // where the MSI capability goes (0: the next free place)
    MsixCapSpec msix;
    PcieCapSpec pcie;
    std::uint64_t serialNumber = 0;
    std::uint8_t ariNextFunction = 0;
    SriovCapSpec sriov;

    static CapSpec Of(Kind kind) {
        CapSpec c;
        c.kind = kind;
        return c;
    }
};

// What a function looks like at power-on. The model fills it in describe(); the description's
// generic keys (ids, class, BARs, caps, ...) then override what they name.
struct FunctionSpec {
    std::uint8_t headerType = 0; // 0 endpoint, 1 bridge
    std::uint16_t vendor = 0xFFFF;
    std::uint16_t device = 0xFFFF;
    std::uint16_t subsystemVendor = 0;
    std::uint16_t subsystem = 0;
    std::uint8_t revision = 0;
    std::uint32_t classCode = 0;
    std::array<BarSpec, 6> bars{};
    std::vector<CapSpec> caps;
    std::uint8_t interruptPin = 0;        // 0 none, 1..4 INTA..INTD
    std::uint8_t interruptLine = 0xFF;    // firmware-assigned IRQ
    std::optional<std::uint16_t> command; // default: I/O and memory decode as the BARs need + bus master
    std::uint16_t status = 0;             // initial status bits (bit 4 is set by the capability builder)
    std::uint8_t primaryBus = 0, secondaryBus = 0, subordinateBus = 0; // type 1
};

enum class ResetKind : std::uint8_t { PowerOn, SlotPower, FunctionLevel, Hot };

enum class InterruptKind : std::uint8_t { Intx, Msi, Msix };

struct InterruptRecord {
    unsigned vector = 0;
    InterruptKind kind = InterruptKind::Intx;
    bool delivered = true; // false: INTx masked by command bit 10, or an MSI-X function mask
    std::uint64_t atNs = 0;
};

// The machine's services for one function.
class FunctionContext {
  public:
    virtual ~FunctionContext() = default;
    virtual Bdf bdf() const = 0;
    virtual ConfigSpace& config() = 0;
    virtual std::uint64_t nowNs() const = 0;
    // Runs `fn` under the machine lock when virtual time reaches `atNs`.
    virtual VirtualClock::EventId schedule(std::uint64_t atNs, std::function<void()> fn) = 0;
    virtual bool cancel(VirtualClock::EventId id) = 0;
    // Bus-master access to machine memory. Dropped (false, logged "DMA while bus mastering
    // disabled") when command bit 2 is clear.
    virtual bool dmaRead(std::uint64_t phys, void* dst, std::size_t len) = 0;
    virtual bool dmaWrite(std::uint64_t phys, const void* src, std::size_t len) = 0;
    // The machine's Ethernet wire, to which a model attaches its network ports (hwasim/wire.h).
    virtual EthernetWire* wire() { return nullptr; }
    // Signals an interrupt: MSI-X or MSI when enabled in configuration space, else INTx. The
    // machine records it; the driver's interrupt hook reads the record.
    virtual void raiseInterrupt(unsigned vector) = 0;
    // The function's non-volatile store `name` ("nvm", ...). Its file is the description's path
    // for that store when given, else one under the state folder. Same object on every call.
    // `maxSize`: the most bytes an image file may hold (a larger one is refused at load).
    // Opening it notes in the machine log what it found; an image it had to make where the
    // description named one, or one it cannot read, is a warning.
    virtual PersistentStore& store(std::string_view name, std::size_t defaultSize, std::uint8_t fill = 0xFF,
                                   std::size_t maxSize = PersistentStore::kDefaultMaxSize) = 0;
    // A line for the machine log, prefixed with the function's location.
    void log(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    virtual void logText(std::string_view text) = 0;
    // The same as a warning: also on standard error, as "simulated machine: <text> (<location>)".
    void warn(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    virtual void warnText(std::string_view text) = 0;
};

// Memory that a function decodes outside its BARs: a chipset register block at an address that one of
// its configuration registers holds. Accesses reach the model's read()/write() with `bar` =
// kPlatformWindowBar + the window's index in platformWindows().
struct PlatformWindow {
    std::uint64_t base = 0;
    std::uint64_t size = 0; // 0: the window decodes nothing
};
inline constexpr int kPlatformWindowBar = 6;

class DeviceModel {
  public:
    virtual ~DeviceModel() = default;
    // Fill in the power-on look of the function; read model-specific keys from `params`.
    virtual void describe(FunctionSpec& spec, ModelParams& params) = 0;
    // Called once, after configuration space is built from the FunctionSpec that describe() filled.
    virtual void attach(FunctionContext& ctx) = 0;
    // Memory and I/O BAR accesses.
    virtual std::uint64_t read(const Access& access) = 0;
    virtual void write(const Access& access) = 0;
    // Return true and set *value to override what configuration space holds at `offset`.
    virtual bool configRead(std::uint16_t offset, std::uint8_t width, std::uint32_t* value) {
        (void)offset, (void)width, (void)value;
        return false;
    }
    // After a bus write changed (or tried to change) configuration space.
    virtual void configWritten(std::uint16_t offset, std::uint8_t width, std::uint32_t oldValue,
                               std::uint32_t newValue) {
        (void)offset, (void)width, (void)oldValue, (void)newValue;
    }
    virtual void reset(ResetKind kind) { (void)kind; }
    // Persist NVM that the hardware holds in volatile form.
    virtual void flush() {}
    // The model's settings tables (DocumentSettings of each), for the key documentation.
    virtual std::vector<SettingsDoc> settingTables() const { return {}; }
    // What the function's NVM store `name` holds, as the image tool shows it to a user (banks, checksums,
    // addresses, key words); "" leaves it to the tool's plain view of the bytes.
    virtual std::string describeNvm(std::string_view name, const PersistentStore& store) const {
        (void)name, (void)store;
        return {};
    }
    // Windows the function decodes beside its BARs (fixed from attach on; BAR windows take precedence).
    virtual std::vector<PlatformWindow> platformWindows() const { return {}; }
};

using ModelFactory = std::unique_ptr<DeviceModel> (*)();

// The model registry. Registering a name again replaces the factory.
void registerModel(std::string_view name, ModelFactory factory);
ModelFactory findModel(std::string_view name);
std::vector<std::string> registeredModelNames();

// Registers every model this build has (generic ones and the family models). Idempotent.
// Defined in the models library (hwasim_models); the host backend and tests call it before
// loading a machine.
void RegisterBuiltinModels();

} // namespace hwasim
