// The g129 class's OTP through the device layer: the description the detection stores, reads, the lock-bit
// index, programming with its retries and its failure, refused programming, and the shadow-RAM image write
// of parts without flash. The OTP is programmed only when a caller asks.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "device_api_nvm.h"
#include "g129_adapter_fixture.h"
#include "hwastatus.h"
#include "module0/kelto_otp.h"
#include "module0/shared/vesk_regs.h"

namespace g129otptest {

using g129test::G129AdapterTest;

class G129OtpTest : public G129AdapterTest {
  protected:
    void SetUp() override {
        BootG129(keys_);
        ASSERT_EQ(Open(), HWA_SUCCESS);
        hwahost::sim::ClearTrace();
        _HwaSetDebugMask(HWA_DEBUG_EEPROM);
        (void)Messages();
    }
    std::string keys_;
};

TEST_F(G129OtpTest, OpeningDescribesTheOtpAndProgramsNothing) {
    HWA_OTP_INFO info{};
    ASSERT_EQ(HwaGetOtpInfoStructure(handle_, &info), HWA_SUCCESS);
    EXPECT_EQ(info.WordSize, 4);
    EXPECT_EQ(info.WordCount, 64);
    EXPECT_EQ(info.WordsPerLockBlock, 2);
    EXPECT_EQ(info.Word, 10u);
    u32 size = 0;
    ASSERT_EQ(HwaGetOtpSize(handle_, &size), HWA_SUCCESS);
    EXPECT_EQ(size, 256u);
    // Nothing was programmed or unlocked on the way.
    EXPECT_EQ(Model().otpProgramWrites(), 0u);
    EXPECT_EQ(Model().otpRefusedWrites(), 0u);
    EXPECT_FALSE(Model().otpUnlocked());
}

TEST_F(G129OtpTest, ReadsTheArrayTheLockBitsAndTheProtection) {
    Model().setOtpDword(5, 0xA5A55A5A);
    Model().setOtpLockBit(1, true);
    u32 value = 0;
    ASSERT_EQ(HwaReadOtp32(handle_, 20, &value), HWA_SUCCESS);
    EXPECT_EQ(value, 0xA5A55A5Au);
    // One lock bit per 8 bytes: byte offset 15 is lock bit 1 (0x12224), 16 is lock bit 2.
    struct Case {
        u32 offset;
        u8 bit;
    };
    for (const Case c : {Case{7, 0}, Case{8, 1}, Case{15, 1}, Case{16, 0}}) {
        u8 bit = 0xFF;
        ASSERT_EQ(HwaGetOtpLockBit(handle_, c.offset, &bit), HWA_SUCCESS);
        EXPECT_EQ(bit, c.bit) << c.offset;
    }
    (void)Messages();
    u8 bit = 0;
    ASSERT_EQ(_HwaG129GetOtpLockBit(handle_, 15, &bit), HWA_SUCCESS);
    EXPECT_TRUE(Contains(Messages(), "LockBitIndex\t\t= 00000001"));
    u32 enabled = 7;
    ASSERT_EQ(_HwaG129GetOtpProtectionStatus(handle_, &enabled), HWA_SUCCESS);
    EXPECT_EQ(enabled, 0u);
    Model().g129Knobs().otpProtected = true;
    ASSERT_EQ(_HwaG129GetOtpProtectionStatus(handle_, &enabled), HWA_SUCCESS);
    EXPECT_EQ(enabled, 1u);
}

TEST_F(G129OtpTest, AWriteProgramsBetweenTheUnlockAndTheLock) {
    Model().setOtpDword(10, 0x00000011);
    ASSERT_EQ(HwaWriteOtp32(handle_, 40, 0x00FF0011), HWA_SUCCESS);
    EXPECT_EQ(Model().otpDword(10), 0x00FF0011u);
    EXPECT_EQ(Model().otpProgramWrites(), 1u);
    EXPECT_EQ(RegisterWritesTo(VESK_OTP_CTRL), (std::vector<u32>{VESK_OTP_CTRL_UNLOCK, 0}));
    EXPECT_FALSE(Model().otpUnlocked());
    // A value the dword already holds: one read, no programming write, and still the unlock and the lock.
    hwahost::sim::ClearTrace();
    ASSERT_EQ(_HwaG129WriteOtp32(handle_, 40, 0x00FF0011), HWA_SUCCESS);
    EXPECT_EQ(Model().otpProgramWrites(), 1u);
    EXPECT_TRUE(RegisterWritesTo(VESK_INVM_DATA + 40).empty());
    EXPECT_EQ(RegisterWritesTo(VESK_OTP_CTRL), (std::vector<u32>{VESK_OTP_CTRL_UNLOCK, 0}));
}

// The operations themselves refuse what cannot be done: an offset past the 256 bytes (256 would reach
// the first lock-bit register) and a value that would need a programmed bit cleared. Nothing is
// programmed either way.
TEST_F(G129OtpTest, TheOperationsRefuseOffsetsPastTheArrayAndValuesThatClearBits) {
    Model().setOtpDword(10, 0x00FF0011);
    hwahost::sim::ClearTrace();
    EXPECT_EQ(_HwaG129WriteOtp32(handle_, 40, 0x00000001), HWA_OTP_CANNOT_BE_UPDATED);
    EXPECT_EQ(Model().otpDword(10), 0x00FF0011u);
    EXPECT_TRUE(RegisterWritesTo(VESK_INVM_DATA + 40).empty());
    EXPECT_EQ(RegisterWritesTo(VESK_OTP_CTRL).back(), 0u) << "locked again";

    u32 value = 0;
    u8 bit = 0;
    EXPECT_EQ(_HwaG129ReadOtp32(handle_, 256, &value), HWA_PARAMETER_INVALID);
    EXPECT_EQ(_HwaG129WriteOtp32(handle_, 256, 1), HWA_PARAMETER_INVALID);
    EXPECT_EQ(_HwaG129GetOtpLockBit(handle_, 256, &bit), HWA_PARAMETER_INVALID);
    EXPECT_EQ(_HwaG129SetOtpLockBit(handle_, 0xFFFFFFFF, 1), HWA_PARAMETER_INVALID);
    EXPECT_FALSE(Model().otpLockBit(0));
    EXPECT_EQ(Model().otpProgramWrites(), 0u);
    EXPECT_TRUE(RegisterWritesTo(VESK_OTP_LOCK).empty());
    ASSERT_EQ(_HwaG129ReadOtp32(handle_, 255, &value), HWA_SUCCESS) << "the last byte is inside";
}

TEST_F(G129OtpTest, AWriteThatDoesNotTakeIsRetriedTenTimes) {
    // Three programming writes that leave the cell as it was: the fourth takes.
    Model().g129Knobs().otpWeakWrites = 3;
    ASSERT_EQ(HwaWriteOtp32(handle_, 16, 0x12345678), HWA_SUCCESS);
    EXPECT_EQ(Model().otpDword(4), 0x12345678u);
    EXPECT_EQ(RegisterWritesTo(VESK_INVM_DATA + 16).size(), 4u);
    // A cell that never takes: ten rounds, then "OTP access failed." with what was read last.
    hwahost::sim::ClearTrace();
    (void)Messages();
    Model().g129Knobs().otpWeakWrites = 100;
    EXPECT_EQ(HwaWriteOtp32(handle_, 20, 0x0000F00F), HWA_OTP_ACCESS_FAILED);
    EXPECT_EQ(RegisterWritesTo(VESK_INVM_DATA + 20).size(), 10u);
    EXPECT_EQ(RegisterWritesTo(VESK_OTP_CTRL).back(), 0u);
    const auto lines = Messages();
    EXPECT_TRUE(Contains(lines, "_HwaG129WriteOtp32:\tOTP access failed."));
    EXPECT_TRUE(Contains(lines, "\tByteOffset\t\t= 00000014"));
    EXPECT_TRUE(Contains(lines, "\tBuffer\t\t=0000F00F"));
    EXPECT_TRUE(Contains(lines, "\t\tReg32Value\t\t=00000000"));
}

TEST_F(G129OtpTest, ALockedBlockRefusesProgramming) {
    // Lock bit 3 covers dwords 6 and 7: the device refuses every programming write there.
    ASSERT_EQ(HwaSetOtpLockBit(handle_, 24, 1), HWA_SUCCESS);
    EXPECT_TRUE(Model().otpLockBit(3));
    EXPECT_EQ(RegisterWritesTo(VESK_OTP_LOCK + 12), (std::vector<u32>{1}));
    const unsigned refusedBefore = Model().otpRefusedWrites();
    EXPECT_EQ(HwaWriteOtp32(handle_, 28, 0x1), HWA_OTP_ACCESS_FAILED);
    EXPECT_EQ(Model().otpDword(7), 0u);
    EXPECT_EQ(Model().otpRefusedWrites() - refusedBefore, 10u);
    // A lock bit cannot be taken back.
    EXPECT_EQ(HwaSetOtpLockBit(handle_, 24, 0), HWA_OTP_CANNOT_BE_UPDATED);
}

TEST_F(G129OtpTest, TheStatusWaitTimesOut) {
    // A programming write that keeps the part busy longer than a dword's budget (32 bits x 12 us).
    Model().g129Knobs().otpBitNs = 20000;
    EXPECT_EQ(HwaWriteOtp32(handle_, 0, 0xFFFFFFFF), HWA_OTP_ACCESS_FAILED);
    EXPECT_EQ(RegisterWritesTo(VESK_INVM_DATA).size(), 1u);
    EXPECT_EQ(RegisterWritesTo(VESK_OTP_CTRL).back(), 0u);
    const u64 before = NowUs();
    EXPECT_EQ(_HwaKeltoOtpWaitStatus(handle_, VESK_OTP_CTRL_DONE | VESK_OTP_CTRL_BUSY, 0x2, 384, 5),
              HWA_OTP_ACCESS_FAILED);
    EXPECT_GE(NowUs() - before, 384u);
}

class G129NoFlashTest : public G129AdapterTest {};

TEST_F(G129NoFlashTest, AnImageGoesIntoTheShadowRam) {
    BootG129("flash_size = 0");
    ASSERT_EQ(Open(), HWA_SUCCESS);
    std::vector<u8> image(4098);
    for (std::size_t i = 0; i < image.size(); i++) {
        image[i] = static_cast<u8>(i * 13 + 1);
    }
    for (u32 w = 0; w < 2048; w++) {
        Model().setShadowWord(w, 0xEEEE);
    }
    hwahost::sim::ClearTrace();
    // A part without flash takes an NVM image into its shadow RAM.
    const auto write = Adapter()->Functions.WriteOtpFallback;
    ASSERT_NE(write, nullptr);
    // 4098 bytes are one too many: nothing is written.
    u32 length = 4098;
    EXPECT_EQ(write(handle_, image.data(), &length), HWA_PARAMETER_INVALID);
    EXPECT_TRUE(RegisterWritesTo(VESK_SRWR).empty());
    // 4097 bytes: the shadow RAM cleared, then the 2048 words of the image.
    length = 4097;
    ASSERT_EQ(write(handle_, image.data(), &length), HWA_SUCCESS);
    EXPECT_EQ(RegisterWritesTo(VESK_SRWR).size(), 4096u);
    for (u32 w = 0; w < 2048; w++) {
        ASSERT_EQ(Model().shadowWord(w), static_cast<u16>(image[2 * w] | image[2 * w + 1] << 8)) << w;
    }
    // A word that never completes is a time-out.
    Model().g129Knobs().srwrStuck = true;
    length = 2;
    EXPECT_EQ(write(handle_, image.data(), &length), HWA_TIMEOUT_ERROR);
    // A part with flash has no such write.
    BootG129();
    ASSERT_EQ(Open(), HWA_SUCCESS);
    EXPECT_EQ(Adapter()->Functions.WriteOtpFallback, nullptr);
}

} // namespace g129otptest
