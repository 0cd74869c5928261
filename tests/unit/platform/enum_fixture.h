// A library connected to the simulated kernel driver on a machine described by the test, for the
// tests of device enumeration, device information and the per-adapter operating-system step.
// Debug output is captured; the device-id override table is emptied around each test.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "hwadebug.h"
#include "hwahost/host.h"
#include "hwahost/sim.h"
#include "hwaioctllib.h"
#include "winhwbus_i.h"
#include "test_machine.h"
#include "trace_query.h"

namespace enumtest {

constexpr std::uint32_t kOsCode = 0x6E2B2013;
constexpr std::uint64_t kBindContext = 1;
constexpr std::uint64_t kDevicePath = 2;
constexpr std::uint64_t kCreateContext = 3;
constexpr std::uint64_t kFreeContext = 4;
constexpr std::uint64_t kMarkInUse = 7;
constexpr std::uint64_t kIsInUse = 8;

// The instance id (without "PCI\") the simulated system gives 6E2B:C93E, subsystem 4D6B:E6F1,
// revision 3 at bus 3 of segment 0.
constexpr const char* kBoardInstanceId = "VEN_6E2B&DEV_C93E&SUBSYS_E6F14D6B&REV_03\\3&2b6e0003&0&00";

// One [[pci]] entry of the board's controller (ids above) on the recorder model.
inline std::string Board(const std::string& address, const std::string& extra = "", u16 vendor = 0x6E2B) {
    kestrup_test::BoardFunction board;
    board.address = address;
    board.vendorId = vendor;
    board.deviceId = 0xC93E;
    board.model = "recorder";
    board.extraKeys = "irq = 11\n" + extra;
    return kestrup_test::PciEntry(board);
}

class EnumTest : public testing::Test {
  protected:
    void SetUp() override {
        _HwaClearDeviceIdOverrides();
        session_.emplace();
    }

    void TearDown() override {
        session_.reset();
        _HwaClearDeviceIdOverrides();
    }

    // Installs the machine (sections and [[pci]] entries as TOML) and connects the library to its
    // driver.
    void Load(const std::string& toml, bool connect = true) {
        ASSERT_TRUE(session_->InstallText("[machine]\nname = \"enum\"\n\n" + toml, connect))
            << session_->error();
    }

    // Debugger lines since the last call, without their "mask:milliseconds: " prefix.
    static std::vector<std::string> DebugBodies() {
        std::vector<std::string> bodies;
        std::istringstream in(hwahost::sim::TakeDebugOutput());
        std::string line;
        while (std::getline(in, line)) {
            const std::size_t prefix = line.find(": ");
            bodies.push_back((prefix == std::string::npos ? line : line.substr(prefix + 2)) + "\n");
        }
        return bodies;
    }
    static bool Has(const std::vector<std::string>& lines, const std::string& line) {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

    static int Requests(std::uint32_t code, std::uint64_t functionId) {
        return static_cast<int>(kestrup_test::TraceRequests(code, functionId));
    }

    // The enumerated locations, in list order.
    static std::vector<HWA_DEVICE_LOCATION> List() {
        std::vector<HWA_DEVICE_LOCATION> list(64);
        u32 count = static_cast<u32>(list.size());
        EXPECT_EQ(HwaGetDeviceLocationList(list.data(), &count), 0u);
        list.resize(count);
        return list;
    }

    // The enumerated location of a function (the test fails when there is none).
    static HWA_DEVICE_LOCATION Enumerated(u8 bus, u8 device, u8 function, u8 segment = 0) {
        HWA_DEVICE_LOCATION bare{};
        bare.Location = HWA_MAKE_LOCATION(segment, bus, device, function);
        HWA_DEVICE_LOCATION out{};
        EXPECT_EQ(HwaResolveDeviceLocation(&bare, &out), 0u);
        return out;
    }

    static HWA_DEVICE_LOCATION Bare(u8 bus, u8 device, u8 function, u8 segment = 0) {
        HWA_DEVICE_LOCATION l{};
        l.Location = HWA_MAKE_LOCATION(segment, bus, device, function);
        return l;
    }

    static hwasim::Machine& Machine() { return hwahost::sim::CurrentMachine(); }

    std::optional<kestrup_test::LibrarySession> session_;
};

} // namespace enumtest
