#pragma once
// Runs an action the way the host does: prepare, install, call the compute
// function until it is done, handing every row it makes ready to the sink of
// its output pin as soon as the call returns (streaming: no output table is
// kept here), then release the run memory.

#include "ActionItem.h"

#include <functional>
#include <vector>

class RowSink {
public:
    virtual ~RowSink() = default;
    // Called with the output row each time the action made it ready. The row
    // (and its cells) may change after the call. False: the sink failed (for
    // example a full disk) and the run must stop.
    virtual bool takeRow(const OneRow& row) = 0;
};

enum class RunOutcome {
    Finished, // the action ended without an error
    Refused,  // prepareCompute refused to start
    Failed,   // the action reported an error (hasError)
    Stopped,  // runStatus was moved away from Running from outside
    SinkFailed,
};

struct RunOptions {
    bool mustComputeFull = true;
    // Called after every compute call (progress display); may be empty.
    std::function<void()> afterCall;
    // False: a stopped run's memory is left to the caller (the action's
    // destructor, or the end of the process). A host that ends the process
    // right after a stop gives it back to the system at once, where freeing
    // millions of rows piece by piece takes longer than a stop may wait.
    bool releaseWhenStopped = true;
};

// outputs[pin] may be null: rows of that pin are dropped. The input pins
// must already be attached to the action.
RunOutcome runAction(ActionItem& action, const std::vector<RowSink*>& outputs, const RunOptions& options = {});
