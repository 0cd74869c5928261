// IEEE compliance tests: a port is put into a numbered physical-layer test mode, optionally kept
// sending frames, held there until the caller raises its stop flag, and then put back into normal
// operation. The frame (run, set-up dispatch, traffic, stop) lives in ieee.cpp; each family's mode
// programs live in a file of their own (ieee_tundro.cpp for the 10-gigabit family).
#pragma once
#include "device_i.h"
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
// Four bytes, one per lane (1 or 0); 0xC86A0003 on any adapter outside the 10-gigabit family.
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
HWA_STATUS _IeeeQuilloSetupTest(TEVO_ADAPTER_NODE* node, u32 mode, IEEE_TEST_RECORD* record);
HWA_STATUS _IeeeQuilloStopTest(TEVO_ADAPTER_NODE* node);
HWA_STATUS _IeeeCrandlePavikSetupTest(TEVO_ADAPTER_NODE* node, u32 mode, IEEE_TEST_RECORD* record);
HWA_STATUS _IeeeCrandlePavikStopTest(TEVO_ADAPTER_NODE* node);
HWA_STATUS _IeeePelmarkPavikxSetupTest(TEVO_ADAPTER_NODE* node, u32 mode, IEEE_TEST_RECORD* record);
HWA_STATUS _IeeeInPhiSetupTest(TEVO_ADAPTER_NODE* node, u32 mode, IEEE_TEST_RECORD* record);
// Looks for the external PHY on the port's I2C bus; 0 with its address in the record when it answers.
HWA_STATUS _IeeeFindInphiPhy(TEVO_ADAPTER_NODE* node, IEEE_TEST_RECORD* record);
HWA_STATUS _IeeeSetFirmwarePhyControl(TEVO_ADAPTER_NODE* node, u32 enable);
// Switches the 40-gigabit firmware's PHY debug mode off after an external PHY's test pattern.
HWA_STATUS _IeeeExternalPhyDebugModeOff(TEVO_ADAPTER_NODE* node);
