// Statistics, packet-buffer split and FIFO word access of the gigabit adapter: the clear-on-read
// counters folded into the interface record's 84 64-bit counters, the receive/transmit split of the
// packet buffer and the maximum packet size derived from it, and dword access to packet-buffer memory
// (through the FIFO window, the g124's paged window, or the g125's line-access registers).
#include <cstring>

#include "device_api.h"
#include "device_api2.h"
#include "hwadebug.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "kelto_adapter.h"
#include "kelto_i.h"
#include "kelto_mactypes.h"
#include "kelto_txrx.h"
#include "shared/vesk_api.h"
#include "shared/vesk_regs.h"

namespace {

// Which library MAC types read a statistics row.
enum class StatWhen : u8 {
    All,
    FromG102NotG129Silicon, // the g102 class, but not the g129 and g130
    FromG102,
    FromG102BeforeG124, // the g102 class up to the g124 class
    FromG124,
    FromG104,
};

// Each row pairs a register, or a register pair, with the slot it is added to. Counter indexes the
// interface record's Statistics array directly and nothing checks its range, so a new row must
// stay below 84; the highest slot used here is 76.
struct StatRow {
    u8 Counter;
    u32 Low;
    u32 High; // 0: a 32-bit counter; otherwise the high register of a 64-bit pair
    // Decides per MAC type whether the row is read, so that one register offset can feed different
    // counters on different parts: 0x403C goes to counter 13 before the g124 class and to counter
    // 64 from it on.
    StatWhen When;
};

// The counters in the order GetAdapterStatistics reads them (after the total-packet and error counters
// of the unit control). Register offsets are the controller's statistics block.
constexpr StatRow kStatRows[] = {
    {29, 0x4080, 0, StatWhen::All},
    {6, 0x4018, 0, StatWhen::All},
    {7, 0x401C, 0, StatWhen::All},
    {8, 0x4020, 0, StatWhen::All},
    {9, 0x4028, 0, StatWhen::All},
    {10, 0x4030, 0, StatWhen::All},
    {44, 0x40D8, 0, StatWhen::All},
    {45, 0x40DC, 0, StatWhen::All},
    {46, 0x40E0, 0, StatWhen::All},
    {47, 0x40E4, 0, StatWhen::All},
    {48, 0x40E8, 0, StatWhen::All},
    {49, 0x40EC, 0, StatWhen::All},
    {50, 0x40F0, 0, StatWhen::All},
    {51, 0x40F4, 0, StatWhen::All},
    {16, 0x404C, 0, StatWhen::All},
    {18, 0x4054, 0, StatWhen::All},
    {41, 0x40C8, 0x40CC, StatWhen::All},
    {31, 0x4090, 0x4094, StatWhen::All},
    {11, 0x4034, 0, StatWhen::FromG102NotG129Silicon},
    {52, 0x40F8, 0, StatWhen::FromG102},
    {53, 0x40FC, 0, StatWhen::FromG102},
    {26, 0x4074, 0, StatWhen::All},
    {2, 0x4008, 0, StatWhen::All},
    {12, 0x4038, 0, StatWhen::All},
    {4, 0x4010, 0, StatWhen::All},
    {5, 0x4014, 0, StatWhen::All},
    {14, 0x4040, 0, StatWhen::All},
    {15, 0x4048, 0, StatWhen::All},
    {17, 0x4050, 0, StatWhen::All},
    {19, 0x4058, 0, StatWhen::All},
    {20, 0x405C, 0, StatWhen::All},
    {21, 0x4060, 0, StatWhen::All},
    {22, 0x4064, 0, StatWhen::All},
    {23, 0x4068, 0, StatWhen::All},
    {24, 0x406C, 0, StatWhen::All},
    {25, 0x4070, 0, StatWhen::All},
    {27, 0x4078, 0, StatWhen::All},
    {28, 0x407C, 0, StatWhen::All},
    {32, 0x40A0, 0, StatWhen::All},
    {33, 0x40A4, 0, StatWhen::All},
    {34, 0x40A8, 0, StatWhen::All},
    {35, 0x40AC, 0, StatWhen::All},
    {36, 0x40B0, 0, StatWhen::All},
    {30, 0x4088, 0x408C, StatWhen::All},
    {40, 0x40C0, 0x40C4, StatWhen::All},
    {3, 0x400C, 0, StatWhen::FromG102},
    {13, 0x403C, 0, StatWhen::FromG102BeforeG124},
    {63, 0x402C, 0, StatWhen::FromG124},
    {64, 0x403C, 0, StatWhen::FromG124},
    {65, 0x4044, 0, StatWhen::FromG124},
    {66, 0x40FC, 0, StatWhen::FromG124},
    {67, 0x4104, 0, StatWhen::FromG124},
    {68, 0x4108, 0, StatWhen::FromG124},
    {69, 0x410C, 0, StatWhen::FromG124},
    {70, 0x4110, 0, StatWhen::FromG124},
    {71, 0x411C, 0, StatWhen::FromG124},
    {72, 0x4118, 0, StatWhen::FromG124},
    {73, 0x4124, 0, StatWhen::FromG124},
    {74, 0x4128, 0x412C, StatWhen::FromG124},
    {75, 0x4130, 0x4134, StatWhen::FromG124},
    {76, 0x4138, 0, StatWhen::FromG124},
    {37, 0x40B4, 0, StatWhen::FromG104},
    {38, 0x40B8, 0, StatWhen::FromG104},
    {39, 0x40BC, 0, StatWhen::FromG104},
};

// This is the size of both the copy handed to callers and the memset that clears the record: 84
// counters of 8 bytes give 672. Changing the count changes the buffer length that callers must
// supply, which the assertion below catches.
constexpr u32 kStatisticsBytes = HWA_KELTO_STATISTICS_COUNT * sizeof(u64);
static_assert(kStatisticsBytes == 672, "the statistics record is 672 bytes");

constexpr u32 kMaxPacketBound = 16367;
// Taken off the smaller packet-buffer part to get the largest packet. A part must be larger than
// this before it is used as a bound, or the unsigned subtraction would wrap.
constexpr u32 kPacketOverhead = 17;
constexpr u32 kJumboBound = 9216;
constexpr u32 kQefBound = 1500;
constexpr u32 kKb = 1024;
// Serves two ways: mode 1 gives this much to receive, while mode 2 leaves this much for transmit
// and gives receive the rest.
constexpr u32 kRxMinimumKb = 8;
// In bytes, unlike the KB figures around it: 0x5800 is 22528, or 22 KB.
constexpr u32 kG117FifoLimit = 0x5800;
// Clears the low four bits to find the start of a 16-byte line: 0x1237 becomes 0x1230. It must
// agree with kLineDwords, since 4 dwords of 4 bytes make one line.
constexpr u32 kFifoLineMask = ~0xFu;
constexpr u32 kLineDwords = 4;

// The tests go by capability class rather than by comparing MAC numbers, so a row's reach follows
// the capability table. A value outside the enumerators falls through to false and its row is
// skipped.
bool StatApplies(StatWhen when, u32 mac) {
    switch (when) {
    case StatWhen::All:
        return true;
    case StatWhen::FromG102NotG129Silicon:
        return _HwaKeltoMacHas(mac, HWA_KELTO_CAP_G102_CLASS) &&
               !_HwaKeltoMacHas(mac, HWA_KELTO_CAP_G129_SILICON);
    case StatWhen::FromG102:
        return _HwaKeltoMacHas(mac, HWA_KELTO_CAP_G102_CLASS);
    // Shutting out the g124 class keeps this condition and FromG124 from both holding, so 0x403C
    // is read once per pass and its count lands in one counter.
    case StatWhen::FromG102BeforeG124:
        return _HwaKeltoMacHas(mac, HWA_KELTO_CAP_G102_CLASS) &&
               !_HwaKeltoMacHas(mac, HWA_KELTO_CAP_G124_CLASS);
    case StatWhen::FromG124:
        return _HwaKeltoMacHas(mac, HWA_KELTO_CAP_G124_CLASS);
    case StatWhen::FromG104:
        return _HwaKeltoMacHas(mac, HWA_KELTO_CAP_G104_CLASS);
    }
    return false;
}

// Receive and transmit allocations of PBA in bytes (32-bit sums).
u32 PbaRxBytes(u32 pba) {
    return (pba & VESK_PBA_RX_ALLOC_MASK) * kKb;
}
// The shift has no mask after it, so every bit above the receive half counts as transmit size. A
// register that reads all ones therefore gives a large size, not zero.
u32 PbaTxBytes(u32 pba) {
    return (pba >> VESK_PBA_TX_SHIFT) * kKb;
}

// The g125's three packet-buffer regions in bytes: each register holds two sizes in KB.
struct G125Regions {
    u32 Rx;
    u32 Tx;
    // Stays 0 when the caller did not ask for it. Choosing a region does not need it, because any
    // offset past Rx + Tx belongs to the third region.
    u32 Third;
};
// Adds the field in the low bits to the one 16 bits higher, both cut to the same mask, and turns
// KB into bytes. With mask 0x3F, 0x00020022 gives 34 + 2 = 36 KB, or 36864 bytes.
u32 TwoFields(u32 value, u32 mask) {
    return ((value & mask) + ((value >> 16) & mask)) * kKb;
}
// The registers are read afresh on each call and nothing is cached, so sizes and offsets follow
// the split in force at that moment.
G125Regions ReadG125Regions(HWA_ADAPTER_STRUCTURE* adapter, bool third) {
    G125Regions r{};
    r.Rx = TwoFields(_HwaReadMacReg(adapter, VESK_RXPBS_G125), 0x7Fu);
    r.Tx = TwoFields(_HwaReadMacReg(adapter, VESK_TXPBS_G125), 0x3Fu);
    r.Third = third ? TwoFields(_HwaReadMacReg(adapter, VESK_PBS3_G125), 0x1Fu) : 0;
    return r;
}

// Region, line offset and control word of a g125 FIFO byte offset. The third region's line offset is
// rounded down to its 16-byte line like the other two: the data register picks the dword of the line.
u32 G125Control(const G125Regions& r, u32 byteOffset) {
    u32 region = 0;
    u32 line = 0;
    if (byteOffset < r.Rx) {
        line = byteOffset & kFifoLineMask;
    } else if (byteOffset < r.Rx + r.Tx) {
        region = 1;
        line = (byteOffset - r.Rx) & kFifoLineMask;
    } else {
        // There is no upper check here: the callers must have tested the index against the FIFO
        // size first.
        region = 2;
        line = (byteOffset - (r.Rx + r.Tx)) & kFifoLineMask;
    }
    // The control word carries the access flag from the start. The write path later reuses the
    // same word with that flag exchanged for the write flag.
    return (region << VESK_FIFO_CTRL_REGION_SHIFT) | (line & VESK_FIFO_CTRL_OFFSET_MASK) |
           VESK_FIFO_CTRL_ACCESS;
}

} // namespace

// ---- statistics
// ----------------------------------------------------------------------------------------------

HWA_STATUS _HwaKeltoGetAdapterStatistics(HWA_ADAPTER_HANDLE handle, void* buffer, u32 length) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    HWA_KELTO_ADAPTER_INTERFACE* iface = adapter != NULL ? _HwaKeltoGetInterface(adapter) : NULL;
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    const u32 mac = _HwaKeltoGetLibraryMacType(adapter);
    (void)_HwaKeltoUpdateTotalPacketCounts(handle, TRUE, TRUE);
    (void)_HwaKeltoGetHwStatFailures(handle);
    // The counters are folded in before the buffer is checked. A call with a null or short buffer
    // still collects the hardware counts, and they stay in the record for the next call.
    for (const StatRow& row : kStatRows) {
        if (!StatApplies(row.When, mac)) {
            continue;
        }
        // A 64-bit counter is put together from two reads: a low half of 0x10 and a high half of 1
        // make 0x100000010. The cast to 64 bits must come before the shift, since shifting a
        // 32-bit value by 32 is undefined.
        u64 value = _HwaReadMacReg(adapter, row.Low);
        if (row.High != 0) {
            value += static_cast<u64>(_HwaReadMacReg(adapter, row.High)) << 32;
        }
        // Adds instead of assigning, because reading a register clears it: each read yields just
        // what was counted since the last one, and the running total lives in this array.
        iface->Statistics[row.Counter] += value;
    }
    if (buffer == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // A longer buffer is accepted, and its bytes past 672 are left untouched.
    if (length < kStatisticsBytes) {
        return HWA_NOT_ENOUGH_SPACE;
    }
    std::memcpy(buffer, iface->Statistics, kStatisticsBytes);
    return HWA_SUCCESS;
}

HWA_STATUS _HwaKeltoClearAdapterStatistics(HWA_ADAPTER_HANDLE handle) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    HWA_KELTO_ADAPTER_INTERFACE* iface = adapter != NULL ? _HwaKeltoGetInterface(adapter) : NULL;
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    // Both places that hold counts must be emptied. If the hardware registers kept theirs, the
    // next statistics read would add the old counts to the zeroed record.
    vesk_clear_hw_cntrs(&iface->Hw);
    std::memset(iface->Statistics, 0, kStatisticsBytes);
    return HWA_SUCCESS;
}

// ---- packet-buffer split and maximum packet size
// -------------------------------------------------------------

namespace {

// What the default packet-buffer split says, by its receive part.
const char* PacketBufferSplitMessage(u32 rxKb) {
    // The receive size alone selects the text, and the transmit sizes are fixed wording rather
    // than values read back. A new default split needs its own case here.
    switch (rxKb) {
    case 40:
        return "Setting PBA to 40k Rx, 24k TX.\n";
    case 32:
        return "Setting PBA to 32k Rx, 16k TX.\n";
    case 24:
        return "Setting PBA to 24k Rx, 16k TX.\n";
    case 20:
        return "Setting PBA to 20k Rx, 20k TX.\n";
    case 19:
        return "Setting PBA to 19k Rx, 13k TX.\n";
    case 18:
        return "Setting PBA to 18k Rx, 14k TX.\n";
    case 16:
        return "Setting PBA to 16k Rx, 16k TX.\n";
    case 10:
        return "Setting PBA to 10k Rx, 10k TX - enabling ERT @ 2k segments\n";
    case 6:
        return "Setting PBA to 6k Rx, 18k TX - enabling ERT @ 2k segments\n";
    default:
        return "PBA no match for mactype, leaving at default.\n";
    }
}

} // namespace

// Mode 1 sets the smallest receive part, mode 2 the largest, and any other value the default for
// the MAC type. Every path that has an interface record ends by recomputing the maximum packet
// size, even when the split was left alone.
HWA_STATUS _HwaKeltoSetPacketBufferAllocation(HWA_ADAPTER_HANDLE handle, s32 mode) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    HWA_KELTO_ADAPTER_INTERFACE* iface = adapter != NULL ? _HwaKeltoGetInterface(adapter) : NULL;
    if (iface == NULL) {
        return HWA_SUCCESS;
    }
    const u32 mac = _HwaKeltoGetLibraryMacType(adapter);
    // Test devices and the g125 class keep their split. The g125 class holds its sizes in
    // registers of its own, which ReadG125Regions reads, and not in PBA.
    if (!iface->Hw.mac.test_device && !_HwaKeltoMacHas(mac, HWA_KELTO_CAP_G125_CLASS)) {
        if (mode == 1) {
            HwaMaskedDebugPrint(HWA_DEBUG_INIT, "Setting PBA to 0x%08x RX Min\n", kRxMinimumKb);
            (void)HwaWriteMacRegister32(adapter, VESK_PBA, kRxMinimumKb);
        } else if (mode == 2) {
            const u32 size = HwaGetFifoSize(adapter);
            HwaMaskedDebugPrint(HWA_DEBUG_INIT, "Part has a 0x%08x sized FIFO\n", size);
            // Zero would also fail the range test in the next branch; it is caught here so that
            // the log can tell an unset size from one that does not fit.
            if (size == 0) {
                HwaMaskedDebugPrint(HWA_DEBUG_INIT,
                                    "ERROR: FIFO Size not set in _HwaKeltoGetFifoSize, not changing PBA\n");
            } else if (size / kKb < kRxMinimumKb || size / kKb - kRxMinimumKb > VESK_PBA_RX_ALLOC_MASK) {
                // The size comes from the hardware: one that leaves no room for the transmit minimum would
                // wrap below zero, and one whose receive part overflows the receive field (a PBA that reads
                // all ones) would spill into the bits above it. Either way the split is left as it is.
                HwaMaskedDebugPrint(HWA_DEBUG_INIT,
                                    "ERROR: FIFO Size 0x%08x does not fit a PBA split, not changing PBA\n",
                                    size);
            } else {
                // The size is in bytes and PBA takes KB. A 48 KB FIFO (0xC000) gives 48 - 8 = 40
                // KB for receive.
                const u32 value = size / kKb - kRxMinimumKb;
                HwaMaskedDebugPrint(HWA_DEBUG_INIT, "Setting PBA to 0x%08x RX Max\n", value);
                (void)HwaWriteMacRegister32(adapter, VESK_PBA, value);
            }
        } else if (mac == HWA_KELTO_MAC_G105 && adapter->IoBase == 0) {
            // The g105's default split needs its I/O ports: without them nothing is set or said.
        } else {
            // A default of 0 means the MAC type has none: PBA is not written, and the message
            // below says that it stays as it was.
            const u32 value = _HwaKeltoMacLayout(mac).DefaultRxPacketBufferKb;
            if (value != 0) {
                // On these parts the hub's packet-buffer size is set first, and then the split is
                // written.
                if (_HwaKeltoMacHas(mac, HWA_KELTO_CAP_HUB_PACKET_BUFFER_SIZE)) {
                    (void)HwaWriteMacRegister32(adapter, VESK_HUB_PBS, VESK_HUB_PBS_G117);
                }
                (void)HwaWriteMacRegister32(adapter, VESK_PBA, value);
            }
            HwaMaskedDebugPrint(HWA_DEBUG_INIT, "%s", PacketBufferSplitMessage(value));
        }
    }
    (void)_HwaKeltoUpdateMaxPacketSize(handle);
    return HWA_SUCCESS;
}

// Starts from the smaller of the contiguous-memory limit and 16367, then lowers it by the split
// and by the part's own caps. The result goes into the adapter's MaxPacketSize, while the returned
// value is the starting limit. It must run again after any change to PBA, as the allocation
// function above does.
HWA_STATUS _HwaKeltoUpdateMaxPacketSize(HWA_ADAPTER_HANDLE handle) {
    const u32 contiguous = HwaGetMaxContiguousMemorySize();
    const u32 limit = contiguous < kMaxPacketBound ? contiguous : kMaxPacketBound;
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    HWA_KELTO_ADAPTER_INTERFACE* iface = adapter != NULL ? _HwaKeltoGetInterface(adapter) : NULL;
    if (iface == NULL) {
        return limit;
    }
    const u32 mac = _HwaKeltoGetLibraryMacType(adapter);
    bool transmitOnly = false;
    if (_HwaKeltoIsHubMacType(mac)) {
        // A nonzero hub size field takes the receive part out of the comparison below, leaving the
        // transmit part alone to bound the packet.
        transmitOnly = (_HwaReadMacReg(adapter, VESK_HUB_PBS) & VESK_HUB_PBS_MASK) != 0;
    }
    u32 size = limit;
    // The g125 class skips this step because PBA does not describe its split, so its size comes
    // from the limit and the caps below.
    if (!_HwaKeltoMacHas(mac, HWA_KELTO_CAP_G125_CLASS)) {
        const u32 pba = _HwaReadMacReg(adapter, VESK_PBA);
        const u32 rx = static_cast<u16>(PbaRxBytes(pba));
        const u32 tx = static_cast<u16>(PbaTxBytes(pba));
        HwaMaskedDebugPrint(HWA_DEBUG_INIT, "RxPba is 0x%x, TxPba is 0x%x\n", rx, tx);
        // A packet has to fit in both parts, so the smaller one decides. With a limit of 16367, a
        // split of 10 KB and 10 KB gives 10240 - 17 = 10223, while 32 KB and 16 KB changes
        // nothing, since 16384 is not below the limit.
        const u32 bound = transmitOnly ? tx : (rx < tx ? rx : tx);
        // A bound that cannot hold a packet's overhead (an allocation that reads 0) sets no bound: the
        // size stays the contiguous-buffer limit instead of wrapping below zero.
        if (bound < size && bound > kPacketOverhead) {
            size = bound - kPacketOverhead;
        }
    }
    // This cap and the next apply after the split and can lower the size but not raise it: the
    // 10223 of a 10 KB split becomes 9216 on a g116-class part.
    if (_HwaKeltoMacHas(mac, HWA_KELTO_CAP_G116_CLASS) && size > kJumboBound) {
        size = kJumboBound;
    }
    // Both conditions are needed: a hub MAC with another PHY type keeps the larger size.
    if (_HwaKeltoIsHubMacType(mac) && iface->Hw.phy.type == vesk_phy_qef && size > kQefBound) {
        size = kQefBound;
    }
    adapter->MaxPacketSize = size;
    return limit;
}

// ---- FIFO access
// ----------------------------------------------------------------------------------------------

u32 _HwaKeltoGetFifoSize(HWA_ADAPTER_HANDLE handle) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    HWA_KELTO_ADAPTER_INTERFACE* iface = adapter != NULL ? _HwaKeltoGetInterface(adapter) : NULL;
    if (iface == NULL) {
        return 0;
    }
    const u32 pba = _HwaReadMacReg(adapter, VESK_PBA);
    u32 size = PbaRxBytes(pba) + PbaTxBytes(pba);
    // The g117 is capped whatever its PBA adds up to: parts of 16 KB and 16 KB make 32768, which
    // is returned as 22528.
    if (iface->Hw.mac.type == vesk_g117 && size > kG117FifoLimit) {
        size = kG117FifoLimit;
    }
    return size;
}

// The index counts dwords from the start of the packet buffer, with receive memory first, the same
// unit that _HwaKeltoGetFifoBoundaries returns.
HWA_STATUS _HwaKeltoReadFifo32(HWA_ADAPTER_HANDLE handle, u32 index, u32* value) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    // The pointer tests come first, so the size is not asked for without an adapter. A size of 0
    // rejects every index.
    if (adapter == NULL || value == NULL || index >= HwaGetFifoSize(handle) / 4) {
        return HWA_PARAMETER_INVALID;
    }
    const u32 offset = 4 * index;
    if (_HwaKeltoGetLibraryMacType(adapter) == HWA_KELTO_MAC_G124) {
        // The g124 shows one page of the buffer at a time. The page must be selected before the
        // window is read, and nothing else may change it between the two steps.
        const u32 page = offset / VESK_FIFO_PAGE_SIZE_G124;
        (void)HwaWriteMacRegister32(adapter, VESK_FIFO_PAGE_G124, page);
        return HwaReadMacRegister32(adapter, VESK_FIFO_WINDOW + (offset - VESK_FIFO_PAGE_SIZE_G124 * page),
                                    value);
    }
    return HwaReadMacRegister32(adapter, VESK_FIFO_WINDOW + offset, value);
}

HWA_STATUS _HwaKeltoWriteFifo32(HWA_ADAPTER_HANDLE handle, u32 index, u32 value) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL || index >= HwaGetFifoSize(handle) / 4) {
        return HWA_PARAMETER_INVALID;
    }
    const u32 offset = 4 * index;
    if (_HwaKeltoGetLibraryMacType(adapter) != HWA_KELTO_MAC_G124) {
        return HwaWriteMacRegister32(adapter, VESK_FIFO_WINDOW + offset, value);
    }
    // The g124's window takes whole 16-byte lines: read the other three dwords, then write all four.
    const u32 page = offset / VESK_FIFO_PAGE_SIZE_G124;
    (void)HwaWriteMacRegister32(adapter, VESK_FIFO_PAGE_G124, page);
    const u32 inPage = offset - VESK_FIFO_PAGE_SIZE_G124 * page;
    // The line start is worked out inside the page, as the window addresses are. For an in-page
    // offset of 0x24 the line begins at 0x20.
    const u32 line = inPage & kFifoLineMask;
    u32 dwords[kLineDwords] = {};
    for (u32 i = 0; i < kLineDwords; i++) {
        // The target dword is filled from the argument and not read. With offset 0x24, slot 1
        // takes the new value and slots 0, 2 and 3 are read back, so that writing the line returns
        // the neighbours as they were.
        if (line + 4 * i == inPage) {
            dwords[i] = value;
        } else {
            (void)HwaReadMacRegister32(adapter, VESK_FIFO_WINDOW + line + 4 * i, &dwords[i]);
        }
    }
    HWA_STATUS status = HWA_SUCCESS;
    // The write-back starts after all the reads are done and goes in ascending order within the
    // page selected above, so the page register must not change during either loop.
    for (u32 i = 0; i < kLineDwords; i++) {
        status = HwaWriteMacRegister32(adapter, VESK_FIFO_WINDOW + line + 4 * i, dwords[i]);
    }
    return status;
}

// Gives a half-open range in dwords: end is the first index past the region. With 32 KB receive
// and 16 KB transmit, region 0 is 0 to 0x2000, and any other region number gives 0x2000 to 0x3000.
HWA_STATUS _HwaKeltoGetFifoBoundaries(HWA_ADAPTER_HANDLE handle, u32 region, u32* first, u32* end) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL || first == NULL || end == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    const u32 pba = _HwaReadMacReg(adapter, VESK_PBA);
    const u32 rx = PbaRxBytes(pba);
    if (region == 0) {
        *first = 0;
        *end = rx / 4;
    } else {
        *first = rx / 4;
        *end = (rx + PbaTxBytes(pba)) / 4;
    }
    return HWA_SUCCESS;
}

u32 _HwaKeltoGetFifoSizeG125(HWA_ADAPTER_HANDLE handle) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return 0;
    }
    // The third region is read here because the total has to cover it; the result is in bytes,
    // like that of _HwaKeltoGetFifoSize.
    const G125Regions r = ReadG125Regions(adapter, true);
    return r.Rx + r.Tx + r.Third;
}

HWA_STATUS _HwaKeltoGetFifoBoundariesG125(HWA_ADAPTER_HANDLE handle, u32 region, u32* first, u32* end) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL || first == NULL || end == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    const G125Regions r = ReadG125Regions(adapter, true);
    // Region 0 is receive and region 2 the third one; any other number gets transmit. The ranges
    // adjoin, each starting where the one before it ends, in the order G125Control uses.
    if (region == 0) {
        *first = 0;
        *end = r.Rx / 4;
    } else if (region == 2) {
        *first = (r.Rx + r.Tx) / 4;
        *end = (r.Rx + r.Tx + r.Third) / 4;
    } else {
        *first = r.Rx / 4;
        *end = (r.Rx + r.Tx) / 4;
    }
    return HWA_SUCCESS;
}

HWA_STATUS _HwaKeltoReadFifo32G125(HWA_ADAPTER_HANDLE handle, u32 index, u32* value) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    // The product is formed in 64 bits so that a huge index cannot wrap past the check: 0x40000000
    // times 4 is 0 in 32 bits and would pass. Once it has passed, 4 * index fits in 32 bits for
    // the call below.
    if (adapter == NULL || value == NULL || 4ull * index >= HwaGetFifoSize(handle)) {
        return HWA_PARAMETER_INVALID;
    }
    // The control word has to be written before the data register is read, since it selects the
    // region and line. The low two bits of the index then pick one of the four data registers:
    // index 0x2005 reads the second, at offset 4.
    const u32 control = G125Control(ReadG125Regions(adapter, false), 4 * index);
    (void)HwaWriteMacRegister32(adapter, VESK_FIFO_CTRL_G125, control);
    return HwaReadMacRegister32(adapter, VESK_FIFO_DATA_G125 + 4 * (index & 3), value);
}

HWA_STATUS _HwaKeltoWriteFifo32G125(HWA_ADAPTER_HANDLE handle, u32 index, u32 value) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL || 4ull * index >= HwaGetFifoSize(handle)) {
        return HWA_PARAMETER_INVALID;
    }
    // A write takes three steps in a fixed order: select the line with the access flag, put the
    // dword into its data register, then write the control word again with the write flag. The
    // line must stay selected throughout, so no other FIFO access may come in between.
    const u32 control = G125Control(ReadG125Regions(adapter, false), 4 * index);
    (void)HwaWriteMacRegister32(adapter, VESK_FIFO_CTRL_G125, control);
    (void)HwaWriteMacRegister32(adapter, VESK_FIFO_DATA_G125 + 4 * (index & 3), value);
    // Region and line are kept from the first control word and just the flags change, so the write
    // goes to the line that was selected above.
    return HwaWriteMacRegister32(adapter, VESK_FIFO_CTRL_G125,
                                 (control & ~VESK_FIFO_CTRL_ACCESS) | VESK_FIFO_CTRL_WRITE);
}
