// The 10-gigabit model's Streamsort flow filters and the queue filters of the receive path.
//   0xEE00      Streamsort control: a write starts the tables' initialisation, which sets bit 3 at once
//               (never with `stsr_init_stuck`)
//   0xEE2C      Streamsort command: bit 8 set empties the tables; bits 1:0 run a command on the entry the
//               hash register (0xEE28) names: 1 adds it with the flow registers 0xEE18-0xEE24, the
//               tunnel registers 0xEE0C-0xEE14 and the command's queue, pool and flow type, 2 removes
//               it, 3 queries it (bit 2 set when it exists); bits 1:0 then read 0 (with `stsr_cmd_stuck`
//               no command is carried out and bits 1:0 stay set); the receive path matches the entries
//               (tunnel mode: xgbe_tunnel.cpp, plain frames: xgbe_stsr_steer.cpp)
//   0xEE04-0xEE78 the other Streamsort registers (keys, masks, statistics) are storage
//   0x5128 + 4f EtherType filter f (0-7): bits 15:0 the EtherType, bit 27 FCoE, bit 31 enable; a frame
//               the first enabled filter of its EtherType takes has an advanced write-back with word 0
//               bit 15 set and the filter's number in bits 6:4
//   0xEC00 + 4f its queue register: bits 22:16 the queue, bit 31 steer to it
//   0xED00      FCoE control: bit 0 the redirection table steers FCoE frames; 0xED10 + 4i its entries
//               (8 up to the t104, 64 from the t105 on), chosen by the frame's exchange id (xgbe_fcoe.cpp)
//   0xE000-0xE9FC five-tuple filters are storage (the BCN control 0x4A90 and EtherType 0x8B00: xgbe_dma.h)
#include "xgbe/xgbe.h"

namespace hwasim::xgbe {

namespace {

constexpr std::uint32_t kStsrCtrl = 0x0EE00;
constexpr std::uint32_t kStsrInnerMac = 0x0EE0C;
constexpr std::uint32_t kStsrTunnel = 0x0EE10;
constexpr std::uint32_t kStsrTniVni = 0x0EE14;
constexpr std::uint32_t kStsrAddrB = 0x0EE18;
constexpr std::uint32_t kStsrAddrA = 0x0EE1C;
constexpr std::uint32_t kStsrPort = 0x0EE20;
constexpr std::uint32_t kStsrVlan = 0x0EE24;
constexpr std::uint32_t kStsrHash = 0x0EE28;
constexpr std::uint32_t kStsrCmd = 0x0EE2C;
constexpr Field kInitDone = Bit(3);
constexpr Field kCommand{0, 2};
constexpr Field kFilterValid = Bit(2);
constexpr Field kClearTables = Bit(8);

constexpr std::uint32_t kEtqf = 0x05128;
constexpr std::uint32_t kEtqs = 0x0EC00;
constexpr unsigned kEtherTypeFilters = 8;
constexpr Field kEtqfType{0, 16};
constexpr Field kEtqfFcoe = Bit(27);
constexpr Field kEtqfEnable = Bit(31);
constexpr Field kEtqsQueue{16, 7};
constexpr Field kEtqsEnable = Bit(31);

constexpr Setting<XgbeSettings> kStsrSettings[] = {
    {.key = "stsr_init_stuck",
     .type = SettingType::Boolean,
     .store = Into<&XgbeSettings::stsrInitStuck>,
     .def = false,
     .help = "the Streamsort tables' initialisation never reports done (0xEE00 bit 3 stays clear)"},
    {.key = "stsr_cmd_stuck",
     .type = SettingType::Boolean,
     .store = Into<&XgbeSettings::stsrCmdStuck>,
     .def = false,
     .help = "a Streamsort command is never carried out and never completes (0xEE2C bits 1:0 stay set)"},
};

} // namespace

std::span<const Register<XgbeModel>> XgbeModel::stsrRegisterRows() {
    static constexpr Register<XgbeModel> kRows[] = {
        {.name = "STSRCTRL", .offset = kStsrCtrl, .onWrite = &XgbeModel::stsrControlWritten},
        {.name = "STSRCMD", .offset = kStsrCmd, .onWrite = &XgbeModel::stsrCommandWritten},
    };
    return kRows;
}

SettingsDoc XgbeModel::stsrSettingsDoc() {
    return DocumentSettings("xgbe-stsr", kStsrSettings);
}

void XgbeModel::applyStsrSettings(ModelParams& params) {
    ApplySettings(params, kStsrSettings, settings_);
}

void XgbeModel::stsrControlWritten(RegisterAccess& a, std::uint32_t) {
    stsrInits_++;
    a.value = kInitDone.set(a.value, !settings_.stsrInitStuck);
}

void XgbeModel::stsrCommandWritten(RegisterAccess& a, std::uint32_t) {
    if (kClearTables.get(a.value))
        stsrEntries_.clear();
    // A stuck engine takes the command and never carries it out: nothing is added, removed or queried.
    if (settings_.stsrCmdStuck)
        return;
    const std::uint32_t hash = regs_.peek(kStsrHash);
    switch (kCommand.get(a.value)) {
    case 1:
        stsrEntries_[hash] = StsrEntry{a.value,
                                       regs_.peek(kStsrAddrA),
                                       regs_.peek(kStsrAddrB),
                                       regs_.peek(kStsrPort),
                                       regs_.peek(kStsrVlan),
                                       regs_.peek(kStsrInnerMac),
                                       regs_.peek(kStsrTunnel),
                                       regs_.peek(kStsrTniVni)};
        break;
    case 2:
        stsrEntries_.erase(hash);
        break;
    case 3:
        a.value = kFilterValid.set(a.value, stsrEntries_.count(hash) != 0);
        break;
    default:
        return;
    }
    a.value = kCommand.set(a.value, 0);
}

namespace {

// The EtherType of a frame, after one VLAN tag (-1: too short to have one).
int FrameEtherType(std::span<const std::uint8_t> frame) {
    if (frame.size() < 14)
        return -1;
    std::size_t at = 12;
    std::uint32_t type = std::uint32_t(frame[at]) << 8 | frame[at + 1];
    if (type == 0x8100 && frame.size() >= 18) { // one VLAN tag
        at += 4;
        type = std::uint32_t(frame[at]) << 8 | frame[at + 1];
    }
    return int(type);
}

} // namespace

int XgbeModel::etherTypeFilter(std::span<const std::uint8_t> frame) const {
    const int type = FrameEtherType(frame);
    for (unsigned f = 0; type >= 0 && f < kEtherTypeFilters; f++) {
        const std::uint32_t etqf = regs_.peek(kEtqf + 4 * f);
        if (kEtqfEnable.get(etqf) && kEtqfType.get(etqf) == std::uint32_t(type))
            return int(f);
    }
    return -1;
}

int XgbeModel::steerQueue(std::span<const std::uint8_t> frame) const {
    const int frameType = FrameEtherType(frame);
    if (frameType < 0)
        return -1;
    const std::uint32_t type = std::uint32_t(frameType);
    for (unsigned f = 0; f < kEtherTypeFilters; f++) {
        const std::uint32_t etqf = regs_.peek(kEtqf + 4 * f);
        if (!kEtqfEnable.get(etqf) || kEtqfType.get(etqf) != type)
            continue;
        if (kEtqfFcoe.get(etqf)) {
            if (const int redirected = fcoeRedirectQueue(frame); redirected >= 0)
                return redirected;
        }
        const std::uint32_t etqs = regs_.peek(kEtqs + 4 * f);
        if (kEtqsEnable.get(etqs))
            return int(kEtqsQueue.get(etqs));
    }
    return -1;
}

} // namespace hwasim::xgbe
