// Streamsort flow filters (t102 on): the table set-up in signature or perfect mode (optionally for
// tunnelled flows), the re-initialisation, the signature and perfect hashes, adding and erasing filters,
// the perfect mode's input mask and the drop queue. The adapter module's filter set-up is the caller, and
// it finds entries again with the two hashes.
#pragma once
#include "tundro_type.h"

// A flow as the filters see it, 56 bytes = 14 little-endian dwords; the same layout is the input mask.
// VLAN and ports are kept in network order; the address words as they lie in the frame.
struct tundro_stsr_flow_input {
    u8 vm_pool;
    // bits 1:0 the layer-4 kind (0 none; 1, 2 with ports; 3 ports must be 0), bit 2 compared with the
    // kind, bit 4 copied into command bit 23; 8-15 and 24 on are invalid
    u8 flow_type;
    u16 vlan_id;
    u32 addr_a[4];
    u32 addr_b[4];
    u8 inner_mac[6];
    u16 tunnel_type;
    u32 tni_vni;
    u16 port_a;
    u16 port_b;
    u16 flex_bytes;
    u16 bkt_hash; // the bucket hash, filled by the perfect hash
};
#define TUNDRO_STSR_FLOW_DWORDS 14u
static_assert(sizeof(tundro_stsr_flow_input) == 4 * TUNDRO_STSR_FLOW_DWORDS, "a flow input is 56 bytes");

// Dword `index` (0-13) of a flow input.
u32 tundro_stsr_flow_dword(const tundro_stsr_flow_input* input, u32 index);

// Queues are 0-127 (127 the drop queue) and table-size codes 0-3: beyond them every call below is refused
// with a message before any register is written (TUNDRO_ERR_CONFIG where there is a status).

// Signature tables of `size_code` (bits 1:0 of the control register). 0.
s32 tundro_init_stsr_signature_t102(tundro_hw* hw, u32 size_code);
// Perfect-match tables, for tunnelled flows with `tunnel_mode`. 0.
s32 tundro_init_stsr_perfect_t102(tundro_hw* hw, u32 size_code, bool tunnel_mode);
// Clears the tables, keeping mode and size: 0, TUNDRO_ERR_BUSY when a command is still running,
// TUNDRO_ERR_STSR_REINIT_FAILED when the initialisation does not finish.
s32 tundro_reinit_stsr_tables_t102(tundro_hw* hw);
// Adds a signature entry for the flow-type byte of `input_dword` (bits 15:8) and `common_dword` to
// `queue`; a flow kind other than 1, 2, 3, 5, 6 or 7 is refused with a message and nothing written.
void tundro_stsr_add_signature_filter_t102(tundro_hw* hw, u32 input_dword, u32 common_dword, u8 queue);
// Checks the flow, programs the mask, hashes the flow (in place) and writes one perfect entry: 0,
// TUNDRO_ERR_CONFIG for a bad flow or mask, or the command's failure.
s32 tundro_stsr_add_perfect_filter_t102(tundro_hw* hw, tundro_stsr_flow_input* input,
                                        tundro_stsr_flow_input* mask, u16 soft_id, u8 queue,
                                        bool tunnel_mode);
// The global input mask of perfect mode: 0 or TUNDRO_ERR_CONFIG (before any register is written).
s32 tundro_stsr_set_input_mask_t102(tundro_hw* hw, const tundro_stsr_flow_input* mask, bool tunnel_mode);
s32 tundro_stsr_write_perfect_filter_t102(tundro_hw* hw, const tundro_stsr_flow_input* input, u16 soft_id,
                                          u8 queue, bool tunnel_mode);
// Queries the entry of the flow's bucket hash and soft id and removes it when it exists: 0, or the
// query's failure.
s32 tundro_stsr_erase_perfect_filter_t102(tundro_hw* hw, const tundro_stsr_flow_input* input, u16 soft_id);
void tundro_set_stsr_drop_queue_t102(tundro_hw* hw, u8 queue);
// The signature-mode hash (15-bit signature in bits 30:16, 15-bit bucket in 14:0) and the perfect-mode
// bucket hash (13 bits; the input is masked in place and its `bkt_hash` set).
u32 tundro_stsr_compute_signature_hash_t102(u32 input_dword, u32 common_dword);
u16 tundro_stsr_compute_perfect_hash_t102(tundro_stsr_flow_input* input, const tundro_stsr_flow_input* mask);

// Writes the keys and the control value and waits for the initialisation (only a message when it does
// not finish).
void tundro_stsr_enable_t102(tundro_hw* hw, u32 control);
// Waits for the command register to be idle, leaving its last value in `command`: 0 or TUNDRO_ERR_BUSY.
s32 tundro_stsr_poll_cmd_complete_t102(tundro_hw* hw, u32* command);
// The port mask as the hardware wants it: port B << 16 | port A (host order), each half bit-reversed.
u32 tundro_stsr_reverse_port_mask_t102(const tundro_stsr_flow_input* mask);
