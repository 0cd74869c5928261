// The gigabit PHY and manageability tests of a diagnostics node: the qox PHY's power-down and
// link-disconnect tests, the remote-management (RMGT) firmware test with its status report and self
// test, and the host-interface check of the manageability firmware.
//
// Diagnostics-layer code kept beside the gigabit module (compiled into the diagnostics library).
#pragma once
#include "hwatypes.h"
#include "kelto_d_port.h"
#include "tevoapi.h"
#include "tevodiag.h"

// The RMGT status report (GetRmgtStatus): the state, and the codes beside the self test's result.
#define TEVO_RMGT_STATE_NOT_IMPLEMENTED 0u
#define TEVO_RMGT_STATE_PASS 1u
#define TEVO_RMGT_STATE_FAIL 2u
#define TEVO_RMGT_ADAPTER_NOT_RMGT 1u
#define TEVO_RMGT_WRONG_NVM_TYPE 2u
#define TEVO_RMGT_DISABLED 3u
#define TEVO_RMGT_FW_CLOCK_ERROR 5u
#define TEVO_RMGT_FW_RESET_LOOP 6u
#define TEVO_RMGT_LAN_CONNECTIVITY_ERROR 8u
#define TEVO_RMGT_PACKET_TYPE_FILTERS_ERROR 9u

// The fill rows of this area: the RMGT and firmware-interface tests on every port, the power-down and
// link-disconnect tests on qox PHYs (and, with copper media, on the qep_2 and qep_3 PHYs, as their cable
// choice has it).
extern const TEVO_FILL _TevoKeltoPhyFill;

// Slot TestPhyPowerDown (qox only): the PHY answers with its vendor id, reads 0 while CTRL bit 24 powers
// it down, and answers again after an adapter reset. 0xC86A0003 on another PHY, 0xC86B8011 on failure.
// The PHY is always powered up again by a reset before the test reports.
HWA_STATUS _TevoKeltoTestPhyPowerDown(TEVO_ADAPTER_NODE* node);
// Slot TestPhyLinkDisconnect (qox only). Preparation (1): link up, energy-detect power-down off, soft
// reset; 0xC86A2008 without link. Test (0), after the operator unplugged the cable: register 17 bit 4
// must be clear, then with energy-detect power-down on it must set within 30 polls. 0xC86B8011 on
// failure.
HWA_STATUS _TevoKeltoTestPhyLinkDisconnect(TEVO_ADAPTER_NODE* node, BOOLEAN prepare);

// Slot TestRmgt: the RMGT firmware answers a null command and its self test reports 0x0119. 1 for a
// NULL node; 0xC86A0003 unless the node lists test 16; 0xC86B800F on a part without RMGT, 0xC86B800E
// when the null command fails, 0xC86B8010 for another self-test result; the self test's own failure.
HWA_STATUS _TevoKeltoTestRmgt(TEVO_ADAPTER_NODE* node);
// Slot GetRmgtStatus: state, code and the firmware's error code (FWSM bits 24:19) from the RMGT test
// and the firmware's registers.
HWA_STATUS _TevoKeltoGetRmgtStatus(TEVO_ADAPTER_NODE* node, u32* state, u32* code, u32* firmwareError);
// Runs the firmware's self test (host-interface command 0x42) and waits up to 4 s for its result in
// 0x5B6C bits 15:0. 0 with the result; 0xC86A0003 when none came; the command's failure.
HWA_STATUS _TevoKeltoRunRmgtSelfTest(TEVO_ADAPTER_NODE* node, u32* result);
// TRUE for the RMGT part's PCI device id.
BOOLEAN _TevoKeltoIsRmgtDevice(u16 deviceId);
// The firmware's error code, FWSM bits 24:19 (0 when the node has no gigabit adapter). Always 0.
HWA_STATUS _TevoKeltoGetFirmwareErrorCode(TEVO_ADAPTER_NODE* node, u32* code);

// Slot TestFirmwareInterface: with a host interface (HICR bit 0) the result of its null command, else 0.
// 0xC86A0003 for a NULL node.
HWA_STATUS _TevoKeltoTestFirmwareInterface(TEVO_ADAPTER_NODE* node);
