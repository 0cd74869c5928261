// The firmware host interface: the host writes a whole-dword command record into the window, sets the
// pending bit and polls until the firmware clears it; the reply comes back over the same window.
#include "tundro_hic.h"

#include "hwaprim.h"
#include "tundro_api.h"
#include "tundro_common.h"
#include "tundro_regs.h"

namespace {

// Turns a dword index into a register address: index 2 is the window base plus 8 bytes. The index
// isn't checked here, so callers must keep it inside the window.
u32 WindowDword(u32 index) {
    return TUNDRO_HI_WINDOW + 4u * index;
}

bool HasReadHeader(u8 command) {
    return command == TUNDRO_HI_CMD_FLASH_READ || command == TUNDRO_HI_CMD_SHADOW_RAM_READ;
}

// The bytes after the first dword that a reply's header announces: the length byte, with length bits 10:8
// in the status byte of a read's reply.
u32 ReplyLength(u32 header) {
    const u32 length = (header >> 8) & 0xFFu;
    if (!HasReadHeader(u8(header))) {
        return length;
    }
    // Bits 23:21 of the header, the top of the status byte, land on bits 10:8. A status byte of
    // 0x20 with a length byte of 0x10 gives 0x100 | 0x10, or 272 bytes.
    return ((header >> 13) & TUNDRO_HI_READ_LENGTH_HIGH_MASK) | length;
}

} // namespace

// Returns the two's complement of the byte sum, so a record that includes its checksum adds up to
// 0 modulo 256: bytes 0x10 and 0x20 give 0xD0. A null buffer gives 0.
u8 tundro_calculate_checksum(const u8* buffer, u32 length) {
    TUNDRO_ENTER();
    if (buffer == NULL)
        return 0;
    u8 sum = 0;
    for (u32 i = 0; i < length; ++i)
        sum = u8(sum + buffer[i]);
    return u8(0u - sum);
}

// Takes no semaphore itself, so the caller holds it, as tundro_host_interface_command does, for as
// long as it needs the reply left in the window. `timeout` is in milliseconds, roughly one poll
// each.
s32 tundro_hic_unlocked(tundro_hw* hw, const u32* buffer, u32 length, u32 timeout) {
    TUNDRO_ENTER();
    if (length == 0 || length > TUNDRO_HI_MAX_BLOCK_BYTES) {
        TUNDRO_MSG("Buffer length failure buffersize=%d.\n", int(length));
        return TUNDRO_ERR_HOST_INTERFACE_COMMAND;
    }
    tundro_write_reg(hw, TUNDRO_HI_EXT, tundro_read_reg(hw, TUNDRO_HI_EXT) | TUNDRO_HI_EXT_BIT9);
    const u32 hicr = tundro_read_reg(hw, TUNDRO_HICR);
    if ((hicr & TUNDRO_HICR_EN) == 0) {
        TUNDRO_MSG("TUNDRO_HOST_EN bit disabled.\n");
        return TUNDRO_ERR_HOST_INTERFACE_COMMAND;
    }
    if (length % 4u != 0) {
        TUNDRO_MSG("Buffer length failure, not aligned to dword");
        return TUNDRO_ERR_INVALID_ARGUMENT;
    }
    for (u32 i = 0; i < length / 4u; ++i)
        tundro_write_reg(hw, WindowDword(i), buffer[i]);
    // The pending bit goes up only after the whole record is in the window, since it hands the
    // record to the firmware.
    tundro_write_reg(hw, TUNDRO_HICR, hicr | TUNDRO_HICR_C);
    u32 waited = 0;
    for (; waited < timeout; ++waited) {
        if ((tundro_read_reg(hw, TUNDRO_HICR) & TUNDRO_HICR_C) == 0)
            break;
        HwaDelayMilliseconds(1);
    }
    const u8 command = u8(buffer[0] & 0xFFu);
    // Success here says only that the command was issued: neither a timeout nor a missing
    // status-valid bit is reported.
    if (command == TUNDRO_HI_CMD_APPLY_UPDATE)
        return TUNDRO_SUCCESS;
    // `waited` equals `timeout` only when the pending bit was never seen clear. With a timeout of
    // 0 the loop doesn't run, and the status-valid bit alone decides.
    if ((timeout == 0 || waited < timeout) && (tundro_read_reg(hw, TUNDRO_HICR) & TUNDRO_HICR_SV) != 0)
        return TUNDRO_SUCCESS;
    TUNDRO_MSG("Command has failed with no status valid.\n\n");
    return TUNDRO_ERR_HOST_INTERFACE_COMMAND;
}

// The semaphore is held from the first write until the reply is copied, because command and reply
// share the window. `length` is both the size of the command and the capacity for the reply, which
// overwrites the command in `buffer`.
s32 tundro_host_interface_command(tundro_hw* hw, u32* buffer, u32 length, u32 timeout, bool return_data) {
    TUNDRO_ENTER();
    if (length == 0 || length > TUNDRO_HI_MAX_BLOCK_BYTES) {
        TUNDRO_MSG("Buffer length failure buffersize=%d.\n", int(length));
        return TUNDRO_ERR_HOST_INTERFACE_COMMAND;
    }
    s32 status = tundro_acquire_swfw_semaphore(hw, TUNDRO_SWFW_MNG);
    if (status != TUNDRO_SUCCESS)
        return status;
    status = tundro_hic_unlocked(hw, buffer, length, timeout);
    if (status == TUNDRO_SUCCESS && return_data) {
        // The reply is the firmware's: it is checked against the command sent and the caller's buffer
        // before a byte of it is copied.
        const u32 header = tundro_read_reg(hw, WindowDword(0));
        // Saved before the reply's header replaces the command in `buffer[0]`.
        const u8 sent = u8(buffer[0]);
        const u32 header_bytes = HasReadHeader(sent) ? TUNDRO_HI_READ_HEADER_BYTES : 4u;
        const u32 data_len = ReplyLength(header);
        if (u8(header) != sent) {
            TUNDRO_MSG("Reply to another command (0x%02X, sent 0x%02X).\n", unsigned(u8(header)),
                       unsigned(sent));
            status = TUNDRO_ERR_HOST_INTERFACE_COMMAND;
        } else if (header_bytes > length || 4u + data_len > length) {
            // The length counts every byte after the first dword, so the whole reply is 4 + length bytes
            // in both header forms.
            TUNDRO_MSG("Buffer not large enough for reply message.\n");
            status = TUNDRO_ERR_HOST_INTERFACE_COMMAND;
        } else {
            buffer[0] = header;
            // Rounds up to whole dwords: 5 bytes after the first dword give `last` = 2. With a
            // length of 0, an ordinary reply copies nothing more, while a read reply still gets
            // the rest of its header.
            const u32 last = data_len != 0 ? (data_len + 3u) / 4u : header_bytes / 4u - 1u;
            for (u32 i = 1; i <= last; ++i)
                buffer[i] = tundro_read_reg(hw, WindowDword(i));
        }
    }
    // Failures above set `status` instead of returning, so the semaphore is released on every path
    // after it was acquired.
    tundro_release_swfw_semaphore(hw, TUNDRO_SWFW_MNG);
    return status;
}

// Reads the header from the window, not from a buffer, so it must run before another command
// overwrites the reply. The status is masked because a read reply keeps length bits in the same
// byte; a reply longer than needed passes.
s32 tundro_check_read_reply(tundro_hw* hw, u8 command, u32 data_bytes) {
    const u32 header = tundro_read_reg(hw, WindowDword(0));
    const u32 carried = TUNDRO_HI_READ_HEADER_BYTES - 4u + data_bytes;
    if (u8(header) != command || ((header >> 16) & TUNDRO_HI_READ_STATUS_MASK) != TUNDRO_HI_STATUS_SUCCESS ||
        ReplyLength(header) < carried) {
        TUNDRO_MSG("Host interface error=%x.\n", unsigned(u8(header >> 16)));
        return TUNDRO_ERR_HOST_INTERFACE_COMMAND;
    }
    return TUNDRO_SUCCESS;
}

// Compares the whole status byte, without the masking tundro_check_read_reply does. `status` may
// be null, and is filled in on failure too.
s32 tundro_get_hi_status(tundro_hw* hw, u8* status) {
    TUNDRO_ENTER();
    const u8 byte = u8(tundro_read_reg(hw, WindowDword(0)) >> 16);
    if (status != NULL)
        *status = byte;
    if (byte == TUNDRO_HI_STATUS_SUCCESS)
        return TUNDRO_SUCCESS;
    TUNDRO_MSG("Host interface error=%x.\n", unsigned(byte));
    return TUNDRO_ERR_HOST_INTERFACE_COMMAND;
}

s32 tundro_set_fw_drv_ver_generic(tundro_hw* hw, u8 maj, u8 min, u8 build, u8 sub, u16 len, const char* str) {
    TUNDRO_ENTER();
    (void)len;
    (void)str;
    s32 status = TUNDRO_ERR_HOST_INTERFACE_COMMAND;
    for (u32 attempt = 0; attempt < TUNDRO_HI_DRIVER_VERSION_ATTEMPTS; ++attempt) {
        // Rebuilt for every attempt: a failed command may have left a reply over it.
        u8 record[12] = {TUNDRO_HI_CMD_DRIVER_VERSION,
                         TUNDRO_HI_DRIVER_VERSION_LEN,
                         0,
                         0,
                         u8(hw->bus.func),
                         sub,
                         build,
                         min,
                         maj,
                         0,
                         0,
                         0};
        // Computed last, while byte 3 is still 0, so the finished record sums to 0.
        record[3] = tundro_calculate_checksum(record, 4u + TUNDRO_HI_DRIVER_VERSION_LEN);
        u32 dwords[3];
        // Packs the lowest byte first whatever the host's byte order, which puts the command in
        // bits 7:0, where the interface looks for it.
        for (u32 i = 0; i < 3; ++i)
            dwords[i] = u32(record[4 * i]) | u32(record[4 * i + 1]) << 8 | u32(record[4 * i + 2]) << 16 |
                        u32(record[4 * i + 3]) << 24;
        status = tundro_host_interface_command(hw, dwords, sizeof(dwords),
                                               TUNDRO_HI_DRIVER_VERSION_TIMEOUT_MS, true);
        // Only a failed exchange is retried. Once a reply arrives its status is final, even if it
        // reports an error.
        if (status != TUNDRO_SUCCESS)
            continue;
        status = u8(dwords[0] >> 16) == TUNDRO_HI_STATUS_SUCCESS ? TUNDRO_SUCCESS
                                                                 : TUNDRO_ERR_HOST_INTERFACE_COMMAND;
        break;
    }
    return status;
}
