// The invoice form and its save: the drafts, the refusals in order, the
// plan question, the closed-period question, numbering on save, copies,
// templates and credit notes.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadStartedPage, SAMPLE_CONFIG } from '../helpers/page.mjs';

const plain = (v) => JSON.parse(JSON.stringify(v));
const CLIENT = { id: 'c1', name: 'Bernasconi SA', street: 'Via Cantonale', number: '2', zip: '6500', city: 'Bellinzona', country: 'CH', paymentDays: 60, discount: 5 };

async function page(vault = {}) {
  const started = await loadStartedPage({
    vault: { config: { ...SAMPLE_CONFIG, iban: 'CH9300762011623852957', paymentDays: 30, vatRate: 8.1 }, clients: [CLIENT], invoices: [], ...vault },
    lang: 'it',
  });
  const w = started.window;
  w.__toasts = [];
  const realToast = w.toast;
  w.eval('toast = (m, k) => { window.__toasts.push([m, k]); }');
  w.__realToast = realToast;
  return w;
}

const lastToast = (w) => Array.from(w.__toasts[w.__toasts.length - 1]);
const confirmModal = (w) => w.document.querySelector('#modal-root .modal-card');
const pressConfirm = (w) => w.document.querySelector('#confirm-btn').click();
const pressCancel = (w) => w.document.querySelector('#confirm-cancel').click();

function fill(w, lines) {
  const d = w.state.draftInvoice;
  d.items = lines.map((l) => ({ description: '', qty: 1, price: 0, vatRate: 8.1, ...l }));
}

test('saving refuses, in order: no client, no priced line, a negative total', async () => {
  const w = await page();
  w.newInvoice();
  const d = w.state.draftInvoice;
  assert.equal(d.clientId, 'c1', 'the first client is chosen');
  d.clientId = '';
  fill(w, [{ description: 'Consulenza', price: 100 }]);
  await w.saveInvoice();
  assert.deepEqual(lastToast(w), [w.t('toast.no_client'), 'err']);

  d.clientId = 'c1';
  fill(w, [{ description: '' }, { description: 'Sopralluogo', price: 0 }]);
  await w.saveInvoice();
  assert.deepEqual(lastToast(w), [w.t('toast.no_items'), 'err']);
  assert.equal(w.state.draftInvoice.items.length, 1, 'the empty line is gone, the described one stays');
  assert.equal(w.state.invoices.length, 0);

  fill(w, [{ description: 'Consulenza', price: 100 }, { description: 'Storno', qty: 1, price: -150 }]);
  // A negative price still counts as a line; the total goes below zero.
  w.state.draftInvoice.items[1].price = -150;
  w.state.draftInvoice.items[1].description = 'Storno';
  await w.saveInvoice();
  assert.deepEqual(lastToast(w), [w.t('invoice.negative_total'), 'err']);
  assert.equal(w.state.view, 'invoice-form', 'the form stays open');

  // The same lines in a credit note are accepted.
  w.state.draftInvoice.kind = 'credit_note';
  await w.saveInvoice();
  assert.equal(w.state.invoices.length, 1);
});

test('a saved invoice takes the next number, freezes it and the client, and opens its detail', async () => {
  const w = await page({ invoices: [{ id: 'old', kind: 'invoice', number: `F-${new Date().getFullYear()}-0007`, date: `${new Date().getFullYear()}-01-10`, clientId: 'c1', items: [{ description: 'x', qty: 1, price: 10 }], status: 'open' }] });
  w.newInvoice();
  fill(w, [{ description: 'Consulenza', price: 100, vatRate: 8.1, discountPct: 0 }, { description: 'Libro', qty: 2, price: 20, vatRate: 2.6, discountPct: 10 }]);
  await w.saveInvoice();
  const saved = w.state.invoices[1];
  const year = new Date().getFullYear();
  assert.equal(saved.number, `F-${year}-0008`);
  assert.equal(saved._issuedNumber, `F-${year}-0008`);
  assert.equal(saved._numberProvisional, undefined);
  assert.deepEqual(plain(saved.clientSnapshot), plain(w.state.clients[0]));
  assert.notEqual(saved.clientSnapshot, w.state.clients[0]);
  assert.equal('discountPct' in saved.items[0], false, 'a line discount of 0 is not stored');
  assert.equal(saved.items[1].discountPct, 10);
  assert.equal(w.state.view, 'invoice-detail');
  assert.equal(w.state.currentInvoiceId, saved.id);
  assert.equal(w.state.draftInvoice, null);
  assert.equal(w.state._draftDirty, false);
  await w.saveState();
  const stored = JSON.parse(w.localStorage.getItem('tarnel-v2'));
  assert.equal(stored.invoices.length, 2, 'the vault is saved');
});

test('instalments that do not add up ask to redistribute; confirming saves balanced amounts', async () => {
  const w = await page();
  w.newInvoice();
  fill(w, [{ description: 'Impianto', price: 1000, vatRate: 0 }]);
  w.state.draftInvoice.paymentSchedule = {
    enabled: true, count: 3, firstDate: '2026-01-31', interval: 'monthly',
    installments: [{ date: '2026-01-31', amount: 333.33, label: '', paid: false }, { date: '2026-02-28', amount: 333.33, label: '', paid: false }, { date: '2026-03-31', amount: 333.33, label: '', paid: false }],
  };
  await w.saveInvoice();
  assert.equal(w.state.invoices.length, 0, 'nothing is written before the answer');
  assert.equal(w.state._confirm.title, w.t('inst.unbalanced_title'));
  w.executeConfirmModal();
  assert.equal(w.state.invoices.length, 1);
  assert.deepEqual(Array.from(w.state.invoices[0].paymentSchedule.installments, (i) => i.amount), [333.33, 333.33, 333.34]);
});

test('a date in the closed period asks once; cancelling keeps the form, confirming saves', async () => {
  const w = await page();
  w.state.config.accLockedUntil = '2025-12-31';
  w.newInvoice();
  fill(w, [{ description: 'Consulenza', price: 100 }]);
  w.state.draftInvoice.date = '2025-12-20';
  await w.saveInvoice();
  assert.ok(confirmModal(w), 'the closed-period question shows');
  assert.match(confirmModal(w).textContent, /31\.12\.2025/);
  pressCancel(w);
  assert.equal(w.state.invoices.length, 0);
  assert.equal(w.state.view, 'invoice-form');
  await w.saveInvoice();
  pressConfirm(w);
  assert.equal(w.state.invoices.length, 1);
  assert.equal(w.state._invLockOk, false, 'the confirmation holds for one save only');
});

test('choosing a client applies its term and discount; a new date applies the profile term', async () => {
  const w = await page({ clients: [{ id: 'c0', name: 'Altro' }, CLIENT] });
  w.newInvoice();
  w.updateDraftDate('2026-03-01');
  w.updateDraft('clientId', 'c1');
  const d = w.state.draftInvoice;
  assert.equal(d.dueDate, '2026-04-30');
  assert.equal(d.discountPct, 5);
  w.updateDraftDate('2026-03-10');
  assert.equal(d.dueDate, '2026-04-09');
  assert.equal(w.document.getElementById('inv-due').value, '09.04.2026', 'the input follows in place, as the language writes the date');
  assert.equal(w.state._draftDirty, true);
});

test('copies: duplicate is open and unnumbered, templates keep the document, credit notes credit the same total', async () => {
  const paid = {
    id: 'p1', kind: 'invoice', number: 'F-2026-0003', _issuedNumber: 'F-2026-0003', date: '2026-02-01', dueDate: '2026-03-03',
    clientId: 'c1', status: 'paid', paidAt: '2026-02-10T10:00:00+01:00', paidVia: 'manual', paidAmount: 100, discountPct: 10,
    importedTotals: { net: 90, vat: 7.29, gross: 97.3 }, items: [{ description: 'Consulenza', qty: 1, price: 100, vatRate: 8.1 }],
  };
  const w = await page({ invoices: [paid] });
  w.duplicateInvoice('p1');
  const dup = w.state.draftInvoice;
  assert.equal(dup.status, 'open');
  assert.equal(dup._numberProvisional, true);
  for (const k of ['paidAt', 'paidVia', 'paidAmount', '_issuedNumber']) assert.equal(k in dup, false, k);
  assert.notEqual(dup.id, 'p1');
  assert.equal(w.state.currentInvoiceId, null);

  w.toggleTemplate('p1');
  assert.equal(w.state.invoices.length, 2);
  const tpl = w.state.invoices[1];
  assert.equal(tpl.isTemplate, true);
  assert.equal(tpl.number, '');
  w.useTemplate(tpl.id);
  assert.equal(w.state.draftInvoice.date, w.todayISO());
  assert.equal(w.state.draftInvoice.isTemplate, false);
  w.toggleTemplate(tpl.id);
  assert.deepEqual(Array.from(w.state.invoices, (i) => i.id), ['p1']);

  w.newCreditNote('p1');
  const cn = w.state.draftInvoice;
  assert.equal(cn.kind, 'credit_note');
  assert.equal(cn.relatedInvoiceNumber, 'F-2026-0003');
  assert.equal(w.calcInvoice(cn, w.state.config).total, w.calcInvoice(paid, w.state.config).total);
  await w.saveInvoice();
  // A second credit note for the same invoice asks first, every time.
  w.newCreditNote('p1');
  assert.equal(w.state._confirm.title, w.t('cn.dup_title'));
  w.executeConfirmModal();
  assert.equal(w.state.draftInvoice.kind, 'credit_note');
  w.cancelInvoice();
  w.newCreditNote('p1');
  assert.ok(w.state._confirm, 'the next attempt asks again');
});

test('line updaters drop migrated totals; the empty line list is allowed until saving', async () => {
  const w = await page();
  w.newInvoice();
  const d = w.state.draftInvoice;
  d.importedTotals = { net: 1, vat: 0, gross: 1 };
  w.updateItemNum(0, 'price', '12.5');
  assert.equal(d.items[0].price, 12.5);
  assert.equal('importedTotals' in d, false);
  w.updateItemNum(0, 'qty', '');
  assert.equal(d.items[0].qty, '', 'an emptied input stays empty text');
  w.removeItem(0);
  assert.equal(d.items.length, 0);
  w.addItem();
  assert.equal(d.items.length, 1);
});

test('a line without a rate offers the rate it is computed at: the document rate, never 0 % for an emptied one', async () => {
  const w = await page();
  w.state.config.vatRate = 2.6;
  // [document rate, the rate the line is computed and shown at]
  for (const [own, shown] of [[7.7, '7.7'], ['', '2.6'], [null, '2.6']]) {
    w.newInvoice();
    const d = w.state.draftInvoice;
    d.vatRate = own;
    d.items = [{ description: 'Consulenza', qty: 1, price: 100, vatRate: '' }];
    w.render();
    const select = w.document.querySelector('[data-line="0"] .inv-c-vat select');
    assert.equal(select.value, shown, JSON.stringify(own));
    const vatRows = [...w.document.querySelectorAll('#inv-totals .inv-tot-row')].map((r) => r.textContent).filter((x) => x.startsWith(w.t('invoice.vat')));
    assert.deepEqual(vatRows, [`${w.t('invoice.vat')} ${shown}%CHF ${shown === '7.7' ? '7.70' : '2.60'}`], JSON.stringify(own));
  }
});

test('"saved" is said only once the save is done; a failed save keeps the form with its data and says so', async () => {
  const w = await page();
  // A save the test finishes by hand: true (written), false (not written)
  // or an exception.
  let finish;
  w.__save = () => new Promise((resolve, reject) => { finish = { resolve, reject }; });
  w.eval('saveState = () => window.__save()');
  const toastKeys = () => w.__toasts.map(([m]) => m);

  w.newInvoice();
  fill(w, [{ description: 'Consulenza', price: 100 }]);
  const id = w.state.draftInvoice.id;
  let pending = w.saveInvoice();
  await new Promise((r) => setTimeout(r, 0));
  assert.ok(!toastKeys().includes(w.t('toast.invoice_saved')), 'nothing is announced while the save runs');
  assert.equal(w.state.view, 'invoice-form');
  finish.resolve(false);
  await pending;
  assert.deepEqual(lastToast(w), [w.t('toast.save_failed'), 'err']);
  assert.ok(!toastKeys().includes(w.t('toast.invoice_saved')));
  assert.equal(w.state.view, 'invoice-form', 'the form stays open');
  const draft = w.state.draftInvoice;
  assert.equal(draft.id, id);
  assert.equal(draft.items[0].description, 'Consulenza', 'with what was entered');
  assert.equal(draft._numberProvisional, undefined, 'and the number it was given');
  assert.equal(w.state._draftDirty, true, 'the unsaved-changes guards still warn');
  assert.equal(w.document.querySelector('[data-line="0"] .inv-c-desc input').value, 'Consulenza');
  // The draft is no longer the listed record: typing does not reach it.
  w.updateItemPlain(0, 'description', 'Consulenza tecnica');
  assert.equal(w.state.invoices.find((i) => i.id === id).items[0].description, 'Consulenza');

  // A save that raises is a failure too.
  pending = w.saveInvoice();
  await new Promise((r) => setTimeout(r, 0));
  finish.reject(new Error('disk gone'));
  await pending;
  assert.deepEqual(lastToast(w), [w.t('toast.save_failed'), 'err']);
  assert.equal(w.state.view, 'invoice-form');

  // Saving again replaces the document, and only then says so.
  pending = w.saveInvoice();
  await new Promise((r) => setTimeout(r, 0));
  finish.resolve(true);
  await pending;
  assert.deepEqual(lastToast(w), [w.t('toast.invoice_saved'), 'ok']);
  assert.equal(w.state.view, 'invoice-detail');
  assert.equal(w.state.invoices.filter((i) => i.id === id).length, 1);
  assert.equal(w.state.invoices.length, 1);
  assert.equal(w.state.invoices[0].items[0].description, 'Consulenza tecnica');
  assert.equal(w.state._draftDirty, false);
});
