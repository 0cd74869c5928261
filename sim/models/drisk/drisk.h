// The programmable adapter family's device model.
#pragma once

namespace hwasim::drisk {

// Registers "drisk": the programmable adapter.
void RegisterDriskModels();

} // namespace hwasim::drisk
