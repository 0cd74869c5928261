// Keys of a machine description that do nothing on the function they are given for (a key of another
// generation, of a part the board does not have, of a new flash when the image file exists): noted while the
// model applies its settings and said when it attaches, as a warning on standard error ("<key>: no effect
// <why>"), so that a board that counts on one learns it does not apply.
#pragma once
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "hwasim/model.h"
#include "hwasim/settings.h"

namespace hwasim::common {

class KeysWithoutEffect {
  public:
    // Forgets the keys noted before (a describe starts afresh).
    void clear() { said_.clear(); }
    // Notes `key`, when the description gives it and it does not apply: "<key>: no effect <why>".
    void note(const ModelParams& params, std::string_view key, bool applies, std::string_view why);
    void note(const ModelParams& params, std::span<const std::string_view> keys, bool applies,
              std::string_view why);
    // Says each key noted, a warning of the function's.
    void say(FunctionContext& ctx) const;

  private:
    std::vector<std::string> said_;
};

} // namespace hwasim::common
