// The register path of the gigabit shared code through the adapter's I/O-port window, for the chip
// files' reset writes of the older MACs. Kept apart because it calls into the module glue's port-I/O
// register operations; nothing is pulled into a program until one of these is called.
#include "hwatypes.h"
#include "vesk_osdep.h"

// The module glue's port-I/O register operations (offset to I/O base + 0, value through I/O base + 4).
HWA_STATUS _HwaKeltoReadMacRegister32PortIo(void* handle, u32 offset, u32* value);
HWA_STATUS _HwaKeltoWriteMacRegister32PortIo(void* handle, u32 offset, u32 value);

u32 vesk_read_csr_io(void* adapter, u32 reg) {
    u32 value = 0;
    (void)_HwaKeltoReadMacRegister32PortIo(adapter, reg, &value);
    return value;
}

s32 vesk_write_csr_io(void* adapter, u32 reg, u32 value) {
    return static_cast<s32>(_HwaKeltoWriteMacRegister32PortIo(adapter, reg, value));
}
