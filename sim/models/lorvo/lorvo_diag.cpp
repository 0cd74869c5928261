// The status registers of the 100-gigabit model that a diagnostics register test reads: each reports the
// function's state (resets, the loaded bank, the valid functions, the PCI ids), and the PF's general state
// keeps the four bits software writes; and the MAC loopback's fault of losing frames.
#include "lorvo/lorvo.h"

namespace hwasim::lorvo {

std::span<const Register<LorvoModel>> LorvoModel::diagnosticRows() {
    using M = LorvoModel;
    static constexpr Register<M> kRows[] = {
        {.name = "PORT_GENERAL_STATUS",
         .offset = kPortGeneralStatus,
         .readOnly = ~0u,
         .onRead = &M::portGeneralStatusRead},
        {.name = "PF_PCI_STATUS", .offset = kPfPciStatus, .readOnly = ~0u, .onRead = &M::pfPciStatusRead},
        {.name = "PCI_IDS", .offset = kPciIds, .readOnly = ~0u, .onRead = &M::pciIdsRead},
        {.name = "MAC_RX_ENABLE", .offset = kMacRxEnable, .readOnly = ~0u, .onRead = &M::macRxEnableRead},
        {.name = "PF_GENERAL_STATE", .offset = kPfGeneralState, .readOnly = ~kPfGeneralStateBits},
    };
    return kRows;
}

// A core, global or EMP reset holds the MAC until its units are up again.
bool LorvoModel::macOutOfReset() const {
    return resetKind_ == 0 || (!knobs_.resetHangs && ctx_->nowNs() >= resetDoneAt_);
}

std::uint32_t LorvoModel::portGeneralStatusRead(RegisterAccess&) {
    std::uint32_t v = macOutOfReset() ? kPortOutOfReset : 0u;
    if (loadedBank_ >= 0)
        v |= kPortConfigured;
    return v;
}

std::uint32_t LorvoModel::pfPciStatusRead(RegisterAccess&) {
    return (knobs_.validFunctions >> pf()) & 1u ? kPfFunctionValid : 0u;
}

std::uint32_t LorvoModel::pciIdsRead(RegisterAccess&) {
    return kPciIdsVendor.of(ctx_->config().raw16(0x00)) | kPciIdsDevice.of(ctx_->config().raw16(0x02));
}

std::uint32_t LorvoModel::macRxEnableRead(RegisterAccess&) {
    return macOutOfReset() ? kMacRxEnabled : 0u;
}

bool LorvoModel::loopbackLoses() {
    ++loopedFrames_;
    const std::uint32_t every = knobs_.macLoopbackLoseEvery, limit = knobs_.macLoopbackLoseLimit;
    if (every == 0 || loopedFrames_ % every != 0 || (limit != 0 && loopLost_ >= limit))
        return false;
    ++loopLost_;
    return true;
}

} // namespace hwasim::lorvo
