// Model registry and the function context's log helper.
#include <cstdio>
#include <map>
#include <mutex>

#include "hwasim/model.h"

namespace hwasim {

// ---- Registry --------------------------------------------------------------------------------

namespace {
// Lookups take a std::string_view directly because std::less<> compares it with the stored names
// without building a std::string.
struct Registry {
    std::mutex mutex;
    std::map<std::string, ModelFactory, std::less<>> factories;
};
Registry& registry() {
    // Made at the first call, so a registration that runs during static initialisation finds the
    // map ready whatever the order of the source files.
    static Registry r;
    return r;
}
} // namespace

void registerModel(std::string_view name, ModelFactory factory) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    // A name registered twice keeps the later factory.
    r.factories[std::string(name)] = factory;
}

ModelFactory findModel(std::string_view name) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.factories.find(name);
    // An unknown name gives null, which the caller has to test before calling the factory.
    return it == r.factories.end() ? nullptr : it->second;
}

std::vector<std::string> registeredModelNames() {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    std::vector<std::string> names;
    // The map is ordered, so the names come out sorted.
    for (const auto& [k, v] : r.factories)
        names.push_back(k);
    return names;
}

// ---- FunctionContext -------------------------------------------------------------------------

void FunctionContext::log(const char* fmt, ...) {
    char buf[1024];
    va_list ap;
    va_start(ap, fmt);
    // Longer text is cut to 1023 characters and a terminating zero.
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    logText(buf);
}

void FunctionContext::warn(const char* fmt, ...) {
    char buf[1024];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    warnText(buf);
}

} // namespace hwasim
