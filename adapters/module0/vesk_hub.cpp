// Entry of the hub chip file (MAC types 19 to 27) and its MAC parameters.
//
// The entry stores the chip's init_params routines; the MAC parameters then fill the MAC fields and the
// mac.ops slots, the NVM parameters (vesk_hub_nvm.cpp) the NVM fields and nvm.ops.
//
// Still to come with the rest of the hub chip file; until then these slots keep the generic defaults
// the generic fills put there: the PHY parameters of the I/O-hub and platform-hub parts
// (phy.ops.init_params), and the MAC slots get_bus_info, reset_hw, init_hw, setup_link,
// setup_media_link, check_for_link, get_link_up_info, clear_hw_cntrs, check_mng_mode, the hub LED
// routines (id_led_init, setup_led, cleanup_led, led_on, led_off from MAC type 22 on; cleanup_led,
// led_on, led_off before), rar_set (MAC type 23 on), the hub multicast update (MAC type 23 on) and
// set_obff_timer (MAC type 24 on).
#include "vesk_hub.h"

#include "hwapcicfg.h"
#include "vesk_mac.h"
#include "vesk_osdep.h"

namespace {

constexpr u16 kTestDeviceA = 0xF0FC;
constexpr u16 kTestDeviceB = 0xF0FD;

} // namespace

void vesk_init_function_pointers_g116(vesk_hw* hw) {
    VESK_ENTER();
    hw->mac.ops.init_params = vesk_init_mac_params_g116;
    hw->nvm.ops.init_params = vesk_init_nvm_params_g116;
    // phy.ops.init_params: the I/O-hub PHY parameters for MAC types 19 to 21 and the platform-hub ones for
    // 22 to 27 arrive with the hub PHY code; until then the slot keeps what the generic fill put there.
}

s32 vesk_init_mac_params_g116(vesk_hw* hw) {
    VESK_ENTER();
    const vesk_mac_type type = hw->mac.type;

    hw->phy.media_type = vesk_media_type_copper;
    hw->mac.mta_size = 32;
    hw->mac.rar_count = type == vesk_g116 ? 6 : 7;
    hw->mac.asf_fw_present = true;
    hw->mac.fw_semaphore_present = true;
    hw->mac.mng_fw_valid = false;
    hw->mac.ifs_allowed = true;

    hw->mac.ops.set_lan_id = vesk_set_lan_id_single_port;
    hw->mac.ops.update_mc_addr_list = vesk_update_mc_addr_list_generic;

    if (type >= vesk_g116 && type <= vesk_g118) {
        hw->mac.ops.id_led_init = vesk_id_led_init_generic;
        hw->mac.ops.blink_led = vesk_blink_led_generic;
        hw->mac.ops.setup_led = vesk_setup_led_generic;
    } else if (type >= vesk_g119 && type <= vesk_hubrix_next) {
        if (type == vesk_g120) {
            hw->mac.rar_count = 5;
        }
        // The revision keeps all eight bits from MAC type 25 on, only the low four before.
        u16 revision = 0;
        vesk_read_pci_cfg(hw, HWA_PCI_REVISION_ID, &revision);
        hw->revision_id = static_cast<u8>(revision & (type >= vesk_g122 ? 0xFF : 0x0F));
    }

    if (type >= vesk_g121 && type <= vesk_hubrix_next) {
        hw->mac.rar_count = 12;
    }

    // The Duvlink lock-loss workaround starts on for the oldest hub part only.
    if (type == vesk_g116) {
        hw->chip_data.g116.lock_loss_workaround_active = true;
    }

    if (hw->device_id == kTestDeviceA || hw->device_id == kTestDeviceB) {
        hw->mac.test_device = true;
    }
    return VESK_OK;
}
