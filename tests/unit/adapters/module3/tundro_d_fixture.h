// A 10-gigabit function opened through the diagnostics adapter API: the node the family's diagnostics
// bind to, on the family's test board.
#pragma once
#include <string>
#include <vector>

#include "module3/diag/tundro_d.h"
#include "tevoapi.h"
#include "tevoengine.h"
#include "tundro_fixture.h"

namespace tundrotest {

// Opening for transmit and receive, with flash and NVM access.
inline constexpr u32 kDiagFlags = 0xE0000000u;

class TundroDiagFixture : public TundroTest {
  protected:
    void TearDown() override {
        (void)TevoFreeAdapterList(&list_);
        TundroTest::TearDown();
    }

    // A fresh board with one function of `chip` (further model keys) and its node opened with the flags.
    TEVO_ADAPTER_NODE* Node(const std::string& chip, const std::string& keys = "", u32 flags = kDiagFlags,
                            std::optional<u16> deviceId = std::nullopt) {
        (void)TevoFreeAdapterList(&list_);
        Boot(chip, keys, 0, deviceId);
        HWA_DEVICE_LOCATION location = Location();
        TEVO_ADAPTER_NODE* node = TevoCreateAdapterFromLocation(&list_, &location, nullptr, TRUE, flags);
        EXPECT_NE(node, nullptr) << chip;
        handle_ = node != nullptr ? node->AdapterHandle : nullptr;
        return node;
    }

    // The supported-test list, in order.
    static std::vector<u32> Tests(TEVO_ADAPTER_NODE* node) {
        u32 count = 0;
        EXPECT_EQ(_TevoTundroGetSupportedTests(node, nullptr, &count), HWA_SUCCESS);
        std::vector<u32> ids(count);
        EXPECT_EQ(_TevoTundroGetSupportedTests(node, ids.data(), &count), HWA_SUCCESS);
        EXPECT_EQ(count, ids.size());
        return ids;
    }
    static bool Lists(const std::vector<u32>& ids, u32 id) {
        return std::find(ids.begin(), ids.end(), id) != ids.end();
    }

    // Gives every live counter of the adapter a value of its own (the statistics refresh adds to them).
    void NumberCounters() {
        for (u32 i = 0; i < HWA_TUNDRO_STATISTICS_COUNT; i++) {
            Interface()->statistics[i] = 1000u * i + 7u;
        }
    }

    u32 Reg(u32 offset) {
        u32 value = 0;
        EXPECT_EQ(HwaReadMacRegister32(handle_, offset, &value), HWA_SUCCESS);
        return value;
    }
    void SetReg(u32 offset, u32 value) { EXPECT_EQ(HwaWriteMacRegister32(handle_, offset, value), HWA_SUCCESS); }

    TEVO_ADAPTER_LIST list_ = nullptr;
};

} // namespace tundrotest
