// A 40-gigabit adapter opened with the update tool's flags on a board whose flash the test lays out (SR
// words, bytes placed anywhere in the flash), the device's PCI revision chosen, for the NVM layout and image
// checks.
//
// Where the flash reads and the module engine's operations are not in the table, the fixture installs
// stand-ins: a flash word and a module read take the bytes the firmware would give, the flash at the
// offset; the module update only records what it was given, so a test sees whether and what would have
// been written.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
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

// One call of the recording module update.
struct ModuleUpdateCall {
    u32 module;
    std::vector<u8> data;
};

inline std::vector<ModuleUpdateCall>& RecordedModuleUpdates() {
    static std::vector<ModuleUpdateCall> calls;
    return calls;
}

class QuilloLayoutTest : public testing::Test {
  protected:
    static constexpr u32 kToolFlags = HWA_INIT_FLAGS_UPDATE_TOOL;
    static constexpr u32 kFlashBytes = 0x800000;

    QuilloLayoutTest() : session_{HWA_DEBUG_FLASH | HWA_DEBUG_EEPROM | HWA_DEBUG_FUNCTION_ENTRY} {}
    void TearDown() override { Close(); }

    // The model's default flash with these bank-0 SR words (checksum made good) and these bytes placed.
    static std::vector<u8> Flash(const std::map<u32, u16>& words,
                                 const std::map<u32, std::vector<u8>>& bytes = {}) {
        std::vector<u8> flash = kestrup_test::QuilloFlashWith(words, 32768, kFlashBytes);
        for (const auto& [offset, data] : bytes) {
            std::copy(data.begin(), data.end(), flash.begin() + offset);
        }
        return flash;
    }

    void Open(u16 device, std::optional<std::vector<u8>> flash = {}, u8 revision = 0x03,
              const std::string& keys = "") {
        Close();
        kestrup_test::BoardFunction port = kestrup_test::QuilloPort("quillo", keys, Port().toString());
        port.deviceId = device;
        port.revision = revision;
        port.nvm = std::move(flash);
        ASSERT_TRUE(session_.Install(kestrup_test::QuilloBoardOf(std::move(port)))) << session_.error();
        HWA_DEVICE_LOCATION location{};
        location.Location = HWA_MAKE_LOCATION(0, Port().bus, Port().device, Port().function);
        ASSERT_EQ(HwaInitializeAdapter(location, nullptr, &handle_, kToolFlags), HWA_SUCCESS);
        HWA_ADAPTER_FUNCTIONS& ops = _HwaAdapterOf(handle_)->Functions;
        if (ops.ReadFlash16 == nullptr) {
            ops.ReadFlash16 = ReadFlashWord;
        }
        if (ops.ReadFlashModule == nullptr) {
            ops.ReadFlashModule = ReadModuleFromFlash;
        }
        ops.UpdateFlashModule = RecordModuleUpdate;
        RecordedModuleUpdates().clear();
        (void)Messages();
    }
    // The same, unless the adapter is open already on this device, revision and flash (the transition flag
    // cleared): table tests open once per board.
    void Reopen(u16 device, const std::vector<u8>& flash, u8 revision = 0x03) {
        if (handle_ == nullptr || device != openDevice_ || revision != openRevision_ || flash != openFlash_) {
            ASSERT_NO_FATAL_FAILURE(Open(device, flash, revision));
            openDevice_ = device;
            openRevision_ = revision;
            openFlash_ = flash;
        }
        Interface()->NvmTransitionInProgress = 0;
    }
    void Close() {
        if (handle_ != nullptr) {
            (void)HwaReleaseAdapter(handle_);
            handle_ = nullptr;
        }
        session_.End();
    }

    HWA_QUILLO_ADAPTER_INTERFACE* Interface() const { return _HwaQuilloInterfaceOf(handle_); }
    void SetTransition(bool running) { Interface()->NvmTransitionInProgress = running ? 1 : 0; }
    static hwasim::Bdf Port() { return hwasim::Bdf{0, 3, 0, 0}; }
    static hwasim::quillo::QuilloModel& Model() {
        return dynamic_cast<hwasim::quillo::QuilloModel&>(*hwahost::sim::CurrentMachine().model(Port()));
    }
    static std::vector<std::string> Messages() { return kestrup_test::LibrarySession::Messages(); }
    static bool Said(const std::vector<std::string>& lines, const std::string& text) {
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& l) { return l.find(text) != std::string::npos; });
    }

    HWA_ADAPTER_HANDLE handle_ = nullptr;
    kestrup_test::LibrarySession session_;
    u16 openDevice_ = 0;
    u8 openRevision_ = 0;
    std::vector<u8> openFlash_;

  private:
    static HWA_STATUS ReadFlashWord(HWA_ADAPTER_HANDLE, u32 offset, u16* value) {
        const auto flash = Model().flash();
        if ((u64)offset + 2 > flash.size()) {
            return HWA_FLASH_INDEX_BAD;
        }
        *value = (u16)(flash[offset] | flash[offset + 1] << 8);
        return HWA_SUCCESS;
    }
    static HWA_STATUS ReadModuleFromFlash(HWA_ADAPTER_HANDLE handle, u32 module, u32 offset, u8* buffer,
                                          u32 length) {
        u32 start = 0;
        const HWA_STATUS status = HwaGetFlashModuleOffset(handle, module, &start);
        if (status != HWA_SUCCESS) {
            return status;
        }
        const auto flash = Model().flash();
        if ((u64)start + offset + length > flash.size()) {
            return HWA_FLASH_INDEX_BAD;
        }
        std::memcpy(buffer, flash.data() + start + offset, length);
        return HWA_SUCCESS;
    }
    static HWA_STATUS RecordModuleUpdate(HWA_ADAPTER_HANDLE, u32 module, u32, u8* image, u32 length) {
        RecordedModuleUpdates().push_back({module, std::vector<u8>(image, image + length)});
        return HWA_SUCCESS;
    }
};

} // namespace quillotest
