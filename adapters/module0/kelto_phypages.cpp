// Paged PHY access of the gigabit adapter (a page and an offset instead of one register of the current
// page), the wake-up pages of the qox PHY, the qzr modular PHY behind the MAC's registers 0x24 and 0xE10,
// the qzr configuration list of the NVM, the two fixed qzr mode sequences and the media detection of the
// Marvell PHY whose mode decides between copper and fibre.
#include "device_api.h"
#include "device_api2.h"
#include "devicegen_i.h"
#include "hwadebug.h"
#include "hwastatus.h"
#include "kelto_i.h"
#include "kelto_mactypes.h"
#include "shared/vesk_api.h"
#include "shared/vesk_phy.h"
#include "shared/vesk_phy_regs.h"
#include "shared/vesk_regs.h"

namespace {

// Messages of the wake-up access: every failure is shared code, PHY read and PHY write news at once.
constexpr HWA_DEBUG_MASK kWakeupFailureMask = HWA_DEBUG_SHARED_CODE | HWA_DEBUG_PHY_READ | HWA_DEBUG_PHY_WRITE;
constexpr HWA_DEBUG_MASK kQzrReadFailureMask = HWA_DEBUG_SHARED_CODE | HWA_DEBUG_PHY_READ;
constexpr HWA_DEBUG_MASK kQzrWriteFailureMask = HWA_DEBUG_SHARED_CODE | HWA_DEBUG_PHY_WRITE;

// The port control page (769) as register 31 selects it at address 1.
constexpr u16 kPortControlPageSelect = VESK_PHY_PORT_CTRL_PAGE << VESK_PHY_PAGE_SHIFT;

// The Marvell PHYs whose pages the module selects itself (with the m88 PHY type).
constexpr u32 kPagedMarvellIds[] = {
    VESK_M88_PHY_ID_0CC0, VESK_M88_PHY_ID_0C90, VESK_M88_PHY_ID_0DC0,
    VESK_M88_PHY_ID_0DF0, VESK_M88_PHY_ID_0EA0, VESK_M88_PHY_ID_0DD0,
};

// The qzr list names MAC registers by dword number.
constexpr u16 kQzrAddrCtrlNumber = VESK_QZR_ADDR_CTRL / 4;
constexpr u16 kQzrDataNumber = VESK_QZR_DATA / 4;

// The two fixed qzr mode sequences (what the addresses and values mean is the PHY's).
struct QzrWrite {
    u32 Address;
    u32 Value;
};
constexpr QzrWrite kGbeModeWrites[] = {{0x40000015u, 0x13061A20u}, {0x40000024u, 0x1E00001Cu}};
constexpr QzrWrite kGbeModeExWrite = {0x40000004u, 0x00600770u};

vesk_hw* PagesHw(HWA_ADAPTER_STRUCTURE* adapter) {
    HWA_KELTO_ADAPTER_INTERFACE* iface = _HwaKeltoGetInterface(adapter);
    return iface != NULL ? &iface->Hw : NULL;
}

enum class PageRoute { Wakeup, MarvellPages, WidePage, Generic };

PageRoute RouteOf(const vesk_hw* hw, u32 page) {
    const vesk_phy_type type = hw->phy.type;
    if (type == vesk_phy_qox && (page == VESK_PHY_WAKEUP_PAGE || page == VESK_PHY_WAKEUP_PAGE_801)) {
        return PageRoute::Wakeup;
    }
    if (type == vesk_phy_m88) {
        for (const u32 id : kPagedMarvellIds) {
            if (hw->phy.id == id) {
                return PageRoute::MarvellPages;
            }
        }
    }
    if ((type == vesk_phy_g129 && hw->phy.id == VESK_G129_PHY_ID) ||
        (type == vesk_phy_qmo && hw->phy.id == VESK_QMO_PHY_ID)) {
        return PageRoute::WidePage;
    }
    return PageRoute::Generic;
}

// The Marvell scheme: select the page in register 22 (offsets 0-28) or 29 (offsets 29-31), access the
// register, put the page register back as it was. A failed page selection is returned at once and
// leaves the new page selected.
HWA_STATUS MarvellPagedAccess(HWA_ADAPTER_HANDLE handle, u32 page, u32 offset, u16* value, bool read) {
    u32 pageReg = 0;
    u16 pageValue = 0;
    if (offset <= VESK_M88_PAGE_SELECT_LAST_REG) {
        pageReg = VESK_M88_PAGE_SELECT;
        pageValue = static_cast<u16>(page & VESK_M88_PAGE_SELECT_MASK);
    } else if (offset <= VESK_M88_HIGH_PAGE_LAST_REG) {
        pageReg = VESK_M88_HIGH_PAGE_SELECT;
        pageValue = static_cast<u16>(page & VESK_M88_HIGH_PAGE_SELECT_MASK);
    } else {
        return HWA_PARAMETER_INVALID;
    }
    u16 saved = 0;
    (void)HwaReadPhyRegister16(handle, pageReg, &saved);
    HWA_STATUS status = HwaWritePhyRegister16(handle, pageReg, pageValue);
    if (status != HWA_SUCCESS) {
        return status;
    }
    status = read ? HwaReadPhyRegister16(handle, offset, value) : HwaWritePhyRegister16(handle, offset, *value);
    (void)HwaWritePhyRegister16(handle, pageReg, saved);
    return status;
}

// The wake-up pages take a 16-bit register address and the wide pages a 16-bit page and register: a
// larger number would be cut down to another register, which is then read or written in its place.
bool FitsRoute(PageRoute route, u32 page, u32 offset) {
    switch (route) {
    case PageRoute::Wakeup:
        return offset <= 0xFFFFu;
    case PageRoute::WidePage:
        return offset <= VESK_PHY_WIDE_REG_MASK && page <= (0xFFFFFFFFu >> VESK_PHY_WIDE_PAGE_SHIFT);
    default:
        return true;
    }
}

u32 WidePageOffset(u32 page, u32 offset) {
    return (page << VESK_PHY_WIDE_PAGE_SHIFT) | (offset & VESK_PHY_WIDE_REG_MASK);
}

} // namespace

// ---- paged access -------------------------------------------------------------------------------------------

HWA_STATUS _HwaKeltoReadPhyRegister16Ex(HWA_ADAPTER_HANDLE handle, u32 page, u32 offset, u16* value) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    vesk_hw* hw = PagesHw(adapter);
    if (hw == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (value == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    const PageRoute route = RouteOf(hw, page);
    if (!FitsRoute(route, page, offset)) {
        return HWA_PARAMETER_INVALID;
    }
    switch (route) {
    case PageRoute::Wakeup: {
        const s32 status = _HwaKeltoAccessPhyWakeupRegister(adapter, static_cast<u16>(offset), value, TRUE,
                                                            page == VESK_PHY_WAKEUP_PAGE_801);
        if (status == VESK_OK) {
            HwaMaskedDebugPrint(HWA_DEBUG_PHY_READ, "Read PHY Register Page %d, offset 0x%08x = 0x%04x\n",
                                static_cast<int>(page), offset, static_cast<u32>(*value));
        } else {
            HwaMaskedDebugPrint(HWA_DEBUG_PHY_READ, "FAILED to read PHY Register Page %d, offset 0x%08x\n",
                                static_cast<int>(page), offset);
        }
        return static_cast<HWA_STATUS>(status);
    }
    case PageRoute::MarvellPages:
        return MarvellPagedAccess(handle, page, offset, value, true);
    case PageRoute::WidePage:
        return HwaReadPhyRegister16(handle, WidePageOffset(page, offset), value);
    case PageRoute::Generic:
        break;
    }
    return _HwaGenericReadPhyRegister16Ex(handle, page, offset, value);
}

HWA_STATUS _HwaKeltoWritePhyRegister16Ex(HWA_ADAPTER_HANDLE handle, u32 page, u32 offset, u16 value) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    vesk_hw* hw = PagesHw(adapter);
    if (hw == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    const PageRoute route = RouteOf(hw, page);
    if (!FitsRoute(route, page, offset)) {
        return HWA_PARAMETER_INVALID;
    }
    switch (route) {
    case PageRoute::Wakeup: {
        const s32 status = _HwaKeltoAccessPhyWakeupRegister(adapter, static_cast<u16>(offset), &value, FALSE,
                                                            page == VESK_PHY_WAKEUP_PAGE_801);
        if (status == VESK_OK) {
            HwaMaskedDebugPrint(HWA_DEBUG_PHY_READ, "Write PHY Register Page %d, offset 0x%08x = 0x%04x\n",
                                static_cast<int>(page), offset, static_cast<u32>(value));
        } else {
            HwaMaskedDebugPrint(HWA_DEBUG_PHY_READ, "FAILED to write PHY Register Page %d, offset 0x%08x\n",
                                static_cast<int>(page), offset);
        }
        return static_cast<HWA_STATUS>(status);
    }
    case PageRoute::MarvellPages:
        return MarvellPagedAccess(handle, page, offset, &value, false);
    case PageRoute::WidePage:
        return HwaWritePhyRegister16(handle, WidePageOffset(page, offset), value);
    case PageRoute::Generic:
        break;
    }
    return _HwaGenericWritePhyRegister16Ex(handle, page, offset, value);
}

// ---- the qox PHY's wake-up pages ------------------------------------------------------------------------------

s32 _HwaKeltoAccessPhyWakeupRegister(HWA_ADAPTER_STRUCTURE* adapter, u16 reg, u16* value, BOOLEAN read,
                                     BOOLEAN page801) {
    vesk_hw* hw = PagesHw(adapter);
    if (hw == NULL || value == NULL) {
        return VESK_E_PARAM;
    }
    s32 status = vesk_acquire_phy(hw);
    if (status != VESK_OK) {
        HwaMaskedDebugPrint(kWakeupFailureMask, "Couldnt acquire PHY\n");
        return status;
    }
    const u16 page = page801 ? VESK_PHY_WAKEUP_PAGE_801 : VESK_PHY_WAKEUP_PAGE;
    // The upper pages answer at address 1; the record keeps that address afterwards.
    hw->phy.addr = 1;

    (void)vesk_write_phy_reg_mdic(hw, VESK_QEP_PAGE_SELECT, kPortControlPageSelect);
    u16 saved = 0;
    status = vesk_read_phy_reg_mdic(hw, VESK_PHY_PORT_CTRL_REG, &saved);
    const bool portControlRead = status == VESK_OK;
    if (status != VESK_OK) {
        HwaMaskedDebugPrint(kWakeupFailureMask, "Couldnt read PHY page 769\n");
    } else {
        const u16 hostBitsClear = static_cast<u16>(saved & ~VESK_PHY_PORT_CTRL_HOST_WAKEUP);
        status = vesk_write_phy_reg_mdic(hw, VESK_PHY_PORT_CTRL_REG, hostBitsClear);
        if (status != VESK_OK) {
            HwaMaskedDebugPrint(kWakeupFailureMask, "Couldnt clear PHY page 769 bit 4\n");
        } else {
            status = vesk_write_phy_reg_mdic(hw, VESK_PHY_PORT_CTRL_REG,
                                             static_cast<u16>(hostBitsClear | VESK_PHY_PORT_CTRL_WAKEUP_ENABLE));
            if (status != VESK_OK) {
                HwaMaskedDebugPrint(kWakeupFailureMask, "Couldnt write PHY page 769 bit 2\n");
            }
        }
    }
    if (status == VESK_OK) {
        (void)vesk_write_phy_reg_mdic(hw, VESK_QEP_PAGE_SELECT, static_cast<u16>(page << VESK_PHY_PAGE_SHIFT));
        status = vesk_write_phy_reg_mdic(hw, VESK_PHY_WAKEUP_ADDR_OPCODE, reg);
        if (status != VESK_OK) {
            HwaMaskedDebugPrint(kWakeupFailureMask, "Couldnt write address opcode to page 800\n");
        }
    }
    if (status == VESK_OK) {
        status = read ? vesk_read_phy_reg_mdic(hw, VESK_PHY_WAKEUP_DATA_OPCODE, value)
                      : vesk_write_phy_reg_mdic(hw, VESK_PHY_WAKEUP_DATA_OPCODE, *value);
        if (status != VESK_OK) {
            HwaMaskedDebugPrint(kWakeupFailureMask, "Couldnt read data value from page 800\n");
        }
    }
    if (status == VESK_OK) {
        (void)vesk_write_phy_reg_mdic(hw, VESK_QEP_PAGE_SELECT, kPortControlPageSelect);
        status = vesk_write_phy_reg_mdic(hw, VESK_PHY_PORT_CTRL_REG, saved);
        if (status != VESK_OK) {
            HwaMaskedDebugPrint(kWakeupFailureMask, "Couldnt clear PHY page 769 bit 2\n");
        }
    } else if (portControlRead) {
        // A step after the port control register was read failed: the window may be left open (host
        // bits cleared, wake-up access on). Put the register back as it was before handing the PHY on;
        // the failure stays the result.
        (void)vesk_write_phy_reg_mdic(hw, VESK_QEP_PAGE_SELECT, kPortControlPageSelect);
        (void)vesk_write_phy_reg_mdic(hw, VESK_PHY_PORT_CTRL_REG, saved);
    }
    vesk_release_phy(hw);
    return status;
}

// ---- the qzr PHY --------------------------------------------------------------------------------------------

HWA_STATUS _HwaKeltoReadQzrRegister(HWA_ADAPTER_HANDLE handle, u32 address, u32* value) {
    vesk_hw* hw = PagesHw(_HwaAdapterOf(handle));
    if (hw == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (value == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    if (vesk_read_phy_reg_qzr(hw, address, value) != VESK_OK) {
        HwaMaskedDebugPrint(kQzrReadFailureMask, "Could not read qzr data\n");
        return HWA_QZR_READ_FAILED;
    }
    return HWA_SUCCESS;
}

HWA_STATUS _HwaKeltoWriteQzrRegister(HWA_ADAPTER_HANDLE handle, u32 address, u32 value, u8 lineOverride) {
    vesk_hw* hw = PagesHw(_HwaAdapterOf(handle));
    if (hw == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (vesk_write_phy_reg_qzr(hw, address, value, lineOverride != 0) != VESK_OK) {
        HwaMaskedDebugPrint(kQzrWriteFailureMask, "Could not write qzr data\n");
        return HWA_QZR_WRITE_FAILED;
    }
    return HWA_SUCCESS;
}

HWA_STATUS _HwaKeltoLoadQzrConfiguration(HWA_ADAPTER_HANDLE handle) {
    if (PagesHw(_HwaAdapterOf(handle)) == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    u16 pointer = 0;
    (void)HwaReadEeprom16(handle, VESK_NVM_QZR_LIST_PTR, &pointer);
    if (pointer == 0 || pointer == 0xFFFF) {
        return HWA_SUCCESS;
    }
    u16 length = 0;
    (void)HwaReadEeprom16(handle, pointer, &length);
    const u32 end = static_cast<u32>(pointer) + length + VESK_NVM_QZR_LIST_HEADER;

    // An address entry (0x24) arms the next entry: when that one is a data entry (0xE10), the pair is one
    // qzr write; whatever the next entry is, it consumes the armed address.
    bool pending = false;
    u32 pendingAddress = 0;
    u8 pendingLineOverride = 0;
    for (u32 word = static_cast<u32>(pointer) + VESK_NVM_QZR_LIST_HEADER; word < end;
         word += VESK_NVM_QZR_ENTRY_WORDS) {
        // An entry read only in part (a list running past the NVM, a failed read) would send the PHY a
        // value the NVM does not hold: the walk ends there with the read's failure.
        u16 entry[VESK_NVM_QZR_ENTRY_WORDS] = {};
        for (u32 i = 0; i < VESK_NVM_QZR_ENTRY_WORDS; i++) {
            const HWA_STATUS status = HwaReadEeprom16(handle, word + i, &entry[i]);
            if (status != HWA_SUCCESS) {
                return status;
            }
        }
        const u32 data = (static_cast<u32>(entry[2]) << 16) | entry[1];
        if (pending) {
            pending = false;
            if (entry[0] == kQzrDataNumber) {
                const HWA_STATUS status = HwaWriteQzrRegister(handle, pendingAddress, data, pendingLineOverride);
                if (status != HWA_SUCCESS) {
                    return status;
                }
            }
        } else if (entry[0] == kQzrAddrCtrlNumber) {
            pending = true;
            pendingAddress = data;
            if ((pendingAddress & VESK_QZR_LIST_ADDR_NO_LINE) == VESK_QZR_LIST_ADDR_NO_LINE) {
                pendingAddress &= ~VESK_QZR_LIST_ADDR_NO_LINE;
                pendingLineOverride = 0;
            } else {
                pendingLineOverride = 1;
            }
            if (pendingAddress == VESK_QZR_GBE_MODE_COMMIT) {
                (void)HwaWriteMacRegister32(handle, VESK_QZR_ADDR_CTRL, VESK_QZR_GBE_MODE_COMMIT);
            }
        }
    }
    return HWA_SUCCESS;
}

HWA_STATUS _HwaKeltoSetQzrGbeMode(HWA_ADAPTER_HANDLE handle) {
    if (PagesHw(_HwaAdapterOf(handle)) == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    for (const QzrWrite& w : kGbeModeWrites) {
        const HWA_STATUS status = HwaWriteQzrRegister(handle, w.Address, w.Value, 0);
        if (status != HWA_SUCCESS) {
            return status;
        }
    }
    return HwaWriteMacRegister32(handle, VESK_QZR_ADDR_CTRL, VESK_QZR_GBE_MODE_COMMIT);
}

HWA_STATUS _HwaKeltoSetQzrGbeModeEx(HWA_ADAPTER_HANDLE handle) {
    if (PagesHw(_HwaAdapterOf(handle)) == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    HWA_STATUS status = HwaSetQzrGbeMode(handle);
    if (status != HWA_SUCCESS) {
        return status;
    }
    status = HwaWriteQzrRegister(handle, kGbeModeExWrite.Address, kGbeModeExWrite.Value, 0);
    if (status != HWA_SUCCESS) {
        return status;
    }
    return HwaWriteMacRegister32(handle, VESK_QZR_ADDR_CTRL, VESK_QZR_GBE_MODE_COMMIT);
}

// ---- media of the Marvell PHY with a mode ----------------------------------------------------------------------

HWA_STATUS _HwaKeltoDetectPhyMediaType(HWA_ADAPTER_HANDLE handle, u16 mode) {
    vesk_hw* hw = PagesHw(_HwaAdapterOf(handle));
    if (hw == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    bool fibre = false;
    if (mode == VESK_M88_MODE_FIBRE_AUTO) {
        fibre = (_HwaReadPhyRegEx(handle, VESK_M88_MEDIA_PAGE, VESK_M88_MEDIA_REG_MODE2) &
                 VESK_M88_MEDIA_FIBRE_MODE2) != 0;
    } else if (mode == VESK_M88_MODE_FIBRE_SGMII) {
        fibre = (_HwaReadPhyRegEx(handle, VESK_M88_MEDIA_PAGE, VESK_M88_MEDIA_REG_MODE3) &
                 VESK_M88_MEDIA_FIBRE_MODE3) != 0;
    } else {
        HwaMaskedDebugPrint(HWA_DEBUG_MEDIA, "Incorrect PHY mode.\n");
        return HWA_PARAMETER_INVALID;
    }
    hw->phy.media_type = fibre ? vesk_media_type_fiber : vesk_media_type_copper;
    return HWA_SUCCESS;
}
