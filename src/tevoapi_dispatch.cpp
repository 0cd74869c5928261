// The test dispatcher and the test catalogue of the diagnostics API: a tool runs any test by its number
// with one call, optionally with a periodic callback (to show progress, or to end the test through the
// stop flag) while it runs. The catalogue names the numbered tests; each node lists the tests its family
// supports.
#include <cstring>

#include "device_i.h"
#include "devicegen_i.h"
#include "hwadebug.h"
#include "hwamodule.h"
#include "hwapcicfg.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "hwbus_i.h"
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
    {TEVO_TEST_EEPROM, "EEPROM"},
    {TEVO_TEST_FIFO, "FIFO"},
    {TEVO_TEST_REGISTER, "Register"},
    {TEVO_TEST_INTERRUPT, "Interrupt"},
    {TEVO_TEST_MAC_LOOPBACK, "MAC Loopback"},
    {TEVO_TEST_PHY_LOOPBACK, "PHY Loopback"},
    {TEVO_TEST_TRANSCEIVER_LOOPBACK, "Tranceiver Loopback"},
    {TEVO_TEST_EXTERNAL_LOOPBACK, "External Loopback"},
    {TEVO_TEST_LINK, "Link"},
    {TEVO_TEST_NETWORK, "Network"},
    {TEVO_TEST_TDR, "TDR"},
    {TEVO_TEST_IP_SECURITY, "IPSecurity"},
    {TEVO_TEST_MODEM, "Modem"},
    {TEVO_TEST_RMGT, "Orvane(R) RMGT"},
    {TEVO_TEST_LOOPBACK, "Loopback"},
    {TEVO_TEST_EXTENDED_LOOPBACK, "Extended Loopback"},
    {TEVO_TEST_TSO, "TSO"},
    {TEVO_TEST_TX_CHECKSUM_OFFLOAD, "TX Checksum Offload"},
    {TEVO_TEST_RX_CHECKSUM_OFFLOAD, "RX Checksum Offload"},
    {TEVO_TEST_VLAN, "VLAN"},
    {TEVO_TEST_VQPOOL, "Vqpool"},
    {TEVO_TEST_NFS, "NFS"},
    {TEVO_TEST_DCE, "DCE"},
    {TEVO_TEST_RX_QUEUES, "Rx Queues"},
    {TEVO_TEST_LANSEAL, "Lanseal"},
    {TEVO_TEST_RX_FILTERS, "RX Filters"},
    {TEVO_TEST_IPSEC, "IPSec"},
    {TEVO_TEST_IPSEC_WITH_TSO, "IPSec w/ TSO"},
    {TEVO_TEST_TIME_SYNC, "Time Sync"},
    {TEVO_TEST_RX_FILTERS, "Rx Filters"},
    {TEVO_TEST_FIVE_TUPLE_FILTER, "5 tuple filter Offload"},
    {TEVO_TEST_SCTP_CRC_OFFLOAD, "SCTP Crc Offload"},
    {TEVO_TEST_BCN_TX, "BCN CM Tag Offload"},
    {TEVO_TEST_BCN_RX_FILTERS_SHORT, "Short BCN Rx Filters"},
    {TEVO_TEST_BCN_RX_FILTERS, "BCN RX Filter"},
    {TEVO_TEST_RSC_OFFLOAD, "RSC Offload"},
    {TEVO_TEST_IOV, "IOV"},
    {TEVO_TEST_FCOE, "FCoE Tx/Rx Features"},
    {TEVO_TEST_SCTP_RX_CRC_OFFLOAD, "SCTP Rx CRC Offload"},
    {TEVO_TEST_RSS_OFFLOAD, "RSS Offload"},
    {TEVO_TEST_PHY_POWER_DOWN, "PHY Power Down"},
    {TEVO_TEST_PHY_LINK_DISCONNECT, "PHY Link Disconnect"},
    {TEVO_TEST_MSIX_INTERRUPTS, "MSIX Interrupts"},
    {TEVO_TEST_STREAMSORT_FILTERS, "Streamsort filter Offload"},
    {TEVO_TEST_WAKE_UP_FILTERS, "Wake Up Filters"},
    {TEVO_TEST_HW_ALARMS, "HW Alarms"},
    {TEVO_TEST_EEE, "EEE"},
    {TEVO_TEST_NVM_SECURITY, "NVM Security"},
    {TEVO_TEST_SWITCH_LOOPBACK, "Switch Loopback"},
    {TEVO_TEST_NVGRE_FILTERING, "NVGRE Filtering"},
    {TEVO_TEST_NVGRE_OFFLOAD, "NVGRE Offload"},
    {TEVO_TEST_VXLAN_FILTERING, "VXLAN Filtering"},
    {TEVO_TEST_VXLAN_OFFLOAD, "VXLAN Offload"},
    {TEVO_TEST_PUSH_MODE, "Push Mode TX"},
    {TEVO_TEST_NVM_AUTOLOAD, "NVM Autoload"},
    {TEVO_TEST_PCS_PHY_LOOPBACK, "PCS PHY Loopback"},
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
    return testId == TEVO_TEST_MAC_LOOPBACK || testId == TEVO_TEST_PHY_LOOPBACK ||
           testId == TEVO_TEST_NETWORK || testId == TEVO_TEST_PCS_PHY_LOOPBACK;
}

// The interval a callback gets when the caller passes 0.
constexpr u32 kDefaultCallbackIntervalMs = 500;

// Module index of the family whose devices list the EEPROM, register and FIFO tests in driverless mode.
constexpr u32 kDriverlessListModule = 5;
// Init flag under which a device of that module lists the EEPROM and register tests in driverless mode.
constexpr u32 kDriverlessListFlag = 0x10000000u;

// The loopback test ids after which the loopback test by the node's kind is listed.
bool IsLoopbackTest(u32 testId) {
    return testId == TEVO_TEST_MAC_LOOPBACK || testId == TEVO_TEST_PHY_LOOPBACK ||
           testId == TEVO_TEST_SWITCH_LOOPBACK;
}

// The tests that move frames (loopbacks, offloads, filters, queue and traffic-shaping tests) or need the
// link a start for transmit/receive use brings up (the families set the PHY and the MAC link up, and
// allocate their rings, only when the node is opened for that use). On a node opened without it they
// cannot run: they answer "not supported" rather than fail on rings that were never allocated.
constexpr TEVO_TEST_NUMBER kTrafficTests[] = {
    TEVO_TEST_MAC_LOOPBACK,        TEVO_TEST_PHY_LOOPBACK,       TEVO_TEST_TRANSCEIVER_LOOPBACK,
    TEVO_TEST_EXTERNAL_LOOPBACK,   TEVO_TEST_LINK,               TEVO_TEST_NETWORK,
    TEVO_TEST_IP_SECURITY,         TEVO_TEST_LOOPBACK,           TEVO_TEST_EXTENDED_LOOPBACK,
    TEVO_TEST_TSO,                 TEVO_TEST_TX_CHECKSUM_OFFLOAD, TEVO_TEST_RX_CHECKSUM_OFFLOAD,
    TEVO_TEST_VLAN,                TEVO_TEST_VQPOOL,             TEVO_TEST_NFS,
    TEVO_TEST_DCE,                 TEVO_TEST_RX_QUEUES,          TEVO_TEST_LANSEAL,
    TEVO_TEST_IPSEC,               TEVO_TEST_IPSEC_WITH_TSO,     TEVO_TEST_TIME_SYNC,
    TEVO_TEST_RX_FILTERS,          TEVO_TEST_FIVE_TUPLE_FILTER,  TEVO_TEST_SCTP_CRC_OFFLOAD,
    TEVO_TEST_BCN_TX,              TEVO_TEST_BCN_RX_FILTERS_SHORT, TEVO_TEST_BCN_RX_FILTERS,
    TEVO_TEST_RSC_OFFLOAD,         TEVO_TEST_FCOE,               TEVO_TEST_SCTP_RX_CRC_OFFLOAD,
    TEVO_TEST_RSS_OFFLOAD,         TEVO_TEST_STREAMSORT_FILTERS, TEVO_TEST_WAKE_UP_FILTERS,
    TEVO_TEST_DMA_COALESCING,      TEVO_TEST_QAV_ONE_QUEUE,      TEVO_TEST_QAV_TWO_QUEUES,
    TEVO_TEST_QAV_MIXED_QUEUES,    TEVO_TEST_QAV_CONSTANT_INTERVALS, TEVO_TEST_SWITCH_LOOPBACK,
    TEVO_TEST_NVGRE_FILTERING,     TEVO_TEST_NVGRE_OFFLOAD,      TEVO_TEST_VXLAN_FILTERING,
    TEVO_TEST_VXLAN_OFFLOAD,       TEVO_TEST_PUSH_MODE,          TEVO_TEST_PCS_PHY_LOOPBACK,
    TEVO_TEST_PORT_VLAN,
};

bool NeedsTransmitReceive(TEVO_TEST_ID testId) {
    for (TEVO_TEST_NUMBER id : kTrafficTests) {
        if (static_cast<TEVO_TEST_ID>(id) == testId) {
            return true;
        }
    }
    return false;
}

// The configuration dword with the class code and revision: a function answers it whatever its kind
// (a virtual function's ids read all ones, its class does not), and no function's reads all ones.
constexpr u32 kClassRevisionDword = 2;
constexpr u32 kIdsDword = 0; // vendor and device ids
constexpr u32 kNoAnswer = 0xFFFFFFFFu;

// Whether the node's device still answers: a device that was removed, or whose link to the host went
// down, reads all ones wherever it is read, which a test would take for a link, a raised interrupt or a
// good register. A function whose configuration space answers but which no longer decodes the space its
// adapter's registers are in (its BARs are gone) reads all ones in them all the same. A virtual function's
// command register never enables decoding (its PF's SR-IOV control does): its ids read all ones, and
// only its class dword tells.
bool DeviceAnswers(TEVO_ADAPTER_NODE* node) {
    u32 value = kNoAnswer;
    if (HwaReadPciConfig32(&node->DeviceLocation, kClassRevisionDword, &value) != HWA_SUCCESS ||
        value == kNoAnswer) {
        return false;
    }
    const HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(node->AdapterHandle);
    u32 decoding = 0;
    if (adapter != NULL && adapter->RegisterWindow != NULL) {
        decoding |= HWA_PCI_COMMAND_MEMORY;
    }
    if (adapter != NULL && adapter->IoBase != 0) {
        decoding |= HWA_PCI_COMMAND_IO;
    }
    u32 ids = kNoAnswer;
    if (decoding == 0 || HwaReadPciConfig32(&node->DeviceLocation, kIdsDword, &ids) != HWA_SUCCESS ||
        ids == kNoAnswer) {
        return true;
    }
    u32 commandStatus = 0;
    if (HwaReadPciConfig32(&node->DeviceLocation, HWA_PCI_COMMAND / 4, &commandStatus) != HWA_SUCCESS) {
        return false;
    }
    // A function that still decodes may no longer decode where its adapter was mapped (its BARs cleared
    // or moved): the family's register that never reads all ones on a live device tells.
    return (commandStatus & decoding) == decoding && _HwaDeviceAnswers(node->AdapterHandle) == HWA_SUCCESS;
}

// Runs one test by its number.
HWA_STATUS Dispatch(TEVO_ADAPTER_NODE* node, TEVO_TEST_ID testId, TEVO_STOP_FLAG stop, void* testParameters,
                    char* buffer, HWA_LINK_SETTINGS* linkSettings) {
    // Whichever test is asked for, a node without an open adapter has no device to run it on.
    if (node != NULL && !_TevoIsAdapterOpen(node)) {
        return _TevoMakeStatus(TEVO_STATUS_ADAPTER_NOT_READY);
    }
    if (node != NULL && !DeviceAnswers(node)) {
        HwaMaskedDebugPrint(HWA_DEBUG_ERRORS, "The device does not answer: test %u not run\n",
                            static_cast<unsigned>(testId));
        return HWA_CANNOT_ACCESS_REGISTERS;
    }
    if (node != NULL && (node->InitFlags & HWA_INIT_FLAG_TXRX) == 0 && NeedsTransmitReceive(testId)) {
        HwaMaskedDebugPrint(HWA_DEBUG_DIAGNOSTICS,
                            "Test %u needs the adapter opened for transmit/receive use: not run\n",
                            static_cast<unsigned>(testId));
        return _TevoMakeStatus(TEVO_STATUS_TEST_NOT_SUPPORTED);
    }
    switch (testId) {
    case TEVO_TEST_EEPROM:
        return TevoTestEeprom(node);
    case TEVO_TEST_FIFO:
        return TevoTestFifo(node, stop);
    case TEVO_TEST_REGISTER: {
        u32 failingValue = 0;
        return TevoTestAdapterRegisters(node, &failingValue, stop);
    }
    case TEVO_TEST_INTERRUPT:
        return TevoTestAdapterInterrupt(node);
    case TEVO_TEST_MAC_LOOPBACK:
        return TevoTestPreconfiguredMacLoopback(node, stop);
    case TEVO_TEST_PHY_LOOPBACK:
        return TevoTestPreconfiguredPhyLoopback(node, stop);
    case TEVO_TEST_EXTERNAL_LOOPBACK:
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
    case TEVO_TEST_LINK:
        return TevoTestLink(node, stop);
    case TEVO_TEST_NETWORK:
        if (testParameters != NULL) {
            // The caller's parameters begin with the speeds to advertise.
            u32 speeds = 0;
            std::memcpy(&speeds, testParameters, sizeof(speeds));
            linkSettings->AutoNegEnabled = TRUE;
            linkSettings->AutoNegAdvertisedSpeedDuplex = speeds;
        }
        return TevoTestNetwork(node, linkSettings, stop);
    case TEVO_TEST_TDR:
        return TevoTestTdr(node, buffer, stop);
    case TEVO_TEST_IP_SECURITY:
        if (testParameters == NULL) {
            return HWA_PARAMETER_INVALID;
        }
        return TevoTestIpSecurity(node, testParameters, stop);
    case TEVO_TEST_MODEM:
        return TevoTestModem(node, stop);
    case TEVO_TEST_RMGT:
        return TevoTestRmgt(node);
    case TEVO_TEST_LOOPBACK:
        return TevoTestLoopbackByMode(node, stop);
    case TEVO_TEST_EXTENDED_LOOPBACK:
        return TevoTestExtendedLoopback(node, stop);
    case TEVO_TEST_TSO:
        HwaMaskedDebugPrint(HWA_DEBUG_DIAGNOSTICS, "Calling Preconfigured Tso Test\n");
        return TevoTestTso(node, stop);
    case TEVO_TEST_TX_CHECKSUM_OFFLOAD:
        return TevoTestTxChecksumOffload(node, NULL, stop);
    case TEVO_TEST_RX_CHECKSUM_OFFLOAD:
        return TevoTestRxChecksumOffload(node, NULL, stop);
    case TEVO_TEST_VLAN:
        return TevoTestVlan(node, NULL, stop);
    case TEVO_TEST_VQPOOL:
        return TevoTestVqpool(node, NULL, stop);
    case TEVO_TEST_NFS:
        return TevoTestNfs(node, NULL, stop);
    case TEVO_TEST_DCE:
        return TevoTestDce(node, NULL, stop);
    case TEVO_TEST_RX_QUEUES:
        return TevoTestRxQueues(node, NULL, stop);
    case TEVO_TEST_LANSEAL:
        return TevoTestLanseal(node, NULL, stop);
    case TEVO_TEST_IPSEC:
        return TevoTestIpSec(node, NULL, stop);
    case TEVO_TEST_IPSEC_WITH_TSO:
        return TevoTestIpSecWithTso(node, NULL, stop);
    case TEVO_TEST_TIME_SYNC:
        return TevoTestTimeSync(node, NULL, stop);
    case TEVO_TEST_RX_FILTERS:
        return TevoTestRxFilters(node, stop);
    case TEVO_TEST_FIVE_TUPLE_FILTER:
        return TevoTestFiveTupleFilters(node, NULL, stop);
    case TEVO_TEST_SCTP_CRC_OFFLOAD:
        return TevoTestSctpTxCrcOffload(node, NULL, stop);
    case TEVO_TEST_BCN_TX:
        return TevoTestBcnTx(node, NULL, stop);
    case TEVO_TEST_BCN_RX_FILTERS_SHORT:
        return TevoTestBcnRxFilters(node, NULL, TEVO_BCN_RX_FILTERS_SHORT, stop);
    case TEVO_TEST_BCN_RX_FILTERS:
        return TevoTestBcnRxFilters(node, NULL, TEVO_BCN_RX_FILTERS_FULL, stop);
    case TEVO_TEST_RSC_OFFLOAD:
        return TevoTestRscOffload(node, NULL, stop);
    case TEVO_TEST_IOV:
        return TevoTestIov(node, stop);
    case TEVO_TEST_FCOE:
        return TevoTestFcoeTxRxFeatures(node, NULL, stop);
    case TEVO_TEST_SCTP_RX_CRC_OFFLOAD:
        return TevoTestSctpRxCrcOffload(node, NULL, stop);
    case TEVO_TEST_RSS_OFFLOAD:
        return TevoTestRssOffload(node, NULL, stop);
    case TEVO_TEST_PHY_POWER_DOWN:
        return TevoTestPhyPowerDown(node);
    case TEVO_TEST_PHY_LINK_DISCONNECT:
        return TevoTestPhyLinkDisconnect(node, TRUE);
    case TEVO_TEST_MSIX_INTERRUPTS:
        return TevoTestMsixInterrupts(node);
    case TEVO_TEST_STREAMSORT_FILTERS:
        return TevoTestStreamsortFilters(node, NULL, stop);
    case TEVO_TEST_WAKE_UP_FILTERS:
        return TevoTestWakeUpFiltersPreset(node, stop);
    case TEVO_TEST_HW_ALARMS:
        return TevoTestHwAlarms(node);
    case TEVO_TEST_EEE:
        return TevoTestEee(node, NULL, stop);
    case TEVO_TEST_SHADOW_RAM:
        return TevoTestShadowRam(node);
    case TEVO_TEST_DMA_COALESCING:
        return TevoTestDmac(node);
    case TEVO_TEST_QAV_ONE_QUEUE:
        return TevoTestQavOneQueue(node, 0, stop);
    case TEVO_TEST_QAV_TWO_QUEUES:
        return TevoTestQavTwoQueues(node, 0, stop);
    case TEVO_TEST_QAV_MIXED_QUEUES:
        return TevoTestQavMixedQueues(node, 0, stop);
    case TEVO_TEST_QAV_CONSTANT_INTERVALS:
        return TevoTestQavConstantIntervals(node, 0, stop);
    case TEVO_TEST_NVM_SECURITY:
        return TevoTestFlashSecurity(node);
    case TEVO_TEST_SWITCH_LOOPBACK:
        return TevoTestPreconfiguredSwitchLoopback(node, stop);
    case TEVO_TEST_NVGRE_FILTERING:
        return TevoTestNvgreFiltering(node, NULL, stop);
    case TEVO_TEST_NVGRE_OFFLOAD:
        return TevoTestNvgreOffload(node, NULL, stop);
    case TEVO_TEST_VXLAN_FILTERING:
        return TevoTestVxlanFiltering(node, NULL, stop);
    case TEVO_TEST_VXLAN_OFFLOAD:
        return TevoTestVxlanOffload(node, NULL, stop);
    case TEVO_TEST_PUSH_MODE:
        return TevoTestPushMode(node, stop);
    case TEVO_TEST_PE_BASIC:
        return TevoTestPreconfiguredPeBasic(node);
    case TEVO_TEST_FLASH:
        return TevoTestFlash(node);
    case TEVO_TEST_NVM_AUTOLOAD:
        return TevoTestNvmAutoload(node, stop);
    case TEVO_TEST_PCS_PHY_LOOPBACK:
        return TevoTestPreconfiguredPcsPhyLoopback(node, stop);
    case TEVO_TEST_PORT_VLAN:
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
            const u32 basic[2] = {TEVO_TEST_EEPROM, TEVO_TEST_REGISTER};
            for (u32 id : basic) {
                if (next < room) {
                    testIds[next++] = id;
                }
            }
        }
        if (!moduleDevice && next < room) {
            testIds[next] = TEVO_TEST_FIFO;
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
            listed = listed || testIds[i] == TEVO_TEST_LOOPBACK;
        }
        if (loopback && !listed) {
            testIds[*count] = TEVO_TEST_LOOPBACK;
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
