// The standard pattern of the public device API, entry by entry: a handle that is not in the handle
// table, a missing required argument, an empty operation, and the arguments reaching the operation.
#include <functional>
#include <string>
#include <vector>

#include "device_api_fixture.h"

namespace {

using deviceapitest::DeviceApiTest;
using deviceapitest::g_recording;
using deviceapitest::kRecordedAnswer;
using deviceapitest::PA;
using deviceapitest::PB;
using deviceapitest::PC;
using deviceapitest::U;
using H = HWA_ADAPTER_HANDLE;

// One row of the dispatch table, holding everything the loop in the first test needs, so covering
// another entry of the same pattern takes a new row and no new test code. Rows are filled by
// position, not by field name: inserting or reordering a field here shifts the meaning of the
// values in every row.
struct StandardEntry {
    // Serves only as the trace label in failure messages. Dispatch does not depend on it, so a
    // misspelt name would not fail the test but would point the reader at the wrong entry.
    const char* name;
    // Called with true to fill the entry's slot in the given operations table with the recording
    // operation, and with false to empty it again. It takes the table as a parameter because the
    // test uses it on two tables: the one behind the fixture's handle and the one carried by the
    // foreign object.
    void (*install)(HWA_ADAPTER_FUNCTIONS*, bool);
    // A complete, valid call in which only the handle is left open. The test runs it four times
    // per row: with the foreign handle, with NULL, with the real handle and an empty slot, and
    // with the real handle and a filled slot. Since the other arguments stay the same and are
    // acceptable, a refusal can only come from the handle or the slot.
    std::function<HWA_STATUS(H)> call;
    // Calls with one required argument missing (NULL pointer or zero count); each must answer 1.
    std::vector<std::function<HWA_STATUS(H)>> missing;
    // What the operation must have received from a full call, in parameter order and without the
    // handle, which is compared separately. Everything is widened to 64 bits: TRUE becomes 1,
    // FALSE and a NULL pointer become 0. A 32-bit value must arrive without sign extension, so
    // 0xDEADBEEF is expected as just that and not as 0xFFFFFFFFDEADBEEF.
    std::vector<std::uint64_t> expectedArgs;
};

// Shortens the rows below. The argument is the name of the slot in the operations table, which is
// not always the entry's name without its prefix: HwaflashWriteEnable, with a small f, goes with
// the slot FlashWriteEnable.
#define INSTALL DEVICE_API_INSTALL

// Builds the rows. To trace one: HwaInitializeAdminQ is called with 64 and its operation must
// record {64}; its one missing case passes 0 and must be answered with 1. An entry belongs here
// only if it answers 0xC86A2001 for an unknown handle and 0xC86A0003 for an empty slot.
// HwaReadMacRegister32, which answers 1 for a released handle in the last test, therefore cannot
// be a row.
std::vector<StandardEntry> StandardEntries() {
    // The missing lists also hold bad values and bad pairs. HwaSendControlQCmd accepts a NULL
    // second buffer with size 0, but refuses a buffer with size 0 and NULL with size 16. Module
    // numbers have limits that differ by entry: HwaGetFlashModuleSize takes 36 and refuses 35,
    // while HwaGetFlashModuleSizeFromBuffer takes 34 and refuses 37. An empty list, as for
    // HwaGetFlashAddress, means only that this table demands no refusal. Where a row passes NULL
    // in its full call, as HwaReadFlashImage does, the argument is optional and must reach the
    // operation as 0.
    return {
        {"HwaStopAdapter", INSTALL(StopAdapter), [](H h) { return HwaStopAdapter(h); }, {}, {}},
        {"HwaSetAdapterLed", INSTALL(SetAdapterLed), [](H h) { return HwaSetAdapterLed(h, TRUE); }, {}, {1}},
        {"HwaInitializeAdminQ", INSTALL(InitializeAdminQ), [](H h) { return HwaInitializeAdminQ(h, 64); },
         {[](H h) { return HwaInitializeAdminQ(h, 0); }}, {64}},
        {"HwaShutdownAdminQ", INSTALL(ShutdownAdminQ), [](H h) { return HwaShutdownAdminQ(h); }, {}, {}},
        {"HwaSendAdminQCmd", INSTALL(SendAdminQCmd),
         [](H h) { return HwaSendAdminQCmd(h, PA(), 32, PB(), 0x1234, TRUE); },
         {[](H h) { return HwaSendAdminQCmd(h, nullptr, 32, PB(), 0x1234, TRUE); },
          [](H h) { return HwaSendAdminQCmd(h, PA(), 0, PB(), 0x1234, TRUE); }},
         {U(PA()), 32, U(PB()), 0x1234, 1}},
        {"HwaCleanAdminQ", INSTALL(CleanAdminQ), [](H h) { return HwaCleanAdminQ(h); }, {}, {}},
        {"HwaShutdownControlQ", INSTALL(ShutdownControlQ), [](H h) { return HwaShutdownControlQ(h, 3); }, {}, {3}},
        {"HwaCleanControlQ", INSTALL(CleanControlQ), [](H h) { return HwaCleanControlQ(h, 2); }, {}, {2}},
        {"HwaReadI2CEeprom8", INSTALL(ReadI2CEeprom8), [](H h) { return HwaReadI2CEeprom8(h, 0xA5, PA<u8>()); },
         {[](H h) { return HwaReadI2CEeprom8(h, 0xA5, nullptr); }}, {0xA5, U(PA())}},
        {"HwaWriteI2CEeprom8", INSTALL(WriteI2CEeprom8), [](H h) { return HwaWriteI2CEeprom8(h, 0x11, 0xEE); }, {},
         {0x11, 0xEE}},
        {"HwaReadI2CByte", INSTALL(ReadI2CByte), [](H h) { return HwaReadI2CByte(h, 0x10, 0xA0, PA<u8>()); },
         {[](H h) { return HwaReadI2CByte(h, 0x10, 0xA0, nullptr); }}, {0x10, 0xA0, U(PA())}},
        {"HwaReadI2CByteByMdioPort", INSTALL(ReadI2CByteByMdioPort),
         [](H h) { return HwaReadI2CByteByMdioPort(h, 0x10, 0xA2, 3, PA<u8>()); },
         {[](H h) { return HwaReadI2CByteByMdioPort(h, 0x10, 0xA2, 3, nullptr); }}, {0x10, 0xA2, 3, U(PA())}},
        {"HwaReadI2CCombined", INSTALL(ReadI2CCombined),
         [](H h) { return HwaReadI2CCombined(h, 0x1234, PA<u16>(), 0xA0); },
         {[](H h) { return HwaReadI2CCombined(h, 0x1234, nullptr, 0xA0); }}, {0x1234, U(PA()), 0xA0}},
        {"HwaWriteI2CByte", INSTALL(WriteI2CByte), [](H h) { return HwaWriteI2CByte(h, 0x10, 0xA0, 0x5A); }, {},
         {0x10, 0xA0, 0x5A}},
        {"HwaWriteI2CCombined", INSTALL(WriteI2CCombined),
         [](H h) { return HwaWriteI2CCombined(h, 0xBEEF, 0xCAFE, 0xA2); }, {}, {0xBEEF, 0xCAFE, 0xA2}},
        {"HwaReadAnalogRegister8", INSTALL(ReadAnalogRegister8),
         [](H h) { return HwaReadAnalogRegister8(h, 7, 0x30, PA<u8>()); },
         {[](H h) { return HwaReadAnalogRegister8(h, 7, 0x30, nullptr); }}, {7, 0x30, U(PA())}},
        {"HwaWriteAnalogRegister8", INSTALL(WriteAnalogRegister8),
         [](H h) { return HwaWriteAnalogRegister8(h, 7, 0x30, 0x81); }, {}, {7, 0x30, 0x81}},
        {"HwaAllocateTransmitResources", INSTALL(AllocateTransmitResources),
         [](H h) { return HwaAllocateTransmitResources(h, 256, 9); }, {}, {256, 9}},
        {"HwaAllocateReceiveResources", INSTALL(AllocateReceiveResources),
         [](H h) { return HwaAllocateReceiveResources(h, 512, 4); }, {}, {512, 4}},
        {"HwaFreeTransmitResources", INSTALL(FreeTransmitResources), [](H h) { return HwaFreeTransmitResources(h); },
         {}, {}},
        {"HwaFreeReceiveResources", INSTALL(FreeReceiveResources), [](H h) { return HwaFreeReceiveResources(h); }, {},
         {}},
        {"HwaSetInterrupts", INSTALL(SetInterrupts), [](H h) { return HwaSetInterrupts(h, TRUE); }, {}, {1}},
        {"HwaGetLinkState", INSTALL(GetLinkState), [](H h) { return HwaGetLinkState(h, PA<HWA_LINK_STATE>()); },
         {[](H h) { return HwaGetLinkState(h, nullptr); }}, {U(PA())}},
        {"HwaGetLinkSettings", INSTALL(GetLinkSettings),
         [](H h) { return HwaGetLinkSettings(h, PA<HWA_LINK_SETTINGS>()); },
         {[](H h) { return HwaGetLinkSettings(h, nullptr); }}, {U(PA())}},
        {"HwaGetFlowControlPauseTime", INSTALL(GetFlowControlPauseTime),
         [](H h) { return HwaGetFlowControlPauseTime(h, PA<u32>()); },
         {[](H h) { return HwaGetFlowControlPauseTime(h, nullptr); }}, {U(PA())}},
        {"HwaSetFlowControlPauseTime", INSTALL(SetFlowControlPauseTime),
         [](H h) { return HwaSetFlowControlPauseTime(h, 0xFFFE); }, {}, {0xFFFE}},
        {"HwaReadAdapterMacAddress", INSTALL(ReadAdapterMacAddress),
         [](H h) { return HwaReadAdapterMacAddress(h, PA<u8>()); },
         {[](H h) { return HwaReadAdapterMacAddress(h, nullptr); }}, {U(PA())}},
        {"HwaGetEepromSize", INSTALL(GetEepromSize), [](H h) { return HwaGetEepromSize(h, PA<u32>()); },
         {[](H h) { return HwaGetEepromSize(h, nullptr); }}, {U(PA())}},
        {"HwaCalculateEepromSizeWord", INSTALL(CalculateEepromSizeWord),
         [](H h) { return HwaCalculateEepromSizeWord(h, PA<u16>()); },
         {[](H h) { return HwaCalculateEepromSizeWord(h, nullptr); }}, {U(PA())}},
        {"HwaUpdateEepromSizeWord", INSTALL(UpdateEepromSizeWord),
         [](H h) { return HwaUpdateEepromSizeWord(h, PA<u16>(), 64, PB<BOOLEAN>()); }, {}, {U(PA()), 64, U(PB())}},
        {"HwaVerifyEepromSizeWord", INSTALL(VerifyEepromSizeWord), [](H h) { return HwaVerifyEepromSizeWord(h); }, {},
         {}},
        {"HwaUpdateEepromChecksum", INSTALL(UpdateEepromChecksum), [](H h) { return HwaUpdateEepromChecksum(h); }, {},
         {}},
        {"HwaVerifyEepromChecksum", INSTALL(VerifyEepromChecksum), [](H h) { return HwaVerifyEepromChecksum(h); }, {},
         {}},
        {"HwaCalculateEepromChecksum", INSTALL(CalculateEepromChecksum),
         [](H h) { return HwaCalculateEepromChecksum(h, PA<u16>()); },
         {[](H h) { return HwaCalculateEepromChecksum(h, nullptr); }}, {U(PA())}},
        {"HwaWriteSharedEepromImage", INSTALL(WriteSharedEepromImage),
         [](H h) { return HwaWriteSharedEepromImage(h, PA<u16>(), 128, TRUE, FALSE, PB<u16>()); },
         {[](H h) { return HwaWriteSharedEepromImage(h, nullptr, 128, TRUE, FALSE, PB<u16>()); }},
         {U(PA()), 128, 1, 0, U(PB())}},
        {"HwaWriteEepromImage", INSTALL(WriteEepromImage),
         [](H h) { return HwaWriteEepromImage(h, PA<u16>(), 128, TRUE, PB<u16>()); },
         {[](H h) { return HwaWriteEepromImage(h, nullptr, 128, TRUE, PB<u16>()); }}, {U(PA()), 128, 1, U(PB())}},
        {"HwaWriteEepromImageKeepConfig", INSTALL(WriteEepromImageKeepConfig),
         [](H h) { return HwaWriteEepromImageKeepConfig(h, PA<u16>(), 128, TRUE, PB<u16>(), 0xF0, PC(), 3); },
         {[](H h) { return HwaWriteEepromImageKeepConfig(h, nullptr, 128, TRUE, PB<u16>(), 0xF0, PC(), 3); }},
         {U(PA()), 128, 1, U(PB()), 0xF0, U(PC()), 3}},
        {"HwaManuallyDetectEeprom", INSTALL(ManuallyDetectEeprom), [](H h) { return HwaManuallyDetectEeprom(h); }, {},
         {}},
        {"HwaReadPartNumberString", INSTALL(ReadPartNumberString),
         [](H h) { return HwaReadPartNumberString(h, PA<char>(), PB<u32>()); },
         {[](H h) { return HwaReadPartNumberString(h, nullptr, PB<u32>()); }}, {U(PA()), U(PB())}},
        {"HwaGetFlashAddress", INSTALL(GetFlashAddress),
         [](H h) { return HwaGetFlashAddress(h, PA<void*>(), PB<u64>()); }, {}, {U(PA()), U(PB())}},
        {"HwaOemPostUpdate", INSTALL(OemPostUpdate), [](H h) { return HwaOemPostUpdate(h); }, {}, {}},
        {"HwaGetModuleFromComboImage", INSTALL(GetModuleFromComboImage),
         [](H h) { return HwaGetModuleFromComboImage(h, 5, PA<u8>(), 4096, PB<u8*>(), PC<u32>()); },
         {[](H h) { return HwaGetModuleFromComboImage(h, 5, nullptr, 4096, PB<u8*>(), PC<u32>()); }},
         {5, U(PA()), 4096, U(PB()), U(PC())}},
        {"HwaGetBaseDriverFlashOffset", INSTALL(GetBaseDriverFlashOffset),
         [](H h) { return HwaGetBaseDriverFlashOffset(h, PA<u32>()); }, {}, {U(PA())}},
        {"HwaFindPfaSubmoduleOffsetInBuffer", INSTALL(FindPfaSubmoduleOffsetInBuffer),
         [](H h) { return HwaFindPfaSubmoduleOffsetInBuffer(h, 0x11, PA<u16>(), 200, PB<u32>()); },
         {[](H h) { return HwaFindPfaSubmoduleOffsetInBuffer(h, 0x11, nullptr, 200, PB<u32>()); },
          [](H h) { return HwaFindPfaSubmoduleOffsetInBuffer(h, 0x11, PA<u16>(), 0, PB<u32>()); },
          [](H h) { return HwaFindPfaSubmoduleOffsetInBuffer(h, 0x11, PA<u16>(), 200, nullptr); }},
         {0x11, U(PA()), 200, U(PB())}},
        {"HwaGetPfaSubmoduleOffset", INSTALL(GetPfaSubmoduleOffset),
         [](H h) { return HwaGetPfaSubmoduleOffset(h, 0x11, PA<u16>(), 100, PB<u32>()); },
         {[](H h) { return HwaGetPfaSubmoduleOffset(h, 0x11, PA<u16>(), 100, nullptr); }},
         {0x11, U(PA()), 100, U(PB())}},
        {"HwaGetPfaSubmoduleSize", INSTALL(GetPfaSubmoduleSize),
         [](H h) { return HwaGetPfaSubmoduleSize(h, 0x12, PA<u16>(), 100, PB<u32>()); },
         {[](H h) { return HwaGetPfaSubmoduleSize(h, 0x12, PA<u16>(), 100, nullptr); }},
         {0x12, U(PA()), 100, U(PB())}},
        {"HwaGetPfaSubmoduleList", INSTALL(GetPfaSubmoduleList),
         [](H h) { return HwaGetPfaSubmoduleList(h, PA<u16>(), 100, PB<u32>(), PC<u32>()); },
         {[](H h) { return HwaGetPfaSubmoduleList(h, PA<u16>(), 100, PB<u32>(), nullptr); }},
         {U(PA()), 100, U(PB()), U(PC())}},
        {"HwaReadFlash8", INSTALL(ReadFlash8), [](H h) { return HwaReadFlash8(h, 0x1000, PA<u8>()); },
         {[](H h) { return HwaReadFlash8(h, 0x1000, nullptr); }}, {0x1000, U(PA())}},
        {"HwaReadFlashImage", INSTALL(ReadFlashImage),
         [](H h) { return HwaReadFlashImage(h, PA(), PB<u32>(), nullptr); }, {}, {U(PA()), U(PB()), 0}},
        {"HwaWriteFlash32", INSTALL(WriteFlash32), [](H h) { return HwaWriteFlash32(h, 0x20, 0xDEADBEEF); }, {},
         {0x20, 0xDEADBEEF}},
        {"HwaWriteFlash16", INSTALL(WriteFlash16), [](H h) { return HwaWriteFlash16(h, 0x22, 0xBEEF); }, {},
         {0x22, 0xBEEF}},
        {"HwaWriteFlash8", INSTALL(WriteFlash8), [](H h) { return HwaWriteFlash8(h, 0x23, 0xEF); }, {}, {0x23, 0xEF}},
        {"HwaEraseFlashImage", INSTALL(EraseFlashImage), [](H h) { return HwaEraseFlashImage(h); }, {}, {}},
        {"HwaWriteActivate", INSTALL(WriteActivate), [](H h) { return HwaWriteActivate(h, 0x8); }, {}, {0x8}},
        {"HwaFamilyOperation11", INSTALL(FamilyOperation11), [](H h) { return HwaFamilyOperation11(h); }, {}, {}},
        {"HwaGetFwLog", INSTALL(GetFwLog), [](H h) { return HwaGetFwLog(h, 0x400, PA()); }, {}, {0x400, U(PA())}},
        {"HwaWriteFlashImage", INSTALL(WriteFlashImage),
         [](H h) { return HwaWriteFlashImage(h, PA<u8>(), 0x8000, nullptr); },
         {[](H h) { return HwaWriteFlashImage(h, nullptr, 0x8000, nullptr); }}, {U(PA()), 0x8000, 0}},
        {"HwaWriteFlashImageEx", INSTALL(WriteFlashImageEx),
         [](H h) { return HwaWriteFlashImageEx(h, PA<u8>(), 0x8000, 3, nullptr); },
         {[](H h) { return HwaWriteFlashImageEx(h, nullptr, 0x8000, 3, nullptr); }}, {U(PA()), 0x8000, 3, 0}},
        {"HwaWriteFlashRegion", INSTALL(WriteFlashRegion),
         [](H h) { return HwaWriteFlashRegion(h, PA<u8>(), 0x100, 0x2000, nullptr); },
         {[](H h) { return HwaWriteFlashRegion(h, nullptr, 0x100, 0x2000, nullptr); }},
         {U(PA()), 0x100, 0x2000, 0}},
        {"HwaWriteFlashRegionEx", INSTALL(WriteFlashRegionEx),
         [](H h) { return HwaWriteFlashRegionEx(h, PA<u8>(), 0x100, 0x2000, 1, nullptr); },
         {[](H h) { return HwaWriteFlashRegionEx(h, nullptr, 0x100, 0x2000, 1, nullptr); }},
         {U(PA()), 0x100, 0x2000, 1, 0}},
        {"HwaReserved1", INSTALL(Reserved1), [](H h) { return HwaReserved1(h, PA()); },
         {[](H h) { return HwaReserved1(h, nullptr); }}, {U(PA())}},
        {"HwaflashWriteEnable", INSTALL(FlashWriteEnable), [](H h) { return HwaflashWriteEnable(h); }, {}, {}},
        {"HwaflashWriteDisable", INSTALL(FlashWriteDisable), [](H h) { return HwaflashWriteDisable(h); }, {}, {}},
        {"HwaGetAdapterStatistics", INSTALL(GetAdapterStatistics),
         [](H h) { return HwaGetAdapterStatistics(h, PA(), 300); },
         {[](H h) { return HwaGetAdapterStatistics(h, nullptr, 300); }}, {U(PA()), 300}},
        {"HwaClearAdapterStatistics", INSTALL(ClearAdapterStatistics),
         [](H h) { return HwaClearAdapterStatistics(h); }, {}, {}},
        {"HwaUpdateTotalPacketCounts", INSTALL(UpdateTotalPacketCounts),
         [](H h) { return HwaUpdateTotalPacketCounts(h, TRUE, FALSE); }, {}, {1, 0}},
        {"HwaReserved7", INSTALL(Reserved7), [](H h) { return HwaReserved7(h); }, {}, {}},
        {"HwaReserved8", INSTALL(Reserved8), [](H h) { return HwaReserved8(h); }, {}, {}},
        {"HwaSetCsrAccessMethod", INSTALL(SetCsrAccessMethod), [](H h) { return HwaSetCsrAccessMethod(h, 2, 1); }, {},
         {2, 1}},
        {"HwaGetRxQueueResources", INSTALL(GetRxQueueResources), [](H h) { return HwaGetRxQueueResources(h, PA()); },
         {[](H h) { return HwaGetRxQueueResources(h, nullptr); }}, {U(PA())}},
        {"HwaGetTxQueueResources", INSTALL(GetTxQueueResources), [](H h) { return HwaGetTxQueueResources(h, PA()); },
         {[](H h) { return HwaGetTxQueueResources(h, nullptr); }}, {U(PA())}},
        {"HwaSetInterruptThrottling", INSTALL(SetInterruptThrottling),
         [](H h) { return HwaSetInterruptThrottling(h, 4, 125); }, {}, {4, 125}},
        {"HwaGetRssHwSpecs", INSTALL(GetRssHwSpecs), [](H h) { return HwaGetRssHwSpecs(h, PA<u32>(), PB<u32>()); }, {},
         {U(PA()), U(PB())}},
        {"HwaSetupRss", INSTALL(SetupRss), [](H h) { return HwaSetupRss(h, TRUE); }, {}, {1}},
        {"HwaSetFifoTestMode", INSTALL(SetFifoTestMode), [](H h) { return HwaSetFifoTestMode(h, TRUE); }, {}, {1}},
        // Entries with one extra argument check each; otherwise standard.
        {"HwaInitializeControlQ", INSTALL(InitializeControlQ), [](H h) { return HwaInitializeControlQ(h, 1, 128); },
         {[](H h) { return HwaInitializeControlQ(h, 1, 0); }}, {1, 128}},
        {"HwaReceiveAdminQCmd", INSTALL(ReceiveAdminQCmd),
         [](H h) { return HwaReceiveAdminQCmd(h, PA(), 32, PB(), 4096, PC<u16>()); },
         {[](H h) { return HwaReceiveAdminQCmd(h, nullptr, 32, PB(), 4096, PC<u16>()); },
          [](H h) { return HwaReceiveAdminQCmd(h, PA(), 0, PB(), 4096, PC<u16>()); },
          [](H h) { return HwaReceiveAdminQCmd(h, PA(), 32, nullptr, 4096, PC<u16>()); },
          [](H h) { return HwaReceiveAdminQCmd(h, PA(), 32, PB(), 0, PC<u16>()); }},
         {U(PA()), 32, U(PB()), 4096, U(PC())}},
        {"HwaSendControlQCmd", INSTALL(SendControlQCmd),
         [](H h) { return HwaSendControlQCmd(h, 2, PA(), 32, nullptr, 0, FALSE); },
         {[](H h) { return HwaSendControlQCmd(h, 2, nullptr, 32, nullptr, 0, FALSE); },
          [](H h) { return HwaSendControlQCmd(h, 2, PA(), 32, PB(), 0, FALSE); },
          [](H h) { return HwaSendControlQCmd(h, 2, PA(), 32, nullptr, 16, FALSE); }},
         {2, U(PA()), 32, 0, 0, 0}},
        {"HwaReceiveControlQCmd", INSTALL(ReceiveControlQCmd),
         [](H h) { return HwaReceiveControlQCmd(h, 1, PA(), 32, PB(), 512, nullptr); },
         {[](H h) { return HwaReceiveControlQCmd(h, 1, PA(), 0, PB(), 512, nullptr); },
          [](H h) { return HwaReceiveControlQCmd(h, 1, PA(), 32, nullptr, 512, nullptr); }},
         {1, U(PA()), 32, U(PB()), 512, 0}},
        {"HwaGetFlashModuleSize", INSTALL(GetFlashModuleSize),
         [](H h) { return HwaGetFlashModuleSize(h, 36, PA<u32>()); },
         {[](H h) { return HwaGetFlashModuleSize(h, 35, PA<u32>()); }}, {36, U(PA())}},
        {"HwaGetFlashModuleSizeFromBuffer", INSTALL(GetFlashModuleSizeFromBuffer),
         [](H h) { return HwaGetFlashModuleSizeFromBuffer(h, 34, PA<u8>(), 100, PB<u32>()); },
         {[](H h) { return HwaGetFlashModuleSizeFromBuffer(h, 37, PA<u8>(), 100, PB<u32>()); }},
         {34, U(PA()), 100, U(PB())}},
        {"HwaGetFlashModulePointerOffset", INSTALL(GetFlashModulePointerOffset),
         [](H h) { return HwaGetFlashModulePointerOffset(h, 0, PA<u8>()); },
         {[](H h) { return HwaGetFlashModulePointerOffset(h, 35, PA<u8>()); }}, {0, U(PA())}},
        {"HwaGetFlashModuleOffset", INSTALL(GetFlashModuleOffset),
         [](H h) { return HwaGetFlashModuleOffset(h, 7, PA<u32>()); },
         {[](H h) { return HwaGetFlashModuleOffset(h, 0xFFFFFFFF, PA<u32>()); }}, {7, U(PA())}},
        {"HwaUpdateFlashModuleChecksum", INSTALL(UpdateFlashModuleChecksum),
         [](H h) { return HwaUpdateFlashModuleChecksum(h, 12); },
         {[](H h) { return HwaUpdateFlashModuleChecksum(h, 100); }}, {12}},
    };
}

// Takes every row through four stages: unknown handle, empty slot, missing argument, full call.
// The order matters because the stages share one recording and change the slot as they go: the
// three refusals must leave the call count at 0, so that the single full call at the end brings it
// to exactly 1.
TEST_F(DeviceApiTest, EveryStandardEntryChecksDispatchesAndPassesItsArguments) {
    // Done once, before the loop. From here on each pass fills and empties only its own slot, so
    // no pass depends on the rows before it.
    ClearOperations();
    // The vector returned by the function is kept alive until the loop ends, so holding each row
    // by reference is sound.
    for (const StandardEntry& entry : StandardEntries()) {
        // The checks in this loop share the same source lines for every row, so without the trace
        // a failure would not tell which entry caused it. Most of them are EXPECT checks, which
        // let the remaining rows run after a failure.
        SCOPED_TRACE(entry.name);
        // A handle that is not in the table answers 0xC86A2001 and reaches no family, not even the
        // one whose slots the foreign object carries.
        entry.install(ForeignOps(), true);
        // The only reset in a pass. It clears what the previous row's full call recorded, and from
        // here the count runs on through all the later stages.
        g_recording = {};
        // The foreign object's slot is filled at this point, so an entry that followed the pointer
        // instead of looking the handle up would reach the recording operation and return its
        // answer.
        EXPECT_EQ(entry.call(Foreign()), 0xC86A2001u);
        // NULL counts as an unknown handle, not as a missing argument: the answer is 0xC86A2001
        // and not 1.
        EXPECT_EQ(entry.call(nullptr), 0xC86A2001u);
        // Covers both calls above. The status alone would not show an operation that was run and
        // had its answer replaced.
        EXPECT_EQ(g_recording.calls, 0);
        entry.install(ForeignOps(), false);

        // An empty slot answers "Not Implemented".
        entry.install(ops_, false);
        // The handle is valid and the arguments are complete, so only the empty slot can cause
        // this answer. It also shows that an entry tests the slot before calling through it, since
        // an empty slot must lead to a status and not to a crash.
        EXPECT_EQ(entry.call(handle_), 0xC86A0003u);

        // A missing required argument answers 1 before the family is asked.
        entry.install(ops_, true);
        // The slot is filled first so that an answer of 1 cannot be confused with the one for an
        // empty slot. The loop body is skipped for entries without such cases, such as
        // HwaStopAdapter, and runs four times for HwaReceiveAdminQCmd.
        for (const auto& missing : entry.missing) {
            // Each case spoils one thing and keeps the rest of the call valid, so the answer can
            // be traced to that one argument.
            EXPECT_EQ(missing(handle_), 1u);
        }
        // Counts from the reset at the top of the pass, so it also confirms that the empty-slot
        // call recorded nothing.
        EXPECT_EQ(g_recording.calls, 0);

        // Otherwise the slot gets the handle and the arguments, and its answer is the entry's.
        EXPECT_EQ(entry.call(handle_), kRecordedAnswer);
        // Exactly one: an entry that called its operation twice, for instance to retry, would fail
        // here even though its answer and arguments were right.
        EXPECT_EQ(g_recording.calls, 1);
        // The operation must see the caller's own handle, not some inner pointer derived from it.
        EXPECT_EQ(g_recording.handle, handle_);
        // Compares length as well as values and order. If HwaAllocateTransmitResources swapped its
        // arguments, {9, 256} would be recorded instead of {256, 9}; an entry expecting an empty
        // list must pass nothing beyond the handle.
        EXPECT_EQ(g_recording.args, entry.expectedArgs);
        // Empties the slot again, so that in the next pass the slot under test is the only one
        // this loop has filled.
        entry.install(ops_, false);
    }
}

// Complements the foreign-handle check above with a handle that was once valid. The entries must
// decide by looking the value up in the handle table, because reading anything through the pointer
// would touch freed memory.
TEST_F(DeviceApiTest, AReleasedHandleIsRefusedWithoutTouchingTheFreedObject) {
    // A handle of its own, so that the fixture's handle_ stays open while this one is released.
    HWA_ADAPTER_HANDLE second = Open(0);
    // Stops the test on failure. NULL is also answered with 0xC86A2001, so most checks below would
    // pass with it and prove nothing about released handles.
    ASSERT_NE(second, nullptr);
    // Must succeed, or the handle would still be in the table. The variable keeps its old value,
    // which is what the calls below need. Do not open another adapter between here and the checks:
    // a new object could be given the freed address, and the stale value would then match a live
    // handle.
    ASSERT_EQ(HwaReleaseAdapter(second), 0u);
    // Under the address sanitizer a dereference of the freed object would abort here.
    EXPECT_EQ(HwaGetEepromSize(second, PA<u32>()), 0xC86A2001u);
    // This entry has no row in StandardEntries, so its handle check is covered here. The output
    // pointer is supplied, which rules out the answer for a missing argument.
    EXPECT_EQ(HwaReadEeprom16(second, 0, PA<u16>()), 0xC86A2001u);
    // Zero is an ordinary offset and an ordinary value here; the refusal must come from the
    // handle.
    EXPECT_EQ(HwaWriteEeprom16(second, 0, 0), 0xC86A2001u);
    // Takes nothing but the handle, so no other argument could explain the refusal.
    EXPECT_EQ(HwaUpdateEepromChecksum(second), 0xC86A2001u);
    // Also without a row in the table above, and it too is given its output pointer.
    EXPECT_EQ(HwaGetAdapterPciIds(second, PA<HWA_DEVICE_IDS>()), 0xC86A2001u);
    // Answers 1 for a bad handle where the others answer 0xC86A2001. In the table above 1 stands
    // for a missing argument, but the pointer is supplied here, so this 1 is about the handle. A
    // caller of this entry cannot tell the two cases apart by status.
    EXPECT_EQ(HwaReadMacRegister32(second, 0, PA<u32>()), 1u);
}

}  // namespace
