// The 40-gigabit adapter's PHY register operations on an opened adapter: the route by firmware, API and
// board, their failures, the read that waits for agreeing answers and the cached PHY id.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device_api.h"
#include "device_api2.h"
#include "hwadebug.h"
#include "hwastatus.h"
#include "module5/quillo_phy_access.h"
#include "module5/shared/quillo_phy.h"
#include "module5/shared/quillo_regs.h"
#include "quillo_open_fixture.h"

namespace {

using quillotest::QuilloOpenAdapterTest;

// PHYs at 3, 7, 17 and 31 behind ports 0..3 of MDIO port 1; this PF is port 0.
constexpr const char* kPhyKeys = "mdio_port = 1\nphy_ports = 0xF\nphy_addresses = [3, 7, 17, 31]\n";

// The text ends with a newline, so a test can append further keys directly, as the failure cases
// do with their fault settings.
std::string Versions(const char* api, const char* firmware) {
    return std::string(kPhyKeys) + "api_version = \"" + api + "\"\nfirmware_version = \"" + firmware + "\"\n";
}

// The debug mask turns on the PHY read, PHY write and function entry lines. The tests below match
// their text, so dropping a flag here would break them.
class QuilloPhyAccess : public QuilloOpenAdapterTest {
  protected:
    QuilloPhyAccess()
        : QuilloOpenAdapterTest(HWA_DEBUG_PHY_READ | HWA_DEBUG_PHY_WRITE | HWA_DEBUG_FUNCTION_ENTRY) {}

    // Simulated time in whole milliseconds. Waits in the adapter code move this clock, not the
    // real one, which lets a test compare them exactly.
    static u64 NowMs() { return hwahost::sim::CurrentMachine().clock().nowNs() / 1000000; }
    // Searches a list the caller has already taken, so several texts can be checked against the
    // result of one Messages() call.
    static bool SaidIn(const std::vector<std::string>& lines, const std::string& text) {
        for (const std::string& l : lines) {
            if (l.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }
    // Counts reads and writes together, so a result of 0 shows that no PHY register command went
    // out in either direction.
    static size_t PhyCommands() {
        return CommandsOf(QUILLO_AQC_GET_PHY_REGISTER).size() +
               CommandsOf(QUILLO_AQC_SET_PHY_REGISTER).size();
    }
};

TEST_F(QuilloPhyAccess, TheRouteFollowsApiFirmwareAndBoard) {
    // The first two routes both send firmware commands and differ only in the options byte. The
    // MDIO route sends none and is recognised by its frames instead.
    enum Route { kNamedInterface, kFirmware, kMdio };
    struct Case {
        const char* name;
        const char* api;
        const char* firmware;
        u16 device;
        Route route;
    };
    // The rows pair up around the limits: the same Aquantia board on API 1.9 and 1.8, and the same
    // first-generation board on firmware 6.0 and 5.9. The 1.8 rows with firmware 6.1 show that new
    // firmware alone does not bring in the firmware route.
    const Case cases[] = {
        {"API 1.9 names the interface", "1.9", "6.1", QUILLO_DEV_ID_AQUANTIA_PHY, kNamedInterface},
        {"Aquantia-type before API 1.9", "1.8", "6.1", QUILLO_DEV_ID_AQUANTIA_PHY, kMdio},
        {"Birrel-A before API 1.9", "1.8", "6.1", QUILLO_DEV_ID_BIRREL_PHY_A, kMdio},
        {"first generation from firmware 6.0", "1.8", "6.0", QUILLO_DEV_ID_YONN_PHY_A, kFirmware},
        {"first generation before firmware 6.0", "1.8", "5.9", QUILLO_DEV_ID_YONN_PHY_A, kMdio},
        {"second generation", "1.8", "6.1", QUILLO_DEV_ID_BIRREL_PHY_B, kMdio},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(Open(Versions(c.api, c.firmware), {}, c.device));
        // Both paths lead to the PHY of this PF's port (address 3).
        Model().phyRegister45(3, 7, 0x20) = 0x1234;
        // Frames are compared as a difference, so those sent while the adapter was opened do not
        // count.
        const size_t framesBefore = Model().mdioFrames().size();

        u16 value = 0;
        EXPECT_EQ(HwaReadPhyRegister16Ex(handle_, 7, 0x20, &value), HWA_SUCCESS);
        EXPECT_EQ(value, 0x1234);
        // The written value differs from the seeded 0x1234, so finding 0xBEEF in the model proves
        // that the write arrived.
        EXPECT_EQ(HwaWritePhyRegister16Ex(handle_, 7, 0x20, 0xBEEF), HWA_SUCCESS);
        EXPECT_EQ(Model().phyRegister45(3, 7, 0x20), 0xBEEF);

        const auto reads = CommandsOf(QUILLO_AQC_GET_PHY_REGISTER);
        const auto writes = CommandsOf(QUILLO_AQC_SET_PHY_REGISTER);
        if (c.route == kMdio) {
            EXPECT_TRUE(reads.empty());
            EXPECT_TRUE(writes.empty());
            EXPECT_EQ(Model().mdioFrames().size() - framesBefore, 4u)
                << "address and data frames of a read and a write";
            Close();
            continue;
        }
        EXPECT_EQ(Model().mdioFrames().size(), framesBefore);
        ASSERT_EQ(reads.size(), 1u);
        ASSERT_EQ(writes.size(), 1u);
        // No page change; MDIO port 1 named as interface 1 where the API takes it.
        const u8 options = c.route == kNamedInterface ? 0x01 | 0x02 | 1 << 2 : 0x01;
        // Read and write must carry the same header: select in byte 16, device address in 17,
        // options in 18 and register at 20. With the interface named the options are 0x01 | 0x02 |
        // 0x04 = 0x07, otherwise 0x01.
        for (const auto& cmd : {reads[0], writes[0]}) {
            EXPECT_EQ(cmd.set, hwasim::quillo::AqSet::Tools);
            EXPECT_EQ(cmd.descriptor[16], QUILLO_PHY_SELECT_EXTERNAL);
            EXPECT_EQ(cmd.descriptor[17], 7);
            EXPECT_EQ(cmd.descriptor[18], options);
            EXPECT_EQ(Get32(cmd, 20), 0x20u);
        }
        EXPECT_EQ(Get32(writes[0], 24), 0xBEEFu);
        EXPECT_EQ(ToolsReferences(), 0) << "the Tools queue is given back after each command";
        Close();
    }
}

// Register 2 holds a different value under device address 0 than under 1, so a read with the wrong
// device address would return 0x0BAD.
TEST_F(QuilloPhyAccess, ThePlainOperationsUseDeviceAddressOne) {
    ASSERT_NO_FATAL_FAILURE(Open(Versions("1.8", "5.0"), {}, QUILLO_DEV_ID_AQUANTIA_PHY));
    Model().phyRegister45(3, 0, 2) = 0x0BAD;
    Model().phyRegister45(3, 1, 2) = 0x0141;
    u16 value = 0;
    EXPECT_EQ(HwaReadPhyRegister16(handle_, 2, &value), HWA_SUCCESS);
    EXPECT_EQ(value, 0x0141);
    EXPECT_EQ(HwaWritePhyRegister16(handle_, 5, 0x00AA), HWA_SUCCESS);
    EXPECT_EQ(Model().phyRegister45(3, 1, 5), 0x00AA);
    // The same register under device address 0 must stay at 0, which shows that the write went to
    // address 1 alone.
    EXPECT_EQ(Model().phyRegister45(3, 0, 5), 0);
    // The debug lines, as the logs show them.
    const auto lines = Messages();
    // The line gives device address, register and value in hex, padded to 2, 4 and 4 digits.
    EXPECT_TRUE(SaidIn(lines, "PHY register read: 01.0002 = 0141"));
    EXPECT_TRUE(SaidIn(lines, "PHY register write: 01.0005 = 00AA"));
    EXPECT_TRUE(SaidIn(lines, "Exiting _HwaQuilloWritePhyRegister16Ex - status 0x00000000"));
}

TEST_F(QuilloPhyAccess, FailuresAreInvalidPhyRegisterUnlessTheToolsQueueIsTaken) {
    struct Case {
        const char* name;
        std::string keys;
        u16 device;
        bool otherAgent; // another agent holds the Tools queue
        HWA_STATUS status;
        // A null text means that this direction is not checked in the case, neither its status nor
        // its message.
        const char* readText;
        const char* writeText;
    };
    // The two command faults each hit one opcode: 0x0629 fails the read and 0x0628 the write, so
    // each of those rows checks one direction. The other rows fail both.
    const Case cases[] = {
        {"refused command", Versions("1.9", "6.1") + "aq_fault = \"retval\"\naq_fault_opcode = 0x0629",
         QUILLO_DEV_ID_AQUANTIA_PHY, false, HWA_INVALID_PHY_REGISTER,
         "ERROR: can't read PHY register via AQ command.", nullptr},
        {"refused write", Versions("1.9", "6.1") + "aq_fault = \"retval\"\naq_fault_opcode = 0x0628",
         QUILLO_DEV_ID_AQUANTIA_PHY, false, HWA_INVALID_PHY_REGISTER, nullptr,
         "ERROR: can't write PHY register via AQ command."},
        {"Tools queue held elsewhere", Versions("1.9", "6.1"), QUILLO_DEV_ID_AQUANTIA_PHY, true,
         HWA_RESOURCE_UNAVAILABLE, "ERROR: Failed to aquire Tool AQ.", "ERROR: Failed to aquire Tool AQ."},
        {"MDIO busy for good", Versions("1.8", "6.1") + "mdio_busy_stuck = true", QUILLO_DEV_ID_AQUANTIA_PHY,
         false, HWA_INVALID_PHY_REGISTER, "ERROR: read PHY register failure.",
         "ERROR: write PHY register failure."},
        {"no MDIO method", Versions("1.8", "5.0"), QUILLO_DEV_ID_NVM_CONFIG_A, false,
         HWA_INVALID_PHY_REGISTER, "ERROR: unidentified phy access mode for read register.",
         "ERROR: unidentified phy access mode for write register."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(Open(c.keys, {}, c.device));
        if (c.otherAgent) {
            // Taken after the open, so that only the PHY calls below meet a queue held by someone
            // else.
            Model().takeToolsQueue();
        }
        // A marker value: a failed read must leave the caller's variable as it was.
        u16 value = 0x5A5A;
        const HWA_STATUS read = HwaReadPhyRegister16Ex(handle_, 1, 2, &value);
        if (c.readText != nullptr) {
            EXPECT_EQ(read, c.status);
            EXPECT_EQ(value, 0x5A5A);
            const auto lines = Messages();
            EXPECT_TRUE(SaidIn(lines, c.readText));
            EXPECT_FALSE(SaidIn(lines, "PHY register read:")) << "only a read that succeeded says its value";
        }
        // Unlike the read's line, the write's value line also appears when the write fails, so in
        // a log it shows an attempt and not a success.
        const HWA_STATUS write = HwaWritePhyRegister16Ex(handle_, 1, 2, 0x1111);
        if (c.writeText != nullptr) {
            EXPECT_EQ(write, c.status);
            const auto lines = Messages();
            EXPECT_TRUE(SaidIn(lines, "PHY register write: 01.0002 = 1111"))
                << "said before the route is chosen";
            EXPECT_TRUE(SaidIn(lines, c.writeText));
        }
        // A command that failed must still give the queue back. The count is not checked where
        // another agent holds the queue.
        if (!c.otherAgent) {
            EXPECT_EQ(ToolsReferences(), 0);
        }
        Close();
    }
}

// The Cortina PHY's own register access, as its I2C route answers: the offsets asked for, and a status of
// its own.
std::vector<u16> gCortinaOffsets;
// Returns a status that no other PHY failure in these tests uses, so seeing it at the caller
// proves that it was passed through unchanged.
HWA_STATUS CortinaOwnRead(HWA_ADAPTER_HANDLE, u16 offset, u16*, u8) {
    gCortinaOffsets.push_back(offset);
    return HWA_TIMEOUT_ERROR;
}

TEST_F(QuilloPhyAccess, TheCortinaBoardUsesItsPageSelectOrItsOwnAccess) {
    // API 1.9: the firmware's Cortina select with the page in byte 17.
    ASSERT_NO_FATAL_FAILURE(Open(Versions("1.9", "6.1"), {}, QUILLO_DEV_ID_CORTINA_PHY));
    // The statuses of the next two calls are ignored because the test looks at the descriptors
    // they send.
    u16 value = 0;
    (void)HwaReadPhyRegister16Ex(handle_, 5, 0x19F, &value);
    (void)HwaWritePhyRegister16(handle_, 0x21, 0x0042);
    const auto reads = CommandsOf(QUILLO_AQC_GET_PHY_REGISTER);
    const auto writes = CommandsOf(QUILLO_AQC_SET_PHY_REGISTER);
    ASSERT_EQ(reads.size(), 1u);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(reads[0].descriptor[16], QUILLO_PHY_SELECT_CORTINA);
    EXPECT_EQ(reads[0].descriptor[17], 5);
    EXPECT_EQ(reads[0].descriptor[18], 0x01) << "no interface on the Cortina select";
    EXPECT_EQ(Get32(reads[0], 20), 0x19Fu);
    // The plain write takes no page from its caller, so the default device address lands in the
    // byte that holds the page.
    EXPECT_EQ(writes[0].descriptor[17], HWA_QUILLO_PHY_DEFAULT_DEVICE);
    EXPECT_EQ(Get32(writes[0], 24), 0x0042u);
    EXPECT_EQ(ToolsReferences(), 0);

    // A Tools queue held elsewhere: the acquire's status, with the Cortina form's own text.
    Model().takeToolsQueue();
    // The expected text differs by one letter from the message of the other firmware route, so the
    // match also tells which form was used.
    EXPECT_EQ(HwaReadPhyRegister16Ex(handle_, 5, 0x19F, &value), HWA_RESOURCE_UNAVAILABLE);
    EXPECT_TRUE(Said("ERROR: Failed to acquire Tool AQ."));

    // Before API 1.9 the Cortina PHY's own access answers (over I2C), its status unchanged, and no PHY
    // register command is sent.
    ASSERT_NO_FATAL_FAILURE(Open(Versions("1.8", "6.1"), {}, QUILLO_DEV_ID_CORTINA_PHY));
    // Set after the open, in the function table of the adapter just opened.
    _HwaAdapterOf(handle_)->Functions.ReadI2CCombined = CortinaOwnRead;
    Model().clearCommands();
    EXPECT_EQ(HwaReadPhyRegister16Ex(handle_, 5, 0x19F, &value), HWA_TIMEOUT_ERROR);
    EXPECT_EQ(HwaReadPhyRegister16(handle_, 0x19F, &value), HWA_TIMEOUT_ERROR);
    // Both the Ex read and the plain read must reach the hook, each with its offset unchanged.
    EXPECT_EQ(gCortinaOffsets, (std::vector<u16>{0x19F, 0x19F}));
    EXPECT_TRUE(CommandsOf(QUILLO_AQC_GET_PHY_REGISTER).empty());
}

// ---- the safe read ----

// The device layer's read as a flaky MDIO path answers it: one scripted answer per read.
std::vector<u16> gPhyScript;
// Index of the next answer and also the number of answers given. A test must set it to 0 whenever
// it loads a new script.
size_t gPhyScriptRead = 0;
// Once the script is used up, a call fails without moving the index. With the script {0x1111} the
// second call fails and the count stays at 1.
HWA_STATUS ScriptedPhyRead(HWA_ADAPTER_HANDLE, u32, u32, u16* value) {
    if (gPhyScriptRead >= gPhyScript.size()) {
        return HWA_INVALID_PHY_REGISTER;
    }
    *value = gPhyScript[gPhyScriptRead++];
    return HWA_SUCCESS;
}

TEST_F(QuilloPhyAccess, TheSafeReadWantsTwoAgreeingAnswers) {
    struct Case {
        const char* name;
        std::vector<u16> answers; // a shorter script: the read after the last answer fails
        HWA_STATUS status;
        u16 value;
        size_t reads;
        u64 waitedMs;
    };
    // The times fit a 500 ms wait after each answer that does not settle the value: agreement on
    // the second read costs 500, on the third 1000, and three different answers cost 1500. In that
    // row the fourth answer would match the first, so a count of 3 proves that no fourth read is
    // made.
    const Case cases[] = {
        {"first two agree", {0x1111, 0x1111}, HWA_SUCCESS, 0x1111, 2, 500},
        {"third agrees with the first", {0x1111, 0x2222, 0x1111}, HWA_SUCCESS, 0x1111, 3, 1000},
        {"third agrees with the second", {0x1111, 0x2222, 0x2222}, HWA_SUCCESS, 0x2222, 3, 1000},
        {"three different", {0x1111, 0x2222, 0x3333, 0x1111}, HWA_INVALID_PHY_REGISTER, 0, 3, 1500},
        {"a failing read ends it", {0x1111}, HWA_INVALID_PHY_REGISTER, 0, 1, 500},
    };
    // A second-generation board: every read goes through the device layer.
    ASSERT_NO_FATAL_FAILURE(Open(kPhyKeys, {}, QUILLO_DEV_ID_BIRREL_PHY_B));
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle_);
    // The hook stays in place for all cases on one open adapter, so only the script and its index
    // are reset in the loop.
    adapter->Functions.ReadPhyRegister16Ex = ScriptedPhyRead;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gPhyScript = c.answers;
        gPhyScriptRead = 0;
        const u64 start = NowMs();
        u16 value = 0;
        EXPECT_EQ(_HwaQuilloReadPhyRegisterSafe16Ex(handle_, 1, 2, &value), c.status);
        // In the failing cases this expects 0, so an answer that was never confirmed must not
        // reach the caller.
        EXPECT_EQ(value, c.value);
        EXPECT_EQ(gPhyScriptRead, c.reads);
        EXPECT_EQ(NowMs() - start, c.waitedMs);
    }
}

TEST_F(QuilloPhyAccess, TheSafeReadAsksTheFirmwareOnceOnTheFirstGenerationFromFirmware6) {
    ASSERT_NO_FATAL_FAILURE(Open(Versions("1.9", "6.0"), {}, QUILLO_DEV_ID_AQUANTIA_PHY));
    Model().phyRegister45(3, 1, 2) = 0x0141;
    const u64 start = NowMs();
    u16 value = 0;
    EXPECT_EQ(_HwaQuilloReadPhyRegisterSafe16Ex(handle_, 1, 2, &value), HWA_SUCCESS);
    EXPECT_EQ(value, 0x0141);
    // Less than a single wait of the agreeing read, so the value was taken without a second
    // opinion.
    EXPECT_LT(NowMs() - start, 500u);
    const auto reads = CommandsOf(QUILLO_AQC_GET_PHY_REGISTER);
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads[0].descriptor[18], 0x01) << "no interface named, even on API 1.9";
}

// ---- the PHY id ----

TEST_F(QuilloPhyAccess, ThePhyIdIsReadOnceAndCached) {
    ASSERT_NO_FATAL_FAILURE(Open(Versions("1.9", "6.1"), {}, QUILLO_DEV_ID_AQUANTIA_PHY));
    ASSERT_EQ(Interface()->ExternalPhyId, HWA_QUILLO_PHY_ID_UNREAD);
    Model().phyRegister45(3, 1, 2) = 0x03A1;
    Model().phyRegister45(3, 1, 3) = 0xB4E2;
    u32 id = 0;
    EXPECT_EQ(HwaGetPhyId(handle_, &id), HWA_SUCCESS);
    // Register 2 gives the upper half and register 3 the lower: 0x03A1 and 0xB4E2 make 0x03A1B4E2.
    // The log line prints it without the leading zero.
    EXPECT_EQ(id, 0x03A1B4E2u);
    EXPECT_TRUE(Said("_HwaQuilloGetPhyId returns PHY ID = 0x3A1B4E2"));
    EXPECT_EQ(PhyCommands(), 2u);

    // With register 2 now 0, a fresh read would give 0x0000B4E2, so getting the old id again can
    // only come from the cache.
    Model().phyRegister45(3, 1, 2) = 0;
    Model().clearCommands();
    id = 0;
    EXPECT_EQ(HwaGetPhyId(handle_, &id), HWA_SUCCESS);
    EXPECT_EQ(id, 0x03A1B4E2u);
    EXPECT_EQ(PhyCommands(), 0u) << "answered from the cache";

    // The Cortina PHY keeps its id in one register of page 0.
    ASSERT_NO_FATAL_FAILURE(Open(Versions("1.9", "6.1"), {}, QUILLO_DEV_ID_CORTINA_PHY));
    Model().phyRegister45(3, 0, 0x19F) = 0x8000;
    Model().phyRegister45(3, 1, 2) = 0x03A1;
    // The variable still holds the first board's id, and register 2 is seeded as a decoy. Only a
    // read of 0x19F on page 0 after the new open gives 0x8000.
    EXPECT_EQ(HwaGetPhyId(handle_, &id), HWA_SUCCESS);
    EXPECT_EQ(id, 0x8000u);
}

TEST_F(QuilloPhyAccess, AFailedIdReadKeepsTheCache) {
    // The first register reads well, the second never does: no half id is kept.
    ASSERT_NO_FATAL_FAILURE(Open(kPhyKeys, {}, QUILLO_DEV_ID_BIRREL_PHY_B));
    _HwaAdapterOf(handle_)->Functions.ReadPhyRegister16Ex = ScriptedPhyRead;
    // The first register uses up both answers, since the safe read wants two that agree. The first
    // read of the second register then finds the script empty and fails.
    gPhyScript = {0x03A1, 0x03A1};
    gPhyScriptRead = 0;
    u32 id = 77;
    EXPECT_EQ(HwaGetPhyId(handle_, &id), HWA_INVALID_PHY_REGISTER);
    EXPECT_EQ(id, 77u);
    EXPECT_EQ(gPhyScriptRead, 2u);
    // The cache must stay unread: a half id such as 0x03A10000 kept here would be handed to later
    // callers as a good one.
    EXPECT_EQ(Interface()->ExternalPhyId, HWA_QUILLO_PHY_ID_UNREAD);
}

} // namespace
