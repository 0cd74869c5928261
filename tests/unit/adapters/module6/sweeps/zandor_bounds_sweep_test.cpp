// Every raw flash operation of the switch-host PF at the edges of its part, on each kind and size of part a
// board can carry: each call fails with nothing changed, or changes exactly the bytes it names (a region
// erase: the 4 KB sectors the region touches); a read answers only bytes of the flash the family reports.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "module6/zandor_nvm.h"
#include "nvm_bounds.h"
#include "../zandor_fixture.h"

namespace zandortest {
namespace {

using kestrup_test::Erases;
using kestrup_test::NvmBoundsRow;
using kestrup_test::NvmImage;
using kestrup_test::Refused;
using kestrup_test::Unchanged;
using kestrup_test::Writes;

constexpr u32 kSector = 0x1000;
constexpr u32 kFieldBytes = 0x1000000; // the header's 24-bit address
const char kFlash[] = "flash.bin";

struct PartRow {
    std::string name;
    u16 device;
    std::string keys;
    u32 partBytes;      // the part
    u32 reportedBytes;  // what the family addresses: its NVM's 1 MB, or a smaller part whole
    bool wholePartRows; // the image read and chip erase, which take seconds on a large part
    bool dataFlash;
};

std::vector<PartRow> Parts() {
    return {
        {"spi_4m", 0x7C00, "", 4u << 20, 1u << 20, false, false},
        {"spi_512k", 0x7C01, "flash_size = \"512K\"", 512u << 10, 512u << 10, true, false},
        {"dataflash_4m", 0x7C02,
         "flash = \"dataflash\"\nflash_jedec = 0x1F2701\ndataflash_binary_pages = true", 4u << 20, 1u << 20,
         false, true},
    };
}

// A pattern over the part, with sector 0 and the last sector of the reported flash erased for the single
// writes.
NvmImage Flash(const PartRow& part) {
    NvmImage image(part.partBytes);
    for (u32 i = 0; i < image.size(); i++) {
        image[i] = static_cast<std::uint8_t>(0x21 + i * 7 + (i >> 12));
    }
    std::fill(image.begin(), image.begin() + kSector, 0xFF);
    std::fill(image.begin() + (part.reportedBytes - kSector), image.begin() + part.reportedBytes, 0xFF);
    return image;
}

class ZandorBoundsSweep : public ZandorTest, public testing::WithParamInterface<PartRow> {};

TEST_P(ZandorBoundsSweep, FlashOperations) {
    const PartRow& part = GetParam();
    Boot(part.keys, "", part.device, Flash(part));
    ASSERT_EQ(Open(), 0u);
    const HWA_ADAPTER_HANDLE* h = &pf_;
    const u32 size = part.reportedBytes;
    u32 reported = 0;
    EXPECT_EQ(HwaGetFlashSize(pf_, &reported), 0u);
    EXPECT_EQ(reported, size) << "the family reports its NVM's 1 MB, or a smaller part's own size";

    std::vector<NvmBoundsRow> rows = kestrup_test::FlashReadRows(pf_, kFlash, size, kFieldBytes);

    // Single writes at every boundary place, each width on sectors erased afresh.
    const u32 lastSector = size - kSector;
    for (const u32 width : {1u, 2u, 4u}) {
        rows.push_back({"erase of sector 0", [h](NvmImage*) { return HwaEraseFlashRegion(*h, 0, kSector); },
                        Erases(kFlash, 0, kSector)});
        rows.push_back({"erase of the last sector",
                        [h, lastSector](NvmImage*) { return HwaEraseFlashRegion(*h, lastSector, kSector); },
                        Erases(kFlash, lastSector, kSector)});
        for (const kestrup_test::NvmPlace& place : kestrup_test::BoundaryPlaces(size, width, kFieldBytes)) {
            const u32 at = place.at;
            constexpr u32 value = 0x8A6B4C2Du;
            const bool inside = static_cast<u64>(at) + width <= size;
            // At 1 the bytes overlap those just written at 0: an SPI NOR part cannot take them without
            // an erase and refuses them; a DataFlash rewrites their page.
            const bool overProgrammed = at == 1 && !part.dataFlash;
            rows.push_back({"write of " + std::to_string(width) + " bytes " + place.name,
                            [h, at, width](NvmImage*) {
                                return width == 1   ? HwaWriteFlash8(*h, at, static_cast<u8>(value))
                                       : width == 2 ? HwaWriteFlash16(*h, at, static_cast<u16>(value))
                                                    : HwaWriteFlash32(*h, at, value);
                            },
                            inside && !overProgrammed
                                ? Writes(kFlash, at, kestrup_test::LittleEndian(value, width))
                                : Refused()});
        }
    }

    auto erase = [h](u32 offset, u32 length) {
        return [h, offset, length](NvmImage*) { return HwaEraseFlashRegion(*h, offset, length); };
    };
    std::vector<NvmBoundsRow> regions{
        {"region erase of sector 1", erase(kSector, kSector), Erases(kFlash, kSector, kSector)},
        // An erase works in whole sectors: one byte of a sector erases the sector.
        {"region erase of one unaligned byte", erase(2 * kSector + 1, 1),
         Erases(kFlash, 2 * kSector, kSector)},
        {"region erase of a sector and a byte", erase(3 * kSector, kSector + 1),
         Erases(kFlash, 3 * kSector, 2 * kSector)},
        {"region erase of 0 bytes", erase(6 * kSector, 0), Unchanged()},
        {"region erase of the last sector", erase(lastSector, kSector), Erases(kFlash, lastSector, kSector)},
        {"region erase one byte past the end", erase(lastSector, kSector + 1), Refused()},
        {"region erase one past the end", erase(size, kSector), Refused()},
        {"region erase at the field's end", erase(kFieldBytes - kSector, kSector), Refused()},
        {"region erase whose end wraps 32 bits", erase(0xFFFFF000u, 0x2000), Refused()},
        {"region erase of a length that wraps 32 bits", erase(kSector, 0xFFFFF001u), Refused()},
    };
    for (NvmBoundsRow& row : regions) {
        rows.push_back(std::move(row));
    }

    auto write = [h](u32 offset, u32 length, u32 seed) {
        return [h, offset, length, seed](NvmImage*) {
            NvmImage data(std::max<u32>(length, 1));
            for (u32 i = 0; i < data.size(); i++) {
                data[i] = static_cast<std::uint8_t>(seed + 3 * i);
            }
            return HwaWriteFlashRegion(*h, data.data(), length, offset, nullptr);
        };
    };
    auto written = [](u32 length, u32 seed) {
        NvmImage data(length);
        for (u32 i = 0; i < length; i++) {
            data[i] = static_cast<std::uint8_t>(seed + 3 * i);
        }
        return data;
    };
    std::vector<NvmBoundsRow> regionWrites{
        {"region write of a sector", write(8 * kSector, kSector, 1),
         Writes(kFlash, 8 * kSector, written(kSector, 1))},
        // The sector's bytes around a region that starts or ends inside it stay as they were.
        {"region write of 0x100 bytes at a sector", write(9 * kSector, 0x100, 2),
         Writes(kFlash, 9 * kSector, written(0x100, 2))},
        {"region write of 3 unaligned bytes", write(10 * kSector + 0x801, 3, 3),
         Writes(kFlash, 10 * kSector + 0x801, written(3, 3))},
        {"region write across a sector boundary", write(12 * kSector - 2, 5, 4),
         Writes(kFlash, 12 * kSector - 2, written(5, 4))},
        {"region write of the last bytes", write(size - 4, 4, 5), Writes(kFlash, size - 4, written(4, 5))},
        {"region write across the end", write(size - 2, 4, 6), Refused()},
        {"region write one past the end", write(size, 1, 7), Refused()},
        {"region write of 0 bytes", write(13 * kSector, 0, 8), Refused()},
        {"region write whose end wraps 32 bits", write(0xFFFFFFFEu, 4, 9), Refused()},
        {"region write without data",
         [h](NvmImage*) { return HwaWriteFlashRegion(*h, nullptr, kSector, 0, nullptr); }, Refused()},
    };
    for (NvmBoundsRow& row : regionWrites) {
        rows.push_back(std::move(row));
    }
    if (part.wholePartRows) {
        for (NvmBoundsRow& row : kestrup_test::FlashImageReadRows(pf_, kFlash, size)) {
            rows.push_back(std::move(row));
        }
        rows.push_back({"chip erase", [h](NvmImage*) { return HwaEraseFlashImage(*h); },
                        Erases(kFlash, 0, part.partBytes)});
    }
    kestrup_test::CheckNvmBounds(session_.dir().string(), rows);
}

INSTANTIATE_TEST_SUITE_P(Parts, ZandorBoundsSweep, testing::ValuesIn(Parts()),
                         [](const testing::TestParamInfo<PartRow>& info) { return info.param.name; });

} // namespace
} // namespace zandortest

namespace zandortest {
namespace {

// Module 24's place as the base module gives it (bytes 16 to 19: size in 4 KB units, offset big-endian):
// the flash's own words, outside input. Whatever they say, an update of the module and a read of it stay
// inside a place that is the module's alone and inside the part, or are refused before anything is erased.
TEST_F(ZandorTest, ModulePlacesFromTheBaseModuleAreBounded) {
    struct Place {
        const char* name;
        u8 units;
        u32 offset;
        bool own; // a place that is the module's alone, inside the part
    };
    const Place places[] = {
        {"its own place", 1, 0x2000, true},
        {"two units, the second free", 2, 0x2000, true},
        {"0 units", 0, 0x2000, false},
        {"over the base module", 1, 0x0000, false},
        {"over module 23", 1, 0x1000, false},
        {"inside bank A", 1, 0x11000, false},
        {"off a sector boundary", 1, 0x2800, false},
        {"the last sector of the flash", 1, 0xFF000, true},
        {"past the end of the flash", 1, 0x100000, false},
        {"reaching past the end", 2, 0xFF000, false},
        {"all ones", 0xFF, 0xFFFFFF, false},
    };
    for (const Place& p : places) {
        SCOPED_TRACE(p.name);
        hwasim::zandor::NvmImageSpec spec;
        spec.bytes = 4u << 20; // the board's part whole
        std::vector<std::uint8_t> flash = hwasim::zandor::MakeNvmImage(spec);
        flash[16] = p.units;
        flash[17] = static_cast<std::uint8_t>(p.offset >> 16);
        flash[18] = static_cast<std::uint8_t>(p.offset >> 8);
        flash[19] = static_cast<std::uint8_t>(p.offset);
        (void)hwasim::zandor::FixNvmChecksums(flash);
        Boot("", "", 0x7C00, flash);
        ASSERT_EQ(Open(), 0u);
        const HWA_ADAPTER_HANDLE* h = &pf_;
        const u32 bytes = p.units * 0x1000u;
        std::vector<NvmBoundsRow> rows{
            {"module update",
             [h](NvmImage*) {
                 NvmImage data(0x1000, 0x3C);
                 return HwaUpdateFlashModule(*h, 24, data.data(), static_cast<u32>(data.size()));
             },
             p.own ? kestrup_test::Within(kFlash, p.offset, bytes, true) : Refused()},
            // A checksum the flash holds already is not written: elsewhere than its own place the update
            // refuses or changes nothing.
            {"module checksum update", [h](NvmImage*) { return HwaUpdateFlashModuleChecksum(*h, 24); },
             p.own ? kestrup_test::Within(kFlash, p.offset, bytes) : kestrup_test::Unchanged()},
            {"module read past its end",
             [h, bytes](NvmImage*) {
                 u8 buffer[4] = {};
                 return HwaReadFlashModule(*h, 24, bytes, buffer, sizeof(buffer));
             },
             Refused()},
        };
        if (p.own) {
            rows.push_back({"module read of its first bytes",
                            [h](NvmImage* read) {
                                u8 buffer[16] = {};
                                const HWA_STATUS status =
                                    HwaReadFlashModule(*h, 24, 0, buffer, sizeof(buffer));
                                read->assign(buffer, buffer + sizeof(buffer));
                                return status;
                            },
                            kestrup_test::Reads(kFlash, p.offset, 16, 0x100000)});
        }
        kestrup_test::CheckNvmBounds(session_.dir().string(), rows);
    }
}

} // namespace
} // namespace zandortest

namespace zandortest {
namespace {

// The image update and the whole-image write of `file` on *h, with what each may do.
std::vector<NvmBoundsRow> ImageWriteRows(const HWA_ADAPTER_HANDLE* h, const NvmImage& file,
                                         kestrup_test::NvmBoundsExpect update,
                                         kestrup_test::NvmBoundsExpect whole) {
    return {
        {"image update",
         [h, file](NvmImage*) {
             NvmImage data = file;
             return HwaWriteSharedFlashImage(*h, data.data(), static_cast<u32>(data.size()), nullptr);
         },
         std::move(update)},
        {"whole-image write",
         [h, file](NvmImage*) {
             NvmImage data = file;
             return HwaWriteFlashImage(*h, data.data(), static_cast<u32>(data.size()), nullptr);
         },
         std::move(whole)},
    };
}

// The inactive bank's place as the base module gives it (bank A: bytes 20 to 23, bank B: 24 to 27; size in
// 4 KB units, offset big-endian) set off: whatever it says, a bank update, a bank switch and an image
// update that would write that bank refuse before anything is erased; the whole-image write, which takes
// the image's own places, writes only inside the image.
TEST_F(ZandorTest, InactiveBankPlacesFromTheBaseModuleAreBounded) {
    struct Place {
        const char* name;
        u8 units;
        u32 offset;
    };
    struct Bank {
        const char* name;
        u32 module;    // the inactive bank, the one an update writes
        u32 pointerAt; // its size byte in the base module
        bool bankBActive;
        u32 otherOffset; // where the active bank lies
    };
    const Bank banks[] = {
        {"bank B", HWA_ZANDOR_MODULE_BANK_B, 24, false, 0x10000},
        {"bank A", HWA_ZANDOR_MODULE_BANK_A, 20, true, 0x80000},
    };
    for (const Bank& bank : banks) {
        const Place places[] = {
            {"0 units", 0, 0x40000},
            {"at offset 0", 16, 0x00000},
            {"all ones", 0xFF, 0xFFFFFF},
            {"into the other bank", 16, bank.otherOffset + 0x8000},
            {"off a sector boundary", 16, 0x40800},
            {"past the end", 16, 0x100000},
            {"one unit too large", 17, 0xF0000},
        };
        for (const Place& p : places) {
            SCOPED_TRACE(std::string(bank.name) + ": " + p.name);
            hwasim::zandor::NvmImageSpec spec;
            spec.bytes = 4u << 20; // the board's part whole
            spec.bankBActive = bank.bankBActive;
            std::vector<std::uint8_t> flash = hwasim::zandor::MakeNvmImage(spec);
            flash[bank.pointerAt] = p.units;
            flash[bank.pointerAt + 1] = static_cast<std::uint8_t>(p.offset >> 16);
            flash[bank.pointerAt + 2] = static_cast<std::uint8_t>(p.offset >> 8);
            flash[bank.pointerAt + 3] = static_cast<std::uint8_t>(p.offset);
            ASSERT_TRUE(hwasim::zandor::FixNvmChecksums(flash));
            Boot("", "", 0x7C00, flash);
            ASSERT_EQ(Open(), 0u);
            const HWA_ADAPTER_HANDLE* h = &pf_;
            const u32 module = bank.module;
            const u32 bytes = std::min<u32>(std::max<u32>(p.units, 1) * 0x1000u, 1u << 20);
            hwasim::zandor::NvmImageSpec fileSpec = UpdateFileSpec(hwasim::zandor::NvmImageSpec{});
            fileSpec.bankBActive = bank.bankBActive;
            const NvmImage file = hwasim::zandor::MakeNvmImage(fileSpec);
            std::vector<NvmBoundsRow> rows{
                {"bank update",
                 [h, module, bytes](NvmImage*) {
                     NvmImage data(bytes, 0x3C);
                     return HwaUpdateFlashModule(*h, module, data.data(), bytes);
                 },
                 Refused()},
                {"bank switch", [h, module](NvmImage*) { return _HwaZandorSwitchActiveBank(*h, module); },
                 Refused()},
            };
            for (NvmBoundsRow& row :
                 ImageWriteRows(h, file, Refused(), kestrup_test::Within(kFlash, 0, file.size()))) {
                rows.push_back(std::move(row));
            }
            kestrup_test::CheckNvmBounds(session_.dir().string(), rows);
        }
    }
}

} // namespace
} // namespace zandortest

namespace zandortest {
namespace {

// A VF reaches no flash: it has no global window of its own. Each NVM operation on it fails, and the PF's
// flash stays as it was, whatever the arguments.
TEST_F(ZandorTest, VfNvmOperationsReachNoFlash) {
    hwasim::zandor::NvmImageSpec spec;
    spec.bytes = 4u << 20;
    Boot("mailbox_link = \"vf\"", "mailbox_link = \"vf\"", 0x7C00, hwasim::zandor::MakeNvmImage(spec));
    ASSERT_EQ(Open(), 0u);
    ASSERT_EQ(OpenVf(), 0u);
    const HWA_ADAPTER_HANDLE* h = &vf_;
    const NvmImage file = hwasim::zandor::MakeNvmImage(UpdateFileSpec(hwasim::zandor::NvmImageSpec{}));
    auto withBuffer = [](u32 bytes, auto call) {
        return [bytes, call](NvmImage*) {
            NvmImage data(bytes, 0x3C);
            return call(data.data(), bytes);
        };
    };
    std::vector<NvmBoundsRow> rows{
        {"byte write", [h](NvmImage*) { return HwaWriteFlash8(*h, 0x2010, 0x5A); }, Refused()},
        {"region erase", [h](NvmImage*) { return HwaEraseFlashRegion(*h, 0x2000, kSector); }, Refused()},
        {"region write",
         withBuffer(kSector,
                    [h](u8* data, u32 n) { return HwaWriteFlashRegion(*h, data, n, 0x2000, nullptr); }),
         Refused()},
        {"chip erase", [h](NvmImage*) { return HwaEraseFlashImage(*h); }, Refused()},
        {"module update",
         withBuffer(kSector, [h](u8* data, u32 n) { return HwaUpdateFlashModule(*h, 24, data, n); }),
         Refused()},
        {"module checksum update", [h](NvmImage*) { return HwaUpdateFlashModuleChecksum(*h, 24); },
         Refused()},
        {"checksum update", [h](NvmImage*) { return HwaUpdateEepromChecksum(*h); }, Refused()},
        {"ZIzareId write", [h](NvmImage*) { return HwaWriteZIzareId(*h, 0x12345678); }, Refused()},
        {"byte read",
         [h](NvmImage* read) {
             u8 value = 0xA5;
             const HWA_STATUS status = HwaReadFlash8(*h, 0x2010, &value);
             read->assign(1, value);
             return status;
         },
         Refused()},
        {"module read",
         [h](NvmImage* read) {
             u8 buffer[16] = {};
             const HWA_STATUS status = HwaReadFlashModule(*h, 24, 0, buffer, sizeof(buffer));
             read->assign(buffer, buffer + sizeof(buffer));
             return status;
         },
         Refused()},
    };
    for (NvmBoundsRow& row : ImageWriteRows(h, file, Refused(), Refused())) {
        rows.push_back(std::move(row));
    }
    kestrup_test::CheckNvmBounds(session_.dir().string(), rows);
}

} // namespace
} // namespace zandortest
