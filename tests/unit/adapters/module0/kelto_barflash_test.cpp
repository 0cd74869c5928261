// Flash access of the gigabit parts with flash behind a BAR, on a g129 of the simulated machine: bit-banged
// access only with the flash interface's grant, the flash write field, the FLA whole-flash erase, the I/O
// window, the image checksum and the verification start.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "device_api.h"
#include "g129_adapter_fixture.h"
#include "hwastatus.h"
#include "hwaflash.h"
#include "module0/kelto_flash.h"
#include "module0/shared/vesk_regs.h"

namespace barflashtest {

using g129test::G129AdapterTest;

// An open flash (not locked, firmware valid): the part is identified by bit-banging its JEDEC id.
const std::string kOpenFlash = "locked = false\nfwsm = 0x8000\n";

class BarFlashTest : public G129AdapterTest {
  protected:
    void OpenWith(const std::string& keys) {
        BootG129(keys);
        ASSERT_EQ(Open(), HWA_SUCCESS);
        hwahost::sim::ClearTrace();
        (void)Messages();
    }
    // The port accesses since the trace was cleared: (write, port, width, the value written; 0 for a read).
    using PortAccess = std::tuple<bool, u64, unsigned, u64>;
    static std::vector<PortAccess> PortAccesses() {
        std::vector<PortAccess> out;
        for (const kestrup_test::TraceAccess& a : kestrup_test::TraceAccesses({.space = hwasim::Space::Io})) {
            out.emplace_back(a.write(), a.address, a.width, a.write() ? a.value : 0);
        }
        return out;
    }
};

TEST_F(BarFlashTest, BitBangingNeedsTheGrant) {
    OpenWith(kOpenFlash);
    u16 id = 0;
    ASSERT_EQ(HwaGetFlashId(handle_, &id), HWA_SUCCESS);
    EXPECT_EQ(id, 0x1F46);
    Model().spiPart()->clearCommands();
    u8 byte = 0;
    ASSERT_EQ(_HwaSerialFlashRead8(handle_, 1, &byte), HWA_SUCCESS);
    EXPECT_EQ(byte, Model().flash()[1]);
    EXPECT_EQ(Model().spiPart()->commands().size(), 1u);
    // The request is given back after the access.
    EXPECT_EQ(Model().peek(VESK_FLA_G129) & VESK_FLA_REQ, 0u);

    // The firmware keeps the interface: the hook waits 10,000 polls 100 us apart, takes its request back
    // and nothing reaches the part.
    Model().g129Knobs().grantWithheld = true;
    Model().spiPart()->clearCommands();
    _HwaSetDebugMask(HWA_DEBUG_FLASH);
    const u64 before = NowUs();
    EXPECT_EQ(_HwaSerialFlashRead8(handle_, 1, &byte), HWA_TIMEOUT_ERROR);
    EXPECT_GE(NowUs() - before, 1000000u);
    EXPECT_EQ(Model().peek(VESK_FLA_G129) & VESK_FLA_REQ, 0u);
    EXPECT_TRUE(
        Contains(Messages(), "Flash access not granted after 10000 polls; the flash is not accessed"));
    EXPECT_EQ(_HwaSerialFlashEraseFlashImage(handle_), HWA_TIMEOUT_ERROR);
    std::vector<u8> buffer(16);
    EXPECT_EQ(_HwaSerialFlashReadImage(handle_, 16, buffer.data(), 0, nullptr, 0), HWA_TIMEOUT_ERROR);
    EXPECT_TRUE(Model().spiPart()->commands().empty());
    EXPECT_NE(Model().flashWord(0), 0xFFFF);
}

TEST_F(BarFlashTest, WithoutTheGrantTheFlashIsNotIdentified) {
    BootG129(kOpenFlash + "grant_withheld = true");
    (void)Open();
    u16 id = 0;
    (void)HwaGetFlashId(handle_, &id);
    EXPECT_NE(id, 0x1F46);
    EXPECT_TRUE(Model().spiPart()->commands().empty());
}

TEST_F(BarFlashTest, FlashWriteFieldAndFlaErase) {
    OpenWith(kOpenFlash + "fla_erase_ms = 20");
    ASSERT_EQ(_HwaKeltoFlashWriteEnable(handle_), HWA_SUCCESS);
    u32 eec = 0;
    ASSERT_EQ(HwaReadMacRegister32(handle_, VESK_EEC, &eec), HWA_SUCCESS);
    EXPECT_EQ(eec & VESK_EEC_FLASH_WRITE_MASK, VESK_EEC_FLASH_WRITE_ENABLE);
    ASSERT_EQ(_HwaKeltoFlashWriteDisable(handle_), HWA_SUCCESS);
    ASSERT_EQ(HwaReadMacRegister32(handle_, VESK_EEC, &eec), HWA_SUCCESS);
    EXPECT_EQ(eec & VESK_EEC_FLASH_WRITE_MASK, VESK_EEC_FLASH_WRITE_DISABLE);

    // The erase runs with the write field cleared and puts EECD back. (The g129's own EraseFlashImage
    // operation erases through FLSW; the FLA erase is the one of the other types from the g124 on.)
    hwahost::sim::ClearTrace();
    ASSERT_EQ(_HwaKeltoFlaEraseFlashImage(handle_), HWA_SUCCESS);
    EXPECT_EQ(Model().flaErases(), 1u);
    EXPECT_EQ(Model().flashWord(0), 0xFFFF);
    const std::vector<u32> eecWrites = RegisterWritesTo(VESK_EEC);
    ASSERT_EQ(eecWrites.size(), 2u);
    EXPECT_EQ(eecWrites[0] & VESK_EEC_FLASH_WRITE_MASK, 0u);
    EXPECT_EQ(eecWrites[1] & VESK_EEC_FLASH_WRITE_MASK, VESK_EEC_FLASH_WRITE_DISABLE);
    EXPECT_EQ(RegisterWritesTo(VESK_FLA), (std::vector<u32>{VESK_FLA_ERASE}));

    // A busy bit that never clears: 100,000 polls 1 ms apart, then "Flash write failed".
    Model().g129Knobs().flaEraseStuck = true;
    _HwaSetDebugMask(HWA_DEBUG_FLASH);
    hwahost::sim::ClearTrace();
    const u64 before = NowUs();
    EXPECT_EQ(_HwaKeltoFlaEraseFlashImage(handle_), HWA_FLASH_WRITE_FAILED);
    EXPECT_GE(NowUs() - before, 100000000u);
    EXPECT_TRUE(
        Contains(Messages(), "FLA bit indicates flash is busy and is not clearing. Erase did not succeed."));
    EXPECT_EQ(RegisterWritesTo(VESK_EEC).back() & VESK_EEC_FLASH_WRITE_MASK, VESK_EEC_FLASH_WRITE_DISABLE);
}

TEST_F(BarFlashTest, TheIoWindowSelectsTheLocationThenMovesTheData) {
    OpenWith(kOpenFlash);
    u32 v32 = 0;
    u16 v16 = 0;
    u8 v8 = 0;
    ASSERT_EQ(_HwaKeltoIoReadFlash16(handle_, 0x103, &v16), HWA_SUCCESS);
    ASSERT_EQ(_HwaKeltoIoReadFlash8(handle_, 0x103, &v8), HWA_SUCCESS);
    ASSERT_EQ(_HwaKeltoIoReadFlash32(handle_, 0x100, &v32), HWA_SUCCESS);
    ASSERT_EQ(_HwaKeltoIoWriteFlash16(handle_, 0x11, 0xBEEF), HWA_SUCCESS);
    ASSERT_EQ(_HwaKeltoIoWriteFlash8(handle_, 0x12, 0x5A), HWA_SUCCESS);
    ASSERT_EQ(_HwaKeltoIoWriteFlash32(handle_, 0x20, 0x12345678), HWA_SUCCESS);
    const std::vector<PortAccess> expected = {
        {true, 0xE000, 4, 0x80103}, {false, 0xE005, 2, 0},      {true, 0xE000, 4, 0x80103},
        {false, 0xE007, 1, 0},      {true, 0xE000, 4, 0x80100}, {false, 0xE004, 4, 0},
        {true, 0xE000, 4, 0x80011}, {true, 0xE005, 2, 0xBEEF},  {true, 0xE000, 4, 0x80012},
        {true, 0xE006, 1, 0x5A},    {true, 0xE000, 4, 0x80020}, {true, 0xE004, 4, 0x12345678},
    };
    EXPECT_EQ(PortAccesses(), expected);

    // Only the flash: past its end, or wrapped round to the registers below it, nothing is selected.
    const u32 size = Adapter()->FlashInfo.FlashSize;
    ASSERT_GT(size, 4u);
    hwahost::sim::ClearTrace();
    EXPECT_EQ(_HwaKeltoIoReadFlash32(handle_, size - 2, &v32), HWA_FLASH_INDEX_BAD);
    EXPECT_EQ(_HwaKeltoIoReadFlash8(handle_, size, &v8), HWA_FLASH_INDEX_BAD);
    EXPECT_EQ(_HwaKeltoIoWriteFlash32(handle_, 0xFFF80000u, 0xDEADBEEF), HWA_FLASH_INDEX_BAD);
    EXPECT_EQ(_HwaKeltoIoWriteFlash16(handle_, size - 1, 0xBEEF), HWA_FLASH_INDEX_BAD);
    EXPECT_EQ(_HwaKeltoIoWriteFlash8(handle_, 0xFFFFFFFFu, 1), HWA_FLASH_INDEX_BAD);
    EXPECT_TRUE(PortAccesses().empty());
    EXPECT_EQ(_HwaKeltoIoReadFlash16(handle_, size - 2, &v16), HWA_SUCCESS);
    EXPECT_EQ(_HwaKeltoIoReadFlash16(handle_, 0, nullptr), HWA_PARAMETER_INVALID);
    EXPECT_EQ(_HwaKeltoIoReadFlash32(nullptr, 0, &v32), HWA_ADAPTER_HANDLE_INVALID);
    EXPECT_EQ(_HwaKeltoIoWriteFlash8(nullptr, 0, 1), HWA_ADAPTER_HANDLE_INVALID);
}

TEST(KeltoImageChecksum, WordSixtyThreeMakesTheSum) {
    struct Case {
        const char* name;
        u16 fill;
        u16 expected;
    };
    // 63 words of 0x0300 sum to 0xBD00 (mod 2^16); of 0x0000 to 0; one pattern sums to 0xBABA already.
    const Case cases[] = {{"zeros", 0x0000, 0xBABA}, {"0x0300", 0x0300, 0xFDBA}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<u8> image(128, 0xEE);
        for (u32 w = 0; w < 63; w++) {
            image[2 * w] = static_cast<u8>(c.fill);
            image[2 * w + 1] = static_cast<u8>(c.fill >> 8);
        }
        ASSERT_EQ(_HwaKeltoUpdateImageChecksum(image.data()), HWA_SUCCESS);
        EXPECT_EQ(image[126] | image[127] << 8, c.expected);
    }
    std::vector<u8> image(128, 0);
    image[0] = 0xBA;
    image[1] = 0xBA;
    ASSERT_EQ(_HwaKeltoUpdateImageChecksum(image.data()), HWA_SUCCESS);
    EXPECT_EQ(image[126] | image[127] << 8, 0x0000);
    EXPECT_EQ(_HwaKeltoUpdateImageChecksum(nullptr), HWA_PARAMETER_INVALID);
}

TEST_F(BarFlashTest, TheG112KeepsItsNvmOnly) {
    OpenWith(kOpenFlash);
    u32 offset = 0x40;
    ASSERT_EQ(_HwaKeltoGetFlashVerifyStartOffset(handle_, nullptr, 0, &offset), HWA_SUCCESS);
    EXPECT_EQ(offset, 0x40u);
    // The same adapter taken as a g112: verification starts 8 KB further on, and an image that does not
    // fit behind the kept NVM is refused before anything is read or written.
    const u64 saved = Adapter()->MacType;
    Adapter()->MacType = (saved & ~u64{0xFFFF}) | HWA_KELTO_MAC_G112;
    ASSERT_EQ(_HwaKeltoGetFlashVerifyStartOffset(handle_, nullptr, 0, &offset), HWA_SUCCESS);
    EXPECT_EQ(offset, 0x2040u);
    HWA_FLASH_INFO info{};
    ASSERT_EQ(HwaGetFlashInfoStructure(handle_, &info), HWA_SUCCESS);
    std::vector<u8> image(info.ChipSize - 0x2000 + 1, 0);
    hwahost::sim::ClearTrace();
    EXPECT_EQ(
        _HwaKeltoWriteFlashImagePreserveNvm(handle_, image.data(), static_cast<u32>(image.size()), nullptr),
        HWA_FLASH_IMAGE_BAD);
    EXPECT_EQ(_HwaKeltoWriteFlashImagePreserveNvm(handle_, nullptr, 16, nullptr), HWA_FLASH_IMAGE_BAD);
    EXPECT_TRUE(RegisterWritesTo(VESK_FLA_G129).empty());

    // An image goes behind the first 8 KB, which are written back as the flash held them.
    Adapter()->Functions.ReadFlash8 = _HwaSerialFlashRead8;
    std::vector<u8> before(Model().flash().begin(), Model().flash().begin() + 0x2000);
    std::vector<u8> small(0x100);
    for (std::size_t i = 0; i < small.size(); i++) {
        small[i] = static_cast<u8>(0xC0 ^ i);
    }
    ASSERT_EQ(
        _HwaKeltoWriteFlashImagePreserveNvm(handle_, small.data(), static_cast<u32>(small.size()), nullptr),
        HWA_SUCCESS);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), Model().flash().begin()));
    EXPECT_TRUE(std::equal(small.begin(), small.end(), Model().flash().begin() + 0x2000));
    Adapter()->MacType = saved;
}

// The g112's erase clears the flash behind the NVM; a part whose erase unit would reach into the NVM is
// refused with nothing erased.
TEST_F(BarFlashTest, TheG112EraseKeepsTheNvmSectors) {
    OpenWith(kOpenFlash);
    const u64 saved = Adapter()->MacType;
    Adapter()->MacType = (saved & ~u64{0xFFFF}) | HWA_KELTO_MAC_G112;
    // The description as it stands (the g129's own identification would bind its part again).
    const auto describe = Adapter()->Functions.GetFlashInfoStructure;
    Adapter()->Functions.GetFlashInfoStructure = nullptr;
    HWA_FLASH_PART& part = Adapter()->FlashInfo.BoundPart;
    const HWA_FLASH_PART bound = part;
    ASSERT_NE(part.SmallSector, 0u);
    const std::vector<u8> before(Model().flash().begin(), Model().flash().end());

    part.SmallSector = 0;
    part.LargeSector = 0x10000;
    EXPECT_EQ(_HwaKeltoEraseFlashImagePreserveNvm(handle_), HWA_FLASH_INDEX_BAD);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), Model().flash().begin()))
        << "a 64 KB unit holds the NVM: nothing erased";

    part = bound;
    ASSERT_EQ(_HwaKeltoEraseFlashImagePreserveNvm(handle_), HWA_SUCCESS);
    const std::vector<u8> after(Model().flash().begin(), Model().flash().end());
    EXPECT_TRUE(std::equal(before.begin(), before.begin() + 0x2000, after.begin()));
    EXPECT_TRUE(std::all_of(after.begin() + 0x2000, after.begin() + Adapter()->FlashInfo.FlashSize,
                            [](u8 b) { return b == 0xFF; }));
    Adapter()->Functions.GetFlashInfoStructure = describe;
    Adapter()->MacType = saved;
}

// The first 8 KB are never erased on the way: power lost at any program or erase cycle of the write
// leaves the NVM as it was.
TEST_F(BarFlashTest, TheG112NvmSurvivesAPowerCutAtEveryCycle) {
    std::vector<u8> image(0x1800);
    for (std::size_t i = 0; i < image.size(); i++) {
        image[i] = static_cast<u8>(0x5A ^ (i * 7));
    }
    for (u32 cut = 1; cut <= 8; cut++) {
        SCOPED_TRACE(cut);
        OpenWith(kOpenFlash + "power_loss_after = " + std::to_string(cut) + "\n");
        const u64 saved = Adapter()->MacType;
        Adapter()->MacType = (saved & ~u64{0xFFFF}) | HWA_KELTO_MAC_G112;
        Adapter()->Functions.ReadFlash8 = _HwaSerialFlashRead8;
        const std::vector<u8> nvm(Model().flash().begin(), Model().flash().begin() + 0x2000);
        (void)_HwaKeltoWriteFlashImagePreserveNvm(handle_, image.data(), static_cast<u32>(image.size()), nullptr);
        EXPECT_FALSE(std::equal(image.begin(), image.end(), Model().flash().begin() + 0x2000))
            << "the cut came during the write";
        EXPECT_TRUE(std::equal(nvm.begin(), nvm.end(), Model().flash().begin()));
        Adapter()->MacType = saved;
    }
}

} // namespace barflashtest
