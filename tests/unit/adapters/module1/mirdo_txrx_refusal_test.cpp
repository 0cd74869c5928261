// The operations that run the command unit (start: the first block, the station address, the
// configuration; a new configuration map, with the receive unit stopped or running) with each SCB command
// and command block refused in turn, done and then failed, or never answered: each ends within the bound
// below and either succeeds as the clean run did or fails with the controller and the library's records as
// before (after a failed start, so does its stop), and a retry ends where the clean run did. Off the bus,
// each fails within the bound.
#include <cstdio>
#include <functional>
#include <sstream>
#include <string>

#include "device_api2.h"
#include "hwastatus.h"
#include "mirdo_fixture.h"
#include "refusal_sweep.h"

namespace mirdotest {
namespace {

using hwasim::common::Refusal;

constexpr u32 kIaSetupBlock = 1;        // the refusals' opcode of an IA-setup block
constexpr u32 kStatisticsDump = 0x170; // and of the SCB's dump-and-reset of the statistics

HWA_STATUS SetMap(HWA_ADAPTER_HANDLE h) {
    u8 map[32] = {};
    u32 size = sizeof(map);
    if (HwaGetConfigurationByteMap(h, map, &size) != HWA_SUCCESS) {
        return HWA_PARAMETER_INVALID;
    }
    map[10] ^= 0x08;
    map[15] ^= 0x01; // promiscuous
    return HwaSetConfigurationByteMap(h, map, &size);
}

struct SweptOperation {
    const char* name;
    kestrup_test::AdapterOperation steps;
    // The station address a start loads is the board's own: a start refused at or after that block may
    // leave it loaded (there is nothing to put back), and the next start loads it again.
    bool loadsStation = false;
};

HWA_STATUS Start(HWA_ADAPTER_HANDLE h) {
    return HwaStartAdapter(h);
}

HWA_STATUS StartReceiving(HWA_ADAPTER_HANDLE h) {
    const HWA_STATUS started = HwaStartAdapter(h);
    return started != HWA_SUCCESS ? started : HwaSetReceiveUnit(h, TRUE);
}

// Start's undo is the stop; a map has none (the previous map is what a failed one leaves).
const SweptOperation kOperations[] = {
    {"Start", {{}, Start, [](HWA_ADAPTER_HANDLE h) { return HwaStopAdapter(h); }}, true},
    {"ConfigurationMap", {Start, SetMap, {}}},
    // With the receive unit running, which a reset of the controller stops.
    {"ConfigurationMapReceiving", {StartReceiving, SetMap, {}}},
};

// Every refusal kind: refused, never answered (the SCB command left in its byte, or a block the unit holds
// active), done and then failed.
const Refusal kKinds[] = {Refusal::Refuse, Refusal::NeverComplete, Refusal::LandThenFail};

// What a start or a new configuration map may take whatever the controller answers: a start some 22 ms (20
// of them the statistics dump's wait); a command never answered holds a call at most the SCB's 0.5 ms or a
// block's 1 ms, after which a map resets the controller and brings its units back (10 ms more for the
// receive unit to settle).
constexpr u64 kOperationBoundUs = 50'000;

void PrintTo(const SweptOperation& op, std::ostream* out) {
    *out << op.name;
}

class MirdoCommandUnitSweep : public MirdoTest, public testing::WithParamInterface<SweptOperation> {
  protected:
    std::string State() {
        std::ostringstream o;
        o << "cu " << int(Model().cuState()) << " ru " << int(Model().ruState()) << " station";
        for (u8 b : Model().stationAddress()) {
            o << " " << int(b);
        }
        o << "\nconfigure";
        for (u8 b : Model().configureBytes()) {
            o << " " << int(b);
        }
        const HWA_MIRDO_ADAPTER_INTERFACE* r = Record();
        o << "\nstarted " << int(r->AdapterStarted) << "/" << int(Adapter()->Started) << " cu running "
          << int(r->CommandUnitRunning) << "\n";
        // The map the next configuration sends (every start loads the default one), and the interrupt mask
        // (a start's hardware reset masks them, whether the start goes on to fail or not).
        if (r->AdapterStarted != 0) {
            o << "map";
            for (u8 b : r->ConfigureByteMap) {
                o << " " << int(b);
            }
            u8 mask = 0;
            (void)HwaReadMacRegister8(handle_, MIRDO_SCB_INTERRUPT_MASK, &mask);
            o << "\ninterrupts masked " << (mask & MIRDO_INTERRUPT_MASK_ALL) << "\n";
        }
        return o.str();
    }

    kestrup_test::RefusalSweep Sweep(const SweptOperation& op) {
        kestrup_test::RefusalSweep sweep = kestrup_test::CommandSweepOnAdapter(
            [this] {
                Boot();
                return Open(kTxRxFlags) == HWA_SUCCESS;
            },
            [this] { return handle_; }, op.steps,
            []() -> hwasim::common::Refusals& { return Model().refusals(); }, [this] { return State(); });
        sweep.boundUs = kOperationBoundUs;
        if (op.loadsStation) {
            sweep.mayProgress = [](std::size_t k, const auto& clean) {
                for (std::size_t i = 0; i < k; ++i) {
                    if (clean[i].opcode == kIaSetupBlock) {
                        return true;
                    }
                }
                return false;
            };
            sweep.progressWhy = "the board's own station address was loaded before the refused step";
        }
        return sweep;
    }
};

TEST_P(MirdoCommandUnitSweep, EachRefusedCommandLeavesTheUnitAsBeforeOrAsTheCleanRun) {
    for (const Refusal how : kKinds) {
        SCOPED_TRACE(testing::Message() << "refusal kind " << int(how));
        kestrup_test::RefusalSweep sweep = Sweep(GetParam());
        sweep.how = how;
        const kestrup_test::RefusalSweepResult result = kestrup_test::RunRefusalSweep(sweep);
        std::printf("%s (%d): %zu commands, %zu refusals absorbed, %zu failed, longest %llu us\n",
                    GetParam().name, int(how), result.transactions, result.absorbed, result.failed,
                    static_cast<unsigned long long>(result.longestUs));
    }
}

// (The statistics dump a start ends with comes after its work: a device gone by then is the next call's
// to find.)
TEST_P(MirdoCommandUnitSweep, OffTheBusAtEachCommandItFails) {
    const kestrup_test::RefusalSweep sweep = Sweep(GetParam());
    ASSERT_TRUE(sweep.boot());
    ASSERT_EQ(sweep.run(), HWA_SUCCESS);
    std::vector<u32> clean;
    for (const hwasim::common::LoggedTransaction& t : Model().refusals().log()) {
        if (t.kind == hwasim::common::Transaction::Command) {
            clean.push_back(t.opcode);
        }
    }
    ASSERT_FALSE(clean.empty());
    for (std::size_t k = 1; k <= clean.size(); ++k) {
        if (clean[k - 1] == kStatisticsDump) {
            continue;
        }
        SCOPED_TRACE(testing::Message() << "off the bus at command " << k << " (0x" << std::hex << clean[k - 1] << ")");
        ASSERT_TRUE(sweep.boot());
        hwasim::common::RefusalRule rule;
        rule.kind = hwasim::common::Transaction::Command;
        rule.at = k;
        rule.how = Refusal::OffBus;
        Model().refusals().arm(rule);
        const u64 start = kestrup_test::VirtualNowUs();
        EXPECT_NE(sweep.run(), HWA_SUCCESS);
        EXPECT_LE(kestrup_test::VirtualNowUs() - start, sweep.boundUs);
        Model().refusals().disarm();
    }
}

INSTANTIATE_TEST_SUITE_P(Operations, MirdoCommandUnitSweep, testing::ValuesIn(kOperations),
                         [](const testing::TestParamInfo<SweptOperation>& info) { return info.param.name; });

} // namespace
} // namespace mirdotest
