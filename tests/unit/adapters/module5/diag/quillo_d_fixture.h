// A 40-gigabit function opened through the diagnostics adapter API on the family's test board: the node
// the family's diagnostics bind to, with the model behind it and the library's messages captured.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "device_api.h"
#include "device_i.h"
#include "hwadebug.h"
#include "hwahost/sim.h"
#include "hwasim/machine.h"
#include "hwastatus.h"
#include "module5/diag/quillo_d.h"
#include "module5/quillo_i.h"
#include "module5/shared/quillo_devids.h"
#include "quillo/quillo.h"
#include "quillo_board.h"
#include "tevoapi.h"
#include "tevodiag.h"
#include "test_machine.h"

namespace quillodiagtest {

// Opening for transmit and receive, with flash and NVM access; the update tool's opening.
inline constexpr u32 kDiagFlags = HWA_INIT_FLAG_TXRX | HWA_INIT_FLAG_FLASH | HWA_INIT_FLAG_EEPROM;
inline constexpr u32 kToolFlags = HWA_INIT_FLAGS_UPDATE_TOOL;

// Device capability records of a partitioned (NPAR) port and of a Flex10 port.
inline const std::string kPartitioned = "device_caps = [[3, 1, 0, 0]]";
inline const std::string kFlex10 = "device_caps = [[241, 1, 0, 0]]";

class QuilloDiagTest : public testing::Test {
  protected:
    // Every subject but the per-access lines (each register access and each driver request), which no
    // case reads and which would make up most of the capture.
    QuilloDiagTest()
        : session_{HWA_DEBUG_ALL & ~(HWA_DEBUG_REGISTER_READ | HWA_DEBUG_REGISTER_WRITE | HWA_DEBUG_KZ_DRIVER)} {}
    void TearDown() override { Close(); }

    // A fresh board with the model's keys and the device id, its node opened with the flags.
    TEVO_ADAPTER_NODE* Node(const std::string& keys = "", u16 device = QUILLO_DEV_ID_NVM_CONFIG_A,
                            u32 flags = kDiagFlags, std::optional<std::vector<u8>> nvm = {}) {
        Close();
        kestrup_test::BoardFunction port = kestrup_test::QuilloPort("quillo", keys, Port().toString());
        port.deviceId = device;
        port.nvm = std::move(nvm);
        EXPECT_TRUE(session_.Install(kestrup_test::Board{"quillo", "", {port}})) << session_.error();
        HWA_DEVICE_LOCATION location{};
        location.Location = HWA_MAKE_LOCATION(0, Port().bus, Port().device, Port().function);
        TEVO_ADAPTER_NODE* node = TevoCreateAdapterFromLocation(&list_, &location, nullptr, TRUE, flags);
        EXPECT_NE(node, nullptr);
        handle_ = node != nullptr ? node->AdapterHandle : nullptr;
        (void)Messages();
        return node;
    }
    void Close() {
        (void)TevoFreeAdapterList(&list_);
        handle_ = nullptr;
        session_.End();
    }

    static hwasim::Bdf Port() { return hwasim::Bdf{0, 3, 0, 0}; }
    static hwasim::quillo::QuilloModel& Model() {
        return dynamic_cast<hwasim::quillo::QuilloModel&>(*hwahost::sim::CurrentMachine().model(Port()));
    }
    HWA_QUILLO_ADAPTER_INTERFACE* Interface() const { return _HwaQuilloInterfaceOf(handle_); }
    u32 Reg(u32 offset) {
        u32 value = 0;
        EXPECT_EQ(HwaReadMacRegister32(handle_, offset, &value), HWA_SUCCESS);
        return value;
    }
    static std::vector<std::string> Messages() { return kestrup_test::LibrarySession::Messages(); }
    static bool Said(const std::vector<std::string>& lines, const std::string& text) {
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& l) { return l.find(text) != std::string::npos; });
    }

    TEVO_ADAPTER_LIST list_ = nullptr;
    HWA_ADAPTER_HANDLE handle_ = nullptr;
    kestrup_test::LibrarySession session_;
};

} // namespace quillodiagtest
