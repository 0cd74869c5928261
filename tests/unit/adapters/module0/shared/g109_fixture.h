// The g109-g113 chip file on the "gbe-g109" model: the shared record set up by vesk_setup_init_funcs for
// the chip the model plays, and views of the model (its NVM, the register writes, elapsed virtual time).
#pragma once
#include <string>
#include <vector>

#include "gbe/gbe_g109_model.h"
#include "module0/shared/vesk_g109.h"
#include "module0/shared/vesk_regs.h"
#include "vesk_fixture.h"

namespace g109test {

using hwasim::gbe::GbeG109Model;

class G109Test : public vesktest::VeskTest {
  protected:
    // Loads the model playing `chip` with extra keys (and `image` as its NVM file), gives the record the
    // device id (the model's unless given) and runs the shared code's set-up with the parameter
    // initialisations. Returns the set-up's status.
    s32 StartChip(const std::string& chip, const std::string& keys = "",
                  const std::vector<u16>* image = nullptr, u16 device = 0) {
        std::memset(hw(), 0, sizeof(vesk_hw));
        Start("chip = \"" + chip + "\"\n" + keys, image, "gbe-g109");
        hw()->device_id = device != 0 ? device : static_cast<u16>(Machine().configRead(vesktest::kBdf, 2, 2));
        const s32 status = vesk_setup_init_funcs(hw(), true);
        vesktest::RegisterWrites().clear();
        startMessages_ = Messages();
        return status;
    }

    std::vector<std::string> startMessages_;

    static GbeG109Model& Model() { return dynamic_cast<GbeG109Model&>(*Machine().model(vesktest::kBdf)); }
    static u32 Peek(u32 offset) { return Model().peek(offset); }
    static void Poke(u32 offset, u32 value) { Model().poke(offset, value); }
    static void AdvanceUs(u64 us) { Machine().clock().advance(us * 1000); }
    static int Count(const std::vector<std::string>& lines, const std::string& text) {
        int n = 0;
        for (const std::string& l : lines) {
            if (l.find(text) != std::string::npos) {
                n++;
            }
        }
        return n;
    }
};

} // namespace g109test
