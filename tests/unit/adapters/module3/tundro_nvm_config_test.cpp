// The NVM feature configuration of a t106_a: the list read from the device and from an image, the
// device's values merged into a new image, immediate fields, and the NVM-configuration write through the
// firmware.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "device_api2.h"
#include "hwastatus.h"
#include "module3/tundro_nvm_config.h"
#include "tundro_fixture.h"
#include "xgbe_nvm_image.h"

namespace tundro_nvm_config_test {

using tundrotest::TundroTest;
namespace img = hwasim::xgbe::image;

// 0x2000 words make the 4-KB units 0 to 3 (0x800 words each), so the module at 0x1800 starts the
// last unit and the immediate fields at 0x1900 share it. The feature entries must therefore stay
// below 0x100 words.
constexpr u32 kConfigWords = 0x2000;
constexpr u32 kFeatureAt = 0x1800; // pointer 0x8003: three 4-KB units
// The pointer word holds this value as it stands: with bit 15 clear it counts words, not 4-KB
// units.
constexpr u32 kImmediateAt = 0x1900;

struct Entry {
    u16 id;
    u16 value;
};

// An image with a feature-configuration module of `entries` (length word `length`, else two words an
// entry) and an immediate-field module of (id, value) pairs.
std::vector<u16> ConfigImage(const std::vector<Entry>& entries, int length = -1,
                             const std::vector<Entry>& fields = {}) {
    // Blank image with a valid bank word and both module pointers; the modules themselves are
    // written into the words afterwards.
    img::Layout l;
    l.nvmClass = img::NvmClass::T106;
    l.words = kConfigWords;
    l.set = {{0, img::kBankValid},
             {HWA_TUNDRO_FEATURE_CONFIG_PTR, 0x8003},
             {HWA_TUNDRO_IMMEDIATE_FIELD_PTR, kImmediateAt}};
    std::vector<u16> words = img::Make(l);
    // The length word counts words, not entries: three entries give 6. Any `length` from 0 up
    // replaces that count, while the entries below are still written in full, so a test can have
    // entries that the length word does not admit.
    words[kFeatureAt] = u16(length >= 0 ? length : int(2 * entries.size()));
    for (std::size_t i = 0; i < entries.size(); i++) {
        words[kFeatureAt + 1 + 2 * i] = entries[i].id;
        words[kFeatureAt + 2 + 2 * i] = entries[i].value;
    }
    // Same shape as the feature module: a length word, then id and value in turn, so pair i has
    // its id at +1 + 2i and its value at +2 + 2i.
    words[kImmediateAt] = u16(2 * fields.size());
    for (std::size_t i = 0; i < fields.size(); i++) {
        words[kImmediateAt + 1 + 2 * i] = fields[i].id;
        words[kImmediateAt + 2 + 2 * i] = fields[i].value;
    }
    return words;
}

// Turns the byte list back into entries. Each takes four bytes, id then value, high byte first: 00
// 10 11 11 is id 0x0010 with value 0x1111. `bytes` must hold at least 4 * `count` bytes.
std::vector<Entry> Entries(const std::vector<u8>& bytes, u32 count) {
    std::vector<Entry> out;
    for (u32 i = 0; i < count; i++) {
        const u8* e = bytes.data() + 4 * i;
        out.push_back({u16(e[0] << 8 | e[1]), u16(e[2] << 8 | e[3])});
    }
    return out;
}

// Lets vectors of entries be compared with EXPECT_EQ; it sits in the namespace of Entry so that
// argument-dependent lookup finds it from inside the standard library.
bool operator==(const Entry& a, const Entry& b) {
    return a.id == b.id && a.value == b.value;
}

class NvmConfig : public TundroTest {
  protected:
    // Boots a t106_a whose EEPROM is exactly as large as `words` and opens it. The image is copied
    // straight into the model's NVM storage, so the model has to be told of the new contents and
    // to reload its shadow RAM before the adapter is opened. `keys` are further configuration
    // lines for the model. A test may call this again to begin anew with another image.
    void Start(const std::vector<u16>& words, const std::string& keys = "") {
        Boot("t106_a", "eeprom_words = " + std::to_string(words.size()) + "\n" + keys);
        const std::vector<u8> bytes = img::ToBytes(words);
        std::memcpy(Model().nvm().data(), bytes.data(), bytes.size());
        Model().nvm().programmed();
        Model().loadShadow();
        ASSERT_EQ(Open(), 0u);
    }
    // Reads through the library, unlike Model().nvmWord(), which looks into the flash itself. The
    // 0xDEAD start value keeps an untouched result from passing for a real word.
    u16 Word(u32 word) {
        u16 value = 0xDEAD;
        EXPECT_EQ(HwaReadEeprom16(handle_, word, &value), 0u);
        return value;
    }
};

TEST_F(NvmConfig, TheDeviceListEndsAtItsLengthOrAnEndMarker) {
    // Three entries give a length word of 6, but the second one carries the end marker as its id,
    // so only the first is a real entry.
    Start(ConfigImage({{0x0010, 0x1111}, {0xFFFF, 0x2222}, {0x0030, 0x3333}}));
    u32 count = 0;
    // Without a buffer the call answers with the needed capacity in `count`: 6 words / 2 = 3. The
    // end marker plays no part in that number.
    EXPECT_EQ(_HwaTundroReadNvmConfig(handle_, NULL, &count), 0xC86A0002u);
    EXPECT_EQ(count, 3u) << "the number of entries the length word gives";
    std::vector<u8> bytes(4 * count, 0);
    ASSERT_EQ(_HwaTundroReadNvmConfig(handle_, bytes.data(), &count), 0u);
    EXPECT_EQ(count, 1u) << "an id of 0xFFFF ends the list";
    EXPECT_EQ(std::vector<u8>(bytes.begin(), bytes.begin() + 4), (std::vector<u8>{0x00, 0x10, 0x11, 0x11}));

    // The capacity is held against the length word's 3 entries, not against the single entry
    // before the end marker, so room for 2 is refused and `count` is set to 3 again.
    count = 2;
    EXPECT_EQ(_HwaTundroReadNvmConfig(handle_, bytes.data(), &count), 0xC86A0002u) << "too small a list";
    EXPECT_EQ(count, 3u);
}

TEST_F(NvmConfig, NothingToPreserve) {
    std::vector<u16> none = ConfigImage({});
    // A pointer word of 0xFFFF means that there is no module.
    none[HWA_TUNDRO_FEATURE_CONFIG_PTR] = 0xFFFF;
    Start(none);
    u32 count = 0;
    EXPECT_EQ(_HwaTundroReadNvmConfig(handle_, NULL, &count), 0xC86A0005u) << "no module";
    // A length of 1 is less than the two words of one entry, so it gives none. The status equals
    // that of a missing module, and only the debug line tells this case apart.
    Start(ConfigImage({}, 1));
    kestrup_test::DebugCapture empty(HWA_DEBUG_EEPROM);
    EXPECT_EQ(_HwaTundroReadNvmConfig(handle_, NULL, &count), 0xC86A0005u) << "no entries";
    EXPECT_TRUE(Contains(empty.Lines(), "No preservation of Feature Configuration on device."));

    // An image whose length word is 1 has nothing to preserve; one whose module lies outside it is bad.
    std::vector<u16> image = ConfigImage({{1, 2}}, 1);
    EXPECT_EQ(_HwaTundroReadNvmConfigFromBuffer(handle_, image.data(), u32(image.size()), NULL, &count),
              0xC86A0005u);
    EXPECT_TRUE(Contains(empty.Lines(), "No preservation of Feature Configuration in the image."));
    // Cut at kFeatureAt words, the image ends at word 0x17FF, so even the length word at 0x1800
    // lies outside.
    image = ConfigImage({{1, 2}, {3, 4}});
    EXPECT_EQ(_HwaTundroReadNvmConfigFromBuffer(handle_, image.data(), kFeatureAt, NULL, &count),
              0xC86A2010u);
    // 0x1804 words end at word 0x1803: the length word, the whole first entry and the second
    // entry's id are inside, its value at 0x1804 is not. Reading and writing both refuse this.
    std::vector<u8> bytes(8, 0);
    count = 2;
    EXPECT_EQ(_HwaTundroReadNvmConfigFromBuffer(handle_, image.data(), kFeatureAt + 4, bytes.data(), &count),
              0xC86A2010u)
        << "the last entry past the image";
    EXPECT_EQ(_HwaTundroWriteNvmConfigToBuffer(handle_, image.data(), kFeatureAt + 4, bytes.data(), 2),
              0xC86A2010u);
}

TEST_F(NvmConfig, TheDeviceValuesGoIntoTheImageEntriesOfTheSameIds) {
    Start(ConfigImage({{0x0A01, 0x0001}, {0x0B02, 0x0002}, {0x0C03, 0x0003}}));
    // The image lacks the device's 0x0B02 and has an id of its own.
    std::vector<u16> image = ConfigImage({{0x0C03, 0x0030}, {0x0D04, 0x0040}, {0x0A01, 0x0010}});
    const std::vector<u16> before = image;
    ASSERT_NE(Adapter()->PrivateFunctions, nullptr);
    ASSERT_EQ(
        Adapter()->PrivateFunctions->PreserveFeatureConfiguration(handle_, image.data(), u32(image.size())),
        0u);
    // `count` goes in as the capacity, three entries of four bytes each, and comes back as the
    // number read.
    u32 count = 3;
    std::vector<u8> bytes(12, 0);
    ASSERT_EQ(
        _HwaTundroReadNvmConfigFromBuffer(handle_, image.data(), u32(image.size()), bytes.data(), &count),
        0u);
    // The image keeps its own order and ids. 0x0C03 and 0x0A01 take the device's values 3 and 1,
    // 0x0D04 keeps 0x0040 because the device has no such id, and the device's 0x0B02 is not added.
    EXPECT_EQ(Entries(bytes, count),
              (std::vector<Entry>{{0x0C03, 0x0003}, {0x0D04, 0x0040}, {0x0A01, 0x0001}}));
    EXPECT_EQ(image[kFeatureAt], before[kFeatureAt]) << "the length word is the image's";
    // The module is the length word at 0x1800 and six entry words up to 0x1806; every word outside
    // that span must be as it was.
    for (u32 w = 0; w < image.size(); w++) {
        if (w < kFeatureAt || w > kFeatureAt + 6) {
            ASSERT_EQ(image[w], before[w]) << w;
        }
    }
    // A device without the module leaves the image alone.
    std::vector<u16> none = ConfigImage({});
    // 0x7FFF is taken for a missing module just as 0xFFFF is.
    none[HWA_TUNDRO_FEATURE_CONFIG_PTR] = 0x7FFF;
    Start(none);
    image = before;
    EXPECT_EQ(_HwaTundroPreserveFeatureConfig(handle_, image.data(), u32(image.size())), 0xC86A0005u);
    EXPECT_EQ(image, before);
}

TEST_F(NvmConfig, ImmediateFieldsStepOverValueWords) {
    // The first pair's value equals the id asked for: only the second pair's id matches.
    const std::vector<Entry> fields = {{0x0101, 0x0202}, {0x0202, 0x0303}};
    Start(ConfigImage({}, 0, fields));
    // A NULL image with size 0 directs the write at the device. Matching every word instead of
    // every second one would stop at the first pair's value at +2 and overwrite the id at +3.
    ASSERT_EQ(_HwaTundroWriteImmediateField(handle_, 0x0202, 0xBEEF, NULL, 0), 0u);
    EXPECT_EQ(Word(kImmediateAt + 2), 0x0202);
    EXPECT_EQ(Word(kImmediateAt + 4), 0xBEEF);
    // The word reaches the flash under a checksum that covers it.
    EXPECT_EQ(HwaVerifyEepromChecksum(handle_), 0u);
    EXPECT_EQ(Model().nvmWord(kImmediateAt + 4), 0xBEEF);

    // The image is all zero and has neither pointer nor ids, so the value can only be placed by
    // what the device's own module says.
    std::vector<u16> image(kConfigWords, 0);
    ASSERT_EQ(_HwaTundroWriteImmediateField(handle_, 0x0101, 0xCAFE, image.data(), u32(image.size())), 0u);
    EXPECT_EQ(image[kImmediateAt + 2], 0xCAFE) << "the device's ids place the value in the image";
    EXPECT_EQ(Word(kImmediateAt + 2), 0x0202) << "the device is left alone";
    // An image of 0x1902 words ends at 0x1901, one word short of the value's place at 0x1902.
    EXPECT_EQ(_HwaTundroWriteImmediateField(handle_, 0x0101, 0xCAFE, image.data(), kImmediateAt + 2),
              0xC86A2010u);

    kestrup_test::DebugCapture capture(HWA_DEBUG_EEPROM);
    // An unknown id and a missing module return the same status; the debug lines tell them apart.
    EXPECT_EQ(_HwaTundroWriteImmediateField(handle_, 0x0303, 1, NULL, 0), 0xC86A0007u);
    EXPECT_TRUE(Contains(capture.Lines(), "ERROR: Did not found requested Immediate Field ID (0x303)"));
    ASSERT_EQ(HwaWriteEeprom16(handle_, HWA_TUNDRO_IMMEDIATE_FIELD_PTR, 0x7FFF), 0u);
    EXPECT_EQ(_HwaTundroWriteImmediateField(handle_, 0x0202, 1, NULL, 0), 0xC86A0007u);
    EXPECT_TRUE(Contains(capture.Lines(), "ERROR: Invalid Immediate Field module pointer"));
}

// A checksum that cannot be brought into the flash takes the written word back: the device NVM and what
// the next power-on loads stay as they were.
TEST_F(NvmConfig, AnImmediateFieldWhoseChecksumFailsIsTakenBack) {
    const std::vector<Entry> fields = {{0x0101, 0x0202}};
    Start(ConfigImage({}, 0, fields), "flash_update_stuck = true\n");
    // Only a failure is asked for, not a certain status. What matters is the old value in both
    // views afterwards: the library's read and the flash.
    EXPECT_NE(_HwaTundroWriteImmediateField(handle_, 0x0101, 0xBEEF, NULL, 0), 0u);
    EXPECT_EQ(Word(kImmediateAt + 2), 0x0202);
    EXPECT_EQ(Model().nvmWord(kImmediateAt + 2), 0x0202);
}

TEST_F(NvmConfig, TheConfigurationGoesToTheFirmwareInWindowSizedCommands) {
    Start(ConfigImage({}));
    // 4000 bytes are at hand for 3000 to be sent, and each dword differs from the others, so a
    // lost, repeated or swapped piece shows up when the two commands are joined and compared.
    std::vector<u32> data(1000);
    for (u32 i = 0; i < data.size(); i++) {
        data[i] = 0x01020304u * (i + 1);
    }
    const u16 length = 3000; // bytes: one full command of 1780 and one of 1220
    ASSERT_EQ(HwaWriteNvmConfigEx(handle_, data.data(), length, 0), 0u);
    const auto& writes = Model().nvmConfigWrites();
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0].data.size(), 1780u);
    EXPECT_EQ(writes[1].data.size(), 1220u);
    std::vector<u8> sent = writes[0].data;
    sent.insert(sent.end(), writes[1].data.begin(), writes[1].data.end());
    const u8* bytes = reinterpret_cast<const u8*>(data.data());
    EXPECT_EQ(sent, std::vector<u8>(bytes, bytes + length));
    EXPECT_TRUE(writes[0].ex && writes[1].ex);
    // The plain call differs from the Ex call in the flag that the model records for the command.
    ASSERT_EQ(HwaWriteNvmConfig(handle_, data.data(), 8, 0), 0u);
    EXPECT_FALSE(Model().nvmConfigWrites().back().ex);
    u16 count = 0;
    // Reading the configuration is refused even on the t106_a, with the status that the t105 gives
    // for writing it.
    EXPECT_EQ(HwaReadNvmConfig(handle_, 0, data.data(), 4, &count), 0xC86A0003u);

    Start(ConfigImage({}), "hi_status = 2\n");
    kestrup_test::DebugCapture capture(HWA_DEBUG_FLASH);
    // With the firmware answering with an error, the first command already fails, hence byte
    // offset 0x0 in the debug line.
    EXPECT_EQ(_HwaTundroWriteNvmConfigEx(handle_, data.data(), 16, 0), 0xC86A2051u);
    EXPECT_TRUE(Contains(capture.Lines(), "Failed to write byte 0x0, breaking!"));
}

TEST_F(NvmConfig, OnlyTheT106AHasTheConfiguration) {
    Boot("t105");
    ASSERT_EQ(Open(), 0u);
    u32 data = 0;
    // The refusal comes before anything reaches the firmware: the model has recorded no write.
    EXPECT_EQ(HwaWriteNvmConfig(handle_, &data, 4, 0), 0xC86A0003u);
    EXPECT_EQ(Model().nvmConfigWrites().size(), 0u);
}

} // namespace tundro_nvm_config_test
