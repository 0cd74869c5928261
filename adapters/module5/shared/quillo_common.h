// Recognising and resetting a 40-gigabit controller: the MAC type from the PCI ids, the port and PF
// numbers, the emulation-platform flag, the waits for global resets and the firmware, the PF software
// reset, quiescing interrupts and queues, the boot agent's mode, a few fixed settings and the PCI bus.
#pragma once
#include "quillo_type.h"

// Reset waits.
#define QUILLO_GLOBR_POLL_MS 100u
#define QUILLO_GLOBR_POLLS_PER_DELAY_UNIT 20u
#define QUILLO_GLOBR_MAX_POLLS 160u
#define QUILLO_FW_READY_POLLS 200u
#define QUILLO_FW_READY_POLL_MS 10u
#define QUILLO_PFR_POLLS 200u
#define QUILLO_EMU_PFR_POLL_MS 500u
#define QUILLO_EMU_RESET_SETTLE_MS 2000u
#define QUILLO_EMU_RESET_DELAY 8u

// 0, -11 for a device the shared code does not drive (another vendor, a VF, an unknown id), or the NVM
// set-up's -59 on blank flash (the caller goes on).
quillo_status_code quillo_init_shared_code(quillo_hw* hw);
// The MAC type of the record's device id (5 for an id of the vendor the table lacks); -11 with the type
// unchanged for another vendor.
quillo_status_code quillo_set_mac_type(quillo_hw* hw);
quillo_status_code quillo_pf_reset(quillo_hw* hw);
quillo_status_code quillo_poll_globr(quillo_hw* hw, u32 retryLimit);
void quillo_clear_hw(quillo_hw* hw);
void quillo_mark_tx_queue_disable(quillo_hw* hw, u32 queue, BOOLEAN flag);
quillo_status_code quillo_clear_pxe_mode(quillo_hw* hw);
// The fixed register settings; -1 when the NVM autoload is not done, -5 (nothing written) for a PF number
// beyond the device's PFs.
quillo_status_code quillo_configure_hw(quillo_hw* hw);
void quillo_set_pci_bus_info(quillo_hw* hw, u16 linkStatus);

// The shared MAC type of a device id of the vendor (5 for an id the table lacks).
u32 quillo_mac_type_of_device(u16 deviceId);
// The device-id table: the number of rows and row i's id and MAC type (for the branding check).
u32 quillo_device_table_rows(void);
u16 quillo_device_table_id(u32 row);
