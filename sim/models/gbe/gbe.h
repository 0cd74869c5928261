// The gigabit family's device models.
#pragma once

namespace hwasim::gbe {

// Registers "gbe-eeprom" (a controller with a serial EEPROM), "gbe-hub" (the platform-hub
// controller of the target board), "gbe-legacy" (the oldest controllers, g101 to g108), "gbe-g124"
// (g124 class) and "gbe-g129" (g129, g130, g131).
void RegisterGbeModels();

} // namespace hwasim::gbe
