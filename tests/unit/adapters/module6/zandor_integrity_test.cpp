// Every NVM write path of the switch host, held to the integrity rule: each call fails with the flash as
// it was, or leaves an NVM that verifies and keeps the board's module pointers and MAC records. Rows
// give short, zero, odd and oversized lengths, damaged images and images of another layout or family.
#include "device_api_nvm.h"
#include "module6/zandor_nvm.h"
#include "nvm_integrity.h"
#include "zandor_fixture.h"
#include "zandor/zandor_nvm_image.h"

namespace zandortest {
namespace integrity {

using hwasim::zandor::FixNvmChecksums;
using hwasim::zandor::MakeNvmImage;
using hwasim::zandor::NvmImageSpec;
using Bytes = std::vector<std::uint8_t>;
using kestrup_test::NvmOutcome;

// This must agree with the flash_size of 1M given to the model in powerOn, because the rows on
// writes outside the part compute their addresses from it.
constexpr u32 kFlashBytes = 1u << 20;

// Every module one sector, so that the rows stay quick.
NvmImageSpec Tiny() {
    return TinyLayout();
}

// Another layout: the modules elsewhere and larger.
NvmImageSpec Other() {
    NvmImageSpec spec;
    spec.bytes = 0x20000;
    spec.macModule = {0x5000, 2};
    spec.module24 = {0x8000, 1};
    spec.bankA = {0x10000, 4};
    spec.bankB = {0x18000, 4};
    return spec;
}

Bytes BoardFlash() {
    return TinyBoardFlash();
}

Bytes File(const NvmImageSpec& spec = Tiny()) {
    return MakeNvmImage(UpdateFileSpec(spec));
}

// The address is stored high byte first: 00 10 00 reads as 0x001000. The caller must make sure
// that at + 2 lies inside the image, as Kept does with its size check.
u32 Get24(const Bytes& image, std::size_t at) {
    return (u32{image[at]} << 16) | (u32{image[at + 1]} << 8) | image[at + 2];
}

// Module 23's MAC records, where the image's base module puts the module. A whole-image write takes the
// image's layout, so the records may move; they must not change.
Bytes Kept(const Bytes& image) {
    // An image too short for its header, or whose pointer leads outside it, gives an empty result.
    // That differs from the 104 bytes of real records, so a write that ruins the pointer shows up
    // as lost records.
    if (image.size() < 28) {
        return {};
    }
    const u32 mac = Get24(image, 13);
    // The last kept byte is at offset 123 of the module, so 124 bytes must fit. The address has at
    // most 24 bits, so the sum can't wrap.
    if (mac + 124 > image.size()) {
        return {};
    }
    // Two ranges are kept, 72 bytes from offset 8 and 32 bytes from offset 92. Offsets 0 to 7 and
    // 80 to 91 are left out, so a change there doesn't count as a change of the records.
    Bytes kept(image.begin() + mac + 8, image.begin() + mac + 80);
    kept.insert(kept.end(), image.begin() + mac + 92, image.begin() + mac + 124);
    return kept;
}

class ZandorIntegrityTest : public testing::Test {
  protected:
    void TearDown() override { session_.End(); }

    // The callbacks share pf_ and session_ through the captured this, so the returned object must
    // not outlive the fixture. powerOn has to run before verify or any write row, since it is what
    // sets pf_.
    kestrup_test::NvmIntegrityFamily Family() {
        return {
            .powerOn =
                [this] {
                    kestrup_test::BoardFunction pf =
                        kestrup_test::ModelFunction("zandor-pf", "0000:03:00.0", "flash_size = \"1M\"");
                    pf.deviceId = 0x7C00;
                    pf.nvm = BoardFlash();
                    // verify and kept look the flash up under this same name, so all three places
                    // must change together.
                    pf.nvmFile = "flash.bin";
                    // The board has to be installed before HwaInitializeAdapter, which opens the
                    // function at its address.
                    if (!session_.Install(kestrup_test::Board{"zandor-integrity", "", {pf}})) {
                        ADD_FAILURE() << session_.error();
                        return false;
                    }
                    return HwaInitializeAdapter(At(kPfBdf), nullptr, &pf_, kUpdateToolFlags) == HWA_SUCCESS;
                },
            .dir = [this] { return session_.dir().string(); },
            .verify = [this](const kestrup_test::NvmFiles& files) -> std::string {
                const Bytes flash = kestrup_test::NvmFileOf(files, "flash.bin");
                // The NVM is judged twice: here by the library through the open adapter, then
                // below from the bytes of the flash file, so an error in the library's own verify
                // can't hide a bad checksum.
                if (HwaVerifyEepromChecksum(pf_) != HWA_SUCCESS) {
                    return "the family's checksum verify fails";
                }
                // The checksums are recomputed on a copy. If the copy then differs from the flash,
                // a stored checksum was wrong, and an image that can't be recomputed at all counts
                // as a failure too.
                Bytes fixed = flash;
                if (!FixNvmChecksums(fixed) || fixed != flash) {
                    return "the image's own checksums do not hold";
                }
                return "";
            },
            .kept =
                [](const kestrup_test::NvmFiles& files) {
                    return Kept(kestrup_test::NvmFileOf(files, "flash.bin"));
                },
            .powerOff =
                [this] {
                    session_.Uninstall();
                    // The handle belongs to the board just removed, so it is cleared, and the next
                    // powerOn supplies a new one.
                    pf_ = nullptr;
                },
        };
    }

    // The data is taken by value, so rows can pass temporaries and still give the library a
    // writable buffer. For an empty vector the length is 0 and the pointer may be null, unlike in
    // Shared and Whole, which add a byte.
    HWA_STATUS Module(u32 module, Bytes data) {
        return HwaUpdateFlashModule(pf_, module, data.data(), static_cast<u32>(data.size()));
    }
    // The board's current module, `length` bytes of it (padded with 0xFF).
    Bytes Current(u32 module, u32 length) {
        Bytes data(length, 0xFF);
        u32 size = 0;
        if (HwaGetFlashModuleSize(pf_, module, &size) == HWA_SUCCESS) {
            // Only the smaller of module size and requested length is read. With a 4096-byte
            // module, a request for 8192 gives its contents followed by 4096 bytes of 0xFF, and if
            // the size query fails the result is 0xFF throughout.
            HwaReadFlashModule(pf_, module, 0, data.data(), std::min(size, length));
        }
        return data;
    }
    // An empty image still has a buffer: the rows reach the family's own length checks.
    HWA_STATUS Shared(Bytes image, u32 flags = 0) {
        const u32 length = static_cast<u32>(image.size());
        // The length was taken before this byte is added, so the library is told the image's real
        // size, 0 included.
        image.push_back(0xFF);
        return HwaWriteSharedFlashImageEx(pf_, image.data(), length, flags, nullptr);
    }
    HWA_STATUS Whole(Bytes image, u32 flags = 0) {
        const u32 length = static_cast<u32>(image.size());
        image.push_back(0xFF);
        return HwaWriteFlashImageEx(pf_, image.data(), length, flags, nullptr);
    }

    HWA_ADAPTER_HANDLE pf_ = nullptr;
    kestrup_test::LibrarySession session_{0};
};

// Images an update could be handed by mistake or by a damaged file.
Bytes Truncated(Bytes image, std::size_t length) {
    // Despite the name this also grows an image: a length above its size pads with zeros, which is
    // how the row larger than the flash is made.
    image.resize(length);
    return image;
}
Bytes WithByte(Bytes image, std::size_t at, std::uint8_t value) {
    // The index isn't checked, so it must lie inside the image. The change is made to a copy,
    // which lets rows damage one byte each and start from a good image.
    image[at] = value;
    return image;
}
// A gigabit EEPROM image: 64 words of another family, padded to a sector.
Bytes OtherFamily() {
    Bytes image(4096, 0xFF);
    for (std::size_t i = 0; i < 128; ++i) {
        // The first 128 bytes run from 0x40 to 0xBF. Read as this family's header, bytes 13 to 15
        // would give module 23 the address 0x4D4E4F, far outside the 4096 bytes.
        image[i] = static_cast<std::uint8_t>(0x40 + i);
    }
    return image;
}

TEST_F(ZandorIntegrityTest, ModuleAndChecksumWrites) {
    // The numbers passed to Current match the module constants beside them, 22 for the base module
    // and 23 for the MAC module. Setting byte 13 of the base module to 0xF0 moves module 23 to
    // 0xF00000 or above, past the 1 MB flash, and byte 9 of the MAC module lies inside the records
    // that Kept compares. Rows that name no outcome may succeed or fail, as long as the integrity
    // rule holds.
    kestrup_test::CheckNvmWrites(
        Family(),
        {
            {"base module, 16 bytes", [&] { return Module(HWA_ZANDOR_MODULE_BASE, Current(22, 16)); }},
            {"base module, 27 bytes", [&] { return Module(HWA_ZANDOR_MODULE_BASE, Current(22, 27)); }},
            {"base module, 0 bytes", [&] { return Module(HWA_ZANDOR_MODULE_BASE, {}); }},
            {"base module, whole", [&] { return Module(HWA_ZANDOR_MODULE_BASE, Current(22, 4096)); },
             NvmOutcome::Succeeds},
            {"base module, 8 KB", [&] { return Module(HWA_ZANDOR_MODULE_BASE, Current(22, 8192)); }},
            {"base module, pointers damaged",
             [&] { return Module(HWA_ZANDOR_MODULE_BASE, WithByte(Current(22, 4096), 13, 0xF0)); }},
            {"MAC module, 0 bytes", [&] { return Module(HWA_ZANDOR_NVM_MAC_MODULE, {}); }},
            {"MAC module, whole, other records",
             [&] { return Module(HWA_ZANDOR_NVM_MAC_MODULE, WithByte(Current(23, 4096), 9, 0x77)); }},
            {"MAC module, into the records",
             [&] {
                 Bytes record(8, 0x42);
                 // Offset 8 is where the first range of Kept begins, so these eight bytes would
                 // overwrite records. The internal function is called because HwaUpdateFlashModule
                 // takes no offset.
                 return _HwaZandorUpdateFlashModule(pf_, HWA_ZANDOR_NVM_MAC_MODULE, 8, record.data(), 8);
             }},
            {"module 24, 3 bytes",
             [&] {
                 return Module(HWA_ZANDOR_MODULE_24, Bytes{1, 2, 3});
             }},
            {"module 24, whole", [&] { return Module(HWA_ZANDOR_MODULE_24, Current(24, 4096)); }},
            {"bank B, 1 byte", [&] { return Module(HWA_ZANDOR_MODULE_BANK_B, Bytes{0x5A}); }},
            {"bank B, larger than the bank",
             [&] { return Module(HWA_ZANDOR_MODULE_BANK_B, Bytes(8192, 0x5A)); }},
            {"bank A (active), new contents",
             [&] { return Module(HWA_ZANDOR_MODULE_BANK_A, Bytes(4096, 0x3C)); }},
            {"unknown module", [&] { return Module(99, Bytes(16, 0)); }, NvmOutcome::Fails},
            {"checksum of the base module", [&] { return HwaUpdateFlashModuleChecksum(pf_, 22); }},
            {"checksum of the MAC module", [&] { return HwaUpdateFlashModuleChecksum(pf_, 23); }},
            {"checksum of module 24", [&] { return HwaUpdateFlashModuleChecksum(pf_, 24); }},
            {"checksum of bank B (inactive)", [&] { return HwaUpdateFlashModuleChecksum(pf_, 25); }},
            {"checksum of bank A (active)", [&] { return HwaUpdateFlashModuleChecksum(pf_, 26); }},
            {"checksum of an unknown module", [&] { return HwaUpdateFlashModuleChecksum(pf_, 99); },
             NvmOutcome::Fails},
            {"NVM checksum", [&] { return HwaUpdateEepromChecksum(pf_); }, NvmOutcome::Succeeds},
            {"zIzare id", [&] { return HwaWriteZIzareId(pf_, 0x5A1A0042); }, NvmOutcome::Succeeds},
        });
}

TEST_F(ZandorIntegrityTest, ImageWrites) {
    // This changes a byte in the last word of the sector at 0x1000, and the checksums are
    // deliberately not recomputed afterwards.
    Bytes badChecksum = WithByte(File(), 0x1000 + 4094, 0x00);
    // With 0xFF as its high byte the address of module 23 is at least 0xFF0000, beyond the 1 MB
    // part, so both write paths must refuse the image.
    Bytes macPastTheEnd = WithByte(File(), 13, 0xFF);
    Bytes bankOverlapsBase = WithByte(File(), 26, 0x00); // bank B at offset 0x000000
    bankOverlapsBase[27] = 0x00;
    Bytes macOverModule24 = WithByte(File(), 12, 0x02); // module 23 reaching over module 24
    // The checksums are made right again so that only the overlap is wrong. Otherwise a write
    // could refuse this image for its checksum and the layout would go untested.
    hwasim::zandor::FixNvmChecksums(macOverModule24);
    // Both write paths get the same rows. They take the image by value, so the damaged images
    // prepared above are copied for each call and remain the same for the second path.
    for (const auto& path : std::vector<std::pair<std::string, std::function<HWA_STATUS(Bytes, u32)>>>{
             {"bank update", [&](Bytes image, u32 flags) { return Shared(std::move(image), flags); }},
             {"whole-image write", [&](Bytes image, u32 flags) { return Whole(std::move(image), flags); }}}) {
        SCOPED_TRACE(path.first);
        const auto& write = path.second;
        // The file is 0x5000 bytes long, so 0x2800 is half of it and 0x4FFF is one byte short and
        // odd. The oversized row pads the file with zeros to one sector more than the flash.
        kestrup_test::CheckNvmWrites(
            Family(),
            {
                {"the update file", [&] { return write(File(), 0); }, NvmOutcome::Succeeds},
                {"0 bytes", [&] { return write({}, 0); }, NvmOutcome::Fails},
                {"100 bytes", [&] { return write(Truncated(File(), 100), 0); }, NvmOutcome::Fails},
                {"odd length", [&] { return write(Truncated(File(), 0x4FFF), 0); }},
                {"half of the file", [&] { return write(Truncated(File(), 0x2800), 0); }},
                {"larger than the flash", [&] { return write(Truncated(File(), kFlashBytes + 4096), 0); }},
                {"a module checksum wrong", [&] { return write(badChecksum, 0); }},
                {"module 23 past the end", [&] { return write(macPastTheEnd, 0); }, NvmOutcome::Fails},
                {"bank B over the base module", [&] { return write(bankOverlapsBase, 0); }},
                {"module 23 over module 24", [&] { return write(macOverModule24, 0); }},
                {"another layout", [&] { return write(File(Other()), 0); }},
                {"another family's image", [&] { return write(OtherFamily(), 0); }, NvmOutcome::Fails},
                {"no erase", [&] { return write(File(), HWA_ZANDOR_WRITE_NO_ERASE); }},
                {"module 24 skipped", [&] { return write(File(), HWA_ZANDOR_WRITE_SKIP_MODULE_24); }},
            });
    }
}

// Raw flash access writes what it is told where it is told; what the rows hold it to are its bounds.
TEST_F(ZandorIntegrityTest, RawFlashWritesOutsideThePart) {
    // Zeros can be programmed over any contents without an erase, so a write that wraps to the
    // start of the part would damage the base module and be noticed.
    Bytes page(256, 0x00);
    // The rows straddle the end at 0x100000: the dword starts at 0xFFFFE and has two bytes
    // outside, the region starts at 0xFFF80 and has 128 outside, and the erase starts at 0xFF000
    // and has its second sector outside. With only the low address bits used, 0x100030 would land
    // on 0x30.
    kestrup_test::CheckNvmWrites(
        Family(),
        {
            // A part takes the low address bits only: past its end is its start, the base module.
            {"byte at the end of the part", [&] { return HwaWriteFlash8(pf_, kFlashBytes, 0x00); },
             NvmOutcome::Fails},
            {"byte in the next part's range", [&] { return HwaWriteFlash8(pf_, kFlashBytes + 0x30, 0x00); },
             NvmOutcome::Fails},
            {"dword across the end", [&] { return HwaWriteFlash32(pf_, kFlashBytes - 2, 0); },
             NvmOutcome::Fails},
            {"region past the end",
             [&] { return HwaWriteFlashRegion(pf_, page.data(), 256, kFlashBytes - 128, nullptr); },
             NvmOutcome::Fails},
            {"region of 0 bytes", [&] { return HwaWriteFlashRegion(pf_, page.data(), 0, 0x8000, nullptr); }},
            {"erase past the end", [&] { return HwaEraseFlashRegion(pf_, kFlashBytes - 4096, 8192); },
             NvmOutcome::Fails},
            {"erase of 0 bytes", [&] { return HwaEraseFlashRegion(pf_, 0, 0); }},
            {"byte in free space", [&] { return HwaWriteFlash8(pf_, 0x8000, 0x12); }, NvmOutcome::Succeeds},
        });
}

} // namespace integrity
} // namespace zandortest
