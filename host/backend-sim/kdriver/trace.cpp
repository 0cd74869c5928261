// The simulated driver's request trace and the bugchecks recorded instead of aborting.
#include <deque>
#include <mutex>

#include "simhost.h"

namespace hwahost::backend {
namespace {
// The trace keeps the most recent requests; a long tool run cannot exhaust memory with it.
constexpr std::size_t kTraceLimit = 1u << 16;

struct TraceState {
    std::mutex mutex;
    std::deque<RequestTraceEntry> entries;
    std::uint64_t nextSeq = 1;
    bool recordBugchecks = false;
    std::vector<std::string> bugchecks;
};

TraceState& T() {
    static TraceState* t = new TraceState;
    return *t;
}
} // namespace

std::uint64_t TraceNextSeq() {
    std::lock_guard lock(T().mutex);
    return T().nextSeq++;
}

void TraceAdd(RequestTraceEntry entry) {
    std::lock_guard lock(T().mutex);
    auto& e = T().entries;
    if (e.size() == kTraceLimit)
        e.pop_front();
    e.push_back(std::move(entry));
}

std::vector<RequestTraceEntry> TraceSnapshot() {
    std::lock_guard lock(T().mutex);
    return {T().entries.begin(), T().entries.end()};
}

void TraceClear(bool restartSequence) {
    std::lock_guard lock(T().mutex);
    T().entries.clear();
    if (restartSequence)
        T().nextSeq = 1;
}

void SetRecordBugchecks(bool on) {
    std::lock_guard lock(T().mutex);
    T().recordBugchecks = on;
}

bool RecordBugchecksRequested() {
    std::lock_guard lock(T().mutex);
    return T().recordBugchecks;
}

void AddBugcheck(std::string text) {
    std::lock_guard lock(T().mutex);
    T().bugchecks.push_back(std::move(text));
}

std::vector<std::string> BugcheckSnapshot() {
    std::lock_guard lock(T().mutex);
    return T().bugchecks;
}

void ClearBugchecks() {
    std::lock_guard lock(T().mutex);
    T().bugchecks.clear();
}

} // namespace hwahost::backend
