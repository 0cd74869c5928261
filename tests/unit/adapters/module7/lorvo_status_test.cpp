// The 100-gigabit family's status texts and the rules that turn shared-code results into library codes.
#include <gtest/gtest.h>

#include <string>

#include "hwastatus.h"
#include "module7/lorvo_i.h"

namespace {

// Checks the functions that translate numeric results, one group into fixed texts and the other
// into library codes. The text tests compare whole strings, so a reworded message fails them. The
// mapping test gives each calling context its own block, because the same input can map
// differently from one context to the next.
TEST(LorvoStatusTexts, SharedCodeOutcomes) {
    const struct {
        lorvo_status code;
        const char* text;
    } rows[] = {
        {0, "Success"},
        {-1, "Invalid Parameter"},
        {-7, "Timeout"},
        {-19, "HW Table error"},
        {-53, "NVM Blank mode"},
        {-99, "To many warnings posted"},
        {-103, "Admin Queue no work"},
        {-104, "Admin Queue is empty"},
        {-110, "Diagnostic test failed"},
        // codes without a text of their own, positive values among them
        {-20, "Unknown Status returned"},
        {-24, "Unknown Status returned"},
        {-49, "Unknown Status returned"},
        {-54, "Unknown Status returned"},
        {-105, "Unknown Status returned"},
        {-109, "Unknown Status returned"},
        {-120, "Unknown Status returned"},
        {1, "Unknown Status returned"},
    };
    // All rows share one assertion, so the streamed code is what tells which row failed.
    for (const auto& row : rows) {
        EXPECT_STREQ(_HwaLorvoGetStatusString(row.code), row.text) << row.code;
    }
}

TEST(LorvoStatusTexts, FirmwareReturnCodes) {
    EXPECT_STREQ(_HwaLorvoGetAqErrorString(0), "Success");
    EXPECT_STREQ(_HwaLorvoGetAqErrorString(12), "Device or resource busy");
    EXPECT_STREQ(_HwaLorvoGetAqErrorString(15), "Not a typewriter");
    EXPECT_STREQ(_HwaLorvoGetAqErrorString(28), "Buffer hash mismatches manifest");
    // 29 directly follows the highest code checked with a text, and 0xFFFFFFFF would be -1 if read
    // as signed, so an upper-bound check done in signed arithmetic would let it through.
    EXPECT_STREQ(_HwaLorvoGetAqErrorString(29), "Unknown LORVO AQ error");
    EXPECT_STREQ(_HwaLorvoGetAqErrorString(0xFFFFFFFFu), "Unknown LORVO AQ error");
    // Without an open adapter no command has failed.
    EXPECT_STREQ(_HwaLorvoGetLastAqErrorString(nullptr), "Success");
}

TEST(LorvoStatusMapping, EachContextHasItsRule) {
    EXPECT_EQ(_HwaLorvoMapSendStatus(0), HWA_SUCCESS);
    EXPECT_EQ(_HwaLorvoMapSendStatus(-101), 0xC86A0A04u);
    EXPECT_EQ(_HwaLorvoMapSendStatus(-100), 0xC86A0A02u);
    // -102 lies next to two codes with results of their own, yet shares its result with the
    // unrelated -1.
    EXPECT_EQ(_HwaLorvoMapSendStatus(-102), 0xC86A0A03u);
    EXPECT_EQ(_HwaLorvoMapSendStatus(-1), 0xC86A0A03u);

    EXPECT_EQ(_HwaLorvoMapQueueStartStatus(0), HWA_SUCCESS);
    EXPECT_EQ(_HwaLorvoMapQueueStartStatus(-10), 0xC86A0A05u);
    EXPECT_EQ(_HwaLorvoMapQueueStartStatus(-11), 0xC86A0A00u);

    EXPECT_EQ(_HwaLorvoMapReceiveStatus(0), HWA_SUCCESS);
    EXPECT_EQ(_HwaLorvoMapReceiveStatus(-103), 0xC86A2023u);
    EXPECT_EQ(_HwaLorvoMapReceiveStatus(-104), 0xC86A0A02u);

    EXPECT_EQ(_HwaLorvoMapPackageWriteStatus(0), HWA_SUCCESS);
    // The receive rule turns the same -103 into 0xC86A2023; here the result also has its top bit
    // clear.
    EXPECT_EQ(_HwaLorvoMapPackageWriteStatus(-103), 0x086A1021u);
    EXPECT_EQ(_HwaLorvoMapPackageWriteStatus(-1), 1u);
    EXPECT_EQ(_HwaLorvoMapPackageWriteStatus(-52), 1u);
    // Both ends are included, so five codes from -28 to -24 share one result; -23 and -29 below
    // pin the edges of that range.
    for (lorvo_status security = -28; security <= -24; security++) {
        EXPECT_EQ(_HwaLorvoMapPackageWriteStatus(security), 0xC86A1022u) << security;
    }
    EXPECT_EQ(_HwaLorvoMapPackageWriteStatus(-23), 0xC86A1020u);
    EXPECT_EQ(_HwaLorvoMapPackageWriteStatus(-29), 0xC86A1020u);

    EXPECT_EQ(_HwaLorvoMapResetStatus(0), HWA_SUCCESS);
    EXPECT_EQ(_HwaLorvoMapResetStatus(-9), 0xC86A2005u);
    // Sending maps -100 to 0xC86A0A02, but a reset gives it the plain 1.
    EXPECT_EQ(_HwaLorvoMapResetStatus(-100), 1u);

    EXPECT_EQ(_HwaLorvoMapBringUpStatus(0, TRUE), HWA_SUCCESS);
    // For -8 the second argument alone decides between the two results.
    EXPECT_EQ(_HwaLorvoMapBringUpStatus(-8, TRUE), 0xC86A2059u);
    EXPECT_EQ(_HwaLorvoMapBringUpStatus(-8, FALSE), 0xC86A2002u);
}

} // namespace
