// Manageability layer of the gigabit shared code against the simulated manageability firmware: the
// mode checks, the DHCP cookie and transmit filtering, DHCP payload commands and the host-interface
// RAM writes, the generic host-interface command with its reply, pass-through, firmware load and the
// flexible area.
#include <algorithm>

#include "vesk_fixture.h"
#include "module0/shared/vesk_mng.h"
#include "module0/shared/vesk_regs.h"

namespace {

using vesktest::ChecksummedImage;
using vesktest::RegisterWrites;
using vesktest::VeskTest;
using Strings = std::vector<std::string>;

// Fixture for the manageability tests: StartMng builds a fresh controller for each configuration,
// Fw() reaches the simulated firmware directly, and Ram() shows what landed in its memory without
// going through the library calls being tested.
class VeskMngTest : public VeskTest {
  protected:
    // A controller whose firmware runs a host interface (and takes firmware images), set up as a chip
    // file with manageability would leave the record.
    void StartMng(const std::string& keys = "", vesk_mac_type type = vesk_g129) {
        // Many tests call StartMng several times in one body. Zeroing the record keeps flags and
        // function slots set for one configuration from leaking into the next.
        std::memset(hw(), 0, sizeof(vesk_hw));
        // Both enable bits are on unless the test names hicr itself. 0x201 is 0x200 (the memory
        // base enable) plus 0x1 (the host enable); the firmware load refusals below drop one of
        // them at a time.
        Start((keys.find("hicr") == std::string::npos ? "hicr = 0x201\n" : "") + keys);
        hw()->mac.type = type;
        vesk_init_mac_ops_generic(hw());
        // Set after the generic init so that this is the check left in the slot. The two flags
        // below describe a working host interface with firmware; tests that want one missing must
        // clear it after StartMng returns.
        hw()->mac.ops.check_mng_mode = vesk_check_mng_mode_generic;
        hw()->mac.mng_fw_valid = true;
        hw()->mac.asf_fw_present = true;
        // Drops the writes made during setup, so a later check for an empty list covers only the
        // call under test.
        RegisterWrites().clear();
    }

    static hwasim::gbe::GbeMng& Fw() { return Mac().mng(); }
    // Copies count bytes of firmware RAM starting at byte offset from, so Ram(8, 4) is bytes 8 to
    // 11.
    static std::vector<u8> Ram(unsigned from, unsigned count) {
        std::vector<u8> out;
        for (unsigned i = 0; i < count; i++) {
            out.push_back(Fw().ramByte(from + i));
        }
        return out;
    }
    // The machine clock counts nanoseconds, hence the factor of 1,000,000. The simulated firmware
    // acts only as this clock moves.
    static void AdvanceMs(u64 ms) { Machine().clock().advance(ms * 1000000); }
    // Byte sum modulo 256. A block whose checksum byte is right sums to 0 here.
    static u8 Sum(const std::vector<u8>& bytes) {
        u8 s = 0;
        for (u8 b : bytes) {
            s = static_cast<u8>(s + b);
        }
        return s;
    }
};

TEST_F(VeskMngTest, ChecksumAndModeCheck) {
    const u8 bytes[] = {1, 2, 3};
    // 1 + 2 + 3 = 6, and 0x100 - 6 = 0xFA, the byte that brings the total back to 0. A null buffer
    // gives 0 whatever the length.
    EXPECT_EQ(vesk_calculate_checksum(bytes, 3), 0xFA);
    EXPECT_EQ(vesk_calculate_checksum(nullptr, 3), 0);
    // The mode sits in bits 3:1 of fwsm: 0x6 >> 1 = 3 is accepted, while 0x4 >> 1 = 2 is not.
    StartMng("fwsm = 0x8006"); // mode 3
    EXPECT_TRUE(vesk_check_mng_mode_generic(hw()));
    StartMng("fwsm = 0x8004"); // mode 2
    EXPECT_FALSE(vesk_check_mng_mode_generic(hw()));
}

// ---- the DHCP cookie
// --------------------------------------------------------------------------------------------

TEST_F(VeskMngTest, CookieDecidesTransmitFiltering) {
    // With the right mode, only an intact cookie whose status is 0 turns filtering off. A wrong
    // signature or checksum gives true even though the status says 0, so a damaged cookie errs
    // towards filtering.
    const struct {
        const char* keys;
        int corrupt; // 0 none, 1 another signature with a good checksum, 2 a bad checksum
        bool filtering;
    } cases[] = {
        {"fwsm = 0x6\ndhcp_cookie = 1", 0, true},  {"fwsm = 0x6\ndhcp_cookie = 0", 0, false},
        {"fwsm = 0x6\ndhcp_cookie = 0", 1, true},  {"fwsm = 0x6\ndhcp_cookie = 0", 2, true},
        {"fwsm = 0x4\ndhcp_cookie = 0", 0, false}, // not the manageability mode
    };
    for (const auto& c : cases) {
        StartMng(c.keys);
        // The cookie starts at 0x6F0 with its signature low byte first, so 0x6F3 holds 'O' (0x4F).
        // Writing 'P' (0x50) raises the sum by one, and only the signature test can then reject
        // the cookie.
        if (c.corrupt == 1) {
            // "ZUXP", and the checksum byte moved down by one so that the 16 bytes still sum to 0.
            Fw().setRamByte(0x6F3, 'P');
            Fw().setRamByte(0x6FF, static_cast<u8>(Fw().ramByte(0x6FF) - 1));
        } else if (c.corrupt == 2) {
            // Here the signature stays intact and the 16 bytes sum to 1, so only the checksum test
            // can reject the cookie.
            Fw().setRamByte(0x6FF, static_cast<u8>(Fw().ramByte(0x6FF) + 1));
        }
        EXPECT_EQ(vesk_enable_tx_pkt_filtering_generic(hw()), c.filtering) << c.keys << " " << c.corrupt;
        // The answer is also kept in the record, and the two have to agree in both directions.
        EXPECT_EQ(hw()->mac.mng_tx_filtering, c.filtering);
    }

    StartMng("fwsm = 0x6\ndhcp_cookie = 1");
    EXPECT_TRUE(vesk_enable_tx_pkt_filtering_generic(hw()));
    EXPECT_EQ(hw()->dhcp_cookie.signature, 0x4F58555Au) << "the cookie was read";
    EXPECT_EQ(hw()->dhcp_cookie.status, 1);
    // The cookie in RAM still asks for filtering, so the false answer comes from the missing host
    // interface alone.
    hw()->mac.mng_fw_valid = false;
    EXPECT_FALSE(vesk_enable_tx_pkt_filtering_generic(hw())) << "no host interface";
    EXPECT_EQ(Messages(), (Strings{"vesk_mng_enable_host_if_generic: ARC subsystem not valid."}));
}

// ---- DHCP payload and RAM writes
// --------------------------------------------------------------------------------------------

TEST_F(VeskMngTest, DhcpPayloadAtOffsetEightPaddedToTwoDwords) {
    StartMng();
    // The 0xEE background tells a byte that was written as zero padding from one that was not
    // written.
    for (unsigned i = 0; i < 16; i++) {
        Fw().setRamByte(i, 0xEE);
    }
    const std::vector<u8> payload = {0x11, 0x22, 0x33, 0x44, 0x55};
    ASSERT_EQ(vesk_mng_write_dhcp_info_generic(hw(), payload.data(), 5), VESK_OK);
    // The payload starts right behind the 8-byte header. Five bytes take two dwords, and the three
    // left over are cleared.
    EXPECT_EQ(Ram(8, 8), (std::vector<u8>{0x11, 0x22, 0x33, 0x44, 0x55, 0, 0, 0}));
    const std::vector<u8> header = Ram(0, 8);
    EXPECT_EQ(header[0], 0x40);
    // Bytes 6 and 7 hold the length, low byte first. It is the real payload length of 5, not the
    // padded 8.
    EXPECT_EQ(header[6] | header[7] << 8, 5);
    // The payload sums to 0xFF; with the command 0x40 and the length 5 that makes 0x144, so the
    // other header bytes must contribute 0xBC.
    EXPECT_EQ(static_cast<u8>(Sum(header) + Sum(payload)), 0) << "header and payload sum to zero";
    EXPECT_EQ(Mac().peek(VESK_HICR) & VESK_HICR_C, VESK_HICR_C) << "handed to the firmware";

    // The command bit is still set above because no time has passed. After 1 ms the model has
    // taken the payload, at its unpadded length, and cleared the bit.
    AdvanceMs(1);
    ASSERT_EQ(Fw().dhcpPayloads().size(), 1u);
    EXPECT_EQ(Fw().dhcpPayloads()[0], payload);
    EXPECT_EQ(Mac().peek(VESK_HICR) & VESK_HICR_C, 0u);

    // A command still pending blocks the next one.
    StartMng("host_if_reply_us = -1");
    // With host_if_reply_us at -1 the firmware does not finish the command. The call still
    // succeeds, because it hands the payload over without waiting for completion.
    ASSERT_EQ(vesk_mng_write_dhcp_info_generic(hw(), payload.data(), 5), VESK_OK);
    (void)Messages();
    const u64 before = NowUs();
    // The second call finds the command bit still set, waits at least 9 ms for it to clear and
    // then gives up.
    EXPECT_EQ(vesk_mng_write_dhcp_info_generic(hw(), payload.data(), 5), VESK_E_HOST_IF);
    EXPECT_EQ(Messages(), (Strings{"vesk_mng_enable_host_if_generic: Previous command timeout failed ."}));
    EXPECT_GE(NowUs() - before, 9000u);

    // Naming hicr suppresses StartMng's default, so the host enable bit is off and the call has to
    // fail before its first register write.
    StartMng("hicr = 0");
    EXPECT_EQ(vesk_mng_write_dhcp_info_generic(hw(), payload.data(), 5), VESK_E_HOST_IF);
    EXPECT_EQ(Messages(), (Strings{"vesk_mng_enable_host_if_generic: VESK_HOST_EN bit disabled."}));
    EXPECT_TRUE(RegisterWrites().empty());
}

TEST_F(VeskMngTest, HostInterfaceWritesAlignedUnalignedAndOutOfRange) {
    StartMng();
    for (unsigned i = 0; i < 32; i++) {
        Fw().setRamByte(i, 0xEE);
    }
    // Exactly sized buffers: reading past one is an error the sanitizer reports.
    const std::vector<u8> two = {0x01, 0x02};
    u8 sum = 0;
    // Bytes 9 and 10 lie inside the dword at 8. RAM is written in dwords, so bytes 8 and 11 must
    // be carried over from what was there.
    ASSERT_EQ(vesk_mng_host_if_write_generic(hw(), two.data(), 2, 9, &sum), VESK_OK);
    EXPECT_EQ(Ram(8, 4), (std::vector<u8>{0xEE, 0x01, 0x02, 0xEE})) << "only the two bytes given";
    EXPECT_EQ(sum, 3);
    EXPECT_EQ(Fw().ramByte(12), 0xEE) << "nothing after them";

    const std::vector<u8> six = {1, 2, 3, 4, 5, 6};
    sum = 0x10;
    // Bytes 17 to 22 span the dwords at 16 and 20. Byte 16 in front keeps its value, but byte 23
    // behind the data becomes 0: the tail of a later dword is padded, not preserved.
    ASSERT_EQ(vesk_mng_host_if_write_generic(hw(), six.data(), 6, 17, &sum), VESK_OK);
    EXPECT_EQ(Ram(16, 8), (std::vector<u8>{0xEE, 1, 2, 3, 4, 5, 6, 0}));
    // The sum is added to what the caller passes in: 0x10 + (1+2+3+4+5+6) = 0x25. That lets a
    // header and payload written separately share one checksum.
    EXPECT_EQ(sum, 0x10 + 21);

    sum = 0;
    // A length of 0 is refused. The end of the write is what counts for the upper bound: 0x6F3 + 6
    // = 0x6F9 is one byte too far, 0x6F2 + 6 = 0x6F8 just fits.
    EXPECT_EQ(vesk_mng_host_if_write_generic(hw(), six.data(), 0, 8, &sum), VESK_E_PARAM);
    EXPECT_EQ(vesk_mng_host_if_write_generic(hw(), six.data(), 6, 0x6F3, &sum), VESK_E_PARAM);
    EXPECT_EQ(vesk_mng_host_if_write_generic(hw(), six.data(), 6, 0x6F2, &sum), VESK_OK) << "up to 0x6F8";
}

// ---- the generic command
// ---------------------------------------------------------------------------------------------------

TEST_F(VeskMngTest, CommandLengthsAndTheReply) {
    StartMng();
    std::vector<u8> command(1792, 0);
    command[0] = 0x31;
    // The length field leaves out the 8-byte header: 1792 - 8 = 1784 = 0x6F8, stored as 0xF8 and
    // then 0x06.
    command[6] = static_cast<u8>((1792 - 8) & 0xFF);
    command[7] = static_cast<u8>((1792 - 8) >> 8);
    for (std::size_t i = 8; i < command.size(); i++) {
        command[i] = static_cast<u8>(i);
    }
    // Filled in last, while byte 1 is still 0, so that the whole buffer sums to 0. Changing any
    // byte after this would spoil the checksum.
    command[1] = static_cast<u8>(0 - Sum(command));
    // The call writes the reply over the request in the same buffer, so a copy is needed to
    // compare with what the firmware received.
    const std::vector<u8> request = command;
    ASSERT_EQ(vesk_host_interface_command(hw(), command.data(), 1792), VESK_OK);
    ASSERT_EQ(Fw().commands().size(), 1u);
    EXPECT_TRUE(Fw().commands()[0].checksumOk);
    EXPECT_EQ(Fw().commands()[0].bytes, request) << "the whole buffer reached the firmware";
    EXPECT_EQ(command[2], 1) << "the reply came back into the buffer";
    EXPECT_EQ(Sum(command), 0);
    EXPECT_TRUE(std::equal(command.begin() + 8, command.end(), request.begin() + 8));

    (void)Messages();
    // One dword above the 1792 limit, a length that is not a multiple of four, and zero. The extra
    // 4 bytes keep data() from being null when the length is 0.
    for (u32 length : {1796u, 6u, 0u}) {
        std::vector<u8> buffer(length + 4, 0);
        EXPECT_EQ(vesk_host_interface_command(hw(), buffer.data(), length), VESK_E_HOST_IF) << length;
        EXPECT_EQ(Messages(), (Strings{"vesk_host_interface_command: Buffer length failure."}));
    }
    EXPECT_EQ(Fw().commands().size(), 1u) << "nothing sent";
}

TEST_F(VeskMngTest, CommandWithoutHostInterfaceFirmwareOrReply) {
    // Each row removes one thing the command needs, from the valid subsystem down to the status
    // bit of the reply, and names the message that tells the cases apart.
    const struct {
        const char* keys;
        bool arc;
        bool asf;
        const char* message;
    } cases[] = {
        {"", false, true, "Hardware doesn't support host interface command."},
        {"", true, false, "Firmware is not present."},
        {"hicr = 0", true, true, "VESK_HOST_EN bit disabled."},
        {"host_if_reply_us = -1", true, true, "Command has failed with no status valid."},
        {"host_if_status_valid = false", true, true, "Command has failed with no status valid."},
    };
    for (const auto& c : cases) {
        StartMng(c.keys);
        hw()->mac.mng_fw_valid = c.arc;
        hw()->mac.asf_fw_present = c.asf;
        // A bare header with no payload. The checksum byte is 0x100 - 0x31 = 0xCF.
        u8 command[8] = {0x31, static_cast<u8>(0 - 0x31), 0, 0, 0, 0, 0, 0};
        const u64 before = NowUs();
        // Without a host interface or firmware the caller must not take its request for a reply.
        EXPECT_EQ(vesk_host_interface_command(hw(), command, 8), VESK_E_HOST_IF) << c.message;
        EXPECT_EQ(Messages(), (Strings{std::string("vesk_host_interface_command: ") + c.message}));
        if (!c.arc || !c.asf) {
            EXPECT_TRUE(RegisterWrites().empty()) << "nothing sent";
        }
        if (std::string(c.keys) == "host_if_reply_us = -1") {
            EXPECT_GE(NowUs() - before, 499000u) << "500 tries 1 ms apart";
        }
    }
}

// ---- pass-through
// ----------------------------------------------------------------------------------------------------------

TEST_F(VeskMngTest, PassThroughConditions) {
    // With the firmware semaphore, manc 0x20000 and mode 2 (0x4 >> 1) are both needed; mode 3
    // fails. Without it, manc bit 0 must be set and bit 1 clear, so 0x20001 passes and 0x20003
    // does not. Missing firmware refuses either way.
    const struct {
        const char* keys;
        vesk_mac_type type;
        bool semaphore;
        bool asf;
        bool expected;
    } cases[] = {
        {"manc = 0x20000\nfwsm = 0x4", vesk_g124, true, true, true},
        {"manc = 0x20000\nfwsm = 0x6", vesk_g124, true, true, false},
        {"manc = 0x0\nfwsm = 0x4", vesk_g124, true, true, false},
        {"manc = 0x20000\nfwsm = 0x4", vesk_g124, true, false, false},
        {"manc = 0x20001", vesk_g107, false, true, true},
        {"manc = 0x20003", vesk_g107, false, true, false},
    };
    for (const auto& c : cases) {
        StartMng(c.keys, c.type);
        // These come after StartMng because it zeroes the record and sets asf_fw_present to true.
        hw()->mac.fw_semaphore_present = c.semaphore;
        hw()->mac.asf_fw_present = c.asf;
        EXPECT_EQ(vesk_enable_mng_pass_thru(hw()), c.expected) << c.keys;
    }
    StartMng("manc = 0x20000\nfwsm = 0x4");
    // manc and fwsm are those of the passing first row; this state bit overrides them.
    vesk_write_reg(hw(), VESK_FUNC_STATE, VESK_FUNC_STATE_NO_PASS_THRU);
    hw()->mac.fw_semaphore_present = true;
    EXPECT_FALSE(vesk_enable_mng_pass_thru(hw()));

    // g112/g113: NVM word 0x0F bits 14-13.
    for (u16 word : {u16{0x4000}, u16{0x6000}}) {
        // Bits 14-13 are binary 10 for 0x4000, which passes, and binary 11 for 0x6000, which does
        // not.
        const std::vector<u16> image = ChecksummedImage(64, {{0x0F, word}});
        // StartMng takes no NVM image, so this does its reset by hand and sets the type and
        // firmware flag afterwards.
        std::memset(hw(), 0, sizeof(vesk_hw));
        Start("manc = 0x20000", &image);
        UseEeprom(vesk_nvm_eeprom_spi, 64, 8);
        hw()->nvm.ops.read = vesk_read_nvm_eerd;
        hw()->mac.type = vesk_g112;
        hw()->mac.asf_fw_present = true;
        EXPECT_EQ(vesk_enable_mng_pass_thru(hw()), word == 0x4000) << std::hex << word;
    }
}

// ---- firmware load
// --------------------------------------------------------------------------------------------------------

TEST_F(VeskMngTest, FirmwareImageOfSixtyFourPages) {
    StartMng();
    std::vector<u8> image(0x10000);
    for (std::size_t i = 0; i < image.size(); i++) {
        // i * 7 alone repeats every 256 bytes; adding i >> 8 makes all 64 pages differ, so a page
        // loaded twice or in the wrong order shows up in the comparison.
        image[i] = static_cast<u8>(i * 7 + (i >> 8));
    }
    ASSERT_EQ(vesk_load_firmware(hw(), image.data(), 0x10000), VESK_OK)
        << ::testing::PrintToString(Messages());
    std::vector<u32> pages;
    // 0x10000 bytes in pages of 0x400 make 64 pages, selected in rising order from 0x10000 to
    // 0x1FC00.
    for (u32 n = 0; n < 64; n++) {
        pages.push_back(0x10000 + n * 0x400);
    }
    EXPECT_EQ(Fw().pagesSelected(), pages);
    EXPECT_EQ(Fw().loadedImage(), image);
    EXPECT_EQ(Fw().firmwareStarts(), 1u);
    EXPECT_EQ(Fw().firmwareResets(), 1u);
    EXPECT_EQ(Mac().peek(VESK_FWSM) & 0x800Eu, 0x8008u) << "the loaded firmware runs: mode 4, valid";
}

TEST_F(VeskMngTest, FirmwareLoadRefusalsAndTimeouts) {
    const u8 image[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // VESK_E_CONFIG stands for a controller that cannot take an image, VESK_E_ARGUMENT for a
    // length that is zero, not a multiple of four or above 0x10000, and VESK_E_HOST_IF for
    // firmware that fails to respond once loading has begun.
    const struct {
        const char* keys;
        vesk_mac_type type;
        u32 length;
        s32 status;
        const char* message;
    } cases[] = {
        {"", vesk_g128, 8, VESK_E_CONFIG, "Hardware doesn't support loading FW by the driver"},
        {"hicr = 0x200", vesk_g129, 8, VESK_E_CONFIG, "VESK_HOST_EN bit disabled."},
        {"hicr = 0x1", vesk_g129, 8, VESK_E_CONFIG, "VESK_HICR_MEMORY_BASE_EN bit disabled."},
        {"", vesk_g129, 0, VESK_E_ARGUMENT, "Buffer length failure."},
        {"", vesk_g129, 6, VESK_E_ARGUMENT, "Buffer length failure."},
        {"", vesk_g129, 0x10004, VESK_E_ARGUMENT, "Buffer length failure."},
        {"fw_reset_us = -1", vesk_g129, 8, VESK_E_HOST_IF, "FW reset failed."},
        {"host_if_reply_us = -1", vesk_g129, 8, VESK_E_HOST_IF,
         "New FW did not start within timeout period."},
    };
    for (const auto& c : cases) {
        StartMng(c.keys, c.type);
        // The buffer holds only 8 bytes even where 0x10004 is passed, so the length has to be
        // refused before the image is read.
        EXPECT_EQ(vesk_load_firmware(hw(), image, c.length), c.status) << c.message;
        const Strings messages = Messages();
        EXPECT_TRUE(std::find(messages.begin(), messages.end(),
                              std::string("vesk_load_firmware: ") + c.message) != messages.end())
            << ::testing::PrintToString(messages);
        if (c.status != VESK_E_HOST_IF) {
            EXPECT_TRUE(RegisterWrites().empty()) << "refused before anything is written";
        }
        if (std::string(c.keys) == "fw_reset_us = -1") {
            EXPECT_TRUE(Fw().pagesSelected().empty()) << "a firmware that did not reset gets no image";
            EXPECT_EQ(Fw().firmwareStarts(), 0u);
        }
    }
}

// ---- flexible area
// --------------------------------------------------------------------------------------------------------

TEST_F(VeskMngTest, FlexibleAreaBytes) {
    StartMng("manc = 0x1");
    const u8 bytes[3] = {0xA1, 0xB2, 0xC3};
    // Offset 0x21 is unaligned: the three bytes fill the rest of the dword at 0x20, and both
    // neighbours must keep their 0.
    ASSERT_EQ(vesk_flex_write(hw(), 0x21, bytes, 3), VESK_OK);
    EXPECT_EQ(Ram(0x20, 5), (std::vector<u8>{0, 0xA1, 0xB2, 0xC3, 0}));
    u8 back[3] = {};
    ASSERT_EQ(vesk_flex_read(hw(), 0x21, back, 3), VESK_OK);
    EXPECT_EQ(std::vector<u8>(back, back + 3), std::vector<u8>(bytes, bytes + 3));

    // 2047 + 2 = 2049 runs past the 2048-byte area. A length of 0 is refused as well.
    EXPECT_EQ(vesk_flex_read(hw(), 2047, back, 2), VESK_E_PARAM);
    EXPECT_EQ(vesk_flex_write(hw(), 0, bytes, 0), VESK_E_PARAM);

    // The busy bit is set in the model directly and stays set, so both directions use up their
    // tries.
    Mac().poke(VESK_MNG_CTRL, VESK_MNG_CTRL_PASS_THRU_0 | VESK_MNG_CTRL_FLEX_BUSY);
    const u64 before = NowUs();
    EXPECT_EQ(vesk_flex_read(hw(), 0, back, 1), VESK_E_HOST_IF);
    EXPECT_GE(NowUs() - before, 45000u) << "ten tries 5 ms apart";
    EXPECT_EQ(vesk_flex_write(hw(), 0, bytes, 1), VESK_E_HOST_IF);

    StartMng("manc = 0x0");
    EXPECT_EQ(vesk_flex_read(hw(), 0, back, 1), VESK_E_HOST_IF);
    EXPECT_EQ(vesk_flex_write(hw(), 0, bytes, 1), VESK_E_HOST_IF);
    // Without firmware the two directions answer differently, VESK_E_HOST_IF for a read and
    // VESK_E_MAC_TYPE for a write, so callers cannot test for one shared status.
    hw()->mac.asf_fw_present = false;
    EXPECT_EQ(vesk_flex_read(hw(), 0, back, 1), VESK_E_HOST_IF);
    EXPECT_EQ(vesk_flex_write(hw(), 0, bytes, 1), VESK_E_MAC_TYPE);
    // Restored so that the invalid subsystem is the only reason left for the next refusal.
    hw()->mac.asf_fw_present = true;
    hw()->mac.mng_fw_valid = false;
    (void)Messages();
    EXPECT_EQ(vesk_flex_read(hw(), 0, back, 1), VESK_E_HOST_IF);
    EXPECT_EQ(Messages(),
              (Strings{"vesk_flex_read: Flex Manageability registers and ARC subsystem not enabled."}));
}

} // namespace
