/*
 * Drives one action on the calling thread and turns the way it ended into a RunOutcome. After a
 * compute call, ready rows go to their sinks and afterCall runs. Then the reasons to stop are
 * tested: sink failure, action error, stop request, end of work.
 */
#include "ActionRun.h"

RunOutcome runAction(ActionItem& action, const std::vector<RowSink*>& outputs, const RunOptions& options) {
    action.runStatus = RunStatus::Running;
    action.hasError = 0;
    action.hasWarning = 0;
    action.setMustComputeFull(options.mustComputeFull);
    if (action.prepareCompute()) {
        action.releaseComputeMemory();
        // A refusal without hasError counts as a run that had nothing to do.
        return action.hasError ? RunOutcome::Refused : RunOutcome::Finished;
    }
    action.installComputeFunction();
    if (!action.computeFunction) return RunOutcome::Refused;

    RunOutcome outcome = RunOutcome::Finished;
    for (;;) {
        // The host's run state is read before the call: a stop request that
        // arrives during it is seen by the action itself where it polls.
        const bool done = action.computeFunction(&action);
        for (int pin = 0; pin < action.outputPinCount(); ++pin) {
            if (!action.isRowReadyForOutput(pin)) continue;
            // Cleared before delivery, so a later call that makes no row here does not deliver the
            // old one again.
            action.clearRowReady(pin);
            RowSink* sink = std::size_t(pin) < outputs.size() ? outputs[std::size_t(pin)] : nullptr;
            if (sink && !sink->takeRow(*action.getOutputRowForOutputPin(pin))) outcome = RunOutcome::SinkFailed;
        }
        if (options.afterCall) options.afterCall();
        if (outcome == RunOutcome::SinkFailed) break;
        // Tested before runStatus: an action that sets both is reported as Failed, not Stopped.
        if (action.hasError) {
            outcome = RunOutcome::Failed;
            break;
        }
        if (action.runStatus.load() != RunStatus::Running) {
            outcome = RunOutcome::Stopped;
            break;
        }
        if (done) break;
    }
    if (outcome != RunOutcome::Stopped || options.releaseWhenStopped) action.releaseComputeMemory();
    return outcome;
}
