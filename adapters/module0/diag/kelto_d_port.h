// What the gigabit family's diagnostics decide by: a node's adapter as the gigabit module sees it, and
// the few device ids and parts the tests treat specially. Every gigabit test area and the binding that
// installs them (kelto_d.h) share these; the binding includes the areas, and the areas only this file.
//
// Diagnostics-layer code: compiled into the diagnostics library beside the gigabit binding.
#pragma once
#include "hwatypes.h"
#include "tevoapi.h"
#include "tevodiag.h"
#include "tevofamily.h"
#include "../kelto_mactypes.h"

// The RMGT device: its EEPROM word 0x10 says whether the manageability test applies.
#define TEVO_KELTO_DEVICE_ID_RMGT 0xB1C4u
// A g107 device whose ports run the external loopback and TDR tests whatever their media says.
#define TEVO_KELTO_DEVICE_ID_EXTERNAL_TESTS 0xB1D2u
// EEPROM word of the RMGT device and its two bits that both must be set for test 16.
#define TEVO_KELTO_RMGT_EEPROM_WORD 0x10u
#define TEVO_KELTO_RMGT_EEPROM_BITS 0x000Cu
// Offload capabilities that the IEEE 1588 master and slave tests need (time sync and bit 27).
#define TEVO_KELTO_TIMESYNC_MODE_OFFLOADS 0x08010000u
// What a register read gives once the adapter's register window no longer answers: never a result.
#define TEVO_KELTO_NO_ANSWER 0xFFFFFFFFu

struct vesk_hw;

// What the binding decides by: the adapter as the gigabit module sees it.
struct KeltoPort {
    HWA_ADAPTER_HANDLE handle;
    u32 mac;           // library MAC type (HWA_KELTO_MAC_TYPE)
    u32 media;         // HwaGetMediaType, HWA_MEDIA_UNKNOWN when not read
    u32 phyType;       // vesk_phy_type of the shared code's record
    const vesk_hw* hw; // NULL when the adapter has no gigabit record
};

// The gigabit record of an adapter: NULL for a NULL handle, an adapter of another module or one without
// a gigabit interface.
vesk_hw* _TevoKeltoHardwareOf(HWA_ADAPTER_HANDLE handle);

// The port a gigabit fill's rows decide by (the fill context's family record).
inline const KeltoPort& _TevoKeltoPortOf(const TEVO_FILL_CONTEXT* context) {
    return *static_cast<const KeltoPort*>(context->Family);
}

// Conditions of the gigabit fill rows: the controller has `capability`; it lacks it.
template <HWA_KELTO_CAPABILITY capability> BOOLEAN _TevoKeltoHas(const TEVO_FILL_CONTEXT* context) {
    return _HwaKeltoMacHas(context->Mac, capability);
}
template <HWA_KELTO_CAPABILITY capability> BOOLEAN _TevoKeltoLacks(const TEVO_FILL_CONTEXT* context) {
    return !_HwaKeltoMacHas(context->Mac, capability);
}
