// The 40-gigabit adapter's firmware version and state, the EMP-reset wait and the resets, against the
// simulated controller and its virtual clock.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "device_api.h"
#include "device_api_nvm.h"
#include "hwadebug.h"
#include "hwahost/sim.h"
#include "hwasim/machine.h"
#include "hwastatus.h"
#include "module5/quillo_fw.h"
#include "module5/shared/quillo_regs.h"
#include "quillo/quillo_lan.h"
#include "quillo_open_fixture.h"

namespace {

using hwasim::quillo::AqFault;

class QuilloFirmware : public quillotest::QuilloOpenAdapterTest {
  protected:
    QuilloFirmware()
        : QuilloOpenAdapterTest(HWA_DEBUG_INIT | HWA_DEBUG_FLASH | HWA_DEBUG_START_STOP_RESET |
                                HWA_DEBUG_FUNCTION_ENTRY) {}

    static u64 NowMs() { return hwahost::sim::CurrentMachine().clock().nowNs() / 1000000; }
    // Every later command of `opcode` completes with an error code and does nothing.
    static void Refuse(u16 opcode) {
        Model().knobs().aqFault = AqFault::Retval;
        Model().knobs().aqFaultOpcode = opcode;
        Model().knobs().aqFaultRetval = 0x0001; // not permitted
    }
    // Milliseconds the call took on the virtual clock.
    template <class Call> static u64 Took(Call call) {
        const u64 before = NowMs();
        call();
        return NowMs() - before;
    }
    std::string Version() {
        char text[HWA_QUILLO_FIRMWARE_VERSION_CHARS];
        std::memset(text, 'x', sizeof text);
        text[sizeof text - 1] = '\0';
        status_ = HwaGetFirmwareVersion(handle_, text);
        return text;
    }

    HWA_STATUS status_ = HWA_SUCCESS;
};

constexpr u16 kDebugWrite = 0xFF04;
// The longest a command waits for its completion.
constexpr u64 kLostCompletionMs = 500;
constexpr u64 kReadSlackMs = 2;

// ---- version and state ----

TEST_F(QuilloFirmware, VersionText) {
    struct Case {
        const char* keys;
        const char* text;
    };
    const Case cases[] = {
        {"firmware_version = \"6.1\"", "FW:6.1 API:1.9 "},
        {"firmware_version = \"7.12\"\ndebug_firmware = true", "FW:7.12 API:1.9 DBG"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        ASSERT_NO_FATAL_FAILURE(Open(c.keys));
        EXPECT_EQ(Version(), c.text);
        EXPECT_EQ(status_, HWA_SUCCESS);
        EXPECT_EQ(ToolsReferences(), 0);
    }

    // A refused version command empties the text.
    Refuse(0x0001);
    EXPECT_EQ(Version(), "");
    EXPECT_EQ(status_, HWA_ADMIN_QUEUE_COMMAND_FAILED);
    EXPECT_TRUE(Said("Failed to fetch firmware version"));

    // Another agent on the Tools queue: nothing sent, the caller's text as it was.
    Model().knobs().aqFault = AqFault::None;
    Model().takeToolsQueue();
    EXPECT_EQ(Version(), std::string(HWA_QUILLO_FIRMWARE_VERSION_CHARS - 1, 'x'));
    EXPECT_EQ(status_, HWA_RESOURCE_UNAVAILABLE);
}

TEST_F(QuilloFirmware, StatusFollowsTheAdminQueue) {
    const std::pair<u32, u32> cases[] = {{kToolFlags, 0}, {0, 1}};
    for (const auto& [flags, expected] : cases) {
        SCOPED_TRACE(flags);
        ASSERT_NO_FATAL_FAILURE(Open("", {}, QUILLO_DEV_ID_NVM_CONFIG_A, flags));
        u32 state = 99;
        EXPECT_EQ(HwaGetFirmwareStatus(handle_, &state), HWA_SUCCESS);
        EXPECT_EQ(state, expected);
    }
    // Shut down after it ran: not running any more.
    ASSERT_NO_FATAL_FAILURE(Open());
    ASSERT_EQ(HwaShutdownAdminQ(handle_), HWA_SUCCESS);
    u32 state = 99;
    EXPECT_EQ(HwaGetFirmwareStatus(handle_, &state), HWA_SUCCESS);
    EXPECT_EQ(state, 1u);
}

// With exclusive PCI resources the firmware reads the state register, on the Tools queue or the PF queue.
TEST_F(QuilloFirmware, RecoveryModeThroughTheFirmware) {
    for (u32 flags : {kToolFlags, kToolFlags | (u32)HWA_INIT_FLAG_EXCLUSIVE}) {
        SCOPED_TRACE(flags);
        ASSERT_NO_FATAL_FAILURE(Open("firmware_state = 0x32", {}, QUILLO_DEV_ID_NVM_CONFIG_A, flags));
        _HwaAdapterOf(handle_)->ExclusiveResources = TRUE;
        const u64 before = NowMs();
        u32 mode = 99;
        EXPECT_EQ(HwaGetFirmwareRecoveryMode(handle_, &mode), HWA_SUCCESS);
        EXPECT_EQ(mode, 3u);
        EXPECT_EQ(CommandsOf(0xFF03).size(), 1u);
        EXPECT_LT(NowMs() - before, 100u) << "no recovery of a queue left parked";
        EXPECT_EQ(ToolsReferences(), 0);
        _HwaAdapterOf(handle_)->ExclusiveResources = FALSE;
    }
}

// ---- the EMP-reset wait ----

TEST_F(QuilloFirmware, EmpResetWait) {
    struct Case {
        const char* name;
        std::string keys;
        bool reset; // an EMP reset started just before the wait
        HWA_STATUS status;
        u64 ms;           // the wait on the virtual clock
        const char* said; // a message the wait prints (nullptr: none of "done after")
    };
    const Case cases[] = {
        {"status clear at the first read", "", false, HWA_SUCCESS, 0, nullptr},
        {"delay first, then 100-ms steps", "reset_delay = 8\nglobal_reset_ms = 250\nfirmware_ready_ms = 0",
         true, HWA_SUCCESS, 1100, "EMP reset done after 800 + 400 [ms]"},
        {"delay 0: 100-ms steps from the second read",
         "reset_delay = 0\nglobal_reset_ms = 250\nfirmware_ready_ms = 0", true, HWA_SUCCESS, 300,
         "EMP reset done after 0 + 400 [ms]"},
        {"firmware ready later", "reset_delay = 1\nglobal_reset_ms = 50\nfirmware_ready_ms = 135", true,
         HWA_SUCCESS, 290, "EMP Image Update: FW ready after EMPR (+90[ms])"},
        {"reset never ends", "reset_delay = 2\nglobal_reset_ms = 100000", true, HWA_TIMEOUT_ERROR,
         200 + 59800, "ERROR: EMP Image Update: EMP reset timeout after 200 + 60000 [ms]."},
        {"firmware modules never ready", "reset_delay = 0\nglobal_reset_ms = 0\nfirmware_ready_ms = 100000",
         true, HWA_TIMEOUT_ERROR, 2000,
         "ERROR: EMP Image Update: FW or other modules affected are not ready after EMPR"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(Open(c.keys));
        if (c.reset) {
            Model().startReset(4);
        }
        HWA_STATUS status = HWA_STATUS_NOT_SET;
        // Register reads take their own (tiny) time on the clock.
        const u64 ms = Took([&] { status = _HwaQuilloWaitForEmpResetDone(handle_); });
        EXPECT_GE(ms, c.ms);
        EXPECT_LE(ms, c.ms + kReadSlackMs);
        EXPECT_EQ(status, c.status);
        const auto said = Messages();
        if (c.said != nullptr) {
            EXPECT_TRUE(std::any_of(said.begin(), said.end(), [&](const std::string& l) {
                return l.find(c.said) != std::string::npos;
            }));
        } else {
            EXPECT_FALSE(std::any_of(said.begin(), said.end(), [](const std::string& l) {
                return l.find("EMP reset done after") != std::string::npos;
            }));
        }
        EXPECT_EQ(std::any_of(said.begin(), said.end(),
                              [](const std::string& l) {
                                  return l.find("waiting for reset done finished successfuly") !=
                                         std::string::npos;
                              }),
                  c.status == HWA_SUCCESS);
    }
}

// ---- one reset of each type ----

TEST_F(QuilloFirmware, ResetTypes) {
    struct Case {
        u32 type;
        HWA_STATUS status;
        u32 trigger; // what the firmware was asked to write to the reset trigger (0: nothing)
        u64 ms;
    };
    // The reset runs 200 ms; a global or core reset waits 2500 ms more once its status cleared.
    const Case cases[] = {
        {HWA_QUILLO_RESET_EMP, HWA_SUCCESS, QUILLO_RTRIG_EMP, 200},
        {HWA_QUILLO_RESET_GLOBAL, HWA_SUCCESS, QUILLO_RTRIG_GLOBAL, 200 + 2500},
        {HWA_QUILLO_RESET_CORE, HWA_SUCCESS, QUILLO_RTRIG_CORE, 200 + 2500},
        {HWA_QUILLO_RESET_PF, HWA_SUCCESS, 0, 0},
        {HWA_QUILLO_RESET_VF, HWA_NOT_IMPLEMENTED, 0, 0},
        {9, 1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        ASSERT_NO_FATAL_FAILURE(Open("reset_delay = 0\nglobal_reset_ms = 200\nfirmware_ready_ms = 0"));
        HWA_STATUS status = HWA_STATUS_NOT_SET;
        const u64 ms = Took([&] { status = _HwaQuilloPerformReset(handle_, c.type); });
        EXPECT_EQ(status, c.status);
        const auto writes = CommandsOf(kDebugWrite);
        ASSERT_EQ(writes.size(), c.trigger != 0 ? 1u : 0u);
        if (c.trigger != 0) {
            EXPECT_EQ(Get32(writes[0], 16), QUILLO_GLGEN_RTRIG);
            EXPECT_EQ(Get32(writes[0], 28), c.trigger);
        }
        // A global or core reset waits 2500 ms once the status cleared; the trigger's completion may be lost
        // to the reset it starts, which costs the command's time-out at most.
        EXPECT_GE(ms, c.ms);
        EXPECT_LE(ms, c.ms + kLostCompletionMs);
        EXPECT_EQ(Said("VF reset currently not supported."), c.type == HWA_QUILLO_RESET_VF);
        // The Tools queue the trigger went out on is gone with the reset, and with it the reference taken.
        EXPECT_EQ(ToolsReferences(), 0);
        EXPECT_EQ(Version(), "FW:6.1 API:1.9 ") << "the next command takes the queue afresh";
    }
}

TEST_F(QuilloFirmware, ResetFailures) {
    struct Case {
        const char* name;
        const char* keys;
        u32 type;
        HWA_STATUS status;
        const char* said;
    };
    const Case cases[] = {
        {"global reset never ends", "global_reset_ms = 100000", HWA_QUILLO_RESET_GLOBAL,
         HWA_ADAPTER_RESET_FAILED, "Global reset polling failed to complete."},
        {"core reset never ends", "global_reset_ms = 100000", HWA_QUILLO_RESET_CORE, HWA_ADAPTER_RESET_FAILED,
         "Core reset polling failed to complete."},
        {"PF reset never ends", "pf_reset_stuck = true", HWA_QUILLO_RESET_PF, HWA_ADAPTER_RESET_FAILED,
         "PF reset failed"},
        {"firmware modules missing after a PF reset", "firmware_modules = \"core\"", HWA_QUILLO_RESET_PF,
         HWA_ADAPTER_RESET_FAILED, "Waiting for EMPR after PFR error failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(Open(c.keys));
        EXPECT_EQ(_HwaQuilloPerformReset(handle_, c.type), c.status);
        EXPECT_TRUE(Said(c.said));
    }
}

// A trigger the firmware refused started no reset: the long-cleared status must not pass for its end.
TEST_F(QuilloFirmware, RefusedTriggerIsAFailure) {
    for (u32 type : {HWA_QUILLO_RESET_EMP, HWA_QUILLO_RESET_GLOBAL, HWA_QUILLO_RESET_CORE}) {
        SCOPED_TRACE(type);
        ASSERT_NO_FATAL_FAILURE(Open());
        Refuse(kDebugWrite);
        HWA_STATUS status = HWA_SUCCESS;
        EXPECT_LT(Took([&] { status = _HwaQuilloPerformReset(handle_, type); }), kLostCompletionMs);
        EXPECT_EQ(status, HWA_ADMIN_QUEUE_COMMAND_FAILED);
    }
}

// The PF reset leaves receive-side scaling off, whatever the hash switches held.
TEST_F(QuilloFirmware, PfResetClearsTheHashSwitches) {
    ASSERT_NO_FATAL_FAILURE(Open());
    Model().registers().poke(QUILLO_RSS_HASH_ENABLE_0, QUILLO_RSS_HASH_DEFAULT_0);
    Model().registers().poke(QUILLO_RSS_HASH_ENABLE_1, QUILLO_RSS_HASH_DEFAULT_1);
    EXPECT_EQ(_HwaQuilloPerformReset(handle_, HWA_QUILLO_RESET_PF), HWA_SUCCESS);
    EXPECT_EQ(Model().peek(QUILLO_RSS_HASH_ENABLE_0), 0u);
    EXPECT_EQ(Model().peek(QUILLO_RSS_HASH_ENABLE_1), 0u);
}

// ---- ResetAdapter and ResetAdapterEx ----

TEST_F(QuilloFirmware, ResetAdapterWithoutInitFlagsOnlyResetsThePf) {
    ASSERT_NO_FATAL_FAILURE(Open("", {}, QUILLO_DEV_ID_NVM_CONFIG_A, 0));
    Interface()->head.access.VebSeid = 288;
    // The PF reset clears the PF's own queue registers.
    Model().registers().poke(QUILLO_PF_ATQBAL, 0x1000);
    EXPECT_EQ(HwaResetAdapter(handle_), HWA_SUCCESS);
    EXPECT_EQ(Model().peek(QUILLO_PF_ATQBAL), 0u);
    EXPECT_TRUE(Model().commands().empty()) << "nothing stopped or shut down";
    EXPECT_EQ(Interface()->head.access.VebSeid, 0u);
}

TEST_F(QuilloFirmware, ResetAdapterRestartsTheAdminQueue) {
    ASSERT_NO_FATAL_FAILURE(Open("global_reset_ms = 200\nfirmware_ready_ms = 0"));
    Interface()->head.access.VebSeid = 288;
    EXPECT_EQ(HwaResetAdapter(handle_), HWA_SUCCESS);
    EXPECT_EQ(Interface()->head.access.VebSeid, 0u);
    EXPECT_EQ(Interface()->head.access.AdminQueueRunning, 1u);
    // Started again, with its version probe, after the reset.
    EXPECT_FALSE(CommandsOf(0x0001).empty());
    EXPECT_EQ(Version(), "FW:6.1 API:1.9 ");

    // A global reset through the firmware clears the queue the trigger went out on: the queue is started
    // afresh all the same.
    Model().clearCommands();
    EXPECT_EQ(HwaResetAdapterEx(handle_, HWA_QUILLO_RESET_GLOBAL), HWA_SUCCESS);
    EXPECT_EQ(Version(), "FW:6.1 API:1.9 ");
    EXPECT_EQ(status_, HWA_SUCCESS);
    EXPECT_EQ(ToolsReferences(), 0);
}

// With transmit/receive use the reset stops the adapter, and afterwards starts it again on queue 0.
TEST_F(QuilloFirmware, ResetAdapterStartsATransmitReceiveAdapterAgain) {
    namespace lan = hwasim::quillo::lan;
    ASSERT_NO_FATAL_FAILURE(Open("queue_count = 2\nglobal_reset_ms = 200\nfirmware_ready_ms = 0", {},
                                 QUILLO_DEV_ID_NVM_CONFIG_A, HWA_INIT_FLAG_TXRX));
    ASSERT_EQ(HwaStartAdapter(handle_), HWA_SUCCESS);
    ASSERT_EQ(HwaSetCurrentTxQueue(handle_, 1), HWA_SUCCESS);
    ASSERT_EQ(HwaSetCurrentRxQueue(handle_, 1), HWA_SUCCESS);
    for (u32 type : {HWA_QUILLO_RESET_PF, HWA_QUILLO_RESET_GLOBAL}) {
        SCOPED_TRACE(type);
        Model().clearCommands();
        EXPECT_EQ(HwaResetAdapterEx(handle_, type), HWA_SUCCESS);
        EXPECT_EQ(Interface()->head.hw.adapter_stopped, 0u);
        EXPECT_EQ(HwaGetCurrentTxQueue(handle_), 0u);
        EXPECT_EQ(HwaGetCurrentRxQueue(handle_), 0u);
        EXPECT_EQ(Interface()->head.access.AdminQueueRunning, 1u);
        EXPECT_FALSE(CommandsOf(0x0603).empty()) << "the MAC configuration of the start";
        EXPECT_TRUE(Model().lan().queueEnabled(lan::Direction::Tx, 0));
        EXPECT_TRUE(Model().lan().queueEnabled(lan::Direction::Rx, 0));
    }
}

// A blank NVM whose firmware never answered gets a global reset: the PF reset needs the firmware.
TEST_F(QuilloFirmware, ResetAdapterOnABlankNvmWithoutFirmware) {
    ASSERT_NO_FATAL_FAILURE(
        Open("blank_flash = true\nfirmware_absent = true\nreset_delay = 0\nglobal_reset_ms = 100"));
    ASSERT_EQ(Interface()->head.access.AdminQueueInitialised, 0u);
    HWA_STATUS status = HWA_STATUS_NOT_SET;
    const u64 ms = Took([&] { status = HwaResetAdapter(handle_); });
    // The admin queue never started, so it is not started again either.
    EXPECT_EQ(status, HWA_SUCCESS);
    EXPECT_EQ(ms, 100u + 2500u);
}

TEST_F(QuilloFirmware, ResetAdapterExStopsAtTheFirstFailure) {
    ASSERT_NO_FATAL_FAILURE(Open("pf_reset_stuck = true"));
    EXPECT_EQ(HwaResetAdapterEx(handle_, HWA_QUILLO_RESET_PF), HWA_ADAPTER_RESET_FAILED);
    EXPECT_TRUE(Said("PF reset failed"));
    EXPECT_EQ(HwaResetAdapterEx(handle_, HWA_QUILLO_RESET_VF), HWA_NOT_IMPLEMENTED);
}

// On the PF's own queue, shut down for the reset, the trigger starts the queue again to reach the firmware;
// the queue is started afresh after the reset. An adapter opened without init flags has no admin queue to
// start: that is said, not passed off as a reset.
TEST_F(QuilloFirmware, TriggerOnThePfQueue) {
    ASSERT_NO_FATAL_FAILURE(Open("global_reset_ms = 200\nfirmware_ready_ms = 0", {},
                                 QUILLO_DEV_ID_NVM_CONFIG_A, kToolFlags | HWA_INIT_FLAG_EXCLUSIVE));
    ASSERT_FALSE(Interface()->head.hw.aq.tools_mode);
    for (u32 type : {HWA_QUILLO_RESET_GLOBAL, HWA_QUILLO_RESET_CORE, HWA_QUILLO_RESET_EMP}) {
        SCOPED_TRACE(type);
        Model().clearCommands();
        EXPECT_EQ(HwaResetAdapterEx(handle_, type), HWA_SUCCESS);
        ASSERT_EQ(CommandsOf(kDebugWrite).size(), 1u);
        EXPECT_EQ(CommandsOf(kDebugWrite)[0].set, hwasim::quillo::AqSet::Pf);
        EXPECT_EQ(Interface()->head.access.AdminQueueRunning, 1u);
        EXPECT_EQ(Version(), "FW:6.1 API:1.9 ") << "the queue answers after the reset";
    }

    ASSERT_NO_FATAL_FAILURE(Open("", {}, QUILLO_DEV_ID_NVM_CONFIG_A, 0));
    HWA_STATUS status = HWA_SUCCESS;
    EXPECT_LT(Took([&] { status = HwaResetAdapterEx(handle_, HWA_QUILLO_RESET_GLOBAL); }), kLostCompletionMs);
    EXPECT_EQ(status, HWA_NOT_IMPLEMENTED) << "an adapter opened without firmware operations";
    EXPECT_TRUE(CommandsOf(kDebugWrite).empty());
}

TEST_F(QuilloFirmware, RegisterAccessTest) {
    ASSERT_NO_FATAL_FAILURE(Open());
    EXPECT_EQ(Took([&] { EXPECT_EQ(_HwaQuilloTestRegisterAccess(handle_), HWA_SUCCESS); }), 0u);
}

} // namespace
