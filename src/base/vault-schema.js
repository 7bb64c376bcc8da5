// The vault record's schema: the fields of `state` that form the record,
// their empty values and their part in the sync and in a backup. The main
// script's modules and the module files (the merge, the sync) import it from
// here. The file imports nothing and holds no state.

// The vault record: its fields in the order in which the record is written,
// each with its empty value and its part in the sync:
//   'records'  a collection; every element carries a `_sync` stamp, and
//              every deletion from it leaves a tombstone while sync is on
//   'block'    a singleton block with a clock of its own in `_rev` and its
//              keys' clocks in `_fieldRev`
//   null       bookkeeping that loading rebuilds when it is missing
// `local` marks the sync's own bookkeeping (the tombstones and the clocks of
// the blocks): it is kept in the vault and merged by the sync, but it is no
// collection, and a backup leaves it out. `digest` is the field's key in the
// content digest that the sync compares and keeps as its last synced hash
// (a stored value: a key never changes); a field without one is not part of
// the content.
// A field's value is of the kind of its empty value: a list for [], a plain
// object for {} and null. Everything else in `state` is transient. A new
// collection is one more line here: saving, loading, locking, the backup,
// the sync and the wipe for a lost sync all go through this list.
export const VAULT_SCHEMA = _vaultFreezeSchema([
  { field: 'config', empty: null, sync: 'block', digest: 'cfg' },
  { field: 'clients', empty: [], sync: 'records', digest: 'c' },
  { field: 'invoices', empty: [], sync: 'records', digest: 'i' },
  { field: 'services', empty: [], sync: 'records', digest: 's' },
  { field: 'accounts', empty: [], sync: 'records', digest: 'a' },
  { field: 'journal', empty: [], sync: 'records', digest: 'j' },
  { field: 'openings', empty: null, sync: 'block', digest: 'o' },
  { field: 'budget', empty: {}, sync: 'block', digest: 'b' },
  { field: 'journalMeta', empty: null, sync: null, digest: 'm' }, // { seq, reg }
  { field: '_tombstones', empty: [], sync: null, local: true, digest: 't' },
  { field: '_rev', empty: {}, sync: null, local: true },
]);

export const VAULT_FIELDS = Object.freeze(VAULT_SCHEMA.map((f) => f.field));

export const _STATE_COLLECTIONS = Object.freeze(VAULT_SCHEMA.filter((f) => f.sync === 'records').map((f) => f.field));

// The singleton blocks, each with its clock in `_rev`.
export const _STATE_BLOCKS = Object.freeze(VAULT_SCHEMA.filter((f) => f.sync === 'block').map((f) => f.field));

// The user's data: every field but the sync's bookkeeping, in the record's
// order; what a backup holds and a restore replaces.
export const VAULT_DATA_FIELDS = Object.freeze(VAULT_SCHEMA.filter((f) => !f.local).map((f) => f.field));

function _vaultFreezeSchema(entries) {
  for (const entry of entries) {
    if (entry.empty !== null) Object.freeze(entry.empty);
    Object.freeze(entry);
  }
  return Object.freeze(entries);
}

function _vaultSchemaOf(field) {
  return VAULT_SCHEMA.find((f) => f.field === field) || null;
}

// The empty value of a vault field: a fresh value on every call, so that no
// two records share one list.
export function vaultEmptyValue(field) {
  const entry = _vaultSchemaOf(field);
  if (!entry || entry.empty === null) return null;
  return Array.isArray(entry.empty) ? [] : {};
}

// True when `value` is of the field's kind (a list, or a plain object).
function vaultFieldFits(field, value) {
  const entry = _vaultSchemaOf(field);
  if (!entry) return false;
  if (Array.isArray(entry.empty)) return Array.isArray(value);
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

// The value a record holds for a field: the given one when it is of the
// field's kind, else the empty value.
export function vaultFieldValue(field, value) {
  return vaultFieldFits(field, value) ? value : vaultEmptyValue(field);
}

// Every vault field of `st` set to its empty value.
export function emptyVaultInto(st) {
  for (const { field } of VAULT_SCHEMA) st[field] = vaultEmptyValue(field);
  return st;
}

// The vault record of `st`, fields in order; values of the wrong kind are
// written as the empty value.
export function vaultRecordOf(st) {
  const record = {};
  for (const { field } of VAULT_SCHEMA) record[field] = vaultFieldValue(field, st[field]);
  return record;
}

// A vault record of the fields of `parts` (each computed on its own), in
// the record's order.
export function vaultInOrder(parts) {
  const record = {};
  for (const { field } of VAULT_SCHEMA) record[field] = parts[field];
  return record;
}

// The name of the first synced field of a stored record that holds a value
// of the wrong kind, or null. Such a record is damaged: taking the field for
// empty would let the next save erase what it held.
export function vaultRecordMisfit(d) {
  for (const { field, sync } of VAULT_SCHEMA) {
    if (sync && d[field] != null && !vaultFieldFits(field, d[field])) return field;
  }
  return null;
}
