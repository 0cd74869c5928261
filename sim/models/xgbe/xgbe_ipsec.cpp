// The 10-gigabit model's IPsec association tables. The receive index register (0x8E00: bit 0 the engine
// enable, bits 2:1 the table (1 addresses, 2 SPIs, 3 keys), bits 12:3 the entry, bit 30 load, bit 31
// store) moves an entry between its table and the data registers: the address words 0x8E04-0x8E10; the
// SPI 0x8E14 with its address entry 0x8E18; the key words 0x8E1C-0x8E28, the salt 0x8E2C and the mode
// 0x8E30. The transmit index register (0x8900) stores the salt 0x8904 and the key words 0x8908-0x8914.
// The strobes clear once the access is done (never with `ipsec_strobe_stuck`).
#include "xgbe/xgbe.h"

namespace hwasim::xgbe {

namespace {

constexpr std::uint32_t kTxIndex = 0x08900;
constexpr std::uint32_t kTxSalt = 0x08904;
constexpr std::uint32_t kTxKey = 0x08908;
constexpr std::uint32_t kRxIndex = 0x08E00;
constexpr std::uint32_t kRxAddress = 0x08E04;
constexpr std::uint32_t kRxSpi = 0x08E14;
constexpr std::uint32_t kRxSpiAddress = 0x08E18;
constexpr std::uint32_t kRxKey = 0x08E1C;
constexpr std::uint32_t kRxSalt = 0x08E2C;
constexpr std::uint32_t kRxMode = 0x08E30;
constexpr Field kTable{1, 2};
constexpr Field kEntry{3, 10};
constexpr Field kLoad = Bit(30);
constexpr Field kStore = Bit(31);
constexpr std::uint32_t kAddressTable = 1;
constexpr std::uint32_t kSpiTable = 2;
constexpr std::uint32_t kKeyTable = 3;

constexpr Setting<XgbeSettings> kIpsecSettings[] = {
    {.key = "ipsec_strobe_stuck",
     .type = SettingType::Boolean,
     .store = Into<&XgbeSettings::ipsecStrobeStuck>,
     .def = false,
     .help = "the IPsec tables' load and store strobes (0x8900, 0x8E00 bits 31:30) never clear and no entry "
             "moves"},
};

} // namespace

std::span<const Register<XgbeModel>> XgbeModel::ipsecRegisterRows() {
    static constexpr Register<XgbeModel> kRows[] = {
        {.name = "IPSTXIDX", .offset = kTxIndex, .onWrite = &XgbeModel::ipsecTxIndexWritten},
        {.name = "IPSRXIDX", .offset = kRxIndex, .onWrite = &XgbeModel::ipsecRxIndexWritten},
    };
    return kRows;
}

SettingsDoc XgbeModel::ipsecSettingsDoc() {
    return DocumentSettings("xgbe-ipsec", kIpsecSettings);
}

void XgbeModel::applyIpsecSettings(ModelParams& params) {
    ApplySettings(params, kIpsecSettings, settings_);
}

void XgbeModel::makeIpsec() {
    ipsecAddresses_.assign(kIpsecAddresses, {});
    ipsecSpis_.assign(kIpsecAssociations, {});
    ipsecRxKeys_.assign(kIpsecAssociations, {});
    ipsecTxKeys_.assign(kIpsecAssociations, {});
    ipsecStores_ = 0;
}

void XgbeModel::ipsecRxIndexWritten(RegisterAccess& a, std::uint32_t) {
    const bool store = kStore.get(a.value) != 0;
    const bool load = kLoad.get(a.value) != 0;
    if ((!store && !load) || settings_.ipsecStrobeStuck)
        return;
    const unsigned entry = kEntry.get(a.value);
    switch (kTable.get(a.value)) {
    case kAddressTable:
        if (entry < kIpsecAddresses) {
            for (unsigned w = 0; w < 4; w++) {
                if (store)
                    ipsecAddresses_[entry][w] = regs_.peek(kRxAddress + 4 * w);
                else
                    regs_.poke(kRxAddress + 4 * w, ipsecAddresses_[entry][w]);
            }
        }
        break;
    case kSpiTable:
        if (store) {
            ipsecSpis_[entry] = {regs_.peek(kRxSpi), regs_.peek(kRxSpiAddress)};
        } else {
            regs_.poke(kRxSpi, ipsecSpis_[entry].spi);
            regs_.poke(kRxSpiAddress, ipsecSpis_[entry].address);
        }
        break;
    case kKeyTable: {
        IpsecKey& key = ipsecRxKeys_[entry];
        if (store) {
            for (unsigned w = 0; w < 4; w++)
                key.key[w] = regs_.peek(kRxKey + 4 * w);
            key.salt = regs_.peek(kRxSalt);
            key.mode = regs_.peek(kRxMode);
        } else {
            for (unsigned w = 0; w < 4; w++)
                regs_.poke(kRxKey + 4 * w, key.key[w]);
            regs_.poke(kRxSalt, key.salt);
            regs_.poke(kRxMode, key.mode);
        }
        break;
    }
    default:
        break;
    }
    if (store)
        ipsecStores_++;
    a.value = kStore.set(kLoad.set(a.value, 0), 0);
}

void XgbeModel::ipsecTxIndexWritten(RegisterAccess& a, std::uint32_t) {
    if (kStore.get(a.value) == 0 || settings_.ipsecStrobeStuck)
        return;
    IpsecKey& key = ipsecTxKeys_[kEntry.get(a.value)];
    for (unsigned w = 0; w < 4; w++)
        key.key[w] = regs_.peek(kTxKey + 4 * w);
    key.salt = regs_.peek(kTxSalt);
    ipsecStores_++;
    a.value = kStore.set(a.value, 0);
}

} // namespace hwasim::xgbe
