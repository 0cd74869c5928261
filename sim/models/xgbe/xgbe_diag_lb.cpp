// The 10-gigabit model's MDIO PHY power state as the loops see it: with `phy_pma_low_power` the PHY's PMA
// comes out of power-on in low power (PMA/PMD control, device 1 register 0, bit 11). A PHY XS reset
// (device 4 register 0 bit 15) resets the PHY's registers but not the PMA's power state: the PMA stays in
// low power until software clears the bit. While it is set the PHY's loops return no frames
// (XgbeDma::loopedBack); while a loop runs the PHY sends nothing down the line.
#include "xgbe/xgbe.h"

namespace hwasim::xgbe {

namespace {

constexpr std::uint32_t kMmdPma = common::MdioPhy::kMmdPma;
constexpr std::uint16_t kPmaControl = 0;
constexpr std::uint16_t kPmaLowPower = 0x0800;
constexpr std::uint32_t kMmdPcs = 3;
constexpr std::uint16_t kPcsControl = 0;
constexpr std::uint16_t kPcsLoopback = 0x4000;
constexpr std::uint32_t kMmdVendor = 30;
constexpr std::uint16_t kSystemLoopback = 0xC47A;
constexpr std::uint16_t kSystemLoops = 0x0003;

} // namespace

void XgbeModel::powerOnPhyPma() {
    if (settings_.phyPmaLowPower)
        phy_.write(kMmdPma, kPmaControl, std::uint16_t(phy_.read(kMmdPma, kPmaControl) | kPmaLowPower));
}

bool XgbeModel::phyLooping() const {
    if ((phy_.read(kMmdPma, kPmaControl) & kPmaLowPower) != 0)
        return false;
    return (phy_.read(kMmdPcs, kPcsControl) & kPcsLoopback) != 0 ||
           (phy_.read(kMmdVendor, kSystemLoopback) & kSystemLoops) != 0;
}

// A write may reset the PHY, power it up or down, change what it advertises or start a loop: the link
// is looked at again.
void XgbeModel::phyWriteCycle(std::uint32_t mmd, std::uint16_t value) {
    const std::uint16_t lowPower = phy_.read(kMmdPma, kPmaControl) & kPmaLowPower;
    const unsigned resets = phy_.resets();
    phy_.writeCycle(mmd, value);
    cableTdrWritten(mmd, phy_.latched(mmd), value);
    if (lowPower != 0 && phy_.resets() != resets)
        phy_.write(kMmdPma, kPmaControl, std::uint16_t(phy_.read(kMmdPma, kPmaControl) | lowPower));
    linkMayHaveChanged();
}

} // namespace hwasim::xgbe
