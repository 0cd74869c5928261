// The LAN transmit queues of the 100-gigabit model's firmware: 0x0C30 adds queues, each a leaf of the
// scheduler under the parent its group names, and keeps the packed queue context the host gave; 0x0C31 takes
// queues away with their leaves (or, without a list, a VF's queues on its reset, which the model has none
// of). Both check every group before anything changes.
#include <algorithm>

#include "lorvo/lorvo.h"

namespace hwasim::lorvo {

// Transmit queues are held in txQueues_, keyed by queue number, with each entry keeping the parent
// and the id of its scheduler leaf. Adding walks the packed groups twice: the first walk finds
// every reason to refuse, the second creates the leaves, fills the map and writes each new leaf's
// id into the reply. Disabling walks its list once, gathers the queue numbers in a set, then uses
// the map to find and remove the leaves. The command entry point at the end picks between the two
// by the descriptor's opcode.
std::uint16_t LorvoModel::addTxQueues(Desc& desc, const std::vector<std::uint8_t>& in,
                                      std::vector<std::uint8_t>& out) {
    const std::size_t groups = desc[16];
    if (groups == 0 || groups >= kTxqMaxGroups)
        return kRetInvalidArgument;
    // Entries already accepted in this request, per parent. Several groups may name one parent,
    // whose child count does not grow until the second walk: with room for 3 more, two groups of 2
    // would each pass alone, but here the second counts 2 + 2 and is refused.
    std::map<std::uint32_t, std::size_t> added;
    std::set<std::uint16_t> queues;
    std::size_t pos = 0;
    for (std::size_t g = 0; g < groups; ++g) {
        if (pos + kTxqGroupHeaderBytes > in.size())
            return kRetInvalidArgument;
        const std::uint32_t parent = Le32(in, pos);
        const std::size_t n = in[pos + 4];
        const std::size_t bytes = kTxqGroupHeaderBytes + n * kTxqEntryBytes;
        if (pos + bytes > in.size())
            return kRetInvalidArgument;
        const SchedElement* p = schedElement(parent);
        if (!p)
            return kRetNoElement;
        if (p->type() == kSchedLeaf || p->layer + 1 >= kSchedLayers)
            return kRetInvalidArgument;
        if (p->children.size() + added[parent] + n > kSchedMaxChildren)
            return kRetNoSpace;
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint16_t queue = Le16(in, pos + kTxqGroupHeaderBytes + i * kTxqEntryBytes);
            if (queue >= knobs_.queues)
                return kRetInvalidArgument;
            // The map catches queues from earlier commands, the set a number given twice in this
            // one.
            if (txQueues_.contains(queue) || !queues.insert(queue).second)
                return kRetExists;
        }
        added[parent] += n;
        pos += bytes;
    }
    if (pos != in.size())
        return kRetInvalidArgument;

    // The reply is the request itself with four bytes at offset 4 of each entry replaced by the
    // leaf's id.
    out = in;
    pos = 0;
    for (std::size_t g = 0; g < groups; ++g) {
        const std::uint32_t parent = Le32(in, pos);
        const std::size_t n = in[pos + 4];
        for (std::size_t i = 0; i < n; ++i) {
            const std::size_t at = pos + kTxqGroupHeaderBytes + i * kTxqEntryBytes;
            std::array<std::uint8_t, kSchedElementBytes> record{};
            std::copy_n(in.begin() + std::ptrdiff_t(at + kTxqSectionsAt), kSchedElementBytes - 8,
                        record.begin() + 8);
            // The leaf type is forced, whatever type byte the host's sections carried; this must
            // follow the copy, which also fills byte 8.
            record[8] = kSchedLeaf;
            TxQueue q;
            q.parent = parent;
            q.teid = addElement(parent, record);
            std::copy_n(in.begin() + std::ptrdiff_t(at + kTxqContextAt), kTxqContextBytes, q.context.begin());
            txQueues_[Le16(in, at)] = q;
            PutLe(out, at + 4, q.teid, 4);
        }
        pos += kTxqGroupHeaderBytes + n * kTxqEntryBytes;
    }
    return kRetOk;
}

std::uint16_t LorvoModel::disableTxQueues(Desc& desc, const std::vector<std::uint8_t>& in) {
    const std::uint8_t flags = desc[16];
    const std::size_t groups = desc[17];
    if ((flags & kTxqDisableAlways) == 0 || groups >= kTxqMaxGroups)
        return kRetInvalidArgument;
    if (in.empty())
        return (flags & kTxqDisableVfReset) != 0 ? kRetOk : kRetInvalidArgument;
    if (groups == 0)
        return kRetInvalidArgument;
    std::set<std::uint16_t> queues;
    std::size_t pos = 0;
    for (std::size_t g = 0; g < groups; ++g) {
        if (pos + kTxqDisableHeaderBytes > in.size())
            return kRetInvalidArgument;
        const std::uint32_t parent = Le32(in, pos);
        const std::size_t n = in[pos + 4];
        // A group is padded to a multiple of four: a header and list of 10 bytes take (10 + 3) &
        // ~3 = 12.
        const std::size_t bytes = (kTxqDisableHeaderBytes + 2 * n + 3) & ~std::size_t{3};
        if (pos + bytes > in.size())
            return kRetInvalidArgument;
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint16_t queue = Le16(in, pos + kTxqDisableHeaderBytes + 2 * i);
            const auto it = txQueues_.find(queue);
            // A queue is taken away only through the parent it was added under.
            if (it == txQueues_.end() || it->second.parent != parent)
                return kRetNoElement;
            if (!queues.insert(queue).second)
                return kRetInvalidArgument;
        }
        pos += bytes;
    }
    if (pos != in.size())
        return kRetInvalidArgument;
    for (std::uint16_t queue : queues) {
        // The leaf goes first, because its id is read from the entry that the next line erases.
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
