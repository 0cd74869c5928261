// The generic layer of the 10-gigabit shared code: the one path by which the shared code reaches the
// device (registers through the adapter object in `back`), the entry trace and messages, the generic
// operation filler that every physical function's filler runs first, and the generic part-number
// readers.
#pragma once
#include "hwadebug.h"
#include "tundro_type.h"

// Entry trace and messages: every routine prints "Entering <name>" at HWA_DEBUG_FUNCTION_ENTRY on entry,
// and its messages as "<name>: text" at HWA_DEBUG_SHARED_CODE.
#define TUNDRO_ENTER() HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering %s\n", __func__)
#define TUNDRO_MSG(fmt, ...)                                                                                 \
    HwaMaskedDebugPrint(HWA_DEBUG_SHARED_CODE, "%s: " fmt, __func__ __VA_OPT__(, ) __VA_ARGS__)

// ---- register access ----------------------------------------------------------------------------------
// Through the library's 32-bit register read and write of the adapter in `back` (the route the module
// chose). A read whose access fails answers 0; a write's status is not looked at. A flush is a read of
// the device status register.
u32 tundro_read_reg(tundro_hw* hw, u32 reg);
void tundro_write_reg(tundro_hw* hw, u32 reg, u32 value);
void tundro_write_flush(tundro_hw* hw);

// ---- the generic filler ---------------------------------------------------------------------------------
// The operations every physical function shares, put into a fresh record before the MAC type's own
// filler replaces what its chip does differently. Returns 0.
s32 tundro_init_ops_generic(tundro_hw* hw);
// The station address of receive-address entry 0 (bytes 0-3 low register, 4-5 high, low byte first).
s32 tundro_get_mac_addr_generic(tundro_hw* hw, u8* addr);

// ---- part number ----------------------------------------------------------------------------------------
// NVM words 0x15 and 0x16 hold the printed-board part number: as a number, or (0xFAFA in word 0x15) as
// a string in the block word 0x16 points to. Both read through eeprom.ops.read.
#define TUNDRO_NVM_PBA_WORD_0 0x15u
#define TUNDRO_NVM_PBA_WORD_1 0x16u
#define TUNDRO_NVM_PBA_PTR_GUARD 0xFAFAu
// The numeric form: word 0x15 << 16 | word 0x16; TUNDRO_NOT_IMPLEMENTED when the NVM holds a string.
s32 tundro_read_pba_num_generic(tundro_hw* hw, u32* pba_num);
// The string form into `pba` (at most `size` bytes, terminated).
s32 tundro_read_pba_string_generic(tundro_hw* hw, u8* pba, u32 size);

// ---- MAC information the fillers share ------------------------------------------------------------------
// The table sizes and queue counts of a MAC (receive-address entries, transmit and receive queues,
// receive packet buffer in KB), the 128-word multicast and VLAN tables, and the limited-platform flag of
// the devices that run without the PHY steps.
void tundro_set_mac_info(tundro_hw* hw, u32 rar_entries, u32 tx_queues, u32 rx_queues, u32 rx_pb_kb);
// TRUE for the device ids of the limited platform (the last id of the t102, t104, t105, t106_x and
// t106_a groups).
bool tundro_is_limited_platform_device(u16 device_id);
// The generic operations the second and third generations (t102, t104) add to the generic set: relaxed
// ordering, the SAN MAC address and the identity words, the security receive path, the MAC link, the
// packet-buffer split and the pool, VLAN, unicast-table and anti-spoofing filters.
void tundro_init_ops_gen2(tundro_hw* hw);

// ---- software/firmware semaphores ----------------------------------------------------------------------
// The EEPROM semaphore (SMBI, then SWESMBI) of the software semaphore register: 0 or TUNDRO_ERR_EEPROM.
// Neither is taken nor released while `mac.reg_5010_writable` is set.
s32 tundro_get_eeprom_semaphore(tundro_hw* hw);
void tundro_release_eeprom_semaphore(tundro_hw* hw);
// A resource of the resource register (software bits = mask, firmware bits = mask << 5): 0, or
// TUNDRO_ERR_SWFW_SYNC when the EEPROM semaphore is not had or the resource stays held for 200 tries.
s32 tundro_acquire_swfw_sync(tundro_hw* hw, u32 mask);
void tundro_release_swfw_sync(tundro_hw* hw, u32 mask);
// Gives back `mask` through the release slot after an operation that ended with `status`: a success
// becomes TUNDRO_ERR_SWFW_SYNC when the device no longer answers, since the bits could not be given back.
s32 tundro_give_back_swfw_sync(tundro_hw* hw, u32 mask, s32 status);

// ---- generic EEPROM (SPI part behind the EEPROM control register) ------------------------------------
#define TUNDRO_EEPROM_CHECKSUM_WORD 0x3Fu
#define TUNDRO_EEPROM_SUM 0xBABAu
#define TUNDRO_EEPROM_PTR_FIRST 0x03u
#define TUNDRO_EEPROM_PTR_LAST 0x0Eu
#define TUNDRO_EEPROM_PAGE_DETECT_WORDS 128u
#define TUNDRO_EEPROM_CHUNK_WORDS 256u
// Polls: EERD/EEWR done 100000 x 5 us, grant 1000 x 5 us, SPI ready 5000 us in steps of 5.
#define TUNDRO_EERD_EEWR_POLLS 100000u
#define TUNDRO_EEPROM_GRANT_POLLS 1000u
#define TUNDRO_EEPROM_READY_US 5000u

s32 tundro_init_eeprom_params_generic(tundro_hw* hw);
// The NVM size in words that the EEC register's size field gives.
u16 tundro_eeprom_words_from_eec(u32 eec);
s32 tundro_read_eerd_generic(tundro_hw* hw, u16 offset, u16* data);
s32 tundro_read_eerd_buffer_generic(tundro_hw* hw, u16 offset, u16 words, u16* data);
s32 tundro_write_eewr_generic(tundro_hw* hw, u16 offset, u16 data);
s32 tundro_write_eewr_buffer_generic(tundro_hw* hw, u16 offset, u16 words, u16* data);
// which: 0 EERD, 1 EEWR.
s32 tundro_poll_eerd_eewr_done(tundro_hw* hw, u32 which);
s32 tundro_read_eeprom_bit_bang_generic(tundro_hw* hw, u16 offset, u16* data);
s32 tundro_read_eeprom_buffer_bit_bang_generic(tundro_hw* hw, u16 offset, u16 words, u16* data);
s32 tundro_write_eeprom_generic(tundro_hw* hw, u16 offset, u16 data);
s32 tundro_write_eeprom_buffer_bit_bang_generic(tundro_hw* hw, u16 offset, u16 words, u16* data);
s32 tundro_acquire_eeprom(tundro_hw* hw);
s32 tundro_ready_eeprom(tundro_hw* hw);
void tundro_standby_eeprom(tundro_hw* hw);
void tundro_shift_out_eeprom_bits(tundro_hw* hw, u16 data, u16 count);
u16 tundro_shift_in_eeprom_bits(tundro_hw* hw, u16 count);
void tundro_raise_eeprom_clk(tundro_hw* hw, u32* eec);
void tundro_lower_eeprom_clk(tundro_hw* hw, u32* eec);
void tundro_release_eeprom(tundro_hw* hw);
s32 tundro_read_eeprom_buffer_bit_bang(tundro_hw* hw, u16 offset, u16 words, u16* data);
s32 tundro_write_eeprom_buffer_bit_bang(tundro_hw* hw, u16 offset, u16 words, u16* data);
s32 tundro_detect_eeprom_page_size_generic(tundro_hw* hw, u16 offset);
// The checksum (0..0xFFFF) over words 0 to 0x3E and the sections pointer words 3 to 0x0E name, read from
// the device through `read` or, when `image` is given, from its `image_words` words (TUNDRO_ERR_EEPROM
// when a word cannot be read or lies past the image). With `module_pointers` (the t104's rule) words 4
// and 5 are the firmware modules' pointers and count nothing, and sections past the NVM are not counted.
// A failed device read is reported under `caller`, the checksum operation that asked.
s32 tundro_calc_checksum_sections(tundro_hw* hw, s32 (*read)(tundro_hw* hw, u16 offset, u16* data),
                                  const u16* image, u32 image_words, bool module_pointers,
                                  const char* caller = "tundro_calc_checksum_sections");
// The checksum word the image needs (0..0xFFFF), or TUNDRO_ERR_EEPROM.
s32 tundro_calc_eeprom_checksum_generic(tundro_hw* hw);
s32 tundro_validate_eeprom_checksum_generic(tundro_hw* hw, u16* checksum);
s32 tundro_update_eeprom_checksum_generic(tundro_hw* hw);

// The raw copy of the part number: words 0x15 and 0x16 and, for the string form, the caller's block
// buffer (its first word is the block length).
struct tundro_pba {
    u16 words[2];
    u16* pba_block;
};
#define TUNDRO_PBA_IMAGE_MIN_WORDS 23u
s32 tundro_get_pba_block_size(tundro_hw* hw, u16* eeprom_buf, u32 buf_size, u16* block_size);
s32 tundro_read_pba_raw(tundro_hw* hw, u16* eeprom_buf, u32 buf_size, u16 max_block_size, tundro_pba* pba);
s32 tundro_write_pba_raw(tundro_hw* hw, u16* eeprom_buf, u32 buf_size, tundro_pba* pba);

// ---- generic MAC operations -------------------------------------------------------------------------------
u16 tundro_read_pci_cfg_word(tundro_hw* hw, u32 offset);
s32 tundro_init_hw_generic(tundro_hw* hw);
s32 tundro_start_hw_generic(tundro_hw* hw);
s32 tundro_start_hw_gen2(tundro_hw* hw);
void tundro_enable_relaxed_ordering_gen2(tundro_hw* hw);
s32 tundro_clear_hw_cntrs_generic(tundro_hw* hw);
u16 tundro_get_pcie_msix_count_generic(tundro_hw* hw);
s32 tundro_get_bus_info_generic(tundro_hw* hw);
void tundro_set_pci_config_data_generic(tundro_hw* hw, u16 link_status);
void tundro_set_lan_id_multi_port_pcie(tundro_hw* hw);
s32 tundro_stop_adapter_generic(tundro_hw* hw);
s32 tundro_disable_pcie_master(tundro_hw* hw);
u32 tundro_pcie_timeout_poll(tundro_hw* hw);
void tundro_clear_tx_pending(tundro_hw* hw);
s32 tundro_enable_rx_dma_generic(tundro_hw* hw, u32 value);
void tundro_disable_rx_generic(tundro_hw* hw);
void tundro_enable_rx_generic(tundro_hw* hw);
s32 tundro_disable_sec_rx_path_generic(tundro_hw* hw);
s32 tundro_enable_sec_rx_path_generic(tundro_hw* hw);
bool tundro_need_crosstalk_fix(tundro_hw* hw);
s32 tundro_check_mac_link_generic(tundro_hw* hw, u32* speed, bool* link_up, bool wait);
s32 tundro_read_autoneg_ctrl_generic(tundro_hw* hw, bool* locked, u32* value);
s32 tundro_write_autoneg_ctrl_generic(tundro_hw* hw, u32 value, bool locked);
s32 tundro_validate_mac_addr(u8* addr);
s32 tundro_get_san_mac_addr_offset(tundro_hw* hw, u16* offset);
s32 tundro_get_san_mac_addr_generic(tundro_hw* hw, u8* addr);
s32 tundro_set_san_mac_addr_generic(tundro_hw* hw, u8* addr);
s32 tundro_get_device_caps_generic(tundro_hw* hw, u16* caps);
s32 tundro_get_wwn_prefix_generic(tundro_hw* hw, u16* wwnn, u16* wwpn);
s32 tundro_get_fcoe_boot_status_generic(tundro_hw* hw, u16* status);
s32 tundro_led_on_generic(tundro_hw* hw, u32 index);
s32 tundro_led_off_generic(tundro_hw* hw, u32 index);
s32 tundro_init_led_link_act_generic(tundro_hw* hw);
s32 tundro_blink_led_start_generic(tundro_hw* hw, u32 index);
s32 tundro_blink_led_stop_generic(tundro_hw* hw, u32 index);
s32 tundro_toggle_vf_tx_queues_generic(tundro_hw* hw, u32 vf);
u32 tundro_setup_packet_buffers_generic(tundro_hw* hw, u32 count, u32 headroom, u32 strategy);
bool tundro_mng_present(tundro_hw* hw);
bool tundro_mng_enabled(tundro_hw* hw);
