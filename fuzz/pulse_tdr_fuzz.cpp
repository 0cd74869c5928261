// Fuzz target: the pulse-TDR analysis on captures the PHY hands over as received frames. The first 24
// bytes are the six analysis parameters (little-endian, signed 32 bits), installed as a caller would
// install them (out-of-range percentages are refused and the defaults stay); the rest is the capture,
// in a buffer of its own length. The next 224 bytes of the input also go in as eight analysis results
// to be averaged, so that the averaging sees distances and statuses no analysis would give.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "hwastatus.h"
#include "module0/diag/kelto_d_pulse.h"

namespace {

s32 Le32(const uint8_t* at) {
    return static_cast<s32>(static_cast<u32>(at[0]) | static_cast<u32>(at[1]) << 8 |
                            static_cast<u32>(at[2]) << 16 | static_cast<u32>(at[3]) << 24);
}

bool KnownStatus(u32 status) {
    return status == TEVO_USTIN_TDR_UNDETERMINED || status == TEVO_USTIN_TDR_NO_PROBLEM ||
           status == TEVO_USTIN_TDR_OPEN || status == TEVO_USTIN_TDR_SHORT;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    constexpr size_t kParameterBytes = 6 * 4;
    if (size < kParameterBytes) {
        return 0;
    }
    TEVO_USTIN_TDR_PARAMETERS parameters;
    s32 values[6];
    for (size_t i = 0; i < 6; i++) {
        values[i] = Le32(data + 4 * i);
    }
    parameters.NearEndThreshold = values[0];
    parameters.Reserved1 = values[1];
    parameters.Reserved2 = values[2];
    parameters.Reserved3 = values[3];
    parameters.ShortThresholdPercent = values[4];
    parameters.OpenThresholdPercent = values[5];
    if (_TevoKeltoUstinTdrSetParameters(&parameters) != HWA_SUCCESS) {
        (void)_TevoKeltoUstinTdrSetParameters(NULL);
    }

    const size_t length = size - kParameterBytes;
    std::vector<u8> capture(data + kParameterBytes, data + size);
    TEVO_USTIN_TDR_RESULT result;
    std::memset(&result, 0, sizeof(result));
    const HWA_STATUS status = _TevoKeltoUstinTdrAnalyzePulse(&result, static_cast<u32>(length),
                                                             length > 0 ? capture.data() : nullptr);
    if (status == 0 && (!KnownStatus(result.Status) || result.Status == TEVO_USTIN_TDR_UNDETERMINED ||
                        result.SampleIndex >= TEVO_USTIN_TDR_TRACE_SAMPLES)) {
        std::abort();
    }

    TEVO_USTIN_TDR_RESULT analyses[TEVO_USTIN_TDR_ANALYSES];
    std::memset(analyses, 0, sizeof(analyses));
    if (length > 0) {
        std::memcpy(analyses, capture.data(), length < sizeof(analyses) ? length : sizeof(analyses));
    }
    TEVO_USTIN_TDR_RESULT average;
    std::memset(&average, 0, sizeof(average));
    _TevoKeltoUstinTdrGetAverageResults(analyses, &average);
    if (!KnownStatus(average.Status)) {
        std::abort();
    }
    return 0;
}
