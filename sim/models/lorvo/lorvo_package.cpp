// The package engine of the 100-gigabit model's firmware: packet-pipeline package buffers downloaded under
// the global configuration lock (0x0C40) and kept by section, read back section by section (0x0C41), updated
// under the change lock (0x0C42), and the package list (0x0C43). Every buffer comes from the host and is
// checked whole (section count, data end, every section-table entry) before anything of it is kept.
#include <algorithm>
#include <optional>

#include "lorvo/lorvo.h"

namespace hwasim::lorvo {

namespace {

struct Refusal {
    std::uint32_t offset = 0, info = 0;
};

// A buffer's header and section table against the length it came with: the sections lie after the table,
// inside the data end, on 4-byte boundaries, none empty or of type 0.
std::optional<Refusal> CheckBuffer(const std::vector<std::uint8_t>& b) {
    if (b.size() < kPkgBufferHeaderBytes)
        return Refusal{0, kPkgErrorSectionCount};
    const std::size_t count = Le16(b, 0);
    if (count == 0 || count > kPkgMaxSections)
        return Refusal{0, kPkgErrorSectionCount};
    const std::size_t table = kPkgBufferHeaderBytes + count * kPkgSectionEntryBytes;
    const std::size_t end = Le16(b, 2);
    if (end != b.size() || end > kPkgBufferBytes || end < table)
        return Refusal{2, kPkgErrorDataEnd};
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t entry = kPkgBufferHeaderBytes + i * kPkgSectionEntryBytes;
        const std::size_t offset = Le16(b, entry + 4);
        const std::size_t size = Le16(b, entry + 6);
        if (Le32(b, entry) == 0 || offset < table || offset % 4 != 0 || size == 0 || offset + size > end)
            return Refusal{std::uint32_t(entry), kPkgErrorSection};
    }
    return std::nullopt;
}

// The sections of a buffer that passed the check.
std::vector<PackageSection> SectionsOf(const std::vector<std::uint8_t>& b) {
    std::vector<PackageSection> out;
    for (std::size_t i = 0; i < Le16(b, 0); ++i) {
        const std::size_t entry = kPkgBufferHeaderBytes + i * kPkgSectionEntryBytes;
        const auto from = b.begin() + Le16(b, entry + 4);
        out.push_back({Le32(b, entry), std::vector<std::uint8_t>(from, from + Le16(b, entry + 6))});
    }
    return out;
}

PackageEntry Entry(const std::array<std::uint8_t, 4>& version, const char* name) {
    PackageEntry e;
    e.version = version;
    e.name = name;
    return e;
}

} // namespace

void LorvoModel::resetPackage() {
    PackageEntry nvm = Entry(kPkgNvmVersion, kPkgNvmName);
    nvm.nvm = nvm.active = nvm.boot = true;
    pkgList_ = {nvm};
    pkgActive_ = false;
    pkgSections_.clear();
    pkgStaging_.clear();
    pkgUpdates_.clear();
    pkgDownloads_ = pkgUpdatesTaken_ = 0;
    uploadNext_.clear();
    resetPipeline();
}

// A request for a lock starts the count of the buffers taken under it; one for the global configuration lock
// (a download, or the read-back's lock for reading) also starts the uploads over at each type's first
// section.
void LorvoModel::packageLockRequested(std::uint16_t id) {
    if (id == kResourceGlobalConfig) {
        pkgDownloads_ = 0;
        pkgStaging_.clear();
        uploadNext_.clear();
    } else if (id == kResourceChangeLock) {
        pkgUpdatesTaken_ = 0;
    }
}

// A refused download or update buffer: the error offset and info over its first 8 bytes (as far as it
// reaches), the rest as sent.
std::uint16_t LorvoModel::refusePackageBuffer(const std::vector<std::uint8_t>& in,
                                              std::vector<std::uint8_t>& out, std::uint32_t offset,
                                              std::uint32_t info, std::uint16_t retval) {
    std::array<std::uint8_t, kPkgErrorBytes> error{};
    PutLe(error, 0, offset, 4);
    PutLe(error, 4, info, 4);
    out = in;
    std::copy_n(error.begin(), std::min(out.size(), error.size()), out.begin());
    return retval;
}

// 0x0C41: each section the buffer names gets the data of the running package's section of its type: the
// first one of that type, then (in later uploads) the next, round again after the last.
std::uint16_t LorvoModel::uploadSections(const std::vector<std::uint8_t>& in,
                                         std::vector<std::uint8_t>& out) {
    if (CheckBuffer(in))
        return kRetInvalidArgument;
    if (!pkgActive_)
        return kRetNoElement;
    std::map<std::uint32_t, std::size_t> next = uploadNext_;
    std::vector<std::uint8_t> filled = in;
    for (std::size_t i = 0; i < Le16(in, 0); ++i) {
        const std::size_t entry = kPkgBufferHeaderBytes + i * kPkgSectionEntryBytes;
        const std::uint32_t type = Le32(in, entry);
        std::vector<const PackageSection*> kept;
        for (const PackageSection& s : pkgSections_)
            if (s.type == type)
                kept.push_back(&s);
        if (kept.empty())
            return kRetNoElement;
        const std::size_t index = next[type] % kept.size();
        next[type] = index + 1;
        const std::vector<std::uint8_t>& data = kept[index]->data;
        std::copy_n(data.begin(), std::min<std::size_t>(data.size(), Le16(in, entry + 6)),
                    filled.begin() + Le16(in, entry + 4));
    }
    uploadNext_ = std::move(next);
    if (knobs_.pkgUploadFlip != 0 && knobs_.pkgUploadFlip < filled.size())
        filled[knobs_.pkgUploadFlip] ^= 0xFF;
    out = std::move(filled);
    return kRetOk;
}

std::uint16_t LorvoModel::packageCommand(Desc& desc, const std::vector<std::uint8_t>& in,
                                         std::vector<std::uint8_t>& out) {
    const std::uint16_t opcode = DescGet16(desc, 2);
    if (opcode == kOpUploadSection)
        return uploadSections(in, out);
    if (opcode == kOpPackageList) {
        const std::size_t datalen = DescGet16(desc, 4);
        if (datalen < kPkgListHeaderBytes)
            return kRetInvalidArgument;
        const std::size_t fits =
            std::min(pkgList_.size(), (datalen - kPkgListHeaderBytes) / kPkgListEntryBytes);
        out.assign(kPkgListHeaderBytes + fits * kPkgListEntryBytes, 0);
        PutLe(out, 0, pkgList_.size(), 4);
        for (std::size_t i = 0; i < fits; ++i) {
            const PackageEntry& e = pkgList_[i];
            const std::size_t at = kPkgListHeaderBytes + i * kPkgListEntryBytes;
            std::copy(e.version.begin(), e.version.end(), out.begin() + std::ptrdiff_t(at));
            std::copy_n(e.name.begin(), std::min(e.name.size(), kPkgNameBytes - 1),
                        out.begin() + std::ptrdiff_t(at + 4));
            out[at + 36] = e.nvm;
            out[at + 37] = e.active;
            out[at + 38] = e.boot;
            out[at + 39] = e.modified;
        }
        return kRetOk;
    }

    // Download and update: the lock first, then the buffer, then the refusal a test asked for.
    const bool download = opcode == kOpDownloadPackage;
    if (!hostHolds(download ? kResourceGlobalConfig : kResourceChangeLock, kResourceWrite))
        return refusePackageBuffer(in, out, 0, kPkgErrorNoLock, kRetAccessDenied);
    std::optional<Refusal> refusal = CheckBuffer(in);
    if (!refusal && download && (Le32(in, kPkgBufferHeaderBytes) & kPkgMetadataSection) != 0)
        refusal = Refusal{kPkgBufferHeaderBytes, kPkgErrorMetadata};
    std::uint32_t& taken = download ? pkgDownloads_ : pkgUpdatesTaken_;
    const std::uint32_t reject = download ? knobs_.pkgReject : knobs_.pkgUpdateReject;
    if (!refusal && ++taken == reject)
        refusal = Refusal{knobs_.pkgErrorOffset, knobs_.pkgErrorInfo};
    if (refusal) {
        // A refused buffer ends the download: what came before it is dropped.
        if (download)
            pkgStaging_.clear();
        return refusePackageBuffer(in, out, refusal->offset, refusal->info, kRetInvalidArgument);
    }

    std::vector<PackageSection> sections = SectionsOf(in);
    if (!download) {
        for (const PackageSection& s : sections)
            if (!pipelineSectionValid(s))
                return refusePackageBuffer(in, out, 0, kPkgErrorSection, kRetInvalidArgument);
        for (PackageSection& s : sections) {
            applyPipelineSection(s);
            pkgUpdates_.push_back(std::move(s));
        }
        for (PackageEntry& e : pkgList_)
            if (e.active)
                e.modified = true;
        return kRetOk;
    }
    for (PackageSection& s : sections)
        pkgStaging_.push_back(std::move(s));
    if ((desc[16] & kPkgLastBuffer) != 0) {
        pkgSections_ = std::move(pkgStaging_);
        pkgStaging_.clear();
        pkgActive_ = true;
        uploadNext_.clear();
        std::erase_if(pkgList_, [](const PackageEntry& e) { return !e.nvm; });
        for (PackageEntry& e : pkgList_)
            e.active = false;
        PackageEntry loaded = Entry(kPkgLoadedVersion, kPkgLoadedName);
        loaded.active = true;
        pkgList_.push_back(loaded);
    }
    return kRetOk;
}

} // namespace hwasim::lorvo
