// A switch-host PF opened through the diagnostics adapter API: the node the family's diagnostics bind
// to, on the family's test machine.
#pragma once
#include <string>
#include <vector>

#include "module6/diag/zandor_d.h"
#include "tevoapi.h"
#include "zandor_fixture.h"

namespace zandortest {

// Opening for transmit and receive, with flash and NVM access.
inline constexpr u32 kDiagFlags = kTxRxFlags;

class ZandorDiagFixture : public ZandorTest {
  protected:
    void TearDown() override {
        (void)TevoFreeAdapterList(&list_);
        ZandorTest::TearDown();
    }

    // A fresh machine (PF model keys, flash image) and the PF's node opened with the flags.
    TEVO_ADAPTER_NODE* Node(const std::string& keys = "", u32 flags = kDiagFlags,
                            const std::vector<std::uint8_t>& flash = {}) {
        (void)TevoFreeAdapterList(&list_);
        Boot(keys, "", 0x7C00, flash);
        HWA_DEVICE_LOCATION location = At(kPfBdf);
        TEVO_ADAPTER_NODE* node = TevoCreateAdapterFromLocation(&list_, &location, nullptr, TRUE, flags);
        EXPECT_NE(node, nullptr);
        pf_ = node != nullptr ? node->AdapterHandle : nullptr;
        return node;
    }

    u32 Reg(u32 index) {
        u32 value = 0;
        EXPECT_EQ(HwaReadMacRegister32(pf_, index, &value), HWA_SUCCESS);
        return value;
    }

    TEVO_ADAPTER_LIST list_ = nullptr;
};

} // namespace zandortest
