// Bringing a 100-gigabit controller up as the update tool opens it, and the bring-up's resets, firmware
// resources and part-number read.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "hwahost/sim.h"
#include "lorvo_fixture.h"
#include "module7/shared/lorvo_bringup.h"
#include "module7/shared/lorvo_common.h"
#include "module7/shared/lorvo_devids.h"
#include "module7/shared/lorvo_nvm.h"
#include "module7/shared/lorvo_sched.h"
#include "trace_query.h"

namespace lorvotest {
namespace {

using hwasim::lorvo::Transport;

constexpr u16 kOpDeviceCaps = 0x000B;
constexpr u16 kOpFunctionCaps = 0x000A;
constexpr u16 kOpSwitchConfig = 0x0200;
constexpr u16 kOpRequestResource = 0x0008;
constexpr u16 kOpReleaseResource = 0x0009;
constexpr u32 kRecoveryState = 0x30;

class LorvoBringUpTest : public LorvoTest {
  protected:
    // Commands of one opcode on every transport.
    static std::size_t Sent(u16 opcode) {
        std::size_t total = 0;
        for (std::size_t t = 0; t < hwasim::lorvo::kTransports; t++) {
            for (const auto& c : Model().commands(static_cast<Transport>(t))) {
                total += c.opcode() == opcode ? 1 : 0;
            }
        }
        return total;
    }
    // The tool's open, on the mailbox transport unless the test boots otherwise.
    void ToolOpen(const std::string& keys = "", u8 revision = 2, u16 device = 0) {
        Boot(keys, revision, device);
        ASSERT_EQ(Open(kUpdateToolFlags), HWA_SUCCESS);
        Model().clearCommands();
    }
};

// The tool's open: no reset and never the PF's own queue; on revision 0 the AdminQ runs on the tools
// registers with the sideband queue and the tools registers are handed back, on a nonzero revision no ring
// starts and the mailbox carries the commands; in recovery the bring-up ends after the NVM set-up with the
// queues up. The tool opens each adapter twice: the second open finds everything given back.
TEST_F(LorvoBringUpTest, TheToolsOpenByTransportAndRecovery) {
    const struct {
        const char* name;
        u8 revision;
        u32 firmwareState;
    } rows[] = {
        {"rings", 0, 0},
        {"mailbox", 2, 0},
        {"rings, recovery", 0, kRecoveryState},
        {"mailbox, recovery", 2, kRecoveryState},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const bool rings = row.revision == 0;
        const bool recovery = row.firmwareState != 0;
        Boot("", row.revision);
        Knobs().firmwareState = row.firmwareState;
        for (int pass = 0; pass < 2; pass++) {
            ASSERT_EQ(Open(kUpdateToolFlags), HWA_SUCCESS);
            EXPECT_EQ(Hw()->tools_queue, 1u);
            EXPECT_EQ(Hw()->skip_reset, 1u);
            EXPECT_EQ(Hw()->full_init, 0u);
            EXPECT_EQ(Hw()->recovery_mode, recovery ? 1u : 0u);
            EXPECT_EQ(Interface()->CsrMode, rings ? 0u : 1u);
            EXPECT_EQ(Hw()->cq[0].sq.count != 0, rings);
            EXPECT_EQ(Hw()->cq[1].sq.count != 0, rings);
            EXPECT_EQ(Interface()->ControlQRunning[0], 1u);
            EXPECT_EQ(Interface()->ControlQRunning[2], 1u);
            EXPECT_EQ(Interface()->ControlQInitialized, 1u);
            EXPECT_EQ(Hw()->sr_words, 16384u);
            EXPECT_EQ(Commands(Transport::PfAdminq), 0u);
            EXPECT_TRUE(Model().resets().empty());
            EXPECT_EQ(Commands(Transport::ToolsAdminq) != 0, rings);
            // The flash size is probed through the firmware's NVM reads in every mode.
            EXPECT_EQ(Commands(Transport::Csr) != 0, !rings);
            if (rings) {
                for (u32 reg : kToolsRingRegisters) {
                    EXPECT_EQ(Model().reg(reg), 0u) << std::hex << reg;
                }
            }
            EXPECT_EQ(Sent(kOpDeviceCaps), recovery ? 0u : pass + 1u);
            EXPECT_EQ(Sent(kOpFunctionCaps), recovery ? 0u : pass + 1u);
            if (recovery) {
                EXPECT_EQ(Hw()->port_info, nullptr);
                EXPECT_EQ(Hw()->switch_info, nullptr);
            } else {
                ASSERT_NE(Hw()->port_info, nullptr);
                EXPECT_EQ(Hw()->port_info_count, 1u);
                EXPECT_EQ(Hw()->pf_vsi_num, Model().pfVsi());
                EXPECT_EQ(Hw()->evb_veb, 1u);
                ASSERT_NE(Hw()->switch_info, nullptr);
                EXPECT_EQ(Hw()->switch_info->recp_list[63].recp_id, 63u);
                EXPECT_EQ(Model().reg(LORVO_SB_OCFAB_GATE) & LORVO_SB_OCFAB_GATE_OPEN,
                          LORVO_SB_OCFAB_GATE_OPEN);
            }
            EXPECT_EQ(HwaReleaseAdapter(handle_), HWA_SUCCESS);
        }
    }
}

// Port records: one more than the enabled-logical-ports capability; the switch-mode device fills one per
// port and gives each the address DE:AD:BE:EF:00:<port + 1>.
TEST_F(LorvoBringUpTest, PortRecordsFollowTheCapability) {
    const struct {
        const char* name;
        u16 device;
        u32 ports;
        u16 records;
        u8 evbVeb;
    } rows[] = {
        {"one port", 0, 1, 1, 1},
        {"two ports, one PF", 0, 2, 2, 1},
        {"switch-mode device", LORVO_DEV_ID_SWITCH_MODE, 3, 3, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ToolOpen("ports = " + std::to_string(row.ports), 2, row.device);
        ASSERT_EQ(Hw()->port_info_count, row.records);
        EXPECT_EQ(Hw()->evb_veb, row.evbVeb);
        for (u16 i = 0; i < row.records; i++) {
            EXPECT_EQ(Hw()->port_info[i].hw, Hw());
        }
        if (row.evbVeb == 0) {
            for (u16 i = 0; i < row.records; i++) {
                const lorvo_port_info& pi = Hw()->port_info[i];
                const u8 expected[6] = {0xDE, 0xAD, 0xBE, 0xEF, 0x00, static_cast<u8>(i + 1)};
                EXPECT_EQ(std::memcmp(pi.mac_addr, expected, 6), 0) << i;
                EXPECT_EQ(std::memcmp(pi.perm_addr, expected, 6), 0) << i;
                EXPECT_EQ(pi.is_phys_port, 1u);
                EXPECT_EQ(pi.phys_port, pi.virt_port);
            }
        } else {
            EXPECT_EQ(Hw()->port_info[0].dflt_vsi_num, LORVO_INVAL_VSI);
        }
    }
}

// The fixed register set-up by device group and mode: the receive-descriptor profiles (3 on the
// switch-mode device, 2 and 6 elsewhere, 4 and 5 on all), the group-1 registers and the fixed tables of a
// full initialisation only, the sideband routes always; the switch-mode device's full initialisation also
// sets its MAC's frame size.
TEST_F(LorvoBringUpTest, FixedRegistersByGroupAndMode) {
    using kestrup_test::RegisterWritesTo;
    constexpr u32 kFieldBank = LORVO_RXDID_FIELD_BANK_0;
    constexpr u32 kFlagBank = LORVO_RXDID_FLAG_BANK_0;
    constexpr u32 kStep = LORVO_RXDID_BANK_STEP;
    const std::vector<u32> none;
    const struct {
        const char* name;
        u16 device;
        u32 flags;
        bool sw, group1, full;
    } rows[] = {
        {"tool open", 0, kUpdateToolFlags, false, false, false},
        {"switch-mode tool open", LORVO_DEV_ID_SWITCH_MODE, kUpdateToolFlags, true, false, false},
        {"group 1, transmit/receive", 0xD100, HWA_INIT_FLAG_TXRX, false, true, true},
        {"switch-mode, transmit/receive", LORVO_DEV_ID_SWITCH_MODE, HWA_INIT_FLAG_TXRX, true, false, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Boot("queues = 4", 2, row.device);
        hwahost::sim::ClearTrace();
        ASSERT_EQ(Open(row.flags), HWA_SUCCESS);
        const auto generic = [&](std::vector<u32> values) { return row.sw ? none : values; };
        EXPECT_EQ(RegisterWritesTo(kFieldBank + 4 * 2), generic({0x40000038u}));
        EXPECT_EQ(RegisterWritesTo(kFieldBank + 3 * kStep + 4 * 2), generic({0x40000006u}));
        EXPECT_EQ(RegisterWritesTo(kFieldBank + 3 * kStep + 4 * 6), generic({0x40000013u}));
        EXPECT_EQ(RegisterWritesTo(kFlagBank + 4 * kStep + 4 * 6), generic({0x2827u}));
        EXPECT_EQ(RegisterWritesTo(kFieldBank + 4 * 3), row.sw ? std::vector<u32>{0x40000013u} : none);
        EXPECT_EQ(RegisterWritesTo(kFieldBank + kStep + 4 * 3), none);
        EXPECT_EQ(RegisterWritesTo(kFieldBank + 4 * 4), std::vector<u32>{0x4000000Du});
        EXPECT_EQ(RegisterWritesTo(kFieldBank + 2 * kStep + 4 * 5), std::vector<u32>{0x4000003Bu});
        EXPECT_EQ(RegisterWritesTo(kFieldBank + 3 * kStep + 4 * 5), none);
        EXPECT_EQ(RegisterWritesTo(LORVO_GROUP1_FIXED_1), row.group1 ? std::vector<u32>{0x101u} : none);
        EXPECT_EQ(RegisterWritesTo(LORVO_FIXED_TABLE_A + 4 * 7), row.full ? std::vector<u32>{0x3A740F40u} : none);
        EXPECT_EQ(RegisterWritesTo(LORVO_FIXED_TABLE_B), row.full ? std::vector<u32>{8u} : none);
        EXPECT_EQ(RegisterWritesTo(LORVO_SB_ROUTE_1), std::vector<u32>{0x80000002u});
        std::vector<u32> frames;
        for (const auto& c : Logged(LORVO_AQC_OPC_SET_MAC_CFG)) {
            frames.push_back(Param16(c, 0));
        }
        if (row.sw && row.full) {
            ASSERT_FALSE(frames.empty());
            EXPECT_EQ(frames.front(), LORVO_MAC_CFG_SWITCH_MAX_FRAME);
        } else if (!row.full) {
            EXPECT_TRUE(frames.empty());
        }
        EXPECT_EQ(HwaReleaseAdapter(handle_), HWA_SUCCESS);
    }
}

// The switch configuration: pages are read until the firmware names no next element, invalid elements are
// skipped, a second VSI element replaces the first with a message, and a count beyond the 2048-byte
// answer is cut to what it holds (the sanitizer sees any read past it).
TEST_F(LorvoBringUpTest, SwitchConfigurationPagesAndBounds) {
    ToolOpen("", 2);
    EXPECT_EQ(HwaReleaseAdapter(handle_), HWA_SUCCESS);
    Knobs().swPageElements = 1;
    Knobs().swInvalidElements = 2;
    Knobs().swExtraVsi = true;
    ASSERT_EQ(Open(kUpdateToolFlags), HWA_SUCCESS);
    EXPECT_GE(Sent(kOpSwitchConfig), 4u);
    EXPECT_TRUE(Said(Messages(), "fw_vsi_num "));
    EXPECT_NE(Hw()->pf_vsi_num, LORVO_INVAL_VSI);
    EXPECT_EQ(HwaReleaseAdapter(handle_), HWA_SUCCESS);

    Knobs().swPageElements = 0;
    Knobs().swCountBeyond = 400;
    ASSERT_EQ(Open(kUpdateToolFlags), HWA_SUCCESS);
    EXPECT_EQ(Hw()->port_info_count, 1u);
    EXPECT_EQ(HwaReleaseAdapter(handle_), HWA_SUCCESS);

    // A page that names itself as the next one ends the read instead of asking for it for ever.
    Knobs().swCountBeyond = 0;
    Knobs().swPageElements = 1;
    Knobs().swNextStuck = true;
    EXPECT_EQ(Open(kUpdateToolFlags), HWA_ADAPTER_INIT_FAILED);
    EXPECT_TRUE(Said(Messages(), "switch configuration does not advance: 1 after 1"));
}

// A port element more than the device has fails the open: the records are freed, the queues stopped and
// the interface gone, so the next open starts clean.
TEST_F(LorvoBringUpTest, AnExtraPortFailsTheOpenAndFreesTheRecords) {
    for (u8 revision : {0, 2}) {
        SCOPED_TRACE(revision);
        Boot("", revision);
        Knobs().swExtraPort = true;
        EXPECT_EQ(Open(kUpdateToolFlags), HWA_ADAPTER_INIT_FAILED);
        EXPECT_EQ(_HwaAdapterOf(handle_), nullptr);
        const auto lines = Messages();
        EXPECT_TRUE(Said(lines, "more ports than expected"));
        EXPECT_TRUE(Said(lines, "SharedStatus: -12"));
        EXPECT_TRUE(Said(lines, "Device not supported by SharedCode."));
        for (u32 reg : kToolsRingRegisters) {
            EXPECT_EQ(Model().reg(reg) & LORVO_CQ_LEN_ENABLE, 0u) << std::hex << reg;
        }
        Knobs().swExtraPort = false;
        ASSERT_EQ(Open(kUpdateToolFlags), HWA_SUCCESS);
        EXPECT_EQ(HwaReleaseAdapter(handle_), HWA_SUCCESS);
    }
}

// The tool's open on revision 0 while another program runs the tools queue fails before anything is
// written: that program's rings stay as they were.
TEST_F(LorvoBringUpTest, AnotherProgramsToolsQueueIsLeftAlone) {
    Boot("tools_queue_foreign = true", 0);
    const u32 base = Model().reg(LORVO_TOOLS_ATQBAL);
    const u32 length = Model().reg(LORVO_TOOLS_ATQLEN);
    EXPECT_EQ(Open(kUpdateToolFlags), HWA_ADAPTER_INIT_FAILED);
    EXPECT_TRUE(Said(Messages(), "SharedStatus: -16"));
    EXPECT_EQ(Model().reg(LORVO_TOOLS_ATQBAL), base);
    EXPECT_EQ(Model().reg(LORVO_TOOLS_ATQLEN), length);
    EXPECT_EQ(AllCommands(), 0u);
}

// Firmware resources between agents: a holder's remaining time is polled in 10-ms steps; the global
// configuration lock that another agent already set up is "no work" with no time; a release that times
// out is sent again up to four times in all; and a request the firmware never answers is no grant.
TEST_F(LorvoBringUpTest, ResourcesPollReleaseAndReportNoWork) {
    ToolOpen("", 0); // the rings answer in well under the 10-ms poll step
    ASSERT_EQ(_HwaLorvoAcquireToolsAq(handle_), HWA_SUCCESS);
    Model().clearCommands();
    Model().holdResource(LORVO_NVM_RES_ID, 25);
    EXPECT_EQ(lorvo_acquire_res(Hw(), LORVO_NVM_RES_ID, LORVO_RES_READ, LORVO_NVM_TIMEOUT_MS), LORVO_SUCCESS);
    EXPECT_EQ(Sent(kOpRequestResource), 4u); // remaining 25, then 15, 5 and 0
    EXPECT_TRUE(Said(Messages(), "resource 1 acquire type 1 failed."));
    lorvo_release_res(Hw(), LORVO_NVM_RES_ID);
    EXPECT_EQ(Sent(kOpReleaseResource), 1u);

    Model().clearCommands();
    Knobs().globalConfigDone = true;
    u32 timeout = LORVO_GLOBAL_CFG_LOCK_TIMEOUT_MS;
    EXPECT_EQ(lorvo_aq_req_res(Hw(), LORVO_GLOBAL_CFG_LOCK_RES_ID, LORVO_RES_WRITE, 0, &timeout, NULL),
              LORVO_ERR_AQ_NO_WORK);
    EXPECT_EQ(timeout, 0u);
    EXPECT_EQ(lorvo_acquire_res(Hw(), LORVO_GLOBAL_CFG_LOCK_RES_ID, LORVO_RES_WRITE,
                                LORVO_GLOBAL_CFG_LOCK_TIMEOUT_MS),
              LORVO_ERR_AQ_NO_WORK);
    EXPECT_EQ(Sent(kOpRequestResource), 2u);
    EXPECT_TRUE(Said(Messages(), "resource indicates no work to do."));
    Knobs().globalConfigDone = false;

    Model().clearCommands();
    Knobs().fwStallOpcode = kOpReleaseResource;
    Knobs().fwStallCount = 3;
    lorvo_release_res(Hw(), LORVO_NVM_RES_ID);
    EXPECT_EQ(Sent(kOpReleaseResource), 4u);

    Knobs().fwStallOpcode = kOpRequestResource;
    Knobs().fwStallCount = 1;
    timeout = LORVO_GLOBAL_CFG_LOCK_TIMEOUT_MS;
    EXPECT_EQ(lorvo_aq_req_res(Hw(), LORVO_GLOBAL_CFG_LOCK_RES_ID, LORVO_RES_WRITE, 0, &timeout, NULL),
              LORVO_ERR_AQ_TIMEOUT);
    EXPECT_EQ(timeout, 0u);
    EXPECT_EQ(_HwaLorvoReleaseToolsAq(handle_), HWA_SUCCESS);
}

// A resource granted on a later poll is held for the time the caller asked for, not for what was left of
// the other holder's time; and a holder's time is waited for no longer than the caller asks to hold the
// resource, however long the firmware says it is.
TEST_F(LorvoBringUpTest, ResourceTakenAfterPollsIsHeldAsAskedAndPollsAreBounded) {
    ToolOpen("", 0);
    ASSERT_EQ(_HwaLorvoAcquireToolsAq(handle_), HWA_SUCCESS);
    Model().holdResource(LORVO_NVM_RES_ID, 25);
    ASSERT_EQ(lorvo_acquire_res(Hw(), LORVO_NVM_RES_ID, LORVO_RES_READ, LORVO_NVM_TIMEOUT_MS), LORVO_SUCCESS);
    HwaDelayMilliseconds(1000);
    u8 bytes[2] = {};
    EXPECT_EQ(lorvo_aq_read_nvm(Hw(), LORVO_SR_MODULE_ID, 0, sizeof(bytes), bytes, TRUE, NULL), LORVO_SUCCESS);
    lorvo_release_res(Hw(), LORVO_NVM_RES_ID);

    Model().holdResource(LORVO_NVM_RES_ID, 1000);
    Model().clearCommands();
    EXPECT_EQ(lorvo_acquire_res(Hw(), LORVO_NVM_RES_ID, LORVO_RES_READ, 100), LORVO_ERR_AQ_ERROR);
    EXPECT_EQ(Sent(kOpRequestResource), 11u); // the first, then one every 10 ms for 100 ms
    EXPECT_TRUE(Said(Messages(), "resource acquire timed out."));
    EXPECT_EQ(_HwaLorvoReleaseToolsAq(handle_), HWA_SUCCESS);
}

// Resets: the core, global and EMP resets wait for the reset to pass and the units to come up; the PF
// reset waits for its bit to clear; each wait ends with -9 and its message when the device does not.
TEST_F(LorvoBringUpTest, ResetsAndTheirWaits) {
    const struct {
        const char* name;
        u32 kind;
        bool hangs;
        bool pfHangs;
        u64 doneNs;
        lorvo_status status;
        const char* message;
    } rows[] = {
        {"core", LORVO_RESET_CORER, false, false, 100'000'000, LORVO_SUCCESS, "CoreR requested"},
        {"global", LORVO_RESET_GLOBR, false, false, 100'000'000, LORVO_SUCCESS,
         "Global reset processes done."},
        {"EMP", LORVO_RESET_EMPR, false, false, 100'000'000, LORVO_SUCCESS, "EMP Reset requested"},
        {"PF", LORVO_RESET_PFR, false, false, 100'000'000, LORVO_SUCCESS, "lorvo_reset_pf"},
        {"stuck in progress", LORVO_RESET_GLOBR, true, false, 100'000'000, LORVO_ERR_RESET_FAILED,
         "Global reset polling failed to complete."},
        {"units never up", LORVO_RESET_CORER, false, false, 30'000'000'000, LORVO_ERR_RESET_FAILED,
         "Wait for Reset Done timed out. GLNVM_ULD = 0x"},
        {"PF bit stuck", LORVO_RESET_PFR, false, true, 100'000'000, LORVO_ERR_RESET_FAILED,
         "PF reset polling failed to complete."},
        {"unknown kind", 5, false, false, 100'000'000, LORVO_ERR_PARAM, "lorvo_trigger_reset"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ToolOpen();
        Knobs().resetHangs = row.hangs;
        Knobs().pfResetHangs = row.pfHangs;
        Knobs().resetDoneNs = row.doneNs;
        EXPECT_EQ(lorvo_trigger_reset(Hw(), row.kind), row.status);
        EXPECT_TRUE(Said(Messages(), row.message));
        if (row.status == LORVO_SUCCESS) {
            ASSERT_EQ(Model().resets().size(), 1u);
            EXPECT_EQ(Model().resets()[0], row.kind);
        }
    }
}

// A register the bring-up sets bits in that cannot be read (it answers 0xDEADBEEF) is not written back
// with those bits alone; a reset trigger that cannot be read is not written either, and the reset it was
// to start fails rather than passing for done.
TEST_F(LorvoBringUpTest, RegistersThatCannotBeReadAreNotWrittenBack) {
    Boot();
    Model().poke(LORVO_FIXED_SET_B17, 0xDEADBEEFu);
    Model().poke(LORVO_FIXED_FIELD_7_13, 0xDEADBEEFu);
    ASSERT_EQ(Open(HWA_INIT_FLAG_TXRX), HWA_SUCCESS);
    ASSERT_EQ(Hw()->full_init, 1u);
    EXPECT_EQ(Model().reg(LORVO_FIXED_SET_B17), 0xDEADBEEFu);
    EXPECT_EQ(Model().reg(LORVO_FIXED_FIELD_7_13), 0xDEADBEEFu);
    EXPECT_EQ(Model().reg(LORVO_FIXED_SET_B3) & 1u << 3, 1u << 3) << "a register that reads is set";

    ToolOpen();
    Model().poke(LORVO_GLGEN_RTRIG, 0xDEADBEEFu);
    EXPECT_EQ(lorvo_trigger_reset(Hw(), LORVO_RESET_CORER), LORVO_ERR_RESET_FAILED);
    EXPECT_TRUE(Model().resets().empty());
    EXPECT_EQ(Model().reg(LORVO_GLGEN_RTRIG), 0xDEADBEEFu);
}

// The part number is the PBA block's text; a block of size 1 is the empty string and fits one byte; a
// buffer short of the text is refused untouched; a PFA whose record skips past the 16-bit word space ends
// the walk.
TEST_F(LorvoBringUpTest, PartNumberFromThePbaBlock) {
    ToolOpen();
    u8 text[32];
    std::memset(text, 'x', sizeof(text));
    ASSERT_EQ(lorvo_read_part_number(Hw(), text, sizeof(text)), LORVO_SUCCESS);
    EXPECT_STREQ(reinterpret_cast<const char*>(text), "K47810-003");
    std::memset(text, 'x', sizeof(text));
    EXPECT_EQ(lorvo_read_part_number(Hw(), text, 10), LORVO_ERR_PARAM);
    EXPECT_EQ(text[0], 'x');
    EXPECT_TRUE(Said(Messages(), "Buffer too small for PBA data."));

    ToolOpen("part_number = \"\"");
    std::memset(text, 'x', sizeof(text));
    ASSERT_EQ(lorvo_read_part_number(Hw(), text, 1), LORVO_SUCCESS);
    EXPECT_EQ(text[0], 0u);
    EXPECT_EQ(text[1], 'x');

    // The largest shadow RAM has 65536 words: its size and its last word are within reach.
    ToolOpen("shadow_ram_exponent = 7");
    EXPECT_EQ(Hw()->sr_words, 65536u);
    u16 word = 0;
    EXPECT_EQ(lorvo_read_sr_word(Hw(), 0xFFFF, &word), LORVO_SUCCESS);

    ToolOpen("pfa_corrupt = true");
    EXPECT_EQ(lorvo_read_part_number(Hw(), text, sizeof(text)), LORVO_ERR_DOES_NOT_EXIST);
    EXPECT_TRUE(Said(Messages(), "Failed to read PBA Block TLV."));
}

// The debug dumps: the port records, the switch configuration as the firmware lists it (an invalid element
// ends the listing with -12 after its page) and the default scheduler topology (-12 when refused).
TEST_F(LorvoBringUpTest, PortAndSwitchDumps) {
    ToolOpen("ports = 3", 2, LORVO_DEV_ID_SWITCH_MODE);
    lorvo_port_info* pi = lorvo_port_info_by_lport(Hw(), Hw()->port_info[2].virt_port);
    ASSERT_EQ(pi, &Hw()->port_info[2]);
    lorvo_print_port_info(pi);
    auto lines = Messages();
    EXPECT_TRUE(Said(lines, "\tphys_port = " + std::to_string(pi->phys_port)));
    EXPECT_TRUE(Said(lines, "\tpf_num = "));
    EXPECT_TRUE(Said(lines, "\tmac_addr: de:ad:be:ef:00:03"));
    EXPECT_EQ(lorvo_port_info_by_lport(Hw(), 200), nullptr);
    EXPECT_TRUE(Said(Messages(), "Port Info not found for port_num=200"));

    EXPECT_EQ(lorvo_dump_switch_config(Hw()), LORVO_SUCCESS);
    lines = Messages();
    EXPECT_TRUE(Said(lines, "element[0]"));
    EXPECT_TRUE(Said(lines, "\tphy_port = "));
    EXPECT_TRUE(Said(lines, "\tvsi_num = "));
    EXPECT_FALSE(Said(lines, "\tincorrect vsi/port type"));
    Knobs().swInvalidElements = 1;
    EXPECT_EQ(lorvo_dump_switch_config(Hw()), LORVO_ERR_CFG);
    EXPECT_TRUE(Said(Messages(), "\tincorrect vsi/port type"));

    EXPECT_EQ(lorvo_print_default_topology(pi), LORVO_SUCCESS);
    lines = Messages();
    EXPECT_TRUE(Said(lines, "CHECK: num_branches unexpected 1")); // the model answers one branch
    EXPECT_TRUE(Said(lines, "scheduler tree topology for port " + std::to_string(pi->virt_port)));
    EXPECT_TRUE(Said(lines, "\t\t\telement type sw entry point se"));
    EXPECT_TRUE(Said(lines, "\t\t\telement type leaf"));
    Knobs().fwReturnOpcode = LORVO_AQC_OPC_GET_DFLT_TOPO;
    Knobs().fwReturnCode = LORVO_AQ_RC_EINVAL;
    EXPECT_EQ(lorvo_print_default_topology(pi), LORVO_ERR_CFG);
}

// The scheduler tree dump: every node of the port's tree once, each child before its parent (so the root
// comes last), with its element as the firmware reports it; nothing when the debug mask leaves the
// scheduler out.
TEST_F(LorvoBringUpTest, SchedulerTreeDumpChildrenFirst) {
    Boot();
    ASSERT_EQ(Open(HWA_INIT_FLAG_TXRX), HWA_SUCCESS);
    lorvo_port_info* pi = &Hw()->port_info[0];
    ASSERT_NE(pi->root, nullptr);
    std::size_t nodes = 0;
    const auto count = [&](const auto& self, const lorvo_sched_node* node) -> void {
        nodes++;
        for (u32 i = 0; i < node->num_children; i++) {
            self(self, node->children[i]);
        }
    };
    count(count, pi->root);
    ASSERT_GT(nodes, 1u);
    (void)Messages();

    lorvo_print_sched_tree(pi);
    const auto lines = Messages();
    std::vector<std::size_t> at;
    for (std::size_t i = 0; i < lines.size(); i++) {
        if (lines[i].find("Node Layer: ") != std::string::npos) {
            at.push_back(i);
        }
    }
    ASSERT_EQ(at.size(), nodes);
    const std::string root = "Node Layer: 0x0 Node TEID: 0x" + [&] {
        char text[16];
        std::snprintf(text, sizeof(text), "%x ", pi->root->info.node_teid);
        return std::string(text);
    }();
    EXPECT_NE(lines[at.back()].find(root), std::string::npos) << lines[at.back()];
    EXPECT_TRUE(Said(lines, "elem type 0x1 valid sec"));
    EXPECT_TRUE(Said(lines, "SRL id alloc 0x"));

    Hw()->debug_mask &= ~static_cast<u64>(LORVO_DBG_SCHED);
    lorvo_print_sched_tree(pi);
    EXPECT_FALSE(Said(Messages(), "Node Layer: "));
}

} // namespace
} // namespace lorvotest
