// The gigabit adapter's link operations and host-interface commands through the public device API: link
// reset without link, link state and its speed codes, link settings and pause time, capabilities, media and
// SFP type of the hub parts, and commands to the manageability firmware of a g124-class part.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "device_api.h"
#include "device_api2.h"
#include "gbe/gbe_image.h"
#include "hwastatus.h"
#include "kelto_fixture.h"
#include "module0/kelto_link.h"
#include "module0/shared/vesk_regs.h"

namespace {

// Flash, EEPROM and exclusive use: a start initialises the hardware, the PHY included.
constexpr u32 kLinkOpenFlags = 0x70000000;
constexpr u32 kAutonegWaitMs = 2000; // the models' link comes up 1.5 s after a link cycle starts

class KeltoLinkTest : public keltotest::KeltoTest {
  protected:
    // A g124-class port (gbe-eeprom model, copper, M88 PHY) with extra model keys.
    void BootG124(const std::string& keys = "") {
        hwasim::gbe::EepromImageSpec spec;
        const std::vector<std::uint8_t> bytes = hwasim::gbe::BuildEepromImage(spec);
        std::vector<std::uint16_t> words(bytes.size() / 2);
        for (std::size_t i = 0; i < words.size(); i++) {
            words[i] = hwasim::gbe::WordAt(bytes.data(), i);
        }
        BootEeprom(0xF0E0, words, keys);
    }

    void StartWithLink() {
        ASSERT_EQ(Open(kLinkOpenFlags), 0u);
        ASSERT_EQ(HwaStartAdapter(handle_), 0u);
        // Asking for the PHY's id sets the PHY layer up where the start did not.
        u32 id = 0;
        ASSERT_EQ(HwaGetPhyId(handle_, &id), 0u);
        HwaDelayMilliseconds(kAutonegWaitMs);
    }
};

TEST_F(KeltoLinkTest, ResetLinkWithoutLinkAnswersNoLinkAndPutsTheLoopbackModeBack) {
    Boot({}, "link_partner = 0");
    StartWithLink();
    _HwaSetDebugMask(HWA_DEBUG_LINK);
    HWA_LINK_SETTINGS settings{};
    ASSERT_EQ(HwaGetLinkSettings(handle_, &settings), 0u);
    EXPECT_EQ(settings.AutoNegAdvertisedSpeedDuplex, 0x2Fu) << "copper defaults";
    EXPECT_EQ(settings.LoopbackMode, HWA_LINK_DEFAULT_LOOPBACK);
    settings.LoopbackMode = HWA_LOOPBACK_NONE;
    settings.AutoNegAdvertisedSpeedDuplex = 0x0F;
    HWA_LINK_STATE state{};
    state.LinkEstablished = 0xFF;

    EXPECT_EQ(HwaResetLink(handle_, &settings, &state), HWA_ADAPTER_NO_LINK);
    EXPECT_EQ(state.LinkEstablished, 0u);
    EXPECT_EQ(state.LinkSpeedDuplex, HWA_LINK_SPEED_UNKNOWN);
    EXPECT_EQ(state.MediaType, HWA_MEDIA_COPPER);
    EXPECT_EQ(settings.LoopbackMode, HWA_LOOPBACK_NONE) << "loopback off, normal link set up, 0 again";
    EXPECT_EQ(Hw()->phy.autoneg_advertised, 0x0F) << "the settings reached the shared code";
    const std::vector<std::string> lines = Messages();
    EXPECT_TRUE(Contains(lines, "_HwaKeltoResetLink - New specified settings:"));
    EXPECT_TRUE(Contains(lines, " AutoNegAdvertisedSpeedDuplex = 0xF"));
    EXPECT_TRUE(Contains(lines, "Calling HwaGetLinkState"));

    // Without settings the stored ones are used (the 0x0F just given), not applied again.
    Hw()->phy.autoneg_advertised = 0x2F;
    EXPECT_EQ(HwaResetLink(handle_, nullptr, nullptr), HWA_ADAPTER_NO_LINK);
    EXPECT_EQ(Hw()->phy.autoneg_advertised, 0x2F);
    ASSERT_EQ(HwaGetLinkSettings(handle_, &settings), 0u);
    EXPECT_EQ(settings.AutoNegAdvertisedSpeedDuplex, 0x0Fu);

    // A loopback mode that cannot be set leaves the handle-check status, then no link replaces it.
    settings.LoopbackMode = HWA_LOOPBACK_MAC;
    EXPECT_EQ(HwaResetLink(handle_, &settings, &state), HWA_ADAPTER_NO_LINK);
}

TEST_F(KeltoLinkTest, ResetLinkWithLinkSucceeds) {
    Boot({}, "autoneg_ms = 0");
    StartWithLink();
    HWA_LINK_STATE state{};
    EXPECT_EQ(HwaResetLink(handle_, nullptr, &state), 0u);
    EXPECT_EQ(state.LinkEstablished, 1u);
    EXPECT_EQ(state.MediaPresent, 1u);
}

// The speed and duplex the port negotiates with its partner (the best both ends have), as the link
// state reports them.
TEST_F(KeltoLinkTest, LinkStateMapsSpeedAndDuplex) {
    BootG124();
    StartWithLink();
    struct Case {
        u32 partner; // the partner's abilities, one speed and duplex each
        u32 code;
    };
    for (const Case c :
         {Case{0x20, HWA_LINK_1000_FULL}, Case{0x08, HWA_LINK_100_FULL}, Case{0x04, HWA_LINK_100_HALF},
          Case{0x02, HWA_LINK_10_FULL}, Case{0x01, HWA_LINK_10_HALF}}) {
        SCOPED_TRACE(c.partner);
        Eeprom().phyKnobs().partner = c.partner;
        Eeprom().phy().renegotiate();
        HwaDelayMilliseconds(kAutonegWaitMs);
        HWA_LINK_STATE state{};
        ASSERT_EQ(HwaGetLinkState(handle_, &state), 0u);
        EXPECT_EQ(state.LinkEstablished, 1u);
        EXPECT_EQ(state.LinkSpeedDuplex, c.code);
        EXPECT_EQ(state.LoopbackMode, HWA_LOOPBACK_NONE);
    }
    // The port does not advertise 1000 Mb/s half duplex; a MAC that reports it (the model's `status`
    // fault) maps to its code all the same.
    Eeprom().knobs().status = VESK_STATUS_LINK_UP | VESK_STATUS_SPEED_1000;
    HWA_LINK_STATE half{};
    ASSERT_EQ(HwaGetLinkState(handle_, &half), 0u);
    EXPECT_EQ(half.LinkSpeedDuplex, HWA_LINK_1000_HALF);
    Eeprom().knobs().status.reset();
    // RCTL bits 7:6: 01b MAC, 11b transceiver loopback; 10b is none, and then the mode last set counts.
    for (const auto& [rctl, mode] : {std::pair<u32, u32>{0x40, HWA_LOOPBACK_MAC}, {0xC0, HWA_LOOPBACK_TRANSCEIVER},
                                     {0x80, HWA_LOOPBACK_NONE}}) {
        Eeprom().poke(VESK_RCTL, rctl);
        HWA_LINK_STATE state{};
        ASSERT_EQ(HwaGetLinkState(handle_, &state), 0u);
        EXPECT_EQ(state.LoopbackMode, mode) << rctl;
    }
    Interface()->LoopbackMode = HWA_LOOPBACK_EXTERNAL;
    HWA_LINK_STATE recorded{};
    ASSERT_EQ(HwaGetLinkState(handle_, &recorded), 0u);
    EXPECT_EQ(recorded.LoopbackMode, HWA_LOOPBACK_EXTERNAL);
    Interface()->LoopbackMode = HWA_LOOPBACK_NONE;
    Eeprom().poke(VESK_RCTL, 0);

    // PHY loopback (control bit 14) is reported as such, with the speed still read.
    Eeprom().phy().poke(0, 0, static_cast<u16>(Eeprom().phy().peek(0, 0) | 0x4000));
    HWA_LINK_STATE state{};
    ASSERT_EQ(HwaGetLinkState(handle_, &state), 0u);
    EXPECT_EQ(state.LoopbackMode, HWA_LOOPBACK_PHY);

    // No cable: no link, speed unknown.
    Eeprom().phy().poke(0, 0, static_cast<u16>(Eeprom().phy().peek(0, 0) & ~0x4000));
    Eeprom().phyKnobs().partner = 0;
    Eeprom().phy().renegotiate();
    ASSERT_EQ(HwaGetLinkState(handle_, &state), 0u);
    EXPECT_EQ(state.LinkEstablished, 0u);
    EXPECT_EQ(state.LinkSpeedDuplex, HWA_LINK_SPEED_UNKNOWN);
    EXPECT_EQ(HwaGetLinkState(handle_, nullptr), HWA_PARAMETER_INVALID);
}

// Register slots whose MAC register reads all ones (a device that no longer answers).
struct NoAnswer {
    static inline HWA_STATUS (*read)(HWA_ADAPTER_HANDLE, u32, u32*) = nullptr;
    static HWA_STATUS Read(HWA_ADAPTER_HANDLE handle, u32 offset, u32* value) {
        const HWA_STATUS status = read(handle, offset, value);
        *value = 0xFFFFFFFFu;
        return status;
    }
};

// A PHY or MAC that answers all ones is no link and no loopback, not a link up in PHY or transceiver
// loopback.
TEST_F(KeltoLinkTest, AllOnesAnswersAreNoLinkAndNoLoopback) {
    BootG124();
    StartWithLink();
    Hw()->phy.ops.read_reg = [](vesk_hw*, u32, u16* data) -> s32 {
        *data = 0xFFFF;
        return VESK_OK;
    };
    HWA_LINK_STATE copper{};
    ASSERT_EQ(HwaGetLinkState(handle_, &copper), 0u);
    EXPECT_EQ(copper.LinkEstablished, 0u);
    EXPECT_EQ(copper.LinkSpeedDuplex, HWA_LINK_SPEED_UNKNOWN);
    EXPECT_EQ(copper.LoopbackMode, HWA_LOOPBACK_NONE);

    // Fibre media read from the status register; every MAC register reads all ones.
    Hw()->phy.media_type = vesk_media_type_fiber;
    HWA_ADAPTER_FUNCTIONS& f = Adapter()->Functions;
    NoAnswer::read = f.ReadMacRegister32;
    f.ReadMacRegister32 = NoAnswer::Read;
    HWA_LINK_STATE fibre{};
    fibre.MediaType = 1;
    const HWA_STATUS status = HwaGetLinkState(handle_, &fibre);
    f.ReadMacRegister32 = NoAnswer::read;
    ASSERT_EQ(status, 0u);
    EXPECT_EQ(fibre.LinkEstablished, 0u);
    EXPECT_EQ(fibre.LinkSpeedDuplex, HWA_LINK_SPEED_UNKNOWN);
    EXPECT_EQ(fibre.LoopbackMode, HWA_LOOPBACK_NONE) << "RCTL reading all ones is no transceiver loopback";
}

// The link coming up and going down (the partner pulled away) each raise the link-change cause once.
TEST_F(KeltoLinkTest, LinkStatusChangeReadsAndClearsTheCause) {
    Boot();
    ASSERT_EQ(Open(), 0u);
    HwaDelayMilliseconds(kAutonegWaitMs);
    ASSERT_TRUE(Hub().phy().linkUp());
    EXPECT_TRUE(HwaHasLinkStatusChanged(handle_)) << "the link came up";
    EXPECT_FALSE(HwaHasLinkStatusChanged(handle_)) << "the read cleared it";
    Hub().phyKnobs().partner = 0;
    Hub().phy().renegotiate();
    EXPECT_TRUE(HwaHasLinkStatusChanged(handle_)) << "the link went down";
    EXPECT_FALSE(HwaHasLinkStatusChanged(handle_));
}

TEST_F(KeltoLinkTest, PauseTimeIsReadFromTheTimerAndStoredForTheNextSetUp) {
    Boot();
    ASSERT_EQ(Open(), 0u);
    Hub().poke(VESK_FC_TIMER, 0x00001234);
    u32 pause = 0;
    ASSERT_EQ(HwaGetFlowControlPauseTime(handle_, &pause), 0u);
    EXPECT_EQ(pause, 0x1234u);
    EXPECT_EQ(HwaGetFlowControlPauseTime(handle_, nullptr), HWA_PARAMETER_INVALID);
    ASSERT_EQ(HwaSetFlowControlPauseTime(handle_, 0xFFFF), 0u);
    EXPECT_EQ(Hw()->fc.pause_quanta, 0xFFFF);
    EXPECT_EQ(Hub().peek(VESK_FC_TIMER), 0x1234u) << "the hardware sees it at the next link set-up";
}

// Every hub LAN generation is copper with the 10/100/1000 abilities and no SFP cage; a qef PHY has no 1000.
TEST_F(KeltoLinkTest, CapabilitiesAndMediaOfTheHubTypes) {
    struct Case {
        u16 device;
        u32 mac;
    };
    for (const Case c : {Case{0x104A, HWA_KELTO_MAC_G116}, Case{0xC91D, HWA_KELTO_MAC_G117},
                         Case{0x10DF, HWA_KELTO_MAC_G118}, Case{0x1525, HWA_KELTO_MAC_G119},
                         Case{0x155A, HWA_KELTO_MAC_G120}, Case{0x15A2, HWA_KELTO_MAC_G121},
                         Case{0xC934, HWA_KELTO_MAC_G122}, Case{0xC93E, HWA_KELTO_MAC_G123}}) {
        SCOPED_TRACE(c.device);
        BootHub(c.device);
        ASSERT_EQ(Open(HWA_INIT_FLAG_EXCLUSIVE), 0u);
        ASSERT_EQ(_HwaKeltoGetLibraryMacType(Adapter()), c.mac);
        EXPECT_EQ(HwaGetMediaType(handle_), HWA_MEDIA_COPPER);
        EXPECT_EQ(HwaGetSfpType(handle_), HWA_SFP_TYPE_COPPER);
        u32 capabilities = 0;
        ASSERT_EQ(HwaGetLinkCapabilities(handle_, &capabilities), 0u);
        EXPECT_EQ(capabilities, 0x2Fu);
        Hw()->phy.type = vesk_phy_qef;
        ASSERT_EQ(HwaGetLinkCapabilities(handle_, &capabilities), 0u);
        EXPECT_EQ(capabilities, 0x0Fu);
        HWA_LINK_SETTINGS settings{};
        ASSERT_EQ(HwaGetLinkSettings(handle_, &settings), 0u);
        EXPECT_EQ(settings.ForcedSpeedDuplex, HWA_LINK_DEFAULT_SPEED_DUPLEX);
        EXPECT_EQ(HwaBlinkAdapterLedsEx(handle_, 1, 100), HWA_NOT_IMPLEMENTED) << "from the g127 on only";
    }
    EXPECT_EQ(HwaGetMediaType(nullptr), HWA_MEDIA_UNKNOWN);
}

TEST_F(KeltoLinkTest, SettingsMapOntoTheSharedCodeAndBack) {
    vesk_hw hw{};
    HWA_LINK_SETTINGS settings{};
    settings.AutoNegEnabled = 0x100; // only the low byte counts
    settings.AutoNegAdvertisedSpeedDuplex = 0x42F;
    settings.AutoNegAdvertisedFlowControl = 3;
    settings.ForcedSpeedDuplex = 0x108;
    settings.Flag = 1;
    _HwaKeltoApplyLinkSettings(&settings, &hw);
    EXPECT_FALSE(hw.mac.autoneg);
    EXPECT_EQ(hw.phy.autoneg_advertised, 0xAF) << "2500 full duplex is bit 7 in the shared code";
    EXPECT_EQ(hw.mac.forced_link_mode, 0x08);
    EXPECT_TRUE(hw.phy.wait_for_autoneg);
    HWA_LINK_SETTINGS back{};
    _HwaKeltoReadLinkSettingsFromHw(&hw, &back);
    EXPECT_EQ(back.AutoNegAdvertisedSpeedDuplex, 0x42Fu);
    EXPECT_EQ(back.AutoNegAdvertisedFlowControl, 3u);
    EXPECT_EQ(back.LoopbackMode, HWA_LINK_DEFAULT_LOOPBACK);
    settings.AutoNegAdvertisedSpeedDuplex = 0x400;
    _HwaKeltoApplyLinkSettings(&settings, &hw);
    EXPECT_EQ(hw.phy.autoneg_advertised, 0x400) << "2500 alone passes unchanged";

    // A missing record on either side changes nothing and takes nothing.
    _HwaKeltoApplyLinkSettings(nullptr, &hw);
    _HwaKeltoApplyForcedSpeedDuplex(nullptr, &hw);
    EXPECT_EQ(hw.phy.autoneg_advertised, 0x400);
    EXPECT_EQ(hw.mac.forced_link_mode, 0x08);
    _HwaKeltoApplyLinkSettings(&settings, nullptr);
    _HwaKeltoReadLinkSettingsFromHw(nullptr, &back);
    _HwaKeltoReadLinkSettingsFromHw(&hw, nullptr);
    _HwaKeltoReadForcedSpeedDuplex(nullptr, &back);
    _HwaKeltoGetDefaultLinkSettings(nullptr, nullptr);
    _HwaKeltoGetLoopbackState(nullptr, nullptr, HWA_MEDIA_COPPER);
    EXPECT_EQ(back.AutoNegAdvertisedSpeedDuplex, 0x42Fu);
}

// ---- host-interface commands -------------------------------------------------------------------------------

TEST_F(KeltoLinkTest, HostInterfaceCommandReachesTheFirmware) {
    // Firmware mode 2 (FWSM bits 3:1), host interface enabled.
    BootG124("fwsm = 0x8004\nhicr = 0x1");
    ASSERT_EQ(Open(kLinkOpenFlags), 0u);
    ASSERT_TRUE(Hw()->mac.mng_fw_valid);
    ASSERT_EQ(_HwaKeltoHostInterfaceCommand(Adapter(), 0x42), 0u);
    const auto& commands = Eeprom().mng().commands();
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].id, 0x42);
    EXPECT_TRUE(commands[0].checksumOk);
    EXPECT_EQ(commands[0].bytes[3], 0xBE) << "header bytes sum to 0";

    ASSERT_EQ(_HwaKeltoHostInterfaceCommand2F(Adapter()), 0u);
    ASSERT_EQ(commands.size(), 3u);
    EXPECT_EQ(commands[1].id, 0x00);
    EXPECT_EQ(commands[2].id, 0x2F);

    // A firmware that never takes the command: failure after the wait.
    Eeprom().mng().knobs().replyUs = -1;
    EXPECT_EQ(_HwaKeltoHostInterfaceCommand(Adapter(), 0), HWA_HOST_INTERFACE_COMMAND_FAILURE);
    EXPECT_EQ(_HwaKeltoHostInterfaceCommand2F(Adapter()), HWA_HOST_INTERFACE_COMMAND_FAILURE);
}

// Register slots that make the firmware answer the null command but leave command 0x2F without a valid
// status.
struct Refuse2F {
    static inline HWA_STATUS (*read)(HWA_ADAPTER_HANDLE, u32, u32*) = nullptr;
    static inline HWA_STATUS (*write)(HWA_ADAPTER_HANDLE, u32, u32) = nullptr;
    static inline bool sent2F = false;
    static HWA_STATUS Write(HWA_ADAPTER_HANDLE handle, u32 offset, u32 value) {
        if (offset == VESK_HOST_IF_RAM && (value & 0xFFu) == 0x2Fu) {
            sent2F = true;
        }
        return write(handle, offset, value);
    }
    static HWA_STATUS Read(HWA_ADAPTER_HANDLE handle, u32 offset, u32* value) {
        const HWA_STATUS status = read(handle, offset, value);
        if (sent2F && offset == VESK_HICR) {
            *value &= ~VESK_HICR_SV;
        }
        return status;
    }
};

TEST_F(KeltoLinkTest, HostInterfaceCommand2FRefusedGivesAStatusOfTheTable) {
    BootG124("fwsm = 0x8004\nhicr = 0x1");
    ASSERT_EQ(Open(kLinkOpenFlags), 0u);
    HWA_ADAPTER_FUNCTIONS& f = Adapter()->Functions;
    Refuse2F::read = f.ReadMacRegister32;
    Refuse2F::write = f.WriteMacRegister32;
    Refuse2F::sent2F = false;
    f.ReadMacRegister32 = Refuse2F::Read;
    f.WriteMacRegister32 = Refuse2F::Write;
    EXPECT_EQ(_HwaKeltoHostInterfaceCommand2F(Adapter()), HWA_HOST_INTERFACE_COMMAND_FAILURE);
    EXPECT_TRUE(Refuse2F::sent2F);
    f.ReadMacRegister32 = Refuse2F::read;
    f.WriteMacRegister32 = Refuse2F::write;
}

TEST_F(KeltoLinkTest, HostInterfaceCommandWithoutFirmwareFails) {
    Boot();
    ASSERT_EQ(Open(), 0u);
    EXPECT_FALSE(Hw()->mac.mng_fw_valid) << "the hub parts have no manageability firmware";
    EXPECT_EQ(_HwaKeltoHostInterfaceCommand(Adapter(), 0), HWA_HOST_INTERFACE_COMMAND_FAILURE);

    // Manageability known but the firmware not present: nothing is sent, and that is not a success.
    Hw()->mac.mng_fw_valid = true;
    Hw()->mac.asf_fw_present = false;
    EXPECT_EQ(_HwaKeltoHostInterfaceCommand(Adapter(), 0), HWA_HOST_INTERFACE_COMMAND_FAILURE);
    EXPECT_TRUE(Hub().mng().commands().empty());
}

TEST(KeltoHostInterfaceChecksum, MakesTheHeaderAndDataSumToZero) {
    u8 block[8] = {0x42, 0x02, 0x00, 0x00, 0x10, 0x20, 0, 0};
    const u8 checksum = _HwaKeltoHostInterfaceChecksum(block, 2);
    EXPECT_EQ(static_cast<u8>(0x42 + 0x02 + 0x10 + 0x20 + checksum), 0);
    u8 null[4] = {};
    EXPECT_EQ(_HwaKeltoHostInterfaceChecksum(null, 0), 0);

    // The sum never leaves the 256-byte block, whatever data length is asked for; no block, no sum.
    std::vector<u8> whole(256, 0);
    whole[0] = 0x42;
    whole[255] = 0x01;
    EXPECT_EQ(_HwaKeltoHostInterfaceChecksum(whole.data(), 0xFFFF), static_cast<u8>(0u - 0x43u));
    EXPECT_EQ(_HwaKeltoHostInterfaceChecksum(whole.data(), 252), static_cast<u8>(0u - 0x43u));
    EXPECT_EQ(_HwaKeltoHostInterfaceChecksum(nullptr, 0), 0);
}

} // namespace
