// What the open learns from the controller: the capability lists (with the retry at the size the firmware
// names), the flash window with its identification and size, and the receive-control path with the PF
// filter control.
#include <algorithm>
#include <cstring>

#include "module5/quillo_flash.h"
#include "module5/shared/quillo_rx_ctl.h"
#include "quillo_access_fixture.h"

namespace {

using namespace quillotest;

class QuilloDiscovery : public QuilloGlueTest {};

// The parser's edge cases through the firmware's own answer: SR-IOV with number 2 stays off, pin 30 is
// printed but not stored, an FCoE-capable PF is noticed once and left 0, and PF 5 of eight functions on four
// ports is partition 2 of 2.
TEST_F(QuilloDiscovery, CapabilitiesFromTheFirmware) {
    ASSERT_NO_FATAL_FAILURE(
        StartGlueWithQueue("pf_id = 5\npf_count = 8\n"
                           "function_caps = [[18, 2, 0, 0], [98, 1, 0, 30], [97, 1, 0, 29], "
                           "[33, 1, 0, 0], [0x1234, 7, 8, 9]]"));
    EXPECT_EQ(_HwaQuilloDiscoverCapabilities(handle(), TRUE), HWA_SUCCESS);
    EXPECT_EQ(glueHw()->dev_caps.valid_functions, 0xFFu);
    EXPECT_EQ(glueHw()->num_ports, 4);
    EXPECT_EQ(glueHw()->partition_id, 2);
    EXPECT_EQ(glueHw()->num_partitions, 2);
    EXPECT_EQ(_HwaQuilloDiscoverCapabilities(handle(), FALSE), HWA_SUCCESS);
    const quillo_capabilities& pf = glueHw()->func_caps;
    EXPECT_EQ(pf.sr_iov_1_1, 0);
    EXPECT_EQ(pf.led[29], 1);
    EXPECT_EQ(pf.fcoe, 0);
    EXPECT_EQ(pf.rss, 1);
    const std::vector<std::string> said = Messages();
    EXPECT_TRUE(Said(said, "HW Capability: SDP - PIN 30"));
    EXPECT_EQ(std::count(std::begin(pf.sdp), std::end(pf.sdp), 1), 0);
    int fcoe = 0;
    for (const std::string& line : said) {
        fcoe += line.find("device is FCoE capable") != std::string::npos;
    }
    EXPECT_EQ(fcoe, 1);
    EXPECT_EQ(CommandsOf(0x000A).size(), 1u);
    EXPECT_EQ(CommandsOf(0x000A)[0].set, AqSet::Tools);
    EXPECT_TRUE(ToolsParked()) << "the queue is given back";
}

// A list longer than the first buffer: one retry with the size the firmware asked for; a list the firmware
// cannot send in any buffer fails after that one retry.
TEST_F(QuilloDiscovery, CapabilitiesRetryWithTheNeededSize) {
    std::string records = "derived_caps = false\ndevice_caps = [";
    for (int i = 0; i < 64; i++) {
        records += (i != 0 ? ", [" : "[") + std::to_string(0x300 + i) + ", 1, 0, 0]";
    }
    records += ", [1, 3, 0, 0]]";
    ASSERT_NO_FATAL_FAILURE(StartGlueWithQueue(records));
    EXPECT_EQ(_HwaQuilloDiscoverCapabilities(handle(), TRUE), HWA_SUCCESS);
    const std::vector<CommandRecord> sent = CommandsOf(0x000B);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].dataLength, 1536);
    EXPECT_EQ(sent[1].dataLength, 65 * 32);
    EXPECT_EQ(glueHw()->dev_caps.switch_mode, 3u) << "the last record is read";

    Model().clearCommands();
    for (int i = 0; i < 100; i++) {
        Model().capabilities(0x000B).push_back({.id = (u16)(0x400 + i)});
    }
    EXPECT_EQ(_HwaQuilloDiscoverCapabilities(handle(), TRUE), HWA_ADMIN_QUEUE_COMMAND_FAILED);
    EXPECT_EQ(CommandsOf(0x000B).size(), 1u) << "a retry larger than the queue's buffers is not sent";
    EXPECT_TRUE(ToolsParked());
}

struct FlashCase {
    const char* name;
    const char* keys;
    u16 chipId;     // the FLASHID lookup's answer (0xFDFD: none)
    u32 chipSize;   // identified size
    u32 mappedSize; // mapped and reported
    u64 window;     // physical address, 0 when not exposed
    u32 barCode;    // bits 8:6 of the BAR control afterwards
};

// The flash at open: located, identified by FLASHID, sized by the part or the BAR window, mapped.
TEST_F(QuilloDiscovery, FlashIsLocatedIdentifiedAndMapped) {
    const FlashCase cases[] = {
        {"a known part", "", 0x20BB, 0x800000, 0x400000, kestrup_test::kQuilloFlashWindow, 6},
        {"an unknown id takes the BAR size", "flash_id = 0x1234", 0xFDFD, 0x400000, 0x400000,
         kestrup_test::kQuilloFlashWindow, 6},
        {"8 MB of window sit after 8 MB", "register_bar_bytes = \"16M\"", 0x20BB, 0x800000, 0x800000,
         kestrup_test::kQuilloBar0 + 0x800000, 7},
        {"protected flash mode", "flash_window = false", 0x20BB, 0x800000, 0x400000, 0, 6},
    };
    for (const FlashCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(StartGlue(c.keys));
        _HwaQuilloStoreFlashAddress(handle());
        _HwaQuilloSetupSerialFlashInterface(handle());
        EXPECT_EQ(_HwaQuilloMapAndIdFlash(handle()), HWA_SUCCESS);
        const HWA_FLASH_INFO& flash = adapter_->FlashInfo;
        EXPECT_EQ(flash.FlashId, 0xFEFE);
        EXPECT_EQ(flash.FamilyWord1, c.chipId);
        EXPECT_EQ(flash.ChipSize, c.chipSize);
        EXPECT_EQ(flash.WindowPhysicalAddress, c.window);
        EXPECT_EQ((Model().peek(0xBE484) >> 6) & 7, c.barCode);
        EXPECT_EQ(flash.PreAccessHook, _HwaQuilloSerialFlashPreAccess);
        u32 size = 0;
        u16 id = 0;
        HWA_FLASH_INFO copy{};
        if (c.window != 0) {
            EXPECT_NE(flash.MappedWindow, nullptr);
            EXPECT_EQ(flash.FlashSize, c.mappedSize);
            EXPECT_EQ(_HwaQuilloGetFlashSize(handle(), &size), HWA_SUCCESS);
            EXPECT_EQ(size, c.mappedSize);
            EXPECT_EQ(_HwaQuilloGetFlashId(handle(), &id), HWA_SUCCESS);
            EXPECT_EQ(id, 0xFEFE);
            EXPECT_EQ(_HwaQuilloGetFlashInfoStructure(handle(), &copy), HWA_SUCCESS);
            EXPECT_EQ(copy.ChipSize, c.chipSize);
            // The window shows the flash: the image's first SR word.
            EXPECT_EQ(HwaReadMemory8(flash.MappedWindow), Model().flash()[0]);
            EXPECT_EQ(_HwaQuilloMapAndIdFlash(handle()), HWA_SUCCESS) << "a mapped window stays";
        } else {
            EXPECT_EQ(flash.MappedWindow, nullptr);
            EXPECT_TRUE(Said(Messages(), "Flash was not mapped, as it is not exposed on BAR0/1."));
            EXPECT_EQ(_HwaQuilloGetFlashSize(handle(), &size), HWA_FLASH_DOES_NOT_EXIST);
            EXPECT_EQ(_HwaQuilloGetFlashId(handle(), &id), HWA_FLASH_NOT_MAPPED);
            EXPECT_EQ(_HwaQuilloGetFlashInfoStructure(handle(), &copy), HWA_FLASH_NOT_MAPPED);
        }
        StopGlue();
    }
}

// On the first generation a part smaller than the window makes the window follow it: code 5 for 2 MB,
// with the address worked out again and 2 MB mapped.
TEST_F(QuilloDiscovery, WindowIsAlignedToASmallerPart) {
    ASSERT_NO_FATAL_FAILURE(StartGlue("flash_bytes = \"2M\"\nflash_id = 0x9D14"));
    _HwaQuilloStoreFlashAddress(handle());
    EXPECT_EQ(_HwaQuilloMapAndIdFlash(handle()), HWA_SUCCESS);
    EXPECT_EQ(adapter_->FlashInfo.FamilyWord1, 0x9D14);
    EXPECT_EQ(adapter_->FlashInfo.ChipSize, 0x200000u);
    EXPECT_EQ((Model().peek(0xBE484) >> 6) & 7, 5u);
    EXPECT_EQ(adapter_->FlashInfo.FlashSize, 0x200000u);
    EXPECT_EQ(adapter_->FlashInfo.WindowPhysicalAddress, kestrup_test::kQuilloFlashWindow);
    EXPECT_TRUE(Said(Messages(), "Align BAR flash size to physical flash size"));
}

// The size search: one-byte firmware reads, halving steps, ending on the flash's size.
TEST_F(QuilloDiscovery, FlashSizeSearch) {
    for (const auto& [keys, bytes] :
         {std::pair<const char*, u32>{"", 0x800000}, {"flash_bytes = \"2M\"", 0x200000}}) {
        SCOPED_TRACE(bytes);
        ASSERT_NO_FATAL_FAILURE(StartGlueWithQueue(keys));
        // The caller holds NVM read ownership (and with it the Tools queue), as the flash operations will.
        ASSERT_EQ(_HwaQuilloAcquireToolsAq(handle(), TRUE), HWA_SUCCESS);
        adapter_->FlashInfo.ReadOwnershipHeld = 1;
        u32 size = 0;
        EXPECT_EQ(_HwaQuilloAqDiscoverFlashSize(handle(), &size), HWA_SUCCESS);
        EXPECT_EQ(size, bytes);
        const std::vector<CommandRecord> reads = CommandsOf(0x0701);
        ASSERT_GE(reads.size(), 3u);
        EXPECT_EQ(Get32(reads[0], 20), 0x400000u) << "the first probe at 4 MB";
        EXPECT_EQ(Get16(reads[0], 18), 1) << "one byte";
        StopGlue();
    }
}

// Without the caller's ownership a firmware read takes it itself; with no way to take it, it fails.
TEST_F(QuilloDiscovery, FirmwareFlashReadsNeedOwnership) {
    ASSERT_NO_FATAL_FAILURE(StartGlueWithQueue());
    u8 byte = 0;
    EXPECT_EQ(_HwaQuilloAqReadFlash8(handle(), 0, &byte), HWA_NOT_IMPLEMENTED);
    EXPECT_TRUE(CommandsOf(0x0701).empty());
    u32 size = 0;
    EXPECT_EQ(_HwaQuilloAqDiscoverFlashSize(handle(), &size), HWA_NOT_IMPLEMENTED);
    EXPECT_EQ(_HwaQuilloAqReadFlash8(handle(), 0, NULL), HWA_PARAMETER_INVALID);
}

// The host drives the flash interface only with a blank NVM or a debug firmware.
TEST_F(QuilloDiscovery, FlashInterfaceGrant) {
    ASSERT_NO_FATAL_FAILURE(StartGlue());
    const u32 before = Model().peek(0xB6108);
    EXPECT_EQ(_HwaQuilloAcquireFlashRegisterAccess(handle()), HWA_RESOURCE_UNAVAILABLE);
    EXPECT_EQ(Model().peek(0xB6108), before) << "refused without touching the register";
    access().DebugFirmware = 1;
    EXPECT_EQ(_HwaQuilloAcquireFlashRegisterAccess(handle()), HWA_SUCCESS);
    EXPECT_NE(Model().peek(0xB6108) & 0x10, 0u);
    EXPECT_EQ(_HwaQuilloReleaseFlashRegisterAccess(handle()), HWA_SUCCESS);
    EXPECT_EQ(Model().peek(0xB6108) & 0x10, 0u);
}

// Receive control: direct before API 1.5; through the firmware from 1.5, six tries while it says "try
// again", then directly.
TEST_F(QuilloDiscovery, ReceiveControlPath) {
    struct Case {
        const char* keys;
        size_t reads;
    };
    const Case cases[] = {{"api_version = \"1.4\"", 0},
                          {"api_version = \"1.5\"", 1},
                          {"api_version = \"1.5\"\nrx_ctl_busy = 1000", 6}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        ASSERT_NO_FATAL_FAILURE(StartGlueWithQueue(c.keys, QUILLO_DEV_ID_NVM_CONFIG_A, false));
        Model().registers().poke(0x1C0AC0, 0x00F00000);
        const u64 before = NowUs();
        EXPECT_EQ(quillo_read_rx_ctl(glueHw(), 0x1C0AC0), 0x00F00000u);
        EXPECT_EQ(CommandsOf(0x0206).size(), c.reads);
        if (c.reads == 6) {
            EXPECT_GE(NowUs() - before, 5000u) << "1 ms between tries";
        }
        StopGlue();
    }
}

// The filter control's size codes must fit in the device's filter space; the fields are written, the rest
// of the register stays.
TEST_F(QuilloDiscovery, FilterControl) {
    for (const auto& [space, expected] : {std::pair<u32, quillo_status_code>{5120, QUILLO_STATUS_OK},
                                          {5119, QUILLO_STATUS_BAD_BUFFER_SIZE}}) {
        SCOPED_TRACE(space);
        ASSERT_NO_FATAL_FAILURE(
            StartGlueWithQueue("filter_space = " + std::to_string(space), QUILLO_DEV_ID_NVM_CONFIG_A, false));
        Model().registers().poke(0x1C0AC0, 0xABC00000 | 0x20000 | 0x10000 | 0x1F);
        const quillo_filter_control_settings settings = {.size_a = 3,
                                                         .size_b = 4,
                                                         .size_c = 2,
                                                         .size_d = 1,
                                                         .selector = 0,
                                                         .switch_1 = 0,
                                                         .switch_2 = 1,
                                                         .switch_3 = 1};
        EXPECT_EQ(quillo_set_filter_control(glueHw(), &settings), expected);
        const u32 written = Model().peek(0x1C0AC0);
        if (expected == QUILLO_STATUS_OK) {
            EXPECT_EQ(written, 0xABC00000u | 0x80000 | 0x40000 | 0x20000 | 1u << 14 | 2u << 10 | 4u << 5 | 3u)
                << "switch 1 false leaves bit 17, the selector bit is cleared, bits 31:20 stay";
        } else {
            EXPECT_EQ(written, 0xABC3001Fu) << "nothing written";
        }
        StopGlue();
    }
    ASSERT_NO_FATAL_FAILURE(StartGlue());
    quillo_filter_control_settings bad{};
    bad.size_c = 6;
    EXPECT_EQ(quillo_set_filter_control(glueHw(), &bad), QUILLO_STATUS_BAD_PARAMETER);
    EXPECT_EQ(quillo_set_filter_control(glueHw(), NULL), QUILLO_STATUS_BAD_PARAMETER);
}

} // namespace

namespace {

using namespace quillotest;

u16 SeidAt(const u8* copy, u32 element) {
    return (u16)(copy[16 + 16 * element + 2] | copy[16 + 16 * element + 3] << 8);
}

// The first page of the switch configuration names the port's elements; the VSI element brings the main
// VSI's parameters; a copy of the page is kept.
TEST_F(QuilloDiscovery, SwitchConfiguration) {
    ASSERT_NO_FATAL_FAILURE(StartGlueWithQueue("pf_id = 1\nport = 1\nswitch_veb = true"));
    EXPECT_EQ(_HwaQuilloGetSwitchConfiguration(handle()), HWA_SUCCESS);
    const HWA_QUILLO_ACCESS_STATE& s = access();
    EXPECT_EQ(s.Type1Seid, 3u);
    EXPECT_EQ(s.PfSeid, 17u);
    EXPECT_EQ(s.VebSeid, 289);
    EXPECT_EQ(s.VebUplinkSeid, 17) << "the PF seid found earlier in the same answer";
    EXPECT_EQ(s.VebPresent, 1);
    EXPECT_EQ(s.MainVsiSeid, 513u);
    EXPECT_EQ(s.MainVsiContext.seid, 513);
    EXPECT_EQ(s.MainVsiContext.vsi_number, 1);
    EXPECT_EQ(s.MainVsiContext.uplink_seid, 289);
    EXPECT_EQ((s.MainVsiContext.info[63] >> 1) & 7, 6)
        << "the queue mapping came with the parameters (64 queues)";
    ASSERT_NE(s.SwitchConfiguration, nullptr);
    EXPECT_EQ(SeidAt(s.SwitchConfiguration, 3), 513);
    const std::vector<CommandRecord> pages = CommandsOf(0x0200);
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].dataLength, 512);
    EXPECT_EQ(Get16(pages[0], 16), 0) << "from the first element";
    EXPECT_EQ(CommandsOf(0x0212).size(), 1u);
    EXPECT_TRUE(ToolsParked());

    // An empty answer frees the copy and keeps none; the VEB is gone.
    Model().switchElements().clear();
    EXPECT_EQ(_HwaQuilloGetSwitchConfiguration(handle()), HWA_SUCCESS);
    EXPECT_EQ(access().SwitchConfiguration, nullptr);
    EXPECT_EQ(access().VebPresent, 0);
}

// The firmware's element count is outside input: a page holds 31 elements, whatever the header says.
TEST_F(QuilloDiscovery, SwitchElementCountIsCutToThePage) {
    std::string elements = "switch_reported = 40\nswitch_elements = [";
    for (int i = 0; i < 35; i++) {
        elements += (i != 0 ? ", [1, " : "[1, ") + std::to_string(100 + i) + ", 0]";
    }
    elements += "]";
    ASSERT_NO_FATAL_FAILURE(StartGlueWithQueue(elements));
    EXPECT_EQ(_HwaQuilloGetSwitchConfiguration(handle()), HWA_SUCCESS);
    EXPECT_EQ(access().Type1Seid, 130u) << "the 31st element is the last one read";
    ASSERT_NE(access().SwitchConfiguration, nullptr);
    EXPECT_EQ(SeidAt(access().SwitchConfiguration, 30), 130);
    EXPECT_TRUE(Said(Messages(), "header: 40 reported"));
}

// A failed VSI read does not stop the walk; it shows in the status.
TEST_F(QuilloDiscovery, SwitchConfigurationWithAnUnreadableVsi) {
    ASSERT_NO_FATAL_FAILURE(
        StartGlueWithQueue("aq_fault = \"retval\"\naq_fault_opcode = 0x0212\naq_fault_retval = 0x0002"));
    EXPECT_EQ(_HwaQuilloGetSwitchConfiguration(handle()), HWA_ADMIN_QUEUE_COMMAND_FAILED);
    EXPECT_NE(access().SwitchConfiguration, nullptr);
    EXPECT_NE(access().PfSeid, 0u);
    EXPECT_TRUE(Said(Messages(), "_HwaQuilloGetSwitchConfiguration: get switch config failed -53 aq_err=2"));
}

// A record count beyond the buffer is cut to what the buffer holds.
TEST_F(QuilloDiscovery, CapabilityCountIsCutToTheBuffer) {
    ASSERT_NO_FATAL_FAILURE(StartGlueWithQueue("caps_reported = 4000\nfunction_caps = [[1, 9, 0, 0]]"));
    EXPECT_EQ(_HwaQuilloDiscoverCapabilities(handle(), FALSE), HWA_SUCCESS);
    EXPECT_EQ(glueHw()->func_caps.switch_mode, 9u);
}

} // namespace
