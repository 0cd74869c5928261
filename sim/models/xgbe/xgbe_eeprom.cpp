// The EEPROM settings a t101 or t102 loads from its NVM at reset. With `eec_from_word0` the controller
// does not learn the EEPROM's presence and size from the fitted part but from word 0 of the NVM, as it
// read it at power-on or at its last device reset: bits 7:6 01 mark the word valid and bits 11:8 hold
// the size code (the NVM holds 1 << (code + 6) words), which EEC shows in bits 14:11. An erased or
// unmarked word 0 (a blank or damaged image) leaves EEC without the present bit and with size 0, so
// that software has to find the part's addressing and size itself. The address-width bit (10) is the
// board's strap for the fitted part either way, and the part on the lines answers in its own width
// only: a command with the other width lands at another address, as on a board.
#include "xgbe/xgbe.h"

namespace hwasim::xgbe {

namespace {

constexpr std::uint32_t kEecPresent = 1u << 8;
constexpr Field kEecSize{11, 4};
constexpr Field kWord0Signature{6, 2};
constexpr std::uint32_t kWord0Valid = 1;

} // namespace

void XgbeModel::loadEepromSettings() {
    loadedWord0_ = nvm_.opened() ? nvm_.word(0) : 0xFFFF;
}

std::uint32_t XgbeModel::loadedEecBits(std::uint32_t eec) const {
    if (!settings_.eecFromWord0 || !hasSpiPart())
        return eec;
    eec &= ~(kEecPresent | kEecSize.mask());
    if (kWord0Signature.get(loadedWord0_) != kWord0Valid)
        return eec;
    return eec | kEecPresent | kEecSize.of(kWord0SizeCode.get(loadedWord0_));
}

} // namespace hwasim::xgbe
