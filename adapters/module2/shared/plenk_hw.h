// The Plenk shared code: the register-level layer of the first 10-gigabit controllers (family Sorva).
//
// One plenk_hw record per adapter, owned by the Sorva glue (the head of its family record). The layer
// knows the controller's register map (plenk_regs.h): initialisation and stop, the global reset, the
// optics module behind the MDIO lines, the link check over the lane-aligned 10-gigabit PCS, the
// receive-address and multicast tables, flow control, the statistics counters, loopback and the
// identification LED. It reaches the hardware only through the library's register functions with the
// adapter object the record points back to (plenk_osdep.h). The EEPROM half (the cached 64-word image and
// the Microwire protocol) is plenk_ee.h.
//
// Results marked bool are one byte, TRUE (1) or FALSE (0). Function entries print "Entering %s\n" at
// debug mask 0x10000; every other message goes out at mask 0x40 and starts with "<operation>: ".
#pragma once
#include "hwatypes.h"

struct HWA_ADAPTER_STRUCTURE;

// The family's four PCI device ids (vendor 0x6E2B), in ascending order. The optics module a board
// carries follows from the id its EEPROM holds (plenk_identify_phy).
#define SORVA_VENDOR_ID 0x6E2Bu
#define SORVA_DEVICE_ID_1 0x7B10u // optics VRM30815
#define SORVA_DEVICE_ID_2 0x7B11u // no known optics module
#define SORVA_DEVICE_ID_3 0x7B12u // optics VRM30615 or H7230, told apart by the module's vendor letters
#define SORVA_DEVICE_ID_4 0x7B13u // optics H7341

// The vendor name an optics module of the family's own make carries in MDIO registers 0x803A to 0x803E
// of device 1, one upper-case letter per register.
#define PLENK_XPAK_VENDOR_NAME "ORVAN"
#define PLENK_XPAK_VENDOR_FIRST_REGISTER 0x803Au
#define PLENK_XPAK_VENDOR_LETTERS 5u

#define PLENK_EEPROM_WORDS 64u

// Flow-control modes (fc_type).
enum plenk_fc_type : u32 {
    plenk_fc_off = 0,
    plenk_fc_receive = 1,
    plenk_fc_transmit = 2,
    plenk_fc_both = 3,
};

// Optics module types (phy_type).
enum plenk_phy_type : u32 {
    plenk_phy_type_none = 0,
    plenk_phy_type_h7230 = 1,
    plenk_phy_type_h7341 = 2,
    plenk_phy_type_vrm30615 = 3,
    plenk_phy_type_vrm30815 = 4,
};

// Loopback modes of plenk_set_loopback_mode.
enum plenk_loopback_mode : u32 {
    plenk_lbm_off = 0,
    plenk_lbm_mac = 1,
    plenk_lbm_invalid = 255,
};

// Bus codes of plenk_read_bus_info.
enum plenk_bus_type : u32 {
    plenk_bus_type_pci = 1,
    plenk_bus_type_pcix = 2,
};
enum plenk_bus_speed : u32 {
    plenk_bus_speed_33 = 1,
    plenk_bus_speed_66 = 2,
    plenk_bus_speed_100 = 3,
    plenk_bus_speed_133 = 4,
    plenk_bus_speed_reserved = 5,
};
enum plenk_bus_width : u32 {
    plenk_bus_width_32 = 1,
    plenk_bus_width_64 = 2,
};

// The MDIO device of the optics module's own registers.
#define PLENK_MDIO_PMA_DEVICE 1u

// The shared-code record; zero-filled when the glue allocates it.
struct plenk_hw {
    void* hw_addr;                  // the mapped register window (set by the glue; not used here)
    HWA_ADAPTER_STRUCTURE* back;    // the adapter object every register access passes on
    u32 fc_high_water;              // PLENK_FC_HIGH_THRESHOLD while transmit pause is on
    u32 fc_low_water;               // PLENK_FC_LOW_THRESHOLD while transmit pause is on
    u16 fc_pause_time;              // PLENK_PAUSE_TIME
    u8 fc_send_xon;                 // non-zero: PLENK_FC_LOW_THRESHOLD gets PLENK_FC_SEND_XON
    u32 fc_type;                    // plenk_fc_type
    u32 bus_speed;                  // plenk_bus_speed
    u32 bus_width;                  // plenk_bus_width
    u32 bus_type;                   // plenk_bus_type
    u32 phy_id;                     // what the glue's GetPhyId reports; nothing sets it
    u32 phy_device;                 // MDIO device of the glue's PHY register operations (1, 3 or 4)
    u32 mac_type;                   // 1 for the family's four devices, else 0 (set by the glue)
    u32 phy_type;                   // plenk_phy_type
    u32 mc_filter_type;             // 0 to 3: the multicast hash (plenk_hash_mc_addr)
    u32 num_mc_addrs;               // addresses of the last multicast-list update
    u8 curr_mac_addr[6];            // the station address, byte 0 first on the wire
    u8 link_up;                     // result of the last link check
    u8 adapter_stopped;             // non-zero while the hardware is stopped
    u16 device_id;                  // the device id of the EEPROM image (plenk_init_hw)
    u16 eeprom[PLENK_EEPROM_WORDS]; // the cached EEPROM image (plenk_ee.h)
    u32 last_lfc_count;             // statistics register 0x2190 at the last bad-link check
    u32 last_rfc_count;             // statistics register 0x2188 at the last bad-link check
};

// Resets the MAC, reloads the EEPROM, caches its image, identifies the optics, sets up the address
// tables, counters and flow control and checks the link. FALSE when the image fails its checksum or
// signature or no valid station address results.
BOOLEAN plenk_init_hw(plenk_hw* hw);
// Masks interrupts, stops both units and resets the MAC. FALSE when already stopped, else bit 26 of
// PLENK_DEVICE_CONTROL as read back after the reset.
BOOLEAN plenk_adapter_stop(plenk_hw* hw);
// Writes PLENK_CTRL_GLOBAL_RESET_VALUE, waits 1 ms and returns the register as read back; resets a
// VRM30815 optics module too.
u32 plenk_global_reset(plenk_hw* hw);
void plenk_reset_optics(plenk_hw* hw);
// The optics module type by device_id (and, for SORVA_DEVICE_ID_3, its vendor letters).
u32 plenk_identify_phy(plenk_hw* hw);
// 0 when the optics module carries PLENK_XPAK_VENDOR_NAME, 1 otherwise.
u32 plenk_identify_xpak_vendor(plenk_hw* hw);
// Sets link_up: link up with the lanes aligned, else the result of a link reset.
void plenk_check_for_link(plenk_hw* hw);
// VRM30815 only: TRUE when the local or remote fault count grew by more than 250 since the last check.
BOOLEAN plenk_check_for_bad_link(plenk_hw* hw);
// Resets the link and polls until it is up and aligned: up to 8 attempts and 1800 polls of 13 us.
BOOLEAN plenk_reset_link_and_wait(plenk_hw* hw);
void plenk_read_bus_info(plenk_hw* hw);
// FALSE when PLENK_STATUS reads all ones, which it never does on a live controller: the device no
// longer answers (its BARs are gone).
BOOLEAN plenk_device_answers(plenk_hw* hw);
void plenk_init_rx_addrs(plenk_hw* hw);
void plenk_rar_set(plenk_hw* hw, const u8* addr, u32 index);
BOOLEAN mac_addr_valid(const u8* addr);
// `count` addresses, each followed by `pad` bytes: the first two into receive-address entries 1 and 2,
// the rest into the multicast table.
void plenk_mc_addr_list_update(plenk_hw* hw, const u8* list, u32 count, u32 pad);
u32 plenk_hash_mc_addr(plenk_hw* hw, const u8* addr);
void plenk_set_mta_bit(plenk_hw* hw, u32 hash);
void plenk_write_aux_table(plenk_hw* hw, u32 index, u32 value);
void plenk_clear_aux_table(plenk_hw* hw);
// Programs PLENK_DEVICE_CONTROL, the pause time and the thresholds for fc_type; always TRUE.
BOOLEAN plenk_setup_fc(plenk_hw* hw);
// Reads (and so clears) the 60 statistics registers, unless the adapter is stopped.
void plenk_clear_hw_cntrs(plenk_hw* hw);
BOOLEAN plenk_set_loopback_mode(plenk_hw* hw, u32 mode);
BOOLEAN plenk_set_mac_loopback(plenk_hw* hw);
void plenk_set_led_on(plenk_hw* hw);
void plenk_set_led_off(plenk_hw* hw);
// Clause-45 MDIO through PLENK_MDIO_COMMAND and PLENK_MDIO_DATA. A poll that runs out is not reported.
u16 plenk_mdio_read(plenk_hw* hw, u16 reg_addr, u32 phy_addr, u32 device);
void plenk_mdio_write(plenk_hw* hw, u16 reg_addr, u32 phy_addr, u32 device, u16 data);
