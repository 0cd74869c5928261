// The PHYs' own cable diagnostics (time-domain reflectometry): per PHY family an engine that runs a
// TDR on the port's cable (gbe_cable.h) and encodes what it sees into the family's registers.
//
// A run samples the cable when it starts and takes `cable_tdr_ms`; a `stuck` fault keeps it busy until
// the PHY is reset, `invalid` makes it complete with its data marked invalid. Results stay readable
// until the next run or a PHY reset (register 0 bit 15, power-on). Distances are encoded so that the
// family's decoding gives back the cable's metres (counts are rounded up; formulas truncate).
//
//   style        chips                 registers
//   m88          m88, m88-gen2, g129   plain: register 28 bit 15 starts and reads busy; page i register
//                                      28 then reads pair i's word: bits 14:13 state (0 good, 1 short,
//                                      2 open, 3 test failed), bits 7:0 count = ceil((m + 28.751) / 0.8018)
//                                      paged: page 7 register 21 bit 15 starts, bit 11 reads busy;
//                                      register 20 four status nibbles (1 good, 2 open, 3 short, 0
//                                      invalid), registers 16-19 the counts
//   qnv          qnv                   page 5 register 16 (176) bit 15 starts and reads busy (register 23
//                                      bit 15 too, with bit 14 valid); page 5 registers 16-19 the m88 words
//   qox          qox                   page 5 register 23 bit 15 starts and reads busy, bit 14 valid;
//                                      registers 16-19: bit 15 open, bits 7:0 count = ceil((m + 8.751) /
//                                      0.8018) with a nonzero low nibble for a fault (one count more when
//                                      it would be zero)
//   qef          qef                   register 29: writing 0xA000 takes a reading of pair A (pair B with
//                                      register 28 bit 6 set): bits 8:0 ceil(m x 100 / 80), bit 9 open,
//                                      bit 10 short
//   qrd LSI      g137, g139, g126      standby: register 18 bit 2, seen in register 26 bit 15; register 30
//                                      bits 15:14 start, bit 15 busy, bit 14 valid (clear when the PHY was
//                                      not in standby); four reads of register 31: bits 15:14 (00 good, 01
//                                      mismatch, 10 open or short, 11 invalid), bits 9:2 metres, 1:0 pair
//   qrd indirect g132                  standby as LSI; EMI 0xBA1B bits 0x8400 start, bit 11 busy; 0xBA1C
//                                      status nibbles (1 good, 2 open, 3 short, 0 invalid); 0xBA1D-0xBA20
//                                      metres
//   qrd Ath      g138                  register 22 = (pair << 8) | 1 tests one pair, bit 0 busy; register 28
//                                      bits 9:8 (00 good, 01 short, 10 open, 11 invalid), bits 7:0 metres
//
// A state a PHY has no code for reads as the nearest it has: a mismatch as good except on the LSI
// parts, an untestable pair as test failed (m88, qnv) or invalid (the rest).
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <string_view>

#include "gbe/gbe_cable.h"

namespace hwasim::gbe {

enum class TdrStyle : std::uint8_t { None, M88, Qnv, Qox, Qef, QrdLsi, QrdLsiIndirect, QrdAth };

// The engine of a chip (the `phy` key's word); None for chips without one (the qep parts' pulse TDR is
// modelled elsewhere).
TdrStyle TdrStyleOfChip(std::string_view chip);

// The registers' encodings.
std::uint16_t TdrM88Count(std::uint32_t metres);
std::uint16_t TdrQoxCount(std::uint32_t metres);
std::uint16_t TdrM88Word(const CablePair& pair, bool invalid);
unsigned TdrM88PagedCode(const CablePair& pair, bool invalid);
std::uint16_t TdrQoxWord(const CablePair& pair);
std::uint16_t TdrQefWord(const CablePair& pair);
std::uint16_t TdrLsiAnalysisWord(unsigned pairIndex, const CablePair& pair, bool invalid);
unsigned TdrIndirectCode(const CablePair& pair, bool invalid);
std::uint16_t TdrAthWord(const CablePair& pair, bool invalid);

class GbeTdr {
  public:
    // `peek` reads a PHY register's stored value (page, register) without hooks.
    GbeTdr(GbeCable& cable, TdrStyle style, std::function<std::uint64_t()> now,
           std::function<std::uint16_t(unsigned, unsigned)> peek);

    TdrStyle style() const { return style_; }
    // The PHY's hooks: a register write after the register took it, a read's value (replaced where the
    // engine answers), the EMI window, and a PHY reset.
    void written(unsigned page, unsigned reg, std::uint16_t value);
    void read(unsigned page, unsigned reg, std::uint16_t& value);
    void emiWritten(std::uint16_t address, std::uint16_t value);
    void emiRead(std::uint16_t address, std::uint16_t& value);
    void reset();

    // For tests: runs started since attach, and whether one is busy now.
    unsigned runs() const { return runs_; }
    bool busy() const { return run_.active && !done(); }

  private:
    enum class Kind : std::uint8_t { None, M88Plain, M88Paged, Qnv, Qox, Lsi, Indirect, Ath };
    struct Run {
        bool active = false;
        Kind kind = Kind::None;
        std::uint64_t doneAt = 0;
        bool stuck = false;
        bool invalid = false;
        std::array<CablePair, 4> seen{};
        unsigned pair = 0;     // Ath: the pair under test
        unsigned analysis = 0; // LSI: register 31 reads so far
    };

    void start(Kind kind, bool invalid = false, unsigned pair = 0);
    bool done() const;
    bool finished(Kind kind) const { return run_.active && run_.kind == kind && done(); }
    bool standby() const;

    GbeCable& cable_;
    TdrStyle style_;
    std::function<std::uint64_t()> now_;
    std::function<std::uint16_t(unsigned, unsigned)> peek_;
    Run run_;
    unsigned runs_ = 0;
    bool standbyRefused_ = false;
    unsigned qefReadings_ = 0;
    std::uint16_t qefReading_ = 0;
};

} // namespace hwasim::gbe
