// The target board's controller ("gbe-hub", PCI 0x6E2B:0xC93E) on a simulated machine, opened through
// the device layer as the diagnostics and the tool open it: HwaInitializeAdapter reaches module 0,
// which runs the gigabit module's initialisation against the model.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "device_api.h"
#include "device_i.h"
#include "gbe/gbe_eeprom_model.h"
#include "gbe/gbe_hub_model.h"
#include "gbe/gbe_image.h"
#include "hwadebug.h"
#include "hwahost/host.h"
#include "hwahost/sim.h"
#include "hwaioctllib.h"
#include "hwaprim.h"
#include "hwasim/machine.h"
#include "gbe_board.h"
#include "module0/kelto_i.h"
#include "test_machine.h"
#include "trace_query.h"

namespace keltotest {

using hwasim::gbe::GbeHubModel;
using hwasim::gbe::HubImageSpec;

inline const hwasim::Bdf kBdf{0, 0, 0x1F, 6};
inline constexpr u64 kBar0 = 0xF7C00000;
inline constexpr u16 kIoBase = 0xE000;
inline constexpr u32 kUpdateToolFlags = 0x60000000;

inline HWA_DEVICE_LOCATION TargetLocation() {
    HWA_DEVICE_LOCATION location{};
    location.Location = HWA_MAKE_LOCATION(0, 0, 0x1F, 6);
    return location;
}

class KeltoTest : public testing::Test {
  protected:
    void TearDown() override { Stop(); }

    // Loads a machine with the target controller over the image described by `spec`, with extra model keys,
    // and connects the library to the simulated driver.
    void Boot(const HubImageSpec& spec = {}, const std::string& keys = "") { BootHub(0xC93E, spec, keys); }

    // The same board with another hub LAN device id.
    void BootHub(u16 deviceId, const HubImageSpec& spec = {}, const std::string& keys = "") {
        const std::vector<std::uint8_t> image = hwasim::gbe::BuildHubImage(spec);
        ASSERT_FALSE(image.empty()) << hwasim::gbe::CheckHubImageSpec(spec);
        BootHubImage(deviceId, image, keys);
    }

    // The same board over the NVM file `image`.
    void BootHubImage(u16 deviceId, const std::vector<std::uint8_t>& image, const std::string& keys = "") {
        kestrup_test::BoardFunction port = TargetPort("gbe-hub", keys);
        port.vendorId = 0x6E2B;
        port.deviceId = deviceId;
        port.subsystemVendorId = 0x4D6B;
        port.subsystemId = 0xE6F1;
        port.revision = 0x03;
        port.classCode = 0x020000;
        port.nvm = image;
        port.nvmFile = "board.nvm";
        Connect("kelto", port);
    }

    // The target's controller: a gigabit port of `model` at the target's address with `keys`.
    static kestrup_test::BoardFunction TargetPort(const std::string& model, const std::string& keys = "") {
        return kestrup_test::GbePort(model, keys, "0000:00:1f.6");
    }

    // Installs a board of one function (or a whole board) and connects the library to its driver; the
    // adapter of an earlier board is released first.
    void Connect(const std::string& name, const kestrup_test::BoardFunction& function) {
        Connect(kestrup_test::Board{name, "", {function}});
    }
    void Connect(const kestrup_test::Board& board) {
        Stop();
        ASSERT_TRUE(session_.Install(board)) << session_.error();
    }

    // Loads a machine whose controller at the same address is a classic part with a serial EEPROM
    // ("gbe-eeprom") of the given PCI device id, over the given EEPROM words, with extra model keys.
    void BootEeprom(u16 deviceId, const std::vector<std::uint16_t>& words, const std::string& keys) {
        kestrup_test::BoardFunction port = TargetPort("gbe-eeprom", keys);
        port.vendorId = 0x6E2B;
        port.deviceId = deviceId;
        port.classCode = 0x020000;
        port.nvm = kestrup_test::NvmBytes(words);
        port.nvmFile = "board.nvm";
        Connect("kelto-eeprom", port);
    }

    // Releases the adapters, disconnects and resets the host.
    void Stop() {
        session_.End();
        handle_ = nullptr;
    }

    HWA_STATUS Open(u32 flags = kUpdateToolFlags) {
        handle_ = nullptr;
        return HwaInitializeAdapter(TargetLocation(), nullptr, &handle_, flags);
    }

    HWA_ADAPTER_STRUCTURE* Adapter() const { return _HwaHandleToAdapterStructure(handle_); }
    HWA_KELTO_ADAPTER_INTERFACE* Interface() const { return _HwaKeltoGetInterface(Adapter()); }
    vesk_hw* Hw() const { return &Interface()->Hw; }

    // Debugger lines since the last call, without their "mask:milliseconds: " prefix.
    static std::vector<std::string> Messages() { return kestrup_test::LibrarySession::Messages(); }
    static bool Contains(const std::vector<std::string>& lines, const std::string& text) {
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& l) { return l.find(text) != std::string::npos; });
    }
    static std::ptrdiff_t IndexOf(const std::vector<std::string>& lines, const std::string& text) {
        const auto it = std::find_if(lines.begin(), lines.end(),
                                     [&](const std::string& l) { return l.find(text) != std::string::npos; });
        return it == lines.end() ? -1 : it - lines.begin();
    }

    // Driver mappings made minus mappings given back since the last trace clear, and whether any
    // unmap named another length or address than its mapping.
    using MappingBalance = kestrup_test::MappingBalance;
    static MappingBalance Mappings() { return kestrup_test::TraceMappingBalance(); }
    // Register writes the driver saw at `offset` (BAR0) since the last trace clear, in order.
    static std::vector<u32> RegisterWritesTo(u32 offset) { return kestrup_test::RegisterWritesTo(offset); }

    static hwasim::Machine& Machine() { return hwahost::sim::CurrentMachine(); }
    static GbeHubModel& Hub() { return dynamic_cast<GbeHubModel&>(*Machine().model(kBdf)); }
    static hwasim::gbe::GbeEepromModel& Eeprom() {
        return dynamic_cast<hwasim::gbe::GbeEepromModel&>(*Machine().model(kBdf));
    }
    static u64 NowUs() { return Machine().clock().nowNs() / 1000; }
    static std::size_t CountCycles(hwasim::gbe::FlashCycle::Kind kind) {
        const auto& log = Hub().flashLog();
        return static_cast<std::size_t>(std::count_if(
            log.begin(), log.end(), [kind](const hwasim::gbe::FlashCycle& c) { return c.kind == kind; }));
    }

    HWA_ADAPTER_HANDLE handle_ = nullptr;
    kestrup_test::LibrarySession session_;
};

} // namespace keltotest
