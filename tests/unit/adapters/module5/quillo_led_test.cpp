// The 40-gigabit adapter's identification LED (GPIO pins and the external PHY's link LED), its port and
// module numbers, UDP tunnels, the absolute queue index, the emulation platform's MAC loopback and the Yonn
// PHY's advertisement, against the simulated controller.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "device_api.h"
#include "device_api2.h"
#include "hwadebug.h"
#include "hwahost/sim.h"
#include "hwasim/machine.h"
#include "hwastatus.h"
#include "module5/quillo_access.h"
#include "module5/quillo_led.h"
#include "module5/shared/quillo_regs.h"
#include "quillo_open_fixture.h"

namespace {

using hwasim::quillo::AqFault;

class QuilloLed : public quillotest::QuilloOpenAdapterTest {
  protected:
    QuilloLed() : QuilloOpenAdapterTest(HWA_DEBUG_LINK | HWA_DEBUG_INIT) {}

    static u64 NowMs() { return hwahost::sim::CurrentMachine().clock().nowNs() / 1000000; }
    static u32 Pin(u32 pin) { return Model().peek(QUILLO_GPIO_CTL + 4 * pin); }
    static void SetPin(u32 pin, u32 value) { Model().registers().poke(QUILLO_GPIO_CTL + 4 * pin, value); }
    void OpenBoard(const char* name, const std::string& keys = "") {
        for (const kestrup_test::QuilloBoardRow& row : kestrup_test::kQuilloPhyBoards) {
            if (std::string(row.name) == name) {
                ASSERT_NO_FATAL_FAILURE(Open(std::string(row.keys) + "\n" + keys, {}, row.deviceId));
                return;
            }
        }
        FAIL() << name;
    }
    // Opens with the PF capabilities listing pins 22 to 25 as LED pins (pin 26 is wired like one but not
    // listed) and the pins' registers as kPins has them.
    void OpenWithLedPins(bool listed = true) {
        ASSERT_NO_FATAL_FAILURE(Open());
        if (listed) {
            for (u32 pin = 22; pin <= 25; pin++) {
                Model().capabilities(0x000A).push_back({.id = 97, .number = 1, .physicalId = pin});
            }
            ASSERT_EQ(_HwaQuilloDiscoverCapabilities(handle_, FALSE), HWA_SUCCESS);
        }
        for (const auto& [pin, value] : kPins) {
            SetPin(pin, value);
        }
    }
    static const std::vector<std::pair<u32, u32>> kPins;
};

constexpr u32 kLedFunction = QUILLO_GPIO_PIN_FUNC_LED << QUILLO_GPIO_CTL_PIN_FUNC_SHIFT;
constexpr u32 kLedOn = QUILLO_GPIO_CTL_LED_MODE_MASK;
// The pins the PF capabilities list as LED pins, and one more that is wired like an LED but not listed.
// Pin 22 is this port's LED (with a control bit and mode 5 of its own); the others each miss one condition.
const std::vector<std::pair<u32, u32>> QuilloLed::kPins = {
    {22, kLedFunction | 0x400 | 0x5000},
    {23, kLedFunction | 1},                           // port 1
    {24, kLedFunction | QUILLO_GPIO_CTL_PIN_DIR},     // not tied to a port
    {25, (2u << QUILLO_GPIO_CTL_PIN_FUNC_SHIFT) | 0}, // another function
    {26, kLedFunction},                               // not in the capability list
};

TEST_F(QuilloLed, OnlyThisFunctionsLedPinsAreSwitched) {
    ASSERT_NO_FATAL_FAILURE(OpenWithLedPins());
    ASSERT_EQ(HwaSetAdapterLed(handle_, TRUE), HWA_SUCCESS);
    for (const auto& [pin, value] : kPins) {
        EXPECT_EQ(Pin(pin), pin == 22 ? value | kLedOn : value) << pin;
    }
    ASSERT_EQ(HwaSetAdapterLed(handle_, FALSE), HWA_SUCCESS);
    for (const auto& [pin, value] : kPins) {
        EXPECT_EQ(Pin(pin), pin == 22 ? value & ~kLedOn : value) << pin;
    }
}

TEST_F(QuilloLed, BlinkWaitsOutThePeriodAndPutsThePinsBack) {
    struct Case {
        const char* name;
        bool listed;
        u32 seconds, interval;
        u64 ms;
    };
    const Case cases[] = {
        {"LED pins", true, 2, 500, 2000},
        {"no LED pins: the period all the same", false, 3, 1000, 3000},
        {"no time: on, and the pins back at once", true, 0, 500, 0},
        {"no interval", true, 2, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(OpenWithLedPins(c.listed));
        const u64 before = NowMs();
        EXPECT_EQ(HwaBlinkAdapterLeds(handle_, c.seconds, c.interval), HWA_SUCCESS);
        EXPECT_EQ(NowMs() - before, c.ms);
        for (const auto& [pin, value] : kPins) {
            EXPECT_EQ(Pin(pin), value) << pin;
        }
    }
}

TEST_F(QuilloLed, BlinkTogglesFromOff) {
    ASSERT_NO_FATAL_FAILURE(OpenWithLedPins());
    SetPin(22, kLedFunction);
    // Sample the pin in the middle of each interval.
    hwasim::VirtualClock& clock = hwahost::sim::CurrentMachine().clock();
    std::vector<u32> seen;
    const u64 start = clock.nowNs();
    for (u64 i = 0; i < 4; i++) {
        clock.schedule(start + (250 * i + 125) * 1000000, [&seen] { seen.push_back(Pin(22) & kLedOn); });
    }
    ASSERT_EQ(HwaBlinkAdapterLeds(handle_, 1, 250), HWA_SUCCESS);
    EXPECT_EQ(seen, (std::vector<u32>{kLedOn, 0, kLedOn, 0}));
    EXPECT_EQ(Pin(22), kLedFunction) << "the saved value back";
}

// The Aquantia-type board blinks its PHY's link LED instead.
TEST_F(QuilloLed, ExternalPhyLed) {
    struct Case {
        const char* name;
        u16 led;    // register 0xC430 of port 0's PHY (0: no register drives the link LED)
        bool stuck; // MDIO reads never complete
        HWA_STATUS status;
        u64 ms;
    };
    const Case cases[] = {
        {"link LED", 0x0010, false, HWA_SUCCESS, 1000},
        {"no link LED: nothing to blink", 0, false, HWA_SUCCESS, 0},
        {"PHY unreachable", 0x0010, true, HWA_TIMEOUT_ERROR, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(OpenBoard("aquantia"));
        Model().phyRegister45(0, 30, 0xC430) = c.led;
        Model().knobs().mdioReadStuck = c.stuck;
        const u64 before = NowMs();
        EXPECT_EQ(HwaBlinkAdapterLeds(handle_, 1, 250), c.status);
        if (c.status == HWA_SUCCESS) {
            EXPECT_EQ(NowMs() - before, c.ms);
        }
        EXPECT_EQ(Model().phyRegister45(0, 30, 0xC430), c.led);
        Model().knobs().mdioReadStuck = false;
    }
}

TEST_F(QuilloLed, PortAndModuleNumbers) {
    for (u32 port = 0; port < 4; port++) {
        SCOPED_TRACE(port);
        ASSERT_NO_FATAL_FAILURE(Open("port = " + std::to_string(port)));
        EXPECT_EQ(HwaGetPortNumber(handle_), port);
        EXPECT_EQ(HwaGetModuleNumber(handle_), 5u);
    }
}

TEST_F(QuilloLed, UdpTunnels) {
    ASSERT_NO_FATAL_FAILURE(Open());
    u8 first = 0xEE;
    u8 second = 0xEE;
    ASSERT_EQ(HwaAddUdpTunnel(handle_, 4789, 2, &first), HWA_SUCCESS);
    ASSERT_EQ(HwaAddUdpTunnel(handle_, 6081, 1, &second), HWA_SUCCESS);
    EXPECT_NE(first, second);
    const auto adds = CommandsOf(0x0B00);
    ASSERT_EQ(adds.size(), 2u);
    EXPECT_EQ(Get16(adds[0], 16), 4789u);
    EXPECT_EQ(adds[0].descriptor[21], 2u);
    EXPECT_EQ(ToolsReferences(), 0);
    // The index the firmware gave frees that filter, once.
    EXPECT_EQ(HwaDelUdpTunnel(handle_, first), HWA_SUCCESS);
    EXPECT_EQ(HwaDelUdpTunnel(handle_, first), HWA_CONFIGURATION_FAILED);
    EXPECT_EQ(HwaAddUdpTunnel(handle_, 6081, 1, &first), HWA_CONFIGURATION_FAILED) << "that port is there";

    // A refused command is the configuration failure, for both.
    Model().knobs().aqFault = AqFault::Retval;
    Model().knobs().aqFaultRetval = 0x0002;
    for (u16 opcode : {0x0B00, 0x0B01}) {
        Model().knobs().aqFaultOpcode = opcode;
        const HWA_STATUS status =
            opcode == 0x0B00 ? HwaAddUdpTunnel(handle_, 4789, 2, &first) : HwaDelUdpTunnel(handle_, 3);
        EXPECT_EQ(status, HWA_CONFIGURATION_FAILED) << opcode;
    }
    const auto deletes = CommandsOf(0x0B01);
    ASSERT_EQ(deletes.size(), 3u);
    EXPECT_EQ(deletes.back().descriptor[18], 3u);

    // Another agent on the Tools queue: nothing is sent.
    Model().knobs().aqFault = AqFault::None;
    Model().clearCommands();
    Model().takeToolsQueue();
    EXPECT_EQ(HwaDelUdpTunnel(handle_, 3), HWA_RESOURCE_UNAVAILABLE);
    EXPECT_TRUE(CommandsOf(0x0B01).empty());
}

TEST_F(QuilloLed, AbsoluteQueueIndex) {
    ASSERT_NO_FATAL_FAILURE(Open("queue_first = 64\nqueue_count = 16", {}, QUILLO_DEV_ID_NVM_CONFIG_A,
                                 HWA_INIT_FLAG_TXRX | kToolFlags));
    EXPECT_EQ(_HwaQuilloGetAbsoluteQueueIndex(handle_, 3, 0xFFFFFFFF), 67u);
}

TEST_F(QuilloLed, EmulationPlatformMacLoopback) {
    ASSERT_NO_FATAL_FAILURE(Open());
    Model().registers().poke(QUILLO_PRTMAC_CONFIG, 0x1);
    EXPECT_EQ(_HwaQuilloSetFpgaMacLoopback(handle_, 1), TRUE);
    EXPECT_EQ(Model().peek(QUILLO_PRTMAC_CONFIG), 0x8001u);
    EXPECT_EQ(_HwaQuilloSetFpgaMacLoopback(handle_, 0), TRUE);
    EXPECT_EQ(Model().peek(QUILLO_PRTMAC_CONFIG), 0x1u);
    EXPECT_EQ(_HwaQuilloSetFpgaMacLoopback(handle_, 2), FALSE);
    EXPECT_EQ(Model().peek(QUILLO_PRTMAC_CONFIG), 0x1u);
    EXPECT_TRUE(Said("ERROR: Failed to set Loopback mode, only MAC loopback is supported on FPGA"));
}

// The Yonn PHY's registers as the advertisement reads and writes them (through the adapter's PHY
// operations, which the test stands in for).
std::map<u32, u16> gPhy;
std::vector<std::pair<u32, u16>> gWrites;
u32 gFailingRead = 0xFFFFFFFF;
HWA_STATUS FakeRead(HWA_ADAPTER_HANDLE, u32 device, u32 reg, u16* value) {
    if (device != QUILLO_YONN_AN_DEVICE || reg == gFailingRead) {
        return HWA_INVALID_PHY_REGISTER;
    }
    *value = gPhy[reg];
    return HWA_SUCCESS;
}
HWA_STATUS FakeWrite(HWA_ADAPTER_HANDLE, u32 device, u32 reg, u16 value) {
    if (device != QUILLO_YONN_AN_DEVICE) {
        return HWA_INVALID_PHY_REGISTER;
    }
    gWrites.emplace_back(reg, value);
    return HWA_SUCCESS;
}

TEST_F(QuilloLed, YonnAdvertisement) {
    struct Case {
        u32 mode;
        u16 advertisement, extended;
    };
    // 0x0011 keeps bits 4:0 of 0x00FF; 0x8014 loses 0x0330 of 0x0FFF; 0x0000 loses bit 12 of 0x1040.
    const Case cases[] = {
        {0, 0x001F | 0x00A0, 0x0CCF}, {1, 0x001F | 0xFFE0, 0x0CCF},          {2, 0x001F, 0x0CCF | 0x0330},
        {4, 0x001F, 0x0CCF},          {5, 0x001F | 0xFFE0, 0x0CCF | 0x0330}, {9, 0x001F, 0x0CCF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        ASSERT_NO_FATAL_FAILURE(OpenBoard("yonn-a"));
        HWA_ADAPTER_FUNCTIONS& ops = _HwaAdapterOf(handle_)->Functions;
        ops.ReadPhyRegister16Ex = FakeRead;
        ops.WritePhyRegister16Ex = FakeWrite;
        gPhy = {{QUILLO_YONN_AN_CONTROL, 0x1040},
                {QUILLO_YONN_AN_ADVERTISEMENT, 0x00FF},
                {QUILLO_YONN_AN_EXTENDED, 0x0FFF}};
        gWrites.clear();
        gFailingRead = 0xFFFFFFFF;
        const u64 before = NowMs();
        EXPECT_EQ(_HwaQuilloYonnSetAutonegAdvertisement(handle_, c.mode), HWA_SUCCESS);
        EXPECT_EQ(NowMs() - before, 100u);
        const std::vector<std::pair<u32, u16>> expected = {{QUILLO_YONN_AN_ADVERTISEMENT, c.advertisement},
                                                           {QUILLO_YONN_AN_EXTENDED, c.extended},
                                                           {QUILLO_YONN_AN_CONTROL, 0x0040},
                                                           {QUILLO_YONN_AN_CONTROL, 0x1240}};
        EXPECT_EQ(gWrites, expected);
    }

    // A failing read is returned before anything is written.
    gWrites.clear();
    gFailingRead = QUILLO_YONN_AN_EXTENDED;
    EXPECT_EQ(_HwaQuilloYonnSetAutonegAdvertisement(handle_, 1), HWA_INVALID_PHY_REGISTER);
    EXPECT_TRUE(gWrites.empty());

    // Other boards: nothing at all.
    ASSERT_NO_FATAL_FAILURE(Open());
    _HwaAdapterOf(handle_)->Functions.ReadPhyRegister16Ex = FakeRead;
    _HwaAdapterOf(handle_)->Functions.WritePhyRegister16Ex = FakeWrite;
    gFailingRead = 0xFFFFFFFF;
    EXPECT_EQ(_HwaQuilloYonnSetAutonegAdvertisement(handle_, 1), HWA_SUCCESS);
    EXPECT_TRUE(gWrites.empty());
    EXPECT_EQ(_HwaQuilloNotSupported(handle_), HWA_NOT_IMPLEMENTED);
}

} // namespace
