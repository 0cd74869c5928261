// Admin-queue PHY and link commands: the PHY's capabilities and configuration, MAC framing, the link state
// the firmware reports (taken into the record's `quillo_link_status`), loopbacks, the link-event mask, PHY
// debug modes and the firmware's counters; flow control built on them, the external PHY's LED and the
// low-power-idle state. Every wrapper follows quillo_aq_cmd.h: -5 before anything is sent for a missing
// mandatory argument, outputs stored only on success unless a comment says otherwise.
#pragma once
#include "quillo_type.h"

// ---- opcodes ----
#define QUILLO_AQC_GET_PHY_CAPABILITIES 0x0600u
#define QUILLO_AQC_SET_PHY_CONFIG 0x0601u
#define QUILLO_AQC_SET_MAC_CONFIG 0x0603u
#define QUILLO_AQC_CMD_0605 0x0605u
#define QUILLO_AQC_GET_LINK_INFO 0x0607u
#define QUILLO_AQC_SET_LINK_EVENT_MASK 0x0613u
#define QUILLO_AQC_CMD_0614_GET 0x0614u
#define QUILLO_AQC_CMD_0616_GET 0x0616u
#define QUILLO_AQC_SET_LOOPBACK_MODE 0x0618u
#define QUILLO_AQC_SET_PHY_DEBUG 0x0622u
#define QUILLO_AQC_CMD_0626 0x0626u

// ---- the PHY capabilities record (firmware to host, 536 bytes) ----
#define QUILLO_PHY_CAPABILITIES_BYTES 536u
struct quillo_phy_capabilities {
    u32 phy_type;       // PHY type set, bits 31-0
    u8 link_speed;      // one bit per speed
    u8 abilities;       // QUILLO_PHY_ABILITY_*
    u16 eee_capability; //
    u32 eee_control;    // QUILLO_PHY_EEE_CONTROL_OPTION is the one the option toggle changes
    u8 low_power_ctrl;  //
    u8 phy_type_ext;    // PHY type set, bits 39-32
    u8 fec_cfg;         // bits 1-0 FEC abilities, bits 4-2 FEC requests
    u8 reserved1[5];    //
    u8 module_type[3];  //
    u8 reserved2[QUILLO_PHY_CAPABILITIES_BYTES - 23];
};
static_assert(sizeof(quillo_phy_capabilities) == QUILLO_PHY_CAPABILITIES_BYTES, "the firmware's record");

// Link-speed bits (capabilities byte 4, configuration byte 20); the link status holds one of them.
#define QUILLO_LINK_SPEED_2_5GB 0x01u
#define QUILLO_LINK_SPEED_100MB 0x02u
#define QUILLO_LINK_SPEED_1GB 0x04u
#define QUILLO_LINK_SPEED_10GB 0x08u
#define QUILLO_LINK_SPEED_40GB 0x10u
#define QUILLO_LINK_SPEED_20GB 0x20u
#define QUILLO_LINK_SPEED_25GB 0x40u
#define QUILLO_LINK_SPEED_5GB 0x80u

// Current PHY types (link status) the glue tells apart: the 25-gigabit active optical and copper cables.
#define QUILLO_PHY_TYPE_25GBASE_AOC 0x23u
#define QUILLO_PHY_TYPE_25GBASE_ACC 0x24u

// Ability bits (capabilities byte 5, configuration byte 21).
#define QUILLO_PHY_ABILITY_PAUSE_TX 0x01u
#define QUILLO_PHY_ABILITY_PAUSE_RX 0x02u
#define QUILLO_PHY_ABILITY_PAUSE_MASK 0x03u
#define QUILLO_PHY_ABILITY_LINK_ENABLED 0x08u
#define QUILLO_PHY_ABILITY_AN_ENABLED 0x10u
#define QUILLO_PHY_ABILITY_ATOMIC_LINK 0x20u // restart the link with the new configuration
// The FEC bits a configuration carries, and the requested-FEC bits kept in the link status.
#define QUILLO_PHY_FEC_ABILITY_KR 0x01u
#define QUILLO_PHY_FEC_ABILITY_RS 0x02u
#define QUILLO_PHY_FEC_REQUEST_KR 0x04u
#define QUILLO_PHY_FEC_REQUEST_RS 0x08u
#define QUILLO_PHY_FEC_REQUEST_AUTO 0x10u
#define QUILLO_PHY_FEC_REQUESTS                                                                              \
    (QUILLO_PHY_FEC_REQUEST_KR | QUILLO_PHY_FEC_REQUEST_RS | QUILLO_PHY_FEC_REQUEST_AUTO)
#define QUILLO_PHY_FEC_CONFIG_MASK 0x1Fu
#define QUILLO_PHY_FEC_REQUEST_MASK 0x0Cu
// The EEE control word's bit that quillo_toggle_phy_config_option switches.
#define QUILLO_PHY_EEE_CONTROL_OPTION 0x10000u

// ---- the PHY configuration (the 16 direct parameter bytes of 0x0601) ----
struct quillo_phy_config {
    u32 phy_type;       // descriptor bytes 16-19
    u8 link_speed;      // 20
    u8 abilities;       // 21
    u16 eee_capability; // 22-23
    u32 eee_control;    // 24-27
    u8 low_power_ctrl;  // 28
    u8 phy_type_ext;    // 29
    u8 fec_config;      // 30
    u8 reserved;        // 31
};
static_assert(sizeof(quillo_phy_config) == 16, "the direct parameters of the configuration command");

// A configuration that keeps what the capabilities record says, with the given ability byte.
void quillo_phy_config_from_capabilities(const quillo_phy_capabilities* caps, u8 abilities,
                                         quillo_phy_config* config);

// Link-information bits (`link_info`) and auto-negotiation bits (`an_info`) the family tests.
#define QUILLO_LINK_INFO_LINK_UP 0x01u
#define QUILLO_LINK_INFO_MEDIA_PRESENT 0x40u
#define QUILLO_AN_INFO_PAUSE_TX 0x20u
#define QUILLO_AN_INFO_PAUSE_RX 0x40u

// Flow-control modes (`fc_current`, `fc_requested`).
#define QUILLO_FC_NONE 0u
#define QUILLO_FC_RX_PAUSE 1u
#define QUILLO_FC_TX_PAUSE 2u
#define QUILLO_FC_FULL 3u

// What the emulation platform reports without asking the firmware.
#define QUILLO_EMULATION_PHY_TYPE 0x12u
#define QUILLO_EMULATION_LINK_SPEED 4u
#define QUILLO_EMULATION_AN_INFO 0x80u

// Capabilities answered "busy" are asked again 1 ms later, at most this many sends in all.
#define QUILLO_PHY_CAPABILITIES_SENDS 500u
#define QUILLO_PHY_CAPABILITIES_RETRY_MS 1u

// 0x0600: the record; (FALSE, FALSE) asks for the current capabilities, (FALSE, TRUE) for the second view,
// which also refreshes the cached PHY type set (on a first-generation PF with API 1.7 or later in the 1.x
// line, the link state is refreshed instead and its status returned). Return code 8 is retried 1 ms apart
// up to 500 sends (-37 then); code 5 gives -7 at once.
quillo_status_code quillo_aq_get_phy_capabilities(quillo_hw* hw, BOOLEAN option1, BOOLEAN option2,
                                                  quillo_phy_capabilities* abilities,
                                                  quillo_asq_cmd_details* details);
// 0x0601: the configuration as the command's parameters. The emulation platform sends nothing (0).
quillo_status_code quillo_aq_set_phy_config(quillo_hw* hw, const quillo_phy_config* config,
                                            quillo_asq_cmd_details* details);
// 0x0603: -5 for a frame size of 0. Drop mode is sent only where the firmware takes it (a notice else).
quillo_status_code quillo_aq_set_mac_config(quillo_hw* hw, u16 maxFrameSize, BOOLEAN crcEnable, u16 pacing,
                                            BOOLEAN dropMode, quillo_asq_cmd_details* details);
// 0x0605.
quillo_status_code quillo_aq_cmd_0605(quillo_hw* hw, BOOLEAN enable, quillo_asq_cmd_details* details);
// 0x0607: the answer becomes the current link status (the old one the previous), with the media type and
// the current flow-control mode derived from it; `link` (optional) gets a copy; the refresh flag is
// cleared. A failure leaves both link statuses untouched. The emulation platform sends nothing and stands
// for a fixed link (also in `link`).
quillo_status_code quillo_aq_get_link_info(quillo_hw* hw, BOOLEAN enableLse, quillo_link_status* link,
                                           quillo_asq_cmd_details* details);
// 0x0613.
quillo_status_code quillo_aq_set_link_event_mask(quillo_hw* hw, u16 mask, quillo_asq_cmd_details* details);
// 0x0614 / 0x0616: a 48-bit value; -5 for a NULL output.
quillo_status_code quillo_aq_cmd_0614_get(quillo_hw* hw, u64* value, quillo_asq_cmd_details* details);
quillo_status_code quillo_aq_cmd_0616_get(quillo_hw* hw, u64* value, quillo_asq_cmd_details* details);
// 0x0618: byte 19 says whether a third selector is given.
quillo_status_code quillo_aq_set_loopback_mode(quillo_hw* hw, u8 mode, u8 second, u8 third,
                                               quillo_asq_cmd_details* details);
// 0x0622.
quillo_status_code quillo_aq_set_phy_debug(quillo_hw* hw, u8 flags, quillo_asq_cmd_details* details);
// 0x0626: three 32-bit results, all three outputs mandatory (-5).
quillo_status_code quillo_aq_cmd_0626(quillo_hw* hw, u16 value, u32 param, u32* first, u32* second,
                                      u32* third, quillo_asq_cmd_details* details);

// The firmware's counter pair (0x0626 with selector 16, index 0x801B): -53 when the send fails or the
// answer does not say 4.
quillo_status_code quillo_aq_get_fw_counter_pair(quillo_hw* hw, u32* first, u32* second);
// Reads the pair; without `keepBase` the bases become the values read first. Each delta is
// (value - base) modulo 2^32.
quillo_status_code quillo_update_fw_counter_pair(quillo_hw* hw, BOOLEAN keepBase, u64* firstBase,
                                                 u64* firstDelta, u64* secondBase, u64* secondDelta);

// Asks for the requested flow-control mode: a new configuration only when the pause bits change (restart
// adds the link restart bit), then the link refreshed (once more after 1 s when that fails). `errors`
// gets 0x01 capabilities failed, 0x02 configuration failed, 0x04 refresh failed. The last status.
#define QUILLO_FC_ERR_GET_CAPABILITIES 0x01u
#define QUILLO_FC_ERR_SET_CONFIG 0x02u
#define QUILLO_FC_ERR_UPDATE_LINK 0x04u
#define QUILLO_FC_REFRESH_RETRY_MS 1000u
quillo_status_code quillo_set_flow_control(quillo_hw* hw, u8* errors, BOOLEAN restart);

// The external PHY's link LED (device 30 registers 0xC430-0xC432; the link LED has one of bits 7-4 set).
#define QUILLO_PHY_LED_REGISTER_LAST 0xC432u
#define QUILLO_PHY_LED_LINK_MASK 0xF0u
#define QUILLO_PHY_LED_MANUAL_ON 0x100u
#define QUILLO_PHY_LED_RESTORE 0x80000000u // the restore value is valid
// Reads the LED registers: through the firmware always 0xC430 (`reg` untouched); over MDIO the first of
// the three that drives the link LED (its value in `value`).
quillo_status_code quillo_get_phy_led(quillo_hw* hw, u32* reg, u32* value);
// Switches the LED of `reg` on or off; with bit 31 of `restore` its low 16 bits are written back at the end.
// When the switch itself fails the value read first is written back and the failure returned.
quillo_status_code quillo_set_phy_led(quillo_hw* hw, BOOLEAN on, u32 reg, u32 restore);
// Blinks the link LED over MDIO for `seconds`, toggling every `intervalMs`; the LED register's value is
// written back at the end (that write's status).
quillo_status_code quillo_blink_phy_link_led(quillo_hw* hw, u32 seconds, u32 intervalMs);

// Low-power-idle state: two flags, 0 or 1 (from the port's EEE status register, or the PCS status of the
// PHY that the firmware reaches at the two lowest speeds).
struct quillo_lpi_status {
    u32 tx_lpi;
    u32 rx_lpi;
};
quillo_status_code quillo_get_lpi_status(quillo_hw* hw, quillo_lpi_status* status);
