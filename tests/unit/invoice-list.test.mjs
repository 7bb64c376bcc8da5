// The invoice list: which rows each filter and search lets through, the
// summary figures, paging and the selection that follows what is visible,
// and the two batch actions (mark paid, hand-off to the batch export).
//
// The clock tests run in Europe/Zurich: a payment marked at 00:30 local
// time on 1 March is dated 1 March, not 28 February (the UTC day).
process.env.TZ = 'Europe/Zurich';

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadStartedPage, SAMPLE_CONFIG } from '../helpers/page.mjs';

const TODAY = '2026-03-10';
// 2026-03-10 12:00 in Zurich.
const NOON = Date.UTC(2026, 2, 10, 11, 0, 0);

// Replaces the page's clock: `new Date()` and Date.now() give `ms`.
function fixClock(window, ms) {
  window.__fixedNow = ms;
  window.eval(`(() => {
    const Real = Date;
    class FixedDate extends Real {
      constructor(...a) { if (a.length) super(...a); else super(window.__fixedNow); }
      static now() { return window.__fixedNow; }
    }
    Date = FixedDate;
  })()`);
}

async function started({ invoices = [], clients = [], config = {}, now = NOON } = {}) {
  const { window, logs } = await loadStartedPage({ vault: { config: { ...SAMPLE_CONFIG } }, lang: 'it' });
  fixClock(window, now);
  const { state } = window;
  Object.assign(state.config, config);
  state.clients = clients;
  state.invoices = invoices;
  state.view = 'invoices';
  window.render();
  const doc = window.document;
  return {
    window,
    logs,
    state,
    $: (sel) => doc.querySelector(sel),
    $$: (sel) => Array.from(doc.querySelectorAll(sel)),
    toastText: () => doc.getElementById('toast').textContent,
    t: (key, vars) => window.t(key, vars),
  };
}

let seq = 0;
function inv(fields = {}) {
  seq += 1;
  return {
    id: fields.id || 'inv-' + seq,
    kind: 'invoice',
    number: 'F-2026-' + String(seq).padStart(4, '0'),
    date: '2026-03-01',
    dueDate: '2026-03-31',
    clientId: 'c1',
    items: [{ description: 'Consulenza', qty: 1, price: 100, vatRate: 0 }],
    status: 'open',
    ...fields,
  };
}

const ZURICH = { id: 'cz', name: 'Müller AG', city: 'Zürich' };
const LUGANO = { id: 'c1', name: 'Rossi Sagl', city: 'Lugano' };

const tick = (ms = 0) => new Promise((r) => setTimeout(r, ms));
// Values of the page's realm as plain data of this one.
const plain = (v) => JSON.parse(JSON.stringify(v));

// Runs an element's inline handler as the browser would (this jsdom runs no
// inline handlers itself): the attribute's decoded text as the body of a
// function of `event`. Returns whether the event was stopped.
function fire(window, el, name = 'onclick') {
  const code = el.getAttribute(name);
  assert.ok(code, `the element has ${name}`);
  let stopped = false;
  const event = { stopPropagation() { stopped = true; }, preventDefault() {}, target: el, currentTarget: el };
  window.eval(`(function (event) {\n${code}\n})`).call(el, event);
  return stopped;
}

test('documents are listed newest first with undated ones last; templates only by number', async () => {
  const { window } = await started();
  const { documents, templates } = window.splitInvoiceList([
    { id: 'a', date: '2026-01-05' }, { id: 'b', date: '' }, { id: 'c', date: '2026-03-01' },
    { id: 't2', isTemplate: true, number: 'T-2' }, { id: 'd', date: '2025-12-31' },
    { id: 't1', isTemplate: true, number: 'T-1' }, null, { id: 'e' },
  ]);
  assert.deepEqual(plain(documents.map((d) => d.id)), ['c', 'a', 'd', 'b', 'e']);
  assert.deepEqual(plain(templates.map((d) => d.id)), ['t1', 't2']);
});

test('each filter keeps its rows', async () => {
  const { window } = await started();
  const open = inv({ id: 'open' });
  const overdue = inv({ id: 'overdue', dueDate: '2026-03-01' });
  const paid = inv({ id: 'paid', status: 'paid', dueDate: '2026-01-01' });
  const cn = inv({ id: 'cn', kind: 'credit_note', status: 'paid', dueDate: '' });
  const tpl = inv({ id: 'tpl', isTemplate: true, number: '' });
  const split = window.splitInvoiceList([open, overdue, paid, cn, tpl]);
  const ids = (filter, options = {}) => window.filterInvoiceRows(split, filter, { today: TODAY, ...options })
    .map((d) => d.id).sort();
  const cases = [
    ['all', ['cn', 'open', 'overdue', 'paid']],
    ['open', ['open']],
    ['overdue', ['overdue']],
    ['paid', ['paid']],
    ['invoices', ['open', 'overdue', 'paid']],
    ['credit', ['cn']],
    ['templates', ['tpl']],
    ['to_remind', []],
    ['nonsense', ['cn', 'open', 'overdue', 'paid']],
  ];
  for (const [filter, expected] of cases) assert.deepEqual(plain(ids(filter)), expected, filter);
  // Credit notes are never due for a reminder, whatever the rule says.
  assert.deepEqual(plain(ids('to_remind', { isDue: () => true })), ['open', 'overdue', 'paid']);
});

test('search: accents, case, the number by its digits, notes, client, town and line texts', async () => {
  const { window } = await started();
  const rows = [
    inv({ id: 'zh', number: 'F-2026-0141', clientSnapshot: ZURICH, items: [{ description: 'Revisione impianto', code: 'REV-7', qty: 1, price: 50 }] }),
    inv({ id: 'lu', number: 'F-2026-0142', clientId: 'c1', notes: 'Acconto cantiere Besso' }),
    inv({ id: 'none', number: 'NC-2026-0001', clientId: '' }),
  ];
  const clientOf = (d) => d.clientSnapshot || (d.clientId === 'c1' ? LUGANO : null);
  const find = (text) => window.searchInvoiceRows(rows, text, clientOf).map((d) => d.id);
  const cases = [
    ['zurich', ['zh']],
    ['  ZÜRICH ', ['zh']],
    ['müller', ['zh']],
    ['20260141', ['zh']],
    ['2026 0142', ['lu']],
    ['f-2026-014', ['zh', 'lu']],
    ['impianto', ['zh']],
    ['rev-7', ['zh']],
    ['besso', ['lu']],
    ['rossi', ['lu']],
    ['lugano', ['lu']],
    ['', ['zh', 'lu', 'none']],
    ['   ', ['zh', 'lu', 'none']],
    ['bern', []],
  ];
  for (const [text, expected] of cases) assert.deepEqual(plain(find(text)), expected, JSON.stringify(text));
});

test('figures: a euro invoice is left out of the franc sums but counted; credit notes and templates never count', async () => {
  const { window } = await started();
  const docs = [
    inv({ items: [{ qty: 1, price: 1000, vatRate: 8.1 }] }), // open, 1081.00
    inv({ dueDate: '2026-03-01', items: [{ qty: 2, price: 100, vatRate: 0 }] }), // overdue, 200
    inv({ status: 'paid', items: [{ qty: 1, price: 50, vatRate: 0 }] }), // paid, 50
    inv({ currency: 'EUR', items: [{ qty: 1, price: 999, vatRate: 0 }] }),
    inv({ currency: 'CHF', items: [{ qty: 1, price: 10, vatRate: 0 }] }), // own currency named
    inv({ kind: 'credit_note', status: 'paid', items: [{ qty: 1, price: 500, vatRate: 0 }] }),
    inv({ isTemplate: true, items: [{ qty: 1, price: 700, vatRate: 0 }] }),
  ];
  const s = window.invoiceListStats(docs, 'CHF', TODAY);
  assert.deepEqual(plain({ ...s }), { count: 5, total: 1341, open: 1291, overdue: 200, foreign: 1 });
});

test('a part-paid invoice: the row shows what is open and says so; the outstanding figures count only what is open', async () => {
  // 1 × 1440.00 at 8.1 % = 1556.64, of which 500.00 came in; due in the past.
  const items = [{ qty: 1, price: 1440, vatRate: 8.1 }];
  const { $, $$, window } = await started({
    clients: [LUGANO],
    invoices: [
      inv({ id: 'part', dueDate: '2026-03-01', items, paidAmount: 500 }),
      inv({ id: 'whole', items: [{ qty: 1, price: 100, vatRate: 0 }] }),
      inv({ id: 'done', status: 'paid', items, paidAmount: 1556.64 }),
    ],
  });
  const text = (el) => el.textContent.replace(/\u2019/g, "'");
  assert.equal(text($('#inv-row-part .inv-amount')), "CHF 1'056.64Pagata in parte · CHF 500.00 di CHF 1'556.64");
  assert.equal($('#inv-row-whole .inv-amount-sub'), null);
  assert.equal(text($('#inv-row-done .inv-amount')), "CHF 1'556.64", 'a paid invoice shows its total');
  // Invoiced, outstanding (open amounts), overdue (open amounts).
  assert.deepEqual(plain($$('.inv-stat-value').slice(1).map(text)), ["CHF 3'213.28", "CHF 1'156.64", "CHF 1'056.64"]);
  assert.deepEqual(plain({ ...window.invoiceListStats(window.state.invoices, 'CHF', TODAY) }),
    { count: 3, total: 3213.28, open: 1156.64, overdue: 1056.64, foreign: 0 });
});

test('the screen: figures, the foreign-currency line, the euro row in its own currency, the search count', async () => {
  const { $, $$, state, window, t } = await started({
    clients: [LUGANO],
    invoices: [
      inv({ id: 'chf', number: 'F-2026-0001', items: [{ qty: 1, price: 1000, vatRate: 8.1 }] }),
      inv({ id: 'eur', number: 'F-2026-0002', currency: 'EUR', items: [{ qty: 1, price: 200, vatRate: 0 }] }),
      inv({ id: 'cn', number: 'NC-2026-0001', kind: 'credit_note', status: 'paid', relatedInvoiceId: 'chf', items: [{ qty: 1, price: 100, vatRate: 0 }] }),
    ],
  });
  const values = $$('.inv-stat-value').map((e) => e.textContent);
  // The credit note set against the franc invoice lowers what is still open.
  assert.deepEqual(plain(values), ['2', 'CHF 1’081.00', 'CHF 981.00', 'CHF 0.00']);
  assert.equal($('.inv-fx-note').textContent, '1 fattura in valuta estera — mostrata nella sua valuta, esclusa dai totali in CHF.');
  assert.equal($('#inv-row-eur .inv-amount').textContent, 'EUR 200.00');
  assert.equal($('#inv-row-cn .inv-amount').textContent, '−CHF 100.00');
  assert.match($('#inv-row-cn .inv-client-sub').textContent, /↩ F-2026-0001/);
  assert.equal($('.inv-search-count'), null, 'no count without a query');

  state.invoiceFilter = 'invoices';
  window.onInvoiceSearch('0002');
  assert.equal($('.inv-search-count').textContent, '1 / 3');
  assert.deepEqual(plain($$('.inv-row[id]').map((r) => r.id)), ['inv-row-eur']);
  // A search narrows the filter: the credit note matches "2026" but is not an invoice.
  window.onInvoiceSearch('2026');
  assert.deepEqual(plain($$('.inv-row[id]').map((r) => r.id).sort()), ['inv-row-chf', 'inv-row-eur']);
  assert.equal($('.inv-search-count').textContent, '2 / 3');
  window.clearInvoiceSearch();
  assert.equal(state.invoiceSearch, '');
  assert.equal(window.document.activeElement, $('#inv-search'));
});

test('the search box keeps the focus and the caret at the end while typing', async () => {
  const { $, window } = await started({ invoices: [inv()] });
  $('#inv-search').focus();
  window.onInvoiceSearch('cons');
  const box = $('#inv-search');
  assert.equal(window.document.activeElement, box);
  assert.equal(box.value, 'cons');
  assert.equal(box.selectionStart, 4);
});

// Types `text` into the search field as a user would: the field's value,
// the caret, then its input handler. Returns how often the whole screen was
// drawn meanwhile.
function typeSearch(window, text, caret = text.length) {
  const box = window.document.getElementById('inv-search');
  box.value = text;
  box.setSelectionRange(caret, caret);
  const realRender = window.render;
  let draws = 0;
  window.render = (...a) => { draws += 1; return realRender(...a); };
  try {
    fire(window, box, 'oninput');
  } finally {
    window.render = realRender;
  }
  return draws;
}

// The screen as markup, without the field's value attribute (a drawing sets
// it from the text, typing changes only the field's value), the table's
// attributes in one order (a redraw that morphs the empty card into the
// table adds them in another).
const screenOf = (window) => window.document.getElementById('app').innerHTML
  .replace(/(<input id="inv-search"[^>]*?) value="[^"]*"/, '$1')
  .replace(/aria-rowcount="(\d+)" role="table"/, 'role="table" aria-rowcount="$1"');

// Scrolls through a long list as a user does, until every row of the page
// is drawn (this jsdom lays nothing out: the space of the rows not drawn
// is always at the window's top, and each scroll draws a window of rows).
async function restDrawn(window) {
  for (let i = 0; i < 100 && window._invlRowsUndrawn(); i++) window.dispatchEvent(new window.Event('scroll'));
  assert.equal(window._invlRowsUndrawn(), false, 'the rest of the list was drawn');
  assert.equal(window._invlRowsPending(), false, 'nothing is drawn unasked');
}

test('typing repaints in the same field the rows, count, clear button, bar and selection a full drawing shows', async () => {
  const many = [];
  for (let i = 0; i < 450; i++) many.push(inv({ id: 'm' + i, date: '2026-02-' + String(1 + (i % 28)).padStart(2, '0') }));
  many.push(inv({ id: 'zh', clientSnapshot: ZURICH, items: [{ description: 'Revisione', qty: 1, price: 80 }] }));
  many.push(inv({ id: 'cn', kind: 'credit_note', status: 'paid', clientSnapshot: ZURICH, relatedInvoiceId: 'zh' }));
  const { $, $$, state, window, t } = await started({ clients: [LUGANO], invoices: many });
  state.selectedIds = ['m1', 'm2', 'zh'];
  window.render();
  const steps = [
    // text, rows drawn, count
    ['c', 200, '452 / 452'],
    ['co', 200, '451 / 452'],
    ['zü', 2, '2 / 452'],
    ['zürx', 0, '0 / 452'],
    ['zür', 2, '2 / 452'],
    ['   ', 200, null],
    ['', 200, null],
  ];
  for (const [text, drawn, count] of steps) {
    const box = $('#inv-search');
    box.focus();
    // The caret stands before the last letter: typing there leaves it there.
    const caret = Math.max(0, text.length - 1);
    assert.equal(typeSearch(window, text, caret), 0, `${JSON.stringify(text)}: no full drawing`);
    assert.equal($('#inv-search'), box, 'the same field');
    assert.equal(window.document.activeElement, box);
    assert.deepEqual([box.value, box.selectionStart, box.selectionEnd], [text, caret, caret]);
    await restDrawn(window);
    assert.equal($$('.inv-row[id]').length, drawn, JSON.stringify(text));
    assert.equal($('.inv-search-count') && $('.inv-search-count').textContent, count, JSON.stringify(text));
    assert.equal(!!$('.inv-search-clear'), text !== '', JSON.stringify(text));
    const partial = { screen: screenOf(window), selected: plain(state.selectedIds), visible: plain(state._visibleInvoiceIds) };
    window.render();
    await restDrawn(window);
    const full = { screen: screenOf(window), selected: plain(state.selectedIds), visible: plain(state._visibleInvoiceIds) };
    assert.deepEqual(partial, full, JSON.stringify(text));
  }
  // The selection followed what each search let through.
  assert.deepEqual(plain(state.selectedIds), []);
  assert.ok($('.inv-more'), 'the further pages are offered again');
  assert.equal($('#inv-selection-bar').textContent, t('batch.select_all'));
});

test('a keystroke keeps the rows it does not change and draws what a full drawing draws', async () => {
  // Even ones in Zürich, odd ones in Lugano; every third one with a note.
  const docs = [];
  for (let i = 0; i < 12; i++) {
    docs.push(inv({ id: 'k' + i, date: '2026-02-' + String(20 - i).padStart(2, '0'), clientSnapshot: i % 2 ? LUGANO : ZURICH,
      kind: i === 4 ? 'credit_note' : 'invoice', status: i === 4 ? 'paid' : 'open',
      notes: i % 3 ? '' : 'Cantiere Besso', items: [{ description: 'Revisione', qty: 1, price: 50 + i }] }));
  }
  const page = await started({ clients: [LUGANO], invoices: plain(docs) });
  const ref = await started({ clients: [LUGANO], invoices: plain(docs) });
  const { $, $$, state, window } = page;
  const rowsNow = () => new Map($$('.inv-row[id]').map((el) => [el.id, el]));
  const ids = () => plain($$('.inv-row[id]').map((el) => el.id.slice('inv-row-'.length)));
  const all = docs.map((d) => d.id);
  const steps = [
    // what happens, rows then drawn, rows that stay in their place and
    // keep their element, elements made
    ['zür', () => typeSearch(window, 'zür'), ['k0', 'k2', 'k4', 'k6', 'k8', 'k10'], ['k0'], 0],
    ['a tick in place', () => window.toggleInvoiceSelection('k4'), ['k0', 'k2', 'k4', 'k6', 'k8', 'k10'], ['k0', 'k2', 'k4', 'k6', 'k8', 'k10'], 0],
    ['zü', () => typeSearch(window, 'zü'), ['k0', 'k2', 'k4', 'k6', 'k8', 'k10'], ['k0', 'k2', 'k4', 'k6', 'k8', 'k10'], 0],
    ['bes', () => typeSearch(window, 'bes'), ['k0', 'k3', 'k6', 'k9'], ['k0'], 0],
    ['lug', () => typeSearch(window, 'lug'), ['k1', 'k3', 'k5', 'k7', 'k9', 'k11'], ['k3'], 2],
    ['no match', () => typeSearch(window, 'lugx'), [], [], 0],
    ['empty', () => typeSearch(window, ''), all, [], 12],
    ['rev', () => typeSearch(window, 'rev'), all, all, 0],
  ];
  for (const [what, step, drawn, keptIds, madeCount] of steps) {
    const before = rowsNow();
    const beforeEls = new Set(before.values());
    // What changes in the rows that show the same row in the same place.
    const touched = new Set();
    const observer = new window.MutationObserver((records) => {
      for (const r of records) {
        const row = (r.target.nodeType === 1 ? r.target : r.target.parentElement)?.closest('.inv-row[id]');
        if (row) touched.add(row);
      }
    });
    observer.observe(window.document.getElementById('inv-list'), { subtree: true, childList: true, attributes: true, characterData: true });
    step();
    observer.takeRecords().forEach((r) => {
      const row = (r.target.nodeType === 1 ? r.target : r.target.parentElement)?.closest('.inv-row[id]');
      if (row) touched.add(row);
    });
    observer.disconnect();
    assert.deepEqual(ids(), drawn, what);
    const after = rowsNow();
    const kept = [...after].filter(([id, el]) => before.get(id) === el).map(([id]) => id.slice('inv-row-'.length));
    assert.deepEqual(plain(kept), keptIds, `${what}: the rows kept in their place`);
    const made = [...after.values()].filter((el) => !beforeEls.has(el)).length;
    assert.equal(made, madeCount, `${what}: elements made (the others drawn into the elements there were)`);
    if (what !== 'a tick in place') {
      const still = kept.filter((id) => id !== 'k4' || what !== 'zü').map((id) => after.get('inv-row-' + id));
      assert.deepEqual(still.filter((el) => touched.has(el)).map((el) => el.id), [], `${what}: a row in its place is not touched`);
    }
    ref.state.invoiceSearch = state.invoiceSearch;
    ref.state.selectedIds = plain(state.selectedIds);
    ref.window.render();
    // A tick changes its row in place (the same look, its classes in
    // another order); the next keystroke draws that row anew.
    if (what !== 'a tick in place') assert.equal(screenOf(window), screenOf(ref.window), `${what}: the screen of a full drawing`);
    assert.deepEqual(plain(state._visibleInvoiceIds), plain(ref.state._visibleInvoiceIds), what);
    if (what === 'zü') assert.ok($('#inv-row-k4').classList.contains('inv-row-selected'), 'the ticked row, drawn anew, is still ticked');
  }
});

test('keys typed in a row find what a fresh search of each text finds', async () => {
  const docs = [
    inv({ id: 'zh', number: 'F/2026/0141', clientSnapshot: ZURICH, items: [{ description: 'Revisione', qty: 1, price: 50 }] }),
    inv({ id: 'lu', number: 'F-2026-0142', clientId: 'c1', notes: 'Acconto cantiere Besso' }),
    inv({ id: 'dot', number: 'F-2026-0143', clientId: 'c1', notes: 'v. 2.1' }),
    inv({ id: 'cn', number: 'NC-2026-0001', kind: 'credit_note', status: 'paid', clientSnapshot: ZURICH }),
  ];
  const { state, window, $$ } = await started({ clients: [LUGANO], invoices: docs });
  const clientOf = (d) => d.clientSnapshot || (d.clientId === 'c1' ? LUGANO : null);
  // Each text typed after the one before it: narrowing, widening, the same
  // text again, and a narrowing that first seeks letters and digits in the
  // numbers ("." has none, ".1" seeks 1: F/2026/0141 has no ".").
  const texts = ['z', 'zü', 'zür', 'zürich', 'zü', 'b', 'be', 'bes', 'bes', 'besx', '', '.', '.1', '.14', '2026', '20260141', '2.1'];
  for (const text of texts) {
    typeSearch(window, text);
    const want = window.searchInvoiceRows(state.invoices, text, clientOf).map((d) => 'inv-row-' + d.id);
    assert.deepEqual(plain($$('.inv-row[id]').map((el) => el.id).sort()), plain(want).sort(), JSON.stringify(text));
  }
});

test('rows of every kind drawn into the elements of rows that go look as a full drawing draws them', async () => {
  // Rows that differ in what they hold: a credit note with its invoice, a
  // part payment, a reminder due, an overdue one, no client, another
  // currency, a selected one.
  const kinds = [
    { clientSnapshot: ZURICH },
    { kind: 'credit_note', status: 'paid', clientSnapshot: ZURICH, relatedInvoiceId: 'a0' },
    { payments: [{ amount: 30, date: '2026-03-02' }], clientSnapshot: LUGANO },
    { dueDate: '2026-01-31', clientSnapshot: LUGANO, reminders: [{ level: 1, date: '2026-02-10' }] },
    { dueDate: '2026-02-20', clientSnapshot: ZURICH },
    { clientId: '', clientSnapshot: null },
    { currency: 'EUR', clientSnapshot: LUGANO },
    { status: 'paid', clientSnapshot: ZURICH },
  ];
  const docs = [];
  for (const group of ['a', 'b']) {
    kinds.forEach((fields, i) => docs.push(inv({ id: group + i, date: '2026-02-' + String(20 - i).padStart(2, '0'),
      notes: group === 'a' ? 'Cantiere Besso' : 'Sopralluogo Arogno', ...fields })));
  }
  const page = await started({ clients: [LUGANO], invoices: plain(docs) });
  const ref = await started({ clients: [LUGANO], invoices: plain(docs) });
  const { $$, state, window } = page;
  state.selectedIds = ['b3', 'a5'];
  window.render();
  const steps = ['besso', 'arogno', 'besso', 'cantiere', ''];
  for (const text of steps) {
    const before = new Set($$('.inv-row[id]'));
    const beforeIds = new Map($$('.inv-row[id]').map((el) => [el, el.id]));
    typeSearch(window, text);
    const rows = $$('.inv-row[id]');
    const reused = rows.filter((el) => before.has(el) && beforeIds.get(el) !== el.id);
    if (text === 'arogno') assert.ok(reused.length > 0, 'the elements of rows that go are drawn into');
    ref.state.invoiceSearch = state.invoiceSearch;
    ref.state.selectedIds = plain(state.selectedIds);
    ref.window.render();
    assert.equal(screenOf(window), screenOf(ref.window), `${JSON.stringify(text)}: the screen of a full drawing`);
  }
});

test('the clear button empties the search in place and gives the field the focus', async () => {
  const { $, $$, window } = await started({ clients: [LUGANO], invoices: [inv({ id: 'a' }), inv({ id: 'z', clientSnapshot: ZURICH })] });
  const box = $('#inv-search');
  typeSearch(window, 'zur');
  assert.deepEqual(plain($$('.inv-row[id]').map((r) => r.id)), ['inv-row-z']);
  fire(window, $('.inv-search-clear'));
  assert.equal($('#inv-search'), box);
  assert.equal(box.value, '');
  assert.equal(window.document.activeElement, box);
  assert.equal($('.inv-search-clear'), null);
  assert.equal($('.inv-search-count'), null);
  assert.equal($$('.inv-row[id]').length, 2);
});

test('a change of the data is found by the next keystroke', async () => {
  const changes = [
    // what changes, whether the screen was drawn after it as the program does
    ['a new invoice saved through the form', async (window, state) => {
      window.newInvoice();
      state.draftInvoice.items = [{ description: 'Sopralluogo Besso', qty: 1, price: 90, vatRate: 0 }];
      await window.saveInvoice();
      window.goto('invoices');
    }],
    ['an invoice edited through the form', async (window, state) => {
      window.editInvoice('a');
      state.draftInvoice.notes = 'Cantiere Besso';
      await window.saveInvoice();
      window.goto('invoices');
    }],
    ['a note changed and the screen drawn', async (window, state) => {
      state.invoices.find((d) => d.id === 'a').notes = 'Cantiere Besso';
      window.render();
    }],
    ['a record replaced, not drawn', async (window, state) => {
      state.invoices[0] = { ...state.invoices[0], notes: 'Cantiere Besso' };
    }],
    ['a record added, not drawn', async (window, state) => {
      state.invoices.push(inv({ id: 'new', notes: 'Cantiere Besso' }));
    }],
    ['the vault read again, not drawn', async (window, state) => {
      state.invoices = state.invoices.map((d) => ({ ...d, notes: 'Cantiere Besso' }));
    }],
    ['a client renamed, not drawn', async (window, state) => {
      state.clients = [{ ...LUGANO, name: 'Besso SA' }];
    }],
  ];
  for (const [what, change] of changes) {
    const page = await started({ clients: [LUGANO], invoices: [inv({ id: 'a' }), inv({ id: 'b', number: 'F-2026-0999' })] });
    const { $, $$, state, window } = page;
    typeSearch(window, 'bes');
    assert.equal($$('.inv-row[id]').length, 0, what);
    await change(window, state);
    if (state.view !== 'invoices') window.goto('invoices');
    typeSearch(window, 'bess');
    assert.ok($$('.inv-row[id]').length > 0, `${what}: found`);
    assert.equal($('.inv-search-count').textContent, `${$$('.inv-row[id]').length} / ${state.invoices.length}`, what);
  }
});

test('changing the filter drops selected rows that are no longer visible', async () => {
  const { state, window } = await started({
    invoices: [inv({ id: 'o1' }), inv({ id: 'o2' }), inv({ id: 'p1', status: 'paid' })],
  });
  state.selectedIds = ['o1', 'p1', 'gone'];
  window.render();
  assert.deepEqual(plain(state.selectedIds), ['o1', 'p1'], 'ids of no row go at once');
  window.setFilter('open');
  assert.deepEqual(plain(state.selectedIds), ['o1']);
  assert.deepEqual(plain(state._visibleInvoiceIds.slice().sort()), ['o1', 'o2']);
  window.setFilter('all');
  assert.deepEqual(plain(state.selectedIds), ['o1'], 'a row that comes back is not selected again');
});

test('450 matching rows: 200 drawn, select-all takes all 450, further pages on demand', async () => {
  const many = [];
  for (let i = 0; i < 450; i++) many.push(inv({ id: 'm' + i, date: '2026-02-' + String(1 + (i % 28)).padStart(2, '0') }));
  many.push(inv({ id: 'other', notes: 'unrelated', items: [{ description: 'Altro', qty: 1, price: 5 }] }));
  const { $, $$, state, window, t } = await started({ invoices: many });
  window.onInvoiceSearch('consulenza');
  await restDrawn(window);
  assert.equal($$('.inv-row[id]').length, 200);
  assert.equal($('.inv-more button').textContent, t('invoice.show_more', { n: 250 }));
  window.selectAllInvoices();
  assert.equal(state.selectedIds.length, 450);
  assert.ok(!state.selectedIds.includes('other'));
  assert.equal($('#inv-selection-bar .inv-bar-count strong').textContent, '450');
  assert.match($('#inv-selection-bar').textContent, new RegExp(t('batch.deselect_all')));
  fire(window, $('.inv-more button'));
  await restDrawn(window);
  assert.equal($$('.inv-row[id]').length, 400);
  window.setFilter('open');
  assert.equal(state._invPage, 1, 'a filter goes back to the first page');
});

test('a long list draws the rows a window can show at once, the others as they are scrolled or tabbed to', async () => {
  // 300 invoices, newest first: the even ones in Zürich, the odd ones in Lugano.
  const many = [];
  for (let i = 0; i < 300; i++) {
    const day = new Date(Date.UTC(2026, 1, 28) - i * 3600 * 1000 * 6).toISOString().slice(0, 10);
    many.push(inv({ id: 'r' + i, date: day, clientSnapshot: i % 2 ? LUGANO : ZURICH }));
  }
  const page = await started({ clients: [LUGANO], invoices: many });
  const { $$, state, window } = page;
  const ref = await started({ clients: [LUGANO], invoices: plain(many) });
  const ids = (p) => p.$$('.inv-row[id]').map((el) => el.id.slice('inv-row-'.length));
  // The list begins 400 pixels down the page. A drawing of the whole
  // screen counts from where it was last laid out (from the page's top
  // before that): at least the rows from the list's top are there.
  const LIST_TOP = 400;
  const rect = window.Element.prototype.getBoundingClientRect;
  window.Element.prototype.getBoundingClientRect = function () {
    return this.id === 'inv-list' ? { top: LIST_TOP - window.scrollY, left: 0, width: 0, height: 0 } : rect.call(this);
  };
  const atOnce = (scrolled) => Math.ceil((scrolled + window.innerHeight - LIST_TOP) / 48) + 4;
  const scrollTo = (y) => Object.defineProperty(window, 'scrollY', { configurable: true, value: y });
  const steps = [
    // what happens, the window's scroll, what the search then is
    ['the first drawing', 0, () => window.render(), ''],
    ['a keystroke that keeps some rows', 0, () => typeSearch(window, 'zur'), 'zur'],
    ['a keystroke that changes most rows', 0, () => typeSearch(window, 'lug'), 'lug'],
    ['a drawing scrolled down', 2400, () => window.render(), 'lug'],
    ['a keystroke scrolled down', 2400, () => typeSearch(window, ''), ''],
  ];
  for (const [what, scrolled, step, search] of steps) {
    scrollTo(scrolled);
    const before = new Map($$('.inv-row[id]').map((el) => [el.id, el]));
    step();
    const first = ids(page);
    ref.state.invoiceSearch = search;
    ref.window.render();
    await restDrawn(ref.window);
    const want = ids(ref);
    const n = atOnce(scrolled);
    assert.deepEqual(plain(first.slice(0, n)), want.slice(0, n), `${what}: the rows the window can show are there at once`);
    assert.ok(first.length < want.length, `${what}: not every row at once (${first.length} of ${want.length})`);
    const at = first.map((id) => want.indexOf(id));
    assert.ok(at.every((i, k) => i >= 0 && (k === 0 || i > at[k - 1])), `${what}: each row in its place`);
    await restDrawn(window);
    assert.equal(screenOf(window), screenOf(ref.window), `${what}: then the screen of the whole list`);
    if (what === 'a keystroke that keeps some rows') {
      const made = first.filter((id) => ![...before.values()].includes($$('.inv-row[id]').find((el) => el.id === 'inv-row-' + id))).length;
      assert.equal(made, 0, `${what}: the rows are drawn into the elements there were`);
    }
  }
  // A keystroke while rows are still to come: those never land.
  scrollTo(0);
  typeSearch(window, 'lu');
  typeSearch(window, 'zu');
  await restDrawn(window);
  ref.state.invoiceSearch = 'zu';
  ref.window.render();
  await restDrawn(ref.window);
  assert.equal(screenOf(window), screenOf(ref.window), 'only the last search is drawn');
  assert.equal(new Set(ids(page)).size, ids(page).length, 'no row twice');
  // The rows not drawn: a space of their height, and the table's row count
  // says what a screen reader would find (the heads' row and 150 rows).
  typeSearch(window, 'lug');
  const table = page.$('#inv-list > .inv-table');
  const gap = () => page.$('.inv-table > .inv-rows-rest');
  const drawn = () => $$('.inv-row[id]').length;
  assert.equal(table.getAttribute('role'), 'table');
  assert.equal(table.getAttribute('aria-rowcount'), '151');
  assert.equal(gap().getAttribute('aria-hidden'), 'true');
  assert.equal(gap().style.height, Math.round((150 - drawn()) * window._invlRowPx) + 'px');
  assert.equal(table.lastElementChild, gap(), 'the space stands where the rows will come');
  // A scroll draws the rows the window then shows, not all.
  const atFirst = drawn();
  window.dispatchEvent(new window.Event('scroll'));
  assert.ok(drawn() > atFirst && drawn() < 150, `a window more (${atFirst} then ${drawn()})`);
  // The focus on the last row drawn (Tab from the one above): the next
  // ones are drawn, so that Tab goes on to the next row.
  const rows = $$('.inv-row[id]');
  const last = rows[rows.length - 1];
  last.focus();
  assert.equal(window.document.activeElement, last);
  assert.ok(drawn() >= rows.length + 4, 'rows below the focused one');
  assert.equal(last.nextElementSibling.classList.contains('inv-row'), true);
  await restDrawn(window);
  assert.equal(gap(), null, 'no space once every row is drawn');
  ref.state.invoiceSearch = 'lug';
  ref.window.render();
  await restDrawn(ref.window);
  assert.equal(screenOf(window), screenOf(ref.window), 'the whole list after the scroll');
});

test('a tick repaints its row and the bar in place, and never opens the document', async () => {
  const { $, state, window } = await started({ invoices: [inv({ id: 'a' }), inv({ id: 'b' })] });
  const opened = [];
  window.openInvoice = (id) => opened.push(id);
  const row = $('#inv-row-a');
  assert.equal(fire(window, row.querySelector('.inv-tick')), true, 'the tick stops the click there');
  assert.deepEqual(plain(state.selectedIds), ['a']);
  assert.equal($('#inv-row-a'), row, 'the same row element: no full drawing');
  assert.ok(row.classList.contains('inv-row-selected'));
  assert.equal(row.querySelector('.inv-tick').getAttribute('aria-checked'), 'true');
  assert.equal($('.inv-bar-count strong').textContent, '1');
  assert.deepEqual(plain(opened), []);
  fire(window, row.querySelector('.inv-tick'));
  assert.deepEqual(plain(state.selectedIds), []);
  assert.equal(row.querySelector('.inv-tick').getAttribute('aria-checked'), 'false');
  assert.equal($('.inv-bar-count'), null);
  fire(window, row);
  assert.deepEqual(plain(opened), ['a']);
});

test('record ids and client names reach handlers and markup only as data', async () => {
  const weird = `x"); window.__pwned = 1; ("'\``;
  const { $, window } = await started({
    clients: [{ id: 'evil', name: '<img src=x onerror="window.__pwned=2">', city: `"><b>` }],
    invoices: [inv({ id: weird, clientId: 'evil', number: 'F-<i>1</i>' })],
  });
  const opened = [];
  window.openInvoice = (id) => opened.push(id);
  const row = window.document.querySelector('.inv-row[id]');
  assert.equal(row.querySelector('img'), null);
  assert.equal(row.querySelector('.inv-client-name').textContent, '<img src=x onerror="window.__pwned=2">');
  assert.equal(row.querySelector('.inv-number').textContent, 'F-<i>1</i>');
  fire(window, row);
  fire(window, row.querySelector('.inv-tick'));
  assert.deepEqual(plain(opened), [weird]);
  assert.deepEqual(plain(window.state.selectedIds), [weird]);
  assert.equal(window.__pwned, undefined);
  assert.ok($('#inv-selection-bar .inv-bar-count'));
});

test('the reminder filter shows only when something is due or it is active', async () => {
  const { $$, window, state } = await started({ invoices: [inv({ id: 'a', dueDate: '2026-01-01' }), inv({ id: 'b' })] });
  let isDue = () => false;
  window.reminderIsDue = (d) => isDue(d);
  window.render();
  const labels = () => $$('.inv-filter').map((b) => b.getAttribute('onclick'));
  assert.ok(labels().includes("setFilter('all')"), 'the list is drawn');
  assert.ok(!labels().includes("setFilter('to_remind')"), 'no reminder rule: no button');
  isDue = (d) => d.id === 'a';
  window.render();
  const btn = () => $$('.inv-filter').find((b) => b.getAttribute('onclick') === "setFilter('to_remind')");
  assert.match(btn().textContent, /\(1\)$/);
  window.setFilter('to_remind');
  assert.deepEqual(plain(state._visibleInvoiceIds), ['a']);
  isDue = () => false;
  window.render();
  assert.ok(btn(), 'the active filter stays even with nothing due');
  assert.match(btn().textContent, /\(0\)$/);
  window.setFilter('all');
  assert.equal(btn(), undefined);
});

// ---- mark paid

function confirmShown(window) {
  return window.document.querySelector('#modal-root .modal-card');
}

test('marking three open and one paid invoice marks three, after one confirmation, with one local time stamp', async () => {
  // 00:30 on 1 March in Zurich, still 28 February in UTC.
  const justAfterMidnight = Date.UTC(2026, 1, 28, 23, 30, 0);
  const paidBefore = inv({ id: 'p', status: 'paid', paidAt: '2026-02-01T10:00:00+01:00', paidVia: 'bank_import' });
  const { window, state, toastText, t, $ } = await started({
    now: justAfterMidnight,
    invoices: [inv({ id: 'a' }), inv({ id: 'b' }), inv({ id: 'c', dueDate: '2026-02-01' }), paidBefore, inv({ id: 'untouched' })],
  });
  let saves = 0;
  const realSave = window.saveState;
  window.saveState = () => { saves += 1; return realSave(); };
  state.selectedIds = ['a', 'b', 'c', 'p'];
  window.render();
  assert.equal($('.inv-bar-paid').textContent, t('batch.paid_btn', { n: 3 }));
  window.markSelectedPaid();
  const dialog = confirmShown(window);
  assert.equal(dialog.querySelector('.modal-message').textContent, t('batch.paid_confirm', { n: 3 }));
  assert.equal(saves, 0, 'nothing changes before the answer');
  assert.equal(state.invoices[0].status, 'open');
  dialog.querySelector('#confirm-btn').click();

  const marked = state.invoices.filter((d) => ['a', 'b', 'c'].includes(d.id));
  for (const d of marked) {
    assert.equal(d.status, 'paid');
    assert.equal(d.paidVia, 'manual');
    assert.equal(d.paidAt, '2026-03-01T00:30:00+01:00');
  }
  assert.equal(paidBefore.paidAt, '2026-02-01T10:00:00+01:00', 'a paid one keeps its payment');
  assert.equal(paidBefore.paidVia, 'bank_import');
  assert.equal(state.invoices.find((d) => d.id === 'untouched').status, 'open');
  assert.equal(saves, 1);
  assert.equal(toastText(), t('toast.invoices_paid', { n: 3 }));
  assert.deepEqual(plain(state.selectedIds), []);
  assert.equal(confirmShown(window), null);
});

test('cancelling the confirmation marks nothing; only paid ones or credit notes selected: the toast alone', async () => {
  const { window, state, toastText, t } = await started({
    invoices: [inv({ id: 'a' }), inv({ id: 'p', status: 'paid' }), inv({ id: 'cn', kind: 'credit_note', status: 'open' })],
  });
  state.selectedIds = ['a'];
  window.markSelectedPaid();
  confirmShown(window).querySelector('#confirm-cancel').click();
  assert.equal(state.invoices[0].status, 'open');
  assert.deepEqual(plain(state.selectedIds), ['a']);

  state.selectedIds = ['p', 'cn', 'missing'];
  window.markSelectedPaid();
  assert.equal(confirmShown(window), null);
  assert.equal(toastText(), t('batch.paid_none'));
  assert.equal(state.invoices[2].status, 'open', 'a credit note is never marked');
});

test('the closed-period warning replaces the question when today, by the local date, is in the closed period', async () => {
  const justAfterMidnight = Date.UTC(2026, 1, 28, 23, 30, 0); // 1 March local, 28 February UTC
  const cases = [
    // lock date, warning expected
    ['2026-02-28', false],
    ['2026-03-01', true],
  ];
  for (const [lock, warned] of cases) {
    const { window, state, t } = await started({
      now: justAfterMidnight, config: { accLockedUntil: lock }, invoices: [inv({ id: 'a' })],
    });
    const asked = [];
    window.accPeriodLocked = (date) => { asked.push(date); return !!date && date <= state.config.accLockedUntil; };
    state.selectedIds = ['a'];
    window.markSelectedPaid();
    assert.deepEqual(plain(asked), ['2026-03-01'], 'asked with the local date');
    const message = confirmShown(window).querySelector('.modal-message').textContent;
    const expected = warned
      ? t('acc.period_locked_warn', { date: lock.split('-').reverse().join('.') })
      : 'Segnare 1 fattura come pagata, con data di oggi? Puoi rimetterla aperta dal suo menu.';
    assert.equal(message, expected, lock);
    confirmShown(window).querySelector('#confirm-btn').click();
    assert.equal(state.invoices[0].status, 'paid', 'confirming runs the action');
  }
});

// ---- batch export hand-off

function fakeHost({ folder = '/home/anna/Fatture', dialogError = null, openWindow = false } = {}) {
  const log = [];
  const host = {
    log,
    dialog: {
      open: async (o) => {
        log.push(['dialog', o]);
        if (dialogError) throw new Error(dialogError);
        return folder;
      },
    },
    fs: { writeFile: async () => {} },
    window: {
      getByLabel: async (label) => {
        log.push(['getByLabel', label]);
        return openWindow ? { destroy: async () => { log.push(['destroy', label]); }, close: async () => {} } : null;
      },
      create: async (label, o) => { log.push(['create', label, o]); return { label }; },
    },
  };
  return host;
}

async function exportWith(host, { selected = ['a', 'b'] } = {}) {
  const page = await started({ invoices: [inv({ id: 'a' }), inv({ id: 'b' }), inv({ id: 'c' })] });
  const { window, state } = page;
  if (host) {
    // The bridge object is read when the action runs.
    Object.defineProperty(window, '__SHELL__', { value: host, configurable: true });
    const realSave = window.saveState;
    window.saveState = async () => {
      host.log.push(['save-start']);
      await tick(5);
      const ok = await realSave();
      host.log.push(['save-done']);
      return ok;
    };
  }
  state.selectedIds = selected;
  window.render();
  return page;
}

test('export without a selection or outside the desktop host only says so', async () => {
  const none = await exportWith(fakeHost(), { selected: [] });
  await none.window.exportSelectedInvoices();
  assert.equal(none.toastText(), none.t('batch.no_selection'));

  const browser = await exportWith(null);
  await browser.window.exportSelectedInvoices();
  assert.equal(browser.toastText(), browser.t('batch.not_desktop'));
  assert.deepEqual(plain(browser.state.selectedIds), ['a', 'b']);
});

test('a cancelled or failed folder dialog leaves the selection and stores no job', async () => {
  for (const options of [{ folder: null }, { folder: '' }, { dialogError: 'portal gone' }]) {
    const host = fakeHost(options);
    const { window, state, logs } = await exportWith(host);
    await window.exportSelectedInvoices();
    assert.deepEqual(plain(state.selectedIds), ['a', 'b'], JSON.stringify(options));
    assert.equal(window.localStorage.getItem('tarnel_batch_export'), null);
    assert.ok(!host.log.some((e) => e[0] === 'create' || e[0] === 'save-start'));
    assert.equal(window.document.getElementById('toast').textContent, '', 'stops silently');
    if (options.dialogError) assert.ok(logs.some((l) => l.level === 'error'), 'the failure is logged');
  }
});

test('export hands over the job, saves first, replaces an open batch window and empties the selection', async () => {
  const host = fakeHost({ openWindow: true });
  const { window, state, t } = await exportWith(host);
  await window.exportSelectedInvoices();
  assert.deepEqual(plain(JSON.parse(window.localStorage.getItem('tarnel_batch_export'))),
    { ids: ['a', 'b'], dir: '/home/anna/Fatture' });
  const steps = host.log.map((e) => e[0]);
  assert.deepEqual(plain(steps), ['dialog', 'save-start', 'save-done', 'getByLabel', 'destroy', 'create']);
  assert.deepEqual(plain(host.log[0][1]), { title: t('batch.choose_folder'), directory: true });
  const [, label, options] = host.log.at(-1);
  assert.equal(label, 'print-preview-batch');
  assert.deepEqual(plain(options), {
    url: 'index.html#print-preview/batch', title: t('batch.title'),
    width: 480, height: 320, decorations: true, resizable: false, center: true,
  });
  assert.deepEqual(plain(state.selectedIds), []);
  // The batch window is one of this window's print windows (it gets the vault key).
  assert.ok(window.eval('_printWindowLabels').has('print-preview-batch'));
});

test('export writes no save when the vault file already holds the state as it is', async () => {
  const host = fakeHost();
  const { window } = await exportWith(host);
  window.vaultSavedAsIs = () => true;
  await window.exportSelectedInvoices();
  assert.deepEqual(plain(host.log.map((e) => e[0])), ['dialog', 'getByLabel', 'create']);
  assert.ok(window.localStorage.getItem('tarnel_batch_export'), 'the job is handed over');
});

test('a failed save stops the hand-off: no job is left behind, no window opens, the selection stays', async () => {
  for (const failure of ['not written', 'raises']) {
    const host = fakeHost();
    const { window, state, toastText, t } = await exportWith(host);
    window.saveState = async () => {
      host.log.push(['save-start']);
      if (failure === 'raises') throw new Error('disk gone');
      return false;
    };
    await window.exportSelectedInvoices();
    assert.deepEqual(plain(host.log.map((e) => e[0])), ['dialog', 'save-start'], failure);
    assert.equal(window.localStorage.getItem('tarnel_batch_export'), null, failure);
    assert.equal(toastText(), t('print.err_save_first'), failure);
    assert.deepEqual(plain(state.selectedIds), ['a', 'b'], failure);
  }
});

test('a window that cannot be opened is logged and reported', async () => {
  const host = fakeHost();
  host.window.create = async () => { throw new Error('label in use'); };
  const { window, state, logs, toastText, t } = await exportWith(host);
  await window.exportSelectedInvoices();
  assert.equal(toastText(), t('batch.not_desktop'));
  assert.ok(logs.some((l) => l.level === 'error'));
  assert.deepEqual(plain(state.selectedIds), ['a', 'b']);
});

test('an empty list shows the empty card; the list of templates only under its filter', async () => {
  const { $, $$, window } = await started({ invoices: [inv({ id: 'tpl', isTemplate: true })] });
  assert.ok($('.empty-state'));
  assert.equal($('#inv-selection-bar').textContent, '', 'no bar without visible rows');
  assert.equal($('.inv-heading .tabular').textContent, '0');
  window.setFilter('templates');
  assert.deepEqual(plain($$('.inv-row[id]').map((r) => r.id)), ['inv-row-tpl']);
});
