// The shared code's self tests (quillo_selftest.h).
#include "quillo_selftest.h"

#include "device_i.h"
#include "quillo_aq_phy.h"
#include "quillo_nvm.h"
#include "quillo_regs.h"
#include "../quillo_flash_layout.h"

namespace {

// Where a row's register count comes from.
enum class RowCount : u8 {
    Fixed,       // the row's own count
    TxQueues,    // the PF's transmit queues
    MsixVectors, // the PF's MSI-X vectors less the one of the other-causes interrupt
};

struct RegisterRow {
    u32 offset;
    u32 mask;
    u32 count;
    u32 stride;
    RowCount from;
    u32 registers; // the registers of the row's array: a count from the firmware stops there
};

// The arrays' sizes: a transmit queue for every queue number (11 bits), the throttling registers of one
// ITR index until the next index's block, the queue interrupt causes until the next array.
constexpr u32 kQueueRegisters = QUILLO_PFLAN_QALLOC_FIRST_MASK + 1;
constexpr u32 kVectorRegisters = (QUILLO_PFINT_ITRN_1 - QUILLO_PFINT_ITRN_0) / 4;
constexpr u32 kQueueCauseRegisters = (QUILLO_QINT_TQCTL - QUILLO_QINT_RQCTL) / 4;

constexpr RegisterRow kRegisterRows[] = {
    {QUILLO_QTX_CTL, 0x0000FFBF, 1, 4, RowCount::TxQueues, kQueueRegisters},
    {QUILLO_PFINT_ITR0, QUILLO_DIAG_ITR0_MASK, QUILLO_DIAG_ITR0_COUNT, QUILLO_DIAG_ITR0_STRIDE,
     RowCount::Fixed, QUILLO_DIAG_ITR0_COUNT},
    {QUILLO_PFINT_ITRN_0, 0x00000FFF, 1, 4, RowCount::MsixVectors, kVectorRegisters},
    {QUILLO_PFINT_ITRN_1, 0x00000FFF, 1, 4, RowCount::MsixVectors, kVectorRegisters},
    {QUILLO_PFINT_ITRN_2, 0x00000FFF, 1, 4, RowCount::MsixVectors, kVectorRegisters},
    {QUILLO_PFINT_STAT_CTL0, 0x0000000C, 1, 0, RowCount::Fixed, 1},
    {QUILLO_PFINT_LNKLST0, 0x00001FFF, 1, 0, RowCount::Fixed, 1},
    {QUILLO_PFINT_LNKLSTN, 0x000007FF, 1, 4, RowCount::Fixed, 1},
    {QUILLO_QINT_TQCTL, 0x000000FF, 1, 4, RowCount::MsixVectors, kQueueCauseRegisters},
    {QUILLO_QINT_RQCTL, 0x000000FF, 1, 4, RowCount::MsixVectors, kQueueCauseRegisters},
    {QUILLO_PFINT_ICR0_ENA, 0xF7F20000, 1, 0, RowCount::Fixed, 1},
};

// The row's count with the PF's capabilities; a capability of 0 keeps the row's own count. The
// capabilities are the firmware's word: a count beyond the row's array is cut to it, so the walk neither
// runs on for billions of registers nor writes patterns into the registers after the array.
u32 CountOf(const quillo_hw* hw, const RegisterRow& row) {
    u32 count = row.count;
    switch (row.from) {
    case RowCount::TxQueues:
        count = hw->func_caps.num_tx_qp != 0 ? hw->func_caps.num_tx_qp : row.count;
        break;
    case RowCount::MsixVectors:
        count = hw->func_caps.num_msix_vectors != 0 ? hw->func_caps.num_msix_vectors - 1 : row.count;
        break;
    case RowCount::Fixed:
        break;
    }
    return count < row.registers ? count : row.registers;
}

} // namespace

const u32 quillo_diag_patterns[QUILLO_DIAG_PATTERNS] = {0x5A5A5A5A, 0xA5A5A5A5, 0x00000000, 0xFFFFFFFF};

quillo_status_code quillo_diag_reg_pattern_test(quillo_hw* hw, u32 reg, u32 mask) {
    const u32 saved = _HwaReadMacReg(hw->back, reg);
    for (u32 pattern : quillo_diag_patterns) {
        const u32 written = pattern & mask;
        _HwaWriteMacReg(hw->back, reg, written);
        if ((_HwaReadMacReg(hw->back, reg) & mask) != written) {
            return QUILLO_STATUS_DIAG_FAILED;
        }
    }
    _HwaWriteMacReg(hw->back, reg, saved);
    return _HwaReadMacReg(hw->back, reg) == saved ? QUILLO_STATUS_OK : QUILLO_STATUS_DIAG_FAILED;
}

quillo_status_code quillo_diag_reg_test(quillo_hw* hw) {
    for (const RegisterRow& row : kRegisterRows) {
        const u32 count = CountOf(hw, row);
        for (u32 j = 0; j < count; j++) {
            if (quillo_diag_reg_pattern_test(hw, row.offset + j * row.stride, row.mask) != QUILLO_STATUS_OK) {
                return QUILLO_STATUS_DIAG_FAILED;
            }
        }
    }
    return QUILLO_STATUS_OK;
}

quillo_status_code quillo_diag_eeprom_test(quillo_hw* hw) {
    u16 control = 0;
    if (quillo_read_nvm_word(hw, QUILLO_SR_CONTROL_WORD, &control) != QUILLO_STATUS_OK ||
        (control & QUILLO_NVM_BANK_VALID_MASK) != QUILLO_NVM_BANK_VALID) {
        return QUILLO_STATUS_DIAG_FAILED;
    }
    return quillo_validate_nvm_checksum(hw, NULL);
}

quillo_status_code quillo_diag_set_loopback(quillo_hw* hw, u32 kind) {
    u8 mode = QUILLO_DIAG_LOOPBACK_OFF;
    if (kind == HWA_LOOPBACK_MAC || kind == HWA_LOOPBACK_PHY) {
        mode = QUILLO_DIAG_LOOPBACK_INTERNAL;
    } else if (kind == HWA_LOOPBACK_EXTERNAL) {
        mode = QUILLO_DIAG_LOOPBACK_EXTERNAL;
    }
    const quillo_status_code status = quillo_aq_set_loopback_mode(hw, mode, kind == HWA_LOOPBACK_PHY ? 1 : 0,
                                                                  QUILLO_DIAG_LOOPBACK_THIRD, NULL);
    return status == QUILLO_STATUS_OK ? QUILLO_STATUS_OK : QUILLO_STATUS_DIAG_FAILED;
}

quillo_status_code quillo_diag_empty_test(quillo_hw* hw) {
    (void)hw;
    return QUILLO_STATUS_OK;
}
