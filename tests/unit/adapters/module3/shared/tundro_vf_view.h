// A PF of the "xgbe" model opened through the device layer, and beside it a VF record of one of its
// virtual functions whose register accesses reach the PF's window translated, once, with the VF's index:
// a second adapter on the PF's location whose two register slots translate and pass the access on to
// the PF's adapter. The VF record runs the family's bring-up for the VF's device id.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "../tundro_fixture.h"
#include "module3/shared/tundro_api.h"
#include "module3/shared/tundro_mbx.h"
#include "module3/shared/tundro_regs.h"
#include "module3/shared/tundro_vf.h"

namespace tundrotest {

class TundroVfTest : public TundroTest {
  protected:
    void TearDown() override {
        CloseVf();
        TundroTest::TearDown();
    }

    // The PF of `chip` with model `keys`, opened, and VF `vf`'s record with the VF device id `vfDevice`.
    void StartVf(const std::string& chip, u16 vfDevice, unsigned vf, const std::string& keys = "") {
        CloseVf();
        Boot(chip, keys);
        ASSERT_EQ(Open(), 0u);
        ASSERT_EQ(HwaInitializeAdapter(Location(), nullptr, &vfHandle_, kUpdateToolFlags), 0u);
        HWA_ADAPTER_STRUCTURE* view = _HwaHandleToAdapterStructure(vfHandle_);
        savedRead_ = view->Functions.ReadMacRegister32;
        savedWrite_ = view->Functions.WriteMacRegister32;
        view->Functions.ReadMacRegister32 = &ViewRead;
        view->Functions.WriteMacRegister32 = &ViewWrite;
        parent_ = handle_;
        index_ = vf;
        translations_ = 0;
        std::memset(&vfHw_, 0, sizeof(vfHw_));
        vfHw_.back = vfHandle_;
        vfHw_.vendor_id = TUNDRO_VENDOR_ID;
        vfHw_.device_id = vfDevice;
        vfHw_.adapter_stopped = true;
        ASSERT_EQ(tundro_init_shared_code(&vfHw_), 0);
        ASSERT_NE(vfHw_.mbx.ops.init_params, nullptr);
        vfHw_.mbx.ops.init_params(&vfHw_);
    }

    void CloseVf() {
        if (vfHandle_ == nullptr) {
            return;
        }
        HWA_ADAPTER_STRUCTURE* view = _HwaHandleToAdapterStructure(vfHandle_);
        if (view != nullptr) {
            view->Functions.ReadMacRegister32 = savedRead_;
            view->Functions.WriteMacRegister32 = savedWrite_;
            (void)HwaReleaseAdapter(vfHandle_);
        }
        vfHandle_ = nullptr;
    }

    tundro_hw* Vf() { return &vfHw_; }
    hwasim::xgbe::XgbeSriov& Sriov() const { return Model().sriov(); }
    u64 Now() const { return Machine().clock().nowNs(); }
    // How many VF register accesses the view translated.
    static unsigned Translations() { return translations_; }

  private:
    static HWA_STATUS ViewRead(HWA_ADAPTER_HANDLE, u32 offset, u32* value) {
        translations_++;
        return HwaReadMacRegister32(parent_, tundro_translate_vf_register(offset, index_), value);
    }
    static HWA_STATUS ViewWrite(HWA_ADAPTER_HANDLE, u32 offset, u32 value) {
        translations_++;
        return HwaWriteMacRegister32(parent_, tundro_translate_vf_register(offset, index_), value);
    }

    static inline HWA_ADAPTER_HANDLE parent_ = nullptr;
    static inline u32 index_ = 0;
    static inline unsigned translations_ = 0;
    HWA_ADAPTER_HANDLE vfHandle_ = nullptr;
    HWA_STATUS (*savedRead_)(HWA_ADAPTER_HANDLE, u32, u32*) = nullptr;
    HWA_STATUS (*savedWrite_)(HWA_ADAPTER_HANDLE, u32, u32) = nullptr;
    tundro_hw vfHw_{};
};

} // namespace tundrotest
