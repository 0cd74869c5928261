// The gigabit family's register tests (kelto_d_reg.h).
#include "kelto_d_reg.h"

#include <cstring>
#include <initializer_list>

#include "device_api.h"
#include "device_api2.h"
#include "device_i.h"
#include "hwadebug.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "../kelto_adapter.h"
#include "../kelto_i.h"
#include "../kelto_link.h"
#include "../kelto_mactypes.h"
#include "tevoapi.h"
#include "tevodiag_frame.h"
#include "tevodiag_pattern.h"
#include "../shared/vesk_hw.h"
#include "../shared/vesk_phy_regs.h"
#include "../shared/vesk_regs.h"

namespace {

// ---- the MAC register pattern table ----------------------------------------------------------------------

// One run of registers: each pattern is ANDed with the write mask, and the register must read back the
// written value ANDed with the read mask.
struct MacPatternRow {
    u32 offset;
    // A row can accept more bits on the write than it checks on the read. Take a pattern of all
    // ones at 0x2168 in the g101 run: 0x00000FFF is written, and ANDed with the read mask
    // 0x0000FFF8 it must come back as 0x00000FF8.
    u32 readMask;
    u32 writeMask;
    // Registers covered from `offset` on. The receive-address style block at 0x5200 is the one row
    // of each run with more than one: 128 registers, or 32 on the hubs.
    u32 count;
};

// Three runs: the g101, every other controller below the hubs, the hubs.
constexpr MacPatternRow kMacPatternRows[] = {
    // g101 (rows 0-24)
    {0x0038, 0x0000FFFF, 0xFFFFFFFF, 1},
    {0x2800, 0xFFFFF000, 0xFFFFFFFF, 1},
    {0x2900, 0xFFFFF000, 0xFFFFFFFF, 1},
    {0x2804, 0xFFFFFFFF, 0xFFFFFFFF, 1},
    {0x2904, 0xFFFFFFFF, 0xFFFFF000, 1},
    {0x2808, 0x000FFF80, 0x000FFFFF, 1},
    {0x2908, 0x000FFF80, 0x000FFFFF, 1},
    {0x2810, 0x0000FFFF, 0x0000FFFF, 1},
    {0x2910, 0x0000FFFF, 0x0000FFFF, 1},
    {0x2818, 0x0000FFFF, 0x0000FFFF, 1},
    {0x2918, 0x0000FFFF, 0x0000FFFF, 1},
    {0x5200, 0xFFFFFFFF, 0xFFFFFFFF, 128},
    {0x2168, 0x0000FFF8, 0x00000FFF, 1},
    {0x2160, 0x8000FFF8, 0x8000FFF8, 1},
    {0x0170, 0x0000FFFF, 0x0000FFFF, 1},
    {0x0178, 0xC000FFFF, 0xC000FFFF, 1},
    {0x0408, 0xFFFFFFC0, 0x0FFFFFFF, 1},
    {0x040C, 0xFFFFFFFF, 0x0FFFFFFF, 1},
    {0x0410, 0x3FFFFFFF, 0x3FFFFFFF, 1},
    {0x3800, 0xFFFFF000, 0x0FFFFFFF, 1},
    {0x3804, 0xFFFFFFFF, 0x0FFFFFFF, 1},
    {0x3808, 0x000FFF80, 0x000FFFFF, 1},
    {0x3810, 0x0000FFFF, 0x0000FFFF, 1},
    {0x3818, 0x0000FFFF, 0x0000FFFF, 1},
    {0x3820, 0x0000FFFF, 0x0000FFFF, 1},
    // every other controller below the hubs (rows 25-43)
    {0x0038, 0x0000FFFF, 0xFFFFFFFF, 1},
    {0x2820, 0x0000FFFF, 0xFFFFFFFF, 1},
    {0x2800, 0xFFFFFFF0, 0xFFFFFFFF, 1},
    {0x2804, 0xFFFFFFFF, 0xFFFFFFFF, 1},
    {0x2808, 0x000FFF80, 0x000FFFFF, 1},
    {0x2810, 0x0000FFFF, 0x0000FFFF, 1},
    {0x2818, 0x0000FFFF, 0x0000FFFF, 1},
    {0x5200, 0xFFFFFFFF, 0xFFFFFFFF, 128},
    {0x2168, 0x0000FFF8, 0x0000FFF8, 1},
    {0x2160, 0x8000FFF8, 0x8000FFF8, 1},
    {0x0170, 0x0000FFFF, 0x0000FFFF, 1},
    {0x0178, 0xC000FFFF, 0xC000FFFF, 1},
    {0x0410, 0x3FFFFFFF, 0x3FFFFFFF, 1},
    {0x3800, 0xFFFFFFF0, 0xFFFFFFFF, 1},
    {0x3804, 0xFFFFFFFF, 0xFFFFFFFF, 1},
    {0x3808, 0x000FFF80, 0x000FFFFF, 1},
    {0x3810, 0x0000FFFF, 0x0000FFFF, 1},
    {0x3818, 0x0000FFFF, 0x0000FFFF, 1},
    {0x3820, 0x0000FFFF, 0x0000FFFF, 1},
    // the hubs (rows 44-60)
    {0x2820, 0x0000FFFF, 0xFFFFFFFF, 1},
    {0x2800, 0xFFFFFFF0, 0xFFFFFFFF, 1},
    {0x2804, 0xFFFFFFFF, 0xFFFFFFFF, 1},
    {0x2808, 0x000FFF80, 0x000FFFFF, 1},
    {0x2810, 0x0000FFFF, 0x0000FFFF, 1},
    {0x2818, 0x0000FFFF, 0x0000FFFF, 1},
    {0x5200, 0xFFFFFFFF, 0xFFFFFFFF, 32},
    {0x2168, 0x0000FFF8, 0x0000FFF8, 1},
    {0x2160, 0x8000FFF8, 0x8000FFF8, 1},
    {0x0170, 0x0000FFFF, 0x0000FFFF, 1},
    {0x0410, 0x3FFFFFFF, 0x3FFFFFFF, 1},
    {0x3800, 0xFFFFFFF0, 0xFFFFFFFF, 1},
    {0x3804, 0xFFFFFFFF, 0xFFFFFFFF, 1},
    {0x3808, 0x000FFF80, 0x000FFFFF, 1},
    {0x3810, 0x0000FFFF, 0x0000FFFF, 1},
    {0x3818, 0x0000FFFF, 0x0000FFFF, 1},
    {0x3820, 0x0000FFFF, 0x0000FFFF, 1},
};
// The size is taken from the array, and PatternRun uses it as the end of the hub run, so a row
// added at the bottom joins that run by itself.
constexpr u32 kMacPatternRowCount = sizeof(kMacPatternRows) / sizeof(kMacPatternRows[0]);
// The runs hold 25, 19 and 17 rows. This check notices a changed total but not a row placed in the
// wrong run, so inserting a row in one of the first two runs also means moving the start of the
// runs after it.
static_assert(kMacPatternRowCount == 61, "the MAC pattern table has 61 rows");
constexpr u32 kRunG101First = 0;
constexpr u32 kRunOtherFirst = 25;
constexpr u32 kRunHubFirst = 44;

// CTRL of the g119 and g120 is read up to this many times for a value that is neither 0 nor all ones.
constexpr u32 kCtrlReads = 3;
// All ones rather than 0, because 0 is a real offset here: the first row of the reset-value table
// is CTRL at 0x0000.
constexpr u32 kNoFailingOffset = 0xFFFFFFFFu;

// ---- the reset-value table -------------------------------------------------------------------------------

struct ResetRow {
    // MAC register offset; also what the caller gets as the failing offset when this row does not
    // pass.
    u32 offset;
    u32 mask;
    // Compared under the mask, so it holds no bits outside it. CTRL, for example, has mask
    // 0xE403F706 and must show just 0x00000200 of those bits.
    u32 expected;
    // The default for controllers that BuildResetTable does not single out; it can switch a row
    // off or back on.
    bool skip;
};

// BuildResetTable patches these rows by index (2 is EEC, 3 EERD, 4 FLA, 12 to 14 wake-up, PCI
// Express and PCS), so the order is part of the contract. Inserting or moving a row means
// renumbering those patches.
constexpr ResetRow kResetRows[] = {
    {0x0000, 0xE403F706, 0x00000200, false}, // CTRL
    {0x0018, 0xE923B03F, 0x00000000, false}, // CTRL_EXT
    {0x0010, 0xFFFF80F0, 0x00000010, false}, // EEC
    {0x0014, 0x00000001, 0x00000000, false}, // EERD
    {0x001C, 0xFFFFFFB0, 0x00000000, false}, // FLA
    {0x0028, 0xFFFFFFFF, 0x00C28001, false}, // flow-control address, low
    {0x002C, 0xFFFFFFFF, 0x00000100, false}, // flow-control address, high
    {0x0030, 0xFFFFFFFF, 0x00008808, false}, // flow-control type
    {0x0038, 0xFFFFFFFF, 0x81008100, false}, // VLAN EtherType
    {0x0170, 0xFFFFFFFF, 0x00000000, false}, // flow-control timer
    {0x0178, 0x7FFF0000, 0x00000000, false},
    {0x103C, 0xFFFF0000, 0x00000000, false},
    {0x5800, 0xFFFFFFFF, 0x00000000, true}, // wake-up control
    {0x5B00, 0xFFFFFFFF, 0x00041804, true}, // PCI Express control
    {0x4200, 0xFFFFFFFF, 0x00000008, true}, // PCS configuration
    {0x0100, 0xFFFFFFFF, 0x00400000, true}, // RCTL
    {0x0400, 0xFFFFFFFF, 0xA40400F8, true}, // TCTL
    {0x5CB0, 0xFFFFFFFF, 0x00000000, true},
    {0x5820, 0xFFFFFFFF, 0x62004003, true}, // MANC
};
constexpr u32 kResetRowCount = sizeof(kResetRows) / sizeof(kResetRows[0]);
// Guards the index-based patches in BuildResetTable against a row being added or removed
// unnoticed.
static_assert(kResetRowCount == 19, "the reset-value table has 19 rows");

// Wait between the reset written to CTRL and the first register read of the table.
constexpr u32 kResetSettleMs = 100;
// The register test's debug mask while the reset-value table runs (register reads and writes), pushed
// only when test progress is printed.
constexpr HWA_DEBUG_MASK kResetTestDebugMask = HWA_DEBUG_REGISTER_READ | HWA_DEBUG_REGISTER_WRITE;

// ---- the PHY register test --------------------------------------------------------------------------------

constexpr u32 kPhyAttempts = 3;
// Given to the PHY after either kind of reset, before the first PHY access of an attempt.
constexpr u32 kPhyResetSettleMs = 1000;
constexpr u32 kHubPhySettleMs = 500;
constexpr u16 kPhyAdvertisedAfterReset = 0x01E0; // bits 8:5: every 10/100 ability
// Differs from the value after reset inside bits 8:5: 0x0C61 & 0x01E0 is 0x0060, while the check
// before the write demanded 0x01E0. A write that was lost therefore cannot read back as a match.
constexpr u16 kPhyTestValue = 0x0C61;
// Written back after a successful test when the PHY was soft reset. It holds the same bits 8:5 as
// the adapter-reset value, plus bits 11, 10 and 0.
constexpr u16 kPhyRestoreSoftReset = 0x0DE1;
constexpr u16 kPhyRestoreAdapterReset = 0x01E0;

// ---- the circuit breaker -----------------------------------------------------------------------------------

// Indices into a register set.
enum CbIndex : u32 {
    // The values are positions in the two register sets below, so both arrays must keep this
    // order. Positions 9 and 17 have no name, yet they hold real tables that ClearWholeBreaker
    // empties by counting through the indices.
    kCbControl = 0,
    kCbE1 = 1,
    kCbMap = 2,
    kCbAction = 3,
    kCbTxRule = 4,
    kCbE5 = 5,
    kCbTxAddress = 6,
    kCbTxPrefix = 7,
    kCbE8 = 8,
    kCbE10 = 10,
    kCbE11 = 11,
    kCbRxRule = 12,
    kCbE13 = 13,
    kCbRxAddress = 14,
    kCbRxPrefix = 15,
    kCbE16 = 16,
    kCbE18 = 18,
    kCbE19 = 19,
};
// The g124 layout shows the limit: 32 entries of 4 bytes from 0xA040 end at 0xA0BC, right before
// the next table at 0xA0C0.
constexpr u32 kCbMapEntries = 32;
// One entry fewer than the map. On the g124, 31 entries from 0xA800 end at 0xA878, and the
// register at 0xA87C is tested as a row of its own.
constexpr u32 kCbRuleEntries = 31;

// The first and second values of a direction differ in bit 2 alone (5 against 1 in the last
// digit). With the first pair the matching frames are expected to be held back, with the second
// pair to get through.
constexpr u32 kCbRuleTxFirst = 0x00020205u;
constexpr u32 kCbRuleTxSecond = 0x00020201u;
constexpr u32 kCbRuleRxFirst = 0x00010205u;
constexpr u32 kCbRuleRxSecond = 0x00010201u;
constexpr u32 kCbMapFirst = 1;
constexpr u32 kCbMapSecond = 3;
constexpr u32 kCbActionValue = 0x80000000u;
constexpr u32 kCbPrefix = 32;
// Programmed as the transmit filter's address; the frame's initial destination is the same
// address, which is why pass 0 expects nothing to be sent.
constexpr u32 kCbIp101 = 0xC0A80065u; // 192.168.0.101
// Programmed as the receive filter's address; the frame carries it as source from pass 1 on.
constexpr u32 kCbIp100 = 0xC0A80064u; // 192.168.0.100

// The test frame: a broadcast IPv4/UDP frame from 192.168.0.127 to 192.168.0.101 in a 100-byte buffer.
constexpr u32 kCbFrameBuffer = 100;
// Shorter than the 100-byte buffer; the 48 bytes after it are zeroed by the test.
constexpr u32 kCbFrameLength = 52;
constexpr u8 kCbFrame[kCbFrameLength] = {
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0xAA, 0x00, 0x00, 0xCB, 0x01, 0x08, 0x00, // Ethernet
    0x45, 0x00, 0x00, 0x62, 0x00, 0x01, 0x00, 0x00, 0xFF, 0x11, 0x00, 0x00,             // IPv4 ...
    0xC0, 0xA8, 0x00, 0x7F, 0xC0, 0xA8, 0x00, 0x65,                                     // addresses
    0x11, 0x22, 0x33, 0x44, 0x00, 0x4E, 0x00, 0x00,                                     // UDP
    0x43, 0x42, 0x52, 0x4B, 0x54, 0x45, 0x53, 0x54, 0x5A, 0x5A,                         // filler
};
// 14 bytes of Ethernet header plus 12 bytes of IPv4 header put the source address at bytes 26 to
// 29 and the destination at 30 to 33. These two indices are the last byte of each.
constexpr u32 kCbSourceLastOctet = 29;
constexpr u32 kCbDestinationLastOctet = 33;
constexpr u8 kCbOctet100 = 100;
constexpr u8 kCbOctet101 = 101;
constexpr u8 kCbOctet127 = 127;

constexpr u32 kCbPackets = 100;
// Used for the last pass, both as the number to send and as the least the transmit and receive
// counters must show.
constexpr u32 kCbPacketsLast = 400;
constexpr u32 kCbPacingUs = 1000;
// The caller's frame as it is.
constexpr u64 kCbPacketFormat = TevoMakePacketFormat(TEVO_PACKET_PATTERN_ONLY, TEVO_PAYLOAD_CALLER_DATA);
// RunBreakerPasses treats pass 0 and pass 1 by number and anything later as the pass-through case,
// so this count and its branches belong together.
constexpr u32 kCbPasses = 3;
constexpr u32 kCbEmulatedSettleMs = 1000;

// The g124's register test: a value written to 'count' registers 4 bytes apart and what they read back.
struct CbRegisterRow {
    u32 offset;
    u32 value;
    // Listed in full rather than derived from a mask, since a register may show bits that were not
    // written: 0xAAAAAAAA at 0xA87C must read 0x0000000B, with bit 0 set.
    u32 expected;
    // 31 registers from 0xA0C0, for instance, run up to 0xA0C0 + 4 * 30 = 0xA138.
    u32 count;
};
// The same 18 runs appear twice, first with 0x55555555 and then with its complement 0xAAAAAAAA, so
// a bit stuck at either level shows up in one of the two halves.
constexpr CbRegisterRow kCbRegisterRows[] = {
    {0xA87C, 0x55555555, 0x00000005, 1},  {0xAC7C, 0x55555555, 0x00000005, 1},
    {0xA040, 0x55555555, 0x00001001, 32}, {0xA0C0, 0x55555555, 0x55555555, 31},
    {0xA800, 0x55555555, 0x01010155, 31}, {0xA8C0, 0x55555555, 0x55555555, 31},
    {0xA940, 0x55555555, 0x00000015, 31}, {0xA9C0, 0x55555555, 0x55555555, 31},
    {0xAA40, 0x55555555, 0x00000055, 31}, {0xAAC0, 0x55555555, 0x00000015, 31},
    {0xAB40, 0x55555555, 0x00000555, 31}, {0xAC00, 0x55555555, 0x01010155, 31},
    {0xACC0, 0x55555555, 0x55555555, 31}, {0xAD40, 0x55555555, 0x00000015, 31},
    {0xADC0, 0x55555555, 0x55555555, 31}, {0xAE40, 0x55555555, 0x00000055, 31},
    {0xAEC0, 0x55555555, 0x00000015, 31}, {0xAF40, 0x55555555, 0x00000555, 31},
    {0xA87C, 0xAAAAAAAA, 0x0000000B, 1},  {0xAC7C, 0xAAAAAAAA, 0x0000000B, 1},
    {0xA040, 0xAAAAAAAA, 0x00000002, 32}, {0xA0C0, 0xAAAAAAAA, 0xAAAAAAAA, 31},
    {0xA800, 0xAAAAAAAA, 0x0202022A, 31}, {0xA8C0, 0xAAAAAAAA, 0xAAAAAAAA, 31},
    {0xA940, 0xAAAAAAAA, 0x8000002A, 31}, {0xA9C0, 0xAAAAAAAA, 0xAAAAAAAA, 31},
    {0xAA40, 0xAAAAAAAA, 0x000000AA, 31}, {0xAAC0, 0xAAAAAAAA, 0x0000002A, 31},
    {0xAB40, 0xAAAAAAAA, 0x00000AAA, 31}, {0xAC00, 0xAAAAAAAA, 0x0202022A, 31},
    {0xACC0, 0xAAAAAAAA, 0xAAAAAAAA, 31}, {0xAD40, 0xAAAAAAAA, 0x8000002A, 31},
    {0xADC0, 0xAAAAAAAA, 0xAAAAAAAA, 31}, {0xAE40, 0xAAAAAAAA, 0x000000AA, 31},
    {0xAEC0, 0xAAAAAAAA, 0x0000002A, 31}, {0xAF40, 0xAAAAAAAA, 0x00000AAA, 31},
};
static_assert(sizeof(kCbRegisterRows) / sizeof(kCbRegisterRows[0]) == 36, "36 circuit-breaker register rows");

// ---- helpers ---------------------------------------------------------------------------------------------

u32 MacOf(HWA_ADAPTER_HANDLE handle) {
    return static_cast<u32>(HwaGetMacType(handle));
}

u32 DeviceIdOf(HWA_ADAPTER_HANDLE handle) {
    // Without a hardware structure the answer is 0, which the callers simply compare with the
    // device ids they look for.
    const vesk_hw* hw = _TevoKeltoHardwareOf(handle);
    return hw != NULL ? hw->device_id : 0;
}

bool StopRequested(TEVO_STOP_FLAG stop) {
    // A null flag means the caller gave no way to stop; otherwise exactly the value 1 counts as a
    // request.
    return stop != NULL && _TevoReadStopFlag(stop) == 1;
}

// The first row of the controller's run of the pattern table and the number of rows in it.
void PatternRun(u32 mac, u32* first, u32* count) {
    // Hubs are sorted out first, whatever their capabilities say. Of the rest, a controller
    // without the g102 class gets rows 0 to 24 and the others rows 25 to 43.
    if (_HwaKeltoIsHubMacType(mac)) {
        *first = kRunHubFirst;
        *count = kMacPatternRowCount - kRunHubFirst;
    } else if (!_HwaKeltoMacHas(mac, HWA_KELTO_CAP_G102_CLASS)) {
        *first = kRunG101First;
        *count = kRunOtherFirst - kRunG101First;
    } else {
        *first = kRunOtherFirst;
        *count = kRunHubFirst - kRunOtherFirst;
    }
}

// The g119 and g120 read CTRL instead of walking the table: true when a read finds a real value.
bool CtrlAnswers(HWA_ADAPTER_HANDLE handle) {
    // One real value is enough. The test fails when all three reads give 0 or the no-answer value,
    // and each such read is printed.
    for (u32 read = 0; read < kCtrlReads; read++) {
        const u32 ctrl = _HwaReadMacReg(handle, VESK_CTRL);
        if (ctrl != 0 && ctrl != TEVO_KELTO_NO_ANSWER) {
            return true;
        }
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "CTRL Reg read: 0x%08x\n", ctrl);
    }
    return false;
}

bool HasNoFlash(HWA_ADAPTER_HANDLE handle) {
    HWA_FLASH_INFO info{};
    // A failed query counts as no flash, the same as a query that reports the none id.
    return HwaGetFlashInfoStructure(handle, &info) != HWA_SUCCESS || info.FlashId == HWA_FLASH_ID_NONE;
}

void Skip(TEVO_REGISTER_TEST_ENTRY& row, bool skip) {
    // Passed doubles as the skip mark: a row that starts out TRUE is left alone, and one that
    // starts FALSE must be set by the table engine or it is reported as failing. Passing false
    // therefore brings a default-skipped row back into the test.
    row.Passed = skip ? TRUE : FALSE;
}

// The 19 rows for the controller; a skipped row is marked passed, so the table engine does not read it.
void BuildResetTable(HWA_ADAPTER_HANDLE handle, u32 mac, TEVO_REGISTER_TEST_ENTRY* table) {
    // Start from the common values, then let the blocks below adjust them. A controller can match
    // several blocks, and a later one overrides an earlier one, so their order matters.
    for (u32 i = 0; i < kResetRowCount; i++) {
        table[i] = TEVO_REGISTER_TEST_ENTRY{};
        table[i].Offset = kResetRows[i].offset;
        table[i].ReadMask = kResetRows[i].mask;
        table[i].ExpectedValue = kResetRows[i].expected;
        Skip(table[i], kResetRows[i].skip);
    }
    if (mac == HWA_KELTO_MAC_G127 || mac == HWA_KELTO_MAC_G128) {
        table[2].ExpectedValue = 0x00080010;
    }
    if (mac == HWA_KELTO_MAC_G128) {
        Skip(table[4], true);
        Skip(table[11], true);
    }
    if (_HwaKeltoMacHas(mac, HWA_KELTO_CAP_G127_CLASS)) {
        // Takes bit 24 out of the CTRL_EXT comparison (0xE923B03F becomes 0xE823B03F).
        table[1].ReadMask = 0xE823B03F;
    }
    if (_HwaKeltoMacHas(mac, HWA_KELTO_CAP_G129_CLASS)) {
        Skip(table[2], true);
        Skip(table[11], true);
        // Both low bits of EERD must be set after the reset, where the common row wants bit 0
        // clear.
        table[3].ReadMask = 3;
        table[3].ExpectedValue = 3;
        // With a zero mask and a zero expected value no bit of FLA takes part in the comparison.
        table[4].ReadMask = 0;
        table[4].ExpectedValue = 0;
        // Flash is looked up for the g129 alone; for other controllers the right side is not
        // evaluated.
        const bool noFlash = mac == HWA_KELTO_MAC_G129 && HasNoFlash(handle);
        if (mac == HWA_KELTO_MAC_G130 || noFlash) {
            // Row 2 was marked passed above, so copying it over row 3 takes the EERD check out as
            // well. The copy has to come after that skip.
            table[3] = table[2];
            const u32 device = DeviceIdOf(handle);
            // The first device id is enough by itself. The second one counts just on a g129
            // without flash whose strap register also has the PCS bit set.
            const bool pcsRows =
                device == TEVO_KELTO_DEVICE_ID_RESET_PCS ||
                (noFlash && (_HwaReadMacReg(handle, VESK_RESET_STRAP_G129) & VESK_RESET_STRAP_PCS) != 0 &&
                 device == TEVO_KELTO_DEVICE_ID_RESET_PCS_NO_FLASH);
            if (pcsRows) {
                // Brings the wake-up, PCI Express and PCS rows into the test; they are skipped by
                // default.
                Skip(table[12], false);
                Skip(table[13], false);
                Skip(table[14], false);
            }
        }
    }
    if (mac == HWA_KELTO_MAC_G131) {
        // Compares the whole of CTRL except bit 7.
        table[0].ReadMask = 0xFFFFFF7F;
        table[0].ExpectedValue = 0x081C0641;
        table[2].ExpectedValue = 0x04082B40;
        Skip(table[15], false);
        Skip(table[16], false);
        Skip(table[17], false);
        // Comes last so that the PCS row stays out whatever the blocks above decided.
        Skip(table[14], true);
    }
}

void ResetAndStop(HWA_ADAPTER_HANDLE handle) {
    (void)HwaResetAdapter(handle);
    (void)HwaStopAdapter(handle);
}

bool IsSoftResetPhy(u32 phyType) {
    // Picks how _TevoKeltoTestPhyRegisters resets the PHY. A type not listed here, the unknown
    // type included, gets the full adapter reset.
    return phyType == vesk_phy_qep || phyType == vesk_phy_qep_2 || phyType == vesk_phy_qep_3 ||
           phyType == vesk_phy_qox;
}

// ---- circuit-breaker helpers --------------------------------------------------------------------------

void CbWrite(HWA_ADAPTER_HANDLE handle, u32 reg, u32 value) {
    (void)_HwaKeltoWriteCircuitBreakerRegister(handle, reg, value);
}

// Empties every filter table of the set before the test programs its own.
void ClearWholeBreaker(HWA_ADAPTER_HANDLE handle, const u32* set, u32 stride, bool g124) {
    // The control register goes first: it holds the enable bit, so the breaker is off before its
    // tables are emptied piece by piece.
    for (u32 index : {kCbControl, kCbE1, kCbE5, kCbE13}) {
        CbWrite(handle, set[index], 0);
    }
    // The g124 has registers outside the regular tables: the two last-entry ones and a second word
    // behind each of two single registers. The hubs do not get these writes.
    if (g124) {
        CbWrite(handle, VESK_CB_RX_LAST_G124, 0);
        CbWrite(handle, VESK_CB_TX_LAST_G124, 0);
        CbWrite(handle, set[kCbE5] + 4, 0);
        CbWrite(handle, set[kCbE13] + 4, 0);
    }
    for (u32 j = 0; j < kCbMapEntries; j++) {
        CbWrite(handle, set[kCbMap] + j * stride, 0);
    }
    for (u32 j = 0; j < kCbRuleEntries; j++) {
        for (u32 index = kCbAction; index <= kCbE19; index++) {
            // These two positions are single registers, cleared above, not tables with 31 entries.
            const bool single = index == kCbE5 || index == kCbE13;
            // In the hub set these two positions hold 0xFFFFF instead of a register, so they must
            // not be written unless the controller is the g124.
            const bool g124Only = index == kCbE11 || index == kCbE19;
            if (single || (g124Only && !g124)) {
                continue;
            }
            CbWrite(handle, set[index] + j * stride, 0);
        }
    }
}

void SetFrameAddresses(u8* frame, u8 source, u8 destination) {
    // Changes the last octets alone; the 192.168.0 part stays. The frame buffer is handed to each
    // send again, so the new addresses take effect with the next pass.
    frame[kCbSourceLastOctet] = source;
    frame[kCbDestinationLastOctet] = destination;
}

void CbSettle(HWA_ADAPTER_HANDLE handle) {
    // The emulated g124 needs a full second before its filters or counters are looked at; on other
    // devices this returns at once.
    if (DeviceIdOf(handle) == TEVO_KELTO_DEVICE_ID_EMULATED_G124) {
        HwaDelayMilliseconds(kCbEmulatedSettleMs);
    }
}

// Runs the three passes; 0 or the circuit-breaker failure.
HWA_STATUS RunBreakerPasses(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params, u8* frame, const u32* set,
                            u32 stride) {
    const HWA_ADAPTER_HANDLE handle = node->AdapterHandle;
    // Each pass clears the statistics, sends, reads the counters, judges them and sets up the pass
    // after it. The verdict rests on the registers alone, not on the result of the send call,
    // because in the first two passes frames are meant to go missing.
    for (u32 pass = 0; pass < kCbPasses; pass++) {
        (void)TevoClearAdapterStatistics(node);
        (void)TevoTransmitAndReceiveSamePacket(node, params, NULL, static_cast<u16>(kCbFrameBuffer), frame, NULL);
        CbSettle(handle);
        // The receive head tells whether frames reached the host's ring, which the receive counter
        // alone cannot: in pass 1 the counter must move while the head stays at 0.
        const u32 head = _HwaReadMacReg(handle, VESK_RX_DESC_HEAD0);
        const u32 sent = _HwaReadMacReg(handle, VESK_STAT_GPTC);
        const u32 received = _HwaReadMacReg(handle, VESK_STAT_GPRC);
        bool passed = false;
        // The counters were read above, so changing the frame or the filters in these branches
        // affects the next pass, not the verdict on this one.
        if (pass == 0) {
            // Dropped on the way out: nothing sent, nothing back.
            SetFrameAddresses(frame, kCbOctet100, kCbOctet127);
            // This pass sent from .127 to .101, the address of the transmit filter. The next frame
            // goes to .127 instead and so gets past that filter.
            passed = sent == 0 && received == 0;
        } else if (pass == 1) {
            // Sent and received, but kept from the host's ring.
            _TevoKeltoProgramCircuitBreaker(handle, set, stride, FALSE);
            // From .100 to .101 the frame now matches both filters, but the rules just written let
            // it through.
            SetFrameAddresses(frame, kCbOctet100, kCbOctet101);
            params->PacketCountLimit = kCbPacketsLast;
            params->PacketsToSend = kCbPacketsLast;
            params->PacketsToReceive = kCbPacketsLast;
            // The frame came from .100, the address of the receive filter: it has to be counted in
            // both directions yet leave the ring untouched.
            passed = sent != 0 && received != 0 && head == 0;
        } else {
            // At least 400 in each direction, and this time the frames must also arrive in the
            // ring.
            passed = sent >= kCbPacketsLast && received >= kCbPacketsLast && head != 0;
        }
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE,
                            "Circuit breaker pass %u: sent %u, received %u, receive head %u\n", pass, sent,
                            received, head);
        // The first failing pass ends the run. Nothing is undone here: the caller restores the
        // link and clears the filters on success and failure alike.
        if (!passed) {
            return _TevoMakeStatus(TEVO_STATUS_CIRCUIT_BREAKER_TEST_FAILED);
        }
    }
    return HWA_SUCCESS;
}

} // namespace

// Indexed by CbIndex. The two 0xFFFFF entries, at 11 and 19, mark tables the hubs do not have; the
// code that walks the set skips them there.
const u32 _TevoKeltoCircuitBreakerSetHub[TEVO_KELTO_CB_SET_SIZE] = {
    0x1000, 0x1100, 0x1200, 0x1300, 0x2000, 0x2100, 0x2200, 0x2300, 0x2400, 0x2500,
    0x2600, 0xFFFFF, 0x3000, 0x3100, 0x3200, 0x3300, 0x3400, 0x3500, 0x3600, 0xFFFFF,
};
// Same positions as the hub set, with two more tables at 11 and 19. The steps between entries
// differ too, so a set must be used with its own stride.
const u32 _TevoKeltoCircuitBreakerSetG124[TEVO_KELTO_CB_SET_SIZE] = {
    0xA000, 0xA010, 0xA040, 0xA0C0, 0xA800, 0xA880, 0xA8C0, 0xA940, 0xA9C0, 0xAA40,
    0xAAC0, 0xAB40, 0xAC00, 0xAC80, 0xACC0, 0xAD40, 0xADC0, 0xAE40, 0xAEC0, 0xAF40,
};

HWA_STATUS _TevoKeltoTestMacRegisters(TEVO_ADAPTER_NODE* node, u32* failingOffset, TEVO_STOP_FLAG stop) {
    if (node == NULL || failingOffset == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    const HWA_ADAPTER_HANDLE handle = node->AdapterHandle;
    const u32 mac = MacOf(handle);
    HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "Entering Gigabit Kelto register test\n");
    HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "Stopping the adapter\n");
    (void)HwaStopAdapter(handle);

    u32 errors = 0;
    // One family is judged by CTRL alone; the others walk their run of the pattern table.
    if (_HwaKeltoMacHas(mac, HWA_KELTO_CAP_EARLY_HUBRIX)) {
        // A register window that answers nothing (0) or is gone (all ones) three times is a failure.
        if (!CtrlAnswers(handle)) {
            errors = 1;
            *failingOffset = VESK_CTRL;
        }
    } else {
        u32 first = 0;
        u32 count = 0;
        PatternRun(mac, &first, &count);
        // A stop request ends the walk between rows and adds no error itself, so the outcome is
        // whatever was found up to then.
        for (u32 i = first; i < first + count && !StopRequested(stop); i++) {
            const MacPatternRow& row = kMacPatternRows[i];
            HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "Testing register %08x\n", row.offset);
            // The count stays 0 until a row fails, and the first failing row leaves the loop. The
            // printed number is therefore that one row's errors, and the failing offset is the
            // start of its block, not the exact register.
            errors += _TevoBlockMemoryPatternTest(node, row.offset, row.readMask, row.writeMask, row.count, stop);
            if (errors != 0) {
                *failingOffset = row.offset;
                HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "MAC register test failed with %d errors\n",
                                    static_cast<int>(errors));
                HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "Last register tested CSR offset %08x\n", row.offset);
                break;
            }
        }
    }
    HWA_STATUS status = HWA_SUCCESS;
    if (errors != 0) {
        status = _TevoMakeStatus(TEVO_STATUS_REGISTER_TEST_FAILED);
    } else {
        *failingOffset = kNoFailingOffset;
    }
    // The walk leaves pattern values behind (and a failing one bad values): a reset clears them.
    HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "Resetting the adapter to clear bad values in registers\n");
    // Done on both outcomes and before the PHY test, which should not start from registers full of
    // test patterns.
    ResetAndStop(handle);
    // The PHY is tried after a clean MAC walk, on copper and from the g103 class on. Its result
    // then becomes the result of the whole test, so a failure can come back with no failing offset
    // set.
    if (status == HWA_SUCCESS && _HwaKeltoMacHas(mac, HWA_KELTO_CAP_G103_CLASS) &&
        HwaGetMediaType(handle) == HWA_MEDIA_COPPER) {
        status = _TevoKeltoTestPhyRegisters(node);
    }
    return status;
}

HWA_STATUS _TevoKeltoTestRegistersAfterReset(TEVO_ADAPTER_NODE* node, u32* failingOffset, TEVO_STOP_FLAG stop) {
    if (node == NULL || failingOffset == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    const HWA_ADAPTER_HANDLE handle = node->AdapterHandle;
    // A local copy, since both the controller's adjustments and the pass marks are written into
    // it.
    TEVO_REGISTER_TEST_ENTRY table[kResetRowCount];
    BuildResetTable(handle, MacOf(handle), table);
    HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "Entering Gigabit g124 register test rows = %d\n",
                        static_cast<int>(kResetRowCount));
    // The depth goes back to the pop at the end. There is no return between the two, so the debug
    // mask is put back on failure as well.
    u32 depth = 0;
    (void)HwaPushDebugMaskIfEnabled(HWA_DEBUG_DIAGNOSTICS, kResetTestDebugMask, &depth, TRUE);

    // The reset bit is ORed into the current CTRL value and written straight to the register. The
    // table is then read without an HwaResetAdapter call in between, so it sees what this reset
    // left.
    HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "Issuing a ctrl.reset to reset the register set\n");
    (void)HwaWriteMacRegister32(handle, VESK_CTRL,
                                _HwaReadMacReg(handle, VESK_CTRL) | VESK_CTRL_DEVICE_RESET);
    HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "Checking register set after reset for expected values\n");
    HwaDelayMilliseconds(kResetSettleMs);

    // The engine's status decides the outcome; the Passed marks it leaves in the table serve to
    // find the offset to report.
    HWA_STATUS status = _TevoGenericTestRegisterTable(node, table, kResetRowCount, stop);
    *failingOffset = kNoFailingOffset;
    for (u32 i = 0; i < kResetRowCount; i++) {
        // Skipped rows were marked passed beforehand, so the first row found here is one that was
        // really due for a check.
        if (table[i].Passed != TRUE) {
            *failingOffset = table[i].Offset;
            break;
        }
    }
    // On a failed table the adapter is not reset and the PHY is not tested.
    if (status == HWA_SUCCESS) {
        ResetAndStop(handle);
        if (HwaGetMediaType(handle) == HWA_MEDIA_COPPER) {
            status = _TevoKeltoTestPhyRegisters(node);
        }
    }
    (void)HwaPopDebugMaskIfEnabled(HWA_DEBUG_DIAGNOSTICS, depth);
    return status;
}

HWA_STATUS _TevoKeltoTestPhyRegisters(TEVO_ADAPTER_NODE* node) {
    if (node == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    const HWA_ADAPTER_HANDLE handle = node->AdapterHandle;
    HWA_STATUS status = _TevoMakeStatus(TEVO_STATUS_PHY_NOT_DETECTED);
    HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "Testing PHY registers\n");
    // This controller gets an extra reset and half a second before the attempts begin.
    if (MacOf(handle) == HWA_KELTO_MAC_G116) {
        ResetAndStop(handle);
        HwaDelayMilliseconds(kHubPhySettleMs);
    }
    // Up to three rounds of reset, check after reset, write and read back. A failed step records
    // its status and starts the next round, so after three failures the caller sees the reason of
    // the last one.
    for (u32 attempt = 0; attempt < kPhyAttempts; attempt++) {
        const vesk_hw* hw = _TevoKeltoHardwareOf(handle);
        // Without a hardware structure the type is unknown, which leads to the full adapter reset
        // below.
        const u32 phyType = hw != NULL ? static_cast<u32>(hw->phy.type) : vesk_phy_unknown;
        u16 restore = kPhyRestoreAdapterReset;
        if (IsSoftResetPhy(phyType)) {
            HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "Soft reset the PHY\n");
            // The reset bit is added to the current control value so that the other control bits
            // are written back unchanged.
            u16 control = 0;
            (void)HwaReadPhyRegister16(handle, VESK_PHY_CONTROL, &control);
            (void)HwaWritePhyRegister16(handle, VESK_PHY_CONTROL, static_cast<u16>(control | VESK_PHY_CONTROL_RESET));
            restore = kPhyRestoreSoftReset;
        } else {
            HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "Perform full adapter RESET to reset PHY\n");
            ResetAndStop(handle);
        }
        HwaDelayMilliseconds(kPhyResetSettleMs);
        // Runs after the wait and before the advertisement register is read, on both reset paths.
        _HwaKeltoEnsurePhyInitialized(_HwaHandleToAdapterStructure(handle));

        u16 advertised = 0;
        if (HwaReadPhyRegister16(handle, VESK_PHY_AUTONEG_ADV, &advertised) != HWA_SUCCESS) {
            // No answer at all: the PHY is not there (or not reachable), not a register fault.
            status = _TevoMakeStatus(TEVO_STATUS_PHY_NOT_DETECTED);
            continue;
        }
        // All four bits must be set; others do not matter. 0x01E1 passes, while 0x0061 leaves
        // 0x0060 and fails.
        if ((advertised & kPhyAdvertisedAfterReset) != kPhyAdvertisedAfterReset) {
            status = _TevoMakeStatus(TEVO_STATUS_PHY_REGISTER_TEST_FAILED);
            HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "PHY Reset Test FAILED - PHY reg %d read 0x%04x after reset\n",
                                static_cast<int>(VESK_PHY_AUTONEG_ADV), advertised);
            continue;
        }
        // Starts at a value other than the test value, so a leftover 0 cannot count as a match.
        u16 readBack = 0;
        (void)HwaWritePhyRegister16(handle, VESK_PHY_AUTONEG_ADV, kPhyTestValue);
        (void)HwaReadPhyRegister16(handle, VESK_PHY_AUTONEG_ADV, &readBack);
        // The normal advertisement is written back here, on success. After a mismatch the next
        // round resets the PHY instead.
        if (readBack == kPhyTestValue) {
            (void)HwaWritePhyRegister16(handle, VESK_PHY_AUTONEG_ADV, restore);
            status = HWA_SUCCESS;
            break;
        }
        status = _TevoMakeStatus(TEVO_STATUS_PHY_WRITE_FAILED);
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS,
                            "PHY Read/Write Test FAILED - PHY reg %d wrote 0x%04x but read 0x%04x\n",
                            static_cast<int>(VESK_PHY_AUTONEG_ADV), kPhyTestValue, readBack);
    }
    return status;
}

BOOLEAN _TevoKeltoIsCircuitBreakerEnabled(HWA_ADAPTER_HANDLE handle) {
    if (_TevoKeltoHardwareOf(handle) == NULL) {
        return FALSE;
    }
    // The hubs are asked by trying the enable bit, the g124 by its feature register; other
    // controllers have no breaker.
    const u32 mac = MacOf(handle);
    if (_HwaKeltoIsHubMacType(mac)) {
        const u32 control = _TevoKeltoCircuitBreakerSetHub[kCbControl];
        u32 value = 0;
        CbWrite(handle, control, VESK_CB_ENABLE);
        const HWA_STATUS read = _HwaKeltoReadCircuitBreakerRegister(handle, control, &value);
        // The probe ends with 0 in the control register whether or not the bit held. Calling this
        // while filters are active switches them off, so the breaker test asks before it programs
        // anything.
        CbWrite(handle, control, 0);
        return read == HWA_SUCCESS && (value & VESK_CB_ENABLE) == VESK_CB_ENABLE ? TRUE : FALSE;
    }
    if (mac == HWA_KELTO_MAC_G124) {
        // The emulated device counts as enabled without a look at its feature register.
        if (DeviceIdOf(handle) == TEVO_KELTO_DEVICE_ID_EMULATED_G124) {
            return TRUE;
        }
        return (_HwaReadMacReg(handle, VESK_CB_FEATURE_G124) & VESK_CB_FEATURE_PRESENT) != 0 ? TRUE : FALSE;
    }
    return FALSE;
}

void _TevoKeltoProgramCircuitBreaker(HWA_ADAPTER_HANDLE handle, const u32* set, u32 stride, BOOLEAN firstPass) {
    if (set == NULL) {
        return;
    }
    // The flag picks the two rule values and nothing else. The second call, between pass 1 and
    // pass 2, rewrites the other registers with what they already hold.
    const bool first = firstPass == TRUE;
    CbWrite(handle, set[kCbControl], VESK_CB_ENABLE);
    // Two entries of the map and of the action table are filled, one stride apart, but just the
    // first entry of the rule, prefix and address tables.
    CbWrite(handle, set[kCbMap], kCbMapFirst);
    CbWrite(handle, set[kCbMap] + stride, kCbMapSecond);
    CbWrite(handle, set[kCbAction], kCbActionValue);
    CbWrite(handle, set[kCbAction] + stride, kCbActionValue);
    CbWrite(handle, set[kCbTxRule], first ? kCbRuleTxFirst : kCbRuleTxSecond);
    CbWrite(handle, set[kCbRxRule], first ? kCbRuleRxFirst : kCbRuleRxSecond);
    CbWrite(handle, set[kCbTxPrefix], kCbPrefix);
    CbWrite(handle, set[kCbTxAddress], kCbIp101);
    CbWrite(handle, set[kCbRxPrefix], kCbPrefix);
    CbWrite(handle, set[kCbRxAddress], kCbIp100);
}

void _TevoKeltoClearCircuitBreaker(HWA_ADAPTER_HANDLE handle, const u32* set, u32 stride) {
    if (set == NULL) {
        return;
    }
    // The same eleven registers _TevoKeltoProgramCircuitBreaker writes, control first so that the
    // enable bit goes before the filters. A register added there has to be added here too.
    for (u32 reg : {set[kCbControl], set[kCbMap], set[kCbMap] + stride, set[kCbAction], set[kCbAction] + stride,
                    set[kCbTxRule], set[kCbRxRule], set[kCbTxPrefix], set[kCbTxAddress], set[kCbRxPrefix],
                    set[kCbRxAddress]}) {
        CbWrite(handle, reg, 0);
    }
}

HWA_STATUS _TevoKeltoTestCircuitBreaker(TEVO_ADAPTER_NODE* node) {
    if (node == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    const HWA_ADAPTER_HANDLE handle = node->AdapterHandle;
    const HWA_STATUS notSupported = _TevoMakeStatus(TEVO_STATUS_TEST_NOT_SUPPORTED);
    const u32 mac = MacOf(handle);
    const u32* set = NULL;
    u32 stride = 0;
    // Register set and stride are chosen together and passed on as a pair to the helpers.
    if (_HwaKeltoIsHubMacType(mac)) {
        set = _TevoKeltoCircuitBreakerSetHub;
        stride = TEVO_KELTO_CB_STRIDE_HUB;
    } else if (mac == HWA_KELTO_MAC_G124) {
        set = _TevoKeltoCircuitBreakerSetG124;
        stride = TEVO_KELTO_CB_STRIDE_G124;
    } else {
        return notSupported;
    }
    u8* frame = static_cast<u8*>(HwaAllocateMemory(kCbFrameBuffer, __FILE__, __LINE__));
    if (frame == NULL) {
        // A failed allocation is reported as not supported, like a missing breaker.
        return notSupported;
    }
    // The frame already exists at this point, so this way out has to free it.
    if (_TevoKeltoIsCircuitBreakerEnabled(handle) != TRUE) {
        HwaFreeMemory(frame, __FILE__, __LINE__);
        return notSupported;
    }
    // Zeroes the whole buffer first: the frame fills bytes 0 to 51, but all 100 are sent.
    std::memset(frame, 0, kCbFrameBuffer);
    std::memcpy(frame, kCbFrame, kCbFrameLength);
    (void)HwaResetAdapter(handle);
    // After the reset, and before the link comes up and the test's own filters are written, so
    // entries from elsewhere cannot influence the counts.
    ClearWholeBreaker(handle, set, stride, mac == HWA_KELTO_MAC_G124);

    // Both directions start with 100 packets; RunBreakerPasses raises the three counts to 400 for
    // its last pass, which is why it gets this structure by pointer.
    TEVO_TXRX_PARAMETERS params{};
    params.PacketCountLimit = kCbPackets;
    params.PacketsToSend = kCbPackets;
    params.PacketsToReceive = kCbPackets;
    params.PacketSize = kCbFrameBuffer;
    params.PacketPacingMicrosecondValue = kCbPacingUs;
    params.PacketFormat = kCbPacketFormat;
    params.AcceptBroadcastPackets = TRUE;
    params.CalculatePacketDataCrc = TRUE;
    params.ConfirmEveryTransmit = TRUE;
    // A reset inside the send call would undo the loopback link and the filters set up below.
    params.DontResetAdapter = TRUE;

    // Read before the loopback link replaces the settings; the same structure is handed back to
    // HwaResetLink at the end.
    HWA_LINK_SETTINGS saved{};
    saved.Size = HWA_LINK_SETTINGS_SIZE;
    (void)HwaGetLinkSettings(handle, &saved);
    HWA_LINK_SETTINGS looped{};
    looped.Size = HWA_LINK_SETTINGS_SIZE;
    looped.AutoNegEnabled = TRUE;
    (void)_HwaKeltoGetLinkCapabilities(handle, &looped.AutoNegAdvertisedSpeedDuplex);
    // Loops the frames back through the PHY, so the port receives what it sends and one adapter
    // exercises both the transmit and the receive filter.
    looped.LoopbackMode = HWA_LOOPBACK_PHY;
    HWA_LINK_STATE state{};
    state.Size = sizeof(state);
    (void)HwaResetLink(handle, &looped, &state);
    (void)HwaSetTransmitUnit(handle, TRUE);
    (void)HwaSetReceiveUnit(handle, TRUE);
    // Comes after the link reset and the enabling of both units; the settling time then covers the
    // filters too.
    _TevoKeltoProgramCircuitBreaker(handle, set, stride, TRUE);
    CbSettle(handle);

    // The status is kept, not returned, because the clean-up below must run after a failed pass as
    // well.
    const HWA_STATUS status = RunBreakerPasses(node, &params, frame, set, stride);

    // The structure was used by the first link reset, so it is cleared and given its size again.
    state = HWA_LINK_STATE{};
    state.Size = sizeof(state);
    (void)HwaResetLink(handle, &saved, &state);
    (void)HwaStopAdapter(handle);
    // Filters are removed after the adapter has been stopped, and both come before the buffer is
    // freed.
    _TevoKeltoClearCircuitBreaker(handle, set, stride);
    HwaFreeMemory(frame, __FILE__, __LINE__);
    return status;
}

HWA_STATUS _TevoG124TestCircuitBreakerRegisters(TEVO_ADAPTER_NODE* node) {
    if (node == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    const HWA_ADAPTER_HANDLE handle = node->AdapterHandle;
    // Failure is the starting value and success is set in one place, after the last row matched. A
    // breaker that is disabled or lacks the feature bit thus also reports a failed test.
    HWA_STATUS status = _TevoMakeStatus(TEVO_STATUS_REGISTER_TEST_FAILED);
    HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "Entering Gigabit g124 Circuit Breaker Register Test\n");
    u32 feature = _HwaReadMacReg(handle, VESK_CB_FEATURE_G124);
    const bool emulated = DeviceIdOf(handle) == TEVO_KELTO_DEVICE_ID_EMULATED_G124;
    // The emulated device gets its enable bit set here and its feature bit assumed, so it passes
    // the two conditions below.
    if (emulated) {
        (void)HwaWriteMacRegister32(handle, VESK_CB_CTRL_G124,
                                    _HwaReadMacReg(handle, VESK_CB_CTRL_G124) | VESK_CB_ENABLE);
        feature |= VESK_CB_FEATURE_PRESENT;
    }
    // Read back after the write above, so the bit must really hold. On a real g124 this is
    // whatever state the breaker is already in.
    const bool enabled = (_HwaReadMacReg(handle, VESK_CB_CTRL_G124) & VESK_CB_ENABLE) == VESK_CB_ENABLE;
    if (enabled && (feature & VESK_CB_FEATURE_PRESENT) != 0) {
        bool mismatch = false;
        for (const CbRegisterRow& row : kCbRegisterRows) {
            // Each register is written and read back before the next one is touched. The first
            // mismatch ends this loop, and the check after it ends the outer one.
            for (u32 i = 0; i < row.count && !mismatch; i++) {
                const u32 offset = row.offset + 4 * i;
                (void)HwaWriteMacRegister32(handle, offset, row.value);
                const u32 value = _HwaReadMacReg(handle, offset);
                if (value != row.expected) {
                    HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS,
                                        "Offset 0x%08x not expected value. Expected = 0x%08x, Register = 0x%08x\n",
                                        offset, row.expected, value);
                    mismatch = true;
                }
            }
            if (mismatch) {
                break;
            }
        }
        if (!mismatch) {
            status = HWA_SUCCESS;
        }
    }
    // Clears the enable bit on the emulated device alone, where this test had set it.
    if (emulated) {
        (void)HwaWriteMacRegister32(handle, VESK_CB_CTRL_G124,
                                    _HwaReadMacReg(handle, VESK_CB_CTRL_G124) & ~VESK_CB_ENABLE);
    }
    return status;
}

namespace {

HWA_PARTIAL_TABLE_BEGIN
constexpr TEVO_FUNCTION_TABLE kPatternWalk = {.TestAdapterRegisters = _TevoKeltoTestMacRegisters};
constexpr TEVO_FUNCTION_TABLE kAfterReset = {.TestAdapterRegisters = _TevoKeltoTestRegistersAfterReset};
constexpr TEVO_FUNCTION_TABLE kCircuitBreaker = {.TestCircuitBreaker = _TevoKeltoTestCircuitBreaker};
HWA_PARTIAL_TABLE_END

BOOLEAN HasCircuitBreaker(const TEVO_FILL_CONTEXT* context) {
    // Wider than the test itself, which runs on the hubs and the g124 and answers not supported
    // for another controller of the g124 class.
    return _HwaKeltoMacHas(context->Mac, HWA_KELTO_CAP_G124_CLASS) || _HwaKeltoIsHubMacType(context->Mac);
}

// A g124-class controller matches both of the first two rows, and both carry the
// TestAdapterRegisters slot, so their order here decides which of the two tests it ends up with.
// The breaker row fills a different slot and does not compete.
HWA_PARTIAL_TABLE_BEGIN
constexpr TEVO_FILL_ROW kRegisterRows[] = {
    {.Applies = _TevoFillAlways, .Store = &kPatternWalk},
    {.Applies = _TevoKeltoHas<HWA_KELTO_CAP_G124_CLASS>, .Store = &kAfterReset},
    {.Applies = HasCircuitBreaker, .Store = &kCircuitBreaker},
};
HWA_PARTIAL_TABLE_END

} // namespace

const TEVO_FILL _TevoKeltoRegisterFill = TEVO_FILL_OF(kRegisterRows);
