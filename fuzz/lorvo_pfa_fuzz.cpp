// Fuzz target: 100-gigabit shadow-RAM images as an update file brings them. The input is the image's words
// (little-endian), held in a buffer of exactly that many words. Each run reads the image's PFA (its
// length, then its words), lists its TLVs, looks each listed type up in the PFA, and replaces an
// immediate field in the image. Every word must be read inside the image and the PFA: the address
// sanitizer stops the run on a read or write past them, and every walk must end.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "hwastatus.h"
#include "module7/lorvo_eeprom.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A shadow RAM holds at most 65,536 words.
    if (size < 2 || size > 0x20000) {
        return 0;
    }
    std::vector<u16> image(size / 2);
    std::memcpy(image.data(), data, image.size() * sizeof(u16));
    const u32 words = static_cast<u32>(image.size());

    u16 length = 0;
    std::vector<u16> pfa;
    if (_HwaLorvoReadPfaArea(NULL, image.data(), words, &length, NULL) == HWA_SUCCESS) {
        pfa.resize(length);
        (void)_HwaLorvoReadPfaArea(NULL, image.data(), words, &length, pfa.data());
    }
    u32 count = 0;
    std::vector<u32> types;
    if (_HwaLorvoGetPfaSubmoduleList(NULL, image.data(), words, &count, NULL) == HWA_SUCCESS) {
        types.resize(count);
        (void)_HwaLorvoGetPfaSubmoduleList(NULL, image.data(), words, &count, types.data());
    }
    if (!pfa.empty()) {
        types.push_back(HWA_LORVO_PFA_TLV_LAN_MAC);
        for (u32 type : types) {
            u32 offset = 0;
            (void)_HwaLorvoFindPfaSubmoduleOffsetInBuffer(NULL, static_cast<u16>(type), pfa.data(), length,
                                                          &offset);
            u16* found = NULL;
            u16 found_words = 0;
            if (_HwaLorvoFindPfaSubmoduleInBuffer(NULL, static_cast<u16>(type), pfa.data(), length, &found,
                                                  &found_words) == HWA_SUCCESS &&
                found != NULL) {
                // The data the search gives lies inside the PFA.
                volatile u16 last = found_words != 0 ? found[found_words - 1] : 0;
                (void)last;
            }
        }
    }
    (void)_HwaLorvoWriteImmediateField(NULL, image[0], 0xA5A5, image.data(), words);
    return 0;
}
