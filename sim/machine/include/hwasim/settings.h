// Settings of device models: the model-specific keys of a [[pci]] entry, declared as a table.
//
// Each key is one row {key, type, default, bounds, help} bound to a field of a plain settings
// structure of the model. ApplySettings checks every key the description gives against its row
// (type, bounds, choices, then the row's own check) and stores it, stores the row's default for a
// key not given, and reports what is wrong through ModelParams, so the loader names file, line and
// key; a key no row names stays unread and the loader refuses it as unknown. The same rows make the
// key tables of machines/README.md (RenderSettingsTable), and a test checks that the two agree.
//
// The value checks (an integer in a range, one of a set of words) are the ones the host schema
// uses for the host's keys (host_settings.h), so both kinds of key answer a bad value alike.
//
//   struct PortSettings { std::uint32_t mps = 0; };
//   constexpr Setting<PortSettings> kPortSettings[] = {
//       {.key = "mps", .store = Into<&PortSettings::mps>, .def = 128, .min = 128, .max = 4096,
//        .powerOfTwo = true, .help = "Max Payload Size in device control at power-on"},
//   };
//
// (Designated initialisers go in the order of Setting's members.)
//   void Port::describe(FunctionSpec& spec, ModelParams& params) {
//       ApplySettings(params, kPortSettings, settings_);
//       ...
//   }
#pragma once
#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "hwasim/value.h"

namespace hwasim {

// Model-specific keys of a [[pci]] entry (everything the loader does not know itself). A model
// reads what it understands through ApplySettings; the loader reports every key left unread as
// unknown, and every problem noted with fail() as a malformed value.
class ModelParams {
  public:
    struct Problem {
        std::string key;
        int line = 0;
        std::string message;
    };

    void set(std::string key, Value value);
    bool has(std::string_view key) const;
    // Marks the key as understood and returns it (null when absent). Models read their keys through
    // ApplySettings, which calls this.
    const Value* get(std::string_view key);
    // What is wrong with a key's value (ApplySettings reports through this).
    void fail(std::string_view key, std::string message);

    std::vector<std::string> unusedKeys() const;
    // Every key the model asked for, given or not: the keys it knows (for "did you mean").
    const std::vector<std::string>& askedKeys() const { return asked_; }
    const std::vector<Problem>& problems() const { return problems_; }
    int lineOf(std::string_view key) const;

  private:
    struct Entry {
        std::string key;
        Value value;
        bool used = false;
    };
    Entry* entry(std::string_view key);
    std::vector<Entry> entries_;
    std::vector<Problem> problems_;
    std::vector<std::string> asked_;
};

enum class SettingType : std::uint8_t {
    Boolean, // true or false
    Integer, // an integer within [min, max]
    Size,    // a byte count: a non-negative integer or a string such as "64K", within [min, max]
    String,  // any string
    Choice,  // one of the words of `choices` ("spi|microwire"); the value is the word's index
    Custom,  // anything: the row's `parse` takes the raw value
};

// A checked value on its way to its field.
struct SettingValue {
    std::int64_t integer = 0; // Integer, Size (times the row's scale), Choice (index), Boolean (0 or 1)
    bool boolean = false;
    std::string_view text; // String, Choice
};

// One row. Designated initialisers name what a row needs; the documentation columns (`docType`,
// `docDefault`) are given only where the ones made from the row would not say it right.
template <class Cfg> struct Setting {
    std::string_view key = {};
    SettingType type = SettingType::Integer;
    void (*store)(Cfg&, const SettingValue&) = nullptr; // usually Into<&Cfg::field>
    std::optional<std::int64_t> def = {};               // none: the field keeps what the model put there
    std::int64_t min = std::numeric_limits<std::int64_t>::min();
    std::int64_t max = std::numeric_limits<std::int64_t>::max();
    bool powerOfTwo = false;         // Integer, Size: the value is also a power of two
    std::string_view choices = {};   // Choice: the words, separated by '|'
    std::int64_t scale = 1;          // the field holds value × scale (microseconds kept as nanoseconds)
    bool hex = false;                // bounds and default are written in hexadecimal
    std::string_view expected = {};  // replaces the text of any refusal (bounds, choices or `check`)
    std::string_view wrongType = {}; // the text for a value of another type (default: the type's own)
    std::int64_t (*defaultOf)(const Cfg&) = nullptr; // a default that depends on rows before it
    std::string (*check)(const Cfg&, const SettingValue&) = nullptr; // "" or what is wrong
    std::string (*parse)(Cfg&, const Value&) = nullptr;              // Custom: "" or what is wrong
    std::string_view docType = {};
    std::string_view docDefault = {};
    std::string_view help = {};
};

// The largest microsecond count a model may turn into nanoseconds of the virtual clock: the bound of a
// microsecond key the model scales itself (a row with `scale` gets its bound from RuleOf).
inline constexpr std::int64_t kMaxMicroseconds = std::numeric_limits<std::int64_t>::max() / 1000;

// ---- Storing into fields ------------------------------------------------------------------------

namespace settings_detail {
template <class T> struct MemberOf;
template <class C, class T> struct MemberOf<T C::*> {
    using Class = C;
    using Type = T;
};
template <class T> struct IsOptional : std::false_type {};
template <class T> struct IsOptional<std::optional<T>> : std::true_type { using Inner = T; };
template <class T> void put(T& field, const SettingValue& v) {
    if constexpr (std::is_same_v<T, bool>)
        field = v.boolean;
    else if constexpr (std::is_integral_v<T> || std::is_enum_v<T>)
        field = static_cast<T>(v.integer);
    else if constexpr (std::is_same_v<T, std::string>)
        field = std::string(v.text);
    else if constexpr (IsOptional<T>::value) {
        typename IsOptional<T>::Inner inner{};
        put(inner, v);
        field = inner;
    } else
        static_assert(sizeof(T) == 0, "no conversion into this field type");
}
} // namespace settings_detail

// Stores a setting into `Member` (bool, an integer or enumeration type, std::string, or an
// std::optional of one of them).
template <auto Member>
void Into(typename settings_detail::MemberOf<decltype(Member)>::Class& cfg, const SettingValue& v) {
    settings_detail::put(cfg.*Member, v);
}

// ---- Checking and applying ----------------------------------------------------------------------

// What a row says about values, without its bindings.
struct SettingRule {
    SettingType type = SettingType::Integer;
    std::int64_t min = std::numeric_limits<std::int64_t>::min();
    std::int64_t max = std::numeric_limits<std::int64_t>::max();
    bool powerOfTwo = false;
    std::string_view choices = {};
    bool hex = false;
    std::string_view expected = {};
    std::string_view wrongType = {};
};

// Ready-made `check`: a power of two (rows whose bounds are fixed say `.powerOfTwo = true` instead, which
// the documentation shows).
template <class Cfg> std::string PowerOfTwo(const Cfg&, const SettingValue& v) {
    return v.integer > 0 && (v.integer & (v.integer - 1)) == 0 ? "" : "expected a power of two";
}

// Checks `v` against the rule; "" and *out filled when it passes, else what is wrong.
std::string CheckSetting(const SettingRule& rule, const Value& v, SettingValue* out);
// The checks the host schema shares: "expected an integer from <lo> to <hi>" and "expected a, b or c".
std::string CheckIntegerRange(const Value& v, std::int64_t lo, std::int64_t hi, bool hex = false);
std::string CheckOneOf(const Value& v, std::span<const std::string> choices);

// The row's rule as the loader checks it and the documentation shows it. A scaled row's bounds are
// narrowed to the values whose scaled form fits the field (a microsecond count kept as nanoseconds
// may not wrap).
template <class Cfg> SettingRule RuleOf(const Setting<Cfg>& row) {
    SettingRule rule{row.type,    row.min, row.max,      row.powerOfTwo,
                     row.choices, row.hex, row.expected, row.wrongType};
    if (row.scale > 1) {
        rule.max = std::min(rule.max, std::numeric_limits<std::int64_t>::max() / row.scale);
        rule.min = std::max(rule.min, std::numeric_limits<std::int64_t>::min() / row.scale);
    }
    return rule;
}

// Applies one row to the value given for it (null: not given). "" or what is wrong.
template <class Cfg> std::string ApplySetting(const Setting<Cfg>& row, const Value* given, Cfg& cfg) {
    SettingValue v;
    if (!given) {
        if (row.type == SettingType::Custom || (!row.def && !row.defaultOf))
            return {};
        v.integer = row.defaultOf ? row.defaultOf(cfg) : *row.def;
    } else if (row.type == SettingType::Custom) {
        return row.parse ? row.parse(cfg, *given) : std::string("no parser for this key");
    } else {
        const SettingRule rule = RuleOf(row);
        std::string why = CheckSetting(rule, *given, &v);
        if (why.empty() && row.check && !(why = row.check(cfg, v)).empty() && !row.expected.empty())
            why = std::string(row.expected);
        if (!why.empty())
            return why;
    }
    v.boolean = v.integer != 0 || v.boolean;
    // The rule's bounds keep the product within the field (a default is the row's own, within them too);
    // unsigned, so that a negative count scales without signed overflow.
    v.integer = std::int64_t(std::uint64_t(v.integer) * std::uint64_t(row.scale));
    if (row.store)
        row.store(cfg, v);
    return {};
}

// Applies every row, in table order, to the keys of a [[pci]] entry. `rows` is an array or span of
// Setting<Cfg>.
template <class Rows, class Cfg> void ApplySettings(ModelParams& params, const Rows& rows, Cfg& cfg) {
    for (const auto& row : rows) {
        std::string why = ApplySetting(row, params.get(row.key), cfg);
        if (!why.empty())
            params.fail(row.key, std::move(why));
    }
}

// Applies rows to a table value (a key whose value is itself a table of keys, such as a slot),
// in the table's order; rows it does not give get their defaults. Returns "" or the first problem:
// "unknown key '<prefix>.<key>'" or "<prefix>.<key>: <what is wrong>".
template <class Rows, class Cfg>
std::string ApplySettingsTable(const Value& table, const Rows& rows, Cfg& cfg, std::string_view prefix) {
    std::string first;
    auto note = [&first](std::string why) {
        if (first.empty())
            first = std::move(why);
    };
    for (const auto& [key, value] : table.table) {
        const Setting<Cfg>* row = nullptr; // tables are short: a scan
        for (const auto& r : rows)
            if (r.key == key)
                row = &r;
        if (!row) {
            note("unknown key '" + std::string(prefix) + "." + key + "'");
            continue;
        }
        std::string why = ApplySetting(*row, &value, cfg);
        if (!why.empty())
            note(std::string(prefix) + "." + key + ": " + why);
    }
    for (const auto& r : rows)
        if (!table.find(std::string(r.key)))
            ApplySetting(r, nullptr, cfg);
    return first;
}

// ---- Documentation ------------------------------------------------------------------------------

struct SettingDoc {
    std::string key, type, def, help;
};

// One table of settings, as machines/README.md shows it under `<!-- settings: <name> -->`.
struct SettingsDoc {
    std::string name; // "gbe-mac", "pcie-port.slot", ...
    std::vector<SettingDoc> rows;
};

SettingDoc DocumentSetting(std::string_view key, const SettingRule& rule, std::optional<std::int64_t> def,
                           std::string_view docType, std::string_view docDefault, std::string_view help);

template <class Rows> SettingsDoc DocumentSettings(std::string name, const Rows& rows) {
    SettingsDoc doc{std::move(name), {}};
    for (const auto& r : rows)
        doc.rows.push_back(DocumentSetting(r.key, RuleOf(r), r.def, r.docType, r.docDefault, r.help));
    return doc;
}

// The Markdown table: a header line, a rule line, one line per row, each ending in '\n'.
std::string RenderSettingsTable(const SettingsDoc& doc);

} // namespace hwasim
