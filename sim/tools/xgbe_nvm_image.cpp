// NVM images of the 10-gigabit controllers for each NVM class.
#include "xgbe_nvm_image.h"

#include "common/nvm_image.h"
#include "xgbe/xgbe_nvm_checksum.h"

#include <algorithm>
#include <string>

namespace hwasim::xgbe::image {

namespace {

// Builds controller NVM images in memory from a layout description: a 16-bit word array for one
// EEPROM or shadow-RAM bank and, for the fourth generation, a byte image of the whole flash. Make
// starts from erased words, lays down the header, the blocks it points at and the optional
// sections, applies the caller's overrides and sets the checksum last, so a later step may
// overwrite an earlier one. MakeFlash adds its pointers to a copy of the bank's layout, runs Make
// on it and places the result in one of the two banks.
constexpr std::uint16_t kModuleUnitFlag = 0x8000;
constexpr std::uint32_t kModuleUnitWords = 0x800; // 4 KB
// The firmware module's sub-module pointers: word addresses at these offsets up to the t104, offsets
// 1.. holding self-relative pointers from the t105 on.
constexpr unsigned kSubModuleSlotsEarly[] = {0, 5, 6, 7, 8, 10};
constexpr unsigned kSubModuleSlotsT105 = 7;
constexpr unsigned kSubModuleSlotsT106 = 8;
constexpr unsigned kSubModulesAfter = 0x10; // the first sub-module starts this far into the module

struct ClassEntry {
    NvmClass nvmClass;
    const char* name;
};
constexpr ClassEntry kClassNames[] = {{NvmClass::T101, "t101"},
                                      {NvmClass::T102, "t102"},
                                      {NvmClass::T104, "t104"},
                                      {NvmClass::T105, "t105"},
                                      {NvmClass::T106, "t106"}};

bool Gen4(NvmClass c) {
    return c == NvmClass::T105 || c == NvmClass::T106;
}

// An index past the image reads as 0xFFFF, the same as an erased word, so Blank also holds for a
// pointer word that lies outside a short image.
std::uint16_t At(const std::vector<std::uint16_t>& words, std::size_t index) {
    return index < words.size() ? words[index] : 0xFFFF;
}

void Put(std::vector<std::uint16_t>& words, std::size_t index, std::uint16_t value) {
    if (index < words.size())
        words[index] = value;
}

// Each word takes the earlier byte in its low half: 02 6E 2B 1A 00 01 is stored as 0x6E02, 0x1A2B,
// 0x0100.
void PutMac(std::vector<std::uint16_t>& words, std::size_t at, const Mac& mac) {
    for (unsigned k = 0; k < 3; ++k)
        Put(words, at + k, std::uint16_t(mac[2 * k] | mac[2 * k + 1] << 8));
}

bool Blank(std::uint16_t word) {
    return word == 0 || word == 0xFFFF;
}

// A sub-module up to the t104: its first word has the length in the low byte and the CRC in the high
// byte, which the CRC takes as 0.
void PutEarlySubModule(std::vector<std::uint16_t>& words, std::uint32_t at, const SubModule& m) {
    Put(words, at, std::uint16_t(m.words & 0xFF));
    // The filler follows from index and address, so a module's content is reproducible: at 0x810,
    // word 1 is 0x1100 + 0x810 + 1 = 0x1911.
    for (unsigned i = 1; i < m.words; ++i)
        Put(words, at + i, std::uint16_t(0x1100 * (i & 0xF) + at + i));
    std::vector<std::uint8_t> bytes;
    for (unsigned i = 0; i < m.words; ++i) {
        const std::uint16_t w = At(words, at + i);
        bytes.push_back(std::uint8_t(w));
        bytes.push_back(i == 0 ? 0 : std::uint8_t(w >> 8));
    }
    // The sum is cut to 8 bits, so a bad CRC of 0xFF + 1 becomes 0x00 and still differs from the
    // right one.
    const std::uint8_t crc = std::uint8_t(Crc8(bytes) + (m.badCrc ? 1 : 0));
    Put(words, at, std::uint16_t(crc << 8 | (m.words & 0xFF)));
}

// A sub-module from the t105 on: a length word, the words it counts, then the CRC in the high byte of
// the word after them.
void PutGen4SubModule(std::vector<std::uint16_t>& words, std::uint32_t at, const SubModule& m) {
    // The length word counts itself but not the CRC word: a module of 4 words stores 3, has two
    // filler words and keeps its CRC at offset 3. The smallest result is a length of 1 with the
    // CRC right after it.
    const unsigned length = m.words > 1 ? m.words - 1u : 1u;
    Put(words, at, std::uint16_t(length));
    for (unsigned i = 1; i < length; ++i)
        Put(words, at + i, std::uint16_t(0x1100 * (i & 0xF) + at + i));
    std::vector<std::uint8_t> bytes;
    for (unsigned i = 0; i < length; ++i) {
        const std::uint16_t w = At(words, at + i);
        bytes.push_back(std::uint8_t(w));
        bytes.push_back(std::uint8_t(w >> 8));
    }
    const std::uint8_t crc = std::uint8_t(Crc8(bytes) + (m.badCrc ? 1 : 0));
    Put(words, at + length, std::uint16_t(crc << 8));
}

void PutFirmwareModule(std::vector<std::uint16_t>& words, const Layout& layout) {
    const std::uint32_t f = layout.firmwareAt;
    Put(words, kFirmwarePointer, ModulePointer(f));
    std::uint32_t next = f + kSubModulesAfter;
    if (!Gen4(layout.nvmClass)) {
        for (unsigned slot : kSubModuleSlotsEarly)
            Put(words, f + slot, 0);
        // Sub-modules beyond the six slots are not written. With the module at 0x800, the first
        // lands at 0x810, and that absolute address goes into slot 0.
        for (std::size_t i = 0; i < layout.modules.size() && i < std::size(kSubModuleSlotsEarly); ++i) {
            Put(words, f + kSubModuleSlotsEarly[i], std::uint16_t(next));
            PutEarlySubModule(words, next, layout.modules[i]);
            next += layout.modules[i].words;
        }
        return;
    }
    const unsigned slots = layout.nvmClass == NvmClass::T106 ? kSubModuleSlotsT106 : kSubModuleSlotsT105;
    Put(words, f, std::uint16_t(layout.modules.size()));
    for (unsigned i = 1; i <= slots; ++i)
        Put(words, f + i, 0xFFFF);
    for (std::size_t i = 0; i < layout.modules.size() && i < slots; ++i) {
        const unsigned slot = unsigned(i) + 1;
        // The pointer counts from its own slot: slot 1 with the first sub-module at f + 0x10
        // stores 0x0F, and f + 1 + 0x0F leads back to it.
        Put(words, f + slot, std::uint16_t(next - f - slot));
        PutGen4SubModule(words, next, layout.modules[i]);
        // One word more than the module's size, because a size of 0 or 1 still takes two words:
        // the length and the CRC.
        next += std::uint32_t(layout.modules[i].words) + 1;
    }
    // Modules 20 (the firmware) and 29 (the free provisioning area) of the flash layout.
    Put(words, kFirmwareModulePointer, ModulePointer(f));
    // The area is named one 4-KB unit after the firmware module: 0x800 + 0x800 = 0x1000 becomes
    // 0x8002. MakeFlash replaces this value through the bank's overrides.
    Put(words, kFpaModulePointer, ModulePointer(f + kModuleUnitWords));
}

void PutDovi(std::vector<std::uint16_t>& words, const Dovi& dovi) {
    // A firmware module already placed keeps its pointer, and the two DOVI pointers are then
    // written into that module's own words.
    if (Blank(At(words, kFirmwarePointer))) {
        Put(words, kFirmwarePointer, kDoviSection);
        for (unsigned w = 0; w < 0x10; ++w)
            Put(words, kDoviSection + w, 0);
    }
    // Relative to the pointer word as stored: that is how the driver reads the section.
    const std::uint32_t section = At(words, kFirmwarePointer);
    Put(words, section + kDoviParamPointerOffset, kDoviParamBlock);
    Put(words, section + kDoviPatchPointerOffset, kDoviPatchBlock);
    for (unsigned w = 0; w < 0x10; ++w) {
        Put(words, kDoviParamBlock + w, 0);
        Put(words, kDoviPatchBlock + w, 0);
    }
    Put(words, kDoviParamBlock + 1u, dovi.enabled ? kDoviEnabled : 0);
    Put(words, kDoviPatchBlock + kDoviPatchVersionOffset, dovi.patchVersion);
}

void PutInitSequences(std::vector<std::uint16_t>& words, const std::vector<InitSequence>& list) {
    Put(words, kInitListPointer, kInitList);
    Put(words, kInitList, 0);
    // Entries are two words from 0x181 on and the blocks begin at 0x1A0, so fifteen entries and
    // the end mark fit before the list would run into the blocks.
    std::uint32_t entry = kInitList + 1u;
    std::uint32_t block = kInitBlocks;
    for (const InitSequence& s : list) {
        Put(words, entry, s.kind);
        if (s.block.empty()) {
            Put(words, entry + 1, 0);
        } else {
            Put(words, entry + 1, std::uint16_t(block));
            for (std::uint16_t w : s.block)
                Put(words, block++, w);
            // The end mark also advances the block position, so the next kind's block starts on a
            // free word.
            Put(words, block++, 0xFFFF);
        }
        entry += 2;
    }
    Put(words, entry, 0xFFFF);
}

void PutLanSwap(std::vector<std::uint16_t>& words, NvmClass c) {
    if (Gen4(c)) {
        Put(words, kSwapWordT105, std::uint16_t(At(words, kSwapWordT105) | kSwapBitT105));
        return;
    }
    // The bit is ORed in so that the other bits of the word survive; this needs the PCIe block to
    // be laid down already.
    const std::size_t at = kPcieBlock + kSwapWordOffset;
    Put(words, at, std::uint16_t(At(words, at) | (c == NvmClass::T101 ? kSwapBitT101 : kSwapBitT102)));
}

} // namespace

bool ParseClass(std::string_view text, NvmClass* out) {
    for (const ClassEntry& c : kClassNames) {
        if (text == c.name) {
            *out = c.nvmClass;
            return true;
        }
    }
    return false;
}

const char* ClassName(NvmClass nvmClass) {
    for (const ClassEntry& c : kClassNames) {
        if (c.nvmClass == nvmClass)
            return c.name;
    }
    return "?";
}

// 0x800 gives 0x8001 and 0x1000 gives 0x8002, while 0x0140 is off the 4-KB grid and is returned as
// it stands. An address off the grid must fit 15 bits to be read back.
std::uint16_t ModulePointer(std::uint32_t wordAddress) {
    if (wordAddress % kModuleUnitWords == 0 && wordAddress / kModuleUnitWords < kModuleUnitFlag)
        return std::uint16_t(kModuleUnitFlag | wordAddress / kModuleUnitWords);
    return std::uint16_t(wordAddress);
}

std::uint32_t ModuleStart(std::uint16_t pointer) {
    if (Blank(pointer))
        return 0;
    // The inverse of ModulePointer: 0x8002 drops its flag and gives 2 * 0x800 = 0x1000.
    if (pointer & kModuleUnitFlag)
        return std::uint32_t(pointer & ~kModuleUnitFlag) * kModuleUnitWords;
    return pointer;
}

std::uint16_t Checksum(const std::vector<std::uint16_t>& words, NvmClass nvmClass) {
    return NvmChecksumWord(common::WordsToBytes(words), Gen4(nvmClass));
}

void SetChecksum(std::vector<std::uint16_t>& words, NvmClass nvmClass) {
    Put(words, kChecksumWord, Checksum(words, nvmClass));
}

std::uint8_t Crc8(const std::vector<std::uint8_t>& bytes) {
    std::uint8_t crc = 0;
    for (std::uint8_t b : bytes) {
        crc ^= b;
        // Bits go in from the top. For the single byte 0x01, seven shifts give 0x80 and the eighth
        // gives 0x100 ^ 0x07, cut to 0x07. No bytes give 0.
        for (int bit = 0; bit < 8; ++bit)
            crc = std::uint8_t(crc & 0x80 ? (crc << 1) ^ 0x07 : crc << 1);
    }
    return crc;
}

std::vector<std::uint16_t> Make(const Layout& layout) {
    std::vector<std::uint16_t> words(layout.words, 0xFFFF);
    const NvmClass c = layout.nvmClass;
    // Words 0x40 and 0x41 lie past this range and stay 0xFFFF unless a later step writes them.
    for (unsigned w = 0; w < 0x40; ++w)
        Put(words, w, 0);
    // The PCIe block: its length word (the generic rule sums it as a section), then erased words.
    Put(words, kPcieBlockPointer, kPcieBlock);
    Put(words, kPcieBlock, kPcieBlockWords - 1);
    for (unsigned w = 1; w < kPcieBlockWords; ++w)
        Put(words, kPcieBlock + w, 0);
    for (unsigned port = 0; port < 2; ++port) {
        const std::uint16_t block = kLanCoreBlock[port];
        Put(words, kLanCorePointer[port], block);
        // The address takes three words, so a shorter section is raised to 3. A length up to 0x0F
        // keeps port 0's section clear of port 1's block at 0x110.
        const std::uint16_t length = layout.lanSectionWords < 3 ? 3 : layout.lanSectionWords;
        Put(words, block, length);
        for (unsigned w = 1; w <= length; ++w)
            Put(words, block + w, 0);
        PutMac(words, block + 1u, layout.lan[port]);
    }
    if (layout.san) {
        Put(words, kSanBlockPointer, kSanBlock);
        PutMac(words, kSanBlock, (*layout.san)[0]);
        PutMac(words, kSanBlock + 3u, (*layout.san)[1]);
        Put(words, kAltSanPointer, kAltSanBlock);
        for (unsigned w = 0; w < 9; ++w)
            Put(words, kAltSanBlock + w, 0);
    } else {
        Put(words, kSanBlockPointer, 0xFFFF);
        Put(words, kAltSanPointer, 0xFFFF);
    }
    if (layout.alternate && c != NvmClass::T101 && c != NvmClass::T106) {
        // t105 keeps the address's first word last.
        const Mac& mac = *layout.alternate;
        auto word = [&mac](unsigned k) { return std::uint16_t(mac[2 * k] | mac[2 * k + 1] << 8); };
        if (c == NvmClass::T105) {
            const unsigned o = kPcieBlock + kAltMacOffsetT105;
            Put(words, o + 3, word(0));
            Put(words, o, word(1));
            Put(words, o + 1, word(2));
        } else {
            PutMac(words, kPcieBlock + kAltMacOffsetT102, mac);
        }
    }
    if (layout.deviceBlock) {
        Put(words, kDeviceBlockPointer, kDeviceBlock);
        for (unsigned w = 0; w < 6; ++w)
            Put(words, kDeviceBlock + w, (*layout.deviceBlock)[w]);
    } else {
        Put(words, kDeviceBlockPointer, 0xFFFF);
    }
    if (layout.markedArea) {
        // One 512-word unit: the marker, the length word, then the area's words.
        Put(words, kMarkedAreaPointer, kMarkedArea);
        Put(words, kMarkedArea, kAreaMarker);
        Put(words, kMarkedArea + 1u, 0x0200);
        for (unsigned w = 2; w < 0x200; ++w)
            Put(words, kMarkedArea + w, std::uint16_t(0xA000 + w));
    } else {
        Put(words, kMarkedAreaPointer, 0xFFFF);
    }
    // This must come before the DOVI words, since PutDovi reads the firmware pointer to decide
    // where its section lies.
    if (!layout.modules.empty())
        PutFirmwareModule(words, layout);
    else
        Put(words, kFirmwarePointer, 0xFFFF);
    if (layout.dovi)
        PutDovi(words, *layout.dovi);
    if (layout.initSequences)
        PutInitSequences(words, *layout.initSequences);
    if (layout.lanSwap)
        PutLanSwap(words, c);
    // Overrides run after the sections, so they win over them, but an override of word 0x3F is
    // replaced by the checksum that follows.
    for (const auto& [offset, value] : layout.set)
        Put(words, offset, value);
    SetChecksum(words, c);
    if (layout.badChecksum)
        Put(words, kChecksumWord, std::uint16_t(At(words, kChecksumWord) + 1));
    return words;
}

std::vector<std::uint8_t> ToBytes(const std::vector<std::uint16_t>& words) {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(words.size() * 2);
    for (std::uint16_t w : words) {
        bytes.push_back(std::uint8_t(w));
        bytes.push_back(std::uint8_t(w >> 8));
    }
    return bytes;
}

unsigned ModulePointerWord(unsigned id) {
    switch (id) {
    case 7:
        return 0x05;
    case 9:
        return 0x04;
    case 12:
        return 0x4D;
    case 20:
        return kFirmwareModulePointer;
    case 21:
    case 29:
        return kFpaModulePointer;
    default:
        return 0;
    }
}

void PutModuleHeader(std::vector<std::uint8_t>& bytes, std::uint32_t at, const ModuleHeader& header) {
    common::PutSignedHeader(
        bytes, at, {header.size, header.securityRevision, header.moduleId, header.keyByte, header.deviceId});
}

std::vector<std::uint8_t> MakeFlash(const FlashLayout& layout) {
    std::vector<std::uint8_t> bytes(layout.bytes, 0xFF);
    const std::uint32_t unitBytes = kModuleUnitWords * 2;
    const std::uint32_t fpaBytes = std::uint32_t(layout.fpaUnits) * unitBytes;
    Layout bank = layout.bank;
    // The bank is 16 KB whatever size the caller's layout asks for, because the copy below must
    // fit one bank.
    bank.words = kBankBytes / 2;
    bank.set.emplace_back(kFpaSizeWord, layout.fpaUnits);
    bank.set.emplace_back(kFpaModulePointer, layout.fpaAt != 0 ? ModulePointer(layout.fpaAt / 2) : 0xFFFF);
    for (const FlashModule& m : layout.modules) {
        // Module 21 shares its pointer word with the free provisioning area, which was set from
        // fpaAt above, so it must not write it again.
        if (m.id != 21)
            bank.set.emplace_back(ModulePointerWord(m.id), ModulePointer(m.at / 2));
        const std::uint32_t size = m.bytes != 0 ? m.bytes : fpaBytes;
        // A module reaching past the flash is cut at the end of the image.
        for (std::uint32_t i = 0; i < size && m.at + i < bytes.size(); ++i)
            bytes[m.at + i] = m.fill;
        PutModuleHeader(bytes, m.id == 7 ? m.at + size - kOptionRomHeaderFromEnd : m.at, m.header);
    }
    std::vector<std::uint16_t> words = Make(bank);
    // Make left word 0 at zero, so the OR yields 01 in bits 7:6. The word changed after Make's
    // checksum, hence the second one.
    words[0] = std::uint16_t(words[0] | kBankValid);
    SetChecksum(words, bank.nvmClass);
    const std::vector<std::uint8_t> bankBytes = ToBytes(words);
    // The bank not written keeps 0xFF bytes, whose bits 7:6 are 11, so it counts as invalid.
    std::copy(bankBytes.begin(), bankBytes.end(), bytes.begin() + (layout.secondBank ? kBankBytes : 0));
    return bytes;
}

} // namespace hwasim::xgbe::image
