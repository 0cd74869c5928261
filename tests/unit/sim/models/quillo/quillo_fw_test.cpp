// The "quillo" firmware's resets as the host sees them (their length, a reset that never ends, the EMP
// reset after an EMP image update), the PXE clear, LLDP's version gate, UDP tunnels, RSS, the GPIO pins,
// element lists, profiles and the commands the firmware only takes.
#include "quillo_rig.h"

namespace {

using namespace quillo_test;

// Each case triggers one kind of reset and follows it in two stages. The status field shows the
// reset's number until delay plus own time have passed, and only after a further 30 ms do the
// units-loaded bits report the firmware back. The trigger register already reads 0 right after the
// write, and the Tools queue's length is cleared at once, so a queue programmed before the reset
// is gone.
TEST(QuilloFwResets, AResetShowsInRstatForItsDelayAndItsOwnTimeThenTheFirmwareComesBack) {
    struct Case {
        std::uint32_t trigger, delay, ownMs, rstat;
    };
    // Triggers 1, 2 and 4 are single bits, while the status field numbers the same resets 1, 2 and
    // 3. The last row has neither delay nor own time, so its reset is over as soon as it is
    // triggered.
    for (const Case c : {Case{1, 3, 100, 1}, Case{2, 0, 250, 2}, Case{4, 8, 200, 3}, Case{4, 0, 0, 3}}) {
        SCOPED_TRACE(testing::Message() << "trigger " << c.trigger << ", delay " << c.delay);
        // The one key global_reset_ms sets the own time for all three triggers here, not just for
        // trigger 2.
        QuilloRig rig("global_reset_ms = " + std::to_string(c.ownMs) + "\nfirmware_ready_ms = 30");
        rig.program(AqSet::Tools);
        rig.wr(reg::kResetControl, c.delay);
        rig.wr(reg::kResetTrigger, c.trigger);
        EXPECT_EQ(rig.rd(reg::kResetTrigger), 0u);
        EXPECT_EQ(rig.rd(hwasim::quillo::RegistersOf(AqSet::Tools).sqLength), 0u) << "the host must resume";
        // The delay register counts in steps of 100 ms: delay 3 with 100 ms of its own gives 400
        // ms, or 400000 us, and delay 8 with 200 ms gives a full second.
        const std::uint64_t endsUs = (c.delay * 100 + c.ownMs) * 1000;
        // A reset of zero length has no last microsecond to look at, and endsUs - 1 would wrap
        // round to a huge unsigned value.
        if (endsUs != 0) {
            rig.advanceUs(endsUs - 1);
            EXPECT_EQ(rig.rd(reg::kResetStatus) & 3, c.rstat);
            EXPECT_EQ(rig.rd(reg::kNvmUnitsLoaded), 0u);
            rig.advanceUs(1);
        }
        EXPECT_EQ(rig.rd(reg::kResetStatus) & 3, 0u);
        // The end of the reset and the firmware's return are separate moments: the status is clear
        // here, but the loaded bits stay 0 until firmware_ready_ms has run as well.
        EXPECT_EQ(rig.rd(reg::kNvmUnitsLoaded), 0u);
        rig.advanceUs(30000);
        EXPECT_EQ(rig.rd(reg::kNvmUnitsLoaded), reg::kUldCore | reg::kUldGlobal);
    }

    QuilloRig stuck("reset_stuck = true");
    stuck.wr(reg::kResetTrigger, 4);
    // A hundred seconds is far beyond any length used in the cases above, so a reset still shown
    // now is one that does not end.
    stuck.advanceUs(100000000);
    EXPECT_EQ(stuck.rd(reg::kResetStatus) & 3, 3u);
    EXPECT_EQ(stuck.rd(reg::kNvmUnitsLoaded), 0u);
}

// A port whose shadow RAM points at an EMP image (pointer word 0x0B) and another module (0x0C).
QuilloRig EmpRig(const std::string& keys) {
    // Static, so the image is built once and the address passed to Make stays valid after this
    // function returns.
    static const std::vector<std::uint8_t> flash =
        kestrup_test::QuilloFlashWith({{0x0B, 0x8100}, {0x0C, 0x8140}});
    return QuilloRig(QuilloRig::Make(keys, &flash));
}

// Sends one 64-byte NVM update and returns the firmware's code. Byte 16 says whether this is the
// last command of the update and byte 17 names the module by its shadow RAM pointer word. The
// caller takes NVM write access first; releasing it is also left to the caller.
std::uint16_t UpdateModule(QuilloRig& rig, std::uint8_t module, bool last) {
    std::vector<std::uint8_t> data(64, 0x5A);
    Descriptor d = QuilloRig::Indirect(aq::kNvmUpdate, std::uint16_t(data.size()), true);
    d[16] = last ? aq::kNvmLastCommand : 0;
    d[17] = module;
    Put16(d, 18, std::uint16_t(data.size()));
    return rig.retval(AqSet::Tools, d, &data);
}

// The reset needs three things together: the module is the EMP image, the command was marked last,
// and the writer has released the NVM. The 500 us of emp_after_update_us count from the release,
// not from the update.
TEST(QuilloFwResets, AnEmpImageUpdateResetsTheFirmwareOnceItsWriterLetsTheNvmGo) {
    struct Case {
        std::uint8_t module;
        bool last;
        bool resets;
    };
    // The second row leaves out the last-command mark and the third updates another module, so
    // each drops one condition from the first row and must end without a reset.
    for (const Case c : {Case{0x0B, true, true}, Case{0x0B, false, false}, Case{0x0C, true, false}}) {
        SCOPED_TRACE(testing::Message() << "module 0x" << std::hex << int(c.module) << ", last " << c.last);
        QuilloRig rig = EmpRig("emp_after_update_us = 500\nreset_delay = 0\nglobal_reset_ms = 10");
        rig.program(AqSet::Tools);
        ASSERT_EQ(rig.requestNvm(AqSet::Tools, aq::kAccessWrite), 0);
        ASSERT_EQ(UpdateModule(rig, c.module, c.last), 0);
        // 10 ms is twenty times the configured 500 us, so a timer wrongly started by the update
        // itself would have run out by now.
        rig.advanceUs(10000);
        EXPECT_EQ(rig.rd(reg::kResetStatus) & 3, 0u) << "nothing happens while the writer holds the NVM";
        EXPECT_EQ(rig.releaseNvm(AqSet::Tools), 0) << "the release itself completes";
        EXPECT_EQ(rig.model().empResetPending(), c.resets);
        // 499 us and then one more pin the reset to exactly 500 us after the release.
        rig.advanceUs(499);
        EXPECT_EQ(rig.rd(reg::kResetStatus) & 3, 0u);
        rig.advanceUs(1);
        // With reset_delay = 0 and an own time of 10 ms the reset has just begun here, so its
        // number 3 is still visible in the status field.
        EXPECT_EQ(rig.rd(reg::kResetStatus) & 3, c.resets ? 3u : 0u);
        EXPECT_EQ(rig.rd(hwasim::quillo::RegistersOf(AqSet::Tools).sqLength) == 0, c.resets);
        // Pending covers only the wait between release and reset, so the flag is false again once
        // the reset has started, just as it is in the rows that have none.
        EXPECT_FALSE(rig.model().empResetPending());
    }
}

// A restart clears the live alternate RAM but keeps what it applied in a separate copy, where a
// test can still read it.
TEST(QuilloFwResets, TheAlternateRamARestartAppliesStaysReadable) {
    QuilloRig rig;
    rig.program(AqSet::Tools);
    Descriptor write = Command(aq::kAltRamWrite);
    // One command carries two address and value pairs: bytes 16 and 20 write word 77, bytes 24 and
    // 28 write word 76.
    Put32(write, 16, 77);
    Put32(write, 20, 0x80000002);
    Put32(write, 24, 76);
    Put32(write, 28, 0x80000000);
    ASSERT_EQ(rig.retval(AqSet::Tools, write), 0);
    rig.wr(reg::kResetTrigger, 1);
    EXPECT_EQ(rig.model().alternateRam()[77], 0u);
    EXPECT_EQ(rig.model().alternateRamApplied()[77], 0x80000002u);
    EXPECT_EQ(rig.model().alternateRamApplied()[76], 0x80000000u);
}

TEST(QuilloFwCommands, PxeClearSetsItsRegisterOnlyWhenTheCommandIsGood) {
    for (const std::uint8_t byte16 : {2, 1}) {
        // A new rig for each value, so a bit set by the accepted 2 can't still be there when the
        // refused 1 is checked.
        QuilloRig rig;
        rig.program(AqSet::Pf);
        Descriptor d = Command(aq::kClearPxeMode);
        d[16] = byte16;
        EXPECT_EQ(rig.retval(AqSet::Pf, d), byte16 == 2 ? 0 : aq::kRcInvalid);
        EXPECT_EQ(rig.rd(reg::kPxeMode) & reg::kPxeCleared, byte16 == 2 ? reg::kPxeCleared : 0u);
    }
}

// Version 1.7 refuses the persistent stop as a whole: with 0x03 the agent isn't even stopped,
// while a plain 0x01 still works. The restore opcode fails there with a different code, not
// supported rather than invalid.
TEST(QuilloFwCommands, PersistentLldpControlAndTheRestoreNeedApi18) {
    struct Case {
        const char* api;
        std::uint16_t opcode;
        std::uint8_t byte16;
        std::uint16_t rc;
        bool stopped, persistent;
    };
    // The 2.0 row guards the version comparison: its minor number 0 is below 8, so a check that
    // looked at the minor number alone would refuse it.
    const Case cases[] = {
        {"1.7", aq::kStopLldp, 0x03, aq::kRcInvalid, false, false},
        {"1.7", aq::kStopLldp, 0x01, 0, true, false},
        {"1.7", aq::kRestoreLldp, 0x01, aq::kRcNotSupported, false, false},
        {"1.8", aq::kStopLldp, 0x03, 0, true, true},
        {"2.0", aq::kStopLldp, 0x03, 0, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.api << " 0x" << std::hex << c.opcode << " " << int(c.byte16));
        QuilloRig rig(std::string("api_version = \"") + c.api + "\"");
        rig.program(AqSet::Tools);
        Descriptor d = Command(c.opcode);
        d[16] = c.byte16;
        EXPECT_EQ(rig.retval(AqSet::Tools, d), c.rc);
        EXPECT_EQ(rig.model().lldpStopped(), c.stopped);
        EXPECT_EQ(rig.model().lldpStopPersistent(), c.persistent);
    }

    // The restore starts a persistently stopped agent and answers its state in byte 16.
    QuilloRig rig("api_version = \"1.8\"");
    rig.program(AqSet::Tools);
    Descriptor stop = Command(aq::kStopLldp);
    stop[16] = aq::kLldpShutdown | aq::kLldpPersistent;
    ASSERT_EQ(rig.retval(AqSet::Tools, stop), 0);
    // With byte 16 left at 0 the command only asks for the state; the same descriptor with the
    // restore flag set then starts the agent and clears both the stop and its persistence.
    Descriptor query = Command(aq::kRestoreLldp);
    EXPECT_EQ(rig.send(AqSet::Tools, query)[16], 0) << "stopped";
    query[16] = aq::kLldpRestore;
    EXPECT_EQ(rig.send(AqSet::Tools, query)[16], aq::kLldpRunning);
    EXPECT_FALSE(rig.model().lldpStopped());
    EXPECT_FALSE(rig.model().lldpStopPersistent());
}

TEST(QuilloFwCommands, UdpTunnelsTakeOneFilterPerPortUntilTheTableIsFull) {
    QuilloRig rig("udp_tunnels = 2");
    rig.program(AqSet::Tools);
    // Sends an add and returns its code. The port goes in at bytes 16 and 17 and the protocol in
    // byte 21; the firmware answers the slot it chose in byte 18, which is copied out only if the
    // caller passes an index.
    const auto add = [&](std::uint16_t port, std::uint8_t protocol, std::uint8_t* index = nullptr) {
        Descriptor d = Command(aq::kAddUdpTunnel);
        Put16(d, 16, port);
        d[21] = protocol;
        const Descriptor back = rig.send(AqSet::Tools, d);
        if (index)
            *index = back[18];
        return Get16(back, 6);
    };
    const auto remove = [&](std::uint8_t index) {
        Descriptor d = Command(aq::kDelUdpTunnel);
        d[18] = index;
        return rig.retval(AqSet::Tools, d);
    };
    std::uint8_t index = 0xFF;
    EXPECT_EQ(add(4789, 0, &index), 0);
    EXPECT_EQ(index, 0);
    EXPECT_EQ(add(6081, 1, &index), 0);
    EXPECT_EQ(index, 1);
    // The table is already full here, yet the answer is invalid and not no space: a repeated port,
    // even with another protocol, and port 0 are turned down before room is considered.
    EXPECT_EQ(add(4789, 1), aq::kRcInvalid) << "a port has one filter";
    EXPECT_EQ(add(0, 0), aq::kRcInvalid);
    EXPECT_EQ(add(8472, 2), aq::kRcNoSpace);
    EXPECT_EQ(remove(0), 0);
    EXPECT_EQ(remove(0), aq::kRcNoEntry);
    // Slot 2 lies just past a table of two and gets the same answer as an empty slot.
    EXPECT_EQ(remove(2), aq::kRcNoEntry);
    // Slot 0 was freed above and is the only one open, so the new filter takes it while slot 1
    // keeps its port and its index.
    EXPECT_EQ(add(8472, 2, &index), 0);
    EXPECT_EQ(index, 0);
    using Tunnel = hwasim::quillo::QuilloModel::UdpTunnel;
    EXPECT_EQ(rig.model().udpTunnels()[0], (Tunnel{8472, 2}));
    EXPECT_EQ(rig.model().udpTunnels()[1], (Tunnel{6081, 1}));
    rig.wr(reg::kResetTrigger, 2);
    EXPECT_FALSE(rig.model().udpTunnels()[1].has_value()) << "a restarted firmware starts with no tunnels";
}

// Builds an RSS command for a buffer of the given size. The VSI word goes in at byte 16 and must
// already include the valid bit; pfTable sets the flag at byte 18 that selects the PF's lookup
// table instead of the VSI's own.
Descriptor Rss(std::uint16_t opcode, std::uint16_t vsiWord, std::uint16_t bytes, bool pfTable = false) {
    Descriptor d = QuilloRig::Indirect(opcode, bytes, true); // reads too go with the buffer flag
    Put16(d, 16, vsiWord);
    Put16(d, 18, pfTable ? aq::kRssPfTable : 0);
    return d;
}

TEST(QuilloFwRss, KeysAndTablesGoToTheVsiAndThePfTableIntoTheLookupRegisters) {
    QuilloRig rig("pf_id = 2");
    rig.program(AqSet::Tools);
    const std::uint16_t mainVsi = 2 | aq::kRssVsiValid;
    std::vector<std::uint8_t> key(52);
    for (std::size_t i = 0; i < key.size(); ++i)
        key[i] = std::uint8_t(0x6D + i);
    // The rig takes the buffer as writable, so a copy is sent and the original stays untouched for
    // the comparisons.
    std::vector<std::uint8_t> sent = key;
    ASSERT_EQ(rig.retval(AqSet::Tools, Rss(aq::kSetRssKey, mainVsi, 52), &sent), 0);
    ASSERT_NE(rig.model().rss(2), nullptr);
    EXPECT_EQ(rig.model().rss(2)->key, key);
    // The key's bytes run from 0x6D to 0xA0, so the filler 0xEE can't be mistaken for part of an
    // answer.
    std::vector<std::uint8_t> back(52, 0xEE);
    const Descriptor read = rig.send(AqSet::Tools, Rss(aq::kGetRssKey, mainVsi, 52), &back);
    EXPECT_EQ(Get16(read, 6), 0);
    EXPECT_EQ(back, key) << "the read answers in the buffer although it carries the buffer flag";

    // The PF's 512 entries cycle 0..7: 128 registers, entry 6 in bits 23:16 of the second.
    std::vector<std::uint8_t> lut(512);
    for (std::size_t i = 0; i < lut.size(); ++i)
        lut[i] = std::uint8_t(i % 8);
    ASSERT_EQ(rig.retval(AqSet::Tools, Rss(aq::kSetRssLut, mainVsi, 512, true), &lut), 0);
    // Each register holds four entries, the lowest in the low byte, and registers are 0x80 apart.
    // Register 0 has entries 0 to 3, and register 127 has entries 508 to 511, whose values are 4
    // to 7.
    EXPECT_EQ(rig.rd(reg::kRssLut), 0x03020100u);
    EXPECT_EQ((rig.rd(reg::kRssLut + 0x80) >> 16) & 0xFF, 6u);
    EXPECT_EQ(rig.rd(reg::kRssLut + 0x80 * 127), 0x07060504u);
    // Register 5 holds entries 20 to 23, so the low byte 0x0D has to come back as entry 20. This
    // shows that the read command takes its answer from the registers and not from a copy made
    // when the table was set.
    rig.wr(reg::kRssLut + 0x80 * 5, 0x0A0B0C0D);
    std::vector<std::uint8_t> pfBack(512, 0xEE);
    ASSERT_EQ(rig.retval(AqSet::Tools, Rss(aq::kGetRssLut, mainVsi, 512, true), &pfBack), 0);
    EXPECT_EQ(pfBack[20], 0x0D) << "the PF's table is the registers";
    EXPECT_EQ(pfBack[511], 7);

    struct Bad {
        Descriptor d;
        std::uint16_t bytes;
        std::uint16_t rc;
    };
    const Bad bad[] = {
        {Rss(aq::kSetRssKey, 2, 52), 52, aq::kRcInvalid},                    // no valid bit
        {Rss(aq::kSetRssKey, 7 | aq::kRssVsiValid, 52), 52, aq::kRcNoEntry}, // no such VSI
        {Rss(aq::kSetRssKey, mainVsi, 40), 40, aq::kRcInvalid},              // a short key
        {Rss(aq::kSetRssLut, mainVsi, 128), 128, aq::kRcInvalid},            // a VSI's table holds 64
        {Rss(aq::kSetRssLut, mainVsi, 513, true), 513, aq::kRcInvalid},      // the PF's 512
    };
    for (const Bad& b : bad) {
        std::vector<std::uint8_t> buffer(b.bytes, 1);
        Descriptor d = b.d;
        // Only the 513-byte row is above 512. It carries the large-buffer flag so that the table's
        // size, not a missing flag, is the reason to refuse it.
        if (b.bytes > 512)
            Put16(d, 0, std::uint16_t(Get16(d, 0) | aq::kFlagLargeBuffer));
        EXPECT_EQ(rig.retval(AqSet::Tools, d, &buffer), b.rc) << std::hex << Get16(d, 2) << " " << b.bytes;
    }
    EXPECT_EQ(rig.model().rss(2)->key, key) << "refused commands change nothing";
}

TEST(QuilloFwPins, LedPinsStartAsThisPortsLedsAndListThemselvesAsCapabilities) {
    // led_pins lists bare pin numbers, while gpio_pins pairs a pin with the register value it
    // starts with. Pin 9 therefore starts as 0x0081, and pin 3, named in neither, starts as 0.
    QuilloRig rig("port = 1\nled_pins = [2, 7]\ngpio_pins = [[9, 0x0081]]\nmfp_flex10 = true");
    const std::uint32_t led = reg::kGpioPort.of(1) | reg::kGpioFunction.of(reg::kGpioFunctionLed);
    EXPECT_EQ(rig.rd(reg::kGpioPin + 4 * 2), led);
    EXPECT_EQ(rig.rd(reg::kGpioPin + 4 * 7), led);
    EXPECT_EQ(rig.rd(reg::kGpioPin + 4 * 9), 0x0081u);
    EXPECT_EQ(rig.rd(reg::kGpioPin + 4 * 3), 0u);
    // Each LED pin is one capability record with id 0x61 whose physical id is the pin number. Pin
    // 9 is configured too but isn't an LED pin, so it must not appear.
    std::vector<std::uint32_t> pins;
    for (const auto& r : rig.model().capabilities(aq::kListFunctionCaps))
        if (r.id == 0x61)
            pins.push_back(r.physicalId);
    EXPECT_EQ(pins, (std::vector<std::uint32_t>{2, 7}));
    EXPECT_FALSE(rig.model().ledOn(2));
    rig.wr(reg::kGpioPin + 4 * 2, led | reg::kGpioLedMode.mask());
    EXPECT_TRUE(rig.model().ledOn(2));
    rig.wr(reg::kGpioPin + 4 * 2, led | reg::kGpioLedMode.of(0x0F));
    EXPECT_FALSE(rig.model().ledOn(2)) << "on takes all five mode bits";
    EXPECT_EQ(rig.rd(reg::kMfpMode) & reg::kMfpFlex10, reg::kMfpFlex10);
    rig.wr(reg::kMfpMode, 0);
    EXPECT_EQ(rig.rd(reg::kMfpMode) & reg::kMfpFlex10, reg::kMfpFlex10) << "the mode is the firmware's";
}

// A list command succeeds or fails as a whole. Its answer holds the elements in use at byte 20 and
// those still free at byte 22, also when the command is refused for lack of room.
TEST(QuilloFwCommands, ElementListsAnswerTheirCountsAlsoWhenTheyDoNotFit) {
    QuilloRig rig("element_room = 4");
    rig.program(AqSet::Tools);
    const auto list = [&](std::uint16_t opcode, std::uint16_t type, std::vector<std::uint16_t> elements,
                          Descriptor* back = nullptr) {
        std::vector<std::uint8_t> bytes;
        for (std::uint16_t e : elements) {
            bytes.push_back(std::uint8_t(e));
            bytes.push_back(std::uint8_t(e >> 8));
        }
        // A command without elements has no buffer and goes out as a direct one; otherwise the
        // elements follow as 16-bit words, low byte first.
        Descriptor d =
            bytes.empty() ? Command(opcode) : QuilloRig::Indirect(opcode, std::uint16_t(bytes.size()), true);
        Put16(d, 16, 0x0200);
        Put16(d, 18, type);
        Put16(d, 20, std::uint16_t(elements.size()));
        const Descriptor b = rig.send(AqSet::Tools, d, bytes.empty() ? nullptr : &bytes);
        if (back)
            *back = b;
        return Get16(b, 6);
    };
    Descriptor back{};
    EXPECT_EQ(list(aq::kAddElementList, 1, {10, 11, 12}, &back), 0);
    EXPECT_EQ(Get16(back, 20), 3);
    EXPECT_EQ(Get16(back, 22), 1);
    // Three of four places are taken. Element 13 alone would fit, but the pair doesn't, so neither
    // is added and the counts stay at 3 and 1.
    EXPECT_EQ(list(aq::kAddElementList, 1, {13, 14}, &back), aq::kRcNoSpace);
    EXPECT_EQ(Get16(back, 20), 3) << "counts come with code 16";
    EXPECT_EQ(Get16(back, 22), 1);
    EXPECT_EQ(list(aq::kAddElementList, 2, {}), aq::kRcInvalid) << "type 2 needs elements";
    EXPECT_EQ(list(aq::kAddElementList, 4, {}), 0) << "type 4 carries none";
    EXPECT_EQ(list(aq::kRemoveElementList, 1, {11}, &back), 0);
    EXPECT_EQ(Get16(back, 20), 2);
    // The model files a list under the word from byte 16 shifted up by 8 with the type in the low
    // bits, here 0x20001. Removing 11 keeps the order of the others.
    EXPECT_EQ(rig.model().elementLists().at(0x0200u << 8 | 1), (std::vector<std::uint16_t>{10, 12}));
    EXPECT_EQ(list(aq::kRemoveElementList, 3, {1}), aq::kRcNoEntry);
}

// A profile section: the 16-byte header {0, type, 0, data size} and its data.
std::vector<std::uint8_t> Section(std::uint32_t type, std::size_t dataBytes) {
    std::vector<std::uint8_t> s(16 + dataBytes, 0x33);
    // The descriptor serves only as scratch space for Put32; its first 16 bytes become the header.
    Descriptor h{};
    Put32(h, 0, 0);
    Put32(h, 4, type);
    Put32(h, 8, 0);
    Put32(h, 12, std::uint32_t(dataBytes));
    std::copy_n(h.begin(), 16, s.begin());
    return s;
}

TEST(QuilloFwProfiles, SectionsAreCheckedKeptAndTheRegisteredProfilesListed) {
    // The failure is set for the second section and the room for one profile, so the order of the
    // writes below matters: one good section, the record that fails, the record again, then a
    // second profile. The shortened section is refused earlier and doesn't count towards the two.
    QuilloRig rig("profile_fail_at = 2\nprofile_room = 1");
    rig.program(AqSet::Tools);
    const auto write = [&](std::vector<std::uint8_t> section, std::uint32_t track, Descriptor* back) {
        Descriptor d = QuilloRig::Indirect(aq::kWriteProfile, std::uint16_t(section.size()), true);
        Put32(d, 20, track);
        *back = rig.send(AqSet::Tools, d, &section);
        return Get16(*back, 6);
    };
    Descriptor back{};
    std::vector<std::uint8_t> shortened = Section(0x0800, 40);
    // A full section would be 16 + 40 = 56 bytes. Cut to 50 it has 34 bytes of data while its
    // header still promises 40, and the answer gives back the offset of that word, 12, and its
    // value, 40.
    shortened.resize(50);
    EXPECT_EQ(write(shortened, 7, &back), aq::kRcInvalid);
    EXPECT_EQ(Get32(back, 16), 12u) << "the error offset names the size word";
    EXPECT_EQ(Get32(back, 20), 40u);
    EXPECT_EQ(write(Section(0x0800, 40), 7, &back), 0);
    ASSERT_EQ(rig.model().profileSections().size(), 1u);
    EXPECT_EQ(rig.model().profileSections()[0].trackId, 7u);
    EXPECT_EQ(rig.model().profileSections()[0].type, 0x0800u);

    // The applied-profile record {1, 64, 16, 16, 48, track, version, 1, name}.
    std::vector<std::uint8_t> record(64, 0);
    Descriptor r{};
    Put16(r, 0, 1);
    Put16(r, 2, 64);
    Put32(r, 4, 16);
    Put32(r, 8, 16);
    Put32(r, 12, 48);
    Put32(r, 16, 7);
    Put32(r, 20, 0x01020304);
    r[24] = 1;
    std::copy_n(r.begin(), 32, record.begin());
    std::copy_n("profile-a", 9, record.begin() + 32);
    EXPECT_EQ(write(record, 7, &back), aq::kRcIoError) << "the second section written fails";
    EXPECT_EQ(Get32(back, 16), 16u);
    EXPECT_EQ(Get32(back, 20), 16u);
    // The same record now passes, so the configured failure strikes once and leaves nothing behind
    // that blocks a retry.
    EXPECT_EQ(write(record, 7, &back), 0);
    // Only the track id changes to 8; the first 32 bytes are copied again and the name behind them
    // stays. A different track id is enough to count as another profile.
    Put32(r, 16, 8);
    std::copy_n(r.begin(), 32, record.begin());
    EXPECT_EQ(write(record, 8, &back), aq::kRcNoSpace) << "room for one profile";

    std::vector<std::uint8_t> listed(128, 0xEE);
    Descriptor read = QuilloRig::Indirect(aq::kReadProfiles, 128);
    ASSERT_EQ(Get16(rig.send(AqSet::Tools, read, &listed), 6), 0);
    Descriptor head{};
    std::copy_n(listed.begin(), 32, head.begin());
    EXPECT_EQ(Get32(head, 0), 1u);
    EXPECT_EQ(Get32(head, 4), 7u);
    EXPECT_EQ(Get32(head, 8), 0x01020304u);
    // The list starts with a 4-byte count, followed by the record's data without its 16-byte
    // header. The name, at 32 in the record, therefore lands at 32 - 16 + 4 = 20.
    EXPECT_EQ(std::string(listed.begin() + 20, listed.begin() + 29), "profile-a");
}

TEST(QuilloFwCommands, CommandsTheFirmwareOnlyTakesKeepWhatTheyGotAndAnswerWhatATestGives) {
    QuilloRig rig;
    rig.program(AqSet::Tools);
    std::vector<std::uint8_t> data(64, 0x42);
    Descriptor in = QuilloRig::Indirect(0x0406, 64, true);
    Put16(in, 16, 0x1234);
    ASSERT_EQ(rig.retval(AqSet::Tools, in, &data), 0);
    const std::vector<std::uint8_t>* got = rig.model().opaqueReceived(0x0406);
    ASSERT_NE(got, nullptr);
    // What is kept is the descriptor's 16 parameter bytes followed by the buffer. Index 0 is thus
    // the low byte of the 0x1234 put at byte 16, and index 16 is the first data byte.
    ASSERT_EQ(got->size(), 16u + 64u);
    EXPECT_EQ((*got)[0], 0x34);
    EXPECT_EQ((*got)[16], 0x42);

    rig.model().opaqueAnswer(0x0419) = {1, 2, 3};
    std::vector<std::uint8_t> out(68, 0xEE);
    const Descriptor back = rig.send(AqSet::Tools, QuilloRig::Indirect(0x0419, 68), &out);
    EXPECT_EQ(Get16(back, 6), 0);
    // The prepared answer has 3 bytes, but the command reports the full 68 and fills the rest with
    // zeros, overwriting the 0xEE from the fourth byte on.
    EXPECT_EQ(Get16(back, 4), 68);
    EXPECT_EQ(out[2], 3);
    EXPECT_EQ(out[3], 0);
    EXPECT_EQ(rig.retval(AqSet::Tools, Command(0x0409)), aq::kRcNotSupported);
}

// Byte 16 selects the target: 1 the MDIO PHY, 2 the module, 3 the Cortina pages; 4 has none and
// answers no entry. The model's stores are filled directly first, so each read proves which store
// the command reached.
TEST(QuilloFwPhy, PhyCommandsReachTheMdioPhyTheModuleOrTheCortinaPages) {
    QuilloRig rig("mdio_port = 1\nport = 0\nphy_addresses = [6, 7, 0, 0]");
    rig.program(AqSet::Tools);
    rig.model().moduleByte(3, 0x14) = 0x5C;
    rig.model().cortinaRegister(2, 0x0010) = 0x03E5;
    rig.model().phyRegister45(6, 1, 0x0002) = 0x1234;
    struct Case {
        std::uint8_t select, device, options;
        std::uint32_t address;
        std::uint16_t rc;
        std::uint32_t value;
        int interface;
    };
    // In the second row the options are 0x02 | 3 << 2 = 0x0E, which names interface 3. The value
    // still comes from the PHY at address 6, and the name shows up only in lastPhyInterface, which
    // is -1 for the unnamed reads.
    const Case cases[] = {
        {1, 1, 0x01, 0x0002, 0, 0x1234, -1},         // this port's PHY
        {1, 1, 0x02 | 3 << 2, 0x0002, 0, 0x1234, 3}, // named: the firmware keeps the name
        {2, 3, 0x01, 0x14, 0, 0x5C, -1},             // a module byte
        {3, 2, 0x01, 0x0010, 0, 0x03E5, -1},         // a Cortina page
        {4, 0, 0x01, 0x0010, aq::kRcNoEntry, 0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "select " << int(c.select) << " options " << int(c.options));
        Descriptor read = Command(aq::kGetPhyRegister);
        read[16] = c.select;
        read[17] = c.device;
        read[18] = c.options;
        Put32(read, 20, c.address);
        const Descriptor back = rig.send(AqSet::Tools, read);
        EXPECT_EQ(Get16(back, 6), c.rc);
        if (c.rc == 0) {
            EXPECT_EQ(Get32(back, 24), c.value);
            EXPECT_EQ(rig.model().lastPhyInterface(), c.interface);
        }
    }
    // Writes land where the reads come from.
    Descriptor write = Command(aq::kSetPhyRegister);
    write[16] = 1;
    write[17] = 30;
    Put32(write, 20, 0xC430);
    Put32(write, 24, 0x00A5);
    write[18] = 0x01;
    ASSERT_EQ(rig.retval(AqSet::Tools, write), 0);
    EXPECT_EQ(rig.model().phyRegister45(6, 30, 0xC430), 0x00A5);
    // The descriptor is reused with its value 0x00A5 still in place; a module location is one byte
    // wide and keeps 0xA5.
    write[16] = 2;
    write[17] = 3;
    Put32(write, 20, 0x15);
    ASSERT_EQ(rig.retval(AqSet::Tools, write), 0);
    EXPECT_EQ(rig.model().moduleByte(3, 0x15), 0xA5);

    QuilloRig empty("media_present = false");
    empty.program(AqSet::Tools);
    Descriptor module = Command(aq::kGetPhyRegister);
    module[16] = 2;
    EXPECT_EQ(empty.retval(AqSet::Tools, module), aq::kRcIoError) << "no module answers";
}

TEST(QuilloFwPhy, TheBoardsExternalPhysAnswerWithTheirIdentity) {
    for (const kestrup_test::QuilloBoardRow& row : kestrup_test::kQuilloPhyBoards) {
        SCOPED_TRACE(row.name);
        QuilloRig rig(kestrup_test::Board{"quillo", "", {kestrup_test::QuilloBoardPort(row)}});
        const std::uint32_t id = rig.model().knobs().fw.phyId;
        // An address without a PHY reads 0, so an identity of 0 would let the checks below pass
        // with no PHY present.
        EXPECT_NE(id, 0u);
        for (const std::uint32_t address :
             {rig.model().knobs().phyAddresses[0], rig.model().knobs().phyAddresses[1]}) {
            // Registers 2 and 3 hold the upper and lower half of the identity, and both the clause
            // 45 view (device 1) and the clause 22 view must give the same answer.
            EXPECT_EQ(rig.model().phyRegister45(address, 1, 2), id >> 16);
            EXPECT_EQ(rig.model().phyRegister45(address, 1, 3), id & 0xFFFF);
            EXPECT_EQ(rig.model().phyRegister22(address, 2), id >> 16);
            EXPECT_EQ(rig.model().phyRegister22(address, 3), id & 0xFFFF);
        }
        EXPECT_EQ(rig.model().phyRegister45(rig.model().knobs().phyAddresses[2] + 20, 1, 2), 0)
            << "no PHY there";
    }
}

} // namespace
