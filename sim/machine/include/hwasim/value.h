// A value read from a machine description, kept with the line it came from.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace hwasim {

// Bit set of value types, used by schemas ("this key takes an integer or a string").
enum ValueTypes : unsigned {
    kTypeInteger = 1u << 0,
    kTypeFloat = 1u << 1,
    kTypeBoolean = 1u << 2,
    kTypeString = 1u << 3,
    kTypeArray = 1u << 4,
    kTypeTable = 1u << 5,
    kTypeAny = 0x3Fu,
};

struct Value {
    enum class Type : std::uint8_t { None, Integer, Float, Boolean, String, Array, Table };

    Type type = Type::None;
    std::int64_t integer = 0;
    double real = 0;
    bool boolean = false;
    std::string string;
    std::vector<Value> array;
    std::vector<std::pair<std::string, Value>> table; // in file order
    int line = 0;                                     // 0 when not from a file

    // Out of line (values.cpp): the table's element type holds a Value, so the constructor can only be
    // made where Value is complete (Clang refuses it inside the class body).
    Value();

    static Value Integer(std::int64_t v) {
        Value x;
        x.type = Type::Integer;
        x.integer = v;
        return x;
    }
    static Value Boolean(bool v) {
        Value x;
        x.type = Type::Boolean;
        x.boolean = v;
        return x;
    }
    static Value String(std::string v) {
        Value x;
        x.type = Type::String;
        x.string = std::move(v);
        return x;
    }
    static Value Real(double v) {
        Value x;
        x.type = Type::Float;
        x.real = v;
        return x;
    }

    bool is(Type t) const { return type == t; }
    unsigned typeBit() const;                        // the ValueTypes bit of this value's type
    const Value* find(const std::string& key) const; // in a table; null otherwise
    static const char* typeName(unsigned typeBits);  // "integer", "string or boolean", ...
};

// Parses "64M", "128K", "0x20000", "4096", "2G" as a byte count. False on anything else.
bool ParseSize(const std::string& text, std::uint64_t* out);

} // namespace hwasim
