// Manageability layer of the gigabit shared code.
#include "vesk_mng.h"

#include <cstring>

#include "hwaprim.h"
#include "vesk_api.h"
#include "vesk_osdep.h"
#include "vesk_regs.h"

namespace {

constexpr u32 kHostIfIdlePolls = 10;   // 1 ms apart: the previous command must be taken
constexpr u32 kHostIfReplyPolls = 500; // 1 ms apart
constexpr u32 kFwResetPolls = 1000;    // 1 ms apart
constexpr u32 kFwLoaderPolls = 500;    // 1 ms apart
constexpr u32 kFlexBusyPolls = 10;     // 5 ms apart
constexpr u32 kFlexBusyPollMs = 5;
constexpr u32 kPageDwords = VESK_HOST_IF_PAGE_BYTES / 4;

// The mode field is shifted down to bit 0, so the result compares directly with the
// VESK_FWSM_MODE_ values.
u32 FirmwareMode(u32 fwsm) {
    return (fwsm & VESK_FWSM_MODE_MASK) >> VESK_FWSM_MODE_SHIFT;
}

// Little-endian dword of up to four bytes, the missing ones zero.
u32 PackDword(const u8* bytes, u32 count) {
    // The first byte lands in bits 0 to 7: bytes 11, 22, 33 (hex) with a count of 3 give
    // 0x00332211. A count above 4 would shift by 32 or more, which is undefined, so callers pass
    // at most 4.
    u32 value = 0;
    for (u32 i = 0; i < count; i++) {
        value |= static_cast<u32>(bytes[i]) << (8 * i);
    }
    return value;
}

// Reads MNG_CTRL until the flexible area is idle (false: still busy after the last try).
bool WaitForFlexArea(vesk_hw* hw) {
    // A busy area costs ten reads with a 5 ms pause after each, about 50 ms, before the caller
    // gets false.
    for (u32 i = 0; i < kFlexBusyPolls; i++) {
        if ((vesk_read_reg(hw, VESK_MNG_CTRL) & VESK_MNG_CTRL_FLEX_BUSY) == 0) {
            return true;
        }
        HwaDelayMilliseconds(kFlexBusyPollMs);
    }
    return false;
}

// The flexible area is reached a byte at a time through the mapped window, at the same base as the
// host-interface RAM. The offset is not checked here; the callers bound it first.
u8* FlexByte(vesk_hw* hw, u32 offset) {
    return static_cast<u8*>(hw->reg_window) + VESK_HOST_IF_RAM + offset;
}

// Reads HICR until the firmware has taken the command (bit 1 clear) or `polls` tries have passed;
// returns the last value read.
u32 WaitForCommandTaken(vesk_hw* hw, u32 polls) {
    // The last value is returned rather than a yes or no, so a caller can judge the command bit
    // and the status-valid bit from one and the same read. After a time-out the command bit is
    // still set in it.
    u32 hicr = 0;
    for (u32 i = 0; i < polls; i++) {
        hicr = vesk_read_reg(hw, VESK_HICR);
        if ((hicr & VESK_HICR_C) == 0) {
            break;
        }
        HwaDelayMilliseconds(1);
    }
    return hicr;
}

} // namespace

// ---- mode checks and the DHCP cookie
// -----------------------------------------------------------------------------------

bool vesk_check_mng_mode_generic(vesk_hw* hw) {
    VESK_ENTER();
    return FirmwareMode(vesk_read_reg(hw, VESK_FWSM)) == VESK_FWSM_MODE_IAMT;
}

// Returns the two's complement of the byte sum, so adding it to the same bytes gives 0 modulo 256.
// Bytes 0x10 and 0xF5 add up to 0x105, kept as 0x05, and the result is 0xFB. A null buffer gives
// 0, which is also the answer for bytes that already sum to zero.
u8 vesk_calculate_checksum(const u8* buffer, u32 length) {
    VESK_ENTER();
    if (buffer == nullptr) {
        return 0;
    }
    u8 sum = 0;
    for (u32 i = 0; i < length; i++) {
        sum = static_cast<u8>(sum + buffer[i]);
    }
    return static_cast<u8>(0 - sum);
}

// The answer is returned and also kept in `mac.mng_tx_filtering`. It starts as true and is
// withdrawn in two cases: the firmware is not in a managed mode or its host interface is not
// ready, or a valid cookie has the filter bit clear.
bool vesk_enable_tx_pkt_filtering_generic(vesk_hw* hw) {
    VESK_ENTER();
    hw->mac.mng_tx_filtering = true;
    // An empty slot counts as not managed. The host interface, which may have to be polled, is
    // tried only once the mode check has passed.
    const bool managed = hw->mac.ops.check_mng_mode != nullptr && hw->mac.ops.check_mng_mode(hw);
    if (!managed || vesk_mng_enable_host_if_generic(hw) != VESK_OK) {
        hw->mac.mng_tx_filtering = false;
        return false;
    }

    u32 words[4];
    // The register array is indexed in dwords, so the cookie's byte offset is divided by 4.
    for (u32 i = 0; i < 4; i++) {
        words[i] = vesk_read_reg_array(hw, VESK_HOST_IF_RAM, VESK_HOST_IF_COOKIE_OFFSET / 4 + i);
    }
    static_assert(sizeof(words) == sizeof(hw->dhcp_cookie), "the cookie is four dwords");
    std::memcpy(&hw->dhcp_cookie, words, sizeof(words));

    const u8 stored = hw->dhcp_cookie.checksum;
    // The sum is taken with the checksum byte as zero, so the stored value has to be saved before
    // it is cleared. The byte stays zero in `hw->dhcp_cookie` afterwards.
    hw->dhcp_cookie.checksum = 0;
    const u8 computed =
        vesk_calculate_checksum(reinterpret_cast<const u8*>(&hw->dhcp_cookie), sizeof(hw->dhcp_cookie));
    // A cookie that is not the firmware's leaves filtering on: the firmware may still want it.
    if (stored != computed || hw->dhcp_cookie.signature != VESK_HOST_IF_COOKIE_SIGNATURE) {
        return hw->mac.mng_tx_filtering;
    }
    if ((hw->dhcp_cookie.status & VESK_HOST_IF_COOKIE_TX_FILTER) == 0) {
        hw->mac.mng_tx_filtering = false;
    }
    return hw->mac.mng_tx_filtering;
}

// ---- DHCP payload command
// ------------------------------------------------------------------------------------------------

s32 vesk_mng_enable_host_if_generic(vesk_hw* hw) {
    // Only reads registers: it reports whether a command may be placed in the RAM, and claims or
    // switches on nothing. Writing while the command bit is still set would overwrite a command
    // the firmware has not yet taken.
    VESK_ENTER();
    if (!hw->mac.mng_fw_valid) {
        VESK_MSG("ARC subsystem not valid.\n");
        return VESK_E_HOST_IF;
    }
    u32 hicr = vesk_read_reg(hw, VESK_HICR);
    if ((hicr & VESK_HOST_EN) == 0) {
        VESK_MSG("VESK_HOST_EN bit disabled.\n");
        return VESK_E_HOST_IF;
    }
    for (u32 i = 0; i < kHostIfIdlePolls; i++) {
        hicr = vesk_read_reg(hw, VESK_HICR);
        if ((hicr & VESK_HICR_C) == 0) {
            break;
        }
        HwaDelayMilliseconds(1);
    }
    // Judges the last value polled, so a command bit that clears during the final pause still
    // counts as a time-out.
    if ((hicr & VESK_HICR_C) != 0) {
        VESK_MSG("Previous command timeout failed .\n");
        return VESK_E_HOST_IF;
    }
    return VESK_OK;
}

// `offset` is in bytes from the start of the RAM. `*sum` is added to, not reset, so the caller
// sets its starting value. Offset 6 with length 7 puts 2 bytes into the upper half of dword 1, 4
// into dword 2 and 1 into dword 3. The firmware is not told; that is left to the caller.
s32 vesk_mng_host_if_write_generic(vesk_hw* hw, const u8* buffer, u16 length, u16 offset, u8* sum) {
    VESK_ENTER();
    if (buffer == nullptr || sum == nullptr || length == 0 ||
        static_cast<u32>(offset) + length > VESK_HOST_IF_MAX_WRITE) {
        return VESK_E_PARAM;
    }
    const u8* next = buffer;
    u32 remaining = length;
    u32 dword = offset / 4u;

    // An unaligned start fills the rest of its dword, and no more than the caller gave.
    const u32 lead = offset % 4u;
    if (lead != 0) {
        u8 bytes[4];
        // The RAM is written in whole dwords, so the present one is read and merged: the bytes
        // before the offset, and those behind a very short write, go back unchanged.
        const u32 value = vesk_read_reg_array(hw, VESK_HOST_IF_RAM, dword);
        std::memcpy(bytes, &value, sizeof(bytes));
        const u32 used = remaining < 4u - lead ? remaining : 4u - lead;
        for (u32 i = 0; i < used; i++) {
            bytes[lead + i] = next[i];
            *sum = static_cast<u8>(*sum + next[i]);
        }
        vesk_write_reg_array(hw, VESK_HOST_IF_RAM, dword, PackDword(bytes, 4));
        next += used;
        remaining -= used;
        dword++;
    }

    while (remaining >= 4) {
        for (u32 i = 0; i < 4; i++) {
            *sum = static_cast<u8>(*sum + next[i]);
        }
        vesk_write_reg_array(hw, VESK_HOST_IF_RAM, dword, PackDword(next, 4));
        next += 4;
        remaining -= 4;
        dword++;
    }

    // The last 1-3 bytes, padded with zero bytes (which add nothing to the sum).
    if (remaining != 0) {
        for (u32 i = 0; i < remaining; i++) {
            *sum = static_cast<u8>(*sum + next[i]);
        }
        // Unlike the unaligned start this does not merge: whatever stood behind the last byte in
        // this dword becomes zero.
        vesk_write_reg_array(hw, VESK_HOST_IF_RAM, dword, PackDword(next, remaining));
    }
    return VESK_OK;
}

// On entry `header->checksum` must hold the payload's byte sum; on return it holds the final
// checksum. With a payload sum of 0x20 and other header bytes adding up to 0x12, the total is 0x32
// and the checksum becomes 0xCE.
s32 vesk_mng_write_cmd_header_generic(vesk_hw* hw, vesk_host_mng_command_header* header) {
    VESK_ENTER();
    // The checksum byte holds the payload's sum, so the header and payload together sum to zero.
    header->checksum = vesk_calculate_checksum(reinterpret_cast<const u8*>(header), sizeof(*header));
    u32 words[2];
    std::memcpy(words, header, sizeof(words));
    for (u32 i = 0; i < 2; i++) {
        vesk_write_reg_array(hw, VESK_HOST_IF_RAM, i, words[i]);
        vesk_write_flush(hw);
    }
    return VESK_OK;
}

// The payload goes in before the header because the header's checksum needs the payload's sum, and
// the command bit comes last so that the firmware finds a complete command. The call does not wait
// for the firmware to take it; the next command's readiness check does. An empty payload is
// refused by the write with VESK_E_PARAM.
s32 vesk_mng_write_dhcp_info_generic(vesk_hw* hw, const u8* buffer, u16 length) {
    VESK_ENTER();
    vesk_host_mng_command_header header{};
    header.command_id = VESK_HOST_IF_CMD_DHCP;
    header.command_length = length;

    s32 status = vesk_mng_enable_host_if_generic(hw);
    if (status != VESK_OK) {
        return status;
    }
    status =
        vesk_mng_host_if_write_generic(hw, buffer, length, VESK_HOST_IF_CMD_HEADER_BYTES, &header.checksum);
    if (status != VESK_OK) {
        return status;
    }
    (void)vesk_mng_write_cmd_header_generic(hw, &header);
    // Read and written back, so the other HICR bits keep their state.
    vesk_write_reg(hw, VESK_HICR, vesk_read_reg(hw, VESK_HICR) | VESK_HICR_C);
    return VESK_OK;
}

// Firmware presence and the receive-TCO bit are required in every case. After that exactly one
// source decides: the firmware mode where there is a firmware semaphore, an NVM word on two MAC
// types, and otherwise two bits of MNG_CTRL.
bool vesk_enable_mng_pass_thru(vesk_hw* hw) {
    VESK_ENTER();
    if (!hw->mac.asf_fw_present) {
        return false;
    }
    const u32 manc = vesk_read_reg(hw, VESK_MNG_CTRL);
    if ((manc & VESK_MNG_CTRL_RECEIVE_TCO) == 0) {
        return false;
    }
    if (hw->mac.fw_semaphore_present) {
        const u32 fwsm = vesk_read_reg(hw, VESK_FWSM);
        const u32 factps = vesk_read_reg(hw, VESK_FUNC_STATE);
        return (factps & VESK_FUNC_STATE_NO_PASS_THRU) == 0 && FirmwareMode(fwsm) == VESK_FWSM_MODE_PASS_THRU;
    }
    if (hw->mac.type == vesk_g112 || hw->mac.type == vesk_g113) {
        u16 word = 0;
        // An NVM word that cannot be read counts as no pass-through.
        if (vesk_read_nvm(hw, VESK_NVM_INIT_CONTROL2, 1, &word) != VESK_OK) {
            return false;
        }
        const u32 factps = vesk_read_reg(hw, VESK_FUNC_STATE);
        // Bits 14 and 13 must read 1 and 0: 0x4ABC passes, 0x6ABC and 0x2ABC do not.
        return (factps & VESK_FUNC_STATE_NO_PASS_THRU) == 0 && (word & 0x6000u) == 0x4000u;
    }
    return (manc & VESK_MNG_CTRL_PASS_THRU_0) != 0 && (manc & VESK_MNG_CTRL_PASS_THRU_1) == 0;
}

// ---- host-interface command and firmware load
// --------------------------------------------------------------------------

s32 vesk_host_interface_command(vesk_hw* hw, u8* buffer, u32 length) {
    // `length` covers both directions: as many bytes are read back as were sent, so the buffer
    // must be large enough for the expected reply. The request goes out as given, with no checksum
    // added here.
    VESK_ENTER();
    // Nothing is sent; the failure keeps a caller from taking its own request for the reply.
    if (!hw->mac.mng_fw_valid) {
        VESK_MSG("Hardware doesn't support host interface command.\n");
        return VESK_E_HOST_IF;
    }
    if (!hw->mac.asf_fw_present) {
        VESK_MSG("Firmware is not present.\n");
        return VESK_E_HOST_IF;
    }
    if (buffer == nullptr || length == 0 || length % 4 != 0 || length > VESK_HOST_IF_RAM_BYTES) {
        VESK_MSG("Buffer length failure.\n");
        return VESK_E_HOST_IF;
    }
    if ((vesk_read_reg(hw, VESK_HICR) & VESK_HOST_EN) == 0) {
        VESK_MSG("VESK_HOST_EN bit disabled.\n");
        return VESK_E_HOST_IF;
    }

    const u32 dwords = length / 4;
    for (u32 i = 0; i < dwords; i++) {
        u32 value = 0;
        // Copied through a local because the byte buffer need not be aligned for dword access.
        std::memcpy(&value, buffer + 4 * i, 4);
        vesk_write_reg_array(hw, VESK_HOST_IF_RAM, i, value);
    }
    vesk_write_reg(hw, VESK_HICR, vesk_read_reg(hw, VESK_HICR) | VESK_HICR_C);

    const u32 hicr = WaitForCommandTaken(hw, kHostIfReplyPolls);
    // A command that was taken but has no valid status fails as well. The buffer is then untouched
    // and still holds the request.
    if ((hicr & VESK_HICR_C) != 0 || (hicr & VESK_HICR_SV) == 0) {
        VESK_MSG("Command has failed with no status valid.\n");
        return VESK_E_HOST_IF;
    }
    // The reply overwrites the request in place.
    for (u32 i = 0; i < dwords; i++) {
        const u32 value = vesk_read_reg_array(hw, VESK_HOST_IF_RAM, i);
        std::memcpy(buffer + 4 * i, &value, 4);
    }
    return VESK_OK;
}

// The steps depend on each other: reset the firmware, wait until the reset is done, wait for its
// loader, copy the image page by page, then set the command bit to start it. The arguments and
// enable bits are checked before the reset, so a refused call leaves the running firmware alone.
s32 vesk_load_firmware(vesk_hw* hw, const u8* image, u32 length) {
    VESK_ENTER();
    // This is an ordered comparison, so it relies on the order of the MAC type values: every type
    // up to and including vesk_g128 is refused.
    if (hw->mac.type <= vesk_g128) {
        VESK_MSG("Hardware doesn't support loading FW by the driver\n");
        return VESK_E_CONFIG;
    }
    u32 hicr = vesk_read_reg(hw, VESK_HICR);
    if ((hicr & VESK_HOST_EN) == 0) {
        VESK_MSG("VESK_HOST_EN bit disabled.\n");
        return VESK_E_CONFIG;
    }
    if ((hicr & VESK_HICR_MEMORY_BASE_EN) == 0) {
        VESK_MSG("VESK_HICR_MEMORY_BASE_EN bit disabled.\n");
        return VESK_E_CONFIG;
    }
    if (image == nullptr || length == 0 || length % 4 != 0 || length > VESK_FW_IMAGE_MAX_BYTES) {
        VESK_MSG("Buffer length failure.\n");
        return VESK_E_ARGUMENT;
    }

    // Reset the firmware: the status read first clears an earlier reset's mark.
    (void)vesk_read_reg(hw, VESK_FW_RESET_STATUS);
    hicr = vesk_read_reg(hw, VESK_HICR);
    // The enable bit is written on its own before the reset bit joins it. Both writes start from
    // the same HICR value, so its other bits are kept.
    vesk_write_reg(hw, VESK_HICR, hicr | VESK_HICR_FW_RESET_ENABLE);
    vesk_write_reg(hw, VESK_HICR, hicr | VESK_HICR_FW_RESET_ENABLE | VESK_HICR_FW_RESET);
    vesk_write_flush(hw);

    bool reset = false;
    for (u32 i = 0; i < kFwResetPolls && !reset; i++) {
        reset = (vesk_read_reg(hw, VESK_FW_RESET_STATUS) & VESK_FW_RESET_STATUS_DONE) != 0;
        if (!reset) {
            HwaDelayMilliseconds(1);
        }
    }
    if (!reset) {
        VESK_MSG("FW reset failed.\n");
        return VESK_E_HOST_IF;
    }
    // A finished reset is not enough: the image may be copied only when the firmware reports
    // itself valid and in loader mode, for which it gets about 500 ms more.
    bool loader = false;
    for (u32 i = 0; i < kFwLoaderPolls && !loader; i++) {
        const u32 fwsm = vesk_read_reg(hw, VESK_FWSM);
        loader = (fwsm & VESK_FWSM_FW_VALID) != 0 && FirmwareMode(fwsm) == VESK_FWSM_MODE_LOADER;
        if (!loader) {
            HwaDelayMilliseconds(1);
        }
    }
    if (!loader) {
        VESK_MSG("FW reset failed.\n");
        return VESK_E_HOST_IF;
    }

    // The RAM window shows one page of the firmware's memory at a time.
    const u32 dwords = length / 4;
    for (u32 k = 0; k < dwords; k++) {
        // The page register is written once per page, before that page's first dword. For k =
        // kPageDwords + 3 the second page is already selected and the dword goes to index 3 of the
        // window.
        if (k % kPageDwords == 0) {
            vesk_write_reg(hw, VESK_HOST_IF_PAGE,
                           VESK_HOST_IF_PAGE_BASE + (k / kPageDwords) * VESK_HOST_IF_PAGE_BYTES);
        }
        u32 value = 0;
        std::memcpy(&value, image + 4 * k, 4);
        vesk_write_reg_array(hw, VESK_HOST_IF_RAM, k % kPageDwords, value);
    }

    vesk_write_reg(hw, VESK_HICR, vesk_read_reg(hw, VESK_HICR) | VESK_HICR_C);
    // Only the command bit counts here; the status-valid bit is not looked at, unlike for an
    // ordinary command.
    if ((WaitForCommandTaken(hw, kHostIfReplyPolls) & VESK_HICR_C) != 0) {
        VESK_MSG("New FW did not start within timeout period.\n");
        return VESK_E_HOST_IF;
    }
    return VESK_OK;
}

// ---- flexible manageability area
// -----------------------------------------------------------------------------------------

s32 vesk_flex_read(vesk_hw* hw, u32 offset, u8* data, u32 length) {
    if (!hw->mac.asf_fw_present) {
        return VESK_E_HOST_IF;
    }
    if (!hw->mac.mng_fw_valid) {
        VESK_MSG("Flex Manageability registers and ARC subsystem not enabled.\n");
        return VESK_E_HOST_IF;
    }
    // The sum is formed in 64 bits: in 32 bits an offset of 0xFFFFFFFF with length 2 would wrap to
    // 1 and pass.
    if (data == nullptr || length == 0 || static_cast<u64>(offset) + length > VESK_FLEX_AREA_BYTES) {
        return VESK_E_PARAM;
    }
    if ((vesk_read_reg(hw, VESK_MNG_CTRL) & VESK_MNG_CTRL_PASS_THRU_0) == 0) {
        return VESK_E_HOST_IF;
    }
    for (u32 i = 0; i < length; i++) {
        // Read twice, each after the area is idle; the second read is the one kept.
        for (int pass = 0; pass < 2; pass++) {
            // The wait is repeated for every access, so a time-out can come midway; the bytes
            // already read then stay in `data` although the call fails.
            if (!WaitForFlexArea(hw)) {
                return VESK_E_HOST_IF;
            }
            data[i] = HwaReadMemory8(FlexByte(hw, offset + i));
        }
    }
    return VESK_OK;
}

// Each byte is written once, after the area is idle. A time-out midway leaves the earlier bytes
// written, so after a failure the area may hold a mix of old and new data.
s32 vesk_flex_write(vesk_hw* hw, u32 offset, const u8* data, u32 length) {
    if (!hw->mac.asf_fw_present) {
        return VESK_E_MAC_TYPE;
    }
    if (data == nullptr || length == 0 || static_cast<u64>(offset) + length > VESK_FLEX_AREA_BYTES) {
        return VESK_E_PARAM;
    }
    if ((vesk_read_reg(hw, VESK_MNG_CTRL) & VESK_MNG_CTRL_PASS_THRU_0) == 0) {
        return VESK_E_HOST_IF;
    }
    for (u32 i = 0; i < length; i++) {
        if (!WaitForFlexArea(hw)) {
            return VESK_E_HOST_IF;
        }
        (void)HwaWriteMemory8(FlexByte(hw, offset + i), data[i]);
    }
    return VESK_OK;
}
