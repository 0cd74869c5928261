// The 40-gigabit controllers' flash images (quillo_flash_image.h).
#include "quillo_flash_image.h"

#include <algorithm>

#include "common/nvm_image.h"
#include "quillo/quillo.h"

namespace hwasim::quillo::image {

namespace {

// Turns a Layout (modules, configuration, PFA, overrides) into a flash image and reads such images
// back. The layout functions say which modules lie where; MakeShadowRam derives the pointer, size
// and control words from that list and lays the configuration over the model's default words, with
// the checksum last. MakeFlash writes the modules first and the shadow RAM into the marked banks
// at the end. Locate goes the other way, from a flash's valid bank to a module's live copy.
// DamagedShadowRams derives malformed variants from a layout's good shadow RAM.
constexpr std::uint16_t kPointerUnits = 0x8000; // a pointer in 4-KB units
// Both values mean that there is no module. PointerFor keeps its word pointers at 0x7FFE or below
// so that they cannot be read as the second one.
constexpr std::uint16_t kNoPointer = 0xFFFF, kNoPointerToo = 0x7FFF;
constexpr std::uint32_t kFirmwareVersion = 0x00060001; // 6.1
constexpr std::uint32_t kFirstGenFirmwareBytes = 0x122000, kSecondGenFirmwareBytes = 0x138000;
constexpr std::uint32_t kSmallModuleBytes = 0x2000;
constexpr std::uint32_t kLargeModuleBytes = 0x20000;
constexpr std::uint32_t kEmpAt = 0x100000;
// The areas of a structured image lie back to back: FPA 30 ends at 0x260000, where FPA 31 starts,
// and that ends at 0x2A0000, where the bank starts. The longer firmware ends at 0x100000 +
// 0x138000 = 0x238000, still below FPA 30.
constexpr std::uint32_t kFpa30At = 0x240000, kFpa30Bytes = 0x20000;
constexpr std::uint32_t kFpa31At = 0x260000, kFpa31Bytes = 0x40000;
constexpr std::uint32_t kFpa32At = 0x2A0000, kNvmBankBytes = 0x80000;
// Each module needs room for two copies: the bank's two of 0x80000 bytes end at 0x200000, where
// module 7 starts, and module 7's two end at 0x400000.
constexpr std::uint32_t kFlatModule14At = 0x100000, kFlatModule7At = 0x200000, kFlatModule7Bytes = 0x100000;
constexpr std::uint32_t kLanModuleId = 1; // the EMP image's module id
// Two copies of 0xA0000 bytes from here end at 0x400000, as in the plain flat image.
constexpr std::uint32_t kTransitionModule7At = 0x2C0000, kTransitionModule7Bytes = 0xA0000;

// The modules kept as two copies, back to back: the NVM bank always, module 7 in a flat NVM.
bool TwoCopies(const Module& m, bool flat) {
    return m.pointerWord == kPointerModule14 || (flat && m.pointerWord == kPointerModule7Flat);
}

std::uint8_t FillOf(unsigned id) {
    return std::uint8_t(0xA0 + id); // tells the modules apart in a dump
}

void Put32(std::span<std::uint8_t> bytes, std::size_t at, std::uint32_t v) {
    // The bound is tested for each byte, so a value that straddles the end is written in part.
    for (unsigned i = 0; i < 4; ++i)
        if (at + i < bytes.size())
            bytes[at + i] = std::uint8_t(v >> (8 * i));
}

void WriteModule(std::span<std::uint8_t> flash, const Module& m, bool flat) {
    // An alias names bytes that another entry owns; filling it would wipe what that entry wrote.
    if (m.alias || m.bytes == 0)
        return;
    // Only the live copy is written. The second lies right behind the first: a bank at 0x100000
    // whose second copy is live is written at 0x180000, and the first keeps what the flash held
    // before.
    const std::size_t live = std::size_t(m.at) + (TwoCopies(m, flat) && m.secondCopyLive ? m.bytes : 0);
    if (live >= flash.size())
        return;
    // What lies past the flash's end is left out: a test may build a module that runs past it.
    const std::span<std::uint8_t> copy =
        flash.subspan(live, std::min<std::size_t>(m.bytes, flash.size() - live));
    // The order matters: the fill covers the whole copy, the data goes over its start, and the
    // version and headers go over both.
    std::fill(copy.begin(), copy.end(), m.fill);
    std::copy_n(m.data.begin(), std::min(m.data.size(), copy.size()), copy.begin());
    if (m.firmwareVersion)
        Put32(copy, kFirmwareVersionAt, StoredFirmwareVersion(*m.firmwareVersion));
    // A header of size 0 takes the module's own size; a size given in the layout is kept, so a
    // header may claim another length.
    auto sized = [&m](Header h) {
        if (h.size == 0)
            h.size = m.bytes;
        return h;
    };
    if (m.startHeader)
        common::PutSignedHeader(copy, 0, sized(*m.startHeader));
    // The place comes from the module's full size, not from the part that fits in the flash. The
    // size test keeps the unsigned subtraction from wrapping for a module shorter than a header.
    if (m.endHeader && m.bytes >= common::kSignedHeaderBytes)
        common::PutSignedHeader(copy, m.bytes - common::kSignedHeaderBytes, sized(*m.endHeader));
}

// The size stays 0 here and is filled in by WriteModule, so one header serves modules of different
// lengths.
Header Signed(std::uint32_t moduleId, std::uint16_t deviceId) {
    return Header{
        .size = 0, .securityRevision = 1, .moduleId = moduleId, .keyByte = 0x5C, .deviceId = deviceId};
}

// Sets word `at` when the shadow RAM has it.
void SetWord(std::vector<std::uint16_t>& sr, std::size_t at, std::uint16_t value) {
    if (at < sr.size())
        sr[at] = value;
}

void PutMac(std::vector<std::uint16_t>& sr, std::size_t at, const Mac& mac) {
    const std::array<std::uint16_t, 3> w = MacWords(mac);
    for (std::size_t i = 0; i < 3; ++i)
        SetWord(sr, at + i, w[i]);
}

// A table: its length word, then `entries` addresses of `wordsEach` words (those not given 0).
std::size_t PutTable(std::vector<std::uint16_t>& sr, std::size_t at, const std::vector<Mac>& macs,
                     unsigned entries, unsigned wordsEach, std::optional<std::uint16_t> lengthWord) {
    const std::size_t words = std::size_t(entries) * wordsEach;
    // A given length word replaces only the claimed length. The words written and the place
    // returned still follow the real size.
    SetWord(sr, at, lengthWord.value_or(std::uint16_t(words)));
    // Zeroing first gives empty entries the value 0, and also the fourth word of each four-word
    // entry, which PutMac does not touch.
    for (std::size_t i = 0; i < words; ++i)
        SetWord(sr, at + 1 + i, 0);
    for (std::size_t n = 0; n < macs.size() && n < entries; ++n)
        PutMac(sr, at + 1 + n * wordsEach, macs[n]);
    // The first word behind the table, where the next one can start: 16 entries of 3 words take 49
    // words with the length.
    return at + 1 + words;
}

constexpr unsigned kTableEntries = 16;
// Offsets in the MAC section, packed without overlap: the serial address takes 0x40 to 0x42, the
// port table's header 0x43, the ports' first words 0x44 to 0x4B and their last words 0x4C to 0x53.
// The PF table's 32 words end at 0x73. A stride of 0x11 is a 40Gb list of 16 words and its header,
// which stands one word before the list.
constexpr std::size_t kSerialAt = 0x40, kPortFirstAt = 0x44, kPortSecondAt = 0x4C, kPfPortAt = 0x54,
                      kGb40At = 0x79, kGb40Stride = 0x11;
constexpr std::size_t kBlockDataAt = 0x20;

bool OldPortPlaces(std::uint16_t map) {
    // 0x1016 is the exception below the limit. As it is not in the newer list either, its ports
    // stay in the MAC section.
    return map <= 0x1090 && map != 0x1016;
}
bool NewerPortPlaces(std::uint16_t map) {
    return map == 0x1095 || map == 0x1099 || map == 0x2003;
}

void PutConfig(std::vector<std::uint16_t>& sr, const Config& c, const Layout& layout) {
    // Places in the section are stored as a base word and an offset word, and the base is the
    // section itself. Values are cut to 16 bits by `set`, and words beyond the shadow RAM are
    // dropped by SetWord.
    const std::size_t p = c.macSection;
    auto set = [&sr](std::size_t at, std::size_t value) { SetWord(sr, at, std::uint16_t(value)); };
    // The MAC section: every place a base (P) and an offset.
    set(7, p);
    set(p + 7, p);
    set(p + 8, kSerialAt);
    set(p + 11, p);
    set(p + 12, kPortFirstAt);
    set(p + 13, p);
    set(p + 14, kPortSecondAt);
    set(p + 21, kPfPortAt);
    set(p + 22, p);
    if (c.serial)
        PutMac(sr, p + kSerialAt, *c.serial);
    // The ports stay in the MAC section unless a first-generation map is in one of the two lists.
    // Then they move to fixed offsets from the port base, which word 0x3B names.
    std::size_t first = p + kPortFirstAt, second = p + kPortSecondAt;
    if (layout.generation == Generation::First &&
        (OldPortPlaces(layout.mapVersion) || NewerPortPlaces(layout.mapVersion))) {
        const bool old = OldPortPlaces(layout.mapVersion);
        set(0x3B, c.portBase);
        first = c.portBase + (old ? 0x43 : 0x58);
        second = c.portBase + (old ? 0x4E : 0x63);
    }
    // The port table's header: its number of addresses in bits 15:5 of the word before the first.
    set(first - 1, std::min<std::size_t>(c.ports.size(), 4) << 5);
    // An address is split over two tables, both with two words for each port: port 1 has its first
    // two words at first + 2 and first + 3 and its last at second + 2. The word after that last
    // one is not written.
    for (std::size_t n = 0; n < c.ports.size() && n < 4; ++n) {
        const std::array<std::uint16_t, 3> w = MacWords(c.ports[n]);
        set(first + 2 * n, w[0]);
        set(first + 2 * n + 1, w[1]);
        set(second + 2 * n, w[2]);
    }
    // Each PF takes two words, the low half of the port number first.
    for (std::size_t n = 0; n < c.pfToPort.size() && n < kTableEntries; ++n) {
        set(p + kPfPortAt + 2 * n, c.pfToPort[n] & 0xFFFF);
        set(p + kPfPortAt + 2 * n + 1, c.pfToPort[n] >> 16);
    }
    for (std::size_t k = 0; k < c.gb40Lists.size(); ++k) {
        // List k has its base and offset pair at 0x2F + 2k. For k = 1 that is words 0x31 and 0x32
        // of the section, the list starts at 0x79 + 0x11 = 0x8A and its header is at 0x89. The
        // header counts pairs of words in bits 15:5, so four words give 2 << 5 = 0x40.
        const std::size_t f = 0x2F + 2 * k, s = p + kGb40At + k * kGb40Stride;
        set(p + f, p);
        set(p + f + 1, s - p);
        set(s - 1, (c.gb40Lists[k].size() / 2) << 5);
        // At most 16 words are stored, as the next word is the header of the following list.
        for (std::size_t i = 0; i < c.gb40Lists[k].size() && i < kGb40Stride - 1; ++i)
            set(s + i, c.gb40Lists[k][i]);
    }

    // The configuration block and its tables.
    const std::size_t b = c.block;
    set(0x48, b);
    set(b + 4, c.oemTechnology);
    // Pointers inside the block count from the word that holds them: the PF allocation at b + 0x20
    // is stored in word b + 5 as 0x1B.
    std::size_t at = b + kBlockDataAt;
    set(b + 5, at - (b + 5));
    set(at, c.pfAllocation.size());
    for (std::size_t i = 0; i < c.pfAllocation.size(); ++i)
        set(at + 1 + i, c.pfAllocation[i]);
    // The tables follow each other without gaps, so their places depend on the allocation's
    // length. With the 8 entries of BoardConfig the manageability table starts at b + 0x29, and
    // word b + 0x17 holds 0x12.
    at += 1 + c.pfAllocation.size();
    // A second version word below 0x2001 keeps the tables' pointers 8 words lower.
    const std::size_t lower = c.secondVersion < 0x2001 ? 8 : 0;
    set(b + 0x17 - lower, at - (b + 0x17 - lower));
    // The return value moves `at` to the LAN table, whose pointer is written next: from b + 0x29
    // on, 49 words later is b + 0x5A.
    at = PutTable(sr, at, c.manageability, kTableEntries, 3, std::nullopt);
    set(b + 0x18 - lower, at - (b + 0x18 - lower));
    // LAN entries take four words, the last one 0. Only this table can be given a length word that
    // differs from its size.
    PutTable(sr, at, c.lan, kTableEntries, 4, c.lanTableWords);
    set(0x28, c.sanTable);
    PutTable(sr, c.sanTable, c.san, kTableEntries, 3, std::nullopt);

    set(0x49, c.features);
    // 0xFFFF stands for no list: word 0x49 still gets it, but nothing is written behind it. The
    // immediates below follow the same rule, and both length words count two words for each
    // record.
    if (c.features != 0xFFFF) {
        set(c.features, 2 * c.featureRecords.size());
        for (std::size_t i = 0; i < c.featureRecords.size(); ++i) {
            set(c.features + 1 + 2 * i, c.featureRecords[i].first);
            set(c.features + 2 + 2 * i, c.featureRecords[i].second);
        }
    }
    set(0x4E, c.immediates);
    if (c.immediates != 0xFFFF) {
        set(c.immediates, 2 * c.immediateFields.size());
        for (std::size_t i = 0; i < c.immediateFields.size(); ++i) {
            set(c.immediates + 1 + 2 * i, c.immediateFields[i].id);
            set(c.immediates + 2 + 2 * i, c.immediateFields[i].value);
        }
    }
    set(0x32, c.pxeVersion);
    set(0x33, c.bootAgentCaps);
    set(0x2B, c.secondVersion);
}

std::vector<std::uint16_t> PfaWords(const Pfa& pfa) {
    // Word 0 is held for the total length, which is known only after the sections are in.
    std::vector<std::uint16_t> w{0};
    for (const PfaSection& section : pfa.sections) {
        w.push_back(section.type);
        // A section may claim a length other than its data's; the data is written in full either
        // way, and the next section follows the data.
        w.push_back(section.length.value_or(std::uint16_t(section.data.size())));
        w.insert(w.end(), section.data.begin(), section.data.end());
    }
    if (pfa.ended)
        w.push_back(kPfaEnd);
    // The length counts itself and the end mark: one section of three data words, ended, gives 1 +
    // 2 + 3 + 1 = 7.
    w[0] = pfa.length.value_or(std::uint16_t(w.size()));
    return w;
}

void PutPfa(std::vector<std::uint16_t>& sr, const Pfa& pfa) {
    SetWord(sr, kPfaPointerWord, std::uint16_t(pfa.at));
    const std::vector<std::uint16_t> w = PfaWords(pfa);
    // Words that fall beyond the shadow RAM are dropped, so a PFA near its end is cut and not
    // refused.
    for (std::size_t i = 0; i < w.size(); ++i)
        SetWord(sr, pfa.at + i, w[i]);
}

// The NVM bank of a flat image opens with the image's first shadow-RAM words.
constexpr std::size_t kBankHeaderWords = 0x40;
// Has to run after the modules are written, since the bank's fill would cover these words, and
// after the shadow RAM is finished, whose words it copies.
void PutBankHeader(std::vector<std::uint8_t>& flash, const Layout& layout,
                   const std::vector<std::uint16_t>& sr) {
    const Module* bank = nullptr;
    for (const Module& m : layout.modules)
        if (m.pointerWord == kPointerModule14 && !m.alias)
            bank = &m;
    if (!bank)
        return;
    // The same choice of copy as in WriteModule, so the header lands on the copy that was written.
    const std::size_t live = std::size_t(bank->at) + (bank->secondCopyLive ? bank->bytes : 0);
    for (std::size_t i = 0; i < kBankHeaderWords && i < sr.size(); ++i)
        if (live + 2 * i + 1 < flash.size()) {
            flash[live + 2 * i] = std::uint8_t(sr[i]);
            flash[live + 2 * i + 1] = std::uint8_t(sr[i] >> 8);
        }
}

constexpr std::size_t kElementBytes = 8;
void PutElements(std::vector<std::uint8_t>& flash, const std::vector<Element>& elements) {
    std::size_t at = kConfigArea;
    for (const Element& e : elements) {
        // An element that would cross the end of the area or of the flash ends the list; none is
        // written in part.
        if (at + kElementBytes > flash.size() || at + kElementBytes > kConfigArea + kUnitBytes)
            break;
        Put32(flash, at, e.id);
        // The value takes two bytes, low byte first. The element's last two bytes keep what the
        // flash held there.
        flash[at + 4] = std::uint8_t(e.value);
        flash[at + 5] = std::uint8_t(e.value >> 8);
        at += kElementBytes;
    }
}

} // namespace

std::array<std::uint16_t, 3> MacWords(const Mac& mac) {
    // The first byte of each pair goes in the low half: 00 AA 11 03 00 02 becomes 0xAA00, 0x0311,
    // 0x0200.
    return {std::uint16_t(mac[0] | mac[1] << 8), std::uint16_t(mac[2] | mac[3] << 8),
            std::uint16_t(mac[4] | mac[5] << 8)};
}

std::uint16_t MacFieldId(std::uint16_t base, unsigned index, unsigned word) {
    // Each address has a block of ten numbers in the high byte, with its words counted downwards:
    // address 0 gives 2, 1, 0 and address 1 gives 12, 11, 10. `word` is at most 2, and the number
    // wraps at 256. The low byte is the base's.
    return std::uint16_t(((index * 10 + 2 - word) % 256) << 8 | base);
}

Config BoardConfig(std::uint8_t seed) {
    Config c;
    // An address shows where it belongs: the third byte is the board's seed, the fourth the kind
    // (1 SAN, 2 manageability, 3 port, 4 LAN, 5 serial) and the last the index. Boards with
    // different seeds thus share no address.
    auto mac = [seed](std::uint8_t kind, std::uint8_t index) {
        return Mac{0x00, 0xAA, seed, kind, 0x00, index};
    };
    for (std::uint8_t n = 0; n < 4; ++n)
        c.ports.push_back(mac(3, n));
    c.serial = mac(5, 0);
    for (std::uint8_t n = 0; n < kTableEntries; ++n) {
        c.lan.push_back(mac(4, n));
        c.manageability.push_back(mac(2, n));
        c.san.push_back(mac(1, n));
        // PFs are dealt out over the four ports in turn: PF 5 goes to port 1.
        c.pfToPort.push_back(n % 4);
    }
    // Seed 0x12 gives the words 0x1200 to 0x1207, so a read of the wrong entry or the wrong board
    // shows in the value.
    for (std::uint16_t i = 0; i < 8; ++i)
        c.pfAllocation.push_back(std::uint16_t(seed << 8 | i));
    c.oemTechnology = std::uint16_t(0x7E00 | seed);
    c.featureRecords = {{0x1201, 0x0005}, {0x1302, std::uint16_t(seed)}, {0x1403, 0x0001}};
    // The immediate fields of port 0's and the serial address's words (base + 0x10 × word).
    const std::array<std::uint16_t, 3> port = MacWords(c.ports[0]), serial = MacWords(*c.serial);
    for (std::uint16_t i = 0; i < 3; ++i) {
        c.immediateFields.push_back({std::uint16_t(kPortMacBase + 0x10 * i), port[i]});
        c.immediateFields.push_back({std::uint16_t(kSerialMacBase + 0x10 * i), serial[i]});
    }
    return c;
}

PfaSection ImmediateSection(const std::vector<ImmediateField>& fields) {
    // The data opens with the number of fields, not of words: two fields give a 2 and then four
    // words, five in all.
    PfaSection s{.type = kPfaImmediates, .data = {std::uint16_t(fields.size())}};
    for (const ImmediateField& f : fields)
        s.data.insert(s.data.end(), {f.id, f.value});
    return s;
}

PfaSection FeatureSection(const std::vector<FeatureRecord>& records) {
    PfaSection s{.type = kPfaFeatures, .data = {}};
    for (const FeatureRecord& r : records)
        s.data.insert(s.data.end(), {r.first, r.second});
    // Feature records carry no count; four words of 0xFFFF close the list. Three records thus make
    // 10 data words.
    s.data.insert(s.data.end(), 4, 0xFFFF);
    return s;
}

PfaSection TableSection(std::uint16_t type, const std::vector<Mac>& macs, unsigned entries,
                        unsigned wordsEach) {
    // Unlike PutTable this puts no length word in the data, because PfaWords writes the section's
    // length: 16 entries of 4 words give 64.
    PfaSection s{.type = type, .data = std::vector<std::uint16_t>(std::size_t(entries) * wordsEach, 0)};
    for (std::size_t n = 0; n < macs.size() && n < entries; ++n) {
        const std::array<std::uint16_t, 3> w = MacWords(macs[n]);
        // Three words are copied whatever the entry size, so `wordsEach` has to be at least 3.
        std::copy(w.begin(), w.end(), s.data.begin() + std::ptrdiff_t(n * wordsEach));
    }
    return s;
}

// A PFA with its fields in place but their values 0: the ids of four port addresses, the serial
// address and three single fields, 18 in all, then the features and three empty tables. The caller
// can set its place and fill in values afterwards.
Pfa EmptyPfa(const Config& config) {
    std::vector<ImmediateField> fields;
    for (unsigned n = 0; n < 4; ++n)
        for (unsigned i = 0; i < 3; ++i)
            fields.push_back({MacFieldId(kPortMacBase, n, i), 0});
    for (unsigned i = 0; i < 3; ++i)
        fields.push_back({MacFieldId(kSerialMacBase, 0, i), 0});
    fields.push_back({kPxeVersionId, 0});
    fields.push_back({kBootAgentCapsId, 0});
    fields.push_back({kMfpId, 0});
    std::vector<FeatureRecord> features;
    // Only the ids are taken from the configuration; its feature values are left out on purpose of
    // the name, each becoming 0.
    for (const FeatureRecord& r : config.featureRecords)
        features.push_back({r.first, 0});
    Pfa pfa;
    pfa.sections = {ImmediateSection(fields), FeatureSection(features),
                    TableSection(kPfaLanTable, {}, kTableEntries, 4),
                    TableSection(kPfaManageabilityTable, {}, kTableEntries, 3),
                    TableSection(kPfaSanTable, {}, kTableEntries, 3)};
    return pfa;
}

// Lists the real address words under the ids that EmptyPfa gives the same words, so an element can
// be matched to its zero field. A missing serial address adds no elements.
std::vector<Element> MacElements(const Config& config) {
    std::vector<Element> list;
    for (std::size_t n = 0; n < config.ports.size(); ++n) {
        const std::array<std::uint16_t, 3> w = MacWords(config.ports[n]);
        for (unsigned i = 0; i < 3; ++i)
            list.push_back({MacFieldId(kPortMacBase, unsigned(n), i), w[i]});
    }
    if (config.serial) {
        const std::array<std::uint16_t, 3> w = MacWords(*config.serial);
        for (unsigned i = 0; i < 3; ++i)
            list.push_back({MacFieldId(kSerialMacBase, 0, i), w[i]});
    }
    return list;
}

Header TransitionFwHeader(std::uint16_t deviceId) {
    return Signed(kTransitionFwModuleId, deviceId);
}

Module* Layout::find(unsigned id) {
    // The first entry with the id wins, and null means there is none. The pointer goes into the
    // vector, so adding a module may make it invalid.
    const auto it =
        std::find_if(modules.begin(), modules.end(), [id](const Module& m) { return m.id == id; });
    return it == modules.end() ? nullptr : &*it;
}

const Module* Layout::find(unsigned id) const {
    // The cast is sound because the other overload only searches and changes nothing.
    return const_cast<Layout*>(this)->find(id);
}

Layout StructuredLayout(Generation generation, std::uint16_t deviceId) {
    const bool second = generation == Generation::Second;
    const std::uint32_t firmwareBytes = second ? kSecondGenFirmwareBytes : kFirstGenFirmwareBytes;
    Layout l;
    l.generation = generation;
    // The EMP image, which the firmware area and the firmware modules name too.
    l.modules.push_back({.id = kEmpImage,
                         .pointerWord = kPointerModule20,
                         .at = kEmpAt,
                         .bytes = firmwareBytes,
                         .fill = FillOf(kEmpImage),
                         .startHeader = Signed(kLanModuleId, deviceId),
                         .endHeader = Signed(8, deviceId),
                         .firmwareVersion = kFirmwareVersion});
    // Aliases get their own pointer word, and a size word where asked, but add no bytes. All of
    // them have to follow the place and length of the EMP image.
    l.modules.push_back({.id = kFpa29,
                         .pointerWord = kPointerFpa29,
                         .at = kEmpAt,
                         .bytes = firmwareBytes,
                         .sizeWord = true,
                         .alias = true});
    l.modules.push_back({.id = 7,
                         .pointerWord = kPointerModule7Structured,
                         .at = kEmpAt,
                         .bytes = firmwareBytes,
                         .alias = true});
    if (second)
        l.modules.push_back(
            {.id = 8, .pointerWord = kPointerModule8, .at = kEmpAt, .bytes = firmwareBytes, .alias = true});

    // FPA 30 and the small modules in it.
    l.modules.push_back({.id = kFpa30,
                         .pointerWord = kPointerFpa30,
                         .at = kFpa30At,
                         .bytes = kFpa30Bytes,
                         .sizeWord = true,
                         .fill = 0xFF});
    struct Small {
        unsigned id;
        std::uint8_t pointer;
        std::uint32_t offset;
        bool isSigned;
    };
    // Places inside FPA 30, 0x2000 bytes for each module. Both generations stay within its 0x20000
    // bytes: the highest module ends at 0x12000 in the second and at 0x14000 in the first.
    std::vector<Small> small = {{3, kPointerModule3, 0x0000, false},
                                {5, kPointerModule5, 0x2000, false},
                                {6, kPointerModule6, 0x4000, false},
                                {10, kPointerModule10, 0x6000, false},
                                {11, kPointerModule11, 0x8000, false}};
    if (second)
        small.insert(small.end(), {{16, kPointerModule16, 0xA000, true},
                                   {17, kPointerModule17, 0xC000, true},
                                   {18, kPointerModule18, 0xE000, true},
                                   {19, kPointerModule19, 0x10000, true}});
    else
        small.insert(small.end(), {{2, kPointerModule2, 0xA000, true}, {1, kPointerModule1, 0x12000, true}});
    // These have to come after FPA 30 in the list. MakeFlash writes modules in list order, and the
    // area's 0xFF fill would wipe whatever was written there before it. FPA 31 and its two modules
    // below depend on the same order.
    for (const Small& s : small) {
        Module m{.id = s.id,
                 .pointerWord = s.pointer,
                 .at = kFpa30At + s.offset,
                 .bytes = kSmallModuleBytes,
                 .fill = FillOf(s.id)};
        // The signed modules carry their header at the end, with the module's own id in it.
        if (s.isSigned)
            m.endHeader = Signed(s.id, deviceId);
        l.modules.push_back(m);
    }

    // FPA 31 with the metadata module and module 9.
    l.modules.push_back({.id = kFpa31,
                         .pointerWord = kPointerFpa31,
                         .at = kFpa31At,
                         .bytes = kFpa31Bytes,
                         .sizeWord = true,
                         .fill = 0xFF});
    l.modules.push_back({.id = kMetadata,
                         .pointerWord = kPointerModule12,
                         .at = kFpa31At,
                         .bytes = kLargeModuleBytes,
                         .fill = FillOf(kMetadata)});
    l.modules.push_back({.id = 9,
                         .pointerWord = kPointerModule9,
                         .at = kFpa31At + kLargeModuleBytes,
                         .bytes = kLargeModuleBytes,
                         .fill = FillOf(9)});

    // FPA 32, the NVM bank.
    l.modules.push_back({.id = kFpa32,
                         .pointerWord = kPointerFpa32,
                         .at = kFpa32At,
                         .bytes = kNvmBankBytes,
                         .sizeWord = true,
                         .fill = FillOf(kNvmBank),
                         .endHeader = Signed(kNvmBank, deviceId)});
    // As an alias it leaves the control word's second-copy bit as the model's default image has
    // it; MakeShadowRam sets that bit only for a bank that owns its bytes.
    l.modules.push_back({.id = kNvmBank,
                         .pointerWord = kPointerModule14,
                         .at = kFpa32At,
                         .bytes = kNvmBankBytes,
                         .sizeWord = true,
                         .alias = true});
    return l;
}

// Both entries are kept as two copies, so each leaves as many bytes free behind it: the bank's
// second copy is at 0x180000, module 7's at 0x300000.
Layout FlatLayout(std::uint16_t deviceId) {
    Layout l;
    l.flat = true;
    l.modules.push_back({.id = kNvmBank,
                         .pointerWord = kPointerModule14,
                         .at = kFlatModule14At,
                         .bytes = kNvmBankBytes,
                         .sizeWord = true,
                         .fill = FillOf(kNvmBank),
                         .endHeader = Signed(kNvmBank, deviceId)});
    l.modules.push_back({.id = 7,
                         .pointerWord = kPointerModule7Flat,
                         .at = kFlatModule7At,
                         .bytes = kFlatModule7Bytes,
                         .sizeWord = true,
                         .fill = FillOf(7),
                         .endHeader = Signed(7, deviceId)});
    return l;
}

Layout FlatTransitionLayout(const Config& config, std::uint32_t zizare, std::uint16_t deviceId) {
    Layout l;
    l.flat = true;
    // Besides filling two shadow RAM words, an id here makes MakeFlash copy the first shadow RAM
    // words to the start of the bank.
    l.zizareId = zizare;
    l.pfa = EmptyPfa(config);
    l.modules.push_back({.id = kNvmBank,
                         .pointerWord = kPointerModule14,
                         .at = kTransitionBankAt,
                         .bytes = kNvmBankBytes,
                         .sizeWord = true,
                         .fill = FillOf(kNvmBank),
                         .endHeader = Signed(kNvmBank, deviceId)});
    // The transition firmware, right behind the bank; word 0x0B names it (a flat NVM has no EMP image).
    l.modules.push_back({.id = kEmpImage,
                         .pointerWord = kPointerModule20,
                         .at = kTransitionFwAt,
                         .bytes = kSecondGenFirmwareBytes,
                         .fill = 0x7F,
                         .startHeader = TransitionFwHeader(deviceId),
                         .endHeader = Signed(8, deviceId),
                         .firmwareVersion = kFirmwareVersion});
    l.modules.push_back({.id = 7,
                         .pointerWord = kPointerModule7Flat,
                         .at = kTransitionModule7At,
                         .bytes = kTransitionModule7Bytes,
                         .sizeWord = true,
                         .fill = FillOf(7),
                         .endHeader = Signed(7, deviceId)});
    return l;
}

std::vector<Damaged> DamagedShadowRams(const Layout& layout) {
    const std::vector<std::uint16_t> sr = MakeShadowRam(layout);
    std::vector<Damaged> out;
    // Each case starts from a fresh copy, so damages do not add up. The checksum is not computed
    // again and remains that of the good image. A word beyond the image leaves the copy as it was.
    auto with = [&](const char* name, std::size_t word, std::size_t value) {
        std::vector<std::uint16_t> d = sr;
        if (word < d.size())
            d[word] = std::uint16_t(value);
        out.push_back({name, std::move(d)});
    };
    // Keeps the first `words` words; a cut beyond the end keeps the whole image.
    auto cut = [&](const char* name, std::size_t words) {
        out.push_back({name, std::vector<std::uint16_t>(
                                 sr.begin(), sr.begin() + std::ptrdiff_t(std::min(words, sr.size())))});
    };
    if (layout.pfa) {
        const Pfa& pfa = *layout.pfa;
        const std::vector<std::uint16_t> w = PfaWords(pfa);
        // A count of pfa.at + 1 words makes index pfa.at, the length word, the last one present.
        cut("short image: the PFA's length word is its last word", pfa.at + 1);
        with("PFA past the end", kPfaPointerWord, sr.size() + 0x10);
        with("PFA length beyond the image", pfa.at, sr.size() - std::min(sr.size(), pfa.at) + 0x100);
        // The first section's length reaches past the PFA (still below its length) and past the image.
        if (!pfa.sections.empty()) {
            // The PFA's length is followed by the first section's type and then its length, hence
            // + 2. In a PFA of 200 words the section claims 199, below the total but more than is
            // left behind its header.
            with("section length beyond the PFA", pfa.at + 2, w[0] - 1u);
            std::vector<std::uint16_t> d = sr;
            // The first data word, behind the PFA's length and the section's type and length. Half
            // of the data is kept, so 37 words leave 18.
            const std::size_t first = pfa.at + 3;
            if (first < d.size())
                d.resize(first + pfa.sections[0].data.size() / 2);
            out.push_back({"image ends inside a section", std::move(d)});
        }
        // The immediate section: an id as the image's last word, a count beyond the section.
        std::size_t at = pfa.at + 1;
        for (const PfaSection& section : pfa.sections) {
            // A count, an id and a value are the least that these two cases need.
            if (section.type == kPfaImmediates && section.data.size() >= 3) {
                // Past the section's type and length come the count and the first id; the image
                // ends there, before the id's value.
                cut("an immediate id as the last word", at + 2 + 1 + 1);
                with("immediate count beyond the section", at + 2, 0x7FFF);
                break;
            }
            // Steps by the data really stored, not by the claimed length, so a section with an
            // altered length does not lead the walk astray.
            at += 2 + section.data.size();
        }
    }
    if (layout.config) {
        // Most of these cases aim one pointer or length at or beyond the image's end. Offsets that
        // are added to a base land even further out.
        const Config& c = *layout.config;
        cut("short image: the pointer words only", 0x40);
        with("MAC section past the end", 7, sr.size() + 4);
        with("serial address past the end", c.macSection + 8, sr.size());
        with("port addresses past the end", c.macSection + 12, sr.size());
        with("PF-to-port table past the end", c.macSection + 21, sr.size());
        // Word 0x30 of the section is the offset half of the first list's pair; the base half at
        // 0x2F stays right.
        with("40Gb list past the end", c.macSection + 0x30, sr.size());
        // The block's first two words are still inside, but the fields PutConfig places at 4 and
        // later are not.
        with("configuration block past the end", 0x48, sr.size() - 2);
        with("LAN table past the end", c.block + 0x18, sr.size());
        with("PF allocation longer than the image", c.block + kBlockDataAt, 0x7FFF);
        // The table's length word is the image's last word, and its addresses lie outside.
        with("SAN table past the end", 0x28, sr.size() - 1);
        with("feature list longer than the image", c.features, 0x7FFE);
        with("immediate list longer than the image", c.immediates, 0x7FFE);
        // With 8 PF allocation entries the LAN table starts at block + 0x5A, so a cut at block +
        // 0x60 leaves its length word and five words of addresses.
        cut("short image: ends inside the LAN table", c.block + kBlockDataAt + 0x40);
    }
    return out;
}

std::uint16_t PointerFor(const Module& m) {
    // Word pointers hold half the byte offset and are capped just below the value that means no
    // module.
    if (m.wordPointer)
        return std::uint16_t(std::min<std::uint32_t>(m.at / 2, 0x7FFE));
    // Bit 15 marks an offset in 4-KB units: 0x240000 is unit 0x240 and gives 0x8240. An offset
    // inside a unit is rounded down.
    return std::uint16_t(kPointerUnits | ((m.at / kUnitBytes) & 0x7FFF));
}

std::optional<std::uint32_t> PointerOffset(std::uint16_t pointer) {
    // Has to come before the test of bit 15, which 0xFFFF has set too.
    if (pointer == kNoPointer || pointer == kNoPointerToo)
        return std::nullopt;
    // The reverse of PointerFor: 0x8240 gives 0x240000, and the word pointer 0x1000 gives byte
    // 0x2000.
    return (pointer & kPointerUnits) ? std::uint32_t(pointer & 0x7FFF) * kUnitBytes
                                     : std::uint32_t(pointer) * 2;
}

std::uint16_t Checksum(std::span<const std::uint16_t> sr) {
    return QuilloModel::ChecksumOf(sr);
}

std::vector<std::uint16_t> MakeShadowRam(const Layout& layout) {
    // The model's own words (versions, the OEM block, the areas the checksum leaves out) under the layout's.
    const std::vector<std::uint8_t> base =
        QuilloModel::DefaultFlash(2 * kBankBytes, std::uint32_t(layout.srWords));
    std::vector<std::uint16_t> sr(layout.srWords);
    for (std::size_t i = 0; i < sr.size(); ++i)
        sr[i] = common::ImageWord(base, i);
    auto set = [&sr](std::size_t word, std::uint16_t value) {
        if (word < sr.size())
            sr[word] = value;
    };
    // The control word is gathered in a local, because the module loop still changes it, and is
    // stored after that loop. The bank is marked valid whatever the default image says.
    std::uint16_t control = std::uint16_t((sr[kControlWord] & ~kBankValidMask) | kBankValid);
    control = std::uint16_t(layout.flat ? control | kControlFlat : control & ~kControlFlat);
    set(kMapVersionWord, layout.mapVersion);
    if (layout.zizareId) {
        set(kZIzareLowWord, std::uint16_t(*layout.zizareId));
        set(kZIzareHighWord, std::uint16_t(*layout.zizareId >> 16));
    }
    if (layout.bankSwitch)
        set(kBankSwitchWord, std::uint16_t(common::ImageWord(base, kBankSwitchWord) | kBankSwitchFlag));
    for (const Module& m : layout.modules) {
        const std::uint16_t pointer = PointerFor(m);
        set(m.pointerWord, pointer);
        // The size stands in the word behind the pointer, in the same units: a bank of 0x80000
        // bytes gives 0x80.
        if (m.sizeWord)
            set(std::size_t(m.pointerWord) + 1, std::uint16_t(m.bytes / kUnitBytes));
        if (m.pointerWord == kPointerModule14 && !m.alias) {
            control = std::uint16_t(m.secondCopyLive ? control | kControlNvmBankSecond
                                                     : control & ~kControlNvmBankSecond);
        }
        if (layout.flat && m.pointerWord == kPointerModule7Flat && !m.alias) {
            // Word 0x05 equal to the pointer: the first copy is live; otherwise the second.
            Module second = m;
            // The second copy starts where the first ends. With the first at 0x200000 the pointer
            // is 0x8200; if the second is live, the structured word gets 0x8300 and so differs
            // from it.
            second.at += m.bytes;
            set(kStructuredModule7Word, m.secondCopyLive ? PointerFor(second) : pointer);
        }
    }
    set(kControlWord, control);
    // From here on a later step overwrites the words of an earlier one: configuration, PFA,
    // blocks, runs, then single words.
    if (layout.config)
        PutConfig(sr, *layout.config, layout);
    if (layout.pfa)
        PutPfa(sr, *layout.pfa);
    // A block is its length word and then its data, with the pointer word holding its place in
    // words.
    for (const Block& b : layout.blocks) {
        set(b.pointerWord, std::uint16_t(b.at));
        set(b.at, std::uint16_t(b.data.size()));
        for (std::size_t i = 0; i < b.data.size(); ++i)
            set(b.at + 1 + i, b.data[i]);
    }
    for (const Run& r : layout.runs)
        for (std::size_t i = 0; i < r.words.size(); ++i)
            set(r.at + i, r.words[i]);
    // Single words have the last say over all but the checksum. That has to be computed over the
    // finished words, so a value given for it here is replaced; a bad one is the right sum plus 1.
    for (const auto& [word, value] : layout.set)
        set(word, value);
    set(kChecksumWord, std::uint16_t(Checksum(sr) + (layout.badChecksum ? 1 : 0)));
    return sr;
}

std::vector<std::uint8_t> MakeFlash(const Layout& layout) {
    std::vector<std::uint8_t> flash(layout.flashBytes, 0xFF);
    // List order decides who wins where modules overlap: an area has to stand before the modules
    // inside it.
    for (const Module& m : layout.modules)
        WriteModule(flash, m, layout.flat);
    const std::vector<std::uint16_t> sr = MakeShadowRam(layout);
    const std::vector<std::uint8_t> bank = common::WordsToBytes(sr);
    if (layout.flat && layout.zizareId)
        PutBankHeader(flash, layout, sr);
    // Comes after the modules, so that no fill covers the elements.
    PutElements(flash, layout.elements);
    // A shadow RAM longer than a bank is cut, so that bank 0 does not run into bank 1.
    const std::size_t n = std::min<std::size_t>(bank.size(), kBankBytes);
    // The banks go in last, over whatever else was placed at the start of the flash. A bank that
    // is not chosen, or that the flash is too short to hold, keeps its earlier bytes.
    for (unsigned b = 0; b < 2; ++b) {
        const bool marked = layout.banks == Banks::Both || (b == 0 && layout.banks == Banks::Bank0) ||
                            (b == 1 && layout.banks == Banks::Bank1);
        if (marked && std::size_t(b + 1) * kBankBytes <= flash.size())
            std::copy_n(bank.begin(), n, flash.begin() + std::ptrdiff_t(b * kBankBytes));
    }
    return flash;
}

// Looks for the valid mark in each bank's control word. Locate takes a negative result as no valid
// bank.
int ValidBank(std::span<const std::uint8_t> flash) {
    const common::NvmBanks banks{flash, kBankBytes, 0};
    return banks.marked(kControlWord, kBankValidMask, kBankValid);
}

std::uint16_t BankWord(std::span<const std::uint8_t> flash, unsigned bank, std::size_t index) {
    return common::NvmBanks{flash, kBankBytes, 0}.word(bank, index);
}

void SetShadowRamWord(std::span<std::uint8_t> flash, std::size_t srWords, std::size_t index,
                      std::uint16_t value, bool keepChecksum) {
    // The checksum loop reads this many words from one bank, so a larger count would run past it.
    srWords = std::min<std::size_t>(srWords, kBankBytes / 2);
    for (unsigned b = 0; b < 2; ++b) {
        // Every bank marked valid gets the change, which keeps two valid copies alike; an unmarked
        // or incomplete bank is left alone.
        if (std::size_t(b + 1) * kBankBytes > flash.size() ||
            (BankWord(flash, b, kControlWord) & kBankValidMask) != kBankValid)
            continue;
        const std::span<std::uint8_t> bank = flash.subspan(b * kBankBytes, kBankBytes);
        common::SetImageWord(bank, index, value);
        // The old checksum then stays, which is how a caller gets an image whose sum does not
        // match its words.
        if (keepChecksum)
            continue;
        // Read back after the change, so that the new sum includes it.
        std::vector<std::uint16_t> sr(srWords);
        for (std::size_t i = 0; i < sr.size(); ++i)
            sr[i] = common::ImageWord(bank, i);
        common::SetImageWord(bank, kChecksumWord, Checksum(sr));
    }
}

// Takes only the pointer word and the length from `module`; the place comes from the flash itself,
// so a module moved since the layout was made is found where it is now. No valid bank or no
// pointer gives nullopt.
std::optional<Placement> Locate(std::span<const std::uint8_t> flash, const Module& module) {
    const int bank = ValidBank(flash);
    if (bank < 0)
        return std::nullopt;
    const std::uint16_t pointer = BankWord(flash, unsigned(bank), module.pointerWord);
    const std::optional<std::uint32_t> at = PointerOffset(pointer);
    if (!at)
        return std::nullopt;
    const std::uint16_t control = BankWord(flash, unsigned(bank), kControlWord);
    // Mirrors the choice MakeShadowRam stores: a control bit for the bank, and for module 7 of a
    // flat image a structured word that differs from its pointer. Other modules have one copy.
    bool second = false;
    if (module.pointerWord == kPointerModule14)
        second = control & kControlNvmBankSecond;
    else if ((control & kControlFlat) && module.pointerWord == kPointerModule7Flat)
        second = BankWord(flash, unsigned(bank), kStructuredModule7Word) != pointer;
    // With the pointer 0x8200 and a length of 0x100000, a live second copy is at 0x300000.
    return Placement{*at + (second ? module.bytes : 0), module.bytes};
}

std::uint32_t StoredFirmwareVersion(std::uint32_t version) {
    // Swaps the halves: 0x00060001 is stored as 0x00010006. Doing it twice gives the first value
    // back, so the same function serves for writing and reading.
    return version << 16 | version >> 16;
}

std::uint32_t FirmwareVersionAt(std::span<const std::uint8_t> flash, std::size_t moduleAt) {
    const std::size_t at = moduleAt + kFirmwareVersionAt;
    // Written as a subtraction so that an offset near the end cannot wrap. The result for a
    // version that does not fit is also what erased flash gives, since 0xFFFFFFFF is the same with
    // its halves swapped.
    if (at > flash.size() || flash.size() - at < 4)
        return 0xFFFFFFFF;
    const std::uint32_t stored = std::uint32_t(flash[at]) | std::uint32_t(flash[at + 1]) << 8 |
                                 std::uint32_t(flash[at + 2]) << 16 | std::uint32_t(flash[at + 3]) << 24;
    return StoredFirmwareVersion(stored);
}

} // namespace hwasim::quillo::image
