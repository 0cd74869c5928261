// Status codes and the status-text registry.
#pragma once
#include "hwatypes.h"

#define HWA_SUCCESS 0u
#define HWA_PARAMETER_INVALID 1u
#define HWA_STATUS_REGISTRY_SIZE 1000

struct HWA_STATUS_REGISTRY_ENTRY {
    BOOLEAN InUse;
    HWA_STATUS Code;
    const char* Text;
};

// Composes severity << 30 | 0x08600000 | facility << 16 | code and registers the text for it the
// first time the code is made.
HWA_STATUS HwaMakeStatusCode(u32 severity, u32 facility, u32 code, const char* text);
// "Success" for 0, "A parameter was invalid" for 1, the registered text, or NULL.
const char* HwaGetStatusText(HWA_STATUS status);
