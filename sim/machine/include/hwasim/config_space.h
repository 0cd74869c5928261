// The 4 KiB configuration space of one PCI function, with per-bit write behaviour.
//
// Each bit is read-only, read-write or write-one-to-clear. Bus writes (write()) honour the masks;
// the builder functions and setRaw*() write the bytes directly. BAR sizing needs no special
// case: a BAR's writable bits are exactly its address bits above its size, so writing all ones
// and reading back gives the size mask with the read-only type bits.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace hwasim {

enum class BarKind : std::uint8_t { None, Mem32, Mem64, Io };

struct BarInfo {
    BarKind kind = BarKind::None;
    std::uint64_t size = 0; // power of two; mem >= 16, io >= 4 (0 for None)
    std::uint64_t base = 0; // current address (decoded from the registers)
    bool prefetchable = false;
};

// Capability ids of the standard list (from 0x34) and the extended list (from 0x100).
namespace cap {
constexpr std::uint8_t kPowerManagement = 0x01;
constexpr std::uint8_t kMsi = 0x05;
constexpr std::uint8_t kPciX = 0x07;
constexpr std::uint8_t kVendor = 0x09;
constexpr std::uint8_t kPcie = 0x10;
constexpr std::uint8_t kMsix = 0x11;
constexpr std::uint16_t kExtAer = 0x0001;
constexpr std::uint16_t kExtDsn = 0x0003;
constexpr std::uint16_t kExtAri = 0x000E;
constexpr std::uint16_t kExtSriov = 0x0010;
} // namespace cap

// PCI Express device/port type (capability register bits 7..4).
enum class PcieType : std::uint8_t {
    Endpoint = 0x0,
    LegacyEndpoint = 0x1,
    RootPort = 0x4,
    UpstreamPort = 0x5,
    DownstreamPort = 0x6,
};

struct PcieCapSpec {
    PcieType type = PcieType::Endpoint;
    unsigned maxPayloadSupported = 256; // 128..4096, the device capabilities field
    unsigned maxPayload = 128;          // the device control field at power-on
    unsigned linkSpeed = 1;             // 1 = 2.5 GT/s, 2 = 5, 3 = 8 ...
    unsigned linkWidth = 1;
    bool slotImplemented = false;       // ports only: slot registers present
    std::uint32_t slotCapabilities = 0; // written as given (power controller, indicators, number...)
    std::uint16_t slotControl = 0;
    std::uint16_t slotStatus = 0;
};

struct MsixCapSpec {
    unsigned vectors = 1;
    unsigned tableBar = 0;
    std::uint32_t tableOffset = 0;
    unsigned pbaBar = 0;
    std::uint32_t pbaOffset = 0x2000;
};

struct SriovCapSpec {
    std::uint16_t totalVfs = 0;
    std::uint16_t initialVfs = 0;
    std::uint16_t firstVfOffset = 0x80;
    std::uint16_t vfStride = 2;
    std::uint16_t vfDeviceId = 0;
    std::uint16_t at = 0; // configuration offset of the capability; 0: the next free place
    // false: VF Enable (control bit 0) ignores writes, so the VFs software asks for never come up
    bool vfEnableTakes = true;
    // Size of each VF's window behind VF BAR i (32-bit memory; 0: no such BAR). A VF BAR register
    // sizes like a BAR and holds the base of VF 0's window; VF n's window follows at n times the
    // size rounded up to the system page size.
    std::array<std::uint32_t, 6> vfBarSizes{};
};

// Offsets inside the SR-IOV capability.
namespace sriov {
constexpr std::uint16_t kControl = 0x08;
constexpr std::uint16_t kNumVfs = 0x10;
constexpr std::uint16_t kFirstVfOffset = 0x14;
constexpr std::uint16_t kVfStride = 0x16;
constexpr std::uint16_t kPageSize = 0x20;
constexpr std::uint16_t kVfBar0 = 0x24;
constexpr std::uint16_t kControlVfEnable = 0x0001;
constexpr std::uint16_t kControlVfMemory = 0x0008;
} // namespace sriov

class ConfigSpace {
  public:
    static constexpr std::size_t kSize = 4096;

    ConfigSpace();

    // ---- Bus side: what reads and writes from the configuration mechanisms do -------------------
    // `offset` must be naturally aligned for `width` (1, 2, 4) and inside the 4 KiB.
    std::uint32_t read(std::uint16_t offset, unsigned width) const;
    // Applies the masks: read-write bits take the new value, write-one-to-clear bits that are
    // written as 1 become 0, read-only bits keep their value. Returns the previous value.
    std::uint32_t write(std::uint16_t offset, unsigned width, std::uint32_t value);

    // ---- Raw side: builders, device models, tests --------------------------------------------
    std::uint8_t raw8(std::uint16_t offset) const { return bytes_[offset & 0xFFF]; }
    std::uint16_t raw16(std::uint16_t offset) const;
    std::uint32_t raw32(std::uint16_t offset) const;
    void setRaw8(std::uint16_t offset, std::uint8_t v) { bytes_[offset & 0xFFF] = v; }
    void setRaw16(std::uint16_t offset, std::uint16_t v);
    void setRaw32(std::uint16_t offset, std::uint32_t v);
    // Bit masks of `width` bytes at `offset`: which bits a bus write may set/clear, and which are
    // cleared by writing one. A bit in neither is read-only.
    void setWritable(std::uint16_t offset, unsigned width, std::uint32_t mask);
    void setWriteOneToClear(std::uint16_t offset, unsigned width, std::uint32_t mask);
    std::uint32_t writableMask(std::uint16_t offset, unsigned width) const;
    std::uint32_t writeOneToClearMask(std::uint16_t offset, unsigned width) const;

    // Header: 0 for an endpoint, 1 for a bridge. Sets the standard read-write/W1C bits of the
    // command, status, cache line, latency timer, interrupt line, and for type 1 the bus numbers.
    void initHeader(std::uint8_t headerType);
    std::uint8_t headerType() const { return raw8(0x0E) & 0x7F; }
    void setMultiFunction(bool on);
    void setIds(std::uint16_t vendor, std::uint16_t device, std::uint8_t revision, std::uint32_t classCode);
    void setSubsystem(std::uint16_t subsystemVendor, std::uint16_t subsystem); // type 0 only
    void setCommand(std::uint16_t command) { setRaw16(0x04, command); }
    std::uint16_t command() const { return raw16(0x04); }
    void setInterrupt(std::uint8_t line, std::uint8_t pin);
    void setBusNumbers(std::uint8_t primary, std::uint8_t secondary, std::uint8_t subordinate); // type 1

    // BARs: type 0 has BARs 0..5, type 1 has 0..1. A 64-bit BAR also takes index + 1.
    // Returns false for a bad index, a size that is not a power of two (minimum 16 for memory,
    // 4 for I/O), a base not aligned to the size, or a 64-bit BAR in the last slot.
    bool defineBar(int index, BarKind kind, std::uint64_t size, std::uint64_t base,
                   bool prefetchable = false);
    BarInfo bar(int index) const; // None for the upper half of a 64-bit BAR
    int barCount() const { return headerType() == 1 ? 2 : 6; }

    // ---- Capability lists ----------------------------------------------------------------------
    // The standard list starts at the pointer at 0x34 (with status bit 4 set) and is placed from
    // 0x40 upwards, dword aligned, each entry linked after the previous one. Returns the offset of
    // the new capability (its id byte), or 0 when it does not fit below 0x100.
    // `at` (dword aligned, not below the end of the last one placed) puts it at a fixed offset instead.
    std::uint16_t addCapability(std::uint8_t id, std::size_t length, std::uint16_t at = 0);
    // The extended list starts at 0x100; each header is id (15..0), version (19..16), next (31..20).
    // Returns the offset, or 0 when it does not fit.
    // `at` (dword aligned, not below the last one placed) puts it at a fixed offset instead.
    std::uint16_t addExtCapability(std::uint16_t id, std::uint8_t version, std::size_t length,
                                   std::uint16_t at = 0);
    // Walks the lists (bounded, so a looping list built by a test ends); 0 when absent.
    std::uint16_t findCapability(std::uint8_t id) const;
    std::uint16_t findExtCapability(std::uint16_t id) const;

    // Standard capabilities with their registers and write masks.
    std::uint16_t addPowerManagement();
    std::uint16_t addMsi(bool is64Bit = true, unsigned vectorsLog2 = 0, std::uint16_t at = 0);
    std::uint16_t addMsix(const MsixCapSpec& spec);
    std::uint16_t addPciX();
    std::uint16_t addPcie(const PcieCapSpec& spec);
    std::uint16_t addAer();
    std::uint16_t addDsn(std::uint64_t serialNumber);
    std::uint16_t addAri(std::uint8_t nextFunction = 0);
    std::uint16_t addSriov(const SriovCapSpec& spec);

    // Power-on image: snapshot() records the current bytes; resetToSnapshot() restores them (what a
    // reset or slot power cycle does to the registers).
    void snapshot() { powerOn_ = bytes_; }
    void resetToSnapshot() { bytes_ = powerOn_; }

    const std::array<std::uint8_t, kSize>& bytes() const { return bytes_; }

  private:
    std::array<std::uint8_t, kSize> bytes_{};
    std::array<std::uint8_t, kSize> rw_{};
    std::array<std::uint8_t, kSize> w1c_{};
    std::array<std::uint8_t, kSize> powerOn_{};
    std::uint16_t lastCap_ = 0; // last entry of the standard list (0: none yet)
    std::uint16_t nextCapAt_ = 0x40;
    std::uint16_t lastExtCap_ = 0;
    std::uint16_t nextExtCapAt_ = 0x100;
};

} // namespace hwasim
