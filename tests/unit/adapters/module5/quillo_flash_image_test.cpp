// New 40-gigabit NVM images against the device: modules located in an image (bank choice, second copies,
// pointers naming no module), malformed images refused without a read outside them, the validation of an
// image's module headers and FPA sizes against the flash, the adaptive-NVM probe and the EMP pre-update.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "device_api.h"
#include "device_api2.h"
#include "hwastatus.h"
#include "module5/quillo_flash_layout.h"
#include "module5/quillo_flash_validate.h"
#include "module5/quillo_i.h"
#include "module5/shared/quillo_devids.h"
#include "quillo_flash_image.h"
#include "quillo_layout_fixture.h"

namespace quillo_flash_image_test {
namespace {

namespace img = hwasim::quillo::image;
using quillotest::RecordedModuleUpdates;

constexpr u32 kImageBytes = 0x400000;
constexpr const char* kFlashKeys = "flash_bytes = \"4M\"";
constexpr const char* kSecRevNotEnforced = "flash_bytes = \"4M\"\ndevice_caps = [[128, 1, 0, 0]]";

img::Layout Structured(img::Generation generation = img::Generation::Second,
                       u16 deviceId = QUILLO_DEV_ID_G2_QSFP) {
    img::Layout layout = img::StructuredLayout(generation, deviceId);
    layout.flashBytes = kImageBytes;
    return layout;
}
img::Layout Flat() {
    img::Layout layout = img::FlatLayout(QUILLO_DEV_ID_G2_QSFP);
    layout.flashBytes = kImageBytes;
    return layout;
}

void Put16(std::vector<u8>& image, u32 at, u16 value) {
    image.at(at) = (u8)value;
    image.at(at + 1) = (u8)(value >> 8);
}
void Put32(std::vector<u8>& image, u32 at, u32 value) {
    Put16(image, at, (u16)value);
    Put16(image, at + 2, (u16)(value >> 16));
}
u32 Get32(const std::vector<u8>& image, u32 at) {
    return (u32)image.at(at) | (u32)image.at(at + 1) << 8 | (u32)image.at(at + 2) << 16 |
           (u32)image.at(at + 3) << 24;
}

class QuilloFlashImage : public quillotest::QuilloLayoutTest {
  protected:
    // The device with `layout` in its flash; the image starts as the same bytes. Revision 0, so that the
    // second generation takes the layouts' map version as the new map.
    void OpenWith(const img::Layout& layout, u16 device = QUILLO_DEV_ID_G2_QSFP,
                  const char* keys = kFlashKeys) {
        flash_ = img::MakeFlash(layout);
        image_ = flash_;
        ASSERT_NO_FATAL_FAILURE(Open(device, flash_, 0x00, keys));
    }
    // Where a module of the layout lies in the flash, as its maker placed it.
    u32 At(const img::Layout& layout, unsigned module) const {
        const std::optional<img::Placement> placed = img::Locate(flash_, *layout.find(module));
        EXPECT_TRUE(placed.has_value());
        return placed ? placed->at : 0;
    }
    HWA_STATUS Locate(u32 module, const std::vector<u8>& image, u32* offset = nullptr, u32* size = nullptr) {
        std::vector<u8> copy = image; // exactly the image's length, so a read past it is caught
        u8* data = nullptr;
        u32 bytes = 0;
        const HWA_STATUS status =
            HwaGetModuleFromComboImage(handle_, module, copy.data(), (u32)copy.size(), &data, &bytes);
        if (status == HWA_SUCCESS) {
            if (offset != nullptr) {
                *offset = (u32)(data - copy.data());
            }
            if (size != nullptr) {
                *size = bytes;
            }
        }
        return status;
    }
    HWA_STATUS Validate(u32 checks) {
        return HwaValidateImageForUpdate(handle_, checks, image_.data(), (u32)image_.size());
    }

    std::vector<u8> flash_;
    std::vector<u8> image_;
};

// ---- modules in an image ----

// Every module the structured device has is found where the image's valid bank points, with the device's
// size.
TEST_F(QuilloFlashImage, LocatesEachModuleOfAStructuredImage) {
    const img::Layout layout = Structured();
    ASSERT_NO_FATAL_FAILURE(OpenWith(layout));
    for (unsigned module : {0u, 3u, 5u, 6u, 7u, 8u, 10u, 11u, 12u, 16u, 19u, 20u, 29u, 30u, 31u, 32u}) {
        SCOPED_TRACE(module);
        u32 offset = 0;
        u32 size = 0;
        ASSERT_EQ(Locate(module, image_, &offset, &size), HWA_SUCCESS);
        EXPECT_EQ(offset, module == 0 ? 0u : At(layout, module));
        u32 deviceSize = 0;
        ASSERT_EQ(HwaGetFlashModuleSize(handle_, module, &deviceSize), HWA_SUCCESS);
        EXPECT_EQ(size, deviceSize);
    }
    EXPECT_EQ(Locate(1, image_), HWA_PARAMETER_INVALID) << "not a module of this controller";
}

// The SR is taken from bank 0 while it is valid, else from bank 1; with neither the image is bad.
TEST_F(QuilloFlashImage, ChoosesTheValidBank) {
    img::Layout layout = Structured();
    ASSERT_NO_FATAL_FAILURE(OpenWith(layout));
    for (const auto& [banks, expected] :
         {std::pair{img::Banks::Both, HWA_SUCCESS}, std::pair{img::Banks::Bank1, HWA_SUCCESS},
          std::pair{img::Banks::None, HWA_FLASH_IMAGE_BAD}}) {
        SCOPED_TRACE((int)banks);
        layout.banks = banks;
        const std::vector<u8> image = img::MakeFlash(layout);
        u32 offset = 99;
        EXPECT_EQ(Locate(0, image, &offset), expected);
        if (expected == HWA_SUCCESS) {
            EXPECT_EQ(offset, banks == img::Banks::Bank1 ? QUILLO_NVM_BANK1_OFFSET : 0u);
            // Module 20 through bank 1's pointer word as well.
            EXPECT_EQ(Locate(20, image, &offset), HWA_SUCCESS);
            EXPECT_EQ(offset, At(layout, 20));
        }
    }
    EXPECT_TRUE(Said(Messages(), "Error: Both SR basic banks are invalid. Status: c86a2010"));
}

// A flat image's live second copies: the NVM bank's by control-word bit 5, module 7's when word 0x05 names
// another copy than its pointer word.
TEST_F(QuilloFlashImage, SecondCopiesOfAFlatImage) {
    img::Layout layout = Flat();
    layout.find(14)->secondCopyLive = true;
    layout.find(7)->secondCopyLive = true;
    ASSERT_NO_FATAL_FAILURE(OpenWith(layout));
    for (unsigned module : {7u, 14u}) {
        SCOPED_TRACE(module);
        u32 offset = 0;
        u32 size = 0;
        ASSERT_EQ(Locate(module, image_, &offset, &size), HWA_SUCCESS);
        EXPECT_EQ(offset, At(layout, module));
        EXPECT_EQ(offset, layout.find(module)->at + size) << "one module size after the pointer";
    }
    // The first copies are the live ones of an image that says nothing else.
    const std::vector<u8> plain = img::MakeFlash(Flat());
    u32 offset = 0;
    ASSERT_EQ(Locate(14, plain, &offset), HWA_SUCCESS);
    EXPECT_EQ(offset, layout.find(14)->at);
}

// A pointer word that names no module, the RO update module and modules the device lacks.
TEST_F(QuilloFlashImage, ModulesThatCannotBeTaken) {
    ASSERT_NO_FATAL_FAILURE(OpenWith(Structured()));
    for (u16 none : {(u16)0x7FFF, (u16)0xFFFF}) {
        std::vector<u8> image = image_;
        img::SetShadowRamWord(image, 0x8000, 0x0B, none);
        EXPECT_EQ(Locate(20, image), HWA_FLASH_INDEX_BAD);
    }
    EXPECT_TRUE(Said(Messages(), "Error: Invalid module pointer. Status: c86a200f"));

    // Module 36 exists on the first generation from firmware 6.0 (the image's EMP holds 6.1).
    ASSERT_NO_FATAL_FAILURE(
        OpenWith(Structured(img::Generation::First, QUILLO_DEV_ID_NVM_CONFIG_A), QUILLO_DEV_ID_NVM_CONFIG_A));
    ASSERT_TRUE(HwaIsFlashModuleSupported(handle_, 36));
    EXPECT_EQ(Locate(36, image_), HWA_NOT_SUPPORTED_IN_CURRENT_MODE);
    EXPECT_TRUE(Said(Messages(), "Error: Read of RO Update Module from combo image not supported"));
}

// Images cut short or pointing past their end: refused as bad images, with no read outside them (the
// copies handed over are exactly as long as the image, so a read past the end is a sanitizer error).
TEST_F(QuilloFlashImage, MalformedImagesAreRefused) {
    img::Layout layout = Structured();
    ASSERT_NO_FATAL_FAILURE(OpenWith(layout));
    const u32 emp = At(layout, 20);
    auto cut = [](std::vector<u8> image, u32 bytes) {
        image.resize(bytes);
        image.shrink_to_fit();
        return image;
    };
    std::vector<u8> pointerPastEnd = image_;
    img::SetShadowRamWord(pointerPastEnd, 0x8000, 0x0B, 0x8000 | 0x3FF);
    layout.banks = img::Banks::Bank1;
    const std::vector<u8> bank1 = img::MakeFlash(layout);
    struct Case {
        const char* name;
        std::vector<u8> image;
        u32 module;
        bool controlReadable;  // the valid bank's control word lies inside the image (a module needs more)
        HWA_STATUS located;    // the module's
        HWA_STATUS validation; // of the whole image
    };
    // A module that starts at or past the image's end is a bad offset (1); any other shortness a bad image.
    const Case cases[] = {
        {"empty", {}, 0, false, HWA_FLASH_IMAGE_BAD, HWA_FLASH_IMAGE_BAD},
        {"one byte short of both bank words", cut(image_, QUILLO_NVM_IMAGE_MIN_BYTES - 1), 0, true,
         HWA_FLASH_IMAGE_BAD, HWA_FLASH_IMAGE_BAD},
        {"both bank words but no module", cut(image_, QUILLO_NVM_IMAGE_MIN_BYTES), 20, true,
         HWA_PARAMETER_INVALID, HWA_PARAMETER_INVALID},
        {"bank 1 valid, cut inside it", cut(bank1, QUILLO_NVM_BANK1_OFFSET + 0x100), 0, true,
         HWA_FLASH_IMAGE_BAD, HWA_FLASH_IMAGE_BAD},
        {"bank 1 valid, cut inside its control word", cut(bank1, QUILLO_NVM_BANK1_OFFSET + 1), 0, false,
         HWA_FLASH_IMAGE_BAD, HWA_FLASH_IMAGE_BAD},
        {"module starting past the end", cut(pointerPastEnd, 0x3FF000), 20, true, HWA_PARAMETER_INVALID,
         HWA_PARAMETER_INVALID},
        {"module starting at the end", cut(image_, emp), 20, true, HWA_PARAMETER_INVALID,
         HWA_PARAMETER_INVALID},
        {"module running past the end", cut(image_, emp + 0x1000), 20, true, HWA_FLASH_IMAGE_BAD,
         HWA_FLASH_IMAGE_BAD},
        // The validation does not read FPA 30 itself, only the signed modules before its end.
        {"module one byte short", cut(image_, At(layout, 30) + 0x20000 - 1), 30, true, HWA_FLASH_IMAGE_BAD,
         HWA_SUCCESS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<u8> image = c.image;
        u8 none = 0;
        u8* bytes = image.empty() ? &none : image.data();
        u8* data = &none;
        u32 size = 0;
        EXPECT_EQ(HwaGetModuleFromComboImage(handle_, c.module, bytes, (u32)image.size(), &data, &size),
                  c.located);
        EXPECT_EQ(data, &none) << "no module handed out";
        BOOLEAN flat = TRUE;
        EXPECT_EQ(_HwaQuilloIsFlatNvm(handle_, &flat, bytes, (u32)image.size()),
                  c.controlReadable ? HWA_SUCCESS : HWA_FLASH_IMAGE_BAD);
        EXPECT_FALSE(flat);
        EXPECT_EQ(HwaValidateImageForUpdate(handle_, QUILLO_VALIDATE_ALL, bytes, (u32)image.size()),
                  c.validation);
    }
    // The module that just fits is taken.
    EXPECT_EQ(Locate(30, cut(image_, At(layout, 30) + 0x20000)), HWA_SUCCESS);
}

// Sizes an image gives itself: the NVM bank and the FPAs from the size words of its valid bank.
TEST_F(QuilloFlashImage, SizesFromTheImage) {
    img::Layout layout = Structured();
    ASSERT_NO_FATAL_FAILURE(OpenWith(layout));
    layout.banks = img::Banks::Bank1;
    layout.set = {{0x43, 0x100}, {0x47, 0x30}};
    std::vector<u8> image = img::MakeFlash(layout);
    u32 size = 0;
    EXPECT_EQ(HwaGetFlashModuleSizeFromBuffer(handle_, 14, image.data(), (u32)image.size(), &size),
              HWA_SUCCESS);
    EXPECT_EQ(size, 0x100000u);
    EXPECT_EQ(HwaGetFlashModuleSizeFromBuffer(handle_, 32, image.data(), (u32)image.size(), &size),
              HWA_SUCCESS);
    EXPECT_EQ(size, 0x100000u);
    EXPECT_EQ(HwaGetFlashModuleSizeFromBuffer(handle_, 30, image.data(), (u32)image.size(), &size),
              HWA_SUCCESS);
    EXPECT_EQ(size, 0x30000u);
    // Any other module: the device's size.
    EXPECT_EQ(HwaGetFlashModuleSizeFromBuffer(handle_, 20, image.data(), (u32)image.size(), &size),
              HWA_SUCCESS);
    EXPECT_EQ(size, 0x138000u);
    // The size word of the valid bank must lie inside the image; a shadow RAM alone gives its own.
    image.resize(QUILLO_NVM_BANK1_OFFSET + 2 * 0x43);
    EXPECT_EQ(HwaGetFlashModuleSizeFromBuffer(handle_, 14, image.data(), (u32)image.size(), &size),
              HWA_PARAMETER_INVALID);
    std::vector<u8> shadowRam(image.begin() + QUILLO_NVM_BANK1_OFFSET,
                              image.begin() + QUILLO_NVM_BANK1_OFFSET + 0x90);
    size = 0;
    EXPECT_EQ(HwaGetFlashModuleSizeFromBuffer(handle_, 30, shadowRam.data(), (u32)shadowRam.size(), &size),
              HWA_SUCCESS);
    EXPECT_EQ(size, 0x30000u);
    shadowRam[0] = 0xFF; // no valid bank
    EXPECT_EQ(HwaGetFlashModuleSizeFromBuffer(handle_, 30, shadowRam.data(), (u32)shadowRam.size(), &size),
              HWA_FLASH_IMAGE_BAD);
}

// ---- validation ----

// Each header check is governed by its bit: a changed field fails the check when the bit asks for it and
// passes unnoticed when the caller leaves the bit out (and says so).
TEST_F(QuilloFlashImage, EachHeaderCheckBit) {
    const img::Layout layout = Structured();
    ASSERT_NO_FATAL_FAILURE(OpenWith(layout));
    ASSERT_EQ(Validate(0xFFFFFFFF), HWA_SUCCESS) << "the flash's own image";
    const u32 header = At(layout, 17) + 0x2000 - QUILLO_MODULE_HEADER_BYTES;
    struct Case {
        const char* name;
        u32 bit;
        u32 at;
        u32 value;
        HWA_STATUS status;
        const char* message;
    };
    const Case cases[] = {
        {"module id", QUILLO_VALIDATE_MODULE_ID, QUILLO_MODULE_HEADER_MODULE_ID, 99, HWA_FLASH_IMAGE_BAD,
         "ERROR 0xC86A2010: LAD ModuleID for module 17 do not match"},
        {"module size", QUILLO_VALIDATE_MODULE_SIZE, QUILLO_MODULE_HEADER_SIZE, 0x4000, HWA_FLASH_IMAGE_BAD,
         "ERROR 0xC86A2010: Module Size for module 17 do not match"},
        {"security revision", QUILLO_VALIDATE_SECURITY_REV, QUILLO_MODULE_HEADER_SECURITY_REV, 0,
         HWA_LOWER_SECURITY_REVISION,
         "ERROR 0xC86A205A: Module 17 has Security Revision lower than one in running NVM"},
        {"device id", QUILLO_VALIDATE_DEVICE_ID, QUILLO_MODULE_HEADER_DEVICE_ID, QUILLO_DEV_ID_G2_SFP,
         HWA_FLASH_IMAGE_BAD, "ERROR 0xC86A2010: Device ID for module 17 do not match"},
        {"key block", QUILLO_VALIDATE_KEY, QUILLO_MODULE_HEADER_KEY + 256, 0x12345678, HWA_FLASH_IMAGE_BAD,
         "ERROR 0xC86A2010: RSA Private Key for module 17 do not match"},
    };
    const std::vector<u8> original = image_;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        image_ = original;
        if (c.bit == QUILLO_VALIDATE_DEVICE_ID) {
            Put16(image_, header + c.at, (u16)c.value);
        } else {
            Put32(image_, header + c.at, c.value);
        }
        (void)Messages();
        EXPECT_EQ(Validate(QUILLO_VALIDATE_ALL), c.status);
        EXPECT_TRUE(Said(Messages(), c.message));
        EXPECT_EQ(Validate(QUILLO_VALIDATE_ALL & ~c.bit), HWA_SUCCESS);
        char warning[64];
        std::snprintf(warning, sizeof warning, "WARNING: image checks 0x%X skipped", c.bit);
        EXPECT_TRUE(Said(Messages(), warning));
    }
    // A higher security revision is taken.
    image_ = original;
    Put32(image_, header + QUILLO_MODULE_HEADER_SECURITY_REV, 7);
    EXPECT_EQ(Validate(QUILLO_VALIDATE_ALL), HWA_SUCCESS);
    EXPECT_TRUE(Said(Messages(), "FW enables sec_rev check"));
}

// The EMP image's module id and device id are compared even when the caller asks for no check at all, and
// by the identity check of EMP firmware wherever it lies.
TEST_F(QuilloFlashImage, EmpIdentityIsAlwaysChecked) {
    const img::Layout layout = Structured();
    ASSERT_NO_FATAL_FAILURE(OpenWith(layout));
    const u32 emp = At(layout, 20);
    const std::vector<u8> original = image_;
    EXPECT_EQ(Validate(0), HWA_SUCCESS);
    EXPECT_TRUE(Said(Messages(), "WARNING: image checks 0x3F skipped at the caller's request."));
    Put16(image_, emp + QUILLO_MODULE_HEADER_DEVICE_ID, QUILLO_DEV_ID_G2_SFP);
    EXPECT_EQ(Validate(0), HWA_FLASH_IMAGE_BAD);
    EXPECT_TRUE(Said(Messages(), "ERROR 0xC86A2010: Device ID for module 20 do not match"));
    image_ = original;
    Put32(image_, emp + QUILLO_MODULE_HEADER_MODULE_ID, 2);
    EXPECT_EQ(Validate(0), HWA_FLASH_IMAGE_BAD);
    EXPECT_TRUE(Said(Messages(), "ERROR 0xC86A2010: LAD ModuleID for module 20 do not match"));

    // The same check of firmware held elsewhere (as a layout transition writes it): the header must fit.
    const std::vector<u8> header(original.begin() + emp, original.begin() + emp + QUILLO_MODULE_HEADER_BYTES);
    EXPECT_EQ(_HwaQuilloCheckEmpImageIdentity(handle_, header.data(), (u32)header.size()), HWA_SUCCESS);
    EXPECT_EQ(_HwaQuilloCheckEmpImageIdentity(handle_, header.data(), QUILLO_MODULE_HEADER_DEVICE_ID + 1),
              HWA_FLASH_IMAGE_BAD);
    EXPECT_EQ(_HwaQuilloCheckEmpImageIdentity(handle_, image_.data() + emp, QUILLO_MODULE_HEADER_BYTES),
              HWA_FLASH_IMAGE_BAD);
}

// A header the flash holds erased (module 17) or written part way (module 20: its key block and device id
// still erased), as a power cut during a write of the module leaves it, is compared with nothing, so that the
// update that completes the module is not refused. Every other module is still compared, and the EMP
// image's device id, compared always, is then compared with the adapter's own.
TEST_F(QuilloFlashImage, HeadersTheFlashHoldsIncompleteAreNotCompared) {
    const img::Layout layout = Structured();
    const std::vector<u8> made = img::MakeFlash(layout);
    flash_ = made;
    const u32 emp = At(layout, 20);
    const u32 header17 = At(layout, 17) + 0x2000 - QUILLO_MODULE_HEADER_BYTES;
    const u32 header16 = At(layout, 16) + 0x2000 - QUILLO_MODULE_HEADER_BYTES;
    std::fill(flash_.begin() + header17, flash_.begin() + header17 + QUILLO_MODULE_HEADER_BYTES, 0xFF);
    std::fill(flash_.begin() + emp + QUILLO_MODULE_HEADER_KEY,
              flash_.begin() + emp + QUILLO_MODULE_HEADER_BYTES, 0xFF);
    ASSERT_NO_FATAL_FAILURE(Open(QUILLO_DEV_ID_G2_QSFP, flash_, 0x00, kFlashKeys));
    struct Case {
        const char* name;
        u32 at;    // where the image is changed (0: not)
        u32 value; // a 16-bit device id or a 32-bit module id
        HWA_STATUS status;
        const char* message;
    };
    const Case cases[] = {
        {"the image as made", 0, 0, HWA_SUCCESS,
         "WARNING: The flash holds no whole header of module 17 (a write of it was cut off); its header is "
         "not "
         "compared."},
        {"another module id of module 17", header17 + QUILLO_MODULE_HEADER_MODULE_ID, 99, HWA_SUCCESS,
         "WARNING: The flash holds no whole header of module 20"},
        {"another module id of module 16", header16 + QUILLO_MODULE_HEADER_MODULE_ID, 99, HWA_FLASH_IMAGE_BAD,
         "ERROR 0xC86A2010: LAD ModuleID for module 16 do not match"},
        {"EMP firmware for another device", emp + QUILLO_MODULE_HEADER_DEVICE_ID, QUILLO_DEV_ID_G2_SFP,
         HWA_FLASH_IMAGE_BAD, "ERROR 0xC86A2010: Device ID for module 20 do not match"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        image_ = made;
        if (c.at == emp + QUILLO_MODULE_HEADER_DEVICE_ID) {
            Put16(image_, c.at, (u16)c.value);
        } else if (c.at != 0) {
            Put32(image_, c.at, c.value);
        }
        (void)Messages();
        EXPECT_EQ(Validate(0xFFFFFFFF), c.status);
        EXPECT_TRUE(Said(Messages(), c.message));
    }
}

// Check 0x02 compares the size words of FPAs 29, 30 and 33 (those the device has), never those of 31 and 32.
TEST_F(QuilloFlashImage, FpaSizeWords) {
    ASSERT_NO_FATAL_FAILURE(OpenWith(Structured()));
    const std::vector<u8> original = image_;
    for (const auto& [word, status] :
         {std::pair{0x41u, HWA_FLASH_IMAGE_BAD}, std::pair{0x47u, HWA_FLASH_IMAGE_BAD},
          std::pair{0x45u, HWA_SUCCESS}, std::pair{0x43u, HWA_SUCCESS}}) {
        SCOPED_TRACE(word);
        image_ = original;
        img::SetShadowRamWord(image_, 0x8000, word, 0x77);
        EXPECT_EQ(Validate(QUILLO_VALIDATE_FPA_SIZES), status);
        EXPECT_EQ(Validate(QUILLO_VALIDATE_ALL & ~QUILLO_VALIDATE_FPA_SIZES), HWA_SUCCESS);
    }
    EXPECT_TRUE(Said(Messages(), "FPA Module 30 size mismatch"));
}

// A lower security revision passes with a log line while the firmware reports it does not enforce it; the
// report is asked anew each time, so enforcement switched back on is seen.
TEST_F(QuilloFlashImage, LowerSecurityRevisionWhenNotEnforced) {
    img::Layout layout = Structured();
    layout.find(20)->startHeader->securityRevision = 5;
    ASSERT_NO_FATAL_FAILURE(OpenWith(layout, QUILLO_DEV_ID_G2_QSFP, kSecRevNotEnforced));
    Put32(image_, At(layout, 20) + QUILLO_MODULE_HEADER_SECURITY_REV, 4);
    (void)Messages();
    EXPECT_EQ(Validate(QUILLO_VALIDATE_ALL), HWA_SUCCESS);
    const std::string output = hwahost::sim::TakeDebugOutput();
    EXPECT_NE(output.find("NvmImageFieleValue<NvmValue\n, 4, 5"), std::string::npos);
    EXPECT_NE(output.find("FW disables sec_rev check\n"), std::string::npos);

    auto& caps = Model().capabilities(0x000B);
    std::erase_if(caps, [](const hwasim::quillo::CapabilityRecord& r) { return r.id == 128; });
    EXPECT_EQ(Validate(QUILLO_VALIDATE_ALL), HWA_LOWER_SECURITY_REVISION);
    EXPECT_TRUE(Said(Messages(), "Module 20 has Security Revision lower than one in running NVM"));
}

// ---- adaptive NVM ----

TEST_F(QuilloFlashImage, AdaptiveNvmProbe) {
    struct Case {
        const char* name;
        u16 deviceMap;
        u16 deviceWord; // word 0x49 of the device
        u16 imageMap;
        u16 imageWord; // word 0x49 of the image
        bool device;
        bool image;
    };
    const Case cases[] = {
        {"both with adaptive NVM", 0x2024, 0x8010, 0x2024, 0x8010, true, true},
        {"map 0x2023 has none whatever the words", 0x2023, 0x8010, 0x2023, 0x8010, false, false},
        {"a pointer 0x7FFF", 0x2024, 0x7FFF, 0x2024, 0x7FFF, false, false},
        {"a pointer 0xFFFF", 0x2024, 0x8010, 0x2024, 0xFFFF, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        img::Layout layout = Structured();
        layout.mapVersion = c.deviceMap;
        layout.set = {{0x49, c.deviceWord}, {0x4E, 0x8020}};
        ASSERT_NO_FATAL_FAILURE(OpenWith(layout));
        img::SetShadowRamWord(image_, 0x8000, 0x29, c.imageMap);
        img::SetShadowRamWord(image_, 0x8000, 0x49, c.imageWord);
        BOOLEAN image = !c.image;
        BOOLEAN device = !c.device;
        EXPECT_EQ(_HwaQuilloIsAdaptiveNvmEnabled(handle_, image_.data(), (u32)image_.size(), &image, &device),
                  HWA_SUCCESS);
        EXPECT_EQ(image, c.image ? TRUE : FALSE);
        EXPECT_EQ(device, c.device ? TRUE : FALSE);
    }
}

// ---- EMP pre-update ----

// The image's FPA of module 20 is written as module 20 only for the emulation platform's EMP image of
// module id 1 whose version is the one running, with the caller's permission, and only over this device's
// own EMP module.
TEST_F(QuilloFlashImage, EmpPreUpdate) {
    constexpr u32 kAllowed = HWA_QUILLO_IMAGE_FLAG_EMP_PRE_UPDATE;
    struct Case {
        const char* name;
        u16 flashDeviceId; // of the flash's module 20
        u32 at;            // a field of the image's FPA changed, or 0
        u32 value;
        u32 flags;
        HWA_STATUS status;
        bool written;
    };
    const Case cases[] = {
        {"applies", QUILLO_DEV_ID_G1_EMU_PF, 0, 0, kAllowed, HWA_SUCCESS, true},
        {"top bits of the module id ignored", QUILLO_DEV_ID_G1_EMU_PF, QUILLO_MODULE_HEADER_MODULE_ID,
         0xC0000001, kAllowed, HWA_SUCCESS, true},
        {"not allowed by the caller", QUILLO_DEV_ID_G1_EMU_PF, 0, 0, 0, HWA_NOT_SUPPORTED_IN_CURRENT_MODE,
         false},
        {"another device's image", QUILLO_DEV_ID_G1_EMU_PF, QUILLO_MODULE_HEADER_DEVICE_ID,
         QUILLO_DEV_ID_NVM_CONFIG_A, kAllowed, HWA_SUCCESS, false},
        {"another module id", QUILLO_DEV_ID_G1_EMU_PF, QUILLO_MODULE_HEADER_MODULE_ID, 2, kAllowed,
         HWA_SUCCESS, false},
        {"another firmware version", QUILLO_DEV_ID_G1_EMU_PF, QUILLO_EMP_FIRMWARE_VERSION_OFFSET,
         img::StoredFirmwareVersion(0x60002), kAllowed, HWA_SUCCESS, false},
        {"the flash's EMP module is another device's", QUILLO_DEV_ID_NVM_CONFIG_A,
         QUILLO_MODULE_HEADER_DEVICE_ID, QUILLO_DEV_ID_G1_EMU_PF, kAllowed, HWA_FLASH_IMAGE_BAD, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const img::Layout layout = Structured(img::Generation::First, c.flashDeviceId);
        ASSERT_NO_FATAL_FAILURE(OpenWith(layout, QUILLO_DEV_ID_NVM_CONFIG_A));
        const u32 fpa = At(layout, 29);
        if (c.at == QUILLO_MODULE_HEADER_DEVICE_ID) {
            Put16(image_, fpa + c.at, (u16)c.value);
        } else if (c.at != 0) {
            Put32(image_, fpa + c.at, c.value);
        }
        EXPECT_EQ(_HwaQuilloPreUpdateEmpImage(handle_, image_.data(), (u32)image_.size(), c.flags), c.status);
        const auto& writes = RecordedModuleUpdates();
        if (!c.written) {
            EXPECT_TRUE(writes.empty());
            continue;
        }
        ASSERT_EQ(writes.size(), 1u);
        EXPECT_EQ(writes[0].module, 20u);
        u32 fpaSize = 0;
        ASSERT_EQ(HwaGetFlashModuleSize(handle_, 29, &fpaSize), HWA_SUCCESS);
        EXPECT_EQ(writes[0].data, std::vector<u8>(image_.begin() + fpa, image_.begin() + fpa + fpaSize));
        EXPECT_EQ(Get32(writes[0].data, QUILLO_MODULE_HEADER_DEVICE_ID) & 0xFFFF, QUILLO_DEV_ID_G1_EMU_PF);
        EXPECT_TRUE(
            Said(Messages(),
                 "Upgrading from NVM Image without Adaptive NVM support to one with this support enabled."));
    }
}

} // namespace
} // namespace quillo_flash_image_test
