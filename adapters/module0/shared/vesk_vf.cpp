// The virtual-function chip file: install, parameters, and the MAC operations that ask the PF.
#include "vesk_vf.h"

#include <cstring>

#include "hwaprim.h"
#include "vesk_api.h"
#include "vesk_mbx.h"
#include "vesk_osdep.h"
#include "vesk_regs.h"

namespace {

constexpr u16 kReplyWords = 16;
constexpr u16 kAddressWords = 3;

// The 6 address bytes at message bytes 4-9, first octet at byte 4 (words 1 and 2, little-endian).
void PutAddress(u32* message, const u8* address) {
    message[1] = u32(address[0]) | u32(address[1]) << 8 | u32(address[2]) << 16 | u32(address[3]) << 24;
    message[2] = u32(address[4]) | u32(address[5]) << 8;
}

void GetAddress(const u32* message, u8* address) {
    for (int i = 0; i < 4; i++) {
        address[i] = static_cast<u8>(message[1] >> (8 * i));
    }
    address[4] = static_cast<u8>(message[2]);
    address[5] = static_cast<u8>(message[2] >> 8);
}

// A group address (which includes all ones) or an all-zero one is no station's address: the PF's reset
// reply may not make it the permanent address, and the hardware init does not ask for it.
bool IsStationAddress(const u8* address) {
    if ((address[0] & 0x01) != 0) {
        return false;
    }
    for (int i = 0; i < 6; i++) {
        if (address[i] != 0) {
            return true;
        }
    }
    return false;
}

// The posted exchanges through the mailbox slots; an empty slot is a mailbox failure.
s32 WritePosted(vesk_hw* hw, u32* message, u16 words) {
    return hw->mbx.ops.write_posted != nullptr ? hw->mbx.ops.write_posted(hw, message, words, 0) : VESK_E_MAILBOX;
}

s32 ReadPosted(vesk_hw* hw, u32* message, u16 words) {
    return hw->mbx.ops.read_posted != nullptr ? hw->mbx.ops.read_posted(hw, message, words, 0) : VESK_E_MAILBOX;
}

bool ResetIndicated(vesk_hw* hw) {
    return hw->mbx.ops.check_for_rst != nullptr && hw->mbx.ops.check_for_rst(hw, 0) == VESK_OK;
}

// The `update_mc_addr_list` slot has no result.
void UpdateMcAddrListSlot(vesk_hw* hw, u8* addresses, u32 count) {
    (void)vesk_update_mc_addr_list_vf(hw, addresses, count);
}

} // namespace

// ---- install and parameters -------------------------------------------------------------------------------

void vesk_init_function_pointers_vf(vesk_hw* hw) {
    VESK_ENTER();
    hw->mac.ops.init_params = vesk_init_mac_params_vf;
    hw->nvm.ops.init_params = vesk_init_nvm_params_vf;
    hw->phy.ops.init_params = vesk_init_phy_params_vf;
    hw->mbx.ops.init_params = vesk_install_mbx_vf;
}

s32 vesk_init_mac_params_vf(vesk_hw* hw) {
    VESK_ENTER();
    vesk_mac_state& mac = hw->mac;
    hw->phy.media_type = vesk_media_type_unknown;
    mac.mta_size = 128;
    mac.rar_count = 1;
    mac.ifs_allowed = false;
    mac.mng_fw_valid = false;
    mac.asf_fw_present = false;

    vesk_mac_ops& ops = mac.ops;
    ops.setup_link = vesk_setup_link_vf;
    ops.get_bus_info = vesk_get_bus_info_pcie_vf;
    ops.reset_hw = vesk_reset_hw_vf;
    ops.init_hw = vesk_init_hw_vf;
    ops.check_for_link = vesk_check_for_link_vf;
    ops.get_link_up_info = vesk_get_link_up_info_vf;
    ops.update_mc_addr_list = UpdateMcAddrListSlot;
    ops.rar_set = vesk_set_station_address_vf;
    ops.read_mac_addr = vesk_restore_station_address_vf;
    return VESK_OK;
}

s32 vesk_init_phy_params_vf(vesk_hw* hw) {
    VESK_ENTER();
    hw->phy.type = vesk_phy_vf;
    hw->phy.ops.acquire = vesk_refuse_acquire_vf;
    hw->phy.ops.release = vesk_null_release_vf;
    return VESK_OK;
}

s32 vesk_init_nvm_params_vf(vesk_hw* hw) {
    VESK_ENTER();
    hw->nvm.type = vesk_nvm_none;
    hw->nvm.ops.acquire = vesk_refuse_acquire_vf;
    hw->nvm.ops.release = vesk_null_release_vf;
    return VESK_OK;
}

s32 vesk_refuse_acquire_vf(vesk_hw* hw) {
    (void)hw;
    return VESK_E_PHY;
}

void vesk_null_release_vf(vesk_hw* hw) {
    (void)hw;
}

// ---- MAC operations ---------------------------------------------------------------------------------------

s32 vesk_setup_link_vf(vesk_hw* hw) {
    (void)hw;
    VESK_ENTER();
    return VESK_OK;
}

s32 vesk_get_bus_info_pcie_vf(vesk_hw* hw) {
    VESK_ENTER();
    hw->bus.type = vesk_bus_type_virtual;
    hw->bus.speed = vesk_bus_speed_2500;
    return VESK_OK;
}

s32 vesk_reset_hw_vf(vesk_hw* hw) {
    VESK_ENTER();
    VESK_MSG("Issuing a function level reset to MAC\n");
    vesk_write_reg(hw, VESK_CTRL, vesk_read_reg(hw, VESK_CTRL) | VESK_CTRL_DEVICE_RESET);

    u32 checks = VESK_VF_RESET_CHECKS;
    while (checks != 0 && ResetIndicated(hw)) {
        HwaDelayMicroseconds(VESK_VF_RESET_CHECK_US);
        checks--;
    }
    if (checks == 0) {
        return VESK_E_MAC_TYPE;
    }

    hw->mbx.poll_limit = VESK_VF_MBX_POLL_LIMIT;
    u32 message[kAddressWords] = {VESK_VF_MSG_RESET, 0, 0};
    (void)WritePosted(hw, message, 1);
    HwaDelayMilliseconds(VESK_VF_RESET_REPLY_WAIT_MS);

    const s32 status = ReadPosted(hw, message, kAddressWords);
    if (status != VESK_OK) {
        return status;
    }
    if (message[0] != (VESK_VF_MSG_ACK | VESK_VF_MSG_RESET)) {
        return VESK_E_MAC_TYPE;
    }
    u8 address[6];
    GetAddress(message, address);
    if (!IsStationAddress(address)) {
        return VESK_E_MAC_TYPE;
    }
    std::memcpy(hw->mac.permanent_addr, address, sizeof(address));
    return VESK_OK;
}

s32 vesk_init_hw_vf(vesk_hw* hw) {
    VESK_ENTER();
    // Without a station address set yet (the adapter starts with it zeroed) the PF is asked for the
    // permanent one, never for an address no station can have; with neither there is nothing to ask.
    if (!IsStationAddress(hw->mac.addr)) {
        (void)vesk_restore_station_address_vf(hw);
    }
    if (IsStationAddress(hw->mac.addr)) {
        (void)vesk_set_station_address_vf(hw, hw->mac.addr, 0);
    }
    return VESK_OK;
}

s32 vesk_check_for_link_vf(vesk_hw* hw) {
    VESK_ENTER();
    vesk_mac_state& mac = hw->mac;
    const bool reset = ResetIndicated(hw);
    if (reset || hw->mbx.poll_limit == 0) {
        mac.link_check_pending = true;
    }
    if (!mac.link_check_pending) {
        return VESK_OK; // link known to be up
    }
    if ((vesk_read_reg(hw, VESK_STATUS) & VESK_STATUS_LINK_UP) == 0) {
        return VESK_OK; // no link: asked again next time
    }
    u32 word = 0;
    if (hw->mbx.ops.read == nullptr || hw->mbx.ops.read(hw, &word, 1, 0) != VESK_OK) {
        return VESK_OK;
    }
    if ((word & VESK_VF_MSG_CTS) != 0) {
        if (hw->mbx.poll_limit == 0) {
            return VESK_E_MAC_TYPE; // a wait timed out since the last reset
        }
        mac.link_check_pending = false;
        return VESK_OK;
    }
    // Without CTS a NACK means the PF is gone.
    return (word & VESK_VF_MSG_NACK) != 0 ? VESK_E_MAC_TYPE : VESK_OK;
}

s32 vesk_get_link_up_info_vf(vesk_hw* hw, u16* speed, u16* duplex) {
    VESK_ENTER();
    const u32 status = vesk_read_reg(hw, VESK_STATUS);
    u16 s = 10;
    if ((status & VESK_STATUS_SPEED_1000) != 0) {
        s = 1000;
        VESK_MSG("1000 Mbs, ");
    } else if ((status & VESK_STATUS_SPEED_100) != 0) {
        s = 100;
        VESK_MSG("100 Mbs, ");
    } else {
        VESK_MSG("10 Mbs, ");
    }
    u16 d = 1;
    if ((status & VESK_STATUS_FULL_DUPLEX) != 0) {
        d = 2;
        VESK_MSG("Full Duplex\n");
    } else {
        VESK_MSG("Half Duplex\n");
    }
    if (speed != nullptr) {
        *speed = s;
    }
    if (duplex != nullptr) {
        *duplex = d;
    }
    return VESK_OK;
}

s32 vesk_update_mc_addr_list_vf(vesk_hw* hw, u8* addresses, u32 count) {
    VESK_ENTER();
    VESK_MSG("MC Addr Count = %d\n", static_cast<int>(count));
    u32 message[kReplyWords] = {};
    u32 n = count;
    message[0] = VESK_VF_MSG_SET_MULTICAST;
    if (n > VESK_VF_MC_HASHES_MAX) {
        n = VESK_VF_MC_HASHES_MAX;
        message[0] |= VESK_VF_MSG_MC_OVERFLOW;
    }
    message[0] |= n << VESK_VF_MSG_INFO_SHIFT;
    for (u32 i = 0; i < n; i++) {
        const u32 hash = vesk_hash_mc_addr_vf(hw, addresses + 6 * i);
        VESK_MSG("Hash value = 0x%03X\n", hash);
        message[1 + i / 2] |= (hash & 0xFFF) << (16 * (i % 2));
    }
    return vesk_send_request_vf(hw, message, kReplyWords);
}

s32 vesk_set_station_address_vf(vesk_hw* hw, const u8* address, u32 index) {
    (void)index;
    u32 message[kAddressWords] = {VESK_VF_MSG_SET_MAC, 0, 0};
    PutAddress(message, address);
    s32 status = WritePosted(hw, message, kAddressWords);
    if (status == VESK_OK) {
        status = ReadPosted(hw, message, kAddressWords);
    }
    message[0] &= ~VESK_VF_MSG_CTS;
    // The PF turned the address down: the VF goes back to its permanent one, which the PF holds, and
    // the caller learns that its address was not taken. A mailbox failure leaves the PF's choice unknown:
    // it is the answer.
    if (status == VESK_OK && message[0] == (VESK_VF_MSG_NACK | VESK_VF_MSG_SET_MAC)) {
        (void)vesk_restore_station_address_vf(hw);
        return VESK_E_MAC_TYPE;
    }
    return status;
}

s32 vesk_restore_station_address_vf(vesk_hw* hw) {
    std::memcpy(hw->mac.addr, hw->mac.permanent_addr, sizeof(hw->mac.addr));
    return VESK_OK;
}

// ---- requests ---------------------------------------------------------------------------------------------

u32 vesk_hash_mc_addr_vf(vesk_hw* hw, const u8* address) {
    VESK_ENTER();
    const u32 mask = u32(hw->mac.mta_size) * 32 - 1;
    // The shift that leaves the hash's top 8 bits below bit 8 (4 for the VF's 4096 hash values).
    u32 shift = 0;
    while (shift < 24 && (mask >> shift) > 0xFF) {
        shift++;
    }
    // Tables of more than 256 x 32 hash values move byte 4 up instead of down.
    const u32 low = shift <= 8 ? u32(address[4]) >> (8 - shift) : u32(address[4]) << (shift - 8);
    return (low | (u32(address[5]) << shift)) & mask;
}

s32 vesk_send_request_vf(vesk_hw* hw, u32* message, u16 words) {
    s32 status = WritePosted(hw, message, words);
    if (status == VESK_OK) {
        u32 reply[kReplyWords] = {};
        status = ReadPosted(hw, reply, kReplyWords);
        // A request the PF answered NACK was not carried out.
        if (status == VESK_OK && (reply[0] & VESK_VF_MSG_NACK) != 0) {
            status = VESK_E_MAC_TYPE;
        }
    }
    return status;
}

s32 vesk_send_vlan_request_vf(vesk_hw* hw, u16 vlan_id, bool add) {
    u32 message[2] = {VESK_VF_MSG_SET_VLAN | (add ? VESK_VF_VLAN_ADD : 0), vlan_id};
    return vesk_send_request_vf(hw, message, 2);
}

s32 vesk_send_max_frame_request_vf(vesk_hw* hw, u16 size) {
    u32 message[2] = {VESK_VF_MSG_SET_MAX_FRAME, size};
    return vesk_send_request_vf(hw, message, 2);
}

s32 vesk_send_promiscuous_request_vf(vesk_hw* hw, u32 mode) {
    if (mode > 3) {
        return VESK_E_MAC_TYPE;
    }
    u32 message = VESK_VF_MSG_SET_PROMISC;
    if ((mode & 1) != 0) {
        message |= VESK_VF_PROMISC_UNICAST;
    }
    if ((mode & 2) != 0) {
        message |= VESK_VF_PROMISC_MULTICAST;
    }
    s32 status = WritePosted(hw, &message, 1);
    if (status == VESK_OK) {
        status = ReadPosted(hw, &message, 1);
    }
    if (status == VESK_OK && (message & VESK_VF_MSG_ACK) == 0) {
        return VESK_E_MAC_TYPE;
    }
    return status;
}
