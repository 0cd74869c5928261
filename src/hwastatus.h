// Status codes and the status-text registry.
//
// A composed code is severity << 30 | 0x08600000 | facility << 16 | code. The library's own facility
// is 0xA (errors 0xC86Axxxx, warnings 0x086Axxxx); the diagnostics library uses 0xB. 0 is success and
// the bare value 1 means that a parameter was invalid; neither is a composed code.
//
// Every code the library returns has one name, given in hwastatus.def together with its value and
// registry text; the diagnostics library's codes are in tevostatus.def. Code uses the names, never the
// numbers.
#pragma once
#include "hwatypes.h"

#define HWA_SUCCESS 0u
#define HWA_PARAMETER_INVALID 1u
#define HWA_STATUS_REGISTRY_SIZE 1000
// Rows 0 .. HWA_STATUS_BUILTIN_COUNT-1 hold the library's own codes from the start (the registered rows
// of hwastatus.def; hwastatus.cpp checks the count).
#define HWA_STATUS_BUILTIN_COUNT 167

#define HWA_SEVERITY_SUCCESS 0u
#define HWA_SEVERITY_ERROR 3u
#define HWA_FACILITY_LIBRARY 0xAu
#define HWA_FACILITY_DIAGNOSTICS 0xBu

// The named codes, one per row of hwastatus.def (HWA_ADAPTER_HANDLE_INVALID, HWA_NOT_IMPLEMENTED, ...).
#define HWA_STATUS_ROW(name, value, text) inline constexpr HWA_STATUS name = value;
#define HWA_STATUS_UNREGISTERED(name, value) inline constexpr HWA_STATUS name = value;
#include "hwastatus.def"

struct HWA_STATUS_REGISTRY_ENTRY {
    BOOLEAN InUse;
    HWA_STATUS Code;
    const char* Text; // never copied or freed: it must live as long as the process
};

// The process-wide registry. Rows are only ever added, so the rows in use form one unbroken run from
// row 0. Read it through HwaGetStatusText; it is visible for inspection only.
extern HWA_STATUS_REGISTRY_ENTRY HwaStatusRegistry[HWA_STATUS_REGISTRY_SIZE];

// Composes the code and registers 'text' for it the first time the code is made; later calls with
// another text change nothing. A full registry registers nothing. Returns the composed code always.
HWA_STATUS HwaMakeStatusCode(u32 severity, u32 facility, u32 code, const char* text);
// "Success" for 0, "A parameter was invalid" for 1, the registered text, or NULL for a code without a row.
const char* HwaGetStatusText(HWA_STATUS status);
