// Registers of the simulated 100-gigabit controller, as offsets into its 8-MB register space.
#pragma once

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
#define LORVEX_GLGEN_RTRIG 0xB8190u
#define LORVEX_GLGEN_RTRIG_CORER 0x1u
#define LORVEX_GLGEN_RTRIG_GLOBR 0x2u
#define LORVEX_GLGEN_RTRIG_EMPFWR 0x4u
#define LORVEX_GLGEN_RSTCTL 0xB8180u
#define LORVEX_GLGEN_RSTCTL_GRSTDEL_MASK 0x3Fu
#define LORVEX_GLGEN_RSTAT 0xB8188u
#define LORVEX_GLGEN_RSTAT_DEVSTATE_MASK 0x3u
#define LORVEX_GLNVM_ULD 0xB6008u
#define LORVEX_GLNVM_ULD_DONE_MASK 0x18u // bits 3 and 4: both set when the reset is done
#define LORVEX_PFGEN_CTRL 0x91000u
#define LORVEX_PFGEN_CTRL_PFSWR 0x1u

// The flash: the shadow RAM's size (512 words << field) and whether a valid image is loaded.
#define LORVEX_GLNVM_FLA 0xB6108u
#define LORVEX_GLNVM_FLA_VALID_IMAGE 0x40u
#define LORVEX_GLNVM_GENS 0xB6100u
#define LORVEX_GLNVM_GENS_SR_SIZE_SHIFT 5u
#define LORVEX_GLNVM_GENS_SR_SIZE_MASK 0x7u
