// The Broadcom PHY's reset and firmware upload, driven through the library against the board's Broadcom
// PHY model and firmware test images.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "common/bcm_phy.h"
#include "device_api.h"
#include "device_api2.h"
#include "hwadebug.h"
#include "hwastatus.h"
#include "module5/quillo_bcm_phy.h"
#include "module5/shared/quillo_devids.h"
#include "phy_fw_image.h"
#include "quillo_open_fixture.h"

namespace {

using quillotest::QuilloOpenAdapterTest;
using Write = std::pair<std::uint32_t, std::uint16_t>; // device << 16 | register, value

// Opcode of the command that DebugFlags() filters on. OwnershipRefused spells the same number as
// text in aq_fault_opcode, so the two have to change together.
constexpr u16 kSetPhyDebug = 0x0622;
// The closing newline matters: OwnershipRefused appends more keys straight after this text.
constexpr const char* kBcmKeys = "mdio_port = 1\nphy_ports = 0x3\nphy_addresses = [4, 5, 0, 0]\n";

// Global because the callback receives only a percentage and no context pointer through which a
// test could pass its own vector.
std::vector<u64> g_progress;
void Progress(u64 percent) {
    g_progress.push_back(percent);
}

// The shift binds tighter than the OR, so W(30, 0x4181, v) has the key 0x001E4181. The register
// must stay below 0x10000 or it would run into the device number.
Write W(u32 device, u32 reg, u16 value) {
    return {device << 16 | reg, value};
}
// One 32-bit store costs five register writes: address low half, address high half, data low half,
// data high half, then 0x0009 to 0xA817. For 0xFFFF0004 and 0xEE091F11 the values are 0x0004,
// 0xFFFF, 0x1F11, 0xEE09, 0x0009.
void MemoryWord(std::vector<Write>& out, u32 address, u32 data) {
    out.push_back(W(1, 0xA819, (u16)(address & 0xFFFF)));
    out.push_back(W(1, 0xA81A, (u16)(address >> 16)));
    out.push_back(W(1, 0xA81B, (u16)(data & 0xFFFF)));
    out.push_back(W(1, 0xA81C, (u16)(data >> 16)));
    out.push_back(W(1, 0xA817, 0x0009));
}

// The set-up the PHY's processor needs before an image: its clocks, the boot stub and boot select, then
// the stream opened at address 0.
std::vector<Write> Preload() {
    // The result holds 59 writes: these 5, then 10 words at 5 writes each, then the closing 4.
    // Order counts throughout, because the test compares whole vectors.
    std::vector<Write> out = {W(30, 0x418C, 0x0000), W(30, 0x4188, 0x48F0), W(30, 0x4186, 0x8000),
                              W(30, 0x4181, 0x017C), W(30, 0x4181, 0x0040)};
    const std::pair<u32, u32> words[] = {
        {0xC3000000, 0x00000010}, {0xFFFF0000, 0xE59F1018}, {0xFFFF0004, 0xEE091F11},
        {0xFFFF0008, 0xE3A00000}, {0xFFFF000C, 0xE3A01806}, {0xFFFF0010, 0xE8A00002},
        {0xFFFF0014, 0xE1500001}, {0xFFFF0018, 0x3AFFFFFC}, {0xFFFF001C, 0xEAFFFFFE},
        {0xFFFF0020, 0x00040021},
    };
    for (const auto& [address, data] : words) {
        MemoryWord(out, address, data);
    }
    // The address goes high half first here, the reverse of MemoryWord().
    out.insert(out.end(),
               {W(30, 0x4181, 0x0000), W(1, 0xA81A, 0x0000), W(1, 0xA819, 0x0000), W(1, 0xA817, 0x0038)});
    return out;
}

std::vector<Write> Postload() {
    // Clears the 0x0038 that Preload() left in 0xA817 before MemoryWord() uses that register
    // again. The store that follows puts 0 at 0xC3000000, where Preload() had put 0x10. In all
    // this makes 1 + 5 + 3 = 9 writes.
    std::vector<Write> out = {W(1, 0xA817, 0x0000)};
    MemoryWord(out, 0xC3000000, 0);
    out.insert(out.end(), {W(30, 0x8004, 0x5555), W(1, 0xA003, 0x0000), W(1, 0x0000, 0x8000)});
    return out;
}

class QuilloBcmPhy : public QuilloOpenAdapterTest {
  protected:
    QuilloBcmPhy()
        : QuilloOpenAdapterTest(HWA_DEBUG_PHY_READ | HWA_DEBUG_PHY_WRITE | HWA_DEBUG_FUNCTION_ENTRY) {}
    void SetUp() override {
        // A fatal failure inside Open() returns only from Open(); the macro makes SetUp() stop as
        // well, and the test body is then not run.
        ASSERT_NO_FATAL_FAILURE(Open(kBcmKeys, {}, QUILLO_DEV_ID_BCM_PHY));
        g_progress.clear();
    }
    static hwasim::common::BcmPhy& Phy() { return *Model().bcmPhy(); }
    // Gives byte 16 of each matching command in the order sent: 0x10 where ownership is taken,
    // 0x00 where it is given back. Comparing the whole list also catches a missing or repeated
    // command.
    static std::vector<u8> DebugFlags() {
        std::vector<u8> out;
        for (const auto& c : CommandsOf(kSetPhyDebug)) {
            out.push_back(c.descriptor[16]);
        }
        return out;
    }
    // Simulated time, not wall-clock time, cut to whole milliseconds.
    static u64 NowMs() { return hwahost::sim::CurrentMachine().clock().nowNs() / 1000000; }
    // The callback's address travels as a plain u64, and 0 stands for no callback.
    HWA_STATUS Upload(u32 module, std::vector<u8>& image, bool progress = false) {
        return HwaUploadPhyFirmwareModule(handle_, module, image.data(), (u32)image.size(),
                                          progress ? reinterpret_cast<u64>(&Progress) : 0);
    }
};

TEST_F(QuilloBcmPhy, ImageIsStreamedBetweenTheFixedSequences) {
    std::vector<u8> image = hwasim::phyfw::MakeBcmImage(0x1234, 300);
    Phy().writes.clear();
    ASSERT_EQ(Upload(0, image, true), HWA_SUCCESS);
    EXPECT_TRUE(Phy().firmwareRunning());
    EXPECT_TRUE(Phy().firmwareGood());
    EXPECT_EQ(DebugFlags(), (std::vector<u8>{0x10, 0x00})); // ownership taken and given back

    std::vector<Write> expected = Preload();
    ASSERT_EQ(expected.size(), 59u);
    // Each image word takes two writes, high half first, with no address and no 0xA817 write,
    // since Preload() has already opened the stream. Bytes 11 22 33 44 (hex) form 0x44332211 and
    // go out as 0x4433, then 0x2211. The image length must be a multiple of 4 for these reads to
    // stay inside it.
    for (size_t offset = 0; offset < image.size(); offset += 4) {
        const u32 word =
            image[offset] | image[offset + 1] << 8 | image[offset + 2] << 16 | (u32)image[offset + 3] << 24;
        expected.push_back(W(1, 0xA81C, (u16)(word >> 16)));
        expected.push_back(W(1, 0xA81B, (u16)word));
    }
    const std::vector<Write> post = Postload();
    ASSERT_EQ(post.size(), 9u);
    expected.insert(expected.end(), post.begin(), post.end());
    EXPECT_EQ(Phy().writes, expected);

    // 1200 bytes: offsets 0, 256, 512, 768, 1024; the loop never says 100.
    EXPECT_EQ(g_progress, (std::vector<u64>{0, 21, 42, 64, 85}));
}

// The PHY's verdict in 30.0x400D: bits 15:14 = 01b is a good CRC, whatever the version bits say.
TEST_F(QuilloBcmPhy, CrcVerdict) {
    struct Case {
        const char* name;
        std::vector<u8> image;
        u16 status;
        HWA_STATUS result;
        bool statusLost = false;
    };
    // The top two bits are 01 for 0x4000 and 0x7FFF, 11 for 0xC000 and 00 for 0x0000. The last
    // case uses a well-formed image and loses only the status, so an absent verdict has to count
    // as a failure too.
    const Case cases[] = {
        {"0x4000", hwasim::phyfw::MakeBcmImage(0x0000, 8), 0x4000, HWA_SUCCESS},
        {"0x7FFF", hwasim::phyfw::MakeBcmImage(0x3FFF, 8), 0x7FFF, HWA_SUCCESS},
        {"0xC000", hwasim::phyfw::MakeBadBcmImage(0x0001, 8), 0xC000,
         HWA_FIRMWARE_CHECKSUM_CALCULATION_FAILED},
        {"0x0000", hwasim::phyfw::MakeBcmImage(0x0000, 8), 0x0000, HWA_FIRMWARE_CHECKSUM_CALCULATION_FAILED,
         true},
    };
    // Copied by value because Upload() takes a non-const image and the table is const.
    for (Case c : cases) {
        SCOPED_TRACE(c.name);
        Phy().statusLost = c.statusLost;
        (void)Messages();
        EXPECT_EQ(Upload(0, c.image), c.result);
        EXPECT_EQ(Phy().read(30, 0x400D), c.status);
        EXPECT_EQ(Said("PHY firmware uploaded with CRC error"), c.result != HWA_SUCCESS);
    }
}

TEST_F(QuilloBcmPhy, RefusedBeforeAnyRegisterIsWritten) {
    struct Case {
        const char* name;
        u32 module;
        size_t bytes;
        HWA_STATUS result;
    };
    // Six bytes is not a whole number of 32-bit words. The second case has a length that divides
    // by 4, so only its module number can be at fault.
    const Case cases[] = {
        {"six bytes", 0, 6, HWA_FLASH_IMAGE_BAD},
        {"module 1", 1, 32, HWA_PARAMETER_INVALID},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Model().clearCommands();
        Phy().writes.clear();
        (void)Messages();
        std::vector<u8> image(c.bytes, 0x5A);
        EXPECT_EQ(Upload(c.module, image), c.result);
        EXPECT_TRUE(Phy().writes.empty());
        // Ownership is taken even for a refused upload, so the refusal path must give it back.
        EXPECT_EQ(DebugFlags(), (std::vector<u8>{0x10, 0x00}));
        EXPECT_EQ(Interface() != nullptr && _HwaAdapterOf(handle_)->PhyInterfaceOwnershipHeld == 0, true);
        EXPECT_TRUE(Said("Can't upload PHY FW module."));
    }
    // Calls the inner function directly, without the ownership handling around it, to check its
    // own refusal of a null image.
    EXPECT_EQ(_HwaQuilloBcmUploadFirmware(handle_, nullptr, 0, nullptr), HWA_PARAMETER_INVALID);
}

// A processor that does not come back after the restart: 2000 reads of 1.0x0000, 1 ms apart.
TEST_F(QuilloBcmPhy, ProcessorNotRunning) {
    std::vector<u8> image = hwasim::phyfw::MakeBcmImage(0x0001, 8);
    Phy().resetStuck = true;
    const u64 before = NowMs();
    EXPECT_EQ(Upload(0, image), HWA_TIMEOUT_ERROR);
    EXPECT_GE(NowMs() - before, 2000u);
    const std::vector<std::string> said = Messages();
    EXPECT_NE(std::find(said.begin(), said.end(), "PHY processor not running after firmware upload"),
              said.end());
    // The timeout ends the upload without a CRC verdict being reported.
    EXPECT_EQ(std::find(said.begin(), said.end(), "PHY firmware uploaded with CRC error"), said.end());
    EXPECT_EQ(DebugFlags(), (std::vector<u8>{0x10, 0x00}));
}

TEST_F(QuilloBcmPhy, Reset) {
    Phy().writes.clear();
    ASSERT_EQ(HwaResetPhy(handle_), HWA_SUCCESS);
    const std::vector<Write> expected = {W(30, 0x4191, 1), W(1, 0, 0x8000), W(3, 0, 0x8000)};
    EXPECT_EQ(Phy().writes, expected);
    // Bit 15, set by the 0x8000 write, reads back as clear: the reset has finished.
    EXPECT_EQ(Phy().read(1, 0), 0x2040);
    EXPECT_EQ(Phy().read(3, 0), 0x2040);
    EXPECT_EQ(DebugFlags(), (std::vector<u8>{0x10, 0x00}));

    // Forgets the first reset's commands, so that the failing one must show its own take and
    // give-back pair.
    Model().clearCommands();
    Phy().resetStuck = true;
    EXPECT_EQ(HwaResetPhy(handle_), HWA_TIMEOUT_ERROR);
    EXPECT_TRUE(Said("Can't Reset PHY."));
    EXPECT_EQ(DebugFlags(), (std::vector<u8>{0x10, 0x00}));
}

// Ownership a caller already holds stays with that caller.
TEST_F(QuilloBcmPhy, CallersOwnershipIsKept) {
    ASSERT_EQ(HwaAcquirePhyInterfaceOwnership(handle_), HWA_SUCCESS);
    // Drops the command that took ownership just above; an empty list afterwards means the reset
    // sent neither a take nor a give-back.
    Model().clearCommands();
    ASSERT_EQ(HwaResetPhy(handle_), HWA_SUCCESS);
    EXPECT_TRUE(DebugFlags().empty());
    EXPECT_EQ(_HwaAdapterOf(handle_)->PhyInterfaceOwnershipHeld, 1);
}

TEST_F(QuilloBcmPhy, OwnershipRefused) {
    // Opens again in place of SetUp()'s board, this time with the ownership command failing. The
    // writes are not cleared afterwards, so the check below covers this opening as well as both
    // refused calls.
    ASSERT_NO_FATAL_FAILURE(Open(std::string(kBcmKeys) + "aq_fault = \"retval\"\naq_fault_opcode = 0x0622",
                                 {}, QUILLO_DEV_ID_BCM_PHY));
    std::vector<u8> image = hwasim::phyfw::MakeBcmImage(0x0001, 8);
    EXPECT_EQ(Upload(0, image), HWA_ADMIN_QUEUE_COMMAND_FAILED);
    EXPECT_EQ(HwaResetPhy(handle_), HWA_ADMIN_QUEUE_COMMAND_FAILED);
    EXPECT_TRUE(Phy().writes.empty());
    EXPECT_TRUE(Said("Can't disable link management."));
}

} // namespace
