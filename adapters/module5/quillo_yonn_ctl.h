// The Yonn PHY boards' PHY control and monitoring: its temperature sensor and alarm threshold, the line,
// PCS and PMA loopbacks, per-lane FEC, traffic counters, lane status and KR link-training records. All of
// it goes through the PHY's clause-45 registers (the family's PHY register operations).
//
// Failures print their message with the PHY masks and return the failing access's status unless a
// function says otherwise.
#pragma once
#include "device_i.h"

// The Yonn counters the adapter keeps (the counter read-out adds to them, the clear zeroes the five
// 64-bit counts). "First" is the PHY XS side (MMD 4), "second" the PCS side (MMD 3).
struct HWA_QUILLO_YONN_STATISTICS {
    u64 FirstCount1;
    u64 SecondCount1;
    u64 FirstCount2;
    u16 FirstValues[4];
    u16 FirstValue;
    u32 FirstSum;
    u64 SecondCount2;
    u64 SecondCount3;
    u16 SecondValues[2];
    u32 SecondSum;
};

// One KR link-training record of a lane: 39 words, words 0 and 12 left as the caller had them.
#define QUILLO_YONN_KR_TRAINING_LOG_WORDS 39u
struct QUILLO_YONN_KR_TRAINING_LOG {
    u16 Words[QUILLO_YONN_KR_TRAINING_LOG_WORDS];
};

// FEC lanes of the PHY (0..4) and the bits of the mode word GetYonnFecMode / SetYonnFecMode use.
#define QUILLO_YONN_FEC_LANES 5u
#define QUILLO_YONN_FEC_MODE_ON 0x01u     // register C bit 2
#define QUILLO_YONN_FEC_MODE_C0 0x02u     // register C bit 0
#define QUILLO_YONN_FEC_MODE_NOT_C1 0x04u // register C bit 1 clear
#define QUILLO_YONN_FEC_MODE_B0 0x08u     // register B bit 0 (where register A bit 0 allows it)
#define QUILLO_YONN_FEC_MODE_B1 0x10u     // register B bit 1 (where register A bit 1 allows it)

// ---- temperature ----
// ReadThermalData: byte 1 of the first 4-byte sensor entry gets the temperature, byte 2 the alarm
// threshold (both in degrees Celsius); the rest of the buffer is left alone.
HWA_STATUS _HwaQuilloYonnReadThermalData(HWA_ADAPTER_HANDLE handle, void* data);
// One measurement: the sensor is switched to measuring, triggered (50 ms), read and switched back.
HWA_STATUS _HwaQuilloYonnGetPhyTemperature(HWA_ADAPTER_HANDLE handle, s8* temperature);
HWA_STATUS _HwaQuilloYonnSetPhyTemperatureThreshold(HWA_ADAPTER_HANDLE handle, s8 threshold);
HWA_STATUS _HwaQuilloYonnGetPhyTemperatureThreshold(HWA_ADAPTER_HANDLE handle, s8* threshold);

// ---- loopbacks ----
// YonnSetLineLoopback: 3.0xF010 bits 15:12 on for enable 1, off otherwise.
HWA_STATUS _HwaQuilloYonnSetLineLoopback(HWA_ADAPTER_HANDLE handle, BOOLEAN enable);
// The PCS loopback (bit 14 of the ten PCS control registers) and the PMA loopback (bit 0 of the four PMA
// control registers). Switching one on takes the link from the firmware (PHY debug mode) and prepares
// the PHY and the MAC; the PMA loopback then waits up to 40 s for the MAC-PHY link. Switching off hands
// the link back to the firmware and restarts it with autonegotiation. TRUE on success.
BOOLEAN _HwaQuilloYonnSetPcsLoopback(HWA_ADAPTER_HANDLE handle, u8 enable);
BOOLEAN _HwaQuilloYonnSetPmaLoopback(HWA_ADAPTER_HANDLE handle, u8 enable);
// The PHY and MAC set-up both loopbacks need; the first failing PHY access ends it.
HWA_STATUS _HwaQuilloYonnPrepareLoopback(HWA_ADAPTER_HANDLE handle);

// ---- FEC ----
// GetYonnFecMode / SetYonnFecMode of lane 0..4 (HWA_PARAMETER_INVALID for another lane, before any
// access); `secondSet` non-zero uses the second register set (each register + 0x1000).
HWA_STATUS _HwaQuilloYonnGetFecMode(HWA_ADAPTER_HANDLE handle, u8 lane, u8 secondSet, u32* mode);
HWA_STATUS _HwaQuilloYonnSetFecMode(HWA_ADAPTER_HANDLE handle, u8 lane, u8 secondSet, u32 mode);

// ---- counters, lane status, training logs ----
// Adds the current counters to the adapter's Yonn statistics; `first` the PHY XS side, `second` the PCS
// side. The link speed picks the counter banks.
HWA_STATUS _HwaQuilloYonnGetTxRxStatistics(HWA_ADAPTER_HANDLE handle, u8 first, u8 second);
// Resets every counter bank, the sums, and the adapter's five 64-bit counts.
HWA_STATUS _HwaQuilloYonnClearStatiscs(HWA_ADAPTER_HANDLE handle);
// Resets one counter bank (MMD 3 register `bank`); HWA_TIMEOUT_ERROR when it does not finish in 20 reads.
HWA_STATUS _HwaQuilloYonnResetStatiscs(HWA_ADAPTER_HANDLE handle, u32 bank);
// A 48-bit counter in registers reg, reg+1, reg+2 (low word first) of MMD 4 (`mmd4` non-zero) or MMD 3.
HWA_STATUS _HwaQuilloYonnReadCounter48(HWA_ADAPTER_HANDLE handle, u32 reg, u8 mmd4, u64* value);
// Bits 2k and 2k+1: bits 11 and 10 of the k-th of 19 status registers; 0 when a read fails.
HWA_STATUS _HwaQuilloYonnGetLaneStatus(HWA_ADAPTER_HANDLE handle, u64* bits);
// The KR training record of `lane` from the SerDes of that lane; always HWA_SUCCESS (values the PHY did
// not give are what the interrupt read answered).
HWA_STATUS _HwaQuilloYonnGetKrTrainingLogs(HWA_ADAPTER_HANDLE handle, u8 lane,
                                           QUILLO_YONN_KR_TRAINING_LOG* log);
