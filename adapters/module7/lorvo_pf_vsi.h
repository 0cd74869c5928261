// The 100-gigabit adapter's own VSI on the embedded switch (set up at start as the port's default VSI,
// taken down at stop), its promiscuous mode, the default link settings and the maximum packet size of the
// transmit/receive initialisation, and the port and VSI statistics counters.
#pragma once
#include "device_i.h"
#include "lorvo_i.h"
#include "lorvo_rings.h"

// Promiscuous mode bits of SetPromiscuousMode: unicast, multicast, broadcast.
#define HWA_LORVO_PROMISCUOUS_UNICAST 0x1u
#define HWA_LORVO_PROMISCUOUS_MULTICAST 0x2u
#define HWA_LORVO_PROMISCUOUS_BROADCAST 0x4u
#define HWA_LORVO_PROMISCUOUS_ALL 0x7u

// The largest frame the family sends or takes (also the MAC configuration's frame size at start): a
// whole queue buffer.
#define HWA_LORVO_MAX_PACKET_SIZE HWA_LORVO_MAX_BUFFER_BYTES

// Indices of the statistics record that the diagnostics read by name.
#define HWA_LORVO_STAT_RX_BYTES 0u
#define HWA_LORVO_STAT_RX_UNICAST 1u
#define HWA_LORVO_STAT_RX_MULTICAST 2u
#define HWA_LORVO_STAT_RX_BROADCAST 3u
#define HWA_LORVO_STAT_TX_BYTES 6u
#define HWA_LORVO_STAT_TX_UNICAST 7u
#define HWA_LORVO_STAT_TX_MULTICAST 8u
#define HWA_LORVO_STAT_TX_BROADCAST 9u
#define HWA_LORVO_STAT_RX_SIZE_64 63u   // seven size bins from here: 64, 65-127, ..., 1523-9522
#define HWA_LORVO_STAT_TX_SIZE_64 74u   // likewise for transmit
#define HWA_LORVO_STAT_VSI_RX_BYTES 85u // then the VSI's unicast, multicast and broadcast
#define HWA_LORVO_STAT_VSI_RX_DISCARDS 89u
#define HWA_LORVO_STAT_VSI_TX_BYTES 91u // then the VSI's unicast, multicast and broadcast
#define HWA_LORVO_STAT_VSI_TX_DISCARDS 96u

// ---- operation-table slots
// --------------------------------------------------------------------------------- 9728, also stored as the
// adapter's maximum packet size.
HWA_STATUS _HwaLorvoUpdateMaxPacketSize(HWA_ADAPTER_HANDLE handle);
// Mode bits HWA_LORVO_PROMISCUOUS_*: the PF VSI's promiscuous rules are brought to exactly those classes
// (removing what is not wanted, adding what is missing). 0xC86A0A02 when a rule command fails, 0xC86A2001
// for a bad handle; also 0xC86A0A02 while the PF VSI is not set up (before the start, after the stop).
HWA_STATUS _HwaLorvoSetPromiscuousMode(HWA_ADAPTER_HANDLE handle, u32 mode);
// Refreshes every counter and copies the HWA_LORVO_STATISTICS_BYTES of them. 0xC86A0002 for a shorter
// length, 1 for no buffer; 0 with nothing read for a bad handle.
HWA_STATUS _HwaLorvoGetAdapterStatistics(HWA_ADAPTER_HANDLE handle, void* buffer, u32 length);
// Takes the current readings as the baselines; the counters read 0 afterwards. 0.
HWA_STATUS _HwaLorvoClearAdapterStatistics(HWA_ADAPTER_HANDLE handle);
// Refreshes the transmit and/or receive counters (bytes, packets by class, sizes, the VSI's). 0.
HWA_STATUS _HwaLorvoUpdateTotalPacketCounts(HWA_ADAPTER_HANDLE handle, BOOLEAN transmit, BOOLEAN receive);

// ---- called by the adapter glue
// ---------------------------------------------------------------------------- The adapter's link settings at
// transmit/receive initialisation: auto-negotiation of every speed the link offers (0x20 and nothing asked on
// an FPGA platform), flow control none. 0xC86A0A02 when the PHY abilities cannot be read (the record keeps
// what was filled).
HWA_STATUS _HwaLorvoSetDefaultLinkSettings(HWA_ADAPTER_HANDLE handle, HWA_LINK_SETTINGS* settings);
// Start: the PF's VSI fetched, registered in the shared code's VSI table, updated, given a LAN queue path
// for TC 0 (as many queues as the adapter uses) and made the port's default VSI (transmit and receive).
// 0xC86A0A02 when a step fails (the VSI is left unregistered), 0xC86A2014 when the firmware named no PF
// VSI or one beyond the handle table.
HWA_STATUS _HwaLorvoSetDefaultVsiContext(HWA_ADAPTER_HANDLE handle);
// Stop: the default-VSI rules and the VSI's scheduler path go, then the VSI leaves the table. 0xC86A0A02 at
// the first failure (the VSI leaves the table all the same). 0 when it was never set up.
HWA_STATUS _HwaLorvoDeinitializeVsi(HWA_ADAPTER_HANDLE handle);
// Takes the PF VSI out of the shared code's VSI table (its queue records freed) without a firmware
// command: for the release and a failed set-up, so the table's own clean-up never frees the record
// held in the family record.
void _HwaLorvoForgetPfVsi(HWA_ADAPTER_HANDLE handle);

// One counter: the low register (and with `high` not 0 the high one, value = high << 32 | low) less the
// baseline into *counter; a reading below the baseline counts on across the wrap of its width.
void _HwaLorvoUpdateStatistic(HWA_ADAPTER_HANDLE handle, u32 low, u32 high, u64* counter, u64 baseline);

// The operation-table slots above, for the fill of an adapter opened for transmit/receive.
extern const HWA_ADAPTER_FUNCTIONS _HwaLorvoPfVsiOperations;
