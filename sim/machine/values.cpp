// Locations, description values and host settings.
#include <cctype>
#include <charconv>
#include <cstdio>

#include "hwasim/host_settings.h"
#include "hwasim/settings.h"
#include "hwasim/types.h"
#include "hwasim/value.h"

namespace hwasim {

// ---- Bdf -------------------------------------------------------------------------------------

std::string Bdf::toString() const {
    // Bus 0, device 31, function 7 in segment 0 gives "0000:00:1f.7", a form that parse() reads
    // back.
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04x:%02x:%02x.%x", unsigned(segment), unsigned(bus), unsigned(device),
                  unsigned(function));
    return buf;
}

namespace {
// The whole text must be hex digits: from_chars takes neither a sign nor a "0x" here, so "0x1"
// stops at the x and is refused. *out is written only on success.
bool parseHexField(std::string_view text, unsigned maxDigits, unsigned* out) {
    if (text.empty() || text.size() > maxDigits)
        return false;
    unsigned v = 0;
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v, 16);
    if (ec != std::errc() || p != text.data() + text.size())
        return false;
    *out = v;
    return true;
}
} // namespace

// Works from the right, because the segment on the left is optional. "00:1f.7" yields function 7,
// then device 0x1f, and the remaining "00" is the bus with segment 0.
std::optional<Bdf> Bdf::parse(std::string_view text) {
    unsigned seg = 0, bus = 0, dev = 0, fn = 0;
    const auto dot = text.rfind('.');
    if (dot == std::string_view::npos)
        return std::nullopt;
    // A function has three bits and a device five, hence the limits 7 and 31.
    if (!parseHexField(text.substr(dot + 1), 1, &fn) || fn > 7)
        return std::nullopt;
    std::string_view head = text.substr(0, dot);
    const auto c2 = head.rfind(':');
    if (c2 == std::string_view::npos)
        return std::nullopt;
    if (!parseHexField(head.substr(c2 + 1), 2, &dev) || dev > 31)
        return std::nullopt;
    head = head.substr(0, c2);
    const auto c1 = head.rfind(':');
    if (c1 != std::string_view::npos) {
        // Whatever stands left of the second colon must be the segment alone; a further colon in
        // it fails as a non-hex character.
        if (!parseHexField(head.substr(0, c1), 4, &seg))
            return std::nullopt;
        head = head.substr(c1 + 1);
    }
    if (!parseHexField(head, 2, &bus))
        return std::nullopt;
    return Bdf{std::uint16_t(seg), std::uint8_t(bus), std::uint8_t(dev), std::uint8_t(fn)};
}

// ---- Value -----------------------------------------------------------------------------------

Value::Value() = default;

// One bit per type, so a schema can allow several types with one mask. A value of type None gives
// 0 and matches no mask.
unsigned Value::typeBit() const {
    switch (type) {
    case Type::Integer:
        return kTypeInteger;
    case Type::Float:
        return kTypeFloat;
    case Type::Boolean:
        return kTypeBoolean;
    case Type::String:
        return kTypeString;
    case Type::Array:
        return kTypeArray;
    case Type::Table:
        return kTypeTable;
    case Type::None:
        break;
    }
    return 0;
}

// Null means either that the key is absent or that this value is not a table. The search is linear
// and the first entry of that name wins.
const Value* Value::find(const std::string& key) const {
    if (type != Type::Table)
        return nullptr;
    for (const auto& [k, v] : table)
        if (k == key)
            return &v;
    return nullptr;
}

// Wording for a mask of allowed types. Only the combinations listed have a text of their own; a
// schema that uses a new one gets the general phrase until a case is added.
const char* Value::typeName(unsigned bits) {
    switch (bits) {
    case kTypeInteger:
        return "an integer";
    case kTypeFloat:
        return "a number";
    case kTypeFloat | kTypeInteger:
        return "a number";
    case kTypeBoolean:
        return "true or false";
    case kTypeString:
        return "a string";
    case kTypeArray:
        return "an array";
    case kTypeTable:
        return "a table";
    case kTypeInteger | kTypeString:
        return "an integer or a string";
    case kTypeBoolean | kTypeString:
        return "a boolean or a string";
    case kTypeString | kTypeArray:
        return "a string or an array";
    case kTypeString | kTypeTable:
        return "a string or a table";
    default:
        break;
    }
    return "a value of another type";
}

// Reads "64K" as 64 * 1024 = 65536, "0x10" as 16 and "1_000" as 1000; underscores are dropped
// wherever they stand. On failure *out is not touched.
bool ParseSize(const std::string& text, std::uint64_t* out) {
    std::string t;
    for (char c : text)
        if (c != '_')
            t += c;
    if (t.empty())
        return false;
    std::uint64_t mult = 1;
    const char last = char(std::toupper(static_cast<unsigned char>(t.back())));
    // Hex sizes take no unit: in "0x10K" the K stays in the text and from_chars stops at it, so
    // the text is refused. More than two characters are required, so a bare "0x" is read as
    // decimal and fails at the x.
    const bool hex = t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X');
    if (!hex && (last == 'K' || last == 'M' || last == 'G')) {
        mult = last == 'K' ? 1ull << 10 : last == 'M' ? 1ull << 20 : 1ull << 30;
        t.pop_back();
    }
    std::uint64_t v = 0;
    const char* b = t.data() + (hex ? 2 : 0);
    const char* e = t.data() + t.size();
    // Catches a unit without a number, such as "K", which is empty once the unit is removed.
    if (b == e)
        return false;
    // Also refuses digits that do not fit 64 bits, as well as signs, spaces and anything left over
    // after the number.
    auto [p, ec] = std::from_chars(b, e, v, hex ? 16 : 10);
    if (ec != std::errc() || p != e)
        return false;
    // Tested by division before multiplying, as the product could wrap. With G the largest number
    // accepted is 17179869183; one more would make exactly 2^64.
    if (mult != 1 && v > (~std::uint64_t{0}) / mult)
        return false;
    *out = v * mult;
    return true;
}

// ---- HostSchema ------------------------------------------------------------------------------

HostSchema& HostSchema::section(const std::string& name) {
    // Indexing creates the section if it is new and leaves the keys of an existing one alone. The
    // result is *this, so declarations can be chained.
    sections_[name];
    return *this;
}

// Adds one rule for keys that are not named individually. Keys declared with key() in the same
// section stay in their own table beside it.
HostSchema& HostSchema::anyKeySection(const std::string& name, unsigned types, Check check) {
    Section& s = sections_[name];
    s.anyKey = true;
    s.anyKeySpec = Key{types, std::move(check)};
    return *this;
}

// Creates the section when needed. Declaring the same key twice replaces the earlier types and
// check.
HostSchema& HostSchema::key(const std::string& section, const std::string& key, unsigned types, Check check) {
    sections_[section].keys[key] = Key{types, std::move(check)};
    return *this;
}

HostSchema& HostSchema::pciKey(const std::string& key, unsigned types, Check check) {
    pciKeys_[key] = Key{types, std::move(check)};
    return *this;
}

// The lookup by string_view builds no string, which requires a transparent comparison in the
// container.
const HostSchema::Section* HostSchema::findSection(std::string_view name) const {
    auto it = sections_.find(name);
    return it == sections_.end() ? nullptr : &it->second;
}

const HostSchema::Key* HostSchema::findPciKey(std::string_view key) const {
    auto it = pciKeys_.find(key);
    return it == pciKeys_.end() ? nullptr : &it->second;
}

std::vector<std::string> HostSchema::sectionNames() const {
    std::vector<std::string> names;
    for (const auto& [k, v] : sections_)
        names.push_back(k);
    return names;
}

// Lists the keys declared by name. An unknown section gives an empty list, and keys admitted
// through anyKeySection() do not appear.
std::vector<std::string> HostSchema::keyNames(std::string_view section) const {
    std::vector<std::string> names;
    if (const Section* s = findSection(section))
        for (const auto& [k, v] : s->keys)
            names.push_back(k);
    return names;
}

std::vector<std::string> HostSchema::pciKeyNames() const {
    std::vector<std::string> names;
    for (const auto& [k, v] : pciKeys_)
        names.push_back(k);
    return names;
}

// The checks are the ones model settings use (settings.h), so host and model keys answer alike.
HostSchema::Check HostSchema::OneOf(std::vector<std::string> choices) {
    // The closure owns the strings. CheckOneOf receives just a span, so the choices have to live
    // as long as the check does.
    return [choices = std::move(choices)](const Value& v) { return CheckOneOf(v, choices); };
}

HostSchema::Check HostSchema::Range(std::int64_t lo, std::int64_t hi) {
    return [lo, hi](const Value& v) { return CheckIntegerRange(v, lo, hi); };
}

// ---- HostSettings ----------------------------------------------------------------------------

void HostSettings::set(const std::string& section, const std::string& key, Value value) {
    // A repeated key is overwritten in place, so it keeps the position of its first setting. A new
    // section comes into being with its first key.
    Entries& e = sections_[section];
    for (auto& [k, v] : e) {
        if (k == key) {
            v = std::move(value);
            return;
        }
    }
    e.emplace_back(key, std::move(value));
}

// Null for an unknown section and for an unknown key alike. The pointer refers to the stored
// value, not to a copy.
const Value* HostSettings::find(std::string_view section, std::string_view key) const {
    auto it = sections_.find(section);
    if (it == sections_.end())
        return nullptr;
    for (const auto& [k, v] : it->second)
        if (k == key)
            return &v;
    return nullptr;
}

bool HostSettings::has(std::string_view section, std::string_view key) const {
    return find(section, key) != nullptr;
}

// A value of another type counts as absent and gives `def` without an error; find() tells the two
// cases apart. getBool() and getString() behave the same.
std::int64_t HostSettings::getInt(std::string_view section, std::string_view key, std::int64_t def) const {
    const Value* v = find(section, key);
    return v && v->type == Value::Type::Integer ? v->integer : def;
}

bool HostSettings::getBool(std::string_view section, std::string_view key, bool def) const {
    const Value* v = find(section, key);
    return v && v->type == Value::Type::Boolean ? v->boolean : def;
}

std::string HostSettings::getString(std::string_view section, std::string_view key, std::string def) const {
    const Value* v = find(section, key);
    return v && v->type == Value::Type::String ? v->string : def;
}

double HostSettings::getFloat(std::string_view section, std::string_view key, double def) const {
    const Value* v = find(section, key);
    if (!v)
        return def;
    if (v->type == Value::Type::Float)
        return v->real;
    // A whole number is accepted where a fraction is allowed, so 5 reads as 5.0. Integers beyond
    // 2^53 may be rounded.
    if (v->type == Value::Type::Integer)
        return double(v->integer);
    return def;
}

const HostSettings::Entries& HostSettings::section(std::string_view section) const {
    // A shared empty list stands in for an unknown section, so the returned reference is valid and
    // callers can loop without a test.
    static const Entries kEmpty;
    auto it = sections_.find(section);
    return it == sections_.end() ? kEmpty : it->second;
}

std::vector<std::string> HostSettings::sectionNames() const {
    std::vector<std::string> names;
    for (const auto& [k, v] : sections_)
        names.push_back(k);
    return names;
}

} // namespace hwasim
