// The firmware's LLDP agent (quillo_aq_lldp.h).
#include "quillo_aq_lldp.h"

#include "../quillo_osdep.h"
#include "quillo_adminq.h"
#include "quillo_aq_cmd.h"

quillo_status_code quillo_aq_stop_lldp(quillo_hw* hw, BOOLEAN shutdownAgent, BOOLEAN persistent,
                                       quillo_asq_cmd_details* details) {
    quillo_aq_desc desc;
    quillo_fill_default_direct_cmd_desc(&desc, QUILLO_AQC_STOP_LLDP);
    u8 command = 0;
    if (shutdownAgent) {
        command |= QUILLO_STOP_LLDP_SHUTDOWN_AGENT;
    }
    if (persistent) {
        if ((hw->flags & QUILLO_FLAG_LLDP_PERSISTENT_CONTROL) != 0) {
            command |= QUILLO_STOP_LLDP_PERSISTENT;
        } else {
            quillo_debug_print(hw, QUILLO_DEBUG_CAPABILITIES,
                               "Persistent Stop LLDP not supported by current FW version.\n");
        }
    }
    quillo_desc_put8(&desc, 16, command);
    return quillo_aq_send_with_recovery(hw, &desc, NULL, 0, details);
}
