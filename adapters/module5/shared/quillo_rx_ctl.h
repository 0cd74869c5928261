// Receive-control registers: reached through the firmware where the firmware asks for it, directly
// otherwise, with a direct access as the fallback when the firmware path fails.
#pragma once
#include "quillo_type.h"

// Sends of one access while the firmware answers "try again" (code 8), 1 ms apart.
#define QUILLO_RX_CTL_SENDS 6u

u32 quillo_read_rx_ctl(quillo_hw* hw, u32 reg);
void quillo_write_rx_ctl(quillo_hw* hw, u32 reg, u32 value);

// ---- PF filter control ----
#define QUILLO_PF_FILTER_CONTROL 0x1C0AC0u // written through the receive-control accessors
#define QUILLO_PFQF_CTL_SIZE_A_MASK 0x1Fu  // bits 4:0
#define QUILLO_PFQF_CTL_SIZE_B_SHIFT 5u    // bits 9:5
#define QUILLO_PFQF_CTL_SIZE_B_MASK 0x3E0u
#define QUILLO_PFQF_CTL_SIZE_C_SHIFT 10u // bits 13:10
#define QUILLO_PFQF_CTL_SIZE_C_MASK 0x3C00u
#define QUILLO_PFQF_CTL_SIZE_D_SHIFT 14u // bits 15:14
#define QUILLO_PFQF_CTL_SIZE_D_MASK 0xC000u
#define QUILLO_PFQF_CTL_SELECTOR 0x10000u
#define QUILLO_PFQF_CTL_SWITCH_1 0x20000u
#define QUILLO_PFQF_CTL_SWITCH_2 0x40000u
#define QUILLO_PFQF_CTL_SWITCH_3 0x80000u
#define QUILLO_FILTER_SPACE 0xC20D0u // bits 15:0 the entries the size codes must fit in
#define QUILLO_FILTER_SPACE_MASK 0xFFFFu

// Largest size codes; code C gives 1024 << C entries, code D 512 << D.
#define QUILLO_FILTER_SIZE_A_MAX 10u
#define QUILLO_FILTER_SIZE_B_MAX 9u
#define QUILLO_FILTER_SIZE_C_MAX 5u
#define QUILLO_FILTER_SIZE_D_MAX 3u
#define QUILLO_FILTER_SELECTOR_ON 1u

struct quillo_filter_control_settings {
    u32 size_a;
    u32 size_b;
    u32 size_c;
    u32 size_d;
    u32 selector; // 1 sets the selector bit, anything else clears it
    u8 switch_1;  // a false switch leaves its bit as it was
    u8 switch_2;
    u8 switch_3;
};

// -5 for a code out of range, -26 when the codes need more entries than the device has; else 0.
quillo_status_code quillo_validate_filter_settings(quillo_hw* hw,
                                                   const quillo_filter_control_settings* settings);
// Validates, then rewrites the filter-control fields; bits 31:20 keep their value. -5 without settings.
quillo_status_code quillo_set_filter_control(quillo_hw* hw, const quillo_filter_control_settings* settings);

// Keeps transmit flow-control frames (ethertype 0x8808) from the VSI; a failure is only printed.
#define QUILLO_ETHERTYPE_FLOW_CONTROL 0x8808u
#define QUILLO_ETHERTYPE_FILTER_DROP_TX 0x000Bu
void quillo_add_filter_to_drop_tx_flow_control_frames(quillo_hw* hw, u16 seid);
