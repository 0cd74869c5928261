// The "lorvo" model's package engine: downloads checked buffer by buffer under the global configuration lock,
// the refusal written into the buffer, the running package's sections read back, updates under the change
// lock, and the package list.
#include <functional>

#include "lorvo_pkg.h"
#include "lorvo_rig.h"

namespace lorvotest {
namespace {

namespace pkg = hwasim::lorvo::pkg;

// A buffer as the host sends it: the 4096-byte layout cut at its data end.
std::vector<std::uint8_t> Sent(const pkg::Buffer& b) {
    std::vector<std::uint8_t> bytes = pkg::LayoutBuffer(b);
    bytes.resize(Le16(bytes, 2));
    return bytes;
}

Answer PackageBuffer(Rig& rig, std::uint16_t opcode, const std::vector<std::uint8_t>& bytes, bool last) {
    Desc d = BufferCommand(opcode, bytes.size(), true);
    d[16] = last ? kPkgLastBuffer : 0;
    return rig.Exchange(kAq, d, bytes);
}

std::uint16_t Lock(Rig& rig, std::uint16_t id, std::uint16_t* status = nullptr) {
    const Desc d = rig.Send(kAq, Rig::ResourceRequest(id, id == kResourceGlobalConfig ? 60000 : 30000));
    if (status)
        *status = DescGet16(d, 28);
    return DescGet16(d, 6);
}

struct PackageRig : Rig {
    PackageRig() {
        StartQueue(kAq);
        const pkg::Package p = pkg::DefaultPackage();
        for (const pkg::Buffer& b : p.buffers)
            buffers.push_back(Sent(b));
    }
    // Downloads the two configuration buffers under the lock, as a load does.
    void Load() {
        ASSERT_EQ(Lock(*this, kResourceGlobalConfig), kRetOk);
        ASSERT_EQ(PackageBuffer(*this, kOpDownloadPackage, buffers[0], false).retval(), kRetOk);
        ASSERT_EQ(PackageBuffer(*this, kOpDownloadPackage, buffers[1], true).retval(), kRetOk);
        ASSERT_EQ(DescGet16(Send(kAq, ResourceRelease(kResourceGlobalConfig)), 6), kRetOk);
    }
    std::vector<std::vector<std::uint8_t>> buffers; // the default package's, the metadata buffer last
};

TEST(LorvoPackage, DownloadRunsThePackageAndTheLockAnswersDone) {
    PackageRig rig;
    ASSERT_TRUE(rig.ok()) << rig.error();
    ASSERT_EQ(rig.model().packageList().size(), 1u);
    EXPECT_TRUE(rig.model().packageList()[0].active);

    ASSERT_EQ(Lock(rig, kResourceGlobalConfig), kRetOk);
    EXPECT_EQ(PackageBuffer(rig, kOpDownloadPackage, rig.buffers[0], false).retval(), kRetOk);
    EXPECT_FALSE(rig.model().packageActive()); // nothing runs before the last buffer
    EXPECT_EQ(PackageBuffer(rig, kOpDownloadPackage, rig.buffers[1], true).retval(), kRetOk);
    ASSERT_TRUE(rig.model().packageActive());
    // Both buffers' sections are kept, in order.
    const pkg::Package p = pkg::DefaultPackage();
    const auto& kept = rig.model().packageSections();
    ASSERT_EQ(kept.size(), p.buffers[0].sections.size() + p.buffers[1].sections.size());
    EXPECT_EQ(kept.front().type, pkg::kSectionTunnelTcam);
    EXPECT_EQ(kept.front().data, p.buffers[0].sections[0].data);
    EXPECT_EQ(kept.back().data, p.buffers[1].sections.back().data);

    // The list names the downloaded package active and the NVM one no more.
    const auto& list = rig.model().packageList();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_FALSE(list[0].active);
    EXPECT_TRUE(list[0].nvm);
    EXPECT_TRUE(list[1].active);
    EXPECT_EQ(list[1].version, kPkgLoadedVersion);

    // Another load, here or through another function, finds the configuration done: status 2, no hold.
    ASSERT_EQ(DescGet16(rig.Send(kAq, Rig::ResourceRelease(kResourceGlobalConfig)), 6), kRetOk);
    std::uint16_t status = 0;
    EXPECT_EQ(Lock(rig, kResourceGlobalConfig, &status), kRetOk);
    EXPECT_EQ(status, kGlobalConfigDone);
    EXPECT_EQ(rig.model().resourceHolder(kResourceGlobalConfig), Holder::None);
}

// Every buffer the firmware refuses: the return code, the error offset and info over the buffer's first
// 8 bytes (the rest as sent), and no package running.
TEST(LorvoPackage, RefusedBuffersCarryTheirErrorAndRunNothing) {
    struct Case {
        const char* name;
        std::function<void(std::vector<std::uint8_t>&)> change;
        std::uint32_t offset, info;
        std::uint16_t retval = kRetInvalidArgument;
        bool lock = true;
        bool reject = false; // refused on request (`pkg_reject`) with this offset and info
    };
    auto put16 = [](std::size_t at, std::uint16_t v) {
        return [at, v](std::vector<std::uint8_t>& b) { PutLe(b, at, v, 2); };
    };
    auto none = [](std::vector<std::uint8_t>&) {};
    const std::size_t entry1 = kPkgBufferHeaderBytes + kPkgSectionEntryBytes; // the second section's entry
    const Case cases[] = {
        {"no lock", none, 0, kPkgErrorNoLock, kRetAccessDenied, false},
        {"no sections", put16(0, 0), 0, kPkgErrorSectionCount},
        {"512 sections", put16(0, 512), 0, kPkgErrorSectionCount},
        {"data end not the length", put16(2, 4000), 2, kPkgErrorDataEnd},
        {"data end inside the table",
         [](std::vector<std::uint8_t>& b) {
             b.resize(12);
             PutLe(b, 2, 12, 2);
         },
         2, kPkgErrorDataEnd},
        {"section type 0", [&](std::vector<std::uint8_t>& b) { PutLe(b, entry1, 0, 4); },
         std::uint32_t(entry1), kPkgErrorSection},
        {"section inside the table", put16(entry1 + 4, 8), std::uint32_t(entry1), kPkgErrorSection},
        {"section unaligned",
         [&](std::vector<std::uint8_t>& b) { PutLe(b, entry1 + 4, Le16(b, entry1 + 4) + 2u, 2); },
         std::uint32_t(entry1), kPkgErrorSection},
        {"section empty", put16(entry1 + 6, 0), std::uint32_t(entry1), kPkgErrorSection},
        {"section past the data end",
         [&](std::vector<std::uint8_t>& b) {
             PutLe(b, entry1 + 6, Le16(b, 2) - Le16(b, entry1 + 4) + 1u, 2);
         },
         std::uint32_t(entry1), kPkgErrorSection},
        {"metadata first", [](std::vector<std::uint8_t>& b) { PutLe(b, 4, kPkgMetadataSection | 1u, 4); }, 4,
         kPkgErrorMetadata},
        {"security error", none, 0x123, 25, kRetInvalidArgument, true, true},
        {"error info 0", none, 0, 0, kRetInvalidArgument, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PackageRig rig;
        ASSERT_TRUE(rig.ok()) << rig.error();
        if (c.reject) {
            rig.model().knobs().pkgReject = 1;
            rig.model().knobs().pkgErrorInfo = c.info;
            rig.model().knobs().pkgErrorOffset = c.offset;
        }
        if (c.lock) {
            ASSERT_EQ(Lock(rig, kResourceGlobalConfig), kRetOk);
        }
        std::vector<std::uint8_t> sent = rig.buffers[0];
        c.change(sent);
        const Answer a = PackageBuffer(rig, kOpDownloadPackage, sent, true);
        EXPECT_EQ(a.retval(), c.retval);
        ASSERT_GE(a.buffer.size(), kPkgErrorBytes);
        EXPECT_EQ(Le32(a.buffer, 0), c.offset);
        EXPECT_EQ(Le32(a.buffer, 4), c.info);
        EXPECT_TRUE(
            std::equal(a.buffer.begin() + kPkgErrorBytes, a.buffer.end(), sent.begin() + kPkgErrorBytes));
        EXPECT_FALSE(rig.model().packageActive());
        EXPECT_EQ(rig.model().packageList().size(), 1u);
    }
}

TEST(LorvoPackage, ARefusedBufferDropsTheBuffersBeforeIt) {
    PackageRig rig;
    ASSERT_TRUE(rig.ok()) << rig.error();
    rig.model().knobs().pkgReject = 2;
    ASSERT_EQ(Lock(rig, kResourceGlobalConfig), kRetOk);
    EXPECT_EQ(PackageBuffer(rig, kOpDownloadPackage, rig.buffers[0], false).retval(), kRetOk);
    EXPECT_EQ(PackageBuffer(rig, kOpDownloadPackage, rig.buffers[1], true).retval(), kRetInvalidArgument);
    // A new download under the same hold starts from nothing: only its own buffer's sections run.
    EXPECT_EQ(PackageBuffer(rig, kOpDownloadPackage, rig.buffers[1], true).retval(), kRetOk);
    ASSERT_TRUE(rig.model().packageActive());
    EXPECT_EQ(rig.model().packageSections().size(), pkg::DefaultPackage().buffers[1].sections.size());
}

TEST(LorvoPackage, UploadReadsTheRunningSectionsBack) {
    PackageRig rig;
    ASSERT_TRUE(rig.ok()) << rig.error();
    // Nothing runs yet: nothing to read.
    EXPECT_EQ(PackageBuffer(rig, kOpUploadSection, rig.buffers[0], false).retval(), kRetNoElement);
    rig.Load();

    // The read-back sends each buffer with its sections' data cleared; the firmware fills them in.
    auto cleared = [&](std::size_t i) {
        std::vector<std::uint8_t> b = rig.buffers[i];
        const std::size_t table = kPkgBufferHeaderBytes + Le16(b, 0) * kPkgSectionEntryBytes;
        std::fill(b.begin() + std::ptrdiff_t(table), b.end(), std::uint8_t{0});
        return b;
    };
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        std::uint16_t status = 0;
        ASSERT_EQ(Lock(rig, kResourceGlobalConfig, &status), kRetOk); // done: the read-back starts over
        EXPECT_EQ(status, kGlobalConfigDone);
        for (std::size_t i = 0; i < 2; ++i) {
            const Answer a = PackageBuffer(rig, kOpUploadSection, cleared(i), false);
            ASSERT_EQ(a.retval(), kRetOk);
            // Alignment gaps between sections are zero in the package as well.
            EXPECT_EQ(a.buffer, rig.buffers[i]) << "buffer " << i;
        }
    }
    // A device whose view differs in one byte.
    rig.model().knobs().pkgUploadFlip = 100;
    const Answer flipped = PackageBuffer(rig, kOpUploadSection, cleared(0), false);
    ASSERT_EQ(flipped.retval(), kRetOk);
    EXPECT_EQ(flipped.buffer[100], rig.buffers[0][100] ^ 0xFF);
    EXPECT_TRUE(std::equal(flipped.buffer.begin(), flipped.buffer.begin() + 100, rig.buffers[0].begin()));
    rig.model().knobs().pkgUploadFlip = 0;
    // A section type the package lacks.
    std::vector<std::uint8_t> other = cleared(0);
    PutLe(other, kPkgBufferHeaderBytes, 0x77, 4);
    EXPECT_EQ(PackageBuffer(rig, kOpUploadSection, other, false).retval(), kRetNoElement);
}

TEST(LorvoPackage, UpdatesNeedTheChangeLock) {
    PackageRig rig;
    ASSERT_TRUE(rig.ok()) << rig.error();
    rig.Load();
    const std::vector<std::uint8_t> update = Sent({{pkg::TunnelTcamSection({{10, 0x55}})}});
    const Answer refused = PackageBuffer(rig, kOpUpdatePackage, update, true);
    EXPECT_EQ(refused.retval(), kRetAccessDenied);
    EXPECT_EQ(Le32(refused.buffer, 4), kPkgErrorNoLock);
    EXPECT_TRUE(rig.model().packageUpdates().empty());

    ASSERT_EQ(Lock(rig, kResourceChangeLock), kRetOk);
    EXPECT_EQ(PackageBuffer(rig, kOpUpdatePackage, update, true).retval(), kRetOk);
    ASSERT_EQ(rig.model().packageUpdates().size(), 1u);
    EXPECT_EQ(rig.model().packageUpdates()[0].type, pkg::kSectionTunnelTcam);
    EXPECT_TRUE(rig.model().packageList().back().modified);

    rig.model().knobs().pkgUpdateReject = 2;
    rig.model().knobs().pkgErrorInfo = 7;
    const Answer second = PackageBuffer(rig, kOpUpdatePackage, update, true);
    EXPECT_EQ(second.retval(), kRetInvalidArgument);
    EXPECT_EQ(Le32(second.buffer, 4), 7u);
    EXPECT_EQ(rig.model().packageUpdates().size(), 1u);
}

TEST(LorvoPackage, ListAnswersAsManyEntriesAsFit) {
    PackageRig rig;
    ASSERT_TRUE(rig.ok()) << rig.error();
    rig.Load();
    auto list = [&](std::size_t bytes) {
        return rig.Exchange(kAq, BufferCommand(kOpPackageList, bytes, false),
                            std::vector<std::uint8_t>(bytes));
    };
    const Answer full = list(164);
    ASSERT_EQ(full.retval(), kRetOk);
    EXPECT_EQ(Le32(full.buffer, 0), 2u);
    const std::size_t e1 = kPkgListHeaderBytes + kPkgListEntryBytes;
    EXPECT_TRUE(std::equal(kPkgLoadedVersion.begin(), kPkgLoadedVersion.end(), full.buffer.begin() + e1));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&full.buffer[e1 + 4])), kPkgLoadedName);
    EXPECT_EQ(full.buffer[e1 + 36], 0); // not in NVM
    EXPECT_EQ(full.buffer[e1 + 37], 1); // active
    EXPECT_EQ(full.buffer[kPkgListHeaderBytes + 36], 1);
    EXPECT_EQ(full.buffer[kPkgListHeaderBytes + 37], 0);

    // One entry's room: the count still names both, one entry written.
    const Answer one = list(kPkgListHeaderBytes + kPkgListEntryBytes);
    EXPECT_EQ(Le32(one.buffer, 0), 2u);
    EXPECT_EQ(DescGet16(one.desc, 4), kPkgListHeaderBytes + kPkgListEntryBytes);
    EXPECT_EQ(list(2).retval(), kRetInvalidArgument);
}

TEST(LorvoPackage, ACoreResetStartsThePipelineOver) {
    PackageRig rig;
    ASSERT_TRUE(rig.ok()) << rig.error();
    rig.Load();
    rig.wr(kResetTrigger, 1);
    EXPECT_FALSE(rig.model().packageActive());
    EXPECT_TRUE(rig.model().packageSections().empty());
    ASSERT_EQ(rig.model().packageList().size(), 1u);
    EXPECT_TRUE(rig.model().packageList()[0].active);
}

} // namespace
} // namespace lorvotest
