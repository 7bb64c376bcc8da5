// The detail screen's actions: paid and open, instalments ticked by hand,
// delete, the e-mail and WhatsApp hand-offs, and what the screen shows.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadStartedPage, SAMPLE_CONFIG } from '../helpers/page.mjs';
import Accounting from '../../src/books/engine/accounting.js';

const CLIENT = { id: 'c1', name: 'Bernasconi SA', zip: '6500', city: 'Bellinzona', country: 'CH', phone: '+41 79 123 45 67', email: 'Info@Bernasconi.ch' };

function invoice(extra = {}) {
  return {
    id: 'i1', kind: 'invoice', number: 'F-2026-0010', _issuedNumber: 'F-2026-0010', date: '2026-03-01', dueDate: '2026-03-31',
    clientId: 'c1', status: 'open', items: [{ description: 'Impianto', qty: 1, price: 1000, vatRate: 8.1 }], ...extra,
  };
}

async function page(vault = {}) {
  const { window: w } = await loadStartedPage({
    vault: { config: { ...SAMPLE_CONFIG, iban: 'CH9300762011623852957' }, clients: [CLIENT], invoices: [invoice()], ...vault },
    lang: 'it',
  });
  w.__opened = [];
  w.__toasts = [];
  w.eval('openExternal = (u) => { window.__opened.push(u); return Promise.resolve(true); }');
  w.eval('toast = (m, k) => { window.__toasts.push([m, k]); }');
  w.openInvoice('i1');
  return w;
}

const lastToast = (w) => Array.from(w.__toasts.at(-1));
const LOCAL_STAMP = /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}[+-]\d{2}:\d{2}$/;

test('marking paid writes the local date-time; reopening keeps a part payment and drops a full one', async () => {
  const w = await page({ invoices: [invoice(), invoice({ id: 'i2', number: 'F-2026-0011', status: 'paid', paidAt: '2026-03-05T09:00:00+01:00', paidVia: 'camt', paidAmount: 1081 }), invoice({ id: 'i3', number: 'F-2026-0012', status: 'paid', paidAt: '2026-03-05', paidVia: 'manual', paidAmount: 300 })] });
  w.togglePaid('i1');
  const inv = w.state.invoices[0];
  assert.equal(inv.status, 'paid');
  assert.match(inv.paidAt, LOCAL_STAMP);
  assert.equal(inv.paidAt.slice(0, 10), w.todayISO());
  assert.equal(inv.paidVia, 'manual');
  w.togglePaid('i2');
  assert.equal(w.state.invoices[1].status, 'open');
  assert.equal(w.state.invoices[1].paidAmount, 0);
  assert.equal(w.state.invoices[1].paidAt, null);
  w.togglePaid('i3');
  assert.equal(w.state.invoices[2].paidAmount, 300);
});

test('an invoice marked paid after a bank part payment: the part stays on its day, the rest is received the day it is marked', async () => {
  // As bank matching leaves it: 300 of 1081 received, still open.
  const w = await page({ invoices: [invoice({ paidAmount: 300, paidAt: '2026-03-10', paidVia: 'bank_import', paidRef: 'r', camtFps: ['fp'] })] });
  w.Tarnel.Accounting = Accounting;
  const payments = () => w.accAllEntries().entries.filter((e) => e.source === 'payment')
    .map((e) => [e.id, e.date, e.lines.map((l) => [l.account, l.debit, l.credit])]);
  assert.deepEqual(JSON.parse(JSON.stringify(payments())), [['drv-pay-i1', '2026-03-10', [['1020', 300, 0], ['1100', 0, 300]]]]);
  assert.equal(w.accAccountBalances()['1100'], 781);

  w.togglePaid('i1');
  const paidOn = w.state.invoices[0].paidAt.slice(0, 10);
  const rest = w.state.invoices[0].receipts[1].id;
  assert.deepEqual(JSON.parse(JSON.stringify(payments())), [
    ['drv-pay-i1', '2026-03-10', [['1020', 300, 0], ['1100', 0, 300]]],
    ['drv-pay-i1-' + rest, paidOn, [['1020', 781, 0], ['1100', 0, 781]]],
  ]);
  assert.equal(w.accAccountBalances()['1100'], 0);
  assert.equal(w.accAccountBalances()['1020'], 1081, 'the gross is received once, not the part payment on top');

  // Reopened, it is due for the rest again.
  w.togglePaid('i1');
  assert.equal(w.accAccountBalances()['1100'], 781);
});

test('reopening an invoice paid in the closed period asks; marking paid asks only when today lies in it', async () => {
  const w = await page({ invoices: [invoice({ status: 'paid', paidAt: '2025-12-20T10:00:00+01:00', paidVia: 'manual' }), invoice({ id: 'i2', number: 'F-2026-0011' })] });
  w.state.config.accLockedUntil = '2025-12-31';
  w.togglePaid('i1');
  assert.equal(w.state.invoices[0].status, 'paid', 'nothing before the answer');
  w.document.querySelector('#confirm-btn').click();
  assert.equal(w.state.invoices[0].status, 'open');
  w.togglePaid('i2');
  assert.equal(w.state.invoices[1].status, 'paid');
  // Today in the closed period: the receipt would be dated in it.
  w.togglePaid('i2');
  w.state.config.accLockedUntil = w.todayISO();
  w.togglePaid('i2');
  assert.equal(w.state.invoices[1].status, 'open', 'nothing before the answer');
  w.document.querySelector('#confirm-btn').click();
  assert.equal(w.state.invoices[1].status, 'paid');
});

test('ticking every instalment marks the invoice paid; un-ticking reopens only the automatic flip', async () => {
  const plan = { enabled: true, count: 2, interval: 'monthly', installments: [{ date: '2026-03-31', amount: 540.5, paid: false }, { date: '2026-04-30', amount: 540.5, paid: false }] };
  const w = await page({ invoices: [invoice({ paymentSchedule: plan })] });
  w.toggleInstallmentPaid('i1', 0);
  w.toggleInstallmentPaid('i1', 1);
  const inv = w.state.invoices[0];
  assert.equal(inv.status, 'paid');
  assert.equal(inv.paidVia, 'installments');
  assert.match(inv.paidAt, LOCAL_STAMP);
  assert.deepEqual(lastToast(w), [w.t('inst.all_paid_toast'), 'ok']);
  w.toggleInstallmentPaid('i1', 1);
  assert.equal(inv.status, 'open');
  assert.equal(inv.paymentSchedule.installments[1].paidAt, null);
  // A manual payment is never undone by the tracker.
  inv.status = 'paid';
  inv.paidVia = 'manual';
  w.toggleInstallmentPaid('i1', 0);
  assert.equal(inv.status, 'paid');
  w.toggleInstallmentPaid('i1', 9);
  w.toggleInstallmentPaid('nope', 0);
});

test('un-ticking an instalment that reopens an invoice paid in the closed period asks first', async () => {
  const plan = () => ({ enabled: true, count: 2, interval: 'monthly', installments: [
    { date: '2025-11-30', amount: 540.5, paid: true, paidAt: '2025-11-28T10:00:00+01:00' },
    { date: '2025-12-31', amount: 540.5, paid: true, paidAt: '2025-12-20T10:00:00+01:00' }] });
  const w = await page({ invoices: [
    invoice({ paymentSchedule: plan(), status: 'paid', paidVia: 'installments', paidAt: '2025-12-20T10:00:00+01:00' }),
    invoice({ id: 'i2', number: 'F-2026-0011', paymentSchedule: plan(), status: 'paid', paidVia: 'installments', paidAt: '2026-01-05T10:00:00+01:00' }),
  ] });
  w.state.config.accLockedUntil = '2025-12-31';
  const modal = () => w.document.querySelector('#modal-root .modal-card');
  const inv = w.state.invoices[0];

  // Cancelled: nothing changes.
  w.toggleInstallmentPaid('i1', 1);
  assert.ok(modal(), 'the closed-period question shows');
  assert.match(modal().textContent, /31\.12\.2025/);
  assert.equal(inv.status, 'paid', 'nothing before the answer');
  assert.equal(inv.paymentSchedule.installments[1].paid, true);
  w.document.querySelector('#confirm-cancel').click();
  assert.equal(inv.status, 'paid');
  assert.equal(inv.paymentSchedule.installments[1].paid, true);

  // Confirmed: the instalment is un-ticked and the invoice reopened.
  w.toggleInstallmentPaid('i1', 1);
  w.document.querySelector('#confirm-btn').click();
  assert.equal(inv.paymentSchedule.installments[1].paid, false);
  assert.equal(inv.status, 'open');
  assert.equal(inv.paidAt, null);

  // Ticking today (after the closed period) asks nothing; un-ticking an
  // instalment ticked in it asks, since its receipt lies there.
  w.toggleInstallmentPaid('i1', 1);
  assert.equal(modal(), null);
  assert.equal(inv.status, 'paid');
  w.toggleInstallmentPaid('i2', 0);
  assert.ok(modal(), 'the instalment was ticked in the closed period');
  w.document.querySelector('#confirm-btn').click();
  assert.equal(w.state.invoices[1].status, 'open');
});

test('the payment card names the QR-IBAN only with the QR-bill; a plain transfer the ordinary IBAN, or none', async () => {
  const IBAN = 'CH9300762011623852957';
  const QR_IBAN = 'CH4431999123000889012';
  const paid = { status: 'paid', paidAt: '2026-03-05T09:00:00+01:00', paidVia: 'manual' };
  // [label, profile accounts, invoice fields, the account named (null: no payment card), with the QR symbol]
  const cases = [
    ['open, both accounts', { iban: IBAN, qrIban: QR_IBAN }, {}, QR_IBAN, true],
    ['paid, both accounts', { iban: IBAN, qrIban: QR_IBAN }, paid, IBAN, false],
    ['open without QR-bill, both accounts', { iban: IBAN, qrIban: QR_IBAN }, { includeQR: false }, IBAN, false],
    ['paid, only the IBAN', { iban: IBAN, qrIban: '' }, paid, IBAN, false],
    ['paid, only the QR-IBAN', { iban: '', qrIban: QR_IBAN }, paid, null, false],
    ['open without QR-bill, only the QR-IBAN', { iban: '', qrIban: QR_IBAN }, { includeQR: false }, null, false],
    ['paid, the QR-IBAN typed as the IBAN', { iban: QR_IBAN, qrIban: '' }, paid, null, false],
  ];
  for (const [label, accounts, fields, named, withQR] of cases) {
    const w = await page({ invoices: [invoice(fields)] });
    Object.assign(w.state.config, accounts);
    const copied = [];
    Object.defineProperty(w.navigator, 'clipboard', { value: { writeText: async (v) => { copied.push(v); } }, configurable: true });
    w.render();
    const card = w.document.querySelector('.det-pay');
    if (named === null) {
      assert.equal(card, null, label);
      continue;
    }
    assert.equal(card.querySelector('.det-pay-iban').firstChild.textContent.trim(), w.formatIBAN(named), label);
    assert.equal(!!w.document.getElementById('qr-screen'), withQR, label + ': QR symbol');
    w.copyInvoiceAccount('i1', card.querySelector('.det-copy'));
    await new Promise((r) => setTimeout(r, 0));
    assert.deepEqual(copied, [named], label + ': copied');
  }
});

test('a part-paid invoice asks for what is still open in its heading, payment card and QR; the document keeps its gross', async () => {
  // 1 × 1440.00 at 8.1 % = 1556.64, of which 500.00 came in; renumbered after issue.
  const partPaid = invoice({ number: 'F-2026-0099', items: [{ description: 'Impianto', qty: 1, price: 1440, vatRate: 8.1 }], paidAmount: 500 });
  const w = await page({ invoices: [partPaid] });
  const drawn = [];
  w.renderQRWithSwissCross = (payload, el) => { drawn.push([el && el.id, payload]); };
  w.render();
  const $ = (sel) => w.document.querySelector(sel);
  const text = (sel) => $(sel).textContent.replace(/\u2019/g, "'");
  assert.equal($('.det-total .lbl').textContent, 'Ancora da pagare');
  assert.equal(text('[data-testid="detail-total"]'), "CHF 1'056.64");
  assert.equal(text('[data-testid="detail-received"]'), "CHF 500.00 già incassati su CHF 1'556.64");
  assert.equal(text('[data-testid="detail-pay-amount"]'), 'CHF 1056.64');
  const payload = w.buildQRBillPayload(partPaid, w.state.config, w.invoiceClient(partPaid));
  assert.equal(payload.split('\n')[18], '1056.64');
  assert.equal($('[data-testid="detail-pay-message"]').textContent, payload.split('\n')[29]);
  assert.equal($('[data-testid="detail-pay-message"]').textContent, 'Fattura F-2026-0010', 'the issued number, as the code');
  assert.deepEqual(drawn.map(([id, p]) => [id, p === payload]), [['qr-screen', true], ['qr-print', true]]);
  // The document and its preview keep the gross; its payment part asks for the rest.
  assert.equal(text('.det-tot-total span:last-child'), "CHF 1'556.64");
  assert.equal(text('.print-page .doc-total-row .doc-tot-amount'), "CHF 1'556.64");
  assert.deepEqual(Array.from(w.document.querySelectorAll('.print-page .qr-amt .qr-p-val, .print-page .qr-amt .qr-r-val'),
    (e) => e.textContent), ['1056.64', '1056.64']);

  // Marked paid, the heading reads the total again and there is no QR.
  w.togglePaid('i1');
  assert.equal($('.det-total .lbl').textContent, 'Totale da pagare');
  assert.equal(text('[data-testid="detail-total"]'), "CHF 1'556.64");
  assert.equal($('[data-testid="detail-received"]'), null);
});

test('deleting asks, records the deletion and returns to the list', async () => {
  const w = await page();
  w.state.config.sync = { ...w.state.config.sync, enabled: true };
  w.askDeleteInvoice('i1');
  assert.equal(w.state.invoices.length, 1);
  w.document.querySelector('#confirm-btn').click();
  assert.equal(w.state.invoices.length, 0);
  assert.equal(w.state.view, 'invoices');
  assert.deepEqual(Array.from(w.state._tombstones, (x) => [x.id, x.coll]), [['i1', 'invoices']]);
});

test('the WhatsApp address carries only the phone digits and the message; e-mail uses the templates', async () => {
  const w = await page();
  w.shareInvoiceWhatsapp('i1');
  w.executeConfirmModal();
  const url = new URL(w.__opened.at(-1));
  assert.equal(url.pathname, '/41791234567');
  const text = url.searchParams.get('text');
  assert.ok(text.startsWith(w.t('wa.greeting') + ' Bernasconi SA,\n\n'));
  assert.ok(text.endsWith(w.t('wa.closing') + ',\n' + SAMPLE_CONFIG.name));

  w.state.config.emailSubjectTpl = 'Rechnung {nummer} / {betrag}';
  w.state.config.emailSignatureTpl = '  ';
  w.shareInvoiceEmail('i1');
  const mail = w.__opened.at(-1);
  assert.ok(mail.startsWith('mailto:Info%40Bernasconi.ch?'));
  const q = new URLSearchParams(mail.slice(mail.indexOf('?') + 1));
  assert.equal(q.get('subject'), 'Rechnung F-2026-0010 / CHF 1’081.00');
  assert.ok(!q.get('body').endsWith('\n\n'), 'a blank signature adds nothing');
  assert.deepEqual(lastToast(w), [w.t('email.attach_hint'), 'info']);
});

test('"Email" with no mail program to take the link says so after the reminder', async () => {
  // [label, what the opener answers, the toasts that follow the click]
  const cases = [
    ['opened', () => Promise.resolve(true), ['email.attach_hint']],
    ['the opener reports failure', () => Promise.resolve(false), ['email.attach_hint', 'email.open_failed']],
    ['the opener rejects', () => Promise.reject(new Error('no handler')), ['email.attach_hint', 'email.open_failed']],
  ];
  for (const [label, answer, keys] of cases) {
    const w = await page();
    w.__answer = answer;
    w.eval('openExternal = (u) => { window.__opened.push(u); return window.__answer(u); }');
    w.shareInvoiceEmail('i1');
    await new Promise((r) => setTimeout(r, 0));
    assert.ok(w.__opened.at(-1).startsWith('mailto:'), label);
    assert.deepEqual(w.__toasts.map((x) => Array.from(x)), keys.map((k) => [w.t(k), k === 'email.open_failed' ? 'err' : 'info']), label);
  }
  // The real opener, over a host whose opener refuses the link (no mail
  // program): the same error toast.
  const { window: w } = await loadStartedPage({
    vault: { config: { ...SAMPLE_CONFIG, iban: 'CH9300762011623852957' }, clients: [CLIENT], invoices: [invoice()] },
    lang: 'it',
    before(win) {
      win.__SHELL__ = { opener: { openUrl: () => Promise.reject(new Error('cannot open mailto: address: no handler')) } };
      win.open = () => null;
    },
  });
  w.__toasts = [];
  w.eval('toast = (m, k) => { window.__toasts.push([m, k]); }');
  w.openInvoice('i1');
  w.shareInvoiceEmail('i1');
  await new Promise((r) => setTimeout(r, 0));
  assert.deepEqual(Array.from(w.__toasts.at(-1)), [w.t('email.open_failed'), 'err']);
});

test('without an e-mail address the button explains and opens the client; without a phone the chat has no recipient', async () => {
  const w = await page({ clients: [{ id: 'c1', name: 'Senza Recapiti' }] });
  w.shareInvoiceEmail('i1');
  assert.deepEqual(lastToast(w), [w.t('email.no_address'), 'err']);
  assert.equal(w.state.view, 'client-form');
  assert.equal(w.state.editingClientId, 'c1');
  w.cancelClient();
  w.openInvoice('i1');
  w.shareInvoiceWhatsapp('i1');
  w.executeConfirmModal();
  assert.equal(new URL(w.__opened.at(-1)).pathname, '/');
});

test('template placeholders: every spelling of a family, case-sensitive, unknown ones kept', async () => {
  const w = await page();
  const inv = w.state.invoices[0];
  const it = w.interpolateEmailTpl('{numero} {importo} {scadenza} {azienda} {cliente}', inv, CLIENT, w.state.config);
  const de = w.interpolateEmailTpl('{nummer} {betrag} {fällig} {firma} {kunde}', inv, CLIENT, w.state.config);
  assert.equal(it, de);
  assert.equal(it, `F-2026-0010 CHF 1’081.00 31.03.2026 ${SAMPLE_CONFIG.name} Bernasconi SA`);
  assert.equal(w.interpolateEmailTpl('{Numero} {other}', inv, CLIENT, w.state.config), '{Numero} {other}');
});

test('a document from a hostile client name shows it as text and wires no handler with it', async () => {
  const evil = '<img src=x onerror=alert(1)>';
  const w = await page({ clients: [{ ...CLIENT, name: evil, city: `x');alert(2);//` }] });
  const app = w.document.getElementById('app');
  assert.equal(app.querySelectorAll('img[onerror]').length, 0);
  assert.ok(app.textContent.includes(evil));
  for (const el of app.querySelectorAll('[onclick]')) {
    assert.ok(!el.getAttribute('onclick').includes('alert'), el.getAttribute('onclick'));
  }
});

test('a deleted document falls back to the list; a credit note has no payment section', async () => {
  const w = await page({ invoices: [invoice({ id: 'cn', kind: 'credit_note', number: 'NC-2026-0001', status: 'paid', relatedInvoiceNumber: 'F-2026-0001' })] });
  w.openInvoice('cn');
  assert.equal(w.document.getElementById('qr-screen'), null);
  assert.ok(!w.document.getElementById('app').textContent.includes(w.t('invoice.account_beneficiary')));
  w.openInvoice('gone');
  await new Promise((r) => setTimeout(r, 10));
  assert.equal(w.state.view, 'invoices');
});

test('a line without a rate shows the rate its VAT row was computed at, also under an emptied document rate', async () => {
  const w = await page();
  w.state.config.vatRate = 2.6;
  // [document rate, line rate, the rate the line is computed and shown at]
  const cases = [[7.7, undefined, '7.7'], [7.7, null, '7.7'], ['', '', '2.6'], ['', undefined, '2.6'], [null, null, '2.6']];
  for (const [own, lineRate, shown] of cases) {
    const inv = w.state.invoices[0];
    inv.vatRate = own;
    inv.items = [{ description: 'Impianto', qty: 1, price: 1000, vatRate: lineRate }];
    w.render();
    const label = `${JSON.stringify(own)} / ${JSON.stringify(lineRate)}`;
    const cells = [...w.document.querySelectorAll('.det-lines tbody td')].map((td) => td.textContent);
    assert.equal(cells.at(-2), shown + '%', label);
    const vatRows = [...w.document.querySelectorAll('.det-totals .det-tot-row')].map((r) => r.textContent).filter((x) => x.startsWith(w.t('invoice.vat')));
    assert.deepEqual(vatRows, [`${w.t('invoice.vat')} ${shown}%CHF ${(Number(shown) * 10).toFixed(2)}`], label);
  }
});

// The share card names the document language and what chose it, as the
// language writes it (German nouns keep their capital).
test('the share card says in every language what chose the document language', async () => {
  const w = await page();
  const expected = {
    it: ['Lingua del documento: Deutsch (lingua preferita del cliente)', 'Lingua del documento: Français (scelta per questa fattura)', 'Lingua del documento: Italiano (lingua dell’interfaccia)'],
    en: ['Document language: Deutsch (the client’s preferred language)', 'Document language: Français (set for this invoice)', 'Document language: English (the interface language)'],
    de: ['Dokumentsprache: Deutsch (bevorzugte Sprache des Kunden)', 'Dokumentsprache: Français (für diese Rechnung gewählt)', 'Dokumentsprache: Deutsch (Sprache der Benutzeroberfläche)'],
    fr: ['Langue du document : Deutsch (langue préférée du client)', 'Langue du document : Français (choisie pour cette facture)', 'Langue du document : Français (langue de l’interface)'],
    es: ['Idioma del documento: Deutsch (idioma preferido del cliente)', 'Idioma del documento: Français (elegido para esta factura)', 'Idioma del documento: Español (idioma de la interfaz)'],
  };
  const client = w.state.clients[0];
  const inv = w.state.invoices[0];
  for (const [lang, [byClient, byInvoice, byApp]] of Object.entries(expected)) {
    w.state.lang = lang;
    const shown = () => { w.render(); return w.document.querySelector('.det-lang').textContent; };
    client.preferredLang = 'de';
    delete inv.printLang;
    assert.equal(shown(), byClient, lang);
    inv.printLang = 'fr';
    assert.equal(shown(), byInvoice, lang);
    delete inv.printLang;
    delete client.preferredLang;
    assert.equal(shown(), byApp, lang);
  }
});
