// Model registry, model parameters and the function context's log helper.
#include <cstdio>
#include <map>
#include <mutex>

#include "hwasim/model.h"

namespace hwasim {

// ---- Registry --------------------------------------------------------------------------------

namespace {
struct Registry {
    std::mutex mutex;
    std::map<std::string, ModelFactory, std::less<>> factories;
};
Registry& registry() {
    static Registry r;
    return r;
}
} // namespace

void registerModel(std::string_view name, ModelFactory factory) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    r.factories[std::string(name)] = factory;
}

ModelFactory findModel(std::string_view name) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.factories.find(name);
    return it == r.factories.end() ? nullptr : it->second;
}

std::vector<std::string> registeredModelNames() {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    std::vector<std::string> names;
    for (const auto& [k, v] : r.factories)
        names.push_back(k);
    return names;
}

// ---- ModelParams -----------------------------------------------------------------------------

void ModelParams::set(std::string key, Value value) {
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

bool ModelParams::has(std::string_view key) const {
    for (const auto& e : entries_)
        if (e.key == key)
            return true;
    return false;
}

const Value* ModelParams::get(std::string_view key) {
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

void ModelParams::fail(std::string_view key, std::string message) {
    problems_.push_back(Problem{std::string(key), lineOf(key), std::move(message)});
}

std::int64_t ModelParams::getInt(std::string_view key, std::int64_t def) {
    const Value* v = get(key);
    if (!v)
        return def;
    if (v->type != Value::Type::Integer) {
        fail(key, "expected an integer");
        return def;
    }
    return v->integer;
}

std::uint64_t ModelParams::getSize(std::string_view key, std::uint64_t def) {
    const Value* v = get(key);
    if (!v)
        return def;
    if (v->type == Value::Type::Integer && v->integer >= 0)
        return std::uint64_t(v->integer);
    std::uint64_t size = 0;
    if (v->type == Value::Type::String && ParseSize(v->string, &size))
        return size;
    fail(key, "expected a size (a non-negative integer or a string such as \"64K\")");
    return def;
}

bool ModelParams::getBool(std::string_view key, bool def) {
    const Value* v = get(key);
    if (!v)
        return def;
    if (v->type != Value::Type::Boolean) {
        fail(key, "expected true or false");
        return def;
    }
    return v->boolean;
}

std::string ModelParams::getString(std::string_view key, std::string def) {
    const Value* v = get(key);
    if (!v)
        return def;
    if (v->type != Value::Type::String) {
        fail(key, "expected a string");
        return def;
    }
    return v->string;
}

double ModelParams::getFloat(std::string_view key, double def) {
    const Value* v = get(key);
    if (!v)
        return def;
    if (v->type == Value::Type::Float)
        return v->real;
    if (v->type == Value::Type::Integer)
        return double(v->integer);
    fail(key, "expected a number");
    return def;
}

std::vector<std::string> ModelParams::unusedKeys() const {
    std::vector<std::string> keys;
    for (const auto& e : entries_)
        if (!e.used)
            keys.push_back(e.key);
    return keys;
}

// ---- FunctionContext -------------------------------------------------------------------------

void FunctionContext::log(const char* fmt, ...) {
    char buf[1024];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    logText(buf);
}

} // namespace hwasim
