// A 10-gigabit board with an external PHY on the MDIO bus: the adapter opened with the device id of a
// board that carries one, and the PHY reached at its MDIO address. The library's PHY register operations
// with a device argument go through the shared code's MDIO access to the xgbe model's MDIO master (the
// adapter module's own PHY register operations are a separate piece of work).
#pragma once
#include <vector>

#include "hwastatus.h"
#include "module3/shared/tundro_phy.h"
#include "module3/shared/tundro_regs.h"
#include "tundro_fixture.h"

namespace tundrotest {

inline HWA_STATUS BridgeReadPhy16Ex(HWA_ADAPTER_HANDLE handle, u32 device, u32 reg, u16* value) {
    tundro_hw* hw = &_HwaTundroGetInterface(_HwaHandleToAdapterStructure(handle))->hw;
    return tundro_read_phy_reg_mdi(hw, reg, device, value) == TUNDRO_SUCCESS ? HWA_SUCCESS
                                                                             : HWA_INVALID_PHY_REGISTER;
}
inline HWA_STATUS BridgeWritePhy16Ex(HWA_ADAPTER_HANDLE handle, u32 device, u32 reg, u16 value) {
    tundro_hw* hw = &_HwaTundroGetInterface(_HwaHandleToAdapterStructure(handle))->hw;
    return tundro_write_phy_reg_mdi(hw, reg, device, value) == TUNDRO_SUCCESS ? HWA_SUCCESS
                                                                              : HWA_INVALID_PHY_REGISTER;
}

// The progress percentages a callback was given (the callback has no context: one test at a time).
inline std::vector<u64>& ProgressSeen() {
    static std::vector<u64> seen;
    return seen;
}
inline void RecordProgress(u64 percent) {
    ProgressSeen().push_back(percent);
}

class ExternalPhyTest : public TundroTest {
  protected:
    static constexpr u32 kPhyAddress = 1;

    // Opens a board of `chip` with device id `deviceId` whose external PHY is `kind` at MDIO `address`.
    void OpenBoard(const std::string& chip, u16 deviceId, const std::string& kind,
                   const std::string& keys = "", u32 address = kPhyAddress) {
        Boot(chip, "ext_phy = \"" + kind + "\"\next_phy_address = " + std::to_string(address) + "\n" + keys,
             0, deviceId);
        ASSERT_EQ(Open(), 0u);
        // Where the board's own fill leaves the clause-45 access empty, the shared code's reaches the PHY.
        if (Adapter()->Functions.ReadPhyRegister16Ex == nullptr)
            Adapter()->Functions.ReadPhyRegister16Ex = BridgeReadPhy16Ex;
        if (Adapter()->Functions.WritePhyRegister16Ex == nullptr)
            Adapter()->Functions.WritePhyRegister16Ex = BridgeWritePhy16Ex;
        Hw()->phy.addr = address;
        if (Hw()->phy.phy_semaphore_mask == 0)
            Hw()->phy.phy_semaphore_mask = TUNDRO_SWFW_PHY0;
        ProgressSeen().clear();
    }
};

} // namespace tundrotest
