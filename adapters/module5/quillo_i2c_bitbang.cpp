// Module 5 glue: the bit-banged combined I2C transfers (quillo_i2c_bitbang.h).
#include "quillo_i2c_bitbang.h"

#include "device_api.h"
#include "device_api2.h"
#include "hwadebug.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "quillo_i.h"
#include "quillo_i2c.h"
#include "shared/quillo_regs.h"

namespace {

// Each poll waits 1 µs, so a device that stretches the clock gets at least 500 µs before the
// transfer goes on.
constexpr u32 kClockPolls = 500;
// Each look takes at least 2 µs, one in the sample and one in the loop, so a device has about 20
// µs or more to acknowledge.
constexpr u32 kAckPolls = 10;
constexpr u32 kAttempts = 3;
// Eight data bits plus the acknowledge: enough clocks for a device stopped in the middle of a byte
// to finish it and let go of the data line.
constexpr u32 kBusClearClocks = 9;
// The answer of a device that rejected a read request's check byte.
constexpr u16 kRejectedValue = 0xBADA;
// Counts as a rejection only together with kRejectedValue, so a register that really holds 0xBADA
// is not refused on its value alone.
constexpr u8 kRejectedCheck = 0xBD;
// The check byte a device answers an accepted write with.
constexpr u8 kWriteAccepted = 0xFF;

// Each port has its own 32-bit parameter register, so port 2 lies 8 bytes past QUILLO_I2C_PARAMS.
// The modulo keeps the offset inside the register group, and an adapter without a family interface
// falls back to port 0.
u32 ParamsOffset(HWA_ADAPTER_HANDLE handle) {
    const HWA_QUILLO_ADAPTER_INTERFACE* iface = _HwaQuilloInterfaceOf(handle);
    const u32 port = iface != NULL ? iface->BitBangI2cPort % QUILLO_I2C_PORTS : 0;
    return QUILLO_I2C_PARAMS + 4u * port;
}

u32 ReadParams(HWA_ADAPTER_HANDLE handle) {
    return _HwaReadMacReg(handle, ParamsOffset(handle));
}

void WriteParams(HWA_ADAPTER_HANDLE handle, u32 image) {
    _HwaWriteMacReg(handle, ParamsOffset(handle), image);
}

// The write reaches the lines before the delay that follows.
void Post(HWA_ADAPTER_HANDLE handle) {
    (void)_HwaReadMacReg(handle, QUILLO_I2C_BB_POST_REGISTER);
}

// Every line change that is followed by a timed delay goes through here. Without the read-back the
// write could still be on its way while the delay runs, and the bus timing would shrink.
void WritePosted(HWA_ADAPTER_HANDLE handle, u32 image) {
    WriteParams(handle, image);
    Post(handle);
}

// Releases the data line so that the device drives it.
void ReleaseData(HWA_ADAPTER_HANDLE handle) {
    WritePosted(handle, ReadParams(handle) | QUILLO_I2C_BB_DATA_OUT | QUILLO_I2C_BB_DATA_RELEASE);
}

// The request bytes after the device address. A read sends only the two offset bytes and the check
// byte; a write puts the two data bytes between them.
struct Frame {
    u8 offsetHigh;
    u8 offsetLow;
    u8 dataHigh;
    u8 dataLow;
    u8 xsum;
};

// Builds the request bytes and their check byte. Reading offset 0x1234 gives 0x25, 0x34 and check
// byte 0xA6; writing 0xABCD there gives 0x24, 0x34, 0xAB, 0xCD and check byte 0x2E.
Frame FrameOf(u16 offset, u16 value, bool read) {
    Frame f{};
    // Offset bits 14..8 move up by one to leave bit 0 for the direction, 1 for a read. Bit 15 of
    // the offset is lost in the cast.
    f.offsetHigh = (u8)((offset >> 7) & 0xFEu);
    if (read) {
        f.offsetHigh |= 1u;
    }
    f.offsetLow = (u8)offset;
    f.dataHigh = (u8)(value >> 8);
    f.dataLow = (u8)value;
    u8 sum = _HwaQuilloI2CXsumAdd(f.offsetHigh, f.offsetLow);
    // The check byte covers just the bytes that are sent, so a read leaves the data out. The
    // device address is in neither sum.
    if (!read) {
        sum = _HwaQuilloI2CXsumAdd(_HwaQuilloI2CXsumAdd(sum, f.dataHigh), f.dataLow);
    }
    f.xsum = (u8)~sum;
    return f;
}

// Clocks out the request bytes with their acknowledges; the failing step's message, or NULL.
struct Step {
    u8 byte;
    const char* failure;
};

// Stops at the first byte that fails, leaving the bus in mid-transfer. The callers recover with a
// bus clear before their next attempt.
const char* SendSteps(HWA_ADAPTER_HANDLE handle, const Step* steps, u32 count) {
    for (u32 i = 0; i < count; i++) {
        if (_HwaQuilloClockOutI2CByteAck(handle, steps[i].byte) != HWA_SUCCESS) {
            return steps[i].failure;
        }
    }
    return NULL;
}

} // namespace

u8 _HwaQuilloI2CXsumAdd(u8 a, u8 b) {
    const u32 sum = (u32)a + b;
    // The carry is added back into the low byte: 0xF0 + 0x20 = 0x110 becomes 0x11. One fold is
    // enough, since the largest sum, 0x1FE, folds to 0xFF.
    return (u8)((sum & 0xFFu) + (sum >> 8));
}

// Lets the clock line go and waits until it reads high, which is how a device that stretches the
// clock is given time. The caller's image is updated along the way, so it must be current on
// entry: all its other bits are written back with it.
void _HwaQuilloRaiseI2CClock(HWA_ADAPTER_HANDLE handle, u32* image) {
    *image |= QUILLO_I2C_BB_CLOCK_RELEASE;
    WriteParams(handle, *image);
    // A device may hold the clock low for a while; the engine goes on after the last poll regardless.
    for (u32 poll = 0; poll < kClockPolls; poll++) {
        *image |= QUILLO_I2C_BB_CLOCK_OUT;
        WritePosted(handle, *image);
        HwaDelayMicroseconds(1);
        if ((ReadParams(handle) & QUILLO_I2C_BB_CLOCK_IN) != 0) {
            break;
        }
    }
}

// Drives the clock low and leaves it there. Data may change only in this state, because a change
// under a high clock is a start or stop condition.
void _HwaQuilloLowerI2CClock(HWA_ADAPTER_HANDLE handle, u32* image) {
    *image &= ~(QUILLO_I2C_BB_CLOCK_OUT | QUILLO_I2C_BB_CLOCK_RELEASE);
    WritePosted(handle, *image);
    HwaDelayMicroseconds(1);
}

// Drives the data line to the level. A high level is then released and read back to see that
// nothing else holds the line low; a low level stays driven and is not checked. After a high level
// the image is a fresh register read, so a caller's pending changes must already have been
// written.
HWA_STATUS _HwaQuilloSetI2CData(HWA_ADAPTER_HANDLE handle, u32* image, BOOLEAN level) {
    if (level) {
        *image |= QUILLO_I2C_BB_DATA_OUT;
    } else {
        *image &= ~QUILLO_I2C_BB_DATA_OUT;
    }
    *image &= ~QUILLO_I2C_BB_DATA_RELEASE;
    WritePosted(handle, *image);
    HwaDelayMicroseconds(3);
    if (!level) {
        return HWA_SUCCESS;
    }
    *image |= QUILLO_I2C_BB_DATA_RELEASE;
    WritePosted(handle, *image);
    *image = ReadParams(handle);
    if (!_HwaQuilloGetI2CData(handle, image)) {
        HwaMaskedDebugPrint(HWA_DEBUG_PHY_READ, "ERROR: I2C data was not set to %X\n", (u32)level);
        return HWA_IO_FAILURE;
    }
    return HWA_SUCCESS;
}

// Takes the level from the caller's image, not from the register, so the image has to be read just
// before the call. Releasing the line afterwards does not affect the returned level.
BOOLEAN _HwaQuilloGetI2CData(HWA_ADAPTER_HANDLE handle, u32* image) {
    const BOOLEAN level = (*image & QUILLO_I2C_BB_DATA_IN) != 0 ? TRUE : FALSE;
    *image |= QUILLO_I2C_BB_DATA_RELEASE;
    WritePosted(handle, *image);
    HwaDelayMicroseconds(1);
    return level;
}

// Data falls while the clock is high. Data is raised before the clock, since the other order would
// look like a stop; this also lets the function serve as a repeated start in the middle of a
// transfer. It ends with the clock low, ready for the first bit.
void _HwaQuilloI2CStart(HWA_ADAPTER_HANDLE handle) {
    u32 image = ReadParams(handle) | QUILLO_I2C_BB_ENABLE;
    (void)_HwaQuilloSetI2CData(handle, &image, TRUE);
    _HwaQuilloRaiseI2CClock(handle, &image);
    HwaDelayMicroseconds(5);
    (void)_HwaQuilloSetI2CData(handle, &image, FALSE);
    HwaDelayMicroseconds(4);
    _HwaQuilloLowerI2CClock(handle, &image);
    HwaDelayMicroseconds(5);
}

// Data rises while the clock is high, which is why it is pulled low before the clock goes up.
void _HwaQuilloI2CStop(HWA_ADAPTER_HANDLE handle) {
    u32 image = ReadParams(handle);
    (void)_HwaQuilloSetI2CData(handle, &image, FALSE);
    _HwaQuilloRaiseI2CClock(handle, &image);
    HwaDelayMicroseconds(4);
    (void)_HwaQuilloSetI2CData(handle, &image, TRUE);
    HwaDelayMicroseconds(5);
    // Bit-banging is switched off only after the stop is on the bus, and both lines are left
    // released.
    image &= ~QUILLO_I2C_BB_ENABLE;
    image |= QUILLO_I2C_BB_CLOCK_RELEASE | QUILLO_I2C_BB_DATA_RELEASE;
    WritePosted(handle, image);
}

// Frees a bus on which a device still waits for clocks from a broken transfer. Data stays high
// during the nine clocks so that the device can shift out the rest of its byte, and the closing
// start and stop return its bus logic to idle.
void _HwaQuilloI2CBusClear(HWA_ADAPTER_HANDLE handle) {
    _HwaQuilloI2CStart(handle);
    // The start worked on its own image, so the register is read again; an older copy would undo
    // the enable bit and the line states.
    u32 image = ReadParams(handle);
    (void)_HwaQuilloSetI2CData(handle, &image, TRUE);
    for (u32 clock = 0; clock < kBusClearClocks; clock++) {
        _HwaQuilloRaiseI2CClock(handle, &image);
        HwaDelayMicroseconds(4);
        _HwaQuilloLowerI2CClock(handle, &image);
        HwaDelayMicroseconds(5);
    }
    _HwaQuilloI2CStart(handle);
    _HwaQuilloI2CStop(handle);
}

// Expects the clock low on entry and leaves it low. The level is set before the clock rises and
// holds until it has fallen. A 1 that does not reach the line fails before any clock pulse, so the
// device never sees that bit.
HWA_STATUS _HwaQuilloClockOutI2CBit(HWA_ADAPTER_HANDLE handle, BOOLEAN level) {
    u32 image = ReadParams(handle);
    if (_HwaQuilloSetI2CData(handle, &image, level) != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_PHY_READ, "ERROR: I2C data was not set to %X\n", (u32)level);
        return HWA_IO_FAILURE;
    }
    _HwaQuilloRaiseI2CClock(handle, &image);
    HwaDelayMicroseconds(4);
    _HwaQuilloLowerI2CClock(handle, &image);
    HwaDelayMicroseconds(5);
    return HWA_SUCCESS;
}

HWA_STATUS _HwaQuilloClockInI2CBit(HWA_ADAPTER_HANDLE handle, BOOLEAN* level) {
    // The line may still be driven low by the host's previous acknowledge, so it is released
    // before the clock rises.
    u32 image = ReadParams(handle) | QUILLO_I2C_BB_DATA_OUT | QUILLO_I2C_BB_DATA_RELEASE;
    WritePosted(handle, image);
    _HwaQuilloRaiseI2CClock(handle, &image);
    HwaDelayMicroseconds(4);
    // A fresh read under the high clock, because the sample below is taken from this image.
    image = ReadParams(handle);
    *level = _HwaQuilloGetI2CData(handle, &image);
    _HwaQuilloLowerI2CClock(handle, &image);
    HwaDelayMicroseconds(5);
    return HWA_SUCCESS;
}

// The acknowledge is the ninth clock of a byte, with the device pulling data low. The clock is
// held high while the line is polled, and it is lowered even when no acknowledge came.
HWA_STATUS _HwaQuilloGetI2CAck(HWA_ADAPTER_HANDLE handle) {
    u32 image = ReadParams(handle) | QUILLO_I2C_BB_DATA_OUT | QUILLO_I2C_BB_DATA_RELEASE;
    WritePosted(handle, image);
    _HwaQuilloRaiseI2CClock(handle, &image);
    HwaDelayMicroseconds(4);
    // Starts as not acknowledged, so the loop runs at least once and only a low line seen on the
    // bus counts as success.
    BOOLEAN level = TRUE;
    for (u32 poll = 0; poll < kAckPolls && level; poll++) {
        image = ReadParams(handle);
        level = _HwaQuilloGetI2CData(handle, &image);
        HwaDelayMicroseconds(1);
    }
    HWA_STATUS status = HWA_SUCCESS;
    if (level) {
        HwaMaskedDebugPrint(HWA_DEBUG_PHY_READ | HWA_DEBUG_PHY_WRITE, "ERROR: I2C ACK was not received.\n");
        status = HWA_IO_FAILURE;
    }
    _HwaQuilloLowerI2CClock(handle, &image);
    HwaDelayMicroseconds(5);
    return status;
}

// Sends the most significant bit first, 0xA0 going out as 1, 0, 1, 0, 0, 0, 0, 0, and gives up at
// the first bit that fails.
HWA_STATUS _HwaQuilloClockOutI2CByte(HWA_ADAPTER_HANDLE handle, u8 byte) {
    HWA_STATUS status = HWA_SUCCESS;
    for (int bit = 7; bit >= 0 && status == HWA_SUCCESS; bit--) {
        status = _HwaQuilloClockOutI2CBit(handle, (byte >> bit & 1u) != 0 ? TRUE : FALSE);
    }
    // Done after a failure too: the device can only acknowledge on a line the host no longer
    // drives.
    ReleaseData(handle);
    return status;
}

HWA_STATUS _HwaQuilloClockInI2CByte(HWA_ADAPTER_HANDLE handle, u8* byte) {
    u8 value = 0;
    for (int bit = 7; bit >= 0; bit--) {
        BOOLEAN level = FALSE;
        (void)_HwaQuilloClockInI2CBit(handle, &level);
        // The first bit received ends up as bit 7.
        value = (u8)(value << 1 | (level ? 1u : 0u));
    }
    *byte = value;
    return HWA_SUCCESS;
}

HWA_STATUS _HwaQuilloClockOutI2CByteAck(HWA_ADAPTER_HANDLE handle, u8 byte) {
    const HWA_STATUS status = _HwaQuilloClockOutI2CByte(handle, byte);
    return status != HWA_SUCCESS ? status : _HwaQuilloGetI2CAck(handle);
}

HWA_STATUS _HwaQuilloClockInI2CByteAck(HWA_ADAPTER_HANDLE handle, u8* byte) {
    (void)_HwaQuilloClockInI2CByte(handle, byte);
    // A 0 bit is the host's acknowledge and asks the device for another byte. A low level is not
    // read back, so this step reports success.
    return _HwaQuilloClockOutI2CBit(handle, FALSE);
}

// Sends the request, turns the bus around with a repeated start and reads two data bytes and a
// check byte. The device address is the 8-bit form with bit 0 clear, as bit 0 is set here for the
// read phase. Rely on the value only on success: after a failure it may be untouched or hold the
// device's rejection answer.
HWA_STATUS _HwaQuilloReadI2CCombinedUnlocked(HWA_ADAPTER_HANDLE handle, u16 offset, u16* value,
                                             u8 deviceAddress) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering: %s.\n", "_HwaQuilloReadI2CCombinedUnlocked");
    HwaMaskedDebugPrint(HWA_DEBUG_PHY_READ, "I2C read: device 0x%X, offset: 0x%X.\n", deviceAddress, offset);
    if (value == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    const Frame f = FrameOf(offset, 0, true);
    const Step request[] = {
        {deviceAddress, "ERROR I2C read: clock out device address failed\n"},
        {f.offsetHigh, "ERROR I2C read: clock out offset high failed\n"},
        {f.offsetLow, "ERROR I2C read: clock out offset low failed\n"},
        {f.xsum, "ERROR I2C read: clock out XSUM failed\n"},
    };
    const Step restart[] = {
        {(u8)(deviceAddress | 1u), "ERROR I2C read: clock out device address on re-start failed\n"},
    };
    HWA_STATUS status = HWA_IO_FAILURE;
    for (u32 attempt = 0; attempt < kAttempts; attempt++) {
        // The first attempt assumes an idle bus; a retry may follow a transfer that broke off in
        // the middle of a byte.
        if (attempt != 0) {
            _HwaQuilloI2CBusClear(handle);
        }
        _HwaQuilloI2CStart(handle);
        const char* failure = SendSteps(handle, request, 4);
        if (failure == NULL) {
            // No stop comes before this start, so the device keeps the offset it was just sent for
            // the read that follows.
            _HwaQuilloI2CStart(handle);
            failure = SendSteps(handle, restart, 1);
        }
        if (failure != NULL) {
            HwaMaskedDebugPrint(HWA_DEBUG_PHY_READ, "%s", failure);
            status = HWA_IO_FAILURE;
            continue;
        }
        u8 high = 0;
        u8 low = 0;
        u8 check = 0;
        (void)_HwaQuilloClockInI2CByteAck(handle, &high);
        (void)_HwaQuilloClockInI2CByteAck(handle, &low);
        (void)_HwaQuilloClockInI2CByte(handle, &check);
        (void)_HwaQuilloClockOutI2CBit(handle, FALSE);
        _HwaQuilloI2CStop(handle);
        *value = (u16)(high << 8 | low);
        // Both parts must match before the answer is taken as a rejected request and the transfer
        // is repeated.
        if (*value == kRejectedValue && check == kRejectedCheck) {
            HwaMaskedDebugPrint(HWA_DEBUG_PHY_READ, "ERROR I2C read: invalid XSUM\n");
            status = HWA_IO_FAILURE;
            continue;
        }
        HwaMaskedDebugPrint(HWA_DEBUG_PHY_READ, "I2C read: success - 0x%X (atempt %d)\n", *value, attempt);
        return HWA_SUCCESS;
    }
    return status;
}

// Sends offset, data and check byte, then reads one byte back, because acknowledges show only that
// the bytes arrived, not that the device accepted the check byte. A retry sends the whole write
// again.
HWA_STATUS _HwaQuilloWriteI2CCombinedUnlocked(HWA_ADAPTER_HANDLE handle, u16 offset, u16 value,
                                              u8 deviceAddress) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering: %s.\n", "_HwaQuilloWriteI2CCombinedUnlocked");
    HwaMaskedDebugPrint(HWA_DEBUG_PHY_WRITE, "I2C write: device 0x%X, offset: 0x%X, value 0x%X.\n",
                        deviceAddress, offset, value);
    const Frame f = FrameOf(offset, value, false);
    const Step request[] = {
        {deviceAddress, "ERROR I2C write: clock out device address failed\n"},
        {f.offsetHigh, "ERROR I2C write: clock out offset high failed\n"},
        {f.offsetLow, "ERROR I2C write: clock out offset low failed\n"},
        {f.dataHigh, "ERROR I2C write: clock out data high failed\n"},
        {f.dataLow, "ERROR I2C write: clock out data low failed\n"},
        {f.xsum, "ERROR I2C write: clock out XSUM failed\n"},
    };
    const Step restart[] = {
        {(u8)(deviceAddress | 1u), "ERROR I2C write: clock out device address on re-start failed\n"},
    };
    HWA_STATUS status = HWA_IO_FAILURE;
    for (u32 attempt = 0; attempt < kAttempts; attempt++) {
        if (attempt != 0) {
            _HwaQuilloI2CBusClear(handle);
        }
        _HwaQuilloI2CStart(handle);
        const char* failure = SendSteps(handle, request, 6);
        if (failure == NULL) {
            // The repeated start with the read address fetches the device's verdict on the write.
            _HwaQuilloI2CStart(handle);
            failure = SendSteps(handle, restart, 1);
        }
        if (failure != NULL) {
            HwaMaskedDebugPrint(HWA_DEBUG_PHY_WRITE, "%s", failure);
            status = HWA_IO_FAILURE;
            continue;
        }
        u8 check = 0;
        (void)_HwaQuilloClockInI2CByte(handle, &check);
        (void)_HwaQuilloClockOutI2CBit(handle, FALSE);
        _HwaQuilloI2CStop(handle);
        // Any answer but 0xFF counts as a refused write and uses up an attempt.
        if (check != kWriteAccepted) {
            HwaMaskedDebugPrint(HWA_DEBUG_PHY_WRITE, "ERROR I2C write: invalid XSUM\n");
            status = HWA_IO_FAILURE;
            continue;
        }
        HwaMaskedDebugPrint(HWA_DEBUG_PHY_WRITE, "I2C write: success (atempt %d)\n", attempt);
        return HWA_SUCCESS;
    }
    return status;
}

HWA_STATUS _HwaQuilloReadI2CCombined(HWA_ADAPTER_HANDLE handle, u16 offset, u16* value, u8 deviceAddress) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering: %s.\n", "_HwaQuilloReadI2CCombined");
    // The hold lasts until the function returns, so ownership covers all the attempts and the bus
    // clears between them. When Take fails, the bus is not touched.
    HwaQuilloPhyInterfaceHold hold(handle);
    const HWA_STATUS status = hold.Take();
    return status != HWA_SUCCESS ? status
                                 : _HwaQuilloReadI2CCombinedUnlocked(handle, offset, value, deviceAddress);
}

HWA_STATUS _HwaQuilloWriteI2CCombined(HWA_ADAPTER_HANDLE handle, u16 offset, u16 value, u8 deviceAddress) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering: %s.\n", "_HwaQuilloWriteI2CCombined");
    // As for the read, one hold spans the whole write with its retries, and a failed acquire is
    // returned unchanged.
    HwaQuilloPhyInterfaceHold hold(handle);
    const HWA_STATUS status = hold.Take();
    return status != HWA_SUCCESS ? status
                                 : _HwaQuilloWriteI2CCombinedUnlocked(handle, offset, value, deviceAddress);
}
