// Whole EEPROM images and the size word of the gigabit module: image writes on the target board (one port
// section, flash behind the shadow RAM) and on classic parts with a serial EEPROM ("gbe-eeprom"), the
// keep-configuration merge, the image into a buffer, the size-word trio, the firmware-patch write of a
// locked size word and the erase; and the manageability checksum paths the image writes refresh.
//
// The classic parts' chip files are not in the library yet, so their NVM set-up is stood in for as in the
// detection test: the settings of the part, and the shared code's bit-banged SPI accessors.
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "device_api2.h"
#include "devicegen_i.h"
#include "hwastatus.h"
#include "kelto_fixture.h"
#include "module0/kelto_eeprom.h"
#include "module0/shared/vesk_api.h"
#include "module0/shared/vesk_g124.h"
#include "module0/shared/vesk_nvm.h"
#include "module0/shared/vesk_osdep.h"
#include "module0/shared/vesk_regs.h"

namespace {

using hwasim::gbe::EepromImageSpec;
using hwasim::gbe::HubImageSpec;
using keltotest::KeltoTest;

constexpr u32 kImageEepromOnly = 0x20000000;
constexpr u16 kImageMac13 = 0xC905;  // library MAC type 13
constexpr u16 kImageMac20 = 0x105F;  // library MAC type 20
constexpr u16 kImageMac60 = 0xF0E0;  // library MAC type 60

struct ImagePartSettings {
    u16 addressBits;
    u16 sizeWords;
    u16 pageSize;
    bool eewr; // words written through EEWR rather than on the bit-banged lines
};
ImagePartSettings g_imagePart;

s32 ImagePartWriteEewr(vesk_hw* hw, u16 offset, u16 words, u16* data) {
    for (u16 i = 0; i < words; i++) {
        vesk_write_reg(hw, VESK_EEWR,
                       static_cast<u32>(data[i]) << VESK_NVM_RW_REG_DATA_SHIFT |
                           static_cast<u32>(offset + i) << VESK_NVM_RW_ADDR_SHIFT | VESK_NVM_RW_REG_START);
        if (vesk_poll_eerd_eewr_done(hw, 1) != VESK_OK) {
            return VESK_E_NVM;
        }
    }
    return VESK_OK;
}

// A part one of whose words cannot be read.
u16 g_unreadableWord = 0xFFFF;
s32 ReadFailingOneWord(vesk_hw* hw, u16 offset, u16 words, u16* data) {
    if (offset <= g_unreadableWord && g_unreadableWord < offset + words) {
        return VESK_E_NVM;
    }
    return vesk_read_nvm_eerd(hw, offset, words, data);
}

// A part one of whose words cannot be written (from the NVM set-up on, which an image write repeats).
u16 g_unwritableWord = 0xFFFF;
s32 WriteFailingOneWord(vesk_hw* hw, u16 offset, u16 words, u16* data) {
    if (offset <= g_unwritableWord && g_unwritableWord < offset + words) {
        return VESK_E_NVM;
    }
    return g_imagePart.eewr ? ImagePartWriteEewr(hw, offset, words, data) : vesk_write_nvm_spi(hw, offset, words, data);
}

s32 ImagePartNvmSettings(vesk_hw* hw) {
    hw->nvm.type = vesk_nvm_eeprom_spi;
    hw->nvm.address_bits = g_imagePart.addressBits;
    hw->nvm.size_words = g_imagePart.sizeWords;
    hw->nvm.page_size = g_imagePart.pageSize;
    hw->nvm.opcode_bits = 8;
    hw->nvm.clock_delay_us = 1;
    hw->nvm.ops.acquire = vesk_acquire_nvm_generic;
    hw->nvm.ops.release = vesk_release_nvm_generic;
    hw->nvm.ops.read = vesk_read_nvm_eerd;
    hw->nvm.ops.write = g_unwritableWord != 0xFFFF ? WriteFailingOneWord
                        : g_imagePart.eewr         ? ImagePartWriteEewr
                                                   : vesk_write_nvm_spi;
    hw->nvm.ops.validate = vesk_validate_nvm_checksum_generic;
    hw->nvm.ops.update = vesk_update_nvm_checksum_generic;
    return VESK_OK;
}

EepromImageSpec ImageSpec(std::size_t words) {
    EepromImageSpec spec;
    spec.size = words;
    return spec;
}

std::vector<std::uint16_t> MacWords(const hwasim::gbe::MacAddress& mac) {
    return {static_cast<std::uint16_t>(mac[0] | mac[1] << 8), static_cast<std::uint16_t>(mac[2] | mac[3] << 8),
            static_cast<std::uint16_t>(mac[4] | mac[5] << 8)};
}

u16 Sum64(const std::vector<std::uint16_t>& words) {
    u16 sum = 0;
    for (unsigned i = 0; i < 64; i++) {
        sum = static_cast<u16>(sum + words[i]);
    }
    return sum;
}

const hwasim::gbe::MacAddress kMacA{0x02, 0xAA, 0x00, 0x00, 0x00, 0x10};
const hwasim::gbe::MacAddress kMacB{0x02, 0xBB, 0x00, 0x00, 0x00, 0x20};

class KeltoImageTest : public KeltoTest {
  protected:
    void TearDown() override {
        if (macSaved_ && handle_ != nullptr) {
            Adapter()->MacType = originalMac_;
        }
        (void)_HwaKeltoSetSizeWordPatch(nullptr, 0);
        g_unwritableWord = 0xFFFF;
        g_unreadableWord = 0xFFFF;
        KeltoTest::TearDown();
    }

    // Boots a classic part over `image` and opens it for EEPROM access, with the SPI set-up stood in.
    void OpenPart(u16 device, const std::vector<std::uint16_t>& image, const std::string& keys, u16 addressBits = 16,
                  bool eewr = false) {
        // A short program cycle keeps the whole-image writes quick on the bit-banged part.
        BootEeprom(device, image, keys + "\nwrite_us = 5");
        ASSERT_EQ(Open(kImageEepromOnly), 0u);
        g_imagePart = {addressBits, static_cast<u16>(image.size()), static_cast<u16>(addressBits == 16 ? 32 : 8),
                       eewr};
        Hw()->nvm.ops.init_params = ImagePartNvmSettings;
        u32 size = 0;
        ASSERT_EQ(HwaGetEepromSize(handle_, &size), 0u);
        ASSERT_EQ(size, image.size());
    }

    void SetMac(u32 type) {
        if (!macSaved_) {
            originalMac_ = Adapter()->MacType;
            macSaved_ = true;
        }
        Adapter()->MacType = static_cast<decltype(Adapter()->MacType)>(type);
    }

    std::vector<std::uint16_t> PartWords() const {
        std::vector<std::uint16_t> words(Eeprom().words());
        for (std::size_t i = 0; i < words.size(); i++) {
            words[i] = Eeprom().word(i);
        }
        return words;
    }

    std::vector<std::uint16_t> DeviceWords(u32 count) const {
        std::vector<std::uint16_t> words(count);
        for (u32 i = 0; i < count; i++) {
            EXPECT_EQ(HwaReadEeprom16(handle_, i, &words[i]), 0u);
        }
        return words;
    }

    bool macSaved_ = false;
    decltype(HWA_ADAPTER_STRUCTURE::MacType) originalMac_{};
};

// ---- image writes -------------------------------------------------------------------------------------------

TEST_F(KeltoImageTest, TargetBoardImageKeepsItsOneSectionAddress) {
    HubImageSpec spec;
    spec.mac = kMacA;
    Boot(spec);
    ASSERT_EQ(Open(), 0u);
    const std::vector<std::uint16_t> a = MacWords(kMacA);
    const std::vector<std::uint16_t> b = MacWords(kMacB);

    for (const BOOLEAN overwrite : {FALSE, TRUE}) {
        SCOPED_TRACE(overwrite);
        std::vector<u16> image = hwasim::gbe::CanonicalHubWords(kMacB);
        image[0x66] = overwrite ? 0xD306 : 0xD304;
        image[0x80] = 0x1111; // a second section's address words on other types: plain words here
        ASSERT_EQ(HwaWriteEepromImage(handle_, image.data(), 2048, overwrite, nullptr), 0u);
        const std::vector<std::uint16_t> device = DeviceWords(0x81);
        EXPECT_EQ(std::vector<std::uint16_t>(device.begin(), device.begin() + 3), overwrite ? b : a);
        EXPECT_EQ(std::vector<u16>(image.begin(), image.begin() + 3), overwrite ? b : a)
            << "the kept address is copied into the caller's image";
        EXPECT_EQ(device[0x66], image[0x66]);
        EXPECT_EQ(device[0x80], 0x1111);
        EXPECT_EQ(Sum64(device), 0xBABA);
        EXPECT_EQ(HwaVerifyEepromChecksum(handle_), 0u);
    }
    EXPECT_EQ(HwaWriteEepromImage(handle_, nullptr, 2048, FALSE, nullptr), 1u) << "the device layer's check";
    EXPECT_EQ(_HwaKeltoWriteEepromImage(handle_, nullptr, 2048, FALSE, nullptr), HWA_EEPROM_IMAGE_BAD);
}

// Types 30 and 31 with their NVM in hardware-sequenced flash take the flash words of the image from the
// bound part; without a bound part the image's own words are written. (The target board's emulated NVM
// stands in for the g112's flash.)
TEST_F(KeltoImageTest, RistanFlashWordsFollowTheBoundPartOnly) {
    Boot();
    ASSERT_EQ(Open(), 0u);
    SetMac(HWA_KELTO_MAC_G112);
    const vesk_nvm_type type = Hw()->nvm.type;
    const std::vector<u16> current = DeviceWords(0x50);
    struct Row {
        const char* name;
        bool bound;
        u16 word0F, word11, word12, word4A;
    };
    const Row rows[] = {
        {"no bound part: the image as given", false, 0x0A00, 0xD803, 0x0008, 0x1234},
        // Opcodes 0x20 and 0xC7, 4 KB sectors; 8 KB of flash is 64 units of 128 bytes: 6 low zero bits.
        {"bound part", true, 0x0600, 0x2003, 0x7E94, 0xC700},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Adapter()->FlashInfo.PartBound = r.bound ? 1 : 0;
        Adapter()->FlashInfo.BoundPart.SmallEraseOpcode = 0x20;
        Adapter()->FlashInfo.BoundPart.ChipEraseOpcode = 0xC7;
        Adapter()->FlashInfo.BoundPart.SmallSector = 4096;
        std::vector<u16> image = current;
        image[0x0F] = 0x0A00;
        image[0x11] = 0xD803;
        image[0x12] = 0x0008;
        image[0x15] = 0x0000;
        image[0x4A] = 0x1234;
        Hw()->nvm.type = vesk_nvm_flash_hw;
        ASSERT_EQ(_HwaKeltoWriteEepromImage(handle_, image.data(), 0x50, TRUE, nullptr), 0u);
        const std::vector<u16> device = DeviceWords(0x50);
        EXPECT_EQ(device[0x0F], r.word0F);
        EXPECT_EQ(device[0x11], r.word11);
        EXPECT_EQ(device[0x12], r.word12);
        EXPECT_EQ(device[0x4A], r.word4A);
    }
    Adapter()->FlashInfo.PartBound = 0;
    Hw()->nvm.type = type;
}

// A word whose image value equals the caller's current value is not written; the checksum is still
// brought up to date, here over a bank whose checksum was wrong.
TEST_F(KeltoImageTest, WordsEqualToCurrentAreSkippedButChecksumsAreUpdated) {
    HubImageSpec spec;
    spec.goodChecksum = false;
    Boot(spec);
    ASSERT_EQ(Open(), 0u);
    std::vector<u16> current = DeviceWords(2048);
    EXPECT_NE(Sum64(current), 0xBABA);
    std::vector<u16> image = current;
    image[0x66] = 0xD304;
    current[0x66] = 0xD304; // the caller believes the device has it already
    image[0x67] = 0x4567;
    const std::size_t erasesBefore = CountCycles(hwasim::gbe::FlashCycle::Kind::Erase);

    ASSERT_EQ(HwaWriteEepromImage(handle_, image.data(), 2048, TRUE, current.data()), 0u);
    const std::vector<u16> device = DeviceWords(0x68);
    EXPECT_EQ(device[0x66], 0xD104) << "skipped: equal to the current value";
    EXPECT_EQ(device[0x67], 0x4567);
    EXPECT_EQ(Sum64(device), 0xBABA);
    EXPECT_EQ(HwaVerifyEepromChecksum(handle_), 0u);
    EXPECT_GT(CountCycles(hwasim::gbe::FlashCycle::Kind::Erase), erasesBefore) << "the image was committed";
}

TEST_F(KeltoImageTest, FourSectionPartKeepsEverySectionAddress) {
    EepromImageSpec deviceSpec = ImageSpec(512);
    deviceSpec.mac = kMacA;
    deviceSpec.sections = 4;
    deviceSpec.sizeWord = hwasim::gbe::SizeWordLayout::Early;
    OpenPart(kImageMac13, hwasim::gbe::BuildEepromWords(deviceSpec), "address_bits = 16\neeprom_words = 512");
    // Images end after the last section's address (a shorter image leaves the rest of the part alone).
    constexpr u32 kWords = 0x104;
    const unsigned sections[4] = {0x000, 0x080, 0x0C0, 0x100};

    for (const BOOLEAN overwrite : {FALSE, TRUE}) {
        SCOPED_TRACE(overwrite);
        EepromImageSpec imageSpec = deviceSpec;
        imageSpec.mac = kMacB;
        imageSpec.words = {{0x70, static_cast<u16>(overwrite ? 0x7070 : 0x1234)}};
        std::vector<u16> image = hwasim::gbe::BuildEepromWords(imageSpec);
        ASSERT_EQ(HwaWriteEepromImage(handle_, image.data(), kWords, overwrite, nullptr), 0u);
        const std::vector<std::uint16_t> part = PartWords();
        for (unsigned s = 0; s < 4; s++) {
            hwasim::gbe::MacAddress expected = overwrite ? kMacB : kMacA;
            expected[5] = static_cast<u8>(expected[5] + s);
            EXPECT_EQ(hwasim::gbe::MacFromWords(part[sections[s]], part[sections[s] + 1], part[sections[s] + 2]),
                      expected)
                << "section " << s;
        }
        EXPECT_EQ(part[0x70], image[0x70]);
        EXPECT_EQ(part[0x12], image[0x12]) << "the size word already fits the part";
        EXPECT_EQ(Sum64(part), 0xBABA);
    }

    // An address word that cannot be read stops the write before anything is written: the image's
    // address would otherwise replace the board's.
    const std::vector<std::uint16_t> before = PartWords();
    g_unreadableWord = 0x81;
    Hw()->nvm.ops.read = ReadFailingOneWord;
    EepromImageSpec imageSpec = deviceSpec;
    imageSpec.mac = kMacB;
    imageSpec.words = {{0x70, 0x0707}};
    std::vector<u16> image = hwasim::gbe::BuildEepromWords(imageSpec);
    const std::vector<u16> given = image;
    EXPECT_EQ(HwaWriteEepromImage(handle_, image.data(), kWords, FALSE, nullptr), HWA_EEPROM_READ_FAILED);
    EXPECT_EQ(PartWords(), before);
    EXPECT_EQ(image, given) << "the caller's image is left as given";
    std::vector<u16> buffer(kWords, 0x5A5A);
    EXPECT_EQ(_HwaKeltoWriteEepromImageToBuffer(handle_, image.data(), kWords, FALSE, buffer.data(), kWords),
              HWA_EEPROM_READ_FAILED);
    EXPECT_EQ(buffer, std::vector<u16>(kWords, 0x5A5A));
}

// An image longer than the part (a 256-word part, an image of 0x200 words) keeps the addresses of the
// sections the part holds; the section past the part's end is neither read nor written.
TEST_F(KeltoImageTest, ImageLongerThanASmallPartKeepsTheAddressesItHolds) {
    EepromImageSpec deviceSpec = ImageSpec(256);
    deviceSpec.mac = kMacA;
    deviceSpec.sections = 2;
    deviceSpec.sizeWord = hwasim::gbe::SizeWordLayout::Early;
    deviceSpec.words = {{0xC0, 0x1111}, {0xC1, 0x2222}, {0xC2, 0x3333}};
    OpenPart(kImageMac13, hwasim::gbe::BuildEepromWords(deviceSpec), "address_bits = 8\neeprom_words = 256", 8);
    EepromImageSpec imageSpec = ImageSpec(0x200);
    imageSpec.mac = kMacB;
    imageSpec.sections = 4;
    imageSpec.words = {{0x70, 0x7070}};
    std::vector<u16> image = hwasim::gbe::BuildEepromWords(imageSpec);
    std::vector<u16> buffer(0x200, 0x5A5A);
    std::vector<u16> bufferImage = image;
    ASSERT_EQ(_HwaKeltoWriteEepromImageToBuffer(handle_, bufferImage.data(), 0x200, FALSE, buffer.data(), 0x200),
              0u);
    EXPECT_EQ(hwasim::gbe::MacFromWords(bufferImage[0x80], bufferImage[0x81], bufferImage[0x82]),
              (hwasim::gbe::MacAddress{0x02, 0xAA, 0x00, 0x00, 0x00, 0x11}));

    ASSERT_EQ(HwaWriteEepromImage(handle_, image.data(), 0x200, FALSE, nullptr), 0u);
    const std::vector<std::uint16_t> part = PartWords();
    ASSERT_EQ(part.size(), 256u);
    for (unsigned s = 0; s < 2; s++) {
        hwasim::gbe::MacAddress expected = kMacA;
        expected[5] = static_cast<u8>(expected[5] + s);
        EXPECT_EQ(hwasim::gbe::MacFromWords(part[0x80 * s], part[0x80 * s + 1], part[0x80 * s + 2]), expected)
            << "section " << s;
    }
    EXPECT_EQ(part[0xC0], 0x1111);
    EXPECT_EQ(part[0xC1], 0x2222);
    EXPECT_EQ(part[0xC2], 0x3333);
    EXPECT_EQ(part[0x70], 0x7070);
    EXPECT_EQ(Sum64(part), 0xBABA);
}

// On MAC types from 65 on, an image write that keeps the addresses keeps the board's alternative
// addresses too: the image's block (word 0x37 points to it; three words per section) takes the device's
// block, and is blank only where the device has no block inside its NVM. An image block laid over the
// address words or the pointer itself leaves those alone.
TEST_F(KeltoImageTest, AlternativeAddressBlockKeepsTheBoardsAddresses) {
    struct Row {
        const char* name;
        u32 mac;
        u16 deviceBlock; // the device's word 0x37
        u16 imageBlock;  // the image's word 0x37
        unsigned taken;  // image block words the write sets
        bool fromDevice; // to the device's block, else blank
    };
    const Row rows[] = {
        {"below 65: the image as given", HWA_KELTO_MAC_G126, 0x150, 0x104, 0, false},
        {"no device block: blank, four sections", HWA_KELTO_MAC_G127, 0xFFFF, 0x104, 12, false},
        {"no device block: blank, one section", HWA_KELTO_MAC_G129, 0x0000, 0x104, 3, false},
        {"the device's block, four sections", HWA_KELTO_MAC_G127, 0x150, 0x104, 12, true},
        {"the device's block, one section", HWA_KELTO_MAC_G129, 0x150, 0x104, 3, true},
        {"a device block past the NVM: blank", HWA_KELTO_MAC_G127, 0x1FA, 0x104, 12, false},
        {"an image block over the second section's address", HWA_KELTO_MAC_G127, 0x150, 0x07E, 12, true},
        {"an image block over its own pointer", HWA_KELTO_MAC_G127, 0x150, 0x035, 12, true},
        {"an image block past the image", HWA_KELTO_MAC_G127, 0x150, 0xFFFE, 12, true},
    };
    constexpr u32 kWords = 0x111;
    const auto deviceSpecOf = [](u16 deviceBlock) {
        EepromImageSpec spec = ImageSpec(512);
        spec.mac = kMacA;
        spec.sections = 4;
        spec.words = {{0x37, deviceBlock}};
        for (u16 i = 0; i < 12 && deviceBlock + i < 512; i++) {
            spec.words.push_back({static_cast<u16>(deviceBlock + i), static_cast<u16>(0xA000 + i)});
        }
        return spec;
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const EepromImageSpec deviceSpec = deviceSpecOf(r.deviceBlock);
        OpenPart(kImageMac60, hwasim::gbe::BuildEepromWords(deviceSpec),
                 "address_bits = 16\neeprom_words = 512", 16, true);
        SetMac(r.mac);
        const std::vector<std::uint16_t> before = PartWords();
        EepromImageSpec imageSpec = ImageSpec(512);
        imageSpec.mac = kMacB;
        imageSpec.sections = 4;
        std::vector<u16> image = hwasim::gbe::BuildEepromWords(imageSpec);
        image[0x37] = r.imageBlock;
        for (u32 i = 0; i < 12 && r.imageBlock + i < kWords; i++) {
            if (r.imageBlock + i != 0x37) {
                image[r.imageBlock + i] = static_cast<u16>(0x1C00 + i);
            }
        }
        const std::vector<u16> original = image;
        const unsigned keptSections = r.mac == HWA_KELTO_MAC_G129 ? 1 : 4;
        const auto isKeptAddress = [&](u32 word) {
            for (unsigned s = 0; s < keptSections; s++) {
                if (word >= HWA_KELTO_PORT_SECTION_WORD[s] && word < HWA_KELTO_PORT_SECTION_WORD[s] + 3u) {
                    return true;
                }
            }
            return false;
        };
        // The operation table was filled for the part's own type (60): the g126 writer is called as such.
        ASSERT_EQ(_HwaKeltoWriteEepromImageG126(handle_, image.data(), kWords, FALSE, nullptr), 0u);
        const std::vector<std::uint16_t> part = PartWords();
        for (u32 word = 0; word < kWords; word++) {
            if (word == 0x12 || word == 0x3F) {
                continue; // the size word and the checksum, brought up to date
            }
            const u32 i = word - r.imageBlock;
            const u16 expected = isKeptAddress(word)                                   ? before[word]
                                 : word == 0x37 || word < r.imageBlock || i >= r.taken ? original[word]
                                 : r.fromDevice ? before[r.deviceBlock + i]
                                                : 0xFFFF;
            ASSERT_EQ(part[word], expected) << "word 0x" << std::hex << word;
        }
        EXPECT_EQ(Sum64(part), 0xBABA);
        Stop();
        macSaved_ = false;
    }

    // A device block word that cannot be read stops the write before anything is written.
    OpenPart(kImageMac60, hwasim::gbe::BuildEepromWords(deviceSpecOf(0x150)),
             "address_bits = 16\neeprom_words = 512", 16, true);
    SetMac(HWA_KELTO_MAC_G127);
    const std::vector<std::uint16_t> before = PartWords();
    g_unreadableWord = 0x155;
    Hw()->nvm.ops.read = ReadFailingOneWord;
    std::vector<u16> image = hwasim::gbe::BuildEepromWords(deviceSpecOf(0x104));
    image[0x70] = 0x0707;
    const std::vector<u16> given = image;
    EXPECT_EQ(_HwaKeltoWriteEepromImageG126(handle_, image.data(), kWords, FALSE, nullptr),
              HWA_EEPROM_READ_FAILED);
    EXPECT_EQ(PartWords(), before);
    EXPECT_EQ(image, given);
}

// A word write that fails part-way through an image puts back the words already written: the part is
// left as it was, its checksum with it, for both writers.
TEST_F(KeltoImageTest, ImageWriteFailingPartWayLeavesThePartAsItWas) {
    struct Row {
        const char* name;
        u16 device;
        bool g126;
    };
    const Row rows[] = {{"older writer", kImageMac13, false}, {"g126 writer", kImageMac60, true}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EepromImageSpec deviceSpec = ImageSpec(512);
        deviceSpec.mac = kMacA;
        deviceSpec.sections = 4;
        OpenPart(r.device, hwasim::gbe::BuildEepromWords(deviceSpec), "address_bits = 16\neeprom_words = 512", 16,
                 true);
        const std::vector<std::uint16_t> before = PartWords();
        ASSERT_EQ(Sum64(before), 0xBABA);
        EepromImageSpec imageSpec = deviceSpec;
        imageSpec.mac = kMacB;
        imageSpec.words = {{0x10, 0x1010}, {0x70, 0x7070}, {0x90, 0x9090}, {0xA0, 0xA0A0}};
        std::vector<u16> image = hwasim::gbe::BuildEepromWords(imageSpec);
        g_unwritableWord = 0x90;
        Hw()->nvm.ops.write = WriteFailingOneWord;
        const HWA_STATUS status = r.g126 ? _HwaKeltoWriteEepromImageG126(handle_, image.data(), 0x104, FALSE, nullptr)
                                         : _HwaKeltoWriteEepromImage(handle_, image.data(), 0x104, FALSE, nullptr);
        EXPECT_EQ(status, HWA_EEPROM_WRITE_FAILURE);
        EXPECT_EQ(PartWords(), before);
        g_unwritableWord = 0xFFFF;
        Stop();
    }
}

TEST_F(KeltoImageTest, ImageIntoABuffer) {
    Boot();
    ASSERT_EQ(Open(), 0u);
    SetMac(HWA_KELTO_MAC_G127);
    std::vector<u16> image(2048);
    for (u32 i = 0; i < image.size(); i++) {
        image[i] = static_cast<u16>(0x4000 + i);
    }
    image[0x37] = 0x1C0;
    std::vector<u16> buffer(2048, 0x1234);
    ASSERT_EQ(_HwaKeltoWriteEepromImageToBuffer(handle_, image.data(), 2048, FALSE, buffer.data(), 2048), 0u);
    for (u32 i = 0; i < 0x200; i++) {
        const bool address = i < 3 || (i >= 0x80 && i < 0x83) || (i >= 0xC0 && i < 0xC3) || (i >= 0x100 && i < 0x103);
        const u16 expected = address                     ? 0x1234
                             : (i >= 0x1C0 && i < 0x1CC) ? 0xFFFF
                             : i == 0x37                 ? 0x1C0
                                                         : static_cast<u16>(0x4000 + i);
        ASSERT_EQ(buffer[i], expected) << "word 0x" << std::hex << i;
    }

    std::vector<u16> small(16, 0x1234);
    image[0x37] = 0;
    ASSERT_EQ(_HwaKeltoWriteEepromImageToBuffer(handle_, image.data(), 2048, TRUE, small.data(), 10), 0u);
    EXPECT_EQ(small[0], image[0]);
    EXPECT_EQ(small[9], image[9]);
    EXPECT_EQ(small[10], 0x1234) << "no further than the buffer";
    EXPECT_EQ(_HwaKeltoWriteEepromImageToBuffer(handle_, image.data(), 2048, TRUE, small.data(), -1), 0u);
    EXPECT_EQ(_HwaKeltoWriteEepromImageToBuffer(handle_, image.data(), 2048, TRUE, nullptr, 10),
              HWA_EEPROM_IMAGE_BAD);
    EXPECT_EQ(_HwaKeltoWriteEepromImageToBuffer(nullptr, image.data(), 2048, TRUE, small.data(), 10), 1u);
}

// ---- keep-configuration merge -------------------------------------------------------------------------------

TEST_F(KeltoImageTest, KeepConfigMergesProtectedBlocks) {
    Boot();
    ASSERT_EQ(Open(), 0u);
    EXPECT_EQ(HwaWriteEepromImageKeepConfig(handle_, hwasim::gbe::CanonicalHubWords(kMacB).data(), 2048, TRUE,
                                            nullptr, 0x80, nullptr, 0),
              HWA_NOT_IMPLEMENTED)
        << "the hub has no protected blocks";

    // The g126 table: class 0x80 is a section through pointer word 0x3D, its length in word 1 (bytes).
    Hw()->nvm.ops.get_protected_blocks = vesk_get_protected_blocks_g126;
    std::vector<u16> current = DeviceWords(2048);
    current[0x3D] = 0x300;
    current[0x301] = 8 << 1;
    for (u16 i = 2; i < 8; i++) {
        current[0x300 + i] = static_cast<u16>(0xC000 + i);
    }
    ASSERT_EQ(HwaWriteEepromImage(handle_, current.data(), 2048, TRUE, nullptr), 0u);
    current = DeviceWords(2048);
    auto newImage = [&](u16 lengthBytes) {
        std::vector<u16> image = current;
        image[0x301] = lengthBytes;
        for (u16 i = 2; i < 8; i++) {
            image[0x300 + i] = static_cast<u16>(0x9000 + i);
        }
        image[0x66] = 0xD304;
        return image;
    };

    _HwaSetDebugMask(0x40000);
    (void)Messages();
    std::vector<u16> mismatched = newImage(10 << 1);
    EXPECT_EQ(HwaWriteEepromImageKeepConfig(handle_, mismatched.data(), 2048, TRUE, current.data(), 0x80, nullptr, 0),
              HWA_CANNOT_MERGE_EEPROM_IMAGES);
    EXPECT_TRUE(Contains(Messages(), "Cannot merge config data with new EEPROM image!"));
    u16 w = 0;
    ASSERT_EQ(HwaReadEeprom16(handle_, 0x66, &w), 0u);
    EXPECT_EQ(w, 0xD104) << "nothing written";

    std::vector<u16> image = newImage(8 << 1);
    ASSERT_EQ(HwaWriteEepromImageKeepConfig(handle_, image.data(), 2048, TRUE, current.data(), 0x80, nullptr, 0), 0u);
    const std::vector<u16> device = DeviceWords(0x308);
    for (u16 i = 2; i < 8; i++) {
        EXPECT_EQ(device[0x300 + i], 0xC000 + i) << "kept from the current content";
    }
    EXPECT_EQ(device[0x66], 0xD304);

    // The caller's own list stays as it was, buffers and all: the operation works on a copy.
    std::array<u16, 8> callerData{};
    callerData.fill(0x5A5A);
    vesk_protected_block caller[1] = {{0x3D, 0x80, true, 0, 8, 0xFFFF, callerData.data()}};
    std::vector<u16> again = newImage(8 << 1);
    ASSERT_EQ(HwaWriteEepromImageKeepConfig(handle_, again.data(), 2048, FALSE, current.data(), 0x80, caller, 1), 0u);
    EXPECT_EQ(caller[0].data, callerData.data());
    EXPECT_EQ(caller[0].words, 8u);
    for (u16 v : callerData) {
        EXPECT_EQ(v, 0x5A5A);
    }
    EXPECT_EQ(again[0x302], 0xC002) << "merged into the image, which is not written";
    ASSERT_EQ(HwaReadEeprom16(handle_, 0x302, &w), 0u);
    EXPECT_EQ(w, 0xC002);
}

// ---- size word ----------------------------------------------------------------------------------------------

// The size word each MAC type computes for its part: word 0x12 (0x0F on types 30 and 31), the size
// field log2(words) - 6 in bits 13:10 (bits 11:8 on 30 and 31; one less below type 20, with bit 9
// telling 16 address bits).
TEST_F(KeltoImageTest, SizeWordTablePerMacType) {
    struct Row {
        const char* name;
        u32 mac;
        u16 words;
        u16 addressBits;
        u16 present;
        u32 imageWords;
        u16 expected;
    };
    const Row rows[] = {
        {"type 13, 2048 words", HWA_KELTO_MAC_G108, 2048, 16, 0x0000, 64, 0x1200},
        {"type 13, 8-bit part", HWA_KELTO_MAC_G108, 256, 8, 0xFFFF, 64, 0xE5FF},
        {"type 20", HWA_KELTO_MAC_G109, 2048, 16, 0x4003, 64, 0x5403},
        {"type 20, all ones", HWA_KELTO_MAC_G109, 1024, 16, 0xFFFF, 64, 0xD3FF},
        {"type 20, image of 0x12 words: device word", HWA_KELTO_MAC_G109, 1024, 16, 0x0000, 0x12, 0x9001},
        {"type 30", HWA_KELTO_MAC_G111, 2048, 16, 0x0000, 64, 0x0500},
        {"type 31", HWA_KELTO_MAC_G112, 4096, 16, 0xFFFF, 64, 0xF6FF},
        {"type 60", HWA_KELTO_MAC_G124, 1024, 16, 0x4010, 64, 0x5010},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const u32 index = _HwaKeltoSizeWordIndex(r.mac);
        EepromImageSpec spec = ImageSpec(r.words);
        spec.words = {{0x12, 0x8001}};
        OpenPart(kImageMac60, hwasim::gbe::BuildEepromWords(spec),
                 "address_bits = " + std::to_string(r.addressBits) + "\neeprom_words = " + std::to_string(r.words),
                 r.addressBits);
        SetMac(r.mac);
        std::vector<u16> image(64, 0xFFFF);
        image[index] = r.present;
        u16 word = 0;
        ASSERT_EQ(_HwaKeltoComputeEepromSizeWord(handle_, &word, image.data(), r.imageWords), 0u);
        EXPECT_EQ(word, r.expected);
        EXPECT_EQ(index, r.mac == HWA_KELTO_MAC_G111 || r.mac == HWA_KELTO_MAC_G112 ? 0x0Fu : 0x12u);
        Stop();
        macSaved_ = false;
    }

    // Not an SPI EEPROM: nothing is computed.
    Boot();
    ASSERT_EQ(Open(), 0u);
    u16 untouched = 0x7777;
    EXPECT_EQ(_HwaKeltoCalculateEepromSizeWord(handle_, &untouched), 0u);
    EXPECT_EQ(untouched, 0x7777);
}

TEST_F(KeltoImageTest, SizeWordUpdateAndVerify) {
    EepromImageSpec spec = ImageSpec(2048);
    spec.words = {{0x12, 0x0000}};
    OpenPart(kImageMac13, hwasim::gbe::BuildEepromWords(spec), "address_bits = 16\neeprom_words = 2048");
    u32 eecd = 0;
    ASSERT_EQ(HwaReadMacRegister32(handle_, 0x10, &eecd), 0u);
    EXPECT_NE(eecd & 0x2000u, 0u) << "EECD bit 13: an SPI part";
    EXPECT_EQ(HwaVerifyEepromSizeWord(handle_), HWA_EEPROM_SIZE_INCORRECT);

    // A rendering into a buffer that ends before the size word leaves the device alone.
    std::vector<u16> shortImage(16, 0x2222);
    std::vector<u16> rendered(16, 0);
    ASSERT_EQ(_HwaKeltoWriteEepromImageToBuffer(handle_, shortImage.data(), 16, TRUE, rendered.data(), 16), 0u);
    EXPECT_EQ(rendered, shortImage);
    EXPECT_EQ(Eeprom().word(0x12), 0x0000);

    // Into an image that holds the word: only the image changes.
    std::vector<u16> image(64, 0);
    BOOLEAN changed = FALSE;
    _HwaSetDebugMask(0x40000);
    (void)Messages();
    ASSERT_EQ(HwaUpdateEepromSizeWord(handle_, image.data(), 64, &changed), 0u);
    EXPECT_TRUE(changed);
    EXPECT_EQ(image[0x12], 0x1200);
    EXPECT_TRUE(Contains(Messages(), "Word 12h = 0x0000. Need to write 0x1200"));
    EXPECT_EQ(Eeprom().word(0x12), 0x0000);

    // Onto the device: the checksum follows, so the NVM still verifies.
    ASSERT_EQ(HwaUpdateEepromSizeWord(handle_, nullptr, 0, &changed), 0u);
    EXPECT_TRUE(changed);
    EXPECT_EQ(Eeprom().word(0x12), 0x1200);
    EXPECT_EQ(HwaVerifyEepromChecksum(handle_), 0u);
    ASSERT_EQ(HwaUpdateEepromSizeWord(handle_, nullptr, 0, &changed), 0u);
    EXPECT_FALSE(changed);
    EXPECT_EQ(HwaVerifyEepromSizeWord(handle_), 0u);

    // EECD bit 13 clear: no check at all.
    ASSERT_EQ(HwaWriteEeprom16(handle_, 0x12, 0x0000), 0u);
    Eeprom().eepromKnobs().eecBits = 0x0500;
    EXPECT_EQ(HwaVerifyEepromSizeWord(handle_), 0u);
}

// A size word written onto the device whose checksum cannot follow goes back to what it was: the NVM
// keeps verifying.
TEST_F(KeltoImageTest, SizeWordWhoseChecksumFailsIsPutBack) {
    EepromImageSpec spec = ImageSpec(2048);
    spec.words = {{0x12, 0x0000}};
    OpenPart(kImageMac13, hwasim::gbe::BuildEepromWords(spec), "address_bits = 16\neeprom_words = 2048", 16, true);
    ASSERT_EQ(Sum64(PartWords()), 0xBABA);
    g_unwritableWord = 0x3F;
    BOOLEAN changed = TRUE;
    EXPECT_EQ(HwaUpdateEepromSizeWord(handle_, nullptr, 0, &changed), HWA_EEPROM_WRITE_FAILURE);
    EXPECT_FALSE(changed);
    EXPECT_EQ(Eeprom().word(0x12), 0x0000);
    EXPECT_EQ(Sum64(PartWords()), 0xBABA);
}

// ---- the firmware-patch write of a locked size word ---------------------------------------------------------

class KeltoSizeWordPatchTest : public KeltoImageTest {
  protected:
    // A type-20 part of `words` words whose firmware locks word 0x12 (0x8001: not a size word the
    // detection takes, so the size is found by address wrap).
    void OpenLocked(u16 words = 1024) {
        EepromImageSpec spec = ImageSpec(words);
        spec.words = {{0x12, 0x8001}, {0xF8, 0x0F0F}};
        for (u16 i = 0; i < 68 && 0x200u + i < words; i++) {
            spec.words.emplace_back(static_cast<u16>(0x200 + i), static_cast<u16>(0x2000 + i));
        }
        before_ = hwasim::gbe::BuildEepromWords(spec);
        OpenPart(kImageMac20, before_,
                 "address_bits = 16\neeprom_words = " + std::to_string(words) + "\nsize_word_locked = true", 16,
                 true);
        _HwaSetDebugMask(0x40000);
        (void)Messages();
    }
    void ConfigurePatch(bool theModelsOwn = true) {
        std::array<std::uint16_t, 68> block = hwasim::gbe::SizeWordPatchBlock();
        if (!theModelsOwn) {
            block[10] ^= 1;
        }
        ASSERT_EQ(_HwaKeltoSetSizeWordPatch(block.data(), 68), 0u);
    }
    std::vector<std::uint16_t> before_;
};

TEST_F(KeltoSizeWordPatchTest, LockedWordIsWrittenThroughTheFirmware) {
    OpenLocked();
    EXPECT_EQ(HwaWriteEeprom16(handle_, 0x12, 0x9001), HWA_EEPROM_WRITE_FAILURE)
        << "a word the lock kept is not reported written";
    EXPECT_EQ(Eeprom().word(0x12), 0x8001) << "the lock holds against ordinary writes";

    EXPECT_EQ(_HwaKeltoWriteSizeWordByFirmwarePatch(handle_, 0x9001, 1024), HWA_NOT_IMPLEMENTED)
        << "no patch configured";
    EXPECT_TRUE(Contains(Messages(), "Word 12h is locked, must unlock"));
    EXPECT_EQ(PartWords(), before_) << "nothing touched";

    EXPECT_EQ(_HwaKeltoSetSizeWordPatch(hwasim::gbe::SizeWordPatchBlock().data(), 67), 1u);
    ConfigurePatch();
    EXPECT_EQ(_HwaKeltoWriteSizeWordByFirmwarePatch(handle_, 0x9001, 580), HWA_EEPROM_INDEX_BAD);
    EXPECT_TRUE(Contains(Messages(), "Cannot update word 12h with FW patch because EEPROM is not large enough to "
                                     "write patch data. Size = 580 words"));

    const u64 start = NowUs();
    ASSERT_EQ(_HwaKeltoWriteSizeWordByFirmwarePatch(handle_, 0x9001, 1024), 0u);
    EXPECT_EQ(Eeprom().patchesRun(), 1u);
    std::vector<std::uint16_t> expected = before_;
    expected[0x12] = 0x9001;
    EXPECT_EQ(PartWords(), expected) << "patch area, pointer and the value word restored";
    EXPECT_GE(NowUs() - start, 10000u) << "the firmware's run was waited for";
    EXPECT_EQ(_HwaKeltoWriteSizeWordByFirmwarePatch(handle_, 0x9001, 1024), 0u) << "already so";
    EXPECT_EQ(Eeprom().patchesRun(), 1u);

    // An unlocked word (EECD bit 8 clear) is written directly.
    Eeprom().eepromKnobs().sizeWordLocked = false;
    Eeprom().eepromKnobs().eecBits = 0x2C00;
    ASSERT_EQ(_HwaKeltoWriteSizeWordByFirmwarePatch(handle_, 0x9401, 1024), 0u);
    EXPECT_EQ(Eeprom().word(0x12), 0x9401);
    EXPECT_EQ(Eeprom().patchesRun(), 1u);
}

TEST_F(KeltoSizeWordPatchTest, FirmwareThatDoesNotReleaseTheEeprom) {
    OpenLocked();
    ConfigurePatch(false);
    ASSERT_EQ(_HwaKeltoWriteSizeWordByFirmwarePatch(handle_, 0x9001, 1024), HWA_EEPROM_SIZE_WRITE_FAILED);
    EXPECT_TRUE(Contains(Messages(), "FW did not release semaphore!"));
    EXPECT_EQ(PartWords(), before_) << "the patch area, its pointer and the value word put back";
    EXPECT_EQ(Eeprom().patchesRefused(), 1u);
}

// Type 20: a size word that differs from the device's goes through the firmware; without a patch the
// image write fails with that answer before any other word is written.
TEST_F(KeltoSizeWordPatchTest, ImageWriteOnALockedSizeWord) {
    OpenLocked();
    EepromImageSpec spec = ImageSpec(1024);
    spec.words = {{0x12, 0x8001}, {0x70, 0x7070}};
    std::vector<u16> image = hwasim::gbe::BuildEepromWords(spec);

    std::vector<u16> first = image;
    EXPECT_EQ(HwaWriteEepromImage(handle_, first.data(), 1024, TRUE, nullptr), HWA_NOT_IMPLEMENTED);
    EXPECT_EQ(first[0x12], 0x9001) << "the size word for the 1024-word part";
    EXPECT_EQ(Eeprom().word(0x70), before_[0x70]) << "nothing else written";

    ConfigurePatch();
    ASSERT_EQ(HwaWriteEepromImage(handle_, image.data(), 1024, TRUE, nullptr), 0u);
    const std::vector<std::uint16_t> part = PartWords();
    EXPECT_EQ(part[0x12], 0x9001);
    EXPECT_EQ(part[0x70], 0x7070);
    EXPECT_EQ(part[0x200], image[0x200]);
    EXPECT_EQ(Sum64(part), 0xBABA);
    EXPECT_EQ(Eeprom().patchesRun(), 1u);
}

// Erase: every word 0xFFFF, the size word 0xFFEF through the firmware. A word that cannot be written does
// not stop the erase, and its failure is the answer.
TEST_F(KeltoSizeWordPatchTest, EraseGoesThroughTheFirmwareForTheSizeWord) {
    OpenLocked();
    // Without a patch the locked word stays: the erase says so, and no generic erase afterwards turns
    // that into a success.
    EXPECT_EQ(HwaEraseEeprom(handle_), HWA_NOT_IMPLEMENTED);
    const std::vector<std::string> lines = Messages();
    EXPECT_TRUE(Contains(lines, "Erasing Lennic EEPROM image"));
    EXPECT_FALSE(Contains(lines, "Erasing EEPROM generically"));
    std::vector<std::uint16_t> part = PartWords();
    EXPECT_EQ(part[0x12], 0x8001);
    part[0x12] = 0xFFFF;
    EXPECT_EQ(part, std::vector<std::uint16_t>(1024, 0xFFFF));

    Stop();
    macSaved_ = false;
    OpenLocked();
    ConfigurePatch();
    ASSERT_EQ(HwaEraseEeprom(handle_), 0u);
    std::vector<std::uint16_t> expected(1024, 0xFFFF);
    expected[0x12] = 0xFFEF;
    EXPECT_EQ(PartWords(), expected);
}

// On the parts before the g109 EECD bit 8 says an EEPROM is present, not that the size word is locked:
// their erase writes the size word as any other, once.
TEST_F(KeltoImageTest, EraseOfAPartWithoutALockWritesTheSizeWordDirectly) {
    OpenPart(kImageMac13, hwasim::gbe::BuildEepromWords(ImageSpec(256)), "address_bits = 8\neeprom_words = 256", 8);
    ASSERT_NE(_HwaReadMacReg(Adapter(), VESK_EEC) & VESK_EEC_PRESENT, 0u);
    _HwaSetDebugMask(0x40000);
    (void)Messages();
    ASSERT_EQ(HwaEraseEeprom(handle_), 0u);
    const std::vector<std::string> lines = Messages();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.find("Erasing") != std::string::npos; }),
              1);
    EXPECT_FALSE(Contains(lines, "Word 12h is locked"));
    std::vector<std::uint16_t> expected(256, 0xFFFF);
    expected[0x12] = 0xFFEF;
    EXPECT_EQ(PartWords(), expected);
}

// ---- manageability checksums the image writes refresh ----------------------------------------------------------

class KeltoImageChecksumTest : public KeltoImageTest {};

// The image maker's module CRCs and the module's checks agree, per MAC type and manageability mode; a
// changed module word is found, and an update puts it right.
TEST_F(KeltoImageChecksumTest, ModuleAndAsfCrcsByMacType) {
    Boot();
    ASSERT_EQ(Open(), 0u);
    struct Row {
        const char* name;
        u32 mac;
        u16 modeWord;
        u16 mode;
        std::vector<hwasim::gbe::EepromModuleSpec> modules;
        bool asf;
        std::vector<std::pair<std::uint16_t, std::uint16_t>> words;
        u16 broken; // a word of a module
    };
    const Row rows[] = {
        {"type 20", HWA_KELTO_MAC_G109, 0x13, 0x0000, {{0xFA, 0x200, 4}, {0xFB, 0x210, 3}}, true, {}, 0x211},
        {"type 20, extra modules", HWA_KELTO_MAC_G109, 0x13, 0x0200,
         {{0xFA, 0x200, 4}, {0xFB, 0x210, 3}, {0xFC, 0x220, 2}, {0xFD, 0x230, 5}}, true, {}, 0x233},
        {"type 40, ASF through word 0x44", HWA_KELTO_MAC_G114, 0x13, 0x0000, {{0x45, 0x200, 5}}, true,
         {{0x44, 0x40}}, 0x202},
        {"type 40, extra modules", HWA_KELTO_MAC_G114, 0x13, 0x0200,
         {{0x45, 0x200, 5}, {0x48, 0x210, 3}, {0x44, 0x220, 2}, {0x40, 0x230, 4}, {0x46, 0x240, 6}, {0x47, 0x250, 1}},
         false, {}, 0x243},
        {"type 60, ASF through word 0x56", HWA_KELTO_MAC_G124, 0x54, 0x0000, {{0x50, 0x200, 4}, {0x57, 0x210, 4}},
         true, {{0x56, 0x40}}, 0x212},
        {"type 60, extra modules", HWA_KELTO_MAC_G124, 0x54, 0x0200,
         {{0x50, 0x200, 4}, {0x57, 0x210, 4}, {0x56, 0x220, 2}, {0x58, 0x230, 3}, {0x59, 0x240, 3}, {0x5B, 0x250, 8}},
         false, {}, 0x257},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EepromImageSpec spec = ImageSpec(1024);
        spec.modules = r.modules;
        spec.asfCrc = r.asf;
        spec.words = r.words;
        spec.words.emplace_back(r.modeWord, r.mode);
        std::vector<u16> image = hwasim::gbe::BuildEepromWords(spec);
        ASSERT_FALSE(image.empty());
        SetMac(r.mac);
        EXPECT_EQ(_HwaKeltoUpdateManageabilityChecksums(handle_, image.data(), 1024, FALSE), 0u);
        image[r.broken] ^= 0x0100;
        EXPECT_EQ(_HwaKeltoUpdateManageabilityChecksums(handle_, image.data(), 1024, FALSE),
                  HWA_MNG_CHECKSUM_CALCULATION_FAILED);
        ASSERT_EQ(_HwaKeltoUpdateManageabilityChecksums(handle_, image.data(), 1024, TRUE), 0u);
        EXPECT_EQ(_HwaKeltoUpdateManageabilityChecksums(handle_, image.data(), 1024, FALSE), 0u);
        if (r.asf) {
            image[0x60] ^= 1;
            EXPECT_EQ(_HwaKeltoUpdateManageabilityChecksums(handle_, image.data(), 1024, FALSE), HWA_ASF1_CRC_INVALID);
        }
    }
}

TEST_F(KeltoImageChecksumTest, SectionCrcsOnTheG126AndTheAsf2Pointer) {
    Boot();
    ASSERT_EQ(Open(), 0u);

    // Type 64 in the extra-modules mode: sections (length word, CRC word, data) through five pointers.
    std::vector<u16> image(1024, 0xFFFF);
    image[0x54] = 0x0200;
    for (u16 p : {u16{0x11}, u16{0x91}, u16{0xD1}, u16{0x111}}) {
        image[p] = 0;
    }
    image[0x57] = 0x300;
    image[0x300] = 3;
    image[0x301] = 0;
    const u16 data[3] = {0x0102, 0x0304, 0x0506};
    for (u16 i = 0; i < 3; i++) {
        image[0x302 + i] = data[i];
    }
    SetMac(HWA_KELTO_MAC_G126);
    EXPECT_EQ(_HwaKeltoUpdateManageabilityChecksums(handle_, image.data(), 1024, FALSE),
              HWA_MNG_CHECKSUM_CALCULATION_FAILED);
    ASSERT_EQ(_HwaKeltoUpdateManageabilityChecksums(handle_, image.data(), 1024, TRUE), 0u);
    const std::uint8_t bytes[6] = {0x02, 0x01, 0x04, 0x03, 0x06, 0x05};
    EXPECT_EQ(image[0x301], hwasim::gbe::Crc8(bytes, 6));
    image[0x54] = 0;
    image[0x301] = 0;
    EXPECT_EQ(_HwaKeltoUpdateManageabilityChecksums(handle_, image.data(), 1024, FALSE), 0u)
        << "sections only in the extra-modules mode";

    // Type 13: the ASF CRC, then the ASF2 block through word 0xF8 (byte-swapped); 0xFFFF cannot be read.
    EepromImageSpec spec = ImageSpec(1024);
    spec.asfCrc = true;
    spec.words = {{0xF8, 0xFFFF}};
    std::vector<u16> asf = hwasim::gbe::BuildEepromWords(spec);
    SetMac(HWA_KELTO_MAC_G108);
    EXPECT_EQ(_HwaKeltoUpdateManageabilityChecksums(handle_, asf.data(), 1024, FALSE), HWA_EEPROM_READ_FAILED);
    asf[0xF8] = 0;
    EXPECT_EQ(_HwaKeltoUpdateManageabilityChecksums(handle_, asf.data(), 1024, FALSE), 0u) << "no ASF2 block";
}

// The firmware-pointer scheme (types 65, 67, 68, 70) runs every check and answers the last failure; a
// module at P+7 that is absent is no failure, and the extra modules count only in mode 2.
TEST_F(KeltoImageChecksumTest, FirmwarePointerSchemeChecksEveryModule) {
    Boot();
    ASSERT_EQ(Open(), 0u);
    constexpr u16 kP = 0x60;
    std::vector<u16> base(1024, 0);
    base[0x51] = kP;
    const auto module = [&](u16 pointerWord, u16 at, u16 length) {
        base[pointerWord] = at;
        base[at] = length;
        for (u16 i = 1; i < length; i++) {
            base[at + i] = static_cast<u16>(0x1000 * i + at);
        }
    };
    module(kP + 3, 0x200, 4);
    base[0x201] = 0x0200; // word R+1: manageability mode 2
    base[kP + 7] = 0xFFFF;
    module(kP + 11, 0x210, 3);
    base[kP + 12] = 0x70;  // Q: three module pointers
    module(0x70, 0x220, 2);
    module(0x72, 0x230, 3);
    module(kP + 6, 0x240, 2);
    for (const u32 mac : {HWA_KELTO_MAC_G127, HWA_KELTO_MAC_G128, HWA_KELTO_MAC_G129, HWA_KELTO_MAC_G131}) {
        SCOPED_TRACE(mac);
        SetMac(mac);
        std::vector<u16> image = base;
        ASSERT_EQ(_HwaKeltoUpdateManageabilityChecksums(handle_, image.data(), 1024, TRUE), 0u)
            << "an absent module at P+7 is no failure";
        EXPECT_EQ(_HwaKeltoUpdateManageabilityChecksums(handle_, image.data(), 1024, FALSE), 0u);
        for (const u16 broken : {u16{0x202}, u16{0x211}, u16{0x221}, u16{0x232}, u16{0x241}}) {
            std::vector<u16> bad = image;
            bad[broken] ^= 0x0100;
            EXPECT_EQ(_HwaKeltoUpdateManageabilityChecksums(handle_, bad.data(), 1024, FALSE),
                      HWA_MNG_CHECKSUM_CALCULATION_FAILED)
                << "word 0x" << std::hex << broken;
        }
        // A module at P+11 that cannot be read does not stop the later checks: the last failure answers.
        std::vector<u16> bad = image;
        bad[kP + 11] = 0xFFFF;
        EXPECT_EQ(_HwaKeltoUpdateManageabilityChecksums(handle_, bad.data(), 1024, FALSE), HWA_EEPROM_READ_FAILED);
        bad[0x241] ^= 0x0100;
        EXPECT_EQ(_HwaKeltoUpdateManageabilityChecksums(handle_, bad.data(), 1024, FALSE),
                  HWA_MNG_CHECKSUM_CALCULATION_FAILED);
        // Without mode 2 the extra module is not looked at.
        bad = image;
        bad[0x201] = 0;
        ASSERT_EQ(_HwaKeltoUpdateManageabilityChecksums(handle_, bad.data(), 1024, TRUE), 0u);
        bad[0x241] ^= 0x0100;
        EXPECT_EQ(_HwaKeltoUpdateManageabilityChecksums(handle_, bad.data(), 1024, FALSE), 0u);
        // No scheme in the NVM.
        bad[0x51] = 0xFFFF;
        bad[0x202] ^= 1;
        EXPECT_EQ(_HwaKeltoUpdateManageabilityChecksums(handle_, bad.data(), 1024, FALSE), 0u);
    }
}

} // namespace
