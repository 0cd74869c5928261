// The 40-gigabit family's protocol-engine tests (quillo_d_pe.h).
#include "quillo_d_pe.h"

#include <cstring>

#include "device_api.h"
#include "hwadebug.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "tevopacket.h"
#include "../shared/rovix/quillo_pe_glue.h"
#include "../shared/rovix/rovix_uk.h"

namespace {

constexpr HWA_DEBUG_MASK kEntry = HWA_DEBUG_FUNCTION_ENTRY;
constexpr HWA_DEBUG_MASK kFailure = HWA_DEBUG_RDMA | HWA_DEBUG_INIT;

// Both tests run the engine for the first VSI of this PF.
constexpr u16 kVsi = 0;
constexpr u8 kPfFlag = 1;
// The basic test's ARP cache entry.
constexpr u16 kBasicArpIndex = 0;

constexpr const char* kEngineDisabled = "Failed to initialize PE: Protocol Engine is disabled\n";
constexpr const char* kMacUnreadable = "Failed to read MAC address\n";
constexpr const char* kEngineNotFreed = "Failed to free PE\n";

// The loopback exchange's two connections: #1 sends, #2 receives. Both use the adapter's address and the
// same TCP port, so that each QP's ports mirror the other's; the addresses are crosswise.
constexpr u32 kConnections = 2;
constexpr u32 kSender = 0, kReceiver = 1;
constexpr u16 kTcpPort = 1234;
constexpr u32 kPdId = 0;
struct ConnectionRow {
    u32 ArpIndex;
    u32 LocalIpv4;
    u32 RemoteIpv4;
    u32 QpId;
    u32 CqId;
};
constexpr ConnectionRow kConnectionRows[kConnections] = {
    {1, 0xC0A80101u, 0xC0A80102u, 1, 1},
    {2, 0xC0A80102u, 0xC0A80101u, 2, 2},
};

// Ten registered buffers under connection #1's protection domain: 0-4 carry the payloads, 5-9 take them
// in. Each has an STag index of its own (the engine keeps one region per index).
constexpr u32 kStags = 2 * TEVO_QUILLO_PE_PAYLOADS;
constexpr u32 kFirstReceiveStag = TEVO_QUILLO_PE_PAYLOADS;
constexpr u32 kFirstStagIndex = 1;
constexpr u16 kStagAccessRights = 0;

constexpr u32 kPollsPerQueue = TEVO_QUILLO_PE_COMPLETION_TIMEOUT_US / TEVO_QUILLO_PE_POLL_INTERVAL_US;

// The first failure makes the result: a later one keeps the code an earlier one set.
void Fail(HWA_STATUS* result, HWA_STATUS code) {
    if (*result == HWA_SUCCESS) {
        *result = _TevoMakeStatus(code);
    }
}

// True while the bring-up has left anything on the engine's device record: the shared-code device is the
// first object made and the last one the release takes down.
bool EngineHeld(HWA_ADAPTER_HANDLE handle) {
    const rovix_sc_dev* dev = _HwaQuilloPeDevice(handle);
    return dev != NULL && dev->fpm_query_buf != NULL;
}

// Takes down whatever a bring-up, complete or not, left behind.
void ReleaseEngine(HWA_ADAPTER_HANDLE handle, HWA_STATUS* result) {
    if (EngineHeld(handle) && _HwaQuilloReleaseProtocolEngine(handle) != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kFailure, "%s", kEngineNotFreed);
        Fail(result, TEVO_STATUS_ADAPTER_INIT_FAILED);
    }
}

// Everything the loopback exchange sets up; a zero field is one it does not hold.
struct IwarpExchange {
    TEVO_ADAPTER_NODE* Node;
    HWA_ADAPTER_HANDLE Handle;
    u8 Mac[6];
    QUILLO_IWARP_CONNECTION Connection[kConnections];
    QUILLO_IWARP_RESOURCES Resources[kConnections];
    u8* Payload[TEVO_QUILLO_PE_PAYLOADS];
    QUILLO_PE_STAG Stag[kStags];
    HWA_STATUS Result;
};

// Records a failure of the run and ends the step that met it.
bool SetFailed(IwarpExchange* run, HWA_STATUS code) {
    Fail(&run->Result, code);
    return false;
}

bool SetUpConnections(IwarpExchange* run) {
    for (u32 c = 0; c < kConnections; c++) {
        const ConnectionRow& row = kConnectionRows[c];
        QUILLO_IWARP_CONNECTION& connection = run->Connection[c];
        connection.MacAddress = run->Mac;
        connection.ArpIndex = row.ArpIndex;
        connection.LocalIpv4 = row.LocalIpv4;
        connection.RemoteIpv4 = row.RemoteIpv4;
        connection.LocalTcpPort = kTcpPort;
        connection.RemoteTcpPort = kTcpPort;
        connection.PdId = kPdId;
        connection.QpId = row.QpId;
        connection.CqId = row.CqId;
        if (_HwaQuilloInitializeIwarpResources(run->Handle, &connection, &run->Resources[c]) != HWA_SUCCESS) {
            HwaMaskedDebugPrint(kFailure, "Failed to allocate iWARP resources for queue #%u\n", c + 1);
            return SetFailed(run, TEVO_STATUS_ADAPTER_INIT_FAILED);
        }
    }
    return true;
}

// The payloads, and the ten buffers registered under connection #1's protection domain; the sending
// buffers get their payload.
bool SetUpBuffers(IwarpExchange* run) {
    for (u8*& payload : run->Payload) {
        payload = static_cast<u8*>(HwaAllocateMemory(TEVO_QUILLO_PE_PAYLOAD_BYTES, __FILE__, __LINE__));
        if (payload == NULL) {
            HwaMaskedDebugPrint(kFailure, "Failed to allocate the payload buffers\n");
            return SetFailed(run, TEVO_STATUS_ADAPTER_INIT_FAILED);
        }
    }
    for (u32 i = 0; i < kStags; i++) {
        if (_HwaQuilloRegisterPeSteeringTag(run->Handle, &run->Resources[kSender].Pd, kFirstStagIndex + i,
                                            TEVO_QUILLO_PE_PAYLOAD_BYTES, kStagAccessRights,
                                            &run->Stag[i]) != HWA_SUCCESS) {
            HwaMaskedDebugPrint(kFailure, "Failed to allocate STag resources for queue #1\n");
            return SetFailed(run, TEVO_STATUS_ADAPTER_INIT_FAILED);
        }
        if (i < kFirstReceiveStag) {
            (void)_TevoFillPayload(run->Node, TEVO_PAYLOAD_RANDOM, run->Payload[i],
                                   TEVO_QUILLO_PE_PAYLOAD_BYTES, NULL, 0);
            (void)HwaUtoKMemcpy(run->Stag[i].BufferVirtual, run->Payload[i], TEVO_QUILLO_PE_PAYLOAD_BYTES);
        }
    }
    return true;
}

// Waits for one completion per payload on the queue's CQ: each must be of the expected kind, without
// error, name a work request posted and not yet completed and, for a receive, carry the whole payload.
bool CollectCompletions(IwarpExchange* run, u32 queue, u8 opType) {
    bool seen[TEVO_QUILLO_PE_PAYLOADS] = {};
    u32 completed = 0;
    u32 polls = 0;
    while (completed < TEVO_QUILLO_PE_PAYLOADS) {
        rovix_cq_poll_info info{};
        if (_HwaQuilloGetWorkQueueCompletion(&run->Resources[queue], &info) != HWA_SUCCESS) {
            // An empty queue: the device has not written the completion yet.
            if (++polls > kPollsPerQueue) {
                HwaMaskedDebugPrint(kFailure, "Timed out waiting for work request completions on queue #%u\n",
                                    queue + 1);
                return SetFailed(run, TEVO_STATUS_LOOPBACK_FAILED);
            }
            HwaDelayMicroseconds(TEVO_QUILLO_PE_POLL_INTERVAL_US);
            continue;
        }
        const bool expected =
            info.comp_status == 0 && info.op_type == opType && info.wr_id < TEVO_QUILLO_PE_PAYLOADS &&
            !seen[info.wr_id] &&
            (opType != ROVIX_OP_RECEIVE || info.bytes_xfered == TEVO_QUILLO_PE_PAYLOAD_BYTES);
        if (!expected) {
            HwaMaskedDebugPrint(kFailure,
                                "Work request %llu on queue #%u completed with status %u (major 0x%x, minor "
                                "0x%x), operation 0x%x, %u bytes\n",
                                (unsigned long long)info.wr_id, queue + 1, info.comp_status, info.major_err,
                                info.minor_err, info.op_type, info.bytes_xfered);
            return SetFailed(run, TEVO_STATUS_LOOPBACK_FAILED);
        }
        seen[info.wr_id] = true;
        completed++;
    }
    return true;
}

// Posts the receives first, so that every send finds one waiting, then the sends; waits for all the
// completions and compares what arrived with what was sent.
bool Exchange(IwarpExchange* run) {
    for (u32 i = 0; i < TEVO_QUILLO_PE_PAYLOADS; i++) {
        if (_HwaQuilloPostWorkRequestToIwarpReceiveQueue(&run->Stag[kFirstReceiveStag + i],
                                                         &run->Resources[kReceiver], i) != HWA_SUCCESS) {
            HwaMaskedDebugPrint(kFailure, "Failed to post receive work request %u on queue #2\n", i);
            return SetFailed(run, TEVO_STATUS_LOOPBACK_FAILED);
        }
    }
    for (u32 i = 0; i < TEVO_QUILLO_PE_PAYLOADS; i++) {
        if (_HwaQuilloPostWorkRequestToIwarpSendQueue(&run->Stag[i], &run->Resources[kSender], i) !=
            HWA_SUCCESS) {
            HwaMaskedDebugPrint(kFailure, "Failed to post send work request %u on queue #1\n", i);
            return SetFailed(run, TEVO_STATUS_LOOPBACK_FAILED);
        }
    }
    if (!CollectCompletions(run, kSender, ROVIX_OP_SEND) ||
        !CollectCompletions(run, kReceiver, ROVIX_OP_RECEIVE)) {
        return false;
    }
    u8 received[TEVO_QUILLO_PE_PAYLOAD_BYTES];
    for (u32 i = 0; i < TEVO_QUILLO_PE_PAYLOADS; i++) {
        (void)HwaKtoUMemcpy(received, run->Stag[kFirstReceiveStag + i].BufferVirtual, sizeof(received));
        if (std::memcmp(received, run->Payload[i], sizeof(received)) != 0) {
            HwaMaskedDebugPrint(kFailure, "Data received by work request %u differ from the data sent\n", i);
            return SetFailed(run, TEVO_STATUS_LOOPBACK_FAILED);
        }
    }
    return true;
}

// Takes down, in reverse, whatever the run holds: registered buffers, payloads, connection #2, connection
// #1, the engine. A failing step is reported and the rest still runs.
void Release(IwarpExchange* run) {
    for (u32 i = kStags; i-- > 0;) {
        if (run->Stag[i].BufferVirtual != NULL &&
            _HwaQuilloFreePeSteeringTag(run->Handle, &run->Stag[i]) != HWA_SUCCESS) {
            HwaMaskedDebugPrint(kFailure, "Failed to free STag resources for queue #1\n");
            Fail(&run->Result, TEVO_STATUS_ADAPTER_INIT_FAILED);
        }
    }
    for (u8*& payload : run->Payload) {
        HwaFreeMemory(payload, __FILE__, __LINE__);
        payload = NULL;
    }
    // A connection holds entries once its ARP entry is made (the resources then keep its nonzero index).
    for (u32 c = kConnections; c-- > 0;) {
        if (run->Resources[c].ArpIndex != 0 &&
            _HwaQuilloFreeIwarpResources(run->Handle, &run->Resources[c]) != HWA_SUCCESS) {
            HwaMaskedDebugPrint(kFailure, "Failed to free iWARP resources for queue #%u\n", c + 1);
            Fail(&run->Result, TEVO_STATUS_ADAPTER_INIT_FAILED);
        }
    }
    ReleaseEngine(run->Handle, &run->Result);
}

} // namespace

HWA_STATUS _TevoQuilloPreconfiguredPeBasicTest(TEVO_ADAPTER_NODE* node) {
    const HWA_ADAPTER_HANDLE handle = TevoGetAdapterHandle(node);
    HwaMaskedDebugPrint(kEntry, "Entering %s\n", "_TevoQuilloPreconfiguredPeBasicTest");
    if (handle == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    const char* failure = NULL;
    if (_HwaQuilloInitializeProtocolEngine(handle, kVsi, kPfFlag) != HWA_SUCCESS) {
        failure = kEngineDisabled;
    } else if (HwaReadAdapterMacAddress(handle, node->MacAddress) != HWA_SUCCESS) {
        failure = kMacUnreadable;
    } else if (_HwaQuilloManagePeArpTable(handle, node->MacAddress, kBasicArpIndex) != HWA_SUCCESS) {
        failure = kEngineDisabled;
    } else if (_HwaQuilloManagePeArpTable(handle, NULL, kBasicArpIndex) != HWA_SUCCESS) {
        failure = "Manage ARP Table failed to remove entry\n";
    }
    HWA_STATUS result = HWA_SUCCESS;
    if (failure != NULL) {
        HwaMaskedDebugPrint(kFailure, "%s", failure);
        Fail(&result, TEVO_STATUS_ADAPTER_INIT_FAILED);
    }
    // The engine goes down on the failure paths too: a partial bring-up leaves objects behind.
    ReleaseEngine(handle, &result);
    return result;
}

HWA_STATUS _TevoQuilloPreconfiguredIwarpLoopbackTest(TEVO_ADAPTER_NODE* node) {
    const HWA_ADAPTER_HANDLE handle = TevoGetAdapterHandle(node);
    HwaMaskedDebugPrint(kEntry, "Entering %s\n", "_TevoQuilloPreconfiguredIwarpLoopbackTest");
    if (handle == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    IwarpExchange run{};
    run.Node = node;
    run.Handle = handle;
    if (HwaReadAdapterMacAddress(handle, run.Mac) != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kFailure, "%s", kMacUnreadable);
        return _TevoMakeStatus(TEVO_STATUS_ADAPTER_INIT_FAILED);
    }
    if (_HwaQuilloInitializeProtocolEngine(handle, kVsi, kPfFlag) != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kFailure, "%s", kEngineDisabled);
        Fail(&run.Result, TEVO_STATUS_ADAPTER_INIT_FAILED);
    } else if (SetUpConnections(&run) && SetUpBuffers(&run)) {
        (void)Exchange(&run);
    }
    Release(&run);
    return run.Result;
}
