// Virtual functions of a 10-gigabit PF on the xgbe model: enabling them, their locations and records, a
// VF opened as an adapter through its parent, and its operations through the translated registers.
#include <array>
#include <cstring>
#include <vector>

#include "device_api.h"
#include "device_api2.h"
#include "devicegen_i.h"
#include "devicegen_virt.h"
#include "hwaprim.h"
#include "hwbus_i.h"
#include "hwahost/sim.h"
#include "module3/shared/tundro_regs.h"
#include "module3/shared/tundro_vf.h"
#include "module3/tundro_resources.h"
#include "module3/tundro_rss.h"
#include "module3/tundro_virt.h"
#include "tundro_fixture.h"
#include "winhwbus_i.h"

namespace {

using tundrotest::kUpdateToolFlags;
using tundrotest::TundroTest;

// Both constants are byte offsets into PCI configuration space, read through Config(), not through
// the register window. They sit at +0x08 and +0x10 of an SR-IOV capability that starts at 0x160.
constexpr u16 kSriovControl = 0x168;
constexpr u16 kNumVfs = 0x170;

// Boots a PF on the model and keeps the handles of the VFs opened under it. Expectations read the
// model's registers and configuration space directly, so they do not depend on the library calls
// under test.
class TundroVirt : public TundroTest {
  protected:
    // The VFs are released before the base fixture tears down, because each of them still holds a
    // parent adapter open on the same device.
    void TearDown() override {
        for (HWA_ADAPTER_HANDLE vf : vfs_) {
            (void)HwaReleaseAdapter(vf);
        }
        vfs_.clear();
        TundroTest::TearDown();
    }

    // `keys` is extra model configuration, one "name = value" line per key with its newline. The
    // ASSERT ends this helper, not the test that calls it.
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
        // The PF must be open. `n` goes in as the capacity of the array and comes back as the
        // number of records filled, so the resize leaves no blank locations behind.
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
        // A handle is recorded when the open was meant to succeed and did, so TearDown has no
        // failed open to release.
        if (expected == 0 && vf != nullptr) {
            vfs_.push_back(vf);
        }
        return vf;
    }
    // Counts the used entries among the 128 of the adapter handle table. A parent opened on behalf
    // of a VF takes an entry too, so comparing the count before and after shows a leaked parent.
    static unsigned OpenAdapters() {
        unsigned open = 0;
        for (u32 i = 0; i < 128; i++) {
            open += _HwaGetAdapterHandleTableEntry(i) != nullptr ? 1 : 0;
        }
        return open;
    }
    // For a VF that has to go before the test ends. The handle must have come from OpenVf: it is
    // erased from vfs_ so that TearDown does not release it twice, and erasing a handle that is
    // not there would be undefined.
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
    // Bit 0 is VF Enable and bit 3 is VF Memory Space Enable, hence the mask 0x9.
    EXPECT_EQ(Config(kSriovControl) & 0x9u, 0x9u) << "VF memory space and VF enable";
    EXPECT_EQ(Peek(0x5818) & 0xAu, 0xAu);
    EXPECT_EQ(Peek(0x51B0) & 1u, 1u);
    EXPECT_EQ(Peek(0x898) & 0xC000u, 0x8000u);

    u8 pf[6] = {};
    ASSERT_EQ(HwaReadAdapterMacAddress(handle_, pf), 0u);
    // The numbers fall on both sides of 32 because the pool mask is 64 bits wide. VF 40 has the
    // address derived with 41, sits in entry 41 and is steered by bit 40, in the upper half.
    for (u32 vf : {0u, 31u, 40u, 63u}) {
        u8 expected[6] = {};
        ASSERT_EQ(HwaDeriveMacAddress(pf, vf + 1, expected), 0u);
        EXPECT_EQ(Model().addressEntry(expected), int(vf + 1)) << "VF " << vf;
        EXPECT_EQ(Model().addressPools(expected), 1ull << vf) << "VF " << vf << " steered to its own pool";
    }

    u32 count = 0;
    // A null array makes this a size query. It returns 0xC86A0002 even when the count is 0, as
    // after the disabling below, so the count has to be looked at and not the status.
    EXPECT_EQ(HwaGetVirtualDeviceLocations(handle_, nullptr, &count), 0xC86A0002u);
    EXPECT_EQ(count, 64u);

    // VFs already on: neither the capability nor the registers are touched again, but the count follows.
    hwahost::sim::ClearTrace();
    ASSERT_EQ(HwaEnableVirtualDevices(handle_, 3, TRUE), 0u);
    // The two numbers part here: the capability stays at the 64 it was enabled with, while the
    // adapter's own count becomes 3, and the locations are listed by the latter.
    EXPECT_EQ(Config(kNumVfs, 2), 64u);
    EXPECT_TRUE(kestrup_test::RegisterWritesTo(0x5818).empty());
    EXPECT_TRUE(kestrup_test::RegisterWritesTo(0xA608).empty());
    EXPECT_EQ(HwaGetVirtualDeviceLocations(handle_, nullptr, &count), 0xC86A0002u);
    EXPECT_EQ(count, 3u);

    // Disabling undoes both sides, the capability in configuration space and the PF's registers,
    // and sets the adapter's count back to 0.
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
    // The same location is opened a second time, so two adapters share one device. A count taken
    // from the device would be the same for both; each adapter has to answer with what it enabled
    // itself.
    ASSERT_EQ(HwaInitializeAdapter(Location(), nullptr, &second, kUpdateToolFlags), 0u);
    u32 count = 99;
    EXPECT_EQ(HwaGetVirtualDeviceLocations(second, nullptr, &count), 0xC86A0002u);
    EXPECT_EQ(count, 0u) << "another adapter enabled none";
    EXPECT_EQ(HwaGetVirtualDeviceLocations(handle_, nullptr, &count), 0xC86A0002u);
    EXPECT_EQ(count, 5u);
    ASSERT_EQ(HwaReleaseAdapter(second), 0u);
}

// A PF whose VF Enable never sets has brought no VF up, however many it was asked for: none is listed.
TEST_F(TundroVirt, VfsTheDeviceNeverBroughtUpAreNotListed) {
    BootPf("t102", "sriov_vfs_never_enable = true\n");
    // Enabling reports success although the enable bit does not stick, so a caller learns of it
    // from the empty list and not from this status.
    ASSERT_EQ(HwaEnableVirtualDevices(handle_, 2, TRUE), 0u);
    ASSERT_EQ(Config(kSriovControl) & 1u, 0u);
    u32 count = 99;
    EXPECT_EQ(HwaGetVirtualDeviceLocations(handle_, nullptr, &count), 0xC86A0002u);
    EXPECT_EQ(count, 0u);
    std::array<HWA_DEVICE_LOCATION, 2> locations{};
    count = 2;
    // With a real array an empty list is a success with count 0, unlike the null query above,
    // which returns 0xC86A0002 for the same count.
    EXPECT_EQ(HwaGetVirtualDeviceLocations(handle_, locations.data(), &count), 0u);
    EXPECT_EQ(count, 0u);
}

TEST_F(TundroVirt, LocationsFollowOffsetAndStrideAndFillOnlyTheArray) {
    // Both functions of the chip are tried because a VF's routing id is counted from its own PF's,
    // so function 1 moves every VF by one.
    for (unsigned function : {0u, 1u}) {
        BootPf("t104", "", function);
        ASSERT_EQ(HwaEnableVirtualDevices(handle_, 4, TRUE), 0u);
        std::array<HWA_DEVICE_LOCATION, 4> locations{};
        u32 count = 4;
        ASSERT_EQ(HwaGetVirtualDeviceLocations(handle_, locations.data(), &count), 0u);
        ASSERT_EQ(count, 4u);
        const HWA_DEVICE_LOCATION& vf2 = locations[2];
        // The VF's routing id: the PF's plus the first offset 0x180 plus 2 x stride 2, into the next bus.
        const u32 pf = Adapter()->Location.Location;
        // A routing id is bus in bits 15-8, device in bits 7-3 and function in bits 2-0. For a PF
        // at device 0, function 1 the sum is 0x185 above the start of its bus: one bus up, and the
        // low byte 0x85 is device 16, function 5.
        const u32 routing =
            (HWA_LOCATION_BUS(pf) << 8 | HWA_LOCATION_DEVICE(pf) << 3 | HWA_LOCATION_FUNCTION(pf)) + 0x180 +
            2 * 2;
        EXPECT_EQ(HWA_LOCATION_BUS(vf2.Location), routing >> 8);
        EXPECT_EQ(HWA_LOCATION_DEVICE(vf2.Location), (routing >> 3) & 0x1Fu);
        EXPECT_EQ(HWA_LOCATION_FUNCTION(vf2.Location), routing & 7u);
        EXPECT_EQ(vf2.Signature, 0xA55A5AA5u);
        // There the VF answers: its class is its PF's, its ids read all ones.
        HWA_DEVICE_LOCATION at = vf2;
        u32 classRevision = 0, ids = 0;
        // The index counts 32-bit words, so 2 is byte offset 8, the same class and revision word
        // that Config(0x08) reads from the PF.
        EXPECT_EQ(HwaReadPciConfig32(&at, 2, &classRevision), 0u);
        EXPECT_EQ(classRevision, Config(0x08)) << "the VF answers at its location";
        EXPECT_EQ(HwaReadPciConfig32(&at, 0, &ids), 0u);
        EXPECT_EQ(ids, 0xFFFFFFFFu);
        HWA_VIRTUAL_LOCATION_INFO info;
        // The link from a VF to its parent travels in the bytes of DeviceInstanceId. They are
        // copied out, since that field is not declared as this structure.
        std::memcpy(&info, vf2.DeviceInstanceId, sizeof(info));
        EXPECT_EQ(info.ParentLocation, Adapter()->Location.Location);
        EXPECT_EQ(info.VirtualKind, 3u);
        EXPECT_EQ(info.IsVirtual, 1u);
        HWA_DEVICE_LOCATION copy = vf2;
        // The function number is not the VF's index: index 2 gives 18 here, under either PF
        // function.
        EXPECT_EQ(_HwaTundroGetVirtualFunctionNumber(&copy), 18u);
        EXPECT_TRUE(_HwaTundroIsVirtualDevice(&copy));
        // The parent information is still in the copy, so this shows that the signature is needed
        // as well before a location counts as virtual.
        copy.Signature = 0;
        EXPECT_FALSE(_HwaTundroIsVirtualDevice(&copy)) << "not enumerated";

        // An array of two: two records, said so, and the count is what was filled.
        std::array<HWA_DEVICE_LOCATION, 3> small{};
        // The array has three records but the call is told of two; the third holds a marker that
        // would be lost if the call wrote all the VFs it knows.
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
    for (const Case& c :
         {Case{"t102", 0, TUNDRO_DEV_ID_T102_VF_1}, Case{"t104", 0, TUNDRO_DEV_ID_T104_VF_1},
          Case{"t105", 0, TUNDRO_DEV_ID_T105_VF_1}, Case{"t106_x", 0, TUNDRO_DEV_ID_T106_X_VF_1},
          Case{"t106_a", 0, TUNDRO_DEV_ID_T106_A_VF_1}, Case{"t101", 0xC86A4002u, 0}}) {
        BootPf(c.chip);
        // Replaced by the enumerated locations on chips that have VFs. For the other chip the
        // blank pair is filled in by hand, with 0x00020180 laid out as in the SR-IOV capability:
        // stride 2 in the upper half, first offset 0x180 in the lower.
        std::vector<HWA_DEVICE_LOCATION> locations(2);
        if (c.status == 0) {
            locations = EnableVfs(2);
        } else {
            // A chip without VFs: a VF location made up under it.
            for (u32 i = 0; i < 2; i++)
                _HwaVirtMakeLocation(&locations[i], Adapter()->Location.Location, 0x00020180u, i, 3);
        }
        ASSERT_EQ(locations.size(), 2u);
        HWA_DEVICE parent{};
        HWA_DEVICE_LOCATION pfLocation = Adapter()->Location;
        // The parent's record is read on its own as the reference, because the VF's configuration
        // space gives all ones for its ids.
        ASSERT_EQ(HwaGetDeviceInformation(&pfLocation, &parent), 0u);
        HWA_DEVICE device{};
        // The mask has to be on before the call for the message to be logged, and the log is
        // drained next so that text from the boot cannot satisfy the check.
        _HwaSetDebugMask(HWA_DEBUG_PCI);
        (void)Messages();
        EXPECT_EQ(_HwaTundroVirtGetDeviceInformation(locations[1], &device), c.status) << c.chip;
        if (c.status != 0) {
            char text[80];
            std::snprintf(text, sizeof(text),
                          "Couldn't find a matching MAC type for the parent device: 0x%04x",
                          unsigned(parent.DeviceId));
            EXPECT_TRUE(Contains(Messages(), text)) << c.chip;
            continue;
        }
        // The unary plus turns each field into a temporary value. EXPECT_EQ takes its arguments by
        // reference, which a packed or bit-field member cannot supply.
        EXPECT_EQ(+device.Signature, 0xA55A5AA5u);
        EXPECT_EQ(+device.DeviceId, c.device);
        EXPECT_EQ(+device.VendorId, +parent.VendorId);
        EXPECT_EQ(+device.SubsystemId, +parent.SubsystemId);
        EXPECT_EQ(+device.RevisionId, +parent.RevisionId);
        EXPECT_EQ(+device.ClassCode, 2u);
        EXPECT_EQ(+device.ResourceCount, 2u);
        // The VF has the parent's first resource address but its own location: its registers are
        // reached through the PF's window.
        EXPECT_EQ(+device.Resources[0].Address, +parent.Resources[0].Address);
        EXPECT_EQ(+device.Location.Location, locations[1].Location);
    }
    // A zeroed location has no signature and no parent information, so it is refused without a
    // parent to look at.
    HWA_DEVICE device{};
    HWA_DEVICE_LOCATION plain{};
    EXPECT_EQ(_HwaTundroVirtGetDeviceInformation(plain, &device), 0xC86A4002u) << "not a VF location";
}

TEST_F(TundroVirt, AVfHoldsItsParentOpenAndHasNoNvm) {
    BootPf("t102", "mbx_pf_agent = true\n");
    const std::vector<HWA_DEVICE_LOCATION> locations = EnableVfs(4);
    // Taken after the PF is open and its VFs are enabled, so the difference is due to the VF
    // alone.
    const unsigned before = OpenAdapters();
    HWA_ADAPTER_HANDLE vf = OpenVf(locations[2], kUpdateToolFlags);
    ASSERT_NE(vf, nullptr);
    EXPECT_EQ(OpenAdapters(), before + 2) << "the VF and its own parent";
    HWA_ADAPTER_STRUCTURE* adapter = _HwaHandleToAdapterStructure(vf);
    EXPECT_TRUE(adapter->IsVirtual);
    EXPECT_EQ(adapter->VirtualFunctionNumber, 18u);
    EXPECT_EQ(adapter->MacType, 0x30064u);
    // Sharing the window is why a VF's register offsets need translating: used as they are, they
    // would land on registers of the PF.
    EXPECT_EQ(adapter->RegisterWindow, HwaGetRegisterSetAddress(adapter->ParentAdapter, nullptr))
        << "its parent's window";
    EXPECT_NE(adapter->ParentAdapter, handle_) << "a parent of its own";
    EXPECT_EQ(HwaGetModuleNumber(vf), 3u);
    u16 word = 0;
    EXPECT_EQ(HwaReadEeprom16(vf, 0, &word), 0xC86A0003u);
    EXPECT_EQ(HwaWriteEeprom16(vf, 0, 0), 0xC86A0003u);
    ReleaseVf(vf);
    EXPECT_EQ(OpenAdapters(), before) << "the parent goes with the VF";

    // A location whose index names no VF of the parent: refused after
    // the parent was opened, and the parent goes again.
    HWA_DEVICE_LOCATION stray = locations[0];
    HWA_VIRTUAL_LOCATION_INFO strayInfo;
    std::memcpy(&strayInfo, stray.DeviceInstanceId, sizeof(strayInfo));
    // Valid indices run from 0 to 63, so 64 is the first one out of range. The rest of the
    // location stays intact, which lets the open get as far as the parent before it fails.
    strayInfo.VirtualIndex = 64;
    std::memcpy(stray.DeviceInstanceId, &strayInfo, sizeof(strayInfo));
    (void)OpenVf(stray, kUpdateToolFlags, 0xC86A2002u);
    EXPECT_EQ(OpenAdapters(), before);
}

// A PF with four VFs and the scripted PF driver, and VF 2 opened with `flags`.
class TundroVfAdapter : public TundroVirt {
  protected:
    // The PF driver is scripted by the first key, and `keys` adds to it. A failed ASSERT leaves
    // this helper with the test body still running, so vf_ may be null there.
    void OpenVf2(u32 flags, const std::string& keys = "") {
        BootPf("t102", "mbx_pf_agent = true\n" + keys);
        locations_ = EnableVfs(4);
        ASSERT_EQ(locations_.size(), 4u);
        vf_ = OpenVf(locations_[2], flags);
        ASSERT_NE(vf_, nullptr);
    }
    HWA_ADAPTER_STRUCTURE* VfAdapter() const { return _HwaHandleToAdapterStructure(vf_); }
    HWA_TUNDRO_ADAPTER_INTERFACE* VfInterface() const { return _HwaTundroGetInterface(VfAdapter()); }
    // Counts the reset requests from VF 2 since the boot. The request type is the low 16 bits of
    // the first word, 1 for a reset; the upper bits are masked off. The count is cumulative, so a
    // repeated handshake shows as one more.
    unsigned ResetRequests() {
        unsigned n = 0;
        for (const auto& r : Sriov().pfAgent().requests()) {
            n += r.vf == 2 && (r.words[0] & 0xFFFFu) == 1 ? 1 : 0;
        }
        return n;
    }

    std::vector<HWA_DEVICE_LOCATION> locations_;
    // Also listed in vfs_, which is what releases it; it must not be released a second time
    // through this member.
    HWA_ADAPTER_HANDLE vf_ = nullptr;
};

TEST_F(TundroVfAdapter, UpdateToolFlagsStartWithTheHandshakeAndWithoutRings) {
    OpenVf2(0x60000000);
    EXPECT_TRUE(VfAdapter()->Stopped);
    ASSERT_EQ(HwaStartAdapter(vf_), 0u);
    EXPECT_FALSE(VfAdapter()->Stopped);
    EXPECT_EQ(ResetRequests(), 1u) << "the VF asked its PF driver for its address";
    u8 pf[6] = {};
    ASSERT_EQ(HwaReadAdapterMacAddress(handle_, pf), 0u);
    u8 expected[6] = {};
    // VF 2 uses number 3, its index plus one, the same rule by which the PF filled its address
    // entries when it enabled the VFs.
    ASSERT_EQ(HwaDeriveMacAddress(pf, 3, expected), 0u);
    EXPECT_EQ(std::memcmp(VfInterface()->hw.mac.perm_addr, expected, 6), 0) << "the address of entry 3";
    u8 address[6] = {};
    ASSERT_EQ(HwaReadAdapterMacAddress(vf_, address), 0u);
    EXPECT_EQ(std::memcmp(address, expected, 6), 0);
    EXPECT_EQ(VfInterface()->tx_queues[0].descriptor_ring, nullptr) << "no rings without transmit/receive";
    EXPECT_EQ(Peek(0x51E0), 0xFFFFFFFFu) << "every pool may receive";
    EXPECT_EQ(Peek(0x8114), 0xFFFFFFFFu);

    // Started: a second start does nothing; a reset repeats the handshake.
    ASSERT_EQ(HwaStartAdapter(vf_), 0u);
    EXPECT_EQ(ResetRequests(), 1u);
    ASSERT_EQ(HwaResetAdapter(vf_), 0u);
    EXPECT_EQ(ResetRequests(), 2u);
}

// A VF whose reset never ends (the mailbox shows reset in progress for good) is not started: the start
// and a reset fail with "Adapter reset failed" and leave it stopped, without a handshake.
TEST_F(TundroVfAdapter, AResetThatNeverEndsFailsTheStart) {
    OpenVf2(0x60000000, "vf_reset_stuck = true\n");
    // The start gives up before the handshake, so the request count below stays 0. The reset takes
    // the same path and fails with the same status.
    EXPECT_EQ(HwaStartAdapter(vf_), 0xC86A2005u);
    EXPECT_TRUE(VfAdapter()->Stopped);
    EXPECT_EQ(HwaResetAdapter(vf_), 0xC86A2005u);
    EXPECT_TRUE(VfAdapter()->Stopped);
    EXPECT_EQ(ResetRequests(), 0u) << "no handshake with a VF still in reset";
}

// The PF driver's reset reply hands out a group address (one the VF asked for): the VF keeps the address
// of its receive-address entry instead.
TEST_F(TundroVfAdapter, AGroupAddressFromThePfDriverIsNotTaken) {
    OpenVf2(0x60000000);
    ASSERT_EQ(HwaStartAdapter(vf_), 0u);
    u8 expected[6] = {};
    // Saved before the reset, which is what would overwrite it with the group address.
    std::memcpy(expected, VfInterface()->hw.mac.perm_addr, 6);
    // The lowest bit of the first byte, set in 0x01, marks an Ethernet address as a group address.
    u8 group[6] = {0x01, 0x00, 0x5E, 0x00, 0x00, 0x01};
    ASSERT_EQ(tundro_set_rar_vf(&VfInterface()->hw, 0, group, 0, 0), 0);
    ASSERT_EQ(HwaResetAdapter(vf_), 0u);
    // The second request proves that the handshake ran again, so the unchanged address below is a
    // choice and not a reset that did nothing.
    EXPECT_EQ(ResetRequests(), 2u);
    EXPECT_EQ(std::memcmp(VfInterface()->hw.mac.perm_addr, expected, 6), 0);
}

// Queue numbers past the VF's one queue pair have no translation: the queue steps leave the PF's
// registers of those offsets alone.
TEST_F(TundroVfAdapter, QueuesPastTheVfsOwnReachNoPfRegister) {
    OpenVf2(0x60000000);
    const u32 pfQueueControl = 0x2128; // untranslated transmit control of VF queue 4
    // Bit 25 is the queue enable. With it set at the untranslated offset, a query for VF queue 4
    // that skipped the translation would answer TRUE.
    ASSERT_EQ(HwaWriteMacRegister32(handle_, pfQueueControl, 1u << 25), 0u);
    EXPECT_FALSE(HwaIsQueueEnabled(vf_, 4, TRUE));
    EXPECT_FALSE(HwaIsQueueEnabled(vf_, 1, FALSE));
    // These start at 0x2000 + 0x40 x 4, where a setup of queue 4 would write the ring's address
    // and length if the offsets went through unchanged.
    const u32 before[3] = {Peek(0x2100), Peek(0x2104), Peek(0x2108)};
    // 0x1014 + 0x40 x 9 is 0x1254: VF 2 starts at the PF's queue 8, so its receive queue 1 would
    // be queue 9.
    const u32 srrctl = Peek(0x1254); // receive queue 1 of VF index 2
    HWA_TUNDRO_TX_QUEUE record = {};
    // No ring stands behind this address; it is a value that would show up at 0x2100 if it were
    // written. The record starts zeroed, so a tail_register of 0 means the setup left it alone.
    record.descriptor_ring_physical = 0x12345000;
    record.descriptor_count = 8;
    _HwaTundroVirtSetupTxRing(vf_, &record, 4);
    EXPECT_EQ(record.tail_register, 0u);
    EXPECT_EQ(Peek(0x2100), before[0]);
    EXPECT_EQ(Peek(0x2104), before[1]);
    EXPECT_EQ(Peek(0x2108), before[2]);
    EXPECT_EQ(_HwaTundroVirtSetRxQueueDefaults(VfAdapter(), 1), HWA_PARAMETER_INVALID);
    EXPECT_EQ(Peek(0x1254), srrctl);
}

TEST_F(TundroVfAdapter, TransmitReceiveFlagsAloneAllocateRingsWithoutTheHandshake) {
    OpenVf2(0x80000000);
    ASSERT_EQ(HwaStartAdapter(vf_), 0u);
    EXPECT_EQ(ResetRequests(), 0u);
    const HWA_TUNDRO_TX_QUEUE& tx = VfInterface()->tx_queues[0];
    const HWA_TUNDRO_RX_QUEUE& rx = VfInterface()->rx_queues[0];
    ASSERT_NE(tx.descriptor_ring, nullptr);
    ASSERT_NE(rx.descriptor_ring, nullptr);
    // VF 2's queue 0 is the PF's queue 8.
    EXPECT_EQ(Peek(0x6000 + 0x40 * 8), u32(tx.descriptor_ring_physical));
    // The length register counts bytes, 16 for each descriptor.
    EXPECT_EQ(Peek(0x6008 + 0x40 * 8), tx.descriptor_count * 16);
    EXPECT_EQ(Peek(0x1000 + 0x40 * 8), u32(rx.descriptor_ring_physical));
    // The tail stands one short of the ring's size. Head and tail equal means an empty ring, so
    // one descriptor is held back.
    EXPECT_EQ(Peek(0x1018 + 0x40 * 8), rx.descriptor_count - 1);
    EXPECT_EQ(Peek(0x6000), 0u) << "the PF's own queue 0 untouched";
    EXPECT_EQ(tx.descriptor_type, 1u);
}

TEST_F(TundroVfAdapter, LoopbackRoundTripThroughTheTranslatedQueues) {
    // 0xE0000000 is 0x60000000 and 0x80000000 together: the handshake that supplies the address,
    // and the rings. The round trip needs both.
    OpenVf2(0xE0000000);
    ASSERT_EQ(HwaStartAdapter(vf_), 0u);
    EXPECT_EQ(Peek(0xF008) & 0x19000000u, 0x19000000u) << "VF 2's pool defaults";
    // The shift binds tighter than the mask, so this is the two-bit field at bits 25 and 26 of
    // 0x1214.
    EXPECT_EQ(Peek(0x1014 + 0x40 * 8) >> 25 & 3u, 1u) << "advanced descriptors in the PF's SRRCTL 8";
    // Loopback is a setting of the whole MAC, so it is made through the PF's handle, keeping the
    // register's other bits. It has to be on before the frame is sent.
    ASSERT_EQ(HwaWriteMacRegister32(handle_, 0x4240, Peek(0x4240) | 0x8000u), 0u) << "MAC loopback";
    ASSERT_EQ(HwaSetTransmitUnit(vf_, TRUE), 0u);
    ASSERT_EQ(HwaSetReceiveUnit(vf_, TRUE), 0u);
    EXPECT_TRUE(HwaIsQueueEnabled(vf_, 0, TRUE));
    EXPECT_TRUE(HwaIsQueueEnabled(vf_, 0, FALSE));

    std::vector<u8> frame(96);
    // The frame is addressed to the VF itself, with the address the start obtained, so that the
    // looped frame is steered back to this VF's pool.
    std::memcpy(frame.data(), VfInterface()->hw.mac.perm_addr, 6);
    std::memcpy(frame.data() + 6, VfInterface()->hw.mac.perm_addr, 6);
    // 0x88B5 is an EtherType set aside for local experiments, so no protocol handling is expected
    // to touch the frame.
    frame[12] = 0x88;
    frame[13] = 0xB5;
    for (std::size_t i = 14; i < frame.size(); i++) {
        frame[i] = u8(i);
    }
    ASSERT_EQ(HwaTransmitDataOnQueueAndConfirm(vf_, 0, frame.data(), u32(frame.size()), 20, nullptr), 0u);
    // The frame has arrived by now, but the tail stays where it was until the descriptor is read
    // and given back.
    EXPECT_EQ(Peek(0x1018 + 0x40 * 8), VfInterface()->rx_queues[0].descriptor_count - 1);
    std::vector<u8> received(2048);
    // In: the room in the buffer. Out: the length of the frame.
    u32 length = u32(received.size());
    u32 status = 0;
    ASSERT_EQ(HwaReceiveDataOnQueue(vf_, 0, received.data(), &length, &status), 0u);
    ASSERT_EQ(length, frame.size());
    EXPECT_EQ(std::memcmp(received.data(), frame.data(), frame.size()), 0);
    EXPECT_EQ(Peek(0x1018 + 0x40 * 8), 0u) << "descriptor 0 given back through the PF's tail 8";
    EXPECT_EQ(VfInterface()->rx_queues[0].next_to_clean, 1u);
}

TEST_F(TundroVfAdapter, CountersWrapIntoSixtyFourBits) {
    struct Step {
        u32 reading;
        u64 total;
    };
    u64 counter = 0;
    u32 wraps = 0;
    // A reading below the low half of the total means the 32-bit register wrapped, which adds
    // 2^32: 0xFFFFFFF0 then 0x10 gives 0x100000010. The equal reading is no wrap, and 0x5 after
    // 0x10 is the second one, giving 0x200000005.
    for (const Step& s : {Step{0xFFFFFFF0u, 0xFFFFFFF0ull}, Step{0x10, 0x100000010ull},
                          Step{0x10, 0x100000010ull}, Step{0x5, 0x200000005ull}}) {
        _HwaTundroAccumulateCounter(&counter, s.reading, &wraps);
        EXPECT_EQ(counter, s.total) << std::hex << s.reading;
    }

    OpenVf2(0x60000000);
    Sriov().counters(2).txPackets = 0xFFFFFFF0u;
    Sriov().counters(2).rxPackets = 7;
    ASSERT_EQ(HwaUpdateTotalPacketCounts(vf_, TRUE, TRUE), 0u);
    Sriov().counters(2).txPackets = 0x10;
    // The second update asks for the transmit side alone, so the receive total keeps its 7.
    ASSERT_EQ(HwaUpdateTotalPacketCounts(vf_, TRUE, FALSE), 0u);
    EXPECT_EQ(VfInterface()->statistics[81], 0x100000010ull) << "total transmitted";
    EXPECT_EQ(VfInterface()->statistics[80], 7u) << "total received";
    EXPECT_EQ(VfAdapter()->VirtualCounterWraps[2], 1u);

    // 200 counters of 8 bytes are the 1600 bytes the call requires; one byte less is refused.
    std::vector<u64> block(200);
    // Entry 81 holds 0x100000010 from above, so a 42 in the block's entry 81 can have come from
    // entry 61 alone.
    VfInterface()->statistics[61] = 42;
    EXPECT_EQ(HwaGetAdapterStatistics(vf_, block.data(), 1599), 0xC86A0002u);
    ASSERT_EQ(HwaGetAdapterStatistics(vf_, block.data(), 1600), 0u);
    EXPECT_EQ(block[81], 42u) << "the total follows the good-packet counter";
    EXPECT_EQ(_HwaTundroVirtGetAdapterStatistics(vf_, nullptr, 1600), 1u);
}

TEST_F(TundroVfAdapter, LinkFromTheVfLinkRegisterAndChangesPerAdapter) {
    OpenVf2(0x60000000);
    // Opened before the link register changes, so that both adapters exist when the change
    // happens.
    HWA_ADAPTER_HANDLE other = OpenVf(locations_[1], 0x60000000);
    ASSERT_NE(other, nullptr);
    Poke(0x42A4, 0x40000080u | 0x20000000u);
    HWA_LINK_STATE state{};
    ASSERT_EQ(HwaGetLinkState(vf_, &state), 0u);
    EXPECT_EQ(state.LinkEstablished, 1u);
    EXPECT_EQ(state.LinkSpeedDuplex, 0x80u);
    EXPECT_EQ(state.MediaType, 5u);
    EXPECT_TRUE(HwaHasLinkStatusChanged(vf_));
    // Asking uses the change up. Reading the link state beforehand did not, and the other adapter
    // still has its own change to report.
    EXPECT_FALSE(HwaHasLinkStatusChanged(vf_));
    EXPECT_TRUE(HwaHasLinkStatusChanged(other)) << "each VF adapter sees the change once";
    // 0x40000000 stays set, so the link remains up; the reported speed going from 0x80 to 0x20 is
    // enough to count as a change.
    Poke(0x42A4, 0x40000000u);
    ASSERT_EQ(HwaGetLinkState(vf_, &state), 0u);
    EXPECT_EQ(state.LinkSpeedDuplex, 0x20u);
    EXPECT_TRUE(HwaHasLinkStatusChanged(vf_));
    u32 offloads = 0;
    ASSERT_EQ(HwaUpdateOffloadCapabilities(vf_), 0u);
    offloads = VfAdapter()->OffloadCapabilities;
    EXPECT_EQ(offloads, 0x2055u);
}

TEST_F(TundroVfAdapter, DescriptorTypesAreForcedToAdvanced) {
    OpenVf2(0xE0000000);
    _HwaSetDebugMask(HWA_DEBUG_START_STOP_RESET);
    (void)Messages();
    // Set to another type first, so that the 1 found afterwards must come from the call.
    VfInterface()->tx_queues[0].descriptor_type = 0;
    // An unsupported request is not an error: the call succeeds, logs the type asked for and
    // stores 1.
    ASSERT_EQ(HwaSetTxDescriptorType(vf_, 3), 0u);
    EXPECT_TRUE(Contains(Messages(),
                         "_HwaTundroVirtSetTxDescriptorType forcing advanced descriptor type. 3 was "
                         "requested."));
    EXPECT_EQ(VfInterface()->tx_queues[0].descriptor_type, 1u);
    ASSERT_EQ(HwaStartAdapter(vf_), 0u);
    EXPECT_EQ(HwaSetCurrentRxQueue(vf_, 0), 0xC86A2001u) << "queue 0 has its ring";
    EXPECT_EQ(_HwaTundroVirtSetCurrentTxQueue(vf_, 1), 1u) << "a VF has one queue";
}

TEST_F(TundroVfAdapter, MailboxMessagesBothWays) {
    OpenVf2(0x60000000);
    ASSERT_EQ(HwaStartAdapter(vf_), 0u);
    // The VF asks for a VLAN and reads the PF driver's answer.
    struct {
        // The library is handed the bare address, so the order and widths of these fields are part
        // of the interface. On the PF's handle `function` picks the VF's mailbox.
        u16 function;
        u16 size;
        u32 words[16];
    } message{};
    // The size counts 32-bit words, not bytes.
    message.size = 2;
    message.words[0] = 4 | 1u << 16;
    message.words[1] = 100;
    ASSERT_EQ(HwaSendMailboxMessage(vf_, &message), 0u);
    ASSERT_EQ(HwaReceiveMailboxMessage(vf_, &message), 0u);
    // The mask keeps bit 31, the acknowledgement, and the request type in the low half; the bits
    // between them are left out of the comparison.
    EXPECT_EQ(message.words[0] & 0x8000FFFFu, 0x80000004u) << "acknowledged VLAN request";

    // The PF speaks to VF 20 (taken by the scripted VF driver) and hears from it: VF 20's message bit is
    // in the second cause register.
    Sriov().knobs().vfAgent = true;
    std::memset(&message, 0, sizeof(message));
    message.function = 20;
    message.size = 2;
    message.words[0] = 0x1234;
    message.words[1] = 0x5678;
    ASSERT_EQ(HwaSendMailboxMessage(handle_, &message), 0u);
    // Gives the scripted VF driver time to take the message. The ASSERT that follows guards
    // back(), which is undefined on an empty list.
    HwaDelayMilliseconds(1);
    ASSERT_FALSE(Sriov().vfAgent().received().empty());
    EXPECT_EQ(Sriov().vfAgent().received().back().vf, 20u);
    EXPECT_EQ(Sriov().vfAgent().received().back().words[1], 0x5678u);
    const std::array<u32, 2> words = {0xAB, 0xCD};
    ASSERT_TRUE(Sriov().vfAgent().post(20, words));
    // Cleared so that the 0xCD below can have come from nothing but the mailbox. `function` stays
    // 20 and selects whose message is read.
    message.words[0] = message.words[1] = 0;
    ASSERT_EQ(HwaReceiveMailboxMessage(handle_, &message), 0u);
    EXPECT_EQ(message.words[1], 0xCDu);

    // A VF number beyond the 64 mailboxes touches nothing.
    message.function = 64;
    // The trace is emptied so that what it holds afterwards belongs to the two refused calls; the
    // number has to be checked before a register offset is made from it.
    hwahost::sim::ClearTrace();
    EXPECT_EQ(HwaSendMailboxMessage(handle_, &message), 1u);
    EXPECT_EQ(HwaReceiveMailboxMessage(handle_, &message), 1u);
    EXPECT_TRUE(kestrup_test::TraceAccesses().empty());
    // Nothing from VF 5 within the wait.
    message.function = 5;
    EXPECT_EQ(HwaReceiveMailboxMessage(handle_, &message), 0xC86A0004u);
}

TEST_F(TundroVfAdapter, AStalledPfDriverTimesTheVfOut) {
    // The adapter is left unstarted, because a start with these flags begins with a handshake that
    // needs the PF driver's answer.
    OpenVf2(0x60000000, "mbx_agent_stall = true\n");
    struct {
        u16 function;
        u16 size;
        u32 words[16];
    } message{};
    message.size = 1;
    message.words[0] = 3;
    // Sending fails by itself, without waiting for a receive: it needs the other side to take the
    // message. The status is the one a PF gets when a VF stays silent.
    EXPECT_EQ(HwaSendMailboxMessage(vf_, &message), 0xC86A0004u);
    EXPECT_EQ(HwaReceiveMailboxMessage(vf_, &message), 0xC86A0004u);
}

} // namespace
