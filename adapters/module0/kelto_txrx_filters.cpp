// Receive filters and queue pools of the gigabit adapter: receive-address entries, the VLAN filter, the
// receive pools of the Vqpool feature (each address entry assigned to a pool), their queue layout, and
// the two-traffic-class arbiter mode of the g125.
#include "device_api.h"
#include "device_api2.h"
#include "devicegen_i.h"
#include "hwadebug.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "kelto_i.h"
#include "kelto_mactypes.h"
#include "kelto_txrx.h"
#include "shared/vesk_api.h"
#include "shared/vesk_mac.h"
#include "shared/vesk_osdep.h"
#include "shared/vesk_regs.h"

namespace {

// The entry index picks one of two address ranges that do not join up: entry 15 sits at 0x5478,
// but entry 16 at 0x54E0, not 0x5480.
constexpr u32 kLowAddressEntries = 16; // entries 0-15 at 0x5400; from 16 on at 0x5460 + 8 x i
constexpr u32 kVlanAllAccepted = 0xFFFFFFFFu;
constexpr u32 kVlanEntryLowIds = 1;    // ids 32-63 refused
// Each table entry covers 32 ids, so entry 127 begins at id 127 x 32 = 4064.
constexpr u32 kVlanEntryHighIds = 127; // ids 4064-4095: only the odd ones
// Bit n stands for the entry's first id plus n, and this pattern sets the odd bits: 4065 (bit 1)
// and 4095 (bit 31) pass, 4064 (bit 0) does not.
constexpr u32 kVlanHighIdsOddOnly = 0xAAAAAAAAu;
// Keeps the lookup inside the 128 entries: an id of 4096 would give entry 128 and wraps to entry 0
// instead of reading a register past the table.
constexpr u32 kVlanIndexMask = 0x7Fu;
// Each 16-bit half holds the size of one buffer in KB: 0x14 is 20 here, 0x20 is 32 below.
constexpr u32 kDceTxBuffers = 0x00140014u; // two 20 KB transmit buffers
constexpr u32 kDceRxBuffers = 0x00200020u; // two 32 KB receive buffers
constexpr u32 kDceTrafficClasses = 2;
// Distance between the first queues of two classes: class 0 starts at queue 0, class 1 at queue 8.
constexpr u32 kDceQueuesPerClass = 8;

// Gives the register of an entry's low word; callers add 4 to reach the high word, which holds the
// last two address bytes, the pool field and the valid bit.
u32 AddressLowRegister(u32 index) {
    return index < kLowAddressEntries ? VESK_RX_ADDR_LOW0 + 8 * index
                                      : VESK_RX_ADDR_EXT_BASE + 8 * (index - 16);
}

struct PoolLayout {
    u32 Pools;
    u32 QueuesPerPool;
    BOOLEAN RssInPool;
};

// A MAC type without a case of its own counts as one pool with one queue. Pools must never be 0,
// because _HwaKeltoEnableRss divides by it.
PoolLayout LayoutOf(u32 mac) {
    switch (mac) {
    case HWA_KELTO_MAC_G118:
        return {2, 2, FALSE};
    case HWA_KELTO_MAC_G124:
        return {4, 1, TRUE};
    case HWA_KELTO_MAC_G125:
        return {8, 2, FALSE};
    case HWA_KELTO_MAC_G126:
    case HWA_KELTO_MAC_G127:
    case HWA_KELTO_MAC_G128:
        return {8, 1, TRUE};
    default:
        return {1, 1, TRUE};
    }
}

} // namespace

// Sets or clears the mode field of the pool control register. On enabling it also deals the
// address entries out to the pools in turn: with 8 pools, entry 7 goes to pool 7 and entry 8 to
// pool 0 again.
HWA_STATUS _HwaKeltoEnableRss(HWA_ADAPTER_HANDLE handle, BOOLEAN enable) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    const u32 mac = _HwaKeltoGetLibraryMacType(adapter);
    const bool g118 = mac == HWA_KELTO_MAC_G118;
    u32 control = _HwaReadMacReg(adapter, VESK_POOL_CTRL);
    // Only the mode field is cleared; the other control bits go back as they were read.
    if (!enable) {
        _HwaWriteMacReg(adapter, VESK_POOL_CTRL,
                        control & ~(g118 ? VESK_POOL_CTRL_MASK_G118 : VESK_POOL_CTRL_MASK));
        return HWA_SUCCESS;
    }
    // The G118 has its own mask and enable value for the mode field, so the two sets must not be
    // mixed.
    if (g118) {
        control = (control & ~VESK_POOL_CTRL_MASK_G118) | VESK_POOL_CTRL_ENABLE_G118;
    } else {
        control = (control & ~VESK_POOL_CTRL_MASK) | VESK_POOL_CTRL_ENABLE;
        _HwaWriteMacReg(adapter, VESK_POOL_CTRL2, 0);
    }
    _HwaWriteMacReg(adapter, VESK_POOL_CTRL, control);
    const u32 pools = LayoutOf(mac).Pools;
    const u32 entries = HwaGetReceiveAddressCount(handle);
    for (u32 i = 0; i < entries; i++) {
        const u32 pool = i % pools;
        const u32 reg = AddressLowRegister(i) + 4;
        u32 high = _HwaReadMacReg(adapter, reg);
        // The pool field has two encodings. G118 and G124 store the pool number, while the G125
        // class has one bit per pool: pool 3 is written as 3 on the former and as 1 << 3 = 8 on
        // the latter. _HwaKeltoGetReceiveAddress must decode the same way.
        if (g118 || mac == HWA_KELTO_MAC_G124) {
            high |= (pool << VESK_RAH_POOL_SHIFT) | VESK_RX_ADDR_VALID;
        } else if (_HwaKeltoMacHas(mac, HWA_KELTO_CAP_G125_CLASS)) {
            high |= (1u << (pool + VESK_RAH_POOL_SHIFT)) | VESK_RX_ADDR_VALID;
        }
        _HwaWriteMacReg(adapter, reg, high);
    }
    return HWA_SUCCESS;
}

HWA_STATUS _HwaKeltoGetVqpoolQueueLayout(HWA_ADAPTER_HANDLE handle, u32* pools, u32* queuesPerPool,
                                         u8* rssInPool) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    const PoolLayout layout = LayoutOf(_HwaKeltoGetLibraryMacType(adapter));
    // Each output is optional; a caller passes NULL for a value it does not want.
    if (pools != NULL) {
        *pools = layout.Pools;
    }
    if (queuesPerPool != NULL) {
        *queuesPerPool = layout.QueuesPerPool;
    }
    if (rssInPool != NULL) {
        *rssInPool = layout.RssInPool;
    }
    return HWA_SUCCESS;
}

HWA_STATUS _HwaKeltoSetReceiveAddress(HWA_ADAPTER_HANDLE handle, u8* address, u32 index) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    HWA_KELTO_ADAPTER_INTERFACE* iface = adapter != NULL ? _HwaKeltoGetInterface(adapter) : NULL;
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    // The shared code places entry `index` by arithmetic alone: an index past the table would land on
    // whatever register follows it (the VLAN table, the pool registers), so it is refused here.
    if (address == NULL || index >= HwaGetReceiveAddressCount(handle)) {
        return HWA_PARAMETER_INVALID;
    }
    // A hub chip refuses an entry the manageability firmware has locked, or one that did not read back:
    // that entry still holds its old address, so the caller must not be told it was set.
    const s32 status = vesk_rar_set(&iface->Hw, address, index);
    if (status == VESK_OK) {
        return HWA_SUCCESS;
    }
    // Only a parameter error from the shared code is passed on as such; any other failure counts
    // as a hardware failure.
    return status == VESK_E_PARAM ? HWA_PARAMETER_INVALID : HWA_HARDWARE_FAILURE;
}

HWA_STATUS _HwaKeltoGetReceiveAddress(HWA_ADAPTER_HANDLE handle, u32 index, u8* address, u32* pool,
                                      u8* valid) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (address == NULL || index >= HwaGetReceiveAddressCount(handle)) {
        return HWA_PARAMETER_INVALID;
    }
    const u32 reg = AddressLowRegister(index);
    const u32 low = _HwaReadMacReg(adapter, reg);
    const u32 high = _HwaReadMacReg(adapter, reg + 4);
    // The low word holds the first address byte in its lowest bits: 0x44332211 yields 0x11, 0x22,
    // 0x33, 0x44. The address is copied out whether or not the entry is valid, so a caller that
    // cares must ask for the valid flag.
    for (u32 b = 0; b < 4; b++) {
        address[b] = static_cast<u8>(low >> (8 * b));
    }
    address[4] = static_cast<u8>(high);
    address[5] = static_cast<u8>(high >> 8);
    if (pool != NULL) {
        const u32 field = (high & VESK_RAH_POOL_MASK) >> VESK_RAH_POOL_SHIFT;
        if (!_HwaKeltoAdapterHas(adapter, HWA_KELTO_CAP_G125_CLASS)) {
            *pool = field;
        } else {
            // Here the field is a bit mask, and the highest set bit is reported: 0x0A (pools 1 and
            // 3) gives 3. An empty mask gives 0, the same answer as pool 0 alone.
            u32 highest = 0;
            for (u32 bit = 0; bit < 8; bit++) {
                if ((field >> bit) & 1u) {
                    highest = bit;
                }
            }
            *pool = highest;
        }
    }
    if (valid != NULL) {
        *valid = (high & VESK_RX_ADDR_VALID) != 0 ? TRUE : FALSE;
    }
    return HWA_SUCCESS;
}

HWA_STATUS _HwaKeltoEnableVlanFiltering(HWA_ADAPTER_HANDLE handle, BOOLEAN enable) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    HWA_KELTO_ADAPTER_INTERFACE* iface = adapter != NULL ? _HwaKeltoGetInterface(adapter) : NULL;
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    const bool hub = _HwaKeltoIsHubMacType(_HwaKeltoGetLibraryMacType(adapter));
    u32 ctrl = _HwaReadMacReg(adapter, VESK_CTRL);
    // Hub chips return before the receive control register is written, so it is not read for them
    // either and the 0 is just a placeholder.
    u32 rctl = hub ? 0 : _HwaReadMacReg(adapter, VESK_RCTL);
    if (enable) {
        ctrl |= VESK_CTRL_VME;
        rctl = (rctl | VESK_RCTL_VFE) & ~VESK_RCTL_CFIEN;
    } else {
        ctrl &= ~VESK_CTRL_VME;
        rctl &= ~VESK_RCTL_VFE;
    }
    _HwaWriteMacReg(adapter, VESK_CTRL, ctrl);
    if (hub) {
        return HWA_SUCCESS;
    }
    _HwaWriteMacReg(adapter, VESK_RCTL, rctl);
    if (enable) {
        // The whole table is opened first and the two special entries are overwritten afterwards;
        // in the reverse order this loop would wipe out their restrictions.
        for (u32 k = 0; k < VESK_VLAN_TABLE_SIZE; k++) {
            vesk_write_vfta_generic(&iface->Hw, k, kVlanAllAccepted);
        }
        vesk_write_vfta_generic(&iface->Hw, kVlanEntryLowIds, 0);
        vesk_write_vfta_generic(&iface->Hw, kVlanEntryHighIds, kVlanHighIdsOddOnly);
    } else {
        vesk_clear_vfta(&iface->Hw);
    }
    return HWA_SUCCESS;
}

// Looks up one id's bit in the VLAN table; it does not check whether filtering is switched on in
// the receive control register.
BOOLEAN _HwaKeltoIsVlanFilterEnabled(HWA_ADAPTER_HANDLE handle, u32 vlanId) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    HWA_KELTO_ADAPTER_INTERFACE* iface = adapter != NULL ? _HwaKeltoGetInterface(adapter) : NULL;
    if (iface == NULL) {
        return FALSE;
    }
    // _HwaKeltoEnableVlanFiltering sets up no table on a hub chip, so there every id is reported
    // as accepted.
    if (_HwaKeltoIsHubMacType(_HwaKeltoGetLibraryMacType(adapter))) {
        return TRUE;
    }
    u32 base = VESK_VLAN_TABLE;
    // Parts outside the G102 class have the table at another address, which the shared code
    // translates.
    if (!_HwaKeltoAdapterHas(adapter, HWA_KELTO_CAP_G102_CLASS)) {
        base = vesk_translate_register_g101(base);
    }
    // The upper bits of the id choose the entry and the lower five the bit: id 100 is entry 3, bit
    // 4.
    const u32 entry = _HwaReadMacReg(adapter, base + 4 * ((vlanId >> 5) & kVlanIndexMask));
    return ((entry >> (vlanId & 31)) & 1u) != 0 ? TRUE : FALSE;
}

HWA_STATUS _HwaKeltoSetDceArbiterMode(HWA_ADAPTER_HANDLE handle, BOOLEAN enable, u32* trafficClasses) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    // Filled in before the mode is decided, so the count is 2 whatever enable and the MAC type
    // are.
    if (trafficClasses != NULL) {
        *trafficClasses = kDceTrafficClasses;
    }
    if (enable && _HwaKeltoGetLibraryMacType(adapter) == HWA_KELTO_MAC_G125) {
        constexpr HWA_DEBUG_MASK kMask = HWA_DEBUG_QUEUES | HWA_DEBUG_SECURITY_OFFLOAD;
        HwaMaskedDebugPrint(kMask, "Setting TX FIFO size to 2 buffers of 20K\n");
        _HwaWriteMacReg(adapter, VESK_TXPBS_G125, kDceTxBuffers);
        HwaMaskedDebugPrint(kMask, "Setting RX FIFO size to 2 buffers of 32K\n");
        _HwaWriteMacReg(adapter, VESK_RXPBS_G125, kDceRxBuffers);
        _HwaWriteMacReg(adapter, VESK_CTRL_EXT, _HwaReadMacReg(adapter, VESK_CTRL_EXT) | VESK_CTRL_EXT_BIT29);
        _HwaWriteMacReg(adapter, VESK_POOL_CTRL, _HwaReadMacReg(adapter, VESK_POOL_CTRL) | 1u);
        (void)HwaSetTxDescriptorType(handle, 1);
        (void)HwaSetRxDescriptorType(handle, 1);
        // Each class needs its transmit and its receive queue: the first selection refused (a part with
        // fewer queues than the classes need) is the result, not only the last one.
        HWA_STATUS status = HWA_SUCCESS;
        // Both classes are tried even after a refusal. Within a class the transmit status comes
        // before the receive status. When every selection succeeds, queue 8 is left as the current
        // one in both directions.
        for (u32 c = 0; c < kDceTrafficClasses; c++) {
            const HWA_STATUS tx = HwaSetCurrentTxQueue(handle, kDceQueuesPerClass * c);
            const HWA_STATUS rx = HwaSetCurrentRxQueue(handle, kDceQueuesPerClass * c);
            if (status == HWA_SUCCESS) {
                status = tx != HWA_SUCCESS ? tx : rx;
            }
        }
        return status;
    }
    (void)HwaFreeReceiveResources(handle);
    (void)HwaSetCurrentTxQueue(handle, 0);
    (void)HwaSetCurrentRxQueue(handle, 0);
    return HWA_SUCCESS;
}
