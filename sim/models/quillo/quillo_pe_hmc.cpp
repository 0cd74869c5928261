// The protocol engine's host-memory cache and network tables (quillo_pe_hmc.h).
#include "quillo/quillo_pe_hmc.h"

#include <algorithm>

namespace hwasim::quillo::pe {

namespace {

// Both rows store into PeHmcKnobs. The default of 12 segments matches the profile HmcPart is built
// with, so the two agree before any settings are applied. Only the PF's profile follows
// `pe_max_sds`; the VFs' segment count is fixed in VfProfile.
constexpr Setting<PeHmcKnobs> kPeHmcSettings[] = {
    {.key = "pe_strict_hmc",
     .type = SettingType::Boolean,
     .store = Into<&PeHmcKnobs::strict>,
     .def = false,
     .help = "the protocol engine checks its host-memory cache: UPDATE_PE_SDS (0x1F) refuses an SD outside "
             "the committed space or an unaligned page, and the static-pages report (0x2B) fails unless "
             "every committed object area resolves through the programmed SD and PD tables"},
    {.key = "pe_max_sds",
     .store = Into<&PeHmcKnobs::maxSds>,
     .def = 12,
     .min = 1,
     .max = 4096,
     .help = "the segment descriptors (2 MiB each) the function manager offers the PF in its FPM query "
             "answer (0x20); a commit that needs more fails"},
};

// Assembles the value from the highest byte down, so the buffer is read as little-endian whatever
// the host's byte order or the pointer's alignment.
std::uint64_t LoadQword(const std::uint8_t* bytes) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = v << 8 | bytes[i];
    return v;
}
void StoreQword(std::uint8_t* bytes, std::uint64_t v) {
    for (int i = 0; i < 8; ++i)
        bytes[i] = std::uint8_t(v >> (8 * i));
}

// A MAC address as the WQEs carry it: the first byte in bits 47:40, the sixth in bits 7:0.
std::array<std::uint8_t, 6> MacOf(std::uint64_t q) {
    std::array<std::uint8_t, 6> mac{};
    // For 0x112233445566 the first shift is 40 and yields 0x11, the last is 0 and yields 0x66.
    // Bits 48 to 63 are dropped.
    for (unsigned i = 0; i < 6; ++i)
        mac[i] = std::uint8_t(q >> (40 - 8 * i));
    return mac;
}

// Works by division, so `align` must not be zero but need not be a power of two. With 4096, 4097
// becomes 8192 and 4096 stays as it is.
std::uint64_t AlignUp(std::uint64_t v, std::uint64_t align) {
    return (v + align - 1) / align * align;
}

CqpResult Fail(std::uint16_t major, std::uint16_t minor) {
    return CqpResult::Failed(major, minor);
}

} // namespace

// The array index is the object type, and each pair is the largest count and the log2 of the
// object size. The maxima hold per type and cannot all be reached together: 0x1000000 PBLEs of 8
// bytes alone take 128 MiB, while 12 segments cover 24 MiB. commitFpm therefore checks both the
// counts and the total.
FpmProfile HmcPart::PfProfile(std::uint32_t maxSds) {
    FpmProfile p;
    p.firstSdIndex = 0;
    p.maxSds = maxSds;
    // Sizes and limits such that a PF asking for 128 QPs fits once its PBLE count has come down from
    // 524288 in steps of 128000: every step keeps the count a multiple of 1024.
    p.types = {{
        {16384, 9},    // 0 QPs, 512 bytes
        {32768, 7},    // 1 CQs
        {4096, 8},     // 2
        {0x80000, 5},  // 3 hash-table entries
        {4096, 3},     // 4
        {1, 13},       // 5 the fixed 8 KiB object (no query entry)
        {1024, 6},     // 6
        {16384, 8},    // 7
        {8192, 2},     // 8
        {0x80000, 6},  // 9
        {16384, 2},    // 10
        {64, 12},      // 11 timer buckets, a page each
        {1024, 8},     // 12
        {1024, 8},     // 13
        {0x1000000, 3} // 14 PBLEs
    }};
    p.firstBlockSize = 64;
    p.secondBlockSize = 128;
    p.maxCeqs = 64;
    p.htMultiplier = 2;
    p.timerBucket = 8;
    return p;
}

// Starts from the PF's profile with 4 segments (8 MiB) and divides the counts by 16, so 16384 QPs
// become 1024. Object sizes stay the same. The fixed object is left out because there is exactly
// one per function.
FpmProfile HmcPart::VfProfile() {
    FpmProfile p = PfProfile(4);
    for (unsigned t = 0; t < kHmcTypes; ++t)
        if (t != kFixedType)
            p.types[t].maxCount = std::max<std::uint32_t>(p.types[t].maxCount / 16, 1);
    p.maxCeqs = 4;
    return p;
}

std::vector<SettingsDoc> HmcPart::Documents() {
    return {DocumentSettings("quillo-pe-hmc", kPeHmcSettings)};
}

// The profile holds its own copy of the segment limit, so it has to be rebuilt after the knobs are
// stored; changing the knob alone does not alter what the PF is offered.
void HmcPart::applySettings(ModelParams& params) {
    ApplySettings(params, kPeHmcSettings, knobs_);
    pfProfile_ = PfProfile(knobs_.maxSds);
}

// Clears what the host programmed but keeps the knobs and the profiles, so the settings survive a
// reset.
void HmcPart::reset() {
    committed_.clear();
    lastCommitRequest_ = {};
    sds_.clear();
    arp_.clear();
    localMac_.clear();
    apbvt_.clear();
    staticReports_ = 0;
}

bool HmcPart::ValidFunction(std::uint32_t fn) {
    return fn < kPfFunctions || (fn >= kFirstVfFunction && fn <= kLastVfFunction);
}

// Expects an id that ValidFunction has accepted: any id from 16 up gets the VF profile here, even
// one beyond the last VF.
const FpmProfile& HmcPart::profileOf(std::uint32_t fn) const {
    return fn < kPfFunctions ? pfProfile_ : vfProfile_;
}

// Null until a commit of this function has succeeded. The pointer refers to the map's own element:
// a later commit changes it in place, and reset() ends its life.
const HmcPart::Committed* HmcPart::committed(std::uint32_t fn) const {
    auto it = committed_.find(fn);
    return it == committed_.end() ? nullptr : &it->second;
}

// A command served here needs both a case in this switch and a row in kHmcHandlers, since the
// engine finds the handler through the rows. The default answers success with a return value of 0.
CqpResult HmcPart::execute(PeEngine& engine, const CqpCommand& command) {
    const Wqe& wqe = command.qword;
    switch (command.opcode) {
    case kOpQueryFpm:
        return queryFpm(engine, wqe);
    case kOpCommitFpm:
        return commitFpm(engine, wqe);
    case kOpUpdatePeSds:
        return updateSds(engine, wqe);
    case kOpStaticHmcPages:
        return staticPages(engine, wqe);
    case kOpManageArp:
        return arp(wqe);
    case kOpAllocLocalMac:
        return allocLocalMac();
    case kOpManageLocalMac:
        return localMac(wqe);
    case kOpManageApbvt:
        return manageApbvt(wqe);
    default:
        return {};
    }
}

CqpResult HmcPart::queryFpm(PeEngine& engine, const Wqe& wqe) {
    const std::uint32_t fn = std::uint32_t(wqe[2] & kFunctionMask);
    if (!ValidFunction(fn))
        return Fail(kMajorHmc, kMinorBadFunction);
    const FpmProfile& p = profileOf(fn);
    std::array<std::uint8_t, kFpmBufferBytes> buffer{};
    StoreQword(&buffer[0], std::uint64_t(p.firstSdIndex) | std::uint64_t(p.maxSds) << 32);
    for (unsigned t = 0; t < kHmcTypes; ++t) {
        if (t == kFixedType)
            continue;
        // Qword 0 holds the segment range, so types 0 to 4 move up by one to qwords 1 to 5. Type 5
        // has no entry, which puts types 6 to 14 back at their own numbers. The commit buffer has
        // no such shift.
        const unsigned q = t < kFixedType ? t + 1 : t;
        StoreQword(&buffer[8 * q], std::uint64_t(p.types[t].maxCount) | std::uint64_t(p.types[t].log2Size)
                                                                            << 32);
    }
    // Types 8 and 10 carry the two block sizes in their upper halves instead.
    StoreQword(&buffer[8 * 8], std::uint64_t(p.types[8].maxCount) | std::uint64_t(p.firstBlockSize) << 32);
    // These two stores must follow the loop, which has already put the log2 sizes into the same
    // qwords.
    StoreQword(&buffer[8 * 10], std::uint64_t(p.types[10].maxCount) | std::uint64_t(p.secondBlockSize) << 32);
    // For the PF this is 64 | 2 << 16 | 8 << 32, or 0x800020040.
    StoreQword(&buffer[8 * 15], std::uint64_t(p.maxCeqs) | std::uint64_t(p.htMultiplier & 0xF) << 16 |
                                    std::uint64_t(p.timerBucket) << 32);
    if (!engine.dmaWrite(wqe[4], buffer.data(), buffer.size()))
        return Fail(kMajorHmc, kMinorDma);
    return {};
}

// Reads the counts from the host's buffer, lays the areas out, and writes the answer over the same
// buffer. The layout is recorded only after that write succeeds, so a failed commit leaves the
// function's previous one in force.
CqpResult HmcPart::commitFpm(PeEngine& engine, const Wqe& wqe) {
    const std::uint32_t fn = std::uint32_t(wqe[2] & kFunctionMask);
    if (!ValidFunction(fn))
        return Fail(kMajorHmc, kMinorBadFunction);
    const FpmProfile& p = profileOf(fn);
    std::array<std::uint8_t, kFpmBufferBytes> buffer{};
    if (!engine.dmaRead(wqe[4], buffer.data(), buffer.size()))
        return Fail(kMajorHmc, kMinorDma);
    // Kept before any check, so a commit that is then refused still shows here what the host asked
    // for. The record is shared by all functions.
    for (unsigned t = 0; t < kHmcTypes; ++t)
        lastCommitRequest_[t] = LoadQword(&buffer[8 * t]);
    Committed c;
    std::uint64_t next = 0;
    for (unsigned t = 0; t < kHmcTypes; ++t) {
        // Only the lower half of the qword counts; the upper half is where the answer puts the
        // base.
        std::uint32_t count = std::uint32_t(LoadQword(&buffer[8 * t]));
        if (t == kFixedType)
            count = 1; // the engine keeps its fixed object whatever the host writes
        if (count > p.types[t].maxCount)
            return Fail(kMajorHmc, kMinorOverLimit);
        std::uint64_t size = std::uint64_t(1) << p.types[t].log2Size;
        // The query answer gives the host block sizes instead of object sizes for these two types,
        // so their elements are fixed at 4 bytes, which agrees with the profile's log2 size of 2.
        if (t == 8 || t == 10)
            size = 4;
        else if (t == kFixedType)
            size = kFixedTypeBytes;
        // Three 512-byte objects of type 0 end at 1536, so type 1 starts at 4096. A type with a
        // count of zero still gets a base, which the next type then shares.
        next = AlignUp(next, kAreaAlign);
        c.base[t] = next;
        c.count[t] = count;
        c.size[t] = size;
        next += size * count;
    }
    c.span = next;
    // Rounds up to whole segments: a span of exactly 2 MiB needs one, a single byte more needs
    // two.
    if ((c.span + kSdBytes - 1) / kSdBytes > p.maxSds)
        return Fail(kMajorHmc, kMinorOverLimit);
    // The division is exact because areas start on 4 KiB boundaries; a base of 4096 is reported as
    // 8. Qword 15 goes back as it was read.
    for (unsigned t = 0; t < kHmcTypes; ++t)
        StoreQword(&buffer[8 * t], (c.base[t] / kBaseUnit) << 32 | c.count[t]);
    if (!engine.dmaWrite(wqe[4], buffer.data(), buffer.size()))
        return Fail(kMajorHmc, kMinorDma);
    committed_[fn] = c;
    return {};
}

// Gathers all entries first and then applies them in order. A bad count or a failed read thus
// changes nothing, but when an entry is refused, those before it stay applied.
CqpResult HmcPart::updateSds(PeEngine& engine, const Wqe& wqe) {
    const std::uint32_t fn = std::uint32_t(wqe[2] & kSdFunctionMask);
    if (!ValidFunction(fn))
        return Fail(kMajorHmc, kMinorBadFunction);
    std::vector<std::pair<std::uint64_t, std::uint64_t>> entries{{wqe[0] & 0xFFFFFFFF, wqe[1]}};
    if (wqe[4] & kSdMoreEntry)
        entries.emplace_back(wqe[4] & 0xFFFFFFFF, wqe[5]);
    if (wqe[6] & kSdMoreEntry)
        entries.emplace_back(wqe[6] & 0xFFFFFFFF, wqe[7]);
    const unsigned extra = unsigned(wqe[3] & kSdExtraMask);
    // The field can say up to 15 while the local buffer holds 8 entries, so this check has to come
    // before the read.
    if (extra > kSdBufferEntries)
        return Fail(kMajorHmc, kMinorBadSd);
    if (extra > 0) {
        std::array<std::uint8_t, 16 * kSdBufferEntries> buffer{};
        // Qword 2 carries the function id in its low 6 bits and the buffer address in the rest,
        // which makes the buffer 64-byte aligned. Each entry there is a command qword followed by
        // a data qword.
        if (!engine.dmaRead(wqe[2] & ~kSdFunctionMask, buffer.data(), 16 * extra))
            return Fail(kMajorHmc, kMinorDma);
        for (unsigned i = 0; i < extra; ++i)
            entries.emplace_back(LoadQword(&buffer[16 * i]) & 0xFFFFFFFF, LoadQword(&buffer[16 * i + 8]));
    }
    for (const auto& [cmd, data] : entries) {
        CqpResult r = applySd(fn, cmd, data);
        if (r.error)
            return r;
    }
    return {};
}

CqpResult HmcPart::applySd(std::uint32_t fn, std::uint64_t cmd, std::uint64_t data) {
    // An entry without its command bits updates nothing (a strict engine refuses it).
    if ((cmd & kSdCommandBits) != kSdCommandBits)
        return knobs_.strict ? Fail(kMajorHmc, kMinorBadSd) : CqpResult{};
    // The index is the low 15 bits of the command, so 0x80008003 names segment 3. The profile's
    // limit applies in either mode.
    const FpmProfile& p = profileOf(fn);
    const std::uint32_t sd = std::uint32_t(cmd & kSdIndexMask);
    if (sd >= std::uint32_t(p.firstSdIndex) + p.maxSds)
        return Fail(kMajorHmc, kMinorBadSd);
    const std::optional<SdEntry> entry = hmc::DecodeSdData(data);
    // Data that decodes to no entry removes the segment, and removing an absent one succeeds. This
    // comes before the strict checks, so a segment outside the committed space can still be
    // cleared.
    if (!entry) {
        sds_[fn].erase(sd);
        return {};
    }
    const bool direct = entry->direct;
    const std::uint64_t page = entry->page;
    // Without a commit `used` is 0 and every segment is refused, so a strict engine needs the
    // commit first. A span of 5 MiB gives 3 usable segments, 0 to 2.
    if (knobs_.strict) {
        const Committed* c = committed(fn);
        const std::uint64_t used = c ? (c->span + kSdBytes - 1) / kSdBytes : 0;
        if (sd < p.firstSdIndex || sd - p.firstSdIndex >= used ||
            (data & kSdDataCountField) != kSdDataCount || (direct && page % kSdBytes != 0))
            return Fail(kMajorHmc, kMinorBadSd);
    }
    sds_[fn][sd] = *entry;
    return {};
}

std::optional<std::uint64_t> HmcPart::resolve(PeEngine& engine, std::uint32_t fn,
                                              std::uint64_t offset) const {
    // Uses find rather than operator[], so resolving an address for a function with no segments
    // does not create a table for it.
    auto table = sds_.find(fn);
    if (table == sds_.end())
        return std::nullopt;
    return hmc::Resolve(table->second, offset, engine.context());
}

CqpResult HmcPart::staticPages(PeEngine& engine, const Wqe& wqe) {
    const std::uint32_t fn = std::uint32_t(wqe[2] & kSdFunctionMask);
    // The null test below matters in both modes: a report is accepted only for a function that has
    // committed.
    const Committed* c = committed(fn);
    if (!ValidFunction(fn) || c == nullptr)
        return Fail(kMajorHmc, kMinorBadFunction);
    if (knobs_.strict) {
        for (unsigned t = 0; t < kHmcTypes; ++t) {
            const std::uint64_t bytes = c->size[t] * c->count[t];
            // An empty area has no last byte, and the `bytes - 1` below would point before its
            // start.
            if (bytes == 0)
                continue;
            const auto& table = sds_[fn];
            if (t == kPbleType) {
                // The PBLE pages are attached as page lists are handed out; their segments are there.
                for (std::uint64_t sd = c->base[t] / kSdBytes; sd <= (c->base[t] + bytes - 1) / kSdBytes;
                     ++sd)
                    if (!table.contains(std::uint32_t(sd)))
                        return Fail(kMajorHmc, kMinorUnbacked);
                continue;
            }
            // One probe per page is enough, and a partly used last page is probed too because its
            // start lies below the area's end.
            for (std::uint64_t page = c->base[t] / kPageBytes * kPageBytes; page < c->base[t] + bytes;
                 page += kPageBytes)
                if (!resolve(engine, fn, page))
                    return Fail(kMajorHmc, kMinorUnbacked);
        }
    }
    ++staticReports_;
    return {};
}

// The query bit wins over the valid bit, and a miss is answered with 0, not an error. With neither
// bit set the command deletes, which fails for an absent entry. The 12-bit index cannot exceed the
// 4096 entries, so no range check is needed.
CqpResult HmcPart::arp(const Wqe& wqe) {
    const std::uint32_t index = std::uint32_t(wqe[3] & kArpIndexMask);
    if (wqe[3] & kArpQuery)
        return CqpResult{arp_.contains(index) ? 1u : 0u};
    if (wqe[3] & kArpEntryValid) {
        arp_[index] = ArpEntry{MacOf(wqe[2]), wqe[1], (wqe[3] & kArpPermanent) != 0};
        return {};
    }
    if (arp_.erase(index) == 0)
        return Fail(kMajorTable, kMinorBadIndex);
    return {};
}

// Hands out the lowest free index as the return value. The entry exists without an address until
// localMac fills it in; if 0 to 2 are taken and 1 is deleted, the next allocation gets 1 again.
CqpResult HmcPart::allocLocalMac() {
    for (std::uint32_t i = 0; i < kLocalMacEntries; ++i) {
        if (!localMac_.contains(i)) {
            localMac_[i] = std::nullopt;
            return CqpResult{i};
        }
    }
    return Fail(kMajorTable, kMinorTableFull);
}

CqpResult HmcPart::localMac(const Wqe& wqe) {
    const std::uint32_t index = std::uint32_t(wqe[3] & kLocalMacIndexMask);
    // Setting an address requires an earlier allocation of the index, and so does deleting.
    // Deleting frees the index itself, not just the address.
    auto it = localMac_.find(index);
    if (it == localMac_.end())
        return Fail(kMajorTable, kMinorBadIndex);
    if (wqe[3] & kLocalMacDelete)
        localMac_.erase(it);
    else
        it->second = MacOf(wqe[4]);
    return {};
}

CqpResult HmcPart::manageApbvt(const Wqe& wqe) {
    const std::uint16_t port = std::uint16_t(wqe[2] & 0xFFFF);
    if (wqe[3] & kApbvtAdd) {
        // Counts the adds for each port: after two adds of port 5000 the first delete leaves it at
        // 1, and only the second removes it.
        ++apbvt_[port];
        return {};
    }
    // Looking the port up without creating it keeps the decrement below from wrapping an unsigned
    // zero.
    const auto it = apbvt_.find(port);
    if (it == apbvt_.end())
        return Fail(kMajorTable, kMinorBadIndex);
    if (--it->second == 0)
        apbvt_.erase(it);
    return {};
}

// ---- the engine's hooks (quillo_pe.h) ----

void HmcPartDeleter::operator()(HmcPart* part) const {
    // Defined here because quillo_pe.h only declares HmcPart, and deleting it needs the complete
    // type.
    delete part;
}

std::unique_ptr<HmcPart, HmcPartDeleter> MakeHmcPart() {
    return std::unique_ptr<HmcPart, HmcPartDeleter>(new HmcPart());
}

void DescribeHmcPart(HmcPart& part, ModelParams& params) {
    part.applySettings(params);
}

std::vector<SettingsDoc> DocumentHmcPart() {
    return HmcPart::Documents();
}

void ResetHmcPart(HmcPart& part) {
    part.reset();
}

namespace {
// A CqpHandler is a plain function pointer without state, so the part is reached through the
// engine.
CqpResult Execute(PeEngine& engine, const CqpCommand& command) {
    return engine.hmc().execute(engine, command);
}
constexpr CqpHandlerRow kHmcHandlers[] = {
    {kOpManageLocalMac, "MANAGE_LOCAL_MAC_IPADDR", Execute},
    {kOpManageArp, "MANAGE_ARP", Execute},
    {kOpAllocLocalMac, "ALLOCATE_LOCAL_MAC_IPADDR", Execute},
    {kOpUpdatePeSds, "UPDATE_PE_SDS", Execute},
    {kOpQueryFpm, "QUERY_FPM", Execute},
    {kOpCommitFpm, "COMMIT_FPM_VALUES", Execute},
    {kOpManageApbvt, "MANAGE_APBVT", Execute},
    {kOpStaticHmcPages, "SHMC_PAGES_ALLOCATED", Execute},
};
} // namespace

// The span refers to a table with static storage, so it stays valid for the whole run.
std::span<const CqpHandlerRow> HmcCqpHandlers() {
    return kHmcHandlers;
}

} // namespace hwasim::quillo::pe
