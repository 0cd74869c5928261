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
#include "module0/kelto_i.h"
#include "test_machine.h"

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

    // Loads a machine with the target controller over the image described by `spec`, with extra model keys, and
    // connects the library to the simulated driver.
    void Boot(const HubImageSpec& spec = {}, const std::string& keys = "") { BootHub(0xC93E, spec, keys); }

    // The same board with another hub LAN device id.
    void BootHub(u16 deviceId, const HubImageSpec& spec = {}, const std::string& keys = "") {
        Stop();
        dir_ = FreshDir();
        const std::vector<std::uint8_t> image = hwasim::gbe::BuildHubImage(spec);
        ASSERT_FALSE(image.empty()) << hwasim::gbe::CheckHubImageSpec(spec);
        std::ofstream(dir_ + "/board.nvm", std::ios::binary)
            .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
        const std::string text = "[machine]\nname = \"kelto\"\n\n[[pci]]\naddress = \"0000:00:1f.6\"\n"
                                 "model = \"gbe-hub\"\nvendor = 0x6E2B\ndevice = " +
                                 Hex16(deviceId) +
                                 "\nsubsystem_vendor = 0x4D6B\nsubsystem = 0xE6F1\nrevision = 0x03\n"
                                 "class = 0x020000\nnvm = \"board.nvm\"\n"
                                 "bar0 = { kind = \"mem32\", size = \"128K\", base = 0xF7C00000 }\n"
                                 "bar2 = { kind = \"io\", size = 32, base = 0xE000 }\n" +
                                 keys + "\n";
        Connect(text);
    }

    void Connect(const std::string& text) {
        std::string error;
        ASSERT_TRUE(hwahost::sim::LoadMachineText(text, dir_, &error)) << error;
        hwahost::sim::StartDriverServiceForTests();
        driver_ = hwahost::dev::OpenDevice("\\\\.\\HWA");
        ASSERT_NE(driver_, hwahost::kInvalid);
        _HwaSetKzDriverHandle(driver_);
        _HwaClearAdapterHandleTable();
        hwahost::sim::CaptureDebugOutput(true);
        _HwaSetDebugMask(0);
        (void)hwahost::sim::TakeDebugOutput();
        hwahost::sim::ClearTrace();
    }

    // Loads a machine whose controller at the same address is a classic part with a serial EEPROM
    // ("gbe-eeprom") of the given PCI device id, over the given EEPROM words, with extra model keys.
    void BootEeprom(u16 deviceId, const std::vector<std::uint16_t>& words, const std::string& keys) {
        Stop();
        dir_ = FreshDir();
        std::ofstream out(dir_ + "/board.nvm", std::ios::binary);
        for (std::uint16_t w : words) {
            const char bytes[2] = {static_cast<char>(w & 0xFF), static_cast<char>(w >> 8)};
            out.write(bytes, 2);
        }
        out.close();
        const std::string text = "[machine]\nname = \"kelto-eeprom\"\n\n[[pci]]\naddress = \"0000:00:1f.6\"\n"
                                 "model = \"gbe-eeprom\"\nvendor = 0x6E2B\ndevice = " +
                                 Hex16(deviceId) +
                                 "\nclass = 0x020000\nnvm = \"board.nvm\"\n"
                                 "bar0 = { kind = \"mem32\", size = \"128K\", base = 0xF7C00000 }\n"
                                 "bar2 = { kind = \"io\", size = 32, base = 0xE000 }\n" +
                                 keys + "\n";
        Connect(text);
    }

    void Stop() {
        for (u32 i = 0; i < HWA_MAX_ADAPTERS; i++) {
            if (HWA_ADAPTER_HANDLE h = _HwaGetAdapterHandleTableEntry(i)) {
                (void)HwaReleaseAdapter(h);
            }
        }
        handle_ = nullptr;
        _HwaSetKzDriverHandle(HWA_INVALID_DRIVER_HANDLE);
        if (driver_ != hwahost::kInvalid) {
            hwahost::CloseHandle(driver_);
            driver_ = hwahost::kInvalid;
        }
        _HwaSetDebugMask(0);
        (void)hwahost::sim::TakeDebugOutput();
        hwahost::sim::CaptureDebugOutput(false);
        hwahost::sim::ResetHost();
        _HwaClearPrimitiveCaches();
    }

    HWA_STATUS Open(u32 flags = kUpdateToolFlags) {
        handle_ = nullptr;
        return HwaInitializeAdapter(TargetLocation(), nullptr, &handle_, flags);
    }

    HWA_ADAPTER_STRUCTURE* Adapter() const { return _HwaHandleToAdapterStructure(handle_); }
    HWA_KELTO_ADAPTER_INTERFACE* Interface() const { return _HwaKeltoGetInterface(Adapter()); }
    vesk_hw* Hw() const { return &Interface()->Hw; }

    // Debugger lines since the last call, without their "mask:milliseconds: " prefix.
    static std::vector<std::string> Messages() {
        std::vector<std::string> bodies;
        std::istringstream in(hwahost::sim::TakeDebugOutput());
        std::string line;
        while (std::getline(in, line)) {
            const std::size_t prefix = line.find(": ");
            bodies.push_back(prefix == std::string::npos ? line : line.substr(prefix + 2));
        }
        return bodies;
    }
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
    struct MappingBalance {
        int live = 0;
        bool mismatchedUnmap = false;
        std::vector<std::string> maps;
    };
    static MappingBalance Mappings() {
        MappingBalance b;
        for (const auto& e : hwahost::sim::Trace()) {
            if (e.summary.rfind("map phys", 0) == 0 && e.summary.find("->") != std::string::npos &&
                e.summary.find("failed") == std::string::npos) {
                b.live++;
                b.maps.push_back(e.summary);
            } else if (e.summary.rfind("unmap", 0) == 0 &&
                       e.summary.find("not a live") == std::string::npos) {
                b.live--;
                b.mismatchedUnmap |= e.summary.find("caller named") != std::string::npos;
            }
        }
        return b;
    }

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
    hwahost::Handle driver_ = hwahost::kInvalid;
    std::string dir_;

    // A new scratch folder for a machine's files (inside the build tree).
    static std::string FreshDir() {
        return kestrup_test::ScratchDir("kestrup-kelto").string();
    }

  private:
    static std::string Hex16(u16 value) {
        char text[8];
        std::snprintf(text, sizeof text, "0x%04X", value);
        return text;
    }
};

} // namespace keltotest
