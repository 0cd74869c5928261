// Admin-queue PHY and link commands (quillo_aq_phy.h).
#include "quillo_aq_phy.h"

#include "../quillo_osdep.h"
#include "device_i.h"
#include "hwaprim.h"
#include "quillo_adminq.h"
#include "quillo_aq_cmd.h"
#include "quillo_devids.h"
#include "quillo_link.h"
#include "quillo_phy.h"
#include "quillo_regs.h"

namespace {

// Byte offsets into the command descriptor, whose four 32-bit parameter words start at byte 16.
// Commands without a buffer use the last two words for plain parameters or results as well.
constexpr u32 kParam0Byte = 16;
constexpr u32 kParam1Byte = 20;
constexpr u32 kAddrHighByte = 24;
constexpr u32 kAddrLowByte = 28;

// 0x0600: the option bits.
constexpr u32 kCapsOption1 = 0x1;
constexpr u32 kCapsOption2 = 0x2;

// 0x0603: byte 18 and the word the family always sends in bytes 22-23.
constexpr u32 kMacConfigFrameByte = 16;
constexpr u32 kMacConfigParamsByte = 18;
constexpr u32 kMacConfigFixedByte = 22;
constexpr u8 kMacConfigCrcEnable = 0x04;
constexpr u8 kMacConfigDropMode = 0x80;
constexpr u32 kMacConfigPacingShift = 3;
// Four bits of pacing at shift 3 cover bits 3 to 6 (0x78), between the CRC bit 0x04 and the
// drop-mode bit 0x80.
constexpr u32 kMacConfigPacingMask = 0xF;
constexpr u16 kMacConfigFixedValue = 0x7FFF;

// 0x0605 byte 16.
constexpr u8 kCmd0605Base = 0x02;
constexpr u8 kCmd0605Enable = 0x04;

// 0x0607 request (bytes 16-17) and answer.
constexpr u16 kLinkInfoRequest = 0x0002;
constexpr u16 kLinkInfoLseEnable = 0x0001;
constexpr u32 kLinkPhyTypeByte = 18;
constexpr u32 kLinkSpeedByte = 19;
constexpr u32 kLinkInfoByte = 20;
constexpr u32 kLinkAnInfoByte = 21;
constexpr u32 kLinkExtInfoByte = 22;
constexpr u32 kLinkLoopbackByte = 23;
constexpr u32 kLinkMaxFrameByte = 24;
constexpr u32 kLinkConfigByte = 26;
// The PHY type set is 40 bits wide and starts at an odd offset: the low 32 bits are in bytes 27 to
// 30 and the top 8 in byte 31, right after the configuration byte.
constexpr u32 kLinkPhyTypesByte = 27;
constexpr u32 kLinkPhyTypesExtByte = 31;
constexpr u8 kLinkLoopbackMask = 0x7;
constexpr u8 kLinkFecMask = 0x3;
constexpr u8 kLinkCrcEnable = 0x4;
constexpr u8 kLinkPacingMask = 0x78;
// Firmware before 4.40 on a first-generation PF reports one PHY type under an older number.
constexpr u32 kPhyTypeRenumberedBefore = QUILLO_VERSION(4, 40);
constexpr u32 kPhyTypeOldNumber = 0x0E;
constexpr u32 kPhyTypeNewNumber = 0x16;

// 0x0613 event mask.
constexpr u32 kEventMaskByte = 24;

// 0x0618.
constexpr u32 kLoopbackModeByte = 16;
constexpr u32 kLoopbackSecondByte = 17;
constexpr u32 kLoopbackThirdByte = 18;
constexpr u32 kLoopbackThirdGivenByte = 19;

// 0x0626 and the firmware counter pair it reads.
constexpr u32 kCmd0626ValueByte = 17;
constexpr u16 kCounterPairSelector = 16;
constexpr u32 kCounterPairIndex = 0x801B;
// The first result word must equal this for the other two to be taken as counters.
constexpr u32 kCounterPairAnswer = 4;

// The PHY's PCS status 1 register (clause 45, device 3) and its LPI bits.
constexpr u8 kPcsDevice = 3;
constexpr u32 kPcsStatus1 = 1;
constexpr u32 kPcsTxLpi = 0x200;
constexpr u32 kPcsRxLpi = 0x100;
// Link speed codes at which the firmware's PHY reports LPI in its PCS.
constexpr u32 kLpiPcsSpeedA = 0x01;
constexpr u32 kLpiPcsSpeedB = 0x80;

constexpr u32 kMsPerSecond = 1000;

// A direct command with no results of its own.
quillo_status_code SendDirect(quillo_hw* hw, quillo_aq_desc* desc, quillo_asq_cmd_details* details) {
    // No buffer goes with the command. A caller that expects an answer reads it from the same
    // descriptor after this returns, so the descriptor has to stay alive until then.
    return quillo_aq_send_with_recovery(hw, desc, NULL, 0, details);
}

// A direct command whose one parameter is byte 16.
quillo_status_code SendByte(quillo_hw* hw, u16 opcode, u8 value, quillo_asq_cmd_details* details) {
    // The wrappers around this function pass hw on unchecked and rely on this test.
    if (hw == NULL) {
        return QUILLO_STATUS_BAD_PARAMETER;
    }
    quillo_aq_desc desc;
    quillo_fill_default_direct_cmd_desc(&desc, opcode);
    quillo_desc_put8(&desc, kParam0Byte, value);
    return SendDirect(hw, &desc, details);
}

// Reads a 48-bit value that the firmware returns in the descriptor. It checks only value; hw is
// checked by the two callers before they get here.
quillo_status_code Get48(quillo_hw* hw, u16 opcode, u64* value, quillo_asq_cmd_details* details) {
    if (value == NULL) {
        return QUILLO_STATUS_BAD_PARAMETER;
    }
    quillo_aq_desc desc;
    quillo_fill_default_direct_cmd_desc(&desc, opcode);
    const quillo_status_code status = SendDirect(hw, &desc, details);
    // The low 32 bits come from byte 16 and the high 16 from byte 20: 0x11223344 and 0x5566 make
    // 0x556611223344. The high part is widened before the shift, since shifting a 32-bit int by 32
    // is undefined.
    if (status == QUILLO_STATUS_OK) {
        *value = quillo_desc_get32(&desc, kParam0Byte) | (u64)quillo_desc_get16(&desc, kParam1Byte) << 32;
    }
    return status;
}

// Turns the pause bits of the autonegotiation byte into a flow-control mode: both bits give full,
// one alone gives that direction, and neither gives none.
u32 FlowControlFromAnInfo(u8 anInfo) {
    const bool tx = (anInfo & QUILLO_AN_INFO_PAUSE_TX) != 0;
    const bool rx = (anInfo & QUILLO_AN_INFO_PAUSE_RX) != 0;
    return tx && rx ? QUILLO_FC_FULL : tx ? QUILLO_FC_TX_PAUSE : rx ? QUILLO_FC_RX_PAUSE : QUILLO_FC_NONE;
}

// The way back from a requested mode to PHY ability bits, used when flow control is set.
u8 PauseBitsOf(u32 mode) {
    switch (mode) {
    case QUILLO_FC_RX_PAUSE:
        return QUILLO_PHY_ABILITY_PAUSE_RX;
    case QUILLO_FC_TX_PAUSE:
        return QUILLO_PHY_ABILITY_PAUSE_TX;
    case QUILLO_FC_FULL:
        return QUILLO_PHY_ABILITY_PAUSE_TX | QUILLO_PHY_ABILITY_PAUSE_RX;
    // No flow control and unknown modes both end here, and so clear the pause abilities.
    default:
        return 0;
    }
}

// The blink works on the PHY of the port the port register names, over MDIO whatever the firmware offers.
quillo_status_code ReadLedMdio(quillo_hw* hw, u32 phyAddress, u32 reg, u32* value) {
    // MDIO registers are 16 bits wide and the callers work with 32. The value is stored even when
    // the read fails, so the status decides whether it means anything.
    u16 data = 0;
    const quillo_status_code status =
        quillo_read_phy_register_clause45(hw, QUILLO_PHY_LED_DEVICE, reg, phyAddress, &data);
    *value = data;
    return status;
}

// Only the low 16 bits of the value reach the register.
quillo_status_code WriteLedMdio(quillo_hw* hw, u32 phyAddress, u32 reg, u32 value) {
    return quillo_write_phy_register_clause45(hw, QUILLO_PHY_LED_DEVICE, reg, phyAddress, (u16)value);
}

} // namespace

// Builds a configuration that repeats what the PHY reported, so that a caller can change one thing
// and keep the rest. The abilities are a separate parameter because they are the part callers
// alter. The structure is cleared first, which leaves the reserved byte zero when it is sent.
void quillo_phy_config_from_capabilities(const quillo_phy_capabilities* caps, u8 abilities,
                                         quillo_phy_config* config) {
    *config = quillo_phy_config{};
    config->phy_type = caps->phy_type;
    config->link_speed = caps->link_speed;
    config->abilities = abilities;
    config->eee_capability = caps->eee_capability;
    config->eee_control = caps->eee_control;
    config->low_power_ctrl = caps->low_power_ctrl;
    config->phy_type_ext = caps->phy_type_ext;
    // The capability byte can hold more than the configuration accepts, so only the configuration
    // bits are carried over.
    config->fec_config = caps->fec_cfg & QUILLO_PHY_FEC_CONFIG_MASK;
}

// ---- commands ----

quillo_status_code quillo_aq_get_phy_capabilities(quillo_hw* hw, BOOLEAN option1, BOOLEAN option2,
                                                  quillo_phy_capabilities* abilities,
                                                  quillo_asq_cmd_details* details) {
    if (hw == NULL || abilities == NULL) {
        return QUILLO_STATUS_BAD_PARAMETER;
    }
    quillo_status_code status = QUILLO_STATUS_OK;
    // Only a busy answer (EAGAIN) leads to another pass. The limit is tested before the delay, so
    // the last allowed send is not followed by a pointless wait.
    for (u32 sends = 1;; sends++) {
        // The descriptor is built anew for each send because the previous one came back with the
        // firmware's answer written into it.
        quillo_aq_desc desc;
        quillo_fill_default_direct_cmd_desc(&desc, QUILLO_AQC_GET_PHY_CAPABILITIES);
        desc.flags |= quillo_aq_buffer_flags(QUILLO_PHY_CAPABILITIES_BYTES, FALSE);
        quillo_desc_put32(&desc, kParam0Byte, (option1 ? kCapsOption1 : 0) | (option2 ? kCapsOption2 : 0));
        status = quillo_aq_send_with_recovery(hw, &desc, abilities, QUILLO_PHY_CAPABILITIES_BYTES, details);
        if (status == QUILLO_STATUS_OK) {
            break;
        }
        // The firmware's own return code separates the failures: EIO is reported as unsupported,
        // EAGAIN is retried, and any other code ends the loop with the send's status.
        if (hw->aq.asq_last_status == QUILLO_AQ_RC_EIO) {
            return QUILLO_STATUS_UNSUPPORTED_OPERATION;
        }
        if (hw->aq.asq_last_status != QUILLO_AQ_RC_EAGAIN) {
            return status;
        }
        if (sends == QUILLO_PHY_CAPABILITIES_SENDS) {
            return QUILLO_STATUS_TIMEOUT;
        }
        HwaDelayMilliseconds(QUILLO_PHY_CAPABILITIES_RETRY_MS);
    }
    // Only a query with the second option updates the stored PHY types; the others just fill the
    // caller's structure.
    if (option2) {
        // From API 1.7 the first generation keeps the PHY type set with the link state.
        if (hw->mac_type == QUILLO_MAC_G1 && hw->aq.api_maj_ver == 1 && hw->aq.api_min_ver >= 7) {
            // The result is wanted in hw only, so no copy is requested. The link query's status is
            // returned from here, and it can be a failure although the abilities have already been
            // filled in.
            return quillo_aq_get_link_info(hw, TRUE, NULL, NULL);
        }
        // The extension byte becomes bits 32 to 39 of the set. It is widened first, so that the
        // shift by 32 is done in 64 bits.
        hw->phy_types = abilities->phy_type | (u64)abilities->phy_type_ext << 32;
    }
    return status;
}

quillo_status_code quillo_aq_set_phy_config(quillo_hw* hw, const quillo_phy_config* config,
                                            quillo_asq_cmd_details* details) {
    if (hw == NULL || config == NULL) {
        return QUILLO_STATUS_BAD_PARAMETER;
    }
    // An emulated platform has no PHY to set up: the call succeeds without sending anything.
    if (hw->emulation_platform) {
        return QUILLO_STATUS_OK;
    }
    quillo_aq_desc desc;
    quillo_fill_default_direct_cmd_desc(&desc, QUILLO_AQC_SET_PHY_CONFIG);
    // The fields take up bytes 16 to 31 completely. Any capability that should survive must
    // therefore be in config already, which is what quillo_phy_config_from_capabilities provides.
    quillo_desc_put32(&desc, 16, config->phy_type);
    quillo_desc_put8(&desc, 20, config->link_speed);
    quillo_desc_put8(&desc, 21, config->abilities);
    quillo_desc_put16(&desc, 22, config->eee_capability);
    quillo_desc_put32(&desc, 24, config->eee_control);
    quillo_desc_put8(&desc, 28, config->low_power_ctrl);
    quillo_desc_put8(&desc, 29, config->phy_type_ext);
    quillo_desc_put8(&desc, 30, config->fec_config);
    quillo_desc_put8(&desc, 31, config->reserved);
    return SendDirect(hw, &desc, details);
}

// Sets the frame size and MAC options in one command. Each call sends all of them, so an option
// left out is sent as off rather than left as it was.
quillo_status_code quillo_aq_set_mac_config(quillo_hw* hw, u16 maxFrameSize, BOOLEAN crcEnable, u16 pacing,
                                            BOOLEAN dropMode, quillo_asq_cmd_details* details) {
    if (hw == NULL || maxFrameSize == 0) {
        return QUILLO_STATUS_BAD_PARAMETER;
    }
    quillo_aq_desc desc;
    quillo_fill_default_direct_cmd_desc(&desc, QUILLO_AQC_SET_MAC_CONFIG);
    quillo_desc_put16(&desc, kMacConfigFrameByte, maxFrameSize);
    // Pacing beyond four bits is cut off before the shift: 0x13 becomes 3 and is sent as 0x18, or
    // as 0x1C with the CRC bit. Without the mask the extra bit would land on the drop-mode bit.
    u8 params = (u8)((pacing & kMacConfigPacingMask) << kMacConfigPacingShift);
    if (crcEnable) {
        params |= kMacConfigCrcEnable;
    }
    // Drop mode without firmware support is not an error: a message is printed, the bit is left
    // out, and the remaining settings are still sent.
    if (dropMode) {
        if ((hw->flags & QUILLO_FLAG_MAC_DROP_MODE) != 0) {
            params |= kMacConfigDropMode;
        } else {
            quillo_debug_print(hw, QUILLO_DEBUG_LINK, "This FW api version does not support drop mode.\n");
        }
    }
    quillo_desc_put8(&desc, kMacConfigParamsByte, params);
    quillo_desc_put16(&desc, kMacConfigFixedByte, kMacConfigFixedValue);
    return SendDirect(hw, &desc, details);
}

quillo_status_code quillo_aq_cmd_0605(quillo_hw* hw, BOOLEAN enable, quillo_asq_cmd_details* details) {
    // The byte sent is 0x06 to enable and 0x02 to disable, since the base bit is present in both.
    return SendByte(hw, QUILLO_AQC_CMD_0605, (u8)(kCmd0605Base | (enable ? kCmd0605Enable : 0)), details);
}

// Asks the firmware for the link state and refreshes what hw keeps about it: the link status and
// its previous copy, the current flow control, the PHY types and the media type. The link
// parameter is an optional extra copy for the caller.
quillo_status_code quillo_aq_get_link_info(quillo_hw* hw, BOOLEAN enableLse, quillo_link_status* link,
                                           quillo_asq_cmd_details* details) {
    if (hw == NULL) {
        return QUILLO_STATUS_BAD_PARAMETER;
    }
    // This is a reference, so each assignment to current below changes hw->link_info directly.
    quillo_link_status& current = hw->link_info;
    if (hw->emulation_platform) {
        // The PHY type is set before the media type is worked out, because the class is derived
        // from it.
        current.phy_type = QUILLO_EMULATION_PHY_TYPE;
        hw->media_type = quillo_get_media_type(hw);
        current.link_speed = QUILLO_EMULATION_LINK_SPEED;
        current.an_info = QUILLO_EMULATION_AN_INFO;
        // A caller that asked for a copy reads it as the link's state: it gets the state the platform
        // stands for rather than what the copy held before.
        if (link != NULL) {
            *link = current;
        }
        return QUILLO_STATUS_OK;
    }
    quillo_aq_desc desc;
    quillo_fill_default_direct_cmd_desc(&desc, QUILLO_AQC_GET_LINK_INFO);
    quillo_desc_put16(&desc, kParam0Byte, (u16)(kLinkInfoRequest | (enableLse ? kLinkInfoLseEnable : 0)));
    const quillo_status_code status = SendDirect(hw, &desc, details);
    // A failed query returns before anything in hw or in the caller's copy is changed.
    if (status != QUILLO_STATUS_OK) {
        return status;
    }
    // The previous state has to be saved before the first assignment below, as current is the same
    // structure that is about to be overwritten.
    hw->link_info_old = current;

    current.phy_type = quillo_desc_get8(&desc, kLinkPhyTypeByte);
    current.link_speed = quillo_desc_get8(&desc, kLinkSpeedByte);
    current.link_info = quillo_desc_get8(&desc, kLinkInfoByte);
    current.an_info = quillo_desc_get8(&desc, kLinkAnInfoByte);
    current.ext_info = quillo_desc_get8(&desc, kLinkExtInfoByte);
    current.loopback = quillo_desc_get8(&desc, kLinkLoopbackByte) & kLinkLoopbackMask;
    current.max_frame_size = quillo_desc_get16(&desc, kLinkMaxFrameByte);
    const u8 config = quillo_desc_get8(&desc, kLinkConfigByte);
    current.fec_info = config & kLinkFecMask;
    current.crc_enable = (config & kLinkCrcEnable) != 0 ? 1 : 0;
    // Pacing stays in its bit position and is not shifted down: a pacing value of 5 is stored as
    // 0x28, unlike the plain number quillo_aq_set_mac_config takes.
    current.pacing = config & kLinkPacingMask;
    // The two bytes that carried the request hold the answer now, and bit 0 tells whether link
    // events are enabled.
    current.lse_enable = quillo_desc_get16(&desc, kParam0Byte) & kLinkInfoLseEnable;
    // This is the mode in effect on the link. It can differ from hw->fc_requested, which is left
    // alone here.
    hw->fc_current = FlowControlFromAnInfo(current.an_info);

    // The number is corrected in hw itself and before its later uses, so the media type, the debug
    // output and the caller's copy all see the new one.
    if (hw->mac_type == QUILLO_MAC_G1 && quillo_fw_version(hw) < kPhyTypeRenumberedBefore &&
        current.phy_type == kPhyTypeOldNumber) {
        current.phy_type = kPhyTypeNewNumber;
    }
    // Without this flag the stored set is kept, for example the one taken from the PHY
    // capabilities.
    if ((hw->flags & QUILLO_FLAG_PHY_ACCESS_BY_AQ) != 0) {
        hw->phy_types = quillo_desc_get32(&desc, kLinkPhyTypesByte) |
                        (u64)quillo_desc_get8(&desc, kLinkPhyTypesExtByte) << 32;
    }
    // The class comes from the PHY type as corrected and the set as just reported, so that an older
    // firmware's number and a stale set do not give the media a wrong class.
    hw->media_type = quillo_get_media_type(hw);

    const char* name = "quillo_aq_get_link_info";
    HwaMaskedDebugPrint(HWA_DEBUG_SHARED_CODE, "%s: phy_type = 0x%x\n", name, current.phy_type);
    HwaMaskedDebugPrint(HWA_DEBUG_SHARED_CODE, "%s: media_type = 0x%x\n", name, hw->media_type);
    HwaMaskedDebugPrint(HWA_DEBUG_SHARED_CODE, "%s: link_speed = 0x%x\n", name, current.link_speed);
    HwaMaskedDebugPrint(HWA_DEBUG_SHARED_CODE, "%s: link_info = 0x%x\n", name, current.link_info);
    HwaMaskedDebugPrint(HWA_DEBUG_SHARED_CODE, "%s: an_info = 0x%x\n", name, current.an_info);
    HwaMaskedDebugPrint(HWA_DEBUG_SHARED_CODE, "%s: ext_info = 0x%x\n", name, current.ext_info);
    HwaMaskedDebugPrint(HWA_DEBUG_SHARED_CODE, "%s: loopback = 0x%x\n", name, current.loopback);
    HwaMaskedDebugPrint(HWA_DEBUG_SHARED_CODE, "%s: lse_enable = 0x%x\n", name, current.lse_enable);
    HwaMaskedDebugPrint(HWA_DEBUG_SHARED_CODE, "%s: max_frame = 0x%x\n", name, current.max_frame_size);
    HwaMaskedDebugPrint(HWA_DEBUG_SHARED_CODE, "%s: pacing = 0x%x\n", name, current.pacing);

    // The copy is made last so that it includes the corrected PHY type.
    if (link != NULL) {
        *link = current;
    }
    // Reached only after a complete query; after a failed one the flag keeps its value.
    hw->get_link_info = FALSE;
    return QUILLO_STATUS_OK;
}

quillo_status_code quillo_aq_set_link_event_mask(quillo_hw* hw, u16 mask, quillo_asq_cmd_details* details) {
    if (hw == NULL) {
        return QUILLO_STATUS_BAD_PARAMETER;
    }
    quillo_aq_desc desc;
    quillo_fill_default_direct_cmd_desc(&desc, QUILLO_AQC_SET_LINK_EVENT_MASK);
    // The mask goes into bytes 24-25, not into the first parameter word that most commands here
    // use.
    quillo_desc_put16(&desc, kEventMaskByte, mask);
    return SendDirect(hw, &desc, details);
}

quillo_status_code quillo_aq_cmd_0614_get(quillo_hw* hw, u64* value, quillo_asq_cmd_details* details) {
    // Get48 tests only the value pointer, so hw has to be tested here.
    return hw == NULL ? QUILLO_STATUS_BAD_PARAMETER : Get48(hw, QUILLO_AQC_CMD_0614_GET, value, details);
}

quillo_status_code quillo_aq_cmd_0616_get(quillo_hw* hw, u64* value, quillo_asq_cmd_details* details) {
    return hw == NULL ? QUILLO_STATUS_BAD_PARAMETER : Get48(hw, QUILLO_AQC_CMD_0616_GET, value, details);
}

quillo_status_code quillo_aq_set_loopback_mode(quillo_hw* hw, u8 mode, u8 second, u8 third,
                                               quillo_asq_cmd_details* details) {
    if (hw == NULL) {
        return QUILLO_STATUS_BAD_PARAMETER;
    }
    quillo_aq_desc desc;
    quillo_fill_default_direct_cmd_desc(&desc, QUILLO_AQC_SET_LOOPBACK_MODE);
    quillo_desc_put8(&desc, kLoopbackModeByte, mode);
    quillo_desc_put8(&desc, kLoopbackSecondByte, second);
    quillo_desc_put8(&desc, kLoopbackThirdByte, third);
    // The firmware is told separately whether a third value was given. Zero counts as not given,
    // so a caller cannot send an explicit zero.
    quillo_desc_put8(&desc, kLoopbackThirdGivenByte, third != 0 ? 1 : 0);
    return SendDirect(hw, &desc, details);
}

quillo_status_code quillo_aq_set_phy_debug(quillo_hw* hw, u8 flags, quillo_asq_cmd_details* details) {
    return SendByte(hw, QUILLO_AQC_SET_PHY_DEBUG, flags, details);
}

// Sends a value and a parameter and returns three result words. All three pointers are mandatory,
// and they are written only on success.
quillo_status_code quillo_aq_cmd_0626(quillo_hw* hw, u16 value, u32 param, u32* first, u32* second,
                                      u32* third, quillo_asq_cmd_details* details) {
    if (hw == NULL || first == NULL || second == NULL || third == NULL) {
        return QUILLO_STATUS_BAD_PARAMETER;
    }
    quillo_aq_desc desc;
    quillo_fill_default_direct_cmd_desc(&desc, QUILLO_AQC_CMD_0626);
    quillo_desc_put16(&desc, kCmd0626ValueByte, value);
    quillo_desc_put32(&desc, kParam1Byte, param);
    const quillo_status_code status = SendDirect(hw, &desc, details);
    // The first result comes back in the word at byte 20 that carried param, so it has to be read
    // after the send.
    if (status == QUILLO_STATUS_OK) {
        *first = quillo_desc_get32(&desc, kParam1Byte);
        *second = quillo_desc_get32(&desc, kAddrHighByte);
        *third = quillo_desc_get32(&desc, kAddrLowByte);
    }
    return status;
}

// Reads the two counters through command 0x0626. The caller's variables change only when the whole
// answer is accepted.
quillo_status_code quillo_aq_get_fw_counter_pair(quillo_hw* hw, u32* first, u32* second) {
    if (first == NULL || second == NULL) {
        return QUILLO_STATUS_BAD_PARAMETER;
    }
    u32 answer = 0;
    u32 a = 0;
    u32 b = 0;
    // A failed command and an unexpected first word are reported alike as an admin-queue error.
    // That includes a NULL hw, which quillo_aq_cmd_0626 refuses.
    if (quillo_aq_cmd_0626(hw, kCounterPairSelector, kCounterPairIndex, &answer, &a, &b, NULL) !=
            QUILLO_STATUS_OK ||
        answer != kCounterPairAnswer) {
        return QUILLO_STATUS_AQ_ERROR;
    }
    *first = a;
    *second = b;
    return QUILLO_STATUS_OK;
}

// Turns the raw counters into differences from a base that the caller stores between calls. The
// first call passes keepBase as FALSE to set the base; later calls pass TRUE to measure from it.
quillo_status_code quillo_update_fw_counter_pair(quillo_hw* hw, BOOLEAN keepBase, u64* firstBase,
                                                 u64* firstDelta, u64* secondBase, u64* secondDelta) {
    if (firstBase == NULL || firstDelta == NULL || secondBase == NULL || secondDelta == NULL) {
        return QUILLO_STATUS_BAD_PARAMETER;
    }
    u32 first = 0;
    u32 second = 0;
    const quillo_status_code status = quillo_aq_get_fw_counter_pair(hw, &first, &second);
    if (status != QUILLO_STATUS_OK) {
        return status;
    }
    // With a fresh base both differences come out as 0. With a kept one the 32-bit subtraction
    // carries across a wrap: base 0xFFFFFFF0 and counter 0x10 give 0x20. More than one full wrap
    // between calls cannot be told apart.
    if (!keepBase) {
        *firstBase = first;
        *secondBase = second;
    }
    // The firmware's counters are 32 bits wide and wrap.
    *firstDelta = (u32)(first - (u32)*firstBase);
    *secondDelta = (u32)(second - (u32)*secondBase);
    return QUILLO_STATUS_OK;
}

// ---- flow control ----

quillo_status_code quillo_set_flow_control(quillo_hw* hw, u8* errors, BOOLEAN restart) {
    // Applies hw->fc_requested to the PHY and then refreshes the link state. The bits in *errors
    // tell which step failed, while the return value gives only the status of the step that came
    // last.
    if (hw == NULL || errors == NULL) {
        return QUILLO_STATUS_BAD_PARAMETER;
    }
    *errors = 0;
    const u8 pause = PauseBitsOf(hw->fc_requested);
    quillo_phy_capabilities caps;
    quillo_status_code status = quillo_aq_get_phy_capabilities(hw, FALSE, FALSE, &caps, NULL);
    if (status != QUILLO_STATUS_OK) {
        *errors |= QUILLO_FC_ERR_GET_CAPABILITIES;
        return status;
    }
    // Only the pause bits are replaced; the other abilities go back to the PHY as it reported
    // them.
    u8 abilities = (u8)((caps.abilities & ~QUILLO_PHY_ABILITY_PAUSE_MASK) | pause);
    // The comparison comes before the restart bit is added, so a PHY that already has the right
    // pause bits gets no command, even when restart is set.
    if (abilities != caps.abilities) {
        if (restart) {
            abilities |= QUILLO_PHY_ABILITY_ATOMIC_LINK;
        }
        if (hw->mac_type == QUILLO_MAC_G1 && hw->aq.fw_maj_ver >= 6) {
            abilities &= (u8)~QUILLO_PHY_ABILITY_AN_ENABLED;
        }
        quillo_phy_config config;
        quillo_phy_config_from_capabilities(&caps, abilities, &config);
        // A failure here is recorded in *errors and the refresh still runs, overwriting status. A
        // caller therefore has to look at *errors too.
        status = quillo_aq_set_phy_config(hw, &config, NULL);
        if (status != QUILLO_STATUS_OK) {
            *errors |= QUILLO_FC_ERR_SET_CONFIG;
        }
    }
    // The refresh runs even when nothing was sent. A first failure is retried once after a delay,
    // and only the second one counts as an error.
    status = quillo_update_link_info(hw);
    if (status != QUILLO_STATUS_OK) {
        HwaDelayMilliseconds(QUILLO_FC_REFRESH_RETRY_MS);
        status = quillo_update_link_info(hw);
        if (status != QUILLO_STATUS_OK) {
            *errors |= QUILLO_FC_ERR_UPDATE_LINK;
        }
    }
    return status;
}

// ---- the external PHY's LED ----

quillo_status_code quillo_get_phy_led(quillo_hw* hw, u32* reg, u32* value) {
    if (hw == NULL || reg == NULL || value == NULL) {
        return QUILLO_STATUS_BAD_PARAMETER;
    }
    if ((hw->flags & QUILLO_FLAG_PHY_ACCESS_BY_AQ) != 0) {
        return quillo_read_phy_led_register(hw, QUILLO_PHY_LED_REGISTER, value);
    }
    // The search stops at the first register with a link bit set, so *value ends up holding that
    // register's content. A read that fails ends the search with its status.
    for (u32 r = QUILLO_PHY_LED_REGISTER; r <= QUILLO_PHY_LED_REGISTER_LAST; r++) {
        const quillo_status_code status = quillo_read_phy_led_register(hw, r, value);
        if (status != QUILLO_STATUS_OK) {
            return status;
        }
        if ((*value & QUILLO_PHY_LED_LINK_MASK) != 0) {
            *reg = r;
            break;
        }
    }
    return QUILLO_STATUS_OK;
}

// Switches the LED by hand through one register. The caller gives the register and, in restore, a
// flag together with the setting to put back.
quillo_status_code quillo_set_phy_led(quillo_hw* hw, BOOLEAN on, u32 reg, u32 restore) {
    if (hw == NULL) {
        return QUILLO_STATUS_BAD_PARAMETER;
    }
    // The content before any change is kept for the way back if a later step fails.
    u32 saved = 0;
    quillo_status_code status = quillo_read_phy_led_register(hw, reg, &saved);
    if (status != QUILLO_STATUS_OK) {
        return status;
    }
    // While a link bit is set the link drives the LED, so the register is cleared before the
    // manual setting is written.
    if ((saved & QUILLO_PHY_LED_LINK_MASK) != 0) {
        status = quillo_write_phy_led_register(hw, reg, 0);
        if (status != QUILLO_STATUS_OK) {
            return status;
        }
    }
    u32 current = 0;
    status = quillo_read_phy_led_register(hw, reg, &current);
    if (status == QUILLO_STATUS_OK) {
        status = quillo_write_phy_led_register(hw, reg, on ? QUILLO_PHY_LED_MANUAL_ON : 0);
    }
    if (status != QUILLO_STATUS_OK) {
        // The LED gets its setting back, and the caller still learns that it was not switched.
        const quillo_status_code restored = quillo_write_phy_led_register(hw, reg, saved);
        // If putting the setting back fails as well, that failure is the one reported.
        return restored != QUILLO_STATUS_OK ? restored : status;
    }
    // The flag asks for the register to end with the low 16 bits of restore. This write comes last
    // and so replaces the on or off setting written above.
    if ((restore & QUILLO_PHY_LED_RESTORE) != 0) {
        return quillo_write_phy_led_register(hw, reg, restore & 0xFFFF);
    }
    return QUILLO_STATUS_OK;
}

// Blinks the link LED for the given number of seconds, changing it every intervalMs. The waiting
// happens inside the call, so it returns only when the blink is over or has failed.
quillo_status_code quillo_blink_phy_link_led(quillo_hw* hw, u32 seconds, u32 intervalMs) {
    if (hw == NULL) {
        return QUILLO_STATUS_BAD_PARAMETER;
    }
    const u8 port = (u8)(_HwaReadMacReg(hw->back, QUILLO_PF_PORT_NUMBER) & QUILLO_PF_PORT_MASK);
    const u32 phyAddress = quillo_get_phy_address(hw, port);

    u32 reg = 0;
    u32 saved = 0;
    // A reg of 0 means nothing has been found yet. The loop stops as soon as reg is set, before
    // another read could overwrite saved, so saved belongs to the register found.
    for (u32 r = QUILLO_PHY_LED_REGISTER; r <= QUILLO_PHY_LED_REGISTER_LAST && reg == 0; r++) {
        const quillo_status_code status = ReadLedMdio(hw, phyAddress, r, &saved);
        if (status != QUILLO_STATUS_OK) {
            return status;
        }
        if ((saved & QUILLO_PHY_LED_LINK_MASK) != 0) {
            reg = r;
        }
    }
    // No register drives the link LED: there is nothing to blink, and nothing was changed.
    if (reg == 0) {
        return QUILLO_STATUS_UNSUPPORTED_OPERATION;
    }
    // Clearing the register takes the LED away from the link and gives the blink a known start:
    // the first step below turns it on.
    quillo_status_code status = WriteLedMdio(hw, phyAddress, reg, 0);
    if (status != QUILLO_STATUS_OK) {
        return status;
    }
    // A zero interval would never advance elapsed and the loop would not end. With either value
    // zero the LED is only cleared and then restored.
    if (seconds != 0 && intervalMs != 0) {
        // The product is formed in 64 bits: 5000000 seconds are 5000000000 ms, more than 32 bits
        // can hold.
        const u64 total = (u64)seconds * kMsPerSecond;
        // The count of steps is rounded up: 1 second at 300 ms runs at 0, 300, 600 and 900, four
        // changes over 1200 ms. Time spent on the register accesses is not counted.
        for (u64 elapsed = 0; elapsed < total; elapsed += intervalMs) {
            u32 value = 0;
            status = ReadLedMdio(hw, phyAddress, reg, &value);
            if (status == QUILLO_STATUS_OK) {
                status = WriteLedMdio(hw, phyAddress, reg,
                                      (value & QUILLO_PHY_LED_MANUAL_ON) != 0 ? 0 : QUILLO_PHY_LED_MANUAL_ON);
            }
            if (status != QUILLO_STATUS_OK) {
                // Leaving the loop rather than returning makes sure the saved setting is still
                // written back below.
                break;
            }
            HwaDelayMilliseconds(intervalMs);
        }
    }
    // The LED gets its own setting back whatever happened; a blink that failed half-way still says so.
    const quillo_status_code restored = WriteLedMdio(hw, phyAddress, reg, saved);
    // A failed restore outranks the status of the blink, because it means the LED was left
    // changed.
    return restored != QUILLO_STATUS_OK ? restored : status;
}

// ---- low-power idle ----

quillo_status_code quillo_get_lpi_status(quillo_hw* hw, quillo_lpi_status* status) {
    if (hw == NULL || status == NULL) {
        return QUILLO_STATUS_BAD_PARAMETER;
    }
    // Both results start as 0, so they have a defined value even when the register read below
    // fails.
    status->tx_lpi = 0;
    status->rx_lpi = 0;
    // This is the speed from the last link query; it is not refreshed here.
    const u32 speed = hw->link_info.link_speed;
    // For this device at these two speeds the state is read from the external PHY's register; in
    // other cases it comes from a MAC register.
    if (hw->device_id == QUILLO_DEV_ID_BCM_PHY && (speed == kLpiPcsSpeedA || speed == kLpiPcsSpeedB)) {
        u32 value = 0;
        const quillo_status_code result = quillo_aq_get_phy_register(
            hw, QUILLO_PHY_SELECT_EXTERNAL, kPcsDevice, TRUE, FALSE, 0, kPcsStatus1, &value, NULL);
        if (result != QUILLO_STATUS_OK) {
            return result;
        }
        // Each direction has its own bit: 0x300 reports both as idle, 0x200 only transmit.
        status->tx_lpi = (value & kPcsTxLpi) != 0 ? 1 : 0;
        status->rx_lpi = (value & kPcsRxLpi) != 0 ? 1 : 0;
        return QUILLO_STATUS_OK;
    }
    const u32 value = _HwaReadMacReg(hw->back, QUILLO_PRTPM_EEE_STAT);
    status->tx_lpi = (value & QUILLO_EEE_STAT_TX_LPI) != 0 ? 1 : 0;
    status->rx_lpi = (value & QUILLO_EEE_STAT_RX_LPI) != 0 ? 1 : 0;
    return QUILLO_STATUS_OK;
}
