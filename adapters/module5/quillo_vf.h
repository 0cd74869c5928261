// Virtual functions of an open 40-gigabit PF, driven from the PF without opening the VF as an adapter: a
// VF record with a shared-code record of its own, an admin queue whose rings the PF programs into its
// VF admin-queue registers, a VEB on the PF's switch that every VF shares, one VSI per VF with a MAC/VLAN
// filter per VF queue, and the queues the PF enables for the VF. These are the family's entries of the private
// operation table (device_priv_i.h); every message uses debug mask 0x200.
//
// A VF goes: record created -> (admin queue running) -> VEB present (once per PF, until a PF reset
// forgets its seid) -> one queue per direction with its VSI and filter -> released (queues, VSIs,
// filters and admin queue gone, memory freed). The VEB itself stays.
#pragma once
#include "device_i.h"
#include "shared/quillo_aq_switch.h"
#include "shared/quillo_type.h"

// The VF's shared-code record: the shared code's part, then the VF's own fields.
struct HWA_QUILLO_VF_HW {
    quillo_hw hw;
    u32 VfIndex;
    u32 FirstQueue; // one range of the PF's queues serves both directions
    u32 QueueCount;
    u32 CurrentQueue;
    u8 AdminQueueInitialised;
    quillo_vsi_context VsiContext; // the VSI of the VF's queue; cleared when the VSI is deleted
};
static_assert(offsetof(HWA_QUILLO_VF_HW, hw) == 0, "the VF record's shared-code part comes first");

// The VF record: the holder the private API hands back to the caller. `base.FamilyRecord` points at the
// VF's HWA_QUILLO_VF_HW (owned), `base.Parent` is the PF's handle.
struct HWA_QUILLO_VF {
    HWA_VIRTUAL_ADAPTER base;
    u8 MacAddress[6]; // carried by the VF's MAC/VLAN filters; nothing sets it, so it stays zero
};
static_assert(offsetof(HWA_QUILLO_VF, base) == 0, "the VF record is the private API's holder");

// The admin-queue entries the VF gets at initialisation when the caller asks for its admin queue.
#define HWA_QUILLO_VF_AQ_ENTRIES 100u
// Both VF admin-queue buffer sizes.
#define HWA_QUILLO_VF_AQ_BUFFER_BYTES 4096u
// A VF message on the PF's receive queue carries this in its cookie-high word.
#define HWA_QUILLO_VF_MESSAGE_COOKIE 1u
// Message polls: tries and the wait between them.
#define HWA_QUILLO_VF_MESSAGE_TRIES 10u
#define HWA_QUILLO_VF_MESSAGE_WAIT_MS 10u
// MAC/VLAN filter flags of a VF queue's filter when it is added and when it is removed.
#define HWA_QUILLO_VF_MACVLAN_ADD_FLAGS (QUILLO_MACVLAN_PERFECT_MATCH | QUILLO_MACVLAN_IGNORE_VLAN)
#define HWA_QUILLO_VF_MACVLAN_REMOVE_FLAGS QUILLO_MACVLAN_PERFECT_MATCH
// The connection type of a VF's VSI.
#define HWA_QUILLO_VF_VSI_CONNECTION 1u

// ---- VF life (first argument the PF handle for initialisation, else the VF record) --------------------
// Creates the VF record in *holder (replacing the library's holder), opens its admin queue when `flags`
// asks and the PF's admin queue runs, creates the PF's VEB for VFs when there is none yet, and allocates
// one transmit and one receive queue. Resources made before a failure stay until the release.
HWA_STATUS _HwaQuilloVfInitializeAdapter(HWA_ADAPTER_HANDLE handle, u32 vfIndex, HWA_VIRTUAL_ADAPTER** holder,
                                         u32 flags);
// Frees the VF's queues, shuts its admin queue down and frees the record; the shutdown's status.
HWA_STATUS _HwaQuilloVfReleaseAdapter(HWA_VIRTUAL_ADAPTER* holder);

// ---- the VF admin queue --------------------------------------------------------------------------------
// 0xC86A0A00 for an entry count of 0 or when a queue cannot be set up. Called again on a running queue:
// the same entry count answers 0xC86A0A00 with the queue untouched; another count shuts the queue down
// and sets it up again with that count (a queue shut down and left so would be a success that did not
// give the queue asked for).
HWA_STATUS _HwaQuilloVfInitializeAdminQ(HWA_VIRTUAL_ADAPTER* holder, u32 entries);
// Disables and frees whichever queues are set up; 0.
HWA_STATUS _HwaQuilloVfShutdownAdminQ(HWA_VIRTUAL_ADAPTER* holder);
// One queue's set-up: 0xC86A8001 when it is already set up, has no entries or buffers, or memory fails.
HWA_STATUS _HwaQuilloVfInitializeAsq(HWA_VIRTUAL_ADAPTER* holder);
HWA_STATUS _HwaQuilloVfInitializeArq(HWA_VIRTUAL_ADAPTER* holder);

// ---- messages ------------------------------------------------------------------------------------------
// Sending from the VF is accepted and nothing is sent: 0.
HWA_STATUS _HwaQuilloVfSendMessageToPf(HWA_VIRTUAL_ADAPTER* holder, void* buffer, u16 length);
// A VF message taken from the PF's receive queue (cookie-high 1), up to 10 polls 10 ms apart. *length
// holds the buffer's capacity on entry and the message's length on return; at most the capacity is
// copied to `buffer`. 0xC86A0A02 when no message came, 1 without `length`.
HWA_STATUS _HwaQuilloReceiveMessageFromVf(HWA_ADAPTER_HANDLE handle, void* buffer, u32* length);
// Receiving at the VF is not served: 0xC86A0003 after the same 10 polls.
HWA_STATUS _HwaQuilloVfReceiveMessageFromPf(HWA_VIRTUAL_ADAPTER* holder, void* buffer, u32* length);

// ---- queues --------------------------------------------------------------------------------------------
// The current queue when it lies in the VF's range; else 0xC86A2014.
HWA_STATUS _HwaQuilloVfGetCurrentTxQueue(HWA_VIRTUAL_ADAPTER* holder, u32* queue);
HWA_STATUS _HwaQuilloVfGetCurrentRxQueue(HWA_VIRTUAL_ADAPTER* holder, u32* queue);
// The PF's enable and disable handshakes (direction 0 receive, 1 transmit).
HWA_STATUS _HwaQuilloVfEnableQueue(HWA_VIRTUAL_ADAPTER* holder, u32 queue, u32 direction);
HWA_STATUS _HwaQuilloVfDisableQueue(HWA_VIRTUAL_ADAPTER* holder, u32 queue, u32 direction);
// `count` queues from count × VF index + 1 on; 0xC86A8001 when they pass the PF's last queue. Every queue
// is tried; the first queue's failure is the result (a later queue's success does not hide it). The frees
// below answer the same way.
HWA_STATUS _HwaQuilloVfAllocateTransmitResources(HWA_VIRTUAL_ADAPTER* holder, u32 count, u64 value);
HWA_STATUS _HwaQuilloVfAllocateReceiveResources(HWA_VIRTUAL_ADAPTER* holder, u32 count, u64 value);
// A transmit queue: the VF's VSI on the VEB (made for the VF's first queue, shared by the later ones), the
// queue's MAC/VLAN filter on it, the queue enabled.
HWA_STATUS _HwaQuilloVfAllocateTransmitResourcesPerQueue(HWA_VIRTUAL_ADAPTER* holder, u32 count, u64 value,
                                                         u32 queue);
// A receive queue: enabled.
HWA_STATUS _HwaQuilloVfAllocateReceiveResourcesPerQueue(HWA_VIRTUAL_ADAPTER* holder, u32 count, u64 value,
                                                        u32 queue);
HWA_STATUS _HwaQuilloVfFreeTransmitResources(HWA_VIRTUAL_ADAPTER* holder);
HWA_STATUS _HwaQuilloVfFreeReceiveResources(HWA_VIRTUAL_ADAPTER* holder);
// A transmit queue: disabled, the VF's filter and VSI removed (a later queue finds them gone).
HWA_STATUS _HwaQuilloVfFreeTransmitResourcesPerQueue(HWA_VIRTUAL_ADAPTER* holder, u32 queue);
// A receive queue: disabled.
HWA_STATUS _HwaQuilloVfFreeReceiveResourcesPerQueue(HWA_VIRTUAL_ADAPTER* holder, u32 queue);

// Installs these operations in the adapter's private table (the fill installs the stubs beside them).
void _HwaQuilloInstallVfOperations(HWA_PRIVATE_FUNCTIONS* table);
