// The 100-gigabit shared code's hardware structure, one per controller. The glue allocates it zero-filled
// as the head of its adapter record and fills the ids, the adapter handle and the mode flags before any
// shared-code call; each member group belongs to the code that sets it.
#pragma once
#include "hwadevice.h"
#include "lorvo_controlq.h"
#include "lorvo_osdep.h"

// The shared code's classification of a device (lorvo_set_mac_type).
enum lorvo_mac_type : u32 {
    LORVO_MAC_UNKNOWN = 0,
    LORVO_MAC_GROUP1 = 1, // first controller group
    LORVO_MAC_SWITCH = 2, // the switch-mode device
    LORVO_MAC_GROUP3 = 3, // second controller group
};

#define LORVO_MAX_VSI 768u
#define LORVO_MAX_SCHED_LAYERS 9u
#define LORVO_INVAL_VSI 255u

struct lorvo_port_info;
struct lorvo_switch_info;
struct lorvo_vsi_ctx;

struct lorvo_hw {
    HWA_ADAPTER_HANDLE back; // every register access, DMA allocation and DMA copy goes through it

    void* layer_info;           // scheduler layer resource table
    lorvo_port_info* port_info; // per-port records
    u64 debug_mask;             // the glue sets every bit
    u32 mac_type;               // lorvo_mac_type
    u16 pf_vsi_num;             // firmware number of the PF's VSI, LORVO_INVAL_VSI for none

    u16 device_id;
    u16 vendor_id;
    u16 subsystem_device_id;
    u16 subsystem_vendor_id;
    u8 revision_id;
    u8 pf_id;

    // scheduler parameters
    u16 max_burst_size;
    u8 num_tx_sched_layers;
    u8 num_tx_sched_phys_layers;
    u8 sw_entry_point_layer;
    u16 max_children[LORVO_MAX_SCHED_LAYERS];

    lorvo_list_entry agg_list; // aggregator bookkeeping

    lorvo_vsi_ctx* vsi_ctx[LORVO_MAX_VSI];
    u8 evb_veb; // switch mode: 1 unless the device is the switch-mode device

    // bus and NVM information
    u8 bus_device;
    u8 bus_func;
    u16 sr_words; // shadow-RAM size in words
    u8 blank_nvm_mode;

    lorvo_switch_info* switch_info;

    // control queues: 0 AdminQ, 1 sideband, 2 mailbox, 3 to 6 the further register sets
    lorvo_ctl_q_info cq[LORVO_CTL_Q_SLOTS];

    u8 full_init; // scheduler tree and transmit/receive are wanted

    // versions read at AdminQ start
    u8 api_branch;
    u8 api_maj_ver;
    u8 api_min_ver;
    u8 api_patch;
    u8 fw_branch;
    u8 fw_maj_ver;
    u8 fw_min_ver;
    u8 fw_patch;
    u32 fw_build;

    u8 itr_gran;
    u8 intrl_gran;
    u8 num_ports;
    u8 num_enabled_ports;

    // package
    void* seg;
    void* pkg_copy;
    u32 pkg_size;

    // mode flags
    u8 group1_dev;         // first controller group (set by lorvo_set_mac_type)
    u8 tools_queue;        // Tools-queue mode: firmware reached through the tools queue
    u8 ignore_api_version; // the AdminQ start does not refuse a newer firmware API
    u8 mac_type_2_dev;     // the switch-mode device (set by lorvo_set_mac_type)
    u8 recovery_mode;      // bring-up stops after NVM set-up
    u8 skip_reset;         // the bring-up does not reset the device
};

// Reads the vendor and device id of `hw` and sets its MAC type and device-group flags: -8 for another
// vendor, else 0 (an unlisted device id leaves MAC type 0).
lorvo_status lorvo_set_mac_type(lorvo_hw* hw);
