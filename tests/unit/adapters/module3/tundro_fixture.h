// A 10-gigabit function ("xgbe" model) on a simulated machine, opened through the device layer as the
// diagnostics and the tool open it: HwaInitializeAdapter reaches module 3, which runs the family's
// initialisation against the model.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "device_api.h"
#include "device_api2.h"
#include "device_i.h"
#include "hwadebug.h"
#include "hwastatus.h"
#include "hwahost/sim.h"
#include "hwasim/machine.h"
#include "module3/tundro_i.h"
#include "test_machine.h"
#include "trace_query.h"
#include "xgbe/xgbe.h"

namespace tundrotest {

inline constexpr u32 kUpdateToolFlags = 0x60000000;

class TundroTest : public testing::Test {
  protected:
    void TearDown() override { Stop(); }

    // A board with one function of `chip` at 03:00.<function>, with further model keys and ids.
    void Boot(const std::string& chip, const std::string& keys = "", unsigned function = 0,
              std::optional<u16> deviceId = std::nullopt, std::optional<u8> revision = std::nullopt) {
        Stop();
        function_ = function;
        kestrup_test::BoardFunction f = kestrup_test::ModelFunction(
            "xgbe", "0000:03:00." + std::to_string(function), "chip = \"" + chip + "\"\n" + keys);
        f.vendorId = std::nullopt;
        f.deviceId = deviceId;
        f.revision = revision;
        f.subsystemVendorId = std::nullopt;
        f.subsystemId = std::nullopt;
        ASSERT_TRUE(session_.Install(kestrup_test::Board{"tundro", "", {f}})) << session_.error();
    }

    void Stop() {
        session_.End();
        handle_ = nullptr;
    }

    // Puts an NVM image (word n at bytes 2n and 2n + 1) into the booted model as a power-on finds it; call
    // before Open. The model's NVM must be at least as large.
    void LoadNvm(const std::vector<std::uint8_t>& bytes) {
        std::memcpy(Model().nvm().data(), bytes.data(), bytes.size());
        Model().nvm().programmed();
        Model().loadShadow();
    }

    HWA_DEVICE_LOCATION Location() const {
        HWA_DEVICE_LOCATION location{};
        location.Location = HWA_MAKE_LOCATION(0, 3, 0, function_);
        return location;
    }

    HWA_STATUS Open(u32 flags = kUpdateToolFlags) {
        handle_ = nullptr;
        return HwaInitializeAdapter(Location(), nullptr, &handle_, flags);
    }

    HWA_ADAPTER_STRUCTURE* Adapter() const { return _HwaHandleToAdapterStructure(handle_); }
    HWA_TUNDRO_ADAPTER_INTERFACE* Interface() const { return _HwaTundroGetInterface(Adapter()); }
    tundro_hw* Hw() const { return &Interface()->hw; }

    static hwasim::Machine& Machine() { return hwahost::sim::CurrentMachine(); }
    hwasim::Bdf Bdf() const { return hwasim::Bdf{0, 3, 0, std::uint8_t(function_)}; }
    hwasim::xgbe::XgbeModel& Model() const {
        return dynamic_cast<hwasim::xgbe::XgbeModel&>(*Machine().model(Bdf()));
    }
    // A BAR's base as configuration space holds it.
    u64 BarBase(unsigned index) const {
        const u32 low = Machine().configRead(Bdf(), std::uint16_t(0x10 + 4 * index), 4);
        return (low & 1) ? (low & ~3u) : (low & ~0xFu);
    }

    static std::vector<std::string> Messages() { return kestrup_test::LibrarySession::Messages(); }
    static bool Contains(const std::vector<std::string>& lines, const std::string& text) {
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& l) { return l.find(text) != std::string::npos; });
    }

    // How a register read through the public call reaches the device: "window" (the mapped BAR, no
    // driver request), "config" (configuration dwords 38 and 39) or "port" (the I/O BAR); "failed" when
    // the read fails or does not show the status register.
    std::string RegisterRoute() const {
        const std::size_t before = kestrup_test::TraceAccesses().size();
        u32 status = 0xFFFFFFFFu;
        if (HwaReadMacRegister32(handle_, 0x8, &status) != 0u || status == 0xFFFFFFFFu ||
            (status & 0xCu) != function_ << 2) {
            return "failed";
        }
        const std::vector<kestrup_test::TraceAccess> trace = kestrup_test::TraceAccesses();
        bool config = false;
        bool port = false;
        for (std::size_t i = before; i < trace.size(); i++) {
            config |= trace[i].space == hwasim::Space::Config;
            port |= trace[i].space == hwasim::Space::Io;
        }
        return config && !port ? "config" : port && !config ? "port" : !config && !port ? "window" : "mixed";
    }

    kestrup_test::LibrarySession session_{0};
    HWA_ADAPTER_HANDLE handle_ = nullptr;
    unsigned function_ = 0;
};

} // namespace tundrotest
