// Progress reports of the long jobs of the optical and floppy workers.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

namespace quarn {

// Both members may be empty. The worker calls them on its own thread; a window hands them on
// to its interface thread.
struct WorkerProgress {
    // New range 0..maximum; the position goes back to 0.
    std::function<void(uint64_t maximum)> setRange;
    // New position, with the step text of the job (empty when the job has none).
    std::function<void(uint64_t position, const std::string& step)> setPosition;

    void Range(uint64_t maximum) const {
        if (setRange) setRange(maximum);
    }
    void Position(uint64_t position, const std::string& step = {}) const {
        if (setPosition) setPosition(position, step);
    }
};

}  // namespace quarn
