// IEEE compliance tests: a port is put into a numbered physical-layer test mode, optionally kept
// sending frames, held there until the caller raises its stop flag, and then put back into normal
// operation. The frame (run, set-up dispatch, traffic, stop) lives in ieee.cpp; each family's mode
// programs live in a file of their own (ieee_tundro.cpp for the 10-gigabit family, ieee_copper.cpp for
// the copper PHYs, ieee_quillo.cpp for the 40-gigabit family, ieee_platform.cpp for the
// platform-integrated ports and their external PHY).
#pragma once
#include "device_i.h"
#include "hwastatus.h"
#include "hwatypes.h"
#include "tevodiag.h"

struct TEVO_ADAPTER_NODE;

// ---- test modes -----------------------------------------------------------------------------------

#define IEEE_MODE_STOP 0u
#define IEEE_MODE_10BASE_T_FIRST 1u
#define IEEE_MODE_10BASE_T_LAST 9u
#define IEEE_MODE_100BASE_TX_FIRST 10u
#define IEEE_MODE_100BASE_TX_LAST 14u
#define IEEE_MODE_1000BASE_T_FIRST 15u // 15 forced 1000 Mb/s, 16-19 the 1000BASE-T test modes 1-4
#define IEEE_MODE_1000BASE_T_LAST 19u
#define IEEE_MODE_10GBASE_T_FIRST 20u // three groups of eleven: 20-30, 31-41, 42-52
#define IEEE_MODE_10GBASE_T_GROUP 11u
#define IEEE_MODE_10GBASE_T_LAST 52u
#define IEEE_MODE_SERIAL_FIRST 53u
#define IEEE_MODE_SERIAL_CUSTOM 68u // user-defined pattern from the record's custom words
#define IEEE_MODE_SERIAL_LAST 73u

// Traffic kinds of the record.
#define IEEE_TRAFFIC_NONE 1u
#define IEEE_TRAFFIC_TRANSMITTER 2u
#define IEEE_TRAFFIC_FRAMES 3u
#define IEEE_TRAFFIC_RECEIVER 4u

// Selectors of the record: keep (0), set (1), clear (2); auto-negotiation: disable (1), enable (2).
#define IEEE_SELECT_KEEP 0u
#define IEEE_SELECT_SET 1u
#define IEEE_SELECT_CLEAR 2u
#define IEEE_AUTONEG_DISABLE 1u
#define IEEE_AUTONEG_ENABLE 2u

// Link-mode codes the IEEE routines register with HwaRegisterLinkMode and compare with HwaGetLinkMode.
#define IEEE_LINK_MODE_UNKNOWN 0u
#define IEEE_LINK_MODE_XAUI 6u
#define IEEE_LINK_MODE_CX4 7u
#define IEEE_LINK_MODE_BX 10u
#define IEEE_LINK_MODE_KX4 12u
#define IEEE_LINK_MODE_KX 13u
#define IEEE_LINK_MODE_SFI_1G 14u
#define IEEE_LINK_MODE_SFI 16u
#define IEEE_LINK_MODE_KR 17u
#define IEEE_LINK_MODE_XFI 18u
#define IEEE_LINK_MODE_KR4 28u
#define IEEE_LINK_MODE_XLAUI 29u
#define IEEE_LINK_MODE_XLPPI 30u
#define IEEE_LINK_MODE_CR4 32u

#define IEEE_CUSTOM_WORDS 6u
// The five words of serial mode 55's pattern, on the SerDes and on the platform ports' fabric alike.
inline constexpr u32 kIeeeMode55Pattern[5] = {0x07C1F07C, 0x1F07C1F0, 0x7C1F07C1, 0xF07C1F07, 0xC1F07C1F};

// PHY families by identifier high word.
#define IEEE_PHY_AQ 0x03A1u      // 10GBASE-T, under the firmware's link management on 40-gigabit adapters
#define IEEE_PHY_OWN 0x0B3Du     // the maker's 10GBASE-T PHYs, likewise
#define IEEE_PHY_MARVELL 0x0141u // clause-22 gigabit PHY

// Copper test-mode bits: the 1000BASE-T test mode in bits 13-15 of the gigabit control, the 100BASE-TX
// modes 10-14 in bits 0-1 of the vendor gigabit control, and the 10GBASE-T test modes 1 to 7 (mode 4 at
// transmitter test frequencies 1, 2, 4, 5 and 6) by position within a group of eleven.
#define IEEE_GIGABIT_TEST_BITS 0xE000u
#define IEEE_GIGABIT_TEST_SHIFT 13u
#define IEEE_FAST_TEST_BITS 0x0003u
inline constexpr u16 kIeeeFastTestModes[] = {3, 1, 2, 1, 0};
inline constexpr u16 kIeeeTenGigTestModes[IEEE_MODE_10GBASE_T_GROUP] = {
    0x2000, 0x4000, 0x6000, 0x8400, 0x8800, 0x9000, 0x9400, 0x9800, 0xA000, 0xC000, 0xE000};

// The record of one run, zeroed when the run starts and handed to the set-up and traffic routines.
struct IEEE_TEST_RECORD {
    u32 SpeedDuplex; // HWA_LINK_* code for the generic link set-up
    u32 PacketSize;  // frames of traffic kind 3; replaced by the built length
    u32 PacketType;  // 0 pattern only, 1 802.3 frame
    u32 PayloadPattern;
    u16 DataLength; // caller payload for pattern 3 (empty in these runs)
    const u8* Data;
    u32 PhyOptions[4]; // IEEE_SELECT_*; their meaning per PHY belongs to the copper set-ups
    u32 AutoNegotiation;
    u32 Crossover; // 0 keep, 1 forced MDI-X, 2 automatic, 3 forced MDI
    u32 TrafficKind;
    u32 LinkMode;
    u32 TestMode;
    u32 CustomWords[IEEE_CUSTOM_WORDS];
    u8 CustomWordCount;
    u8 ExternalPhyAddress;
};

// ---- the frame --------------------------------------------------------------------------------------
// Each entry point answers 1 (nothing done) without its node, record or stop flag.

// Set-up, traffic, wait for *stop == 1, stop. The stop's status; a failed set-up still waits and stops.
HWA_STATUS IeeeRunTest(TEVO_ADAPTER_NODE* node, u32 mode, TEVO_STOP_FLAG stop);
// Set-up with the two custom pattern words, no statistics cleared and no traffic; the stop's status.
HWA_STATUS IeeeRunTestWithoutTraffic(TEVO_ADAPTER_NODE* node, u32 mode, u32 firstPatternWord,
                                     u32 secondPatternWord, TEVO_STOP_FLAG stop);
// Dispatches to the family set-up by MAC type, PHY identifier and module; its status.
HWA_STATUS IeeeSetupTest(TEVO_ADAPTER_NODE* node, u32 mode, IEEE_TEST_RECORD* record);
// The record's traffic kind until *stop == 1.
HWA_STATUS IeeeTransmitReceive(TEVO_ADAPTER_NODE* node, IEEE_TEST_RECORD* record, TEVO_STOP_FLAG stop);
// Undoes the current mode through the family's stop routine.
HWA_STATUS IeeeStopTest(TEVO_ADAPTER_NODE* node);
// Fills the record for copper modes 1-19 and resets the link to the mode's speed; 0.
HWA_STATUS GenericSetupIeeeTest(TEVO_ADAPTER_NODE* node, u32 mode, IEEE_TEST_RECORD* record);

// ---- 10-gigabit family -------------------------------------------------------------------------------

// SerDes control registers of the 10-gigabit MAC.
#define IEEE_TUNDRO_SERDES_A 0x42A0u
#define IEEE_TUNDRO_SERDES_B 0x42B8u
#define IEEE_TUNDRO_SERDES_C 0x42C4u // pattern low word
#define IEEE_TUNDRO_SERDES_D 0x42C8u // pattern high word
#define IEEE_TUNDRO_SERDES_E 0x42F0u
#define IEEE_TUNDRO_LINK_STATUS 0x42A4u
#define IEEE_TUNDRO_LINK_STATUS_SERIAL 0x1000u // bit 12: the link runs over a serial lane
// Lane flags: bits 25 to 28 of register B, lane 0 lowest.
#define IEEE_TUNDRO_LANE_FLAG_SHIFT 25u

HWA_STATUS _IeeeTundroSetupTest(TEVO_ADAPTER_NODE* node, u32 mode, IEEE_TEST_RECORD* record);
HWA_STATUS _IeeeTundroStopTest(TEVO_ADAPTER_NODE* node);
// Four bytes, one per lane (1 or 0); 0xC86A0003 on any adapter outside the 10-gigabit family; 1 without
// the node or the bytes (also for the calls below without their node or output).
HWA_STATUS IeeeGetSerdesLaneFlags(TEVO_ADAPTER_NODE* node, u8* flags);
// One flag per byte of `flags` (non-zero sets the lane); 0xC86A0003 outside the 10-gigabit family.
HWA_STATUS IeeeSetSerdesLaneFlags(TEVO_ADAPTER_NODE* node, u32 flags);
// Signal-to-noise figure (dB) of a serial link that is up: 0, 0xC86A2006 for a zero measurement,
// 0xC86A2008 when the link is down or not serial.
HWA_STATUS IeeeGetSerialLinkSignalQuality(TEVO_ADAPTER_NODE* node, double* quality);
// The eye measurement of the serial receiver; the status of its last analog write.
HWA_STATUS _IeeeReadSerialLinkEyeValue(TEVO_ADAPTER_NODE* node, u32* value);
// Logarithms the library computes itself (no floating-point library in a kernel build).
double _IeeeLog10(double x);
double _IeeeNaturalLog(double x);
double _IeeeNaturalLogInRange(double x);

// ---- copper PHYs, 40-gigabit, platform ports and external PHYs --------------------------------------

// The gigabit family's set-up: the PHY program by identifier, else the record's options and selectors
// into registers 16, 0 and (first-generation PHYs) 18.
HWA_STATUS _IeeeKeltoSetupTest(TEVO_ADAPTER_NODE* node, u32 mode, IEEE_TEST_RECORD* record);
// Modes 1 to 19 by PHY family; *handled when the program is complete.
HWA_STATUS _IeeeKeltoSetPhyTestMode(TEVO_ADAPTER_NODE* node, IEEE_TEST_RECORD* record, u8* handled);
HWA_STATUS _IeeeQepPhyTestMode(TEVO_ADAPTER_NODE* node, IEEE_TEST_RECORD* record, u8* handled);
HWA_STATUS _IeeeM88PhyTestMode(TEVO_ADAPTER_NODE* node, IEEE_TEST_RECORD* record, u8* handled);
HWA_STATUS _IeeeG138PhyTestMode(TEVO_ADAPTER_NODE* node, IEEE_TEST_RECORD* record, u8* handled);
HWA_STATUS _IeeeQrdPhyTestMode(TEVO_ADAPTER_NODE* node, IEEE_TEST_RECORD* record, u8* handled);
HWA_STATUS _IeeeM107PhyTestMode(TEVO_ADAPTER_NODE* node, IEEE_TEST_RECORD* record, u8* handled);
// The 1000BASE-T test modes through register 9; the status of its write.
HWA_STATUS _IeeeSet1000BaseTTestMode(TEVO_ADAPTER_NODE* node, IEEE_TEST_RECORD* record, u8* handled);
// Takes the gigabit PHY out of its test mode; the status of reading the PHY identifier.
HWA_STATUS _IeeeKeltoStopTest(TEVO_ADAPTER_NODE* node);
// The 10/100 family's set-up (modes above 14: 0xC86B7021) and a stop of its own.
HWA_STATUS _IeeeMirdoSetupTest(TEVO_ADAPTER_NODE* node, u32 mode, IEEE_TEST_RECORD* record);
HWA_STATUS _IeeeMirdoStopTest(TEVO_ADAPTER_NODE* node);
// ---- 40-gigabit family ---------------------------------------------------------------------------------

// The MAC's window onto the SerDes: the SerDes register address, then its data.
#define IEEE_QUILLO_SERDES_ADDRESS 0xA4038u
#define IEEE_QUILLO_SERDES_DATA 0xA403Cu
#define IEEE_QUILLO_SERDES_TRIES 10u
// The port's link register, one word per port; ports are PCI function numbers.
#define IEEE_QUILLO_LINK_REGISTER 0x8C260u
#define IEEE_QUILLO_PORTS 8u
// SerDes registers of the pattern generator.
#define IEEE_QUILLO_GEN_LANES 0x9808u // lane selection: bits 15-8 for XAUI, 7-0 otherwise
#define IEEE_QUILLO_GEN_WORDS 0x980Cu // ten pattern words, step 4
#define IEEE_QUILLO_GEN_WORD_COUNT 10u
#define IEEE_QUILLO_GEN_CONTROL 0x9838u // bit 0 run, 4-2 PRBS selector, 7-5 generator kind
#define IEEE_QUILLO_GEN_LENGTH 0x989Cu  // bits 15-12 the number of pattern words
#define IEEE_QUILLO_GEN_UPDATE 0x98A0u  // bit 0 after each change; bits 2-1 cleared for a fixed pattern
#define IEEE_QUILLO_PORT_TEST 0xC100u   // + 0x800 x port
#define IEEE_QUILLO_PORT_TEST_STEP 0x800u
#define IEEE_QUILLO_LANE_ENABLE 0x0A04u // + 0x1000 x lane, bit 0
#define IEEE_QUILLO_LANE_MODE 0x0814u   // + 0x1000 x lane, the lane's link-mode word
#define IEEE_QUILLO_LANE_STEP 0x1000u
#define IEEE_QUILLO_LANES 8u
#define IEEE_QUILLO_LANE_RESET_LOW 0xC004u  // reset bit per lane 0-3
#define IEEE_QUILLO_LANE_RESET_HIGH 0xC00Cu // reset bit per lane 4-7

HWA_STATUS _IeeeQuilloSetupTest(TEVO_ADAPTER_NODE* node, u32 mode, IEEE_TEST_RECORD* record);
HWA_STATUS _IeeeQuilloStopTest(TEVO_ADAPTER_NODE* node);
// Switches the port's SerDes to one of the family's link modes; code 0 does nothing, a code without a
// program gives 0xC86A0003 with the link register and lanes untouched, a port beyond the PCI functions 1.
HWA_STATUS _IeeeSetLinkMode(HWA_ADAPTER_HANDLE handle, u32 code, u32 port);
// Bits high..low of a SerDes register. A window that does not read its address back after every try
// gives HWA_IO_FAILURE (the data may be another register's).
HWA_STATUS _IeeeReadSerdesRegisterField(HWA_ADAPTER_HANDLE handle, u32 address, u32 high, u32 low,
                                        u32* value);
// Replaces bits high..low (a 32-bit field is written without reading the register first).
HWA_STATUS _IeeeWriteSerdesRegisterField(HWA_ADAPTER_HANDLE handle, u32 address, u32 high, u32 low,
                                         u32 value);
// Flag 0 takes the PHY out of the firmware's link management, any other flag gives it back; "Not
// Implemented" outside the 40-gigabit family, whose firmware alone has the switch.
HWA_STATUS _IeeeSetFirmwarePhyControl(HWA_ADAPTER_HANDLE handle, u8 flag);
// A status of the switch above that is the firmware's refusal ("Not Implemented" is a family without one).
inline bool IeeeFirmwareRefused(HWA_STATUS status) {
    return status != HWA_SUCCESS && status != HWA_NOT_IMPLEMENTED;
}

// ---- platform-integrated ports and external PHYs ----------------------------------------------------------

HWA_STATUS _IeeeCrandlePavikSetupTest(TEVO_ADAPTER_NODE* node, u32 mode, IEEE_TEST_RECORD* record);
HWA_STATUS _IeeeCrandlePavikStopTest(TEVO_ADAPTER_NODE* node);
// The set-up counterpart of the stop above on fabric port 2; 0.
HWA_STATUS _IeeeCrandlePavikPort2SetupTest(TEVO_ADAPTER_NODE* node, u32 mode);
HWA_STATUS _IeeePelmarkPavikxSetupTest(TEVO_ADAPTER_NODE* node, u32 mode, IEEE_TEST_RECORD* record);
HWA_STATUS _IeeeInPhiSetupTest(TEVO_ADAPTER_NODE* node, u32 mode, IEEE_TEST_RECORD* record);
// Looks for the external PHY on the port's I2C bus (0xBE first, then 0xB0): 0 with its address, else
// 0xC86A0003.
HWA_STATUS _IeeeFindInphiPhy(TEVO_ADAPTER_NODE* node, u8* address);
