// The power cut of a board's NVM.
#include "common/power_cut.h"

#include <algorithm>
#include <utility>

namespace hwasim::common {

namespace {

constexpr Setting<PowerCutKnobs> kPowerCutSettings[] = {
    {.key = "power_loss_after",
     .store = Into<&PowerCutKnobs::after>,
     .def = 0,
     .min = 0,
     .docDefault = "`0` (never)",
     .help =
         "power goes away after the Nth completed program or erase cycle of the function's EEPROM or flash: "
         "the parts keep what they hold then and the files are written; later cycles still end (done, no "
         "error) but change nothing, so a run goes on and the next run sees the NVM as it was at the cut"},
};

} // namespace

SettingsDoc PowerCut::Document() {
    return DocumentSettings("power-cut", kPowerCutSettings);
}

void PowerCut::applySettings(ModelParams& params) {
    ApplySettings(params, kPowerCutSettings, knobs_);
}

void PowerCut::persistOnCut(PersistentStore& store) {
    if (std::find(stores_.begin(), stores_.end(), &store) == stores_.end())
        stores_.push_back(&store);
}

void PowerCut::attach(FunctionContext& ctx, std::string part) {
    ctx_ = &ctx;
    part_ = std::move(part);
    arm(knobs_.after);
}

void PowerCut::arm(std::uint64_t cycles) {
    at_ = cycles != 0 ? cycles_ + cycles : 0;
}

void PowerCut::cycled() {
    if (lost_)
        return;
    ++cycles_;
    if (at_ != 0 && cycles_ >= at_)
        lose();
}

void PowerCut::lose() {
    lost_ = true;
    at_ = 0;
    if (ctx_ != nullptr)
        ctx_->log("power lost after %lu program/erase cycles; the %s keeps what it holds",
                  static_cast<unsigned long>(cycles_), part_.c_str());
    for (PersistentStore* store : stores_) {
        std::string error;
        store->markDirty();
        if (!store->commit(&error) && ctx_ != nullptr)
            ctx_->warn("%s", error.c_str());
    }
}

} // namespace hwasim::common
