/*
 * Registers a factory under the name "drisk" that builds a new DriskModel on each call.
 */
#include "drisk/drisk.h"

#include <memory>

#include "drisk/drisk_model.h"

namespace hwasim::drisk {

namespace {
std::unique_ptr<DeviceModel> MakeDrisk() {
    return std::make_unique<DriskModel>();
}
} // namespace

void RegisterDriskModels() {
    registerModel("drisk", &MakeDrisk);
}

} // namespace hwasim::drisk
