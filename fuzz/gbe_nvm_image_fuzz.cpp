// Fuzz target: gigabit NVM images, which come from files a user hands over. The input is the image; each
// run puts it through
//   - the model's readers of image files (the hub LAN region and the serial-EEPROM image, as the
//     machine loader and the image tool show them);
//   - the library's modules of a combined image on a g129 and a g131 (every module of both module maps):
//     a module found must lie inside the image, since the update writes it from there;
//   - the keep-configuration merge on a g126 without writing: the protected blocks of the current content
//     (the input, rotated by half its length) carried into the image (the input), with the protected-block
//     classes chosen by the input's first byte.
// The three controllers sit on one simulated machine that is loaded once per process.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "device_api.h"
#include "fuzz_machine.h"
#include "gbe/gbe_image.h"
#include "module0/kelto_g129_flash.h"

namespace {

constexpr const char* kTarget = "gbe_nvm_image";

struct Board {
    HWA_ADAPTER_HANDLE g129 = nullptr;
    HWA_ADAPTER_HANDLE g131 = nullptr;
    HWA_ADAPTER_HANDLE g126 = nullptr;
};

Board Boot() {
    kestrup_fuzz::Boot(kTarget, "[machine]\nname = \"fuzz-nvm\"\n\n"
                                "[[pci]]\naddress = \"0000:00:1f.0\"\nmodel = \"gbe-g129\"\nvendor = 0x6E2B\n"
                                "class = 0x020000\nchip = \"g129\"\n"
                                "bar0 = { kind = \"mem32\", size = \"128K\", base = 0xF7C00000 }\n"
                                "bar2 = { kind = \"io\", size = 32, base = 0xE000 }\n\n"
                                "[[pci]]\naddress = \"0000:00:1e.0\"\nmodel = \"gbe-g129\"\nvendor = 0x6E2B\n"
                                "class = 0x020000\nchip = \"g131\"\n"
                                "bar0 = { kind = \"mem32\", size = \"128K\", base = 0xF7A00000 }\n"
                                "bar2 = { kind = \"io\", size = 32, base = 0xE100 }\n\n"
                                "[[pci]]\naddress = \"0000:00:1d.0\"\nmodel = \"gbe-g124\"\nchip = \"g126\"\n"
                                "bar0 = { kind = \"mem32\", size = \"128K\", base = 0xF7800000 }\n"
                                "bar2 = { kind = \"io\", size = 32, base = 0xE200 }\n");
    Board board;
    board.g129 = kestrup_fuzz::Open(kTarget, 0, 0x1F, 0);
    board.g131 = kestrup_fuzz::Open(kTarget, 0, 0x1E, 0);
    board.g126 = kestrup_fuzz::Open(kTarget, 0, 0x1D, 0);
    return board;
}

const Board& TheBoard() {
    static const Board board = Boot();
    return board;
}

// The model's readers: neither may read outside the bytes it is given.
void ModelReaders(const std::vector<uint8_t>& bytes) {
    const hwasim::gbe::HubRegionView region{bytes.data(), bytes.size()};
    (void)hwasim::gbe::DescribeHubRegion(region, "image");
    (void)hwasim::gbe::DescribeEepromImage(bytes.data(), bytes.size(), "image");
}

// Every module of the map in the image: a module found lies inside it. The image is held in a buffer of
// exactly its length, as the update holds it.
void CombinedImageModules(HWA_ADAPTER_HANDLE handle, const HWA_KELTO_MODULE_MAP& map,
                          std::vector<u8>& image) {
    u8* base = image.empty() ? nullptr : image.data();
    const size_t size = image.size();
    for (const u32 module : {HWA_KELTO_MODULE_SHADOW_RAM, HWA_KELTO_MODULE_OPTION_ROM,
                             HWA_KELTO_MODULE_FIRMWARE, HWA_KELTO_MODULE_FREE_AREA}) {
        u8* moduleData = nullptr;
        u32 moduleSize = 0;
        const HWA_STATUS status = map.GetModuleFromComboImage(handle, module, base, static_cast<u32>(size),
                                                              &moduleData, &moduleSize);
        if (status == 0 && (moduleData < base || static_cast<size_t>(moduleData - base) > size ||
                            moduleSize > size - static_cast<size_t>(moduleData - base))) {
            std::abort();
        }
        u32 value = 0;
        (void)map.GetOffsetFromBuffer(handle, module, base, static_cast<u32>(size), &value);
        (void)map.GetSizeFromBuffer(handle, module, base, static_cast<u32>(size), &value);
    }
}

// The keep-configuration merge into the image, nothing written to the device.
void KeepConfiguration(HWA_ADAPTER_HANDLE handle, const uint8_t* data, size_t size) {
    if (size < 3) {
        return;
    }
    const u32 classMask = data[0];
    const size_t words = (size - 1) / 2;
    std::vector<u16> image(words);
    std::vector<u16> current(words);
    for (size_t i = 0; i < words; i++) {
        image[i] = static_cast<u16>(data[1 + 2 * i] | data[2 + 2 * i] << 8);
    }
    for (size_t i = 0; i < words; i++) {
        current[i] = image[(i + words / 2) % words];
    }
    (void)HwaWriteEepromImageKeepConfig(handle, image.data(), static_cast<u32>(words), FALSE, current.data(),
                                        classMask, nullptr, 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Board& board = TheBoard();
    std::vector<uint8_t> bytes(data, data + size);
    ModelReaders(bytes);
    CombinedImageModules(board.g129, _HwaG129ModuleMap, bytes);
    CombinedImageModules(board.g131, _HwaG131ModuleMap, bytes);
    KeepConfiguration(board.g126, data, size);
    return 0;
}
