// Fuzz target: 40-gigabit Ovex profile segments as a package file brings them. The input is the
// segment's bytes, held in a buffer of exactly that size; it is also read as a whole package whose
// profile segment is looked up. Each run checks the segment for applying and for rolling back, applies
// it and rolls it back (without an admin queue the first command sent fails, so the checks decide how
// far each walk gets), looks every section kind up and runs the command record it finds, and builds the
// applied-profile record. Every byte must be read inside the segment: the address sanitizer stops the
// run on a read or write past it.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "module5/shared/quillo_ovex.h"
#include "module5/shared/quillo_type.h"

namespace {

u32 Read32(const u8* p) {
    return (u32)p[0] | (u32)p[1] << 8 | (u32)p[2] << 16 | (u32)p[3] << 24;
}

void RunSegment(quillo_hw* hw, const std::vector<u8>& input) {
    const u32 length = (u32)input.size();
    std::vector<u8> segment = input;
    (void)quillo_check_ovex_profile(hw, segment.data(), length, 1, FALSE);
    (void)quillo_check_ovex_profile(hw, segment.data(), length, 1, TRUE);
    (void)quillo_apply_ovex_profile(hw, segment.data(), length, 1);
    segment = input;
    (void)quillo_undo_ovex_profile(hw, segment.data(), length, 1);
    segment = input;
    for (u32 type : {QUILLO_OVEX_SECTION_PROFILE, QUILLO_OVEX_SECTION_COMMAND, QUILLO_OVEX_SECTION_ROLLBACK,
                     QUILLO_OVEX_SECTION_EXECUTED}) {
        u8* section = quillo_locate_profile_section(type, segment.data(), length);
        if (section != NULL && type == QUILLO_OVEX_SECTION_COMMAND) {
            (void)quillo_run_profile_command(hw, section + QUILLO_OVEX_SECTION_HEADER_BYTES,
                                             Read32(section + 12));
        }
    }
    u8 record[QUILLO_APPLIED_PROFILE_BYTES] = {};
    (void)quillo_register_applied_profile(hw, segment.data(), length, record, 1);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A package segment is far smaller than 1 MiB.
    if (size > 0x100000) {
        return 0;
    }
    std::vector<u8> input(data, data + size);
    quillo_hw hw;
    std::memset(static_cast<void*>(&hw), 0, sizeof(hw));
    hw.vendor_id = 0x6E2B;
    hw.device_id = 0xC940;
    RunSegment(&hw, input);

    // The same bytes as a package: its profile segment runs to the end of the package.
    u8* found = quillo_locate_package_segment(QUILLO_SEGMENT_TYPE_PROFILE, input.data(), (u32)input.size());
    if (found != NULL) {
        RunSegment(&hw, std::vector<u8>(found, input.data() + input.size()));
    }
    return 0;
}
