// The external PHY of an xgbe board: a PHY with NVM of its own at its own MDIO address, beside the
// board's standard PHY (`phy_id`). The MDIO master hands it every cycle addressed to it.
#include "xgbe/xgbe.h"

namespace hwasim::xgbe {

void XgbeModel::makeExternalPhy() {
    extPhy_.reset();
    const auto address = std::uint8_t(settings_.extPhyAddress);
    if (settings_.extPhy == 1) {
        common::AqPhyConfig config;
        config.address = address;
        const auto id = std::uint32_t(settings_.extPhyFlashId);
        config.jedecId = {std::uint8_t(id >> 16), std::uint8_t(id >> 8), std::uint8_t(id)};
        config.dataFlashBinaryPages = settings_.extPhyDataFlashBinary;
        // A DataFlash part's capacity follows its density code; the others carry two megabytes.
        if (config.jedecId[0] == 0x1F)
            config.flashBytes = 0x8000u << ((config.jedecId[1] & 0x1F) & 7);
        extPhy_ = std::make_unique<common::AqPhy>(config, [this] { return now(); });
    } else if (settings_.extPhy == 2) {
        common::CortinaPhyConfig config;
        config.mdioAddress = address;
        config.i2cAddress = std::uint8_t(settings_.extPhyI2cAddress & 0xFE);
        extPhy_ = std::make_unique<common::CortinaPhy>(config);
    }
}

// True when the cycle went to the external PHY.
// A read cycle puts the PHY's answer into bits 31:16 of `data` (the MSRWD register).
bool XgbeModel::externalPhyCycle(std::uint32_t op, std::uint32_t address, std::uint32_t mmd,
                                 std::uint16_t reg, std::uint32_t& data) {
    if (!extPhy_ || address != extPhy_->address())
        return false;
    switch (op) {
    case 0:
        extPhy_->addressCycle(mmd, reg);
        break;
    case 1:
        extPhy_->writeCycle(mmd, std::uint16_t(data));
        break;
    case 3:
        data = (data & 0xFFFFu) | std::uint32_t(extPhy_->readCycle(mmd)) << 16;
        break;
    default:
        break;
    }
    return true;
}

} // namespace hwasim::xgbe
