// 100-gigabit ports on the family test board (lorvo_board.h).
#include "lorvo_board.h"

namespace kestrup_test {

std::vector<BoardBar> LorvoBars(u64 bar0) {
    return {{0, BarKind::Mem64, kLorvoBar0Size, bar0}};
}

BoardFunction LorvoPort(const std::string& model, const std::string& keys, const std::string& address) {
    BoardFunction port = ModelFunction(model, address, keys);
    port.bars = LorvoBars();
    return port;
}

} // namespace kestrup_test
