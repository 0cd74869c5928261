// Virtual functions of a 10-gigabit PF on the xgbe model: enabling them, their locations and records, a
// VF opened as an adapter through its parent, and its operations through the translated registers.
#include <array>
#include <cstring>
#include <vector>

#include "device_api.h"
#include "device_api2.h"
#include "hwahost/sim.h"
#include "module3/shared/tundro_regs.h"
#include "module3/tundro_resources.h"
#include "module3/tundro_rss.h"
#include "module3/tundro_virt.h"
#include "tundro_fixture.h"
#include "winhwbus_i.h"

namespace {

using tundrotest::kUpdateToolFlags;
using tundrotest::TundroTest;

constexpr u16 kSriovControl = 0x168;
constexpr u16 kNumVfs = 0x170;

class TundroVirt : public TundroTest {
  protected:
    void TearDown() override {
        for (HWA_ADAPTER_HANDLE vf : vfs_) {
            (void)HwaReleaseAdapter(vf);
        }
        vfs_.clear();
        TundroTest::TearDown();
    }

    void BootPf(const std::string& chip, const std::string& keys = "", unsigned function = 0) {
        Boot(chip, keys, function);
        ASSERT_EQ(Open(), 0u);
    }
    u32 Peek(u32 offset) { return Model().registers().peek(offset); }
    void Poke(u32 offset, u32 value) { Model().registers().poke(offset, value); }
    u32 Config(u16 offset, unsigned width = 4) { return Machine().configRead(Bdf(), offset, width); }
    hwasim::xgbe::XgbeSriov& Sriov() { return Model().sriov(); }

    // The locations of `count` enabled VFs.
    std::vector<HWA_DEVICE_LOCATION> EnableVfs(u32 count) {
        EXPECT_EQ(HwaEnableVirtualDevices(handle_, count, TRUE), 0u);
        u32 n = HWA_TUNDRO_MAX_VFS;
        std::vector<HWA_DEVICE_LOCATION> locations(n);
        EXPECT_EQ(HwaGetVirtualDeviceLocations(handle_, locations.data(), &n), 0u);
        locations.resize(n);
        return locations;
    }
    // VF `index` opened with `flags`.
    HWA_ADAPTER_HANDLE OpenVf(const HWA_DEVICE_LOCATION& location, u32 flags, HWA_STATUS expected = 0) {
        HWA_ADAPTER_HANDLE vf = nullptr;
        EXPECT_EQ(HwaInitializeAdapter(location, nullptr, &vf, flags), expected);
        if (expected == 0 && vf != nullptr) {
            vfs_.push_back(vf);
        }
        return vf;
    }
    static unsigned OpenAdapters() {
        unsigned open = 0;
        for (u32 i = 0; i < 128; i++) {
            open += _HwaGetAdapterHandleTableEntry(i) != nullptr ? 1 : 0;
        }
        return open;
    }
    void ReleaseVf(HWA_ADAPTER_HANDLE vf) {
        ASSERT_EQ(HwaReleaseAdapter(vf), 0u);
        vfs_.erase(std::find(vfs_.begin(), vfs_.end(), vf));
    }

    std::vector<HWA_ADAPTER_HANDLE> vfs_;
};

TEST_F(TundroVirt, EnablingSwitchesTheCapabilityOnAndGivesEachVfItsAddressAndPool) {
    BootPf("t102");
    ASSERT_EQ(HwaEnableVirtualDevices(handle_, 100, TRUE), 0u);
    EXPECT_EQ(Config(kNumVfs, 2), 64u) << "cut to 64";
    EXPECT_EQ(Config(kSriovControl) & 0x9u, 0x9u) << "VF memory space and VF enable";
    EXPECT_EQ(Peek(0x5818) & 0xAu, 0xAu);
    EXPECT_EQ(Peek(0x51B0) & 1u, 1u);
    EXPECT_EQ(Peek(0x898) & 0xC000u, 0x8000u);

    u8 pf[6] = {};
    ASSERT_EQ(HwaReadAdapterMacAddress(handle_, pf), 0u);
    for (u32 vf : {0u, 31u, 40u, 63u}) {
        u8 expected[6] = {};
        ASSERT_EQ(HwaDeriveMacAddress(pf, vf + 1, expected), 0u);
        EXPECT_EQ(Model().addressEntry(expected), int(vf + 1)) << "VF " << vf;
        EXPECT_EQ(Model().addressPools(expected), 1ull << vf) << "VF " << vf << " steered to its own pool";
    }

    u32 count = 0;
    EXPECT_EQ(HwaGetVirtualDeviceLocations(handle_, nullptr, &count), 0xC86A0002u);
    EXPECT_EQ(count, 64u);

    // VFs already on: neither the capability nor the registers are touched again, but the count follows.
    hwahost::sim::ClearTrace();
    ASSERT_EQ(HwaEnableVirtualDevices(handle_, 3, TRUE), 0u);
    EXPECT_EQ(Config(kNumVfs, 2), 64u);
    EXPECT_TRUE(kestrup_test::RegisterWritesTo(0x5818).empty());
    EXPECT_TRUE(kestrup_test::RegisterWritesTo(0xA608).empty());
    EXPECT_EQ(HwaGetVirtualDeviceLocations(handle_, nullptr, &count), 0xC86A0002u);
    EXPECT_EQ(count, 3u);

    ASSERT_EQ(HwaEnableVirtualDevices(handle_, 0, FALSE), 0u);
    EXPECT_EQ(Config(kNumVfs, 2), 0u);
    EXPECT_EQ(Config(kSriovControl) & 0x9u, 0u);
    EXPECT_EQ(Peek(0x51B0) & 1u, 0u);
    EXPECT_EQ(Peek(0x11050) & 0x04C4B403u, 0u);
    EXPECT_EQ(HwaGetVirtualDeviceLocations(handle_, nullptr, &count), 0xC86A0002u);
    EXPECT_EQ(count, 0u);
}

TEST_F(TundroVirt, TheVfCountBelongsToItsPf) {
    BootPf("t102");
    ASSERT_EQ(HwaEnableVirtualDevices(handle_, 5, TRUE), 0u);
    HWA_ADAPTER_HANDLE second = nullptr;
    ASSERT_EQ(HwaInitializeAdapter(Location(), nullptr, &second, kUpdateToolFlags), 0u);
    u32 count = 99;
    EXPECT_EQ(HwaGetVirtualDeviceLocations(second, nullptr, &count), 0xC86A0002u);
    EXPECT_EQ(count, 0u) << "another adapter enabled none";
    EXPECT_EQ(HwaGetVirtualDeviceLocations(handle_, nullptr, &count), 0xC86A0002u);
    EXPECT_EQ(count, 5u);
    ASSERT_EQ(HwaReleaseAdapter(second), 0u);
}

TEST_F(TundroVirt, LocationsFollowOffsetAndStrideAndFillOnlyTheArray) {
    for (unsigned function : {0u, 1u}) {
        BootPf("t104", "", function);
        ASSERT_EQ(HwaEnableVirtualDevices(handle_, 4, TRUE), 0u);
        std::array<HWA_DEVICE_LOCATION, 4> locations{};
        u32 count = 4;
        ASSERT_EQ(HwaGetVirtualDeviceLocations(handle_, locations.data(), &count), 0u);
        ASSERT_EQ(count, 4u);
        const HWA_DEVICE_LOCATION& vf2 = locations[2];
        EXPECT_EQ((vf2.Location >> 8) & 0x7Fu, 52u) << "0x180 >> 3 + 2 x stride 2";
        EXPECT_EQ(vf2.Location >> 15 & 1u, function) << "the PF's function bit";
        EXPECT_EQ(vf2.Location & 0xFFu, Adapter()->Location.Location & 0xFFu) << "the PF's bus";
        EXPECT_EQ(vf2.Signature, 0xA55A5AA5u);
        HWA_VIRTUAL_LOCATION_INFO info;
        std::memcpy(&info, vf2.DeviceInstanceId, sizeof(info));
        EXPECT_EQ(info.ParentLocation, Adapter()->Location.Location);
        EXPECT_EQ(info.VirtualKind, 3u);
        EXPECT_EQ(info.IsVirtual, 1u);
        HWA_DEVICE_LOCATION copy = vf2;
        EXPECT_EQ(_HwaTundroGetVirtualFunctionNumber(&copy), 18u);
        EXPECT_TRUE(_HwaTundroIsVirtualDevice(&copy));
        copy.Signature = 0;
        EXPECT_FALSE(_HwaTundroIsVirtualDevice(&copy)) << "not enumerated";

        // An array of two: two records, said so, and the count is what was filled.
        std::array<HWA_DEVICE_LOCATION, 3> small{};
        small[2].Location = 0xDEAD;
        count = 2;
        EXPECT_EQ(HwaGetVirtualDeviceLocations(handle_, small.data(), &count), 0xC86A0002u);
        EXPECT_EQ(count, 2u);
        EXPECT_EQ(small[1].Location, locations[1].Location);
        EXPECT_EQ(small[2].Location, 0xDEADu) << "nothing written past the array";
    }
}

TEST_F(TundroVirt, DeviceRecordOfAVfComesFromItsParent) {
    struct Case {
        const char* chip;
        HWA_STATUS status;
        u16 device;
    };
    for (const Case& c : {Case{"t102", 0, TUNDRO_DEV_ID_T102_VF_1}, Case{"t104", 0, TUNDRO_DEV_ID_T104_VF_1},
                          Case{"t105", 0xC86A4002u, 0}}) {
        BootPf(c.chip);
        const std::vector<HWA_DEVICE_LOCATION> locations = EnableVfs(2);
        ASSERT_EQ(locations.size(), 2u);
        HWA_DEVICE parent{};
        HWA_DEVICE_LOCATION pfLocation = Adapter()->Location;
        ASSERT_EQ(HwaGetDeviceInformation(&pfLocation, &parent), 0u);
        HWA_DEVICE device{};
        _HwaSetDebugMask(HWA_DEBUG_PCI);
        (void)Messages();
        EXPECT_EQ(_HwaTundroVirtGetDeviceInformation(locations[1], &device), c.status) << c.chip;
        if (c.status != 0) {
            char text[80];
            std::snprintf(text, sizeof(text), "Couldn't find a matching MAC type for the parent device: 0x%04x",
                          unsigned(parent.DeviceId));
            EXPECT_TRUE(Contains(Messages(), text)) << c.chip;
            continue;
        }
        EXPECT_EQ(+device.Signature, 0xA55A5AA5u);
        EXPECT_EQ(+device.DeviceId, c.device);
        EXPECT_EQ(+device.VendorId, +parent.VendorId);
        EXPECT_EQ(+device.SubsystemId, +parent.SubsystemId);
        EXPECT_EQ(+device.RevisionId, +parent.RevisionId);
        EXPECT_EQ(+device.ClassCode, 2u);
        EXPECT_EQ(+device.ResourceCount, 2u);
        EXPECT_EQ(+device.Resources[0].Address, +parent.Resources[0].Address);
        EXPECT_EQ(+device.Location.Location, locations[1].Location);
    }
    HWA_DEVICE device{};
    HWA_DEVICE_LOCATION plain{};
    EXPECT_EQ(_HwaTundroVirtGetDeviceInformation(plain, &device), 0xC86A4002u) << "not a VF location";
}

TEST_F(TundroVirt, AVfHoldsItsParentOpenAndHasNoNvm) {
    BootPf("t102", "mbx_pf_agent = true\n");
    const std::vector<HWA_DEVICE_LOCATION> locations = EnableVfs(4);
    const unsigned before = OpenAdapters();
    HWA_ADAPTER_HANDLE vf = OpenVf(locations[2], kUpdateToolFlags);
    ASSERT_NE(vf, nullptr);
    EXPECT_EQ(OpenAdapters(), before + 2) << "the VF and its own parent";
    HWA_ADAPTER_STRUCTURE* adapter = _HwaHandleToAdapterStructure(vf);
    EXPECT_TRUE(adapter->IsVirtual);
    EXPECT_EQ(adapter->VirtualFunctionNumber, 18u);
    EXPECT_EQ(adapter->MacType, 0x30064u);
    EXPECT_EQ(adapter->RegisterWindow, HwaGetRegisterSetAddress(adapter->ParentAdapter, nullptr))
        << "its parent's window";
    EXPECT_NE(adapter->ParentAdapter, handle_) << "a parent of its own";
    EXPECT_EQ(HwaGetModuleNumber(vf), 3u);
    u16 word = 0;
    EXPECT_EQ(HwaReadEeprom16(vf, 0, &word), 0xC86A0003u);
    EXPECT_EQ(HwaWriteEeprom16(vf, 0, 0), 0xC86A0003u);
    ReleaseVf(vf);
    EXPECT_EQ(OpenAdapters(), before) << "the parent goes with the VF";

    // A location whose routing number names no VF of the parent (below the first offset): refused after
    // the parent was opened, and the parent goes again.
    HWA_DEVICE_LOCATION stray = locations[0];
    stray.Location = (stray.Location & ~0x7F00u) | 2u << 8;
    (void)OpenVf(stray, kUpdateToolFlags, 0xC86A2002u);
    EXPECT_EQ(OpenAdapters(), before);
}

} // namespace
