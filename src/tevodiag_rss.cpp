// The RSS, five-tuple and Streamsort steering tests (see the header).
#include "tevodiag_rss.h"

#include <cstring>

#include "device_api.h"
#include "device_api2.h"
#include "device_api_testcfg.h"
#include "hwadebug.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "tevoapi.h"
#include "tevodiag_feature.h"
#include "tevodiag_frame.h"
#include "tevodiag_prim.h"
#include "tevopacket.h"

// Rows 0-4 are the published verification flows (TCP over IPv4); the rest are numbered flows: TCP over
// IPv4, IPv4, TCP over IPv6 and IPv6. Each hash is the Toeplitz hash under HwaDefaultRssKey of the
// addresses and, for the TCP rows, the ports, as _TevoBuildRssPacket puts them into the frame.
const u32 TevoRssFlowTable[TEVO_RSS_FLOW_COUNT][TEVO_RSS_FLOW_WORDS] = {
    {0, 0, 0, 0x420995BB, 0, 0, 0, 0xA18E6450, 0x06E60ABD, 0x19D908AF, 1}, // 0
    {0, 0, 0, 0xC75C6F02, 0, 0, 0, 0x41458C53, 0x12833796, 0xC626B0EA, 1}, // 1
    {0, 0, 0, 0x1813C65F, 0, 0, 0, 0xC16CFB8, 0x94883262, 0x5C2B394A, 1},  // 2
    {0, 0, 0, 0x261BCD1E, 0, 0, 0, 0xD18EA306, 0x08A9BC64, 0xAFC7327F, 1}, // 3
    {0, 0, 0, 0x9927A3BF, 0, 0, 0, 0xCABC7F02, 0x0517ACDB, 0x10E828A2, 1}, // 4
    {0, 0, 0, 15, 0, 0, 0, 25, 0x001B000F, 0x6990C1C4, 1},                 // 5
    {0, 0, 0, 16, 0, 0, 0, 26, 0x001A0010, 0x20887734, 1},                 // 6
    {0, 0, 0, 17, 0, 0, 0, 27, 0x00190011, 0x7131E72E, 1},                 // 7
    {0, 0, 0, 18, 0, 0, 0, 28, 0x00180012, 0xE80C2A68, 1},                 // 8
    {0, 0, 0, 19, 0, 0, 0, 29, 0x00170013, 0xC5FBF37F, 1},                 // 9
    {0, 0, 0, 20, 0, 0, 0, 30, 0x00160014, 0xB4E61332, 1},                 // 10
    {0, 0, 0, 21, 0, 0, 0, 31, 0x00150015, 0xE55F8328, 1},                 // 11
    {0, 0, 0, 22, 0, 0, 0, 32, 0x00140016, 0x437A9980, 1},                 // 12
    {0, 0, 0, 23, 0, 0, 0, 33, 0x00130017, 0xBAB7786C, 1},                 // 13
    {0, 0, 0, 24, 0, 0, 0, 34, 0x00120018, 0x1BACFCF7, 1},                 // 14
    {0, 0, 0, 25, 0, 0, 0, 35, 0x00110019, 0x4A156CED, 1},                 // 15
    {0, 0, 0, 26, 0, 0, 0, 36, 0x0010001A, 0xD328A1AB, 1},                 // 16
    {0, 0, 0, 27, 0, 0, 0, 37, 0x000F001B, 0x14C264C1, 1},                 // 17
    {0, 0, 0, 28, 0, 0, 0, 38, 0x000E001C, 0x65DF848C, 1},                 // 18
    {0, 0, 0, 29, 0, 0, 0, 39, 0x000D001D, 0x34661496, 1},                 // 19
    {0, 0, 0, 30, 0, 0, 0, 40, 0x000C001E, 0x894DAB83, 1},                 // 20
    {0, 0, 0, 31, 0, 0, 0, 41, 0x000B001F, 0x70804A6F, 1},                 // 21
    {0, 0, 0, 32, 0, 0, 0, 42, 0x000A0020, 0xCD9965AA, 1},                 // 22
    {0, 0, 0, 10, 0, 0, 0, 20, 0x0020000A, 0x7124AED2, 2},                 // 23
    {0, 0, 0, 11, 0, 0, 0, 21, 0x001F000B, 0x433ABB2D, 2},                 // 24
    {0, 0, 0, 12, 0, 0, 0, 22, 0x001E000C, 0x2C80C5F5, 2},                 // 25
    {0, 0, 0, 13, 0, 0, 0, 23, 0x001D000D, 0x1E9ED00A, 2},                 // 26
    {0, 0, 0, 14, 0, 0, 0, 24, 0x001C000E, 0x59B559FE, 2},                 // 27
    {0, 0, 0, 15, 0, 0, 0, 25, 0x001B000F, 0x6BAB4C01, 2},                 // 28
    {0, 0, 0, 16, 0, 0, 0, 26, 0x001A0010, 0x776E5A43, 2},                 // 29
    {0, 0, 0, 17, 0, 0, 0, 27, 0x00190011, 0x45704FBC, 2},                 // 30
    {0, 0, 0, 18, 0, 0, 0, 28, 0x00180012, 0x264DB41B, 2},                 // 31
    {0, 0, 0, 19, 0, 0, 0, 29, 0x00170013, 0x1453A1E4, 2},                 // 32
    {0, 0, 0, 20, 0, 0, 0, 30, 0x00160014, 0x7BE9DF3C, 2},                 // 33
    {0, 0, 0, 21, 0, 0, 0, 31, 0x00150015, 0x49F7CAC3, 2},                 // 34
    {0, 0, 0, 22, 0, 0, 0, 32, 0x00140016, 0x15D2E68A, 2},                 // 35
    {0, 0, 0, 23, 0, 0, 0, 33, 0x00130017, 0x27CCF375, 2},                 // 36
    {0, 0, 0, 24, 0, 0, 0, 34, 0x00120018, 0xEA233D41, 2},                 // 37
    {0, 0, 0, 25, 0, 0, 0, 35, 0x00110019, 0xD83D28BE, 2},                 // 38
    {0, 0, 0, 26, 0, 0, 0, 36, 0x0010001A, 0xBB00D319, 2},                 // 39
    {0, 0, 0, 27, 0, 0, 0, 37, 0x000F001B, 0x891EC6E6, 2},                 // 40
    {0, 0, 0, 28, 0, 0, 0, 38, 0x000E001C, 0xE6A4B83E, 2},                 // 41
    {0, 0, 0, 29, 0, 0, 0, 39, 0x000D001D, 0xD4BAADC1, 2},                 // 42
    {0, 0, 0, 30, 0, 0, 0, 40, 0x000C001E, 0x93912435, 2},                 // 43
    {0, 0, 0, 31, 0, 0, 0, 41, 0x000B001F, 0xA18F31CA, 2},                 // 44
    {0, 0, 0, 32, 0, 0, 0, 42, 0x000A0020, 0xD5DF4BB3, 2},                 // 45
    {0, 10, 10, 10, 0, 0, 0, 20, 0x0020000A, 0xE2C103FF, 3},               // 46
    {0, 11, 11, 11, 0, 0, 0, 21, 0x001F000B, 0xDDB09024, 3},               // 47
    {0, 12, 12, 12, 0, 0, 0, 22, 0x001E000C, 0x286A1F85, 3},               // 48
    {0, 13, 13, 13, 0, 0, 0, 23, 0x001D000D, 0xE82B1C76, 3},               // 49
    {0, 14, 14, 14, 0, 0, 0, 24, 0x001C000E, 0xAEFE55AF, 3},               // 50
    {0, 15, 15, 15, 0, 0, 0, 25, 0x001B000F, 0x196AD663, 3},               // 51
    {0, 16, 16, 16, 0, 0, 0, 26, 0x001A0010, 0xD51CBC6D, 3},               // 52
    {0, 17, 17, 17, 0, 0, 0, 27, 0x00190011, 0x155DBF9E, 3},               // 53
    {0, 18, 18, 18, 0, 0, 0, 28, 0x00180012, 0x5CA830E3, 3},               // 54
    {0, 19, 19, 19, 0, 0, 0, 29, 0x00170013, 0x50D67330, 3},               // 55
    {0, 20, 20, 20, 0, 0, 0, 30, 0x00160014, 0xA50CFC91, 3},               // 56
    {0, 21, 21, 21, 0, 0, 0, 31, 0x00150015, 0x654DFF62, 3},               // 57
    {0, 22, 22, 22, 0, 0, 0, 32, 0x00140016, 0x67C0E440, 3},               // 58
    {0, 23, 23, 23, 0, 0, 0, 33, 0x00130017, 0xD054678C, 3},               // 59
    {0, 24, 24, 24, 0, 0, 0, 34, 0x00120018, 0xF4B9AEE7, 3},               // 60
    {0, 25, 25, 25, 0, 0, 0, 35, 0x00110019, 0x34F8AD14, 3},               // 61
    {0, 26, 26, 26, 0, 0, 0, 36, 0x0010001A, 0x7D0D2269, 3},               // 62
    {0, 27, 27, 27, 0, 0, 0, 37, 0x000F001B, 0xAC8601B5, 3},               // 63
    {0, 28, 28, 28, 0, 0, 0, 38, 0x000E001C, 0x595C8E14, 3},               // 64
    {0, 29, 29, 29, 0, 0, 0, 39, 0x000D001D, 0x991D8DE7, 3},               // 65
    {0, 30, 30, 30, 0, 0, 0, 40, 0x000C001E, 0xDFC8C43E, 3},               // 66
    {0, 31, 31, 31, 0, 0, 0, 41, 0x000B001F, 0x685C47F2, 3},               // 67
    {0, 32, 32, 32, 0, 0, 0, 42, 0x000A0020, 0xD067FC4E, 3},               // 68
    {10, 10, 10, 10, 0, 0, 0, 20, 0x0020000A, 0xBA5DCCBA, 5},              // 69
    {11, 11, 11, 11, 0, 0, 0, 21, 0x001F000B, 0x3A110231, 5},              // 70
    {12, 12, 12, 12, 0, 0, 0, 22, 0x001E000C, 0x44291515, 5},              // 71
    {13, 13, 13, 13, 0, 0, 0, 23, 0x001D000D, 0xC465DB9E, 5},              // 72
    {14, 14, 14, 14, 0, 0, 0, 24, 0x001C000E, 0x156E39BC, 5},              // 73
    {15, 15, 15, 15, 0, 0, 0, 25, 0x001B000F, 0x9522F737, 5},              // 74
    {16, 16, 16, 16, 0, 0, 0, 26, 0x001A0010, 0x9BA710DC, 5},              // 75
    {17, 17, 17, 17, 0, 0, 0, 27, 0x00190011, 0x1BEBDE57, 5},              // 76
    {18, 18, 18, 18, 0, 0, 0, 28, 0x00180012, 0xC5C0FAD1, 5},              // 77
    {19, 19, 19, 19, 0, 0, 0, 29, 0x00170013, 0x458C345A, 5},              // 78
    {20, 20, 20, 20, 0, 0, 0, 30, 0x00160014, 0x3BB4237E, 5},              // 79
    {21, 21, 21, 21, 0, 0, 0, 31, 0x00150015, 0xBBF8EDF5, 5},              // 80
    {22, 22, 22, 22, 0, 0, 0, 32, 0x00140016, 0x2EAB5D2C, 5},              // 81
    {23, 23, 23, 23, 0, 0, 0, 33, 0x00130017, 0xAEE793A7, 5},              // 82
    {24, 24, 24, 24, 0, 0, 0, 34, 0x00120018, 0x8FF6DBF6, 5},              // 83
    {25, 25, 25, 25, 0, 0, 0, 35, 0x00110019, 0x0FBA157D, 5},              // 84
    {26, 26, 26, 26, 0, 0, 0, 36, 0x0010001A, 0xD19131FB, 5},              // 85
    {27, 27, 27, 27, 0, 0, 0, 37, 0x000F001B, 0x51DDFF70, 5},              // 86
    {28, 28, 28, 28, 0, 0, 0, 38, 0x000E001C, 0x2FE5E854, 5},              // 87
};

// Predicts the receive queue for a hash, assuming the redirection table is filled round robin, so
// that entry n names queue n modulo the queue count. With the wide mask and 16 queues, row 0's
// hash 0x420995BB has the low byte 0xBB, which is 187, and 187 % 16 gives queue 11. RssOneFlow
// compares the result with the adapter's own table entry before it sends anything.
u32 _TevoRssSoftwareQueue(u32 hash, u32 tableSize, u32 queueCount) {
    // A queue count of 0 must be caught here, because the modulo at the end would divide by it.
    if (queueCount == 0) {
        return 0;
    }
    // Tables above 128 entries use the wide mask. Because the hash is cut to its low byte first,
    // the result before the modulo is at most 255, however large the table is.
    const u32 mask = tableSize > 128 ? TEVO_RSS_INDEX_MASK_WIDE : TEVO_RSS_INDEX_MASK;
    // Only the low byte of the hash counts, even with a 9-bit mask.
    return ((hash & 0xFFu) & mask) % queueCount;
}

namespace {

HWA_STATUS RssMake(u32 code) {
    return _TevoMakeStatus(code);
}

// The hash the device reported with the last frame it received with an RSS type.
u32 RssDeviceHash(HWA_ADAPTER_HANDLE handle) {
    // An invalid handle yields 0 instead of being converted to an adapter structure. No row of the
    // flow table has the hash 0, so the comparison in RssOneFlow then reads as a mismatch.
    if (!_HwaIsAdapterHandleValid(handle, __FILE__, __LINE__)) {
        return 0;
    }
    // The hash is a single value kept per adapter, not per frame or queue. It has to be read after
    // the receive it belongs to and before the next one.
    return _HwaHandleToAdapterStructure(handle)->LastRssHash;
}

// ---- receive steering shared by the filter tests
// -----------------------------------------------------------

// Which queue holds the receive buffers and which one the previous frame was expected on.
struct RssQueueState {
    // The queue, other than 0, that last held the movable receive buffers. Both filter tests start
    // it at 1, the queue they select last before their first frame.
    u32 Holder;
    // 0 means either that no frame has been handled yet or that the last one was for queue 0. In
    // both cases Holder still names the queue with the buffers.
    u32 Expected;
};

// Moves the receive resources to queue q before a frame: the previous frame's queue, when not 0, becomes
// the holder; a new queue other than 0 and the holder takes the buffers from the holder, which is turned
// off. q is made the current receive queue in any case.
void RssMoveReceiveResources(HWA_ADAPTER_HANDLE handle, TEVO_TXRX_PARAMETERS* params, RssQueueState* state,
                             u32 q) {
    // The previous frame's queue took over the buffers when it was selected, so it is the holder
    // now. Starting from {1, 0}, queue 3 takes the buffers from 1. A frame for queue 0 then makes
    // 3 the holder and moves nothing, and a later frame for queue 5 takes them from 3.
    if (state->Expected != 0) {
        state->Holder = state->Expected;
    }
    // Queue 0 is left out because it is not part of the exchange. A queue that is already the
    // holder is left out because it would be taking the buffers from itself and would then be
    // turned off.
    if (q != 0 && q != state->Holder) {
        (void)HwaAllocateReceiveResourcesPerQueue(handle, q, state->Holder);
        (void)HwaDisableRxQueue(handle, state->Holder);
    }
    // This is stored for queue 0 too. The next call then sees 0 and leaves Holder as it is, so the
    // buffers are still found where they were left.
    state->Expected = q;
    // The caller's parameter record follows the expected queue, so that it agrees with the queue
    // made current below.
    params->RxQueueNumber = q;
    (void)HwaSetCurrentRxQueue(handle, q);
}

// Frees and turns off the queue of the last frame (the holder when that was queue 0).
void RssReleaseLastQueue(HWA_ADAPTER_HANDLE handle, const RssQueueState& state) {
    // Queue 0 is not released here. After frames for queue 3 and then queue 0 the state is {3, 0},
    // so queue 3 is freed. If no frame was handled the state is still {1, 0}, and queue 1, which
    // the tests selected beforehand, is freed.
    const u32 queue = state.Expected != 0 ? state.Expected : state.Holder;
    (void)HwaFreeReceiveResourcesPerQueue(handle, queue);
    (void)HwaDisableRxQueue(handle, queue);
}

// ---- RSS ----------------------------------------------------------------------------------------------

// One flow through the hardware: 0 when it arrived on the queue of its redirection entry with its type
// and hash.
HWA_STATUS RssOneFlow(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params, u32 i, u32 queues, u32 tableSize,
                      TEVO_FEATURE_BUFFERS* buffers, TEVO_STOP_FLAG stop) {
    // The checks run from cause to effect: first the redirection entry, then the send, the arrival
    // on the right queue, the RSS type and finally the hash. The first check that fails decides
    // the status, so a wrong table is not reported as a misrouted frame.
    HWA_ADAPTER_HANDLE handle = node->AdapterHandle;
    // The caller counts up to the size of the redirection table, which may exceed the number of
    // flows, so the rows repeat. With rows 0 to 87, flow 88 is row 0 again and flow 127 is row 39.
    const u32 row = i % TEVO_RSS_FLOW_COUNT;
    const u32* flow = TevoRssFlowTable[row];
    // The stored hash is used twice: it selects the redirection entry, and with it the expected
    // queue, before the send, and it is compared with the hash the device reports afterwards.
    // Changing a row's addresses, ports or type therefore means computing its hash again.
    const u32 hash = flow[TEVO_RSS_WORD_HASH];

    // The entry is looked up by hash, not by the loop index, so a run over all indexes does not
    // necessarily touch every entry of the table.
    const u32 hardwareQueue = HwaGetRssRedirectionTableEntry(handle, hash);
    const u32 softwareQueue = _TevoRssSoftwareQueue(hash, tableSize, queues);
    // Nothing is sent when the two disagree. An arrival on either queue would prove nothing while
    // the table does not hold what the test expects.
    if (hardwareQueue != softwareQueue) {
        HwaMaskedDebugPrint(
            TEVO_DEBUG_FEATURE_ERRORS,
            "_TevoGenericTestRssOffload: RDTABLE did not get configured right, SW calcualated Rx "
            "Queue %d, In Hw %d\n",
            softwareQueue, hardwareQueue);
        return RssMake(TEVO_STATUS_HW_CONFIGURATION_FAILURE);
    }

    // The builder is given the whole table and a row number, not a pointer to the row, so row has
    // to be the wrapped index and not i.
    const u16 length = _TevoBuildRssPacket(node, params, reinterpret_cast<const u8*>(TevoRssFlowTable), row,
                                           NULL, buffers->TxBuffer);
    const HWA_STATUS sent =
        _TevoSendOnePacket(node, params, HwaGetCurrentTxQueue(handle), buffers->TxBuffer, length, NULL);
    if (sent != HWA_SUCCESS) {
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "_TevoGenericTestRssOffload: Can't send packet no.: %d\n",
                            i);
        return sent;
    }

    // The buffer and the size are prepared again before each poll, including each poll of the
    // search below, because both are handed to the receive by address.
    u32 rxSize = 0;
    u32 receiveStatus = 0;
    _TevoFeaturePrepareReceive(buffers->RxBuffer, &rxSize);
    // Only the expected queue is polled. A frame steered to another queue therefore shows up here
    // as not received, and the search below tells the two cases apart in the debug output.
    HWA_STATUS status = _TevoPollForAndReceivePacket(node, params, hardwareQueue, buffers->RxBuffer, &rxSize,
                                                     stop, &receiveStatus);
    if (status == RssMake(TEVO_STATUS_EXPECTED_PACKET_NOT_RECEIVED)) {
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS,
                            "_TevoGenericTestRssOffload: No packet received in RSS offload test.\n");
        // Where did it go?
        for (u32 q = 0; q < queues; q++) {
            // The search serves the debug output only and stops at the first queue that yields a
            // frame. It passes NULL for the receive status because the type of a stray frame is
            // not judged.
            _TevoFeaturePrepareReceive(buffers->RxBuffer, &rxSize);
            if (_TevoPollForAndReceivePacket(node, params, q, buffers->RxBuffer, &rxSize, stop, NULL) ==
                HWA_SUCCESS) {
                HwaMaskedDebugPrint(
                    TEVO_DEBUG_TEST_ERRORS,
                    "_TevoGenericTestRssOffload: Packet erroneously received in queue %d in RSS "
                    "test\n",
                    q);
                // The device hash is read after the stray frame has been received, so that the
                // printed pair compares that frame's hash with the one the row expects.
                HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS,
                                    "_TevoGenericTestRssOffload: RSS hash by the HW %x and in SW %x\n",
                                    RssDeviceHash(handle), hash);
                break;
            }
        }
        // The flow fails validation whether or not the search found the frame, so callers do not
        // see the not-received status from this function.
        return RssMake(TEVO_STATUS_PACKET_FAILED_VALIDATION);
    }
    if (status != HWA_SUCCESS) {
        // Only frames for another station came: nothing of this flow to judge.
        return status;
    }
    // The type tells which fields the device hashed. Rows 5 and 28 carry the same addresses (15
    // and 25) and the same port word, but row 5 is type 1 with hash 0x6990C1C4 and row 28 is type
    // 2 with hash 0x6BAB4C01. Checking the type first names the cause when a frame was classified
    // differently.
    if (TevoFeatureRssType(receiveStatus) != flow[TEVO_RSS_WORD_TYPE]) {
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS,
                            "_TevoGenericTestRssOffload: Hardware has the wrong RSSTYPE in RSS test\n");
        return RssMake(TEVO_STATUS_PACKET_FAILED_VALIDATION);
    }
    // Reaching the right queue does not prove the hash, since the queue depends on its low byte at
    // most. The full 32 bits are compared here.
    const u32 deviceHash = RssDeviceHash(handle);
    if (deviceHash != hash) {
        HwaMaskedDebugPrint(
            TEVO_DEBUG_TEST_ERRORS,
            "_TevoGenericTestRssOffload: Hardware didnot calculate the right HASH for the Packet in "
            "RSS test\n");
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, " Packet entry %d Hardware Hash %x Expected Hash %x\n",
                            row, deviceHash, hash);
        return RssMake(TEVO_STATUS_PACKET_FAILED_VALIDATION);
    }
    return HWA_SUCCESS;
}

} // namespace

// Runs one flow per redirection table entry through the adapter in loopback. A single status
// carries the result through the stages: each stage runs only while it is 0, and the cleanup at
// the end runs for every outcome past the argument check. A new stage has to keep to this pattern
// and not return early, or the queues, the buffers and the started adapter would be left behind.
HWA_STATUS _TevoGenericTestRssOffload(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                                      HWA_LINK_SETTINGS* linkSettings, TEVO_STOP_FLAG stop) {
    if (node == NULL || params == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_ADAPTER_HANDLE handle = node->AdapterHandle;
    // Both pointers start as NULL because the release at the end is also reached when the
    // allocation was not.
    TEVO_FEATURE_BUFFERS buffers = {NULL, NULL};
    HWA_STATUS status = HWA_SUCCESS;
    u32 queues = 0;
    u32 tableSize = 0;

    // A device that reports no queue or no table entry has nothing to steer with: there is no queue to
    // compute and nothing to send, which must not read as a pass.
    if (HwaGetRssHwSpecs(handle, &queues, &tableSize) != HWA_SUCCESS || queues == 0 || tableSize == 0) {
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS,
                            "_TevoGenericTestRssOffload: Can't get parameters needed for RSS test\n");
        // Setting the count to 0 keeps the cleanup loop from touching queues when the query failed
        // or reported an unusable pair of values.
        queues = 0;
        status = HWA_PARAMETER_INVALID;
    } else {
        // A refused descriptor type is printed but does not end the test. The type and hash checks
        // of the individual flows decide the result.
        if (HwaSetTxDescriptorType(handle, TEVO_DESCRIPTOR_ADVANCED) != HWA_SUCCESS) {
            HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS,
                                "_TevoGenericTestRssOffload: Can't set Tx descriptor type\n");
        }
        if (HwaSetRxDescriptorType(handle, TEVO_DESCRIPTOR_ADVANCED) != HWA_SUCCESS) {
            HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS,
                                "_TevoGenericTestRssOffload: Can't set Rx descriptor type\n");
        }
        status = _TevoStartAdapterForTest(node, params, linkSettings, TRUE);
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS,
                                "_TevoGenericTestRssOffload: Can't start adapter for test\n");
        } else {
            // The frames have to come back to the adapter that sent them, so a loopback setup that
            // fails ends the test before any flow is sent.
            status = _TevoSetupLoopbackMode(node, linkSettings);
            if (status != HWA_SUCCESS) {
                HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS,
                                    "_TevoGenericTestRssOffload: Can't set loopback mode\n");
            }
        }
    }
    if (status == HWA_SUCCESS) {
        (void)_TevoPollForLink(node, stop, 0, params->IgnoreLinkStatus);
        (void)_TevoFeatureRefreshMacAddress(node);
        if (!_TevoFeatureAllocateBuffers(&buffers)) {
            HwaMaskedDebugPrint(
                TEVO_DEBUG_TEST_ERRORS,
                "_TevoGenericTestRssOffload: Can't allocate memory for Tx or/and Rx buffer\n");
            status = HWA_NOT_ENOUGH_SPACE;
        }
    }
    if (status == HWA_SUCCESS) {
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "_TevoGenericTestRssOffload: Starting RSS test\n");
        // Every queue is selected once before traffic starts, because a flow may land on any of
        // them. The loop after the test is the counterpart and gives up queues 1 and above.
        for (u32 q = 0; q < queues; q++) {
            if (HwaSetCurrentRxQueue(handle, q) != HWA_SUCCESS) {
                HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS,
                                    "_TevoGenericTestRssOffload: Can't set current Rx Queue no: %d\n", q);
                // Whatever status the selection returned, the caller gets HWA_NOT_ENOUGH_SPACE.
                // The debug line names the queue that failed.
                status = HWA_NOT_ENOUGH_SPACE;
                break;
            }
        }
    }
    if (status == HWA_SUCCESS) {
        node->TestState = TEVO_TEST_PHASE_TRANSMITTING_AND_RECEIVING;
        // The table size sets only the number of flows. With 128 entries, rows 0 to 87 run once
        // and rows 0 to 39 a second time. The first flow that fails ends the loop and its status
        // is returned.
        for (u32 i = 0; i < tableSize && status == HWA_SUCCESS; i++) {
            status = RssOneFlow(node, params, i, queues, tableSize, &buffers, stop);
        }
    }

    // Only queue 0 keeps its receive resources.
    for (u32 q = 1; q < queues; q++) {
        (void)HwaDisableRxQueue(handle, q);
        (void)HwaFreeReceiveResourcesPerQueue(handle, q);
    }
    (void)HwaSetOffloadMode(handle, 0);
    _TevoFeatureFreeBuffers(&buffers);
    (void)HwaStopAdapter(handle);
    return status;
}

// ---- five-tuple filters ---------------------------------------------------------------------------------

namespace {

constexpr u32 kRssFieldMaskAnyPort = 15; // an entry with this field mask lands on its protocol's queue
constexpr u32 kRssProtocols = 3;         // TCP, UDP, SCTP

// Maps a protocol number to its queue and keeps the index within 0 to 2. Protocol 2 reads the
// third entry, while protocol 3 or above reads entry 0.
u32 RssProtocolQueue(const HWA_FIVE_TUPLE_FILTER_CONFIG& config, u32 protocol) {
    // An L4 type past SCTP is built as TCP.
    return config.QueueByProtocol[protocol < kRssProtocols ? protocol : 0];
}

// The queue frame k of the five-tuple test must land on.
u32 RssFiveTupleExpectedQueue(const HWA_FIVE_TUPLE_FILTER_CONFIG& config, u32 entry, u32 mode) {
    HWA_TUPLE_FILTER filter;
    // In the derived mode the frame comes from the short list of derived flows, which repeats over
    // the entries. Such a frame is expected on the queue of its protocol, not on the queue of
    // table entry number entry.
    if (mode == TEVO_FILTER_SELECT_DERIVED) {
        std::memcpy(&filter, config.DerivedFlows[entry % HWA_DERIVED_FLOW_COUNT], sizeof(filter));
        return RssProtocolQueue(config, filter.Protocol);
    }
    // The table is an untyped block, so the entry is copied into a local record before its fields
    // are read. The offset is computed in 64 bits, and entry must be below the filter count
    // because nothing here checks it.
    std::memcpy(&filter, static_cast<const u8*>(config.Table) + static_cast<u64>(entry) * sizeof(filter),
                sizeof(filter));
    // An entry's own queue counts only if its field mask differs from kRssFieldMaskAnyPort. With
    // that mask, entries of one protocol share the protocol's queue.
    return filter.MaskFlags == kRssFieldMaskAnyPort ? RssProtocolQueue(config, filter.Protocol)
                                                    : filter.Queue;
}

} // namespace

// Sends two frames per hardware filter, one for each selection mode, and expects each on the queue
// worked out from the configuration. The receive buffers follow the expected queue from frame to
// frame. The function owns the filter table and the frame buffers, and every path past the
// argument check goes through the cleanup at the end.
HWA_STATUS _TevoGenericTestFiveTupleFilter(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                                           HWA_LINK_SETTINGS* linkSettings, TEVO_STOP_FLAG stop) {
    if (node == NULL || params == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_ADAPTER_HANDLE handle = node->AdapterHandle;
    const u32 filters = HwaGetMaxFilterCount(handle, HWA_FIVE_TUPLE_FILTER_TYPE);
    params->AcceptBroadcastPackets = TRUE;
    HWA_FIVE_TUPLE_FILTER_CONFIG config;
    std::memset(&config, 0, sizeof(config));
    TEVO_FEATURE_BUFFERS buffers = {NULL, NULL};
    // Queue 1 is the first holder because it is the last queue selected before the loop. Expected
    // starts at 0, as no frame has been sent.
    RssQueueState queues = {1, 0};
    // Records whether queues 0 and 1 were selected. Without it, a failure during setup would make
    // the cleanup free and turn off a queue this test had not touched.
    BOOLEAN queuesInUse = FALSE;
    HWA_STATUS status = HWA_SUCCESS;

    if (filters == 0) {
        // No filter to program and no frame to send: that is no pass.
        status = RssMake(TEVO_STATUS_TEST_NOT_SUPPORTED);
    } else {
        const u32 bytes = filters * static_cast<u32>(sizeof(HWA_FIVE_TUPLE_FILTER));
        config.Table = HwaAllocateMemory(bytes, __FILE__, __LINE__);
        if (config.Table == NULL) {
            status = HWA_NOT_ENOUGH_SPACE;
        } else {
            // The family's setup function is handed a zeroed table, so entries or fields it does
            // not write hold 0.
            std::memset(config.Table, 0, bytes);
            // Filling the filters is left to the family. A family without a setup function gets
            // HWA_NOT_IMPLEMENTED, so no frame is sent and the result is not a pass.
            status = (node->FunctionTable.SetupFiveTupleFilter != NULL)
                         ? node->FunctionTable.SetupFiveTupleFilter(node, &config)
                         : HWA_NOT_IMPLEMENTED;
        }
    }
    if (status == HWA_SUCCESS) {
        (void)HwaSetTxDescriptorType(handle, TEVO_DESCRIPTOR_ADVANCED);
        (void)HwaSetRxDescriptorType(handle, TEVO_DESCRIPTOR_ADVANCED);
        (void)_TevoStartAdapterForTest(node, params, linkSettings, TRUE);
        (void)_TevoSetupLoopbackMode(node, linkSettings);
        (void)_TevoPollForLink(node, stop, 0, params->IgnoreLinkStatus);
        (void)_TevoFeatureRefreshMacAddress(node);
        (void)HwaSetCurrentTxQueue(handle, 0);
        if (!_TevoFeatureAllocateBuffers(&buffers)) {
            status = HWA_NOT_ENOUGH_SPACE;
        }
    }
    if (status == HWA_SUCCESS) {
        (void)HwaSetCurrentRxQueue(handle, 0);
        (void)HwaSetCurrentRxQueue(handle, 1);
        queuesInUse = TRUE;
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "Starting 5 Tuple Filter Support in HW test\n");
        (void)HwaGetFiveTupleFilters(handle, &config);
        node->TestState = TEVO_TEST_PHASE_TRANSMITTING_AND_RECEIVING;

        // Each entry is used by two consecutive frames, one per mode. With 8 filters k runs from 0
        // to 15, and k = 5 is entry 2 in mode 1.
        for (u32 k = 0; k < 2 * filters; k++) {
            const u32 entry = k / 2;
            // The mode has to be in config before the filters are set, and the filters set before
            // the headers are built. The header builder is given only the entry number and not
            // config.
            config.SelectionMode = k % 2;
            u32 receiveStatus = 0;
            (void)HwaSetFiveTupleFilters(handle, &config, FALSE);
            (void)_TevoBuildFiveTupleHeaders(node, params, entry);
            const u32 q = RssFiveTupleExpectedQueue(config, entry, config.SelectionMode);
            // The expected queue gets its receive buffers before the frame is sent. In the other
            // order a correctly steered frame could arrive at a queue with nowhere to store it.
            RssMoveReceiveResources(handle, params, &queues, q);

            const u16 length = _TevoBuildPacketFromHeaders(node, params, NULL, 0, buffers.TxBuffer);
            HWA_TRANSMIT_OPTIONS flags = TEVO_FEATURE_FLAGS;
            if (_TevoSendOnePacket(node, params, HwaGetCurrentTxQueue(handle), buffers.TxBuffer, length,
                                   &flags) != HWA_SUCCESS) {
                // The send's own status is replaced, so callers see one transmit failure code
                // whatever the cause was.
                status = RssMake(TEVO_STATUS_TRANSMIT_FAILURE);
                break;
            }
            u32 rxSize = 0;
            _TevoFeaturePrepareReceive(buffers.RxBuffer, &rxSize);
            status = _TevoPollForAndReceivePacket(node, params, q, buffers.RxBuffer, &rxSize, stop,
                                                  &receiveStatus);
            // A received frame lets the loop go on, and a frame that did not come ends it. Since
            // status is overwritten for each frame, the value returned belongs to the last frame
            // polled.
            if (status == HWA_SUCCESS) {
                HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "Packet received in queue %d\n", q);
            } else if (status == RssMake(TEVO_STATUS_EXPECTED_PACKET_NOT_RECEIVED)) {
                HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "No packet received in 5 Tuple offload test.\n");
                break;
            }
            // Frames that arrived but were for another station do not end the test; the last frame's
            // result is what it returns.
        }
    }

    (void)HwaSetOffloadMode(handle, 0);
    // The offload setting is cleared in the caller's record as well as in the adapter, so a later
    // test that uses the same record does not inherit it.
    params->EnableOffloads = 0;
    // One release is enough, because the buffers move from queue to queue and only the last holder
    // still has them.
    if (queuesInUse) {
        RssReleaseLastQueue(handle, queues);
    }
    _TevoFeatureFreeBuffers(&buffers);
    if (config.Table != NULL) {
        HwaFreeMemory(config.Table, __FILE__, __LINE__);
    }
    (void)HwaSetCurrentTxQueue(handle, 0);
    (void)HwaSetCurrentRxQueue(handle, 0);
    (void)HwaStopAdapter(handle);
    HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "Exiting 5 tuple Offload test with status %d.\n", status);
    return status;
}

// ---- Streamsort filters ------------------------------------------------------------------------------

namespace {

// Keeps the Kind value within 0 to 4094. Filter 0 gets 1, and filter 4094 gets 0.
constexpr u32 kRssStreamsortKindModulus = 4095;
// Offset of the second value of each address and port pair. Within one filter the two values
// differ by 256, so a frame with source and destination swapped does not match the same filter.
constexpr u32 kRssStreamsortSecondBase = 257;
constexpr u16 kRssStreamsortMatchIpv4 = 0x0800;
constexpr u16 kRssStreamsortProtocolMask = 7; // TCP, UDP and SCTP

// Reads the queue that _TevoSetupStreamsortFilterTable stored for the entry. There is no range
// check, so entry must be below the filter count the table was allocated for.
u32 RssStreamsortFilterQueue(const HWA_STREAMSORT_FILTER_CONFIG& config, u32 entry) {
    HWA_STREAMSORT_FILTER filter;
    std::memcpy(&filter, static_cast<const u8*>(config.Table) + static_cast<u64>(entry) * sizeof(filter),
                sizeof(filter));
    return filter.Queue;
}

// One phase: signature filters (the perfect-filter byte 0) or perfect filters. 0 when every frame arrived.
HWA_STATUS RssStreamsortPhase(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                              HWA_LINK_SETTINGS* linkSettings, TEVO_STOP_FLAG stop, u32 phase, u32 filters,
                              HWA_STREAMSORT_FILTER_CONFIG* config, TEVO_FEATURE_BUFFERS* buffers) {
    HWA_ADAPTER_HANDLE handle = node->AdapterHandle;
    (void)HwaSetTxDescriptorType(handle, TEVO_DESCRIPTOR_ADVANCED);
    (void)HwaSetRxDescriptorType(handle, TEVO_DESCRIPTOR_ADVANCED);
    (void)HwaSetCurrentTxQueue(handle, 0);
    (void)HwaSetCurrentRxQueue(handle, 0);
    (void)HwaGetStreamsortFilters(handle, config);
    // Phase 0 runs with the value config already has. Phase 1 turns perfect filters on and hands
    // them to the adapter before it is started. The setting stays in config and so goes along with
    // each filter update in the loop.
    if (phase == 1) {
        config->PerfectFilters = 1;
        (void)HwaSetStreamsortFilters(handle, config, FALSE);
    }
    (void)_TevoStartAdapterForTest(node, params, linkSettings, TRUE);
    (void)_TevoSetupLoopbackMode(node, linkSettings);
    (void)_TevoPollForLink(node, stop, 0, params->IgnoreLinkStatus);
    (void)_TevoFeatureRefreshMacAddress(node);
    (void)HwaSetCurrentRxQueue(handle, 0);
    (void)HwaSetCurrentRxQueue(handle, 1);
    // The state starts anew in each phase. The previous phase released its last queue, and queues
    // 0 and 1 have just been selected again.
    RssQueueState queues = {1, 0};
    HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "Starting Streamsort Filter Support in HW test\n");
    node->TestState = TEVO_TEST_PHASE_TRANSMITTING_AND_RECEIVING;

    HWA_STATUS status = HWA_SUCCESS;
    u32 misses = 0;
    // Even k uses the table entry and odd k the derived flow. With 8 filters a phase without
    // perfect filters sends 8 frames and one with them sends 16.
    for (u32 k = 0; k < 2 * filters; k++) {
        const u32 entry = k / 2;
        if (k % 2 == 1) {
            // Frames of the derived flows: only perfect filters steer them.
            config->SelectionMode = TEVO_FILTER_SELECT_DERIVED;
            // The skip comes before the filters are set, so the derived mode does not reach the
            // adapter here. The next even k puts the table mode back.
            if (config->PerfectFilters == 0) {
                continue;
            }
        } else {
            config->SelectionMode = TEVO_FILTER_SELECT_TABLE;
        }
        u32 receiveStatus = 0;
        (void)HwaSetStreamsortFilters(handle, config, FALSE);
        (void)_TevoBuildStreamsortHeaders(node, params, entry);
        // The derived flows share a single queue, which the setup makes queue 0. With 4 queues the
        // expected queues begin 1, 0, 2, 0, 3, 0. The frames for queue 0 leave the buffers where
        // they are, so they pass directly from queue 1 to 2 to 3.
        const u32 q = config->SelectionMode == TEVO_FILTER_SELECT_TABLE
                          ? RssStreamsortFilterQueue(*config, entry)
                          : config->DerivedFlowQueue;
        RssMoveReceiveResources(handle, params, &queues, q);

        const u16 length = _TevoBuildPacketFromHeaders(node, params, NULL, 0, buffers->TxBuffer);
        HWA_TRANSMIT_OPTIONS flags = TEVO_FEATURE_FLAGS;
        if (_TevoSendOnePacket(node, params, HwaGetCurrentTxQueue(handle), buffers->TxBuffer, length,
                               &flags) != HWA_SUCCESS) {
            // A send that fails is returned as HWA_NOT_ENOUGH_SPACE, unlike in the five-tuple
            // test, which returns the transmit failure code.
            status = HWA_NOT_ENOUGH_SPACE;
            break;
        }
        u32 rxSize = 0;
        _TevoFeaturePrepareReceive(buffers->RxBuffer, &rxSize);
        status =
            _TevoPollForAndReceivePacket(node, params, q, buffers->RxBuffer, &rxSize, stop, &receiveStatus);
        if (status == RssMake(TEVO_STATUS_EXPECTED_PACKET_NOT_RECEIVED)) {
            HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "No packet received in Streamsort offload test.\n");
            misses++;
            HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "Missed count %d, Packet count %d \n", misses, k);
            // After a miss the default queue is probed, and the status of the probe replaces the
            // miss as the result of the phase.
            status =
                _TevoFeatureProbeDefaultQueue(node, params, NULL, TEVO_FEATURE_DEFAULT_QUEUE_TEXT_STREAMSORT,
                                              buffers->RxBuffer, &rxSize, stop, &receiveStatus);
            break;
        }
        // This is stricter than the five-tuple test: any other receive failure ends the phase too,
        // including the case where only frames for another station came.
        if (status != HWA_SUCCESS) {
            break;
        }
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "Packet received in queue %d\n", q);
    }

    (void)HwaSetOffloadMode(handle, 0);
    // This needs no flag, because every path to it has selected queues 0 and 1.
    RssReleaseLastQueue(handle, queues);
    return status;
}

} // namespace

// Fills one filter per hardware slot with distinct addresses and ports and programs the whole set.
// The caller provides the table and keeps ownership of it. The table must have room for as many
// entries as HwaGetMaxFilterCount reports, since the size is not passed in.
HWA_STATUS _TevoSetupStreamsortFilterTable(TEVO_ADAPTER_NODE* node, HWA_STREAMSORT_FILTER_CONFIG* config) {
    if (node == NULL || config == NULL || config->Table == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_ADAPTER_HANDLE handle = node->AdapterHandle;
    const u32 filters = HwaGetMaxFilterCount(handle, HWA_STREAMSORT_FILTER_TYPE);
    u32 queues = HwaGetReceiveQueueCount(handle);
    // A reported count of 0 becomes 1, which avoids a modulo by zero and sends all filters to
    // queue 0.
    if (queues == 0) {
        queues = 1;
    }
    config->ProtocolMask = kRssStreamsortProtocolMask;
    for (u32 i = 0; i < filters; i++) {
        HWA_STREAMSORT_FILTER filter;
        u8* slot = static_cast<u8*>(config->Table) + static_cast<u64>(i) * sizeof(filter);
        // The entry is read, changed and written back, so fields not set below keep what the
        // caller put there. The test passes a zeroed table.
        std::memcpy(&filter, slot, sizeof(filter));
        filter.Kind = static_cast<u16>((i + 1) % kRssStreamsortKindModulus);
        // Filter 0 has source address word 1, destination address word 257, source port 257 and
        // destination port 1. Filter 1 has 2, 258, 258 and 2. Neighbouring filters therefore
        // differ in all four fields.
        filter.SourceAddress[3] = i + 1;
        filter.DestinationAddress[3] = i + kRssStreamsortSecondBase;
        filter.SourcePort = static_cast<u16>(i + kRssStreamsortSecondBase);
        filter.DestinationPort = static_cast<u16>(i + 1);
        filter.EtherType = kRssStreamsortMatchIpv4;
        filter.Selector = static_cast<u8>(i % 2); // TCP for even filters, UDP for odd ones
        // Spreads the filters over the queues starting at queue 1. With 4 queues, filters 0 to 4
        // go to queues 1, 2, 3, 0 and 1.
        filter.Queue = static_cast<u8>((i + 1) % queues);
        filter.QueueFlag = 1;
        filter.Mode = 0;
        std::memcpy(slot, &filter, sizeof(filter));
    }
    config->ReinitTables = 1;
    // Queue 0 is the target of the derived flows, and RssStreamsortPhase reads this field to know
    // where to expect them.
    config->DerivedFlowQueue = 0;
    return HwaSetStreamsortFilters(handle, config, TRUE);
}

// Programs the filter table once and then runs the traffic twice with the same table,
// configuration and frame buffers. What phase 0 leaves in config is therefore the starting point
// of phase 1.
HWA_STATUS _TevoGenericTestStreamsort(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                                      HWA_LINK_SETTINGS* linkSettings, TEVO_STOP_FLAG stop) {
    if (node == NULL || params == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_ADAPTER_HANDLE handle = node->AdapterHandle;
    const u32 filters = HwaGetMaxFilterCount(handle, HWA_STREAMSORT_FILTER_TYPE);
    HWA_STREAMSORT_FILTER_CONFIG config;
    std::memset(&config, 0, sizeof(config));
    TEVO_FEATURE_BUFFERS buffers = {NULL, NULL};
    HWA_STATUS status = HWA_SUCCESS;

    if (filters == 0) {
        // No filter to program and no frame to send: that is no pass.
        status = RssMake(TEVO_STATUS_TEST_NOT_SUPPORTED);
    } else {
        const u32 bytes = filters * static_cast<u32>(sizeof(HWA_STREAMSORT_FILTER));
        config.Table = HwaAllocateMemory(bytes, __FILE__, __LINE__);
        if (config.Table != NULL) {
            std::memset(config.Table, 0, bytes);
        }
        // The frame buffers are requested only when the table was allocated. If either allocation
        // fails, the code at the end releases whatever was obtained.
        if (config.Table == NULL || !_TevoFeatureAllocateBuffers(&buffers)) {
            status = HWA_NOT_ENOUGH_SPACE;
        }
    }
    if (status == HWA_SUCCESS) {
        status = _TevoSetupStreamsortFilterTable(node, &config);
    }
    if (status == HWA_SUCCESS) {
        // Phase 0 uses the configuration as set up and phase 1 the perfect filters. A failure in
        // phase 0 skips phase 1, and its status is returned.
        for (u32 phase = 0; phase < 2 && status == HWA_SUCCESS; phase++) {
            status = RssStreamsortPhase(node, params, linkSettings, stop, phase, filters, &config, &buffers);
        }
        (void)HwaStopAdapter(handle);
    }

    HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "Exiting Streamsort Offload test with status %d.\n", status);
    (void)HwaSetCurrentTxQueue(handle, 0);
    (void)HwaSetCurrentRxQueue(handle, 0);
    _TevoFeatureFreeBuffers(&buffers);
    if (config.Table != NULL) {
        HwaFreeMemory(config.Table, __FILE__, __LINE__);
    }
    return status;
}
