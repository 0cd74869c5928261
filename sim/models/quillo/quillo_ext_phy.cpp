// The external PHYs some 40-gigabit boards carry whose firmware the host loads: the Yonn PHY (with its
// EEPROM) and the Broadcom PHY. The board wires the PHY at this port's PHY address of the MDIO port; the
// MDIO masters and the firmware's PHY register commands reach it there. Every other address stays plain
// storage (quillo.h). The copper boards' PHY answers the cable diagnostic (common/cable_tdr.h).
#include <algorithm>

#include "quillo/quillo.h"

namespace hwasim::quillo {

namespace {
// The boards that carry them, by PCI device id.
constexpr std::uint16_t kYonnBoards[] = {0xC955, 0xC956};
constexpr std::uint16_t kBcmBoard = 0xC957;
// The copper boards, whose PHY runs a cable diagnostic.
constexpr std::uint16_t kCopperBoards[] = {0xC951, 0xC954};
constexpr const char* kPhyEepromStore = "phy_eeprom";
} // namespace

void QuilloModel::attachExternalPhy() {
    extPhy_.reset();
    phyEepromStore_ = nullptr;
    cableTdr_.reset();
    const std::uint16_t device = ctx_->config().raw16(0x02);
    const auto address = std::uint8_t(knobs_.phyAddresses[port_ % knobs_.phyAddresses.size()]);
    const auto clock = [this] { return now(); };
    if (std::find(std::begin(kYonnBoards), std::end(kYonnBoards), device) != std::end(kYonnBoards)) {
        common::YonnPhyConfig config = knobs_.yonn;
        config.address = address;
        config.id = 0; // the firmware's `phy_id` seeds the identity at power-on (phyPowerOn)
        auto phy = std::make_unique<common::YonnPhy>(config, clock);
        // The PHY's EEPROM keeps its bytes in the machine's files; a power cut writes them back at once.
        phyEepromStore_ = &ctx_->store(kPhyEepromStore, common::YonnPhy::kEepromBytes, 0xFF);
        std::vector<std::uint8_t>& bytes = phyEepromStore_->bytes();
        if (bytes.size() < common::YonnPhy::kEepromBytes)
            bytes.resize(common::YonnPhy::kEepromBytes, 0xFF);
        PersistentStore* store = phyEepromStore_;
        phy->attachEeprom(
            std::span(bytes.data(), common::YonnPhy::kEepromBytes), [store] { store->markDirty(); },
            [store] { return store->writable(); });
        powerCut_.persistOnCut(*phyEepromStore_);
        phy->setPowerCut(&powerCut_);
        extPhy_ = std::move(phy);
    }
    if (device == kBcmBoard) {
        common::BcmPhyConfig config = knobs_.bcm;
        config.address = address;
        config.id = 0;
        extPhy_ = std::make_unique<common::BcmPhy>(config, clock);
    }
}

common::ExternalMdioPhy* QuilloModel::externalPhyAt(std::uint32_t phy) const {
    return extPhy_ && extPhy_->address() == phy ? extPhy_.get() : nullptr;
}

std::uint16_t& QuilloModel::phyRegister45(std::uint32_t phy, std::uint32_t device, std::uint32_t reg) {
    if (externalPhyAt(phy)) {
        if (common::YonnPhy* yonn = yonnPhy())
            return yonn->storage(device, std::uint16_t(reg));
        if (common::BcmPhy* bcm = bcmPhy())
            return bcm->storage(device, std::uint16_t(reg));
    }
    return phyRegs_[PhyKey(phy, device, reg)];
}

bool QuilloModel::cableTdrAt(std::uint32_t phy) const {
    if (ctx_ == nullptr)
        return false;
    const std::uint16_t device = ctx_->config().raw16(0x02);
    return std::find(std::begin(kCopperBoards), std::end(kCopperBoards), device) != std::end(kCopperBoards) &&
           phy == knobs_.phyAddresses[port_ % knobs_.phyAddresses.size()];
}

std::uint16_t QuilloModel::phyRead45(std::uint32_t phy, std::uint32_t device, std::uint16_t reg) {
    if (std::uint16_t value = 0; birrelRead(phy, device, reg, &value))
        return value;
    if (std::uint16_t value = 0; cableTdrAt(phy) && cableTdr_.read(device, reg, &value))
        return value;
    if (common::ExternalMdioPhy* ext = externalPhyAt(phy)) {
        ext->addressCycle(device, reg);
        return ext->readCycle(device);
    }
    return phyRegs_[PhyKey(phy, device, reg)];
}

void QuilloModel::phyWrite45(std::uint32_t phy, std::uint32_t device, std::uint16_t reg,
                             std::uint16_t value) {
    if (cableTdrAt(phy) && cableTdr_.written(device, reg, value))
        return;
    if (common::ExternalMdioPhy* ext = externalPhyAt(phy)) {
        ext->addressCycle(device, reg);
        ext->writeCycle(device, value);
        return;
    }
    phyRegs_[PhyKey(phy, device, reg)] = value;
}

common::PhyMonitor* QuilloModel::phyMonitor() {
    common::YonnPhy* yonn = yonnPhy();
    return yonn != nullptr ? &yonn->monitor() : nullptr;
}

void QuilloModel::externalPhyTransmitted(std::size_t bytes) {
    if (common::PhyMonitor* monitor = phyMonitor())
        monitor->transmitted(bytes);
}

std::uint32_t QuilloModel::backpressureRead(RegisterAccess&) {
    common::PhyMonitor* monitor = phyMonitor();
    if (monitor == nullptr || !monitor->backpressure())
        return 0;
    const std::uint32_t pin = regs_.peek(reg::kGpioPin + 4 * reg::kBackpressurePin);
    const bool own = reg::kGpioPort.get(pin) == reg::kGpioPort.get(reg::kGpioPort.of(port_)) &&
                     (pin & reg::kGpioUntied) == 0;
    return own ? reg::kBackpressureOwn : reg::kBackpressureOther;
}

bool QuilloModel::externalPhyLinkUp() const {
    // The Birrel-A PHY's own loopback closes the MAC-PHY link as well.
    const auto* yonn = dynamic_cast<const common::YonnPhy*>(extPhy_.get());
    return (yonn != nullptr && yonn->linkUp()) || birrelLoopbackActive(false);
}

} // namespace hwasim::quillo
