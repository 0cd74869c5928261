// The 10-gigabit family's operations that take the software/firmware semaphore (SMBI, REGSMP, the
// resource bits of SW_FW_SYNC and the t106_a's PHY token) around a PHY access, an NVM word, a module's I2C
// byte or the management interface, on every generation, with each grant and each transaction inside
// turned down in turn: refused once, withheld from then on, and held by another agent for good. However
// the run ends, no bit it took is left set (the next caller or the firmware would be locked out) and no
// bit another agent holds is cleared. With the function gone from the bus every operation fails in
// bounded time.
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "../tundro_fixture.h"
#include "device_api.h"
#include "hwastatus.h"
#include "refusal_sweep.h"
#include "module3/shared/tundro_regs.h"

namespace tundro_semaphore_sweep_test {
namespace {

using hwasim::common::Refusal;
using hwasim::common::Transaction;
using tundrotest::TundroTest;

// How long an operation may take to find the function gone.
constexpr u64 kOffBusBoundUs = 10ull * 1000 * 1000;
// A word of the checksummed header no test board gives a meaning.
constexpr u32 kFreeWord = 0x30;

struct Case {
    std::string name;
    const char* chip;
    const char* keys;
    HWA_STATUS (*run)(HWA_ADAPTER_HANDLE);
};

void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

HWA_STATUS PhyRead(HWA_ADAPTER_HANDLE h) {
    u16 id = 0;
    return HwaReadPhyRegister16(h, 2, &id);
}

HWA_STATUS PhyWrite(HWA_ADAPTER_HANDLE h) {
    return HwaWritePhyRegister16(h, 0x1E, 0x0101);
}

HWA_STATUS WordRead(HWA_ADAPTER_HANDLE h) {
    u16 word = 0;
    return HwaReadEeprom16(h, kFreeWord, &word);
}

HWA_STATUS ModuleByteRead(HWA_ADAPTER_HANDLE h) {
    u8 value = 0;
    return HwaReadI2CEeprom8(h, 0, &value);
}

// The PHY through MDIO under its port's resource bit (the t101's and t104's scan for it first, one bracket
// per address), the NVM word read under the EEPROM bit (the shadow RAM on the t104, through the firmware
// with the management bit from the t105 on; the t101's and t102's EERD read takes none, and their
// bit-banged writes are the family's refusal sweep's rows), and the module's I2C byte under the port's
// bit.
std::vector<Case> Cases() {
    std::vector<Case> cases;
    for (const char* chip : {"t101", "t102", "t104", "t105"}) {
        const std::string c = chip;
        cases.push_back({c + "_PhyRegisterRead", chip, "", PhyRead});
        cases.push_back({c + "_PhyRegisterWrite", chip, "", PhyWrite});
    }
    for (const char* chip : {"t104", "t105", "t106_x", "t106_a"}) {
        cases.push_back({std::string(chip) + "_NvmWordRead", chip, "", WordRead});
    }
    for (const char* chip : {"t102", "t104", "t105", "t106_x"}) {
        cases.push_back(
            {std::string(chip) + "_ModuleByteRead", chip, "module = \"sfp_dual_sr\"\n", ModuleByteRead});
    }
    return cases;
}

class TundroSemaphoreSweep : public TundroTest, public testing::WithParamInterface<Case> {
  protected:
    bool T106a() const { return std::string(GetParam().chip) == "t106_a"; }
    u32 SwsmAt() const { return T106a() ? TUNDRO_SWSM_T106_A : TUNDRO_SWSM; }
    u32 SwFwAt() const { return T106a() ? TUNDRO_SW_FW_SYNC_T106_A : TUNDRO_SW_FW_SYNC; }

    bool Fresh() {
        const Case& c = GetParam();
        Boot(c.chip, c.keys);
        if (Open() != HWA_SUCCESS) {
            return false;
        }
        Model().refusals().clearLog();
        return true;
    }

    // The semaphores: what a run must leave as it found them.
    std::string Semaphores() {
        std::ostringstream o;
        o << std::hex << "swsm " << Model().registers().peek(SwsmAt()) << " sw_fw "
          << Model().registers().peek(SwFwAt());
        return o.str();
    }

    kestrup_test::RefusalSweep Sweep() {
        kestrup_test::RefusalSweep sweep;
        sweep.boot = [this] { return Fresh(); };
        sweep.refusals = [this]() -> hwasim::common::Refusals& { return Model().refusals(); };
        sweep.state = [this] { return Semaphores(); };
        sweep.run = [this] { return GetParam().run(handle_); };
        // A PHY scan brackets each of its 32 addresses alike: its first and last few and every 8th.
        sweep.sample = kestrup_test::SampleEndsAndEvery(4, 8);
        return sweep;
    }
};

// Each transaction refused once: absorbed, or the run fails with the semaphores as before, and the run
// again succeeds.
TEST_P(TundroSemaphoreSweep, EachTransactionRefusedOnce) {
    const kestrup_test::RefusalSweepResult result = kestrup_test::RunRefusalSweep(Sweep());
    EXPECT_GT(result.transactions, 0u);
    std::printf("%s: %zu transactions, %zu absorbed, %zu failed\n", GetParam().name.c_str(),
                result.transactions, result.absorbed, result.failed);
}

// The kth grant taken by another agent for good (it reads held from then on): the run must not clear that
// agent's semaphore, and with SMBI held leaves none of its own resource bits set. (The t101's and t102's SMBI
// is the exception the protocol makes: one held for 100 ms is taken for a holder that went away and cleared.)
TEST_P(TundroSemaphoreSweep, AGrantHeldElsewhereStaysHeld) {
    const bool generic = std::string(GetParam().chip) < "t104";
    ASSERT_TRUE(Fresh());
    ASSERT_EQ(GetParam().run(handle_), HWA_SUCCESS) << "the clean run";
    std::vector<u32> grants;
    for (const hwasim::common::LoggedTransaction& t : Model().refusals().log()) {
        if (t.kind == Transaction::Grant) {
            grants.push_back(t.opcode);
        }
    }
    ASSERT_FALSE(grants.empty());
    for (std::size_t k = 1; k <= grants.size(); k++) {
        const u32 bit = grants[k - 1];
        if ((generic && bit == TUNDRO_SWSM_SMBI) || (k > 4 && k + 4 <= grants.size() && k % 8 != 0)) {
            continue;
        }
        SCOPED_TRACE(testing::Message() << "grant " << k << " of " << grants.size() << " (0x" << std::hex
                                        << bit << ") held elsewhere");
        ASSERT_TRUE(Fresh());
        const u32 resources = Model().registers().peek(SwFwAt()) & ~TUNDRO_SWFW_REGSMP;
        Model().refusals().arm({.kind = Transaction::Grant, .at = k, .how = Refusal::NeverComplete});
        (void)GetParam().run(handle_);
        Model().refusals().disarm();
        const u32 at = bit == TUNDRO_SWFW_REGSMP ? SwFwAt() : SwsmAt();
        EXPECT_NE(Model().registers().peek(at) & bit, 0u) << "another agent's semaphore was cleared";
        // With REGSMP another agent's for good, SW_FW_SYNC is that agent's to write: bits the release could
        // not clear stay for the acquisition's stale-bit rule.
        if (bit != TUNDRO_SWFW_REGSMP) {
            EXPECT_EQ(Model().registers().peek(SwFwAt()) & ~TUNDRO_SWFW_REGSMP, resources)
                << "resource bits left set";
        }
    }
}

// The function gone from the bus at each transaction in turn: the operation fails within the family's
// bound.
TEST_P(TundroSemaphoreSweep, OffTheBusFromEachTransaction) {
    kestrup_test::RunOffBusSweepInBoundedTime(Sweep(), kOffBusBoundUs);
}

INSTANTIATE_TEST_SUITE_P(Brackets, TundroSemaphoreSweep, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

} // namespace
} // namespace tundro_semaphore_sweep_test
