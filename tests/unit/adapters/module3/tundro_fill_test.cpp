// The operation-table fill by MAC type, device id and flags: what each kind of adapter gets in the slots
// this module fills, and what a later run replaces.
#include "tundro_fixture.h"

#include "device_priv_i.h"
#include "devicegen_i.h"
#include "hwaflash.h"
#include "module3/tundro_stats.h"
#include "module3/tundro_t105_flash.h"

namespace {

using tundrotest::TundroTest;

// The flash accessors an adapter ended with.
enum class Flash { Window, WindowWithSemaphore, Serial, BaseDriver };
// The route that register access takes, named after the 32-bit MAC read entry. The matching write
// entry is checked where the route is determined.
enum class Registers { Window, ConfigWindow, Ports, BaseDriver };

// Recognises a flash route by a pair of entries, the 32-bit read and the 8-bit write, so a table
// half switched between two routes is not taken for either. The serial read with the window write,
// for example, matches no pair and ends at the last expectation, which fails on the read pointer.
Flash FlashOf(const HWA_ADAPTER_FUNCTIONS& f) {
    if (f.ReadFlash32 == &_HwaMemReadFlash32 && f.WriteFlash8 == &_HwaMemWriteFlash8) {
        return Flash::Window;
    }
    if (f.ReadFlash32 == &HwaMemReadFlash32WithSemaphore &&
        f.WriteFlash8 == &HwaMemWriteFlash8WithSemaphore) {
        return Flash::WindowWithSemaphore;
    }
    if (f.ReadFlash32 == &_HwaSerialFlashRead32 && f.WriteFlash8 == &_HwaSerialFlashWrite8) {
        return Flash::Serial;
    }
    // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and cannot be
    // used in a function that returns one.
    EXPECT_EQ(f.ReadFlash32, &_HwaBaseDriverReadFlash32);
    return Flash::BaseDriver;
}

// The read entry alone picks the route; the write entry is then expected to belong to the same
// one. A mismatch is recorded as a failure, but the route of the read is still returned, so the
// caller's comparison runs as well.
Registers RegistersOf(const HWA_ADAPTER_FUNCTIONS& f) {
    if (f.ReadMacRegister32 == &_HwaReadMacRegister32Mapped) {
        EXPECT_EQ(f.WriteMacRegister32, &_HwaWriteMacRegister32Mapped);
        return Registers::Window;
    }
    if (f.ReadMacRegister32 == &_HwaReadMacRegister32ViaIo) {
        EXPECT_EQ(f.WriteMacRegister32, &_HwaWriteMacRegister32ViaIo);
        return Registers::ConfigWindow;
    }
    if (f.ReadMacRegister32 == &_HwaReadMacRegister32PortIo) {
        EXPECT_EQ(f.WriteMacRegister32, &_HwaWriteMacRegister32PortIo);
        return Registers::Ports;
    }
    EXPECT_EQ(f.ReadMacRegister32, &_HwaBaseDriverReadMacRegister32);
    return Registers::BaseDriver;
}

// Each row opens the adapter with flags 0 and then runs the fill again with its own flags. What is
// checked is therefore the second run on top of the first: an entry that the second run does not
// store still holds what the opening left there.
TEST_F(TundroTest, FillByMacTypeDeviceAndFlags) {
    struct Case {
        const char* chip;
        std::optional<u16> device;
        u32 flags; // of the refill after the opening
        Registers registers;
        Flash flash;
        bool flashImage;  // ReadFlashImage under the semaphore
        bool sharedImage; // WriteSharedFlashImageEx
        bool checkCsr;    // CheckCsrAccessViaIo
        bool resetNoOp;   // a virtual function's id
        u32 externalPhyKind;
    };
    // The same flag does not mean the same route on each chip. Flag 0x2 leaves t101 on the window,
    // moves t104 to the configuration window with serial flash, and moves t105 to the
    // configuration window while its flash stays on the window with the semaphore.
    const Case cases[] = {
        {"t101", {}, 0x60000000, Registers::Window, Flash::Window, false, false, false, false, 0},
        {"t101", {}, 0x2, Registers::Window, Flash::Window, false, false, false, false, 0},
        {"t102", {}, 0x60000000, Registers::Window, Flash::Window, true, false, false, false, 0},
        {"t102", {}, 0x4, Registers::Ports, Flash::Serial, true, false, false, false, 0},
        {"t104", {}, 0x60000000, Registers::Window, Flash::WindowWithSemaphore, true, false, false, false, 0},
        {"t104", {}, 0x2, Registers::ConfigWindow, Flash::Serial, true, false, true, false, 0},
        {"t105", {}, 0x60000000, Registers::Window, Flash::WindowWithSemaphore, true, true, false, false, 0},
        {"t105", {}, 0x2, Registers::ConfigWindow, Flash::WindowWithSemaphore, true, true, true, false, 0},
        {"t105", {}, 0x2000, Registers::BaseDriver, Flash::BaseDriver, false, true, false, false, 0},
        {"t106_x", TUNDRO_DEV_ID_T106_X_5, 0, Registers::Window, Flash::WindowWithSemaphore, true, true,
         false, false, 2},
        {"t106_a", TUNDRO_DEV_ID_T106_A_11, 0, Registers::Window, Flash::WindowWithSemaphore, true, true,
         false, false, 1},
        {"t106_a", TUNDRO_DEV_ID_T106_A_1, 0, Registers::Window, Flash::WindowWithSemaphore, true, true,
         false, false, 0},
        {"t104_vf", {}, 0, Registers::Window, Flash::WindowWithSemaphore, true, true, false, true, 0},
        {"t106_a_vf", TUNDRO_DEV_ID_T106_A_VF_2, 0, Registers::Window, Flash::WindowWithSemaphore, true, true,
         false, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.chip << " device " << std::hex << c.device.value_or(0) << " flags " << c.flags);
        Boot(c.chip, "", 0, c.device);
        ASSERT_EQ(Open(0), 0u);
        // Called directly, so that the row's flags reach the fill without a second opening.
        _HwaTundroInitializeFunctionTable(handle_, c.flags);
        const HWA_ADAPTER_FUNCTIONS& f = Adapter()->Functions;
        EXPECT_EQ(RegistersOf(f), c.registers);
        EXPECT_EQ(FlashOf(f), c.flash);
        // Comparing the pointer test with the row's bool checks both directions: a row with false
        // fails if the entry is installed, just as a row with true fails if it is missing.
        EXPECT_EQ(f.ReadFlashImage == &HwaMemReadFlashImageWithSemaphore, c.flashImage);
        // Under the adapter's own driver the whole image comes through the driver as well.
        EXPECT_EQ(f.ReadFlashImage == &_HwaTundroBaseDriverReadFlashImage, c.flash == Flash::BaseDriver);
        EXPECT_EQ(f.WriteSharedFlashImageEx == &_HwaGenericWriteFlashImageEx, c.sharedImage);
        EXPECT_EQ(f.CheckCsrAccessViaIo == &_HwaTundroCheckCsrAccessViaIo, c.checkCsr);
        EXPECT_EQ(f.ResetAdapter == &_HwaTundroResetAdapterNoOp, c.resetNoOp);
        // The device id matters here, not only the chip: the two t106_a rows differ in nothing but
        // the id and expect 1 and 0.
        EXPECT_EQ(Adapter()->ExternalPhyKind, c.externalPhyKind);
        // Every run: the adapter's own entries, the generic flash writers and the private value.
        EXPECT_EQ(f.ReleaseAdapter, &_HwaTundroReleaseAdapter);
        EXPECT_EQ(f.InitializeFunctionTable, &_HwaTundroInitializeFunctionTable);
        EXPECT_EQ(f.SetCsrAccessMethod, &_HwaTundroSetCsrAccessMethod);
        EXPECT_EQ(f.WriteFlashImage, &_HwaGenericWriteFlashImage);
        EXPECT_EQ(f.GetMsixInfo, &_HwaGenericGetMsixInfo);
        EXPECT_EQ(f.GetFlashPartName, nullptr);
        ASSERT_NE(Adapter()->PrivateFunctions, nullptr);
        // Starts at a value other than 0, so that the 0 read afterwards shows that GetValue really
        // wrote to it.
        u32 value = 7;
        EXPECT_EQ(Adapter()->PrivateFunctions->GetValue(&value), 0u);
        EXPECT_EQ(value, 0u);
    }
}

// Rows that hang on the chip's generation or revision, on an adapter opened without the flash: the first
// t101 silicon reads its statistics where the later chips have them, and the fourth generation takes a
// combination image in a buffer apart without the flash being identified.
TEST_F(TundroTest, RevisionAndGenerationRows) {
    struct Case {
        const char* chip;
        std::optional<u8> revision;
        HWA_STATUS (*statistics)(HWA_ADAPTER_HANDLE, void*, u32);
        bool comboImageT105;
    };
    // The two t101 rows differ only in revision, which is enough to change the statistics entry:
    // revision 0 gets the common one, revision 1 the T101 one. An empty revision hands Boot no
    // value.
    const Case cases[] = {
        {"t101", 0, _HwaTundroGetAdapterStatistics, false},
        {"t101", 1, _HwaTundroT101GetAdapterStatistics, false},
        {"t102", {}, _HwaTundroGetAdapterStatistics, false},
        {"t104", {}, _HwaTundroGetAdapterStatistics, false},
        {"t105", {}, _HwaTundroGetAdapterStatistics, true},
        {"t106_a", {}, _HwaTundroGetAdapterStatistics, true},
    };
    for (const Case& c : cases) {
        // The cast prints the u8 as a number instead of a character; 255 in the trace marks a row
        // without a revision.
        SCOPED_TRACE(testing::Message() << c.chip << " revision " << int(c.revision.value_or(0xFF)));
        Boot(c.chip, "", 0, std::nullopt, c.revision);
        ASSERT_EQ(Open(0), 0u);
        const HWA_ADAPTER_FUNCTIONS& f = Adapter()->Functions;
        EXPECT_EQ(f.GetAdapterStatistics, c.statistics);
        EXPECT_EQ(f.GetModuleFromComboImage == &_HwaT105GetModuleFromComboImage, c.comboImageT105);
    }
}

TEST_F(TundroTest, ALaterRunReplacesTheRoutesOfAnEarlierOne) {
    Boot("t104");
    ASSERT_EQ(Open(0x2), 0u);
    // A reference to the adapter's own table, so each check below sees the pointers as the latest
    // fill left them.
    const HWA_ADAPTER_FUNCTIONS& f = Adapter()->Functions;
    EXPECT_EQ(RegistersOf(f), Registers::ConfigWindow);
    EXPECT_EQ(FlashOf(f), Flash::Serial);
    _HwaTundroInitializeFunctionTable(handle_, 0x4);
    EXPECT_EQ(RegistersOf(f), Registers::Ports);
    EXPECT_EQ(FlashOf(f), Flash::Serial);
    EXPECT_EQ(f.CheckCsrAccessViaIo, &_HwaTundroCheckCsrAccessViaIo) << "what no run stores again stays";
    // With no route flag set the fill still has to store the window routes. If it only acted on
    // flags that are present, the port entries of the previous run would remain.
    _HwaTundroInitializeFunctionTable(handle_, 0);
    EXPECT_EQ(RegistersOf(f), Registers::Window);
    EXPECT_EQ(FlashOf(f), Flash::WindowWithSemaphore);
}

TEST_F(TundroTest, SmallTestsTheFillInstalls) {
    Boot("t102");
    ASSERT_EQ(Open(), 0u);
    // The words sit on both sides of each boundary: 2 and 3, 15 and 16, and the neighbours of the
    // single word 0x2B.
    for (u32 word : {2u, 3u, 15u, 16u, 0x2Au, 0x2Bu, 0x2Cu}) {
        EXPECT_EQ(_HwaTundroIsEepromPointerWord(handle_, word) != FALSE,
                  (word >= 3 && word <= 15) || word == 0x2B)
            << word;
    }
    // 0x20000 is bit 17 alone, and its complement below is each other bit. Together they show that
    // no other bit influences the answer.
    Adapter()->OffloadCapabilities = 0x20000;
    EXPECT_EQ(_HwaTundroHasOffloadCapabilityBit17(handle_, nullptr), 1u);
    Adapter()->OffloadCapabilities = ~0x20000u;
    EXPECT_EQ(_HwaTundroHasOffloadCapabilityBit17(handle_, nullptr), 0u);
}

} // namespace
