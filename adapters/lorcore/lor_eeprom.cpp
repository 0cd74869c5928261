// Shadow-RAM operations both 100-gigabit families' library glue performs alike.
#include "lor_eeprom.h"

#include <cstring>

#include "device_api.h"
#include "device_api_nvm.h"
#include "hwadebug.h"
#include "hwaprim.h"
#include "lor_controlq.h"
#include "lor_nvm.h"

HWA_STATUS lor_read_zizare_id(HWA_ADAPTER_HANDLE handle, u32* id) {
    if (id == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    u16 low = 0;
    u16 high = 0;
    HWA_STATUS status = HwaReadEeprom16(handle, LOR_SR_ZIZARE_ID_LOW, &low);
    if (status == HWA_SUCCESS) {
        status = HwaReadEeprom16(handle, LOR_SR_ZIZARE_ID_HIGH, &high);
    }
    if (status != HWA_SUCCESS) {
        return status;
    }
    *id = static_cast<u32>(high) << 16 | low;
    return HWA_SUCCESS;
}

HWA_STATUS lor_write_zizare_id(HWA_ADAPTER_HANDLE handle, u32 id) {
    HWA_STATUS status = HwaWriteEeprom16(handle, LOR_SR_ZIZARE_ID_LOW, static_cast<u16>(id));
    if (status == HWA_SUCCESS) {
        status = HwaWriteEeprom16(handle, LOR_SR_ZIZARE_ID_HIGH, static_cast<u16>(id >> 16));
    }
    if (status == HWA_SUCCESS) {
        status = HwaUpdateEepromChecksum(handle);
    }
    return status;
}

namespace {

constexpr HWA_DEBUG_MASK kEepromMask = HWA_DEBUG_EEPROM;

// What a write holds: the family's claim, then the ownership, given back in reverse order.
class Held {
  public:
    Held(const lor_sr_writer* writer, HWA_ADAPTER_HANDLE handle) : writer_(writer), handle_(handle) {}
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    ~Held() {
        (void)Disown();
        if (claimed_) {
            writer_->unclaim(handle_);
        }
    }
    HWA_STATUS Claim() {
        if (writer_->claim == NULL) {
            return HWA_SUCCESS;
        }
        const HWA_STATUS status = writer_->claim(handle_);
        claimed_ = status == HWA_SUCCESS;
        return status;
    }
    HWA_STATUS Own() {
        BOOLEAN taken = FALSE;
        const HWA_STATUS status = writer_->own(handle_, &taken);
        owned_ = status == HWA_SUCCESS;
        taken_ = owned_ && taken;
        return status;
    }
    bool Owned() const { return owned_; }
    // A release the firmware refused is the write's failure: the resource is still held.
    HWA_STATUS Disown() {
        const HWA_STATUS status = taken_ ? writer_->disown(handle_) : HWA_SUCCESS;
        owned_ = false;
        taken_ = false;
        return status;
    }

  private:
    const lor_sr_writer* writer_;
    HWA_ADAPTER_HANDLE handle_;
    bool claimed_ = false;
    bool owned_ = false;
    bool taken_ = false;
};

} // namespace

HWA_STATUS lor_write_sr_word(const lor_sr_writer* writer, HWA_ADAPTER_HANDLE handle, u32 offset, u16 value) {
    u32 size = 0;
    HWA_STATUS status = HwaGetEepromSize(handle, &size);
    if (status != HWA_SUCCESS) {
        return status;
    }
    if (offset >= size) {
        HwaMaskedDebugPrint(kEepromMask, "ERROR: Incorect word offset \n");
        return HWA_PARAMETER_INVALID;
    }
    if (writer->word_write_note != NULL) {
        HwaMaskedDebugPrint(kEepromMask, "%s", writer->word_write_note);
    }
    Held held(writer, handle);
    status = held.Claim();
    if (status == HWA_SUCCESS) {
        status = held.Own();
    }
    if (status != HWA_SUCCESS) {
        return status;
    }
    const s32 shared = writer->write_word(handle, offset, value);
    if (shared == LOR_SUCCESS) {
        status = writer->wait(handle, offset * 2u, 2);
        const HWA_STATUS released = held.Disown();
        return status != HWA_SUCCESS ? status : released;
    }
    if (shared == LOR_ERR_AQ_ERROR && writer->last_send_status(handle) == LOR_AQ_RC_EPERM) {
        HwaMaskedDebugPrint(kEepromMask, "ERROR: Failed to write the Shadow RAM RO word 0x%x\n", offset);
        return HWA_READ_ONLY_WORD_WRITE_FAILED;
    }
    HwaMaskedDebugPrint(kEepromMask, "ERROR: Failed to write the Shadow RAM word 0x%x\n", offset);
    return HWA_EEPROM_WRITE_FAILURE;
}

HWA_STATUS lor_write_sr_image(const lor_sr_writer* writer, HWA_ADAPTER_HANDLE handle, u16* image, u32 words,
                              BOOLEAN keep_image, const u16* current_image) {
    // An empty image has nothing to write, and committing the shadow RAM for it would only move the
    // flash to the other bank.
    if (image == NULL || words == 0) {
        return HWA_PARAMETER_INVALID;
    }
    u32 size = 0;
    HWA_STATUS status = HwaGetEepromSize(handle, &size);
    if (status != HWA_SUCCESS) {
        return status;
    }
    if (size == 0) {
        return HWA_PARAMETER_INVALID;
    }
    // The words past the shadow RAM's end have no place to go: such an image is not this shadow RAM's.
    if (words > size) {
        HwaMaskedDebugPrint(kEepromMask, "Error: Buffer to write is bigger than Shadow RAM size.\n");
        return HWA_PARAMETER_INVALID;
    }
    auto* staging = static_cast<u16*>(HwaAllocateMemory(LOR_SR_SECTOR_WORDS * 2u, __FILE__, __LINE__));
    if (staging == NULL) {
        return HWA_NOT_ENOUGH_SPACE;
    }
    if (!keep_image && writer->keep_addresses != NULL) {
        status = writer->keep_addresses(handle, image, words);
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(kEepromMask, "ERROR: Can not update image to write");
        }
    }
    Held held(writer, handle);
    if (status == HWA_SUCCESS) {
        status = held.Claim();
    }
    for (u32 start = 0; start < words && status == HWA_SUCCESS; start += LOR_SR_SECTOR_WORDS) {
        // The last piece of an image that ends inside a sector is that much shorter.
        const u32 piece = words - start < LOR_SR_SECTOR_WORDS ? words - start : LOR_SR_SECTOR_WORDS;
        std::memcpy(staging, image + start, piece * sizeof(u16));
        if (!held.Owned() && held.Own() != HWA_SUCCESS) {
            status = HWA_FLASH_WRITE_FAILED;
            break;
        }
        const u16 bytes = static_cast<u16>(piece * 2u);
        if (writer->update(handle, start * 2u, bytes, staging) == LOR_SUCCESS) {
            status = writer->wait(handle, start * 2u, bytes);
            if (writer->own_each_sector) {
                const HWA_STATUS released = held.Disown();
                status = status != HWA_SUCCESS ? status : released;
            }
            continue;
        }
        // The firmware refused the piece (read-only words in it, for one): word by word, leaving the
        // read-only words and those the current image already holds.
        status = held.Disown();
        for (u32 word = start; word < start + piece && status == HWA_SUCCESS; word++) {
            if (current_image != NULL && current_image[word] == image[word]) {
                continue;
            }
            status = lor_write_sr_word(writer, handle, word, image[word]);
            if (status == HWA_READ_ONLY_WORD_WRITE_FAILED) {
                status = HWA_SUCCESS;
            }
        }
    }
    HwaFreeMemory(staging, __FILE__, __LINE__);
    if (status == HWA_SUCCESS) {
        status = held.Disown();
    }
    // A failed piece leaves the flash as it was: the shadow RAM is committed only once the whole image is
    // in it, and a checksum over a half-written image would make it look whole.
    if (status != HWA_SUCCESS) {
        return status;
    }
    return HwaUpdateEepromChecksum(handle);
}
