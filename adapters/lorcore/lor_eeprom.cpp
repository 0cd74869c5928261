// Shadow-RAM operations both 100-gigabit families' library glue performs alike.
#include "lor_eeprom.h"

#include "device_api.h"
#include "lor_nvm.h"

HWA_STATUS lor_read_zizare_id(HWA_ADAPTER_HANDLE handle, u32* id) {
    if (id == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    u16 low = 0;
    u16 high = 0;
    HWA_STATUS status = HwaReadEeprom16(handle, LOR_SR_ZIZARE_ID_LOW, &low);
    if (status == HWA_SUCCESS) {
        status = HwaReadEeprom16(handle, LOR_SR_ZIZARE_ID_HIGH, &high);
    }
    if (status != HWA_SUCCESS) {
        return status;
    }
    *id = static_cast<u32>(high) << 16 | low;
    return HWA_SUCCESS;
}

HWA_STATUS lor_write_zizare_id(HWA_ADAPTER_HANDLE handle, u32 id) {
    HWA_STATUS status = HwaWriteEeprom16(handle, LOR_SR_ZIZARE_ID_LOW, static_cast<u16>(id));
    if (status == HWA_SUCCESS) {
        status = HwaWriteEeprom16(handle, LOR_SR_ZIZARE_ID_HIGH, static_cast<u16>(id >> 16));
    }
    if (status == HWA_SUCCESS) {
        status = HwaUpdateEepromChecksum(handle);
    }
    return status;
}
