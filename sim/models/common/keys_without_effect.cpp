/*
 * Collects a line for each given key that does not apply, and later passes them to the function's
 * warnings.
 */
#include "keys_without_effect.h"

namespace hwasim::common {

void KeysWithoutEffect::note(const ModelParams& params, std::string_view key, bool applies, std::string_view why) {
    if (!applies && params.has(key))
        said_.push_back(std::string(key) + ": no effect " + std::string(why));
}

void KeysWithoutEffect::note(const ModelParams& params, std::span<const std::string_view> keys, bool applies,
                             std::string_view why) {
    for (std::string_view key : keys)
        note(params, key, applies, why);
}

// The list is kept, so a second call repeats the warnings unless clear() came between.
void KeysWithoutEffect::say(FunctionContext& ctx) const {
    for (const std::string& said : said_)
        ctx.warn("%s", said.c_str());
}

} // namespace hwasim::common
