// The security offload tests of the diagnostics engines: IPsec, IPsec with TCP segmentation, and Lanseal
// (802.1AE), each through the adapter's loopback.
//
// The IPsec test fills the adapter's whole SA table (one association per index, AH and the two ESP
// forms taking turns), sends frames to the node's own address one at a time through the SAs in turn
// and expects each back marked as IPsec-processed (receive status HWA_RX_STATUS_IPSEC) with its
// contents intact; the ESP integrity check value that the hardware fills into the last 16 bytes is the
// one part of an ESP frame allowed to differ. The IPsec-with-TSO test sends large TCP frames over AH
// and expects every segment. The Lanseal test sends offload frames with the adapter's Lanseal
// channel on and expects each back marked as Lanseal-processed (HWA_RX_STATUS_LANSEAL) and unchanged.
//
// The families store these in TestIpSec, TestIpSecWithTso and TestLanseal of the node's function table.
#pragma once
#include "device_i.h"
#include "hwatypes.h"
#include "tevodiag.h"

struct TEVO_ADAPTER_NODE;

// Frames the IPsec tests send; frames the Lanseal test needs to pass.
#define TEVO_IPSEC_FRAMES 1500u
#define TEVO_LANSEAL_FRAMES 100u
// The integrity check value the hardware fills in: the last bytes of an ESP frame, the last bytes of an
// AH header.
#define TEVO_IPSEC_ICV_BYTES 16u
// Room for the expected segments of one frame of the IPsec-with-TSO test, and how many it may have.
#define TEVO_IPSEC_TSO_SEGMENT_BUFFER 18252u
#define TEVO_IPSEC_TSO_MAX_SEGMENTS 32u
// An adapter with this many SAs gets a destination address word of its own per SA; larger tables
// repeat the words 1..128.
#define TEVO_IPSEC_DISTINCT_ADDRESS_SAS 256u
#define TEVO_IPSEC_ADDRESS_PERIOD 128u

// Protection kind of the IPsec test's SA k (0 AH, 1 and 2 the two ESP forms) and of every SA of the
// IPsec-with-TSO test.
#define TEVO_IPSEC_KIND_ROTATE 0xFFFFFFFFu
#define TEVO_IPSEC_KIND_AH 0u

// Fills 'count' SA records as the IPsec tests program them: per SA k its own key words and salt (never
// all zero), destination address word k + 1 when count is TEVO_IPSEC_DISTINCT_ADDRESS_SAS, else
// (k mod 128) + 1, SPI, sequence seed and sequence number k + 1, protection kind k mod 3 with
// TEVO_IPSEC_KIND_ROTATE or 'kind' otherwise. Nothing for a NULL table.
void _TevoFillIpSecAssociations(HWA_IPSEC_SA* table, u32 count, u32 kind);

// TRUE when a compare mismatch of an ESP frame at 'firstDifference' lies in the integrity check value
// (the last TEVO_IPSEC_ICV_BYTES bytes) of the received frame of 'receivedLength' bytes.
BOOLEAN _TevoIsIpSecIcvDifference(u32 firstDifference, u32 receivedLength);

// The IPsec test (TestIpSec). 0 when all frames came back processed and intact; 0x486B701A
// ("Packet failed validation") at the first frame missing, not marked or changed; 0xC86A0002 when the
// SA table (also an empty one: the adapter has no SAs) or the buffers cannot be had. Leaves the adapter
// stopped with the offload set it found.
HWA_STATUS _TevoGenericTestIpSec(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                                 HWA_LINK_SETTINGS* linkSettings, TEVO_STOP_FLAG stop);

// The IPsec-with-TSO test (TestIpSecWithTso): AH frames that the adapter segments, every segment
// checked with the AH integrity check value taken as zero. Results as the IPsec test's.
HWA_STATUS _TevoGenericTestIpSecWithTso(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                                        HWA_LINK_SETTINGS* linkSettings, TEVO_STOP_FLAG stop);

// The Lanseal test (TestLanseal): 100 offload frames out and back with the Lanseal offload on. 0 when
// each came back marked and unchanged; 0x486B701A at the first one missing, not marked or changed;
// 0xC86A0002 when the buffers cannot be had. Leaves the adapter stopped with the offload set it found.
HWA_STATUS _TevoGenericTestLanseal(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                                   HWA_LINK_SETTINGS* linkSettings, TEVO_STOP_FLAG stop);
