// The register path of the gigabit shared code through the adapter's I/O-port window, for the chip
// files' reset writes of the older MACs: the device layer's address/data port route (offset to I/O
// base + 0, value through I/O base + 4), whatever route the adapter's table holds. Kept apart so that
// nothing of it is pulled into a program until one of these is called.
#include "device_i.h"
#include "hwatypes.h"
#include "vesk_osdep.h"

u32 vesk_read_csr_io(void* adapter, u32 reg) {
    u32 value = 0;
    (void)_HwaReadMacRegister32PortIo(adapter, reg, &value);
    return value;
}

s32 vesk_write_csr_io(void* adapter, u32 reg, u32 value) {
    return static_cast<s32>(_HwaWriteMacRegister32PortIo(adapter, reg, value));
}
