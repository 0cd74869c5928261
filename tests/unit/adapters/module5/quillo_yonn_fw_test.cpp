// The Yonn PHY's firmware on a Yonn board: ucode modules located in a firmware buffer (and refused when
// they lie outside it), the burst uploads checked by the PHY's CRC, the Kesh RAM upload, the versions'
// text and the PHY reset.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "common/yonn_phy.h"
#include "device_api.h"
#include "device_api2.h"
#include "extphy/phy_version.h"
#include "hwadebug.h"
#include "hwastatus.h"
#include "module5/quillo_yonn_fw.h"
#include "module5/shared/quillo_devids.h"
#include "module5/shared/quillo_regs.h"
#include "phy_fw_image.h"
#include "progress_record.h"
#include "quillo_board.h"
#include "quillo_open_fixture.h"

namespace {

namespace phyfw = hwasim::phyfw;
using quillotest::QuilloOpenAdapterTest;

// Feeds generated firmware programs to the upload functions and compares what arrives in the
// simulated PHY's memories with what was sent. The module lookup is tested first on plain word
// arrays without an adapter; the other tests open a simulated board through OpenYonn. Next to the
// status, the tests look at the reset and SBus logs and the debug commands, which show whether the
// PHY was touched and whether it was left running after a failure. Faults come from damaged
// programs or from switches in the PHY model.
constexpr u16 kYonnFwPhyDebug = 0x0622;
// The Yonn board's flash module 9 (the PHY firmware module) is 128 KiB: a buffer this size or larger is a
// whole firmware buffer, a smaller one a bare payload.
constexpr u32 kModule9Bytes = 0x20000;

// Falls back to the first row when no row has the device ID, so the returned reference is always
// valid.
const kestrup_test::QuilloBoardRow& YonnFwRow() {
    for (const auto& row : kestrup_test::kQuilloPhyBoards) {
        if (row.deviceId == QUILLO_DEV_ID_YONN_PHY_A) {
            return row;
        }
    }
    return kestrup_test::kQuilloPhyBoards[0];
}

class QuilloYonnFw : public QuilloOpenAdapterTest {
  protected:
    // The message mask is a parameter so that QuilloYonnKesh can turn the messages off while
    // keeping the rest of the fixture.
    explicit QuilloYonnFw(HWA_DEBUG_MASK messages = HWA_DEBUG_PHY_READ | HWA_DEBUG_PHY_WRITE |
                                                    HWA_DEBUG_FUNCTION_ENTRY)
        : QuilloOpenAdapterTest(messages) {}

    void OpenYonn(const std::string& keys = "") {
        Open(std::string(YonnFwRow().keys) + "\n" + keys, {}, QUILLO_DEV_ID_YONN_PHY_A);
    }
    static hwasim::common::YonnPhy& Phy() { return *Model().yonnPhy(); }
    // Takes byte 16 of each debug command: 0x10 when the link management is switched off, 0x00
    // when it is switched on again. The list covers everything since the model's commands were
    // last cleared.
    static std::vector<u8> DebugFlagsSent() {
        std::vector<u8> out;
        for (const auto& c : CommandsOf(kYonnFwPhyDebug)) {
            out.push_back(c.descriptor[16]);
        }
        return out;
    }
    // The two overloads bring the PHY's instruction memory and a generated program to the same
    // type, so a test can compare them directly.
    static std::vector<u32> Units(const hwasim::common::YonnPhy::Spico& spico) { return spico.imem; }
    static std::vector<u32> Units(const phyfw::SpicoProgram& program) { return program; }
    // The '#' filling exposes a missing terminator: the leftover characters would end up in the
    // returned text and fail the caller's comparison. The last byte is set to zero beforehand so
    // that the string ends inside the buffer even then. EXPECT is used since a fatal ASSERT cannot
    // be used in a function that returns a value.
    static std::string VersionText(HWA_ADAPTER_HANDLE handle, u32 module) {
        char text[32];
        std::memset(text, '#', sizeof(text));
        text[sizeof(text) - 1] = '\0';
        EXPECT_EQ(HwaGetPhyFirmwareVersionString(handle, module, text, sizeof(text)), HWA_SUCCESS);
        return text;
    }
};

// ---- the firmware buffer's ucode modules (no PHY needed) ---------------------------------------------

std::vector<u16> Words(std::initializer_list<u16> words, size_t total) {
    // Words not listed become 0xFFFF, so a lookup that strays into the padding meets a huge length
    // or pointer and not a harmless zero. The total must not be smaller than the list, or resize
    // would cut words off.
    std::vector<u16> out(words);
    out.resize(total, 0xFFFF);
    return out;
}

TEST(QuilloYonnUcode, ModulesAreLocatedInsideTheBufferOrRefused) {
    // In the first case w[1] is 3, so the header is at word 3 + 1 = 4. The length there is 7,
    // three of which are header words, leaving a payload of 4 words from word 7. For the Kesh case
    // w[3] is 4, the header is at word 7 with length 4, and two header words leave 2 words from
    // word 9.
    struct Case {
        const char* what;
        std::vector<u16> buffer;
        // An odd size is rounded down to whole words. With 21 bytes only 10 words count, so a
        // module at word 7 with length 4 would end at word 11 and is refused, even though the
        // array itself has 11 words.
        u32 size; // bytes
        u32 type;
        HWA_STATUS status;
        // With an empty payload this can equal the buffer's word count: the module that ends on
        // the last word of ten gives 10 and a count of 0, and that still succeeds.
        u32 first; // payload's first word
        u32 count;
    };
    // Module t's header is at w[t] + t; w[header] its length with the header words.
    const Case cases[] = {
        {"master: header at 1 + 3, 3 header words", Words({3, 3, 9, 20, 7, 1, 0, 0xA, 0xB, 0xC, 0xD}, 40), 80,
         1, HWA_SUCCESS, 7, 4},
        {"serdes: header at 9 + 2", Words({3, 3, 9, 20, 0, 0, 0, 0, 0, 0, 0, 5, 2, 0, 1, 2}, 40), 80, 2,
         HWA_SUCCESS, 14, 2},
        {"kesh: 2 header words", Words({3, 0, 0, 4, 0, 0, 0, 4, 3, 0x0303, 0x1111}, 20), 40, 3, HWA_SUCCESS,
         9, 2},
        {"module ending on the buffer's last word", Words({3, 6, 0, 0, 0, 0, 0, 3, 1, 0}, 10), 20, 1,
         HWA_SUCCESS, 10, 0},
        {"an odd byte count holds only whole words", Words({3, 6, 0, 0, 0, 0, 0, 4, 1, 0, 0xAB}, 11), 21, 1,
         HWA_FLASH_IMAGE_BAD, 0, 0},
        {"too small for the module pointers", Words({3, 0, 0, 0}, 4), 7, 1, HWA_FLASH_IMAGE_BAD, 0, 0},
        {"header beyond the buffer", Words({3, 40, 0, 0}, 20), 40, 1, HWA_FLASH_IMAGE_BAD, 0, 0},
        {"header on the word just past the end", Words({3, 19, 0, 0}, 20), 40, 1, HWA_FLASH_IMAGE_BAD, 0, 0},
        {"module running past the end", Words({3, 6, 0, 0, 0, 0, 0, 14, 1, 0}, 20), 40, 1,
         HWA_FLASH_IMAGE_BAD, 0, 0},
        // A length below the header would wrap the payload count to about 65,533 words.
        {"length below the SPICO header", Words({3, 6, 0, 0, 0, 0, 0, 2, 1, 0}, 20), 40, 1,
         HWA_FLASH_IMAGE_BAD, 0, 0},
        {"length below the Kesh header", Words({3, 0, 0, 4, 0, 0, 0, 1, 3}, 20), 40, 3, HWA_FLASH_IMAGE_BAD,
         0, 0},
        // The header index is 16-bit: 0xFFFF + 1 wraps to word 0.
        {"pointer wrapping to word 0", Words({3, 0xFFFF, 0, 0}, 20), 40, 1, HWA_SUCCESS, 3, 0},
        {"type 0", Words({3, 3, 0, 0}, 20), 40, 0, HWA_PARAMETER_INVALID, 0, 0},
        {"type 4", Words({3, 3, 0, 0}, 20), 40, 4, HWA_PARAMETER_INVALID, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The function takes a pointer to writable words while the cases are const, so each one
        // works on a copy.
        std::vector<u16> buffer = c.buffer;
        u16* payload = nullptr;
        // A recognisable start value. Together with the null payload pointer it shows that a
        // refused lookup leaves both outputs as they were.
        u32 count = 0xDEAD;
        EXPECT_EQ(
            _HwaQuilloYonnGetUcodeModuleFromBuffer(nullptr, c.type, buffer.data(), c.size, &payload, &count),
            c.status);
        if (c.status == HWA_SUCCESS) {
            // The result points into the caller's buffer and is no copy, so it is usable only as
            // long as that buffer is.
            EXPECT_EQ(payload, buffer.data() + c.first);
            EXPECT_EQ(count, c.count);
        } else {
            EXPECT_EQ(payload, nullptr);
            EXPECT_EQ(count, 0xDEADu);
        }
    }
}

// ---- uploads ---------------------------------------------------------------------------------------------

TEST_F(QuilloYonnFw, WholeBufferOfModuleNineSizeIsParsedAndASmallerOneIsABarePayload) {
    ASSERT_NO_FATAL_FAILURE(OpenYonn());
    u32 moduleSize = 0;
    ASSERT_EQ(HwaGetFlashModuleSize(handle_, 9, &moduleSize), HWA_SUCCESS);
    // The size that separates a whole buffer from a bare payload is read from the board, so this
    // guards the constant that the tests below are built on.
    ASSERT_EQ(moduleSize, kModule9Bytes);

    const phyfw::SpicoProgram master = phyfw::MakeSpicoProgram(0x0105, 0x0042, 40);
    const phyfw::SpicoProgram serdes = phyfw::MakeSpicoProgram(0x0207, 0x0011, 30);
    std::vector<u8> buffer =
        phyfw::MakeYonnBuffer({master, serdes, phyfw::MakeKeshProgram(0x0309, 64)}, kModule9Bytes);
    ASSERT_EQ(buffer.size(), kModule9Bytes);

    // Exactly module 9's size: the module is found in the buffer.
    EXPECT_EQ(HwaUploadPhyFirmwareModule(handle_, 1, buffer.data(), (u32)buffer.size(), 0), HWA_SUCCESS);
    // Module 1 was asked for, and its words alone are expected here, without the header that
    // precedes them in the buffer.
    EXPECT_EQ(Units(Phy().master()), Units(master));
    // Version and build are printed as four hexadecimal digits each, with leading zeros.
    EXPECT_EQ(VersionText(handle_, 1), "0105.0042");
    // The firmware's link management was off for the upload and is on again.
    EXPECT_EQ(DebugFlagsSent(), (std::vector<u8>{0x10, 0x00}));
    EXPECT_EQ(_HwaAdapterOf(handle_)->PhyInterfaceOwnershipHeld, 0);

    // Starts a new command list, so the pair of debug flags checked at the end belongs to the
    // second upload.
    Model().clearCommands();
    // Below module 9's size the buffer is the payload itself: the program's words alone.
    const std::vector<u8> bare = phyfw::WordBytes(phyfw::SpicoWords(serdes));
    // The const_cast is needed because the public function takes a pointer to writable data.
    EXPECT_EQ(HwaUploadPhyFirmwareModule(handle_, 2, const_cast<u8*>(bare.data()), (u32)bare.size(), 0),
              HWA_SUCCESS);
    EXPECT_EQ(Units(Phy().serdes()), Units(serdes));
    EXPECT_EQ(VersionText(handle_, 2), "0207.0011");
    EXPECT_EQ(DebugFlagsSent(), (std::vector<u8>{0x10, 0x00}));
}

TEST_F(QuilloYonnFw, KeshModuleFromAWholeBufferAndTheBarePayloadLimit) {
    ASSERT_NO_FATAL_FAILURE(OpenYonn());
    const std::vector<u16> kesh = phyfw::MakeKeshProgram(0x0309, 300);
    std::vector<u8> buffer = phyfw::MakeYonnBuffer(
        {phyfw::MakeSpicoProgram(1, 1, 4), phyfw::MakeSpicoProgram(2, 2, 4), kesh}, kModule9Bytes);

    kestrup_test::ProgressSeen().clear();
    // The public function takes the progress callback as a 64-bit integer, hence the cast; the
    // uploads without progress pass 0.
    EXPECT_EQ(HwaUploadPhyFirmwareModule(handle_, 3, buffer.data(), (u32)buffer.size(),
                                         reinterpret_cast<u64>(&kestrup_test::RecordProgress)),
              HWA_SUCCESS);
    EXPECT_EQ(std::vector<u16>(Phy().keshRam().begin(), Phy().keshRam().begin() + kesh.size()), kesh);
    // The PHY was held in reset (flags 5) for the load and let go after it.
    EXPECT_EQ(Phy().resetLog, (std::vector<u16>{0x6000, 0x0000}));
    EXPECT_EQ(VersionText(handle_, 3), "0309");
    EXPECT_EQ(kestrup_test::ProgressSeen(), (std::vector<u64>{0, 66}));

    // One byte less is a bare payload of 65,535 words: more than the Kesh RAM holds, refused before the
    // PHY is touched.
    Phy().resetLog.clear();
    // The first upload has already used the SBus log, so it is compared with its earlier length
    // and not expected to be empty.
    const size_t sbusBefore = Phy().sbusLog.size();
    // The size 0x1FFFF is 131,071 bytes, which makes 65,535 whole words; the odd last byte does
    // not count.
    EXPECT_EQ(HwaUploadPhyFirmwareModule(handle_, 3, buffer.data(), kModule9Bytes - 1, 0),
              HWA_FLASH_IMAGE_BAD);
    EXPECT_TRUE(Phy().resetLog.empty());
    EXPECT_EQ(Phy().sbusLog.size(), sbusBefore);
    EXPECT_EQ(_HwaAdapterOf(handle_)->PhyInterfaceOwnershipHeld, 0);
}

TEST_F(QuilloYonnFw, MalformedBufferIsRefusedBeforeTheLinkManagementIsTouched) {
    ASSERT_NO_FATAL_FAILURE(OpenYonn());
    std::vector<u8> buffer = phyfw::MakeYonnBuffer(
        {phyfw::MakeSpicoProgram(1, 1, 4), phyfw::MakeSpicoProgram(2, 2, 4), phyfw::MakeKeshProgram(3, 8)},
        kModule9Bytes);
    // Only the length word is damaged and the rest of the buffer stays valid, so the refusal can
    // come from nothing but the length check.
    const size_t header = phyfw::ModuleHeaderWord(buffer, 1);
    phyfw::SetBufferWord(buffer, header, 2); // a length below its three header words
    EXPECT_EQ(HwaUploadPhyFirmwareModule(handle_, 1, buffer.data(), (u32)buffer.size(), 0),
              HWA_FLASH_IMAGE_BAD);
    EXPECT_TRUE(Said("Can't get uCode from buffer."));
    EXPECT_TRUE(DebugFlagsSent().empty());
    // With no debug command and no SBus access, the lookup is shown to run before anything is sent
    // that would need undoing.
    EXPECT_TRUE(Phy().sbusLog.empty());
}

TEST_F(QuilloYonnFw, OddPayloadSendsAllButItsLastWord) {
    ASSERT_NO_FATAL_FAILURE(OpenYonn());
    const phyfw::SpicoProgram program = phyfw::MakeSpicoProgram(0x0111, 0x0022, 7);
    std::vector<u16> words = phyfw::SpicoWords(program);
    words.push_back(0xBEEF);
    // The test depends on an odd count. A program's own words come in pairs, so the one added word
    // has no partner.
    ASSERT_EQ(words.size() % 2, 1u);
    kestrup_test::ProgressSeen().clear();
    // The pointer is to 32-bit units, but the count is in 16-bit words.
    EXPECT_EQ(_HwaQuilloYonnUploadFirmwareIndirect(handle_, 1, reinterpret_cast<const u32*>(words.data()),
                                                   (u32)words.size(), &kestrup_test::RecordProgress),
              HWA_SUCCESS);
    // The lone 0xBEEF must not reach the memory: the units equal the program, with nothing added
    // at the end.
    EXPECT_EQ(Units(Phy().master()), Units(program));
    EXPECT_EQ(kestrup_test::ProgressSeen(), std::vector<u64>{0});
}

TEST_F(QuilloYonnFw, TheCrcCheckAfterTheBurstDecides) {
    struct Case {
        u32 type;
        bool good;
        HWA_STATUS status;
        const char* said;
    };
    // A bad checksum gives a different status for each target: a checksum failure for type 1 and
    // an I/O failure for type 2. A caller cannot test for one code to cover both.
    const Case cases[] = {
        {1, true, HWA_SUCCESS, "Command executed correctly."},
        {1, false, HWA_FIRMWARE_CHECKSUM_CALCULATION_FAILED, "CRC check failed for SBus."},
        {2, true, HWA_SUCCESS, "Command executed correctly."},
        {2, false, HWA_IO_FAILURE, "Can't read data deilvered by interrupt for SerDes."},
    };
    ASSERT_NO_FATAL_FAILURE(OpenYonn());
    // The adapter stays open for all four uploads, so the good type 2 upload also proves that the
    // failed one before it left nothing blocking.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + (c.good ? " good" : " bad"));
        const phyfw::SpicoProgram program =
            c.good ? phyfw::MakeSpicoProgram(0x0A, 0x0B, 12) : phyfw::MakeBadSpicoProgram(0x0A, 0x0B, 12);
        const std::vector<u8> bare = phyfw::WordBytes(phyfw::SpicoWords(program));
        (void)Messages();
        EXPECT_EQ(
            HwaUploadPhyFirmwareModule(handle_, c.type, const_cast<u8*>(bare.data()), (u32)bare.size(), 0),
            c.status);
        // One copy of the messages serves both searches below.
        const std::vector<std::string> said = Messages();
        const auto saidLine = [&](const std::string& text) {
            return std::any_of(said.begin(), said.end(),
                               [&](const std::string& l) { return l.find(text) != std::string::npos; });
        };
        EXPECT_TRUE(saidLine(c.said));
        // The general failure line must appear exactly when the program is bad, so this also fails
        // if a good upload reports an error.
        EXPECT_EQ(saidLine("Can't upload PHY FW module."), !c.good);
        // The PHY interface has to be given back on the failing paths as well as on the good ones.
        EXPECT_EQ(_HwaAdapterOf(handle_)->PhyInterfaceOwnershipHeld, 0);
    }
}

// Whole Kesh RAM loads are 64 Ki register accesses each way: without the per-access messages.
class QuilloYonnKesh : public QuilloYonnFw {
  protected:
    QuilloYonnKesh() : QuilloYonnFw(0) {}
};

TEST_F(QuilloYonnKesh, ImageLimit) {
    ASSERT_NO_FATAL_FAILURE(OpenYonn());
    std::vector<u16> image = phyfw::MakeKeshProgram(0x0404, QUILLO_YONN_KESH_WORDS + 1);
    // Counted before the call, so that only frames caused by the refused upload would make a
    // difference.
    const size_t framesBefore = Model().mdioFrames().size();
    // One word too many: refused with nothing written to the PHY.
    EXPECT_EQ(_HwaQuilloYonnUploadKeshFirmware(handle_, image.data(), (u32)image.size(), 1, nullptr),
              HWA_FLASH_IMAGE_BAD);
    EXPECT_TRUE(Phy().resetLog.empty());
    EXPECT_EQ(Model().mdioFrames().size(), framesBefore);
    EXPECT_TRUE(Model().commands().empty());
    // An empty or null image is a wrong parameter, while one that is too long is a bad image.
    // These calls ask for the reset, so the empty reset log above does not come from a missing
    // flag.
    EXPECT_EQ(_HwaQuilloYonnUploadKeshFirmware(handle_, image.data(), 0, 1, nullptr), HWA_PARAMETER_INVALID);
    EXPECT_EQ(_HwaQuilloYonnUploadKeshFirmware(handle_, nullptr, 4, 1, nullptr), HWA_PARAMETER_INVALID);

    // Exactly the RAM's size is taken whole, and reads back the same.
    image.pop_back();
    EXPECT_EQ(_HwaQuilloYonnUploadKeshFirmware(handle_, image.data(), (u32)image.size(), 0, nullptr),
              HWA_SUCCESS);
    EXPECT_TRUE(Phy().resetLog.empty()); // without the reset flag the PHY is not reset
    EXPECT_TRUE(std::equal(image.begin(), image.end(), Phy().keshRam().begin()));
}

TEST_F(QuilloYonnKesh, ReadBackIsTheWholeRam) {
    ASSERT_NO_FATAL_FAILURE(OpenYonn());
    const std::vector<u16> image = phyfw::MakeKeshProgram(0x0606, 500);
    ASSERT_EQ(_HwaQuilloYonnUploadKeshFirmware(handle_, image.data(), (u32)image.size(), 1, nullptr),
              HWA_SUCCESS);
    // The function is given no buffer size, so the caller has to provide room for the whole RAM.
    // The 0xDEAD filling makes words that were not stored stand out.
    std::vector<u16> back(QUILLO_YONN_KESH_WORDS, 0xDEAD);
    u32 count = 0;
    EXPECT_EQ(_HwaQuilloYonnDownloadKeshFirmware(handle_, back.data(), &count, 0), HWA_SUCCESS);
    // The count is the size of the RAM, not the 500 words uploaded before.
    EXPECT_EQ(count, QUILLO_YONN_KESH_WORDS);
    EXPECT_EQ(back, std::vector<u16>(Phy().keshRam().begin(), Phy().keshRam().end()));
    EXPECT_TRUE(std::equal(image.begin(), image.end(), back.begin()));
    // The count pointer is required even when the buffer is valid.
    EXPECT_EQ(_HwaQuilloYonnDownloadKeshFirmware(handle_, back.data(), nullptr, 0), HWA_PARAMETER_INVALID);
}

// ---- faults of the bridge and the RAM --------------------------------------------------------------------

TEST_F(QuilloYonnFw, BusyHardwareIsATimeoutNotASuccess) {
    ASSERT_NO_FATAL_FAILURE(OpenYonn());
    u16 version = 0;
    u16 build = 0;
    u32 value = 0;

    // Each fault is switched off before the next one is set, so every time-out has a single cause.
    Phy().sbusStuck = true;
    EXPECT_EQ(_HwaQuilloYonnSbusRead(handle_, QUILLO_YONN_SBUS_MASTER, 1, &value), HWA_TIMEOUT_ERROR);
    EXPECT_TRUE(Said("Can't execute SBus command."));
    Phy().sbusStuck = false;

    Phy().interruptStuck = true;
    // The stuck interrupt stops both version queries, for the SBus master and for the SerDes.
    EXPECT_EQ(_HwaQuilloYonnGetSbusMasterVersion(handle_, &version, &build), HWA_TIMEOUT_ERROR);
    EXPECT_TRUE(Said("Can't read SBus FW version."));
    EXPECT_EQ(_HwaQuilloYonnGetSerDesVersion(handle_, &version, &build), HWA_TIMEOUT_ERROR);
    Phy().interruptStuck = false;

    // A Kesh RAM that never finishes a command has not taken the word.
    Phy().keshStuck = true;
    const std::vector<u16> image = phyfw::MakeKeshProgram(0x0505, 4);
    // The single command is tried first to show that the time-out starts there; the upload below
    // must pass it on.
    EXPECT_EQ(_HwaQuilloYonnKeshCommand(handle_, QUILLO_YONN_KESH_COMMAND_WRITE), HWA_TIMEOUT_ERROR);
    // Empties the log so that it holds only the reset and release of the failing upload.
    Phy().resetLog.clear();
    EXPECT_EQ(_HwaQuilloYonnUploadKeshFirmware(handle_, image.data(), (u32)image.size(), 1, nullptr),
              HWA_TIMEOUT_ERROR);
    EXPECT_EQ(Phy().resetLog, (std::vector<u16>{0x6000, 0x0000}))
        << "the PHY is let out of reset after a failure";
    Phy().keshStuck = false;
}

// ---- versions and reset ----------------------------------------------------------------------------------

TEST_F(QuilloYonnFw, VersionsAndTheirText) {
    // The PHY's power-on programs: master 0x0101 build 1, SerDes 0x0202 build 2, Kesh 0x0303.
    ASSERT_NO_FATAL_FAILURE(OpenYonn());
    struct Case {
        u32 module;
        u32 version;
        u32 build; // 0: not valid
        const char* text;
    };
    const Case cases[] = {
        {1, 0x0101, 0x0001, "0101.0001"},
        {2, 0x0202, 0x0002, "0202.0002"},
        {3, 0x0303, 0, "0303"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.module);
        HWA_PHY_FIRMWARE_VERSION record;
        // Filling the record with 0xA5 proves that the function writes the unused fields: they
        // must come back as 0, not keep the filling.
        std::memset(&record, 0xA5, sizeof(record));
        ASSERT_EQ(HwaGetPhyFirmwareVersionEx(handle_, c.module, &record), HWA_SUCCESS);
        EXPECT_EQ(record.Field[0], c.version | HWA_PHY_FIRMWARE_VERSION_VALID);
        EXPECT_EQ(record.Field[1], 0u);
        // The valid flag is set only where there is a value. Module 3 has no build, so its field
        // is plain 0 and its text has no second part.
        EXPECT_EQ(record.Field[2], c.build == 0 ? 0u : (c.build | HWA_PHY_FIRMWARE_VERSION_VALID));
        EXPECT_EQ(record.Field[3], 0u);
        EXPECT_EQ(record.Field[4], 0u);
        EXPECT_EQ(VersionText(handle_, c.module), c.text);
    }
    // Another module: 1, and the text buffer is left as it was.
    HWA_PHY_FIRMWARE_VERSION record{};
    EXPECT_EQ(HwaGetPhyFirmwareVersionEx(handle_, 4, &record), HWA_PARAMETER_INVALID);
    char text[8] = "keep";
    // An unknown module is success for the text function but a wrong parameter for the record
    // function. The status alone therefore does not tell a caller that the text was written.
    EXPECT_EQ(HwaGetPhyFirmwareVersionString(handle_, 4, text, sizeof(text)), HWA_SUCCESS);
    EXPECT_STREQ(text, "keep");
}

TEST_F(QuilloYonnFw, ResetRequestsFromTheFlags) {
    ASSERT_NO_FATAL_FAILURE(OpenYonn());
    struct Case {
        u16 flags;
        std::vector<u16> written;
    };
    // Flag 0x1 gives 0x4000, 0x2 gives 0x8000 and 0x4 gives 0x2000, and combinations add up: 0x5
    // becomes 0x6000. Flag 0x8 asks for nothing, so alone it causes no write at all, and 0xF gives
    // the same 0xE000 as the three lower flags together.
    const Case cases[] = {
        {0x1, {0x4000}}, {0x2, {0x8000}}, {0x4, {0x2000}}, {0x5, {0x6000}},
        {0x8, {}},       {0x0, {}},       {0xF, {0xE000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        // The log grows with each write, so it is emptied to leave only the current case's writes.
        Phy().resetLog.clear();
        EXPECT_EQ(_HwaQuilloYonnResetPhyEx(handle_, c.flags), HWA_SUCCESS);
        EXPECT_EQ(Phy().resetLog, c.written);
    }
    // ResetPhy on these boards asks for all three.
    Phy().resetLog.clear();
    EXPECT_EQ(HwaResetPhy(handle_), HWA_SUCCESS);
    EXPECT_EQ(Phy().resetLog, (std::vector<u16>{0xE000}));
}

} // namespace
