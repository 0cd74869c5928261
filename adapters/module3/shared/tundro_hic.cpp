// The firmware host interface: the host writes a whole-dword command record into the window, sets the
// pending bit and polls until the firmware clears it; the reply comes back over the same window.
#include "tundro_hic.h"

#include "hwaprim.h"
#include "tundro_api.h"
#include "tundro_common.h"
#include "tundro_regs.h"

namespace {

u32 WindowDword(u32 index) {
    return TUNDRO_HI_WINDOW + 4u * index;
}

} // namespace

u8 tundro_calculate_checksum(const u8* buffer, u32 length) {
    TUNDRO_ENTER();
    if (buffer == NULL)
        return 0;
    u8 sum = 0;
    for (u32 i = 0; i < length; ++i)
        sum = u8(sum + buffer[i]);
    return u8(0u - sum);
}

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
    tundro_write_reg(hw, TUNDRO_HICR, hicr | TUNDRO_HICR_C);
    u32 waited = 0;
    for (; waited < timeout; ++waited) {
        if ((tundro_read_reg(hw, TUNDRO_HICR) & TUNDRO_HICR_C) == 0)
            break;
        HwaDelayMilliseconds(1);
    }
    const u8 command = u8(buffer[0] & 0xFFu);
    if (command == TUNDRO_HI_CMD_APPLY_UPDATE)
        return TUNDRO_SUCCESS;
    if ((timeout == 0 || waited < timeout) && (tundro_read_reg(hw, TUNDRO_HICR) & TUNDRO_HICR_SV) != 0)
        return TUNDRO_SUCCESS;
    TUNDRO_MSG("Command has failed with no status valid.\n\n");
    return TUNDRO_ERR_HOST_INTERFACE_COMMAND;
}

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
        buffer[0] = tundro_read_reg(hw, WindowDword(0));
        const u8 command = u8(buffer[0]);
        const u8 len_byte = u8(buffer[0] >> 8);
        const u8 status_byte = u8(buffer[0] >> 16);
        u32 header_dwords = 1;
        u32 data_len = len_byte;
        if (command == TUNDRO_HI_CMD_FLASH_READ || command == TUNDRO_HI_CMD_SHADOW_RAM_READ) {
            buffer[1] = tundro_read_reg(hw, WindowDword(1));
            buffer[2] = tundro_read_reg(hw, WindowDword(2));
            header_dwords = TUNDRO_HI_READ_HEADER_BYTES / 4u;
            data_len = ((u32(status_byte) << 3) & 0xF00u) | len_byte;
        }
        // The length counts every byte after the first dword, so the whole reply is 4 + length bytes
        // in both header forms.
        if (data_len != 0) {
            if (4u + data_len > length) {
                TUNDRO_MSG("Buffer not large enough for reply message.\n");
                status = TUNDRO_ERR_HOST_INTERFACE_COMMAND;
            } else {
                for (u32 i = header_dwords; i <= (data_len + 3u) / 4u; ++i)
                    buffer[i] = tundro_read_reg(hw, WindowDword(i));
            }
        }
    }
    tundro_release_swfw_semaphore(hw, TUNDRO_SWFW_MNG);
    return status;
}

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
        record[3] = tundro_calculate_checksum(record, 4u + TUNDRO_HI_DRIVER_VERSION_LEN);
        u32 dwords[3];
        for (u32 i = 0; i < 3; ++i)
            dwords[i] = u32(record[4 * i]) | u32(record[4 * i + 1]) << 8 | u32(record[4 * i + 2]) << 16 |
                        u32(record[4 * i + 3]) << 24;
        status = tundro_host_interface_command(hw, dwords, sizeof(dwords),
                                               TUNDRO_HI_DRIVER_VERSION_TIMEOUT_MS, true);
        if (status != TUNDRO_SUCCESS)
            continue;
        status = u8(dwords[0] >> 16) == TUNDRO_HI_STATUS_SUCCESS ? TUNDRO_SUCCESS
                                                                 : TUNDRO_ERR_HOST_INTERFACE_COMMAND;
        break;
    }
    return status;
}
