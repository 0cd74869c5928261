// The extended capabilities of a PF with SR-IOV: AER at 0x100 (the start of the extended list), ARI
// behind it, and the SR-IOV capability where `sriov.at` puts it.
//
// The capability's own faults (SriovFaultRows), for a model with SR-IOV to read with its other keys (the
// 10-gigabit model does):
//
//   sriov_vfs_never_enable = true   VF Enable (control bit 0) ignores writes: the VFs software enables
//                                   never come up, nothing answers at their routing ids and they have no
//                                   windows; NumVFs and VF Memory Space still take what is written
#pragma once
#include <span>

#include "hwasim/model.h"
#include "hwasim/settings.h"

namespace hwasim::common {

struct SriovFaults {
    bool vfsNeverEnable = false;
};

std::span<const Setting<SriovFaults>> SriovFaultRows();

void AddSriovCapabilities(FunctionSpec& spec, SriovCapSpec sriov, const SriovFaults& faults = {});

} // namespace hwasim::common
