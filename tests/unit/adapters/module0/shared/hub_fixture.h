// The platform-hub controller ("gbe-hub") on a simulated machine, with a `vesk_hw` record set up the
// way the module sets it up for the target: MAC type from the device id, the hub chip install, then
// the MAC and NVM parameters. The model's flash log and region are at hand for the checks.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "gbe/gbe_hub_model.h"
#include "vesk_fixture.h"
#include "module0/shared/vesk_hub.h"

namespace hubtest {

using hwasim::gbe::BankState;
using hwasim::gbe::FlashCycle;
using hwasim::gbe::GbeHubModel;
using hwasim::gbe::HubImageSpec;
using hwasim::gbe::HubRegionView;

class HubTest : public vesktest::VeskTest {
  protected:
    // Boots the model over the image described by `spec` with extra model keys, and sets the record up. A
    // `macType` below 25 stands for an older hub part: its flash window is then given the way the
    // module maps it for those parts (here the same registers at BAR0 + 0xE000).
    void Boot(const HubImageSpec& spec = {}, const std::string& keys = "",
              vesk_mac_type macType = vesk_g123) {
        const std::vector<std::uint8_t> image = hwasim::gbe::BuildHubImage(spec);
        ASSERT_FALSE(image.empty()) << hwasim::gbe::CheckHubImageSpec(spec);
        const std::vector<u16> words = kestrup_test::NvmWords(image);
        Start(keys, &words, "gbe-hub");
        vesk_hw* h = hw();
        h->device_id = 0xC93E;
        h->vendor_id = 0x6E2B;
        ASSERT_EQ(vesk_setup_init_funcs(h, false), VESK_OK);
        ASSERT_EQ(h->mac.type, vesk_g123);
        h->mac.type = macType;
        if (macType < vesk_g122) {
            h->flash_window = static_cast<u8*>(h->reg_window) + VESK_HUB_FLASH_WINDOW_OFFSET;
        }
        ASSERT_EQ(vesk_init_mac_params(h), VESK_OK);
        ASSERT_EQ(vesk_init_nvm_params(h), VESK_OK);
        Hub().clearFlashLog();
        (void)Messages();
    }

    static GbeHubModel& Hub() { return dynamic_cast<GbeHubModel&>(*Machine().model(vesktest::kBdf)); }
    static HubRegionView Region() { return Hub().region(); }
    static std::vector<FlashCycle> Cycles() { return Hub().flashLog(); }

    static std::size_t CountCycles(FlashCycle::Kind kind) {
        const auto& log = Hub().flashLog();
        return static_cast<std::size_t>(
            std::count_if(log.begin(), log.end(), [kind](const FlashCycle& c) { return c.kind == kind; }));
    }

    // True when a completed read cycle covered the byte at `address`.
    static bool ReadTouched(std::uint32_t address) {
        for (const FlashCycle& c : Hub().flashLog()) {
            if (c.kind == FlashCycle::Kind::Read && address >= c.address && address < c.address + c.count) {
                return true;
            }
        }
        return false;
    }

    static bool Contains(const std::vector<std::string>& lines, const std::string& line) {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
};

} // namespace hubtest
