// The packet pipeline of the 100-gigabit model's firmware: the table sections of update buffers (0x0C42)
// applied to each block's tables, and the block resources (profile ids, TCAM entries) the host hands out
// itself and gives back through 0x0209.
#include "lorvo/lorvo.h"

namespace hwasim::lorvo {

namespace {

// The block and table kind of a section type; false for a type that is no pipeline table's.
bool PipelineTable(std::uint32_t type, unsigned* block, std::uint32_t* kind) {
    for (unsigned b = 0; b < kPipeBlocks; ++b) {
        if (type >= kPipeBlockBase[b] + kPipeKindPacketTypes &&
            type <= kPipeBlockBase[b] + kPipeKindFieldVectors) {
            *block = b;
            *kind = type - kPipeBlockBase[b];
            return true;
        }
    }
    return false;
}

// The bytes of one entry of a table kind and the number of entries the table has; 0 for kinds not applied.
std::size_t EntryBytes(unsigned block, std::uint32_t kind, std::size_t* entries) {
    switch (kind) {
    case kPipeKindPacketTypes:
        *entries = kPipePacketTypes;
        return 1;
    case kPipeKindVsis:
        *entries = kPipeVsis;
        return 2;
    case kPipeKindTcam:
        *entries = kPipeTcamEntries[block];
        return kPipeTcamKeyBytes + 1;
    case kPipeKindFieldVectors:
        *entries = kPipeProfiles[block];
        return kPipeFieldVectorWords[block] * 2u;
    default:
        *entries = 0;
        return 0;
    }
}

} // namespace

bool LorvoModel::pipelineSectionValid(const PackageSection& section) const {
    unsigned block = 0;
    std::uint32_t kind = 0;
    if (!PipelineTable(section.type, &block, &kind))
        return true;
    std::size_t entries = 0;
    const std::size_t bytes = EntryBytes(block, kind, &entries);
    if (bytes == 0)
        return true;
    if (section.data.size() < kPipeSectionHeaderBytes)
        return false;
    const std::size_t count = Le16(section.data, 0);
    const std::size_t first = Le16(section.data, 2);
    return count != 0 && first + count <= entries &&
           kPipeSectionHeaderBytes + count * bytes <= section.data.size();
}

void LorvoModel::applyPipelineSection(const PackageSection& section) {
    unsigned block = 0;
    std::uint32_t kind = 0;
    std::size_t entries = 0;
    if (!PipelineTable(section.type, &block, &kind) || EntryBytes(block, kind, &entries) == 0)
        return;
    const std::vector<std::uint8_t>& d = section.data;
    PipelineBlock& b = pipeline_[block];
    const std::size_t count = Le16(d, 0);
    const std::size_t first = Le16(d, 2);
    const std::size_t bytes = EntryBytes(block, kind, &entries);
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t at = kPipeSectionHeaderBytes + i * bytes;
        const std::uint16_t index = std::uint16_t(first + i);
        switch (kind) {
        case kPipeKindPacketTypes:
            b.ptypeGroups[index] = d[at];
            break;
        case kPipeKindVsis:
            b.vsiGroups[index] = std::uint16_t(Le16(d, at));
            break;
        case kPipeKindTcam: {
            PipelineTcamEntry e;
            std::copy_n(d.begin() + std::ptrdiff_t(at), kPipeTcamKeyBytes, e.key.begin());
            e.profile = d[at + kPipeTcamKeyBytes];
            b.tcam[index] = e;
            break;
        }
        default:
            b.fieldVectors[index].assign(d.begin() + std::ptrdiff_t(at),
                                         d.begin() + std::ptrdiff_t(at + bytes));
            break;
        }
    }
}

bool LorvoModel::pipelineResource(std::uint16_t type) {
    for (std::uint16_t b = 0; b < kPipeBlocks; ++b)
        if (type == kPipeResourceProfileBase + kPipeResourceStride * b ||
            type == kPipeResourceTcamBase + kPipeResourceStride * b)
            return true;
    return false;
}

// A profile id given back loses its field vector, a TCAM entry its key; ids past the block's table are
// refused and nothing is given back.
std::uint16_t LorvoModel::freePipelineIds(std::uint16_t type, const std::vector<std::uint8_t>& buf,
                                          std::size_t count) {
    const bool tcam = (type - kPipeResourceProfileBase) % kPipeResourceStride != 0;
    const unsigned block =
        unsigned(type - (tcam ? kPipeResourceTcamBase : kPipeResourceProfileBase)) / kPipeResourceStride;
    const std::size_t limit = tcam ? kPipeTcamEntries[block] : kPipeProfiles[block];
    std::vector<std::uint16_t> ids;
    for (std::size_t i = 0; i < count; ++i) {
        ids.push_back(std::uint16_t(Le16(buf, kResourceHeaderBytes + 2 * i)));
        if (ids.back() >= limit)
            return kRetInvalidArgument;
    }
    for (std::uint16_t id : ids) {
        if (tcam)
            pipeline_[block].tcam.erase(id);
        else
            pipeline_[block].fieldVectors.erase(id);
        pipelineFreed_.push_back({type, id});
    }
    return kRetOk;
}

void LorvoModel::resetPipeline() {
    pipeline_ = {};
    pipelineFreed_.clear();
}

} // namespace hwasim::lorvo
