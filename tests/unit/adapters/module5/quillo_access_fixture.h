// A 40-gigabit adapter as the open leaves it for the glue's register, admin-queue and flash operations: the
// shared code's record at the head of a family block that the adapter object points at, the stored init
// flags and MAC type, the register route and the admin-queue slots the device layer's calls reach, and
// the shared code brought up.
#pragma once
#include "device_api.h"
#include "hwastatus.h"
#include "module5/quillo_access.h"
#include "quillo_fixture.h"

namespace quillotest {

class QuilloGlueTest : public QuilloTest {
  protected:
    void TearDown() override {
        StopGlue();
        QuilloTest::TearDown();
    }

    // Tools mode is what the tool's flags give (EEPROM and flash access without exclusive use).
    void StartGlue(const std::string& keys = "", u16 device = QUILLO_DEV_ID_NVM_CONFIG_A,
                   u32 initFlags = HWA_INIT_FLAGS_UPDATE_TOOL, bool tools = true) {
        ASSERT_NO_FATAL_FAILURE(Start(keys, device));
        _HwaSetDebugMask(HWA_DEBUG_SHARED_CODE | HWA_DEBUG_INIT | HWA_DEBUG_FLASH);
        head_ = std::make_unique<HWA_QUILLO_ADAPTER_HEAD>();
        std::memset(static_cast<void*>(head_.get()), 0, sizeof(HWA_QUILLO_ADAPTER_HEAD));
        head_->hw = *hw_;
        hw_.reset();
        head_->hw.aq.tools_mode = tools;
        adapter_->FamilyRecord = head_.get();
        adapter_->InitFlags = initFlags;
        adapter_->MacType = head_->hw.mac_type == QUILLO_MAC_G2 ? HWA_QUILLO_MAC_G2 : HWA_QUILLO_MAC_G1;
        adapter_->Functions.InitializeAdminQ = _HwaQuilloInitializeAdminQ;
        adapter_->Functions.ShutdownAdminQ = _HwaQuilloShutdownAdminQ;
        adapter_->Functions.SendAdminQCmd = _HwaQuilloSendAdminQCmd;
        adapter_->Functions.ReceiveAdminQCmd = _HwaQuilloReceiveAdminQCmd;
        adapter_->Functions.CleanAdminQ = _HwaQuilloCleanAdminQ;
        (void)quillo_init_shared_code(&head_->hw);
        Model().clearCommands();
        (void)Messages();
    }

    // StartGlue, then the admin queue started as the open starts it.
    void StartGlueWithQueue(const std::string& keys = "", u16 device = QUILLO_DEV_ID_NVM_CONFIG_A,
                            bool tools = true) {
        ASSERT_NO_FATAL_FAILURE(StartGlue(keys, device, HWA_INIT_FLAGS_UPDATE_TOOL, tools));
        ASSERT_EQ(HwaInitializeAdminQ(adapter_, 32), HWA_SUCCESS);
        Model().clearCommands();
        (void)Messages();
    }

    void StopGlue() {
        if (head_ == nullptr) {
            return;
        }
        (void)_HwaQuilloShutdownAdminQ(adapter_);
        if (head_->access.SwitchConfiguration != NULL) {
            HwaFreeMemory(head_->access.SwitchConfiguration, __FILE__, __LINE__);
        }
        if (adapter_->FlashInfo.MappedWindow != NULL) {
            (void)HwaUnmapAddress(adapter_->FlashInfo.MappedWindow, adapter_->FlashInfo.WindowPhysicalAddress,
                                  adapter_->FlashInfo.FlashSize);
            adapter_->FlashInfo.MappedWindow = NULL;
        }
        adapter_->FamilyRecord = NULL;
        head_.reset();
    }

    HWA_ADAPTER_HANDLE handle() { return adapter_; }
    quillo_hw* glueHw() { return &head_->hw; }
    HWA_QUILLO_ACCESS_STATE& access() { return head_->access; }
    u64 SendRing() const { return head_->hw.aq.asq.desc_buf.pa; }
    static u64 ToolsBase() { return (u64)Model().peek(0x80040) | (u64)Model().peek(0x80140) << 32; }
    // The six registers a park clears.
    static bool ToolsParked() {
        for (u32 reg : {0x802C0u, 0x804C0u, 0x803C0u, 0x80240u, 0x80440u, 0x80340u}) {
            if (Model().peek(reg) != 0) {
                return false;
            }
        }
        return true;
    }

    std::unique_ptr<HWA_QUILLO_ADAPTER_HEAD> head_;
};

} // namespace quillotest
