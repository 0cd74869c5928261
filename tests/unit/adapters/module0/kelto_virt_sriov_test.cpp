// Virtual functions of the g125: enabling them on the physical function, their locations and device
// records, and VF adapters opened through the device layer (parent held, register window, statistics,
// frames through the PF's queue bank).
#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "device_api2.h"
#include "gbe/gbe_g124_model.h"
#include "host_thread.h"
#include "hwapcicfg.h"
#include "hwastatus.h"
#include "kelto_fixture.h"
#include "hwasim/wire.h"
#include "hwahost/sim.h"
#include "trace_query.h"
#include "module0/shared/vesk_api.h"
#include "module0/shared/vesk_regs.h"
#include "winhwbus_i.h"

namespace sriovtest {

using keltotest::KeltoTest;

const hwasim::Bdf kPf{0, 0, 0x19, 0};
const hwasim::Bdf kOther{0, 0, 0x1A, 0};
constexpr u16 kCap = 0x160;
constexpr u32 kVfFlagsTxRx = 0x80000000u; // transmit/receive without the hardware initialisation
// Transmit/receive with the hardware initialisation: exclusive use, which a VF ignores, asks for it.
constexpr u32 kVfFlagsFullInit = 0x90000000u;

class SriovTest : public KeltoTest {
  protected:
    // A g125 with `vfs` virtual functions offered (0: no SR-IOV capability) and a g126 beside it.
    void BootG125(unsigned vfs = 8, u32 pfFlags = 0) {
        Connect(kestrup_test::Board{
            "sriov",
            "",
            {kestrup_test::ModelFunction("gbe-g124", "0000:00:19.0",
                                         "chip = \"g125\"\nsriov_total_vfs = " + std::to_string(vfs)),
             kestrup_test::ModelFunction("gbe-g124", "0000:00:1a.0", "chip = \"g126\"")}});
        HWA_DEVICE_LOCATION pf{};
        pf.Location = HWA_MAKE_LOCATION(0, 0, 0x19, 0);
        ASSERT_EQ(HwaInitializeAdapter(pf, nullptr, &handle_, pfFlags), 0u);
    }

    static u32 Config(u16 offset) { return Machine().configRead(kPf, offset, 4); }
    static u32 PfReg(u32 offset) { return Machine().model(kPf) ? G125().peek(offset) : 0; }
    static hwasim::gbe::GbeG124Model& G125() {
        return dynamic_cast<hwasim::gbe::GbeG124Model&>(*Machine().model(kPf));
    }

    std::vector<HWA_DEVICE_LOCATION> Locations() {
        // The public call wants an array; the family's own answers the count alone.
        u32 count = 0;
        EXPECT_EQ(_HwaKeltoGetVirtualDeviceLocations(handle_, nullptr, &count), HWA_NOT_ENOUGH_SPACE);
        std::vector<HWA_DEVICE_LOCATION> out(count);
        if (count != 0) {
            EXPECT_EQ(HwaGetVirtualDeviceLocations(handle_, out.data(), &count), 0u);
        }
        return out;
    }

    // Enables `count` VFs and opens VF n.
    HWA_ADAPTER_HANDLE OpenVf(u32 count, u32 n, u32 flags = 0) {
        EXPECT_EQ(HwaEnableVirtualDevices(handle_, count, TRUE), 0u);
        const std::vector<HWA_DEVICE_LOCATION> vfs = Locations();
        HWA_ADAPTER_HANDLE vf = nullptr;
        EXPECT_EQ(HwaInitializeAdapter(vfs.at(n), nullptr, &vf, flags), 0u);
        return vf;
    }

    static u32 LiveHandles() {
        u32 n = 0;
        for (u32 i = 0; i < HWA_MAX_ADAPTERS; i++) {
            n += _HwaGetAdapterHandleTableEntry(i) != nullptr ? 1 : 0;
        }
        return n;
    }
};

// ---- the physical function ----------------------------------------------------------------------------

TEST_F(SriovTest, EnableMovesTheWindowAndProgramsThePfAndDisableGivesItBack) {
    BootG125();
    const u32 window = Config(HWA_PCI_BASE_ADDRESS_0 + 4);
    ASSERT_NE(window, 0u);
    EXPECT_EQ(HwaGetNumOfSupportedVfs(handle_) <= 8u, true);

    ASSERT_EQ(HwaEnableVirtualDevices(handle_, 3, TRUE), 0u);
    EXPECT_EQ(Config(kCap + 0x08) & 0x19u, 0x19u); // VF enable, VF memory space, ARI hierarchy
    EXPECT_EQ(Config(kCap + 0x10) & 0xFFFFu, 3u);
    EXPECT_EQ(Config(kCap + 0x24), window);
    EXPECT_EQ(Config(kCap + 0x30), window + 3 * 0x4000u);
    EXPECT_EQ(Config(HWA_PCI_BASE_ADDRESS_0 + 4), 0u);
    EXPECT_EQ(PfReg(VESK_POOL_CTRL) & 7u, 3u);
    EXPECT_NE(PfReg(VESK_PCIE_CTRL) & 1u, 0u);
    EXPECT_NE(PfReg(VESK_CTRL_EXT) & 0x4000u, 0u);
    // Entries 8-15 repeat the addresses and pool bits of 0-7.
    for (u32 e = 0; e < 16; e++) {
        EXPECT_NE(PfReg(VESK_RX_ADDR_HIGH0 + 8 * e) & (1u << (18 + e % 8)), 0u) << e;
        EXPECT_EQ(PfReg(VESK_RX_ADDR_LOW0 + 8 * e), PfReg(VESK_RX_ADDR_LOW0 + 8 * (e % 8))) << e;
    }
    u32 enabled = 0;
    EXPECT_EQ(_HwaKeltoGetEnabledVfCount(handle_, &enabled), 0u);
    EXPECT_EQ(enabled & 0xFu, 3u);

    // Another count replaces the old one (not 3 | 4 = 7) and keeps the window.
    ASSERT_EQ(HwaEnableVirtualDevices(handle_, 4, TRUE), 0u);
    EXPECT_EQ(Config(kCap + 0x10) & 0xFFFFu, 4u);
    EXPECT_EQ(Config(kCap + 0x24), window);
    EXPECT_EQ(Config(kCap + 0x30), window + 4 * 0x4000u);
    EXPECT_EQ(Locations().size(), 4u);

    ASSERT_EQ(HwaEnableVirtualDevices(handle_, 0, FALSE), 0u);
    EXPECT_EQ(Config(kCap + 0x08) & 1u, 0u);
    EXPECT_EQ(Config(kCap + 0x10) & 0xFu, 0u);
    EXPECT_EQ(Config(HWA_PCI_BASE_ADDRESS_0 + 4), window);
    EXPECT_TRUE(Locations().empty());
    // A second disable leaves the PF's window where it is.
    ASSERT_EQ(HwaEnableVirtualDevices(handle_, 0, FALSE), 0u);
    EXPECT_EQ(Config(HWA_PCI_BASE_ADDRESS_0 + 4), window);
}

// NumVFs may change only while VF Enable is clear: a new count for enabled VFs switches them off first,
// and VF Enable comes back only once the new count and its windows are in place.
TEST_F(SriovTest, ANewCountIsWrittenOnlyWhileTheVfsAreSwitchedOff) {
    BootG125();
    ASSERT_EQ(HwaEnableVirtualDevices(handle_, 3, TRUE), 0u);
    hwahost::sim::ClearTrace();
    ASSERT_EQ(HwaEnableVirtualDevices(handle_, 4, TRUE), 0u);
    bool vfEnable = true;
    unsigned countWrites = 0;
    for (const kestrup_test::TraceAccess& a : kestrup_test::TraceAccesses({.space = hwasim::Space::Config,
                                              .direction = kestrup_test::Direction::Write,
                                              .function = kPf})) {
        if (a.offset == kCap + 0x08) {
            vfEnable = (a.value & 1u) != 0;
        } else {
            EXPECT_FALSE(vfEnable) << "configuration write at 0x" << std::hex << a.offset
                                   << " with VFs enabled";
            countWrites += a.offset == kCap + 0x10 ? 1 : 0;
        }
    }
    EXPECT_EQ(countWrites, 1u);
    EXPECT_TRUE(vfEnable);
    EXPECT_EQ(Config(kCap + 0x08) & 0x19u, 0x19u);
    EXPECT_EQ(Config(kCap + 0x10) & 0xFFFFu, 4u);
}

TEST_F(SriovTest, WithoutTheCapabilityNothingIsWrittenAndTheCallSaysSo) {
    BootG125(0);
    const u32 bar1 = Config(HWA_PCI_BASE_ADDRESS_0 + 4);
    const u32 pools = PfReg(VESK_POOL_CTRL);
    EXPECT_EQ(HwaEnableVirtualDevices(handle_, 2, TRUE), HWA_FEATURE_NOT_ENABLED_IN_HW);
    EXPECT_EQ(HwaEnableVirtualDevices(handle_, 0, FALSE), HWA_FEATURE_NOT_ENABLED_IN_HW);
    EXPECT_EQ(Config(HWA_PCI_BASE_ADDRESS_0 + 4), bar1);
    EXPECT_EQ(PfReg(VESK_POOL_CTRL), pools);
}

TEST_F(SriovTest, LocationsIndexAndStride) {
    BootG125();
    ASSERT_EQ(HwaEnableVirtualDevices(handle_, 3, TRUE), 0u);
    // Asked without an array: the count of enabled VFs.
    u32 count = 0;
    EXPECT_EQ(HwaGetVirtualDeviceLocations(handle_, nullptr, &count), HWA_NOT_ENOUGH_SPACE);
    EXPECT_EQ(count, 3u);
    // An array shorter than that gets only what it holds, and the count says so: nothing past it is written.
    std::vector<HWA_DEVICE_LOCATION> shortArray(3);
    std::memset(shortArray.data(), 0x77, shortArray.size() * sizeof(HWA_DEVICE_LOCATION));
    count = 2;
    EXPECT_EQ(HwaGetVirtualDeviceLocations(handle_, shortArray.data(), &count), HWA_NOT_ENOUGH_SPACE);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(shortArray[2].Signature, 0x77777777u) << "the record past the caller's count was written";
    std::vector<HWA_DEVICE_LOCATION> vfs(3);
    std::memset(vfs.data(), 0x77, vfs.size() * sizeof(HWA_DEVICE_LOCATION));
    count = static_cast<u32>(vfs.size());
    ASSERT_EQ(HwaGetVirtualDeviceLocations(handle_, vfs.data(), &count), 0u);
    ASSERT_EQ(count, 3u);
    const u32 parent = HWA_MAKE_LOCATION(0, 0, 0x19, 0);
    for (u32 n = 0; n < 3; n++) {
        // The VF's routing id: the PF's (00:19.0, 0xC8) plus First VF Offset 0x80 plus n x stride 2.
        const u32 routing = 0xC8 + 0x80 + 2 * n;
        EXPECT_EQ(HWA_LOCATION_BUS(vfs[n].Location), routing >> 8);
        EXPECT_EQ(HWA_LOCATION_DEVICE(vfs[n].Location), (routing >> 3) & 0x1Fu);
        EXPECT_EQ(HWA_LOCATION_FUNCTION(vfs[n].Location), routing & 7u);
        EXPECT_EQ(_HwaKeltoVirtGetVfIndex(&vfs[n]), n);
        HWA_VIRTUAL_LOCATION_INFO info;
        std::memcpy(&info, vfs[n].DeviceInstanceId, sizeof(info));
        EXPECT_EQ(info.ParentLocation, parent);
        EXPECT_EQ(info.VirtualKind, 0u);
        EXPECT_EQ(info.IsVirtual, 1u);
        EXPECT_EQ(vfs[n].Signature, HWA_DEVICE_SIGNATURE);
        EXPECT_EQ(static_cast<u8>(vfs[n].DeviceInstanceId[sizeof(info) + 1]), 0x77u); // left as given
        EXPECT_TRUE(_HwaKeltoIsVirtualDevice(&vfs[n]));
    }
    struct {
        u32 page, stride;
    } const strides[] = {{0, 0x4000}, {1, 0x4000}, {4, 0x4000}, {8, 0x8000}, {0x10, 0x10000}};
    for (const auto& s : strides) {
        EXPECT_EQ(_HwaKeltoVirtGetStride(s.page), s.stride) << s.page;
    }
    // With no VF and an array: 0, nothing written.
    ASSERT_EQ(HwaEnableVirtualDevices(handle_, 0, FALSE), 0u);
    vfs[0].Location = 0x12345678;
    EXPECT_EQ(HwaGetVirtualDeviceLocations(handle_, vfs.data(), &count), 0u);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(vfs[0].Location, 0x12345678u);
}

TEST_F(SriovTest, DeviceRecordsOfVirtualFunctions) {
    BootG125();
    ASSERT_EQ(HwaEnableVirtualDevices(handle_, 3, TRUE), 0u);
    const std::vector<HWA_DEVICE_LOCATION> vfs = Locations();
    const u32 bar0 = Config(kCap + 0x24);
    const u32 bar3 = Config(kCap + 0x30);
    for (u32 n = 0; n < 3; n++) {
        HWA_DEVICE_LOCATION location = vfs[n];
        HWA_DEVICE device;
        ASSERT_EQ(HwaGetDeviceInformation(&location, &device), 0u);
        EXPECT_EQ(+device.Signature, HWA_DEVICE_SIGNATURE);
        EXPECT_EQ(+device.VendorId, 0x6E2Bu);
        EXPECT_EQ(+device.DeviceId, 0x10CAu);
        EXPECT_EQ(+device.ClassCode, 2u);
        EXPECT_EQ(+device.ResourceCount, 2u);
        EXPECT_EQ(+device.Resources[0].Type, HWA_RESOURCE_MEMORY);
        EXPECT_EQ(+device.Resources[0].Address, bar0 + n * 0x4000u);
        EXPECT_EQ(+device.Resources[3].Address, bar3 + 2 * n * 0x4000u);
        EXPECT_EQ(std::memcmp(&device.Location, &location, sizeof(location)), 0);
    }
    // Not virtual: an invalid slot.
    HWA_DEVICE_LOCATION plain = vfs[0];
    plain.DeviceInstanceId[10] = 0;
    HWA_DEVICE device;
    EXPECT_EQ(_HwaKeltoVirtGetDeviceInformation(plain, &device), HWA_INVALID_PCI_SLOT);
    // A parent of another MAC type (the g126, 64): refused with its device id.
    HWA_DEVICE_LOCATION foreign = vfs[0];
    HWA_VIRTUAL_LOCATION_INFO info;
    std::memcpy(&info, foreign.DeviceInstanceId, sizeof(info));
    info.ParentLocation = HWA_MAKE_LOCATION(0, 0, 0x1A, 0);
    std::memcpy(foreign.DeviceInstanceId, &info, sizeof(info));
    _HwaSetDebugMask(HWA_DEBUG_PCI);
    EXPECT_EQ(_HwaKeltoVirtGetDeviceInformation(foreign, &device), HWA_INVALID_PCI_SLOT);
    EXPECT_TRUE(Contains(Messages(), "Couldn't find a matching MAC type for the parent device: 0xb15d"));
}

// Counts beyond what the capability offers or NumVFs holds enable nothing.
TEST_F(SriovTest, EnablingMoreVfsThanOfferedChangesNothing) {
    BootG125(8);
    ASSERT_EQ(HwaEnableVirtualDevices(handle_, 2, TRUE), 0u);
    const u32 window = Config(kCap + 0x24);
    const u32 numVfs = Config(kCap + 0x10);
    const u32 bar3 = Config(kCap + 0x30);
    const u32 control = Config(kCap + 0x08);
    for (const u32 count : {9u, 16u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(count);
        hwahost::sim::ClearTrace();
        EXPECT_EQ(HwaEnableVirtualDevices(handle_, count, TRUE), HWA_PARAMETER_INVALID);
        EXPECT_EQ(Config(kCap + 0x10), numVfs);
        EXPECT_EQ(Config(kCap + 0x24), window);
        EXPECT_EQ(Config(kCap + 0x30), bar3);
        EXPECT_EQ(Config(kCap + 0x08), control);
        EXPECT_TRUE(RegisterWritesTo(VESK_POOL_CTRL).empty());
        EXPECT_TRUE(RegisterWritesTo(VESK_CTRL_EXT).empty());
    }
    EXPECT_EQ(HwaEnableVirtualDevices(handle_, 8, TRUE), 0u);
    EXPECT_EQ(Config(kCap + 0x10) & 0xFu, 8u);
}

// A location whose index the parent has not enabled names no VF: no device record, no adapter.
TEST_F(SriovTest, LocationsOfVfsNotEnabledAreRefused) {
    BootG125();
    ASSERT_EQ(HwaEnableVirtualDevices(handle_, 2, TRUE), 0u);
    const HWA_DEVICE_LOCATION valid = Locations().at(1);
    HWA_DEVICE device;
    ASSERT_EQ(_HwaKeltoVirtGetDeviceInformation(valid, &device), 0u);
    const HWA_DEVICE goodRecord = device;
    hwahost::sim::ClearTrace();
    for (const u8 index : {2, 55, 255}) {
        SCOPED_TRACE(index);
        HWA_DEVICE_LOCATION beyond = valid;
        HWA_VIRTUAL_LOCATION_INFO info;
        std::memcpy(&info, beyond.DeviceInstanceId, sizeof(info));
        info.VirtualIndex = index;
        std::memcpy(beyond.DeviceInstanceId, &info, sizeof(info));
        EXPECT_EQ(_HwaKeltoVirtGetDeviceInformation(beyond, &device), HWA_INVALID_PCI_SLOT);
        // Opened with a record that looks right, it still fails and keeps nothing.
        const u32 before = LiveHandles();
        HWA_DEVICE record = goodRecord;
        record.Location = beyond;
        HWA_ADAPTER_HANDLE handle = nullptr;
        EXPECT_EQ(HwaInitializeAdapter(beyond, &record, &handle, 0), HWA_INVALID_PCI_SLOT);
        EXPECT_EQ(LiveHandles(), before);
    }
    // Once the VFs are disabled again, no location of theirs is valid.
    ASSERT_EQ(HwaEnableVirtualDevices(handle_, 0, FALSE), 0u);
    EXPECT_EQ(_HwaKeltoVirtGetDeviceInformation(valid, &device), HWA_INVALID_PCI_SLOT);
    EXPECT_EQ(Mappings().live, 0);
}

// Every device the shared code takes for MAC type 29 (the g125) or later can offer VFs, and no other.
TEST(SriovCapability, SharedMacTypeTwentyNineAndLaterAreVirtualizationCapable) {
    for (u32 i = 0; i < vesk_device_id_table_rows; i++) {
        HWA_DEVICE device{};
        device.VendorId = HWA_KELTO_VENDOR_ID;
        device.DeviceId = vesk_device_id_table[i].device_id;
        SCOPED_TRACE(testing::Message() << std::hex << device.DeviceId);
        EXPECT_EQ(_HwaKeltoIsVirtualizationCapable(&device) != FALSE, vesk_device_id_table[i].mac_type >= 29);
    }
    EXPECT_FALSE(_HwaKeltoIsVirtualizationCapable(nullptr));
}

TEST_F(SriovTest, PfReceiveOfAVfNumberBeyondTheRegisterTimesOut) {
    BootG125(8, kVfFlagsTxRx);
    HWA_MAILBOX_MESSAGE message{};
    message.VfNumber = 40;
    message.Length = 1;
    EXPECT_EQ(HwaReceiveMailboxMessage(handle_, &message), HWA_TIMEOUT_ERROR);
}

// A VF's post as its own driver makes it: claim the memory, write the words, post.
void PostFromVf(hwasim::gbe::GbeMailbox& mailbox, unsigned vf, u32 word) {
    mailbox.vfWrite(vf, VESK_VF_MBX_CTRL, VESK_VF_MBX_CLAIM);
    mailbox.vfWrite(vf, VESK_VF_MBX_MEMORY, word);
    mailbox.vfWrite(vf, VESK_VF_MBX_CTRL, VESK_MBX_POST);
}

TEST_F(SriovTest, PfReceiveTakesEachVfMessageOnce) {
    BootG125(8, kVfFlagsTxRx);
    PostFromVf(G125().mailbox(), 1, 0x1234);
    HWA_MAILBOX_MESSAGE got{};
    got.VfNumber = 1;
    got.Length = 1;
    ASSERT_EQ(HwaReceiveMailboxMessage(handle_, &got), 0u);
    EXPECT_EQ(got.Words[0], 0x1234u);
    // The message was taken: a second receive waits for a new one instead of reading the old one again.
    got.Words[0] = 0;
    EXPECT_EQ(HwaReceiveMailboxMessage(handle_, &got), HWA_TIMEOUT_ERROR);
    EXPECT_EQ(got.Words[0], 0u);
    PostFromVf(G125().mailbox(), 1, 0x5678);
    ASSERT_EQ(HwaReceiveMailboxMessage(handle_, &got), 0u);
    EXPECT_EQ(got.Words[0], 0x5678u);
}

// Opened without transmit/receive use, the PF's shared code has no mailbox set up: a VF's posted message
// is neither read nor reported as received, and nothing is reported as sent.
TEST_F(SriovTest, PfWithoutItsMailboxSetUpSendsAndReceivesNothing) {
    BootG125();
    PostFromVf(G125().mailbox(), 1, 0x1234);
    HWA_MAILBOX_MESSAGE message{};
    message.VfNumber = 1;
    message.Length = 1;
    message.Words[0] = 0xDEADBEEFu;
    EXPECT_EQ(HwaReceiveMailboxMessage(handle_, &message), HWA_FEATURE_NOT_ENABLED_IN_HW);
    EXPECT_EQ(message.Words[0], 0xDEADBEEFu);
    message.Length = 0;
    EXPECT_EQ(HwaSendMailboxMessage(handle_, &message), HWA_FEATURE_NOT_ENABLED_IN_HW);
    EXPECT_EQ(PfReg(VESK_VF_MSG) & 2u, 2u) << "the VF's message is still waiting";
}

// ---- virtual-function adapters ----------------------------------------------------------------------------

TEST_F(SriovTest, OpenHoldsTheParentAndReleaseFreesIt) {
    BootG125();
    const u32 before = LiveHandles();
    HWA_ADAPTER_HANDLE vf = OpenVf(2, 1);
    ASSERT_NE(vf, nullptr);
    HWA_ADAPTER_STRUCTURE* adapter = _HwaHandleToAdapterStructure(vf);
    EXPECT_TRUE(adapter->IsVirtual);
    ASSERT_NE(adapter->ParentAdapter, nullptr);
    EXPECT_TRUE(_HwaIsAdapterHandleValid(adapter->ParentAdapter, __FILE__, __LINE__));
    EXPECT_EQ(LiveHandles(), before + 2);
    EXPECT_EQ(HwaGetMacType(vf) & 0xFFFFFFFFu, HWA_KELTO_MAC_G125_VF);
    // The VF's address is the parent's receive-address entry 1.
    std::array<u8, 6> mine{}, entry{};
    ASSERT_EQ(HwaReadAdapterMacAddress(vf, mine.data()), 0u);
    u32 pool = 0;
    u8 valid = 0;
    ASSERT_EQ(HwaGetReceiveAddress(handle_, 1, entry.data(), &pool, &valid), 0u);
    EXPECT_EQ(mine, entry);
    EXPECT_EQ(HwaGetMsixVectorMask(vf), 7u);
    EXPECT_EQ(HwaGetNumOfSupportedVfs(vf), HWA_NOT_IMPLEMENTED);

    ASSERT_EQ(HwaReleaseAdapter(vf), 0u);
    EXPECT_EQ(LiveHandles(), before);
    EXPECT_EQ(Mappings().mismatchedUnmap, false);
}

// The parent's indirect window into the VF's registers: VF number in bits 22:16, dword index in bits 15:2;
// an index that would spill into the VF number is refused before anything is written.
TEST_F(SriovTest, IndirectRegistersOfAVfStayInsideItsOwnWindow) {
    BootG125();
    HWA_ADAPTER_HANDLE vf = OpenVf(2, 1);
    ASSERT_NE(vf, nullptr);
    hwahost::sim::ClearTrace();
    EXPECT_EQ(_HwaKeltoVirtWriteIndirectRegister(vf, 5, 0xABCD), 0u);
    EXPECT_EQ(RegisterWritesTo(0x5B88), (std::vector<u32>{0x80010014u, 0u}));
    EXPECT_EQ(RegisterWritesTo(0x5B8C), (std::vector<u32>{0xABCDu}));
    hwahost::sim::ClearTrace();
    u32 value = 0;
    for (const u32 index : {0x4000u, 0x10000u, 0xFFFFFFFFu}) {
        EXPECT_EQ(_HwaKeltoVirtWriteIndirectRegister(vf, index, 1), HWA_PARAMETER_INVALID) << index;
        EXPECT_EQ(_HwaKeltoVirtReadIndirectRegister(vf, index, &value), HWA_PARAMETER_INVALID) << index;
    }
    EXPECT_TRUE(RegisterWritesTo(0x5B88).empty());
    EXPECT_TRUE(RegisterWritesTo(0x5B8C).empty());
    ASSERT_EQ(HwaReleaseAdapter(vf), 0u);
}

TEST_F(SriovTest, AVfWhoseParentCannotBeFoundFailsAndKeepsNothing) {
    BootG125();
    ASSERT_EQ(HwaEnableVirtualDevices(handle_, 2, TRUE), 0u);
    HWA_DEVICE_LOCATION vf = Locations().at(0);
    HWA_DEVICE device;
    ASSERT_EQ(HwaGetDeviceInformation(&vf, &device), 0u);
    HWA_VIRTUAL_LOCATION_INFO info;
    std::memcpy(&info, vf.DeviceInstanceId, sizeof(info));
    info.ParentLocation = HWA_MAKE_LOCATION(0, 0, 0x1C, 0); // nothing there
    std::memcpy(vf.DeviceInstanceId, &info, sizeof(info));
    const u32 before = LiveHandles();
    hwahost::sim::ClearTrace();
    HWA_ADAPTER_HANDLE handle = nullptr;
    EXPECT_NE(HwaInitializeAdapter(vf, &device, &handle, 0), 0u);
    EXPECT_EQ(LiveHandles(), before);
    EXPECT_EQ(Mappings().live, 0);
}

TEST_F(SriovTest, RegistersOutsideTheVfsSetWarn) {
    BootG125();
    HWA_ADAPTER_HANDLE vf = OpenVf(2, 0);
    ASSERT_NE(vf, nullptr);
    _HwaSetDebugMask(HWA_DEBUG_REGISTER_READ | HWA_DEBUG_REGISTER_WRITE);
    (void)Messages();
    u32 value = 0;
    EXPECT_EQ(HwaReadMacRegister32(vf, 0x0F10, &value), 0u);
    EXPECT_FALSE(Contains(Messages(), "illegal register"));
    EXPECT_EQ(HwaReadMacRegister32(vf, 0x0F20, &value), 0u);
    EXPECT_TRUE(Contains(Messages(), "Read of illegal register offset 0x00f20"));
    value = 0xABCD;
    EXPECT_EQ(HwaReadMacRegister32(vf, 0x4000, &value), HWA_INVALID_MAC_REGISTER);
    EXPECT_EQ(value, 0xABCDu);
    EXPECT_TRUE(Contains(Messages(), "Read of illegal register offset 0x04000"));
    EXPECT_EQ(HwaWriteMacRegister32(vf, 0x0F24, 5), 0u);
    EXPECT_TRUE(Contains(Messages(), "Write of illegal register offset 0x00f24"));
    EXPECT_EQ(HwaWriteMacRegister32(vf, 0x4004, 5), HWA_INVALID_MAC_REGISTER);
    EXPECT_TRUE(Contains(Messages(), "Write of illegal register offset 0x04004"));
    // The allowed set, ranges included, and nothing from 0x4000 up.
    for (u32 offset : {0x0000u, 0x0C40u, 0x083Cu, 0x2818u, 0x2930u, 0x3918u, 0x393Cu}) {
        EXPECT_TRUE(_HwaKeltoVirtIsRegisterAllowed(offset)) << offset;
    }
    for (u32 offset : {0x0840u, 0x281Cu, 0x2920u, 0x3840u, 0x4000u, 0x4828u}) {
        EXPECT_FALSE(_HwaKeltoVirtIsRegisterAllowed(offset)) << offset;
    }
}

TEST_F(SriovTest, CountersExtendAcrossTheWrapAndShortBuffersStillUpdate) {
    BootG125();
    HWA_ADAPTER_HANDLE vf = OpenVf(2, 1);
    ASSERT_NE(vf, nullptr);
    auto& counters = G125().sriov().vf(1).counters();
    counters.rxPackets = 0xFFFFFFF0u;
    counters.txOctets = 0xFFFFFF00u;
    std::array<u64, 84> stats{};
    ASSERT_EQ(HwaGetAdapterStatistics(vf, stats.data(), sizeof(stats)), 0u);
    EXPECT_EQ(stats[42], 0xFFFFFFF0ull);
    counters.rxPackets = 0x10;
    counters.txOctets = 0x20;
    counters.rxMulticast = 9;
    std::vector<u8> short_(671);
    EXPECT_EQ(HwaGetAdapterStatistics(vf, short_.data(), 671), HWA_NOT_ENOUGH_SPACE);
    ASSERT_EQ(HwaGetAdapterStatistics(vf, stats.data(), sizeof(stats)), 0u);
    EXPECT_EQ(stats[42], 0x100000010ull);
    EXPECT_EQ(stats[26], 0x100000010ull);
    EXPECT_EQ(stats[41], 0x100000020ull);
    EXPECT_EQ(stats[31], 0x100000020ull);
    EXPECT_EQ(stats[28], 9u);
    EXPECT_EQ(HwaGetAdapterStatistics(vf, nullptr, sizeof(stats)), HWA_PARAMETER_INVALID);
    // The plain rule.
    u64 counter = 0xFFFFFFF0ull;
    u32 wraps = 0;
    _HwaKeltoVirtExtendCounter(&counter, 0x10, &wraps);
    EXPECT_EQ(counter, 0x100000010ull);
    _HwaKeltoVirtExtendCounter(&counter, 0x11, &wraps);
    EXPECT_EQ(counter, 0x100000011ull);
}

TEST_F(SriovTest, LinkChangesAreRememberedPerVf) {
    BootG125();
    ASSERT_EQ(HwaEnableVirtualDevices(handle_, 2, TRUE), 0u);
    const std::vector<HWA_DEVICE_LOCATION> vfs = Locations();
    HWA_ADAPTER_HANDLE a = nullptr, b = nullptr;
    ASSERT_EQ(HwaInitializeAdapter(vfs[0], nullptr, &a, 0), 0u);
    ASSERT_EQ(HwaInitializeAdapter(vfs[1], nullptr, &b, 0), 0u);
    u32 status = 0;
    ASSERT_EQ(HwaReadMacRegister32(a, VESK_STATUS, &status), 0u);
    const bool up = (status & 2u) != 0;
    // The first look reports a change only when the link is down; each VF sees its own first look.
    EXPECT_EQ(HwaHasLinkStatusChanged(a) != FALSE, !up);
    EXPECT_EQ(HwaHasLinkStatusChanged(b) != FALSE, !up);
    EXPECT_FALSE(HwaHasLinkStatusChanged(a));

    // A receive unit switched on without a ring leaves the tail at 0, not at 0xFFFFFFFF.
    ASSERT_EQ(HwaWriteMacRegister32(a, 0x2818, 7), 0u);
    ASSERT_EQ(HwaSetReceiveUnit(a, TRUE), 0u);
    u32 tail = 1;
    ASSERT_EQ(HwaReadMacRegister32(a, 0x2818, &tail), 0u);
    EXPECT_EQ(tail, 0u);
    EXPECT_TRUE(HwaIsQueueEnabled(a, 0, FALSE));
    EXPECT_FALSE(HwaIsQueueEnabled(a, 2, FALSE)) << "beyond the VF's two queues";
}

// A VF reports the link its parent reads from the port's PHY: up at 1000 Mb/s full duplex while the
// cable reaches the partner, down once it is pulled. The parent is opened without transmit/receive use,
// so the PHY routines and the PHY's address it reads with are those its open set up.
TEST_F(SriovTest, AVfReportsTheLinkItsParentReadsFromThePhy) {
    BootG125();
    HWA_ADAPTER_HANDLE vf = OpenVf(2, 0);
    ASSERT_NE(vf, nullptr);
    struct Case {
        const char* name;
        bool plugged;
        u32 link;
        u32 speed;
    };
    const Case cases[] = {{"plugged", true, 1, HWA_LINK_1000_FULL},
                          {"pulled", false, 0, HWA_LINK_SPEED_UNKNOWN}};
    for (const Case& c : cases) {
        if (!c.plugged) {
            Machine().wire().connect(kPf, hwasim::WireMode::Unplugged);
        }
        // The PHY negotiates (or notices the loss) in its own time.
        HWA_LINK_STATE state{};
        for (u32 ms = 0; ms <= 5000; ms += 10) {
            state = HWA_LINK_STATE{};
            state.Size = HWA_LINK_SETTINGS_SIZE;
            ASSERT_EQ(HwaGetLinkState(vf, &state), 0u) << c.name;
            if ((state.LinkEstablished & 0xFFu) == c.link) {
                break;
            }
            HwaDelayMilliseconds(10);
        }
        EXPECT_EQ(state.LinkEstablished & 0xFFu, c.link) << c.name;
        EXPECT_EQ(state.LinkSpeedDuplex, c.speed) << c.name;
    }
    ASSERT_EQ(HwaReleaseAdapter(vf), 0u);
}

TEST_F(SriovTest, AFrameGoesOutOfAVfAndBackIntoIt) {
    BootG125();
    HWA_ADAPTER_HANDLE vf = OpenVf(2, 1, kVfFlagsTxRx);
    ASSERT_NE(vf, nullptr);
    ASSERT_EQ(HwaStartAdapter(vf), 0u);
    ASSERT_EQ(HwaSetTransmitUnit(vf, TRUE), 0u);
    ASSERT_EQ(HwaSetReceiveUnit(vf, TRUE), 0u);
    EXPECT_TRUE(HwaIsQueueEnabled(vf, 0, TRUE));
    EXPECT_TRUE(HwaIsQueueEnabled(vf, 0, FALSE));
    // The PF loops its transmitter back into its receiver.
    HWA_ADAPTER_HANDLE parent = _HwaHandleToAdapterStructure(vf)->ParentAdapter;
    u32 rctl = 0;
    ASSERT_EQ(HwaReadMacRegister32(parent, VESK_RCTL, &rctl), 0u);
    ASSERT_EQ(
        HwaWriteMacRegister32(parent, VESK_RCTL, (rctl & ~VESK_RCTL_LOOPBACK_MASK) | VESK_RCTL_LOOPBACK_MAC),
        0u);

    std::array<u8, 6> mac{};
    ASSERT_EQ(HwaReadAdapterMacAddress(vf, mac.data()), 0u);
    std::vector<u8> frame(128);
    for (std::size_t i = 0; i < frame.size(); i++) {
        frame[i] = static_cast<u8>(i * 3 + 1);
    }
    std::memcpy(frame.data(), mac.data(), 6);
    frame[6] = 0x02;
    ASSERT_EQ(HwaTransmitDataOnQueue(vf, 0, frame.data(), static_cast<u32>(frame.size()), nullptr), 0u);

    std::vector<u8> received(2048);
    u32 length = static_cast<u32>(received.size());
    u32 flags = 0;
    ASSERT_EQ(HwaReceiveDataOnQueue(vf, 0, received.data(), &length, &flags), 0u);
    ASSERT_GE(length, frame.size());
    EXPECT_EQ(std::memcmp(received.data(), frame.data(), frame.size()), 0);
    const auto& counters = G125().sriov().vf(1).counters();
    EXPECT_EQ(counters.txPackets, 1u);
    EXPECT_EQ(counters.rxPackets, 1u);
    EXPECT_EQ(G125().sriov().vf(0).counters().rxPackets, 0u);
    ASSERT_EQ(HwaReleaseAdapter(vf), 0u);
}

// The full start of a VF: its hardware initialised once, rings with advanced descriptors, receive queue 0
// configured, and the receive options of its pool (the VF's index) set on the PF, whose register lies
// beyond the VF's window. Stop turns the queues off and keeps the initialisation; a reset runs it again;
// the release gives back the rings, the windows and the parent.
TEST_F(SriovTest, FullStartStopResetAndReleaseOfAVf) {
    BootG125();
    const u32 handles = LiveHandles();
    const u64 blocks = Machine().dma().leakCount();
    HWA_ADAPTER_HANDLE vf = OpenVf(2, 1, kVfFlagsFullInit);
    ASSERT_NE(vf, nullptr);
    HWA_ADAPTER_STRUCTURE* adapter = _HwaHandleToAdapterStructure(vf);
    HWA_KELTO_ADAPTER_INTERFACE* iface = _HwaKeltoGetInterface(adapter);
    ASSERT_NE(iface, nullptr);
    const u32 pool0 = PfReg(VESK_VMOLR0);
    const u32 pool1 = PfReg(VESK_VMOLR0 + 4);
    ASSERT_NE(pool1 & VESK_VMOLR_DEFAULTS, VESK_VMOLR_DEFAULTS);
    const auto count = [](const std::vector<std::string>& lines, const std::string& text) {
        return std::count_if(lines.begin(), lines.end(),
                             [&](const std::string& l) { return l.find(text) != std::string::npos; });
    };
    _HwaSetDebugMask(HWA_DEBUG_START_STOP_RESET | HWA_DEBUG_REGISTER_WRITE | HWA_DEBUG_FUNCTION_ENTRY);
    (void)Messages();

    ASSERT_EQ(HwaStartAdapter(vf), 0u);
    std::vector<std::string> lines = Messages();
    EXPECT_EQ(count(lines, "Entering _HwaKeltoVirtInitHardware"), 1);
    EXPECT_TRUE(adapter->Started);
    EXPECT_FALSE(adapter->Stopped);
    EXPECT_EQ(iface->Hw.chip_data.vf.vf_index, 1u);
    ASSERT_NE(iface->TxQueues[0].Ring, nullptr);
    ASSERT_NE(iface->RxQueues[0].Ring, nullptr);
    EXPECT_EQ(iface->TxQueues[1].DescriptorType, 1u);
    EXPECT_EQ(iface->RxQueues[1].DescriptorType, 1u);
    u32 srrctl = 0;
    ASSERT_EQ(HwaReadMacRegister32(vf, 0x280C, &srrctl), 0u);
    EXPECT_EQ(srrctl & 0x86000000u, 0x82000000u) << "advanced descriptors, drop enabled";
    EXPECT_EQ(PfReg(VESK_VMOLR0 + 4), pool1 | VESK_VMOLR_DEFAULTS) << "the VF's pool on the PF";
    EXPECT_EQ(PfReg(VESK_VMOLR0), pool0) << "the PF's own pool untouched";
    char wrote[64];
    std::snprintf(wrote, sizeof wrote, "Wrote 0x%08x to the VMOLR", pool1 | VESK_VMOLR_DEFAULTS);
    EXPECT_GE(count(lines, wrote), 1);
    EXPECT_EQ(count(lines, "illegal register"), 0);

    // Stop: both queues off, the initialisation kept for the next start.
    ASSERT_EQ(HwaSetTransmitUnit(vf, TRUE), 0u);
    ASSERT_EQ(HwaSetReceiveUnit(vf, TRUE), 0u);
    ASSERT_TRUE(HwaIsQueueEnabled(vf, 0, TRUE));
    ASSERT_TRUE(HwaIsQueueEnabled(vf, 0, FALSE));
    const u64 before = NowUs();
    ASSERT_EQ(HwaStopAdapter(vf), 0u);
    EXPECT_GE(NowUs() - before, 500000u);
    EXPECT_TRUE(adapter->Stopped);
    EXPECT_FALSE(HwaIsQueueEnabled(vf, 0, TRUE));
    EXPECT_FALSE(HwaIsQueueEnabled(vf, 0, FALSE));
    ASSERT_EQ(HwaStartAdapter(vf), 0u);
    lines = Messages();
    EXPECT_EQ(count(lines, "Initialization skipped because NIC is already initialized."), 1);

    // Reset: stopped, the initialisation run again, started.
    ASSERT_EQ(HwaResetAdapter(vf), 0u);
    lines = Messages();
    EXPECT_EQ(count(lines, "Entering _HwaKeltoVirtInitHardware"), 1);
    EXPECT_EQ(count(lines, "Initialization skipped"), 0);
    EXPECT_TRUE(adapter->Started);
    EXPECT_FALSE(adapter->Stopped);

    ASSERT_EQ(HwaReleaseAdapter(vf), 0u);
    EXPECT_EQ(LiveHandles(), handles) << "the VF and the parent it held";
    EXPECT_EQ(Machine().dma().leakCount(), blocks) << "every ring and buffer given back";
    EXPECT_FALSE(Mappings().mismatchedUnmap);
}

// A request from the VF adapter and the PF adapter's answer, with the library on both ends. The VF's send
// waits for the PF's acknowledgement, so it runs on a thread of its own while the PF receives.
TEST_F(SriovTest, PfAndVfAdaptersExchangeMessages) {
    BootG125(8, kVfFlagsTxRx); // the PF's mailbox is set up with transmit/receive use
    ASSERT_EQ(Hw()->mbx.size, 16u);
    HWA_ADAPTER_HANDLE vf = OpenVf(2, 1);
    ASSERT_NE(vf, nullptr);

    HWA_MAILBOX_MESSAGE request{};
    request.Length = 3;
    request.Words[0] = 0x00000005u;
    request.Words[1] = 9018;
    request.Words[2] = 0xA5A5A5A5u;
    // The VF sends on a thread of its own; this thread, the PF's, takes turns with it on the virtual
    // clock: it starts its receive once the post is there, while the VF waits for the acknowledgement.
    std::atomic<HWA_STATUS> sent{1};
    kestrup_test::HostThread sender([&] { sent = HwaSendMailboxMessage(vf, &request); });
    u32 posted = 0;
    for (int poll = 0; poll < 100000 && (posted & 2u) == 0; poll++) {
        (void)HwaReadMacRegister32(handle_, VESK_VF_MSG, &posted);
    }
    HWA_MAILBOX_MESSAGE got{};
    got.VfNumber = 1;
    got.Length = 3;
    const HWA_STATUS received = HwaReceiveMailboxMessage(handle_, &got);
    sender.Join();
    ASSERT_EQ(received, 0u);
    EXPECT_EQ(sent, 0u);
    EXPECT_EQ(got.Words[0], 5u);
    EXPECT_EQ(got.Words[1], 9018u);
    EXPECT_EQ(got.Words[2], 0xA5A5A5A5u);

    HWA_MAILBOX_MESSAGE answer{};
    answer.VfNumber = 1;
    answer.Length = 1;
    answer.Words[0] = 0xA0000005u; // ACK and CTS
    ASSERT_EQ(HwaSendMailboxMessage(handle_, &answer), 0u);
    HWA_MAILBOX_MESSAGE reply{};
    reply.Length = 1;
    ASSERT_EQ(HwaReceiveMailboxMessage(vf, &reply), 0u);
    EXPECT_EQ(reply.Words[0], 0xA0000005u);
    // The VF's read acknowledged it on the PF's side.
    u32 bits = 0;
    ASSERT_EQ(HwaReadMacRegister32(handle_, VESK_VF_MSG, &bits), 0u);
    EXPECT_NE(bits & (1u << 17), 0u);

    // Nothing more to read: the VF times out; a message longer than the mailbox is refused.
    EXPECT_EQ(HwaReceiveMailboxMessage(vf, &reply), HWA_TIMEOUT_ERROR);
    answer.Length = 17;
    EXPECT_EQ(HwaSendMailboxMessage(handle_, &answer), HWA_TIMEOUT_ERROR);
}

// The VF's reset goes through its window to the mailbox: the PF sees the reset indication.
TEST_F(SriovTest, AVfResetRaisesTheResetIndication) {
    BootG125();
    HWA_ADAPTER_HANDLE vf = OpenVf(2, 1);
    ASSERT_NE(vf, nullptr);
    ASSERT_EQ(HwaWriteMacRegister32(vf, 0x0000, 1u << 26), 0u);
    EXPECT_EQ(G125().sriov().vf(1).resets(), 1u);
    u32 resets = 0;
    ASSERT_EQ(HwaReadMacRegister32(handle_, VESK_VF_RESETS, &resets), 0u);
    EXPECT_EQ(resets, 1u << 1);
    u32 control = 0;
    ASSERT_EQ(HwaReadMacRegister32(vf, VESK_VF_MBX_CTRL, &control), 0u);
    EXPECT_NE(control & VESK_VF_MBX_RESET_BITS, 0u);
    u32 ctrl = 0;
    ASSERT_EQ(HwaReadMacRegister32(vf, 0x0000, &ctrl), 0u);
    EXPECT_EQ(ctrl & (1u << 26), 0u); // self-clearing
}

} // namespace sriovtest
