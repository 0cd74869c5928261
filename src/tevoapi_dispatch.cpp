// The test dispatcher and the test catalogue of the diagnostics API: a tool runs any test by its number
// with one call, optionally with a periodic callback (to show progress, or to end the test through the
// stop flag) while it runs. The catalogue names the numbered tests; each node lists the tests its family
// supports.
#include <cstring>

#include "device_i.h"
#include "hwadebug.h"
#include "hwamodule.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "tevoapi.h"
#include "tevodiag.h"
#include "tevodiag_frame.h"
#include "winthread_i.h"

namespace {

// One row of the catalogue.
struct TEVO_TEST_CATALOGUE_ROW {
    u32 Id;
    const char* Name;
};

// The end row's id; it is no test's.
constexpr u32 kCatalogueEnd = 0xFFFFFFFFu;

// The catalogue in its published order. Id 31 has two rows; a lookup finds the first, "RX Filters". Ids
// without a row (dispatched or not) read "Unknown".
constexpr TEVO_TEST_CATALOGUE_ROW kCatalogue[] = {
    {1, "EEPROM"},
    {2, "FIFO"},
    {3, "Register"},
    {4, "Interrupt"},
    {5, "MAC Loopback"},
    {6, "PHY Loopback"},
    {7, "Tranceiver Loopback"},
    {8, "External Loopback"},
    {11, "Link"},
    {12, "Network"},
    {13, "TDR"},
    {14, "IPSecurity"},
    {15, "Modem"},
    {16, "Orvane(R) RMGT"},
    {17, "Loopback"},
    {18, "Extended Loopback"},
    {19, "TSO"},
    {20, "TX Checksum Offload"},
    {21, "RX Checksum Offload"},
    {22, "VLAN"},
    {23, "Vqpool"},
    {24, "NFS"},
    {25, "DCE"},
    {26, "Rx Queues"},
    {27, "Lanseal"},
    {31, "RX Filters"},
    {28, "IPSec"},
    {29, "IPSec w/ TSO"},
    {30, "Time Sync"},
    {31, "Rx Filters"},
    {32, "5 tuple filter Offload"},
    {33, "SCTP Crc Offload"},
    {34, "BCN CM Tag Offload"},
    {35, "Short BCN Rx Filters"},
    {36, "BCN RX Filter"},
    {37, "RSC Offload"},
    {38, "IOV"},
    {39, "FCoE Tx/Rx Features"},
    {40, "SCTP Rx CRC Offload"},
    {41, "RSS Offload"},
    {42, "PHY Power Down"},
    {43, "PHY Link Disconnect"},
    {44, "MSIX Interrupts"},
    {45, "Streamsort filter Offload"},
    {46, "Wake Up Filters"},
    {47, "HW Alarms"},
    {48, "EEE"},
    {55, "NVM Security"},
    {56, "Switch Loopback"},
    {57, "NVGRE Filtering"},
    {58, "NVGRE Offload"},
    {59, "VXLAN Filtering"},
    {60, "VXLAN Offload"},
    {61, "Push Mode TX"},
    {64, "NVM Autoload"},
    {65, "PCS PHY Loopback"},
    {kCatalogueEnd, "Unknown"},
};

// The first catalogue row of a test id, NULL when it has none. An id beyond 32 bits has none.
const TEVO_TEST_CATALOGUE_ROW* FindRow(TEVO_TEST_ID testId) {
    for (const TEVO_TEST_CATALOGUE_ROW& row : kCatalogue) {
        if (row.Id == kCatalogueEnd) {
            break;
        }
        if (static_cast<TEVO_TEST_ID>(row.Id) == testId) {
            return &row;
        }
    }
    return NULL;
}

// Tests whose transmit/receive engines run the node's own callback from inside their polling loops; every
// other test gets a callback thread.
bool RunsNodeCallback(TEVO_TEST_ID testId) {
    return testId == 5 || testId == 6 || testId == 12 || testId == 65;
}

// The interval a callback gets when the caller passes 0.
constexpr u32 kDefaultCallbackIntervalMs = 500;

// Module index of the family whose devices list the EEPROM, register and FIFO tests in driverless mode.
constexpr u32 kDriverlessListModule = 5;
// Init flag under which a device of that module lists the EEPROM and register tests in driverless mode.
constexpr u32 kDriverlessListFlag = 0x10000000u;

// The loopback test ids after which the generic loopback test 17 is listed.
bool IsLoopbackTest(u32 testId) {
    return testId == 5 || testId == 6 || testId == 56;
}
constexpr u32 kLoopbackByModeTest = 17;

// Runs one test by its number.
HWA_STATUS Dispatch(TEVO_ADAPTER_NODE* node, TEVO_TEST_ID testId, TEVO_STOP_FLAG stop, void* testParameters,
                    char* buffer, HWA_LINK_SETTINGS* linkSettings) {
    // Whichever test is asked for, a node without an open adapter has no device to run it on.
    if (node != NULL && !_TevoIsAdapterOpen(node)) {
        return _TevoMakeStatus(TEVO_STATUS_ADAPTER_NOT_READY);
    }
    switch (testId) {
    case 1:
        return TevoTestEeprom(node);
    case 2:
        return TevoTestFifo(node, stop);
    case 3: {
        u32 failingValue = 0;
        return TevoTestAdapterRegisters(node, &failingValue, stop);
    }
    case 4:
        return TevoTestAdapterInterrupt(node);
    case 5:
        return TevoTestPreconfiguredMacLoopback(node, stop);
    case 6:
        return TevoTestPreconfiguredPhyLoopback(node, stop);
    case 8:
        if (testParameters == NULL) {
            return _TevoMakeStatus(TEVO_STATUS_LOOPBACK_FAILED);
        }
        if (node == NULL) {
            return HWA_PARAMETER_INVALID;
        }
        if (node->FunctionTable.TestExternalLoopback == NULL) {
            return HWA_NOT_IMPLEMENTED;
        }
        return node->FunctionTable.TestExternalLoopback(node, testParameters, buffer, stop);
    case 11:
        return TevoTestLink(node, stop);
    case 12:
        if (testParameters != NULL) {
            // The caller's parameters begin with the speeds to advertise.
            u32 speeds = 0;
            std::memcpy(&speeds, testParameters, sizeof(speeds));
            linkSettings->AutoNegEnabled = TRUE;
            linkSettings->AutoNegAdvertisedSpeedDuplex = speeds;
        }
        return TevoTestNetwork(node, linkSettings, stop);
    case 13:
        return TevoTestTdr(node, buffer, stop);
    case 14:
        if (testParameters == NULL) {
            return HWA_PARAMETER_INVALID;
        }
        return TevoTestIpSecurity(node, testParameters, stop);
    case 15:
        return TevoTestModem(node, stop);
    case 16:
        return TevoTestRmgt(node);
    case 17:
        return TevoTestLoopbackByMode(node, stop);
    case 18:
        return TevoTestExtendedLoopback(node, stop);
    case 19:
        HwaMaskedDebugPrint(HWA_DEBUG_DIAGNOSTICS, "Calling Preconfigured Tso Test\n");
        return TevoTestTso(node, stop);
    case 20:
        return TevoTestTxChecksumOffload(node, NULL, stop);
    case 21:
        return TevoTestRxChecksumOffload(node, NULL, stop);
    case 22:
        return TevoTestVlan(node, NULL, stop);
    case 23:
        return TevoTestVqpool(node, NULL, stop);
    case 24:
        return TevoTestNfs(node, NULL, stop);
    case 25:
        return TevoTestDce(node, NULL, stop);
    case 26:
        return TevoTestRxQueues(node, NULL, stop);
    case 27:
        return TevoTestLanseal(node, NULL, stop);
    case 28:
        return TevoTestIpSec(node, NULL, stop);
    case 29:
        return TevoTestIpSecWithTso(node, NULL, stop);
    case 30:
        return TevoTestTimeSync(node, NULL, stop);
    case 31:
        return TevoTestRxFilters(node, stop);
    case 32:
        return TevoTestFiveTupleFilters(node, NULL, stop);
    case 33:
        return TevoTestSctpTxCrcOffload(node, NULL, stop);
    case 34:
        return TevoTestBcnTx(node, NULL, stop);
    case 35:
        return TevoTestBcnRxFilters(node, NULL, TEVO_BCN_RX_FILTERS_SHORT, stop);
    case 36:
        return TevoTestBcnRxFilters(node, NULL, TEVO_BCN_RX_FILTERS_FULL, stop);
    case 37:
        return TevoTestRscOffload(node, NULL, stop);
    case 38:
        return TevoTestIov(node, stop);
    case 39:
        return TevoTestFcoeTxRxFeatures(node, NULL, stop);
    case 40:
        return TevoTestSctpRxCrcOffload(node, NULL, stop);
    case 41:
        return TevoTestRssOffload(node, NULL, stop);
    case 42:
        return TevoTestPhyPowerDown(node);
    case 43:
        return TevoTestPhyLinkDisconnect(node, TRUE);
    case 44:
        return TevoTestMsixInterrupts(node);
    case 45:
        return TevoTestStreamsortFilters(node, NULL, stop);
    case 46:
        return TevoTestWakeUpFiltersPreset(node, stop);
    case 47:
        return TevoTestHwAlarms(node);
    case 48:
        return TevoTestEee(node, NULL, stop);
    case 49:
        return TevoTestShadowRam(node);
    case 50:
        return TevoTestDmac(node);
    case 51:
        return TevoTestQavOneQueue(node, 0, stop);
    case 52:
        return TevoTestQavTwoQueues(node, 0, stop);
    case 53:
        return TevoTestQavMixedQueues(node, 0, stop);
    case 54:
        return TevoTestQavConstantIntervals(node, 0, stop);
    case 55:
        return TevoTestFlashSecurity(node);
    case 56:
        return TevoTestPreconfiguredSwitchLoopback(node, stop);
    case 57:
        return TevoTestNvgreFiltering(node, NULL, stop);
    case 58:
        return TevoTestNvgreOffload(node, NULL, stop);
    case 59:
        return TevoTestVxlanFiltering(node, NULL, stop);
    case 60:
        return TevoTestVxlanOffload(node, NULL, stop);
    case 61:
        return TevoTestPushMode(node, stop);
    case 62:
        return TevoTestPreconfiguredPeBasic(node);
    case 63:
        return TevoTestFlash(node);
    case 64:
        return TevoTestNvmAutoload(node, stop);
    case 65:
        return TevoTestPreconfiguredPcsPhyLoopback(node, stop);
    case 66:
        return TevoTestPortVlan(node, 0, stop);
    default:
        return HWA_NOT_IMPLEMENTED;
    }
}

const char* StatusText(HWA_STATUS status) {
    const char* text = HwaGetStatusText(status);
    return text != NULL ? text : "";
}

} // namespace

HWA_STATUS TevoPerformDiagnosticTest(TEVO_ADAPTER_NODE* node, TEVO_CALLBACK callback, u32 intervalMs,
                                     TEVO_TEST_ID testId, TEVO_STOP_FLAG stop, void* testParameters,
                                     char* buffer) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering %s\n", "TevoPerformDiagnosticTest");
    HWA_LINK_SETTINGS linkSettings;
    std::memset(&linkSettings, 0, sizeof(linkSettings));
    (void)_TevoGetDefaultLinkSettings(node, &linkSettings);

    s32 localStop = 0;
    if (stop == NULL) {
        stop = &localStop;
    }
    _TevoWriteStopFlag(stop, 0);

    const bool nodeCallback = RunsNodeCallback(testId);
    bool callbackRegistered = false;
    // No slot until a registration hands one out, so that a failed registration removes nobody else's.
    u32 timerSlot = HWA_TIMER_CALLBACK_SLOTS;
    if (callback != NULL) {
        if (intervalMs == 0) {
            intervalMs = kDefaultCallbackIntervalMs;
        }
        if (nodeCallback) {
            callbackRegistered = TevoRegisterCallback(node, callback, intervalMs, node) == HWA_SUCCESS;
        } else {
            (void)HwaRegisterTimerCallback(callback, &intervalMs, node, &timerSlot);
        }
    }

    const HWA_STATUS result = Dispatch(node, testId, stop, testParameters, buffer, &linkSettings);

    if (result != HWA_SUCCESS) {
        if (const TEVO_TEST_CATALOGUE_ROW* row = FindRow(testId)) {
            HwaMaskedDebugPrint(HWA_DEBUG_ERRORS, "Test '%s' failed 0x%x (%s)\n", row->Name, result,
                                StatusText(result));
        }
    }

    if (callback == NULL) {
        return result;
    }
    if (nodeCallback) {
        // A callback the caller had put on the node before stays there.
        if (callbackRegistered) {
            (void)TevoUnregisterCallback(node);
        }
    } else {
        (void)HwaUnregisterTimerCallback(timerSlot);
    }
    HwaDelayMilliseconds(intervalMs);
    return result;
}

const char* TevoGetTestName(TEVO_TEST_ID testId) {
    const TEVO_TEST_CATALOGUE_ROW* row = FindRow(testId);
    return row != NULL ? row->Name : "Unknown";
}

HWA_STATUS TevoGetSupportedTests(TEVO_ADAPTER_NODE* node, u32* count, u32* testIds) {
    if (node == NULL || count == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    if (testIds == NULL) {
        *count = TEVO_MAX_SUPPORTED_TESTS;
        return HWA_NOT_ENOUGH_SPACE;
    }
    const u32 room = *count;

    if (HwaIsDriverlessMode()) {
        // Without the kernel driver only what the library itself can test is listed; the count is left
        // as it was.
        const bool moduleDevice = _HwaIsDeviceSupportedByModule(&node->DeviceLocation, kDriverlessListModule);
        u32 next = 0;
        if (!moduleDevice || (node->InitFlags & kDriverlessListFlag) != 0) {
            const u32 basic[2] = {1, 3};
            for (u32 id : basic) {
                if (next < room) {
                    testIds[next++] = id;
                }
            }
        }
        if (!moduleDevice && next < room) {
            testIds[next] = 2;
        }
        return HWA_PARAMETER_INVALID;
    }

    if (node->FunctionTable.GetSupportedTests == NULL) {
        return HWA_NOT_IMPLEMENTED;
    }
    const HWA_STATUS status = node->FunctionTable.GetSupportedTests(node, testIds, count);
    // 17 goes after the family's list while the caller's array and the largest list have room for it,
    // unless the family listed it already: a list holds each test once.
    if (status == HWA_SUCCESS && *count < TEVO_MAX_SUPPORTED_TESTS && *count < room) {
        bool loopback = false;
        bool listed = false;
        for (u32 i = 0; i < *count; i++) {
            loopback = loopback || IsLoopbackTest(testIds[i]);
            listed = listed || testIds[i] == kLoopbackByModeTest;
        }
        if (loopback && !listed) {
            testIds[*count] = kLoopbackByModeTest;
            (*count)++;
        }
    }
    return status;
}

BOOLEAN TevoIsTestSupported(TEVO_ADAPTER_NODE* node, TEVO_TEST_ID testId) {
    u32 ids[TEVO_MAX_SUPPORTED_TESTS];
    std::memset(ids, 0, sizeof(ids));
    u32 count = TEVO_MAX_SUPPORTED_TESTS;
    (void)TevoGetSupportedTests(node, &count, ids);
    // A family that reports more ids than the array holds has still only filled the array.
    if (count > TEVO_MAX_SUPPORTED_TESTS) {
        count = TEVO_MAX_SUPPORTED_TESTS;
    }
    for (u32 i = 0; i < count; i++) {
        if (static_cast<TEVO_TEST_ID>(ids[i]) == testId) {
            return TRUE;
        }
    }
    return FALSE;
}
