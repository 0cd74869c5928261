// The external PHYs behind the controller's MDIO master (quillo_phy.h).
#include "quillo_phy.h"

#include "device_i.h"
#include "quillo_regs.h"

namespace {

// The select registers exist for MDIO ports 0 to 3; the PHY addresses of ports 0 to 3 fill 20 bits.
constexpr u32 kPorts = 4;

} // namespace

u8 quillo_get_phy_address(quillo_hw* hw, u8 port) {
    // The MDIO port is the firmware's word: one that names no select register selects no PHY.
    if (hw == NULL || port >= kPorts || hw->func_caps.mdio_port_num >= kPorts) {
        return 0;
    }
    const u32 mdioPort = hw->func_caps.mdio_port_num;
    const u32 select = _HwaReadMacReg(hw->back, QUILLO_PHY_ADDRESS_SELECT + 4 * mdioPort);
    const u32 shift = QUILLO_PHY_ADDRESS_SELECT_FIRST_SHIFT + QUILLO_PHY_ADDRESS_WIDTH * port;
    return static_cast<u8>((select >> shift) & QUILLO_PHY_ADDRESS_MASK);
}
