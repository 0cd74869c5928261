// Registers of the simulated 100-gigabit controller, as offsets into its 8-MB register space.
#pragma once
#include "lorcore/lor_reset.h"

// The register space mapped from the device's first memory resource.
#define LORVEX_REGISTER_SPACE_BYTES 0x800000u

// The AdminQ: send ring (ATQ) and receive ring (ARQ), each base low, base high, length, head and tail.
#define LORVEX_ATQBAL 0x146000u
#define LORVEX_ATQBAH 0x156000u
#define LORVEX_ATQLEN 0x15E000u
#define LORVEX_ATQH 0x106000u
#define LORVEX_ATQT 0x14E000u
#define LORVEX_ARQBAL 0x8E000u
#define LORVEX_ARQBAH 0x96000u
#define LORVEX_ARQLEN 0x9E000u
#define LORVEX_ARQH 0x86000u
#define LORVEX_ARQT 0xC6000u
#define LORVEX_ATQ_LEN_MASK 0x3FFu
#define LORVEX_ATQ_HEAD_MASK 0x3FFu
#define LORVEX_ARQ_LEN_MASK 0xFFFFFFFFu
#define LORVEX_ARQ_HEAD_MASK 0xFFFFFFFFu
#define LORVEX_CQ_LEN_ENABLE 0x80000000u

// The PF number of this function.
#define LORVEX_PF_FUNC_RID 0x9E880u
#define LORVEX_PF_FUNC_RID_PF_NUM_MASK 0x7u

// Resets: the trigger (core, global, EMP), the global reset's delay, its state, the reset-done bits and
// the PF software reset.
#define LORVEX_GLGEN_RTRIG LOR_GLGEN_RTRIG
#define LORVEX_GLGEN_RTRIG_CORER LOR_GLGEN_RTRIG_CORER
#define LORVEX_GLGEN_RTRIG_GLOBR LOR_GLGEN_RTRIG_GLOBR
#define LORVEX_GLGEN_RTRIG_EMPFWR LOR_GLGEN_RTRIG_EMPFWR
#define LORVEX_GLGEN_RSTCTL LOR_GLGEN_RSTCTL
#define LORVEX_GLGEN_RSTCTL_GRSTDEL_MASK LOR_GLGEN_RSTCTL_GRSTDEL_MASK
#define LORVEX_GLGEN_RSTAT LOR_GLGEN_RSTAT
#define LORVEX_GLGEN_RSTAT_DEVSTATE_MASK LOR_GLGEN_RSTAT_DEVSTATE_MASK
#define LORVEX_GLNVM_ULD LOR_GLNVM_ULD
#define LORVEX_GLNVM_ULD_DONE_MASK LOR_GLNVM_ULD_DONE_MASK
#define LORVEX_PFGEN_CTRL LOR_PFGEN_CTRL
#define LORVEX_PFGEN_CTRL_PFSWR LOR_PFGEN_CTRL_PFSWR

// The flash: the shadow RAM's size (512 words << field) and whether a valid image is loaded.
#define LORVEX_GLNVM_FLA 0xB6108u
#define LORVEX_GLNVM_FLA_VALID_IMAGE 0x40u
#define LORVEX_GLNVM_GENS 0xB6100u
#define LORVEX_GLNVM_GENS_SR_SIZE_SHIFT 5u
#define LORVEX_GLNVM_GENS_SR_SIZE_MASK 0x7u
