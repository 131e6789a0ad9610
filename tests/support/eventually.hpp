// Waiting in tests: `eventually` for what must happen, `never_within` for what must not. Both
// look at the condition, then take a step (a short sleep by default; a test that owns a main loop
// passes a step that runs it), until the time is up.
#pragma once

#include <chrono>
#include <functional>

namespace ostrel::testing {

using Step = std::function<void()>;
void short_sleep();

// True as soon as `condition` holds; false if it has not held within `limit`.
bool eventually(const std::function<bool()>& condition,
                std::chrono::milliseconds limit = std::chrono::seconds(10),
                const Step& step = short_sleep);

// True if `condition` stayed false for the whole of `window`; false as soon as it holds.
bool never_within(const std::function<bool()>& condition, std::chrono::milliseconds window,
                  const Step& step = short_sleep);

}  // namespace ostrel::testing
