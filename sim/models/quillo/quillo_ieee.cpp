// What the port's compliance test modes reach: the SerDes behind the MAC's window (the address at
// 0xA4038 read back, the addressed register's word at 0xA403C), with the pattern generator, the lane
// words and the lane resets among its registers, and the external PHY a platform port may carry on its
// I2C lines (id 0x03E5 in register 0, at device 0xBE, 0xB0 or both).
//
// A SerDes register never written through the window reads what the data register last held, so the
// window's plain uses (the MAC loopback's pair word) see their own word back.
#include "quillo/quillo.h"

namespace hwasim::quillo {

namespace {

constexpr std::uint8_t kExternalPhyFirst = 0xBE, kExternalPhySecond = 0xB0;

constexpr Setting<IeeeKnobs> kIeeeSettings[] = {
    {.key = "serdes_address_misses",
     .store = Into<&IeeeKnobs::serdesAddressMisses>,
     .def = 0,
     .min = 0,
     .max = 1000,
     .help = "the first this many reads of the SerDes address register (0xA4038) after power-on do not show "
             "the address written (they read its complement)"},
    {.key = "external_phy_i2c",
     .type = SettingType::Choice,
     .store = Into<&IeeeKnobs::externalPhy>,
     .def = 0,
     .choices = "none|be|b0|both",
     .help = "an external PHY (register 0 reads 0x03E5) on every I2C port's bit-banged lines at device 0xBE, "
             "0xB0 or one at each; its other registers are storage and each write is logged"},
};

} // namespace

void QuilloModel::ApplyIeeeSettings(ModelParams& params, IeeeKnobs& knobs) {
    ApplySettings(params, kIeeeSettings, knobs);
}

SettingsDoc QuilloModel::DocumentIeeeSettings() {
    return DocumentSettings("quillo-ieee", kIeeeSettings);
}

std::span<const Register<QuilloModel>> QuilloModel::ieeeRegisterRows() {
    using M = QuilloModel;
    static constexpr Register<M> kRows[] = {
        {.name = "SERDES_ADDRESS", .offset = reg::kMacLoopbackPairSetup, .onRead = &M::serdesAddressRead},
        {.name = "SERDES_DATA",
         .offset = reg::kMacLoopbackPair,
         .onRead = &M::serdesDataRead,
         .onWrite = &M::serdesDataWritten},
    };
    return kRows;
}

void QuilloModel::attachIeee() {
    ieeePhyDevices_.clear();
    ieeePhys_.clear();
    std::vector<std::uint8_t> addresses;
    if (knobs_.ieee.externalPhy == ExternalPhyAt::Be || knobs_.ieee.externalPhy == ExternalPhyAt::Both)
        addresses.push_back(kExternalPhyFirst);
    if (knobs_.ieee.externalPhy == ExternalPhyAt::B0 || knobs_.ieee.externalPhy == ExternalPhyAt::Both)
        addresses.push_back(kExternalPhySecond);
    for (std::uint8_t address : addresses) {
        common::CortinaPhyConfig config;
        config.i2cAddress = address;
        ieeePhys_.push_back(std::make_unique<common::CortinaPhy>(config));
        ieeePhyDevices_.push_back(std::make_unique<common::CortinaI2cDevice>(*ieeePhys_.back()));
        for (common::I2cBus& bus : i2cBuses_)
            bus.attach(ieeePhyDevices_.back().get());
    }
}

void QuilloModel::ieeePowerOn() {
    serdes_.clear();
    serdesWrites_.clear();
    serdesMissesLeft_ = knobs_.ieee.serdesAddressMisses;
    for (auto& phy : ieeePhys_)
        phy->powerOn();
}

common::CortinaPhy* QuilloModel::ieeeExternalPhy(std::uint8_t address) {
    for (auto& phy : ieeePhys_)
        if (phy->i2cAddress() == address)
            return phy.get();
    return nullptr;
}

std::uint32_t QuilloModel::serdes(std::uint32_t address) const {
    const auto it = serdes_.find(address);
    return it != serdes_.end() ? it->second : regs_.peek(reg::kMacLoopbackPair);
}

std::uint32_t QuilloModel::serdesAddressRead(RegisterAccess& a) {
    if (serdesMissesLeft_ != 0) {
        --serdesMissesLeft_;
        return ~a.value;
    }
    return a.value;
}

std::uint32_t QuilloModel::serdesDataRead(RegisterAccess& a) {
    const auto it = serdes_.find(regs_.peek(reg::kMacLoopbackPairSetup));
    return it != serdes_.end() ? it->second : a.value;
}

void QuilloModel::serdesDataWritten(RegisterAccess& a, std::uint32_t) {
    const std::uint32_t address = regs_.peek(reg::kMacLoopbackPairSetup);
    serdes_[address] = a.value;
    serdesWrites_.push_back({address, a.value});
}

} // namespace hwasim::quillo
