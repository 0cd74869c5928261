// The copper PHY with an NVR interface, driven through its registers as the host's MDIO cycles reach
// them: SPI commands with address and data phases, bursts that keep the flash selected, the address
// that moves on with each command, and the DataFlash part's program, erase and page-size switch.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "common/aq_phy.h"

namespace {

using namespace hwasim::common;

constexpr std::uint32_t kNvr = AqPhy::kNvrMmd;

class Nvr {
  public:
    explicit Nvr(AqPhy& phy) : phy_(phy) {}
    void shape(unsigned data, unsigned dummy, unsigned address) {
        phy_.write(kNvr, 0xC450, std::uint16_t(data << 8 | dummy << 4 | address));
    }
    void at(std::uint32_t address) {
        phy_.write(kNvr, 0x102, std::uint16_t(address >> 16));
        phy_.write(kNvr, 0x103, std::uint16_t(address));
    }
    void run(std::uint16_t command, std::uint16_t low = 0, std::uint16_t high = 0) {
        phy_.write(kNvr, 0x105, low);
        phy_.write(kNvr, 0x104, high);
        phy_.write(kNvr, 0x100, command);
    }
    std::uint32_t data() const {
        return std::uint32_t(phy_.read(kNvr, 0x104)) << 16 | phy_.read(kNvr, 0x105);
    }

  private:
    AqPhy& phy_;
};

TEST(AqPhy, BurstProgramsOnePageAndReadsContinue) {
    std::uint64_t now = 0;
    AqPhyConfig config;
    config.flashBytes = 0x10000;
    AqPhy phy(config, [&] { return now; });
    Nvr nvr(phy);
    nvr.shape(4, 0, 0);
    nvr.run(0x809F);
    EXPECT_EQ(nvr.data() & 0xFFFFFF, 0x1540EFu) << "JEDEC bytes low word first";
    EXPECT_EQ(phy.read(kNvr, 0x100) & 0x8000, 0) << "execute reads clear when done";

    nvr.shape(0, 0, 0);
    nvr.run(0xC006);
    nvr.shape(4, 0, 3);
    nvr.at(0x100);
    nvr.run(0xC402, 0x2211, 0x4433); // burst: the part stays selected
    EXPECT_EQ(phy.flash()[0x100], 0xFF) << "nothing programmed while the burst goes on";
    nvr.run(0xC002, 0x6655, 0x8877);
    const std::vector<std::uint8_t> expected = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
    EXPECT_EQ(std::vector<std::uint8_t>(phy.flash().begin() + 0x100, phy.flash().begin() + 0x108), expected);
    EXPECT_EQ(phy.norFlash()->commands().back().bytes.size(), 1u + 3u + 8u) << "one program command";

    now += 1'000'000;
    nvr.shape(4, 1, 3);
    nvr.at(0x100);
    nvr.run(0x800B);
    EXPECT_EQ(nvr.data(), 0x44332211u);
    nvr.run(0x800B);
    EXPECT_EQ(nvr.data(), 0x88776655u) << "the next command continues four bytes on";
}

TEST(AqPhy, DataFlashProgramsThroughItsBufferAndSwitchesPagesAtPowerOn) {
    AqPhyConfig config;
    config.jedecId = {0x1F, 0x24, 0x00};
    config.flashBytes = 0x80000;
    AqPhy phy(config, [] { return std::uint64_t{0}; });
    Nvr nvr(phy);
    nvr.shape(1, 0, 0);
    nvr.run(0x80D7);
    EXPECT_EQ(nvr.data() & 0x81, 0x80u) << "ready, 528-byte pages";
    nvr.shape(3, 0, 0);
    nvr.run(0xC03D, 0x802A, 0x00A6);
    nvr.shape(1, 0, 0);
    nvr.run(0x80D7);
    EXPECT_EQ(nvr.data() & 0x01, 0u) << "the switch waits for a power cycle";
    phy.powerOn();
    nvr.shape(1, 0, 0); // the registers start again from zero
    nvr.run(0x80D7);
    EXPECT_EQ(nvr.data() & 0x01, 1u);

    // Two halves of one 512-byte page, each a program through the buffer: the second keeps the first.
    nvr.shape(4, 0, 3);
    nvr.at(0x200);
    nvr.run(0xC082, 0x0201, 0x0403);
    nvr.at(0x300);
    nvr.run(0xC082, 0x0605, 0x0807);
    EXPECT_EQ(phy.flash()[0x200], 0x01);
    EXPECT_EQ(phy.flash()[0x303], 0x08);
    nvr.shape(3, 0, 0);
    nvr.run(0xC0C7, 0x8094, 0x009A);
    EXPECT_EQ(phy.dataFlash()->chipErases(), 1u);
    EXPECT_EQ(phy.flash()[0x200], 0xFF);

    phy.eraseFails = true;
    phy.flash()[0] = 0;
    nvr.run(0xC0C7, 0x8094, 0x009A);
    EXPECT_EQ(phy.flash()[0], 0) << "a failing erase changes nothing";
    nvr.shape(1, 0, 0);
    nvr.run(0x80D7);
    EXPECT_EQ(nvr.data() & 0x20, 0x20u) << "erase failure in bit 5";
}

} // namespace
