// The 40-gigabit family's filter tests and services: the wake-up filter test (a magic packet must set
// the wake-up status), the port VLAN test (each VLAN id tagged by the port and filtered back, every 50th
// id also refused once the port tag moved on), the cloud filter the generic tunnel tests steer with, and
// the MAC/VLAN pools of the generic Vqpool test.
//
// Diagnostics-layer code (quillo_d.h binds TestWakeUpFilters, TestVlan, TestPortVlan,
// ConfigureFiltersForTunneledPackets, RemoveFiltersForTunneledPackets and SetupVqpoolForTest).
#pragma once
#include "hwatypes.h"
#include "tevoapi.h"
#include "tevodiag.h"

// The port VLAN test: frames sent (one per VLAN id 1 .. 4095, then id 1 again), the stride of the
// negative case and where the 802.1Q tag control word sits in a tagged frame.
#define TEVO_QUILLO_PORT_VLAN_FRAMES 4096u
#define TEVO_QUILLO_PORT_VLAN_NEGATIVE_EVERY 50u
#define TEVO_QUILLO_VLAN_ID_MASK 0xFFFu
#define TEVO_QUILLO_VLAN_TAG_CONTROL_OFFSET 14u
// The bytes of a tagged frame's header the check turns into host order.
#define TEVO_QUILLO_VLAN_HEADER_BYTES 18u
// Promiscuous modes of the port VLAN test: none while it runs, every kind afterwards.
#define TEVO_QUILLO_PROMISCUOUS_OFF 0u
#define TEVO_QUILLO_PROMISCUOUS_ALL 7u
// The wake-up test waits for the link to settle before it builds its frame, and for the filters before
// it sends.
#define TEVO_QUILLO_WAKE_SETTLE_MS 400u
#define TEVO_QUILLO_WAKE_FILTER_MS 100u

// The cloud filter of the tunnel tests: any inner address, these flags, to queue 1.
#define TEVO_QUILLO_CLOUD_FILTER_FLAGS 0x008Au
#define TEVO_QUILLO_CLOUD_FILTER_QUEUE 1u
// The Vqpool layout: pools (one address each), queues per pool, and the flag the generic test reads.
#define TEVO_QUILLO_VQPOOL_POOLS 10u
#define TEVO_QUILLO_VQPOOL_QUEUES_PER_POOL 1u
#define TEVO_QUILLO_VQPOOL_FLAG 1u
// A pool's MAC/VLAN filter: VLAN 1, perfect match steered to the pool's queue; removed by address and
// VLAN with the perfect-match flag alone.
#define TEVO_QUILLO_VQPOOL_VLAN 1u
#define TEVO_QUILLO_VQPOOL_ADD_FLAGS 0x0009u
#define TEVO_QUILLO_VQPOOL_REMOVE_FLAGS 0x0001u

// The VLAN id of port VLAN frame `frame`: frame + 1 within 12 bits, 0 becoming 1.
u16 _TevoQuilloPortVlanId(u32 frame);

// Slot TestWakeUpFilters: programs the wake-up filters, sends a magic packet through the loopback and
// checks the magic-packet bit of the wake-up status. 0 when it was set; 0xC86B8020 when not; 0xC86A2013
// without buffers; 0xC86A2008 without link (unless IgnoreLinkStatus); 0xC86B7014 / 0x486B701A when the
// frame did not come back whole; a failed send's status; 1 for a NULL node or record. The link is put
// back without loopback and the adapter stopped on every path; the filters stay programmed.
HWA_STATUS _TevoQuilloTestWakeUpFilters(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                                        HWA_LINK_SETTINGS* linkSettings, TEVO_STOP_FLAG stop);
// Slot TestPortVlan (the third argument is not used): 4096 frames through switch loopback, each with the
// port VLAN set to its id and a filter for it; the frame must come back tagged with that id. For every
// id that is a multiple of 50 the port tag moves to the next id and the same frame must then be refused.
// 0; 0x486B7020 for a wrong tag; 0xC86B7022 for a frame that should have been refused; 0xC86B7024 when
// the port cannot be configured; 0xC86B7012 without buffers; the receive's status for a frame that did
// not come back; 1 for a NULL node or record. Leaves the port without loopback or VLAN filter, in
// promiscuous mode 7, stopped; the node's TestState 0.
HWA_STATUS _TevoQuilloTestPortVlan(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params, u64 reserved,
                                   TEVO_STOP_FLAG stop);
// Slot TestVlan: the generic VLAN test (tevodiag_vlanfilter.h), whose disabled-id phase runs with
// promiscuous mode off; the promiscuous mode the port had before the test is put back afterwards (a port
// started with init flag bit 24 is promiscuous, one without it takes broadcasts). The generic test's
// status.
HWA_STATUS _TevoQuilloTestVlan(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                               HWA_LINK_SETTINGS* linkSettings, TEVO_STOP_FLAG stop);
// Slots ConfigureFiltersForTunneledPackets / RemoveFiltersForTunneledPackets (kind and record not
// used): adds or removes the cloud filter on the main VSI. 0; 0xC86B7024 when the firmware refused; 1
// for a NULL node.
HWA_STATUS _TevoQuilloConfigureFiltersForTunneledPackets(TEVO_ADAPTER_NODE* node, u32 kind,
                                                         TEVO_TXRX_PARAMETERS* params);
HWA_STATUS _TevoQuilloRemoveFiltersForTunneledPackets(TEVO_ADAPTER_NODE* node, u32 kind,
                                                      TEVO_TXRX_PARAMETERS* params);
// Slot SetupVqpoolForTest (count u32*, pools u32*, queuesPerPool u32*, flag u8*, setUp). setUp 1: reports
// the layout (each output when given), adds a filter per pool for the adapter's address derived for the
// pool index and selects receive queues 0 to 9 once. setUp 0: removes the filters of *count addresses
// (0 when no count is given), frees the receive resources and selects queues 0. 0; 0xC86B7024 for any
// step that failed; 1 for a NULL node, or a NULL count when setting up.
HWA_STATUS _TevoQuilloSetupVqpoolForTest(TEVO_ADAPTER_NODE* node, void* count, void* pools,
                                         void* queuesPerPool, void* flag, u32 setUp);
