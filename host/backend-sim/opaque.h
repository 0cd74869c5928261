// Calls into the simulated host as ThreadSanitizer sees them.
//
// The simulated host stands for the operating system, its kernel driver and the hardware. What it does
// inside a device request or a clock read is its own business, and such a call orders nothing between
// two threads of a program on a real host. Here, though, every request takes the machine's mutex, so
// each one would look like a hand-over between the threads that make requests, and hide the races of
// the library between them. Under ThreadSanitizer those calls are therefore opaque: the memory they
// touch is not checked and the locks they take order nothing (OpaqueCall below, around the whole call).
// Races between the library's threads then show wherever the library leaves them unordered, however the
// threads' turns fell. The calls that do order threads on a real host (thread start, the wait for a
// thread, its exit code) stay visible.
//
// Outside ThreadSanitizer builds OpaqueCall is empty.
#pragma once

#if defined(__SANITIZE_THREAD__)
#define HWAHOST_OPAQUE_CALLS 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define HWAHOST_OPAQUE_CALLS 1
#endif
#endif

#ifdef HWAHOST_OPAQUE_CALLS
extern "C" {
// ThreadSanitizer's run-time annotations.
void AnnotateIgnoreReadsBegin(const char* file, int line);
void AnnotateIgnoreReadsEnd(const char* file, int line);
void AnnotateIgnoreWritesBegin(const char* file, int line);
void AnnotateIgnoreWritesEnd(const char* file, int line);
void AnnotateIgnoreSyncBegin(const char* file, int line);
void AnnotateIgnoreSyncEnd(const char* file, int line);
}
#endif

namespace hwahost::backend {

class OpaqueCall {
  public:
#ifdef HWAHOST_OPAQUE_CALLS
    OpaqueCall() {
        AnnotateIgnoreSyncBegin(__FILE__, __LINE__);
        AnnotateIgnoreReadsBegin(__FILE__, __LINE__);
        AnnotateIgnoreWritesBegin(__FILE__, __LINE__);
    }
    ~OpaqueCall() {
        AnnotateIgnoreWritesEnd(__FILE__, __LINE__);
        AnnotateIgnoreReadsEnd(__FILE__, __LINE__);
        AnnotateIgnoreSyncEnd(__FILE__, __LINE__);
    }
#else
    OpaqueCall() {}
    ~OpaqueCall() {}
#endif
    OpaqueCall(const OpaqueCall&) = delete;
    OpaqueCall& operator=(const OpaqueCall&) = delete;
};

} // namespace hwahost::backend
