// A g124-class port on the simulated machine ("gbe-g124"), set up through vesk_setup_init_funcs as the
// module would do it: the chip's device id, the port's function, the install and the three initialisers.
#pragma once
#include <algorithm>
#include <string>
#include <vector>

#include "vesk_fixture.h"
#include "gbe/gbe_g124_model.h"
#include "module0/shared/vesk_g124.h"
#include "module0/shared/vesk_phy.h"
#include "module0/shared/vesk_phy_regs.h"
#include "module0/shared/vesk_regs.h"

namespace g124test {

class G124Test : public vesktest::VeskTest {
  public:
    // A g126-family image: every section checksummed, extra words applied before the checksums.
    static std::vector<u16> SectionImage(std::size_t words, std::vector<std::pair<u16, u16>> set = {}) {
        std::vector<u16> image(words, 0xFFFF);
        for (u16 s : {0x000, 0x080, 0x0C0, 0x100}) {
            for (u16 i = 0; i < 0x3F; i++) {
                image[s + i] = 0;
            }
        }
        for (u16 w : {0x37, 0x3C, 0x3D, 0x3E}) {
            image[w] = 0xFFFF;
        }
        for (const auto& [at, value] : set) {
            image[at] = value;
        }
        for (u16 s : {0x000, 0x080, 0x0C0, 0x100}) {
            Checksum(image, s);
        }
        return image;
    }

    static void Checksum(std::vector<u16>& image, u16 s) {
        u16 sum = 0;
        for (u16 i = 0; i < 0x3F; i++) {
            sum = static_cast<u16>(sum + image[s + i]);
        }
        image[s + 0x3F] = static_cast<u16>(0xBABA - sum);
    }


  protected:
    // Loads a "gbe-g124" function with `keys` (and `image` as its NVM file when given) and sets the record
    // up through the install. `init` false stops after the install (no initialisers run).
    s32 StartChip(const std::string& keys, unsigned function = 0, const std::vector<u16>* image = nullptr,
                  bool init = true) {
        std::memset(hw(), 0, sizeof(vesk_hw));
        Start(keys, image, model_, function);
        vesk_hw& h = *hw();
        h.adapter_handle = adapter_;
        h.reg_window = window_;
        h.device_id = static_cast<u16>(Machine().configRead(CurrentBdf(), 2, 2));
        const s32 status = vesk_setup_init_funcs(&h, init);
        G124().clearLogs();
        Ports().clearLogs();
        vesktest::RegisterWrites().clear();
        initMessages_ = Messages();
        return status;
    }

    static hwasim::gbe::GbeG124Model& G124() {
        return dynamic_cast<hwasim::gbe::GbeG124Model&>(*Machine().model(CurrentBdf()));
    }
    static hwasim::gbe::GbePhyPorts& Ports() { return Mac().phyPorts(); }
    static u32 Peek(u32 offset) { return Mac().peek(offset); }
    static void AdvanceMs(u64 ms) { Machine().clock().advance(ms * 1000000); }

    static int Count(const std::vector<std::string>& lines, const std::string& text) {
        return static_cast<int>(std::count(lines.begin(), lines.end(), text));
    }

    std::vector<std::string> initMessages_;
    // The model StartChip loads: a g124-class port, or a model derived from it ("gbe-g129").
    std::string model_ = "gbe-g124";
};

} // namespace g124test
