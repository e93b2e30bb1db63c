#pragma once

// JACK runs the process callbacks of connected clients one after another and hands their port
// buffers on through its own shared-memory synchronisation, which the thread sanitizer cannot
// see (libjack is not built with it). Every process callback holds a `Scope` for its whole run,
// so that under the sanitizer the order JACK keeps is known to it; otherwise it does nothing.

#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
#endif

namespace velloway::JackProcessOrder {

// The one address that stands for the order of the process callbacks.
inline char token;

inline void enter() {
#if defined(__SANITIZE_THREAD__)
    __tsan_acquire(&token);
#endif
}

inline void leave() {
#if defined(__SANITIZE_THREAD__)
    __tsan_release(&token);
#endif
}

// Enters on construction, leaves on destruction.
struct Scope {
    Scope() { enter(); }
    ~Scope() { leave(); }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
};

} // namespace velloway::JackProcessOrder
