// The "lorvo" model's common commands: the capability lists with their "out of memory" answer, MAC
// addresses, link and PHY with link events, alternate RAM, RSS and the single commands.
#include <map>

#include "lorvo_rig.h"

namespace lorvotest {
namespace {

// The elements of a capability answer, by id (the last of an id wins, as a parser keeps it).
std::map<std::uint16_t, Capability> Elements(const Answer& a) {
    std::map<std::uint16_t, Capability> caps;
    const std::uint32_t count = DescGet32(a.desc, 20);
    for (std::uint32_t i = 0; i < count && (i + 1) * kCapElementBytes <= a.buffer.size(); ++i) {
        const std::uint8_t* e = a.buffer.data() + i * kCapElementBytes;
        auto u32 = [&](std::size_t at) {
            return std::uint32_t(e[at] | e[at + 1] << 8 | e[at + 2] << 16 | std::uint32_t(e[at + 3]) << 24);
        };
        const std::uint16_t id = std::uint16_t(e[0] | e[1] << 8);
        caps[id] = {id, u32(4), u32(8), u32(12)};
    }
    return caps;
}

Answer Caps(Rig& rig, std::uint16_t opcode, std::size_t elements) {
    return rig.Exchange(kAq, BufferCommand(opcode, elements * kCapElementBytes, false),
                        std::vector<std::uint8_t>(elements * kCapElementBytes, 0xEE));
}

TEST(LorvoCapabilities, ListsFollowTheModelsState) {
    struct Case {
        std::string keys;
        std::uint32_t functionVsis, logicalPorts;
    };
    for (const Case& c : {Case{"", 768, 0}, Case{"valid_functions = 0x0F\nports = 4", 192, 3},
                          Case{"valid_functions = 0", 0, 0}, Case{"cap_logical_ports = 7", 768, 7}}) {
        SCOPED_TRACE(c.keys);
        Rig rig(c.keys + "\npf_number = 2\nqueues = 16");
        ASSERT_TRUE(rig.ok()) << rig.error();
        rig.StartQueue(kAq);
        const Answer device = Caps(rig, kOpDeviceCaps, 80);
        ASSERT_EQ(device.retval(), kRetOk);
        auto dev = Elements(device);
        EXPECT_EQ(DescGet16(device.desc, 4), DescGet32(device.desc, 20) * kCapElementBytes);
        EXPECT_EQ(dev.at(23).number, kVsiCount);
        EXPECT_EQ(dev.at(114).number, c.logicalPorts);
        auto fn = Elements(Caps(rig, kOpFunctionCaps, 80));
        EXPECT_EQ(fn.at(23).number, c.functionVsis);
        EXPECT_EQ(fn.at(65).number, 16u); // the PF's receive queues, from queue 2 x 16
        EXPECT_EQ(fn.at(65).physical, 32u);
    }
}

TEST(LorvoCapabilities, ABufferTooSmallIsRefusedWithTheCountNeeded) {
    Rig rig("caps_extra = 109"); // 120 elements
    ASSERT_TRUE(rig.ok()) << rig.error();
    rig.StartQueue(kAq);
    ASSERT_EQ(rig.model().capabilities(CapList::Device).size(), 120u);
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
    EXPECT_EQ(DescGet32(Caps(rig, kOpFunctionCaps, 80).desc, 20), 110u);
    EXPECT_EQ(Caps(rig, kOpFunctionCaps, 110).retval(), kRetOutOfMemory);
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
    Desc store = Command(kOpStoreMacAddress);
    DescPut16(store, 18, 0x0211);     // bytes 0 and 1
    DescPut32(store, 20, 0x22334455); // bytes 2 to 5
    EXPECT_EQ(rig.Exchange(kAq, store).retval(), kRetOk);
    const Answer fetch =
        rig.Exchange(kAq, BufferCommand(kOpFetchMacAddresses, 8, false), std::vector<std::uint8_t>(8));
    EXPECT_EQ(DescGet16(fetch.desc, 16), kMacAddressesLanValid);
    EXPECT_EQ(fetch.buffer, (std::vector<std::uint8_t>{1, 0, 0x02, 0x11, 0x22, 0x33, 0x44, 0x55}));
    // Byte 17 bit 2 names the port in byte 16: port 0 keeps its own address.
    store[16] = 0;
    store[17] = 0x04;
    DescPut16(store, 18, 0x0A0B);
    EXPECT_EQ(rig.Exchange(kAq, store).retval(), kRetOk);
    EXPECT_EQ(rig.model().lanAddress(0), (std::array<std::uint8_t, 6>{0x0A, 0x0B, 0x22, 0x33, 0x44, 0x55}));
    EXPECT_EQ(rig.model().lanAddress(1), (std::array<std::uint8_t, 6>{0x02, 0x11, 0x22, 0x33, 0x44, 0x55}));
    store[16] = 2;
    EXPECT_EQ(rig.Exchange(kAq, store).retval(), kRetInvalidArgument);

    rig.model().knobs().macLanInvalid = true;
    rig.model().knobs().macCountBeyond = 3;
    const Answer invalid =
        rig.Exchange(kAq, BufferCommand(kOpFetchMacAddresses, 8, false), std::vector<std::uint8_t>(8));
    EXPECT_EQ(DescGet16(invalid.desc, 16), 0);
    EXPECT_EQ(invalid.desc[20], 4);
}

} // namespace
} // namespace lorvotest
