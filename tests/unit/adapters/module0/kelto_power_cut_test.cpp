// Power lost after program/erase cycles of the platform hub's NVM update (two words and the
// checksum, committed into the other flash bank): the next power-on finds one valid bank holding the old
// or the new image with the board's MAC address, and the update run again completes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "device_api.h"
#include "device_api2.h"
#include "kelto_fixture.h"
#include "scratch.h"

namespace kelto_power_cut_test {

using Bytes = std::vector<std::uint8_t>;
using hwasim::gbe::HubRegionView;

constexpr unsigned kBankWords = 2048;

class KeltoPowerCut : public keltotest::KeltoTest {
  protected:
    // The update: two words written and the checksum updated (the commit into the other bank).
    HWA_STATUS Update() {
        HWA_STATUS status = HwaWriteEeprom16(handle_, 0x05, 0x0064);
        if (status == 0u) {
            status = HwaWriteEeprom16(handle_, 0x66, 0xD304);
        }
        return status != 0u ? status : HwaUpdateEepromChecksum(handle_);
    }
    // The board with the NVM file `nvm` and further model keys.
    void PowerOn(const Bytes& nvm, const std::string& keys = "") { BootHubImage(0xC93E, nvm, keys); }
    // The NVM file as the machine leaves it; the machine stops.
    Bytes PowerOff() {
        Machine().flush();
        Bytes bytes = kestrup_test::ReadBytes(session_.dir() / "board.nvm");
        Stop();
        return bytes;
    }
    // The words of the bank a power-on loads (none without a valid bank or with a bad checksum).
    static std::vector<u16> Loaded(const Bytes& flash) {
        const HubRegionView region{flash.data(), flash.size()};
        const int bank = region.validBank();
        if (bank < 0 || region.checksum(unsigned(bank)) != 0xBABA) {
            return {};
        }
        std::vector<u16> words(kBankWords);
        for (unsigned w = 0; w < kBankWords; w++) {
            words[w] = region.word(unsigned(bank), w);
        }
        return words;
    }
};

TEST_F(KeltoPowerCut, ACutCommitLeavesTheOldOrTheNewImage) {
    const Bytes old = hwasim::gbe::BuildHubImage({});
    const std::vector<u16> oldWords = Loaded(old);
    ASSERT_FALSE(oldWords.empty());
    PowerOn(old);
    ASSERT_EQ(Open(), 0u);
    u8 mac[6] = {};
    ASSERT_EQ(HwaReadAdapterMacAddress(handle_, mac), 0u);
    ASSERT_EQ(Update(), 0u);
    const unsigned cycles = unsigned(Hub().modifyingCycles());
    const std::vector<u16> newWords = Loaded(PowerOff());
    ASSERT_FALSE(newWords.empty());
    ASSERT_NE(newWords, oldWords);

    // Cycle 1 erases the other bank, 2 to 1025 program it, 1026 marks it valid and 1027 retires the old
    // one. A cut pair of runs takes about a second, so the program cycles between the first and the last
    // few (where a power-on still finds the old bank alone valid) are cut every 64th.
    unsigned cut = 0, invalid = 0, unrecoverable = 0, macLost = 0;
    for (unsigned n = 1; n <= cycles; n++) {
        if (n > 3 && n % 64 != 0 && n + 4 < cycles) {
            continue;
        }
        cut++;
        SCOPED_TRACE("power lost after cycle " + std::to_string(n) + " of " + std::to_string(cycles));
        PowerOn(old, "power_loss_after = " + std::to_string(n));
        EXPECT_EQ(Open(), 0u);
        (void)Update();
        EXPECT_TRUE(Hub().powerLost());
        const Bytes cut = PowerOff();
        const std::vector<u16> found = Loaded(cut);
        const bool whole = found == oldWords || found == newWords;
        invalid += whole ? 0 : 1;
        EXPECT_TRUE(whole) << "neither the old nor the new image";

        PowerOn(cut);
        u8 read[6] = {};
        const bool opened = Open() == 0u;
        const bool macKept = opened && HwaReadAdapterMacAddress(handle_, read) == 0u &&
                             std::memcmp(read, mac, sizeof mac) == 0;
        const bool ran = opened && Update() == 0u && HwaVerifyEepromChecksum(handle_) == 0u;
        const bool recovered = ran && Loaded(PowerOff()) == newWords;
        unrecoverable += recovered ? 0 : 1;
        macLost += macKept ? 0 : 1;
        EXPECT_TRUE(recovered);
        EXPECT_TRUE(macKept);
    }
    std::printf("gigabit hub commit: %u of %u cycles cut, %u invalid after the cut, %u unrecoverable, %u MAC "
                "records lost\n",
                cut, cycles, invalid, unrecoverable, macLost);
    EXPECT_GE(cycles, 1027u);
    EXPECT_EQ(invalid, 0u);
    EXPECT_EQ(unrecoverable, 0u);
    EXPECT_EQ(macLost, 0u);
}

} // namespace kelto_power_cut_test
