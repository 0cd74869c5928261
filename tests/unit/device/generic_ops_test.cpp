// The generic operations families install, against the test endpoint: MSI and MSI-X lookups and the
// MSI-X table, the register window in configuration space, the helpers of the shared hardware code,
// the EEPROM image copy and the descriptor copies through DMA memory.
#include <cstring>
#include <string>
#include <vector>

#include "device_api.h"
#include "device_api2.h"
#include "devicegen_i.h"
#include "family_fixture.h"
#include "hwaprim.h"

namespace {

using familytest::FamilyAdapterTest;
using H = HWA_ADAPTER_HANDLE;

// The PHY register file the paged accesses land in.
std::vector<u32> g_phyReads;
// The plain PHY slots record here because they are lambdas without captures and can reach only
// static storage. Each entry is a combined register number with the value written to it.
std::vector<std::pair<u32, u16>> g_phyWrites;

// Only the two Ex slots are the generic code. They fold page and offset into one register number
// and go on to the plain slots, which the test replaces with recorders, so each call shows both
// the computed number and the value that passes through.
TEST_F(FamilyAdapterTest, PagedPhyAccessesBecomePlainOnesOfTheCombinedRegister) {
    family_->fillSlots = [](HWA_ADAPTER_STRUCTURE* a) {
        a->Functions.ReadPhyRegister16 = [](H, u32 offset, u16* value) -> HWA_STATUS {
            g_phyReads.push_back(offset);
            *value = 0xBEEF;
            return 0;
        };
        a->Functions.WritePhyRegister16 = [](H, u32 offset, u16 value) -> HWA_STATUS {
            g_phyWrites.emplace_back(offset, value);
            return 0;
        };
        a->Functions.ReadPhyRegister16Ex = _HwaGenericReadPhyRegister16Ex;
        a->Functions.WritePhyRegister16Ex = _HwaGenericWritePhyRegister16Ex;
    };
    Open();
    // Whatever was recorded while the adapter opened is dropped, because the comparisons below
    // expect exactly one read and one write.
    g_phyReads.clear();
    g_phyWrites.clear();
    u16 value = 0;
    EXPECT_EQ(HwaReadPhyRegister16Ex(handle_, 3, 0x25, &value), 0u);
    EXPECT_EQ(value, 0xBEEF);
    EXPECT_EQ(HwaWritePhyRegister16Ex(handle_, 0x7FF, 0x3F, 0x1234), 0u);
    // Page 3 shifted left by 5 is 0x60, and offset 0x25 cut to its low five bits is 0x05, which
    // together make 0x65.
    EXPECT_EQ(g_phyReads, (std::vector<u32>{0x65}));
    // Page 0x7FF shifted by 5 is cut to 16 bits together with offset 0x1F.
    EXPECT_EQ(g_phyWrites, (std::vector<std::pair<u32, u16>>{{0xFFFF, 0x1234}}));
}

// One MSI-X table placement per row: the BARs the board gets and where the library must find the table.
struct MsixCase {
    const char* name;
    std::string bars;
    // The base of the BAR alone. The table offset inside the BAR comes back through its own output
    // and must not be added here.
    u64 tableAddress;
};

// A BAR register holds type flags in its low bits, and how many depends on its kind: four for
// memory, two for I/O. The prefetchable BAR reads as 0xD0000008 and must yield 0xD0000000, while
// the I/O BAR reads as 0x3005 and must keep bit 2 to yield 0x3004.
TEST_F(FamilyAdapterTest, MsixTableAddressComesFromTheNamedBarWithoutItsFlagBits) {
    // Table and pending bits both sit in BAR 3, so the same capability list fits each row and only
    // the BAR lines change.
    const std::string caps = "caps = [\"pm\", \"msi\", { id = \"msix\", vectors = 4, table_bar = 3, "
                             "table_offset = 0x2000, pba_bar = 3, pba_offset = 0x3000 }]\n";
    const std::vector<MsixCase> cases = {
        {"32-bit prefetchable memory BAR", "bar3 = { kind = \"mem32\", size = 0x4000, base = 0xD0000000, "
                                           "prefetchable = true }\n",
         0xD0000000ull},
        {"64-bit memory BAR, upper half from BAR 4", "bar3 = { kind = \"mem64\", size = 0x4000, base = 0x200004000 }\n",
         0x200004000ull},
        // Bit 2 of an I/O BAR is an address bit, not a 64-bit type: BAR 4 is not an upper half.
        {"I/O BAR", "bar3 = { kind = \"io\", size = 4, base = 0x3004 }\nbar4 = { kind = \"mem32\", size = 0x1000, "
                    "base = 0xD1000000 }\n",
         0x3004ull},
    };
    family_->fillSlots = [](HWA_ADAPTER_STRUCTURE* a) {
        a->Functions.GetMsixInfo = _HwaGenericGetMsixInfo;
        a->Functions.GetMsiInfo = _HwaGenericGetMsiInfo;
        // The lookup takes the mask from this slot of the family, so the 0xF expected below is
        // this answer passed through.
        a->Functions.GetMsixVectorMask = [](H) -> u32 { return 0xF; };
    };
    for (const MsixCase& c : cases) {
        SCOPED_TRACE(c.name);
        Open(c.bars + caps);
        u32 mask = 0, offset = 0, capability = 0, msiCapability = 0;
        u64 address = 0;
        u8 present = 0, msiPresent = 0;
        ASSERT_EQ(HwaGetMsixInfo(handle_, &mask, &address, &offset, &capability, &present), 0u);
        EXPECT_EQ(present, TRUE);
        EXPECT_EQ(address, c.tableAddress);
        EXPECT_EQ(offset, 0x2000u);
        // The expected position comes from the simulator's own walk of the capability list, so the
        // test does not depend on where the board places it. 0x11 is the PCI capability id of
        // MSI-X, and 0x05 further down that of MSI.
        EXPECT_EQ(capability, Machine().configSpace(hwasim::Bdf{0, 3, 0, 0})->findCapability(0x11));
        EXPECT_EQ(mask, 0xFu);
        ASSERT_EQ(HwaGetMsiInfo(handle_, &msiCapability, &msiPresent), 0u);
        EXPECT_EQ(msiPresent, TRUE);
        EXPECT_EQ(msiCapability, Machine().configSpace(hwasim::Bdf{0, 3, 0, 0})->findCapability(0x05));
        // Each row opens its own board, so the adapter goes back before the next one. Clearing the
        // handle keeps the released one from being used again.
        HwaReleaseAdapter(handle_);
        handle_ = nullptr;
    }
}

TEST_F(FamilyAdapterTest, WithoutMsixNothingIsPresentAndWithoutAVectorMaskTheMaskIsEmpty) {
    family_->fillSlots = [](HWA_ADAPTER_STRUCTURE* a) {
        a->Functions.GetMsixInfo = _HwaGenericGetMsixInfo;
        a->Functions.GetMsiInfo = _HwaGenericGetMsiInfo;
    };
    Open();
    // Each output starts as 7, so the zeros below prove that the lookups write their outputs even
    // when the capability is missing.
    u32 mask = 7, offset = 7, capability = 7, msiCapability = 7;
    u64 address = 7;
    u8 present = 7, msiPresent = 7;
    EXPECT_EQ(HwaGetMsixInfo(handle_, &mask, &address, &offset, &capability, &present), 0u);
    EXPECT_EQ(present, FALSE);
    EXPECT_EQ(address + offset + capability + mask, 0u);
    EXPECT_EQ(HwaGetMsiInfo(handle_, &msiCapability, &msiPresent), 0u);
    EXPECT_EQ(msiPresent, FALSE);
    EXPECT_EQ(msiCapability, 0u);
    HwaReleaseAdapter(handle_);
    handle_ = nullptr;

    // A family without its own vector mask: the public query would answer "Not Implemented" as the
    // mask's value; the lookup reports no vectors instead.
    Open("bar2 = { kind = \"mem32\", size = 0x4000 }\ncaps = [{ id = \"msix\", vectors = 2, table_bar = 2 }]\n");
    ASSERT_EQ(HwaGetMsixInfo(handle_, &mask, &address, &offset, &capability, &present), 0u);
    EXPECT_EQ(present, TRUE);
    EXPECT_EQ(mask, 0u);
}

// The table accessors need a mapping made beforehand: look up the BAR address and offset, map
// their sum, store the pointer in the adapter, then read and write by dword index. Each vector
// takes four dwords, so dword d of vector v has index 4 * v + d.
TEST_F(FamilyAdapterTest, MsixTableEntriesAreReachedThroughTheMappedWindow) {
    family_->fillSlots = [](HWA_ADAPTER_STRUCTURE* a) {
        a->Functions.GetMsixInfo = _HwaGenericGetMsixInfo;
        // The size is in bytes, 16 for each of the four vectors. That makes dword indexes 0 to 15
        // valid, and index 16 at the end of the test is the first one refused.
        a->Functions.GetMsixTableSize = [](H) -> u32 { return 4 * 16; };
        a->Functions.ReadMsixTable32 = _HwaGenericReadMsixTable32;
        a->Functions.WriteMsixTable32 = _HwaGenericWriteMsixTable32;
    };
    Open("bar3 = { kind = \"mem32\", size = 0x4000 }\ncaps = [{ id = \"msix\", vectors = 4, table_bar = 3, "
         "table_offset = 0x2000, pba_bar = 3, pba_offset = 0x3000 }]\n");
    u32 value = 0;
    // Not mapped yet.
    EXPECT_EQ(HwaReadMsixTable32(handle_, 0, &value), HWA_FEATURE_NOT_ENABLED_IN_HW);

    u32 mask = 0, offset = 0, capability = 0;
    u64 address = 0;
    u8 present = 0;
    ASSERT_EQ(HwaGetMsixInfo(handle_, &mask, &address, &offset, &capability, &present), 0u);
    u32 length = 4 * 16;
    void* window = nullptr;
    // The length goes in by pointer, and whatever the variable holds after this call is what the
    // unmapping at the end receives.
    ASSERT_EQ(HwaMmapAddress(&window, address + offset, &length), 0u);
    // The generic accessors work through this field. Until it is set they answer that the feature
    // is not enabled, as the first read showed.
    adapter_->MsixWindow = window;

    // Every vector starts masked; vector control has no other bit, address low no low bits.
    for (u32 vector = 0; vector < 4; vector++) {
        EXPECT_EQ(HwaReadMsixTable32(handle_, 4 * vector + 3, &value), 0u);
        EXPECT_EQ(value, 1u);
    }
    // Every bit is set except bit 0, the mask bit. Reading back 0 therefore shows both that vector
    // 2 is unmasked and that the other bits did not stick.
    EXPECT_EQ(HwaWriteMsixTable32(handle_, 4 * 2 + 3, 0xFFFFFFFE), 0u);
    // The low two bits of the message address cannot be set, so 0xFEE00FFF reads back as
    // 0xFEE00FFC.
    EXPECT_EQ(HwaWriteMsixTable32(handle_, 4 * 2 + 0, 0xFEE00FFF), 0u);
    EXPECT_EQ(HwaWriteMsixTable32(handle_, 4 * 2 + 2, 0x4041), 0u);
    EXPECT_EQ(HwaReadMsixTable32(handle_, 4 * 2 + 3, &value), 0u);
    EXPECT_EQ(value, 0u);
    EXPECT_EQ(HwaReadMsixTable32(handle_, 4 * 2 + 0, &value), 0u);
    EXPECT_EQ(value, 0xFEE00FFCu);
    const hwasim::MsixTable& table = Endpoint()->msix();
    // The endpoint's own table is asked here, not the library, to show that the writes arrived in
    // the device. Vector 1 is still masked, so the neighbouring entry was not touched.
    EXPECT_FALSE(table.masked(2));
    EXPECT_TRUE(table.masked(1));
    EXPECT_EQ(table.dword(2, 2), 0x4041u);
    // The table is 4 vectors long.
    EXPECT_EQ(HwaReadMsixTable32(handle_, 16, &value), 1u);
    EXPECT_EQ(HwaUnmapAddress(window, address + offset, length), 0u);
    // The mapping is gone, so the adapter must not keep a pointer into it.
    adapter_->MsixWindow = nullptr;
}

// ---- the register window in configuration space ----

constexpr u32 kAddressDword = 0x3E0;
// Both window registers are given as dword indexes, not byte offsets: 0x3E0 and 0x3E1 are bytes
// 0xF80 and 0xF84, still inside the 4096 bytes of PCI Express configuration space.
constexpr u32 kDataDword = 0x3E1;
constexpr u32 kEnable = 0x80000000u;

// Routes register reads and writes through the window. The enable bit is a parameter so that a
// test can leave it at zero and see the window refused.
void InstallWindow(HWA_ADAPTER_STRUCTURE* a, u32 enable) {
    a->PciIoAddressRegister = kAddressDword;
    a->PciIoDataRegister = kDataDword;
    a->PciIoEnableBit = enable;
    a->Functions.ReadMacRegister32 = _HwaReadMacRegister32ViaIo;
    a->Functions.WriteMacRegister32 = _HwaWriteMacRegister32ViaIo;
}

TEST_F(FamilyAdapterTest, TheConfigurationWindowReachesTheRegisterFileAndIsClosedAfterwards) {
    family_->fillSlots = [](HWA_ADAPTER_STRUCTURE* a) { InstallWindow(a, kEnable); };
    Open();
    hwasim::TestEndpointModel* endpoint = Endpoint();
    // The register is set in the model directly, so the read through the window is checked without
    // relying on the write path.
    endpoint->setRegister(0, 0x5B54, 0x12345678);
    endpoint->clearConfigAccesses();

    u32 value = 0;
    EXPECT_EQ(HwaReadMacRegister32(handle_, 0x5B54, &value), 0u);
    EXPECT_EQ(value, 0x12345678u);
    EXPECT_EQ(HwaWriteMacRegister32(handle_, 0x100, 0xCAFEF00D), 0u);
    EXPECT_EQ(endpoint->registerValue(0, 0x100), 0xCAFEF00Du);

    // Address with the enable bit, data, address without it: for the read and for the write.
    std::vector<std::pair<bool, u64>> seen;
    // Reads of the address dword are left out, as only its writes open and close the window. A
    // data read is noted with the value 0, because the value it returned has been checked above.
    for (const hwasim::Access& a : endpoint->configAccesses()) {
        if (a.offset == kAddressDword * 4 && a.write) {
            seen.emplace_back(true, a.value);
        } else if (a.offset == kDataDword * 4) {
            seen.emplace_back(a.write, a.write ? a.value : 0);
        }
    }
    EXPECT_EQ(seen, (std::vector<std::pair<bool, u64>>{{true, 0x5B54 | kEnable},
                                                      {false, 0},
                                                      {true, 0x5B54},
                                                      {true, 0x100 | kEnable},
                                                      {true, 0xCAFEF00D},
                                                      {true, 0x100}}));
    EXPECT_EQ(Machine().configSpace(hwasim::Bdf{0, 3, 0, 0})->raw32(kAddressDword * 4) & kEnable, 0u);
}

TEST_F(FamilyAdapterTest, AFailedDataAccessStillClosesTheWindow) {
    // A data dword beyond the configuration space: the address is written, the data access fails.
    family_->fillSlots = [](HWA_ADAPTER_STRUCTURE* a) {
        InstallWindow(a, kEnable);
        // This must follow InstallWindow, which sets the usual data dword. 0x400 * 4 is 0x1000,
        // the first byte past the configuration space.
        a->PciIoDataRegister = 0x400;
    };
    Open();
    hwasim::ConfigSpace* config = Machine().configSpace(hwasim::Bdf{0, 3, 0, 0});
    u32 value = 0;
    EXPECT_NE(HwaReadMacRegister32(handle_, 0x5B54, &value), 0u);
    // Had the accessor returned straight after the failed data access, the enable bit would still
    // be set and this would read 0x80005B54.
    EXPECT_EQ(config->raw32(kAddressDword * 4), 0x5B54u) << "the window is left closed";
    EXPECT_NE(HwaWriteMacRegister32(handle_, 0x100, 1), 0u);
    EXPECT_EQ(config->raw32(kAddressDword * 4), 0x100u) << "the window is left closed";
}

TEST_F(FamilyAdapterTest, AWindowWithoutItsEnableBitIsRefusedWithoutAConfigurationAccess) {
    family_->fillSlots = [](HWA_ADAPTER_STRUCTURE* a) { InstallWindow(a, 0); };
    Open();
    Endpoint()->clearConfigAccesses();
    _HwaSetDebugMask(HWA_DEBUG_REGISTER_READ | HWA_DEBUG_REGISTER_WRITE);
    (void)DebugBodies();
    u32 value = 0;
    EXPECT_EQ(HwaReadMacRegister32(handle_, 0x8, &value), 1u);
    EXPECT_EQ(HwaWriteMacRegister32(handle_, 0x8, 1), 1u);
    EXPECT_TRUE(Endpoint()->configAccesses().empty());
    EXPECT_EQ(DebugBodies(), (std::vector<std::string>{"Improper PCI I/O registers configuration\n",
                                                       "Improper PCI I/O registers configuration\n"}));
    // The accessor is called directly, so the answer comes from its own handle check and not from
    // that of the public function.
    EXPECT_EQ(_HwaReadMacRegister32ViaIo(Foreign(), 0x8, &value), HWA_ADAPTER_HANDLE_INVALID);
}

// ---- helpers of the shared hardware code ----

TEST_F(FamilyAdapterTest, RegisterAndConfigurationHelpers) {
    family_->fillSlots = [](HWA_ADAPTER_STRUCTURE* a) {
        // Each value names its own offset, which shows below which registers a helper read. The
        // failing branch leaves the output unwritten.
        a->Functions.ReadMacRegister32 = [](H, u32 offset, u32* value) -> HWA_STATUS {
            if (offset == 0x44) {
                return HWA_TIMEOUT_ERROR; // this one fails
            }
            *value = 0x1000 + offset;
            return 0;
        };
    };
    Open();
    EXPECT_EQ(_HwaReadMacReg(handle_, 0x40), 0x1040u);
    // The helper returns the value and not the status, so a caller sees a failed read as 0 and
    // cannot tell it from a register that holds 0.
    EXPECT_EQ(_HwaReadMacReg(handle_, 0x44), 0u);
    // The lower half comes from the given offset and the upper half from the one 4 bytes on:
    // 0x1020 and 0x1024. At 0x40 the upper half falls on the failing register 0x44 and stays 0.
    EXPECT_EQ(_HwaReadMacReg64(handle_, 0x20), 0x0000102400001020ull);
    EXPECT_EQ(_HwaReadMacReg64(handle_, 0x40), 0x1040ull);

    // Configuration words are little-endian and reach the function.
    EXPECT_EQ(_HwaReadPciConfigWord(handle_, 0), 0x6E2Bu);
    EXPECT_EQ(_HwaReadPciConfigWord(handle_, 2), 0xC93Eu);
    EXPECT_EQ(_HwaWritePciConfigWord(handle_, 0x3E0 * 4 + 2, 0xA55A), 0u);
    EXPECT_EQ(Machine().configSpace(hwasim::Bdf{0, 3, 0, 0})->raw16(0x3E0 * 4 + 2), 0xA55Au);
    // A foreign handle gives all ones, since this helper has no status to return either.
    EXPECT_EQ(_HwaReadPciConfigWord(Foreign(), 0), 0xFFFFu);

    char text[] = "port 1: aB-z0";
    _HwaToUpperCase(text);
    EXPECT_STREQ(text, "PORT 1: AB-Z0");
    _HwaToUpperCase(nullptr);
}

TEST_F(FamilyAdapterTest, TheEepromImageCopyKeepsTheMacAddressUnlessToldOtherwise) {
    family_->fillSlots = [](HWA_ADAPTER_STRUCTURE* a) {
        a->Functions.UpdateEepromSizeWord = [](H, u16* image, u32 words, BOOLEAN*) -> HWA_STATUS {
            image[0x12] = static_cast<u16>(words); // where this family keeps the size word
            return 0;
        };
        a->Functions.WriteEepromImageToBuffer = _HwaGenericWriteEepromImageToBuffer;
    };
    Open();
    // The filler 0xEEEE does not occur in the image, whose words run from 0x100 to 0x13F, so a
    // word the copy left alone can be told apart.
    std::vector<u16> image(0x40), destination(0x30, 0xEEEE);
    for (u32 i = 0; i < image.size(); i++) {
        image[i] = static_cast<u16>(0x100 + i);
    }
    ASSERT_EQ(HwaWriteEepromImageToBuffer(handle_, image.data(), 0x40, FALSE, destination.data(), 0x30), 0u);
    // The smaller count is copied, from word 3 on; the size word was updated for that count.
    EXPECT_EQ(destination[0], 0xEEEEu);
    EXPECT_EQ(destination[2], 0xEEEEu);
    EXPECT_EQ(destination[3], 0x103u);
    EXPECT_EQ(destination[0x12], 0x30u);
    EXPECT_EQ(destination[0x2F], 0x12Fu);
    // With TRUE the copy starts at word 0, so the first three words, which hold the MAC address,
    // are replaced as well.
    ASSERT_EQ(HwaWriteEepromImageToBuffer(handle_, image.data(), 0x40, TRUE, destination.data(), 0x30), 0u);
    EXPECT_EQ(destination[0], 0x100u);
    EXPECT_EQ(_HwaGenericWriteEepromImageToBuffer(handle_, image.data(), 4, TRUE, nullptr, 4), HWA_EEPROM_IMAGE_BAD);
    EXPECT_EQ(_HwaGenericWriteEepromImageToBuffer(nullptr, image.data(), 4, TRUE, destination.data(), 4), 1u);
    // A negative room copies nothing.
    destination.assign(0x30, 0xEEEE);
    EXPECT_EQ(_HwaGenericWriteEepromImageToBuffer(handle_, image.data(), 0x40, TRUE, destination.data(), -1), 0u);
    EXPECT_EQ(destination[0], 0xEEEEu);
}

// ---- descriptors travel through DMA memory by copies ----

TEST_F(FamilyAdapterTest, DescriptorsAreCopiedBetweenDmaMemoryAndALocalBuffer) {
    Open();
    u64 physical = 0;
    // The buffer is known by two addresses: the library calls use the pointer, while the checks
    // read the machine's memory at the physical address and so see what a device would see.
    void* dma = HwaAllocateDeviceDmaMemory(handle_, 64, 16, &physical, __FILE__, __LINE__);
    ASSERT_NE(dma, nullptr);
    (void)HwaKMemset(dma, 0x5A, 64);

    u8 local[32];
    for (u32 i = 0; i < sizeof(local); i++) {
        // The bytes run from 1 to 32, all different and none equal to the filler 0x5A, so a
        // misplaced or missing byte shows.
        local[i] = static_cast<u8>(i + 1);
    }
    // Length code 3 is a 16-byte descriptor, 4 a 32-byte one.
    EXPECT_EQ(_HwaStoreDescriptor(dma, local, 3, TRUE), dma);
    // Byte 15 is the last one copied and byte 16 still holds the filler, so length code 3 stops at
    // exactly 16 bytes.
    EXPECT_EQ(Machine().physRead(physical + 15, 1), 16u);
    EXPECT_EQ(Machine().physRead(physical + 16, 1), 0x5Au);
    EXPECT_EQ(_HwaStoreDescriptor(dma, local, 4, FALSE), dma);
    // Bytes 24 to 31 are 0x19 to 0x20; read as one little-endian number, the last byte comes
    // first.
    EXPECT_EQ(Machine().physRead(physical + 24, 8), 0x201F1E1D1C1B1A19ull);

    u8 fetched[32] = {};
    // Direct access is not granted on this platform: the descriptor is worked on as a copy.
    EXPECT_EQ(_HwaFetchDescriptor(dma, fetched, 4, TRUE), fetched);
    EXPECT_EQ(std::memcmp(fetched, local, 32), 0);
    EXPECT_EQ(_HwaGetDescriptorAddress(dma, 4), dma);

    _HwaSetDebugMask(HWA_DEBUG_PACKET_DUMP);
    (void)DebugBodies();
    // The second argument selects the layout: 0 prints the first 16 bytes as two parts, 7 prints
    // all 32 bytes as four. Each part shows two little-endian dwords, so bytes 1 to 4 appear as
    // 04030201.
    _HwaPrintDescriptor(fetched, 0);
    _HwaPrintDescriptor(fetched, 7);
    EXPECT_EQ(DebugBodies(),
              (std::vector<std::string>{" LowPart.LowDword:\t04030201 LowPart.HighDword:\t08070605\n",
                                        " HighPart.LowDword:\t0C0B0A09 HighPart.HighDword:\t100F0E0D\n",
                                        " PartOne.LowDword:\t04030201 PartOne.HighDword:\t08070605\n",
                                        " PartTwo.LowDword:\t0C0B0A09 PartTwo.HighDword:\t100F0E0D\n",
                                        " PartThree.LowDword:\t14131211 PartThree.HighDword:\t18171615\n",
                                        " PartFour.LowDword:\t1C1B1A19 PartFour.HighDword:\t201F1E1D\n"}));
    HwaFreeDeviceDmaMemory(handle_, dma, __FILE__, __LINE__);
}

} // namespace
