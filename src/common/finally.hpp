// Releasing what a step holds (a lock, a session, a response, a timer) on
// every exit from the step.
#pragma once

#include <type_traits>
#include <utility>

namespace zv {

// Python's `try: return body()` / `finally: release()`. The release runs on
// every exit, also when the body raises; an error of the release itself
// reaches the caller, replacing the one on its way out, as in Python. This
// is a call rather than an object with a destructor because a destructor
// may not throw while another error unwinds the stack.
template <typename Body, typename Release>
auto finally(Body&& body, Release&& release) {
    if constexpr (std::is_void_v<std::invoke_result_t<Body&>>) {
        try {
            body();
        } catch (...) {
            release();
            throw;
        }
        release();
    } else {
        auto result = [&] {
            try {
                return body();
            } catch (...) {
                release();
                throw;
            }
        }();
        release();
        return result;
    }
}

}  // namespace zv
