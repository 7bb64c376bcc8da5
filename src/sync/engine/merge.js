// Vault merge: combines this device's vault with the copy the server holds.
//
// Pure: no screen, no network, no clock and no device id of its own. The
// caller passes the time, the device id and the invoice numbering rules in
// `deps`, so the merge renumbers exactly as the program does:
//
//   deviceId      author of the clocks the merge writes
//   wallMillis    current time in ms
//   closedPeriod  an accounting period is locked
//   isIssued(inv) the invoice's number has circulated
//   parseNumber   text -> { ns, seq, width }
//   fmtNumber     (ns, seq, width) -> text
//
// What it guarantees:
//   - no record is lost: collections are united by id, and a record leaves
//     only through a tombstone that no later edit has overtaken;
//   - the result does not depend on which side is local, and merging the
//     result with either side again changes nothing;
//   - an issued invoice is never renumbered; two issued invoices with one
//     number are reported as a conflict;
//   - the journal only grows; a register number given twice is repaired
//     without touching amounts.
//
// Clocks are hybrid clocks "millis.counter" (see the state's record shapes).
// Text comparisons throughout compare UTF-16 code units.
import { makeHlc, cmpHlc, maxHlc, nextHlc, isEmptyHlc } from '../../base/primitives.js';
import { _STATE_BLOCKS, _STATE_COLLECTIONS, vaultInOrder } from '../../base/vault-schema.js';

const EMPTY_STAMP = Object.freeze({ rev: '0.0', by: '', deleted: null });

// Merge metadata: left out of the stable serialisation and the content hash,
// so that stamping a record is not itself a change. `_fieldWas` holds, per
// field of a record, the clock the field had when this value replaced it.
const META_KEYS = new Set(['_sync', '_fieldRev', '_rev', '_fieldWas']);

// The key of a record's `_fieldRev` that holds the clock of every field not
// listed: no record field is named so.
const BASE_FIELD = '*';

// `config.sync` is this installation's own sync state (its defaults live with
// the configuration defaults). It never travels and is never merged: the
// merge leaves it out of a merged configuration and the stamping gives it no
// field clock; the caller keeps its own.
const LOCAL_CONFIG_KEYS = new Set(['sync']);

const textCmp = (a, b) => (a < b ? -1 : a > b ? 1 : 0);
const hasId = (rec) => rec && typeof rec === 'object' && rec.id !== undefined && rec.id !== null && rec.id !== '';
const isPlainObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const isNumeric = (v) => typeof v === 'number' && Number.isFinite(v);
const own = (obj, key) => Object.prototype.hasOwnProperty.call(obj, key);
const clone = (v) => (v === undefined ? undefined : structuredClone(v));

// ---------------------------------------------------------------- clocks
// makeHlc, cmpHlc, maxHlc and nextHlc are the shared primitives, offered
// here too as part of the merge's interface.

export { makeHlc, cmpHlc, maxHlc, nextHlc };

// ---------------------------------------------------------------- stamps

function stampOf(rec) {
  const s = rec && rec._sync;
  return s && typeof s === 'object' ? s : EMPTY_STAMP;
}

function tipOf(rec) {
  const s = stampOf(rec);
  return maxHlc(s.rev, s.deleted);
}

const byOf = (rec) => String(stampOf(rec).by ?? '');

export function pickWinner(a, b) {
  if (!a) return b;
  if (!b) return a;
  const c = cmpHlc(tipOf(a), tipOf(b));
  if (c !== 0) return c > 0 ? a : b;
  const by = textCmp(byOf(a), byOf(b));
  if (by !== 0) return by > 0 ? a : b;
  const id = textCmp(String(a.id ?? ''), String(b.id ?? ''));
  if (id !== 0) return id > 0 ? a : b;
  return a;
}

// ---------------------------------------------------------------- field clocks
//
// A record stamped by this version carries the clock of each field's last
// edit: `_fieldRev` lists the fields edited since, and its BASE_FIELD entry
// is the clock of all the others. Its `_sync.rev` is then the latest of them.
// A record edited by a program that keeps no field clocks has a later rev
// than all of its field clocks: each of its fields then counts as edited at
// its rev, and the whole record decides as it did before.

function fieldRevOf(rec) {
  const fr = rec && rec._fieldRev;
  if (!isPlainObject(fr) || isEmptyHlc(fr[BASE_FIELD])) return null;
  let latest = '';
  for (const v of Object.values(fr)) latest = maxHlc(latest, v);
  return cmpHlc(tipOf(rec), latest) > 0 ? null : fr;
}

function fieldClock(rec, fr, key) {
  if (!fr) return stampOf(rec).rev || '0.0';
  return own(fr, key) && !isEmptyHlc(fr[key]) ? fr[key] : fr[BASE_FIELD];
}

const contentKeys = (rec) => (isPlainObject(rec) ? Object.keys(rec).filter((k) => !META_KEYS.has(k) && rec[k] !== undefined) : []);

// Gives the fields of `rec` that differ from `before` (the record as it was
// last seen) the clock `clock`; the others keep theirs. `before` null: a new
// record, every field of which is made at `clock`. Each changed field keeps
// in `_fieldWas` the clock of the value it replaced.
export function stampFields(rec, before, clock) {
  if (!isPlainObject(before)) {
    rec._fieldRev = { [BASE_FIELD]: clock };
    delete rec._fieldWas;
    return [];
  }
  const prev = fieldRevOf(before) ? before : fieldRevOf(rec) ? rec : null;
  const prevFr = prev ? prev._fieldRev : null;
  const prevRev = maxHlc(stampOf(before).rev, stampOf(rec).rev) || '0.0';
  const fr = prevFr ? { ...prevFr } : { [BASE_FIELD]: prevRev };
  const wasSrc = prev ? prev._fieldWas : null;
  const was = isPlainObject(wasSrc) ? { ...wasSrc } : {};
  const changed = [];
  const keys = new Set([...contentKeys(before), ...contentKeys(rec)]);
  for (const key of keys) {
    if (writeStable(rec[key]) === writeStable(before[key])) continue;
    was[key] = prevFr ? fieldClock(prev, prevFr, key) : prevRev;
    fr[key] = clock;
    changed.push(key);
  }
  rec._fieldRev = fr;
  if (Object.keys(was).length) rec._fieldWas = was;
  return changed;
}

// Gives the named fields of a record the clock of its new stamp, when it
// keeps field clocks (a repair made by the merge).
function touchFields(rec, keys, clock, hadFields) {
  if (!hadFields) return;
  const fr = { ...rec._fieldRev };
  for (const key of keys) fr[key] = clock;
  rec._fieldRev = fr;
}

const clocksText = (rec) => writeMeta(rec._fieldRev) + '|' + writeMeta(rec._fieldWas);
const writeMeta = (m) =>
  isPlainObject(m)
    ? Object.keys(m)
        .sort()
        .map((k) => k + '=' + m[k])
        .join(',')
    : '';
const sameClocks = (a, b) => clocksText(a) === clocksText(b);

// One record from two versions of it, field by field: of each field the
// later edit wins; on equal clocks the version pickWinner prefers. A field
// the later edit removed stays removed. `changedTwice` collects the fields
// whose winning edit was made without knowing the losing one.
function mergeRecord(a, b, changedTwice) {
  const w = pickWinner(a, b);
  const other = w === a ? b : a;
  const fw = fieldRevOf(w);
  const fo = fieldRevOf(other);
  // Without field clocks on either side the later version wins whole. The
  // same content with other clocks is merged all the same: each side keeping
  // its own clocks here, the two would decide later edits differently.
  if (!fw && !fo) return w;
  if (writeStable(a) === writeStable(b) && sameClocks(a, b)) return w;
  const out = {};
  const fr = {};
  const was = {};
  const bw = fw ? fw[BASE_FIELD] : stampOf(w).rev || '0.0';
  const bo = fo ? fo[BASE_FIELD] : stampOf(other).rev || '0.0';
  const base = cmpHlc(bw, bo) <= 0 ? bw : bo;
  const keys = [...contentKeys(w), ...contentKeys(other)];
  for (const fr0 of [fw, fo]) if (fr0) for (const k of Object.keys(fr0)) if (k !== BASE_FIELD) keys.push(k);
  const twice = [];
  for (const key of new Set(keys)) {
    const cw = fieldClock(w, fw, key);
    const co = fieldClock(other, fo, key);
    const c = cmpHlc(cw, co);
    const from = c >= 0 ? w : other;
    const loser = from === w ? other : w;
    if (from[key] !== undefined) out[key] = clone(from[key]);
    const clock = c >= 0 ? cw : co;
    if (cmpHlc(clock, base) !== 0) fr[key] = clock;
    const fromWas = isPlainObject(from._fieldWas) ? from._fieldWas[key] : undefined;
    if (!isEmptyHlc(fromWas)) was[key] = fromWas;
    // Changed on two devices: the loser's own edit of this field (a field
    // clock of its own) is later than the clock the winner's edit replaced.
    const loserFr = loser === w ? fw : fo;
    if (
      c !== 0 &&
      loserFr &&
      own(loserFr, key) &&
      !isEmptyHlc(fromWas) &&
      cmpHlc(fromWas, loserFr[key]) < 0 &&
      writeStable(from[key]) !== writeStable(loser[key])
    ) {
      twice.push(key);
    }
  }
  // Kept in the winner's order of keys, then the other's.
  const ordered = {};
  for (const key of [...Object.keys(w), ...Object.keys(other)]) {
    if (META_KEYS.has(key) || own(ordered, key) || !own(out, key)) continue;
    ordered[key] = out[key];
  }
  ordered._sync = clone(stampOf(w));
  ordered._fieldRev = { [BASE_FIELD]: base, ...fr };
  if (Object.keys(was).length) ordered._fieldWas = was;
  if (twice.length && changedTwice) changedTwice.push({ id: w.id, fields: twice.sort(textCmp) });
  return ordered;
}

// ---- work in steps
//
// The merge of a large vault is written as generators that yield after
// each record: run to their end at once (`runSteps`) they are the merge
// itself; run by `runStepsInSlices` they give the window a turn whenever a
// slice is due. Both run the very same steps, so their results are the same.

function runSteps(gen) {
  for (;;) {
    const r = gen.next();
    if (r.done) return r.value;
  }
}

async function runStepsInSlices(gen, slice) {
  for (;;) {
    const r = gen.next();
    if (r.done) return r.value;
    if (slice.due()) await slice.pause();
  }
}

// The lists are taken as they are when the steps begin.
function* uniteByIdSteps(aList, bList, changedTwice) {
  const byId = new Map();
  for (const list of [aList, bList]) {
    if (!Array.isArray(list)) continue;
    for (const rec of list.slice()) {
      if (!hasId(rec)) continue;
      const key = String(rec.id);
      const cur = byId.get(key);
      byId.set(key, cur ? mergeRecord(cur, rec, changedTwice) : rec);
      yield;
    }
  }
  return byId;
}

function* mergeByIdSteps(aList, bList, changedTwice) {
  const byId = yield* uniteByIdSteps(aList, bList, changedTwice);
  return [...byId.entries()].sort((x, y) => textCmp(x[0], y[0])).map((e) => e[1]);
}

export function mergeById(aList, bList, changedTwice) {
  return runSteps(mergeByIdSteps(aList, bList, changedTwice));
}

const textOf = (v) => (v === undefined || v === null ? '' : String(v));

function journalOrder(x, y) {
  return textCmp(textOf(x.date), textOf(y.date)) || textCmp(textOf(x.createdAt), textOf(y.createdAt)) || textCmp(String(x.id), String(y.id));
}

function* mergeJournalSteps(aList, bList, changedTwice) {
  const byId = yield* uniteByIdSteps(aList, bList, changedTwice);
  return [...byId.values()].sort(journalOrder);
}

// Chronological, never by the register number, which a merge may change.
export function mergeJournal(aList, bList, changedTwice) {
  return runSteps(mergeJournalSteps(aList, bList, changedTwice));
}

// ---------------------------------------------------------------- journal numbering

// On a key whose numbers differ the larger one wins: a repair only ever moves
// a number up, so the result does not depend on the order of the sides and a
// repaired number is not undone by a side that has not seen the repair yet.
function uniteReg(aReg, bReg) {
  const out = {};
  for (const reg of [aReg, bReg]) {
    if (!isPlainObject(reg)) continue;
    for (const [key, value] of Object.entries(reg)) {
      if (!own(out, key)) {
        out[key] = value;
        continue;
      }
      const cur = out[key];
      if (isNumeric(value) && isNumeric(cur)) {
        if (value > cur) out[key] = value;
      } else if (isNumeric(value) !== isNumeric(cur)) {
        if (isNumeric(value)) out[key] = value;
      } else if (stableStringify(value) > stableStringify(cur)) {
        out[key] = value;
      }
    }
  }
  const sorted = {};
  for (const key of Object.keys(out).sort(textCmp)) sorted[key] = out[key];
  return sorted;
}

export function mergeJournalMeta(aMeta, bMeta, journal) {
  const a = isPlainObject(aMeta) ? aMeta : {};
  const b = isPlainObject(bMeta) ? bMeta : {};
  const reg = uniteReg(a.reg, b.reg);
  let seq = 0;
  for (const v of [a.seq, b.seq]) if (isNumeric(v) && v > seq) seq = v;
  for (const e of Array.isArray(journal) ? journal : []) if (e && isNumeric(e.n) && e.n > seq) seq = e.n;
  for (const v of Object.values(reg)) if (isNumeric(v) && v > seq) seq = v;
  const out = {};
  for (const side of [a, b]) {
    for (const [key, value] of Object.entries(side)) if (key !== 'seq' && key !== 'reg') out[key] = clone(value);
  }
  out.seq = seq;
  out.reg = reg;
  return out;
}

// A new stamp for a repair the merge made to the named fields.
function restamp(rec, deps, keys) {
  const s = stampOf(rec);
  const hadFields = Boolean(fieldRevOf(rec));
  rec._sync = { rev: nextHlc(tipOf(rec), deps.wallMillis), by: deps.deviceId, deleted: s.deleted ?? null };
  touchFields(rec, keys, rec._sync.rev, hadFields);
}

// Repairs register numbers that two devices gave to different entries.
// Stored entries (`n`) first: of a group sharing one number the earliest
// entry keeps it. Then derived entries (`meta.reg`): a stored entry keeps its
// number against a derived one, and of two derived entries the smaller id
// keeps it. Every other one takes the next free number above the high-water
// mark. Changes the entries and `meta.reg` in place; amounts are never
// touched.
export function resolveJournalNumbers(journal, meta, deps) {
  const entries = Array.isArray(journal) ? journal : [];
  const reg = meta && isPlainObject(meta.reg) ? meta.reg : null;
  let mark = meta && isNumeric(meta.seq) ? meta.seq : 0;
  const taken = new Set();
  const groups = new Map();
  for (const e of entries) {
    if (!e || !isNumeric(e.n)) continue;
    if (e.n > mark) mark = e.n;
    taken.add(e.n);
    if (!groups.has(e.n)) groups.set(e.n, []);
    groups.get(e.n).push(e);
  }
  if (reg) {
    for (const v of Object.values(reg)) {
      if (!isNumeric(v)) continue;
      taken.add(v);
      if (v > mark) mark = v;
    }
  }
  const nextFree = () => {
    let n = mark + 1;
    while (taken.has(n)) n += 1;
    mark = n;
    taken.add(n);
    return n;
  };

  for (const group of groups.values()) {
    if (new Set(group.map((e) => String(e.id))).size < 2) continue;
    const ranked = group.slice().sort(journalOrder);
    for (const e of ranked.slice(1)) {
      const from = e.n;
      e.n = nextFree();
      e._renumberedFromN = from;
      restamp(e, deps, ['n', '_renumberedFromN']);
    }
  }

  if (reg) {
    const owned = new Set();
    for (const e of entries) if (e && isNumeric(e.n)) owned.add(e.n);
    for (const key of Object.keys(reg).sort(textCmp)) {
      const v = reg[key];
      if (!isNumeric(v)) continue;
      if (owned.has(v)) reg[key] = nextFree();
      owned.add(reg[key]);
    }
  }
}

// ---------------------------------------------------------------- tombstones

export function mergeTombstones(aTombs, bTombs) {
  const byId = new Map();
  for (const list of [aTombs, bTombs]) {
    if (!Array.isArray(list)) continue;
    for (const t of list) {
      if (!hasId(t)) continue;
      const deleted = (t._sync && t._sync.deleted) || t.deleted;
      if (isEmptyHlc(deleted)) continue;
      const id = String(t.id);
      const entry = { id, coll: t.coll, deleted, by: String((t._sync ? t._sync.by : t.by) ?? '') };
      const cur = byId.get(id);
      if (cur) {
        // On equal deletion clocks the greater author (then collection)
        // wins, so that the result does not depend on which side is local.
        const c = cmpHlc(deleted, cur.deleted) || textCmp(entry.by, cur.by) || textCmp(textOf(entry.coll), textOf(cur.coll));
        if (c <= 0) continue;
        if (!entry.coll) entry.coll = cur.coll;
      }
      byId.set(id, entry);
    }
  }
  return byId;
}

function isLive(rec, tombs) {
  if (!hasId(rec)) return false;
  const t = tombs.get(String(rec.id));
  if (!t) return true;
  const rev = rec._sync && !isEmptyHlc(rec._sync.rev) ? rec._sync.rev : '0.0';
  return cmpHlc(rev, t.deleted) > 0;
}

// ---------------------------------------------------------------- keyed blocks

function uniteEntries(aVal, bVal, favour) {
  const out = clone(aVal);
  for (const [key, value] of Object.entries(bVal)) {
    if (!own(out, key)) {
      out[key] = clone(value);
      continue;
    }
    const sa = stableStringify(out[key]);
    const sb = stableStringify(value);
    if (sa === sb) continue;
    if (favour > 0 || (favour === 0 && sb > sa)) out[key] = clone(value);
  }
  return out;
}

export function mergeKeyed(aObj, bObj, aRev, bRev, atomic, deep) {
  const a = isPlainObject(aObj) ? aObj : {};
  const b = isPlainObject(bObj) ? bObj : {};
  if (atomic) {
    const c = cmpHlc(bRev, aRev);
    if (c > 0) return clone(b);
    if (c < 0) return clone(a);
    return clone(stableStringify(b) > stableStringify(a) ? b : a);
  }
  const out = clone(a);
  delete out._fieldRev;
  const aField = isPlainObject(a._fieldRev) ? a._fieldRev : {};
  const bField = isPlainObject(b._fieldRev) ? b._fieldRev : {};
  const fieldRev = { ...aField };
  for (const [key, bVal] of Object.entries(b)) {
    if (key === '_fieldRev') continue;
    const ar = isEmptyHlc(aField[key]) ? aRev : aField[key];
    const br = isEmptyHlc(bField[key]) ? bRev : bField[key];
    if (!own(out, key)) {
      out[key] = clone(bVal);
      const clock = isEmptyHlc(br) ? ar : br;
      if (!isEmptyHlc(clock)) fieldRev[key] = clock;
      continue;
    }
    const favour = cmpHlc(br, ar);
    if (deep && isPlainObject(out[key]) && isPlainObject(bVal)) {
      out[key] = uniteEntries(out[key], bVal, favour);
    } else if (favour > 0) {
      out[key] = clone(bVal);
    } else if (favour === 0) {
      const sb = stableStringify(bVal);
      if (sb > stableStringify(out[key])) out[key] = clone(bVal);
    }
    const later = maxHlc(ar, br);
    if (!isEmptyHlc(later)) fieldRev[key] = later;
  }
  if (Object.keys(fieldRev).length) out._fieldRev = fieldRev;
  return out;
}

// Two devices that change different settings keep both changes.
export function mergeConfig(aCfg, bCfg, aRev, bRev) {
  const strip = (cfg) => {
    if (!isPlainObject(cfg)) return cfg;
    const out = { ...cfg };
    for (const key of LOCAL_CONFIG_KEYS) delete out[key];
    if (isPlainObject(cfg._fieldRev)) {
      out._fieldRev = { ...cfg._fieldRev };
      for (const key of LOCAL_CONFIG_KEYS) delete out._fieldRev[key];
    }
    return out;
  };
  return mergeKeyed(strip(aCfg), strip(bCfg), aRev, bRev, false, false);
}

// ---------------------------------------------------------------- serialisation and hash

function writeStable(value) {
  if (value === null || value === undefined || typeof value === 'function' || typeof value === 'symbol') return 'null';
  if (Array.isArray(value)) {
    let out = '[';
    for (let i = 0; i < value.length; i++) out += (i ? ',' : '') + writeStable(value[i]);
    return out + ']';
  }
  if (typeof value === 'object') {
    let out = '{';
    let first = true;
    for (const key of Object.keys(value).sort()) {
      if (META_KEYS.has(key)) continue;
      const v = value[key];
      // Like JSON: a member without a value is not written, so a record reads
      // the same before and after a save.
      if (v === undefined || typeof v === 'function' || typeof v === 'symbol') continue;
      out += (first ? '' : ',') + JSON.stringify(key) + ':' + writeStable(v);
      first = false;
    }
    return out + '}';
  }
  return JSON.stringify(value) ?? 'null';
}

// The content of a value as text: object keys sorted, merge clocks left out.
export function stableStringify(value) {
  return writeStable(value);
}

// djb2 over the UTF-16 code units of the stable serialisation, base 36.
export function hashContent(value) {
  const text = stableStringify(value);
  let h = 5381;
  for (let i = 0; i < text.length; i++) h = (Math.imul(h, 33) + text.charCodeAt(i)) | 0;
  return (h >>> 0).toString(36);
}

// ---------------------------------------------------------------- invoice numbering

const trimmedNumber = (inv) => {
  if (!inv || inv.number === undefined || inv.number === null) return '';
  return String(inv.number).trim();
};

const isSealed = (inv) => (inv._seal !== undefined && inv._seal !== null) || (inv.seal !== undefined && inv.seal !== null);

// Issued before not issued, sealed before unsealed, then the earlier tip, the
// smaller author and the smaller id.
function invoiceRank(deps) {
  return (x, y) => {
    const ix = deps.isIssued(x) ? 0 : 1;
    const iy = deps.isIssued(y) ? 0 : 1;
    if (ix !== iy) return ix - iy;
    const sx = isSealed(x) ? 0 : 1;
    const sy = isSealed(y) ? 0 : 1;
    if (sx !== sy) return sx - sy;
    return cmpHlc(tipOf(x), tipOf(y)) || textCmp(byOf(x), byOf(y)) || textCmp(String(x.id), String(y.id));
  };
}

// Resolves invoices that share one number (in place). Returns the report
// lists { renumbered: [{ id, from, to }], conflicts: [{ number, ids }] }.
export function resolveInvoiceNumbers(invoices, deps) {
  const renumbered = [];
  const conflicts = [];
  const list = Array.isArray(invoices) ? invoices : [];
  const groups = new Map();
  const taken = new Set();
  const highest = new Map();
  for (const inv of list) {
    const num = trimmedNumber(inv);
    if (!num) continue;
    if (!groups.has(num)) groups.set(num, []);
    groups.get(num).push(inv);
    taken.add(num);
    const p = deps.parseNumber(num);
    if (p && isNumeric(p.seq) && (!highest.has(p.ns) || p.seq > highest.get(p.ns))) highest.set(p.ns, p.seq);
  }

  const changed = new Map();
  for (const [num, group] of groups) {
    if (group.length < 2) continue;
    const conflict = () => conflicts.push({ number: num, ids: group.map((inv) => inv.id) });
    if (group.filter((inv) => deps.isIssued(inv)).length >= 2) {
      conflict();
      continue;
    }
    const ranked = group.slice().sort(invoiceRank(deps));
    if (ranked.slice(1).some((inv) => deps.isIssued(inv))) {
      conflict();
      continue;
    }
    for (const inv of ranked.slice(1)) {
      const p = deps.parseNumber(num) || { ns: num, seq: NaN, width: 0 };
      const ns = p.ns ?? num;
      const width = p.width || 0;
      let seq = (highest.get(ns) ?? 0) + 1;
      let text = deps.fmtNumber(ns, seq, width);
      while (taken.has(String(text).trim())) {
        seq += 1;
        text = deps.fmtNumber(ns, seq, width);
      }
      highest.set(ns, seq);
      taken.add(String(text).trim());
      const from = inv.number;
      inv._renumberedFrom = from;
      inv.number = text;
      inv._numberProvisional = false;
      restamp(inv, deps, ['number', '_renumberedFrom', '_numberProvisional']);
      changed.set(String(inv.id), text);
      renumbered.push({ id: inv.id, from, to: text });
    }
  }

  if (changed.size) {
    for (const inv of list) {
      if (!inv || inv.kind !== 'credit_note' || inv.relatedInvoiceId === undefined || inv.relatedInvoiceId === null) continue;
      const to = changed.get(String(inv.relatedInvoiceId));
      if (to === undefined || inv.relatedInvoiceNumber === to) continue;
      inv.relatedInvoiceNumber = to;
      // The credit note changed too: its new clock makes the change win on
      // every device, or a side that has not seen it would bring back the
      // old number on equal clocks.
      restamp(inv, deps, ['relatedInvoiceNumber']);
    }
  }
  return { renumbered, conflicts };
}

// ---------------------------------------------------------------- the vault

const revOf = (vault, block) => (vault && isPlainObject(vault._rev) ? vault._rev[block] : undefined);

export function mergeVaults(local, remote, deps) {
  return runSteps(mergeVaultsSteps(local, remote, deps));
}

// mergeVaults, giving the window a turn whenever `slice` ({ due, pause })
// says one is due. The lists of both sides are taken as they are when it
// begins; the records themselves are read as their turn comes, so the
// caller keeps them from changing meanwhile or merges again.
export function mergeVaultsInSlices(local, remote, deps, slice) {
  return runStepsInSlices(mergeVaultsSteps(local, remote, deps), slice);
}

function* mergeVaultsSteps(local, remote, deps) {
  const L = local || {};
  const R = remote || {};
  const tombs = mergeTombstones(L._tombstones, R._tombstones);
  function* live(list) {
    const out = [];
    for (const rec of list) {
      if (isLive(rec, tombs)) out.push(clone(rec));
      yield;
    }
    return out;
  }

  // The journal merges in its order of dates, every other collection by id.
  const collections = {};
  const changedTwice = [];
  for (const coll of _STATE_COLLECTIONS) {
    const twice = [];
    collections[coll] = yield* live(yield* (coll === 'journal' ? mergeJournalSteps : mergeByIdSteps)(L[coll], R[coll], twice));
    const kept = new Set(collections[coll].map((rec) => String(rec.id)));
    for (const c of twice) if (kept.has(String(c.id))) changedTwice.push({ coll, id: c.id, fields: c.fields });
  }
  const { invoices, journal } = collections;
  const report = resolveInvoiceNumbers(invoices, deps);
  report.changedTwice = changedTwice;

  const provisional = mergeJournalMeta(L.journalMeta, R.journalMeta, journal);
  resolveJournalNumbers(journal, provisional, deps);
  const journalMeta = mergeJournalMeta(provisional, null, journal);

  const closed = !!deps.closedPeriod;
  const openings = mergeKeyed(L.openings, R.openings, revOf(L, 'openings'), revOf(R, 'openings'), closed, !closed);
  const budget = mergeKeyed(L.budget, R.budget, revOf(L, 'budget'), revOf(R, 'budget'), false, true);
  // A vault without a configuration on either side stays without one.
  const config = isPlainObject(L.config) || isPlainObject(R.config) ? mergeConfig(L.config, R.config, revOf(L, 'config'), revOf(R, 'config')) : null;

  const _tombstones = [...tombs.values()]
    .sort((x, y) => textCmp(x.id, y.id))
    .map((t) => ({ id: t.id, coll: t.coll, _sync: { rev: '0.0', by: t.by || '', deleted: t.deleted } }));

  const _rev = {};
  const revKeys = new Set([...Object.keys(isPlainObject(L._rev) ? L._rev : {}), ...Object.keys(isPlainObject(R._rev) ? R._rev : {})]);
  for (const key of [...revKeys].sort(textCmp)) _rev[key] = maxHlc(revOf(L, key), revOf(R, key));

  const merged = vaultInOrder({ ...collections, config, openings, budget, journalMeta, _tombstones, _rev });
  return { merged, report };
}

// ---------------------------------------------------------------- change stamping

function hashCollections(collections, prevSnap, stamp) {
  const snapshot = {};
  let changed = 0;
  for (const [coll, list] of Object.entries(collections || {})) {
    const hashes = {};
    snapshot[coll] = hashes;
    if (!Array.isArray(list)) continue;
    const prev = prevSnap && isPlainObject(prevSnap[coll]) ? prevSnap[coll] : {};
    for (const rec of list) {
      if (!hasId(rec)) continue;
      const id = String(rec.id);
      const h = hashContent(rec);
      hashes[id] = h;
      if (stamp && prev[id] !== h) {
        const clock = nextHlc(stampOf(rec).rev, stamp.wallMillis);
        const before = stamp.before ? stamp.before(coll, id) : null;
        stampFields(rec, before, clock);
        rec._sync = { rev: clock, by: stamp.deviceId, deleted: null };
        changed += 1;
      }
    }
  }
  return { snapshot, changed };
}

// Gives every record whose content changed since `prevSnap` a new stamp. A
// record missing from the data is not a deletion: only an explicit deletion
// leaves a tombstone.
// `before(coll, id)`, when given, returns the record as it was when the
// snapshot was taken, so that only its changed fields get the new clock.
export function stampChanges(collections, prevSnap, deviceId, wallMillis, before) {
  const { snapshot, changed } = hashCollections(collections, prevSnap, { deviceId, wallMillis, before });
  return { snapshot, tombstones: [], changed };
}

export function buildSnapshot(collections) {
  return hashCollections(collections, null, null).snapshot;
}

function blockKeys(block, obj) {
  return Object.keys(obj).filter((k) => !META_KEYS.has(k) && !(block === 'config' && LOCAL_CONFIG_KEYS.has(k)));
}

function hashSingles(singletons, prevSnap, wallMillis, stamp) {
  const snapshot = {};
  const revs = {};
  let changed = 0;
  for (const block of _STATE_BLOCKS) {
    const obj = singletons ? singletons[block] : null;
    if (!isPlainObject(obj)) continue;
    const hashes = {};
    snapshot[block] = hashes;
    const prev = prevSnap && isPlainObject(prevSnap[block]) ? prevSnap[block] : {};
    let latest = '';
    for (const key of blockKeys(block, obj)) {
      const h = hashContent(obj[key]);
      hashes[key] = h;
      if (stamp && prev[key] !== h) {
        if (!isPlainObject(obj._fieldRev)) obj._fieldRev = {};
        obj._fieldRev[key] = nextHlc(obj._fieldRev[key], wallMillis);
        changed += 1;
      }
      if (isPlainObject(obj._fieldRev)) latest = maxHlc(latest, obj._fieldRev[key]);
    }
    if (stamp && !isEmptyHlc(latest)) revs[block] = latest;
  }
  return { snapshot, revs, changed };
}

// Gives every key of `config`, `openings` and `budget` whose value changed
// since `prevSnap` a new field clock. `revs` holds each block's clock, the
// latest field clock of its keys; the caller raises `_rev` to it.
export function stampSingletons(singletons, prevSnap, wallMillis) {
  return hashSingles(singletons, prevSnap, wallMillis, true);
}

export function buildSnapshotSingles(singletons) {
  return hashSingles(singletons, null, 0, false).snapshot;
}

export default {
  makeHlc,
  cmpHlc,
  maxHlc,
  nextHlc,
  pickWinner,
  mergeById,
  mergeJournal,
  mergeJournalMeta,
  mergeKeyed,
  mergeConfig,
  mergeTombstones,
  resolveInvoiceNumbers,
  resolveJournalNumbers,
  mergeVaults,
  mergeVaultsInSlices,
  stampFields,
  hashContent,
  stableStringify,
  stampChanges,
  buildSnapshot,
  stampSingletons,
  buildSnapshotSingles,
};
