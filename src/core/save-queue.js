// The one queue of this window's writes of the vault: saves, and the
// loading's write-back of a rescued copy, run strictly in order.

// The one chain every save of this window runs on.
export let _saveChain = Promise.resolve();
// Jobs on the chain that have not ended yet.
export let _saveQueued = 0;

// Appends one job to the chain. A job starts only after the previous one has
// ended, whatever its result, and a job that fails never stops the next.
export function _saveEnqueue(job) {
  _saveQueued += 1;
  const run = _saveChain.then(() => job());
  const ended = () => {
    _saveQueued -= 1;
  };
  _saveChain = run.then(ended, ended);
  return run;
}
