// The printed invoice and credit note as markup: the document language set
// for the rendering and restored even when it fails, every outside value
// escaped, which payment block a document gets (QR-bill part, bank block,
// paid box) with the reference its account can take, the payment plan,
// the VAT rows, the lines and the window-envelope address block.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadScripts } from '../helpers/page.mjs';

// The real interface texts, but the test's own state and none of the shell
// that saves and draws.
// The bank directory module is a stand-in too (none by default).
const STAND_INS = ['core/state.js', 'core/vault-storage.js', 'core/vault-save.js', 'shell/render.js'];

const QR_IBAN = 'CH4431999123000889012';
const IBAN = 'CH9300762011623852957';

const CFG = Object.freeze({
  name: 'Studio Rossi Sagl', street: 'Via Nassa', number: '5', zip: '6900', city: 'Lugano', country: 'CH',
  email: 'info@rossi.test', phone: '+41 91 000 00 00', website: 'www.rossi.test', vatNumber: 'CHE-123.456.789 IVA',
  iban: IBAN, qrIban: QR_IBAN, currency: 'CHF', vatRate: 8.1, brandColor: '#7a2e1f', postalLayout: 'none',
});
const CLIENT = Object.freeze({ name: 'Müller & Söhne AG', street: 'Bahnhofstrasse', number: '12', zip: '8001', city: 'Zürich', country: 'CH' });

function invoice(extra = {}) {
  return {
    id: 'inv1', kind: 'invoice', number: 'F-2026-0042', _issuedNumber: 'F-2026-0042', date: '2026-03-05',
    dueDate: '2026-04-04', status: 'open', vatRate: 8.1,
    items: [{ description: 'Consulenza', qty: 2, price: 100, vatRate: 8.1 }],
    ...extra,
  };
}

// A window with the document code; postal: load the postal-layout module.
function load({ postal = true, lang = 'it', before } = {}) {
  const files = postal ? ['postal-layout.js', 'documents/print-invoice.js'] : ['documents/print-invoice.js'];
  const { window } = loadScripts(files, {
    without: STAND_INS,
    before(w) {
      w.state = { lang, config: { ...CFG }, clients: [], invoices: [] };
      if (before) before(w);
    },
  });
  return window;
}

const W = load();

// Renders and parses: { html, doc (the qrbill-doc element), text }.
function render(w, inv, client, cfg) {
  const html = w.renderPrintInvoice(inv, client, w.calcInvoice(inv, w.state.config), cfg);
  const host = w.document.createElement('div');
  host.innerHTML = html;
  const doc = host.firstElementChild;
  return { html, doc, text: doc.textContent.replace(/\s+/g, ' ') };
}

const tIn = (w, lang, key, vars) => w.withDocumentLang(lang, () => w.t(key, vars));

test('the document renders in its language and the previous override comes back, also when rendering fails', () => {
  const w = load({ lang: 'it' });
  const word = (lang) => w.eval('I18N')[lang]['invoice.singular'];
  assert.notEqual(word('de'), word('it'));

  // The invoice's language wins, then the client's; a page override that
  // was set before (a reminder rendering around it) is put back.
  let r;
  w.withDocumentLang('fr', () => {
    r = render(w, invoice({ printLang: 'de' }), { ...CLIENT, preferredLang: 'en' }, CFG);
    assert.equal(r.doc.querySelector('.doc-title').textContent, word('de'));
    assert.equal(r.doc.getAttribute('lang'), 'de');
    assert.equal(w.eval('_pdfOverrideLang'), 'fr');
  });
  r = render(w, invoice(), { ...CLIENT, preferredLang: 'en' }, CFG);
  assert.equal(r.doc.querySelector('.doc-title').textContent, word('en'));
  assert.match(r.doc.querySelector('.qr-p-right').textContent, new RegExp(word('en') + ' F-2026-0042'));
  assert.equal(w.eval('_pdfOverrideLang'), null);
  assert.equal(w.t('invoice.singular'), word('it'));

  // A profile whose field cannot be read makes the rendering throw.
  const broken = { ...CFG };
  Object.defineProperty(broken, 'name', { get() { throw new Error('unreadable'); }, enumerable: true });
  w.withDocumentLang('es', () => {
    assert.throws(() => w.renderPrintInvoice(invoice({ printLang: 'de' }), CLIENT, null, broken), /unreadable/);
    assert.equal(w.eval('_pdfOverrideLang'), 'es');
  });
  assert.throws(() => w.renderPrintInvoice(invoice({ printLang: 'de' }), CLIENT, null, broken), /unreadable/);
  assert.equal(w.eval('_pdfOverrideLang'), null);
  assert.equal(w.t('invoice.singular'), word('it'));
});

test('every value from the profile, the client and the document reaches the markup escaped', () => {
  const evil = '<img src=x onerror=alert(1)>"\'`&';
  const cfg = {};
  for (const k of ['name', 'street', 'number', 'zip', 'city', 'email', 'phone', 'website', 'vatNumber', 'slogan',
    'legalFooter', 'bankName', 'bankBic', 'currency']) cfg[k] = k + evil;
  Object.assign(cfg, { iban: IBAN, qrIban: '', brandColor: 'red;background:url(https://x.test/t.png)', logo: 'javascript:alert(1)' });
  const client = {};
  for (const k of ['name', 'contactPerson', 'street', 'number', 'zip', 'city', 'country']) client[k] = k + evil;
  const inv = invoice({
    id: 'i"><b>1', number: 'N' + evil, notes: 'notes' + evil, relatedInvoiceNumber: 'rel' + evil,
    items: [{ description: 'desc' + evil, code: 'code' + evil, qty: 1, price: 10, discountPct: 5 }],
    paymentSchedule: { enabled: true, interestRate: 2, installments: [{ date: '2026-05-01', amount: 10.26, label: 'lab' + evil }] },
  });
  const w = load({ before: (win) => { win.Tarnel = { Banks: { bankFromIban: () => ({ iid: 1, name: 'bank' + evil, bic: 'bic' + evil }) } }; } });
  const variants = [
    ['QR-bill, free layout', inv, cfg],
    ['bank block, window envelope', { ...inv, includeQR: false }, { ...cfg, postalLayout: 'c65-right' }],
    ['paid box, notes on top', { ...inv, status: 'paid', paidAt: '2026-03-10' }, { ...cfg, notesPosition: 'top' }],
    ['credit note', { ...inv, kind: 'credit_note', status: 'paid' }, cfg],
  ];
  for (const [label, doc, profile] of variants) {
    const r = render(w, doc, client, profile);
    const all = [r.doc, ...r.doc.querySelectorAll('*')];
    assert.deepEqual(all.filter((el) => ['IMG', 'SCRIPT', 'B', 'IFRAME'].includes(el.tagName)).map((el) => el.tagName), [], label);
    assert.deepEqual(all.flatMap((el) => el.getAttributeNames().filter((n) => n.startsWith('on'))), [], label);
    // The style attributes hold only our own declarations: the colour fell back.
    assert.ok(!/url\(|red;/.test(all.map((el) => el.getAttribute('style') || '').join('')), label);
    assert.ok(r.text.includes('name' + evil), `${label}: the hostile text is printed as text`);
  }
  const r = render(w, inv, client, cfg);
  assert.ok(r.doc.querySelector('[id="seal-qr-i\\"><b>1"]'), 'the seal box keeps the exact id');
  for (const piece of ['notes', 'desc', 'code', 'lab', 'street', 'legalFooter', 'slogan', 'website']) {
    assert.ok(r.text.includes(piece + evil), piece);
  }
  assert.equal(r.doc.getAttribute('data-pdf-document-number'), 'N' + evil);
});

// The blocks a document gets: [label, invoice, profile, client, expected].
const BLOCK_CASES = [
  ['unpaid invoice with a QR-IBAN', invoice(), CFG, CLIENT,
    { slip: true, bank: false, paid: false, total: 'invoice.total_due', slipRef: ['QRR'] }],
  ['includeQR false with a QR-IBAN and an IBAN', invoice({ includeQR: false }), CFG, CLIENT,
    { slip: false, bank: true, paid: false, total: 'invoice.total_due', iban: IBAN, bankRef: 'SCOR' }],
  ['includeQR false with only a QR-IBAN', invoice({ includeQR: false }), { ...CFG, iban: '' }, CLIENT,
    { slip: false, bank: true, paid: false, total: 'invoice.total_due', iban: QR_IBAN, bankRef: 'QRR' }],
  ['an unpaid negative invoice with a QR-IBAN', invoice({ items: [{ description: 'Storno', qty: 1, price: -50 }] }), CFG, CLIENT,
    { slip: false, bank: true, paid: false, total: 'invoice.total_due', iban: QR_IBAN, bankRef: 'QRR' }],
  ['a number of 22 letters and digits on a plain IBAN', invoice({ number: 'F-2026-ABCDEFGHIJKLMNOPQ', _issuedNumber: 'F-2026-ABCDEFGHIJKLMNOPQ' }),
    { ...CFG, qrIban: '' }, CLIENT, { slip: true, bank: false, paid: false, total: 'invoice.total_due', slipRef: [] }],
  ['the same number without the QR-bill', invoice({ number: 'F-2026-ABCDEFGHIJKLMNOPQ', _issuedNumber: 'F-2026-ABCDEFGHIJKLMNOPQ', includeQR: false }),
    { ...CFG, qrIban: '' }, CLIENT, { slip: false, bank: true, paid: false, total: 'invoice.total_due', iban: IBAN, bankRef: 'NON' }],
  ['a paid invoice', invoice({ status: 'paid', paidAt: '2026-03-20T09:15:00.000Z' }), CFG, CLIENT,
    { slip: false, bank: false, paid: true, total: 'invoice.total_paid' }],
  ['a credit note', invoice({ kind: 'credit_note', status: 'paid', dueDate: '', number: 'NC-2026-0001' }), CFG, CLIENT,
    { slip: false, bank: false, paid: false, total: 'cn.total_credit' }],
  ['a profile without any account', invoice(), { ...CFG, iban: '', qrIban: '' }, CLIENT,
    { slip: false, bank: true, paid: false, total: 'invoice.total_due', iban: '', bankRef: 'SCOR' }],
];

test('each document gets the payment block its state calls for, with a reference its account can take', () => {
  for (const [label, inv, cfg, client, want] of BLOCK_CASES) {
    const r = render(W, inv, client, cfg);
    const q = (sel) => r.doc.querySelector(sel);
    assert.equal(!!q('.qrbill-slip-block'), want.slip, `${label}: QR-bill part`);
    assert.equal(!!q('.doc-bank'), want.bank, `${label}: bank block`);
    assert.equal(!!q('.doc-paid'), want.paid, `${label}: paid box`);
    assert.equal(q('.doc-total-row .doc-tot-label').textContent, W.t(want.total), `${label}: total label`);
    const number = W.invoiceRefNumber(inv);
    const qrr = W.formatRef(W.generateQRRReference(number));
    const scor = W.generateScorReference(number);
    if (want.slip) {
      const refs = [...r.doc.querySelectorAll('.qr-p-head')].filter((h) => h.textContent === W.tQR('qr.reference'));
      assert.equal(refs.length, want.slipRef.length, `${label}: reference on the payment section`);
      if (want.slipRef.length) assert.equal(refs[0].nextElementSibling.textContent, qrr);
    }
    if (want.bank) {
      assert.equal(q('.doc-bank-iban').textContent, want.iban ? W.formatIBAN(want.iban) : '—', `${label}: IBAN`);
      const ref = q('.doc-bank-ref');
      assert.equal(ref.getAttribute('data-ref-type'), want.bankRef, `${label}: reference kind`);
      const printed = { QRR: qrr, SCOR: scor && W.formatScor(scor), NON: number }[want.bankRef];
      assert.equal(ref.textContent, printed, `${label}: reference`);
      assert.equal(q('.doc-bank-note').textContent, W.t('invoice.pay_note', { numero: printed }));
      assert.equal(!!q('.doc-bank-refnum'), want.bankRef !== 'NON', `${label}: plain number under the reference`);
    }
  }
});

test('a part-paid invoice keeps its gross total; its payment part and its transfer ask for the rest, as its code does', () => {
  // 2 × 100.00 at 8.1 % = 216.20, of which 100.00 came in.
  const cases = [
    ['QR-bill', invoice({ paidAmount: 100 })],
    ['QR-bill, renumbered after issue', invoice({ paidAmount: 100, number: 'F-2026-0900' })],
    ['bank transfer', invoice({ paidAmount: 100, includeQR: false })],
  ];
  for (const [label, inv] of cases) {
    const r = render(W, inv, CLIENT, CFG);
    const q = (sel) => r.doc.querySelector(sel);
    assert.equal(q('.doc-total-row .doc-tot-amount').textContent, 'CHF 216.20', `${label}: the document's total`);
    if (inv.includeQR === false) {
      assert.equal(q('.doc-bank-amount').textContent, 'CHF 116.20', `${label}: the transfer`);
      continue;
    }
    const code = W.buildQRBillPayload(inv, CFG, CLIENT).split('\n');
    assert.equal(code[18], '116.20', label);
    assert.deepEqual([...r.doc.querySelectorAll('.qr-amt .qr-p-val, .qr-amt .qr-r-val')].map((e) => e.textContent), ['116.20', '116.20'], label);
    const info = [...r.doc.querySelectorAll('.qr-p-head')].find((h) => h.textContent === W.tQR('qr.additional_info'));
    assert.equal(info.nextElementSibling.textContent, code[29], `${label}: the message of the code`);
  }
});

test('a paid invoice shows its payment date, a credit note its signs and the invoice it refers to', () => {
  const paid = render(W, invoice({ status: 'paid', paidAt: '2026-03-20T23:30:00.000Z' }), CLIENT, CFG);
  const dates = [...paid.doc.querySelectorAll('.doc-meta .doc-meta-line')].map((l) => l.textContent);
  assert.deepEqual(dates, [`${W.t('invoice.date')} 05.03.2026`, `${W.t('invoice.paid_on')} 20.03.2026`]);
  assert.equal(paid.doc.querySelector('.doc-paid-box').textContent, W.t('invoice.settled_body', { date: '20.03.2026' }));
  const undated = render(W, invoice({ status: 'paid', paidAt: null }), CLIENT, CFG);
  assert.equal(undated.doc.querySelector('.doc-paid-box').textContent, W.t('invoice.settled_body_nodate'));
  assert.equal(undated.doc.querySelectorAll('.doc-meta .doc-meta-line').length, 1);

  const w = load();
  w.state.invoices = [{ id: 'orig', number: 'F-2026-0099' }];
  const cn = { kind: 'credit_note', status: 'paid', dueDate: '', number: 'NC-2026-0001', relatedInvoiceNumber: 'F-2026-0007' };
  const live = render(w, invoice({ ...cn, relatedInvoiceId: 'orig' }), CLIENT, CFG);
  assert.equal(live.doc.querySelector('.doc-title').textContent, w.t('cn.section'));
  const rows = [...live.doc.querySelectorAll('.doc-totals-table tr')].map((tr) => tr.lastElementChild.textContent);
  assert.deepEqual(rows, ['\u2212CHF 200.00', '\u2212CHF 16.20', '\u2212CHF 216.20']);
  assert.ok(live.text.includes(`${w.t('cn.refers_to')} F-2026-0099`));
  const gone = render(w, invoice({ ...cn, relatedInvoiceId: 'deleted' }), CLIENT, CFG);
  assert.ok(gone.text.includes(`${w.t('cn.refers_to')} F-2026-0007`));
});

test('without a client both sections print the blank payer frames and the document no bill-to block', () => {
  for (const client of [null, { name: '  ' }]) {
    const r = render(W, invoice(), client, CFG);
    assert.equal(r.doc.querySelector('.qr-r-blank').previousElementSibling.textContent, W.tQR('qr.payable_by_blank'));
    assert.equal(r.doc.querySelector('.qr-p-blank').previousElementSibling.textContent, W.tQR('qr.payable_by_blank'));
    const heads = [...r.doc.querySelectorAll('.qr-r-head, .qr-p-head')].map((h) => h.textContent);
    assert.ok(!heads.includes(W.tQR('qr.payable_by')), 'no filled payer heading');
  }
  assert.equal(render(W, invoice(), null, CFG).doc.querySelector('.doc-billto'), null);
  const full = render(W, invoice(), CLIENT, CFG);
  assert.equal(full.doc.querySelector('.qr-blank-frame'), null);
  assert.equal(full.doc.querySelector('.doc-billto-address').innerHTML, 'Bahnhofstrasse 12<br>8001 Zürich · CH');
  // The amount printed is the payload's, two decimals without grouping.
  const big = render(W, invoice({ items: [{ description: 'x', qty: 1, price: 12345.5, vatRate: 0 }] }), CLIENT, CFG);
  assert.deepEqual([...big.doc.querySelectorAll('.qr-amt .qr-r-val, .qr-amt .qr-p-val')].map((e) => e.textContent),
    ['12345.50', '12345.50']);
});

test('a payment plan prints its instalments, and the payer fills in the amount of the QR-bill', () => {
  const plan = (rate) => ({
    enabled: true, interestRate: rate,
    installments: [{ date: '2026-04-04', amount: 108.1, label: '' }, { date: '2026-05-04', amount: 108.1, label: 'Saldo' }],
  });
  const r = render(W, invoice({ paymentSchedule: plan(0) }), CLIENT, CFG);
  const body = [...r.doc.querySelectorAll('.doc-plan-table tbody tr')].map((tr) => [...tr.children].map((td) => td.textContent));
  assert.deepEqual(body, [
    ['1', '04.04.2026', W.t('inst.label_rate_n', { n: 1 }), 'CHF 108.10'],
    ['2', '04.05.2026', 'Saldo', 'CHF 108.10'],
  ]);
  assert.equal(r.doc.querySelector('.doc-plan .doc-label').textContent, W.t('inst.pdf_title'));
  assert.equal(r.doc.querySelector('.doc-plan-hint'), null);
  // Both amount fields are empty frames with corner marks.
  assert.equal(r.doc.querySelectorAll('.qr-r-field .qr-cm, .qr-p-field .qr-cm').length, 8);
  assert.equal(r.doc.querySelectorAll('.qr-amt .qr-r-val, .qr-amt .qr-p-val').length, 0);

  // 5 % a year on 360 days: 30 and 60 days after the invoice date.
  const wi = render(W, invoice({ paymentSchedule: plan(5) }), CLIENT, CFG);
  const rows = [...wi.doc.querySelectorAll('.doc-plan-table tbody tr')];
  assert.equal(rows.length, 3);
  assert.equal(rows[0].lastElementChild.firstChild.textContent, 'CHF 108.55');
  assert.equal(rows[0].querySelector('.doc-plan-split').textContent, 'CHF 108.10 + CHF 0.45');
  assert.equal(rows[1].lastElementChild.firstChild.textContent, 'CHF 109.00');
  assert.deepEqual([...rows[2].children].slice(2).map((td) => td.textContent),
    [W.t('inst.interest_line', { rate: '5', amount: 'CHF 1.35' }), 'CHF 217.55']);
  assert.equal(wi.doc.querySelector('.doc-plan-hint').textContent, W.t('inst.interest_hint'));

  // Without the QR-bill the bank block gives the total and points to the plan.
  const bank = render(W, invoice({ paymentSchedule: plan(0), includeQR: false }), CLIENT, CFG);
  assert.equal(bank.doc.querySelector('.doc-bank-amount').textContent, 'CHF 216.20');
  assert.ok(bank.doc.querySelector('.doc-bank-amount-cell').textContent.endsWith(W.t('invoice.pay_per_plan')));
  // A disabled plan or a credit note has none.
  assert.equal(render(W, invoice({ paymentSchedule: { ...plan(0), enabled: false } }), CLIENT, CFG).doc.querySelector('.doc-plan'), null);
});

test('the VAT rows go by ascending rate, signed and in the document currency', () => {
  const c = { byRate: { '8.1': { vat: 8.1 }, '2.6': { vat: 2.6 }, '0': { vat: 0 }, '10': { vat: 1 } } };
  const rows = (html) => {
    const t = W.document.createElement('tbody');
    t.innerHTML = html;
    return [...t.children].map((tr) => [...tr.children].map((td) => td.textContent));
  };
  const vat = W.t('invoice.vat');
  assert.deepEqual(rows(W.renderVATBreakdown(c)), [
    [`${vat} 0%`, 'CHF 0.00'], [`${vat} 2.6%`, 'CHF 2.60'], [`${vat} 8.1%`, 'CHF 8.10'], [`${vat} 10%`, 'CHF 1.00'],
  ]);
  assert.deepEqual(rows(W.renderVATBreakdown(c, -1, 'EUR')).map((r) => r[1]), ['EUR 0.00', '\u2212EUR 2.60', '\u2212EUR 8.10', '\u2212EUR 1.00']);
  assert.equal(W.renderVATBreakdown({ byRate: {} }), '');
  assert.equal(W.renderVATBreakdown(null), '');

  // An imported document in euros shows euros everywhere.
  const eur = render(W, invoice({ currency: 'EUR', includeQR: false }), CLIENT, CFG);
  assert.ok(!eur.text.includes('CHF'));
});

test('the lines show codes and line discounts only when used, the rate each line was computed at', () => {
  const cols = (r) => [...r.doc.querySelectorAll('.doc-items-table th')].map((th) => th.className);
  const plain = render(W, invoice({ items: [{ description: 'a', qty: 1234.5, price: 2 }] }), CLIENT, CFG);
  assert.deepEqual(cols(plain), ['doc-col-desc', 'doc-col-qty', 'doc-col-price', 'doc-col-vat', 'doc-col-total']);
  assert.equal(plain.doc.querySelector('td.doc-col-qty').textContent, '1\u2019234.5');

  const rich = render(W, invoice({
    vatRate: 7.7,
    items: [
      { description: 'a', qty: 1, price: 100, code: ' A-1 ', discountPct: 12.5 },
      { description: 'b\nsecond line', qty: 0.125, price: 80, vatRate: 2.6 },
      { description: 'c', qty: 1, price: 10, vatRate: 0 },
    ],
  }), CLIENT, CFG);
  assert.deepEqual(cols(rich), ['doc-col-code', 'doc-col-desc', 'doc-col-qty', 'doc-col-price', 'doc-col-disc', 'doc-col-vat', 'doc-col-total']);
  const cells = [...rich.doc.querySelectorAll('.doc-items-table tbody tr')].map((tr) => [...tr.children].map((td) => td.textContent));
  assert.deepEqual(cells, [
    ['A-1', 'a', '1', 'CHF 100.00', '\u221212.5%', '7.7%', 'CHF 87.50'],
    ['', 'b\nsecond line', '0.125', 'CHF 80.00', '', '2.6%', 'CHF 10.00'],
    ['', 'c', '1', 'CHF 10.00', '', '0%', 'CHF 10.00'],
  ]);
  // The line without a rate names the rate its VAT row was computed at:
  // the document's own, not the profile's later default.
  const vatRows = [...rich.doc.querySelectorAll('.doc-vat-row td:first-child')].map((td) => td.textContent);
  assert.ok(vatRows.includes(`${W.t('invoice.vat')} 7.7%`));
  // A document without its own rate prints the profile's.
  const legacy = render(W, invoice({ vatRate: undefined, items: [{ description: 'a', qty: 1, price: 1 }] }), CLIENT, { ...CFG, vatRate: 2.6 });
  assert.equal(legacy.doc.querySelector('td.doc-col-vat').textContent, '2.6%');
  // An emptied document rate is no rate: the line column, the VAT row and
  // its amount all follow the profile's rate, none of them 0 %.
  for (const lineRate of [undefined, null, '']) {
    const emptied = render(W, invoice({ vatRate: '', items: [{ description: 'a', qty: 1, price: 100, vatRate: lineRate }] }), CLIENT, CFG);
    assert.equal(emptied.doc.querySelector('td.doc-col-vat').textContent, '8.1%', String(lineRate));
    assert.deepEqual([...emptied.doc.querySelectorAll('.doc-vat-row')].map((tr) => [...tr.children].map((td) => td.textContent)),
      [[`${W.t('invoice.vat')} 8.1%`, 'CHF 8.10']], String(lineRate));
  }

  // The flexible gaps are declared on the elements themselves.
  const gaps = render(W, invoice({ notes: 'n' }), CLIENT, { ...CFG, legalFooter: 'legal', notesPosition: 'bottom' });
  assert.deepEqual([...gaps.doc.querySelectorAll('[data-gap-flex]')].map((el) => [el.className, el.dataset.gapFlex, el.style.marginTop]), [
    ['doc-items', '8', '8mm'], ['doc-totals keep-together', '6', '6mm'], ['doc-notes doc-notes-bottom', '14', '14mm'], ['doc-legal', '10', '10mm'],
  ]);
  const top = render(W, invoice({ notes: 'n' }), CLIENT, { ...CFG, notesPosition: 'top' });
  assert.equal(top.doc.querySelector('[data-gap-flex]').className, 'doc-notes doc-notes-top');
  assert.equal(top.doc.querySelector('[data-gap-flex]').dataset.gapFlex, '6');
});

test('with a window envelope the address block sits on the preset window and the header above it', () => {
  const PL = W.Tarnel.PostalLayout;
  const client = { ...CLIENT, contactPerson: 'Anna Müller', country: 'DE' };
  for (const id of PL.LAYOUT_IDS) {
    for (const offsets of [{}, { postalOffsetX: 2.26, postalOffsetY: -5 }]) {
      const cfg = { ...CFG, postalLayout: id, ...offsets };
      const L = PL.resolve(cfg);
      const r = render(W, invoice(), client, cfg);
      const block = r.doc.querySelector('[data-postal-address-block]');
      const label = `${id} ${JSON.stringify(offsets)}`;
      if (id === 'none') {
        assert.equal(block, null, label);
        assert.ok(r.doc.querySelector('.doc-billto'), label);
        assert.equal(r.doc.querySelector('[data-postal-compact-header]'), null, label);
        continue;
      }
      assert.equal(r.doc.firstElementChild, block, `${label}: the block comes first, over the page`);
      assert.deepEqual({ ...block.dataset }, {
        postalAddressBlock: id, postalPageX: String(L.pageX), postalPageY: String(L.pageY),
        postalWidth: '70', postalHeight: '30', postalLineCount: '5',
      }, label);
      assert.deepEqual([block.style.left, block.style.top, block.style.width, block.style.height],
        [`${L.pageX}mm`, `${L.docTop}mm`, '70mm', '30mm'], label);
      assert.deepEqual([...block.children].map((d) => d.textContent), [...PL.addressLines(client, 'it')], label);
      assert.equal(r.doc.querySelector('.doc-billto'), null, label);

      const header = r.doc.querySelector('[data-postal-compact-header="1"]');
      const fit = W._docHeaderFit(W.docAppearance(cfg), L, true);
      assert.equal(header.dataset.seal, '1');
      assert.equal(header.style.height, `${fit.headerBand}mm`, label);
      assert.equal(header.querySelector('[data-issuer-col]').dataset.issuerCol, L.pageX >= 100 ? 'libre' : 'ceñido', label);
      for (const part of ['datos', 'name', 'address', 'contact', 'vat']) {
        assert.ok(header.querySelector(`[data-issuer-${part}]`), `${label}: issuer ${part}`);
      }
      const spacer = r.doc.querySelector('[data-postal-flow-spacer="1"]');
      assert.equal(spacer.style.height, `${Math.max(0, L.contentStartY - (24 + fit.headerBand))}mm`, label);
    }
  }
  // The default window: 90 - (24 + 28) mm of spacer; with the window 5 mm
  // higher the band shrinks to 23 mm, the seal stays 20 mm.
  const down = render(W, invoice(), CLIENT, { ...CFG, postalLayout: 'c65-right', postalOffsetY: -5 });
  assert.equal(down.doc.querySelector('[data-postal-flow-spacer]').style.height, '43mm');
  assert.equal(down.doc.querySelector('.doc-seal-qr').style.width, '20mm');
  const noSeal = render(W, invoice({ includeSeal: false }), CLIENT, { ...CFG, postalLayout: 'c65-right' });
  assert.equal(noSeal.doc.querySelector('[data-postal-compact-header]').dataset.seal, '0');
  assert.equal(noSeal.doc.querySelector('.doc-seal-qr'), null);
});

test('without the postal-layout module every profile prints in the free layout', () => {
  const w = load({ postal: false });
  assert.deepEqual(JSON.parse(JSON.stringify(w.postalLayoutFor({ postalLayout: 'c65-right' }))), {
    id: 'none', format: null, side: null, pageX: 0, pageY: 0, width: 0, height: 0, contentStartY: 0,
    offsetX: 0, offsetY: 0, docTop: 0,
  });
  assert.equal(w.renderPostalAddressBlock(CLIENT, { postalLayout: 'c65-right' }, 'de'), '');
  const r = render(w, invoice(), CLIENT, { ...CFG, postalLayout: 'c65-right' });
  assert.equal(r.doc.querySelector('[data-postal-address-block]'), null);
  assert.ok(r.doc.querySelector('.doc-billto'));
  assert.ok(r.doc.querySelector('.doc-header'));
});

test('the bank block names the bank from the profile, else from the directory', () => {
  const w = load({ before: (win) => { win.Tarnel = { Banks: { bankFromIban: (iban) => (String(iban).includes('00762') ? { iid: 762, name: 'UBS Switzerland AG', bic: 'UBSWCHZH80A' } : null) } }; } });
  const text = (cfg) => {
    const r = render(w, invoice({ includeQR: false }), CLIENT, cfg);
    return [...r.doc.querySelectorAll('.doc-bank-row1 .doc-bank-cell')[1].children].map((e) => e.textContent);
  };
  assert.deepEqual(text(CFG), [w.t('invoice.bank_label'), 'UBS Switzerland AG', w.t('invoice.bic_label'), 'UBSWCHZH80A']);
  assert.deepEqual(text({ ...CFG, bankName: 'Banca Stato', bankBic: '' }),
    [w.t('invoice.bank_label'), 'Banca Stato', w.t('invoice.bic_label'), 'UBSWCHZH80A']);
  assert.deepEqual(text({ ...CFG, iban: 'CH5604835012345678009' }), [w.t('invoice.bank_label'), '—']);
});
