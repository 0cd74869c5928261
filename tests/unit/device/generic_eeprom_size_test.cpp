// The EEPROM size probe of the device layer: pattern writes at the last word of ever smaller sizes on
// an EEPROM that repeats itself beyond its size (address wrap), as a family's EEPROM code runs it.
#include <algorithm>
#include <string>
#include <vector>

#include "device_api_fixture.h"
#include "devicegen_i.h"

namespace {

using deviceapitest::DeviceApiTest;

// An EEPROM of `words` words behind the adapter: addresses wrap modulo its size. The family's bounds
// check uses the adapter's EEPROM size, as the real families' checks do.
struct WrappingEeprom {
    std::vector<u16> memory;
    bool ignoresWrites = false;
    bool readsPattern = false; // every read answers 0xA5A5
    std::vector<u32> writes;   // addresses written, in order
};
WrappingEeprom g_part;

HWA_STATUS ReadWrapped(HWA_ADAPTER_HANDLE handle, u32 word, u16* value) {
    if (word >= _HwaHandleToAdapterStructure(handle)->EepromInfo.SizeInWords) {
        return 0xC86A200Au;
    }
    *value = g_part.readsPattern ? 0xA5A5 : g_part.memory[word % g_part.memory.size()];
    return 0;
}

HWA_STATUS WriteWrapped(HWA_ADAPTER_HANDLE handle, u32 word, u16 value) {
    if (word >= _HwaHandleToAdapterStructure(handle)->EepromInfo.SizeInWords) {
        return 0xC86A200Au;
    }
    g_part.writes.push_back(word);
    if (!g_part.ignoresWrites) {
        g_part.memory[word % g_part.memory.size()] = value;
    }
    return 0;
}

class GenericEepromSizeTest : public DeviceApiTest {
  protected:
    void UsePart(u32 words) {
        g_part = WrappingEeprom{};
        g_part.memory.resize(words);
        for (u32 i = 0; i < words; i++) {
            g_part.memory[i] = static_cast<u16>(0x1000 + i);
        }
        ops_->ReadEeprom16 = ReadWrapped;
        ops_->WriteEeprom16 = WriteWrapped;
        adapter_->EepromInfo.SizeInWords = 0;
    }
};

TEST_F(GenericEepromSizeTest, TheSizeIsWhereThePatternStopsRepeating) {
    struct Case {
        u32 words;
        bool ignoresWrites;
        bool readsPattern;
        u32 expected;
    };
    const Case cases[] = {
        {64, false, false, 64},
        {256, false, false, 256},
        {2048, false, false, 2048},
        {0x8000, false, false, 0x8000},
        // Every read shows the pattern: the size stays the first candidate.
        {64, false, true, 0x8000},
        // The pattern never reads back: each pass doubles its candidate, the next tries half of it,
        // and the pass at 128 words is the last.
        {256, true, false, 256},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.words) + (c.ignoresWrites ? " ignoring writes" : "") +
                     (c.readsPattern ? " reading the pattern" : ""));
        UsePart(c.words);
        g_part.ignoresWrites = c.ignoresWrites;
        g_part.readsPattern = c.readsPattern;
        const std::vector<u16> before = g_part.memory;
        u32 size = 0;
        _HwaGenericDetectEepromSize(handle_, &size);
        EXPECT_EQ(size, c.expected);
        EXPECT_EQ(adapter_->EepromInfo.SizeInWords, c.expected);
        ASSERT_FALSE(g_part.writes.empty());
        EXPECT_EQ(g_part.writes.front(), 0x7FFFu) << "the first pass probes the largest size";
        if (!c.readsPattern) {
            EXPECT_EQ(g_part.memory, before) << "the overwritten word is restored";
        }
    }
}

TEST_F(GenericEepromSizeTest, APartThatRepeatsEvery64WordsIsProbedOnce) {
    UsePart(64);
    _HwaSetDebugMask(0x50200);
    (void)DebugBodies();
    u32 size = 0;
    _HwaGenericDetectEepromSize(handle_, &size);
    EXPECT_EQ(size, 64u);
    // The pattern goes to word 0x7FFF (word 63 of the part), and the saved word back to the same index.
    EXPECT_EQ(g_part.writes, (std::vector<u32>{0x7FFF, 0x7FFF}));
    const std::vector<std::string> lines = DebugBodies();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Entering _HwaGenericDetectEepromSize\n"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Testing for a 32768 word EEPROM\n"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Size is 64 word\n"), lines.end());
}

TEST_F(GenericEepromSizeTest, AnInvalidHandleProbesNothing) {
    UsePart(64);
    u32 size = 7;
    _HwaGenericDetectEepromSize(Foreign(), &size);
    EXPECT_EQ(size, 7u);
    EXPECT_TRUE(g_part.writes.empty());
}

} // namespace
