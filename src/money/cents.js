// Cents without the epsilon, the rounding of the discount sums, the
// residual of migrated VAT, instalments and interest (round2 of the
// primitives is the rule of every group and running total). The totals
// engine and the payment plans both round with it.

// Cents without the epsilon: x × 100 to the nearest integer (exact halves
// toward positive infinity, decided on the exact double, as Math.round
// does), divided by 100. A value that is not a finite number gives 0, and
// -0 reads as 0, as with round2.
export function roundCentsNoEps(x) {
  const v = Number(x);
  if (!Number.isFinite(v)) return 0;
  const r = Math.round(v * 100) / 100;
  return r === 0 ? 0 : r;
}
