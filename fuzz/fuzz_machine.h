// What the fuzz targets that drive the library on a simulated machine share: the machine, loaded once per
// process from a description given as text, with the library connected to its kernel driver, and the
// adapters opened on it as the update tool opens them.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "hwatypes.h"

namespace hwasim {
class Machine;
}

namespace kestrup_fuzz {

// Ends the process with "<target>: <what>" on the error output: the target's own set-up failed, which no
// input can cause.
[[noreturn]] void Fail(const char* target, const std::string& what);

// A file the description names (an NVM image), written into the machine's folder before it loads.
struct MachineFile {
    std::string name;
    std::vector<uint8_t> bytes;
};

// Loads the machine into the simulated host (its folder is a scratch folder of the process, in memory where
// the system has a memory file system), starts the driver service, connects the library and turns the
// debug output off. Called again, it writes the files afresh and loads the machine anew, as a power-on
// of a board whose NVM holds them: adapters opened before must be released first.
void Boot(const char* target, const std::string& machineText, const std::vector<MachineFile>& files = {});

// The bytes of a file in the machine's folder (an NVM image the machine wrote back); empty when there is
// none.
std::vector<uint8_t> ReadMachineFile(const std::string& name);

// Opens the adapter at bus:device.function with the update tool's flags; the process ends when it does not
// open.
HWA_ADAPTER_HANDLE Open(const char* target, u32 bus, u32 device, u32 function);

hwasim::Machine& Machine();

// An invariant of the target does not hold: "<target>: <what>" on the error output, then abort, which the
// fuzzer and the corpus runner report with the input.
[[noreturn]] void Violated(const char* target, const char* what);

// A copy of exactly the values' length on the heap, so that the address sanitizer sees any access past it.
template <class T> std::unique_ptr<T[]> ExactCopy(const std::vector<T>& values) {
    std::unique_ptr<T[]> copy(new T[values.size()]);
    std::copy(values.begin(), values.end(), copy.get());
    return copy;
}

// The little-endian words of `size` bytes (an odd last byte is left out).
std::vector<u16> Words(const uint8_t* bytes, size_t size);

// The EEPROM words a model holds, as the model reads them (its eepromWord).
template <class Model> std::vector<u16> ModelWords(const Model& model, u32 count) {
    std::vector<u16> words(count);
    for (u32 i = 0; i < count; i++) {
        words[i] = model.eepromWord(i);
    }
    return words;
}

// Each module `HwaGetModuleFromComboImage` finds in the image (of exactly `length` bytes) lies inside it, and
// the module size read from the image is asked for too (a violation of `target` otherwise).
void CheckComboModule(const char* target, HWA_ADAPTER_HANDLE handle, u8* image, u32 length, u32 module);

// The image prepared in a buffer of `destinationWords`, both held at exactly their length.
void PrepareInBuffer(HWA_ADAPTER_HANDLE handle, const std::vector<u16>& image, bool keepNothing,
                     u32 destinationWords);

} // namespace kestrup_fuzz
