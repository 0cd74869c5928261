// Packet-pipeline packages of the 100-gigabit controllers: the files the host hands the firmware's package
// engine (the "lorvo" model's 0x0C40 download). Every package the tests and the fuzz corpus use is made here:
// well-formed ones (a metadata segment, a lorvo segment with its device, NVM and buffer tables, 4096-byte
// buffers of sections: tunnel TCAM and tunnel labels, the pipeline blocks' packet-type, VSI, profile-TCAM,
// redirection and field-vector tables, and metadata buffers at the end), and malformed ones, one bound broken
// on request (Fault).
//
// Layout (all integers little-endian):
//   file:     u32 format version (bytes 1.0.0.0), u32 segment count, u32 segment offsets
//   segment:  u32 type (1 metadata, 0x10 lorvo), 4 version bytes, u32 size (header included), 32-byte name
//   metadata: the header, 4 package version bytes at 44, 4 bytes at 48, 32-byte package name at 52 (84 bytes)
//   lorvo:    the header, u32 count + 8-byte device entries, u32 count + 4-byte NVM entries, u32 buffer
//             count + 4096-byte buffers back to back
//   buffer:   u16 section count, u16 data end, 8-byte section entries {u32 type, u16 offset, u16 size},
//             the sections' data, each starting on a 4-byte boundary
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lorvo/lorvo_regs.h"

namespace hwasim::lorvo::pkg {

using Version = std::array<std::uint8_t, 4>;

inline constexpr Version kFormatVersion{1, 0, 0, 0};
inline constexpr std::size_t kFileHeaderBytes = 12; // format, count and the first segment offset
inline constexpr std::uint32_t kSegmentMetadata = 1;
inline constexpr std::uint32_t kSegmentLorvo = 0x10;
inline constexpr std::size_t kSegmentHeaderBytes = 44;
inline constexpr std::size_t kSegmentNameBytes = 32;
inline constexpr std::size_t kMetadataVersionAt = 44;
inline constexpr std::size_t kMetadataNameAt = 52;
inline constexpr std::size_t kMetadataSegmentBytes = 84;
inline constexpr std::size_t kDeviceEntryBytes = 8;
inline constexpr std::size_t kNvmEntryBytes = 4;

inline constexpr std::size_t kBufferBytes = kPkgBufferBytes;
inline constexpr std::size_t kBufferHeaderBytes = kPkgBufferHeaderBytes;
inline constexpr std::size_t kSectionEntryBytes = kPkgSectionEntryBytes;
inline constexpr std::size_t kMaxSections = kPkgMaxSections;
inline constexpr std::uint32_t kMetadataSectionBit = kPkgMetadataSection;

// Section types the product reads.
inline constexpr std::uint32_t kSectionTunnelTcam = 0x38;
inline constexpr std::uint32_t kSectionTunnelLabels = 0x80000018;
inline constexpr std::uint32_t kSectionMetadata = 0x80000001; // what a metadata buffer carries
inline constexpr std::size_t kLabelBytes = 66;                // u16 value, 64-byte name
inline constexpr std::size_t kLabelNameBytes = 64;
inline constexpr std::size_t kTunnelEntryBytes = 88; // u16 TCAM address, ..., 40-byte key at 4
inline constexpr std::size_t kTunnelKeyAt = 4;
inline constexpr std::size_t kTunnelKeyBytes = 40;
inline constexpr std::size_t kProfileTcamEntryBytes = 13; // u16 address, 10-byte key, profile id

// The pipeline blocks' tables: section type = the block's base (0x0A, 0x14, 0x1E, 0x28, 0x50) + the kind.
enum class Table : std::uint8_t {
    PacketTypes = 2,
    Vsis = 3,
    ProfileTcam = 4,
    Redirection = 5,
    FieldVectors = 6
};
std::uint32_t SectionType(unsigned block, Table table);
// Field-vector words per profile of each block (48, 32, 24, 24, 24).
unsigned FieldVectorWords(unsigned block);
inline constexpr unsigned kVsiGroups = 768; // a VSI group's index (bits 12:0) lies below this

// A section's type and its bytes (data, from its offset; the section table entry is made for it).
struct Section {
    std::uint32_t type = 0;
    std::vector<std::uint8_t> data;
};
// A 4096-byte buffer of sections, laid out in order.
struct Buffer {
    std::vector<Section> sections;
};

struct Label {
    std::uint16_t value = 0;
    std::string name;
};
struct TunnelEntry {
    std::uint16_t address = 0;
    std::uint8_t fill = 0; // the bytes after the address other than the key (copied unchanged by the host)
};

// A segment of a type the host skips (neither metadata nor lorvo): its header and `body`.
struct OtherSegment {
    std::uint32_t type = 0x20;
    std::vector<std::uint8_t> body;
};

// A package. Segments are laid out in this order: the other segments, then metadata and lorvo (or lorvo
// first with `lorvoFirst`); the offset table lists them in that order.
struct Package {
    Version format = kFormatVersion;
    bool metadata = true;
    Version metadataSegmentVersion{1, 0, 0, 0};
    std::string metadataSegmentName = "Ovex metadata";
    // The package version (metadata bytes 44-47) and name: by default those the simulated firmware's
    // package list names for a downloaded package.
    Version version = kPkgLoadedVersion;
    std::string name = kPkgLoadedName;
    bool lorvo = true;
    bool lorvoFirst = false;
    Version lorvoVersion = kPkgLoadedVersion; // the lorvo segment header's version
    std::string lorvoName = "Kestrup lorvo segment";
    std::uint32_t deviceEntries = 2;
    std::uint32_t nvmEntries = 1;
    std::vector<Buffer> buffers; // configuration buffers, then metadata buffers
    std::vector<OtherSegment> others;
};

// ---- sections ---------------------------------------------------------------------------------------------
Section LabelSection(std::uint32_t type, const std::vector<Label>& labels);
Section TunnelTcamSection(const std::vector<TunnelEntry>& entries);
// Packet-type groups (one byte per packet type from 0), VSI groups (u16 per VSI from 0), profile-TCAM entries
// (13 bytes each), redirection bytes; each with its count and the product's section layout.
Section PacketTypeSection(unsigned block, const std::vector<std::uint8_t>& groups);
Section VsiSection(unsigned block, const std::vector<std::uint16_t>& groups);
Section ProfileTcamSection(unsigned block, const std::vector<std::array<std::uint8_t, 13>>& entries);
Section RedirectionSection(unsigned block, const std::vector<std::uint8_t>& entries);
// `count` field vectors of the block's word count, word w of profile p = {protocol id p + 1, offset 2w};
// `firstProfile` goes into the u16 at 2 (the switch block's first profile id).
Section FieldVectorSection(unsigned block, unsigned count, std::uint16_t firstProfile = 0);
// The section a metadata buffer carries (type with bit 31).
Section MetadataSection();

// The labels the tunnel scan matches (TNL_VXLAN at address 10, TNL_GENEVE at 11, TNL_GTPC_TEID at 12 ...) and
// tunnel TCAM entries for their addresses.
std::vector<Label> TunnelLabels();
std::vector<TunnelEntry> TunnelEntries();

// A well-formed package: two configuration buffers (tunnel TCAM and tunnel labels; the pipeline tables of
// blocks 1 to 3 and the switch block's field vectors) and one metadata buffer.
Package DefaultPackage();

// The bytes of a buffer (4096) and of a package.
std::vector<std::uint8_t> LayoutBuffer(const Buffer& buffer);
std::vector<std::uint8_t> Make(const Package& package);

// ---- reading a package back (for tests; every field bounded by the package's length)
// -------------------------
struct SegmentView {
    std::size_t at = 0; // offset in the file
    std::uint32_t type = 0, size = 0;
    Version version{};
    std::string name;
};
std::vector<SegmentView> Segments(const std::vector<std::uint8_t>& file);
// The offset of the lorvo segment's buffer table (its u32 count) in the file; 0 when there is none.
std::size_t BufferTableAt(const std::vector<std::uint8_t>& file);

// ---- malformed packages -----------------------------------------------------------------------------------
// Each fault breaks one bound of the default package (or of `base`) that a reader must check before it
// reads, prints or sends anything.
enum class Fault : std::uint8_t {
    Short,                    // 11 bytes: shorter than the file header
    FormatVersion,            // format 1.0.0.1
    NoSegments,               // segment count 0
    SegmentCountOverflow,     // the count makes 12 + 4 (count - 1) wrap in 32 bits
    OffsetTablePastEnd,       // the offset table runs past the file
    SegmentHeaderPastEnd,     // a segment offset + 44 past the file
    SegmentOffsetWraps,       // a segment offset near 2^32 (offset + 44 wraps in 32 bits)
    SegmentSizePastEnd,       // the lorvo segment's size runs past the file
    SegmentSizeWraps,         // a segment size near 2^32 (offset + size wraps in 32 bits)
    SegmentUnder44,           // the lorvo segment's size below its header
    MetadataUnder84,          // the metadata segment's size below its name's end
    SegmentNameUnterminated,  // the lorvo segment's name fills its 32 bytes without a NUL
    PackageNameUnterminated,  // the metadata package name fills its 32 bytes without a NUL
    DeviceTablePastSegment,   // the device-table count runs past the segment
    NvmTablePastSegment,      // the NVM-table count runs past the segment
    BufferCountPastSegment,   // the buffer count names one buffer more than the segment (and the file) holds
    SectionCountZero,         // the first buffer has no sections
    SectionCountOver511,      // the first buffer's section count is 512
    DataEndPastBuffer,        // the first buffer's data end is 4097
    SectionPastBuffer,        // a section's offset + size runs past the buffer
    SectionUnaligned,         // a section starts off a 4-byte boundary
    LabelsPastSection,        // the label count names more labels than the section holds
    LabelNameUnterminated,    // a label's name fills its 64 bytes without a NUL
    TunnelEntriesPastSection, // the tunnel TCAM count names more entries than the section holds
    TableEntriesPastSection,  // a VSI table's count names more groups than the section holds
    FieldVectorsPastSection,  // the switch block's field-vector count runs past the section
    VsiGroupOver767,          // a VSI table names group index 768
};
struct FaultRow {
    Fault fault;
    std::string_view name; // for test names and corpus files
};
// Every fault, in the order above.
const std::vector<FaultRow>& Faults();
std::vector<std::uint8_t> MakeMalformed(Fault fault);
std::vector<std::uint8_t> MakeMalformed(Fault fault, const Package& base);

} // namespace hwasim::lorvo::pkg
