// The packet dump in the debug output and the reader of packet text files.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "packet_fixture.h"
#include "test_machine.h"

namespace {

using namespace packettest;

// An open read-only stream over the text.
struct TextFile {
    explicit TextFile(const std::string& text) : body(text) {
        file = fmemopen(body.data(), body.size(), "r");
    }
    ~TextFile() {
        if (file != nullptr) {
            std::fclose(file);
        }
    }
    std::string body;
    std::FILE* file = nullptr;
};

TEST(PacketFileReader, SemicolonEndsAPacketAndTheNextCallGoesOn) {
    TextFile text("0a1B;\n2 3 4 5;c\n");
    ASSERT_NE(text.file, nullptr);
    u8 buffer[8] = {};
    EXPECT_EQ(_TevoReadPacketFromFile(text.file, buffer, sizeof buffer), 2u);
    EXPECT_EQ(buffer[0], 0x0A);
    EXPECT_EQ(buffer[1], 0x1B);
    EXPECT_EQ(_TevoReadPacketFromFile(text.file, buffer, sizeof buffer), 2u);
    EXPECT_EQ(buffer[0], 0x23);
    EXPECT_EQ(buffer[1], 0x45);
    // "c" is half a byte when the file wraps: it is kept and completed by the first digit after the wrap.
    EXPECT_EQ(_TevoReadPacketFromFile(text.file, buffer, 1), 1u);
    EXPECT_EQ(buffer[0], 0xC0);
}

TEST(PacketFileReader, WrapsAroundWithoutSemicolon) {
    TextFile text("01 02 03\n");
    u8 buffer[7] = {};
    EXPECT_EQ(_TevoReadPacketFromFile(text.file, buffer, sizeof buffer), 7u);
    const u8 expected[7] = {1, 2, 3, 1, 2, 3, 1};
    EXPECT_EQ(0, std::memcmp(buffer, expected, sizeof expected));
}

TEST(PacketFileReader, GivesUpAfterTenCharactersPerWantedByte) {
    TextFile blanks("        \n");
    u8 buffer[4] = {0x55, 0x55, 0x55, 0x55};
    EXPECT_EQ(_TevoReadPacketFromFile(blanks.file, buffer, 4), 0u);
    EXPECT_EQ(buffer[0], 0x55) << "nothing was stored";
    // 40 characters were read: four passes over the 9-character file and four more.
    EXPECT_EQ(std::ftell(blanks.file), 4);

    TextFile empty("");
    EXPECT_EQ(_TevoReadPacketFromFile(empty.file, buffer, 4), 0u);
    // A half byte before the semicolon stays in the buffer uncounted.
    TextFile half("7;");
    buffer[0] = 0;
    EXPECT_EQ(_TevoReadPacketFromFile(half.file, buffer, 1), 0u);
    EXPECT_EQ(buffer[0], 0x70);
    EXPECT_EQ(_TevoReadPacketFromFile(nullptr, buffer, 4), 0u);
    EXPECT_EQ(_TevoReadPacketFromFile(half.file, nullptr, 4), 0u);
    EXPECT_EQ(_TevoReadPacketFromFile(half.file, buffer, 0), 0u);
}

// The debug output since the last take, without the mask prefix of each print.
std::string DebugText() {
    return std::regex_replace(hwahost::sim::TakeDebugOutput(), std::regex("[0-9a-f]{8}:([0-9]{5}:)? "), "");
}

class PacketFileFailures : public tevotest::TevoTest {
  protected:
    void SetUp() override {
        tevotest::TevoTest::SetUp();
        _HwaSetDebugMask(HWA_DEBUG_ERRORS);
        (void)hwahost::sim::TakeDebugOutput();
    }
};

// A file the user names is read as a file on disk: cyclically, and bounded by the count it is asked for.
TEST_F(PacketFileFailures, FileOnDiskIsReadCyclicallyWithinItsBound) {
    const std::filesystem::path dir = kestrup_test::ScratchDir("packet-file");
    const std::filesystem::path path = dir / "packets.txt";
    std::ofstream(path) << "0102;\nDE AD\tbe ef\n";
    std::FILE* file = std::fopen(path.c_str(), "r");
    ASSERT_NE(file, nullptr);
    u8 buffer[8] = {};
    EXPECT_EQ(_TevoReadPacketFromFile(file, buffer, 8), 2u);
    EXPECT_EQ(_TevoReadPacketFromFile(file, buffer, 8), 6u) << "the second packet runs on after the wrap";
    const u8 expected[6] = {0xDE, 0xAD, 0xBE, 0xEF, 0x01, 0x02};
    EXPECT_EQ(0, std::memcmp(buffer, expected, sizeof expected));
    // A count above 16 bits is read as 65,535 bytes: no more are written.
    TextFile repeating("ab\n");
    std::vector<u8> large(0x10000, 0x77);
    EXPECT_EQ(_TevoReadPacketFromFile(repeating.file, large.data(), 0x20000), 0xFFFFu);
    EXPECT_EQ(large[0xFFFE], 0xAB);
    EXPECT_EQ(large[0xFFFF], 0x77);
    std::fclose(file);
    (void)hwahost::sim::TakeDebugOutput();
}

// Files that hold no usable packet end the call with what was stored and say why.
TEST_F(PacketFileFailures, MalformedFilesFailClearly) {
    u8 buffer[4] = {};
    {
        TextFile empty("");
        EXPECT_EQ(_TevoReadPacketFromFile(empty.file, buffer, 4), 0u);
        EXPECT_EQ(DebugText(), "Packet file holds no packet data\n");
    }
    {
        TextFile blanks("  \t \n");
        EXPECT_EQ(_TevoReadPacketFromFile(blanks.file, buffer, 2), 0u);
        EXPECT_EQ(DebugText(), "Packet file: 0 of 2 bytes found in 20 characters\n");
    }
    {
        TextFile odd("123;");
        EXPECT_EQ(_TevoReadPacketFromFile(odd.file, buffer, 4), 1u);
        EXPECT_EQ(buffer[0], 0x12);
        EXPECT_EQ(DebugText(), "Packet file: a lone hexadecimal digit before \";\" is dropped\n");
    }
    {
        // A stream opened for writing cannot be read.
        char body[16] = {};
        std::FILE* writeOnly = fmemopen(body, sizeof body, "w");
        ASSERT_NE(writeOnly, nullptr);
        EXPECT_EQ(_TevoReadPacketFromFile(writeOnly, buffer, 4), 0u);
        EXPECT_EQ(DebugText(), "Packet file could not be read\n");
        std::fclose(writeOnly);
    }
    {
        // A pipe cannot go back to its beginning: its end is the end of the call.
        int ends[2];
        ASSERT_EQ(pipe(ends), 0);
        ASSERT_EQ(write(ends[1], "0102", 4), 4);
        close(ends[1]);
        std::FILE* stream = fdopen(ends[0], "r");
        ASSERT_NE(stream, nullptr);
        EXPECT_EQ(_TevoReadPacketFromFile(stream, buffer, 4), 2u);
        EXPECT_EQ(DebugText(), "Packet file cannot be read again from its beginning\n");
        std::fclose(stream);
    }
}

class PacketDump : public tevotest::TevoTest {};

TEST_F(PacketDump, SixteenBytesALine) {
    _HwaSetDebugMask(HWA_DEBUG_PACKET_DUMP);
    u8 packet[17];
    for (u32 i = 0; i < sizeof packet; i++) {
        packet[i] = static_cast<u8>(i + 0xF0);
    }
    EXPECT_EQ(_TevoPrintPacket(packet, sizeof packet), 17u);
    // Every print carries the mask prefix; the text between them is the dump.
    const std::string text =
        std::regex_replace(hwahost::sim::TakeDebugOutput(), std::regex("[0-9a-f]{8}:([0-9]{5}:)? "), "");
    EXPECT_EQ(text, "\nPacketLength = 17\n\nF0 F1 F2 F3 F4 F5 F6 F7 F8 F9 FA FB FC FD FE FF \n00 ");

    _HwaSetDebugMask(HWA_DEBUG_ERRORS);
    EXPECT_EQ(_TevoPrintPacket(packet, 3), 3u);
    EXPECT_EQ(hwahost::sim::TakeDebugOutput(), "") << "another mask prints nothing";
}

} // namespace
