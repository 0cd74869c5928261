// The "lorvo" model's common commands: the capability lists with their "out of memory" answer, MAC
// addresses, link and PHY with link events, alternate RAM, RSS and the single commands.
#include <map>

#include "lorvo_rig.h"

namespace lorvotest {
namespace {

// The elements of a capability answer, by id (the last of an id wins, as a parser keeps it).
std::map<std::uint16_t, Capability> Elements(const Answer& a) {
    // The loop stops at whichever ends first, the count in the descriptor or the buffer. A refused
    // request for 80 elements can carry a count of 120, and a knob can push the count far past
    // what was written, so the count alone would read beyond the buffer.
    std::map<std::uint16_t, Capability> caps;
    const std::uint32_t count = DescGet32(a.desc, 20);
    for (std::uint32_t i = 0; i < count && (i + 1) * kCapElementBytes <= a.buffer.size(); ++i) {
        const std::size_t at = i * kCapElementBytes;
        const std::uint16_t id = Le16(a.buffer, at);
        caps[id] = {id, Le32(a.buffer, at + 4), Le32(a.buffer, at + 8), Le32(a.buffer, at + 12)};
    }
    return caps;
}

// Sends one capability request with room for `elements` entries. The buffer starts out as 0xEE, so
// a test can tell bytes the firmware wrote from bytes it left alone.
Answer Caps(Rig& rig, std::uint16_t opcode, std::size_t elements) {
    return rig.Exchange(kAq, BufferCommand(opcode, elements * kCapElementBytes, false),
                        std::vector<std::uint8_t>(elements * kCapElementBytes, 0xEE));
}

TEST(LorvoCapabilities, ListsFollowTheModelsState) {
    struct Case {
        std::string keys;
        std::uint32_t functionVsis, logicalPorts;
    };
    // The expected VSIs per function fit 768 shared over the bits of valid_functions: 0x0F has
    // four bits, so 768 / 4 = 192, and a mask of 0 gives 0. The logical ports are 3 with four
    // ports, unless cap_logical_ports sets the number itself, as the 7 shows.
    for (const Case& c : {Case{"", 768, 0}, Case{"valid_functions = 0x0F\nports = 4", 192, 3},
                          Case{"valid_functions = 0", 0, 0}, Case{"cap_logical_ports = 7", 768, 7}}) {
        SCOPED_TRACE(c.keys);
        Rig rig(c.keys + "\npf_number = 2\nqueues = 16");
        ASSERT_TRUE(rig.ok()) << rig.error();
        rig.StartQueue(kAq);
        const Answer device = Caps(rig, kOpDeviceCaps, 80);
        ASSERT_EQ(device.retval(), kRetOk);
        auto dev = Elements(device);
        // Bytes 4 and 5 hold the length written and bytes 20 to 23 the element count. They agree
        // on an honest success; the next test uses a knob to make them differ.
        EXPECT_EQ(DescGet16(device.desc, 4), DescGet32(device.desc, 20) * kCapElementBytes);
        // The device list reports the whole VSI count whatever valid_functions says; only the
        // function list below shows the PF's share.
        EXPECT_EQ(dev.at(23).number, kVsiCount);
        EXPECT_EQ(dev.at(114).number, c.logicalPorts);
        auto fn = Elements(Caps(rig, kOpFunctionCaps, 80));
        EXPECT_EQ(fn.at(23).number, c.functionVsis);
        EXPECT_EQ(fn.at(65).number, 16u); // the PF's receive queues, from queue 2 x 16
        EXPECT_EQ(fn.at(65).physical, 32u);
    }
}

TEST(LorvoCapabilities, ABufferTooSmallIsRefusedWithTheCountNeeded) {
    // The model brings 11 elements of its own, so 109 extra ones make 120, more than the 80 that
    // the first request has room for.
    Rig rig("caps_extra = 109"); // 120 elements
    ASSERT_TRUE(rig.ok()) << rig.error();
    rig.StartQueue(kAq);
    ASSERT_EQ(rig.model().capabilities(CapList::Device).size(), 120u);
    // The refusal puts the needed count where a success puts the returned count, so the caller can
    // size its second request from it: room for 80 is refused with 120, and room for 120 succeeds.
    const Answer refused = Caps(rig, kOpDeviceCaps, 80);
    EXPECT_EQ(refused.retval(), kRetOutOfMemory);
    EXPECT_EQ(DescGet32(refused.desc, 20), 120u);
    EXPECT_EQ(refused.buffer, std::vector<std::uint8_t>(80 * kCapElementBytes, 0xEE)); // nothing written
    const Answer read = Caps(rig, kOpDeviceCaps, 120);
    EXPECT_EQ(read.retval(), kRetOk);
    EXPECT_EQ(DescGet32(read.desc, 20), 120u);

    // A firmware that names too few elements refuses the retry too; one that names more than it wrote
    // says so in the count alone.
    rig.model().knobs().capsNeededShort = 10;
    // The knob takes 10 off the count named in the refusal: 120 - 10 = 110. A retry with exactly
    // 110 is still short of the real 120 and is refused again.
    EXPECT_EQ(DescGet32(Caps(rig, kOpFunctionCaps, 80).desc, 20), 110u);
    EXPECT_EQ(Caps(rig, kOpFunctionCaps, 110).retval(), kRetOutOfMemory);
    // This adds 500 to the reported count, 120 + 500 = 620, while the length in bytes 4 and 5
    // still covers the 120 elements written. The short-count knob is still set but does not show,
    // because this request is large enough.
    rig.model().knobs().capsCountBeyond = 500;
    const Answer beyond = Caps(rig, kOpFunctionCaps, 120);
    EXPECT_EQ(DescGet32(beyond.desc, 20), 620u);
    EXPECT_EQ(DescGet16(beyond.desc, 4), 120 * kCapElementBytes);
}

TEST(LorvoCapabilities, TestsAddAndRemoveElements) {
    Rig rig;
    ASSERT_TRUE(rig.ok()) << rig.error();
    rig.StartQueue(kAq);
    rig.model().addCapability(CapList::Function, {97, 1, 0, 12});
    // The two lists are kept apart: removing 114 from the function list must leave it in the
    // device list, which the last line of the test checks.
    rig.model().removeCapability(CapList::Function, 114);
    auto fn = Elements(Caps(rig, kOpFunctionCaps, 80));
    EXPECT_EQ(fn.at(97).physical, 12u);
    EXPECT_FALSE(fn.contains(114));
    EXPECT_TRUE(Elements(Caps(rig, kOpDeviceCaps, 80)).contains(114));
}

TEST(LorvoMacAddresses, AStoredAddressIsReadBackInItsByteOrder) {
    Rig rig("ports = 2\npf_number = 1");
    ASSERT_TRUE(rig.ok()) << rig.error();
    rig.StartQueue(kAq);
    // Bytes 16 and 17 stay zero here, so the address goes to the PF's own port, which is port 1
    // for PF 1. In both address fields the most significant byte comes first in the address:
    // 0x0211 stands for 02 11.
    Desc store = Command(kOpStoreMacAddress);
    DescPut16(store, 18, 0x0211);     // bytes 0 and 1
    DescPut32(store, 20, 0x22334455); // bytes 2 to 5
    EXPECT_EQ(rig.Exchange(kAq, store).retval(), kRetOk);
    const Answer fetch =
        rig.Exchange(kAq, BufferCommand(kOpFetchMacAddresses, 8, false), std::vector<std::uint8_t>(8));
    EXPECT_EQ(DescGet16(fetch.desc, 16), kMacAddressesLanValid);
    // The entry begins with the port number, 1, and its last six bytes are the address in the
    // order it has on the wire.
    EXPECT_EQ(fetch.buffer, (std::vector<std::uint8_t>{1, 0, 0x02, 0x11, 0x22, 0x33, 0x44, 0x55}));
    // Byte 17 bit 2 names the port in byte 16: port 0 keeps its own address.
    store[16] = 0;
    store[17] = 0x04;
    // Only the first two address bytes change; the last four are still 22 33 44 55 from the first
    // store, which is why port 0 ends up with 0A 0B 22 33 44 55.
    DescPut16(store, 18, 0x0A0B);
    EXPECT_EQ(rig.Exchange(kAq, store).retval(), kRetOk);
    EXPECT_EQ(rig.model().lanAddress(0), (std::array<std::uint8_t, 6>{0x0A, 0x0B, 0x22, 0x33, 0x44, 0x55}));
    EXPECT_EQ(rig.model().lanAddress(1), (std::array<std::uint8_t, 6>{0x02, 0x11, 0x22, 0x33, 0x44, 0x55}));
    // With two ports the valid numbers are 0 and 1, so 2 is the first one refused. The port bit in
    // byte 17 is still set from the store above.
    store[16] = 2;
    EXPECT_EQ(rig.Exchange(kAq, store).retval(), kRetInvalidArgument);

    // The first knob clears the valid flag in the answer, the second adds 3 to the address count
    // in byte 20: 1 + 3 = 4, although the 8-byte buffer has room for one entry only.
    rig.model().knobs().macLanInvalid = true;
    rig.model().knobs().macCountBeyond = 3;
    const Answer invalid =
        rig.Exchange(kAq, BufferCommand(kOpFetchMacAddresses, 8, false), std::vector<std::uint8_t>(8));
    EXPECT_EQ(DescGet16(invalid.desc, 16), 0);
    EXPECT_EQ(invalid.desc[20], 4);
}

// Builds the link query for one port. The same command also switches that port's link events: 3 in
// the word at 18 turns them on and 2 turns them off, so even a plain query changes the event
// state.
Desc LinkInfo(std::uint8_t port, bool events) {
    Desc d = BufferCommand(kOpLinkInfo, kLinkInfoBytes, false);
    d[16] = port;
    DescPut16(d, 18, events ? 3 : 2);
    return d;
}

TEST(LorvoLink, LinkInformationAndItsEvents) {
    Rig rig("ports = 2");
    ASSERT_TRUE(rig.ok()) << rig.error();
    rig.StartQueue(kAq);
    Answer info = rig.Exchange(kAq, LinkInfo(1, true), std::vector<std::uint8_t>(kLinkInfoBytes));
    ASSERT_EQ(info.retval(), kRetOk);
    EXPECT_EQ(info.desc[18] & 1, 1);
    EXPECT_EQ(info.buffer[2], kLinkInfoUp | kLinkInfoMedia);
    EXPECT_EQ(info.buffer[3], 0x60); // both pause bits
    EXPECT_EQ(Le16(info.buffer, 10), 0x400);
    // The model remembers which queue asked for the events, and posts them to that queue's receive
    // ring.
    EXPECT_EQ(rig.model().portLink(1).eventsOn, kAq);

    // A restart without the enable bit takes the port's link down: the event carries the new state; port 0,
    // whose events are off, posts none.
    Desc restart = Command(kOpRestartLink);
    restart[16] = 1;
    restart[18] = 2;
    EXPECT_EQ(rig.Exchange(kAq, restart).retval(), kRetOk);
    EXPECT_FALSE(rig.model().linkUp(1));
    // The event lands in receive slot 0 and has the shape of a link information answer: the same
    // opcode, the port in byte 16 and the data in the slot's buffer. Its state byte has lost the
    // up bit but keeps the media bit.
    const Desc event = rig.Slot(kAq, 0, false);
    EXPECT_EQ(DescGet16(event, 2), kOpLinkInfo);
    EXPECT_EQ(event[16], 1);
    EXPECT_EQ(DescGet16(event, 4), kLinkInfoBytes);
    EXPECT_EQ(rig.Bytes(Rig::ReceiveBuffer(kAq, 0), 3)[2], kLinkInfoMedia);
    restart[16] = 0;
    rig.Exchange(kAq, restart);
    // An empty pending list shows that no event was made at all, rather than one waiting for a
    // free receive slot.
    EXPECT_EQ(rig.model().pendingEvents(kAq), 0u);
    EXPECT_EQ(DescGet16(rig.Slot(kAq, 1, false), 2), 0); // still the posted slot
    EXPECT_EQ(rig.rd(kLinkStatus), 0u);                  // PF 0 serves port 0

    // A link change from the test; events turned off are not posted.
    rig.model().setLinkSpeed(7);
    EXPECT_EQ(DescGet16(rig.Slot(kAq, 1, false), 2), kOpLinkInfo);
    rig.Exchange(kAq, LinkInfo(1, false), std::vector<std::uint8_t>(kLinkInfoBytes));
    rig.model().setLinkSpeed(10);
    EXPECT_EQ(DescGet16(rig.Slot(kAq, 2, false), 2), 0);
    EXPECT_EQ(rig.Exchange(kAq, LinkInfo(2, false), std::vector<std::uint8_t>(kLinkInfoBytes)).retval(),
              kRetInvalidArgument);
}

TEST(LorvoLink, PhyAbilitiesAndConfiguration) {
    Rig rig;
    ASSERT_TRUE(rig.ok()) << rig.error();
    rig.StartQueue(kAq);
    auto abilities = [&](std::uint8_t mode) {
        Desc d = BufferCommand(kOpPhyAbilities, kPhyAbilitiesBytes, false);
        d[18] = mode;
        return rig.Exchange(kAq, d, std::vector<std::uint8_t>(kPhyAbilitiesBytes));
    };
    EXPECT_EQ(abilities(8).retval(), kRetInvalidArgument);
    const Answer caps = abilities(4 | 1);
    EXPECT_EQ(caps.retval(), kRetOk);
    // 0x0B is 0x01 for transmit pause, 0x02 for receive pause and 0x08 for the enabled link.
    EXPECT_EQ(caps.buffer[16], 0x0B); // both pause abilities, the link enabled
    // The PHY type bits start at byte 0, so bit 52 is bit 4 of byte 6: 6 * 8 + 4 = 52.
    EXPECT_EQ(caps.buffer[6], 0x10); // PHY type bit 52

    // A configuration is what the active report gives back; its pause bits show in the link information.
    std::vector<std::uint8_t> config(kPhyConfigBytes, 0);
    config[0] = 0x01;
    config[16] = 0x01; // transmit pause only
    // The configuration and the report are laid out differently: byte 22 here comes back as byte
    // 34 of the active report, while bytes 0 and 16 keep their places.
    config[22] = 0x5C;
    Desc set = BufferCommand(kOpSetPhyConfig, kPhyConfigBytes, true);
    EXPECT_EQ(rig.Exchange(kAq, set, config).retval(), kRetOk);
    const Answer active = abilities(2);
    EXPECT_EQ(active.buffer[0], 0x01);
    EXPECT_EQ(active.buffer[16], 0x01);
    EXPECT_EQ(active.buffer[34], 0x5C);
    EXPECT_EQ(rig.Exchange(kAq, LinkInfo(0, false), std::vector<std::uint8_t>(kLinkInfoBytes)).buffer[3],
              0x20);
    // Without a configuration the pause abilities are the knob's.
    Rig rx("link_pause = 2");
    ASSERT_TRUE(rx.ok()) << rx.error();
    rx.StartQueue(kAq);
    EXPECT_EQ(rx.Exchange(kAq, LinkInfo(0, false), std::vector<std::uint8_t>(kLinkInfoBytes)).buffer[3],
              0x40);

    Desc mac = Command(kOpSetMacConfig);
    // The frame size at byte 16 is still zero, which is refused; the same command with 0x2600
    // (9728) is accepted.
    EXPECT_EQ(rig.Exchange(kAq, mac).retval(), kRetInvalidArgument);
    DescPut16(mac, 16, 0x2600);
    EXPECT_EQ(rig.Exchange(kAq, mac).retval(), kRetOk);
    EXPECT_EQ(rig.model().macFrameSize(), 0x2600);
}

TEST(LorvoCommands, PhyRegistersAltRamAndRss) {
    Rig rig;
    ASSERT_TRUE(rig.ok()) << rig.error();
    rig.StartQueue(kAq);
    // PHY registers: up to 7 data bytes inside the descriptor.
    Desc write = Command(kOpPhyRegWrite);
    for (std::uint8_t i = 0; i < 6; ++i)
        write[16 + i] = std::uint8_t(0xA0 + i);
    DescPut16(write, 22, 0x1234);
    write[24] = 3;
    write[25] = 0x11, write[26] = 0x22, write[27] = 0x33;
    EXPECT_EQ(rig.Exchange(kAq, write).retval(), kRetOk);
    // Copying the write keeps the same register address in both commands. The data bytes are
    // cleared so that the values in the answer can come only from the model's store; they return
    // at byte 16, not at byte 25 where the write carried them.
    Desc read = write;
    DescPut16(read, 2, kOpPhyRegRead);
    read[25] = read[26] = read[27] = 0;
    const Answer got = rig.Exchange(kAq, read);
    EXPECT_EQ(std::vector<std::uint8_t>(got.desc.begin() + 16, got.desc.begin() + 19),
              (std::vector<std::uint8_t>{0x11, 0x22, 0x33}));
    read[24] = 8;
    EXPECT_EQ(rig.Exchange(kAq, read).retval(), kRetInvalidArgument);

    Desc alt = Command(kOpAltRamWrite);
    // One command carries two address and value pairs, at 16/20 and 24/28. The read asks for the
    // same addresses in the opposite order, so the values must follow the address and not the
    // position in the descriptor.
    DescPut32(alt, 16, 0x100), DescPut32(alt, 20, 0xAABBCCDD), DescPut32(alt, 24, 0x200),
        DescPut32(alt, 28, 7);
    EXPECT_EQ(rig.Exchange(kAq, alt).retval(), kRetOk);
    Desc altRead = Command(kOpAltRamRead);
    DescPut32(altRead, 16, 0x200), DescPut32(altRead, 24, 0x100);
    const Answer values = rig.Exchange(kAq, altRead);
    EXPECT_EQ(DescGet32(values.desc, 20), 7u);
    EXPECT_EQ(DescGet32(values.desc, 28), 0xAABBCCDDu);

    // RSS: the PF's VSI (0) exists; the key round-trips; table sizes follow the type.
    std::vector<std::uint8_t> key(kRssKeyBytes);
    for (std::size_t i = 0; i < key.size(); ++i)
        key[i] = std::uint8_t(i);
    Desc keySet = BufferCommand(kOpRssKeySet, kRssKeyBytes, true);
    DescPut16(keySet, 16, kRssVsiValid);
    EXPECT_EQ(rig.Exchange(kAq, keySet, key).retval(), kRetOk);
    Desc keyGet = BufferCommand(kOpRssKeyGet, kRssKeyBytes, false);
    DescPut16(keyGet, 16, kRssVsiValid);
    EXPECT_EQ(rig.Exchange(kAq, keyGet, std::vector<std::uint8_t>(kRssKeyBytes)).buffer, key);
    // The low bits of this word name the VSI. VSI 5 was not created, so the answer is "no element"
    // and not "invalid argument".
    DescPut16(keyGet, 16, kRssVsiValid | 5);
    EXPECT_EQ(rig.Exchange(kAq, keyGet, std::vector<std::uint8_t>(kRssKeyBytes)).retval(), kRetNoElement);
    struct Lut {
        std::uint16_t params;
        std::size_t bytes;
        std::uint16_t retval;
    };
    // The low two bits of `params` choose the table type and the next two the size, and both must
    // fit: 2048 bytes are accepted for type 1 (1 | 8) but refused for type 2 (2 | 8). Type 3 is
    // refused.
    for (const Lut& l :
         {Lut{0, 64, kRetOk}, Lut{1 | 8, 2048, kRetOk}, Lut{2 | 8, 2048, kRetInvalidArgument},
          Lut{1 | 4, 128, kRetInvalidArgument}, Lut{2 | 4, 512, kRetOk}, Lut{3, 128, kRetInvalidArgument}}) {
        Desc lut = BufferCommand(kOpRssLutSet, l.bytes, true);
        DescPut16(lut, 16, kRssVsiValid);
        DescPut16(lut, 18, l.params);
        EXPECT_EQ(rig.Exchange(kAq, lut, std::vector<std::uint8_t>(l.bytes, 1)).retval(), l.retval)
            << l.params;
    }
}

} // namespace
} // namespace lorvotest
