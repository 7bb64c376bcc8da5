// The small readers the catalogue modules share: whether a value is an
// object, and a value as text (nothing for a missing one).

export function isObject(v) {
  return v !== null && typeof v === 'object';
}

export function text(v) {
  return v === undefined || v === null ? '' : String(v);
}
