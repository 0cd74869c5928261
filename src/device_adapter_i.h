// Small helpers over an open adapter's object that several families share.
#pragma once

#include "device_i.h"

// A PCI header holding only the adapter's identity (vendor, device, revision, subsystem ids), for a
// family's MAC-type reading of an adapter already open.
PCI_DEVICE _HwaPciHeaderOf(const HWA_ADAPTER_STRUCTURE* adapter);
// Unmaps the flash window when it is mapped (its length the flash size) and clears it.
void _HwaUnmapFlashWindow(HWA_ADAPTER_STRUCTURE* adapter);
// Records the EEPROM's size in words and kind (HWA_EEPROM_KIND_*) in the adapter's description, present
// and detected, as a family does once it has read the size.
void _HwaNoteEepromSize(HWA_ADAPTER_STRUCTURE* adapter, u32 words, u32 kind);
