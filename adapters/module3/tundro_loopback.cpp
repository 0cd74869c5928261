// The 10-gigabit adapter module's loopback modes.
#include "tundro_loopback.h"

#include <optional>
#include <span>

#include "device_api.h"
#include "device_api2.h"
#include "devicegen_i.h"
#include "hwadebug.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "shared/tundro_api.h"
#include "shared/tundro_phy.h"
#include "shared/tundro_regs.h"
#include "shared/tundro_t102_link.h"
#include "tundro_control.h"
#include "tundro_i.h"
#include "tundro_phyops.h"

namespace {

// Progress messages of the loopback steps.
constexpr HWA_DEBUG_MASK kProgress = HWA_DEBUG_LINK | HWA_DEBUG_DIAGNOSTICS;

bool MacIs(HWA_ADAPTER_HANDLE handle, HWA_TUNDRO_MAC_TYPE mac) {
    return _HwaTundroGetLibraryMacType(_HwaHandleToAdapterStructure(handle)) == mac;
}

// The t101 and t102 loop the MAC through their link-mode register; later MACs have an enable of their own.
bool HasMacLoopbackEnable(HWA_ADAPTER_HANDLE handle) {
    // Decides which register carries the MAC loop: TUNDRO_MACC when true, the link mode in
    // TUNDRO_AUTOC when false. Apply and revert must both ask here, or a loop would be set in one
    // register and cleared in the other.
    return _HwaTundroAdapterHas(_HwaHandleToAdapterStructure(handle), HWA_TUNDRO_CAP_T104_CLASS) != FALSE;
}

// Reads straight through the adapter pointer, so it must be called only after
// _HwaTundroInterfaceOf has accepted the handle, as its callers here do.
u16 DeviceOf(HWA_ADAPTER_HANDLE handle) {
    return _HwaHandleToAdapterStructure(handle)->DeviceId;
}

bool IsClause22Phy(const tundro_hw* hw) {
    return hw->phy.type == tundro_phy_m88 || hw->phy.type == tundro_phy_t106_fw;
}

// One PHY register (clause 45: device and register; clause 22: register on the current page).
HWA_STATUS ModifyPhyRegister(HWA_ADAPTER_HANDLE handle, u32 device, u32 offset, u16 clear, u16 set) {
    // A failed read ends the call before the write, so this 0 never reaches the PHY. Bits in
    // `clear` go first and bits in `set` after, so a bit named in both ends up set: 0x0041 with
    // clear 0x0040 and set 0x4000 is written as 0x4001.
    u16 value = 0;
    HWA_STATUS status = HwaReadPhyRegister16Ex(handle, device, offset, &value);
    if (status != HWA_SUCCESS) {
        return status;
    }
    return HwaWritePhyRegister16Ex(handle, device, offset, u16((value & ~clear) | set));
}

// The register is looked up on whatever page is selected at the time; this function neither
// selects nor restores one. A caller that needs a certain page, such as
// SetClause22ExternalLoopback, must select it first.
HWA_STATUS ModifyClause22Register(HWA_ADAPTER_HANDLE handle, u32 offset, u16 clear, u16 set) {
    u16 value = 0;
    HWA_STATUS status = HwaReadPhyRegister16(handle, offset, &value);
    if (status != HWA_SUCCESS) {
        return status;
    }
    return HwaWritePhyRegister16(handle, offset, u16((value & ~clear) | set));
}

// The clause-22 PHY's external-loopback bit lives on page 6; the page in use is put back afterwards. The
// first failed access is the result: a PHY that could not be reached has not switched its loop.
HWA_STATUS SetClause22ExternalLoopback(HWA_ADAPTER_HANDLE handle, bool on) {
    // The page number is saved before anything changes. If it cannot be read the function stops,
    // since it could not put the page back later.
    u16 page = 0;
    HWA_STATUS status = HwaReadPhyRegister16(handle, TUNDRO_MII_PAGE, &page);
    if (status != HWA_SUCCESS) {
        return status;
    }
    status = HwaWritePhyRegister16(handle, TUNDRO_MII_PAGE, TUNDRO_MII_PAGE_MAC_CONTROL);
    if (status == HWA_SUCCESS) {
        status = ModifyClause22Register(handle, TUNDRO_MII_MAC_CONTROL,
                                        on ? 0 : TUNDRO_MII_MAC_CONTROL_EXT_LOOPBACK,
                                        on ? TUNDRO_MII_MAC_CONTROL_EXT_LOOPBACK : 0);
    }
    // The page goes back even if the change failed, because other accesses to this PHY, such as
    // the control register in the PHY loopback, work on the page in use. A failed restore is
    // returned only when the steps before it succeeded.
    const HWA_STATUS restored = HwaWritePhyRegister16(handle, TUNDRO_MII_PAGE, page);
    return status != HWA_SUCCESS ? status : restored;
}

// ---- side-band sequences

enum class SbKind : u8 {
    Modify,      // read, clear, set, write
    Write,       // write the set bits as the value
    ReadWrite,   // read (its value unused), then write the set bits as the value
    WaitRestart, // read until the PMD restart bit clears
};

// A step that leaves out the last two fields goes to TUNDRO_IPHY_TARGET and is moved by port. The
// use of `clear` and `set` depends on the kind: Write and ReadWrite ignore `clear`, and
// WaitRestart ignores both.
struct SbStep {
    SbKind kind;
    u32 reg; // port 0's register; port 1's is TUNDRO_IPHY_PORT_STRIDE above unless `shared`
    u32 clear;
    u32 set;
    u32 target = TUNDRO_IPHY_TARGET;
    bool shared = false; // one register for both ports
};

// The register is read before the first delay, so a restart that is already over costs no waiting,
// and a failed read ends the wait at once. At worst the delays add up to
// HWA_TUNDRO_PMD_RESTART_POLLS times HWA_TUNDRO_PMD_RESTART_POLL_US microseconds before the
// timeout is returned.
HWA_STATUS WaitPmdRestart(HWA_ADAPTER_HANDLE handle, u32 reg, u32 target) {
    // The hardware clears the bit when the restart is done; a PMD that never finishes must not hang
    // the caller.
    for (u32 poll = 0; poll < HWA_TUNDRO_PMD_RESTART_POLLS; poll++) {
        u32 value = 0;
        const HWA_STATUS status = HwaReadSbOcfabRegister(handle, reg, target, &value);
        if (status != HWA_SUCCESS) {
            return status;
        }
        if ((value & TUNDRO_IPHY_PMD_CTRL_RESTART) == 0) {
            return HWA_SUCCESS;
        }
        HwaDelayMicroseconds(HWA_TUNDRO_PMD_RESTART_POLL_US);
    }
    return HWA_TIMEOUT_ERROR;
}

HWA_STATUS RunSbStep(HWA_ADAPTER_HANDLE handle, const tundro_hw* hw, const SbStep& step) {
    // Only the lowest bit of lan_id counts: 0 leaves the register as listed, 1 adds one stride. A
    // shared register must not be moved, or port 1 would reach a different address.
    const u32 reg = step.shared ? step.reg : step.reg + (hw->bus.lan_id & 1u) * TUNDRO_IPHY_PORT_STRIDE;
    u32 value = 0;
    HWA_STATUS status = HWA_SUCCESS;
    switch (step.kind) {
    case SbKind::Modify:
        status = HwaReadSbOcfabRegister(handle, reg, step.target, &value);
        if (status != HWA_SUCCESS) {
            return status;
        }
        return HwaWriteSbOcfabRegister(handle, reg, step.target, (value & ~step.clear) | step.set);
    case SbKind::Write:
        return HwaWriteSbOcfabRegister(handle, reg, step.target, step.set);
    case SbKind::ReadWrite:
        // The value read is dropped, yet the read still matters to the result: if it fails, the
        // write is not made.
        status = HwaReadSbOcfabRegister(handle, reg, step.target, &value);
        if (status != HWA_SUCCESS) {
            return status;
        }
        return HwaWriteSbOcfabRegister(handle, reg, step.target, step.set);
    case SbKind::WaitRestart:
        return WaitPmdRestart(handle, reg, step.target);
    }
    return HWA_NOT_IMPLEMENTED;
}

// Runs the steps in order. `checked`: the first failure ends the sequence with its status; otherwise
// every step runs all the same and the first failure is the result, so that a loop the side band never
// took is not reported as made.
HWA_STATUS RunSbSequence(HWA_ADAPTER_HANDLE handle, const tundro_hw* hw, std::span<const SbStep> steps, bool checked) {
    HWA_STATUS first = HWA_SUCCESS;
    for (const SbStep& step : steps) {
        const HWA_STATUS status = RunSbStep(handle, hw, step);
        if (status != HWA_SUCCESS && checked) {
            return status;
        }
        // `first` changes only while it is still HWA_SUCCESS. If the steps give success, error A,
        // success and error B, an unchecked run makes all four and returns error A, while a
        // checked run stops after the second.
        if (first == HWA_SUCCESS) {
            first = status;
        }
    }
    return first;
}

constexpr u32 kPmdRestart = TUNDRO_IPHY_PMD_CTRL_RESTART;

// The loop bit is set before the first PMD restart and the 4100 bit before the second. A wait
// follows each restart, so the 5900 latch is written only once the hardware has cleared the
// restart bit. The link control is set to 10G at the start and once more after the second restart.
// The list is run checked, so a wait that times out ends it.
constexpr SbStep kApplyA5[] = {
    {SbKind::Modify, TUNDRO_OCFAB_LINK_CTRL_P0, TUNDRO_IPHY_LINK_CTRL_LOOPBACK_CLEAR,
     TUNDRO_IPHY_LINK_CTRL_SPEED_10G},
    {SbKind::Modify, TUNDRO_IPHY_PMD_CTRL, 0, TUNDRO_IPHY_PMD_CTRL_LOOPBACK},
    {SbKind::Modify, TUNDRO_IPHY_PMD_CTRL, 0, kPmdRestart},
    {SbKind::WaitRestart, TUNDRO_IPHY_PMD_CTRL, 0, 0},
    {SbKind::Modify, TUNDRO_IPHY_REG_5900, 0, TUNDRO_IPHY_REG_5900_LATCH},
    {SbKind::Modify, TUNDRO_IPHY_REG_4100, 0, TUNDRO_IPHY_REG_4100_LOOPBACK},
    {SbKind::Modify, TUNDRO_IPHY_PMD_CTRL, 0, kPmdRestart},
    {SbKind::WaitRestart, TUNDRO_IPHY_PMD_CTRL, 0, 0},
    {SbKind::Modify, TUNDRO_IPHY_REG_5900, 0, TUNDRO_IPHY_REG_5900_LATCH},
    {SbKind::Modify, TUNDRO_IPHY_REG_4228, 0, TUNDRO_IPHY_REG_4228_LOOPBACK},
    {SbKind::Modify, TUNDRO_OCFAB_LINK_CTRL_P0, TUNDRO_IPHY_LINK_CTRL_LOOPBACK_CLEAR,
     TUNDRO_IPHY_LINK_CTRL_SPEED_10G},
    {SbKind::Modify, TUNDRO_IPHY_REG_4010, 0, TUNDRO_IPHY_REG_4010_KR_LOOPBACK},
    {SbKind::Modify, TUNDRO_IPHY_REG_4B00, 0, TUNDRO_IPHY_REG_4B00_FORCE_10G},
    {SbKind::Modify, TUNDRO_IPHY_REG_4294, 0, TUNDRO_IPHY_REG_4294_LOOPBACK},
    {SbKind::Modify, TUNDRO_IPHY_REG_4224, 0, TUNDRO_IPHY_REG_4224_LOOPBACK},
};
// The 4228 bit is cleared first. The forced speed then gives way to negotiation in a single write,
// which clears the speed field and sets the negotiation enable.
constexpr SbStep kRevertA5[] = {
    {SbKind::Modify, TUNDRO_IPHY_REG_4228, TUNDRO_IPHY_REG_4228_LOOPBACK, 0},
    {SbKind::Modify, TUNDRO_OCFAB_LINK_CTRL_P0, TUNDRO_IPHY_LINK_CTRL_SPEED_MASK, TUNDRO_IPHY_LINK_CTRL_AN_ENABLE},
    {SbKind::Modify, TUNDRO_IPHY_REG_4010, TUNDRO_IPHY_REG_4010_KR_LOOPBACK, 0},
    {SbKind::Modify, TUNDRO_IPHY_REG_4B00, TUNDRO_IPHY_REG_4B00_FORCE_10G, 0},
    {SbKind::Modify, TUNDRO_IPHY_REG_4294, TUNDRO_IPHY_REG_4294_LOOPBACK, 0},
    {SbKind::Modify, TUNDRO_IPHY_REG_4224, TUNDRO_IPHY_REG_4224_LOOPBACK, 0},
};
constexpr SbStep kApplyA6[] = {
    {SbKind::Modify, TUNDRO_IPHY_REG_4010, 0, TUNDRO_IPHY_REG_4010_PCS_LOOPBACK},
    {SbKind::Modify, TUNDRO_IPHY_REG_5900, 0, TUNDRO_IPHY_REG_5900_LOOPBACK},
};
constexpr SbStep kRevertA6[] = {
    {SbKind::Modify, TUNDRO_IPHY_REG_4010, TUNDRO_IPHY_REG_4010_PCS_LOOPBACK, 0},
    {SbKind::Modify, TUNDRO_IPHY_REG_5900, TUNDRO_IPHY_REG_5900_LOOPBACK, 0},
};
// Register 5900 is overwritten as a whole here, unlike its neighbours. Its former content is lost,
// which is why kRevertA3 writes TUNDRO_IPHY_REG_5900_DEFAULT instead of clearing bits.
constexpr SbStep kApplyA3[] = {
    {SbKind::Modify, TUNDRO_IPHY_PMD_CTRL, 0, TUNDRO_IPHY_PMD_CTRL_LOOPBACK},
    {SbKind::Modify, TUNDRO_IPHY_REG_4010, 0, TUNDRO_IPHY_REG_4010_PCS_LOOPBACK},
    {SbKind::ReadWrite, TUNDRO_IPHY_REG_5900, 0, TUNDRO_IPHY_REG_5900_LOOPBACK},
    {SbKind::Modify, TUNDRO_IPHY_REG_4100, 0, TUNDRO_IPHY_REG_4100_LOOPBACK},
};
constexpr SbStep kRevertA3[] = {
    {SbKind::Modify, TUNDRO_IPHY_REG_4010, TUNDRO_IPHY_REG_4010_PCS_LOOPBACK, 0},
    {SbKind::Write, TUNDRO_IPHY_REG_5900, 0, TUNDRO_IPHY_REG_5900_DEFAULT},
    {SbKind::Modify, TUNDRO_IPHY_REG_4100, 0, TUNDRO_IPHY_REG_4100_BIT10},
    {SbKind::Modify, TUNDRO_IPHY_PMD_CTRL, TUNDRO_IPHY_PMD_CTRL_LOOPBACK_CLEAR, 0},
};
// The speed is forced before the loop bits are set, and the negotiation restart comes last, so the
// link starts again with the loop settings already in place. Moving the restart up would start it
// on a half-made loop.
constexpr SbStep kApplyKr[] = {
    {SbKind::Modify, TUNDRO_OCFAB_LINK_CTRL_P0, TUNDRO_IPHY_LINK_CTRL_LOOPBACK_CLEAR,
     TUNDRO_IPHY_LINK_CTRL_SPEED_10G},
    {SbKind::Modify, TUNDRO_IPHY_REG_4B00, 0, TUNDRO_IPHY_REG_4B00_FORCE_10G},
    {SbKind::Modify, TUNDRO_IPHY_REG_4E08, 0, TUNDRO_IPHY_REG_4E08_KR_LOOPBACK},
    {SbKind::Modify, TUNDRO_IPHY_REG_4100, 0, TUNDRO_IPHY_REG_4100_LOOPBACK},
    {SbKind::Modify, TUNDRO_IPHY_REG_4010, 0, TUNDRO_IPHY_REG_4010_KR_LOOPBACK},
    {SbKind::Modify, TUNDRO_IPHY_REG_4C18, 0, TUNDRO_IPHY_REG_4C18_LOOPBACK},
    {SbKind::Modify, TUNDRO_OCFAB_LINK_CTRL_P0, 0, TUNDRO_IPHY_LINK_CTRL_RESTART_AN},
};
// Negotiation replaces the forced speed first and the restart again comes last, so the link
// negotiates after the loop bits have been cleared.
constexpr SbStep kRevertKr[] = {
    {SbKind::Modify, TUNDRO_OCFAB_LINK_CTRL_P0, TUNDRO_IPHY_LINK_CTRL_SPEED_MASK, TUNDRO_IPHY_LINK_CTRL_AN_ENABLE},
    {SbKind::Modify, TUNDRO_IPHY_REG_4B00, TUNDRO_IPHY_REG_4B00_FORCE_10G, 0},
    {SbKind::Modify, TUNDRO_IPHY_REG_4E08, TUNDRO_IPHY_REG_4E08_KR_LOOPBACK, 0},
    {SbKind::Modify, TUNDRO_IPHY_REG_4100, TUNDRO_IPHY_REG_4100_LOOPBACK, 0},
    {SbKind::Modify, TUNDRO_IPHY_REG_4010, TUNDRO_IPHY_REG_4010_KR_LOOPBACK, 0},
    {SbKind::Modify, TUNDRO_IPHY_REG_4C18, TUNDRO_IPHY_REG_4C18_LOOPBACK, 0},
    {SbKind::Modify, TUNDRO_OCFAB_LINK_CTRL_P0, 0, TUNDRO_IPHY_LINK_CTRL_RESTART_AN},
};
// `true` marks the link register as one for both ports, so looping one port also changes the
// setting the other port shares. The lanes register has port 1's copy one stride higher. Both
// steps name side-band targets of their own instead of taking the default.
constexpr SbStep kApplyKx4[] = {
    {SbKind::Modify, TUNDRO_IPHY_KX4_LINK, TUNDRO_IPHY_KX4_AN_ENABLE | TUNDRO_IPHY_KX4_SPEED_MASK,
     TUNDRO_IPHY_KX4_LOOPBACK_SET, TUNDRO_IPHY_KX4_TARGET, true},
    {SbKind::Modify, TUNDRO_IPHY_KX4_LANES, 0, TUNDRO_IPHY_KX4_LANES_LOOPBACK, TUNDRO_IPHY_KX4_LANES_TARGET},
};
constexpr SbStep kRevertKx4[] = {
    {SbKind::Modify, TUNDRO_IPHY_KX4_LINK, TUNDRO_IPHY_KX4_LOOPBACK_FIELD, TUNDRO_IPHY_KX4_AN_ENABLE,
     TUNDRO_IPHY_KX4_TARGET, true},
    {SbKind::Modify, TUNDRO_IPHY_KX4_LANES, TUNDRO_IPHY_KX4_LANES_LOOPBACK, 0, TUNDRO_IPHY_KX4_LANES_TARGET},
};

// The t106_a boards whose transceiver loop has side-band sequences of its own.
struct DeviceLoops {
    std::span<const SbStep> apply;
    std::span<const SbStep> revert;
};

// An empty result means that the board has no sequence of its own, and the caller goes on to its
// tests by MAC and PHY type. Boards 6 and 7 share one pair of lists, boards 3 and 4 another.
std::optional<DeviceLoops> DeviceLoopsOf(u16 device) {
    switch (device) {
    case TUNDRO_DEV_ID_T106_A_5:
        return DeviceLoops{kApplyA5, kRevertA5};
    case TUNDRO_DEV_ID_T106_A_6:
    case TUNDRO_DEV_ID_T106_A_7:
        return DeviceLoops{kApplyA6, kRevertA6};
    case TUNDRO_DEV_ID_T106_A_3:
    case TUNDRO_DEV_ID_T106_A_4:
        return DeviceLoops{kApplyA3, kRevertA3};
    default:
        return std::nullopt;
    }
}

// ---- the t102's analog settings

// One analog register of a channel with its value in normal operation and with an external loopback plug.
struct AnalogSetting {
    u8 channel;
    u8 reg;
    u8 normal;
    u8 external;
};

// Rows of one channel must stay together, because WriteT102AnalogSettings selects a channel only
// when it differs from that of the row before. As ordered, the 31 rows need 3 selections, for
// channels 4, 7 and 13, so 34 writes in all. The normal column is needed for the revert, which
// writes it without having saved what was there.
constexpr AnalogSetting kT102AnalogSettings[] = {
    {4, 121, 0x34, 0x00},  {4, 130, 0x18, 0xFC},  {7, 3, 0xC0, 0x40},    {7, 7, 0x80, 0x00},
    {7, 11, 0xA0, 0x20},   {7, 15, 0xA0, 0x20},   {7, 19, 0xA0, 0x20},   {7, 23, 0xA0, 0x20},
    {7, 27, 0x80, 0x00},   {7, 31, 0xA0, 0x20},   {7, 35, 0xA0, 0x20},   {7, 39, 0x80, 0x00},
    {7, 43, 0xA0, 0x20},   {7, 47, 0xA0, 0x20},   {7, 51, 0xA0, 0x20},   {7, 55, 0xA0, 0x20},
    {7, 59, 0xA0, 0x20},   {13, 2, 0x88, 0x08},   {13, 5, 0x88, 0x08},   {13, 8, 0x88, 0x08},
    {13, 11, 0x88, 0x08},  {13, 14, 0x88, 0x08},  {13, 17, 0x88, 0x08},  {13, 20, 0x88, 0x08},
    {13, 23, 0x88, 0x08},  {13, 26, 0x88, 0x08},  {13, 29, 0x88, 0x08},  {13, 32, 0x90, 0x10},
    {13, 35, 0x98, 0x18},  {13, 38, 0x98, 0x18},  {13, 41, 0x98, 0x18},
};

// Writes the table's normal or external values, each channel selected before its registers. The
// caller holds the MAC-register semaphore.
HWA_STATUS WriteT102AnalogSettings(HWA_ADAPTER_HANDLE handle, bool external) {
    // No u8 channel number equals -1, so the first row selects its channel.
    int channel = -1;
    for (const AnalogSetting& row : kT102AnalogSettings) {
        HWA_STATUS status = HWA_SUCCESS;
        if (row.channel != channel) {
            channel = row.channel;
            status = _HwaTundroWriteAnalogReg8(handle, HWA_TUNDRO_ANALOG_PAGE_REGISTER, row.channel);
        }
        // If the selection failed the register write is skipped; it would otherwise land on the
        // channel selected before.
        if (status == HWA_SUCCESS) {
            status = _HwaTundroWriteAnalogReg8(handle, row.reg, external ? row.external : row.normal);
        }
        if (status != HWA_SUCCESS) {
            return status;
        }
    }
    return HWA_SUCCESS;
}

// Acts on the analog channel in effect at the time. The t102's caller selects its channel first;
// the t101's callers select none.
HWA_STATUS ModifyAnalog(HWA_ADAPTER_HANDLE handle, u32 reg, u8 clear, u8 set) {
    u8 value = 0;
    const HWA_STATUS status = _HwaTundroReadAnalogReg8(handle, reg, &value);
    if (status != HWA_SUCCESS) {
        return status;
    }
    return _HwaTundroWriteAnalogReg8(handle, reg, u8((value & ~clear) | set));
}

// Runs `body` with the MAC-register semaphore held; a refused semaphore is the result.
template <class Body> HWA_STATUS UnderMacSemaphore(tundro_hw* hw, Body body) {
    // Only a successful acquire reaches the body, so the release below pairs with exactly one
    // acquire. The body must hand its failures back as a status and return normally; the release
    // then runs on success and failure alike.
    const s32 taken = tundro_acquire_swfw_semaphore(hw, TUNDRO_SWFW_MAC_CSR);
    if (taken != TUNDRO_SUCCESS) {
        return HWA_STATUS(taken);
    }
    const HWA_STATUS status = body();
    tundro_release_swfw_semaphore(hw, TUNDRO_SWFW_MAC_CSR);
    return status;
}

// The t102's transceiver loopback controls on channel 4.
HWA_STATUS SetT102TransceiverAnalog(HWA_ADAPTER_HANDLE handle, bool on) {
    // Must run with the MAC-register semaphore held, as both callers do through UnderMacSemaphore.
    // The channel is selected first because the register numbers below count within it. The loop
    // bit is then changed and after it the enable bit, in the same order for on and off; a failure
    // skips the rest.
    HWA_STATUS status =
        _HwaTundroWriteAnalogReg8(handle, HWA_TUNDRO_ANALOG_PAGE_REGISTER, TUNDRO_ANALOG_CHANNEL_LOOPBACK);
    const u8 loop = TUNDRO_ANALOG_T102_XCVR_LOOPBACK_BIT;
    const u8 enable = TUNDRO_ANALOG_T102_XCVR_ENABLE_BIT;
    if (status == HWA_SUCCESS) {
        status = ModifyAnalog(handle, TUNDRO_ANALOG_T102_XCVR_LOOPBACK, on ? 0 : loop, on ? loop : 0);
    }
    if (status == HWA_SUCCESS) {
        status = ModifyAnalog(handle, TUNDRO_ANALOG_T102_XCVR_ENABLE, on ? 0 : enable, on ? enable : 0);
    }
    return status;
}

// AUTOC's link mode with the negotiation restarted; `extra` adds further bits.
void SetLinkMode(HWA_ADAPTER_HANDLE handle, u32 mode, u32 clear, u32 extra) {
    (void)_HwaModifyMacReg(handle, TUNDRO_AUTOC, TUNDRO_AUTOC_LMS_MASK | clear,
                           (mode & TUNDRO_AUTOC_LMS_MASK) | TUNDRO_AUTOC_AN_RESTART | extra);
}

bool IsT104OrT105(HWA_ADAPTER_HANDLE handle) {
    return MacIs(handle, HWA_TUNDRO_MAC_T104) || MacIs(handle, HWA_TUNDRO_MAC_T105);
}

// The copper PHY's state (device 7) with the message `format` of the state `expected` or "NOT".
void PrintPhyState(HWA_ADAPTER_HANDLE handle, u32 expected, const char* format, HWA_STATUS* status) {
    // `status` reports the read alone: a state other than the expected one changes only the
    // printed text. After a failed read nothing is printed, since there is no state to compare.
    u16 value = 0;
    *status = HwaReadPhyRegister16Ex(handle, TUNDRO_MDIO_MMD_AUTO_NEG, TUNDRO_PHY_STATE, &value);
    if (*status != HWA_SUCCESS) {
        return;
    }
    const bool reached = ((value >> TUNDRO_PHY_STATE_SHIFT) & TUNDRO_PHY_STATE_MASK) == expected;
    HwaMaskedDebugPrint(kProgress, format, reached ? "" : "NOT");
}

// The path operation hands over whole link settings while the dispatcher takes a mode number, so
// the mode is picked out here. NULL settings are refused before the handle is looked at.
HWA_STATUS PathOpApply(HWA_ADAPTER_HANDLE handle, HWA_LINK_SETTINGS* settings) {
    if (settings == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    return _HwaTundroApplyLoopbackMode(handle, settings->LoopbackMode);
}

} // namespace

// ---- dispatchers ------------------------------------------------------------------------------------------

HWA_STATUS _HwaTundroRevertLoopbackMode(HWA_ADAPTER_HANDLE handle, u32 mode) {
    // `mode` names the loop to undo and comes from the caller; iface->loopback_mode is not
    // consulted. That field is set to none at the end whatever the outcome, even for an unknown
    // mode, so the returned status is the only sign that a loop may still be on.
    HWA_TUNDRO_ADAPTER_INTERFACE* iface = _HwaTundroInterfaceOf(handle);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    HWA_STATUS status = HWA_SUCCESS;
    switch (mode) {
    case HWA_TUNDRO_LOOPBACK_NONE:
        break;
    case HWA_TUNDRO_LOOPBACK_MAC:
        (void)_HwaTundroRevertMacLoopback(handle);
        break;
    case HWA_TUNDRO_LOOPBACK_PHY:
        status = _HwaTundroRevertPhyLoopback(handle);
        break;
    case HWA_TUNDRO_LOOPBACK_TRANSCEIVER:
        status = _HwaTundroRevertTransceiverLoopback(handle);
        break;
    case HWA_TUNDRO_LOOPBACK_EXTERNAL:
        status = _HwaTundroRevertExternalLoopback(handle);
        break;
    default:
        status = HWA_NOT_IMPLEMENTED;
        break;
    }
    iface->loopback_mode = HWA_TUNDRO_LOOPBACK_NONE;
    return status;
}

HWA_STATUS _HwaTundroApplyLoopbackMode(HWA_ADAPTER_HANDLE handle, u32 mode) {
    // Recording the mode is left to the functions called below. NONE does nothing here: it does
    // not undo a loop that is on, which is the work of _HwaTundroRevertLoopbackMode, so changing
    // from one loop to another takes a revert and then an apply.
    if (_HwaTundroInterfaceOf(handle) == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    switch (mode) {
    case HWA_TUNDRO_LOOPBACK_NONE:
        return HWA_SUCCESS;
    case HWA_TUNDRO_LOOPBACK_MAC:
        (void)_HwaTundroApplyMacLoopback(handle);
        // Dropping the MAC function's status loses nothing: its one failure is an invalid handle,
        // and the check above has ruled that out.
        return HWA_SUCCESS;
    case HWA_TUNDRO_LOOPBACK_PHY:
        return _HwaTundroApplyPhyLoopback(handle);
    case HWA_TUNDRO_LOOPBACK_TRANSCEIVER:
        return _HwaTundroApplyTransceiverLoopback(handle);
    case HWA_TUNDRO_LOOPBACK_EXTERNAL:
        return _HwaTundroApplyExternalLoopback(handle);
    default:
        return HWA_NOT_IMPLEMENTED;
    }
}

void _HwaTundroInstallLoopbackOperations(HWA_TUNDRO_PATH_OPERATIONS* ops) {
    if (ops == NULL) {
        return;
    }
    ops->RevertLoopbackMode = _HwaTundroRevertLoopbackMode;
    ops->ApplyLoopbackMode = PathOpApply;
    ops->ClearT101MacLoopbackAnalog = _HwaTundroClearT101MacLoopbackAnalog;
}

// ---- MAC loopback -----------------------------------------------------------------------------------------

HWA_STATUS _HwaTundroApplyMacLoopback(HWA_ADAPTER_HANDLE handle) {
    HWA_TUNDRO_ADAPTER_INTERFACE* iface = _HwaTundroInterfaceOf(handle);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    HwaMaskedDebugPrint(HWA_DEBUG_LINK, "Entering MAC loopback\n");
    if (!HasMacLoopbackEnable(handle)) {
        // 10 Gb/s without negotiation, unless the settings force 1 Gb/s full duplex.
        const HWA_ADAPTER_STRUCTURE* adapter = _HwaHandleToAdapterStructure(handle);
        const u32 mode = adapter->LinkSettings.ForcedSpeedDuplex == TUNDRO_MAC_LOOPBACK_1G_FORCED
                             ? TUNDRO_AUTOC_LMS_1G_LINK_NO_AN
                             : TUNDRO_AUTOC_LMS_10G_LINK_NO_AN;
        SetLinkMode(handle, mode, 0, TUNDRO_AUTOC_FLU);
        // On the t102 a change of the link mode is followed by a pipeline reset, here as in the
        // other functions that call SetLinkMode. A new link-mode change for the t102 needs the
        // same.
        if (MacIs(handle, HWA_TUNDRO_MAC_T102)) {
            (void)tundro_reset_pipeline_t102(&iface->hw);
        }
    } else {
        (void)_HwaModifyMacReg(handle, TUNDRO_MACC, 0, TUNDRO_MACC_LOOPBACK);
    }
    (void)_HwaModifyMacReg(handle, TUNDRO_HLREG0, 0, TUNDRO_HLREG0_LPBK);
    if (MacIs(handle, HWA_TUNDRO_MAC_T101)) {
        (void)_HwaTundroSetT101MacLoopbackAnalog(handle);
    }
    HwaMaskedDebugPrint(kProgress, "Applied MAC loopback mode.\n");
    iface->loopback_mode = HWA_TUNDRO_LOOPBACK_MAC;
    return HWA_SUCCESS;
}

HWA_STATUS _HwaTundroRevertMacLoopback(HWA_ADAPTER_HANDLE handle) {
    // The loop bit goes off before the link mode is restored, so the negotiation is not restarted
    // into a loop. The t101's analog bits are not touched here;
    // _HwaTundroClearT101MacLoopbackAnalog is a separate operation for them.
    HWA_TUNDRO_ADAPTER_INTERFACE* iface = _HwaTundroInterfaceOf(handle);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    (void)_HwaModifyMacReg(handle, TUNDRO_HLREG0, TUNDRO_HLREG0_LPBK, 0);
    if (!HasMacLoopbackEnable(handle)) {
        // Only the link-mode select of the saved word is used, because SetLinkMode masks the rest
        // of it away. The FLU bit that the apply added is cleared in the same write, and the
        // register's remaining fields stay as they are.
        SetLinkMode(handle, iface->hw.mac.saved_autoneg_ctrl, TUNDRO_AUTOC_FLU, 0);
        if (MacIs(handle, HWA_TUNDRO_MAC_T102)) {
            (void)tundro_reset_pipeline_t102(&iface->hw);
        }
    } else {
        (void)_HwaModifyMacReg(handle, TUNDRO_MACC, TUNDRO_MACC_LOOPBACK, 0);
    }
    HwaMaskedDebugPrint(kProgress, "Cleared MAC loopback mode.\n");
    iface->loopback_mode = HWA_TUNDRO_LOOPBACK_NONE;
    return HWA_SUCCESS;
}

// The loop bit is set first and the receive controls follow until one fails.
// _HwaTundroClearT101MacLoopbackAnalog tests that same bit, so a setup that broke off among the
// receive controls can still be cleared.
HWA_STATUS _HwaTundroSetT101MacLoopbackAnalog(HWA_ADAPTER_HANDLE handle) {
    HWA_STATUS status = ModifyAnalog(handle, TUNDRO_ANALOG_T101_LOOPBACK, 0, TUNDRO_ANALOG_T101_LOOPBACK_MAC);
    for (u32 i = 0; i < TUNDRO_ANALOG_T101_RX_CTRL_COUNT && status == HWA_SUCCESS; i++) {
        status = ModifyAnalog(handle, TUNDRO_ANALOG_T101_RX_CTRL_FIRST + i, 0, TUNDRO_ANALOG_T101_RX_CTRL_LOOPBACK);
    }
    return status;
}

void _HwaTundroClearT101MacLoopbackAnalog(HWA_ADAPTER_HANDLE handle) {
    u8 value = 0;
    // The loop bit stands for the whole set: if it is clear or cannot be read, the receive
    // controls are left alone, so a call without a MAC loop changes nothing.
    if (_HwaTundroReadAnalogReg8(handle, TUNDRO_ANALOG_T101_LOOPBACK, &value) != HWA_SUCCESS ||
        (value & TUNDRO_ANALOG_T101_LOOPBACK_MAC) == 0) {
        return;
    }
    (void)_HwaTundroWriteAnalogReg8(handle, TUNDRO_ANALOG_T101_LOOPBACK, u8(value & ~TUNDRO_ANALOG_T101_LOOPBACK_MAC));
    // Unlike the loop that sets these bits, this one does not stop at a failure, so one register
    // that cannot be reached does not keep the others looping.
    for (u32 i = 0; i < TUNDRO_ANALOG_T101_RX_CTRL_COUNT; i++) {
        (void)ModifyAnalog(handle, TUNDRO_ANALOG_T101_RX_CTRL_FIRST + i, TUNDRO_ANALOG_T101_RX_CTRL_LOOPBACK, 0);
    }
}

// ---- PHY loopback -----------------------------------------------------------------------------------------

namespace {

// Apply and revert both ask this, so they accept the same PHYs. A type added here falls into the
// PCS register branch of both, unless it is a clause-22 PHY or sits on a t105.
bool SupportsPhyLoopback(const tundro_hw* hw) {
    switch (hw->phy.type) {
    case tundro_phy_tn:
    case tundro_phy_copper_int:
    case tundro_phy_t110:
    case tundro_phy_m88:
    case tundro_phy_t106_fw:
        return true;
    default:
        return false;
    }
}

// The t106_a's internal PHY follows its clause-22 PHY's loopback: the PMD's speed field and a restart.
HWA_STATUS SetT106aPmdSpeed(HWA_ADAPTER_HANDLE handle, const tundro_hw* hw, u32 speed) {
    // The new speed and the restart go in with one write. Unlike the sequences with a WaitRestart
    // step, nothing here waits for the restart to finish.
    const SbStep step = {SbKind::Modify, TUNDRO_IPHY_PMD_CTRL, TUNDRO_IPHY_PMD_CTRL_SPEED_MASK,
                         speed | TUNDRO_IPHY_PMD_CTRL_RESTART};
    return RunSbStep(handle, hw, step);
}

} // namespace

HWA_STATUS _HwaTundroApplyPhyLoopback(HWA_ADAPTER_HANDLE handle) {
    HWA_TUNDRO_ADAPTER_INTERFACE* iface = _HwaTundroInterfaceOf(handle);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    tundro_hw* hw = &iface->hw;
    if (!SupportsPhyLoopback(hw)) {
        return HWA_NOT_IMPLEMENTED;
    }
    // Every path answers its PHY's status: a PHY that could not be reached has not looped.
    HWA_STATUS status = HWA_SUCCESS;
    // The MAC type is tested before the PHY type, so a t105 takes this branch whichever of the
    // supported PHYs it reports.
    if (MacIs(handle, HWA_TUNDRO_MAC_T105)) {
        HwaMaskedDebugPrint(kProgress, "Setting up PHY System Interface - System Loopback\n");
        status = ModifyPhyRegister(handle, TUNDRO_MDIO_MMD_VENDOR, TUNDRO_PHY_T105_SYSTEM_LOOPBACK, 0,
                                   TUNDRO_PHY_T105_SYSTEM_LOOPBACK_BITS);
        (void)_HwaModifyMacReg(handle, TUNDRO_MACC, 0, TUNDRO_MACC_LOOPBACK);
    } else if (IsClause22Phy(hw)) {
        HwaMaskedDebugPrint(HWA_DEBUG_LINK, "Setting M88E1500 PHY into loopback at 1000 Mbps\n");
        status = ModifyClause22Register(handle, TUNDRO_MII_CONTROL, 0, TUNDRO_MII_CONTROL_LOOPBACK);
        if (MacIs(handle, HWA_TUNDRO_MAC_T106_A)) {
            // The PMD step is made even when the PHY write failed, and the PHY's error is then the
            // one returned.
            const HWA_STATUS pmd = SetT106aPmdSpeed(handle, hw, TUNDRO_IPHY_PMD_CTRL_SPEED_B29);
            status = status != HWA_SUCCESS ? status : pmd;
        }
    } else {
        HwaMaskedDebugPrint(kProgress, "Setting up PHY 10G PCS DSQ System Loopback\n");
        status = ModifyPhyRegister(handle, TUNDRO_MDIO_MMD_PCS, TUNDRO_PHY_PCS_CONTROL, 0,
                                   TUNDRO_PHY_PCS_LOOPBACK);
        // On MAC types with an enable of their own the PHY's PCS loop is joined by the MAC's bit;
        // the t101 and t102 use the PHY's bit alone.
        if (HasMacLoopbackEnable(handle)) {
            (void)_HwaModifyMacReg(handle, TUNDRO_MACC, 0, TUNDRO_MACC_LOOPBACK);
        }
    }
    if (status != HWA_SUCCESS) {
        return status;
    }
    // Only a loop that was accepted is waited for. The call then takes at least four seconds for
    // this PHY type.
    if (hw->phy.type == tundro_phy_tn) {
        // The copper PHY takes its time to loop its PCS.
        HwaDelayMilliseconds(4000);
    }
    HwaMaskedDebugPrint(kProgress, "Applied PHY loopback mode.\n");
    iface->loopback_mode = HWA_TUNDRO_LOOPBACK_PHY;
    return HWA_SUCCESS;
}

HWA_STATUS _HwaTundroRevertPhyLoopback(HWA_ADAPTER_HANDLE handle) {
    HWA_TUNDRO_ADAPTER_INTERFACE* iface = _HwaTundroInterfaceOf(handle);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    tundro_hw* hw = &iface->hw;
    if (!SupportsPhyLoopback(hw)) {
        return HWA_NOT_IMPLEMENTED;
    }
    HWA_STATUS status = HWA_SUCCESS;
    // The order is the reverse of the apply: the MAC's bit goes off first, the PHY's after it.
    if (MacIs(handle, HWA_TUNDRO_MAC_T105)) {
        (void)_HwaModifyMacReg(handle, TUNDRO_MACC, TUNDRO_MACC_LOOPBACK, 0);
        status = ModifyPhyRegister(handle, TUNDRO_MDIO_MMD_VENDOR, TUNDRO_PHY_T105_SYSTEM_LOOPBACK,
                                   TUNDRO_PHY_T105_SYSTEM_LOOPBACK_BITS, 0);
    } else if (IsClause22Phy(hw)) {
        status = ModifyClause22Register(handle, TUNDRO_MII_CONTROL, TUNDRO_MII_CONTROL_LOOPBACK, 0);
        if (MacIs(handle, HWA_TUNDRO_MAC_T106_A)) {
            const HWA_STATUS pmd = SetT106aPmdSpeed(handle, hw, TUNDRO_IPHY_PMD_CTRL_SPEED_B30);
            status = status != HWA_SUCCESS ? status : pmd;
        }
    } else {
        HwaMaskedDebugPrint(kProgress, "Undo PHY 10G PCS DSQ System Loopback\n");
        if (HasMacLoopbackEnable(handle)) {
            (void)_HwaModifyMacReg(handle, TUNDRO_MACC, TUNDRO_MACC_LOOPBACK, 0);
        }
        status = ModifyPhyRegister(handle, TUNDRO_MDIO_MMD_PCS, TUNDRO_PHY_PCS_CONTROL,
                                   TUNDRO_PHY_PCS_LOOPBACK, 0);
    }
    if (status == HWA_SUCCESS) {
        HwaMaskedDebugPrint(kProgress, "Cleared PHY loopback mode.\n");
    }
    iface->loopback_mode = HWA_TUNDRO_LOOPBACK_NONE;
    // A PHY still looping is the caller's to know: the loop switch then stops rather than apply the next.
    return status;
}

// ---- transceiver loopback ---------------------------------------------------------------------------------

HWA_STATUS _HwaTundroApplyTransceiverLoopback(HWA_ADAPTER_HANDLE handle) {
    HWA_TUNDRO_ADAPTER_INTERFACE* iface = _HwaTundroInterfaceOf(handle);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    tundro_hw* hw = &iface->hw;
    // Device ids are tested before MAC types.
    if (const std::optional<DeviceLoops> loops = DeviceLoopsOf(DeviceOf(handle))) {
        return RunSbSequence(handle, hw, loops->apply, true);
    }
    if (MacIs(handle, HWA_TUNDRO_MAC_T101)) {
        HwaMaskedDebugPrint(kProgress, "Setting up Mossa loopback\n");
        (void)ModifyAnalog(handle, TUNDRO_ANALOG_T101_LOOPBACK, 0, TUNDRO_ANALOG_T101_LOOPBACK_XCVR);
        (void)ModifyAnalog(handle, TUNDRO_ANALOG_T101_LANE_CTRL, 0, TUNDRO_ANALOG_T101_LANE_CTRL_LOOPBACK);
        iface->loopback_mode = HWA_TUNDRO_LOOPBACK_TRANSCEIVER;
        return HWA_SUCCESS;
    }
    if (MacIs(handle, HWA_TUNDRO_MAC_T102)) {
        HwaMaskedDebugPrint(kProgress, "Setting up Jelt loopback\n");
        // The serial link mode is selected and the pipeline reset before the analog loop is
        // closed; the revert goes the other way round.
        SetLinkMode(handle, TUNDRO_AUTOC_LMS_10G_SERIAL, 0, 0);
        (void)tundro_reset_pipeline_t102(hw);
        // The semaphore has to cover the channel selection as well as the register changes,
        // because a channel selected by someone else in between would redirect the writes.
        const HWA_STATUS status = UnderMacSemaphore(hw, [&] { return SetT102TransceiverAnalog(handle, true); });
        if (status != HWA_SUCCESS) {
            return status;
        }
        HwaMaskedDebugPrint(kProgress, "Applied transceiver loopback mode.\n");
        iface->loopback_mode = HWA_TUNDRO_LOOPBACK_TRANSCEIVER;
        return HWA_SUCCESS;
    }
    // The && binds first: the KR PHY needs a t106_x, while the KX4 PHY qualifies on any MAC type
    // that gets this far.
    if ((MacIs(handle, HWA_TUNDRO_MAC_T106_X) && hw->phy.type == tundro_phy_t106_kr) ||
        hw->phy.type == tundro_phy_t106_kx4) {
        // Without the explicit span the two arrays, of 2 and 7 steps, would both become a plain
        // pointer and the step count would be lost; kApplyKr converts to match. The run is
        // unchecked, so later steps are still made after a failure.
        const HWA_STATUS status = RunSbSequence(
            handle, hw, hw->phy.type == tundro_phy_t106_kx4 ? std::span<const SbStep>(kApplyKx4) : kApplyKr,
            false);
        if (status == HWA_SUCCESS) {
            iface->loopback_mode = HWA_TUNDRO_LOOPBACK_TRANSCEIVER;
        }
        return status;
    }
    return HWA_NOT_IMPLEMENTED;
}

HWA_STATUS _HwaTundroRevertTransceiverLoopback(HWA_ADAPTER_HANDLE handle) {
    HWA_TUNDRO_ADAPTER_INTERFACE* iface = _HwaTundroInterfaceOf(handle);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    tundro_hw* hw = &iface->hw;
    // Device ids are tested before MAC types.
    if (const std::optional<DeviceLoops> loops = DeviceLoopsOf(DeviceOf(handle))) {
        return RunSbSequence(handle, hw, loops->revert, true);
    }
    if (MacIs(handle, HWA_TUNDRO_MAC_T101)) {
        HwaMaskedDebugPrint(kProgress, "Clearing Mossa loopback\n");
        (void)ModifyAnalog(handle, TUNDRO_ANALOG_T101_LOOPBACK, TUNDRO_ANALOG_T101_LOOPBACK_XCVR, 0);
        (void)ModifyAnalog(handle, TUNDRO_ANALOG_T101_LANE_CTRL, TUNDRO_ANALOG_T101_LANE_CTRL_LOOPBACK, 0);
        iface->loopback_mode = HWA_TUNDRO_LOOPBACK_NONE;
        return HWA_SUCCESS;
    }
    if (MacIs(handle, HWA_TUNDRO_MAC_T102)) {
        HwaMaskedDebugPrint(kProgress, "Clearing Jelt loopback\n");
        // The analog loop is opened before the link mode goes back. Its status is kept and
        // returned at the end, after the link mode and the recorded mode have been reset.
        const HWA_STATUS status = UnderMacSemaphore(hw, [&] { return SetT102TransceiverAnalog(handle, false); });
        // The link mode goes back whether or not the analog side could be reached.
        SetLinkMode(handle, hw->mac.saved_autoneg_ctrl, 0, 0);
        (void)tundro_reset_pipeline_t102(hw);
        HwaMaskedDebugPrint(kProgress, "Cleared transceiver loopback mode.\n");
        iface->loopback_mode = HWA_TUNDRO_LOOPBACK_NONE;
        return status;
    }
    // This condition must stay the same as in the apply, or a loop could be made that this
    // function does not recognise.
    if ((MacIs(handle, HWA_TUNDRO_MAC_T106_X) && hw->phy.type == tundro_phy_t106_kr) ||
        hw->phy.type == tundro_phy_t106_kx4) {
        return RunSbSequence(
            handle, hw, hw->phy.type == tundro_phy_t106_kx4 ? std::span<const SbStep>(kRevertKx4) : kRevertKr,
            false);
    }
    return HWA_NOT_IMPLEMENTED;
}

// ---- external loopback ------------------------------------------------------------------------------------

namespace {

// The fibre t102's serial link with a module that loops at 10 Gb/s takes the analog settings of a plug.
constexpr u64 kPhysicalLayer10GSr = 0x10;
constexpr u64 kPhysicalLayer10GLr = 0x40;

HWA_STATUS ApplyFiberExternalLoopback(HWA_ADAPTER_HANDLE handle, tundro_hw* hw) {
    HwaMaskedDebugPrint(kProgress, "Setting external loopback for fiber\n");
    HWA_STATUS status = HWA_SUCCESS;
    // The analog values are changed only on this board, with the serial field at SFI and the layer
    // exactly one of the two values: a module that reports both, 0x10 | 0x40 = 0x50, does not
    // match. In other cases, a failed layer read included, nothing is written and the status stays
    // success.
    if (DeviceOf(handle) == TUNDRO_DEV_ID_T102_6 &&
        (_HwaReadMacReg(handle, TUNDRO_AUTOC2) & TUNDRO_AUTOC2_10G_SERIAL_MASK) == TUNDRO_AUTOC2_10G_SFI) {
        u64 layer = 0;
        if (HwaGetPhysicalLayer(handle, &layer) == HWA_SUCCESS &&
            (layer == kPhysicalLayer10GSr || layer == kPhysicalLayer10GLr)) {
            HwaMaskedDebugPrint(kProgress, "Applying analog settings for external loopback\n");
            status = UnderMacSemaphore(hw, [&] { return WriteT102AnalogSettings(handle, true); });
            // The pipeline is reset after UnderMacSemaphore has released the semaphore, and not at
            // all if the analog writes failed.
            if (status == HWA_SUCCESS) {
                (void)tundro_reset_pipeline_t102(hw);
            }
        }
    }
    if (status == HWA_SUCCESS) {
        HwaMaskedDebugPrint(kProgress, "Applied external loopback mode.\n");
    }
    return status;
}

HWA_STATUS ApplyCopperExternalLoopback(HWA_ADAPTER_HANDLE handle) {
    HwaMaskedDebugPrint(kProgress, "Setting external loopback for copper\n");
    HWA_STATUS status = ModifyPhyRegister(handle, TUNDRO_MDIO_MMD_PMA_PMD, TUNDRO_PHY_EXTERNAL_LOOPBACK, 0,
                                          TUNDRO_PHY_EXTERNAL_LOOPBACK_ON);
    if (status != HWA_SUCCESS) {
        return status;
    }
    HwaMaskedDebugPrint(kProgress, "Applied external loopback mode.\n");
    // A failed read of the state becomes the function's result, while a state other than looped is
    // only printed.
    PrintPhyState(handle, TUNDRO_PHY_STATE_LOOPBACK, "External loopback mode %s established.\n", &status);
    return status;
}

// The t105 waits for the link through the plug, then sets the PHY up for it.
void FinishT105ExternalLoopback(HWA_ADAPTER_HANDLE handle) {
    // The wait is bounded: after HWA_TUNDRO_EXTERNAL_LINK_POLLS passes, with a delay in each, the
    // setup register is written all the same. No status is returned, so a link that stays down
    // does not change the result of the apply.
    for (u32 poll = 0; poll < HWA_TUNDRO_EXTERNAL_LINK_POLLS; poll++) {
        HWA_LINK_STATE state = {};
        state.Size = sizeof(state);
        // Only the low byte is compared: 0x0101 counts as an established link, 0x0100 does not. A
        // failed query counts as no link and the polling goes on.
        if (HwaGetLinkState(handle, &state) == HWA_SUCCESS && (state.LinkEstablished & 0xFFu) == 1) {
            break;
        }
        HwaDelayMicroseconds(HWA_TUNDRO_EXTERNAL_LINK_POLL_US);
    }
    (void)HwaWritePhyRegister16Ex(handle, TUNDRO_MDIO_MMD_PCS, TUNDRO_PHY_T105_LOOPBACK_SETUP,
                                  TUNDRO_PHY_T105_LOOPBACK_SETUP_ON);
}

} // namespace

HWA_STATUS _HwaTundroApplyExternalLoopback(HWA_ADAPTER_HANDLE handle) {
    HWA_TUNDRO_ADAPTER_INTERFACE* iface = _HwaTundroInterfaceOf(handle);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    tundro_hw* hw = &iface->hw;
    HWA_STATUS status = HWA_SUCCESS;
    // Cleared for the t110 PHY only, which lets that branch share the error check below without
    // recording the external mode.
    bool modeSet = true;
    // The first match wins, so the order is part of the logic. Fibre media is taken before any PHY
    // type, and a clause-22 PHY before the device and MAC tests: a t106_x with such a PHY switches
    // the bit on page 6 and does not reach the backplane branch.
    if (HwaGetMediaType(handle) == 1) {
        status = ApplyFiberExternalLoopback(handle, hw);
    } else if (IsClause22Phy(hw)) {
        status = SetClause22ExternalLoopback(handle, true);
    } else if (DeviceOf(handle) == TUNDRO_DEV_ID_T102_7) {
        // Nothing is programmed for this board, nor for the backplane below; the mode is only
        // recorded.
        HwaMaskedDebugPrint(kProgress, "Setting external loopback for XAUI\n");
        HwaMaskedDebugPrint(kProgress, "Applied external loopback mode.\n");
    } else if (IsT104OrT105(handle)) {
        status = ApplyCopperExternalLoopback(handle);
    } else if (MacIs(handle, HWA_TUNDRO_MAC_T106_X)) {
        HwaMaskedDebugPrint(kProgress, "Setting external loopback for Backplane\n");
        HwaMaskedDebugPrint(kProgress, "Applied external loopback mode.\n");
    } else if (hw->phy.type == tundro_phy_t110) {
        modeSet = false;
        // A PHY that could not be reached has not looped: saying so beats a loop test on a plain link.
        status = ModifyPhyRegister(handle, TUNDRO_MDIO_MMD_PMA_PMD, TUNDRO_PHY_EXTERNAL_LOOPBACK, 0,
                                   TUNDRO_PHY_EXTERNAL_LOOPBACK_ON);
    } else {
        return HWA_NOT_IMPLEMENTED;
    }
    if (status != HWA_SUCCESS) {
        return status;
    }
    if (modeSet) {
        iface->loopback_mode = HWA_TUNDRO_LOOPBACK_EXTERNAL;
    }
    // Tested on the MAC type alone, so it follows whichever branch a t105 took above, fibre
    // included.
    if (MacIs(handle, HWA_TUNDRO_MAC_T105)) {
        FinishT105ExternalLoopback(handle);
    }
    return HWA_SUCCESS;
}

HWA_STATUS _HwaTundroRevertExternalLoopback(HWA_ADAPTER_HANDLE handle) {
    HWA_TUNDRO_ADAPTER_INTERFACE* iface = _HwaTundroInterfaceOf(handle);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    tundro_hw* hw = &iface->hw;
    HWA_STATUS status = HWA_SUCCESS;
    if (MacIs(handle, HWA_TUNDRO_MAC_T105)) {
        (void)HwaWritePhyRegister16Ex(handle, TUNDRO_MDIO_MMD_PCS, TUNDRO_PHY_T105_LOOPBACK_SETUP, 0);
    }
    if (IsT104OrT105(handle)) {
        (void)ModifyPhyRegister(handle, TUNDRO_MDIO_MMD_PMA_PMD, TUNDRO_PHY_EXTERNAL_LOOPBACK,
                                TUNDRO_PHY_EXTERNAL_LOOPBACK_ON, 0);
        HwaMaskedDebugPrint(kProgress, "Cleared external loopback mode.\n");
        // The copper PHY goes back to negotiating.
        HwaDelayMilliseconds(2000);
        // A separate status is used, so a state that cannot be read does not become the result of
        // the revert.
        HWA_STATUS read = HWA_SUCCESS;
        PrintPhyState(handle, TUNDRO_PHY_STATE_AUTONEG, "PHY state %s moved to autonegotiation.\n", &read);
    } else if (IsClause22Phy(hw)) {
        status = SetClause22ExternalLoopback(handle, false);
    } else if (!MacIs(handle, HWA_TUNDRO_MAC_T102)) {
        status = hw->phy.type != tundro_phy_t110
                     ? HWA_NOT_IMPLEMENTED
                     : ModifyPhyRegister(handle, TUNDRO_MDIO_MMD_PMA_PMD, TUNDRO_PHY_EXTERNAL_LOOPBACK,
                                         TUNDRO_PHY_EXTERNAL_LOOPBACK_ON, 0);
    } else {
        // The normal values are written on any t102 that gets here, without asking whether the
        // apply used the external ones. The module or the serial field may have changed since, so
        // repeating the apply's tests could give another answer and leave the external values in
        // place.
        status = UnderMacSemaphore(hw, [&] {
            HwaMaskedDebugPrint(kProgress, "Applying default analog settings\n");
            return WriteT102AnalogSettings(handle, false);
        });
        if (status == HWA_SUCCESS) {
            (void)tundro_reset_pipeline_t102(hw);
            HwaMaskedDebugPrint(kProgress, "Cleared external loopback mode.\n");
        }
    }
    // Recorded as none even when the revert failed; the status carries the failure.
    iface->loopback_mode = HWA_TUNDRO_LOOPBACK_NONE;
    return status;
}
