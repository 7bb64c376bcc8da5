// The matcher of credits to open invoices, which looks invoices up by
// reference and by amount, against a plain model that scans every invoice
// for every credit: over generated statements full of the cases where the
// two could part (several invoices of one amount, shared and alternative
// references, references in the text, part payments, amounts at the edge
// of the tolerance, other currencies, dates at the edge of the window,
// invoices matched twice), every row must be the model's, whether the
// statement is matched at once or a part at a time. And the page's
// opening of a statement, credits applied before set aside, sliced or in
// one go, gives the model's rows too.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { JSDOM } from 'jsdom';
import Camt, { isValidQrr, isValidScor, extractStructuredRefs, matchIndexSteps } from '../../src/bank/engine/camt053.js';
import { generateScorReference } from '../../src/base/primitives.js';
import { loadScripts } from '../helpers/page.mjs';
import { seededRandom as random } from '../helpers/seeded-random.mjs';

// ---- the plain model: every credit against every invoice

const TOL = 5;
const compact = (v) => (v === null || v === undefined ? '' : String(v).replace(/\s+/g, ''));
const norm = (v) => compact(v).toUpperCase();
const num = (v) => typeof v === 'number' && Number.isFinite(v);
const agree = (a, b) => Math.abs(Math.round(a * 100) - Math.round(b * 100)) <= TOL;
const days = (a, b) => {
  const ms = (d) => {
    const m = /^(\d{4})-(\d{2})-(\d{2})/.exec(typeof d === 'string' ? d : '');
    return m ? Date.UTC(Number(m[1]), Number(m[2]) - 1, Number(m[3])) : NaN;
  };
  const diff = Math.abs(ms(a) - ms(b));
  return Number.isFinite(diff) ? Math.round(diff / 86400000) : Infinity;
};
const hasRef = (c, ref) => [c.reference, c.altReference, c.scorReference].some((r) => r !== null && r !== undefined && norm(r) === ref);
const freeText = (e) => (e.referenceIsFreeText && e.reference ? e.reference : '') + ' ' + (e.description || '');

function plainMatch(entries, invoices) {
  const cands = invoices.filter(Boolean);
  const claimed = new Set();
  const rows = [];
  for (const e of entries.filter((x) => x && x.direction === 'CRDT' && num(x.amount))) {
    const row = (invoice, confidence) => rows.push({ entry: e, invoice, confidence });
    let found = null;
    let ambiguous = false;
    let viaText = false;
    let decided = false;
    if (!e.referenceIsFreeText && e.reference) {
      const hits = cands.filter((c) => hasRef(c, norm(e.reference)));
      if (hits.length >= 2) { ambiguous = true; decided = true; }
      if (hits.length === 1) { found = hits[0]; decided = true; }
    }
    if (!decided) {
      viaText = true;
      const all = [];
      for (const ref of extractStructuredRefs(freeText(e))) {
        const hit = cands.find((c) => hasRef(c, ref));
        if (hit && !all.includes(hit)) all.push(hit);
      }
      if (all.length >= 2) ambiguous = true;
      else found = all[0] || null;
    }
    if (ambiguous) { row(null, 'none'); continue; }
    const structured = !e.referenceIsFreeText && e.reference && (isValidQrr(norm(e.reference)) || isValidScor(norm(e.reference)));
    const otherRef = Boolean(structured) || (!found && extractStructuredRefs(freeText(e)).length > 0);
    if (found) {
      if (claimed.has(found)) row(found, 'partial');
      else if (found.currency && e.currency && found.currency !== e.currency) row(found, 'partial');
      else if (num(found.amount) && !agree(found.amount, e.amount)) row(found, 'partial');
      else if (viaText && otherRef) row(found, 'ref_differs');
      else { claimed.add(found); row(found, 'exact'); }
      continue;
    }
    const when = e.valueDate || e.date;
    const near = cands.filter((c) => !claimed.has(c) && c.currency === e.currency && num(c.amount) && agree(c.amount, e.amount)
      && Math.min(days(c.issueDate, when), days(c.dueDate, when)) <= 60);
    if (near.length === 1 && otherRef) row(near[0], 'ref_differs');
    else if (near.length === 1) { claimed.add(near[0]); row(near[0], 'amount'); }
    else if (near.length > 1) {
      const name = e.payer && e.payer.name ? String(e.payer.name).trim().toLowerCase() : '';
      const named = name.length >= 3 ? near.find((c) => String(c.payerName || '').toLowerCase().includes(name.slice(0, 8))) : null;
      row(named || null, named ? 'fuzzy' : 'none');
    } else row(null, 'none');
  }
  return rows;
}

// ---- generated statements

function qrr(n) {
  const d = String(n).replace(/\D/g, '').padStart(26, '0').slice(-26);
  const table = [0, 9, 4, 6, 8, 2, 7, 1, 3, 5];
  let c = 0;
  for (const ch of d) c = table[(c + Number(ch)) % 10];
  return d + String((10 - c) % 10);
}

const iso = (ms) => new Date(ms).toISOString().slice(0, 10);
const BASE = Date.UTC(2026, 2, 1);

// Open invoices with few distinct amounts, dates and names; some share a
// number (and so their references), some carry another's QR reference or
// their own again as the reference they came with, some have no amount or no dates, a few are in EUR; one is
// offered twice.
function invoicesFor(rnd, n) {
  const pick = (xs) => xs[Math.floor(rnd() * xs.length)];
  const out = [];
  for (let i = 0; i < n; i++) {
    const number = 'F-2026-' + String(rnd() < 0.08 && i > 0 ? Math.floor(rnd() * i) + 1 : i + 1).padStart(4, '0');
    out.push({
      id: 'i' + i, number,
      reference: qrr(number),
      altReference: rnd() < 0.15 ? pick([qrr('F-2026-' + Math.floor(rnd() * n)), 'ALT-' + Math.floor(rnd() * 20), ' ' + qrr(number)]) : null,
      scorReference: rnd() < 0.9 ? generateScorReference(number) : null,
      amount: rnd() < 0.05 ? null : pick([100, 100.03, 100.05, 100.06, 250, 480.5, 1000, 1000.04]),
      currency: rnd() < 0.1 ? 'EUR' : 'CHF',
      issueDate: rnd() < 0.05 ? '' : iso(BASE + Math.floor(rnd() * 120 - 60) * 86400000),
      dueDate: rnd() < 0.2 ? '' : iso(BASE + Math.floor(rnd() * 160 - 60) * 86400000),
      payerName: pick(['Bianchi Costruzioni SA', 'Rossi Sagl', 'Bianchi', '', 'Müller AG']),
    });
  }
  out.splice(Math.floor(n / 2), 0, out[3], null);
  return out;
}

// Credits and debits naming those invoices in every way a payer does, and
// references to nothing.
function entriesFor(rnd, invoices, n) {
  const live = invoices.filter(Boolean);
  const pick = (xs) => xs[Math.floor(rnd() * xs.length)];
  const out = [];
  for (let i = 0; i < n; i++) {
    const inv = pick(live);
    const amount = rnd() < 0.6 && num(inv.amount) ? inv.amount + pick([0, 0, 0.03, -0.05, 0.06, -inv.amount / 2])
      : pick([100, 100.02, 250, 480.5, 999.99, 1000, 12.5]);
    const date = rnd() < 0.05 ? '' : iso(BASE + Math.floor(rnd() * 200 - 80) * 86400000);
    const spaced = (r) => (r && rnd() < 0.3 ? r.toLowerCase().replace(/(.{5})/g, '$1 ') : r);
    const e = {
      date, valueDate: rnd() < 0.5 ? date : (rnd() < 0.5 ? '' : iso(BASE + Math.floor(rnd() * 200 - 80) * 86400000)),
      amount: Math.round(amount * 100) / 100,
      currency: rnd() < 0.1 ? 'EUR' : 'CHF',
      direction: rnd() < 0.1 ? 'DBIT' : 'CRDT',
      reference: null, referenceIsFreeText: false, description: '',
      payer: rnd() < 0.2 ? null : { name: pick(['bianchi', 'ROSSI SAGL', 'Bi', 'Müller', 'Nessuno', '']), iban: null },
      acctIban: 'CH9300762011623852957',
    };
    const kind = Math.floor(rnd() * 9);
    if (kind === 0) e.reference = spaced(inv.reference);
    else if (kind === 1) e.reference = spaced(inv.scorReference || inv.reference);
    else if (kind === 2) e.reference = inv.altReference || qrr(90000 + i);
    else if (kind === 3) { e.reference = 'Fattura ' + inv.number + ' ' + (inv.scorReference || ''); e.referenceIsFreeText = true; }
    else if (kind === 4) e.description = 'Rif. ' + spaced(inv.reference) + ' e ' + (rnd() < 0.5 ? inv.scorReference : pick(live).reference);
    else if (kind === 5) e.reference = 'NOTPROVIDED';
    else if (kind === 6) e.reference = qrr(70000 + i);
    else if (kind === 7) e.description = 'Pagamento ' + (rnd() < 0.5 ? qrr(80000 + i) : 'marzo');
    if (rnd() < 0.03) e.amount = NaN;
    out.push(rnd() < 0.02 ? null : e);
  }
  return out;
}

const shape = (rows, invoices) => rows.map((r) => [r.entry, r.invoice === null ? null : invoices.indexOf(r.invoice), r.confidence]);

test('the matcher gives the rows of the plain scan on generated statements', () => {
  const seen = new Set();
  for (let seed = 1; seed <= 40; seed++) {
    const rnd = random(seed);
    const invoices = invoicesFor(rnd, 20 + Math.floor(rnd() * 120));
    const entries = entriesFor(rnd, invoices, 40 + Math.floor(rnd() * 200));
    const got = Camt.matchEntriesToInvoices(entries, invoices);
    const want = plainMatch(entries, invoices);
    assert.deepEqual(shape(got, invoices), shape(want, invoices), `seed ${seed}`);
    // A part at a time, each with what the parts before claimed.
    const claimed = new Set();
    const parts = [];
    for (let k = 0; k < entries.length;) {
      const n = 1 + Math.floor(rnd() * 30);
      parts.push(...Camt.matchEntriesToInvoices(entries.slice(k, k + n), invoices, claimed));
      k += n;
    }
    assert.deepEqual(shape(parts, invoices), shape(want, invoices), `seed ${seed}, in parts`);
    // The same list changed in place is looked at anew.
    invoices.reverse();
    assert.deepEqual(shape(Camt.matchEntriesToInvoices(entries, invoices), invoices), shape(plainMatch(entries, invoices), invoices),
      `seed ${seed}, reversed`);
    for (const r of got) seen.add(r.confidence + (r.invoice ? '' : ' alone') + ' ' + r.reason);
  }
  // The generated cases reach every outcome of the matcher.
  const reasons = [...seen].join('\n');
  for (const want of ['exact', 'partial', 'ref_differs', 'amount', 'fuzzy', 'none alone', 'possible duplicate', 'currency differs',
    'partial payment', 'Ambiguous references', 'Multiple amount matches', 'No matching invoice', 'names another invoice or none']) {
    assert.ok(reasons.includes(want), `no case gave ${want}`);
  }
});

// ---- the page's opening of a statement

function loadPage() {
  const { window } = loadScripts(['bank/camt-import.js', 'bank/camt-books.js', 'bank/camt-modal.js'], {
    without: ['shell/i18n.js', 'core/vault-save.js', 'shell/modals.js', 'shell/render.js'],
    before(w) {
      w.t = (key) => key;
      w.toast = () => {};
      w.render = () => {};
      w.Tarnel = { Camt };
    },
  });
  const state = window.eval('state');
  state.config = { currency: 'CHF', iban: 'CH9300762011623852957' };
  state.clients = [];
  return { window, state };
}

test('opening a statement sets the applied credits aside and matches the rest as the plain scan does, sliced or not', async (t) => {
  const { window, state } = loadPage();
  const saved = globalThis.DOMParser;
  globalThis.DOMParser = new JSDOM('').window.DOMParser;
  t.after(() => { globalThis.DOMParser = saved; });
  const rnd = random(7);
  const numbers = [];
  state.invoices = [];
  for (let i = 0; i < 400; i++) {
    const number = 'F-2026-' + String(i % 370 + 1).padStart(4, '0');
    numbers.push(number);
    state.invoices.push({
      id: 'i' + i, number, _issuedNumber: number, status: i % 9 === 0 ? 'paid' : 'open', currency: i % 11 === 0 ? 'EUR' : 'CHF',
      date: iso(BASE - Math.floor(rnd() * 50) * 86400000), dueDate: iso(BASE + Math.floor(rnd() * 40) * 86400000),
      items: [{ qty: 1, price: i % 5 === 0 ? 700 + i : [100, 250, 480.5, 1000][i % 4] + (i % 7 === 0 ? 0.04 : 0), vatRate: 0 }],
      clientSnapshot: { name: ['Bianchi SA', 'Rossi Sagl'][i % 2] },
    });
  }
  // Statement lines: QR references, creditor references in the text, part
  // payments, amounts alone, other currencies; each a credit of its own.
  const lines = [];
  for (let i = 0; i < 600; i++) {
    const inv = state.invoices[Math.floor(rnd() * 400)];
    const amount = rnd() < 0.4 ? inv.items[0].price : [100, 250, 480.5, 1000, 125, 500.02][Math.floor(rnd() * 6)];
    const ccy = rnd() < 0.1 ? 'EUR' : 'CHF';
    const kind = i % 4;
    const rmt = kind === 0 ? `<Strd><CdtrRefInf><Ref>${window.generateQRRReference(inv.number)}</Ref></CdtrRefInf></Strd>`
      : kind === 1 ? `<Ustrd>Fattura ${generateScorReference(inv.number)}</Ustrd>` : kind === 2 ? '<Ustrd>Grazie</Ustrd>' : '';
    lines.push(`<Ntry><Amt Ccy="${ccy}">${amount.toFixed(2)}</Amt><CdtDbtInd>CRDT</CdtDbtInd><BookgDt><Dt>${iso(BASE + (i % 30) * 86400000)}</Dt></BookgDt>`
      + `<NtryDtls><TxDtls><RltdPties><Dbtr><Nm>${i % 3 ? 'Bianchi' : 'Ignoto'}</Nm></Dbtr></RltdPties><RmtInf>${rmt}</RmtInf></TxDtls></NtryDtls></Ntry>`);
  }
  const xml = `<Document xmlns="urn:iso:std:iso:20022:tech:xsd:camt.053.001.08"><BkToCstmrStmt><Stmt>${lines.join('')}</Stmt></BkToCstmrStmt></Document>`;
  const stmt = Camt.parseCamt053(xml);
  const credits = window.camtCredits(stmt);
  // Some credits were applied before: their fingerprints on paid and open
  // invoices, one of them twice.
  for (const k of [3, 10, 11, 50, 51, 52, 300]) {
    const inv = state.invoices[k * 7 % 400];
    inv.camtFps = (inv.camtFps || []).concat([window.camtCreditFingerprint(credits[k])]);
  }
  state.invoices[5].camtFps = [window.camtCreditFingerprint(credits[50])];

  const want = () => {
    const applied = window.camtAppliedCredits(credits, state.invoices);
    assert.ok(applied.size >= 7);
    const rows = new Map(plainMatch(credits.filter((e) => !applied.has(e)), window.camtCandidates(state.invoices, state.config))
      .map((r) => [r.entry, r]));
    // A credit that names no open invoice but exactly one paid one is
    // shown with that invoice as already paid.
    const paidByRef = (e) => {
      const refs = window._camtCreditRefs(e);
      const owners = new Set(state.invoices.filter((inv) => inv.status === 'paid'
        && [window.generateQRRReference(inv.number), generateScorReference(inv.number)].some((r) => refs.has(r))));
      return owners.size === 1 ? [...owners][0] : null;
    };
    return credits.map((e) => {
      if (applied.has(e)) return ['applied', null, String(applied.get(e).number)];
      const row = rows.get(e);
      const paid = !row.invoice && row.confidence === 'none' ? paidByRef(e) : null;
      return paid ? ['paid', null, paid.number] : [row.confidence, row.invoice && row.invoice.id, undefined];
    });
  };
  const got = () => state._camtModal.matches.map((r) => [r.confidence, r.invoice && r.invoice.id, r.appliedTo]);

  window.camtOpenStatement(stmt);
  const expected = want();
  assert.deepEqual(got(), expected);
  const kinds = new Set(expected.map((r) => r[0]));
  for (const k of ['applied', 'paid', 'exact', 'partial', 'amount', 'fuzzy', 'none']) assert.ok(kinds.has(k), `no ${k} row`);

  // Read from a file on a clock that jumps a second at every look, so that
  // each step is a slice of its own.
  state._camtModal = null;
  let clock = 0;
  window.performance.now = () => (clock += 1000);
  await window.onCamtFilePicked({ target: { files: [{ name: 's.xml', size: xml.length, text: () => Promise.resolve(xml) }] } });
  assert.equal(state._camtReading, null);
  assert.deepEqual(got(), expected);
});

test('the index of many open invoices made a step at a time is the one the matcher uses, and matches as the plain scan', () => {
  const rnd = random(77);
  const invoices = invoicesFor(rnd, 2600);
  const entries = entriesFor(rnd, invoices, 300);
  const steps = matchIndexSteps(invoices);
  let yields = 0;
  let next = steps.next();
  for (; !next.done; next = steps.next()) yields += 1;
  assert.ok(yields >= 2, `${yields} steps`);
  assert.equal(matchIndexSteps(invoices).next().value, next.value, 'kept with the list');
  assert.deepEqual(shape(Camt.matchEntriesToInvoices(entries, invoices), invoices), shape(plainMatch(entries, invoices), invoices));
});
