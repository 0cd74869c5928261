// The receive-steering tests of the diagnostics engines: receive-side scaling (hash, type and redirection
// table), the five-tuple queue filters and the Streamsort flow filters (signature and perfect modes).
//
// The RSS test sends one frame per redirection-table entry, built from a constant table of 88 flows whose
// expected hashes are the Toeplitz hashes under the default RSS key (HwaDefaultRssKey), and checks the
// queue each lands on, the RSS type in the receive status word and the hash the device reports. The
// filter tests send two frames per programmed filter (one from the filter's own entry, one from the
// derived flows) and expect each on the queue the filter (or the per-protocol queue) names, moving the
// receive resources to that queue before each frame.
//
// The families store them in TestRssOffload, TestFiveTupleFilters and TestStreamsortFilters of the
// node's function table; the five-tuple test calls the family's SetupFiveTupleFilter slot to fill and
// program its filters.
#pragma once
#include "device_i.h"
#include "hwatypes.h"
#include "tevodiag.h"

struct TEVO_ADAPTER_NODE;

// ---- the RSS flow table ---------------------------------------------------------------------------------

// Flows of the table and 32-bit words per flow: source address (4 words, IPv4 in the last), destination
// address (4 words), the ports (source in the low 16 bits, destination in the high 16 bits), the expected
// hash and the expected RSS type (1 TCP/IPv4, 2 IPv4, 3 TCP/IPv6, 5 IPv6). A row is TEVO_RSS_ROW_SIZE
// bytes, as _TevoBuildRssPacket reads it.
#define TEVO_RSS_FLOW_COUNT 88u
#define TEVO_RSS_FLOW_WORDS 11u
#define TEVO_RSS_WORD_PORTS 8u
#define TEVO_RSS_WORD_HASH 9u
#define TEVO_RSS_WORD_TYPE 10u

// The constant flow table (TEVO_RSS_FLOW_COUNT rows of TEVO_RSS_FLOW_WORDS words).
extern const u32 TevoRssFlowTable[TEVO_RSS_FLOW_COUNT][TEVO_RSS_FLOW_WORDS];

// The redirection-table index masks: 7 bits, or 9 bits for tables of more than 128 entries.
#define TEVO_RSS_INDEX_MASK 127u
#define TEVO_RSS_INDEX_MASK_WIDE 511u

// The queue the software expects for a hash: ((hash AND 0xFF) AND the mask) mod the queue count, the mask
// chosen by the table size. 0 for a queue count of 0.
u32 _TevoRssSoftwareQueue(u32 hash, u32 tableSize, u32 queueCount);

// ---- the tests ----------------------------------------------------------------------------------------

// RSS: one frame for each of the T redirection-table entries (flow i mod 88). Leaves only queue 0 with
// receive resources, the offloads off and the adapter stopped. 0 when every frame arrived on its queue
// with its type and hash; 1 when the device gives no RSS figures; 0xC86B7024 when the redirection table
// disagrees with the software's queue; 0x486B701A for a frame on the wrong queue or with a wrong type or
// hash; 0xC86A0002 when the buffers cannot be had or a queue cannot be selected; the status of a start,
// loopback set-up or send that failed.
HWA_STATUS _TevoGenericTestRssOffload(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                                      HWA_LINK_SETTINGS* linkSettings, TEVO_STOP_FLAG stop);

// Five-tuple filters: the family's SetupFiveTupleFilter programs them, then two frames per filter.
// Sets AcceptBroadcastPackets and leaves EnableOffloads 0 in the caller's record; leaves queue 0 selected,
// the last used queue freed and disabled, and the adapter stopped. Returns the last frame's receive status
// (0 received); 0xC86B7014 when a frame never arrived; 0xC86B7004 when a send failed; the callback's
// status when it failed (0xC86A0003 for an empty slot); 0xC86A0002 when memory cannot be had.
HWA_STATUS _TevoGenericTestFiveTupleFilter(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                                           HWA_LINK_SETTINGS* linkSettings, TEVO_STOP_FLAG stop);

// Streamsort: the filter set of _TevoSetupStreamsortFilterTable, run with signature filters (the frames
// of the filters' own entries) and then with perfect filters (those and the derived flows). 0 when every
// frame arrived on its queue; 0xC86B7014 when one arrived on queue 0 instead, or the receive status when
// it arrived nowhere; another receive failure's status; 0xC86A0002 when memory cannot be had or a send
// failed; the filter set-up's status when it failed.
HWA_STATUS _TevoGenericTestStreamsort(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                                      HWA_LINK_SETTINGS* linkSettings, TEVO_STOP_FLAG stop);

// Fills the Streamsort filter set into the configuration's table (allocated by the caller for
// HwaGetMaxFilterCount(handle, 2) filters) and programs configuration and table: filter i has kind
// (i+1) mod 4095, addresses i+1 and i+257, ports i+257 (source) and i+1 (destination), EtherType 0x0800,
// TCP for even and UDP for odd i, queue (i+1) mod the receive queue count. Returns
// HwaSetStreamsortFilters' status; 1 for a missing node, configuration or table.
HWA_STATUS _TevoSetupStreamsortFilterTable(TEVO_ADAPTER_NODE* node, HWA_STREAMSORT_FILTER_CONFIG* config);
