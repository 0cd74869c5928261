// The g129's module update and its authenticated firmware update with each device transaction refused in
// turn, and with the device gone from the bus at each of them. A refused step either fails with the flash as
// before, or leaves a flash whose NVM verifies and still carries the board's MAC address (a sector erased
// before its program is such a step), which the next run completes; the retry ends where the clean run did.
#include <cstring>
#include <functional>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "../g129_flash_fixture.h"
#include "device_api2.h"
#include "module0/kelto_g129_flash.h"
#include "hwastatus.h"
#include "refusal_sweep.h"
#include "module0/shared/vesk_regs.h"
#include "sweep_checks.h"

namespace g129updatesweep {
namespace {

using g129flashtest::G129FlashTest;
using hwasim::gbe::GbeG129Model;

// The shadow-RAM words that point at the running firmware and at the free area, and the checksum word.
constexpr u32 kFirmwarePointerWord = HWA_KELTO_NVM_FW_POINTER;
constexpr u32 kFreeAreaPointerWord = HWA_KELTO_NVM_FPA_POINTER;
constexpr u32 kChecksumWord = VESK_NVM_CHECKSUM_REG;

struct UpdateOperation {
    const char* name;
    u32 module;
    u32 offset; // into the new image the clean run writes
    u32 length;
};

void PrintTo(const UpdateOperation& op, std::ostream* out) {
    *out << op.name;
}

// The option ROM's first 0x100 bytes, and the firmware (authenticated by the device, then adopted with a
// shadow-RAM commit).
const UpdateOperation kOperations[] = {
    {"ModuleUpdate", 7, 0x2000, 0x100},
    {"FirmwareUpdate", 20, 0x3000, 0x1000},
};

class G129UpdateRefusalSweep : public G129FlashTest, public testing::WithParamInterface<UpdateOperation> {
  protected:
    bool Boot() {
        const std::vector<std::uint8_t> flash = CompactFlash(1);
        BootG129("g129", "", &flash);
        if (testing::Test::HasFatalFailure() || Open() != HWA_SUCCESS) {
            return false;
        }
        Model().refusals().clearLog();
        return true;
    }

    HWA_STATUS Run(const UpdateOperation& op) {
        std::vector<u8> image = CompactFlash(2);
        return Adapter()->Functions.UpdateFlashModule(handle_, op.module, 0, image.data() + op.offset, op.length);
    }

    // The flash as the device holds it and the semaphores the host takes.
    std::string State() {
        std::size_t h = 1469598103934665603ull;
        for (u8 b : Model().flash()) {
            h = (h ^ b) * 1099511628211ull;
        }
        std::ostringstream o;
        o << "flash " << h << " swsm " << (Model().peek(hwasim::gbe::reg::kSwsm) & 3u) << "\n";
        return o.str();
    }

    // What an update that adopted its image in the other area must share with the clean run's end: the
    // running firmware's bytes, the option ROM and the rest of the flash past the shadow-RAM banks but the
    // two firmware areas, and every shadow-RAM word but the two pointers and the checksum they change.
    std::string Settled() {
        const u32 running = GbeG129Model::DecodePointer(Model().shadowWord(kFirmwarePointerWord));
        const u32 free = GbeG129Model::DecodePointer(Model().shadowWord(kFreeAreaPointerWord));
        const u32 areaBytes = Model().shadowWord(HWA_KELTO_NVM_FPA_SIZE) * HWA_KELTO_FLASH_SECTOR_BYTES;
        std::span<const u8> flash = Model().flash();
        std::size_t firmware = 1469598103934665603ull;
        std::size_t rest = firmware;
        for (std::size_t i = 0; i < flash.size(); i++) {
            const bool inRunning = i >= running && i < running + areaBytes;
            const bool inFree = i >= free && i < free + areaBytes;
            if (inRunning) {
                firmware = (firmware ^ flash[i]) * 1099511628211ull;
            } else if (!inFree && i >= 2 * GbeG129Model::kBankBytes) {
                rest = (rest ^ flash[i]) * 1099511628211ull;
            }
        }
        std::ostringstream o;
        o << "firmware " << firmware << " rest " << rest << " swsm " << (Model().peek(hwasim::gbe::reg::kSwsm) & 3u)
          << "\nwords";
        for (u32 w = 0; w < GbeG129Model::kShadowWords; w++) {
            if (w != kFirmwarePointerWord && w != kFreeAreaPointerWord && w != kChecksumWord) {
                o << " " << Model().shadowWord(w);
            }
        }
        o << "\n";
        return o.str();
    }

    // What a failed run may leave instead of the flash as before: an NVM that verifies, with the station
    // address words CompactFlash gives the board.
    bool NvmVerifiesWithTheBoardsAddress() {
        static constexpr u16 kBoard[3] = {0xAA00, 0x3412, 0x5634};
        return keltosweep::NvmVerifiesWithAddress(handle_, kBoard);
    }

    kestrup_test::RefusalSweep Sweep(const UpdateOperation& op) {
        kestrup_test::RefusalSweep s;
        s.boot = [this] { return Boot(); };
        s.refusals = []() -> hwasim::common::Refusals& { return Model().refusals(); };
        s.state = [this] { return State(); };
        s.run = [this, op] { return Run(op); };
        s.mayProgress = [this](std::size_t, const std::vector<hwasim::common::LoggedTransaction>&) {
            return NvmVerifiesWithTheBoardsAddress();
        };
        s.progressWhy = "a sector erased before its program, the NVM verifying with the board's address";
        return s;
    }
};

TEST_P(G129UpdateRefusalSweep, EveryRefusedTransactionFailsCleanlyOrLeavesAVerifyingNvm) {
    if (GetParam().module == HWA_KELTO_MODULE_FIRMWARE) {
        GTEST_SKIP() << "swept below: a retry after an adoption ends in the other area";
    }
    const kestrup_test::RefusalSweepResult r = kestrup_test::RunRefusalSweep(Sweep(GetParam()));
    std::printf("  g129 %s: %zu transactions, %zu refusals absorbed, %zu failed\n", GetParam().name,
                r.transactions, r.absorbed, r.failed);
}

// The firmware update: once the device adopted the new firmware, the firmware pointer names the free area
// it was written to and the free-area pointer the old firmware's area, so the next update goes there. A
// refused step either fails with the flash as before (a retry ends where the clean run did), or leaves the
// NVM verifying with the board's address and either the old firmware running (only the free area took the
// new image; a retry ends where the clean run did) or the new one adopted, which cannot be taken back: a
// retry then writes the image again into the other area and adopts it, ending with the clean run's
// firmware running and the clean run's words (but the two pointers, which name the other areas).
TEST_P(G129UpdateRefusalSweep, EveryRefusedFirmwareStepFailsCleanlyOrLeavesTheFirmwareAdopted) {
    const UpdateOperation& op = GetParam();
    if (op.module != HWA_KELTO_MODULE_FIRMWARE) {
        GTEST_SKIP() << "swept above";
    }
    const kestrup_test::RefusalSweep s = Sweep(op);
    ASSERT_TRUE(s.boot());
    const std::string before = State();
    const u16 oldFirmware = NvmWord(handle_, kFirmwarePointerWord);
    const u16 oldFreeArea = NvmWord(handle_, kFreeAreaPointerWord);
    ASSERT_EQ(s.run(), HWA_SUCCESS) << "the clean run";
    const std::size_t transactions = Model().refusals().log().size();
    const std::string cleanEnd = State();
    const std::string cleanSettled = Settled();
    ASSERT_EQ(NvmWord(handle_, kFirmwarePointerWord), oldFreeArea) << "the free area's image adopted";
    ASSERT_EQ(NvmWord(handle_, kFreeAreaPointerWord), oldFirmware) << "the old firmware's area freed";
    // A second update after a clean one goes to the old firmware's area and runs from there.
    ASSERT_EQ(s.run(), HWA_SUCCESS) << "a second firmware update after a clean one";
    EXPECT_EQ(NvmWord(handle_, kFirmwarePointerWord), oldFirmware);
    EXPECT_EQ(NvmWord(handle_, kFreeAreaPointerWord), oldFreeArea);
    EXPECT_EQ(Settled(), cleanSettled) << "the second update runs another firmware";
    EXPECT_TRUE(NvmVerifiesWithTheBoardsAddress());

    std::size_t failed = 0;
    std::size_t adopted = 0;
    for (std::size_t k = 1; k <= transactions; k++) {
        SCOPED_TRACE(testing::Message() << "transaction " << k << " of " << transactions << " refused");
        ASSERT_TRUE(s.boot());
        hwasim::common::RefusalRule rule;
        rule.at = k;
        Model().refusals().arm(rule);
        const HWA_STATUS status = s.run();
        Model().refusals().disarm();
        if (status == HWA_SUCCESS) {
            EXPECT_EQ(State(), cleanEnd) << "success reported, but the end state is not the clean run's";
            continue;
        }
        failed++;
        const std::string after = State();
        if (after == before) {
            EXPECT_EQ(s.run(), HWA_SUCCESS) << "the retry without the fault";
            EXPECT_EQ(State(), cleanEnd) << "the retry's end state is not the clean run's";
            continue;
        }
        EXPECT_TRUE(NvmVerifiesWithTheBoardsAddress());
        const u16 firmware = NvmWord(handle_, kFirmwarePointerWord);
        if (firmware == oldFirmware) {
            // Only the free area took the new image: the retry writes it again and completes.
            EXPECT_EQ(s.run(), HWA_SUCCESS) << "the retry before the adoption";
            EXPECT_EQ(State(), cleanEnd) << "the retry's end state is not the clean run's";
            continue;
        }
        adopted++;
        EXPECT_EQ(firmware, oldFreeArea) << "the firmware pointer is neither the old one nor the new one";
        EXPECT_EQ(NvmWord(handle_, kFreeAreaPointerWord), oldFirmware) << "the old firmware's area not freed";
        EXPECT_EQ(s.run(), HWA_SUCCESS) << "the retry after the adoption";
        EXPECT_EQ(NvmWord(handle_, kFirmwarePointerWord), oldFirmware) << "the retry's image not adopted";
        EXPECT_EQ(Settled(), cleanSettled) << "the retry did not end with the clean run's firmware and words";
        EXPECT_TRUE(NvmVerifiesWithTheBoardsAddress());
    }
    std::printf("  g129 %s: %zu transactions, %zu failed, %zu of them with the firmware adopted\n", op.name,
                transactions, failed, adopted);
}

// Off the bus at each transaction in turn: the update fails, in bounded virtual time.
TEST_P(G129UpdateRefusalSweep, ADeviceGoneFromTheBusFailsTheUpdateInBoundedTime) {
    kestrup_test::RunOffBusSweepInBoundedTime(Sweep(GetParam()), keltosweep::kOffBusBoundUs);
}

INSTANTIATE_TEST_SUITE_P(Operations, G129UpdateRefusalSweep, testing::ValuesIn(kOperations),
                         [](const testing::TestParamInfo<UpdateOperation>& info) { return info.param.name; });

} // namespace
} // namespace g129updatesweep
