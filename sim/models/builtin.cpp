// The list of every device model in this build. Static libraries drop objects nobody refers to,
// so models are registered here explicitly rather than by static initialisers.
#include "bexel/bexel.h"
#include "drisk/drisk.h"
#include "gbe/gbe.h"
#include "generic/generic.h"
#include "hwasim/model.h"
#include "lorvex/lorvex.h"
#include "lorvo/lorvo.h"
#include "mirdo/mirdo_model.h"
#include "quillo/quillo.h"
#include "sorva/sorva.h"
#include "testdev/flash_board.h"
#include "testdev/test_endpoint.h"
#include "xgbe/xgbe.h"
#include "zandor/zandor.h"

namespace hwasim {

void RegisterBuiltinModels() {
    RegisterGenericModels();
    gbe::RegisterGbeModels();
    RegisterTestModels();
    RegisterFlashBoardModel();
    xgbe::RegisterXgbeModels();
    mirdo::RegisterMirdoModels();
    bexel::RegisterBexelModels();
    sorva::RegisterSorvaModels();
    zandor::RegisterZandorModels();
    lorvo::RegisterLorvoModels();
    lorvex::RegisterLorvexModels();
    quillo::RegisterQuilloModels();
    drisk::RegisterDriskModels();
    // Family models register here as they arrive.
}

} // namespace hwasim
