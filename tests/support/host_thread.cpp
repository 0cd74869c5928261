// A test's second thread on the simulated host (host_thread.h).
#include "host_thread.h"

namespace kestrup_test {

HostThread::HostThread(std::function<void()> body) : body_(std::move(body)) {
    // The new thread reaches body_ through this, so body_ is set before Create and the object must
    // stay in place while the thread runs.
    handle_ = hwahost::thread::Create(Run, this, nullptr);
}

HostThread::~HostThread() {
    Join();
}

std::uint32_t HostThread::Run(void* self) {
    static_cast<HostThread*>(self)->body_();
    return 0;
}

bool HostThread::Done() const {
    std::uint32_t code = hwahost::kStillActive;
    // A null handle, as after Join, counts as done; a failed query of the exit code does not.
    return handle_ == hwahost::kNull ||
           (hwahost::thread::GetExitCode(handle_, &code) && code != hwahost::kStillActive);
}

void HostThread::Join() {
    if (handle_ == hwahost::kNull)
        return;
    (void)hwahost::thread::WaitForThread(handle_, hwahost::kInfinite);
    (void)hwahost::CloseHandle(handle_);
    // Lets the destructor's Join return at once after an explicit one.
    handle_ = hwahost::kNull;
}

bool HostThread::WaitFor(const std::function<bool()>& condition, std::uint32_t limitMs) {
    // The condition is tested before the limit, so a limit of 0 still tests it once.
    for (std::uint32_t waited = 0; !condition(); ++waited) {
        if (waited >= limitMs)
            return false;
        hwahost::thread::Sleep(1);
    }
    return true;
}

} // namespace kestrup_test
