// A library connected to the simulated kernel driver on a machine described by the test, for the
// tests of device enumeration, device information and the per-adapter operating-system step.
// Debug output is captured; the device-id override table is emptied around each test.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "hwadebug.h"
#include "hwahost/host.h"
#include "hwahost/sim.h"
#include "hwaioctllib.h"
#include "winhwbus_i.h"
#include "test_machine.h"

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

inline std::string FreshDir() {
    return kestrup_test::ScratchDir("kestrup-enum", std::to_string(::getpid())).string();
}

// One [[pci]] entry of the board's controller (ids above) on the recorder model.
inline std::string Board(const std::string& address, const std::string& extra = "",
                         const std::string& vendor = "0x6E2B") {
    return "[[pci]]\naddress = \"" + address + "\"\nmodel = \"recorder\"\nvendor = " + vendor +
           "\ndevice = 0xC93E\nsubsystem_vendor = 0x4D6B\nsubsystem = 0xE6F1\nrevision = 0x03\nclass = "
           "0x020000\n"
           "irq = 11\n" +
           extra + "\n";
}

class EnumTest : public testing::Test {
  protected:
    void SetUp() override {
        _HwaClearDeviceIdOverrides();
        hwahost::sim::CaptureDebugOutput(true);
        _HwaSetDebugMask(0);
    }

    void TearDown() override {
        Disconnect();
        _HwaClearDeviceIdOverrides();
        _HwaSetDebugMask(0);
        (void)hwahost::sim::TakeDebugOutput();
        hwahost::sim::CaptureDebugOutput(false);
        hwahost::sim::ResetHost();
    }

    // Installs the machine (sections and [[pci]] entries as TOML) and connects the library to its
    // driver.
    void Load(const std::string& toml, bool connect = true) {
        Disconnect();
        std::string error;
        ASSERT_TRUE(
            hwahost::sim::LoadMachineText("[machine]\nname = \"enum\"\n\n" + toml, FreshDir(), &error))
            << error;
        if (connect) {
            hwahost::sim::StartDriverServiceForTests();
            driver_ = hwahost::dev::OpenDevice("\\\\.\\HWA");
            ASSERT_NE(driver_, hwahost::kInvalid);
            _HwaSetKzDriverHandle(driver_);
        }
        hwahost::sim::ClearTrace();
        (void)hwahost::sim::TakeDebugOutput();
    }

    void Disconnect() {
        _HwaSetKzDriverHandle(HWA_INVALID_DRIVER_HANDLE);
        if (driver_ != hwahost::kInvalid)
            hwahost::CloseHandle(driver_);
        driver_ = hwahost::kInvalid;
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
        int count = 0;
        for (const hwahost::RequestTraceEntry& e : hwahost::sim::Trace()) {
            if (e.code == code && e.functionId == functionId)
                ++count;
        }
        return count;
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

    hwahost::Handle driver_ = hwahost::kInvalid;
};

} // namespace enumtest
