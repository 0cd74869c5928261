// Every flash and EEPROM operation of the iWARP family at the edges of its parts: each call fails with
// nothing changed, or changes exactly the bytes it names; a read answers only bytes the part holds.
#include <vector>

#include "../bexel_fixture.h"
#include "nvm_bounds.h"

namespace bexeltest {
namespace {

using kestrup_test::Erases;
using kestrup_test::NvmBoundsRow;
using kestrup_test::NvmImage;
using kestrup_test::Refused;
using kestrup_test::Within;
using kestrup_test::Writes;

constexpr u32 kPartBytes = 0x100000;   // the fixed part
constexpr u32 kSectorBytes = 0x10000;  // its large erase sector
constexpr u32 kFieldBytes = 0x1000000; // the command register's 24-bit address
constexpr u32 kEepromWords = 1024;
constexpr u32 kFreeWord = 1000; // outside every section of the default image
const char kFlash[] = "05-00.0-flash.bin";
const char kEeprom[] = "port0.nvm";

// What the part holds after an image of `length` bytes: the image, then the rest of its last sector erased.
NvmImage Imaged(const NvmImage& image) {
    NvmImage held = image;
    held.resize((image.size() + kSectorBytes - 1) / kSectorBytes * kSectorBytes, 0xFF);
    return held;
}

class BexelBoundsSweep : public BexelTest, public testing::WithParamInterface<u16> {
  protected:
    // Both ports of a board with the device id under test, port 0 open, its flash file made by a first
    // write so that every row has the part's bytes to compare with.
    void BootBoard(const Image& image = {}) {
        session_.End();
        handles_[0] = handles_[1] = nullptr;
        kestrup_test::BoardFunction port0 = Port(0, image.Words());
        kestrup_test::BoardFunction port1 = Port(1, image.Words());
        port0.deviceId = port1.deviceId = GetParam();
        ASSERT_TRUE(session_.Install(kestrup_test::Board{"bexel", "", {port0, port1}})) << session_.error();
        OpenOk(0);
        NvmImage first = kestrup_test::NvmPattern(4, 0x40);
        ASSERT_EQ(HwaWriteFlashImage(Handle(), first.data(), 4, nullptr), 0u);
    }
    std::string Dir() const { return session_.dir().string(); }

    NvmBoundsRow ImageWrite(const std::string& name, u32 length, kestrup_test::NvmBoundsExpect expect) {
        return {name, kestrup_test::FlashImageWriteCall(handles_[0], length, length), std::move(expect)};
    }
};

// Both device ids bind the same fixed part through the same code: the flash rows, whose image read and
// chip-erase check take seconds on the simulated engine, run on one of them.
using BexelFlashBoundsSweep = BexelBoundsSweep;

TEST_P(BexelFlashBoundsSweep, FlashOperations) {
    BootBoard();
    const HWA_ADAPTER_HANDLE* h = &handles_[0];
    u32 size = 0;
    EXPECT_EQ(HwaGetFlashSize(Handle(), &size), 0u);
    EXPECT_EQ(size, kPartBytes) << "the size the family reports is the part's";

    // An image write of the whole part is the integrity test's (bexel_integrity_test.cpp), an image read
    // with room for exactly the part the flash test's: each costs seconds on the simulated engine.
    std::vector<NvmBoundsRow> rows;
    for (NvmBoundsRow& row : kestrup_test::FlashReadRows(handles_[0], kFlash, kPartBytes, kFieldBytes)) {
        rows.push_back(std::move(row));
    }
    for (NvmBoundsRow& row : kestrup_test::FlashImageReadRows(handles_[0], kFlash, kPartBytes)) {
        rows.push_back(std::move(row));
    }
    std::vector<NvmBoundsRow> writes{
        ImageWrite("image write of 0 bytes", 0, Refused()),
        ImageWrite("image write of 3 bytes", 3, Writes(kFlash, 0, Imaged(kestrup_test::NvmPattern(3, 3)))),
        ImageWrite("image write one byte into the second sector", kSectorBytes + 1,
                   Writes(kFlash, 0, Imaged(kestrup_test::NvmPattern(kSectorBytes + 1, kSectorBytes + 1)))),
        ImageWrite("image write one byte longer than the part", kPartBytes + 1, Refused()),
        ImageWrite("image write of the field's size", kFieldBytes, Refused()),
        {"image write without an image",
         [h](NvmImage*) { return HwaWriteFlashImage(*h, nullptr, kPartBytes, nullptr); }, Refused()},
        {"image write of a length that wraps 32 bits",
         [h](NvmImage*) {
             u8 byte = 0;
             return HwaWriteFlashImage(*h, &byte, 0xFFFFFFFFu, nullptr);
         },
         Refused()},
        // The family has no single-width writes and no region erase: the device layer answers for them.
        {"byte write", [h](NvmImage*) { return HwaWriteFlash8(*h, 0, 0x12); }, Refused()},
        {"word write", [h](NvmImage*) { return HwaWriteFlash16(*h, 0, 0x1234); }, Refused()},
        {"dword write", [h](NvmImage*) { return HwaWriteFlash32(*h, 0, 0x12345678); }, Refused()},
        {"region erase of sector 1",
         [h](NvmImage*) { return HwaEraseFlashRegion(*h, kSectorBytes, kSectorBytes); }, Refused()},
        {"region erase past the end",
         [h](NvmImage*) { return HwaEraseFlashRegion(*h, kPartBytes, kSectorBytes); }, Refused()},
        {"chip erase", [h](NvmImage*) { return HwaEraseFlashImage(*h); }, Erases(kFlash, 0, kPartBytes)},
    };
    for (NvmBoundsRow& row : writes) {
        rows.push_back(std::move(row));
    }
    kestrup_test::CheckNvmBounds(Dir(), rows);
}

TEST_P(BexelFlashBoundsSweep, ProgramsAndErasesCheckWhatThePartDid) {
    BootBoard();
    Model().flash()->writesNeverStick = true;
    kestrup_test::CheckNvmBounds(Dir(), kestrup_test::StuckPartRows(handles_[0]));
}

TEST_P(BexelBoundsSweep, EepromOperations) {
    BootBoard();
    const HWA_ADAPTER_HANDLE* h = &handles_[0];
    u32 words = 0;
    EXPECT_EQ(HwaGetEepromSize(Handle(), &words), 0u);
    EXPECT_EQ(words, kEepromWords);
    const u32 s2 = Image{}.Starts()[1];
    std::vector<NvmBoundsRow> rows = kestrup_test::EepromRows(handles_[0], kEeprom, kEepromWords, kFreeWord);
    rows.push_back({"checksum update", [h](NvmImage*) { return HwaUpdateEepromChecksum(*h); },
                    Within(kEeprom, 2ull * s2, 2ull * 64, true)});
    rows.push_back({"MAC address write, index 1",
                    [h](NvmImage*) {
                        u8 mac[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
                        return HwaWriteMacAddressToEeprom(*h, 1, mac);
                    },
                    Refused()});
    rows.push_back({"MAC address write",
                    [h](NvmImage*) {
                        u8 mac[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
                        return HwaWriteMacAddressToEeprom(*h, 0, mac);
                    },
                    Writes(kEeprom, 2ull * (s2 + 5), {0x11, 0x02, 0x33, 0x22, 0x55, 0x44})});
    kestrup_test::CheckNvmBounds(Dir(), rows);
}

// The section table is the device's own word: word 0 and the length words place section 2, which the
// checksum update and the address write write into. Whatever they say, those writes stay inside a section
// 2 that lies in the part and carries its signature, or are refused.
TEST_P(BexelBoundsSweep, SectionTableWordsPlaceNothingOutsideSection2) {
    struct Table {
        const char* name;
        u16 word0;
        u16 length1;
    };
    const Table tables[] = {
        {"word 0 of 0", 0x0000, 4},
        {"word 0 all ones", 0xFFFF, 4},
        {"section 1 of length 0 (section 2 on section 1)", 0x0004, 0},
        {"section 1 reaching past the end", 0x0004, 0x00FF},
        {"section 1 one unit too large for section 2's checksum", 0x0004, 0xE5},
        {"section 1 with a repeat count that wraps", 0x0004, 0xFF10},
    };
    for (const Table& t : tables) {
        SCOPED_TRACE(t.name);
        Image image;
        image.word0 = t.word0;
        image.lengths[0] = t.length1;
        BootBoard(image);
        if (HasFatalFailure()) {
            return;
        }
        const HWA_ADAPTER_HANDLE* h = &handles_[0];
        const u32 s2 = image.Starts()[1];
        const bool placed = s2 != 0 && s2 + 63 < kEepromWords;
        const auto inSection2 = placed ? Within(kEeprom, 2ull * s2, 2ull * 64) : Refused();
        kestrup_test::CheckNvmBounds(
            Dir(),
            {
                {"checksum update", [h](NvmImage*) { return HwaUpdateEepromChecksum(*h); }, inSection2},
                {"MAC address write",
                 [h](NvmImage*) {
                     u8 mac[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
                     return HwaWriteMacAddressToEeprom(*h, 0, mac);
                 },
                 inSection2},
            });
    }
}

std::string DeviceName(const testing::TestParamInfo<u16>& info) {
    return "device_" + std::to_string(info.param);
}

INSTANTIATE_TEST_SUITE_P(Devices, BexelBoundsSweep,
                         testing::Values(u16{HWA_BEXEL_DEVICE_SINGLE_PORT}, u16{HWA_BEXEL_DEVICE_DUAL_PORT}),
                         DeviceName);
INSTANTIATE_TEST_SUITE_P(Devices, BexelFlashBoundsSweep, testing::Values(u16{HWA_BEXEL_DEVICE_DUAL_PORT}),
                         DeviceName);

} // namespace
} // namespace bexeltest
