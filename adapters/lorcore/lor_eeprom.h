// Shadow-RAM operations both 100-gigabit families' library glue performs alike, through the device API.
#pragma once
#include "hwastatus.h"
#include "hwatypes.h"

// The 32-bit ZIzare id in its two shadow-RAM words (LOR_SR_ZIZARE_ID_LOW, _HIGH): HWA_PARAMETER_INVALID
// without `id`, else the first failed read; `*id` is set only when both words were read.
HWA_STATUS lor_read_zizare_id(HWA_ADAPTER_HANDLE handle, u32* id);
// Low word, high word, then the checksum; stops at the first failure and returns it.
HWA_STATUS lor_write_zizare_id(HWA_ADAPTER_HANDLE handle, u32 id);
