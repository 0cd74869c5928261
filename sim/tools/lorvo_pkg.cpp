// The package maker: lays packages out as the 100-gigabit firmware's package engine and the host read them,
// and breaks one bound of a well-formed package on request.
#include "lorvo_pkg.h"

#include <algorithm>
#include <stdexcept>

namespace hwasim::lorvo::pkg {

namespace {

// References to the shared pipeline tables rather than copies, so a change to those tables reaches
// the package maker too.
constexpr auto& kBlockBase = kPipeBlockBase;
constexpr auto& kFieldVectorWords = kPipeFieldVectorWords;
constexpr std::size_t kTableHeaderBytes = 4; // u16 count, 2 bytes not read
constexpr std::uint8_t kMetadataFill = 0x4D;

// Writes the low `bytes` bytes of v, least significant first: 0x1234 in 2 bytes becomes 34 12, and
// higher bits are dropped without notice. The vector grows with zeros when the field ends past it,
// so passing b.size() as `at` appends. `bytes` must stay at 8 or below, or the shift would reach
// the width of v.
void Put(std::vector<std::uint8_t>& b, std::size_t at, std::uint64_t v, std::size_t bytes) {
    if (b.size() < at + bytes)
        b.resize(at + bytes, 0);
    for (std::size_t i = 0; i < bytes; ++i)
        b[at + i] = std::uint8_t(v >> (8 * i));
}

// A read past the end gives 0 instead of throwing, so a caller that takes a count from a cut file
// sees an empty table and its loop ends.
std::uint32_t Get32(const std::vector<std::uint8_t>& b, std::size_t at) {
    if (at + 4 > b.size())
        return 0;
    // The top byte is widened before its shift; as a plain int, a byte of 0x80 or more would be
    // shifted into the sign bit.
    return std::uint32_t(b[at] | b[at + 1] << 8 | b[at + 2] << 16 | std::uint32_t(b[at + 3]) << 24);
}
std::uint16_t Get16(const std::vector<std::uint8_t>& b, std::size_t at) {
    if (at + 2 > b.size())
        return 0;
    return std::uint16_t(b[at] | b[at + 1] << 8);
}

// A NUL-terminated text in a field of `bytes` (cut to leave room for the NUL).
void PutName(std::vector<std::uint8_t>& b, std::size_t at, const std::string& name, std::size_t bytes) {
    // The field must already lie inside b, since nothing here grows it, and `bytes` must be at
    // least 1, or the subtraction wraps.
    const std::size_t n = std::min(name.size(), bytes - 1);
    std::copy_n(name.begin(), n, b.begin() + std::ptrdiff_t(at));
    std::fill_n(b.begin() + std::ptrdiff_t(at + n), bytes - n, std::uint8_t{0});
}

// Fields from `at`: type at 0, version at 4, size at 8, name at 12. `size` is the whole segment
// with this header counted in, so callers append the body first and fill the header afterwards.
// The header's bytes must already exist in b, because the version and name copies do not grow it.
void PutSegmentHeader(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t type, const Version& v,
                      std::size_t size, const std::string& name) {
    Put(b, at, type, 4);
    std::copy(v.begin(), v.end(), b.begin() + std::ptrdiff_t(at + 4));
    Put(b, at + 8, size, 4);
    PutName(b, at + 12, name, kSegmentNameBytes);
}

void CheckBlock(unsigned block) {
    if (block >= kBlockBase.size())
        throw std::invalid_argument("pipeline block out of range");
}

// Puts a header of `header` zero bytes before the entries and the count in its first two. `count`
// is a number of entries, not bytes, and keeps its low 16 bits. With a 4-byte header the second
// u16 stays 0 unless the caller writes it afterwards, as FieldVectorSection does.
Section CountedSection(std::uint32_t type, std::size_t count, std::size_t header,
                       const std::vector<std::uint8_t>& entries) {
    Section s{type, std::vector<std::uint8_t>(header, 0)};
    Put(s.data, 0, count, 2);
    s.data.insert(s.data.end(), entries.begin(), entries.end());
    return s;
}

} // namespace

std::uint32_t SectionType(unsigned block, Table table) {
    CheckBlock(block);
    return kBlockBase[block] + std::uint32_t(table);
}

unsigned FieldVectorWords(unsigned block) {
    CheckBlock(block);
    // The check above compares with the length of the block-base table, so this table must have as
    // many blocks as that one.
    return kFieldVectorWords[block];
}

// ---- sections ---------------------------------------------------------------------------------------------

Section LabelSection(std::uint32_t type, const std::vector<Label>& labels) {
    // The labels start right behind the 2-byte count, with no padding: the first value is at byte
    // 2 and its name at byte 4.
    Section s{type, std::vector<std::uint8_t>(2 + labels.size() * kLabelBytes, 0)};
    Put(s.data, 0, labels.size(), 2);
    for (std::size_t i = 0; i < labels.size(); ++i) {
        const std::size_t at = 2 + i * kLabelBytes;
        Put(s.data, at, labels[i].value, 2);
        PutName(s.data, at + 2, labels[i].name, kLabelNameBytes);
    }
    return s;
}

Section TunnelTcamSection(const std::vector<TunnelEntry>& entries) {
    Section s{kSectionTunnelTcam, std::vector<std::uint8_t>(4 + entries.size() * kTunnelEntryBytes, 0)};
    Put(s.data, 0, entries.size(), 2);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::size_t at = 4 + i * kTunnelEntryBytes;
        // The fill goes in first and the address and key are written over it; in another order it
        // would wipe them. Entry {10, 0xA1} ends up as 0A 00, then A1 bytes except for the zeroed
        // key.
        std::fill_n(s.data.begin() + std::ptrdiff_t(at), kTunnelEntryBytes, entries[i].fill);
        Put(s.data, at, entries[i].address, 2);
        // A key that matches nothing until a port is written into it: key half 0, inverse half 0 (both
        // bits 0 is the "never" pair).
        std::fill_n(s.data.begin() + std::ptrdiff_t(at + kTunnelKeyAt), kTunnelKeyBytes, std::uint8_t{0});
    }
    return s;
}

Section PacketTypeSection(unsigned block, const std::vector<std::uint8_t>& groups) {
    return CountedSection(SectionType(block, Table::PacketTypes), groups.size(), kTableHeaderBytes, groups);
}

Section VsiSection(unsigned block, const std::vector<std::uint16_t>& groups) {
    std::vector<std::uint8_t> bytes;
    for (std::uint16_t g : groups)
        Put(bytes, bytes.size(), g, 2);
    // The count is taken from groups, not from the bytes, which are twice as many: 16 groups give
    // a count of 16 and 32 bytes of entries.
    return CountedSection(SectionType(block, Table::Vsis), groups.size(), kTableHeaderBytes, bytes);
}

Section ProfileTcamSection(unsigned block, const std::vector<std::array<std::uint8_t, 13>>& entries) {
    std::vector<std::uint8_t> bytes;
    for (const auto& e : entries)
        bytes.insert(bytes.end(), e.begin(), e.end());
    // This table's header is the bare 2-byte count, unlike the 4-byte one of the other tables, so
    // four 13-byte entries make a section of 54 bytes.
    return CountedSection(SectionType(block, Table::ProfileTcam), entries.size(), 2, bytes);
}

Section RedirectionSection(unsigned block, const std::vector<std::uint8_t>& entries) {
    return CountedSection(SectionType(block, Table::Redirection), entries.size(), kTableHeaderBytes, entries);
}

// Each of the `count` profiles gets as many two-byte words as the block's field vector has. The
// bytes tell where a word came from: profile 2, word 3 holds {3, 6}. The profile byte is cut to 8
// bits, so it comes round to 0 at profile 255.
Section FieldVectorSection(unsigned block, unsigned count, std::uint16_t firstProfile) {
    const unsigned words = FieldVectorWords(block);
    std::vector<std::uint8_t> bytes;
    for (unsigned p = 0; p < count; ++p)
        for (unsigned w = 0; w < words; ++w) {
            bytes.push_back(std::uint8_t(p + 1));
            bytes.push_back(std::uint8_t(2 * w));
        }
    Section s = CountedSection(SectionType(block, Table::FieldVectors), count, kTableHeaderBytes, bytes);
    // The header's second u16, left 0 in the other tables, holds the first profile here. It can be
    // written only after CountedSection has made the header.
    Put(s.data, 2, firstProfile, 2);
    return s;
}

Section MetadataSection() {
    return {kSectionMetadata, std::vector<std::uint8_t>(16, kMetadataFill)};
}

std::vector<Label> TunnelLabels() {
    // The third is recorded with the type of the shorter "TNL_GTPC" prefix that comes first in the host's
    // table, the fourth with VXLAN's; the last matches no prefix.
    return {{10, "TNL_VXLAN_PORT"},
            {11, "TNL_GENEVE_PORT"},
            {12, "TNL_GTPC_TEID_PORT"},
            {13, "TNL_VXLAN_GPE_PORT"},
            {14, "PARSER_OTHER"}};
}

// The addresses 10 to 13 are the values of the first four labels in TunnelLabels, which tie a name
// to its entry; label 14 has no entry. Change the two lists together.
std::vector<TunnelEntry> TunnelEntries() {
    return {{10, 0xA1}, {11, 0xA2}, {12, 0xA3}, {13, 0xA4}};
}

// A small well-formed package in three buffers: tunnel entries with their labels, the tables of
// blocks 0 to 3, and metadata. MakeMalformed uses it as its default base and looks up the tunnel
// sections, block 1's VSI table and block 0's field vectors in it, so dropping one of these makes
// the matching faults throw.
Package DefaultPackage() {
    Package p;
    p.buffers.push_back(
        {{TunnelTcamSection(TunnelEntries()), LabelSection(kSectionTunnelLabels, TunnelLabels())}});
    Buffer tables;
    for (unsigned block = 1; block <= 3; ++block) {
        std::vector<std::uint8_t> ptypes(64, 0);
        // One entry in eight is set, to groups 1 to 8: entry 0 holds 1, entry 8 holds 2 and entry
        // 56 holds 8. The rest stay in group 0.
        for (std::size_t i = 0; i < ptypes.size(); i += 8)
            ptypes[i] = std::uint8_t(1 + i / 8);
        std::vector<std::uint16_t> vsis(16, 0);
        vsis[1] = 2;
        std::vector<std::array<std::uint8_t, 13>> tcam(4);
        // The first and last bytes differ from entry to entry (entry 3 has 3 and 4), so a shifted
        // or swapped entry shows up at either end.
        for (std::size_t i = 0; i < tcam.size(); ++i) {
            tcam[i].fill(0);
            tcam[i][0] = std::uint8_t(i);
            tcam[i][12] = std::uint8_t(i + 1);
        }
        tables.sections.push_back(PacketTypeSection(block, ptypes));
        tables.sections.push_back(VsiSection(block, vsis));
        tables.sections.push_back(ProfileTcamSection(block, tcam));
        tables.sections.push_back(
            RedirectionSection(block, std::vector<std::uint8_t>(16, std::uint8_t(block))));
        tables.sections.push_back(FieldVectorSection(block, 4));
    }
    // Block 0 gets just this one table.
    tables.sections.push_back(FieldVectorSection(0, 4, 0));
    p.buffers.push_back(std::move(tables));
    p.buffers.push_back({{MetadataSection()}});
    return p;
}

// ---- layout -----------------------------------------------------------------------------------------------

std::vector<std::uint8_t> LayoutBuffer(const Buffer& buffer) {
    // A buffer has a fixed size: a header with the section count and the data end, the section
    // table, then the sections' data in the same order. Whatever does not fit throws, so no
    // section is cut or spread over two buffers.
    if (buffer.sections.size() > kMaxSections)
        throw std::invalid_argument("too many sections for one buffer");
    std::vector<std::uint8_t> b(kBufferBytes, 0);
    std::size_t end = kBufferHeaderBytes + buffer.sections.size() * kSectionEntryBytes;
    for (std::size_t i = 0; i < buffer.sections.size(); ++i) {
        const Section& s = buffer.sections[i];
        // Rounds the start up to a multiple of 4: after data ending at 57 the next section starts
        // at 60. The gap keeps the zeros the buffer was made with.
        end = (end + 3) & ~std::size_t{3};
        // An empty section is refused like one that is too long. The bound must be checked before
        // the copy below, which does not grow the buffer.
        if (s.data.empty() || end + s.data.size() > kBufferBytes)
            throw std::invalid_argument("a section does not fit its buffer");
        const std::size_t entry = kBufferHeaderBytes + i * kSectionEntryBytes;
        Put(b, entry, s.type, 4);
        // The offset counts from the buffer's start, not the file's, so FindSection adds the
        // buffer's place to it.
        Put(b, entry + 4, end, 2);
        Put(b, entry + 6, s.data.size(), 2);
        std::copy(s.data.begin(), s.data.end(), b.begin() + std::ptrdiff_t(end));
        end += s.data.size();
    }
    Put(b, 0, buffer.sections.size(), 2);
    // The end of the last section's data, not rounded up; without sections it is the end of the
    // header.
    Put(b, 2, end, 2);
    return b;
}

// Builds the segments first and the file around them, since the offset table needs their sizes.
// Other segments come first, then metadata and the lorvo segment, which trade places when
// lorvoFirst is set. It throws when a buffer cannot be laid out.
std::vector<std::uint8_t> Make(const Package& package) {
    struct Placed {
        std::uint32_t type;
        std::vector<std::uint8_t> bytes;
    };
    std::vector<Placed> segments;
    for (const OtherSegment& o : package.others) {
        std::vector<std::uint8_t> s(kSegmentHeaderBytes, 0);
        s.insert(s.end(), o.body.begin(), o.body.end());
        PutSegmentHeader(s, 0, o.type, {1, 0, 0, 0}, s.size(), "other");
        segments.push_back({o.type, std::move(s)});
    }
    std::vector<Placed> named;
    if (package.metadata) {
        std::vector<std::uint8_t> s(kMetadataSegmentBytes, 0);
        PutSegmentHeader(s, 0, kSegmentMetadata, package.metadataSegmentVersion, s.size(),
                         package.metadataSegmentName);
        // The package's own version and name lie in the segment's body, apart from the segment
        // version and name in its header.
        std::copy(package.version.begin(), package.version.end(), s.begin() + kMetadataVersionAt);
        PutName(s, kMetadataNameAt, package.name, kSegmentNameBytes);
        named.push_back({kSegmentMetadata, std::move(s)});
    }
    if (package.lorvo) {
        std::vector<std::uint8_t> s(kSegmentHeaderBytes, 0);
        // The body is appended in a fixed order: device count and entries, NVM count and entries,
        // buffer count and buffers. BufferTableAt walks the same order, so a change here must be
        // made there too.
        Put(s, s.size(), package.deviceEntries, 4);
        for (std::uint32_t i = 0; i < package.deviceEntries; ++i)
            Put(s, s.size(), 0x00010000u | i, kDeviceEntryBytes);
        Put(s, s.size(), package.nvmEntries, 4);
        for (std::uint32_t i = 0; i < package.nvmEntries; ++i)
            Put(s, s.size(), 0xC0DE0000u | i, kNvmEntryBytes);
        Put(s, s.size(), package.buffers.size(), 4);
        for (const Buffer& b : package.buffers) {
            const std::vector<std::uint8_t> bytes = LayoutBuffer(b);
            s.insert(s.end(), bytes.begin(), bytes.end());
        }
        PutSegmentHeader(s, 0, kSegmentLorvo, package.lorvoVersion, s.size(), package.lorvoName);
        if (package.lorvoFirst)
            named.insert(named.begin(), {kSegmentLorvo, std::move(s)});
        else
            named.push_back({kSegmentLorvo, std::move(s)});
    }
    for (Placed& p : named)
        segments.push_back(std::move(p));

    // Room for at least one offset is kept, so a package without segments still makes a 12-byte
    // file with a count of 0.
    std::vector<std::uint8_t> file(8 + 4 * std::max<std::size_t>(segments.size(), 1), 0);
    std::copy(package.format.begin(), package.format.end(), file.begin());
    Put(file, 4, segments.size(), 4);
    for (std::size_t i = 0; i < segments.size(); ++i) {
        // The padding must come before the offset is recorded. With two segments the table ends at
        // 16, so the first starts there; if it has 45 bytes, the second starts at 64, not 61.
        file.resize((file.size() + 3) & ~std::size_t{3}, 0);
        Put(file, 8 + 4 * i, file.size(), 4);
        file.insert(file.end(), segments[i].bytes.begin(), segments[i].bytes.end());
    }
    return file;
}

// ---- reading ----------------------------------------------------------------------------------------------

std::vector<SegmentView> Segments(const std::vector<std::uint8_t>& file) {
    std::vector<SegmentView> out;
    const std::uint64_t count = Get32(file, 4);
    // The loop stops at the end of the file, whatever count the file claims. The 64-bit sums keep
    // a large count or offset from wrapping back into the file.
    for (std::uint64_t i = 0; i < count && 8 + 4 * i + 4 <= file.size(); ++i) {
        const std::uint64_t at = Get32(file, std::size_t(8 + 4 * i));
        // A segment whose header does not fit is skipped, so an index into the result need not be
        // its index in the offset table. The size field is passed on unchecked.
        if (at + kSegmentHeaderBytes > file.size())
            continue;
        SegmentView v;
        v.at = std::size_t(at);
        v.type = Get32(file, v.at);
        std::copy_n(file.begin() + std::ptrdiff_t(v.at + 4), 4, v.version.begin());
        v.size = Get32(file, v.at + 8);
        const auto name = file.begin() + std::ptrdiff_t(v.at + 12);
        // The name ends at the first NUL, or at the field's end when it has none.
        v.name.assign(name, std::find(name, name + kSegmentNameBytes, std::uint8_t{0}));
        out.push_back(std::move(v));
    }
    return out;
}

// Finds the buffer count of the first lorvo segment by stepping over its two entry tables; the
// buffers follow that count. One 8-byte device entry and two 4-byte NVM entries put it 24 bytes
// behind the segment header. 0 means not found, which cannot be a real place because the file
// header lies there.
std::size_t BufferTableAt(const std::vector<std::uint8_t>& file) {
    for (const SegmentView& s : Segments(file)) {
        if (s.type != kSegmentLorvo)
            continue;
        std::uint64_t at = s.at + kSegmentHeaderBytes;
        at += 4 + std::uint64_t(Get32(file, std::size_t(at))) * kDeviceEntryBytes;
        if (at + 4 > file.size())
            return 0;
        at += 4 + std::uint64_t(Get32(file, std::size_t(at))) * kNvmEntryBytes;
        return at + 4 <= file.size() ? std::size_t(at) : 0;
    }
    return 0;
}

// ---- malformed packages -----------------------------------------------------------------------------------

const std::vector<FaultRow>& Faults() {
    // A new fault needs a row here and a case in MakeMalformed; without the case, the switch falls
    // through and the package comes back well formed.
    static const std::vector<FaultRow> kRows = {
        {Fault::Short, "short"},
        {Fault::FormatVersion, "format_version"},
        {Fault::NoSegments, "no_segments"},
        {Fault::SegmentCountOverflow, "segment_count_overflow"},
        {Fault::OffsetTablePastEnd, "offset_table_past_end"},
        {Fault::SegmentHeaderPastEnd, "segment_header_past_end"},
        {Fault::SegmentOffsetWraps, "segment_offset_wraps"},
        {Fault::SegmentSizePastEnd, "segment_size_past_end"},
        {Fault::SegmentSizeWraps, "segment_size_wraps"},
        {Fault::SegmentUnder44, "segment_under_44"},
        {Fault::MetadataUnder84, "metadata_under_84"},
        {Fault::SegmentNameUnterminated, "segment_name_unterminated"},
        {Fault::PackageNameUnterminated, "package_name_unterminated"},
        {Fault::DeviceTablePastSegment, "device_table_past_segment"},
        {Fault::NvmTablePastSegment, "nvm_table_past_segment"},
        {Fault::BufferCountPastSegment, "buffer_count_past_segment"},
        {Fault::SectionCountZero, "section_count_zero"},
        {Fault::SectionCountOver511, "section_count_over_511"},
        {Fault::DataEndPastBuffer, "data_end_past_buffer"},
        {Fault::SectionPastBuffer, "section_past_buffer"},
        {Fault::SectionUnaligned, "section_unaligned"},
        {Fault::LabelsPastSection, "labels_past_section"},
        {Fault::LabelNameUnterminated, "label_name_unterminated"},
        {Fault::TunnelEntriesPastSection, "tunnel_entries_past_section"},
        {Fault::TableEntriesPastSection, "table_entries_past_section"},
        {Fault::FieldVectorsPastSection, "field_vectors_past_section"},
        {Fault::VsiGroupOver767, "vsi_group_over_767"},
    };
    return kRows;
}

std::vector<std::uint8_t> MakeMalformed(Fault fault) {
    return MakeMalformed(fault, DefaultPackage());
}

namespace {

// The result refers into the caller's vector, which must outlive it. A missing segment throws, so
// a test cannot get an unbroken package by mistake.
const SegmentView& FindSegment(const std::vector<SegmentView>& segments, std::uint32_t type) {
    for (const SegmentView& s : segments)
        if (s.type == type)
            return s;
    throw std::invalid_argument("the base package lacks a segment the fault needs");
}

// The file offset of buffer `index` of the lorvo segment.
std::size_t BufferAt(const std::vector<std::uint8_t>& file, std::size_t index) {
    const std::size_t table = BufferTableAt(file);
    if (table == 0 || index >= Get32(file, table))
        throw std::invalid_argument("the base package lacks a buffer the fault needs");
    // The 4 bytes skipped are the buffer count; the buffers behind it have one fixed size.
    return table + 4 + index * kBufferBytes;
}

// The file offsets of the first section of `type` (its section-table entry and its data).
struct SectionPlace {
    std::size_t entry = 0, data = 0, size = 0;
};
SectionPlace FindSection(const std::vector<std::uint8_t>& file, std::uint32_t type) {
    const std::size_t table = BufferTableAt(file);
    // Without a lorvo segment the table is 0 and the loop does not run, so the search ends in the
    // throw below.
    for (std::size_t i = 0; table != 0 && i < Get32(file, table); ++i) {
        const std::size_t buffer = BufferAt(file, i);
        for (std::size_t s = 0; s < Get16(file, buffer); ++s) {
            const std::size_t entry = buffer + kBufferHeaderBytes + s * kSectionEntryBytes;
            if (Get32(file, entry) == type)
                return {entry, buffer + Get16(file, entry + 4), Get16(file, entry + 6)};
        }
    }
    throw std::invalid_argument("the base package lacks a section the fault needs");
}

} // namespace

std::vector<std::uint8_t> MakeMalformed(Fault fault, const Package& base) {
    std::vector<std::uint8_t> f = Make(base);
    // The places are read while the file is still well formed. They stay right because the cases
    // overwrite bytes in place; Short alone changes the length.
    const std::vector<SegmentView> segs = Segments(f);
    const std::size_t last = 8 + 4 * (segs.size() - 1); // the last offset-table entry
    switch (fault) {
    case Fault::Short:
        f.resize(kFileHeaderBytes - 1);
        break;
    case Fault::FormatVersion:
        f[3] = 1;
        break;
    case Fault::NoSegments:
        Put(f, 4, 0, 4);
        break;
    case Fault::SegmentCountOverflow:
        Put(f, 4, 0x40000001u, 4); // 12 + 4 x 0x40000000 is 12 in 32 bits
        break;
    case Fault::OffsetTablePastEnd:
        // A table filling the rest of the file would have (size - 8) / 4 entries. For 108 bytes
        // that is 25, so 27 entries end at 116.
        Put(f, 4, (f.size() - 8) / 4 + 2, 4);
        break;
    case Fault::SegmentHeaderPastEnd:
        // The offset itself is still inside the file, but just half a header fits behind it.
        Put(f, last, f.size() - kSegmentHeaderBytes / 2, 4);
        break;
    case Fault::SegmentOffsetWraps:
        // Adding a header length of 16 or more wraps in 32 bits to a small number, which a bound
        // check in that width would let pass.
        Put(f, last, 0xFFFFFFF0u, 4);
        break;
    case Fault::SegmentSizePastEnd: {
        const SegmentView& s = FindSegment(segs, kSegmentLorvo);
        // One byte more than the file has left: in a 1000-byte file, a segment at 200 gets size
        // 801 and ends at 1001.
        Put(f, s.at + 8, f.size() - s.at + 1, 4);
        break;
    }
    case Fault::SegmentSizeWraps:
        // In 32 bits, offset plus size comes out 16 below the offset: a segment at 200 seems to
        // end at 184, well inside the file.
        Put(f, FindSegment(segs, kSegmentLorvo).at + 8, 0xFFFFFFF0u, 4);
        break;
    case Fault::SegmentUnder44:
        Put(f, FindSegment(segs, kSegmentLorvo).at + 8, 20, 4);
        break;
    case Fault::MetadataUnder84:
        Put(f, FindSegment(segs, kSegmentMetadata).at + 8, 60, 4);
        break;
    case Fault::SegmentNameUnterminated:
        std::fill_n(f.begin() + std::ptrdiff_t(FindSegment(segs, kSegmentLorvo).at + 12), kSegmentNameBytes,
                    'L');
        break;
    case Fault::PackageNameUnterminated:
        std::fill_n(f.begin() + std::ptrdiff_t(FindSegment(segs, kSegmentMetadata).at + kMetadataNameAt),
                    kSegmentNameBytes, 'P');
        break;
    case Fault::DeviceTablePastSegment:
        Put(f, FindSegment(segs, kSegmentLorvo).at + kSegmentHeaderBytes, 0x20000001u, 4); // x 8 wraps to 8
        break;
    case Fault::NvmTablePastSegment: {
        const std::size_t device = FindSegment(segs, kSegmentLorvo).at + kSegmentHeaderBytes;
        // The NVM count's place depends on the device count, which therefore has to be intact
        // here.
        Put(f, device + 4 + Get32(f, device) * kDeviceEntryBytes, 0x40000001u, 4); // x 4 wraps to 4
        break;
    }
    case Fault::BufferCountPastSegment: {
        const std::size_t table = BufferTableAt(f);
        // The segment size stays as it was, so the one extra buffer would start where the data
        // ends.
        Put(f, table, Get32(f, table) + 1, 4);
        break;
    }
    case Fault::SectionCountZero:
        Put(f, BufferAt(f, 0), 0, 2);
        break;
    case Fault::SectionCountOver511:
        Put(f, BufferAt(f, 0), kMaxSections + 1, 2);
        break;
    case Fault::DataEndPastBuffer:
        Put(f, BufferAt(f, 0) + 2, kBufferBytes + 1, 2);
        break;
    case Fault::SectionPastBuffer: {
        const std::size_t entry = BufferAt(f, 0) + kBufferHeaderBytes;
        // Offset plus size comes to exactly 4 bytes past the buffer, while the offset stays valid
        // and aligned.
        Put(f, entry + 6, kBufferBytes - Get16(f, entry + 4) + 4, 2);
        break;
    }
    case Fault::SectionUnaligned: {
        const std::size_t entry = BufferAt(f, 0) + kBufferHeaderBytes;
        // Moves the start 2 bytes off the 4-byte boundary LayoutBuffer keeps; the size is
        // unchanged.
        Put(f, entry + 4, Get16(f, entry + 4) + 2u, 2);
        break;
    }
    case Fault::LabelsPastSection:
        // The section keeps its size, so it has bytes for just the labels it was made with, five
        // in the default package.
        Put(f, FindSection(f, kSectionTunnelLabels).data, 62, 2);
        break;
    case Fault::LabelNameUnterminated:
        // Byte 4 is the first label's name, behind the 2-byte count and the 2-byte value; filling
        // the whole field leaves no NUL.
        std::fill_n(f.begin() + std::ptrdiff_t(FindSection(f, kSectionTunnelLabels).data + 4),
                    kLabelNameBytes, 'N');
        break;
    case Fault::TunnelEntriesPastSection:
        Put(f, FindSection(f, kSectionTunnelTcam).data, 47, 2);
        break;
    case Fault::TableEntriesPastSection:
        Put(f, FindSection(f, SectionType(1, Table::Vsis)).data, kVsiGroups, 2);
        break;
    case Fault::FieldVectorsPastSection:
        Put(f, FindSection(f, SectionType(0, Table::FieldVectors)).data, 0xFFFF, 2);
        break;
    case Fault::VsiGroupOver767:
        // Groups count from 0, so kVsiGroups is the first number past the last group. The entry
        // count stays right, leaving the value as the one thing wrong.
        Put(f, FindSection(f, SectionType(1, Table::Vsis)).data + kTableHeaderBytes, kVsiGroups, 2);
        break;
    }
    return f;
}

} // namespace hwasim::lorvo::pkg
