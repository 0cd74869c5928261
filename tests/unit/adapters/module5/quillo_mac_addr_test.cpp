// MAC addresses of the 40-gigabit NVM against the simulated controller: where each kind lives by MAC type
// and map version, the by-index reads and writes through the SR or (flat NVM) the firmware's NVM
// configuration elements, immediate fields, and the carrying of every device address into a new image with
// the port addresses re-paired.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "device_api.h"
#include "device_api2.h"
#include "device_i.h"
#include "hwadebug.h"
#include "hwastatus.h"
#include "module5/quillo_i.h"
#include "module5/quillo_mac_addr.h"
#include "module5/shared/quillo_aq_nvm.h"
#include "module5/shared/quillo_devids.h"
#include "quillo/quillo.h"
#include "quillo_board.h"
#include "quillo_mac_fixture.h"
#include "quillo_open_fixture.h"

namespace quillo_mac_addr_test {
namespace {

using quillotest::AddressOf;
using quillotest::MacAddress;
using quillotest::MacLayout;

constexpr u16 kNvmConfigWrite = 0x0705;

class QuilloMacAddr : public quillotest::QuilloOpenAdapterTest {
  protected:
    QuilloMacAddr() : QuilloOpenAdapterTest(HWA_DEBUG_EEPROM | HWA_DEBUG_FLASH | HWA_DEBUG_ERRORS) {}

    void OpenWith(const std::map<u32, u16>& words, u16 device = QUILLO_DEV_ID_G2_QSFP,
                  const std::string& keys = "") {
        Open(keys, kestrup_test::QuilloFlashWith(words), device);
    }
    MacAddress ReadByIndex(u32 kind, u32 index, HWA_STATUS expect = HWA_SUCCESS) {
        MacAddress a{};
        EXPECT_EQ(HwaReadMacAddressByIndex(handle_, kind, a.data(), index), expect) << kind << "/" << index;
        return a;
    }
    static MacAddress SrAddress(u32 first, u32 second = 0xFFFFFFFF) {
        std::vector<u16> sr(Model().shadowRam().begin(), Model().shadowRam().end());
        return MacLayout::At(sr, first, second);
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
    // The NVM configuration elements the firmware keeps: id -> value.
    static std::map<u32, u16> ConfigElements() {
        std::map<u32, u16> out;
        const auto flash = Model().flash();
        for (u32 at = hwasim::quillo::nvm::kConfigArea; at + 8 <= hwasim::quillo::nvm::kConfigArea + 0x1000;
             at += 8) {
            const u32 id = (u32)flash[at] | (u32)flash[at + 1] << 8 | (u32)flash[at + 2] << 16 |
                           (u32)flash[at + 3] << 24;
            if (id == 0xFFFFFFFF) {
                break;
            }
            out[id] = (u16)(flash[at + 4] | flash[at + 5] << 8);
        }
        return out;
    }
};

// ---- places -------------------------------------------------------------------------------------------

// The place of each kind as the words of an image give it, by MAC type and map version; the index ranges
// and the first generation's map-version floor for the LAN and manageability tables.
TEST_F(QuilloMacAddr, PlacesByKindMapVersionAndGeneration) {
    struct Case {
        const char* name;
        u16 device;
        std::map<u32, u16> words;
        u32 kind, index;
        HWA_STATUS status;
        u32 first, second;
    };
    const std::map<u32, u16> pSection = {{0x07, 0x200}, {0x207, 0x300}, {0x208, 0x5}, {0x20B, 0x400},
                                         {0x20C, 0x10}, {0x20D, 0x500}, {0x20E, 0x20}};
    auto with = [](std::map<u32, u16> w, std::map<u32, u16> more) {
        w.insert(more.begin(), more.end());
        return w;
    };
    const u16 g1 = QUILLO_DEV_ID_NVM_CONFIG_A;
    const u16 g2 = QUILLO_DEV_ID_G2_QSFP;
    const std::vector<Case> cases = {
        {"g1 port 1, map 0x1090", g1, {{0x29, 0x1090}, {0x3B, 0x100}}, 3, 1, HWA_SUCCESS, 0x145, 0x150},
        {"g1 port 1, map 0x2003", g1, {{0x29, 0x2003}, {0x3B, 0x100}}, 3, 1, HWA_SUCCESS, 0x15A, 0x165},
        {"g1 port 3, map 0x1095", g1, {{0x29, 0x1095}, {0x3B, 0x100}}, 3, 3, HWA_SUCCESS, 0x15E, 0x169},
        {"g1 port 1, map 0x1016 uses the section", g1, with(pSection, {{0x29, 0x1016}}), 3, 1, HWA_SUCCESS,
         0x412, 0x522},
        {"g2 port 2 uses the section", g2, pSection, 3, 2, HWA_SUCCESS, 0x414, 0x524},
        {"serial", g2, pSection, 5, 0, HWA_SUCCESS, 0x305, 0},
        {"san 4", g2, {{0x28, 0x600}}, 1, 4, HWA_SUCCESS, 0x60D, 0},
        {"g2 lan 3", g2, {{0x48, 0x700}, {0x718, 0x20}}, 4, 3, HWA_SUCCESS, 0x718 + 0x20 + 13, 0},
        {"g2 bmc 2", g2, {{0x48, 0x700}, {0x717, 0x30}}, 2, 2, HWA_SUCCESS, 0x717 + 0x30 + 7, 0},
        {"g1 lan 3, map 0x2011, word 0x2B 0x2000: W 8 lower",
         g1,
         {{0x29, 0x2011}, {0x2B, 0x2000}, {0x48, 0x700}, {0x710, 0x20}},
         0,
         3,
         HWA_SUCCESS,
         0x710 + 0x20 + 13,
         0},
        {"g1 lan 3, word 0x2B 0x2001",
         g1,
         {{0x29, 0x2011}, {0x2B, 0x2001}, {0x48, 0x700}, {0x718, 0x20}},
         4,
         3,
         HWA_SUCCESS,
         0x718 + 0x20 + 13,
         0},
        {"g1 bmc, map 0x1016",
         g1,
         {{0x29, 0x1016}, {0x2B, 0x2001}, {0x48, 0x700}, {0x717, 0x30}},
         2,
         0,
         HWA_SUCCESS,
         0x717 + 0x30 + 1,
         0},
        {"g1 lan, map 0x2010", g1, {{0x29, 0x2010}, {0x48, 0x700}}, 4, 0, HWA_EEPROM_IMAGE_BAD, 0, 0},
        {"kind 6", g2, {}, 6, 0, HWA_PARAMETER_INVALID, 0, 0},
        {"port 4", g2, pSection, 3, 4, HWA_PARAMETER_INVALID, 0, 0},
        {"serial 1", g2, pSection, 5, 1, HWA_PARAMETER_INVALID, 0, 0},
        {"san 16", g2, {}, 1, 16, HWA_PARAMETER_INVALID, 0, 0},
    };
    u16 opened = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (opened != c.device) {
            ASSERT_NO_FATAL_FAILURE(Open("", std::nullopt, c.device));
            opened = c.device;
        }
        std::vector<u16> image(0x1000, 0);
        for (const auto& [w, v] : c.words) {
            image[w] = v;
        }
        u32 first = 0xDEAD;
        u32 second = 0xDEAD;
        EXPECT_EQ(_HwaQuilloGetMacAddressOffset(handle_, c.kind, c.index, &first, &second, image.data(),
                                                (u32)image.size()),
                  c.status);
        if (c.status == HWA_SUCCESS) {
            EXPECT_EQ(first, c.first);
            if (c.kind == 3) {
                EXPECT_EQ(second, c.second);
            }
        }
    }
    // A place whose words lie beyond a short image is refused, not read.
    std::vector<u16> shortImage(0x30, 0);
    u32 first = 0;
    EXPECT_EQ(_HwaQuilloGetMacAddressOffset(handle_, 1, 0, &first, nullptr, shortImage.data(), 0x28),
              HWA_EEPROM_INDEX_BAD);
}

// ---- by-index reads and writes on a structured NVM
// ----------------------------------------------------------

// Every kind reads from its SR place; writes land there (the port address split over its two places) and
// read back; the table's own-index operations pick the index by kind.
TEST_F(QuilloMacAddr, ReadAndWriteByIndexThroughTheShadowRam) {
    const MacLayout device;
    std::map<u32, u16> words = device.Words();
    words[device.PortPlace(0) - 1] = 0xABCD; // the word before port 0's address
    ASSERT_NO_FATAL_FAILURE(OpenWith(words, QUILLO_DEV_ID_G2_QSFP, "pf_id = 2\nport = 1"));
    EXPECT_EQ(ReadByIndex(5, 0), AddressOf(device.seed, 5, 0));
    EXPECT_EQ(ReadByIndex(3, 2), AddressOf(device.seed, 3, 2));
    EXPECT_EQ(ReadByIndex(1, 7), AddressOf(device.seed, 1, 7));
    EXPECT_EQ(ReadByIndex(2, 15), AddressOf(device.seed, 2, 15));
    EXPECT_EQ(ReadByIndex(4, 9), AddressOf(device.seed, 4, 9));
    EXPECT_EQ(ReadByIndex(0, 9), AddressOf(device.seed, 4, 9)) << "kind 0 shares kind 4's places";
    u32 header = 0;
    ASSERT_EQ(_HwaQuilloGetPortMacTableHeader(handle_, &header), HWA_SUCCESS);
    EXPECT_EQ(header, 0xABCDu >> 5);
    EXPECT_EQ(ToolsReferences(), 0);

    MacAddress a{};
    ASSERT_EQ(HwaReadMacAddressFromEeprom(handle_, 3, a.data()), HWA_SUCCESS);
    EXPECT_EQ(a, AddressOf(device.seed, 3, 1)) << "the port of this function";
    ASSERT_EQ(HwaReadMacAddressFromEeprom(handle_, 2, a.data()), HWA_SUCCESS);
    EXPECT_EQ(a, AddressOf(device.seed, 2, 0)) << "manageability: always index 0";
    ASSERT_EQ(HwaReadMacAddressFromEeprom(handle_, 4, a.data()), HWA_SUCCESS);
    EXPECT_EQ(a, AddressOf(device.seed, 4, 2)) << "LAN: this PF's index";

    const MacAddress fresh = {0x02, 0x77, 0x66, 0x55, 0x44, 0x33};
    MacAddress in = fresh;
    EXPECT_EQ(_HwaAdapterOf(handle_)->Functions.WriteMacAddressToEeprom, &_HwaQuilloWriteMacAddressToEeprom);
    ASSERT_EQ(_HwaQuilloWriteMacAddressToEeprom(handle_, 4, in.data()), HWA_SUCCESS);
    EXPECT_EQ(SrAddress(device.LanPlace(0)), fresh) << "a LAN write goes to index 0";
    EXPECT_EQ(SrAddress(device.LanPlace(2)), AddressOf(device.seed, 4, 2));
    ASSERT_EQ(HwaWriteMacAddressByIndex(handle_, 3, in.data(), 3), HWA_SUCCESS);
    EXPECT_EQ(SrAddress(device.PortPlace(3), device.PortSecond(3)), fresh);
    EXPECT_EQ(ReadByIndex(3, 3), fresh);
    ASSERT_EQ(HwaWriteMacAddressByIndex(handle_, 1, in.data(), 5), HWA_SUCCESS);
    EXPECT_EQ(ReadByIndex(1, 5), fresh);
    EXPECT_EQ(ReadByIndex(1, 4), AddressOf(device.seed, 1, 4));
    EXPECT_TRUE(CommandsOf(kNvmConfigWrite).empty()) << "a structured NVM keeps its addresses in the SR";

    // A bad kind or index is refused before anything is read or written; the caller's buffer stays.
    MacAddress keep = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(HwaReadMacAddressByIndex(handle_, 3, keep.data(), 4), HWA_PARAMETER_INVALID);
    EXPECT_EQ(keep, (MacAddress{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(HwaWriteMacAddressByIndex(handle_, 6, in.data(), 0), HWA_PARAMETER_INVALID);
    EXPECT_TRUE(Heard("ERROR: Invalid Port MAC address index"));
    EXPECT_EQ(ToolsReferences(), 0);
}

// A first-generation NVM of an old map keeps the port addresses behind word 0x3B: the write puts words 0
// and 1 at +0x45/+0x46 and word 2 at +0x50 for port 1.
TEST_F(QuilloMacAddr, FirstGenerationOldMapPortPlaces) {
    ASSERT_NO_FATAL_FAILURE(OpenWith({{0x29, 0x1090}, {0x3B, 0x1000}}, QUILLO_DEV_ID_NVM_CONFIG_A));
    MacAddress in = {0x02, 0x10, 0x20, 0x30, 0x40, 0x50};
    ASSERT_EQ(HwaWriteMacAddressByIndex(handle_, 3, in.data(), 1), HWA_SUCCESS);
    EXPECT_EQ(Model().srWord(0x1045), 0x1002);
    EXPECT_EQ(Model().srWord(0x1046), 0x3020);
    EXPECT_EQ(Model().srWord(0x1050), 0x5040);
    EXPECT_EQ(ReadByIndex(3, 1), in);
    // The LAN table needs a newer map on this generation.
    ReadByIndex(4, 0, HWA_EEPROM_IMAGE_BAD);
    EXPECT_TRUE(Heard("ERROR: Not supported NVM map version"));
}

// ---- flat NVM: the NVM configuration elements ---------------------------------------------------------

// On a flat NVM without a transition the port and serial addresses are the firmware's elements: port 2's
// words are 0x163C, 0x153C, 0x143C and the serial's word 0 is 0x0246; nothing goes to the SR. While a
// transition runs the SR is used again.
TEST_F(QuilloMacAddr, FlatNvmKeepsPortAndSerialAddressesAsConfigElements) {
    MacLayout device;
    std::map<u32, u16> words = device.Words();
    words[0] = 0x0040 | 0x1000; // valid bank, flat
    ASSERT_NO_FATAL_FAILURE(OpenWith(words));
    MacAddress port2 = {0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE};
    ASSERT_EQ(HwaWriteMacAddressByIndex(handle_, 3, port2.data(), 2), HWA_SUCCESS);
    MacAddress serial = {0x02, 0x01, 0x02, 0x03, 0x04, 0x05};
    ASSERT_EQ(HwaWriteMacAddressByIndex(handle_, 5, serial.data(), 0), HWA_SUCCESS);
    const std::map<u32, u16> elements = ConfigElements();
    for (u32 id : {0x163Cu, 0x153Cu, 0x143Cu, 0x0246u, 0x0146u, 0x0046u}) {
        ASSERT_TRUE(elements.count(id)) << std::hex << id;
    }
    EXPECT_EQ(elements.at(0x163C), 0xAA02);
    EXPECT_EQ(elements.at(0x153C), 0xCCBB);
    EXPECT_EQ(elements.at(0x143C), 0xEEDD);
    EXPECT_EQ(elements.at(0x0246), 0x0102);
    EXPECT_EQ(elements.at(0x0146), 0x0302);
    EXPECT_EQ(elements.at(0x0046), 0x0504);
    EXPECT_EQ(SrAddress(device.PortPlace(2), device.PortSecond(2)), AddressOf(device.seed, 3, 2));
    EXPECT_EQ(ReadByIndex(3, 2), port2);
    EXPECT_EQ(ReadByIndex(5, 0), serial);
    EXPECT_EQ(ToolsReferences(), 0);
    // An element the firmware does not have fails the read.
    ReadByIndex(3, 0, HWA_ADMIN_QUEUE_COMMAND_FAILED);

    Interface()->NvmTransitionInProgress = 1;
    EXPECT_EQ(ReadByIndex(3, 2), AddressOf(device.seed, 3, 2)) << "during a transition the SR answers";
    Interface()->NvmTransitionInProgress = 0;
}

// An index the port or serial kind does not have is refused on a flat NVM as on a structured one, before
// any element is asked for: the element ids keep 8 bits of the index, so port or serial index 128 would
// otherwise name index 0's elements and overwrite that address.
TEST_F(QuilloMacAddr, FlatNvmRefusesIndicesOutsideTheKindBeforeAnyElement) {
    MacLayout device;
    std::map<u32, u16> words = device.Words();
    words[0] = 0x0040 | 0x1000; // valid bank, flat
    ASSERT_NO_FATAL_FAILURE(OpenWith(words));
    MacAddress port0 = {0x02, 0x10, 0x20, 0x30, 0x40, 0x50};
    ASSERT_EQ(HwaWriteMacAddressByIndex(handle_, 3, port0.data(), 0), HWA_SUCCESS);
    MacAddress serial = {0x02, 0x60, 0x70, 0x80, 0x90, 0xA0};
    ASSERT_EQ(HwaWriteMacAddressByIndex(handle_, 5, serial.data(), 0), HWA_SUCCESS);
    const std::map<u32, u16> before = ConfigElements();
    Model().clearCommands();

    const struct {
        u32 kind;
        u32 index;
        const char* message;
    } cases[] = {
        {3, 4, "ERROR: Invalid Port MAC address index"},
        {3, 128, "ERROR: Invalid Port MAC address index"},
        {5, 1, "ERROR: Invalid PCIe Serial address index"},
        {5, 128, "ERROR: Invalid PCIe Serial address index"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.kind) + "/" + std::to_string(c.index));
        heard_.clear();
        MacAddress other = {0x02, 0xEE, 0xEE, 0xEE, 0xEE, (u8)c.index};
        EXPECT_EQ(HwaWriteMacAddressByIndex(handle_, c.kind, other.data(), c.index), HWA_PARAMETER_INVALID);
        MacAddress keep = {1, 2, 3, 4, 5, 6};
        EXPECT_EQ(HwaReadMacAddressByIndex(handle_, c.kind, keep.data(), c.index), HWA_PARAMETER_INVALID);
        EXPECT_EQ(keep, (MacAddress{1, 2, 3, 4, 5, 6}));
        EXPECT_EQ(_HwaQuilloWriteMacAddressToNvmConfig(handle_, c.kind, other.data(), c.index),
                  HWA_PARAMETER_INVALID);
        EXPECT_TRUE(Heard(c.message));
    }
    EXPECT_TRUE(CommandsOf(kNvmConfigWrite).empty());
    EXPECT_TRUE(CommandsOf(QUILLO_AQC_NVM_CONFIG_READ).empty()) << "not even a read of an element";
    EXPECT_EQ(ConfigElements(), before);
    EXPECT_EQ(ReadByIndex(3, 0), port0);
    EXPECT_EQ(ReadByIndex(5, 0), serial);
    EXPECT_EQ(ToolsReferences(), 0);
}

// ---- immediate fields -----------------------------------------------------------------------------------

// The id/value list behind word 0x4E of a second-generation image from layout word 0x4000 on: the value
// goes after its id; a missing id or module is 0xC86A0007; an id that is the image's last word has no
// value word and is refused; older layouts and the first generation have no fields at all.
TEST_F(QuilloMacAddr, ImmediateFieldsOfAnImage) {
    ASSERT_NO_FATAL_FAILURE(Open("", std::nullopt, QUILLO_DEV_ID_G2_QSFP));
    auto image = [](u32 words) {
        std::vector<u16> im(words, 0);
        im[0x2B] = 0x4000;
        im[0x4E] = 0x100;
        im[0x100] = 6; // three pairs
        im[0x101] = 0x3C;
        im[0x103] = 0x4C;
        im[0x105] = 0x5C;
        return im;
    };
    std::vector<u16> im = image(0x200);
    EXPECT_EQ(_HwaQuilloWriteImmediateField(handle_, 0x4C, 0xBEEF, im.data(), (u32)im.size()), HWA_SUCCESS);
    EXPECT_EQ(im[0x104], 0xBEEF);
    EXPECT_EQ(_HwaQuilloWriteImmediateField(handle_, 0x46, 1, im.data(), (u32)im.size()),
              HWA_NOT_SUPPORTED_IN_CURRENT_MODE);
    EXPECT_TRUE(Heard("ERROR: Did not found requested Immediate Field ID (0x46)"));
    // All three words of a port address, whatever its index.
    const MacAddress a = {0x02, 0x10, 0x20, 0x30, 0x40, 0x50};
    EXPECT_EQ(_HwaQuilloWriteMacAddressToImmediateField(handle_, 3, a.data(), 3, im.data(), (u32)im.size()),
              HWA_SUCCESS);
    EXPECT_EQ(im[0x102], 0x1002);
    EXPECT_EQ(im[0x104], 0x3020);
    EXPECT_EQ(im[0x106], 0x5040);
    EXPECT_EQ(_HwaQuilloWriteMacAddressToImmediateField(handle_, 1, a.data(), 0, im.data(), (u32)im.size()),
              HWA_PARAMETER_INVALID);

    // The id 0x5C as the image's last word.
    std::vector<u16> cut = image(0x200);
    cut.resize(0x106);
    EXPECT_EQ(_HwaQuilloWriteImmediateField(handle_, 0x5C, 7, cut.data(), (u32)cut.size()),
              HWA_SHADOW_RAM_POINTERS_CORRUPTED);
    // A list longer than the image stops at the image's end.
    std::vector<u16> longList = image(0x200);
    longList[0x100] = 0x400;
    longList.resize(0x106);
    EXPECT_EQ(_HwaQuilloWriteImmediateField(handle_, 0x7C, 7, longList.data(), (u32)longList.size()),
              HWA_EEPROM_INDEX_BAD);

    std::vector<u16> none = image(0x200);
    none[0x4E] = 0x7FFF;
    EXPECT_EQ(_HwaQuilloWriteImmediateField(handle_, 0x3C, 7, none.data(), (u32)none.size()),
              HWA_NOT_SUPPORTED_IN_CURRENT_MODE);
    EXPECT_TRUE(Heard("ERROR: Invalid Immediate Field module pointer"));

    std::vector<u16> older = image(0x200);
    older[0x2B] = 0x3FFF;
    const std::vector<u16> before = older;
    EXPECT_EQ(_HwaQuilloWriteImmediateField(handle_, 0x3C, 7, older.data(), (u32)older.size()), HWA_SUCCESS);
    EXPECT_EQ(older, before);

    ASSERT_NO_FATAL_FAILURE(Open("", std::nullopt, QUILLO_DEV_ID_NVM_CONFIG_A));
    std::vector<u16> firstGen = image(0x200);
    const std::vector<u16> unchanged = firstGen;
    EXPECT_EQ(_HwaQuilloWriteImmediateField(handle_, 0x3C, 7, firstGen.data(), (u32)firstGen.size()),
              HWA_SUCCESS);
    EXPECT_EQ(firstGen, unchanged);
}

// ---- carrying the device's addresses into an image ------------------------------------------------------

// Every address of the device lands at the image's own places. The port addresses follow the PF-to-port
// tables: device port 0's first LAN is image port 1, port 1's is image port 0; port 2's LAN also maps to
// image port 1 (taken), so it goes to the first free image port (2); device port 3 carries LAN 5's address,
// so image port 3 gets LAN 3's address instead. The serial address also fills its immediate fields; the
// port addresses have none in this image and still reach their SR places.
TEST_F(QuilloMacAddr, WriteMacAddressToImageRepairsThePorts) {
    MacLayout device;
    std::map<u32, u16> words = device.Words();
    const MacAddress lan5 = AddressOf(device.seed, 4, 5);
    for (u32 w = 0; w < 3; w++) {
        words[w < 2 ? device.PortPlace(3) + w : device.PortSecond(3)] = quillotest::AddressWord(lan5, w);
    }
    ASSERT_NO_FATAL_FAILURE(OpenWith(words));

    MacLayout target;
    target.base = 0x1400;
    target.seed = 0x99;
    target.layoutWord = 0x4000;
    target.pfPort = {1, 0, 1, 3, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    std::vector<u16> image = target.Image();
    image[0x4E] = 0x1E00;
    image[0x1E00] = 6;
    image[0x1E01] = 0x46;
    image[0x1E03] = 0x56;
    image[0x1E05] = 0x66;

    ASSERT_EQ(_HwaQuilloWriteMacAddressToImage(handle_, image.data(), (u32)image.size()), HWA_SUCCESS);
    EXPECT_EQ(MacLayout::At(image, target.SerialPlace()), AddressOf(device.seed, 5, 0));
    for (u32 i = 0; i < 16; i++) {
        EXPECT_EQ(MacLayout::At(image, target.LanPlace(i)), AddressOf(device.seed, 4, i)) << i;
        EXPECT_EQ(MacLayout::At(image, target.BmcPlace(i)), AddressOf(device.seed, 2, i)) << i;
        EXPECT_EQ(MacLayout::At(image, target.SanPlace(i)), AddressOf(device.seed, 1, i)) << i;
    }
    auto imagePort = [&](u32 q) { return MacLayout::At(image, target.PortPlace(q), target.PortSecond(q)); };
    EXPECT_EQ(imagePort(1), AddressOf(device.seed, 3, 0));
    EXPECT_EQ(imagePort(0), AddressOf(device.seed, 3, 1));
    EXPECT_EQ(imagePort(2), AddressOf(device.seed, 3, 2));
    EXPECT_EQ(imagePort(3), AddressOf(device.seed, 4, 3));
    const MacAddress serial = AddressOf(device.seed, 5, 0);
    EXPECT_EQ(image[0x1E02], quillotest::AddressWord(serial, 0));
    EXPECT_EQ(image[0x1E04], quillotest::AddressWord(serial, 1));
    EXPECT_EQ(image[0x1E06], quillotest::AddressWord(serial, 2));
    EXPECT_EQ(ToolsReferences(), 0);
}

// A LAN place that lies at the image's end stops the copy with its message before any port is written.
TEST_F(QuilloMacAddr, WriteMacAddressToImageRefusesPlacesPastTheEnd) {
    const MacLayout device;
    ASSERT_NO_FATAL_FAILURE(OpenWith(device.Words()));
    MacLayout target;
    target.base = 0x400;
    std::vector<u16> image = target.Image(0x800);
    // LAN 15's first word moved to the image's last words.
    image[target.base + MacLayout::kPfTable + 0x18] =
        (u16)(0x800 - 2 - (target.Lan() - MacLayout::kLanRelative));
    std::vector<u16> copy = image;
    EXPECT_EQ(_HwaQuilloWriteMacAddressToImage(handle_, copy.data(), (u32)copy.size()),
              HWA_SHADOW_RAM_POINTERS_CORRUPTED);
    EXPECT_TRUE(Heard("Error: Failed to preserve LAN MAC Address (index 0)."));
}

// ---- the 40Gb lists of the first generation ------------------------------------------------------------

// The four lists behind word 7: a device list of 3 entries into an image list of 5 copies 6 words; a map
// version below 0x2048 is reported and skipped; a second-generation adapter does not touch them; a list
// start of 0 and an image list that runs past the image's end are refused.
TEST_F(QuilloMacAddr, FortyGigabitListsOfTheFirstGeneration) {
    // Device: P = 0x800, list f starts at 0x900 + 0x40 × position, its count word before it.
    std::map<u32, u16> words = {{0x07, 0x800}, {0x29, 0x2050}, {0x2B, 0x2001}};
    for (u32 k = 0; k < 4; k++) {
        const u32 f = _HwaQuilloMac40GbFields[k];
        words[0x800 + f] = (u16)(0x900 + 0x40 * k - 0x10);
        words[0x800 + f + 1] = 0x10;
        words[0x900 + 0x40 * k - 1] = 3 << 5;
        for (u32 i = 0; i < 6; i++) {
            words[0x900 + 0x40 * k + i] = (u16)(0xD000 + 0x100 * k + i);
        }
    }
    ASSERT_NO_FATAL_FAILURE(OpenWith(words, QUILLO_DEV_ID_NVM_CONFIG_A));
    auto image = [](u16 map) {
        std::vector<u16> im(0x600, 0x5A5A);
        im[0x07] = 0x100;
        im[0x29] = map;
        im[0x2B] = 0x2001;
        for (u32 k = 0; k < 4; k++) {
            const u32 f = _HwaQuilloMac40GbFields[k];
            im[0x100 + f] = (u16)(0x200 + 0x20 * k);
            im[0x100 + f + 1] = 0;
            im[0x200 + 0x20 * k - 1] = 5 << 5;
        }
        return im;
    };
    std::vector<u16> im = image(0x2048);
    ASSERT_EQ(_HwaQuilloPreserve40GbMacAddresses(handle_, im.data(), (u32)im.size()), HWA_SUCCESS);
    for (u32 k = 0; k < 4; k++) {
        for (u32 i = 0; i < 6; i++) {
            EXPECT_EQ(im[0x200 + 0x20 * k + i], 0xD000 + 0x100 * k + i);
        }
        EXPECT_EQ(im[0x200 + 0x20 * k + 6], 0x5A5A) << "only 2 × 3 words";
    }
    std::array<u16, 8> out{};
    std::vector<u16> again = image(0x2048);
    ASSERT_EQ(_HwaQuilloCopy40GbMacField(handle_, again.data(), (u32)again.size(), 0x33, out.data(), 6),
              HWA_SUCCESS);
    EXPECT_EQ(out[5], 0xD205);

    std::vector<u16> old = image(0x2047);
    const std::vector<u16> before = old;
    EXPECT_EQ(_HwaQuilloPreserve40GbMacAddresses(handle_, old.data(), (u32)old.size()), HWA_SUCCESS);
    EXPECT_EQ(old, before);
    EXPECT_TRUE(Heard("ERROR: 40Gb MAC addresses not supported."));

    std::vector<u16> noStart = image(0x2048);
    noStart[0x100 + 0x2F] = 0;
    EXPECT_EQ(_HwaQuilloCopy40GbMacField(handle_, noStart.data(), (u32)noStart.size(), 0x2F, nullptr, 0),
              HWA_EEPROM_IMAGE_BAD);
    std::vector<u16> past = image(0x2048);
    past[0x200 + 0x20 * 3 - 1] = 0x7FF << 5; // 2047 entries from word 0x260
    const std::vector<u16> pastBefore = past;
    EXPECT_EQ(_HwaQuilloCopy40GbMacField(handle_, past.data(), (u32)past.size(), 0x35, nullptr, 0),
              HWA_EEPROM_IMAGE_BAD);
    EXPECT_EQ(past, pastBefore);
    EXPECT_EQ(_HwaQuilloPreserve40GbMacAddresses(handle_, past.data(), (u32)past.size()),
              HWA_EEPROM_IMAGE_BAD);
    EXPECT_TRUE(Heard("ERROR: failed to preserve 40Gb MAC filed 3."));

    ASSERT_NO_FATAL_FAILURE(OpenWith(words, QUILLO_DEV_ID_G2_QSFP));
    std::vector<u16> second = image(0x2048);
    const std::vector<u16> secondBefore = second;
    EXPECT_EQ(_HwaQuilloPreserve40GbMacAddresses(handle_, second.data(), (u32)second.size()), HWA_SUCCESS);
    EXPECT_EQ(second, secondBefore);
}

} // namespace
} // namespace quillo_mac_addr_test
