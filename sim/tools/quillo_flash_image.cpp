// The 40-gigabit controllers' flash images (quillo_flash_image.h).
#include "quillo_flash_image.h"

#include <algorithm>

#include "common/nvm_image.h"
#include "quillo/quillo.h"

namespace hwasim::quillo::image {

namespace {

constexpr std::uint16_t kPointerUnits = 0x8000; // a pointer in 4-KB units
constexpr std::uint16_t kNoPointer = 0xFFFF, kNoPointerToo = 0x7FFF;
constexpr std::uint32_t kFirmwareVersion = 0x00060001; // 6.1
constexpr std::uint32_t kFirstGenFirmwareBytes = 0x122000, kSecondGenFirmwareBytes = 0x138000;
constexpr std::uint32_t kSmallModuleBytes = 0x2000;
constexpr std::uint32_t kLargeModuleBytes = 0x20000;
constexpr std::uint32_t kEmpAt = 0x100000;
constexpr std::uint32_t kFpa30At = 0x240000, kFpa30Bytes = 0x20000;
constexpr std::uint32_t kFpa31At = 0x260000, kFpa31Bytes = 0x40000;
constexpr std::uint32_t kFpa32At = 0x2A0000, kNvmBankBytes = 0x80000;
constexpr std::uint32_t kFlatModule14At = 0x100000, kFlatModule7At = 0x200000, kFlatModule7Bytes = 0x100000;
constexpr std::uint32_t kLanModuleId = 1; // the EMP image's module id

// The modules kept as two copies, back to back: the NVM bank always, module 7 in a flat NVM.
bool TwoCopies(const Module& m, bool flat) {
    return m.pointerWord == kPointerModule14 || (flat && m.pointerWord == kPointerModule7Flat);
}

std::uint8_t FillOf(unsigned id) {
    return std::uint8_t(0xA0 + id); // tells the modules apart in a dump
}

void Put32(std::span<std::uint8_t> bytes, std::size_t at, std::uint32_t v) {
    for (unsigned i = 0; i < 4; ++i)
        if (at + i < bytes.size())
            bytes[at + i] = std::uint8_t(v >> (8 * i));
}

void WriteModule(std::span<std::uint8_t> flash, const Module& m, bool flat) {
    if (m.alias || m.bytes == 0)
        return;
    const std::size_t live = std::size_t(m.at) + (TwoCopies(m, flat) && m.secondCopyLive ? m.bytes : 0);
    if (live >= flash.size())
        return;
    // What lies past the flash's end is left out: a test may build a module that runs past it.
    const std::span<std::uint8_t> copy =
        flash.subspan(live, std::min<std::size_t>(m.bytes, flash.size() - live));
    std::fill(copy.begin(), copy.end(), m.fill);
    std::copy_n(m.data.begin(), std::min(m.data.size(), copy.size()), copy.begin());
    if (m.firmwareVersion)
        Put32(copy, kFirmwareVersionAt, StoredFirmwareVersion(*m.firmwareVersion));
    auto sized = [&m](Header h) {
        if (h.size == 0)
            h.size = m.bytes;
        return h;
    };
    if (m.startHeader)
        common::PutSignedHeader(copy, 0, sized(*m.startHeader));
    if (m.endHeader && m.bytes >= common::kSignedHeaderBytes)
        common::PutSignedHeader(copy, m.bytes - common::kSignedHeaderBytes, sized(*m.endHeader));
}

Header Signed(std::uint32_t moduleId, std::uint16_t deviceId) {
    return Header{
        .size = 0, .securityRevision = 1, .moduleId = moduleId, .keyByte = 0x5C, .deviceId = deviceId};
}

} // namespace

Module* Layout::find(unsigned id) {
    const auto it =
        std::find_if(modules.begin(), modules.end(), [id](const Module& m) { return m.id == id; });
    return it == modules.end() ? nullptr : &*it;
}

const Module* Layout::find(unsigned id) const {
    return const_cast<Layout*>(this)->find(id);
}

Layout StructuredLayout(Generation generation, std::uint16_t deviceId) {
    const bool second = generation == Generation::Second;
    const std::uint32_t firmwareBytes = second ? kSecondGenFirmwareBytes : kFirstGenFirmwareBytes;
    Layout l;
    // The EMP image, which the firmware area and the firmware modules name too.
    l.modules.push_back({.id = kEmpImage,
                         .pointerWord = kPointerModule20,
                         .at = kEmpAt,
                         .bytes = firmwareBytes,
                         .fill = FillOf(kEmpImage),
                         .startHeader = Signed(kLanModuleId, deviceId),
                         .endHeader = Signed(8, deviceId),
                         .firmwareVersion = kFirmwareVersion});
    l.modules.push_back({.id = kFpa29,
                         .pointerWord = kPointerFpa29,
                         .at = kEmpAt,
                         .bytes = firmwareBytes,
                         .sizeWord = true,
                         .alias = true});
    l.modules.push_back({.id = 7,
                         .pointerWord = kPointerModule7Structured,
                         .at = kEmpAt,
                         .bytes = firmwareBytes,
                         .alias = true});
    if (second)
        l.modules.push_back(
            {.id = 8, .pointerWord = kPointerModule8, .at = kEmpAt, .bytes = firmwareBytes, .alias = true});

    // FPA 30 and the small modules in it.
    l.modules.push_back({.id = kFpa30,
                         .pointerWord = kPointerFpa30,
                         .at = kFpa30At,
                         .bytes = kFpa30Bytes,
                         .sizeWord = true,
                         .fill = 0xFF});
    struct Small {
        unsigned id;
        std::uint8_t pointer;
        std::uint32_t offset;
        bool isSigned;
    };
    std::vector<Small> small = {{3, kPointerModule3, 0x0000, false},
                                {5, kPointerModule5, 0x2000, false},
                                {6, kPointerModule6, 0x4000, false},
                                {10, kPointerModule10, 0x6000, false},
                                {11, kPointerModule11, 0x8000, false}};
    if (second)
        small.insert(small.end(), {{16, kPointerModule16, 0xA000, true},
                                   {17, kPointerModule17, 0xC000, true},
                                   {18, kPointerModule18, 0xE000, true},
                                   {19, kPointerModule19, 0x10000, true}});
    else
        small.insert(small.end(), {{2, kPointerModule2, 0xA000, true}, {1, kPointerModule1, 0x12000, true}});
    for (const Small& s : small) {
        Module m{.id = s.id,
                 .pointerWord = s.pointer,
                 .at = kFpa30At + s.offset,
                 .bytes = kSmallModuleBytes,
                 .fill = FillOf(s.id)};
        if (s.isSigned)
            m.endHeader = Signed(s.id, deviceId);
        l.modules.push_back(m);
    }

    // FPA 31 with the metadata module and module 9.
    l.modules.push_back({.id = kFpa31,
                         .pointerWord = kPointerFpa31,
                         .at = kFpa31At,
                         .bytes = kFpa31Bytes,
                         .sizeWord = true,
                         .fill = 0xFF});
    l.modules.push_back({.id = kMetadata,
                         .pointerWord = kPointerModule12,
                         .at = kFpa31At,
                         .bytes = kLargeModuleBytes,
                         .fill = FillOf(kMetadata)});
    l.modules.push_back({.id = 9,
                         .pointerWord = kPointerModule9,
                         .at = kFpa31At + kLargeModuleBytes,
                         .bytes = kLargeModuleBytes,
                         .fill = FillOf(9)});

    // FPA 32, the NVM bank.
    l.modules.push_back({.id = kFpa32,
                         .pointerWord = kPointerFpa32,
                         .at = kFpa32At,
                         .bytes = kNvmBankBytes,
                         .sizeWord = true,
                         .fill = FillOf(kNvmBank),
                         .endHeader = Signed(kNvmBank, deviceId)});
    l.modules.push_back({.id = kNvmBank,
                         .pointerWord = kPointerModule14,
                         .at = kFpa32At,
                         .bytes = kNvmBankBytes,
                         .sizeWord = true,
                         .alias = true});
    return l;
}

Layout FlatLayout(std::uint16_t deviceId) {
    Layout l;
    l.flat = true;
    l.modules.push_back({.id = kNvmBank,
                         .pointerWord = kPointerModule14,
                         .at = kFlatModule14At,
                         .bytes = kNvmBankBytes,
                         .sizeWord = true,
                         .fill = FillOf(kNvmBank),
                         .endHeader = Signed(kNvmBank, deviceId)});
    l.modules.push_back({.id = 7,
                         .pointerWord = kPointerModule7Flat,
                         .at = kFlatModule7At,
                         .bytes = kFlatModule7Bytes,
                         .sizeWord = true,
                         .fill = FillOf(7),
                         .endHeader = Signed(7, deviceId)});
    return l;
}

std::uint16_t PointerFor(const Module& m) {
    if (m.wordPointer)
        return std::uint16_t(std::min<std::uint32_t>(m.at / 2, 0x7FFE));
    return std::uint16_t(kPointerUnits | ((m.at / kUnitBytes) & 0x7FFF));
}

std::optional<std::uint32_t> PointerOffset(std::uint16_t pointer) {
    if (pointer == kNoPointer || pointer == kNoPointerToo)
        return std::nullopt;
    return (pointer & kPointerUnits) ? std::uint32_t(pointer & 0x7FFF) * kUnitBytes
                                     : std::uint32_t(pointer) * 2;
}

std::uint16_t Checksum(std::span<const std::uint16_t> sr) {
    return QuilloModel::ChecksumOf(sr);
}

std::vector<std::uint16_t> MakeShadowRam(const Layout& layout) {
    // The model's own words (versions, the OEM block, the areas the checksum leaves out) under the layout's.
    const std::vector<std::uint8_t> base =
        QuilloModel::DefaultFlash(2 * kBankBytes, std::uint32_t(layout.srWords));
    std::vector<std::uint16_t> sr(layout.srWords);
    for (std::size_t i = 0; i < sr.size(); ++i)
        sr[i] = common::ImageWord(base, i);
    auto set = [&sr](std::size_t word, std::uint16_t value) {
        if (word < sr.size())
            sr[word] = value;
    };
    std::uint16_t control = std::uint16_t((sr[kControlWord] & ~kBankValidMask) | kBankValid);
    control = std::uint16_t(layout.flat ? control | kControlFlat : control & ~kControlFlat);
    set(kMapVersionWord, layout.mapVersion);
    if (layout.zizareId) {
        set(kZIzareLowWord, std::uint16_t(*layout.zizareId));
        set(kZIzareHighWord, std::uint16_t(*layout.zizareId >> 16));
    }
    if (layout.bankSwitch)
        set(kBankSwitchWord, std::uint16_t(common::ImageWord(base, kBankSwitchWord) | kBankSwitchFlag));
    for (const Module& m : layout.modules) {
        const std::uint16_t pointer = PointerFor(m);
        set(m.pointerWord, pointer);
        if (m.sizeWord)
            set(std::size_t(m.pointerWord) + 1, std::uint16_t(m.bytes / kUnitBytes));
        if (m.pointerWord == kPointerModule14 && !m.alias) {
            control = std::uint16_t(m.secondCopyLive ? control | kControlNvmBankSecond
                                                     : control & ~kControlNvmBankSecond);
        }
        if (layout.flat && m.pointerWord == kPointerModule7Flat && !m.alias) {
            // Word 0x05 equal to the pointer: the first copy is live; otherwise the second.
            Module second = m;
            second.at += m.bytes;
            set(kStructuredModule7Word, m.secondCopyLive ? PointerFor(second) : pointer);
        }
    }
    set(kControlWord, control);
    for (const auto& [word, value] : layout.set)
        set(word, value);
    set(kChecksumWord, std::uint16_t(Checksum(sr) + (layout.badChecksum ? 1 : 0)));
    return sr;
}

std::vector<std::uint8_t> MakeFlash(const Layout& layout) {
    std::vector<std::uint8_t> flash(layout.flashBytes, 0xFF);
    for (const Module& m : layout.modules)
        WriteModule(flash, m, layout.flat);
    const std::vector<std::uint8_t> bank = common::WordsToBytes(MakeShadowRam(layout));
    const std::size_t n = std::min<std::size_t>(bank.size(), kBankBytes);
    for (unsigned b = 0; b < 2; ++b) {
        const bool marked = layout.banks == Banks::Both || (b == 0 && layout.banks == Banks::Bank0) ||
                            (b == 1 && layout.banks == Banks::Bank1);
        if (marked && std::size_t(b + 1) * kBankBytes <= flash.size())
            std::copy_n(bank.begin(), n, flash.begin() + std::ptrdiff_t(b * kBankBytes));
    }
    return flash;
}

int ValidBank(std::span<const std::uint8_t> flash) {
    const common::NvmBanks banks{flash, kBankBytes, 0};
    return banks.marked(kControlWord, kBankValidMask, kBankValid);
}

std::uint16_t BankWord(std::span<const std::uint8_t> flash, unsigned bank, std::size_t index) {
    return common::NvmBanks{flash, kBankBytes, 0}.word(bank, index);
}

void SetShadowRamWord(std::span<std::uint8_t> flash, std::size_t srWords, std::size_t index,
                      std::uint16_t value, bool keepChecksum) {
    srWords = std::min<std::size_t>(srWords, kBankBytes / 2);
    for (unsigned b = 0; b < 2; ++b) {
        if (std::size_t(b + 1) * kBankBytes > flash.size() ||
            (BankWord(flash, b, kControlWord) & kBankValidMask) != kBankValid)
            continue;
        const std::span<std::uint8_t> bank = flash.subspan(b * kBankBytes, kBankBytes);
        common::SetImageWord(bank, index, value);
        if (keepChecksum)
            continue;
        std::vector<std::uint16_t> sr(srWords);
        for (std::size_t i = 0; i < sr.size(); ++i)
            sr[i] = common::ImageWord(bank, i);
        common::SetImageWord(bank, kChecksumWord, Checksum(sr));
    }
}

std::optional<Placement> Locate(std::span<const std::uint8_t> flash, const Module& module) {
    const int bank = ValidBank(flash);
    if (bank < 0)
        return std::nullopt;
    const std::uint16_t pointer = BankWord(flash, unsigned(bank), module.pointerWord);
    const std::optional<std::uint32_t> at = PointerOffset(pointer);
    if (!at)
        return std::nullopt;
    const std::uint16_t control = BankWord(flash, unsigned(bank), kControlWord);
    bool second = false;
    if (module.pointerWord == kPointerModule14)
        second = control & kControlNvmBankSecond;
    else if ((control & kControlFlat) && module.pointerWord == kPointerModule7Flat)
        second = BankWord(flash, unsigned(bank), kStructuredModule7Word) != pointer;
    return Placement{*at + (second ? module.bytes : 0), module.bytes};
}

std::uint32_t StoredFirmwareVersion(std::uint32_t version) {
    return version << 16 | version >> 16;
}

std::uint32_t FirmwareVersionAt(std::span<const std::uint8_t> flash, std::size_t moduleAt) {
    const std::size_t at = moduleAt + kFirmwareVersionAt;
    if (at > flash.size() || flash.size() - at < 4)
        return 0xFFFFFFFF;
    const std::uint32_t stored = std::uint32_t(flash[at]) | std::uint32_t(flash[at + 1]) << 8 |
                                 std::uint32_t(flash[at + 2]) << 16 | std::uint32_t(flash[at + 3]) << 24;
    return StoredFirmwareVersion(stored);
}

} // namespace hwasim::quillo::image
