// The NVM identity of a 10-gigabit port: the port number with the LAN-function swap, the LAN, SAN and
// alternate addresses and where each generation keeps them, the version text and the ZIzare id.
#include <array>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "device_api2.h"
#include "hwastatus.h"
#include "module3/shared/tundro_regs.h"
#include "module3/tundro_eeprom.h"
#include "module3/tundro_nvm_addr.h"
#include "tundro_fixture.h"
#include "xgbe_nvm_image.h"

namespace {

using tundrotest::TundroTest;
using Mac = std::array<u8, 6>;
using WordPairs = std::vector<std::pair<u16, u16>>;

// The word writes that reached the family's word operation, and a word whose write fails.
std::vector<u32> gNvmAddrWrites;
u32 gNvmAddrFailingWord = 0xFFFFFFFFu;

HWA_STATUS NvmAddrRecordingWrite(HWA_ADAPTER_HANDLE handle, u32 word, u16 value) {
    gNvmAddrWrites.push_back(word);
    if (word == gNvmAddrFailingWord) {
        return HWA_EEPROM_WRITE_FAILURE;
    }
    return _HwaTundroWriteEeprom16(handle, word, value);
}

// The default image with P6 at 0x80 (its swap word at 0x85, a t102's alternate address at 0x91); the
// LAN core blocks at 0x50 and 0x58 hold the default station addresses (...:00 and ...:01).
constexpr u16 kNvmAddrP6 = 0x80;
constexpr u16 kNvmAddrSanBlock = 0x70;
constexpr u16 kNvmAddrSanCopy = 0xA0;
constexpr Mac kNvmAddrPort0 = {0x02, 0x6E, 0x2B, 0x1A, 0x00, 0x00};
constexpr Mac kNvmAddrPort1 = {0x02, 0x6E, 0x2B, 0x1A, 0x00, 0x01};
constexpr Mac kNvmAddrNew = {0x02, 0xAB, 0xCD, 0xEF, 0x12, 0x34};

class TundroNvmAddr : public TundroTest {
  protected:
    void TearDown() override {
        gNvmAddrWrites.clear();
        gNvmAddrFailingWord = 0xFFFFFFFFu;
        TundroTest::TearDown();
    }
    // A board of `chip` whose NVM has `words` (on top of the default image) before the adapter opens.
    void Start(const std::string& chip, const WordPairs& words, unsigned function = 0,
               std::optional<u16> device = std::nullopt) {
        chip_ = chip;
        Boot(chip, "", function, device);
        Model().nvm().setWord(TUNDRO_NVM_PCIE_GENERAL_PTR, kNvmAddrP6);
        for (const auto& [word, value] : words) {
            Model().nvm().setWord(word, value);
        }
        Model().loadShadow();
        ASSERT_EQ(Open(), 0u);
    }
    // The word as the adapter sees it (the shadow RAM from the t104 on).
    u16 Word(u16 word) {
        return chip_ == "t101" || chip_ == "t102" ? Model().nvm().word(word) : Model().shadowWord(word);
    }
    Mac AddressAt(u16 base) {
        Mac a{};
        for (u16 k = 0; k < 3; k++) {
            a[2 * k] = static_cast<u8>(Word(base + k));
            a[2 * k + 1] = static_cast<u8>(Word(base + k) >> 8);
        }
        return a;
    }
    void RecordWrites() {
        gNvmAddrWrites.clear();
        gNvmAddrFailingWord = 0xFFFFFFFFu;
        Adapter()->Functions.WriteEeprom16 = NvmAddrRecordingWrite;
    }
    Mac Read(u32 type, HWA_STATUS expected = HWA_SUCCESS) {
        Mac a{};
        EXPECT_EQ(HwaReadMacAddressFromEeprom(handle_, type, a.data()), expected) << type;
        return a;
    }
    HWA_STATUS Write(u32 type, Mac a) { return HwaWriteMacAddressToEeprom(handle_, type, a.data()); }

    std::string chip_;
};

TEST_F(TundroNvmAddr, PortNumberAndSwapRules) {
    struct Case {
        const char* chip;
        std::optional<u16> device;
        unsigned function;
        WordPairs words;
        u32 port;
    };
    const Case cases[] = {
        {"t102", {}, 0, {{kNvmAddrP6 + 5, 0x0000}}, 0},
        {"t102", {}, 0, {{kNvmAddrP6 + 5, 0x0008}}, 1},
        {"t102", {}, 1, {{kNvmAddrP6 + 5, 0x0008}}, 0},
        {"t102", {}, 1, {{kNvmAddrP6 + 5, 0x0400}}, 1}, // bit 10 is the t101's
        {"t104", {}, 0, {{kNvmAddrP6 + 5, 0x0008}}, 1},
        {"t101", {}, 0, {{kNvmAddrP6 + 5, 0x0400}}, 1},
        {"t101", {}, 0, {{kNvmAddrP6 + 5, 0x0008}}, 0},
        {"t105", {}, 0, {{0x01, 0x8000}, {kNvmAddrP6 + 5, 0x0008}}, 1},
        {"t106_a", {}, 1, {{0x01, 0x8000}}, 0},
        // The t101_3 and t101_4 boards: never exchanged; function 0 is port 1 only with bit 10 and not bit 0.
        {"t101", TUNDRO_DEV_ID_T101_3, 0, {{kNvmAddrP6 + 5, 0x0400}}, 1},
        {"t101", TUNDRO_DEV_ID_T101_4, 0, {{kNvmAddrP6 + 5, 0x0401}}, 0},
        {"t101", TUNDRO_DEV_ID_T101_3, 0, {{kNvmAddrP6 + 5, 0x0000}}, 0},
        {"t101", TUNDRO_DEV_ID_T101_4, 1, {{kNvmAddrP6 + 5, 0x0400}}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.chip) + " function " + std::to_string(c.function));
        Start(c.chip, c.words, c.function, c.device);
        EXPECT_EQ(HwaGetPortNumber(handle_), c.port);
    }
}

TEST_F(TundroNvmAddr, LanAddressFollowsTheSwap) {
    // Swapped, function 0 is port 1: its address is the second block's, the alternate address is not
    // touched and the SAN block's slot 0 takes the new address.
    Start("t102", {{kNvmAddrP6 + 5, 0x0008}, {TUNDRO_NVM_SAN_BLOCK_PTR, kNvmAddrSanBlock}});
    EXPECT_EQ(Read(HWA_TUNDRO_MAC_ADDRESS_LAN), kNvmAddrPort1);
    const Mac alternate = AddressAt(kNvmAddrP6 + 0x11);
    ASSERT_EQ(Write(HWA_TUNDRO_MAC_ADDRESS_LAN, kNvmAddrNew), HWA_SUCCESS);
    EXPECT_EQ(AddressAt(0x59), kNvmAddrNew);
    EXPECT_EQ(AddressAt(0x51), kNvmAddrPort0);
    EXPECT_EQ(AddressAt(kNvmAddrSanBlock), kNvmAddrNew);
    EXPECT_NE(AddressAt(kNvmAddrSanBlock + 3), kNvmAddrNew);
    EXPECT_EQ(AddressAt(kNvmAddrP6 + 0x11), alternate);

    // Not swapped, port 0 of a t102 also writes the alternate address.
    Start("t102", {{kNvmAddrP6 + 5, 0x0000}, {TUNDRO_NVM_SAN_BLOCK_PTR, kNvmAddrSanBlock}});
    EXPECT_EQ(Read(HWA_TUNDRO_MAC_ADDRESS_LAN), kNvmAddrPort0);
    ASSERT_EQ(Write(HWA_TUNDRO_MAC_ADDRESS_LAN, kNvmAddrNew), HWA_SUCCESS);
    EXPECT_EQ(AddressAt(0x51), kNvmAddrNew);
    EXPECT_EQ(AddressAt(kNvmAddrP6 + 0x11), kNvmAddrNew);
    EXPECT_EQ(AddressAt(kNvmAddrSanBlock), kNvmAddrNew);
    EXPECT_EQ(Read(HWA_TUNDRO_MAC_ADDRESS_ALTERNATE), kNvmAddrNew);
}

TEST_F(TundroNvmAddr, LanWriteStopsAtAFailureAndRefusesABlankPointer) {
    Start("t102", {{kNvmAddrP6 + 5, 0x0000}, {TUNDRO_NVM_SAN_BLOCK_PTR, kNvmAddrSanBlock}});
    const u16 held = Word(0x51);
    RecordWrites();
    gNvmAddrFailingWord = 0x52;
    EXPECT_EQ(Write(HWA_TUNDRO_MAC_ADDRESS_LAN, kNvmAddrNew), HWA_EEPROM_WRITE_FAILURE);
    EXPECT_EQ(gNvmAddrWrites, (std::vector<u32>{0x51, 0x52, 0x51}));
    EXPECT_EQ(Word(0x51), held) << "the words before the failure are put back";

    // A blank block pointer would aim the address at the NVM's first words.
    Start("t102", {{kNvmAddrP6 + 5, 0x0000}, {TUNDRO_NVM_LAN_CORE_0_PTR, 0x0000}});
    RecordWrites();
    const u16 word1 = Word(1);
    EXPECT_EQ(Write(HWA_TUNDRO_MAC_ADDRESS_LAN, kNvmAddrNew), HWA_FEATURE_NOT_SUPPORTED);
    EXPECT_TRUE(gNvmAddrWrites.empty());
    EXPECT_EQ(Word(1), word1);
}

TEST_F(TundroNvmAddr, AnAddressRunningPastTheNvmIsRefusedBeforeItsFirstWord) {
    // Each block starts inside the NVM and ends past it: nothing is written, so no half address is left.
    struct Case {
        const char* chip;
        u32 type;
        u16 pointerWord;
        u16 backFromEnd; // the pointer's value: the NVM's size less this
    };
    const Case cases[] = {
        {"t102", HWA_TUNDRO_MAC_ADDRESS_LAN, TUNDRO_NVM_LAN_CORE_0_PTR, 3},            // words size-2 .. size
        {"t102", HWA_TUNDRO_MAC_ADDRESS_ALTERNATE, TUNDRO_NVM_PCIE_GENERAL_PTR, 0x12}, // size-1 .. size+1
        {"t105", HWA_TUNDRO_MAC_ADDRESS_ALTERNATE, TUNDRO_NVM_PCIE_GENERAL_PTR, 6},    // O+3 = size+1
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.chip) + " type " + std::to_string(c.type));
        Start(c.chip, {{kNvmAddrP6 + 5, 0x0000}});
        u32 size = 0;
        ASSERT_EQ(HwaGetEepromSize(handle_, &size), HWA_SUCCESS);
        ASSERT_GT(size, 0x100u);
        Start(c.chip, {{kNvmAddrP6 + 5, 0x0000}, {c.pointerWord, static_cast<u16>(size - c.backFromEnd)}});
        RecordWrites();
        EXPECT_EQ(Write(c.type, kNvmAddrNew), HWA_EEPROM_INDEX_BAD);
        EXPECT_TRUE(gNvmAddrWrites.empty());
    }

    // In an image of the largest size, an alternate-address offset past the last word address would wrap
    // onto the image's first words.
    Start("t102", {});
    std::vector<u16> image(0x10000, 0x5A5A);
    image[TUNDRO_NVM_PCIE_GENERAL_PTR] = 0xFFF0;
    EXPECT_EQ(
        _HwaTundroWriteAlternateMacAddress(handle_, image.data(), u32(image.size()), kNvmAddrNew.data()),
        HWA_FEATURE_NOT_SUPPORTED);
    for (u32 w = 0; w < 4; w++) {
        EXPECT_EQ(image[w], 0x5A5Au) << w;
    }
}

TEST_F(TundroNvmAddr, AlternateAddressPlacesByGeneration) {
    // The t105 keeps word 0 after the other two: O + 3, O, O + 1.
    const u16 o = kNvmAddrP6 + 4;
    Start("t105", {{o, 0x2222}, {o + 1, 0x3333}, {o + 3, 0x1111}});
    EXPECT_EQ(Read(HWA_TUNDRO_MAC_ADDRESS_ALTERNATE), (Mac{0x11, 0x11, 0x22, 0x22, 0x33, 0x33}));
    Mac byIndex{};
    EXPECT_EQ(HwaReadMacAddressByIndex(handle_, HWA_TUNDRO_MAC_ADDRESS_ALTERNATE, byIndex.data(), 0), 0u);
    EXPECT_EQ(byIndex, (Mac{0x11, 0x11, 0x22, 0x22, 0x33, 0x33}));
    EXPECT_EQ(HwaReadMacAddressByIndex(handle_, HWA_TUNDRO_MAC_ADDRESS_LAN, byIndex.data(), 5),
              HWA_FEATURE_NOT_SUPPORTED);
    RecordWrites();
    ASSERT_EQ(Write(HWA_TUNDRO_MAC_ADDRESS_ALTERNATE, kNvmAddrNew), HWA_SUCCESS);
    EXPECT_EQ(gNvmAddrWrites, (std::vector<u32>{o + 3u, o, o + 1u}));
    EXPECT_EQ(Word(o + 3), 0xAB02u);
    EXPECT_EQ(Word(o), 0xEFCDu);

    // Into an image: from its own P6, cut at the image's end; an image without word 6 is refused.
    std::vector<u16> image(0x48, 0);
    image[TUNDRO_NVM_PCIE_GENERAL_PTR] = 0x42;
    EXPECT_EQ(
        _HwaTundroWriteAlternateMacAddress(handle_, image.data(), u32(image.size()), kNvmAddrNew.data()), 0u);
    EXPECT_EQ(image[0x46], 0xEFCDu);
    EXPECT_EQ(image[0x47], 0x3412u);
    u16 offset = 0;
    EXPECT_EQ(_HwaTundroGetAlternateMacAddressOffset(handle_, image.data(), 6, &offset),
              HWA_CONFIGURATION_FAILED);

    // A blank P6, or a generation without an alternate address: refused, no word touched.
    for (const char* chip : {"t104", "t106_x"}) {
        SCOPED_TRACE(chip);
        Start(chip, {{TUNDRO_NVM_PCIE_GENERAL_PTR, std::string(chip) == "t104" ? u16(0xFFFF) : kNvmAddrP6}});
        RecordWrites();
        Read(HWA_TUNDRO_MAC_ADDRESS_ALTERNATE, HWA_FEATURE_NOT_SUPPORTED);
        EXPECT_EQ(Write(HWA_TUNDRO_MAC_ADDRESS_ALTERNATE, kNvmAddrNew), HWA_FEATURE_NOT_SUPPORTED);
        EXPECT_TRUE(gNvmAddrWrites.empty());
    }
}

TEST_F(TundroNvmAddr, SanAddressAndItsCopies) {
    // Function 1: the SAN section's second slot (word 0x28), the copy block's +4, the SAN MAC block's +3.
    Start("t102",
          {{TUNDRO_NVM_SAN_MAC_PTR, 0x60},
           {TUNDRO_NVM_ALT_SAN_MAC_PTR, kNvmAddrSanCopy},
           {TUNDRO_NVM_SAN_BLOCK_PTR, kNvmAddrSanBlock},
           {kNvmAddrSanBlock + 3, 0x0102},
           {kNvmAddrSanBlock + 4, 0x0304},
           {kNvmAddrSanBlock + 5, 0x0506}},
          1);
    ASSERT_EQ(Write(HWA_TUNDRO_MAC_ADDRESS_SAN, kNvmAddrNew), HWA_SUCCESS);
    EXPECT_EQ(AddressAt(0x63), kNvmAddrNew);
    EXPECT_EQ(AddressAt(kNvmAddrSanCopy + 4), kNvmAddrNew);
    EXPECT_NE(AddressAt(kNvmAddrSanCopy + 1), kNvmAddrNew);
    EXPECT_EQ(Read(HWA_TUNDRO_MAC_ADDRESS_SAN), kNvmAddrNew);
    EXPECT_EQ(Read(HWA_TUNDRO_MAC_ADDRESS_SAN_SLOT), (Mac{0x02, 0x01, 0x04, 0x03, 0x06, 0x05}));
    Read(2, HWA_FEATURE_NOT_SUPPORTED);
    EXPECT_EQ(Write(6, kNvmAddrNew), HWA_FEATURE_NOT_SUPPORTED);

    // Without a SAN section the write fails, and the copy stays as it was: the two never disagree.
    Start("t102", {{TUNDRO_NVM_SAN_MAC_PTR, 0xFFFF}, {TUNDRO_NVM_ALT_SAN_MAC_PTR, kNvmAddrSanCopy}});
    const Mac copy = AddressAt(kNvmAddrSanCopy + 1);
    EXPECT_EQ(Write(HWA_TUNDRO_MAC_ADDRESS_SAN, kNvmAddrNew), HWA_FEATURE_NOT_SUPPORTED);
    EXPECT_EQ(AddressAt(kNvmAddrSanCopy + 1), copy);
}

TEST_F(TundroNvmAddr, VersionText) {
    struct Case {
        const char* chip;
        const char* text;
    };
    for (const Case& c :
         {Case{"t102", "0a0b.c0d0"}, Case{"t104", "1.23.4"}, Case{"t105", "1.34"}, Case{"t106_a", "1.34"}}) {
        Start(c.chip, {{TUNDRO_NVM_VERSION_0, 0x0A0B},
                       {TUNDRO_NVM_VERSION_1, 0xC0D0},
                       {TUNDRO_NVM_VERSION_WORD, 0x1234}});
        char text[HWA_TUNDRO_NVM_VERSION_TEXT_SIZE] = {};
        ASSERT_EQ(HwaGetNvmVersionString(handle_, text), 0u) << c.chip;
        EXPECT_STREQ(text, c.text) << c.chip;
    }
    EXPECT_EQ(_HwaTundroGetNvmVersionString(handle_, NULL), HWA_PARAMETER_INVALID);
    EXPECT_EQ(_HwaTundroGetNvmVersionString(NULL, NULL), HWA_PARAMETER_INVALID);
}

TEST_F(TundroNvmAddr, ZIzareIdHalves) {
    struct Case {
        u16 low, high;
        u32 id;
    };
    for (const Case& c : {Case{0x2345, 0x8001, 0x80012345u}, Case{0x5678, 0x1234, 0x56781234u}}) {
        Start("t104", {{TUNDRO_NVM_ZIZARE_LOW, c.low}, {TUNDRO_NVM_ZIZARE_HIGH, c.high}});
        u32 id = 0;
        ASSERT_EQ(HwaReadZIzareId(handle_, &id), 0u);
        EXPECT_EQ(id, c.id);
    }
    ASSERT_EQ(HwaWriteZIzareId(handle_, 0x8000ABCDu), 0u);
    EXPECT_EQ(Word(TUNDRO_NVM_ZIZARE_LOW), 0xABCDu);
    EXPECT_EQ(Word(TUNDRO_NVM_ZIZARE_HIGH), 0x8000u);

    // The low half goes first; when it fails the high half is left alone.
    RecordWrites();
    gNvmAddrFailingWord = TUNDRO_NVM_ZIZARE_LOW;
    EXPECT_EQ(HwaWriteZIzareId(handle_, 0x80011111u), HWA_EEPROM_WRITE_FAILURE);
    EXPECT_EQ(gNvmAddrWrites, std::vector<u32>{TUNDRO_NVM_ZIZARE_LOW});
    EXPECT_EQ(Word(TUNDRO_NVM_ZIZARE_HIGH), 0x8000u);
}

// A made image of every generation with and without the LAN-function swap: function 0 is port 1 and reads
// the second LAN block's address only when the image swaps.
TEST_F(TundroNvmAddr, AMadeImageSwapsThePortsOfEveryGeneration) {
    namespace img = hwasim::xgbe::image;
    for (const char* chip : {"t101", "t102", "t104", "t105", "t106_x"}) {
        for (bool swap : {false, true}) {
            SCOPED_TRACE(testing::Message() << chip << (swap ? " swapped" : ""));
            img::Layout layout;
            ASSERT_TRUE(img::ParseClass(std::string(chip).substr(0, 4), &layout.nvmClass));
            layout.words = 1024;
            layout.lan = {kNvmAddrPort0, kNvmAddrPort1};
            layout.lanSwap = swap;
            chip_ = chip;
            Boot(chip, "eeprom_words = 1024\n");
            LoadNvm(img::ToBytes(img::Make(layout)));
            ASSERT_EQ(Open(), 0u);
            EXPECT_EQ(HwaGetPortNumber(handle_), swap ? 1u : 0u);
            EXPECT_EQ(Read(HWA_TUNDRO_MAC_ADDRESS_LAN), swap ? kNvmAddrPort1 : kNvmAddrPort0);
        }
    }
}

} // namespace
