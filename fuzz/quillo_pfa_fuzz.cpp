// Fuzz target: 40-gigabit shadow-RAM images as an update file brings them. The input is the image's words
// (little-endian), held in a buffer of exactly that many words. Each run locates the image's PFA, looks
// every section type up in it, sets the PXE, boot-agent and MFP immediate fields, reads and rewrites the
// image's feature-configuration list and computes every MAC address place and PF-to-port entry the image
// gives. Every word must be read inside the image and every section inside the PFA: the address sanitizer
// stops the run on a read or write past them, and every walk must end.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <cstdlib>
#include <vector>

#include "hwastatus.h"
#include "module5/quillo_feature_cfg.h"
#include "module5/quillo_mac_addr.h"
#include "module5/quillo_preserve.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A shadow RAM holds at most 65,536 words.
    if (size < 2 || size > 0x20000) {
        return 0;
    }
    std::vector<u16> image(size / 2);
    std::memcpy(image.data(), data, image.size() * sizeof(u16));
    const u32 words = static_cast<u32>(image.size());

    u16* pfa = NULL;
    u32 length = 0;
    if (_HwaQuilloLocatePfa(image.data(), words, &pfa, &length) == HWA_SUCCESS) {
        for (u16 type :
             {HWA_QUILLO_PFA_FEATURE_CONFIG, HWA_QUILLO_PFA_IMMEDIATE_FIELDS, HWA_QUILLO_PFA_LAN_MAC_TABLE,
              HWA_QUILLO_PFA_BMC_MAC_TABLE, HWA_QUILLO_PFA_SAN_MAC_TABLE}) {
            u16* section = NULL;
            u16 n = 0;
            if (_HwaQuilloFindPfaSection(NULL, type, pfa, length, &section, &n) == HWA_SUCCESS) {
                // A section found lies inside the PFA, its words with it.
                if (section < pfa || section + 1 + n > pfa + length) {
                    std::abort();
                }
                volatile u16 last = section[1 + n];
                (void)last;
            }
        }
        (void)_HwaQuilloSetPfaImmediateField(NULL, pfa, length, HWA_QUILLO_IMMEDIATE_PXE_VERSION, 0x1234);
        (void)_HwaQuilloSetPfaImmediateField(NULL, pfa, length, HWA_QUILLO_IMMEDIATE_BOOT_AGENT, 0x5678);
        (void)_HwaQuilloSetPfaImmediateField(NULL, pfa, length, HWA_QUILLO_IMMEDIATE_MFP, 0x9ABC);
    }

    u32 count = 0;
    if (_HwaQuilloReadFeatureConfigurationFromImage(NULL, image.data(), words, NULL, &count) == HWA_SUCCESS) {
        std::vector<u8> records(static_cast<size_t>(count) * HWA_QUILLO_FEATURE_RECORD_BYTES + 1);
        if (_HwaQuilloReadFeatureConfigurationFromImage(NULL, image.data(), words, records.data(), &count) ==
            HWA_SUCCESS) {
            (void)_HwaQuilloWriteFeatureConfigurationToImage(NULL, image.data(), words, records.data(),
                                                             count);
        }
    }

    for (u32 kind = 0; kind <= HWA_QUILLO_MAC_KIND_LAST; kind++) {
        for (u32 index = 0; index < HWA_QUILLO_MAC_INDICES; index++) {
            u32 first = 0;
            u32 second = 0;
            (void)_HwaQuilloGetMacAddressOffset(NULL, kind, index, &first, &second, image.data(), words);
        }
    }
    for (u32 pf = 0; pf < HWA_QUILLO_MAC_INDICES; pf++) {
        u32 entry = 0;
        (void)_HwaQuilloReadPfPortNum(NULL, pf, &entry, image.data(), words);
    }
    return 0;
}
