// Flash mapping and identification of the gigabit module on the target controller: the hub flash
// controller's window, the LAN region size and the flash description operations.
#include "g129_adapter_fixture.h"
#include "hwastatus.h"
#include "kelto_fixture.h"
#include "module0/kelto_flash.h"

namespace {

using keltotest::KeltoTest;

TEST_F(KeltoTest, TheHubFlashIsTheControllerWindowInTheRegisterBar) {
    Boot();
    ASSERT_EQ(Open(), 0u);
    u32 size = 0;
    EXPECT_EQ(HwaGetFlashSize(handle_, &size), 0u);
    EXPECT_EQ(size, 8192u);
    u16 id = 0;
    EXPECT_EQ(HwaGetFlashId(handle_, &id), 0u);
    EXPECT_EQ(id, 0xA086);
    void* window = nullptr;
    u64 physical = 0;
    EXPECT_EQ(HwaGetFlashAddress(handle_, &window, &physical), 0u);
    EXPECT_EQ(window, Adapter()->FlashInfo.MappedWindow);
    EXPECT_EQ(physical, keltotest::kBar0);
    HWA_FLASH_INFO info{};
    EXPECT_EQ(HwaGetFlashInfoStructure(handle_, &info), 0u);
    EXPECT_EQ(info.FlashId, 0xA086);
    EXPECT_EQ(info.ChipSize, 8192u);
    EXPECT_EQ(info.BoundPart.Id, 0xFFFF) << "no part is bound";
    EXPECT_EQ(info.PartBound, 0);

    // Mapped once: further calls map nothing.
    hwahost::sim::ClearTrace();
    EXPECT_EQ(HwaKeltoMapAndIdFlash(Adapter()), 0u);
    EXPECT_EQ(Mappings().maps.size(), 0u);
}

// The window of this part is a second mapping of the register BAR: its offset 0 is the device control
// register, whatever that holds. The LAN region's size comes from the NVM strap.
TEST_F(KeltoTest, TheStrapSizesTheFlashNotTheControlRegister) {
    keltotest::HubImageSpec spec;
    spec.regionBytes = 16384;
    Boot(spec, "ctrl = 0x00000007");
    _HwaSetDebugMask(0x80200);
    ASSERT_EQ(Open(), 0u);
    EXPECT_EQ(Adapter()->FlashInfo.FlashSize, 16384u);
    EXPECT_EQ(Adapter()->FlashInfo.ChipSize, 16384u);
    EXPECT_EQ(Hw()->nvm.bank_size, 4096u) << "the NVM layer reads the same strap";
    const std::vector<std::string> lines = Messages();
    EXPECT_TRUE(Contains(lines, "Flash Address: 00000000'F7C00000"));
    EXPECT_TRUE(Contains(lines, "Mapping G116 Flash Controller"));
    EXPECT_TRUE(Contains(lines, "Flash Size = 0x00004000"));
    bool window160 = false;
    for (const kestrup_test::TraceMapping& m : Mappings().maps) {
        window160 |= m.physical == 0xF7C00000 && m.asked == 160;
    }
    EXPECT_TRUE(window160);
}

// Hub parts whose flash controller has a window of its own read the LAN region from its region
// register: first block at bits 12:0, last block at bits 28:16.
TEST_F(KeltoTest, OlderHubPartsSizeTheFlashFromTheRegionRegister) {
    Boot();
    ASSERT_EQ(Open(), 0u);
    HWA_FLASH_INFO& flash = Adapter()->FlashInfo;
    ASSERT_EQ(HwaUnmapAddress(flash.MappedWindow, flash.WindowPhysicalAddress, 0xA0), 0u);
    flash.MappedWindow = nullptr;
    Adapter()->MacType = 55;
    Hub().poke(0x0000, 0x000F0001);
    EXPECT_EQ(HwaKeltoMapAndIdFlash(Adapter()), 0u);
    EXPECT_EQ(flash.FlashSize, 15u * 4096u);
    EXPECT_EQ(flash.FlashId, 0xA086);
    EXPECT_EQ(Hw()->flash_window, flash.MappedWindow);

    // A region that ends before it starts, or a register reading all ones, is no region: the window
    // is given back and nothing is recorded, so a second call does not take the mapping as done.
    for (const u32 region : {0x0001000Fu, 0xFFFFFFFFu}) {
        SCOPED_TRACE(region);
        ASSERT_EQ(HwaUnmapAddress(flash.MappedWindow, flash.WindowPhysicalAddress, 0xA0), 0u);
        flash.MappedWindow = nullptr;
        Hub().poke(0x0000, region);
        EXPECT_EQ(HwaKeltoMapAndIdFlash(Adapter()), HWA_FLASH_DOES_NOT_EXIST);
        EXPECT_EQ(flash.FlashSize, 0u);
        EXPECT_EQ(flash.MappedWindow, nullptr);
        EXPECT_EQ(Hw()->flash_window, nullptr);
        EXPECT_EQ(HwaKeltoMapAndIdFlash(Adapter()), HWA_FLASH_DOES_NOT_EXIST);
        Hub().poke(0x0000, 0x000F0001);
        ASSERT_EQ(HwaKeltoMapAndIdFlash(Adapter()), 0u);
        EXPECT_EQ(flash.FlashSize, 15u * 4096u);
    }
    Adapter()->MacType = 58;
}

TEST_F(KeltoTest, WithoutFlashAccessTheDescriptionIsMarkedEmpty) {
    Boot();
    ASSERT_EQ(Open(), 0u);
    Adapter()->InitFlags &= ~HWA_INIT_FLAG_FLASH;
    EXPECT_EQ(HwaKeltoMapAndIdFlash(Adapter()), HWA_FLASH_DOES_NOT_EXIST);
    EXPECT_EQ(Adapter()->FlashInfo.FlashId, 0xFFFF);
    EXPECT_EQ(Adapter()->FlashInfo.FlashSize, 0u);
    EXPECT_EQ(Adapter()->FlashInfo.BoundPart.Id, 0xFFFF);
    u16 id = 0;
    EXPECT_EQ(_HwaKeltoGetFlashId(handle_, &id), HWA_FLASH_DOES_NOT_EXIST);
    EXPECT_EQ(id, 0xFFFF);
    Adapter()->InitFlags |= HWA_INIT_FLAG_FLASH;
}

class FlashMappingTest : public g129test::G129AdapterTest {};

// A part reached through its flash window (a g127's type on this board) whose window cannot be mapped
// has no usable flash: the identification answers the mapping's failure with no size, not success.
TEST_F(FlashMappingTest, AWindowThatCannotBeMappedIsNoFlash) {
    // An open flash (not locked, firmware valid): the part is identified by bit-banging its JEDEC id.
    BootG129("locked = false\nfwsm = 0x8000\n");
    ASSERT_EQ(Open(), HWA_SUCCESS);
    HWA_FLASH_INFO& flash = Adapter()->FlashInfo;
    const auto savedType = Adapter()->MacType;
    const u64 savedAddress = flash.WindowPhysicalAddress;
    Adapter()->MacType = static_cast<decltype(Adapter()->MacType)>(HWA_KELTO_MAC_G127);
    flash.WindowPhysicalAddress = 0xFFFFFFFFFFFFF000ull; // every length wraps: the driver refuses the map
    const HWA_STATUS status = HwaKeltoMapAndIdFlash(Adapter());
    EXPECT_NE(status, HWA_SUCCESS);
    EXPECT_EQ(flash.MappedWindow, nullptr);
    EXPECT_EQ(flash.FlashSize, 0u);
    EXPECT_EQ(flash.ChipSize, 0x200000u) << "the part itself was identified";
    Adapter()->MacType = savedType;
    flash.WindowPhysicalAddress = savedAddress;
}

} // namespace
