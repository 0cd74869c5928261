// Shadow-RAM operations both 100-gigabit families' library glue performs alike, through the device API
// and the family's own steps: the ZIzare id, a word write and an image write.
#pragma once
#include "hwastatus.h"
#include "hwatypes.h"

// The 32-bit ZIzare id in its two shadow-RAM words (LOR_SR_ZIZARE_ID_LOW, _HIGH): HWA_PARAMETER_INVALID
// without `id`, else the first failed read; `*id` is set only when both words were read.
HWA_STATUS lor_read_zizare_id(HWA_ADAPTER_HANDLE handle, u32* id);
// Low word, high word, then the checksum; stops at the first failure and returns it.
HWA_STATUS lor_write_zizare_id(HWA_ADAPTER_HANDLE handle, u32 id);

// What a family's shadow-RAM writes take from its own layers.
struct lor_sr_writer {
    // What the family claims around a whole write (its tools queue); NULL when it claims nothing.
    HWA_STATUS (*claim)(HWA_ADAPTER_HANDLE handle);
    void (*unclaim)(HWA_ADAPTER_HANDLE handle);
    // Flash ownership for write: `*taken` tells whether this call took it (a caller may hold it already);
    // `disown` gives back what was taken, and says whether the firmware took it back.
    HWA_STATUS (*own)(HWA_ADAPTER_HANDLE handle, BOOLEAN* taken);
    HWA_STATUS (*disown)(HWA_ADAPTER_HANDLE handle);
    // Whether an image write takes the ownership for each sector and gives it back after the sector's
    // completion, rather than keeping it from the first sector to the end.
    BOOLEAN own_each_sector;
    // Printed before a word write takes the ownership; NULL for nothing.
    const char* word_write_note;
    // The family's NVM commands on the shadow RAM, in its shared code's status codes: one word at word
    // `offset`; `bytes` bytes at byte `offset` (neither is the last command).
    s32 (*write_word)(HWA_ADAPTER_HANDLE handle, u32 offset, u16 value);
    s32 (*update)(HWA_ADAPTER_HANDLE handle, u32 offset, u16 bytes, u16* data);
    // The low byte of the firmware's return code the family's admin queue kept from its last command.
    u32 (*last_send_status)(HWA_ADAPTER_HANDLE handle);
    // The completion wait of an update of the shadow RAM (`length` bytes at byte `offset`).
    HWA_STATUS (*wait)(HWA_ADAPTER_HANDLE handle, u32 offset, u16 length);
    // Copies the board's MAC addresses into an image of `words` words; NULL for a family that copies none.
    HWA_STATUS (*keep_addresses)(HWA_ADAPTER_HANDLE handle, u16* image, u32 words);
};

// One shadow-RAM word written and waited for: HWA_PARAMETER_INVALID for a word past the shadow RAM,
// HWA_READ_ONLY_WORD_WRITE_FAILED when the firmware refuses a read-only word, HWA_EEPROM_WRITE_FAILURE for
// another refusal, else the completion's status (or what the claim or the ownership answered).
HWA_STATUS lor_write_sr_word(const lor_sr_writer* writer, HWA_ADAPTER_HANDLE handle, u32 offset, u16 value);

// A shadow-RAM image of `words` words written from word 0 in sector pieces, each waited for (an image
// longer than the shadow RAM is refused with HWA_PARAMETER_INVALID before anything is written); a piece the
// firmware refuses is written word by word, leaving the words `current_image` (when given) already holds
// and the read-only ones. Unless `keep_image`, the board's MAC addresses go into the image first. Only a
// whole image is committed, with the checksum update (HwaUpdateEepromChecksum): a failed piece is
// returned with nothing committed. HWA_FLASH_WRITE_FAILED when the ownership cannot be had for a piece.
HWA_STATUS lor_write_sr_image(const lor_sr_writer* writer, HWA_ADAPTER_HANDLE handle, u16* image, u32 words,
                              BOOLEAN keep_image, const u16* current_image);
