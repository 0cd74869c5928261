// A test's second thread on the simulated host.
//
// Threads of the simulated host take turns on the virtual clock (host/README.md): a test that runs an
// engine on a thread of its own starts it with HostThread, waits for it in virtual time (Join, or
// WaitFor with a condition), and never blocks in real time while the other thread needs its turn. What
// the two threads share is read and written atomically (std::atomic, std::atomic_ref), as between any
// two threads.
//
//   s32 stop = 0;
//   HostThread responder([&] { result = TestResponder(node, &params, 0, &stop); });
//   ASSERT_TRUE(HostThread::WaitFor([&] { return std::atomic_ref<s32>(...).load() != 0; }));
//   std::atomic_ref<s32>(stop).store(1);
//   responder.Join();
#pragma once
#include <cstdint>
#include <functional>

#include "hwahost/host.h"

namespace kestrup_test {

class HostThread {
  public:
    // Starts `body` on a new thread of the simulated host; it joins the turns before this returns.
    explicit HostThread(std::function<void()> body);
    // Joins the thread (a test that failed half-way still ends it).
    ~HostThread();
    HostThread(const HostThread&) = delete;
    HostThread& operator=(const HostThread&) = delete;

    bool started() const { return handle_ != hwahost::kNull; }
    // True once the body returned.
    bool Done() const;
    // Waits in virtual time until the body returned.
    void Join();

    // Waits in virtual time, a millisecond at a time, until `condition` holds or `limitMs` virtual
    // milliseconds passed; true when it holds. The other threads run while this one sleeps.
    static bool WaitFor(const std::function<bool()>& condition, std::uint32_t limitMs = 60'000);

  private:
    static std::uint32_t Run(void* self);

    std::function<void()> body_;
    hwahost::Handle handle_ = hwahost::kNull;
};

} // namespace kestrup_test
