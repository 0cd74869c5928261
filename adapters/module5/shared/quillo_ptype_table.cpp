// The library's packet-type table (quillo_ptype_table.h), entry by entry from quillo_ptype_entry.
#include "quillo_ptype_table.h"

// Builds the packet-type table from constant expressions. The macros expand to 4, 16 and 64
// consecutive entries, each passing its start index down.
#define QUILLO_PTYPE_E4(n)                                                                                   \
    quillo_ptype_entry(n), quillo_ptype_entry((n) + 1), quillo_ptype_entry((n) + 2),                         \
        quillo_ptype_entry((n) + 3)
#define QUILLO_PTYPE_E16(n)                                                                                  \
    QUILLO_PTYPE_E4(n), QUILLO_PTYPE_E4((n) + 4), QUILLO_PTYPE_E4((n) + 8), QUILLO_PTYPE_E4((n) + 12)
#define QUILLO_PTYPE_E64(n)                                                                                  \
    QUILLO_PTYPE_E16(n), QUILLO_PTYPE_E16((n) + 16), QUILLO_PTYPE_E16((n) + 32), QUILLO_PTYPE_E16((n) + 48)

// Runs starting at 0, 64, 128 and 192 fill all 256 places in order; a changed start would break
// the match between index and packet type.
const std::uint32_t quillo_packet_type_table[QUILLO_PTYPE_COUNT] = {
    QUILLO_PTYPE_E64(0u), QUILLO_PTYPE_E64(64u), QUILLO_PTYPE_E64(128u), QUILLO_PTYPE_E64(192u)};
