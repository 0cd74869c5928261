// A library connected to the simulated kernel driver on a machine given as text (by default the
// example machine with a bridge, a hot-plug slot, endpoints on two buses and a second segment),
// for the tests of configuration access, the PCI Express services and the firmware tables.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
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

class PciTest : public testing::Test {
  protected:
    void SetUp() override { Start(ExampleBus()); }
    void TearDown() override { Stop(); }

    // (Re)starts the host on the machine and connects the library to its driver; the library's
    // process-wide PCI state starts afresh.
    void Start(const std::string& text) {
        Stop();
        const std::filesystem::path dir = kestrup_test::ScratchDir("kestrup-pci");
        std::string error;
        ASSERT_TRUE(hwahost::sim::LoadMachineText(text, dir.string(), &error)) << error;
        hwahost::sim::StartDriverServiceForTests();
        handle_ = hwahost::dev::OpenDevice("\\\\.\\HWA");
        ASSERT_NE(handle_, hwahost::kInvalid);
        _HwaSetKzDriverHandle(handle_);
        _HwaClearMcfgCache();
        _HwaResetPciExRoute();
        _HwaClearConfigSpaceStore();
        hwahost::sim::ClearTrace();
    }

    void Stop() {
        _HwaSetKzDriverHandle(HWA_INVALID_DRIVER_HANDLE);
        if (handle_ != hwahost::kInvalid)
            hwahost::CloseHandle(handle_);
        handle_ = hwahost::kInvalid;
        _HwaSetDebugMask(0);
        hwahost::sim::CaptureDebugOutput(false);
        hwahost::sim::ResetHost();
        _HwaClearMcfgCache();
        _HwaResetPciExRoute();
        _HwaClearConfigSpaceStore();
    }

    // Debug lines of the PCI mask from here on, without their "%08x:%05d: " prefix.
    static void CaptureDebug(HWA_DEBUG_MASK mask = HWA_DEBUG_PCI) {
        hwahost::sim::CaptureDebugOutput(true);
        hwahost::sim::TakeDebugOutput();
        _HwaSetDebugMask(mask);
    }
    static std::vector<std::string> DebugLines() {
        std::vector<std::string> out;
        std::istringstream in(hwahost::sim::TakeDebugOutput());
        std::string line;
        while (std::getline(in, line))
            out.push_back(line.size() > 16 && line[8] == ':' ? line.substr(16) : line);
        return out;
    }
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
    // The port requests of the trace as the driver summarised them, e.g. "port write 0x0CF8 w4 <-
    // 0x80030004", in order.
    static std::vector<std::string> PortLog() {
        std::vector<std::string> out;
        for (const auto& e : Trace())
            if (e.code == kGeneralCode &&
                ((e.functionId >= 1 && e.functionId <= 3) || (e.functionId >= 7 && e.functionId <= 9)))
                out.push_back(e.summary);
        return out;
    }
    u64 NowNs() { return Machine().clock().nowNs(); }

    hwahost::Handle handle_ = hwahost::kInvalid;
};

} // namespace pcitest
