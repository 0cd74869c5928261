// Model settings: the keys of a [[pci]] entry a model reads, the checks of setting rows (shared
// with the host schema) and the Markdown key tables made from the rows.
#include "hwasim/settings.h"

#include <algorithm>
#include <initializer_list>

namespace hwasim {

// ---- ModelParams -----------------------------------------------------------------------------

void ModelParams::set(std::string key, Value value) {
    // Replacing a value keeps the entry's place in the list. It also clears the used mark, so the
    // new value counts as unread until get() asks for it again.
    if (Entry* e = entry(key)) {
        e->value = std::move(value);
        e->used = false;
        return;
    }
    entries_.push_back(Entry{std::move(key), std::move(value), false});
}

ModelParams::Entry* ModelParams::entry(std::string_view key) {
    for (auto& e : entries_)
        if (e.key == key)
            return &e;
    return nullptr;
}

// Looks without marking: a key that is tested here but never fetched with get() still shows up in
// unusedKeys().
bool ModelParams::has(std::string_view key) const {
    for (const auto& e : entries_)
        if (e.key == key)
            return true;
    return false;
}

// Every key asked for goes into asked_ once, whether or not it is set. The used mark is put on the
// entry only when the key is found.
const Value* ModelParams::get(std::string_view key) {
    if (std::find(asked_.begin(), asked_.end(), key) == asked_.end())
        asked_.emplace_back(key);
    Entry* e = entry(key);
    if (!e)
        return nullptr;
    e->used = true;
    return &e->value;
}

int ModelParams::lineOf(std::string_view key) const {
    for (const auto& e : entries_)
        if (e.key == key)
            return e.value.line;
    return 0;
}

// Collects the problem and returns, so a model can report several in one pass. The line is looked
// up now, which means the key should still be set when this is called.
void ModelParams::fail(std::string_view key, std::string message) {
    problems_.push_back(Problem{std::string(key), lineOf(key), std::move(message)});
}

// Meaningful only after the model has fetched its settings with get(); called earlier it returns
// every key that was set.
std::vector<std::string> ModelParams::unusedKeys() const {
    std::vector<std::string> keys;
    for (const auto& e : entries_)
        if (!e.used)
            keys.push_back(e.key);
    return keys;
}

// ---- Checks ----------------------------------------------------------------------------------

namespace {

// Concatenation by appends (GCC 12 at -O3 warns falsely about `"x" + std::string`).
std::string cat(std::initializer_list<std::string_view> parts) {
    std::string out;
    for (std::string_view p : parts)
        out.append(p);
    return out;
}

// The two extremes of the type double as "no bound" marks: the message and table code below leaves
// out a bound equal to kMin or kMax.
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// Values up to 9, negative ones included, stay decimal even with `hex`, since they read the same
// or would turn into a long two's complement pattern.
std::string number(std::int64_t v, bool hex) {
    if (!hex || v <= 9)
        return std::to_string(v);
    // An even number of digits: 0x80, 0x06050403.
    std::string digits;
    // The loop goes on past the last significant digit while the count is odd: 0x100 gives "100",
    // then one more pass puts a 0 in front, and the result is 0x0100.
    for (auto u = static_cast<std::uint64_t>(v); u != 0 || digits.size() % 2 != 0; u >>= 4)
        digits.insert(digits.begin(), "0123456789ABCDEF"[u & 0xF]);
    return cat({"0x", digits});
}

// "from 0 to 0xFFFF", "of at least 1", ... ("" when unbounded).
std::string boundsText(std::int64_t lo, std::int64_t hi, bool hex) {
    if (lo == kMin && hi == kMax)
        return "";
    if (hi == kMax)
        return cat({"of at least ", number(lo, hex)});
    if (lo == kMin)
        return cat({"of at most ", number(hi, hex)});
    return cat({"from ", number(lo, hex), " to ", number(hi, hex)});
}

// A range from 0 without an upper bound reads "expected a non-negative integer". Other ranges name
// their bounds, and the article follows the first letter of `what`: "an integer", "a size".
std::string rangeMessage(const char* what, std::int64_t lo, std::int64_t hi, bool hex) {
    if (lo == 0 && hi == kMax)
        return std::string("expected a non-negative ") + what;
    return cat({"expected ", what[0] == 'i' ? "an " : "a ", what, " ", boundsText(lo, hi, hex)});
}

// "expected a power of two from 64 to 32768" (a power of two is positive: a lower bound below 1 says
// nothing).
std::string powerOfTwoMessage(std::int64_t lo, std::int64_t hi, bool hex) {
    // With lo 0 and hi 4096 the lower bound becomes kMin, so the text is "expected a power of two
    // of at most 4096" rather than "from 0 to 4096".
    const std::string bounds = boundsText(lo < 1 ? kMin : lo, hi, hex);
    return bounds.empty() ? std::string("expected a power of two")
                          : cat({"expected a power of two ", bounds});
}

// Clearing the lowest set bit leaves nothing when just one bit is set: 64 & 63 is 0, but 96 & 95
// is 64. Testing v > 0 first also keeps v - 1 from overflowing at the smallest integer.
bool isPowerOfTwo(std::int64_t v) {
    return v > 0 && (v & (v - 1)) == 0;
}

// Splits "a|b|c" into its words. The views point into `choices`, so the text must outlive the
// result. Empty text gives no words, and a bar at the very end adds no empty word.
std::vector<std::string_view> words(std::string_view choices) {
    std::vector<std::string_view> out;
    while (!choices.empty()) {
        const auto bar = choices.find('|');
        out.push_back(choices.substr(0, bar));
        if (bar == std::string_view::npos)
            break;
        choices.remove_prefix(bar + 1);
    }
    return out;
}

// Three choices read "expected a, b or c". It is a template because CheckOneOf passes a span of
// strings and CheckSetting a vector of views.
template <class List> std::string oneOfMessage(const List& choices) {
    std::string msg = "expected ";
    for (std::size_t i = 0; i < choices.size(); ++i) {
        if (i)
            msg += i + 1 == choices.size() ? " or " : ", ";
        msg += choices[i];
    }
    return msg;
}

std::string orDefault(std::string_view given, const char* standard) {
    return given.empty() ? std::string(standard) : std::string(given);
}

} // namespace

// An empty result means the value is accepted; any other text is the message for the user. The
// other checks here answer the same way.
std::string CheckIntegerRange(const Value& v, std::int64_t lo, std::int64_t hi, bool hex) {
    if (v.type == Value::Type::Integer && v.integer >= lo && v.integer <= hi)
        return {};
    return rangeMessage("integer", lo, hi, hex);
}

std::string CheckOneOf(const Value& v, std::span<const std::string> choices) {
    if (v.type == Value::Type::String)
        for (const auto& c : choices)
            if (v.string == c)
                return {};
    return oneOfMessage(choices);
}

// Returns an empty string and fills *out when the value is accepted. *out is reset first, so after
// a refusal it holds a default SettingValue and not a leftover of the previous key. A row can
// replace both standard messages: `wrongType` for a value of the wrong kind, `expected` for one of
// the right kind that is not allowed.
std::string CheckSetting(const SettingRule& rule, const Value& v, SettingValue* out) {
    *out = SettingValue{};
    auto refused = [&rule](std::string standard) {
        return rule.expected.empty() ? standard : std::string(rule.expected);
    };
    switch (rule.type) {
    case SettingType::Boolean:
        if (v.type != Value::Type::Boolean)
            return orDefault(rule.wrongType, "expected true or false");
        out->boolean = v.boolean;
        // The integer is filled as well, so a reader of out->integer sees 1 or 0 for a boolean.
        out->integer = v.boolean ? 1 : 0;
        return {};
    case SettingType::Integer:
        if (v.type != Value::Type::Integer)
            return orDefault(rule.wrongType, "expected an integer");
        // The range is tested here too, so that 100 and 32 both get the full answer for a row from
        // 64 to 32768: "expected a power of two from 64 to 32768".
        if (rule.powerOfTwo && (!isPowerOfTwo(v.integer) || v.integer < rule.min || v.integer > rule.max))
            return refused(powerOfTwoMessage(rule.min, rule.max, rule.hex));
        if (v.integer < rule.min || v.integer > rule.max)
            return refused(rangeMessage("integer", rule.min, rule.max, rule.hex));
        out->integer = v.integer;
        return {};
    case SettingType::Size: {
        std::uint64_t size = 0;
        // A negative integer fails this test and is not a string either, so it is answered as a
        // wrong type, not as out of range.
        if (v.type == Value::Type::Integer && v.integer >= 0)
            size = std::uint64_t(v.integer);
        else if (!(v.type == Value::Type::String && ParseSize(v.string, &size)))
            return orDefault(rule.wrongType,
                             "expected a size (a non-negative integer or a string such as \"64K\")");
        // The comparison with kMax has to come first. A size of 2^63 or more does not fit the
        // signed type, and the casts after it would compare a negative number.
        const bool inRange =
            size <= std::uint64_t(kMax) && std::int64_t(size) >= rule.min && std::int64_t(size) <= rule.max;
        // !inRange is tested before the cast, so isPowerOfTwo sees a size that fits a signed
        // integer.
        if (rule.powerOfTwo && (!inRange || !isPowerOfTwo(std::int64_t(size))))
            return refused(powerOfTwoMessage(rule.min, rule.max, rule.hex));
        if (!inRange)
            return refused(rangeMessage("size", rule.min, rule.max, rule.hex));
        out->integer = std::int64_t(size);
        return {};
    }
    case SettingType::String:
        if (v.type != Value::Type::String)
            return orDefault(rule.wrongType, "expected a string");
        out->text = v.string;
        return {};
    case SettingType::Choice: {
        if (v.type != Value::Type::String)
            return orDefault(rule.wrongType, "expected a string");
        const std::vector<std::string_view> choices = words(rule.choices);
        for (std::size_t i = 0; i < choices.size(); ++i)
            if (v.string == choices[i]) {
                // The position in the list is the stored number: with choices "a|b|c" the value
                // "b" gives 1. Reordering a row's choices therefore changes what its numbers mean.
                out->integer = std::int64_t(i);
                out->text = v.string;
                return {};
            }
        return refused(oneOfMessage(choices));
    }
    case SettingType::Custom:
        break;
    }
    // Custom rows bring a parse function of their own. One that arrives here is refused, because
    // the text is not empty.
    return "no check for this key";
}

// ---- Documentation ---------------------------------------------------------------------------

namespace {

// Uses the largest unit that divides the value exactly: 65536 gives "64K" in quotes, while 1536 is
// no multiple of 1024 and stays a plain number. ParseSize reads the quoted forms back to the same
// value.
std::string sizeText(std::int64_t v) {
    if (v > 0 && v % (1ll << 30) == 0)
        return cat({"\"", std::to_string(v >> 30), "G\""});
    if (v > 0 && v % (1ll << 20) == 0)
        return cat({"\"", std::to_string(v >> 20), "M\""});
    if (v > 0 && v % (1ll << 10) == 0)
        return cat({"\"", std::to_string(v >> 10), "K\""});
    return std::to_string(v);
}

} // namespace

SettingDoc DocumentSetting(std::string_view key, const SettingRule& rule, std::optional<std::int64_t> def,
                           std::string_view docType, std::string_view docDefault, std::string_view help) {
    SettingDoc d;
    d.key = cat({"`", key, "`"});
    if (!docType.empty()) {
        d.type = docType;
    } else {
        switch (rule.type) {
        case SettingType::Boolean:
            d.type = "boolean";
            break;
        case SettingType::Integer:
        case SettingType::Size:
            d.type = rule.type == SettingType::Integer ? "integer" : "size";
            // A row from 0 to 65535 with `hex` reads "integer 0-0xFFFF"; with one bound missing
            // the other gets a ≥ or ≤ sign.
            if (rule.min != kMin && rule.max != kMax)
                d.type += cat({" ", number(rule.min, rule.hex), "-", number(rule.max, rule.hex)});
            else if (rule.min != kMin)
                d.type += cat({" ≥ ", number(rule.min, rule.hex)});
            else if (rule.max != kMax)
                d.type += cat({" ≤ ", number(rule.max, rule.hex)});
            if (rule.powerOfTwo)
                d.type += ", a power of two";
            break;
        case SettingType::String:
            d.type = "string";
            break;
        case SettingType::Choice:
            // The bar between two choices is escaped, since a bare one would end the cell of the
            // Markdown table.
            for (std::string_view w : words(rule.choices))
                d.type += cat({d.type.empty() ? "`\"" : " \\| `\"", w, "\"`"});
            break;
        case SettingType::Custom:
            d.type = "value";
            break;
        }
    }
    // Text given for the default wins over the number `def`, and a row with neither shows a dash.
    if (!docDefault.empty()) {
        d.def = docDefault;
    } else if (def) {
        switch (rule.type) {
        case SettingType::Boolean:
            d.def = *def ? "`true`" : "`false`";
            break;
        case SettingType::Size:
            d.def = cat({"`", sizeText(*def), "`"});
            break;
        case SettingType::Choice: {
            const std::vector<std::string_view> w = words(rule.choices);
            // Turns the stored position back into its word, the reverse of CheckSetting. A
            // position outside the list is printed as the number.
            d.def = *def >= 0 && std::size_t(*def) < w.size() ? cat({"`\"", w[std::size_t(*def)], "\"`"})
                                                              : number(*def, false);
            break;
        }
        default:
            d.def = cat({"`", number(*def, rule.hex), "`"});
            break;
        }
    } else {
        d.def = "–";
    }
    d.help = help;
    return d;
}

// Cells go in as they are, so a bar within a row's help text has to be escaped where the row is
// written.
std::string RenderSettingsTable(const SettingsDoc& doc) {
    std::string out = "| key | type | default | meaning |\n|---|---|---|---|\n";
    for (const SettingDoc& r : doc.rows)
        out += cat({"| ", r.key, " | ", r.type, " | ", r.def, " | ", r.help, " |\n"});
    return out;
}

} // namespace hwasim
