// The firmware host interface of the 10-gigabit controllers (t102 on): the command window transport,
// the command header and its checksum, the last reply's status and the generic driver-version command.
#pragma once
#include "tundro_type.h"

// The first dword of every command and reply: command code, length byte, status (reply) or the low
// length byte (commands 0x30-0x3A), checksum (0xDD) or 0xFF.
struct tundro_hic_hdr {
    u8 cmd;
    u8 buf_len;
    u8 status; // reply status; in a request the low byte of a 16-bit length, or 0
    u8 checksum;
};

#define TUNDRO_HI_CHECKSUM_UNUSED 0xFFu
#define TUNDRO_HI_STATUS_SUCCESS 1u
// Replies of the flash and shadow-RAM reads carry a 12-byte header whose length counts the bytes after
// the first dword; only bits 3:0 of their status byte are the status, bits 7:5 are length bits 10:8.
#define TUNDRO_HI_CMD_FLASH_READ 0x30u
#define TUNDRO_HI_CMD_SHADOW_RAM_READ 0x31u
#define TUNDRO_HI_CMD_APPLY_UPDATE 0x38u // no reply; succeeds whatever the status bits say
// The fourth generation's flash commands: write, module authentication, sector erase, flash
// information, update behaviour and NVM configuration.
#define TUNDRO_HI_CMD_FLASH_WRITE 0x32u
#define TUNDRO_HI_CMD_AUTHENTICATE 0x34u
#define TUNDRO_HI_CMD_FLASH_ERASE 0x35u
#define TUNDRO_HI_CMD_FLASH_INFO 0x37u
#define TUNDRO_HI_CMD_UPDATE_BEHAVIOR 0x39u
#define TUNDRO_HI_CMD_NVM_CONFIG 0x3Au
#define TUNDRO_HI_CMD_DRIVER_VERSION 0xDDu
#define TUNDRO_HI_READ_HEADER_BYTES 12u
#define TUNDRO_HI_READ_STATUS_MASK 0x0Fu       // the status bits of a read's status byte
#define TUNDRO_HI_READ_LENGTH_HIGH_MASK 0x700u // length bits 10:8, from status byte bits 7:5
#define TUNDRO_HI_DRIVER_VERSION_LEN 5u
#define TUNDRO_HI_DRIVER_VERSION_TIMEOUT_MS 500u
#define TUNDRO_HI_DRIVER_VERSION_ATTEMPTS 4u

// The byte that makes the 8-bit sum of the first `length` bytes zero (0 for a null record).
u8 tundro_calculate_checksum(const u8* buffer, u32 length);
// Writes the dword record, starts it and polls the pending bit up to `timeout` times 1 ms. Without the
// management semaphore and without reading the reply.
s32 tundro_hic_unlocked(tundro_hw* hw, const u32* buffer, u32 length, u32 timeout);
// The transport under the management semaphore; with `return_data` the reply is read back into `buffer`
// (at most `length` bytes). A reply that names another command than the one sent, or that does not fit
// `length`, is refused (TUNDRO_ERR_HOST_INTERFACE_COMMAND) with `buffer` left as sent.
s32 tundro_host_interface_command(tundro_hw* hw, u32* buffer, u32 length, u32 timeout, bool return_data);
// 0 when the reply of a flash or shadow-RAM read in the window answers `command` with success and carries
// at least `data_bytes` after its header; else TUNDRO_ERR_HOST_INTERFACE_COMMAND (a refused read included).
s32 tundro_check_read_reply(tundro_hw* hw, u8 command, u32 data_bytes);
// 0 when the status byte of the reply in the window is 1, else TUNDRO_ERR_HOST_INTERFACE_COMMAND; the
// byte is stored through `status` when given.
s32 tundro_get_hi_status(tundro_hw* hw, u8* status);
// Command 0xDD with the version (the string is not sent by this form).
s32 tundro_set_fw_drv_ver_generic(tundro_hw* hw, u8 maj, u8 min, u8 build, u8 sub, u16 len, const char* str);
