// The 10-gigabit data path's receive filtering, VLAN filtering and pool steering.
#include "tundro_rx_filtering.h"

#include "device_api.h"
#include "device_api2.h"
#include "hwastatus.h"
#include "shared/tundro_api.h"
#include "shared/tundro_regs.h"
#include "tundro_i.h"
#include "tundro_resources.h"

namespace {

// The VLAN filter table as VLAN filtering leaves it: every VLAN passes except ids 32-63 (word 1) and the
// even ids of the last word.
constexpr u32 kVftaAll = 0xFFFFFFFFu;
constexpr u32 kVftaRejectedWord = 1;
constexpr u32 kVftaOddOnlyWord = TUNDRO_VFTA_WORDS - 1;
// The ids of a word start at a multiple of 32, so an odd bit position is an odd id, and 0xAAAAAAAA
// has just the odd bits set.
constexpr u32 kVftaOddOnly = 0xAAAAAAAAu;

// The pool layouts.
constexpr u32 kPoolsT101 = 16;
constexpr u32 kQueuesPerPoolT101 = 8;
// Both layouts divide 128 queues: 16 pools of 8 on the t101, 64 pools of 2 here.
constexpr u32 kPools = 64;
constexpr u32 kQueuesPerPool = 2;
// Pool modes of the Vqpool configuration: pools of four or of two queues.
constexpr u32 kPoolModeFour = 4;
constexpr u32 kPoolModeTwo = 2;
constexpr u32 kPoolModeMask = 7;

// Decides between two register sets: the t101 keeps an entry's pool number inside the address
// register and has its own hashing controls, while the others use pool bitmaps and MRQC.
bool IsT101(const HWA_ADAPTER_STRUCTURE* adapter) {
    return _HwaTundroGetLibraryMacType(adapter) == HWA_TUNDRO_MAC_T101;
}

} // namespace

HWA_STATUS _HwaTundroGetVqpoolQueueLayout(HWA_ADAPTER_HANDLE handle, u32* pools, u32* queuesPerPool,
                                          u8* hashingInPool) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaTundroDataPathAdapter(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    // One pool of one queue is the answer for a virtual function and for an adapter outside both
    // classes below.
    u32 p = 1;
    u32 q = 1;
    u8 hashing = 1;
    if (IsT101(adapter)) {
        p = kPoolsT101;
        q = kQueuesPerPoolT101;
        hashing = 0;
    } else if (!_HwaTundroAdapterHas(adapter, HWA_TUNDRO_CAP_VIRTUAL_FUNCTION) &&
               _HwaTundroAdapterHas(adapter, HWA_TUNDRO_CAP_T102_CLASS)) {
        p = kPools;
        q = kQueuesPerPool;
    }
    // Each result is optional; a NULL pointer skips it.
    if (pools != NULL) {
        *pools = p;
    }
    if (queuesPerPool != NULL) {
        *queuesPerPool = q;
    }
    if (hashingInPool != NULL) {
        *hashingInPool = hashing;
    }
    return HWA_SUCCESS;
}

// The bit is cleared first and set again only for a `store` of exactly 1; the register's other
// bits are not part of the change.
HWA_STATUS _HwaTundroSetStoreBadPacket(HWA_ADAPTER_HANDLE handle, BOOLEAN store) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaTundroDataPathAdapter(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    (void)_HwaModifyMacReg(adapter, TUNDRO_FCTRL, TUNDRO_FCTRL_SBP, store == 1 ? TUNDRO_FCTRL_SBP : 0);
    return HWA_SUCCESS;
}

HWA_STATUS _HwaTundroSetPromiscuousMode(HWA_ADAPTER_HANDLE handle, u32 mode) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaTundroDataPathAdapter(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    // Each bit of `mode` stands alone: 4 gives BAM, 2 MPE and 1 UPE. The whole mask is cleared
    // along with the setting, so a mode replaces the former one: 5 leaves BAM and UPE on, 0 none
    // of the three.
    u32 set = 0;
    set |= (mode & 0x4u) != 0 ? TUNDRO_FCTRL_BAM : 0;
    set |= (mode & 0x2u) != 0 ? TUNDRO_FCTRL_MPE : 0;
    set |= (mode & 0x1u) != 0 ? TUNDRO_FCTRL_UPE : 0;
    (void)_HwaModifyMacReg(adapter, TUNDRO_FCTRL, TUNDRO_FCTRL_PROMISCUOUS_MASK, set);
    return HWA_SUCCESS;
}

HWA_STATUS _HwaTundroSetReceiveAddress(HWA_ADAPTER_HANDLE handle, u8* address, u32 entry) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaTundroDataPathAdapter(handle);
    // A bad handle answers HWA_PARAMETER_INVALID here, the same as a NULL address, not
    // HWA_ADAPTER_HANDLE_INVALID.
    if (adapter == NULL || address == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // The shared code's own status (an entry beyond its table is refused there).
    return HWA_STATUS(tundro_set_rar(&_HwaTundroGetInterface(adapter)->hw, entry, address, 0, 1));
}

HWA_STATUS _HwaTundroGetReceiveAddress(HWA_ADAPTER_HANDLE handle, u32 entry, u8* address, u32* pool, u8* valid) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaTundroDataPathAdapter(handle);
    // The entry is checked before it is used to form register addresses.
    if (adapter == NULL || address == NULL || entry >= HwaGetReceiveAddressCount(handle)) {
        return HWA_PARAMETER_INVALID;
    }
    const u32 low = _HwaReadMacReg(adapter, TUNDRO_RAL(entry));
    const u32 high = _HwaReadMacReg(adapter, TUNDRO_RAH(entry));
    // Byte 0 is the lowest byte of the low register; bytes 4 and 5 are the low half of the high
    // one. 02:11:22:33:44:55 reads as 0x33221102 and 0x5544.
    for (u32 i = 0; i < 4; i++) {
        address[i] = u8(low >> (8 * i));
    }
    address[4] = u8(high);
    address[5] = u8(high >> 8);
    if (valid != NULL) {
        *valid = (high & TUNDRO_RAH_AV) != 0 ? 1 : 0;
    }
    // The form differs by adapter: the t101 gives a pool number, the others a bitmap with one bit
    // per pool. Pool 5 comes back as 5 or as 0x20.
    if (pool != NULL) {
        *pool = IsT101(adapter) ? (high & TUNDRO_RAH_VIND_T101_MASK) >> TUNDRO_RAH_VIND_T101_SHIFT
                                : _HwaReadMacReg(adapter, TUNDRO_MPSAR_LO(entry));
    }
    return HWA_SUCCESS;
}

BOOLEAN _HwaTundroIsVlanFilterEnabled(HWA_ADAPTER_HANDLE handle, u32 vlanId) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaTundroDataPathAdapter(handle);
    if (adapter == NULL) {
        return FALSE;
    }
    // An id beyond 4095 is no VLAN: folded into the table it would answer with another id's bit.
    if (vlanId > TUNDRO_VFTA_MAX_VLAN) {
        return FALSE;
    }
    // 32 ids to a word: id 100 is bit 4 of word 3.
    const u32 word = vlanId >> 5;
    return (_HwaReadMacReg(adapter, TUNDRO_VFTA(word)) & (1u << (vlanId & 31u))) != 0 ? TRUE : FALSE;
}

HWA_STATUS _HwaTundroEnableVlanFiltering(HWA_ADAPTER_HANDLE handle, BOOLEAN enable) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaTundroDataPathAdapter(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    HWA_TUNDRO_ADAPTER_INTERFACE* iface = _HwaTundroGetInterface(adapter);
    const bool t101 = IsT101(adapter);
    // Read once and written once, so the register passes through no half-changed state. CFIEN is
    // cleared whether filtering goes on or off.
    u32 control = _HwaReadMacReg(adapter, TUNDRO_VLNCTRL);
    if (enable) {
        control = (control & ~(TUNDRO_VLNCTRL_CFIEN | TUNDRO_VLNCTRL_VET_MASK)) | TUNDRO_VLNCTRL_VFE |
                  TUNDRO_VLNCTRL_VET_8021Q | (t101 ? TUNDRO_VLNCTRL_VME_T101 : 0);
    } else {
        control &= ~(TUNDRO_VLNCTRL_CFIEN | TUNDRO_VLNCTRL_VFE | (t101 ? TUNDRO_VLNCTRL_VME_T101 : 0));
    }
    _HwaWriteMacReg(adapter, TUNDRO_VLNCTRL, control);

    // The t101 has a single VME bit in the control register, set above; the others have one per
    // queue. Only the queues counted in rx_queue_count at this moment are changed.
    if (!t101) {
        for (u32 q = 0; q < iface->rx_queue_count; q++) {
            (void)_HwaModifyMacReg(adapter, TUNDRO_RXQC(q), enable ? 0 : TUNDRO_RXQC_VME,
                                   enable ? TUNDRO_RXQC_VME : 0);
        }
    }

    if (!enable) {
        (void)tundro_clear_vfta(&iface->hw);
        return HWA_SUCCESS;
    }
    // The whole table is opened first and the two exceptions are written after it; in the other
    // order this loop would let their ids pass again.
    for (u32 word = 0; word < TUNDRO_VFTA_WORDS; word++) {
        _HwaWriteMacReg(adapter, TUNDRO_VFTA(word), kVftaAll);
    }
    _HwaWriteMacReg(adapter, TUNDRO_VFTA(kVftaRejectedWord), 0);
    _HwaWriteMacReg(adapter, TUNDRO_VFTA(kVftaOddOnlyWord), kVftaOddOnly);
    return HWA_SUCCESS;
}

HWA_STATUS _HwaTundroEnableRss(HWA_ADAPTER_HANDLE handle, BOOLEAN enable) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaTundroDataPathAdapter(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    const bool t101 = IsT101(adapter);
    // Switching off clears the hashing and pool controls, but the pools given to the
    // receive-address entries stay as they were.
    if (!enable) {
        if (t101) {
            (void)_HwaModifyMacReg(adapter, TUNDRO_VMD_CTL_T101, TUNDRO_VMD_CTL_T101_RSS_ON, 0);
            (void)_HwaModifyMacReg(adapter, TUNDRO_RXMODE_T101, TUNDRO_RXMODE_T101_RSS, 0);
        } else {
            (void)_HwaModifyMacReg(adapter, TUNDRO_MRQC, TUNDRO_MRQC_RSS, 0);
            _HwaWriteMacReg(adapter, TUNDRO_VT_CTL, 0);
            _HwaWriteMacReg(adapter, TUNDRO_VFRE(0), 0);
            _HwaWriteMacReg(adapter, TUNDRO_VFRE(1), 0);
        }
        return HWA_SUCCESS;
    }

    const HWA_VQPOOL_CONFIG& vqpool = adapter->VqpoolConfig;
    // 0 stands for hashing without pools, whatever PoolCount holds while pools are disabled.
    const u32 poolMode = vqpool.Enable != 0 ? vqpool.PoolCount : 0;
    if (t101) {
        (void)_HwaModifyMacReg(adapter, TUNDRO_VMD_CTL_T101, TUNDRO_VMD_CTL_T101_RSS_OFF,
                               TUNDRO_VMD_CTL_T101_RSS_ON);
        (void)_HwaModifyMacReg(adapter, TUNDRO_RXMODE_T101, 0, TUNDRO_RXMODE_T101_RSS);
    } else {
        // The modes are told apart by queues per pool: four select the 32-pool setting, two the
        // 64-pool setting. Another non-zero value leaves MRQC as it is.
        if (poolMode == 0) {
            (void)_HwaModifyMacReg(adapter, TUNDRO_MRQC, 0, TUNDRO_MRQC_RSS);
        } else if (poolMode == kPoolModeFour) {
            (void)_HwaModifyMacReg(adapter, TUNDRO_MRQC, 0, TUNDRO_MRQC_VMDQ_RSS_32);
        } else if (poolMode == kPoolModeTwo) {
            (void)_HwaModifyMacReg(adapter, TUNDRO_MRQC, 0, TUNDRO_MRQC_VMDQ_RSS_64);
        }
        _HwaWriteMacReg(adapter, TUNDRO_VT_CTL, TUNDRO_VT_CTL_VT_ENABLE);
        // One bit per pool: the two words together cover all 64.
        _HwaWriteMacReg(adapter, TUNDRO_VFRE(0), 0xFFFFFFFFu);
        _HwaWriteMacReg(adapter, TUNDRO_VFRE(1), 0xFFFFFFFFu);
    }

    // Stays 1 if the call fails without writing it, and a reported 0 becomes 1 too, because it is
    // the divisor in the loop below.
    u32 pools = 1;
    (void)HwaGetVqpoolQueueLayout(handle, &pools, NULL, NULL);
    if (pools == 0) {
        pools = 1;
    }
    const u32 entries = HwaGetReceiveAddressCount(handle);
    for (u32 i = 0; i < entries; i++) {
        // Entries are dealt to the pools in turn: with 16 pools, entry 17 gets pool 1.
        const u32 p = i % pools;
        if (t101) {
            // The entry's pool field is replaced: ORed over a pool the entry had, the bits of both
            // would name a third pool.
            (void)_HwaModifyMacReg(adapter, TUNDRO_RAH(i), TUNDRO_RAH_VIND_T101_MASK,
                                   (p << TUNDRO_RAH_VIND_T101_SHIFT) & TUNDRO_RAH_VIND_T101_MASK);
        } else {
            // Both halves are written, so that no bit of a former pool survives and the entry
            // belongs to one pool only. Pool 40 gives 0 in the low word and bit 8 in the high one.
            // The comparisons also keep each shift below 32.
            _HwaWriteMacReg(adapter, TUNDRO_MPSAR_LO(i), p < 32 ? 1u << p : 0);
            _HwaWriteMacReg(adapter, TUNDRO_MPSAR_HI(i), p >= 32 ? 1u << (p - 32) : 0);
        }
    }
    // Each pool has its own register, so all of them are written, and as a whole. Hashing without
    // pools leaves them alone.
    if (!t101 && poolMode != 0) {
        for (u32 j = 0; j < pools; j++) {
            _HwaWriteMacReg(adapter, TUNDRO_PSRTYPE(j),
                            (poolMode & kPoolModeMask) << TUNDRO_PSRTYPE_RQPL_SHIFT);
        }
    }
    return HWA_SUCCESS;
}
