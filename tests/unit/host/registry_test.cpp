// The simulated registry: the [registry] overlay of a machine description, names without case,
// the size protocol of the query calls, value enumeration and the administrator check of full
// access.
#include "host_test_util.h"

using namespace hosttest;
namespace reg = hwahost::reg;
using hwahost::Handle;

namespace {

class RegistryTest : public testing::Test {
  protected:
    void SetUp() override { hwahost::sim::ResetHost(); }
    void TearDown() override { hwahost::sim::ResetHost(); }
    void Load(const std::string& body) { LoadMachine("[machine]\nname = \"reg\"\n" + body, FreshDir("m")); }
    // A failed open is reported but does not stop the test, and the key starts as kNull so the
    // result is never an uninitialised handle.
    Handle Open(const char* path) {
        Handle key = hwahost::kNull;
        EXPECT_EQ(reg::OpenKeyLocalMachine(path, reg::Access::Read, &key), 0u) << path;
        return key;
    }
};

// Single-quoted TOML keys take backslashes as they stand, while double-quoted values use escapes,
// so the Ids text holds one backslash. The '|' separates the strings of a multi_sz. The order of
// the entries matters, because the enumeration test expects the SDK values in it, including the
// one written with the long root name.
const char* kOverlay = R"([registry]
'HKLM\Software\Orvane\SDK\DebugPrint' = 0x4000
'HKLM\Software\Orvane\SDK\MapToUser' = "dword:0"
'HKEY_LOCAL_MACHINE\Software\Orvane\SDK\Name' = "sz:Kestrup"
'HKLM\Software\Orvane\SDK\Ids' = "multi_sz:PCI\\VEN_6E2B|CC_0200"
'HKLM\Software\Orvane\SDK\Blob' = "binary:01 ff 7E"
'HKLM\Software\Orvane\Empty' = "key"
)";

TEST_F(RegistryTest, OverlayValuesReadBackWithTheirTypes) {
    Load(kOverlay);
    const Handle key = Open("software\\ORVANE\\sdk\\"); // names without case, one trailing '\' ignored
    // The bytes are the stored form: 0x4000 is little-endian 00 40 00 00, Sz counts its terminator
    // (7 + 1 = 8), and MultiSz ends each string and then the list with a zero (13 + 8 + 1 = 22).
    struct Case {
        const char* name;
        std::uint32_t type;
        std::vector<std::uint8_t> bytes;
    } cases[] = {
        {"debugprint", reg::Dword, {0x00, 0x40, 0x00, 0x00}},
        {"MapToUser", reg::Dword, {0, 0, 0, 0}},
        {"Name", reg::Sz, {'K', 'e', 's', 't', 'r', 'u', 'p', 0}},
        {"Ids", reg::MultiSz, {'P', 'C', 'I', '\\', 'V', 'E', 'N', '_', '6', 'E', '2',
                               'B', 0,   'C', 'C',  '_', '0', '2', '0', '0', 0,   0}},
        {"Blob", reg::Binary, {0x01, 0xFF, 0x7E}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::uint32_t type = 0, size = 0;
        // A null data pointer asks for type and size only, and that counts as success.
        ASSERT_EQ(reg::QueryValueA(key, c.name, &type, nullptr, &size), 0u) << "size query";
        EXPECT_EQ(type, c.type);
        ASSERT_EQ(size, c.bytes.size());
        // Four spare bytes let the last query offer too much room, which shows that the size is
        // rewritten: for Blob 7 goes in and 3 comes back.
        std::vector<std::uint8_t> data(size + 4, 0xEE);
        // One byte short must give 234 (more data) and still report the full size: for Blob 2 goes
        // in and 3 comes back.
        std::uint32_t small = size - 1;
        EXPECT_EQ(reg::QueryValueA(key, c.name, &type, data.data(), &small), 234u);
        EXPECT_EQ(small, size) << "the size needed";
        std::uint32_t room = static_cast<std::uint32_t>(data.size());
        ASSERT_EQ(reg::QueryValueA(key, c.name, &type, data.data(), &room), 0u);
        EXPECT_EQ(room, size);
        EXPECT_EQ(std::vector<std::uint8_t>(data.begin(), data.begin() + size), c.bytes);
    }
    std::uint32_t size = 0;
    EXPECT_EQ(reg::QueryValueA(key, "Missing", nullptr, nullptr, &size), 2u);

    // Texts read through the wide call come as UTF-16.
    char16_t wide[16] = {0};
    std::uint32_t bytes = sizeof wide;
    std::uint32_t type = 0;
    ASSERT_EQ(reg::QueryValueW(key, u"NAME", &type, wide, &bytes), 0u);
    EXPECT_EQ(type, reg::Sz);
    // The wide call counts bytes, not characters: seven letters and the terminator at two bytes
    // each.
    EXPECT_EQ(bytes, 16u);
    EXPECT_EQ(std::u16string(wide), u"Kestrup");
    EXPECT_EQ(reg::CloseKey(key), 0u);
    EXPECT_EQ(reg::CloseKey(key), 6u);

    const Handle empty = Open("Software\\Orvane\\Empty");
    char name[8];
    std::uint32_t nameLen = sizeof name;
    // The key opens but holds no values, so even index 0 gives 259 (no more items).
    EXPECT_EQ(reg::EnumValueA(empty, 0, name, &nameLen, nullptr, nullptr, nullptr), 259u);
    reg::CloseKey(empty);
}

TEST_F(RegistryTest, MissingKeysAndFullAccessWithoutRights) {
    Load(std::string(kOverlay) + "[user]\nadmin = false\n");
    Handle key = hwahost::kNull;
    EXPECT_EQ(reg::OpenKeyLocalMachine("Software\\Orvane\\Nothing", reg::Access::Read, &key), 2u);
    EXPECT_EQ(reg::OpenKeyLocalMachine("Software\\Orvane\\SDK", reg::Access::All, &key), 5u);
    // The same key opens for reading, so the 5 (access denied) above comes from the access asked
    // for, not from the key.
    EXPECT_EQ(reg::OpenKeyLocalMachine("Software\\Orvane\\SDK", reg::Access::Read, &key), 0u);
    reg::CloseKey(key);

    // With no [user] table the user counts as an administrator, and full access is granted.
    Load(kOverlay);
    EXPECT_EQ(reg::OpenKeyLocalMachine("Software\\Orvane\\SDK", reg::Access::All, &key), 0u);
    reg::CloseKey(key);
}

TEST_F(RegistryTest, EnumerationWalksValuesInOrderUntilNoMoreItems) {
    Load(kOverlay);
    const Handle key = Open("Software\\Orvane\\SDK");
    std::vector<std::string> names;
    for (std::uint32_t i = 0;; ++i) {
        char name[32];
        // The length goes in as the buffer's room and comes out as the name's length without the
        // terminator (32 in, 10 out for DebugPrint), so it has to be set again on each round, as
        // does the size.
        std::uint32_t nameLen = sizeof name;
        std::uint32_t type = 0;
        std::uint8_t data[64];
        std::uint32_t size = sizeof data;
        const auto result = reg::EnumValueA(key, i, name, &nameLen, &type, data, &size);
        if (result == 259u)
            break;
        ASSERT_EQ(result, 0u);
        EXPECT_EQ(nameLen, std::strlen(name));
        names.push_back(name);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"DebugPrint", "MapToUser", "Name", "Ids", "Blob"}));

    char tiny[4];
    std::uint32_t tinyLen = sizeof tiny;
    EXPECT_EQ(reg::EnumValueA(key, 0, tiny, &tinyLen, nullptr, nullptr, nullptr), 234u)
        << "name does not fit";
    char name[32];
    std::uint32_t nameLen = sizeof name;
    std::uint8_t data[2];
    std::uint32_t size = sizeof data;
    EXPECT_EQ(reg::EnumValueA(key, 0, name, &nameLen, nullptr, data, &size), 234u) << "data does not fit";
    // The size reports the four bytes a DWORD needs, not the two offered.
    EXPECT_EQ(size, 4u);
    reg::CloseKey(key);
}

TEST_F(RegistryTest, BadOverlayEntriesNameFileLineAndKey) {
    // In this style the child process runs the test again from its start instead of going on from
    // a plain fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* body;
        const char* message;
    } cases[] = {
        {"[registry]\n'Software\\X\\V' = 1\n", "machine.toml:4: bad key 'registry.Software"},
        {"[registry]\n'HKLM\\X\\V' = \"qword:1\"\n", "machine.toml:4: bad value for 'registry.HKLM"},
        {"[registry]\n'HKLM\\X\\V' = 0x100000000\n", "a DWORD is 0 to 0xFFFFFFFF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        Load(c.body);
        Handle key;
        // Load accepts the bad entry; the process ends with code 3 only when a registry call is
        // made, so only that call belongs in the death test.
        EXPECT_EXIT(reg::OpenKeyLocalMachine("X", reg::Access::Read, &key), testing::ExitedWithCode(3),
                    c.message);
    }
}

} // namespace
