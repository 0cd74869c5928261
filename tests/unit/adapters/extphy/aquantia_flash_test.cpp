// The external copper PHY's flash driver on the copper PHY model with its NVR interface and an SPI NOR
// or DataFlash part behind it: identification, ownership, byte and word access, the page writer, image
// write and read (also through a family's port with its lock), erase, the DataFlash page-size switch,
// time-outs, the PHY reset and the PHY's five-field version.
#include <algorithm>
#include <cstdio>
#include <numeric>

#include "device_priv_i.h"
#include "extphy_rig.h"

namespace {

using extphytest::ExternalPhyRig;

constexpr u32 kNvrControl = 0x0100;
constexpr u16 kHeld = 0x2000;

class AquantiaFlash : public ExternalPhyRig {
  protected:
    void OpenFlashBoard(std::uint32_t jedec = 0xEF4015) { OpenAquantia(jedec); }
    hwasim::common::AqPhy& Phy() { return *aq_; }
    std::span<std::uint8_t> Flash() { return Phy().flash(); }
    // The program commands the NVR interface ran (opcode 0x02 or 0x82 with a write data phase).
    std::vector<hwasim::common::AqPhy::NvrCommand> Programs() {
        std::vector<hwasim::common::AqPhy::NvrCommand> programs;
        for (const auto& c : Phy().commands)
            if ((c.control & 0x40FF) == 0x4002 || (c.control & 0x40FF) == 0x4082)
                programs.push_back(c);
        return programs;
    }
};

TEST_F(AquantiaFlash, JedecIdentificationGivesTheSize) {
    struct Case {
        u32 jedec;
        HWA_STATUS status;
        u32 size;
        u32 deviceId;
    };
    const Case cases[] = {
        {0xEF4015, HWA_SUCCESS, 0x200000, 0x4015},       {0xC220FF, HWA_SUCCESS, 0x200000, 0x20FF},
        {0x20BA13, HWA_SUCCESS, 0x80000, 0xBA13},        {0x1F2400, HWA_SUCCESS, 0x80000, 0x2400},
        {0x1F2300, HWA_SUCCESS, 0x40000, 0x2300},        {0x1F2600, HWA_SUCCESS, 0x200000, 0x2600},
        {0xEF4014, HWA_FLASH_DOES_NOT_EXIST, 0, 0x4014}, {0x9D6015, HWA_FLASH_DOES_NOT_EXIST, 0, 0x6015},
    };
    for (const Case& c : cases) {
        OpenFlashBoard(c.jedec);
        HWA_PHY_FLASH_INFO info{};
        EXPECT_EQ(HwaDetectPhyFlash(handle_, &info), c.status) << std::hex << c.jedec;
        EXPECT_EQ(info.Size, c.size) << std::hex << c.jedec;
        EXPECT_EQ(info.ManufacturerId, c.jedec >> 16) << std::hex << c.jedec;
        EXPECT_EQ(info.DeviceId, c.deviceId) << std::hex << c.jedec;
        EXPECT_EQ(info.Detected, c.size != 0 ? 1 : 0) << std::hex << c.jedec;
        EXPECT_EQ(info.OwnershipHeld, 0) << "detection gives the interface back";
    }
}

TEST_F(AquantiaFlash, OwnershipTakesAndGivesBackTheInterface) {
    OpenFlashBoard();
    ASSERT_EQ(HwaAcquirePhyFlashOwnership(handle_), 0u);
    EXPECT_EQ(Phy().read(0x1E, 0xC452), 3) << "provisioning 3 while held";
    EXPECT_NE(Phy().read(0x1E, kNvrControl) & kHeld, 0);
    EXPECT_EQ(Phy().read(0x1E, 0xC001) & 0x41, 0x41);
    EXPECT_EQ(Phy().read(0x1E, 0xC451), 0x1FF);
    ASSERT_EQ(HwaReleasePhyFlashOwnership(handle_), 0u);
    EXPECT_EQ(Phy().read(0x1E, 0xC452), 0);
    EXPECT_EQ(Phy().read(0x1E, kNvrControl) & kHeld, 0) << "the hold bit goes with the release";
    EXPECT_EQ(Phy().read(0x1E, 0xC001) & 0x8041, 0);
}

TEST_F(AquantiaFlash, ByteWordAndDwordAccessIsBigEndian) {
    OpenFlashBoard();
    std::iota(Flash().begin(), Flash().begin() + 64, std::uint8_t{0});
    u8 byte = 0;
    u16 word = 0;
    u32 dword = 0;
    ASSERT_EQ(HwaReadPhyFlash8(handle_, 0x21, &byte), 0u);
    EXPECT_EQ(byte, 0x21);
    ASSERT_EQ(HwaReadPhyFlash16(handle_, 0x10, &word), 0u);
    EXPECT_EQ(word, 0x1011);
    ASSERT_EQ(HwaReadPhyFlash32(handle_, 0x20, &dword), 0u);
    EXPECT_EQ(dword, 0x20212223u);

    // Writes land in the erased part of the flash and read back; the ownership is not left held.
    ASSERT_EQ(HwaWritePhyFlash8(handle_, 0x1000, 0x5A), 0u);
    ASSERT_EQ(HwaWritePhyFlash16(handle_, 0x1002, 0xA1B2), 0u);
    ASSERT_EQ(HwaWritePhyFlash32(handle_, 0x1004, 0xC3D4E5F6u), 0u);
    const std::vector<std::uint8_t> expected = {0x5A, 0xFF, 0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6};
    EXPECT_EQ(std::vector<std::uint8_t>(Flash().begin() + 0x1000, Flash().begin() + 0x1008), expected);
    EXPECT_EQ(Adapter()->PhyFlashInfo.OwnershipHeld, 0);
    EXPECT_FALSE(Phy().norFlash()->writeEnabled()) << "the latch is dropped after a byte";
    ASSERT_EQ(HwaReadPhyFlash32(handle_, 0x1004, &dword), 0u);
    EXPECT_EQ(dword, 0xC3D4E5F6u);
}

TEST_F(AquantiaFlash, ByteWriteOutsideTheFlashIsRefused) {
    OpenFlashBoard();
    HWA_PHY_FLASH_INFO info{};
    ASSERT_EQ(HwaDetectPhyFlash(handle_, &info), 0u);
    _HwaSetDebugMask(HWA_DEBUG_FLASH);
    (void)Messages();
    const std::size_t before = Programs().size();
    EXPECT_EQ(_HwaAquantiaWritePhyFlash8(handle_, info.Size, 0), HWA_PARAMETER_INVALID);
    EXPECT_TRUE(Contains(Messages(), "Specified offset is not in range of flash."));
    EXPECT_EQ(Programs().size(), before);
    EXPECT_EQ(Adapter()->PhyFlashInfo.OwnershipHeld, 0);
}

TEST_F(AquantiaFlash, ImageIsWrittenInPagesPaddedWithErasedBytes) {
    OpenFlashBoard();
    std::fill(Flash().begin(), Flash().begin() + 0x2000, std::uint8_t{0});
    std::vector<u8> image(1000);
    for (std::size_t i = 0; i < image.size(); i++)
        image[i] = u8(i * 7 + 3);
    ASSERT_EQ(HwaWritePhyFlashImage(handle_, image.data(), u32(image.size()), 1, extphytest::RecordProgress),
              0u);

    EXPECT_TRUE(std::equal(image.begin(), image.end(), Flash().begin()));
    EXPECT_TRUE(std::all_of(Flash().begin() + 1000, Flash().begin() + 0x2000, [](std::uint8_t b) {
        return b == 0xFF;
    })) << "erased first";
    const auto programs = Programs();
    ASSERT_EQ(programs.size(), 4u * 64u);
    for (std::size_t i = 0; i < programs.size(); i++)
        EXPECT_EQ((programs[i].control & 0x0400) != 0, i % 64 != 63) << "continue bit on dword " << i;
    // The last page holds bytes 768-999; its dwords from byte 232 on are all padding.
    for (std::size_t k = 232 / 4; k < 64; k++) {
        EXPECT_EQ(programs[3 * 64 + k].dataLow, 0xFFFF) << k;
        EXPECT_EQ(programs[3 * 64 + k].dataHigh, 0xFFFF) << k;
    }
    EXPECT_EQ(programs[3 * 64 + 57].dataLow, u16(image[996] | image[997] << 8));
    EXPECT_EQ(extphytest::ProgressSeen(), (std::vector<u64>{0, 25, 51, 76, 100}));
    EXPECT_EQ(Adapter()->PhyFlashInfo.OwnershipHeld, 0);
    EXPECT_FALSE(Phy().norFlash()->writeEnabled());
}

// The flash loses its power after the Nth program or erase cycle, at every cycle of an image write: the
// write either fails or the flash holds the image; success is never reported for pages that did not take.
// Programs over unerased flash (no erase asked) that cannot set its bits are a failure as well.
TEST_F(AquantiaFlash, ImageWriteThatDidNotTakeIsAFailure) {
    std::vector<u8> image(600);
    for (std::size_t i = 0; i < image.size(); i++)
        image[i] = u8(i * 11 + 1);
    hwasim::common::PowerCut counter;
    OpenFlashBoard();
    Phy().norFlash()->setPowerCut(&counter);
    ASSERT_EQ(HwaWritePhyFlashImage(handle_, image.data(), u32(image.size()), 1, nullptr), 0u);
    const std::uint64_t cycles = counter.cycles();
    Phy().norFlash()->setPowerCut(nullptr);
    ASSERT_GE(cycles, 2u) << "an erase and the page programs";
    for (std::uint64_t cut = 1; cut <= cycles; cut++) {
        hwasim::common::PowerCut power;
        OpenFlashBoard();
        std::fill(Flash().begin(), Flash().begin() + 0x1000, std::uint8_t{0x3C});
        Phy().norFlash()->setPowerCut(&power);
        power.arm(cut);
        const HWA_STATUS status =
            HwaWritePhyFlashImage(handle_, image.data(), u32(image.size()), 1, extphytest::RecordProgress);
        EXPECT_TRUE(power.lost()) << cut;
        const bool holds = std::equal(image.begin(), image.end(), Flash().begin());
        EXPECT_TRUE(status != HWA_SUCCESS || holds) << "cut after cycle " << cut;
        if (!holds) {
            EXPECT_EQ(status, HWA_FLASH_WRITE_FAILED) << cut;
            EXPECT_TRUE(extphytest::ProgressSeen().empty() || extphytest::ProgressSeen().back() != 100u)
                << cut;
        }
        EXPECT_EQ(Adapter()->PhyFlashInfo.OwnershipHeld, 0) << cut;
        Phy().norFlash()->setPowerCut(nullptr);
    }

    OpenFlashBoard();
    std::fill(Flash().begin(), Flash().begin() + 0x1000, std::uint8_t{0x00});
    EXPECT_EQ(HwaWritePhyFlashImage(handle_, image.data(), u32(image.size()), 0, nullptr),
              HWA_FLASH_WRITE_FAILED);

    // An image longer than the part is refused before anything is erased, also by the driver's own slot.
    OpenFlashBoard();
    HWA_PHY_FLASH_INFO info{};
    ASSERT_EQ(HwaDetectPhyFlash(handle_, &info), 0u);
    Flash()[0] = 0x12;
    std::vector<u8> big(info.Size + 4, 0);
    EXPECT_EQ(_HwaAquantiaWritePhyFlashImage(handle_, big.data(), u32(big.size()), 1, nullptr),
              HWA_PARAMETER_INVALID);
    EXPECT_EQ(Flash()[0], 0x12);
}

// A byte the flash did not take (its bits cannot be set without an erase, or the part lost its power) is
// a failed write, also through the word writes built on it.
TEST_F(AquantiaFlash, ByteWriteThatDidNotTakeIsAFailure) {
    OpenFlashBoard();
    Flash()[0x100] = 0x00;
    EXPECT_EQ(HwaWritePhyFlash8(handle_, 0x100, 0x5A), HWA_FLASH_WRITE_FAILED);
    EXPECT_EQ(HwaWritePhyFlash16(handle_, 0x100, 0x5A5A), HWA_FLASH_WRITE_FAILED);
    EXPECT_EQ(Adapter()->PhyFlashInfo.OwnershipHeld, 0);
    EXPECT_FALSE(Phy().norFlash()->writeEnabled());
    EXPECT_EQ(HwaWritePhyFlash8(handle_, 0x101, 0x5A), 0u) << "erased flash takes it";

    hwasim::common::PowerCut power;
    Phy().norFlash()->setPowerCut(&power);
    power.arm(1);
    EXPECT_EQ(HwaWritePhyFlash8(handle_, 0x102, 0x11), 0u) << "the cycle that takes the power still lands";
    EXPECT_EQ(HwaWritePhyFlash8(handle_, 0x103, 0x22), HWA_FLASH_WRITE_FAILED);
    EXPECT_EQ(Flash()[0x103], 0xFF);
    Phy().norFlash()->setPowerCut(nullptr);
}

TEST_F(AquantiaFlash, ImageReadStoresOnlyTheAskedBytes) {
    OpenFlashBoard();
    std::iota(Flash().begin(), Flash().begin() + 16, std::uint8_t{0x40});
    std::vector<u8> buffer(8, 0xEE);
    const std::size_t before = Phy().commands.size();
    ASSERT_EQ(_HwaAquantiaReadPhyFlashImage(handle_, buffer.data(), 6, extphytest::RecordProgress), 0u);
    EXPECT_EQ(buffer, (std::vector<u8>{0x40, 0x41, 0x42, 0x43, 0x44, 0x45, 0xEE, 0xEE}));
    std::size_t reads = 0;
    for (std::size_t i = before; i < Phy().commands.size(); i++)
        reads += Phy().commands[i].control == 0x800B ? 1 : 0;
    EXPECT_EQ(reads, 2u);
    EXPECT_EQ(extphytest::ProgressSeen(), (std::vector<u64>{0, 100}));
}

TEST_F(AquantiaFlash, EraseFailureIsReported) {
    OpenFlashBoard();
    Flash()[0] = 0x12;
    ASSERT_EQ(HwaErasePhyFlash(handle_), 0u);
    EXPECT_EQ(Flash()[0], 0xFF);
    Flash()[0] = 0x12;
    Phy().eraseFails = true;
    EXPECT_EQ(HwaErasePhyFlash(handle_), HWA_FLASH_ERASE_FAILED);
    EXPECT_EQ(Flash()[0], 0x12);
    EXPECT_EQ(Adapter()->PhyFlashInfo.OwnershipHeld, 0);
    EXPECT_FALSE(Phy().norFlash()->writeEnabled());
}

TEST_F(AquantiaFlash, DataFlashNeedsAPowerCycleAfterThePageSizeSwitch) {
    OpenFlashBoard(0x1F2400);
    HWA_PHY_FLASH_INFO info{};
    ASSERT_EQ(HwaDetectPhyFlash(handle_, &info), 0u);
    EXPECT_EQ(HwaAcquirePhyFlashOwnership(handle_), HWA_FLASH_WRITE_FAILED);
    EXPECT_EQ(HwaAcquirePhyFlashOwnership(handle_), HWA_FLASH_WRITE_FAILED) << "no use before a power cycle";
    EXPECT_EQ(Phy().dataFlash()->pageSizeCommands(), 2u);
    u8 byte = 0;
    EXPECT_EQ(HwaReadPhyFlash8(handle_, 0, &byte), HWA_FLASH_WRITE_FAILED);

    Phy().powerOn();
    EXPECT_EQ(Phy().dataFlash()->pageBytes(), 512u);
    std::vector<u8> image(600);
    for (std::size_t i = 0; i < image.size(); i++)
        image[i] = u8(i ^ 0x5C);
    ASSERT_EQ(HwaWritePhyFlashImage(handle_, image.data(), u32(image.size()), 1, nullptr), 0u);
    EXPECT_EQ(Phy().dataFlash()->chipErases(), 1u);
    EXPECT_TRUE(std::equal(image.begin(), image.end(), Flash().begin()));
    const auto programs = Programs();
    ASSERT_EQ(programs.size(), 3u * 64u);
    EXPECT_TRUE(std::all_of(programs.begin(), programs.end(),
                            [](const auto& c) { return (c.control & 0xFF) == 0x82; }));
    std::vector<u8> back(image.size());
    ASSERT_EQ(_HwaAquantiaReadPhyFlashImage(handle_, back.data(), u32(back.size()), nullptr), 0u);
    EXPECT_EQ(back, image);
}

TEST_F(AquantiaFlash, StuckInterfaceTimesOut) {
    OpenFlashBoard();
    HWA_PHY_FLASH_INFO info{};
    ASSERT_EQ(HwaDetectPhyFlash(handle_, &info), 0u);
    u8 byte = 0;
    Phy().nvrStuck = true;
    EXPECT_EQ(HwaReadPhyFlash8(handle_, 0, &byte), HWA_TIMEOUT_ERROR) << "the execute bit never clears";
    EXPECT_EQ(Adapter()->PhyFlashInfo.OwnershipHeld, 0);
    Phy().nvrStuck = false;
    Phy().nvrBusy = true;
    _HwaSetDebugMask(HWA_DEBUG_FLASH);
    (void)Messages();
    EXPECT_EQ(HwaAcquirePhyFlashOwnership(handle_), HWA_TIMEOUT_ERROR);
    EXPECT_TRUE(Contains(Messages(), "Timeout, PHY NVR is busy."));
}

TEST_F(AquantiaFlash, ExternalPhyResetWaitsForTheControlBit) {
    OpenFlashBoard();
    EXPECT_EQ(_HwaResetExternalPhy(handle_), 0u);
    EXPECT_EQ(Phy().resets(), 1u);
    EXPECT_EQ(Phy().read(0x1E, 0xC452) & 3, 0);
    Phy().resetStuck = true;
    EXPECT_EQ(_HwaResetExternalPhy(handle_), HWA_TIMEOUT_ERROR);
}

TEST_F(AquantiaFlash, PageWriterSendsOneProgramPerDwordOfThePage) {
    OpenFlashBoard();
    std::vector<u8> image(300);
    std::iota(image.begin(), image.end(), u8{0});
    // The second page: bytes 256-299 of the image, the rest of the page erased flash.
    ASSERT_EQ(_HwaAquantiaChangePhyNvrConfig(handle_, 4, 0, 3), 0u);
    ASSERT_EQ(_HwaAquantiaSetPhyFlashOffset(handle_, 0x1000), 0u);
    Phy().commands.clear();
    ASSERT_EQ(_HwaAquantiaWritePhyFlashPage(handle_, image.data(), 300, 256), 0u);
    auto programs = Programs();
    ASSERT_EQ(programs.size(), 64u);
    EXPECT_EQ(programs[0].dataLow, 0x0100);
    EXPECT_EQ(programs[0].dataHigh, 0x0302);
    EXPECT_EQ(programs[0].control & 0xC4FF, 0xC402);
    EXPECT_EQ(programs[10].dataLow, 0x2928);
    EXPECT_EQ(programs[10].dataHigh, 0x2B2A);
    EXPECT_EQ(programs[11].dataLow, 0xFFFF);
    EXPECT_EQ(programs[11].dataHigh, 0xFFFF);
    EXPECT_EQ(programs[63].control & 0xC4FF, 0xC002) << "the last dword without the burst bit";
    EXPECT_EQ(Phy().commands.back().control & 0xFF, 0x05) << "the part's status asked for afterwards";

    // The DataFlash part takes its own program opcode.
    OpenFlashBoard(0x1F2400);
    Adapter()->PhyFlashInfo.DeviceId = aquantia_nvr::kDataFlashDeviceId;
    Phy().commands.clear();
    ASSERT_EQ(_HwaAquantiaWritePhyFlashPage(handle_, image.data(), 256, 0), 0u);
    ASSERT_EQ(Programs().size(), 64u);
    EXPECT_EQ(Programs().front().control & 0xC4FF, 0xC482);
    EXPECT_EQ(Phy().commands.back().control & 0xFF, 0xD7);

    // A command that never completes: the page gives up with a time-out on the virtual clock.
    OpenFlashBoard();
    _HwaSetDebugMask(HWA_DEBUG_FLASH);
    (void)Messages();
    Phy().nvrStuck = true;
    EXPECT_EQ(_HwaAquantiaWritePhyFlashPage(handle_, image.data(), 256, 0), HWA_TIMEOUT_ERROR);
    EXPECT_TRUE(Contains(Messages(), "NVR command error."));
}

TEST_F(AquantiaFlash, TheDeviceLayerFallsBackToTheRegisteredPageWriter) {
    OpenFlashBoard();
    std::vector<u8> image(256, 0x5A);
    // No page writer of the family's own: the driver's, which the family registered, writes the page.
    ASSERT_EQ(Adapter()->PrivateFunctions->WriteAquantiaPhyFlashPage, nullptr);
    Phy().commands.clear();
    EXPECT_EQ(_HwaPrivWriteAquantiaPhyFlashPage(handle_, image.data(), 256, 0), 0u);
    EXPECT_EQ(Programs().size(), 64u);
    // A family that installed the driver without registering it: nothing is written.
    Adapter()->PhyFlashPageWriter = nullptr;
    Phy().commands.clear();
    EXPECT_EQ(_HwaPrivWriteAquantiaPhyFlashPage(handle_, image.data(), 256, 0), HWA_NOT_IMPLEMENTED);
    EXPECT_TRUE(Programs().empty());
}

// A family's port for the image reader: its lock is counted and refused from the `refuseFrom`th taking on.
struct PortState {
    unsigned locks = 0;
    unsigned unlocks = 0;
    unsigned refuseFrom = 0; // 0: never
    unsigned nvrAccesses = 0;
};
PortState& ThePort() {
    static PortState state;
    return state;
}
HWA_STATUS PortRead(HWA_ADAPTER_HANDLE handle, u32 reg, u16* value) {
    ThePort().nvrAccesses++;
    return extphytest::MdioRead(handle, 0x1E, reg, value);
}
HWA_STATUS PortWrite(HWA_ADAPTER_HANDLE handle, u32 reg, u16 value) {
    ThePort().nvrAccesses++;
    return extphytest::MdioWrite(handle, 0x1E, reg, value);
}
BOOLEAN PortLock(HWA_ADAPTER_HANDLE) {
    PortState& port = ThePort();
    port.locks++;
    return port.refuseFrom != 0 && port.locks >= port.refuseFrom ? FALSE : TRUE;
}
void PortUnlock(HWA_ADAPTER_HANDLE) {
    ThePort().unlocks++;
}
constexpr HWA_AQUANTIA_NVR_PORT kLockedPort = {
    .Read = PortRead,
    .Write = PortWrite,
    .Lock = PortLock,
    .Unlock = PortUnlock,
    .PauseBytes = 1024,
    .PauseMs = 50,
};

TEST_F(AquantiaFlash, ImageReadThroughAFamilyPortHoldsItsLockAndPauses) {
    OpenFlashBoard();
    for (std::size_t i = 0; i < 3000; i++)
        Flash()[i] = u8(i * 13);
    std::vector<u8> buffer(2050, 0xEE);
    ThePort() = PortState{};
    ASSERT_EQ(_HwaAquantiaReadPhyFlashImageThrough(handle_, buffer.data(), 2050, extphytest::RecordProgress,
                                                   &kLockedPort),
              0u);
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), Flash().begin()));
    // Taken once, and again after the pauses at bytes 0, 1024 and 2048.
    EXPECT_EQ(ThePort().locks, 4u);
    EXPECT_EQ(ThePort().unlocks, 4u);
    EXPECT_GT(ThePort().nvrAccesses, 4u * 512u) << "the NVR commands went through the port";
    EXPECT_EQ(extphytest::ProgressSeen().size(), 10u) << "every 256 bytes and at the end";
    EXPECT_EQ(extphytest::ProgressSeen().back(), 100u);
    EXPECT_EQ(Adapter()->PhyFlashInfo.OwnershipHeld, 0);

    // The lock is refused after the first pause: the read stops, nothing is left held.
    ThePort() = PortState{.refuseFrom = 2};
    extphytest::ProgressSeen().clear();
    EXPECT_EQ(_HwaAquantiaReadPhyFlashImageThrough(handle_, buffer.data(), 2050, extphytest::RecordProgress,
                                                   &kLockedPort),
              HWA_RESOURCE_BUSY);
    EXPECT_EQ(ThePort().locks, 2u);
    EXPECT_EQ(ThePort().unlocks, 1u);
    EXPECT_TRUE(extphytest::ProgressSeen().empty()) << "no progress after a failure";
    EXPECT_EQ(Adapter()->PhyFlashInfo.OwnershipHeld, 0);

    // Refused from the start: no NVR command is sent.
    ThePort() = PortState{.refuseFrom = 1};
    EXPECT_EQ(_HwaAquantiaReadPhyFlashImageThrough(handle_, buffer.data(), 16, nullptr, &kLockedPort),
              HWA_RESOURCE_BUSY);
    EXPECT_EQ(ThePort().nvrAccesses, 0u);
    EXPECT_EQ(ThePort().unlocks, 0u);
}

} // namespace
