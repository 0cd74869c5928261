// The 10-gigabit model's inline security engines: the IPsec association tables and the Lanseal
// (802.1AE) channel, and what both do to the frames on the data path (the frames themselves:
// common/security_frames.h). The engines do not encrypt; the t102 to the t106_a physical functions
// have them.
//
// IPsec tables. The receive index register (0x8E00: bit 0 the receive engine enable, bits 2:1 the table
// (1 addresses, 2 SPIs, 3 keys), bits 12:3 the entry, bit 30 load, bit 31 store) moves an entry between
// its table and the data registers: the address words 0x8E04-0x8E10; the SPI 0x8E14 with its address
// entry 0x8E18; the key words 0x8E1C-0x8E28, the salt 0x8E2C and the mode 0x8E30 (bit 0 valid, bit 2
// ESP). The transmit index register (0x8900, bit 0 the transmit engine enable) stores the salt 0x8904
// and the key words 0x8908-0x8914. The strobes clear once the access is done (never with
// `ipsec_strobe_stuck`). Address words and SPIs are held as the frame's bytes with the first in bits
// 7:0.
//   Transmit: while 0x8900 bit 0 is set, an IPv4 frame carrying AH or ESP whose advanced data
//   descriptor asks for IPsec (dword 3 bit 10) leaves with the integrity check value of the transmit
//   entry its queue's context names (context dword 1 bits 7:0) filled in, when the context's protocol
//   (dword 2 bit 13: ESP, else AH) is the frame's. Segment k of a segmented AH frame has k added to the
//   AH sequence number and to the 64-bit value after it, as the engine numbers the segments it cuts.
//   Receive: a frame carrying ESP or AH sets write-back dword 0 bit 12 (ESP) or 13 (AH); while 0x8E00
//   bit 0 is set and a valid key entry's SPI entry holds the frame's SPI with an address entry of its
//   destination (the last word for IPv4), status/error bit 17 is set with code 0, code 1 when the entry
//   is for the other protocol, or code 2 when the integrity check value is not the one the entry's key
//   and salt give (bits 28:27).
//
// Lanseal. Transmit: 0x8A04 bits 1:0 the protect mode (0 off, 2 confidentiality), 0x8A08/0x8A0C the
// channel's station address (byte 0 in bits 7:0; bytes 4-5 in 0x8A0C bits 15:0, the port in its bits
// 31:16), 0x8A14 the next packet number (byte-swapped; the engine counts it up), 0x8A1C-0x8A28 the key.
// Receive: 0x8F04 bits 3:2 the validate mode (0 off), 0x8F08/0x8F0C the accepted channel as 0x8A08/0x8A0C,
// 0x8F20-0x8F2C the key. All of them are storage that reads back what was written.
//   While transmit is on, a frame whose advanced data descriptor asks for Lanseal (dword 2 bit 18)
//   leaves tagged for the transmit channel under the transmit key. While receive is on, a tagged frame
//   is reported (status/error bit 17, code in bits 28:27): code 0 when its channel is the accepted one
//   and its integrity check value the one the receive key gives (the tag and the value are taken out),
//   code 1 (another channel) or 2 (the value does not check) with the frame as it came.
//
// Fault knobs: `ipsec_bad_icv` and `lanseal_bad_icv`, the next N frames either engine protects leave with
// a wrong integrity check value.
#include "xgbe/xgbe.h"

#include <algorithm>

#include "common/security_frames.h"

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
constexpr Field kEngineEnable = Bit(0); // 0x8900 transmit, 0x8E00 receive
constexpr Field kKeyValid = Bit(0);     // 0x8E30
constexpr Field kKeyEsp = Bit(2);       // 0x8E30

// Where the data path asks for the engines: advanced data dword 2 bit 18 (Lanseal) and dword 3 bit 10
// (IPsec); the context names the transmit entry (dword 1 bits 7:0) and the protocol (dword 2 bit 13).
constexpr std::uint32_t kDescriptorClassMask = 0x20F00000;
constexpr std::uint32_t kAdvancedDataClass = 0x20300000;
constexpr std::uint32_t kAskLanseal = 1u << 18;
constexpr std::uint32_t kAskIpsec = 1u << 10;
constexpr Field kContextEntry{0, 8};
constexpr std::uint32_t kContextEsp = 1u << 13;
// The write-back: status/error bit 17 and the code in bits 28:27; dword 0 bits 12 (ESP) and 13 (AH).
constexpr std::uint32_t kWbSecurityApplied = 1u << 17;
constexpr Field kWbSecurityCode{27, 2};
constexpr std::uint32_t kWbEsp = 1u << 12;
constexpr std::uint32_t kWbAh = 1u << 13;

// Lanseal.
constexpr std::uint32_t kLsealTxControl = 0x08A04;
constexpr std::uint32_t kLsealTxChannelLow = 0x08A08;
constexpr std::uint32_t kLsealTxChannelHigh = 0x08A0C;
constexpr std::uint32_t kLsealTxPacketNumber = 0x08A14;
constexpr std::uint32_t kLsealTxKey = 0x08A1C;
constexpr std::uint32_t kLsealRxControl = 0x08F04;
constexpr std::uint32_t kLsealRxChannelLow = 0x08F08;
constexpr std::uint32_t kLsealRxChannelHigh = 0x08F0C;
constexpr std::uint32_t kLsealRxKey = 0x08F20;
constexpr Field kLsealProtectMode{0, 2};
constexpr Field kLsealValidateMode{2, 2};
constexpr std::uint32_t kLsealModeConfidential = 2;

std::uint32_t ByteSwapped(std::uint32_t v) {
    return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}

// Adds `add` to the big-endian number of `bytes` bytes at p.
void AddBigEndian(std::uint8_t* p, std::size_t bytes, std::uint64_t add) {
    for (std::size_t i = bytes; i-- > 0 && add != 0;) {
        const std::uint64_t sum = std::uint64_t(p[i]) + (add & 0xFF);
        p[i] = std::uint8_t(sum);
        add = (add >> 8) + (sum >> 8);
    }
}
// The AH sequence number and the 64-bit value after it, from the AH header's start.
constexpr std::size_t kAhSequenceAt = 8;
constexpr std::size_t kAhSequenceBytes = 4;
constexpr std::size_t kAhExtendedAt = 12;
constexpr std::size_t kAhExtendedBytes = 8;

constexpr Setting<XgbeSettings> kIpsecSettings[] = {
    {.key = "ipsec_strobe_stuck",
     .type = SettingType::Boolean,
     .store = Into<&XgbeSettings::ipsecStrobeStuck>,
     .def = false,
     .help = "the IPsec tables' load and store strobes (0x8900, 0x8E00 bits 31:30) never clear and no entry "
             "moves"},
    {.key = "ipsec_bad_icv",
     .store = Into<&XgbeSettings::ipsecBadIcv>,
     .def = 0,
     .min = 0,
     .max = 4294967295,
     .help = "the next N frames the IPsec transmit engine protects leave with a wrong integrity check value "
             "(its first byte inverted): the receiver reports them with code 2"},
    {.key = "lanseal_bad_icv",
     .store = Into<&XgbeSettings::lansealBadIcv>,
     .def = 0,
     .min = 0,
     .max = 4294967295,
     .help =
         "the next N frames the Lanseal transmit engine tags leave with a wrong integrity check value (its "
         "first byte inverted): the receiver reports them with code 2"},
};

// Takes one from a fault knob's count; true when it had one.
bool TakeOne(std::int64_t& count) {
    if (count <= 0)
        return false;
    --count;
    return true;
}

void KeyAt(const RegisterFile& regs, std::uint32_t first, std::uint32_t (&key)[4]) {
    for (unsigned w = 0; w < 4; ++w)
        key[w] = regs.peek(first + 4 * w);
}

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

// ---- the data path ---------------------------------------------------------------------------------------

void XgbeModel::securityTransmit(std::vector<std::uint8_t>& frame, const std::uint32_t* context,
                                 const std::uint32_t* data, unsigned segment) {
    if (!hasSecurityEngines() || (data[2] & kDescriptorClassMask) != kAdvancedDataClass)
        return;
    if ((data[3] & kAskIpsec) != 0) {
        if (kEngineEnable.get(regs_.peek(kTxIndex)) == 0)
            return;
        const std::optional<common::IpsecLayout> f = common::ParseIpsec(frame);
        if (!f || !f->v4 || !f->icv || ((context[2] & kContextEsp) != 0) != f->esp)
            return; // nothing the context describes to protect
        if (!f->esp && segment != 0) {
            AddBigEndian(frame.data() + f->l4 + kAhSequenceAt, kAhSequenceBytes, segment);
            AddBigEndian(frame.data() + f->l4 + kAhExtendedAt, kAhExtendedBytes, segment);
        }
        const IpsecKey& e = ipsecTxKeys_[kContextEntry.get(context[1])];
        common::IpsecProtect(frame, *f, e.key, e.salt, TakeOne(settings_.ipsecBadIcv));
        return;
    }
    const std::uint32_t mode = kLsealProtectMode.get(regs_.peek(kLsealTxControl));
    if ((data[2] & kAskLanseal) == 0 || mode == 0)
        return;
    std::uint32_t key[4];
    KeyAt(regs_, kLsealTxKey, key);
    const std::uint32_t pn = ByteSwapped(regs_.peek(kLsealTxPacketNumber));
    regs_.poke(kLsealTxPacketNumber, ByteSwapped(pn + 1));
    common::LansealProtect(
        frame, common::LansealChannelOf(regs_.peek(kLsealTxChannelLow), regs_.peek(kLsealTxChannelHigh)),
        mode == kLsealModeConfidential, pn, key, TakeOne(settings_.lansealBadIcv));
}

bool XgbeModel::hasSecurityEngines() const {
    switch (settings_.chip) {
    case Chip::T102:
    case Chip::T104:
    case Chip::T105:
    case Chip::T106X:
    case Chip::T106A:
        return true;
    default:
        return false;
    }
}

void XgbeModel::securityReceive(std::vector<std::uint8_t>& frame, std::uint32_t& info,
                                std::uint32_t& status) const {
    if (!hasSecurityEngines())
        return;
    if (kLsealValidateMode.get(regs_.peek(kLsealRxControl)) != 0) {
        std::uint32_t key[4];
        KeyAt(regs_, kLsealRxKey, key);
        const std::optional<common::LansealCheck> check = common::LansealInspect(
            frame, common::LansealChannelOf(regs_.peek(kLsealRxChannelLow), regs_.peek(kLsealRxChannelHigh)),
            key);
        if (check) {
            if (check->code == common::kSecurityCodeGood)
                common::LansealStrip(frame);
            status |= kWbSecurityApplied | kWbSecurityCode.of(check->code);
            return;
        }
    }
    const std::optional<common::IpsecLayout> f = common::ParseIpsec(frame);
    if (!f)
        return;
    info |= f->esp ? kWbEsp : kWbAh;
    if (kEngineEnable.get(regs_.peek(kRxIndex)) == 0)
        return;
    for (unsigned j = 0; j < kIpsecAssociations; ++j) {
        const IpsecSpi& spi = ipsecSpis_[j];
        const IpsecKey& key = ipsecRxKeys_[j];
        if (spi.spi != f->spi || spi.address >= kIpsecAddresses || kKeyValid.get(key.mode) == 0)
            continue;
        const std::array<std::uint32_t, 4>& address = ipsecAddresses_[spi.address];
        if (f->v4 ? address[3] != f->destination[3]
                  : !std::equal(address.begin(), address.end(), std::begin(f->destination)))
            continue;
        const bool esp = kKeyEsp.get(key.mode) != 0;
        status |=
            kWbSecurityApplied | kWbSecurityCode.of(common::IpsecCheck(frame, *f, esp, key.key, key.salt));
        return;
    }
}

} // namespace hwasim::xgbe
