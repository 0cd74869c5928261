// The bypass adapters' operations against the xgbe model's bypass controller: marking at opening (function
// 1) and the operations installed on function 0, event actions and the watchdog, and clearing the event
// log.
#include <gtest/gtest.h>

#include "hwastatus.h"
#include "module3/shared/tundro_type.h"
#include "module3/tundro_bypass.h"
#include "tundro_fixture.h"

namespace {

using tundrotest::TundroTest;

// Checks the bypass operations both by the status they return and by what reached the simulated
// controller: its control word, the words exchanged with it and the bytes written to its EEPROM.
// Most tests boot a board, open the adapter and then call through the adapter's function table,
// which is looked at only after opening because opening decides whether the operations are there.
// Failure tests call some functions directly or replace a shared-code hook on the opened hardware.
// The log tests use a derived fixture that turns recorded EEPROM writes back into entry indices.
class TundroBypass : public TundroTest {
  protected:
    // Boots function 0, the one that gets the operations. The caller's keys follow the bypass key,
    // each ending in its own newline.
    void OpenBypass(const std::string& chip, u16 device, const std::string& keys = "") {
        Boot(chip, "bypass = true\n" + keys, 0, device);
        ASSERT_EQ(Open(), 0u);
    }
    // An empty list means nothing was exchanged with the controller; otherwise the last element is
    // the most recent word.
    const std::vector<std::uint32_t>& Words() const { return Model().bypassWords(); }
};

// The decision stays as the family has it: function 1 is marked, function 0 gets the operations.
TEST_F(TundroBypass, FunctionOneIsMarkedFunctionZeroGetsTheOperations) {
    // Marking and operations exclude each other, and the two rows with the T102_6 id get neither
    // on either function, so the device id counts as well as the function number.
    struct Case {
        const char* chip;
        u16 device;
        unsigned function;
        bool marked, operations;
        u32 pinA, pinB, pinC; // level masks; direction masks are the level << 8
    } const cases[] = {
        {"t102", TUNDRO_DEV_ID_T102_18, 1, true, false, 0x40, 0x80, 0x01},
        {"t104", TUNDRO_DEV_ID_T104_3, 1, true, false, 0x01, 0x02, 0x08},
        {"t102", TUNDRO_DEV_ID_T102_18, 0, false, true, 0, 0, 0},
        {"t104", TUNDRO_DEV_ID_T104_3, 0, false, true, 0, 0, 0},
        {"t102", TUNDRO_DEV_ID_T102_6, 1, false, false, 0, 0, 0},
        {"t102", TUNDRO_DEV_ID_T102_6, 0, false, false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.chip) + " function " + std::to_string(c.function) + " device " +
                     std::to_string(c.device));
        // No model keys are given, so the rows are told apart by chip, device id and function
        // number alone.
        Boot(c.chip, "", c.function, c.device);
        ASSERT_EQ(Open(), 0u);
        const HWA_ADAPTER_STRUCTURE* a = Adapter();
        EXPECT_EQ(a->BypassMarker, c.marked ? 1 : 0);
        // One loop serves every row: an unmarked row expects 0 for each level, and 0 << 8 is 0
        // again, while a marked level such as 0x40 needs direction 0x4000.
        const u32 levels[3] = {c.pinA, c.pinB, c.pinC};
        for (unsigned p = 0; p < 3; p++) {
            EXPECT_EQ(a->BypassPins[p].Register, c.marked ? 0x20u : 0u);
            EXPECT_EQ(a->BypassPins[p].LevelMask, levels[p]);
            EXPECT_EQ(a->BypassPins[p].DirectionMask, levels[p] << 8);
        }
        const HWA_ADAPTER_FUNCTIONS& f = a->Functions;
        // Two separate conditions are needed because a half-filled table makes both false, so it
        // fails whether the row expects the operations or not.
        const bool all = f.BypassOperation1 && f.BypassOperation2 && f.BypassOperation3 &&
                         f.BypassOperation4 && f.BypassOperation5 && f.ClearBypassLog;
        const bool none = !f.BypassOperation1 && !f.BypassOperation2 && !f.BypassOperation3 &&
                          !f.BypassOperation4 && !f.BypassOperation5 && !f.ClearBypassLog;
        EXPECT_TRUE(c.operations ? all : none);
    }
}

TEST_F(TundroBypass, EventActionsAndTheirFieldValues) {
    OpenBypass("t102", TUNDRO_DEV_ID_T102_18);
    const HWA_ADAPTER_FUNCTIONS& f = Adapter()->Functions;
    // Event type 2 has its two-bit field at bit 6, so action 3 gives 3 << 6 = 0xC0.
    ASSERT_EQ(f.BypassOperation1(handle_, 2, 3), 0u);
    EXPECT_EQ(Model().bypassControl(0), 0x00C0u);
    ASSERT_EQ(f.BypassOperation1(handle_, 5, 2), 0u);
    // Type 5 has its field at bit 12: 2 << 12 = 0x2000 is added, and the 0xC0 set before for type
    // 2 must survive.
    EXPECT_EQ(Model().bypassControl(0), 0x20C0u);
    // Action 4 is field value 0, and field value 0 reads back as 4 except for event type 0.
    ASSERT_EQ(f.BypassOperation1(handle_, 2, 4), 0u);
    // Only the field of type 2 goes back to 0; the 0x2000 of type 5 stays.
    EXPECT_EQ(Model().bypassControl(0), 0x2000u);
    ASSERT_EQ(f.BypassOperation1(handle_, 0, 4), 0u);
    struct Read {
        u32 type, action;
    } const reads[] = {{0, 0}, {1, 4}, {2, 4}, {5, 2}};
    for (const Read& r : reads) {
        u32 action = 99;
        EXPECT_EQ(f.BypassOperation4(handle_, r.type, &action), 0u);
        EXPECT_EQ(action, r.action) << "event type " << r.type;
    }
    // The 99 is a marker: a refused event type must leave the caller's variable as it was.
    u32 action = 99;
    EXPECT_EQ(f.BypassOperation4(handle_, 6, &action), 1u);
    EXPECT_EQ(action, 99u);
}

// Event type 6, action 5 and watchdog code 8 are each refused with 1. The empty word list shows
// that the check comes before any exchange, and also that opening the adapter exchanged nothing.
TEST_F(TundroBypass, ArgumentsOutOfRangeAreRefusedWithoutATransfer) {
    OpenBypass("t104", TUNDRO_DEV_ID_T104_3);
    const HWA_ADAPTER_FUNCTIONS& f = Adapter()->Functions;
    EXPECT_EQ(f.BypassOperation1(handle_, 6, 1), 1u);
    EXPECT_EQ(f.BypassOperation1(handle_, 1, 5), 1u);
    EXPECT_EQ(f.BypassOperation2(handle_, 8), 1u);
    EXPECT_TRUE(Words().empty());
}

TEST_F(TundroBypass, Watchdog) {
    OpenBypass("t104", TUNDRO_DEV_ID_T104_3);
    const HWA_ADAPTER_FUNCTIONS& f = Adapter()->Functions;
    ASSERT_EQ(f.BypassOperation2(handle_, 5), 0u);
    ASSERT_EQ(f.BypassOperation3(handle_, 1), 0u);
    u8 enabled = 0;
    u32 code = 0;
    ASSERT_EQ(f.BypassOperation5(handle_, &enabled, &code), 0u);
    EXPECT_EQ(enabled, 1);
    EXPECT_EQ(code, 5u);
    // The word holds both settings: code 5 at bit 16 gives 0x50000, and the enable bit adds
    // 0x4000.
    EXPECT_EQ(Model().bypassControl(0), 0x54000u);
    ASSERT_EQ(f.BypassOperation3(handle_, 2), 0u) << "only 1 switches it on";
    ASSERT_EQ(f.BypassOperation5(handle_, &enabled, &code), 0u);
    EXPECT_EQ(enabled, 0);
    // Switching the watchdog off leaves its code in place, so a later enable would find 5 again.
    EXPECT_EQ(code, 5u);
}

TEST_F(TundroBypass, FailuresOfTheController) {
    // A controller that never confirms: the setters answer 1.
    OpenBypass("t102", TUNDRO_DEV_ID_T102_18, "bypass_status = 0\n");
    EXPECT_EQ(Adapter()->Functions.BypassOperation2(handle_, 3), 1u);
    // No controller pins: reading fails with "Configuration failed".
    Boot("t105");
    ASSERT_EQ(Open(), 0u);
    u32 action = 0;
    u8 enabled = 0;
    EXPECT_EQ(_HwaTundroGetBypassEventAction(handle_, 1, &action), HWA_CONFIGURATION_FAILED);
    EXPECT_EQ(_HwaTundroGetBypassWatchdogStatus(handle_, &enabled, &action), HWA_CONFIGURATION_FAILED);
    // The setter answers a plain 1 here, where the two getters above answer the configuration
    // status; callers can't compare both kinds against one code.
    EXPECT_EQ(_HwaTundroSetBypassWatchdogEnable(handle_, 1), 1u);
    // Shared-code messages are switched on and the earlier ones taken out, so the search below can
    // only match text from the clearing call.
    _HwaSetDebugMask(HWA_DEBUG_SHARED_CODE);
    (void)Messages();
    EXPECT_EQ(_HwaTundroClearBypassLog(handle_), HWA_CONFIGURATION_FAILED);
    EXPECT_TRUE(Contains(Messages(), "Error in _HwaTundroClearBypassLog: tundro_bypass_rw() failed "));
}

// Adds the log's layout: entries of five bytes each, from kStart on, with the flag that ends an
// entry's life in byte 3.
class TundroBypassLog : public TundroBypass {
  protected:
    // Must equal the bypass_log_start key the tests pass, or the addresses would be turned into
    // wrong indices.
    static constexpr unsigned kStart = 0x12;
    // Byte 3 holds bits 24 to 31 of the entry word, so bit 27 is bit 3 of that byte, 0x08.
    static constexpr unsigned kEndBitInByte3 = 0x08; // entry word bit 27
    // The byte-3 writes the clearing made, as entry indices, oldest first.
    std::vector<unsigned> ClearedEntries() const {
        std::vector<unsigned> entries;
        for (const auto& w : Model().bypassEepromWrites()) {
            // For entry 42 the address is 0x12 + 5 * 42 + 3 = 231; 231 - 18 = 213 leaves remainder
            // 3 and divides to 42.
            EXPECT_EQ((w.address - kStart) % 5, 3u);
            // The byte must still hold what was written, so a later write to the same address with
            // another value would fail here.
            EXPECT_EQ(w.value, Model().bypassEeprom(w.address));
            EXPECT_EQ(w.value & kEndBitInByte3, kEndBitInByte3) << "marked as out of the log";
            entries.push_back((w.address - kStart) / 5);
        }
        return entries;
    }
};

TEST_F(TundroBypassLog, ClearsFromTheOldestEntryAndWrapsFromZeroTo43) {
    OpenBypass("t102", TUNDRO_DEV_ID_T102_18,
               "bypass_log_start = 0x12\nbypass_log_newest = 1\nbypass_log_entries = 4\n");
    ASSERT_EQ(Adapter()->Functions.ClearBypassLog(handle_), 0u);
    // Walking back from newest entry 1 over four entries gives 1, 0, 43, 42; the writes then go
    // the other way, so the newest is cleared last.
    EXPECT_EQ(ClearedEntries(), (std::vector<unsigned>{42, 43, 0, 1}));
    // Every write is command 2 with write enable and the EEPROM-write bit.
    const std::uint32_t last = Words().back();
    // The last write is for entry 1: its byte 3 is at 0x12 + 5 + 3 = 0x1A, so the word is
    // 0xA0011A00 plus the data byte, which the mask leaves out.
    EXPECT_EQ(last & 0xFFFFFF00u, 0xA0010000u | ((kStart + 5 * 1 + 3) << 8));
    // The log is empty now: clearing it again finds no entry to write.
    const std::size_t writes = Model().bypassEepromWrites().size();
    ASSERT_EQ(Adapter()->Functions.ClearBypassLog(handle_), 0u);
    EXPECT_EQ(Model().bypassEepromWrites().size(), writes);
}

TEST_F(TundroBypassLog, StopsAtAnInvalidNewestEntryOrAfter43) {
    // No entry count is given, so the log has no valid entry at index 7 and the walk ends at once.
    OpenBypass("t104", TUNDRO_DEV_ID_T104_3, "bypass_log_start = 0x12\nbypass_log_newest = 7\n");
    ASSERT_EQ(Adapter()->Functions.ClearBypassLog(handle_), 0u);
    EXPECT_TRUE(Model().bypassEepromWrites().empty()) << "newest entry not valid: nothing is written";

    // All 44 entries are valid here, so it is the limit of the walk and not an invalid entry that
    // ends it.
    OpenBypass("t104", TUNDRO_DEV_ID_T104_3,
               "bypass_log_start = 0x12\nbypass_log_newest = 7\nbypass_log_entries = 44\n");
    ASSERT_EQ(Adapter()->Functions.ClearBypassLog(handle_), 0u);
    const std::vector<unsigned> entries = ClearedEntries();
    ASSERT_EQ(entries.size(), 43u);
    // 42 steps back from 7 is -35, which wraps by 44 to 9. Entry 8, the 44th back, is therefore
    // not written.
    EXPECT_EQ(entries.front(), 9u) << "the 43rd entry back from 7";
    EXPECT_EQ(entries.back(), 7u);
}

// The controller reports a newest index outside its 44 entries: nothing is read or written, and the log
// is not reported cleared.
TEST_F(TundroBypassLog, ANewestIndexOutsideTheLogIsRefused) {
    // Indices run from 0 to 43, so 44 is the first one outside.
    for (const unsigned newest : {44u, 200u}) {
        OpenBypass("t104", TUNDRO_DEV_ID_T104_3,
                   "bypass_log_start = 0x12\nbypass_log_newest = " + std::to_string(newest) + "\n");
        _HwaSetDebugMask(HWA_DEBUG_SHARED_CODE);
        (void)Messages();
        EXPECT_EQ(Adapter()->Functions.ClearBypassLog(handle_), HWA_EEPROM_READ_FAILED) << newest;
        EXPECT_TRUE(Contains(Messages(), "Error in _HwaTundroClearBypassLog: log index " +
                                             std::to_string(newest) + " out of range "))
            << newest;
        EXPECT_TRUE(Model().bypassEepromWrites().empty()) << newest;
    }
}

// Fails without setting the output byte, so the caller has only the status to go by.
s32 FailingEepromRead(tundro_hw*, u32, u8*) {
    return TUNDRO_ERR_INVALID_ARGUMENT;
}

TEST_F(TundroBypassLog, AnUnreadableEntryClearsNothing) {
    // Two entries are in the log, so an empty write list below comes from the failed read and not
    // from an empty log.
    OpenBypass("t102", TUNDRO_DEV_ID_T102_18, "bypass_log_newest = 3\nbypass_log_entries = 2\n");
    // Hooked in after opening, on the hardware structure the opened adapter uses.
    Hw()->mac.ops.bypass_rd_eep = FailingEepromRead;
    _HwaSetDebugMask(HWA_DEBUG_SHARED_CODE);
    (void)Messages();
    EXPECT_EQ(Adapter()->Functions.ClearBypassLog(handle_), HWA_EEPROM_READ_FAILED);
    EXPECT_TRUE(Contains(Messages(), "Error in _HwaTundroClearBypassLog: tundro_bypass_rd_eep() failed "));
    EXPECT_TRUE(Model().bypassEepromWrites().empty());
}

} // namespace
