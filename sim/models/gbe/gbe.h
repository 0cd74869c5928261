// The gigabit family's device models.
#pragma once

namespace hwasim::gbe {

// Registers "gbe-eeprom" (a controller with a serial EEPROM) and "gbe-hub" (the platform-hub
// controller of the target board).
void RegisterGbeModels();

} // namespace hwasim::gbe
