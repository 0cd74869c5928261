// The 40-gigabit shadow-RAM image writes held to the integrity rule: each call fails with the flash as it
// was, or leaves a flash whose loaded bank's shadow RAM verifies and still carries the board's MAC
// addresses (at the places its own words give) and the pointer words an image write keeps.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "device_api.h"
#include "device_api2.h"
#include "device_i.h"
#include "hwadebug.h"
#include "hwastatus.h"
#include "module5/quillo_blank_flash.h"
#include "module5/quillo_flash_layout.h"
#include "module5/quillo_flash_prog.h"
#include "module5/quillo_pelm_flash.h"
#include "module5/quillo_sr_image.h"
#include "module5/shared/quillo_devids.h"
#include "module5/shared/quillo_protected.h"
#include "nvm_integrity.h"
#include "quillo_board.h"
#include "quillo_flash_image.h"
#include "../quillo_open_fixture.h"
#include "test_machine.h"

namespace quillo_integrity_test {
namespace {

namespace img = hwasim::quillo::image;
using Words = std::vector<u16>;
using Bytes = std::vector<std::uint8_t>;

constexpr u32 kSrWords = 2048;
constexpr u32 kFlashBytes = 0x200000;
constexpr u32 kUnusedWord = 0x7F0;
const char* const kFlashFile = "flash.bin";

// The board's address layout (first generation, map version 0x2011): the section at word 7 places the
// serial address, the port addresses and the PF-to-port table; word 0x28 the SAN addresses; word 0x48 the
// manageability and LAN addresses.
struct Layout {
    u16 section = 0x600;
    u16 san = 0x700;
};
constexpr u16 kAddressBase = 0x740; // word 0x48: the firmware keeps it
constexpr u32 kMacKinds[] = {1, 2, 4};

u16 MacWord(u8 owner, u32 kind, u32 index, u32 i) {
    const u8 bytes[6] = {owner, 0xAA, (u8)kind, (u8)index, 0x11, 0x22};
    return (u16)(bytes[2 * i] | bytes[2 * i + 1] << 8);
}

// Where an SR's own words put each address word, bounded by the SR (empty when a place lies outside).
std::vector<u32> AddressPlaces(const Words& sr) {
    auto word = [&sr](u32 n) -> u32 { return n < sr.size() ? sr[n] : 0xFFFFFFFF; };
    std::vector<u32> places;
    const u32 p = word(7);
    auto three = [&places](u32 first) {
        for (u32 i = 0; i < 3; i++) {
            places.push_back(first + i);
        }
    };
    three((u16)(word(p + 7) + word(p + 8)));
    for (u32 port = 0; port < 4; port++) {
        places.push_back((u16)(word(p + 11) + word(p + 12) + 2 * port));
        places.push_back((u16)(word(p + 11) + word(p + 12) + 2 * port + 1));
        places.push_back((u16)(word(p + 13) + word(p + 14) + 2 * port));
    }
    for (u32 index = 0; index < 16; index++) {
        three(word(0x28) + 3 * index + 1);
        const u32 bmc = word(0x48) + 0x17;
        three(bmc + word(bmc) + 3 * index + 1);
        const u32 lan = word(0x48) + 0x18;
        three(lan + word(lan) + 4 * index + 1);
    }
    return places;
}

// An SR of the board's layout with the addresses of `owner`.
Words ShadowRam(const Layout& layout, u8 owner, u16 nvmVersion) {
    std::map<u32, u16> words = {{0x18, nvmVersion},  {0x29, 0x2011},     {0x2B, 0x2001},
                                {7, layout.section}, {0x28, layout.san}, {0x48, kAddressBase},
                                {0x30, 0x7F8},       {0x7F8, 2},         {0x33, 0x0D0D}};
    const u16 p = layout.section;
    const u16 serial = (u16)(p + 0x20), ports = (u16)(p + 0x30), portsHigh = (u16)(p + 0x40),
              table = (u16)(p + 0x50);
    words[p + 7] = serial;
    words[p + 8] = 0;
    words[p + 11] = ports;
    words[p + 12] = 0;
    words[p + 13] = portsHigh;
    words[p + 14] = 0;
    words[p + 21] = table;
    words[p + 22] = 0;
    for (u32 n = 0; n < 16; n++) {
        words[table + 2 * n] = n < 4 ? (u16)n : 0xFFFF;
        words[table + 2 * n + 1] = n < 4 ? 0 : 0xFFFF;
    }
    words[kAddressBase + 0x17] = 0x10;
    words[kAddressBase + 0x18] = 0x50;
    Words sr(kSrWords);
    const Bytes flash = kestrup_test::QuilloFlashWith(words, kSrWords, kFlashBytes);
    for (u32 i = 0; i < kSrWords; i++) {
        sr[i] = (u16)(flash[2 * i] | flash[2 * i + 1] << 8);
    }
    // The addresses at the places the words above give.
    const std::vector<u32> places = AddressPlaces(sr);
    u32 at = 0;
    for (u32 i = 0; i < 3; i++) {
        sr[places[at++]] = MacWord(owner, 5, 0, i);
    }
    for (u32 port = 0; port < 4; port++) {
        for (u32 i = 0; i < 3; i++) {
            sr[places[at++]] = MacWord(owner, 3, port, i);
        }
    }
    for (u32 index = 0; index < 16; index++) {
        for (u32 kind : kMacKinds) {
            for (u32 i = 0; i < 3; i++) {
                sr[places[at++]] = MacWord(owner, kind, index, i);
            }
        }
    }
    sr[0x3F] = img::Checksum(sr);
    return sr;
}

Bytes BoardFlash() {
    const Words sr = ShadowRam(Layout{}, 0x00, 0x0601);
    Bytes flash = kestrup_test::QuilloFlashWith({}, kSrWords, kFlashBytes);
    const Bytes bytes = kestrup_test::NvmBytes(sr);
    std::copy(bytes.begin(), bytes.end(), flash.begin());
    return flash;
}

// The board's flash for the host's own programming, which checksums the whole 64 KB bank: the bank's words
// past the 2048-word SR sum to nothing, so that its checksum and the SR's agree.
Bytes HostBoardFlash() {
    Bytes flash = BoardFlash();
    constexpr u32 kBankWords = QUILLO_NVM_BANK_BYTES / 2;
    const u16 filler = (u16)(kBankWords - kSrWords - 1); // with the 0xFFFF words after it: 0
    flash[2 * kSrWords] = (u8)filler;
    flash[2 * kSrWords + 1] = (u8)(filler >> 8);
    return flash;
}

// The loaded bank's SR as the flash holds it; empty when no bank is valid.
Words LoadedShadowRam(const Bytes& flash) {
    const int bank = img::ValidBank(flash);
    if (bank < 0) {
        return {};
    }
    Words sr(kSrWords);
    for (u32 i = 0; i < kSrWords; i++) {
        sr[i] = img::BankWord(flash, (unsigned)bank, i);
    }
    return sr;
}

// The cycle counts a write passed when it reported its progress.
std::vector<unsigned>* g_progressCycles = nullptr;

class QuilloIntegrity : public quillotest::QuilloOpenAdapterTest {
  protected:
    static void RecordProgressCycle(u64) {
        if (g_progressCycles != nullptr) {
            g_progressCycles->push_back((unsigned)Model().powerCut().cycles());
        }
    }

    QuilloIntegrity() : QuilloOpenAdapterTest(HWA_DEBUG_ERRORS) {}

    bool PowerOn(const std::string& keys = "", const Bytes& flash = BoardFlash(),
                 u16 device = QUILLO_DEV_ID_NVM_CONFIG_A) {
        Close();
        kestrup_test::BoardFunction port = kestrup_test::QuilloPort(
            "quillo", "sr_words = 2048\nflash_bytes = \"2M\"\n" + keys, Port().toString());
        port.deviceId = device;
        port.nvm = flash;
        port.nvmFile = kFlashFile;
        if (!session_.Install(kestrup_test::QuilloBoardOf(std::move(port)))) {
            ADD_FAILURE() << session_.error();
            return false;
        }
        HWA_DEVICE_LOCATION location{};
        location.Location = HWA_MAKE_LOCATION(0, Port().bus, Port().device, Port().function);
        return HwaInitializeAdapter(location, nullptr, &handle_, kToolFlags) == HWA_SUCCESS;
    }

    // The flash as the model holds it.
    static Bytes Flash() {
        const std::span<const std::uint8_t> flash = Model().flash();
        return {flash.begin(), flash.end()};
    }
    // The board's addresses and the kept pointer words as an SR holds them.
    static Bytes Kept(const Words& sr) {
        Words kept;
        if (sr.empty()) {
            return kestrup_test::NvmBytes(kept);
        }
        for (u32 place : AddressPlaces(sr)) {
            kept.push_back(place < sr.size() ? sr[place] : 0xDEAD);
        }
        kept.push_back(sr[HWA_QUILLO_FIRST_GEN_POINTER_WORD]);
        for (u16 w : _HwaQuilloImagePointerWords) {
            kept.push_back(sr[w]);
        }
        return kestrup_test::NvmBytes(kept);
    }

    kestrup_test::NvmIntegrityFamily Family(const std::string& keys = "",
                                            u16 device = QUILLO_DEV_ID_NVM_CONFIG_A,
                                            const Bytes& board = BoardFlash()) {
        return {
            .powerOn = [this, keys, device, board] { return PowerOn(keys, board, device); },
            .dir = [this] { return session_.dir().string(); },
            .verify = [this](const kestrup_test::NvmFiles& files) -> std::string {
                if (HwaVerifyEepromChecksum(handle_) != HWA_SUCCESS) {
                    return "the firmware's shadow RAM does not verify";
                }
                const Words sr = LoadedShadowRam(kestrup_test::NvmFileOf(files, kFlashFile));
                if (sr.empty()) {
                    return "no bank is valid";
                }
                return img::Checksum(sr) == sr[0x3F] ? "" : "the loaded bank's checksum does not hold";
            },
            .kept =
                [](const kestrup_test::NvmFiles& files) {
                    return Kept(LoadedShadowRam(kestrup_test::NvmFileOf(files, kFlashFile)));
                },
            .powerOff = [this] { Close(); },
        };
    }
};

TEST_F(QuilloIntegrity, ShadowRamImageWritePaths) {
    // An update file of the board's layout with other addresses and another version, and one of another
    // layout (its sections elsewhere).
    Words file = ShadowRam(Layout{}, 0x02, 0x0702);
    const Words other = ShadowRam(Layout{.section = 0x680, .san = 0x710}, 0x02, 0x0702);
    // Whether the device's addresses can be carried into an image in this build: the image writes that
    // keep them must succeed then, and fail with nothing written otherwise.
    ASSERT_TRUE(PowerOn());
    Words probe = file;
    Words out(kSrWords);
    const bool carriesAddresses = HwaWriteEepromImageToBuffer(handle_, probe.data(), kSrWords, FALSE,
                                                              out.data(), kSrWords) == HWA_SUCCESS;
    Close();

    std::vector<kestrup_test::NvmWriteRow> rows =
        kestrup_test::EepromWriteRows(handle_, kSrWords, kUnusedWord, file, other);
    for (kestrup_test::NvmWriteRow& row : rows) {
        if (!carriesAddresses && row.outcome == kestrup_test::NvmOutcome::Succeeds &&
            row.name.find("image") != std::string::npos) {
            row.outcome = kestrup_test::NvmOutcome::Either;
        }
    }
    using kestrup_test::NvmOutcome;
    Words own = ShadowRam(Layout{}, 0x00, 0x0702);
    rows.push_back({"shared image with its own addresses",
                    [this, own]() mutable {
                        return HwaWriteSharedEepromImage(handle_, own.data(), kSrWords, TRUE, FALSE, nullptr);
                    },
                    NvmOutcome::Succeeds});
    rows.push_back({"shared image against a short current image",
                    [this, own]() mutable {
                        Words current(own.begin(), own.begin() + 0x10);
                        return _HwaQuilloWriteSharedShadowRamImageEx(
                            handle_, own.data(), kSrWords, TRUE, FALSE, current.data(), (u32)current.size());
                    },
                    NvmOutcome::Succeeds});
    rows.push_back({"image into a buffer",
                    [this, file]() mutable {
                        Words out(kSrWords);
                        return HwaWriteEepromImageToBuffer(handle_, file.data(), kSrWords, TRUE, out.data(),
                                                           kSrWords);
                    },
                    NvmOutcome::Succeeds});
    rows.push_back({"keep-config, not written",
                    [this, file]() mutable {
                        return HwaWriteEepromImageKeepConfig(handle_, file.data(), kSrWords, FALSE, nullptr,
                                                             QUILLO_PROTECTED_KIND_64, nullptr, 0);
                    },
                    NvmOutcome::Succeeds});
    rows.push_back({"keep-config, written",
                    [this, file]() mutable {
                        return HwaWriteEepromImageKeepConfig(handle_, file.data(), kSrWords, TRUE, nullptr,
                                                             QUILLO_PROTECTED_KIND_64, nullptr, 0);
                    },
                    carriesAddresses ? NvmOutcome::Succeeds : NvmOutcome::Either});
    rows.push_back({"keep-config of an image whose block runs past its end",
                    [this, file]() mutable {
                        file[0x30] = kSrWords - 1;
                        file[kSrWords - 1] = 2;
                        return HwaWriteEepromImageKeepConfig(handle_, file.data(), kSrWords, TRUE, nullptr,
                                                             QUILLO_PROTECTED_KIND_64, nullptr, 0);
                    },
                    NvmOutcome::Fails});
    rows.push_back({"keep-config of a short image",
                    [this, file]() mutable {
                        return HwaWriteEepromImageKeepConfig(handle_, file.data(), 0x20, TRUE, nullptr,
                                                             QUILLO_PROTECTED_KIND_64, nullptr, 0);
                    },
                    NvmOutcome::Fails});
    rows.push_back({"buffer through the base driver",
                    [this, file]() mutable {
                        return _HwaQuilloBaseDriverWriteShadowRamBuffer16(handle_, 0x100, 0x900, file.data());
                    },
                    NvmOutcome::Fails});
    rows.push_back({"shared image through the base driver",
                    [this, file]() mutable {
                        return _HwaQuilloBaseDriverWriteSharedEepromImage(handle_, file.data(), kSrWords,
                                                                          FALSE, FALSE, nullptr);
                    },
                    NvmOutcome::Fails});
    // The host's own flash programming, meant for a blank NVM or a debug firmware: on a flash the firmware
    // owns each of them must fail with the flash as it was.
    rows.push_back({"blank-flash checksum update",
                    [this] { return _HwaQuilloBlankFlashUpdateChecksum(handle_); }, NvmOutcome::Fails});
    rows.push_back({"blank-flash MAC address write",
                    [this] {
                        u8 address[6] = {0x02, 0x01, 0x02, 0x03, 0x04, 0x05};
                        return _HwaQuilloBlankFlashWriteMacAddressByIndex(handle_, 1, address, 0);
                    },
                    NvmOutcome::Fails});
    rows.push_back({"register-path image write without an erase",
                    [this] {
                        Bytes image = BoardFlash();
                        image.resize(HWA_QUILLO_IMAGE_MIN_BYTES);
                        return _HwaQuilloWriteFlashImageEx(
                            handle_, image.data(), (u32)image.size(),
                            HWA_QUILLO_IMAGE_NO_ERASE | HWA_QUILLO_IMAGE_NO_PRESERVE, nullptr);
                    },
                    NvmOutcome::Fails});
    rows.push_back(
        {"register sector erase",
         [this] { return _HwaQuilloWriteFlashSector(handle_, 0, Bytes(0x1000, 0).data(), 0x1000); },
         NvmOutcome::Fails});
    rows.push_back({"SPI controller sector rewrite",
                    [this] { return _HwaPelmWriteFlashSector(handle_, 0, Bytes(0x1000, 0).data(), 0x1000); },
                    NvmOutcome::Fails});
    kestrup_test::CheckNvmWrites(Family(), rows);
}

// The power goes after each flash cycle of a shared image write in turn: the firmware then loads a bank
// that verifies and holds the board's addresses, with the old version or the new; the same write, run
// again, ends with the new version.
TEST_F(QuilloIntegrity, PowerCutAtEachCycleOfASharedImageWrite) {
    const Bytes board = BoardFlash();
    const Bytes kept = Kept(LoadedShadowRam(board));
    const Words own = ShadowRam(Layout{}, 0x00, 0x0702);
    auto write = [this, own]() mutable {
        Words image = own;
        return HwaWriteSharedEepromImage(handle_, image.data(), kSrWords, TRUE, FALSE, nullptr);
    };
    ASSERT_TRUE(PowerOn());
    ASSERT_EQ(write(), HWA_SUCCESS);
    const unsigned cycles = (unsigned)Model().powerCut().cycles();
    ASSERT_GT(cycles, 0u);
    for (unsigned cut = 1; cut <= cycles; cut++) {
        SCOPED_TRACE(cut);
        ASSERT_TRUE(PowerOn("power_loss_after = " + std::to_string(cut)));
        (void)write();
        ASSERT_TRUE(Model().powerCut().lost());
        const Bytes flash = Flash();
        const Words loaded = LoadedShadowRam(flash);
        ASSERT_FALSE(loaded.empty()) << "no bank to load";
        EXPECT_EQ(img::Checksum(loaded), loaded[0x3F]);
        EXPECT_EQ(Kept(loaded), kept);
        EXPECT_TRUE(loaded[0x18] == 0x0601 || loaded[0x18] == 0x0702) << loaded[0x18];

        ASSERT_TRUE(PowerOn("", flash));
        ASSERT_EQ(write(), HWA_SUCCESS);
        const Words after = LoadedShadowRam(Flash());
        ASSERT_FALSE(after.empty());
        EXPECT_EQ(img::Checksum(after), after[0x3F]);
        EXPECT_EQ(after[0x18], 0x0702);
        EXPECT_EQ(Kept(after), kept);
    }
}

// The host's own flash programming with a debug firmware, whose flash the host may write: each write
// changes the shadow RAM only by committing a copy into the other bank.
constexpr char kDebugFirmware[] = "debug_firmware = true\n";

// The first 0x20000 bytes of the board's flash with the SR of another version and the board's own
// addresses: what an image writer puts in as it stands.
Bytes NewImage() {
    Bytes image = HostBoardFlash();
    image.resize(HWA_QUILLO_IMAGE_MIN_BYTES);
    const Bytes sr = kestrup_test::NvmBytes(ShadowRam(Layout{}, 0x00, 0x0702));
    std::copy(sr.begin(), sr.end(), image.begin());
    return image;
}

// The board's own SAN address 0 (what the board's flash already holds there).
u8* OwnSanAddress() {
    static u8 address[6];
    for (u32 i = 0; i < 3; i++) {
        const u16 word = MacWord(0x00, 1, 0, i);
        address[2 * i] = (u8)word;
        address[2 * i + 1] = (u8)(word >> 8);
    }
    return address;
}

// Cuts worth a power-on each: the first and last cycles, the phase ends a write reported with their
// neighbours (a bank's mark is programmed just before one), and an even spread between.
std::vector<unsigned> CutPoints(unsigned cycles, const std::vector<unsigned>& phaseEnds) {
    std::set<unsigned> cuts;
    auto add = [&cuts, cycles](long cut) {
        if (cut >= 1 && cut <= (long)cycles) {
            cuts.insert((unsigned)cut);
        }
    };
    for (long i = 0; i < 4; i++) {
        add(1 + i);
        add((long)cycles - i);
    }
    for (unsigned end : phaseEnds) {
        for (long d = -3; d <= 1; d++) {
            add((long)end + d);
        }
    }
    constexpr long kSpread = 10;
    for (long i = 1; i < kSpread; i++) {
        add((long)cycles * i / kSpread);
    }
    return {cuts.begin(), cuts.end()};
}

TEST_F(QuilloIntegrity, HostProgrammedFlashWrites) {
    using kestrup_test::NvmOutcome;
    std::vector<kestrup_test::NvmWriteRow> rows;
    rows.push_back({"blank-flash checksum update",
                    [this] { return _HwaQuilloBlankFlashUpdateChecksum(handle_); }, NvmOutcome::Succeeds});
    rows.push_back(
        {"blank-flash MAC address write of the board's own address",
         [this] { return _HwaQuilloBlankFlashWriteMacAddressByIndex(handle_, 1, OwnSanAddress(), 0); },
         NvmOutcome::Succeeds});
    rows.push_back(
        {"blank-flash MAC address write past the bank",
         [this] { return _HwaQuilloBlankFlashWriteMacAddressByIndex(handle_, 1, OwnSanAddress(), 0x7000); },
         NvmOutcome::Fails});
    rows.push_back({"register-path image write",
                    [this] {
                        Bytes image = NewImage();
                        return _HwaQuilloWriteFlashImageEx(handle_, image.data(), (u32)image.size(),
                                                           HWA_QUILLO_IMAGE_NO_PRESERVE, nullptr);
                    },
                    NvmOutcome::Succeeds});
    rows.push_back({"register-path image write without an erase",
                    [this] {
                        Bytes image = NewImage();
                        return _HwaQuilloWriteFlashImageEx(
                            handle_, image.data(), (u32)image.size(),
                            HWA_QUILLO_IMAGE_NO_ERASE | HWA_QUILLO_IMAGE_NO_PRESERVE, nullptr);
                    },
                    NvmOutcome::Succeeds});
    rows.push_back({"register-path image write keeping the device's addresses",
                    [this] {
                        Bytes image = NewImage();
                        return _HwaQuilloWriteFlashImageEx(handle_, image.data(), (u32)image.size(), 0,
                                                           nullptr);
                    },
                    NvmOutcome::Either});
    rows.push_back({"register-path image without a valid bank",
                    [this] {
                        Bytes image = NewImage();
                        image[0] = 0;
                        return _HwaQuilloWriteFlashImageEx(handle_, image.data(), (u32)image.size(),
                                                           HWA_QUILLO_IMAGE_NO_PRESERVE, nullptr);
                    },
                    NvmOutcome::Fails});
    kestrup_test::CheckNvmWrites(Family(kDebugFirmware, QUILLO_DEV_ID_NVM_CONFIG_A, HostBoardFlash()), rows);

    std::vector<kestrup_test::NvmWriteRow> spiRows;
    spiRows.push_back({"SPI controller image write",
                       [this] {
                           Bytes image = NewImage();
                           return _HwaPelmWriteFlashImageEx(handle_, image.data(), (u32)image.size(),
                                                            HWA_QUILLO_IMAGE_NO_PRESERVE, nullptr);
                       },
                       NvmOutcome::Succeeds});
    spiRows.push_back(
        {"SPI controller blank-flash MAC address write",
         [this] { return _HwaQuilloBlankFlashWriteMacAddressByIndex(handle_, 1, OwnSanAddress(), 0); },
         NvmOutcome::Succeeds});
    kestrup_test::CheckNvmWrites(Family(kDebugFirmware, QUILLO_DEV_ID_G2_QSFP, HostBoardFlash()), spiRows);
}

// The SPI controller's image write runs under the NVM resource a debug firmware still grants: a release it
// refuses while the grant runs fails the write that went in (the resource stays the adapter's), and the
// next write takes the resource over and gives it back.
TEST_F(QuilloIntegrity, ARefusedReleaseFailsTheSpiImageWrite) {
    ASSERT_TRUE(PowerOn(kDebugFirmware, HostBoardFlash(), QUILLO_DEV_ID_G2_QSFP));
    const auto write = [this] {
        Bytes image = NewImage();
        return _HwaPelmWriteFlashImageEx(handle_, image.data(), (u32)image.size(), HWA_QUILLO_IMAGE_NO_PRESERVE,
                                         nullptr);
    };
    Model().refusals().arm({.opcode = 0x0009});
    EXPECT_NE(write(), HWA_SUCCESS);
    Model().refusals().disarm();
    EXPECT_EQ(Model().nvmHolder(), hwasim::quillo::NvmHolder::ToolsQueue);
    EXPECT_EQ(write(), HWA_SUCCESS);
    EXPECT_EQ(Model().nvmHolder(), hwasim::quillo::NvmHolder::Free);
    EXPECT_FALSE(_HwaAdapterOf(handle_)->FlashInfo.WriteOwnershipHeld);
    EXPECT_EQ(HwaVerifyEepromChecksum(handle_), HWA_SUCCESS);
}

// The power goes at a cycle of each host-programmed write in turn: the flash then has a bank the
// controller loads that verifies and holds the board's addresses, and the same write run again from there
// ends with the new shadow RAM. A cut between the new bank's mark and the old one's removal leaves both
// marked (both verify; bank 0 loads): every writer then takes bank 0 as the controller does, and leaves one
// bank marked.
TEST_F(QuilloIntegrity, PowerCutAtEachPhaseOfAHostProgrammedWrite) {
    struct Case {
        const char* name;
        u16 device;
        std::function<HWA_STATUS(HWA_ADAPTER_HANDLE, HWA_PROGRESS_CALLBACK)> write;
        u16 version; // the new SR's
    };
    const Case cases[] = {
        {"register-path image write", QUILLO_DEV_ID_NVM_CONFIG_A,
         [](HWA_ADAPTER_HANDLE handle, HWA_PROGRESS_CALLBACK progress) {
             Bytes image = NewImage();
             return _HwaQuilloWriteFlashImageEx(handle, image.data(), (u32)image.size(),
                                                HWA_QUILLO_IMAGE_NO_PRESERVE, progress);
         },
         0x0702},
        {"SPI controller image write", QUILLO_DEV_ID_G2_QSFP,
         [](HWA_ADAPTER_HANDLE handle, HWA_PROGRESS_CALLBACK progress) {
             Bytes image = NewImage();
             return _HwaPelmWriteFlashImageEx(handle, image.data(), (u32)image.size(),
                                              HWA_QUILLO_IMAGE_NO_PRESERVE, progress);
         },
         0x0702},
        {"blank-flash MAC address write", QUILLO_DEV_ID_NVM_CONFIG_A,
         [](HWA_ADAPTER_HANDLE handle, HWA_PROGRESS_CALLBACK) {
             return _HwaQuilloBlankFlashWriteMacAddressByIndex(handle, 1, OwnSanAddress(), 0);
         },
         0x0601},
    };
    const Bytes board = HostBoardFlash();
    const Bytes kept = Kept(LoadedShadowRam(board));
    auto sound = [&kept](const Bytes& flash) {
        const Words loaded = LoadedShadowRam(flash);
        ASSERT_FALSE(loaded.empty()) << "no bank to load";
        EXPECT_EQ(img::Checksum(loaded), loaded[0x3F]);
        EXPECT_EQ(Kept(loaded), kept);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(PowerOn(kDebugFirmware, board, c.device));
        std::vector<unsigned> phaseEnds;
        g_progressCycles = &phaseEnds;
        ASSERT_EQ(c.write(handle_, RecordProgressCycle), HWA_SUCCESS);
        g_progressCycles = nullptr;
        ASSERT_NO_FATAL_FAILURE(sound(Flash()));
        const unsigned cycles = (unsigned)Model().powerCut().cycles();
        ASSERT_GT(cycles, 0u);
        for (unsigned cut : CutPoints(cycles, phaseEnds)) {
            SCOPED_TRACE(cut);
            ASSERT_TRUE(PowerOn(std::string(kDebugFirmware) + "power_loss_after = " + std::to_string(cut),
                                board, c.device));
            (void)c.write(handle_, nullptr);
            ASSERT_TRUE(Model().powerCut().lost());
            const Bytes flash = Flash();
            ASSERT_NO_FATAL_FAILURE(sound(flash));
            const Words loaded = LoadedShadowRam(flash);
            EXPECT_TRUE(loaded[0x18] == 0x0601 || loaded[0x18] == c.version) << loaded[0x18];

            ASSERT_TRUE(PowerOn(kDebugFirmware, flash, c.device));
            ASSERT_EQ(c.write(handle_, nullptr), HWA_SUCCESS);
            const Bytes after = Flash();
            ASSERT_NO_FATAL_FAILURE(sound(after));
            EXPECT_EQ(LoadedShadowRam(after)[0x18], c.version);
            auto marked = [&after](u32 bank) {
                return (after[bank] & QUILLO_NVM_BANK_VALID_MASK) == QUILLO_NVM_BANK_VALID;
            };
            EXPECT_NE(marked(QUILLO_NVM_BANK0_OFFSET), marked(QUILLO_NVM_BANK1_OFFSET)) << "one bank marked";
        }
    }
}

} // namespace
} // namespace quillo_integrity_test
