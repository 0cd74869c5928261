// A 10/100 board ("mirdo" model) on the simulated machine, opened through the device layer as the tool and
// the diagnostics open it: HwaInitializeAdapter reaches module 1, which runs the family's initialisation.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "device_api.h"
#include "device_api2.h"
#include "device_i.h"
#include "hwadebug.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "hwahost/host.h"
#include "hwahost/sim.h"
#include "hwasim/machine.h"
#include "mirdo/mirdo_model.h"
#include "module1/mirdo_i.h"
#include "test_machine.h"

namespace mirdotest {

// Describes a board, installs it on the simulated machine and opens it through the device layer,
// giving tests both the library's view (Adapter, Record) and the hardware's (Model). The order is
// Boot, then Open, then the accessors that depend on handle_. The bus position 0:3:0.0 is written
// separately here, in Location() and in Boot(), and the three must agree.
inline const hwasim::Bdf kBdf{0, 3, 0, 0};
inline constexpr u32 kToolFlags = 0x60000000;
// kToolFlags with bit 31 added.
inline constexpr u32 kTxRxFlags = 0xE0000000;

inline HWA_DEVICE_LOCATION Location() {
    HWA_DEVICE_LOCATION location{};
    location.Location = HWA_MAKE_LOCATION(0, 3, 0, 0);
    return location;
}

// The EEPROM words of a board: the station address 00-11-22-33-44-55, word 3 as given, the rest 0xFFFF
// but the checksum in the last word.
inline std::vector<u16> EepromImage(std::size_t words, u16 word3 = 0,
                                    std::vector<std::pair<u32, u16>> extra = {}) {
    // The image needs at least five words, or the checksum would overwrite word 3. An extra entry
    // for the last word is lost to the checksum too.
    std::vector<u16> w(words, 0xFFFF);
    w[0] = 0x1100;
    w[1] = 0x3322;
    w[2] = 0x5544;
    w[3] = word3;
    for (const auto& [index, value] : extra)
        w[index] = value;
    u16 sum = 0;
    for (std::size_t i = 0; i + 1 < words; ++i)
        sum = u16(sum + w[i]);
    // The 16-bit wrap makes the whole image sum to 0xBABA: a sum of 0xC000 gives 0xFABA, and both
    // add up to 0x1BABA, cut to 0xBABA.
    w[words - 1] = u16(0xBABA - sum);
    return w;
}

// A broadcast frame of `length` bytes filled with `fill`.
inline std::vector<u8> Frame(u32 length, u8 fill) {
    std::vector<u8> f(length, fill);
    for (u32 i = 0; i < 6 && i < length; ++i)
        f[i] = 0xFF;
    return f;
}

struct BoardSpec {
    u16 device = 0x7A1C; // variant 6
    u8 revision = 0x10;
    u16 subsystemVendor = 0x6E2B;
    u16 subsystem = 0x9769;
    std::string keys = "";
    std::string sections = ""; // machine sections before the function ([memory] ...)
    // An empty optional leaves the NVM contents and file out of the board description.
    std::optional<std::vector<u16>> words = EepromImage(256);
};

class MirdoTest : public testing::Test {
  protected:
    void TearDown() override { session_.End(); }

  public:
    void Boot(const BoardSpec& spec = {}) {
        kestrup_test::BoardFunction f;
        f.address = "0000:03:00.0";
        f.model = "mirdo";
        f.vendorId = 0x6E2B;
        f.deviceId = spec.device;
        f.revision = spec.revision;
        f.subsystemVendorId = spec.subsystemVendor;
        f.subsystemId = spec.subsystem;
        f.classCode = 0x020000;
        f.extraKeys = spec.keys;
        if (spec.words) {
            f.nvm = kestrup_test::NvmBytes(*spec.words);
            f.nvmFile = "board.nvm";
        }
        session_.End();
        handle_ = nullptr;
        // A failed assertion leaves only Boot, not the calling test, which goes on with a null
        // handle_.
        ASSERT_TRUE(session_.Install(kestrup_test::Board{"mirdo-board", spec.sections, {f}})) << session_.error();
    }

    HWA_STATUS Open(u32 flags = kToolFlags) {
        handle_ = nullptr;
        return HwaInitializeAdapter(Location(), nullptr, &handle_, flags);
    }

    // Works on handle_, so it needs a successful Open(). Tests that create an adapter through a
    // node list do not set handle_ and use the node's own handle.
    HWA_ADAPTER_STRUCTURE* Adapter() const { return _HwaHandleToAdapterStructure(handle_); }
    HWA_MIRDO_ADAPTER_INTERFACE* Record() const { return _HwaMirdoGetInterface(Adapter()); }
    static hwasim::Machine& Machine() { return hwahost::sim::CurrentMachine(); }
    static hwasim::mirdo::MirdoModel& Model() {
        // Looked up on each call, so it follows the latest Boot. A reference kept across a Boot
        // refers to the former machine's model, and a model of another type makes the cast throw.
        return dynamic_cast<hwasim::mirdo::MirdoModel&>(*Machine().model(kBdf));
    }
    static std::vector<std::string> Messages() { return kestrup_test::LibrarySession::Messages(); }
    static bool Contains(const std::vector<std::string>& lines, const std::string& text) {
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& l) { return l.find(text) != std::string::npos; });
    }

    HWA_ADAPTER_HANDLE handle_ = nullptr;
    // Register accesses and driver messages are masked out of the debug output, so tests cannot
    // look for them in Messages().
    kestrup_test::LibrarySession session_{
        HWA_DEBUG_ALL & ~(HWA_DEBUG_REGISTER_READ | HWA_DEBUG_REGISTER_WRITE | HWA_DEBUG_KZ_DRIVER)};
};

} // namespace mirdotest
