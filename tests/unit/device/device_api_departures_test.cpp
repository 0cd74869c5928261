// The public device API entries that answer otherwise than the standard pattern: other answers for a
// bad handle or an empty operation, fallbacks, default time-outs, held-ownership flags, event
// callbacks, delays and debug lines.
#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "device_api_fixture.h"
#include "hwahost/sim.h"
#include "hwasim/machine.h"
#include "hwaioctllib.h"
#include "hwbus_i.h"

namespace {

using deviceapitest::DeviceApiTest;
using deviceapitest::g_recording;
using deviceapitest::kRecordedAnswer;
using deviceapitest::PA;
using deviceapitest::PB;
using deviceapitest::U;
using H = HWA_ADAPTER_HANDLE;

#define INSTALL DEVICE_API_INSTALL

// One row of the table that the first test walks. The install and call members have one shape for
// all rows, so a single loop can drive entries whose own parameters and return types differ.
struct Departure {
    const char* name;
    void (*install)(HWA_ADAPTER_FUNCTIONS*, bool);
    std::function<std::uint64_t(H)> call;
    // Both expected answers are 64 bits wide so that a BOOLEAN, a 16-bit or 32-bit value and a
    // status can be compared in one type. 0xFFFF for the media type therefore means exactly 0xFFFF
    // and not a sign-extended -1.
    std::uint64_t badHandleAnswer;
    // The answer for a good handle whose slot is empty. Where it equals the bad-handle answer, a
    // caller cannot tell the two cases apart.
    std::uint64_t emptyAnswer;
};

// Each call passes non-null pointers and arguments the entry accepts, because the loop also
// expects the call to reach the family once the recorder is installed. A new row with a null
// output or a refused argument would fail that last step even if its two answers were right.
std::vector<Departure> Departures() {
    return {
        {"HwaIsControlQSupported", INSTALL(IsControlQSupported),
         [](H h) { return HwaIsControlQSupported(h, 1); }, FALSE, FALSE},
        {"HwaGetRegisterSetAddress", INSTALL(GetRegisterSetAddress),
         [](H h) { return U(HwaGetRegisterSetAddress(h, PA<u64>())); }, 0, 0},
        {"HwaReadMacRegister32", INSTALL(ReadMacRegister32),
         [](H h) { return HwaReadMacRegister32(h, 0x8, PA<u32>()); }, 1, HWA_NOT_IMPLEMENTED},
        {"HwaReadMacRegister16", INSTALL(ReadMacRegister16),
         [](H h) { return HwaReadMacRegister16(h, 0x8, PA<u16>()); }, 1, HWA_NOT_IMPLEMENTED},
        {"HwaReadMacRegister8", INSTALL(ReadMacRegister8),
         [](H h) { return HwaReadMacRegister8(h, 0x8, PA<u8>()); }, 1, HWA_NOT_IMPLEMENTED},
        {"HwaGetIoBaseAddress", INSTALL(GetIoBaseAddress), [](H h) { return HwaGetIoBaseAddress(h); }, 0, 0},
        {"HwaGetPhyAddress", INSTALL(GetPhyAddress), [](H h) { return HwaGetPhyAddress(h); }, 0xFFFFFFFF,
         0xFFFFFFFF},
        {"HwaWritePhyFlash16", INSTALL(WritePhyFlash16), [](H h) { return HwaWritePhyFlash16(h, 2, 0x1234); },
         1, HWA_NOT_IMPLEMENTED},
        {"HwaWritePhyFlash32", INSTALL(WritePhyFlash32),
         [](H h) { return HwaWritePhyFlash32(h, 4, 0x12345678); }, 1, HWA_NOT_IMPLEMENTED},
        {"HwaErasePhyFlash", INSTALL(ErasePhyFlash), [](H h) { return HwaErasePhyFlash(h); }, 1,
         HWA_NOT_IMPLEMENTED},
        {"HwaErasePhyEeprom", INSTALL(ErasePhyEeprom), [](H h) { return HwaErasePhyEeprom(h); }, 1,
         HWA_NOT_IMPLEMENTED},
        {"HwaReadPhyFlash16", INSTALL(ReadPhyFlash16), [](H h) { return HwaReadPhyFlash16(h, 2, PA<u16>()); },
         1, HWA_NOT_IMPLEMENTED},
        {"HwaReadPhyFlash32", INSTALL(ReadPhyFlash32), [](H h) { return HwaReadPhyFlash32(h, 4, PA<u32>()); },
         1, HWA_NOT_IMPLEMENTED},
        {"HwaHasLinkStatusChanged", INSTALL(HasLinkStatusChanged),
         [](H h) { return HwaHasLinkStatusChanged(h); }, FALSE, FALSE},
        // The adapter under test is PCI function 2.
        {"HwaGetPortNumber", INSTALL(GetPortNumber), [](H h) { return HwaGetPortNumber(h); }, 0, 2},
        {"HwaIsEepromPresent", INSTALL(IsEepromPresent), [](H h) { return HwaIsEepromPresent(h); }, FALSE,
         FALSE},
        {"HwaGetNvmProgrammingMode", INSTALL(GetNvmProgrammingMode),
         [](H h) { return HwaGetNvmProgrammingMode(h); }, 1, 3},
        {"HwaIsFlashModuleSupported", INSTALL(IsFlashModuleSupported),
         [](H h) { return HwaIsFlashModuleSupported(h, 3); }, FALSE, FALSE},
        {"HwaIsFlashModuleSigned", INSTALL(IsFlashModuleSigned),
         [](H h) { return HwaIsFlashModuleSigned(h, 3); }, FALSE, FALSE},
        {"HwaReserved6", INSTALL(Reserved6), [](H h) { return HwaReserved6(h); }, FALSE, FALSE},
        {"HwaGetModuleNumber", INSTALL(GetModuleNumber), [](H h) { return HwaGetModuleNumber(h); },
         0xFFFFFFFF, 0xFFFFFFFF},
        {"HwaGetMediaType", INSTALL(GetMediaType), [](H h) { return HwaGetMediaType(h); }, 0xFFFF, 0xFFFF},
        {"HwaGetSfpType", INSTALL(GetSfpType), [](H h) { return HwaGetSfpType(h); }, 2, 2},
        {"HwaGetPhysicalLayer", INSTALL(GetPhysicalLayer),
         [](H h) { return HwaGetPhysicalLayer(h, PA<u64>()); }, 1, HWA_NOT_IMPLEMENTED},
        {"HwaFilterPhyRegisterValue", INSTALL(FilterPhyRegisterValue),
         [](H h) { return HwaFilterPhyRegisterValue(h, 1, PA<u16>()); }, 1, 3},
        {"HwaGetIpSecUsedSaCount", INSTALL(GetIpSecUsedSaCount),
         [](H h) { return HwaGetIpSecUsedSaCount(h); }, 0, 0},
        {"HwaGetTransmitDescriptorCountOnQueue", INSTALL(GetTransmitDescriptorCountOnQueue),
         [](H h) { return HwaGetTransmitDescriptorCountOnQueue(h, 1, PA<u32>()); }, HWA_ADAPTER_HANDLE_INVALID,
         HWA_NOT_IMPLEMENTED},
        {"HwaGetRssRedirectionTableEntry", INSTALL(GetRssRedirectionTableEntry),
         [](H h) { return HwaGetRssRedirectionTableEntry(h, 9); }, 0, 0},
        {"HwaReadIndirectRegister32", INSTALL(ReadIndirectRegister32),
         [](H h) { return HwaReadIndirectRegister32(h, 0x10, PA<u32>()); }, 1, HWA_NOT_IMPLEMENTED},
        {"HwaWriteIndirectRegister32", INSTALL(WriteIndirectRegister32),
         [](H h) { return HwaWriteIndirectRegister32(h, 0x10, 7); }, 1, HWA_NOT_IMPLEMENTED},
        {"HwaAllocateTxBlastResources", INSTALL(AllocateTxBlastResources),
         [](H h) { return HwaAllocateTxBlastResources(h, 0, PA()); }, HWA_ADAPTER_HANDLE_INVALID,
         HWA_NOT_IMPLEMENTED},
        {"HwaUpdateImageChecksum", INSTALL(UpdateImageChecksum),
         [](H h) { return HwaUpdateImageChecksum(h, PA<u8>()); }, HWA_ADAPTER_HANDLE_INVALID,
         HWA_NOT_IMPLEMENTED},
    };
}

// Each row goes through three stages: a bad handle with a filled slot, a good handle with an empty
// slot, and a good handle with a filled slot. Clearing the operations first matters because the
// second stage relies on the slot in the good adapter's table being empty already.
TEST_F(DeviceApiTest, EntriesWithTheirOwnAnswersForABadHandleOrAnEmptyOperation) {
    ClearOperations();
    for (const Departure& d : Departures()) {
        SCOPED_TRACE(d.name);
        // The recorder goes into the table behind the bad handle, so an entry that used that table
        // without checking the handle would be counted. A zero count then shows that the refusal
        // came before the table was used.
        d.install(ForeignOps(), true);
        g_recording = {};
        EXPECT_EQ(d.call(Foreign()), d.badHandleAnswer);
        EXPECT_EQ(g_recording.calls, 0);
        d.install(ForeignOps(), false);
        EXPECT_EQ(d.call(handle_), d.emptyAnswer);
        // Only the count is checked here, not the answer. It was zeroed at the top of the round
        // and neither earlier stage may add to it, so a count of 1 belongs to this call alone.
        d.install(ops_, true);
        d.call(handle_);
        EXPECT_EQ(g_recording.calls, 1);
        // The slot is emptied again so that a recorder does not stay behind for the rows and
        // checks that follow.
        d.install(ops_, false);
    }
    // The control-queue query names itself when it refuses a handle.
    _HwaSetDebugMask(0x800000);
    (void)DebugBodies();
    // The lines collected so far were thrown away just before, so whatever is found next comes
    // from this one refused call.
    EXPECT_EQ(HwaIsControlQSupported(Foreign(), 0), FALSE);
    const std::vector<std::string> lines = DebugBodies();
    ASSERT_EQ(lines.size(), 1u);
    // Searching backwards from position 0 can match only at the very start, so this is a
    // starts-with test. The same text further along the line would not satisfy it.
    EXPECT_EQ(lines[0].rfind("HwaIsControlQSupported:", 0), 0u) << lines[0];
    char pointer[32];
    // The handle is expected as 16 upper-case hex digits with leading zeros: 0x1F2A0 would appear
    // as 000000000001F2A0. The 32-byte buffer has room for that and its terminator.
    std::snprintf(pointer, sizeof(pointer), "%016llX", (unsigned long long)(std::uintptr_t)Foreign());
    EXPECT_NE(lines[0].find(std::string(": Adapter handle is invalid: ") + pointer + "\n"), std::string::npos)
        << lines[0];

    // Missing parameters of the transmit-blast allocation are answered like a bad handle.
    g_recording = {};
    // Taking the recorder's type from the slot itself keeps the signatures matched if the
    // operation's parameters change. With the slot filled, a refusal below cannot be mistaken for
    // an empty operation.
    ops_->AllocateTxBlastResources = &deviceapitest::Recorder<decltype(ops_->AllocateTxBlastResources)>::Call;
    EXPECT_EQ(HwaAllocateTxBlastResources(handle_, 0, nullptr), HWA_ADAPTER_HANDLE_INVALID);
    // The readers want their output.
    ops_->ReadMacRegister32 = &deviceapitest::Recorder<decltype(ops_->ReadMacRegister32)>::Call;
    EXPECT_EQ(HwaReadMacRegister32(handle_, 0, nullptr), 1u);
    // One check covers both null-argument calls above. Their answers differ, a handle error for
    // the allocation and 1 for the register read, but neither may reach the family.
    EXPECT_EQ(g_recording.calls, 0);
}

// The values are written straight into the adapter object and read back through the public
// entries, so no operation has to be installed. Getters that return the value itself answer 0 or
// FALSE for a bad handle, while those that fill a structure return a status.
TEST_F(DeviceApiTest, ObjectFieldsAreAnsweredWithoutAnOperation) {
    adapter_->MacType = 0x30002;
    adapter_->SidebandAccess = TRUE;
    adapter_->ExternalPhyKind = 2;
    EXPECT_EQ(HwaGetMacType(handle_), 0x30002u);
    EXPECT_EQ(HwaGetMacType(Foreign()), 0u);
    EXPECT_EQ(_HwaIsSbOcfabAccessEnabled(handle_), TRUE);
    EXPECT_EQ(_HwaIsSbOcfabAccessEnabled(Foreign()), FALSE);
    EXPECT_EQ(HwaGetExternalPhyKind(handle_), 2u);
    EXPECT_EQ(HwaGetExternalPhyKind(Foreign()), 0u);

    HWA_DEVICE_IDS ids{};
    // This stops the test on failure, since the fields compared below would otherwise still be the
    // zeros from the initialisation.
    ASSERT_EQ(HwaGetAdapterPciIds(handle_, &ids), 0u);
    EXPECT_EQ(ids.VendorId, 0x6E2B);
    EXPECT_EQ(ids.DeviceId, 0xC93E);
    EXPECT_EQ(ids.SubsystemVendorId, 0x4D6B);
    EXPECT_EQ(ids.SubsystemId, 0xE6F1);
    EXPECT_EQ(ids.RevisionId, 0x03);
    EXPECT_EQ(HwaGetAdapterPciIds(handle_, nullptr), 1u);
    EXPECT_EQ(HwaGetAdapterPciIds(Foreign(), &ids), HWA_ADAPTER_HANDLE_INVALID);

    HWA_DEVICE_LOCATION location{};
    ASSERT_EQ(HwaGetAdapterLocation(handle_, &location), 0u);
    // The whole structure is compared byte by byte, so a field that the entry forgot to hand over
    // would show up here without being named.
    EXPECT_EQ(std::memcmp(&location, &adapter_->Location, sizeof(location)), 0);
    EXPECT_EQ(HwaGetAdapterLocation(handle_, nullptr), 1u);
    EXPECT_EQ(HwaGetAdapterLocation(Foreign(), &location), HWA_ADAPTER_HANDLE_INVALID);

    // A bad handle leaves the chip size alone and fails; the description's id says whether there is
    // a flash at all.
    u32 chip = 0x5A5A;
    EXPECT_EQ(HwaGetFlashChipSize(Foreign(), &chip), HWA_ADAPTER_HANDLE_INVALID);
    EXPECT_EQ(chip, 0x5A5Au);
    adapter_->FlashInfo.ChipSize = 0x100000;
    adapter_->FlashInfo.FlashId = 0xEF40;
    EXPECT_EQ(HwaGetFlashChipSize(handle_, &chip), 0u);
    EXPECT_EQ(chip, 0x100000u);
    // The chip size set above is still 0x100000, so the changed id is the only thing that can turn
    // the answer into a missing flash.
    adapter_->FlashInfo.FlashId = 0x9292;
    EXPECT_EQ(HwaGetFlashChipSize(handle_, &chip), HWA_FLASH_DOES_NOT_EXIST);
}

// These entries take a device record, a PCI header or a location instead of an adapter handle. A
// null pointer gives 1 where a status is returned, and FALSE or all ones where the answer is a
// value.
TEST_F(DeviceApiTest, DeviceRecordsAndIdsWithoutAnAdapter) {
    HWA_DEVICE device{};
    device.Signature = HWA_DEVICE_SIGNATURE;
    device.VendorId = 0x6E2B;
    device.DeviceId = 0xC951;
    device.SubsystemVendorId = 0x108E;
    device.SubsystemId = 0x0001;
    device.RevisionId = 0x02;
    HWA_DEVICE_IDS ids{};
    ASSERT_EQ(HwaGetPciDeviceIds(&device, &ids), 0u);
    EXPECT_EQ(ids.DeviceId, 0xC951);
    EXPECT_EQ(ids.SubsystemVendorId, 0x108E);
    EXPECT_EQ(ids.RevisionId, 0x02);
    EXPECT_EQ(HwaGetPciDeviceIds(nullptr, &ids), 1u);
    EXPECT_EQ(HwaGetPciDeviceIds(&device, nullptr), 1u);

    // Every id that is not all ones replaces the header's.
    PCI_DEVICE header{};
    header.VendorId = 0x6E2B;
    header.DeviceId = 0xC93E;
    header.RevisionId = 0x03;
    header.SubsystemVendorId = 0x4D6B;
    header.SubsystemId = 0xE6F1;
    // The order is vendor, device, subsystem vendor, subsystem, revision. The revision is one byte
    // wide, so its "leave alone" value is 0xFF and not 0xFFFF. Here only the device id and the
    // subsystem id are replaced.
    HWA_DEVICE_IDS overrides{0xFFFF, 0xC90C, 0xFFFF, 0x5A0C, 0xFF};
    ASSERT_EQ(HwaOverridePciDeviceIds(&header, &overrides), 0u);
    EXPECT_EQ(header.VendorId, 0x6E2B);
    EXPECT_EQ(header.DeviceId, 0xC90C);
    EXPECT_EQ(header.RevisionId, 0x03);
    EXPECT_EQ(header.SubsystemVendorId, 0x4D6B);
    EXPECT_EQ(header.SubsystemId, 0x5A0C);
    // None of these is all ones, so every field of the header changes, the revision included.
    HWA_DEVICE_IDS all{0x1234, 0x5678, 0x9ABC, 0xDEF0, 0x07};
    ASSERT_EQ(HwaOverridePciDeviceIds(&header, &all), 0u);
    EXPECT_EQ(header.VendorId, 0x1234);
    EXPECT_EQ(header.RevisionId, 0x07);
    EXPECT_EQ(header.SubsystemId, 0xDEF0);
    EXPECT_EQ(HwaOverridePciDeviceIds(nullptr, &all), 1u);
    EXPECT_EQ(HwaOverridePciDeviceIds(&header, nullptr), 1u);

    // The header still carries vendor 0x1234 and the other ids of the last override. Only the
    // device id differs between the two lookups, so it alone decides between TRUE and FALSE here.
    header.DeviceId = 0xC902;
    EXPECT_EQ(HwaIsPciDeviceInIdList(&header), TRUE);
    header.DeviceId = 0xC93E;
    EXPECT_EQ(HwaIsPciDeviceInIdList(&header), FALSE);
    EXPECT_EQ(HwaIsPciDeviceInIdList(nullptr), FALSE);
    EXPECT_EQ(HwaIsPciDeviceFlagSet(&device), FALSE);

    // The module number of a location: the claiming module, or none.
    HWA_DEVICE_LOCATION claimed = kestrup_test::BareLocation(3, 0, 0);
    HWA_DEVICE_LOCATION absent = kestrup_test::BareLocation(9, 0, 0);
    // 0 is a real module number, which is why "none" has to be all ones. Callers must compare with
    // 0xFFFFFFFF and not test for zero.
    EXPECT_EQ(HwaGetModuleNumberFromLocation(&claimed), 0u);
    EXPECT_EQ(HwaGetModuleNumberFromLocation(&absent), 0xFFFFFFFFu);
    EXPECT_EQ(HwaGetModuleNumberFromLocation(nullptr), 0xFFFFFFFFu);
}

// The delay requests are counted cumulatively from one cleared trace, so each expected count is
// the previous one plus whatever the latest call added. The debug lines are taken out at each
// check, so those lists hold only what was printed since the last one.
TEST_F(DeviceApiTest, ResetsCallTheResetCallbackWaitTheResetDelayAndTrace) {
    ClearOperations();
    static int callbacks = 0;
    // A static is initialised only once per process, so the count is set back by hand for when the
    // test is run repeatedly.
    callbacks = 0;
    // The lambda captures nothing, so it can be stored as a plain function pointer. It reaches the
    // counter only through the context pointer registered beside it, which also proves that the
    // context is handed back to the callback.
    adapter_->EventCallbacks[HWA_EVENT_RESET] = {[](void* context) { ++*static_cast<int*>(context); },
                                                 &callbacks};
    adapter_->ResetDelay = 25;
    ops_->ResetAdapter = [](H) -> HWA_STATUS { return 0; };
    // Type 2 succeeds and any other type fails, so one operation serves both the failing and the
    // succeeding call below.
    ops_->ResetAdapterEx = [](H, u32 type) -> HWA_STATUS { return type == 2 ? 0 : HWA_ADAPTER_INIT_FAILED; };
    _HwaSetDebugMask(0x10800);
    (void)DebugBodies();
    // Requests made while the fixture was being set up must not count towards the totals below.
    hwahost::sim::ClearTrace();

    EXPECT_EQ(HwaResetAdapter(handle_), 0u);
    EXPECT_EQ(callbacks, 1);
    EXPECT_EQ(Requests(devicetest::kGeneralCode, 36), 1) << "one delay request for the reset delay";
    // The order of the lines is part of the check: the callback runs between the entering and the
    // completed line.
    EXPECT_EQ(DebugBodies(), (std::vector<std::string>{"Entering HwaResetAdapter\n",
                                                       "Calling user-registered reset event callback.\n",
                                                       "HwaResetAdapter completed\n"}));

    // A failing reset calls no callback but still waits.
    EXPECT_EQ(HwaResetAdapterEx(handle_, 1), HWA_ADAPTER_INIT_FAILED);
    EXPECT_EQ(callbacks, 1);
    EXPECT_EQ(Requests(devicetest::kGeneralCode, 36), 2);
    EXPECT_EQ(DebugBodies(),
              (std::vector<std::string>{"Entering HwaResetAdapterEx\n", "HwaResetAdapterEx completed\n"}));
    EXPECT_EQ(HwaResetAdapterEx(handle_, 2), 0u);
    EXPECT_EQ(callbacks, 2);
    (void)DebugBodies();

    // A bad handle still prints both lines.
    EXPECT_EQ(HwaResetAdapter(Foreign()), HWA_ADAPTER_HANDLE_INVALID);
    EXPECT_EQ(DebugBodies(),
              (std::vector<std::string>{"Entering HwaResetAdapter\n", "HwaResetAdapter completed\n"}));
    // The third request belongs to the successful type 2 reset. The bad handle added none,
    // although it printed both of its lines.
    EXPECT_EQ(Requests(devicetest::kGeneralCode, 36), 3);

    // The PHY reset waits only after success.
    ops_->ResetPhy = [](H) -> HWA_STATUS { return 0; };
    EXPECT_EQ(HwaResetPhy(handle_), 0u);
    EXPECT_EQ(DebugBodies(), (std::vector<std::string>{"Entering HwaResetPhy\n", "HwaResetPhy completed\n"}));
    EXPECT_EQ(Requests(devicetest::kGeneralCode, 36), 4);
    ops_->ResetPhy = nullptr;
    // With the slot empty the entry prints its entering line but no completed line, and the count
    // stays at 4. The adapter resets behave differently, since they print both lines even when
    // they fail.
    EXPECT_EQ(HwaResetPhy(handle_), HWA_NOT_IMPLEMENTED);
    EXPECT_EQ(Requests(devicetest::kGeneralCode, 36), 4);
    EXPECT_EQ(DebugBodies(), (std::vector<std::string>{"Entering HwaResetPhy\n"}));

    // The link reset announces its delay.
    _HwaSetDebugMask(0x11000);
    // The operation always fails, which shows that the link reset waits after a failure too,
    // unlike the PHY reset above.
    ops_->ResetLink = [](H, HWA_LINK_SETTINGS*, HWA_LINK_STATE*) -> HWA_STATUS {
        return HWA_ADAPTER_INIT_FAILED;
    };
    EXPECT_EQ(HwaResetLink(handle_, nullptr, nullptr), HWA_ADAPTER_INIT_FAILED);
    EXPECT_EQ(DebugBodies(),
              (std::vector<std::string>{"Entering HwaResetLink\n",
                                        "Delaying 25 milliseconds requested by HwaSetResetDelay\n"}));
    EXPECT_EQ(Requests(devicetest::kGeneralCode, 36), 5);
    // A delay of 0 means no wait at all: neither the announcing line nor a request to the driver
    // appears, so the count stays at 5.
    adapter_->ResetDelay = 0;
    EXPECT_EQ(HwaResetLink(handle_, nullptr, nullptr), HWA_ADAPTER_INIT_FAILED);
    EXPECT_EQ(DebugBodies(), (std::vector<std::string>{"Entering HwaResetLink\n"}));
    EXPECT_EQ(Requests(devicetest::kGeneralCode, 36), 5);
}

// Success of the operation is what triggers a callback, not the direction of the switch: turning
// the transmit unit off successfully still reports an event, while a failed receive-unit call
// reports none.
TEST_F(DeviceApiTest, StartAndUnitEntriesCallTheirEventCallbacksAfterSuccess) {
    ClearOperations();
    static std::vector<int> events;
    events.clear();
    // Each callback gets the address of its own number, so the recorded sequence shows which slot
    // fired and in what order. Entry 0 stays unused because the loop starts at 1.
    static int ids[4] = {0, 1, 2, 3};
    for (u32 i = 1; i < 4; i++) {
        adapter_->EventCallbacks[i] = {[](void* c) { events.push_back(*static_cast<int*>(c)); }, &ids[i]};
    }
    ops_->StartAdapter = [](H) -> HWA_STATUS { return 0; };
    ops_->SetTransmitUnit = [](H, BOOLEAN) -> HWA_STATUS { return 0; };
    // Enabling succeeds and disabling fails, so two calls to the same entry cover both outcomes.
    ops_->SetReceiveUnit = [](H, BOOLEAN enable) -> HWA_STATUS {
        return enable ? 0 : HWA_ADAPTER_INIT_FAILED;
    };
    _HwaSetDebugMask(0x10800);
    (void)DebugBodies();
    EXPECT_EQ(HwaStartAdapter(handle_), 0u);
    EXPECT_EQ(HwaSetTransmitUnit(handle_, FALSE), 0u);
    EXPECT_EQ(HwaSetReceiveUnit(handle_, TRUE), 0u);
    EXPECT_EQ(HwaSetReceiveUnit(handle_, FALSE), HWA_ADAPTER_INIT_FAILED);
    EXPECT_EQ(events, (std::vector<int>{1, 2, 3}));
    // All three entries print the same "start event" text, the two unit entries included. The
    // fourth call failed and therefore adds no line.
    EXPECT_EQ(DebugBodies(), std::vector<std::string>(3, "Calling user-registered start event callback.\n"));
    // Without a callback the entry just succeeds.
    adapter_->EventCallbacks[HWA_EVENT_ADAPTER_START] = {nullptr, nullptr};
    EXPECT_EQ(HwaStartAdapter(handle_), 0u);
    // The size is still 3, so the start succeeded without recording anything. The other two
    // callbacks are still registered but are not touched by a start.
    EXPECT_EQ(events.size(), 3u);
    EXPECT_EQ(HwaStartAdapter(Foreign()), HWA_ADAPTER_HANDLE_INVALID);
}

// The operations return fixed values so that the exact text can be compared. Failures are treated
// differently by kind: a failed PHY access prints a line, while a failed MAC write prints nothing.
TEST_F(DeviceApiTest, RegisterAndPhyAccessLines) {
    ClearOperations();
    ops_->ReadMacRegister32 = [](H, u32, u32* v) -> HWA_STATUS {
        *v = 0x80000241;
        return 0;
    };
    ops_->WriteMacRegister16 = [](H, u32, u16) -> HWA_STATUS { return 0; };
    ops_->ReadPhyRegister16 = [](H, u32, u16* v) -> HWA_STATUS {
        *v = 0x796D;
        return 0;
    };
    // This slot is filled and fails, while the slot for the paged PHY read stays empty. Both
    // routes to a failure must give a "FAILED" line.
    ops_->WritePhyRegister16Ex = [](H, u32, u32, u16) -> HWA_STATUS { return HWA_ADAPTER_INIT_FAILED; };
    _HwaSetDebugMask(0x2 | 0x4 | 0x80 | 0x100);
    (void)DebugBodies();
    u32 value32 = 0;
    u16 value16 = 0;
    EXPECT_EQ(HwaReadMacRegister32(handle_, 0x8, &value32), 0u);
    EXPECT_EQ(HwaWriteMacRegister16(handle_, 0x5B50, 0x0C0C), 0u);
    EXPECT_EQ(HwaReadPhyRegister16(handle_, 2, &value16), 0u);
    EXPECT_EQ(HwaReadPhyRegister16Ex(handle_, 0x300, 0x11, &value16), HWA_NOT_IMPLEMENTED);
    EXPECT_EQ(HwaWritePhyRegister16Ex(handle_, 0x300, 0x11, 0xFFFF), HWA_ADAPTER_INIT_FAILED);
    EXPECT_EQ(HwaWriteMacRegister32(handle_, 0x8, 1), HWA_NOT_IMPLEMENTED); // no line for a failed write
    // Offsets are printed as eight lower-case hex digits and 16-bit values as four, so 0x5B50
    // becomes 0x00005b50. The second space after "Read" in the MAC line is part of the expected
    // text.
    EXPECT_EQ(DebugBodies(), (std::vector<std::string>{
                                 "Read  MAC Register offset 0x00000008 = 0x80000241\n",
                                 "Write MAC Register (16-bit) offset 0x00005b50 = 0x0c0c\n",
                                 "Read PHY Register offset 0x00000002 = 0x796d\n",
                                 "FAILED to read PHY Register page 0x0300, offset 0x00000011\n",
                                 "FAILED to Write PHY Register page 0x0300, offset 0x00000011\n",
                             }));
}

// Without a family answer the part number is put together from EEPROM words 8 and 9, read one
// after the other. Each of those reads prints its own line, so a single call for the part number
// leaves two lines.
TEST_F(DeviceApiTest, EepromLinesAndThePartNumberFallback) {
    // The fake family's EEPROM slots stay; the part-number operation is empty.
    ops_->ReadPartNumber = nullptr;
    // Word 8 gives the upper half and word 9 the lower half: 0x2468 shifted left by 16, or-ed with
    // 0x1357, is 0x24681357.
    family_->eeprom[8] = 0x2468;
    family_->eeprom[9] = 0x1357;
    family_->eeprom[0x10] = 0xBEEF;
    _HwaSetDebugMask(0x40000);
    (void)DebugBodies();

    u32 partNumber = 0;
    EXPECT_EQ(HwaReadPartNumber(handle_, &partNumber), 0u);
    EXPECT_EQ(partNumber, 0x24681357u);
    EXPECT_EQ(HwaReadPartNumber(handle_, nullptr), 1u);
    u16 word = 0;
    EXPECT_EQ(HwaReadEeprom16(handle_, 0x10, &word), 0u);
    EXPECT_EQ(word, 0xBEEF);
    // The fake family stores the word, so the next check can look at the EEPROM array directly and
    // not only at the status.
    EXPECT_EQ(HwaWriteEeprom16(handle_, 12, 0x00A5), 0u);
    EXPECT_EQ(family_->eeprom[12], 0x00A5);
    EXPECT_EQ(HwaReadEeprom16(handle_, 0x10, nullptr), 1u);
    ops_->ReadEeprom16 = nullptr;
    EXPECT_EQ(HwaReadEeprom16(handle_, 5, &word), HWA_NOT_IMPLEMENTED);
    // The two calls with a null output leave no line. Word numbers are printed in hex after a
    // successful read but in decimal after a write or a failed read, so word 12 appears as 12 and
    // not as 0x000c.
    EXPECT_EQ(DebugBodies(), (std::vector<std::string>{
                                 "Read 0x2468 from word 0x0008\n",
                                 "Read 0x1357 from word 0x0009\n",
                                 "Read 0xbeef from word 0x0010\n",
                                 "Wrote 0x00a5 to word 12\n",
                                 std::string("Read from word 5 failed code c86a0003 ") +
                                     HwaGetStatusText(HWA_NOT_IMPLEMENTED) + "\n",
                             }));
    // The part number's status is that of word 8.
    EXPECT_EQ(HwaReadPartNumber(handle_, &partNumber), HWA_NOT_IMPLEMENTED);
    // Word 9 failing fails it too, and the caller's value is left alone.
    ops_->ReadEeprom16 = [](H, u32 word, u16* value) -> HWA_STATUS {
        *value = 0x2468;
        // The operation fills in a value even when it fails for word 9, so an entry that ignored
        // the status would combine the two words into 0x24682468.
        return word == 9 ? HWA_EEPROM_READ_FAILED : HWA_SUCCESS;
    };
    // A recognisable pattern, so that a half-finished result written to the caller's variable
    // would be noticed.
    partNumber = 0x5A5A5A5A;
    EXPECT_EQ(HwaReadPartNumber(handle_, &partNumber), HWA_EEPROM_READ_FAILED);
    EXPECT_EQ(partNumber, 0x5A5A5A5Au);

    // A family answer other than "Not Implemented" is taken as it is.
    ops_->ReadPartNumber = [](H, u32* number) -> HWA_STATUS {
        *number = 0xABCD0001;
        return HWA_ADAPTER_INIT_FAILED;
    };
    // The family's status and its number both reach the caller, and the EEPROM is not used,
    // although word 8 could still be read.
    EXPECT_EQ(HwaReadPartNumber(handle_, &partNumber), HWA_ADAPTER_INIT_FAILED);
    EXPECT_EQ(partNumber, 0xABCD0001u);
}

// When the wide read is answered with one particular status, the value is gathered byte by byte
// from the 8-bit operation. The caller's variable is written only once all the bytes have arrived.
TEST_F(DeviceApiTest, FlashReadsFallBackToBytes) {
    ClearOperations();
    ops_->ReadFlash32 = [](H, u32, u32*) -> HWA_STATUS { return HWA_FLASH_INDEX_BAD; };
    ops_->ReadFlash16 = [](H, u32, u16*) -> HWA_STATUS { return HWA_FLASH_INDEX_BAD; };
    // Each byte reveals its own offset: 0x1000 to 0x1003 give 0x10 to 0x13, and 0x1004 and 0x1005
    // give 0x14 and 0x15. A wrong byte order or a wrong offset therefore shows in the assembled
    // value.
    ops_->ReadFlash8 = [](H, u32 offset, u8* value) -> HWA_STATUS {
        // Bytes from 0x2002 onwards fail, so a 32-bit read at 0x2000 gets two good bytes and
        // breaks off at the third.
        if (offset >= 0x2002) {
            return HWA_FLASH_WRITE_FAILED;
        }
        *value = static_cast<u8>(0x10 + (offset & 0xF));
        return 0;
    };
    u32 value32 = 0x77777777;
    EXPECT_EQ(HwaReadFlash32(handle_, 0x1000, &value32), 0u);
    EXPECT_EQ(value32, 0x13121110u); // first byte lowest
    u16 value16 = 0;
    EXPECT_EQ(HwaReadFlash16(handle_, 0x1004, &value16), 0u);
    EXPECT_EQ(value16, 0x1514);
    // A byte that fails ends the read; the value is left alone and the byte's status is the answer.
    value32 = 0x77777777;
    EXPECT_EQ(HwaReadFlash32(handle_, 0x2000, &value32), HWA_FLASH_WRITE_FAILED);
    EXPECT_EQ(value32, 0x77777777u);
    // Only 0xC86A200F falls back.
    ops_->ReadFlash32 = [](H, u32, u32*) -> HWA_STATUS { return HWA_FLASH_WRITE_FAILED; };
    // The bytes at 0x1000 are readable and the same read worked above, so getting the failure back
    // proves that no fallback was attempted.
    EXPECT_EQ(HwaReadFlash32(handle_, 0x1000, &value32), HWA_FLASH_WRITE_FAILED);
    EXPECT_EQ(HwaReadFlash32(handle_, 0x1000, nullptr), 1u);
}

TEST_F(DeviceApiTest, FlashDescriptionFallbacksAndChecks) {
    ClearOperations();
    // A reference into the adapter, so changing the id further down changes what the entries see
    // at once.
    HWA_FLASH_INFO& flash = adapter_->FlashInfo;
    flash.FlashId = 0xC224;
    flash.FlashSize = 0x80000;
    u32 size = 0;
    u16 id = 0;
    HWA_FLASH_INFO info{};
    // The family's size, id and description slots are empty here, so these answers come from the
    // description stored in the adapter.
    EXPECT_EQ(HwaGetFlashSize(handle_, &size), 0u);
    EXPECT_EQ(size, 0x80000u);
    EXPECT_EQ(HwaGetFlashId(handle_, &id), 0u);
    EXPECT_EQ(id, 0xC224);
    EXPECT_EQ(HwaGetFlashInfoStructure(handle_, &info), 0u);
    EXPECT_EQ(std::memcmp(&info, &flash, sizeof(info)), 0);

    // An id that means "no flash".
    flash.FlashId = 0xFFFF;
    EXPECT_EQ(HwaGetFlashSize(handle_, &size), HWA_FLASH_DOES_NOT_EXIST);
    EXPECT_EQ(HwaGetFlashId(handle_, &id), HWA_FLASH_DOES_NOT_EXIST);
    // The variable held 0xC224 before, so the entry hands over the id it found even though it
    // reports that there is no flash.
    EXPECT_EQ(id, 0xFFFF);
    EXPECT_EQ(HwaGetFlashInfoStructure(handle_, &info), HWA_FLASH_DOES_NOT_EXIST);

    // The erase of part 0x120 stays within its first 128 KB; the module and shared-image writers
    // refuse that part.
    flash.FlashId = 0x120;
    ops_->EraseFlashRegion = &deviceapitest::Recorder<decltype(ops_->EraseFlashRegion)>::Call;
    // The limit is 0x20000. The first range ends at 0x21000 and is refused. In the second,
    // 0xFFFFF000 plus 0x2000 would come out as 0x1000 in 32 bits, so a check on the plain sum
    // would let it through.
    EXPECT_EQ(HwaEraseFlashRegion(handle_, 0x1F000, 0x2000), HWA_FLASH_INDEX_BAD);
    EXPECT_EQ(HwaEraseFlashRegion(handle_, 0xFFFFF000u, 0x2000), HWA_FLASH_INDEX_BAD); // no wrap-around
    EXPECT_EQ(g_recording.calls, 0);
    // This range ends exactly at 0x20000, the last end that is still allowed, and reaches the
    // family with its offset and length unchanged.
    EXPECT_EQ(HwaEraseFlashRegion(handle_, 0x1F000, 0x1000), kRecordedAnswer);
    EXPECT_EQ(g_recording.args, (std::vector<std::uint64_t>{0x1F000, 0x1000}));
    EXPECT_EQ(HwaUpdateFlashModule(handle_, 3, PA<u8>(), 16), HWA_FLASH_CHIP_NOT_SUPPORTED);
    EXPECT_EQ(HwaWriteSharedFlashImageEx(handle_, PA<u8>(), 16, 0, nullptr), HWA_FLASH_CHIP_NOT_SUPPORTED);

    // A family description that fails is the answer of all three.
    ops_->GetFlashInfoStructure = [](H, HWA_FLASH_INFO*) -> HWA_STATUS { return HWA_ADAPTER_INIT_FAILED; };
    // The stored id is still 0x120 and this range would fit, so the status can only come from the
    // failed description. The two writers below likewise return it in place of the
    // unsupported-chip answer they gave before.
    EXPECT_EQ(HwaEraseFlashRegion(handle_, 0, 0x1000), HWA_ADAPTER_INIT_FAILED);
    EXPECT_EQ(HwaUpdateFlashModule(handle_, 3, PA<u8>(), 16), HWA_ADAPTER_INIT_FAILED);
    EXPECT_EQ(HwaWriteSharedFlashImage(handle_, PA<u8>(), 16, nullptr), HWA_ADAPTER_INIT_FAILED);
    // The slot is emptied so that the checks below use the adapter's own description again.
    ops_->GetFlashInfoStructure = nullptr;

    // Module updates: a supported module, an image and a length; the family gets offset 0.
    flash.FlashId = 0xEF40;
    ops_->IsFlashModuleSupported = [](H, u32 module) -> BOOLEAN { return module == 3 || module == 36; };
    ops_->UpdateFlashModule = &deviceapitest::Recorder<decltype(ops_->UpdateFlashModule)>::Call;
    g_recording = {};
    EXPECT_EQ(HwaUpdateFlashModule(handle_, 4, PA<u8>(), 16), 1u);
    EXPECT_EQ(HwaUpdateFlashModule(handle_, 3, nullptr, 16), 1u);
    EXPECT_EQ(HwaUpdateFlashModule(handle_, 3, PA<u8>(), 0), 1u);
    EXPECT_EQ(g_recording.calls, 0);
    EXPECT_EQ(HwaUpdateFlashModule(handle_, 3, PA<u8>(), 16), kRecordedAnswer);
    // The public call has no offset parameter, so the 0 between the module number and the image is
    // supplied by the entry.
    EXPECT_EQ(g_recording.args, (std::vector<std::uint64_t>{3, 0, U(PA()), 16}));

    // Module numbers above 34 other than 36 are refused before the family is asked.
    EXPECT_EQ(HwaIsFlashModuleSupported(handle_, 35), FALSE);
    EXPECT_EQ(HwaIsFlashModuleSupported(handle_, 36), TRUE);
    _HwaSetDebugMask(0x80000);
    (void)DebugBodies();
    ops_->ReadFlashModule = &deviceapitest::Recorder<decltype(ops_->ReadFlashModule)>::Call;
    g_recording = {};
    // An unsupported module gets its own status and a debug line when it is read, whereas the
    // module update above answered the same mistake with 1.
    EXPECT_EQ(HwaReadFlashModule(handle_, 5, 0, PA<u8>(), 64), HWA_WRONG_MODULE_FOR_DEVICE);
    EXPECT_EQ(DebugBodies(),
              (std::vector<std::string>{"Error: FLASH Module 5 is not supported by this device.\n"}));
    EXPECT_EQ(HwaReadFlashModule(handle_, 3, 0, nullptr, 64), 1u);
    EXPECT_EQ(g_recording.calls, 0);
    EXPECT_EQ(HwaReadFlashModule(handle_, 36, 8, PA<u8>(), 64), kRecordedAnswer);
    EXPECT_EQ(g_recording.args, (std::vector<std::uint64_t>{36, 8, U(PA()), 64}));

    // The shared image: without an image the call fails and the family is not asked; success reports
    // 100 %.
    static std::vector<std::uint64_t> progress;
    // The progress callback is a plain function pointer without a context argument, so the lambdas
    // can reach the list only because it is static. It is emptied in case the test runs more than
    // once.
    progress.clear();
    // This operation never calls the progress callback, so the single 100 below must come from the
    // entry itself. It also shows that the call without Ex is served by the Ex operation when its
    // own slot is empty.
    ops_->WriteSharedFlashImageEx = [](H, u8*, u32, u32, HWA_PROGRESS_CALLBACK) -> HWA_STATUS { return 0; };
    EXPECT_EQ(HwaWriteSharedFlashImage(handle_, nullptr, 16, [](u64 p) { progress.push_back(p); }), 1u);
    EXPECT_TRUE(progress.empty());
    EXPECT_EQ(HwaWriteSharedFlashImage(handle_, PA<u8>(), 16, [](u64 p) { progress.push_back(p); }), 0u);
    EXPECT_EQ(progress, (std::vector<std::uint64_t>{100}));
}

// The read and write flags in the adapter's flash description decide what happens. Asking again
// for the mode already held does nothing but warn, and asking for the other mode warns, releases
// and then acquires.
TEST_F(DeviceApiTest, FlashOwnershipIsTakenOnceAndSwitchedByReleasingFirst) {
    ClearOperations();
    static std::vector<std::string> calls;
    calls.clear();
    ops_->AcquireFlashOwnership = [](H, BOOLEAN write) -> HWA_STATUS {
        calls.push_back(write ? "acquire write" : "acquire read");
        return 0;
    };
    ops_->ReleaseFlashOwnership = [](H) -> HWA_STATUS {
        calls.push_back("release");
        return 0;
    };
    _HwaSetDebugMask(0x80000);
    (void)DebugBodies();
    EXPECT_EQ(HwaAcquireFlashOwnership(handle_, TRUE), 0u);
    EXPECT_EQ(HwaAcquireFlashOwnership(handle_, TRUE), 0u);  // warns, family not asked
    EXPECT_EQ(HwaAcquireFlashOwnership(handle_, FALSE), 0u); // write held: released first
    EXPECT_EQ(adapter_->FlashInfo.ReadOwnershipHeld, 1);
    EXPECT_EQ(adapter_->FlashInfo.WriteOwnershipHeld, 0);
    EXPECT_EQ(HwaReleaseFlashOwnership(handle_), 0u);
    EXPECT_EQ(HwaReleaseFlashOwnership(handle_), 0u); // nothing held: warns
    // Five calls led to only four family calls. The repeated write request and the second release
    // are missing, and the change to read ownership accounts for the pair in the middle.
    EXPECT_EQ(calls, (std::vector<std::string>{"acquire write", "release", "acquire read", "release"}));
    EXPECT_EQ(DebugBodies(), (std::vector<std::string>{
                                 "Warning! Trying to reacquire FLASH ownership!\n",
                                 "Warning! Trying to reacquire FLASH ownership!\n",
                                 "Warning! Trying to release FLASH ownership that was not acquired!\n",
                             }));
    // A failed acquire holds nothing.
    ops_->AcquireFlashOwnership = [](H, BOOLEAN) -> HWA_STATUS { return HWA_BASE_DRIVER_NOT_FOUND; };
    // Nothing was held at this point, so the flag checked next would be 1 only if the entry had
    // set it in spite of the failure.
    EXPECT_EQ(HwaAcquireFlashOwnership(handle_, TRUE), HWA_BASE_DRIVER_NOT_FOUND);
    EXPECT_EQ(adapter_->FlashInfo.WriteOwnershipHeld, 0);
    EXPECT_EQ(HwaAcquireFlashOwnership(Foreign(), TRUE), HWA_ADAPTER_HANDLE_INVALID);
    EXPECT_EQ(HwaReleaseFlashOwnership(Foreign()), HWA_ADAPTER_HANDLE_INVALID);
}

// The range checks need the size of the chip, which comes from the detect operation and is then
// kept in the adapter. Valid offsets run from 0 to size minus 1, while an image may be exactly as
// large as the chip.
TEST_F(DeviceApiTest, PhyFlashAndEepromRangesAndOwnership) {
    ClearOperations();
    static int detections = 0;
    detections = 0;
    // The operation counts its calls, so the check further down can show that several
    // range-checked accesses shared a single detection.
    ops_->DetectPhyFlash = [](H, HWA_PHY_FLASH_INFO* info) -> HWA_STATUS {
        detections++;
        info->Size = 0x1000;
        info->Detected = 1;
        return 0;
    };
    ops_->DetectPhyEeprom = [](H, HWA_PHY_EEPROM_INFO* info) -> HWA_STATUS {
        info->Size = 256;
        info->Detected = 1;
        return 0;
    };
    ops_->WritePhyFlash8 = &deviceapitest::Recorder<decltype(ops_->WritePhyFlash8)>::Call;
    ops_->ReadPhyFlash8 = &deviceapitest::Recorder<decltype(ops_->ReadPhyFlash8)>::Call;
    ops_->ReadPhyEeprom8 = &deviceapitest::Recorder<decltype(ops_->ReadPhyEeprom8)>::Call;
    ops_->WritePhyFlashImage = &deviceapitest::Recorder<decltype(ops_->WritePhyFlashImage)>::Call;
    ops_->ReadPhyEepromImage = &deviceapitest::Recorder<decltype(ops_->ReadPhyEepromImage)>::Call;
    _HwaSetDebugMask(0x80180);
    (void)DebugBodies();
    u8 byte = 0;
    EXPECT_EQ(HwaWritePhyFlash8(handle_, 0x1000, 1), 1u); // offset equal to the size
    EXPECT_EQ(g_recording.calls, 0);
    EXPECT_EQ(HwaReadPhyFlash8(handle_, 0x1000, &byte), 1u); // one past the last byte
    EXPECT_EQ(g_recording.calls, 0);
    EXPECT_EQ(HwaReadPhyFlash8(handle_, 0xFFF, &byte), kRecordedAnswer);
    EXPECT_EQ(HwaWritePhyFlash8(handle_, 0xFFF, 1), kRecordedAnswer);
    EXPECT_EQ(HwaReadPhyEeprom8(handle_, 256, &byte), 1u);
    // Writing compares the image with the chip: 0x1001 bytes do not fit into 0x1000, but 0x1000
    // do. Reading the EEPROM image works the other way round, as the buffer must hold all 256
    // bytes and 255 are too few.
    EXPECT_EQ(HwaWritePhyFlashImage(handle_, PA<u8>(), 0x1001, 0, nullptr), 1u);
    EXPECT_EQ(HwaWritePhyFlashImage(handle_, PA<u8>(), 0x1000, 0, nullptr), kRecordedAnswer);
    EXPECT_EQ(HwaReadPhyEepromImage(handle_, PA<u8>(), 255, nullptr), 1u);
    EXPECT_EQ(HwaReadPhyEepromImage(handle_, PA<u8>(), 256, nullptr), kRecordedAnswer);
    // The four are the byte read and the byte write at 0xFFF and the two images of exactly the
    // right size. None of the refused calls reached the family.
    EXPECT_EQ(g_recording.calls, 4);
    EXPECT_EQ(detections, 1) << "the PHY flash is detected once";
    EXPECT_EQ(DebugBodies(), (std::vector<std::string>{
                                 "Specified offset is not in range of FLASH.\n",
                                 "Specified offset is not in range of FLASH.\n",
                                 "Specified offset is not in range of EEPROM.\n",
                                 "Flash size is too small to fit image.\n",
                                 "Buffer is too small to fit image.\n",
                             }));
    u32 size = 0;
    EXPECT_EQ(HwaGetPhyFlashSize(handle_, &size), 0u);
    EXPECT_EQ(size, 0x1000u);
    EXPECT_EQ(HwaGetPhyEepromSize(Foreign(), &size), 1u);
    EXPECT_EQ(HwaGetPhyEepromSize(handle_, nullptr), 1u);
    HWA_PHY_FLASH_INFO info{};
    EXPECT_EQ(HwaDetectPhyFlash(handle_, &info), 0u);
    EXPECT_EQ(info.Size, 0x1000u);

    // A size that cannot be had is the answer of the range-checked entries.
    ops_->DetectPhyEeprom = nullptr;
    // The size found earlier is still stored, so the detected mark has to be cleared to force a
    // new detection. With the slot now empty that detection fails, and offset 0 cannot be judged.
    adapter_->PhyEepromInfo.Detected = 0;
    EXPECT_EQ(HwaWritePhyEeprom8(handle_, 0, 1), HWA_NOT_IMPLEMENTED);

    // PHY flash ownership is taken once and given back once.
    static int acquires = 0;
    acquires = 0;
    // The comma expression counts the call and then returns 0 as the status.
    ops_->AcquirePhyFlashOwnership = [](H) -> HWA_STATUS { return ++acquires, 0; };
    ops_->ReleasePhyFlashOwnership = [](H) -> HWA_STATUS { return 0; };
    (void)DebugBodies();
    EXPECT_EQ(HwaAcquirePhyFlashOwnership(handle_), 0u);
    EXPECT_EQ(HwaAcquirePhyFlashOwnership(handle_), 0u);
    EXPECT_EQ(acquires, 1);
    EXPECT_EQ(HwaReleasePhyFlashOwnership(handle_), 0u);
    EXPECT_EQ(HwaReleasePhyFlashOwnership(handle_), 0u);
    // The release warning says "FLASH" without "PHY", the same text the ordinary flash entry
    // prints, so the line alone does not tell which of the two was called.
    EXPECT_EQ(DebugBodies(), (std::vector<std::string>{
                                 "Warning! Trying to reacquire PHY FLASH ownership!\n",
                                 "Warning! Trying to release FLASH ownership that was not acquired!\n",
                             }));
}

// Only queue 0 can be served by the older operation that takes no queue number. Queue 1 has no
// such substitute, and for the transmit side both slots are empty, so queue 0 fails there as well.
TEST_F(DeviceApiTest, QueueResourcesOfQueueZeroFallBackAndFirmwareLines) {
    ClearOperations();
    ops_->GetRxQueueResources = &deviceapitest::Recorder<decltype(ops_->GetRxQueueResources)>::Call;
    EXPECT_EQ(HwaGetRxQueueResourcesOnQueue(handle_, 0, PA()), kRecordedAnswer);
    EXPECT_EQ(HwaGetRxQueueResourcesOnQueue(handle_, 1, PA()), HWA_NOT_IMPLEMENTED);
    EXPECT_EQ(HwaGetTxQueueResourcesOnQueue(handle_, 0, PA()), HWA_NOT_IMPLEMENTED);
    EXPECT_EQ(HwaGetRxQueueResourcesOnQueue(handle_, 0, nullptr), 1u);

    _HwaSetDebugMask(0x810000);
    (void)DebugBodies();
    // A length of 0 reaches the family and fails there, while a null image is refused by the entry
    // with 1. For that call the operation itself would have returned 0, since the length is 64.
    ops_->LoadFirmware = [](H, u8*, u32 length) -> HWA_STATUS {
        return length == 0 ? HWA_ADAPTER_INIT_FAILED : 0;
    };
    EXPECT_EQ(HwaLoadFirmware(handle_, PA<u8>(), 64), 0u);
    EXPECT_EQ(HwaLoadFirmware(handle_, PA<u8>(), 0), HWA_ADAPTER_INIT_FAILED);
    EXPECT_EQ(HwaLoadFirmware(handle_, nullptr, 64), 1u);
    const std::string out = hwahost::sim::TakeDebugOutput();
    EXPECT_NE(out.find("Firmware loaded successfully."), std::string::npos);
    // The status is printed in decimal as a signed number, so a code with its top bit set appears
    // negative: 0xC86A0003, for example, would read -932577277. The cast to int makes the expected
    // text match.
    EXPECT_NE(out.find(std::string("Firmware load failed with status code ") +
                       std::to_string((int)HWA_ADAPTER_INIT_FAILED) + ": " +
                       HwaGetStatusText(HWA_ADAPTER_INIT_FAILED)),
              std::string::npos);
}

// The mark is cleared by a request to the driver and not just in the adapter object. The bad
// handle is refused before any request is sent, so the count stays at 1.
TEST_F(DeviceApiTest, ClearingTheInUseMarkAsksTheDriver) {
    hwahost::sim::ClearTrace();
    EXPECT_EQ(HwaClearAdapterInUse(handle_), 0u);
    EXPECT_EQ(Requests(devicetest::kOsCode, devicetest::kMarkInUse), 1);
    EXPECT_EQ(HwaClearAdapterInUse(Foreign()), HWA_ADAPTER_HANDLE_INVALID);
    EXPECT_EQ(Requests(devicetest::kOsCode, devicetest::kMarkInUse), 1);
}

TEST_F(DeviceApiTest, PciCommandRegisterKeepsPendingStatusBits) {
    HWA_DEVICE_LOCATION location = kestrup_test::BareLocation(3, 0, 0);
    // Bus 3, device 0, function 0 is the same device as the location above. The test sets
    // registers up through the simulated machine and reads them back through the public API.
    hwasim::ConfigSpace* config = hwahost::sim::CurrentMachine().configSpace(hwasim::Bdf{0, 3, 0, 0});
    ASSERT_NE(config, nullptr);
    // A pending error in the status register (bit 13, cleared by writing a one) and a command
    // register with only I/O space on.
    config->setWriteOneToClear(0x06, 2, 0xF900);
    // 0x2010 is bit 13, which lies inside the write-one-to-clear mask 0xF900, plus bit 4, which
    // does not. Only bit 13 can be lost through a careless write.
    config->setRaw16(0x06, 0x2010);
    config->setRaw16(0x04, 0x0001);
    _HwaSetDebugMask(0x400200);
    (void)DebugBodies();
    EXPECT_EQ(_HwaUpdatePciCommandRegister(&location, FALSE), 0u);
    u32 dword = 0;
    // The index counts 32-bit words, so 1 covers bytes 4 to 7, with the command register in the
    // lower half and the status register in the upper half.
    ASSERT_EQ(HwaReadPciConfig32(&location, 1, &dword), 0u);
    // The start value 0x0001 gains 0x0002 for memory space and 0x0004 for bus master, which makes
    // 0x0007.
    EXPECT_EQ(dword & 0xFFFF, 0x0007u) << "memory space and bus master added, I/O space kept";
    // Writing all 32 bits back as they were read would put a one into bit 13 and clear it, leaving
    // 0x0010. The update therefore must not write ones into the pending status bits.
    EXPECT_EQ(dword >> 16, 0x2010u) << "the pending status bit survives";
    EXPECT_EQ(DebugBodies(), (std::vector<std::string>{"Updating PCI command register to 0007.\n"}));

    // Nothing to change: nothing written, nothing printed.
    hwahost::sim::ClearTrace();
    EXPECT_EQ(_HwaUpdatePciCommandRegister(&location, TRUE), 0u);
    EXPECT_TRUE(DebugBodies().empty());
    EXPECT_EQ(_HwaUpdatePciCommandRegister(nullptr, TRUE), 1u);

    // A command register that cannot be read is not written from a guess.
    config->setRaw16(0x04, 0x0000);
    // The real driver handle is kept and put back before the next configuration read, which needs
    // it to succeed. Leaving the invalid handle in place would also affect whatever uses the
    // driver afterwards.
    const u64 driver = _HwaGetKzDriverHandle();
    _HwaSetKzDriverHandle(HWA_INVALID_DRIVER_HANDLE);
    EXPECT_NE(_HwaUpdatePciCommandRegister(&location, TRUE), 0u);
    _HwaSetKzDriverHandle(driver);
    ASSERT_EQ(HwaReadPciConfig32(&location, 1, &dword), 0u);
    // Had the failed read been taken as 0, the update would have written 0x0006 here.
    EXPECT_EQ(dword & 0xFFFF, 0x0000u);
}

// The slots are filled with recorders so that an answer of 1 can only come from the check on the
// output pointer. An empty slot could have hidden a missing check behind a different failure.
TEST_F(DeviceApiTest, OutputsThatAreWrittenOrPrintedMustBeGiven) {
    ClearOperations();
    // Each of these writes or prints its output; without one the family is not asked.
    ops_->ReadPhyRegister16 = &deviceapitest::Recorder<decltype(ops_->ReadPhyRegister16)>::Call;
    ops_->ReadPhyRegister16Ex = &deviceapitest::Recorder<decltype(ops_->ReadPhyRegister16Ex)>::Call;
    ops_->ReadQzrRegister = &deviceapitest::Recorder<decltype(ops_->ReadQzrRegister)>::Call;
    ops_->ReadZIzareId = &deviceapitest::Recorder<decltype(ops_->ReadZIzareId)>::Call;
    ops_->DetectPhyFlash = &deviceapitest::Recorder<decltype(ops_->DetectPhyFlash)>::Call;
    ops_->DetectPhyEeprom = &deviceapitest::Recorder<decltype(ops_->DetectPhyEeprom)>::Call;
    ops_->GetFlashSize = &deviceapitest::Recorder<decltype(ops_->GetFlashSize)>::Call;
    ops_->GetFlashId = &deviceapitest::Recorder<decltype(ops_->GetFlashId)>::Call;
    ops_->GetFlashInfoStructure = &deviceapitest::Recorder<decltype(ops_->GetFlashInfoStructure)>::Call;
    g_recording = {};
    // The lambdas capture the fixture because the handle is one of its members. They are called
    // before the test returns, so the captured pointer stays valid.
    const std::vector<std::function<HWA_STATUS()>> calls = {
        [this] { return HwaReadPhyRegister16(handle_, 1, nullptr); },
        [this] { return HwaReadPhyRegister16Ex(handle_, 0, 1, nullptr); },
        [this] { return HwaReadQzrRegister(handle_, 1, nullptr); },
        [this] { return HwaReadZIzareId(handle_, nullptr); },
        [this] { return HwaDetectPhyFlash(handle_, nullptr); },
        [this] { return HwaDetectPhyEeprom(handle_, nullptr); },
        [this] { return HwaGetFlashSize(handle_, nullptr); },
        [this] { return HwaGetFlashId(handle_, nullptr); },
        [this] { return HwaGetFlashInfoStructure(handle_, nullptr); },
        [this] { return HwaGetFlashChipSize(handle_, nullptr); },
        [this] { return HwaGetPhyFlashSize(handle_, nullptr); },
    };
    for (std::size_t i = 0; i < calls.size(); i++) {
        // All the calls look alike in a failure report, so the index is printed to show which one
        // gave the wrong answer.
        EXPECT_EQ(calls[i](), 1u) << "call " << i;
    }
    // A single check after the loop is enough, because the count only grows and was set to zero
    // before the first call.
    EXPECT_EQ(g_recording.calls, 0);
}

} // namespace
