// The package maker: a reference reader that checks every bound a package reader must check, in the order
// the file is read, finds none broken in the well-formed packages and exactly the asked one first in each
// malformed package.
#include <gtest/gtest.h>

#include <optional>

#include "lorvo_pkg.h"

namespace {

using namespace hwasim::lorvo::pkg;
using Bytes = std::vector<std::uint8_t>;

// Walks a package's bytes and returns the first bound they break, so the maker's output is judged
// by separate code. FirstBreak goes through the file header, the offset table and each segment,
// BufferBreak takes each buffer of a Lorvo segment, and SectionBreak the contents of a section.
// The order of the checks decides which break is named and also keeps later reads inside the file.
// Numbers are little-endian and widened to 64 bits so that sums do not wrap, and the number
// readers give 0 past the end.
std::uint64_t U32(const Bytes& b, std::uint64_t at) {
    return at + 4 <= b.size()
               ? std::uint64_t(b[at] | b[at + 1] << 8 | b[at + 2] << 16 | std::uint32_t(b[at + 3]) << 24)
               : 0;
}
std::uint64_t U16(const Bytes& b, std::uint64_t at) {
    return at + 2 <= b.size() ? std::uint64_t(b[at] | b[at + 1] << 8) : 0;
}
// Does not check the file's end itself, so callers must first establish that the whole field lies
// inside it.
bool Terminated(const Bytes& b, std::uint64_t at, std::size_t bytes) {
    for (std::size_t i = 0; i < bytes; ++i)
        if (b[at + i] == 0)
            return true;
    return false;
}
// The sum was made in 64 bits; above this limit a 32-bit reader would wrap. An offset of
// 0xFFFFFFFC plus a 44-byte header would come out as 0x28 and look valid.
bool Wraps32(std::uint64_t sum) {
    return sum > 0xFFFFFFFFu;
}

// Expects the section to lie inside its buffer, which BufferBreak has checked for every entry
// before it calls this. A type that matches no table here has no bound of its own and passes.
std::optional<Fault> SectionBreak(const Bytes& f, std::uint64_t at, std::uint32_t type, std::uint64_t size) {
    const std::uint64_t count = U16(f, at);
    if (type >= 0x80000010u && type <= 0x80000038u) {
        // The labels follow a two-byte count directly. This check comes before the names are
        // scanned, since the scan reads without a limit.
        if (2 + count * kLabelBytes > size)
            return Fault::LabelsPastSection;
        for (std::uint64_t i = 0; i < count; ++i)
            if (!Terminated(f, at + 2 + i * kLabelBytes + 2, kLabelNameBytes))
                return Fault::LabelNameUnterminated;
        return std::nullopt;
    }
    if (type == kSectionTunnelTcam)
        return 4 + count * kTunnelEntryBytes > size ? std::optional(Fault::TunnelEntriesPastSection)
                                                    : std::nullopt;
    for (unsigned block = 0; block < 5; ++block) {
        if (type == SectionType(block, Table::FieldVectors))
            return 4 + count * FieldVectorWords(block) * 2 > size
                       ? std::optional(Fault::FieldVectorsPastSection)
                       : std::nullopt;
        // Entry size in bytes for the table this type names in this block. Zero means no match,
        // and the loop tries the next block.
        const std::uint64_t entry = type == SectionType(block, Table::Vsis)          ? 2
                                    : type == SectionType(block, Table::PacketTypes) ? 1
                                    : type == SectionType(block, Table::Redirection) ? 1
                                    : type == SectionType(block, Table::ProfileTcam) ? kProfileTcamEntryBytes
                                                                                     : 0;
        if (entry == 0)
            continue;
        // The header is chosen by entry size, which works as long as no other table here has
        // entries as large as a profile TCAM entry.
        const std::uint64_t header = entry == kProfileTcamEntryBytes ? 2 : 4;
        if (header + count * entry > size)
            return Fault::TableEntriesPastSection;
        if (type == SectionType(block, Table::Vsis))
            for (std::uint64_t i = 0; i < count; ++i)
                if ((U16(f, at + 4 + 2 * i) & 0x1FFF) >= kVsiGroups)
                    return Fault::VsiGroupOver767;
    }
    return std::nullopt;
}

// Expects a whole buffer inside the file. Every section entry is checked before any section's
// contents, so a bad offset in the last entry is reported ahead of a bad label in the first
// section.
std::optional<Fault> BufferBreak(const Bytes& f, std::uint64_t at) {
    const std::uint64_t count = U16(f, at);
    if (count == 0)
        return Fault::SectionCountZero;
    if (count > kMaxSections)
        return Fault::SectionCountOver511;
    if (U16(f, at + 2) > kBufferBytes)
        return Fault::DataEndPastBuffer;
    for (std::uint64_t s = 0; s < count; ++s) {
        const std::uint64_t entry = at + kBufferHeaderBytes + s * kSectionEntryBytes;
        if (U16(f, entry + 4) + U16(f, entry + 6) > kBufferBytes)
            return Fault::SectionPastBuffer;
        if (U16(f, entry + 4) % 4 != 0)
            return Fault::SectionUnaligned;
    }
    for (std::uint64_t s = 0; s < count; ++s) {
        const std::uint64_t entry = at + kBufferHeaderBytes + s * kSectionEntryBytes;
        if (auto fault =
                SectionBreak(f, at + U16(f, entry + 4), std::uint32_t(U32(f, entry)), U16(f, entry + 6)))
            return fault;
    }
    return std::nullopt;
}

// The first bound the package breaks, or none.
std::optional<Fault> FirstBreak(const Bytes& f) {
    if (f.size() < kFileHeaderBytes)
        return Fault::Short;
    if (!std::equal(kFormatVersion.begin(), kFormatVersion.end(), f.begin()))
        return Fault::FormatVersion;
    const std::uint64_t count = U32(f, 4);
    if (count == 0)
        return Fault::NoSegments;
    // The 12 bytes cover the version, the count and the first offset, and each further segment
    // adds 4. A count of zero has to be gone by now, or the subtraction would wrap. A count of
    // 0x40000000 gives 0x100000008, which 32 bits would cut to 8, so it is reported as an overflow
    // and not as a table past the end.
    const std::uint64_t table = 12 + 4 * (count - 1);
    if (table > f.size())
        return Wraps32(table) ? Fault::SegmentCountOverflow : Fault::OffsetTablePastEnd;
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint64_t at = U32(f, 8 + 4 * i);
        if (at + kSegmentHeaderBytes > f.size())
            return Wraps32(at + kSegmentHeaderBytes) ? Fault::SegmentOffsetWraps
                                                     : Fault::SegmentHeaderPastEnd;
        const std::uint64_t size = U32(f, at + 8);
        if (at + size > f.size())
            return Wraps32(at + size) ? Fault::SegmentSizeWraps : Fault::SegmentSizePastEnd;
        // A size too small for the header can still fit the file, so the check above does not
        // catch it.
        if (size < kSegmentHeaderBytes)
            return Fault::SegmentUnder44;
        if (!Terminated(f, at + 12, kSegmentNameBytes))
            return Fault::SegmentNameUnterminated;
        const std::uint64_t type = U32(f, at), end = at + size;
        if (type == kSegmentMetadata) {
            if (size < kMetadataSegmentBytes)
                return Fault::MetadataUnder84;
            if (!Terminated(f, at + kMetadataNameAt, kSegmentNameBytes))
                return Fault::PackageNameUnterminated;
        } else if (type == kSegmentLorvo) {
            std::uint64_t pos = at + kSegmentHeaderBytes;
            // The count may be read from beyond a short segment, but the next line then reports
            // it, since the position has already moved past the end. The extra 4 leaves room for
            // the count that follows; the NVM table is handled the same way.
            pos += 4 + U32(f, pos) * kDeviceEntryBytes;
            if (pos + 4 > end)
                return Fault::DeviceTablePastSegment;
            pos += 4 + U32(f, pos) * kNvmEntryBytes;
            if (pos + 4 > end)
                return Fault::NvmTablePastSegment;
            const std::uint64_t buffers = U32(f, pos);
            // Once this holds, each buffer lies wholly inside the segment, which the buffer checks
            // rely on.
            if (pos + 4 + buffers * kBufferBytes > end)
                return Fault::BufferCountPastSegment;
            for (std::uint64_t b = 0; b < buffers; ++b)
                if (auto fault = BufferBreak(f, pos + 4 + b * kBufferBytes))
                    return fault;
        }
    }
    return std::nullopt;
}

TEST(LorvoPkgMaker, WellFormedPackagesBreakNoBound) {
    struct Case {
        const char* name;
        Package p;
        std::vector<std::uint32_t> types; // of the segments, in table order
    };
    Package lorvoFirst = DefaultPackage();
    lorvoFirst.lorvoFirst = true;
    // With lorvoFirst set, this extra segment is expected ahead of the other two in the table.
    lorvoFirst.others = {{0x20, Bytes(12, 0xEE)}};
    Package noMetadata = DefaultPackage();
    noMetadata.metadata = false;
    Package noBuffers = DefaultPackage();
    noBuffers.buffers.clear();
    Package metadataFirst = DefaultPackage();
    // Swaps the metadata buffer, last in the default package, to the front, to show that a reader
    // must not depend on its position.
    std::swap(metadataFirst.buffers.front(), metadataFirst.buffers.back());
    const Case cases[] = {
        {"default", DefaultPackage(), {kSegmentMetadata, kSegmentLorvo}},
        {"lorvo first, another segment", lorvoFirst, {0x20, kSegmentLorvo, kSegmentMetadata}},
        {"no metadata segment", noMetadata, {kSegmentLorvo}},
        {"no buffers", noBuffers, {kSegmentMetadata, kSegmentLorvo}},
        {"metadata buffer first", metadataFirst, {kSegmentMetadata, kSegmentLorvo}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes f = Make(c.p);
        EXPECT_EQ(FirstBreak(f), std::nullopt);
        const std::vector<SegmentView> segs = Segments(f);
        ASSERT_EQ(segs.size(), c.types.size());
        for (std::size_t i = 0; i < segs.size(); ++i) {
            EXPECT_EQ(segs[i].type, c.types[i]);
            EXPECT_EQ(segs[i].at % 4, 0u);
            EXPECT_LE(segs[i].at + segs[i].size, f.size());
        }
        const std::size_t table = BufferTableAt(f);
        // Zero stands for no table, since offset 0 holds the format version. The package without
        // buffers still has a table, with a count of 0.
        ASSERT_NE(table, 0u);
        EXPECT_EQ(U32(f, table), c.p.buffers.size());
    }

    // The default's metadata segment names the package as the simulated firmware lists a downloaded one, and
    // its last buffer is the host's metadata.
    const Bytes f = Make(DefaultPackage());
    const SegmentView meta = Segments(f)[0];
    EXPECT_EQ(meta.size, kMetadataSegmentBytes);
    EXPECT_TRUE(std::equal(hwasim::lorvo::kPkgLoadedVersion.begin(), hwasim::lorvo::kPkgLoadedVersion.end(),
                           f.begin() + std::ptrdiff_t(meta.at + kMetadataVersionAt)));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&f[meta.at + kMetadataNameAt])),
              hwasim::lorvo::kPkgLoadedName);
    // Skips the four-byte count and two whole buffers to reach the third. The first buffer is
    // checked as well, to show that the metadata bit is not set everywhere.
    const std::size_t last = BufferTableAt(f) + 4 + 2 * kBufferBytes;
    EXPECT_NE(U32(f, last + kBufferHeaderBytes) & kMetadataSectionBit, 0u);
    EXPECT_EQ(U32(f, BufferTableAt(f) + 4 + kBufferHeaderBytes) & kMetadataSectionBit, 0u);
}

TEST(LorvoPkgMaker, EachMalformedPackageBreaksItsOwnBoundFirst) {
    for (const FaultRow& row : Faults()) {
        SCOPED_TRACE(std::string(row.name));
        const std::optional<Fault> found = FirstBreak(MakeMalformed(row.fault));
        // Must be an ASSERT: the next line dereferences the result, which is empty if no break was
        // found.
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(int(*found), int(row.fault));
    }
    EXPECT_EQ(MakeMalformed(Fault::Short).size(), 11u);
    const Bytes version = MakeMalformed(Fault::FormatVersion);
    EXPECT_EQ(Bytes(version.begin(), version.begin() + 4), (Bytes{1, 0, 0, 1}));
}

TEST(LorvoPkgMaker, SectionsAreLaidOutAsTheHostReadsThem) {
    const Bytes b = LayoutBuffer(
        {{TunnelTcamSection(TunnelEntries()), LabelSection(kSectionTunnelLabels, TunnelLabels())}});
    ASSERT_EQ(b.size(), kBufferBytes);
    EXPECT_EQ(U16(b, 0), 2u);
    // A section entry is eight bytes, with the section's offset at 4 and its size at 6; the second
    // entry therefore starts 8 further on.
    const std::uint64_t tcam = U16(b, kBufferHeaderBytes + 4), labels = U16(b, kBufferHeaderBytes + 8 + 4);
    EXPECT_EQ(tcam, kBufferHeaderBytes + 2 * kSectionEntryBytes);
    EXPECT_EQ(labels % 4, 0u);
    // The data end in the buffer header is the end of the last section, without any padding after
    // it.
    EXPECT_EQ(U16(b, 2), labels + U16(b, kBufferHeaderBytes + 8 + 6));
    // Tunnel TCAM: count, then entries from 4, each starting with its address; labels: count, then
    // {value, name} from 2.
    const std::vector<TunnelEntry> entries = TunnelEntries();
    EXPECT_EQ(U16(b, tcam), entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i)
        EXPECT_EQ(U16(b, tcam + 4 + i * kTunnelEntryBytes), entries[i].address);
    const std::vector<Label> names = TunnelLabels();
    EXPECT_EQ(U16(b, labels), names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::uint64_t at = labels + 2 + i * kLabelBytes;
        EXPECT_EQ(U16(b, at), names[i].value);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[at + 2])), names[i].name);
    }
    // A buffer that cannot hold its sections is not made.
    EXPECT_THROW(LayoutBuffer({{Section{1, Bytes(kBufferBytes, 0)}}}), std::invalid_argument);
    EXPECT_THROW(LayoutBuffer({{Section{1, {}}}}), std::invalid_argument);
}

} // namespace
