// The gigabit operation-table fill, slot by slot: for every library MAC type, register route, NVM
// programming mode and the refills the module makes (a second fill, the g129/g131 flash slots after the
// flash fill, the register-method change, the virtual-function fill, the hub's software sequencing), the
// routine each slot holds afterwards must be the one kelto_fill_table.golden records. Every case starts
// from a table whose slots all hold a marker, so the record also says which slots a fill empties and
// which it leaves as they were.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "device_i.h"
#include "devicegen_i.h"
#include "hwaflash.h"
#include "hwaprim.h"
#include "kestrup_test_paths.h"
#include "module0/kelto_adapter.h"
#include "module0/kelto_eeprom.h"
#include "module0/kelto_flash.h"
#include "module0/kelto_g129_flash.h"
#include "module0/kelto_hubflash.h"
#include "module0/kelto_i.h"
#include "module0/kelto_otp.h"
#include "module0/kelto_txrx.h"
#include "test_machine.h"

namespace {

// This must equal the bar0 base written into the model's keys in RunCases: that function maps this
// physical address, and RunCase stores it in the adapter as RegisterWindowPhysical.
constexpr u64 kFillBar0 = 0xF7C00000;
// Slot numbers run from 0 to HWA_ADAPTER_FUNCTION_COUNT. The last one is GetValue, which lives in
// PrivateFunctions and not in the Functions table, so RunCase has to mark it and read it back
// separately. A slot number equal to kSlots is already out of range.
constexpr u32 kSlots = HWA_ADAPTER_FUNCTION_COUNT + 1; // the table and the private GetValue entry

// What every slot holds before a case runs.
void Marker() {}

// Turns a function pointer of any signature into an integer, so that routines of different types
// can share one map and be compared with the raw bytes of the table. The bytes are copied because
// a static_cast from a function pointer to an integer is not allowed. The assertion stops the
// build where the two sizes differ, since the copy would then be cut short or read too far.
template <typename F> std::uintptr_t AddressOf(F function) {
    static_assert(sizeof(F) == sizeof(std::uintptr_t), "a slot is one code address");
    std::uintptr_t address = 0;
    std::memcpy(&address, &function, sizeof(address));
    return address;
}

// Selects the sequence of calls that RunCase makes on the marked table. The meaning of `first` and
// `second` depends on it: they are selectors for a fill, but method numbers for CsrMethod, and
// VirtualFunction uses neither. A new value needs its own branch in the switch of RunCase, which
// has no default.
enum class Scenario {
    Fill,            // one fill with `first` as the selector
    Refill,          // a fill with `first`, then one with `second`
    InitFlash,       // a fill with `first`, then the g129 and g131 flash slots, as the flash step does
    CsrMethod,       // SetCsrAccessMethod with register method `first` and flash method `second`
    VirtualFunction, // the virtual-function adapter's fill
    SwSequencing,    // a fill with `first`, then the hub's software-sequencing slots
};

// One case with everything RunCase needs. The name is also the key into the record: its second
// word must be the MAC type number, because TypeOf takes it from there to find the reference case.
// `machine` must equal one of the key strings in kModes, otherwise RunCases finds no machine for
// the case and its table stays empty.
struct FillCase {
    std::string name;
    u32 mac;
    std::string machine; // the g129 model's keys: the NVM programming mode the registers give
    Scenario scenario;
    u32 first;
    u32 second;
    u16 deviceId;
    bool pciX;
    bool exclusive;
    bool flashWindow;
};

// The part of a case that does not depend on the MAC type. Cases combines each row with the types
// and programming modes. The defaults let a row stop after its last interesting value, but the
// values are positional, so a row that sets `exclusive` has to spell out second, deviceId and pciX
// before it.
struct Route {
    const char* name;
    Scenario scenario;
    u32 first;
    u32 second = 0;
    u16 deviceId = 0;
    bool pciX = false;
    bool exclusive = false;
    bool flashWindow = false;
};

constexpr u32 kTool = HWA_INIT_FLAGS_UPDATE_TOOL;
// Unlike most rows below, the rows with this selector do not carry the update-tool flags of kTool,
// so the two sets are tried apart from each other.
constexpr u32 kTxRx =
    HWA_INIT_FLAG_TXRX | HWA_INIT_FLAG_FLASH | HWA_INIT_FLAG_EEPROM | HWA_INIT_FLAG_EXCLUSIVE;

// Names and order are part of the record: the test compares the full list of case names before it
// looks at a slot, so adding, renaming or moving a row needs a matching record. The first row has
// a second role, since its case comes first for each type and so becomes the reference the type's
// other cases are stored against.
const Route kRoutes[] = {
    {"window", Scenario::Fill, 0},
    {"window+eeprom", Scenario::Fill, HWA_INIT_FLAG_EEPROM},
    {"window+tool", Scenario::Fill, kTool},
    {"window+txrx", Scenario::Fill, kTxRx},
    {"config-window", Scenario::Fill, kTool | HWA_INIT_FLAG_ROUTE_CONFIG_WINDOW},
    {"port-io", Scenario::Fill, kTool | HWA_INIT_FLAG_ROUTE_IO_PORT},
    {"flash-by-registers", Scenario::Fill, kTool | HWA_INIT_FLAG_FLASH_BY_REGISTERS},
    {"base-driver", Scenario::Fill, kTool | HWA_INIT_FLAG_FORCE_BASE_DRIVER},
    {"base-driver-if-exclusive held", Scenario::Fill, kTool | HWA_INIT_FLAG_BASE_DRIVER_EXCL, 0, 0, false,
     true},
    {"base-driver-if-exclusive free", Scenario::Fill, kTool | HWA_INIT_FLAG_BASE_DRIVER_EXCL},
    {"flash-window", Scenario::Fill, kTool, 0, 0, false, false, true},
    {"flash-window+port-io", Scenario::Fill, HWA_INIT_FLAG_ROUTE_IO_PORT, 0, 0, false, false, true},
    {"pci-x", Scenario::Fill, kTool, 0, 0, true},
    {"virtual-function id", Scenario::Fill, kTool, 0, 0x10CA},
    {"refill eeprom then none", Scenario::Refill, HWA_INIT_FLAG_EEPROM, 0},
    {"refill config-window then port-io", Scenario::Refill, HWA_INIT_FLAG_ROUTE_CONFIG_WINDOW,
     HWA_INIT_FLAG_ROUTE_IO_PORT},
    {"csr-method 1 1", Scenario::CsrMethod, 1, 1},
    {"csr-method 2 2", Scenario::CsrMethod, 2, 2},
    {"flash step", Scenario::InitFlash, kTxRx},
    {"flash step whole-image device", Scenario::InitFlash, kTool, 0, HWA_KELTO_G129_WHOLE_IMAGE_DEVICE_A},
    {"flash step port-io", Scenario::InitFlash, kTool | HWA_INIT_FLAG_ROUTE_IO_PORT},
};

// The g129 model's keys for the three programming modes the fill tells apart.
const char* const kNormal = "";
// The normal row must use kNormal itself and not another literal with the same text, because Cases
// recognises it by comparing pointers. RunCases compares the keys as strings, so there the content
// decides. The order of the rows fixes the order of the cases and of the machines.
const std::pair<const char*, const char*> kModes[] = {
    {"nvm normal", kNormal},
    {"nvm no-flash", "flash_size = 0"},
    {"nvm open", "locked = false"},
};

// Builds the cases in the order the record lists them: by type, then mode, then route. With the 21
// routes a g129 or g131 type gives 3 x 21 = 63 cases and another type 21, each plus one for
// software sequencing on a hub type and one for the virtual-function fill where the type has that
// capability.
std::vector<FillCase> Cases() {
    std::vector<FillCase> cases;
    for (u32 mac = 1; mac < HWA_KELTO_MAC_TYPE_LIMIT; mac++) {
        // The MAC type numbers may have gaps. A number without a row in the module's type table is
        // no type and gets no case.
        if (_HwaKeltoFindMacTypeRow(mac) == nullptr) {
            continue;
        }
        const bool modes = mac == HWA_KELTO_MAC_G129 || mac == HWA_KELTO_MAC_G131;
        for (const auto& [modeName, keys] : kModes) {
            // Types other than g129 and g131 run on the normal machine alone. Without this they
            // would produce each route three times under the same name, because the mode is added
            // to the name just for those two types.
            if (!modes && keys != kNormal) {
                continue;
            }
            for (const Route& r : kRoutes) {
                // The result is, for example, "type 58 port-io", or for a type with modes the same
                // form with " nvm open" at the end. The number has to stay the second word for
                // TypeOf.
                std::string name = "type " + std::to_string(mac) + " " + r.name;
                if (modes) {
                    name += std::string(" ") + modeName;
                }
                cases.push_back({name, mac, keys, r.scenario, r.first, r.second, r.deviceId, r.pciX,
                                 r.exclusive, r.flashWindow});
            }
        }
        // These two extra cases stand outside the mode loop, so a type gets each of them at most
        // once and on the normal machine. Being appended after the routes, they never become the
        // reference case of their type.
        if (_HwaKeltoIsHubMacType(mac)) {
            cases.push_back({"type " + std::to_string(mac) + " software sequencing", mac, kNormal,
                             Scenario::SwSequencing, kTool, 0, 0, false, false, false});
        }
        if (_HwaKeltoMacHas(mac, HWA_KELTO_CAP_VIRTUAL_FUNCTION)) {
            cases.push_back({"type " + std::to_string(mac) + " virtual-function adapter", mac, kNormal,
                             Scenario::VirtualFunction, 0, 0, 0, false, false, false});
        }
    }
    return cases;
}

// One case on a fresh adapter object of the running machine: the code address each slot holds after it.
std::vector<std::uintptr_t> RunCase(const FillCase& c, void* registers) {
    HWA_DEVICE_LOCATION location{};
    location.Location = HWA_MAKE_LOCATION(0, 3, 0, 0);
    HWA_ADAPTER_STRUCTURE* adapter = nullptr;
    EXPECT_EQ(_HwaAllocateAdapterStructure(location, &adapter), 0u);
    // An ASSERT cannot be used in a function that returns a value, so the null pointer is handled
    // by hand. The empty result is legal for the caller: the test bounds its slot loop by the size
    // of the vector.
    if (adapter == nullptr) {
        return {};
    }
    // The inputs of the fill are put straight into the fields instead of being found by an open.
    // That is what lets one g129 model serve the cases of all MAC types: the type comes from the
    // case, while the registers behind the window stay those of the model.
    adapter->MacType = c.mac;
    adapter->DeviceId = c.deviceId;
    adapter->PciXMode = c.pciX ? TRUE : FALSE;
    adapter->ExclusiveResources = c.exclusive ? TRUE : FALSE;
    adapter->RegisterWindow = registers;
    adapter->RegisterWindowPhysical = kFillBar0;
    adapter->RegisterSpaceBytes = 0x20000; // as the open stores it
    adapter->DriverlessConnection = -1;
    // The address is what the flash-window cases need: a pointer that is not null. The buffer is
    // static so that the pointer stays valid for the whole run, and the field is cleared again
    // before the adapter is released.
    static u8 flashWindow[16];
    adapter->FlashInfo.MappedWindow = c.flashWindow ? flashWindow : nullptr;

    // Every slot must hold a known non-null value before the fill, otherwise an emptied slot and
    // an untouched one would look alike. The copy takes its length from the table, so Functions
    // has to consist of exactly HWA_ADAPTER_FUNCTION_COUNT code addresses and nothing else.
    std::vector<std::uintptr_t> marked(HWA_ADAPTER_FUNCTION_COUNT, AddressOf(&Marker));
    std::memcpy(&adapter->Functions, marked.data(), sizeof(adapter->Functions));
    std::memcpy(&adapter->PrivateFunctions->GetValue, &marked[0], sizeof(marked[0]));

    // The markers are set once, before this switch, and not again between two calls of a case.
    // What is read back is therefore the combined effect: a slot the second call leaves alone
    // still shows the routine of the first, or the marker if neither wrote it.
    switch (c.scenario) {
    case Scenario::Fill:
        _HwaKeltoInitializeFunctionTable(adapter, c.first);
        break;
    case Scenario::Refill:
        _HwaKeltoInitializeFunctionTable(adapter, c.first);
        _HwaKeltoInitializeFunctionTable(adapter, c.second);
        break;
    case Scenario::InitFlash:
        _HwaKeltoInitializeFunctionTable(adapter, c.first);
        // Both setters are called whatever the MAC type of the case is, g131 after g129. Where
        // both write the same slot, the routine of the second call is the one that gets recorded,
        // so the order matters.
        _HwaG129SetFlashFunctions(adapter);
        _HwaG131SetFlashFunctions(adapter);
        break;
    case Scenario::CsrMethod:
        // No fill comes before this call, so the slots start as markers. The call has to report
        // success for each type it is tried on; a failure is reported, but the slots are still
        // read and compared.
        EXPECT_EQ(_HwaKeltoSetCsrAccessMethod(adapter, c.first, c.second), 0u);
        break;
    case Scenario::VirtualFunction:
        _HwaKeltoVirtInitializeFunctionTable(adapter);
        break;
    case Scenario::SwSequencing:
        _HwaKeltoInitializeFunctionTable(adapter, c.first);
        _HwaKeltoSetSwSequencingFunctions(adapter);
        break;
    }

    // The slots are copied out before the clean-up below, which zeroes the table. GetValue goes to
    // the last index, in line with kSlots.
    std::vector<std::uintptr_t> slots(kSlots);
    std::memcpy(slots.data(), &adapter->Functions, sizeof(adapter->Functions));
    std::memcpy(&slots[HWA_ADAPTER_FUNCTION_COUNT], &adapter->PrivateFunctions->GetValue, sizeof(slots[0]));

    // The object goes back without the family's release: nothing of it was set up.
    std::memset(&adapter->Functions, 0, sizeof(adapter->Functions));
    // The mapping belongs to RunCases, and the next case on the same machine uses it again, so the
    // adapter must not take the pointer into its release. The same goes for the flash window,
    // which may point at the static buffer above and was never mapped.
    adapter->RegisterWindow = nullptr;
    adapter->FlashInfo.MappedWindow = nullptr;
    EXPECT_EQ(HwaReleaseAdapter(adapter), 0u);
    return slots;
}

// Every case, machine by machine: a g129-class controller whose registers give the NVM programming mode.
std::vector<std::vector<std::uintptr_t>> RunCases(const std::vector<FillCase>& cases) {
    // The result has the same indexes as `cases`, although the cases are not run in that order:
    // the outer loop goes over the machines, so three machines are started instead of one for each
    // case. Each case runs in the one pass whose keys equal its own and is skipped in the others.
    std::vector<std::vector<std::uintptr_t>> tables(cases.size());
    for (const auto& [modeName, keys] : kModes) {
        kestrup_test::SimFunction function{"0000:03:00.0", 0x6E2B, 0xB171};
        function.model = "gbe-g129";
        // The BAR is described here a second time as text: the base is kFillBar0 and 128K is the
        // 0x20000 bytes mapped below and stored by RunCase as RegisterSpaceBytes. A change to one
        // of them has to be made in all these places.
        function.extraKeys =
            std::string("bar0 = { kind = \"mem32\", size = \"128K\", base = 0xF7C00000 }\n") + keys;
        // The machine lives for one pass of the loop. The mapping is made after it starts and
        // undone before it is destroyed, so `registers` must not be kept beyond the pass.
        kestrup_test::SimMachine machine({function});
        EXPECT_TRUE(machine.ok()) << machine.error();
        void* registers = nullptr;
        u32 length = 0x20000;
        EXPECT_EQ(HwaMmapAddress(&registers, kFillBar0, &length), 0u);
        for (std::size_t i = 0; i < cases.size(); i++) {
            // This compares the text of the keys, not the pointers. The result is stored under the
            // index of the case, which keeps the tables in step with the names.
            if (cases[i].machine == keys) {
                tables[i] = RunCase(cases[i], registers);
            }
        }
        (void)HwaUnmapAddress(registers, kFillBar0, 0x20000);
    }
    return tables;
}

// Every routine a slot may hold, by name: the names kelto_fill_table.golden uses.
const std::map<std::uintptr_t, std::string>& Routines() {
// The macro takes the address and the text from the same token, so a name cannot drift away from
// its routine. A routine missing from the list does not break the build; it appears as an unknown
// address in the comparison. The map holds one name for each address, so two routines that the
// linker merged into one would share a name.
#define FN(f)                                                                                                \
    { AddressOf(&f), #f }
    // Built on the first call and then kept, because NameOf looks up an address for each slot of
    // each case.
    static const std::map<std::uintptr_t, std::string> routines = {
        FN(HwaFlswEraseFlashRegion),
        FN(HwaKeltoReceiveDataAndDescriptor),
        FN(_HwaBaseDriverReadFlash16),
        FN(_HwaBaseDriverReadFlash32),
        FN(_HwaBaseDriverReadFlash8),
        FN(_HwaBaseDriverReadMacRegister32),
        FN(_HwaBaseDriverWriteFlash16),
        FN(_HwaBaseDriverWriteFlash32),
        FN(_HwaBaseDriverWriteFlash8),
        FN(_HwaBaseDriverWriteMacRegister32),
        FN(_HwaEraseFlashRegionNotSupported),
        FN(_HwaFlswFlashWriteDisable),
        FN(_HwaFlswFlashWriteEnable),
        FN(_HwaFlswReadFlash16),
        FN(_HwaFlswReadFlash32),
        FN(_HwaFlswReadFlash8),
        FN(_HwaFlswReadFlashImage),
        FN(_HwaFlswWriteFlash16),
        FN(_HwaFlswWriteFlash32),
        FN(_HwaFlswWriteFlash8),
        FN(_HwaFlswWriteFlashRegion),
        FN(_HwaG127ReadThermalData),
        FN(_HwaG129AcquireFlashOwnership),
        FN(_HwaG129EraseFlashmage),
        FN(_HwaG129GetFirmwareStatus),
        FN(_HwaG129GetFlashModuleOffset),
        FN(_HwaG129GetFlashModulePointerOffset),
        FN(_HwaG129GetFlashModuleSize),
        FN(_HwaG129GetFlashModuleSizeFromBuffer),
        FN(_HwaG129GetModuleFromComboImage),
        FN(_HwaG129GetOtpLockBit),
        FN(_HwaG129GetOtpProtectionStatus),
        FN(_HwaG129InitializeOtp),
        FN(_HwaG129IsFlashModuleSigned),
        FN(_HwaG129IsFlashModuleSupported),
        FN(_HwaG129IsOtpAvailable),
        FN(_HwaG129ReadFlashModule),
        FN(_HwaG129ReadOtp32),
        FN(_HwaG129ReleaseFlashOwnership),
        FN(_HwaG129SetOtpLockBit),
        FN(_HwaG129UpdateFlashModule),
        FN(_HwaG129VerifyFlash),
        FN(_HwaG129VerifyNvm),
        FN(_HwaG129WriteFlashImage),
        FN(_HwaG129WriteFlashImageDefault),
        FN(_HwaG129WriteFlashRegion),
        FN(_HwaG129WriteOtp32),
        FN(_HwaG129WriteShadowRamImage),
        FN(_HwaG129WriteSharedFlashImageEx),
        FN(_HwaG131GetFlashModuleOffset),
        FN(_HwaG131GetFlashModulePointerOffset),
        FN(_HwaG131GetFlashModuleSize),
        FN(_HwaG131GetFlashModuleSizeFromBuffer),
        FN(_HwaG131GetModuleFromComboImage),
        FN(_HwaG131IsFlashModuleSupported),
        FN(_HwaG131ReadFlashModule),
        FN(_HwaG131UpdateFlashModule),
        FN(_HwaG131VerifyFlash),
        FN(_HwaG131VerifyNvm),
        FN(_HwaG131WriteFlashRegion),
        FN(_HwaG131WriteSharedFlashImageEx),
        FN(_HwaGenericEraseFlashRegion),
        FN(_HwaGenericGetMsiInfo),
        FN(_HwaGenericGetMsixInfo),
        FN(_HwaGenericGetTransmitResourceCountOnQueue),
        FN(_HwaGenericReadMsixTable32),
        FN(_HwaGenericVerifyFlash),
        FN(_HwaGenericVerifyNvmModule),
        FN(_HwaGenericWriteEepromImageToBuffer),
        FN(_HwaGenericWriteFlashImage),
        FN(_HwaGenericWriteMsixTable32),
        FN(_HwaGetAvailableOtpSize),
        FN(_HwaGetOtpSize),
        FN(_HwaKeltoAdjustTimesyncFrequency),
        FN(_HwaKeltoAdjustTimesyncFrequency64),
        FN(_HwaKeltoAdjustTimesyncSystemTime),
        FN(_HwaKeltoAdjustTimesyncSystemTime68),
        FN(_HwaKeltoAllocateRxResources),
        FN(_HwaKeltoAllocateTxResources),
        FN(_HwaKeltoBlinkAdapterLeds),
        FN(_HwaKeltoBlinkAdapterLedsEx),
        FN(_HwaKeltoCalculateEepromChecksum),
        FN(_HwaKeltoCalculateEepromSizeWord),
        FN(_HwaKeltoCalculateEepromSizeWordNone),
        FN(_HwaKeltoCheckCsrAccessViaIo),
        FN(_HwaKeltoCheckOverheating),
        FN(_HwaKeltoCheckTimesyncTimestamps),
        FN(_HwaKeltoClearAdapterStatistics),
        FN(_HwaKeltoClearRxTimestamp),
        FN(_HwaKeltoClearTxTimestamp),
        FN(_HwaKeltoClearWakeUpStatus),
        FN(_HwaKeltoDisableRxQueue),
        FN(_HwaKeltoEnableEee),
        FN(_HwaKeltoEnableK1),
        FN(_HwaKeltoEnableRss),
        FN(_HwaKeltoEnableVirtualDevices),
        FN(_HwaKeltoEnableVlanFiltering),
        FN(_HwaKeltoEraseEeprom),
        FN(_HwaKeltoEraseFlashImagePreserveNvm),
        FN(_HwaKeltoFilterPhyRegisterValue),
        FN(_HwaKeltoFlaEraseFlashImage),
        FN(_HwaKeltoFlashWriteDisable),
        FN(_HwaKeltoFlashWriteEnable),
        FN(_HwaKeltoForceAccessToFlashByRegisters),
        FN(_HwaKeltoFreeReceiveResourcesPerQueue),
        FN(_HwaKeltoFreeRxResources),
        FN(_HwaKeltoFreeTxResources),
        FN(_HwaKeltoGetAdapterStatistics),
        FN(_HwaKeltoGetBaseDriverFlashOffset),
        FN(_HwaKeltoGetCurrentRxQueue),
        FN(_HwaKeltoGetCurrentTxQueue),
        FN(_HwaKeltoGetEeeSetting),
        FN(_HwaKeltoGetEepromFlashSize),
        FN(_HwaKeltoGetEepromSize),
        FN(_HwaKeltoGetEnabledVfCount),
        FN(_HwaKeltoGetFifoBoundaries),
        FN(_HwaKeltoGetFifoBoundariesG125),
        FN(_HwaKeltoGetFifoBoundariesG126),
        FN(_HwaKeltoGetFifoBoundariesG129),
        FN(_HwaKeltoGetFifoSize),
        FN(_HwaKeltoGetFifoSizeG125),
        FN(_HwaKeltoGetFifoSizeG126),
        FN(_HwaKeltoGetFifoSizeG129),
        FN(_HwaKeltoGetFirmwareVersion),
        FN(_HwaKeltoGetFirmwareVersionG129),
        FN(_HwaKeltoGetFlashAddress),
        FN(_HwaKeltoGetFlashId),
        FN(_HwaKeltoGetFlashInfoStructure),
        FN(_HwaKeltoGetFlashSize),
        FN(_HwaKeltoGetFlashVerifyStartOffset),
        FN(_HwaKeltoGetFlowControlPauseTime),
        FN(_HwaKeltoGetHwStatFailures),
        FN(_HwaKeltoGetIoBaseAddress),
        FN(_HwaKeltoGetIpSecSaCount),
        FN(_HwaKeltoGetIpSecUsedSaCount),
        FN(_HwaKeltoGetLinkCapabilities),
        FN(_HwaKeltoGetLinkMode),
        FN(_HwaKeltoGetLinkSettings),
        FN(_HwaKeltoGetLinkState),
        FN(_HwaKeltoGetManageabilityChecksumKind),
        FN(_HwaKeltoGetMaxFilterCount),
        FN(_HwaKeltoGetMediaType),
        FN(_HwaKeltoGetModuleNumber),
        FN(_HwaKeltoGetMsixTableSize),
        FN(_HwaKeltoGetMsixVectorMask),
        FN(_HwaKeltoGetNumOfSupportedVfs),
        FN(_HwaKeltoGetNvmProgrammingMode),
        FN(_HwaKeltoGetNvmVersionString),
        FN(_HwaKeltoGetOromVersionString),
        FN(_HwaKeltoGetPacketBufferPartition),
        FN(_HwaKeltoGetPacketBufferSize),
        FN(_HwaKeltoGetPhyAddress),
        FN(_HwaKeltoGetPhyId),
        FN(_HwaKeltoGetPortNumber),
        FN(_HwaKeltoGetPrivateValue),
        FN(_HwaKeltoGetReceiveAddress),
        FN(_HwaKeltoGetReceiveAddressCount),
        FN(_HwaKeltoGetReceiveBufferAddress),
        FN(_HwaKeltoGetReceiveBufferSize),
        FN(_HwaKeltoGetReceiveQueueCount),
        FN(_HwaKeltoGetReceiveResourceCountOnQueue),
        FN(_HwaKeltoGetRegisterSetAddress),
        FN(_HwaKeltoGetRssHwSpecs),
        FN(_HwaKeltoGetRssRedirectionTableEntry),
        FN(_HwaKeltoGetRxDescriptorType),
        FN(_HwaKeltoGetRxQueueResources),
        FN(_HwaKeltoGetRxQueueResourcesOnQueue),
        FN(_HwaKeltoGetRxTimestamp),
        FN(_HwaKeltoGetRxTimestampSequenceId),
        FN(_HwaKeltoGetSfpType),
        FN(_HwaKeltoGetSupportedLinkMode),
        FN(_HwaKeltoGetSupportedResourceCalculationMethods),
        FN(_HwaKeltoGetThermalSensorState),
        FN(_HwaKeltoGetTimesyncSystemTime),
        FN(_HwaKeltoGetTransmitBufferAddress),
        FN(_HwaKeltoGetTransmitBufferSize),
        FN(_HwaKeltoGetTransmitDescriptorCountOnQueue),
        FN(_HwaKeltoGetTransmitQueueCount),
        FN(_HwaKeltoGetTxDescriptorType),
        FN(_HwaKeltoGetTxQueueResources),
        FN(_HwaKeltoGetTxQueueResourcesOnQueue),
        FN(_HwaKeltoGetTxTimestamp),
        FN(_HwaKeltoGetVirtualDeviceLocations),
        FN(_HwaKeltoGetVqpoolQueueLayout),
        FN(_HwaKeltoGetWakeUpStatus),
        FN(_HwaKeltoHasLinkStatusChanged),
        FN(_HwaKeltoHubEraseFlashImage),
        FN(_HwaKeltoHubEraseFlashRegion),
        FN(_HwaKeltoHubReadFlash16),
        FN(_HwaKeltoHubReadFlash32),
        FN(_HwaKeltoHubReadFlash8),
        FN(_HwaKeltoHubWriteFlash16),
        FN(_HwaKeltoHubWriteFlash32),
        FN(_HwaKeltoHubWriteFlash8),
        FN(_HwaKeltoInitializeAdapter),
        FN(_HwaKeltoInitializeFunctionTable),
        FN(_HwaKeltoIoReadFlash16),
        FN(_HwaKeltoIoReadFlash32),
        FN(_HwaKeltoIoReadFlash8),
        FN(_HwaKeltoIoWriteFlash16),
        FN(_HwaKeltoIoWriteFlash32),
        FN(_HwaKeltoIoWriteFlash8),
        FN(_HwaKeltoIsEeeAdvertised),
        FN(_HwaKeltoIsEepromPresent),
        FN(_HwaKeltoIsLansealSupported),
        FN(_HwaKeltoIsPhyResetBlocked),
        FN(_HwaKeltoIsQueueEnabled),
        FN(_HwaKeltoIsReceiveAddressSet),
        FN(_HwaKeltoIsVlanFilterEnabled),
        FN(_HwaKeltoLoadFirmware),
        FN(_HwaKeltoLoadPackets),
        FN(_HwaKeltoLoadQzrConfiguration),
        FN(_HwaKeltoManuallyDetectEeprom),
        FN(_HwaKeltoReadAdapterMacAddress),
        FN(_HwaKeltoReadEeprom16),
        FN(_HwaKeltoReadEepromBuffer16),
        FN(_HwaKeltoReadFifo32),
        FN(_HwaKeltoReadFifo32ExG126),
        FN(_HwaKeltoReadFifo32ExG129),
        FN(_HwaKeltoReadFifo32G125),
        FN(_HwaKeltoReadFifo32G126),
        FN(_HwaKeltoReadFifo32G129),
        FN(_HwaKeltoReadI2CEeprom8),
        FN(_HwaKeltoReadInfoRegisters),
        FN(_HwaKeltoReadMacAddressFromEeprom),
        FN(_HwaKeltoReadMacAddressFromEepromG126),
        FN(_HwaKeltoReadMacRegister32),
        FN(_HwaKeltoReadPacketBuffer32),
        FN(_HwaKeltoReadPartNumberString),
        FN(_HwaKeltoReadPhyRegister16),
        FN(_HwaKeltoReadPhyRegister16Ex),
        FN(_HwaKeltoReadQzrRegister),
        FN(_HwaKeltoReadZIzareId),
        FN(_HwaKeltoReceiveDataOnQueue),
        FN(_HwaKeltoReceiveMailboxMessage),
        FN(_HwaKeltoReleaseAdapter),
        FN(_HwaKeltoReleaseReceiveBuffer),
        FN(_HwaKeltoResetAdapter),
        FN(_HwaKeltoResetAdapterNoOp),
        FN(_HwaKeltoResetLink),
        FN(_HwaKeltoResetPhy),
        FN(_HwaKeltoRistanEraseFlashImage),
        FN(_HwaKeltoSendMailboxMessage),
        FN(_HwaKeltoSetAdapterLed),
        FN(_HwaKeltoSetAdapterMacAddress),
        FN(_HwaKeltoSetCsrAccessMethod),
        FN(_HwaKeltoSetCurrentRxQueue),
        FN(_HwaKeltoSetCurrentTxQueue),
        FN(_HwaKeltoSetDceArbiterMode),
        FN(_HwaKeltoSetDefaultEeeSettings),
        FN(_HwaKeltoSetEeeSetting),
        FN(_HwaKeltoSetEtherTypeQueueFilter),
        FN(_HwaKeltoSetFifoTestMode),
        FN(_HwaKeltoSetFlowControlPauseTime),
        FN(_HwaKeltoSetInterrupts),
        FN(_HwaKeltoSetJumboFramesWorkaround),
        FN(_HwaKeltoSetLineLoopback),
        FN(_HwaKeltoSetLinkMode),
        FN(_HwaKeltoSetOffloadMode),
        FN(_HwaKeltoSetPhyAddress),
        FN(_HwaKeltoSetPromiscuousMode),
        FN(_HwaKeltoSetQzrGbeMode),
        FN(_HwaKeltoSetQzrGbeModeEx),
        FN(_HwaKeltoSetReceiveAddress),
        FN(_HwaKeltoSetReceiveUnit),
        FN(_HwaKeltoSetResourceCalculationMethod),
        FN(_HwaKeltoSetRxDescriptorType),
        FN(_HwaKeltoSetStoreBadPacket),
        FN(_HwaKeltoSetTimesyncIncrement),
        FN(_HwaKeltoSetTimesyncIncrement64),
        FN(_HwaKeltoSetTransmitOffloadContext),
        FN(_HwaKeltoSetTransmitUnit),
        FN(_HwaKeltoSetTxDescriptorType),
        FN(_HwaKeltoSetWakeUpFilters),
        FN(_HwaKeltoStartAdapter),
        FN(_HwaKeltoStopAdapter),
        FN(_HwaKeltoParallelFlashEraseImage),
        FN(_HwaKeltoSerialFlashRead16),
        FN(_HwaKeltoSerialFlashRead32),
        FN(_HwaKeltoSerialFlashRead8),
        FN(_HwaKeltoSerialFlashWrite16),
        FN(_HwaKeltoSerialFlashWrite32),
        FN(_HwaKeltoSerialFlashWrite8),
        FN(_HwaKeltoSwSequencingEraseFlashImage),
        FN(_HwaKeltoSwSequencingEraseFlashRegion),
        FN(_HwaKeltoSwSequencingFlashWriteDisable),
        FN(_HwaKeltoSwSequencingFlashWriteEnable),
        FN(_HwaKeltoSwSequencingReadFlash16),
        FN(_HwaKeltoSwSequencingReadFlash32),
        FN(_HwaKeltoSwSequencingReadFlash8),
        FN(_HwaKeltoSwSequencingWriteFlash16),
        FN(_HwaKeltoSwSequencingWriteFlash32),
        FN(_HwaKeltoSwSequencingWriteFlash8),
        FN(_HwaKeltoTransmitDataAndDescriptorOnQueue),
        FN(_HwaKeltoTransmitDataAndDescriptorOnQueueAndConfirm),
        FN(_HwaKeltoTransmitDataOnQueue),
        FN(_HwaKeltoTransmitDataOnQueueAndConfirm),
        FN(_HwaKeltoTransmitDescriptorOnQueue),
        FN(_HwaKeltoTransmitPackets),
        FN(_HwaKeltoUpdateEepromChecksum),
        FN(_HwaKeltoUpdateEepromSizeWord),
        FN(_HwaKeltoUpdateEepromSizeWordNone),
        FN(_HwaKeltoUpdateImageChecksum),
        FN(_HwaKeltoUpdateManageabilityChecksums),
        FN(_HwaKeltoUpdateMaxPacketSize),
        FN(_HwaKeltoUpdateOffloadCapabilities),
        FN(_HwaKeltoUpdateTimesyncTargetTime),
        FN(_HwaKeltoUpdateTotalPacketCounts),
        FN(_HwaKeltoVerifyEepromChecksum),
        FN(_HwaKeltoVerifyEepromSizeWord),
        FN(_HwaKeltoVerifyEepromSizeWordNone),
        FN(_HwaKeltoVirtGetAdapterStatistics),
        FN(_HwaKeltoVirtGetLinkCapabilities),
        FN(_HwaKeltoVirtGetLinkState),
        FN(_HwaKeltoVirtGetMediaType),
        FN(_HwaKeltoVirtGetModuleNumber),
        FN(_HwaKeltoVirtGetMsixTableSize),
        FN(_HwaKeltoVirtGetMsixVectorMask),
        FN(_HwaKeltoVirtHasLinkStatusChanged),
        FN(_HwaKeltoVirtInitializeAdapter),
        FN(_HwaKeltoVirtIsQueueEnabled),
        FN(_HwaKeltoVirtReadAdapterMacAddress),
        FN(_HwaKeltoVirtReadMacRegister32),
        FN(_HwaKeltoVirtReceiveMailboxMessage),
        FN(_HwaKeltoVirtReleaseAdapter),
        FN(_HwaKeltoVirtResetAdapter),
        FN(_HwaKeltoVirtResetLink),
        FN(_HwaKeltoVirtSendMailboxMessage),
        FN(_HwaKeltoVirtSetInterrupts),
        FN(_HwaKeltoVirtSetReceiveUnit),
        FN(_HwaKeltoVirtSetRxDescriptorType),
        FN(_HwaKeltoVirtSetTransmitUnit),
        FN(_HwaKeltoVirtSetTxDescriptorType),
        FN(_HwaKeltoVirtStartAdapter),
        FN(_HwaKeltoVirtStopAdapter),
        FN(_HwaKeltoVirtUpdateMaxPacketSize),
        FN(_HwaKeltoVirtUpdateOffloadCapabilities),
        FN(_HwaKeltoVirtUpdateTotalPacketCounts),
        FN(_HwaKeltoVirtWriteMacRegister32),
        FN(_HwaKeltoWriteEeprom16),
        FN(_HwaKeltoWriteEepromImage),
        FN(_HwaKeltoWriteEepromImageG126),
        FN(_HwaKeltoWriteEepromImageKeepConfig),
        FN(_HwaKeltoWriteEepromImageToBuffer),
        FN(_HwaKeltoWriteFifo32),
        FN(_HwaKeltoWriteFifo32G125),
        FN(_HwaKeltoWriteFifo32G126),
        FN(_HwaKeltoWriteFifo32G129),
        FN(_HwaKeltoWriteFlashImagePreserveNvm),
        FN(_HwaKeltoWriteI2CEeprom8),
        FN(_HwaKeltoWriteMacAddressToEeprom),
        FN(_HwaKeltoWriteMacAddressToEepromG126),
        FN(_HwaKeltoWriteMacRegister32),
        FN(_HwaKeltoWritePhyRegister16),
        FN(_HwaKeltoWritePhyRegister16Ex),
        FN(_HwaKeltoWriteQzrRegister),
        FN(_HwaKeltoWriteZIzareId),
        FN(_HwaMemReadFlash16),
        FN(_HwaMemReadFlash32),
        FN(_HwaMemReadFlash8),
        FN(_HwaMemWriteFlash16),
        FN(_HwaMemWriteFlash32),
        FN(_HwaMemWriteFlash8),
        FN(_HwaParallelFlashEraseImage),
        FN(_HwaReadMacRegister32Mapped),
        FN(_HwaReadMacRegister32PortIo),
        FN(_HwaReadMacRegister32ViaIo),
        FN(_HwaReadOtp),
        FN(_HwaSerialFlashEraseFlashImage),
        FN(_HwaSerialFlashRead16),
        FN(_HwaSerialFlashRead32),
        FN(_HwaSerialFlashRead8),
        FN(_HwaSerialFlashWrite16),
        FN(_HwaSerialFlashWrite32),
        FN(_HwaSerialFlashWrite8),
        FN(_HwaSerialFlashWriteStatusRegister),
        FN(_HwaTundroBaseDriverReadFlashImage),
        FN(_HwaWriteMacRegister32Mapped),
        FN(_HwaWriteMacRegister32PortIo),
        FN(_HwaWriteMacRegister32ViaIo),
        FN(_HwaWriteOtp),
    };
#undef FN
    return routines;
}

// Translates an address into the word the record uses: "-" for an empty slot, "~" for one that
// still holds the marker, otherwise the name of the routine. None of these words may contain a
// space, because ReadRecord splits its lines at white space.
std::string NameOf(std::uintptr_t address) {
    if (address == 0) {
        return "-";
    }
    // The marker is not in the map of routines, so it has to be recognised before the lookup.
    // Otherwise an untouched slot would come out as an unknown address.
    if (address == AddressOf(&Marker)) {
        return "~";
    }
    const auto it = Routines().find(address);
    if (it != Routines().end()) {
        return it->second;
    }
    // An address such as 0x1234 becomes "?0x1234". The leading question mark keeps it apart from
    // routine names, so a routine that is not listed shows up as a difference instead of being
    // passed over.
    std::ostringstream unknown;
    unknown << "?0x" << std::hex << address;
    return unknown.str();
}

using Table = std::vector<std::string>; // routine name per slot

// The record's cases: their names and tables, rebuilt from the differences to their reference cases.
struct Record {
    // `cases` and `tables` run in parallel: tables[i] is the complete table of cases[i], with the
    // differences already applied.
    std::vector<std::string> cases;
    std::vector<Table> tables;
    // Indexed by slot number. An entry stays empty if no line of the record mentions the slot, and
    // WriteRecord then prints a substitute.
    std::vector<std::string> slotNames = std::vector<std::string>(kSlots);
};

// Returns the second word of the name, so "type 58 port-io" gives "58". It is used just as a key
// for grouping and is not converted to a number.
std::string TypeOf(const std::string& caseName) {
    std::istringstream words(caseName);
    std::string type;
    std::string number;
    words >> type >> number;
    return number;
}

// The reference of each case: the first case of its type, or the first case of the type before.
std::vector<long> References(const std::vector<std::string>& cases) {
    // For the cases "type 1 window", "type 1 port-io", "type 2 window", "type 2 pci-x" the result
    // is -1, 0, 0, 2. Only the very first case gets -1, meaning no reference. Each other reference
    // is smaller than the index of its own case, which is what allows ReadRecord to rebuild the
    // tables in one forward pass.
    std::vector<long> references;
    std::map<std::string, long> first;
    long previousFirst = -1;
    for (std::size_t i = 0; i < cases.size(); i++) {
        const auto it = first.find(TypeOf(cases[i]));
        if (it == first.end()) {
            // The old value has to be stored before previousFirst moves on. In the other order the
            // first case of a type would refer to itself.
            references.push_back(previousFirst);
            first[TypeOf(cases[i])] = static_cast<long>(i);
            previousFirst = static_cast<long>(i);
        } else {
            references.push_back(it->second);
        }
    }
    return references;
}

// Works in two steps: the lines are first collected as changes for each case, and the full tables
// are built once all case names are known, because References needs the whole list. Reader and
// writer must agree on References, otherwise the same lines would rebuild different tables.
Record ReadRecord(const std::string& text) {
    Record record;
    std::istringstream in(text);
    std::string line;
    std::vector<std::vector<std::pair<u32, std::string>>> changes;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        // The call to rfind with position 0 tests for the prefix alone. The rest of the line,
        // spaces included, is the name. The empty list of changes is added at the same time so
        // that it has the index of the case, even when the case does not differ from its
        // reference.
        if (line.rfind("case ", 0) == 0) {
            record.cases.push_back(line.substr(5));
            changes.emplace_back();
            continue;
        }
        std::istringstream words(line);
        u32 slot = kSlots;
        std::string slotName;
        std::string routine;
        words >> slot >> slotName >> routine;
        // Rejects a change that comes before the first case line, a slot outside the table and a
        // line with fewer than three words. A slot that is not a number is caught by the last
        // test: the failed read stops the stream, so the routine stays empty. The loop goes on, so
        // one run reports all unreadable lines.
        if (changes.empty() || slot >= kSlots || routine.empty()) {
            ADD_FAILURE() << "unreadable line in the record: " << line;
            continue;
        }
        record.slotNames[slot] = slotName;
        changes.back().emplace_back(slot, routine);
    }
    const std::vector<long> references = References(record.cases);
    for (std::size_t i = 0; i < record.cases.size(); i++) {
        // The very first case starts from a table of empty slots, so in its section a slot without
        // a line means "-". Any other case starts from a copy of its reference, whose table is
        // already complete at this point.
        Table table = references[i] < 0 ? Table(kSlots, "-") : record.tables[references[i]];
        for (const auto& [slot, routine] : changes[i]) {
            // If a case names the same slot twice, the later line wins.
            table[slot] = routine;
        }
        record.tables.push_back(table);
    }
    return record;
}

// The inverse of ReadRecord: reading the output again gives the same cases and tables. The header
// is written as it is and must end with a line break, or the first case line would be joined to
// it. Each table needs kSlots entries.
std::string WriteRecord(const std::vector<std::string>& cases, const std::vector<Table>& tables,
                        const std::vector<std::string>& slotNames, const std::string& header) {
    std::ostringstream out;
    out << header;
    const std::vector<long> references = References(cases);
    for (std::size_t i = 0; i < cases.size(); i++) {
        out << "case " << cases[i] << "\n";
        const Table reference = references[i] < 0 ? Table(kSlots, "-") : tables[references[i]];
        for (u32 slot = 0; slot < kSlots; slot++) {
            // A slot equal to the reference is left out, since the reader takes it over from
            // there. A slot that is empty here but filled in the reference does get a line, with
            // "-" as its routine, because a missing line would mean no change.
            if (tables[i][slot] != reference[slot]) {
                // The substitute is a single word, as the reader expects exactly one between the
                // slot number and the routine. Both branches yield a temporary string here, which
                // the reference keeps alive until the end of the block.
                const std::string& slotName = slotNames[slot].empty() ? "(unnamed)" : slotNames[slot];
                out << "    " << slot << " " << slotName << " " << tables[i][slot] << "\n";
            }
        }
    }
    return out.str();
}

TEST(KeltoFillTable, EverySlotHoldsTheRecordedRoutine) {
    const std::string path = KESTRUP_SOURCE_DIR "/tests/unit/adapters/module0/kelto_fill_table.golden";
    const std::string text = kestrup_test::ReadFile(path);
    ASSERT_FALSE(text.empty()) << path;
    const Record record = ReadRecord(text);

    const std::vector<FillCase> cases = Cases();
    std::vector<std::string> names;
    for (const FillCase& c : cases) {
        names.push_back(c.name);
    }
    // Tables are compared by index from here on, so names, count and order must agree first. The
    // assertion ends the test before any machine is started and keeps record.tables[i] within
    // range.
    ASSERT_EQ(names, record.cases) << "the cases the record was made from";

    const auto addresses = RunCases(cases);
    std::vector<Table> tables;
    u32 differences = 0;
    for (std::size_t i = 0; i < cases.size(); i++) {
        Table table(kSlots, "-");
        // The second condition covers a case whose adapter could not be allocated: its list of
        // addresses is empty and the table keeps the "-" entries it was created with.
        for (u32 slot = 0; slot < kSlots && slot < addresses[i].size(); slot++) {
            table[slot] = NameOf(addresses[i][slot]);
            // The counter is increased only when the slot differs, because the right side of the
            // && is not evaluated otherwise. All differences are counted but at most 40 are
            // printed: with 100 differing slots there are 40 messages here and the total of 100 in
            // the last one.
            if (table[slot] != record.tables[i][slot] && ++differences <= 40) {
                ADD_FAILURE() << cases[i].name << ": slot " << slot << " " << record.slotNames[slot]
                              << " holds " << table[slot] << ", recorded " << record.tables[i][slot];
            }
        }
        // The complete table is kept even when it matches, because WriteRecord needs the tables of
        // the reference cases as well as those that differ.
        tables.push_back(table);
    }
    if (differences != 0) {
        // The table as it stands, in the record's form, for a look at every difference.
        const std::string header = text.substr(0, text.find("\ncase ") + 1);
        // The result goes to a scratch directory, so the test does not touch the record in the
        // source tree. Slot names are taken from the old record, as a code address says nothing
        // about the name of its slot, and the header is its text up to the first case line.
        const auto now = kestrup_test::ScratchDir("kelto-fill") / "kelto_fill_table.golden";
        kestrup_test::WriteFile(now, WriteRecord(names, tables, record.slotNames, header));
        ADD_FAILURE() << differences << " slots differ; the table as it stands: " << now;
    }
}

} // namespace
