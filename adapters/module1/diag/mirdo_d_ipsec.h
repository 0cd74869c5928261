// The 10/100 family's IP-security engine self-test: the controller is put in PHY loopback with the
// test's configuration, each record of a test-vector block is parsed into an IP-security control block
// (IPCB) and a security-association record in DMA memory, handed to the controller, and the engine's
// output block is checked.
//
// Diagnostics-layer code, bound to no slot: only a direct call runs it.
//
// The two built-in vector blocks carry public known-answer test keys (DES, triple-DES, HMAC-SHA1); they
// serve this self-test only, are never used for a real association and are never printed.
#pragma once
#include "hwatypes.h"
#include "tevoapi.h"
#include "tevodiag.h"

// What _TevoMirdoIsIpSecTestable answers.
#define TEVO_MIRDO_IPSEC_NONE 20u
#define TEVO_MIRDO_IPSEC_FULL 21u
#define TEVO_MIRDO_IPSEC_REDUCED 22u

// Record types of a test-vector block.
#define TEVO_MIRDO_IPSEC_DES 0u
#define TEVO_MIRDO_IPSEC_3DES 1u
#define TEVO_MIRDO_IPSEC_MD5 2u
#define TEVO_MIRDO_IPSEC_SHA1 3u
#define TEVO_MIRDO_IPSEC_SHA1_HMAC 4u

// Bounds of a record's fields.
#define TEVO_MIRDO_IPSEC_MAX_PAYLOAD 128u
#define TEVO_MIRDO_IPSEC_MAX_HEADER 32u
#define TEVO_MIRDO_IPSEC_MAX_SA 106u
#define TEVO_MIRDO_IPSEC_MAX_DESCRIPTION 64u // terminating NUL included
// A test-vector block (header and records) never runs past this many bytes.
#define TEVO_MIRDO_IPSEC_MAX_BLOCK 2048u

// DMA blocks of the test.
#define TEVO_MIRDO_IPCB_BYTES 184u
#define TEVO_MIRDO_IPCB_PAYLOAD 0x20u
#define TEVO_MIRDO_IPCB_DESCRIPTOR 0xA0u
#define TEVO_MIRDO_SA_BYTES 108u
#define TEVO_MIRDO_OUTPUT_BYTES 168u
#define TEVO_MIRDO_OUTPUT_DIGEST 0x80u
#define TEVO_MIRDO_OUTPUT_AUTH_STATUS 0x94u
#define TEVO_MIRDO_AUTH_DONE 9u
#define TEVO_MIRDO_IPSEC_DMA_ALIGNMENT 4096u

// The largest command block _TevoMirdoCopyIpcb copies.
#define TEVO_MIRDO_IPCB_MAX_COPY 1518u

// One record as the parser reads it.
struct TEVO_MIRDO_IPSEC_RECORD {
    char Description[TEVO_MIRDO_IPSEC_MAX_DESCRIPTION];
    u16 TestType;
    u16 PayloadLength;
    u16 EncryptedOffset;
    u8 Payload[TEVO_MIRDO_IPSEC_MAX_PAYLOAD];
};

// Where the parser reads: the next record and the end of the block it lies in.
struct TEVO_MIRDO_IPSEC_CURSOR {
    const u8* Next;
    const u8* End;
};

// The built-in blocks (A for revisions 12 and up, B for revision 9) and their sizes.
const u8* _TevoMirdoIpSecBlockA(u32* size);
const u8* _TevoMirdoIpSecBlockB(u32* size);

// Prints the entry line, clears the node statistics, stops the adapter, runs the test, stops the adapter
// again; the test's status. block NULL: the built-in block for the controller's revision.
HWA_STATUS _TevoMirdoTestIpSecurity(TEVO_ADAPTER_NODE* node, const void* block);
HWA_STATUS _TevoMirdoPerformIpSecurityTest(TEVO_ADAPTER_NODE* node, const void* block);
// 20 no engine, 21 full engine, 22 reduced engine.
u32 _TevoMirdoIsIpSecTestable(TEVO_ADAPTER_NODE* node);
// 0, or 1 when its buffer cannot be had.
HWA_STATUS _TevoMirdoConfigureIpSecTest(TEVO_ADAPTER_NODE* node);
HWA_STATUS _TevoMirdoRestoreConfigFromIpSecState(TEVO_ADAPTER_NODE* node);
// Reads the record at the cursor into `record` and the IPCB and security-association DMA blocks and
// advances the cursor; 1 for a length out of range or a record running past the block's end.
HWA_STATUS _TevoMirdoParseIpSecTestVector(TEVO_MIRDO_IPSEC_RECORD* record, TEVO_MIRDO_IPSEC_CURSOR* cursor,
                                          void* ipcb, void* sa, u64 ipcbPhysical, u64 saPhysical,
                                          u64 outputPhysical, u16 adapterType);
// The hand-over of the IPCB: touches no hardware in this family. 0.
HWA_STATUS _TevoMirdoTransmitIpSec(TEVO_ADAPTER_NODE* node, u16 adapterType, void* ipcb, u64 ipcbPhysical);
// Copies at most 1518 bytes over a command block in DMA memory, keeping its link word; 0xC86A2022 above.
HWA_STATUS _TevoMirdoCopyIpcb(void* unused, void* commandBlock, const void* source, u32 length);
