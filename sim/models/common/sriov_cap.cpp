// The extended capabilities of a PF with SR-IOV (sriov_cap.h).
#include "common/sriov_cap.h"

namespace hwasim::common {

void AddSriovCapabilities(FunctionSpec& spec, const SriovCapSpec& sriov) {
    spec.caps.push_back(CapSpec::Of(CapSpec::Kind::Aer));
    spec.caps.push_back(CapSpec::Of(CapSpec::Kind::Ari));
    CapSpec cap = CapSpec::Of(CapSpec::Kind::Sriov);
    cap.sriov = sriov;
    spec.caps.push_back(cap);
}

} // namespace hwasim::common
