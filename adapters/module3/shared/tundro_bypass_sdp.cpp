// The bypass controller protocol over the SDP pins.
#include "tundro_bypass_sdp.h"

#include "hwaprim.h"
#include "tundro_common.h"
#include "tundro_regs.h"

namespace {

// Each line change is held this long before the next one.
constexpr u32 kLineHoldMs = 1;
// A write to the controller's EEPROM or a control register with a command above 0 takes this long.
constexpr u32 kControllerWriteMs = 100;
constexpr u32 kReadBackTries = 6;
constexpr u32 kWordBits = 32;

// Masks in the ESDP register: a line has a level bit and a direction bit, and a set direction bit
// makes the pin an output.
struct BypassPins {
    u32 clock;
    u32 clockDir;
    u32 dataOut;
    u32 dataOutDir;
    u32 dataIn;
    u32 dataInDir;
};

constexpr BypassPins kPinsT102 = {TUNDRO_ESDP_SDP7,     TUNDRO_ESDP_SDP7_DIR, TUNDRO_ESDP_SDP0,
                                  TUNDRO_ESDP_SDP0_DIR, TUNDRO_ESDP_SDP6,     TUNDRO_ESDP_SDP6_DIR};
constexpr BypassPins kPinsT104 = {TUNDRO_ESDP_SDP2,     TUNDRO_ESDP_SDP2_DIR, TUNDRO_ESDP_SDP0,
                                  TUNDRO_ESDP_SDP0_DIR, TUNDRO_ESDP_SDP1,     TUNDRO_ESDP_SDP1_DIR};

const BypassPins* PinsOf(const tundro_hw* hw) {
    switch (hw->mac.type) {
    case tundro_mac_t102:
        return &kPinsT102;
    case tundro_mac_t104:
        return &kPinsT104;
    default:
        return NULL;
    }
}

// Drives the lines as `esdp` says, then lets them settle.
void DriveLines(tundro_hw* hw, u32 esdp) {
    // The flush makes the write reach the device before the hold time starts to run.
    tundro_write_reg(hw, TUNDRO_ESDP, esdp);
    tundro_write_flush(hw);
    HwaDelayMilliseconds(kLineHoldMs);
}

} // namespace

// Each bit takes four holds of 1 ms, so the 32 bits alone take 128 ms, all of it spent waiting
// inside this call.
s32 tundro_bypass_rw_generic(tundro_hw* hw, u32 command, u32* status) {
    TUNDRO_ENTER();
    const BypassPins* pins = PinsOf(hw);
    if (pins == NULL) {
        return TUNDRO_ERR_DEVICE_NOT_SUPPORTED;
    }
    if (status == NULL) {
        return TUNDRO_ERR_PARAM;
    }
    *status = 0;

    // Clock and data out driven high, data in read.
    u32 esdp = tundro_read_reg(hw, TUNDRO_ESDP);
    // Just the bits of the three lines are changed; the other pins keep the levels and directions
    // read above.
    esdp |= pins->clockDir | pins->dataOutDir;
    esdp &= ~pins->dataInDir;
    esdp |= pins->clock | pins->dataOut;
    DriveLines(hw, esdp);
    // Start: data falls while the clock is high.
    esdp &= ~pins->dataOut;
    DriveLines(hw, esdp);
    esdp &= ~pins->clock;
    DriveLines(hw, esdp);

    u32 received = 0;
    // The test uses the value before the decrement, so the body sees bits 31 down to 0 and the
    // unsigned counter wraps only on the way out.
    for (u32 bit = kWordBits; bit-- > 0;) {
        if ((command >> bit) & 1u) {
            esdp |= pins->dataOut;
        } else {
            esdp &= ~pins->dataOut;
        }
        DriveLines(hw, esdp);
        esdp |= pins->clock;
        DriveLines(hw, esdp);
        esdp &= ~pins->clock;
        DriveLines(hw, esdp);
        // The answer bit is sampled after the clock has fallen. The whole register is taken over,
        // and the next turn changes the clock and data bits in it.
        esdp = tundro_read_reg(hw, TUNDRO_ESDP);
        received = (received << 1) | ((esdp & pins->dataIn) != 0 ? 1u : 0u);
        HwaDelayMilliseconds(kLineHoldMs);
    }

    // Stop: data rises while the clock is high.
    esdp |= pins->clock;
    // Data goes low first, so that the rise below is a real edge even when the last bit sent was
    // 1.
    esdp &= ~pins->dataOut;
    DriveLines(hw, esdp);
    esdp |= pins->dataOut;
    tundro_write_reg(hw, TUNDRO_ESDP, esdp);
    tundro_write_flush(hw);

    *status = (received & ~TUNDRO_BYPASS_CMD_MASK) | (command & TUNDRO_BYPASS_CMD_MASK);
    return TUNDRO_SUCCESS;
}

bool tundro_bypass_valid_rd_generic(tundro_hw* hw, u32 command, u32 status) {
    (void)hw;
    // The transfer copies the command bits into its status, so for a word that came from
    // tundro_bypass_rw_generic this catches a caller comparing two different registers.
    if ((command & TUNDRO_BYPASS_CMD_MASK) != (status & TUNDRO_BYPASS_CMD_MASK)) {
        return false;
    }
    switch (command & TUNDRO_BYPASS_CMD_MASK) {
    case TUNDRO_BYPASS_CTL0_CMD:
        return ((command ^ status) & TUNDRO_BYPASS_CTL0_COMPARE_MASK) == 0 &&
               (status & TUNDRO_BYPASS_STATUS_MASK) != 0;
    case TUNDRO_BYPASS_CTL1_CMD:
        return ((command ^ status) & TUNDRO_BYPASS_CTL1_COMPARE_MASK) == 0;
    default:
        return true;
    }
}

s32 tundro_bypass_set_generic(tundro_hw* hw, u32 command, u32 field_mask, u32 value) {
    TUNDRO_ENTER();
    u32 content = 0;
    if (tundro_bypass_rw_generic(hw, command, &content) != TUNDRO_SUCCESS) {
        return TUNDRO_ERR_INVALID_ARGUMENT;
    }
    // content carries the command bits the transfer put back, so the write goes to the register
    // just read. value is not masked and must stay inside field_mask: field bits 0x5A with mask
    // 0x0F and value 0x03 become 0x53.
    const u32 word = (content & ~field_mask) | value | TUNDRO_BYPASS_WE;
    u32 ignored = 0;
    if (tundro_bypass_rw_generic(hw, word, &ignored) != TUNDRO_SUCCESS) {
        return TUNDRO_ERR_INVALID_ARGUMENT;
    }
    // Commands above 0 are not read back: success then means that the word was sent and the write
    // time has passed.
    if ((word & TUNDRO_BYPASS_CMD_MASK) != 0) {
        HwaDelayMilliseconds(kControllerWriteMs);
        return TUNDRO_SUCCESS;
    }
    // At about 130 ms a transfer, six read-backs without a match take some 0.8 s.
    for (u32 tries = 0; tries < kReadBackTries; tries++) {
        u32 readBack = 0;
        if (tundro_bypass_rw_generic(hw, TUNDRO_BYPASS_CTL0_CMD, &readBack) != TUNDRO_SUCCESS) {
            return TUNDRO_ERR_INVALID_ARGUMENT;
        }
        if (tundro_bypass_valid_rd_generic(hw, word, readBack)) {
            return TUNDRO_SUCCESS;
        }
    }
    return TUNDRO_ERR_BYPASS;
}

s32 tundro_bypass_rd_eep_generic(tundro_hw* hw, u32 address, u8* value) {
    TUNDRO_ENTER();
    const u32 command = TUNDRO_BYPASS_EEPROM_CMD | TUNDRO_BYPASS_WE |
                        ((address << TUNDRO_BYPASS_EEPROM_ADDR_SHIFT) & TUNDRO_BYPASS_EEPROM_ADDR_MASK);
    u32 status = 0;
    if (tundro_bypass_rw_generic(hw, command, &status) != TUNDRO_SUCCESS) {
        return TUNDRO_ERR_INVALID_ARGUMENT;
    }
    // The first transfer hands over the address; after the wait the same command without the write
    // flag fetches the byte, so one byte takes two transfers.
    HwaDelayMilliseconds(kControllerWriteMs);
    if (tundro_bypass_rw_generic(hw, command & ~TUNDRO_BYPASS_WE, &status) != TUNDRO_SUCCESS) {
        return TUNDRO_ERR_INVALID_ARGUMENT;
    }
    if (value != NULL) {
        *value = static_cast<u8>(status & TUNDRO_BYPASS_EEPROM_DATA_MASK);
    }
    return TUNDRO_SUCCESS;
}
