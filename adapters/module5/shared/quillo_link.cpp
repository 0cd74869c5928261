// The link, MAC addresses and part number (quillo_link.h).
#include "quillo_link.h"

#include <cstring>

#include "../quillo_osdep.h"
#include "quillo_aq_cmd.h"
#include "quillo_aq_phy.h"
#include "quillo_nvm.h"

namespace {

// Answers questions about the port from two sources: admin queue commands, which return link
// state, PHY capabilities and MAC addresses, and NVM words, which hold the part number string. The
// link functions share the state cached in `hw`: a refresh fills `hw->link_info`, and the status,
// speed and media functions then read from it. `hw->get_link_info` decides whether status and
// speed ask the hardware first, while the media lookup works from the cache alone. The last
// function is the one that changes the hardware, by reading the PHY's configuration, editing it
// and writing it back.
constexpr u32 kMacBytes = 6;

// Media class by PHY type.
struct PhyTypeClass {
    // Both ends of the range are inclusive, so {32, 32} matches a single type.
    u8 First;
    u8 Last;
    u32 Media;
};
constexpr PhyTypeClass kPhyTypeClasses[] = {
    {1, 4, QUILLO_MEDIA_TYPE_CLASS_3},   {30, 31, QUILLO_MEDIA_TYPE_CLASS_3},
    {10, 13, QUILLO_MEDIA_TYPE_CLASS_5}, {22, 24, QUILLO_MEDIA_TYPE_CLASS_5},
    {32, 32, QUILLO_MEDIA_TYPE_CLASS_5}, {35, 36, QUILLO_MEDIA_TYPE_CLASS_5},
    {17, 19, QUILLO_MEDIA_TYPE_CLASS_2}, {48, 49, QUILLO_MEDIA_TYPE_CLASS_2},
    {20, 21, QUILLO_MEDIA_TYPE_CLASS_1}, {25, 28, QUILLO_MEDIA_TYPE_CLASS_1},
    {33, 34, QUILLO_MEDIA_TYPE_CLASS_1},
};

// Media class by PHY type set, tried in this order: the first group with a bit set wins, and the set must
// lie wholly inside it.
struct PhyTypeSetClass {
    u64 Mask;
    u32 Media;
};
// The masks share no bit, so a set spanning two groups ends as unknown whichever group hits first.
// Bit numbers do not follow the type numbers of the table above throughout: types 48 and 49 sit
// beside bits 38 and 39 in class 2, so neither table can be derived from the other.
constexpr PhyTypeSetClass kPhyTypeSetClasses[] = {
    {0x0000000C1E300000ull, QUILLO_MEDIA_TYPE_CLASS_1},
    {0x000000C0000E0000ull, QUILLO_MEDIA_TYPE_CLASS_2},
    {0x0000003201C03C00ull, QUILLO_MEDIA_TYPE_CLASS_5},
    {0x000000014000001Eull, QUILLO_MEDIA_TYPE_CLASS_3},
};

// Reads the MAC addresses: the flags whatever the status, the 24 bytes in `addresses`.
quillo_status_code ReadAddresses(quillo_hw* hw, u16* flags, u8* addresses) {
    *flags = 0;
    // Together with the cleared flags this keeps stack contents from passing for an address when
    // the command fails without filling its outputs.
    std::memset(addresses, 0, QUILLO_MAC_ADDRESS_READ_BYTES);
    return quillo_aq_mac_address_read(hw, flags, addresses, NULL);
}

} // namespace

quillo_status_code quillo_update_link_info(quillo_hw* hw) {
    if (hw == NULL) {
        return QUILLO_STATUS_BAD_PARAMETER;
    }
    quillo_status_code status = quillo_aq_get_link_info(hw, TRUE, NULL, NULL);
    if (status != QUILLO_STATUS_OK) {
        return status;
    }
    // The command above has refreshed the cache, so this is the current state, compared below with
    // the one in `link_info_old`.
    const u8 now = hw->link_info.link_info;
    const bool wentDown = (now & QUILLO_LINK_INFO_LINK_UP) == 0 &&
                          (hw->link_info_old.link_info & QUILLO_LINK_INFO_LINK_UP) != 0;
    // Without media, or on the transition from up to down, the capabilities are not read and the
    // FEC request and module type keep their earlier values. A link that was already down with
    // media present still gets them read.
    if ((now & QUILLO_LINK_INFO_MEDIA_PRESENT) == 0 || wentDown) {
        return QUILLO_STATUS_OK;
    }
    quillo_phy_capabilities caps;
    status = quillo_aq_get_phy_capabilities(hw, FALSE, FALSE, &caps, NULL);
    if (status == QUILLO_STATUS_OK) {
        hw->link_info.req_fec_info = caps.fec_cfg & QUILLO_PHY_FEC_REQUEST_MASK;
        std::memcpy(hw->link_info.module_type, caps.module_type, sizeof(hw->link_info.module_type));
    }
    // A failed capabilities read is returned although the link state itself has been refreshed by
    // then.
    return status;
}

quillo_status_code quillo_get_link_status(quillo_hw* hw, u8* linkUp) {
    if (hw == NULL || linkUp == NULL) {
        return QUILLO_STATUS_BAD_PARAMETER;
    }
    quillo_status_code status = QUILLO_STATUS_OK;
    // With the flag clear no command is sent and the answer comes from the cache with status 0.
    if (hw->get_link_info) {
        status = quillo_update_link_info(hw);
        if (status != QUILLO_STATUS_OK) {
            quillo_debug_print(hw, QUILLO_DEBUG_LINK, "get link failed: status %d\n", status);
        }
    }
    // A refresh that failed leaves the link information of an earlier answer: it tells no link now.
    *linkUp = status == QUILLO_STATUS_OK ? hw->link_info.link_info & QUILLO_LINK_INFO_LINK_UP : 0;
    // `*linkUp` holds the masked bit, so callers should test it for nonzero rather than compare it
    // with TRUE.
    return status;
}

u32 quillo_get_link_speed(quillo_hw* hw) {
    if (hw == NULL) {
        return 0;
    }
    // Asks for the link information directly, without the capabilities read of
    // quillo_update_link_info, so a failure there cannot turn the speed into 0.
    if (hw->get_link_info && quillo_aq_get_link_info(hw, TRUE, NULL, NULL) != QUILLO_STATUS_OK) {
        return 0;
    }
    return hw->link_info.link_speed;
}

u32 quillo_get_media_type(quillo_hw* hw) {
    if (hw == NULL) {
        return QUILLO_MEDIA_TYPE_UNKNOWN;
    }
    // The single type takes precedence: 23 falls in 22 to 24 and gives class 5. The set is
    // consulted only when no range holds the type.
    const u32 phyType = hw->link_info.phy_type;
    for (const PhyTypeClass& row : kPhyTypeClasses) {
        if (phyType >= row.First && phyType <= row.Last) {
            return row.Media;
        }
    }
    for (const PhyTypeSetClass& row : kPhyTypeSetClasses) {
        if ((hw->phy_types & row.Mask) != 0) {
            // Bits outside the group make the media ambiguous. A set of 0x402 hits class 5 through
            // bit 10, but bit 1 remains outside that mask, so the result is unknown; 0x6 lies
            // wholly in class 3.
            return (hw->phy_types & ~row.Mask) == 0 ? row.Media : QUILLO_MEDIA_TYPE_UNKNOWN;
        }
    }
    return QUILLO_MEDIA_TYPE_UNKNOWN;
}

quillo_status_code quillo_get_mac_addr(quillo_hw* hw, u8* mac) {
    if (hw == NULL || mac == NULL) {
        return QUILLO_STATUS_BAD_PARAMETER;
    }
    u16 flags = 0;
    u8 addresses[QUILLO_MAC_ADDRESS_READ_BYTES];
    const quillo_status_code status = ReadAddresses(hw, &flags, addresses);
    // The valid bit alone decides the copy, not the status. Without it `mac` keeps what the caller
    // had there, so a caller should preset the buffer.
    if ((flags & QUILLO_MAC_ADDRESS_LAN_VALID) != 0) {
        std::memcpy(mac, addresses + QUILLO_MAC_ADDRESS_LAN_OFFSET, kMacBytes);
    }
    return status;
}

quillo_status_code quillo_get_port_mac_addr(quillo_hw* hw, u8* mac) {
    if (hw == NULL || mac == NULL) {
        return QUILLO_STATUS_BAD_PARAMETER;
    }
    u16 flags = 0;
    u8 addresses[QUILLO_MAC_ADDRESS_READ_BYTES];
    const quillo_status_code status = ReadAddresses(hw, &flags, addresses);
    if (status != QUILLO_STATUS_OK) {
        return status;
    }
    // Unlike the LAN address above, a missing port address is an error of its own, and `mac` is
    // written only on success.
    if ((flags & QUILLO_MAC_ADDRESS_PORT_VALID) == 0) {
        return QUILLO_STATUS_BAD_MAC_ADDRESS;
    }
    std::memcpy(mac, addresses + QUILLO_MAC_ADDRESS_PORT_OFFSET, kMacBytes);
    return QUILLO_STATUS_OK;
}

quillo_status_code quillo_read_pba_string(quillo_hw* hw, u8* buffer, u32 length) {
    if (hw == NULL || buffer == NULL) {
        return QUILLO_STATUS_BAD_PARAMETER;
    }
    u16 flags = 0;
    quillo_status_code status = quillo_read_nvm_word(hw, QUILLO_SR_PBA_FLAGS, &flags);
    if (status != QUILLO_STATUS_OK || flags != QUILLO_SR_PBA_FLAGS_VALID) {
        QUILLO_MSG("Failed to read PBA flags or flag is invalid.\n");
        // A successful read of the wrong flag value has no error status to pass on, so it becomes
        // a general failure.
        return status != QUILLO_STATUS_OK ? status : QUILLO_STATUS_FAILURE;
    }
    u16 pointer = 0;
    status = quillo_read_nvm_word(hw, QUILLO_SR_PBA_BLOCK_PTR, &pointer);
    if (status != QUILLO_STATUS_OK) {
        QUILLO_MSG("Failed to read PBA Block pointer.\n");
        return status;
    }
    u16 blockWords = 0;
    // The pointer is a word offset, and the block's first word is its length in words.
    status = quillo_read_nvm_word(hw, pointer, &blockWords);
    if (status != QUILLO_STATUS_OK) {
        QUILLO_MSG("Failed to read PBA Block size.\n");
        return status;
    }
    // The length counts itself: a block of 0 words is no block, and the string must end inside the
    // 16-bit word space.
    if (blockWords == 0 || (u32)pointer + blockWords > 0x10000u) {
        return QUILLO_STATUS_FAILURE;
    }
    // Cannot wrap, since a length of 0 was refused above. A block of 6 words has 5 character
    // words, which need 10 bytes plus the terminator, so `length` must be at least 11.
    const u32 characterWords = blockWords - 1u;
    if (length < 2 * characterWords + 1) {
        QUILLO_MSG("Buffer to small for PBA data.\n");
        return QUILLO_STATUS_BAD_PARAMETER;
    }
    for (u32 i = 0; i < characterWords; i++) {
        u16 word = 0;
        // The range check above keeps this sum within 16 bits: a block of 2 words at 0xFFFE ends
        // at 0xFFFF, and one of 3 words was refused.
        status = quillo_read_nvm_word(hw, (u16)(pointer + 1 + i), &word);
        if (status != QUILLO_STATUS_OK) {
            QUILLO_MSG("Failed to read PBA Block word %d.\n", (int)i);
            // The characters copied so far stay in the buffer without a terminator, so it must not
            // be used as a string after a failure.
            return status;
        }
        // Each word holds two characters, high byte first: 0x4142 becomes "AB".
        buffer[2 * i] = (u8)(word >> 8);
        buffer[2 * i + 1] = (u8)word;
    }
    buffer[2 * characterWords] = 0;
    return QUILLO_STATUS_OK;
}

quillo_status_code quillo_toggle_phy_config_option(quillo_hw* hw, BOOLEAN on) {
    if (hw == NULL) {
        return QUILLO_STATUS_BAD_PARAMETER;
    }
    quillo_phy_capabilities caps;
    quillo_status_code status = quillo_aq_get_phy_capabilities(hw, FALSE, TRUE, &caps, NULL);
    if (status != QUILLO_STATUS_OK) {
        return status;
    }
    // Saved now because the second read reuses `caps`. This value is what gets written back when
    // the option is turned on.
    const u16 eeeCapability = caps.eee_capability;
    // No EEE capability means there is nothing to toggle, so the call fails before any write, for
    // off as well as on.
    if (eeeCapability == 0) {
        return QUILLO_STATUS_CONFIG_ERROR;
    }
    // This second read, with the third argument FALSE, supplies the base of the configuration to
    // be written.
    status = quillo_aq_get_phy_capabilities(hw, FALSE, FALSE, &caps, NULL);
    if (status != QUILLO_STATUS_OK) {
        return status;
    }
    // The configuration keeps what the PHY reports, its upper PHY types (byte 13) included: a 0 there
    // would take those types out of the link's configuration along with the option.
    quillo_phy_config config;
    quillo_phy_config_from_capabilities(&caps, (u8)(caps.abilities | QUILLO_PHY_ABILITY_ATOMIC_LINK),
                                        &config);
    // The capability mask and the control bit change together; the other control bits stay as the
    // conversion set them.
    config.eee_capability = on ? eeeCapability : 0;
    if (on) {
        config.eee_control |= QUILLO_PHY_EEE_CONTROL_OPTION;
    } else {
        config.eee_control &= ~QUILLO_PHY_EEE_CONTROL_OPTION;
    }
    return quillo_aq_set_phy_config(hw, &config, NULL);
}
