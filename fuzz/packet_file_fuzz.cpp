// Fuzz target: the reader of packet text files. The first input byte chooses how many bytes each
// call wants; the rest is the file, read in turn until the text has been gone through a few times.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "tevopacket.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    const u32 wanted = data[0] % 64 + (data[0] >= 192 ? 4000 : 0);
    std::vector<char> text(data + 1, data + size);
    std::FILE* file = text.empty() ? nullptr : fmemopen(text.data(), text.size(), "r");
    if (file == nullptr) {
        return 0;
    }
    // Exactly the bytes asked for, so that a write past them is caught.
    u8* buffer = static_cast<u8*>(std::malloc(wanted > 0 ? wanted : 1));
    for (int call = 0; call < 4; call++) {
        if (_TevoReadPacketFromFile(file, buffer, wanted) > wanted) {
            std::abort();
        }
    }
    std::free(buffer);
    std::fclose(file);
    return 0;
}
