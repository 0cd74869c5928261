// A 100-gigabit function opened through the diagnostics adapter API: the node the family's diagnostics
// bind to, on the family's test board.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "lorvo_fixture.h"
#include "module7/diag/lorvo_d.h"
#include "tevoapi.h"
#include "tevodiag.h"

namespace lorvotest {

// Opening for transmit and receive, with flash and NVM access.
inline constexpr u32 kDiagFlags = HWA_INIT_FLAG_TXRX | HWA_INIT_FLAG_FLASH | HWA_INIT_FLAG_EEPROM;

class LorvoDiagTest : public LorvoTest {
  protected:
    void TearDown() override {
        (void)TevoFreeAdapterList(&list_);
        LorvoTest::TearDown();
    }

    // A fresh board with the model's keys and its node opened with the flags.
    TEVO_ADAPTER_NODE* Node(const std::string& keys = "", u32 flags = kDiagFlags) {
        (void)TevoFreeAdapterList(&list_);
        Boot(keys);
        HWA_DEVICE_LOCATION location = PortLocation();
        TEVO_ADAPTER_NODE* node = TevoCreateAdapterFromLocation(&list_, &location, nullptr, TRUE, flags);
        EXPECT_NE(node, nullptr);
        handle_ = node != nullptr ? node->AdapterHandle : nullptr;
        return node;
    }

    u32 Reg(u32 offset) {
        u32 value = 0;
        EXPECT_EQ(HwaReadMacRegister32(handle_, offset, &value), HWA_SUCCESS);
        return value;
    }

    TEVO_ADAPTER_LIST list_ = nullptr;
};

} // namespace lorvotest
