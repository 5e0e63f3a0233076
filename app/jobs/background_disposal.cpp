/*
 * Frees image controls away from the caller's thread. Each handed-over control gets a thread of
 * its own, which deletes it and then sets a shared flag. The thread is kept in one process-wide
 * list guarded by a mutex. Every new hand-over first joins and drops the entries whose flag is
 * set, so the list never grows with threads that have ended. WaitForBackgroundDisposals and the
 * list's own destructor join whatever is left.
 */
#include "app/jobs/background_disposal.h"

#include <atomic>
#include <list>
#include <mutex>
#include <system_error>
#include <thread>

namespace quarn {

namespace {

struct Disposal {
    std::thread thread;
    // Held through a shared_ptr so that the thread's copy and the list entry see the same flag
    // after the Disposal is moved into the list; a std::atomic itself cannot be moved.
    std::shared_ptr<std::atomic<bool>> done = std::make_shared<std::atomic<bool>>(false);
};

struct Disposals {
    std::mutex mutex;
    std::list<Disposal> running;
    // A program that ends without waiting still lets every destruction finish.
    ~Disposals() {
        for (Disposal& d : running)
            if (d.thread.joinable()) d.thread.join();
    }
};

Disposals& State() {
    static Disposals state;
    return state;
}

template <typename Control>
void DisposeControl(std::unique_ptr<Control> control) {
    if (control == nullptr) return;
    Disposals& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    // Threads that have finished are joined now (at once: they have ended).
    for (auto it = state.running.begin(); it != state.running.end();) {
        if (it->done->load()) {
            it->thread.join();
            it = state.running.erase(it);
        } else {
            ++it;
        }
    }
    Disposal d;
    Control* raw = control.get();
    try {
        d.thread = std::thread([raw, done = d.done] {
            delete raw;
            done->store(true);
        });
    } catch (const std::system_error&) {
        return;  // no thread: `control` is destroyed here instead
    }
    control.release();
    state.running.push_back(std::move(d));
}

}  // namespace

void DisposeInBackground(std::unique_ptr<QuarnISOControl> control) { DisposeControl(std::move(control)); }

void DisposeInBackground(std::unique_ptr<QuarnFATControl> control) { DisposeControl(std::move(control)); }

void WaitForBackgroundDisposals() {
    std::list<Disposal> running;
    {
        std::lock_guard<std::mutex> lock(State().mutex);
        // The list is swapped out under the lock and joined outside it, so hand-overs are not kept
        // waiting on the mutex meanwhile; controls handed over after the swap are not waited for
        // by this call.
        running.swap(State().running);
    }
    for (Disposal& d : running)
        if (d.thread.joinable()) d.thread.join();
}

}  // namespace quarn
