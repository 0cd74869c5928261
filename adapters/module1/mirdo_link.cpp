// The 10/100 family: the configure byte map, MDI transactions, PHY identification, link set-up for copper
// and fibre boards, flow control, loopback, link state, the LED and the MDI/MDI-X setting.
#include <cstdio>
#include <cstring>

#include "device_api.h"
#include "hwadebug.h"
#include "hwapcicfg.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "mirdo_i.h"

namespace {

// Turns the two-bit speed code of a PHY into the one-bit values used by the link settings. Code 0
// gives 1 (10 half) and code 3 gives 8 (100 full). The name table below shares the index, so the
// two must keep the same order.
constexpr u32 kSpeedBits[4] = {1, 2, 4, 8};
constexpr const char* kSpeedNames[4] = {"10_HALF", "10_FULL", "100_HALF", "100_FULL"};

// Configure bytes the family changes.
constexpr u32 kByteCount = 0;
// Only bits 7:6 of this byte select loopback: 00 for none, 01 for MAC, 11 for PHY. The other six
// bits carry unrelated defaults and have to be preserved.
constexpr u32 kByteLoopback = 10;
constexpr u32 kBytePauseLow = 16;
constexpr u32 kBytePauseHigh = 17;
// Shared by two features: bit 6 is full duplex and bits 2 to 4 are flow control. Each writer
// changes its own bits and keeps the rest, or link set-up and flow control would undo each other.
constexpr u32 kByteDuplexFlow = 19;
constexpr u8 kLoopbackField = 0xC0;
constexpr u8 kLoopbackMac = 0x40;
constexpr u8 kLoopbackPhy = 0xC0;
constexpr u8 kFullDuplex = 0x40;
// Works the other way round from the next two: it is set for flow-control settings 0 and 1 and
// cleared for 2 and 3.
constexpr u8 kFlowBit2 = 0x04;
constexpr u8 kFlowBit3 = 0x08;
constexpr u8 kFlowBit4 = 0x10;

constexpr u32 kLoopbackNone = 0;
constexpr u32 kLoopbackMacMode = 1;
constexpr u32 kLoopbackPhyMode = 2;
constexpr u32 kLoopbackExternal = 4; // LOOPBACK_MODE_EXTERNAL_10_100
// Has two roles. As a loopback or speed setting it means that nothing is to be changed, and in a
// link state it marks a field whose value is not known.
constexpr u32 kNoChange = 0xFFFF;

constexpr u32 kAutoNegPolls = 55;
constexpr u32 kLinkPollMs = 100;

// Polls status register 1 (read twice: its link bit latches low) for `bit`, 55 x 100 ms.
HWA_STATUS WaitForStatusBit(HWA_ADAPTER_HANDLE handle, u16 bit) {
    for (u32 i = 0; i < kAutoNegPolls; ++i) {
        (void)_HwaReadPhyReg(handle, MIRDO_PHY_STATUS);
        if ((_HwaReadPhyReg(handle, MIRDO_PHY_STATUS) & bit) != 0) {
            return HWA_SUCCESS;
        }
        // The sleep follows a failed test, so a bit that is already set returns without delay. The
        // last failed poll sleeps too, which makes a full miss 55 x 100 ms = 5.5 s.
        HwaDelayMilliseconds(kLinkPollMs);
    }
    return HWA_ADAPTER_NO_LINK;
}

// The debug mask pushed for the link set-up and the loopback change, popped on scope exit.
class PushedLinkMask {
  public:
    // The push stores its depth in depth_ and the pop hands the same value back, so each object
    // undoes its own push however the scope is left.
    PushedLinkMask() { (void)HwaPushDebugMaskIfEnabled(HWA_DEBUG_LINK, HWA_DEBUG_PHY_WRITE, &depth_, TRUE); }
    ~PushedLinkMask() { (void)HwaPopDebugMaskIfEnabled(HWA_DEBUG_LINK, depth_); }
    // A copy would carry the same depth and pop the mask a second time.
    PushedLinkMask(const PushedLinkMask&) = delete;
    PushedLinkMask& operator=(const PushedLinkMask&) = delete;

  private:
    u32 depth_ = 0;
};

} // namespace

// ---- PHY access ----------------------------------------------------------------------------------------

u32 _HwaMirdoGetPhyAddress(HWA_ADAPTER_HANDLE handle) {
    return _HwaMirdoIsFiberBoard(_HwaMirdoAdapterOf(handle)) ? MIRDO_FIBER_PHY_ADDRESS
                                                             : MIRDO_COPPER_PHY_ADDRESS;
}

namespace {

// One MDI transaction: the value the last poll read (bits 15:0), and whether the controller set the ready
// bit within 100 polls (0xC86A0004 when not).
HWA_STATUS MdiTransaction(HWA_ADAPTER_HANDLE handle, u32 phyAddress, u32 opcode, u32 reg, u16 data,
                          u16* out) {
    // Each field is kept inside its five bits: a wider number would spill into the PHY address or the
    // opcode and turn the transaction into another one.
    const u32 word = opcode | data | ((reg & MIRDO_MDI_FIELD_MASK) << MIRDO_MDI_REGISTER_SHIFT) |
                     ((phyAddress & MIRDO_MDI_FIELD_MASK) << MIRDO_MDI_PHY_SHIFT);
    (void)HwaWriteMacRegister32(handle, MIRDO_MDI_CONTROL, word);
    // Starts at zero so that a register read that stores nothing leaves the ready bit clear. The
    // loop then runs on to the time-out instead of testing an undefined value.
    u32 value = 0;
    HWA_STATUS status = HWA_TIMEOUT_ERROR;
    for (u32 polls = 0; polls < MIRDO_MDI_POLLS; ++polls) {
        // The wait comes before the read, so the register is first looked at one interval after
        // the command was written. A transaction that never completes costs MIRDO_MDI_POLLS of
        // these intervals.
        HwaDelayMicroseconds(MIRDO_MDI_POLL_US);
        (void)HwaReadMacRegister32(handle, MIRDO_MDI_CONTROL, &value);
        if ((value & MIRDO_MDI_READY) != 0) {
            status = HWA_SUCCESS;
            break;
        }
    }
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_PHY_READ | HWA_DEBUG_PHY_WRITE,
                            "_HwaMirdoMdioCtrl: PHY operation timed out!!!\n");
    } else if (value == HWA_PCI_NO_ANSWER_DWORD) {
        // A silent device reads all ones, ready bit included: neither the value nor the write is real.
        const HWA_STATUS answer = _HwaMirdoDeviceAnswers(handle);
        // All ones is also a possible genuine word, so the device is asked by another route. If it
        // answers, the status stays HWA_SUCCESS and 0xFFFF is handed on as the register's value.
        status = answer != HWA_SUCCESS ? answer : status;
    }
    *out = (u16)(value & MIRDO_MDI_DATA_MASK);
    // The output has been stored whatever the status is. After a time-out it holds the low 16 bits
    // of the last word polled, so callers have to look at the status before using it.
    return status;
}

} // namespace

u16 _HwaMirdoMdioCtrl(HWA_ADAPTER_HANDLE handle, u32 phyAddress, u32 opcode, u32 reg, u16 data) {
    u16 value = 0;
    (void)MdiTransaction(handle, phyAddress, opcode, reg, data, &value);
    return value;
}

// A transaction that never completes is reported (0xC86A0004), not passed off as a register value. An MII
// PHY has 32 registers: a larger number (a paged request, say) is refused rather than aliased onto another
// register or another PHY address.
HWA_STATUS _HwaMirdoReadPhyRegister16(HWA_ADAPTER_HANDLE handle, u32 reg, u16* value) {
    if (_HwaMirdoAdapterOf(handle) == NULL || value == NULL || reg > MIRDO_MDI_FIELD_MASK) {
        return HWA_PARAMETER_INVALID;
    }
    return MdiTransaction(handle, _HwaMirdoGetPhyAddress(handle), MIRDO_MDI_READ, reg, 0, value);
}

// A write polls for the ready bit just as a read does, so HWA_SUCCESS means the controller
// reported the transaction complete. The data bits seen by the last poll are of no use here and
// are dropped.
HWA_STATUS _HwaMirdoWritePhyRegister16(HWA_ADAPTER_HANDLE handle, u32 reg, u16 value) {
    if (_HwaMirdoAdapterOf(handle) == NULL || reg > MIRDO_MDI_FIELD_MASK) {
        return HWA_PARAMETER_INVALID;
    }
    u16 last = 0;
    return MdiTransaction(handle, _HwaMirdoGetPhyAddress(handle), MIRDO_MDI_WRITE, reg, value, &last);
}

HWA_STATUS _HwaMirdoGetPhyId(HWA_ADAPTER_HANDLE handle, u32* id) {
    if (_HwaMirdoAdapterOf(handle) == NULL || id == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    *id = (u32)_HwaReadPhyReg(handle, MIRDO_PHY_ID1) << 16 | _HwaReadPhyReg(handle, MIRDO_PHY_ID2);
    return HWA_SUCCESS;
}

BOOLEAN _HwaMirdoIsPhyGroupA(HWA_ADAPTER_HANDLE handle) {
    u32 id = 0;
    if (_HwaMirdoGetPhyId(handle, &id) != HWA_SUCCESS) {
        return FALSE;
    }
    for (u32 a : MIRDO_PHY_IDS_A) {
        // All 32 bits must match. A PHY whose id differs from an entry in a single low bit is
        // outside the group and is handled through the standard registers.
        if (a == id) {
            return TRUE;
        }
    }
    return FALSE;
}

// ---- configure byte map
// ------------------------------------------------------------------------------------

void _HwaMirdoSetDefaultConfigurationByteMap(HWA_ADAPTER_HANDLE handle) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaMirdoAdapterOf(handle);
    if (adapter == NULL) {
        return;
    }
    HwaMaskedDebugPrint(HWA_DEBUG_START_STOP_RESET, "Setup default config byte map\n");
    HWA_MIRDO_ADAPTER_INTERFACE* record = _HwaMirdoGetInterface(adapter);
    u8* map = record->ConfigureByteMap;
    // Clearing first fixes the value of the bytes not named below: 2 to 5, 9, 11, 13 and 22 to 31
    // stay zero.
    std::memset(map, 0, MIRDO_CONFIGURE_BYTES);
    // 0x18 is 24 and 0x16 is 22, depending on whether the MAC has HWA_MIRDO_CAP_NEWER. The command
    // block still receives all 32 bytes in either case.
    map[kByteCount] = _HwaMirdoMacHas((u32)adapter->MacType, HWA_MIRDO_CAP_NEWER) ? 0x18 : 0x16;
    map[1] = 0x08;
    map[6] = 0x32;
    map[7] = 0x07;
    map[8] = 0x01;
    // 0x2B is 0010 1011 in binary. Bits 7:6 are clear, so the default map has no loopback.
    map[kByteLoopback] = 0x2B;
    map[12] = 0x60;
    map[14] = 0xF2;
    map[15] = 0x49;
    map[kBytePauseLow] = 0x00;
    // Together with the zero in the low byte this makes the default pause time 0x4000, or 16384.
    map[kBytePauseHigh] = 0x40;
    // A time set before the start (or before a return to the defaults) is the one the adapter runs with.
    if (record->PauseTimeRequested != 0) {
        map[kBytePauseLow] = record->RequestedPauseTime[0];
        map[kBytePauseHigh] = record->RequestedPauseTime[1];
    }
    map[18] = 0xF2;
    // The full-duplex bit (0x40) and the three flow-control bits are clear here. A link set-up has
    // to run after this function for the map to carry the chosen duplex and flow control again.
    map[kByteDuplexFlow] = 0x80;
    map[20] = 0x3F;
    map[21] = 0x05;
}

HWA_STATUS _HwaMirdoFillConfigureCb(HWA_ADAPTER_HANDLE handle, u8* cb, void* data, u32 length) {
    (void)data;
    (void)length;
    HWA_MIRDO_ADAPTER_INTERFACE* record = _HwaMirdoInterfaceOf(handle);
    if (record == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    const u16 command = MIRDO_CB_CONFIGURE;
    // The block is a plain byte image, so the 16-bit command goes in by memcpy, which makes no
    // demand on the alignment of cb.
    std::memcpy(cb + MIRDO_CB_COMMAND, &command, sizeof(command));
    std::memcpy(cb + MIRDO_CB_DATA, record->ConfigureByteMap, MIRDO_CONFIGURE_BYTES);
    // Bytes 0x00 and 0x40 give 0x40 << 8 | 0x00 = 0x4000. This runs while the block is being
    // filled, before the controller has accepted it.
    record->PauseTime =
        (u16)(record->ConfigureByteMap[kBytePauseHigh] << 8 | record->ConfigureByteMap[kBytePauseLow]);
    return HWA_SUCCESS;
}

HWA_STATUS _HwaMirdoGetConfigurationByteMap(HWA_ADAPTER_HANDLE handle, u8* buffer, u32* size) {
    HWA_MIRDO_ADAPTER_INTERFACE* record = _HwaMirdoInterfaceOf(handle);
    if (record == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (size == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    if (*size < MIRDO_CONFIGURE_BYTES) {
        *size = MIRDO_CONFIGURE_BYTES;
        return HWA_NOT_ENOUGH_SPACE;
    }
    if (buffer == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    std::memcpy(buffer, record->ConfigureByteMap, MIRDO_CONFIGURE_BYTES);
    return HWA_SUCCESS;
}

HWA_STATUS _HwaMirdoSetConfigurationByteMap(HWA_ADAPTER_HANDLE handle, u8* map, u32* size) {
    HWA_MIRDO_ADAPTER_INTERFACE* record = _HwaMirdoInterfaceOf(handle);
    if (record == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (size == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    if (*size < MIRDO_CONFIGURE_BYTES) {
        *size = MIRDO_CONFIGURE_BYTES;
        return HWA_NOT_ENOUGH_SPACE;
    }
    if (map == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    // The map the controller runs on stays the record's until it has taken the new one.
    u8 previous[MIRDO_CONFIGURE_BYTES];
    std::memcpy(previous, record->ConfigureByteMap, MIRDO_CONFIGURE_BYTES);
    // The record must hold the new map before the command is issued, because the filler copies
    // from the record and not from the caller's buffer.
    std::memcpy(record->ConfigureByteMap, map, MIRDO_CONFIGURE_BYTES);
    HwaMaskedDebugPrint(HWA_DEBUG_INIT, "_HwaMirdoSetConfigurationByteMap: issuing configure command\n");
    const HWA_STATUS status = _HwaMirdoExecuteCb(handle, NULL, 0, _HwaMirdoFillConfigureCb);
    if (status != HWA_SUCCESS) {
        // The restore comes before either recovery step. Both the repeated configure command and
        // the controller reset take their map from the record, so in the other order they would
        // send the rejected map again.
        std::memcpy(record->ConfigureByteMap, previous, MIRDO_CONFIGURE_BYTES);
        // A block the unit completed without OK may have been taken all the same: the previous map goes
        // again, so that the controller runs on the map the record keeps. A command the unit never
        // answered leaves it taking nothing more: the controller is reset and brought back on that map.
        if (status == HWA_CONFIGURATION_FAILED) {
            (void)_HwaMirdoExecuteCb(handle, NULL, 0, _HwaMirdoFillConfigureCb);
        } else if (status == HWA_TIMEOUT_ERROR) {
            (void)_HwaMirdoRecoverCommandUnit(handle);
        }
    }
    // This is the status of the first command, even when the fallback worked, so the caller learns
    // that its map was not taken.
    return status;
}

void _HwaMirdoPrintConfigurationByteMap(HWA_ADAPTER_STRUCTURE* adapter) {
    HWA_MIRDO_ADAPTER_INTERFACE* record = _HwaMirdoGetInterface(adapter);
    const HWA_DEBUG_MASK mask = HWA_DEBUG_START_STOP_RESET | HWA_DEBUG_LINK;
    // Leaves before any formatting when neither debug class is on. The NULL test is needed because
    // the adapter comes in directly, without the handle lookup.
    if (record == NULL || (HwaGetDebugMask() & mask) == 0) {
        return;
    }
    HwaMaskedDebugPrint(mask, "Printing configuration byte map\n");
    // Four rows of eight cover exactly the 32 bytes of the map. If MIRDO_CONFIGURE_BYTES changes,
    // these counts have to change with it.
    for (u32 row = 0; row < 4; ++row) {
        char line[64];
        int used = std::snprintf(line, sizeof(line), "0x%02X: ", row * 8);
        // A row needs 6 characters for the label and 8 x 3 for the bytes, 30 in all, so it fits
        // the 64-byte line. The two tests on used stop the row after a formatting error or a full
        // buffer, before the remaining size could wrap round.
        for (u32 i = 0; i < 8 && used > 0 && (size_t)used < sizeof(line); ++i) {
            used += std::snprintf(line + used, sizeof(line) - (size_t)used, "%02X ",
                                  record->ConfigureByteMap[row * 8 + i]);
        }
        HwaMaskedDebugPrint(mask, "%s\n", line);
    }
}

// ---- link set-up
// ---------------------------------------------------------------------------------------------

HWA_STATUS _HwaMirdoSetFlowControl(HWA_ADAPTER_HANDLE handle) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaMirdoAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    u8* map = _HwaMirdoGetInterface(adapter)->ConfigureByteMap;
    const u32 setting = adapter->LinkSettings.AutoNegAdvertisedFlowControl;
    u16 advertise = _HwaReadPhyReg(handle, MIRDO_PHY_ADVERTISE);
    if (setting == 0) {
        HwaMaskedDebugPrint(HWA_DEBUG_LINK, "Setting flow control to none\n");
        advertise &= (u16)~MIRDO_PHY_ADVERTISE_PAUSE;
    } else {
        advertise |= MIRDO_PHY_ADVERTISE_PAUSE;
    }
    _HwaWritePhyReg(handle, MIRDO_PHY_ADVERTISE, advertise);
    // A reference, so the cases edit the record's map in place and leave the duplex bit alone.
    // Starting from the default 0x80, setting 0 gives 0x84, 1 gives 0x8C, 2 gives 0x80 and 3 gives
    // 0x98.
    u8& b = map[kByteDuplexFlow];
    switch (setting) {
    case 0:
        b = (u8)((b | kFlowBit2) & ~(kFlowBit3 | kFlowBit4));
        return HWA_SUCCESS;
    case 1:
        b = (u8)(b | kFlowBit2 | kFlowBit3);
        return HWA_SUCCESS;
    case 2:
        b = (u8)(b & ~kFlowBit2);
        return HWA_SUCCESS;
    case 3:
        b = (u8)((b & ~kFlowBit2) | kFlowBit3 | kFlowBit4);
        return HWA_SUCCESS;
    default:
        return HWA_PARAMETER_INVALID;
    }
}

HWA_STATUS _HwaMirdoSetForcedSpeedDuplex(HWA_ADAPTER_HANDLE handle, HWA_LINK_SETTINGS* settings) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaMirdoAdapterOf(handle);
    if (adapter == NULL || settings == NULL) {
        return HWA_SUCCESS;
    }
    u8* map = _HwaMirdoGetInterface(adapter)->ConfigureByteMap;
    u16 control = _HwaReadPhyReg(handle, MIRDO_PHY_CONTROL);
    // With auto-negotiation left on, the PHY would choose speed and duplex itself and ignore the
    // forced bits. Loopback is cleared so that the forced link goes out on the wire.
    control &= (u16) ~(MIRDO_PHY_CONTROL_AUTONEG | MIRDO_PHY_CONTROL_LOOPBACK);
    HWA_STATUS result = HWA_SUCCESS;
    const u16 both = MIRDO_PHY_CONTROL_SPEED100 | MIRDO_PHY_CONTROL_FULL_DUPLEX;
    // The settings are single bits, not an index: 1, 2, 4 and 8. Each case changes the duplex in
    // the PHY and in the byte map together, because a MAC and a PHY that disagree on duplex make a
    // link that loses frames.
    switch (settings->ForcedSpeedDuplex) {
    case 1:
        control &= (u16)~both;
        map[kByteDuplexFlow] &= (u8)~kFullDuplex;
        break;
    case 2:
        control = (u16)((control & ~MIRDO_PHY_CONTROL_SPEED100) | MIRDO_PHY_CONTROL_FULL_DUPLEX);
        map[kByteDuplexFlow] |= kFullDuplex;
        break;
    case 4:
        control = (u16)((control | MIRDO_PHY_CONTROL_SPEED100) & ~MIRDO_PHY_CONTROL_FULL_DUPLEX);
        map[kByteDuplexFlow] &= (u8)~kFullDuplex;
        break;
    case 8:
        control |= both;
        map[kByteDuplexFlow] |= kFullDuplex;
        break;
    // For 0 and 0xFFFF the speed and duplex bits stay as the PHY had them. The write below still
    // takes place, so auto-negotiation and loopback are switched off all the same.
    case 0:
    case kNoChange:
        break;
    default:
        result = HWA_PARAMETER_INVALID;
        break;
    }
    _HwaWritePhyReg(handle, MIRDO_PHY_CONTROL, control);
    HwaDelayMilliseconds(100);
    return result;
}

HWA_STATUS _HwaMirdoSetAutoNegSpeedDuplex(HWA_ADAPTER_HANDLE handle, HWA_LINK_SETTINGS* settings) {
    u16 advertise = _HwaReadPhyReg(handle, MIRDO_PHY_ADVERTISE);
    // 0x01E0 covers bits 5 to 8, the four speed/duplex abilities. They are cleared first so that
    // an ability advertised earlier but not wanted now disappears; the pause bits stay untouched.
    advertise &= (u16)~0x01E0u;
    const u32 wanted = settings->AutoNegAdvertisedSpeedDuplex;
    static constexpr const char* kNames[4] = {"_HwaMirdoSetAutoNegSpeedDuplex Setting 10 half\n",
                                              "_HwaMirdoSetAutoNegSpeedDuplex Setting 10 full\n",
                                              "_HwaMirdoSetAutoNegSpeedDuplex Setting 100 half\n",
                                              "_HwaMirdoSetAutoNegSpeedDuplex Setting 100 full\n"};
    for (u32 i = 0; i < 4; ++i) {
        if ((wanted & (1u << i)) != 0) {
            // Bit i of the setting moves to bit 5 + i of the register. A setting of 0x0A (10 full
            // and 100 full) becomes 0x0040 | 0x0100 = 0x0140.
            advertise |= (u16)(1u << (5 + i));
            HwaMaskedDebugPrint(HWA_DEBUG_LINK, "%s", kNames[i]);
        }
    }
    _HwaWritePhyReg(handle, MIRDO_PHY_ADVERTISE, advertise);
    (void)_HwaModifyPhyReg(handle, MIRDO_PHY_CONTROL, 0, MIRDO_PHY_CONTROL_RESET | MIRDO_PHY_CONTROL_AUTONEG);
    return HWA_SUCCESS;
}

HWA_STATUS _HwaMirdoWaitForAutoNegComplete(HWA_ADAPTER_HANDLE handle) {
    return WaitForStatusBit(handle, MIRDO_PHY_STATUS_AUTONEG_DONE);
}

HWA_STATUS _HwaMirdoWaitForLink(HWA_ADAPTER_HANDLE handle) {
    return WaitForStatusBit(handle, MIRDO_PHY_STATUS_LINK);
}

HWA_STATUS _HwaMirdoSetupCopperLink(HWA_ADAPTER_HANDLE handle, HWA_LINK_SETTINGS* settings) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaMirdoAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_SUCCESS;
    }
    // From here on s is never NULL, which the speed/duplex helpers rely on.
    HWA_LINK_SETTINGS* s = settings != NULL ? settings : &adapter->LinkSettings;
    // Only the low byte counts, and only the value 1 selects negotiation. Everything else takes
    // the forced path.
    if ((u8)s->AutoNegEnabled != 1) {
        (void)_HwaMirdoSetForcedSpeedDuplex(handle, s);
        // Comes on top of the 100 ms already spent in the forced set-up, so the PHY has had about
        // 200 ms. The link itself is not tested here; the caller finds out through the link-state
        // query.
        HwaDelayMilliseconds(100);
        return HWA_SUCCESS;
    }
    (void)_HwaMirdoSetAutoNegSpeedDuplex(handle, s);
    // Flow-control settings 1 to 3 are valid choices: only an unknown setting ends the set-up here.
    if (_HwaMirdoSetFlowControl(handle) != HWA_SUCCESS) {
        return HWA_SUCCESS;
    }
    // Negotiation is restarted only now because the speed abilities and the pause bits must both
    // be in the advertisement register first. A restart before the flow-control step would offer
    // the partner the old pause setting.
    u16 control = _HwaReadPhyReg(handle, MIRDO_PHY_CONTROL);
    control = (u16)((control & ~MIRDO_PHY_CONTROL_LOOPBACK) | MIRDO_PHY_CONTROL_AUTONEG |
                    MIRDO_PHY_CONTROL_RESTART_AUTONEG);
    _HwaWritePhyReg(handle, MIRDO_PHY_CONTROL, control);
    // Flag asks for a wait until negotiation is done, up to about 5.5 s. The outcome is dropped: a
    // partner that does not negotiate is no error of the set-up, and the link state shows the
    // result.
    if ((u8)s->Flag != 0) {
        (void)_HwaMirdoWaitForAutoNegComplete(handle);
    }
    return HWA_SUCCESS;
}

HWA_STATUS _HwaMirdoSetupFiberPhy(HWA_ADAPTER_HANDLE handle) {
    for (u32 i = 1; i <= 31; ++i) {
        _HwaWritePhyReg(handle, MIRDO_PHY_CONTROL, MIRDO_PHY_CONTROL_ISOLATE);
        HwaDelayMicroseconds(100);
    }
    (void)_HwaModifyPhyReg(
        handle, MIRDO_PHY_CONTROL,
        MIRDO_PHY_CONTROL_LOOPBACK | MIRDO_PHY_CONTROL_POWER_DOWN | MIRDO_PHY_CONTROL_ISOLATE, 0);
    HwaDelayMicroseconds(100);
    (void)_HwaModifyPhyReg(handle, MIRDO_PHY_FIBER_CONTROL, MIRDO_PHY_FIBER_MODE_MASK, MIRDO_PHY_FIBER_MODE);
    return HWA_SUCCESS;
}

HWA_STATUS _HwaMirdoWaitForFiberLink(HWA_ADAPTER_HANDLE handle) {
    (void)_HwaReadPhyReg(handle, MIRDO_PHY_STATUS);
    const u16 status = _HwaReadPhyReg(handle, MIRDO_PHY_STATUS);
    const u16 partner = _HwaReadPhyReg(handle, MIRDO_PHY_PARTNER);
    // When the link is up and the partner's bit 14 is set, the PHY is left alone. Going on would
    // rewrite its control register and disturb a working link.
    if ((status & MIRDO_PHY_STATUS_LINK) != 0 && (partner & MIRDO_PHY_PARTNER_BIT14) != 0) {
        return HWA_SUCCESS;
    }
    for (u32 i = 0; i < 200; ++i) {
        _HwaWritePhyReg(handle, MIRDO_PHY_CONTROL, 0x0000);
        _HwaWritePhyReg(handle, MIRDO_PHY_CONTROL, MIRDO_PHY_CONTROL_SPEED100);
    }
    _HwaWritePhyReg(handle, MIRDO_PHY_CONTROL, 0xB000);
    // At most 15 polls 100 ms apart, about 1.5 s. Unlike the test at the top, this loop looks at
    // the link bit alone and not at the partner register. The status is read twice per pass
    // because its link bit latches low.
    for (u32 i = 0; i < 15; ++i) {
        (void)_HwaReadPhyReg(handle, MIRDO_PHY_STATUS);
        if ((_HwaReadPhyReg(handle, MIRDO_PHY_STATUS) & MIRDO_PHY_STATUS_LINK) != 0) {
            return HWA_SUCCESS;
        }
        HwaDelayMilliseconds(kLinkPollMs);
    }
    return HWA_ADAPTER_NO_LINK;
}

HWA_STATUS _HwaMirdoSetupFiberLink(HWA_ADAPTER_HANDLE handle, HWA_LINK_SETTINGS* settings) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaMirdoAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HwaMaskedDebugPrint(HWA_DEBUG_LINK, "Setting up link for fiber adapter\n");
    HWA_LINK_SETTINGS* s = settings != NULL ? settings : &adapter->LinkSettings;
    // Fibre runs at 100 full without negotiation, whatever was asked for. The two values are
    // written into the structure in use, so a caller that passed its own settings sees them
    // changed.
    s->AutoNegEnabled = 0;
    s->ForcedSpeedDuplex = 8;
    const HWA_STATUS status = _HwaMirdoSetupFiberPhy(handle);
    (void)_HwaMirdoWaitForFiberLink(handle);
    // Reports the PHY set-up only. A link that did not come up in time, perhaps because no cable
    // is attached, does not make the set-up fail.
    return status;
}

HWA_STATUS _HwaMirdoSetupLink(HWA_ADAPTER_HANDLE handle, HWA_LINK_SETTINGS* settings) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaMirdoAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    // Lives until the function returns, so the pushed debug mask covers the whole of the chosen
    // set-up, its PHY writes included.
    PushedLinkMask pushed;
    return _HwaMirdoIsFiberBoard(adapter) ? _HwaMirdoSetupFiberLink(handle, settings)
                                          : _HwaMirdoSetupCopperLink(handle, settings);
}

HWA_STATUS _HwaMirdoSetLoopbackMode(HWA_ADAPTER_HANDLE handle, HWA_LINK_SETTINGS* settings) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaMirdoAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (settings == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    PushedLinkMask pushed;
    HWA_MIRDO_ADAPTER_INTERFACE* record = _HwaMirdoGetInterface(adapter);
    u8* map = record->ConfigureByteMap;
    // Recorded before the hardware is touched. The link-state query goes by this value when it
    // decides whether a speed can be reported.
    record->LoopbackMode = settings->LoopbackMode;
    switch (settings->LoopbackMode) {
    case kLoopbackNone: {
        HwaMaskedDebugPrint(HWA_DEBUG_LINK, "_HwaMirdoSetLoopbackMode: NONE\n");
        const HWA_STATUS status = _HwaModifyPhyReg(handle, MIRDO_PHY_CONTROL, MIRDO_PHY_CONTROL_LOOPBACK, 0);
        map[kByteLoopback] &= (u8)~kLoopbackField;
        // Takes back the full-duplex bit that PHY loopback sets. The forced link set-up sets it
        // again when the chosen mode is full duplex, so this step has to come before the set-up.
        map[kByteDuplexFlow] &= (u8)~kFullDuplex;
        return status;
    }
    case kLoopbackMacMode:
        HwaMaskedDebugPrint(HWA_DEBUG_LINK, "_HwaMirdoSetLoopbackMode: MAC in config byte map\n");
        // The field is cleared before the new value goes in, because PHY loopback leaves both bits
        // set and an OR alone could not turn 11 into 01. The default byte 0x2B becomes 0x6B.
        map[kByteLoopback] = (u8)((map[kByteLoopback] & ~kLoopbackField) | kLoopbackMac);
        return HWA_SUCCESS;
    case kLoopbackPhyMode:
        HwaMaskedDebugPrint(HWA_DEBUG_LINK, "_HwaMirdoSetLoopbackMode: PHY\n");
        // Written whole, not merged: the auto-negotiation, speed and duplex bits the control
        // register held are dropped. A later link set-up has to program them again.
        _HwaWritePhyReg(handle, MIRDO_PHY_CONTROL, MIRDO_PHY_CONTROL_LOOPBACK);
        // Both bits of the field are ones for this mode, so an OR is enough: 0x2B becomes 0xEB.
        map[kByteLoopback] |= kLoopbackPhy;
        map[kByteDuplexFlow] |= kFullDuplex;
        return HWA_SUCCESS;
    case kLoopbackExternal: {
        HwaMaskedDebugPrint(HWA_DEBUG_LINK, "_HwaMirdoSetLoopbackMode: LOOPBACK_MODE_EXTERNAL_10_100\n");
        const BOOLEAN groupA = _HwaMirdoIsPhyGroupA(handle);
        const u16 control = _HwaReadPhyReg(handle, MIRDO_PHY_CONTROL);
        if (groupA) {
            (void)_HwaMirdoSetForcedSpeedDuplex(handle, settings);
            _HwaWritePhyReg(handle, MIRDO_PHY_CONTROL, control);
        } else {
            _HwaWritePhyReg(handle, MIRDO_PHY_CONTROL,
                            (u16)((control & ~MIRDO_PHY_CONTROL_LOOPBACK) | MIRDO_PHY_CONTROL_RESET |
                                  MIRDO_PHY_CONTROL_AUTONEG | MIRDO_PHY_CONTROL_RESTART_AUTONEG));
        }
        HwaDelayMilliseconds(500);
        // Only the branch outside group A restarted negotiation, so only that branch waits for it.
        // In the worst case this mode holds the caller for 0.5 s here and 5.5 s in each of the two
        // waits, about 11.5 s.
        if (!groupA) {
            (void)_HwaMirdoWaitForAutoNegComplete(handle);
        }
        return _HwaMirdoWaitForLink(handle);
    }
    // Any other value, 0xFFFF included, leaves the PHY and the map as they are.
    default:
        return HWA_SUCCESS;
    }
}

HWA_STATUS _HwaMirdoGetLinkState(HWA_ADAPTER_HANDLE handle, HWA_LINK_STATE* state) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaMirdoAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (state == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // All result fields get their "no link" or "not known" values before the hardware is asked, so
    // an early return leaves nothing stale in the caller's structure.
    state->LinkEstablished = 0;
    state->LinkSpeedDuplex = kNoChange;
    state->LinkFlowControl = kNoChange;
    state->MediaPresent = 0;
    state->MediaType = kNoChange;
    state->LoopbackMode = kNoChange;
    // A silent device answers every MDI read at once with all ones, which would pass for a link.
    const HWA_STATUS answer = _HwaMirdoDeviceAnswers(handle);
    if (answer != HWA_SUCCESS) {
        return answer;
    }

    // Selects the register set for the rest of the function. Group A has link and speed in one
    // register, so a single read serves both; other PHYs need the status register and a separate
    // speed register.
    const BOOLEAN groupA = _HwaMirdoIsPhyGroupA(handle);
    u16 aStatus = 0;
    if (groupA) {
        aStatus = _HwaReadPhyReg(handle, MIRDO_PHY_A_STATUS);
        state->LinkEstablished = (aStatus & MIRDO_PHY_A_STATUS_LINK) != 0 ? 1 : 0;
    } else {
        (void)_HwaReadPhyReg(handle, MIRDO_PHY_STATUS);
        state->LinkEstablished =
            (_HwaReadPhyReg(handle, MIRDO_PHY_STATUS) & MIRDO_PHY_STATUS_LINK) != 0 ? 1 : 0;
    }
    // Presence is not detected separately: it repeats the link bit, so a cable without a link
    // partner counts as no media.
    state->MediaPresent = state->LinkEstablished;
    state->MediaType = HwaGetMediaType(handle);
    state->LoopbackMode = _HwaMirdoGetInterface(adapter)->LoopbackMode;

    HWA_LINK_SETTINGS* cached = &adapter->LinkSettings;
    const bool noLoopback = state->LoopbackMode == kLoopbackNone || state->LoopbackMode == kNoChange;
    HWA_STATUS result = HWA_SUCCESS;
    if ((u8)cached->AutoNegEnabled != 0 && noLoopback) {
        u16 bits = 0;
        if (groupA) {
            // Brings the two speed bits down to bits 1:0, where the other PHYs already have them.
            // A code of 2 then selects 4, 100 half, in the lookup below; the mask of 3 keeps the
            // index inside the tables.
            bits = (u16)(aStatus >> MIRDO_PHY_A_STATUS_SPEED_SHIFT);
        } else {
            result = _HwaMirdoReadPhyRegister16(handle, MIRDO_PHY_SPEED_STATUS, &bits);
        }
        if (result == HWA_SUCCESS) {
            state->LinkSpeedDuplex = kSpeedBits[bits & 3];
            HwaMaskedDebugPrint(HWA_DEBUG_MEDIA, "_HwaMirdoGetLinkState: %s\n", kSpeedNames[bits & 3]);
            state->LinkFlowControl = kNoChange;
        }
    } else if (noLoopback) {
        // In forced mode the speed is the configured one and is not read back from the PHY. It is
        // reported even while the link is down.
        state->LinkSpeedDuplex = cached->ForcedSpeedDuplex;
        // This query also changes the cached settings. If negotiation is later switched on from
        // the cache, only the speed that was forced is advertised.
        cached->AutoNegAdvertisedSpeedDuplex = cached->ForcedSpeedDuplex;
    } else {
        HwaMaskedDebugPrint(HWA_DEBUG_MEDIA, "_HwaMirdoGetLinkState: Unknown link status\n");
        // While a loopback mode is recorded the speed stays 0xFFFF and the call reports no link,
        // although LinkEstablished above holds what the PHY said. Callers that only need the link
        // bit can use it in spite of this status.
        result = HWA_ADAPTER_NO_LINK;
    }
    if (result == HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_MEDIA, " LinkEstablished = %d\n", (int)(u8)state->LinkEstablished);
        HwaMaskedDebugPrint(HWA_DEBUG_MEDIA, " LinkSpeedDuplex = 0x%x\n", state->LinkSpeedDuplex);
        HwaMaskedDebugPrint(HWA_DEBUG_MEDIA, " LinkFlowControl = 0x%x\n", state->LinkFlowControl);
        HwaMaskedDebugPrint(HWA_DEBUG_MEDIA, " MediaPresent    = %d\n", (int)(u8)state->MediaPresent);
        HwaMaskedDebugPrint(HWA_DEBUG_MEDIA, " MediaType       = %d\n", (int)state->MediaType);
        HwaMaskedDebugPrint(HWA_DEBUG_MEDIA, " LoopbackMode    = 0x%x\n", state->LoopbackMode);
    }
    HwaMaskedDebugPrint(HWA_DEBUG_MEDIA, "_HwaMirdoGetLinkState: returning(%08X)\n", result);
    return result;
}

HWA_STATUS _HwaMirdoResetLink(HWA_ADAPTER_HANDLE handle, HWA_LINK_SETTINGS* settings, HWA_LINK_STATE* state) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaMirdoAdapterOf(handle);
    if (adapter == NULL) {
        HwaMaskedDebugPrint(HWA_DEBUG_LINK, "Returning from _HwaMirdoResetLink w/ 0x%08X\n",
                            HWA_ADAPTER_HANDLE_INVALID);
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    HWA_MIRDO_ADAPTER_INTERFACE* record = _HwaMirdoGetInterface(adapter);
    // The configure command at the end goes through the command unit, so the adapter has to be
    // started first. If the start fails, the function carries on and the final link check decides
    // what is returned.
    if (record->AdapterStarted == 0) {
        HwaMaskedDebugPrint(HWA_DEBUG_LINK,
                            "_HwaMirdoResetLink - WARNING: Resetting link before calling HwaStartAdapter!!!\n"
                            "Starting adapter\n");
        (void)HwaMirdoStartAdapter(handle);
    }
    HWA_LINK_SETTINGS* working = &adapter->LinkSettings;
    if (settings != NULL) {
        // The cache is updated before any set-up step because flow control and the link-state
        // query read their choices from it and not from the caller's structure.
        std::memcpy(&adapter->LinkSettings, settings, HWA_LINK_SETTINGS_SIZE);
        HwaMaskedDebugPrint(HWA_DEBUG_LINK, "_HwaMirdoResetLink - New specified settings:\n");
        HwaMaskedDebugPrint(HWA_DEBUG_LINK, " AutoNegEnabled               = %d\n",
                            (int)(u8)settings->AutoNegEnabled);
        HwaMaskedDebugPrint(HWA_DEBUG_LINK, " AutoNegAdvertisedFlowControl = 0x%X\n",
                            settings->AutoNegAdvertisedFlowControl);
        HwaMaskedDebugPrint(HWA_DEBUG_LINK, " AutoNegAdvertisedSpeedDuplex = 0x%X\n",
                            settings->AutoNegAdvertisedSpeedDuplex);
        HwaMaskedDebugPrint(HWA_DEBUG_LINK, " ForcedSpeedDuplex            = 0x%X\n",
                            settings->ForcedSpeedDuplex);
        HwaMaskedDebugPrint(HWA_DEBUG_LINK, " LoopbackMode                 = 0x%X\n", settings->LoopbackMode);
        working = settings;
    }
    if (working->LoopbackMode == kLoopbackNone) {
        HwaMaskedDebugPrint(HWA_DEBUG_LINK, "Removing loopback mode\n");
        (void)_HwaMirdoSetLoopbackMode(handle, working);
        // Mode 0 means two steps: take loopback out, then build a normal link. Changing the mode
        // to 0xFFFF lets the next test choose the link set-up. Without it the else branch would
        // remove loopback a second time and no link would be set up.
        working->LoopbackMode = kNoChange;
    }
    if (working->LoopbackMode == kNoChange) {
        (void)_HwaMirdoSetupLink(handle, working);
    } else {
        (void)_HwaMirdoSetLoopbackMode(handle, working);
    }
    HwaMaskedDebugPrint(HWA_DEBUG_LINK, "Issuing new configure command\n");
    _HwaMirdoPrintConfigurationByteMap(adapter);
    // Comes after the set-up, because only then does the map hold the new loopback, duplex and
    // flow-control bits. Sent earlier, the command would configure the MAC for the previous link.
    HWA_STATUS result = _HwaMirdoExecuteCb(handle, NULL, 0, _HwaMirdoFillConfigureCb);

    HWA_LINK_STATE local{};
    // Stands in when the caller wants no state back, since the link bit is needed for the result
    // either way.
    local.Size = sizeof(HWA_LINK_STATE);
    HWA_LINK_STATE* target = state != NULL ? state : &local;
    (void)_HwaMirdoGetLinkState(handle, target);
    // A missing link replaces the result of the configure command, whether that succeeded or
    // failed. The status of the state query is ignored on purpose: it reports no link during
    // loopback, and only the link bit counts here. If the query fails early the bit is still 0.
    if ((u8)target->LinkEstablished == 0) {
        result = HWA_ADAPTER_NO_LINK;
    }
    HwaMaskedDebugPrint(HWA_DEBUG_LINK, "Returning from _HwaMirdoResetLink w/ 0x%08X\n", result);
    return result;
}

HWA_STATUS _HwaMirdoGetLinkSettings(HWA_ADAPTER_HANDLE handle, HWA_LINK_SETTINGS* settings) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaMirdoAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (settings == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // Copies HWA_LINK_SETTINGS_SIZE bytes, so the caller's structure must be at least that large.
    // It receives a snapshot; changing it does not affect the adapter until it is passed to a link
    // reset.
    std::memcpy(settings, &adapter->LinkSettings, HWA_LINK_SETTINGS_SIZE);
    return HWA_SUCCESS;
}

HWA_STATUS _HwaMirdoGetLinkCapabilities(HWA_ADAPTER_HANDLE handle, u32* mask) {
    if (mask == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    *mask = _HwaMirdoIsFiberBoard(_HwaMirdoAdapterOf(handle)) ? 8u : 15u;
    return HWA_SUCCESS;
}

BOOLEAN _HwaMirdoHasLinkStatusChanged(HWA_ADAPTER_HANDLE handle) {
    if (_HwaMirdoAdapterOf(handle) == NULL) {
        return FALSE;
    }
    u32 value = 0;
    (void)HwaReadMacRegister32(handle, MIRDO_LINK_CHANGE, &value);
    // A silent device reads all ones, change bit included: no change came from it.
    if ((value & MIRDO_LINK_CHANGED) == 0 ||
        (value == HWA_PCI_NO_ANSWER_DWORD && _HwaMirdoDeviceAnswers(handle) != HWA_SUCCESS)) {
        return FALSE;
    }
    (void)HwaWriteMacRegister32(handle, MIRDO_LINK_CHANGE, value);
    // The value just read has been written back to the register, its set change bit included,
    // before the change is reported.
    return TRUE;
}

HWA_STATUS _HwaMirdoGetFlowControlPauseTime(HWA_ADAPTER_HANDLE handle, u32* time) {
    HWA_MIRDO_ADAPTER_INTERFACE* record = _HwaMirdoInterfaceOf(handle);
    if (record == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (time == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    *time = record->PauseTime;
    return HWA_SUCCESS;
}

HWA_STATUS _HwaMirdoSetFlowControlPauseTime(HWA_ADAPTER_HANDLE handle, u16 time) {
    HWA_MIRDO_ADAPTER_INTERFACE* record = _HwaMirdoInterfaceOf(handle);
    if (record == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    record->RequestedPauseTime[0] = (u8)(time & 0xFF);
    record->RequestedPauseTime[1] = (u8)(time >> 8);
    record->PauseTimeRequested = 1;
    // The requested time goes out with the next configure command.
    record->ConfigureByteMap[kBytePauseLow] = record->RequestedPauseTime[0];
    record->ConfigureByteMap[kBytePauseHigh] = record->RequestedPauseTime[1];
    return HWA_SUCCESS;
}

HWA_STATUS _HwaMirdoSetAdapterLed(HWA_ADAPTER_HANDLE handle, BOOLEAN on) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaMirdoAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (_HwaMirdoIsPhyGroupA(handle)) {
        _HwaWritePhyReg(handle, MIRDO_PHY_A_LED, on != 0 ? 0x55 : 0);
    } else if ((on & 1) != 0) {
        _HwaWritePhyReg(handle, MIRDO_PHY_LED, 4);
    } else {
        // The value for off depends on the MAC: 5 with HWA_MIRDO_CAP_NEWER and 7 without it. The
        // value for on, 4, is the same for both.
        _HwaWritePhyReg(handle, MIRDO_PHY_LED,
                        _HwaMirdoMacHas((u32)adapter->MacType, HWA_MIRDO_CAP_NEWER) ? 5 : 7);
    }
    return HWA_SUCCESS;
}

void _HwaMirdoSetupMdiMdix(HWA_ADAPTER_STRUCTURE* adapter) {
    // Revision 14 returns here without any PHY access, and revision 15 is the first to be set up.
    if (adapter == NULL || adapter->RevisionId < MIRDO_REVISION_MDIX) {
        return;
    }
    HWA_ADAPTER_HANDLE handle = adapter;
    // If the EEPROM read stores nothing, this zero stands and the PHY's MDI/MDI-X bit is cleared
    // below.
    u16 word3 = 0;
    (void)_HwaMirdoReadEeprom16(handle, MIRDO_EEPROM_WORD_CONTROL, &word3);
    u16 reg28 = _HwaReadPhyReg(handle, MIRDO_PHY_MDIX);
    // One bit of the EEPROM control word decides one bit of the PHY register. The register is read
    // first and only that bit is changed, so its other settings survive.
    reg28 = (word3 & MIRDO_EEPROM_MDIX) != 0 ? (u16)(reg28 | MIRDO_PHY_MDIX_BIT)
                                             : (u16)(reg28 & ~MIRDO_PHY_MDIX_BIT);
    _HwaWritePhyReg(handle, MIRDO_PHY_MDIX, reg28);
}
