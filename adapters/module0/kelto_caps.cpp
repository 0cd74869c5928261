// What a gigabit adapter can do, and the registers that are not plain register-window accesses: the
// offload capability word the device layer checks before it lets an offload be switched on, the MSI-X
// vectors the MAC uses, the number of receive-address entries, the circuit-breaker filter registers
// (behind an indirect window on the platform-hub parts) and the decode of the information register pair
// of the g124 class and later.
#include "device_api.h"
#include "device_i.h"
#include "hwadebug.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "kelto_i.h"
#include "kelto_mactypes.h"
#include "shared/vesk_regs.h"

namespace {

// What every type from the g109 on can offload: IPv4 header and TCP checksums, two receive checksum
// offloads and TCP segmentation (0x2055).
constexpr u32 kBaseOffloads = HWA_OFFLOAD_IPV4_CHECKSUM | HWA_OFFLOAD_TCP_CHECKSUM |
                              HWA_OFFLOAD_RX_CHECKSUM_BIT8 | HWA_OFFLOAD_RX_CHECKSUM_BIT9 | HWA_OFFLOAD_TSO;
// The g126 generation on: receive-side scaling, five-tuple filters and the newer checksum offloads.
constexpr u32 kG126Offloads = HWA_OFFLOAD_RSS | HWA_OFFLOAD_FIVE_TUPLE_FILTER | HWA_OFFLOAD_RX_OFFLOAD_BIT11 |
                              HWA_OFFLOAD_L4_HEADER_CHECKSUM;

// MSI-X vectors by MAC type.
constexpr u32 kMsixVectorsG124 = 0xC0000F0Fu;
constexpr u32 kMsixVectorsFive = 0x1Fu;       // the g112 and the g129 class
constexpr u32 kMsixVectorsG125 = 0x01FFFFFFu; // the g125 to the g128, with their virtual functions

// The circuit-breaker window reports done within 50 reads, 2 µs apart.
constexpr u32 kCircuitBreakerPolls = 50;
constexpr u32 kCircuitBreakerPollUs = 2;

// Decoding of the information pair: a valid pair has field B in 6 to 12.
constexpr u8 kInfoFieldBFirst = 6;
constexpr u8 kInfoFieldBLast = 12;
constexpr u32 kInfoFlagBit = 0x40u; // bit 6 of the reversed 7-bit fields G and H

// `width` bits of `raw` from bit `shift`, reversed.
u32 ReversedField(u64 raw, u32 shift, u32 width) {
    return HwaReverseBits(static_cast<u32>(raw >> shift) & ((1u << width) - 1), width);
}

// Polls the window's done bit; true once it is set.
bool CircuitBreakerDone(HWA_ADAPTER_STRUCTURE* adapter) {
    for (u32 poll = 0; poll < kCircuitBreakerPolls; poll++) {
        u32 status = 0;
        if (HwaReadMacRegister32(adapter, VESK_CB_COMMAND_HUB, &status) == HWA_SUCCESS &&
            (status & VESK_CB_DONE) != 0) {
            return true;
        }
        HwaDelayMicroseconds(kCircuitBreakerPollUs);
    }
    return false;
}

} // namespace

HWA_STATUS _HwaKeltoUpdateOffloadCapabilities(HWA_ADAPTER_HANDLE handle) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    const u32 mac = _HwaKeltoGetLibraryMacType(adapter);
    if (!_HwaKeltoMacHas(mac, HWA_KELTO_CAP_G109_CLASS)) {
        return HWA_NOT_IMPLEMENTED;
    }
    u32 word = kBaseOffloads;
    if (_HwaKeltoMacHas(mac, HWA_KELTO_CAP_LANSEAL_OFFLOAD)) {
        word |= HWA_OFFLOAD_LANSEAL;
    }
    if (mac == HWA_KELTO_MAC_G125) {
        word |= HWA_OFFLOAD_IPSEC | HWA_OFFLOAD_BCN;
    }
    if (_HwaKeltoMacHas(mac, HWA_KELTO_CAP_TIMESYNC)) {
        word |= HWA_OFFLOAD_TIMESYNC;
    }
    if (_HwaKeltoMacHas(mac, HWA_KELTO_CAP_G125_FILTERS)) {
        word |= HWA_OFFLOAD_BIT27;
    }
    if (_HwaKeltoMacHas(mac, HWA_KELTO_CAP_G126_CLASS)) {
        word |= kG126Offloads;
    }
    if (_HwaKeltoMacHas(mac, HWA_KELTO_CAP_TUPLE_FILTER_OFFLOAD)) {
        word |= HWA_OFFLOAD_TUPLE_FILTER;
    }
    adapter->OffloadCapabilities = word;
    return HWA_SUCCESS;
}

u32 _HwaKeltoGetMsixVectorMask(HWA_ADAPTER_HANDLE handle) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return 0;
    }
    const u32 mac = _HwaKeltoGetLibraryMacType(adapter);
    if (mac == HWA_KELTO_MAC_G124) {
        return kMsixVectorsG124;
    }
    if (_HwaKeltoMacHas(mac, HWA_KELTO_CAP_MSIX_FIVE_VECTORS)) {
        return kMsixVectorsFive;
    }
    if (_HwaKeltoMacHas(mac, HWA_KELTO_CAP_MSIX_G125_VECTORS)) {
        return kMsixVectorsG125;
    }
    return 0;
}

u32 _HwaKeltoGetReceiveAddressCount(HWA_ADAPTER_HANDLE handle) {
    // The device layer's wrapper has checked the handle; an adapter without its family record (an
    // initialisation that failed early) has no entries.
    HWA_KELTO_ADAPTER_INTERFACE* iface = _HwaKeltoGetInterface(_HwaHandleToAdapterStructure(handle));
    return iface != NULL ? iface->Hw.mac.rar_count : 0;
}

HWA_STATUS _HwaKeltoReadInfoRegisters(HWA_ADAPTER_HANDLE handle, void* record) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (record == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    if (!_HwaKeltoAdapterHas(adapter, HWA_KELTO_CAP_G124_CLASS)) {
        return HWA_NOT_IMPLEMENTED;
    }
    u32 low = 0;
    u32 high = 0;
    // A pair that could not be read is not decoded: its value would be made up.
    HWA_STATUS status = HwaReadMacRegister32(adapter, VESK_INFO_LOW_G124, &low);
    if (status == HWA_SUCCESS) {
        status = HwaReadMacRegister32(adapter, VESK_INFO_HIGH_G124, &high);
    }
    if (status != HWA_SUCCESS) {
        return status;
    }
    if (low == 0 && high == 0) {
        return HWA_NOT_IMPLEMENTED;
    }

    auto* info = static_cast<HWA_KELTO_INFO_RECORD*>(record);
    const u64 raw = static_cast<u64>(high) << 32 | low;
    info->Raw = raw;
    info->FieldA = static_cast<u8>(ReversedField(raw, 0, 2));
    info->FieldB = static_cast<u8>(ReversedField(raw, 2, 4));
    info->FieldC = static_cast<u8>(ReversedField(raw, 6, 6));
    info->FieldD = static_cast<u16>(ReversedField(raw, 12, 10));
    const u32 e = ReversedField(raw, 22, 14);
    info->FieldE = e >> 4;
    info->FieldF = static_cast<u8>(e & 0xFu);
    const u32 g = ReversedField(raw, 36, 7);
    info->FieldGFlag = (g & kInfoFlagBit) != 0 ? TRUE : FALSE;
    info->FieldG = static_cast<u8>(g & ~kInfoFlagBit);
    const u32 h = ReversedField(raw, 43, 7);
    info->FieldHFlag = (h & kInfoFlagBit) != 0 ? TRUE : FALSE;
    info->FieldH = static_cast<u8>(h & ~kInfoFlagBit);
    info->FieldI = static_cast<u8>((raw >> 50) & 1u);

    if (info->FieldB < kInfoFieldBFirst || info->FieldB > kInfoFieldBLast) {
        return HWA_NOT_IMPLEMENTED;
    }
    info->Valid = TRUE;
    return HWA_SUCCESS;
}

HWA_STATUS _HwaKeltoReadCircuitBreakerRegister(HWA_ADAPTER_HANDLE handle, u32 reg, u32* value) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (value == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    if (!_HwaKeltoIsHubMacType(_HwaKeltoGetLibraryMacType(adapter))) {
        return HwaReadMacRegister32(adapter, reg, value);
    }
    (void)HwaWriteMacRegister32(adapter, VESK_CB_ADDRESS_HUB, reg);
    (void)HwaWriteMacRegister32(adapter, VESK_CB_COMMAND_HUB, VESK_CB_COMMAND_READ);
    if (!CircuitBreakerDone(adapter)) {
        return HWA_TIMEOUT_ERROR;
    }
    u32 data = 0;
    const HWA_STATUS status = HwaReadMacRegister32(adapter, VESK_CB_READ_DATA_HUB, &data);
    if (status == HWA_SUCCESS) {
        *value = data;
    }
    return status;
}

HWA_STATUS _HwaKeltoWriteCircuitBreakerRegister(HWA_ADAPTER_HANDLE handle, u32 reg, u32 value) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (!_HwaKeltoIsHubMacType(_HwaKeltoGetLibraryMacType(adapter))) {
        return HwaWriteMacRegister32(adapter, reg, value);
    }
    (void)HwaWriteMacRegister32(adapter, VESK_CB_ADDRESS_HUB, reg);
    (void)HwaWriteMacRegister32(adapter, VESK_CB_WRITE_DATA_HUB, value);
    (void)HwaWriteMacRegister32(adapter, VESK_CB_COMMAND_HUB, VESK_CB_COMMAND_WRITE);
    return CircuitBreakerDone(adapter) ? HWA_SUCCESS : HWA_TIMEOUT_ERROR;
}
