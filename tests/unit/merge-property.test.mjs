// Generated pairs of vaults: two devices start from one vault, each edits,
// adds and deletes on its own and stamps its edits under its own device id.
// Whichever side is local, the merge gives the same content, merging the
// result with either side again changes nothing, and nothing is lost.
//
// Seeded: a failure names its seed; MERGE_SEED=<n> reruns exactly that pair.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  mergeVaults, mergeVaultsInSlices, stableStringify, stampChanges, stampSingletons, buildSnapshot, buildSnapshotSingles, maxHlc, nextHlc,
} from '../../src/sync/engine/merge.js';

function parseNumber(text) {
  const t = String(text).replace(/\s+$/, '');
  const m = /^(.*?)(\d+)$/.exec(t);
  return m ? { ns: m[1], seq: Number(m[2]), width: m[2].length } : { ns: t, seq: NaN, width: 0 };
}
const fmtNumber = (ns, seq, width) => ns + (width ? String(seq).padStart(width, '0') : String(seq));
const isIssued = (inv) => !!inv._issuedNumber || inv._numberProvisional === false || !!inv.importSource;

function rng(seed) {
  let s = seed >>> 0;
  const next = () => {
    s = (s + 0x6d2b79f5) >>> 0;
    let t = s;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  const int = (lo, hi) => lo + Math.floor(next() * (hi - lo + 1));
  const pick = (list) => list[int(0, list.length - 1)];
  const chance = (p) => next() < p;
  const hex = () => Array.from({ length: 32 }, () => '0123456789abcdef'[int(0, 15)]).join('');
  return { int, pick, chance, hex };
}

const COLLS = ['clients', 'invoices', 'services', 'accounts', 'journal'];
const ACCOUNT_NUMBERS = ['1000', '1020', '1100', '2200', '3400', '4000', '5000', '6000', '6500'];
const pad = (n, w) => String(n).padStart(w, '0');
const date = (r) => `2026-${pad(r.int(1, 12), 2)}-${pad(r.int(1, 28), 2)}`;

function baseVault(r) {
  const clients = Array.from({ length: r.int(2, 6) }, (_, i) => ({ id: `cl-${i}`, name: `Cliente ${i}`, city: 'Lugano' }));
  const services = Array.from({ length: r.int(1, 4) }, (_, i) => ({ id: `svc_${i}`, name: `Servizio ${i}`, unitPrice: 10 * i }));
  const accounts = ACCOUNT_NUMBERS.slice(0, r.int(2, 6)).map((number) => ({ id: `acct-${number}`, number, name: `Conto ${number}` }));
  const invoices = [];
  const nInv = r.int(2, 8);
  for (let i = 1; i <= nInv; i++) {
    const number = `F-2026-${pad(i, 4)}`;
    const inv = { id: `inv-${i}`, number, clientId: r.pick(clients).id, total: r.int(1, 900), status: 'open' };
    if (r.chance(0.7)) inv._issuedNumber = number; else inv._numberProvisional = true;
    invoices.push(inv);
  }
  invoices.push({ id: 'cn-1', kind: 'credit_note', number: 'NC-2026-0001', _issuedNumber: 'NC-2026-0001',
    relatedInvoiceId: 'inv-1', relatedInvoiceNumber: 'F-2026-0001' });
  const journal = [];
  const reg = {};
  let seq = 0;
  for (let i = 0; i < r.int(1, 5); i++) {
    journal.push({ id: `je-${i}`, date: date(r), createdAt: `2026-01-01T0${i}:00`, n: ++seq,
      lines: [{ account: '1020', debit: 10 * (i + 1) }, { account: '3400', credit: 10 * (i + 1) }], source: 'manual' });
  }
  for (const inv of invoices) if (r.chance(0.5)) reg[`drv-inv-${inv.id}`] = ++seq;
  return {
    config: { name: 'Muster AG', vatRate: 8.1, paymentDays: 30, iban: 'CH9300762011623852957', invoicePrefix: 'F' },
    clients, invoices, services, accounts, journal,
    openings: r.chance(0.7) ? { date: '2026-01-01', balances: { 1020: 1000, 1000: 50 } } : null,
    budget: r.chance(0.7) ? { 2026: { 3400: 5000, 6000: 1200 }, 2027: { 3400: 5500 } } : {},
    journalMeta: { seq, reg },
    _tombstones: [],
    _rev: {},
  };
}

const singlesOf = (v) => ({ config: v.config, openings: v.openings, budget: v.budget });
const collectionsOf = (v) => Object.fromEntries(COLLS.map((c) => [c, v[c]]));

// What the sync does before a pass: stamp the changed records and keys, and
// raise the block clocks.
function stampSide(v, snaps, deviceId, wall) {
  stampChanges(collectionsOf(v), snaps.records, deviceId, wall);
  const { revs } = stampSingletons(singlesOf(v), snaps.singles, wall);
  for (const [block, clock] of Object.entries(revs)) v._rev[block] = maxHlc(v._rev[block], clock);
}

function highestInvoice(v, ns) {
  let max = 0;
  for (const inv of v.invoices) {
    const p = parseNumber(inv.number);
    if (p.ns === ns && p.seq > max) max = p.seq;
  }
  return max;
}

// One device's session: random edits, additions and deletions.
function editSide(v, r, side, deviceId, wall) {
  const ops = r.int(1, 10);
  for (let k = 0; k < ops; k++) {
    const op = r.int(0, 11);
    if (op <= 2) {
      const coll = r.pick(COLLS);
      if (!v[coll].length) continue;
      const rec = r.pick(v[coll]);
      if (coll === 'journal') rec.memo = `${side}-${r.int(0, 99)}`;
      else if (coll === 'invoices') rec.total = r.int(1, 900);
      else rec.name = `${side}-${r.int(0, 99)}`;
    } else if (op === 3) {
      const coll = r.pick(COLLS);
      if (!v[coll].length) continue;
      const i = r.int(0, v[coll].length - 1);
      const rec = v[coll][i];
      const rev = rec._sync ? rec._sync.rev : '0.0';
      v._tombstones.push({ id: rec.id, coll, _sync: { rev, by: deviceId, deleted: nextHlc(rev, wall) } });
      v[coll].splice(i, 1);
    } else if (op === 4) {
      v.clients.push({ id: `${side}-cl-${k}`, name: `Nuovo ${side}${k}` });
    } else if (op === 5) {
      // Both devices may add the same account: same id, other content.
      const number = r.pick(ACCOUNT_NUMBERS);
      if (!v.accounts.some((a) => a.id === `acct-${number}`)) v.accounts.push({ id: `acct-${number}`, number, name: `${side} ${number}` });
    } else if (op === 6) {
      // The next number of the series on this device: the other device takes
      // the same one.
      const number = `F-2026-${pad(highestInvoice(v, 'F-2026-') + 1, 4)}`;
      const inv = { id: `${side}-inv-${k}`, number, total: r.int(1, 900) };
      if (r.chance(0.5)) inv._issuedNumber = number; else inv._numberProvisional = true;
      v.invoices.push(inv);
      if (r.chance(0.4)) {
        v.invoices.push({ id: `${side}-cn-${k}`, kind: 'credit_note', number: `NC-${side}-${k}`, _numberProvisional: true,
          relatedInvoiceId: inv.id, relatedInvoiceNumber: number });
      }
    } else if (op === 7) {
      const n = ++v.journalMeta.seq;
      v.journal.push({ id: `${side}-je-${k}`, date: date(r), createdAt: `2026-06-01T${pad(k, 2)}:00`, n,
        lines: [{ account: '1020', debit: 5 }, { account: '3400', credit: 5 }], source: 'manual' });
    } else if (op === 8) {
      v.journalMeta.reg[`drv-pay-${side}-${k}`] = ++v.journalMeta.seq;
    } else if (op === 9) {
      v.config[r.pick(['name', 'vatRate', 'paymentDays', `note${r.int(0, 2)}`])] = `${side}-${r.int(0, 9)}`;
    } else if (op === 10) {
      const year = r.pick(['2026', '2027', '2028']);
      v.budget[year] = { ...(v.budget[year] || {}), [r.pick(['3400', '4000', '6000'])]: r.int(0, 9999) };
    } else {
      if (!v.openings) v.openings = { date: '2026-01-01', balances: {} };
      v.openings.balances = { ...v.openings.balances, [r.pick(['1000', '1020', '1100'])]: r.int(0, 999) };
    }
  }
  stampSide(v, v._snaps, deviceId, wall);
  delete v._snaps;
}

function generatePair(seed) {
  const r = rng(seed);
  const base = baseVault(r);
  stampSide(base, { records: null, singles: null }, 'migrated', 1000);
  const snaps = { records: buildSnapshot(collectionsOf(base)), singles: buildSnapshotSingles(singlesOf(base)) };
  const devA = r.hex();
  const devB = r.hex();
  // Equal wall times on both devices happen, so that ties are exercised.
  const wallA = r.int(2000, 2003);
  const wallB = r.int(2000, 2003);
  const A = { ...structuredClone(base), _snaps: structuredClone(snaps) };
  const B = { ...structuredClone(base), _snaps: structuredClone(snaps) };
  editSide(A, r, 'A', devA, wallA);
  editSide(B, r, 'B', devB, wallB);
  const deps = { deviceId: r.hex(), wallMillis: 3000, closedPeriod: r.chance(0.3), isIssued, parseNumber, fmtNumber };
  return { A, B, deps };
}

// The content together with every record's stamp and field clocks and the
// block clocks.
function withStamps(v) {
  return JSON.stringify(v, (key, value) => {
    if (value && typeof value === 'object' && !Array.isArray(value)) {
      return Object.fromEntries(Object.keys(value).sort().map((k) => [k, value[k]]));
    }
    return value;
  });
}

function checkPair(seed) {
  const { A, B, deps } = generatePair(seed);
  const before = [stableStringify(A), stableStringify(B), withStamps(A), withStamps(B)];
  const ab = mergeVaults(A, B, deps);
  const ba = mergeVaults(B, A, deps);
  const M = ab.merged;
  assert.deepEqual([stableStringify(A), stableStringify(B), withStamps(A), withStamps(B)], before, 'inputs changed');

  assert.equal(stableStringify(ba.merged), stableStringify(M), 'merge(A, B) differs from merge(B, A)');
  assert.equal(withStamps(ba.merged), withStamps(M), 'stamps of merge(A, B) differ from merge(B, A)');
  assert.deepEqual(ba.report, ab.report);

  const later = { ...deps, wallMillis: 4000 };
  for (const [name, side] of [['A', A], ['B', B]]) {
    for (const [order, again] of [['M+' + name, mergeVaults(M, side, later)], [name + '+M', mergeVaults(side, M, later)]]) {
      assert.equal(stableStringify(again.merged), stableStringify(M), `${order} changes the merged vault`);
      assert.equal(withStamps(again.merged), withStamps(M), `${order} changes the stamps`);
      assert.deepEqual(again.report.renumbered, [], `${order} renumbers again`);
    }
  }

  // No record is lost: every id of either side is merged or has a tombstone.
  const tombIds = new Set(M._tombstones.map((t) => t.id));
  for (const coll of COLLS) {
    const ids = new Set(M[coll].map((rec) => rec.id));
    for (const side of [A, B]) {
      for (const rec of side[coll]) assert.ok(ids.has(rec.id) || tombIds.has(rec.id), `${coll} ${rec.id} lost`);
    }
  }

  // Register numbers are unique across stored and derived entries, and seq
  // is the high-water mark.
  const numbers = [...M.journal.map((e) => e.n), ...Object.values(M.journalMeta.reg)];
  assert.equal(new Set(numbers).size, numbers.length, `register numbers repeat: ${numbers}`);
  assert.equal(M.journalMeta.seq, Math.max(0, ...numbers));
  for (const side of [A, B]) assert.ok(M.journalMeta.seq >= side.journalMeta.seq);

  // Invoice numbers repeat only inside a reported conflict of issued invoices.
  const inConflict = new Set(ab.report.conflicts.flatMap((c) => c.ids));
  const seen = new Map();
  for (const inv of M.invoices) {
    const num = String(inv.number).trim();
    if (seen.has(num)) assert.ok(inConflict.has(inv.id) && inConflict.has(seen.get(num)), `number ${num} repeats`);
    seen.set(num, inv.id);
  }
  // A credit note names its invoice's current number.
  for (const inv of M.invoices) {
    if (inv.kind !== 'credit_note') continue;
    const target = M.invoices.find((i) => i.id === inv.relatedInvoiceId);
    if (target) assert.equal(inv.relatedInvoiceNumber, target.number, `credit note ${inv.id} kept an old number`);
  }
  return ab.report;
}

test('generated vault pairs merge to the same content both ways, and merging again changes nothing', () => {
  const seeds = process.env.MERGE_SEED
    ? [Number(process.env.MERGE_SEED)]
    : Array.from({ length: 300 }, (_, i) => i + 1);
  let renumbered = 0;
  let conflicts = 0;
  for (const seed of seeds) {
    let report;
    try {
      report = checkPair(seed);
    } catch (e) {
      e.message = `seed ${seed} (rerun with MERGE_SEED=${seed}): ${e.message}`;
      throw e;
    }
    renumbered += report.renumbered.length;
    conflicts += report.conflicts.length;
  }
  // The generator must actually produce the clashes the merge resolves.
  if (!process.env.MERGE_SEED) {
    assert.ok(renumbered > 0, 'no pair renumbered an invoice');
    assert.ok(conflicts > 0, 'no pair had two issued invoices with one number');
  }
});

// The merge in slices, pausing after every step, gives exactly the merge
// run at once: the same text with every key in its place, stamps and field
// clocks included, and the same report.
test('generated vault pairs merged in slices give exactly the merge run at once', async () => {
  let pauses = 0;
  const every = { due: () => true, pause: async () => { pauses += 1; } };
  const seeds = process.env.MERGE_SEED ? [Number(process.env.MERGE_SEED)] : Array.from({ length: 100 }, (_, i) => i + 1);
  for (const seed of seeds) {
    const { A, B, deps } = generatePair(seed);
    for (const [order, local, remote] of [['A+B', A, B], ['B+A', B, A]]) {
      const before = JSON.stringify([local, remote]);
      const at = pauses;
      const sliced = await mergeVaultsInSlices(structuredClone(local), structuredClone(remote), deps, every);
      const once = mergeVaults(local, remote, deps);
      assert.ok(pauses > at, `seed ${seed} ${order}: no pause`);
      assert.equal(JSON.stringify(sliced.merged), JSON.stringify(once.merged), `seed ${seed} ${order}: the merged vaults differ`);
      assert.deepEqual(sliced.report, once.report, `seed ${seed} ${order}: the reports differ`);
      assert.equal(JSON.stringify([local, remote]), before, `seed ${seed} ${order}: an input changed`);
    }
  }
});
