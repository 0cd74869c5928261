// The 10-gigabit adapter module's statistics, packet-FIFO and internal-buffer access, and capabilities.
#include "tundro_stats.h"

#include <cstring>

#include "device_api.h"
#include "device_api2.h"
#include "devicegen_i.h"
#include "hwadebug.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "shared/tundro_api.h"
#include "shared/tundro_regs.h"
#include "tundro_i.h"

namespace {

// Turns register reads into running counter totals, packet memory dwords, capability words,
// decoded chip fields and an arbiter switch. Where the t101 differs by register or layout, a
// shared helper mostly takes a t101 flag and a pair of thin exported functions sets it. Counter
// totals live in the interface's statistics array: a query adds the registers to it and copies it
// out, and a clear resets both. FIFO and packet-buffer indexes are dwords counted through both
// regions, so the bounds functions yield indexes the readers accept. Those readers set an address
// register and then fetch data, so overlapping calls would disturb each other's address.
bool MacIs(const HWA_ADAPTER_STRUCTURE* adapter, HWA_TUNDRO_MAC_TYPE mac) {
    return _HwaTundroGetLibraryMacType(adapter) == mac;
}

// Adds the statistics registers to the counters; `older` is a t101 of a revision other than 0.
void AccumulateStatistics(HWA_ADAPTER_HANDLE handle, u64* s, bool older) {
    // Slot numbers follow the register names: C1 to C3 go to slots 1 to 3 and C13 to C15 to slots
    // 13 to 15. Values are added, not stored, so each read is taken as the growth since the
    // previous one.
    static const u32 kFirst[3] = {TUNDRO_STAT_C1, TUNDRO_STAT_C2, TUNDRO_STAT_C3};
    static const u32 kSecond[3] = {TUNDRO_STAT_C13, TUNDRO_STAT_C14, TUNDRO_STAT_C15};
    for (u32 i = 0; i < 3; i++) {
        s[1 + i] += _HwaReadMacReg(handle, kFirst[i]);
        s[13 + i] += _HwaReadMacReg(handle, kSecond[i]);
    }
    s[16] += _HwaReadMacReg(handle, TUNDRO_STAT_C16);
    s[17] += _HwaReadMacReg(handle, older ? TUNDRO_STAT_C17_T101 : TUNDRO_STAT_C17);
    s[18] += _HwaReadMacReg(handle, TUNDRO_STAT_C18);
    s[19] += _HwaReadMacReg(handle, older ? TUNDRO_STAT_C19_T101 : TUNDRO_STAT_C19);
    // Sum of the eight missed-packet registers as read in this pass. It is gathered along with the
    // per-class slots because reading the registers again later could give other values than those
    // just added.
    u64 missed = 0;
    for (u32 c = 0; c < 8; c++) {
        const u32 value = _HwaReadMacReg(handle, TUNDRO_STAT_MISSED(c));
        s[5 + c] += value;
        missed += value;
        s[20 + c] += _HwaReadMacReg(handle, TUNDRO_STAT_C20(c));
        s[36 + c] += _HwaReadMacReg(handle, TUNDRO_STAT_C36(c));
        s[64 + c] += _HwaReadMacReg(handle, TUNDRO_STAT_C64(c));
        s[28 + c] += _HwaReadMacReg(handle, older ? TUNDRO_STAT_C28_T101(c) : TUNDRO_STAT_C28(c));
        s[44 + c] += _HwaReadMacReg(handle, older ? TUNDRO_STAT_C44_T101(c) : TUNDRO_STAT_C44(c));
    }
    // Slot 4 gets the sum of the missed packets only here; on other adapters this function leaves
    // it alone.
    if (older) {
        s[4] += missed;
    }
    for (u32 i = 0; i < 6; i++) {
        s[52 + i] += _HwaReadMacReg(handle, TUNDRO_STAT_C52(i));
    }
    // Held in locals because the older path subtracts from two of them, and the C59 value is
    // needed twice: for slot 60 and for its own slot 59.
    const u32 r4074 = _HwaReadMacReg(handle, TUNDRO_STAT_C58);
    const u32 r4078 = _HwaReadMacReg(handle, TUNDRO_STAT_C59);
    const u32 r407c = _HwaReadMacReg(handle, TUNDRO_STAT_C60);
    if (older) {
        // These count missed packets in too; take them out where the register allows it.
        s[58] += r4074 >= missed ? r4074 - missed : r4074;
        // With C60 at 100 and C59 at 30 this adds 70. With C59 at 120 it adds the whole 100, since
        // the unsigned subtraction would wrap to a huge number.
        s[60] += r407c >= r4078 ? r407c - r4078 : r407c;
    } else {
        s[58] += r4074;
        s[60] += r407c;
    }
    s[59] += r4078;
    s[61] += _HwaReadMacReg(handle, TUNDRO_STAT_C61);
    // The older path takes 32 bits from the high register alone; the other reads a 64-bit counter
    // starting at its low register.
    if (older) {
        s[62] += _HwaReadMacReg(handle, TUNDRO_STAT_C62_HIGH);
        s[63] += _HwaReadMacReg(handle, TUNDRO_STAT_C63_HIGH);
        s[79] += _HwaReadMacReg(handle, TUNDRO_STAT_C79_HIGH);
    } else {
        s[62] += _HwaReadMacReg64(handle, TUNDRO_STAT_C62_LOW);
        s[63] += _HwaReadMacReg64(handle, TUNDRO_STAT_C63_LOW);
        s[79] += _HwaReadMacReg64(handle, TUNDRO_STAT_C79_LOW);
    }
    for (u32 i = 0; i < 6; i++) {
        s[72 + i] += _HwaReadMacReg(handle, TUNDRO_STAT_C72(i));
    }
    s[78] += _HwaReadMacReg(handle, TUNDRO_STAT_C78);
    for (u32 i = 0; i < 8; i++) {
        s[82 + i] += _HwaReadMacReg(handle, TUNDRO_STAT_C82(i));
    }
    s[90] += _HwaReadMacReg(handle, TUNDRO_STAT_C90);
    const HWA_ADAPTER_STRUCTURE* adapter = _HwaHandleToAdapterStructure(handle);
    const bool t101 = MacIs(adapter, HWA_TUNDRO_MAC_T101);
    // `older` leaves out revision 0, but the slots from 139 on use the t101 registers on that
    // revision as well, so the MAC type is asked for separately.
    const bool t101rev0 = t101 && adapter->RevisionId == 0;
    // Four groups of sixteen per-queue counters fill slots 91 to 154 without a gap, whatever the
    // order of the reads.
    for (u32 q = 0; q < 16; q++) {
        s[91 + q] += _HwaReadMacReg(handle, TUNDRO_STAT_C91(q));
        s[123 + q] += _HwaReadMacReg(handle, TUNDRO_STAT_C123(q));
        s[107 + q] += _HwaReadMacReg(handle, TUNDRO_STAT_C107(q));
        s[139 + q] +=
            _HwaReadMacReg(handle, (t101rev0 || older) ? TUNDRO_STAT_C139_T101(q) : TUNDRO_STAT_C139(q));
    }
}

// Adds the current register values to the totals kept in the interface and hands out those totals,
// not the change since the last call. The buffer must hold at least 1600 bytes; a longer one is
// filled only that far.
HWA_STATUS GetStatistics(HWA_ADAPTER_HANDLE handle, void* buffer, u32 length, bool t101Variant) {
    // Tested ahead of the handle, so a short buffer is reported as such even when the handle is
    // bad too.
    if (length < HWA_TUNDRO_STATISTICS_BYTES) {
        return HWA_NOT_ENOUGH_SPACE;
    }
    if (!_HwaIsAdapterHandleValid(handle, __FILE__, __LINE__)) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (buffer == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_ADAPTER_STRUCTURE* adapter = _HwaHandleToAdapterStructure(handle);
    HWA_TUNDRO_ADAPTER_INTERFACE* iface = _HwaTundroGetInterface(adapter);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    // Both hooks are optional and run before the registers are accumulated. Their results are
    // dropped, so a failing hook does not keep the caller from getting the totals.
    if (adapter->Functions.UpdateTotalPacketCounts != NULL) {
        (void)adapter->Functions.UpdateTotalPacketCounts(handle, TRUE, TRUE);
    }
    if (adapter->Functions.GetHwStatFailures != NULL) {
        (void)adapter->Functions.GetHwStatFailures(handle);
    }
    // Both conditions are needed: a revision other than 0 says nothing about the register layout
    // unless the call came through the t101 entry.
    const bool older = t101Variant && adapter->RevisionId != 0;
    AccumulateStatistics(handle, iface->statistics, older);
    if (!t101Variant && MacIs(adapter, HWA_TUNDRO_MAC_T104) && !iface->hw.mac.limited_platform) {
        // Two PHY counters, the second read first: 16 bits low, then the high part.
        u16 low = 0;
        u16 high = 0;
        // The total grows only when both halves were read, so a failed PHY access never adds half
        // a counter. A masked high part of 2 and a low part of 5 add 0x20005.
        if (tundro_read_phy_reg(&iface->hw, TUNDRO_PHY_STAT_C195_LOW, TUNDRO_MDIO_MMD_PCS, &low) ==
                TUNDRO_SUCCESS &&
            tundro_read_phy_reg(&iface->hw, TUNDRO_PHY_STAT_C195_HIGH, TUNDRO_MDIO_MMD_PCS, &high) ==
                TUNDRO_SUCCESS) {
            iface->statistics[195] += (u64(high & TUNDRO_PHY_STAT_C195_HIGH_MASK) << 16) | low;
        }
        // Same pairing for slot 194, except that all 16 bits of the high register count. The two
        // pairs are independent: one failing does not stop the other.
        if (tundro_read_phy_reg(&iface->hw, TUNDRO_PHY_STAT_C194_LOW, TUNDRO_MDIO_MMD_PCS, &low) ==
                TUNDRO_SUCCESS &&
            tundro_read_phy_reg(&iface->hw, TUNDRO_PHY_STAT_C194_HIGH, TUNDRO_MDIO_MMD_PCS, &high) ==
                TUNDRO_SUCCESS) {
            iface->statistics[194] += (u64(high) << 16) | low;
        }
    }
    std::memcpy(buffer, iface->statistics, HWA_TUNDRO_STATISTICS_BYTES);
    return HWA_SUCCESS;
}

// FIFO word access; `t101` chooses the receive data window of 16 bytes.
HWA_STATUS FifoAccess(HWA_ADAPTER_HANDLE handle, u32 dwordIndex, u32* value, bool write, bool t101) {
    if (!_HwaIsAdapterHandleValid(handle, __FILE__, __LINE__)) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_TUNDRO_ADAPTER_INTERFACE* iface = _HwaTundroInterfaceOf(handle);
    if (iface == NULL || value == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // The index is turned into a byte address below. 0x40000000 * 4 is 2^32, which wraps to 0 in
    // 32 bits and would pass the size check as the first word.
    if (dwordIndex >= 0x40000000u) {
        return HWA_PARAMETER_INVALID;
    }
    u32 address = dwordIndex * 4;
    if (address >= _HwaTundroGetFifoSize(handle)) {
        return HWA_PARAMETER_INVALID;
    }
    u32 control = 0;
    u32 data = 0;
    // The receive FIFO comes first in the index space and the transmit FIFO follows directly. The
    // first byte address not below the receive size is therefore transmit address 0.
    if (address < iface->rx_packet_buffer_size) {
        control = TUNDRO_RX_FIFO_ADDR;
        // The data registers form a window on one FIFO line, and the remainder picks the dword in
        // it. Byte address 0x34 lands at offset 0x14 in the 32-byte window and at offset 4 in the
        // t101's 16-byte one.
        data = TUNDRO_RX_FIFO_DATA + (address % (t101 ? 16u : 32u));
        address &= TUNDRO_FIFO_ADDR_MASK;
    } else {
        address -= iface->rx_packet_buffer_size;
        control = TUNDRO_TX_FIFO_ADDR;
        data = TUNDRO_TX_FIFO_DATA + (address % 16u);
        address &= TUNDRO_FIFO_ADDR_MASK;
        // The t102 takes a doubled transmit address. This comes after the data offset is worked
        // out, so the choice of data register stays based on the undoubled address.
        if (MacIs(_HwaHandleToAdapterStructure(handle), HWA_TUNDRO_MAC_T102)) {
            address *= 2;
        }
    }
    // For a write the data must be in the window before the address goes out again with the write
    // bit, which starts the transfer. For a read the command goes first, as it fills the window
    // the value is taken from.
    if (write) {
        _HwaWriteMacReg(handle, control, address);
        _HwaWriteMacReg(handle, data, *value);
        _HwaWriteMacReg(handle, control, address | TUNDRO_FIFO_ADDR_WRITE);
    } else {
        _HwaWriteMacReg(handle, control, address | TUNDRO_FIFO_ADDR_READ);
        *value = _HwaReadMacReg(handle, data);
    }
    return HWA_SUCCESS;
}

} // namespace

HWA_STATUS _HwaTundroGetAdapterStatistics(HWA_ADAPTER_HANDLE handle, void* buffer, u32 length) {
    return GetStatistics(handle, buffer, length, false);
}

// On revision 0 this still reads the default registers, apart from the per-queue group starting at
// slot 139.
HWA_STATUS _HwaTundroT101GetAdapterStatistics(HWA_ADAPTER_HANDLE handle, void* buffer, u32 length) {
    return GetStatistics(handle, buffer, length, true);
}

// The hardware counters are cleared before the totals, so counts still waiting in the registers
// are not added to the fresh totals by the next query. The hardware result is ignored.
HWA_STATUS _HwaTundroClearAdapterStatistics(HWA_ADAPTER_HANDLE handle) {
    if (!_HwaIsAdapterHandleValid(handle, __FILE__, __LINE__)) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    HWA_TUNDRO_ADAPTER_INTERFACE* iface = _HwaTundroInterfaceOf(handle);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    (void)tundro_clear_hw_cntrs(&iface->hw);
    std::memset(iface->statistics, 0, sizeof(iface->statistics));
    return HWA_SUCCESS;
}

// Size in bytes, while the FIFO functions take dword indexes. Without an interface it is 0.
u32 _HwaTundroGetFifoSize(HWA_ADAPTER_HANDLE handle) {
    HWA_TUNDRO_ADAPTER_INTERFACE* iface = _HwaTundroInterfaceOf(handle);
    return iface != NULL ? iface->tx_packet_buffer_size + iface->rx_packet_buffer_size : 0;
}

HWA_STATUS _HwaTundroReadFifo32(HWA_ADAPTER_HANDLE handle, u32 dwordIndex, u32* value) {
    return FifoAccess(handle, dwordIndex, value, false, false);
}

// Passes the address of its own parameter, so the shared helper's null check on the value can only
// fail for reads.
HWA_STATUS _HwaTundroWriteFifo32(HWA_ADAPTER_HANDLE handle, u32 dwordIndex, u32 value) {
    return FifoAccess(handle, dwordIndex, &value, true, false);
}

HWA_STATUS _HwaTundroT101ReadFifo32(HWA_ADAPTER_HANDLE handle, u32 dwordIndex, u32* value) {
    return FifoAccess(handle, dwordIndex, value, false, true);
}

HWA_STATUS _HwaTundroT101WriteFifo32(HWA_ADAPTER_HANDLE handle, u32 dwordIndex, u32 value) {
    return FifoAccess(handle, dwordIndex, &value, true, true);
}

// Gives a half-open dword range: `end` is the first index past the region. A receive buffer of
// 0x80000 bytes yields 0 to 0x20000, and the transmit range then starts at 0x20000.
HWA_STATUS _HwaTundroGetFifoBoundaries(HWA_ADAPTER_HANDLE handle, u32 kind, u32* first, u32* end) {
    HWA_TUNDRO_ADAPTER_INTERFACE* iface = _HwaTundroInterfaceOf(handle);
    if (iface == NULL || first == NULL || end == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // Both outputs stay unwritten in this case.
    if (kind == 3 || kind == 4) {
        return HWA_NOT_IMPLEMENTED;
    }
    if (kind == 0) {
        *first = 0;
        *end = iface->rx_packet_buffer_size / 4;
    } else {
        *first = iface->rx_packet_buffer_size / 4;
        *end = _HwaTundroGetFifoSize(handle) / 4;
    }
    return HWA_SUCCESS;
}

u32 _HwaTundroGetPacketBufferSize(HWA_ADAPTER_HANDLE handle) {
    HWA_TUNDRO_ADAPTER_INTERFACE* iface = _HwaTundroInterfaceOf(handle);
    return iface != NULL ? iface->pb_first_region_size + iface->pb_second_region_size : 0;
}

// The range is half open and in dwords, counted over both regions like the index of the
// packet-buffer readers. A nonzero `secondRegion` starts where the first region ends.
HWA_STATUS _HwaTundroGetPacketBufferPartition(HWA_ADAPTER_HANDLE handle, u32 secondRegion, u32* first,
                                              u32* end) {
    HWA_TUNDRO_ADAPTER_INTERFACE* iface = _HwaTundroInterfaceOf(handle);
    if (iface == NULL || first == NULL || end == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    if (secondRegion != 0) {
        *first = iface->pb_first_region_size / 4;
        *end = _HwaTundroGetPacketBufferSize(handle) / 4;
    } else {
        *first = 0;
        *end = iface->pb_first_region_size / 4;
    }
    return HWA_SUCCESS;
}

// Each region has its own control and data registers. The control register loads a line of four
// dwords, and the wanted dword is then read from the data registers.
HWA_STATUS _HwaTundroT101ReadPacketBuffer32(HWA_ADAPTER_HANDLE handle, u32 dwordIndex, u32* value) {
    if (!_HwaIsAdapterHandleValid(handle, __FILE__, __LINE__) || value == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_TUNDRO_ADAPTER_INTERFACE* iface = _HwaTundroInterfaceOf(handle);
    if (iface == NULL || dwordIndex >= _HwaTundroGetPacketBufferSize(handle) / 4) {
        return HWA_PARAMETER_INVALID;
    }
    const u32 f = iface->pb_first_region_size / 4;
    u32 control = TUNDRO_T101_PB_CTRL;
    u32 mask = TUNDRO_T101_PB_CTRL_KEEP;
    u32 data = TUNDRO_T101_PB_DATA;
    u32 index = dwordIndex;
    // The second region's lines are numbered from 0 again, so the first region's dwords come off
    // the index before the line is worked out.
    if (index >= f) {
        index -= f;
        control = TUNDRO_T101_PB2_CTRL;
        mask = TUNDRO_T101_PB2_CTRL_KEEP;
        data = TUNDRO_T101_PB2_DATA;
    }
    _HwaWriteMacReg(handle, control,
                    (_HwaReadMacReg(handle, control) & mask) | ((index / 4) << TUNDRO_T101_PB_LINE_SHIFT) |
                        TUNDRO_T101_PB_LOAD);
    // The load bit reads back as 0 once the line has arrived. The wait is bounded at ten polls of
    // 10 microseconds, so a stuck bit cannot hang the caller.
    for (u32 i = 0; i < 10; i++) {
        if ((_HwaReadMacReg(handle, control) & TUNDRO_T101_PB_LOAD) == 0) {
            break;
        }
        HwaDelayMicroseconds(10);
    }
    *value = _HwaReadMacReg(handle, data + (index & 3) * 4);
    return HWA_SUCCESS;
}

HWA_STATUS _HwaTundroReadPacketBuffer32(HWA_ADAPTER_HANDLE handle, u32 dwordIndex, u32* value) {
    HWA_TUNDRO_ADAPTER_INTERFACE* iface = _HwaTundroInterfaceOf(handle);
    if (iface == NULL || value == NULL || dwordIndex >= _HwaTundroGetPacketBufferSize(handle) / 4) {
        return HWA_PARAMETER_INVALID;
    }
    // The first 540 dwords go through the indirect memory window; the rest use the line registers
    // of the second region.
    if (dwordIndex < HWA_TUNDRO_PB_MEMORY1_ENTRIES) {
        // The indirect window's address word: the line in bits 7:0 (540 / 4 lines), the entry within
        // the line in bits 9:8 and the memory number from bit 12.
        const u32 line = dwordIndex / HWA_TUNDRO_PB_MEMORY1_DIVISOR;
        const u32 entry = dwordIndex % HWA_TUNDRO_PB_MEMORY1_DIVISOR;
        _HwaWriteMacReg(handle, TUNDRO_MEM_WINDOW_ADDR,
                        line | (entry << TUNDRO_MEM_WINDOW_ENTRY_SHIFT) | TUNDRO_MEM_WINDOW_MEMORY1);
        HwaDelayMicroseconds(10);
        *value = _HwaReadMacReg(handle, TUNDRO_MEM_WINDOW_DATA);
        return HWA_SUCCESS;
    }
    // Relies on the first region holding no more than 540 dwords; with a larger one the unsigned
    // subtraction could wrap.
    const u32 j = dwordIndex - iface->pb_first_region_size / 4;
    _HwaWriteMacReg(handle, TUNDRO_PB2_LINE, j / 4);
    // Here a set bit means the line is ready, the opposite of the t101's load bit. The wait ends
    // after at most 100 polls of 1 microsecond.
    for (u32 i = 0; i < 100; i++) {
        HwaDelayMicroseconds(1);
        if (_HwaReadMacReg(handle, TUNDRO_PB2_LINE) & TUNDRO_PB2_LINE_READY) {
            break;
        }
    }
    *value = _HwaReadMacReg(handle, TUNDRO_PB2_DATA + (j & 3) * 4);
    return HWA_SUCCESS;
}

HWA_STATUS _HwaTundroUpdateMaxPacketSize(HWA_ADAPTER_HANDLE handle) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaHandleToAdapterStructure(handle);
    if (adapter == NULL) {
        return 0;
    }
    u32 size = MacIs(adapter, HWA_TUNDRO_MAC_T101) ? 8128u : 0x3E00u;
    const u32 limit = HwaGetMaxContiguousMemorySize();
    // A packet has to fit in one contiguous block, so a platform limit of 4096 bytes brings the
    // size down to 4096 on any MAC.
    if (limit < size) {
        size = limit;
    }
    adapter->MaxPacketSize = size;
    return size;
}

HWA_STATUS _HwaTundroUpdateOffloadCapabilities(HWA_ADAPTER_HANDLE handle) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaHandleToAdapterStructure(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    // The tests run from specific to general: a t102 of a revision other than 2 matches none of
    // them and gets the last value. The t102 revision 2 word adds bits 28 to 30 to that value, the
    // t105 word only bits 28 and 30.
    if (MacIs(adapter, HWA_TUNDRO_MAC_T101) || MacIs(adapter, HWA_TUNDRO_MAC_VF)) {
        adapter->OffloadCapabilities = 0x10205D;
    } else if (MacIs(adapter, HWA_TUNDRO_MAC_T102) && adapter->RevisionId == 2) {
        adapter->OffloadCapabilities = 0x7FFFE05D;
    } else if (MacIs(adapter, HWA_TUNDRO_MAC_T105)) {
        adapter->OffloadCapabilities = 0x5FFFE05D;
    } else {
        adapter->OffloadCapabilities = 0x0FFFE05D;
    }
    return HWA_SUCCESS;
}

// Sixteen low bits set, the same for every MAC type.
u32 _HwaTundroGetMsixVectorMask(HWA_ADAPTER_HANDLE handle) {
    (void)handle;
    return 0xFFFF;
}

u32 _HwaTundroGetReceiveAddressCount(HWA_ADAPTER_HANDLE handle) {
    HWA_TUNDRO_ADAPTER_INTERFACE* iface = _HwaTundroInterfaceOf(handle);
    return iface != NULL ? iface->hw.mac.num_rar_entries : 0;
}

HWA_STATUS _HwaTundroSetTransmitOffloadContext(HWA_ADAPTER_HANDLE handle, HWA_TX_OFFLOAD_CONTEXT* context) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaHandleToAdapterStructure(handle);
    if (adapter == NULL || context == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // Changed when anything but the header flags, the payload length and the flag itself differs.
    HWA_TX_OFFLOAD_CONTEXT oldValue = adapter->TxOffloadContext;
    // Works on copies, so clearing the ignored fields touches neither the stored context nor the
    // caller's.
    HWA_TX_OFFLOAD_CONTEXT newValue = *context;
    oldValue.HeaderFlags = newValue.HeaderFlags = 0;
    oldValue.PayloadLength = newValue.PayloadLength = 0;
    oldValue.ContextChanged = newValue.ContextChanged = 0;
    // Compares raw bytes, any padding included, so a context that was not zeroed before being
    // filled may count as changed.
    const bool changed = std::memcmp(&oldValue, &newValue, sizeof oldValue) != 0;
    adapter->TxOffloadContext = *context;
    // The flag is only ever raised here. When nothing relevant differs, the stored context keeps
    // the flag value the caller passed in.
    if (changed) {
        adapter->TxOffloadContext.ContextChanged = 1;
    }
    return HWA_SUCCESS;
}

// ---- chip identification ------------------------------------------------------------------------------

namespace {

// Cuts `width` bits out of the raw value and mirrors them: a 4-bit field holding 0001 becomes
// 1000, that is 8. The width must not exceed 32, as the field is narrowed to 32 bits.
u32 ReversedField(u64 raw, u32 shift, u32 width) {
    const u64 mask = (u64(1) << width) - 1;
    return HwaReverseBits(u32((raw >> shift) & mask), width);
}

// Top bit of a mirrored 7-bit field, which is the lowest bit of that field in the raw value.
constexpr u32 kChipIdFlagBit = 0x40;

// Reads the pair (0 when either read fails) and decodes it by the generation's layout.
HWA_STATUS GetChipIdentification(HWA_ADAPTER_HANDLE handle, void* record, bool t101) {
    if (!_HwaIsAdapterHandleValid(handle, __FILE__, __LINE__)) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (record == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    const u32 low = _HwaReadMacReg(handle, t101 ? HWA_TUNDRO_FUSE_LOW_T101 : HWA_TUNDRO_FUSE_LOW);
    const u32 high = _HwaReadMacReg(handle, t101 ? HWA_TUNDRO_FUSE_HIGH_T101 : HWA_TUNDRO_FUSE_HIGH);
    const u64 raw = u64(high) << 32 | low;
    // Checked before the record is touched, so an empty pair leaves it as the caller set it up.
    if (raw == 0) {
        return HWA_NOT_IMPLEMENTED;
    }
    auto* id = static_cast<HWA_TUNDRO_CHIP_ID*>(record);
    id->raw = raw;
    id->id_field_a = u8(ReversedField(raw, 0, 2));
    id->id_field_b = u8(ReversedField(raw, 2, 4));
    id->id_field_c = u8(ReversedField(raw, 6, 6));
    if (t101) {
        id->id_field_d = u16(ReversedField(raw, 12, 10));
        // One mirrored 14-bit range holds two fields: the upper ten bits go to E and the lower
        // four to F. A value of 0x123 gives E 0x12 and F 3.
        const u32 e = ReversedField(raw, 22, 14);
        id->id_field_e = e / 16;
        id->id_field_f = u8(e & 0xF);
        const u32 g = ReversedField(raw, 36, 7);
        id->id_field_g_flag = (g & kChipIdFlagBit) != 0 ? 1 : 0;
        id->id_field_g = u8(g & ~kChipIdFlagBit);
        const u32 h = ReversedField(raw, 43, 7);
        id->id_field_h_flag = (h & kChipIdFlagBit) != 0 ? 1 : 0;
        id->id_field_h = u8(h & ~kChipIdFlagBit);
        id->id_field_i = u8(ReversedField(raw, 50, 1));
    } else {
        // This layout has no field F, so that member keeps whatever the caller put there.
        id->id_field_d = u16(ReversedField(raw, 26, 5));
        id->id_field_e = ReversedField(raw, 31, 26);
        id->id_field_g = u8(ReversedField(raw, 13, 6));
        // The flag is the raw bit just below its six value bits: 12 under 13 to 18, and 19 under
        // 20 to 25. The t101 layout has the same arrangement, but there flag and value are
        // mirrored together and then split.
        id->id_field_g_flag = u8((raw >> 12) & 1);
        id->id_field_h = u8(ReversedField(raw, 20, 6));
        id->id_field_h_flag = u8((raw >> 19) & 1);
        id->id_field_i = u8(ReversedField(raw, 63, 1));
    }
    // The valid mark is only set, never cleared. A caller telling the two outcomes apart by the
    // record must zero it beforehand.
    if (id->id_field_b >= 6 && id->id_field_b <= 12) {
        id->valid = 1;
        return HWA_SUCCESS;
    }
    return HWA_NOT_IMPLEMENTED;
}

} // namespace

HWA_STATUS _HwaTundroGetChipIdentification(HWA_ADAPTER_HANDLE handle, void* record) {
    return GetChipIdentification(handle, record, false);
}

HWA_STATUS _HwaTundroT101GetChipIdentification(HWA_ADAPTER_HANDLE handle, void* record) {
    return GetChipIdentification(handle, record, true);
}

// ---- the traffic-class arbiter ------------------------------------------------------------------------

namespace {

constexpr u32 kTrafficClasses = 8;
// Priority c in 3-bit field c.
constexpr u32 kIdentityPriorityMap = 0xFAC688;

// The packet-buffer split of the queue set-up, when its group is there.
void SplitFifos(HWA_TUNDRO_ADAPTER_INTERFACE* iface, HWA_ADAPTER_HANDLE handle, u32 mode) {
    if (iface->path_ops.SetTxFifoSize != NULL) {
        (void)iface->path_ops.SetTxFifoSize(handle, mode);
    }
    if (iface->path_ops.SetRxFifoSize != NULL) {
        (void)iface->path_ops.SetRxFifoSize(handle, mode);
    }
}

// Switches between one traffic class and eight, splitting the FIFOs first in both directions. The
// class count is stored before the handle is checked, so the caller gets 8 even on failure or when
// switching off.
HWA_STATUS SetDceArbiterMode(HWA_ADAPTER_HANDLE handle, BOOLEAN on, u32* trafficClasses, bool t101) {
    if (trafficClasses != NULL) {
        *trafficClasses = kTrafficClasses;
    }
    if (!_HwaIsAdapterHandleValid(handle, __FILE__, __LINE__)) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    HWA_TUNDRO_ADAPTER_INTERFACE* iface = _HwaTundroInterfaceOf(handle);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (!on) {
        SplitFifos(iface, handle, 0);
        if (t101) {
            (void)_HwaModifyMacReg(handle, TUNDRO_T101_TX_ARBITER, 0, TUNDRO_TX_ARBITER_ONE_CLASS);
            (void)_HwaModifyMacReg(handle, TUNDRO_T101_RX_ARBITER, TUNDRO_T101_RX_ARBITER_ENABLE, 0);
        } else {
            (void)_HwaModifyMacReg(handle, TUNDRO_TX_ARBITER_SWITCH, 0, TUNDRO_TX_ARBITER_ONE_CLASS);
            // A zero map puts priority 0 to 7 all in class 0, the only class left.
            _HwaWriteMacReg(handle, TUNDRO_RTRUP2TC, 0);
            _HwaWriteMacReg(handle, TUNDRO_RTTUP2TC, 0);
        }
        (void)HwaFreeReceiveResources(handle);
        (void)HwaSetCurrentTxQueue(handle, 0);
        (void)HwaSetCurrentRxQueue(handle, 0);
        return HWA_SUCCESS;
    }
    SplitFifos(iface, handle, 1);
    if (t101) {
        (void)_HwaModifyMacReg(handle, TUNDRO_T101_TX_ARBITER, TUNDRO_TX_ARBITER_ONE_CLASS, 0);
        (void)_HwaModifyMacReg(handle, TUNDRO_T101_RX_ARBITER, 0, TUNDRO_T101_RX_ARBITER_ENABLE);
    } else {
        (void)_HwaModifyMacReg(handle, TUNDRO_TX_ARBITER_SWITCH, TUNDRO_TX_ARBITER_ONE_CLASS, 0);
        (void)_HwaModifyMacReg(handle, TUNDRO_MRQC, 0, 0x2);
        (void)_HwaModifyMacReg(handle, TUNDRO_TX_ARBITER_CTL, 0, TUNDRO_TX_ARBITER_DCB);
    }
    (void)HwaSetTxDescriptorType(handle, 0);
    (void)HwaSetRxDescriptorType(handle, 1);
    HWA_STATUS status = HWA_SUCCESS;
    // Selects the first queue of every class in turn, so class 7's queues are the current ones
    // afterwards. Each pass overwrites the status.
    for (u32 c = 0; c < kTrafficClasses; c++) {
        u32 tx = 0;
        u32 rx = 0;
        // On the t101 the queues start at even steps, up to transmit 28 and receive 56. Elsewhere
        // the transmit starts are 0, 32, 64, 80, 96, 104, 112 and 120, because the higher classes
        // own fewer queues, while receive runs in steps of 16 up to 112.
        if (t101) {
            tx = 4 * c;
            rx = 8 * c;
        } else {
            // Two classes of 32 queues, two of 16, four of 8.
            tx = c <= 1 ? 32 * c : c < 4 ? 16 * c + 32 : 8 * c + 64;
            rx = 16 * c;
        }
        (void)HwaSetCurrentTxQueue(handle, tx);
        status = HwaSetCurrentRxQueue(handle, rx);
    }
    // The t101 path has no priority maps to write, matching the switch-off path, which resets them
    // only for the other MACs.
    if (!t101) {
        _HwaWriteMacReg(handle, TUNDRO_RTRUP2TC, kIdentityPriorityMap);
        _HwaWriteMacReg(handle, TUNDRO_RTTUP2TC, kIdentityPriorityMap);
    }
    return status;
}

} // namespace

HWA_STATUS _HwaTundroSetDceArbiterMode(HWA_ADAPTER_HANDLE handle, BOOLEAN on, u32* trafficClasses) {
    return SetDceArbiterMode(handle, on, trafficClasses, false);
}

HWA_STATUS _HwaTundroT101SetDceArbiterMode(HWA_ADAPTER_HANDLE handle, BOOLEAN on, u32* trafficClasses) {
    return SetDceArbiterMode(handle, on, trafficClasses, true);
}
