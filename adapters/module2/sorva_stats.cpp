// The first 10-gigabit family's statistics: the 60 read-to-clear counters accumulated into two blocks of
// the family record, one accumulator per register (stats_words) and 64-bit totals with the register pairs
// combined (stats_totals). The family's diagnostics read both blocks by position.
#include <cstring>

#include "device_api.h"
#include "devicegen_i.h"
#include "hwastatus.h"
#include "shared/plenk_hw.h"
#include "shared/plenk_regs.h"
#include "sorva_i.h"

namespace {

// One counter (or register pair) in reading order: its register, its accumulator in stats_words, its total
// in stats_totals, and whether the register after it is the high half.
struct StatRow {
    u32 Register;
    u32 Word;
    u32 Total;
    bool Pair;
};

// The rows after the receive and transmit totals and the hardware error count, which have operations of
// their own (UpdateTotalPacketCounts, GetHwStatFailures).
constexpr StatRow kRemaining[] = {
    // 0x2008 to 0x2044: pairs 1 to 8
    {0x2008, 2, 1, true},
    {0x2010, 4, 2, true},
    {0x2018, 6, 3, true},
    {0x2020, 8, 4, true},
    {0x2028, 10, 5, true},
    {0x2030, 12, 6, true},
    {0x2038, 14, 7, true},
    {0x2040, 16, 8, true},
    {0x2048, 18, 9, false},
    {0x2050, 19, 10, false},
    {0x2058, 20, 11, false},
    {0x2060, 21, 12, false},
    {0x2070, 23, 14, false},
    {0x2078, 24, 15, false},
    {0x2080, 25, 16, false},
    // 0x2108 to 0x2144: pairs 18 to 25
    {0x2108, 28, 18, true},
    {0x2110, 30, 19, true},
    {0x2118, 32, 20, true},
    {0x2120, 34, 21, true},
    {0x2128, 36, 22, true},
    {0x2130, 38, 23, true},
    {0x2138, 40, 24, true},
    {0x2140, 42, 25, true},
    {0x2148, 44, 26, false},
    {0x2150, 45, 27, false},
};
constexpr u32 kTailFirstRegister = 0x2170; // 0x2170 to 0x21D8 every 8 bytes
constexpr u32 kTailCount = 14;
constexpr u32 kTailFirstWord = 46;
constexpr u32 kTailFirstTotal = 28;

constexpr StatRow kReceiveTotal = {PLENK_STAT_RX_TOTAL_LOW, 0, 0, true};
constexpr StatRow kTransmitTotal = {PLENK_STAT_TX_TOTAL_LOW, 26, 17, true};
constexpr StatRow kHwErrors = {PLENK_STAT_HW_ERRORS, 22, 13, false};

constexpr u32 kTotalsBytes = HWA_SORVA_STATS_TOTALS * sizeof(u64);
constexpr u32 kWordsBytes = HWA_SORVA_STATS_WORDS * sizeof(u64);

void Accumulate(HWA_ADAPTER_STRUCTURE* adapter, const StatRow& row) {
    HWA_SORVA_ADAPTER_INTERFACE* iface = _HwaSorvaGetInterface(adapter);
    const u32 low = _HwaReadMacReg(adapter, row.Register);
    iface->stats_words[row.Word] += low;
    if (!row.Pair) {
        iface->stats_totals[row.Total] += low;
        return;
    }
    const u32 high = _HwaReadMacReg(adapter, row.Register + 4);
    iface->stats_words[row.Word + 1] += high;
    iface->stats_totals[row.Total] += (u64)high << 32 | low;
}

} // namespace

HWA_STATUS _HwaSorvaUpdateTotalPacketCounts(HWA_ADAPTER_HANDLE handle, BOOLEAN transmit, BOOLEAN receive) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaSorvaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (transmit == 1) {
        Accumulate(adapter, kTransmitTotal);
    }
    if (receive == 1) {
        Accumulate(adapter, kReceiveTotal);
    }
    return HWA_SUCCESS;
}

u32 _HwaSorvaGetHwStatFailures(HWA_ADAPTER_HANDLE handle) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaSorvaAdapterOf(handle);
    if (adapter == NULL) {
        return 0;
    }
    Accumulate(adapter, kHwErrors);
    return (u32)_HwaSorvaGetInterface(adapter)->stats_totals[kHwErrors.Total];
}

HWA_STATUS _HwaSorvaGetAdapterStatistics(HWA_ADAPTER_HANDLE handle, void* buffer, u32 size) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaSorvaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    (void)_HwaSorvaUpdateTotalPacketCounts(adapter, TRUE, TRUE);
    (void)_HwaSorvaGetHwStatFailures(adapter);
    for (const StatRow& row : kRemaining) {
        Accumulate(adapter, row);
    }
    for (u32 i = 0; i < kTailCount; i++) {
        Accumulate(adapter,
                   StatRow{kTailFirstRegister + 8 * i, kTailFirstWord + i, kTailFirstTotal + i, false});
    }
    if (buffer == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    const HWA_SORVA_ADAPTER_INTERFACE* iface = _HwaSorvaGetInterface(adapter);
    if (size == kTotalsBytes) {
        std::memcpy(buffer, iface->stats_totals, kTotalsBytes);
    } else if (size == kWordsBytes) {
        std::memcpy(buffer, iface->stats_words, kWordsBytes);
    } else {
        return HWA_NOT_ENOUGH_SPACE;
    }
    return HWA_SUCCESS;
}

HWA_STATUS _HwaSorvaClearAdapterStatistics(HWA_ADAPTER_HANDLE handle) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaSorvaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    HWA_SORVA_ADAPTER_INTERFACE* iface = _HwaSorvaGetInterface(adapter);
    plenk_clear_hw_cntrs(&iface->hw);
    std::memset(iface->stats_words, 0, sizeof(iface->stats_words));
    std::memset(iface->stats_totals, 0, sizeof(iface->stats_totals));
    return HWA_SUCCESS;
}
