// Link modes of the t101 and t102 (read from and written to the auto-negotiation control registers, with
// their names) and forcing flash access by registers, against the model.
#include <string>
#include <vector>

#include "device_api.h"
#include "device_api2.h"
#include "device_api_testcfg.h"
#include "hwahost/sim.h"
#include "hwastatus.h"
#include "module3/shared/tundro_regs.h"
#include "module3/tundro_linkmode.h"
#include "tundro_fixture.h"

namespace tundrotest {
namespace {

// Puts link modes into the AUTOC and AUTOC2 registers and checks the code and name the library
// reads from them, then sets modes by code and checks the registers and the order of writes. Start
// boots and opens a chip and must come before the register helpers, which go through the open
// handle. Writes takes its answer from the access trace, so a test clears the trace just before
// the call it examines. The last two tests leave link modes and check how the flash is reached
// through the registers.
class TundroLinkMode : public TundroTest {
  protected:
    void Start(const std::string& chip, u32 flags = kUpdateToolFlags) {
        Boot(chip);
        ASSERT_EQ(Open(flags), 0u);
    }
    void Write(u32 offset, u32 value) { ASSERT_EQ(HwaWriteMacRegister32(handle_, offset, value), 0u); }
    // Uses EXPECT where Write uses ASSERT, because a fatal assertion can't be used in a function
    // that returns a value. After a failed read the result is the 0 set here unless the call
    // changed it.
    u32 Read(u32 offset) {
        u32 value = 0;
        EXPECT_EQ(HwaReadMacRegister32(handle_, offset, &value), 0u);
        return value;
    }
    // The values written to a register since the trace was cleared.
    std::vector<u32> Writes(u32 offset) {
        std::vector<u32> values;
        // The filter still lets reads of the register through, so they are dropped one by one and
        // the values keep the order in which they were written.
        for (const kestrup_test::TraceAccess& a : kestrup_test::TraceAccesses({.bar = 0, .offset = offset})) {
            if (a.write()) {
                values.push_back(u32(a.value));
            }
        }
        return values;
    }
};

// The code depends on the chip and on both registers. AUTOC 0 is mode 10 on the t101 but 14 on the
// t102, and on the t102 0x6000 is mode 18 with 0x10000 in AUTOC2 but unknown with 0x30000. A
// combination without a mode gives code 0, which has the name "Unknown".
TEST_F(TundroLinkMode, ModesAreReadWithTheirNames) {
    struct Case {
        const char* chip;
        u32 autoc, autoc2;
        u32 code;
        const char* name;
    };
    const Case cases[] = {
        {"t101", 0x0000, 0, 10, "BX 1gb"},
        {"t102", 0x0000, 0, 14, "SFI 1gb"},
        {"t102", 0x6000, 0x30000, 0, "Unknown"},
        {"t102", 0x6000, 0x10000, 18, "XFI 10gb Serial No Backplane AN"},
        {"t101", 0x2100, 0, 7, "CX4 10gb No AN"},
        {"t102", 0x2180, 0, 0, "Unknown"},
        {"t101", 0xC280, 0, 9, "KX/KX4 1g/10g with Clause 37 1gb AN "},
        {"t101", 0x6000, 0x20000, 0, "Unknown"}, // the serial modes are not the t101's
        {"t102", 0xE280, 0, 21, "KR/KX4/KX/SGMII 100mb/1gb/10gb"},
        {"t102", 0xE280, 0x20000, 0, "Unknown"},
        {"t102", 0xA200, 0, 22, "SGMII KX 100mb/1gb"},
        {"t102", 0x4200, 0, 25, "KX/BX 1gb with Clause 37 AN"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.chip) + " " + std::to_string(c.autoc) + "/" + std::to_string(c.autoc2));
        Start(c.chip);
        Write(TUNDRO_AUTOC2, c.autoc2);
        Write(TUNDRO_AUTOC, c.autoc);
        const u32 code = _HwaTundroGetLinkMode(handle_);
        EXPECT_EQ(code, c.code);
        ASSERT_NE(HwaGetLinkModeName(code), nullptr);
        EXPECT_STREQ(HwaGetLinkModeName(code), c.name);
    }
    // Without a handle the read gives 0, the same as an unknown mode, while the setter returns a
    // status.
    EXPECT_EQ(_HwaTundroGetLinkMode(nullptr), 0u);
    EXPECT_EQ(_HwaTundroSetLinkMode(nullptr, 16), HWA_ADAPTER_HANDLE_INVALID);
}

TEST_F(TundroLinkMode, EverySupportedModeReadsBackAsSet) {
    struct Case {
        const char* chip;
        std::vector<u32> supported;
    };
    const Case cases[] = {
        {"t101", {6, 7, 8, 9, 10, 11, 12, 13}},
        {"t102", {6, 7, 22, 23, 24, 25, 14, 15, 16, 17, 18, 19, 20, 21, 12}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chip);
        Start(c.chip);
        // The call gets no buffer size, so the buffer must hold the maximum number of modes. It is
        // then cut to the returned count, and the comparison covers the order too: the t102's list
        // isn't ascending.
        std::vector<u32> modes(HWA_TUNDRO_SUPPORTED_LINK_MODES_MAX, 0);
        u32 count = 0;
        ASSERT_EQ(_HwaTundroGetSupportedLinkMode(handle_, modes.data(), &count), 0u);
        modes.resize(count);
        EXPECT_EQ(modes, c.supported);
        for (const u32 code : modes) {
            SCOPED_TRACE(code);
            EXPECT_NE(HwaGetLinkModeName(code), nullptr);
            // From registers holding every bit of the mode fields.
            Start(c.chip);
            // A setter that only added bits would fail from here. Mode 14 of the t102, for
            // example, needs these AUTOC bits to be 0, so each field it doesn't use has to be
            // cleared.
            Write(TUNDRO_AUTOC, 0xE380);
            Write(TUNDRO_AUTOC2, 0x30000);
            ASSERT_EQ(_HwaTundroSetLinkMode(handle_, code), 0u);
            EXPECT_EQ(_HwaTundroGetLinkMode(handle_), code);
        }
    }
    Start("t104");
    std::vector<u32> modes(HWA_TUNDRO_SUPPORTED_LINK_MODES_MAX, 0);
    // Starts at 7 to show that the refusal also sets the count to 0.
    u32 count = 7;
    EXPECT_EQ(_HwaTundroGetSupportedLinkMode(handle_, modes.data(), &count), HWA_FEATURE_NOT_SUPPORTED);
    EXPECT_EQ(count, 0u);
}

TEST_F(TundroLinkMode, SettingWritesTheSecondRegisterFirstAndRestarts) {
    Start("t102");
    // Clears the serial field first, so the SFI value checked below must come from the call. The
    // trace is cleared after this write to keep it out of the list.
    Write(TUNDRO_AUTOC2, 0);
    hwahost::sim::ClearTrace();
    ASSERT_EQ(_HwaTundroSetLinkMode(handle_, 16), 0u);
    // 0x42A8 is written before 0x42A0, which gets the restart bit; the pipeline restart writes it again.
    std::vector<kestrup_test::TraceAccess> writes;
    for (const kestrup_test::TraceAccess& a : kestrup_test::TraceAccesses({.bar = 0})) {
        if (a.write() && (a.offset == TUNDRO_AUTOC || a.offset == TUNDRO_AUTOC2)) {
            writes.push_back(a);
        }
    }
    // Fatal, because the checks below index into the list.
    ASSERT_GE(writes.size(), 3u);
    EXPECT_EQ(writes[0].offset, TUNDRO_AUTOC2);
    EXPECT_EQ(writes[0].value & TUNDRO_AUTOC2_10G_SERIAL_MASK, TUNDRO_AUTOC2_10G_SFI);
    EXPECT_EQ(writes[1].offset, TUNDRO_AUTOC);
    // 0x7000 is the link mode 0x6000 together with the restart bit 0x1000.
    EXPECT_EQ(writes[1].value & 0xF000u, 0x7000u);
    EXPECT_GE(Writes(TUNDRO_AUTOC).size(), 3u) << "the link pipeline restarted";

    // A second change starts from the saved settings, not from the register.
    const u32 saved = Hw()->mac.saved_autoneg_ctrl;
    // Changes the register behind the library's back. If the setter started from the register,
    // these bits could turn up in the results below, which are worked out from the saved value
    // alone.
    Model().registers().poke(TUNDRO_AUTOC, 0x00000E00u);
    ASSERT_EQ(_HwaTundroSetLinkMode(handle_, 24), 0u);
    EXPECT_EQ(Hw()->mac.saved_autoneg_ctrl, (saved & ~TUNDRO_AUTOC_LMS_MASK) | 0x200u);
    // The restart bit belongs to the write and not to the settings, so it is masked out before the
    // comparison.
    EXPECT_EQ(Read(TUNDRO_AUTOC) & ~TUNDRO_AUTOC_AN_RESTART, (saved & ~TUNDRO_AUTOC_LMS_MASK) | 0x200u);

    // A code outside the table: link-mode select 0 and the restart bit.
    ASSERT_EQ(_HwaTundroSetLinkMode(handle_, 99), 0u);
    EXPECT_EQ(Read(TUNDRO_AUTOC) & (TUNDRO_AUTOC_LMS_MASK | TUNDRO_AUTOC_AN_RESTART), TUNDRO_AUTOC_AN_RESTART);

    // The t101 has no second register to write.
    Start("t101");
    hwahost::sim::ClearTrace();
    ASSERT_EQ(_HwaTundroSetLinkMode(handle_, 8), 0u);
    EXPECT_TRUE(Writes(TUNDRO_AUTOC2).empty());
    // One write, where the t102 needed at least three: here the pipeline isn't restarted
    // afterwards.
    EXPECT_EQ(Writes(TUNDRO_AUTOC).size(), 1u);
}

TEST_F(TundroLinkMode, ForcingFlashByRegistersLeavesTheConfigurationWindow) {
    constexpr u32 kConfigWindowFlags = kUpdateToolFlags | HWA_INIT_FLAG_ROUTE_CONFIG_WINDOW;
    Start("t104", kConfigWindowFlags);
    // The switch proves something only if register access starts on the configuration route.
    ASSERT_EQ(RegisterRoute(), "config");
    // A copy, since the call changes the adapter's own record. Afterwards the flash's identity and
    // sizes must be unchanged, while the window must lie 0x20000 into BAR 0.
    const HWA_FLASH_INFO before = Adapter()->FlashInfo;
    ASSERT_NE(before.MappedWindow, nullptr);
    ASSERT_EQ(HwaForceAccessToFlashByRegisters(handle_, kConfigWindowFlags), 0u);
    EXPECT_EQ(RegisterRoute(), "window");
    const HWA_FLASH_INFO& after = Adapter()->FlashInfo;
    EXPECT_NE(after.MappedWindow, nullptr);
    EXPECT_EQ(after.FlashSize, before.FlashSize);
    EXPECT_EQ(after.ChipSize, before.ChipSize);
    EXPECT_EQ(after.FlashId, before.FlashId);
    EXPECT_EQ(after.WindowPhysicalAddress, BarBase(0) + 0x20000);
    // Placed straight into the model's flash, so reading it back through the library shows that
    // the new window really reaches the flash.
    Model().flashMemory()[0x40] = 0x6B;
    u8 byte = 0;
    EXPECT_EQ(HwaReadFlash8(handle_, 0x40, &byte), 0u);
    EXPECT_EQ(byte, 0x6B);
    EXPECT_EQ(_HwaTundroForceAccessToFlashByRegisters(nullptr, 0), HWA_PARAMETER_INVALID);
}

TEST_F(TundroLinkMode, TheBaseDriverKeepsTheFlashBehindTheRegisters) {
    Start("t102");
    u32 offset = 0;
    // The public call refuses on the route opened here, so the offset itself is checked through
    // the inner function.
    EXPECT_EQ(HwaGetBaseDriverFlashOffset(handle_, &offset), HWA_NOT_IMPLEMENTED) << "only on the base-driver route";
    EXPECT_EQ(_HwaTundroGetBaseDriverFlashOffset(handle_, &offset), 0u);
    EXPECT_EQ(offset, HWA_TUNDRO_BASE_DRIVER_FLASH_OFFSET);
    EXPECT_EQ(_HwaTundroGetBaseDriverFlashOffset(handle_, nullptr), HWA_PARAMETER_INVALID);
}

} // namespace
} // namespace tundrotest
