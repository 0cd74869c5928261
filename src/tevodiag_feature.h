// What the feature tests of the diagnostics engines (VLAN, receive filters, checksum and CRC offloads,
// queue steering, tunnels, RSC, FCoE, BCN, IOV, wake-up, EEE) share: their buffers, the explicit and the
// framework start, the lock-step exchange of one packet, the default-queue probe, the link restore and
// the adapter restore.
//
// A feature test is a TEVO_FEATURE_TEST (tevodiag.h): node, the caller's parameter record (a test may
// change fields of it), link settings or NULL (the node's default loopback kind) and the caller's stop
// flag; it returns 0 when it passed. The words it exchanges with the device layer per packet are the
// transmit options word (HWA_TX_OPTION_*, device_i.h; the tests start from HWA_TX_OPTION_LAST_BUFFER and
// call it the flags word) and the receive status word (HWA_RX_STATUS_*, device_i.h). The phase a test
// writes into the node's TestState is a TEVO_TEST_PHASE (tevodiag_frame.h): 2 waiting for link,
// 5 transmitting, 6 receiving, 7 transmitting and receiving in lock-step. Its status codes are the
// TEVO_STATUS_* rows of tevostatus.def and, for buffers and empty table slots, the device layer's
// HWA_NOT_ENOUGH_SPACE and HWA_NOT_IMPLEMENTED. The EnableOffloads bits that ask for an offload tag
// format are TEVO_OFFLOAD_TAG_VAXT2, _VAXT3 and _PLOE (tevopacket.h).
//
// The routines do not lock and keep no state of their own: a test owns its adapter from its start to its
// restore.
#pragma once
#include "device_i.h"
#include "hwadebug.h"
#include "hwatypes.h"
#include "tevodiag.h"
#include "tevodiag_frame.h" // TEVO_TEST_PHASE, _TevoStartAdapterForTest, _TevoSetupLoopbackMode
#include "tevodiag_prim.h"  // _TevoSendOnePacket, _TevoPollForAndReceivePacket

struct TEVO_ADAPTER_NODE;

// ---- debug masks -------------------------------------------------------------------------------------

// Progress of a feature test (TEVO_DEBUG_TEST_TRACE) and its failures (TEVO_DEBUG_TEST_ERRORS) come from
// tevodiag_frame.h; a few failures print at the error mask alone, and descriptors are dumped at the
// packet-dump mask.
#define TEVO_DEBUG_FEATURE_ERRORS HWA_DEBUG_ERRORS
#define TEVO_DEBUG_DESCRIPTOR_DUMP HWA_DEBUG_PACKET_DUMP

// ---- buffers -----------------------------------------------------------------------------------------

// Every packet and receive buffer of a feature test, and the receive size each receive starts from.
#define TEVO_FEATURE_BUFFER_SIZE 0x4000u

// A test's transmit and receive buffer (either NULL when not allocated).
struct TEVO_FEATURE_BUFFERS {
    u8* TxBuffer;
    u8* RxBuffer;
};

// One zeroed TEVO_FEATURE_BUFFER_SIZE buffer from the library allocator, or NULL.
u8* _TevoFeatureAllocateBuffer(void);
// Gives the buffer back (nothing for NULL) and clears the pointer.
void _TevoFeatureFreeBuffer(u8** buffer);
// Allocates both buffers of the record. TRUE when both are there; on FALSE the record holds what was
// allocated (or NULL), which _TevoFeatureFreeBuffers gives back like any other.
BOOLEAN _TevoFeatureAllocateBuffers(TEVO_FEATURE_BUFFERS* buffers);
// Gives both buffers back; every path out of a test calls it.
void _TevoFeatureFreeBuffers(TEVO_FEATURE_BUFFERS* buffers);
// Clears the receive buffer and sets the receive size to TEVO_FEATURE_BUFFER_SIZE, as before every
// receive.
void _TevoFeaturePrepareReceive(u8* buffer, u32* size);

// ---- parameter record ------------------------------------------------------------------------------------

// Stores a 32-bit TEVO_PACKET_FORMAT (0xFFttpppp: packet type tt, payload pattern pppp) in the record the
// way the tests write it: sign-extended, so 0xFF190001 reads back as 0xFFFFFFFFFF190001.
void _TevoFeatureSetPacketFormat(TEVO_TXRX_PARAMETERS* params, u32 packetFormat);

// ---- the per-packet words ------------------------------------------------------------------------------

// The flags word every test starts from.
#define TEVO_FEATURE_FLAGS HWA_TX_OPTION_LAST_BUFFER
// The flags word that sends a frame with the given VLAN tag inserted.
inline constexpr HWA_TRANSMIT_OPTIONS TevoFeatureVlanFlags(u16 tag) {
    return (static_cast<u32>(tag) << HWA_TX_OPTION_VLAN_SHIFT) | HWA_TX_OPTION_INSERT_VLAN |
           HWA_TX_OPTION_LAST_BUFFER;
}
// The stripped VLAN tag, the matching EtherType filter and the RSS type of a receive status word.
inline constexpr u16 TevoFeatureStrippedVlanTag(u32 receiveStatus) {
    return static_cast<u16>(receiveStatus >> HWA_RX_STATUS_VLAN_SHIFT);
}
inline constexpr u32 TevoFeatureEtherTypeFilter(u32 receiveStatus) {
    return receiveStatus >> HWA_RX_STATUS_ETHERTYPE_FILTER_SHIFT;
}
inline constexpr u32 TevoFeatureRssType(u32 receiveStatus) {
    return (receiveStatus & HWA_RX_STATUS_RSS_TYPE_MASK) >> HWA_RX_STATUS_RSS_TYPE_SHIFT;
}

// ---- starting ------------------------------------------------------------------------------------------

// Descriptor types the starts set (HwaSetTxDescriptorType / HwaSetRxDescriptorType).
#define TEVO_DESCRIPTOR_LEGACY 0u
#define TEVO_DESCRIPTOR_ADVANCED 1u

// The explicit start: sets the descriptor types; resets the adapter unless DontResetAdapter; starts it;
// sets up the loopback (_TevoSetupLoopbackMode with linkSettings, NULL = the node's default kind); waits
// for link (_TevoPollForLink with the stop flag, the default time-out and IgnoreLinkStatus as force);
// reads the adapter's MAC address into the node; turns the transmit and receive units on. The link
// result goes to *linkUp when given and is not judged here. 1 for a NULL node or record, else 0.
HWA_STATUS _TevoFeatureExplicitStart(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                                     HWA_LINK_SETTINGS* linkSettings, u32 txDescriptorType,
                                     u32 rxDescriptorType, TEVO_STOP_FLAG stop, BOOLEAN* linkUp);
// The framework start: sets the descriptor types, runs _TevoStartAdapterForTest (node, params,
// linkSettings, TRUE), then sets up the loopback, waits for link and reads the MAC address as the
// explicit start does. Returns _TevoStartAdapterForTest's result (nonzero when the offload mode of
// EnableOffloads could not be set; the other steps run all the same); 1 for a NULL node or record.
HWA_STATUS _TevoFeatureFrameworkStart(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                                      HWA_LINK_SETTINGS* linkSettings, u32 txDescriptorType,
                                      u32 rxDescriptorType, TEVO_STOP_FLAG stop, BOOLEAN* linkUp);
// Reads the adapter's MAC address into the node's MacAddress; the device layer's status.
HWA_STATUS _TevoFeatureRefreshMacAddress(TEVO_ADAPTER_NODE* node);

// ---- one packet in lock-step --------------------------------------------------------------------------

// Queue argument of the exchange and the probe: the queue the adapter reports as current
// (HwaGetCurrentTxQueue / HwaGetCurrentRxQueue).
#define TEVO_FEATURE_CURRENT_QUEUE 0xFFFFFFFEu

// Sends the built frame on txQueue with the flags word (NULL: TEVO_FEATURE_FLAGS), then clears the
// receive buffer, sets *rxSize to TEVO_FEATURE_BUFFER_SIZE and receives on rxQueue with
// _TevoPollForAndReceivePacket, the status word going to *receiveStatus when given. The transmit's status
// goes to *sendStatus when given; a frame that could not be sent is still waited for, so it shows as not
// received. Returns the receive's result: 0 received (in the buffer, *rxSize long), 0xC86B7014 nothing
// arrived, 0x486B701A only frames for another station arrived; 1 for a missing node, record, frame,
// buffer or size.
HWA_STATUS _TevoFeatureExchangePacket(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params, u32 txQueue,
                                      u8* frame, u32 length, HWA_TRANSMIT_OPTIONS* flags, u32 rxQueue,
                                      u8* rxBuffer, u32* rxSize, TEVO_STOP_FLAG stop, u32* receiveStatus,
                                      HWA_STATUS* sendStatus);

// What the default-queue probe prints when the frame turned up on queue 0.
inline constexpr const char* TEVO_FEATURE_DEFAULT_QUEUE_TEXT = "Received in default queue instead.\n";
inline constexpr const char* TEVO_FEATURE_DEFAULT_QUEUE_TEXT_STREAMSORT = "Received in default queue instead \n";

// The filter tests' probe after the expected queue reported 0xC86B7014: prints noPacketMessage (when
// given) and receives once more on queue 0 into the same buffer. When that receive fails too its status
// is returned; when it succeeds defaultQueueMessage (NULL: TEVO_FEATURE_DEFAULT_QUEUE_TEXT) is printed
// and 0xC86B7014 returned, since the frame missed its queue. Both at TEVO_DEBUG_TEST_ERRORS.
HWA_STATUS _TevoFeatureProbeDefaultQueue(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                                         const char* noPacketMessage, const char* defaultQueueMessage,
                                         u8* rxBuffer, u32* rxSize, TEVO_STOP_FLAG stop, u32* receiveStatus);

// ---- restoring ---------------------------------------------------------------------------------------

// The link restore: the family's default link settings with the loopback mode 0 (none), applied with
// HwaResetLink. A family without defaults still gets a zeroed record with the loopback off, so no test
// leaves a loopback behind. The device layer's status ("Adapter has no link" counts as success); 1 for a
// NULL node.
HWA_STATUS _TevoFeatureRestoreLink(TEVO_ADAPTER_NODE* node);

// Steps of the adapter restore; they run in the order of the bits.
#define TEVO_RESTORE_UNITS 0x1u    // HwaSetTransmitUnit(FALSE), HwaSetReceiveUnit(FALSE)
#define TEVO_RESTORE_LINK 0x2u     // the link restore
#define TEVO_RESTORE_OFFLOADS 0x4u // HwaSetOffloadMode(0)
#define TEVO_RESTORE_STOP 0x8u     // HwaStopAdapter
#define TEVO_RESTORE_ALL (TEVO_RESTORE_UNITS | TEVO_RESTORE_LINK | TEVO_RESTORE_OFFLOADS | TEVO_RESTORE_STOP)

// The adapter restore: runs the chosen steps, each whatever the one before returned. Nothing for a NULL
// node.
void _TevoFeatureRestoreAdapter(TEVO_ADAPTER_NODE* node, u32 steps);
