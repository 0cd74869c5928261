// The gigabit PHY and manageability tests on the model profiles: the qox PHY's power-down and
// link-disconnect tests, the RMGT test with its status report, and the firmware-interface check.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device_api.h"
#include "diag_nodes.h"
#include "gbe/gbe_g109_model.h"
#include "gbe/gbe_mac.h"
#include "gbe_profiles.h"
#include "hwasim/machine.h"
#include "hwastatus.h"
#include "module0/diag/kelto_d_phy.h"
#include "module0/shared/vesk_phy_regs.h"
#include "module0/shared/vesk_regs.h"
#include "tevoapi.h"

namespace kd_phy {

using kestrup_test::DiagNodes;
using kestrup_test::DiagPort;

// kPhyTestFailed is the verdict of both PHY tests, while the three values below tell apart why the
// RMGT test fails: no host interface, a part that is not RMGT, or a self-test result other than
// the passing one.
constexpr HWA_STATUS kPhyTestFailed = 0xC86B8011u;
constexpr HWA_STATUS kSelfDiagnosticFailed = 0xC86B800Eu;
constexpr HWA_STATUS kNotRmgtPart = 0xC86B800Fu;
constexpr HWA_STATUS kBistFailed = 0xC86B8010u;

// FWSM with the firmware in the RMGT mode (3 in bits 3:1) and an error code of 5 in bits 24:19.
constexpr u32 kFwsmRmgt = 3u << 1 | 5u << 19;

// One port of a gigabit model with its node open (the binding's own handlers only).
class Port {
  public:
    // Nothing is reported from here: node_ stays null when the port set is not ok or the node does
    // not open. A test therefore has to check node(), printing error(), before it uses Reg(),
    // which dereferences the node. UseBindingAlone comes before Open so that the node is opened
    // with that choice in force.
    explicit Port(DiagPort port) : nodes_({std::move(port)}) {
        if (nodes_.ok()) {
            nodes_.UseBindingAlone();
            node_ = nodes_.Open(0, kestrup_test::kGbeProfileFlags);
        }
    }
    // `name` must be a profile that FindGbeProfile knows, as its result is dereferenced at once.
    // The line break goes in only after existing keys and keeps the profile's last key and the
    // first added one on separate lines.
    static DiagPort Profile(const std::string& name, const std::string& keys = "") {
        DiagPort port = kestrup_test::GbeProfilePort(*kestrup_test::FindGbeProfile(name));
        port.keys += (port.keys.empty() ? "" : "\n") + keys;
        return port;
    }
    // The g111's remote-management part (device 0xB1C4) with its flash NVM and RMGT firmware.
    // `keys` replace the defaults of the same name.
    static DiagPort Rmgt(const std::string& keys = "") {
        DiagPort port = Profile("g111");
        port.device = TEVO_KELTO_DEVICE_ID_RMGT;
        // This assignment drops the g111 profile's own keys; what remains is the caller's text
        // plus the defaults added below.
        port.keys = keys;
        // The firmware word is written in decimal: 3 << 1 is 6 and 5 << 19 is 2621440, so the line
        // reads "fwsm = 2621446".
        const std::string defaults[] = {"nvm_part = \"flash\"", "rmgt_part = true", "hicr = 1",
                                        "fwsm = " + std::to_string(kFwsmRmgt)};
        for (const std::string& line : defaults) {
            // The default's name up to its first space, with " =" added, is searched for in the
            // caller's text. For "hicr = 1" that is "hicr =", which "hicr = 0" contains, so the
            // default is left out. Overrides must keep the single space before the equals sign, or
            // both lines end up in the keys.
            if (keys.find(line.substr(0, line.find(' ')) + " =") == std::string::npos) {
                port.keys += "\n" + line;
            }
        }
        return port;
    }

    TEVO_ADAPTER_NODE* node() const { return node_; }
    std::string error() const { return nodes_.error(); }
    hwasim::gbe::GbeMacModel& model() {
        // The cast to a reference throws std::bad_cast if the machine's model for this port is not
        // a gigabit MAC model.
        return dynamic_cast<hwasim::gbe::GbeMacModel&>(*DiagNodes::Machine().model(nodes_.Port(0)));
    }
    // The operator pulls the cable out of the port.
    void Unplug() { model().phy().setCablePlugged(false); }
    // A failed read marks the test as failed but does not stop it; the value returned then may be
    // the initial 0.
    u32 Reg(u32 offset) const {
        u32 v = 0;
        EXPECT_EQ(HwaReadMacRegister32(node_->AdapterHandle, offset, &v), 0u);
        return v;
    }

  private:
    DiagNodes nodes_;
    TEVO_ADAPTER_NODE* node_ = nullptr;
};

struct RmgtReport {
    HWA_STATUS status = 0;
    // Starting at 99 exposes an output that the handler leaves unwritten. The g126 case below
    // expects an error of 0, which an initial 0 would satisfy without any write.
    u32 state = 99, code = 99, error = 99;
};

// The handler's report. (The API's TevoGetRmgtStatus turns every "Not Implemented" result into state
// 0, code 1, so the codes below that come with that result are only seen here.)
RmgtReport Report(TEVO_ADAPTER_NODE* node) {
    RmgtReport r;
    r.status = _TevoKeltoGetRmgtStatus(node, &r.state, &r.code, &r.error);
    return r;
}

// Compares the handler pointers in the opened node's table and runs none of the handlers. The null
// entries on g126 are why a later test calls the PHY handlers by name on that port.
TEST(KdPhyBinding, QoxPortsGetThePhyTestsEveryPortTheManagementTests) {
    {
        Port qox(Port::Profile("g112"));
        ASSERT_NE(qox.node(), nullptr) << qox.error();
        const TEVO_FUNCTION_TABLE& t = qox.node()->FunctionTable;
        EXPECT_EQ(t.TestPhyPowerDown, &_TevoKeltoTestPhyPowerDown);
        EXPECT_EQ(t.TestPhyLinkDisconnect, &_TevoKeltoTestPhyLinkDisconnect);
        EXPECT_EQ(t.TestRmgt, &_TevoKeltoTestRmgt);
        EXPECT_EQ(t.GetRmgtStatus, &_TevoKeltoGetRmgtStatus);
        EXPECT_EQ(t.TestFirmwareInterface, &_TevoKeltoTestFirmwareInterface);
    }
    Port other(Port::Profile("g126"));
    ASSERT_NE(other.node(), nullptr) << other.error();
    EXPECT_EQ(other.node()->FunctionTable.TestPhyPowerDown, nullptr);
    EXPECT_EQ(other.node()->FunctionTable.TestPhyLinkDisconnect, nullptr);
    EXPECT_EQ(other.node()->FunctionTable.TestRmgt, &_TevoKeltoTestRmgt);
}

TEST(KdPhyPowerDown, PassesWhenThePhyGoesQuietAndComesBack) {
    Port p(Port::Profile("g112"));
    ASSERT_NE(p.node(), nullptr) << p.error();
    // Counted after the node is open, so resets made while opening it do not enter the difference.
    const unsigned resets = p.model().resetCount();
    EXPECT_EQ(TevoTestPhyPowerDown(p.node()), 0u);
    EXPECT_EQ(p.model().resetCount(), resets + 2) << "a reset before and one to power the PHY up again";
    // Checked from both sides: the state the model's PHY sees, and the control bit as the driver
    // reads it back.
    EXPECT_FALSE(p.model().phy().macPowerDown());
    EXPECT_EQ(p.Reg(VESK_CTRL) & VESK_CTRL_PHY_POWER_DOWN, 0u);
}

TEST(KdPhyPowerDown, FailsWhenThePhyKeepsAnsweringAndStillPowersItUp) {
    Port p(Port::Profile("g112"));
    ASSERT_NE(p.node(), nullptr) << p.error();
    // The PHY goes on answering although it was told to power down, which the test must take as a
    // failure.
    p.model().phyKnobs().powerDownIgnored = true;
    EXPECT_EQ(TevoTestPhyPowerDown(p.node()), kPhyTestFailed);
    EXPECT_EQ(p.Reg(VESK_CTRL) & VESK_CTRL_PHY_POWER_DOWN, 0u) << "the reset before the report";
}

TEST(KdPhyPowerDown, OtherPhysAreNotTouched) {
    Port p(Port::Profile("g126"));
    ASSERT_NE(p.node(), nullptr) << p.error();
    const unsigned resets = p.model().resetCount();
    // The handlers are called directly because this port's function table has no entry for them.
    // The unchanged reset count shows that they refuse before resetting the adapter.
    EXPECT_EQ(_TevoKeltoTestPhyPowerDown(p.node()), HWA_NOT_IMPLEMENTED);
    EXPECT_EQ(_TevoKeltoTestPhyLinkDisconnect(p.node(), TRUE), HWA_NOT_IMPLEMENTED);
    EXPECT_EQ(p.model().resetCount(), resets);
}

// The test takes two calls with the operator's action in between. TRUE needs a link and clears the
// energy-detect power-down bits; FALSE expects the link to be gone and, on passing, leaves those
// bits set again.
TEST(KdPhyLinkDisconnect, UnpluggedBetweenTheCallsIsSeen) {
    Port p(Port::Profile("g112"));
    ASSERT_NE(p.node(), nullptr) << p.error();
    EXPECT_EQ(TevoTestPhyLinkDisconnect(p.node(), TRUE), 0u);
    EXPECT_EQ(p.model().phy().peek(0, VESK_M88_PHY_SPEC_CTRL) & VESK_M88_PSCR_EDPD_MASK, 0u);
    p.Unplug();
    EXPECT_EQ(TevoTestPhyLinkDisconnect(p.node(), FALSE), 0u);
    EXPECT_EQ(p.model().phy().peek(0, VESK_M88_PHY_SPEC_CTRL) & VESK_M88_PSCR_EDPD_MASK,
              VESK_M88_PSCR_EDPD_MASK);
}

// Each case opens its own port, so neither the pulled cable nor the PHY bits of one case reach the
// next.
TEST(KdPhyLinkDisconnect, FailsWithoutUnplugOrWithoutLinkOrWithEdpdLeftOn) {
    {
        SCOPED_TRACE("cable left in");
        Port p(Port::Profile("g112"));
        ASSERT_NE(p.node(), nullptr) << p.error();
        EXPECT_EQ(TevoTestPhyLinkDisconnect(p.node(), TRUE), 0u);
        EXPECT_EQ(TevoTestPhyLinkDisconnect(p.node(), FALSE), kPhyTestFailed);
    }
    {
        SCOPED_TRACE("no link to prepare with");
        Port p(Port::Profile("g112"));
        ASSERT_NE(p.node(), nullptr) << p.error();
        p.Unplug();
        // A missing link at the preparing call has its own status, distinct from the failed
        // verdict of the second call.
        EXPECT_EQ(TevoTestPhyLinkDisconnect(p.node(), TRUE), HWA_ADAPTER_NO_LINK);
    }
    {
        SCOPED_TRACE("no preparation: energy-detect power-down still on");
        Port p(Port::Profile("g112"));
        ASSERT_NE(p.node(), nullptr) << p.error();
        // The bits are set by hand because no TRUE call has cleared them. With the cable pulled as
        // well, the lost link is as expected, which leaves the bits as the reason for the failure.
        p.model().phy().poke(0, VESK_M88_PHY_SPEC_CTRL, VESK_M88_PSCR_EDPD_MASK);
        p.Unplug();
        EXPECT_EQ(TevoTestPhyLinkDisconnect(p.node(), FALSE), kPhyTestFailed);
    }
}

TEST(KdPhyRmgt, PassingPartReportsItsSelfTestAndFirmwareError) {
    Port p(Port::Rmgt());
    ASSERT_NE(p.node(), nullptr) << p.error();
    ASSERT_TRUE(TevoIsTestSupported(p.node(), TEVO_TEST_RMGT));
    EXPECT_EQ(TevoTestRmgt(p.node()), 0u);
    std::vector<u8> ids;
    // The command list is read before the status is asked for, since the report runs a self test
    // of its own and would add to the list.
    for (const auto& c : p.model().mng().commands()) {
        ids.push_back(c.id);
    }
    EXPECT_EQ(ids, (std::vector<u8>{0x00, 0x42}));
    RmgtReport r;
    r.status = TevoGetRmgtStatus(p.node(), &r.state, &r.code, &r.error);
    EXPECT_EQ(r.status, 0u);
    EXPECT_EQ(r.state, TEVO_RMGT_STATE_PASS);
    EXPECT_EQ(r.code, VESK_RMGT_SELF_TEST_PASSED);
    // The 5 comes from the firmware word in the port's keys: 2621446 >> 19 is 5.
    EXPECT_EQ(r.error, 5u);
}

// The firmware rows also set a self-test result of 0x0120, because the firmware's state is looked
// at after a failed self test. A firmware fault then replaces 0x0120 as the code, and without one
// 0x0120 itself is reported. In the row with fwsm = 4, bits 3:1 hold 2 instead of the 3 that means
// RMGT mode.
TEST(KdPhyRmgt, TestFailuresByTheFirmwareState) {
    const struct {
        const char* what;
        std::string keys;
        HWA_STATUS test;
        u32 code;
    } rows[] = {
        {"not an RMGT part", "rmgt_part = false", kNotRmgtPart, TEVO_RMGT_ADAPTER_NOT_RMGT},
        {"another self-test result", "rmgt_self_test = 0x0120", kBistFailed, 0x0120},
        {"firmware not in RMGT mode", "rmgt_self_test = 0x0120\nfwsm = 4", kBistFailed, TEVO_RMGT_DISABLED},
        {"firmware in a reset loop", "rmgt_self_test = 0x0120\nfw_reset_loop = true", kBistFailed,
         TEVO_RMGT_FW_RESET_LOOP},
        {"firmware clock stopped", "rmgt_self_test = 0x0120\nfw_clock_running = false", kBistFailed,
         TEVO_RMGT_FW_CLOCK_ERROR},
        {"no host interface", "hicr = 0", kSelfDiagnosticFailed, 0x0119},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        Port p(Port::Rmgt(row.keys));
        ASSERT_NE(p.node(), nullptr) << p.error();
        EXPECT_EQ(TevoTestRmgt(p.node()), row.test);
        const RmgtReport r = Report(p.node());
        if (row.test == kSelfDiagnosticFailed) {
            // The self test needs the host interface too: its failure is the report's result.
            EXPECT_EQ(r.status, HWA_HOST_INTERFACE_COMMAND_FAILURE);
        } else {
            EXPECT_EQ(r.status, 0u);
            EXPECT_EQ(r.code, row.code);
        }
        // The state is a failure in both branches, even where the report itself returns an error
        // status.
        EXPECT_EQ(r.state, TEVO_RMGT_STATE_FAIL);
    }
}

// The MANC rows add bits step by step. With none set, LAN connectivity is blamed; 0x28000 (bits 15
// and 17) moves the blame to the packet filters. 0x280F0 still lacks bits 2 and 3 (0xFC - 0xF0 =
// 0x0C), and 0x280FC gives code 0.
TEST(KdPhyRmgt, PassingPartWhoseSecondSelfTestIsSilentIsJudgedByManc) {
    const struct {
        u32 manc;
        u32 code;
    } rows[] = {
        {0x00000000, TEVO_RMGT_LAN_CONNECTIVITY_ERROR},
        {0x00028000, TEVO_RMGT_PACKET_TYPE_FILTERS_ERROR},
        {0x000280F0, TEVO_RMGT_PACKET_TYPE_FILTERS_ERROR},
        {0x000280FC, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.manc);
        Port p(Port::Rmgt("manc = " + std::to_string(row.manc)));
        ASSERT_NE(p.node(), nullptr) << p.error();
        // Set after opening and before the report, which runs the RMGT test first and a second
        // self test after it. One reply lets the first pass and leaves the second silent.
        p.model().mng().knobs().selfTestReplies = 1; // the RMGT test's own self test answers, no other
        const RmgtReport r = Report(p.node());
        EXPECT_EQ(r.status, HWA_NOT_IMPLEMENTED) << "the silent self test's status";
        EXPECT_EQ(r.state, TEVO_RMGT_STATE_PASS);
        EXPECT_EQ(r.code, row.code);
        EXPECT_EQ(r.error, 5u);
    }
}

TEST(KdPhyRmgt, NotImplementedCodes) {
    {
        SCOPED_TRACE("another device");
        Port p(Port::Profile("g126"));
        ASSERT_NE(p.node(), nullptr) << p.error();
        const RmgtReport r = Report(p.node());
        EXPECT_EQ(r.status, HWA_NOT_IMPLEMENTED);
        EXPECT_EQ(r.state, TEVO_RMGT_STATE_NOT_IMPLEMENTED);
        EXPECT_EQ(r.code, TEVO_RMGT_ADAPTER_NOT_RMGT);
        EXPECT_EQ(r.error, 0u);
    }
    {
        SCOPED_TRACE("the RMGT device with an SPI EEPROM");
        // The caller's "nvm_part" keeps the flash default out, while the device ID and the other
        // RMGT defaults stay.
        Port p(Port::Rmgt("nvm_part = \"spi\""));
        ASSERT_NE(p.node(), nullptr) << p.error();
        EXPECT_EQ(TevoTestRmgt(p.node()), HWA_NOT_IMPLEMENTED);
        const RmgtReport r = Report(p.node());
        EXPECT_EQ(r.state, TEVO_RMGT_STATE_NOT_IMPLEMENTED);
        EXPECT_EQ(r.code, TEVO_RMGT_WRONG_NVM_TYPE);
    }
    {
        SCOPED_TRACE("the RMGT device with flash whose NVM does not enable the test");
        Port p(Port::Rmgt());
        ASSERT_NE(p.node(), nullptr) << p.error();
        // The word changes after the node is open, so the expectations below hold only if it is
        // read when the test is asked for, not remembered from opening.
        dynamic_cast<hwasim::gbe::GbeG109Model&>(p.model()).setWord(TEVO_KELTO_RMGT_EEPROM_WORD, 0x0008);
        EXPECT_FALSE(TevoIsTestSupported(p.node(), TEVO_TEST_RMGT));
        const RmgtReport r = Report(p.node());
        EXPECT_EQ(r.status, HWA_NOT_IMPLEMENTED);
        EXPECT_EQ(r.code, TEVO_RMGT_DISABLED);
    }
}

TEST(KdPhyFirmwareInterface, NullCommandWhenTheHostInterfaceIsThere) {
    {
        Port p(Port::Rmgt());
        ASSERT_NE(p.node(), nullptr) << p.error();
        EXPECT_EQ(TevoTestFirmwareInterface(p.node()), 0u);
        // The list is not cleared first, so a single entry also means that opening the node sent
        // no command. The size is asserted because the next line indexes the list.
        ASSERT_EQ(p.model().mng().commands().size(), 1u);
        EXPECT_EQ(p.model().mng().commands()[0].id, 0u);
    }
    {
        // A negative reply time makes the firmware stay silent, so the null command fails.
        Port p(Port::Rmgt("host_if_reply_us = -1"));
        ASSERT_NE(p.node(), nullptr) << p.error();
        EXPECT_EQ(TevoTestFirmwareInterface(p.node()), HWA_HOST_INTERFACE_COMMAND_FAILURE);
    }
    {
        // Without a host interface the check returns success and sends nothing, unlike the RMGT
        // test, which fails on the same port setting.
        Port p(Port::Rmgt("hicr = 0"));
        ASSERT_NE(p.node(), nullptr) << p.error();
        EXPECT_EQ(TevoTestFirmwareInterface(p.node()), 0u);
        EXPECT_TRUE(p.model().mng().commands().empty());
    }
    // The two handlers answer a null node differently, and callers can see which: not implemented
    // here, an invalid parameter from the RMGT test.
    EXPECT_EQ(_TevoKeltoTestFirmwareInterface(nullptr), HWA_NOT_IMPLEMENTED);
    EXPECT_EQ(_TevoKeltoTestRmgt(nullptr), HWA_PARAMETER_INVALID);
}

} // namespace kd_phy
