// Binding the family diagnostics to a diagnostics adapter node.
#include "tevofamily.h"

#include <cstring>

#include "hwaprim.h"
#include "hwastatus.h"
#include "module0/module0.h"
#include "module1/module1.h"
#include "module2/module2.h"
#include "module3/module3.h"
#include "module4/module4.h"
#include "module5/module5.h"
#include "module6/module6.h"
#include "module7/module7.h"
#include "module9/module9.h"

namespace {

// The stub of a module with a family fill.
HWA_STATUS BindFamily(BOOLEAN (*isDeviceSupported)(HWA_DEVICE_LOCATION*), u32 module,
                      HWA_DEVICE_LOCATION* location, TEVO_ADAPTER_NODE* node) {
    if (!isDeviceSupported(location)) {
        return HWA_WRONG_MODULE_FOR_DEVICE;
    }
    const TEVO_FAMILY_FILL fill = _TevoFamilyFills[module];
    return fill != NULL ? fill(node) : 0;
}

} // namespace

// The families whose diagnostics are part of this build: the gigabit, 10/100, first 10-gigabit,
// 10-gigabit, iWARP and switch-host families'.
TEVO_FAMILY_FILL _TevoFamilyFills[HWA_MODULE_COUNT] = {
    _TevoKeltoInitializeFunctionTable,  _TevoMirdoInitializeFunctionTable,
    _TevoSorvaInitializeFunctionTable,  _TevoTundroInitializeFunctionTable,
    _TevoBexelInitializeFunctionTable,  NULL,
    _TevoZandorInitializeFunctionTable,
};

HWA_STATUS _TevoModule0BindFunctionTable(HWA_DEVICE_LOCATION* location, TEVO_ADAPTER_NODE* node) {
    return BindFamily(_HwaModule0IsDeviceSupported, 0, location, node);
}

HWA_STATUS _TevoModule1BindFunctionTable(HWA_DEVICE_LOCATION* location, TEVO_ADAPTER_NODE* node) {
    return BindFamily(_HwaModule1IsDeviceSupported, 1, location, node);
}

HWA_STATUS _TevoModule2BindFunctionTable(HWA_DEVICE_LOCATION* location, TEVO_ADAPTER_NODE* node) {
    return BindFamily(_HwaModule2IsDeviceSupported, 2, location, node);
}

HWA_STATUS _TevoModule3BindFunctionTable(HWA_DEVICE_LOCATION* location, TEVO_ADAPTER_NODE* node) {
    return BindFamily(_HwaModule3IsDeviceSupported, 3, location, node);
}

HWA_STATUS _TevoModule4BindFunctionTable(HWA_DEVICE_LOCATION* location, TEVO_ADAPTER_NODE* node) {
    return BindFamily(_HwaModule4IsDeviceSupported, 4, location, node);
}

HWA_STATUS _TevoModule5BindFunctionTable(HWA_DEVICE_LOCATION* location, TEVO_ADAPTER_NODE* node) {
    return BindFamily(_HwaModule5IsDeviceSupported, 5, location, node);
}

HWA_STATUS _TevoModule6BindFunctionTable(HWA_DEVICE_LOCATION* location, TEVO_ADAPTER_NODE* node) {
    return BindFamily(_HwaModule6IsDeviceSupported, 6, location, node);
}

HWA_STATUS _TevoModule7BindFunctionTable(HWA_DEVICE_LOCATION* location, TEVO_ADAPTER_NODE* node) {
    return BindFamily(_HwaModule7IsDeviceSupported, 7, location, node);
}

// The programmable adapter has no diagnostics of its own: its devices bind with an empty table.
HWA_STATUS _TevoModule9BindFunctionTable(HWA_DEVICE_LOCATION* location, TEVO_ADAPTER_NODE* /*node*/) {
    return _HwaModule9IsDeviceSupported(location) ? 0 : HWA_WRONG_MODULE_FOR_DEVICE;
}

const TEVO_BINDING_STUB _TevoBindingStubs[TEVO_BINDING_STUB_COUNT] = {
    _TevoModule0BindFunctionTable, _TevoModule1BindFunctionTable, _TevoModule2BindFunctionTable,
    _TevoModule3BindFunctionTable, _TevoModule4BindFunctionTable, _TevoModule5BindFunctionTable,
    _TevoModule6BindFunctionTable, _TevoModule7BindFunctionTable, _TevoModule9BindFunctionTable,
};

HWA_STATUS _TevoAllocateFamilyContext(TEVO_ADAPTER_NODE* node, u32 bytes) {
    void* block = HwaAllocateMemory(bytes, __FILE__, __LINE__);
    node->FamilyContext = block;
    if (block == NULL) {
        return HWA_RESOURCE_ALLOCATION_FAILED;
    }
    std::memset(block, 0, bytes);
    return HWA_SUCCESS;
}
