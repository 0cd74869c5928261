// The simulated 100-gigabit controller on the family test board (lorvex_board.h).
#include "lorvex_board.h"

namespace kestrup_test {

std::vector<BoardBar> LorvexBars(u64 bar0) {
    return {{0, BarKind::Mem64, kLorvexBar0Size, bar0}};
}

BoardFunction LorvexPort(const std::string& keys, const std::string& address) {
    BoardFunction port = ModelFunction("lorvex", address, keys);
    port.bars = LorvexBars();
    return port;
}

} // namespace kestrup_test
