// The device layer's names in the family modules (adapters/), and the registry's compiled-in tables.
//
// The device layer sits under the modules and names them in one place only: the registry
// (hwamodule.cpp) compiles in each module's interface and family records (defined in
// adapters/moduleN/moduleN.cpp). This header declares those names; the layering check (tests/layers)
// holds the device layer's objects to them and to no other name defined in adapters/, and the device
// layer's files to no header of adapters/. Anything else of a family the device layer reaches through
// what the family fills in at initialisation (the operation tables, the adapter's registered page
// writer).
//
// Library code reaches modules through the registry operations of hwamodule.h; this header is for the
// registry, the modules themselves and test support, which plugs a family of its own into a module by
// swapping an entry (and puts it back afterwards).
#pragma once
#include "hwamodule.h"

// The ten module interfaces in index order.
extern const HWA_MODULE_INTERFACE* _HwaModuleTable[HWA_MODULE_COUNT];
// Each module's binding to its family's code.
extern const HWA_MODULE_FAMILY* _HwaModuleFamilyTable[HWA_MODULE_COUNT];
// The validity signature each module must carry.
extern const u32 _HwaModuleValiditySignatures[HWA_MODULE_COUNT];

extern const HWA_MODULE_INTERFACE _HwaModule0Interface;
extern const HWA_MODULE_INTERFACE _HwaModule1Interface;
extern const HWA_MODULE_INTERFACE _HwaModule2Interface;
extern const HWA_MODULE_INTERFACE _HwaModule3Interface;
extern const HWA_MODULE_INTERFACE _HwaModule4Interface;
extern const HWA_MODULE_INTERFACE _HwaModule5Interface;
extern const HWA_MODULE_INTERFACE _HwaModule6Interface;
extern const HWA_MODULE_INTERFACE _HwaModule7Interface;
extern const HWA_MODULE_INTERFACE _HwaModule8Interface;
extern const HWA_MODULE_INTERFACE _HwaModule9Interface;

extern const HWA_MODULE_FAMILY _HwaModule0Family;
extern const HWA_MODULE_FAMILY _HwaModule1Family;
extern const HWA_MODULE_FAMILY _HwaModule2Family;
extern const HWA_MODULE_FAMILY _HwaModule3Family;
extern const HWA_MODULE_FAMILY _HwaModule4Family;
extern const HWA_MODULE_FAMILY _HwaModule5Family;
extern const HWA_MODULE_FAMILY _HwaModule6Family;
extern const HWA_MODULE_FAMILY _HwaModule7Family;
extern const HWA_MODULE_FAMILY _HwaModule8Family;
extern const HWA_MODULE_FAMILY _HwaModule9Family;
