// Generic PHY layer of the gigabit shared code.
//
// Every PHY register access rests on one clause-22 command through the MAC's MDI control register; the
// family accessors add paging and ownership on top, and the identification, reset, link and status
// routines go through the table's `read_reg` / `write_reg`, so they work for any family the chip
// installed.
#include "vesk_phy.h"

#include "hwaprim.h"
#include "vesk_api.h"
#include "vesk_link.h"
#include "vesk_osdep.h"
#include "vesk_phy_regs.h"
#include "vesk_regs.h"

// Messages of a routine whose work a shared helper does: "<name>: text" at HWA_DEBUG_SHARED_CODE.
#define PHY_MSG(name, fmt, ...)                                                                              \
    HwaMaskedDebugPrint(HWA_DEBUG_SHARED_CODE, "%s: " fmt, name __VA_OPT__(, ) __VA_ARGS__)

namespace {

// Limit for one MDI command: 1920 polls of 50 us, about 96 ms, before it is reported as not
// completed.
constexpr u32 kMdicPolls = 1920;
constexpr u32 kMdicPollUs = 50;
constexpr u32 kMdicSlowPhyMs = 10; // g137 PHYs on controllers of revision 2 or lower
constexpr u8 kMdicSlowPhyRevision = 2;
constexpr u32 kMdicSettleUs = 100; // after every access on the g120
// An I2C command gets 200 polls of 50 us, so 10 ms at most, before it counts as unfinished.
constexpr u32 kI2cPolls = 200;
constexpr u32 kI2cPollUs = 50;
// Two reads with 20 us after each busy one, so a busy QZR is given up after roughly 40 us.
constexpr u32 kQzrReadyReads = 2;
constexpr u32 kQzrBusyWaitUs = 20;
constexpr u32 kDvlkSettleUs = 2;
constexpr u32 kPhyIdAttempts = 2;
constexpr u32 kPhyIdGapUs = 20;
// Addresses 0 to 7 with ten tries each and 1 ms after every failed try, so a scan that finds
// nothing takes at least 80 ms.
constexpr u32 kScanAddresses = 8;
constexpr u32 kScanTriesPerAddress = 10;
constexpr u32 kResetReleaseUs = 150;
constexpr u32 kCfgDoneMs = 10;
// 45 passes of 100 ms give autonegotiation up to 4.5 s.
constexpr u32 kAutonegWaitPasses = 45;
constexpr u32 kAutonegWaitMs = 100;
// 20 passes of 100 ms make 2 s per poll. WaitForForcedLink may poll twice, so forcing speed on a
// dead link can hold the caller for about 4 s.
constexpr u32 kForcedLinkPasses = 20;
constexpr u32 kForcedLinkIntervalUs = 100000;
// Only 10 passes of 10 us: bring-up takes a quick look and does not wait for a link to form.
constexpr u32 kBringUpLinkPasses = 10;
constexpr u32 kBringUpLinkIntervalUs = 10;
constexpr u32 kAfterPhyResetMs = 100;
constexpr u32 kPowerDownSettleMs = 1;
constexpr u32 kLinkStallWaitMs = 200;
// Metres taken off and added to the averaged QEP reading to make its range.
constexpr u32 kQepCableMargin = 15;
// Recorded when the speed gives no cable or receiver reading. The receiver mark cannot be confused
// with a real receiver state, which is 0 or 1.
constexpr u16 kCableUndefined = 0xFF;
constexpr u32 kReceiverUndefined = 0xFF;

// Cable length in metres by the M88 status index (bits 7-9 of register 17); index i spans entries i
// and i + 1, so indexes 6 and 7 have no range.
constexpr u16 kM88CableTable[] = {0, 50, 80, 110, 140, 140, 255};
// One less than the number of entries, because an index needs the entry after it as its upper
// bound: seven entries give the usable indexes 0 to 5.
constexpr u32 kM88CableIndexes = sizeof(kM88CableTable) / sizeof(kM88CableTable[0]) - 1;

// Cable length in metres by the QEP pair index (bits 9-15 of each pair register).
constexpr u16 kQepCableTable[] = {
    0,   0,  0,   0,   0,   0,   0,   0,   3,   5,   8,   11,  13,  16,  18,  21,  0,   0,   0,
    3,   6,  10,  13,  16,  19,  23,  26,  29,  32,  35,  38,  41,  6,   10,  14,  18,  22,  26,
    30,  33, 37,  41,  44,  48,  51,  54,  58,  61,  21,  26,  31,  35,  40,  44,  49,  53,  57,
    61,  65, 68,  72,  75,  79,  82,  40,  45,  51,  56,  61,  66,  70,  75,  79,  83,  87,  91,
    94,  98, 101, 104, 60,  66,  72,  77,  82,  87,  92,  96,  100, 104, 108, 111, 114, 117, 119,
    121, 83, 89,  95,  100, 105, 109, 113, 116, 119, 122, 124, 104, 109, 114, 118, 121, 124,
};
// Ties the table to the index limit that vesk_get_cable_length_qep_2 checks; with a shorter table
// an accepted index could read past the end.
static_assert(sizeof(kQepCableTable) / sizeof(kQepCableTable[0]) == VESK_QEP_CABLE_INDEX_MAX + 1,
              "113 QEP cable entries");

// One register per wire pair. The length routine drops the longest and the shortest reading and
// halves the sum of the rest, so this list has to keep four entries for that division to be right.
constexpr u32 kQepCablePairs[] = {VESK_QEP_CABLE_PAIR_A, VESK_QEP_CABLE_PAIR_B, VESK_QEP_CABLE_PAIR_C,
                                  VESK_QEP_CABLE_PAIR_D};

// The QEP3 PHY's start-up writes, in order (offsets above 15 carry the QEP page).
struct ScriptWrite {
    u32 offset;
    u16 value;
};
// Sent row by row to the table's write_reg by vesk_phy_init_script_qep3. An offset can occur more
// than once, as 0x0000 does with two different values, so rows must not be sorted or merged.
constexpr ScriptWrite kQep3Script[] = {
    {0x2F5B, 0x9018}, {0x2F52, 0x0000}, {0x2FB1, 0x8B24}, {0x2FB2, 0xF8F0}, {0x2010, 0x10B0},
    {0x2011, 0x0000}, {0x20DD, 0x249A}, {0x20DE, 0x00D3}, {0x28B4, 0x04CE}, {0x2F70, 0x29E4},
    {0x0000, 0x0140}, {0x1F30, 0x1606}, {0x1F31, 0xB814}, {0x1F35, 0x002A}, {0x1F3E, 0x0067},
    {0x1F54, 0x0065}, {0x1F55, 0x002A}, {0x1F56, 0x002A}, {0x1F72, 0x3FB0}, {0x1F76, 0xC0FF},
    {0x1F77, 0x1DEC}, {0x1F78, 0xF9EF}, {0x1F79, 0x0210}, {0x1895, 0x0003}, {0x1796, 0x0008},
    {0x1798, 0xD008}, {0x1898, 0xD918}, {0x187A, 0x0800}, {0x0019, 0x008D}, {0x001B, 0x2080},
    {0x0014, 0x0045}, {0x0000, 0x1340},
};
static_assert(sizeof(kQep3Script) / sizeof(kQep3Script[0]) == 32, "32 script writes");

// ---- slots ------------------------------------------------------------------------------------------------
// A slot the routine must call but the chip left empty answers VESK_E_CONFIG ("absent operation").

s32 Acquire(vesk_hw* hw) {
    return hw->phy.ops.acquire != nullptr ? hw->phy.ops.acquire(hw) : VESK_E_CONFIG;
}

// Reports nothing when the slot is empty, so an access that ends here keeps its own status.
void Release(vesk_hw* hw) {
    if (hw->phy.ops.release != nullptr) {
        hw->phy.ops.release(hw);
    }
}

// An empty slot leaves *data untouched, which is why callers preset the variable and test the
// status before they use it.
s32 ReadPhy(vesk_hw* hw, u32 offset, u16* data) {
    return hw->phy.ops.read_reg != nullptr ? hw->phy.ops.read_reg(hw, offset, data) : VESK_E_CONFIG;
}

s32 WritePhy(vesk_hw* hw, u32 offset, u16 data) {
    return hw->phy.ops.write_reg != nullptr ? hw->phy.ops.write_reg(hw, offset, data) : VESK_E_CONFIG;
}

s32 CallSlot(s32 (*slot)(vesk_hw*), vesk_hw* hw) {
    return slot != nullptr ? slot(hw) : VESK_E_CONFIG;
}

// Goes through the slot, so a family can put its own reset in the place of
// vesk_phy_sw_reset_generic.
s32 Commit(vesk_hw* hw) {
    return CallSlot(hw->phy.ops.sw_reset, hw);
}

// The copper set-ups say a failed commit before they give it back.
s32 CommitOrSay(vesk_hw* hw) {
    const s32 status = Commit(hw);
    if (status != VESK_OK) {
        VESK_MSG("Error committing the PHY changes\n");
    }
    return status;
}

// Reads `reg`, changes it and writes it back; the read's error is returned before any write.
s32 ModifyPhy(vesk_hw* hw, u32 reg, u16 clear, u16 set) {
    u16 value = 0;
    const s32 status = ReadPhy(hw, reg, &value);
    if (status != VESK_OK) {
        return status;
    }
    // Clear comes before set, so a bit named in both masks ends up set: clearing 0x00F0 and
    // setting 0x0010 in 0x1234 gives 0x1214. Read and write are two separate slot calls, so an
    // accessor that takes ownership gives it up in between.
    value = static_cast<u16>((value & ~clear) | set);
    return WritePhy(hw, reg, value);
}

// Longer waits use the millisecond delay and lose the remainder: 100000 us becomes 100 ms, 1500 us
// becomes 1 ms. An interval of 0 goes to the microsecond delay as 0.
void WaitInterval(u32 usec) {
    if (usec >= 1000) {
        HwaDelayMilliseconds(usec / 1000);
    } else {
        HwaDelayMicroseconds(usec);
    }
}

// ---- MDI control ------------------------------------------------------------------------------------------

s32 MdicCommand(const char* name, vesk_hw* hw, u32 command, u32 offset, u16* data, bool read) {
    // A register number or PHY address wider than its field would spill into the next fields of the
    // command (another PHY, or a write where a read was asked): refuse it before anything is sent.
    if (offset > VESK_PHY_REG_MASK || hw->phy.addr > VESK_PHY_REG_MASK) {
        PHY_MSG(name, "MDI register %u or PHY address %u out of range\n", static_cast<unsigned>(offset),
                static_cast<unsigned>(hw->phy.addr));
        return VESK_E_PARAM;
    }
    // One write carries register number, PHY address, opcode and, for a write, the data. The MAC
    // then works on its own and the polls below find out when it has finished.
    vesk_write_reg(hw, VESK_MDI_CTRL, command);
    // These PHYs get 10 ms before the first poll, on top of the 50 us that each poll waits.
    if (hw->phy.type == vesk_phy_g137 && hw->revision_id <= kMdicSlowPhyRevision) {
        HwaDelayMilliseconds(kMdicSlowPhyMs);
    }
    u32 mdic = 0;
    // mdic keeps the last value read, so the checks after the loop judge the same word that ended
    // it, whether that was a ready answer or the poll limit.
    for (u32 i = 0; i < kMdicPolls; i++) {
        HwaDelayMicroseconds(kMdicPollUs);
        mdic = vesk_read_reg(hw, VESK_MDI_CTRL);
        if ((mdic & VESK_MDI_CTRL_READY) != 0) {
            break;
        }
    }
    if ((mdic & VESK_MDI_CTRL_READY) == 0) {
        if (read) {
            PHY_MSG(name, "MDI Read did not complete\n");
        } else {
            PHY_MSG(name, "MDI Write did not complete\n");
        }
        return VESK_E_PHY;
    }
    if ((mdic & VESK_MDI_CTRL_ERROR) != 0) {
        PHY_MSG(name, "MDI Error\n");
        return VESK_E_PHY;
    }
    // The answer names the register it belongs to. On a mismatch the data cannot be trusted to be
    // that of the requested register, so the access fails and *data keeps its old value.
    const u32 answered = (mdic & VESK_MDI_CTRL_REG_MASK) >> VESK_MDI_CTRL_REG_SHIFT;
    if (answered != offset) {
        if (read) {
            PHY_MSG(name, "MDI Read offset error - requested %d, returned %d\n", static_cast<int>(offset),
                    static_cast<int>(answered));
        } else {
            PHY_MSG(name, "MDI Write offset error - requested %d, returned %d\n", static_cast<int>(offset),
                    static_cast<int>(answered));
        }
        return VESK_E_PHY;
    }
    if (read) {
        *data = static_cast<u16>(mdic & VESK_MDI_CTRL_DATA_MASK);
    }
    // Reached only by an access that completed: the g120 gets 100 us of rest before the caller can
    // start the next command.
    if (hw->mac.type == vesk_g120) {
        HwaDelayMicroseconds(kMdicSettleUs);
    }
    return VESK_OK;
}

// One pointer serves both directions: a read stores through it, a write takes its value from it.
// There is no ownership and no paging at this level, so the accessors below settle both before
// they call it.
s32 MdicAccess(vesk_hw* hw, u32 reg, u16* data, bool read) {
    return read ? vesk_read_phy_reg_mdic(hw, reg, data) : vesk_write_phy_reg_mdic(hw, reg, *data);
}

// ---- family accessors -------------------------------------------------------------------------------------

s32 AccessQep(vesk_hw* hw, u32 offset, u16* data, bool read, bool locked) {
    // `locked` means that the caller already holds PHY ownership; it is then neither taken nor
    // given back here. Without an acquire slot the access is skipped with VESK_OK, and a read
    // leaves *data as it was.
    if (!locked) {
        if (hw->phy.ops.acquire == nullptr) {
            return VESK_OK;
        }
        const s32 status = hw->phy.ops.acquire(hw);
        if (status != VESK_OK) {
            return status;
        }
    }
    s32 status = VESK_OK;
    // Offsets above 15 carry a page. The whole offset goes into the page-select register, and only
    // its low five bits name the register in the access that follows: 0x2F5B is written to page
    // select, then register 0x1B is accessed.
    if (offset > VESK_PHY_MAX_UNPAGED_REG) {
        status = vesk_write_phy_reg_mdic(hw, VESK_QEP_PAGE_SELECT, static_cast<u16>(offset));
    }
    if (status == VESK_OK) {
        status = MdicAccess(hw, offset & VESK_PHY_REG_MASK, data, read);
    }
    // Ownership goes back whether or not the access worked; a failed page write only skips the
    // register access.
    if (!locked) {
        Release(hw);
    }
    return status;
}

s32 AccessM88(vesk_hw* hw, u32 offset, u16* data, bool read) {
    if (hw->phy.ops.acquire == nullptr) {
        return VESK_OK;
    }
    s32 status = hw->phy.ops.acquire(hw);
    if (status != VESK_OK) {
        return status;
    }
    // There is no paging here: bits above the register number are dropped. A caller that wants
    // another page writes VESK_M88_PAGE_SELECT itself and puts the old page back, as
    // vesk_get_cable_length_m88_gen2 does.
    status = MdicAccess(hw, offset & VESK_PHY_REG_MASK, data, read);
    Release(hw);
    return status;
}

s32 AccessQox(vesk_hw* hw, u32 offset, u16* data, bool read) {
    const u32 page = offset >> VESK_PHY_PAGE_SHIFT;
    s32 status = Acquire(hw);
    if (status != VESK_OK) {
        return status;
    }
    // The wake-up page needs more than a page select. The window helper makes its own page
    // switches, and the false tells it to open the window before the access and close it
    // afterwards.
    if (page == VESK_PHY_WAKEUP_PAGE) {
        status = vesk_access_phy_wakeup_reg_qox(hw, offset, data, read, false);
    } else {
        // The page decides which of two PHY addresses answers. phy.addr is what the MDI commands
        // use, so it must be set before the page write, and it is changed only while ownership is
        // held.
        hw->phy.addr = vesk_get_phy_addr_for_qox_page(page, offset);
        if (offset > VESK_PHY_MAX_UNPAGED_REG) {
            // The two addresses select a page through different registers and in different forms:
            // address 1 takes the page number shifted into place, address 2 takes the plain
            // number.
            if (hw->phy.addr == 1) {
                status = vesk_write_phy_reg_mdic(hw, VESK_QEP_PAGE_SELECT,
                                                 static_cast<u16>(page << VESK_PHY_PAGE_SHIFT));
            } else {
                status = vesk_write_phy_reg_mdic(hw, VESK_QOX_PAGE_REG_ADDR2, static_cast<u16>(page));
            }
        }
        if (status == VESK_OK) {
            status = MdicAccess(hw, offset & VESK_PHY_REG_MASK, data, read);
        }
    }
    Release(hw);
    return status;
}

s32 AccessQox2(vesk_hw* hw, u32 offset, u16* data, bool read) {
    const u16 page = static_cast<u16>(offset >> VESK_PHY_PAGE_SHIFT);
    s32 status = Acquire(hw);
    if (status != VESK_OK) {
        return status;
    }
    if (page == VESK_PHY_WAKEUP_PAGE) {
        status = vesk_access_phy_wakeup_reg_qox(hw, offset, data, read, false);
    } else {
        // All ordinary pages are reached at address 1 here, yet the page is selected with the
        // register and the plain page number that AccessQox uses at address 2.
        hw->phy.addr = 1;
        if (offset > VESK_PHY_MAX_UNPAGED_REG) {
            status = vesk_write_phy_reg_mdic(hw, VESK_QOX_PAGE_REG_ADDR2, page);
        }
        if (status == VESK_OK) {
            status = MdicAccess(hw, offset & VESK_PHY_REG_MASK, data, read);
        }
    }
    Release(hw);
    return status;
}

// The page and register a wake-up or QRD offset names: page in bits 5-20, register bits 0-4 with the
// bits from 21 up moved down to register bit 5 up.
u16 OffsetPage(u32 offset) {
    // The cast does the masking: it drops what came from offset bit 21 up, which belongs to the
    // register number.
    return static_cast<u16>(offset >> VESK_PHY_PAGE_SHIFT);
}

u16 OffsetRegister(u32 offset) {
    // Offset 0x200065 names page 3, register 0x25: bits 0-4 give 5, bits 5-20 give page 3, and bit
    // 21 comes down to bit 5, which adds 0x20.
    return static_cast<u16>((offset & VESK_PHY_REG_MASK) |
                            ((offset >> VESK_PHY_UPPER_REG_SHIFT) & ~VESK_PHY_REG_MASK));
}

s32 AccessQrd(const char* name, vesk_hw* hw, u32 offset, u16* data, bool read, bool locked, bool page_set) {
    u16 page = OffsetPage(offset);
    const u16 reg = OffsetRegister(offset);
    // Chosen from the page number as the caller gave it. The local copy is needed because
    // vesk_set_page_qep moves phy.addr to 1, and the address has to be put back after that.
    const u32 address = vesk_get_phy_addr_for_qrd_page(page);
    hw->phy.addr = address;

    s32 status = VESK_OK;
    if (!locked) {
        status = Acquire(hw);
        if (status != VESK_OK) {
            return status;
        }
    }

    // Three routes: the wake-up page through its window, pages between 0 and the first address-1
    // page through the debug ports, and the rest by a plain MDI access with page select.
    if (page == VESK_PHY_WAKEUP_PAGE) {
        status = vesk_access_phy_wakeup_reg_qox(hw, offset, data, read, page_set);
    } else if (page > 0 && page < VESK_QRD_FIRST_ADDR1_PAGE) {
        status = vesk_access_phy_debug_regs_qrd(hw, offset, data, read);
    } else {
        // With page_set the caller has already selected the page, so the page select is skipped,
        // and with it the g138 preparation for a power-down.
        if (!page_set) {
            // This page number stands for page 0 at address 1. The address was chosen above from
            // the original number, so zeroing the page does not move the access to address 2.
            if (page == VESK_QRD_FIRST_ADDR1_PAGE) {
                page = 0;
            }
            // The g138 needs a debug register set before its page-0 control register powers it down.
            if (!read && hw->phy.type == vesk_phy_g138 && hw->phy.revision >= 1 && hw->phy.addr == 2 &&
                (reg & VESK_PHY_REG_MASK) == VESK_PHY_CONTROL && (*data & VESK_PHY_CONTROL_POWER_DOWN) != 0) {
                u16 value = VESK_QRD_DEBUG_67_POWER_DOWN;
                status = vesk_access_phy_debug_regs_qrd(hw, VESK_QRD_DEBUG_REG_67, &value, false);
            }
            // Lower register numbers are reached without a page select. The status test keeps a
            // failed debug write from being followed by the power-down it was meant to prepare.
            if (status == VESK_OK && reg > VESK_PHY_MAX_UNPAGED_REG) {
                status = vesk_set_page_qep(hw, static_cast<u16>(page << VESK_PHY_PAGE_SHIFT));
                // vesk_set_page_qep left phy.addr at 1, where the page-select register is. Without
                // this line an access to page 0 at address 2 would go to address 1.
                hw->phy.addr = address;
            }
        }
        if (status == VESK_OK) {
            if (read) {
                PHY_MSG(name, "reading PHY page %d (or 0x%x shifted) reg 0x%x\n", page,
                        static_cast<u32>(page) << VESK_PHY_PAGE_SHIFT, reg);
            } else {
                PHY_MSG(name, "writing PHY page %d (or 0x%x shifted) reg 0x%x\n", page,
                        static_cast<u32>(page) << VESK_PHY_PAGE_SHIFT, reg);
            }
            status = MdicAccess(hw, reg & VESK_PHY_REG_MASK, data, read);
        }
    }

    if (!locked) {
        Release(hw);
    }
    return status;
}

s32 AccessQwk(vesk_hw* hw, u32 offset, u16* data, bool read) {
    s32 status = Acquire(hw);
    if (status != VESK_OK) {
        return status;
    }
    // The page is written on each access, page 0 included, so no access depends on the page that
    // an earlier one left behind. If this write fails, the register access is skipped, since it
    // would land on an unknown page.
    status = vesk_write_phy_reg_mdic(hw, VESK_M88_PAGE_SELECT,
                                     static_cast<u16>(offset >> VESK_PHY_WIDE_PAGE_SHIFT));
    if (status == VESK_OK) {
        status = MdicAccess(hw, offset & VESK_PHY_WIDE_REG_MASK, data, read);
    }
    Release(hw);
    return status;
}

s32 AccessQmo(vesk_hw* hw, u32 offset, u16* data, bool read) {
    const u8 device = static_cast<u8>((offset >> VESK_PHY_WIDE_PAGE_SHIFT) & VESK_PHY_MMD_DEVICE_MASK);
    const u16 reg = static_cast<u16>(offset & VESK_PHY_WIDE_REG_MASK);
    // A device number in the offset sends the access to an MMD register. Ownership is not taken on
    // this path, because each of its steps goes through the table's read_reg or write_reg; holding
    // it here would take it twice when those slots take it themselves.
    if (device != 0) {
        return read ? vesk_read_xmdio_reg(hw, reg, device, data)
                    : vesk_write_xmdio_reg(hw, reg, device, *data);
    }
    s32 status = Acquire(hw);
    if (status != VESK_OK) {
        return status;
    }
    status = MdicAccess(hw, reg, data, read);
    Release(hw);
    return status;
}

// ---- Duvlink, I2C -----------------------------------------------------------------------------------------

s32 AccessDvlk(const char* name, vesk_hw* hw, u32 offset, u16* data, bool read, bool locked) {
    // Only five bits of the offset reach the interconnect: a larger one would name another register.
    if (offset > VESK_DVLK_MAX_OFFSET) {
        PHY_MSG(name, "Duvlink register offset 0x%x is out of range\n", offset);
        return VESK_E_PARAM;
    }
    if (!locked) {
        // As in the QEP accessor, an empty acquire slot means no access at all and VESK_OK.
        if (hw->phy.ops.acquire == nullptr) {
            return VESK_OK;
        }
        const s32 status = hw->phy.ops.acquire(hw);
        if (status != VESK_OK) {
            return status;
        }
    }
    const u32 field = (offset << VESK_DVLK_REG_SHIFT) & VESK_DVLK_REG_MASK;
    // Register number, direction and data share one register, so a single write starts the whole
    // access. No ready bit is polled: the flush makes sure the command has arrived, and a fixed 2
    // us is the whole wait.
    vesk_write_reg(hw, VESK_DVLK_CTRL_STA, read ? (field | VESK_DVLK_READ_ENABLE) : (field | *data));
    vesk_write_flush(hw);
    HwaDelayMicroseconds(kDvlkSettleUs);
    if (read) {
        *data = static_cast<u16>(vesk_read_reg(hw, VESK_DVLK_CTRL_STA) & VESK_DVLK_DATA_MASK);
    }
    if (!locked) {
        Release(hw);
    }
    return VESK_OK;
}

// A register number wider than its field would spill into the PHY address and the opcode (a write
// sent as a read, or to another PHY): refused before any command is sent.
bool I2cRegisterOutOfRange(const char* name, u32 offset) {
    if (offset <= VESK_I2CCMD_REG_MAX) {
        return false;
    }
    PHY_MSG(name, "I2C PHY register 0x%x is out of range\n", offset);
    return true;
}

// Polls VESK_I2CCMD for ready; the last value read.
u32 PollI2c(vesk_hw* hw) {
    // Returns after 200 polls even if ready never showed, so callers have to test the ready bit of
    // the result before anything else in it.
    u32 i2ccmd = 0;
    for (u32 i = 0; i < kI2cPolls; i++) {
        HwaDelayMicroseconds(kI2cPollUs);
        i2ccmd = vesk_read_reg(hw, VESK_I2CCMD);
        if ((i2ccmd & VESK_I2CCMD_READY) != 0) {
            break;
        }
    }
    return i2ccmd;
}

// PHY register bytes travel high byte first: swapped in VESK_I2CCMD both ways.
u16 SwapBytes(u16 value) {
    // 0x1234 becomes 0x3412. Swapping twice gives the value back, so the same helper serves reads
    // and writes.
    return static_cast<u16>((value >> 8) | (value << 8));
}

// ---- QZR --------------------------------------------------------------------------------------------------

s32 AccessQzr(vesk_hw* hw, u32 address, u32* data, bool read, bool line_override) {
    // The access opens the interface if it was closed, sets the address, moves the data and closes
    // it again. The busy bit is tested between these steps, and a busy answer ends the access at
    // once with VESK_E_PHY. PHY ownership is not taken here.
    if (!vesk_is_qzr_ready(hw)) {
        return VESK_E_PHY;
    }
    u32 ctrl = vesk_read_reg(hw, VESK_QZR_ADDR_CTRL);
    const bool wasClosed = (ctrl & VESK_QZR_ACCESS_CLOSED) != 0;
    if (wasClosed) {
        if (!vesk_is_qzr_ready(hw)) {
            return VESK_E_PHY;
        }
        ctrl |= VESK_QZR_ACCESS_ENABLE;
        vesk_write_reg(hw, VESK_QZR_ADDR_CTRL, ctrl);
    }
    if (!vesk_is_qzr_ready(hw)) {
        return VESK_E_PHY;
    }
    // The new address replaces the old one while the other control bits read above are kept. The
    // override bit is set only for a write that asked for it and is cleared otherwise, so the
    // choice of an earlier access does not linger.
    ctrl = (ctrl & ~VESK_QZR_ADDR_MASK) | (address & VESK_QZR_ADDR_MASK);
    if (!read && line_override) {
        ctrl |= VESK_QZR_LINE_OVERRIDE;
    } else {
        ctrl &= ~VESK_QZR_LINE_OVERRIDE;
    }
    vesk_write_reg(hw, VESK_QZR_ADDR_CTRL, ctrl);
    if (!vesk_is_qzr_ready(hw)) {
        return VESK_E_PHY;
    }
    if (read) {
        *data = vesk_read_reg(hw, VESK_QZR_DATA);
    } else {
        vesk_write_reg(hw, VESK_QZR_DATA, *data);
    }
    if (wasClosed && !vesk_is_qzr_ready(hw)) {
        return VESK_E_PHY;
    }
    // Writes a plain value, not a modified one: address and override bits of this access go away,
    // and the interface is left closed even if it was open on entry.
    vesk_write_reg(hw, VESK_QZR_ADDR_CTRL, VESK_QZR_ACCESS_CLOSED);
    return VESK_OK;
}

// ---- link set-up helpers ----------------------------------------------------------------------------------

// Forced mode: the wait for link that every family shares. When the first poll finds no link, the
// classic M88 gets its DSP reset and the others say that link is slow; then a second poll decides.
s32 WaitForForcedLink(const char* name, vesk_hw* hw, bool resetDsp) {
    bool link = false;
    s32 status = vesk_phy_has_link_generic(hw, kForcedLinkPasses, kForcedLinkIntervalUs, &link);
    if (status != VESK_OK || link) {
        return status;
    }
    if (resetDsp) {
        // The debug address is written first; vesk_phy_reset_dsp_generic then writes the reset
        // value followed by 0. A failure in either part ends the wait without the second poll.
        status = WritePhy(hw, VESK_M88_DEBUG_ADDR, VESK_M88_DSP_RESET_ADDR);
        if (status == VESK_OK) {
            status = vesk_phy_reset_dsp_generic(hw);
        }
        if (status != VESK_OK) {
            return status;
        }
    } else {
        PHY_MSG(name, "Link taking longer than expected.\n");
    }
    // Only the status goes back. A link still missing after this poll is no error here;
    // vesk_setup_copper_link_generic looks at the link itself afterwards.
    return vesk_phy_has_link_generic(hw, kForcedLinkPasses, kForcedLinkIntervalUs, &link);
}

// Reads register 0, prepares it for the forced speed and duplex and writes it back.
s32 ForceControlRegister(vesk_hw* hw) {
    u16 control = 0;
    const s32 status = ReadPhy(hw, VESK_PHY_CONTROL, &control);
    if (status != VESK_OK) {
        return status;
    }
    // The helper programs the MAC's control register and prepares the PHY's value in memory; the
    // PHY changes only with the write below. After both, MAC and PHY hold the same forced speed
    // and duplex.
    vesk_phy_force_speed_duplex_setup(hw, &control);
    return WritePhy(hw, VESK_PHY_CONTROL, control);
}

// PHYs whose forced mode neither resets the DSP nor gets the register 20/16 touch-up.
bool M88KeepsDsp(u32 id) {
    // Several of these ids share the type vesk_phy_m88 with the classic parts in the id table, so
    // the type alone cannot separate them.
    switch (id) {
    case VESK_M88_PHY_ID_0DD0:
    case VESK_G129_PHY_ID:
    case VESK_M88_PHY_ID_0C90:
    case VESK_M88_PHY_ID_0DC0:
    case VESK_M88_PHY_ID_0DF0:
    case VESK_M88_PHY_ID_0EA0:
    case VESK_QMO_PHY_ID:
        return true;
    default:
        return false;
    }
}

// ---- status helpers ---------------------------------------------------------------------------------------

// Sets phy.polarity_state from `mask` of register `reg`; a read error leaves it as it was.
s32 PolarityFrom(vesk_hw* hw, u32 reg, u16 mask) {
    u16 value = 0;
    const s32 status = ReadPhy(hw, reg, &value);
    if (status != VESK_OK) {
        return status;
    }
    hw->phy.polarity_state = (value & mask) != 0 ? 1 : 0;
    return VESK_OK;
}

// The first step of every PHY information read: link must be up.
s32 NeedLink(const char* name, vesk_hw* hw) {
    bool link = false;
    // One pass with no interval: it asks for the link as it is now and does not wait for one to
    // form.
    const s32 status = vesk_phy_has_link_generic(hw, 1, 0, &link);
    if (status != VESK_OK) {
        return status;
    }
    if (!link) {
        PHY_MSG(name, "Phy info is only valid if link is up\n");
        return VESK_E_CONFIG;
    }
    return VESK_OK;
}

// At 1000 Mb/s: the cable length and the receiver status of both ends; otherwise all three undefined.
s32 GigabitDetails(vesk_hw* hw, bool gigabit) {
    vesk_phy_state& phy = hw->phy;
    // Below gigabit the three fields are overwritten with the undefined marks, so that values of
    // an earlier gigabit link do not stay in the record.
    if (!gigabit) {
        phy.cable_estimate = kCableUndefined;
        phy.local_receiver = kReceiverUndefined;
        phy.remote_receiver = kReceiverUndefined;
        return VESK_OK;
    }
    // The family's routine stores its estimate in the record itself. If it fails, for example on
    // an index without a range, the information read ends here and the receiver states keep their
    // old values.
    s32 status = CallSlot(phy.ops.get_cable_length, hw);
    if (status != VESK_OK) {
        return status;
    }
    u16 value = 0;
    status = ReadPhy(hw, VESK_PHY_1000T_STATUS, &value);
    if (status != VESK_OK) {
        return status;
    }
    phy.local_receiver = (value & VESK_PHY_1000T_LOCAL_RX_OK) != 0 ? 1 : 0;
    phy.remote_receiver = (value & VESK_PHY_1000T_REMOTE_RX_OK) != 0 ? 1 : 0;
    return VESK_OK;
}

// Later M88 models: the length register and its unit register; centimetres unless the unit bit says
// metres.
s32 M88Gen2Length(vesk_hw* hw, u32 lengthOffset, u32 unitOffset) {
    u16 length = 0;
    u16 unit = 0;
    s32 status = ReadPhy(hw, lengthOffset, &length);
    if (status != VESK_OK) {
        return status;
    }
    status = ReadPhy(hw, unitOffset, &unit);
    if (status != VESK_OK) {
        return status;
    }
    // Integer division keeps whole metres only: 1250 cm is recorded as 12. The PHY gives one
    // length and not a range, so minimum, maximum and estimate all receive the same number.
    if ((unit & VESK_M88_CABLE_UNIT_METRES) == 0) {
        length = static_cast<u16>(length / VESK_M88_CM_PER_METRE);
    }
    hw->phy.cable_estimate_min = length;
    hw->phy.cable_estimate_max = length;
    hw->phy.cable_estimate = length;
    return VESK_OK;
}

// The M88 table's range for a status index; VESK_E_PHY for the indexes without one.
s32 M88CableFromIndex(vesk_hw* hw, u32 index) {
    // Index 2 gives 80 to 110 m with 95 as the estimate; index 5, the last usable one, gives 140
    // to 255 m with 197. Index 6 has to be refused because its upper bound would lie past the end
    // of the table.
    if (index >= kM88CableIndexes) {
        return VESK_E_PHY;
    }
    hw->phy.cable_estimate_min = kM88CableTable[index];
    hw->phy.cable_estimate_max = kM88CableTable[index + 1];
    hw->phy.cable_estimate = static_cast<u16>((hw->phy.cable_estimate_min + hw->phy.cable_estimate_max) / 2);
    return VESK_OK;
}

} // namespace

// ModifyPhy for callers outside this file, which cannot reach the unnamed namespace.
s32 vesk_modify_phy_reg(vesk_hw* hw, u32 offset, u16 clear, u16 set) {
    return ModifyPhy(hw, offset, clear, set);
}

// ---- table conventions, MDI control -----------------------------------------------------------------------

s32 vesk_check_reset_block_generic(vesk_hw* hw) {
    // vesk_phy_hw_reset_generic takes any answer other than VESK_OK from its check_reset_block
    // slot as a reason to skip the reset.
    VESK_ENTER();
    return (vesk_read_reg(hw, VESK_MNG_CTRL) & VESK_MNG_CTRL_BLOCK_PHY_RESET) != 0 ? VESK_PHY_RESET_BLOCKED
                                                                                   : VESK_OK;
}

s32 vesk_get_cfg_done_generic(vesk_hw* hw) {
    (void)hw;
    VESK_ENTER();
    // No completion bit is read: the fixed 10 ms are the whole wait, and the answer is always
    // VESK_OK.
    HwaDelayMilliseconds(kCfgDoneMs);
    return VESK_OK;
}

s32 vesk_read_phy_reg_mdic(vesk_hw* hw, u32 offset, u16* data) {
    VESK_ENTER();
    // The fields are shifted into place but not masked; MdicCommand checks the range of register
    // number and address before it sends the word.
    const u32 command = (offset << VESK_MDI_CTRL_REG_SHIFT) | (hw->phy.addr << VESK_MDI_CTRL_ADDR_SHIFT) |
                        VESK_MDI_CTRL_OP_READ;
    return MdicCommand(__func__, hw, command, offset, data, true);
}

s32 vesk_write_phy_reg_mdic(vesk_hw* hw, u32 offset, u16 data) {
    VESK_ENTER();
    const u32 command = static_cast<u32>(data) | (offset << VESK_MDI_CTRL_REG_SHIFT) |
                        (hw->phy.addr << VESK_MDI_CTRL_ADDR_SHIFT) | VESK_MDI_CTRL_OP_WRITE;
    return MdicCommand(__func__, hw, command, offset, nullptr, false);
}

// ---- QEP --------------------------------------------------------------------------------------------------

s32 __vesk_read_phy_reg_qep(vesk_hw* hw, u32 offset, u16* data, bool locked) {
    VESK_ENTER();
    return AccessQep(hw, offset, data, true, locked);
}

s32 __vesk_write_phy_reg_qep(vesk_hw* hw, u32 offset, u16 data, bool locked) {
    VESK_ENTER();
    return AccessQep(hw, offset, &data, false, locked);
}

s32 vesk_read_phy_reg_qep(vesk_hw* hw, u32 offset, u16* data) {
    return __vesk_read_phy_reg_qep(hw, offset, data, false);
}

s32 vesk_write_phy_reg_qep(vesk_hw* hw, u32 offset, u16 data) {
    return __vesk_write_phy_reg_qep(hw, offset, data, false);
}

// The _locked forms are for callers that already hold PHY ownership, such as a sequence of
// accesses that nothing may interrupt. Calling the plain form there would ask for ownership a
// second time.
s32 vesk_read_phy_reg_qep_locked(vesk_hw* hw, u32 offset, u16* data) {
    return __vesk_read_phy_reg_qep(hw, offset, data, true);
}

s32 vesk_write_phy_reg_qep_locked(vesk_hw* hw, u32 offset, u16 data) {
    return __vesk_write_phy_reg_qep(hw, offset, data, true);
}

s32 vesk_set_page_qep(vesk_hw* hw, u16 page) {
    VESK_ENTER();
    VESK_MSG("Setting page 0x%x\n", page);
    // Moves the record to address 1 and leaves it there, so a caller working at another address
    // restores phy.addr afterwards, as AccessQrd does. `page` is written as given: callers pass
    // the page number already shifted.
    hw->phy.addr = 1;
    return vesk_write_phy_reg_mdic(hw, VESK_QEP_PAGE_SELECT, page);
}

// ---- M88, QOX, QOX2 ---------------------------------------------------------------------------------------

s32 vesk_read_phy_reg_m88(vesk_hw* hw, u32 offset, u16* data) {
    VESK_ENTER();
    return AccessM88(hw, offset, data, true);
}

s32 vesk_write_phy_reg_m88(vesk_hw* hw, u32 offset, u16 data) {
    VESK_ENTER();
    return AccessM88(hw, offset, &data, false);
}

u32 vesk_get_phy_addr_for_qox_page(u32 page, u32 offset) {
    // Address 1 has the pages from VESK_QRD_FIRST_ADDR1_PAGE up, one register of page 0, and the
    // page-select register. The last two are matched by the whole offset, not by its register
    // bits, so the same register number on another page stays at address 2.
    if (page >= VESK_QRD_FIRST_ADDR1_PAGE || (page == 0 && offset == VESK_QOX_ADDR1_REG) ||
        offset == VESK_QEP_PAGE_SELECT) {
        return 1;
    }
    return 2;
}

s32 vesk_read_phy_reg_qox(vesk_hw* hw, u32 offset, u16* data) {
    VESK_ENTER();
    return AccessQox(hw, offset, data, true);
}

s32 vesk_write_phy_reg_qox(vesk_hw* hw, u32 offset, u16 data) {
    VESK_ENTER();
    return AccessQox(hw, offset, &data, false);
}

s32 vesk_read_phy_reg_qox2(vesk_hw* hw, u32 offset, u16* data) {
    VESK_ENTER();
    return AccessQox2(hw, offset, data, true);
}

s32 vesk_write_phy_reg_qox2(vesk_hw* hw, u32 offset, u16 data) {
    VESK_ENTER();
    return AccessQox2(hw, offset, &data, false);
}

// ---- wake-up window ---------------------------------------------------------------------------------------

s32 vesk_enable_phy_wakeup_reg_access_qox(vesk_hw* hw, u16* saved) {
    // Opening the window takes three steps: select the port-control page, set wake-up enable with
    // host wake-up cleared, then select the wake-up page. Ownership must be held from here until
    // the matching disable call, because the selected page and phy.addr are shared with the other
    // accesses.
    VESK_ENTER();
    if (saved == nullptr) {
        return VESK_E_PARAM;
    }
    hw->phy.addr = 1;
    s32 status = vesk_set_page_qep(hw, static_cast<u16>(VESK_PHY_PORT_CTRL_PAGE << VESK_PHY_PAGE_SHIFT));
    if (status != VESK_OK) {
        VESK_MSG("Could not set Port Control page\n");
        return status;
    }
    // The old port-control value goes to the caller, since closing the window means writing
    // exactly this value back.
    status = vesk_read_phy_reg_mdic(hw, VESK_PHY_PORT_CTRL_REG, saved);
    if (status != VESK_OK) {
        VESK_MSG("Could not read PHY register %d.%d\n", static_cast<int>(VESK_PHY_PORT_CTRL_PAGE),
                 static_cast<int>(VESK_PHY_PORT_CTRL_REG));
        return status;
    }
    const u16 enabled =
        static_cast<u16>((*saved & ~VESK_PHY_PORT_CTRL_HOST_WAKEUP) | VESK_PHY_PORT_CTRL_WAKEUP_ENABLE);
    status = vesk_write_phy_reg_mdic(hw, VESK_PHY_PORT_CTRL_REG, enabled);
    if (status != VESK_OK) {
        VESK_MSG("Could not write PHY register %d.%d\n", static_cast<int>(VESK_PHY_PORT_CTRL_PAGE),
                 static_cast<int>(VESK_PHY_PORT_CTRL_REG));
        return status;
    }
    // On success the PHY stays on the wake-up page with phy.addr at 1. The caller makes its
    // accesses and then calls the disable routine with the same `saved`.
    return vesk_set_page_qep(hw, static_cast<u16>(VESK_PHY_WAKEUP_PAGE << VESK_PHY_PAGE_SHIFT));
}

s32 vesk_disable_phy_wakeup_reg_access_qox(vesk_hw* hw, u16* saved) {
    VESK_ENTER();
    if (saved == nullptr) {
        return VESK_E_PARAM;
    }
    // The wake-up page is still selected from the enable call, so port control has to be selected
    // again before its saved value can be written.
    s32 status = vesk_set_page_qep(hw, static_cast<u16>(VESK_PHY_PORT_CTRL_PAGE << VESK_PHY_PAGE_SHIFT));
    if (status != VESK_OK) {
        VESK_MSG("Could not set Port Control page\n");
        return status;
    }
    status = vesk_write_phy_reg_mdic(hw, VESK_PHY_PORT_CTRL_REG, *saved);
    if (status != VESK_OK) {
        VESK_MSG("Could not restore PHY register %d.%d\n", static_cast<int>(VESK_PHY_PORT_CTRL_PAGE),
                 static_cast<int>(VESK_PHY_PORT_CTRL_REG));
    }
    return status;
}

s32 vesk_access_phy_wakeup_reg_qox(vesk_hw* hw, u32 offset, u16* data, bool read, bool page_set) {
    VESK_ENTER();
    const u16 page = OffsetPage(offset);
    const u16 reg = OffsetRegister(offset);
    u16 saved = 0;

    // On the g119 this only leaves a message; the access goes on all the same.
    if (hw->mac.type == vesk_g119 && (vesk_read_reg(hw, VESK_PHY_CTRL) & VESK_PHY_CTRL_GBE_DISABLE) == 0) {
        VESK_MSG("Attempting to access page %d while gig enabled.\n", page);
    }
    s32 status = VESK_OK;
    // `saved` is filled by the enable call and written back by the disable call at the end. With
    // page_set the window is already open and stays open, so a caller can make several accesses
    // for one enable and one disable.
    if (!page_set) {
        status = vesk_enable_phy_wakeup_reg_access_qox(hw, &saved);
        if (status != VESK_OK) {
            VESK_MSG("Could not enable PHY wakeup reg access\n");
            return status;
        }
    }
    VESK_MSG("Accessing PHY page %d reg 0x%x\n", page, reg);
    // The wake-up register is not addressed by the MDI command itself: its number goes into the
    // address opcode first, then the data opcode reads or writes its contents. The order matters,
    // because the data opcode acts on the number written last.
    status = vesk_write_phy_reg_mdic(hw, VESK_PHY_WAKEUP_ADDR_OPCODE, reg);
    if (status != VESK_OK) {
        VESK_MSG("Could not write address opcode to page %d\n", page);
        return status;
    }
    status = MdicAccess(hw, VESK_PHY_WAKEUP_DATA_OPCODE, data, read);
    if (status != VESK_OK) {
        VESK_MSG("Could not access PHY reg %d.%d\n", page, reg);
        return status;
    }
    if (!page_set) {
        status = vesk_disable_phy_wakeup_reg_access_qox(hw, &saved);
    }
    return status;
}

// ---- QRD --------------------------------------------------------------------------------------------------

s32 __vesk_read_phy_reg_qrd(vesk_hw* hw, u32 offset, u16* data, bool locked, bool page_set) {
    VESK_ENTER();
    return AccessQrd(__func__, hw, offset, data, true, locked, page_set);
}

s32 __vesk_write_phy_reg_qrd(vesk_hw* hw, u32 offset, u16 data, bool locked, bool page_set) {
    VESK_ENTER();
    return AccessQrd(__func__, hw, offset, &data, false, locked, page_set);
}

s32 vesk_read_phy_reg_qrd(vesk_hw* hw, u32 offset, u16* data) {
    return __vesk_read_phy_reg_qrd(hw, offset, data, false, false);
}

s32 vesk_read_phy_reg_qrd_locked(vesk_hw* hw, u32 offset, u16* data) {
    return __vesk_read_phy_reg_qrd(hw, offset, data, true, false);
}

// The page forms go further than the _locked ones: the caller holds ownership and has also
// selected the page, or opened the wake-up window, beforehand. For the debug pages the flag
// changes nothing, as that route does not look at it.
s32 vesk_read_phy_reg_page_qrd(vesk_hw* hw, u32 offset, u16* data) {
    return __vesk_read_phy_reg_qrd(hw, offset, data, true, true);
}

s32 vesk_write_phy_reg_qrd(vesk_hw* hw, u32 offset, u16 data) {
    return __vesk_write_phy_reg_qrd(hw, offset, data, false, false);
}

s32 vesk_write_phy_reg_qrd_locked(vesk_hw* hw, u32 offset, u16 data) {
    return __vesk_write_phy_reg_qrd(hw, offset, data, true, false);
}

s32 vesk_write_phy_reg_page_qrd(vesk_hw* hw, u32 offset, u16 data) {
    return __vesk_write_phy_reg_qrd(hw, offset, data, true, true);
}

u32 vesk_get_phy_addr_for_qrd_page(u32 page) {
    // Page 0 and the debug pages come out at address 2, which matches the address that
    // vesk_access_phy_debug_regs_qrd sets for itself.
    return page >= VESK_QRD_FIRST_ADDR1_PAGE ? 1 : 2;
}

s32 vesk_access_phy_debug_regs_qrd(vesk_hw* hw, u32 offset, u16* data, bool read) {
    VESK_ENTER();
    // Works at address 2 and leaves phy.addr there. Ownership must already be held: address port
    // and data port are two separate commands, and another access between them could change the
    // address.
    hw->phy.addr = 2;
    // The g138 has its port pair at another register number; in both cases the data port directly
    // follows the address port.
    const u32 addressPort = hw->phy.type == vesk_phy_g138 ? VESK_QRD_DEBUG_ADDR_G138 : VESK_QRD_DEBUG_ADDR;
    const u32 dataPort = addressPort + 1;
    s32 status =
        vesk_write_phy_reg_mdic(hw, addressPort, static_cast<u16>(offset & VESK_QRD_DEBUG_OFFSET_MASK));
    if (status != VESK_OK) {
        VESK_MSG("Could not write the Address Offset port register\n");
        return status;
    }
    // The data port acts on the offset written just before, so a failed address write has to end
    // the access above; otherwise this would touch some other debug register.
    status = MdicAccess(hw, dataPort, data, read);
    if (status != VESK_OK) {
        VESK_MSG("Could not access the Data port register\n");
    }
    return status;
}

// ---- QWK, QMO ---------------------------------------------------------------------------------------------

s32 vesk_read_phy_reg_qwk(vesk_hw* hw, u32 offset, u16* data) {
    VESK_ENTER();
    return AccessQwk(hw, offset, data, true);
}

s32 vesk_write_phy_reg_qwk(vesk_hw* hw, u32 offset, u16 data) {
    VESK_ENTER();
    return AccessQwk(hw, offset, &data, false);
}

s32 vesk_read_phy_reg_qmo(vesk_hw* hw, u32 offset, u16* data) {
    VESK_ENTER();
    return AccessQmo(hw, offset, data, true);
}

s32 vesk_write_phy_reg_qmo(vesk_hw* hw, u32 offset, u16 data) {
    VESK_ENTER();
    return AccessQmo(hw, offset, &data, false);
}

// ---- MMD --------------------------------------------------------------------------------------------------

s32 __vesk_access_xmdio_reg(vesk_hw* hw, u16 address, u8 device, u16* data, bool read) {
    VESK_ENTER();
    // An MMD register is reached in five steps: the device number, the register address, the
    // switch to data mode for the same device, the data itself, and 0 to finish. Each step is a
    // slot call of its own, so ownership that the slots take is not held across the sequence.
    s32 status = WritePhy(hw, VESK_PHY_MMD_CTRL, device);
    if (status != VESK_OK) {
        return status;
    }
    status = WritePhy(hw, VESK_PHY_MMD_DATA, address);
    if (status != VESK_OK) {
        return status;
    }
    status = WritePhy(hw, VESK_PHY_MMD_CTRL, static_cast<u16>(VESK_PHY_MMD_CTRL_DATA | device));
    if (status != VESK_OK) {
        return status;
    }
    status = read ? ReadPhy(hw, VESK_PHY_MMD_DATA, data) : WritePhy(hw, VESK_PHY_MMD_DATA, *data);
    if (status != VESK_OK) {
        return status;
    }
    // The status of this last write is the routine's answer, so a read can have filled *data and
    // still report an error.
    return WritePhy(hw, VESK_PHY_MMD_CTRL, 0);
}

s32 vesk_read_xmdio_reg(vesk_hw* hw, u16 address, u8 device, u16* data) {
    return __vesk_access_xmdio_reg(hw, address, device, data, true);
}

s32 vesk_write_xmdio_reg(vesk_hw* hw, u16 address, u8 device, u16 data) {
    return __vesk_access_xmdio_reg(hw, address, device, &data, false);
}

// ---- Duvlink ----------------------------------------------------------------------------------------------

s32 __vesk_read_dvlk_reg(vesk_hw* hw, u32 offset, u16* data, bool locked) {
    VESK_ENTER();
    return AccessDvlk(__func__, hw, offset, data, true, locked);
}

s32 __vesk_write_dvlk_reg(vesk_hw* hw, u32 offset, u16 data, bool locked) {
    VESK_ENTER();
    return AccessDvlk(__func__, hw, offset, &data, false, locked);
}

s32 vesk_read_dvlk_reg_generic(vesk_hw* hw, u32 offset, u16* data) {
    return __vesk_read_dvlk_reg(hw, offset, data, false);
}

s32 vesk_write_dvlk_reg_generic(vesk_hw* hw, u32 offset, u16 data) {
    return __vesk_write_dvlk_reg(hw, offset, data, false);
}

// Caller holds PHY ownership. The range check on the offset still applies, as AccessDvlk makes it
// before it looks at `locked`.
s32 vesk_read_dvlk_reg_locked(vesk_hw* hw, u32 offset, u16* data) {
    return __vesk_read_dvlk_reg(hw, offset, data, true);
}

s32 vesk_write_dvlk_reg_locked(vesk_hw* hw, u32 offset, u16 data) {
    return __vesk_write_dvlk_reg(hw, offset, data, true);
}

// ---- QZR --------------------------------------------------------------------------------------------------

bool vesk_is_qzr_ready(vesk_hw* hw) {
    // A busy first read costs 20 us and gets a second chance. A clear busy bit ends the loop at
    // once, so an idle interface adds no delay to the checks that AccessQzr makes between its
    // steps.
    for (u32 i = 0; i < kQzrReadyReads; i++) {
        if ((vesk_read_reg(hw, VESK_QZR_ADDR_CTRL) & VESK_QZR_BUSY) == 0) {
            return true;
        }
        HwaDelayMicroseconds(kQzrBusyWaitUs);
    }
    VESK_MSG("ERROR READING qZR control register, phy is busy.\n");
    return false;
}

s32 vesk_read_phy_reg_qzr(vesk_hw* hw, u32 address, u32* data) {
    // Data is 32 bits wide here, unlike in the MDI accessors, and no paging is involved: the
    // address goes to the QZR control register as it is.
    VESK_ENTER();
    return AccessQzr(hw, address, data, true, false);
}

s32 vesk_write_phy_reg_qzr(vesk_hw* hw, u32 address, u32 data, bool line_override) {
    VESK_ENTER();
    return AccessQzr(hw, address, &data, false, line_override);
}

// ---- I2C and SFP ------------------------------------------------------------------------------------------

s32 vesk_read_phy_reg_i2c(vesk_hw* hw, u32 offset, u16* data) {
    VESK_ENTER();
    if (I2cRegisterOutOfRange(__func__, offset)) {
        return VESK_E_PARAM;
    }
    // Clearing nothing beforehand is needed: the whole command register is written in one go, with
    // register number, PHY address and the read opcode.
    vesk_write_reg(hw, VESK_I2CCMD,
                   (offset << VESK_I2CCMD_REG_SHIFT) | (hw->phy.addr << VESK_I2CCMD_PHY_ADDR_SHIFT) |
                       VESK_I2CCMD_OP_READ);
    const u32 i2ccmd = PollI2c(hw);
    // Ready is tested before error, because the error bit says something about this command only
    // once it has finished. On both failures *data keeps its old value.
    if ((i2ccmd & VESK_I2CCMD_READY) == 0) {
        VESK_MSG("I2CCMD Read did not complete\n");
        return VESK_E_PHY;
    }
    if ((i2ccmd & VESK_I2CCMD_ERROR) != 0) {
        VESK_MSG("I2CCMD Error bit set\n");
        return VESK_E_PHY;
    }
    *data = SwapBytes(static_cast<u16>(i2ccmd & VESK_I2CCMD_DATA_MASK));
    return VESK_OK;
}

s32 vesk_write_phy_reg_i2c(vesk_hw* hw, u32 offset, u16 data) {
    VESK_ENTER();
    // A write needs a PHY address from 1 to VESK_I2CCMD_PHY_ADDR_MAX in the record. A bad address
    // is answered as a configuration error, a bad register number as a parameter error, and
    // nothing is sent in either case.
    if (hw->phy.addr == 0 || hw->phy.addr > VESK_I2CCMD_PHY_ADDR_MAX) {
        VESK_MSG("PHY I2C Address %d is out of range.\n", static_cast<int>(hw->phy.addr));
        return VESK_E_CONFIG;
    }
    if (I2cRegisterOutOfRange(__func__, offset)) {
        return VESK_E_PARAM;
    }
    // No opcode is merged in: a command without the read opcode is a write. The data is swapped
    // here, just as the read path swaps what it receives.
    vesk_write_reg(hw, VESK_I2CCMD,
                   (offset << VESK_I2CCMD_REG_SHIFT) | (hw->phy.addr << VESK_I2CCMD_PHY_ADDR_SHIFT) |
                       SwapBytes(data));
    const u32 i2ccmd = PollI2c(hw);
    if ((i2ccmd & VESK_I2CCMD_READY) == 0) {
        VESK_MSG("I2CCMD Write did not complete\n");
        return VESK_E_PHY;
    }
    if ((i2ccmd & VESK_I2CCMD_ERROR) != 0) {
        VESK_MSG("I2CCMD Error bit set\n");
        return VESK_E_PHY;
    }
    return VESK_OK;
}

s32 vesk_read_sfp_data_byte(vesk_hw* hw, u16 offset, u8* data) {
    VESK_ENTER();
    if (offset > VESK_SFP_MAX_OFFSET) {
        VESK_MSG("I2CCMD command address exceeds upper limit\n");
        return VESK_E_PHY;
    }
    // No PHY address is merged in: `offset` alone selects the byte. It comes back in the low byte
    // of the data field, so it needs no swap.
    vesk_write_reg(hw, VESK_I2CCMD,
                   (static_cast<u32>(offset) << VESK_I2CCMD_REG_SHIFT) | VESK_I2CCMD_OP_READ);
    const u32 i2ccmd = PollI2c(hw);
    if ((i2ccmd & VESK_I2CCMD_READY) == 0) {
        VESK_MSG("I2CCMD Read did not complete\n");
        return VESK_E_PHY;
    }
    if ((i2ccmd & VESK_I2CCMD_ERROR) != 0) {
        VESK_MSG("I2CCMD Error bit set\n");
        return VESK_E_PHY;
    }
    *data = static_cast<u8>(i2ccmd & VESK_SFP_BYTE_MASK);
    return VESK_OK;
}

// A read-modify-write of the word that holds the byte. A read that ends with the error bit stops here:
// its data is not the other byte, and writing it back would change that byte.
s32 vesk_write_sfp_data_byte(vesk_hw* hw, u16 offset, u8 data) {
    VESK_ENTER();
    if (offset > VESK_SFP_MAX_OFFSET) {
        VESK_MSG("I2CCMD command address exceeds upper limit\n");
        return VESK_E_PHY;
    }
    const u32 address = static_cast<u32>(offset) << VESK_I2CCMD_REG_SHIFT;
    // First comes the read that fetches the word with the neighbouring byte. The loop below then
    // serves both commands, which share a single budget of 200 polls.
    vesk_write_reg(hw, VESK_I2CCMD, address | VESK_I2CCMD_OP_READ);
    u32 i2ccmd = 0;
    for (u32 i = 0; i < kI2cPolls; i++) {
        HwaDelayMicroseconds(kI2cPollUs);
        i2ccmd = vesk_read_reg(hw, VESK_I2CCMD);
        if ((i2ccmd & VESK_I2CCMD_READY) == 0) {
            continue;
        }
        // The read opcode shows which command has just finished. If it is clear, the write is done
        // and the loop ends; if it is set without an error, the write still has to be sent.
        if ((i2ccmd & VESK_I2CCMD_OP_READ) == 0 || (i2ccmd & VESK_I2CCMD_ERROR) != 0) {
            break;
        }
        // With 0xAB12 read and 0x34 to store, the data sent is 0xAB34: the high byte is kept, the
        // low byte replaced. The missing read opcode makes this a write.
        vesk_write_reg(hw, VESK_I2CCMD, address | (i2ccmd & 0xFF00u) | data);
        // Forgets the ready bit of the read. If the polls run out right after the write was
        // started, the check below then reports a timeout and does not take the finished read for
        // a finished write.
        i2ccmd = 0;
    }
    if ((i2ccmd & VESK_I2CCMD_READY) == 0) {
        VESK_MSG("I2CCMD Write did not complete\n");
        return VESK_E_PHY;
    }
    if ((i2ccmd & VESK_I2CCMD_ERROR) != 0) {
        VESK_MSG("I2CCMD Error bit set\n");
        return VESK_E_PHY;
    }
    return VESK_OK;
}

// ---- identification ---------------------------------------------------------------------------------------

const vesk_phy_id_entry vesk_phy_id_table[] = {
    {VESK_M88_PHY_ID_0C20, vesk_phy_m88}, {VESK_M88_PHY_ID_0C30, vesk_phy_m88},
    {VESK_M88_PHY_ID_0C50, vesk_phy_m88}, {VESK_M88_PHY_ID_0C90, vesk_phy_m88},
    {VESK_M88_PHY_ID_0CC0, vesk_phy_m88}, {VESK_M88_PHY_ID_0CD0, vesk_phy_m88},
    {VESK_M88_PHY_ID_0DC0, vesk_phy_m88}, {VESK_M88_PHY_ID_0DD0, vesk_phy_m88},
    {VESK_M88_PHY_ID_0DF0, vesk_phy_m88}, {VESK_M88_PHY_ID_0EA0, vesk_phy_m88},
    {VESK_QEP2_PHY_ID, vesk_phy_qep_2},   {VESK_QNV_PHY_ID, vesk_phy_qnv},
    {VESK_QEP3_PHY_ID, vesk_phy_qep_3},   {VESK_QEF_PHY_ID_0, vesk_phy_qef},
    {VESK_QEF_PHY_ID_1, vesk_phy_qef},    {VESK_QEF_PHY_ID_2, vesk_phy_qef},
    {VESK_QEF_PHY_ID_3, vesk_phy_qef},    {VESK_QOX_PHY_ID, vesk_phy_qox},
    {VESK_QOX_PHY_ID_B1, vesk_phy_qox},   {VESK_G138_PHY_ID_0, vesk_phy_g138},
    {VESK_G138_PHY_ID_1, vesk_phy_g138},  {VESK_G138_PHY_ID_2, vesk_phy_g138},
    {VESK_G138_PHY_ID_3, vesk_phy_g138},  {VESK_G137_PHY_ID_0, vesk_phy_g137},
    {VESK_G137_PHY_ID_1, vesk_phy_g137},  {VESK_G137_PHY_ID_2, vesk_phy_g137},
    {VESK_G137_PHY_ID_3, vesk_phy_g137},  {VESK_G139_PHY_ID, vesk_phy_g139},
    {VESK_G132_PHY_ID, vesk_phy_g132},    {VESK_G126_PHY_ID, vesk_phy_g126},
    {VESK_G129_PHY_ID, vesk_phy_g129},    {VESK_QMO_PHY_ID, vesk_phy_qmo},
};
// Row count for code that sees the table only through its declaration and cannot take its size.
const u32 vesk_phy_id_table_rows = sizeof(vesk_phy_id_table) / sizeof(vesk_phy_id_table[0]);
static_assert(sizeof(vesk_phy_id_table) / sizeof(vesk_phy_id_table[0]) == 32, "32 PHY ids");

s32 vesk_get_phy_id(vesk_hw* hw) {
    VESK_ENTER();
    vesk_phy_state& phy = hw->phy;
    if (phy.ops.read_reg == nullptr) {
        return VESK_OK;
    }
    // An id of 0 or VESK_PHY_ID_ABSENT is no real answer, so it gets a second attempt. After that
    // the routine returns VESK_OK even if the id is still unusable: callers have to judge the id
    // and not the status.
    for (u32 attempt = 0; attempt < kPhyIdAttempts; attempt++) {
        u16 value = 0;
        s32 status = phy.ops.read_reg(hw, VESK_PHY_ID1, &value);
        if (status != VESK_OK) {
            return status;
        }
        phy.id = static_cast<u32>(value) << VESK_PHY_ID_SHIFT;
        HwaDelayMicroseconds(kPhyIdGapUs);
        status = phy.ops.read_reg(hw, VESK_PHY_ID2, &value);
        if (status != VESK_OK) {
            return status;
        }
        // The revision bits are cut out of the id, because the type lookup compares whole ids and
        // would otherwise miss. They are kept in phy.revision, which the set-ups and AccessQrd
        // test.
        phy.id |= value & ~VESK_PHY_ID2_REVISION_MASK & 0xFFFFu;
        phy.revision = value & VESK_PHY_ID2_REVISION_MASK;
        if (phy.id != 0 && phy.id != VESK_PHY_ID_ABSENT) {
            break;
        }
    }
    return VESK_OK;
}

vesk_phy_type vesk_get_phy_type_from_id(u32 phy_id) {
    // The comparison takes in the whole id, so it has to come without revision bits, as
    // vesk_get_phy_id stores it. An id with no row gives vesk_phy_unknown.
    for (u32 i = 0; i < vesk_phy_id_table_rows; i++) {
        if (vesk_phy_id_table[i].id == phy_id) {
            return vesk_phy_id_table[i].type;
        }
    }
    return vesk_phy_unknown;
}

s32 vesk_determine_phy_address(vesk_hw* hw) {
    // Cleared first, so that an id left from before cannot match when the reads at the first
    // address fail.
    hw->phy.id = 0;
    for (u32 address = 0; address < kScanAddresses; address++) {
        // The address stays in the record when an id is recognised there. After a scan without a
        // result it is 7, the last one tried.
        hw->phy.addr = address;
        for (u32 i = 0; i < kScanTriesPerAddress; i++) {
            (void)vesk_get_phy_id(hw);
            // The status of the id read is ignored, since addresses where nothing answers are part
            // of a scan; only a known type ends it.
            if (vesk_get_phy_type_from_id(hw->phy.id) != vesk_phy_unknown) {
                return VESK_OK;
            }
            HwaDelayMilliseconds(1);
        }
    }
    return VESK_E_NO_PHY;
}

// ---- resets, power ----------------------------------------------------------------------------------------

s32 vesk_phy_sw_reset_generic(vesk_hw* hw) {
    VESK_ENTER();
    if (hw->phy.ops.read_reg == nullptr) {
        return VESK_OK;
    }
    // The reset bit is added to the value just read, so the other control bits go back unchanged.
    // After 1 us the routine returns; it does not poll for the reset to finish.
    const s32 status = ModifyPhy(hw, VESK_PHY_CONTROL, 0, VESK_PHY_CONTROL_RESET);
    if (status != VESK_OK) {
        return status;
    }
    HwaDelayMicroseconds(1);
    return VESK_OK;
}

s32 vesk_phy_hw_reset_generic(vesk_hw* hw) {
    VESK_ENTER();
    vesk_phy_state& phy = hw->phy;
    // A blocked reset is no error: the routine returns VESK_OK without touching the PHY, so
    // success does not prove that a reset took place. An empty slot counts as not blocked.
    if (phy.ops.check_reset_block != nullptr && phy.ops.check_reset_block(hw) != VESK_OK) {
        return VESK_OK;
    }
    s32 status = Acquire(hw);
    if (status != VESK_OK) {
        return status;
    }
    const u32 ctrl = vesk_read_reg(hw, VESK_CTRL);
    // The reset is a pulse on the MAC's control register. Each write is flushed so that the hold
    // time and the 150 us after release count from its arrival. The second write restores the
    // value read before the pulse, so a change made to this register in between would be lost.
    vesk_write_reg(hw, VESK_CTRL, ctrl | VESK_CTRL_PHY_RESET);
    vesk_write_flush(hw);
    HwaDelayMicroseconds(phy.reset_hold_us);
    vesk_write_reg(hw, VESK_CTRL, ctrl);
    vesk_write_flush(hw);
    HwaDelayMicroseconds(kResetReleaseUs);
    Release(hw);

    // Ownership has already been given back here, so a get_cfg_done that needs it has to take it
    // itself.
    status = CallSlot(phy.ops.get_cfg_done, hw);
    // An extra write for one PHY id on test devices. Its result is dropped; the routine answers
    // with the status of get_cfg_done.
    if (hw->mac.test_device && phy.id == VESK_M88_PHY_ID_0CD0) {
        (void)WritePhy(hw, VESK_PHY_FPGA_REG, VESK_PHY_FPGA_VALUE);
    }
    return status;
}

s32 vesk_phy_reset_dsp_generic(vesk_hw* hw) {
    VESK_ENTER();
    if (hw->phy.ops.write_reg == nullptr) {
        return VESK_OK;
    }
    // The reset value followed by 0 makes a pulse. If the first write fails, the second is not
    // sent.
    const s32 status = hw->phy.ops.write_reg(hw, VESK_PHY_DSP_RESET_REG, VESK_PHY_DSP_RESET_VALUE);
    if (status != VESK_OK) {
        return status;
    }
    return hw->phy.ops.write_reg(hw, VESK_PHY_DSP_RESET_REG, 0);
}

// Power up and down change only the power-down bit. When register 0 cannot be read, nothing is written:
// writing the unread value would clear the rest of the control register (autonegotiation, speed).
void vesk_power_up_phy_copper(vesk_hw* hw) {
    u16 control = 0;
    if (ReadPhy(hw, VESK_PHY_CONTROL, &control) == VESK_OK) {
        (void)WritePhy(hw, VESK_PHY_CONTROL, static_cast<u16>(control & ~VESK_PHY_CONTROL_POWER_DOWN));
    }
}

void vesk_power_down_phy_copper(vesk_hw* hw) {
    u16 control = 0;
    if (ReadPhy(hw, VESK_PHY_CONTROL, &control) == VESK_OK) {
        (void)WritePhy(hw, VESK_PHY_CONTROL, static_cast<u16>(control | VESK_PHY_CONTROL_POWER_DOWN));
    }
    HwaDelayMilliseconds(kPowerDownSettleMs);
}

s32 vesk_set_lplu_qep(vesk_hw* hw, u32 reg, u16 lplu, bool active, bool low_speed_adv_only) {
    vesk_phy_state& phy = hw->phy;
    if (phy.ops.read_reg == nullptr) {
        return VESK_OK;
    }
    u16 power = 0;
    // `reg` and `lplu` name the power register and the bit in it, so the routine can serve more
    // than one power state. The value read here is the base for both the clearing and the setting
    // write.
    s32 status = phy.ops.read_reg(hw, reg, &power);
    if (status != VESK_OK) {
        return status;
    }
    if (!active) {
        status = WritePhy(hw, reg, static_cast<u16>(power & ~lplu));
        if (status != VESK_OK) {
            return status;
        }
        // With low-power link-up off, the configured downgear choice is put back: 1 switches it
        // on, 2 switches it off, and any other value leaves the port configuration register alone.
        if (phy.downgear == 1) {
            status = ModifyPhy(hw, VESK_QEP_PORT_CONFIG, 0, VESK_QEP_PORT_CONFIG_DOWNGEAR);
        } else if (phy.downgear == 2) {
            status = ModifyPhy(hw, VESK_QEP_PORT_CONFIG, VESK_QEP_PORT_CONFIG_DOWNGEAR, 0);
        }
        return status;
    }
    // With low_speed_adv_only the bit is set only if the advertised speeds are exactly one of
    // these three sets. For any other set the answer is VESK_OK with both registers unchanged, so
    // success does not mean that low-power link-up is on.
    if (low_speed_adv_only && phy.autoneg_advertised != VESK_ADVERTISE_ALL_BUT_1000_HALF &&
        phy.autoneg_advertised != VESK_ADVERTISE_10_100 && phy.autoneg_advertised != VESK_ADVERTISE_10_ONLY) {
        return VESK_OK;
    }
    status = WritePhy(hw, reg, static_cast<u16>(power | lplu));
    if (status != VESK_OK) {
        return status;
    }
    // Downgear goes off while low-power link-up is on.
    return ModifyPhy(hw, VESK_QEP_PORT_CONFIG, VESK_QEP_PORT_CONFIG_DOWNGEAR, 0);
}

s32 vesk_set_d3_lplu_state_generic(vesk_hw* hw, bool active) {
    VESK_ENTER();
    // The true keeps the advertisement test on, so switching the state on has no effect while some
    // other set of speeds is advertised. Switching it off is not subject to that test.
    return vesk_set_lplu_qep(hw, VESK_QEP_POWER_MGMT, VESK_QEP_POWER_MGMT_D3_LPLU, active, true);
}

s32 vesk_phy_init_script_qep3(vesk_hw* hw) {
    VESK_MSG("Running QEP 3 PHY init script\n");
    // Results are ignored, so one failed write does not stop the rest, and the answer is always
    // VESK_OK.
    for (const ScriptWrite& w : kQep3Script) {
        (void)WritePhy(hw, w.offset, w.value);
    }
    return VESK_OK;
}

// ---- copper link set-up -----------------------------------------------------------------------------------

s32 vesk_phy_has_link_generic(vesk_hw* hw, u32 iterations, u32 usec_interval, bool* link) {
    VESK_ENTER();
    // Without a read slot *link is not written at all, which is why callers start it at false.
    if (hw->phy.ops.read_reg == nullptr) {
        return VESK_OK;
    }
    s32 status = VESK_OK;
    u32 pass = 0;
    for (; pass < iterations; pass++) {
        u16 value = 0;
        status = hw->phy.ops.read_reg(hw, VESK_PHY_STATUS, &value);
        // A failed first read only adds a wait, since its value is not used; the second read
        // decides.
        if (status != VESK_OK) {
            WaitInterval(usec_interval);
        }
        // The link bit latches low: the second read tells the present state.
        status = hw->phy.ops.read_reg(hw, VESK_PHY_STATUS, &value);
        // A failed read leaves the loop in the same way as a link that was found, so *link has a
        // meaning only together with VESK_OK. Callers test the status first.
        if (status != VESK_OK || (value & VESK_PHY_STATUS_LINK) != 0) {
            break;
        }
        WaitInterval(usec_interval);
    }
    *link = pass < iterations;
    return status;
}

s32 vesk_wait_autoneg(vesk_hw* hw) {
    VESK_ENTER();
    if (hw->phy.ops.read_reg == nullptr) {
        return VESK_OK;
    }
    for (u32 pass = 0; pass < kAutonegWaitPasses; pass++) {
        u16 value = 0;
        // Only the value of the second read is used, as in the link poll above. An error in either
        // read ends the wait.
        s32 status = hw->phy.ops.read_reg(hw, VESK_PHY_STATUS, &value);
        if (status == VESK_OK) {
            status = hw->phy.ops.read_reg(hw, VESK_PHY_STATUS, &value);
        }
        if (status != VESK_OK) {
            return status;
        }
        if ((value & VESK_PHY_STATUS_AUTONEG_COMPLETE) != 0) {
            break;
        }
        HwaDelayMilliseconds(kAutonegWaitMs);
    }
    // Reached on completion and also after 4.5 s without it: a negotiation that takes longer is no
    // error here, and vesk_setup_copper_link_generic checks for a link afterwards.
    return VESK_OK;
}

s32 vesk_phy_setup_autoneg(vesk_hw* hw) {
    VESK_ENTER();
    vesk_phy_state& phy = hw->phy;
    // The mask can leave nothing. vesk_copper_link_autoneg replaces an empty set before it calls
    // here; a direct caller with an empty set gets an advertisement without any speed.
    phy.autoneg_advertised &= phy.autoneg_allowed;
    const bool gigabit = (phy.autoneg_allowed & VESK_ADVERTISE_1000_FULL) != 0;
    // 2.5 Gb/s needs both the permission and the QMO id, because its advertisement bit is kept in
    // a register that is read and written for that PHY alone.
    const bool multiGigabit =
        (phy.autoneg_allowed & VESK_ADVERTISE_2500_FULL) != 0 && phy.id == VESK_QMO_PHY_ID;

    u16 advert = 0;
    s32 status = ReadPhy(hw, VESK_PHY_AUTONEG_ADV, &advert);
    if (status != VESK_OK) {
        return status;
    }
    u16 gigabitCtrl = 0;
    if (gigabit) {
        status = ReadPhy(hw, VESK_PHY_1000T_CTRL, &gigabitCtrl);
        if (status != VESK_OK) {
            return status;
        }
    }
    u16 mmdAdvert = 0;
    if (multiGigabit) {
        status = ReadPhy(hw, VESK_QMO_AN_2500_OFFSET, &mmdAdvert);
        if (status != VESK_OK) {
            return status;
        }
    }
    // The speed bits are cleared before the wanted ones are added; otherwise a speed that the
    // caller has withdrawn would still be advertised from the earlier setting. The remaining bits
    // of both registers are carried over as read.
    advert = static_cast<u16>(advert & ~VESK_PHY_ADV_SPEED_MASK);
    gigabitCtrl = static_cast<u16>(gigabitCtrl & ~VESK_PHY_1000T_ADV_MASK);

    const u16 wanted = phy.autoneg_advertised;
    VESK_MSG("autoneg_advertised %x\n", wanted);
    if ((wanted & VESK_ADVERTISE_10_HALF) != 0) {
        VESK_MSG("Advertise 10mb Half duplex\n");
        advert |= VESK_PHY_ADV_10_HALF;
    }
    if ((wanted & VESK_ADVERTISE_10_FULL) != 0) {
        VESK_MSG("Advertise 10mb Full duplex\n");
        advert |= VESK_PHY_ADV_10_FULL;
    }
    if ((wanted & VESK_ADVERTISE_100_HALF) != 0) {
        VESK_MSG("Advertise 100mb Half duplex\n");
        advert |= VESK_PHY_ADV_100_HALF;
    }
    if ((wanted & VESK_ADVERTISE_100_FULL) != 0) {
        VESK_MSG("Advertise 100mb Full duplex\n");
        advert |= VESK_PHY_ADV_100_FULL;
    }
    // Half duplex at 1000 Mb/s, and at 2500 Mb/s below, is only reported: no bit is set, and the
    // other requested speeds are still advertised.
    if ((wanted & VESK_ADVERTISE_1000_HALF) != 0) {
        VESK_MSG("Advertise 1000mb Half duplex request denied!\n");
    }
    if ((wanted & VESK_ADVERTISE_1000_FULL) != 0) {
        VESK_MSG("Advertise 1000mb Full duplex\n");
        gigabitCtrl |= VESK_PHY_1000T_ADV_FULL;
    }
    if ((wanted & VESK_ADVERTISE_2500_HALF) != 0) {
        VESK_MSG("Advertise 2500mb Half duplex request denied!\n");
    }
    if ((wanted & VESK_ADVERTISE_2500_FULL) != 0) {
        VESK_MSG("Advertise 2500mb Full duplex\n");
        mmdAdvert |= VESK_QMO_AN_2500_FULL;
    } else {
        mmdAdvert = static_cast<u16>(mmdAdvert & ~VESK_QMO_AN_2500_FULL);
    }

    // The pause bits are settled before any register is written, so an invalid mode returns
    // VESK_E_CONFIG with the PHY's advertisement unchanged.
    switch (hw->fc.current_mode) {
    case vesk_fc_none:
        advert = static_cast<u16>(advert & ~(VESK_PHY_ADV_PAUSE | VESK_PHY_ADV_ASM_PAUSE));
        break;
    // The two advertisement bits have no coding for receive-only. In the Ethernet standard both
    // bits set offers symmetric pause as well as pause towards this end, so receive-only is
    // advertised the same way as full.
    case vesk_fc_rx_pause:
    case vesk_fc_full:
        advert |= VESK_PHY_ADV_PAUSE | VESK_PHY_ADV_ASM_PAUSE;
        break;
    case vesk_fc_tx_pause:
        advert |= VESK_PHY_ADV_ASM_PAUSE;
        advert = static_cast<u16>(advert & ~VESK_PHY_ADV_PAUSE);
        break;
    default:
        VESK_MSG("Flow control param set incorrectly\n");
        return VESK_E_CONFIG;
    }

    status = WritePhy(hw, VESK_PHY_AUTONEG_ADV, advert);
    if (status != VESK_OK) {
        return status;
    }
    VESK_MSG("Auto-Neg Advertising %x\n", advert);
    // The gigabit and 2.5 Gb/s registers are written only under the conditions under which they
    // were read. Without the read the value would have been built up from 0, and the write would
    // wipe the register's other bits.
    if (gigabit) {
        status = WritePhy(hw, VESK_PHY_1000T_CTRL, gigabitCtrl);
        if (status != VESK_OK) {
            return status;
        }
    }
    if (multiGigabit) {
        status = WritePhy(hw, VESK_QMO_AN_2500_OFFSET, mmdAdvert);
    }
    return status;
}

s32 vesk_copper_link_autoneg(vesk_hw* hw) {
    VESK_ENTER();
    vesk_phy_state& phy = hw->phy;
    // If masking leaves nothing, the caller asked only for speeds that are not allowed, and
    // everything allowed is advertised in their place. Allowed 0x2F with advertised 0x10 gives 0,
    // so 0x2F is used.
    phy.autoneg_advertised &= phy.autoneg_allowed;
    if (phy.autoneg_advertised == 0) {
        phy.autoneg_advertised = phy.autoneg_allowed;
    }
    VESK_MSG("Reconfiguring auto-neg advertisement params\n");
    s32 status = vesk_phy_setup_autoneg(hw);
    if (status != VESK_OK) {
        VESK_MSG("Error Setting up Auto-Negotiation\n");
        return status;
    }
    VESK_MSG("Restarting Auto-Neg\n");
    // The advertisement registers have to be written before this point, because the restarted
    // negotiation sends what they hold. Enable and restart go out in one write, on top of the
    // control bits already there.
    status = ModifyPhy(hw, VESK_PHY_CONTROL, 0,
                       VESK_PHY_CONTROL_AUTONEG_ENABLE | VESK_PHY_CONTROL_RESTART_AUTONEG);
    if (status != VESK_OK) {
        return status;
    }
    if (phy.wait_for_autoneg) {
        status = vesk_wait_autoneg(hw);
        if (status != VESK_OK) {
            VESK_MSG("Error while waiting for autoneg to complete\n");
            return status;
        }
    }
    // Set once negotiation has been restarted, since the link state known so far no longer holds.
    // The error returns above leave it as it was.
    hw->mac.link_check_pending = true;
    return VESK_OK;
}

s32 vesk_setup_copper_link_generic(vesk_hw* hw) {
    VESK_ENTER();
    s32 status = VESK_OK;
    // Speed and duplex are either negotiated or forced through the family's force_speed_duplex
    // slot. With autoneg off that slot must be filled, or the set-up ends with VESK_E_CONFIG.
    if (hw->mac.autoneg) {
        status = vesk_copper_link_autoneg(hw);
        if (status != VESK_OK) {
            return status;
        }
    } else {
        VESK_MSG("Forcing Speed and Duplex\n");
        status = CallSlot(hw->phy.ops.force_speed_duplex, hw);
        if (status != VESK_OK) {
            VESK_MSG("Error Forcing Speed and Duplex\n");
            return status;
        }
    }
    bool link = false;
    status = vesk_phy_has_link_generic(hw, kBringUpLinkPasses, kBringUpLinkIntervalUs, &link);
    if (status != VESK_OK) {
        return status;
    }
    // No link yet is a normal result, with an unplugged cable for example. The PHY is set up, so
    // VESK_OK goes back, and the collision-distance and flow-control steps, which belong to an
    // established link, are left out.
    if (!link) {
        VESK_MSG("Unable to establish link!!!\n");
        return VESK_OK;
    }
    VESK_MSG("Valid link established!!!\n");
    vesk_config_collision_dist(hw);
    return vesk_config_fc_after_link_up_generic(hw);
}

void vesk_phy_force_speed_duplex_setup(vesk_hw* hw, u16* phy_ctrl) {
    VESK_ENTER();
    // A forced link has no negotiation in which both ends could agree on pause frames, so flow
    // control is switched off.
    hw->fc.current_mode = vesk_fc_none;
    u32 ctrl = vesk_read_reg(hw, VESK_CTRL);
    // MAC and PHY have to be forced alike. The MAC's speed field and its speed detection are
    // cleared here and the speed is set below, while *phy_ctrl gets the matching bits; the caller
    // writes that value to the PHY.
    ctrl |= VESK_CTRL_FORCE_SPEED | VESK_CTRL_FORCE_DUPLEX;
    ctrl &= ~(VESK_CTRL_SPEED_MASK | VESK_CTRL_AUTO_SPEED_DETECT);
    *phy_ctrl = static_cast<u16>(*phy_ctrl & ~VESK_PHY_CONTROL_AUTONEG_ENABLE);

    if ((hw->mac.forced_link_mode & VESK_FORCED_HALF_DUPLEX) != 0) {
        ctrl &= ~VESK_CTRL_FULL_DUPLEX;
        *phy_ctrl = static_cast<u16>(*phy_ctrl & ~VESK_PHY_CONTROL_FULL_DUPLEX);
        VESK_MSG("Half Duplex\n");
    } else {
        ctrl |= VESK_CTRL_FULL_DUPLEX;
        *phy_ctrl |= VESK_PHY_CONTROL_FULL_DUPLEX;
        VESK_MSG("Full Duplex\n");
    }
    // Only 10 and 100 Mb/s can come out of this: a mode without a 100 bit is taken as 10. In both
    // cases the PHY's 1000 bit is cleared, so an earlier gigabit setting does not survive.
    if ((hw->mac.forced_link_mode & VESK_FORCED_100) != 0) {
        ctrl |= VESK_CTRL_SPEED_100;
        *phy_ctrl |= VESK_PHY_CONTROL_SPEED_100;
        *phy_ctrl = static_cast<u16>(*phy_ctrl & ~VESK_PHY_CONTROL_SPEED_1000);
        VESK_MSG("Forcing 100mb\n");
    } else {
        ctrl &= ~VESK_CTRL_SPEED_MASK;
        *phy_ctrl = static_cast<u16>(*phy_ctrl & ~(VESK_PHY_CONTROL_SPEED_100 | VESK_PHY_CONTROL_SPEED_1000));
        VESK_MSG("Forcing 10mb\n");
    }
    vesk_config_collision_dist(hw);
    vesk_write_reg(hw, VESK_CTRL, ctrl);
}

s32 vesk_phy_force_speed_duplex_qep(vesk_hw* hw) {
    VESK_ENTER();
    s32 status = ForceControlRegister(hw);
    if (status != VESK_OK) {
        return status;
    }
    u16 pscr = 0;
    status = ReadPhy(hw, VESK_QEP_PSCR, &pscr);
    if (status != VESK_OK) {
        return status;
    }
    // With both bits clear the crossover is fixed to MDI, the same state that mdi_mode 1 gives in
    // vesk_copper_link_setup_qep. phy.mdi_mode itself is not consulted while speed is forced.
    pscr = static_cast<u16>(pscr & ~(VESK_QEP_PSCR_AUTO_MDIX | VESK_QEP_PSCR_FORCE_MDIX));
    status = WritePhy(hw, VESK_QEP_PSCR, pscr);
    if (status != VESK_OK) {
        return status;
    }
    VESK_MSG("QEP PSCR: %X\n", pscr);
    HwaDelayMicroseconds(1);
    // wait_for_autoneg also governs the wait for a forced link. When it is false the registers are
    // set and the routine returns at once, leaving the link to come up later.
    if (!hw->phy.wait_for_autoneg) {
        return VESK_OK;
    }
    VESK_MSG("Waiting for forced speed/duplex link on QEP phy.\n");
    return WaitForForcedLink(__func__, hw, false);
}

s32 vesk_phy_force_speed_duplex_qef(vesk_hw* hw) {
    VESK_ENTER();
    s32 status = ForceControlRegister(hw);
    if (status != VESK_OK) {
        return status;
    }
    u16 pmc = 0;
    status = ReadPhy(hw, VESK_QEF_PMC, &pmc);
    if (status != VESK_OK) {
        return status;
    }
    // Only clears bits, so the rest of the PMC register stays as read. It is the register from
    // which vesk_get_phy_info_qef later takes the crossover state.
    pmc = static_cast<u16>(pmc & ~VESK_QEF_PMC_FORCE_CLEAR);
    status = WritePhy(hw, VESK_QEF_PMC, pmc);
    if (status != VESK_OK) {
        return status;
    }
    VESK_MSG("QEF PMC: %X\n", pmc);
    HwaDelayMicroseconds(1);
    if (!hw->phy.wait_for_autoneg) {
        return VESK_OK;
    }
    VESK_MSG("Waiting for forced speed/duplex link on QEF phy.\n");
    return WaitForForcedLink(__func__, hw, false);
}

s32 vesk_phy_force_speed_duplex_g137(vesk_hw* hw) {
    VESK_ENTER();
    // No crossover register is changed here, unlike in the QEP and M88 routines; the setting made
    // by vesk_copper_link_setup_g137 stays.
    const s32 status = ForceControlRegister(hw);
    if (status != VESK_OK) {
        return status;
    }
    HwaDelayMicroseconds(1);
    if (!hw->phy.wait_for_autoneg) {
        return VESK_OK;
    }
    VESK_MSG("Waiting for forced speed/duplex link on g137 phy\n");
    return WaitForForcedLink(__func__, hw, false);
}

s32 vesk_phy_force_speed_duplex_m88(vesk_hw* hw) {
    VESK_ENTER();
    vesk_phy_state& phy = hw->phy;
    s32 status = VESK_OK;
    // The g129 skips this step and keeps its crossover setting. For the other types the cleared
    // field means manual MDI, as M88MdiAndPolarity leaves it for mode 1.
    if (phy.type != vesk_phy_g129) {
        u16 pscr = 0;
        status = ReadPhy(hw, VESK_M88_PHY_SPEC_CTRL, &pscr);
        if (status != VESK_OK) {
            return status;
        }
        pscr = static_cast<u16>(pscr & ~VESK_M88_PSCR_MDI_MASK);
        status = WritePhy(hw, VESK_M88_PHY_SPEC_CTRL, pscr);
        if (status != VESK_OK) {
            return status;
        }
        VESK_MSG("M88 PSCR: %X\n", pscr);
    }
    status = ForceControlRegister(hw);
    if (status != VESK_OK) {
        return status;
    }
    // M88 PHYs take over such settings with a software reset, so the commit comes after both
    // register writes and before the wait for link.
    status = Commit(hw);
    if (status != VESK_OK) {
        return status;
    }
    // Classic means that the type is vesk_phy_m88 and the id is not in the list of M88KeepsDsp. It
    // decides both whether a slow link gets the DSP reset and whether the two register changes at
    // the end are made.
    const bool classicM88 = phy.type == vesk_phy_m88 && !M88KeepsDsp(phy.id);
    if (phy.wait_for_autoneg) {
        VESK_MSG("Waiting for forced speed/duplex link on M88 phy.\n");
        // The classic M88 gets its DSP reset when forced link is slow to come.
        status = WaitForForcedLink(__func__, hw, classicM88);
        if (status != VESK_OK) {
            return status;
        }
    }
    if (!classicM88) {
        return VESK_OK;
    }
    // Both changes come after the commit and the wait for link, and nothing commits them again.
    // They set the bits that vesk_copper_link_setup_m88 also uses in these two registers.
    status = ModifyPhy(hw, VESK_M88_EXT_PHY_SPEC_CTRL, 0, VESK_M88_EPSCR_BITS_4_6);
    if (status != VESK_OK) {
        return status;
    }
    return ModifyPhy(hw, VESK_M88_PHY_SPEC_CTRL, 0, VESK_M88_PSCR_BIT11);
}

s32 vesk_copper_link_setup_qep(vesk_hw* hw) {
    VESK_ENTER();
    vesk_phy_state& phy = hw->phy;
    // With reset_blocked the whole set-up is skipped and reported as VESK_OK, so the PHY keeps the
    // configuration it has.
    if (phy.reset_blocked) {
        return VESK_OK;
    }
    s32 status = CallSlot(phy.ops.hw_reset, hw);
    if (status != VESK_OK) {
        VESK_MSG("Error resetting the PHY.\n");
        return status;
    }
    // The PHY gets 100 ms after its reset before the first register access below.
    HwaDelayMilliseconds(kAfterPhyResetMs);
    // Only the plain QEP type goes through the D3 slot, and for it an empty slot is an error. The
    // D0 slot below is optional for every type and is passed over when empty.
    if (phy.type == vesk_phy_qep) {
        status = phy.ops.set_d3_lplu_state != nullptr ? phy.ops.set_d3_lplu_state(hw, false) : VESK_E_CONFIG;
        if (status != VESK_OK) {
            VESK_MSG("Error Disabling LPLU D3\n");
            return status;
        }
    }
    if (phy.ops.set_d0_lplu_state != nullptr) {
        status = phy.ops.set_d0_lplu_state(hw, false);
        if (status != VESK_OK) {
            VESK_MSG("Error Disabling LPLU D0\n");
            return status;
        }
    }
    u16 pscr = 0;
    status = ReadPhy(hw, VESK_QEP_PSCR, &pscr);
    if (status != VESK_OK) {
        return status;
    }
    pscr = static_cast<u16>(pscr & ~VESK_QEP_PSCR_AUTO_MDIX);
    // 1 is MDI, 2 is MDI-X, and any other value turns automatic crossover on. The automatic bit
    // was cleared just above, so modes 1 and 2 are fixed settings.
    switch (phy.mdi_mode) {
    case 1:
        pscr = static_cast<u16>(pscr & ~VESK_QEP_PSCR_FORCE_MDIX);
        break;
    case 2:
        pscr |= VESK_QEP_PSCR_FORCE_MDIX;
        break;
    default:
        pscr |= VESK_QEP_PSCR_AUTO_MDIX;
        break;
    }
    status = WritePhy(hw, VESK_QEP_PSCR, pscr);
    if (status != VESK_OK) {
        return status;
    }
    // The rest deals with gigabit negotiation, which a forced link does not use.
    if (!hw->mac.autoneg) {
        return VESK_OK;
    }
    // With nothing but 1000 full advertised there is no lower speed to fall back to, so downgear
    // goes off. The master/slave enable is cleared too; vesk_set_master_slave_mode then finds the
    // automatic state and records 3.
    if (phy.autoneg_advertised == VESK_ADVERTISE_1000_FULL) {
        status = ModifyPhy(hw, VESK_QEP_PORT_CONFIG, VESK_QEP_PORT_CONFIG_DOWNGEAR, 0);
        if (status != VESK_OK) {
            return status;
        }
        status = ModifyPhy(hw, VESK_PHY_1000T_CTRL, VESK_PHY_1000T_MS_ENABLE, 0);
        if (status != VESK_OK) {
            return status;
        }
    }
    return vesk_set_master_slave_mode(hw);
}

namespace {

// M88 crossover (mode 3 takes the caller's "auto at gigabit" bits) and polarity-reversal bits.
u16 M88MdiAndPolarity(const vesk_phy_state& phy, u16 pscr, u16 autoForMode3) {
    // Works on the value only; the caller writes it to the PHY. The cleared field is itself the
    // setting for mode 1, which is why that case is empty.
    pscr = static_cast<u16>(pscr & ~VESK_M88_PSCR_MDI_MASK);
    switch (phy.mdi_mode) {
    case 1:
        break;
    case 2:
        pscr |= VESK_M88_PSCR_MDI_MDIX;
        break;
    case 3:
        pscr |= autoForMode3;
        break;
    default:
        pscr |= VESK_M88_PSCR_MDI_AUTO;
        break;
    }
    pscr = static_cast<u16>(pscr & ~VESK_M88_PSCR_POLARITY_REVERSAL);
    if (phy.polarity_fix_off) {
        pscr |= VESK_M88_PSCR_POLARITY_REVERSAL;
    }
    return pscr;
}

}  // namespace

s32 vesk_copper_link_setup_m88(vesk_hw* hw) {
    VESK_ENTER();
    vesk_phy_state& phy = hw->phy;
    if (phy.reset_blocked) {
        return VESK_OK;
    }
    u16 pscr = 0;
    s32 status = ReadPhy(hw, VESK_M88_PHY_SPEC_CTRL, &pscr);
    if (status != VESK_OK) {
        return status;
    }
    // The qox type gets this bit further down, because its B1 model first has to be committed with
    // the bit clear.
    if (phy.type != vesk_phy_qox) {
        pscr |= VESK_M88_PSCR_BIT11;
    }
    pscr = M88MdiAndPolarity(phy, pscr, VESK_M88_PSCR_MDI_AUTO_1000);
    if (phy.type == vesk_phy_qox) {
        // The B1 model takes two passes: crossover and polarity are written with bit 11 off and
        // committed, then the common write below sends the same value with bit 11 on, followed by
        // the commit near the end.
        if (phy.id == VESK_QOX_PHY_ID_B1) {
            status = WritePhy(hw, VESK_M88_PHY_SPEC_CTRL, static_cast<u16>(pscr & ~VESK_M88_PSCR_BIT11));
            if (status != VESK_OK) {
                return status;
            }
            status = CommitOrSay(hw);
            if (status != VESK_OK) {
                return status;
            }
        }
        pscr |= VESK_M88_PSCR_BIT11;
    }
    status = WritePhy(hw, VESK_M88_PHY_SPEC_CTRL, pscr);
    if (status != VESK_OK) {
        return status;
    }
    // The extended register is adjusted only for m88 PHYs of a revision below 4. Revision 2 of id
    // 0CC0 uses a different field mask and value from the others, so the two branches cannot be
    // merged.
    if (phy.type == vesk_phy_m88 && phy.revision < 4 && phy.id != VESK_QOX_PHY_ID_B1) {
        u16 epscr = 0;
        status = ReadPhy(hw, VESK_M88_EXT_PHY_SPEC_CTRL, &epscr);
        if (status != VESK_OK) {
            return status;
        }
        epscr |= VESK_M88_EPSCR_BITS_4_6;
        if (phy.revision == 2 && phy.id == VESK_M88_PHY_ID_0CC0) {
            epscr = static_cast<u16>((epscr & ~VESK_M88_EPSCR_FIELD_MASK_C0) | VESK_M88_EPSCR_FIELD_VALUE_C0);
        } else {
            epscr = static_cast<u16>((epscr & ~VESK_M88_EPSCR_FIELD_MASK) | VESK_M88_EPSCR_FIELD_DEFAULT);
        }
        status = WritePhy(hw, VESK_M88_EXT_PHY_SPEC_CTRL, epscr);
        if (status != VESK_OK) {
            return status;
        }
    }
    if (phy.type == vesk_phy_qox && phy.id == VESK_QOX_PHY_ID_B1) {
        // The debug port works as a pair: the address is written first, then the data 0 for it. If
        // the address write fails, the data must not follow, as it would go to whatever address
        // was set before.
        status = WritePhy(hw, VESK_M88_DEBUG_ADDR, VESK_M88_QOX_DEBUG_ADDR_VALUE);
        if (status != VESK_OK) {
            return status;
        }
        status = WritePhy(hw, VESK_M88_DEBUG_DATA, 0);
        if (status != VESK_OK) {
            return status;
        }
    }
    status = CommitOrSay(hw);
    if (status != VESK_OK) {
        return status;
    }
    // The g138 adjustment is made after the commit and is not followed by another one.
    if (phy.type == vesk_phy_g138) {
        status = ModifyPhy(hw, VESK_M88_EXT_PHY_SPEC_CTRL, VESK_G138_EPSCR_CLEAR, VESK_G138_EPSCR_SET);
        if (status != VESK_OK) {
            return status;
        }
    }
    return VESK_OK;
}

s32 vesk_copper_link_setup_m88_gen2(vesk_hw* hw) {
    VESK_ENTER();
    vesk_phy_state& phy = hw->phy;
    if (phy.reset_blocked) {
        return VESK_OK;
    }
    u16 pscr = 0;
    s32 status = ReadPhy(hw, VESK_M88_PHY_SPEC_CTRL, &pscr);
    if (status != VESK_OK) {
        return status;
    }
    // For id 0C90 mode 3 receives the ordinary automatic bits, so there mode 3 and the default
    // case give the same setting.
    pscr = M88MdiAndPolarity(phy, pscr,
                             phy.id == VESK_M88_PHY_ID_0C90 ? VESK_M88_PSCR_MDI_AUTO : VESK_M88_PSCR_MDI_AUTO_1000);
    // Like the B1 model in vesk_copper_link_setup_m88, this id is first committed with bit 11 off
    // and gets the bit only with the write and commit below.
    if (phy.id == VESK_M88_PHY_ID_0EA0) {
        status = WritePhy(hw, VESK_M88_PHY_SPEC_CTRL, static_cast<u16>(pscr & ~VESK_M88_PSCR_BIT11));
        if (status != VESK_OK) {
            return status;
        }
        status = CommitOrSay(hw);
        if (status != VESK_OK) {
            return status;
        }
    }
    // The field is cleared before its new value goes in, so no bits of the old value remain, and
    // bit 11 is switched on in the same write.
    pscr = static_cast<u16>((pscr & ~VESK_M88_PSCR_GEN2_FIELD_MASK) | VESK_M88_PSCR_GEN2_FIELD |
                            VESK_M88_PSCR_BIT11);
    status = WritePhy(hw, VESK_M88_PHY_SPEC_CTRL, pscr);
    if (status != VESK_OK) {
        return status;
    }
    status = CommitOrSay(hw);
    if (status != VESK_OK) {
        return status;
    }
    return vesk_set_master_slave_mode(hw);
}

s32 vesk_copper_link_setup_g137(vesk_hw* hw) {
    VESK_ENTER();
    vesk_phy_state& phy = hw->phy;
    if (phy.reset_blocked) {
        return VESK_OK;
    }
    s32 status = VESK_OK;
    // Of the types that share this set-up, only the g126 is given a hardware reset first; the
    // others go straight to the register changes.
    if (phy.type == vesk_phy_g126) {
        status = CallSlot(phy.ops.hw_reset, hw);
        if (status != VESK_OK) {
            VESK_MSG("Error resetting the PHY.\n");
            return status;
        }
    }
    u16 cfg = 0;
    status = ReadPhy(hw, VESK_G137_CFG, &cfg);
    if (status != VESK_OK) {
        return status;
    }
    // Bits 10 and 11 are set for every type here, bit 15 for all but the g139 and g132. On those
    // two the bit is left as read, not cleared.
    if (phy.type != vesk_phy_g139 && phy.type != vesk_phy_g132) {
        cfg |= VESK_G137_CFG_BIT15;
    }
    cfg |= VESK_G137_CFG_BITS_10_11;
    status = WritePhy(hw, VESK_G137_CFG, cfg);
    if (status != VESK_OK) {
        return status;
    }
    u16 mdi = 0;
    status = ReadPhy(hw, VESK_G137_MDI_CTRL, &mdi);
    if (status != VESK_OK) {
        return status;
    }
    // The cleared field is the setting for mode 1, hence its empty case; mode 2 and the default
    // add their bits to it.
    mdi = static_cast<u16>(mdi & ~VESK_G137_MDI_MASK);
    switch (phy.mdi_mode) {
    case 1:
        break;
    case 2:
        mdi |= VESK_G137_MDI_MDIX;
        break;
    default:
        mdi |= VESK_G137_MDI_AUTO;
        break;
    }
    status = WritePhy(hw, VESK_G137_MDI_CTRL, mdi);
    if (status != VESK_OK) {
        return status;
    }
    return vesk_set_master_slave_mode(hw);
}

s32 vesk_set_master_slave_mode(vesk_hw* hw) {
    vesk_phy_state& phy = hw->phy;
    u16 value = 0;
    const s32 status = ReadPhy(hw, VESK_PHY_1000T_CTRL, &value);
    if (status != VESK_OK) {
        return status;
    }
    // The present state is recorded before anything changes: 1 for forced master, 2 for forced
    // slave, 3 for automatic. master_slave_found thus tells what the PHY had before this call, not
    // what it is set to now.
    if ((value & VESK_PHY_1000T_MS_ENABLE) == 0) {
        phy.master_slave_found = 3;
    } else {
        phy.master_slave_found = (value & VESK_PHY_1000T_MS_VALUE) != 0 ? 1 : 2;
    }
    // The request uses the same codes. Any other value writes the register back as it was read.
    // For automatic only the enable bit is cleared, since the value bit counts only while enable
    // is set.
    switch (phy.master_slave) {
    case 1:
        value |= VESK_PHY_1000T_MS_ENABLE | VESK_PHY_1000T_MS_VALUE;
        break;
    case 2:
        value |= VESK_PHY_1000T_MS_ENABLE;
        value = static_cast<u16>(value & ~VESK_PHY_1000T_MS_VALUE);
        break;
    case 3:
        value = static_cast<u16>(value & ~VESK_PHY_1000T_MS_ENABLE);
        break;
    default:
        break;
    }
    return WritePhy(hw, VESK_PHY_1000T_CTRL, value);
}

// ---- PHY status -------------------------------------------------------------------------------------------

s32 vesk_check_downshift_generic(vesk_hw* hw) {
    VESK_ENTER();
    vesk_phy_state& phy = hw->phy;
    u32 reg = 0;
    u16 mask = 0;
    // The type chooses between two registers that report a downshift. Other types answer false
    // with VESK_OK, so false can also mean that this PHY is not asked.
    switch (phy.type) {
    case vesk_phy_m88:
    case vesk_phy_qnv:
    case vesk_phy_qox:
    case vesk_phy_g138:
    case vesk_phy_g129:
        reg = VESK_M88_PHY_SPEC_STATUS;
        mask = VESK_M88_PSSR_DOWNSHIFT;
        break;
    case vesk_phy_qep:
    case vesk_phy_qep_2:
    case vesk_phy_qep_3:
        reg = VESK_QEP_LINK_DIAG;
        mask = VESK_QEP_LINK_DIAG_DOWNSHIFT;
        break;
    default:
        phy.downshifted = false;
        return VESK_OK;
    }
    u16 value = 0;
    const s32 status = ReadPhy(hw, reg, &value);
    if (status != VESK_OK) {
        return status;
    }
    phy.downshifted = (value & mask) != 0;
    return VESK_OK;
}

s32 vesk_check_polarity_m88(vesk_hw* hw) {
    VESK_ENTER();
    return PolarityFrom(hw, VESK_M88_PHY_SPEC_STATUS, VESK_M88_PSSR_POLARITY);
}

s32 vesk_check_polarity_qep(vesk_hw* hw) {
    VESK_ENTER();
    u16 status17 = 0;
    const s32 status = ReadPhy(hw, VESK_QEP_PORT_STATUS, &status17);
    if (status != VESK_OK) {
        return status;
    }
    // At 1000 Mb/s the polarity comes from a register of its own, at other speeds from a bit of
    // the port status. PolarityFrom reports 1 if any bit of the mask is set.
    if ((status17 & VESK_QEP_PORT_STATUS_SPEED_MASK) == VESK_QEP_PORT_STATUS_SPEED_1000) {
        return PolarityFrom(hw, VESK_QEP_POLARITY_1000, VESK_QEP_POLARITY_1000_MASK);
    }
    return PolarityFrom(hw, VESK_QEP_PORT_STATUS, VESK_QEP_PORT_STATUS_POLARITY);
}

s32 vesk_check_polarity_qef(vesk_hw* hw) {
    VESK_ENTER();
    // Depends on polarity_fix_active, which vesk_get_phy_info_qef sets just before it calls here.
    // With correction on, the status register tells what the PHY found; with it off, the forced
    // setting in the control register is the polarity.
    if (hw->phy.polarity_fix_active) {
        return PolarityFrom(hw, VESK_QEF_STATUS, VESK_QEF_STATUS_POLARITY);
    }
    return PolarityFrom(hw, VESK_QEF_CTRL, VESK_QEF_CTRL_FORCED_POLARITY);
}

s32 vesk_check_polarity_g137(vesk_hw* hw) {
    VESK_ENTER();
    return PolarityFrom(hw, VESK_G137_STATUS, VESK_G137_STATUS_POLARITY);
}

// Register 16 bit 1 is set when polarity correction is switched off (the M88 set-ups set it for
// polarity_fix_off), so correction is active while it is clear. Copying the bit as it stands would report
// correction on exactly when the set-up switched it off, so the record takes its inverse.
s32 vesk_get_phy_info_m88(vesk_hw* hw) {
    VESK_ENTER();
    vesk_phy_state& phy = hw->phy;
    if (phy.media_type != vesk_media_type_copper) {
        VESK_MSG("Phy info is only valid for copper media\n");
        return VESK_E_CONFIG;
    }
    s32 status = NeedLink(__func__, hw);
    if (status != VESK_OK) {
        return status;
    }
    u16 value = 0;
    status = ReadPhy(hw, VESK_M88_PHY_SPEC_CTRL, &value);
    if (status != VESK_OK) {
        return status;
    }
    phy.polarity_fix_active = (value & VESK_M88_PSCR_POLARITY_REVERSAL) == 0;
    status = vesk_check_polarity_m88(hw);
    if (status != VESK_OK) {
        return status;
    }
    status = ReadPhy(hw, VESK_M88_PHY_SPEC_STATUS, &value);
    if (status != VESK_OK) {
        return status;
    }
    phy.mdix_active = (value & VESK_M88_PSSR_MDIX) != 0;
    return GigabitDetails(hw, (value & VESK_M88_PSSR_SPEED_MASK) == VESK_M88_PSSR_SPEED_1000);
}

namespace {

// PHYs that always correct polarity and report MDI-X and speed in one status register.
s32 PhyInfoFromStatus(const char* caller, vesk_hw* hw, s32 (*checkPolarity)(vesk_hw*), u32 statusReg,
                      u16 mdixMask, u16 speedMask, u16 speed1000) {
    vesk_phy_state& phy = hw->phy;
    // The link comes first, because the polarity, crossover and speed bits read afterwards
    // describe a link. Without one the answer is VESK_E_CONFIG and the record is left as it was.
    s32 status = NeedLink(caller, hw);
    if (status != VESK_OK) {
        return status;
    }
    phy.polarity_fix_active = true;
    status = checkPolarity(hw);
    if (status != VESK_OK) {
        return status;
    }
    u16 value = 0;
    status = ReadPhy(hw, statusReg, &value);
    if (status != VESK_OK) {
        return status;
    }
    phy.mdix_active = (value & mdixMask) != 0;
    // The speed field is compared in place, without a shift, so speed1000 has to be given at the
    // field's own bit position.
    return GigabitDetails(hw, (value & speedMask) == speed1000);
}

}  // namespace

s32 vesk_get_phy_info_qep(vesk_hw* hw) {
    VESK_ENTER();
    return PhyInfoFromStatus(__func__, hw, vesk_check_polarity_qep, VESK_QEP_PORT_STATUS, VESK_QEP_PORT_STATUS_MDIX,
                             VESK_QEP_PORT_STATUS_SPEED_MASK, VESK_QEP_PORT_STATUS_SPEED_1000);
}

s32 vesk_get_phy_info_qef(vesk_hw* hw) {
    VESK_ENTER();
    vesk_phy_state& phy = hw->phy;
    s32 status = NeedLink(__func__, hw);
    if (status != VESK_OK) {
        return status;
    }
    u16 value = 0;
    status = ReadPhy(hw, VESK_QEF_CTRL, &value);
    if (status != VESK_OK) {
        return status;
    }
    // The bit means that automatic correction is off, so the record takes its inverse. With
    // correction off the forced polarity is in the word already read, and no further access is
    // needed.
    phy.polarity_fix_active = (value & VESK_QEF_CTRL_AUTO_POLARITY_OFF) == 0;
    if (phy.polarity_fix_active) {
        status = vesk_check_polarity_qef(hw);
        if (status != VESK_OK) {
            return status;
        }
    } else {
        phy.polarity_state = (value & VESK_QEF_CTRL_FORCED_POLARITY) != 0 ? 1 : 0;
    }
    status = ReadPhy(hw, VESK_QEF_PMC, &value);
    if (status != VESK_OK) {
        return status;
    }
    phy.mdix_active = (value & VESK_QEF_PMC_MDIX) != 0;
    // Always the non-gigabit case: cable length and receiver states are marked undefined and the
    // PHY is not asked for them.
    return GigabitDetails(hw, false);
}

s32 vesk_get_phy_info_g137(vesk_hw* hw) {
    VESK_ENTER();
    return PhyInfoFromStatus(__func__, hw, vesk_check_polarity_g137, VESK_G137_STATUS, VESK_G137_STATUS_MDIX,
                             VESK_G137_STATUS_SPEED_MASK, VESK_G137_STATUS_SPEED_1000);
}

s32 vesk_get_cable_length_m88(vesk_hw* hw) {
    VESK_ENTER();
    u16 value = 0;
    const s32 status = ReadPhy(hw, VESK_M88_PHY_SPEC_STATUS, &value);
    if (status != VESK_OK) {
        return status;
    }
    // The index is in bits 7-9: a status with 0x0100 in that field gives index 2, which
    // M88CableFromIndex turns into 80 to 110 m.
    return M88CableFromIndex(hw, (value & VESK_M88_PSSR_CABLE_INDEX_MASK) >> VESK_M88_PSSR_CABLE_INDEX_SHIFT);
}

s32 vesk_get_cable_length_m88_gen2(vesk_hw* hw) {
    VESK_ENTER();
    vesk_phy_state& phy = hw->phy;
    u16 page = 0;
    s32 status = VESK_OK;
    switch (phy.id) {
    case VESK_G129_PHY_ID:
        // Here the page is part of the offset, so read_reg must be an accessor that splits offsets
        // at the wide page shift, as AccessQwk does; no page has to be saved. The length register
        // is chosen by the PHY's own address, base plus phy.addr.
        return M88Gen2Length(
            hw, (VESK_M88_CABLE_PAGE << VESK_PHY_WIDE_PAGE_SHIFT) | (VESK_M88_CABLE_LENGTH_BASE + phy.addr),
            (VESK_M88_CABLE_PAGE << VESK_PHY_WIDE_PAGE_SHIFT) | VESK_M88_CABLE_UNIT);
    case VESK_M88_PHY_ID_0DC0:
    case VESK_M88_PHY_ID_0DD0:
    case VESK_M88_PHY_ID_0DF0:
    case VESK_M88_PHY_ID_0EA0:
        // For these ids the page is switched by hand: the present one is saved, the cable page is
        // selected for the two reads of M88Gen2Length, and the saved one is written back for the
        // accesses that follow.
        status = ReadPhy(hw, VESK_M88_PAGE_SELECT, &page);
        if (status != VESK_OK) {
            return status;
        }
        status = WritePhy(hw, VESK_M88_PAGE_SELECT, VESK_M88_CABLE_PAGE);
        if (status != VESK_OK) {
            return status;
        }
        status = M88Gen2Length(hw, VESK_M88_CABLE_LENGTH_BASE + phy.addr, VESK_M88_CABLE_UNIT);
        if (status != VESK_OK) {
            return status;
        }
        return WritePhy(hw, VESK_M88_PAGE_SELECT, page);
    case VESK_M88_PHY_ID_0C90: {
        status = ReadPhy(hw, VESK_M88_PAGE_SELECT, &page);
        if (status != VESK_OK) {
            return status;
        }
        status = WritePhy(hw, VESK_M88_PAGE_SELECT, VESK_M88_CABLE_INDEX_PAGE);
        if (status != VESK_OK) {
            return status;
        }
        u16 value = 0;
        // This id reports a table index, as the classic M88 does, and not a measured length; only
        // the page and the register differ.
        status = ReadPhy(hw, VESK_M88_CABLE_INDEX_REG, &value);
        if (status != VESK_OK) {
            return status;
        }
        // An index without a range still puts the page back: later accesses expect page 0.
        const s32 result = M88CableFromIndex(hw, (value & VESK_M88_PSSR_CABLE_INDEX_MASK) >>
                                                     VESK_M88_PSSR_CABLE_INDEX_SHIFT);
        status = WritePhy(hw, VESK_M88_PAGE_SELECT, page);
        // An index without a range is reported in preference to a failure to restore the page.
        return result != VESK_OK ? result : status;
    }
    case VESK_QMO_PHY_ID:
        // Nothing is measured for this PHY: the record keeps the estimates it had, and a caller
        // such as GigabitDetails goes on.
        return VESK_OK;
    default:
        return VESK_E_PHY;
    }
}

s32 vesk_get_cable_length_qep_2(vesk_hw* hw) {
    VESK_ENTER();
    u16 sum = 0;
    // The search starts from the far ends: index 112 holds 124 m, the largest entry, and index 0
    // holds 0 m, so the first pair can only narrow them.
    u32 minIndex = VESK_QEP_CABLE_INDEX_MAX;
    u32 maxIndex = 0;
    for (u32 offset : kQepCablePairs) {
        u16 value = 0;
        const s32 status = ReadPhy(hw, offset, &value);
        if (status != VESK_OK) {
            return status;
        }
        const u32 index = value >> VESK_QEP_CABLE_INDEX_SHIFT;
        // Index 0 is refused as no reading. The upper check protects the table: the seven index
        // bits can go up to 127, but the last entry is 112.
        if (index == 0 || index > VESK_QEP_CABLE_INDEX_MAX) {
            return VESK_E_PHY;
        }
        if (kQepCableTable[minIndex] > kQepCableTable[index]) {
            minIndex = index;
        }
        if (kQepCableTable[maxIndex] < kQepCableTable[index]) {
            maxIndex = index;
        }
        sum = static_cast<u16>(sum + kQepCableTable[index]);
    }
    // The longest and the shortest pair are dropped and the other two averaged. Indexes 10, 12, 13
    // and 15 stand for 8, 13, 16 and 21 m: the sum 58 less 21 and 8 is 29, and half of that is 14.
    sum = static_cast<u16>(sum - (kQepCableTable[maxIndex] + kQepCableTable[minIndex]));
    const u16 average = static_cast<u16>(sum / 2);
    vesk_phy_state& phy = hw->phy;
    // The test keeps the unsigned subtraction from wrapping: an average of 14 gives a lower end of
    // 0 and an upper end of 29. The estimate is the middle of that range, again 14; for averages
    // above 15 it equals the average.
    phy.cable_estimate_min = average > kQepCableMargin ? static_cast<u16>(average - kQepCableMargin) : 0;
    phy.cable_estimate_max = static_cast<u16>(average + kQepCableMargin);
    phy.cable_estimate = static_cast<u16>((phy.cable_estimate_min + phy.cable_estimate_max) / 2);
    return VESK_OK;
}

s32 vesk_get_cable_length_g137(vesk_hw* hw) {
    VESK_ENTER();
    u16 value = 0;
    const s32 status = ReadPhy(hw, VESK_G137_CABLE_DIAG, &value);
    if (status != VESK_OK) {
        return status;
    }
    const u16 length =
        static_cast<u16>((value & VESK_G137_CABLE_LENGTH_MASK) >> VESK_G137_CABLE_LENGTH_SHIFT);
    // This length is a mark and not a measurement, so it is refused before it can reach the
    // record.
    if (length == VESK_G137_CABLE_UNKNOWN) {
        return VESK_E_PHY;
    }
    // Only the single estimate is stored; the minimum and maximum fields keep what they held.
    hw->phy.cable_estimate = length;
    return VESK_OK;
}

s32 vesk_link_stall_workaround_qrd(vesk_hw* hw) {
    VESK_ENTER();
    if (hw->phy.type != vesk_phy_g138) {
        return VESK_OK;
    }
    // value starts at 0 and the status of the read is ignored, so a failed read counts as no
    // loopback and the check goes on.
    u16 value = 0;
    (void)ReadPhy(hw, VESK_PHY_CONTROL, &value);
    if ((value & VESK_PHY_CONTROL_LOOPBACK) != 0) {
        return VESK_OK;
    }
    s32 status = ReadPhy(hw, VESK_M88_PHY_SPEC_STATUS, &value);
    if (status != VESK_OK) {
        return status;
    }
    // The whole masked field has to match, so a status that shows only part of the pattern leaves
    // the PHY alone.
    if ((value & VESK_G138_STALL_STATUS_MASK) != VESK_G138_STALL_STATUS_VALUE) {
        return VESK_OK;
    }
    HwaDelayMilliseconds(kLinkStallWaitMs);
    // The pulse follows after 200 ms without a second look at the status. The release write has to
    // come after it; it is sent only if the pulse was written.
    status = WritePhy(hw, VESK_G138_STALL_REG, VESK_G138_STALL_PULSE);
    if (status != VESK_OK) {
        return status;
    }
    return WritePhy(hw, VESK_G138_STALL_REG, VESK_G138_STALL_RELEASE);
}
