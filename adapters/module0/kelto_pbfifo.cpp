// Packet-buffer and FIFO access of the newer gigabit parts, for the diagnostics' FIFO pattern test and
// register scripts: the packet buffer of the g124 and later (a paged window per side, sized by the queue
// counts), the FIFO of the g126 to g128 (size codes, a region field in the line-access control) and of
// the g129 on (regions laid out by KB fields, one line address over all of them), and the FIFO test-mode
// switch.
#include "device_api.h"
#include "device_api2.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "kelto_adapter.h"
#include "kelto_eeprom.h"
#include "kelto_i.h"
#include "kelto_mactypes.h"
#include "shared/vesk_regs.h"

namespace {

constexpr u32 kKb = 1024;
constexpr u32 kLineBytes = 16;
constexpr u32 kLineMask = ~(kLineBytes - 1);
constexpr u32 kLineDwords = 4;
// The end of region 4 of the g126 FIFO, in dwords: the whole receive memory of the chip.
constexpr u32 kG126Region4EndDwords = 0x9200;

// Bytes by size code (the g126's 0x2404, 0x3404 and the NVM port words): receive and transmit columns.
struct SizeCode {
    u32 Rx;
    u32 Tx;
};
constexpr SizeCode kSizeCodes[] = {
    {0x9000, 0x5000},   {0x12000, 0xA000}, {0x24000, 0x14000}, {0x400, 0x400},
    {0x800, 0x800},     {0x1000, 0x1000},  {0x2000, 0x2000},   {0x4000, 0x4000},
    {0x8C00, 0x4C00},   {0x11800, 0x9800}, {0x23000, 0x13000},
};
constexpr u32 kSizeCodeCount = sizeof(kSizeCodes) / sizeof(kSizeCodes[0]);

u32 RxBytesOfCode(u32 code) {
    return code < kSizeCodeCount ? kSizeCodes[code].Rx : 0;
}
u32 TxBytesOfCode(u32 code) {
    return code < kSizeCodeCount ? kSizeCodes[code].Tx : 0;
}

// The NVM word of each port's size code, and the bit of 0x5B30 that enables the port.
constexpr u16 kPortSizeWords[] = {VESK_NVM_PB_SIZE_PORT0, VESK_NVM_PB_SIZE_PORT1, VESK_NVM_PB_SIZE_PORT2,
                                  VESK_NVM_PB_SIZE_PORT3};
constexpr u32 kPortEnableBits[] = {VESK_FUNC_STATE_PORT0, VESK_FUNC_STATE_PORT1, VESK_FUNC_STATE_PORT2,
                                   VESK_FUNC_STATE_PORT3};
constexpr u32 kPorts = sizeof(kPortSizeWords) / sizeof(kPortSizeWords[0]);

// Lines per transmit and per receive queue; none on the g125's virtual function.
struct Geometry {
    u32 TxLines;
    u32 RxLines;
};
Geometry GeometryOf(u32 mac) {
    if (mac == HWA_KELTO_MAC_G125_VF) {
        return {0, 0};
    }
    if (_HwaKeltoMacHas(mac, HWA_KELTO_CAP_G126_CLASS)) {
        return {24, 16};
    }
    if (_HwaKeltoMacHas(mac, HWA_KELTO_CAP_G125_CLASS)) {
        return {32, 32};
    }
    return {64, 64};
}

u32 RxPartBytes(HWA_ADAPTER_HANDLE handle, const Geometry& g) {
    return HwaGetReceiveQueueCount(handle) * kLineBytes * g.RxLines;
}

// The g129's four regions in address order, in bytes.
struct G129Regions {
    u32 A; // region 0
    u32 B; // region 4
    u32 C; // region 1
    u32 D; // region 3
    u32 Total() const { return A + B + C + D; }
};
G129Regions ReadG129Regions(HWA_ADAPTER_HANDLE handle) {
    const u32 rx = _HwaReadMacReg(handle, VESK_RXPBS_G125);
    const u32 tx = _HwaReadMacReg(handle, VESK_TXPBS_G125);
    G129Regions r{};
    r.A = (rx & VESK_PBS_G129_FIELD_MASK) * kKb;
    r.B = ((rx >> VESK_RXPBS_G129_REGION4_SHIFT) & VESK_PBS_G129_FIELD_MASK) * kKb;
    u32 sum = 0;
    for (u32 i = 0; i < VESK_TXPBS_G129_FIELDS; i++) {
        sum += (tx >> (6 * i)) & VESK_PBS_G129_FIELD_MASK;
    }
    r.C = sum * kKb;
    r.D = ((tx >> VESK_TXPBS_G129_REGION3_SHIFT) & VESK_PBS_G129_FIELD_MASK) * kKb;
    return r;
}

// Loads the line with byte address `line` and reads dword `index mod 4` of it (the g126 control word
// carries the region too).
HWA_STATUS ReadThroughLine(HWA_ADAPTER_HANDLE handle, u32 control, u32 index, u32* value) {
    (void)HwaWriteMacRegister32(handle, VESK_FIFO_CTRL_G125, control | VESK_FIFO_CTRL_ACCESS);
    return HwaReadMacRegister32(handle, VESK_FIFO_DATA_G125 + 4 * (index % kLineDwords), value);
}

// Loads the line, replaces one dword and stores the line back.
HWA_STATUS WriteThroughLine(HWA_ADAPTER_HANDLE handle, u32 control, u32 index, u32 value) {
    (void)HwaWriteMacRegister32(handle, VESK_FIFO_CTRL_G125, control | VESK_FIFO_CTRL_ACCESS);
    (void)HwaWriteMacRegister32(handle, VESK_FIFO_DATA_G125 + 4 * (index % kLineDwords), value);
    return HwaWriteMacRegister32(handle, VESK_FIFO_CTRL_G125, control | VESK_FIFO_CTRL_WRITE);
}

// The byte offset of a dword index, without wrapping: an index whose byte offset passes 4 GB is beyond
// every FIFO instead of landing near its start.
u64 ByteOffset(u32 index) {
    return 4ull * index;
}

} // namespace

// ---- packet buffer (library MAC 60 and above)
// ---------------------------------------------------------------

u32 _HwaKeltoGetPacketBufferSize(HWA_ADAPTER_HANDLE handle) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return 0;
    }
    const Geometry g = GeometryOf(_HwaKeltoGetLibraryMacType(adapter));
    return HwaGetTransmitQueueCount(handle) * kLineBytes * g.TxLines + RxPartBytes(handle, g);
}

HWA_STATUS _HwaKeltoGetPacketBufferPartition(HWA_ADAPTER_HANDLE handle, u32 transmit, u32* first, u32* end) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (first == NULL || end == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // The g125's virtual function has no geometry: the bound the receive size would give stays unset.
    const bool geometry = _HwaKeltoGetLibraryMacType(adapter) != HWA_KELTO_MAC_G125_VF;
    const Geometry g = GeometryOf(_HwaKeltoGetLibraryMacType(adapter));
    if (transmit == 0) {
        *first = 0;
        if (geometry) {
            *end = RxPartBytes(handle, g) / 4;
        }
    } else {
        if (geometry) {
            *first = RxPartBytes(handle, g) / 4;
        }
        *end = HwaGetPacketBufferSize(handle) / 4;
    }
    return geometry ? HWA_SUCCESS : HWA_NOT_IMPLEMENTED;
}

HWA_STATUS _HwaKeltoReadPacketBuffer32(HWA_ADAPTER_HANDLE handle, u32 index, u32* value) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (value == NULL || index >= HwaGetPacketBufferSize(handle) / 4) {
        return HWA_PARAMETER_INVALID;
    }
    u32 rxFirst = 0;
    u32 rxEnd = 0;
    (void)HwaGetPacketBufferPartition(handle, 0, &rxFirst, &rxEnd);
    u32 offset = index;
    u32 pageRegister = VESK_PB_PAGE_RX;
    u32 window = VESK_PB_WINDOW_RX;
    if (index >= rxEnd) {
        offset = index - rxEnd;
        pageRegister = VESK_PB_PAGE_TX;
        window = VESK_PB_WINDOW_TX;
    }
    const u32 page = _HwaReadMacReg(handle, pageRegister) & ~VESK_PB_PAGE_MASK;
    if (_HwaKeltoAdapterHas(adapter, HWA_KELTO_CAP_G126_CLASS)) {
        offset += _HwaKeltoGetPortNumber(handle) * VESK_PB_PORT_DWORDS;
    }
    (void)HwaWriteMacRegister32(handle, pageRegister, page | (offset / VESK_PB_WINDOW_DWORDS));
    (void)HwaReadMacRegister32(handle, window + 4 * (offset % VESK_PB_WINDOW_DWORDS), value);
    return HWA_SUCCESS;
}

// ---- FIFO of the g126 to g128
// -------------------------------------------------------------------------------

u32 _HwaKeltoGetRxPacketBufferSize(HWA_ADAPTER_HANDLE handle) {
    return RxBytesOfCode(_HwaReadMacReg(handle, VESK_RXPBS_G125));
}

u32 _HwaKeltoGetTxPacketBufferSize(HWA_ADAPTER_HANDLE handle) {
    return TxBytesOfCode(_HwaReadMacReg(handle, VESK_TXPBS_G125));
}

u32 _HwaKeltoGetPacketBufferSizeFromNvm(HWA_ADAPTER_HANDLE handle, u32 port) {
    if (port >= kPorts) {
        return 0;
    }
    u16 word = 0;
    if (HwaReadEeprom16(handle, kPortSizeWords[port], &word) != HWA_SUCCESS) {
        word = 0; // a failed read counts as code 0
    }
    return RxBytesOfCode((word & VESK_NVM_PB_SIZE_CODE_MASK) >> VESK_NVM_PB_SIZE_CODE_SHIFT);
}

u32 _HwaKeltoGetEnabledPortsBufferSize(HWA_ADAPTER_HANDLE handle) {
    const u32 enabled = _HwaReadMacReg(handle, VESK_FUNC_STATE);
    u32 size = 0;
    for (u32 port = 0; port < kPorts; port++) {
        if ((enabled & kPortEnableBits[port]) != 0) {
            size += _HwaKeltoGetPacketBufferSizeFromNvm(handle, port);
        }
    }
    return size;
}

u32 _HwaKeltoGetFifoSizeG126(HWA_ADAPTER_HANDLE handle) {
    if (_HwaAdapterOf(handle) == NULL) {
        return 0;
    }
    return _HwaKeltoGetRxPacketBufferSize(handle) + _HwaKeltoGetTxPacketBufferSize(handle);
}

HWA_STATUS _HwaKeltoGetFifoBoundariesG126(HWA_ADAPTER_HANDLE handle, u32 region, u32* first, u32* end) {
    if (_HwaAdapterOf(handle) == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (first == NULL || end == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    const u32 rx = _HwaKeltoGetRxPacketBufferSize(handle);
    if (region == 0) {
        *first = 0;
        *end = rx / 4;
    } else if (region == 4) {
        *first = _HwaKeltoGetEnabledPortsBufferSize(handle) / 4;
        *end = kG126Region4EndDwords;
    } else {
        *first = rx / 4;
        *end = rx / 4 + _HwaKeltoGetTxPacketBufferSize(handle) / 4;
    }
    return HWA_SUCCESS;
}

HWA_STATUS _HwaKeltoReadFifo32ExG126(HWA_ADAPTER_HANDLE handle, u32 region, u32 index, u32* value) {
    if (_HwaAdapterOf(handle) == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    const u64 b = ByteOffset(index);
    if (value == NULL || b >= HwaGetFifoSize(handle)) {
        return HWA_PARAMETER_INVALID;
    }
    const u32 port = _HwaKeltoGetPortNumber(handle);
    const u32 bytes = static_cast<u32>(b);
    u32 line = 0;
    u32 field = 0;
    if (region == 0) {
        line = (bytes & kLineMask) + _HwaKeltoGetRxPacketBufferSize(handle) * port;
    } else if (region == 4) {
        line = bytes & kLineMask;
    } else {
        // The transmit-side regions start after the receive part: an index inside it would wrap below the
        // region's start and reach an unrelated line.
        const u32 rx = _HwaKeltoGetRxPacketBufferSize(handle);
        if (bytes < rx) {
            return HWA_PARAMETER_INVALID;
        }
        line = ((bytes - rx) & kLineMask) + _HwaKeltoGetTxPacketBufferSize(handle) * port;
        field = region;
    }
    const u32 control = (field << VESK_FIFO_CTRL_REGION_SHIFT) | (line & VESK_FIFO_CTRL_LINE_MASK_G126);
    return ReadThroughLine(handle, control, index, value);
}

HWA_STATUS _HwaKeltoReadFifo32G126(HWA_ADAPTER_HANDLE handle, u32 index, u32* value) {
    if (_HwaAdapterOf(handle) == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    const u32 region = ByteOffset(index) >= _HwaKeltoGetRxPacketBufferSize(handle) ? 1 : 0;
    return _HwaKeltoReadFifo32ExG126(handle, region, index, value);
}

HWA_STATUS _HwaKeltoWriteFifo32G126(HWA_ADAPTER_HANDLE handle, u32 index, u32 value) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    HWA_KELTO_ADAPTER_INTERFACE* iface = adapter != NULL ? _HwaKeltoGetInterface(adapter) : NULL;
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    const u64 b = ByteOffset(index);
    if (b >= HwaGetFifoSize(handle)) {
        return HWA_PARAMETER_INVALID;
    }
    const u32 port = iface->Hw.bus.function;
    const u32 bytes = static_cast<u32>(b);
    const u32 rx = _HwaKeltoGetRxPacketBufferSize(handle);
    u32 region = 0;
    u32 line = 0;
    if (bytes < rx) {
        line = (bytes & kLineMask) + rx * port;
    } else {
        region = 1;
        line = ((bytes - rx) & kLineMask) + _HwaKeltoGetTxPacketBufferSize(handle) * port;
    }
    const u32 control = (region << VESK_FIFO_CTRL_REGION_SHIFT) | (line & VESK_FIFO_CTRL_LINE_MASK_G126);
    return WriteThroughLine(handle, control, index, value);
}

// ---- FIFO of the g129, g130 and g131
// ------------------------------------------------------------------------

u32 _HwaKeltoGetRxFifoSizeG129(HWA_ADAPTER_HANDLE handle) {
    return ReadG129Regions(handle).A;
}

u32 _HwaKeltoGetRxFifoRegion4SizeG129(HWA_ADAPTER_HANDLE handle) {
    return ReadG129Regions(handle).B;
}

u32 _HwaKeltoGetTxFifoSizeG129(HWA_ADAPTER_HANDLE handle) {
    return ReadG129Regions(handle).C;
}

u32 _HwaKeltoGetTxFifoRegion3SizeG129(HWA_ADAPTER_HANDLE handle) {
    return ReadG129Regions(handle).D;
}

u32 _HwaKeltoGetFifoSizeG129(HWA_ADAPTER_HANDLE handle) {
    if (_HwaAdapterOf(handle) == NULL) {
        return 0;
    }
    return ReadG129Regions(handle).Total();
}

HWA_STATUS _HwaKeltoGetFifoBoundariesG129(HWA_ADAPTER_HANDLE handle, u32 region, u32* first, u32* end) {
    if (_HwaAdapterOf(handle) == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (first == NULL || end == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    const G129Regions r = ReadG129Regions(handle);
    u32 from = r.Total();
    u32 to = r.Total();
    switch (region) {
    case 0:
        from = 0;
        to = r.A;
        break;
    case 4:
        from = r.A;
        to = r.A + r.B;
        break;
    case 1:
        from = r.A + r.B;
        to = r.A + r.B + r.C;
        break;
    case 3:
        from = r.A + r.B + r.C;
        to = r.Total();
        break;
    default:
        break; // an empty range at the end
    }
    *first = from / 4;
    *end = to / 4;
    return HWA_SUCCESS;
}

HWA_STATUS _HwaKeltoReadFifo32ExG129(HWA_ADAPTER_HANDLE handle, u32 region, u32 index, u32* value) {
    (void)region; // one line address spans every region
    if (_HwaAdapterOf(handle) == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    // The line address keeps only bits 17:4 of the byte offset: an index past the FIFO would read the line
    // it aliases to, so it is refused as the plain read refuses it.
    if (value == NULL || index >= ReadG129Regions(handle).Total() / 4) {
        return HWA_PARAMETER_INVALID;
    }
    (void)ReadThroughLine(handle, (4 * index) & VESK_FIFO_CTRL_LINE_MASK_G129, index, value);
    return HWA_SUCCESS;
}

HWA_STATUS _HwaKeltoAccessFifo32G129(HWA_ADAPTER_HANDLE handle, BOOLEAN write, u32 index, u32* value) {
    if (_HwaAdapterOf(handle) == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (value == NULL || index >= ReadG129Regions(handle).Total() / 4) {
        return HWA_PARAMETER_INVALID;
    }
    const u32 line = (4 * index) & VESK_FIFO_CTRL_LINE_MASK_G129;
    if (write) {
        (void)WriteThroughLine(handle, line, index, *value);
    } else {
        (void)ReadThroughLine(handle, line, index, value);
    }
    return HWA_SUCCESS;
}

HWA_STATUS _HwaKeltoReadFifo32G129(HWA_ADAPTER_HANDLE handle, u32 index, u32* value) {
    return _HwaKeltoAccessFifo32G129(handle, FALSE, index, value);
}

HWA_STATUS _HwaKeltoWriteFifo32G129(HWA_ADAPTER_HANDLE handle, u32 index, u32 value) {
    return _HwaKeltoAccessFifo32G129(handle, TRUE, index, &value);
}

// ---- FIFO test mode (library MAC above 54)
// ------------------------------------------------------------------

HWA_STATUS _HwaKeltoSetFifoTestMode(HWA_ADAPTER_HANDLE handle, BOOLEAN enable) {
    if (_HwaAdapterOf(handle) == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    // Bit 16 of this register is the FIFO test mode (the hub's reset sets it).
    u32 value = 0;
    const HWA_STATUS status = HwaReadMacRegister32(handle, VESK_HUB_REG_100C, &value);
    if (status != HWA_SUCCESS) {
        return status;
    }
    if (enable == 1) {
        value |= VESK_HUB_REG_100C_BIT16;
    } else {
        value &= ~VESK_HUB_REG_100C_BIT16;
    }
    return HwaWriteMacRegister32(handle, VESK_HUB_REG_100C, value);
}
