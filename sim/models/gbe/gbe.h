// The gigabit family's device models.
#pragma once

namespace hwasim::gbe {

// Registers "gbe-eeprom" (a controller with a serial EEPROM), "gbe-hub" (the platform-hub
// controller of the target board) and "gbe-legacy" (the oldest controllers, g101 to g108).
void RegisterGbeModels();

} // namespace hwasim::gbe
