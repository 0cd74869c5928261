// The 40-gigabit family's glue around the protocol engine: bringing the engine up for one VSI (device
// registers, the shared code's device record, CQP, HMC with its PBLE pools, CCQ, CEQ 0 and AEQ) and
// releasing it, and the resources of one loopback RDMA connection (ARP, local MAC and port-vector entries,
// protection domain, CQ and QP), registered buffers and the work requests posted and polled on them.
//
// The engine's device record hangs on the adapter's family block. The doorbells the engine's queues are
// rung through lie behind the 4 MiB of registers, where the adapter's register window ends: the bring-up
// maps a window of its own over both for the engine and gives it back at the release.
#pragma once
#include "device_i.h"
#include "hwastatus.h"
#include "rovix_ctrl.h"
#include "rovix_qp_cmds.h"
#include "rovix_uk.h"

// ---- registers ----
#define HWA_QUILLO_PE_ENABLE_REGISTER 0xB81A0u // bit 0: the engine is enabled for this PF
#define HWA_QUILLO_PE_ENABLED 0x1u
#define HWA_QUILLO_VSI_RDMA_CONTROL 0x20D800u // + 4 × VSI
#define HWA_QUILLO_VSI_RDMA_ENABLE 0x2u
#define HWA_QUILLO_VSI_UDA_ENABLE 0x2Cu
#define HWA_QUILLO_VSI_LOOPBACK_CONTROL 0x209800u // + 4 × VSI
#define HWA_QUILLO_VSI_LOOPBACK_ENABLE 0x100000u
#define HWA_QUILLO_PE_MAX_VSI 383u
#define HWA_QUILLO_PE_WINDOW_BYTES 0x800000u // registers and the doorbell area

// ---- sizes ----
#define HWA_QUILLO_PE_FPM_BUFFER_BYTES 128u
#define HWA_QUILLO_PE_CQP_ENTRIES 4u
#define HWA_QUILLO_PE_CQP_SLOT_BYTES 128u // ring bytes per CQP entry
#define HWA_QUILLO_PE_CCQ_ENTRIES 4u
#define HWA_QUILLO_PE_CEQ_SLOT_BYTES 64u  // ring bytes per CEQ element
#define HWA_QUILLO_PE_AEQ_SLOT_BYTES 128u // ring bytes per AEQ element
#define HWA_QUILLO_PE_QP_COUNT 128u       // QPs the FPM sizing asks for
#define HWA_QUILLO_PE_RING_ALIGNMENT 128u
#define HWA_QUILLO_PE_EVENT_ALIGNMENT 255u // the event rings' alignment argument, passed as it stands
#define HWA_QUILLO_PE_SHADOW_BYTES 64u
#define HWA_QUILLO_PE_CQ_ENTRIES 32u
#define HWA_QUILLO_PE_CQE_RING_BYTES 64u // bytes of ring per CQ entry (32-byte entries are used)
#define HWA_QUILLO_PE_QP_ENTRIES 32u
#define HWA_QUILLO_PE_QP_WQE_BYTES 128u
#define HWA_QUILLO_PE_QP_FRAGMENTS 4u
#define HWA_QUILLO_PE_Q2_BYTES 348u
#define HWA_QUILLO_PE_HOST_CTX_BYTES 256u // the 200-byte image, rounded up to the ring alignment
#define HWA_QUILLO_PE_MAC_TABLE_SIZE 64u
#define HWA_QUILLO_PE_ARP_REACH_MAX 0xFFFFFFFFu

// ---- records ----
struct QUILLO_IWARP_CONNECTION {
    const u8* MacAddress; // 6 bytes
    u32 ArpIndex;         // used as 16 bits, 0..4095
    u32 LocalIpv4;
    u32 RemoteIpv4;
    u16 LocalTcpPort;
    u16 RemoteTcpPort;
    u32 PdId; // used as 16 bits
    u32 QpId;
    u32 CqId;
    rovix_tcp_offload_info* TcpOffload;     // NULL: the set-up's defaults
    rovix_iwarp_offload_info* IwarpOffload; // NULL: the set-up's defaults
};

// What one connection holds; the caller hands it in zero-filled. A field is non-zero only while the
// hardware entry behind it exists.
struct QUILLO_IWARP_RESOURCES {
    u8 MacAddress[6];
    u32 LocalIpv4;
    u32 RemoteIpv4;
    u16 LocalTcpPort;
    u16 RemoteTcpPort;
    u16 ArpIndex;
    u8 MacTableIndex;
    rovix_sc_pd Pd;
    rovix_sc_qp Qp;
    rovix_sc_cq Cq;
};

struct QUILLO_PE_STAG {
    void* BufferVirtual;
    u64 BufferPhysical;
    u32 Length;
    rovix_sc_pd* Pd;
    u32 StagIndex;
    u16 AccessRights;
    u32 AddressingType;
};

// ---- bring-up and release ----
HWA_STATUS _HwaQuilloInitializeProtocolEngine(HWA_ADAPTER_HANDLE handle, u16 vsi, u8 pfFlag);
HWA_STATUS _HwaQuilloReleaseProtocolEngine(HWA_ADAPTER_HANDLE handle);
BOOLEAN _HwaQuilloIsProtocolEngineEnabled(HWA_ADAPTER_HANDLE handle, u8 pfFlag);
HWA_STATUS _HwaQuilloInitializeProtocolEngineSharedCodeDevice(HWA_ADAPTER_HANDLE handle, u8 pfFlag);
HWA_STATUS _HwaQuilloFreeProtocolEngineSharedCodeDevice(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaQuilloEnableProtocolEngineForVsi(HWA_ADAPTER_HANDLE handle, u16 vsi, u8 rdma, u8 uda);
HWA_STATUS _HwaQuilloEnableVsiLoopback(HWA_ADAPTER_HANDLE handle, u16 vsi, u8 enable);
HWA_STATUS _HwaQuilloInitializePeControlQueuePair(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaQuilloDestroyPeControlQueuePair(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaQuilloAllocateHmcForProtocolEngine(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaQuilloFreeHmcForProtocolEngine(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaQuilloInitializePeControlCompletionQueue(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaQuilloDestroyPeControlCompletionQueuePair(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaQuilloInitializePeControlCompletionEventQueue(HWA_ADAPTER_HANDLE handle, u32 count);
HWA_STATUS _HwaQuilloDestroyPeControlCompletionEventQueue(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaQuilloInitializePeAsynchronousEventQueue(HWA_ADAPTER_HANDLE handle, u32 count);
HWA_STATUS _HwaQuilloDestroyPeAsynchronousEventQueue(HWA_ADAPTER_HANDLE handle);
// The engine's device record of an open 40-gigabit adapter; NULL for any other handle.
rovix_sc_dev* _HwaQuilloPeDevice(HWA_ADAPTER_HANDLE handle);

// ---- the glue's memory and trace helpers (both glue files) ----
void _HwaQuilloPeEntering(const char* name);
void* _HwaQuilloPeDmaZeroed(HWA_ADAPTER_HANDLE handle, u32 size, u32 alignment, u64* physical);
void _HwaQuilloPeDmaFree(HWA_ADAPTER_HANDLE handle, void* va);
void* _HwaQuilloPeAllocate(u32 bytes); // zero-filled host memory
void _HwaQuilloPeFree(void* block);

// ---- connection resources and work requests ----
HWA_STATUS _HwaQuilloInitializeIwarpResources(HWA_ADAPTER_HANDLE handle, QUILLO_IWARP_CONNECTION* connection,
                                              QUILLO_IWARP_RESOURCES* resources);
HWA_STATUS _HwaQuilloFreeIwarpResources(HWA_ADAPTER_HANDLE handle, QUILLO_IWARP_RESOURCES* resources);
HWA_STATUS _HwaQuilloManagePeArpTable(HWA_ADAPTER_HANDLE handle, const u8* mac, u16 arpIndex);
HWA_STATUS _HwaQuilloAllocatePeIpTableEntry(HWA_ADAPTER_HANDLE handle, u8* index);
HWA_STATUS _HwaQuilloManagePeIpTable(HWA_ADAPTER_HANDLE handle, const u8* mac, u32 ipv4, u64 address0,
                                     u64 address1, u32 operation, u8* index);
HWA_STATUS _HwaQuilloManageAcceleratedPortBitVectorTable(HWA_ADAPTER_HANDLE handle, u16 port, u8 add);
HWA_STATUS _HwaQuilloCreateProtectionDomain(HWA_ADAPTER_HANDLE handle, u16 pdId, rovix_sc_pd* pd);
HWA_STATUS _HwaQuilloInitializePeCompletionQueue(HWA_ADAPTER_HANDLE handle, u32 cqId, rovix_sc_cq* cq);
HWA_STATUS _HwaQuilloDestroyPeCompletionQueue(HWA_ADAPTER_HANDLE handle, rovix_sc_cq* cq);
HWA_STATUS _HwaQuilloInitializePeQueuePair(HWA_ADAPTER_HANDLE handle, rovix_sc_pd* pd,
                                           rovix_qp_host_ctx_info* request, u32 qpId, rovix_sc_qp* qp);
HWA_STATUS _HwaQuilloDestroyPeQueuePair(HWA_ADAPTER_HANDLE handle, rovix_sc_qp* qp);
HWA_STATUS _HwaQuilloManagePeQuadHashEntry(HWA_ADAPTER_HANDLE handle, u8 add, u32 qpId, u8 flag);
HWA_STATUS _HwaQuilloRegisterPeSteeringTag(HWA_ADAPTER_HANDLE handle, rovix_sc_pd* pd, u32 stagIndex,
                                           u32 length, u16 accessRights, QUILLO_PE_STAG* stag);
HWA_STATUS _HwaQuilloFreePeSteeringTag(HWA_ADAPTER_HANDLE handle, QUILLO_PE_STAG* stag);
HWA_STATUS _HwaQuilloPostWorkRequestToIwarpSendQueue(QUILLO_PE_STAG* stag, QUILLO_IWARP_RESOURCES* resources,
                                                     u64 wrId);
HWA_STATUS _HwaQuilloPostWorkRequestToIwarpReceiveQueue(QUILLO_PE_STAG* stag,
                                                        QUILLO_IWARP_RESOURCES* resources, u64 wrId);
HWA_STATUS _HwaQuilloGetWorkQueueCompletion(QUILLO_IWARP_RESOURCES* resources, rovix_cq_poll_info* info);
void _HwaQuilloSetDefaultTcpOffloadInfo(rovix_tcp_offload_info* info);
void _HwaQuilloSetDefaultIwarpOffloadInfo(rovix_iwarp_offload_info* info);
