// The 100-gigabit firmware's LLDP agent and DCB commands: the local and remote LLDP MIBs as LLDP frames,
// the CEE operational record, the local MIB the host writes, the agent's start and stop, the DCB mode.
#include <algorithm>

#include "lorvo/lorvo.h"

namespace hwasim::lorvo {

namespace {

constexpr std::uint8_t kTlvEnd = 0, kTlvChassis = 1, kTlvPort = 2, kTlvTtl = 3, kTlvOrg = 127;
constexpr std::array<std::uint8_t, 3> kOuiIeee{0x00, 0x80, 0xC2};
constexpr std::array<std::uint8_t, 3> kOuiCee{0x00, 0x6A, 0x9D};
constexpr std::uint8_t kEtsConfig = 9, kEtsRecommend = 10, kPfcConfig = 11, kAppPriority = 12, kCeeDcbx = 2;
constexpr std::uint16_t kLldpEthertype = 0x88CC;
constexpr std::array<std::uint8_t, 6> kLldpMulticast{0x01, 0x80, 0xC2, 0x00, 0x00, 0x0E};
constexpr std::uint8_t kMibTypeMask = 0x3;
constexpr std::uint8_t kEventsOff = 0x1;
constexpr std::uint8_t kStart = 1;

// One side's DCB settings, as the model's agent advertises them.
struct DcbSide {
    bool willing;
    std::uint8_t maxTcs;
    std::array<std::uint8_t, 8> prioTc, bandwidth, tsa;
    std::uint8_t pfcCap, pfcEnable;
    std::vector<std::array<std::uint16_t, 3>> apps; // priority, selector, protocol
};

const DcbSide kLocal{
    true, 4,    {0, 0, 1, 1, 2, 2, 3, 3}, {25, 25, 25, 25, 0, 0, 0, 0}, {2, 2, 2, 2, 0, 0, 0, 0},
    4,    0x08, {{3, 1, 0x8906}}};
const DcbSide kPeer{
    false, 3,    {0, 1, 2, 0, 1, 2, 0, 1},      {50, 30, 20, 0, 0, 0, 0, 0}, {2, 2, 0, 0, 0, 0, 0, 0},
    8,     0x10, {{4, 2, 3260}, {3, 1, 0x8914}}};

// The CEE operational record: 4 TCs, priority 3 strict (group 15), FCoE and FIP operational and in sync,
// iSCSI in error.
constexpr std::array<std::uint8_t, kCeeRecordBytes> kCeeRecord{
    4,    0x10, 0xF2, 0x10, 0x32, 40,   30,   20,
    10,   0,    0,    0,    0,    0x08, 0x23, 0x03, // apps: FCoE 3, iSCSI 4, FIP 3
    0x1B, 0x3B, 0x03, 0x00,                         // status 0x00033B1B
};

void PutTlv(std::vector<std::uint8_t>& f, std::uint8_t type, const std::vector<std::uint8_t>& value) {
    const std::uint16_t header = std::uint16_t(type << 9 | (value.size() & 0x1FF));
    f.push_back(std::uint8_t(header >> 8));
    f.push_back(std::uint8_t(header));
    f.insert(f.end(), value.begin(), value.end());
}

std::vector<std::uint8_t> OrgValue(const std::array<std::uint8_t, 3>& oui, std::uint8_t subtype) {
    return {oui[0], oui[1], oui[2], subtype};
}

void PutEtsTables(std::vector<std::uint8_t>& v, const DcbSide& s) {
    for (unsigned i = 0; i < 8; i += 2)
        v.push_back(std::uint8_t(s.prioTc[i] << 4 | s.prioTc[i + 1]));
    v.insert(v.end(), s.bandwidth.begin(), s.bandwidth.end());
    v.insert(v.end(), s.tsa.begin(), s.tsa.end());
}

// The IEEE 802.1Qaz TLVs of one side.
std::vector<std::uint8_t> IeeeTlvs(const DcbSide& s) {
    std::vector<std::uint8_t> f;
    auto ets = OrgValue(kOuiIeee, kEtsConfig);
    ets.push_back(std::uint8_t((s.willing ? 0x80 : 0) | s.maxTcs));
    PutEtsTables(ets, s);
    PutTlv(f, kTlvOrg, ets);
    auto rec = OrgValue(kOuiIeee, kEtsRecommend);
    rec.push_back(0);
    PutEtsTables(rec, s);
    PutTlv(f, kTlvOrg, rec);
    auto pfc = OrgValue(kOuiIeee, kPfcConfig);
    pfc.push_back(std::uint8_t((s.willing ? 0x80 : 0) | s.pfcCap));
    pfc.push_back(s.pfcEnable);
    PutTlv(f, kTlvOrg, pfc);
    auto app = OrgValue(kOuiIeee, kAppPriority);
    app.push_back(0);
    for (const auto& [prio, sel, proto] : s.apps) {
        app.push_back(std::uint8_t(prio << 5 | sel));
        app.push_back(std::uint8_t(proto >> 8));
        app.push_back(std::uint8_t(proto));
    }
    PutTlv(f, kTlvOrg, app);
    return f;
}

// The CEE DCBX TLV of the peer: the control sub-TLV, then priority groups, PFC and one application.
std::vector<std::uint8_t> CeeTlv(const DcbSide& s) {
    auto v = OrgValue(kOuiCee, kCeeDcbx);
    auto sub = [&v](std::uint8_t type, const std::vector<std::uint8_t>& body) {
        const std::uint16_t header = std::uint16_t(type << 9 | body.size());
        std::vector<std::uint8_t> tlv{std::uint8_t(header >> 8), std::uint8_t(header)};
        tlv.insert(tlv.end(), body.begin(), body.end());
        v.insert(v.end(), tlv.begin(), tlv.end());
    };
    sub(1, std::vector<std::uint8_t>(10, 0)); // control: sequence and acknowledge numbers, all 0
    std::vector<std::uint8_t> pg{0, 0, std::uint8_t(s.willing ? 0x40 : 0), 0};
    for (unsigned i = 0; i < 8; i += 2)
        pg.push_back(std::uint8_t(s.prioTc[i] << 4 | s.prioTc[i + 1]));
    pg.insert(pg.end(), s.bandwidth.begin(), s.bandwidth.end());
    pg.push_back(s.maxTcs);
    sub(2, pg);
    sub(3, {0, 0, std::uint8_t(s.willing ? 0x40 : 0), 0, s.pfcEnable, s.pfcCap});
    if (!s.apps.empty()) {
        const auto& [prio, sel, proto] = s.apps.front();
        sub(4, {0, 0, 0, 0, std::uint8_t(proto >> 8), std::uint8_t(proto), std::uint8_t(sel - 1), 0, 0,
                std::uint8_t(1u << prio)});
    }
    return v;
}

} // namespace

void LorvoModel::resetDcb() {
    lldpRunning_ = true;
    lldpMibEvents_ = false;
    localMib_.clear();
    localMibType_ = 0;
    dcbMode_ = 0;
}

// An LLDP frame of the local (the stored MIB, else the agent's own TLVs) or the remote MIB, End TLV last.
std::vector<std::uint8_t> LorvoModel::lldpFrame(bool remote) const {
    std::vector<std::uint8_t> f(kLldpMulticast.begin(), kLldpMulticast.end());
    const auto mac = lanAddress(pf() % knobs_.ports);
    std::array<std::uint8_t, 6> source = mac;
    if (remote)
        source[0] |= 0x02; // the partner's address: locally administered
    f.insert(f.end(), source.begin(), source.end());
    f.push_back(std::uint8_t(kLldpEthertype >> 8));
    f.push_back(std::uint8_t(kLldpEthertype));
    std::vector<std::uint8_t> chassis{4};
    chassis.insert(chassis.end(), source.begin(), source.end());
    PutTlv(f, kTlvChassis, chassis);
    PutTlv(f, kTlvPort, {3, source[0], source[1], source[2], source[3], source[4], source[5]});
    PutTlv(f, kTlvTtl, {0, 120});
    std::vector<std::uint8_t> tlvs;
    if (remote) {
        tlvs = IeeeTlvs(kPeer);
        if (knobs_.dcbxCee)
            PutTlv(tlvs, kTlvOrg, CeeTlv(kPeer));
    } else {
        tlvs = localMib_.empty() ? IeeeTlvs(kLocal) : localMib_;
    }
    f.insert(f.end(), tlvs.begin(), tlvs.end());
    PutTlv(f, kTlvEnd, {});
    return f;
}

std::uint16_t LorvoModel::dcbCommand(Desc& desc, const std::vector<std::uint8_t>& in,
                                     std::vector<std::uint8_t>& out) {
    switch (DescGet16(desc, 2)) {
    case kOpLldpGetMib: {
        const unsigned type = desc[16] & kMibTypeMask;
        if (type > 1)
            return kRetInvalidArgument;
        if (type == 1 && !knobs_.lldpPeer)
            return kRetNoElement;
        out = lldpFrame(type == 1);
        DescPut16(desc, 18, std::uint16_t(lldpFrame(false).size()));
        DescPut16(desc, 20, knobs_.lldpPeer ? std::uint16_t(lldpFrame(true).size()) : 0);
        // The rest of the host's buffer reads as End TLVs.
        out.resize(std::max<std::size_t>(out.size(), DescGet16(desc, 4)), 0);
        return kRetOk;
    }
    case kOpLldpMibEvents:
        lldpMibEvents_ = (desc[16] & kEventsOff) == 0;
        return kRetOk;
    case kOpLldpStop:
        lldpRunning_ = false;
        return kRetOk;
    case kOpLldpStart:
        lldpRunning_ = true;
        return kRetOk;
    case kOpCeeDcbConfig:
        if (!knobs_.dcbxCee)
            return kRetNoElement;
        out.assign(kCeeRecord.begin(), kCeeRecord.end());
        return kRetOk;
    case kOpLldpSetLocalMib: {
        const std::size_t length = DescGet16(desc, 18);
        if (length == 0 || length > in.size() || length > kLldpFrameBytes - kLldpHeaderBytes)
            return kRetInvalidArgument;
        localMib_.assign(in.begin(), in.begin() + std::ptrdiff_t(length));
        localMibType_ = desc[16];
        return kRetOk;
    }
    case kOpLldpAgentMode:
        if (desc[16] == kStart)
            lldpRunning_ = true;
        desc[16] = lldpRunning_ ? kStart : 0;
        return kRetOk;
    case kOpDcb0301:
        return kRetOk; // the value stays in byte 16, as it came
    case kOpGetDcbMode:
        desc[16] = dcbMode_;
        return kRetOk;
    case kOpSetDcbMode:
        if (desc[16] > kDcbMaxMode)
            return kRetInvalidArgument;
        dcbMode_ = desc[16];
        return kRetOk;
    default:
        return kRetBadOpcode;
    }
}

} // namespace hwasim::lorvo
