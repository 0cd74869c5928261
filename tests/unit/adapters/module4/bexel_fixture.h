// A Bexel board on a simulated machine: one or two functions (ports) of the "bexel" model, opened through
// the device layer as the tool and the diagnostics open them.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "bexel/bexel_model.h"
#include "device_api.h"
#include "device_api2.h"
#include "device_i.h"
#include "hwadebug.h"
#include "hwahost/sim.h"
#include "hwasim/machine.h"
#include "module4/bexel_i.h"
#include "test_machine.h"

namespace bexeltest {

inline constexpr u32 kUpdateToolFlags = 0x60000000;
inline constexpr u32 kFullFlags = 0xE0000000;

// EEPROM words of a Bexel image: word 0 and the section lengths decide where the sections start; section 2
// carries the MAC address, the PHY bytes and (when asked) a good checksum.
struct Image {
    // The low seven bits of word 0 place section 1 in units of 4 words, or 8 when bit 7 is set.
    // The default 4 gives 4 * 4 + 1 = 17.
    u16 word0 = 0x0004;
    u16 lengths[4] = {4, 16, 8, 8};
    std::uint8_t mac[6] = {0x00, 0x1B, 0x78, 0x00, 0x10, 0x00};
    std::uint8_t phyType = 8;
    std::uint8_t phyAddress = 0;
    bool signature2 = true;
    bool checksum = true;

    // The section starts the layout gives (sections 1 to 5).
    std::vector<u32> Starts() const {
        // Only the low byte counts. For 0x0085, n is 5 * 2 = 10, and section 1 starts at 4 * 10 +
        // 1 = 41.
        const u32 b = word0 & 0xFF;
        const u32 n = (b & 0x7F) * ((b & 0x80) != 0 ? 2 : 1);
        std::vector<u32> s(5);
        s[0] = 4 * n + 1;
        u32 sum = 0;
        // The starts use the high byte as an extra multiplier, while sum collects the plain low
        // bytes for section 5. With lengths 0x0104, 16, 0x0202, 8 the starts are 17, 17 + 16 * 2 =
        // 49, 49 + 64 = 113 and 113 + 8 * 3 = 137, and sum reaches 88.
        for (int k = 0; k < 3; k++) {
            const u32 l = lengths[k] & 0xFF;
            sum += 4 * l;
            s[k + 1] = s[k] + 4 * l * ((lengths[k] >> 8) + 1);
        }
        // The fourth length enters only the sum: in the same example 88 + 32 = 120 puts section 5
        // at 137 + 120 = 257.
        sum += 4 * (lengths[3] & 0xFF);
        s[4] = s[3] + sum;
        return s;
    }

    std::vector<u16> Words() const {
        std::vector<u16> w(1024, 0xFFFF);
        w[0] = word0;
        const std::vector<u32> s = Starts();
        static constexpr u16 kSignatures[] = {0x5746, 0x5753, 0x414D, 0x4F52, 0x464E};
        for (int k = 0; k < 5; k++) {
            // A damaged table can place a section far past the 1024 words. A first length of
            // 0xFFFF puts section 2 at 261,137, so its header is left out rather than written out
            // of bounds.
            if (s[k] + 2 < w.size()) {
                if (k < 4) {
                    w[s[k] + 1] = lengths[k];
                }
                w[s[k] + 2] = kSignatures[k];
            }
        }
        const u32 s2 = s[1];
        if (s2 + 63 < w.size()) {
            // The default length of 16 makes section 2 exactly 64 words, so this fill ends just
            // before section 3. A shorter length would let it overwrite the headers written above.
            for (u32 i = 3; i < 63; i++) {
                w[s2 + i] = 0;
            }
            // Replaces the good signature from the loop above when a test asks for a bad one.
            w[s2 + 2] = signature2 ? 0x5753 : 0x1234;
            for (int i = 0; i < 3; i++) {
                // The first address byte goes into the high half: the default address becomes
                // 0x001B, 0x7800, 0x1000.
                w[s2 + 5 + i] = static_cast<u16>(mac[2 * i] << 8 | mac[2 * i + 1]);
            }
            w[s2 + 12] = w[s2 + 13] = static_cast<u16>(phyType << 8 | phyType);
            w[s2 + 56] = w[s2 + 57] = static_cast<u16>(phyAddress << 8 | phyAddress);
            // The sum wraps at 16 bits and covers words 0 to 62, so it has to come after every
            // other change to the section. A bad checksum is off by one and so can never match.
            u16 sum = 0;
            for (u32 i = 0; i < 63; i++) {
                sum = static_cast<u16>(sum + w[s2 + i]);
            }
            w[s2 + 63] = checksum ? sum : static_cast<u16>(sum + 1);
        }
        return w;
    }
};

// Bus 5, device 0 and the port as function must agree with the address in Port() and the one
// Model() looks up.
inline HWA_DEVICE_LOCATION Location(u32 port) {
    HWA_DEVICE_LOCATION location{};
    location.Location = HWA_MAKE_LOCATION(0, 5, 0, port);
    return location;
}

inline kestrup_test::BoardFunction Port(u32 port, const std::vector<u16>& words,
                                        const std::string& keys = "") {
    kestrup_test::BoardFunction f;
    f.address = "0000:05:00." + std::to_string(port);
    f.model = "bexel";
    f.vendorId = 0x1678;
    f.deviceId = 0x0711;
    f.subsystemVendorId = 0x1678;
    f.subsystemId = 0x0A01;
    f.revision = 0x01;
    f.extraKeys = keys;
    f.bars = {{0, kestrup_test::BarKind::Mem32, 0x1000, 0xF7D00000ull + 0x10000ull * port}};
    f.nvm = kestrup_test::NvmBytes(words);
    f.nvmFile = "port" + std::to_string(port) + ".nvm";
    return f;
}

// A test calls Boot() first, then OpenOk(), and only then uses Handle(), Adapter() or Word(),
// because booting drops the handles of the previous machine.
class BexelTest : public testing::Test {
  protected:
    void TearDown() override { session_.End(); }

    // A board with ports 0 and 1 over the image, with model keys for both.
    void Boot(const Image& image = {}, const std::string& keys = "") { BootWords(image.Words(), keys); }
    void BootWords(const std::vector<u16>& words, const std::string& keys = "") {
        session_.End();
        handles_[0] = handles_[1] = nullptr;
        kestrup_test::Board board{"bexel", "", {Port(0, words, keys), Port(1, words, keys)}};
        ASSERT_TRUE(session_.Install(board)) << session_.error();
    }

    // Returns the status instead of asserting, so that a test can expect a refusal. The port
    // indexes handles_ and must be 0 or 1.
    HWA_STATUS Open(u32 port = 0, u32 flags = kUpdateToolFlags) {
        handles_[port] = nullptr;
        return HwaInitializeAdapter(Location(port), nullptr, &handles_[port], flags);
    }
    void OpenOk(u32 port = 0, u32 flags = kUpdateToolFlags) { ASSERT_EQ(Open(port, flags), 0u); }

    HWA_ADAPTER_HANDLE Handle(u32 port = 0) const { return handles_[port]; }
    HWA_ADAPTER_STRUCTURE* Adapter(u32 port = 0) const {
        return _HwaHandleToAdapterStructure(handles_[port]);
    }
    HWA_BEXEL_ADAPTER_INTERFACE* Iface(u32 port = 0) const { return _HwaBexelInterfaceOf(Adapter(port)); }

  public:
    // Static and public so that plain functions, such as a progress callback, can reach the model
    // without a fixture object.
    static hwasim::bexel::BexelModel& Model(u32 port = 0) {
        return dynamic_cast<hwasim::bexel::BexelModel&>(
            *hwahost::sim::CurrentMachine().model(hwasim::Bdf{0, 5, 0, static_cast<std::uint8_t>(port)}));
    }

  protected:
    static std::vector<std::string> Messages() { return kestrup_test::LibrarySession::Messages(); }
    static bool Said(const std::vector<std::string>& lines, const std::string& text) {
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& l) { return l.find(text) != std::string::npos; });
    }

    // Reads through the library, unlike eepromWord(), which asks the model directly.
    u16 Word(u32 index, u32 port = 0) const {
        u16 value = 0;
        EXPECT_EQ(HwaReadEeprom16(handles_[port], index, &value), 0u) << "word " << index;
        return value;
    }

    kestrup_test::LibrarySession session_{
        ~(HWA_DEBUG_REGISTER_READ | HWA_DEBUG_REGISTER_WRITE | HWA_DEBUG_KZ_DRIVER)};
    HWA_ADAPTER_HANDLE handles_[2] = {nullptr, nullptr};
};

} // namespace bexeltest
