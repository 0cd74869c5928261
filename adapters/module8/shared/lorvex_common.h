// The simulated 100-gigabit shared code's common part: the device classification, the bring-up, the
// resets and their waits, the firmware resource locks (0x0008, 0x0009), the driver version (0x0002) and
// the part-number string.
#pragma once
#include "lorvex_type.h"

#define LORVEX_AQC_OPC_REQ_RES 0x0008u
#define LORVEX_AQC_OPC_RELEASE_RES 0x0009u

// Reset kinds of lorvex_reset.
#define LORVEX_RESET_PF 1u
#define LORVEX_RESET_CORE 2u
#define LORVEX_RESET_GLOBAL 3u
#define LORVEX_RESET_EMP 4u

// The driver version the firmware may be told (0x0002).
struct lorvex_driver_ver {
    u8 major_ver;
    u8 minor_ver;
    u8 build_ver;
    u8 subbuild_ver;
    u8 driver_string[32];
};

// 0 and MAC type 1 for the simulated controller, 0 for any other device of the vendor; another vendor
// gives -8 and leaves the MAC type as it was.
lorvex_status lorvex_set_mac_type(lorvex_hw* hw);
lorvex_status lorvex_init_hw(lorvex_hw* hw);
lorvex_status lorvex_reset(lorvex_hw* hw, u32 kind);
lorvex_status lorvex_wait_global_reset(lorvex_hw* hw);
lorvex_status lorvex_reset_pf(lorvex_hw* hw);

lorvex_status lorvex_acquire_res(lorvex_hw* hw, u16 res, u16 access);
void lorvex_release_res(lorvex_hw* hw, u16 res);
lorvex_status lorvex_aq_req_res(lorvex_hw* hw, u16 res, u16 access, u8 sdp_number, u32* timeout,
                                lorvex_aq_cmd_details* cd);
lorvex_status lorvex_aq_release_res(lorvex_hw* hw, u16 res, u8 sdp_number, lorvex_aq_cmd_details* cd);
lorvex_status lorvex_aq_send_driver_version(lorvex_hw* hw, const lorvex_driver_ver* dv,
                                            lorvex_aq_cmd_details* cd);
// The part number from the fixed flag word 0x15 and pointer word 0x16 of the shadow RAM.
lorvex_status lorvex_read_pba_string(lorvex_hw* hw, u8* pba_num, u32 pba_num_size);
