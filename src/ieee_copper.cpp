// IEEE test modes 1 to 19 of the copper PHYs of gigabit and 10/100 adapters: one register program per
// PHY family (by identifier high word), the generic link set-up, and the undoing of each program.
#include <initializer_list>
#include <utility>

#include "device_api.h"
#include "device_api2.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "ieee.h"
#include "tevoapi.h"
#include "tevodiag.h"

namespace {

// Compared with the upper 16 bits of the PHY identifier: 0x01410CB0 has the high word 0x0141. The
// low word tells the models of a family apart.
constexpr u16 kPhyQep = 0x0C71;
constexpr u16 kPhyM88 = 0x0141;
constexpr u16 kPhyG138 = 0x0E52;
constexpr u16 kPhyQrd = 0x0B3D;
constexpr u16 kPhyQmo = 0x3D4B;

constexpr u32 kMacMdiControl = 0x20;
constexpr u32 kMacM88Control = 0xE14;
constexpr u32 kMacM88Bit = 0x20; // bit 5
// On this MAC type only, _IeeeKeltoSetupTest also applies the second and third PHY options of the
// 0x0141 family.
constexpr u32 kMacTypeLegacy = 3;
// On this MAC type the 0x0141 program uses register 26 directly instead of the window in registers
// 29 and 30.
constexpr u32 kMacTypeOld = 40;

bool IsOneOf(u32 value, std::initializer_list<u32> set) {
    for (u32 v : set) {
        if (v == value) {
            return true;
        }
    }
    return false;
}

// The Marvell PHYs whose program runs through register 26 and the MAC's PHY control bit.
bool IsM88Integrated(u32 id) {
    // Full identifiers are compared, including the revision in the lowest four bits, which is why
    // 0x01410EA0, 0x01410EA1 and 0x01410EA2 are separate entries. A further revision would need
    // its own.
    return IsOneOf(id, {0x01410C00u, 0x14100DD0u, 0x01410EA2u, 0x01410EA0u, 0x01410EA1u});
}
bool IsM88Cb(u32 id) {
    return id == 0x01410CB0u || id == 0x01410CB1u;
}

// Clause-22 access with the indirect windows of the PHY families.
struct Phy {
    HWA_ADAPTER_HANDLE h;
    // Each PHY access overwrites it, so a routine that returns p.status reports its final access
    // only, and a failure earlier in the sequence is lost. Mac() does not touch it.
    HWA_STATUS status = HWA_SUCCESS; // the last access's

    // Returns 0 when a failing read leaves the value alone; Change() would then write just its
    // `set` bits.
    u16 R(u32 reg) {
        u16 value = 0;
        status = HwaReadPhyRegister16(h, reg, &value);
        return value;
    }
    void W(u32 reg, u16 value) { status = HwaWritePhyRegister16(h, reg, value); }
    // Clears before it sets, so a bit named in both masks ends up set. Change(0, 0x3040, 0x4000)
    // on 0x3100 first gives 0x0100 and then writes 0x4100.
    void Change(u32 reg, u16 clear, u16 set) { W(reg, static_cast<u16>((R(reg) & ~clear) | set)); }
    void Page(u32 page, u32 reg, u16 value) { status = HwaWritePhyRegister16Ex(h, page, reg, value); }
    // The EMI window of the 0x0B3D family (16 address, 17 data).
    void Emi(u16 address, u16 value) {
        // The address has to go first and stays selected afterwards, so a later bare write to
        // register 17 reaches the same place; _IeeeQrdPhyTestMode relies on this. In the other
        // families register 16 is a plain control register, so this must not be used on them.
        W(16, address);
        W(17, value);
    }
    // The debug window of the 0x0E52 and 0x0141 families (29 address, 30 data).
    void Debug(u16 address, u16 value) {
        W(29, address);
        W(30, value);
    }
    // Leaves the address selected, but Debug() selects it again, so a read-modify-write pair does
    // not depend on what ran in between.
    u16 DebugRead(u16 address) {
        W(29, address);
        return R(30);
    }
    // Device 31 through the clause-22 MMD window, 1 ms after each step.
    void Mmd(u16 address, u16 value) {
        // The order is fixed: 0x001F in register 13 makes register 14 take an address within
        // device 31, and 0x401F turns register 14 into the data port for that address.
        const struct {
            u32 reg;
            u16 value;
        } steps[] = {{13, 0x001F}, {14, address}, {13, 0x401F}, {14, value}};
        for (const auto& step : steps) {
            W(step.reg, step.value);
            HwaDelayMilliseconds(1);
        }
    }
    // For 32-bit MAC registers, unlike the 16-bit PHY accessors above. Both statuses are dropped.
    void Mac(u32 offset, u32 clear, u32 set) {
        u32 value = 0;
        (void)HwaReadMacRegister32(h, offset, &value);
        (void)HwaWriteMacRegister32(h, offset, (value & ~clear) | set);
    }
};

u32 PhyIdOf(HWA_ADAPTER_HANDLE h) {
    // A lookup that leaves this at 0 matches none of the identifier tests in these programs.
    u32 id = 0;
    (void)HwaGetPhyId(h, &id);
    return id;
}

// A selector of the record applied to a bit: set (1) or clear (2); keep (0) leaves it.
u16 Select(u16 value, u32 selector, u16 bit) {
    if (selector == IEEE_SELECT_SET) {
        return static_cast<u16>(value | bit);
    }
    if (selector == IEEE_SELECT_CLEAR) {
        return static_cast<u16>(value & ~bit);
    }
    return value;
}

// The window addresses of the 0x0B3D PHYs, by identifier.
struct QrdWindow {
    u32 id;
    // Addresses for Phy::Emi. They differ between identifiers while the sequence of writes is the
    // same, so the program is written once against these fields.
    u16 a, b, c, d, e, f;
};
// 0x0B3D0050 and 0x0B3D03A0 have equal addresses. 0x0B3D0090 and 0x0B3D03B0 share the last four
// but differ in the first two, so neither row can stand in for the other.
constexpr QrdWindow kQrdWindows[] = {
    {0x0B3D0050u, 0x888A, 0x888B, 0x280E, 0x2810, 0x280F, 0x2817},
    {0x0B3D03A0u, 0x888A, 0x888B, 0x280E, 0x2810, 0x280F, 0x2817},
    {0x0B3D0090u, 0x38AC, 0x38AD, 0x180E, 0x1810, 0x180F, 0x1817},
    {0x0B3D00A0u, 0xB412, 0xB413, 0x940C, 0x9414, 0x940D, 0x9411},
    {0x0B3D03B0u, 0x38B4, 0x38B5, 0x180E, 0x1810, 0x180F, 0x1817},
};
const QrdWindow* QrdWindowOf(u32 id) {
    for (const QrdWindow& w : kQrdWindows) {
        if (w.id == id) {
            return &w;
        }
    }
    // Callers must test for this: the set-up refuses the PHY, and the stop falls back to address
    // 0.
    return nullptr;
}

// Steps 3 and 4 of the 0x0E52 program, shared by the gigabit (g138) and 10/100 (m107) PHYs. `m107`:
// no register 0 write at the start of modes 10-14, mode 4 like mode 8, 10 ms after the final write and
// after enabling each unit.
HWA_STATUS G138Modes(TEVO_ADAPTER_NODE* node, Phy& p, u32 mode, u8* handled, bool m107) {
    HWA_ADAPTER_HANDLE h = node->AdapterHandle;
    const u32 unitWait = m107 ? 10 : 0;
    if (mode >= IEEE_MODE_10BASE_T_FIRST && mode <= IEEE_MODE_10BASE_T_LAST) {
        *handled = 1;
        // Clears bits 0, 1 and 5, the very bits the modes below turn on, so nothing is left from
        // an earlier mode. Mode 1 after mode 8 gives 0x20 and not 0x23.
        u16 v = static_cast<u16>(p.DebugRead(0x12) & 0xFFDC);
        HWA_STATUS result = HWA_SUCCESS;
        switch (mode) {
        case 1:
        case 9:
            v |= 0x20;
            break;
        case 2:
        case 5:
            v |= 0x2;
            break;
        case 3:
            v |= 0x1;
            break;
        case 4:
            v = static_cast<u16>(v | (m107 ? 0x3 : 0));
            break;
        case 6:
            // Zero in register 0 means 10 Mb/s, half duplex and no negotiation.
            p.Page(0, 0, 0);
            break;
        case 7:
            // The refusal is only noted here: the cleared test bits are still written below, and
            // since the mode counts as handled the caller passes this status on.
            result = HWA_NOT_IMPLEMENTED;
            break;
        case 8:
            v |= 0x3;
            break;
        default:
            break;
        }
        p.Debug(0x12, v);
        if (m107) {
            HwaDelayMilliseconds(10);
        }
        return result != HWA_SUCCESS ? result : p.status;
    }
    if (mode >= IEEE_MODE_100BASE_TX_FIRST && mode <= IEEE_MODE_100BASE_TX_LAST) {
        *handled = 1;
        if (!m107) {
            p.W(0, 0x2000);
        }
        // Clears bits 5 to 7, which modes 12, 10 and 13 use one each. Modes 11 and 14 add none, so
        // they run with all three clear.
        u16 v = static_cast<u16>(p.DebugRead(0x10) & 0xFF1F);
        switch (mode) {
        case 10:
            v |= 0x40;
            break;
        case 11:
            // Selects 100 Mb/s without negotiation and then starts the transmitter before the
            // receiver; mode 14 starts them in the opposite order.
            p.Page(0, 0, 0x2000);
            (void)HwaSetTransmitUnit(h, TRUE);
            HwaDelayMilliseconds(unitWait);
            (void)HwaSetReceiveUnit(h, TRUE);
            HwaDelayMilliseconds(unitWait);
            break;
        case 12:
            v |= 0x20;
            break;
        case 13:
            v |= 0x80;
            break;
        default: // 14
            p.Page(0, 0, 0x2000);
            (void)HwaSetReceiveUnit(h, TRUE);
            HwaDelayMilliseconds(unitWait);
            (void)HwaSetTransmitUnit(h, TRUE);
            HwaDelayMilliseconds(unitWait);
            break;
        }
        p.Debug(0x10, v);
        if (m107) {
            HwaDelayMilliseconds(10);
        }
        return p.status;
    }
    // Modes 15 to 19 arrive here with *handled untouched, which sends _IeeeKeltoSetPhyTestMode on
    // to the common 1000BASE-T program.
    return HWA_SUCCESS;
}

} // namespace

// Sets *handled for whatever mode it is given. Outside 15 to 19 it just writes register 9 back as
// read.
HWA_STATUS _IeeeSet1000BaseTTestMode(TEVO_ADAPTER_NODE* node, IEEE_TEST_RECORD* record, u8* handled) {
    Phy p{node->AdapterHandle};
    *handled = 1;
    u16 control = p.R(9);
    HwaDelayMilliseconds(100);
    // The top three bits hold test modes 1 to 4: 0x3B00 starts with 001 and 0x9B00 with 100. The
    // values are ORed in, so bits 13 to 15 of register 9 must be clear beforehand or two modes
    // would mix.
    static constexpr u16 kModes[] = {0x3B00, 0x5B00, 0x7300, 0x9B00}; // modes 16 to 19
    if (record->TestMode == IEEE_MODE_1000BASE_T_FIRST) {
        // Mode 15 is a plain gigabit link: the test bits are removed, and register 0 is written
        // with negotiation enabled.
        control &= 0x1FFF;
        p.W(0, 0x1000);
        HwaDelayMilliseconds(100);
    } else if (record->TestMode > IEEE_MODE_1000BASE_T_FIRST &&
               record->TestMode <= IEEE_MODE_1000BASE_T_LAST) {
        // Mode 16 takes entry 16 - 15 - 1 = 0 and mode 19 takes entry 3.
        control |= kModes[record->TestMode - IEEE_MODE_1000BASE_T_FIRST - 1];
    }
    p.W(9, control);
    return p.status;
}

HWA_STATUS _IeeeQepPhyTestMode(TEVO_ADAPTER_NODE* node, IEEE_TEST_RECORD* record, u8* handled) {
    Phy p{node->AdapterHandle};
    const u32 mode = record->TestMode;
    if (mode == 10 || mode == 12) {
        *handled = 1;
        // Also clears bits 12 and 13, the crossover selection, which leaves the PHY in forced MDI.
        // The low four bits become 9 for mode 10 and 8 for mode 12.
        p.W(18, static_cast<u16>((p.R(18) & 0xCFF0) | (mode == 10 ? 9 : 8)));
        // The bit that the first PHY option controls in _IeeeKeltoSetupTest. It is set here
        // because a handled mode never reaches that code.
        p.Change(16, 0, 0x4000);
    } else if (mode >= IEEE_MODE_1000BASE_T_FIRST && mode <= IEEE_MODE_1000BASE_T_LAST) {
        p.Change(18, 0x3000, 0);
        // Only this identifier finishes its gigabit modes here. The others return with *handled
        // still 0 and get the common program from the caller.
        if (PhyIdOf(p.h) == 0x0C710380u) {
            const u16 control = p.R(0);
            HwaDelayMilliseconds(100);
            p.W(0, static_cast<u16>(control & ~0x1000));
            HwaDelayMilliseconds(100);
            return _IeeeSet1000BaseTTestMode(node, record, handled);
        }
    }
    // Modes without a program made no access, so this is still success and _IeeeKeltoSetupTest
    // goes on to apply the record's options.
    return p.status;
}

HWA_STATUS _IeeeM88PhyTestMode(TEVO_ADAPTER_NODE* node, IEEE_TEST_RECORD* record, u8* handled) {
    Phy p{node->AdapterHandle};
    const u32 mode = record->TestMode;
    const u32 id = PhyIdOf(p.h);
    const u32 macType = static_cast<u32>(HwaGetMacType(p.h));
    // Starts each mode with bit 10 clear; the modes that need it set it again below.
    p.Change(16, 0x0400, 0);
    const bool fast = mode >= IEEE_MODE_100BASE_TX_FIRST && mode <= IEEE_MODE_100BASE_TX_LAST;
    if (IsM88Integrated(id)) {
        // Register 26 bits 2 and 3 and the MAC bit may be left over from an earlier mode.
        // _IeeeKeltoStopTest clears the same two places for these PHYs.
        p.Change(26, 0x000C, 0);
        p.Mac(kMacM88Control, kMacM88Bit, 0);
        // Only modes 8 and 9 count as handled in this range. After the others _IeeeKeltoSetupTest
        // still runs and rewrites registers 16 and 0 from the record.
        if (mode >= IEEE_MODE_10BASE_T_FIRST && mode <= IEEE_MODE_10BASE_T_LAST) {
            p.W(0, 0);
            if (IsOneOf(mode, {1, 2, 3, 5, 9})) {
                p.Change(16, 0, 0x0400);
                HwaDelayMilliseconds(100);
            }
            if (IsOneOf(mode, {1, 2, 3, 5})) {
                // Register 22 selects the page, so the zero written to register 16 next goes to
                // page 6 and does not undo the bit set above. Page 0 must be back before register
                // 0 is written.
                p.W(22, 6);
                HwaDelayMilliseconds(100);
                p.W(16, 0);
                HwaDelayMilliseconds(100);
                p.W(22, 0);
                HwaDelayMilliseconds(100);
                p.W(0, 0);
                HwaDelayMilliseconds(1000);
            } else if (mode == 6) {
                p.Mac(kMacM88Control, 0, kMacM88Bit);
            } else if (mode == 8 || mode == 9) {
                *handled = 1;
            }
        } else if (fast) {
            *handled = 1;
            // Bit 15 resets the PHY and bit 13 selects 100 Mb/s. The second of waiting lets the
            // reset finish before register 26 is written.
            p.W(0, 0xA000);
            HwaDelayMilliseconds(1000);
            p.W(26, static_cast<u16>(mode == 10 ? 0x8 : mode == 12 ? 0xC : 0));
            // A changed crossover setting needs another reset to take effect, so the extra second
            // is spent only when bits 5 or 6 were set. Mode 14 keeps its crossover setting.
            if (mode <= 13 && (p.R(16) & 0x0060) != 0) {
                p.Change(16, 0x0060, 0);
                HwaDelayMilliseconds(100);
                p.W(0, 0xA000);
                HwaDelayMilliseconds(1000);
            }
        }
    } else if (fast) {
        *handled = 1;
        p.W(0, 0xA000);
        if (!IsM88Cb(id)) {
            p.Change(16, 0, 0x0400);
        }
        // The test bits are in register 26 on some PHYs and behind window entry 2 on the rest.
        // Once register 29 selects the entry, register 30 reads and writes it like an ordinary
        // register. _IeeeKeltoStopTest repeats this condition, so the two must change together.
        u32 target = 26;
        if (macType != kMacTypeOld && !IsM88Cb(id) && id != 0x01410DC0u) {
            p.W(29, 2);
            target = 30;
        }
        // Bits 2 and 3 are cleared first: mode 10 then sets bit 3, mode 12 sets both, and modes
        // 11, 13 and 14 leave both clear.
        u16 value = static_cast<u16>(p.R(target) & 0xFFF3);
        value = static_cast<u16>(value | (mode == 10 ? 0x8 : mode == 12 ? 0xC : 0));
        p.W(target, value);
        if (IsM88Cb(id)) {
            p.Change(16, 0x00F0, 0);
            p.W(0, 0xA000);
        }
    }
    if (mode >= IEEE_MODE_1000BASE_T_FIRST && mode <= IEEE_MODE_1000BASE_T_LAST) {
        if (id == 0x01410CA0u) {
            p.Change(16, 0x0060, 0);
        } else {
            // Bits 6 and 8 force 1000 Mb/s full duplex with negotiation off.
            p.W(0, 0x0140);
        }
        // After the reset in register 0, the PHY is taken out of the firmware's link management.
        // *handled stays 0, so the caller still runs the common gigabit program.
        if (IsOneOf(id, {0x14100DD0u, 0x01410EA2u, 0x01410EA0u, 0x01410EA1u})) {
            p.Page(0, 16, 0x0400);
            p.Page(0, 0, 0x9140);
            (void)_IeeeSetFirmwarePhyControl(p.h, 0);
        }
    }
    return p.status;
}

HWA_STATUS _IeeeG138PhyTestMode(TEVO_ADAPTER_NODE* node, IEEE_TEST_RECORD* record, u8* handled) {
    Phy p{node->AdapterHandle};
    (void)HwaWriteMacRegister32(p.h, kMacMdiControl, 0x043F6100u);
    // Completion of the two direct MAC writes is not polled, so a fixed pause follows each one
    // before the next PHY access.
    HwaDelayMicroseconds(64);
    (void)HwaWriteMacRegister32(p.h, kMacMdiControl, 0x04320001u);
    HwaDelayMicroseconds(64);
    p.Change(16, 0x0060, 0);
    // Bit 15 resets the PHY, so the debug window writes have to come after it.
    p.Change(0, 0, 0x8000);
    p.Debug(0x0B, 0x3C09);
    p.Debug(0x29, static_cast<u16>(p.DebugRead(0x29) & 0x7FFE));
    return G138Modes(node, p, record->TestMode, handled, false);
}

// Goes directly to the shared modes, without the preparation that _IeeeG138PhyTestMode does first.
HWA_STATUS _IeeeM107PhyTestMode(TEVO_ADAPTER_NODE* node, IEEE_TEST_RECORD* record, u8* handled) {
    Phy p{node->AdapterHandle};
    return G138Modes(node, p, record->TestMode, handled, true);
}

HWA_STATUS _IeeeQrdPhyTestMode(TEVO_ADAPTER_NODE* node, IEEE_TEST_RECORD* record, u8* handled) {
    Phy p{node->AdapterHandle};
    const u32 id = PhyIdOf(p.h);
    const QrdWindow* w = QrdWindowOf(id);
    if (w == nullptr) {
        // Refused before the first write, since without a table row there are no addresses to use.
        return HWA_NOT_IMPLEMENTED;
    }
    const u32 mode = record->TestMode;
    // Brings the window registers to a known state whatever mode ran before: the first two are
    // written with a value and returned to 0, the other four are zeroed.
    for (auto [address, value] : {std::pair<u16, u16>{w->b, 3},
                                  {w->b, 0},
                                  {w->a, 4},
                                  {w->a, 0},
                                  {w->c, 0},
                                  {w->d, 0},
                                  {w->f, 0},
                                  {w->e, 0}}) {
        p.Emi(address, value);
    }
    p.W(19, static_cast<u16>(id == 0x0B3D0050u || id == 0x0B3D03A0u ? 0x1401 : 0x1001));
    if (id == 0x0B3D00A0u) {
        p.W(18, 0x840E);
    } else {
        p.Change(18, 0, 4);
    }
    p.Emi(0x940E, 1);
    p.Emi(0x9410, 3);

    if (mode >= IEEE_MODE_10BASE_T_FIRST && mode <= IEEE_MODE_10BASE_T_LAST) {
        *handled = 1;
        // Clears both speed bits and the negotiation bit and sets bit 14, which is 10 Mb/s in
        // loopback.
        p.Change(0, 0x3040, 0x4000);
        p.Emi(w->c, 1);
        p.Emi(w->d, 1);
        p.Emi(w->e, 3);
        p.Emi(w->e, 0);
        // The window still addresses E: the first data write of modes 1, 2, 3 and 5 lands there.
        auto pulse = [&](u16 eValue, u16 fValue, bool wait) {
            // An Emi() call placed before this line would redirect the value. On 0x0B3D0090, mode
            // 2 writes 1 to 0x180F, then 0x002E to 0x1817, and finally 3 and 0 to 0x38AC.
            p.W(17, eValue);
            p.Emi(w->f, fValue);
            p.Emi(w->a, 3);
            if (wait) {
                HwaDelayMilliseconds(100);
            }
            p.Emi(w->a, 0);
        };
        switch (mode) {
        case 1:
        case 9:
            pulse(4, 0x05CA, false);
            break;
        case 2:
            pulse(1, 0x002E, true);
            break;
        case 3:
            pulse(3, 0x05CA, true);
            break;
        case 4:
            // Drops the loopback bit set above, leaving 10 Mb/s half duplex.
            p.W(0, 0);
            break;
        case 5:
            pulse(1, 0x05CA, true);
            break;
        case 6: {
            p.W(0, 0);
            p.Change(21, 0x0008, 0);
            u16 value = 0;
            // The register is written back only when the read succeeded, so bit 0 is never
            // combined with an unknown value. Mode 6 reports success whatever its accesses
            // returned.
            if (HwaReadPhyRegister16Ex(p.h, 0x308, 18, &value) == HWA_SUCCESS) {
                p.Page(0x308, 18, static_cast<u16>(value | 1));
            }
            p.Change(18, 0x0600, 0);
            return HWA_SUCCESS;
        }
        case 7:
            return HWA_NOT_IMPLEMENTED;
        default: // 8
            (void)HwaSetTransmitUnit(p.h, TRUE);
            p.Change(0, 0x1100, 0);
            p.Emi(w->a, 0);
            break;
        }
        return p.status;
    }
    if (mode >= IEEE_MODE_100BASE_TX_FIRST && mode <= IEEE_MODE_100BASE_TX_LAST) {
        *handled = 1;
        // 100 Mb/s in loopback. Mode 11 adds full duplex with 0x6100, and mode 14 drops the
        // loopback with 0x2100.
        p.W(0, 0x6000);
        switch (mode) {
        case 10:
            p.Emi(w->b, 3);
            break;
        case 11:
            p.W(0, 0x6100);
            break;
        case 12:
            p.Emi(w->b, 1);
            break;
        case 13:
            p.Change(19, 0, 0x0400);
            p.Change(0, 0, 0x2000);
            break;
        default: // 14
            p.W(0, 0x2100);
            p.Change(18, 0, 0x0400);
            // Takes back bit 2, which the common part above set for all modes.
            p.Change(18, 0x0004, 0);
            break;
        }
        return p.status;
    }
    // Reached for modes 15 to 19 with *handled still 0. The caller then runs the common gigabit
    // program, whose status replaces this one.
    return HWA_NOT_IMPLEMENTED;
}

// Takes the mode from record->TestMode, so the caller must store it first. *handled tells the
// caller whether any register work is left for it.
HWA_STATUS _IeeeKeltoSetPhyTestMode(TEVO_ADAPTER_NODE* node, IEEE_TEST_RECORD* record, u8* handled) {
    const u32 mode = record->TestMode;
    *handled = 0;
    if (mode < IEEE_MODE_10BASE_T_FIRST || mode > IEEE_MODE_1000BASE_T_LAST) {
        return HWA_SUCCESS;
    }
    HWA_ADAPTER_HANDLE h = node->AdapterHandle;
    u16 high = 0;
    (void)HwaGetPhyIdHighWord(h, &high);
    HWA_STATUS status = HWA_SUCCESS;
    switch (high) {
    case kPhyQep:
        (void)GenericSetupIeeeTest(node, mode, record);
        status = _IeeeQepPhyTestMode(node, record, handled);
        break;
    case kPhyM88:
        (void)GenericSetupIeeeTest(node, mode, record);
        status = _IeeeM88PhyTestMode(node, record, handled);
        break;
    case kPhyG138:
        (void)GenericSetupIeeeTest(node, mode, record);
        status = _IeeeG138PhyTestMode(node, record, handled);
        break;
    case kPhyQrd:
        // The generic link set-up is not run for this family, so the record's traffic fields stay
        // as the caller left them; from IeeeRunTest that is zero and no frames are sent.
        status = _IeeeQrdPhyTestMode(node, record, handled);
        break;
    case kPhyQmo:
        (void)GenericSetupIeeeTest(node, mode, record);
        if (mode == 5 || mode == 12) {
            Phy p{h};
            // Full duplex without negotiation, at 10 Mb/s for mode 5 and 100 Mb/s for mode 12.
            p.W(0, mode == 5 ? 0x0100 : 0x2100);
            HwaDelayMilliseconds(1);
            p.W(19, 0);
            HwaDelayMilliseconds(1);
            p.Mmd(0x0841, 1);
            p.Mmd(0x0FA1, 0x000A);
            p.Mmd(0x0FA2, 5);
            p.Mmd(0x0FA4, 0x0023);
            p.Mmd(0x0FA0, 3);
            p.Mmd(0x0E04, 1);
            *handled = 1;
            status = p.status;
        }
        break;
    default:
        break;
    }
    if (*handled == 0 && mode >= IEEE_MODE_1000BASE_T_FIRST) {
        // Zero is none of the traffic kinds, so IeeeTransmitReceive only holds the test mode and
        // sends nothing.
        record->TrafficKind = 0;
        *handled = 1;
        Phy p{h};
        u16 control = p.R(0);
        HwaDelayMilliseconds(100);
        p.W(0, static_cast<u16>(control & ~0x1000));
        HwaDelayMilliseconds(500);
        control = p.R(0);
        // Negotiation can be on again after half a second; it is checked and switched off once
        // more, without a further check.
        if ((control & 0x1000) != 0) {
            p.W(0, static_cast<u16>(control & ~0x1000));
        }
        const u16 gigabit = p.R(9);
        HwaDelayMilliseconds(100);
        // Empties the test bits that the next call ORs into. If 0x5B00 from mode 17 were left,
        // mode 16 would produce 0x7B00, whose top bits 011 select test mode 3 instead of 1.
        p.W(9, static_cast<u16>(gigabit & 0x00FF));
        HwaDelayMilliseconds(100);
        status = _IeeeSet1000BaseTTestMode(node, record, handled);
        // This PHY gets a reset into gigabit full duplex with negotiation three seconds after the
        // test mode is set. The returned status remains that of the register 9 write.
        if (PhyIdOf(h) == 0x01410CA0u) {
            HwaDelayMilliseconds(3000);
            p.W(0, 0x9140);
        }
    }
    return status;
}

HWA_STATUS _IeeeKeltoSetupTest(TEVO_ADAPTER_NODE* node, u32 mode, IEEE_TEST_RECORD* record) {
    // Has to be stored before the call below, which reads the mode from the record only.
    record->TestMode = mode;
    u8 handled = 0;
    const HWA_STATUS status = _IeeeKeltoSetPhyTestMode(node, record, &handled);
    // A PHY program that refused the mode (an unknown identifier) leaves the PHY untouched.
    if (handled != 0 || status != HWA_SUCCESS) {
        return status;
    }
    Phy p{node->AdapterHandle};
    u16 high = 0;
    (void)HwaGetPhyIdHighWord(p.h, &high);
    const u32 macType = static_cast<u32>(HwaGetMacType(p.h));
    // Register 18 is read here and written at the end for the 0x0C71 family only; the 0 used for
    // the others never reaches a PHY.
    u16 r18 = high == kPhyQep ? p.R(18) : 0;
    u16 r16 = p.R(16);
    u16 r0 = p.R(0);
    if (record->AutoNegotiation == IEEE_AUTONEG_ENABLE) {
        // Bit 12 enables negotiation and bit 9 restarts it. An AutoNegotiation of 0 changes
        // neither.
        r0 |= 0x1200;
    } else if (record->AutoNegotiation == IEEE_AUTONEG_DISABLE) {
        r0 &= static_cast<u16>(~0x1000);
    }
    if (high == kPhyQep) {
        r16 = Select(r16, record->PhyOptions[0], 0x4000);
        r16 = Select(r16, record->PhyOptions[1], 0x1000);
        r16 = Select(r16, record->PhyOptions[2], 0x0800);
        if (record->Crossover == 3) {
            // Bits 12 and 13 both clear mean forced MDI; bit 13 alone is forced MDI-X, and bit 12
            // selects automatic crossover. The 0x0141 family keeps the same choice in bits 5 and 6
            // of register 16.
            r18 &= static_cast<u16>(~0x3000);
        } else if (record->Crossover == 1) {
            r18 = static_cast<u16>((r18 & ~0x1000) | 0x2000);
        } else if (record->Crossover == 2) {
            r18 |= 0x1000;
        }
    } else if (high == kPhyM88) {
        r16 = Select(r16, record->PhyOptions[0], 0x0400);
        if (macType == kMacTypeLegacy) {
            r16 = Select(r16, record->PhyOptions[1], 0x0100);
            r16 = Select(r16, record->PhyOptions[2], 0x0200);
        }
        if (record->Crossover == 3) {
            r16 &= static_cast<u16>(~0x0060);
        } else if (record->Crossover == 1) {
            r16 = static_cast<u16>((r16 & ~0x0060) | 0x0020);
        } else if (record->Crossover == 2) {
            r16 |= 0x0060;
        }
        if (IsM88Cb(PhyIdOf(p.h))) {
            const bool fast = mode >= IEEE_MODE_100BASE_TX_FIRST && mode <= IEEE_MODE_100BASE_TX_LAST;
            // Applied after the crossover choice and therefore overrides it, since bits 5 and 6
            // are among those cleared. In mode 1 a value of 0x0460 becomes 0x0400.
            r16 &= fast ? 0xFB0F : 0xFF0F;
        }
    }
    p.W(16, r16);
    p.W(0, r0);
    if (high == kPhyQep) {
        p.W(18, r18);
    }
    // Known to be success here, because a failure returned above. The register writes of this part
    // do not influence the result.
    return status;
}

HWA_STATUS _IeeeKeltoStopTest(TEVO_ADAPTER_NODE* node) {
    Phy p{node->AdapterHandle};
    u32 id = 0;
    const HWA_STATUS status = HwaGetPhyId(p.h, &id);
    const u16 high = static_cast<u16>(id >> 16);
    const u32 macType = static_cast<u32>(HwaGetMacType(p.h));
    // Clears the 1000BASE-T test mode for all families before the parts that differ, so it is done
    // even for an unknown PHY.
    p.Change(9, 0xE000, 0);
    if (high == kPhyQep) {
        p.Change(16, 0x1800, 0);
        // Removes the 8 or 9 that modes 12 and 10 put into the low four bits.
        p.W(18, static_cast<u16>((p.R(18) & 0xFFF0) | 0x0800));
    } else if (high == kPhyM88) {
        // Mirrors the choice of register 26 or window entry 2 in _IeeeM88PhyTestMode, so that the
        // test bits are cleared where they were set.
        if (macType != kMacTypeOld && !IsM88Cb(id) && id != 0x01410DC0u && !IsM88Integrated(id)) {
            p.Debug(2, 0);
        } else {
            p.Change(26, 0x000C, 0);
            if (IsM88Integrated(id)) {
                p.Mac(kMacM88Control, kMacM88Bit, 0);
            }
        }
    } else if (high == kPhyG138) {
        // The same masks with which G138Modes starts: bits 0, 1 and 5 of entry 0x12, then bits 5
        // to 7 of entry 0x10.
        p.Debug(0x12, static_cast<u16>(p.DebugRead(0x12) & 0xFFDC));
        p.Debug(0x10, static_cast<u16>(p.DebugRead(0x10) & 0xFF1F));
    } else if (high == kPhyQrd) {
        const QrdWindow* w = QrdWindowOf(id);
        // The row may be null, so its addresses are used only when this is true; otherwise both
        // writes go to address 0.
        const bool known = w != nullptr && id != 0x0B3D03B0u;
        p.Emi(known ? w->e : 0, 0);
        p.Emi(known ? w->b : 0, 0);
    }
    return status;
}

HWA_STATUS _IeeeMirdoSetupTest(TEVO_ADAPTER_NODE* node, u32 mode, IEEE_TEST_RECORD* record) {
    (void)GenericSetupIeeeTest(node, mode, record);
    if (mode > IEEE_MODE_100BASE_TX_LAST) {
        return TEVO_STATUS_TEST_MODE_NOT_SUPPORTED;
    }
    record->TestMode = mode;
    Phy p{node->AdapterHandle};
    u16 high = 0;
    (void)HwaGetPhyIdHighWord(p.h, &high);
    if (high == kPhyG138) {
        u8 handled = 0;
        const HWA_STATUS status = _IeeeM107PhyTestMode(node, record, &handled);
        // Modes 1 to 14 always end here on this PHY. Mode 0 has no program and continues to
        // register 17.
        if (handled != 0) {
            return status;
        }
    }
    u16 r17 = p.R(17);
    // Option 2 is inverted: set (1) clears bit 15.
    if (record->PhyOptions[1] == IEEE_SELECT_CLEAR) {
        r17 |= 0x8000;
    } else if (record->PhyOptions[1] == IEEE_SELECT_SET) {
        r17 &= static_cast<u16>(~0x8000);
    }
    r17 = Select(r17, record->PhyOptions[2], 0x4000);
    r17 = Select(r17, record->PhyOptions[3], 0x1000);
    const bool option1 = record->PhyOptions[0] == IEEE_SELECT_SET;
    const u32 code = record->SpeedDuplex;
    // Bit 11 goes with 100 Mb/s and bit 1 with 10 Mb/s, so at most one is set; unlike with
    // Select(), a first option of 0 clears both. Starting from 0, mode 1 gives 0x8002, mode 10
    // gives 0x4800 and mode 12 gives 0x1800.
    r17 = option1 && (code == HWA_LINK_100_FULL || code == HWA_LINK_100_HALF) ? (r17 | 0x0800)
                                                                              : (r17 & ~0x0800);
    r17 =
        option1 && (code == HWA_LINK_10_FULL || code == HWA_LINK_10_HALF) ? (r17 | 0x0002) : (r17 & ~0x0002);
    p.W(17, r17);
    return p.status;
}

HWA_STATUS _IeeeMirdoStopTest(TEVO_ADAPTER_NODE* node) {
    Phy p{node->AdapterHandle};
    const u32 id = PhyIdOf(p.h);
    if (id == 0x00B3D061u || id == 0x0E52D061u) {
        p.Debug(0x12, static_cast<u16>(p.DebugRead(0x12) & ~0x0023));
        p.Debug(0x10, static_cast<u16>(p.DebugRead(0x10) & ~0x00E0));
    } else {
        // 0xD802 is the sum of the five bits that _IeeeMirdoSetupTest drives: 0x8000, 0x4000,
        // 0x1000, 0x0800 and 0x0002. A bit added there has to be added here too.
        p.Change(17, 0xD802, 0);
    }
    return p.status;
}
