// API forwarder into the link and flow-control layer.
#include "vesk_api.h"
#include "vesk_link.h"
#include "vesk_mng.h"

s32 vesk_force_mac_fc(vesk_hw* hw) {
    return vesk_force_mac_fc_generic(hw);
}
