// A 10-gigabit board with an external PHY on the MDIO bus: the adapter opened with the device id of a
// board that carries one, and the PHY reached at its MDIO address. The library's PHY register operations
// with a device argument are the adapter's own, through the shared code to the xgbe model's MDIO master.
#pragma once
#include <vector>

#include "hwastatus.h"
#include "module3/shared/tundro_phy.h"
#include "module3/shared/tundro_regs.h"
#include "progress_record.h"
#include "tundro_fixture.h"

namespace tundrotest {

using kestrup_test::ProgressSeen;
using kestrup_test::RecordProgress;

class ExternalPhyTest : public TundroTest {
  protected:
    static constexpr u32 kPhyAddress = 1;

    // Opens a board of `chip` with device id `deviceId` whose external PHY is `kind` at MDIO `address`.
    void OpenBoard(const std::string& chip, u16 deviceId, const std::string& kind,
                   const std::string& keys = "", u32 address = kPhyAddress) {
        Boot(chip, "ext_phy = \"" + kind + "\"\next_phy_address = " + std::to_string(address) + "\n" + keys,
             0, deviceId);
        ASSERT_EQ(Open(), 0u);
        Hw()->phy.addr = address;
        if (Hw()->phy.phy_semaphore_mask == 0)
            Hw()->phy.phy_semaphore_mask = TUNDRO_SWFW_PHY0;
        ProgressSeen().clear();
    }
};

} // namespace tundrotest
