// Timing for the benches: the median of a series, and a function timed over
// a number of runs.

// The median of the finite values; NaN when there are none.
export const median = (xs) => {
  const s = xs.filter((x) => Number.isFinite(x)).sort((a, b) => a - b);
  if (!s.length) return NaN;
  const m = Math.floor(s.length / 2);
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};

// Runs `fn(i)` `runs` times; the median time in ms (by `now`, the page's
// clock where it runs in one) and the last result.
export function timed(fn, runs, now = () => performance.now()) {
  const xs = [];
  let out;
  for (let i = 0; i < runs; i++) {
    const t0 = now();
    out = fn(i);
    xs.push(now() - t0);
  }
  return { ms: median(xs), out };
}
