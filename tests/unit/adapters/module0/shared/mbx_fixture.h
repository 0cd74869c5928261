// A g125 PF ("gbe-g124" with chip g125) set up through the shared code as the module does, and beside it
// the shared-code record of one of its VFs (device 0x10CA, VF number kVf). The VF's registers are
// reached the way a VF function's window reaches them: its mailbox registers are the model's VF view
// (GbeMailbox::vfRead / vfWrite), CTRL bit 26 is the VF's reset and STATUS reads `VfStatus()`.
#pragma once
#include <string>
#include <vector>

#include "g124_fixture.h"
#include "gbe/gbe_mailbox.h"
#include "module0/shared/vesk_mbx.h"
#include "module0/shared/vesk_vf.h"

namespace mbxtest {

using hwasim::gbe::GbeMailbox;

inline constexpr u16 kVf = 2;

struct VfRegisters {
    GbeMailbox* mailbox = nullptr;
    u32 status = 0;
    std::vector<std::pair<u32, u32>> writes;
    unsigned controlReads = 0;
    bool allOnes = false; // every read gives 0xFFFFFFFF, as from a function that no longer answers
    // Set: the VF answers nothing either once these refusals took the function off the bus.
    const hwasim::common::Refusals* refusals = nullptr;
    bool gone() const { return allOnes || (refusals != nullptr && refusals->offBus()); }
};

inline VfRegisters& Vf() {
    static VfRegisters registers;
    return registers;
}

inline HWA_STATUS ReadVfRegister(HWA_ADAPTER_HANDLE, u32 offset, u32* value) {
    VfRegisters& vf = Vf();
    *value = 0;
    if (vf.gone()) {
        *value = 0xFFFFFFFFu;
    } else if (offset == VESK_STATUS) {
        *value = vf.status;
    } else if (vf.mailbox != nullptr && GbeMailbox::IsVfRegister(offset)) {
        vf.controlReads += offset == VESK_VF_MBX_CTRL ? 1 : 0;
        *value = vf.mailbox->vfRead(kVf, offset);
    }
    return HWA_SUCCESS;
}

inline HWA_STATUS WriteVfRegister(HWA_ADAPTER_HANDLE, u32 offset, u32 value) {
    VfRegisters& vf = Vf();
    vf.writes.emplace_back(offset, value);
    if (vf.mailbox == nullptr || vf.gone()) {
        return HWA_SUCCESS;
    }
    if (offset == VESK_CTRL && (value & VESK_CTRL_DEVICE_RESET) != 0) {
        vf.mailbox->vfReset(kVf);
    } else if (GbeMailbox::IsVfRegister(offset)) {
        vf.mailbox->vfWrite(kVf, offset, value);
    }
    return HWA_SUCCESS;
}

class MbxTest : public g124test::G124Test {
  protected:
    void TearDown() override {
        if (vfAdapter_ != nullptr) {
            (void)HwaReleaseAdapter(vfAdapter_);
            vfAdapter_ = nullptr;
        }
        Vf() = VfRegisters{};
        G124Test::TearDown();
    }

    // The PF with `keys`, set up with its parameters, and the VF's record after its install and parameters
    // (not reset: its posted operations are still refused).
    void StartPfAndVf(const std::string& keys = "") {
        ASSERT_EQ(StartChip("chip = \"g125\"\n" + keys), VESK_OK);
        ASSERT_EQ(hw()->mac.type, vesk_g125);
        Vf() = VfRegisters{};
        Vf().mailbox = &G124().mailbox();

        HWA_DEVICE_LOCATION location{};
        location.Location = HWA_MAKE_LOCATION(0, 3, 16, 0);
        ASSERT_EQ(_HwaAllocateAdapterStructure(location, &vfAdapter_), 0u);
        vfAdapter_->Functions.ReadMacRegister32 = ReadVfRegister;
        vfAdapter_->Functions.WriteMacRegister32 = WriteVfRegister;
        std::memset(&vf_, 0, sizeof(vf_));
        vf_.adapter_handle = vfAdapter_;
        vf_.reg_window = &vfWindowStandIn_;
        vf_.device_id = 0x10CA;
        ASSERT_EQ(vesk_setup_init_funcs(&vf_, true), VESK_OK);
        ASSERT_EQ(vf_.mac.type, vesk_vf_g125);
        vf_.chip_data.vf.vf_index = kVf;
        (void)Messages();
    }

    // The scripted PF driver of the model.
    static hwasim::gbe::GbePfResponder& Responder() { return G124().mailbox().responder(); }

    // Register writes the VF made to `offset`, in order.
    static std::vector<u32> VfWritesTo(u32 offset) {
        std::vector<u32> out;
        for (const auto& [at, value] : Vf().writes) {
            if (at == offset) {
                out.push_back(value);
            }
        }
        return out;
    }

    vesk_hw vf_{};
    HWA_ADAPTER_STRUCTURE* vfAdapter_ = nullptr;
    u32 vfWindowStandIn_ = 0;
};

} // namespace mbxtest
