// Gigabit ports on the family test board (gbe_board.h).
#include "gbe_board.h"

namespace kestrup_test {

std::vector<BoardBar> GbeBars(u64 bar0, u16 io) {
    std::vector<BoardBar> bars{{0, BarKind::Mem32, kGbeBar0Size, bar0}};
    if (io != 0) {
        bars.push_back({2, BarKind::Io, kGbeIoSize, io});
    }
    return bars;
}

BoardFunction GbePort(const std::string& model, const std::string& keys, const std::string& address) {
    // ModelFunction takes the address before the keys, the reverse of the order here. Both are
    // strings, so the compiler would not notice a swap.
    BoardFunction port = ModelFunction(model, address, keys);
    port.bars = GbeBars();
    return port;
}

} // namespace kestrup_test
