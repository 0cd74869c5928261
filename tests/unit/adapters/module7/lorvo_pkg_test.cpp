// Packet-pipeline packages on the 100-gigabit controller: the package check against every malformed package
// the maker builds, the download under the global configuration lock, the kept copy and the package list,
// tunnel ports, section walks, and the package operations of the operation table.
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "device_api2.h"
#include "lorvo_fixture.h"
#include "lorvo_pkg.h"
#include "module7/lorvo_pkg.h"
#include "module7/shared/lorvo_bringup.h"
#include "module7/shared/lorvo_cmd.h"
#include "module7/shared/lorvo_flex_pipe.h"

namespace lorvotest {
namespace {

namespace pkg = hwasim::lorvo::pkg;
using hwasim::lorvo::kOpDownloadPackage;
using hwasim::lorvo::kOpPackageList;
using hwasim::lorvo::kOpUpdatePackage;
using hwasim::lorvo::kOpUploadSection;
using hwasim::lorvo::kPkgLoadedName;
using hwasim::lorvo::kPkgLoadedVersion;
using hwasim::lorvo::kPkgMaskHigh;
using hwasim::lorvo::kPkgMaskLow;

using hwasim::lorvo::kOpRequestResource;
constexpr u16 kGlobalConfigLock = hwasim::lorvo::kResourceGlobalConfig;
constexpr u16 kVxlanPort = 4789;
constexpr u16 kGenevePort = 6081;
constexpr u16 kGtpPort = 2152;

// The default package's buffers: tunnel sections, pipeline tables, then a metadata buffer.
pkg::Buffer DefaultBuffer(std::size_t i) {
    return pkg::DefaultPackage().buffers.at(i);
}

std::vector<u8> PackageBytes(const pkg::Package& p) {
    return pkg::Make(p);
}

class LorvoPkgTest : public LorvoTest {
  protected:
    // The tool's open: rings on revision 0, the register mailbox on any other.
    void ToolOpen(u8 revision = 2) {
        Boot("", revision);
        ASSERT_EQ(Open(kUpdateToolFlags), HWA_SUCCESS);
        Model().clearCommands();
    }
    HWA_STATUS Write(std::vector<u8> bytes) {
        return HwaWriteOvexPackage(handle_, bytes.data(), static_cast<u32>(bytes.size()));
    }
    // A shared-code call under tools-queue ownership, as the operations make it.
    template <class Call> lorvo_status Shared(Call call) {
        EXPECT_EQ(_HwaLorvoAcquireToolsAq(handle_), HWA_SUCCESS);
        const lorvo_status status = call(Hw());
        EXPECT_EQ(_HwaLorvoReleaseToolsAq(handle_), HWA_SUCCESS);
        return status;
    }
    static std::size_t GlobalLockRequests() {
        std::size_t n = 0;
        for (const auto& c : Logged(kOpRequestResource)) {
            n += Param16(c, 0) == kGlobalConfigLock ? 1 : 0;
        }
        return n;
    }
    // Whether `p` lies inside the package copy the adapter keeps.
    bool InKeptCopy(const void* p) const {
        const auto* base = static_cast<const u8*>(Hw()->pkg_copy);
        const auto* at = static_cast<const u8*>(p);
        return base != nullptr && at >= base && at < base + Hw()->pkg_size;
    }
    // The tunnel TCAM section of the last update the firmware took: {count, entry addresses}.
    static std::vector<u16> LastTunnelUpdate(std::vector<u8>* data = nullptr) {
        const auto& updates = Model().packageUpdates();
        if (updates.empty() || updates.back().type != LORVO_SID_TUNNEL_TCAM) {
            return {};
        }
        const std::vector<u8>& d = updates.back().data;
        if (data != nullptr) {
            *data = d;
        }
        std::vector<u16> out{lorvo_buf_get16(d.data())};
        for (u32 i = 0; i < out[0] && 4 + (i + 1) * 88 <= d.size(); i++) {
            out.push_back(lorvo_buf_get16(d.data() + 4 + i * 88));
        }
        return out;
    }
};

// ---- the package check ------------------------------------------------------------------------------------

struct MalformedRow {
    pkg::Fault fault;
    lorvo_status verify;
    bool header; // the segment table itself is broken: not even a name can be read
};
const MalformedRow kMalformed[] = {
    {pkg::Fault::Short, LORVO_ERR_BUF_TOO_SHORT, true},
    {pkg::Fault::FormatVersion, LORVO_ERR_CFG, false},
    {pkg::Fault::NoSegments, LORVO_ERR_CFG, true},
    {pkg::Fault::SegmentCountOverflow, LORVO_ERR_BUF_TOO_SHORT, true},
    {pkg::Fault::OffsetTablePastEnd, LORVO_ERR_BUF_TOO_SHORT, true},
    {pkg::Fault::SegmentHeaderPastEnd, LORVO_ERR_BUF_TOO_SHORT, true},
    {pkg::Fault::SegmentOffsetWraps, LORVO_ERR_BUF_TOO_SHORT, true},
    {pkg::Fault::SegmentSizePastEnd, LORVO_ERR_BUF_TOO_SHORT, true},
    {pkg::Fault::SegmentSizeWraps, LORVO_ERR_BUF_TOO_SHORT, true},
    {pkg::Fault::SegmentUnder44, LORVO_ERR_BUF_TOO_SHORT, true},
    {pkg::Fault::MetadataUnder84, LORVO_ERR_BUF_TOO_SHORT, true},
    {pkg::Fault::SegmentNameUnterminated, LORVO_ERR_CFG, false},
    {pkg::Fault::PackageNameUnterminated, LORVO_ERR_CFG, false},
    {pkg::Fault::DeviceTablePastSegment, LORVO_ERR_BUF_TOO_SHORT, false},
    {pkg::Fault::NvmTablePastSegment, LORVO_ERR_BUF_TOO_SHORT, false},
    {pkg::Fault::BufferCountPastSegment, LORVO_ERR_BUF_TOO_SHORT, false},
    {pkg::Fault::SectionCountZero, LORVO_ERR_CFG, false},
    {pkg::Fault::SectionCountOver511, LORVO_ERR_CFG, false},
    {pkg::Fault::DataEndPastBuffer, LORVO_ERR_BUF_TOO_SHORT, false},
    {pkg::Fault::SectionPastBuffer, LORVO_ERR_BUF_TOO_SHORT, false},
    {pkg::Fault::SectionUnaligned, LORVO_ERR_CFG, false},
    {pkg::Fault::LabelsPastSection, LORVO_ERR_BUF_TOO_SHORT, false},
    {pkg::Fault::LabelNameUnterminated, LORVO_ERR_CFG, false},
    {pkg::Fault::TunnelEntriesPastSection, LORVO_ERR_BUF_TOO_SHORT, false},
    {pkg::Fault::TableEntriesPastSection, LORVO_ERR_BUF_TOO_SHORT, false},
    {pkg::Fault::FieldVectorsPastSection, LORVO_ERR_BUF_TOO_SHORT, false},
    {pkg::Fault::VsiGroupOver767, LORVO_ERR_CFG, false},
};

TEST(LorvoPkgCheck, EveryMalformedPackageIsRefusedAndTheDefaultPasses) {
    ASSERT_EQ(std::size(kMalformed), pkg::Faults().size()) << "a fault of the maker without a row here";
    const std::vector<u8> good = PackageBytes(pkg::DefaultPackage());
    EXPECT_EQ(lorvo_verify_pkg(good.data(), static_cast<u32>(good.size())), 0);
    EXPECT_EQ(lorvo_verify_pkg(good.data(), static_cast<u32>(good.size() - 1)), LORVO_ERR_BUF_TOO_SHORT);
    for (const pkg::FaultRow& f : pkg::Faults()) {
        SCOPED_TRACE(std::string(f.name));
        const MalformedRow* row = nullptr;
        for (const MalformedRow& r : kMalformed) {
            row = r.fault == f.fault ? &r : row;
        }
        ASSERT_NE(row, nullptr);
        // Exactly the package's bytes on the heap: a read past them is the sanitizer's to see.
        const std::vector<u8> bytes = pkg::MakeMalformed(f.fault);
        EXPECT_EQ(lorvo_verify_pkg(bytes.data(), static_cast<u32>(bytes.size())), row->verify);
        EXPECT_EQ(lorvo_check_pkg_segments(bytes.data(), static_cast<u32>(bytes.size())) != 0, row->header);
    }
}

// Through the operations: nothing reaches the firmware for a malformed package, the write and the read-back
// refuse it, and the information from the file reads no more than the segment headers.
TEST_F(LorvoPkgTest, MalformedPackagesAreRefusedBeforeAnythingIsSent) {
    ToolOpen();
    for (const MalformedRow& row : kMalformed) {
        std::vector<u8> bytes = pkg::MakeMalformed(row.fault);
        SCOPED_TRACE(static_cast<int>(row.fault));
        const u32 size = static_cast<u32>(bytes.size());
        const HWA_STATUS written = HwaWriteOvexPackage(handle_, bytes.data(), size);
        EXPECT_EQ(written, row.verify == LORVO_ERR_BUF_TOO_SHORT ? HWA_PARAMETER_INVALID
                                                                 : HWA_OVEX_PACKAGE_NOT_LOADED);
        EXPECT_EQ(HwaReadOvexPackageSelected(handle_, bytes.data(), size), HWA_OVEX_PACKAGE_BAD);
        HWA_LORVO_PACKAGE_INFO info{};
        const HWA_STATUS named = HwaGetOvexPackageInfoFromBuffer(handle_, bytes.data(), size, &info);
        EXPECT_EQ(named != HWA_SUCCESS, row.header);
        EXPECT_EQ(AllCommands(), 0u);
        EXPECT_EQ(Hw()->seg, nullptr);
        EXPECT_EQ(Hw()->pkg_copy, nullptr);
    }
    EXPECT_EQ(Write(pkg::MakeMalformed(pkg::Fault::FormatVersion)), HWA_OVEX_PACKAGE_NOT_LOADED);
    EXPECT_TRUE(Said(Messages(), "failed to verify pkg (err: -12)"));
}

// ---- download
// -----------------------------------------------------------------------------------------------

// The default package on both transports: its two configuration buffers go down under the global
// configuration lock, the second as the last, then the mask registers; the copy is kept with the lorvo
// segment in it; a second write finds the package in place.
TEST_F(LorvoPkgTest, LoadKeepsTheCopyAndASecondWriteFindsThePackageInPlace) {
    const pkg::Package p = pkg::DefaultPackage();
    for (u8 revision : {0, 2}) {
        SCOPED_TRACE(revision == 0 ? "rings" : "mailbox");
        ToolOpen(revision);
        const std::vector<u8> bytes = PackageBytes(p);
        ASSERT_EQ(Write(bytes), HWA_SUCCESS);
        const auto downloads = Logged(kOpDownloadPackage);
        ASSERT_EQ(downloads.size(), 2u);
        EXPECT_EQ(Param8(downloads[0], 0), 0);
        EXPECT_EQ(Param8(downloads[1], 0), LORVO_AQC_PKG_LAST_BUF);
        for (std::size_t i = 0; i < 2; i++) {
            EXPECT_EQ(downloads[i].datalen(), lorvo_buf_get16(pkg::LayoutBuffer(p.buffers[i]).data() + 2));
            EXPECT_EQ(downloads[i].flags() & 0x1400, 0x1400);
        }
        EXPECT_EQ(GlobalLockRequests(), 1u);
        EXPECT_TRUE(Model().packageActive());
        EXPECT_EQ(Model().reg(kPkgMaskLow), LORVO_PKG_MASK_LOW_VALUE);
        EXPECT_EQ(Model().reg(kPkgMaskHigh), LORVO_PKG_MASK_HIGH_VALUE);
        ASSERT_NE(Hw()->pkg_copy, nullptr);
        EXPECT_NE(Hw()->pkg_copy, static_cast<const void*>(bytes.data()));
        EXPECT_EQ(Hw()->pkg_size, bytes.size());
        EXPECT_TRUE(InKeptCopy(Hw()->seg));
        EXPECT_EQ(lorvo_buf_get32(static_cast<const u8*>(Hw()->seg)), LORVO_SEG_TYPE_LORVO);
        EXPECT_EQ(std::memcmp(Hw()->pkg_ver, kPkgLoadedVersion.data(), 4), 0);
        EXPECT_STREQ(reinterpret_cast<const char*>(Hw()->pkg_name), kPkgLoadedName);
        EXPECT_TRUE(Said(Messages(), std::string("Pkg: 1.3.30.0, ") + kPkgLoadedName));

        HWA_LORVO_PACKAGE_INFO active{};
        ASSERT_EQ(HwaGetOvexPackageInfo(handle_, &active), HWA_SUCCESS);
        EXPECT_EQ(std::memcmp(active.Version, kPkgLoadedVersion.data(), 4), 0);
        EXPECT_STREQ(active.Name, kPkgLoadedName);

        Model().clearCommands();
        void* kept = Hw()->pkg_copy;
        EXPECT_EQ(Write(bytes), HWA_OVEX_PACKAGE_ALREADY_LOADED);
        EXPECT_TRUE(Logged(kOpDownloadPackage).empty());
        const std::vector<std::string> lines = Messages();
        EXPECT_TRUE(Said(lines, "package previously loaded - no work."));
        EXPECT_TRUE(Said(lines, "package load failed, -103"));
        EXPECT_EQ(Hw()->pkg_copy, kept);
        EXPECT_TRUE(InKeptCopy(Hw()->seg));
    }
}

// Which buffers go down, and what a refusal gives: the complement of the firmware's error info, never a
// success; a refused load keeps nothing.
TEST_F(LorvoPkgTest, DownloadBuffersAndRefusals) {
    const pkg::Buffer meta = DefaultBuffer(2);
    const struct {
        const char* name;
        std::vector<pkg::Buffer> buffers;
        u32 reject, errorInfo;
        HWA_STATUS status;
        const char* said;
        std::vector<u8> lastBits; // byte 16 of each download
        bool loaded;
    } rows[] = {
        {"metadata buffer first", {meta, DefaultBuffer(0)}, 0, 0, HWA_SUCCESS, nullptr, {}, true},
        {"no buffers", {}, 0, 0, HWA_PARAMETER_INVALID, "package load failed, -1", {}, false},
        {"metadata second",
         {DefaultBuffer(0), meta, DefaultBuffer(1)},
         0,
         0,
         HWA_SUCCESS,
         nullptr,
         {1},
         true},
        {"one buffer", {DefaultBuffer(1)}, 0, 0, HWA_SUCCESS, nullptr, {1}, true},
        {"security error 25",
         {DefaultBuffer(0), DefaultBuffer(1)},
         1,
         25,
         HWA_OVEX_PACKAGE_SECURITY_ERROR,
         "Pkg download failed: err -26 off 77 inf 25",
         {0},
         false},
        {"error info 0",
         {DefaultBuffer(0), DefaultBuffer(1)},
         2,
         0,
         HWA_PARAMETER_INVALID,
         "Pkg download failed: err -1 off 77 inf 0",
         {0, 1},
         false},
        // All ones: its complement 0 would read as a loaded package.
        {"error info all ones",
         {DefaultBuffer(0), DefaultBuffer(1)},
         1,
         0xFFFFFFFF,
         HWA_OVEX_PACKAGE_NOT_LOADED,
         "Pkg download failed: err -100 off 77 inf -1",
         {0},
         false},
    };
    for (u8 revision : {0, 2}) {
        for (const auto& row : rows) {
            SCOPED_TRACE(std::string(row.name) + (revision == 0 ? ", rings" : ", mailbox"));
            ToolOpen(revision);
            Knobs().pkgReject = row.reject;
            Knobs().pkgErrorInfo = row.errorInfo;
            Knobs().pkgErrorOffset = 77;
            pkg::Package p = pkg::DefaultPackage();
            p.buffers = row.buffers;
            EXPECT_EQ(Write(PackageBytes(p)), row.status);
            if (row.said != nullptr) {
                EXPECT_TRUE(Said(Messages(), row.said));
            }
            std::vector<u8> lastBits;
            for (const auto& c : Logged(kOpDownloadPackage)) {
                lastBits.push_back(Param8(c, 0));
            }
            EXPECT_EQ(lastBits, row.lastBits);
            // No lock is taken for a package that downloads nothing.
            EXPECT_EQ(GlobalLockRequests(), row.lastBits.empty() ? 0u : 1u);
            EXPECT_EQ(Hw()->seg != nullptr, row.loaded);
            EXPECT_EQ(Hw()->pkg_copy != nullptr, row.loaded);
            EXPECT_EQ(Model().reg(kPkgMaskLow), row.loaded ? LORVO_PKG_MASK_LOW_VALUE : 0u);
        }
    }
}

// The firmware's package list: each entry printed with its flags, the active one recorded.
TEST_F(LorvoPkgTest, PackageListFlagsAndTheActiveVersion) {
    ToolOpen();
    Model().packageList() = {
        {{1, 2, 3, 4}, "first", true, false, false, false},
        {{5, 6, 7, 8}, "second", true, true, false, false},
    };
    HWA_LORVO_PACKAGE_INFO info{};
    ASSERT_EQ(HwaGetOvexPackageInfo(handle_, &info), HWA_SUCCESS);
    EXPECT_EQ(std::vector<u8>(info.Version, info.Version + 4), (std::vector<u8>{5, 6, 7, 8}));
    EXPECT_STREQ(info.Name, "second");
    const std::vector<std::string> lines = Messages();
    EXPECT_TRUE(Said(lines, "Pkg[0]: 1.2.3.4,first,N"));
    EXPECT_TRUE(Said(lines, "Pkg[1]: 5.6.7.8,second,AN"));
    ASSERT_EQ(Logged(kOpPackageList).size(), 1u);
    EXPECT_EQ(Logged(kOpPackageList)[0].datalen(), LORVO_PKG_INFO_LIST_BYTES);

    Model().packageList() = {{{9, 9, 9, 9}, "everything", true, true, true, true}};
    ASSERT_EQ(HwaGetOvexPackageInfo(handle_, &info), HWA_SUCCESS);
    EXPECT_TRUE(Said(Messages(), "Pkg[0]: 9.9.9.9,everything,ABMN"));

    Knobs().fwReturnCode = 5;
    Knobs().fwReturnOpcode = kOpPackageList;
    EXPECT_EQ(HwaGetOvexPackageInfo(handle_, &info), HWA_DEVICE_INFORMATION_UNAVAILABLE);
    EXPECT_EQ(HwaGetOvexPackageInfo(handle_, nullptr), HWA_PARAMETER_INVALID);
}

// ---- tunnels
// ------------------------------------------------------------------------------------------------

// The default package's tunnel labels: the first matching prefix names the type, so a GTP-C TEID label takes
// the GTP-C type and a VXLAN-GPE label the VXLAN type; a label no prefix begins is skipped.
TEST_F(LorvoPkgTest, TunnelLabelsByFirstMatchingPrefix) {
    ToolOpen();
    ASSERT_EQ(Write(PackageBytes(pkg::DefaultPackage())), HWA_SUCCESS);
    const lorvo_tunnel_table& t = Hw()->tnl;
    ASSERT_EQ(t.count, 4u);
    const u32 types[] = {LORVO_TNL_VXLAN, LORVO_TNL_GENEVE, LORVO_TNL_GTPC, LORVO_TNL_VXLAN};
    for (u32 i = 0; i < 4; i++) {
        EXPECT_EQ(t.tbl[i].type, types[i]) << i;
        EXPECT_EQ(t.tbl[i].tcam_addr, 10 + i);
        EXPECT_EQ(t.tbl[i].valid, 1u);
        EXPECT_EQ(t.tbl[i].in_use, 0u);
        EXPECT_TRUE(InKeptCopy(t.tbl[i].tcam_entry));
        EXPECT_EQ(lorvo_buf_get16(t.tbl[i].tcam_entry), 10 + i);
    }

    // Seventeen matching labels, one without a TCAM entry: sixteen entries, that one not valid.
    std::vector<pkg::Label> labels;
    for (u16 i = 0; i < 17; i++) {
        labels.push_back({static_cast<u16>(i == 0 ? 99 : 10 + i % 4), "TNL_GENEVE_" + std::to_string(i)});
    }
    pkg::Package p = pkg::DefaultPackage();
    p.buffers[0].sections[1] = pkg::LabelSection(LORVO_SID_LBL_TUNNEL, labels);
    std::vector<u8> bytes = PackageBytes(p);
    ASSERT_EQ(lorvo_verify_pkg(bytes.data(), static_cast<u32>(bytes.size())), 0);
    EXPECT_EQ(lorvo_scan_tunnel_labels(Hw(), lorvo_find_seg_in_pkg(Hw(), LORVO_SEG_TYPE_LORVO, bytes.data())),
              16);
    EXPECT_EQ(Hw()->tnl.tbl[0].valid, 0u);
    EXPECT_EQ(Hw()->tnl.tbl[0].tcam_entry, nullptr);
    EXPECT_EQ(Hw()->tnl.tbl[15].valid, 1u);
    EXPECT_EQ(lorvo_scan_tunnel_labels(Hw(), nullptr), 0);
    EXPECT_EQ(Hw()->tnl.count, 0u);
}

// Adding, removing and replaying tunnel ports: each change one update under the change lock, the port in
// bytes 15-16 of the entry's key, a removal sending the entries as the package holds them.
TEST_F(LorvoPkgTest, TunnelPortsAddRemoveAndReplay) {
    ToolOpen();
    ASSERT_EQ(Write(PackageBytes(pkg::DefaultPackage())), HWA_SUCCESS);
    Model().clearCommands();
    const lorvo_tunnel_table& t = Hw()->tnl;

    ASSERT_EQ(Shared([](lorvo_hw* hw) { return lorvo_add_tunnel_port(hw, LORVO_TNL_VXLAN, kVxlanPort); }), 0);
    std::vector<u8> sent;
    EXPECT_EQ(LastTunnelUpdate(&sent), (std::vector<u16>{1, 10}));
    ASSERT_EQ(sent.size(), 92u);
    const u8* key = sent.data() + 4 + LORVO_TUNNEL_TCAM_KEY_AT;
    EXPECT_EQ(key[15], static_cast<u8>(~(kVxlanPort & 0xFF)));
    EXPECT_EQ(key[16], static_cast<u8>(~(kVxlanPort >> 8)));
    EXPECT_EQ(key[20 + 15], kVxlanPort & 0xFF);
    EXPECT_EQ(key[20 + 16], kVxlanPort >> 8);
    EXPECT_EQ(std::memcmp(sent.data() + 4, t.tbl[0].tcam_entry, 4 + 15), 0); // the rest as the package has it
    EXPECT_EQ(Logged(kOpUpdatePackage).size(), 1u);
    EXPECT_EQ(Param8(Logged(kOpUpdatePackage)[0], 0), LORVO_AQC_PKG_LAST_BUF);
    EXPECT_EQ(t.tbl[0].in_use, 1u);
    EXPECT_EQ(t.tbl[0].port, kVxlanPort);

    const struct {
        const char* name;
        u32 type;
        u16 port;
        lorvo_status status;
    } adds[] = {
        {"a port already programmed", LORVO_TNL_GENEVE, kVxlanPort, LORVO_ERR_ALREADY_EXISTS},
        {"the GTP-C entry", LORVO_TNL_GTPC, kGtpPort, 0},
        {"the one GENEVE entry", LORVO_TNL_GENEVE, kGenevePort, 0},
        {"no GENEVE entry left", LORVO_TNL_GENEVE, 6082, LORVO_ERR_OUT_OF_RANGE},
        {"the type the prefix quirk hides", LORVO_TNL_GTPC_TEID, 2123, LORVO_ERR_OUT_OF_RANGE},
        {"the row never reached", LORVO_TNL_GTP, 2123, LORVO_ERR_OUT_OF_RANGE},
    };
    for (const auto& a : adds) {
        EXPECT_EQ(Shared([&](lorvo_hw* hw) { return lorvo_add_tunnel_port(hw, a.type, a.port); }), a.status)
            << a.name;
    }
    EXPECT_EQ(Shared([](lorvo_hw* hw) { return lorvo_remove_tunnel_ports(hw, 1234, FALSE); }),
              LORVO_ERR_PARAM);

    // Replay after a reset: every programmed port removed and added again, in table order.
    Model().clearCommands();
    const std::size_t updatesBefore = Model().packageUpdates().size();
    ASSERT_EQ(Shared([](lorvo_hw* hw) { return lorvo_replay_tunnels(hw); }), 0);
    EXPECT_EQ(Model().packageUpdates().size() - updatesBefore, 6u);
    for (u32 i : {0u, 1u, 2u}) {
        EXPECT_EQ(t.tbl[i].in_use, 1u) << i;
    }
    EXPECT_TRUE(Said(Messages(), "lorvo_replay_tunnels"));

    // A refused removal changes nothing; a later one takes only what it selects.
    Knobs().pkgUpdateReject = 1;
    EXPECT_EQ(Shared([](lorvo_hw* hw) { return lorvo_remove_tunnel_ports(hw, 0, TRUE); }),
              LORVO_ERR_AQ_ERROR);
    EXPECT_TRUE(Said(Messages(), "Update pkg failed: err -100"));
    Knobs().pkgUpdateReject = 0;
    for (u32 i : {0u, 1u, 2u}) {
        EXPECT_EQ(t.tbl[i].in_use, 1u) << i;
        EXPECT_EQ(t.tbl[i].marked, 0u) << i;
    }
    ASSERT_EQ(Shared([](lorvo_hw* hw) { return lorvo_remove_tunnel_ports(hw, kGenevePort, FALSE); }), 0);
    EXPECT_EQ(t.tbl[1].in_use, 0u);
    EXPECT_EQ(t.tbl[0].in_use, 1u);
    EXPECT_EQ(t.tbl[2].in_use, 1u);

    // Removing all with entries 0 and 2 in use: entry 0 in slot 0, entry 2 in slot 1, both as the package
    // holds them (no port).
    ASSERT_EQ(Shared([](lorvo_hw* hw) { return lorvo_remove_tunnel_ports(hw, 0, TRUE); }), 0);
    EXPECT_EQ(LastTunnelUpdate(&sent), (std::vector<u16>{2, 10, 12}));
    ASSERT_EQ(sent.size(), 4u + 2 * 88);
    EXPECT_EQ(std::memcmp(sent.data() + 4, t.tbl[0].tcam_entry, 88), 0);
    EXPECT_EQ(std::memcmp(sent.data() + 4 + 88, t.tbl[2].tcam_entry, 88), 0);
    for (u32 i = 0; i < t.count; i++) {
        EXPECT_EQ(t.tbl[i].in_use, 0u) << i;
        EXPECT_EQ(t.tbl[i].port, 0u) << i;
        EXPECT_EQ(t.tbl[i].marked, 0u) << i;
    }
    EXPECT_EQ(Shared([](lorvo_hw* hw) { return lorvo_remove_tunnel_ports(hw, 0, TRUE); }), LORVO_ERR_PARAM);
}

// Replay visits every entry, not only those before the first free one: with entry 0 free, the port on
// entry 1 is programmed again. An add the firmware refuses leaves the port recorded, so that the next replay
// programs it.
TEST_F(LorvoPkgTest, TunnelReplayVisitsEveryEntry) {
    ToolOpen();
    ASSERT_EQ(Write(PackageBytes(pkg::DefaultPackage())), HWA_SUCCESS);
    const lorvo_tunnel_table& t = Hw()->tnl;
    ASSERT_EQ(Shared([](lorvo_hw* hw) { return lorvo_add_tunnel_port(hw, LORVO_TNL_GENEVE, kGenevePort); }),
              0);
    ASSERT_EQ(t.tbl[0].in_use, 0u);
    ASSERT_EQ(t.tbl[1].in_use, 1u);

    std::size_t before = Model().packageUpdates().size();
    ASSERT_EQ(Shared([](lorvo_hw* hw) { return lorvo_replay_tunnels(hw); }), 0);
    EXPECT_EQ(Model().packageUpdates().size() - before, 2u) << "removed and added again";
    std::vector<u8> sent;
    EXPECT_EQ(LastTunnelUpdate(&sent), (std::vector<u16>{1, 11}));
    EXPECT_EQ(t.tbl[1].in_use, 1u);
    EXPECT_EQ(t.tbl[1].port, kGenevePort);

    Knobs().fwReturnCode = LORVO_AQ_RC_ENOSPC;
    Knobs().fwReturnOpcode = kOpUpdatePackage;
    Knobs().fwReturnSkip = 1; // the removal goes through, the add is refused
    (void)Messages();
    EXPECT_EQ(Shared([](lorvo_hw* hw) { return lorvo_replay_tunnels(hw); }), LORVO_ERR_AQ_ERROR);
    EXPECT_TRUE(Said(Messages(), "ERR: 0xffffff9c - create tunnel port 0x17c1"));
    EXPECT_EQ(t.tbl[1].in_use, 1u);
    EXPECT_EQ(t.tbl[1].port, kGenevePort);
    Knobs().fwReturnCode = 0;
    before = Model().packageUpdates().size();
    ASSERT_EQ(Shared([](lorvo_hw* hw) { return lorvo_replay_tunnels(hw); }), 0);
    EXPECT_EQ(Model().packageUpdates().size() - before, 2u);
    EXPECT_EQ(LastTunnelUpdate(), (std::vector<u16>{1, 11}));
}

// The tunnel entries point into the kept copy: a load that keeps no copy leaves them on the copy still kept,
// and releasing the copy empties the table, so that no port is ever built from freed memory.
TEST_F(LorvoPkgTest, TunnelTableFollowsTheKeptCopy) {
    ToolOpen();
    const std::vector<u8> bytes = PackageBytes(pkg::DefaultPackage());
    ASSERT_EQ(Write(bytes), HWA_SUCCESS);
    ASSERT_EQ(Shared([](lorvo_hw* hw) { return lorvo_add_tunnel_port(hw, LORVO_TNL_VXLAN, kVxlanPort); }), 0);

    EXPECT_EQ(Write(bytes), HWA_OVEX_PACKAGE_ALREADY_LOADED);
    EXPECT_EQ(Hw()->tnl.count, 4u);
    EXPECT_EQ(Hw()->tnl.tbl[0].port, kVxlanPort);
    for (u32 i = 0; i < 4; i++) {
        EXPECT_TRUE(InKeptCopy(Hw()->tnl.tbl[i].tcam_entry)) << i;
    }
    EXPECT_EQ(Shared([](lorvo_hw* hw) { return lorvo_add_tunnel_port(hw, LORVO_TNL_GENEVE, kGenevePort); }),
              0);

    // A reset clears the firmware's package: a new load keeps its own copy and lets the earlier one go.
    const void* earlier = Hw()->pkg_copy;
    ASSERT_EQ(Shared([](lorvo_hw* hw) { return lorvo_trigger_reset(hw, LORVO_RESET_CORER); }), 0);
    ASSERT_FALSE(Model().packageActive());
    ASSERT_EQ(Write(bytes), HWA_SUCCESS);
    EXPECT_NE(Hw()->pkg_copy, earlier);
    EXPECT_TRUE(InKeptCopy(Hw()->seg));
    EXPECT_TRUE(InKeptCopy(Hw()->tnl.tbl[0].tcam_entry));
    EXPECT_EQ(Hw()->tnl.tbl[0].in_use, 0u);

    lorvo_release_pkg_copy(Hw());
    EXPECT_EQ(Hw()->seg, nullptr);
    EXPECT_EQ(Hw()->pkg_copy, nullptr);
    EXPECT_EQ(Hw()->pkg_size, 0u);
    EXPECT_EQ(Hw()->tnl.count, 0u);
    EXPECT_EQ(Shared([](lorvo_hw* hw) { return lorvo_add_tunnel_port(hw, LORVO_TNL_GTPC, kGtpPort); }),
              LORVO_ERR_OUT_OF_RANGE);
    EXPECT_EQ(Shared([](lorvo_hw* hw) { return lorvo_replay_tunnels(hw); }), 0);
}

// ---- walks
// --------------------------------------------------------------------------------------------------

// Labels found by exact name across sections of the same type; field vectors numbered from the section's
// first profile; an entry callback never gives an entry past its section's size or its limit.
TEST(LorvoPkgWalk, LabelsFieldVectorsAndEntryBounds) {
    pkg::Package p = pkg::DefaultPackage();
    p.buffers[1].sections.push_back(pkg::LabelSection(LORVO_SID_LBL_TUNNEL, {{21, "SECOND_SECTION"}}));
    const std::vector<u8> bytes = PackageBytes(p);
    ASSERT_EQ(lorvo_verify_pkg(bytes.data(), static_cast<u32>(bytes.size())), 0);
    std::vector<u8> file = bytes;
    const u8* seg = lorvo_find_seg_in_pkg(nullptr, LORVO_SEG_TYPE_LORVO, file.data());
    ASSERT_NE(seg, nullptr);
    u16 value = 0;
    EXPECT_EQ(lorvo_lookup_label_value(seg, "TNL_GENEVE_PORT", LORVO_SID_LBL_TUNNEL, &value), 0);
    EXPECT_EQ(value, 11);
    EXPECT_EQ(lorvo_lookup_label_value(seg, "SECOND_SECTION", LORVO_SID_LBL_TUNNEL, &value), 0);
    EXPECT_EQ(value, 21);
    EXPECT_EQ(lorvo_lookup_label_value(seg, "TNL_GENEVE", LORVO_SID_LBL_TUNNEL, &value), LORVO_ERR_CFG);
    EXPECT_EQ(lorvo_lookup_label_value(nullptr, "TNL_GENEVE_PORT", LORVO_SID_LBL_TUNNEL, &value),
              LORVO_ERR_PARAM);
    lorvo_pkg_walk state{};
    EXPECT_EQ(lorvo_walk_labels(seg, 0x38, &state, &value), nullptr);

    const u8* entry = reinterpret_cast<const u8*>(1);
    EXPECT_EQ(lorvo_lookup_tunnel_tcam_entry(seg, 13, &entry), 0);
    EXPECT_EQ(lorvo_buf_get16(entry), 13);
    EXPECT_EQ(lorvo_lookup_tunnel_tcam_entry(seg, 14, &entry), LORVO_ERR_CFG);
    EXPECT_EQ(entry, nullptr);

    state = {};
    u32 profile = 0;
    std::vector<u32> profiles;
    for (const u8* fv = lorvo_walk_pkg_entries(seg, &state, LORVO_SID_SWITCH_FV, &profile, lorvo_fv_entry_at);
         fv != nullptr; fv = lorvo_walk_pkg_entries(nullptr, &state, 0, &profile, nullptr)) {
        profiles.push_back(profile);
    }
    ASSERT_FALSE(profiles.empty());
    for (std::size_t i = 1; i < profiles.size(); i++) {
        EXPECT_EQ(profiles[i], profiles[0] + i);
    }

    // A section whose count promises more than it holds.
    std::vector<u8> section(4 + 2 * 88, 0);
    lorvo_buf_put16(section.data(), 5);
    const u16 size = static_cast<u16>(section.size());
    EXPECT_NE(lorvo_tunnel_tcam_entry_at(0x38, section.data(), size, 1, nullptr), nullptr);
    EXPECT_EQ(lorvo_tunnel_tcam_entry_at(0x38, section.data(), size, 2, nullptr), nullptr);
    EXPECT_EQ(lorvo_tunnel_tcam_entry_at(0x39, section.data(), size, 0, nullptr), nullptr);
    EXPECT_EQ(lorvo_label_entry_at(LORVO_SID_LBL_TUNNEL, section.data(), size, 1, nullptr),
              section.data() + 2 + 66);
    EXPECT_EQ(lorvo_label_entry_at(LORVO_SID_LBL_TUNNEL, section.data(), size, 2, nullptr), nullptr);
    // Past the size a section can have, the entry limits still hold.
    std::vector<u8> big(8000, 0);
    lorvo_buf_put16(big.data(), 100);
    EXPECT_EQ(lorvo_label_entry_at(LORVO_SID_LBL_TUNNEL, big.data(), 8000, 61, nullptr),
              big.data() + 2 + 61 * 66);
    EXPECT_EQ(lorvo_label_entry_at(LORVO_SID_LBL_TUNNEL, big.data(), 8000, 62, nullptr), nullptr);
    EXPECT_EQ(lorvo_tunnel_tcam_entry_at(0x38, big.data(), 8000, 46, nullptr), big.data() + 4 + 46 * 88);
    EXPECT_EQ(lorvo_tunnel_tcam_entry_at(0x38, big.data(), 8000, 47, nullptr), nullptr);
}

// ---- the package operations ----------------------------------------------------------------------------

TEST_F(LorvoPkgTest, InformationFromAFile) {
    ToolOpen();
    pkg::Package both = pkg::DefaultPackage();
    both.lorvoVersion = {9, 8, 7, 6};
    pkg::Package lorvoOnly = both;
    lorvoOnly.metadata = false;
    pkg::Package neither = both;
    neither.metadata = false;
    neither.lorvo = false;
    neither.others = {pkg::OtherSegment{}};
    const struct {
        const char* name;
        std::vector<u8> bytes;
        HWA_STATUS status;
        std::vector<u8> version;
        std::string text;
    } rows[] = {
        {"11 bytes", pkg::MakeMalformed(pkg::Fault::Short), HWA_PARAMETER_INVALID, {0, 0, 0, 0}, ""},
        {"no segments", pkg::MakeMalformed(pkg::Fault::NoSegments), HWA_OVEX_PACKAGE_BAD, {0, 0, 0, 0}, ""},
        {"metadata preferred", PackageBytes(both), HWA_SUCCESS, {1, 3, 30, 0}, kPkgLoadedName},
        {"lorvo segment alone", PackageBytes(lorvoOnly), HWA_SUCCESS, {9, 8, 7, 6}, lorvoOnly.lorvoName},
        {"neither segment", PackageBytes(neither), HWA_OVEX_PACKAGE_BAD, {0, 0, 0, 0}, ""},
        {"wrong format version still names it",
         pkg::MakeMalformed(pkg::Fault::FormatVersion),
         HWA_SUCCESS,
         {1, 3, 30, 0},
         kPkgLoadedName},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<u8> bytes = row.bytes;
        HWA_LORVO_PACKAGE_INFO info;
        std::memset(&info, 0xAB, sizeof(info));
        EXPECT_EQ(
            HwaGetOvexPackageInfoFromBuffer(handle_, bytes.data(), static_cast<u32>(bytes.size()), &info),
            row.status);
        EXPECT_EQ(std::vector<u8>(info.Version, info.Version + 4), row.version);
        EXPECT_EQ(std::string(info.Name, strnlen(info.Name, sizeof(info.Name))), row.text);
    }
    EXPECT_TRUE(Said(Messages(), "Lorvo Pkg: 9.8.7.6, " + lorvoOnly.lorvoName));
    std::vector<u8> bytes = PackageBytes(both);
    EXPECT_EQ(HwaGetOvexPackageInfoFromBuffer(handle_, bytes.data(), static_cast<u32>(bytes.size()), nullptr),
              HWA_PARAMETER_INVALID);
    EXPECT_EQ(AllCommands(), 0u);
}

// The read-back uploads the configuration buffers into the caller's package, stopping before the first
// metadata buffer; the self test loads and reads back.
TEST_F(LorvoPkgTest, ReadBackAndSelfTest) {
    const pkg::Buffer meta = DefaultBuffer(2);
    const struct {
        const char* name;
        std::vector<pkg::Buffer> buffers;
        std::size_t uploads;
    } rows[] = {
        {"default package", pkg::DefaultPackage().buffers, 2},
        {"single buffer", {DefaultBuffer(0)}, 1},
        {"metadata second", {DefaultBuffer(1), meta, DefaultBuffer(0)}, 1},
    };
    for (u8 revision : {0, 2}) { // the tools queue's rings, then its mailbox
        for (const auto& row : rows) {
            SCOPED_TRACE(row.name);
            SCOPED_TRACE(static_cast<int>(revision));
            ToolOpen(revision);
            pkg::Package p = pkg::DefaultPackage();
            p.buffers = row.buffers;
            std::vector<u8> bytes = PackageBytes(p);
            EXPECT_EQ(HwaTestOvexPackage(handle_, bytes.data(), static_cast<u32>(bytes.size())), HWA_SUCCESS);
            EXPECT_EQ(Logged(kOpUploadSection).size(), row.uploads);
            EXPECT_EQ(bytes, PackageBytes(p));
            EXPECT_EQ(Interface()->ToolsQueueRefCount, 0);
        }
    }

    // The device's view differing in one byte of the first buffer: the self test names that byte of the file.
    ToolOpen();
    Knobs().pkgUploadFlip = 20;
    std::vector<u8> flipped = PackageBytes(pkg::DefaultPackage());
    EXPECT_EQ(HwaTestOvexPackage(handle_, flipped.data(), static_cast<u32>(flipped.size())),
              HWA_OVEX_PACKAGE_READ_FAILED);
    const std::size_t differing = pkg::BufferTableAt(flipped) + 4 + 20;
    EXPECT_TRUE(Said(Messages(), "failed on " + std::to_string(differing) + " byte"));
    EXPECT_EQ(flipped, PackageBytes(pkg::DefaultPackage())); // the caller's bytes stay as they were

    // Refusals of the read-back.
    ToolOpen();
    ASSERT_EQ(Write(PackageBytes(pkg::DefaultPackage())), HWA_SUCCESS);
    pkg::Package metaFirst = pkg::DefaultPackage();
    metaFirst.buffers = {meta, DefaultBuffer(0)};
    pkg::Package noLorvo = pkg::DefaultPackage();
    noLorvo.lorvo = false;
    pkg::Package noBuffers = pkg::DefaultPackage();
    noBuffers.buffers = {};
    for (const pkg::Package& p : {metaFirst, noLorvo, noBuffers}) {
        std::vector<u8> bytes = PackageBytes(p);
        Model().clearCommands();
        EXPECT_EQ(HwaReadOvexPackageSelected(handle_, bytes.data(), static_cast<u32>(bytes.size())),
                  HWA_OVEX_PACKAGE_BAD);
        EXPECT_EQ(AllCommands(), 0u);
    }
    std::vector<u8> bytes = PackageBytes(pkg::DefaultPackage());
    Knobs().fwReturnCode = 5;
    Knobs().fwReturnOpcode = kOpUploadSection;
    EXPECT_EQ(HwaReadOvexPackageSelected(handle_, bytes.data(), static_cast<u32>(bytes.size())),
              HWA_OVEX_PACKAGE_READ_FAILED);
    EXPECT_EQ(Logged(kOpUploadSection).size(), 1u);
    Knobs().fwReturnCode = 0;
    // A second self test finds the package in place: the write's warning is its result.
    EXPECT_EQ(HwaTestOvexPackage(handle_, bytes.data(), static_cast<u32>(bytes.size())),
              HWA_OVEX_PACKAGE_ALREADY_LOADED);
    EXPECT_TRUE(Said(Messages(), "failed to write pkg - err: 86a1021"));

    // The global configuration lock held by another agent for good: nothing is read or loaded.
    ToolOpen();
    Model().holdResource(kGlobalConfigLock, 0);
    EXPECT_EQ(HwaReadOvexPackageSelected(handle_, bytes.data(), static_cast<u32>(bytes.size())),
              HWA_GLOBAL_CONFIG_LOCK_FAILED);
    EXPECT_EQ(Write(bytes), HWA_OVEX_PACKAGE_NOT_LOADED);
    EXPECT_TRUE(Logged(kOpUploadSection).empty());
    EXPECT_TRUE(Logged(kOpDownloadPackage).empty());
}

} // namespace
} // namespace lorvotest
