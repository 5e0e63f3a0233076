/*
 * Runs image saves and node extractions as jobs by turning the engine's callbacks into
 * JobContext::Progress calls. A save checks for a stop only before it starts. An extraction first
 * totals the file bytes below the node and clears the control's extractCancel flag. Its callback
 * sets that flag when a stop is requested, and the flag is read and cleared again once Extract
 * returns.
 */
#include "engine/iso_jobs.h"

#include <vector>

#include "engine/iso_control.h"
#include "engine/iso_node.h"

namespace quarn {

namespace {

struct SaveState {
    JobContext* job = nullptr;
    std::string item;  // the entry being written
};

// Always returns 0. A kSaveItem with a == 0 clears the name, so later progress reports carry an
// empty name.
int SaveCallback(QuarnOuputControl*, void* data, int kind, uintptr_t a, uintptr_t b) {
    auto* state = static_cast<SaveState*>(data);
    switch (kind) {
        case kSaveItem:
            state->item = a != 0 ? reinterpret_cast<const QuarnISONodeObject*>(a)->name : std::string();
            break;
        case kSaveProgress:
            state->job->Progress(a, b, state->item);
            break;
        default:
            break;
    }
    return 0;
}

// Bytes of every file at or below `node` (the extraction's total).
uint64_t FileBytesBelow(const QuarnISONodeObject& node) {
    uint64_t total = 0;
    // Iterative depth-first walk with an explicit stack, so deep trees need no recursion; folders
    // count only through their files.
    std::vector<const QuarnISONodeObject*> pending{&node};
    while (!pending.empty()) {
        const QuarnISONodeObject* n = pending.back();
        pending.pop_back();
        if (!n->IsFolder()) {
            total += n->dataLength;
            continue;
        }
        for (const auto& child : static_cast<const QuarnISONodeTree*>(n)->children) pending.push_back(child.get());
    }
    return total;
}

struct ExtractState {
    JobContext* job = nullptr;
    QuarnISOControl* control = nullptr;
    uint64_t total = 0;
    uint64_t finished = 0;  // bytes of the files done before the current one
    const QuarnISONodeObject* current = nullptr;
    uint64_t currentBytes = 0;
};

// Progress is cumulative: when a new node is named, the previous node's last byte count moves into
// finished. E.g. file A ends at 100 bytes, then B reports 30: finished 100, progress 130 of total.
void ExtractCallback(void* data, QuarnISONodeObject* node, uint64_t bytesDone) {
    auto* state = static_cast<ExtractState*>(data);
    if (node != state->current) {
        state->finished += state->currentBytes;
        state->current = node;
    }
    state->currentBytes = node->IsFolder() ? 0 : bytesDone;
    state->job->Progress(state->finished + state->currentBytes, state->total, node->name);
    if (state->job->StopRequested()) state->control->extractCancel.store(1);
}

JobOutcome Save(QuarnISOControl& control, const std::string* path, JobContext& job) {
    if (job.StopRequested()) return JobOutcome::Cancel();
    SaveState state;
    state.job = &job;
    const Status s = path != nullptr ? control.SaveImageAs(*path, SaveCallback, &state)
                                     : control.SaveImage(SaveCallback, &state);
    return OutcomeOf(StatusDomain::Image, s, false);
}

}  // namespace

JobOutcome SaveImageJob(QuarnISOControl& control, JobContext& job) { return Save(control, nullptr, job); }

JobOutcome SaveImageAsJob(QuarnISOControl& control, const std::string& path, JobContext& job) {
    return Save(control, &path, job);
}

JobOutcome ExtractJob(QuarnISONodeObject& node, const std::string& targetFolder, bool overwrite, JobContext& job) {
    if (job.StopRequested()) return JobOutcome::Cancel();
    QuarnISOControl& control = *node.control;
    ExtractState state;
    state.job = &job;
    state.control = &control;
    state.total = FileBytesBelow(node);
    // Cleared first so a stop left by an earlier extraction on this control does not cancel this
    // one.
    control.extractCancel.store(0);
    const Status s = node.Extract(targetFolder, overwrite, ExtractCallback, &state);
    // The extraction ends a stopped run with status 0; the flag says it stopped.
    const bool stopped = control.extractCancel.load() == 1;
    control.extractCancel.store(0);
    // Cancelled only when a stop was seen and Extract returned kOk; any other status is reported
    // as that failure.
    return OutcomeOf(StatusDomain::Image, s, stopped && s == kOk);
}

}  // namespace quarn
