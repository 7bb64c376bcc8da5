// A fake clock for the timers a page in jsdom sets: while it is installed,
// the page's setTimeout and clearTimeout keep their callbacks here, and the
// test moves the time on by hand. Timers set before it was installed run on
// the real clock as before.
export function installFakeClock(w) {
  const real = { setTimeout: w.setTimeout, clearTimeout: w.clearTimeout };
  const timers = new Map();
  let now = 0;
  let seq = 0;
  w.setTimeout = (fn, ms = 0, ...args) => {
    const id = `fake-${++seq}`;
    timers.set(id, { at: now + Math.max(0, Number(ms) || 0), seq, fn, args });
    return id;
  };
  w.clearTimeout = (id) => {
    if (timers.has(id)) timers.delete(id);
    else real.clearTimeout.call(w, id);
  };
  const next = (until) => {
    let found = null;
    for (const [id, t] of timers) {
      if (t.at <= until && (!found || t.at < found[1].at || (t.at === found[1].at && t.seq < found[1].seq))) found = [id, t];
    }
    return found;
  };
  return {
    // The delays of the timers still waiting, from now.
    pending: () => [...timers.values()].map((t) => t.at - now),
    // Moves the clock on by `ms`, running each timer that falls due, in
    // order, and the promise jobs each one starts.
    async advance(ms) {
      const end = now + ms;
      for (let due = next(end); due; due = next(end)) {
        const [id, t] = due;
        timers.delete(id);
        now = t.at;
        t.fn(...t.args);
        await new Promise((r) => setImmediate(r));
      }
      now = end;
    },
    restore() {
      w.setTimeout = real.setTimeout;
      w.clearTimeout = real.clearTimeout;
    },
  };
}
