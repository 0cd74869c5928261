// The external PHYs behind the controller's MDIO master: where each port's PHY sits on the MDIO bus.
#pragma once
#include "quillo_type.h"

// The 5-bit MDIO address of port `port`'s PHY, from the PHY address select register of the PF's MDIO port
// (the MDIO port number of the PF capabilities). 0 for a port or an MDIO port above 3.
u8 quillo_get_phy_address(quillo_hw* hw, u8 port);
