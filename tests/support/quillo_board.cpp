// 40-gigabit ports on the family test board (quillo_board.h).
#include "quillo_board.h"

#include <utility>

#include "module5/shared/quillo_devids.h"
#include "quillo/quillo.h"

namespace kestrup_test {

// Builds flash images and port descriptions for the tests. An image starts as the model's default;
// the caller's words are laid over the shadow RAM at its start, and the checksum is computed again
// before the words go back. Ports are built in layers: QuilloBoardPort joins a row's keys to the
// caller's, QuilloPort sizes or drops BAR0 by the text of those keys, and QuilloBoardOf wraps the
// finished port in a board.
std::vector<std::uint8_t> QuilloFlashWith(const std::map<u32, u16>& words, u32 srWords, u32 flashBytes) {
    using hwasim::quillo::QuilloModel;
    std::vector<std::uint8_t> flash = QuilloModel::DefaultFlash(flashBytes, srWords);
    std::vector<u16> sr(srWords);
    for (u32 i = 0; i < srWords; i++)
        sr[i] = (u16)(flash[2 * i] | flash[2 * i + 1] << 8);
    // at() throws for a word at or past srWords, so a bad index cannot write outside the shadow
    // RAM.
    for (const auto& [word, value] : words)
        sr.at(word) = value;
    // Must follow the changes it covers; a value the caller gave for the checksum word is
    // overwritten here.
    sr[hwasim::quillo::nvm::kChecksumWord] = QuilloModel::ChecksumOf(sr);
    for (u32 i = 0; i < srWords; i++) {
        flash[2 * i] = (std::uint8_t)sr[i];
        flash[2 * i + 1] = (std::uint8_t)(sr[i] >> 8);
    }
    return flash;
}

std::vector<BoardBar> QuilloBars(u64 bar0Size) {
    return {{0, BarKind::Mem64, bar0Size, kQuilloBar0},
            {kQuilloMsixBarIndex, BarKind::Mem64, kQuilloMsixBarSize, kQuilloMsixBar}};
}

Board QuilloBoardOf(BoardFunction port) {
    Board board{"quillo", "", {}};
    board.functions.push_back(std::move(port));
    return board;
}

BoardFunction QuilloPort(const std::string& model, const std::string& keys, const std::string& address) {
    BoardFunction port = ModelFunction(model, address, keys);
    u64 bar0 = kQuilloBar0Size;
    // The keys are matched as literal text, spacing and quotes included; any other spelling keeps
    // the 8 MiB default.
    if (Contains(keys, "register_bar_bytes = \"4M\""))
        bar0 = 0x400000;
    else if (Contains(keys, "register_bar_bytes = \"16M\""))
        bar0 = 0x1000000;
    port.bars = QuilloBars(bar0);
    // Relies on QuilloBars listing BAR0 first; the MSI-X BAR stays.
    if (Contains(keys, "register_bar = false"))
        port.bars.erase(port.bars.begin());
    return port;
}

bool QuilloBoardHasYonnPhy(const QuilloBoardRow& row) {
    return row.deviceId == QUILLO_DEV_ID_YONN_PHY_A || row.deviceId == QUILLO_DEV_ID_YONN_PHY_B;
}

bool QuilloBoardHasBroadcomPhy(const QuilloBoardRow& row) {
    return row.deviceId == QUILLO_DEV_ID_BCM_PHY;
}

std::vector<QuilloBoardRow> QuilloGenerationBoards() {
    return {{"quillo_g1", QUILLO_DEV_ID_NVM_CONFIG_A, ""}, {"quillo_g2", QUILLO_DEV_ID_G2_SFP, ""}};
}

BoardFunction QuilloBoardPort(const QuilloBoardRow& row, const std::string& keys,
                              const std::string& address) {
    BoardFunction port = QuilloPort("quillo", std::string(row.keys) + "\n" + keys, address);
    port.deviceId = row.deviceId;
    return port;
}

} // namespace kestrup_test
