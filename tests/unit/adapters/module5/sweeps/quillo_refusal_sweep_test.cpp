// The 40-gigabit family's multi-command operations with each firmware command refused in turn: every one
// either succeeds with the clean run's end state or fails with the device's settings and the library's
// records as before, and a retry without the refusal ends where the clean run did.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <ostream>
#include <set>
#include <span>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "device_api.h"
#include "device_api2.h"
#include "device_priv_i.h"
#include "hwadebug.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "module5/quillo_rss.h"
#include "module5/quillo_vf.h"
#include "module5/shared/quillo_regs.h"
#include "../quillo_open_fixture.h"
#include "refusal_sweep.h"

namespace quillotest {
namespace {

// The main VSI of PF 0 (the model's default switch) and its firmware number.
constexpr u16 kMainVsiSeid = 512;
constexpr u16 kMainVsiNumber = 0;
constexpr u16 kReleaseResource = 0x0009;

template <typename Bytes> std::size_t HashOf(const Bytes& bytes) {
    std::size_t h = 1469598103934665603ull;
    for (auto b : bytes) {
        h = (h ^ static_cast<std::size_t>(b)) * 1099511628211ull;
    }
    return h;
}

class QuilloRefusalSweep : public QuilloOpenAdapterTest {
  protected:
    QuilloRefusalSweep() : QuilloOpenAdapterTest(HWA_DEBUG_ERRORS) {}

    // What the firmware and the registers hold that the operations change, and what the library keeps.
    std::string State() const {
        std::ostringstream o;
        hwasim::quillo::QuilloModel& m = Model();
        const auto* rss = m.rss(kMainVsiNumber);
        o << "rss key " << (rss != nullptr && !rss->key.empty() ? HashOf(rss->key) : HashOf(std::vector<u8>(52)))
          << "\n";
        std::vector<u32> words;
        for (u32 i = 0; i < QUILLO_RSS_LUT_REGISTERS; i++) {
            words.push_back(m.peek(QUILLO_RSS_LUT + QUILLO_RSS_LUT_STRIDE * i));
        }
        o << "lut registers " << HashOf(words) << "\n";
        words.clear();
        for (u32 i = 0; i < QUILLO_RSS_KEY_WORDS; i++) {
            words.push_back(m.peek(QUILLO_RSS_KEY + QUILLO_RSS_LUT_STRIDE * i));
        }
        o << "key registers " << HashOf(words) << "\n";
        o << "hash enables " << std::hex << m.peek(QUILLO_RSS_HASH_ENABLE_0) << " " << m.peek(QUILLO_RSS_HASH_ENABLE_1)
          << " filter control " << m.peek(QUILLO_PF_FILTER_CONTROL) << std::dec << "\n";
        const auto* properties = m.vsiProperties(kMainVsiSeid);
        o << "main vsi " << (properties != nullptr ? HashOf(*properties) : 0) << "\n";
        // The switch: its elements, each VSI's filters; the queues running; the VF admin queues.
        std::multiset<std::string> elements;
        for (const hwasim::quillo::SwitchElement& e : m.switchElements()) {
            std::ostringstream l;
            l << "element type " << int(e.type) << " seid " << e.seid << " uplink " << e.uplink;
            if (const hwasim::quillo::VsiState* vsi = m.vsi(e.seid)) {
                l << " vf " << int(vsi->vf) << " connection " << int(vsi->connection) << " filters";
                for (const hwasim::quillo::MacVlanEntry& f : vsi->macVlan) {
                    l << " " << HashOf(f.mac) << "/" << f.vlan << "/" << f.flags << "/" << f.queue;
                }
            }
            elements.insert(l.str());
        }
        for (const std::string& e : elements) {
            o << e << "\n";
        }
        o << "queues running";
        for (u32 q = 0; q < 8; q++) {
            o << " " << ((m.peek(QUILLO_QTX_ENA + 4 * q) & QUILLO_QUEUE_ENABLE_STATUS) != 0)
              << ((m.peek(QUILLO_QRX_ENA + 4 * q) & QUILLO_QUEUE_ENABLE_STATUS) != 0);
        }
        o << "\nvf admin queues";
        for (unsigned vf = 0; vf < 4; vf++) {
            o << " " << m.vfSendRing(vf).enabled << m.vfReceiveRing(vf).enabled;
        }
        o << "\n";
        // The flash as the firmware loads it: its valid bank (each commit goes to the other bank, so which
        // one holds it does not matter) and everything past the banks.
        const std::span<const std::uint8_t> flash = m.flash();
        const int bank = m.activeBank();
        const std::size_t banks = 2 * hwasim::quillo::nvm::kBankBytes;
        o << "nvm holder " << int(m.nvmHolder()) << " shadow RAM " << HashOf(m.shadowRam()) << " flash loads "
          << (bank < 0 || flash.size() < banks ? 0 : HashOf(flash.subspan(std::size_t(bank) * hwasim::quillo::nvm::kBankBytes, hwasim::quillo::nvm::kBankBytes)))
          << " rest " << (flash.size() < banks ? 0 : HashOf(flash.subspan(banks))) << "\n";
        const hwasim::quillo::LinkState& link = m.link();
        o << "link up " << link.up << " speed " << int(link.speed) << " restarts " << link.restarts
          << " max frame " << link.maxFrame << " mac flags " << int(link.macFlags) << "\n";
        const HWA_QUILLO_ADAPTER_INTERFACE* iface = Interface();
        o << "host promiscuous " << iface->head.access.PromiscuousFlags << " known "
          << int(iface->head.access.PromiscuousKnown) << " admin queue " << int(iface->head.access.AdminQueueRunning)
          << "\n";
        o << "host veb " << int(iface->head.access.VebCreated) << " " << iface->head.access.VebSeid << "\n";
        o << "host main vsi " << HashOf(iface->head.access.MainVsiContext.info) << " tools references "
          << iface->head.access.ToolsAqReferences << "\n";
        return o.str();
    }

    kestrup_test::RefusalSweep Sweep(std::function<void()> open, std::function<HWA_STATUS()> prepare = {}) {
        return kestrup_test::SweepOnFreshBoard(
            [this, open] {
                open();
                return handle_ != nullptr;
            },
            std::move(prepare), []() -> hwasim::common::Refusals& { return Model().refusals(); },
            [this] { return State(); });
    }

    static void Print(const char* name, const kestrup_test::RefusalSweepResult& result) {
        std::printf("%s: %zu commands, %zu refusals absorbed, %zu failed\n", name, result.transactions,
                    result.absorbed, result.failed);
    }
};

// One operation of the sweep: how the adapter is opened and prepared, and the operation.
using Call = std::function<HWA_STATUS(HWA_ADAPTER_HANDLE)>;
struct SweptOperation {
    const char* name;
    u16 device;
    u32 flags;
    const char* keys;
    Call prepare; // may be empty
    Call run;
    // Also swept with the device dropping off the bus at each command.
    bool offBus = true;
    // Writes the NVM under a flash ownership it takes and gives back: a refused release fails the write
    // after the NVM took it, and the next run gives the ownership back.
    bool releasesNvm = false;
};

void PrintTo(const SweptOperation& op, std::ostream* out) {
    *out << op.name;
}

HWA_STATUS ResetLink(HWA_ADAPTER_HANDLE h) {
    HWA_LINK_SETTINGS s{};
    s.Size = HWA_LINK_SETTINGS_SIZE;
    s.AutoNegEnabled = 1;
    s.AutoNegAdvertisedSpeedDuplex = HWA_LINK_40G_FULL;
    return HwaResetLink(h, &s, nullptr);
}

HWA_STATUS SwitchConfiguration(HWA_ADAPTER_HANDLE h) {
    return _HwaQuilloGetSwitchConfiguration(h);
}

constexpr u32 kTools = HWA_INIT_FLAGS_UPDATE_TOOL;
constexpr u32 kTxRx = HWA_INIT_FLAG_TXRX;
constexpr const char* kRss = "device_caps = [[64, 512, 6, 0]]";
constexpr const char* kQueues = "queue_count = 2\n";

// The set-up of receive-side scaling goes in whole (key, table, hash enables and the main VSI's queue
// mapping) on both generations; the link reset, the promiscuous mode and the start send several commands
// each.
const SweptOperation kOperations[] = {
    {"RssSetUpByRegisters", QUILLO_DEV_ID_NVM_CONFIG_A, kTools, kRss, SwitchConfiguration,
     [](HWA_ADAPTER_HANDLE h) { return HwaSetupRss(h, TRUE); }},
    {"RssSetUpByFirmware", QUILLO_DEV_ID_G2_QSFP, kTools, kRss, SwitchConfiguration,
     [](HWA_ADAPTER_HANDLE h) { return HwaSetupRss(h, TRUE); }},
    {"LinkReset", QUILLO_DEV_ID_NVM_CONFIG_A, kTxRx, kQueues, {}, ResetLink},
    {"PromiscuousOn", QUILLO_DEV_ID_NVM_CONFIG_A, kTxRx, kQueues, {},
     [](HWA_ADAPTER_HANDLE h) { return HwaSetPromiscuousMode(h, 0xFFFFFFFFu); }},
    {"WordWrite", QUILLO_DEV_ID_NVM_CONFIG_A, kTools, "", {},
     [](HWA_ADAPTER_HANDLE h) { return HwaWriteEeprom16(h, 0x700, 0xBEEF); }, true, true},
    {"ChecksumUpdate", QUILLO_DEV_ID_NVM_CONFIG_A, kTools, "",
     [](HWA_ADAPTER_HANDLE h) { return HwaWriteEeprom16(h, 0x701, 0x1234); },
     [](HWA_ADAPTER_HANDLE h) { return HwaUpdateEepromChecksum(h); }, true, true},
    {"Start", QUILLO_DEV_ID_NVM_CONFIG_A, kTxRx, kQueues, {}, [](HWA_ADAPTER_HANDLE h) { return HwaStartAdapter(h); }},
};

class QuilloOperationSweep : public QuilloRefusalSweep, public testing::WithParamInterface<SweptOperation> {
  protected:
    kestrup_test::RefusalSweep SweepOf(const SweptOperation& op) {
        kestrup_test::RefusalSweep sweep =
            Sweep([this, &op] { Open(op.keys, {}, op.device, op.flags); },
                  op.prepare ? std::function<HWA_STATUS()>([this, &op] { return op.prepare(handle_); })
                             : std::function<HWA_STATUS()>());
        sweep.run = [this, &op] { return op.run(handle_); };
        if (op.releasesNvm) {
            sweep.mayProgress = [](std::size_t k, const std::vector<hwasim::common::LoggedTransaction>& clean) {
                return clean[k - 1].opcode == kReleaseResource;
            };
            sweep.progressWhy = "the NVM took the write before the release was refused";
        }
        return sweep;
    }
};

TEST_P(QuilloOperationSweep, EachRefusedCommandLeavesTheStateAsBeforeOrAsTheCleanRun) {
    const SweptOperation& op = GetParam();
    Print(op.name, kestrup_test::RunRefusalSweep(SweepOf(op)));
}

TEST_P(QuilloOperationSweep, OffTheBusAtEachCommandItFails) {
    const SweptOperation& op = GetParam();
    if (!op.offBus) {
        GTEST_SKIP() << "swept with refusals only";
    }
    std::printf("%s off the bus: %zu commands\n", op.name, kestrup_test::RunOffBusSweep(SweepOf(op)));
}

INSTANTIATE_TEST_SUITE_P(Operations, QuilloOperationSweep, testing::ValuesIn(kOperations),
                         [](const testing::TestParamInfo<SweptOperation>& info) { return info.param.name; });

// A release of the NVM resource the firmware refuses while the grant runs fails the write that had gone
// through (the resource stays the adapter's, with the Tools queue reference taken for it); the next write
// takes the ownership over without asking for it and gives it back. A refusal after the grant ran out is
// no failure: the firmware took the resource back itself.
TEST_F(QuilloRefusalSweep, ARefusedReleaseFailsTheWriteAndTheNextGivesItBack) {
    const struct {
        const char* name;
        Call run;
    } rows[] = {
        {"word", [](HWA_ADAPTER_HANDLE h) { return HwaWriteEeprom16(h, 0x700, 0xBEEF); }},
        {"checksum", [](HWA_ADAPTER_HANDLE h) { return HwaUpdateEepromChecksum(h); }},
        {"buffer",
         [](HWA_ADAPTER_HANDLE h) {
             u16 words[3] = {0x1111, 0x2222, 0x3333};
             return HwaWriteEepromBuffer16(h, 0x700, 3, words);
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_NO_FATAL_FAILURE(Open());
        Model().refusals().arm({.opcode = kReleaseResource});
        EXPECT_NE(row.run(handle_), HWA_SUCCESS);
        Model().refusals().disarm();
        EXPECT_EQ(Model().nvmHolder(), hwasim::quillo::NvmHolder::ToolsQueue);
        EXPECT_EQ(ToolsReferences(), 1);
        EXPECT_TRUE(Said("ERROR: Failed to release flash ownership 0x"));
        Model().clearCommands();
        EXPECT_EQ(row.run(handle_), HWA_SUCCESS);
        EXPECT_TRUE(CommandsOf(0x0008).empty()) << "the owed ownership is taken over";
        EXPECT_EQ(Model().nvmHolder(), hwasim::quillo::NvmHolder::Free);
        EXPECT_EQ(ToolsReferences(), 0);
        EXPECT_FALSE(_HwaAdapterOf(handle_)->FlashInfo.WriteOwnershipHeld);
    }

    // The grant ran out before the release: the firmware's refusal changes nothing.
    ASSERT_NO_FATAL_FAILURE(Open("nvm_grant_ms = 1"));
    ASSERT_EQ(HwaAcquireFlashOwnership(handle_, TRUE), HWA_SUCCESS);
    HwaDelayMilliseconds(10);
    EXPECT_EQ(HwaReleaseFlashOwnership(handle_), HWA_SUCCESS);
    EXPECT_EQ(ToolsReferences(), 0);
    EXPECT_FALSE(_HwaAdapterOf(handle_)->FlashInfo.WriteOwnershipHeld);
}

// A VF set up from the PF (its admin queue, its VSI on the VEB the VFs share, its queue's filter, its
// queues): done whole or not at all. The VEB, shared and kept, is there before (a first VF made it).
TEST_F(QuilloRefusalSweep, VfSetUp) {
    HWA_VIRTUAL_ADAPTER* first = nullptr;
    HWA_VIRTUAL_ADAPTER* vf = nullptr;
    // The VF records are the caller's: given back before the board goes.
    const auto release = [&first, &vf] {
        for (HWA_VIRTUAL_ADAPTER** held : {&vf, &first}) {
            if (*held != nullptr) {
                (void)_HwaPrivReleaseVirtualAdapter(*held);
                *held = nullptr;
            }
        }
    };
    kestrup_test::RefusalSweep sweep = Sweep(
        [this, release] {
            release();
            Open("queue_count = 8\n", {}, QUILLO_DEV_ID_NVM_CONFIG_A, HWA_INIT_FLAG_TXRX);
        },
        [this, &first] { return _HwaPrivInitializeVirtualAdapter(handle_, 0, &first, 1); });
    sweep.run = [this, &vf] { return _HwaPrivInitializeVirtualAdapter(handle_, 3, &vf, 1); };
    sweep.undo = [&vf] {
        const HWA_STATUS status = vf != nullptr ? _HwaPrivReleaseVirtualAdapter(vf) : HWA_SUCCESS;
        vf = nullptr;
        return status;
    };
    Print("VfSetUp", kestrup_test::RunRefusalSweep(sweep));
    std::printf("VfSetUp off the bus: %zu commands\n", kestrup_test::RunOffBusSweep(sweep));
    release();
}

} // namespace
} // namespace quillotest
