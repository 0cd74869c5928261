// What a progress callback of the library was given: the callbacks take no context, so the percentages
// go to one list a test clears before the call (one test at a time).
#pragma once
#include <vector>

#include "hwatypes.h"

namespace kestrup_test {

inline std::vector<u64>& ProgressSeen() {
    static std::vector<u64> seen;
    return seen;
}

inline void RecordProgress(u64 percent) {
    ProgressSeen().push_back(percent);
}

} // namespace kestrup_test
