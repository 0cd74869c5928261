// The programmable adapter's OS layer.
#include "drisk_osdep.h"

#include <cstdarg>

#include "device_api.h"
#include "device_i.h"
#include "hwastatus.h"
#include "hwadebug.h"
#include "hwaprim.h"

void drisk_debug(drisk_hw* hw, u32 mask, const char* format, ...) {
    (void)hw;
    (void)mask;
    va_list args;
    va_start(args, format);
    lor_vprint(format, args);
    va_end(args);
}

u32 drisk_rd32(drisk_hw* hw, u32 reg) {
    // A read that fails answers all ones, as a device that no longer answers does: the lock and the
    // semaphores then read held, never free.
    u32 value = 0;
    if (HwaReadMacRegister32(hw->back, reg, &value) != HWA_SUCCESS) {
        return 0xFFFFFFFFu;
    }
    return value;
}

void drisk_wr32(drisk_hw* hw, u32 reg, u32 value) {
    _HwaWriteMacReg(hw->back, reg, value);
}

void drisk_usec_delay(u32 microseconds) {
    HwaDelayMicroseconds(microseconds);
}

void drisk_msec_delay(u32 milliseconds) {
    HwaDelayMilliseconds(milliseconds);
}
