// Every wait on the device ends: on each family board, the operations that wait on the hardware or its
// firmware (NVM word and buffer reads and writes, the checksum update and check, the MAC address, flash
// reads and writes, the flash ownership, the firmware version query, the start, the reset and the link
// query) run on a machine without a performance counter, on one whose firmware takes every
// transaction and never answers it, on one whose firmware keeps posting events nothing asked for, and on
// one whose device no longer decodes its BARs. Each must answer within its family's bound of virtual time
// (WaitBoundUs); a faulted device never gives success or data.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "bexel/bexel_model.h"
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
#include "mirdo/mirdo_model.h"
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
// The switch host's flash busy poll reads the part's status up to 100,001 times 10 ms apart: a flash
// cycle the device takes and never finishes ends after about 1000 s.
constexpr std::uint64_t kSwitchHostFlashBoundUs = 1'001'000'000;
std::uint64_t WaitBoundUs(const std::string& board) {
    return board == "zandor" ? kSwitchHostFlashBoundUs : kWaitBoundUs;
}

constexpr u32 kOpenFlags = HWA_INIT_FLAG_TXRX | HWA_INIT_FLAG_FLASH | HWA_INIT_FLAG_EEPROM;
constexpr hwasim::Bdf kPortBdf{0, 3, 0, 0};
constexpr u32 kWord = 4;          // an NVM word every family has
constexpr u16 kUnread = 0xA5C3;   // what a read's output holds until the read gives a word
constexpr u8 kVersionFill = 0xA5; // the same for the version record and other byte outputs
constexpr u32 kBufferWords = 16;  // a buffer read or write a few words long
constexpr u32 kFlashByte = 0x800; // a flash byte inside every family's part, outside its first sector

HWA_DEVICE_LOCATION PortLocation() {
    HWA_DEVICE_LOCATION location{};
    location.Location = HWA_MAKE_LOCATION(0, 3, 0, 0);
    return location;
}

// The refusals of the port's model, where the model has them. The first 10-gigabit family's board is left
// out: its Microwire EEPROM's data line reads 0 when the part does not drive it, so a read the part never
// answers is a word of zeros to anything on that board.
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
    if (auto* m = dynamic_cast<hwasim::mirdo::MirdoModel*>(model)) {
        return &m->refusals();
    }
    if (auto* m = dynamic_cast<hwasim::bexel::BexelModel*>(model)) {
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
        {"ReadEepromBuffer16", true,
         [](HWA_ADAPTER_HANDLE h, bool* gaveData) {
             u16 words[kBufferWords];
             std::fill(std::begin(words), std::end(words), kUnread);
             const HWA_STATUS status = HwaReadEepromBuffer16(h, kWord, kBufferWords, words);
             for (u16 word : words) {
                 *gaveData = *gaveData || (word != kUnread && word != 0);
             }
             return status;
         }},
        {"WriteEepromBuffer16", true,
         [](HWA_ADAPTER_HANDLE h, bool*) {
             u16 words[kBufferWords];
             std::fill(std::begin(words), std::end(words), u16{0x5AA5});
             return HwaWriteEepromBuffer16(h, kWord, kBufferWords, words);
         }},
        {"VerifyEepromChecksum", true, [](HWA_ADAPTER_HANDLE h, bool*) { return HwaVerifyEepromChecksum(h); }},
        {"ReadAdapterMacAddress", true,
         [](HWA_ADAPTER_HANDLE h, bool* gaveData) {
             u8 mac[6];
             std::memset(mac, kVersionFill, sizeof mac);
             const HWA_STATUS status = HwaReadAdapterMacAddress(h, mac);
             for (u8 byte : mac) {
                 *gaveData = *gaveData || (byte != kVersionFill && byte != 0);
             }
             return status;
         }},
        {"ReadFlash8", true,
         [](HWA_ADAPTER_HANDLE h, bool* gaveData) {
             u8 byte = kVersionFill;
             const HWA_STATUS status = HwaReadFlash8(h, 0, &byte);
             *gaveData = byte != kVersionFill && byte != 0;
             return status;
         }},
        {"ReadFlash32", true,
         [](HWA_ADAPTER_HANDLE h, bool* gaveData) {
             u32 dword = 0xA5C3A5C3u;
             const HWA_STATUS status = HwaReadFlash32(h, 0, &dword);
             *gaveData = dword != 0xA5C3A5C3u && dword != 0;
             return status;
         }},
        {"WriteFlash8", true, [](HWA_ADAPTER_HANDLE h, bool*) { return HwaWriteFlash8(h, kFlashByte, 0x5A); }},
        {"AcquireFlashOwnership", true,
         [](HWA_ADAPTER_HANDLE h, bool*) {
             const HWA_STATUS status = HwaAcquireFlashOwnership(h, TRUE);
             if (status == HWA_SUCCESS) {
                 HwaReleaseFlashOwnership(h);
             }
             return status;
         }},
        {"StartAdapter", false, [](HWA_ADAPTER_HANDLE h, bool*) { return HwaStartAdapter(h); }},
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
enum class Fault { None, NeverComplete, OffBus, EventStorm };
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
    {"firmware keeps posting unrelated events", true, Fault::EventStorm},
    {"firmware keeps posting unrelated events, no counter", false, Fault::EventStorm},
};

// How a board's firmware is made to keep posting events that answer nothing the library asked: the
// simulated 100-gigabit firmware posts link events ahead of each completion, the iWARP family's event
// queue gets an entry for the control queue every 10 us. A board without such a firmware has no row.
struct StormKeys {
    const char* board;
    const char* keys;
};
constexpr StormKeys kEventStorms[] = {
    {"lorvex", "foreign_events = 100000\n"},
    {"bexel", "event_storm_us = 10\n"},
};
const char* EventStormKeys(const std::string& board) {
    for (const StormKeys& row : kEventStorms) {
        if (board == row.board) {
            return row.keys;
        }
    }
    return nullptr;
}

// Answers a family gives by design without the device: the switch host's address read never fails and
// always gives a usable unicast address (the one its driver read at the open, or a fixed fallback), since
// the update tool reads every adapter's address right after opening it.
struct DesignedAnswer {
    const char* board;
    const char* call;
};
constexpr DesignedAnswer kAnswersWithoutTheDevice[] = {
    {"zandor", "ReadAdapterMacAddress"},
};
bool AnswersWithoutTheDevice(const std::string& board, const std::string& call) {
    for (const DesignedAnswer& row : kAnswersWithoutTheDevice) {
        if (board == row.board && call == row.call) {
            return true;
        }
    }
    return false;
}

// The family boards, the simulated 100-gigabit family's among them.
std::vector<FamilyBoardRow> SweptBoards() {
    std::vector<FamilyBoardRow> rows = kestrup_test::FamilyBoards();
    rows.push_back({"lorvex", kestrup_test::LorvexPort("", "0000:03:00.0")});
    return rows;
}

class WaitsSweep : public testing::TestWithParam<FamilyBoardRow> {
  protected:
    // A fresh machine with the board, the adapter open: false (with a failure) when it does not open.
    bool Boot(bool counter, const char* keys = nullptr) {
        session_.Uninstall();
        handle_ = nullptr;
        BoardFunction function = GetParam().function;
        if (keys != nullptr) {
            function.extraKeys += std::string("\n") + keys;
        }
        kestrup_test::Board board{"waits", counter ? "" : "[clock]\nqpc_hz = 0\n", {function}};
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
            const char* storm = EventStormKeys(GetParam().name);
            if (setting.fault == Fault::EventStorm && storm == nullptr) {
                break; // no firmware events on this board
            }
            ASSERT_TRUE(Boot(setting.counter, setting.fault == Fault::EventStorm ? storm : nullptr));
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
            EXPECT_LT(kestrup_test::VirtualNowUs() - start, WaitBoundUs(GetParam().name));
            bool refused =
                setting.fault == Fault::OffBus && !AnswersWithoutTheDevice(GetParam().name, call.name);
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
