/*
 * Puts the library on a simulated machine and checks what it returns for fuzz inputs. Boot writes
 * the given files into a per-process scratch folder, loads the machine from that folder, starts
 * the driver service and hands the library a driver handle; only then can Open reach an adapter.
 * The folder path is the state Boot and ReadMachineFile share, so an image the machine writes back
 * can be read by name. The remaining helpers turn input bytes into words and run library calls on
 * buffers of exact length.
 */
#include "fuzz_machine.h"

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "device_api.h"
#include "device_api2.h"
#include "device_i.h"
#include "hwastatus.h"
#include "hwadebug.h"
#include "hwahost/host.h"
#include "hwahost/sim.h"
#include "hwasim/machine.h"
#include "hwaioctllib.h"

namespace kestrup_fuzz {

void Fail(const char* target, const std::string& what) {
    std::fprintf(stderr, "%s: %s\n", target, what.c_str());
    // exit runs the handler Boot registers, so a set-up that fails after that still removes the
    // scratch folder.
    std::exit(1);
}

namespace {

// Empty until the first Boot has made the folder; Boot takes a non-empty path to mean a machine is
// already loaded, and reuses the folder.
std::string& Folder() {
    static std::string folder;
    return folder;
}

} // namespace

void Boot(const char* target, const std::string& machineText, const std::vector<MachineFile>& files) {
    if (!Folder().empty()) {
        // The machine booted before writes back what it holds not yet written when it goes, which is
        // after the new one has loaded: written now, it cannot overwrite the files given here.
        Machine().flush();
    } else {
        // Models write their NVM image back after program cycles: a memory file system keeps that cheap.
        std::error_code error;
        const char* root = std::filesystem::is_directory("/dev/shm", error) ? "/dev/shm" : "/tmp";
        std::string pattern = std::string(root) + "/kestrup-fuzz-XXXXXX";
        // mkdtemp replaces the X's in place, so afterwards pattern holds the real path.
        if (mkdtemp(pattern.data()) == nullptr) {
            Fail(target, "no scratch folder");
        }
        Folder() = pattern;
        // Folder's static string was constructed before this registration, so it is destroyed only
        // after the handler has used it.
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(Folder(), ignored);
        });
    }
    for (const MachineFile& file : files) {
        std::ofstream out(Folder() + "/" + file.name, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(file.bytes.data()),
                  static_cast<std::streamsize>(file.bytes.size()));
        if (!out) {
            Fail(target, "cannot write " + file.name);
        }
    }
    std::string message;
    if (!hwahost::sim::LoadMachineText(machineText, Folder(), &message)) {
        Fail(target, "machine: " + message);
    }
    hwahost::sim::StartDriverServiceForTests();
    const hwahost::Handle driver = hwahost::dev::OpenDevice("\\\\.\\HWA");
    if (driver == hwahost::kInvalid) {
        Fail(target, "no driver");
    }
    _HwaSetKzDriverHandle(driver);
    _HwaSetDebugMask(0);
}

HWA_ADAPTER_HANDLE Open(const char* target, u32 bus, u32 device, u32 function) {
    HWA_DEVICE_LOCATION location{};
    location.Location = HWA_MAKE_LOCATION(0, bus, device, function);
    HWA_ADAPTER_HANDLE handle = nullptr;
    if (HwaInitializeAdapter(location, nullptr, &handle, HWA_INIT_FLAGS_UPDATE_TOOL) != 0 ||
        handle == nullptr) {
        Fail(target, "the adapter at " + std::to_string(bus) + ":" + std::to_string(device) + "." +
                         std::to_string(function) + " does not open");
    }
    return handle;
}

std::vector<uint8_t> ReadMachineFile(const std::string& name) {
    // Read whole: the flash files are megabytes, and the runs read them back after every write.
    std::ifstream in(Folder() + "/" + name, std::ios::binary | std::ios::ate);
    // Opened at the end, the stream's position is the file size; a file that does not open counts
    // as 0 and gives an empty result.
    const std::streamoff size = in ? static_cast<std::streamoff>(in.tellg()) : 0;
    if (size <= 0) {
        return {};
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size));
    // Keeps only the bytes really read, should the read come up short.
    bytes.resize(static_cast<size_t>(in.gcount()));
    return bytes;
}

void Violated(const char* target, const char* what) {
    std::fprintf(stderr, "%s: %s\n", target, what);
    std::abort();
}

void CheckComboModule(const char* target, HWA_ADAPTER_HANDLE handle, u8* image, u32 length, u32 module) {
    u8* data = nullptr;
    u32 size = 0;
    // The order matters: once the start is known to lie within the image, length minus offset
    // cannot wrap. With length 100 and offset 90, size 10 passes and 11 is a violation.
    if (HwaGetModuleFromComboImage(handle, module, image, length, &data, &size) == HWA_SUCCESS &&
        (data < image || static_cast<size_t>(data - image) > length ||
         size > length - static_cast<size_t>(data - image))) {
        Violated(target, "a module found lies outside the image");
    }
    (void)HwaGetFlashModuleSizeFromBuffer(handle, module, image, length, &size);
}

std::vector<u16> Words(const uint8_t* bytes, size_t size) {
    std::vector<u16> words(size / 2);
    for (size_t i = 0; i < words.size(); i++) {
        // Low byte first: 0x34, 0x12 gives 0x1234.
        words[i] = static_cast<u16>(bytes[2 * i] | bytes[2 * i + 1] << 8);
    }
    return words;
}

void PrepareInBuffer(HWA_ADAPTER_HANDLE handle, const std::vector<u16>& image, bool keepNothing,
                     u32 destinationWords) {
    std::unique_ptr<u16[]> copy = ExactCopy(image);
    std::unique_ptr<u16[]> destination(new u16[destinationWords]);
    (void)HwaWriteEepromImageToBuffer(handle, copy.get(), static_cast<u32>(image.size()),
                                      keepNothing ? TRUE : FALSE, destination.get(),
                                      static_cast<s32>(destinationWords));
}

hwasim::Machine& Machine() {
    return hwahost::sim::CurrentMachine();
}

} // namespace kestrup_fuzz
