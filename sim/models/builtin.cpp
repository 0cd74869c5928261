// The list of every device model in this build. Static libraries drop objects nobody refers to,
// so models are registered here explicitly rather than by static initialisers.
#include "gbe/gbe.h"
#include "generic/generic.h"
#include "hwasim/model.h"
#include "testdev/flash_board.h"
#include "testdev/test_endpoint.h"
#include "zandor/zandor.h"

namespace hwasim {

void RegisterBuiltinModels() {
    RegisterGenericModels();
    gbe::RegisterGbeModels();
    RegisterTestModels();
    RegisterFlashBoardModel();
    zandor::RegisterZandorModels();
    // Family models register here as they arrive.
}

} // namespace hwasim
