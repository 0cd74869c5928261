// The 10-gigabit adapter module's PHY, I2C and analog register operations.
#include "tundro_phyops.h"

#include "device_api.h"
#include "hwastatus.h"
#include "shared/tundro_api.h"
#include "shared/tundro_phy.h"
#include "shared/tundro_regs.h"
#include "tundro_i.h"

namespace {


// A shared-code result at the module's boundary: an operation the record has no slot for is "Not
// Implemented", every other failure of the PHY, the bus or the link device a hardware failure.
HWA_STATUS Result(s32 status) {
    if (status == TUNDRO_SUCCESS) {
        return HWA_SUCCESS;
    }
    return status == TUNDRO_NOT_IMPLEMENTED ? HWA_NOT_IMPLEMENTED : HWA_HARDWARE_FAILURE;
}

// A PHY register the MDI command can name: a device or register wider than its field is refused
// before the bus is touched.
bool PhyRegisterFits(u32 device, u32 offset) {
    // Both limits are inclusive: the highest device and register numbers themselves are accepted.
    return device <= TUNDRO_MSCA_DEV_MAX && offset <= TUNDRO_MSCA_REG_MAX;
}

} // namespace

u32 _HwaTundroGetPhyAddress(HWA_ADAPTER_HANDLE handle) {
    tundro_hw* hw = _HwaTundroHwOf(handle);
    return hw != NULL ? hw->phy.addr : HWA_PARAMETER_INVALID;
}

HWA_STATUS _HwaTundroSetPhyAddress(HWA_ADAPTER_HANDLE handle, u32 address) {
    tundro_hw* hw = _HwaTundroHwOf(handle);
    // A valid address lies below TUNDRO_MAX_PHY_ADDR, which is itself refused. A bad handle gets
    // the same answer as a bad address.
    if (hw == NULL || address >= TUNDRO_MAX_PHY_ADDR) {
        return HWA_PARAMETER_INVALID;
    }
    // Changes only the address kept in the hardware record; nothing is sent on the bus.
    hw->phy.addr = address;
    return HWA_SUCCESS;
}

HWA_STATUS _HwaTundroGetPhyId(HWA_ADAPTER_HANDLE handle, u32* phyId) {
    tundro_hw* hw = _HwaTundroHwOf(handle);
    if (hw == NULL || phyId == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // The id is looked up on first use and then served from the hardware record. As 0 stands for
    // not yet identified, a PHY whose id stays 0 is probed again on each call.
    if (hw->phy.id == 0) {
        (void)tundro_identify_phy(hw); // an id that stays 0 is the answer
    }
    *phyId = hw->phy.id;
    return HWA_SUCCESS;
}

HWA_STATUS _HwaTundroReadPhyRegister16Ex(HWA_ADAPTER_HANDLE handle, u32 device, u32 offset, u16* value) {
    tundro_hw* hw = _HwaTundroHwOf(handle);
    if (hw == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    // A bad handle was already answered with its own status, so HWA_PARAMETER_INVALID here points
    // to the other arguments.
    if (value == NULL || !PhyRegisterFits(device, offset)) {
        return HWA_PARAMETER_INVALID;
    }
    // The shared code takes the register before the device, the reverse of this function's order.
    // Both are u32, so a swap would compile unnoticed.
    return Result(tundro_read_phy_reg(hw, offset, device, value));
}

HWA_STATUS _HwaTundroReadPhyRegister16(HWA_ADAPTER_HANDLE handle, u32 offset, u16* value) {
    // The short form is fixed to the PMA/PMD device; registers of other MDIO devices need the Ex
    // form.
    return _HwaTundroReadPhyRegister16Ex(handle, TUNDRO_MDIO_MMD_PMA_PMD, offset, value);
}

HWA_STATUS _HwaTundroWritePhyRegister16Ex(HWA_ADAPTER_HANDLE handle, u32 device, u32 offset, u16 value) {
    tundro_hw* hw = _HwaTundroHwOf(handle);
    if (hw == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (!PhyRegisterFits(device, offset)) {
        return HWA_PARAMETER_INVALID;
    }
    return Result(tundro_write_phy_reg(hw, offset, device, value));
}

HWA_STATUS _HwaTundroWritePhyRegister16(HWA_ADAPTER_HANDLE handle, u32 offset, u16 value) {
    return _HwaTundroWritePhyRegister16Ex(handle, TUNDRO_MDIO_MMD_PMA_PMD, offset, value);
}

HWA_STATUS _HwaTundroReadI2CEeprom8(HWA_ADAPTER_HANDLE handle, u8 byteAddress, u8* value) {
    tundro_hw* hw = _HwaTundroHwOf(handle);
    // Unlike the PHY register calls, the I2C calls answer a bad handle with HWA_PARAMETER_INVALID,
    // the same as a missing output pointer.
    if (hw == NULL || value == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    return Result(tundro_read_i2c_eeprom(hw, byteAddress, value));
}

HWA_STATUS _HwaTundroWriteI2CEeprom8(HWA_ADAPTER_HANDLE handle, u8 byteAddress, u8 value) {
    tundro_hw* hw = _HwaTundroHwOf(handle);
    if (hw == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    return Result(tundro_write_i2c_eeprom(hw, byteAddress, value));
}

HWA_STATUS _HwaTundroReadI2CByte(HWA_ADAPTER_HANDLE handle, u8 byteAddress, u8 deviceAddress, u8* value) {
    tundro_hw* hw = _HwaTundroHwOf(handle);
    if (hw == NULL || value == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    return Result(tundro_read_i2c_byte(hw, byteAddress, deviceAddress, value));
}

HWA_STATUS _HwaTundroWriteI2CByte(HWA_ADAPTER_HANDLE handle, u8 byteAddress, u8 deviceAddress, u8 value) {
    tundro_hw* hw = _HwaTundroHwOf(handle);
    if (hw == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    return Result(tundro_write_i2c_byte(hw, byteAddress, deviceAddress, value));
}

HWA_STATUS _HwaTundroReadI2CCombined(HWA_ADAPTER_HANDLE handle, u16 offset, u16* value, u8 deviceAddress) {
    tundro_hw* hw = _HwaTundroHwOf(handle);
    if (hw == NULL || value == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // The device address goes first here, although this function takes it last.
    return Result(tundro_read_link(hw, deviceAddress, offset, value));
}

HWA_STATUS _HwaTundroWriteI2CCombined(HWA_ADAPTER_HANDLE handle, u16 offset, u16 value, u8 deviceAddress) {
    tundro_hw* hw = _HwaTundroHwOf(handle);
    if (hw == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    return Result(tundro_write_link(hw, deviceAddress, offset, value));
}

HWA_STATUS _HwaTundroReadAnalogReg8(HWA_ADAPTER_HANDLE handle, u32 offset, u8* value) {
    tundro_hw* hw = _HwaTundroHwOf(handle);
    if (hw == NULL || value == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // The shared code's status is passed on by number and not mapped through Result, so callers
    // may see values other than the three that Result yields.
    return HWA_STATUS(tundro_read_analog_reg8(hw, offset, value));
}

HWA_STATUS _HwaTundroWriteAnalogReg8(HWA_ADAPTER_HANDLE handle, u32 offset, u8 value) {
    tundro_hw* hw = _HwaTundroHwOf(handle);
    if (hw == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    return HWA_STATUS(tundro_write_analog_reg8(hw, offset, value));
}

namespace {

// The paged access shared by the read and the write: `access` runs on the selected page.
template <class Access>
HWA_STATUS PagedAnalogAccess(HWA_ADAPTER_HANDLE handle, u32 page, u32 offset, Access access) {
    tundro_hw* hw = _HwaTundroHwOf(handle);
    if (hw == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // The t101's analog port has no pages.
    if (hw->mac.type == tundro_mac_t101) {
        // Page and offset are not checked on this path, and neither the semaphore nor the page
        // register is used.
        return access();
    }
    // A page or register the port cannot name is refused before the page register is changed.
    if (page >= HWA_TUNDRO_ANALOG_PAGE_COUNT || offset > TUNDRO_ANALOG_REG_MAX) {
        return HWA_PARAMETER_INVALID;
    }
    const s32 taken = tundro_acquire_swfw_semaphore(hw, TUNDRO_SWFW_MAC_CSR);
    if (taken != TUNDRO_SUCCESS) {
        // The semaphore was not obtained, so there is nothing to release.
        return HWA_STATUS(taken);
    }
    HWA_STATUS status = _HwaTundroWriteAnalogReg8(handle, HWA_TUNDRO_ANALOG_PAGE_REGISTER, u8(page));
    // If the page could not be selected the access is skipped, since it would reach a register on
    // whatever page was selected before.
    if (status == HWA_SUCCESS) {
        status = access();
    }
    // Reached whether or not the access succeeded, so the semaphore is given back on both paths.
    // The page register keeps the new page.
    tundro_release_swfw_semaphore(hw, TUNDRO_SWFW_MAC_CSR);
    return status;
}

} // namespace

HWA_STATUS _HwaTundroReadAnalogRegister8(HWA_ADAPTER_HANDLE handle, u32 page, u32 offset, u8* value) {
    // Capturing by reference is sound because the lambda runs before this call returns. A NULL
    // `value` is refused inside it, which on paged MACs is after the page has been selected.
    return PagedAnalogAccess(handle, page, offset, [&] { return _HwaTundroReadAnalogReg8(handle, offset, value); });
}

HWA_STATUS _HwaTundroWriteAnalogRegister8(HWA_ADAPTER_HANDLE handle, u32 page, u32 offset, u8 value) {
    return PagedAnalogAccess(handle, page, offset, [&] { return _HwaTundroWriteAnalogReg8(handle, offset, value); });
}
