// Shared fixture of the adapter-object, registry and initialisation tests: the library session (a clean
// handle table, captured debug output) and helpers to read the simulated driver's trace.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "device_i.h"
#include "fake_family.h"
#include "hwadebug.h"
#include "hwahost/host.h"
#include "hwahost/sim.h"
#include "test_machine.h"
#include "trace_query.h"

namespace devicetest {

constexpr std::uint32_t kOsCode = 0x6E2B2013;
constexpr std::uint32_t kPciCode = 0x6E2B200B;
constexpr std::uint32_t kGeneralCode = 0x6E2B2007;
constexpr std::uint64_t kBindContext = 1, kDevicePath = 2, kCreateContext = 3, kFreeContext = 4;
constexpr std::uint64_t kMarkInUse = 7, kIsInUse = 8;
constexpr std::uint64_t kWritePort32 = 9, kReadPort32 = 3;

// The board the update tool is built for, at bus 3.
inline kestrup_test::SimFunction Board(const std::string& address = "0000:03:00.0") {
    return kestrup_test::SimFunction{address, 0x6E2B, 0xC93E};
}

class DeviceLayerTest : public testing::Test {
  protected:
    // Whatever a failed test left open is released at the end without its fake family, gone by then.
    void SetUp() override { session_.emplace(0, kestrup_test::LibrarySession::Release::WithoutFamily); }
    void TearDown() override { session_.reset(); }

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

    static int Requests(std::uint32_t code, std::uint64_t functionId) {
        return static_cast<int>(kestrup_test::TraceRequests(code, functionId));
    }

    static u32 UsedEntries() {
        u32 used = 0;
        for (u32 i = 0; i < HWA_MAX_ADAPTERS; i++) {
            used += _HwaGetAdapterHandleTableEntry(i) != nullptr ? 1 : 0;
        }
        return used;
    }

    std::optional<kestrup_test::LibrarySession> session_;
};

} // namespace devicetest
