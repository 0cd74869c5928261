// The fourth-generation t106 (x and a variants): the common t106 filler and the two variants' own, the
// t106 reset, the semaphore variants (the t106_x's I2C multiplexer, the t106_a's PHY token) and the
// firmware PHY-token commands.
#pragma once
#include "tundro_regs.h"
#include "tundro_type.h"

// The t105 setup, then what every t106 changes. Returns the t105 setup's result.
s32 tundro_init_ops_t106(tundro_hw* hw);
// The common t106 setup, then the variant's own. Each returns the common setup's result.
s32 tundro_init_ops_t106_x(tundro_hw* hw);
s32 tundro_init_ops_t106_a(tundro_hw* hw);

s32 tundro_reset_hw_t106(tundro_hw* hw);
// t106_x: the t104 protocol, with the I2C multiplexer of port 1 switched while an I2C bit is held.
s32 tundro_acquire_swfw_sync_t106(tundro_hw* hw, u32 mask);
void tundro_release_swfw_sync_t106(tundro_hw* hw, u32 mask);
s32 tundro_set_i2c_mux_t106(tundro_hw* hw, bool acquire);
// t106_a: the t104 protocol, and the firmware's PHY token for the mask bit 0x40000000.
s32 tundro_acquire_swfw_sync_t107(tundro_hw* hw, u32 mask);
void tundro_release_swfw_sync_t107(tundro_hw* hw, u32 mask);
s32 tundro_get_phy_token(tundro_hw* hw);
s32 tundro_put_phy_token(tundro_hw* hw);

#define TUNDRO_HI_CMD_PHY_TOKEN 0x0Au
#define TUNDRO_HI_PHY_TOKEN_REQUEST 0u
#define TUNDRO_HI_PHY_TOKEN_RELEASE 1u
#define TUNDRO_HI_PHY_TOKEN_RETRY 0x80u // the token is held elsewhere
#define TUNDRO_PHY_TOKEN_ATTEMPTS 999u
// The software-definable pin of port 1 that switches the I2C multiplexer.
#define TUNDRO_ESDP_I2C_MUX TUNDRO_ESDP_SDP1
#define TUNDRO_BUS_TYPE_T106 4u
