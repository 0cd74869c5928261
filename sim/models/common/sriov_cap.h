// The extended capabilities of a PF with SR-IOV: AER at 0x100 (the start of the extended list), ARI
// behind it, and the SR-IOV capability where `sriov.at` puts it.
#pragma once
#include "hwasim/model.h"

namespace hwasim::common {

void AddSriovCapabilities(FunctionSpec& spec, const SriovCapSpec& sriov);

} // namespace hwasim::common
