// Library MAC types, register access modes, the operation-table choices and the MAC address read of
// the gigabit module.
#include <cstring>
#include <string>

#include "device_api2.h"
#include "hwastatus.h"
#include "kelto_fixture.h"
#include "module0/kelto_eeprom.h"
#include "module0/kelto_flash.h"
#include "module0/kelto_g129_flash.h"

namespace {

using keltotest::KeltoTest;

// The update tool's flags with both register-route bits of a selector set (1 and 2).
constexpr u32 kUpdateToolFlagsWithRoutes = keltotest::kUpdateToolFlags | 0x6u;

PCI_DEVICE Header(u16 vendor, u16 device) {
    PCI_DEVICE h;
    std::memset(&h, 0, sizeof(h));
    h.VendorId = vendor;
    h.DeviceId = device;
    h.RevisionId = 3;
    return h;
}

TEST(KeltoMacType, DeviceIdsGiveTheLibraryTypes) {
    struct Row {
        u16 vendor, device;
        u32 type;
        bool supported;
    };
    const Row rows[] = {
        {0x6E2B, 0xC93E, 58, true},  // the update tool's board
        {0x1234, 0xC93E, 58, false}, // another vendor: the type is known, the device is not module 0's
        {0x6E2B, 0x10F5, 20, true},  {0x6E2B, 0x10BE, 20, true}, // recognised as its twin 0x10F5
        {0x6E2B, 0xF0E0, 60, true},  {0x6E2B, 0xFF20, 60, true}, // the library's test id and its twin
        {0x6E2B, 0xB14F, 59, true}, // the newest hub generation lies outside the glue's hub range
        {0x6E2B, 0x0001, 0, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << r.vendor << ":" << r.device);
        PCI_DEVICE h = Header(r.vendor, r.device);
        EXPECT_EQ(_HwaKeltoGetMacIdFromPci(&h, nullptr), r.type);
        EXPECT_EQ(_HwaKeltoIsDeviceSupported(&h) != FALSE, r.supported);
        EXPECT_EQ(h.DeviceId, r.device) << "the caller's record keeps its id";
    }
    EXPECT_FALSE(_HwaKeltoIsDeviceSupported(nullptr));
    EXPECT_FALSE(_HwaKeltoIsHubMacType(59));
    EXPECT_TRUE(_HwaKeltoIsHubMacType(50));
}

TEST(KeltoMacType, WithARecordTheIdentityAndSharedTypeStay) {
    vesk_hw hw{};
    PCI_DEVICE h = Header(0x6E2B, 0xFF20);
    h.SubsystemVendorId = 0x4D6B;
    h.SubsystemId = 0xE6F1;
    EXPECT_EQ(_HwaKeltoGetMacIdFromPci(&h, &hw), 60u);
    EXPECT_EQ(hw.mac.type, vesk_g124);
    EXPECT_EQ(hw.device_id, 0xF0E0);
    EXPECT_EQ(hw.vendor_id, 0x6E2B);
    EXPECT_EQ(hw.subsystem_vendor_id, 0x4D6B);
    EXPECT_EQ(hw.subsystem_device_id, 0xE6F1);
    EXPECT_EQ(hw.revision_id, 3);
}

TEST_F(KeltoTest, MappedRegisterBoundsAndTheOldestMacsTranslation) {
    Boot();
    ASSERT_EQ(Open(), 0u);
    u32 value = 0;
    EXPECT_EQ(_HwaKeltoReadMacRegister32(handle_, 0x1FFFC, &value), 0u);
    EXPECT_EQ(_HwaKeltoReadMacRegister32(handle_, 0x20000, &value), HWA_INVALID_MAC_REGISTER);
    EXPECT_EQ(_HwaKeltoWriteMacRegister32(handle_, 0x20000, 0), HWA_INVALID_MAC_REGISTER);
    EXPECT_EQ(_HwaKeltoReadMacRegister32(handle_, 0x6000, &value), 0u) << "no hole from type 6 on";
    EXPECT_EQ(_HwaKeltoReadMacRegister32(handle_, 0x0008, nullptr), 1u);
    EXPECT_EQ(_HwaKeltoReadMacRegister32(nullptr, 0x0008, &value), HWA_ADAPTER_HANDLE_INVALID);

    // As the oldest MAC the same window translates its offsets and has a hole.
    Adapter()->MacType = 1;
    Hub().poke(0x0040, 0xCAFEF00D);
    EXPECT_EQ(_HwaKeltoReadMacRegister32(handle_, 0x5400, &value), 0u);
    EXPECT_EQ(value, 0xCAFEF00Du);
    EXPECT_EQ(_HwaKeltoReadMacRegister32(handle_, 0x6000, &value), HWA_INVALID_MAC_REGISTER);
    Adapter()->MacType = 58;
}

TEST_F(KeltoTest, PortWindowAccessAndItsFailures) {
    Boot();
    ASSERT_EQ(Open(), 0u);
    u32 value = 0;
    ASSERT_EQ(_HwaWriteMacRegister32PortIo(handle_, 0x5418, 0x00C0FFEE), 0u);
    EXPECT_EQ(Hub().peek(0x5418), 0x00C0FFEEu);
    ASSERT_EQ(_HwaReadMacRegister32PortIo(handle_, 0x5418, &value), 0u);
    EXPECT_EQ(value, 0x00C0FFEEu);
    EXPECT_EQ(_HwaReadMacRegister32PortIo(handle_, 0x20000, &value), HWA_INVALID_MAC_REGISTER);

    const u64 base = Adapter()->IoBase;
    Adapter()->IoBase = 0;
    EXPECT_EQ(_HwaReadMacRegister32PortIo(handle_, 0x30000, &value), HWA_IO_FAILURE)
        << "the missing base wins";
    EXPECT_EQ(_HwaWriteMacRegister32PortIo(handle_, 0x0008, 0), HWA_IO_FAILURE);
    Adapter()->IoBase = base;
}

TEST_F(KeltoTest, ConfigurationWindowCheckByMacType) {
    Boot();
    ASSERT_EQ(Open(), 0u);
    _HwaSetDebugMask(0x200);
    Adapter()->MacType = 60;
    hwahost::sim::ClearTrace();
    EXPECT_FALSE(_HwaKeltoCheckCsrAccessViaIo(handle_));
    EXPECT_TRUE(Contains(Messages(), "Access to CSR via I/O PCI is not supported for this device"));
    EXPECT_EQ(Adapter()->PciIoAddressRegister, 0u);
    EXPECT_TRUE(hwahost::sim::Trace().empty()) << "no register or configuration access";

    Adapter()->MacType = 58;
    EXPECT_EQ(_HwaKeltoSetupCsrAccessViaIo(handle_), 0u);
    EXPECT_EQ(Adapter()->PciIoAddressRegister, 38u);
    EXPECT_EQ(Adapter()->PciIoDataRegister, 39u);
    EXPECT_EQ(Adapter()->PciIoEnableBit, 0x80000000u);
    EXPECT_EQ(Adapter()->PciIoLock.Initialized, 1);
}

TEST_F(KeltoTest, AccessMethodsRefillTheRegisterSlots) {
    Boot();
    ASSERT_EQ(Open(), 0u);
    HWA_ADAPTER_FUNCTIONS& f = Adapter()->Functions;
    ASSERT_EQ(HwaSetCsrAccessMethod(handle_, 1, 1), 0u);
    EXPECT_EQ(f.ReadMacRegister32, &_HwaReadMacRegister32PortIo);
    EXPECT_EQ(f.WriteMacRegister32, &_HwaWriteMacRegister32PortIo);
    ASSERT_EQ(HwaSetCsrAccessMethod(handle_, 2, 2), 0u);
    EXPECT_EQ(f.ReadMacRegister32, &_HwaReadMacRegister32Mapped);
    EXPECT_EQ(f.WriteMacRegister32, &_HwaWriteMacRegister32Mapped);
    EXPECT_EQ(_HwaKeltoSetCsrAccessMethod(nullptr, 1, 1), HWA_ADAPTER_HANDLE_INVALID);

    EXPECT_EQ(HwaGetIoBaseAddress(handle_), keltotest::kIoBase);
    u64 physical = 0;
    EXPECT_EQ(HwaGetRegisterSetAddress(handle_, &physical), Adapter()->RegisterWindow);
    EXPECT_EQ(physical, keltotest::kBar0);
    // The MSI-X table window is 0x4000 bytes on library MAC 31 and from 60 up.
    for (const auto& [mac, size] :
         {std::pair<u32, u32>{58, 0}, {30, 0}, {31, 0x4000}, {59, 0}, {60, 0x4000}, {70, 0x4000}}) {
        SCOPED_TRACE(mac);
        Adapter()->MacType = mac;
        EXPECT_EQ(HwaGetMsixTableSize(handle_), size);
    }
    Adapter()->MacType = 58;
}

TEST_F(KeltoTest, TableChoicesByMacTypeAndDevice) {
    Boot();
    ASSERT_EQ(Open(), 0u);
    HWA_ADAPTER_FUNCTIONS& f = Adapter()->Functions;
    u16 sizeWord = 0;
    EXPECT_EQ(HwaCalculateEepromSizeWord(handle_, &sizeWord), 0u) << "type 58 keeps no size word";

    // Types 13 to 20 have size-word routines of their own, which compute only for an SPI EEPROM: this NVM
    // is flash, so nothing is computed.
    Adapter()->MacType = 20;
    _HwaKeltoInitializeFunctionTable(handle_, keltotest::kUpdateToolFlags);
    sizeWord = 0x7777;
    EXPECT_EQ(HwaCalculateEepromSizeWord(handle_, &sizeWord), 0u);
    EXPECT_EQ(sizeWord, 0x7777);

    // A virtual function is reset through its parent: its own reset does nothing.
    Adapter()->MacType = 58;
    Adapter()->DeviceId = 0x10CA;
    _HwaKeltoInitializeFunctionTable(handle_, keltotest::kUpdateToolFlags);
    ASSERT_NE(f.ResetAdapter, nullptr);
    EXPECT_EQ(f.ResetAdapter(handle_), 0u);
    Adapter()->DeviceId = 0xC93E;

    // The flash description operations are missing on type 69 only.
    Adapter()->MacType = 69;
    f.GetFlashSize = nullptr;
    _HwaKeltoInitializeFunctionTable(handle_, keltotest::kUpdateToolFlags);
    EXPECT_EQ(f.GetFlashSize, nullptr);
    EXPECT_NE(f.GetNvmProgrammingMode, nullptr);
    Adapter()->MacType = 58;
}

TEST_F(KeltoTest, QueueCountsByMacType) {
    Boot();
    ASSERT_EQ(Open(), 0u);
    struct Row {
        u32 mac;
        u16 device;
        u32 tx, rx;
    };
    const Row rows[] = {
        {58, 0xC93E, 2, 2}, {52, 0xC93E, 2, 2}, {54, 0x10EA, 1, 1}, {40, 0xC93E, 2, 1},
        {59, 0xC93E, 2, 1}, {50, 0xC93E, 1, 1}, {60, 0xC93E, 4, 4}, {62, 0xC93E, 16, 16},
        {64, 0xC93E, 8, 8}, {69, 0xC93E, 2, 2}, {63, 0xC93E, 1, 1}, {13, 0xC93E, 1, 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.mac);
        Adapter()->MacType = r.mac;
        Adapter()->DeviceId = r.device;
        _HwaKeltoSetQueueCounts(Adapter(), keltotest::kUpdateToolFlags);
        EXPECT_EQ(Interface()->TxQueueCount, r.tx);
        EXPECT_EQ(Interface()->RxQueueCount, r.rx);
    }
    // Release frees the arrays that the open allocated for 2 / 2.
    Adapter()->MacType = 58;
    Adapter()->DeviceId = 0xC93E;
}

TEST_F(KeltoTest, MacAddressComesFromTheReceiveAddressRegisters) {
    Boot();
    ASSERT_EQ(Open(), 0u);
    const u8 expected[6] = {0x00, 0xAA, 0x00, 0xC9, 0x3E, 0x01};
    u8 mac[6] = {};
    const u64 before = NowUs();
    ASSERT_EQ(HwaReadAdapterMacAddress(handle_, mac), 0u);
    EXPECT_EQ(std::memcmp(mac, expected, 6), 0);
    EXPECT_EQ(std::memcmp(Hw()->mac.addr, expected, 6), 0);
    EXPECT_EQ(std::memcmp(Hw()->mac.permanent_addr, expected, 6), 0);
    EXPECT_LT(NowUs() - before, 100000u) << "no reload while the registers hold an address";
}

TEST_F(KeltoTest, EmptyReceiveAddressRegistersAreReloadedFromTheNvm) {
    Boot();
    ASSERT_EQ(Open(), 0u);
    Hub().poke(0x5400, 0);
    Hub().poke(0x5404, 0);
    u8 mac[6] = {};
    const u64 before = NowUs();
    ASSERT_EQ(HwaReadAdapterMacAddress(handle_, mac), 0u);
    const u8 expected[6] = {0x00, 0xAA, 0x00, 0xC9, 0x3E, 0x01};
    EXPECT_EQ(std::memcmp(mac, expected, 6), 0);
    EXPECT_GE(NowUs() - before, 100000u) << "the reload waits 100 ms";

    // A low register of 0 with a high word that holds address bytes is an address as it is.
    Hub().poke(0x5400, 0);
    Hub().poke(0x5404, 0x80000102);
    const u64 again = NowUs();
    ASSERT_EQ(HwaReadAdapterMacAddress(handle_, mac), 0u);
    const u8 kept[6] = {0, 0, 0, 0, 0x02, 0x01};
    EXPECT_EQ(std::memcmp(mac, kept, 6), 0);
    EXPECT_LT(NowUs() - again, 100000u);
}

// Forcing flash access by registers drops the register route of the selector, reads the device
// again, clears the flash sizes, maps and identifies the flash and fills the table again.
TEST_F(KeltoTest, ForcingFlashAccessByRegistersRefillsTheTableWithMappedRegisters) {
    Boot();
    ASSERT_EQ(Open(), 0u);
    _HwaSetDebugMask(0x10200);
    (void)Messages();
    // I/O-port registers, then a port base that is gone: register reads fail.
    ASSERT_EQ(HwaSetCsrAccessMethod(handle_, 1, 1), 0u);
    const u64 ioBase = Adapter()->IoBase;
    Adapter()->IoBase = 0;
    u32 status = 0;
    EXPECT_EQ(HwaReadMacRegister32(handle_, 0x0008, &status), 0xC86A8002u);
    Adapter()->RegisterWindowPhysical = 0;
    HWA_FLASH_INFO& flash = Adapter()->FlashInfo;
    flash.ChipSize = 0x1234;
    flash.FamilyWord1 = 0x5678;

    // The port and configuration-window routes asked for are cleaned out of the selector.
    EXPECT_EQ(HwaForceAccessToFlashByRegisters(handle_, kUpdateToolFlagsWithRoutes), 0u);
    const std::vector<std::string> lines = Messages();
    EXPECT_TRUE(Contains(lines, "Entering _HwaKeltoForceAccessToFlashByRegisters"));
    EXPECT_TRUE(Contains(lines, "_HwaReInitializeAdapter returning 0"));
    EXPECT_EQ(HwaReadMacRegister32(handle_, 0x0008, &status), 0u) << "memory-mapped registers again";
    EXPECT_EQ(status, 0x08u | Hub().linkStatus()) << "the model's STATUS: its link bits and LAN id 2";
    EXPECT_EQ(Adapter()->RegisterWindowPhysical, keltotest::kBar0) << "the BAR is recorded again";
    // The sizes are cleared; the hub's flash window stays mapped, so nothing is identified again.
    EXPECT_EQ(flash.FlashSize, 0u);
    EXPECT_EQ(flash.ChipSize, 0u);
    EXPECT_EQ(flash.FamilyWord1, 0u);
    EXPECT_NE(flash.MappedWindow, nullptr);
    Adapter()->IoBase = ioBase;

    // A flash that cannot be mapped ends it before the table is filled.
    ASSERT_EQ(HwaSetCsrAccessMethod(handle_, 1, 1), 0u);
    Adapter()->InitFlags &= ~HWA_INIT_FLAG_FLASH;
    EXPECT_EQ(HwaForceAccessToFlashByRegisters(handle_, 0), 0xC86A200Du);
    EXPECT_TRUE(Contains(Messages(), "_HwaKeltoMapAndIdFlash"));
    Adapter()->IoBase = 0;
    EXPECT_EQ(HwaReadMacRegister32(handle_, 0x0008, &status), 0xC86A8002u) << "still the port route";
    Adapter()->IoBase = ioBase;
    Adapter()->InitFlags |= HWA_INIT_FLAG_FLASH;

    EXPECT_EQ(_HwaKeltoForceAccessToFlashByRegisters(nullptr, 0), 1u);
    EXPECT_TRUE(Contains(Messages(), "Returning early, parameter invalid"));
}

// Answers of operations the test puts into the table, so that their removal shows.
constexpr HWA_STATUS kMarked = 0x086A7E57u;
template <typename F> struct Marker;
template <typename R, typename... A> struct Marker<R (*)(A...)> {
    static R Call(A...) { return static_cast<R>(kMarked); }
};
#define KELTO_MARK(slot) (slot = &Marker<decltype(slot)>::Call)

// On the g129 (library MAC 68) a refill of the operation table (forcing flash access by registers is
// one) is followed by the g129 flash table, which takes away what the programming mode and the device
// leave no room for: whole-flash writes in normal mode, every flash operation without a flash, the
// module map on the two devices that take whole images only. Other MAC types are left as they are.
// The refill itself starts every slot afresh, so the table is applied to marked slots directly.
TEST_F(KeltoTest, TheG129FlashTableTakesAwayWhatItsModeAndDeviceLeaveNoRoomFor) {
    Boot();
    ASSERT_EQ(Open(), 0u);
    constexpr u32 kEecFlashDetected = 1u << 19;
    constexpr u32 kFlaNormalMode = 1u << 6;
    struct Row {
        u32 mac;
        u16 device;
        bool flash; // EEC reports a flash (else programming mode 2)
        bool wholeImageWrite, moduleMap, verifyNvm;
    };
    const Row rows[] = {
        {58, 0xC93E, true, true, true, true},     {68, 0xC93E, true, false, true, true},
        {68, 0xC93E, false, false, false, false}, {68, 0x1531, true, true, false, false},
        {68, 0x15FD, true, true, false, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.mac) + " " + std::to_string(r.device) + (r.flash ? "" : " no flash"));
        Hub().poke(0x0010, r.flash ? kEecFlashDetected : 0);
        Hub().poke(0x001C, kFlaNormalMode);
        Adapter()->MacType = r.mac;
        Adapter()->DeviceId = r.device;
        HWA_ADAPTER_FUNCTIONS& f = Adapter()->Functions;
        KELTO_MARK(f.WriteFlashImage);
        KELTO_MARK(f.IsFlashModuleSupported);
        KELTO_MARK(f.VerifyNvm);

        _HwaG129SetFlashFunctions(handle_);
        EXPECT_EQ(f.WriteFlashImage != nullptr, r.wholeImageWrite);
        EXPECT_EQ(HwaIsFlashModuleSupported(handle_, 20) != FALSE, r.moduleMap);
        EXPECT_EQ(f.VerifyNvm != nullptr, r.verifyNvm);
    }
    Adapter()->MacType = 58;
    Adapter()->DeviceId = 0xC93E;
}

} // namespace
