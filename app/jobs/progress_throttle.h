// Thins out a job's progress reports before they cross to the window thread. A conversion
// reports every sector (half a million reports for a 1 GiB image); a queued signal for each
// would cost the worker more than the work. A report is passed on when it is the first one, its
// total differs from the last one passed on, it reaches the end of the range, it shows a new
// whole percent, or `interval` has passed since the last one passed on (and the position moved).
// Plain C++ (no Qt): it runs on the worker.
#pragma once
#include <chrono>
#include <cstdint>

namespace quarn {

class ProgressThrottle {
public:
    using Clock = std::chrono::steady_clock;

    explicit ProgressThrottle(Clock::duration interval = std::chrono::milliseconds(50)) : interval_(interval) {}

    // `now` gives the time; it is asked only when the answer depends on it (a report that
    // repeats the last position passed on is dropped without it).
    template <class Now>
    bool Pass(uint64_t done, uint64_t total, Now&& now) {
        const uint64_t percent = total == 0 ? 0 : (done >= total ? 100 : done * 100 / total);
        const bool changed = !any_ || total != total_ || (done >= total && done != done_) || percent != percent_;
        if (!changed && done == done_) return false;
        const Clock::time_point at = now();
        if (!changed && at - last_ < interval_) return false;
        any_ = true;
        done_ = done;
        total_ = total;
        percent_ = percent;
        last_ = at;
        return true;
    }
    bool Pass(uint64_t done, uint64_t total) { return Pass(done, total, [] { return Clock::now(); }); }

private:
    Clock::duration interval_;
    bool any_ = false;
    uint64_t done_ = 0;
    uint64_t total_ = 0;
    uint64_t percent_ = 0;
    Clock::time_point last_{};
};

}  // namespace quarn
