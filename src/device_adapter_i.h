// Small helpers over an open adapter's object that several families share.
#pragma once

#include "device_i.h"

// A PCI header holding only the adapter's identity (vendor, device, revision, subsystem ids), for a
// family's MAC-type reading of an adapter already open.
PCI_DEVICE _HwaPciHeaderOf(const HWA_ADAPTER_STRUCTURE* adapter);
// Unmaps the flash window when it is mapped (its length the flash size) and clears it.
void _HwaUnmapFlashWindow(HWA_ADAPTER_STRUCTURE* adapter);
