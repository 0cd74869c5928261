// The two inline security engines for the diagnostics' offload tests: the Lanseal engine (one secure
// channel, one transmit and one receive association) and the IPsec engine (receive address, SPI and key
// tables, the transmit key table); the association counts and the adapter's default offload records.
//
// Key material comes from the library's test-key setting (HwaGetIpSecTestKey) and reaches the records
// only when the diagnostics ask for the defaults (reset_defaults 1), never at opening; it is written to
// the hardware through the adapter's register slot, which no trace prints, and logged masked.
#pragma once
#include <cstddef>

#include "device_i.h"

// The module's layout of the adapter's Lanseal test record: the 220 bytes of offload test data the device
// layer stores and copies (HwaSetOffloadTestData).
struct HWA_TUNDRO_LANSEAL_CONFIG {
    u32 rx_sci_low;  // MAC bytes 0-3, byte 0 in bits 7:0
    u32 rx_sci_high; // MAC bytes 4-5 in bits 15:0
    u32 tx_key[4];
    u32 rx_key[4];
    u8 unused1[128];
    u32 tx_packet_number;
    u32 unused2;
    u32 tx_sa_select; // 2 sets bit 4 of the transmit association
    u32 rx_sa_valid;  // 1 sets bit 2 of receive association 0
    u32 rx_sa_number; // bits 1:0 into receive association 0
    u32 unused3[3];
    u32 tx_threshold;     // bits 31:8 of the transmit control
    u32 rx_sci_port;      // bits 31:16 of the receive identifier high
    u32 rx_validate_mode; // bits 1:0 into bits 3:2 of the receive control
    u32 tx_protect_mode;  // bits 1:0 into bits 1:0 of the transmit control
    u8 tx_include_sci;    // 1 sets bit 5 of the transmit control
    u8 rx_control_bit6;   // 1 sets bit 6 of the receive control (never clears it)
    u8 rx_control_bit7;   // 1 sets bit 7 of the receive control, else cleared
    u8 skip_programming;  // not 0: enabling writes only the two security control registers
};
static_assert(sizeof(HWA_TUNDRO_LANSEAL_CONFIG) == sizeof(((HWA_ADAPTER_STRUCTURE*)nullptr)->OffloadTestData),
              "the Lanseal record is the adapter's offload test data");
static_assert(offsetof(HWA_TUNDRO_LANSEAL_CONFIG, tx_protect_mode) == 53 * 4,
              "the transmit protect mode is the Lanseal transmit word");

// The IPsec record's flags (HWA_IPSEC_CONFIG::Mode).
#define HWA_TUNDRO_IPSEC_TX_ENABLE 0u
#define HWA_TUNDRO_IPSEC_RX_ENABLE 1u
#define HWA_TUNDRO_IPSEC_CLEAR_TABLES 2u
#define HWA_TUNDRO_IPSEC_SKIP_PROGRAMMING 3u
// Table poll: 10000 reads 10 us apart.
#define HWA_TUNDRO_IPSEC_TABLE_POLLS 10000u
#define HWA_TUNDRO_IPSEC_TABLE_POLL_US 10u
// The free-entry search's answer when a table access did not finish.
#define HWA_TUNDRO_IPSEC_NO_ANSWER 0xFFFFFFFFu

// 0 before the t102, else 1024.
u32 _HwaTundroGetIpSecSaCount(HWA_ADAPTER_HANDLE handle);
// The index of the first empty association from the second on (the first always counts); the table size
// when none is empty; 0 without a table.
u32 _HwaTundroGetIpSecUsedSaCount(HWA_ADAPTER_HANDLE handle);
// The default records of the supported offloads at opening (segmentation size, Lanseal without keys,
// five-tuple list, time sync); the time-sync step's result when it runs, else 0.
HWA_STATUS _HwaTundroSetDefaultOffloadConfiguration(HWA_ADAPTER_HANDLE handle);
// The Lanseal defaults (keys left zero). 0.
HWA_STATUS _HwaTundroSetDefaultLansealConfiguration(HWA_ADAPTER_HANDLE handle);
// reset_defaults 1: the defaults with the library's test key first. enable: programs the engine from the
// record; 0 clears the two enable fields. 0xC86A2026 when enabling without the engine.
HWA_STATUS _HwaTundroConfigureLanseal(HWA_ADAPTER_HANDLE handle, u8 resetDefaults, u8 enable);
// reset_defaults 1: the default association (the library's test key) first. 0, 0xC86A2026 when enabling
// without the engine, or the last association's status; a table access that does not finish ends the
// programming with 0xC86A0004.
HWA_STATUS _HwaTundroConfigureIpSec(HWA_ADAPTER_HANDLE handle, u8 resetDefaults, u8 enable);

// Table primitives: 1 when the strobe cleared within the poll, else 0 (with a message).
u32 HwaIpSecLoadRxSaTableEntry(HWA_ADAPTER_HANDLE handle, u32 index, u32 table);
u32 HwaIpSecStoreRxSaTableEntry(HWA_ADAPTER_HANDLE handle, u32 index, u32 table);
u32 HwaIpSecStoreTxSaTableEntry(HWA_ADAPTER_HANDLE handle, u32 index);

// The association writers and the table clearing: 0, 1 for an index past the association table (or a
// missing association), or 0xC86A0004 when a table access did not finish.
HWA_STATUS _HwaTundroWriteIpSecTxSa(HWA_ADAPTER_HANDLE handle, u32 index);
HWA_STATUS _HwaTundroWriteIpSecRxSaKey(HWA_ADAPTER_HANDLE handle, const HWA_IPSEC_SA* sa, u32 index,
                                       u8 clear);
HWA_STATUS _HwaTundroWriteIpSecRxSpi(HWA_ADAPTER_HANDLE handle, const HWA_IPSEC_SA* sa, u32 index);
void _HwaTundroEnableIpSecEngines(HWA_ADAPTER_HANDLE handle, u8 tx, u8 rx);
HWA_STATUS _HwaTundroClearIpSecSaTables(HWA_ADAPTER_HANDLE handle);
// 0, 0xC86A0002 when the address table is full or no SPI entry is free, or 0xC86A0004 when a table access
// did not finish. A new address takes the first address entry that holds none; `addressesInUse` counts
// the entries this run handed out and gave back.
HWA_STATUS _HwaTundroAddIpSecRxSa(HWA_ADAPTER_HANDLE handle, u32* addressesInUse, HWA_IPSEC_SA* sa);
HWA_STATUS _HwaTundroRemoveIpSecRxSa(HWA_ADAPTER_HANDLE handle, u32* addressesInUse, HWA_IPSEC_SA* sa);
// The first SPI entry whose SPI reads 0; 1024 when none; HWA_TUNDRO_IPSEC_NO_ANSWER when a table access
// did not finish.
u32 _HwaTundroFindFreeIpSecRxSpiEntry(HWA_ADAPTER_HANDLE handle);
