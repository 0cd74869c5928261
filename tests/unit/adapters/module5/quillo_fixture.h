// A 40-gigabit controller on a simulated machine, reached by the shared hardware code as the module will
// reach it: the library is connected to the simulated kernel driver, the register BAR is mapped through the
// platform primitives, and an adapter object with the device layer's mapped register route owns a zeroed
// `quillo_hw` record with the PCI ids and the admin-queue sizes the module sets. The DMA pool lies above
// 4 GiB, so a ring or buffer address cut to 32 bits shows. Debug output is captured.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "device_i.h"
#include "hwadebug.h"
#include "hwahost/sim.h"
#include "hwaprim.h"
#include "hwasim/machine.h"
#include "module5/quillo_mactypes.h"
#include "module5/quillo_osdep.h"
#include "module5/shared/quillo_adminq.h"
#include "module5/shared/quillo_aq_cmd.h"
#include "module5/shared/quillo_aq_nvm.h"
#include "module5/shared/quillo_common.h"
#include "module5/shared/quillo_devids.h"
#include "module5/shared/quillo_nvm.h"
#include "module5/shared/quillo_regs.h"
#include "quillo/quillo.h"
#include "quillo_board.h"
#include "test_machine.h"
#include "trace_query.h"

namespace quillotest {

using hwasim::quillo::AqSet;
using hwasim::quillo::CommandRecord;
using hwasim::quillo::QuilloModel;

inline const hwasim::Bdf kBdf{0, 3, 0, 0};

// DMA memory above 4 GiB.
inline const std::string kHighDma =
    "[memory]\n"
    "ram = [\"0x0-0x9FFFF\", \"0x100000-0xBFFFFFFF\", \"0x100000000-0x10FFFFFFF\"]\n"
    "dma_pool_base = 0x100000000\n";

// Bytes of a descriptor as the firmware took it.
inline u16 Get16(const CommandRecord& c, unsigned byte) {
    return (u16)(c.descriptor[byte] | c.descriptor[byte + 1] << 8);
}
inline u32 Get32(const CommandRecord& c, unsigned byte) {
    return (u32)Get16(c, byte) | (u32)Get16(c, byte + 2) << 16;
}

// The model of the port a test started.
inline QuilloModel& TheModel() {
    return dynamic_cast<QuilloModel&>(*hwahost::sim::CurrentMachine().model(kBdf));
}

class QuilloTest : public testing::Test {
  protected:
    void TearDown() override { Stop(); }

    // Loads one port with the given keys and device id and builds the record over it.
    void Start(const std::string& keys = "", u16 device = QUILLO_DEV_ID_NVM_CONFIG_A) {
        Stop();
        kestrup_test::BoardFunction port = kestrup_test::QuilloPort("quillo", keys, kBdf.toString());
        port.deviceId = device;
        ASSERT_TRUE(session_.Install(kestrup_test::Board{"quillo", kHighDma + machineSections_, {port}}))
            << session_.error();

        u32 length = (u32)kestrup_test::kQuilloRegisterBytes;
        ASSERT_EQ(HwaMmapAddress(&window_, kestrup_test::kQuilloBar0, &length), 0u);
        ASSERT_NE(window_, nullptr);
        HWA_DEVICE_LOCATION location{};
        location.Location = HWA_MAKE_LOCATION(0, 3, 0, 0);
        ASSERT_EQ(_HwaAllocateAdapterStructure(location, &adapter_), 0u);
        adapter_->RegisterWindow = window_;
        adapter_->RegisterWindowPhysical = kestrup_test::kQuilloBar0;
        adapter_->RegisterSpaceBytes = HWA_QUILLO_REGISTER_SPACE_BYTES;
        adapter_->Functions.ReadMacRegister32 = _HwaMappedRegisterRoute.ReadMacRegister32;
        adapter_->Functions.WriteMacRegister32 = _HwaMappedRegisterRoute.WriteMacRegister32;

        hw_ = std::make_unique<quillo_hw>();
        std::memset(static_cast<void*>(hw_.get()), 0, sizeof(quillo_hw));
        hw_->hw_addr = static_cast<u8*>(window_);
        hw_->back = adapter_;
        hw_->vendor_id = QUILLO_VENDOR_ID;
        hw_->device_id = device;
        hw_->aq.num_asq_entries = 32;
        hw_->aq.num_arq_entries = 32;
        hw_->aq.asq_buf_size = 4096;
        hw_->aq.arq_buf_size = 4096;
        ASSERT_EQ(quillo_set_mac_type(hw_.get()), QUILLO_STATUS_OK);
        (void)Messages();
    }

    // Start, then the bring-up and the admin queue (the PF set unless told otherwise).
    void StartWithQueue(const std::string& keys = "", u16 device = QUILLO_DEV_ID_NVM_CONFIG_A,
                        bool tools = false) {
        Start(keys, device);
        ASSERT_NE(hw_, nullptr);
        ASSERT_EQ(quillo_init_shared_code(hw_.get()), QUILLO_STATUS_OK);
        hw_->aq.tools_mode = tools;
        ASSERT_EQ(quillo_init_adminq(hw_.get()), QUILLO_STATUS_OK);
        Model().clearCommands();
        (void)Messages();
    }

    void Stop() {
        if (hw_ != nullptr && (hw_->aq.asq.count != 0 || hw_->aq.arq.count != 0)) {
            (void)quillo_shutdown_adminq(hw_.get());
        }
        hw_.reset();
        if (adapter_ != nullptr) {
            (void)HwaReleaseAdapter(adapter_);
            adapter_ = nullptr;
        }
        if (window_ != nullptr) {
            (void)HwaUnmapAddress(window_, kestrup_test::kQuilloBar0,
                                  (u32)kestrup_test::kQuilloRegisterBytes);
            window_ = nullptr;
        }
        session_.End();
    }

    quillo_hw* hw() { return hw_.get(); }
    static QuilloModel& Model() { return TheModel(); }
    static const std::vector<CommandRecord>& Commands() { return Model().commands(); }
    // The commands of one opcode the firmware took since the last clear.
    static std::vector<CommandRecord> CommandsOf(u16 opcode) {
        std::vector<CommandRecord> out;
        for (const CommandRecord& c : Commands()) {
            if (c.opcode == opcode) {
                out.push_back(c);
            }
        }
        return out;
    }
    static u64 NowUs() { return hwahost::sim::CurrentMachine().clock().nowNs() / 1000; }
    static std::vector<std::string> Messages() { return kestrup_test::LibrarySession::Messages(); }
    static bool Said(const std::vector<std::string>& lines, const std::string& text) {
        for (const std::string& l : lines) {
            if (l.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

    // Machine sections (TOML) a test adds before Start, e.g. a clock without a performance counter.
    std::string machineSections_;
    std::unique_ptr<quillo_hw> hw_;
    HWA_ADAPTER_STRUCTURE* adapter_ = nullptr;
    void* window_ = nullptr;
    kestrup_test::LibrarySession session_{HWA_DEBUG_SHARED_CODE};
};

} // namespace quillotest
