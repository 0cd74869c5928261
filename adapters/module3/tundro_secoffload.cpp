// Lanseal and IPsec offload configuration, the association counts and the default offload records.
#include "tundro_secoffload.h"

#include <cstring>

#include "device_api.h"
#include "device_api2.h"
#include "devicegen_i.h"
#include "hwadebug.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "shared/tundro_regs.h"
#include "tundro_filters.h"
#include "tundro_i.h"
#include "tundro_timesync.h"

namespace {

// Both engines' progress messages share this pair of groups, and it is also the mask handed to the
// push and pop calls around the programming steps. The masks below widen or replace it for single
// messages.
constexpr HWA_DEBUG_MASK kSecurityMask = HWA_DEBUG_QUEUES | HWA_DEBUG_SECURITY_OFFLOAD; // 0x18
constexpr HWA_DEBUG_MASK kTableFullMask =
    HWA_DEBUG_QUEUES | HWA_DEBUG_SECURITY_OFFLOAD | HWA_DEBUG_PACKET_DUMP;
constexpr HWA_DEBUG_MASK kLansealControlMask =
    HWA_DEBUG_ERRORS | HWA_DEBUG_DIAGNOSTICS | HWA_DEBUG_REGISTER_WRITE;                       // 0x900004
constexpr HWA_DEBUG_MASK kLansealValueMask = HWA_DEBUG_DIAGNOSTICS | HWA_DEBUG_REGISTER_WRITE; // 0x100004
constexpr HWA_DEBUG_MASK kLansealDoneMask =
    HWA_DEBUG_ERRORS | HWA_DEBUG_DIAGNOSTICS | kSecurityMask; // 0x900018
// What a key word's log line shows in place of its value.
constexpr const char kMaskedValue[] = "********";

// Lanseal defaults.
constexpr u32 kDefaultPacketNumber = 1;
constexpr u32 kDefaultSaSelect = 1;
constexpr u32 kDefaultSaValid = 1;
constexpr u32 kDefaultThreshold = 0x00FFFFFFu;
constexpr u32 kDefaultValidateMode = 2;
constexpr u32 kDefaultProtectMode = 2;
// ProgramLanseal compares against this value alone: 2 sets the select bit, while 1 (the default)
// and every other value clear it.
constexpr u32 kSaSelectSecond = 2;

// Reverses the four bytes, for example 0x12345678 becomes 0x78563412. The swap is its own inverse,
// so the same helper serves values going to the registers and values read back from them.
u32 Swap32(u32 v) {
    return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}

// Copies the raw test-data bytes into a typed record; the header's size assertion keeps the two
// the same length. The result is a copy, so a change to it has no effect until StoreLanseal writes
// it back.
HWA_TUNDRO_LANSEAL_CONFIG LoadLanseal(const HWA_ADAPTER_STRUCTURE* adapter) {
    HWA_TUNDRO_LANSEAL_CONFIG config;
    std::memcpy(&config, adapter->OffloadTestData, sizeof(config));
    return config;
}

void StoreLanseal(HWA_ADAPTER_STRUCTURE* adapter, const HWA_TUNDRO_LANSEAL_CONFIG& config) {
    std::memcpy(adapter->OffloadTestData, &config, sizeof(config));
}

// The one capability test behind the association count and both configure functions. An adapter
// without it reports 0 associations and has no engine registers touched by those functions.
bool HasEngines(const HWA_ADAPTER_STRUCTURE* adapter) {
    return _HwaTundroAdapterHas(adapter, HWA_TUNDRO_CAP_T102_CLASS);
}

// The Lanseal defaults with the library's test key (the diagnostics' explicit request).
void LoadLansealDefaultsWithKey(HWA_ADAPTER_HANDLE handle) {
    (void)_HwaTundroSetDefaultLansealConfiguration(handle);
    // The defaults were stored just above with zero keys. If the adapter is unknown or the test
    // key cannot be had, the function returns here and that keyless record stays in place.
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    HWA_IPSEC_TEST_KEY key;
    if (adapter == NULL || HwaGetIpSecTestKey(&key) != HWA_SUCCESS) {
        return;
    }
    HWA_TUNDRO_LANSEAL_CONFIG config = LoadLanseal(adapter);
    // One test key fills both directions, so the transmit and the receive association hold the
    // same four words.
    std::memcpy(config.tx_key, key.Key, sizeof(config.tx_key));
    std::memcpy(config.rx_key, key.Key, sizeof(config.rx_key));
    StoreLanseal(adapter, config);
    std::memset(&key, 0, sizeof(key));
    std::memset(&config, 0, sizeof(config));
}

// Writes one complete record to the engine: transmit control, transmit identifier, transmit
// association with its packet number and key, then the same for receive. It returns no status.
// Some registers are built from the record alone and others are read first, so bits left by an
// earlier run survive only in the latter.
void ProgramLanseal(HWA_ADAPTER_HANDLE handle, const HWA_TUNDRO_LANSEAL_CONFIG& c) {
    static const char* const kTxKeyLabels[TUNDRO_LSEC_KEY_WORDS] = {"LANSEALTXKEY0[0]", "LANSEALTXKEY0[1]",
                                                                    "LANSEALTXKEY0[2]", "LANSEALTXKEY0[3]"};
    static const char* const kRxKeyLabels[TUNDRO_LSEC_KEY_WORDS] = {"LANSEALRXKEY0[0]", "LANSEALRXKEY0[1]",
                                                                    "LANSEALrXKEY0[2]", "LANSEALRXKEY0[3]"};
    // The threshold sits in place in its own bits and is masked, not shifted. With the defaults
    // (mode 2, identifier included, threshold 0x00FFFFFF) and the bit positions given with the
    // record, the low byte of the threshold drops out and the word is 0x00FFFF22.
    u32 control = (c.tx_protect_mode & TUNDRO_LSECTXCTRL_MODE_MASK) |
                  (c.tx_include_sci == 1 ? TUNDRO_LSECTXCTRL_INCLUDE_SCI : 0) |
                  (c.tx_threshold & TUNDRO_LSECTXCTRL_THRESHOLD_MASK);
    HwaMaskedDebugPrint(kLansealControlMask, "LansealTxCtrl Regvalue %08x\n", control);
    _HwaWriteMacReg(handle, TUNDRO_LSECTXCTRL, control);

    u8 mac[6] = {};
    (void)HwaReadAdapterMacAddress(handle, mac);
    // Packs the address with byte 0 lowest: 00:11:22:33:44:55 gives low 0x33221100 and high
    // 0x00005544. The transmit identifier is taken from the adapter's address at this moment,
    // whereas the receive identifier further down comes from the record.
    const u32 sciLow = static_cast<u32>(mac[0]) | static_cast<u32>(mac[1]) << 8 |
                       static_cast<u32>(mac[2]) << 16 | static_cast<u32>(mac[3]) << 24;
    const u32 sciHigh = static_cast<u32>(mac[4]) | static_cast<u32>(mac[5]) << 8;
    _HwaWriteMacReg(handle, TUNDRO_LSECTXSCL, sciLow);
    HwaMaskedDebugPrint(kLansealValueMask, "LANSEALTXSCL = %08X\n", sciLow);
    _HwaWriteMacReg(handle, TUNDRO_LSECTXSCH, sciHigh);
    HwaMaskedDebugPrint(kLansealValueMask, "LANSEALTXSCH = %08X\n", sciHigh);

    // Read first so that the other bits of the association register are kept; AN0 is set whatever
    // the record says, and only the select bit follows tx_sa_select.
    u32 sa = _HwaReadMacReg(handle, TUNDRO_LSECTXSA) | TUNDRO_LSECTXSA_AN0;
    sa = c.tx_sa_select == kSaSelectSecond ? sa | TUNDRO_LSECTXSA_SELECT : sa & ~TUNDRO_LSECTXSA_SELECT;
    _HwaWriteMacReg(handle, TUNDRO_LSECTXSA, sa);
    HwaMaskedDebugPrint(kLansealValueMask, "LANSEALTXSA = %08X\n", sa);
    // The register takes the packet number byte-swapped, so the default 1 is written as
    // 0x01000000.
    const u32 packetNumber = Swap32(c.tx_packet_number);
    _HwaWriteMacReg(handle, TUNDRO_LSECTXPN0, packetNumber);
    HwaMaskedDebugPrint(kLansealValueMask, "LANSEALTXPN0 = %08X\n", packetNumber);
    // Key words go through the quiet register write, and the log line prints the mask in place of
    // the value. Keep both when changing this loop, or the key shows up in the register trace.
    for (u32 i = 0; i < TUNDRO_LSEC_KEY_WORDS; i++) {
        _HwaWriteMacRegQuiet(handle, TUNDRO_LSECTXKEY0(i), c.tx_key[i]);
        HwaMaskedDebugPrint(kLansealValueMask, "%s = %s\n", kTxKeyLabels[i], kMaskedValue);
    }

    // Only the mode field and bits 4 and 5 are cleared here. Bit 6 is left as the register had it,
    // so a record with rx_control_bit6 at 0 does not undo an earlier 1.
    u32 rxControl = _HwaReadMacReg(handle, TUNDRO_LSECRXCTRL) &
                    ~(TUNDRO_LSECRXCTRL_BITS4_5 | TUNDRO_LSECRXCTRL_MODE_MASK);
    if (c.rx_control_bit6 == 1) {
        rxControl |= TUNDRO_LSECRXCTRL_BIT6;
    }
    // The shift comes before the mask, so a mode too large for the field is cut and cannot spill
    // into neighbouring bits. The default mode 2 becomes 0x8, given the field at bits 3:2.
    rxControl |= (c.rx_validate_mode << TUNDRO_LSECRXCTRL_MODE_SHIFT) & TUNDRO_LSECRXCTRL_MODE_MASK;
    rxControl =
        c.rx_control_bit7 == 1 ? rxControl | TUNDRO_LSECRXCTRL_BIT7 : rxControl & ~TUNDRO_LSECRXCTRL_BIT7;
    HwaMaskedDebugPrint(kLansealControlMask, "LansealRxCtrl Regvalue %x\n", rxControl);
    _HwaWriteMacReg(handle, TUNDRO_LSECRXCTRL, rxControl);
    _HwaWriteMacReg(handle, TUNDRO_LSECRXSCL, c.rx_sci_low);
    HwaMaskedDebugPrint(kLansealValueMask, "LANSEALRXSCL = %08X\n", c.rx_sci_low);
    // The port goes into the upper half, above MAC bytes 4 and 5. Port 1 with those bytes 44:55
    // gives 0x00015544; the port is not masked, but its shift leaves only its low 16 bits in the
    // word.
    const u32 rxSciHigh = c.rx_sci_high | c.rx_sci_port << TUNDRO_LSECRXSCH_PORT_SHIFT;
    _HwaWriteMacReg(handle, TUNDRO_LSECRXSCH, rxSciHigh);
    HwaMaskedDebugPrint(kLansealValueMask, "LANSEALRXSCH = %08X\n", rxSciHigh);
    (void)_HwaReadMacReg(handle, TUNDRO_LSECRXSA0);
    // Built from the record alone, with nothing carried over from the register. The default record
    // (number 0, valid 1) gives 0x4 with the valid flag at bit 2.
    const u32 rxSa =
        (c.rx_sa_number & TUNDRO_LSECRXSA0_NUMBER_MASK) | (c.rx_sa_valid == 1 ? TUNDRO_LSECRXSA0_VALID : 0);
    _HwaWriteMacReg(handle, TUNDRO_LSECRXSA0, rxSa);
    HwaMaskedDebugPrint(kLansealValueMask, "LANSEALRXSA(0) = %08X\n", rxSa);
    _HwaWriteMacReg(handle, TUNDRO_LSECRXSA1, 1);
    _HwaWriteMacReg(handle, TUNDRO_LSECRXPN0, TUNDRO_LSECRXPN0_FIRST);
    HwaMaskedDebugPrint(kLansealValueMask, "LANSEALRXPN(0) = %08X\n", TUNDRO_LSECRXPN0_FIRST);
    for (u32 i = 0; i < TUNDRO_LSEC_KEY_WORDS; i++) {
        _HwaWriteMacRegQuiet(handle, TUNDRO_LSECRXKEY0(i), c.rx_key[i]);
        HwaMaskedDebugPrint(kLansealValueMask, "%s = %s\n", kRxKeyLabels[i], kMaskedValue);
    }
}

// One access to an IPsec table: the index register with the entry, the table select and a strobe, then
// the strobe polled until it clears. 1 on completion.
u32 TableAccess(HWA_ADAPTER_HANDLE handle, u32 reg, u32 index, u32 clearMask, u32 table, u32 strobe,
                const char* incomplete) {
    // Fields outside clearMask, such as the engine enable bit that shares this register, are
    // written back as read, so a table access does not switch an engine on or off.
    u32 value = _HwaReadMacReg(handle, reg) & ~clearMask;
    // The index is cut to its field, so one past the table would select some other entry without
    // an error. Callers have to check the range beforehand.
    value |= ((index << TUNDRO_IPS_INDEX_SHIFT) & TUNDRO_IPS_INDEX_MASK) | (table & TUNDRO_IPS_TABLE_MASK) |
             strobe;
    _HwaWriteMacReg(handle, reg, value);
    bool done = false;
    // The delay follows each read, including the one that finds the strobe clear, so an access
    // costs at least 10 us. One that never completes gives up after 10000 polls, at least 100 ms.
    for (u32 i = 0; i < HWA_TUNDRO_IPSEC_TABLE_POLLS && !done; i++) {
        done = (_HwaReadMacReg(handle, reg) & strobe) == 0;
        HwaDelayMicroseconds(HWA_TUNDRO_IPSEC_TABLE_POLL_US);
    }
    if (!done) {
        HwaMaskedDebugPrint(HWA_DEBUG_PACKET_DUMP, "%s", incomplete);
        return 0;
    }
    return 1;
}

// NULL stands for two cases, an unknown adapter and an adapter whose record has no association
// table; callers treat them alike.
HWA_IPSEC_SA* SaTable(HWA_ADAPTER_HANDLE handle) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    return adapter != NULL ? adapter->IpSecConfig.SaTable : NULL;
}

// An all-zero key marks an unused record: the used-count search tests it together with the salt,
// and the programming loop ends at the first one.
bool KeyIsZero(const HWA_IPSEC_SA& sa) {
    return sa.Key[0] == 0 && sa.Key[1] == 0 && sa.Key[2] == 0 && sa.Key[3] == 0;
}

// A table access whose strobe never cleared ends the operation: the table is not where the next step
// expects it, and on a device that stopped answering every further access would wait as long.
HWA_STATUS Strobed(u32 done) {
    return done != 0 ? HWA_SUCCESS : HWA_TIMEOUT_ERROR;
}

// The address entry holding `address` (its words in host order) into *entry; TUNDRO_IPS_ADDRESS_ENTRIES
// when none. `free` (may be NULL): the first entry whose words are all zero, TUNDRO_IPS_ADDRESS_ENTRIES
// when none, looked for only while no entry matched.
HWA_STATUS FindAddressEntry(HWA_ADAPTER_HANDLE handle, const u32 (&address)[4], u32* entry, u32* free) {
    if (free != NULL) {
        *free = TUNDRO_IPS_ADDRESS_ENTRIES;
    }
    // The output parameter is the loop counter itself, so running off the end leaves
    // TUNDRO_IPS_ADDRESS_ENTRIES in it, which is the answer for no match. Success therefore does
    // not mean found; callers must compare the entry.
    for (*entry = 0; *entry < TUNDRO_IPS_ADDRESS_ENTRIES; (*entry)++) {
        // The load brings the entry into the address registers, which the word loop then reads.
        // Without a completed load those registers would still show an earlier entry.
        if (HwaIpSecLoadRxSaTableEntry(handle, *entry, TUNDRO_IPS_TABLE_ADDRESS) == 0) {
            return HWA_TIMEOUT_ERROR;
        }
        // Both questions are answered in one pass over the four words, since each entry costs a
        // polled table access.
        bool match = true;
        bool empty = true;
        for (u32 w = 0; w < 4; w++) {
            const u32 word = Swap32(_HwaReadMacReg(handle, TUNDRO_IPSRXIPADDR(w)));
            match = match && word == address[w];
            empty = empty && word == 0;
        }
        if (match) {
            return HWA_SUCCESS;
        }
        // Only the first empty entry is remembered: with entries 2 and 5 empty the answer is 2.
        // The scan still goes on, because the address may be held by a later entry and must not be
        // stored twice.
        if (empty && free != NULL && *free == TUNDRO_IPS_ADDRESS_ENTRIES) {
            *free = *entry;
        }
    }
    return HWA_SUCCESS;
}

} // namespace

// ---- association counts and defaults ------------------------------------------------------------------

u32 _HwaTundroGetIpSecSaCount(HWA_ADAPTER_HANDLE handle) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    return adapter != NULL && HasEngines(adapter) ? TUNDRO_IPS_SA_ENTRIES : 0;
}

u32 _HwaTundroGetIpSecUsedSaCount(HWA_ADAPTER_HANDLE handle) {
    const HWA_IPSEC_SA* table = SaTable(handle);
    const u32 count = HwaGetIpSecSaCount(handle);
    if (table == NULL || count == 0) {
        return 0;
    }
    // Starts at 1, so entry 0 counts even when it is empty. An entry is empty only if key and salt
    // are both zero: with 0 to 2 filled and 3 empty the result is 3, and with everything empty it
    // is 1.
    for (u32 i = 1; i < count; i++) {
        if (KeyIsZero(table[i]) && table[i].Salt == 0) {
            return i;
        }
    }
    return count;
}

HWA_STATUS _HwaTundroSetDefaultLansealConfiguration(HWA_ADAPTER_HANDLE handle) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    HWA_TUNDRO_LANSEAL_CONFIG config;
    // Clears the keys along with the unused words, so a key laid down by an earlier request does
    // not outlive a return to the defaults.
    std::memset(&config, 0, sizeof(config));
    u8 mac[6] = {};
    (void)HwaReadAdapterMacAddress(handle, mac);
    HwaMaskedDebugPrint(HWA_DEBUG_DIAGNOSTICS, "Permanent mac %x %x %x %x %x %x\n", mac[0], mac[1], mac[2],
                        mac[3], mac[4], mac[5]);
    // Packed in the same byte order as the transmit identifier in ProgramLanseal and from the same
    // address call, so by default the receive channel names the adapter's own address.
    config.rx_sci_low = static_cast<u32>(mac[0]) | static_cast<u32>(mac[1]) << 8 |
                        static_cast<u32>(mac[2]) << 16 | static_cast<u32>(mac[3]) << 24;
    config.rx_sci_high = static_cast<u32>(mac[4]) | static_cast<u32>(mac[5]) << 8;
    config.tx_packet_number = kDefaultPacketNumber;
    config.unused2 = 1;
    config.tx_sa_select = kDefaultSaSelect;
    config.rx_sa_valid = kDefaultSaValid;
    config.rx_sa_number = 0;
    config.tx_threshold = kDefaultThreshold;
    config.rx_sci_port = 0;
    config.rx_validate_mode = kDefaultValidateMode;
    config.tx_protect_mode = kDefaultProtectMode;
    config.tx_include_sci = 1;
    config.rx_control_bit6 = 0;
    // Must be stated explicitly, since ProgramLanseal clears bit 7 for any value other than 1.
    config.rx_control_bit7 = 1;
    config.skip_programming = 0;
    StoreLanseal(adapter, config);
    return HWA_SUCCESS;
}

HWA_STATUS _HwaTundroSetDefaultOffloadConfiguration(HWA_ADAPTER_HANDLE handle) {
    if (HwaIsOffloadSupported(handle, HWA_OFFLOAD_TSO)) {
        (void)_HwaSetDefaultTsoMss(handle);
    }
    if (HwaIsOffloadSupported(handle, HWA_OFFLOAD_LANSEAL)) {
        (void)_HwaTundroSetDefaultLansealConfiguration(handle);
    }
    // The IPsec default association carries the test key: it is laid down only when the diagnostics ask
    // for the defaults (_HwaTundroConfigureIpSec with reset_defaults), not here.
    if (HwaIsOffloadSupported(handle, HWA_OFFLOAD_FIVE_TUPLE_FILTER)) {
        (void)_HwaTundroSetDefaultFiveTupleFilters(handle);
    }
    // Only this last step's status reaches the caller; the results of the steps before it are
    // discarded, so one that fails does not keep the others from running.
    if (HwaIsOffloadSupported(handle, HWA_OFFLOAD_TIMESYNC)) {
        return _HwaTundroSetDefaultTimesyncConfiguration(handle);
    }
    return HWA_SUCCESS;
}

// ---- Lanseal ------------------------------------------------------------------------------------------

HWA_STATUS _HwaTundroConfigureLanseal(HWA_ADAPTER_HANDLE handle, u8 resetDefaults, u8 enable) {
    // The answer for an adapter without the engine: turning on something absent is an error, while
    // turning it off is already done.
    const HWA_STATUS preset = enable != 0 ? HWA_FEATURE_NOT_SUPPORTED : HWA_SUCCESS;
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL || !HasEngines(adapter)) {
        return preset;
    }
    // Runs before the enable test, so a call with resetDefaults 1 and enable 0 both stops the
    // engines and leaves the default record, key included, for a later enable.
    if (resetDefaults == 1) {
        LoadLansealDefaultsWithKey(handle);
    }
    if (enable == 0) {
        _HwaStopLansealEngines(handle, TUNDRO_LSECTXCTRL, TUNDRO_LSECTXCTRL_MODE_MASK, TUNDRO_LSECRXCTRL,
                               TUNDRO_LSECRXCTRL_MODE_MASK);
        return HWA_SUCCESS;
    }
    // The two security control registers are cleared on each enable, even when skip_programming
    // then leaves the rest of the engine as it is.
    _HwaWriteMacReg(handle, TUNDRO_SECTXCTRL, 0);
    _HwaWriteMacReg(handle, TUNDRO_SECRXCTRL, 0);
    HWA_TUNDRO_LANSEAL_CONFIG config = LoadLanseal(adapter);
    if (config.skip_programming == 0) {
        HwaMaskedDebugPrint(kSecurityMask, "Initializing Lanseal configuration settings:\n");
        u32 depth = 0;
        (void)HwaPushDebugMaskIfEnabled(kSecurityMask, HWA_DEBUG_REGISTER_WRITE, &depth, TRUE);
        ProgramLanseal(handle, config);
        (void)HwaPopDebugMaskIfEnabled(kSecurityMask, depth);
        HwaMaskedDebugPrint(kLansealDoneMask, "Lanseal initialization complete.\n");
    }
    std::memset(&config, 0, sizeof(config));
    return HWA_SUCCESS;
}

// ---- IPsec tables -------------------------------------------------------------------------------------

u32 HwaIpSecLoadRxSaTableEntry(HWA_ADAPTER_HANDLE handle, u32 index, u32 table) {
    // On 1 the receive data registers hold the chosen entry, and callers read the address, SPI or
    // address index from them straight afterwards. They stay that way until the next load or
    // register write, which the association code below relies on.
    return TableAccess(handle, TUNDRO_IPSRXIDX, index, TUNDRO_IPS_TABLE_MASK | TUNDRO_IPS_INDEX_MASK, table,
                       TUNDRO_IPS_READ, "Read Incomplete in HwaIpSecLoadRxSaTableEntry function");
}

u32 HwaIpSecStoreRxSaTableEntry(HWA_ADAPTER_HANDLE handle, u32 index, u32 table) {
    // The strobe writes what the data registers hold at that moment, so callers fill them first.
    return TableAccess(handle, TUNDRO_IPSRXIDX, index, TUNDRO_IPS_TABLE_MASK | TUNDRO_IPS_INDEX_MASK, table,
                       TUNDRO_IPS_WRITE, "Write Incomplete in HwaIpSecStoreRxSaTableEntry function");
}

u32 HwaIpSecStoreTxSaTableEntry(HWA_ADAPTER_HANDLE handle, u32 index) {
    // The transmit side has a single table, so there is no table select to clear or set, and only
    // the index field is replaced.
    return TableAccess(handle, TUNDRO_IPSTXIDX, index, TUNDRO_IPS_INDEX_MASK, 0, TUNDRO_IPS_WRITE,
                       "Write Incomplete in HwaIpSecStoreTxSaTableEntry function");
}

HWA_STATUS _HwaTundroWriteIpSecTxSa(HWA_ADAPTER_HANDLE handle, u32 index) {
    HWA_IPSEC_SA* table = SaTable(handle);
    // The record's table holds as many associations as the adapter has.
    if (table == NULL || index >= HwaGetIpSecSaCount(handle)) {
        return HWA_PARAMETER_INVALID;
    }
    // A reference into the adapter's table, so a deletion wipes the key and salt in the record
    // itself as well as in the hardware. IsDelete, the SPI and the address are left, because
    // _HwaTundroRemoveIpSecRxSa needs them afterwards to find the receive entries.
    HWA_IPSEC_SA& sa = table[index];
    if (sa.IsDelete == 1) {
        std::memset(sa.Key, 0, sizeof(sa.Key));
        sa.Salt = 0;
    }
    for (u32 w = 0; w < 4; w++) {
        _HwaWriteMacRegQuiet(handle, TUNDRO_IPSTXKEY(w), sa.Key[w]);
    }
    _HwaWriteMacRegQuiet(handle, TUNDRO_IPSTXSALT, sa.Salt);
    return Strobed(HwaIpSecStoreTxSaTableEntry(handle, index));
}

HWA_STATUS _HwaTundroWriteIpSecRxSpi(HWA_ADAPTER_HANDLE handle, const HWA_IPSEC_SA* sa, u32 index) {
    // An index past the table would land, cut to the index field, on another association's entry.
    if (sa == NULL || index >= TUNDRO_IPS_SA_ENTRIES) {
        return HWA_PARAMETER_INVALID;
    }
    // The SPI entry also carries the address index, which this function does not set: IPSRXIPIDX
    // must already hold the right value, either written by the caller or left there by a load of
    // an entry with that index.
    _HwaWriteMacReg(handle, TUNDRO_IPSRXSPI, Swap32(sa->Spi));
    return Strobed(HwaIpSecStoreRxSaTableEntry(handle, index, TUNDRO_IPS_TABLE_SPI));
}

HWA_STATUS _HwaTundroWriteIpSecRxSaKey(HWA_ADAPTER_HANDLE handle, const HWA_IPSEC_SA* sa, u32 index,
                                       u8 clear) {
    // A missing association is accepted only for clearing, which takes nothing from it.
    if ((sa == NULL && !clear) || index >= TUNDRO_IPS_SA_ENTRIES) {
        return HWA_PARAMETER_INVALID;
    }
    if (clear) {
        for (u32 w = 0; w < 4; w++) {
            _HwaWriteMacRegQuiet(handle, TUNDRO_IPSRXKEY(w), 0);
        }
        _HwaWriteMacRegQuiet(handle, TUNDRO_IPSRXSALT, 0);
        // Zeroing the whole mode register also drops the valid bit, so the stored entry is no
        // longer marked as in use.
        _HwaWriteMacReg(handle, TUNDRO_IPSRXMOD, 0);
    } else {
        for (u32 w = 0; w < 4; w++) {
            _HwaWriteMacRegQuiet(handle, TUNDRO_IPSRXKEY(w), sa->Key[w]);
        }
        _HwaWriteMacRegQuiet(handle, TUNDRO_IPSRXSALT, sa->Salt);
        // The register still holds what the last access left in it, so the flag and both mode bits
        // are each set or cleared explicitly. Mode 0 clears both mode bits, 1 sets only the first
        // and 2 sets both; the valid bit is added in each case.
        u32 mode = _HwaReadMacReg(handle, TUNDRO_IPSRXMOD);
        mode = sa->ModeFlag != 0 ? mode | TUNDRO_IPSRXMOD_FLAG : mode & ~TUNDRO_IPSRXMOD_FLAG;
        mode = sa->Mode != 0 ? mode | TUNDRO_IPSRXMOD_MODE : mode & ~TUNDRO_IPSRXMOD_MODE;
        mode = sa->Mode == 2 ? mode | TUNDRO_IPSRXMOD_MODE2 : mode & ~TUNDRO_IPSRXMOD_MODE2;
        _HwaWriteMacReg(handle, TUNDRO_IPSRXMOD, mode | TUNDRO_IPSRXMOD_VALID);
    }
    return Strobed(HwaIpSecStoreRxSaTableEntry(handle, index, TUNDRO_IPS_TABLE_KEY));
}

// The enable bits live in the same registers as the table index and strobes, hence the read before
// each write. Each direction is set or cleared on its own, so passing 0 turns an engine off rather
// than leaving it alone.
void _HwaTundroEnableIpSecEngines(HWA_ADAPTER_HANDLE handle, u8 tx, u8 rx) {
    const u32 txIndex = _HwaReadMacReg(handle, TUNDRO_IPSTXIDX);
    _HwaWriteMacReg(handle, TUNDRO_IPSTXIDX,
                    tx != 0 ? txIndex | TUNDRO_IPS_ENABLE : txIndex & ~TUNDRO_IPS_ENABLE);
    const u32 rxIndex = _HwaReadMacReg(handle, TUNDRO_IPSRXIDX);
    _HwaWriteMacReg(handle, TUNDRO_IPSRXIDX,
                    rx != 0 ? rxIndex | TUNDRO_IPS_ENABLE : rxIndex & ~TUNDRO_IPS_ENABLE);
}

// Zeroes the address table, then for each association its SPI, receive key and transmit key
// entries. It stops at the first access that does not finish, leaving the later entries as they
// were. With 1024 associations the second loop makes 3072 accesses, at least about 31 ms at 10 us
// each.
HWA_STATUS _HwaTundroClearIpSecSaTables(HWA_ADAPTER_HANDLE handle) {
    for (u32 entry = 0; entry < TUNDRO_IPS_ADDRESS_ENTRIES; entry++) {
        for (u32 w = 0; w < 4; w++) {
            _HwaWriteMacReg(handle, TUNDRO_IPSRXIPADDR(w), 0);
        }
        if (HwaIpSecStoreRxSaTableEntry(handle, entry, TUNDRO_IPS_TABLE_ADDRESS) == 0) {
            return HWA_TIMEOUT_ERROR;
        }
    }
    const u32 count = HwaGetIpSecSaCount(handle);
    for (u32 i = 0; i < count; i++) {
        _HwaWriteMacReg(handle, TUNDRO_IPSRXSPI, 0);
        if (HwaIpSecStoreRxSaTableEntry(handle, i, TUNDRO_IPS_TABLE_SPI) == 0) {
            return HWA_TIMEOUT_ERROR;
        }
        // Only the valid bit is removed; the other mode bits go into the cleared entry as the
        // register had them.
        _HwaWriteMacReg(handle, TUNDRO_IPSRXMOD,
                        _HwaReadMacReg(handle, TUNDRO_IPSRXMOD) & ~TUNDRO_IPSRXMOD_VALID);
        for (u32 w = 0; w < 4; w++) {
            _HwaWriteMacRegQuiet(handle, TUNDRO_IPSRXKEY(w), 0);
        }
        _HwaWriteMacRegQuiet(handle, TUNDRO_IPSRXSALT, 0);
        if (HwaIpSecStoreRxSaTableEntry(handle, i, TUNDRO_IPS_TABLE_KEY) == 0) {
            return HWA_TIMEOUT_ERROR;
        }
        _HwaWriteMacRegQuiet(handle, TUNDRO_IPSTXSALT, 0);
        for (u32 w = 0; w < 4; w++) {
            _HwaWriteMacRegQuiet(handle, TUNDRO_IPSTXKEY(w), 0);
        }
        if (HwaIpSecStoreTxSaTableEntry(handle, i) == 0) {
            return HWA_TIMEOUT_ERROR;
        }
    }
    return HWA_SUCCESS;
}

u32 _HwaTundroFindFreeIpSecRxSpiEntry(HWA_ADAPTER_HANDLE handle) {
    for (u32 i = 0; i < TUNDRO_IPS_SA_ENTRIES; i++) {
        if (HwaIpSecLoadRxSaTableEntry(handle, i, TUNDRO_IPS_TABLE_SPI) == 0) {
            return HWA_TUNDRO_IPSEC_NO_ANSWER;
        }
        // No byte swap is needed here, since zero reads the same in either order. Each probe loads
        // an entry, so the search leaves the data registers, IPSRXIPIDX among them, holding the
        // last entry looked at.
        if (_HwaReadMacReg(handle, TUNDRO_IPSRXSPI) == 0) {
            return i;
        }
    }
    return TUNDRO_IPS_SA_ENTRIES;
}

// Finds or creates the address entry, then looks for an SPI entry to reuse, and takes a free one
// only if none fits. The key goes in last, at the same index as the SPI, so the two tables stay
// paired.
HWA_STATUS _HwaTundroAddIpSecRxSa(HWA_ADAPTER_HANDLE handle, u32* addressesInUse, HWA_IPSEC_SA* sa) {
    if (addressesInUse == NULL || sa == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    u32 address = 0;
    u32 freeAddress = 0;
    HWA_STATUS status = FindAddressEntry(handle, sa->IpAddress, &address, &freeAddress);
    if (status != HWA_SUCCESS) {
        return status;
    }
    bool newAddress = false;
    if (address == TUNDRO_IPS_ADDRESS_ENTRIES) {
        // A new address takes an entry that holds none. The count of this run would name an entry that a
        // removal earlier in the run or an earlier run (whose tables stay) left in use, and overwriting it
        // would hand that address's associations to this one.
        if (freeAddress == TUNDRO_IPS_ADDRESS_ENTRIES) {
            HwaMaskedDebugPrint(kTableFullMask,
                                "Ipaddress table is full. No more IP addresses will be added.\n");
            return HWA_NOT_ENOUGH_SPACE;
        }
        for (u32 w = 0; w < 4; w++) {
            _HwaWriteMacReg(handle, TUNDRO_IPSRXIPADDR(w), Swap32(sa->IpAddress[w]));
        }
        // The index names the slot about to be filled.
        _HwaWriteMacReg(handle, TUNDRO_IPSRXIPIDX, freeAddress);
        if (HwaIpSecStoreRxSaTableEntry(handle, freeAddress, TUNDRO_IPS_TABLE_ADDRESS) == 0) {
            return HWA_TIMEOUT_ERROR;
        }
        address = freeAddress;
        (*addressesInUse)++;
        newAddress = true;
    }

    // Looks for an entry already tied to this address. One with the same SPI is the same
    // association, so only its key, salt and mode are rewritten, and adding an association twice
    // does not use up a second entry.
    for (u32 i = 0; i < TUNDRO_IPS_SA_ENTRIES; i++) {
        if (HwaIpSecLoadRxSaTableEntry(handle, i, TUNDRO_IPS_TABLE_SPI) == 0) {
            return HWA_TIMEOUT_ERROR;
        }
        const u32 spi = Swap32(_HwaReadMacReg(handle, TUNDRO_IPSRXSPI));
        if (_HwaReadMacReg(handle, TUNDRO_IPSRXIPIDX) != address) {
            continue;
        }
        if (spi == sa->Spi) {
            return _HwaTundroWriteIpSecRxSaKey(handle, sa, i, FALSE);
        }
        // The address slot was empty until now, so an entry pointing at it is left over and can be
        // taken. The load has just put the matching index into IPSRXIPIDX, so the SPI write needs
        // no separate index write.
        if (newAddress) {
            status = _HwaTundroWriteIpSecRxSpi(handle, sa, i);
            return status != HWA_SUCCESS ? status : _HwaTundroWriteIpSecRxSaKey(handle, sa, i, FALSE);
        }
    }

    const u32 free = _HwaTundroFindFreeIpSecRxSpiEntry(handle);
    if (free == HWA_TUNDRO_IPSEC_NO_ANSWER) {
        return HWA_TIMEOUT_ERROR;
    }
    if (free == TUNDRO_IPS_SA_ENTRIES) {
        return HWA_NOT_ENOUGH_SPACE;
    }
    // Needed because the searches above loaded other entries and left their address index in this
    // register; without it the new SPI would be tied to the wrong address.
    _HwaWriteMacReg(handle, TUNDRO_IPSRXIPIDX, address);
    status = _HwaTundroWriteIpSecRxSpi(handle, sa, free);
    return status != HWA_SUCCESS ? status : _HwaTundroWriteIpSecRxSaKey(handle, sa, free, FALSE);
}

// Works in two passes: the first counts the entries pointing at the address and clears the address
// if there is just one, the second clears the SPI and key entries that match both address and SPI.
HWA_STATUS _HwaTundroRemoveIpSecRxSa(HWA_ADAPTER_HANDLE handle, u32* addressesInUse, HWA_IPSEC_SA* sa) {
    if (addressesInUse == NULL || sa == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    u32 address = 0;
    HWA_STATUS status = FindAddressEntry(handle, sa->IpAddress, &address, NULL);
    // An address that is not in the table means there is nothing to remove, and that counts as
    // success.
    if (status != HWA_SUCCESS || address == TUNDRO_IPS_ADDRESS_ENTRIES) {
        return status;
    }
    u32 users = 0;
    // Stops at the second user, since all that matters is whether the address is shared. A shared
    // address stays for the other entries.
    for (u32 i = 0; i < TUNDRO_IPS_SA_ENTRIES && users < 2; i++) {
        if (HwaIpSecLoadRxSaTableEntry(handle, i, TUNDRO_IPS_TABLE_SPI) == 0) {
            return HWA_TIMEOUT_ERROR;
        }
        if (_HwaReadMacReg(handle, TUNDRO_IPSRXIPIDX) == address) {
            users++;
        }
    }
    if (users == 1) {
        for (u32 w = 0; w < 4; w++) {
            _HwaWriteMacReg(handle, TUNDRO_IPSRXIPADDR(w), 0);
        }
        if (HwaIpSecStoreRxSaTableEntry(handle, address, TUNDRO_IPS_TABLE_ADDRESS) == 0) {
            return HWA_TIMEOUT_ERROR;
        }
        // The count covers this run only. An address left by an earlier run can be removed while
        // it is 0, and without the test the unsigned count would wrap to 0xFFFFFFFF.
        if (*addressesInUse > 0) {
            (*addressesInUse)--;
        }
    }
    // The association's SPI, kept: its record is zeroed at the first entry removed.
    const u32 spi = sa->Spi;
    for (u32 i = 0; i < TUNDRO_IPS_SA_ENTRIES; i++) {
        if (HwaIpSecLoadRxSaTableEntry(handle, i, TUNDRO_IPS_TABLE_SPI) == 0) {
            return HWA_TIMEOUT_ERROR;
        }
        if (_HwaReadMacReg(handle, TUNDRO_IPSRXIPIDX) != address ||
            Swap32(_HwaReadMacReg(handle, TUNDRO_IPSRXSPI)) != spi) {
            continue;
        }
        // Zeroing the record makes its SPI 0, so the next call stores the value that the
        // free-entry search looks for. The loop then goes on, so further entries with the same
        // address and SPI are removed too.
        std::memset(sa, 0, sizeof(*sa));
        status = _HwaTundroWriteIpSecRxSpi(handle, sa, i);
        if (status == HWA_SUCCESS) {
            status = _HwaTundroWriteIpSecRxSaKey(handle, sa, i, TRUE);
        }
        if (status != HWA_SUCCESS) {
            return status;
        }
    }
    return HWA_SUCCESS;
}

HWA_STATUS _HwaTundroConfigureIpSec(HWA_ADAPTER_HANDLE handle, u8 resetDefaults, u8 enable) {
    const HWA_STATUS preset = enable != 0 ? HWA_FEATURE_NOT_SUPPORTED : HWA_SUCCESS;
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    // Virtual functions are turned away along with adapters that lack the engine, and get the same
    // answer: unsupported when enabling, success when disabling.
    if (adapter == NULL || !HasEngines(adapter) ||
        _HwaTundroAdapterHas(adapter, HWA_TUNDRO_CAP_VIRTUAL_FUNCTION)) {
        return preset;
    }
    HWA_STATUS result = HWA_SUCCESS;
    if (resetDefaults == 1) {
        (void)_HwaSetDefaultIpSecConfiguration(handle);
    }
    // Any default association has been laid down by now, so disabling with resetDefaults 1 still
    // refreshes the record. Only the two enable bits are cleared; the tables keep their contents.
    if (enable == 0) {
        _HwaWriteMacReg(handle, TUNDRO_IPSTXIDX,
                        _HwaReadMacReg(handle, TUNDRO_IPSTXIDX) & ~TUNDRO_IPS_ENABLE);
        _HwaWriteMacReg(handle, TUNDRO_IPSRXIDX,
                        _HwaReadMacReg(handle, TUNDRO_IPSRXIDX) & ~TUNDRO_IPS_ENABLE);
        return HWA_SUCCESS;
    }
    _HwaWriteMacReg(handle, TUNDRO_SECTXCTRL, TUNDRO_SECTXCTRL_IPSEC);
    _HwaWriteMacReg(handle, TUNDRO_SECTXBUFFAF, TUNDRO_SECTXBUFFAF_IPSEC);
    _HwaWriteMacReg(handle, TUNDRO_SECRXCTRL, 0);
    HWA_IPSEC_CONFIG& config = adapter->IpSecConfig;
    // The three security registers above are written even when the skip flag is set; the engine
    // enables and the tables are then left untouched.
    if (config.Mode[HWA_TUNDRO_IPSEC_SKIP_PROGRAMMING] != 0) {
        return HWA_SUCCESS;
    }
    HwaMaskedDebugPrint(kSecurityMask, "Initializing IpSec configuration settings:\n");
    u32 depth = 0;
    (void)HwaPushDebugMaskIfEnabled(kSecurityMask, HWA_DEBUG_REGISTER_WRITE, &depth, TRUE);
    _HwaTundroEnableIpSecEngines(handle, config.Mode[HWA_TUNDRO_IPSEC_TX_ENABLE],
                                 config.Mode[HWA_TUNDRO_IPSEC_RX_ENABLE]);
    if (config.Mode[HWA_TUNDRO_IPSEC_CLEAR_TABLES] == 1) {
        result = _HwaTundroClearIpSecSaTables(handle);
    }
    u32 addressesInUse = 0;
    // A table clear that timed out gives a count of 0, so no association is written and the
    // timeout is what the caller gets.
    const u32 count = config.SaTable != NULL && result == HWA_SUCCESS ? HwaGetIpSecSaCount(handle) : 0;
    // The first zero key ends the list: with records 0, 1 and 3 filled and 2 empty, record 3 is
    // not programmed. The key is tested before the transmit write, which wipes it for a record
    // marked for deletion.
    for (u32 i = 0; i < count && i < TUNDRO_IPS_SA_ENTRIES && !KeyIsZero(config.SaTable[i]); i++) {
        HWA_IPSEC_SA& sa = config.SaTable[i];
        // The transmit entry has the same index as the record, while the receive side picks its
        // own entry by searching. The two indexes can therefore differ for one association.
        result = _HwaTundroWriteIpSecTxSa(handle, i);
        // Only a timeout ends the run, because each further access would wait just as long. Other
        // failures, such as a full address table, let the next record be tried, and its status
        // replaces this one. Leaving by break rather than return keeps the debug-mask pop below
        // paired with its push.
        if (result == HWA_TIMEOUT_ERROR) {
            break;
        }
        result = sa.IsDelete == 1 ? _HwaTundroRemoveIpSecRxSa(handle, &addressesInUse, &sa)
                                  : _HwaTundroAddIpSecRxSa(handle, &addressesInUse, &sa);
        if (result == HWA_TIMEOUT_ERROR) {
            break;
        }
    }
    (void)HwaPopDebugMaskIfEnabled(kSecurityMask, depth);
    HwaMaskedDebugPrint(kSecurityMask, "IpSec initialization complete.\n");
    return result;
}
