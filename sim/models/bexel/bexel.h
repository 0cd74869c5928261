// The iWARP 10-gigabit family's device model.
#pragma once

namespace hwasim::bexel {

// Registers "bexel": one port (PCI function) of the iWARP controller.
void RegisterBexelModels();

} // namespace hwasim::bexel
