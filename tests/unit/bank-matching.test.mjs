// Bank statement reconciliation on the page: the open invoices offered to
// the matcher, the matching of credits with its confidences, the apply
// with its fingerprints and undo record, the outgoing payments recorded in
// the journal, the balance check, and the modal's escaping of the file's
// texts.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import Camt from '../../src/bank/engine/camt053.js';
import Accounting from '../../src/books/engine/accounting.js';
import { loadScripts } from '../helpers/page.mjs';

const plain = (v) => JSON.parse(JSON.stringify(v));

function loadBank({ now, undo = false } = {}) {
  const calls = { saves: 0, renders: 0, toasts: [], confirms: [] };
  const files = ['bank/camt-import.js', 'bank/camt-books.js', 'bank/camt-modal.js'];
  if (undo) files.push('clients/undo-last-import.js');
  const { window } = loadScripts(files, {
    without: ['shell/i18n.js', 'core/vault-save.js', 'shell/modals.js', 'shell/render.js'],
    before(w) {
      w.t = (key, vars) => (vars ? key + ' ' + JSON.stringify(vars) : key);
      w.pluralCount = (n, key) => key + ' ' + JSON.stringify({ n });
      w.saveState = () => { calls.saves += 1; return Promise.resolve(true); };
      w.toast = (msg, kind) => calls.toasts.push([msg, kind]);
      w.render = () => { calls.renders += 1; };
      w.goto = (view) => { calls.view = view; };
      w.confirmDialog = (msg, fn) => calls.confirms.push({ msg, fn });
      w.Tarnel = { Camt, Accounting };
      if (now !== undefined) {
        const At = w.Date;
        w.Date = class extends At {
          constructor(...a) { super(...(a.length ? a : [now])); }
          static now() { return now; }
        };
      }
    },
  });
  const state = window.eval('state');
  state.config = { currency: 'CHF', iban: 'CH9300762011623852957' };
  state.clients = [];
  state.invoices = [];
  state.journalMeta = { seq: 0, reg: {} };
  const confirm = () => {
    const c = calls.confirms.pop();
    if (!c) throw new Error('no question was asked');
    c.fn();
    return c.msg;
  };
  return { window, state, calls, confirm };
}

const inv = (id, number, price, extra = {}) => ({
  id, number, _issuedNumber: number, date: '2026-03-01', dueDate: '2026-03-31', status: 'open', currency: 'CHF',
  items: [{ qty: 1, price, vatRate: 0 }], clientSnapshot: { name: 'Cliente ' + id }, ...extra,
});

// A credit as the parser gives it.
const credit = (amount, extra = {}) => ({
  date: '2026-03-16', valueDate: '2026-03-16', amount, currency: 'CHF', direction: 'CRDT', reference: null,
  referenceIsFreeText: false, description: '', payer: null, acctIban: 'CH9300762011623852957', ...extra,
});
const debit = (amount, extra = {}) => credit(amount, { direction: 'DBIT', ...extra });

const statementOf = (entries, closingBalance = null) => ({
  account: { iban: 'CH9300762011623852957', owner: 'Studio Rossi Sagl', currency: 'CHF' },
  period: { from: '2026-03-01', to: '2026-03-31' },
  closingBalance,
  statements: [{ account: { iban: 'CH9300762011623852957', owner: 'Studio Rossi Sagl', currency: 'CHF' },
    period: { from: '2026-03-01', to: '2026-03-31' }, closingBalance }],
  skippedInvalid: 0,
  entries,
});

function matchingBooks() {
  const bank = loadBank();
  bank.state.invoices = [
    inv('a', 'F-2026-0001', 500),
    inv('b', 'F-2026-0002', 1200),
    inv('c', 'F-2026-0003', 300),
    inv('d', 'F-2026-0004', 80, { externalRef: 'RF18 5390 0754 7034' }),
    inv('e', 'F-2026-0005', 90, { externalRef: 'RF18539007547034' }),
    // Issued 70 days before the credit, due 20 days before it.
    inv('f', 'F-2026-0006', 845.5, { date: '2026-01-05', dueDate: '2026-02-24' }),
    inv('g', 'F-2026-0007', 260, { clientSnapshot: { name: 'Fontana Elettricità Sagl' } }),
    inv('h', 'F-2026-0008', 260, { clientSnapshot: { name: 'Keller Holzbau AG' } }),
    inv('p', 'F-2026-0009', 999, {
      paymentSchedule: { enabled: true, installments: [{ amount: 499.5, dueDate: '2026-03-31' }, { amount: 499.5, dueDate: '2026-04-30' }] },
    }),
    inv('paid', 'F-2026-0010', 50, { status: 'paid' }),
    inv('tpl', 'F-2026-0011', 50, { isTemplate: true }),
    inv('cn', 'NC-2026-0001', 50, { kind: 'credit_note' }),
    inv('k', 'F-2026-0012', 415),
    inv('m', 'F-2026-0013', 77),
  ];
  return bank;
}

test('the open invoices offered to the matcher, with their references', () => {
  const { window, state } = matchingBooks();
  const got = plain(window.camtCandidates(state.invoices, state.config));
  // No template, credit note, paid invoice or invoice with a payment plan.
  assert.deepEqual(got.map((c) => c.id), ['a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'k', 'm']);
  assert.deepEqual(got[0], {
    id: 'a', number: 'F-2026-0001', reference: '000000000000000000202600013', altReference: null,
    scorReference: 'RF12F20260001', amount: 500, currency: 'CHF', issueDate: '2026-03-01', dueDate: '2026-03-31',
    payerName: 'Cliente a',
  });
  assert.equal(got[3].altReference, 'RF18 5390 0754 7034');
});

test('credits matched to open invoices: the confidences and what is pre-ticked', () => {
  const { window, state } = matchingBooks();
  const qrr = (id) => window.generateQRRReference(state.invoices.find((i) => i.id === id).number);
  // [case, credit, invoice id or null, confidence, pre-ticked]
  const rows = [
    ['QR reference and amount', credit(500, { reference: qrr('a') }), 'a', 'exact', true],
    ['the same reference again', credit(500, { reference: qrr('a'), valueDate: '2026-03-17' }), 'a', 'partial', false],
    ['10.00 short', credit(1190, { reference: qrr('b') }), 'b', 'partial', false],
    ['in EUR for a CHF invoice', credit(300, { reference: qrr('c'), currency: 'EUR' }), 'c', 'partial', false],
    ['a reference of two invoices', credit(80, { reference: 'RF18539007547034' }), null, 'none', false],
    ['amount, due 20 days before', credit(845.5), 'f', 'amount', true],
    ['two amount candidates, a payer of 2 characters', credit(260, { payer: { name: 'Ke', iban: null } }), null, 'none', false],
    ['two amount candidates, the payer named like one', credit(260, { payer: { name: ' Keller Holzbau AG Zürich', iban: null } }), 'h', 'fuzzy', false],
    ['the reference of an invoice with a payment plan', credit(999, { reference: qrr('p') }), null, 'none', false],
    ['a creditor reference in the free text', credit(1200, { reference: 'Fattura RF12 F202 6000 1 saldo', referenceIsFreeText: true }), 'a', 'partial', false],
    // A payment reference that names another invoice, or none, speaks
    // against the match: offered, never ticked, and the invoice stays free.
    ['the QR reference of a paid invoice, the amount of an open one', credit(415, { reference: qrr('paid') }), 'k', 'ref_differs', false],
    ['a creditor reference of no invoice in the text', credit(77, { reference: `Saldo ${window.generateScorReference('Z-77')}`, referenceIsFreeText: true }), 'm', 'ref_differs', false],
    ['a bank reference that is no payment reference', credit(77, { reference: 'NOTPROVIDED' }), 'm', 'amount', true],
    ['a QR reference of no invoice, the text naming one', credit(300, { reference: window.generateQRRReference('Z-999'),
      description: 'Rechnung RF55F20260003' }), 'c', 'ref_differs', false],
  ];
  window.camtOpenStatement(statementOf(rows.map((r) => r[1])));
  const m = state._camtModal;
  assert.deepEqual(m.matches.map((row, i) => [rows[i][0], row.invoice ? row.invoice.id : null, row.confidence, m.selections[i]]),
    rows.map(([name, , id, confidence, ticked]) => [name, id, confidence, ticked]));
  assert.equal(m.matches[4].reason, 'Ambiguous references — multiple invoices match, manual review');
  assert.equal(m.matches[6].reason, 'Multiple amount matches — manual review');

  // Rows without an invoice, and the credit in another currency, cannot be
  // ticked; the others can.
  window.toggleCamtSelection(4);
  window.toggleCamtSelection(3);
  window.toggleCamtSelection(2);
  window.toggleCamtSelection(10);
  assert.deepEqual([m.selections[4], m.selections[3], m.selections[2], m.selections[10]], [false, false, true, true]);
});

test('matching in whole cents: a difference of 0.05 agrees, 0.06 does not', () => {
  const cand = { id: 'x', number: 'F-1', reference: '000000000000000000000000000', altReference: null, scorReference: null,
    amount: 10, currency: 'CHF', issueDate: '2026-03-01', dueDate: '', payerName: '' };
  const rows = Camt.matchEntriesToInvoices([
    credit(10.05, { reference: cand.reference }),
  ], [cand]);
  assert.equal(rows[0].confidence, 'exact');
  assert.equal(Camt.matchEntriesToInvoices([credit(10.06, { reference: cand.reference })], [cand])[0].confidence, 'partial');
  // Debits and credits without an amount are no rows.
  assert.equal(Camt.matchEntriesToInvoices([debit(10), credit(NaN)], [cand]).length, 0);
});

test('a partial payment leaves the invoice open; the rest within 0.05 is an exact match and marks it paid', async () => {
  const { window, state, calls, confirm } = loadBank();
  state.invoices = [inv('b', 'F-2026-0002', 1200, { notes: 'prima' })];
  const ref = window.generateQRRReference('F-2026-0002');
  const first = statementOf([credit(1190, { reference: ref, description: 'Pagamento  F-2026-0002' })]);
  window.camtOpenStatement(first);
  window.toggleCamtSelection(0);
  await window.applyCamtSelections();
  assert.equal(state.invoices[0].status, 'open', 'nothing before the question is answered');
  assert.match(confirm(), /^bank\.partial_confirm \{"n":1\}/);
  await new Promise((r) => setTimeout(r, 0));
  const b = state.invoices[0];
  assert.deepEqual(plain({ status: b.status, paidAmount: b.paidAmount, paidAt: b.paidAt, paidVia: b.paidVia, paidRef: b.paidRef, camtFps: b.camtFps }), {
    status: 'open', paidAmount: 1190, paidAt: '2026-03-16', paidVia: 'bank_import', paidRef: ref,
    camtFps: [`2026-03-16|1190.00|${ref}||pagamento f-2026-0002`],
  });
  assert.equal(state._camtModal, null);
  assert.deepEqual(calls.toasts.at(-1), ['bank.applied: 1', 'ok']);

  // The undo record: the invoice's payment fields before, the collections.
  const undo = plain(state._lastImportBackup);
  assert.equal(typeof undo.timestamp, 'number');
  assert.deepEqual({ ...undo, timestamp: 0, snapshotInvoices: undefined }, {
    timestamp: 0, fileName: 'camt.053', format: 'camt', snapshot: [], snapshotInvoices: undefined,
    applied: [{ id: 'b', prevStatus: 'open', prevPaidAt: null, prevPaidVia: null, prevPaidRef: null, prevPaidAmount: null, prevReceipts: null, prevCamtFps: null }],
    appliedCount: 1,
  });
  assert.equal(undo.snapshotInvoices[0].paidAmount, undefined);
  assert.equal(undo.snapshotInvoices[0].notes, 'prima');

  // The same statement again: the credit is set aside as applied, though
  // its invoice is still open, and cannot be ticked.
  window.camtOpenStatement(first);
  window.toggleCamtSelection(0);
  assert.deepEqual(plain([state._camtModal.matches[0].confidence, state._camtModal.matches[0].appliedTo, state._camtModal.selections]),
    ['applied', 'F-2026-0002', [false]]);
  // Ticked all the same (another window applied it meanwhile, say): skipped
  // and counted.
  state._camtModal.matches[0] = { ...state._camtModal.matches[0], invoice: { id: 'b', amount: 1200, currency: 'CHF' }, confidence: 'exact' };
  state._camtModal.selections[0] = true;
  await window.applyCamtSelections();
  assert.equal(state.invoices[0].paidAmount, 1190);
  assert.deepEqual(calls.toasts.at(-1), ['bank.applied: 0 · bank.dup_skipped {"n":1}', 'ok']);
  assert.equal(state._lastImportBackup.timestamp, undo.timestamp, 'nothing changed: the undo record stays');

  // The rest, 9.96 (1199.96 is within 0.05 of the total): the candidate
  // asks for the 10.00 still open, so the credit is an exact match, ticked
  // as the statement opens and applied without a question: paid.
  window.camtOpenStatement(statementOf([credit(9.96, { reference: ref, valueDate: '2026-03-20' })]));
  assert.deepEqual(plain([state._camtModal.matches[0].confidence, state._camtModal.matches[0].invoice.amount, state._camtModal.selections]), ['exact', 10, [true]]);
  await window.applyCamtSelections();
  await new Promise((r) => setTimeout(r, 0));
  assert.deepEqual(plain([b.status, b.paidAmount, b.paidAt, b.camtFps.length]), ['paid', 1199.96, '2026-03-20', 2]);
  assert.deepEqual(plain(state._lastImportBackup.applied.map((a) => [a.prevStatus, a.prevPaidAmount, a.prevPaidAt, a.prevCamtFps])),
    [['open', 1190, '2026-03-16', [`2026-03-16|1190.00|${ref}||pagamento f-2026-0002`]]]);
});

// A day statement with one collective booking: four QR payments of 100.00
// under one text (F-2026-0021 to 0024), and 100.00 without a reference.
const ESR_BATCH = readFileSync(join(dirname(fileURLToPath(import.meta.url)), '../fixtures/camt/esr-batch.xml'), 'utf8');
const ESR_TEXT = 'sammelgutschrift qr-referenz verarbeitung vom 27.05.2026 paket-id 2605270001';

function esrBooks(t) {
  const bank = loadBank();
  const saved = globalThis.DOMParser;
  globalThis.DOMParser = bank.window.DOMParser;
  t.after(() => { globalThis.DOMParser = saved; });
  bank.state.invoices = ['0021', '0022', '0023', '0024', '0025']
    .map((n) => inv('i' + n, 'F-2026-' + n, 100, { date: '2026-05-01', dueDate: '2026-05-31' }));
  const rows = () => {
    const m = bank.state._camtModal;
    return plain(m.matches.map((r, i) => [r.invoice ? r.invoice.number : r.appliedTo || null, r.confidence, m.selections[i]]));
  };
  return { ...bank, parse: () => Camt.parseCamt053(ESR_BATCH), rows };
}

test('a statement read again applies nothing and pre-ticks nothing, though an open invoice has the same amount', async (t) => {
  const { window, state, calls, parse, rows } = esrBooks(t);
  window.camtOpenStatement(parse());
  assert.deepEqual(rows(), [
    ['F-2026-0021', 'exact', true], ['F-2026-0022', 'exact', true], ['F-2026-0023', 'exact', true], ['F-2026-0024', 'exact', true],
    ['F-2026-0025', 'amount', true],
  ]);
  await window.applyCamtSelections();
  assert.deepEqual(calls.toasts.at(-1), ['bank.applied: 5', 'ok']);
  // The fingerprints keep the equal credits of the booking apart.
  assert.deepEqual(plain(state.invoices.map((i) => [i.status, ...i.camtFps])), [
    ['paid', `2026-05-28|100.00|000000000000000000202600210||${ESR_TEXT}`],
    ['paid', `2026-05-28|100.00|000000000000000000202600221|CH5604835012345678009|${ESR_TEXT}`],
    ['paid', `2026-05-28|100.00|000000000000000000202600236||${ESR_TEXT}`],
    ['paid', `2026-05-28|100.00|000000000000000000202600244||${ESR_TEXT}`],
    ['paid', '2026-05-28|100.00|acconto maggio|CH3908704016075473007|gutschrift von rossi muratori sa'],
  ]);

  // Since then an invoice of the same amount was issued; the same file
  // again: every credit is set aside with the invoice it paid.
  state.invoices.push(inv('i0026', 'F-2026-0026', 100, { date: '2026-05-20', dueDate: '2026-06-19' }));
  const before = JSON.stringify(state.invoices);
  const undoAt = state._lastImportBackup.timestamp;
  window.camtOpenStatement(parse());
  const applied = ['0021', '0022', '0023', '0024', '0025'].map((n) => ['F-2026-' + n, 'applied', false]);
  assert.deepEqual(rows(), applied);
  for (let i = 0; i < 5; i++) window.toggleCamtSelection(i);
  assert.deepEqual(rows(), applied, 'none can be ticked');
  const root = window.document.createElement('div');
  root.innerHTML = window.renderCamtModal();
  assert.equal(root.querySelectorAll('tr.camt-row input:disabled').length, 5);
  assert.equal(root.querySelector('#camt-confirm').disabled, true);
  assert.match(root.querySelector('[data-row="0"]').textContent, /F-2026-0021.*bank\.confidence_applied/);
  await window.applyCamtSelections();
  assert.equal(JSON.stringify(state.invoices), before);
  assert.equal(state._lastImportBackup.timestamp, undoAt);
});

test('fingerprints of earlier versions still count, each for the credit whose reference names its invoice', async (t) => {
  const { window, state, parse, rows } = esrBooks(t);
  // An earlier version paid F-2026-0023 with the third credit of the
  // booking and F-2026-0025 with the credit without a reference; its
  // fingerprints held date, amount and text only, the same for all four
  // credits of the booking. F-2026-0022 was marked paid by hand.
  const credits = parse().entries.filter((e) => e.direction === 'CRDT');
  const [, b, c, d, e] = state.invoices;
  Object.assign(c, { status: 'paid', camtFps: [window.camtFingerprint(credits[2])] });
  Object.assign(e, { status: 'paid', camtFps: [window.camtFingerprint(credits[4])] });
  Object.assign(b, { status: 'paid', paidVia: 'manual' });
  assert.equal(window.camtFingerprint(credits[0]), c.camtFps[0]);
  assert.equal(d.status, 'open');
  window.camtOpenStatement(parse());
  assert.deepEqual(rows(), [
    ['F-2026-0021', 'exact', true],
    // Its QR reference names the invoice paid by hand: the one open invoice
    // of its amount is offered, not ticked, and stays free for its own credit.
    ['F-2026-0024', 'ref_differs', false],
    ['F-2026-0023', 'applied', false],
    ['F-2026-0024', 'exact', true],
    ['F-2026-0025', 'applied', false],
  ]);
});

test('each fingerprint held stands for one credit: identical credits are told apart by count', () => {
  const { window } = loadBank();
  const twin = () => credit(60, { payer: { name: 'Muster AG', iban: 'CH56 0483 5012 3456 7800 9' }, description: 'Abo  Mai' });
  const fp = window.camtCreditFingerprint(twin());
  assert.equal(fp, '2026-03-16|60.00||CH5604835012345678009|abo mai');
  const invoices = [inv('x', 'F-1', 60, { camtFps: [fp] }), inv('y', 'F-2', 60, { status: 'paid', camtFps: ['2026-03-01|60.00||CH5604835012345678009|abo mai', fp] })];
  const credits = [twin(), twin(), twin()];
  const got = window.camtAppliedCredits(credits, invoices);
  assert.deepEqual(credits.map((e) => (got.has(e) ? got.get(e).id : null)), ['x', 'y', null]);
});

test('undo through the one undo routine restores the payment fields of each invoice and nothing else', async () => {
  const { window, state, calls } = loadBank({ undo: true });
  state.invoices = [
    inv('a', 'F-2026-0001', 500),
    inv('b', 'F-2026-0002', 1200, { paidAmount: 200, paidAt: '2026-02-01', paidVia: 'manual' }),
  ];
  const before = plain(state.invoices);
  window.camtOpenStatement(statementOf([
    credit(500, { reference: window.generateQRRReference('F-2026-0001') }),
    credit(1000, { reference: window.generateQRRReference('F-2026-0002') }),
    credit(1000, { reference: window.generateQRRReference('F-2026-0002'), valueDate: '2026-03-18' }),
  ]));
  window.toggleCamtSelection(1);
  window.toggleCamtSelection(2);
  await window.applyCamtSelections({ partialConfirmed: true });
  assert.deepEqual(plain(state.invoices.map((i) => [i.status, i.paidAmount])), [['paid', 500], ['paid', 1200]]);
  // One record per invoice, with the fields before this apply.
  const undo = plain(state._lastImportBackup);
  assert.deepEqual(undo.applied.map((a) => a.id), ['a', 'b']);
  assert.equal(undo.appliedCount, 2);

  // A later change by hand survives the undo; the payments do not.
  state.invoices[1].notes = 'telefonato';
  await window.confirmUndoLastImport();
  assert.deepEqual(plain(state.invoices), [before[0], { ...before[1], notes: 'telefonato' }]);
  assert.equal(state._lastImportBackup, null, 'the record is used up');
  assert.equal(calls.view, 'invoices');
});

test('a credit in another currency never pays the invoice, even when ticked', async () => {
  const { window, state, calls } = loadBank();
  state.invoices = [inv('c', 'F-2026-0003', 300)];
  window.camtOpenStatement(statementOf([credit(300, { reference: window.generateQRRReference('F-2026-0003'), currency: 'EUR' })]));
  state._camtModal.selections[0] = true;
  await window.applyCamtSelections();
  assert.equal(calls.confirms.length, 0);
  assert.equal(state.invoices[0].status, 'open');
  assert.equal(state.invoices[0].paidAmount, undefined);
  assert.equal(state._lastImportBackup, null);
});

test('the modal says why a credit in another currency cannot be ticked, and shows the file\'s texts as text', () => {
  const { window, state } = loadBank();
  state.invoices = [inv('c', 'F-2026-0003', 300)];
  const evil = '<img src=x onerror=alert(1)>';
  window.camtOpenStatement(statementOf([
    credit(300, { reference: window.generateQRRReference('F-2026-0003'), currency: 'EUR', payer: { name: evil, iban: null } }),
    credit(12, { reference: `"><script>x()</script>`, referenceIsFreeText: true, payer: { name: 'A&B' } }),
    debit(7.5, { description: evil }),
  ]));
  state.accounts = [{ number: '1020', name: 'Banca' }, { number: '6500', name: '<b>Spese</b>' }];
  state.journal = [];
  const root = window.document.createElement('div');
  root.innerHTML = window.renderCamtModal();
  assert.equal(root.querySelectorAll('img, script, b').length, 0);
  assert.match(root.textContent, /<img src=x onerror=alert\(1\)>/);
  assert.match(root.textContent, /bank\.msg_label: "><script>x\(\)<\/script>/);
  assert.match(root.textContent, /A&B/);
  assert.equal(root.querySelector('#camt-sel-0').disabled, true);
  assert.match(root.querySelector('[data-row="0"]').textContent, /bank\.currency_differs \{"currency":"EUR","invoice":"CHF"\}/);
  assert.equal(root.querySelector('#camt-confirm').disabled, true);
  assert.match(root.querySelector('[data-dbit="0"]').textContent, /<img src=x onerror=alert\(1\)>/);
  assert.equal(root.querySelector('#camt-spese-dl option').value, '6500 · <b>Spese</b>');
});

test('the modal writes amounts as everywhere else and references in their print groups, never broken inside a group', () => {
  const { window, state } = loadBank();
  state.invoices = [inv('a', 'F-2026-0005', 1417), inv('b', 'F-2026-0006', 12500.5)];
  const qrr = window.generateQRRReference('F-2026-0005');
  window.camtOpenStatement(statementOf([
    credit(1417, { reference: qrr }),
    credit(12500.5, { reference: 'rf18 5390 0754 7034' }),
    credit(80, { reference: 'Fattura F-2026-0099 grazie', referenceIsFreeText: true }),
    debit(1234567.8),
  ]));
  state.accounts = [{ number: '1020', name: 'Banca' }];
  state.journal = [];
  const root = window.document.createElement('div');
  root.innerHTML = window.renderCamtModal();
  const row = (i) => root.querySelector(`[data-row="${i}"]`);
  assert.equal(row(0).querySelector('td.num').textContent, 'CHF 1’417.00');
  assert.match(row(0).querySelector('.camt-inv').textContent, /^F-2026-0005 · CHF 1’417\.00$/);
  assert.equal(row(1).querySelector('td.num').textContent, 'CHF 12’500.50');
  assert.equal(root.querySelector('[data-dbit="0"] td.num').textContent, 'CHF 1’234’567.80');
  const groups = (i) => Array.from(row(i).querySelectorAll('.camt-ref .num-whole'), (g) => g.textContent);
  // QR reference: 2 digits and five groups of five; creditor reference: groups of four.
  assert.deepEqual(groups(0), [qrr.slice(0, 2), ...qrr.slice(2).match(/.{5}/g)]);
  assert.equal(row(0).querySelector('.camt-ref').textContent, 'QR-Ref: ' + groups(0).join(' '));
  assert.deepEqual(groups(1), ['RF18', '5390', '0754', '7034']);
  // A free-text message is shown as the payer wrote it.
  assert.equal(row(2).querySelector('.camt-ref').textContent, 'bank.msg_label: Fattura F-2026-0099 grazie');
  assert.equal(row(0).querySelector('.camt-inv .num-whole').textContent, 'F-2026-0005');
});

test('the modal shows the account as the IBAN in groups of four and the days the statement covers', () => {
  const { window, state } = loadBank();
  const stmt = statementOf([credit(100, { date: '2026-03-20' }), debit(5, { date: '2026-03-05' }), credit(7, { date: '2026-03-12' })]);
  window.camtOpenStatement(stmt);
  state.accounts = [{ number: '1020', name: 'Banca' }];
  state.journal = [];
  const root = window.document.createElement('div');
  root.innerHTML = window.renderCamtModal();
  const [account, period] = root.querySelectorAll('.camt-box');
  assert.equal(account.querySelector('.camt-box-value').textContent, 'CH93 0076 2011 6238 5295 7');
  const day = (iso) => window.fmtDate(iso);
  assert.equal(period.querySelector('.camt-box-value').textContent, day('2026-03-01') + ' → ' + day('2026-03-31'));
  assert.equal(period.querySelector('.camt-box-sub'), null);

  // A side the statement does not state comes from the entries' booking
  // dates, and the box says so; with neither, it says that plainly.
  const entries = stmt.entries;
  const cases = [
    [{ from: '2026-03-01T00:00:00+01:00', to: '2026-03-31T23:59:59+02:00' }, entries, day('2026-03-01') + ' → ' + day('2026-03-31'), false],
    [{ from: '', to: '' }, entries, day('2026-03-05') + ' → ' + day('2026-03-20'), true],
    [undefined, entries, day('2026-03-05') + ' → ' + day('2026-03-20'), true],
    [{ from: '2026-02-28', to: '' }, entries, day('2026-02-28') + ' → ' + day('2026-03-20'), true],
    [{ from: '', to: '' }, [credit(100, { date: '2026-03-20', valueDate: '2026-03-21' })], day('2026-03-20'), true],
    [{ from: 'soon', to: '' }, [credit(100, { date: '', valueDate: '2026-03-21' })], 'bank.period_none', false],
    [{ from: '', to: '' }, [], 'bank.period_none', false],
  ];
  for (const [own, list, text, fromEntries] of cases) {
    const box = window.document.createElement('div');
    box.innerHTML = window._camtPeriodHtml({ ...stmt, period: own, entries: list });
    const label = JSON.stringify(own) + ' ' + list.length;
    assert.equal(box.querySelector('.camt-box-value').textContent, text, label);
    assert.equal(box.querySelector('.camt-box-sub') ? box.querySelector('.camt-box-sub').textContent : null, fromEntries ? 'bank.period_from_entries' : null, label);
  }
});

test('identical debits are each recorded once; a later import shows them recorded', () => {
  const { window, state, calls } = loadBank();
  state.accounts = [{ number: '1020', name: 'Banca' }, { number: '6500', name: 'Spese amministrative' }, { number: '3400', name: 'Ricavi' }];
  state.journal = [];
  const stmt = statementOf([debit(12.5, { description: 'Commissione  conto' }), debit(12.5, { description: 'commissione conto' }), credit(5)]);
  const doc = window.document;
  const draw = () => { doc.body.innerHTML = window.renderCamtModal(); };
  window.camtOpenStatement(stmt);
  draw();
  doc.getElementById('camt-dbit-acc-0').value = '99';
  window.camtRegisterDbit(0, false);
  assert.equal(state.journal.length, 0);
  assert.equal(calls.toasts.at(-1)[1], 'err');
  assert.ok(doc.getElementById('camt-dbit-acc-0').classList.contains('field-invalid'));

  doc.getElementById('camt-dbit-acc-0').value = '6500 · Spese amministrative';
  window.camtRegisterDbit(0, false);
  draw();
  assert.equal(doc.querySelectorAll('#camt-spese-dl option').length, 1, 'expense accounts: classes 4 to 6');
  assert.match(doc.querySelector('[data-dbit="0"]').textContent, /camt\.dbit_registered/);
  // Row 1 is the same debit again: the one entry counts for the first.
  assert.ok(doc.getElementById('camt-dbit-acc-1'));
  doc.getElementById('camt-dbit-acc-1').value = 'spese';
  window.camtRegisterDbit(1, false);
  assert.deepEqual(plain(state.journal.map((e) => ({ ...e, id: typeof e.id, createdAt: typeof e.createdAt }))), [1, 2].map((n) => ({
    id: 'string', date: '2026-03-16', doc: '', description: n === 1 ? 'Commissione  conto' : 'commissione conto', createdAt: 'string',
    lines: [{ account: '6500', debit: 12.5, credit: 0 }, { account: '1020', debit: 0, credit: 12.5 }],
    source: 'camt', camtFp: '2026-03-16|12.50|commissione conto', n,
  })));

  // The third import: both already in the journal.
  window.camtOpenStatement(stmt);
  draw();
  assert.equal(doc.querySelectorAll('[data-dbit] input').length, 0);
  assert.equal([...doc.querySelectorAll('[data-dbit]')].filter((r) => /camt\.dbit_skip_dup/.test(r.textContent)).length, 2);
});

test('the closing balance against the bank account in the books', () => {
  const { window, state } = loadBank();
  state.accounts = [{ number: '1020', name: 'Banca' }, { number: '1100', name: 'Crediti' }, { number: '3400', name: 'Ricavi' }];
  state.openings = { date: '2026-01-01', balances: { 1020: 1000 } };
  // A payment received in the books: 250.00 to the bank.
  state.invoices = [inv('a', 'F-2026-0001', 250, { status: 'paid', paidAt: '2026-03-10' })];
  const box = (amount) => {
    window.camtOpenStatement(statementOf([], { amount, currency: 'CHF', date: '2026-03-31' }));
    const root = window.document.createElement('div');
    root.innerHTML = window.renderCamtModal();
    return root.querySelector('.camt-balance');
  };
  const green = box(1250);
  assert.match(green.getAttribute('style'), /#16a34a/);
  assert.match(green.textContent, /camt\.balance_match/);
  const amber = box(1260);
  assert.match(amber.getAttribute('style'), /#d97706/);
  assert.match(amber.textContent, /camt\.balance_diff \{"diff":"CHF 10\.00"\}/);
  assert.deepEqual(plain(window.camtBalanceCheck(state._camtModal.stmt)), { stmt: 1260, book: 1250, diff: 10, agree: false, currency: 'CHF' });
  // Payments after the statement's date are not in its balance.
  state.invoices[0].paidAt = '2026-04-02';
  assert.equal(window.camtBalanceCheck(state._camtModal.stmt).book, 1000);
});

test('without dates in the file, payments and debits take today\'s local date', async () => {
  const prevTz = process.env.TZ;
  // 2026-03-31 12:00 UTC is already 1 April at UTC+14.
  process.env.TZ = 'Pacific/Kiritimati';
  try {
    const { window, state } = loadBank({ now: Date.UTC(2026, 2, 31, 12) });
    state.invoices = [inv('a', 'F-2026-0001', 500)];
    state.accounts = [{ number: '1020', name: 'Banca' }, { number: '6500', name: 'Spese' }];
    state.journal = [];
    window.camtOpenStatement(statementOf([
      credit(500, { reference: window.generateQRRReference('F-2026-0001'), date: '', valueDate: '' }),
      debit(3, { date: '', valueDate: '' }),
    ]));
    window.document.body.innerHTML = window.renderCamtModal();
    window.document.getElementById('camt-dbit-acc-0').value = '6500';
    window.camtRegisterDbit(0, false);
    await window.applyCamtSelections();
    assert.equal(state.invoices[0].paidAt, '2026-04-01');
    assert.equal(state.journal[0].date, '2026-04-01');
  } finally {
    if (prevTz === undefined) delete process.env.TZ;
    else process.env.TZ = prevTz;
  }
});

test('reading a file: the size cap, the notice while it is read, an unreadable file', async (t) => {
  const { window, state, calls } = loadBank();
  // The parser takes the platform's XML parser: the window's here.
  const saved = globalThis.DOMParser;
  globalThis.DOMParser = window.DOMParser;
  t.after(() => { globalThis.DOMParser = saved; });
  const pick = (file) => window.onCamtFilePicked({ target: { files: [file] } });
  let read = 0;
  const big = { name: 'big.xml', size: 10 * 1024 * 1024 + 1, text: () => { read += 1; return Promise.resolve(''); } };
  await pick(big);
  assert.deepEqual(calls.toasts, [['import.toast_too_large', 'err']]);
  assert.equal(read, 0, 'never read');

  let release;
  const slow = { name: 'marzo<1>.xml', size: 2000, text: () => new Promise((r) => { release = r; }) };
  const done = pick(slow);
  await new Promise((r) => setTimeout(r, 0));
  const notice = window.document.createElement('div');
  notice.innerHTML = window.renderCamtReading();
  assert.match(notice.textContent, /bank\.reading \{"name":"marzo<1>\.xml"\}/);
  assert.ok(notice.querySelector('[role="status"]'));
  release('<Document xmlns="urn:iso:std:iso:20022:tech:xsd:camt.053.001.08"><BkToCstmrStmt><Stmt/></BkToCstmrStmt></Document>');
  await done;
  assert.equal(state._camtReading, null);
  assert.deepEqual(plain(state._camtModal.matches), []);

  state._camtModal = null;
  await pick({ name: 'x.xml', size: 5, text: () => Promise.resolve('not xml') });
  assert.deepEqual(calls.toasts.at(-1), ['bank.error_parse', 'err']);
  assert.equal(state._camtModal, null);
  assert.equal(state._camtReading, null);
});
