/*
 * Registers a factory that builds a new BexelModel for the name "bexel".
 */
#include "bexel/bexel.h"

#include <memory>

#include "bexel/bexel_model.h"

namespace hwasim::bexel {

namespace {
std::unique_ptr<DeviceModel> MakeBexel() {
    return std::make_unique<BexelModel>();
}
} // namespace

void RegisterBexelModels() {
    registerModel("bexel", &MakeBexel);
}

} // namespace hwasim::bexel
