// Every family's tests shown the fault they look for: a board built with the fault (a stuck register
// bit, no link partner, received frames damaged) or given it after the open (an NVM word changed behind
// the checksum), and the test run alone through the dispatcher, as a tool runs it. Each must answer a
// failure, never success and never "not supported": a verdict that holds on a healthy board says nothing
// until it is seen to change on a broken one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device_api.h"
#include "family_boards.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "tevoapi.h"

namespace {

using kestrup_test::FamilyBoard;
using kestrup_test::FamilyBoardRow;

// How the fault is given.
enum class Given {
    Keys,         // model keys the board is built with
    NvmBehindSum, // after the open, a word the checksum covers is changed through the device API alone
};

struct FaultRow {
    const char* board;
    u32 test;
    Given given;
    const char* keys;  // Keys: the model keys; NvmBehindSum: unused
    const char* fault; // what the fault is, for the failure message
};

// The word every family's checksum covers and the families' NVM layouts share: the checksum word itself.
constexpr u32 kChecksumWord = 0x3F;

const std::vector<FaultRow>& FaultRows() {
    static const std::vector<FaultRow> rows = {
        // The link test with nothing on the line.
        {"kelto_g102", TEVO_TEST_LINK, Given::Keys, "link_partner = 0\n", "no cable"},
        {"kelto_g109", TEVO_TEST_LINK, Given::Keys, "link_partner = 0\n", "no cable"},
        {"kelto_g114", TEVO_TEST_LINK, Given::Keys, "link_partner = 0\n", "no cable"},
        {"kelto_g123", TEVO_TEST_LINK, Given::Keys, "link_partner = 0\n", "no cable"},
        {"kelto_g126", TEVO_TEST_LINK, Given::Keys, "link_partner = 0\n", "no cable"},
        {"kelto_g129", TEVO_TEST_LINK, Given::Keys, "link_partner = 0\n", "no cable"},
        {"mirdo", TEVO_TEST_LINK, Given::Keys, "link_partner = 0\n", "no cable"},
        {"sorva", TEVO_TEST_LINK, Given::Keys, "link_partner = false\n", "no partner on the fibre"},
        {"quillo_g1", TEVO_TEST_LINK, Given::Keys, "link_partner = false\nlink_up_at_power_on = false\n",
         "no partner on the line"},
        {"quillo_g2", TEVO_TEST_LINK, Given::Keys, "link_partner = false\nlink_up_at_power_on = false\n",
         "no partner on the line"},
        // The register test with a bit that does not hold what is written.
        {"kelto_g109", TEVO_TEST_REGISTER, Given::Keys, "stuck_register = 0x2818\nstuck_zeros = 0x8\n",
         "a receive-ring register bit stuck at 0"},
        {"kelto_g114", TEVO_TEST_REGISTER, Given::Keys, "stuck_register = 0x38\nstuck_ones = 0x1\n",
         "a register bit stuck at 1"},
        {"quillo_g1", TEVO_TEST_REGISTER, Given::Keys, "stuck_register = 0x38000\nstuck_bits = 0x1\n",
         "a register bit stuck at 0"},
        {"lorvo", TEVO_TEST_REGISTER, Given::Keys, "stuck_register = 0xB8100\nstuck_bits = 0x1\n",
         "a register bit stuck at 0"},
        {"sorva", TEVO_TEST_REGISTER, Given::Keys, "stuck_register = 0x640\nstuck_bits = 0x8000\n",
         "a register bit stuck at 0"},
        {"zandor", TEVO_TEST_REGISTER, Given::Keys, "stuck_register = 0x41C2\n",
         "a queue block's ring-bytes register that keeps its value"},
        // A receive-ring address bit of queue 63 (t101), a packet-buffer size bit (t102), a bit of the
        // t104's register at 0x11010, a receive-ring address bit of queue 70 (t105).
        {"tundro_t101", TEVO_TEST_REGISTER, Given::Keys, "stuck_register = 0x1FC0\nstuck_bits = 0x80000000\n",
         "a register bit stuck at 0"},
        {"tundro_t102", TEVO_TEST_REGISTER, Given::Keys, "stuck_register = 0xCC1C\nstuck_bits = 0x400\n",
         "a register bit stuck at 0"},
        {"tundro_t104", TEVO_TEST_REGISTER, Given::Keys, "stuck_register = 0x11010\nstuck_bits = 0x1\n",
         "a register bit stuck at 0"},
        {"tundro_t105", TEVO_TEST_REGISTER, Given::Keys, "stuck_register = 0xD180\nstuck_bits = 0x80\n",
         "a register bit stuck at 0"},
        // The interrupt test with a cause that never rises or one that is always set.
        {"quillo_g1", TEVO_TEST_INTERRUPT, Given::Keys, "stuck_register = 0x38780\nstuck_bits = 0x1\n",
         "an interrupt cause bit stuck at 0"},
        {"quillo_g2", TEVO_TEST_INTERRUPT, Given::Keys, "stuck_register = 0x38780\nstuck_bits = 0x1\n",
         "an interrupt cause bit stuck at 0"},
        {"kelto_g126", TEVO_TEST_INTERRUPT, Given::Keys, "stuck_register = 0xC0\nstuck_ones = 0xFFFFFFFF\n",
         "every interrupt cause always set"},
        // The loopback tests with every frame sent through the loop leaving with a bad check sequence, or
        // lost in the loop.
        {"tundro_t102", TEVO_TEST_LOOPBACK, Given::Keys, "tx_bad_fcs_every = 1\n",
         "every frame's check sequence bad"},
        {"tundro_t105", TEVO_TEST_LOOPBACK, Given::Keys, "tx_bad_fcs_every = 1\n",
         "every frame's check sequence bad"},
        {"quillo_g1", TEVO_TEST_LOOPBACK, Given::Keys, "tx_bad_fcs_every = 1\n",
         "every frame's check sequence bad"},
        {"quillo_g2", TEVO_TEST_LOOPBACK, Given::Keys, "rx_alter_frame = 3\n",
         "one frame's last byte changed"},
        {"kelto_g126", TEVO_TEST_LOOPBACK, Given::Keys, "loopback_drop_next = 4294967295\n",
         "every frame lost in the loop"},
        {"kelto_g129", TEVO_TEST_MAC_LOOPBACK, Given::Keys,
         "loopback_drop_after = 2\nloopback_drop_next = 1\n", "one frame lost in the loop"},
        // The MAC and PHY loopbacks with a MAC that turns no frame back, or a loop that loses every frame.
        {"kelto_g126", TEVO_TEST_MAC_LOOPBACK, Given::Keys, "mac_loopback_fault = \"refused\"\n",
         "a MAC loopback that turns no frame back"},
        {"kelto_g126", TEVO_TEST_PHY_LOOPBACK, Given::Keys, "loopback_drop_next = 4294967295\n",
         "every frame lost in the loop"},
        // The offload tests with the offload doing the wrong thing: checksums and SCTP CRCs inserted wrong,
        // receive checks reported the other way (by the gigabit model's knobs and by error bits the
        // 40-gigabit engine writes back), RSS spreading to the next entry's queue, Vqpool steering to the
        // next pool.
        {"kelto_g126", TEVO_TEST_TX_CHECKSUM_OFFLOAD, Given::Keys, "inject_bad_checksums = 1000000\n",
         "every inserted checksum wrong"},
        {"kelto_g126", TEVO_TEST_SCTP_CRC_OFFLOAD, Given::Keys, "inject_bad_checksums = 1000000\n",
         "every inserted SCTP CRC wrong"},
        {"kelto_g126", TEVO_TEST_RX_CHECKSUM_OFFLOAD, Given::Keys, "inject_checksum_misreports = 1000000\n",
         "every receive checksum verdict reversed"},
        {"kelto_g126", TEVO_TEST_SCTP_RX_CRC_OFFLOAD, Given::Keys, "inject_checksum_misreports = 1000000\n",
         "every receive SCTP CRC verdict reversed"},
        {"quillo_g1", TEVO_TEST_RX_CHECKSUM_OFFLOAD, Given::Keys,
         "rx_error_frames = 1000000\nrx_error_bits = 0x10\n",
         "every frame received with a layer-4 checksum error"},
        {"kelto_g126", TEVO_TEST_RSS_OFFLOAD, Given::Keys, "rss_queue_fault = true\n",
         "RSS steering to the next redirection entry's queue"},
        {"kelto_g126", TEVO_TEST_VQPOOL, Given::Keys, "vqpool_fault = true\n",
         "each pool's frames on the next pool"},
        // The receive filters with receive-address entries that never match.
        {"kelto_g126", TEVO_TEST_RX_FILTERS, Given::Keys, "rar_dead_entries = 0xFFFFFFFF\n",
         "receive-address entries that never match"},
        // Interrupts, wake-up, time sync, EEE and DMA coalescing that never happen.
        {"kelto_g126", TEVO_TEST_MSIX_INTERRUPTS, Given::Keys, "msix_lost_vector = 0\n",
         "an MSI-X vector whose messages never leave the chip"},
        {"kelto_g126", TEVO_TEST_WAKE_UP_FILTERS, Given::Keys, "wake_fault = \"silent\"\n",
         "wake-up detection that latches no event"},
        {"kelto_g126", TEVO_TEST_TIME_SYNC, Given::Keys, "tsync_tx_stamp_lost = true\n",
         "transmit time stamps never taken"},
        {"kelto_g129", TEVO_TEST_EEE, Given::Keys, "eee_fault = \"no-idle\"\n",
         "low-power idle never entered"},
        {"kelto_g129", TEVO_TEST_DMA_COALESCING, Given::Keys, "dmac_counter_stuck = true\n",
         "the DMA coalescing counter never counts"},
        // The FIFO test with packet-buffer reads that come back inverted.
        {"kelto_g129", TEVO_TEST_FIFO, Given::Keys, "inject_fifo_read_errors = 1000000\n",
         "packet-buffer reads inverted"},
        // The protocol engine's basic test with an engine whose control queue cannot be made.
        {"quillo_g2", TEVO_TEST_PE_BASIC, Given::Keys, "pe_cqp_create_error = 0x00010001\n",
         "the protocol engine's control queue create fails"},
        // The cable test on a cable with a shorted pair.
        {"kelto_g109", TEVO_TEST_TDR, Given::Keys, "cable_pair_a = \"short:10\"\n",
         "pair A shorted 10 m out"},
        // The extended loopback with every frame lost in the loop, or leaving with a bad check sequence.
        {"kelto_g126", TEVO_TEST_EXTENDED_LOOPBACK, Given::Keys, "loopback_drop_next = 4294967295\n",
         "every frame lost in the loop"},
        {"tundro_t102", TEVO_TEST_EXTENDED_LOOPBACK, Given::Keys, "tx_bad_fcs_every = 1\n",
         "every frame's check sequence bad"},
        // The traffic tests of each family with the frames they send damaged or lost on the way back: the
        // segments, tagged frames, queues, filters and tunnels each test checks never arrive whole.
        {"kelto_g126", TEVO_TEST_TSO, Given::Keys, "inject_bad_checksums = 1000000\n",
         "every segment's inserted checksums wrong"},
        {"tundro_t102", TEVO_TEST_TSO, Given::Keys, "tx_bad_fcs_every = 1\n",
         "every frame's check sequence bad"},
        {"zandor", TEVO_TEST_TSO, Given::Keys, "switch_drop_every = 1\n", "every frame lost in the switch"},
        {"quillo_g1", TEVO_TEST_TSO, Given::Keys, "tx_bad_fcs_every = 1\n",
         "every frame's check sequence bad"},
        {"zandor", TEVO_TEST_VLAN, Given::Keys, "switch_drop_every = 1\n", "every frame lost in the switch"},
        {"quillo_g1", TEVO_TEST_VLAN, Given::Keys, "tx_bad_fcs_every = 1\n",
         "every frame's check sequence bad"},
        {"tundro_t102", TEVO_TEST_NFS, Given::Keys, "tx_bad_fcs_every = 1\n",
         "every frame's check sequence bad"},
        {"tundro_t102", TEVO_TEST_DCE, Given::Keys, "tx_bad_fcs_every = 1\n",
         "every frame's check sequence bad"},
        {"tundro_t102", TEVO_TEST_RX_QUEUES, Given::Keys, "tx_bad_fcs_every = 1\n",
         "every frame's check sequence bad"},
        {"kelto_g126", TEVO_TEST_FIVE_TUPLE_FILTER, Given::Keys, "loopback_drop_next = 4294967295\n",
         "every frame lost in the loop"},
        {"tundro_t102", TEVO_TEST_FIVE_TUPLE_FILTER, Given::Keys, "tx_bad_fcs_every = 1\n",
         "every frame's check sequence bad"},
        {"tundro_t102", TEVO_TEST_BCN_TX, Given::Keys, "tx_bad_fcs_every = 1\n",
         "every frame's check sequence bad"},
        {"tundro_t102", TEVO_TEST_BCN_RX_FILTERS, Given::Keys, "tx_bad_fcs_every = 1\n",
         "every frame's check sequence bad"},
        {"tundro_t102", TEVO_TEST_RSC_OFFLOAD, Given::Keys, "tx_bad_fcs_every = 1\n",
         "every frame's check sequence bad"},
        {"tundro_t102", TEVO_TEST_FCOE, Given::Keys, "tx_bad_fcs_every = 1\n",
         "every frame's check sequence bad"},
        {"tundro_t105", TEVO_TEST_NVGRE_FILTERING, Given::Keys, "tx_bad_fcs_every = 1\n",
         "every frame's check sequence bad"},
        {"tundro_t105", TEVO_TEST_NVGRE_OFFLOAD, Given::Keys, "tx_bad_fcs_every = 1\n",
         "every frame's check sequence bad"},
        {"tundro_t105", TEVO_TEST_VXLAN_FILTERING, Given::Keys, "tx_bad_fcs_every = 1\n",
         "every frame's check sequence bad"},
        {"tundro_t105", TEVO_TEST_VXLAN_OFFLOAD, Given::Keys, "tx_bad_fcs_every = 1\n",
         "every frame's check sequence bad"},
        {"quillo_g1", TEVO_TEST_NVGRE_FILTERING, Given::Keys, "tx_bad_fcs_every = 1\n",
         "every frame's check sequence bad"},
        {"quillo_g1", TEVO_TEST_PORT_VLAN, Given::Keys, "tx_bad_fcs_every = 1\n",
         "every frame's check sequence bad"},
        // The switch loopbacks and the push-mode transmit with the frames lost in the switch, or damaged.
        {"zandor", TEVO_TEST_SWITCH_LOOPBACK, Given::Keys, "switch_drop_every = 1\n",
         "every frame lost in the switch"},
        {"quillo_g1", TEVO_TEST_SWITCH_LOOPBACK, Given::Keys, "tx_bad_fcs_every = 1\n",
         "every frame's check sequence bad"},
        {"zandor", TEVO_TEST_PUSH_MODE, Given::Keys, "switch_drop_every = 1\n",
         "every frame lost in the switch"},
        // The security offloads with the engine that does the work broken: every frame received with a
        // security error, the IPsec tables' strobes that never move an entry.
        {"tundro_t102", TEVO_TEST_LANSEAL, Given::Keys,
         "rx_error_frames = 1000000\nrx_error_bits = 0x10000000\n",
         "every frame received with a security error"},
        {"tundro_t102", TEVO_TEST_IPSEC, Given::Keys, "ipsec_strobe_stuck = true\n",
         "IPsec table strobes that never move an entry"},
        {"tundro_t102", TEVO_TEST_IPSEC_WITH_TSO, Given::Keys, "ipsec_strobe_stuck = true\n",
         "IPsec table strobes that never move an entry"},
        // The Streamsort filters with tables whose initialisation never ends.
        {"tundro_t102", TEVO_TEST_STREAMSORT_FILTERS, Given::Keys, "stsr_init_stuck = true\n",
         "Streamsort tables never initialised"},
        // The Streamsort filters with commands that are never carried out.
        {"tundro_t102", TEVO_TEST_STREAMSORT_FILTERS, Given::Keys, "stsr_cmd_stuck = true\n",
         "Streamsort commands never carried out"},
        // The VLAN test with a filter table whose clears never stick.
        {"kelto_g126", TEVO_TEST_VLAN, Given::Keys, "vlan_table_stuck = true\n",
         "a VLAN table that passes every id"},
        // The shadow RAM with writes that never complete.
        {"kelto_g129", TEVO_TEST_SHADOW_RAM, Given::Keys, "srwr_stuck = true\n",
         "shadow-RAM writes never complete"},
        // The QAV tests with a credit shaper that does nothing, or queues served in turn instead of by
        // priority.
        {"kelto_g129", TEVO_TEST_QAV_ONE_QUEUE, Given::Keys, "qav_shaper_off = true\n",
         "SR queues sent at the full line rate"},
        {"kelto_g129", TEVO_TEST_QAV_TWO_QUEUES, Given::Keys, "qav_shaper_off = true\n",
         "SR queues sent at the full line rate"},
        {"kelto_g129", TEVO_TEST_QAV_MIXED_QUEUES, Given::Keys, "qav_round_robin = true\n",
         "queues served in turn, not by priority"},
        // The NVM security test on a flash left out of its normal programming mode.
        {"tundro_t105", TEVO_TEST_NVM_SECURITY, Given::Keys, "flash_direct = false\n",
         "the NVM out of its normal programming mode"},
        // The flash test with a flash part that never finishes, or one that answers no known id.
        {"zandor", TEVO_TEST_FLASH, Given::Keys, "spi_stuck_busy = true\n", "the SPI master busy for good"},
        {"tundro_t101", TEVO_TEST_FLASH, Given::Keys, "flash_id = 0\n", "a flash part that is not identified"},
        {"tundro_t102", TEVO_TEST_FLASH, Given::Keys, "flash_id = 0\n", "a flash part that is not identified"},
        // The EEPROM test on an NVM whose checksum no longer holds.
        {"kelto_g102", TEVO_TEST_EEPROM, Given::NvmBehindSum, "", "checksum word changed"},
        {"kelto_g109", TEVO_TEST_EEPROM, Given::NvmBehindSum, "", "checksum word changed"},
        {"kelto_g114", TEVO_TEST_EEPROM, Given::NvmBehindSum, "", "checksum word changed"},
        {"kelto_g123", TEVO_TEST_EEPROM, Given::NvmBehindSum, "", "checksum word changed"},
        {"kelto_g126", TEVO_TEST_EEPROM, Given::NvmBehindSum, "", "checksum word changed"},
        {"kelto_g129", TEVO_TEST_EEPROM, Given::NvmBehindSum, "", "checksum word changed"},
        {"mirdo", TEVO_TEST_EEPROM, Given::NvmBehindSum, "", "checksum word changed"},
        {"sorva", TEVO_TEST_EEPROM, Given::NvmBehindSum, "", "checksum word changed"},
        {"tundro_t101", TEVO_TEST_EEPROM, Given::NvmBehindSum, "", "checksum word changed"},
        {"tundro_t102", TEVO_TEST_EEPROM, Given::NvmBehindSum, "", "checksum word changed"},
        {"tundro_t104", TEVO_TEST_EEPROM, Given::NvmBehindSum, "", "checksum word changed"},
        {"tundro_t105", TEVO_TEST_EEPROM, Given::NvmBehindSum, "", "checksum word changed"},
        {"tundro_t106_x", TEVO_TEST_EEPROM, Given::NvmBehindSum, "", "checksum word changed"},
        {"tundro_t106_a", TEVO_TEST_EEPROM, Given::NvmBehindSum, "", "checksum word changed"},
        {"bexel", TEVO_TEST_EEPROM, Given::NvmBehindSum, "", "checksum word changed"},
        {"quillo_g1", TEVO_TEST_EEPROM, Given::NvmBehindSum, "", "checksum word changed"},
        {"quillo_g2", TEVO_TEST_EEPROM, Given::NvmBehindSum, "", "checksum word changed"},
        {"lorvo", TEVO_TEST_EEPROM, Given::NvmBehindSum, "", "checksum word changed"},
    };
    return rows;
}

std::string NameOf(const testing::TestParamInfo<FaultRow>& info) {
    // A board's test may be shown more than one fault: the first key names the row.
    const std::string keys = info.param.keys;
    std::string name = std::string(info.param.board) + "_test" + std::to_string(info.param.test) + "_" +
                       (info.param.given == Given::Keys ? keys.substr(0, keys.find_first_of(" =")) : "nvm");
    for (char& c : name) {
        if (c == '-') {
            c = '_';
        }
    }
    return name;
}

class FaultVerdicts : public testing::TestWithParam<FaultRow> {};

TEST_P(FaultVerdicts, TheTestFailsOnABoardWithTheFaultItLooksFor) {
    const FaultRow& row = GetParam();
    FamilyBoardRow board = kestrup_test::FamilyBoardNamed(row.board);
    if (row.given == Given::Keys) {
        board.function.extraKeys += std::string("\n") + row.keys;
    }
    FamilyBoard node;
    ASSERT_NO_FATAL_FAILURE(node.Open(board));
    const std::vector<u32> listed = node.Listed();
    ASSERT_NE(std::find(listed.begin(), listed.end(), row.test), listed.end())
        << row.board << " does not list test " << row.test;
    if (row.given == Given::NvmBehindSum) {
        u16 word = 0;
        ASSERT_EQ(HwaReadEeprom16(node.node()->AdapterHandle, kChecksumWord, &word), HWA_SUCCESS);
        ASSERT_EQ(HwaWriteEeprom16(node.node()->AdapterHandle, kChecksumWord, static_cast<u16>(~word)),
                  HWA_SUCCESS);
    }
    const HWA_STATUS result = node.Run(row.test);
    EXPECT_NE(result, HWA_SUCCESS) << "test " << row.test << " (" << TevoGetTestName(row.test)
                                   << ") passed with " << row.fault;
    EXPECT_FALSE(kestrup_test::AnswersNotSupported(result))
        << "test " << row.test << " answered " << kestrup_test::StatusCode(result) << " with " << row.fault;
}

INSTANTIATE_TEST_SUITE_P(Families, FaultVerdicts, testing::ValuesIn(FaultRows()), NameOf);

// The modem test on a board whose NVM no longer says a modem is fitted: its modem word (10) without the
// present bit.
TEST(FaultVerdictsNvm, TheModemTestFailsWhenTheNvmShowsNoModem) {
    constexpr u32 kModemWord = 10;
    constexpr u16 kModemPresent = 0x0001;
    FamilyBoard node;
    ASSERT_NO_FATAL_FAILURE(node.Open(kestrup_test::FamilyBoardNamed("mirdo")));
    ASSERT_EQ(node.Run(TEVO_TEST_MODEM), HWA_SUCCESS) << "the healthy board's modem";
    u16 word = 0;
    ASSERT_EQ(HwaReadEeprom16(node.node()->AdapterHandle, kModemWord, &word), HWA_SUCCESS);
    ASSERT_EQ(
        HwaWriteEeprom16(node.node()->AdapterHandle, kModemWord, static_cast<u16>(word & ~kModemPresent)),
        HWA_SUCCESS);
    const HWA_STATUS result = node.Run(TEVO_TEST_MODEM);
    EXPECT_NE(result, HWA_SUCCESS);
    EXPECT_FALSE(kestrup_test::AnswersNotSupported(result)) << kestrup_test::StatusCode(result);
}

} // namespace
