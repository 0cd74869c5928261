// The LAN transmit queues of the 100-gigabit model's firmware: 0x0C30 adds queues, each a leaf of the
// scheduler under the parent its group names, and keeps the packed queue context the host gave; 0x0C31 takes
// queues away with their leaves (or, without a list, a VF's queues on its reset, which the model has none
// of). Both check every group before anything changes.
#include <algorithm>

#include "lorvo/lorvo.h"

namespace hwasim::lorvo {

namespace {

constexpr GroupLayout kAddQueuesGroup{kTxqGroupHeaderBytes, 4, 1, kTxqEntryBytes};
constexpr GroupLayout kDisableQueuesGroup{kTxqDisableHeaderBytes, 4, 1, 2, 4};

} // namespace

std::uint16_t LorvoModel::addTxQueues(Desc& desc, const std::vector<std::uint8_t>& in,
                                      std::vector<std::uint8_t>& out) {
    const std::size_t count = desc[16];
    const auto groups = SplitGroups(in, count, kAddQueuesGroup);
    if (count == 0 || count >= kTxqMaxGroups || !groups)
        return kRetInvalidArgument;
    std::map<std::uint32_t, std::size_t> added;
    std::set<std::uint16_t> queues;
    for (const CommandGroup& g : *groups) {
        const std::uint32_t parent = Le32(in, g.at);
        const SchedElement* p = schedElement(parent);
        if (!p)
            return kRetNoElement;
        if (p->type() == kSchedLeaf || p->layer + 1 >= kSchedLayers)
            return kRetInvalidArgument;
        if (p->children.size() + added[parent] + g.n > kSchedMaxChildren)
            return kRetNoSpace;
        for (std::size_t i = 0; i < g.n; ++i) {
            const std::uint16_t queue = Le16(in, g.item(i));
            if (queue >= knobs_.queues)
                return kRetInvalidArgument;
            if (txQueues_.contains(queue) || !queues.insert(queue).second)
                return kRetExists;
        }
        added[parent] += g.n;
    }
    out = in;
    for (const CommandGroup& g : *groups)
        for (std::size_t i = 0; i < g.n; ++i) {
            const std::size_t at = g.item(i);
            std::array<std::uint8_t, kSchedElementBytes> record{};
            std::copy_n(in.begin() + std::ptrdiff_t(at + kTxqSectionsAt), kSchedElementBytes - 8,
                        record.begin() + 8);
            record[8] = kSchedLeaf;
            TxQueue q;
            q.parent = Le32(in, g.at);
            q.teid = addElement(q.parent, record);
            std::copy_n(in.begin() + std::ptrdiff_t(at + kTxqContextAt), kTxqContextBytes, q.context.begin());
            txQueues_[Le16(in, at)] = q;
            PutLe(out, at + 4, q.teid, 4);
        }
    return kRetOk;
}

std::uint16_t LorvoModel::disableTxQueues(Desc& desc, const std::vector<std::uint8_t>& in) {
    const std::uint8_t flags = desc[16];
    const std::size_t count = desc[17];
    if ((flags & kTxqDisableAlways) == 0 || count >= kTxqMaxGroups)
        return kRetInvalidArgument;
    if (in.empty())
        return (flags & kTxqDisableVfReset) != 0 ? kRetOk : kRetInvalidArgument;
    const auto groups = SplitGroups(in, count, kDisableQueuesGroup);
    if (count == 0 || !groups)
        return kRetInvalidArgument;
    std::set<std::uint16_t> queues;
    for (const CommandGroup& g : *groups)
        for (std::size_t i = 0; i < g.n; ++i) {
            const std::uint16_t queue = Le16(in, g.item(i));
            const auto it = txQueues_.find(queue);
            if (it == txQueues_.end() || it->second.parent != Le32(in, g.at))
                return kRetNoElement;
            if (!queues.insert(queue).second)
                return kRetInvalidArgument;
        }
    for (std::uint16_t queue : queues) {
        removeElement(txQueues_.at(queue).teid);
        txQueues_.erase(queue);
    }
    return kRetOk;
}

std::uint16_t LorvoModel::txQueueCommand(Desc& desc, const std::vector<std::uint8_t>& in,
                                         std::vector<std::uint8_t>& out) {
    return DescGet16(desc, 2) == kOpAddTxQueues ? addTxQueues(desc, in, out) : disableTxQueues(desc, in);
}

} // namespace hwasim::lorvo
