// The EEPROM behind the Yonn PHY: opening and closing its access (and the roll-back of a failed opening),
// detection, byte and image access with their limits, the byte engine's read-back and time-out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/yonn_phy.h"
#include "device_api.h"
#include "device_api2.h"
#include "hwadebug.h"
#include "hwastatus.h"
#include "module5/quillo_yonn_eeprom.h"
#include "module5/shared/quillo_devids.h"
#include "module5/shared/quillo_regs.h"
#include "progress_record.h"
#include "quillo_board.h"
#include "quillo_open_fixture.h"

namespace {

using quillotest::QuilloOpenAdapterTest;

// Runs the EEPROM functions against a simulated board and checks each result from several sides:
// the returned status, the adapter's ownership fields, the PHY model's registers and logs, and the
// messages. Most tests start with OpenYonn, which plants a known access word after the adapter is
// open; ExpectClosed later looks for that same word, so it notices a close that did not restore
// it. Some calls enter through the public device functions and others through the internal Yonn
// functions. Faults are set either as board keys before the opening or directly in the PHY model
// afterwards.
constexpr u16 kYonnEepromPhyDebug = 0x0622;
// AFailedOpeningGivesEverythingBack names this same opcode in its fault keys, so the two values
// have to change together.
constexpr u16 kYonnEepromPhyWrite = 0x0628;
// The access control word the PHY's firmware keeps in 31.0xF418 on this board, bit 0 clear.
constexpr u16 kYonnAccessWord = 0x0A40;

// The first row is only a fallback that keeps the returned reference valid when no row carries the
// device ID.
const kestrup_test::QuilloBoardRow& YonnEepromRow() {
    for (const auto& row : kestrup_test::kQuilloPhyBoards) {
        if (row.deviceId == QUILLO_DEV_ID_YONN_PHY_B) {
            return row;
        }
    }
    return kestrup_test::kQuilloPhyBoards[0];
}

class QuilloYonnEeprom : public QuilloOpenAdapterTest {
  protected:
    QuilloYonnEeprom()
        : QuilloOpenAdapterTest(HWA_DEBUG_PHY_READ | HWA_DEBUG_PHY_WRITE | HWA_DEBUG_FUNCTION_ENTRY) {}

    // A test's own keys go on a new line after the row's keys. The access word is written into the
    // model after the open, so the next opening of the EEPROM finds and saves exactly this value.
    // Call it inside ASSERT_NO_FATAL_FAILURE: a fatal assertion in a helper returns only from the
    // helper, and the test would otherwise carry on.
    void OpenYonn(const std::string& keys = "") {
        Open(std::string(YonnEepromRow().keys) + "\n" + keys, {}, QUILLO_DEV_ID_YONN_PHY_B);
        Access() = kYonnAccessWord;
    }
    static hwasim::common::YonnPhy& Phy() { return *Model().yonnPhy(); }
    // Returns a reference into the model's storage, so a test can set or read the register without
    // sending the adapter through its own register path.
    static u16& Access() { return Phy().storage(QUILLO_YONN_VENDOR_DEVICE, QUILLO_YONN_EEPROM_ACCESS); }
    HWA_ADAPTER_STRUCTURE* Adapter() const { return _HwaAdapterOf(handle_); }
    // Collects byte 16 of each PHY debug command in the order sent. An opening sends 0x10 and a
    // close 0x00, so {0x10, 0x00} is one complete pair.
    static std::vector<u8> DebugFlagsSent() {
        std::vector<u8> out;
        for (const auto& c : CommandsOf(kYonnEepromPhyDebug)) {
            out.push_back(c.descriptor[16]);
        }
        return out;
    }
    // This is simulated time. Cutting both readings to whole milliseconds cannot make a wait of
    // 250 ms look shorter: the difference of the two is still at least 250.
    static u64 NowMs() { return hwahost::sim::CurrentMachine().clock().nowNs() / 1000000; }
    // Everything the access holds while it is open, given back when it is closed.
    void ExpectClosed() const {
        EXPECT_EQ(Adapter()->PhyFlashInfo.OwnershipHeld, 0);
        EXPECT_EQ(Adapter()->PhyInterfaceOwnershipHeld, 0);
        EXPECT_EQ(Adapter()->FlashInfo.WriteOwnershipHeld, 0);
        // The whole word is compared, so a close that lost one of the other bits fails here as
        // well as one that left the host's bit set.
        EXPECT_EQ(Access(), kYonnAccessWord);
        EXPECT_FALSE(Phy().inReset());
    }
};

TEST_F(QuilloYonnEeprom, OpeningAndClosingTheAccess) {
    ASSERT_NO_FATAL_FAILURE(OpenYonn());
    const u64 start = NowMs();
    ASSERT_EQ(HwaAcquirePhyFlashOwnership(handle_), HWA_SUCCESS);
    // NVM and PHY interface held, the host's bit set, the PHY taken through its reset sequence.
    EXPECT_EQ(Adapter()->PhyFlashInfo.OwnershipHeld, 1);
    EXPECT_EQ(Adapter()->PhyInterfaceOwnershipHeld, 1);
    EXPECT_EQ(Adapter()->FlashInfo.WriteOwnershipHeld, 1);
    EXPECT_EQ(Access(), kYonnAccessWord | QUILLO_YONN_EEPROM_ACCESS_HOST);
    EXPECT_TRUE(Phy().eepromHeldByHost());
    // The log is compared as a whole, so an extra or repeated reset write would fail the test too.
    EXPECT_EQ(Phy().resetLog, (std::vector<u16>{0x3000, 0x2000}));
    EXPECT_GE(NowMs() - start, 250u);
    EXPECT_EQ(DebugFlagsSent(), std::vector<u8>{0x10});

    ASSERT_EQ(HwaReleasePhyFlashOwnership(handle_), HWA_SUCCESS);
    ExpectClosed();
    // The log still holds the two writes of the opening; the close adds only the 0x0000.
    EXPECT_EQ(Phy().resetLog, (std::vector<u16>{0x3000, 0x2000, 0x0000}));
    EXPECT_EQ(DebugFlagsSent(), (std::vector<u8>{0x10, 0x00}));

    // Closing again warns and touches nothing.
    (void)Messages();
    // The internal function is called directly to repeat a close that has nothing left to release.
    // It still returns success, and the three reset writes and two debug commands of the first
    // round must not grow.
    EXPECT_EQ(_HwaQuilloYonnReleaseEepromAccess(handle_), HWA_SUCCESS);
    EXPECT_TRUE(Said("Warning. Resources for YONN EEPROM access are already released."));
    EXPECT_EQ(Phy().resetLog.size(), 3u);
    EXPECT_EQ(DebugFlagsSent().size(), 2u);
}

// Both functions have to be installed in one board, so this test builds the session itself and
// does not use OpenYonn.
TEST_F(QuilloYonnEeprom, EachPortRestoresItsOwnAccessWord) {
    // Two ports of one board, each with its PHY, opened at once: closing one must not hand it the word the
    // other saved.
    kestrup_test::BoardFunction first = kestrup_test::QuilloBoardPort(YonnEepromRow(), "", Port().toString());
    kestrup_test::BoardFunction second = kestrup_test::QuilloBoardPort(YonnEepromRow(), "", "0000:03:00.1");
    for (kestrup_test::BoardBar& bar : second.bars) {
        bar.base += 0x4000000; // above the first port's BARs
    }
    ASSERT_TRUE(session_.Install(kestrup_test::Board{"quillo", "", {first, second}})) << session_.error();
    HWA_DEVICE_LOCATION location{};
    location.Location = HWA_MAKE_LOCATION(0, 3, 0, 0);
    ASSERT_EQ(HwaInitializeAdapter(location, nullptr, &handle_, kToolFlags), HWA_SUCCESS);
    HWA_ADAPTER_HANDLE other = nullptr;
    location.Location = HWA_MAKE_LOCATION(0, 3, 0, 1);
    ASSERT_EQ(HwaInitializeAdapter(location, nullptr, &other, kToolFlags), HWA_SUCCESS);
    // The cast is to a reference, so a model of another type throws and fails the test at this
    // point. The fixture's own helpers serve the first port, hence the separate lookup.
    auto& otherModel = dynamic_cast<hwasim::quillo::QuilloModel&>(
        *hwahost::sim::CurrentMachine().model(hwasim::Bdf{0, 3, 0, 1}));
    u16& otherAccess = otherModel.yonnPhy()->storage(QUILLO_YONN_VENDOR_DEVICE, QUILLO_YONN_EEPROM_ACCESS);
    Access() = kYonnAccessWord;
    // A word different from the first port's, also with bit 0 clear, so that a mix-up between the
    // ports is visible.
    otherAccess = 0x0B80;

    // The openings must overlap for the test to mean anything. With one saved word shared by both
    // ports, the second opening would replace 0x0A40 by 0x0B80, and the first close would then
    // write 0x0B80 to the first PHY.
    ASSERT_EQ(HwaAcquirePhyFlashOwnership(handle_), HWA_SUCCESS);
    ASSERT_EQ(HwaAcquirePhyFlashOwnership(other), HWA_SUCCESS);
    EXPECT_EQ(HwaReleasePhyFlashOwnership(handle_), HWA_SUCCESS);
    EXPECT_EQ(HwaReleasePhyFlashOwnership(other), HWA_SUCCESS);
    EXPECT_EQ(Access(), kYonnAccessWord);
    EXPECT_EQ(otherAccess, 0x0B80);
    // The second handle belongs to this test, not to the fixture, so it is released here.
    EXPECT_EQ(HwaReleaseAdapter(other), HWA_SUCCESS);
}

// The fault lets one matching write pass, fails the next and is then used up. That limit matters:
// the roll-back has to write the access word back, and the second opening has to succeed.
TEST_F(QuilloYonnEeprom, AFailedOpeningGivesEverythingBack) {
    // The second PHY register write of the opening (the first reset step) fails.
    ASSERT_NO_FATAL_FAILURE(OpenYonn("aq_fault = \"retval\"\naq_fault_opcode = 0x0628\naq_fault_after = 1\n"
                                     "aq_fault_count = 1"));
    EXPECT_NE(HwaAcquirePhyFlashOwnership(handle_), HWA_SUCCESS);
    // The fault acts on firmware commands. Were the PHY registers reached another way, it would
    // never strike, so this confirms that the failure came from where the test put it.
    ASSERT_FALSE(CommandsOf(kYonnEepromPhyWrite).empty()) << "the PHY registers go through the firmware here";
    ExpectClosed();
    EXPECT_EQ(DebugFlagsSent(), (std::vector<u8>{0x10, 0x00}));
    // Nothing is left for a close to do, and the next opening works.
    ASSERT_EQ(HwaAcquirePhyFlashOwnership(handle_), HWA_SUCCESS);
    ASSERT_EQ(HwaReleasePhyFlashOwnership(handle_), HWA_SUCCESS);
    ExpectClosed();
}

// The public functions open and close the access by themselves, so ExpectClosed must hold after
// each single byte.
TEST_F(QuilloYonnEeprom, BytesThroughTheDeviceLayer) {
    ASSERT_NO_FATAL_FAILURE(OpenYonn());
    u32 size = 0;
    EXPECT_EQ(HwaGetPhyEepromSize(handle_, &size), HWA_SUCCESS);
    EXPECT_EQ(size, QUILLO_YONN_EEPROM_BYTES);
    EXPECT_TRUE(Said("YONN EEPROM detected.."));

    // Drops any reset writes made by the size query, so the log checked below belongs to the one
    // byte write.
    Phy().resetLog.clear();
    // 0xFFFF is the highest address accepted; 0x10000 at the end of the test is the first one
    // refused.
    EXPECT_EQ(HwaWritePhyEeprom8(handle_, 0xFFFF, 0x5A), HWA_SUCCESS);
    EXPECT_EQ(Phy().eeprom()[0xFFFF], 0x5A);
    ExpectClosed();
    // The access was opened and closed around the byte.
    EXPECT_EQ(Phy().resetLog, (std::vector<u16>{0x3000, 0x2000, 0x0000}));
    u8 value = 0;
    EXPECT_EQ(HwaReadPhyEeprom8(handle_, 0xFFFF, &value), HWA_SUCCESS);
    EXPECT_EQ(value, 0x5A);
    EXPECT_TRUE(Said("Successful read reom address 0xFFFF."));
    ExpectClosed();

    // Past the EEPROM.
    EXPECT_EQ(_HwaQuilloYonnWritePhyEeprom8(handle_, 0x10000, 1), HWA_PARAMETER_INVALID);
    EXPECT_EQ(_HwaQuilloYonnReadPhyEeprom8(handle_, 0x10000, &value), HWA_PARAMETER_INVALID);
}

TEST_F(QuilloYonnEeprom, BytesInsideACallersOpeningKeepItOpen) {
    ASSERT_NO_FATAL_FAILURE(OpenYonn());
    ASSERT_EQ(HwaAcquirePhyFlashOwnership(handle_), HWA_SUCCESS);
    u8 image[3] = {1, 2, 3};
    // Address 7 lies outside the image's bytes 0 to 2, so both writes can be checked separately at
    // the end.
    EXPECT_EQ(_HwaQuilloYonnWritePhyEeprom8(handle_, 7, 0x77), HWA_SUCCESS);
    EXPECT_EQ(_HwaQuilloYonnWritePhyEepromImage(handle_, image, sizeof(image), 0, nullptr), HWA_SUCCESS);
    // Neither reopened (which would save the word with the host's bit set) nor closed what the caller holds.
    EXPECT_EQ(Phy().resetLog, (std::vector<u16>{0x3000, 0x2000}));
    EXPECT_EQ(Adapter()->PhyFlashInfo.OwnershipHeld, 1);
    // This release must restore the word saved by the caller's own opening. Had a nested write
    // saved it again, the host's bit would come back with it and ExpectClosed would fail.
    ASSERT_EQ(HwaReleasePhyFlashOwnership(handle_), HWA_SUCCESS);
    ExpectClosed();
    EXPECT_EQ(Phy().eeprom()[7], 0x77);
    EXPECT_EQ(std::vector<u8>(Phy().eeprom().begin(), Phy().eeprom().begin() + 3),
              (std::vector<u8>{1, 2, 3}));
}

TEST_F(QuilloYonnEeprom, ImageLimitsAndAWrittenImage) {
    ASSERT_NO_FATAL_FAILURE(OpenYonn());
    // One byte more than the part holds, the smallest image that must be refused.
    std::vector<u8> image(QUILLO_YONN_EEPROM_BYTES + 1, 0x11);
    EXPECT_EQ(_HwaQuilloYonnWritePhyEepromImage(handle_, image.data(), (u32)image.size(), 0, nullptr),
              HWA_PARAMETER_INVALID);
    // The buffer of a read must hold the whole EEPROM.
    EXPECT_EQ(_HwaQuilloYonnReadPhyEepromImage(handle_, image.data(), QUILLO_YONN_EEPROM_BYTES - 1, nullptr),
              HWA_PARAMETER_INVALID);
    // Empty logs show that both refusals come before the access is opened, not after a reset or a
    // partial write.
    EXPECT_TRUE(Phy().resetLog.empty());
    EXPECT_TRUE(Phy().eepromWrites.empty());

    std::vector<u8> small(300);
    // The pattern runs 1, 8, 15 and so on and repeats only after 256 bytes, so a shifted or
    // dropped byte shows up in the comparison.
    for (size_t i = 0; i < small.size(); i++) {
        small[i] = (u8)(i * 7 + 1);
    }
    kestrup_test::ProgressSeen().clear();
    EXPECT_EQ(
        HwaWritePhyEepromImage(handle_, small.data(), (u32)small.size(), 0, &kestrup_test::RecordProgress),
        HWA_SUCCESS);
    EXPECT_EQ(std::vector<u8>(Phy().eeprom().begin(), Phy().eeprom().begin() + small.size()), small);
    // For 300 bytes the callback sees 0 and 66, and no closing 100. The 66 agrees with 200 of 300
    // bytes, rounded down.
    EXPECT_EQ(kestrup_test::ProgressSeen(), (std::vector<u64>{0, 66}));
    ExpectClosed();
}

TEST_F(QuilloYonnEeprom, ReadImageStopsAtTheFirstByteTheEngineDoesNotFinish) {
    ASSERT_NO_FATAL_FAILURE(OpenYonn());
    for (u32 i = 0; i < 8; i++) {
        Phy().eeprom()[i] = (u8)(0xA0 + i);
    }
    Phy().eepromStuckAt = 5;
    // Zero differs from all the planted values 0xA0 to 0xA7, so a byte that was never read can be
    // told from one that was. Were the loop to go on, buffer[6] would hold 0xA6. Byte 5, the
    // failing one, is left out of the checks.
    std::vector<u8> buffer(QUILLO_YONN_EEPROM_BYTES, 0);
    EXPECT_EQ(HwaReadPhyEepromImage(handle_, buffer.data(), (u32)buffer.size(), nullptr), HWA_TIMEOUT_ERROR);
    EXPECT_TRUE(Said("Can't read byte from YONNs EEPROM."));
    EXPECT_EQ(std::vector<u8>(buffer.begin(), buffer.begin() + 5),
              (std::vector<u8>{0xA0, 0xA1, 0xA2, 0xA3, 0xA4}));
    EXPECT_EQ(buffer[6], 0) << "nothing is read after the failed byte";
    ExpectClosed();
}

TEST_F(QuilloYonnEeprom, EraseStopsAtAByteItCannotWrite) {
    ASSERT_NO_FATAL_FAILURE(OpenYonn());
    // Erasing means writing 0 byte by byte, so the erased bytes read 0 and the untouched byte 4
    // keeps 0xFF.
    Phy().eepromStuckAt = 3;
    EXPECT_EQ(HwaErasePhyEeprom(handle_), HWA_TIMEOUT_ERROR);
    EXPECT_TRUE(Said("Can't erase byte in YONNs EEPROM."));
    // The part took byte 3 but never said so; nothing after it is written.
    EXPECT_EQ(std::vector<u8>(Phy().eeprom().begin(), Phy().eeprom().begin() + 5),
              (std::vector<u8>{0, 0, 0, 0, 0xFF}));
    // Address 3 appears once: the byte that timed out is not tried again.
    EXPECT_EQ(Phy().eepromWrites, (std::vector<u32>{0, 1, 2, 3}));
    ExpectClosed();
}

// Bytes 0 and 1 are kept. Byte 2 should become 0x30 but reads back as 0xFF, which ends the write
// with an I/O failure; byte 3 is not attempted.
TEST_F(QuilloYonnEeprom, AByteThePartDidNotTakeFailsTheWrite) {
    // The power goes after two EEPROM writes: the engine reads back what the part kept.
    ASSERT_NO_FATAL_FAILURE(OpenYonn("power_loss_after = 2"));
    u8 image[4] = {0x10, 0x20, 0x30, 0x40};
    EXPECT_EQ(_HwaQuilloYonnWritePhyEepromImage(handle_, image, sizeof(image), 0, nullptr), HWA_IO_FAILURE);
    // The lines are fetched once and all three checks search this one copy.
    const auto lines = Messages();
    const auto said = [&](const std::string& text) {
        for (const std::string& l : lines) {
            if (l.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    };
    EXPECT_TRUE(said("values wanted (0x30) and written (0xFF) differs."));
    EXPECT_TRUE(said("Write fgailed at address 0x0002."));
    EXPECT_TRUE(said("Can't write byte to YONNs EEPROM."));
    EXPECT_EQ(std::vector<u8>(Phy().eeprom().begin(), Phy().eeprom().begin() + 4),
              (std::vector<u8>{0x10, 0x20, 0xFF, 0xFF}));
}

TEST_F(QuilloYonnEeprom, WithoutAnEepromNothingIsDetected) {
    ASSERT_NO_FATAL_FAILURE(OpenYonn("yonn_eeprom_present = false"));
    HWA_PHY_EEPROM_INFO info{};
    // A missing part shows itself as a time-out, and the access must still be closed after it.
    EXPECT_EQ(HwaDetectPhyEeprom(handle_, &info), HWA_TIMEOUT_ERROR);
    EXPECT_EQ(info.Detected, 0);
    EXPECT_EQ(Adapter()->PhyEepromInfo.Detected, 0);
    EXPECT_TRUE(Said("Operation completed with status code 3."));
    ExpectClosed();
}

TEST_F(QuilloYonnEeprom, AccessParameters) {
    ASSERT_NO_FATAL_FAILURE(OpenYonn());
    struct Case {
        u32 a, b, c;
        u16 wide; // 31.0xF866 afterwards
    };
    // In the second case b is 0x12345: the high register gets 0x23, the low one 0x45 and the wide
    // one the remaining 1. The first case has b below 0x10000, so its wide register is 0.
    const Case cases[] = {{0x1234, 0x5678, 0x9ABC, 0}, {0x00FF, 0x12345, 0x0100, 1}};
    for (const Case& c : cases) {
        EXPECT_EQ(_HwaQuilloYonnSetEepromAccessParameters(handle_, c.a, c.b, c.c), HWA_SUCCESS);
        const auto reg = [](u16 r) { return Phy().storage(QUILLO_YONN_VENDOR_DEVICE, r); };
        // The shift binds tighter than the mask, so this is bits 8 to 15 of the value: 0x9A for
        // 0x9ABC.
        EXPECT_EQ(reg(QUILLO_YONN_EEPROM_PARAMETER_C_HIGH), c.c >> 8 & 0xFF);
        EXPECT_EQ(reg(QUILLO_YONN_EEPROM_PARAMETER_C_LOW), c.c & 0xFF);
        EXPECT_EQ(reg(QUILLO_YONN_EEPROM_PARAMETER_B_HIGH), c.b >> 8 & 0xFF);
        EXPECT_EQ(reg(QUILLO_YONN_EEPROM_PARAMETER_B_LOW), c.b & 0xFF);
        EXPECT_EQ(reg(QUILLO_YONN_EEPROM_PARAMETER_A_HIGH), c.a >> 8 & 0xFF);
        EXPECT_EQ(reg(QUILLO_YONN_EEPROM_PARAMETER_A_LOW), c.a & 0xFF);
        EXPECT_EQ(reg(QUILLO_YONN_EEPROM_PARAMETER_B_WIDE), c.wide);
    }
}

} // namespace
