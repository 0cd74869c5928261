// Capability discovery: the list command on the wire, the records stored into the device or PF block by
// their ids, and the port count and partition numbers worked out after them.
#include <cstring>

#include "quillo_fixture.h"
#include "module5/shared/quillo_caps.h"

namespace {

using namespace quillotest;

class QuilloCapabilities : public QuilloTest {};

struct Record {
    u16 id;
    u8 major;
    u32 number;
    u32 logical;
    u32 physical;
};

std::vector<u8> Records(const std::vector<Record>& records) {
    std::vector<u8> out(records.size() * QUILLO_CAPABILITY_RECORD_BYTES, 0);
    for (size_t i = 0; i < records.size(); i++) {
        u8* r = out.data() + i * QUILLO_CAPABILITY_RECORD_BYTES;
        const Record& c = records[i];
        std::memcpy(r, &c.id, 2);
        r[2] = c.major;
        std::memcpy(r + 4, &c.number, 4);
        std::memcpy(r + 8, &c.logical, 4);
        std::memcpy(r + 12, &c.physical, 4);
    }
    return out;
}

TEST_F(QuilloCapabilities, TheListCommandOnTheWire) {
    ASSERT_NO_FATAL_FAILURE(StartWithQueue("derived_caps = false"));
    std::vector<u8> buffer(1536, 0);
    u16 needed = 0xFFFF;
    EXPECT_EQ(quillo_aq_discover_capabilities(hw(), buffer.data(), 1536, &needed, 0x0001, NULL),
              QUILLO_STATUS_BAD_PARAMETER);
    EXPECT_TRUE(Commands().empty()) << "a wrong list type sends nothing";
    EXPECT_EQ(needed, 0xFFFF);

    for (u16 list : {u16{0x000A}, u16{0x000B}}) {
        SCOPED_TRACE(list);
        Model().clearCommands();
        EXPECT_EQ(quillo_aq_discover_capabilities(hw(), buffer.data(), 1536, &needed, list, NULL),
                  QUILLO_STATUS_OK);
        const std::vector<CommandRecord> taken = CommandsOf(list);
        ASSERT_EQ(taken.size(), 1u);
        EXPECT_EQ(taken[0].flags & 0x3600, 0x3200) << "firmware to host, large above 512 bytes";
        EXPECT_EQ(taken[0].dataLength, 1536);
        EXPECT_EQ(needed, 0) << "the firmware's data length of an empty list";
        EXPECT_EQ(CommandsOf(0xFF03).size(), 4u) << "the four port registers read after the records";
    }
    Model().clearCommands();
    EXPECT_EQ(quillo_aq_discover_capabilities(hw(), buffer.data(), 512, &needed, 0x000A, NULL),
              QUILLO_STATUS_OK);
    EXPECT_EQ(CommandsOf(0x000A).at(0).flags & 0x3600, 0x3000);
}

TEST_F(QuilloCapabilities, RecordsAreStoredByTheirIds) {
    ASSERT_NO_FATAL_FAILURE(StartWithQueue());
    const std::vector<u8> answer = Records({
        {1, 1, 3, 0, 0},     // switch mode
        {2, 2, 4, 7, 0},     // management mode, MCTP from revision 2
        {5, 1, 0xFF, 0, 0},  // valid functions
        {8, 1, 6, 9, 0x5},   // WoL proxy
        {18, 1, 2, 0, 0},    // SR-IOV with number 2: left as it was
        {19, 1, 32, 64, 0},  // VFs
        {24, 1, 1, 0x3, 4},  // DCB
        {33, 1, 1, 0, 0},    // FCoE: noted and cleared
        {64, 1, 512, 7, 0},  // RSS
        {65, 1, 64, 0, 128}, // receive queues and base
        {97, 1, 1, 0, 3},    // LED pin 3
        {97, 1, 1, 0, 30},   // LED pin 30: printed, not stored
        {99, 1, 1, 2, 1},    // MDIO port
        {100, 1, 0x1234, 0x5678, 0},
        {241, 2, 0x2, 5, 6}, // Flex10, revision 2: bit 1 only
        {0, 1, 1, 1, 1},     // unknown ids are skipped
        {243, 1, 1, 1, 1},
    });
    hw()->pf_id = 5;
    quillo_store_capabilities(hw(), answer.data(), (u32)(answer.size() / QUILLO_CAPABILITY_RECORD_BYTES),
                              0x000A);
    const quillo_capabilities& c = hw()->func_caps;
    EXPECT_EQ(c.switch_mode, 3u);
    EXPECT_EQ(c.management_mode, 4u);
    EXPECT_EQ(c.mng_protocols_over_mctp, 7u);
    EXPECT_EQ(c.valid_functions, 0xFFu);
    EXPECT_EQ(hw()->num_wol_proxy_filters, 6);
    EXPECT_EQ(hw()->wol_proxy_vsi_seid, 9);
    EXPECT_EQ(c.apm_wol_support, 1);
    EXPECT_EQ(c.acpi_prog_method, 0);
    EXPECT_EQ(c.proxy_support, 1);
    EXPECT_EQ(c.sr_iov_1_1, 0);
    EXPECT_EQ(c.num_vfs, 32u);
    EXPECT_EQ(c.vf_base_id, 64u);
    EXPECT_EQ(c.dcb, 1);
    EXPECT_EQ(c.enabled_tcmap, 3u);
    EXPECT_EQ(c.maxtc, 4u);
    EXPECT_EQ(c.fcoe, 0);
    EXPECT_EQ(c.rss, 1);
    EXPECT_EQ(c.rss_table_size, 512u);
    EXPECT_EQ(c.rss_table_entry_width, 7u);
    EXPECT_EQ(c.num_rx_qp, 64u);
    EXPECT_EQ(c.base_queue, 128u);
    EXPECT_EQ(c.led[3], 1);
    EXPECT_EQ(c.mdio_port_num, 1u);
    EXPECT_EQ(c.mdio_port_mode, 2u);
    EXPECT_EQ(c.wr_csr_prot, 0x0000567800001234ull);
    EXPECT_EQ(c.flex10_enable, 0);
    EXPECT_EQ(c.flex10_capable, 1);
    EXPECT_EQ(c.flex10_mode, 5u);
    EXPECT_EQ(c.flex10_status, 6u);
    EXPECT_EQ(hw()->dev_caps.switch_mode, 0u) << "the PF list fills the PF block only";

    const std::vector<std::string> said = Messages();
    EXPECT_TRUE(Said(said, "HW Capability: LED - PIN 30"));
    EXPECT_TRUE(Said(said, "HW Capability: Protocols over MCTP = 7"));
    int fcoe = 0;
    for (const std::string& line : said) {
        fcoe += line.find("device is FCoE capable") != std::string::npos;
    }
    EXPECT_EQ(fcoe, 1);

    // Four ports on (every port register's bit 0 clear) and eight valid functions: PF 5 is in partition 2
    // of 2.
    EXPECT_EQ(hw()->num_ports, 4);
    EXPECT_EQ(hw()->partition_id, 2);
    EXPECT_EQ(hw()->num_partitions, 2);

    // Another list type changes nothing; SR-IOV with number 1 sets the flag.
    const quillo_capabilities before = hw()->func_caps;
    quillo_store_capabilities(hw(), answer.data(), 1, 0x0001);
    EXPECT_EQ(std::memcmp(&before, &hw()->func_caps, sizeof before), 0);
    const std::vector<u8> sriov = Records({{18, 1, 1, 0, 0}});
    quillo_store_capabilities(hw(), sriov.data(), 1, 0x000B);
    EXPECT_EQ(hw()->dev_caps.sr_iov_1_1, 1);
}

// A port whose configuration register says it is off is not counted; the partition numbers follow.
TEST_F(QuilloCapabilities, PortsThatAreOffAreNotCounted) {
    ASSERT_NO_FATAL_FAILURE(StartWithQueue("disabled_ports = 0xC"));
    const std::vector<u8> answer = Records({{5, 1, 0xF, 0, 0}});
    hw()->pf_id = 3;
    quillo_store_capabilities(hw(), answer.data(), 1, 0x000B);
    EXPECT_EQ(hw()->num_ports, 2);
    EXPECT_EQ(hw()->partition_id, 2);
    EXPECT_EQ(hw()->num_partitions, 2);
}

} // namespace
