// Data-centre bridging and the firmware's LLDP agent on the 100-gigabit controllers: the LLDP and DCB admin
// commands, the firmware's LLDP MIBs parsed into a port's DCBX records (IEEE 802.1Qaz TLVs or the older CEE
// form) and the local MIB built from them, the DCB start-up sequence, and the scheduler's TC nodes brought
// in line with the firmware's port ETS view.
//
// The MIBs are the firmware's answers: every read of them is bounded by the buffer and by the length of
// the TLV (and sub-TLV) it lies in, whatever lengths they claim.
#pragma once
#include "lorvo_common.h"
#include "lorvo_sched.h"

// Opcodes (the agent's stop, 0x0A05, is lorvo_aq_stop_lldp_agent of the common commands).
#define LORVO_AQC_OPC_LLDP_GET_MIB 0x0A00u
#define LORVO_AQC_OPC_LLDP_MIB_CHG_EVENT 0x0A01u
#define LORVO_AQC_OPC_LLDP_ADD_TLV 0x0A02u
#define LORVO_AQC_OPC_LLDP_UPDATE_TLV 0x0A03u
#define LORVO_AQC_OPC_LLDP_DELETE_TLV 0x0A04u
#define LORVO_AQC_OPC_LLDP_START 0x0A06u
#define LORVO_AQC_OPC_GET_CEE_DCB_CFG 0x0A07u
#define LORVO_AQC_OPC_LLDP_SET_LOCAL_MIB 0x0A08u
#define LORVO_AQC_OPC_LLDP_AGENT_MODE 0x0A09u
#define LORVO_AQC_OPC_DCB_0301 0x0301u
#define LORVO_AQC_OPC_GET_DCB_MODE 0x0302u
#define LORVO_AQC_OPC_SET_DCB_MODE 0x0303u
#define LORVO_AQC_OPC_QUERY_PORT_ETS 0x040Eu

// MIB types of 0x0A00, and the local MIB's types of 0x0A08.
#define LORVO_AQ_LLDP_MIB_LOCAL 0u
#define LORVO_AQ_LLDP_MIB_REMOTE 1u
#define LORVO_AQ_LLDP_MIB_TYPE_MASK 0x3u
#define LORVO_AQ_LLDP_BRIDGE_SHIFT 2u
#define LORVO_AQ_LLDP_BRIDGE_MASK 0x3u
#define LORVO_AQ_LOCAL_MIB_IEEE 0u
#define LORVO_AQ_LOCAL_MIB_NON_WILLING 2u
#define LORVO_DCB_MAX_MODE 2u

// DCBX modes of a record, and the application mode that makes the local MIB non-willing.
#define LORVO_DCBX_MODE_CEE 1u
#define LORVO_DCBX_MODE_IEEE 2u
#define LORVO_DCBX_APPS_NON_WILLING 1u

// DCBX status (LORVO_PRTDCB_GENS): configuration to read, and the agent that is off.
#define LORVO_DCBX_STATUS_IN_PROGRESS 1u
#define LORVO_DCBX_STATUS_DONE 2u
#define LORVO_DCBX_STATUS_DIS 7u

// Buffers: the MIB, the CEE operational record, the port ETS record's TC TEIDs.
#define LORVO_LLDPDU_SIZE 1500u
#define LORVO_LLDP_MIB_HEADER 14u
#define LORVO_CEE_OPER_BYTES 32u
#define LORVO_PORT_ETS_TC_TEIDS 32u
#define LORVO_PORT_ETS_MIN_BYTES (LORVO_PORT_ETS_TC_TEIDS + 4u * LORVO_MAX_TRAFFIC_CLASS)
#define LORVO_PORT_ETS_NO_TC 0xFFFFFFFFu

// Transmission-selection algorithms (IEEE 802.1Qaz) and application selectors.
#define LORVO_IEEE_TSA_STRICT 0u
#define LORVO_IEEE_TSA_ETS 2u
#define LORVO_APP_SEL_ETHTYPE 1u
#define LORVO_APP_SEL_TCPIP 2u

// ---- admin commands -------------------------------------------------------------------------------------
lorvo_status lorvo_aq_lldp_mib_read(lorvo_hw* hw, u8 bridge_type, u8 mib_type, void* buf, u16 buf_size,
                                    u16* local_len, u16* remote_len, lorvo_aq_cmd_details* cd);
lorvo_status lorvo_aq_lldp_mib_events(lorvo_hw* hw, BOOLEAN on, lorvo_aq_cmd_details* cd);
// 0x0A02 (add) when `add` is set, else 0x0A04 (delete).
lorvo_status lorvo_aq_lldp_tlv_cmd(lorvo_hw* hw, u8 bridge_type, BOOLEAN add, void* buf, u16 buf_size,
                                   u16 tlv_len, u16* mib_len, lorvo_aq_cmd_details* cd);
lorvo_status lorvo_aq_lldp_tlv_change(lorvo_hw* hw, u8 bridge_type, void* buf, u16 buf_size, u16 old_len,
                                      u16 new_len, u16 offset, u16* mib_len, lorvo_aq_cmd_details* cd);
lorvo_status lorvo_aq_lldp_agent_ctl(lorvo_hw* hw, lorvo_aq_cmd_details* cd);
lorvo_status lorvo_aq_cee_oper_read(lorvo_hw* hw, void* record, lorvo_aq_cmd_details* cd);
lorvo_status lorvo_aq_lldp_mib_write(lorvo_hw* hw, u8 mib_type, void* buf, u16 len, lorvo_aq_cmd_details* cd);
lorvo_status lorvo_aq_lldp_mode_cmd(lorvo_hw* hw, BOOLEAN start, BOOLEAN* started, lorvo_aq_cmd_details* cd);
lorvo_status lorvo_aq_dcb_0301(lorvo_hw* hw, u8 value, BOOLEAN flag, u8* out, lorvo_aq_cmd_details* cd);
lorvo_status lorvo_aq_dcb_mode_read(lorvo_hw* hw, u8* mode, lorvo_aq_cmd_details* cd);
lorvo_status lorvo_aq_dcb_mode_write(lorvo_hw* hw, u8 mode, u8* out, lorvo_aq_cmd_details* cd);
lorvo_status lorvo_aq_port_ets_read(lorvo_port_info* pi, void* buf, u16 buf_size, lorvo_aq_cmd_details* cd);

// ---- MIBs and records -----------------------------------------------------------------------------------
u8 lorvo_dcbx_status_read(lorvo_hw* hw);
// Parses a 1500-byte MIB as 0x0A00 returns it (Ethernet header first) into the record: -1 for a null
// argument, else 0 (TLVs it does not know, or that do not fit, are skipped or end the walk).
lorvo_status lorvo_lldp_mib_to_dcb(const u8* mib, lorvo_dcbx_config* cfg);
void lorvo_dcb_from_cee_oper(const u8* record, lorvo_dcbx_config* cfg);
// Writes the record's TLVs into a zeroed 1500-byte buffer and their total size into `*len`.
void lorvo_dcb_to_lldp_mib(u8* buf, u16* len, const lorvo_dcbx_config* cfg);
lorvo_status lorvo_dcb_mib_fetch(lorvo_hw* hw, u8 mib_type, u8 bridge_type, lorvo_dcbx_config* cfg);
lorvo_status lorvo_dcb_mibs_fetch(lorvo_port_info* pi, u8 mode);
lorvo_status lorvo_dcb_config_fetch(lorvo_port_info* pi);
lorvo_status lorvo_dcb_config_apply(lorvo_port_info* pi);
lorvo_status lorvo_dcb_setup(lorvo_hw* hw);

// ---- the scheduler's TC nodes ---------------------------------------------------------------------------
// The TC nodes under the root as the port ETS record names them; the caller holds the scheduler lock.
lorvo_status lorvo_sched_tc_nodes_from_ets(lorvo_port_info* pi, const u8* ets);
// 0x040E into the caller's buffer (at least LORVO_PORT_ETS_MIN_BYTES), then the TC nodes, under the lock.
lorvo_status lorvo_port_ets_refresh(lorvo_port_info* pi, void* buf, u16 buf_size, lorvo_aq_cmd_details* cd);
