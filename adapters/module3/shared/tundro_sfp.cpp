// Identification of the pluggable module in an SFP+ or QSFP+ cage.
#include "tundro_sfp.h"

#include "tundro_api.h"
#include "tundro_common.h"
#include "tundro_phy.h"
#include "tundro_regs.h"

namespace {

// The port variant of a kind: the port 1 kind follows the port 0 kind.
u32 PortKind(const tundro_hw* hw, u32 port0_kind) {
    // Relies on the order of the kinds: each port 1 value must directly follow its port 0 value.
    // Any lan id other than 0 counts as port 1.
    return hw->bus.lan_id == 0 ? port0_kind : port0_kind + 1;
}

// Records the new kind: a change asks for the port's set-up; the flag is cleared by the set-up.
void StoreKind(tundro_hw* hw, u32 kind) {
    // The comparison has to come before the assignment. The failure paths set the kind to "not
    // present" without going through here, so plugging the same module in again still counts as a
    // change and asks for set-up.
    if (kind != hw->phy.sfp_type) {
        hw->phy.sfp_setup_needed = true;
    }
    hw->phy.sfp_type = kind;
}

// Packs three consecutive bytes into bits 31 to 8 and leaves the low byte zero: 00, 17, 6A become
// 0x00176A00. The vendor constants compared with it have to use the same layout. On a read error
// the value may hold only the first bytes, so it must not be used.
s32 ReadOui(tundro_hw* hw, u8 first, u32* oui) {
    *oui = 0;
    for (u8 i = 0; i < 3; i++) {
        u8 byte = 0;
        const s32 status = tundro_read_i2c_eeprom(hw, u8(first + i), &byte);
        if (status != TUNDRO_SUCCESS) {
            return status;
        }
        *oui |= u32(byte) << (24 - 8 * i);
    }
    return TUNDRO_SUCCESS;
}

// Device capabilities bit 0: the board takes any module.
bool AnyModuleAllowed(tundro_hw* hw) {
    // The result of the read is ignored on purpose: `caps` starts at 0, so if nothing is filled
    // in, the answer is no and the vendor check applies.
    u16 caps = 0;
    (void)tundro_get_device_caps(hw, &caps);
    return (caps & TUNDRO_NVM_DEVICE_CAPS_ALLOW_ANY_SFP) != 0;
}

void StartIdentification(tundro_hw* hw) {
    // The hook is optional. Without it the lan id already in `hw->bus` decides the port variant.
    if (hw->mac.ops.set_lan_id != NULL) {
        hw->mac.ops.set_lan_id(hw); // the port variant needs the current lan id
    }
}

} // namespace

s32 tundro_identify_module_generic(tundro_hw* hw) {
    TUNDRO_ENTER();
    // The media type chooses the cage; any other medium is recorded as having no module. Both
    // targets check the media type again, since they can also be called directly.
    switch (tundro_get_media_type(hw)) {
    case tundro_media_type_fiber:
        return tundro_identify_sfp_module_generic(hw);
    case tundro_media_type_fiber_qsfp:
        return tundro_identify_qsfp_module_generic(hw);
    default:
        hw->phy.sfp_type = TUNDRO_SFP_TYPE_NOT_PRESENT;
        return TUNDRO_ERR_SFP_NOT_PRESENT;
    }
}

// Reads the module's codes over I2C, derives the kind from them, stores it, then names the vendor
// and decides whether the module is taken. `readable` carries the outcome of the reads: as soon as
// one that matters fails, control falls through to the "not present" ending. Success does not
// promise a known kind, as cables and all t101 modules are accepted even when the kind stayed
// unknown.
s32 tundro_identify_sfp_module_generic(tundro_hw* hw) {
    TUNDRO_ENTER();
    if (tundro_get_media_type(hw) != tundro_media_type_fiber) {
        hw->phy.sfp_type = TUNDRO_SFP_TYPE_NOT_PRESENT;
        return TUNDRO_ERR_SFP_NOT_PRESENT;
    }
    StartIdentification(hw);

    u8 identifier = 0;
    u8 comp_1g = 0;
    u8 comp_10g = 0;
    u8 cable_tech = 0;
    u32 oui = 0;
    bool readable = tundro_read_i2c_eeprom(hw, TUNDRO_SFF_IDENTIFIER, &identifier) == TUNDRO_SUCCESS;
    // A module that answers with another identifier is present but wrong, so it is reported as
    // unsupported and not as missing. This returns before StoreKind, so it asks for no set-up.
    if (readable && identifier != TUNDRO_SFF_IDENTIFIER_SFP) {
        hw->phy.type = tundro_phy_sfp_unsupported;
        return TUNDRO_ERR_SFP_NOT_SUPPORTED;
    }
    // The chain stops at the first failed read, so a module that does not answer costs no further
    // transfers.
    readable = readable &&
               tundro_read_i2c_eeprom(hw, TUNDRO_SFF_1GBE_COMP_CODES, &comp_1g) == TUNDRO_SUCCESS &&
               tundro_read_i2c_eeprom(hw, TUNDRO_SFF_10GBE_COMP_CODES, &comp_10g) == TUNDRO_SUCCESS &&
               tundro_read_i2c_eeprom(hw, TUNDRO_SFF_CABLE_TECHNOLOGY, &cable_tech) == TUNDRO_SUCCESS;
    if (readable) {
        const bool passive = (cable_tech & TUNDRO_SFF_DA_PASSIVE_CABLE) != 0;
        const bool active = (cable_tech & TUNDRO_SFF_DA_ACTIVE_CABLE) != 0;
        u32 kind = TUNDRO_SFP_TYPE_UNKNOWN;
        // The t101 uses kinds without a port variant and knows just passive cable, SR and LR;
        // anything else stays unknown.
        if (hw->mac.type == tundro_mac_t101) {
            if (passive) {
                kind = tundro_sfp_passive_cable;
            } else if ((comp_10g & TUNDRO_SFF_10GBASESR_CAPABLE) != 0) {
                kind = tundro_sfp_optical_sr;
            } else if ((comp_10g & TUNDRO_SFF_10GBASELR_CAPABLE) != 0) {
                kind = tundro_sfp_optical_lr;
            }
        } else if (passive) {
            kind = PortKind(hw, tundro_sfp_passive_cable_port0);
        } else if (active) {
            // The result is ignored because a zero already means "not limiting". An active cable
            // without the limiting bit keeps the unknown kind, yet the vendor check further down
            // still accepts it.
            u8 cable_spec = 0;
            (void)tundro_read_i2c_eeprom(hw, TUNDRO_SFF_CABLE_SPEC_COMP, &cable_spec);
            if ((cable_spec & TUNDRO_SFF_DA_SPEC_ACTIVE_LIMITING) != 0) {
                kind = PortKind(hw, tundro_sfp_active_cable_port0);
            }
        } else if ((comp_10g & (TUNDRO_SFF_10GBASESR_CAPABLE | TUNDRO_SFF_10GBASELR_CAPABLE)) != 0) {
            // The order of these tests sets the priority: cables before optics, and 10G codes
            // before 1G codes. A module with both SR and 1G SX codes becomes the optical kind, and
            // its 1G side shows only in `multispeed_fiber`.
            kind = PortKind(hw, tundro_sfp_optical_port0);
        } else if ((comp_10g & TUNDRO_SFF_10GBASEER_CAPABLE) != 0) {
            kind = PortKind(hw, tundro_sfp_10g_er_port0);
        } else if ((comp_1g & TUNDRO_SFF_1GBASET_CAPABLE) != 0) {
            kind = PortKind(hw, tundro_sfp_1g_copper_port0);
        } else if ((comp_1g & TUNDRO_SFF_1GBASESX_CAPABLE) != 0) {
            kind = PortKind(hw, tundro_sfp_1g_sx_port0);
        } else if ((comp_1g & TUNDRO_SFF_1GBASELX_CAPABLE) != 0) {
            kind = PortKind(hw, tundro_sfp_1g_lx_port0);
        }
        StoreKind(hw, kind);
        // A module that runs both 1G and 10G on the same optics.
        hw->phy.multispeed_fiber =
            ((comp_1g & TUNDRO_SFF_1GBASESX_CAPABLE) != 0 &&
             (comp_10g & TUNDRO_SFF_10GBASESR_CAPABLE) != 0) ||
            ((comp_1g & TUNDRO_SFF_1GBASELX_CAPABLE) != 0 && (comp_10g & TUNDRO_SFF_10GBASELR_CAPABLE) != 0);

        // The `nl` PHY carries the cage and keeps its own id and type.
        if (hw->phy.type != tundro_phy_nl) {
            hw->phy.id = identifier;
            // A failed vendor read undoes the identification: control reaches the "not present"
            // ending, which replaces the kind just stored. A set-up request raised by StoreKind
            // stays raised.
            readable = ReadOui(hw, TUNDRO_SFF_VENDOR_OUI_BYTE0, &oui) == TUNDRO_SUCCESS;
            if (readable) {
                switch (oui) {
                case TUNDRO_SFF_VENDOR_OUI_00176A:
                    hw->phy.type = tundro_phy_sfp_00176a;
                    break;
                case TUNDRO_SFF_VENDOR_OUI_OWN:
                    hw->phy.type = tundro_phy_sfp_own;
                    break;
                case TUNDRO_SFF_VENDOR_OUI_004076:
                    // For this vendor only the passive cable has a type of its own; with its other
                    // modules the previous PHY type stays.
                    if (passive) {
                        hw->phy.type = tundro_phy_sfp_passive_004076;
                    }
                    break;
                case TUNDRO_SFF_VENDOR_OUI_009065:
                    // Passive cables of this vendor share the type of its optics, so the cable is
                    // told apart here only when it is active.
                    hw->phy.type = active ? tundro_phy_sfp_009065_active : tundro_phy_sfp_009065;
                    break;
                default:
                    hw->phy.type = passive  ? tundro_phy_sfp_passive_unknown
                                   : active ? tundro_phy_sfp_active_unknown
                                            : tundro_phy_sfp_unknown;
                    break;
                }
            }
        }
        if (readable) {
            // Direct-attach cables of any vendor, and every module on the t101, are taken.
            if (passive || active || hw->mac.type == tundro_mac_t101) {
                return TUNDRO_SUCCESS;
            }
            const u32 kind_now = hw->phy.sfp_type;
            // The middle test is a numeric range, so any kind whose value lies between these two
            // is taken from every vendor. A new kind added to the enumeration between them would
            // be accepted too.
            if (AnyModuleAllowed(hw) ||
                (kind_now >= tundro_sfp_1g_copper_port0 && kind_now <= tundro_sfp_10g_er_port1) ||
                hw->phy.type == tundro_phy_sfp_own) {
                return TUNDRO_SUCCESS;
            }
            // The override is looked at last, so the warning appears only for modules that would
            // otherwise be refused.
            if (hw->allow_unsupported_sfp) {
                TUNDRO_MSG("WARNING: Orvane (R) Network Connections are quality tested using Orvane (R) "
                           "Ethernet Optics. "
                           "Using untested modules is not supported and may cause unstable operation or "
                           "damage to the "
                           "module or the adapter. Orvane Corporation is not responsible for any harm caused "
                           "by using "
                           "untested modules.\n");
                return TUNDRO_SUCCESS;
            }
            TUNDRO_MSG("SFP+ module not supported\n");
            // Replaces the vendor type found above, while `sfp_type` keeps the kind. After a
            // refusal, the PHY type and the return code are what tell that the module is not in
            // use.
            hw->phy.type = tundro_phy_sfp_unsupported;
            return TUNDRO_ERR_SFP_NOT_SUPPORTED;
        }
    }
    // No module, or one that cannot be read.
    hw->phy.sfp_type = TUNDRO_SFP_TYPE_NOT_PRESENT;
    // For the `nl` PHY only the kind is reset: its id and type describe the PHY and not the
    // module, and must survive an empty cage.
    if (hw->phy.type != tundro_phy_nl) {
        hw->phy.id = 0;
        hw->phy.type = tundro_phy_unknown;
    }
    return TUNDRO_ERR_SFP_NOT_PRESENT;
}

// Follows the same path as the SFP+ version with the QSFP+ code addresses, but sets the PHY type
// for cables from the codes alone and reads the vendor only when an SR or LR bit is set. It has no
// t101 branch and no exception for the `nl` PHY.
s32 tundro_identify_qsfp_module_generic(tundro_hw* hw) {
    TUNDRO_ENTER();
    if (tundro_get_media_type(hw) != tundro_media_type_fiber_qsfp) {
        hw->phy.sfp_type = TUNDRO_SFP_TYPE_NOT_PRESENT;
        return TUNDRO_ERR_SFP_NOT_PRESENT;
    }
    StartIdentification(hw);

    u8 identifier = 0;
    u8 comp_10g = 0;
    u8 comp_1g = 0;
    bool readable = tundro_read_i2c_eeprom(hw, TUNDRO_SFF_IDENTIFIER, &identifier) == TUNDRO_SUCCESS;
    if (readable && identifier != TUNDRO_SFF_IDENTIFIER_QSFP_PLUS) {
        hw->phy.type = tundro_phy_sfp_unsupported;
        return TUNDRO_ERR_SFP_NOT_SUPPORTED;
    }
    if (readable) {
        // The id is stored before the codes are read; if one of those reads fails, the ending
        // below sets it back to 0.
        hw->phy.id = identifier;
        readable = tundro_read_i2c_eeprom(hw, TUNDRO_SFF_QSFP_10GBE_COMP, &comp_10g) == TUNDRO_SUCCESS &&
                   tundro_read_i2c_eeprom(hw, TUNDRO_SFF_QSFP_1GBE_COMP, &comp_1g) == TUNDRO_SUCCESS;
    }
    if (readable) {
        // Worked out once because it is needed twice, to pick the kind and later to decide whether
        // the vendor matters.
        const bool optics = (comp_10g & (TUNDRO_SFF_10GBASESR_CAPABLE | TUNDRO_SFF_10GBASELR_CAPABLE)) != 0;
        u32 kind = TUNDRO_SFP_TYPE_UNKNOWN;
        if ((comp_10g & TUNDRO_SFF_10GBASE_PASSIVE_CABLE) != 0) {
            hw->phy.type = tundro_phy_qsfp_passive_unknown;
            kind = PortKind(hw, tundro_sfp_passive_cable_port0);
        } else if (optics) {
            kind = PortKind(hw, tundro_sfp_optical_port0);
        } else {
            // An active cable says so, or is a fixed assembly (no separable connector, a length) of
            // a copper-class technology.
            bool active = (comp_10g & TUNDRO_SFF_10GBASE_ACTIVE_CABLE) != 0;
            if (!active) {
                // All three start at 0 and the read results are ignored. A failed length read
                // leaves 0 and so counts against an active cable.
                u8 connector = 0;
                u8 length = 0;
                u8 technology = 0;
                (void)tundro_read_i2c_eeprom(hw, TUNDRO_SFF_QSFP_CONNECTOR, &connector);
                (void)tundro_read_i2c_eeprom(hw, TUNDRO_SFF_QSFP_CABLE_LENGTH, &length);
                (void)tundro_read_i2c_eeprom(hw, TUNDRO_SFF_QSFP_DEVICE_TECH, &technology);
                // All three conditions are needed: a fixed connector with length 0, or a
                // technology byte of 0x10 or more, is refused just below.
                active = connector == TUNDRO_SFF_QSFP_CONNECTOR_NOT_SEPARABLE && length != 0 &&
                         technology < 0x10; // a copper-class transmitter technology
            }
            if (!active) {
                // Neither optics nor a recognised cable: refused before StoreKind, so the recorded
                // kind does not change and no set-up is requested.
                hw->phy.type = tundro_phy_sfp_unsupported;
                return TUNDRO_ERR_SFP_NOT_SUPPORTED;
            }
            hw->phy.type = tundro_phy_qsfp_active_unknown;
            kind = PortKind(hw, tundro_sfp_active_cable_port0);
        }
        StoreKind(hw, kind);
        hw->phy.multispeed_fiber =
            ((comp_1g & TUNDRO_SFF_1GBASESX_CAPABLE) != 0 &&
             (comp_10g & TUNDRO_SFF_10GBASESR_CAPABLE) != 0) ||
            ((comp_1g & TUNDRO_SFF_1GBASELX_CAPABLE) != 0 && (comp_10g & TUNDRO_SFF_10GBASELR_CAPABLE) != 0);
        // Without an SR or LR bit the module got this far as a cable, and its PHY type was set
        // above, so the vendor bytes are not read.
        if (!optics) {
            return TUNDRO_SUCCESS; // cables of any vendor
        }
        u32 oui = 0;
        readable = ReadOui(hw, TUNDRO_SFF_QSFP_VENDOR_OUI_BYTE0, &oui) == TUNDRO_SUCCESS;
        if (readable) {
            // Two outcomes are enough here, as the acceptance test needs only to know whether the
            // module is the board maker's own.
            hw->phy.type = oui == TUNDRO_SFF_VENDOR_OUI_OWN ? tundro_phy_qsfp_own : tundro_phy_qsfp_unknown;
            if (AnyModuleAllowed(hw) || hw->phy.type == tundro_phy_qsfp_own) {
                return TUNDRO_SUCCESS;
            }
            if (hw->allow_unsupported_sfp) {
                TUNDRO_MSG("WARNING: Orvane (R) Network Connections are quality tested using Orvane (R) "
                           "Ethernet Optics. "
                           "Using untested modules is not supported and may cause unstable operation or "
                           "damage to the "
                           "module or the adapter. Orvane Corporation is not responsible for any harm caused "
                           "by using "
                           "untested modules.\n");
                return TUNDRO_SUCCESS;
            }
            TUNDRO_MSG("QSFP module not supported\n");
            hw->phy.type = tundro_phy_sfp_unsupported;
            return TUNDRO_ERR_SFP_NOT_SUPPORTED;
        }
    }
    // Reached when the identifier, a code or the vendor bytes could not be read. Everything
    // recorded about the module is reset, so stale data from an earlier one does not remain.
    hw->phy.sfp_type = TUNDRO_SFP_TYPE_NOT_PRESENT;
    hw->phy.id = 0;
    hw->phy.type = tundro_phy_unknown;
    return TUNDRO_ERR_SFP_NOT_PRESENT;
}

// Runs the identification again so that the answer fits the module now in the cage, then maps the
// recorded PHY type to a layer. The status is ignored because the outcome is read from `hw->phy`:
// a missing module shows in `sfp_type`, and a refused one has the unsupported type, which ends in
// the default case.
u64 tundro_get_supported_phy_sfp_layer_generic(tundro_hw* hw) {
    TUNDRO_ENTER();
    if (hw->phy.ops.identify_sfp != NULL) {
        (void)hw->phy.ops.identify_sfp(hw);
    }
    if (hw->phy.sfp_type == TUNDRO_SFP_TYPE_NOT_PRESENT) {
        return TUNDRO_PHYSICAL_LAYER_UNKNOWN;
    }
    // Zero stands for "no capability", so if the reads below leave these untouched the answer is
    // an unknown layer.
    u8 comp_10g = 0;
    u8 comp_1g = 0;
    switch (hw->phy.type) {
    // The PHY type already says it is a cable, so no module read is needed for these and the
    // active types.
    case tundro_phy_sfp_passive_004076:
    case tundro_phy_sfp_passive_unknown:
    case tundro_phy_qsfp_passive_unknown:
        return TUNDRO_PHYSICAL_LAYER_SFP_PLUS_CU;
    case tundro_phy_sfp_active_unknown:
    case tundro_phy_sfp_009065_active:
    case tundro_phy_qsfp_active_unknown:
        return TUNDRO_PHYSICAL_LAYER_SFP_ACTIVE_DA;
    case tundro_phy_sfp_00176a:
    case tundro_phy_sfp_009065:
    case tundro_phy_sfp_unknown:
    case tundro_phy_sfp_own:
        (void)tundro_read_i2c_eeprom(hw, TUNDRO_SFF_1GBE_COMP_CODES, &comp_1g);
        (void)tundro_read_i2c_eeprom(hw, TUNDRO_SFF_10GBE_COMP_CODES, &comp_10g);
        // 10G codes are tested before 1G codes and SR before LR, so a module with several reports
        // one layer: SR together with 1G SX gives 10GBASE-SR.
        if ((comp_10g & TUNDRO_SFF_10GBASESR_CAPABLE) != 0) {
            return TUNDRO_PHYSICAL_LAYER_10GBASE_SR;
        }
        if ((comp_10g & TUNDRO_SFF_10GBASELR_CAPABLE) != 0) {
            return TUNDRO_PHYSICAL_LAYER_10GBASE_LR;
        }
        if ((comp_1g & TUNDRO_SFF_1GBASET_CAPABLE) != 0) {
            return TUNDRO_PHYSICAL_LAYER_1000BASE_T;
        }
        if ((comp_1g & TUNDRO_SFF_1GBASESX_CAPABLE) != 0) {
            return TUNDRO_PHYSICAL_LAYER_1000BASE_SX;
        }
        return TUNDRO_PHYSICAL_LAYER_UNKNOWN;
    case tundro_phy_qsfp_own:
    case tundro_phy_qsfp_unknown:
        (void)tundro_read_i2c_eeprom(hw, TUNDRO_SFF_QSFP_10GBE_COMP, &comp_10g);
        if ((comp_10g & TUNDRO_SFF_10GBASESR_CAPABLE) != 0) {
            return TUNDRO_PHYSICAL_LAYER_10GBASE_SR;
        }
        if ((comp_10g & TUNDRO_SFF_10GBASELR_CAPABLE) != 0) {
            return TUNDRO_PHYSICAL_LAYER_10GBASE_LR;
        }
        return TUNDRO_PHYSICAL_LAYER_UNKNOWN;
    // Takes in the unsupported and `nl` types too; for them the module's codes are not consulted.
    default:
        return TUNDRO_PHYSICAL_LAYER_UNKNOWN;
    }
}
