// Command rows checked on the wire: one row per wrapper call with the descriptor's flags, the buffer length
// and the bytes it must carry, as the firmware took them.
#pragma once
#include <functional>
#include <vector>

#include "quillo_fixture.h"

namespace quillotest {

// A field of the posted descriptor: `width` bytes at `byte`.
struct Field {
    unsigned byte;
    unsigned width;
    u32 value;
};

struct WireRow {
    const char* name;
    std::function<quillo_status_code(quillo_hw*)> send;
    u16 opcode;
    u16 flags;
    u16 length; // the buffer's length (bytes 4-5)
    std::vector<Field> fields;
};

inline u32 FieldOf(const CommandRecord& c, const Field& f) {
    u32 value = 0;
    for (unsigned i = 0; i < f.width; i++) {
        value |= (u32)c.descriptor[f.byte + i] << (8 * i);
    }
    return value;
}

// Sends each row alone and checks that exactly one command with its layout reached the firmware.
inline void ExpectRows(const std::vector<WireRow>& rows, quillo_hw* hw) {
    for (const WireRow& row : rows) {
        SCOPED_TRACE(row.name);
        TheModel().clearCommands();
        (void)row.send(hw);
        const std::vector<CommandRecord>& taken = TheModel().commands();
        ASSERT_EQ(taken.size(), 1u);
        const CommandRecord& c = taken[0];
        EXPECT_EQ(c.opcode, row.opcode);
        EXPECT_EQ(c.flags, row.flags) << std::hex << c.flags;
        EXPECT_EQ(c.dataLength, row.length);
        for (const Field& f : row.fields) {
            EXPECT_EQ(FieldOf(c, f), f.value) << "byte " << f.byte << std::hex << " got " << FieldOf(c, f);
        }
    }
}

} // namespace quillotest
