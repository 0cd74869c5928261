// The hardware the 10-gigabit diagnostics check beyond registers and traffic:
//   packet buffers   the receive buffer behind 0x3600 (access) and its 32-byte data window 0x3610-0x362F
//                    (16 bytes on the t101), the transmit buffer behind 0xC600 and its 16-byte window
//                    0xC610-0xC61F. The access register's bits 19:4 name a 16-byte line (on the t102 the
//                    transmit side takes the address doubled); bit 30 loads the line into the window (at
//                    the window's byte line % window size), bit 31 stores the window dwords written since
//                    the last strobe into it. Both strobes clear themselves.
//   ECC control      0x3F70 (receive) and 0xCF70 (transmit): while bit 0 is set a load gives 0s
//                    (`fifo_ecc`: ignored, or latched until a reset once set)
//   faults           `fifo_fault_dword` of the receive buffer reads with `fifo_bits_low` clear and
//                    `fifo_bits_high` set
//   fan              on SDP1 (ESDP bit 1) while the pin is an input (bit 9 clear): high when it failed
//   DMACR (0x2400)   t105 on: enable (31), configured (28), traffic classes (23:16), watchdog (15:0)
//   0x15F40          t105 on: the firmware's resets since power-on (`fw_resets`), counted up by each
//                    applied firmware update (xgbe_hic_flash.cpp)
// The PHY's over-temperature alarm (1, 0x9005 bit 3) is set at reset with `phy_over_temperature`; a flash
// update that leaves the valid bank (EEC bit 25) alone comes with `flash_update_keeps_bank` (xgbe_nvm.cpp).
#include <algorithm>

#include "xgbe/xgbe.h"

namespace hwasim::xgbe {

namespace {

constexpr std::uint32_t kRxAccess = 0x03600;
constexpr std::uint32_t kRxData = 0x03610;
constexpr std::uint32_t kRxEcc = 0x03F70;
constexpr std::uint32_t kTxAccess = 0x0C600;
constexpr std::uint32_t kTxData = 0x0C610;
constexpr std::uint32_t kTxEcc = 0x0CF70;
constexpr std::uint32_t kDmacr = 0x02400;
constexpr std::uint32_t kFwResetCount = 0x15F40;

constexpr unsigned kRxWindowDwords = 8;
constexpr unsigned kTxWindowDwords = 4;
constexpr unsigned kLineDwords = 4;
constexpr Field kAccessLine{4, 16};
constexpr std::uint32_t kLoadStrobe = 1u << 30;
constexpr std::uint32_t kStoreStrobe = 1u << 31;
constexpr std::uint32_t kEccOn = 1u << 0;

// DMACR: enable, configured, the traffic classes and the watchdog.
constexpr std::uint32_t kDmacrBits = 0x80000000u | 0x10000000u | 0x00FF0000u | 0x0000FFFFu;

constexpr std::uint32_t kSdp1 = 0x002;
constexpr std::uint32_t kSdp1Output = 0x200;

// The PHY's alarm status and its over-temperature bit.
constexpr std::uint8_t kPmaDevice = 1;
constexpr std::uint16_t kLasiStatus = 0x9005;
constexpr std::uint16_t kLasiOverTemperature = 0x0008;

enum Region : unsigned { kRx = 0, kTx = 1 };

constexpr Setting<XgbeSettings> kDiagHwSettings[] = {
    {.key = "fifo_fault_dword",
     .store = Into<&XgbeSettings::fifoFaultDword>,
     .def = -1,
     .min = -1,
     .max = 0x1FFFF,
     .help = "a dword of the receive packet buffer (byte address / 4) with faulty bits (-1: none)"},
    {.key = "fifo_bits_low",
     .store = Into<&XgbeSettings::fifoBitsLow>,
     .def = 0,
     .min = 0,
     .max = 0xFFFFFFFF,
     .hex = true,
     .help = "the bits of `fifo_fault_dword` that always read 0"},
    {.key = "fifo_bits_high",
     .store = Into<&XgbeSettings::fifoBitsHigh>,
     .def = 0,
     .min = 0,
     .max = 0xFFFFFFFF,
     .hex = true,
     .help = "the bits of `fifo_fault_dword` that always read 1 (shorted to the supply)"},
    {.key = "fifo_ecc",
     .type = SettingType::Choice,
     .store = Into<&XgbeSettings::fifoEcc>,
     .def = 0,
     .choices = "works|ignored|latched",
     .help = "the packet buffers' ECC control (0x3F70, 0xCF70 bit 0): loads give 0s while it is set; "
             "ignored: loads give the data; latched: once set, loads give 0s until a reset"},
    {.key = "fan",
     .type = SettingType::Choice,
     .store = Into<&XgbeSettings::fan>,
     .def = 0,
     .choices = "none|running|failed",
     .help = "a fan whose failure line is SDP1: while the pin is an input (ESDP bit 9 clear) ESDP bit 1 "
             "reads set when the fan failed, clear while it runs"},
    {.key = "phy_over_temperature",
     .type = SettingType::Boolean,
     .store = Into<&XgbeSettings::phyOverTemperature>,
     .def = false,
     .help = "the PHY's alarm status (1, 0x9005) reports over-temperature in bit 3"},
    {.key = "flash_update_keeps_bank",
     .type = SettingType::Boolean,
     .store = Into<&XgbeSettings::flashUpdateKeepsBank>,
     .def = false,
     .help = "t104 on: a flash update copies the shadow RAM but leaves the valid bank (EEC bit 25) where it "
             "was"},
    {.key = "fw_resets",
     .store = Into<&XgbeSettings::fwResets>,
     .def = 1,
     .min = 0,
     .max = 0xFFFF,
     .help = "t105 on: the firmware resets 0x15F40 counts after power-on (1: the one that loaded the NVM)"},
};

} // namespace

std::span<const Setting<XgbeSettings>> XgbeModel::diagHwSettings() {
    return kDiagHwSettings;
}

std::span<const Register<XgbeModel>> XgbeModel::diagHwRegisterRows() {
    static constexpr Register<XgbeModel> kRows[] = {
        {.name = "RX_BUFFER_ACCESS", .offset = kRxAccess, .onWrite = &XgbeModel::fifoAccessWritten},
        {.name = "RX_BUFFER_DATA",
         .offset = kRxData,
         .onWrite = &XgbeModel::fifoDataWritten,
         .count = kRxWindowDwords},
        {.name = "RX_BUFFER_ECC", .offset = kRxEcc, .onWrite = &XgbeModel::fifoEccWritten},
        {.name = "TX_BUFFER_ACCESS", .offset = kTxAccess, .onWrite = &XgbeModel::fifoAccessWritten},
        {.name = "TX_BUFFER_DATA",
         .offset = kTxData,
         .onWrite = &XgbeModel::fifoDataWritten,
         .count = kTxWindowDwords},
        {.name = "TX_BUFFER_ECC", .offset = kTxEcc, .onWrite = &XgbeModel::fifoEccWritten},
        {.name = "DMACR", .offset = kDmacr, .onWrite = &XgbeModel::dmacrWritten},
        {.name = "FWRESETCNT",
         .offset = kFwResetCount,
         .readOnly = ~0u,
         .onRead = &XgbeModel::fwResetCountRead},
    };
    return kRows;
}

// The packet buffers' sizes as each generation has them; a virtual function has none.
void XgbeModel::makeFifos() {
    std::uint32_t rx = 0;
    std::uint32_t tx = 0;
    switch (settings_.chip) {
    case Chip::T101:
        rx = 0x80000;
        tx = 0x50000;
        break;
    case Chip::T102:
        rx = 0x80000;
        tx = 0x28000;
        break;
    case Chip::T104:
    case Chip::T105:
    case Chip::T106X:
    case Chip::T106A:
        rx = 0x60000;
        tx = 0x28000;
        break;
    default:
        break;
    }
    fifo_[kRx].assign(rx / 4, 0);
    fifo_[kTx].assign(tx / 4, 0);
}

void XgbeModel::resetDiagHw(bool powerOn) {
    fifoDirty_[kRx] = fifoDirty_[kTx] = 0;
    fifoEccLatched_[kRx] = fifoEccLatched_[kTx] = false;
    if (powerOn)
        fwResets_ = usesFirmwareNvm() ? std::uint32_t(settings_.fwResets) : 0;
}

void XgbeModel::diagHwPhy() {
    if (settings_.phyOverTemperature)
        phy_.setResetValue(kPmaDevice, kLasiStatus, kLasiOverTemperature);
}

std::uint32_t XgbeModel::fifoWord(unsigned region, std::uint32_t dword) const {
    const std::vector<std::uint32_t>& memory = fifo_[region & 1];
    return dword < memory.size() ? memory[dword] : 0;
}

void XgbeModel::fifoDataWritten(RegisterAccess& a, std::uint32_t) {
    const unsigned region = a.reg.offset == kTxData ? kTx : kRx;
    fifoDirty_[region] = std::uint8_t(fifoDirty_[region] | 1u << a.index);
}

void XgbeModel::fifoEccWritten(RegisterAccess& a, std::uint32_t) {
    if ((a.value & kEccOn) != 0)
        fifoEccLatched_[a.reg.offset == kTxEcc ? kTx : kRx] = true;
}

void XgbeModel::fifoAccessWritten(RegisterAccess& a, std::uint32_t) {
    const unsigned region = a.reg.offset == kTxAccess ? kTx : kRx;
    const std::uint32_t strobes = a.value & (kLoadStrobe | kStoreStrobe);
    a.value &= ~(kLoadStrobe | kStoreStrobe);
    if (strobes == 0)
        return;
    std::uint32_t line = kAccessLine.get(a.value) << 4;
    if (region == kTx && settings_.chip == Chip::T102)
        line /= 2;
    const unsigned windowDwords =
        region == kRx && settings_.chip != Chip::T101 ? kRxWindowDwords : kTxWindowDwords;
    const std::uint32_t windowBase = region == kRx ? kRxData : kTxData;
    const unsigned first = (line / 4) % windowDwords;
    std::vector<std::uint32_t>& memory = fifo_[region];
    const std::uint32_t dword = line / 4;
    if ((strobes & kStoreStrobe) != 0) {
        for (unsigned k = 0; k < kLineDwords; ++k) {
            if ((fifoDirty_[region] >> (first + k) & 1u) != 0 && dword + k < memory.size())
                memory[dword + k] = regs_.peek(windowBase + 4 * (first + k));
        }
        fifoDirty_[region] = 0;
    }
    if ((strobes & kLoadStrobe) != 0) {
        const std::uint32_t ecc = regs_.peek(region == kRx ? kRxEcc : kTxEcc);
        bool zeros = (ecc & kEccOn) != 0 && settings_.fifoEcc != 1;
        zeros = zeros || (settings_.fifoEcc == 2 && fifoEccLatched_[region]);
        for (unsigned k = 0; k < kLineDwords; ++k) {
            std::uint32_t value = dword + k < memory.size() ? memory[dword + k] : 0;
            if (region == kRx && std::int64_t(dword + k) == settings_.fifoFaultDword)
                value =
                    (value & ~std::uint32_t(settings_.fifoBitsLow)) | std::uint32_t(settings_.fifoBitsHigh);
            regs_.poke(windowBase + 4 * (first + k), zeros ? 0 : value);
        }
        fifoDirty_[region] = 0;
    }
}

void XgbeModel::dmacrWritten(RegisterAccess& a, std::uint32_t) {
    a.value = usesFirmwareNvm() ? a.value & kDmacrBits : 0;
}

std::uint32_t XgbeModel::fwResetCountRead(RegisterAccess&) {
    return fwResets_;
}

std::uint32_t XgbeModel::fanPins(std::uint32_t esdp) const {
    if (settings_.fan == 0 || (esdp & kSdp1Output) != 0)
        return esdp;
    return settings_.fan == 2 ? esdp | kSdp1 : esdp & ~kSdp1;
}

} // namespace hwasim::xgbe
