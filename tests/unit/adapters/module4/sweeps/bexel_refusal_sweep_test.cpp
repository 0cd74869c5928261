// The iWARP family's NVM and flash operations with each EEPROM word command and each flash program or
// erase refused in turn: every one either succeeds with the clean run's end state or fails with the
// EEPROM and the flash as before, and a retry without the refusal ends where the clean run did. Off the
// bus, every one of them fails in bounded time and no read hands out all ones.
#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "../bexel_fixture.h"
#include "device_api.h"
#include "device_api2.h"
#include "hwastatus.h"
#include "refusal_sweep.h"

namespace bexeltest {
namespace {

using hwasim::common::Refusal;

constexpr u32 kFlashImageBytes = 16;

std::size_t HashOf(std::span<const std::uint8_t> bytes) {
    std::size_t h = 1469598103934665603ull;
    for (std::uint8_t b : bytes) {
        h = (h ^ b) * 1099511628211ull;
    }
    return h;
}

// A word of section 3, which no checksum covers, and one of section 2, which the checksum does.
u32 Section3Word() {
    return Image{}.Starts()[2] + 3;
}
u32 Section2Word() {
    return Image{}.Starts()[1] + 20;
}

struct SweptOperation {
    const char* name;
    std::function<HWA_STATUS(HWA_ADAPTER_HANDLE)> prepare; // may be empty
    std::function<HWA_STATUS(HWA_ADAPTER_HANDLE)> run;
    // A flash image write erases and programs: once one cycle landed the old contents are gone, so a later
    // refused cycle may leave the flash part-written, as long as the call fails and the next run writes it.
    bool rewritesFlash = false;
};

// The board's image with a word of section 2 and one of section 3 changed, written over the board's own.
HWA_STATUS WriteImage(HWA_ADAPTER_HANDLE h) {
    std::vector<u16> current = Image{}.Words();
    std::vector<u16> image = current;
    image[Section2Word()] = 0x1234;
    image[Section3Word()] = 0x5678;
    return HwaWriteEepromImage(h, image.data(), u32(image.size()), TRUE, current.data());
}

HWA_STATUS SetMac(HWA_ADAPTER_HANDLE h) {
    u8 mac[6] = {0x00, 0x1B, 0x78, 0x12, 0x34, 0x56};
    return HwaWriteMacAddressToEeprom(h, 0, mac);
}

HWA_STATUS WriteFlash(HWA_ADAPTER_HANDLE h) {
    u8 image[kFlashImageBytes];
    for (u32 i = 0; i < kFlashImageBytes; ++i) {
        image[i] = u8(0x30 + i);
    }
    return HwaWriteFlashImage(h, image, kFlashImageBytes, nullptr);
}

const SweptOperation kOperations[] = {
    {"WordWrite", {}, [](HWA_ADAPTER_HANDLE h) { return HwaWriteEeprom16(h, Section3Word(), 0x5AA5); }},
    {"ChecksumUpdate", [](HWA_ADAPTER_HANDLE h) { return HwaWriteEeprom16(h, Section2Word(), 0x5AA5); },
     [](HWA_ADAPTER_HANDLE h) { return HwaUpdateEepromChecksum(h); }},
    {"ImageWrite", {}, WriteImage},
    {"MacAddressSet", {}, SetMac},
    {"FlashErase", {}, [](HWA_ADAPTER_HANDLE h) { return HwaEraseFlashImage(h); }},
    {"FlashImageWrite", {}, WriteFlash, true},
};

struct SweepCase {
    u32 port;
    SweptOperation op;
};

std::vector<SweepCase> Cases() {
    std::vector<SweepCase> cases;
    for (u32 port : {0u, 1u}) {
        for (const SweptOperation& op : kOperations) {
            cases.push_back({port, op});
        }
    }
    return cases;
}

class BexelRefusalSweep : public BexelTest, public testing::WithParamInterface<SweepCase> {
  protected:
    std::string State(u32 port) {
        std::ostringstream o;
        o << "eeprom";
        for (std::size_t i = 0; i < hwasim::bexel::kEepromWords; ++i) {
            o << " " << Model(port).eepromWord(i);
        }
        o << "\nflash " << HashOf(Model(port).flash()->memory()) << "\n";
        return o.str();
    }
};

TEST_P(BexelRefusalSweep, EachRefusedCommandLeavesTheNvmAsBeforeOrAsTheCleanRun) {
    const u32 port = GetParam().port;
    const SweptOperation& op = GetParam().op;
    kestrup_test::RefusalSweep sweep;
    sweep.boot = [this, port, &op] {
        Boot();
        // Flash contents to erase.
        for (std::size_t i = 0; i < 64; ++i) {
            Model(port).flash()->memory()[i] = std::uint8_t(0xC0 + i);
        }
        if (Open(port) != HWA_SUCCESS || (op.prepare && op.prepare(Handle(port)) != HWA_SUCCESS)) {
            return false;
        }
        Model(port).refusals().clearLog();
        return true;
    };
    sweep.refusals = [port]() -> hwasim::common::Refusals& { return Model(port).refusals(); };
    sweep.state = [this, port] { return State(port); };
    sweep.run = [this, port, &op] { return op.run(Handle(port)); };
    if (op.rewritesFlash) {
        sweep.mayProgress = [](std::size_t k, const auto&) { return k > 1; };
        sweep.progressWhy = "the flash was changed before the refused cycle; the next run writes it whole";
    }
    const kestrup_test::RefusalSweepResult result = kestrup_test::RunRefusalSweep(sweep);
    std::printf("%s on port %u: %zu transactions, %zu refusals absorbed, %zu failed\n", op.name, port,
                result.transactions, result.absorbed, result.failed);
}

INSTANTIATE_TEST_SUITE_P(Operations, BexelRefusalSweep, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<SweepCase>& info) {
                             return "Port" + std::to_string(info.param.port) + "_" + info.param.op.name;
                         });

// The function falls off the bus at an EEPROM command: every call after it fails, in bounded time, and a
// read leaves its output as it was rather than handing out the all ones it saw.
TEST_F(BexelTest, OffTheBusEveryNvmCallFailsInBoundedTimeWithoutAllOnesAsData) {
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
             *ones = sum != 0x1357 && sum != 0;
             return s;
         }},
        {"ReadFlash8",
         [](HWA_ADAPTER_HANDLE h, bool* ones) {
             u8 byte = 0x5A;
             const HWA_STATUS s = HwaReadFlash8(h, 0x10, &byte);
             *ones = byte == 0xFF;
             return s;
         }},
        {"WriteEeprom16", [](HWA_ADAPTER_HANDLE h, bool*) { return HwaWriteEeprom16(h, Section3Word(), 0x5AA5); }},
        {"UpdateEepromChecksum", [](HWA_ADAPTER_HANDLE h, bool*) { return HwaUpdateEepromChecksum(h); }},
        {"ImageWrite", [](HWA_ADAPTER_HANDLE h, bool*) { return WriteImage(h); }},
        {"MacAddressSet", [](HWA_ADAPTER_HANDLE h, bool*) { return SetMac(h); }},
        {"FlashErase", [](HWA_ADAPTER_HANDLE h, bool*) { return HwaEraseFlashImage(h); }},
        {"FlashImageWrite", [](HWA_ADAPTER_HANDLE h, bool*) { return WriteFlash(h); }},
    };
    for (const Call& call : calls) {
        SCOPED_TRACE(call.name);
        Boot();
        ASSERT_EQ(Open(), HWA_SUCCESS);
        hwasim::common::RefusalRule rule;
        rule.how = Refusal::OffBus;
        Model().refusals().arm(rule);
        u16 word = 0;
        EXPECT_NE(HwaReadEeprom16(Handle(), 0, &word), HWA_SUCCESS);
        ASSERT_TRUE(Model().refusals().offBus());
        const std::uint64_t start = hwahost::sim::CurrentMachine().clock().nowNs();
        bool gaveAllOnes = false;
        EXPECT_NE(call.run(Handle(), &gaveAllOnes), HWA_SUCCESS);
        EXPECT_FALSE(gaveAllOnes);
        EXPECT_LT(hwahost::sim::CurrentMachine().clock().nowNs() - start, 30'000'000'000ull) << "virtual ns";
    }
}

} // namespace
} // namespace bexeltest
