// The public device API's second half, entry by entry: what a handle that is not in the handle table,
// a missing required argument and an empty operation are answered, and that otherwise the arguments
// reach the operation and its answer comes back. The first table holds the entries that answer the
// standard way; the second the entries that answer otherwise.
#include <functional>
#include <string>
#include <vector>

#include "device_api2.h"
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
using Call = std::function<std::uint64_t(H)>;

// Row uses this as the default answer for a bad handle, and the first group in DepartureRows
// expects it for a missing argument as well. It is held in 64 bits because Call widens results to
// 64 bits. An entry that returned a signed 32-bit type would be sign extended to
// 0xFFFFFFFFC86A2001 and would no longer compare equal.
constexpr std::uint64_t kInvalid = 0xC86A2001u;
// Expected when the handle is good but the slot in the operations table is empty. Value queries in
// DepartureRows mostly replace it with a default of their own, while HwaGetMsixVectorMask and
// HwaGetNumOfSupportedVfs keep it although they answer 0 for a bad handle.
constexpr std::uint64_t kNotImpl = 0xC86A0003u;
// What a recorded operation with an 8-bit result answers.
constexpr std::uint64_t kRecordedByte = kRecordedAnswer & 0xFFu;

// One public entry with the calls to make on it and the answers to expect. The tables fill it by
// position, so the order of the fields is part of their contract: inserting or moving a field
// silently shifts numbers from one expectation to another, since the last four fields share a
// type. The answers come last and have defaults, so a row writes only as many as it needs to reach
// the last one that differs.
struct Row {
    // Used only for the trace message, so a misspelled name does not fail a test but does point a
    // failure at the wrong entry.
    const char* name;
    // Changes a single slot of an operations table: true puts the recording operation there, false
    // leaves the slot empty. CheckRows applies it to two tables in turn, which is why the table is
    // a parameter and not bound in advance.
    void (*install)(HWA_ADAPTER_FUNCTIONS*, bool);
    // The complete, valid call. Everything but the handle is fixed inside the lambda, so the same
    // call can be made with the good, the foreign and the null handle, and a different answer can
    // then only come from the handle or the slot.
    Call call;
    // Calls with one required argument missing; each must answer missingAnswer without the family.
    std::vector<Call> missing;
    // What the operation must receive after the handle, in order, with pointers turned into
    // integers by U. The handle is compared separately and must not be listed. These are the
    // operation's arguments and not the entry's: HwaUpdateManageabilityChecksums is called with
    // two, yet its operation must see a third one, 1, and HwaVerifyManageabilityChecksums reaches
    // the same operation with 0 there.
    std::vector<std::uint64_t> expectedArgs;
    // One value serves both kinds of bad handle, the null one and the one missing from the handle
    // table, so an entry that told them apart could not be described by a Row.
    std::uint64_t badHandle = kInvalid;
    // Expected for the good handle while the slot is empty. To change it a row must also spell out
    // badHandle: HwaGetTransmitQueueCount ends in 0, 1, which means 0 for a bad handle and 1 for
    // an empty operation.
    std::uint64_t empty = kNotImpl;
    // Compared once for each call in the missing list, so it has no effect in a row whose list is
    // empty. The rows ending in FALSE, FALSE, 1, kRecordedByte carry the 1 merely to get to the
    // field after it.
    std::uint64_t missingAnswer = 1;
    // The answer of the recording operation as it looks after passing through the entry's return
    // type. Entries with an 8-bit result keep just the low byte, so their rows set kRecordedByte
    // here; the full value could never match.
    std::uint64_t recorded = kRecordedAnswer;
};

// Takes the name of the operation slot, which is not always the entry's name without its prefix:
// HwaVerifyManageabilityChecksums installs UpdateManageabilityChecksums. Naming the wrong slot
// leaves the real one empty, and the row then fails with the empty answer where the recorded one
// is expected.
#define INSTALL DEVICE_API_INSTALL

// Rows belong here when a bad handle gives kInvalid, an empty slot gives kNotImpl and a missing
// argument gives 1. None of them writes an answer, so all four come from the defaults in Row; a
// row that needs even one other value goes into DepartureRows.
std::vector<Row> StandardRows() {
    // Argument values are chosen so that a lost, swapped or narrowed argument shows up.
    // HwaUpdateMinimalSecurityRevision passes 0x123456789ABC, which needs more than 32 bits; cut
    // to 32 bits it would arrive as 0x56789ABC and fail. TRUE and FALSE are expected as 1 and 0.
    // Pointer arguments use PA, PB and PC for different positions, and the integer next to them
    // differs from its neighbours where there are several, as in 7, 2, 0x88F7, 1 for
    // HwaSetEtherTypeQueueFilter. The pointers are compared as addresses, so the expected list
    // must repeat the same expression.
    return {
        {"HwaGetConfigurationByteMap", INSTALL(GetConfigurationByteMap),
         [](H h) { return HwaGetConfigurationByteMap(h, PA<u8>(), PB<u32>()); }, {}, {U(PA()), U(PB())}},
        {"HwaSetConfigurationByteMap", INSTALL(SetConfigurationByteMap),
         [](H h) { return HwaSetConfigurationByteMap(h, PA<u8>(), PB<u32>()); }, {}, {U(PA()), U(PB())}},
        {"HwaPrepareTxQueueChange", INSTALL(PrepareTxQueueChange), [](H h) { return HwaPrepareTxQueueChange(h); },
         {}, {}},
        {"HwaFamilyOperation1", INSTALL(FamilyOperation1), [](H h) { return HwaFamilyOperation1(h, 3); }, {}, {3}},
        {"HwaSetPhyAddress", INSTALL(SetPhyAddress), [](H h) { return HwaSetPhyAddress(h, 0x1F); }, {}, {0x1F}},
        {"HwaSetTransmitOffloadContext", INSTALL(SetTransmitOffloadContext),
         [](H h) { return HwaSetTransmitOffloadContext(h, PA<HWA_TX_OFFLOAD_CONTEXT>()); }, {}, {U(PA())}},
        {"HwaSetTxMode", INSTALL(SetTxMode), [](H h) { return HwaSetTxMode(h, 5); }, {}, {5}},
        {"HwaUpdateManageabilityChecksums", INSTALL(UpdateManageabilityChecksums),
         [](H h) { return HwaUpdateManageabilityChecksums(h, PA<u16>(), 0x800); }, {}, {U(PA()), 0x800, 1}},
        {"HwaVerifyManageabilityChecksums", INSTALL(UpdateManageabilityChecksums),
         [](H h) { return HwaVerifyManageabilityChecksums(h, PA<u16>(), 0x800); }, {}, {U(PA()), 0x800, 0}},
        {"HwaYonnSetLineLoopback", INSTALL(YonnSetLineLoopback), [](H h) { return HwaYonnSetLineLoopback(h, TRUE); },
         {}, {1}},
        {"HwaSetEtherTypeQueueFilter", INSTALL(SetEtherTypeQueueFilter),
         [](H h) { return HwaSetEtherTypeQueueFilter(h, 7, 2, 0x88F7, 1); }, {}, {7, 2, 0x88F7, 1}},
        {"HwaFreeReceiveResourcesPerQueue", INSTALL(FreeReceiveResourcesPerQueue),
         [](H h) { return HwaFreeReceiveResourcesPerQueue(h, 6); }, {}, {6}},
        {"HwaAllocateReceiveResourcesPerQueue", INSTALL(AllocateReceiveResourcesPerQueue),
         [](H h) { return HwaAllocateReceiveResourcesPerQueue(h, 256, 3); }, {}, {256, 3}},
        {"HwaDisableRxQueue", INSTALL(DisableRxQueue), [](H h) { return HwaDisableRxQueue(h, 4); }, {}, {4}},
        {"HwaSetFcoeLegacyMode", INSTALL(SetFcoeLegacyMode), [](H h) { return HwaSetFcoeLegacyMode(h, TRUE); }, {},
         {1}},
        {"HwaEnableRxFcoeFiltering", INSTALL(EnableRxFcoeFiltering),
         [](H h) { return HwaEnableRxFcoeFiltering(h, FALSE); }, {}, {0}},
        {"HwaSetWakeUpFilters", INSTALL(SetWakeUpFilters), [](H h) { return HwaSetWakeUpFilters(h, 0x2F); }, {},
         {0x2F}},
        {"HwaClearWakeUpStatus", INSTALL(ClearWakeUpStatus), [](H h) { return HwaClearWakeUpStatus(h); }, {}, {}},
        {"HwaGetWakeUpStatus", INSTALL(GetWakeUpStatus), [](H h) { return HwaGetWakeUpStatus(h, PA<u32>()); }, {},
         {U(PA())}},
        {"HwaSetCtsTagMode", INSTALL(SetCtsTagMode), [](H h) { return HwaSetCtsTagMode(h, TRUE); }, {}, {1}},
        {"HwaGetCtsTagSettings", INSTALL(GetCtsTagSettings),
         [](H h) {
             // Five outputs need five different addresses, but there are just three base pointers,
             // so the last two are one u32 past PA and PB. If two outputs shared an address, an
             // entry that exchanged them would still produce the expected list.
             return HwaGetCtsTagSettings(h, 2, PA<u32>(), PB<u32>(), PC<u32>(), PA<u32>() + 1, PB<u32>() + 1);
         },
         {},
         {2, U(PA()), U(PB()), U(PC()), U(PA<u32>() + 1), U(PB<u32>() + 1)}},
        {"HwaSetCtsTagSettings", INSTALL(SetCtsTagSettings), [](H h) { return HwaSetCtsTagSettings(h, 1, 0x8100); },
         {}, {1, 0x8100}},
        {"HwaSetEeeSetting", INSTALL(SetEeeSetting), [](H h) { return HwaSetEeeSetting(h, 3, 17); }, {}, {3, 17}},
        {"HwaGetEeeSetting", INSTALL(GetEeeSetting), [](H h) { return HwaGetEeeSetting(h, 3, PA<u32>()); }, {},
         {3, U(PA())}},
        {"HwaFamilyOperation8", INSTALL(FamilyOperation8), [](H h) { return HwaFamilyOperation8(h, PA<u32>()); }, {},
         {U(PA())}},
        {"HwaSetDefaultEeeSettings", INSTALL(SetDefaultEeeSettings),
         [](H h) { return HwaSetDefaultEeeSettings(h); }, {}, {}},
        {"HwaReloadExternalPhyFirmware", INSTALL(ReloadExternalPhyFirmware),
         [](H h) { return HwaReloadExternalPhyFirmware(h); }, {}, {}},
        {"HwaEnableEee", INSTALL(EnableEee), [](H h) { return HwaEnableEee(h, TRUE); }, {}, {1}},
        {"HwaEnableK1", INSTALL(EnableK1), [](H h) { return HwaEnableK1(h, FALSE); }, {}, {0}},
        {"HwaSetJumboFramesWorkaround", INSTALL(SetJumboFramesWorkaround),
         [](H h) { return HwaSetJumboFramesWorkaround(h, TRUE); }, {}, {1}},
        {"HwaFamilyOperation9", INSTALL(FamilyOperation9), [](H h) { return HwaFamilyOperation9(h, PA<u32>()); }, {},
         {U(PA())}},
        {"_HwaConfigureVxlanUdpPortHandle", INSTALL(ConfigureVxlanUdpPortHandle),
         [](H h) { return _HwaConfigureVxlanUdpPortHandle(h, 4789); }, {}, {4789}},
        {"HwaUpdateMinimalSecurityRevision", INSTALL(UpdateMinimalSecurityRevision),
         [](H h) { return HwaUpdateMinimalSecurityRevision(h, 0x123456789ABCull); }, {}, {0x123456789ABCull}},
        {"HwaSetYonnFecMode", INSTALL(SetYonnFecMode), [](H h) { return HwaSetYonnFecMode(h, 1, 2, 0x30); }, {},
         {1, 2, 0x30}},
        {"HwaGetYonnFecMode", INSTALL(GetYonnFecMode), [](H h) { return HwaGetYonnFecMode(h, 1, 2, PA<u32>()); },
         {}, {1, 2, U(PA())}},
        {"HwaSetFecMode", INSTALL(SetFecMode), [](H h) { return HwaSetFecMode(h, 4); }, {}, {4}},
        {"HwaAddUdpTunnel", INSTALL(AddUdpTunnel), [](H h) { return HwaAddUdpTunnel(h, 6081, 1, PA<u8>()); }, {},
         {6081, 1, U(PA())}},
        {"HwaDelUdpTunnel", INSTALL(DelUdpTunnel), [](H h) { return HwaDelUdpTunnel(h, 9); }, {}, {9}},
        {"HwaGetPacketBufferPartition", INSTALL(GetPacketBufferPartition),
         [](H h) { return HwaGetPacketBufferPartition(h, 1, PA<u32>(), PB<u32>()); },
         {[](H h) { return HwaGetPacketBufferPartition(h, 1, nullptr, PB<u32>()); },
          [](H h) { return HwaGetPacketBufferPartition(h, 1, PA<u32>(), nullptr); }},
         {1, U(PA()), U(PB())}},
        {"HwaValidateImageForUpdate", INSTALL(ValidateImageForUpdate),
         [](H h) { return HwaValidateImageForUpdate(h, 0x10, PA<u8>(), 4096); },
         {[](H h) { return HwaValidateImageForUpdate(h, 0x10, nullptr, 4096); }},
         {0x10, U(PA()), 4096}},
        {"HwaWriteEepromImageToBuffer", INSTALL(WriteEepromImageToBuffer),
         [](H h) { return HwaWriteEepromImageToBuffer(h, PA<u16>(), 64, TRUE, PB<u16>(), 128); },
         {[](H h) { return HwaWriteEepromImageToBuffer(h, nullptr, 64, TRUE, PB<u16>(), 128); }},
         {U(PA()), 64, 1, U(PB()), 128}},
        {"HwaReadMacAddressByIndex", INSTALL(ReadMacAddressByIndex),
         [](H h) { return HwaReadMacAddressByIndex(h, 2, PA<u8>(), 5); },
         {[](H h) { return HwaReadMacAddressByIndex(h, 2, nullptr, 5); }},
         {2, U(PA()), 5}},
        {"HwaWriteMacAddressByIndex", INSTALL(WriteMacAddressByIndex),
         [](H h) { return HwaWriteMacAddressByIndex(h, 1, PA<u8>(), 3); },
         {[](H h) { return HwaWriteMacAddressByIndex(h, 1, nullptr, 3); }},
         {1, U(PA()), 3}},
        {"HwaCheckOverheating", INSTALL(CheckOverheating), [](H h) { return HwaCheckOverheating(h, PA<u8>()); },
         {[](H h) { return HwaCheckOverheating(h, nullptr); }}, {U(PA())}},
        {"HwaGetDriverStatus", INSTALL(GetDriverStatus), [](H h) { return HwaGetDriverStatus(h, PA(), PB<u32>()); },
         {[](H h) { return HwaGetDriverStatus(h, nullptr, PB<u32>()); },
          [](H h) { return HwaGetDriverStatus(h, PA(), nullptr); }},
         {U(PA()), U(PB())}},
        {"HwaReadNvmConfig", INSTALL(ReadNvmConfig),
         [](H h) { return HwaReadNvmConfig(h, 0x11, PA(), 64, PB<u16>()); },
         {[](H h) { return HwaReadNvmConfig(h, 0x11, nullptr, 64, PB<u16>()); },
          [](H h) { return HwaReadNvmConfig(h, 0x11, PA(), 64, nullptr); }},
         {0x11, U(PA()), 64, U(PB())}},
        {"HwaReadNvmConfigEx", INSTALL(ReadNvmConfigEx),
         [](H h) { return HwaReadNvmConfigEx(h, 0x12, PA(), 32, PB<u16>()); },
         {[](H h) { return HwaReadNvmConfigEx(h, 0x12, nullptr, 32, PB<u16>()); },
          [](H h) { return HwaReadNvmConfigEx(h, 0x12, PA(), 32, nullptr); }},
         {0x12, U(PA()), 32, U(PB())}},
        {"HwaSetCurrentTxQueue", INSTALL(SetCurrentTxQueue), [](H h) { return HwaSetCurrentTxQueue(h, 3); }, {},
         {3}},
        {"HwaSetCurrentRxQueue", INSTALL(SetCurrentRxQueue), [](H h) { return HwaSetCurrentRxQueue(h, 2); }, {},
         {2}},
        {"HwaGetMsiInfo", INSTALL(GetMsiInfo), [](H h) { return HwaGetMsiInfo(h, PA<u32>(), PB<u8>()); },
         {[](H h) { return HwaGetMsiInfo(h, nullptr, PB<u8>()); },
          [](H h) { return HwaGetMsiInfo(h, PA<u32>(), nullptr); }},
         {U(PA()), U(PB())}},
        // Queue 0 of an adapter whose family does not count its queues (one queue).
        {"HwaTransmitDataOnQueue", INSTALL(TransmitDataOnQueue),
         [](H h) { return HwaTransmitDataOnQueue(h, 0, PA(), 60, PB()); }, {}, {0, U(PA()), 60, U(PB())}},
        {"HwaTransmitDataOnQueueAndConfirm", INSTALL(TransmitDataOnQueueAndConfirm),
         [](H h) { return HwaTransmitDataOnQueueAndConfirm(h, 0, PA(), 64, 20, PB()); }, {},
         {0, U(PA()), 64, 20, U(PB())}},
        {"HwaTransmitDataAndDescriptorOnQueue", INSTALL(TransmitDataAndDescriptorOnQueue),
         [](H h) { return HwaTransmitDataAndDescriptorOnQueue(h, 0, PA(), 64, PB(), PC()); }, {},
         {0, U(PA()), 64, U(PB()), U(PC())}},
        {"HwaTransmitDescriptorOnQueue", INSTALL(TransmitDescriptorOnQueue),
         [](H h) { return HwaTransmitDescriptorOnQueue(h, 0, PA()); }, {}, {0, U(PA())}},
        {"HwaGetTransmitResourceCountOnQueue", INSTALL(GetTransmitResourceCountOnQueue),
         [](H h) { return HwaGetTransmitResourceCountOnQueue(h, 0, PA<u32>()); }, {}, {0, U(PA())}},
        {"HwaReceiveDataOnQueue", INSTALL(ReceiveDataOnQueue),
         [](H h) { return HwaReceiveDataOnQueue(h, 0, PA(), PB<u32>(), PC<u32>()); }, {},
         {0, U(PA()), U(PB()), U(PC())}},
        {"HwaReceiveDataAndDescriptorOnQueue", INSTALL(ReceiveDataAndDescriptorOnQueue),
         [](H h) { return HwaReceiveDataAndDescriptorOnQueue(h, 0, PA(), PB<u32>(), PC(), PA<u32>() + 2); }, {},
         {0, U(PA()), U(PB()), U(PC()), U(PA<u32>() + 2)}},
    };
}

// Entries whose answers for a bad handle, a missing argument or an empty operation differ from the
// standard ones.
std::vector<Row> DepartureRows() {
    // The trailing numbers are, in order, the answers for a bad handle, an empty operation, a
    // missing argument and a completed call. A row ending in a lone 1 changes the first and keeps
    // kNotImpl, 1 and kRecordedAnswer. HwaReadPacketBuffer32 ends in 0, kNotImpl, 0: the middle
    // value is the default, written out only to reach the third. HwaGetTxMode ends in 2, 2, so its
    // default is not zero. A missing call may also pass a zero length instead of a null pointer,
    // as HwaUploadPhyFirmwareModule and HwaTestOvexPackage do.
    return {
        // Missing outputs answered like a bad handle.
        {"HwaWriteNvmConfig", INSTALL(WriteNvmConfig), [](H h) { return HwaWriteNvmConfig(h, PA(), 16, 2); },
         {[](H h) { return HwaWriteNvmConfig(h, nullptr, 16, 2); }}, {U(PA()), 16, 2}, kInvalid, kNotImpl, kInvalid},
        {"HwaWriteNvmConfigEx", INSTALL(WriteNvmConfigEx), [](H h) { return HwaWriteNvmConfigEx(h, PA(), 8, 1); },
         {[](H h) { return HwaWriteNvmConfigEx(h, nullptr, 8, 1); }}, {U(PA()), 8, 1}, kInvalid, kNotImpl, kInvalid},
        {"HwaGetLinkCapabilities", INSTALL(GetLinkCapabilities),
         [](H h) { return HwaGetLinkCapabilities(h, PA<u32>()); }, {[](H h) { return HwaGetLinkCapabilities(h, nullptr); }},
         {U(PA())}, kInvalid, kNotImpl, kInvalid},
        {"HwaGetReceiveBufferSize", INSTALL(GetReceiveBufferSize),
         [](H h) { return HwaGetReceiveBufferSize(h, PA<u32>()); },
         {[](H h) { return HwaGetReceiveBufferSize(h, nullptr); }}, {U(PA())}, kInvalid, kNotImpl, kInvalid},
        {"HwaGetTransmitBufferSize", INSTALL(GetTransmitBufferSize),
         [](H h) { return HwaGetTransmitBufferSize(h, PA<u32>()); },
         {[](H h) { return HwaGetTransmitBufferSize(h, nullptr); }}, {U(PA())}, kInvalid, kNotImpl, kInvalid},
        {"HwaGetFecMode", INSTALL(GetFecMode), [](H h) { return HwaGetFecMode(h, PA<u32>()); },
         {[](H h) { return HwaGetFecMode(h, nullptr); }}, {U(PA())}, kInvalid, kNotImpl, kInvalid},
        {"HwaGetFecCapabilities", INSTALL(GetFecCapabilities), [](H h) { return HwaGetFecCapabilities(h, PA<u32>()); },
         {[](H h) { return HwaGetFecCapabilities(h, nullptr); }}, {U(PA())}, kInvalid, kNotImpl, kInvalid},

        // A bad handle answers 1.
        {"HwaBlinkAdapterLedsEx", INSTALL(BlinkAdapterLedsEx), [](H h) { return HwaBlinkAdapterLedsEx(h, 10, 3); },
         {}, {10, 3}, 1},
        {"HwaGetPhyId", INSTALL(GetPhyId), [](H h) { return HwaGetPhyId(h, PA<u32>()); },
         {[](H h) { return HwaGetPhyId(h, nullptr); }}, {U(PA())}, 1},
        {"HwaReadFifo32", INSTALL(ReadFifo32), [](H h) { return HwaReadFifo32(h, 0x40, PA<u32>()); },
         {[](H h) { return HwaReadFifo32(h, 0x40, nullptr); }}, {0x40, U(PA())}, 1},
        {"HwaReadFifo32Ex", INSTALL(ReadFifo32Ex), [](H h) { return HwaReadFifo32Ex(h, 1, 0x41, PA<u32>()); },
         {[](H h) { return HwaReadFifo32Ex(h, 1, 0x41, nullptr); }}, {1, 0x41, U(PA())}, 1},
        {"HwaWriteFifo32", INSTALL(WriteFifo32), [](H h) { return HwaWriteFifo32(h, 0x42, 0xCAFE); }, {},
         {0x42, 0xCAFE}, 1},
        {"HwaGetFifoBoundaries", INSTALL(GetFifoBoundaries),
         [](H h) { return HwaGetFifoBoundaries(h, 2, PA<u32>(), PB<u32>()); },
         {[](H h) { return HwaGetFifoBoundaries(h, 2, nullptr, PB<u32>()); },
          [](H h) { return HwaGetFifoBoundaries(h, 2, PA<u32>(), nullptr); }},
         {2, U(PA()), U(PB())}, 1},
        {"HwaLoadTxBlastPackets", INSTALL(LoadTxBlastPackets), [](H h) { return HwaLoadTxBlastPackets(h, PA(), 1514); },
         {}, {U(PA()), 1514}, 1},
        {"HwaTransmitTxBlast", INSTALL(TransmitTxBlast), [](H h) { return HwaTransmitTxBlast(h, 1, PA<u32>()); }, {},
         {1, U(PA())}, 1},
        {"HwaFamilyOperation3", INSTALL(FamilyOperation3), [](H h) { return HwaFamilyOperation3(h, PA()); },
         {[](H h) { return HwaFamilyOperation3(h, nullptr); }}, {U(PA())}, 1},
        {"HwaUpdateOffloadCapabilities", INSTALL(UpdateOffloadCapabilities),
         [](H h) { return HwaUpdateOffloadCapabilities(h); }, {}, {}, 1},
        {"HwaReleaseReceiveBuffer", INSTALL(ReleaseReceiveBuffer), [](H h) { return HwaReleaseReceiveBuffer(h, 12); },
         {}, {12}, 1},
        {"HwaEnableVlanFiltering", INSTALL(EnableVlanFiltering), [](H h) { return HwaEnableVlanFiltering(h, TRUE); },
         {}, {1}, 1},
        {"HwaEnableRss", INSTALL(EnableRss), [](H h) { return HwaEnableRss(h, FALSE); }, {}, {0}, 1},
        {"HwaSetReceiveAddress", INSTALL(SetReceiveAddress), [](H h) { return HwaSetReceiveAddress(h, PA<u8>(), 16); },
         {[](H h) { return HwaSetReceiveAddress(h, nullptr, 16); }}, {U(PA()), 16}, 1},
        {"HwaGetReceiveAddress", INSTALL(GetReceiveAddress),
         [](H h) { return HwaGetReceiveAddress(h, 4, PA<u8>(), PB<u32>(), PC<u8>()); },
         {[](H h) { return HwaGetReceiveAddress(h, 4, nullptr, PB<u32>(), PC<u8>()); }},
         {4, U(PA()), U(PB()), U(PC())}, 1},
        {"HwaEnableVirtualDevices", INSTALL(EnableVirtualDevices),
         [](H h) { return HwaEnableVirtualDevices(h, 8, TRUE); }, {}, {8, 1}, 1},
        {"HwaGetVirtualDeviceLocations", INSTALL(GetVirtualDeviceLocations),
         [](H h) { return HwaGetVirtualDeviceLocations(h, PA<HWA_DEVICE_LOCATION>(), PB<u32>()); },
         {[](H h) { return HwaGetVirtualDeviceLocations(h, nullptr, PB<u32>()); },
          [](H h) { return HwaGetVirtualDeviceLocations(h, PA<HWA_DEVICE_LOCATION>(), nullptr); }},
         {U(PA()), U(PB())}, 1},
        {"HwaSendMailboxMessage", INSTALL(SendMailboxMessage), [](H h) { return HwaSendMailboxMessage(h, PA()); }, {},
         {U(PA())}, 1},
        {"HwaReceiveMailboxMessage", INSTALL(ReceiveMailboxMessage),
         [](H h) { return HwaReceiveMailboxMessage(h, PA()); }, {}, {U(PA())}, 1},
        {"HwaGetExternalPhyFirmwareVersion", INSTALL(GetExternalPhyFirmwareVersion),
         [](H h) { return HwaGetExternalPhyFirmwareVersion(h, PA<u16>()); },
         {[](H h) { return HwaGetExternalPhyFirmwareVersion(h, nullptr); }}, {U(PA())}, 1},
        {"HwaGetPhyFirmwareVersionEx", INSTALL(GetPhyFirmwareVersionEx),
         [](H h) { return HwaGetPhyFirmwareVersionEx(h, 2, PA()); },
         {[](H h) { return HwaGetPhyFirmwareVersionEx(h, 2, nullptr); }}, {2, U(PA())}, 1},
        {"HwaGetPhyFirmwareVersionString", INSTALL(GetPhyFirmwareVersionString),
         [](H h) { return HwaGetPhyFirmwareVersionString(h, 1, PA<char>(), 64); },
         {[](H h) { return HwaGetPhyFirmwareVersionString(h, 1, nullptr, 64); }}, {1, U(PA()), 64}, 1},
        {"HwaGetNvmVersionString", INSTALL(GetNvmVersionString),
         [](H h) { return HwaGetNvmVersionString(h, PA<char>()); },
         {[](H h) { return HwaGetNvmVersionString(h, nullptr); }}, {U(PA())}, 1},
        {"HwaGetOromVersionString", INSTALL(GetOromVersionString),
         [](H h) { return HwaGetOromVersionString(h, PA<char>()); },
         {[](H h) { return HwaGetOromVersionString(h, nullptr); }}, {U(PA())}, 1},
        {"HwaGetNvmMapVersionString", INSTALL(GetNvmMapVersionString),
         [](H h) { return HwaGetNvmMapVersionString(h, PA<u16>(), 0x100, PB<char>()); },
         {[](H h) { return HwaGetNvmMapVersionString(h, PA<u16>(), 0x100, nullptr); }},
         {U(PA()), 0x100, U(PB())}, 1},
        {"HwaGetTimesyncSystemTime", INSTALL(GetTimesyncSystemTime),
         [](H h) { return HwaGetTimesyncSystemTime(h, PA<u64>()); }, {}, {U(PA())}, 1},
        {"HwaGetTxTimestamp", INSTALL(GetTxTimestamp), [](H h) { return HwaGetTxTimestamp(h, PA<u64>()); }, {},
         {U(PA())}, 1},
        {"HwaGetRxTimestamp", INSTALL(GetRxTimestamp), [](H h) { return HwaGetRxTimestamp(h, PA<u64>()); }, {},
         {U(PA())}, 1},
        {"HwaGetRxTimestampSequenceId", INSTALL(GetRxTimestampSequenceId),
         [](H h) { return HwaGetRxTimestampSequenceId(h, PA<u16>()); }, {}, {U(PA())}, 1},
        {"HwaClearTxTimestamp", INSTALL(ClearTxTimestamp), [](H h) { return HwaClearTxTimestamp(h); }, {}, {}, 1},
        {"HwaClearRxTimestamp", INSTALL(ClearRxTimestamp), [](H h) { return HwaClearRxTimestamp(h); }, {}, {}, 1},
        {"HwaUpdateTimesyncTargetTime", INSTALL(UpdateTimesyncTargetTime),
         [](H h) { return HwaUpdateTimesyncTargetTime(h); }, {}, {}, 1},
        {"HwaAdjustTimesyncSystemTime", INSTALL(AdjustTimesyncSystemTime),
         [](H h) { return HwaAdjustTimesyncSystemTime(h, 123456789); }, {}, {123456789}, 1},
        {"HwaAdjustTimesyncFrequency", INSTALL(AdjustTimesyncFrequency),
         [](H h) { return HwaAdjustTimesyncFrequency(h, 1000000, 250); }, {}, {1000000, 250}, 1},
        {"HwaReadThermalData", INSTALL(ReadThermalData), [](H h) { return HwaReadThermalData(h, PA()); },
         {[](H h) { return HwaReadThermalData(h, nullptr); }}, {U(PA())}, 1},
        {"HwaLoadQzrConfiguration", INSTALL(LoadQzrConfiguration), [](H h) { return HwaLoadQzrConfiguration(h); },
         {}, {}, 1},
        {"HwaSetQzrGbeMode", INSTALL(SetQzrGbeMode), [](H h) { return HwaSetQzrGbeMode(h); }, {}, {}, 1},
        {"HwaSetQzrGbeModeEx", INSTALL(SetQzrGbeModeEx), [](H h) { return HwaSetQzrGbeModeEx(h); }, {}, {}, 1},
        {"HwaFamilyOperation2", INSTALL(FamilyOperation2), [](H h) { return HwaFamilyOperation2(h, PA<u8>()); },
         {[](H h) { return HwaFamilyOperation2(h, nullptr); }}, {U(PA())}, 1},
        {"HwaGetPepNumber", INSTALL(GetPepNumber), [](H h) { return HwaGetPepNumber(h, PA<u8>()); },
         {[](H h) { return HwaGetPepNumber(h, nullptr); }}, {U(PA())}, 1},
        {"HwaUploadPhyFirmwareModule", INSTALL(UploadPhyFirmwareModule),
         [](H h) { return HwaUploadPhyFirmwareModule(h, 3, PA<u8>(), 256, 0xABCD); },
         {[](H h) { return HwaUploadPhyFirmwareModule(h, 3, nullptr, 256, 0xABCD); },
          [](H h) { return HwaUploadPhyFirmwareModule(h, 3, PA<u8>(), 0, 0xABCD); }},
         {3, U(PA()), 256, 0xABCD}, 1},
        {"HwaReserved12", INSTALL(Reserved12), [](H h) { return HwaReserved12(h, 5, PA(), PB()); },
         {[](H h) { return HwaReserved12(h, 5, nullptr, PB()); }, [](H h) { return HwaReserved12(h, 5, PA(), nullptr); }},
         {5, U(PA()), U(PB())}, 1},
        {"HwaWriteOvexPackage", INSTALL(WriteOvexPackage), [](H h) { return HwaWriteOvexPackage(h, PA<u8>(), 300); },
         {[](H h) { return HwaWriteOvexPackage(h, nullptr, 300); }}, {U(PA()), 300}, 1},
        {"HwaReadOvexPackageSelected", INSTALL(ReadOvexPackageSelected),
         [](H h) { return HwaReadOvexPackageSelected(h, PA<u8>(), 200); },
         {[](H h) { return HwaReadOvexPackageSelected(h, nullptr, 200); }}, {U(PA()), 200}, 1},
        {"HwaGetOvexPackageInfo", INSTALL(GetOvexPackageInfo), [](H h) { return HwaGetOvexPackageInfo(h, PA()); }, {},
         {U(PA())}, 1},
        {"HwaGetOvexPackageInfoFromBuffer", INSTALL(GetOvexPackageInfoFromBuffer),
         [](H h) { return HwaGetOvexPackageInfoFromBuffer(h, PA<u8>(), 100, PB()); },
         {[](H h) { return HwaGetOvexPackageInfoFromBuffer(h, nullptr, 100, PB()); }}, {U(PA()), 100, U(PB())}, 1},
        {"HwaTestOvexPackage", INSTALL(TestOvexPackage), [](H h) { return HwaTestOvexPackage(h, PA<u8>(), 64); },
         {[](H h) { return HwaTestOvexPackage(h, nullptr, 64); }, [](H h) { return HwaTestOvexPackage(h, PA<u8>(), 0); }},
         {U(PA()), 64}, 1},
        {"HwaForceAccessToFlashByRegisters", INSTALL(ForceAccessToFlashByRegisters),
         [](H h) { return HwaForceAccessToFlashByRegisters(h, 1); }, {}, {1}, 1},
        {"HwaGetMsixInfo", INSTALL(GetMsixInfo),
         [](H h) { return HwaGetMsixInfo(h, PA<u32>(), PB<u64>(), PC<u32>(), PA<u32>() + 1, PB<u8>() + 8); },
         {[](H h) { return HwaGetMsixInfo(h, nullptr, PB<u64>(), PC<u32>(), PA<u32>() + 1, PB<u8>() + 8); },
          [](H h) { return HwaGetMsixInfo(h, PA<u32>(), nullptr, PC<u32>(), PA<u32>() + 1, PB<u8>() + 8); },
          [](H h) { return HwaGetMsixInfo(h, PA<u32>(), PB<u64>(), nullptr, PA<u32>() + 1, PB<u8>() + 8); },
          [](H h) { return HwaGetMsixInfo(h, PA<u32>(), PB<u64>(), PC<u32>(), nullptr, PB<u8>() + 8); },
          [](H h) { return HwaGetMsixInfo(h, PA<u32>(), PB<u64>(), PC<u32>(), PA<u32>() + 1, nullptr); }},
         {U(PA()), U(PB()), U(PC()), U(PA<u32>() + 1), U(PB<u8>() + 8)}, 1},
        {"HwaSetDceArbiterMode", INSTALL(SetDceArbiterMode), [](H h) { return HwaSetDceArbiterMode(h, TRUE, PA<u32>()); },
         {[](H h) { return HwaSetDceArbiterMode(h, TRUE, nullptr); }}, {1, U(PA())}, 1},
        // Queue-bounded entries that answer 1 for a bad handle or queue, and for a missing output.
        {"HwaGetReceiveResourceCountOnQueue", INSTALL(GetReceiveResourceCountOnQueue),
         [](H h) { return HwaGetReceiveResourceCountOnQueue(h, 0, PA<u32>()); },
         {[](H h) { return HwaGetReceiveResourceCountOnQueue(h, 0, nullptr); }}, {0, U(PA())}, 1},
        {"HwaTransmitPackets", INSTALL(TransmitPackets),
         [](H h) { return HwaTransmitPackets(h, 0, 0x1000, 64, 7, PA<u32>()); },
         {[](H h) { return HwaTransmitPackets(h, 0, 0x1000, 64, 7, nullptr); }}, {0, 0x1000, 64, 7, U(PA())}, 1},

        // A bad handle answers 0.
        {"HwaReserved2", INSTALL(Reserved2), [](H h) { return HwaReserved2(h, 77); }, {}, {77}, 0},
        {"HwaSetRxDescriptorType", INSTALL(SetRxDescriptorType), [](H h) { return HwaSetRxDescriptorType(h, 2); }, {},
         {2}, 0},
        {"HwaSetTxDescriptorType", INSTALL(SetTxDescriptorType), [](H h) { return HwaSetTxDescriptorType(h, 1); }, {},
         {1}, 0},
        {"HwaSetResourceCalculationMethod", INSTALL(SetResourceCalculationMethod),
         [](H h) { return HwaSetResourceCalculationMethod(h, 3, TRUE); }, {}, {3, 1}, 0},
        {"HwaCheckTimesyncTimestamps", INSTALL(CheckTimesyncTimestamps),
         [](H h) { return HwaCheckTimesyncTimestamps(h); }, {}, {}, 0},
        {"HwaSetPromiscuousMode", INSTALL(SetPromiscuousMode), [](H h) { return HwaSetPromiscuousMode(h, 3); }, {},
         {3}, 0},
        {"HwaSetAdapterMacAddress", INSTALL(SetAdapterMacAddress),
         [](H h) { return HwaSetAdapterMacAddress(h, 1, PA<u8>()); }, {}, {1, U(PA())}, 0},
        {"HwaFamilyOperation6", INSTALL(FamilyOperation6), [](H h) { return HwaFamilyOperation6(h, PA<u32>()); },
         {[](H h) { return HwaFamilyOperation6(h, nullptr); }}, {U(PA())}, 0},
        {"HwaReadPacketBuffer32", INSTALL(ReadPacketBuffer32),
         [](H h) { return HwaReadPacketBuffer32(h, 0x80, PA<u32>()); },
         {[](H h) { return HwaReadPacketBuffer32(h, 0x80, nullptr); }}, {0x80, U(PA())}, 0, kNotImpl, 0},

        // Value queries: a default for a bad handle and for an empty operation.
        {"HwaGetFifoSize", INSTALL(GetFifoSize), [](H h) { return HwaGetFifoSize(h); }, {}, {}, 0, 0},
        {"HwaGetTransmitQueueCount", INSTALL(GetTransmitQueueCount), [](H h) { return HwaGetTransmitQueueCount(h); },
         {}, {}, 0, 1},
        {"HwaGetReceiveQueueCount", INSTALL(GetReceiveQueueCount), [](H h) { return HwaGetReceiveQueueCount(h); }, {},
         {}, 0, 1},
        {"HwaGetMaxFilterCount", INSTALL(GetMaxFilterCount), [](H h) { return HwaGetMaxFilterCount(h, 4); }, {}, {4},
         0, 0},
        {"HwaGetRxDescriptorType", INSTALL(GetRxDescriptorType), [](H h) { return HwaGetRxDescriptorType(h); }, {},
         {}, 0, 0},
        {"HwaGetTxDescriptorType", INSTALL(GetTxDescriptorType), [](H h) { return HwaGetTxDescriptorType(h); }, {},
         {}, 0, 0},
        {"HwaGetHwStatFailures", INSTALL(GetHwStatFailures), [](H h) { return HwaGetHwStatFailures(h); }, {}, {}, 0,
         0},
        {"HwaGetSupportedResourceCalculationMethods", INSTALL(GetSupportedResourceCalculationMethods),
         [](H h) { return HwaGetSupportedResourceCalculationMethods(h, TRUE); }, {}, {1}, 0, 0},
        {"HwaGetTransmitBufferAddress", INSTALL(GetTransmitBufferAddress),
         [](H h) { return HwaGetTransmitBufferAddress(h, 9); }, {}, {9}, 0, 0},
        {"HwaGetReceiveBufferAddress", INSTALL(GetReceiveBufferAddress),
         [](H h) { return HwaGetReceiveBufferAddress(h, 10); }, {}, {10}, 0, 0},
        {"HwaGetCurrentTxQueue", INSTALL(GetCurrentTxQueue), [](H h) { return HwaGetCurrentTxQueue(h); }, {}, {}, 0,
         0},
        {"HwaGetCurrentRxQueue", INSTALL(GetCurrentRxQueue), [](H h) { return HwaGetCurrentRxQueue(h); }, {}, {}, 0,
         0},
        {"HwaGetTxMode", INSTALL(GetTxMode), [](H h) { return HwaGetTxMode(h); }, {}, {}, 2, 2},
        {"HwaGetMsixVectorMask", INSTALL(GetMsixVectorMask), [](H h) { return HwaGetMsixVectorMask(h); }, {}, {}, 0,
         kNotImpl},
        {"HwaGetNumOfSupportedVfs", INSTALL(GetNumOfSupportedVfs), [](H h) { return HwaGetNumOfSupportedVfs(h); },
         {}, {}, 0, kNotImpl},
        {"HwaGetReceiveAddressCount", INSTALL(GetReceiveAddressCount),
         [](H h) { return HwaGetReceiveAddressCount(h); }, {}, {}, 0, 0},
        {"HwaGetIpSecSaCount", INSTALL(GetIpSecSaCount), [](H h) { return HwaGetIpSecSaCount(h); }, {}, {}, 0, 0},
        {"HwaGetMsixTableSize", INSTALL(GetMsixTableSize), [](H h) { return HwaGetMsixTableSize(h); }, {}, {}, 0, 0},
        {"HwaGetManageabilityChecksumCount", INSTALL(GetManageabilityChecksumCount),
         [](H h) { return HwaGetManageabilityChecksumCount(h, PA<u16>(), 0x40); }, {}, {U(PA()), 0x40}, 0, 0},
        {"HwaGetPacketBufferSize", INSTALL(GetPacketBufferSize), [](H h) { return HwaGetPacketBufferSize(h); }, {},
         {}, 0, 0},
        {"HwaGetVqpoolQueueLayout", INSTALL(GetVqpoolQueueLayout),
         [](H h) { return HwaGetVqpoolQueueLayout(h, PA<u32>(), PB<u32>(), PC<u8>()); }, {},
         {U(PA()), U(PB()), U(PC())}, 0, 0},
        {"HwaSetStoreBadPacket", INSTALL(SetStoreBadPacket), [](H h) { return HwaSetStoreBadPacket(h, TRUE); }, {},
         {1}, 0, 0},
        {"HwaIsVlanFilterEnabled", INSTALL(IsVlanFilterEnabled), [](H h) { return HwaIsVlanFilterEnabled(h, 100); },
         {}, {100}, FALSE, FALSE, 1, kRecordedByte},
        {"HwaIsQueueEnabled", INSTALL(IsQueueEnabled), [](H h) { return HwaIsQueueEnabled(h, 3, TRUE); }, {},
         {3, 1}, FALSE, FALSE, 1, kRecordedByte},
        {"HwaIsReceiveAddressSet", INSTALL(IsReceiveAddressSet),
         [](H h) { return HwaIsReceiveAddressSet(h, PA<u8>(), 2); }, {}, {U(PA()), 2}, FALSE, FALSE, 1,
         kRecordedByte},
        {"HwaFamilyOperation7", INSTALL(FamilyOperation7), [](H h) { return HwaFamilyOperation7(h, 0x41); }, {},
         {0x41}, FALSE, FALSE, 1, kRecordedByte},
        {"HwaIsPhyResetBlocked", INSTALL(IsPhyResetBlocked), [](H h) { return HwaIsPhyResetBlocked(h); }, {}, {},
         FALSE, FALSE, 1, kRecordedByte},
        {"HwaFamilyOperation10", INSTALL(FamilyOperation10), [](H h) { return HwaFamilyOperation10(h); }, {}, {},
         FALSE, FALSE, 1, kRecordedByte},
        {"HwaCheckCsrAccessViaIo", INSTALL(CheckCsrAccessViaIo), [](H h) { return HwaCheckCsrAccessViaIo(h); }, {},
         {}, FALSE, FALSE, 1, kRecordedByte},
    };
}

// Takes each row through four states in a fixed order: bad handles, an empty slot, missing
// arguments, and a complete call. Both handles must stay valid objects for the whole run, and ops
// must be the table that handle dispatches through, because the slots are changed there directly
// between calls. The foreign pair is an adapter object that has a table of its own but is not
// registered as a handle.
void CheckRows(HWA_ADAPTER_FUNCTIONS* ops, H handle, HWA_ADAPTER_FUNCTIONS* foreignOps, H foreign,
               const std::vector<Row>& rows) {
    // Rows do not depend on each other: the recording is reset near the start of each one and both
    // tables have the row's slot emptied before the next. The checks are EXPECT and not ASSERT, so
    // a failing row does not hide the results of those after it.
    for (const Row& row : rows) {
        // All rows share the same source lines below, so without the trace a failure would not say
        // which entry it belongs to. The trace ends with the loop body, and so covers just this
        // row.
        SCOPED_TRACE(row.name);
        // A handle that is not in the table reaches no family, not even the one whose slots the
        // foreign object carries.
        row.install(foreignOps, true);
        // The previous row ended with one recorded call, its handle and its arguments. Without the
        // reset the count below would start at 1 and the check for zero calls would fail from the
        // second row on.
        g_recording = {};
        // The foreign object is real and its slot is filled, so an entry that followed the pointer
        // without looking it up would not crash but answer with the recorded value. That makes the
        // lookup itself visible in the result.
        EXPECT_EQ(row.call(foreign), row.badHandle);
        // Null has to give the same answer as an unknown handle; for HwaGetTxMode, for instance,
        // both must give 2.
        EXPECT_EQ(row.call(nullptr), row.badHandle);
        // The answer alone would not prove that the operation was left alone, since an entry could
        // call it and then discard its result. The count covers both calls above.
        EXPECT_EQ(g_recording.calls, 0);
        // Empties the foreign slot again, so the object carries no recording operation into the
        // later rows.
        row.install(foreignOps, false);

        // The foreign table was changed above, not this one. The slot is emptied explicitly here
        // so that the next check does not rely on what an earlier test or row left in it.
        row.install(ops, false);
        // The handle is good and the arguments are complete, so the answer can only be the entry's
        // own reply to an empty slot: kNotImpl for most rows, but 1 for HwaGetReceiveQueueCount
        // and 0 for HwaGetFifoSize.
        EXPECT_EQ(row.call(handle), row.empty);

        // The slot is filled before the incomplete calls on purpose. With an empty slot an entry
        // that skipped its argument check could stop at the empty operation, and the recording
        // would have nothing to show.
        row.install(ops, true);
        // Each call leaves out one argument and keeps the others valid, so every required argument
        // is proved by itself. HwaGetMsixInfo has five such calls, one for each output. With an
        // empty list the loop does nothing, and the row makes no statement about null arguments.
        for (const Call& missing : row.missing) {
            // Uses the good handle, because with a bad one the answer could come from the handle
            // check. In the first group of DepartureRows the two answers are equal, so only the
            // handle tells which check replied.
            EXPECT_EQ(missing(handle), row.missingAnswer);
        }
        // The recording has not been reset since the start of the row, so this still demands zero
        // calls over the foreign, null, empty and incomplete calls together. It also gives the
        // complete call below a known starting count.
        EXPECT_EQ(g_recording.calls, 0);

        // Shows that the operation's answer is handed back unchanged, apart from the narrowing
        // that kRecordedByte accounts for. It has to follow the count check above, as this is the
        // one call in the row that should reach the recording operation.
        EXPECT_EQ(row.call(handle), row.recorded);
        // Exactly one call: zero would mean that the answer did not come from the slot, and two
        // that the entry ran the operation again, which would matter for operations that write or
        // transmit.
        EXPECT_EQ(g_recording.calls, 1);
        // The operation must get the handle the caller used. It is recorded apart from the
        // argument list, which is why no row mentions it.
        EXPECT_EQ(g_recording.handle, handle);
        // Comparing whole vectors checks the number, order and values at once. An entry without
        // further arguments, such as HwaClearWakeUpStatus, must record an empty list, so an extra
        // argument fails as well.
        EXPECT_EQ(g_recording.args, row.expectedArgs);
        // Leaves the slot empty for the rows that follow. Only one row's slot is filled at a time,
        // so an entry that dispatched through another row's slot would find it empty instead of
        // getting the recorded answer by accident.
        row.install(ops, false);
    }
}

// Runs the table whose rows use the default answers throughout. A failure here under a single
// trace name points to one entry, while failures under all names point to the shared handle check
// or to the recording helpers.
TEST_F(DeviceApiTest, SecondHalfStandardEntriesCheckDispatchAndPassTheirArguments) {
    // Comes before the table run so that the slots start out from a known state; CheckRows changes
    // just the slot belonging to the current row.
    ClearOperations();
    // The table is a temporary bound to a const reference. It lives until CheckRows returns, which
    // covers all use of the row references and of the lambdas stored in them.
    CheckRows(ops_, handle_, ForeignOps(), Foreign(), StandardRows());
}

// Same sequence of checks as for the standard entries, with the differences carried entirely by
// the data in the rows. An entry that changes its answers therefore needs a new row or a moved
// one, not a new branch in CheckRows.
TEST_F(DeviceApiTest, SecondHalfEntriesWithTheirOwnAnswers) {
    // Needed here too, because this test can be run alone or in another order and may not count on
    // the state left by the standard one.
    ClearOperations();
    // Passes the same two adapters as the standard run: the registered one with its table, and the
    // foreign one that must be refused whatever its table holds.
    CheckRows(ops_, handle_, ForeignOps(), Foreign(), DepartureRows());
}

// This entry passes a structure by value, which does not fit the list of 64-bit integers in Row,
// so it is tested by hand. The order follows the same idea, but starts with the successful call:
// the operation is reached once, then a foreign handle and an empty slot must both leave the count
// at 1.
TEST_F(DeviceApiTest, TheTimesyncIncrementReachesTheFamilyAsACopy) {
    ClearOperations();
    // Static so that the lambda below can write to it without a capture. A lambda that captures
    // cannot convert to a plain function pointer.
    static HWA_TIME_VALUE received{};
    // Static for the same reason as the received value; its initializer runs only the first time
    // the test body is entered.
    static int calls = 0;
    // Resets the count on every run. When the test is repeated within one process the static keeps
    // its old 1, and the check for exactly one call would then see 2.
    calls = 0;
    // Stands in for the family's operation. It takes the increment by value, so what it stores is
    // its own copy, and the comparison below can be made after the call has returned.
    ops_->SetTimesyncIncrement = [](H, HWA_TIME_VALUE period) -> HWA_STATUS {
        received = period;
        calls++;
        // Differs from the two other answers expected in this test, 1 and 0xC86A0003, so a match
        // shows that the result came from this operation.
        return 0x086A7E57u;
    };
    // The two fields hold different values and the unit is negative, so exchanged fields or a lost
    // sign would be noticed.
    const HWA_TIME_VALUE period{8, -3};
    // The complete call on a registered handle: the operation's status must come back unchanged.
    EXPECT_EQ(HwaSetTimesyncIncrement(handle_, period), 0x086A7E57u);
    // Checked before the fields, since without a call the received value would still be the zeros
    // it was initialized with, or what a repeated run left behind.
    EXPECT_EQ(calls, 1);
    // Together with the unit this shows that the whole structure arrived, not just its first
    // member.
    EXPECT_EQ(received.Value, 8u);
    // The unit has to arrive as -3; passing through a narrower or unsigned field on the way could
    // turn it into a large positive number.
    EXPECT_EQ(received.Unit, -3);
    // A handle outside the table answers 1 here, like the second group in DepartureRows, and not
    // kInvalid.
    EXPECT_EQ(HwaSetTimesyncIncrement(Foreign(), period), 1u);
    // The count is still the one from the first call, so the refused handle did not fall through
    // to the operation installed for the good adapter.
    EXPECT_EQ(calls, 1);
    // Empties the slot for the last check, and also removes the pointer to the test's own
    // operation from the table.
    ops_->SetTimesyncIncrement = nullptr;
    // The same value as kNotImpl: with a good handle and an empty slot this entry answers in the
    // standard way, so only its answer for a bad handle departs from the standard.
    EXPECT_EQ(HwaSetTimesyncIncrement(handle_, period), 0xC86A0003u);
}

} // namespace
