// The programmable adapter on the family test board (drisk_board.h).
#include "drisk_board.h"

namespace kestrup_test {

std::vector<BoardBar> DriskBars() {
    return {{0, BarKind::Mem32, kDriskLogicBytes, kDriskLogicBar0},
            {1, BarKind::Mem32, kDriskLogicBytes, kDriskLogicBar1},
            {2, BarKind::Mem32, kDriskWindowBytes, kDriskWindow}};
}

BoardFunction DriskAdapter(const std::string& keys, const std::string& address) {
    BoardFunction adapter = ModelFunction("drisk", address, keys);
    adapter.bars = DriskBars();
    return adapter;
}

} // namespace kestrup_test
