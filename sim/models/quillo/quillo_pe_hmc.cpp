// The protocol engine's HMC and network-table part: its state, its keys and its CQP command handlers
// (quillo_pe.h). Commands without a handler here or in the engine simply complete.
#include "quillo/quillo_pe.h"

namespace hwasim::quillo::pe {

struct HmcPart {};

void HmcPartDeleter::operator()(HmcPart* part) const {
    delete part;
}

std::unique_ptr<HmcPart, HmcPartDeleter> MakeHmcPart() {
    return std::unique_ptr<HmcPart, HmcPartDeleter>(new HmcPart());
}

void DescribeHmcPart(HmcPart& part, ModelParams& params) {
    (void)part;
    (void)params;
}

std::vector<SettingsDoc> DocumentHmcPart() {
    return {};
}

void ResetHmcPart(HmcPart& part) {
    part = HmcPart{};
}

std::span<const CqpHandlerRow> HmcCqpHandlers() {
    return {};
}

} // namespace hwasim::quillo::pe
