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

HWA_TUNDRO_ADAPTER_INTERFACE* InterfaceOf(HWA_ADAPTER_HANDLE handle) {
    return _HwaTundroGetInterface(_HwaHandleToAdapterStructure(handle));
}

bool MacIs(const HWA_ADAPTER_STRUCTURE* adapter, HWA_TUNDRO_MAC_TYPE mac) {
    return _HwaTundroGetLibraryMacType(adapter) == mac;
}

u32 Rd(HWA_ADAPTER_HANDLE handle, u32 reg) {
    return _HwaReadMacReg(handle, reg);
}

void Wr(HWA_ADAPTER_HANDLE handle, u32 reg, u32 value) {
    (void)HwaWriteMacRegister32(handle, reg, value);
}

u64 Rd64(HWA_ADAPTER_HANDLE handle, u32 low, u32 high) {
    const u64 l = Rd(handle, low);
    return l | (u64(Rd(handle, high)) << 32);
}

// Adds the statistics registers to the counters; `older` is a t101 of a revision other than 0.
void AccumulateStatistics(HWA_ADAPTER_HANDLE handle, u64* s, bool older) {
    static const u32 kGood[3] = {0x4004, 0x4008, 0x4010};
    static const u32 kBad[3] = {0x4034, 0x4038, 0x4040};
    for (u32 i = 0; i < 3; i++) {
        s[1 + i] += Rd(handle, kGood[i]);
        s[13 + i] += Rd(handle, kBad[i]);
    }
    s[16] += Rd(handle, 0x3F60);
    s[17] += Rd(handle, older ? 0xCF60 : 0x41A4);
    s[18] += Rd(handle, 0x3F68);
    s[19] += Rd(handle, older ? 0xCF68 : 0x41A8);
    u64 missed = 0;
    for (u32 c = 0; c < 8; c++) {
        const u32 value = Rd(handle, 0x3FA0 + 4 * c);
        s[5 + c] += value;
        missed += value;
        s[20 + c] += Rd(handle, 0x3F00 + 4 * c);
        s[36 + c] += Rd(handle, 0x3F20 + 4 * c);
        s[64 + c] += Rd(handle, 0x3FC0 + 4 * c);
        s[28 + c] += Rd(handle, (older ? 0xCF00 : 0x4140) + 4 * c);
        s[44 + c] += Rd(handle, (older ? 0xCF20 : 0x4160) + 4 * c);
    }
    if (older) {
        s[4] += missed;
    }
    for (u32 i = 0; i < 6; i++) {
        s[52 + i] += Rd(handle, 0x405C + 4 * i);
    }
    const u32 r4074 = Rd(handle, 0x4074);
    const u32 r4078 = Rd(handle, 0x4078);
    const u32 r407c = Rd(handle, 0x407C);
    if (older) {
        // These count missed packets in too; take them out where the register allows it.
        s[58] += r4074 >= missed ? r4074 - missed : r4074;
        s[60] += r407c >= r4078 ? r407c - r4078 : r407c;
    } else {
        s[58] += r4074;
        s[60] += r407c;
    }
    s[59] += r4078;
    s[61] += Rd(handle, 0x4080);
    if (older) {
        s[62] += Rd(handle, 0x408C);
        s[63] += Rd(handle, 0x4094);
        s[79] += Rd(handle, 0x40C4);
    } else {
        s[62] += Rd64(handle, 0x4088, 0x408C);
        s[63] += Rd64(handle, 0x4090, 0x4094);
        s[79] += Rd64(handle, 0x40C0, 0x40C4);
    }
    for (u32 i = 0; i < 6; i++) {
        s[72 + i] += Rd(handle, 0x40A4 + 4 * i);
    }
    s[78] += Rd(handle, 0xCF90);
    for (u32 i = 0; i < 8; i++) {
        s[82 + i] += Rd(handle, 0x40D8 + 4 * i);
    }
    s[90] += Rd(handle, 0x4120);
    const HWA_ADAPTER_STRUCTURE* adapter = _HwaHandleToAdapterStructure(handle);
    const bool t101 = MacIs(adapter, HWA_TUNDRO_MAC_T101);
    const bool t101rev0 = t101 && adapter->RevisionId == 0;
    for (u32 q = 0; q < 16; q++) {
        s[91 + q] += Rd(handle, 0x1030 + 64 * q);
        s[123 + q] += Rd(handle, 0x1034 + 64 * q);
        s[107 + q] += Rd(handle, 0x6030 + 64 * q);
        s[139 + q] += Rd(handle, (t101rev0 || older) ? 0x6034 + 64 * q : 0x8700 + 8 * q);
    }
}

HWA_STATUS GetStatistics(HWA_ADAPTER_HANDLE handle, void* buffer, u32 length, bool t101Variant) {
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
    if (adapter->Functions.UpdateTotalPacketCounts != NULL) {
        (void)adapter->Functions.UpdateTotalPacketCounts(handle, TRUE, TRUE);
    }
    if (adapter->Functions.GetHwStatFailures != NULL) {
        (void)adapter->Functions.GetHwStatFailures(handle);
    }
    const bool older = t101Variant && adapter->RevisionId != 0;
    AccumulateStatistics(handle, iface->statistics, older);
    if (!t101Variant && MacIs(adapter, HWA_TUNDRO_MAC_T104) && !iface->hw.mac.limited_platform) {
        // Two PHY counters, the second read first: 16 bits low, then the high part.
        u16 low = 0;
        u16 high = 0;
        if (tundro_read_phy_reg(&iface->hw, 59408, 3, &low) == TUNDRO_SUCCESS &&
            tundro_read_phy_reg(&iface->hw, 59409, 3, &high) == TUNDRO_SUCCESS) {
            iface->statistics[195] += (u64(high & 0x1F) << 16) | low;
        }
        if (tundro_read_phy_reg(&iface->hw, 0xE820, 3, &low) == TUNDRO_SUCCESS &&
            tundro_read_phy_reg(&iface->hw, 0xE821, 3, &high) == TUNDRO_SUCCESS) {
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
    HWA_TUNDRO_ADAPTER_INTERFACE* iface = InterfaceOf(handle);
    if (iface == NULL || value == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    if (dwordIndex >= 0x40000000u) {
        return HWA_PARAMETER_INVALID;
    }
    u32 address = dwordIndex * 4;
    if (address >= _HwaTundroGetFifoSize(handle)) {
        return HWA_PARAMETER_INVALID;
    }
    u32 control = 0;
    u32 data = 0;
    if (address < iface->rx_packet_buffer_size) {
        control = 0x3600;
        data = 0x3610 + (address % (t101 ? 16u : 32u));
        address &= 0x7FFF0;
    } else {
        address -= iface->rx_packet_buffer_size;
        control = 0xC600;
        data = 0xC610 + (address % 16u);
        address &= 0x7FFF0;
        if (MacIs(_HwaHandleToAdapterStructure(handle), HWA_TUNDRO_MAC_T102)) {
            address *= 2;
        }
    }
    if (write) {
        Wr(handle, control, address);
        Wr(handle, data, *value);
        Wr(handle, control, address | 0x80000000u);
    } else {
        Wr(handle, control, address | 0x40000000u);
        *value = Rd(handle, data);
    }
    return HWA_SUCCESS;
}

} // namespace

HWA_STATUS _HwaTundroGetAdapterStatistics(HWA_ADAPTER_HANDLE handle, void* buffer, u32 length) {
    return GetStatistics(handle, buffer, length, false);
}

HWA_STATUS _HwaTundroT101GetAdapterStatistics(HWA_ADAPTER_HANDLE handle, void* buffer, u32 length) {
    return GetStatistics(handle, buffer, length, true);
}

HWA_STATUS _HwaTundroClearAdapterStatistics(HWA_ADAPTER_HANDLE handle) {
    if (!_HwaIsAdapterHandleValid(handle, __FILE__, __LINE__)) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    HWA_TUNDRO_ADAPTER_INTERFACE* iface = InterfaceOf(handle);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    (void)tundro_clear_hw_cntrs(&iface->hw);
    std::memset(iface->statistics, 0, sizeof(iface->statistics));
    return HWA_SUCCESS;
}

u32 _HwaTundroGetFifoSize(HWA_ADAPTER_HANDLE handle) {
    HWA_TUNDRO_ADAPTER_INTERFACE* iface = InterfaceOf(handle);
    return iface != NULL ? iface->tx_packet_buffer_size + iface->rx_packet_buffer_size : 0;
}

HWA_STATUS _HwaTundroReadFifo32(HWA_ADAPTER_HANDLE handle, u32 dwordIndex, u32* value) {
    return FifoAccess(handle, dwordIndex, value, false, false);
}

HWA_STATUS _HwaTundroWriteFifo32(HWA_ADAPTER_HANDLE handle, u32 dwordIndex, u32 value) {
    return FifoAccess(handle, dwordIndex, &value, true, false);
}

HWA_STATUS _HwaTundroT101ReadFifo32(HWA_ADAPTER_HANDLE handle, u32 dwordIndex, u32* value) {
    return FifoAccess(handle, dwordIndex, value, false, true);
}

HWA_STATUS _HwaTundroT101WriteFifo32(HWA_ADAPTER_HANDLE handle, u32 dwordIndex, u32 value) {
    return FifoAccess(handle, dwordIndex, &value, true, true);
}

HWA_STATUS _HwaTundroGetFifoBoundaries(HWA_ADAPTER_HANDLE handle, u32 kind, u32* first, u32* end) {
    HWA_TUNDRO_ADAPTER_INTERFACE* iface = InterfaceOf(handle);
    if (iface == NULL || first == NULL || end == NULL) {
        return HWA_PARAMETER_INVALID;
    }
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
    HWA_TUNDRO_ADAPTER_INTERFACE* iface = InterfaceOf(handle);
    return iface != NULL ? iface->pb_first_region_size + iface->pb_second_region_size : 0;
}

HWA_STATUS _HwaTundroGetPacketBufferPartition(HWA_ADAPTER_HANDLE handle, u32 secondRegion, u32* first,
                                              u32* end) {
    HWA_TUNDRO_ADAPTER_INTERFACE* iface = InterfaceOf(handle);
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

HWA_STATUS _HwaTundroT101ReadPacketBuffer32(HWA_ADAPTER_HANDLE handle, u32 dwordIndex, u32* value) {
    if (!_HwaIsAdapterHandleValid(handle, __FILE__, __LINE__) || value == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_TUNDRO_ADAPTER_INTERFACE* iface = InterfaceOf(handle);
    if (iface == NULL || dwordIndex >= _HwaTundroGetPacketBufferSize(handle) / 4) {
        return HWA_PARAMETER_INVALID;
    }
    const u32 f = iface->pb_first_region_size / 4;
    u32 control = 0x2F08;
    u32 mask = 0xFF8007FF;
    u32 data = 0x2F10;
    u32 index = dwordIndex;
    if (index >= f) {
        index -= f;
        control = 0x7F08;
        mask = 0xFFC007FF;
        data = 0x7F10;
    }
    Wr(handle, control, (Rd(handle, control) & mask) | ((index / 4) << 11) | 0x800000);
    for (u32 i = 0; i < 10; i++) {
        if ((Rd(handle, control) & 0x800000) == 0) {
            break;
        }
        HwaDelayMicroseconds(10);
    }
    *value = Rd(handle, data + (index & 3) * 4);
    return HWA_SUCCESS;
}

HWA_STATUS _HwaTundroReadPacketBuffer32(HWA_ADAPTER_HANDLE handle, u32 dwordIndex, u32* value) {
    HWA_TUNDRO_ADAPTER_INTERFACE* iface = InterfaceOf(handle);
    if (iface == NULL || value == NULL || dwordIndex >= _HwaTundroGetPacketBufferSize(handle) / 4) {
        return HWA_PARAMETER_INVALID;
    }
    if (dwordIndex < HWA_TUNDRO_PB_MEMORY1_ENTRIES) {
        // The indirect window's address word: the line in bits 7:0 (540 / 4 lines), the entry within
        // the line in bits 9:8 and the memory number from bit 12.
        const u32 line = dwordIndex / HWA_TUNDRO_PB_MEMORY1_DIVISOR;
        const u32 entry = dwordIndex % HWA_TUNDRO_PB_MEMORY1_DIVISOR;
        Wr(handle, 0x2F30, line | (entry << 8) | (1u << 12));
        HwaDelayMicroseconds(10);
        *value = Rd(handle, 0x2F34);
        return HWA_SUCCESS;
    }
    const u32 j = dwordIndex - iface->pb_first_region_size / 4;
    Wr(handle, 0x82CC, j / 4);
    for (u32 i = 0; i < 100; i++) {
        HwaDelayMicroseconds(1);
        if (Rd(handle, 0x82CC) & 0x80000000u) {
            break;
        }
    }
    *value = Rd(handle, 0x82B0 + (j & 3) * 4);
    return HWA_SUCCESS;
}

HWA_STATUS _HwaTundroUpdateMaxPacketSize(HWA_ADAPTER_HANDLE handle) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaHandleToAdapterStructure(handle);
    if (adapter == NULL) {
        return 0;
    }
    u32 size = MacIs(adapter, HWA_TUNDRO_MAC_T101) ? 8128u : 0x3E00u;
    const u32 limit = HwaGetMaxContiguousMemorySize();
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

u32 _HwaTundroGetMsixVectorMask(HWA_ADAPTER_HANDLE handle) {
    (void)handle;
    return 0xFFFF;
}

u32 _HwaTundroGetReceiveAddressCount(HWA_ADAPTER_HANDLE handle) {
    HWA_TUNDRO_ADAPTER_INTERFACE* iface = InterfaceOf(handle);
    return iface != NULL ? iface->hw.mac.num_rar_entries : 0;
}

HWA_STATUS _HwaTundroSetTransmitOffloadContext(HWA_ADAPTER_HANDLE handle, HWA_TX_OFFLOAD_CONTEXT* context) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaHandleToAdapterStructure(handle);
    if (adapter == NULL || context == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // Changed when anything but the header flags, the payload length and the flag itself differs.
    HWA_TX_OFFLOAD_CONTEXT oldValue = adapter->TxOffloadContext;
    HWA_TX_OFFLOAD_CONTEXT newValue = *context;
    oldValue.HeaderFlags = newValue.HeaderFlags = 0;
    oldValue.PayloadLength = newValue.PayloadLength = 0;
    oldValue.ContextChanged = newValue.ContextChanged = 0;
    const bool changed = std::memcmp(&oldValue, &newValue, sizeof oldValue) != 0;
    adapter->TxOffloadContext = *context;
    if (changed) {
        adapter->TxOffloadContext.ContextChanged = 1;
    }
    return HWA_SUCCESS;
}

// ---- chip identification ------------------------------------------------------------------------------

namespace {

u32 ReversedField(u64 raw, u32 shift, u32 width) {
    const u64 mask = (u64(1) << width) - 1;
    return HwaReverseBits(u32((raw >> shift) & mask), width);
}

constexpr u32 kChipIdFlagBit = 0x40;

// Reads the pair (0 when either read fails) and decodes it by the generation's layout.
HWA_STATUS GetChipIdentification(HWA_ADAPTER_HANDLE handle, void* record, bool t101) {
    if (!_HwaIsAdapterHandleValid(handle, __FILE__, __LINE__)) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (record == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    const u32 low = Rd(handle, t101 ? HWA_TUNDRO_FUSE_LOW_T101 : HWA_TUNDRO_FUSE_LOW);
    const u32 high = Rd(handle, t101 ? HWA_TUNDRO_FUSE_HIGH_T101 : HWA_TUNDRO_FUSE_HIGH);
    const u64 raw = u64(high) << 32 | low;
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
        id->id_field_d = u16(ReversedField(raw, 26, 5));
        id->id_field_e = ReversedField(raw, 31, 26);
        id->id_field_g = u8(ReversedField(raw, 13, 6));
        id->id_field_g_flag = u8((raw >> 12) & 1);
        id->id_field_h = u8(ReversedField(raw, 20, 6));
        id->id_field_h_flag = u8((raw >> 19) & 1);
        id->id_field_i = u8(ReversedField(raw, 63, 1));
    }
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
// t101: the transmit arbiter's switch (bit 6 set: one class) and the receive arbiter's enable.
constexpr u32 kT101TxArbiter = 0x3D00;
constexpr u32 kT101RxArbiter = 0x50A0;
// Later generations: the transmit arbiter's switch, the transmit DCB enables and the transmit user-priority
// map (the receive side's are TUNDRO_MRQC and TUNDRO_RTRUP2TC).
constexpr u32 kTxArbiter = 0x2430;
constexpr u32 kTxDcbControl = 0x8120;
constexpr u32 kTxUserPriorityMap = 0xC800;
constexpr u32 kOneClassBit = 0x40;
// Priority c in 3-bit field c.
constexpr u32 kIdentityPriorityMap = 0xFAC688;

void SetBits(HWA_ADAPTER_HANDLE handle, u32 reg, u32 bits, bool on) {
    const u32 value = Rd(handle, reg);
    Wr(handle, reg, on ? value | bits : value & ~bits);
}

// The packet-buffer split of the queue set-up, when its group is there.
void SplitFifos(HWA_TUNDRO_ADAPTER_INTERFACE* iface, HWA_ADAPTER_HANDLE handle, u32 mode) {
    if (iface->path_ops.SetTxFifoSize != NULL) {
        (void)iface->path_ops.SetTxFifoSize(handle, mode);
    }
    if (iface->path_ops.SetRxFifoSize != NULL) {
        (void)iface->path_ops.SetRxFifoSize(handle, mode);
    }
}

HWA_STATUS SetDceArbiterMode(HWA_ADAPTER_HANDLE handle, BOOLEAN on, u32* trafficClasses, bool t101) {
    if (trafficClasses != NULL) {
        *trafficClasses = kTrafficClasses;
    }
    if (!_HwaIsAdapterHandleValid(handle, __FILE__, __LINE__)) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    HWA_TUNDRO_ADAPTER_INTERFACE* iface = InterfaceOf(handle);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (!on) {
        SplitFifos(iface, handle, 0);
        if (t101) {
            SetBits(handle, kT101TxArbiter, kOneClassBit, true);
            SetBits(handle, kT101RxArbiter, 0x80000000u, false);
        } else {
            SetBits(handle, kTxArbiter, kOneClassBit, true);
            Wr(handle, TUNDRO_RTRUP2TC, 0);
            Wr(handle, kTxUserPriorityMap, 0);
        }
        (void)HwaFreeReceiveResources(handle);
        (void)HwaSetCurrentTxQueue(handle, 0);
        (void)HwaSetCurrentRxQueue(handle, 0);
        return HWA_SUCCESS;
    }
    SplitFifos(iface, handle, 1);
    if (t101) {
        SetBits(handle, kT101TxArbiter, kOneClassBit, false);
        SetBits(handle, kT101RxArbiter, 0x80000000u, true);
    } else {
        SetBits(handle, kTxArbiter, kOneClassBit, false);
        SetBits(handle, TUNDRO_MRQC, 0x2, true);
        SetBits(handle, kTxDcbControl, 0xD, true);
    }
    (void)HwaSetTxDescriptorType(handle, 0);
    (void)HwaSetRxDescriptorType(handle, 1);
    HWA_STATUS status = HWA_SUCCESS;
    for (u32 c = 0; c < kTrafficClasses; c++) {
        u32 tx = 0;
        u32 rx = 0;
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
    if (!t101) {
        Wr(handle, TUNDRO_RTRUP2TC, kIdentityPriorityMap);
        Wr(handle, kTxUserPriorityMap, kIdentityPriorityMap);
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
