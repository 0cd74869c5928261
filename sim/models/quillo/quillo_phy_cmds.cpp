// The "quillo" firmware's PHY register commands (0x0628 write, 0x0629 read): the external PHY on the
// MDIO bus (select 1, optionally on a named MDIO interface), the module's bytes over I2C (select 2) and
// the Cortina PHY's pages (select 3); and the identity the board's external PHYs answer with (quillo.h).
#include "quillo/quillo.h"
#include "quillo/quillo_descriptor.h"

namespace hwasim::quillo {

using namespace desc;

namespace {
// Where a PHY keeps its identity: clause-45 device 1 registers 2 and 3, clause-22 registers 2 and 3.
constexpr std::uint32_t kIdDevice = 1, kIdHighRegister = 2, kIdLowRegister = 3;
constexpr std::size_t kPhySelect = kParam0, kPhyDevice = kParam0 + 1, kPhyOptions = kParam0 + 2;
constexpr std::uint32_t kModuleSelectorMask = 7;
constexpr std::uint16_t kNoisyBit = 0x8000;
} // namespace

void QuilloModel::phyPowerOn() {
    moduleBytes_.clear();
    cortinaRegs_.clear();
    lastPhyInterface_ = -1;
    phyNoisyLeft_ = knobs_.fw.phyNoisyReads;
    if (knobs_.fw.phyId == 0)
        return;
    const auto high = std::uint16_t(knobs_.fw.phyId >> 16), low = std::uint16_t(knobs_.fw.phyId);
    for (unsigned n = 0; n < knobs_.phyAddresses.size(); ++n) {
        if (!((knobs_.phyPorts >> n) & 1))
            continue;
        const std::uint32_t phy = knobs_.phyAddresses[n];
        phyRegister45(phy, kIdDevice, kIdHighRegister) = high;
        phyRegister45(phy, kIdDevice, kIdLowRegister) = low;
        phyRegister22(phy, kIdHighRegister) = high;
        phyRegister22(phy, kIdLowRegister) = low;
    }
}

std::uint16_t QuilloModel::phyReadValue(std::uint16_t value) {
    // A noisy path: each read answers another wrong value (never the true one, never one already given).
    if (phyNoisyLeft_ == 0)
        return value;
    return std::uint16_t(value ^ (kNoisyBit | phyNoisyLeft_--));
}

std::uint16_t QuilloModel::phyCommand(Descriptor& d) {
    const bool write = Get16(d, kOpcode) == aq::kSetPhyRegister;
    const std::uint32_t address = Get32(d, kParam1);
    const std::uint32_t value = Get32(d, kAddressHigh);
    lastPhyInterface_ = -1;
    switch (d[kPhySelect]) {
    case aq::kPhySelectExternal: {
        // Naming the MDIO interface came with API 1.9. The board wires this port's PHY to whichever
        // interface is named; the firmware keeps the name (`lastPhyInterface`).
        const bool named = d[kPhyOptions] & aq::kPhyInterfaceNamed;
        if (named && !apiAtLeast(aq::kPhyInterfaceApiMinor))
            return aq::kRcInvalid;
        if (named)
            lastPhyInterface_ = int(aq::kPhyInterface.get(d[kPhyOptions]));
        const std::uint32_t phy = knobs_.phyAddresses[port_ % knobs_.phyAddresses.size()];
        if (write)
            phyWrite45(phy, d[kPhyDevice], std::uint16_t(address), std::uint16_t(value));
        else
            Put32(d, kAddressHigh, phyReadValue(phyRead45(phy, d[kPhyDevice], std::uint16_t(address))));
        return aq::kRcOk;
    }
    case aq::kPhySelectModule: {
        // Without a module nothing answers on its I2C bus.
        if (!knobs_.link.mediaPresent)
            return aq::kRcIoError;
        std::uint8_t& byte = moduleByte(d[kPhyDevice] & kModuleSelectorMask, address);
        if (write)
            byte = std::uint8_t(value);
        else
            Put32(d, kAddressHigh, byte);
        return aq::kRcOk;
    }
    case aq::kPhySelectCortina: {
        const std::uint16_t reg = cortinaPageRegister(d[kPhyDevice], address, write, std::uint16_t(value));
        if (!write)
            Put32(d, kAddressHigh, reg);
        return aq::kRcOk;
    }
    default:
        return aq::kRcNoEntry;
    }
}

} // namespace hwasim::quillo
