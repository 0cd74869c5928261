// The NVM identity words and the manageability checksums of the gigabit module: on the target
// board through the device layer, and, for the other MAC types, on caller images (the checks then
// touch nothing but the image) with the adapter's MAC type set to the type under test.
#include <cstring>
#include <string>
#include <vector>

#include "device_api2.h"
#include "devicegen_i.h"
#include "hwastatus.h"
#include "kelto_fixture.h"
#include "module0/kelto_eeprom.h"

namespace {

using keltotest::HubImageSpec;
using keltotest::KeltoTest;

class KeltoNvmIdTest : public KeltoTest {
  protected:
    // Sets the adapter's MAC type (the first call remembers the real one, which TearDown puts back
    // before the adapter is released).
    void SetMac(u32 type) {
        if (!saved_) {
            original_ = Adapter()->MacType;
            saved_ = true;
        }
        Adapter()->MacType = static_cast<decltype(Adapter()->MacType)>(type);
    }
    void TearDown() override {
        if (saved_ && handle_ != nullptr) {
            Adapter()->MacType = original_;
        }
        KeltoTest::TearDown();
    }
    bool saved_ = false;
    decltype(HWA_ADAPTER_STRUCTURE::MacType) original_{};

    static std::vector<u16> Blank(u32 words) { return std::vector<u16>(words, 0xFFFF); }
    static u32 Differences(const std::vector<u16>& a, const std::vector<u16>& b) {
        u32 n = 0;
        for (std::size_t i = 0; i < a.size(); i++) {
            n += a[i] != b[i] ? 1u : 0u;
        }
        return n;
    }
    // A module of `length` words at `at` (first word's low byte the length) with some data.
    static void PutModule(std::vector<u16>& image, u16 pointerWord, u16 at, u16 length) {
        image[pointerWord] = at;
        image[at] = length;
        for (u16 i = 1; i < length; i++) {
            image[at + i] = static_cast<u16>(0x1111u * i + at);
        }
    }
};

TEST_F(KeltoNvmIdTest, TargetBoardAddressesPortAndVersion) {
    HubImageSpec spec;
    spec.mac = {0x02, 0x00, 0x00, 0x00, 0x00, 0x10};
    Boot(spec);
    ASSERT_EQ(Open(), 0u);
    EXPECT_EQ(HwaGetPortNumber(handle_), 0u) << "the hub target answers port 0 whatever its function";

    u8 address[6] = {};
    ASSERT_EQ(HwaReadMacAddressFromEeprom(handle_, 0, address), 0u);
    EXPECT_EQ(std::memcmp(address, spec.mac.data(), 6), 0);
    EXPECT_EQ(HwaReadMacAddressFromEeprom(handle_, 2, address), 1u) << "no alternative address on this type";
    EXPECT_EQ(HwaReadMacAddressFromEeprom(handle_, 7, address), 1u);
    EXPECT_EQ(HwaWriteMacAddressToEeprom(handle_, 2, address), HWA_FEATURE_NOT_SUPPORTED);

    u8 written[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    ASSERT_EQ(HwaWriteMacAddressToEeprom(handle_, 0, written), 0u);
    u16 w = 0;
    ASSERT_EQ(HwaReadEeprom16(handle_, 1, &w), 0u);
    EXPECT_EQ(w, 0x3322);
    ASSERT_EQ(HwaReadMacAddressFromEeprom(handle_, 0, address), 0u);
    EXPECT_EQ(std::memcmp(address, written, 6), 0);

    char text[64] = {};
    ASSERT_EQ(HwaGetNvmVersionString(handle_, text), 0u);
    EXPECT_STREQ(text, "0.4") << "word 0x05 = 0x0044";
    ASSERT_EQ(HwaWriteEeprom16(handle_, 0x05, 0xFFFF), 0u);
    EXPECT_EQ(HwaGetNvmVersionString(handle_, text), HWA_NOT_IMPLEMENTED);
    u32 id = 0;
    EXPECT_EQ(HwaReadZIzareId(handle_, &id), HWA_NOT_IMPLEMENTED) << "ZIzare ids from type 60 on";
}

TEST_F(KeltoNvmIdTest, VersionStringFormsByMacType) {
    Boot();
    ASSERT_EQ(Open(), 0u);
    struct Row {
        const char* name;
        u32 mac;
        u16 w3, w8, w9, w5;
        HWA_STATUS status;
        const char* text;
    };
    const Row rows[] = {
        {"g127 hex", HWA_KELTO_MAC_G127, 0, 0, 0, 0x1023, 0, "1.23"},
        {"g127 blank", HWA_KELTO_MAC_G127, 0, 0, 0, 0xFFFF, HWA_NOT_IMPLEMENTED, ""},
        {"g124 short", HWA_KELTO_MAC_G124, 0, 0, 0, 0x2150, 0, "2.21"},
        {"g109 three parts", HWA_KELTO_MAC_G109, 0x0800, 0x1234, 0, 0, 0, "1.35.4"},
        {"g109 fallback", HWA_KELTO_MAC_G109, 0x0800, 0xFFFF, 0xFFFF, 0x3070, 0, "3.7"},
        {"g109 part number", HWA_KELTO_MAC_G109, 0, 0x00AB, 0x12CD, 0, 0, "00ab12cd"},
        {"g105 none", HWA_KELTO_MAC_G105, 0, 0, 0, 0x1000, HWA_NOT_IMPLEMENTED, ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        SetMac(HWA_KELTO_MAC_TARGET);
        ASSERT_EQ(HwaWriteEeprom16(handle_, 0x03, r.w3), 0u);
        ASSERT_EQ(HwaWriteEeprom16(handle_, 0x08, r.w8), 0u);
        ASSERT_EQ(HwaWriteEeprom16(handle_, 0x09, r.w9), 0u);
        ASSERT_EQ(HwaWriteEeprom16(handle_, 0x05, r.w5), 0u);
        SetMac(r.mac);
        char text[64] = {};
        EXPECT_EQ(_HwaKeltoGetNvmVersionString(handle_, text), r.status);
        if (r.status == 0) {
            EXPECT_STREQ(text, r.text);
        }
    }
    EXPECT_EQ(_HwaKeltoGetNvmVersionString(handle_, nullptr), 1u);
}

// An older dual-port part's second port shares words 0 to 2 and differs in the address's last bit.
// The port comes from the PCI function (the location is set to function 1 for the check and put back)
// and NVM word 0x21 bit 12 swaps the ports.
TEST_F(KeltoNvmIdTest, OlderDualPortSecondPortFlipsTheLastBit) {
    HubImageSpec spec;
    spec.mac = {0x02, 0x00, 0x00, 0x00, 0x00, 0x10};
    spec.words = {{0x21, 0x0000}};
    Boot(spec);
    ASSERT_EQ(Open(), 0u);
    const u32 location = Adapter()->Location.Location;
    Adapter()->Location.Location = HWA_MAKE_LOCATION(0, 0, 0x1F, 1);
    SetMac(HWA_KELTO_MAC_G109);
    EXPECT_EQ(_HwaKeltoGetPortNumber(handle_), 1u);

    u8 address[6] = {};
    EXPECT_EQ(_HwaKeltoReadMacAddressFromEeprom(handle_, 0, address), 0u);
    EXPECT_EQ(address[5], 0x11);
    u8 written[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x11};
    EXPECT_EQ(_HwaKeltoWriteMacAddressToEeprom(handle_, 0, written), 0u);
    EXPECT_EQ(written[5], 0x10) << "the caller's buffer holds what was stored";
    u16 w = 0;
    ASSERT_EQ(HwaReadEeprom16(handle_, 2, &w), 0u);
    EXPECT_EQ(w, 0x1000);

    // The alternative address of this type sits at 0x52 for port 1, without the flip.
    const u16 alternate[3] = {0x2202, 0x4433, 0x6655};
    for (u16 i = 0; i < 3; i++) {
        ASSERT_EQ(HwaWriteEeprom16(handle_, 0x52u + i, alternate[i]), 0u);
    }
    EXPECT_EQ(_HwaKeltoReadMacAddressFromEeprom(handle_, 2, address), 0u);
    const u8 expected[6] = {0x02, 0x22, 0x33, 0x44, 0x55, 0x66};
    EXPECT_EQ(std::memcmp(address, expected, 6), 0);
    EXPECT_EQ(_HwaKeltoReadMacAddressFromEeprom(handle_, 9, address), 1u);

    // Word 0x21 bit 12 swaps the ports.
    ASSERT_EQ(HwaWriteEeprom16(handle_, 0x21, 0x1000), 0u);
    EXPECT_EQ(_HwaKeltoGetPortNumber(handle_), 0u);
    Adapter()->Location.Location = location;
}

// From type 65 on, an address write also writes the alternative copy at word 0x37's pointer plus three
// words per PCI function, but only where that names a block of its own: a pointer laying the copy over
// another port's address or the pointer itself, or past the NVM, leaves every other word as it was.
TEST_F(KeltoNvmIdTest, AlternativeCopyOnlyWhereThePointerNamesABlock) {
    Boot();
    ASSERT_EQ(Open(), 0u);
    const u32 location = Adapter()->Location.Location;
    struct Row {
        const char* name;
        u32 function;
        u16 pointer;
        bool copied;
    };
    const Row rows[] = {
        {"a block of its own", 1, 0x150, true},
        {"over the second port's address", 1, 0x7D, false},
        {"over the pointer", 0, 0x35, false},
        {"past the NVM", 0, 0x7FE, false},
    };
    const u8 address[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    const u16 addressWords[3] = {0x1102, 0x3322, 0x5544};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        SetMac(HWA_KELTO_MAC_TARGET);
        ASSERT_EQ(HwaWriteEeprom16(handle_, 0x37, r.pointer), 0u);
        for (u16 s : {0x80, 0xC0}) {
            for (u16 i = 0; i < 3; i++) {
                ASSERT_EQ(HwaWriteEeprom16(handle_, s + i, static_cast<u16>(0x0A00 + s + i)), 0u);
            }
        }
        SetMac(HWA_KELTO_MAC_G127);
        Adapter()->Location.Location = HWA_MAKE_LOCATION(0, 0, 0x1F, r.function);
        std::vector<u16> expected(2048);
        for (u32 i = 0; i < 2048; i++) {
            ASSERT_EQ(HwaReadEeprom16(handle_, i, &expected[i]), 0u);
        }
        const u16 own = HWA_KELTO_PORT_SECTION_WORD[_HwaKeltoGetPortNumber(handle_)];
        u8 given[6];
        std::memcpy(given, address, 6);
        EXPECT_EQ(_HwaKeltoWriteMacAddressToEepromG126(handle_, 0, given), 0u);
        for (u16 i = 0; i < 3; i++) {
            expected[own + i] = addressWords[i];
            if (r.copied) {
                expected[r.pointer + 3 * r.function + i] = addressWords[i];
            }
        }
        std::vector<u16> device(2048);
        for (u32 i = 0; i < 2048; i++) {
            ASSERT_EQ(HwaReadEeprom16(handle_, i, &device[i]), 0u);
        }
        EXPECT_EQ(Differences(device, expected), 0u);
        Adapter()->Location.Location = location;
    }

    // The older types' alternative address through a pointer word (type 62: word 0x56 + 9): three
    // words that do not all fit in the NVM are refused before the first is written.
    SetMac(HWA_KELTO_MAC_TARGET);
    ASSERT_EQ(HwaWriteEeprom16(handle_, 0x21, 0x0000), 0u);
    ASSERT_EQ(HwaWriteEeprom16(handle_, 0x56, 0x7F5), 0u);
    ASSERT_EQ(HwaWriteEeprom16(handle_, 0x7FE, 0x5A5A), 0u);
    ASSERT_EQ(HwaWriteEeprom16(handle_, 0x7FF, 0x5A5A), 0u);
    SetMac(HWA_KELTO_MAC_G125);
    Adapter()->Location.Location = HWA_MAKE_LOCATION(0, 0, 0x1F, 0);
    u8 given[6];
    std::memcpy(given, address, 6);
    EXPECT_EQ(_HwaKeltoWriteMacAddressToEeprom(handle_, 2, given), HWA_EEPROM_INDEX_BAD);
    Adapter()->Location.Location = location;
    u16 after[2] = {};
    ASSERT_EQ(HwaReadEeprom16(handle_, 0x7FE, &after[0]), 0u);
    ASSERT_EQ(HwaReadEeprom16(handle_, 0x7FF, &after[1]), 0u);
    EXPECT_EQ(after[0], 0x5A5A);
    EXPECT_EQ(after[1], 0x5A5A);
}

TEST_F(KeltoNvmIdTest, ZIzareIdSplitWrite) {
    Boot();
    ASSERT_EQ(Open(), 0u);
    EXPECT_EQ(_HwaKeltoWriteZIzareId(handle_, 0x80001234u), 0u);
    u16 low = 0;
    u16 high = 0;
    ASSERT_EQ(HwaReadEeprom16(handle_, 0x42, &low), 0u);
    ASSERT_EQ(HwaReadEeprom16(handle_, 0x43, &high), 0u);
    EXPECT_EQ(low, 0x1234);
    EXPECT_EQ(high, 0x8000);
}

// The shared code's word write, failing at one word (0x42, and `g_failingAddressWord`), writing the
// others as the part does.
std::vector<u16> g_zizareWrites;
u16 g_failingAddressWord = 0x01;
u16 g_failingZIzareWord = 0x42;
s32 (*g_partWrite)(vesk_hw*, u16, u16, u16*) = nullptr;
s32 ZIzareFailingWrite(vesk_hw* hw, u16 offset, u16 words, u16* data) {
    for (u16 i = 0; i < words; i++) {
        g_zizareWrites.push_back(static_cast<u16>(offset + i));
    }
    if (offset == g_failingZIzareWord || offset == g_failingAddressWord) {
        return -1;
    }
    return g_partWrite(hw, offset, words, data);
}

// A failing write is the answer, and the words written before it are put back (the failed one is
// written back too): neither the id nor an address is left half old and half new.
TEST_F(KeltoNvmIdTest, ZIzareIdAndAddressWriteFailures) {
    Boot();
    ASSERT_EQ(Open(), 0u);
    u32 size = 0;
    ASSERT_EQ(HwaGetEepromSize(handle_, &size), 0u); // the NVM set-up first, then the failing write
    std::vector<u16> before(0x160);
    for (u32 i = 0; i < before.size(); i++) {
        ASSERT_EQ(HwaReadEeprom16(handle_, i, &before[i]), 0u);
    }
    const auto unchanged = [&] {
        for (u32 i = 0; i < before.size(); i++) {
            u16 w = 0;
            EXPECT_EQ(HwaReadEeprom16(handle_, i, &w), 0u);
            EXPECT_EQ(w, before[i]) << "word 0x" << std::hex << i;
        }
    };
    g_partWrite = Hw()->nvm.ops.write;
    Hw()->nvm.ops.write = ZIzareFailingWrite;

    g_zizareWrites.clear();
    EXPECT_EQ(_HwaKeltoWriteZIzareId(handle_, 0x80001234u), HWA_EEPROM_WRITE_FAILURE);
    EXPECT_EQ(g_zizareWrites, (std::vector<u16>{0x42, 0x42})) << "the high word is not written";
    g_failingZIzareWord = 0x43;
    g_zizareWrites.clear();
    EXPECT_EQ(_HwaKeltoWriteZIzareId(handle_, 0x80001234u), HWA_EEPROM_WRITE_FAILURE);
    EXPECT_EQ(g_zizareWrites, (std::vector<u16>{0x42, 0x43, 0x43, 0x42}));
    unchanged();

    g_zizareWrites.clear();
    u8 address[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x20};
    EXPECT_EQ(_HwaKeltoWriteMacAddressToEeprom(handle_, 0, address), HWA_EEPROM_WRITE_FAILURE)
        << "not the third word's success";
    EXPECT_EQ(g_zizareWrites, (std::vector<u16>{0x00, 0x01, 0x01, 0x00}));
    unchanged();
    g_zizareWrites.clear();
    SetMac(HWA_KELTO_MAC_G126);
    const u16 section = HWA_KELTO_PORT_SECTION_WORD[_HwaKeltoGetPortNumber(handle_)];
    g_failingAddressWord = static_cast<u16>(section + 2);
    EXPECT_EQ(_HwaKeltoWriteMacAddressToEepromG126(handle_, 0, address), HWA_EEPROM_WRITE_FAILURE);
    EXPECT_EQ(g_zizareWrites.size(), 6u);
    unchanged();

    // From type 65 on: the alternative copy failing puts the address words back as well.
    SetMac(HWA_KELTO_MAC_G127);
    ASSERT_EQ(HwaWriteEeprom16(handle_, 0x37, 0x0150), 0u);
    for (u32 i = 0; i < before.size(); i++) {
        ASSERT_EQ(HwaReadEeprom16(handle_, i, &before[i]), 0u);
    }
    const u16 copy = static_cast<u16>(0x150 + 3 * (HWA_LOCATION_FUNCTION(Adapter()->Location.Location) & 3));
    g_failingAddressWord = static_cast<u16>(copy + 1);
    EXPECT_EQ(_HwaKeltoWriteMacAddressToEepromG126(handle_, 0, address), HWA_EEPROM_WRITE_FAILURE);
    unchanged();
    g_failingAddressWord = 0x01;
    g_failingZIzareWord = 0x42;
    Hw()->nvm.ops.write = g_partWrite;
}

TEST_F(KeltoNvmIdTest, Crc8CheckValue) {
    EXPECT_EQ(_HwaCrc8Update(0, 0x01), 0x07);
}

TEST_F(KeltoNvmIdTest, ChecksumKindByMacType) {
    Boot();
    ASSERT_EQ(Open(), 0u);
    const std::pair<u32, u32> rows[] = {{HWA_KELTO_MAC_G104, 1}, {HWA_KELTO_MAC_G112, 1}, {HWA_KELTO_MAC_G107, 2},
                                        {HWA_KELTO_MAC_G125, 2}, {HWA_KELTO_MAC_G123, 0}, {HWA_KELTO_MAC_G127, 0}};
    for (const auto& [mac, kind] : rows) {
        SetMac(mac);
        EXPECT_EQ(HwaGetManageabilityChecksumCount(handle_, nullptr, 0), kind) << mac;
    }
}

TEST_F(KeltoNvmIdTest, ManageabilityChecksumsOnImagesByMacType) {
    Boot();
    ASSERT_EQ(Open(), 0u);

    // Type 20: ASF CRC and two module CRCs; the mode 2 adds two more modules.
    for (const u16 mode : {u16{0x0000}, u16{0x0200}}) {
        SCOPED_TRACE(mode);
        std::vector<u16> image = Blank(1024);
        image[0x13] = mode;
        PutModule(image, 0xFA, 0x200, 4);
        PutModule(image, 0xFB, 0x210, 5);
        PutModule(image, 0xFC, 0x220, 3);
        PutModule(image, 0xFD, 0x230, 6);
        SetMac(HWA_KELTO_MAC_G109);
        const std::vector<u16> before = image;
        EXPECT_EQ(_HwaKeltoUpdateManageabilityChecksums(handle_, image.data(), 1024, FALSE),
                  HWA_ASF1_CRC_INVALID);
        EXPECT_EQ(image, before) << "a compare changes nothing";
        ASSERT_EQ(_HwaKeltoUpdateManageabilityChecksums(handle_, image.data(), 1024, TRUE), 0u);
        EXPECT_EQ(Differences(before, image), mode == 0 ? 3u : 5u);
        EXPECT_EQ(_HwaKeltoUpdateManageabilityChecksums(handle_, image.data(), 1024, FALSE), 0u);
        image[0x201] ^= 1;
        EXPECT_EQ(_HwaKeltoUpdateManageabilityChecksums(handle_, image.data(), 1024, FALSE),
                  HWA_MNG_CHECKSUM_CALCULATION_FAILED);
    }

    // Module pointers: 0 is absent and fine, 0xFFFF cannot be read.
    {
        std::vector<u16> image = Blank(1024);
        image[0x13] = 0;
        image[0xFA] = 0;
        image[0xFB] = 0;
        SetMac(HWA_KELTO_MAC_G109);
        ASSERT_EQ(_HwaKeltoUpdateManageabilityChecksums(handle_, image.data(), 1024, TRUE), 0u);
        image[0xFB] = 0xFFFF;
        EXPECT_EQ(_HwaKeltoUpdateManageabilityChecksums(handle_, image.data(), 1024, TRUE), HWA_EEPROM_READ_FAILED);
    }

    // Type 65: the module at P+7 absent still lets the others pass.
    {
        std::vector<u16> image = Blank(1024);
        const u16 p = 0x100;
        image[0x51] = p;
        PutModule(image, p + 3, 0x200, 4);
        image[0x201] = 0x0000; // R + 1: mode 0
        image[p + 7] = 0xFFFF;
        PutModule(image, p + 11, 0x210, 4);
        image[p + 12] = 0xFFFF;
        image[p + 15] = 0;
        SetMac(HWA_KELTO_MAC_G127);
        EXPECT_EQ(_HwaKeltoUpdateManageabilityChecksums(handle_, image.data(), 1024, TRUE), 0u);
        EXPECT_EQ(_HwaKeltoUpdateManageabilityChecksums(handle_, image.data(), 1024, FALSE), 0u);
        image[0x212] ^= 0x40;
        EXPECT_EQ(_HwaKeltoUpdateManageabilityChecksums(handle_, image.data(), 1024, FALSE),
                  HWA_MNG_CHECKSUM_CALCULATION_FAILED);
        image[0x51] = 0xFFFF;
        EXPECT_EQ(_HwaKeltoUpdateManageabilityChecksums(handle_, image.data(), 1024, FALSE), 0u);
    }

    // A pointer that would have a CRC stored on one of the board's address words, or on the alternative-
    // address pointer, names no module: it is refused as an unreadable one and the word stays.
    {
        struct Row {
            const char* name;
            u32 mac;
            std::vector<std::pair<u16, u16>> words;
            u16 guarded;
        };
        const Row rows[] = {
            {"module over the address", HWA_KELTO_MAC_G109, {{0x13, 0}, {0xFA, 0x0001}, {0xFB, 0}}, 0x0001},
            {"section CRC over the second port's address", HWA_KELTO_MAC_G126, {{0x54, 0x0200}, {0x57, 0x007F}},
             0x0080},
            {"module over the alternative-address pointer",
             HWA_KELTO_MAC_G127,
             {{0x51, 0x100}, {0x103, 0x0037}, {0x107, 0}, {0x10B, 0}, {0x10F, 0}},
             0x0037},
        };
        for (const Row& r : rows) {
            SCOPED_TRACE(r.name);
            std::vector<u16> image = Blank(1024);
            for (u16 section : {0x000, 0x080, 0x0C0, 0x100}) {
                image[section] = 0x1102;
                image[section + 1] = 0x3322;
                image[section + 2] = 0x5544;
            }
            image[0x37] = 0x0204;
            for (const auto& [word, value] : r.words) {
                image[word] = value;
            }
            SetMac(r.mac);
            const u16 kept = image[r.guarded];
            EXPECT_EQ(_HwaKeltoUpdateManageabilityChecksums(handle_, image.data(), 1024, TRUE),
                      HWA_EEPROM_READ_FAILED);
            EXPECT_EQ(image[r.guarded], kept);
        }
    }

    // Types without manageability checksums touch nothing, not even an unusable image.
    for (const u32 mac : {u32{HWA_KELTO_MAC_G101}, u32{HWA_KELTO_MAC_G103}, u32{HWA_KELTO_MAC_G116},
                          u32{HWA_KELTO_MAC_G123}, u32{HWA_KELTO_MAC_G130}}) {
        SetMac(mac);
        EXPECT_EQ(_HwaKeltoUpdateManageabilityChecksums(handle_, nullptr, 0, TRUE), 0u) << mac;
    }
}

} // namespace
