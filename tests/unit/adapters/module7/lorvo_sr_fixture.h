// An adapter opened as the update tool opens it, for the tests of the shadow-RAM, MAC-address and PFA
// operations: the model's shadow RAM at hand, the messages printed so far, and the check that an operation
// gave back what it claimed.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "device_api2.h"
#include "lorvo_fixture.h"
#include "module7/lorvo_eeprom.h"
#include "module7/lorvo_flash.h"

namespace lorvotest {

class LorvoToolOpenTest : public LorvoTest {
  protected:
    // The tool's open: on the register mailbox (revision 2) or on the tools rings (revision 0).
    void ToolOpen(const std::string& keys = "", u8 revision = 2, u32 flags = kUpdateToolFlags) {
        Boot(keys, revision);
        ASSERT_EQ(Open(flags), HWA_SUCCESS);
        Model().clearCommands();
        log_.clear();
        (void)Messages();
    }
    // The tool's open of a board whose flash holds `flash`.
    void ToolOpenFlash(std::vector<std::uint8_t> flash, const std::string& keys = "", u8 revision = 2) {
        kestrup_test::BoardFunction port = kestrup_test::LorvoPort("lorvo", keys);
        port.revision = revision;
        port.nvm = std::move(flash);
        port.nvmFile = "flash.bin";
        Stop();
        ASSERT_TRUE(session_.Install(kestrup_test::Board{"lorvo", "", {port}})) << session_.error();
        ASSERT_EQ(Open(kUpdateToolFlags), HWA_SUCCESS);
        Model().clearCommands();
        log_.clear();
        (void)Messages();
    }
    static std::vector<u16>& Sr() { return Model().shadowRam(); }
    // Whether the library printed `text` (its line, without the newline) since the open.
    bool Printed(std::string text) {
        const std::vector<std::string> lines = Messages();
        log_.insert(log_.end(), lines.begin(), lines.end());
        if (!text.empty() && text.back() == '\n') {
            text.pop_back();
        }
        return Said(log_, text);
    }
    // The flash's bytes as the model holds them.
    static std::vector<std::uint8_t> Flash() {
        const std::span<std::uint8_t> flash = Model().flash();
        return {flash.begin(), flash.end()};
    }
    // Nothing of an operation's brackets is left behind.
    void ExpectBracketsGiven() {
        EXPECT_EQ(Interface()->ToolsQueueRefCount, 0);
        EXPECT_EQ(Interface()->FlashOwnershipHeld, 0);
    }

    std::vector<std::string> log_;
};

} // namespace lorvotest
