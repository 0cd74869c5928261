// What the families' virtual-function adapters share: a VF opened as an adapter of its own holds its
// parent physical function open (ParentAdapter) and asks it for what the VF has no registers of, stops and
// starts in the same steps whatever the family, extends its 32-bit counters to 64 bits and waits on its
// mailbox the same way. A family's VF operations are these helpers with its own steps and names; the
// messages carry the calling operation's name.
#pragma once
#include "device_i.h"
#include "hwatypes.h"

// ---- where a VF is
// -----------------------------------------------------------------------------------------

// Fills `vf` as the location of VF `index` of the PF whose packed location is `parent`: the VF's routing id
// (the PF's plus First VF Offset plus `index` times VF Stride, carrying into the bus number;
// `offsetStride` is the SR-IOV capability's dword with both), the enumeration signature, and in the
// instance-id area the parent, the owning family's `kind`, the virtual flag and the index. The rest of the
// instance-id area is left as it was.
void _HwaVirtMakeLocation(HWA_DEVICE_LOCATION* vf, u32 parent, u32 offsetStride, u32 index, u16 kind);
// The index the location of a VF carries.
u32 _HwaVirtIndexOf(const HWA_DEVICE_LOCATION* vf);

// ---- what the parent answers ----------------------------------------------------------------------------

// The link state (ResetLink), link capabilities and media type of the VF's parent; the VF's own link
// settings are not changed. A handle that is not open gives 0xC86A2001 (0 for the media type).
HWA_STATUS _HwaVirtResetLink(HWA_ADAPTER_HANDLE handle, HWA_LINK_SETTINGS* settings, HWA_LINK_STATE* state);
HWA_STATUS _HwaVirtGetLinkCapabilities(HWA_ADAPTER_HANDLE handle, u32* capabilities);
u32 _HwaVirtGetMediaType(HWA_ADAPTER_HANDLE handle);
// A VF has no interrupt switch of its own: 0.
HWA_STATUS _HwaVirtSetInterrupts(HWA_ADAPTER_HANDLE handle, BOOLEAN enable);

// ---- stop and start -------------------------------------------------------------------------------------

// Transmit unit, receive unit and interrupts off, the adapter stopped, 500 ms to settle. `name` is the
// calling operation's ("<name>: Begin ").
HWA_STATUS _HwaVirtStopAdapter(HWA_ADAPTER_HANDLE handle, const char* name);

// A family's steps of a VF's start, run in this order: the hardware set-up when the initialisation flags
// ask for more than transmit and receive; the parent switched to let the VF's queues run (optional); with
// the transmit/receive flag, the transmit and receive resources (for every queue) and the rings; with
// both, the receive defaults of queue 0.
struct HWA_VIRT_START_STEPS {
    const char* Name; // the calling operation's, for the messages
    // FALSE when the VF cannot run (its reset never ended): the start fails with 0xC86A2005.
    BOOLEAN (*InitHardware)(HWA_ADAPTER_STRUCTURE* adapter);
    void (*EnableOnParent)(HWA_ADAPTER_STRUCTURE* adapter);
    HWA_STATUS (*AllocateTransmitResources)(HWA_ADAPTER_HANDLE handle);
    HWA_STATUS (*AllocateReceiveResources)(HWA_ADAPTER_HANDLE handle);
    HWA_STATUS (*SetupRings)(HWA_ADAPTER_STRUCTURE* adapter);
    const char* RingsFailed; // said when SetupRings fails, after the name
    HWA_STATUS (*SetReceiveDefaults)(HWA_ADAPTER_STRUCTURE* adapter, u32 queue);
};
// A started adapter is left as it is (0); otherwise it is stopped first and the steps run; the first
// failing allocation or ring set-up ends the start with its status and the adapter stays stopped.
HWA_STATUS _HwaVirtStartAdapter(HWA_ADAPTER_HANDLE handle, const HWA_VIRT_START_STEPS* steps);

// ---- descriptors, counters, mailbox ---------------------------------------------------------------------

// A VF's queues take advanced descriptors only: any other requested type is replaced by `advanced`, with
// "<name> forcing advanced descriptor type. %d was requested.".
u32 _HwaVirtAdvancedDescriptorType(const char* name, u32 requested, u32 advanced);
// A 64-bit counter from a 32-bit register that wraps: a value below the counter's low half counts one wrap.
void _HwaVirtExtendCounter(u64* counter, u32 value, u32* wraps);
// Asks `seen` up to `polls` times, `pauseMs` apart, until it answers TRUE (a mailbox message or the
// acknowledgement of one); FALSE when it never does.
BOOLEAN _HwaVirtPollMailbox(BOOLEAN (*seen)(void* context), void* context, u32 polls, u32 pauseMs);
