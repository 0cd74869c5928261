// The extended capabilities of a PF with SR-IOV and their faults (sriov_cap.h).
#include "common/sriov_cap.h"

namespace hwasim::common {

namespace {

// The default of false keeps VF Enable writable unless a configuration sets the key.
constexpr Setting<SriovFaults> kSriovFaultRows[] = {
    {.key = "sriov_vfs_never_enable",
     .type = SettingType::Boolean,
     .store = Into<&SriovFaults::vfsNeverEnable>,
     .def = false,
     .help = "VF Enable (SR-IOV control bit 0) ignores writes: the VFs software enables never come up "
             "(nothing answers at their routing ids); NumVFs and VF Memory Space still take their values"},
};

} // namespace

std::span<const Setting<SriovFaults>> SriovFaultRows() {
    return kSriovFaultRows;
}

// The push order matters: AER has to come first to head the extended list, with ARI behind it. The
// fault is stored inverted, so vfsNeverEnable = true gives vfEnableTakes = false. `sriov` is a
// copy, so the caller's description stays unchanged.
void AddSriovCapabilities(FunctionSpec& spec, SriovCapSpec sriov, const SriovFaults& faults) {
    spec.caps.push_back(CapSpec::Of(CapSpec::Kind::Aer));
    spec.caps.push_back(CapSpec::Of(CapSpec::Kind::Ari));
    sriov.vfEnableTakes = !faults.vfsNeverEnable;
    CapSpec cap = CapSpec::Of(CapSpec::Kind::Sriov);
    cap.sriov = sriov;
    spec.caps.push_back(cap);
}

} // namespace hwasim::common
