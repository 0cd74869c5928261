// The gigabit NVM tests through the real binding and the dispatcher, on the model profiles: the EEPROM test
// (test 1) with its signature word by controller, the hub write test and flash-controller check against the
// platform's VSCC registers, the g111 flash-EEPROM configuration and the g129/g131 shadow-RAM commit (test 49).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "device_api.h"
#include "device_api2.h"
#include "device_i.h"
#include "diag_nodes.h"
#include "gbe/gbe_g109_model.h"
#include "gbe/gbe_g124_model.h"
#include "gbe/gbe_g129_model.h"
#include "gbe/gbe_hub_model.h"
#include "gbe_profiles.h"
#include "hwastatus.h"
#include "generic/lpc_bridge.h"
#include "hwasim/machine.h"
#include "module0/diag/kelto_d_nvm.h"
#include "module0/kelto_hubflash.h"
#include "tevoapi.h"
#include "tevodiag.h"
#include "test_machine.h"

namespace kd_nvm {

using kestrup_test::DebugCapture;
using kestrup_test::DiagNodes;
using kestrup_test::DiagPort;

// These ids go to the dispatcher through RunTest, so the tests below exercise its routing and its
// HWA_NOT_IMPLEMENTED answer as well as the test bodies.
constexpr TEVO_TEST_ID kTestEeprom = 1;
constexpr TEVO_TEST_ID kTestShadowRam = 49;
constexpr HWA_DEBUG_MASK kDiagnosticLines = 0x00900000u;
// The hub model is looked up at device 0x1F, function 6, beside the bridge that LpcBridge puts at
// function 0. The other controllers' models are looked up at kPortBdf. A test that gives Model the
// wrong address of the two does not reach the controller it means to change.
constexpr hwasim::Bdf kHubBdf{0, 0, 0x1F, 6};
constexpr hwasim::Bdf kPortBdf{0, 3, 0, 0};
// The hub write test changes this word and puts it back, so tests read it before a run and compare
// it afterwards.
constexpr u32 kScratchWord = 0x30;

HWA_STATUS RunTest(TEVO_ADAPTER_NODE* node, TEVO_TEST_ID test) {
    return TevoPerformDiagnosticTest(node, nullptr, 0, test, nullptr, nullptr, nullptr);
}

// A failed read is recorded with EXPECT and the function still returns 0, because a gtest ASSERT
// cannot be used in a function that returns a value. The caller therefore goes on after a failure.
u16 Word(TEVO_ADAPTER_NODE* node, u32 word) {
    u16 value = 0;
    EXPECT_EQ(HwaReadEeprom16(node->AdapterHandle, word, &value), HWA_SUCCESS) << "word " << word;
    return value;
}

// The checksum update must follow the write. It brings the checksum into line with the new word,
// and on a hub it is also what carries the word into the flash. An ASSERT that fails here leaves
// only this helper, and the calling test continues.
void WriteAndCommit(TEVO_ADAPTER_NODE* node, u32 word, u16 value) {
    ASSERT_EQ(HwaWriteEeprom16(node->AdapterHandle, word, value), HWA_SUCCESS);
    ASSERT_EQ(HwaUpdateEepromChecksum(node->AdapterHandle), HWA_SUCCESS);
}

// Matches a substring within a single line, so a text split over two captured lines is not found.
// An empty text matches whatever line comes first, but gives false when nothing was captured.
bool Has(const std::vector<std::string>& lines, const std::string& text) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& line) { return line.find(text) != std::string::npos; });
}

std::string Joined(const std::vector<std::string>& lines) {
    std::string all;
    for (const std::string& line : lines) {
        all += line;
    }
    return all;
}

// The platform's LPC bridge, the function beside a hub that holds the flash's BIOS settings.
kestrup_test::BoardFunction LpcBridge(const std::string& keys = "") {
    return kestrup_test::ModelFunction("lpc-bridge", "0000:00:1f.0", keys);
}

// One port of a profile (and `others` beside it), its node opened for traffic through the binding alone.
struct ProfileNode {
    DiagNodes nodes;
    // Stays null when the machine could not be built or the node did not open. Callers must check
    // it before use; the failure itself has already been recorded by the constructor.
    TEVO_ADAPTER_NODE* node = nullptr;

    // The order matters: the machine is built by the member initializer, then the binding is
    // selected, and only then is the node opened. A constructor cannot use ASSERT, so a failure is
    // recorded with EXPECT and left for the caller to see as a null node.
    ProfileNode(const std::string& profile, const std::string& keys = "",
                std::vector<kestrup_test::BoardFunction> others = {})
        : nodes(Ports(profile, keys), std::move(others)) {
        if (nodes.ok()) {
            nodes.UseBindingAlone();
            node = nodes.Open(0, kestrup_test::kGbeProfileFlags);
        }
        EXPECT_NE(node, nullptr) << profile << ": " << nodes.error();
    }
    // Static because it runs in the initializer list, before the nodes member exists. An unknown
    // profile name is recorded as a failure and yields an empty port list, which avoids following
    // the null pointer.
    static std::vector<DiagPort> Ports(const std::string& profile, const std::string& keys) {
        const kestrup_test::GbeProfile* p = kestrup_test::FindGbeProfile(profile);
        EXPECT_NE(p, nullptr) << profile;
        if (p == nullptr) {
            return {};
        }
        DiagPort port = kestrup_test::GbeProfilePort(*p);
        // The newline keeps the first extra key from running into the last line of the profile's
        // own keys.
        port.keys += "\n" + keys;
        return {port};
    }
    // The cast is to a reference, so asking for a model type that the device does not have throws
    // std::bad_cast instead of handing back null. The returned reference belongs to the machine
    // and must not be kept after it.
    template <class M> M& Model(hwasim::Bdf bdf) { return dynamic_cast<M&>(*DiagNodes::Machine().model(bdf)); }
};

// ---- the EEPROM test ------------------------------------------------------------------------------------------

TEST(KeltoDNvm, EepromTestPassesOnEveryProfileWithAnNvmAndKeepsItsWords) {
    // The loop runs over the whole profile table, so a profile added there is tested here too. It
    // must then pass, or be named below as having no NVM or a different expected status.
    for (const kestrup_test::GbeProfile& p : kestrup_test::GbeProfiles()) {
        SCOPED_TRACE(p.name);
        ProfileNode port(p.name);
        if (port.node == nullptr) {
            continue;
        }
        // Parts without an NVM must answer that the test is not implemented, which is distinct
        // from a failed test. One of them is recognised by its MAC type and the other by name,
        // compared as a string so that the contents count.
        const bool withoutNvm = p.macType == 69 || std::string(p.name) == "g129-no-flash";
        if (withoutNvm) {
            EXPECT_EQ(RunTest(port.node, kTestEeprom), HWA_NOT_IMPLEMENTED);
            continue;
        }
        const u16 scratch = Word(port.node, kScratchWord);
        DebugCapture debug(kDiagnosticLines);
        // The generation after the g123 is checked by word 0x12, which the hub image leaves unconfigured.
        const HWA_STATUS expected = p.macType == 59 ? TEVO_STATUS_EEPROM_UNCONFIGURED : HWA_SUCCESS;
        EXPECT_EQ(RunTest(port.node, kTestEeprom), expected) << Joined(debug.Lines());
        EXPECT_EQ(Word(port.node, kScratchWord), scratch);
    }
}

// The signature word and its valid bits 15:14 by controller (the hub parts' word 0x13 is their bank
// signature, which a commit always writes valid: the hub test below covers them).
struct SignatureCase {
    const char* profile;
    u32 word;
    // The value that bits 15:14 must have, still in place within the word: 0x4000 stands for 01b.
    u16 valid;
};
constexpr SignatureCase kSignatureCases[] = {
    {"g102", 0x0A, 0x4000}, {"g107", 0x0A, 0x4000}, {"g109", 0x12, 0x4000}, {"g114", 0x12, 0x4000}, {"hub-next", 0x12, 0x4000}, {"g126", 0x12, 0x4000}, {"g129", 0x12, 0x4000},
};

TEST(KeltoDNvm, SignatureWordByType) {
    for (const SignatureCase& c : kSignatureCases) {
        SCOPED_TRACE(c.profile);
        ProfileNode port(c.profile);
        if (port.node == nullptr) {
            continue;
        }
        // Only the top two bits may vary between runs, so the lower fourteen are kept. A word of
        // 0x4ABC gives rest 0x0ABC, and the signature 0x8000 then makes it 0x8ABC, with 10b on
        // top. The four signatures cover every value of the two bits.
        const u16 rest = Word(port.node, c.word) & 0x3FFF;
        for (u16 signature : {u16(0x0000), u16(0x4000), u16(0x8000), u16(0xC000)}) {
            // The commit also renews the checksum. Without it a changed word would fail the
            // checksum check, and the status would no longer tell anything about the signature.
            WriteAndCommit(port.node, c.word, static_cast<u16>(rest | signature));
            DebugCapture debug(kDiagnosticLines);
            const HWA_STATUS status = RunTest(port.node, kTestEeprom);
            const std::vector<std::string> lines = debug.Lines();
            char text[100];
            // Has compares literally, so this text must equal the printed message letter for
            // letter, its spelling included. Word 0x0A is printed with two digits and capital
            // letters.
            std::snprintf(text, sizeof text, "(word 0x%02X had invalid siguature bits 15:14)", c.word);
            if (signature == c.valid) {
                EXPECT_EQ(status, HWA_SUCCESS) << Joined(lines);
            } else {
                EXPECT_EQ(status, TEVO_STATUS_EEPROM_UNCONFIGURED) << std::hex << signature;
                EXPECT_TRUE(Has(lines, text)) << Joined(lines);
            }
        }
    }
}

TEST(KeltoDNvm, ControllerThatDoesNotSeeItsEepromFailsTheTest) {
    ProfileNode port("g126");
    ASSERT_NE(port.node, nullptr);
    // The image stays readable; only the controller's present bit (EEC bit 8) says otherwise.
    port.Model<hwasim::gbe::GbeG124Model>(kPortBdf).g124Knobs().nvmLoaded = false;
    DebugCapture debug(kDiagnosticLines);
    // The knob was changed after the node had opened, so the lost present bit is met by the test
    // run and not by the opening.
    EXPECT_EQ(RunTest(port.node, kTestEeprom), TEVO_STATUS_EEPROM_TEST_FAILED);
    EXPECT_TRUE(Has(debug.Lines(), "Hardware does not believe EEPROM is present/valid in EEC bit 8. Failing test"));
}

// The g111/g112 flash EEPROM: word 0x12's flash signature (bits 14:9), opcode loading (bit 7, not asked of
// the g111), word 0x11's sector-erase opcode and the sector size (bits 3:2) against the bound flash part.
struct FlashEepromCase {
    const char* what;
    const char* profile;
    const char* keys;
    // The sector-erase opcode is the high byte: 0x20FF carries 0x20 and 0xD8FF carries 0xD8.
    u16 word11;
    // 0x7E84 reads as 0x7E00 (all six signature bits 14:9), 0x80 (bit 7, opcode loading) and 0x04
    // (bits 3:2 = 01b, the value accepted for a 4096-byte sector). 0x7C00 lacks bit 9, so its
    // signature is incomplete.
    u16 word12;
    HWA_STATUS status;
    // An empty string means that no particular message is expected.
    const char* line;
};

// The first row passes with opcode byte 0xFF and size bits 00b, which shows that an SPI EEPROM is
// judged by its signature alone. The two rows with 0x7E04 differ by controller: the same clear bit
// 7 is accepted on the g111 and refused on the g112.
const FlashEepromCase kFlashEepromCases[] = {
    {"SPI EEPROM: the flash signature alone", "g112", "", 0xFFFF, 0x7E00, HWA_SUCCESS, ""},
    {"flash signature incomplete", "g112", "", 0xFFFF, 0x7C00, TEVO_STATUS_EEPROM_UNCONFIGURED,
     "EEPROM configuration check failed (word 0x12 had invalid siguature of 7E)"},
    {"g111 flash without opcode loading", "g111", "nvm_part = \"flash\"", 0x20FF, 0x7E04, HWA_SUCCESS, ""},
    {"g111 flash, wrong opcode", "g111", "nvm_part = \"flash\"", 0xD8FF, 0x7E84, TEVO_STATUS_EEPROM_UNCONFIGURED,
     "(word 0x11 has incorrect sector erase opcode. Part requires 0x20, 11h has 0xd8)"},
    {"g111 flash, 4 KB part with bits 3:2 = 11b", "g111", "nvm_part = \"flash\"", 0x20FF, 0x7E8C,
     TEVO_STATUS_EEPROM_UNCONFIGURED, "(Sector size not match. Sector size: 4096, word 12h: 0x7e8c)"},
    {"g111 flash, 4 KB part with bits 3:2 = 00b", "g111", "nvm_part = \"flash\"", 0x20FF, 0x7E80,
     TEVO_STATUS_EEPROM_UNCONFIGURED, "Sector size not match."},
    {"g112 flash without opcode loading", "g112", "nvm_part = \"flash\"", 0x00FF, 0x7E04,
     TEVO_STATUS_EEPROM_UNCONFIGURED,
     "(word 0x12 must be set to load FLOP from NVM (bit 7) for flash based EEPROMs.)"},
};

TEST(KeltoDNvm, FlashEepromConfiguration) {
    for (const FlashEepromCase& c : kFlashEepromCases) {
        SCOPED_TRACE(c.what);
        ProfileNode port(c.profile, c.keys);
        if (port.node == nullptr) {
            continue;
        }
        // The words as another tool left them (the library's own writes keep bit 7 of a flash part set): in
        // the NVM as software reads it and, for a flash part, in both copies in the flash it reloads from.
        auto& model = port.Model<hwasim::gbe::GbeG109Model>(kPortBdf);
        // Writes past the library straight into the model. Each flash copy holds a word low byte
        // first, so word 0x12 = 0x7E84 puts 0x84 at byte 0x24 and 0x7E at byte 0x25. Updating one
        // copy alone would let a reload bring the old word back.
        auto put = [&](std::size_t index, u16 value) {
            model.setWord(index, value);
            if (model.flashPart()) {
                // The second copy starts kShadowWords words into the flash; the factor 2 turns
                // that into a byte offset.
                for (std::size_t copy : {std::size_t{0}, hwasim::gbe::GbeG109Model::kShadowWords * 2}) {
                    model.store().data()[copy + 2 * index] = static_cast<u8>(value);
                    model.store().data()[copy + 2 * index + 1] = static_cast<u8>(value >> 8);
                }
            }
        };
        put(0x11, c.word11);
        put(0x12, c.word12);
        // The checksum is computed after words 0x11 and 0x12 are in place, over words 0 to 0x3E.
        // Word 0x3F then brings the 16-bit total to 0xBABA: a sum of 0xC000 needs 0xFABA, since
        // the subtraction wraps. With a stale checksum the cases would fail before their
        // configuration mattered.
        u16 sum = 0;
        for (std::size_t i = 0; i < 0x3F; i++) {
            sum = static_cast<u16>(sum + model.word(i));
        }
        put(0x3F, static_cast<u16>(0xBABA - sum));
        // Reading back through the library proves that the prepared words are what the test will
        // see. A mismatch ends the whole table, since ASSERT returns from the test.
        ASSERT_EQ(Word(port.node, 0x12), c.word12);
        ASSERT_EQ(Word(port.node, 0x11), c.word11);
        DebugCapture debug(kDiagnosticLines);
        EXPECT_EQ(RunTest(port.node, kTestEeprom), c.status);
        const std::vector<std::string> lines = debug.Lines();
        // The first operand guards the cases without a message: Has would return false for an
        // empty text when no line was captured.
        EXPECT_TRUE(c.line[0] == 0 || Has(lines, c.line)) << Joined(lines);
    }
}

// ---- the hub parts: write test and the first failure --------------------------------------------------------

TEST(KeltoDNvm, HubWriteTestWritesWord0x30AndPutsItBack) {
    ProfileNode port("g123");
    ASSERT_NE(port.node, nullptr);
    auto& hub = port.Model<hwasim::gbe::GbeHubModel>(kHubBdf);
    const u16 scratch = Word(port.node, kScratchWord);
    // Clears the counts left by opening the node and by earlier accesses, so that a write counted
    // below comes from the test run.
    hub.clearFlashLog();
    // This is kDiagnosticLines with bit 0x00010000 added, the same mask that the shadow-RAM table
    // uses when it looks for an entry line.
    DebugCapture debug(0x00910000u);
    EXPECT_EQ(RunTest(port.node, kTestEeprom), HWA_SUCCESS);
    const std::vector<std::string> lines = debug.Lines();
    EXPECT_TRUE(Has(lines, "Entering _TevoKeltoTestEepromWrite to test EEPROM writes for Hubra")) << Joined(lines);
    EXPECT_GT(hub.flashCounts().writes, 0u) << "nothing was written";
    // The word is checked twice: as the library reads it, and in the flash bank that is valid
    // after the run. The region is fetched only now because a commit can change which bank is
    // valid.
    EXPECT_EQ(Word(port.node, kScratchWord), scratch);
    const hwasim::gbe::HubRegionView region = hub.region();
    EXPECT_EQ(region.word(static_cast<unsigned>(region.validBank()), kScratchWord), scratch);
}

TEST(KeltoDNvm, HubChecksumFailureIsKeptAndSkipsTheWriteTest) {
    // The node is built step by step here because the flash has to be damaged between creating the
    // machine and opening the node. ProfileNode does both in its constructor and leaves no room
    // for that.
    DiagPort port = kestrup_test::GbeProfilePort(*kestrup_test::FindGbeProfile("g123"));
    DiagNodes nodes({port});
    ASSERT_TRUE(nodes.ok()) << nodes.error();
    auto& hub = dynamic_cast<hwasim::gbe::GbeHubModel&>(*DiagNodes::Machine().model(kHubBdf));
    // One word of the valid bank changes behind the checksum's back.
    std::vector<std::uint8_t>& bytes = hub.store().bytes();
    // Word 0x20 starts at byte 0x40. Flipping its lowest bit changes the sum by one, so the
    // checksum can no longer match whatever the word held before.
    bytes[2 * 0x20] ^= 0x01;
    nodes.UseBindingAlone();
    TEVO_ADAPTER_NODE* node = nodes.Open(0, kestrup_test::kGbeProfileFlags);
    ASSERT_NE(node, nullptr) << nodes.error();
    const u16 scratch = Word(node, kScratchWord);
    hub.clearFlashLog();
    DebugCapture debug(kDiagnosticLines);
    EXPECT_EQ(RunTest(node, kTestEeprom), TEVO_STATUS_EEPROM_TEST_FAILED);
    const std::vector<std::string> lines = debug.Lines();
    EXPECT_TRUE(Has(lines, "EEPROM Checksum check failed")) << Joined(lines);
    EXPECT_TRUE(Has(lines, "EEPROM write test skipped after the checksum failure")) << Joined(lines);
    EXPECT_FALSE(Has(lines, "Entering _TevoKeltoTestEepromWrite"));
    // No write and no erase may reach the flash: with a bad checksum already found, a commit would
    // rewrite the image and hide the first failure.
    EXPECT_EQ(hub.flashCounts().writes, 0u);
    EXPECT_EQ(hub.flashCounts().erases, 0u);
    EXPECT_EQ(Word(node, kScratchWord), scratch);
}

TEST(KeltoDNvm, HubWriteTestThatCannotCommitFailsAndLeavesWord0x30AsItWas) {
    ProfileNode port("g123");
    ASSERT_NE(port.node, nullptr);
    auto& hub = port.Model<hwasim::gbe::GbeHubModel>(kHubBdf);
    // The original value is taken before the power loss is armed, and the node is already open, so
    // the single remaining cycle is spent by the test run.
    const u16 scratch = Word(port.node, kScratchWord);
    hub.armPowerLoss(1); // the first program or erase cycle is the last one that lands
    DebugCapture debug(kDiagnosticLines | 0x00100000u);
    EXPECT_EQ(RunTest(port.node, kTestEeprom), TEVO_STATUS_EEPROM_TEST_FAILED);
    const std::vector<std::string> lines = debug.Lines();
    EXPECT_TRUE(Has(lines, "Eeprom write test failed.")) << Joined(lines);
    // The flash-controller check ran for its messages.
    EXPECT_TRUE(Has(lines, "Flash Status Register Value: ")) << Joined(lines);
    // The flash itself is examined, because the question is which value the valid bank holds after
    // the interrupted commit.
    const hwasim::gbe::HubRegionView region = hub.region();
    EXPECT_EQ(region.word(static_cast<unsigned>(region.validBank()), kScratchWord), scratch);
}

// A run cut off between its two commits leaves 0xDEAD in word 0x30. The next run must still see a write
// that never lands: the pattern it writes then differs from the word.
TEST(KeltoDNvm, HubWriteTestOverAnEarlierPatternStillCatchesAWriteThatNeverLands) {
    ProfileNode port("g123");
    ASSERT_NE(port.node, nullptr);
    auto& hub = port.Model<hwasim::gbe::GbeHubModel>(kHubBdf);
    // This commit has to complete before the power loss is armed, otherwise the earlier pattern
    // would not be in the flash.
    WriteAndCommit(port.node, kScratchWord, 0xDEAD);
    hub.armPowerLoss(1);
    DebugCapture debug(kDiagnosticLines);
    EXPECT_EQ(RunTest(port.node, kTestEeprom), TEVO_STATUS_EEPROM_TEST_FAILED);
    const std::vector<std::string> lines = debug.Lines();
    // 0x2152 is the bitwise complement of 0xDEAD. Had the run written 0xDEAD again, reading back
    // the old word would have looked like a successful write.
    EXPECT_TRUE(Has(lines, "Eeprom write test failed. Wrote 0x2152 and read 0xdead")) << Joined(lines);
    const hwasim::gbe::HubRegionView region = hub.region();
    EXPECT_EQ(region.word(static_cast<unsigned>(region.validBank()), kScratchWord), 0xDEAD);
}

// ---- the hub flash-controller check against the platform's VSCC ----------------------------------------------

// An older hub (g116 or g117: its flash controller at BAR1) with the platform's LPC bridge beside it.
struct OlderHub {
    DiagNodes nodes;
    TEVO_ADAPTER_NODE* node = nullptr;

    // Both arms of the conditional name the vector type, since bare braces have no type to choose
    // between. Without a bridge the list is empty and the board holds only the hub.
    OlderHub(u16 device, const std::string& hubKeys, const std::string& lpcKeys, bool withBridge = true)
        : nodes({Port(device, hubKeys)}, withBridge
                                             ? std::vector<kestrup_test::BoardFunction>{LpcBridge(lpcKeys)}
                                             : std::vector<kestrup_test::BoardFunction>{}) {
        if (nodes.ok()) {
            nodes.UseBindingAlone();
            node = nodes.Open(0, kestrup_test::kGbeProfileFlags);
        }
        EXPECT_NE(node, nullptr) << nodes.error();
        // The platform flash identified through software sequencing, as a flash access would have it:
        // the read-id command in the opcode menu and the part bound.
        if (node != nullptr) {
            (void)_HwaKeltoSwSequencingIdentifyFlash(node->AdapterHandle);
        }
    }
    // Takes a device id instead of a profile name, because that id is what separates the g116 and
    // g117 cases.
    static DiagPort Port(u16 device, const std::string& keys) {
        return kestrup_test::GbeHubPort(device, keys);
    }
};

constexpr u16 kG116 = 0xC917;
constexpr u16 kG117 = 0xC91D;

struct VsccCase {
    const char* what;
    u16 device;
    const char* hubKeys;
    const char* lpcKeys;
    bool withBridge;
    // All ones means that the register could not be read, and the check then passes without
    // validating. Zero means that it was read but never programmed, which is a failure.
    u32 vscc; // what the reader answers
    HWA_STATUS status;
    const char* line; // a line the check prints
};

// In 0x2005 the byte 0x20 is the erase opcode; 0x7705 carries 0x77 there and is refused. 0x200D
// differs from 0x2005 only in bit 3, the write-status bit required for maker 0xC2, the top byte of
// the JEDEC id. The g116 answer is the raw register moved down by eight bits: 0x00200500 becomes
// 0x2005. A root-complex base of zero and one of all ones both count as not found.
const VsccCase kVsccCases[] = {
    {"g117 LVSCC 0", kG117, "", "lvscc = 0", true, 0, TEVO_STATUS_HUB_FLASH_CONFIGURATION_ERROR,
     "VSCC register is 0 and not programmed - failing due to misconfigured BIOS."},
    {"no LPC bridge", kG117, "", "", false, 0xFFFFFFFFu, HWA_SUCCESS,
     "VSCC register could not be read. Not doing Hubra VSCC validation."},
    {"no root-complex block", kG117, "", "rcba = 0", true, 0xFFFFFFFFu, HWA_SUCCESS,
     "g116 SPIBAR not found - cannot read VSCC register"},
    {"a bridge that answers all ones", kG117, "", "rcba = 0xFFFFFFFF", true, 0xFFFFFFFFu, HWA_SUCCESS,
     "g116 SPIBAR not found - cannot read VSCC register"},
    {"g116 VSCC shifted", kG116, "", "vscc = 0x00200500", true, 0x2005, HWA_SUCCESS, "g116 Raw VSCC Register Value: 00002005"},
    {"maker 0xC2 without the write-status bit", kG117, "spi_jedec_id = 0xC22016", "lvscc = 0x00002005", true, 0x2005,
     TEVO_STATUS_HUB_FLASH_CONFIGURATION_ERROR, "SST Valid write status bit is not set."},
    {"maker 0xC2 with the write-status bit", kG117, "spi_jedec_id = 0xC22016", "lvscc = 0x0000200D", true, 0x200D,
     HWA_SUCCESS, "g117 Raw UVSCC Register Value: "},
    {"erase opcode of no erase", kG117, "", "lvscc = 0x00007705", true, 0x7705, TEVO_STATUS_HUB_FLASH_CONFIGURATION_ERROR,
     "Flash ID is recognized but erase opcodes are not correct."},
};

TEST(KeltoDNvm, HubFlashConfigurationAgainstThePlatformVscc) {
    for (const VsccCase& c : kVsccCases) {
        SCOPED_TRACE(c.what);
        OlderHub hub(c.device, c.hubKeys, c.lpcKeys, c.withBridge);
        if (hub.node == nullptr) {
            continue;
        }
        // The capture spans both calls, so the expected line may come from the reader or from the
        // check.
        DebugCapture debug(0x00900000u);
        EXPECT_EQ(_TevoKeltoReadHubraVscc(hub.node), c.vscc);
        EXPECT_EQ(_TevoKeltoTestHubraFlashConfiguration(hub.node), c.status);
        const std::vector<std::string> lines = debug.Lines();
        EXPECT_TRUE(Has(lines, c.line)) << Joined(lines);
    }
}

TEST(KeltoDNvm, NewerHubsReadNoVscc) {
    // The bridge is present on purpose: the all-ones answer must come from the controller's
    // generation and not from a missing bridge.
    ProfileNode port("g123", "", {LpcBridge()});
    ASSERT_NE(port.node, nullptr);
    DebugCapture debug(0x00100000u);
    EXPECT_EQ(_TevoKeltoReadHubraVscc(port.node), 0xFFFFFFFFu);
    EXPECT_TRUE(Has(debug.Lines(), "Invalid MAC Device Id"));
    EXPECT_EQ(_TevoKeltoTestHubraFlashConfiguration(port.node), HWA_SUCCESS);
}

TEST(KeltoDNvm, LpcBridgeIds) {
    EXPECT_TRUE(_TevoKeltoIsLpcBridgeDevice(0x0D44)); // the model's
    EXPECT_TRUE(_TevoKeltoIsLpcBridgeDevice(0x0D40));
    // 0x0D40 and 0x0D5F are the ends of a block of 32 ids, and 0x0D60 is the first one beyond it.
    // A range test that is off by one at the top fails here.
    EXPECT_TRUE(_TevoKeltoIsLpcBridgeDevice(0x0D5F));
    EXPECT_FALSE(_TevoKeltoIsLpcBridgeDevice(0x0D60));
    EXPECT_FALSE(_TevoKeltoIsLpcBridgeDevice(0x0C00)); // the host bridge
}

// ---- the g129 shadow-RAM commit ----------------------------------------------------------------------------------

struct ShadowRamCase {
    const char* what;
    const char* profile;
    const char* keys;
    HWA_STATUS status;
    const char* line;
    bool flashRestored; // the active sector's word 0 is the original one afterwards
};

// The failing rows still enter the test on a supported controller, so they expect a failed status
// and not HWA_NOT_IMPLEMENTED. In the sector-kept row the data is committed but the active sector
// stays 0, which the test must notice.
const ShadowRamCase kShadowRamCases[] = {
    {"g129", "g129", "", HWA_SUCCESS, "Entering _TevoG129TestShadowRam", true},
    {"g131", "g131", "", HWA_SUCCESS, "Entering _TevoG129TestShadowRam", true},
    {"sector kept", "g129", "commit_keeps_sector = true", TEVO_STATUS_SHADOW_RAM_TEST_FAILED,
     "Active sector didn't change after Shadow RAM commit and is: 0", true},
    {"no flash", "g129-no-flash", "", TEVO_STATUS_SHADOW_RAM_TEST_FAILED,
     "Shadow RAM can't be committed because FLASH device is not detected", true},
};

TEST(KeltoDNvm, ShadowRamCommitRestoresWord0OnEveryPath) {
    for (const ShadowRamCase& c : kShadowRamCases) {
        SCOPED_TRACE(c.what);
        ProfileNode port(c.profile, c.keys);
        if (port.node == nullptr) {
            continue;
        }
        auto& g129 = port.Model<hwasim::gbe::GbeG129Model>(kPortBdf);
        // Word 0 and the update count are taken after opening, so the comparisons below measure
        // this run alone.
        const u16 word0 = g129.shadowWord(0);
        const unsigned updatesBefore = g129.flashUpdates();
        DebugCapture debug(0x00910000u);
        EXPECT_EQ(RunTest(port.node, kTestShadowRam), c.status);
        const std::vector<std::string> lines = debug.Lines();
        EXPECT_TRUE(Has(lines, c.line)) << Joined(lines);
        EXPECT_EQ(g129.shadowWord(0), word0);
        if (g129.hasFlash()) {
            // The active copy starts at word 0x1000 when bank 1 is valid and at word 0 otherwise.
            // The bank is asked for after the run because commits normally switch it.
            EXPECT_EQ(g129.flashWord(g129.bank1Valid() ? 0x1000 : 0), word0);
            // Two commits are expected even when the sector check fails, since the test must still
            // write the original word back.
            EXPECT_EQ(g129.flashUpdates(), updatesBefore + 2) << "the complement and the restore";
        }
        u32 ral0 = 0;
        EXPECT_EQ(HwaReadMacRegister32(port.node->AdapterHandle, 0x5400, &ral0), HWA_SUCCESS);
        // The low half of this register must match word 0 too, so a restore that mends the NVM but
        // leaves the complement in the controller's address register is caught.
        EXPECT_EQ(ral0 & 0xFFFF, word0);
    }
}

TEST(KeltoDNvm, ShadowRamCommitThatNeverEndsFailsAndRestoresTheShadowRam) {
    ProfileNode port("g129");
    ASSERT_NE(port.node, nullptr);
    auto& g129 = port.Model<hwasim::gbe::GbeG129Model>(kPortBdf);
    const u16 word0 = g129.shadowWord(0);
    g129.g129Knobs().updateStuck = true;
    DebugCapture debug(kDiagnosticLines);
    EXPECT_EQ(RunTest(port.node, kTestShadowRam), TEVO_STATUS_SHADOW_RAM_TEST_FAILED);
    const std::vector<std::string> lines = debug.Lines();
    // Both commits get stuck, the one for the complement and the one for the restore, so both
    // messages are due. The shadow RAM can still be put back because writing it needs no commit.
    EXPECT_TRUE(Has(lines, "Committing Shadow RAM to Flash failed")) << Joined(lines);
    EXPECT_TRUE(Has(lines, "MAC address recovery failed on comitting Shadow RAM to Flash")) << Joined(lines);
    EXPECT_EQ(g129.shadowWord(0), word0);
    EXPECT_EQ(g129.flashWord(0), word0) << "nothing reached the flash";
}

// Every check passes, but the commit that should put word 0 back never completes: the flash keeps the
// complement, so the test fails.
TEST(KeltoDNvm, ShadowRamTestWhoseRestoreCannotCommitFails) {
    ProfileNode port("g129");
    ASSERT_NE(port.node, nullptr);
    auto& g129 = port.Model<hwasim::gbe::GbeG129Model>(kPortBdf);
    const u16 word0 = g129.shadowWord(0);
    // The limit is compared with the running total of updates, so it is set relative to the
    // current count. From a count of 0 the limit is 1: the complement lands as update 1 and the
    // restore then hangs.
    g129.g129Knobs().updatesBeforeStuck = g129.flashUpdates() + 1;
    DebugCapture debug(kDiagnosticLines);
    EXPECT_EQ(RunTest(port.node, kTestShadowRam), TEVO_STATUS_SHADOW_RAM_TEST_FAILED);
    const std::vector<std::string> lines = debug.Lines();
    // The absence of this message shows that the first commit succeeded and that the failure comes
    // from the restore alone.
    EXPECT_FALSE(Has(lines, "Committing Shadow RAM to Flash failed")) << Joined(lines);
    EXPECT_TRUE(Has(lines, "MAC address recovery failed on comitting Shadow RAM to Flash")) << Joined(lines);
    EXPECT_EQ(g129.shadowWord(0), word0);
    // The complement is computed as an int, so the cast is needed to drop the upper bits: 0x1234
    // gives 0xEDCB. The shadow RAM and the flash now disagree, which is why the test may not
    // report success.
    EXPECT_EQ(g129.flashWord(g129.bank1Valid() ? 0x1000 : 0), u16(~word0)) << "the complement stayed in the flash";
}

// An unsupported controller must be turned away as not implemented; a failure status would read as
// a defect in the hardware.
TEST(KeltoDNvm, ShadowRamTestOnlyOnTheG129AndG131) {
    ProfileNode port("g126");
    ASSERT_NE(port.node, nullptr);
    EXPECT_EQ(RunTest(port.node, kTestShadowRam), HWA_NOT_IMPLEMENTED);
}

} // namespace kd_nvm
