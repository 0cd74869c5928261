// Every wait on the device ends: on each family board, the operations that wait on the hardware or its
// firmware (an NVM word read and write, the checksum update, the firmware version query, the reset and the
// link query) run on a machine without a performance counter, on one whose firmware takes every
// transaction and never answers it, and on one whose device no longer decodes its BARs. Each must answer
// within kWaitBoundUs of virtual time; a faulted device never gives success.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "common/refusals.h"
#include "device_api.h"
#include "device_api_nvm.h"
#include "device_i.h"
#include "family_boards.h"
#include "gbe/gbe_mac.h"
#include "hwahost/sim.h"
#include "hwasim/machine.h"
#include "hwastatus.h"
#include "lorvex/lorvex.h"
#include "lorvex_board.h"
#include "lorvo/lorvo.h"
#include "quillo/quillo.h"
#include "test_machine.h"
#include "xgbe/xgbe.h"
#include "zandor/zandor.h"

namespace {

using hwasim::common::Refusal;
using hwasim::common::Refusals;
using hwasim::common::Verdict;
using kestrup_test::BoardFunction;
using kestrup_test::FamilyBoardRow;

// The longest any one operation may take on a faulted or counterless machine, in virtual time. The longest
// wait the library allows is the simulated 100-gigabit family's AdminQ start after a reset: it asks for
// the firmware's version up to ten times, each time waiting the queue's 20-second command time-out, about
// 220 s in all with the pauses between. Every other operation on every board ends well inside that.
constexpr std::uint64_t kWaitBoundUs = 240'000'000;

constexpr u32 kOpenFlags = HWA_INIT_FLAG_TXRX | HWA_INIT_FLAG_FLASH | HWA_INIT_FLAG_EEPROM;
constexpr hwasim::Bdf kPortBdf{0, 3, 0, 0};
constexpr u32 kWord = 4;          // an NVM word every family has
constexpr u16 kUnread = 0xA5C3;   // what a read's output holds until the read gives a word
constexpr u8 kVersionFill = 0xA5; // the same for the version record

HWA_DEVICE_LOCATION PortLocation() {
    HWA_DEVICE_LOCATION location{};
    location.Location = HWA_MAKE_LOCATION(0, 3, 0, 0);
    return location;
}

// The refusals of the port's model, where the model has them.
Refusals* PortRefusals() {
    hwasim::DeviceModel* model = hwahost::sim::CurrentMachine().model(kPortBdf);
    if (auto* m = dynamic_cast<hwasim::quillo::QuilloModel*>(model)) {
        return &m->refusals();
    }
    if (auto* m = dynamic_cast<hwasim::lorvo::LorvoModel*>(model)) {
        return &m->refusals();
    }
    if (auto* m = dynamic_cast<hwasim::lorvex::LorvexModel*>(model)) {
        return &m->refusals();
    }
    if (auto* m = dynamic_cast<hwasim::xgbe::XgbeModel*>(model)) {
        return &m->refusals();
    }
    if (auto* m = dynamic_cast<hwasim::zandor::ZandorModel*>(model)) {
        return &m->refusals();
    }
    if (auto* m = dynamic_cast<hwasim::gbe::GbeMacModel*>(model)) {
        return &m->refusals();
    }
    return nullptr;
}

// One operation: its name, whether its answer comes from the NVM or the firmware (so that a transaction
// of it left unanswered must fail it; a reset or a link query may answer from the MAC's registers), and the
// call (true in `gaveData` when a read's output holds something other than what it held or a cleared one).
struct WaitingCall {
    const char* name;
    bool answeredByFirmware;
    std::function<HWA_STATUS(HWA_ADAPTER_HANDLE, bool* gaveData)> run;
};

const std::vector<WaitingCall>& Calls() {
    static const std::vector<WaitingCall> calls = {
        {"ReadEeprom16", true,
         [](HWA_ADAPTER_HANDLE h, bool* gaveData) {
             u16 word = kUnread;
             const HWA_STATUS status = HwaReadEeprom16(h, kWord, &word);
             *gaveData = word != kUnread && word != 0;
             return status;
         }},
        {"WriteEeprom16", true,
         [](HWA_ADAPTER_HANDLE h, bool*) { return HwaWriteEeprom16(h, kWord, 0x1234); }},
        {"UpdateEepromChecksum", true,
         [](HWA_ADAPTER_HANDLE h, bool*) { return HwaUpdateEepromChecksum(h); }},
        {"GetFirmwareVersion", true,
         [](HWA_ADAPTER_HANDLE h, bool* gaveData) {
             u8 version[256];
             std::memset(version, kVersionFill, sizeof version);
             const HWA_STATUS status = HwaGetFirmwareVersion(h, version);
             for (u8 byte : version) {
                 *gaveData = *gaveData || (byte != kVersionFill && byte != 0);
             }
             return status;
         }},
        {"ResetAdapter", false, [](HWA_ADAPTER_HANDLE h, bool*) { return HwaResetAdapter(h); }},
        {"GetLinkState", false,
         [](HWA_ADAPTER_HANDLE h, bool*) {
             HWA_LINK_STATE state{};
             state.Size = HWA_LINK_SETTINGS_SIZE;
             return HwaGetLinkState(h, &state);
         }},
    };
    return calls;
}

// How the machine is set up: with or without a performance counter, and how the device fails once the
// adapter is open.
enum class Fault { None, NeverComplete, OffBus };
struct MachineSetting {
    const char* name;
    bool counter;
    Fault fault;
};
constexpr MachineSetting kSettings[] = {
    {"no counter", false, Fault::None},
    {"firmware never answers", true, Fault::NeverComplete},
    {"firmware never answers, no counter", false, Fault::NeverComplete},
    {"off the bus", true, Fault::OffBus},
    {"off the bus, no counter", false, Fault::OffBus},
};

// The family boards, the simulated 100-gigabit family's among them.
std::vector<FamilyBoardRow> SweptBoards() {
    std::vector<FamilyBoardRow> rows = kestrup_test::FamilyBoards();
    rows.push_back({"lorvex", kestrup_test::LorvexPort("", "0000:03:00.0")});
    return rows;
}

class WaitsSweep : public testing::TestWithParam<FamilyBoardRow> {
  protected:
    // A fresh machine with the board, the adapter open: false (with a failure) when it does not open.
    bool Boot(bool counter) {
        session_.Uninstall();
        handle_ = nullptr;
        kestrup_test::Board board{"waits", counter ? "" : "[clock]\nqpc_hz = 0\n", {GetParam().function}};
        if (!session_.Install(board)) {
            ADD_FAILURE() << session_.error();
            return false;
        }
        const HWA_STATUS status = HwaInitializeAdapter(PortLocation(), nullptr, &handle_, kOpenFlags);
        EXPECT_EQ(status, HWA_SUCCESS) << "open";
        return status == HWA_SUCCESS;
    }

    // What each call answers on a healthy machine with a counter.
    std::vector<HWA_STATUS> Baseline() {
        std::vector<HWA_STATUS> answers;
        for (const WaitingCall& call : Calls()) {
            if (!Boot(true)) {
                return {};
            }
            bool gaveData = false;
            answers.push_back(call.run(handle_, &gaveData));
        }
        return answers;
    }

    kestrup_test::LibrarySession session_;
    HWA_ADAPTER_HANDLE handle_ = nullptr;
};

TEST_P(WaitsSweep, EveryWaitEndsAndAFaultedDeviceNeverSucceeds) {
    const std::vector<HWA_STATUS> baseline = Baseline();
    ASSERT_EQ(baseline.size(), Calls().size());
    for (const MachineSetting& setting : kSettings) {
        for (std::size_t i = 0; i < Calls().size(); i++) {
            const WaitingCall& call = Calls()[i];
            SCOPED_TRACE(std::string(setting.name) + ": " + call.name);
            // Each call on a machine of its own, so that what one leaves behind cannot end the next.
            ASSERT_TRUE(Boot(setting.counter));
            Refusals* refusals = PortRefusals();
            if (setting.fault == Fault::NeverComplete) {
                if (refusals == nullptr) {
                    break; // no firmware to silence on this board
                }
                refusals->clearLog();
                hwasim::common::RefusalRule silent;
                silent.how = Refusal::NeverComplete;
                silent.count = 0;
                refusals->arm(silent);
            } else if (setting.fault == Fault::OffBus) {
                kestrup_test::SilenceFunction(3, 0, 0);
            }
            bool gaveData = false;
            const std::uint64_t start = kestrup_test::VirtualNowUs();
            const HWA_STATUS status = call.run(handle_, &gaveData);
            EXPECT_LT(kestrup_test::VirtualNowUs() - start, kWaitBoundUs);
            bool refused = setting.fault == Fault::OffBus;
            if (setting.fault == Fault::NeverComplete) {
                for (const auto& logged : refusals->log()) {
                    refused = refused || logged.verdict == Verdict::NeverComplete;
                }
                refusals->disarm();
            }
            if (setting.fault == Fault::None) {
                // Without a counter the waits still wait: the answers are those of a machine with one.
                EXPECT_EQ(kestrup_test::StatusCode(status), kestrup_test::StatusCode(baseline[i]));
            } else if (refused && call.answeredByFirmware) {
                EXPECT_NE(status, HWA_SUCCESS) << "success from a device that did not answer";
                EXPECT_FALSE(gaveData) << "data from a device that did not answer";
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Boards, WaitsSweep, testing::ValuesIn(SweptBoards()),
                         kestrup_test::FamilyBoardTestName);

} // namespace
