// The registry's compiled-in tables. Library code reaches modules through the registry operations of
// hwamodule.h; this header is for the modules themselves and for test support, which plugs a family of
// its own into a module by swapping an entry (and puts it back afterwards).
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
