// A stand-in for the adapter's own network driver (the base driver), connected to an open 40-gigabit
// adapter in place of the platform's requests, which in this system answer every request "Not
// Implemented"; the operations the fill installs in base-driver mode for the shadow RAM and the flash
// ownership and modules take the place of the firmware's while it is connected. It answers the shadow-RAM
// word reads with the words the adapter had when it was connected, keeps a flash of its own behind module
// pointer 0 (flat addressing) and the bytes written behind every other module pointer, answers the
// driver-status reads "done", records every write and erase request, and refuses a write that covers a word
// it protects (0xC86A2035), as a driver guarding read-only words does. The NVM update's write-back
// descriptor carries `resetLevel` in its byte 16.
#pragma once
#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "device_api.h"
#include "device_i.h"
#include "hwastatus.h"
#include "module5/quillo_access.h"
#include "module5/quillo_eeprom.h"
#include "module5/quillo_nvm_verify.h"
#include "module5/shared/quillo_adminq.h"

namespace quillotest {

struct BaseDriverWrite {
    u32 code;
    u32 level;
    u8 pointer;
    u32 offset;
    u32 length;
    HWA_STATUS answer;
};

class FakeBaseDriver {
    HWA_ADAPTER_HANDLE handle_;

  public:
    // Connects the stand-in to `handle`'s adapter (base-driver mode) until it goes.
    FakeBaseDriver(HWA_ADAPTER_HANDLE handle, u32 flashBytes) : handle_(handle), flash(flashBytes, 0xFF) {
        u32 words = 0;
        EXPECT_EQ(HwaGetEepromSize(handle_, &words), HWA_SUCCESS);
        shadowRam.resize(words);
        EXPECT_EQ(HwaReadEepromBuffer16(handle_, 0, words, shadowRam.data()), HWA_SUCCESS);
        current_ = this;
        _HwaQuilloHeadOf(handle_)->access.BaseDriver = &kLink;
        HWA_ADAPTER_FUNCTIONS& ops = _HwaAdapterOf(handle_)->Functions;
        saved_ = ops;
        ops.ReadEeprom16 = _HwaQuilloBaseDriverReadEeprom16;
        ops.ReadEepromBuffer16 = _HwaQuilloBaseDriverReadEepromBuffer16;
        ops.AcquireFlashOwnership = _HwaQuilloBaseDriverAcquireFlashOwnership;
        ops.ReleaseFlashOwnership = _HwaQuilloBaseDriverReleaseFlashOwnership;
        ops.ReadFlashModule = _HwaQuilloBaseDriverReadFlashModule;
        ops.UpdateFlashModule = _HwaQuilloBaseDriverUpdateFlashModule;
    }
    ~FakeBaseDriver() {
        if (_HwaAdapterOf(handle_) != nullptr) {
            _HwaAdapterOf(handle_)->Functions = saved_;
            _HwaQuilloHeadOf(handle_)->access.BaseDriver = nullptr;
        }
        current_ = nullptr;
    }
    FakeBaseDriver(const FakeBaseDriver&) = delete;
    FakeBaseDriver& operator=(const FakeBaseDriver&) = delete;

    std::vector<u16> shadowRam;
    // Byte offsets (module pointer 0) of the 16-bit words the driver protects.
    std::set<u32> readOnlyWords;
    std::vector<u8> flash;
    std::map<u8, std::vector<u8>> modules; // what was written behind each other module pointer
    std::vector<BaseDriverWrite> writes;
    std::vector<std::pair<u8, u32>> erases; // {module pointer, 4 KB pages}
    u8 resetLevel = 2;                      // byte 16 of the NVM update's write-back: 2 asks for nothing

  private:
    static HWA_STATUS NotImplemented() { return HWA_NOT_IMPLEMENTED; }
    static HWA_STATUS ReadEeprom16(void*, u32 word, u16* value) {
        if (word >= current_->shadowRam.size()) {
            return HWA_EEPROM_INDEX_BAD;
        }
        *value = current_->shadowRam[word];
        return HWA_SUCCESS;
    }
    static HWA_STATUS WriteEeprom16(void*, u32, u32, u16*) { return NotImplemented(); }
    static HWA_STATUS SendCommand(void*, u16, void*, u32) { return NotImplemented(); }
    static HWA_STATUS ReadFlash(void*, u8 pointer, u32 offset, void* buffer, u32 length) {
        const std::vector<u8>& bytes = pointer == 0 ? current_->flash : current_->modules[pointer];
        std::memset(buffer, 0xFF, length);
        if (offset < bytes.size()) {
            std::memcpy(buffer, bytes.data() + offset, std::min<size_t>(length, bytes.size() - offset));
        }
        return HWA_SUCCESS;
    }
    // The driver's status (one byte) and its status record: nothing in progress.
    static HWA_STATUS ReadFlashEx(void*, u32, u32, u32, void* buffer, u32 length) {
        std::memset(buffer, 0, length);
        return HWA_SUCCESS;
    }
    static HWA_STATUS WriteFlash(void*, u32 code, u32 level, u8 pointer, u32 offset, const void* data,
                                 u32 length) {
        FakeBaseDriver& d = *current_;
        HWA_STATUS answer = HWA_SUCCESS;
        if (pointer == 0) {
            const auto protectedWord = d.readOnlyWords.lower_bound(offset & ~1u);
            if (protectedWord != d.readOnlyWords.end() && *protectedWord < offset + length) {
                answer = HWA_FLASH_REGION_PROTECTED;
            } else if ((u64)offset + length > d.flash.size()) {
                answer = HWA_FLASH_INDEX_BAD;
            } else {
                std::memcpy(d.flash.data() + offset, data, length);
            }
        } else {
            std::vector<u8>& bytes = d.modules[pointer];
            if (bytes.size() < (size_t)offset + length) {
                bytes.resize((size_t)offset + length, 0xFF);
            }
            std::memcpy(bytes.data() + offset, data, length);
        }
        d.writes.push_back({code, level, pointer, offset, length, answer});
        return answer;
    }
    static HWA_STATUS EraseFlashModule(void*, u8 pointer, u32 pages) {
        current_->erases.emplace_back(pointer, pages);
        return HWA_SUCCESS;
    }
    // The write-back descriptor of an NVM update: its opcode, no data, the reset level in byte 16.
    static HWA_STATUS ReceiveDescriptor(void*, u16 opcode, void* buffer, u32 length) {
        if (opcode != QUILLO_AQC_NVM_UPDATE || length < QUILLO_AQ_DESC_SIZE) {
            return NotImplemented();
        }
        quillo_aq_desc desc{};
        desc.opcode = opcode;
        desc.param0 = current_->resetLevel;
        std::memcpy(buffer, &desc, sizeof(desc));
        return HWA_SUCCESS;
    }

    static constexpr HWA_QUILLO_BASE_DRIVER_LINK kLink = {
        .ReadEeprom16 = ReadEeprom16,
        .WriteEeprom16 = WriteEeprom16,
        .ReadFlash = ReadFlash,
        .ReadFlashEx = ReadFlashEx,
        .WriteFlash = WriteFlash,
        .EraseFlashModule = EraseFlashModule,
        .SendCommand = SendCommand,
        .ReceiveDescriptor = ReceiveDescriptor,
    };
    static inline FakeBaseDriver* current_ = nullptr;
    HWA_ADAPTER_FUNCTIONS saved_{};
};

} // namespace quillotest
