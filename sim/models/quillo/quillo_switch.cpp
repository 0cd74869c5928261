// The "quillo" firmware's switch: its elements (ports, PFs, VEBs, VSIs) by seid, the paged switch
// configuration, VSIs with their properties, VEBs, each VSI's MAC/VLAN table, promiscuous bits,
// ethertype and cloud filters, and the port and switch settings (quillo.h).
#include <algorithm>
#include <iterator>

#include "quillo/quillo.h"
#include "quillo/quillo_descriptor.h"

namespace hwasim::quillo {

using namespace desc;

namespace {

// Models the firmware's switch as one flat list of elements linked by uplink seids, with the state
// of each VSI and VEB kept in maps keyed by the same seid. buildSwitch resets and fills these; the
// add and delete commands then change list and maps together, since seid lookups go through the
// list while filter totals and VEB counts come from the maps. switchCommand picks a handler by
// opcode; a handler reads its fields from the descriptor, checks them, and writes its answer back
// into the same descriptor. Limits come from the settings table below and hold for the whole
// device, so they are checked against sums over all VSIs.
constexpr Setting<SwitchKnobs> kSwitchSettings[] = {
    {.key = "device_vsis",
     .store = Into<&SwitchKnobs::deviceVsis>,
     .def = 384,
     .min = 1,
     .max = 1024,
     .help = "the VSIs of the whole device: the count the VSI commands report free is this less the VSIs "
             "of the switch; adding one more answers 16"},
    {.key = "macvlan_entries",
     .store = Into<&SwitchKnobs::macVlanEntries>,
     .def = 512,
     .min = 0,
     .max = 65535,
     .help = "the MAC/VLAN entries of all VSIs together; an add that does not fit answers 16 and adds none"},
    {.key = "ethertype_filters",
     .store = Into<&SwitchKnobs::ethertypeFilters>,
     .def = 32,
     .min = 0,
     .max = 65535,
     .help = "the ethertype filters of all VSIs together"},
    {.key = "cloud_filters",
     .store = Into<&SwitchKnobs::cloudFilters>,
     .def = 128,
     .min = 0,
     .max = 65535,
     .help = "the cloud filters of all VSIs together"},
    {.key = "vlan_section_enforced",
     .type = SettingType::Boolean,
     .store = Into<&SwitchKnobs::vlanSectionEnforced>,
     .def = false,
     .help = "an update of VSI parameters (0x0211) whose valid sections (bytes 0-1) leave out the VLAN "
             "section (bit 1) keeps the VSI's port VLAN and VLAN flags (bytes 8-12) as they were"},
};

// The VSI properties' VLAN section: its valid-sections bit and its bytes (port VLAN 8-9, flags 12).
constexpr std::uint16_t kVlanSection = 0x0002;
// Five bytes from byte 8 reach to byte 12, so bytes 10 and 11, between the port VLAN and the
// flags, are kept or replaced along with them.
constexpr std::size_t kVlanFieldsFirst = 8, kVlanFieldsBytes = 5;

// Adds up count(v) over the VSIs that have state. The sum is taken afresh for each command, so
// there is no running counter to correct when a VSI is deleted along with its tables.
template <class Count> std::size_t Total(const std::map<std::uint16_t, VsiState>& vsis, Count count) {
    std::size_t n = 0;
    for (const auto& [seid, v] : vsis)
        n += count(v);
    return n;
}

// Reads six bytes from p without a bounds check; the caller must already have checked the length.
std::array<std::uint8_t, 6> Mac(const std::uint8_t* p) {
    std::array<std::uint8_t, 6> mac{};
    std::copy_n(p, mac.size(), mac.begin());
    return mac;
}

} // namespace

// Reads the same table that DocumentSwitchSettings prints, so a new row is both accepted and
// documented.
void QuilloModel::ApplySwitchSettings(ModelParams& params, SwitchKnobs& knobs) {
    ApplySettings(params, kSwitchSettings, knobs);
}

SettingsDoc QuilloModel::DocumentSwitchSettings() {
    return DocumentSettings("quillo-switch", kSwitchSettings);
}

// ---- Elements ---------------------------------------------------------------------------------------

void QuilloModel::buildSwitch() {
    // Everything learnt from earlier commands goes first, so a rebuild starts with no filters, VEB
    // flags or settings left over.
    vsis_.clear();
    vebFlags_.clear();
    vebDownlinks_.clear();
    portParameters_ = {};
    switchSettings_ = {};
    // A configured list is taken as it stands, with no state made for its elements: vsi() creates
    // a VSI's state on first use, and vebParams takes missing VEB flags as 0.
    if (!knobs_.switchElements.empty()) {
        switch_ = knobs_.switchElements;
        return;
    }
    // The PF's port, the PF, a VEB when there is one, and the PF's main VSI below them.
    const std::uint16_t port = std::uint16_t(sw::kPortSeids + port_),
                        pf = std::uint16_t(sw::kPfSeids + pfId_), veb = std::uint16_t(sw::kVebSeids + pfId_),
                        vsi = std::uint16_t(sw::kVsiSeids + pfId_);
    // The PF's uplink field names the main VSI. deleteElement therefore finds something hanging
    // from the main VSI and answers busy, and the PF itself cannot be deleted.
    switch_ = {{sw::kElementPort, port, 0}, {sw::kElementPf, pf, vsi}};
    if (knobs_.switchVeb) {
        switch_.push_back({sw::kElementVeb, veb, port});
        // The entry makes this VEB count in vebParams and against the limit in addVeb. It gets no
        // entry in vebDownlinks_, so deleteElement answers busy for it as long as the main VSI
        // hangs from it.
        vebFlags_[veb] = 0;
    }
    switch_.push_back({sw::kElementVsi, vsi, knobs_.switchVeb ? veb : port});
    // The main VSI starts with the PF's queues in its queue mapping, taking broadcasts.
    vsis_[vsi].promiscuous = sw::kPromiscBroadcast;
    std::array<std::uint8_t, aq::kVsiPropertiesBytes>& main = vsis_[vsi].properties;
    unsigned exponent = 0;
    // Finds the largest power of two that does not exceed the queue count, capped at exponent 7.
    // With 6 queues, 2 and 4 fit but 8 does not, so the exponent is 2 and the mapping covers 4
    // queues; a count of 0 or 1 gives exponent 0.
    while (exponent < 7 && (2u << exponent) <= knobs_.queueCount)
        ++exponent;
    Put16(main.data() + sw::kQueueMappingByte, std::uint16_t(sw::kMappingFirstQueue.of(knobs_.queueFirst) |
                                                             sw::kMappingQueueExponent.of(exponent)));
}

// The pointer goes into the switch_ vector, so it must not be used after an element has been added
// or removed. Null means that no element has this seid.
const SwitchElement* QuilloModel::element(std::uint16_t seid) const {
    const auto it = std::find_if(switch_.begin(), switch_.end(),
                                 [seid](const SwitchElement& e) { return e.seid == seid; });
    return it != switch_.end() ? &*it : nullptr;
}

// Takes the first unused seid at or above from, so the seid of a deleted element is given out
// again. On PF 2 the main VSI holds the base plus 2: added VSIs get the base, then base plus 1,
// then base plus 3.
std::uint16_t QuilloModel::freeSeid(std::uint16_t from) const {
    std::uint16_t seid = from;
    while (element(seid) != nullptr)
        ++seid;
    return seid;
}

// Goes by the element list, not the map: a seid that is unknown or belongs to another type gives
// null and leaves no stray entry in vsis_. The pointer stays good while other VSIs come and go, as
// map entries do not move, but not past the deletion of this one.
VsiState* QuilloModel::vsi(std::uint16_t seid) {
    const SwitchElement* e = element(seid);
    if (e == nullptr || e->type != sw::kElementVsi)
        return nullptr;
    // The index operator creates the state if there is none yet, which VSIs from a configured
    // element list rely on.
    return &vsis_[seid];
}

std::array<std::uint8_t, aq::kVsiPropertiesBytes>* QuilloModel::vsiProperties(std::uint16_t seid) {
    VsiState* v = vsi(seid);
    return v != nullptr ? &v->properties : nullptr;
}

// Worked out from the order of switch_ at each call, in steps of the PF count. For PF 1 of 4 the
// VSIs are numbered 1, 5, 9; once the second is deleted, the third becomes 5. A seid that is not a
// VSI in the list gets the number after the last one.
std::uint16_t QuilloModel::vsiNumber(std::uint16_t seid) const {
    // The VSI's number: its place among the device's VSIs, this PF's first.
    std::uint16_t number = std::uint16_t(pfId_);
    for (const SwitchElement& e : switch_) {
        if (e.type != sw::kElementVsi)
            continue;
        if (e.seid == seid)
            break;
        number = std::uint16_t(number + knobs_.pfCount);
    }
    return number;
}

// Overwrites descriptor bytes 20 to 23, so a command with arguments there must read them first.
void QuilloModel::putVsiCounts(Descriptor& d) const {
    const auto inUse = std::uint16_t(std::count_if(
        switch_.begin(), switch_.end(), [](const SwitchElement& e) { return e.type == sw::kElementVsi; }));
    const auto device = std::uint16_t(knobs_.sw.deviceVsis);
    Put16(d, 20, inUse);
    // The min keeps the free count at 0 when a configured switch has more VSIs than the device
    // limit; a plain subtraction would wrap to a large 16-bit number.
    Put16(d, 22, std::uint16_t(device - std::min(inUse, device)));
}

// ---- Commands ---------------------------------------------------------------------------------------

std::uint16_t QuilloModel::getSwitchConfig(Descriptor& d, std::vector<std::uint8_t>& buffer,
                                           std::size_t* returned) {
    if (buffer.size() < aq::kSwitchHeaderBytes)
        return aq::kRcInvalid;
    // The answer goes on from the element the start seid names (0: the first), as many as the buffer
    // holds; the start seid comes back as the next element's, 0 after the last.
    const std::uint16_t start = Get16(d, kParam0);
    std::size_t first = 0;
    if (start != 0) {
        const SwitchElement* e = element(start);
        if (e == nullptr)
            return aq::kRcNoEntry;
        first = std::size_t(e - switch_.data());
    }
    // Only whole records count as room. With four elements and room for three, the first answer
    // carries three and the fourth's seid; asking again from that seid gives one record and a next
    // seid of 0.
    const std::size_t room = (buffer.size() - aq::kSwitchHeaderBytes) / aq::kSwitchElementBytes;
    const std::size_t n = std::min(room, switch_.size() - first);
    std::fill(buffer.begin(), buffer.end(), 0);
    // A non-zero switchReported replaces only the count in the header. The records written, the
    // next seid and the returned length still follow n.
    Put16(buffer.data(), std::uint16_t(knobs_.switchReported != 0 ? knobs_.switchReported : n));
    Put16(buffer.data() + 2, std::uint16_t(switch_.size()));
    for (std::size_t i = 0; i < n; ++i) {
        const SwitchElement& e = switch_[first + i];
        std::uint8_t* at = buffer.data() + aq::kSwitchHeaderBytes + i * aq::kSwitchElementBytes;
        at[0] = e.type;
        Put16(at + 2, e.seid);
        Put16(at + 4, e.uplink);
    }
    // If the buffer holds the header but no record, n is 0 and the start element's own seid comes
    // back, so the caller makes no progress until it brings a larger buffer.
    Put16(d, kParam0, first + n < switch_.size() ? switch_[first + n].seid : 0);
    *returned = aq::kSwitchHeaderBytes + n * aq::kSwitchElementBytes;
    return aq::kRcOk;
}

// Serves both the read and the update of a VSI's properties, told apart by opcode. Only the read
// sets the returned length and the VSI number; the update takes the buffer as input and leaves
// both alone.
std::uint16_t QuilloModel::vsiParams(Descriptor& d, std::vector<std::uint8_t>& buffer,
                                     std::size_t* returned) {
    const std::uint16_t seid = Get16(d, kParam0);
    // The counts go back whatever the answer.
    putVsiCounts(d);
    std::array<std::uint8_t, aq::kVsiPropertiesBytes>* properties = vsiProperties(seid);
    if (!properties)
        return aq::kRcNoEntry;
    if (buffer.size() < aq::kVsiPropertiesBytes)
        return aq::kRcInvalid;
    if (Get16(d, kOpcode) == aq::kUpdateVsiParams) {
        // The old VLAN bytes must be saved before the whole block is overwritten. They are put
        // back only when the setting is on and the new valid-sections word lacks the VLAN bit; the
        // other sections are taken whatever their bits say.
        std::array<std::uint8_t, kVlanFieldsBytes> vlanFields{};
        std::copy_n(properties->begin() + kVlanFieldsFirst, kVlanFieldsBytes, vlanFields.begin());
        std::copy_n(buffer.begin(), aq::kVsiPropertiesBytes, properties->begin());
        if (knobs_.sw.vlanSectionEnforced && !(Get16(buffer.data()) & kVlanSection))
            std::copy(vlanFields.begin(), vlanFields.end(), properties->begin() + kVlanFieldsFirst);
        return aq::kRcOk;
    }
    std::copy(properties->begin(), properties->end(), buffer.begin());
    *returned = aq::kVsiPropertiesBytes;
    Put16(d, 18, vsiNumber(seid));
    return aq::kRcOk;
}

// Adds a VSI below a port, PF or VEB, but not below another VSI. All arguments are read before
// putVsiCounts, which overwrites the bytes holding vf and flags. That first call lets a refusal
// carry the counts too; the second, after the push, includes the new VSI.
std::uint16_t QuilloModel::addVsi(Descriptor& d, std::vector<std::uint8_t>& buffer) {
    const std::uint16_t uplink = Get16(d, 16);
    const std::uint8_t connection = d[18], vf = d[20];
    const std::uint16_t flags = Get16(d, 22);
    putVsiCounts(d);
    const SwitchElement* up = element(uplink);
    if (up == nullptr || up->type == sw::kElementVsi)
        return aq::kRcNoEntry;
    if (buffer.size() < aq::kVsiPropertiesBytes)
        return aq::kRcInvalid;
    const auto inUse = std::size_t(std::count_if(
        switch_.begin(), switch_.end(), [](const SwitchElement& e) { return e.type == sw::kElementVsi; }));
    if (inUse >= knobs_.sw.deviceVsis)
        return aq::kRcNoSpace;
    const std::uint16_t seid = freeSeid(sw::kVsiSeids);
    switch_.push_back({sw::kElementVsi, seid, uplink});
    VsiState& v = vsis_[seid];
    // Starts from empty state, so that no tables or bits can carry over under a reused seid.
    v = {};
    std::copy_n(buffer.begin(), aq::kVsiPropertiesBytes, v.properties.begin());
    v.connection = connection;
    v.vf = vf;
    v.flags = flags;
    Put16(d, 16, seid);
    Put16(d, 18, vsiNumber(seid));
    putVsiCounts(d);
    return aq::kRcOk;
}

// Puts a new VEB between a port and a VSI: the VEB takes the port as its uplink, and the VSI's
// uplink is turned to the VEB. A floating VEB has uplink 0 and moves nothing. The checks all come
// before the first change, so a refused command leaves the switch as it was.
std::uint16_t QuilloModel::addVeb(Descriptor& d) {
    const std::uint16_t uplink = Get16(d, 16), downlink = Get16(d, 18), flags = Get16(d, 20);
    // A VEB hangs between a port and a VSI, or floats with neither.
    if ((uplink == 0) != (downlink == 0))
        return aq::kRcInvalid;
    if (uplink != 0) {
        const SwitchElement* up = element(uplink);
        const SwitchElement* down = element(downlink);
        if (up == nullptr || up->type != sw::kElementPort || down == nullptr || down->type != sw::kElementVsi)
            return aq::kRcNoEntry;
    } else if (!(flags & sw::kVebFloating)) {
        return aq::kRcInvalid;
    }
    if (vebFlags_.size() >= sw::kDeviceVebs)
        return aq::kRcNoSpace;
    const std::uint16_t seid = freeSeid(sw::kVebSeids);
    switch_.push_back({sw::kElementVeb, seid, uplink});
    vebFlags_[seid] = flags;
    // Remembers which VSI was moved, so that deleteElement can let this one hang from the VEB
    // without answering busy.
    if (downlink != 0)
        vebDownlinks_[seid] = downlink;
    // The VSI is looked up again by seid because the push_back above may have moved the elements,
    // leaving up and down dangling.
    if (downlink != 0)
        for (SwitchElement& e : switch_)
            if (e.seid == downlink)
                e.uplink = seid;
    Put16(d, 24, seid);
    return aq::kRcOk;
}

std::uint16_t QuilloModel::vebParams(Descriptor& d) {
    const std::uint16_t seid = Get16(d, 16);
    const SwitchElement* e = seid != 0 ? element(seid) : nullptr;
    if (e == nullptr || e->type != sw::kElementVeb)
        return aq::kRcNoEntry;
    // The VEB's uplink, whether it floats, its number among the VEBs, and the VEBs in use and free.
    const auto it = vebFlags_.find(seid);
    const std::uint16_t flags = it != vebFlags_.end() ? it->second : 0;
    Put16(d, 18, e->uplink);
    Put16(d, 20, (flags & sw::kVebFloating) ? 1 : 0);
    // Counts the VEBs with a lower seid, so the numbers follow seid order, not the order of
    // adding.
    Put16(d, 22, std::uint16_t(std::distance(vebFlags_.begin(), vebFlags_.lower_bound(seid))));
    Put16(d, 24, std::uint16_t(vebFlags_.size()));
    Put16(d, 26, std::uint16_t(sw::kDeviceVebs - std::min<std::size_t>(vebFlags_.size(), sw::kDeviceVebs)));
    return aq::kRcOk;
}

std::uint16_t QuilloModel::deleteElement(Descriptor& d) {
    const std::uint16_t seid = Get16(d, 16);
    if (seid == 0)
        return aq::kRcInvalid;
    const SwitchElement* e = element(seid);
    if (e == nullptr)
        return aq::kRcNoEntry;
    // Ports and PFs are the device's; an element something still hangs from stays.
    if (e->type != sw::kElementVeb && e->type != sw::kElementVsi)
        return aq::kRcNotPermitted;
    // A VEB gives the VSI it was added above back to its own uplink; anything else hanging from it keeps
    // it.
    const auto added = vebDownlinks_.find(seid);
    // Owner 0 means that there is no such VSI, so whatever hangs from the element blocks the
    // deletion.
    const std::uint16_t owner = added != vebDownlinks_.end() ? added->second : 0;
    if (std::any_of(switch_.begin(), switch_.end(),
                    [seid, owner](const SwitchElement& x) { return x.uplink == seid && x.seid != owner; }))
        return aq::kRcBusy;
    const std::uint16_t uplink = e->uplink;
    // Closes the gap before the element goes. With port 2, VEB 9 above VSI 20, deleting 9 sets the
    // VSI's uplink from 9 to 2.
    for (SwitchElement& x : switch_)
        if (x.uplink == seid)
            x.uplink = uplink;
    // Erasing a key that is absent does nothing, so the same three lines serve VSIs and VEBs. A
    // VSI's filters go with its state, which gives their room back to the device-wide limits.
    vsis_.erase(seid);
    vebFlags_.erase(seid);
    vebDownlinks_.erase(seid);
    std::erase_if(switch_, [seid](const SwitchElement& x) { return x.seid == seid; });
    return aq::kRcOk;
}

std::uint16_t QuilloModel::macVlan(Descriptor& d, std::vector<std::uint8_t>& buffer) {
    const std::uint16_t count = Get16(d, 16), seidField = Get16(d, 18);
    // The count comes from the host, so it is checked against the buffer before any element is
    // read. The product is taken in size_t, where a 16-bit count cannot overflow it.
    if (!(seidField & sw::kSeidValid) || count == 0 ||
        std::size_t(count) * sw::kMacVlanElementBytes > buffer.size())
        return aq::kRcInvalid;
    VsiState* v = vsi(std::uint16_t(seidField & ~sw::kSeidValid));
    if (v == nullptr)
        return aq::kRcNoEntry;
    std::vector<MacVlanEntry> elements;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* e = buffer.data() + i * sw::kMacVlanElementBytes;
        elements.push_back({Mac(e), Get16(e + 6), Get16(e + 8), Get16(e + 10)});
    }
    // Two entries match on equal MAC and either equal VLAN or the any-VLAN flag on one of them. An
    // any-VLAN element thus matches an entry for VLAN 5 with the same MAC, and the other way
    // round.
    const auto same = [](const MacVlanEntry& a, const MacVlanEntry& b) {
        return a.mac == b.mac && (a.vlan == b.vlan || ((a.flags | b.flags) & sw::kMacVlanAnyVlan));
    };
    if (Get16(d, kOpcode) == aq::kAddMacVlan) {
        // An element already in the table takes the new flags and queue; the rest must fit.
        std::size_t added = 0;
        for (const MacVlanEntry& e : elements)
            if (std::none_of(v->macVlan.begin(), v->macVlan.end(),
                             [&](const MacVlanEntry& x) { return same(x, e); }))
                ++added;
        // The space check comes before the table is touched, so an add that is refused changes
        // nothing.
        const std::size_t used = Total(vsis_, [](const VsiState& s) { return s.macVlan.size(); });
        if (used + added > knobs_.sw.macVlanEntries)
            return aq::kRcNoSpace;
        for (const MacVlanEntry& e : elements) {
            const auto it = std::find_if(v->macVlan.begin(), v->macVlan.end(),
                                         [&](const MacVlanEntry& x) { return same(x, e); });
            // Replacing in place keeps the entry's position, which matters because steeredQueue
            // takes the first entry that matches a frame.
            if (it != v->macVlan.end())
                *it = e;
            else
                v->macVlan.push_back(e);
        }
        return aq::kRcOk;
    }
    // Removal takes all or nothing.
    for (const MacVlanEntry& e : elements)
        if (std::none_of(v->macVlan.begin(), v->macVlan.end(),
                         [&](const MacVlanEntry& x) { return same(x, e); }))
            return aq::kRcNoEntry;
    // One any-VLAN element removes the entries of its MAC for all VLANs. Since presence was
    // checked for the whole batch beforehand, naming the same entry twice still succeeds.
    for (const MacVlanEntry& e : elements)
        std::erase_if(v->macVlan, [&](const MacVlanEntry& x) { return same(x, e); });
    return aq::kRcOk;
}

std::uint16_t QuilloModel::promiscuous(Descriptor& d) {
    const std::uint16_t state = Get16(d, 16), changed = Get16(d, 18), vlan = Get16(d, 22);
    VsiState* v = vsi(Get16(d, 20));
    if (v == nullptr)
        return aq::kRcNoEntry;
    if ((changed & sw::kPromiscReceiveOnly) && !apiAtLeast(sw::kPromiscApiMinor))
        return aq::kRcInvalid;
    // With the valid bit set, the low 12 bits pick the VLAN whose bits change; otherwise the bits
    // of the VSI as a whole do.
    std::uint16_t& bits = (vlan & sw::kPromiscVlanValid) ? v->vlanPromiscuous[vlan & 0x0FFF] : v->promiscuous;
    // Only bits set in changed take their value from state. With bits 0x0004, state 0x0003 and
    // changed 0x0001, the result is 0x0005: bit 1 of state is ignored.
    bits = std::uint16_t((bits & ~changed) | (state & changed));
    return aq::kRcOk;
}

std::uint16_t QuilloModel::ethertypeFilter(Descriptor& d) {
    const bool add = Get16(d, kOpcode) == aq::kAddEthertypeFilter;
    // The filter and the seid must be read before the answer is written, as the counts and zeros
    // overwrite bytes 16 to 23. Bytes 28 and 29 are read only for an add.
    const EthertypeFilter f{Mac(d.data() + 16), Get16(d, 22), Get16(d, 24),
                            std::uint16_t(add ? Get16(d, 28) : 0)};
    const std::uint16_t seid = Get16(d, 26);
    VsiState* v = seid != 0 ? vsi(seid) : nullptr;
    if (v == nullptr)
        return aq::kRcNoEntry;
    // Bytes 28 and 29 take no part in the comparison, so a removal need not name them.
    const auto same = [&f](const EthertypeFilter& x) {
        return x.mac == f.mac && x.ethertype == f.ethertype && x.flags == f.flags;
    };
    std::size_t used = Total(vsis_, [](const VsiState& s) { return s.ethertype.size(); });
    if (add) {
        // Adding a filter that is already there succeeds even when the table is full; the stored
        // one stays as it was and the count does not rise.
        if (std::none_of(v->ethertype.begin(), v->ethertype.end(), same)) {
            if (used + 1 > knobs_.sw.ethertypeFilters)
                return aq::kRcNoSpace;
            v->ethertype.push_back(f);
            ++used;
        }
    } else {
        if (std::erase_if(v->ethertype, same) == 0)
            return aq::kRcNoEntry;
        // One is enough, because the add never stores two filters that compare equal on one VSI.
        --used;
    }
    // The answer: the device's ethertype filters in use and free.
    Put16(d, 16, std::uint16_t(used));
    Put16(
        d, 18,
        std::uint16_t(knobs_.sw.ethertypeFilters - std::min<std::size_t>(used, knobs_.sw.ethertypeFilters)));
    Put16(d, 20, 0);
    Put16(d, 22, 0);
    return aq::kRcOk;
}

std::uint16_t QuilloModel::cloudFilters(Descriptor& d, std::vector<std::uint8_t>& buffer) {
    const std::size_t count = d[16];
    // Byte 20 picks one element size for the whole command. Each filter is kept as its raw bytes
    // at that size.
    const std::size_t size = d[20] == 1 ? sw::kCloudFilterLargeBytes : sw::kCloudFilterBytes;
    if (count == 0 || count * size > buffer.size())
        return aq::kRcInvalid;
    VsiState* v = vsi(Get16(d, 18));
    if (v == nullptr)
        return aq::kRcNoEntry;
    std::vector<std::vector<std::uint8_t>> elements;
    for (std::size_t i = 0; i < count; ++i)
        elements.emplace_back(buffer.begin() + std::ptrdiff_t(i * size),
                              buffer.begin() + std::ptrdiff_t((i + 1) * size));
    if (Get16(d, kOpcode) == aq::kAddCloudFilters) {
        const std::size_t used = Total(vsis_, [](const VsiState& s) { return s.cloud.size(); });
        if (used + count > knobs_.sw.cloudFilters)
            return aq::kRcNoSpace;
        // Filters go to the end, repeats included. The order counts: cloudQueue steers a frame by
        // the first filter that matches.
        v->cloud.insert(v->cloud.end(), elements.begin(), elements.end());
        return aq::kRcOk;
    }
    // Removal names filters exactly as they were added; all or nothing.
    std::vector<std::vector<std::uint8_t>> left = v->cloud;
    // Works on a copy, so a name that is not found leaves the VSI's table untouched. Each name
    // takes out one filter: one stored twice must be named twice to disappear.
    for (const std::vector<std::uint8_t>& e : elements) {
        const auto it = std::find(left.begin(), left.end(), e);
        if (it == left.end())
            return aq::kRcNoEntry;
        left.erase(it);
    }
    v->cloud = std::move(left);
    return aq::kRcOk;
}

// Dispatches the commands that return no buffer; getSwitchConfig and vsiParams need a returned
// length and are not reached from here. Commands that read the buffer are refused as invalid
// unless the descriptor is flagged both indirect and buffer-in.
std::uint16_t QuilloModel::switchCommand(Descriptor& d, std::vector<std::uint8_t>& buffer) {
    const std::uint16_t flags = Get16(d, kFlags);
    const bool toFirmware = (flags & aq::kFlagIndirect) && (flags & aq::kFlagBufferIn);
    switch (Get16(d, kOpcode)) {
    case aq::kSetPortParameters: {
        const std::uint16_t seid = Get16(d, 18);
        // Seid 0 is accepted and stored as given; any other must name a VSI.
        if (seid != 0 && vsi(seid) == nullptr)
            return aq::kRcNoEntry;
        portParameters_ = {Get16(d, 16), seid};
        return aq::kRcOk;
    }
    case aq::kSetSwitchConfig:
        // The fields are stored as they come, without any check.
        switchSettings_ = {Get16(d, 16), Get16(d, 18), {Get16(d, 20), Get16(d, 22), Get16(d, 24)}, d[26]};
        return aq::kRcOk;
    case aq::kAddVsi:
        if (!toFirmware)
            return aq::kRcInvalid;
        return addVsi(d, buffer);
    case aq::kAddVeb:
        return addVeb(d);
    case aq::kGetVebParams:
        return vebParams(d);
    case aq::kDeleteElement:
        return deleteElement(d);
    case aq::kAddMacVlan:
    case aq::kRemoveMacVlan:
        if (!toFirmware)
            return aq::kRcInvalid;
        return macVlan(d, buffer);
    case aq::kSetPromiscuous:
        return promiscuous(d);
    case aq::kAddEthertypeFilter:
    case aq::kRemoveEthertypeFilter:
        return ethertypeFilter(d);
    case aq::kAddCloudFilters:
    case aq::kRemoveCloudFilters:
        if (!toFirmware)
            return aq::kRcInvalid;
        return cloudFilters(d, buffer);
    default:
        return aq::kRcNotSupported;
    }
}

} // namespace hwasim::quillo
