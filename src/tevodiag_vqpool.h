// Receive-queue steering tests of the diagnostics engines: Vqpool pools (steering by destination
// address), the DCE arbiter (steering by the traffic class in the 802.1Q priority bits) and a
// free-running receiver that drains every queue marked in use.
//
// Vqpool. Pool k answers to the node's address derived for index k (HwaDeriveMacAddress: byte 2 plus k);
// receive address 0 stays the adapter's own. The family reports its layout with HwaGetVqpoolQueueLayout:
// P pools, Q queues per pool and whether RSS spreads a pool's frames over its queues. The first queue of
// pool k is k x Q when it does, else k; the test expects pool k's frames there (k taken modulo P). While
// the test runs the node has P x Q queue records, the record of pool k's first queue (k < P) holding pool
// k's address, so the receive check accepts a pool's frames on its queue.
//
// DCE. HwaSetDceArbiterMode reports N traffic classes; class j travels in the priority bits of an 802.1Q
// tag and must arrive on receive queue j x N.
//
// The families store _TevoGenericSetupVqpoolForTest in SetupVqpoolForTest (reached through
// TevoSetupVqpoolForTest), _TevoGenericTestVqpool in TestVqpool and _TevoGenericTestDce in TestDce;
// _TevoGenericMultiQueueReceive runs behind TevoMultiQueueReceive.
#pragma once
#include "device_i.h"
#include "hwatypes.h"
#include "tevodiag.h"

struct TEVO_ADAPTER_NODE;

// The Vqpool test sends this many frames, to pool addresses 0, 1, ... in turn.
#define TEVO_VQPOOL_FRAMES 256u
// The DCE test's rounds; each sends one frame per traffic class.
#define TEVO_DCE_ROUNDS 500u
// The DCE test's frames: 802.1Q, payload pattern 1.
#define TEVO_DCE_PACKET_FORMAT 0xFF190001u
// The priority bits (13-15) of an 802.1Q tag control word, where the DCE test puts the traffic class.
#define TEVO_DCE_PRIORITY_SHIFT 13u
#define TEVO_DCE_PRIORITY_MASK 0x6000u

// The receive queue pool k's frames are expected on: (k mod pools) x queuesPerPool when RSS works inside
// a pool (rssInPool 1), else k mod pools. A family without pools counts as one pool.
u32 _TevoVqpoolExpectedQueue(u32 k, u32 pools, u32 queuesPerPool, u8 rssInPool);

// An 802.1Q frame to `destination` whose tag carries `priority` in its priority bits, built from a header
// stack holding only that tag record. The built length, 0 when nothing could be built or an argument is
// missing.
u16 _TevoBuildPriorityTaggedPacket(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params, u32 priority,
                                   const u8* destination, u8* frame);
// Programs (enable 1) or removes (otherwise) the pools. Enabling with at least 'count' receive addresses
// programs address i = 1 .. count-1 with the base address (NULL: the adapter's own) derived for i, sets
// the legacy transmit and advanced receive descriptors and selects the first queue of each of the first
// min(pools, count) pools, which sets it up. Disabling frees the receive resources and selects queue 0
// both ways. Returns HwaEnableRss's status (the family's pool switch); 1 for a NULL node.
HWA_STATUS _TevoGenericConfigureVqpool(TEVO_ADAPTER_NODE* node, u8* baseMac, u32 count, u32 enable);

// The SetupVqpoolForTest slot: first = u32* address count, second = u32* pool count, third = u32* queues
// per pool, fourth = u8* RSS within pool, enable = 1 to switch the pools on. Enabling takes every receive
// address (the count is written back), configures the pools and on success fills the layout outputs
// (each only when given). Disabling configures with the count passed in (0 when none is given).
// The configuration's status; 1 for a NULL node or, when enabling, a NULL count.
HWA_STATUS _TevoGenericSetupVqpoolForTest(TEVO_NODE node, void* count, void* pools, void* queuesPerPool,
                                          void* rssInPool, u32 enable);

// The Vqpool test (TestVqpool): switches the pools on, sends TEVO_VQPOOL_FRAMES frames in the caller's
// PacketFormat on transmit queue 0 to pool addresses in turn and receives each on its pool's queue;
// switches the pools off again and removes the queue records. 0 when every frame arrived where it
// belongs; the set-up's status when the pools cannot be switched on; 0xC86A0002 when the buffers cannot
// be had; 0x486B701A for the first frame missing or not for the pool on its queue. Writes
// RxQueueNumber of the caller's record.
HWA_STATUS _TevoGenericTestVqpool(TEVO_NODE node, TEVO_TXRX_PARAMETERS* params,
                                  HWA_LINK_SETTINGS* linkSettings, TEVO_STOP_FLAG stop);

// The DCE test (TestDce): switches the arbiter on and, TEVO_DCE_ROUNDS times, sends one 802.1Q frame per
// traffic class j (priority j, to the node) on every transmit queue in turn and receives it on queue
// j x N. Leaves the arbiter off and the adapter stopped. Writes PacketFormat, TxQueueNumber and
// RxQueueNumber of the caller's record. 0 when every frame arrived; the arbiter's status when it
// refuses; 0xC86A0002 when the buffers cannot be had; 0x486B701A when a frame did not arrive on its
// queue (which ends the test); otherwise the status of the first receive that failed (a frame refused
// by the address check does not end the test, and a later good frame does not clear it).
HWA_STATUS _TevoGenericTestDce(TEVO_NODE node, TEVO_TXRX_PARAMETERS* params, HWA_LINK_SETTINGS* linkSettings,
                               TEVO_STOP_FLAG stop);

// The multi-queue receiver: until the stop flag reads 1, visits the receive queues in turn and, on each
// queue whose QueueReceive entry is marked in use, receives (and discards) every frame ready there,
// adding each to the entry's ReceivedPackets. Frees the receive resources and selects queue 0 at the end.
// 0xC86A2008 when the link does not come; else the status of the last receive (0 when none failed or
// none ran); 1 for a NULL node or stop flag.
HWA_STATUS _TevoGenericMultiQueueReceive(TEVO_ADAPTER_NODE* node, TEVO_STOP_FLAG stop);
