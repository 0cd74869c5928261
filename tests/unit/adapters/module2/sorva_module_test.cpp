// The first 10-gigabit module: which devices it claims, what opening a board does (MAC type, PCI-X, the
// configuration fix-up, the flash window), register and FIFO access, the PHY device and the link.
#include <cstring>

#include "hwamodule.h"
#include "module2/module2.h"
#include "module2/sorva_mactypes.h"
#include "sorva_fixture.h"

namespace sorvatest {
namespace {

using kestrup_test::Direction;

TEST(SorvaDevices, TheFourIdsOfTheVendorAndNothingElse) {
    struct Case {
        u16 vendor, device;
        BOOLEAN supported;
    };
    // The last three rows change one half of the pair at a time: two other device ids under the
    // right vendor, then a supported device id under another vendor. Both halves must match.
    const Case cases[] = {
        {SORVA_VENDOR_ID, SORVA_DEVICE_ID_1, TRUE}, {SORVA_VENDOR_ID, SORVA_DEVICE_ID_2, TRUE},
        {SORVA_VENDOR_ID, SORVA_DEVICE_ID_3, TRUE}, {SORVA_VENDOR_ID, SORVA_DEVICE_ID_4, TRUE},
        {SORVA_VENDOR_ID, 0x7B14, FALSE},           {SORVA_VENDOR_ID, 0xC93E, FALSE},
        {0x8086, SORVA_DEVICE_ID_1, FALSE},
    };
    for (const Case& c : cases) {
        // PCI configuration space starts with the vendor id in bytes 0-1 and the device id in
        // bytes 2-3. The rest stays zero, so the answer has to come from these two fields.
        u8 header[256] = {};
        std::memcpy(header, &c.vendor, 2);
        std::memcpy(header + 2, &c.device, 2);
        EXPECT_EQ(_HwaSorvaIsDeviceSupported(reinterpret_cast<PCI_DEVICE*>(header)), c.supported)
            << std::hex << c.vendor << ":" << c.device;
    }
    EXPECT_FALSE(_HwaSorvaIsDeviceSupported(nullptr));
}

TEST(SorvaDevices, DeviceTableIsTheOnlyClassifierAndAscending) {
    ASSERT_EQ(_HwaSorvaDeviceTableRows, 4u);
    for (u32 i = 0; i < _HwaSorvaDeviceTableRows; i++) {
        EXPECT_EQ(_HwaSorvaDeviceTable[i].LibraryType, (u32)HWA_SORVA_MAC_SORVA);
        EXPECT_EQ(_HwaSorvaLibraryMacType(_HwaSorvaDeviceTable[i].DeviceId), 0x20001u);
        // Strictly less, so two rows with the same device id fail here as well. Row 0 is skipped
        // because i - 1 would wrap on an unsigned index.
        if (i > 0) {
            EXPECT_LT(_HwaSorvaDeviceTable[i - 1].DeviceId, _HwaSorvaDeviceTable[i].DeviceId);
        }
        // Every device the module drives has a branding row of its own before the default row.
        bool branded = false;
        // The bound r + 1 leaves out the last row, the default one, so a device that only the
        // default row would serve counts as unbranded.
        for (u32 r = 0; r + 1 < HWA_MODULE2_BRANDING_ENTRIES; r++) {
            branded = branded || _HwaModule2BrandingTable[r].DeviceId == _HwaSorvaDeviceTable[i].DeviceId;
        }
        EXPECT_TRUE(branded) << std::hex << _HwaSorvaDeviceTable[i].DeviceId;
    }
    EXPECT_EQ(_HwaSorvaLibraryMacType(0x7B14), 0u);
}

TEST(SorvaDevices, AForeignDeviceGetsMacTypeZero) {
    HWA_ADAPTER_STRUCTURE adapter{};
    HWA_SORVA_ADAPTER_INTERFACE iface{};
    adapter.FamilyRecord = &iface;
    adapter.DeviceId = 0x7B1F;
    _HwaSorvaSetMacType(&adapter);
    EXPECT_EQ(adapter.MacType, 0u);
    EXPECT_EQ(iface.hw.mac_type, 0u);
    adapter.DeviceId = SORVA_DEVICE_ID_3;
    _HwaSorvaSetMacType(&adapter);
    EXPECT_EQ(adapter.MacType, 0x20001u);
    // The two fields number the same MAC differently: 0x20001 in the adapter structure, 1 in the
    // shared hw. One call has to set both.
    EXPECT_EQ(iface.hw.mac_type, 1u);
}

class SorvaModule : public SorvaTest {};

TEST_F(SorvaModule, TheToolsOpenMapsTheFlashAndLeavesTheBusAlone) {
    // The key counts in dwords, the check below in bytes: dword 0x39 is byte offset 0x39 * 4 =
    // 0xE4.
    Boot(SORVA_DEVICE_ID_1, {}, "pci_dword_39 = 0x12345678");
    // Cleared after the boot and before the open, so the mapping balance at the end covers the
    // open's maps as well as the release's unmaps.
    hwahost::sim::ClearTrace();
    ASSERT_EQ(Open(kToolFlags), HWA_SUCCESS);
    EXPECT_EQ(HwaGetMacType(handle_), 0x20001u);
    EXPECT_EQ(Adapter()->MacType, 0x20001u);
    // No configuration fix-up without the PCI-command flag.
    EXPECT_EQ(Machine().configSpace(kBdf)->raw32(0xE4), 0x12345678u);
    // The 512 KB part behind a good image whose word 15 says 256 KB.
    EXPECT_EQ(Adapter()->FlashInfo.FlashId, 0xBFD7);
    EXPECT_EQ(Adapter()->FlashInfo.ChipSize, 0x80000u);
    EXPECT_EQ(Adapter()->FlashInfo.FlashSize, 0x40000u);
    EXPECT_NE(Adapter()->FlashInfo.MappedWindow, nullptr);
    EXPECT_EQ(Interface()->tx_ring.ring, nullptr);
    EXPECT_EQ(Interface()->rx_ring.ring, nullptr);
    EXPECT_EQ(Hw()->adapter_stopped, 1);
    // The result is dropped on purpose: this takes away the messages of the open, so that the
    // lines examined below come from the release. An adapter that is already stopped is not
    // stopped a second time, but its register and flash mappings still have to go.
    Messages();
    ASSERT_EQ(HwaReleaseAdapter(handle_), HWA_SUCCESS);
    handle_ = nullptr;
    const auto lines = Messages();
    EXPECT_FALSE(Contains(lines, "Stopping adapter"));
    EXPECT_TRUE(Contains(lines, "Unmapping register set and flash"));
    EXPECT_EQ(kestrup_test::TraceMappingBalance().live, 0);
}

TEST_F(SorvaModule, PciDword39FixUp) {
    struct Case {
        u32 before, after;
        bool printed;
    };
    // The fix-up replaces bits 23:16 with 0x2E unless all the bits of 0x2E are already set there.
    // In the first row the byte is 0x34, and 0x34 & 0x2E = 0x24, so it becomes 0x2E, not 0x3E as
    // an OR would give. 0xFF contains 0x2E and stays. The other three bytes keep their values.
    const Case cases[] = {
        {0x12345678, 0x122E5678, true},
        {0x00FF0000, 0x00FF0000, false}, // bits 23:16 already cover 0x2E
        {0xAB2E00CD, 0xAB2E00CD, false},
        {0x00000000, 0x002E0000, true},
    };
    for (const Case& c : cases) {
        char keys[64];
        std::snprintf(keys, sizeof(keys), "pci_dword_39 = 0x%08X", c.before);
        Boot(SORVA_DEVICE_ID_1, {}, keys);
        Messages();
        // The PCI command update in these flags is what permits the fix-up; with the tool flags
        // the dword stays as booted.
        ASSERT_EQ(Open(kDiagFlags), HWA_SUCCESS);
        EXPECT_EQ(Machine().configSpace(kBdf)->raw32(0xE4), c.after) << std::hex << c.before;
        char line[64];
        std::snprintf(line, sizeof(line), "Setting pci dword 0x39 = 0x%08x", c.after);
        EXPECT_EQ(Contains(Messages(), line), c.printed) << std::hex << c.before;
    }
}

TEST_F(SorvaModule, PciXModeFromStatus) {
    for (bool pcix : {false, true}) {
        Boot(SORVA_DEVICE_ID_1, {}, pcix ? "pcix = true" : "");
        Messages();
        ASSERT_EQ(Open(), HWA_SUCCESS);
        EXPECT_EQ(Adapter()->PciXMode, pcix ? 1 : 0);
        const auto lines = Messages();
        EXPECT_EQ(Contains(lines, "PCI-X mode detected - adapter is in PCI-X mode"), pcix);
        EXPECT_EQ(Contains(lines, "PCI-X mode is not detected - adapter is not in PCI-X mode"), !pcix);
    }
}

TEST_F(SorvaModule, FlashWindowFollowsTheEepromsSizeField) {
    struct Case {
        std::vector<u16> image;
        std::string keys;
        u32 window;
    };
    std::vector<u16> badChecksum = GoodImage(SORVA_DEVICE_ID_1, 2);
    // Flipping one bit of word 63 breaks the sum while the size field still says 2. The field is
    // then ignored and the window falls to 64 KB. With a good checksum the window is 0x10000 <<
    // field: 1 gives 0x20000, 2 gives 0x40000, 3 gives 0x80000, unless the part is smaller.
    badChecksum[63] ^= 1;
    const Case cases[] = {
        {GoodImage(SORVA_DEVICE_ID_1, 2), "", 0x40000},
        {badChecksum, "", 0x10000},
        {GoodImage(SORVA_DEVICE_ID_1, 1), "", 0x20000},
        {GoodImage(SORVA_DEVICE_ID_1, 3), "", 0x80000},
        // A part smaller than the field allows: the part's size.
        {GoodImage(SORVA_DEVICE_ID_1, 3), "flash_id = 0xBFD5\nflash_bytes = \"128K\"", 0x20000},
    };
    for (const Case& c : cases) {
        Boot(SORVA_DEVICE_ID_1, c.image, c.keys);
        ASSERT_EQ(Open(), HWA_SUCCESS);
        EXPECT_EQ(Adapter()->FlashInfo.FlashSize, c.window);
        // The window reads the part.
        u8 byte = 0;
        // The byte is planted after the open and at the last offset of the window, so the read has
        // to reach the part itself and the window has to be usable to its end.
        Model().flash()->memory()[c.window - 1] = 0x5A;
        EXPECT_EQ(HwaReadFlash8(handle_, c.window - 1, &byte), HWA_SUCCESS);
        EXPECT_EQ(byte, 0x5A);
    }
}

TEST_F(SorvaModule, ARegisterWindowTooSmallFailsTheOpenAndGivesEverythingBack) {
    // Built by hand because Boot does not set the BARs, and this test needs a BAR 0 of 0x1000
    // bytes, far less than the 0x20000 bytes of register space.
    kestrup_test::BoardFunction board = kestrup_test::ModelFunction("sorva", "0000:03:00.0");
    board.vendorId = SORVA_VENDOR_ID;
    board.deviceId = SORVA_DEVICE_ID_2;
    board.nvm = kestrup_test::NvmBytes(GoodImage(SORVA_DEVICE_ID_2));
    board.nvmFile = "board.nvm";
    board.bars = {{0, kestrup_test::BarKind::Mem32, 0x1000, 0},
                  {1, kestrup_test::BarKind::Io, 8, 0},
                  {2, kestrup_test::BarKind::Mem32, 0x80000, 0}};
    ASSERT_TRUE(session_.Install(kestrup_test::Board{"small", "", {board}})) << session_.error();
    hwahost::sim::ClearTrace();
    Messages();
    EXPECT_EQ(Open(), 0xC86A2002u);
    EXPECT_TRUE(Contains(Messages(), "Register set address is NULL. Cannot continue init"));
    // No release follows a failed open, so the open itself has to undo whatever it had mapped by
    // then.
    EXPECT_EQ(kestrup_test::TraceMappingBalance().live, 0);
}

TEST_F(SorvaModule, AnUnknownFlashPartMapsNoWindow) {
    Boot(SORVA_DEVICE_ID_1, {}, "flash_id = 0x1234");
    ASSERT_EQ(Open(), HWA_SUCCESS);
    void* window = nullptr;
    EXPECT_EQ(HwaGetFlashAddress(handle_, &window, nullptr), 0xC86A200Du);
    EXPECT_EQ(Adapter()->FlashInfo.MappedWindow, nullptr);
}

TEST_F(SorvaModule, RegisterAccessBoundsAndRoutes) {
    Boot();
    ASSERT_EQ(Open(), HWA_SUCCESS);
    u32 value = 0;
    // The register space is 0x20000 bytes, so 0x1FFFC is the last aligned dword and 0x20000 the
    // first offset refused.
    EXPECT_EQ(HwaReadMacRegister32(handle_, 0x20000, &value), 0xC86A2006u);
    EXPECT_EQ(HwaWriteMacRegister32(handle_, 0x20000, 0), 0xC86A2006u);
    EXPECT_EQ(HwaReadMacRegister32(handle_, 0x1FFFC, &value), HWA_SUCCESS);
    EXPECT_EQ(HwaWriteMacRegister32(handle_, 0x0640, 0x1234), HWA_SUCCESS);

    // Method 1: both accessors through the I/O window; method 2: back to the memory window.
    ASSERT_EQ(HwaSetCsrAccessMethod(handle_, 1, 0), HWA_SUCCESS);
    hwahost::sim::ClearTrace();
    EXPECT_EQ(HwaWriteMacRegister32(handle_, 0x011C, 0xBEEF), HWA_SUCCESS);
    EXPECT_EQ(HwaReadMacRegister32(handle_, 0x0640, &value), HWA_SUCCESS);
    EXPECT_EQ(value, 0x1234u);
    EXPECT_EQ(HwaReadMacRegister32(handle_, 0x20000, &value), 0xC86A2006u);
    // Two port accesses for each of the two register accesses that pass. The read of 0x20000 must
    // be refused without touching the ports, or the count would be higher.
    EXPECT_EQ(kestrup_test::TraceAccesses({.space = hwasim::Space::Io}).size(), 4u);
    EXPECT_TRUE(kestrup_test::TraceAccesses({.space = hwasim::Space::Memory, .bar = 0}).empty());
    EXPECT_EQ(Model().peek(0x011C), 0xBEEFu);

    ASSERT_EQ(HwaSetCsrAccessMethod(handle_, 2, 0), HWA_SUCCESS);
    hwahost::sim::ClearTrace();
    EXPECT_EQ(HwaReadMacRegister32(handle_, 0x011C, &value), HWA_SUCCESS);
    EXPECT_EQ(value, 0xBEEFu);
    EXPECT_TRUE(kestrup_test::TraceAccesses({.space = hwasim::Space::Io}).empty());

    // A board without an I/O window refuses the port route before it looks at the offset.
    Adapter()->IoBase = 0;
    ASSERT_EQ(HwaSetCsrAccessMethod(handle_, 1, 0), HWA_SUCCESS);
    EXPECT_EQ(HwaReadMacRegister32(handle_, 0x20000, &value), 0xC86A8002u);
}

// The accessors refuse a handle the library does not hold (a released adapter's among them), an unmapped
// window and a register past the space, reading and writing nothing, never through a NULL window.
TEST_F(SorvaModule, AccessorsRefuseABadHandleAMissingWindowAndTheLastBytes) {
    Boot();
    ASSERT_EQ(Open(), HWA_SUCCESS);
    // The pointers are copied while the adapter is open because they are called again after the
    // release, when the adapter structure can no longer be looked up through the handle.
    const auto read = Adapter()->Functions.ReadMacRegister32;
    const auto write = Adapter()->Functions.WriteMacRegister32;
    u32 value = 0x5A5A5A5A;
    // A dword that starts inside the space but ends past it.
    EXPECT_EQ(read(handle_, 0x1FFFE, &value), 0xC86A2006u);
    void* window = Adapter()->RegisterWindow;
    Adapter()->RegisterWindow = nullptr;
    EXPECT_EQ(read(handle_, 0x0640, &value), 0xC86A8002u);
    EXPECT_EQ(write(handle_, 0x0640, 0), 0xC86A8002u);
    Adapter()->RegisterWindow = window;
    EXPECT_EQ(value, 0x5A5A5A5Au);

    HWA_ADAPTER_HANDLE released = handle_;
    ASSERT_EQ(HwaReleaseAdapter(handle_), HWA_SUCCESS);
    handle_ = nullptr;
    EXPECT_EQ(read(released, 0x0640, &value), 0xC86A2001u);
    EXPECT_EQ(write(released, 0x0640, 0), 0xC86A2001u);
    EXPECT_EQ(read(nullptr, 0x0640, &value), 0xC86A2001u);
}

TEST_F(SorvaModule, FifoPagesAndBounds) {
    Boot();
    ASSERT_EQ(Open(), HWA_SUCCESS);
    // The size is in bytes, while the boundaries and read offsets count dwords: 0x12000 dwords * 4
    // = 0x48000 bytes. The first FIFO takes dwords 0 to 0xFFFF, the second 0x10000 to 0x11FFF;
    // each end value is exclusive.
    EXPECT_EQ(Adapter()->Functions.GetFifoSize(handle_), 0x48000u);
    u32 start = 1, end = 1;
    EXPECT_EQ(Adapter()->Functions.GetFifoBoundaries(handle_, 0, &start, &end), HWA_SUCCESS);
    EXPECT_EQ(start, 0u);
    EXPECT_EQ(end, 0x10000u);
    EXPECT_EQ(Adapter()->Functions.GetFifoBoundaries(handle_, 1, &start, &end), HWA_SUCCESS);
    EXPECT_EQ(start, 0x10000u);
    EXPECT_EQ(end, 0x12000u);

    u32 value = 0;
    hwahost::sim::ClearTrace();
    // Dword 0x10000 is the first of the second FIFO, so page 0 goes to that FIFO's own page
    // register, 0x4060, and the data is read at 0x6000.
    EXPECT_EQ(HwaReadFifo32(handle_, 0x10000, &value), HWA_SUCCESS);
    EXPECT_EQ(kestrup_test::RegisterWritesTo(0x4060), std::vector<u32>{0});
    EXPECT_EQ(ReadsOf(0x6000), 1u);
    hwahost::sim::ClearTrace();
    EXPECT_EQ(HwaReadFifo32(handle_, 0x1403, &value), HWA_SUCCESS); // byte 0x500C: page 0x5000, offset 0xC
    EXPECT_EQ(kestrup_test::RegisterWritesTo(0x4058), std::vector<u32>{0x5000});
    EXPECT_EQ(ReadsOf(0x500C), 1u);
    EXPECT_EQ(HwaReadFifo32(handle_, 0x12000, &value), HWA_PARAMETER_INVALID);
    EXPECT_EQ(HwaReadFifo32(handle_, 0x11FFF, &value), HWA_SUCCESS);
}

TEST_F(SorvaModule, PhyDeviceAndOpticsRegisters) {
    Boot(SORVA_DEVICE_ID_3);
    ASSERT_EQ(Open(), HWA_SUCCESS);
    EXPECT_EQ(_HwaSorvaSetPhyDevice(handle_, 2), HWA_PARAMETER_INVALID);
    EXPECT_EQ(HwaGetPhyAddress(handle_), 0u);
    for (u32 device : {1u, 3u, 4u}) {
        EXPECT_EQ(_HwaSorvaSetPhyDevice(handle_, device), HWA_SUCCESS);
        EXPECT_EQ(HwaGetPhyAddress(handle_), device);
    }
    // The loop leaves device 4 selected, and PHY register access goes to the selected device, so
    // device 1 has to be chosen again. The peek at device 1 below confirms where the write went.
    ASSERT_EQ(_HwaSorvaSetPhyDevice(handle_, 1), HWA_SUCCESS);
    u16 value = 0;
    EXPECT_EQ(HwaReadPhyRegister16(handle_, 0x803A, &value), HWA_SUCCESS);
    EXPECT_EQ(value, 'O');
    EXPECT_EQ(HwaReadPhyRegister16(handle_, 0x10000, &value), HWA_PARAMETER_INVALID);
    EXPECT_EQ(HwaWritePhyRegister16(handle_, 0x0007, 0x1357), HWA_SUCCESS);
    EXPECT_EQ(Model().optics().peek(1, 0x0007), 0x1357);
    u32 id = 7;
    EXPECT_EQ(HwaGetPhyId(handle_, &id), HWA_SUCCESS);
    EXPECT_EQ(id, 0u);
}

TEST_F(SorvaModule, ResetLinkWithLoopbackAndLinkDown) {
    Boot(SORVA_DEVICE_ID_1, {}, "link_partner = false");
    ASSERT_EQ(Open(), HWA_SUCCESS);
    HWA_LINK_SETTINGS settings{};
    _HwaSorvaSetDefaultLinkSettings(&settings);
    settings.LoopbackMode = 1;
    HWA_LINK_STATE state{};
    state.Size = sizeof(state);
    // The status reports that there is no link, as the wire has no partner. The loopback bits are
    // set and the state is filled in all the same, so this failure does not mean that nothing was
    // changed.
    EXPECT_EQ(HwaResetLink(handle_, &settings, &state), 0xC86A2008u);
    EXPECT_NE(Model().peek(0x0000) & 0x20, 0u);
    EXPECT_NE(Model().peek(0x4050) & 0x400, 0u);
    EXPECT_EQ(state.LoopbackMode, 1u);
    EXPECT_EQ(state.MediaType, 1u);
    EXPECT_EQ((u8)state.LinkEstablished, 0);
}

TEST_F(SorvaModule, ResetLinkRefusesAnUnknownLoopbackModeAsABadArgument) {
    Boot();
    ASSERT_EQ(Open(), HWA_SUCCESS);
    HWA_LINK_SETTINGS settings{};
    _HwaSorvaSetDefaultLinkSettings(&settings);
    settings.LoopbackMode = 7;
    EXPECT_EQ(HwaResetLink(handle_, &settings, nullptr), HWA_PARAMETER_INVALID);
    EXPECT_TRUE(Contains(Messages(), "Invalid loopback mode 0x7 specified."));
    // Without settings: only the link is looked at.
    EXPECT_EQ(HwaResetLink(handle_, nullptr, nullptr), HWA_SUCCESS);
}

TEST_F(SorvaModule, LinkStateFollowsTheWire) {
    Boot();
    ASSERT_EQ(Open(), HWA_SUCCESS);
    HWA_LINK_STATE state{};
    ASSERT_EQ(HwaGetLinkState(handle_, &state), HWA_SUCCESS);
    EXPECT_EQ((u8)state.LinkEstablished, 1);
    EXPECT_EQ(state.LinkSpeedDuplex, 0x80u);
    EXPECT_EQ(state.LoopbackMode, 0u);
    EXPECT_EQ(Hw()->adapter_stopped, 1); // kept across the link check
    Machine().wire().connect(kBdf, hwasim::WireMode::Unplugged);
    EXPECT_TRUE(Adapter()->Functions.HasLinkStatusChanged(handle_));
    ASSERT_EQ(HwaGetLinkState(handle_, &state), HWA_SUCCESS);
    EXPECT_EQ((u8)state.LinkEstablished, 0);
    EXPECT_EQ((u8)state.MediaPresent, 0);
    // Without a link the speed field holds 0xFFFF, not the last speed, 0x80.
    EXPECT_EQ(state.LinkSpeedDuplex, 0xFFFFu);
}

TEST_F(SorvaModule, InterruptsAndLed) {
    Boot();
    ASSERT_EQ(Open(), HWA_SUCCESS);
    hwahost::sim::ClearTrace();
    EXPECT_EQ(HwaSetInterrupts(handle_, TRUE), HWA_SUCCESS);
    EXPECT_EQ(HwaSetInterrupts(handle_, FALSE), HWA_SUCCESS);
    // Enabling and disabling each write all ones once, to different registers: 0x0090 turns the
    // interrupts on and 0x0098 turns them off. Disabling is not a write of zero to the first.
    EXPECT_EQ(kestrup_test::RegisterWritesTo(0x0090), std::vector<u32>{0xFFFFFFFF});
    EXPECT_EQ(kestrup_test::RegisterWritesTo(0x0098), std::vector<u32>{0xFFFFFFFF});
    EXPECT_EQ(HwaSetAdapterLed(handle_, FALSE), HWA_SUCCESS);
    // The LED bit is inverted: FALSE sets bit 18 and TRUE clears it.
    EXPECT_NE(Model().peek(0x0000) & (1u << 18), 0u);
    EXPECT_EQ(HwaSetAdapterLed(handle_, TRUE), HWA_SUCCESS);
    EXPECT_EQ(Model().peek(0x0000) & (1u << 18), 0u);
}

} // namespace
} // namespace sorvatest
