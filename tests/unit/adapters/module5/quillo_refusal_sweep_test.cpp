// The 40-gigabit family's multi-command operations with each firmware command refused in turn: every one
// either succeeds with the clean run's end state or fails with the device's settings and the library's
// records as before, and a retry without the refusal ends where the clean run did.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "device_api.h"
#include "device_api2.h"
#include "device_priv_i.h"
#include "hwadebug.h"
#include "hwastatus.h"
#include "module5/quillo_rss.h"
#include "module5/quillo_vf.h"
#include "module5/shared/quillo_regs.h"
#include "quillo_open_fixture.h"
#include "refusal_sweep.h"

namespace quillotest {
namespace {

// The main VSI of PF 0 (the model's default switch) and its firmware number.
constexpr u16 kMainVsiSeid = 512;
constexpr u16 kMainVsiNumber = 0;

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
        const HWA_QUILLO_ADAPTER_INTERFACE* iface = Interface();
        o << "host veb " << int(iface->head.access.VebCreated) << " " << iface->head.access.VebSeid << "\n";
        o << "host main vsi " << HashOf(iface->head.access.MainVsiContext.info) << " tools references "
          << iface->head.access.ToolsAqReferences << "\n";
        return o.str();
    }

    kestrup_test::RefusalSweep Sweep(std::function<void()> open, std::function<HWA_STATUS()> prepare = {}) {
        kestrup_test::RefusalSweep s;
        s.boot = [this, open, prepare] {
            open();
            if (handle_ == nullptr || (prepare && prepare() != HWA_SUCCESS)) {
                return false;
            }
            Model().refusals().clearLog();
            return true;
        };
        s.refusals = []() -> hwasim::common::Refusals& { return Model().refusals(); };
        s.state = [this] { return State(); };
        return s;
    }

    static void Print(const char* name, const kestrup_test::RefusalSweepResult& result) {
        std::printf("%s: %zu commands, %zu refusals absorbed, %zu failed\n", name, result.transactions,
                    result.absorbed, result.failed);
    }
};

// The set-up of receive-side scaling on each generation: key, table, hash enables and the main VSI's queue
// mapping go in together or not at all.
TEST_F(QuilloRefusalSweep, RssSetUp) {
    const struct {
        const char* name;
        u16 device;
    } rows[] = {{"registers", QUILLO_DEV_ID_NVM_CONFIG_A}, {"firmware", QUILLO_DEV_ID_G2_QSFP}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        kestrup_test::RefusalSweep sweep = Sweep([this, &row] {
            Open("device_caps = [[64, 512, 6, 0]]", {}, row.device);
            if (handle_ != nullptr && _HwaQuilloGetSwitchConfiguration(handle_) != HWA_SUCCESS) {
                Close();
            }
        });
        sweep.run = [this] { return HwaSetupRss(handle_, TRUE); };
        Print(row.name, kestrup_test::RunRefusalSweep(sweep));
        std::printf("%s off the bus: %zu commands\n", row.name, kestrup_test::RunOffBusSweep(sweep));
    }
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
