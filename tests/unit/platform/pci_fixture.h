// A library connected to the simulated kernel driver on a machine given as text (by default the
// example machine with a bridge, a hot-plug slot, endpoints on two buses and a second segment),
// for the tests of configuration access, the PCI Express services and the firmware tables.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "hwabios.h"
#include "hwadebug.h"
#include "hwahost/host.h"
#include "hwahost/sim.h"
#include "hwaioctllib.h"
#include "hwaprim.h"
#include "hwasim/machine.h"
#include "hwbus_i.h"
#include "kestrup_test_paths.h"
#include "pci_i.h"
#include "pciexp_i.h"
#include "test_machine.h"
#include "trace_query.h"

namespace pcitest {

constexpr std::uint32_t kGeneralCode = 0x6E2B2007u;
constexpr std::uint32_t kPciCode = 0x6E2B200Bu;

inline std::string ExampleBus() {
    std::ifstream in(std::string(KESTRUP_SOURCE_DIR) + "/machines/example-bus/machine.toml");
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline HWA_DEVICE_LOCATION Bare(u32 segment, u32 bus, u32 device, u32 function) {
    HWA_DEVICE_LOCATION l;
    std::memset(&l, 0, sizeof(l));
    l.Location = HWA_MAKE_LOCATION(segment, bus, device, function);
    return l;
}

// A port request of the trace: (write, port, width, the value written or read).
using PortAccess = std::tuple<bool, u64, unsigned, u64>;

class PciTest : public testing::Test {
  protected:
    void SetUp() override { Start(ExampleBus()); }
    void TearDown() override { Stop(); }

    // (Re)starts the host on the machine and connects the library to its driver; the library's
    // process-wide PCI state starts afresh.
    void Start(const std::string& text) {
        Stop();
        machine_ = std::make_unique<kestrup_test::SimMachine>(kestrup_test::SimMachine::FromText(text));
        ASSERT_TRUE(machine_->ok()) << machine_->error();
        _HwaClearMcfgCache();
        _HwaResetPciExRoute();
        _HwaClearConfigSpaceStore();
    }

    void Stop() {
        debug_.reset();
        machine_.reset(); // disconnects the library and returns the host to a fresh state
        _HwaSetDebugMask(0);
        _HwaClearMcfgCache();
        _HwaResetPciExRoute();
        _HwaClearConfigSpaceStore();
    }

    // Debug lines of the PCI mask from here on, without their "%08x:%05d: " prefix.
    void CaptureDebug(HWA_DEBUG_MASK mask = HWA_DEBUG_PCI) {
        debug_.reset();
        debug_ = std::make_unique<kestrup_test::DebugCapture>(mask);
    }
    std::vector<std::string> DebugLines() { return debug_ ? debug_->Lines() : std::vector<std::string>{}; }
    static std::size_t Count(const std::vector<std::string>& lines, const std::string& line) {
        std::size_t n = 0;
        for (const auto& l : lines)
            n += l == line;
        return n;
    }

    static hwasim::Machine& Machine() { return hwahost::sim::CurrentMachine(); }
    static std::vector<hwahost::RequestTraceEntry> Trace() { return hwahost::sim::Trace(); }
    static std::size_t CountRequests(std::uint32_t code, std::uint64_t id) {
        std::size_t n = 0;
        for (const auto& e : Trace())
            n += e.code == code && e.functionId == id;
        return n;
    }
    // The port requests of the trace in order.
    static std::vector<PortAccess> PortLog() {
        std::vector<PortAccess> out;
        for (const kestrup_test::TraceAccess& a : kestrup_test::TraceAccesses({.space = hwasim::Space::Io}))
            out.emplace_back(a.write(), a.address, a.width, a.value);
        return out;
    }
    u64 NowNs() { return Machine().clock().nowNs(); }

    std::unique_ptr<kestrup_test::SimMachine> machine_;
    std::unique_ptr<kestrup_test::DebugCapture> debug_;
};

} // namespace pcitest
