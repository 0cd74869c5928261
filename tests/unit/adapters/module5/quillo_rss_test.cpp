// Receive-side scaling on the 40-gigabit adapter's main VSI (registers on the first generation, the
// firmware on the second) and the removal of the port address's filter, against the simulated controller.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device_api.h"
#include "device_api2.h"
#include "hwadebug.h"
#include "hwastatus.h"
#include "module5/quillo_rss.h"
#include "module5/shared/quillo_regs.h"
#include "module5/shared/quillo_rx_ctl.h"
#include "quillo_open_fixture.h"

namespace {

using hwasim::quillo::AqFault;

// The device's RSS capability: 512 entries of 6 bits unless a case names another size.
std::string RssCapability(u32 tableSize = 512) {
    return "device_caps = [[64, " + std::to_string(tableSize) + ", 6, 0]]";
}

// The first and last words of the default key, and the two lookup-table words that repeat.
constexpr u32 kKeyFirstWord = 0xDA565A6D;
constexpr u32 kKeyLastWord = 0;
constexpr u32 kEvenTableWord = 0x03020100;
constexpr u32 kOddTableWord = 0x07060504;
// The main VSI of PF 0 (the model's default switch).
constexpr u16 kMainVsiSeid = 512;

class QuilloRss : public quillotest::QuilloOpenAdapterTest {
  protected:
    QuilloRss()
        : QuilloOpenAdapterTest(HWA_DEBUG_INIT | HWA_DEBUG_ERRORS | HWA_DEBUG_DIAGNOSTICS | HWA_DEBUG_LINK |
                                HWA_DEBUG_START_STOP_RESET) {}

    // Open with the switch configuration read, as adapter start leaves it.
    void OpenStarted(const std::string& keys, u16 device = QUILLO_DEV_ID_NVM_CONFIG_A) {
        ASSERT_NO_FATAL_FAILURE(Open(keys, {}, device));
        ASSERT_EQ(_HwaQuilloGetSwitchConfiguration(handle_), HWA_SUCCESS);
        (void)Messages();
    }
    // The station filter the adapter's start adds (the Tools queue held for it).
    void AddPortFilter(u8* address) {
        ASSERT_EQ(_HwaQuilloAcquireToolsAq(handle_, TRUE), HWA_SUCCESS);
        EXPECT_EQ(HwaSetAdapterMacAddress(handle_, 0, address), HWA_SUCCESS);
        ASSERT_EQ(_HwaQuilloReleaseToolsAq(handle_), HWA_SUCCESS);
    }
    static u32 Lut(u32 n) { return Model().peek(QUILLO_RSS_LUT + QUILLO_RSS_LUT_STRIDE * n); }
    static u32 Key(u32 i) { return Model().peek(QUILLO_RSS_KEY + QUILLO_RSS_LUT_STRIDE * i); }
    static u16 QueueMapping() {
        const auto* properties = Model().vsiProperties(kMainVsiSeid);
        return properties != nullptr ? (u16)((*properties)[62] | (*properties)[63] << 8) : 0xFFFF;
    }
};

TEST_F(QuilloRss, HardwareSpecs) {
    u32 queues = 0;
    u32 size = 0;
    ASSERT_NO_FATAL_FAILURE(Open(RssCapability()));
    EXPECT_EQ(HwaGetRssHwSpecs(handle_, &queues, &size), HWA_SUCCESS);
    EXPECT_EQ(queues, 8u);
    EXPECT_EQ(size, 512u);

    // No RSS capability: neither query nor set-up.
    ASSERT_NO_FATAL_FAILURE(Open());
    EXPECT_EQ(HwaGetRssHwSpecs(handle_, &queues, &size), HWA_NOT_IMPLEMENTED);
    EXPECT_TRUE(Said("RSS is not supported by this device."));
    EXPECT_EQ(HwaSetupRss(handle_, TRUE), HWA_NOT_IMPLEMENTED);
    EXPECT_EQ(Lut(0), 0u);
}

// The first generation takes the key and the table in its registers.
TEST_F(QuilloRss, SetupThroughTheRegisters) {
    struct Case {
        u32 tableSize;
        u32 registers;   // lookup-table registers written
        bool size512Bit; // bit 16 of the PF filter control
    };
    const Case cases[] = {{512, 128, true}, {64, 16, false}, {128, 32, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tableSize);
        ASSERT_NO_FATAL_FAILURE(OpenStarted(RssCapability(c.tableSize)));
        // Sentinels: the filter control's other bits and its size bit as a previous set-up left them, the
        // table register after the last one the size needs.
        Model().registers().poke(QUILLO_PF_FILTER_CONTROL,
                                 c.size512Bit ? 0x3 : 0x3 | QUILLO_PFQF_CTL_SELECTOR);
        Model().registers().poke(QUILLO_RSS_LUT + QUILLO_RSS_LUT_STRIDE * (c.registers % 128), 0xAAAAAAAA);
        ASSERT_EQ(HwaSetupRss(handle_, TRUE), HWA_SUCCESS);
        EXPECT_EQ(Model().peek(QUILLO_PF_FILTER_CONTROL),
                  c.size512Bit ? 0x3 | QUILLO_PFQF_CTL_SELECTOR : 0x3u);
        EXPECT_EQ(Key(0), kKeyFirstWord);
        EXPECT_EQ(Key(12), kKeyLastWord);
        for (u32 n = 0; n < c.registers; n++) {
            ASSERT_EQ(Lut(n), n % 2 == 0 ? kEvenTableWord : kOddTableWord) << n;
        }
        if (c.registers < 128) {
            EXPECT_EQ(Lut(c.registers), 0xAAAAAAAAu);
        }
        EXPECT_EQ(Model().peek(QUILLO_RSS_HASH_ENABLE_0), QUILLO_RSS_HASH_DEFAULT_0);
        EXPECT_EQ(Model().peek(QUILLO_RSS_HASH_ENABLE_1), QUILLO_RSS_HASH_DEFAULT_1);
        // The main VSI spreads over 8 queues from queue 0.
        EXPECT_EQ(QueueMapping() & 0x0FFF, 3u << 9);
        const auto updates = CommandsOf(0x0211);
        ASSERT_EQ(updates.size(), 1u);
        EXPECT_TRUE(CommandsOf(0x0B02).empty()) << "no firmware key on the first generation";
        EXPECT_EQ(ToolsReferences(), 0);
    }

    // Switched off: the hash switches only.
    ASSERT_EQ(HwaSetupRss(handle_, FALSE), HWA_SUCCESS);
    EXPECT_EQ(Model().peek(QUILLO_RSS_HASH_ENABLE_0), 0u);
    EXPECT_EQ(Model().peek(QUILLO_RSS_HASH_ENABLE_1), 0u);
    EXPECT_EQ(Lut(0), kEvenTableWord);
}

// A table size from the firmware beyond the 512 entries the registers hold must not run into the key.
TEST_F(QuilloRss, OversizedTableStopsAtTheRegisters) {
    ASSERT_NO_FATAL_FAILURE(OpenStarted(RssCapability(2048)));
    const u32 behind = QUILLO_RSS_LUT + QUILLO_RSS_LUT_STRIDE * QUILLO_RSS_LUT_REGISTERS;
    Model().registers().poke(behind, 0x5555AAAA);
    ASSERT_EQ(HwaSetupRss(handle_, TRUE), HWA_SUCCESS);
    EXPECT_EQ(Lut(127), kOddTableWord);
    EXPECT_EQ(Model().peek(behind), 0x5555AAAAu);
    for (u32 i = 0; i < QUILLO_RSS_KEY_WORDS; i++) {
        EXPECT_EQ(Key(i) == kKeyFirstWord, i == 0) << i;
    }
    EXPECT_EQ(Key(0), kKeyFirstWord);
}

// The second generation gives the key and the PF table of the main VSI to the firmware.
TEST_F(QuilloRss, SetupThroughTheFirmware) {
    ASSERT_NO_FATAL_FAILURE(OpenStarted(RssCapability(), QUILLO_DEV_ID_G2_QSFP));
    ASSERT_EQ(HwaSetupRss(handle_, TRUE), HWA_SUCCESS);
    const auto* rss = Model().rss(0);
    ASSERT_NE(rss, nullptr);
    ASSERT_EQ(rss->key.size(), 52u);
    EXPECT_EQ(rss->key[0], 0x6D);
    EXPECT_EQ(rss->key[39], 0xFA);
    EXPECT_EQ(rss->key[40], 0);
    // The PF table is the registers.
    EXPECT_EQ(Lut(0), kEvenTableWord);
    EXPECT_EQ(Lut(127), kOddTableWord);
    EXPECT_EQ(Key(0), 0u) << "the key registers are left to the firmware";
    const auto keys = CommandsOf(0x0B02);
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(Get16(keys[0], 16), 0x8000u);
    EXPECT_EQ(Get16(CommandsOf(0x0B03).at(0), 18), 0x0001u);
    EXPECT_EQ(ToolsReferences(), 0);

    // The firmware's refusals: a message each and the command failure, which fails the set-up too.
    Model().knobs().aqFault = AqFault::Retval;
    Model().knobs().aqFaultRetval = 0x000E;
    const std::pair<u16, const char*> refusals[] = {{0x0B02, "ERROR: failed to setup RSS Key (SC -53)"},
                                                    {0x0B03, "ERROR: failed to setup RSS LUT (SC -53)"}};
    for (const auto& [opcode, said] : refusals) {
        SCOPED_TRACE(opcode);
        Model().knobs().aqFaultOpcode = opcode;
        EXPECT_EQ(_HwaQuilloSetDefaultRssByAq(handle_), HWA_ADMIN_QUEUE_COMMAND_FAILED);
        EXPECT_TRUE(Said(said));
        EXPECT_EQ(HwaSetupRss(handle_, TRUE), HWA_ADMIN_QUEUE_COMMAND_FAILED);
        EXPECT_EQ(Lut(0), kEvenTableWord);
    }
}

TEST_F(QuilloRss, UnreadableMainVsi) {
    ASSERT_NO_FATAL_FAILURE(OpenStarted(RssCapability()));
    Model().knobs().aqFault = AqFault::Retval;
    Model().knobs().aqFaultOpcode = 0x0212;
    Model().knobs().aqFaultRetval = 0x0002;
    EXPECT_EQ(HwaSetupRss(handle_, TRUE), HWA_ADMIN_QUEUE_COMMAND_FAILED);
    EXPECT_TRUE(Said("Error - failed to setup VSI loopback (SC -53)"));
    EXPECT_TRUE(CommandsOf(0x0211).empty());
}

// A queue mapping the firmware refuses fails the set-up: it stays out of the stored main-VSI properties (a
// later update that writes them would otherwise put it on the device) and the table and key written before
// it are put back; the set-up, the firmware willing, then maps the VSI.
TEST_F(QuilloRss, ARefusedQueueMappingStaysOutOfTheStoredProperties) {
    ASSERT_NO_FATAL_FAILURE(OpenStarted(RssCapability()));
    const auto& info = Interface()->head.access.MainVsiContext.info;
    const std::vector<u8> stored(std::begin(info), std::end(info));
    const u16 mapping = QueueMapping();
    Model().knobs().aqFault = AqFault::Retval;
    Model().knobs().aqFaultOpcode = 0x0211;
    Model().knobs().aqFaultRetval = 0x0002;
    EXPECT_EQ(HwaSetupRss(handle_, TRUE), HWA_ADMIN_QUEUE_COMMAND_FAILED);
    EXPECT_TRUE(Said("ERROR: failed to map the VSI's RSS queues (SC -53)"));
    EXPECT_EQ(Lut(0), 0u);
    EXPECT_EQ(Key(0), 0u);
    EXPECT_EQ(QueueMapping(), mapping);
    EXPECT_EQ(std::vector<u8>(std::begin(info), std::end(info)), stored);
    Model().knobs().aqFault = AqFault::None;
    EXPECT_EQ(HwaSetupRss(handle_, TRUE), HWA_SUCCESS);
    EXPECT_EQ(QueueMapping() & 0x0FFF, 3u << 9);
    EXPECT_EQ(info[62] | info[63] << 8, QueueMapping());
}

TEST_F(QuilloRss, RedirectionEntries) {
    ASSERT_NO_FATAL_FAILURE(Open());
    Model().registers().poke(QUILLO_RSS_LUT + 0x80, 0x44332211);
    Model().registers().poke(QUILLO_RSS_LUT + 0x80 * 127, 0xDDCCBBAA);
    const std::pair<u32, u32> entries[] = {{4, 0x11},   {6, 0x33},   {7, 0x44},
                                           {508, 0xAA}, {511, 0xDD}, {516, 0x11}};
    for (const auto& [index, entry] : entries) {
        EXPECT_EQ(HwaGetRssRedirectionTableEntry(handle_, index), entry) << index;
    }
}

TEST_F(QuilloRss, PortFilterRemoval) {
    ASSERT_NO_FATAL_FAILURE(OpenStarted(""));
    // The port address's filter as the adapter's start finds it.
    u8 address[6] = {};
    ASSERT_EQ(HwaReadAdapterMacAddress(handle_, address), HWA_SUCCESS);
    AddPortFilter(address);
    ASSERT_EQ(Model().vsi(kMainVsiSeid)->macVlan.size(), 1u);
    Model().clearCommands();
    _HwaQuilloRemoveMacSaDaFilter(handle_);
    EXPECT_TRUE(Model().vsi(kMainVsiSeid)->macVlan.empty());
    EXPECT_FALSE(Said("ERROR"));
    const auto removals = CommandsOf(0x0251);
    ASSERT_EQ(removals.size(), 1u);
    EXPECT_EQ(Get16(removals[0], 16), 1u);
    EXPECT_EQ(Get16(removals[0], 18), kMainVsiSeid | 0x8000u);
    EXPECT_EQ(Interface()->head.access.MainVsiSeid, kMainVsiSeid) << "the switch configuration read first";
    EXPECT_EQ(ToolsReferences(), 0);

    // Each failure stops with its message and nothing more is sent; the caller hears nothing.
    struct Case {
        u16 opcode;
        const char* said;
        size_t removals;
    };
    const Case cases[] = {{0x0200, "ERROR: can't read switch configuration", 0},
                          {0x0107, "ERROR: can't read MAC address from device", 0},
                          {0x0251, "ERROR: can't remove MAC/VLAN filter", 1}};
    AddPortFilter(address);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.opcode);
        Model().clearCommands();
        Model().knobs().aqFault = AqFault::Retval;
        Model().knobs().aqFaultOpcode = c.opcode;
        Model().knobs().aqFaultRetval = 0x0002;
        _HwaQuilloRemoveMacSaDaFilter(handle_);
        EXPECT_TRUE(Said(c.said));
        EXPECT_EQ(CommandsOf(0x0251).size(), c.removals);
        EXPECT_EQ(Model().vsi(kMainVsiSeid)->macVlan.size(), 1u);
    }
}

} // namespace
