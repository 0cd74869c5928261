// The 100-gigabit MAC-address and PFA operations: where an address of a type and index lives, the PFA
// walks over a buffer, an image and the device, the addresses read from the device and copied into an
// image before it is written, and the immediate-field writer.
#include <cstring>
#include <utility>
#include <vector>

#include "lorvo_sr_fixture.h"

namespace lorvotest {
namespace {

using Tlv = std::pair<u16, std::vector<u16>>;

constexpr u16 kPfa = 0x100;
constexpr u32 kImageWords = 0x800;
constexpr u16 kSerialPointer = 0x30;

std::vector<u16> Words(std::size_t count, u16 first = 0) {
    std::vector<u16> w(count);
    for (std::size_t i = 0; i < count; i++) {
        w[i] = static_cast<u16>(first + i);
    }
    return w;
}

// A shadow-RAM layout of `words` words with a PFA at `pointer` holding `tlvs`, and, when `serialEntry` is
// not 0, the serial-address pointer whose entry is at that word.
std::vector<u16> Layout(const std::vector<Tlv>& tlvs, u32 words = kImageWords, u16 pointer = kPfa,
                        u16 serialEntry = 0) {
    std::vector<u16> image(words, 0);
    image[LORVO_SR_PFA_PTR] = pointer;
    u32 at = pointer + 1u;
    for (const Tlv& tlv : tlvs) {
        image[at++] = tlv.first;
        image[at++] = static_cast<u16>(tlv.second.size());
        for (u16 w : tlv.second) {
            image[at++] = w;
        }
    }
    image[pointer] = static_cast<u16>(at - pointer);
    if (serialEntry != 0) {
        image[HWA_LORVO_SR_SERIAL_MAC_POINTER] = kSerialPointer;
        image[kSerialPointer + 5] = static_cast<u16>(serialEntry - 0x10);
        image[kSerialPointer + 6] = 0x10;
    }
    return image;
}

// Every address type with room for all its indexes.
std::vector<Tlv> FullPfa() {
    return {{HWA_LORVO_PFA_TLV_LAN_MAC, Words(21 * 4)},
            {HWA_LORVO_PFA_TLV_SAN_MAC, Words(8 * 3)},
            {HWA_LORVO_PFA_TLV_MNG_MAC, Words(32 * 3)},
            {HWA_LORVO_PFA_TLV_RDMA_MAC, Words(8 * 3)},
            {HWA_LORVO_PFA_TLV_HLP_MAC, Words(60 * 3)}};
}

class LorvoPfaTest : public LorvoToolOpenTest {
  protected:
    // The device's shadow RAM laid out as `layout` describes (the rest of the shadow RAM zero).
    static void DeviceLayout(const std::vector<u16>& layout) {
        std::fill(Sr().begin(), Sr().end(), 0);
        std::copy(layout.begin(), layout.end(), Sr().begin());
    }
    HWA_STATUS Offset(u32 type, u32 index, u32* offset, std::vector<u16>* image) {
        return _HwaLorvoGetMacAddressOffset(handle_, type, index, offset, nullptr,
                                            image != nullptr ? image->data() : nullptr,
                                            image != nullptr ? static_cast<u32>(image->size()) : 0);
    }
};

TEST_F(LorvoPfaTest, TypeAndIndexLimits) {
    ToolOpen();
    std::vector<u16> image = Layout(FullPfa(), kImageWords, kPfa, 0x600);
    const struct {
        u32 type, index;
        HWA_STATUS status;
        u32 offset;
    } rows[] = {
        {0, 20, HWA_SUCCESS, kPfa + 3 + 80},
        {0, 21, HWA_PARAMETER_INVALID, 0},
        {3, 20, HWA_SUCCESS, kPfa + 3 + 80},
        {4, 21, HWA_PARAMETER_INVALID, 0},
        {1, 7, HWA_SUCCESS, kPfa + 3 + 84 + 2 + 21},
        {1, 8, HWA_PARAMETER_INVALID, 0},
        {5, 0, HWA_SUCCESS, 0x600},
        {5, 1, HWA_PARAMETER_INVALID, 0},
        {7, 31, HWA_SUCCESS, kPfa + 3 + 84 + 2 + 24 + 2 + 93},
        {7, 32, HWA_PARAMETER_INVALID, 0},
        {8, 8, HWA_PARAMETER_INVALID, 0},
        {9, 59, HWA_SUCCESS, kPfa + 3 + 84 + 2 + 24 + 2 + 96 + 2 + 24 + 2 + 177},
        {9, 60, HWA_PARAMETER_INVALID, 0},
        {2, 0, HWA_PARAMETER_INVALID, 0},
        {6, 0, HWA_PARAMETER_INVALID, 0},
    };
    for (const auto& row : rows) {
        u32 offset = 0;
        u32 third = 0;
        EXPECT_EQ(_HwaLorvoGetMacAddressOffset(handle_, row.type, row.index, &offset, &third, image.data(),
                                               static_cast<u32>(image.size())),
                  row.status)
            << row.type << "/" << row.index;
        if (row.status == HWA_SUCCESS) {
            EXPECT_EQ(offset, row.offset) << row.type << "/" << row.index;
            EXPECT_EQ(third, row.offset + 2) << row.type << "/" << row.index;
        }
    }
    EXPECT_TRUE(Printed("ERROR: Invalid MAC address index\n"));
    EXPECT_TRUE(Printed("ERROR: Invalid MAC address type\n"));
    EXPECT_EQ(_HwaLorvoGetMacAddressOffset(handle_, 0, 0, nullptr, nullptr, image.data(), 0x800),
              HWA_PARAMETER_INVALID);
}

// With the PFA at 0x100 and the LAN addresses its first TLV, entry 2 starts 3 + 2 x 4 words in.
TEST_F(LorvoPfaTest, LanEntryOffsetInImageAndOnTheDevice) {
    ToolOpen();
    std::vector<u16> image = Layout({{HWA_LORVO_PFA_TLV_LAN_MAC, Words(16)}});
    u32 offset = 0;
    ASSERT_EQ(Offset(HWA_LORVO_MAC_ADDRESS_PF, 2, &offset, &image), HWA_SUCCESS);
    EXPECT_EQ(offset, 0x10Bu);
    DeviceLayout(image);
    ASSERT_EQ(Offset(HWA_LORVO_MAC_ADDRESS_PF, 2, &offset, nullptr), HWA_SUCCESS);
    EXPECT_EQ(offset, 0x10Bu);
    ExpectBracketsGiven();
}

// An entry past the end of its TLV lies in the next record: it is refused, and nothing is written there.
TEST_F(LorvoPfaTest, AnEntryMustLieInsideItsTlv) {
    ToolOpen();
    std::vector<u16> image =
        Layout({{HWA_LORVO_PFA_TLV_LAN_MAC, Words(8)}, {HWA_LORVO_PFA_TLV_MNG_MAC, Words(6, 0x7700)}});
    DeviceLayout(image);
    const std::vector<u16> before = image;
    u32 offset = 0;
    EXPECT_EQ(Offset(HWA_LORVO_MAC_ADDRESS_PF, 1, &offset, &image), HWA_SUCCESS);
    EXPECT_EQ(Offset(HWA_LORVO_MAC_ADDRESS_PF, 2, &offset, &image), HWA_EEPROM_IMAGE_BAD);
    EXPECT_EQ(Offset(HWA_LORVO_MAC_ADDRESS_PF, 2, &offset, nullptr), HWA_EEPROM_IMAGE_BAD);
    EXPECT_EQ(_HwaLorvoWriteMacAddressToImageByIndex(handle_, HWA_LORVO_MAC_ADDRESS_PF, 2, image.data(),
                                                     static_cast<u32>(image.size())),
              HWA_EEPROM_IMAGE_BAD);
    EXPECT_EQ(image, before);
}

TEST_F(LorvoPfaTest, SerialAddressPointer) {
    ToolOpen();
    std::vector<u16> image = Layout({}, kImageWords, kPfa, 0x600);
    u32 offset = 0;
    ASSERT_EQ(Offset(HWA_LORVO_MAC_ADDRESS_SERIAL, 0, &offset, &image), HWA_SUCCESS);
    EXPECT_EQ(offset, 0x600u);
    for (u16 pointer : {0x0000, 0x7FFF, 0xFFFF}) {
        image[HWA_LORVO_SR_SERIAL_MAC_POINTER] = pointer;
        EXPECT_EQ(Offset(HWA_LORVO_MAC_ADDRESS_SERIAL, 0, &offset, &image), HWA_EEPROM_IMAGE_BAD) << pointer;
    }
    EXPECT_TRUE(Printed("ERROR: PCI serial MAC address pointer is not set\n"));
    // The entry's three words must lie inside the image.
    image = Layout({}, kImageWords, kPfa, static_cast<u16>(kImageWords - 2));
    EXPECT_EQ(Offset(HWA_LORVO_MAC_ADDRESS_SERIAL, 0, &offset, &image), HWA_EEPROM_IMAGE_BAD);
}

// The PFA walks over a buffer: the search and the list read the same TLV chain.
TEST_F(LorvoPfaTest, SearchAndListWalkTheTlvs) {
    ToolOpen();
    const struct {
        const char* name;
        std::vector<u16> pfa; // from the length word on
        HWA_STATUS search;    // for TLV 0x10F
        u32 offset;
        u32 count;
    } rows[] = {
        {"length word only", {1}, HWA_EEPROM_IMAGE_BAD, 0, 0},
        {"first TLV", {6, 0x10F, 3, 1, 2, 3}, HWA_SUCCESS, 3, 1},
        {"second TLV", {9, 0x16, 1, 7, 0x10F, 3, 1, 2, 3}, HWA_SUCCESS, 6, 2},
        {"data past the end: not found, still counted", {5, 0x10F, 10, 1, 2}, HWA_EEPROM_IMAGE_BAD, 0, 1},
        // A length that would bring a 16-bit index back where it started.
        {"length 0xFFFE", {6, 0x20, 0xFFFE, 0, 0x10F, 0}, HWA_EEPROM_IMAGE_BAD, 0, 1},
    };
    for (const auto& row : rows) {
        std::vector<u16> pfa = row.pfa;
        u32 offset = 0;
        EXPECT_EQ(_HwaLorvoFindPfaSubmoduleOffsetInBuffer(handle_, HWA_LORVO_PFA_TLV_LAN_MAC, pfa.data(),
                                                          static_cast<u16>(pfa.size()), &offset),
                  row.search)
            << row.name;
        if (row.search == HWA_SUCCESS) {
            EXPECT_EQ(offset, row.offset) << row.name;
        }
        std::vector<u16> image(kImageWords, 0);
        image[LORVO_SR_PFA_PTR] = kPfa;
        std::copy(pfa.begin(), pfa.end(), image.begin() + kPfa);
        u32 count = 99;
        std::vector<u32> types(8, 0);
        EXPECT_EQ(_HwaLorvoGetPfaSubmoduleList(handle_, image.data(), kImageWords, &count, types.data()),
                  HWA_SUCCESS)
            << row.name;
        EXPECT_EQ(count, row.count) << row.name;
    }
    u16 one[] = {1};
    u32 offset = 0;
    EXPECT_EQ(_HwaLorvoFindPfaSubmoduleOffsetInBuffer(handle_, 0xFFFF, one, 1, &offset),
              HWA_PARAMETER_INVALID);
    EXPECT_EQ(_HwaLorvoFindPfaSubmoduleOffsetInBuffer(handle_, 0x10F, one, 0, &offset),
              HWA_PARAMETER_INVALID);
}

TEST_F(LorvoPfaTest, FindInBufferGivesTheDataAndItsLength) {
    ToolOpen();
    u16 pfa[] = {9, 0x16, 1, 7, 0x10F, 3, 0xA1, 0xA2, 0xA3};
    u16* data = nullptr;
    u16 length = 0;
    ASSERT_EQ(_HwaLorvoFindPfaSubmoduleInBuffer(handle_, 0x10F, pfa, 9, &data, &length), HWA_SUCCESS);
    EXPECT_EQ(data, pfa + 6);
    EXPECT_EQ(length, 3u);
    EXPECT_EQ(_HwaLorvoFindPfaSubmoduleInBuffer(handle_, 0xFFFF, pfa, 9, &data, &length),
              HWA_PARAMETER_INVALID);
    EXPECT_TRUE(Printed("Invalid argument"));
    EXPECT_EQ(_HwaLorvoFindPfaSubmoduleInBuffer(handle_, 0x28, pfa, 9, &data, &length), HWA_EEPROM_IMAGE_BAD);
}

// Pointer and length: unset values, and a PFA that would run past the end of what holds it.
TEST_F(LorvoPfaTest, PfaPlaceIsChecked) {
    ToolOpen();
    const struct {
        const char* name;
        u16 pointer, length;
        const char* message;
    } rows[] = {
        {"pointer 0", 0, 4, "ERROR: PFA pointer is not set\n"},
        {"pointer 0x7FFF", 0x7FFF, 4, "ERROR: PFA pointer is not set\n"},
        {"pointer 0xFFFF", 0xFFFF, 4, "ERROR: PFA pointer is not set\n"},
        {"length 0", kPfa, 0, "ERROR: PFA size is not set\n"},
        {"length 0xFFFF", kPfa, 0xFFFF, "ERROR: PFA size is not set\n"},
        {"past the image", kPfa, kImageWords - kPfa + 1, nullptr},
    };
    for (const auto& row : rows) {
        std::vector<u16> image(kImageWords, 0);
        image[LORVO_SR_PFA_PTR] = row.pointer;
        if (row.pointer < kImageWords) {
            image[row.pointer] = row.length;
        }
        u16 length = 0;
        EXPECT_EQ(_HwaLorvoReadPfaArea(handle_, image.data(), kImageWords, &length, nullptr),
                  HWA_EEPROM_IMAGE_BAD)
            << row.name;
        u32 offset = 0;
        EXPECT_EQ(_HwaLorvoGetPfaSubmoduleOffset(handle_, 0x10F, image.data(), kImageWords, &offset),
                  HWA_EEPROM_IMAGE_BAD)
            << row.name;
        if (row.message != nullptr) {
            EXPECT_TRUE(Printed(row.message)) << row.name;
        }
    }
}

// The offset, size and list of the device's own PFA, and the same read from an image.
TEST_F(LorvoPfaTest, SubmoduleOffsetSizeAndListOnTheDeviceAndInAnImage) {
    ToolOpen("ports = 2");
    std::vector<u16> image =
        Layout({{0x16, Words(5)}, {HWA_LORVO_PFA_TLV_LAN_MAC, Words(8)}, {0x130, Words(5)}});
    DeviceLayout(image);
    for (std::vector<u16>* source : {static_cast<std::vector<u16>*>(nullptr), &image}) {
        u16* words = source != nullptr ? source->data() : nullptr;
        const u32 count = source != nullptr ? static_cast<u32>(source->size()) : 0;
        u32 offset = 0;
        ASSERT_EQ(HwaGetPfaSubmoduleOffset(handle_, 0x10F, words, count, &offset), HWA_SUCCESS);
        EXPECT_EQ(offset, kPfa + 1u + 7u + 2u);
        u32 size = 0;
        ASSERT_EQ(HwaGetPfaSubmoduleSize(handle_, 0x10F, words, count, &size), HWA_SUCCESS);
        EXPECT_EQ(size, 8u);
        u32 listed = 0;
        std::vector<u32> types(4, 0);
        ASSERT_EQ(HwaGetPfaSubmoduleList(handle_, words, count, &listed, types.data()), HWA_SUCCESS);
        EXPECT_EQ(listed, 3u);
        EXPECT_EQ(types, (std::vector<u32>{0x16, 0x10F, 0x130, 0}));
        u16 length = 0;
        std::vector<u16> area(32, 0);
        ASSERT_EQ(_HwaLorvoReadPfaArea(handle_, words, count, &length, area.data()), HWA_SUCCESS);
        EXPECT_EQ(length, image[kPfa]);
        EXPECT_TRUE(std::equal(area.begin(), area.begin() + length, image.begin() + kPfa));
        EXPECT_EQ(HwaGetPfaSubmoduleOffset(handle_, 0x28, words, count, &offset), HWA_EEPROM_IMAGE_BAD);
    }
    EXPECT_TRUE(Printed("There is no such section in PFA. \n"));
    ExpectBracketsGiven();
}

// The device's addresses come from the PFA entries as bytes, low byte of each word first.
TEST_F(LorvoPfaTest, DeviceAddressesThroughThePfa) {
    ToolOpen("ports = 2\npf_number = 1");
    std::vector<u16> layout = Layout({{HWA_LORVO_PFA_TLV_LAN_MAC, Words(8)}});
    const u16 entry1[] = {0x0002, 0x1200, 0x5634};
    std::copy(std::begin(entry1), std::end(entry1), layout.begin() + 0x107);
    DeviceLayout(layout);
    u8 mac[6] = {};
    ASSERT_EQ(HwaReadMacAddressByIndex(handle_, HWA_LORVO_MAC_ADDRESS_PF, mac, 1), HWA_SUCCESS);
    const u8 expected[6] = {0x02, 0x00, 0x00, 0x12, 0x34, 0x56};
    EXPECT_EQ(std::memcmp(mac, expected, 6), 0);
    // This function's own address: the entry of its PF number.
    std::memset(mac, 0, sizeof(mac));
    ASSERT_EQ(HwaReadMacAddressFromEeprom(handle_, HWA_LORVO_MAC_ADDRESS_LAN, mac), HWA_SUCCESS);
    EXPECT_EQ(std::memcmp(mac, expected, 6), 0);
    std::memset(mac, 0, sizeof(mac));
    ASSERT_EQ(HwaReadAdapterMacAddress(handle_, mac), HWA_SUCCESS);
    EXPECT_EQ(std::memcmp(mac, expected, 6), 0);
    ExpectBracketsGiven();

    // Copied into an image, the address becomes the image's words at the image's own entry.
    std::vector<u16> image = Layout({{0x16, Words(3)}, {HWA_LORVO_PFA_TLV_LAN_MAC, Words(8)}});
    ASSERT_EQ(_HwaLorvoWriteMacAddressToImageByIndex(handle_, HWA_LORVO_MAC_ADDRESS_PF, 1, image.data(),
                                                     static_cast<u32>(image.size())),
              HWA_SUCCESS);
    EXPECT_EQ(std::vector<u16>(image.begin() + 0x10C, image.begin() + 0x10F),
              std::vector<u16>(entry1, entry1 + 3));
}

// The copy of the device's addresses into an image, group by group.
TEST_F(LorvoPfaTest, ImageCopyGroups) {
    ToolOpen("ports = 2");
    // The device: serial address, two LAN entries, two MNG entries.
    std::vector<u16> device =
        Layout({{HWA_LORVO_PFA_TLV_LAN_MAC, Words(8, 0x1000)}, {HWA_LORVO_PFA_TLV_MNG_MAC, Words(6, 0x2000)}},
               kImageWords, kPfa, 0x600);
    device[0x600] = 0x5501;
    device[0x601] = 0x5502;
    device[0x602] = 0x5503;
    DeviceLayout(device);
    const auto lanOf = [](const std::vector<u16>& image, u16 pfa) {
        return std::vector<u16>(image.begin() + pfa + 3, image.begin() + pfa + 3 + 8);
    };

    // An image of another layout (its PFA elsewhere, its serial entry elsewhere) gets every address at
    // its own places.
    std::vector<u16> other = Layout(
        {{0x16, Words(4)}, {HWA_LORVO_PFA_TLV_LAN_MAC, Words(8)}, {HWA_LORVO_PFA_TLV_MNG_MAC, Words(6)}},
        kImageWords, 0x200, 0x700);
    ASSERT_EQ(_HwaLorvoWriteMacAddressToImage(handle_, other.data(), kImageWords), HWA_SUCCESS);
    EXPECT_EQ(std::vector<u16>(other.begin() + 0x700, other.begin() + 0x703),
              (std::vector<u16>{0x5501, 0x5502, 0x5503}));
    const std::vector<u16> lan = lanOf(other, 0x200 + 6);
    EXPECT_EQ(std::vector<u16>(lan.begin(), lan.begin() + 3), (std::vector<u16>{0x1000, 0x1001, 0x1002}));
    EXPECT_EQ(std::vector<u16>(lan.begin() + 4, lan.begin() + 7), (std::vector<u16>{0x1004, 0x1005, 0x1006}));
    EXPECT_EQ(other[0x200 + 6 + 3 + 8 + 2], 0x2000u);

    // Without a serial pointer the image cannot keep the board's serial address: nothing is copied.
    std::vector<u16> noSerial = Layout({{HWA_LORVO_PFA_TLV_LAN_MAC, Words(8)}});
    noSerial[HWA_LORVO_SR_SERIAL_MAC_POINTER] = 0xFFFF;
    std::vector<u16> before = noSerial;
    EXPECT_EQ(_HwaLorvoWriteMacAddressToImage(handle_, noSerial.data(), kImageWords), HWA_EEPROM_IMAGE_BAD);
    EXPECT_EQ(noSerial, before);

    // An image without MNG addresses fails that group only: the LAN addresses are still kept.
    std::vector<u16> noMng = Layout({{HWA_LORVO_PFA_TLV_LAN_MAC, Words(8)}}, kImageWords, kPfa, 0x600);
    EXPECT_EQ(_HwaLorvoWriteMacAddressToImage(handle_, noMng.data(), kImageWords), HWA_SUCCESS);
    EXPECT_EQ(noMng[kPfa + 3], 0x1000u);
    EXPECT_TRUE(Printed("Error: Failed to preserve MNG MAC Address.\n"));

    // An image with no place for the board's LAN addresses would lose them: the copy fails.
    std::vector<u16> noLan = Layout({{HWA_LORVO_PFA_TLV_MNG_MAC, Words(6)}}, kImageWords, kPfa, 0x600);
    EXPECT_EQ(_HwaLorvoWriteMacAddressToImage(handle_, noLan.data(), kImageWords), HWA_EEPROM_IMAGE_BAD);
    EXPECT_TRUE(Printed("Error: Failed to preserve Port/PF/LAN MAC Address.\n"));
    ExpectBracketsGiven();
}

TEST_F(LorvoPfaTest, ImmediateField) {
    ToolOpen();
    std::vector<u16> image(kImageWords, 0);
    const u16 area = 0x300;
    image[LORVO_SR_IMMEDIATE_PTR] = area;
    image[area] = 4; // two pairs
    image[area + 1] = 0x11;
    image[area + 3] = 0x22;
    ASSERT_EQ(_HwaLorvoWriteImmediateField(handle_, 0x22, 0xBEEF, image.data(), kImageWords), HWA_SUCCESS);
    EXPECT_EQ(image[area + 4], 0xBEEFu);
    EXPECT_EQ(_HwaLorvoWriteImmediateField(handle_, 0x33, 1, image.data(), kImageWords),
              HWA_NOT_SUPPORTED_IN_CURRENT_MODE);
    EXPECT_TRUE(Printed("ERROR: Did not found requested Immediate Field ID (0x33)\n"));

    const struct {
        const char* name;
        u16 pointer, pairs;
        HWA_STATUS status;
    } rows[] = {
        {"not set", 0xFFFF, 4, HWA_NOT_SUPPORTED_IN_CURRENT_MODE},
        {"4096-word units past the image", 0x8001, 4, HWA_EEPROM_IMAGE_BAD},
        {"pairs past the image", static_cast<u16>(kImageWords - 3), 8, HWA_EEPROM_IMAGE_BAD},
    };
    for (const auto& row : rows) {
        std::vector<u16> bad(kImageWords, 0);
        bad[LORVO_SR_IMMEDIATE_PTR] = row.pointer;
        if (row.pointer < kImageWords) {
            bad[row.pointer] = row.pairs;
        }
        const std::vector<u16> before = bad;
        EXPECT_EQ(_HwaLorvoWriteImmediateField(handle_, 0x44, 1, bad.data(), kImageWords), row.status)
            << row.name;
        EXPECT_EQ(bad, before) << row.name;
    }
}

TEST_F(LorvoPfaTest, PointerWordsAndAddressPointerWords) {
    ToolOpen();
    u32 listed = 0;
    for (u32 w = 0; w < 0x100; w++) {
        listed += HwaFamilyOperation7(handle_, w) ? 1u : 0u;
    }
    EXPECT_EQ(listed, 32u);
    for (u32 w : {0x07u, 0x2Fu, 0x3Eu, 0x40u, 0x42u, 0x44u, 0x4Eu}) {
        EXPECT_TRUE(_HwaLorvoIsShadowRamPointerWord(handle_, w)) << w;
    }
    for (u32 w : {0x0Au, 0x46u, 0x3Fu}) {
        EXPECT_FALSE(_HwaLorvoIsShadowRamPointerWord(handle_, w)) << w;
    }
    u16 word = 0;
    EXPECT_EQ(_HwaLorvoGetMacAddressPointerWord(handle_, 3, &word), HWA_SUCCESS);
    EXPECT_EQ(word, 0x3Cu);
    EXPECT_EQ(_HwaLorvoGetMacAddressPointerWord(handle_, 5, &word), HWA_SUCCESS);
    EXPECT_EQ(word, 0x3Du);
    EXPECT_EQ(_HwaLorvoGetMacAddressPointerWord(handle_, 0, &word), HWA_PARAMETER_INVALID);
}

} // namespace
} // namespace lorvotest
