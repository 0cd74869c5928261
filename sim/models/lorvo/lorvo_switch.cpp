// The embedded switch of the 100-gigabit model as the firmware shows it: the switch configuration (0x0200,
// in pages) and the VSIs (0x0210 add, 0x0211 update, 0x0212 get parameters, 0x0213 free).
#include <algorithm>

#include "lorvo/lorvo.h"

namespace hwasim::lorvo {

namespace {

constexpr std::uint16_t kSwitchId = 1;
constexpr unsigned kElementTypeShift = 14;
constexpr std::uint16_t kExtraVsiBase = 0x100; // where the second VSI element's number lies

struct SwitchElement {
    std::uint16_t word0, swid, function;
};

} // namespace

void LorvoModel::resetVsis() {
    vsis_.assign(kVsiCount, VsiState{});
    vsis_[pfVsi()].inUse = true;
}

std::uint16_t LorvoModel::switchCommand(Desc& desc, const std::vector<std::uint8_t>& in,
                                        std::vector<std::uint8_t>& out) {
    const std::uint16_t opcode = DescGet16(desc, 2);
    if (opcode == kOpGetSwitchConfig) {
        // Elements, in the order the firmware keeps them: invalid ones (the knob), the ports (every port
        // on the switch-mode device, else the PF's own; one more with the knob), the PF's VSI (and a
        // second one with the knob).
        std::vector<SwitchElement> all;
        for (std::uint32_t i = 0; i < knobs_.swInvalidElements; ++i)
            all.push_back({std::uint16_t(kSwitchElementInvalid << kElementTypeShift), 0, 0});
        std::vector<unsigned> ports;
        if (switchDevice())
            for (unsigned p = 0; p < knobs_.ports; ++p)
                ports.push_back(p);
        else
            ports.push_back(pf() % knobs_.ports);
        if (knobs_.swExtraPort)
            ports.push_back(knobs_.ports);
        for (unsigned p : ports)
            all.push_back({std::uint16_t(p | kSwitchElementPort << kElementTypeShift), kSwitchId, pf()});
        all.push_back({std::uint16_t(pfVsi() | kSwitchElementVsi << kElementTypeShift), kSwitchId, pf()});
        if (knobs_.swExtraVsi)
            all.push_back({std::uint16_t((kExtraVsiBase + pfVsi()) | kSwitchElementVsi << kElementTypeShift),
                           kSwitchId, pf()});

        const std::size_t first = DescGet16(desc, 18);
        std::size_t room = DescGet16(desc, 4) / kSwitchElementBytes;
        if (knobs_.swPageElements != 0)
            room = std::min<std::size_t>(room, knobs_.swPageElements);
        if (first > all.size() || room == 0)
            return kRetInvalidArgument;
        const std::size_t count = std::min(room, all.size() - first);
        out.assign(count * kSwitchElementBytes, 0);
        for (std::size_t i = 0; i < count; ++i) {
            const SwitchElement& e = all[first + i];
            const std::size_t at = i * kSwitchElementBytes;
            PutLe(out, at, e.word0, 2);
            PutLe(out, at + 2, e.swid, 2);
            PutLe(out, at + 4, e.function, 2);
        }
        const std::size_t next = knobs_.swNextStuck ? std::max<std::size_t>(first, 1) : first + count;
        DescPut16(desc, 18, std::uint16_t(next < all.size() || knobs_.swNextStuck ? next : 0));
        DescPut16(desc, 20, std::uint16_t(std::min<std::size_t>(count + knobs_.swCountBeyond, 0xFFFF)));
        return kRetOk;
    }

    // The VSI commands: the number at 16 (bit 15: the number is given), the counts answered at 20 and 22.
    const std::uint16_t number = DescGet16(desc, 16);
    const bool given = (number & kVsiNumberGiven) != 0;
    unsigned vsi = number & kVsiNumberMask;
    if (opcode == kOpAddVsi) {
        if (in.size() < kVsiPropertiesBytes)
            return kRetInvalidArgument;
        if (given) {
            if (vsi >= kVsiCount)
                return kRetInvalidArgument;
            if (vsis_[vsi].inUse)
                return kRetExists;
        } else {
            vsi = 0;
            while (vsi < kVsiCount && (vsis_[vsi].inUse || vsis_[vsi].kept))
                ++vsi;
            if (vsi == kVsiCount)
                return kRetNoSpace;
        }
        VsiState& v = vsis_[vsi];
        v = VsiState{};
        v.inUse = true;
        v.flags = DescGet16(desc, 22);
        std::copy_n(in.begin(), kVsiPropertiesBytes, v.properties.begin());
    } else {
        if (!given || vsi >= kVsiCount)
            return kRetInvalidArgument;
        if (!vsis_[vsi].inUse)
            return kRetNoElement;
        VsiState& v = vsis_[vsi];
        if (opcode == kOpUpdateVsi) {
            if (in.size() < kVsiPropertiesBytes)
                return kRetInvalidArgument;
            std::copy_n(in.begin(), kVsiPropertiesBytes, v.properties.begin());
        } else if (opcode == kOpGetVsiParams) {
            if (DescGet16(desc, 4) < kVsiPropertiesBytes)
                return kRetInvalidArgument;
            out.assign(v.properties.begin(), v.properties.end());
        } else { // free
            const bool keep = DescGet16(desc, 18) == 1;
            v = VsiState{};
            v.kept = keep;
        }
    }
    const auto inUse = std::size_t(
        std::count_if(vsis_.begin(), vsis_.end(), [](const VsiState& v) { return v.inUse || v.kept; }));
    if (opcode == kOpAddVsi || opcode == kOpGetVsiParams)
        DescPut16(desc, 16, std::uint16_t(vsi));
    DescPut16(desc, 20, std::uint16_t(inUse));
    DescPut16(desc, 22, std::uint16_t(kVsiCount - inUse));
    return kRetOk;
}

} // namespace hwasim::lorvo
