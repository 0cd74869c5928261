// The firmware's LLDP agent: the stop command.
#pragma once
#include "quillo_type.h"

#define QUILLO_AQC_STOP_LLDP 0x0A05u
#define QUILLO_STOP_LLDP_SHUTDOWN_AGENT 0x01u // byte 16: shut the agent down
#define QUILLO_STOP_LLDP_PERSISTENT 0x02u     // byte 16: keep it stopped across resets

// Stops the firmware's LLDP agent. `persistent` is sent only when the firmware has persistent LLDP
// control (QUILLO_FLAG_LLDP_PERSISTENT_CONTROL); otherwise a notice is printed and the command goes
// without it. The send's status.
quillo_status_code quillo_aq_stop_lldp(quillo_hw* hw, BOOLEAN shutdownAgent, BOOLEAN persistent,
                                       quillo_asq_cmd_details* details);
