// Binding the family diagnostics to a diagnostics adapter node.
//
// Each family module that has diagnostics has one binding stub. A stub asks its module's device test
// whether the module drives the device at the location; when it does, the family's fill puts the
// family's operations into the node's function table. Module 8 has no stub; module 9's stub accepts its
// devices and leaves the table empty.
#pragma once
#include "hwadevice.h"
#include "hwamodule.h"
#include "hwatypes.h"
#include "tevoapi.h"

// A family's fill of the diagnostics function table; 0 on success.
typedef HWA_STATUS (*TEVO_FAMILY_FILL)(TEVO_ADAPTER_NODE* node);

// A family's context block of `bytes`, zeroed, into the node: 0, or 0xC86A2013 when it cannot be
// allocated (the node is then left without a block, so it does not pass for initialised).
HWA_STATUS _TevoAllocateFamilyContext(TEVO_ADAPTER_NODE* node, u32 bytes);

// The families' fills, each provided by its family's diagnostics.
HWA_STATUS _TevoKeltoInitializeFunctionTable(TEVO_ADAPTER_NODE* node);
HWA_STATUS _TevoMirdoInitializeFunctionTable(TEVO_ADAPTER_NODE* node);
HWA_STATUS _TevoSorvaInitializeFunctionTable(TEVO_ADAPTER_NODE* node);
HWA_STATUS _TevoTundroInitializeFunctionTable(TEVO_ADAPTER_NODE* node);
HWA_STATUS _TevoBexelInitializeFunctionTable(TEVO_ADAPTER_NODE* node);
HWA_STATUS _TevoQuilloInitializeFunctionTable(TEVO_ADAPTER_NODE* node);
HWA_STATUS _TevoZandorInitializeFunctionTable(TEVO_ADAPTER_NODE* node);
HWA_STATUS _TevoLorvoInitializeFunctionTable(TEVO_ADAPTER_NODE* node);

// The fill each module's stub calls, by module index. An entry stays NULL while its family's
// diagnostics are not part of the build: the stub then accepts the family's devices and binds nothing,
// as module 9's does. Entries 8 and 9 are never called.
extern TEVO_FAMILY_FILL _TevoFamilyFills[HWA_MODULE_COUNT];

// The binding stubs, in the order _TevoBindFunctionTable tries them. Each returns the fill's result
// when its module accepts the location, else 0xC86A201F.
HWA_STATUS _TevoModule0BindFunctionTable(HWA_DEVICE_LOCATION* location, TEVO_ADAPTER_NODE* node);
HWA_STATUS _TevoModule1BindFunctionTable(HWA_DEVICE_LOCATION* location, TEVO_ADAPTER_NODE* node);
HWA_STATUS _TevoModule2BindFunctionTable(HWA_DEVICE_LOCATION* location, TEVO_ADAPTER_NODE* node);
HWA_STATUS _TevoModule3BindFunctionTable(HWA_DEVICE_LOCATION* location, TEVO_ADAPTER_NODE* node);
HWA_STATUS _TevoModule4BindFunctionTable(HWA_DEVICE_LOCATION* location, TEVO_ADAPTER_NODE* node);
HWA_STATUS _TevoModule5BindFunctionTable(HWA_DEVICE_LOCATION* location, TEVO_ADAPTER_NODE* node);
HWA_STATUS _TevoModule6BindFunctionTable(HWA_DEVICE_LOCATION* location, TEVO_ADAPTER_NODE* node);
HWA_STATUS _TevoModule7BindFunctionTable(HWA_DEVICE_LOCATION* location, TEVO_ADAPTER_NODE* node);
HWA_STATUS _TevoModule9BindFunctionTable(HWA_DEVICE_LOCATION* location, TEVO_ADAPTER_NODE* node);

typedef HWA_STATUS (*TEVO_BINDING_STUB)(HWA_DEVICE_LOCATION* location, TEVO_ADAPTER_NODE* node);
#define TEVO_BINDING_STUB_COUNT 9u
extern const TEVO_BINDING_STUB _TevoBindingStubs[TEVO_BINDING_STUB_COUNT];
