// The 40-gigabit adapter's settings carried into a new image of the other NVM layout, against the simulated
// controller: the PFA walk, the transition to flat (addresses and feature configuration into the PFA, the
// PFA into the SR), the PXE and boot-agent words, the PF allocation and OEM word, the feature
// configuration, and malformed images refused without a read or write outside them.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "device_api.h"
#include "device_i.h"
#include "hwadebug.h"
#include "hwastatus.h"
#include "module5/quillo_feature_cfg.h"
#include "module5/quillo_i.h"
#include "module5/quillo_mac_addr.h"
#include "module5/quillo_preserve.h"
#include "module5/shared/quillo_devids.h"
#include "quillo/quillo.h"
#include "quillo_board.h"
#include "quillo_flash_image.h"
#include "quillo_mac_fixture.h"
#include "quillo_open_fixture.h"

namespace quillo_preserve_test {
namespace {

using quillotest::AddressOf;
using quillotest::AddressWord;
using quillotest::MacLayout;
namespace img = hwasim::quillo::image;

constexpr u16 kNvmUpdate = 0x0703;
constexpr u32 kImageWords = 0x2000;
constexpr u32 kPfaAt = 0x1C00;

struct Section {
    u16 type;
    std::vector<u16> data;
};

// A PFA: its length word, the sections, the 0xFFFF end (unless `open`). The length counts the words after
// the length word, so the last section word is word L.
std::vector<u16> Pfa(const std::vector<Section>& sections, bool open = false) {
    std::vector<u16> pfa = {0};
    for (const Section& s : sections) {
        pfa.push_back(s.type);
        pfa.push_back((u16)s.data.size());
        pfa.insert(pfa.end(), s.data.begin(), s.data.end());
    }
    if (!open) {
        pfa.push_back(0xFFFF);
    }
    pfa[0] = (u16)(pfa.size() - 1);
    return pfa;
}

// An immediate-field section with these ids (values 0), then `spare` pairs of id 0xFFFF.
Section Immediate(const std::vector<u16>& ids, u32 spare = 0) {
    Section s{1, {(u16)(ids.size() + spare)}};
    for (u16 id : ids) {
        s.data.push_back(id);
        s.data.push_back(0);
    }
    for (u32 i = 0; i < spare; i++) {
        s.data.push_back(0xFFFF);
        s.data.push_back(0xFFFF);
    }
    return s;
}
u16 PortId(u32 port, u32 word) {
    return (u16)((((port * 10 + 2 - word) & 0xFF) << 8) | 0x3C);
}
u16 SerialId(u32 word) {
    return (u16)(((2 - word) << 8) | 0x46);
}
std::vector<u16> AddressIds() {
    std::vector<u16> ids;
    for (u32 w = 0; w < 3; w++) {
        ids.push_back(SerialId(w));
    }
    for (u32 p = 0; p < 4; p++) {
        for (u32 w = 0; w < 3; w++) {
            ids.push_back(PortId(p, w));
        }
    }
    return ids;
}
// The value of an id in a PFA's first immediate section (or nothing).
std::optional<u16> PairValue(const std::vector<u16>& pfa, u16 id) {
    u32 p = 1;
    while (p + 1 < pfa.size() && pfa[p] != 0xFFFF) {
        const u32 n = pfa[p + 1];
        if (pfa[p] == 1) {
            for (u32 j = 0; j < pfa[p + 2]; j++) {
                if (pfa[p + 3 + 2 * j] == id) {
                    return pfa[p + 4 + 2 * j];
                }
            }
        }
        p += n + 2;
    }
    return std::nullopt;
}
// An image with the PFA at kPfaAt.
std::vector<u16> ImageWith(const std::vector<u16>& pfa, u32 words = kImageWords) {
    std::vector<u16> image(words, 0);
    image[0x40] = kPfaAt;
    // An image shorter than the PFA holds what fits of it.
    for (u32 i = 0; i < pfa.size() && kPfaAt + i < words; i++) {
        image[kPfaAt + i] = pfa[i];
    }
    return image;
}
std::vector<u16> PfaOf(const std::vector<u16>& image) {
    const u32 at = image[0x40];
    return std::vector<u16>(image.begin() + at, image.begin() + at + image[at] + 1);
}

// The device's feature list: word 0x49 = 0x8003 (4-KB units: word 0x1800), three records.
constexpr u16 kFeaturePointer = 0x8003;
constexpr u32 kFeatureList = 0x1800;
void AddDeviceFeatures(std::map<u32, u16>& words) {
    words[0x49] = kFeaturePointer;
    const std::vector<u16> list = {6, 0x1201, 0x0500, 0x3300, 0x0001, 0x5500, 0x0009};
    for (u32 i = 0; i < list.size(); i++) {
        words[kFeatureList + i] = list[i];
    }
}

class QuilloPreserve : public quillotest::QuilloOpenAdapterTest {
  protected:
    QuilloPreserve() : QuilloOpenAdapterTest(HWA_DEBUG_EEPROM | HWA_DEBUG_FLASH | HWA_DEBUG_ERRORS) {}

    // A second-generation structured board with every kind of address (MacLayout) and a feature list.
    void OpenBoard(std::map<u32, u16> extra = {}, u16 device = QUILLO_DEV_ID_G2_QSFP) {
        std::map<u32, u16> words = layout_.Words();
        AddDeviceFeatures(words);
        words[0x32] = 0x0A0B; // PXE version
        words[0x33] = 0x0C0D; // boot-agent capabilities
        for (const auto& [w, v] : extra) {
            words[w] = v;
        }
        Open("", kestrup_test::QuilloFlashWith(words), device);
    }
    std::vector<u16> DeviceTable(u32 lengthWord, u32 words) const {
        std::vector<u16> out;
        for (u32 i = 0; i < words; i++) {
            out.push_back(Model().srWord(lengthWord + 1 + i));
        }
        return out;
    }

    // Every message so far (reading the session's messages takes them, so they are kept here).
    bool Heard(const std::string& text) {
        for (const std::string& line : Messages()) {
            heard_.push_back(line);
        }
        for (const std::string& line : heard_) {
            if (line.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }
    std::vector<std::string> heard_;

    MacLayout layout_;
};

// ---- the PFA walk -------------------------------------------------------------------------------------

TEST_F(QuilloPreserve, FindPfaSection) {
    ASSERT_NO_FATAL_FAILURE(Open("", std::nullopt, QUILLO_DEV_ID_G2_QSFP));
    struct Case {
        const char* name;
        std::vector<u16> pfa;
        u16 type;
        HWA_STATUS status;
        u32 at; // the type word's index
        u16 length;
    };
    const std::vector<u16> two = Pfa({{15, {1, 2, 3}}, {1, {0, 9}}});
    const std::vector<Case> cases = {
        {"the end first, type 0", Pfa({}), 0, HWA_PARAMETER_INVALID, 0, 0},
        {"the end first, type 1", {5, 0xFFFF, 3, 1, 2, 3}, 1, HWA_PARAMETER_INVALID, 0, 0},
        {"the end first, type 15", {5, 0xFFFF, 3, 1, 2, 3}, 15, HWA_PARAMETER_INVALID, 0, 0},
        {"first section", two, 15, HWA_SUCCESS, 1, 3},
        {"second section", two, 1, HWA_SUCCESS, 6, 2},
        {"a type not there", two, 16, HWA_PARAMETER_INVALID, 0, 0},
        {"type 0xFFFF", two, 0xFFFF, HWA_PARAMETER_INVALID, 0, 0},
        {"length 0 before the wanted one", {8, 16, 0, 1, 3, 7, 7, 7, 0xFFFF}, 1, HWA_EEPROM_IMAGE_BAD, 0, 0},
        {"a length of L", {6, 15, 6, 1, 2, 3, 4, 5}, 15, HWA_EEPROM_IMAGE_BAD, 0, 0},
        {"a section past word L", {6, 16, 1, 0, 15, 4, 1, 2}, 15, HWA_EEPROM_IMAGE_BAD, 0, 0},
        {"a type word at word L", {4, 16, 1, 0, 15}, 15, HWA_EEPROM_IMAGE_BAD, 0, 0},
        {"running past L without an end", Pfa({{16, {1}}}, true), 15, HWA_PARAMETER_INVALID, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<u16> pfa = c.pfa;
        u16* section = nullptr;
        u16 length = 0;
        EXPECT_EQ(_HwaQuilloFindPfaSection(handle_, c.type, pfa.data(), pfa[0], &section, &length), c.status);
        if (c.status == HWA_SUCCESS) {
            EXPECT_EQ(section, pfa.data() + c.at);
            EXPECT_EQ(length, c.length);
        }
    }
}

// ---- the transition to flat -----------------------------------------------------------------------------

// The device's serial and port addresses fill their immediate fields (port 2 word 0 is 0x163C, the serial's
// word 2 is 0x0046), the LAN, manageability and SAN tables their sections, the device's feature settings the
// PFA records of the same feature; then the PFA goes to SR word 0x6800 and the checksum is committed.
TEST_F(QuilloPreserve, TransitionToFlatFillsThePfaAndWritesIt) {
    ASSERT_NO_FATAL_FAILURE(OpenBoard());
    const std::vector<u16> none48(48, 0);
    const std::vector<u16> pfa = Pfa({
        {0, {0x1201, 0x0000, 0x4400, 0x0007, 0, 0, 0, 0}},
        Immediate(AddressIds(), 2),
        {15, std::vector<u16>(64, 0)},
        {16, none48},
        {17, none48},
    });
    std::vector<u16> image = ImageWith(pfa);
    ASSERT_EQ(_HwaQuilloPreserveFieldsInTransitionToFlat(handle_, 0, image.data(), (u32)image.size()),
              HWA_SUCCESS);

    const std::vector<u16> out = PfaOf(image);
    const auto serial = AddressOf(layout_.seed, 5, 0);
    EXPECT_EQ(PairValue(out, 0x0246), AddressWord(serial, 0));
    EXPECT_EQ(PairValue(out, 0x0046), AddressWord(serial, 2));
    for (u32 p = 0; p < 4; p++) {
        for (u32 w = 0; w < 3; w++) {
            EXPECT_EQ(PairValue(out, PortId(p, w)), AddressWord(AddressOf(layout_.seed, 3, p), w)) << p << w;
        }
    }
    EXPECT_EQ(PortId(2, 0), 0x163C);
    // The sections: feature (1 + 10 words), immediate, then the three tables.
    EXPECT_EQ(out[3], 0x1201);
    EXPECT_EQ(out[4], 0x0500) << "the device's setting";
    EXPECT_EQ(out[5], 0x4400);
    EXPECT_EQ(out[6], 0x0007) << "a feature the device does not have keeps the image's setting";
    const u32 immediateWords = out[12];
    const u32 lan = 11 + 2 + immediateWords + 2;
    EXPECT_EQ(std::vector<u16>(out.begin() + lan, out.begin() + lan + 64), DeviceTable(layout_.Lan(), 64));
    EXPECT_EQ(std::vector<u16>(out.begin() + lan + 66, out.begin() + lan + 66 + 48),
              DeviceTable(layout_.Bmc(), 48));
    EXPECT_EQ(std::vector<u16>(out.begin() + lan + 116, out.begin() + lan + 116 + 48),
              DeviceTable(layout_.San(), 48));

    for (u32 i = 0; i < out[0]; i++) {
        ASSERT_EQ(Model().srWord(HWA_QUILLO_PFA_SR_WORD + i), out[i]) << i;
    }
    EXPECT_EQ(HwaVerifyEepromChecksum(handle_), HWA_SUCCESS);
    EXPECT_EQ(ToolsReferences(), 0);
}

// Flag 0x2 leaves the addresses out, flag 0x8 the feature configuration: the PFA keeps those parts as the
// image had them, and the rest is still written.
TEST_F(QuilloPreserve, TransitionToFlatFlagsSkipParts) {
    ASSERT_NO_FATAL_FAILURE(OpenBoard());
    const std::vector<u16> pfa = Pfa({{0, {0x1201, 0x0000, 0, 0, 0, 0}}, Immediate(AddressIds())});
    std::vector<u16> image = ImageWith(pfa);
    ASSERT_EQ(_HwaQuilloPreserveFieldsInTransitionToFlat(
                  handle_, HWA_QUILLO_PRESERVE_SKIP_MAC | HWA_QUILLO_PRESERVE_SKIP_FEATURES, image.data(),
                  (u32)image.size()),
              HWA_SUCCESS);
    EXPECT_EQ(PfaOf(image), pfa);
    EXPECT_EQ(Model().srWord(HWA_QUILLO_PFA_SR_WORD + 1), 0) << "the feature section's type";
    EXPECT_EQ(Model().srWord(HWA_QUILLO_PFA_SR_WORD), pfa[0]);
}

// A device LAN table of 64 words next to a PFA section 15 of 60 words: 0xC86A200B with the message, that
// section as it was, and nothing written to the device.
TEST_F(QuilloPreserve, TransitionToFlatRefusesATableOfAnotherSize) {
    ASSERT_NO_FATAL_FAILURE(OpenBoard());
    std::vector<u16> lan(60);
    for (u32 i = 0; i < lan.size(); i++) {
        lan[i] = (u16)(0x7000 + i);
    }
    const std::vector<u16> pfa = Pfa({Immediate(AddressIds()), {15, lan}, {16, std::vector<u16>(48)}});
    std::vector<u16> image = ImageWith(pfa);
    Model().clearCommands();
    EXPECT_EQ(_HwaQuilloPreserveFieldsInTransitionToFlat(handle_, 0, image.data(), (u32)image.size()),
              HWA_EEPROM_IMAGE_BAD);
    EXPECT_TRUE(Heard("Can't preserve PF MAC addresses."));
    const std::vector<u16> out = PfaOf(image);
    const u32 at = 1 + 2 + out[2] + 2;
    EXPECT_EQ(std::vector<u16>(out.begin() + at, out.begin() + at + 60), lan);
    EXPECT_TRUE(CommandsOf(kNvmUpdate).empty());
    EXPECT_EQ(Model().srWord(HWA_QUILLO_PFA_SR_WORD), 0xFFFF);
}

// ---- PXE and boot-agent words, the MFP word -------------------------------------------------------------

TEST_F(QuilloPreserve, KeepConfigCarriesThePxeAndBootAgentWords) {
    ASSERT_NO_FATAL_FAILURE(OpenBoard());
    const std::vector<u16> pfa = Pfa({Immediate({0x4846, 0x5246, 0x2C00}, 1)});
    std::vector<u16> current(0x40, 0);
    current[0x32] = 0x1234;
    current[0x33] = 0x5678;

    std::vector<u16> image = ImageWith(pfa);
    EXPECT_EQ(_HwaQuilloKeepConfigInTransitionToFlat(handle_, image.data(), (u32)image.size(), nullptr, 0, 0),
              HWA_SUCCESS);
    EXPECT_TRUE(Heard("Don't preserve PXE version and Kroth capabilities."));
    EXPECT_EQ(PfaOf(image), pfa);

    EXPECT_EQ(_HwaQuilloKeepConfigInTransitionToFlat(handle_, image.data(), (u32)image.size(), current.data(),
                                                     (u32)current.size(), HWA_QUILLO_PRESERVE_PXE),
              HWA_SUCCESS);
    EXPECT_EQ(PairValue(PfaOf(image), 0x4846), 0x1234);
    EXPECT_EQ(PairValue(PfaOf(image), 0x5246), 0x5678);
    EXPECT_EQ(_HwaQuilloKeepConfigInTransitionToFlat(handle_, image.data(), (u32)image.size(), nullptr, 0,
                                                     HWA_QUILLO_PRESERVE_PXE),
              HWA_SUCCESS);
    EXPECT_EQ(PairValue(PfaOf(image), 0x4846), 0x0A0B) << "the device's words without a current image";
    EXPECT_EQ(PairValue(PfaOf(image), 0x5246), 0x0C0D);

    // The OEM technology word into the MFP field; an id missing from the fields is 1.
    EXPECT_EQ(_HwaQuilloCopyMfpConfigFromDeviceToPfaBuffer(handle_, image.data() + kPfaAt, image[kPfaAt]),
              HWA_SUCCESS);
    EXPECT_EQ(PairValue(PfaOf(image), 0x2C00), Model().srWord(layout_.OemWord()));
    EXPECT_EQ(_HwaQuilloSetPfaImmediateField(handle_, image.data() + kPfaAt, image[kPfaAt], 0x7777, 1),
              HWA_PARAMETER_INVALID);
    EXPECT_TRUE(Heard("Immediate field area is not fully filled."));
    EXPECT_TRUE(Heard("Can't find apropriate Immediate Field for MAC address."));
}

// ---- PF allocation and OEM word -------------------------------------------------------------------------

TEST_F(QuilloPreserve, PfAllocationAndOemWord) {
    ASSERT_NO_FATAL_FAILURE(OpenBoard());
    MacLayout target;
    target.base = 0x800;
    target.seed = 0x99;
    std::vector<u16> image = target.Image();
    ASSERT_EQ(_HwaQuilloPreservePfAllocation(handle_, image.data(), (u32)image.size()), HWA_SUCCESS);
    EXPECT_TRUE(Heard("Preserving PF Allocation and OEM Technology fields."));
    EXPECT_EQ(image[target.OemWord()], Model().srWord(layout_.OemWord()));
    for (u32 i = 0; i < 8; i++) {
        EXPECT_EQ(image[target.PfAllocation() + 1 + i], Model().srWord(layout_.PfAllocation() + 1 + i)) << i;
    }

    // Another size: the message, success, and the image's allocation as it was.
    target.pfAllocationWords = 6;
    image = target.Image();
    const std::vector<u16> before = image;
    EXPECT_EQ(_HwaQuilloPreservePfAllocation(handle_, image.data(), (u32)image.size()), HWA_SUCCESS);
    EXPECT_TRUE(Heard("Error: Can not preserve PF allocations, size mismatch."));
    EXPECT_EQ(
        std::vector<u16>(image.begin() + target.PfAllocation(), image.begin() + target.PfAllocation() + 7),
        std::vector<u16>(before.begin() + target.PfAllocation(), before.begin() + target.PfAllocation() + 7));

    // A blank NVM has no firmware to keep the allocation for.
    Interface()->head.hw.nvm.blank_nvm_mode = TRUE;
    EXPECT_EQ(_HwaQuilloPreservePfAllocation(handle_, image.data(), (u32)image.size()),
              HWA_FEATURE_NOT_ENABLED_IN_HW);
    Interface()->head.hw.nvm.blank_nvm_mode = FALSE;
    EXPECT_TRUE(Heard("Error: MFP configuration preservation not supported in Flash Blank mode."));

    // A device word that cannot be read (the OEM word past the SR's end) is not put into the image as if
    // it were the board's.
    ASSERT_NO_FATAL_FAILURE(OpenBoard({{0x48, 0x7FFC}}));
    std::vector<u16> unread = target.Image();
    EXPECT_EQ(_HwaQuilloPreservePfAllocation(handle_, unread.data(), (u32)unread.size()),
              HWA_PARAMETER_INVALID);
    EXPECT_EQ(unread, target.Image());
}

// A first-generation board of the OEM subsystem vendor keeps the image's OEM word.
TEST_F(QuilloPreserve, OemWordFromTheImageOnTheOemBoard) {
    ASSERT_NO_FATAL_FAILURE(OpenBoard({}, QUILLO_DEV_ID_NVM_CONFIG_A));
    Interface()->head.hw.subsystem_vendor_id = QUILLO_SUBVENDOR_ID_OEM_WORD_FROM_IMAGE;
    MacLayout target;
    target.base = 0x800;
    target.seed = 0x99;
    std::vector<u16> image = target.Image();
    const u16 own = image[target.OemWord()];
    ASSERT_EQ(_HwaQuilloPreservePfAllocation(handle_, image.data(), (u32)image.size()), HWA_SUCCESS);
    EXPECT_EQ(image[target.OemWord()], own);
    EXPECT_EQ(image[target.PfAllocation() + 1], Model().srWord(layout_.PfAllocation() + 1));
}

// ---- feature configuration ------------------------------------------------------------------------------

// The device's record {0x12, 0x01, 0x05, 0x00} sets the image's record of feature 0x1201; device records
// without a partner are dropped; the image's other records stay. Private operation 27 is the same routine.
TEST_F(QuilloPreserve, FeatureConfigurationOfAStructuredImage) {
    ASSERT_NO_FATAL_FAILURE(OpenBoard());
    u32 count = 0;
    ASSERT_EQ(_HwaQuilloReadFeatureConfigurationFromDevice(handle_, nullptr, &count), HWA_SUCCESS);
    EXPECT_EQ(count, 3u);
    auto image = [] {
        std::vector<u16> im(0x400, 0);
        im[0x49] = 0x300;
        const std::vector<u16> list = {4, 0x1201, 0x0000, 0x4400, 0x0007};
        std::copy(list.begin(), list.end(), im.begin() + 0x300);
        return im;
    };
    std::vector<u16> im = image();
    ASSERT_EQ(_HwaQuilloPreserveFeatureConfiguration(handle_, im.data(), (u32)im.size()), HWA_SUCCESS);
    EXPECT_EQ(std::vector<u16>(im.begin() + 0x300, im.begin() + 0x306),
              (std::vector<u16>{4, 0x1201, 0x0500, 0x4400, 0x0007, 0}));

    std::vector<u16> viaSlot = image();
    ASSERT_NE(_HwaAdapterOf(handle_)->PrivateFunctions, nullptr);
    EXPECT_EQ(_HwaAdapterOf(handle_)->PrivateFunctions->PreserveFeatureConfiguration(handle_, viaSlot.data(),
                                                                                     (u32)viaSlot.size()),
              HWA_SUCCESS);
    EXPECT_EQ(viaSlot, im);

    // An image without a list: refused outside a transition, accepted during one.
    std::vector<u16> noList = image();
    noList[0x49] = 0xFFFF;
    EXPECT_EQ(_HwaQuilloPreserveFeatureConfiguration(handle_, noList.data(), (u32)noList.size()),
              HWA_FEATURE_NOT_ENABLED_IN_HW);
    EXPECT_TRUE(Heard("No preservation of Feature Configuration in image."));
    Interface()->NvmTransitionInProgress = 1;
    (void)_HwaQuilloPreserveFeatureConfiguration(handle_, noList.data(), (u32)noList.size());
    Interface()->NvmTransitionInProgress = 0;
    EXPECT_TRUE(Heard("But there can be no such feature during transition."));

    // A device without a list.
    ASSERT_NO_FATAL_FAILURE(OpenBoard({{0x49, 0x7FFF}}));
    std::vector<u16> untouched = image();
    EXPECT_EQ(_HwaQuilloPreserveFeatureConfiguration(handle_, untouched.data(), (u32)untouched.size()),
              HWA_FEATURE_NOT_ENABLED_IN_HW);
    EXPECT_TRUE(Heard("Info: Feature Configuration pointer not set on device."));
    EXPECT_EQ(untouched, image());
}

// Writing more records than an image's list has room for changes nothing; a list that the image cuts off
// is refused before a word is written.
TEST_F(QuilloPreserve, FeatureListWritesStayInsideTheList) {
    ASSERT_NO_FATAL_FAILURE(Open("", std::nullopt, QUILLO_DEV_ID_G2_QSFP));
    std::vector<u16> im(0x60, 0);
    im[0x49] = 0x50;
    im[0x50] = 4;
    const std::vector<u16> before = im;
    const u8 three[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    EXPECT_EQ(_HwaQuilloWriteFeatureConfigurationToImage(handle_, im.data(), (u32)im.size(), three, 3),
              HWA_PARAMETER_INVALID);
    EXPECT_EQ(im, before);
    im[0x50] = 0x20;
    std::vector<u16> cut = im;
    EXPECT_EQ(_HwaQuilloWriteFeatureConfigurationToImage(handle_, cut.data(), (u32)cut.size(), three, 3),
              HWA_SUCCESS);
    cut.resize(0x55);
    const std::vector<u16> cutBefore = cut;
    EXPECT_EQ(_HwaQuilloWriteFeatureConfigurationToImage(handle_, cut.data(), (u32)cut.size(), three, 3),
              HWA_FLASH_IMAGE_BAD);
    EXPECT_EQ(cut, cutBefore);
    // Reading it back: too little room gives the count needed; the record the image cuts off ends the read.
    u8 records[16] = {};
    u32 count = 2;
    EXPECT_EQ(
        _HwaQuilloReadFeatureConfigurationFromImage(handle_, cut.data(), (u32)cut.size(), records, &count),
        HWA_NOT_ENOUGH_SPACE);
    EXPECT_EQ(count, 3u);
    count = 4;
    EXPECT_EQ(
        _HwaQuilloReadFeatureConfigurationFromImage(handle_, cut.data(), (u32)cut.size(), records, &count),
        HWA_FLASH_IMAGE_BAD);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(records[4], 5);
    EXPECT_EQ(records[7], 8);
}

// ---- malformed images ---------------------------------------------------------------------------------

// Each image is exactly as long as its length says (AddressSanitizer sees any word beyond it); every
// routine refuses it with the status of its kind and leaves the image as it was.
TEST_F(QuilloPreserve, MalformedImagesAreRefusedWithinTheirBounds) {
    ASSERT_NO_FATAL_FAILURE(OpenBoard());
    using Run = std::function<HWA_STATUS(std::vector<u16>&)>;
    auto toFlat = [this](std::vector<u16>& im) {
        return _HwaQuilloPreserveFieldsInTransitionToFlat(handle_, 0, im.data(), (u32)im.size());
    };
    auto keep = [this](std::vector<u16>& im) {
        return _HwaQuilloKeepConfigInTransitionToFlat(handle_, im.data(), (u32)im.size(), nullptr, 0,
                                                      HWA_QUILLO_PRESERVE_PXE);
    };
    const std::vector<u16> good = Pfa({Immediate({0x4846, 0x5246})});
    struct Case {
        const char* name;
        std::function<std::vector<u16>()> make;
        Run run;
        HWA_STATUS status;
        bool unchanged = true; // false: the routine had written earlier parts before it met the fault
    };
    const std::vector<Case> cases = {
        {"PFA pointer beyond the image",
         [&] {
             auto im = ImageWith(good, kPfaAt + 16);
             im[0x40] = kPfaAt + 16;
             return im;
         },
         toFlat, HWA_EEPROM_IMAGE_BAD},
        {"PFA past the end", [&] { return ImageWith(good, kPfaAt + 3); }, toFlat, HWA_EEPROM_IMAGE_BAD},
        {"PFA past the end (keep config)", [&] { return ImageWith(good, kPfaAt + 3); }, keep,
         HWA_EEPROM_IMAGE_BAD},
        {"image without word 0x40", [] { return std::vector<u16>(0x40, 0); }, keep, HWA_EEPROM_IMAGE_BAD},
        {"section length beyond the image",
         [&] {
             return ImageWith({6, 1, 0x7000, 1, 0x4846, 0, 0xFFFF}, kPfaAt + 7);
         },
         keep, HWA_EEPROM_IMAGE_BAD},
        {"section past the PFA's end",
         [&] {
             return ImageWith({6, 1, 5, 1, 0x4846, 0, 0}, kPfaAt + 7);
         },
         keep, HWA_EEPROM_IMAGE_BAD},
        {"immediate count beyond its section",
         [&] {
             return ImageWith({6, 1, 4, 9, 0x4846, 0, 0xFFFF}, kPfaAt + 7);
         },
         keep, HWA_EEPROM_IMAGE_BAD},
        {"short current image", [&] { return ImageWith(good); },
         [this](std::vector<u16>& im) {
             std::vector<u16> current(0x20, 0x1111);
             return _HwaQuilloKeepConfigInTransitionToFlat(handle_, im.data(), (u32)im.size(), current.data(),
                                                           (u32)current.size(), HWA_QUILLO_PRESERVE_PXE);
         },
         HWA_EEPROM_IMAGE_BAD},
        {"an immediate id as the last word",
         [] {
             std::vector<u16> im(0x106, 0);
             im[0x2B] = 0x4000;
             im[0x4E] = 0x100;
             im[0x100] = 6;
             im[0x101] = 0x3C;
             im[0x103] = 0x4C;
             im[0x105] = 0x5C;
             return im;
         },
         [this](std::vector<u16>& im) {
             const u8 a[6] = {2, 4, 6, 8, 10, 12};
             return _HwaQuilloWriteMacAddressToImmediateField(handle_, 3, a, 0, im.data(), (u32)im.size());
         },
         HWA_SHADOW_RAM_POINTERS_CORRUPTED, false},
        {"PF-allocation section beyond the image",
         [] {
             MacLayout l;
             l.base = 0x100;
             std::vector<u16> im = l.Image(0x400);
             im.resize(l.PfAllocation() + 4);
             return im;
         },
         [this](std::vector<u16>& im) {
             return _HwaQuilloPreservePfAllocation(handle_, im.data(), (u32)im.size());
         },
         HWA_EEPROM_IMAGE_BAD, false},
        {"OEM word beyond the image",
         [] {
             std::vector<u16> im(0x50, 0);
             im[0x48] = 0x4D;
             return im;
         },
         [this](std::vector<u16>& im) {
             return _HwaQuilloPreservePfAllocation(handle_, im.data(), (u32)im.size());
         },
         HWA_EEPROM_IMAGE_BAD},
        {"feature list beyond the image",
         [] {
             std::vector<u16> im(0x60, 0);
             im[0x49] = 0x8001;
             return im;
         },
         [this](std::vector<u16>& im) {
             return _HwaQuilloPreserveFeatureConfiguration(handle_, im.data(), (u32)im.size());
         },
         HWA_FLASH_IMAGE_BAD},
        {"LAN place at the image's end (to structured)",
         [] {
             MacLayout l;
             l.base = 0x100;
             std::vector<u16> im = l.Image(0x400);
             im.resize(l.LanPlace(15) + 2);
             return im;
         },
         [this](std::vector<u16>& im) {
             return _HwaQuilloPreserveFieldsInTransitionToStructured(handle_, 0, im.data(), (u32)im.size());
         },
         HWA_SHADOW_RAM_POINTERS_CORRUPTED, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<u16> im = c.make();
        im.shrink_to_fit();
        const std::vector<u16> before = im;
        EXPECT_EQ(c.run(im), c.status);
        if (c.unchanged) {
            EXPECT_EQ(im, before);
        }
    }
    EXPECT_TRUE(Heard("_HwaQuilloPreserveFieldsInTransitionToStructured: Can not update image to write"));
    EXPECT_TRUE(Heard("Error: Incorrect pointer to PF allocations."));
    EXPECT_EQ(Model().srWord(HWA_QUILLO_PFA_SR_WORD), 0xFFFF) << "nothing reached the device";
    EXPECT_EQ(ToolsReferences(), 0);

    // With flag 0x2 the transition to structured does nothing, whatever the image.
    std::vector<u16> tiny(4, 0);
    EXPECT_EQ(_HwaQuilloPreserveFieldsInTransitionToStructured(handle_, HWA_QUILLO_PRESERVE_SKIP_MAC,
                                                               tiny.data(), 4),
              HWA_SUCCESS);
}

// ---- images made by the board's image builder
// ---------------------------------------------------------------

class QuilloPreserveBuilt : public QuilloPreserve {
  protected:
    // A second-generation structured board whose SR carries the builder's configuration of `seed`.
    void OpenConfigured(u8 seed = 0x10) {
        img::Layout device;
        device.config = img::BoardConfig(seed);
        device.mapVersion = 0x2050;
        Open("", img::MakeFlash(device), QUILLO_DEV_ID_G2_QSFP);
        config_ = *device.config;
    }
    img::Config config_;
};

// A flat image's empty PFA as the builder lays it out gets every address, table and feature setting of the
// device, and the whole PFA reaches SR word 0x6800.
TEST_F(QuilloPreserveBuilt, TransitionToFlatFillsTheBuildersPfa) {
    ASSERT_NO_FATAL_FAILURE(OpenConfigured());
    img::Layout flat;
    flat.flat = true;
    flat.pfa = img::EmptyPfa(config_);
    std::vector<u16> image = img::MakeShadowRam(flat);
    ASSERT_EQ(_HwaQuilloPreserveFieldsInTransitionToFlat(handle_, 0, image.data(), (u32)image.size()),
              HWA_SUCCESS);
    const std::vector<u16> pfa(image.begin() + img::kPfaAt, image.begin() + img::kPfaAt + image[img::kPfaAt]);
    for (u32 n = 0; n < 4; n++) {
        const auto words = img::MacWords(config_.ports[n]);
        for (u32 i = 0; i < 3; i++) {
            EXPECT_EQ(PairValue(pfa, img::MacFieldId(img::kPortMacBase, n, i)), words[i]) << n << i;
        }
    }
    EXPECT_EQ(PairValue(pfa, img::MacFieldId(img::kSerialMacBase, 0, 2)), img::MacWords(*config_.serial)[2]);
    // The LAN table: LAN n at 4n, its three words.
    u16* section = nullptr;
    u16 n = 0;
    ASSERT_EQ(_HwaQuilloFindPfaSection(handle_, img::kPfaLanTable, image.data() + img::kPfaAt,
                                       image[img::kPfaAt], &section, &n),
              HWA_SUCCESS);
    EXPECT_EQ(section[2 + 4 * 7 + 1], img::MacWords(config_.lan[7])[1]);
    ASSERT_EQ(_HwaQuilloFindPfaSection(handle_, img::kPfaSanTable, image.data() + img::kPfaAt,
                                       image[img::kPfaAt], &section, &n),
              HWA_SUCCESS);
    EXPECT_EQ(section[2 + 3 * 15 + 2], img::MacWords(config_.san[15])[2]);
    ASSERT_EQ(_HwaQuilloFindPfaSection(handle_, img::kPfaFeatures, image.data() + img::kPfaAt,
                                       image[img::kPfaAt], &section, &n),
              HWA_SUCCESS);
    EXPECT_EQ(section[2 + 1], config_.featureRecords[0].second);
    EXPECT_EQ(section[2 + 3], config_.featureRecords[1].second);
    for (u32 i = 0; i < pfa.size(); i++) {
        ASSERT_EQ(Model().srWord(img::kPfaAt + i), pfa[i]) << i;
    }
    EXPECT_EQ(HwaVerifyEepromChecksum(handle_), HWA_SUCCESS);
}

// A structured image of another board takes this board's addresses, PF allocation, OEM word and feature
// settings at the same places.
TEST_F(QuilloPreserveBuilt, StructuredImageTakesTheBoardsSettings) {
    ASSERT_NO_FATAL_FAILURE(OpenConfigured(0x10));
    img::Layout other;
    other.config = img::BoardConfig(0x99);
    other.mapVersion = 0x2050;
    const std::vector<u16> theirs = img::MakeShadowRam(other);
    img::Layout mine;
    mine.config = config_;
    mine.mapVersion = 0x2050;
    const std::vector<u16> ours = img::MakeShadowRam(mine);

    std::vector<u16> image = theirs;
    ASSERT_EQ(_HwaQuilloPreserveFieldsInTransitionToStructured(handle_, 0, image.data(), (u32)image.size()),
              HWA_SUCCESS);
    ASSERT_EQ(_HwaQuilloPreservePfAllocation(handle_, image.data(), (u32)image.size()), HWA_SUCCESS);
    ASSERT_EQ(_HwaQuilloPreserveFeatureConfiguration(handle_, image.data(), (u32)image.size()), HWA_SUCCESS);
    // Every word the two boards' images differ in is now this board's (the addresses differ in their
    // middle word), except the checksum, which the image write computes afresh.
    u32 differing = 0;
    for (u32 w = 0; w < image.size(); w++) {
        if (theirs[w] != ours[w] && w != img::kChecksumWord) {
            differing++;
            EXPECT_EQ(image[w], ours[w]) << std::hex << w;
        }
    }
    EXPECT_GT(differing, 16u * 3);
}

// The builder's damaged shadow RAMs, each exactly as long as it is: no routine reads or writes outside it
// (AddressSanitizer), and the routine that owns the damaged part refuses it. Nothing reaches the device.
TEST_F(QuilloPreserveBuilt, DamagedImagesOfTheBuilderAreRefused) {
    ASSERT_NO_FATAL_FAILURE(OpenConfigured());
    enum : unsigned { kToFlat = 1, kKeep = 2, kToStructured = 4, kPfAllocation = 8, kFeatures = 16 };
    const std::map<std::string, unsigned> refusedBy = {
        {"short image: the PFA's length word is its last word", kToFlat | kKeep},
        {"PFA past the end", kToFlat | kKeep},
        {"PFA length beyond the image", kToFlat | kKeep},
        {"section length beyond the PFA", kToFlat | kKeep},
        {"image ends inside a section", kToFlat | kKeep},
        {"an immediate id as the last word", kToFlat | kKeep},
        {"immediate count beyond the section", kToFlat | kKeep},
        {"short image: the pointer words only", kToStructured | kPfAllocation | kFeatures},
        {"MAC section past the end", kToStructured},
        {"serial address past the end", kToStructured},
        {"port addresses past the end", kToStructured},
        {"PF-to-port table past the end", kToStructured},
        {"configuration block past the end", kToStructured | kPfAllocation},
        {"LAN table past the end", kToStructured},
        {"PF allocation longer than the image", kPfAllocation},
        {"SAN table past the end", kToStructured},
        {"feature list longer than the image", kFeatures},
        {"short image: ends inside the LAN table", kToStructured},
    };
    img::Layout flat;
    flat.flat = true;
    flat.pfa = img::EmptyPfa(config_);
    img::Layout structured;
    structured.config = config_;
    structured.mapVersion = 0x2050;
    structured.srWords = 2048;
    std::vector<img::Damaged> damaged = img::DamagedShadowRams(flat);
    for (img::Damaged& d : img::DamagedShadowRams(structured)) {
        damaged.push_back(std::move(d));
    }
    std::set<std::string> seen;
    for (const img::Damaged& d : damaged) {
        SCOPED_TRACE(d.name);
        seen.insert(d.name);
        unsigned refused = 0;
        const std::vector<std::pair<unsigned, std::function<HWA_STATUS(u16*, u32)>>> runs = {
            {kToFlat,
             [this](u16* im, u32 w) {
                 return _HwaQuilloPreserveFieldsInTransitionToFlat(handle_, 0, im, w);
             }},
            {kKeep,
             [this](u16* im, u32 w) {
                 return _HwaQuilloKeepConfigInTransitionToFlat(handle_, im, w, nullptr, 0,
                                                               HWA_QUILLO_PRESERVE_PXE);
             }},
            {kToStructured,
             [this](u16* im, u32 w) {
                 return _HwaQuilloPreserveFieldsInTransitionToStructured(handle_, 0, im, w);
             }},
            {kPfAllocation,
             [this](u16* im, u32 w) { return _HwaQuilloPreservePfAllocation(handle_, im, w); }},
            {kFeatures,
             [this](u16* im, u32 w) { return _HwaQuilloPreserveFeatureConfiguration(handle_, im, w); }},
        };
        const auto expected = refusedBy.find(d.name);
        for (const auto& [bit, run] : runs) {
            if (expected == refusedBy.end() || (expected->second & bit) == 0) {
                continue; // a routine that does not read the damaged part may well succeed on it
            }
            std::vector<u16> copy = d.sr;
            copy.shrink_to_fit();
            if (run(copy.data(), (u32)copy.size()) != HWA_SUCCESS) {
                refused |= bit;
            }
        }
        if (expected != refusedBy.end()) {
            EXPECT_EQ(refused, expected->second);
        }
    }
    for (const auto& [name, bits] : refusedBy) {
        EXPECT_TRUE(seen.count(name)) << name;
    }
    EXPECT_EQ(Model().srWord(img::kPfaAt), 0xFFFF) << "nothing reached the device";
    EXPECT_EQ(ToolsReferences(), 0);
}

} // namespace
} // namespace quillo_preserve_test
