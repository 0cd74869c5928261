// A stand-in for the adapter's own network driver (the base driver), connected to an open 40-gigabit
// adapter in place of the platform's requests, which in this system answer every request "Not
// Implemented"; while it is connected the operation table is the one the fill makes in base-driver mode.
// It answers the shadow-RAM word reads with the words the adapter had when it was connected (and the words
// written since: request 3 writes one, request 1 with the checksum chunk (code 4) makes word 0x3F good
// unless `checksumBroken`; both also where the flash holds the SR's bytes), keeps a flash of its own behind
// module pointer 0 (flat addressing; reads past its end fail) and the bytes written behind every other module
// pointer, answers the driver-status reads with `statusAnswers` in turn and then "done", answers the first
// `busyAnswers` other requests "Flash is busy" without doing them, records every read, write and erase
// request, and refuses a write that covers a word it protects (0xC86A2035), as a driver guarding read-only
// words does, and the pages of the module pointers in `refusedPointers`. It takes the admin-queue commands
// handed to it, answering the version command with `firmwareMajor` and `firmwareMinor` (and any other
// "Not Implemented"); the NVM update's write-back descriptor carries `resetLevel` in its byte 16.
#pragma once
#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "device_api.h"
#include "device_i.h"
#include "hwastatus.h"
#include "module5/quillo_access.h"
#include "module5/quillo_eeprom.h"
#include "module5/quillo_i.h"
#include "module5/quillo_nvm_verify.h"
#include "module5/shared/quillo_adminq.h"
#include "module5/shared/quillo_nvm.h"

namespace quillotest {

struct BaseDriverRead {
    u8 pointer;
    u32 offset;
    u32 length;
};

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
        HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle_);
        saved_ = adapter->Functions;
        _HwaQuilloHeadOf(handle_)->access.BaseDriver = &kLink;
        _HwaQuilloInitializeFunctionTable(handle_, adapter->InitFlags);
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

    // The shadow RAM's bytes as the flash's first bytes (flat addressing), as a driver whose SR is bank 0.
    void FlashHoldsShadowRam() {
        std::memcpy(flash.data(), shadowRam.data(), std::min(flash.size(), shadowRam.size() * 2));
    }

    std::vector<u16> shadowRam;
    // Byte offsets (module pointer 0) of the 16-bit words the driver protects.
    std::set<u32> readOnlyWords;
    std::vector<u8> flash;
    std::map<u8, std::vector<u8>> modules; // what was written behind each other module pointer
    std::vector<BaseDriverWrite> writes;
    std::vector<std::pair<u8, u32>> erases; // {module pointer, 4 KB pages}
    u8 resetLevel = 2;                      // byte 16 of the NVM update's write-back: 2 asks for nothing
    std::vector<BaseDriverRead> reads;
    std::vector<std::pair<u32, u32>> eepromWrites; // {request code, word}
    std::deque<HWA_STATUS> statusAnswers;          // the driver-status reads' answers, then 0
    u32 statusReads = 0;
    u32 busyAnswers = 0;          // the next this many requests (status reads aside) answer "Flash is busy"
    bool checksumBroken = false;  // the checksum request leaves word 0x3F as it is
    std::set<u8> refusedPointers; // module pointers whose pages (writes of more than a byte) it refuses
    std::vector<u16> commands;    // opcodes of the pass-through commands
    u16 firmwareMajor = 0;
    u16 firmwareMinor = 0;

  private:
    static HWA_STATUS NotImplemented() { return HWA_NOT_IMPLEMENTED; }
    static bool Busy() {
        if (current_->busyAnswers == 0) {
            return false;
        }
        current_->busyAnswers--;
        return true;
    }
    static HWA_STATUS ReadEeprom16(void*, u32 word, u16* value) {
        if (Busy()) {
            return HWA_FLASH_BUSY;
        }
        if (word >= current_->shadowRam.size()) {
            return HWA_EEPROM_INDEX_BAD;
        }
        *value = current_->shadowRam[word];
        return HWA_SUCCESS;
    }
    // Request 3 writes a word; request 1 starts a checksum update, which the checksum chunk of a flash
    // write (code 4) completes.
    static HWA_STATUS WriteEeprom16(void*, u32 code, u32 word, u16* value) {
        FakeBaseDriver& d = *current_;
        if (Busy()) {
            return HWA_FLASH_BUSY;
        }
        d.eepromWrites.emplace_back(code, word);
        if (word >= d.shadowRam.size()) {
            return HWA_EEPROM_INDEX_BAD;
        }
        if (code == kEepromWriteWord) {
            d.SetWord(word, *value);
        }
        return HWA_SUCCESS;
    }
    // A word of the SR, in the flash's first bytes too where the flash holds it.
    void SetWord(u32 word, u16 value) {
        shadowRam[word] = value;
        if (2 * (u64)word + 2 <= flash.size()) {
            std::memcpy(flash.data() + 2 * word, &value, sizeof value);
        }
    }
    static void MakeChecksumGood() {
        FakeBaseDriver& d = *current_;
        if (d.checksumBroken || d.shadowRam.size() <= QUILLO_SR_SW_CHECKSUM_WORD) {
            return;
        }
        d.SetWord(QUILLO_SR_SW_CHECKSUM_WORD,
                  quillo_checksum_of_words(d.shadowRam.data(), (u32)d.shadowRam.size(),
                                           d.shadowRam[QUILLO_SR_VPD_PTR],
                                           d.shadowRam[QUILLO_SR_PCIE_ALT_AUTO_LOAD_PTR]));
    }
    // Of the pass-through commands it takes the version command; its write-back is its descriptor with return
    // code 0, carrying `firmwareMajor` and `firmwareMinor`. Any other is "Not Implemented".
    static HWA_STATUS SendCommand(void*, u16, void* request, u32 length) {
        FakeBaseDriver& d = *current_;
        if (Busy()) {
            return HWA_FLASH_BUSY;
        }
        if (length < QUILLO_AQ_DESC_SIZE) {
            return HWA_PARAMETER_INVALID;
        }
        std::memcpy(&d.lastCommand_, request, sizeof d.lastCommand_);
        d.commands.push_back(d.lastCommand_.opcode);
        return d.lastCommand_.opcode == kGetVersion ? HWA_SUCCESS : NotImplemented();
    }
    static HWA_STATUS ReadFlash(void*, u8 pointer, u32 offset, void* buffer, u32 length) {
        if (Busy()) {
            return HWA_FLASH_BUSY;
        }
        current_->reads.push_back({pointer, offset, length});
        const std::vector<u8>& bytes = pointer == 0 ? current_->flash : current_->modules[pointer];
        if (pointer == 0 && (u64)offset + length > bytes.size()) {
            return HWA_FLASH_READ_FAILED;
        }
        std::memset(buffer, 0xFF, length);
        if (offset < bytes.size()) {
            std::memcpy(buffer, bytes.data() + offset, std::min<size_t>(length, bytes.size() - offset));
        }
        return HWA_SUCCESS;
    }
    // The driver's status (codes 7 and 15, one byte): the next of `statusAnswers`, else done; its status
    // record (any other codes): nothing in progress.
    static HWA_STATUS ReadFlashEx(void*, u32 code, u32, u32, void* buffer, u32 length) {
        FakeBaseDriver& d = *current_;
        std::memset(buffer, 0, length);
        if (code != kStatusCode) {
            return Busy() ? HWA_FLASH_BUSY : HWA_SUCCESS;
        }
        d.statusReads++;
        if (d.statusAnswers.empty()) {
            return HWA_SUCCESS;
        }
        const HWA_STATUS answer = d.statusAnswers.front();
        d.statusAnswers.pop_front();
        return answer;
    }
    static HWA_STATUS WriteFlash(void*, u32 code, u32 level, u8 pointer, u32 offset, const void* data,
                                 u32 length) {
        FakeBaseDriver& d = *current_;
        if (Busy()) {
            return HWA_FLASH_BUSY;
        }
        HWA_STATUS answer = HWA_SUCCESS;
        if (code == kChunkChecksum) {
            MakeChecksumGood();
        } else if (pointer == 0) {
            const auto protectedWord = d.readOnlyWords.lower_bound(offset & ~1u);
            if (protectedWord != d.readOnlyWords.end() && *protectedWord < offset + length) {
                answer = HWA_FLASH_REGION_PROTECTED;
            } else if ((u64)offset + length > d.flash.size()) {
                answer = HWA_FLASH_INDEX_BAD;
            } else {
                std::memcpy(d.flash.data() + offset, data, length);
            }
        } else if (d.refusedPointers.count(pointer) != 0 && length > 1) {
            answer = HWA_FLASH_WRITE_FAILED;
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
        if (Busy()) {
            return HWA_FLASH_BUSY;
        }
        current_->erases.emplace_back(pointer, pages);
        return HWA_SUCCESS;
    }
    // The write-back descriptor of the last pass-through command (opcode 0), or of an NVM update: its
    // opcode, no data, the reset level in byte 16.
    static HWA_STATUS ReceiveDescriptor(void*, u16 opcode, void* buffer, u32 length) {
        FakeBaseDriver& d = *current_;
        if (opcode == 0 && length >= QUILLO_AQ_DESC_SIZE) {
            quillo_aq_desc desc = d.lastCommand_;
            desc.retval = 0;
            desc.datalen = 0;
            if (desc.opcode == kGetVersion) {
                desc.addr_high = (u32)d.firmwareMajor | (u32)d.firmwareMinor << 16; // bytes 24-27
            }
            std::memcpy(buffer, &desc, sizeof(desc));
            return HWA_SUCCESS;
        }
        if (opcode != QUILLO_AQC_NVM_UPDATE || length < QUILLO_AQ_DESC_SIZE) {
            return NotImplemented();
        }
        quillo_aq_desc desc{};
        desc.opcode = opcode;
        desc.param0 = current_->resetLevel;
        std::memcpy(buffer, &desc, sizeof(desc));
        return HWA_SUCCESS;
    }

    static constexpr u16 kGetVersion = 0x0001;
    static constexpr u32 kEepromWriteWord = 3;
    static constexpr u32 kChunkChecksum = 4;
    static constexpr u32 kStatusCode = 7;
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
    quillo_aq_desc lastCommand_{};
};

} // namespace quillotest
