// The 40-gigabit shared hardware code: its result codes, the capability flags the firmware's API version
// switches on, the admin-queue records and the hardware record of one controller (`quillo_hw`).
//
// The record is the first member of the module's adapter block; the module zeroes it, fills the identity
// fields, the admin-queue sizes and the modes, and passes its address to every shared-code operation. The
// shared code reaches the device only through the library adapter object in `back`: registers through
// the adapter's register slots, memory and DMA through the OS layer (quillo_osdep.h).
#pragma once
#include "hwatypes.h"

struct quillo_hw;

// ---- result codes -----------------------------------------------------------------------------------------
// A signed 32-bit result: 0 success, every failure negative. This is the one table of the values.
typedef s32 quillo_status_code;
enum : s32 {
    QUILLO_STATUS_OK = 0,
    QUILLO_STATUS_FAILURE = -1,               // generic failure; NVM range checks; NVM autoload not done
    QUILLO_STATUS_NVM_CHECKSUM = -2,          // stored checksum differs, or a read failed while summing
    QUILLO_STATUS_CONFIG_ERROR = -4,          // a needed size, pointer or setting is zero or unset
    QUILLO_STATUS_BAD_PARAMETER = -5,         // an argument is missing or out of range
    QUILLO_STATUS_UNSUPPORTED_OPERATION = -7, // no method for the operation on this device
    QUILLO_STATUS_BAD_MAC_ADDRESS = -10,      // zero or group MAC address
    QUILLO_STATUS_DEVICE_UNSUPPORTED = -11,   // vendor or MAC type not supported, or feature missing
    QUILLO_STATUS_RESET_FAILED = -15,         // a global or PF reset did not complete
    QUILLO_STATUS_NO_MEMORY = -18,            // an allocation failed
    QUILLO_STATUS_BAD_POINTER = -19,          // host-memory-cache record missing or bad signature
    QUILLO_STATUS_BAD_BUFFER_SIZE = -26,      // command buffer larger than the queue's buffers
    QUILLO_STATUS_AQ_NOT_READY = -32,         // the admin queue is not set up
    QUILLO_STATUS_TIMEOUT = -37,              // a register poll ran out
    QUILLO_STATUS_BAD_SD_INDEX = -45,         // host memory cache: segment descriptor index
    QUILLO_STATUS_BAD_PD_INDEX = -46,         // host memory cache: page descriptor index
    QUILLO_STATUS_BAD_SD_TYPE = -47,          // host memory cache: segment descriptor type
    QUILLO_STATUS_BAD_HMC_OBJECT_INDEX = -49, // host memory cache: object index
    QUILLO_STATUS_BAD_HMC_OBJECT_COUNT = -50, // host memory cache: object count
    QUILLO_STATUS_AQ_ERROR = -53,             // firmware error, error event, register not taken, bad rx head
    QUILLO_STATUS_AQ_TIMEOUT = -54,           // the firmware did not complete a command in time
    QUILLO_STATUS_LIST_TOO_SHORT = -55,       // the caller's list has no room for all results
    QUILLO_STATUS_AQ_FULL = -56,              // no free send slot, or the head register out of range
    QUILLO_STATUS_AQ_NO_EVENT = -57,          // the receive queue holds no event
    QUILLO_STATUS_NVM_BLANK_MODE = -59,       // the flash holds no valid image
    QUILLO_STATUS_NOT_IMPLEMENTED = -60,      // the firmware does not implement the command
    QUILLO_STATUS_DIAG_FAILED = -62,          // a self test found a fault
    QUILLO_STATUS_BUSY = -63,                 // firmware busy; queue already (not) set up; entry in use
    QUILLO_STATUS_NOT_ALLOWED = -64,          // firmware too old; entry not prepared for removal
    QUILLO_STATUS_FW_API_TOO_NEW = -65,       // firmware API major version 2 or more
    QUILLO_STATUS_AQ_CRITICAL = -66,          // the send queue reports a critical error
    QUILLO_STATUS_RESOURCE_HELD = -67,        // the firmware answered code 10 to a resource request
};

// Firmware return codes the shared code tests (the descriptor's return value).
#define QUILLO_AQ_RC_OK 0u
#define QUILLO_AQ_RC_ENOSYS 3u  // command not implemented
#define QUILLO_AQ_RC_EIO 5u     // the firmware cannot serve the request (I/O error)
#define QUILLO_AQ_RC_EAGAIN 8u  // try again later
#define QUILLO_AQ_RC_EEXIST 10u // resource already owned
#define QUILLO_AQ_RC_EBUSY 12u  // busy (a resource's holder still has it)
#define QUILLO_AQ_RC_ENOSPC 16u // no room for every entry: the results still say how far it got

// ---- MAC types -------------------------------------------------------------------------------------------
enum quillo_mac_type : u32 {
    QUILLO_MAC_UNKNOWN = 0, // not set yet
    QUILLO_MAC_G1 = 1,      // first-generation PF
    QUILLO_MAC_G1_VF = 2,   // first-generation VF
    QUILLO_MAC_G2 = 3,      // second-generation (RDMA-capable) PF
    QUILLO_MAC_G2_VF = 4,   // second-generation VF
    QUILLO_MAC_GENERIC = 5, // a device of the vendor that the table does not list
};

// ---- capability flags (`flags`), set from the MAC type and the firmware API version, never cleared ----
#define QUILLO_FLAG_SR_READ_BY_AQ 0x01ull           // shadow-RAM reads by NVM read commands
#define QUILLO_FLAG_SWITCH_TAG_VALUES 0x02ull       // switch configuration carries the tag values
#define QUILLO_FLAG_PHY_ACCESS_BY_AQ 0x04ull        // external PHY registers by admin-queue commands
#define QUILLO_FLAG_CMD_0303_ALLOWED 0x10ull        // command 0x0303 may be sent
#define QUILLO_FLAG_LLDP_PERSISTENT_CONTROL 0x20ull // persistent LLDP stop/start and restore
#define QUILLO_FLAG_MDIO_IF_SELECTION 0x40ull       // PHY register commands name the MDIO interface
#define QUILLO_FLAG_MAC_DROP_MODE 0x80ull           // MAC configuration may set its drop-mode bit

// ---- memory records of the OS layer
// ------------------------------------------------------------------------
struct quillo_dma_mem {
    void* va; // DMA memory: reached only through the OS layer's copy and fill hooks
    u64 pa;
    u32 size;
};

struct quillo_virt_mem {
    void* va;
    u32 size;
};

// Memory kinds the shared code names when it allocates (the OS layer ignores them).
enum quillo_memory_type : u32 {
    QUILLO_MEM_ARQ_BUF = 0,
    QUILLO_MEM_ASQ_BUF = 1,
    QUILLO_MEM_ARQ_RING = 3,
    QUILLO_MEM_ASQ_RING = 4,
    QUILLO_MEM_HMC_PAGE = 5, // the LAN host memory cache's pages
};

// ---- the admin-queue descriptor and its records
// ------------------------------------------------------------
#define QUILLO_AQ_DESC_SIZE 32u

// The 32-byte descriptor shared with the firmware, little-endian. Bytes 16-31 carry each command's direct
// parameters (the command tables address them by byte position, quillo_aq_cmd.h).
struct quillo_aq_desc {
    u16 flags;
    u16 opcode;
    u16 datalen;
    u16 retval;
    u32 cookie_high;
    u32 cookie_low;
    u32 param0;
    u32 param1;
    u32 addr_high;
    u32 addr_low;
};
static_assert(sizeof(quillo_aq_desc) == QUILLO_AQ_DESC_SIZE, "the descriptor is 32 bytes");

// Descriptor flags.
#define QUILLO_AQ_FLAG_EVENT_ERROR 0x0004u  // an event that carries an error
#define QUILLO_AQ_FLAG_LARGE_BUFFER 0x0200u // the buffer is larger than 512 bytes
#define QUILLO_AQ_FLAG_BUFFER_IN 0x0400u    // the firmware reads the buffer
#define QUILLO_AQ_FLAG_INDIRECT 0x1000u     // a buffer is attached
#define QUILLO_AQ_FLAG_DEFAULT 0x2000u      // every command the family builds
// A buffer longer than this gets the large-buffer flag.
#define QUILLO_AQ_LARGE_BUFFER_BYTES 512u

typedef void (*quillo_aq_callback)(quillo_hw* hw, quillo_aq_desc* desc);

// Optional per-command details (host memory).
struct quillo_asq_cmd_details {
    quillo_aq_callback callback; // called with the completed descriptor when its slot is reclaimed
    u64 cookie;
    u16 flags_ena;
    u16 flags_dis;
    u8 async;
    u8 postpone;
    quillo_aq_desc* wb_desc; // receives the written-back descriptor
};

// One queue.
struct quillo_aq_ring {
    quillo_virt_mem dma_head; // one quillo_dma_mem per entry (the buffers)
    quillo_dma_mem desc_buf;  // the descriptor ring
    quillo_virt_mem cmd_buf;  // command details, send queue only
    quillo_dma_mem* r_array;  // the first buffer record
    u16 count;                // entries; 0 while the queue is not set up
    u16 next_to_use;
    u16 next_to_clean;
    u32 head;
    u32 tail;
    u32 len;
    u32 bah;
    u32 bal;
};

struct quillo_adminq_info {
    quillo_aq_ring arq;
    quillo_aq_ring asq;
    u32 asq_cmd_timeout; // microseconds
    u16 num_arq_entries;
    u16 num_asq_entries;
    u16 arq_buf_size;
    u16 asq_buf_size;
    u16 fw_maj_ver;
    u16 fw_min_ver;
    u32 fw_build;
    u16 api_maj_ver;
    u16 api_min_ver;
    u32 asq_spinlock; // lock hooks: nothing to lock (one thread per adapter)
    u32 arq_spinlock;
    u32 asq_last_status; // firmware return code of the last command sent
    u32 arq_last_status; // return value of the last event taken
    u8 tools_mode;       // the Tools queue is in use
    u8 api_check_override;
};

// One event taken from the receive queue.
struct quillo_arq_event {
    quillo_aq_desc desc;
    u16 msg_len; // bytes copied into the buffer
    u16 buf_len; // the buffer's capacity, set by the caller
    u8* msg_buf; // may be NULL
};

// ---- link status
// --------------------------------------------------------------------------------------------
struct quillo_link_status {
    u32 phy_type;
    u32 link_speed;
    u8 link_info;
    u8 an_info;
    u8 req_fec_info;
    u8 fec_info;
    u8 ext_info;
    u8 loopback;
    u8 lse_enable;
    u8 reserved1;
    u16 max_frame_size;
    u8 crc_enable;
    u8 pacing;
    u8 reserved2;
    u8 module_type[3];
};

// ---- capability blocks (filled by capability discovery)
// ------------------------------------------------------
#define QUILLO_CAPABILITY_PINS 30u
struct quillo_capabilities {
    u32 switch_mode;
    u32 management_mode;
    u32 mng_protocols_over_mctp;
    u32 npar_enable;
    u32 os2bmc;
    u32 valid_functions;
    u8 sr_iov_1_1;
    u8 vmdq;
    u8 evb_802_1_qbg;
    u8 evb_802_1_qbh;
    u8 dcb;
    u8 fcoe;
    u8 iscsi;
    u8 flex10_enable;
    u8 flex10_capable;
    u32 flex10_mode;
    u32 flex10_status;
    u8 sec_rev_disabled;
    u8 update_disabled;
    u8 mgmt_cem;
    u8 ieee_1588;
    u8 iwarp;
    u8 stsr;
    u32 stsr_filters_guaranteed;
    u32 stsr_filters_best_effort;
    u8 rss;
    u32 rss_table_size;
    u32 rss_table_entry_width;
    u8 led[QUILLO_CAPABILITY_PINS];
    u8 sdp[QUILLO_CAPABILITY_PINS];
    u32 num_vfs;
    u32 vf_base_id;
    u32 num_vsis;
    u32 num_rx_qp;
    u32 num_tx_qp;
    u32 base_queue; // the PF's first absolute queue
    u32 num_msix_vectors;
    u32 num_msix_vectors_vf;
    u32 mdio_port_num;
    u32 mdio_port_mode;
    u32 enabled_tcmap;
    u32 maxtc;
    u64 wr_csr_prot;
    u8 apm_wol_support;
    u8 acpi_prog_method;
    u8 proxy_support;
};

// ---- the LAN host memory cache's bookkeeping (quillo_lan_hmc.h) ----------------------------------------
// Object kinds; the whole LAN area is kind 0 (its count and maximum the sums of the others).
enum quillo_hmc_lan_rsrc_type : u32 {
    QUILLO_HMC_LAN_FULL = 0,
    QUILLO_HMC_LAN_TX = 1,
    QUILLO_HMC_LAN_RX = 2,
    QUILLO_HMC_FCOE_CTX = 3,
    QUILLO_HMC_FCOE_FILT = 4,
    QUILLO_HMC_LAN_MAX = 5,
};

enum quillo_sd_entry_type : u32 {
    QUILLO_SD_TYPE_INVALID = 0,
    QUILLO_SD_TYPE_PAGED = 1,
    QUILLO_SD_TYPE_DIRECT = 2,
};

struct quillo_hmc_obj_info {
    u64 base;    // byte offset in the LAN area
    u32 max_cnt; // what the hardware allows
    u32 cnt;     // what the caller asked for
    u64 size;    // bytes per object
};

// A backing page: a direct SD's page, or the page one PD names.
struct quillo_hmc_bp {
    u32 entry_type; // quillo_sd_entry_type
    quillo_dma_mem addr;
    u32 sd_pd_index; // the SD index (direct) or the page index over the whole area (PD)
    u32 ref_cnt;
};

struct quillo_hmc_pd_entry {
    quillo_hmc_bp bp;
    u32 sd_index;
    u8 rsrc_pg; // the page is the caller's and is not freed here
    u8 valid;
};

struct quillo_hmc_pd_table {
    quillo_dma_mem pd_page_addr; // the 4 KB page of 512 PDs the hardware reads
    quillo_hmc_pd_entry* pd_entry;
    quillo_virt_mem pd_entry_virt_mem; // 512 records
    u32 ref_cnt;                       // valid PDs
};

struct quillo_hmc_sd_entry {
    u32 entry_type; // quillo_sd_entry_type
    u8 valid;       // the hardware has been told
    union {
        quillo_hmc_pd_table pd_table;
        quillo_hmc_bp bp;
    } u;
};

struct quillo_hmc_sd_table {
    quillo_virt_mem addr; // holds sd_entry
    u32 sd_cnt;
    u32 use_cnt; // SDs holding backing memory
    quillo_hmc_sd_entry* sd_entry;
};

struct quillo_hmc_info {
    u32 signature; // QUILLO_HMC_INFO_SIGNATURE once initialised
    u8 hmc_fn_id;
    u16 first_sd_index;
    quillo_hmc_obj_info* hmc_obj; // QUILLO_HMC_LAN_MAX records, by kind
    quillo_virt_mem hmc_obj_virt_mem;
    quillo_hmc_sd_table sd_table;
};
#define QUILLO_HMC_INFO_SIGNATURE 0x484D5347u // "GSMH" in memory

// ---- the hardware record ----------------------------------------------------------------------------------

struct quillo_module_hooks; // quillo_osdep.h: the module's operations the shared code calls back

struct quillo_bus_info {
    u32 speed; // MT/s: 2500, 5000, 8000, else 0
    u32 width; // lanes: 1, 2, 4, 8, else 0
    u32 type;  // 3 once set (PCI Express)
    u16 func;
    u16 device;
};
#define QUILLO_BUS_TYPE_PCI_EXPRESS 3u

struct quillo_nvm_info {
    u64 hw_semaphore_timeout; // until when the NVM resource is held: firmware ms × 1000 + timer at grant
    u32 timeout;              // the longest wait for the resource, in ms
    // Shadow RAM size in words. 32 bits wide: the largest exponent gives 65536 words.
    u32 sr_size;
    u8 blank_nvm_mode;
    u16 version; // word 0x18
    u32 eetrack; // words 0x2E:0x2D
    u32 oem_ver; // words P+0x83:P+0x84, P = word 0x17
};
#define QUILLO_NVM_TIMEOUT_MS 18000u

struct quillo_hw {
    u8* hw_addr; // the mapped register window (registers are reached through `back`)
    void* back;  // the library adapter (HWA_ADAPTER_HANDLE) that owns the record

    quillo_link_status link_info;
    quillo_link_status link_info_old;
    u8 get_link_info; // refresh the link status on the next read
    u32 media_type;
    u64 phy_types;

    u32 mac_type; // quillo_mac_type
    u8 emulation_platform;
    quillo_bus_info bus;
    quillo_nvm_info nvm;
    u32 fc_current;
    u32 fc_requested;

    u16 device_id;
    u16 vendor_id;
    u16 subsystem_device_id;
    u16 subsystem_vendor_id;
    u8 revision_id;
    u8 port;
    u8 adapter_stopped;

    quillo_capabilities dev_caps;
    quillo_capabilities func_caps;

    u8 pf_id;
    u16 partition_id;
    u16 num_partitions;
    u16 num_ports;

    quillo_adminq_info aq;

    u16 num_wol_proxy_filters;
    u16 wol_proxy_vsi_seid;
    u64 flags; // QUILLO_FLAG_*
    u16 switch_tag;
    u16 first_tag;
    u16 second_tag;
    u32 debug_mask; // categories of the admin-queue descriptor dump

    // The module's operations the shared code calls back (Tools queue re-acquire, EMP-reset wait, base-driver
    // pass-through, register write through the firmware); the module sets it at open. NULL, or an empty
    // slot, means the module offers none: see quillo_osdep.h for what the shared code does then.
    const quillo_module_hooks* module;

    quillo_hmc_info hmc; // the LAN host memory cache of the queue contexts (quillo_lan_hmc.h)
};
