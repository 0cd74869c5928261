// Registration of the gigabit family's device models with the machine.
#include "gbe/gbe.h"

#include <memory>

#include "gbe/gbe_eeprom_model.h"
#include "gbe/gbe_g109_model.h"
#include "gbe/gbe_g124_model.h"
#include "gbe/gbe_g129_model.h"
#include "gbe/gbe_hub_model.h"
#include "gbe/gbe_legacy_model.h"

namespace hwasim::gbe {

namespace {
// Each instantiation is a plain function without arguments, the form registerModel is given, so a
// further model type needs no factory of its own.
template <class T> std::unique_ptr<DeviceModel> make() {
    return std::make_unique<T>();
}
} // namespace

// The factories are passed by address and not called here, so registering builds no model.
void RegisterGbeModels() {
    registerModel("gbe-eeprom", &make<GbeEepromModel>);
    registerModel("gbe-hub", &make<GbeHubModel>);
    registerModel("gbe-legacy", &make<GbeLegacyModel>);
    registerModel("gbe-g124", &make<GbeG124Model>);
    registerModel("gbe-g109", &make<GbeG109Model>);
    registerModel("gbe-g129", &make<GbeG129Model>);
}

} // namespace hwasim::gbe
