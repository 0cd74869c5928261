// Admin-queue command conventions and the generic commands (quillo_aq_cmd.h).
#include "quillo_aq_cmd.h"

#include <cstring>

#include "../quillo_osdep.h"
#include "device_i.h"
#include "quillo_adminq.h"
#include "quillo_phy.h"
#include "quillo_regs.h"

namespace {

// Viewing the descriptor through a byte pointer is a legal alias for any object, so fields can sit
// at any offset without an alignment demand. No offset is checked here: in the 32-byte descriptor
// an 8-bit access must start at 31 or below, a 16-bit one at 30 and a 32-bit one at 28.
u8* Bytes(quillo_aq_desc* desc) {
    return reinterpret_cast<u8*>(desc);
}

const u8* Bytes(const quillo_aq_desc* desc) {
    return reinterpret_cast<const u8*>(desc);
}

// Byte positions of the descriptor the wrappers use.
constexpr u32 kDatalenByte = 4;
constexpr u32 kRetvalByte = 6;
// The cookie and address pairs keep their high word at the lower offset, although each word is
// itself little-endian. Swapping a pair would exchange the halves of a 64-bit value.
constexpr u32 kCookieHighByte = 8;
constexpr u32 kCookieLowByte = 12;
// This word covers bytes 16 to 19. Wrappers with narrower fields write into it at 16, 17, 18 or 19
// directly instead of using this constant.
constexpr u32 kParam0Byte = 16;
constexpr u32 kParam1Byte = 20;
// The two address words double as plain parameters in commands that send no buffer, such as the
// resource and register commands below.
constexpr u32 kAddrHighByte = 24;
constexpr u32 kAddrLowByte = 28;

// Firmware version from which an API 1.1 is reported as 1.2.
constexpr u32 kApiMinorFixFirmware = QUILLO_VERSION(4, 2);

// The buffer-dump row of 16 bytes.
constexpr u32 kDumpRowBytes = 16;

} // namespace

// ---- descriptor bytes ----

void quillo_desc_put8(quillo_aq_desc* desc, u32 byte, u8 value) {
    Bytes(desc)[byte] = value;
}

// Storing byte by byte gives the firmware's order whatever the host's own byte order is: 0x1234 at
// byte 2 becomes 34 in byte 2 and 12 in byte 3.
void quillo_desc_put16(quillo_aq_desc* desc, u32 byte, u16 value) {
    Bytes(desc)[byte] = (u8)value;
    Bytes(desc)[byte + 1] = (u8)(value >> 8);
}

// Built from two 16-bit stores, low half first, so 0x12345678 at byte 16 lands as 78 56 34 12 in
// bytes 16 to 19.
void quillo_desc_put32(quillo_aq_desc* desc, u32 byte, u32 value) {
    quillo_desc_put16(desc, byte, (u16)value);
    quillo_desc_put16(desc, byte + 2, (u16)(value >> 16));
}

u8 quillo_desc_get8(const quillo_aq_desc* desc, u32 byte) {
    return Bytes(desc)[byte];
}

u16 quillo_desc_get16(const quillo_aq_desc* desc, u32 byte) {
    // The shift binds tighter than the OR, so only the second byte moves up: bytes 34 12 read back
    // as 0x1234.
    return (u16)(Bytes(desc)[byte] | Bytes(desc)[byte + 1] << 8);
}

// Inverse of the 32-bit store. Both halves are widened to u32 first, so shifting the upper one by
// 16 cannot run into a sign bit.
u32 quillo_desc_get32(const quillo_aq_desc* desc, u32 byte) {
    return (u32)quillo_desc_get16(desc, byte) | (u32)quillo_desc_get16(desc, byte + 2) << 16;
}

// The length only decides the large-buffer flag; it is not stored in the descriptor. A buffer of
// exactly the limit still counts as small, because the comparison is strict.
u16 quillo_aq_buffer_flags(u32 length, BOOLEAN toFirmware) {
    u16 flags = QUILLO_AQ_FLAG_INDIRECT;
    if (toFirmware) {
        flags |= QUILLO_AQ_FLAG_BUFFER_IN;
    }
    if (length > QUILLO_AQ_LARGE_BUFFER_BYTES) {
        flags |= QUILLO_AQ_FLAG_LARGE_BUFFER;
    }
    return flags;
}

// ---- generic commands ----

quillo_status_code quillo_aq_get_firmware_version(quillo_hw* hw, u16* fwMajor, u16* fwMinor, u32* fwBuild,
                                                  u16* apiMajor, u16* apiMinor,
                                                  quillo_asq_cmd_details* details) {
    quillo_aq_desc desc;
    quillo_fill_default_direct_cmd_desc(&desc, QUILLO_AQC_GET_VERSION);
    const quillo_status_code status = quillo_aq_send_with_recovery(hw, &desc, NULL, 0, details);
    // On failure none of the outputs is touched, so a caller must not read them without checking
    // the status.
    if (status != QUILLO_STATUS_OK) {
        return status;
    }
    if (fwBuild != NULL) {
        *fwBuild = quillo_desc_get32(&desc, kParam1Byte);
    }
    if (fwMajor != NULL) {
        *fwMajor = quillo_desc_get16(&desc, 24);
    }
    if (fwMinor != NULL) {
        *fwMinor = quillo_desc_get16(&desc, 26);
    }
    if (apiMajor != NULL) {
        *apiMajor = quillo_desc_get16(&desc, 28);
    }
    if (apiMinor != NULL) {
        *apiMinor = quillo_desc_get16(&desc, 30);
    }
    // Firmware 4.2 and later speaks API 1.2 while still reporting 1.1.
    if (fwMajor != NULL && fwMinor != NULL && apiMajor != NULL && apiMinor != NULL) {
        // The test reads the versions back through the caller's outputs, which is why all four
        // must be present; a caller that leaves one out gets the API minor as the firmware
        // reported it.
        const u32 firmware = QUILLO_VERSION(*fwMajor, *fwMinor);
        // Only an exact 1.1 is adjusted. Any other API version passes through unchanged, whatever
        // the firmware version.
        if (*apiMajor == 1 && *apiMinor == 1 && firmware >= kApiMinorFixFirmware) {
            *apiMinor = 2;
        }
    }
    return status;
}

quillo_status_code quillo_aq_send_version_record(quillo_hw* hw, const quillo_driver_version* record,
                                                 quillo_asq_cmd_details* details) {
    if (record == NULL) {
        return QUILLO_STATUS_BAD_PARAMETER;
    }
    quillo_aq_desc desc;
    quillo_fill_default_direct_cmd_desc(&desc, QUILLO_AQC_SEND_DRIVER_VERSION);
    // Zero is enough as the length here: the text is at most 32 bytes and can never need the
    // large-buffer flag, and the real length goes to the send call below.
    desc.flags |= quillo_aq_buffer_flags(0, TRUE);
    quillo_desc_put8(&desc, 16, record->major_version);
    quillo_desc_put8(&desc, 17, record->minor_version);
    quillo_desc_put8(&desc, 18, record->build_version);
    quillo_desc_put8(&desc, 19, record->subbuild_version);
    // The text's printable leading part, without a terminator.
    u16 length = 0;
    // The bound is tested before the byte is read, so a text that fills all 32 bytes without a
    // zero ends the loop without reading past the array. "1.2" followed by a zero gives a length
    // of 3; a first byte of 0x80 or above gives 0.
    while (length < QUILLO_DRIVER_STRING_BYTES && record->driver_string[length] != 0 &&
           record->driver_string[length] < 0x80) {
        length++;
    }
    // The send gets this local copy, not the caller's const record. It lives only until this
    // function returns, so the send must have finished with it by then.
    u8 text[QUILLO_DRIVER_STRING_BYTES];
    std::memcpy(text, record->driver_string, length);
    return quillo_aq_send_with_recovery(hw, &desc, text, length, details);
}

quillo_status_code quillo_aq_queue_shutdown(quillo_hw* hw, BOOLEAN unloading) {
    quillo_aq_desc desc;
    quillo_fill_default_direct_cmd_desc(&desc, QUILLO_AQC_QUEUE_SHUTDOWN);
    // Any nonzero argument is reduced to exactly 1, so the parameter word carries a clean 0 or 1.
    quillo_desc_put32(&desc, kParam0Byte, unloading ? 1u : 0u);
    return quillo_aq_send_with_recovery(hw, &desc, NULL, 0, NULL);
}

quillo_status_code quillo_aq_set_pf_context(quillo_hw* hw, u8 pfId, quillo_asq_cmd_details* details) {
    quillo_aq_desc desc;
    quillo_fill_default_direct_cmd_desc(&desc, QUILLO_AQC_SET_PF_CONTEXT);
    quillo_desc_put8(&desc, 16, pfId);
    return quillo_aq_send_with_recovery(hw, &desc, NULL, 0, details);
}

quillo_status_code quillo_aq_request_resource(quillo_hw* hw, u16 resource, u16 access, u8 sdp, u64* timeout,
                                              quillo_asq_cmd_details* details) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering %s\n", "quillo_aq_request_resource");
    // The handle is checked here because the code after the send reads the last queue status
    // through it.
    if (hw == NULL) {
        return QUILLO_STATUS_BAD_PARAMETER;
    }
    quillo_aq_desc desc;
    quillo_fill_default_direct_cmd_desc(&desc, QUILLO_AQC_REQUEST_RESOURCE);
    quillo_desc_put16(&desc, 16, resource);
    quillo_desc_put16(&desc, 18, access);
    // The 8-bit number is widened, so bytes 25 to 27 become zero.
    quillo_desc_put32(&desc, kAddrHighByte, sdp);
    quillo_status_code status = quillo_aq_send_with_recovery(hw, &desc, NULL, 0, details);
    // The time is the grant's on success and the current holder's on a busy answer.
    if (timeout != NULL && (status == QUILLO_STATUS_OK || hw->aq.asq_last_status == QUILLO_AQ_RC_EBUSY)) {
        *timeout = quillo_desc_get32(&desc, kParam1Byte);
    }
    // This code is taken from the answered descriptor itself and replaces whatever status the send
    // returned, so callers can tell an already held resource from other failures. The time output
    // is settled before this and is not affected by it.
    if (quillo_desc_get16(&desc, kRetvalByte) == QUILLO_AQ_RC_EEXIST) {
        status = QUILLO_STATUS_RESOURCE_HELD;
    }
    return status;
}

// Puts the resource and the pin number at the same bytes as the request does, 16 and 24, so both
// commands name a resource alike. Release has no access type, so bytes 18 and 19 are not set here.
quillo_status_code quillo_aq_release_resource(quillo_hw* hw, u16 resource, u8 sdp,
                                              quillo_asq_cmd_details* details) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering %s\n", "quillo_aq_release_resource");
    quillo_aq_desc desc;
    quillo_fill_default_direct_cmd_desc(&desc, QUILLO_AQC_RELEASE_RESOURCE);
    quillo_desc_put16(&desc, 16, resource);
    quillo_desc_put32(&desc, kAddrHighByte, sdp);
    return quillo_aq_send_with_recovery(hw, &desc, NULL, 0, details);
}

// The caller's buffer must hold the full 24 bytes, since no size is passed in to check against.
// The flags say which of the addresses in it are valid.
quillo_status_code quillo_aq_mac_address_read(quillo_hw* hw, u16* flags, void* addresses,
                                              quillo_asq_cmd_details* details) {
    if (addresses == NULL) {
        return QUILLO_STATUS_BAD_PARAMETER;
    }
    quillo_aq_desc desc;
    quillo_fill_default_direct_cmd_desc(&desc, QUILLO_AQC_MAC_ADDRESS_READ);
    desc.flags |= quillo_aq_buffer_flags(QUILLO_MAC_ADDRESS_READ_BYTES, FALSE);
    const quillo_status_code status =
        quillo_aq_send_with_recovery(hw, &desc, addresses, QUILLO_MAC_ADDRESS_READ_BYTES, details);
    // Because the flags are stored even after a failure, they mean something only when the
    // returned status is a success.
    if (flags != NULL) {
        *flags = quillo_desc_get16(&desc, 16);
    }
    return status;
}

quillo_status_code quillo_aq_mac_address_write(quillo_hw* hw, u16 flags, const u8* mac,
                                               quillo_asq_cmd_details* details) {
    if (mac == NULL) {
        return QUILLO_STATUS_BAD_PARAMETER;
    }
    quillo_aq_desc desc;
    quillo_fill_default_direct_cmd_desc(&desc, QUILLO_AQC_MAC_ADDRESS_WRITE);
    quillo_desc_put16(&desc, 16, flags);
    // The address is split into a 16-bit and a 32-bit number with the first byte on top, and each
    // is then stored little-endian. 00:11:22:33:44:55 becomes 0x0011 and 0x22334455, so bytes 18
    // to 23 hold 11 00 55 44 33 22.
    quillo_desc_put16(&desc, 18, (u16)(mac[0] << 8 | mac[1]));
    quillo_desc_put32(&desc, kParam1Byte, (u32)mac[2] << 24 | (u32)mac[3] << 16 | (u32)mac[4] << 8 | mac[5]);
    return quillo_aq_send_with_recovery(hw, &desc, NULL, 0, details);
}

quillo_status_code quillo_aq_clear_pxe_mode(quillo_hw* hw, quillo_asq_cmd_details* details) {
    if (hw == NULL) {
        return QUILLO_STATUS_BAD_PARAMETER;
    }
    quillo_aq_desc desc;
    quillo_fill_default_direct_cmd_desc(&desc, QUILLO_AQC_CLEAR_PXE_MODE);
    quillo_desc_put8(&desc, 16, 2);
    // The status is kept across the register write that follows, so the caller still learns of a
    // failed command even though the register has been written.
    const quillo_status_code status = quillo_aq_send_with_recovery(hw, &desc, NULL, 0, details);
    _HwaWriteMacReg(hw->back, QUILLO_GLLAN_RCTL_0, QUILLO_PXE_MODE_CLEARED);
    return status;
}

quillo_status_code quillo_aq_rx_ctl_read(quillo_hw* hw, u32 reg, u32* value,
                                         quillo_asq_cmd_details* details) {
    if (value == NULL) {
        return QUILLO_STATUS_BAD_PARAMETER;
    }
    quillo_aq_desc desc;
    quillo_fill_default_direct_cmd_desc(&desc, QUILLO_AQC_RX_CTL_READ);
    // The register goes into the second parameter word, unlike in the debug register commands,
    // which use the first. The answer comes back in the low address word.
    quillo_desc_put32(&desc, kParam1Byte, reg);
    const quillo_status_code status = quillo_aq_send_with_recovery(hw, &desc, NULL, 0, details);
    if (status == QUILLO_STATUS_OK) {
        *value = quillo_desc_get32(&desc, kAddrLowByte);
    }
    return status;
}

quillo_status_code quillo_aq_rx_ctl_write(quillo_hw* hw, u32 reg, u32 value,
                                          quillo_asq_cmd_details* details) {
    quillo_aq_desc desc;
    quillo_fill_default_direct_cmd_desc(&desc, QUILLO_AQC_RX_CTL_WRITE);
    quillo_desc_put32(&desc, kParam1Byte, reg);
    // The value travels in the same word from which the read takes its answer.
    quillo_desc_put32(&desc, kAddrLowByte, value);
    return quillo_aq_send_with_recovery(hw, &desc, NULL, 0, details);
}

quillo_status_code quillo_aq_cmd_0802(quillo_hw* hw, u16 value, u32 cookieHigh, u32 cookieLow, void* buffer,
                                      u16 size, quillo_asq_cmd_details* details) {
    quillo_aq_desc desc;
    quillo_fill_default_direct_cmd_desc(&desc, QUILLO_AQC_CMD_0802);
    // The 16-bit value fills the whole parameter word, so its upper half is zero.
    quillo_desc_put32(&desc, kParam0Byte, value);
    quillo_desc_put32(&desc, kCookieHighByte, cookieHigh);
    quillo_desc_put32(&desc, kCookieLowByte, cookieLow);
    // Without a buffer the command stays direct: no buffer flags, no data length, and the size
    // argument is ignored and sent as 0.
    if (buffer != NULL) {
        desc.flags |= quillo_aq_buffer_flags(size, TRUE);
        quillo_desc_put16(&desc, kDatalenByte, size);
    }
    return quillo_aq_send_with_recovery(hw, &desc, buffer, buffer != NULL ? size : 0, details);
}

// Reads a 64-bit value, which the answer carries in the two address words: 0x1 in the high word
// and 0x2 in the low one give 0x100000002. The high half is widened before the shift, as shifting
// a u32 by 32 would be undefined.
quillo_status_code quillo_aq_debug_read_register(quillo_hw* hw, u32 reg, u64* value,
                                                 quillo_asq_cmd_details* details) {
    if (value == NULL) {
        return QUILLO_STATUS_BAD_PARAMETER;
    }
    quillo_aq_desc desc;
    quillo_fill_default_direct_cmd_desc(&desc, QUILLO_AQC_DEBUG_READ_REGISTER);
    quillo_desc_put32(&desc, kParam0Byte, reg);
    const quillo_status_code status = quillo_aq_send_with_recovery(hw, &desc, NULL, 0, details);
    if (status == QUILLO_STATUS_OK) {
        *value = (u64)quillo_desc_get32(&desc, kAddrHighByte) << 32 | quillo_desc_get32(&desc, kAddrLowByte);
    }
    return status;
}

quillo_status_code quillo_aq_debug_write_register(quillo_hw* hw, u32 reg, u64 value,
                                                  quillo_asq_cmd_details* details) {
    quillo_aq_desc desc;
    quillo_fill_default_direct_cmd_desc(&desc, QUILLO_AQC_DEBUG_WRITE_REGISTER);
    quillo_desc_put32(&desc, kParam0Byte, reg);
    // The split mirrors the read: upper half at byte 24, lower half at byte 28.
    quillo_desc_put32(&desc, kAddrHighByte, (u32)(value >> 32));
    quillo_desc_put32(&desc, kAddrLowByte, (u32)value);
    return quillo_aq_send_with_recovery(hw, &desc, NULL, 0, details);
}

// The inputs occupy the first parameter word and both address words; the result comes back in the
// second parameter word, which no input uses. On failure the output keeps its old value.
quillo_status_code quillo_aq_cmd_ff07(quillo_hw* hw, u32 a, u32 b, u32 c, u32* out,
                                      quillo_asq_cmd_details* details) {
    quillo_aq_desc desc;
    quillo_fill_default_direct_cmd_desc(&desc, QUILLO_AQC_CMD_FF07);
    quillo_desc_put32(&desc, kParam0Byte, a);
    quillo_desc_put32(&desc, kAddrHighByte, b);
    quillo_desc_put32(&desc, kAddrLowByte, c);
    const quillo_status_code status = quillo_aq_send_with_recovery(hw, &desc, NULL, 0, details);
    if (status == QUILLO_STATUS_OK && out != NULL) {
        *out = quillo_desc_get32(&desc, kParam1Byte);
    }
    return status;
}

// ---- small functions ----

quillo_status_code quillo_validate_mac_addr(const u8* mac) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering %s\n", "quillo_validate_mac_addr");
    // Bit 0 of the first byte marks a group address, so ff:ff:ff:ff:ff:ff is already rejected
    // here. A null pointer gets the same bad-address status, not the bad-parameter one used by the
    // command wrappers.
    if (mac == NULL || (mac[0] & 0x01) != 0) {
        return QUILLO_STATUS_BAD_MAC_ADDRESS;
    }
    for (u32 i = 0; i < 6; i++) {
        // One nonzero byte anywhere is enough: 02:00:00:00:00:00 passes, and only six zeros reach
        // the failure below.
        if (mac[i] != 0) {
            return QUILLO_STATUS_OK;
        }
    }
    return QUILLO_STATUS_BAD_MAC_ADDRESS;
}

BOOLEAN quillo_check_asq_alive(quillo_hw* hw) {
    // The length field holds a register offset, not a size. Zero means it has not been chosen yet,
    // and reading on would test a bit of whatever register sits at offset 0.
    if (hw == NULL || hw->aq.asq.len == 0) {
        return FALSE;
    }
    return (_HwaReadMacReg(hw->back, hw->aq.asq.len) & QUILLO_AQ_LEN_ENABLE) != 0 ? TRUE : FALSE;
}

u32 quillo_get_port_led_gpio(quillo_hw* hw, u32 pin) {
    // The order matters: the pin is checked against the size of the capability array before it
    // indexes that array.
    if (hw == NULL || pin >= QUILLO_CAPABILITY_PINS || !hw->func_caps.led[pin]) {
        return 0;
    }
    // The control registers lie four bytes apart, so pin 3 is read 12 bytes past the first one.
    const u32 value = _HwaReadMacReg(hw->back, QUILLO_GPIO_CTL + 4 * pin);
    // The port field occupies the lowest bits, so it compares with the port number without a
    // shift. Callers treat 0 as no usable pin, so a register that reads as 0 counts as none too.
    if ((value & QUILLO_GPIO_CTL_PIN_DIR) != 0 || (value & QUILLO_GPIO_CTL_PORT_MASK) != hw->port) {
        return 0;
    }
    return value;
}

u32 quillo_led_get(quillo_hw* hw) {
    for (u32 pin = QUILLO_LED_FIRST_PIN; pin <= QUILLO_LED_LAST_PIN; pin++) {
        const u32 value = quillo_get_port_led_gpio(hw, pin);
        // The search ends at the first serving pin even when its mode is 0, so a result of 0 means
        // either that mode or no serving pin at all.
        if (value != 0) {
            return (value & QUILLO_GPIO_CTL_LED_MODE_MASK) >> QUILLO_GPIO_CTL_LED_MODE_SHIFT;
        }
    }
    return 0;
}

// A mode of 16 or more is only logged and the update still goes ahead. When no pin serves the
// port, nothing is written and the caller is not told.
void quillo_led_set(quillo_hw* hw, u32 mode, BOOLEAN blink) {
    if (mode >= 16) {
        HwaMaskedDebugPrint(HWA_DEBUG_SHARED_CODE, "%s: invalid mode passed in %X\n", "quillo_led_set", mode);
    }
    for (u32 pin = QUILLO_LED_FIRST_PIN; pin <= QUILLO_LED_LAST_PIN; pin++) {
        u32 value = quillo_get_port_led_gpio(hw, pin);
        if (value == 0) {
            continue;
        }
        // Both fields are cleared first so that old mode bits do not mix with the new ones and a
        // call without blink stops a blinking LED. The other bits of the register are written back
        // as read.
        value &= ~(QUILLO_GPIO_CTL_LED_MODE_MASK | QUILLO_GPIO_CTL_LED_BLINK);
        // Masking after the shift keeps a wide mode out of the neighbouring bits: 0x25 keeps only
        // its low five bits and is written as 5.
        value |= (mode << QUILLO_GPIO_CTL_LED_MODE_SHIFT) & QUILLO_GPIO_CTL_LED_MODE_MASK;
        if (blink) {
            value |= QUILLO_GPIO_CTL_LED_BLINK;
        }
        _HwaWriteMacReg(hw->back, QUILLO_GPIO_CTL + 4 * pin, value);
        // Later pins that also serve the port are left alone, which matches the pin the getter
        // reports.
        return;
    }
}

void quillo_dump_aq_desc(quillo_hw* hw, u32 mask, const quillo_aq_desc* desc, const void* buffer,
                         u16 length) {
    // From here on only the categories enabled in both masks count, and a null handle ends up as
    // no category at all. The buffer test further down uses this reduced mask too.
    const u32 m = hw != NULL ? mask & hw->debug_mask : 0;
    if (m == 0 || desc == NULL) {
        return;
    }
    // The header words sit at bytes 0 (flags), 2 (opcode), 4 (data length) and 6 (return value);
    // they are printed with the opcode first.
    quillo_debug_print(hw, m, "AQ CMD: opcode 0x%04X, flags 0x%04X, datalen 0x%04X, retval 0x%04X\n",
                       quillo_desc_get16(desc, 2), quillo_desc_get16(desc, 0), quillo_desc_get16(desc, 4),
                       quillo_desc_get16(desc, 6));
    quillo_debug_print(hw, m, "\tcookie (h,l) 0x%08X 0x%08X\n", quillo_desc_get32(desc, kCookieHighByte),
                       quillo_desc_get32(desc, kCookieLowByte));
    quillo_debug_print(hw, m, "\tparam (0,1)  0x%08X 0x%08X\n", quillo_desc_get32(desc, kParam0Byte),
                       quillo_desc_get32(desc, kParam1Byte));
    quillo_debug_print(hw, m, "\taddr (h,l)   0x%08X 0x%08X\n", quillo_desc_get32(desc, kAddrHighByte),
                       quillo_desc_get32(desc, kAddrLowByte));
    const u16 datalen = quillo_desc_get16(desc, kDatalenByte);
    // Rejecting zero for both lengths guarantees at least one byte to print, which the final row
    // relies on.
    if (buffer == NULL || length == 0 || datalen == 0 || (m & QUILLO_DEBUG_AQ_DESCRIPTOR) == 0) {
        return;
    }
    quillo_debug_print(hw, m, "AQ CMD Buffer:\n");
    const u8* bytes = static_cast<const u8*>(buffer);
    // The smaller length wins, so a data length in the descriptor that exceeds the caller's buffer
    // does not make the dump read past it.
    const u32 n = datalen < length ? datalen : length;
    u32 offset = 0;
    // Full rows while more than one row remains; the last 1 to 16 bytes fill one row padded with 00.
    for (; offset + kDumpRowBytes < n; offset += kDumpRowBytes) {
        const u8* b = bytes + offset;
        quillo_debug_print(hw, m,
                           "\t0x%04X  %02X %02X %02X %02X %02X %02X %02X %02X %02X %02X %02X %02X %02X %02X "
                           "%02X %02X\n",
                           offset, b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11],
                           b[12], b[13], b[14], b[15]);
    }
    // The strict loop bound leaves 1 to 16 bytes, so the copy always fits. With 16 bytes the loop
    // prints nothing and this row shows them all; with 20 it prints one full row and this one
    // shows 4 bytes at offset 0x0010 followed by twelve zeros.
    u8 last[kDumpRowBytes] = {};
    std::memcpy(last, bytes + offset, n - offset);
    quillo_debug_print(hw, m,
                       "\t0x%04X  %02X %02X %02X %02X %02X %02X %02X %02X %02X %02X %02X %02X %02X %02X %02X "
                       "%02X\n",
                       offset, last[0], last[1], last[2], last[3], last[4], last[5], last[6], last[7],
                       last[8], last[9], last[10], last[11], last[12], last[13], last[14], last[15]);
}
