// Fuzz target: the 100-gigabit firmware's LLDP MIBs and CEE operational records, as the DCB start-up reads
// them from the control queue into a port's DCBX records, and the local MIB built back from a record. The
// input:
//   byte 0      bit 0: a CEE operational record comes first (the DCBX mode the firmware runs is CEE)
//   bytes 1-32  with bit 0 set, the record (32 bytes; what the input lacks is zero)
//   the rest    the MIB, Ethernet header first (1500 bytes; what the input lacks is zero)
// Record and MIB go into one DCBX record as the DCB start-up puts them there, then the local MIB is built
// from it. The record, the MIB and the built MIB are held at exactly their size, so that the address
// sanitizer stops a read or write past them; every walk must end. What the parser gives stays inside the
// record's tables (at most 32 applications), the built MIB inside an LLDPDU, and building what was parsed
// from a built MIB gives that MIB again.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "module7/shared/lorvo_dcb.h"

namespace {

[[noreturn]] void Violated(const char* what) {
    std::fprintf(stderr, "lorvo_dcb: %s\n", what);
    std::abort();
}

std::unique_ptr<u8[]> Zeroed(size_t size) {
    std::unique_ptr<u8[]> bytes(new u8[size]);
    std::memset(bytes.get(), 0, size);
    return bytes;
}

// The local MIB built from a record, in a buffer of exactly an LLDPDU.
std::unique_ptr<u8[]> Build(const lorvo_dcbx_config& cfg, u16* len) {
    std::unique_ptr<u8[]> mib = Zeroed(LORVO_LLDPDU_SIZE);
    *len = 0;
    lorvo_dcb_to_lldp_mib(mib.get(), len, &cfg);
    if (*len > LORVO_LLDPDU_SIZE) {
        Violated("the built MIB is longer than an LLDPDU");
    }
    return mib;
}

// A built MIB as the firmware would give it back: the Ethernet header, then the TLVs.
lorvo_dcbx_config Reparse(const u8* built, u16 len) {
    std::unique_ptr<u8[]> mib = Zeroed(LORVO_LLDPDU_SIZE);
    const u32 room = LORVO_LLDPDU_SIZE - LORVO_LLDP_MIB_HEADER;
    std::memcpy(mib.get() + LORVO_LLDP_MIB_HEADER, built, len < room ? len : room);
    lorvo_dcbx_config cfg{};
    (void)lorvo_lldp_mib_to_dcb(mib.get(), &cfg);
    return cfg;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 1 + LORVO_CEE_OPER_BYTES + LORVO_LLDPDU_SIZE) {
        return 0;
    }
    const bool cee = (data[0] & 1) != 0;
    size_t at = 1;
    lorvo_dcbx_config cfg{};
    if (cee) {
        std::unique_ptr<u8[]> record = Zeroed(LORVO_CEE_OPER_BYTES);
        const size_t taken = size - at < LORVO_CEE_OPER_BYTES ? size - at : LORVO_CEE_OPER_BYTES;
        std::memcpy(record.get(), data + at, taken);
        at += taken;
        lorvo_dcb_from_cee_oper(record.get(), &cfg);
    }
    std::unique_ptr<u8[]> mib = Zeroed(LORVO_LLDPDU_SIZE);
    std::memcpy(mib.get(), data + at, size - at < LORVO_LLDPDU_SIZE ? size - at : LORVO_LLDPDU_SIZE);
    if (lorvo_lldp_mib_to_dcb(mib.get(), &cfg) != 0) {
        Violated("a MIB refused although both arguments were given");
    }
    if (cfg.numapps > LORVO_DCBX_MAX_APPS) {
        Violated("more applications than the record holds");
    }

    u16 len = 0;
    const std::unique_ptr<u8[]> built = Build(cfg, &len);
    // What the firmware would echo of the built MIB builds the same MIB again.
    const lorvo_dcbx_config again = Reparse(built.get(), len);
    u16 againLen = 0;
    const std::unique_ptr<u8[]> rebuilt = Build(again, &againLen);
    const lorvo_dcbx_config third = Reparse(rebuilt.get(), againLen);
    u16 thirdLen = 0;
    const std::unique_ptr<u8[]> third_built = Build(third, &thirdLen);
    if (thirdLen != againLen || std::memcmp(third_built.get(), rebuilt.get(), againLen) != 0) {
        Violated("a built MIB parsed and built again changed");
    }
    return 0;
}
