// The chip files of the older gigabit MACs on the "gbe-legacy" model: the shared record set up by
// vesk_setup_init_funcs for the chip the model plays, the adapter's I/O window open for the resets
// that go through it, and views of what reached the model (register writes through the memory window,
// the resets by route, the MDIO commands and frames).
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "vesk_fixture.h"
#include "gbe/gbe_legacy_model.h"
#include "gbe/gbe_phy.h"
#include "module0/shared/vesk_phy.h"
#include "module0/shared/vesk_phy_regs.h"
#include "module0/shared/vesk_regs.h"

namespace legacytest {

using hwasim::gbe::GbeLegacyModel;

class LegacyTest : public vesktest::VeskTest {
  protected:
    // Loads the model playing `chip` with extra keys (and `image` as its NVM), gives the record the
    // device id (the chip's default unless given) and runs the shared code's set-up; with `init` also
    // the parameter initialisations. Returns the set-up's status.
    s32 StartChip(const std::string& chip, const std::string& keys = "",
                  const std::vector<u16>* image = nullptr, bool init = true, u16 device = 0) {
        std::memset(hw(), 0, sizeof(vesk_hw));
        Start("chip = \"" + chip + "\"\n" + keys, image, "gbe-legacy");
        adapter_->IoBase = vesktest::kIoBase;
        hw()->device_id = device != 0 ? device : Legacy().chip().device;
        const s32 status = vesk_setup_init_funcs(hw(), init);
        RegisterWrites().clear();
        Legacy().clearMdioFrames();
        Legacy().phyPorts().clearLogs();
        startMessages_ = Messages();
        return status;
    }

    // The messages of the set-up.
    std::vector<std::string> startMessages_;

    static GbeLegacyModel& Legacy() {
        return dynamic_cast<GbeLegacyModel&>(*Machine().model(vesktest::kBdf));
    }
    static std::vector<std::pair<u32, u32>>& RegisterWrites() { return vesktest::RegisterWrites(); }
    static u32 Peek(u32 offset) { return Legacy().peek(offset); }
    static void Poke(u32 offset, u32 value) { Legacy().poke(offset, value); }
    static bool Wrote(u32 offset) { return !WritesTo(offset).empty(); }
    static void AdvanceMs(u64 ms) { Machine().clock().advance(ms * 1000000); }
    // A qep PHY register by its paged offset (page << 5 | register).
    static u16 QepPeek(u32 offset) { return Legacy().phy().peek(offset >> 5, offset & 0x1F); }
    static void QepPoke(u32 offset, u16 value) { Legacy().phy().poke(offset >> 5, offset & 0x1F, value); }
    static bool Has(const std::vector<std::string>& lines, const std::string& text) {
        for (const std::string& l : lines) {
            if (l.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }
};

} // namespace legacytest
