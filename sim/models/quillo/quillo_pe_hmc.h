// The protocol engine's host-memory cache and network tables, as the 40-gigabit controller's CQP serves
// them: the function manager (QUERY_FPM 0x20, COMMIT_FPM 0x21), the segment descriptors (UPDATE_PE_SDS
// 0x1F) and the static-pages report (0x2B), the ARP cache (0x0F), the local MAC table (0x14 allocate, 0x0E
// add and delete) and the accelerated port bit vector (0x23).
//
// The function manager offers each HMC function (a PF's, 0 to 15, and 16 to 46 for the VFs) a fixed
// profile of 15 object types. A commit places the counts it is given one after the other in the
// function's HMC space, each area on a 4 KiB boundary, and answers with each area's base (in 512-byte
// units) beside its count. The segment descriptors programmed through UPDATE_PE_SDS say which host pages
// back that space: a direct SD names one 2 MiB page, a paged SD a 4 KiB table of 512 page descriptors
// (address | 1) that the engine reads from host memory when it resolves an address.
//
// With `pe_strict_hmc` the engine checks what it is given: an SD outside the committed space or a page
// that is not aligned fails UPDATE_PE_SDS, and 0x2B fails unless every committed object area resolves
// through the SD and PD tables (the PBLE area's segments need only be present: its pages come later).
#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <vector>

#include "quillo/quillo_hmc_locator.h"
#include "quillo/quillo_pe.h"

namespace hwasim::quillo::pe {

// CQP opcodes served here (header qword bits 37:32).
constexpr std::uint8_t kOpManageLocalMac = 0x0E; // header bit 62: delete
constexpr std::uint8_t kOpManageArp = 0x0F;
constexpr std::uint8_t kOpAllocLocalMac = 0x14;
constexpr std::uint8_t kOpUpdatePeSds = 0x1F;
constexpr std::uint8_t kOpQueryFpm = 0x20;
constexpr std::uint8_t kOpCommitFpm = 0x21;
constexpr std::uint8_t kOpManageApbvt = 0x23;
constexpr std::uint8_t kOpStaticHmcPages = 0x2B;

constexpr unsigned kHmcTypes = 15;
constexpr unsigned kPbleType = 14;
constexpr unsigned kFixedType = 5; // one object of 8 KiB, not in the query buffer
constexpr std::uint64_t kFixedTypeBytes = 0x2000;
// The segments, pages and SD data words are the cache's (quillo_hmc_locator.h).
using hmc::kPageBytes;
using hmc::kPdsPerSd;
using hmc::kSdBytes;
constexpr std::uint64_t kBaseUnit = 512;     // commit answers give bases in these units
constexpr std::uint64_t kAreaAlign = 0x1000; // where this engine starts each object area
constexpr std::size_t kFpmBufferBytes = 128;
constexpr unsigned kPfFunctions = 16; // HMC function ids 0-15 are PFs'
constexpr unsigned kFirstVfFunction = 16, kLastVfFunction = 46;
constexpr unsigned kArpEntries = 4096;
constexpr unsigned kLocalMacEntries = 64;
constexpr unsigned kSdBufferEntries = 8; // UPDATE_PE_SDS entries beyond the three the WQE holds

// The engine's error codes in a completion (major, minor).
constexpr std::uint16_t kMajorHmc = 0x8010;    // an FPM or SD command the engine cannot carry out
constexpr std::uint16_t kMajorTable = 0x8011;  // a network-table command on a bad entry
constexpr std::uint16_t kMinorBadFunction = 1; // no such HMC function
constexpr std::uint16_t kMinorOverLimit = 2;   // a count above the profile's, or more SDs than allowed
constexpr std::uint16_t kMinorBadSd = 3;       // an SD entry outside the space, unaligned, or malformed
constexpr std::uint16_t kMinorUnbacked = 4;    // an object page that does not resolve (strict mode)
constexpr std::uint16_t kMinorDma = 5;         // a buffer the engine could not read or write
constexpr std::uint16_t kMinorBadIndex = 6;    // a table index out of range or not allocated
constexpr std::uint16_t kMinorTableFull = 7;   // no free entry

// Header fields.
constexpr std::uint64_t kArpIndexMask = 0xFFF;
constexpr std::uint64_t kArpEntryValid = 1ull << 42;
constexpr std::uint64_t kArpPermanent = 1ull << 43;
constexpr std::uint64_t kArpQuery = 1ull << 44;
constexpr std::uint64_t kLocalMacIndexMask = 0x3F;
constexpr std::uint64_t kLocalMacIgnoreRef = 1ull << 61;
constexpr std::uint64_t kLocalMacDelete = 1ull << 62;
constexpr std::uint64_t kApbvtAdd = 1ull << 62;
constexpr std::uint64_t kSdExtraMask = 0xF;
constexpr std::uint64_t kSdMoreEntry = 1ull << 63; // WQE entries 1 and 2 are present
constexpr std::uint64_t kFunctionMask = 0xFF, kSdFunctionMask = 0x3F;
// SD update entries.
constexpr std::uint64_t kSdCommandBits = 0x80008000;
constexpr std::uint64_t kSdIndexMask = 0x7FFF;
using hmc::kPdValid;
using hmc::kSdDataCount;
using hmc::kSdDataCountField;
using hmc::kSdDataDirect;
using hmc::kSdDataValid;

// What one object type of the profile offers.
struct FpmType {
    std::uint32_t maxCount = 0;
    std::uint8_t log2Size = 0;
};

// The function manager's profile of one HMC function (the query buffer's contents).
struct FpmProfile {
    std::uint16_t firstSdIndex = 0;
    std::uint32_t maxSds = 0;
    std::array<FpmType, kHmcTypes> types{};
    std::uint32_t firstBlockSize = 0, secondBlockSize = 0;
    std::uint8_t maxCeqs = 0, htMultiplier = 0;
    std::uint16_t timerBucket = 0;
};

using hmc::SdEntry;

// The keys of this part (rows in quillo_pe_hmc.cpp).
struct PeHmcKnobs {
    bool strict = false;
    std::uint32_t maxSds = 12;
};

// The part's state; the engine holds one (PeEngine::hmc()).
struct HmcPart {
  public:
    // The profile this engine offers the PF (and, scaled down, its VFs) with `maxSds` segments.
    static FpmProfile PfProfile(std::uint32_t maxSds);
    static FpmProfile VfProfile();
    static std::vector<SettingsDoc> Documents();

    void applySettings(ModelParams& params);
    // Power-on and resets: every table empty, nothing committed.
    void reset();
    // Carries out one command, with DMA through the engine.
    CqpResult execute(PeEngine& engine, const CqpCommand& command);

    // ---- For tests ----
    PeHmcKnobs& knobs() { return knobs_; }
    struct Committed {
        std::array<std::uint64_t, kHmcTypes> base{};
        std::array<std::uint32_t, kHmcTypes> count{};
        std::array<std::uint64_t, kHmcTypes> size{};
        std::uint64_t span = 0;
    };
    const Committed* committed(std::uint32_t fn) const;
    // The counts of the last commit as the host wrote them (qwords 0-14 of its buffer).
    const std::array<std::uint64_t, kHmcTypes>& lastCommitRequest() const { return lastCommitRequest_; }
    const hmc::SdTable& sds(std::uint32_t fn) { return sds_[fn]; }
    // The host address of HMC offset `offset` of function `fn` through its SD and PD tables; none when a
    // segment or page is not present.
    std::optional<std::uint64_t> resolve(PeEngine& engine, std::uint32_t fn, std::uint64_t offset) const;
    struct ArpEntry {
        std::array<std::uint8_t, 6> mac{};
        std::uint64_t context = 0;
        bool permanent = false;
    };
    const std::map<std::uint32_t, ArpEntry>& arpCache() const { return arp_; }
    // The local MAC table: allocated entries, with the address once added.
    const std::map<std::uint32_t, std::optional<std::array<std::uint8_t, 6>>>& localMacs() const {
        return localMac_;
    }
    // Ports in the accelerated port bit vector, with the adds not yet deleted (connections may share one).
    const std::map<std::uint16_t, unsigned>& apbvt() const { return apbvt_; }
    unsigned staticPagesReports() const { return staticReports_; }

  private:
    static bool ValidFunction(std::uint32_t fn);
    const FpmProfile& profileOf(std::uint32_t fn) const;
    using Wqe = std::array<std::uint64_t, 8>;
    CqpResult queryFpm(PeEngine& engine, const Wqe& wqe);
    CqpResult commitFpm(PeEngine& engine, const Wqe& wqe);
    CqpResult updateSds(PeEngine& engine, const Wqe& wqe);
    CqpResult applySd(std::uint32_t fn, std::uint64_t cmd, std::uint64_t data);
    CqpResult staticPages(PeEngine& engine, const Wqe& wqe);
    CqpResult arp(const Wqe& wqe);
    CqpResult localMac(const Wqe& wqe);
    CqpResult allocLocalMac();
    CqpResult manageApbvt(const Wqe& wqe);

    PeHmcKnobs knobs_;
    FpmProfile pfProfile_ = PfProfile(12), vfProfile_ = VfProfile();
    std::map<std::uint32_t, Committed> committed_;
    std::array<std::uint64_t, kHmcTypes> lastCommitRequest_{};
    std::map<std::uint32_t, hmc::SdTable> sds_;
    std::map<std::uint32_t, ArpEntry> arp_;
    std::map<std::uint32_t, std::optional<std::array<std::uint8_t, 6>>> localMac_;
    std::map<std::uint16_t, unsigned> apbvt_;
    unsigned staticReports_ = 0;
};

} // namespace hwasim::quillo::pe
