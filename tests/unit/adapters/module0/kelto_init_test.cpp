// Opening and releasing the target controller through the gigabit module: the update tool's flags,
// the register-access fall-backs and the release of what an initialisation built.
#include <tuple>

#include "kelto_fixture.h"
#include "devicegen_i.h"
#include "module0/kelto_eeprom.h"
#include "module0/kelto_flash.h"
#include "module0/shared/vesk_hub.h"
#include "module0/shared/vesk_osdep.h"
#include "module0/shared/vesk_regs.h"
#include "hwastatus.h"

namespace {

using keltotest::kBar0;
using keltotest::KeltoTest;
using keltotest::kIoBase;

constexpr u32 kCtrlExt = 0x0018;
constexpr u32 kStatus = 0x0008;

// How a register read through the public call reaches the device: "window" (the mapped BAR, no driver
// request), "config" (configuration dwords 38 and 39) or "port" (the I/O-port window); "failed" when
// the read fails or does not show the status register. Entries already in the trace stay.
std::string RegisterRoute(HWA_ADAPTER_HANDLE handle) {
    const std::size_t before = kestrup_test::TraceAccesses().size();
    u32 status = 0;
    if (HwaReadMacRegister32(handle, kStatus, &status) != 0u || status == 0xFFFFFFFFu || status == 0) {
        return "failed";
    }
    const std::vector<kestrup_test::TraceAccess> trace = kestrup_test::TraceAccesses();
    bool config = false;
    bool port = false;
    for (std::size_t i = before; i < trace.size(); i++) {
        config |= trace[i].space == hwasim::Space::Config;
        port |= trace[i].space == hwasim::Space::Io;
    }
    return config && !port ? "config" : port && !config ? "port" : !config && !port ? "window" : "mixed";
}

TEST_F(KeltoTest, UpdateToolFlagsOpenTheTargetAsType58WithTheNvmSetUpAndNoTransmitReceive) {
    Boot();
    Hub().poke(kCtrlExt, 1u << 3); // the library clears it
    _HwaSetDebugMask(0x200);
    ASSERT_EQ(Open(), 0u);
    const std::vector<std::string> lines = Messages();

    HWA_ADAPTER_STRUCTURE* a = Adapter();
    vesk_hw* hw = Hw();
    EXPECT_EQ(a->MacType, 58u);
    EXPECT_EQ(hw->mac.type, vesk_g123);
    EXPECT_EQ(a->InitFlags, keltotest::kUpdateToolFlags);
    EXPECT_TRUE(a->Stopped);

    // Registers through the mapped BAR; the I/O base is recorded.
    EXPECT_NE(a->RegisterWindow, nullptr);
    EXPECT_EQ(a->RegisterWindowPhysical, kBar0);
    EXPECT_EQ(a->IoBase, kIoBase);
    EXPECT_EQ(hw->reg_window, a->RegisterWindow);
    EXPECT_EQ(hw->io_port_base, kIoBase);
    EXPECT_EQ(RegisterRoute(handle_), "window");
    EXPECT_EQ(a->MsixWindow, nullptr);

    // PHY reset blocked, PHY parameters not run, the hub's software-flag ownership installed.
    EXPECT_TRUE(
        keltotest::KeltoTest::Contains(lines, "Disabling phy reset due to no unload driver init flag"));
    EXPECT_TRUE(hw->phy.reset_blocked);
    EXPECT_EQ(hw->phy.id, 0u);
    EXPECT_EQ(hw->phy.type, vesk_phy_unknown);
    EXPECT_EQ(hw->phy.ops.acquire, &vesk_acquire_swflag_g116_kz);
    EXPECT_EQ(hw->phy.ops.release, &vesk_release_swflag_g116_kz);

    // The NVM set-up ran: platform flash, 2048 words, the flash window inside the register window.
    EXPECT_EQ(hw->nvm.type, vesk_nvm_flash_sw);
    EXPECT_EQ(hw->nvm.size_words, 2048);
    EXPECT_EQ(hw->nvm.bank_size, 2048u);
    EXPECT_EQ(hw->nvm.flash_base, 0u);
    EXPECT_EQ(hw->nvm.page_write_wait_ms, 0u);
    EXPECT_EQ(hw->flash_window, static_cast<u8*>(a->RegisterWindow) + VESK_HUB_FLASH_WINDOW_OFFSET);
    EXPECT_EQ(hw->nvm.ops.read, &vesk_read_nvm_g122);
    EXPECT_EQ(Hub().peek(kCtrlExt) & (1u << 3), 0u);
    EXPECT_EQ(hw->mac.rar_count, 12);
    EXPECT_EQ(hw->revision_id, 0x03);

    // The flash controller mapped and identified; the region register is device register 0.
    EXPECT_EQ(a->FlashInfo.FlashId, HWA_KELTO_HUB_FLASH_ID);
    EXPECT_EQ(a->FlashInfo.WindowPhysicalAddress, kBar0);
    EXPECT_NE(a->FlashInfo.MappedWindow, nullptr);
    EXPECT_EQ(a->FlashInfo.FlashSize, 8192u);
    EXPECT_EQ(a->FlashInfo.ChipSize, 8192u);
    EXPECT_TRUE(Interface()->FlashIdentified);
    // The serial-flash map of FLA, set although the hub's flash is not reached through it.
    EXPECT_EQ(a->FlashInfo.ControlRegister, 0x001Cu);
    EXPECT_EQ(a->FlashInfo.DataRegister, 0x001Cu);
    EXPECT_EQ(a->FlashInfo.DataInBit, 0x08u);
    EXPECT_EQ(a->FlashInfo.DataInShift, 3);
    EXPECT_EQ(a->FlashInfo.PreAccessHook, &_HwaKeltoSerialFlashPreAccess);
    EXPECT_EQ(a->FlashInfo.SwSequencingControlRegister, 0u);
    EXPECT_TRUE(keltotest::KeltoTest::Contains(lines, "FLASH init specified. Detecting FLASH registers"));

    // Queues counted and their records allocated; nothing of transmit/receive set up.
    EXPECT_EQ(Interface()->TxQueueCount, 2u);
    EXPECT_EQ(Interface()->RxQueueCount, 2u);
    ASSERT_NE(Interface()->TxQueues, nullptr);
    ASSERT_NE(Interface()->RxQueues, nullptr);
    EXPECT_EQ(Interface()->TxQueues[1].Ring, nullptr);
    EXPECT_EQ(Interface()->RxQueues[1].Ring, nullptr);
    EXPECT_FALSE(keltotest::KeltoTest::Contains(lines, "TXRX init flag specified"));
    EXPECT_EQ(a->MaxPacketSize, 0x4000u);

    // Default link settings, copied into the shared code's record (nothing written to the hardware).
    EXPECT_EQ(a->LinkSettings.AutoNegEnabled, 1u);
    EXPECT_EQ(a->LinkSettings.AutoNegAdvertisedSpeedDuplex, 0x2Fu);
    EXPECT_EQ(a->LinkSettings.ForcedSpeedDuplex, 0xFFFFu);
    EXPECT_TRUE(hw->mac.autoneg);
    EXPECT_EQ(hw->phy.autoneg_advertised, 0x2F);
    EXPECT_EQ(hw->mac.forced_link_mode, 0xFF);
    EXPECT_EQ(hw->fc.current_mode, vesk_fc_none);
    EXPECT_EQ(hw->bus.function, 6);

    // The operations the tool's road needs are in the table; the ones of this MAC type that the build
    // does not carry stay empty.
    u32 eepromWords = 0;
    EXPECT_EQ(HwaGetEepromSize(handle_, &eepromWords), 0u);
    EXPECT_EQ(eepromWords, 2048u);
    EXPECT_NE(a->Functions.ReadEeprom16, nullptr);
    EXPECT_NE(a->Functions.WriteEeprom16, nullptr);
    EXPECT_NE(a->Functions.UpdateEepromChecksum, nullptr);
    EXPECT_NE(a->Functions.ReadAdapterMacAddress, nullptr);
    EXPECT_EQ(a->Functions.DetectOtp, nullptr);
    EXPECT_EQ(a->Functions.GetTimesyncSystemTime, nullptr);
    EXPECT_EQ(a->Functions.ReadFifo32Ex, nullptr);
    EXPECT_EQ(a->Functions.GetNvmProgrammingMode, nullptr);
    EXPECT_EQ(a->Functions.CheckCsrAccessViaIo, nullptr);
    u16 sizeWord = 0;
    EXPECT_EQ(HwaCalculateEepromSizeWord(handle_, &sizeWord), 0u);
    ASSERT_NE(a->PrivateFunctions->GetValue, nullptr);
    u32 value = 7;
    EXPECT_EQ(a->PrivateFunctions->GetValue(&value), 0u);
    EXPECT_EQ(value, 0u);
}

TEST_F(KeltoTest, OpeningTouchesNoFlashCycleAndNoPhyRegister) {
    Boot();
    Hub().clearFlashLog();
    ASSERT_EQ(Open(), 0u);
    EXPECT_TRUE(Hub().flashLog().empty());
    EXPECT_TRUE(kestrup_test::TraceAccesses({.bar = 0, .offset = VESK_MDI_CTRL}).empty()) << "MDIC access";
}

// An open for transmit and receive claims the device before it is started: the driver-loaded bit is
// set and the packet buffer split at the open, and the release gives the bit back.
TEST_F(KeltoTest, OpeningForTransmitAndReceiveClaimsTheDeviceUntilTheRelease) {
    Boot();
    ASSERT_EQ(Hub().peek(VESK_CTRL_EXT) & VESK_CTRL_EXT_DRV_LOAD, 0u);
    _HwaSetDebugMask(HWA_DEBUG_INIT);
    ASSERT_EQ(Open(0xE0000000u), 0u);
    EXPECT_NE(Hub().peek(VESK_CTRL_EXT) & VESK_CTRL_EXT_DRV_LOAD, 0u);
    EXPECT_NE(hwahost::sim::TakeDebugOutput().find("TXRX init flag specified. Repartitioning FIFO\n"),
              std::string::npos);
    ASSERT_EQ(HwaReleaseAdapter(handle_), 0u);
    handle_ = nullptr;
    EXPECT_EQ(Hub().peek(VESK_CTRL_EXT) & VESK_CTRL_EXT_DRV_LOAD, 0u);
}

TEST_F(KeltoTest, ReleaseGivesBackEveryMappingAndTheRecord) {
    Boot();
    ASSERT_EQ(Open(), 0u);
    ASSERT_EQ(Mappings().live, 2) << "the register window and the flash-controller window";
    _HwaSetDebugMask(0x400);
    ASSERT_EQ(HwaReleaseAdapter(handle_), 0u);
    const KeltoTest::MappingBalance after = Mappings();
    EXPECT_EQ(after.live, 0);
    EXPECT_FALSE(after.mismatchedUnmap) << "unmaps name the mapped lengths (0x20000 and 160 bytes)";
    const std::string text = hwahost::sim::TakeDebugOutput();
    const std::size_t begin = text.find("_HwaKeltoReleaseAdapter: Begin ");
    const std::size_t freeing = text.find("Freeing tx/rx resources\n");
    const std::size_t unmapping = text.find("Unmapping registerset and flash\n");
    ASSERT_NE(begin, std::string::npos);
    EXPECT_LT(begin, freeing);
    EXPECT_LT(freeing, unmapping);
    EXPECT_NE(unmapping, std::string::npos);
    handle_ = nullptr;
}

// The device layer gives a failed adapter back without calling the family again: the module must not
// leave its record or its mappings behind (the sanitizer's leak check sees the record).
TEST_F(KeltoTest, AFailedOpenLeavesNoMappingAndNoRecordBehind) {
    Boot();
    // EEPROM access without flash access: the hub flash cannot be mapped, which ends the open.
    EXPECT_EQ(Open(0x20000000), HWA_FLASH_DOES_NOT_EXIST);
    const KeltoTest::MappingBalance b = Mappings();
    EXPECT_EQ(b.live, 0);
    EXPECT_FALSE(b.mismatchedUnmap);
    for (u32 i = 0; i < HWA_MAX_ADAPTERS; i++) {
        EXPECT_EQ(_HwaGetAdapterHandleTableEntry(i), nullptr);
    }
}

// The configuration-space accesses of the driver trace, in order, each of the target: (write, dword,
// the value written; 0 for a read).
using ConfigAccess = std::tuple<bool, u64, u64>;
std::vector<ConfigAccess> ConfigAccesses() {
    std::vector<ConfigAccess> out;
    for (const kestrup_test::TraceAccess& a : kestrup_test::TraceAccesses({.space = hwasim::Space::Config})) {
        EXPECT_EQ(a.function, keltotest::kBdf);
        out.emplace_back(a.write(), a.offset / 4, a.write() ? a.value : 0);
    }
    return out;
}

TEST_F(KeltoTest, AWindowThatReadsAllOnesFallsBackToTheConfigurationWindow) {
    // The port window is dead as well, so every register access below can only have come through
    // configuration dwords 38 and 39.
    Boot({}, "absent = [\"mmio\", \"io\"]");
    _HwaSetDebugMask(0x200);
    ASSERT_EQ(Open(), 0u);
    const std::vector<std::string> lines = Messages();
    HWA_ADAPTER_STRUCTURE* a = Adapter();

    EXPECT_TRUE(Contains(lines, "_HwaKeltoTestRegisterAccess: Cannot access to registers - the read register "
                                "value is 0xFFFFFFFF"));
    EXPECT_EQ(a->RegisterWindow, nullptr);
    EXPECT_EQ(a->RegisterWindowPhysical, 0u);
    EXPECT_EQ(Mappings().live, 1) << "the dead window was given back; the flash-controller window stays";
    const std::ptrdiff_t forced =
        IndexOf(lines, "Device could not get mapped memory address or access CSR via "
                       "PCI I/O or Port I/O was forced");
    const std::ptrdiff_t enabled =
        IndexOf(lines, "Access to the CSR via PCI I/O Configuration Space - enabled");
    const std::ptrdiff_t checked = IndexOf(lines, "CSR via PCI I/O: STATUS #");
    ASSERT_GE(forced, 0);
    EXPECT_LT(forced, enabled);
    EXPECT_LT(enabled, checked);
    EXPECT_FALSE(Contains(lines, "STATUS RD error"));

    EXPECT_EQ(a->Functions.CheckCsrAccessViaIo, &_HwaKeltoCheckCsrAccessViaIo);
    EXPECT_EQ(a->InitFlags, keltotest::kUpdateToolFlags | HWA_INIT_FLAG_ROUTE_CONFIG_WINDOW);
    EXPECT_EQ(a->PciIoAddressRegister, 38u);
    EXPECT_EQ(a->PciIoDataRegister, 39u);
    EXPECT_EQ(a->PciIoEnableBit, 0x80000000u);
    EXPECT_EQ(a->PciIoLock.Held, 0);

    // One register access: address with the enable bit, data, address with the enable bit cleared.
    hwahost::sim::ClearTrace();
    u32 status = 0;
    ASSERT_EQ(HwaReadMacRegister32(handle_, kStatus, &status), 0u);
    EXPECT_NE(status, 0xFFFFFFFFu);
    EXPECT_EQ(status & 0x4000C3u, Hub().linkStatus()) << "the link bits as the model has them";
    std::vector<ConfigAccess> config = ConfigAccesses();
    ASSERT_EQ(config.size(), 3u);
    EXPECT_EQ(config[0], ConfigAccess(true, 38, 0x80000008));
    EXPECT_EQ(config[1], ConfigAccess(false, 39, 0));
    EXPECT_EQ(config[2], ConfigAccess(true, 38, 0x00000008));

    hwahost::sim::ClearTrace();
    ASSERT_EQ(HwaWriteMacRegister32(handle_, 0x5410, 0x12345678), 0u);
    EXPECT_EQ(Hub().peek(0x5410), 0x12345678u);
    config = ConfigAccesses();
    ASSERT_EQ(config.size(), 3u);
    EXPECT_EQ(config[1], ConfigAccess(true, 39, 0x12345678));
    EXPECT_EQ(config[2], ConfigAccess(true, 38, 0x00005410));
    EXPECT_EQ(a->PciIoLock.Held, 0);
}

// A window description with a zero field is refused before configuration space is touched, and the
// window lock is given back on that path too.
TEST_F(KeltoTest, TheConfigurationWindowRefusesAnIncompleteDescription) {
    Boot({}, "absent = [\"mmio\"]");
    ASSERT_EQ(Open(), 0u);
    HWA_ADAPTER_STRUCTURE* a = Adapter();
    ASSERT_EQ(RegisterRoute(handle_), "config");
    _HwaSetDebugMask(0x6);
    (void)Messages();

    u32* const fields[] = {&a->PciIoAddressRegister, &a->PciIoDataRegister, &a->PciIoEnableBit};
    for (u32* field : fields) {
        const u32 kept = *field;
        *field = 0;
        hwahost::sim::ClearTrace();
        u32 value = 0x5A5A5A5A;
        EXPECT_EQ(_HwaReadMacRegister32ViaIo(handle_, kStatus, &value), 1u);
        EXPECT_EQ(value, 0x5A5A5A5Au);
        EXPECT_EQ(_HwaWriteMacRegister32ViaIo(handle_, 0x5410, 1), 1u);
        EXPECT_TRUE(ConfigAccesses().empty());
        EXPECT_EQ(a->PciIoLock.Held, 0);
        const std::vector<std::string> lines = Messages();
        EXPECT_EQ(std::count_if(
                      lines.begin(), lines.end(),
                      [](const std::string& l) { return l == "Improper PCI I/O registers configuration"; }),
                  2);
        *field = kept;
    }
    EXPECT_EQ(Hub().peek(0x5410), 0u);

    // With the description whole again the window works; a bad handle or a missing value pointer is
    // refused without an access.
    u32 status = 0;
    EXPECT_EQ(_HwaReadMacRegister32ViaIo(handle_, kStatus, &status), 0u);
    EXPECT_NE(status, 0xFFFFFFFFu);
    hwahost::sim::ClearTrace();
    int notAnAdapter = 0;
    EXPECT_EQ(_HwaReadMacRegister32ViaIo(&notAnAdapter, kStatus, &status), HWA_ADAPTER_HANDLE_INVALID);
    EXPECT_EQ(_HwaWriteMacRegister32ViaIo(&notAnAdapter, kStatus, 0), HWA_ADAPTER_HANDLE_INVALID);
    EXPECT_EQ(_HwaReadMacRegister32ViaIo(handle_, kStatus, nullptr), 1u);
    EXPECT_TRUE(ConfigAccesses().empty());
}

TEST_F(KeltoTest, WhenTheConfigurationWindowFailsTooTheOpenFallsBackToThePortWindow) {
    Boot({}, "absent = [\"mmio\", \"config\"]");
    _HwaSetDebugMask(0x200);
    ASSERT_EQ(Open(), 0u);
    const std::vector<std::string> lines = Messages();
    HWA_ADAPTER_STRUCTURE* a = Adapter();

    EXPECT_EQ(a->RegisterWindow, nullptr);
    u32 unused = 0;
    EXPECT_EQ(_HwaKeltoReadMacRegister32(handle_, kStatus, &unused), HWA_IO_FAILURE)
        << "no window to read through";
    // The configuration window was tried and read all ones.
    EXPECT_TRUE(Contains(lines, "Access to the CSR via PCI I/O Configuration Space - enabled"));
    EXPECT_TRUE(Contains(lines, "CSR via PCI I/O: STATUS #FFFFFFFF"));
    EXPECT_TRUE(Contains(lines, "CSR via PCI I/O: STATUS RD error (#00000000)"));
    EXPECT_EQ(RegisterRoute(handle_), "port");
    EXPECT_EQ(a->InitFlags, keltotest::kUpdateToolFlags | HWA_INIT_FLAG_ROUTE_IO_PORT);

    // Registers now answer through the port window.
    u32 status = 0;
    ASSERT_EQ(HwaReadMacRegister32(handle_, kStatus, &status), 0u);
    EXPECT_NE(status, 0xFFFFFFFFu);
    EXPECT_EQ(status & 0x4000C3u, Hub().linkStatus()) << "the link bits as the model has them";
    ASSERT_EQ(HwaWriteMacRegister32(handle_, 0x5410, 0x12345678), 0u);
    EXPECT_EQ(Hub().peek(0x5410), 0x12345678u);
}

TEST_F(KeltoTest, NoPathToTheRegistersFailsTheOpenWithoutLeavingAnything) {
    for (const char* keys : {"absent = true", "absent = [\"mmio\", \"config\", \"io\"]"}) {
        SCOPED_TRACE(keys);
        Boot({}, keys);
        _HwaSetDebugMask(0x200);
        EXPECT_EQ(Open(), HWA_ADAPTER_INIT_FAILED);
        const std::vector<std::string> lines = Messages();
        EXPECT_TRUE(Contains(lines, "CSR via PCI I/O: STATUS #FFFFFFFF"))
            << "the configuration window was tried";
        EXPECT_TRUE(Contains(lines, "_HwaKeltoTestRegisterPortIoAccess")) << "the port window was tried";
        EXPECT_EQ(Mappings().live, 0);
        for (u32 i = 0; i < HWA_MAX_ADAPTERS; i++) {
            EXPECT_EQ(_HwaGetAdapterHandleTableEntry(i), nullptr);
        }
    }
}

// Forcing a register route through the flags runs the same fall-back: the configuration window
// first, where the MAC type has one, then the port window.
TEST_F(KeltoTest, ForcedPortWindowFromTheFlags) {
    Boot();
    ASSERT_EQ(Open(keltotest::kUpdateToolFlags | HWA_INIT_FLAG_ROUTE_IO_PORT), 0u);
    EXPECT_EQ(RegisterRoute(handle_), "config") << "type 58 has a configuration window, which is tried first";

    Boot({}, "absent = [\"config\"]");
    ASSERT_EQ(Open(keltotest::kUpdateToolFlags | HWA_INIT_FLAG_ROUTE_IO_PORT), 0u);
    HWA_ADAPTER_STRUCTURE* a = Adapter();
    // The window is mapped, but the flags ask for another route.
    EXPECT_NE(a->RegisterWindow, nullptr);
    hwahost::sim::ClearTrace();
    u32 status = 0;
    ASSERT_EQ(HwaReadMacRegister32(handle_, kStatus, &status), 0u);
    EXPECT_FALSE(kestrup_test::TraceAccesses({.space = hwasim::Space::Io}).empty());
}

TEST_F(KeltoTest, BothRegisterRoutesAtOnceAreRefused) {
    Boot();
    EXPECT_EQ(Open(keltotest::kUpdateToolFlags | HWA_INIT_FLAG_ROUTE_MASK), 1u);
    EXPECT_EQ(Mappings().live, 0);
}

// A driver may grant less than a mapping asks for. A short window counts as no window: the family
// would otherwise reach registers past its end.
TEST_F(KeltoTest, AShortRegisterWindowCountsAsUnmappedAndTheConfigurationWindowTakesOver) {
    Boot({}, "\n[memory]\nmap_limit = 4096");
    ASSERT_EQ(Open(), 0u);
    HWA_ADAPTER_STRUCTURE* a = Adapter();
    EXPECT_EQ(a->RegisterWindow, nullptr);
    EXPECT_EQ(a->RegisterWindowPhysical, 0u);
    EXPECT_EQ(Hw()->reg_window, nullptr);
    EXPECT_EQ(RegisterRoute(handle_), "config");
    const KeltoTest::MappingBalance open = Mappings();
    EXPECT_EQ(open.live, 1) << "only the flash-controller window (160 bytes) stays";
    EXPECT_FALSE(open.mismatchedUnmap) << "the short grant is given back with its granted length";

    // The scan's reads answer without touching memory outside a mapping (a bugcheck would abort here).
    u32 status = 0;
    ASSERT_EQ(HwaReadMacRegister32(handle_, kStatus, &status), 0u);
    EXPECT_EQ(status & 0x4000C3u, Hub().linkStatus()) << "the link bits as the model has them";
    u8 mac[6] = {0};
    EXPECT_EQ(HwaReadAdapterMacAddress(handle_, mac), 0u);
    u32 words = 0;
    (void)HwaGetEepromSize(handle_, &words);
    u16 word = 0;
    (void)HwaReadEeprom16(handle_, 0x05, &word);

    ASSERT_EQ(HwaReleaseAdapter(handle_), 0u);
    handle_ = nullptr;
    EXPECT_EQ(Mappings().live, 0);
    EXPECT_FALSE(Mappings().mismatchedUnmap);
}

// A device that stops answering reads all ones: that is no address, and neither the caller's buffer nor
// the record's addresses take it.
TEST_F(KeltoTest, ASilentDeviceGivesNoMacAddress) {
    Boot();
    ASSERT_EQ(Open(), 0u);
    u8 mac[6] = {0};
    ASSERT_EQ(HwaReadAdapterMacAddress(handle_, mac), 0u);
    const std::vector<u8> live(mac, mac + 6);
    ASSERT_NE(live, std::vector<u8>(6, 0xFF));

    kestrup_test::SilenceFunction(0, 0x1F, 6);
    std::memset(mac, 0x5A, sizeof(mac));
    EXPECT_EQ(HwaReadAdapterMacAddress(handle_, mac), HWA_CANNOT_ACCESS_REGISTERS);
    EXPECT_EQ(std::vector<u8>(mac, mac + 6), std::vector<u8>(6, 0x5A));
    EXPECT_EQ(std::vector<u8>(Hw()->mac.addr, Hw()->mac.addr + 6), live);
    EXPECT_EQ(std::vector<u8>(Hw()->mac.permanent_addr, Hw()->mac.permanent_addr + 6), live);
}

// A g124 whose BARs went away after the open reads all ones everywhere: an EERD of all ones is no word,
// and the flash window's ones are no flash. Every read fails and leaves the caller's buffer alone.
TEST_F(KeltoTest, AG124WithoutItsBarsReadsNoWords) {
    Connect("g124", TargetPort("gbe-g124", "chip = \"g124\""));
    ASSERT_EQ(Open(), 0u);
    u16 word = 0;
    ASSERT_EQ(HwaReadEeprom16(handle_, 0x05, &word), 0u);
    ASSERT_EQ(_HwaDeviceAnswers(handle_), 0u);
    kestrup_test::ClearBars(0, 0x1F, 6);
    EXPECT_EQ(_HwaDeviceAnswers(handle_), HWA_CANNOT_ACCESS_REGISTERS);
    word = 0x1234;
    EXPECT_NE(HwaReadEeprom16(handle_, 0x05, &word), 0u);
    EXPECT_EQ(word, 0x1234);
    for (const u32 count : {4u, 64u}) {
        std::vector<u16> words(count, 0x5A5A);
        EXPECT_NE(HwaReadEepromBuffer16(handle_, 0, count, words.data()), 0u) << count;
        EXPECT_EQ(words, std::vector<u16>(count, 0x5A5A)) << count;
    }
    u32 dword = 0x55;
    EXPECT_NE(HwaReadFlash32(handle_, 0x100, &dword), 0u);
    EXPECT_EQ(dword, 0x55u);
}

// The flash-controller window granted short (it starts 128 bytes before the end of the BAR): the
// flash counts as unmapped and the mapping status says why.
TEST_F(KeltoTest, AShortFlashControllerWindowIsAFailedMapping) {
    Boot();
    ASSERT_EQ(Open(), 0u);
    HWA_ADAPTER_STRUCTURE* a = Adapter();
    HWA_FLASH_INFO& flash = a->FlashInfo;
    ASSERT_NE(flash.MappedWindow, nullptr);
    ASSERT_EQ(
        HwaUnmapAddress(flash.MappedWindow, flash.WindowPhysicalAddress, HWA_KELTO_HUB_FLASH_WINDOW_BYTES),
        0u);
    flash.MappedWindow = nullptr;
    Hw()->flash_window = nullptr;
    flash.WindowPhysicalAddress = kBar0 + 0x20000 - 0x80;
    hwahost::sim::ClearTrace();

    EXPECT_EQ(HwaKeltoMapAndIdFlash(a), 0xC86A202Eu);
    EXPECT_EQ(flash.MappedWindow, nullptr);
    EXPECT_EQ(Hw()->flash_window, nullptr);
    const KeltoTest::MappingBalance b = Mappings();
    ASSERT_EQ(b.maps.size(), 1u);
    EXPECT_EQ(b.maps[0].asked, 160u);
    EXPECT_EQ(b.maps[0].granted, 128u);
    EXPECT_EQ(b.live, 0) << "the short window was given back";
    EXPECT_FALSE(b.mismatchedUnmap);
}

} // namespace
