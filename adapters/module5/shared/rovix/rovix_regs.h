// Registers of the 40-gigabit protocol engine (PE), 32 bits each, in the function's register space. A
// physical function reaches them at the PF offsets; a virtual function at the VF offsets (the device
// record's is_pf chooses). The BAR control register itself is the family's (shared/quillo_regs.h).
#pragma once
#include "../quillo_regs.h"

// The control QP.
#define ROVIX_PF_CQP_DOORBELL 0x8000u // written with the head of the WQE ring to post
#define ROVIX_VF_CQP_DOORBELL 0xBC00u
#define ROVIX_PF_CQP_TAIL 0x8080u // bits 0-10 the hardware's tail index, bit 31 error
#define ROVIX_VF_CQP_TAIL 0xA000u
#define ROVIX_PF_CQP_STATUS 0x8100u // non-zero once the CQP is created, zero once destroyed
#define ROVIX_VF_CQP_STATUS 0xB800u
#define ROVIX_PF_CQP_HOST_CTX_LOW 0x8180u // low 32 bits of the host context's physical address
#define ROVIX_VF_CQP_HOST_CTX_LOW 0xAC00u
#define ROVIX_PF_CQP_HOST_CTX_HIGH 0x8200u // high 32 bits
#define ROVIX_VF_CQP_HOST_CTX_HIGH 0x9800u
#define ROVIX_PF_CQP_ERROR_CODES 0x8880u // bits 16-31 major, bits 0-15 minor error code
#define ROVIX_VF_CQP_ERROR_CODES 0x9C00u

#define ROVIX_CQP_TAIL_INDEX_MASK 0x7FFu
#define ROVIX_CQP_TAIL_ERROR 0x80000000u
#define ROVIX_CQP_MAJOR_ERR_SHIFT 16u
#define ROVIX_CQP_MINOR_ERR_MASK 0xFFFFu

// Completion queues and events.
#define ROVIX_PF_CCQ_ARM 0x131080u // written with the CCQ id to arm it
#define ROVIX_VF_CCQ_ARM 0xB400u
#define ROVIX_PF_CQ_ACK 0x131100u // written with a CQ id after its CEQ entry was taken
#define ROVIX_VF_CQ_ACK 0xB000u
#define ROVIX_PF_AEQ_ALLOC 0x131180u // written with the number of AEQ entries handed back
#define ROVIX_VF_AEQ_ALLOC 0xA400u

// PD invalidation: the PF register takes SD index | 0x8000 | (PD within its SD) << 16; the VF form, one
// register per HMC function, SD index | (PD within its SD) << 16.
#define ROVIX_PF_PD_INVALIDATE QUILLO_HMC_PD_INVALIDATE
#define ROVIX_VF_PD_INVALIDATE_BASE 0xC82C0u // + 4 × HMC function id
#define ROVIX_PD_INVALIDATE_PF_FLAG 0x8000u
#define ROVIX_PD_INVALIDATE_PD_SHIFT 16u

// The doorbell area the QPs' doorbells and push pages lie in, from the register base.
#define ROVIX_PF_DOORBELL_AREA 0x3F0000u
#define ROVIX_VF_DOORBELL_AREA 0x10000u

// The BAR control register's doorbell-size field (the same bits the flash code reads as the flash
// window's place): 1 or 2 when the PE doorbell area is enabled.
#define ROVIX_BAR_CONTROL_DOORBELL_SIZE_SHIFT 4u
#define ROVIX_BAR_CONTROL_DOORBELL_SIZE_MASK 0x30u

// The PE set-up registers rovix_setup_pe_registers programs.
#define ROVIX_PE_SETUP_REG_1E4640 0x1E4640u // bit 3 set
#define ROVIX_PE_SETUP_REG_1E2400 0x1E2400u // bits 1 and 3 set, bit 2 and bits 4-11 clear
#define ROVIX_PE_SETUP_REG_1E4580 0x1E4580u // low 16 bits 0xFFFF
#define ROVIX_PE_SETUP_REG_1E4600 0x1E4600u // low 16 bits 0x7FFF
#define ROVIX_PE_SETUP_REG_AC580 0xAC580u   // bits 0-19 0x800 (with 0xAC480 and 0xAC830)
#define ROVIX_PE_SETUP_REG_AC480 0xAC480u
#define ROVIX_PE_SETUP_REG_AC830 0xAC830u
#define ROVIX_PE_SETUP_REG_AC6A0 0xAC6A0u // bits 0-19 0x200 (with 0xAC5A0 and 0xAC834)
#define ROVIX_PE_SETUP_REG_AC5A0 0xAC5A0u
#define ROVIX_PE_SETUP_REG_AC834 0xAC834u
#define ROVIX_PE_SETUP_REG_1C0980 0x1C0980u // low 8 bits 0xFF

// The PE statistics counters of a PF, in counter order: 9 of 32 bits (one register per HMC function, 4
// bytes apart) then 26 of 64 bits (8 bytes apart). A VF's counters lie ROVIX_PESTAT_VF_DISTANCE higher.
// Counter 24 has no register in the tables this code was written against; it reads the free block
// after counter 23's, 0x12A00.
#define ROVIX_PESTAT_VF_DISTANCE 0x8000u
#define ROVIX_PESTAT_32BIT_STRIDE 4u
#define ROVIX_PESTAT_64BIT_STRIDE 8u
inline constexpr u32 rovix_pestat_pf_base[] = {
    0x10600u, 0x10700u, 0x12E00u, 0x11200u, 0x11300u, 0x12F00u, 0x13600u, 0x13200u, 0x13300u, // 32-bit
    0x10200u, 0x10400u, 0x10800u, 0x10C00u, 0x11A00u, 0x11C00u, 0x11E00u, 0x12200u, 0x10E00u,
    0x11000u, 0x11400u, 0x11800u, 0x12400u, 0x12600u, 0x12800u, 0x12A00u, 0x13000u, 0x13400u,
    0x13E00u, 0x14000u, 0x13C00u, 0x14400u, 0x14600u, 0x14200u, 0x14800u, 0x14A00u,
};
