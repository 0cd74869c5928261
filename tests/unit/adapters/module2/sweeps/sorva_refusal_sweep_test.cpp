// The first 10-gigabit family's NVM and flash operations with each EEPROM word cycle and each flash program
// or erase refused in turn: every one either succeeds with the clean run's end state or fails with the
// EEPROM, the flash and the library's cached image as before, and a retry without the refusal ends where the
// clean run did. Off the bus, every one of them fails in bounded time and no read hands out all ones.
#include <cstdio>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "../sorva_fixture.h"
#include "refusal_sweep.h"

namespace sorvatest {
namespace {

using hwasim::common::Refusal;
using hwasim::common::Transaction;

constexpr u32 kFreeWord = 0x30;
constexpr u32 kFlashImageBytes = 16;

std::size_t HashOf(std::span<const std::uint8_t> bytes) {
    std::size_t h = 1469598103934665603ull;
    for (std::uint8_t b : bytes) {
        h = (h ^ b) * 1099511628211ull;
    }
    return h;
}

// The boards of the family: the devices differ in the optics they carry, and in the device id word.
constexpr u16 kDevices[] = {SORVA_DEVICE_ID_1, 0x7B13};

struct SweptOperation {
    const char* name;
    std::function<HWA_STATUS(HWA_ADAPTER_HANDLE)> prepare; // may be empty
    std::function<HWA_STATUS(HWA_ADAPTER_HANDLE, u16 device)> run;
    // A flash image write is an erase and programs a byte at a time: once one of them landed the old
    // contents are gone, so a later refused cycle may leave the flash part-written, as long as the call
    // fails and the next run writes it whole.
    bool rewritesFlash = false;
};

// The board's image with word 3 and two free words changed, written over the board's own.
HWA_STATUS WriteImage(HWA_ADAPTER_HANDLE h, u16 device) {
    std::vector<u16> current = GoodImage(device);
    std::vector<u16> image = current;
    image[3] ^= 0x0101;
    image[kFreeWord] = 0x1234;
    image[kFreeWord + 1] = 0x5678;
    return HwaWriteEepromImage(h, image.data(), u32(image.size()), FALSE, current.data());
}

HWA_STATUS SetMac(HWA_ADAPTER_HANDLE h, u16) {
    u8 mac[6] = {0x00, 0xAA, 0x00, 0x12, 0x34, 0x56};
    return HwaWriteMacAddressToEeprom(h, 0, mac);
}

HWA_STATUS WriteFlash(HWA_ADAPTER_HANDLE h, u16) {
    u8 image[kFlashImageBytes];
    for (u32 i = 0; i < kFlashImageBytes; ++i) {
        image[i] = u8(0x30 + i);
    }
    return HwaWriteFlashImage(h, image, kFlashImageBytes, nullptr);
}

const SweptOperation kOperations[] = {
    {"WordWrite", {}, [](HWA_ADAPTER_HANDLE h, u16) { return HwaWriteEeprom16(h, kFreeWord, 0x5AA5); }},
    {"ChecksumUpdate", [](HWA_ADAPTER_HANDLE h) { return HwaWriteEeprom16(h, kFreeWord, 0x5AA5); },
     [](HWA_ADAPTER_HANDLE h, u16) { return HwaUpdateEepromChecksum(h); }},
    {"ImageWrite", {}, WriteImage},
    {"MacAddressSet", {}, SetMac},
    {"FlashErase", {}, [](HWA_ADAPTER_HANDLE h, u16) { return HwaEraseFlashImage(h); }},
    {"FlashImageWrite", {}, WriteFlash, true},
};

struct SweepCase {
    u16 device;
    SweptOperation op;
};

std::vector<SweepCase> Cases() {
    std::vector<SweepCase> cases;
    for (u16 device : kDevices) {
        for (const SweptOperation& op : kOperations) {
            cases.push_back({device, op});
        }
    }
    return cases;
}

class SorvaRefusalSweep : public SorvaTest, public testing::WithParamInterface<SweepCase> {
  protected:
    void BootBoard(u16 device) {
        Boot(device);
        // Flash contents to erase: an erase of a blank part is skipped.
        std::span<std::uint8_t> flash = Model().flash()->memory();
        for (std::size_t i = 0; i < 64; ++i) {
            flash[i] = std::uint8_t(0xC0 + i);
        }
    }
    std::string State() {
        std::ostringstream o;
        o << "eeprom";
        for (std::size_t i = 0; i < SorvaModel::kEepromWords; ++i) {
            o << " " << Model().eepromWord(i);
        }
        o << "\nflash " << HashOf(Model().flash()->memory()) << "\n";
        return o.str();
    }
};

TEST_P(SorvaRefusalSweep, EachRefusedCycleLeavesTheNvmAsBeforeOrAsTheCleanRun) {
    const u16 device = GetParam().device;
    const SweptOperation& op = GetParam().op;
    kestrup_test::RefusalSweep sweep;
    sweep.boot = [this, device, &op] {
        BootBoard(device);
        if (Open() != HWA_SUCCESS || (op.prepare && op.prepare(handle_) != HWA_SUCCESS)) {
            return false;
        }
        Model().refusals().clearLog();
        return true;
    };
    sweep.refusals = []() -> hwasim::common::Refusals& { return Model().refusals(); };
    sweep.state = [this] { return State(); };
    sweep.run = [this, device, &op] { return op.run(handle_, device); };
    if (op.rewritesFlash) {
        sweep.mayProgress = [](std::size_t k, const auto&) { return k > 1; };
        sweep.progressWhy = "the flash was changed before the refused cycle; the next run writes it whole";
    }
    const kestrup_test::RefusalSweepResult result = kestrup_test::RunRefusalSweep(sweep);
    std::printf("%s on 0x%04X: %zu transactions, %zu refusals absorbed, %zu failed\n", op.name, device,
                result.transactions, result.absorbed, result.failed);
}

INSTANTIATE_TEST_SUITE_P(Operations, SorvaRefusalSweep, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<SweepCase>& info) {
                             char device[8];
                             std::snprintf(device, sizeof device, "%04X", info.param.device);
                             return std::string("Device") + device + "_" + info.param.op.name;
                         });

// The function falls off the bus at an EEPROM cycle: every call after it fails, in bounded time, and a read
// leaves its output as it was rather than handing out the all ones it saw.
TEST_F(SorvaTest, OffTheBusEveryNvmCallFailsInBoundedTimeWithoutAllOnesAsData) {
    struct Call {
        const char* name;
        std::function<HWA_STATUS(HWA_ADAPTER_HANDLE, bool* gaveAllOnes)> run;
    };
    const Call calls[] = {
        {"ReadEeprom16",
         [](HWA_ADAPTER_HANDLE h, bool* ones) {
             u16 word = 0x1357;
             const HWA_STATUS s = HwaReadEeprom16(h, 4, &word);
             *ones = word != 0x1357;
             return s;
         }},
        {"CalculateEepromChecksum",
         [](HWA_ADAPTER_HANDLE h, bool* ones) {
             u16 sum = 0x1357;
             const HWA_STATUS s = HwaCalculateEepromChecksum(h, &sum);
             *ones = sum != 0x1357;
             return s;
         }},
        {"ReadFlash8",
         [](HWA_ADAPTER_HANDLE h, bool* ones) {
             u8 byte = 0x5A;
             const HWA_STATUS s = HwaReadFlash8(h, 0x10, &byte);
             *ones = byte == 0xFF;
             return s;
         }},
        {"WriteEeprom16", [](HWA_ADAPTER_HANDLE h, bool*) { return HwaWriteEeprom16(h, kFreeWord, 0x5AA5); }},
        {"UpdateEepromChecksum", [](HWA_ADAPTER_HANDLE h, bool*) { return HwaUpdateEepromChecksum(h); }},
        {"ImageWrite", [](HWA_ADAPTER_HANDLE h, bool*) { return WriteImage(h, SORVA_DEVICE_ID_1); }},
        {"MacAddressSet", [](HWA_ADAPTER_HANDLE h, bool*) { return SetMac(h, 0); }},
        {"FlashErase", [](HWA_ADAPTER_HANDLE h, bool*) { return HwaEraseFlashImage(h); }},
        {"FlashImageWrite", [](HWA_ADAPTER_HANDLE h, bool*) { return WriteFlash(h, 0); }},
    };
    for (const Call& call : calls) {
        SCOPED_TRACE(call.name);
        Boot();
        ASSERT_EQ(Open(), HWA_SUCCESS);
        hwasim::common::RefusalRule rule;
        rule.how = Refusal::OffBus;
        Model().refusals().arm(rule);
        u16 word = 0;
        EXPECT_NE(HwaReadEeprom16(handle_, 0, &word), HWA_SUCCESS);
        ASSERT_TRUE(Model().refusals().offBus());
        const std::uint64_t start = Machine().clock().nowNs();
        bool gaveAllOnes = false;
        EXPECT_NE(call.run(handle_, &gaveAllOnes), HWA_SUCCESS);
        EXPECT_FALSE(gaveAllOnes);
        EXPECT_LT(Machine().clock().nowNs() - start, 10'000'000'000ull) << "virtual ns";
    }
}

} // namespace
} // namespace sorvatest
