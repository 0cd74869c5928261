// The simulated 100-gigabit shared code's hardware structure, one per controller. The glue allocates it
// zero-filled at the head of its adapter record and fills the back pointer and the ids before any
// shared-code call.
#pragma once
#include "hwadevice.h"
#include "lorvex_controlq.h"
#include "lorvex_osdep.h"

// The shared code's classification of a device (lorvex_set_mac_type).
enum lorvex_mac_type : u32 {
    LORVEX_MAC_UNKNOWN = 0,
    LORVEX_MAC_SIMULATED = 1, // the simulated controller
};

struct lorvex_hw {
    HWA_ADAPTER_HANDLE back; // every register access and DMA allocation goes through it
    lorvex_ctl_q_info aq;
    u32 mac_type; // lorvex_mac_type

    // versions read at each AdminQ start
    u8 api_branch;
    u8 api_maj_ver;
    u8 api_min_ver;
    u8 api_patch;
    u8 fw_maj_ver;
    u8 fw_min_ver;
    u32 fw_build;

    u16 device_id;
    u16 vendor_id;
    u16 subsystem_device_id;
    u16 subsystem_vendor_id;
    u8 revision_id;
    u8 pf_id;

    // NVM information (lorvex_init_nvm)
    u32 zizare_id;       // word 0x2E << 16 | word 0x2D
    u32 oem_ver;         // words (boot configuration + 131) << 16 | (boot configuration + 132)
    u32 sr_words;        // shadow-RAM size in words (65536 does not fit 16 bits)
    u16 dev_starter_ver; // word 0x18
    u8 blank_nvm_mode;   // no valid image is loaded
};
