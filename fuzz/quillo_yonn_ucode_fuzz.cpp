// Fuzz target: Yonn PHY firmware buffers as an update package brings them. The input is the buffer's
// bytes, held in a buffer of exactly that size; each run looks every ucode module type up and reads every
// word of the payload it is given. Every byte must be read inside the buffer: the address sanitizer stops
// the run on a read past it.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "hwastatus.h"
#include "module5/quillo_yonn_fw.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A firmware buffer is at most a flash module of a few hundred KiB.
    if (size > 0x80000) {
        return 0;
    }
    std::vector<u8> input(data, data + size);
    u16* buffer = reinterpret_cast<u16*>(input.data());
    for (u32 type = 0; type <= 4; type++) {
        u16* payload = NULL;
        u32 words = 0;
        if (_HwaQuilloYonnGetUcodeModuleFromBuffer(NULL, type, buffer, (u32)size, &payload, &words) !=
            HWA_SUCCESS) {
            continue;
        }
        const u8* first = reinterpret_cast<const u8*>(payload);
        u32 sum = 0;
        for (u32 i = 0; i < words; i++) {
            u16 word = 0;
            std::memcpy(&word, first + 2 * (size_t)i, sizeof(word));
            sum += word;
        }
        volatile u32 sink = sum;
        (void)sink;
    }
    return 0;
}
