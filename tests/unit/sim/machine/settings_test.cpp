// Settings tables of device models: checking and storing the keys of a [[pci]] entry by their rows,
// defaults (fixed and depending on earlier rows), nested tables, the checks shared with the host
// schema, and the Markdown made from the rows.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "hwasim/host_settings.h"
#include "hwasim/settings.h"

namespace {

using namespace hwasim;

// The order must match "small|large" in the part row: a choice is stored by its position, so
// "large" becomes 1, and the row's default 0 means Small.
enum class Part : std::uint8_t { Small, Large };

// The initial values of fast, mask, drift, delayNs, block, width and ring differ from the rows'
// defaults, so a default that was not applied shows up in the tests.
struct Knobs {
    bool fast = false;
    std::uint32_t mask = 0;
    std::int64_t drift = 0;
    // Nanoseconds, while the key is in microseconds; the row's scale of 1000 converts on storing.
    std::uint64_t delayNs = 0;
    std::uint32_t block = 0;
    Part part = Part::Small;
    unsigned width = 0;
    // Optional so that a key not given can be told from a given 0.
    std::optional<std::uint32_t> override;
    std::string label;
    unsigned lanes = 0;
    unsigned ring = 0;
};

// A Custom row does its own type check and storing. An empty string means success; other text
// becomes the problem's message, and the caller adds the key and line.
std::string parseLanes(Knobs& k, const Value& v) {
    if (!v.is(Value::Type::Array))
        return "expected an array of lane numbers";
    k.lanes = unsigned(v.array.size());
    return {};
}

// The order of rows matters. They are applied from the top, and the default and the check of width
// read k.part, so part has to stand above it; moved below, width would be judged by the field's
// initial value. Problems are reported in this order too.
constexpr Setting<Knobs> kRows[] = {
    {.key = "fast",
     .type = SettingType::Boolean,
     .store = Into<&Knobs::fast>,
     .def = true,
     .help = "go fast"},
    {.key = "mask",
     .store = Into<&Knobs::mask>,
     .def = 0x80,
     .min = 0,
     .max = 0xFFFFFFFF,
     .hex = true,
     .help = "a mask"},
    {.key = "drift", .store = Into<&Knobs::drift>, .def = -5, .help = "any integer"},
    {.key = "delay_us", .store = Into<&Knobs::delayNs>, .def = 3, .min = 0, .scale = 1000, .help = "a delay"},
    {.key = "block",
     .type = SettingType::Size,
     .store = Into<&Knobs::block>,
     .def = 4096,
     .min = 256,
     .max = 65536,
     .check = PowerOfTwo<Knobs>,
     .help = "a block"},
    {.key = "part",
     .type = SettingType::Choice,
     .store = Into<&Knobs::part>,
     .def = 0,
     .choices = "small|large",
     .help = "the part"},
    {.key = "width",
     .store = Into<&Knobs::width>,
     .defaultOf = [](const Knobs& k) -> std::int64_t { return k.part == Part::Small ? 8 : 16; },
     .check = [](const Knobs& k, const SettingValue& v) -> std::string {
         // By now k.part holds the given or default part: 12 passes with large, while 9 is refused
         // with small.
         return v.integer <= (k.part == Part::Small ? 8 : 16) ? "" : "too wide for the part";
     },
     .docDefault = "8 (small), 16 (large)",
     .help = "width"},
    {.key = "override",
     .store = Into<&Knobs::override>,
     .min = 0,
     .max = 0xFF,
     .expected = "expected a byte",
     .docDefault = "none",
     .help = "optional"},
    {.key = "label",
     .type = SettingType::String,
     .store = Into<&Knobs::label>,
     .docDefault = "`\"\"`",
     .help = "a name"},
    {.key = "lanes",
     .type = SettingType::Custom,
     .parse = parseLanes,
     .docType = "array",
     .docDefault = "none",
     .help = "lanes"},
    {.key = "ring", .store = Into<&Knobs::ring>, .def = 256, .min = 64, .max = 4096, .powerOfTwo = true},
};

// The parameters are kept next to the result because ApplySettings records problems and which keys
// were read in them.
struct Applied {
    Knobs knobs;
    ModelParams params;
};

Applied apply(std::vector<std::pair<std::string, Value>> keys) {
    Applied a;
    for (auto& [k, v] : keys)
        a.params.set(k, v);
    ApplySettings(a.params, kRows, a.knobs);
    return a;
}

// The elements are all 1, as only their number matters: parseLanes stores the array's length.
Value array(std::size_t n) {
    Value v;
    v.type = Value::Type::Array;
    v.array.resize(n, Value::Integer(1));
    return v;
}

TEST(ModelSettings, DefaultsFillEveryRowNotGiven) {
    Applied a = apply({});
    EXPECT_TRUE(a.params.problems().empty());
    EXPECT_TRUE(a.knobs.fast);
    EXPECT_EQ(a.knobs.mask, 0x80u);
    EXPECT_EQ(a.knobs.drift, -5);
    // 3 microseconds times 1000.
    EXPECT_EQ(a.knobs.delayNs, 3000u) << "scaled";
    EXPECT_EQ(a.knobs.block, 4096u);
    EXPECT_EQ(a.knobs.part, Part::Small);
    EXPECT_EQ(a.knobs.width, 8u);
    EXPECT_FALSE(a.knobs.override.has_value()) << "no default: the field keeps its value";
    EXPECT_EQ(a.knobs.lanes, 0u);
    EXPECT_EQ(a.knobs.ring, 256u);

    // Only part is given, so 16 can come only from width's defaultOf, called after part was
    // stored.
    Applied large = apply({{"part", Value::String("large")}});
    EXPECT_EQ(large.knobs.width, 16u) << "a default that depends on an earlier row";
}

TEST(ModelSettings, GivenValuesAreStored) {
    // The mask and block values sit exactly on their maximum, which shows that bounds are
    // inclusive; "64K" is 65536. A width of 12 is accepted only because part is large.
    Applied a = apply({{"fast", Value::Boolean(false)},
                       {"mask", Value::Integer(0xFFFFFFFF)},
                       {"delay_us", Value::Integer(7)},
                       {"block", Value::String("64K")},
                       {"part", Value::String("large")},
                       {"width", Value::Integer(12)},
                       {"override", Value::Integer(0x42)},
                       {"label", Value::String("x")},
                       {"lanes", array(3)}});
    EXPECT_TRUE(a.params.problems().empty());
    // Shows that each given key was claimed by a row.
    EXPECT_TRUE(a.params.unusedKeys().empty());
    EXPECT_FALSE(a.knobs.fast);
    EXPECT_EQ(a.knobs.mask, 0xFFFFFFFFu);
    EXPECT_EQ(a.knobs.delayNs, 7000u);
    EXPECT_EQ(a.knobs.block, 65536u);
    EXPECT_EQ(a.knobs.part, Part::Large);
    EXPECT_EQ(a.knobs.width, 12u);
    // An empty optional compares unequal to a number, so this checks presence and value together.
    EXPECT_EQ(a.knobs.override, 0x42u);
    EXPECT_EQ(a.knobs.label, "x");
    EXPECT_EQ(a.knobs.lanes, 3u);
}

TEST(ModelSettings, BadValuesNameTheKeyAndWhatIsWrong) {
    struct Case {
        const char* key;
        Value value;
        const char* message;
    };
    // The type is checked first, then the range, then the row's check: "128K" is a power of two
    // but fails on range, while 3000 is in range and fails PowerOfTwo. With the powerOfTwo flag,
    // ring has one message for both rules, so 100, 8192 and 32 read alike. The expected text of
    // override replaces the range message but not the one for a wrong type, as 1.5 shows.
    const Case cases[] = {
        {"fast", Value::Integer(1), "expected true or false"},
        {"mask", Value::String("1"), "expected an integer"},
        {"mask", Value::Integer(-1), "expected an integer from 0 to 0xFFFFFFFF"},
        {"mask", Value::Integer(0x100000000), "expected an integer from 0 to 0xFFFFFFFF"},
        {"delay_us", Value::Integer(-1), "expected an integer from 0 to 9223372036854775"},
        // Kept in nanoseconds, the largest count would wrap: the bound is the largest that fits.
        {"delay_us", Value::Integer(9223372036854775807), "expected an integer from 0 to 9223372036854775"},
        {"block", Value::Boolean(true),
         "expected a size (a non-negative integer or a string such as \"64K\")"},
        {"block", Value::String("128K"), "expected a size from 256 to 65536"},
        {"block", Value::Integer(3000), "expected a power of two"},
        {"part", Value::Integer(1), "expected a string"},
        {"part", Value::String("huge"), "expected small or large"},
        {"width", Value::Integer(9), "too wide for the part"},
        {"override", Value::Integer(0x100), "expected a byte"},
        {"override", Value::Real(1.5), "expected an integer"},
        {"label", Value::Integer(1), "expected a string"},
        {"lanes", Value::Integer(1), "expected an array of lane numbers"},
        {"ring", Value::Integer(100), "expected a power of two from 64 to 4096"},
        {"ring", Value::Integer(8192), "expected a power of two from 64 to 4096"},
        {"ring", Value::Integer(32), "expected a power of two from 64 to 4096"},
    };
    for (const Case& c : cases) {
        Value v = c.value;
        // An arbitrary line number, set to see that it is carried from the value into the problem.
        v.line = 7;
        Applied a = apply({{c.key, v}});
        // Must be an ASSERT, since the lines below index the first problem.
        ASSERT_EQ(a.params.problems().size(), 1u) << c.key << ": " << c.message;
        EXPECT_EQ(a.params.problems()[0].key, c.key);
        EXPECT_EQ(a.params.problems()[0].line, 7);
        EXPECT_EQ(a.params.problems()[0].message, c.message) << c.key;
        EXPECT_TRUE(a.params.unusedKeys().empty()) << "a refused key was still read";
    }
    // Given as width, then mask, the reverse of their rows, so the order of the problems shows
    // which of the two is followed.
    Applied first = apply({{"width", Value::Integer(99)}, {"mask", Value::Integer(-1)}});
    ASSERT_EQ(first.params.problems().size(), 2u);
    EXPECT_EQ(first.params.problems()[0].key, "mask") << "problems come in table order";
}

TEST(ModelSettings, KeysNoRowNamesStayUnread) {
    // ApplySettings raises no problem for a key without a row; it just leaves it in unusedKeys,
    // where the caller has to look.
    Applied a = apply({{"colour", Value::String("red")}, {"fast", Value::Boolean(true)}});
    EXPECT_TRUE(a.params.problems().empty());
    EXPECT_EQ(a.params.unusedKeys(), std::vector<std::string>{"colour"})
        << "the loader reports it as unknown";
}

struct Inner {
    std::uint32_t number = 0;
    bool on = false;
};
// The hex flag makes the bounds and the default appear in hexadecimal in the documentation.
// wrongType replaces the plain "expected an integer" given for a value of another type.
constexpr Setting<Inner> kInner[] = {
    {.key = "number",
     .store = Into<&Inner::number>,
     .def = 0,
     .min = 0,
     .max = 0x1FFF,
     .hex = true,
     .wrongType = "expected an integer from 0 to 0x1FFF"},
    {.key = "on", .type = SettingType::Boolean, .store = Into<&Inner::on>, .def = true},
};

TEST(ModelSettings, NestedTables) {
    // Entries stay in the order given, as the table is a vector of pairs and not a sorted map.
    auto table = [](std::vector<std::pair<std::string, Value>> entries) {
        Value v;
        v.type = Value::Type::Table;
        v.table = std::move(entries);
        return v;
    };
    Inner in;
    // Unlike ApplySettings, which collects problems in the parameters, this returns a single
    // string, empty on success, with the key prefixed by the last argument.
    EXPECT_EQ(ApplySettingsTable(table({{"number", Value::Integer(5)}}), kInner, in, "slot"), "");
    EXPECT_EQ(in.number, 5u);
    EXPECT_TRUE(in.on) << "default of a key not given";

    Inner bad;
    EXPECT_EQ(ApplySettingsTable(table({{"number", Value::String("5")}}), kInner, bad, "slot"),
              "slot.number: expected an integer from 0 to 0x1FFF")
        << "a row's own text for a value of another type";
    // Both entries are wrong, yet only one problem is returned, the unknown key that comes first.
    EXPECT_EQ(ApplySettingsTable(table({{"colour", Value::Integer(1)}, {"on", Value::Integer(1)}}), kInner,
                                 bad, "slot"),
              "unknown key 'slot.colour'")
        << "the first problem in the table's order";
}

TEST(ModelSettings, HostSchemaChecksAreTheSame) {
    // One above the bound, while 10 itself passes below.
    const Value big = Value::Integer(11);
    EXPECT_EQ(HostSchema::Range(0, 10)(big), "expected an integer from 0 to 10");
    EXPECT_EQ(HostSchema::Range(0, 10)(big), CheckIntegerRange(big, 0, 10));
    EXPECT_EQ(HostSchema::Range(0, 10)(Value::Integer(10)), "");
    const Value word = Value::String("gone");
    EXPECT_EQ(HostSchema::OneOf({"present", "hidden"})(word), "expected present or hidden");
    const std::string choices[] = {"present", "hidden"};
    EXPECT_EQ(CheckOneOf(word, choices), "expected present or hidden");
    EXPECT_EQ(CheckOneOf(Value::String("hidden"), choices), "");
}

TEST(ModelSettings, DocumentationFromTheRows) {
    const SettingsDoc doc = DocumentSettings("test", kRows);
    // Checked with ASSERT because the loop below indexes doc.rows by the position in the expected
    // list.
    ASSERT_EQ(doc.rows.size(), std::size(kRows));
    struct Expect {
        const char* key;
        const char* type;
        const char* def;
    };
    // Values appear in the key's own unit, so delay_us shows 3 and not 3000. Its upper bound is
    // the largest signed 64-bit number divided by 1000. The bound 0xFF of override prints as 255
    // since that row lacks hex. A size default is shortened to "4K" but its bounds stay in bytes.
    // The pipe between choices is escaped, as a bare one would end the Markdown cell.
    const Expect expect[] = {
        {"`fast`", "boolean", "`true`"},
        {"`mask`", "integer 0-0xFFFFFFFF", "`0x80`"},
        {"`drift`", "integer", "`-5`"},
        {"`delay_us`", "integer 0-9223372036854775", "`3`"},
        {"`block`", "size 256-65536", "`\"4K\"`"},
        {"`part`", "`\"small\"` \\| `\"large\"`", "`\"small\"`"},
        {"`width`", "integer", "8 (small), 16 (large)"},
        {"`override`", "integer 0-255", "none"},
        {"`label`", "string", "`\"\"`"},
        {"`lanes`", "array", "none"},
        {"`ring`", "integer 64-4096, a power of two", "`256`"},
    };
    for (std::size_t i = 0; i < std::size(expect); ++i) {
        EXPECT_EQ(doc.rows[i].key, expect[i].key);
        EXPECT_EQ(doc.rows[i].type, expect[i].type) << expect[i].key;
        EXPECT_EQ(doc.rows[i].def, expect[i].def) << expect[i].key;
    }
    // These rows have no help text, so the last cell is empty and only its two padding spaces
    // remain.
    EXPECT_EQ(RenderSettingsTable(DocumentSettings("inner", kInner)),
              "| key | type | default | meaning |\n"
              "|---|---|---|---|\n"
              "| `number` | integer 0-0x1FFF | `0` |  |\n"
              "| `on` | boolean | `true` |  |\n");
}

} // namespace
