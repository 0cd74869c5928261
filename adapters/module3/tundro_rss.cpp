// The 10-gigabit adapter module's receive hashing, tag headers and small adapter operations.
#include "tundro_rss.h"

#include <cstdlib>
#include <cstring>

#include "device_api.h"
#include "device_api2.h"
#include "devicegen_i.h"
#include "hwadebug.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "hwapcicfg.h"
#include "pciexp_i.h"
#include "shared/tundro_api.h"
#include "shared/tundro_mbx.h"
#include "shared/tundro_regs.h"
#include "tundro_i.h"

namespace {

// Programs receive hashing, tag headers, interrupt throttling, address entries, the VF mailbox and
// wake-up registers, mostly as independent operations that check their arguments and then touch
// the hardware. Enabling hashing is the longest path: it fills the redirection table from the
// queue count of the hardware limits query, waits, selects the hash mode, loads the key and sets
// the RXCSUM bits last. The two mailbox operations share helpers that convert between a caller's
// record, a head followed by dwords, and a fixed array. Nothing is remembered between calls apart
// from the hardware and the standard random generator.
constexpr u32 kPfReceivePolls = 1000;
// With the poll count this bounds the wait for a VF's message: 1000 polls of 5 ms, so about 5
// seconds before the receive gives up.
constexpr u32 kPfReceivePollMs = 5;

// The standard library's generator: each tag enabling picks a new length, and a caller that seeds it
// gets the same lengths again.
u32 NextRandom() {
    // rand() returns no negative numbers, so the cast keeps the value and the remainders taken
    // from it stay in range.
    return static_cast<u32>(std::rand());
}

} // namespace

// ---- receive hashing
// ------------------------------------------------------------------------------------------

HWA_STATUS _HwaTundroConfigureRssHashing(HWA_ADAPTER_HANDLE handle, BOOLEAN enable) {
    if (_HwaAdapterOf(handle) == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    // Writing zero clears the whole of MRQC, the queue mode included, so a pool mode has to be
    // programmed again afterwards. The redirection table and the key are left in place.
    if (!enable) {
        (void)HwaWriteMacRegister32(handle, TUNDRO_MRQC, 0);
        (void)HwaWriteMacRegister32(handle, TUNDRO_RXCSUM,
                                    _HwaReadMacReg(handle, TUNDRO_RXCSUM) & ~TUNDRO_RXCSUM_HASHING);
        return HWA_SUCCESS;
    }
    (void)_HwaTundroFillRssRedirectionTable(handle);
    // Blocks the caller for at least 100 ms on each enabling, between filling the table and
    // selecting the mode.
    HwaDelayMilliseconds(100);
    u32 mrqc = _HwaReadMacReg(handle, TUNDRO_MRQC);
    // The two pool modes that already combine pools with hashing are kept as found; adding
    // RSS_ENABLE could turn the mode field into a different value.
    const u32 mode = mrqc & TUNDRO_MRQC_QUEUE_MODE_MASK;
    if (mode != TUNDRO_MRQC_VMDQ_RSS_32 && mode != TUNDRO_MRQC_VMDQ_RSS_64) {
        mrqc |= TUNDRO_MRQC_RSS_ENABLE;
    }
    (void)HwaWriteMacRegister32(handle, TUNDRO_MRQC, mrqc | TUNDRO_MRQC_HASH_FIELDS);
    static_assert(TUNDRO_RSSRK_REGISTERS * 4 == HWA_RSS_KEY_BYTES, "the key registers hold the whole key");
    for (u32 i = 0; i < TUNDRO_RSSRK_REGISTERS; i++) {
        u32 value = 0;
        // Packs four key bytes per register, lowest byte first: bytes 01 02 03 04 become
        // 0x04030201.
        for (u32 b = 0; b < 4; b++) {
            value |= static_cast<u32>(HwaDefaultRssKey[4 * i + b]) << (8 * b);
        }
        (void)HwaWriteMacRegister32(handle, TUNDRO_RSSRK(i), value);
    }
    (void)HwaWriteMacRegister32(handle, TUNDRO_RXCSUM,
                                _HwaReadMacReg(handle, TUNDRO_RXCSUM) | TUNDRO_RXCSUM_HASHING);
    return HWA_SUCCESS;
}

HWA_STATUS _HwaTundroFillRssRedirectionTable(HWA_ADAPTER_HANDLE handle) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    // Chips of the T105 class have a longer table, whose additional registers lie in the separate
    // ERETA bank.
    const u32 registers = _HwaTundroAdapterHas(adapter, HWA_TUNDRO_CAP_T105_CLASS)
                              ? TUNDRO_RETA_REGISTERS_T105
                              : TUNDRO_RETA_REGISTERS;
    // Both start at zero because the query's status is dropped: if it fails without writing,
    // queues is still zero and the fallback below applies.
    u32 queues = 0;
    u32 entries = 0;
    (void)HwaGetRssHwSpecs(handle, &queues, &entries);
    // A pool layout the hashing cannot spread over leaves no queue count: every entry then names queue 0
    // rather than dividing by it.
    if (queues == 0) {
        queues = 1;
    }
    // Deals the queues out in turn, one byte per entry. With 4 queues and four entries per
    // register, register 0 becomes 0x03020100. Past the first bank, ERETA is given i itself, not a
    // count restarted at zero.
    for (u32 i = 0; i < registers; i++) {
        u32 value = 0;
        for (u32 b = 0; b < TUNDRO_RETA_ENTRIES_PER_REGISTER; b++) {
            const u32 entry = TUNDRO_RETA_ENTRIES_PER_REGISTER * i + b;
            value |= ((entry % queues) & TUNDRO_RETA_QUEUE_MASK) << (8 * b);
        }
        (void)HwaWriteMacRegister32(handle, i < TUNDRO_RETA_REGISTERS ? TUNDRO_RETA(i) : TUNDRO_ERETA(i),
                                    value);
    }
    return HWA_SUCCESS;
}

HWA_STATUS _HwaTundroGetRssHwSpecs(HWA_ADAPTER_HANDLE handle, u32* queues, u32* tableEntries) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    // Both pointers are required, though the table size is not written on every path; a caller
    // should set it beforehand.
    if (queues == NULL || tableEntries == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    *queues = 0;
    // Chips below the T102 class report success with zero queues and leave the table size
    // untouched, so success alone does not mean that there are queues to spread over.
    if (!_HwaTundroAdapterHas(adapter, HWA_TUNDRO_CAP_T102_CLASS)) {
        return HWA_SUCCESS;
    }
    const HWA_VQPOOL_CONFIG& pools = adapter->VqpoolConfig;
    // With pools on, just 2 and 4 are accepted, and the pool count is what is returned as the
    // queue count. A count of 8 gives HWA_PARAMETER_INVALID with zero queues, which the table
    // filler turns into queue 0 for all entries.
    if (pools.Enable == 1 && pools.PoolCount != 0) {
        if (pools.PoolCount != 2 && pools.PoolCount != 4) {
            *tableEntries = HWA_TUNDRO_RSS_TABLE_ENTRIES;
            return HWA_PARAMETER_INVALID;
        }
        *queues = pools.PoolCount;
    } else {
        *queues = HWA_TUNDRO_RSS_QUEUES;
    }
    *tableEntries = HWA_TUNDRO_RSS_TABLE_ENTRIES;
    return HWA_SUCCESS;
}

u32 _HwaTundroGetRssRedirectionTableEntry(HWA_ADAPTER_HANDLE handle, u32 index) {
    if (_HwaAdapterOf(handle) == NULL) {
        // Zero is also a valid queue number, so the result alone does not reveal a bad handle.
        return 0;
    }
    // Entries are one byte wide, so an entry's index is also its byte offset, and the mask brings
    // it to the start of a register. Index 6 lies in the register at offset 4, in bits 16 to 23.
    const u32 value = _HwaReadMacReg(handle, TUNDRO_RETA(0) + (index & TUNDRO_RETA_INDEX_MASK));
    return (value >> (8 * (index & 3u))) & TUNDRO_RETA_QUEUE_MASK;
}

// ---- tag headers
// ----------------------------------------------------------------------------------------------

HWA_STATUS _HwaTundroConfigureTagHeaders(HWA_ADAPTER_HANDLE handle, u32 offloads, BOOLEAN enable) {
    // The three kinds are switched off before anything is switched on, so at most one is active
    // afterwards. Disabling, or passing none of the known offload bits, ends with them off.
    if (_HwaAdapterOf(handle) == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    (void)HwaWriteMacRegister32(handle, TUNDRO_VAXT2_TAG_1, TUNDRO_TAG_OFF);
    (void)HwaWriteMacRegister32(handle, TUNDRO_VAXT3_TAG_1, TUNDRO_TAG_OFF);
    (void)HwaWriteMacRegister32(handle, TUNDRO_PLOE_TAG_1, TUNDRO_TAG_OFF);
    if (!enable) {
        return HWA_SUCCESS;
    }
    // The first match wins: if several offload bits are set, VAXT2 goes before VAXT3 and VAXT3
    // before PLOE. For VAXT2 the length is written before the register that turns the tag on, so
    // it is in place when the tag takes effect. A draw of 59 gives 59 % 30 + 2 = 31.
    if ((offloads & HWA_TUNDRO_OFFLOAD_VAXT2) != 0) {
        const u32 length = NextRandom() % 30 + 2; // 2 to 31
        (void)HwaWriteMacRegister32(handle, TUNDRO_VAXT2_TAG_0, length << TUNDRO_TAG_LENGTH_SHIFT);
        (void)HwaWriteMacRegister32(handle, TUNDRO_VAXT2_TAG_1, TUNDRO_VAXT2_TAG_ON);
    } else if ((offloads & HWA_TUNDRO_OFFLOAD_VAXT3) != 0) {
        // Here the length shares the second register with the on bits, so both arrive in one
        // write; the first register is prepared before it.
        const u32 length = NextRandom() % 15 + 1; // 1 to 15
        (void)HwaWriteMacRegister32(handle, TUNDRO_VAXT3_TAG_0, TUNDRO_VAXT3_TAG_FIRST);
        (void)HwaWriteMacRegister32(handle, TUNDRO_VAXT3_TAG_1,
                                    TUNDRO_VAXT3_TAG_ON | length << TUNDRO_VAXT3_LENGTH_SHIFT);
    } else if ((offloads & HWA_TUNDRO_OFFLOAD_PLOE) != 0) {
        const u32 length = NextRandom() % 28 + 2; // 2 to 29
        // PLOE takes three draws where the other kinds take one. Their order, length then flag A
        // then flag B, matters to a caller that seeds the generator and expects the same settings
        // again.
        const u32 flagA = NextRandom() & 1u;
        const u32 flagB = NextRandom() & 1u;
        (void)HwaWriteMacRegister32(handle, TUNDRO_PLOE_TAG_0,
                                    length << TUNDRO_TAG_LENGTH_SHIFT | flagA << TUNDRO_PLOE_FLAG_A_SHIFT |
                                        flagB << TUNDRO_PLOE_FLAG_B_SHIFT);
        (void)HwaWriteMacRegister32(handle, TUNDRO_PLOE_TAG_1, TUNDRO_PLOE_TAG_ON);
    }
    return HWA_SUCCESS;
}

HWA_STATUS _HwaTundroGetVaxtTagSettings(HWA_ADAPTER_HANDLE handle, u32 tagType, u32* first, u32* second,
                                        u32* lengthShift, u32* flagAShift, u32* flagBShift) {
    if (_HwaAdapterOf(handle) == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    // The switch picks the registers and shifts, and the hardware is read only afterwards. tagType
    // must equal exactly one offload constant; a combination of bits falls into the default case.
    u32 firstRegister = 0;
    u32 secondRegister = 0;
    u32 length = TUNDRO_TAG_LENGTH_SHIFT;
    bool flags = false;
    switch (tagType) {
    case HWA_TUNDRO_OFFLOAD_VAXT2:
        firstRegister = TUNDRO_VAXT2_TAG_0;
        secondRegister = TUNDRO_VAXT2_TAG_1;
        break;
    case HWA_TUNDRO_OFFLOAD_VAXT3:
        firstRegister = TUNDRO_VAXT3_TAG_0;
        secondRegister = TUNDRO_VAXT3_TAG_1;
        length = TUNDRO_VAXT3_LENGTH_SHIFT;
        break;
    case HWA_TUNDRO_OFFLOAD_PLOE:
        firstRegister = TUNDRO_PLOE_TAG_0;
        secondRegister = TUNDRO_PLOE_TAG_1;
        flags = true;
        break;
    default:
        // An unknown type is not an error: the two values become zero, the shifts are left as the
        // caller set them, and success is returned.
        if (first != NULL) {
            *first = 0;
        }
        if (second != NULL) {
            *second = 0;
        }
        return HWA_SUCCESS;
    }
    // Every output is optional. A register is read only if its value is wanted.
    if (first != NULL) {
        *first = _HwaReadMacReg(handle, firstRegister);
    }
    if (second != NULL) {
        *second = _HwaReadMacReg(handle, secondRegister);
    }
    if (lengthShift != NULL) {
        *lengthShift = length;
    }
    // The flag shifts are written for PLOE alone. For the other kinds the caller's variables keep
    // their values, so they should be initialised.
    if (flags && flagAShift != NULL) {
        *flagAShift = TUNDRO_PLOE_FLAG_A_SHIFT;
    }
    if (flags && flagBShift != NULL) {
        *flagBShift = TUNDRO_PLOE_FLAG_B_SHIFT;
    }
    return HWA_SUCCESS;
}

HWA_STATUS _HwaTundroSetVaxtTagMode(HWA_ADAPTER_HANDLE handle, BOOLEAN enable) {
    if (_HwaAdapterOf(handle) == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    // Both registers are read before either is written, so the decision and the new values rest on
    // the same reading.
    const u32 dma = _HwaReadMacReg(handle, TUNDRO_MDD_ENABLE_TX);
    const u32 ext = _HwaReadMacReg(handle, TUNDRO_CTRL_EXT);
    // Any nonzero enable counts as on, which makes it comparable with the two states read from the
    // hardware.
    const bool on = enable != FALSE;
    const bool dmaOn = (dma & TUNDRO_MDD_ENABLE_TX_TAGS) != 0;
    const bool extOn = (ext & TUNDRO_CTRL_EXT_TAGS) != 0;
    // Writing is skipped only when both registers already agree with the request. If one is on and
    // the other off, both are written again, so the pair ends in the same state.
    if (dmaOn == on && extOn == on) {
        return HWA_SUCCESS;
    }
    (void)HwaWriteMacRegister32(handle, TUNDRO_MDD_ENABLE_TX,
                                on ? dma | TUNDRO_MDD_ENABLE_TX_TAGS : dma & ~TUNDRO_MDD_ENABLE_TX_TAGS);
    (void)HwaWriteMacRegister32(handle, TUNDRO_CTRL_EXT,
                                on ? ext | TUNDRO_CTRL_EXT_TAGS : ext & ~TUNDRO_CTRL_EXT_TAGS);
    return HWA_SUCCESS;
}

HWA_STATUS _HwaTundroSetVaxtTagSettings(HWA_ADAPTER_HANDLE handle, u32 first, u32 second) {
    if (_HwaAdapterOf(handle) == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    // The values go to the PLOE register pair, in the same layout that the settings query returns
    // for PLOE. A register that already holds its value is not written again.
    if (_HwaReadMacReg(handle, TUNDRO_PLOE_TAG_0) != first) {
        (void)HwaWriteMacRegister32(handle, TUNDRO_PLOE_TAG_0, first);
    }
    if (_HwaReadMacReg(handle, TUNDRO_PLOE_TAG_1) != second) {
        (void)HwaWriteMacRegister32(handle, TUNDRO_PLOE_TAG_1, second);
    }
    return HWA_SUCCESS;
}

// ---- small operations
// -----------------------------------------------------------------------------------------

HWA_STATUS _HwaTundroSetInterruptThrottling(HWA_ADAPTER_HANDLE handle, u32 vector, u32 interval) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    HWA_TUNDRO_ADAPTER_INTERFACE* iface = _HwaTundroGetInterface(adapter);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    // Past the last vector the bank's formula lands on registers of other blocks.
    if (vector >= TUNDRO_EITR_VECTORS) {
        return HWA_PARAMETER_INVALID;
    }
    if (iface->hw.mac.type == tundro_mac_t104 && iface->hw.mac.limited_platform) {
        // Dividing the limit before multiplying avoids overflow in the product. If the limit were
        // 100 and the factor 8, an interval of 12 would become 96 and anything from 13 up would
        // become 100.
        interval = interval > TUNDRO_EITR_LIMITED_MAX / TUNDRO_EITR_LIMITED_FACTOR
                       ? TUNDRO_EITR_LIMITED_MAX
                       : interval * TUNDRO_EITR_LIMITED_FACTOR;
    }
    // The mask is applied after the shift, so an interval too large for its field cannot set the
    // bits that have to stay clear.
    return HwaWriteMacRegister32(handle, TUNDRO_EITR(vector),
                                 (interval << TUNDRO_EITR_INTERVAL_SHIFT) & ~TUNDRO_EITR_CLEARED_BITS);
}

HWA_STATUS _HwaTundroSetAdapterMacAddress(HWA_ADAPTER_HANDLE handle, u32 entry, u8* address) {
    HWA_TUNDRO_ADAPTER_INTERFACE* iface = _HwaTundroGetInterface(_HwaAdapterOf(handle));
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    // The number of entries depends on the chip, so the limit is asked of the hardware layer. The
    // result of the write itself is dropped: success means that the arguments were accepted.
    if (address == NULL || entry >= tundro_get_num_rx_addrs(&iface->hw)) {
        return HWA_PARAMETER_INVALID;
    }
    (void)tundro_set_rar(&iface->hw, entry, address, 0, TUNDRO_RAH_AV);
    return HWA_SUCCESS;
}

BOOLEAN _HwaTundroIsReceiveAddressSet(HWA_ADAPTER_HANDLE handle, u8* address, u32 queue) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL || address == NULL) {
        // FALSE stands for bad arguments as well as for an address that no entry serves.
        return FALSE;
    }
    // These defaults hold if the layout query fails without writing: one queue per pool, so the
    // pool number equals the queue number.
    u32 queuesPerPool = 1;
    u8 hashingInPool = 1;
    (void)HwaGetVqpoolQueueLayout(handle, NULL, &queuesPerPool, &hashingInPool);
    // The count is used as a divisor below, so zero must not get through.
    if (queuesPerPool == 0) {
        queuesPerPool = 1;
    }
    const bool t101 = !_HwaTundroAdapterHas(adapter, HWA_TUNDRO_CAP_T102_CLASS);
    // With hashing inside the pools a pool's queues lie side by side: at 4 queues per pool, queue
    // 9 belongs to pool 2. Otherwise the remainder is taken, giving pool 1.
    const u32 pool = hashingInPool != 0 ? queue / queuesPerPool : queue % queuesPerPool;
    const u32 entries = HwaGetReceiveAddressCount(handle);
    for (u32 i = 0; i < entries; i++) {
        u8 entryAddress[6] = {};
        // The pool word is the t101's pool number, or the later chips' 64-bit pool bitmap.
        u32 poolWords[2] = {0, 0};
        u8 valid = 0;
        // Entries that cannot be read or are not marked valid are passed over; the search goes on
        // with the next one.
        if (HwaGetReceiveAddress(handle, i, entryAddress, poolWords, &valid) != HWA_SUCCESS || valid == 0) {
            continue;
        }
        bool serves = false;
        if (t101) {
            // The t101 stores a single pool number, which is compared with the queue number itself
            // and with its remainder within a pool.
            serves = poolWords[0] == queue || poolWords[0] == queue % queuesPerPool;
        } else if (pool < 64) {
            // The address query hands over the low pool word only; pools 32 to 63 are in the high one.
            poolWords[1] = _HwaReadMacReg(handle, TUNDRO_MPSAR_HI(i));
            serves = ((poolWords[pool / 32] >> (pool % 32)) & 1u) != 0;
        }
        // Each entry is judged on its own pools: an earlier entry of the queue's pool does not make a
        // later entry of another pool count.
        if (serves && std::memcmp(entryAddress, address, sizeof(entryAddress)) == 0) {
            return TRUE;
        }
    }
    return FALSE;
}

HWA_TUNDRO_MAILBOX_HEAD _HwaTundroTakeMailboxRecord(const void* message, u32* dwords) {
    // The head is copied out rather than read through a cast pointer, so the caller's record needs
    // no particular alignment.
    HWA_TUNDRO_MAILBOX_HEAD head;
    std::memcpy(&head, message, sizeof(head));
    // dwords must have room for TUNDRO_MBX_SIZE entries, and this cap keeps the copy within that.
    // The size in the returned head stays as the caller wrote it.
    const u32 copied = head.size < TUNDRO_MBX_SIZE ? head.size : TUNDRO_MBX_SIZE;
    std::memcpy(dwords, static_cast<const u8*>(message) + sizeof(head), copied * sizeof(u32));
    return head;
}

void _HwaTundroFillMailboxRecord(void* message, u16 size, const u32* dwords) {
    // The dwords go directly behind the head, which is left unchanged. The record must have room
    // for the capped number of dwords.
    const u32 copied = size < TUNDRO_MBX_SIZE ? size : TUNDRO_MBX_SIZE;
    std::memcpy(static_cast<u8*>(message) + sizeof(HWA_TUNDRO_MAILBOX_HEAD), dwords, copied * sizeof(u32));
}

HWA_STATUS _HwaTundroSendMailboxMessage(HWA_ADAPTER_HANDLE handle, void* message) {
    HWA_TUNDRO_ADAPTER_INTERFACE* iface = _HwaTundroGetInterface(_HwaAdapterOf(handle));
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (message == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // Zeroed first, so the part beyond the message's size holds no leftovers from the stack.
    u32 dwords[TUNDRO_MBX_SIZE] = {};
    const HWA_TUNDRO_MAILBOX_HEAD head = _HwaTundroTakeMailboxRecord(message, dwords);
    // The VF number comes from the caller's record: one beyond the 64 mailboxes would reach other
    // registers of the PF.
    if (head.function >= TUNDRO_MBX_VF_COUNT) {
        return HWA_PARAMETER_INVALID;
    }
    // Any failure of the mailbox write is reported as HWA_TIMEOUT_ERROR, whatever its cause.
    return tundro_write_mbx(&iface->hw, dwords, head.size, head.function) == TUNDRO_SUCCESS
               ? HWA_SUCCESS
               : HWA_TIMEOUT_ERROR;
}

HWA_STATUS _HwaTundroReceiveMailboxMessage(HWA_ADAPTER_HANDLE handle, void* message) {
    HWA_TUNDRO_ADAPTER_INTERFACE* iface = _HwaTundroGetInterface(_HwaAdapterOf(handle));
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (message == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // The head is input here: it names the VF to listen to and how many dwords to take. It is
    // copied alone because the dwords behind it are only output.
    HWA_TUNDRO_MAILBOX_HEAD head;
    std::memcpy(&head, message, sizeof(head));
    if (head.function >= TUNDRO_MBX_VF_COUNT) {
        return HWA_PARAMETER_INVALID;
    }
    // The VF's message-ready bit sits in the cause register of its group of sixteen.
    bool waiting = false;
    // Stops at the first poll that sees the bit and does not sleep after it, so a message already
    // waiting is taken without delay. The calling thread is held for the whole wait.
    for (u32 i = 0; i < kPfReceivePolls && !waiting; i++) {
        // VF 37, for example, is number 5 in group 2, because 37 = 2 * 16 + 5.
        waiting = (_HwaReadMacReg(handle, TUNDRO_MBVFICR(TUNDRO_MBVFICR_INDEX(head.function))) &
                   TUNDRO_MBVFICR_VFREQ(head.function)) != 0;
        if (!waiting) {
            HwaDelayMilliseconds(kPfReceivePollMs);
        }
    }
    u32 dwords[TUNDRO_MBX_SIZE] = {};
    // When no message arrived the mailbox is not read at all. On either failure the function
    // returns before the caller's record is changed.
    if (!waiting || tundro_read_mbx(&iface->hw, dwords, head.size, head.function) != TUNDRO_SUCCESS) {
        return HWA_TIMEOUT_ERROR;
    }
    _HwaTundroFillMailboxRecord(message, head.size, dwords);
    return HWA_SUCCESS;
}

u32 _HwaTundroGetNumOfSupportedVfs(HWA_ADAPTER_HANDLE handle) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    // Chips below the T102 class report no VFs, and their configuration space is not read.
    if (adapter == NULL || !_HwaTundroAdapterHas(adapter, HWA_TUNDRO_CAP_T102_CLASS)) {
        return 0;
    }
    u32 value = 0;
    if (HwaReadPciExConfigDword(&adapter->Location, TUNDRO_SRIOV_TOTAL_VFS_DWORD, &value) != HWA_SUCCESS) {
        return 0;
    }
    // In the SR-IOV capability TotalVFs is the upper half of a dword whose lower half is
    // InitialVFs, so the shift drops the latter: 0x00400040 gives 64. Zero may therefore mean
    // either no VFs or a failed read.
    return value >> HWA_SRIOV_TOTAL_VFS_SHIFT;
}

HWA_STATUS _HwaTundroSetWakeUpFilters(HWA_ADAPTER_HANDLE handle, u32 filters) {
    // Replaces the whole filter register. To add a filter, the caller has to pass the ones already
    // wanted along with it.
    return HwaWriteMacRegister32(handle, TUNDRO_WUFC, filters);
}

HWA_STATUS _HwaTundroClearWakeUpStatus(HWA_ADAPTER_HANDLE handle) {
    // Ones are written to all 32 bits, so the status need not be read first. Read it beforehand if
    // the wake-up reason is still needed.
    return HwaWriteMacRegister32(handle, TUNDRO_WUS, 0xFFFFFFFFu);
}

HWA_STATUS _HwaTundroGetWakeUpStatus(HWA_ADAPTER_HANDLE handle, u32* status) {
    if (status == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // Only the output pointer is checked here; the handle goes on to the register read, whose
    // status is returned.
    return HwaReadMacRegister32(handle, TUNDRO_WUS, status);
}

HWA_STATUS _HwaTundroConfigureVxlanUdpPortHandle(HWA_ADAPTER_HANDLE handle, u16 port) {
    // The 16-bit port is widened to 32 bits, so the upper half of the register is written as zero.
    // The number is passed on without swapping its bytes.
    return HwaWriteMacRegister32(handle, TUNDRO_VXLAN_PORT, port);
}
