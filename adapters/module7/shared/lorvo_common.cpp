// The 100-gigabit shared code's device classification (lorvo_set_mac_type) and its common admin commands.
#include "lorvo_common.h"

#include "lorvo_devids.h"

#include <cstring>
#include <initializer_list>

#include "hwaprim.h"
#include "lorvo_cmd.h"
#include "lorvo_sched.h"
#include "lorvo_sched_bw.h"
#include "lorvo_switch.h"
#include "lorvo_switch_rules.h"

// Each entry covers consecutive device ids from `first`, so a count of 4 takes in `first` to
// `first` + 3. The search stops at the first run that matches, so overlapping runs would be
// decided by their order here.
const lorvo_device_run lorvo_device_runs[] = {
    {LORVO_DEV_ID_L00_OCP, 4, LORVO_MAC_GROUP1},         {LORVO_DEV_ID_SWITCH_MODE, 1, LORVO_MAC_SWITCH},
    {LORVO_DEV_ID_L20_DUAL_QSFP28, 3, LORVO_MAC_GROUP3}, {LORVO_DEV_ID_L30_BACKPLANE, 5, LORVO_MAC_GROUP3},
    {LORVO_DEV_ID_L40_SFP28, 5, LORVO_MAC_GROUP3},       {LORVO_DEV_ID_L50_OCP, 5, LORVO_MAC_GROUP3},
};
// Derived from the array, so a new run needs no second edit.
const u32 lorvo_device_run_count = sizeof(lorvo_device_runs) / sizeof(lorvo_device_runs[0]);

// Classifies the controller from its PCI ids. A foreign vendor id fails and leaves the type fields
// as they were; an unlisted device id is still a success, with mac_type LORVO_MAC_UNKNOWN and both
// flags 0. Callers that need a known type have to look at mac_type as well as the status.
lorvo_status lorvo_set_mac_type(lorvo_hw* hw) {
    lorvo_debug(hw, LORVO_DBG_TRACE, "lorvo_set_mac_type\n");
    lorvo_status status = LORVO_SUCCESS;
    if (hw->vendor_id != LORVO_VENDOR_ID) {
        status = LORVO_ERR_DEVICE_NOT_SUPPORTED;
    } else {
        hw->mac_type = LORVO_MAC_UNKNOWN;
        for (u32 i = 0; i < lorvo_device_run_count; i++) {
            const lorvo_device_run& run = lorvo_device_runs[i];
            // The lower bound is tested first, so the difference cannot go below zero; a run of 3
            // then accepts the differences 0, 1 and 2.
            if (hw->device_id >= run.first && hw->device_id - run.first < run.count) {
                hw->mac_type = run.mac_type;
                break;
            }
        }
        // The command wrappers below test these two flags, not mac_type, so they have to be set
        // together with it: group1_dev turns the PHY configuration command into a no-op,
        // mac_type_2_dev adds port numbers to several commands.
        hw->group1_dev = hw->mac_type == LORVO_MAC_GROUP1 ? 1 : 0;
        hw->mac_type_2_dev = hw->mac_type == LORVO_MAC_SWITCH ? 1 : 0;
    }
    lorvo_debug(hw, LORVO_DBG_INIT, "found mac_type: %d, status: %d\n", hw->mac_type, status);
    return status;
}

// ---- common admin commands ------------------------------------------------------------------------------

namespace {

// Descriptor parameter offsets and reply layouts the wrappers share.
constexpr u32 kMacAddrBytes = 6;
constexpr u16 kMacReadValid = 0x0010u; // reply flags of 0x0107: the addresses are valid
constexpr u16 kMacReadMinBytes = 8;
constexpr u8 kMacWriteSwitchFlag = 0x04u;
constexpr u8 kMacTypeLan = 0;
// Byte offsets into the PHY capabilities reply, used both when a configuration is built from it
// and when the module type is copied out.
constexpr u32 kPhyCapsModuleOffset = 36;
constexpr u32 kPhyCapsCapsOffset = 16;
constexpr u32 kPhyCapsFecOffset = 34;
constexpr u8 kPhyCapsPauseMask = 0x03u;
constexpr u8 kPhyCfgAutoRestart = 0x20u;
constexpr u8 kLinkInfoUp = 0x01u;
constexpr u8 kLinkInfoModule = 0x40u;
constexpr u8 kAnInfoTxPause = 0x20u;
constexpr u8 kAnInfoRxPause = 0x40u;
// The two values differ in bit 0, the same bit that is read back from the reply into lse_ena.
constexpr u16 kLinkStatusEventsOn = 3;
constexpr u16 kLinkStatusEventsOff = 2;
constexpr u8 kRestartLink = 0x02u;
constexpr u8 kRestartLinkEnable = 0x04u;
constexpr u32 kFlowControlRefreshTries = 10;
constexpr u32 kFlowControlRefreshWaitMs = 100;
// The low four bits of a register access's size byte are the number of data bytes; the full byte
// is still what goes to the firmware.
constexpr u8 kPhyRegSizeMask = 0x0Fu;
// Counted from the descriptor's start: the address takes bytes 16 to 21, the register 22 and 23,
// the size 24, so data begin at 25 and have seven bytes up to the end.
constexpr u32 kPhyRegWriteDataOffset = 25;
constexpr u8 kDriverNameEnd = 0x80u;
// Sideband message: header bytes and the read and write lengths.
constexpr u8 kSbMsgFlags = 0x40u;
constexpr u8 kSbMsgByteEnables = 0x0Fu;
// A write message is the read message plus four data bytes.
constexpr u16 kSbReadMsgBytes = 12;
constexpr u16 kSbWriteMsgBytes = 16;
constexpr u32 kSbReadDataOffset = 4;
// UpdateCounter masks with `span` - 1, which works because both spans are powers of two.
constexpr u64 kCounter40Span = 1ull << 40;
constexpr u64 kCounter32Span = 1ull << 32;
constexpr u32 kCounter40HighMask = 0xFFFFu;

// Starts a command with its opcode filled in; the caller then adds flags and parameters. The same
// descriptor has to be kept after the send, because reply parameters and the returned length are
// read from it.
lorvo_aq_desc Command(u16 opcode) {
    lorvo_aq_desc desc;
    lorvo_fill_cmd_desc(&desc, opcode);
    return desc;
}

// Copies bytes in their given order. It also carries PHY register data, so `count` is not tied to
// the length of a MAC address and the caller bounds it.
void PutMac(lorvo_aq_desc* desc, u32 offset, const u8* bytes, u32 count) {
    for (u32 i = 0; i < count; i++) {
        lorvo_cmd_put8(desc, offset + i, bytes[i]);
    }
}

// Subtracting one and masking clears the lowest set bit: 8 & 7 is 0, so 8 passes, while 12 & 11
// leaves 8 and fails. Zero needs its own test because it would pass the mask.
bool SingleBit(u64 value) {
    return value != 0 && (value & (value - 1)) == 0;
}

// `value` must not be zero, or the loop would not end; lorvo_get_media_type makes sure of that
// with SingleBit first. For 8 it shifts three times and returns 3.
u32 BitIndex(u64 value) {
    u32 bit = 0;
    while ((value & 1u) == 0) {
        value >>= 1;
        bit++;
    }
    return bit;
}

bool BitIn(u32 bit, std::initializer_list<u32> bits) {
    for (u32 b : bits) {
        if (b == bit) {
            return true;
        }
    }
    return false;
}

// The counter's distance from its base, wrapping at `span`.
void UpdateCounter(u64 now, u64 span, BOOLEAN loaded, u64* base, u64* value) {
    // The first reading becomes the base, so the counter starts at 0. Later readings are measured
    // from that fixed base: with a 32-bit span, base 0xFFFFFFF0 and a reading of 0x10 give 0x20
    // across the wrap. The result stays below `span`.
    if (!loaded) {
        *base = now;
    }
    *value = (now >= *base ? now - *base : now + span - *base) & (span - 1);
}

} // namespace

// Turns a capabilities reply into a configuration record, so that a caller can change one setting
// and send the rest back as reported. `caps` has to be a filled reply that reaches at least the
// FEC byte at offset 34.
void lorvo_phy_cfg_from_caps(const u8* caps, lorvo_aqc_set_phy_cfg_data* cfg) {
    // Fields not copied below go to the firmware as zero.
    std::memset(cfg, 0, sizeof(*cfg));
    cfg->phy_type_low = lorvo_buf_get64(caps);
    cfg->phy_type_high = lorvo_buf_get64(caps + 8);
    cfg->caps = caps[kPhyCapsCapsOffset];
    cfg->low_power_ctrl_an = caps[kPhyCapsCapsOffset + 1];
    cfg->eee_cap = lorvo_buf_get16(caps + kPhyCapsCapsOffset + 2);
    cfg->eeer_value = lorvo_buf_get16(caps + kPhyCapsCapsOffset + 4);
    cfg->link_fec_opt = caps[kPhyCapsFecOffset];
}

// `pcaps` has no size parameter and must hold LORVO_PHY_CAPS_BYTES. Bits outside
// LORVO_PHY_REPORT_MODES are refused because the mode shares one parameter byte with the qual_mods
// bit.
lorvo_status lorvo_aq_get_phy_abilities(lorvo_port_info* pi, BOOLEAN qual_mods, u8 report_mode, void* pcaps,
                                        lorvo_aq_cmd_details* details) {
    if (pi == NULL || pi->hw == NULL || pcaps == NULL || (report_mode & ~LORVO_PHY_REPORT_MODES) != 0) {
        return LORVO_ERR_PARAM;
    }
    lorvo_hw* hw = pi->hw;
    LORVO_ENTER(hw);
    lorvo_aq_desc desc = Command(LORVO_AQC_OPC_GET_PHY_CAPS);
    desc.flags |= LORVO_AQ_FLAG_BUF;
    lorvo_cmd_put8(&desc, LORVO_AQ_PARAM0 + 2, static_cast<u8>((qual_mods ? 1u : 0u) | report_mode));
    // The port number is sent just for the switch-mode device; elsewhere the byte stays as Command
    // left it.
    if (hw->mac_type_2_dev) {
        lorvo_cmd_put8(&desc, LORVO_AQ_PARAM0, pi->virt_port);
    }
    const lorvo_status status = lorvo_aq_send_cmd(hw, &desc, pcaps, LORVO_PHY_CAPS_BYTES, details);
    // The port's own PHY types follow the topology report alone. Other modes, such as the software
    // configuration read by lorvo_refresh_link, fill the caller's buffer and leave the port record
    // unchanged.
    if (status == LORVO_SUCCESS && report_mode == LORVO_PHY_REPORT_TOPO_CAP) {
        const u8* caps = static_cast<const u8*>(pcaps);
        pi->phy_type_low = lorvo_buf_get64(caps);
        pi->phy_type_high = lorvo_buf_get64(caps + 8);
    }
    return status;
}

// A null record is refused before the controller group is looked at, so that caller error shows on
// every controller, even where the command is not sent.
lorvo_status lorvo_aq_apply_phy_config(lorvo_hw* hw, u8 lport, lorvo_aqc_set_phy_cfg_data* cfg,
                                       lorvo_aq_cmd_details* details) {
    LORVO_ENTER(hw);
    if (cfg == NULL) {
        return LORVO_ERR_PARAM;
    }
    if (hw->group1_dev) {
        return LORVO_SUCCESS; // the first controller group keeps its PHY configuration
    }
    lorvo_aq_desc desc = Command(LORVO_AQC_OPC_SET_PHY_CFG);
    // The record travels to the firmware, so RD is set along with BUF; the commands that just
    // fetch data into a buffer set BUF alone.
    desc.flags |= LORVO_AQ_FLAG_BUF | LORVO_AQ_FLAG_RD;
    lorvo_cmd_put8(&desc, LORVO_AQ_PARAM0, lport);
    return lorvo_aq_send_cmd(hw, &desc, cfg, LORVO_PHY_CFG_BYTES, details);
}

// A frame size of zero is refused without a command being sent.
lorvo_status lorvo_aq_apply_mac_config(lorvo_hw* hw, u16 max_frame_size, lorvo_aq_cmd_details* details) {
    LORVO_ENTER(hw);
    if (max_frame_size == 0) {
        return LORVO_ERR_PARAM;
    }
    lorvo_aq_desc desc = Command(LORVO_AQC_OPC_SET_MAC_CFG);
    lorvo_cmd_put16(&desc, LORVO_AQ_PARAM0, max_frame_size);
    return lorvo_aq_send_cmd(hw, &desc, NULL, 0, details);
}

lorvo_status lorvo_aq_stop_lldp_agent(lorvo_hw* hw, BOOLEAN flag, lorvo_aq_cmd_details* details) {
    LORVO_ENTER(hw);
    constexpr u8 kFlagBit = 0x1u;
    lorvo_aq_desc desc = Command(LORVO_AQC_OPC_LLDP_STOP);
    lorvo_cmd_put8(&desc, LORVO_AQ_PARAM0, flag ? kFlagBit : 0u);
    return lorvo_aq_send_cmd(hw, &desc, NULL, 0, details);
}

lorvo_status lorvo_aq_restart_link(lorvo_port_info* pi, BOOLEAN ena_link, lorvo_aq_cmd_details* details) {
    if (pi == NULL || pi->hw == NULL) {
        return LORVO_ERR_PARAM;
    }
    LORVO_ENTER(pi->hw);
    lorvo_aq_desc desc = Command(LORVO_AQC_OPC_RESTART_AN);
    lorvo_cmd_put8(&desc, LORVO_AQ_PARAM0, pi->virt_port);
    // The restart bit goes out in both cases, so the byte is 0x06 when the link is to be enabled
    // and 0x02 when it is not.
    lorvo_cmd_put8(&desc, LORVO_AQ_PARAM0 + 2,
                   static_cast<u8>(kRestartLink | (ena_link ? kRestartLinkEnable : 0)));
    return lorvo_aq_send_cmd(pi->hw, &desc, NULL, 0, details);
}

// Derives the media type from the PHY type in the cached link status, not from the port's
// capability words. An answer needs exactly one set bit across the two words; several bits or none
// give LORVO_MEDIA_UNKNOWN.
u32 lorvo_get_media_type(const lorvo_port_info* pi) {
    const u64 low = pi->link_info.phy_type_low;
    const u64 high = pi->link_info.phy_type_high;
    if (low != 0 && high != 0) {
        return LORVO_MEDIA_UNKNOWN;
    }
    if (low == 0) {
        // Both words being zero also ends here and gives unknown, since `high` is then not 1. Of
        // the high word just bit 0 is recognised.
        return high == 1 ? LORVO_MEDIA_BACKPLANE : LORVO_MEDIA_UNKNOWN;
    }
    if (!SingleBit(low)) {
        return LORVO_MEDIA_UNKNOWN;
    }
    // A low word of 0x400, for instance, has bit 10 and comes out as BASET. The four lists share
    // no bit, so the order of the tests does not matter; a bit in none of them is unknown.
    const u32 bit = BitIndex(low);
    if (BitIn(bit, {0, 2, 7, 10, 12, 19})) {
        return LORVO_MEDIA_BASET;
    }
    if (BitIn(bit, {3, 4, 14, 15, 18, 23, 24, 29, 31, 32, 37, 38, 45, 46, 47, 52, 53, 62, 63})) {
        return LORVO_MEDIA_FIBER;
    }
    if (BitIn(bit, {5, 8, 9, 11, 16, 25, 26, 27, 33, 39, 48, 54, 60})) {
        return LORVO_MEDIA_BACKPLANE;
    }
    if (BitIn(bit, {13, 20, 21, 22, 30, 36, 44, 51, 59, 61})) {
        return LORVO_MEDIA_DA;
    }
    return LORVO_MEDIA_UNKNOWN;
}

// Reads the link status and refreshes what the port caches from it: link fields, media type and
// flow control mode. If the command fails, the cache and get_link_info stay as they were, so a
// pending refresh remains pending. `link` is optional and receives a copy of the new state.
lorvo_status lorvo_aq_read_link_status(lorvo_port_info* pi, BOOLEAN ena_lse, lorvo_link_status* link,
                                       lorvo_aq_cmd_details* details) {
    if (pi == NULL || pi->hw == NULL) {
        return LORVO_ERR_PARAM;
    }
    lorvo_hw* hw = pi->hw;
    LORVO_ENTER(hw);
    // The reply lands in a local buffer first, so a failed command cannot leave the port record
    // half updated.
    u8 reply[LORVO_LINK_STATUS_BYTES] = {};
    lorvo_aq_desc desc = Command(LORVO_AQC_OPC_GET_LINK_STATUS);
    desc.flags |= LORVO_AQ_FLAG_BUF;
    lorvo_cmd_put8(&desc, LORVO_AQ_PARAM0, pi->virt_port);
    lorvo_cmd_put16(&desc, LORVO_AQ_PARAM0 + 2, ena_lse ? kLinkStatusEventsOn : kLinkStatusEventsOff);
    const lorvo_status status = lorvo_aq_send_cmd(hw, &desc, reply, sizeof(reply), details);
    if (status != LORVO_SUCCESS) {
        return status;
    }
    // The snapshot must be taken before the fields below are overwritten; otherwise old and new
    // state would be the same.
    pi->link_info_old = pi->link_info;
    lorvo_link_status* li = &pi->link_info;
    li->topo_media_conflict = reply[0];
    li->link_info = reply[2];
    li->an_info = reply[3];
    li->ext_info = reply[4];
    li->max_frame_size = lorvo_buf_get16(reply + 6);
    // One reply byte holds both fields, and pacing keeps its bit position: 0x2A gives fec_info 2
    // and pacing 0x28.
    li->fec_info = reply[8] & 0x07u;
    li->pacing = reply[8] & 0x78u;
    li->link_speed = lorvo_buf_get16(reply + 10);
    li->phy_type_low = lorvo_buf_get64(reply + 16);
    li->phy_type_high = lorvo_buf_get64(reply + 24);
    // This comes from the descriptor the firmware wrote back, not from the reply buffer.
    li->lse_ena = lorvo_cmd_get8(&desc, LORVO_AQ_PARAM0 + 2) & 0x01u;
    // Has to follow the two phy_type assignments, which it reads through the port record.
    pi->media_type = lorvo_get_media_type(pi);
    const bool tx = (li->an_info & kAnInfoTxPause) != 0;
    const bool rx = (li->an_info & kAnInfoRxPause) != 0;
    // Both pause bits (0x60) mean full flow control, 0x20 alone transmit pause, 0x40 alone receive
    // pause, neither none.
    pi->fc_current_mode = tx && rx ? LORVO_FC_FULL
                          : tx     ? LORVO_FC_TX_PAUSE
                          : rx     ? LORVO_FC_RX_PAUSE
                                   : LORVO_FC_NONE;
    if (link != NULL) {
        *link = *li;
    }
    // Cleared just on success; lorvo_link_is_up then answers from the cache until the flag is set
    // again.
    pi->get_link_info = 0;
    return LORVO_SUCCESS;
}

lorvo_status lorvo_aq_port_word_0613(lorvo_hw* hw, u8 port, u16 value, lorvo_aq_cmd_details* details) {
    LORVO_ENTER(hw);
    lorvo_aq_desc desc = Command(LORVO_AQC_OPC_PORT_WORD);
    lorvo_cmd_put8(&desc, LORVO_AQ_PARAM0, port);
    lorvo_cmd_put16(&desc, LORVO_AQ_PARAM0 + 8, value);
    return lorvo_aq_send_cmd(hw, &desc, NULL, 0, details);
}

lorvo_status lorvo_aq_mac_loopback(lorvo_hw* hw, BOOLEAN enable, lorvo_aq_cmd_details* details) {
    LORVO_ENTER(hw);
    lorvo_aq_desc desc = Command(LORVO_AQC_OPC_MAC_LOOPBACK);
    lorvo_cmd_put8(&desc, LORVO_AQ_PARAM0, enable ? 1 : 0);
    return lorvo_aq_send_cmd(hw, &desc, NULL, 0, details);
}

lorvo_status lorvo_aq_phy_debug_mode(lorvo_hw* hw, u8 phy_index, u8 flags, u8 second,
                                     lorvo_aq_cmd_details* details) {
    LORVO_ENTER(hw);
    lorvo_aq_desc desc = Command(LORVO_AQC_OPC_PHY_DEBUG);
    lorvo_cmd_put8(&desc, LORVO_AQ_PARAM0, phy_index);
    lorvo_cmd_put8(&desc, LORVO_AQ_PARAM0 + 2, second);
    lorvo_cmd_put8(&desc, LORVO_AQ_PARAM0 + 3, flags);
    return lorvo_aq_send_cmd(hw, &desc, NULL, 0, details);
}

// `data` must have room for the number of bytes in the low four bits of `size`, and may be null
// when that number is 0. Nothing is stored there if the command fails.
lorvo_status lorvo_aq_phy_reg_read(lorvo_hw* hw, const u8 address[6], u16 reg, u8 size, u8* data,
                                   lorvo_aq_cmd_details* details) {
    LORVO_ENTER(hw);
    const u32 length = size & kPhyRegSizeMask;
    if (address == NULL || length > LORVO_PHY_REG_DATA_MAX || (data == NULL && length != 0)) {
        return LORVO_ERR_PARAM;
    }
    lorvo_aq_desc desc = Command(LORVO_AQC_OPC_READ_PHY_REG);
    PutMac(&desc, LORVO_AQ_PARAM0, address, kMacAddrBytes);
    lorvo_cmd_put16(&desc, LORVO_AQ_PARAM0 + 6, reg);
    lorvo_cmd_put8(&desc, LORVO_AQ_PARAM0 + 8, size);
    const lorvo_status status = lorvo_aq_send_cmd(hw, &desc, NULL, 0, details);
    if (status == LORVO_SUCCESS) {
        for (u32 i = 0; i < length; i++) {
            // The reply data start at the first parameter byte, overwriting the address that was
            // sent there.
            data[i] = lorvo_cmd_get8(&desc, LORVO_AQ_PARAM0 + i);
        }
    }
    return status;
}

lorvo_status lorvo_aq_phy_reg_write(lorvo_hw* hw, const u8 address[6], u16 reg, u8 size, const u8* data,
                                    lorvo_aq_cmd_details* details) {
    LORVO_ENTER(hw);
    const u32 length = size & kPhyRegSizeMask;
    if (address == NULL || length > LORVO_PHY_REG_DATA_MAX || (data == NULL && length != 0)) {
        return LORVO_ERR_PARAM;
    }
    lorvo_aq_desc desc = Command(LORVO_AQC_OPC_WRITE_PHY_REG);
    PutMac(&desc, LORVO_AQ_PARAM0, address, kMacAddrBytes);
    lorvo_cmd_put16(&desc, LORVO_AQ_PARAM0 + 6, reg);
    lorvo_cmd_put8(&desc, LORVO_AQ_PARAM0 + 8, size);
    // The data sit in the descriptor itself and not in a buffer, so LORVO_PHY_REG_DATA_MAX may not
    // grow past the seven bytes left from offset 25.
    PutMac(&desc, kPhyRegWriteDataOffset, data, length);
    return lorvo_aq_send_cmd(hw, &desc, NULL, 0, details);
}

lorvo_status lorvo_aq_identify_led(lorvo_port_info* pi, BOOLEAN restore, lorvo_aq_cmd_details* details) {
    if (pi == NULL || pi->hw == NULL) {
        return LORVO_ERR_PARAM;
    }
    lorvo_hw* hw = pi->hw;
    LORVO_ENTER(hw);
    lorvo_aq_desc desc = Command(LORVO_AQC_OPC_SET_PORT_ID_LED);
    lorvo_cmd_put8(&desc, LORVO_AQ_PARAM0 + 2, restore ? 0 : 1);
    // The port number and the byte of 1 after it are sent together, for the switch-mode device
    // alone.
    if (hw->mac_type_2_dev) {
        lorvo_cmd_put8(&desc, LORVO_AQ_PARAM0, pi->virt_port);
        lorvo_cmd_put8(&desc, LORVO_AQ_PARAM0 + 1, 1);
    }
    return lorvo_aq_send_cmd(hw, &desc, NULL, 0, details);
}

// Reads the MAC addresses into the caller's buffer and copies the LAN ones into the port records,
// as both current and permanent address. port_info must exist beforehand. The switch-mode device
// matches entries to ports by number; any other takes the first LAN entry for port 0.
lorvo_status lorvo_aq_fetch_mac_addrs(lorvo_hw* hw, void* buf, u16 buf_size, lorvo_aq_cmd_details* details) {
    LORVO_ENTER(hw);
    if (hw->port_info == NULL) {
        return LORVO_ERR_NOT_READY;
    }
    if (buf == NULL) {
        return LORVO_ERR_PARAM;
    }
    const bool allPorts = hw->mac_type_2_dev != 0;
    // The switch-mode reply needs a larger buffer, so the minimum depends on the device and is
    // checked before a command is sent.
    if (buf_size < (allPorts ? LORVO_MAC_READ_SWITCH_BYTES : kMacReadMinBytes)) {
        return LORVO_ERR_BUF_TOO_SHORT;
    }
    lorvo_aq_desc desc = Command(LORVO_AQC_OPC_MANAGE_MAC_READ);
    desc.flags |= LORVO_AQ_FLAG_BUF;
    if (allPorts) {
        lorvo_cmd_put8(&desc, LORVO_AQ_PARAM0 + 2, 0xFF);
        lorvo_cmd_put8(&desc, LORVO_AQ_PARAM0 + 3, 1);
    }
    const lorvo_status status = lorvo_aq_send_cmd(hw, &desc, buf, buf_size, details);
    if (status != LORVO_SUCCESS) {
        return status;
    }
    // A successful command is not enough: without this flag the entries are ignored and the ports
    // keep their addresses.
    if ((lorvo_cmd_get16(&desc, LORVO_AQ_PARAM0) & kMacReadValid) == 0) {
        lorvo_debug(hw, LORVO_DBG_LAN, "got invalid MAC address\n");
        return LORVO_ERR_CFG;
    }
    // The firmware's count is outside input: no entry past what it wrote back into the buffer is read.
    u32 count = lorvo_cmd_get8(&desc, LORVO_AQ_PARAM0 + 4);
    // The smaller of returned length and buffer size is divided by the entry size. If entries are
    // 8 bytes, a length of 24 in a 64-byte buffer gives room for 3, and a reported count of 5 is
    // cut to 3.
    const u32 room =
        (desc.datalen < buf_size ? desc.datalen : buf_size) / sizeof(lorvo_aqc_manage_mac_read_resp);
    if (count > room) {
        count = room;
    }
    const auto* entries = static_cast<const lorvo_aqc_manage_mac_read_resp*>(buf);
    for (u32 i = 0; i < count; i++) {
        const lorvo_aqc_manage_mac_read_resp& entry = entries[i];
        if (entry.addr_type != kMacTypeLan) {
            continue;
        }
        // One address is enough here, hence the break. If the reply has no LAN entry, the port
        // keeps its old address and the function still returns success.
        if (!allPorts) {
            std::memcpy(hw->port_info[0].mac_addr, entry.mac_addr, kMacAddrBytes);
            std::memcpy(hw->port_info[0].perm_addr, entry.mac_addr, kMacAddrBytes);
            break;
        }
        // There is no break, so every port with this number gets the address; an entry whose
        // number matches no port is skipped.
        for (u32 p = 0; p < hw->port_info_count; p++) {
            lorvo_port_info* port = &hw->port_info[p];
            if (port->virt_port == entry.lport_num) {
                std::memcpy(port->mac_addr, entry.mac_addr, kMacAddrBytes);
                std::memcpy(port->perm_addr, entry.mac_addr, kMacAddrBytes);
            }
        }
    }
    return LORVO_SUCCESS;
}

// The six bytes are split into a 16-bit and a 32-bit number, first byte highest. 00:11:22:33:44:55
// becomes 0x0011 and 0x22334455, which the little-endian puts store as 11 00 55 44 33 22.
lorvo_status lorvo_aq_store_mac_addr(lorvo_hw* hw, const u8* mac_addr, u8 port, u8 flags,
                                     lorvo_aq_cmd_details* details) {
    LORVO_ENTER(hw);
    if (mac_addr == NULL) {
        return LORVO_ERR_PARAM;
    }
    lorvo_aq_desc desc = Command(LORVO_AQC_OPC_MANAGE_MAC_WRITE);
    if (hw->mac_type_2_dev) {
        // `flags` is a by-value parameter, so adding the bit does not reach the caller.
        flags |= kMacWriteSwitchFlag;
        lorvo_cmd_put8(&desc, LORVO_AQ_PARAM0, port);
    }
    lorvo_cmd_put8(&desc, LORVO_AQ_PARAM0 + 1, flags);
    lorvo_cmd_put16(&desc, LORVO_AQ_PARAM0 + 2, static_cast<u16>(mac_addr[0] << 8 | mac_addr[1]));
    lorvo_cmd_put32(&desc, LORVO_AQ_PARAM0 + 4,
                    static_cast<u32>(mac_addr[2]) << 24 | static_cast<u32>(mac_addr[3]) << 16 |
                        static_cast<u32>(mac_addr[4]) << 8 | mac_addr[5]);
    return lorvo_aq_send_cmd(hw, &desc, NULL, 0, details);
}

// Two address and value pairs fill the 16 parameter bytes exactly, so one command writes both.
lorvo_status lorvo_aq_altram_write(lorvo_hw* hw, u32 address0, u32 value0, u32 address1, u32 value1) {
    LORVO_ENTER(hw);
    lorvo_aq_desc desc = Command(LORVO_AQC_OPC_ALTRAM_WRITE);
    lorvo_cmd_put32(&desc, LORVO_AQ_PARAM0, address0);
    lorvo_cmd_put32(&desc, LORVO_AQ_PARAM0 + 4, value0);
    lorvo_cmd_put32(&desc, LORVO_AQ_PARAM0 + 8, address1);
    lorvo_cmd_put32(&desc, LORVO_AQ_PARAM0 + 12, value1);
    return lorvo_aq_send_cmd(hw, &desc, NULL, 0, NULL);
}

// The second address is sent even when `value1` is null; its result is then dropped. On failure
// neither output is written.
lorvo_status lorvo_aq_altram_read(lorvo_hw* hw, u32 address0, u32* value0, u32 address1, u32* value1) {
    LORVO_ENTER(hw);
    if (value0 == NULL) {
        return LORVO_ERR_PARAM;
    }
    lorvo_aq_desc desc = Command(LORVO_AQC_OPC_ALTRAM_READ);
    lorvo_cmd_put32(&desc, LORVO_AQ_PARAM0, address0);
    lorvo_cmd_put32(&desc, LORVO_AQ_PARAM0 + 8, address1);
    const lorvo_status status = lorvo_aq_send_cmd(hw, &desc, NULL, 0, NULL);
    if (status == LORVO_SUCCESS) {
        *value0 = lorvo_cmd_get32(&desc, LORVO_AQ_PARAM0 + 4);
        if (value1 != NULL) {
            *value1 = lorvo_cmd_get32(&desc, LORVO_AQ_PARAM0 + 12);
        }
    }
    return status;
}

lorvo_status lorvo_aq_altram_0904(lorvo_hw* hw, u32 value, BOOLEAN* flag) {
    LORVO_ENTER(hw);
    lorvo_aq_desc desc = Command(LORVO_AQC_OPC_ALTRAM_0904);
    lorvo_cmd_put32(&desc, LORVO_AQ_PARAM0, value);
    const lorvo_status status = lorvo_aq_send_cmd(hw, &desc, NULL, 0, NULL);
    // The answer is bit 1 of the first parameter byte, where the low byte of `value` was sent.
    // `flag` may be null when the answer is not wanted.
    if (status == LORVO_SUCCESS && flag != NULL) {
        *flag = (lorvo_cmd_get8(&desc, LORVO_AQ_PARAM0) & 0x02u) != 0 ? TRUE : FALSE;
    }
    return status;
}

lorvo_status lorvo_aq_altram_0906(lorvo_hw* hw) {
    LORVO_ENTER(hw);
    lorvo_aq_desc desc = Command(LORVO_AQC_OPC_ALTRAM_0906);
    return lorvo_aq_send_cmd(hw, &desc, NULL, 0, NULL);
}

// Builds a register message in a local buffer and sends it over the sideband queue instead of the
// admin queue. A read stores its result in `req->data`; a write takes its value from there and
// leaves it unchanged.
lorvo_status lorvo_sb_reg_access(lorvo_hw* hw, lorvo_sbq_reg_req* req) {
    LORVO_ENTER(hw);
    if (req == NULL) {
        return LORVO_ERR_PARAM;
    }
    u8 msg[kSbWriteMsgBytes] = {};
    msg[0] = req->dest_dev;
    msg[2] = req->opcode;
    msg[3] = kSbMsgFlags;
    msg[4] = kSbMsgByteEnables;
    // The address is split unevenly: 16 low bits at byte 6, then the 32-bit high part at byte 8.
    lorvo_buf_put16(msg + 6, req->msg_addr_low);
    lorvo_buf_put32(msg + 8, req->msg_addr_high);
    const bool write = req->opcode == LORVO_SBQ_OPC_WRITE;
    if (write) {
        lorvo_buf_put32(msg + 12, req->data);
    }
    const u16 length = write ? kSbWriteMsgBytes : kSbReadMsgBytes;
    lorvo_aq_desc desc;
    // This descriptor does not go through Command: it is cleared, and the flags and opcode set
    // here are all it carries besides the length.
    std::memset(&desc, 0, sizeof(desc));
    desc.flags = LORVO_AQ_FLAG_BUF | LORVO_AQ_FLAG_RD;
    desc.opcode = LORVO_AQC_OPC_SB_REG_ACCESS;
    // The message length goes into the parameters as well as to the send call, and the two must
    // agree.
    lorvo_cmd_put16(&desc, LORVO_AQ_PARAM0, length);
    const lorvo_status status = lorvo_sideband_send_cmd(hw, &desc, msg, length, NULL);
    if (status == LORVO_SUCCESS && !write) {
        // The reply overwrites the message that was sent, and its data word lies at byte 4, within
        // the 12 bytes of a read.
        req->data = lorvo_buf_get32(msg + kSbReadDataOffset);
    }
    return status;
}

lorvo_status lorvo_aq_report_driver_version(lorvo_hw* hw, const lorvo_driver_ver* dv,
                                            lorvo_aq_cmd_details* details) {
    LORVO_ENTER(hw);
    if (dv == NULL) {
        return LORVO_ERR_PARAM;
    }
    u16 length = 0;
    // The name ends at a zero byte, at the first byte with the top bit set, or at
    // LORVO_DRIVER_NAME_MAX. What is sent is therefore 7-bit text without a terminator: "abc" goes
    // out as 3 bytes.
    while (length < LORVO_DRIVER_NAME_MAX && dv->driver_string[length] != 0 &&
           (dv->driver_string[length] & kDriverNameEnd) == 0) {
        length++;
    }
    lorvo_aq_desc desc = Command(LORVO_AQC_OPC_DRIVER_VERSION);
    desc.flags |= LORVO_AQ_FLAG_BUF | LORVO_AQ_FLAG_RD;
    lorvo_cmd_put8(&desc, LORVO_AQ_PARAM0, dv->major_ver);
    lorvo_cmd_put8(&desc, LORVO_AQ_PARAM0 + 1, dv->minor_ver);
    lorvo_cmd_put8(&desc, LORVO_AQ_PARAM0 + 2, dv->build_ver);
    lorvo_cmd_put8(&desc, LORVO_AQ_PARAM0 + 3, dv->subbuild_ver);
    // The bytes are copied because `dv` is const while the send gets a plain buffer; just the
    // first `length` bytes are filled, and just those are sent.
    u8 name[LORVO_DRIVER_NAME_MAX];
    std::memcpy(name, dv->driver_string, length);
    return lorvo_aq_send_cmd(hw, &desc, name, length, details);
}

lorvo_status lorvo_aq_pf_context(lorvo_hw* hw, u8 pf_num, lorvo_aq_cmd_details* details) {
    LORVO_ENTER(hw);
    lorvo_aq_desc desc = Command(LORVO_AQC_OPC_PF_CONTEXT);
    lorvo_cmd_put8(&desc, LORVO_AQ_PARAM0, pf_num);
    return lorvo_aq_send_cmd(hw, &desc, NULL, 0, details);
}

// The three flags are packed into bits 0, 1 and 2 of the first parameter word, so flag0 and flag2
// together give 5.
lorvo_status lorvo_aq_port_settings_0203(lorvo_port_info* pi, u16 value, BOOLEAN flag0, BOOLEAN flag1,
                                         BOOLEAN flag2, lorvo_aq_cmd_details* details) {
    if (pi == NULL || pi->hw == NULL) {
        return LORVO_ERR_PARAM;
    }
    LORVO_ENTER(pi->hw);
    lorvo_aq_desc desc = Command(LORVO_AQC_OPC_PORT_SETTINGS);
    lorvo_cmd_put16(&desc, LORVO_AQ_PARAM0,
                    static_cast<u16>((flag0 ? 1u : 0u) | (flag1 ? 2u : 0u) | (flag2 ? 4u : 0u)));
    lorvo_cmd_put16(&desc, LORVO_AQ_PARAM0 + 2, value);
    return lorvo_aq_send_cmd(pi->hw, &desc, NULL, 0, details);
}

lorvo_status lorvo_aq_cmd_02a4(lorvo_hw* hw) {
    LORVO_ENTER(hw);
    lorvo_aq_desc desc = Command(LORVO_AQC_OPC_CMD_02A4);
    return lorvo_aq_send_cmd(hw, &desc, NULL, 0, NULL);
}

// Reads one block of debug data and reports where the next one starts, so a caller can loop by
// passing the returned position on. The three result pointers are optional and are written on
// success alone.
lorvo_status lorvo_aq_debug_data_read(lorvo_hw* hw, u16 selector, u16 selector2, u32 position, void* buf,
                                      u16 buf_size, u16* ret_len, u16* next_selector, u32* next_position,
                                      lorvo_aq_cmd_details* details) {
    LORVO_ENTER(hw);
    if (buf == NULL || buf_size == 0) {
        return LORVO_ERR_PARAM;
    }
    lorvo_aq_desc desc = Command(LORVO_AQC_OPC_DEBUG_DATA_READ);
    desc.flags |= LORVO_AQ_FLAG_BUF;
    lorvo_cmd_put16(&desc, LORVO_AQ_PARAM0, selector);
    lorvo_cmd_put16(&desc, LORVO_AQ_PARAM0 + 2, selector2);
    lorvo_cmd_put32(&desc, LORVO_AQ_PARAM0 + 4, position);
    const lorvo_status status = lorvo_aq_send_cmd(hw, &desc, buf, buf_size, details);
    if (status == LORVO_SUCCESS) {
        // After the send, datalen holds the returned length, which may differ from `buf_size`.
        if (ret_len != NULL) {
            *ret_len = desc.datalen;
        }
        // This is the parameter word that held `selector2` in the request, so it continues that
        // argument and not `selector`.
        if (next_selector != NULL) {
            *next_selector = lorvo_cmd_get16(&desc, LORVO_AQ_PARAM0 + 2);
        }
        if (next_position != NULL) {
            *next_position = lorvo_cmd_get32(&desc, LORVO_AQ_PARAM0 + 4);
        }
    }
    return status;
}

// Looks up one scheduler node by its id. `element` must have room for a whole lorvo_sched_elem and
// is written after a good answer alone, so on failure the caller's old contents survive.
lorvo_status lorvo_sched_query_element(lorvo_hw* hw, u32 node_teid, void* element) {
    LORVO_ENTER(hw);
    if (element == NULL) {
        return LORVO_ERR_PARAM;
    }
    // The record is both request and reply: node_teid names the node, and the query fills in the
    // rest.
    lorvo_sched_elem record = {};
    record.node_teid = node_teid;
    u16 done = 0;
    lorvo_status status = lorvo_aq_query_sched_elements(hw, 1, &record, sizeof(record), &done, NULL);
    // An answer that does not hold exactly the one element asked for is no answer.
    if (status == LORVO_SUCCESS && done != 1) {
        status = LORVO_ERR_CFG;
    }
    if (status != LORVO_SUCCESS) {
        lorvo_debug(hw, LORVO_DBG_SCHED, "query element failed\n");
        return status;
    }
    std::memcpy(element, &record, sizeof(record));
    return LORVO_SUCCESS;
}

// ---- link state -----------------------------------------------------------------------------------------

lorvo_status lorvo_refresh_link(lorvo_port_info* pi) {
    if (pi == NULL || pi->hw == NULL) {
        return LORVO_ERR_PARAM;
    }
    LORVO_ENTER(pi->hw);
    // Allocated before any command goes out, so running out of memory leaves the port state
    // untouched.
    auto* caps = static_cast<u8*>(HwaAllocateMemory(LORVO_PHY_CAPS_BYTES, __FILE__, __LINE__));
    if (caps == NULL) {
        return LORVO_ERR_NO_MEMORY;
    }
    // The status read must come first, because it refreshes the module bit tested next. TRUE also
    // keeps link status events on.
    lorvo_status status = lorvo_aq_read_link_status(pi, TRUE, NULL, NULL);
    // Without this bit the capabilities are not read and module_type keeps its earlier value.
    if (status == LORVO_SUCCESS && (pi->link_info.link_info & kLinkInfoModule) != 0) {
        status = lorvo_aq_get_phy_abilities(pi, FALSE, LORVO_PHY_REPORT_SW_CFG, caps, NULL);
        if (status == LORVO_SUCCESS) {
            std::memcpy(pi->link_info.module_type, caps + kPhyCapsModuleOffset,
                        sizeof(pi->link_info.module_type));
        }
    }
    HwaFreeMemory(caps, __FILE__, __LINE__);
    return status;
}

// Answers from the cached link state and asks the firmware just when get_link_info is set. If that
// refresh fails, its status is returned and `*link_up` is not written.
lorvo_status lorvo_link_is_up(lorvo_port_info* pi, BOOLEAN* link_up) {
    if (pi == NULL || link_up == NULL || pi->hw == NULL) {
        return LORVO_ERR_PARAM;
    }
    if (pi->get_link_info) {
        const lorvo_status status = lorvo_refresh_link(pi);
        if (status != LORVO_SUCCESS) {
            lorvo_debug(pi->hw, LORVO_DBG_LINK, "get link status error, status = %d\n", status);
            return status;
        }
    }
    *link_up = (pi->link_info.link_info & kLinkInfoUp) != 0 ? TRUE : FALSE;
    return LORVO_SUCCESS;
}

// Applies the requested flow control mode to the PHY. On failure `*stage` tells which step failed:
// 1 reading the configuration, 2 writing it, 3 refreshing the link afterwards. It stays 0 on
// success and also when the buffer cannot be allocated, so the status has to be checked too.
lorvo_status lorvo_apply_flow_control(lorvo_port_info* pi, u8* stage, BOOLEAN auto_restart) {
    if (pi == NULL || pi->hw == NULL || stage == NULL) {
        return LORVO_ERR_PARAM;
    }
    lorvo_hw* hw = pi->hw;
    LORVO_ENTER(hw);
    *stage = 0;
    // A mode not listed in the switch keeps 0, which clears both pause bits.
    u8 pause = 0;
    switch (pi->fc_req_mode) {
    case LORVO_FC_RX_PAUSE:
        pause = 0x02;
        break;
    case LORVO_FC_TX_PAUSE:
        pause = 0x01;
        break;
    case LORVO_FC_FULL:
        pause = 0x03;
        break;
    default:
        break;
    }
    auto* caps = static_cast<u8*>(HwaAllocateMemory(LORVO_PHY_CAPS_BYTES, __FILE__, __LINE__));
    if (caps == NULL) {
        return LORVO_ERR_NO_MEMORY;
    }
    // The current software configuration is the starting point, so settings other than pause are
    // sent back as they were.
    lorvo_status status = lorvo_aq_get_phy_abilities(pi, FALSE, LORVO_PHY_REPORT_SW_CFG, caps, NULL);
    if (status != LORVO_SUCCESS) {
        *stage = 1;
    } else {
        const u8 current = caps[kPhyCapsCapsOffset];
        // Just the two pause bits are replaced: a current value of 0x45 with receive pause
        // requested becomes 0x46.
        const u8 wanted = static_cast<u8>((current & ~kPhyCapsPauseMask) | pause);
        // If the pause bits already match, nothing is sent and the result is success. The restart
        // bit is added after this test, so `auto_restart` alone does not cause a command.
        if (wanted != current) {
            lorvo_aqc_set_phy_cfg_data cfg;
            lorvo_phy_cfg_from_caps(caps, &cfg);
            cfg.caps = static_cast<u8>(wanted | (auto_restart ? kPhyCfgAutoRestart : 0));
            status = lorvo_aq_apply_phy_config(hw, pi->virt_port, &cfg, NULL);
            if (status != LORVO_SUCCESS) {
                *stage = 2;
            } else {
                // Up to ten tries with 100 ms between them, so at most 900 ms of deliberate
                // waiting; the first try comes at once. The last status is what the caller gets.
                for (u32 attempt = 0; attempt < kFlowControlRefreshTries; attempt++) {
                    if (attempt != 0) {
                        lorvo_msec_delay(kFlowControlRefreshWaitMs);
                    }
                    status = lorvo_refresh_link(pi);
                    if (status == LORVO_SUCCESS) {
                        break;
                    }
                }
                if (status != LORVO_SUCCESS) {
                    *stage = 3;
                }
            }
        }
    }
    // All paths after the allocation meet here, so a new early return above would leak the buffer.
    HwaFreeMemory(caps, __FILE__, __LINE__);
    return status;
}

// Builds the PHY type masks for a set of speed bits. Each output is optional, and a speed with no
// matching run adds nothing.
void lorvo_phy_types_for_speeds(u16 speeds, u64* phy_type_low, u64* phy_type_high) {
    struct Run {
        u32 First;
        u32 Last;
        u16 Speed;
    };
    // First and Last are both inclusive, and the runs cover bits 0 to 63 without gap or overlap. A
    // request for 1000MB alone sets bits 2 to 6, a low word of 0x7C.
    static constexpr Run kLowRuns[] = {
        {0, 1, LORVO_AQ_LINK_SPEED_100MB},   {2, 6, LORVO_AQ_LINK_SPEED_1000MB},
        {7, 9, LORVO_AQ_LINK_SPEED_2500MB},  {10, 11, LORVO_AQ_LINK_SPEED_5GB},
        {12, 18, LORVO_AQ_LINK_SPEED_10GB},  {19, 29, LORVO_AQ_LINK_SPEED_25GB},
        {30, 35, LORVO_AQ_LINK_SPEED_40GB},  {36, 50, LORVO_AQ_LINK_SPEED_50GB},
        {51, 63, LORVO_AQ_LINK_SPEED_100GB},
    };
    constexpr u32 kHighBits = 20;
    constexpr u32 kHighKnownLast = 4;
    constexpr u16 kUnknownSpeed = 0x8000;
    u64 low = 0;
    u64 high = 0;
    for (const Run& run : kLowRuns) {
        if ((speeds & run.Speed) != 0) {
            for (u32 bit = run.First; bit <= run.Last; bit++) {
                low |= 1ull << bit;
            }
        }
    }
    // The high word has 20 bits to consider: 100GB sets bits 0 to 4 (0x1F), while 0x8000 in
    // `speeds` sets bits 5 to 19 (0xFFFE0).
    for (u32 bit = 0; bit < kHighBits; bit++) {
        const u16 speed = bit <= kHighKnownLast ? LORVO_AQ_LINK_SPEED_100GB : kUnknownSpeed;
        if ((speeds & speed) != 0) {
            high |= 1ull << bit;
        }
    }
    if (phy_type_low != NULL) {
        *phy_type_low = low;
    }
    if (phy_type_high != NULL) {
        *phy_type_high = high;
    }
}

// ---- replay after a reset -------------------------------------------------------------------------------

lorvo_status lorvo_restore_vsi_config(lorvo_hw* hw, u16 vsi_handle) {
    LORVO_ENTER(hw);
    // Both the switch data and its recipe list are checked up front, since handle 0 walks the list
    // below.
    if (!lorvo_is_vsi_handle_valid(hw, vsi_handle) || hw->switch_info == NULL ||
        hw->switch_info->recp_list == NULL) {
        return LORVO_ERR_PARAM;
    }
    // Handle 0 also does the work shared by the whole device, so it has to be restored before the
    // other handles and once per reset.
    if (vsi_handle == 0) {
        // Old replay entries are released before the loop puts the current rules on the same
        // lists.
        lorvo_free_sw_replay_lists(hw);
        for (u32 i = 0; i < LORVO_MAX_NUM_RECIPES; i++) {
            lorvo_sw_recipe* recp = &hw->switch_info->recp_list[i];
            // The active rules move to the replay list and the active list starts empty, ready to
            // be filled again as filters are replayed.
            lorvo_list_replace_init(&recp->filt_rules, &recp->filt_replay_rules);
        }
        lorvo_sched_reset_agg_replay(hw);
        const lorvo_status status = lorvo_sched_replay_tc_bandwidth(hw);
        if (status != LORVO_SUCCESS) {
            return status;
        }
    }
    // Filters come before the aggregator, and a failure stops here, so the aggregator is not
    // replayed for a VSI whose filters failed.
    const lorvo_status status = lorvo_replay_vsi_filters(hw, vsi_handle);
    if (status != LORVO_SUCCESS) {
        return status;
    }
    return lorvo_sched_replay_vsi_aggregator(hw, vsi_handle);
}

// Belongs after the last lorvo_restore_vsi_config call, because it frees the replay lists that
// handle 0 filled.
lorvo_status lorvo_finish_restore(lorvo_hw* hw) {
    LORVO_ENTER(hw);
    lorvo_free_sw_replay_lists(hw);
    return lorvo_sched_replay_aggregators(hw);
}

// ---- statistics counters --------------------------------------------------------------------------------

void lorvo_stat_update40(lorvo_hw* hw, u32 reg_high, u32 reg_low, BOOLEAN loaded, u64* base, u64* value) {
    // The high part is widened to 64 bits before the shift, since a 32-bit value cannot be shifted
    // by 32.
    const u64 now = lorvo_rd32(hw, reg_low) | static_cast<u64>(lorvo_rd32(hw, reg_high) & kCounter40HighMask)
                                                  << 32;
    UpdateCounter(now, kCounter40Span, loaded, base, value);
}

// `base` and `value` belong to the caller and must persist between calls; passing `loaded` as
// false makes the present reading the new base.
void lorvo_stat_update32(lorvo_hw* hw, u32 reg, BOOLEAN loaded, u64* base, u64* value) {
    UpdateCounter(lorvo_rd32(hw, reg), kCounter32Span, loaded, base, value);
}
