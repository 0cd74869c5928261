// A 40-gigabit adapter opened through the device layer on the family's test board, as a program opens it
// (the update tool's flags unless a test asks for others), with the model behind it and the library's
// messages captured.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "device_api.h"
#include "device_i.h"
#include "hwadebug.h"
#include "hwahost/sim.h"
#include "hwasim/machine.h"
#include "hwastatus.h"
#include "module5/quillo_i.h"
#include "module5/shared/quillo_devids.h"
#include "quillo/quillo.h"
#include "quillo_board.h"
#include "test_machine.h"

namespace quillotest {

// Puts a simulated board at one fixed port, opens the adapter on it and keeps the handle, so a
// test can drive the library through handle_ and look at the same device from behind through
// Model. Open and TearDown both go through Close, which releases the adapter and ends the session,
// so a test may open repeatedly without releasing anything itself. The static helpers look up the
// current machine, so they need a successful Open first.
class QuilloOpenAdapterTest : public testing::Test {
  protected:
    static constexpr u32 kToolFlags = HWA_INIT_FLAGS_UPDATE_TOOL;

    explicit QuilloOpenAdapterTest(HWA_DEBUG_MASK messages) : session_{messages} {}
    void TearDown() override { Close(); }

    // A fresh board with the given keys (and flash image), the adapter opened with `flags`.
    void Open(const std::string& keys = "", std::optional<std::vector<u8>> nvm = {},
              u16 device = QUILLO_DEV_ID_NVM_CONFIG_A, u32 flags = kToolFlags) {
        Close();
        kestrup_test::BoardFunction port = kestrup_test::QuilloPort("quillo", keys, Port().toString());
        port.deviceId = device;
        port.nvm = std::move(nvm);
        // A failed assertion returns from Open only, not from the test, so callers wrap Open in
        // ASSERT_NO_FATAL_FAILURE.
        ASSERT_TRUE(session_.Install(kestrup_test::QuilloBoardOf(std::move(port)))) << session_.error();
        HWA_DEVICE_LOCATION location{};
        location.Location = HWA_MAKE_LOCATION(0, Port().bus, Port().device, Port().function);
        ASSERT_EQ(HwaInitializeAdapter(location, nullptr, &handle_, flags), HWA_SUCCESS);
        // The open sends commands of its own; dropping them here lets CommandsOf count just those
        // the test causes.
        Model().clearCommands();
        (void)Messages();
    }
    void Close() {
        // The release needs the simulated device, so it comes before the session ends. Clearing
        // the handle makes a second Close skip the release.
        if (handle_ != nullptr) {
            (void)HwaReleaseAdapter(handle_);
            handle_ = nullptr;
        }
        session_.End();
    }

    static hwasim::Bdf Port() { return hwasim::Bdf{0, 3, 0, 0}; }
    HWA_QUILLO_ADAPTER_INTERFACE* Interface() const { return _HwaQuilloInterfaceOf(handle_); }
    s32 ToolsReferences() const { return Interface()->head.access.ToolsAqReferences; }
    static hwasim::quillo::QuilloModel& Model() {
        // The cast to a reference throws if the model at the port is of another family.
        return dynamic_cast<hwasim::quillo::QuilloModel&>(*hwahost::sim::CurrentMachine().model(Port()));
    }
    static std::vector<hwasim::quillo::CommandRecord> CommandsOf(u16 opcode) {
        std::vector<hwasim::quillo::CommandRecord> out;
        for (const hwasim::quillo::CommandRecord& c : Model().commands()) {
            if (c.opcode == opcode) {
                out.push_back(c);
            }
        }
        return out;
    }
    static u16 Get16(const hwasim::quillo::CommandRecord& c, unsigned byte) {
        // Descriptor fields are little-endian: bytes 0x34, 0x12 give 0x1234. Get32 puts the word
        // two bytes further on in the upper half.
        return (u16)(c.descriptor[byte] | c.descriptor[byte + 1] << 8);
    }
    static u32 Get32(const hwasim::quillo::CommandRecord& c, unsigned byte) {
        return (u32)Get16(c, byte) | (u32)Get16(c, byte + 2) << 16;
    }
    static std::vector<std::string> Messages() { return kestrup_test::LibrarySession::Messages(); }
    static bool Said(const std::string& text) {
        const auto lines = Messages();
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& l) { return l.find(text) != std::string::npos; });
    }

    HWA_ADAPTER_HANDLE handle_ = nullptr;
    kestrup_test::LibrarySession session_;
};

} // namespace quillotest
