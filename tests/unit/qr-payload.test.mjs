// The QR-bill payload SPC 0200: which documents carry one, the collecting
// account, the 31 lines of golden fixtures (checked by the validator too),
// the amount element, the document language of the message and the page's
// two doors to the validator module.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { loadScripts, ROOT } from '../helpers/page.mjs';
import QRBillValidator from '../../src/qrbill/engine/qrbill-validator.js';

const check = QRBillValidator.validateQRBillPayload;
const plain = (v) => JSON.parse(JSON.stringify(v));

// The word for "invoice" of each language, as the string tables hold it.
const INVOICE_WORD = { it: 'Fattura', en: 'Invoice', de: 'Rechnung', fr: 'Facture', es: 'Factura' };

const HAVE_TOTALS = existsSync(join(ROOT, 'src/money/totals.js'));

// A window with the QR-bill code, the real totals engine and the string
// tables. `module` puts the validator into the module registry.
function load({ module = false, lang = 'it' } = {}) {
  const { window } = loadScripts(['i18n/tables', 'qrbill/payload.js'], {
    without: ['core/state.js'],
    before(w) {
      w.state = { lang, config: {}, clients: [], invoices: [] };
      if (module) w.Tarnel = { QRBillValidator };
      // Stand-in while the totals engine is not in the tree: VAT excluded,
      // one rate per line. The fixtures below only need this much.
      if (!HAVE_TOTALS) {
        w.calcInvoice = (inv) => {
          const items = inv && Array.isArray(inv.items) ? inv.items : [];
          let total = 0;
          for (const l of items) {
            const net = Number(l.qty) * Number(l.price);
            total += net + (net * Number(l.vatRate ?? inv.vatRate ?? 0)) / 100;
          }
          return { total: Math.round(total * 100) / 100 };
        };
      }
    },
  });
  const I18N = window.eval('I18N');
  for (const [code, word] of Object.entries(INVOICE_WORD)) {
    if (!I18N[code]['invoice.singular']) I18N[code]['invoice.singular'] = word;
  }
  return window;
}

const w = load();

const QR_IBAN = 'CH4431999123000889012';
const IBAN = 'CH9300762011623852957';
const PROFILE = Object.freeze({
  name: 'Muster AG', street: 'Via Cantonale', number: '12', zip: '6900', city: 'Lugano', country: 'CH',
  currency: 'CHF', vatRate: 8.1,
});
const ROSSI = Object.freeze({
  name: 'Rossi Sagl', street: 'Via Nassa', number: '5', zip: '6901', city: 'Lugano', country: 'CH',
});
// 1 × 1000.00 at 8.1 %, VAT excluded: 1000.00 + 81.00 = 1081.00.
function invoice(extra = {}) {
  return {
    id: 'inv-1', kind: 'invoice', number: 'F-2026-0001', _issuedNumber: 'F-2026-0001', status: 'open',
    date: '2026-03-02', dueDate: '2026-04-01', vatRate: 8.1, vatIncluded: false,
    items: [{ description: 'Consulenza', qty: 1, price: 1000, vatRate: 8.1 }],
    ...extra,
  };
}
const build = (inv, cfg, client) => w.buildQRBillPayload(inv, cfg, client);

// ---- golden payloads

const GOLDEN_QRR = [
  'SPC', '0200', '1', 'CH4431999123000889012',
  'S', 'Muster AG', 'Via Cantonale', '12', '6900', 'Lugano', 'CH',
  '', '', '', '', '', '', '',
  '1081.00', 'CHF',
  'S', 'Rossi Sagl', 'Via Nassa', '5', '6901', 'Lugano', 'CH',
  'QRR', '000000000000000000202600013',
  'Fattura F-2026-0001', 'EPD',
];

const GOLDEN_SCOR = [
  'SPC', '0200', '1', 'CH9300762011623852957',
  'S', 'Muster AG', 'Via Cantonale', '12', '6900', 'Lugano', 'CH',
  '', '', '', '', '', '', '',
  '1081.00', 'CHF',
  'S', 'Rossi Sagl', 'Via Nassa', '5', '6901', 'Lugano', 'CH',
  'SCOR', 'RF12F20260001',
  'Fattura F-2026-0001', 'EPD',
];

// [what, invoice, profile, client, expected lines]
const GOLDEN = [
  ['QR-IBAN with a QR reference', invoice(), { ...PROFILE, qrIban: QR_IBAN }, ROSSI, GOLDEN_QRR],
  ['IBAN (typed grouped, lower case) with a creditor reference', invoice(),
    { ...PROFILE, iban: 'ch93 0076 2011 6238 5295 7' }, ROSSI, GOLDEN_SCOR],
  ['both accounts, the document wants a QR-bill', invoice(),
    { ...PROFILE, qrIban: QR_IBAN, iban: IBAN }, ROSSI, GOLDEN_QRR],
  ['both accounts, includeQR true', invoice({ includeQR: true }),
    { ...PROFILE, qrIban: QR_IBAN, iban: IBAN }, ROSSI, GOLDEN_QRR],
  ['both accounts, includeQR false', invoice({ includeQR: false }),
    { ...PROFILE, qrIban: QR_IBAN, iban: IBAN }, ROSSI, GOLDEN_SCOR],
  ['a plan switched off carries the total',
    invoice({ paymentSchedule: { enabled: false, installments: [{ date: '2026-04-01', amount: 1081 }] } }),
    { ...PROFILE, qrIban: QR_IBAN }, ROSSI, GOLDEN_QRR],
  ['a number too long for a creditor reference (NON); 2 × 250.00 at 0 %',
    invoice({
      number: 'AUFTRAG-2026-000123-ZUSATZ', _issuedNumber: 'AUFTRAG-2026-000123-ZUSATZ',
      items: [{ description: 'Pulizia', qty: 2, price: 250, vatRate: 0 }],
    }),
    { ...PROFILE, iban: IBAN }, ROSSI,
    [
      'SPC', '0200', '1', 'CH9300762011623852957',
      'S', 'Muster AG', 'Via Cantonale', '12', '6900', 'Lugano', 'CH',
      '', '', '', '', '', '', '',
      '500.00', 'CHF',
      'S', 'Rossi Sagl', 'Via Nassa', '5', '6901', 'Lugano', 'CH',
      'NON', '',
      'Fattura AUFTRAG-2026-000123-ZUSATZ', 'EPD',
    ]],
  ['an enabled plan of three instalments leaves the amount empty',
    invoice({
      paymentSchedule: {
        enabled: true, count: 3, interval: 'monthly', firstDate: '2026-04-01',
        installments: [
          { date: '2026-04-01', amount: 360.33 }, { date: '2026-05-01', amount: 360.33 },
          { date: '2026-06-01', amount: 360.34 },
        ],
      },
    }),
    { ...PROFILE, qrIban: QR_IBAN }, ROSSI,
    [
      'SPC', '0200', '1', 'CH4431999123000889012',
      'S', 'Muster AG', 'Via Cantonale', '12', '6900', 'Lugano', 'CH',
      '', '', '', '', '', '', '',
      '', 'CHF',
      'S', 'Rossi Sagl', 'Via Nassa', '5', '6901', 'Lugano', 'CH',
      'QRR', '000000000000000000202600013',
      'Fattura F-2026-0001', 'EPD',
    ]],
  ['a client without a name: seven empty debtor lines, though the address is known', invoice(),
    { ...PROFILE, qrIban: QR_IBAN }, { ...ROSSI, name: '' },
    [
      'SPC', '0200', '1', 'CH4431999123000889012',
      'S', 'Muster AG', 'Via Cantonale', '12', '6900', 'Lugano', 'CH',
      '', '', '', '', '', '', '',
      '1081.00', 'CHF',
      '', '', '', '', '', '', '',
      'QRR', '000000000000000000202600013',
      'Fattura F-2026-0001', 'EPD',
    ]],
  ['no client at all', invoice(), { ...PROFILE, qrIban: QR_IBAN }, null,
    [
      'SPC', '0200', '1', 'CH4431999123000889012',
      'S', 'Muster AG', 'Via Cantonale', '12', '6900', 'Lugano', 'CH',
      '', '', '', '', '', '', '',
      '1081.00', 'CHF',
      '', '', '', '', '', '', '',
      'QRR', '000000000000000000202600013',
      'Fattura F-2026-0001', 'EPD',
    ]],
  ['umlauts and accents, a French client, a euro invoice of 2 × 100.00 at 0 %',
    invoice({ currency: 'EUR', items: [{ description: 'Übersetzung', qty: 2, price: 100, vatRate: 0 }] }),
    { name: 'Müller & Söhne GmbH', street: 'Bahnhofstrasse', number: '1a', zip: '8001', city: 'Zürich',
      country: 'CH', currency: 'CHF', iban: IBAN },
    { name: 'Hélène Dupré', street: 'Rue de Genève', number: '3', zip: '1204', city: 'Genève', country: 'CH',
      preferredLang: 'fr' },
    [
      'SPC', '0200', '1', 'CH9300762011623852957',
      'S', 'Müller & Söhne GmbH', 'Bahnhofstrasse', '1a', '8001', 'Zürich', 'CH',
      '', '', '', '', '', '', '',
      '200.00', 'EUR',
      'S', 'Hélène Dupré', 'Rue de Genève', '3', '1204', 'Genève', 'CH',
      'SCOR', 'RF12F20260001',
      'Facture F-2026-0001', 'EPD',
    ]],
];

test('golden payloads: exactly the 31 lines, and the validator accepts them', () => {
  for (const [what, inv, cfg, client, lines] of GOLDEN) {
    assert.equal(lines.length, 31, `fixture ${what}`);
    const payload = build(inv, cfg, client);
    assert.equal(payload, lines.join('\n'), what);
    assert.deepEqual(plain(check(payload)), { ok: true, errors: [] }, what);
  }
});

test('every combination of accounts, includeQR, number and client validates', () => {
  const long = 'AUFTRAG-2026-000123-ZUSATZ';
  const profiles = [['IBAN', { iban: IBAN }], ['QR-IBAN', { qrIban: QR_IBAN }], ['both', { iban: IBAN, qrIban: QR_IBAN }]];
  for (const [accounts, acc] of profiles) {
    for (const includeQR of [undefined, false]) {
      for (const number of ['F-2026-0001', long]) {
        for (const client of [ROSSI, { ...ROSSI, name: '' }]) {
          const what = `${accounts}, includeQR ${includeQR}, ${number}, ${client.name || 'no name'}`;
          const payload = build(invoice({ includeQR, number, _issuedNumber: number }), { ...PROFILE, ...acc }, client);
          assert.deepEqual(plain(check(payload)), { ok: true, errors: [] }, what);
          const qr = lineOf(payload, 4) === QR_IBAN;
          assert.equal(qr, accounts === 'QR-IBAN' || (accounts === 'both' && includeQR !== false), what);
          assert.equal(lineOf(payload, 28), qr ? 'QRR' : number === long ? 'NON' : 'SCOR', what);
        }
      }
    }
  }
});

test('the builder reads its inputs only', () => {
  const inv = invoice();
  const cfg = { ...PROFILE, qrIban: QR_IBAN };
  const before = JSON.stringify([inv, cfg, ROSSI]);
  build(inv, cfg, ROSSI);
  assert.equal(JSON.stringify([inv, cfg, ROSSI]), before);
});

// ---- line by line

const lineOf = (payload, n) => payload.split('\n')[n - 1];

test('countries are never cut: a code that is not two letters reaches the validator', () => {
  const cases = [
    // [profile country, client country, line 11, line 27, validator errors]
    ['CH', 'CH', 'CH', 'CH', []],
    ['', undefined, 'CH', 'CH', []],
    [null, '', 'CH', 'CH', []],
    ['LI', 'DE', 'LI', 'DE', []],
    ['AUT', 'CH', 'AUT', 'CH', ['line 11 creditor country must be ISO-2 uppercase']],
    ['CH', 'AUT', 'CH', 'AUT', ['line 27 debtor country must be ISO-2 when S']],
    ['Svizzera', 'aut', 'Svizzera', 'aut',
      ['line 11 creditor country must be ISO-2 uppercase', 'line 27 debtor country must be ISO-2 when S']],
  ];
  for (const [own, theirs, l11, l27, errors] of cases) {
    const payload = build(invoice(), { ...PROFILE, country: own, qrIban: QR_IBAN }, { ...ROSSI, country: theirs });
    assert.equal(lineOf(payload, 11), l11, `line 11 of ${own}`);
    assert.equal(lineOf(payload, 27), l27, `line 27 of ${theirs}`);
    assert.deepEqual(plain(check(payload)), { ok: errors.length === 0, errors }, `${own} / ${theirs}`);
  }
});

test('values are cut to their length in characters, never trimmed', () => {
  const long = (n, c = 'a') => c.repeat(n);
  const cfg = {
    ...PROFILE, qrIban: QR_IBAN, name: '  ' + long(78, 'N'), street: long(75, 'S'), number: long(20, '9'),
    zip: long(20, '1'), city: long(40, 'C'),
  };
  const client = { name: long(80, 'é'), street: ' Via Nassa ', number: long(17, '7'), zip: long(17, '6'),
    city: long(36, 'L'), country: 'CH' };
  const inv = invoice({ number: 'F-' + long(200, '1'), _issuedNumber: 'F-' + long(200, '1') });
  const lines = build(inv, cfg, client).split('\n');
  assert.equal(lines.length, 31);
  assert.equal(lines[5], '  ' + long(68, 'N'));
  assert.equal(lines[6], long(70, 'S'));
  assert.equal(lines[7], long(16, '9'));
  assert.equal(lines[8], long(16, '1'));
  assert.equal(lines[9], long(35, 'C'));
  assert.equal(lines[21], long(70, 'é'));
  assert.equal(lines[22], ' Via Nassa ');
  assert.equal(lines[23], long(16, '7'));
  assert.equal(lines[24], long(16, '6'));
  assert.equal(lines[25], long(35, 'L'));
  assert.equal(lines[29], 'Fattura F-' + long(130, '1'));
  assert.equal(lines[29].length, 140);
  // The account and the currency are never cut.
  const odd = build(invoice({ currency: 'CHFX' }), { ...PROFILE, iban: 'CH93 0076 2011 6238 5295 7 00' }, ROSSI);
  assert.equal(lineOf(odd, 4), 'CH930076201162385295700');
  assert.equal(lineOf(odd, 20), 'CHFX');
});

test('the amount element: two decimals, a point, no grouping, an exact half cent going up', () => {
  const cases = [
    [1081, '1081.00'],
    [0, '0.00'],
    [-0, '0.00'],
    [12.5, '12.50'],
    [0.1 + 0.2, '0.30'],
    [1234567.891, '1234567.89'],
    [999999999.99, '999999999.99'],
    [0.125, '0.13'], // exactly half a cent as a double
    [2.675, '2.67'], // the double lies below 2.675
    [1.005, '1.00'], // the double lies below 1.005
    [-0.125, '-0.12'], // halves go toward positive infinity
    [-12.345, '-12.35'], // the double lies beyond -12.345
    [0.004, '0.00'],
    [-0.004, '0.00'],
    [1e21, '1000000000000000000000.00'],
    [5e-324, '0.00'],
    ['81.5', '81.50'],
    [NaN, 'NaN'],
    [Infinity, 'Infinity'],
  ];
  for (const [value, text] of cases) assert.equal(w.formatQRAmount(value), text, String(value));
});

test('the amount line follows the totals; a total of 0 is 0.00 and passes', () => {
  const cfg = { ...PROFILE, qrIban: QR_IBAN };
  const cases = [
    [invoice({ items: [] }), '0.00'],
    [invoice({ items: [{ qty: 3, price: 33.35, vatRate: 0 }] }), '100.05'],
    // The reminder's copy: the amount now due, VAT included at rate 0.
    [invoice({ vatIncluded: true, vatRate: 0, items: [{ qty: 1, price: 1101, vatRate: 0 }] }), '1101.00'],
    [invoice({ paymentSchedule: { enabled: true, installments: [] } }), '1081.00'],
    [invoice({ paymentSchedule: null }), '1081.00'],
  ];
  for (const [inv, amount] of cases) {
    const payload = build(inv, cfg, ROSSI);
    assert.equal(lineOf(payload, 19), amount);
    assert.equal(check(payload).ok, true, amount);
  }
});

test('the amount line asks for what is still due: a part payment is deducted, nothing once it is all received, the plan leaves it empty', () => {
  const cfg = { ...PROFILE, qrIban: QR_IBAN };
  // 1 × 1440.00 at 8.1 % is 1556.64.
  const big = (extra) => invoice({ items: [{ qty: 1, price: 1440, vatRate: 8.1 }], ...extra });
  const cases = [
    [big({}), '1556.64'],
    [big({ paidAmount: 500 }), '1056.64'],
    [big({ paidAmount: 1556.64 }), ''],
    [big({ paidAmount: 500, paymentSchedule: { enabled: true, installments: [{ date: '2026-04-01', amount: 1556.64 }] } }), ''],
  ];
  for (const [inv, amount] of cases) {
    const payload = build(inv, cfg, ROSSI);
    assert.equal(lineOf(payload, 19), amount, JSON.stringify(inv.paidAmount));
    assert.equal(check(payload).ok, true, amount);
  }
});

test('totals that cannot be computed give an amount line the validator refuses', () => {
  const real = w.calcInvoice;
  w.calcInvoice = () => { throw new Error('broken record'); };
  try {
    const payload = build(invoice(), { ...PROFILE, qrIban: QR_IBAN }, ROSSI);
    assert.equal(lineOf(payload, 19), 'NaN');
    assert.deepEqual(plain(check(payload).errors), ['line 19 amount invalid: NaN']);
  } finally {
    w.calcInvoice = real;
  }
});

test('currency: the document\'s, else the profile\'s, else CHF', () => {
  const cases = [
    [{ currency: 'EUR' }, { currency: 'CHF' }, 'EUR'],
    [{}, { currency: 'EUR' }, 'EUR'],
    [{ currency: '' }, { currency: '' }, 'CHF'],
    [{}, {}, 'CHF'],
  ];
  for (const [docPart, cfgPart, cur] of cases) {
    const cfg = { ...PROFILE, qrIban: QR_IBAN, currency: undefined, ...cfgPart };
    assert.equal(lineOf(build(invoice(docPart), cfg, ROSSI), 20), cur, JSON.stringify([docPart, cfgPart]));
  }
});

test('a renumbered issued invoice keeps its reference and its message; a draft uses its number', () => {
  const cfgQR = { ...PROFILE, qrIban: QR_IBAN };
  const cfgIban = { ...PROFILE, iban: IBAN };
  const renumbered = invoice({ number: 'F-2026-0007' });
  let p = build(renumbered, cfgQR, ROSSI);
  assert.equal(lineOf(p, 29), '000000000000000000202600013');
  assert.equal(lineOf(p, 30), 'Fattura F-2026-0001');
  p = build(renumbered, cfgIban, ROSSI);
  assert.equal(lineOf(p, 29), 'RF12F20260001');
  const draft = invoice({ _issuedNumber: undefined, number: 'F-2026-0009' });
  assert.equal(lineOf(build(draft, cfgIban, ROSSI), 30), 'Fattura F-2026-0009');
  const blank = invoice({ _issuedNumber: undefined, number: '' });
  p = build(blank, cfgIban, ROSSI);
  assert.equal(lineOf(p, 29), 'RF040');
  assert.equal(lineOf(p, 30), 'Fattura ');
  // The printed payment part and the detail screen read the same message.
  for (const inv of [renumbered, draft, blank]) assert.equal(w.qrBillMessage(inv, ROSSI), lineOf(build(inv, cfgIban, ROSSI), 30));
});

test('transferIban: the collecting account with a QR-bill; else an ordinary IBAN, never a QR-IBAN alone', () => {
  const cases = [
    // [what, invoice, profile, account]
    ['QR-bill with both accounts', invoice(), { ...PROFILE, qrIban: QR_IBAN, iban: IBAN }, QR_IBAN],
    ['paid, both accounts', invoice({ status: 'paid' }), { ...PROFILE, qrIban: QR_IBAN, iban: IBAN }, IBAN],
    ['no QR-bill wanted, both accounts', invoice({ includeQR: false }), { ...PROFILE, qrIban: QR_IBAN, iban: IBAN }, IBAN],
    ['paid, only a QR-IBAN', invoice({ status: 'paid' }), { ...PROFILE, qrIban: QR_IBAN }, ''],
    ['a QR-IBAN typed into the IBAN field', invoice({ includeQR: false }), { ...PROFILE, iban: QR_IBAN }, ''],
    ['paid, only an IBAN', invoice({ status: 'paid' }), { ...PROFILE, iban: IBAN }, IBAN],
    ['no profile', invoice(), null, ''],
  ];
  for (const [what, inv, cfg, account] of cases) assert.equal(w.transferIban(cfg, inv), account, what);
});

test('the message is written in the document language', () => {
  const win = load({ lang: 'es' });
  const cfg = { ...PROFILE, qrIban: QR_IBAN };
  const cases = [
    // [printLang, client preferredLang, interface language, word]
    ['en', 'de', 'es', 'Invoice'],
    ['', 'de', 'es', 'Rechnung'],
    [undefined, undefined, 'es', 'Factura'],
    ['rm', 'fr', 'es', 'Facture'], // no dictionary for rm
    ['rm', 'xx', 'yy', 'Fattura'],
    [undefined, undefined, undefined, 'Fattura'],
  ];
  for (const [printLang, preferredLang, ui, word] of cases) {
    win.state.lang = ui;
    const inv = invoice({ printLang });
    const client = { ...ROSSI, preferredLang };
    assert.equal(lineOf(win.buildQRBillPayload(inv, cfg, client), 30), word + ' F-2026-0001',
      JSON.stringify([printLang, preferredLang, ui]));
  }
  // Without its own word a dictionary falls back to "Fattura".
  const I18N = win.eval('I18N');
  delete I18N.de['invoice.singular'];
  win.state.lang = 'de';
  assert.equal(lineOf(win.buildQRBillPayload(invoice(), cfg, ROSSI), 30), 'Fattura F-2026-0001');
});

test('resolvePrintLang: document, client, interface, Italian; only languages with a dictionary', () => {
  const win = load({ lang: 'fr' });
  const cases = [
    [{ printLang: 'de' }, { preferredLang: 'en' }, 'de'],
    [{ printLang: '' }, { preferredLang: 'en' }, 'en'],
    [{ printLang: 'zz' }, { preferredLang: 'es' }, 'es'],
    [{}, {}, 'fr'],
    [null, null, 'fr'],
    [{ printLang: 42 }, { preferredLang: 'toString' }, 'fr'],
  ];
  for (const [inv, client, lang] of cases) {
    assert.equal(win.resolvePrintLang(inv, client), lang, JSON.stringify([inv, client]));
  }
  win.state.lang = 'xx';
  assert.equal(win.resolvePrintLang({}, {}), 'it');
});

test('a value with a line break shifts the lines, and the validator says so', () => {
  const payload = build(invoice(), { ...PROFILE, qrIban: QR_IBAN }, { ...ROSSI, street: 'Via Nassa\nCasella 12' });
  assert.equal(payload.split('\n').length, 32);
  assert.deepEqual(plain(check(payload)), {
    ok: false,
    errors: [
      'line 27 debtor country must be ISO-2 when S', 'line 28 reference type must be QRR/SCOR/NON, got: CH',
      'line 31 trailer must be "EPD", got: Fattura F-2026-0001', 'QR-IBAN requires QRR reference, got: CH',
    ],
  });
});

test('an incomplete profile still gives 31 lines and the validator names what is missing', () => {
  for (const cfg of [null, {}]) {
    const payload = build(invoice(), cfg, ROSSI);
    assert.equal(payload.split('\n').length, 31);
    assert.deepEqual(plain(check(payload).errors), [
      'line 4 invalid IBAN: ', 'line 6 creditor name is required', 'line 9 creditor ZIP is required',
      'line 10 creditor city is required',
    ]);
  }
});

// ---- which documents carry a QR-bill

test('billingIban: the QR-IBAN first when the document wants a QR-bill, else the IBAN first', () => {
  const both = { qrIban: QR_IBAN, iban: IBAN };
  const cases = [
    [both, undefined, QR_IBAN],
    [both, {}, QR_IBAN],
    [both, { includeQR: true }, QR_IBAN],
    [both, { includeQR: false }, IBAN],
    [{ iban: IBAN }, {}, IBAN],
    [{ iban: IBAN }, { includeQR: false }, IBAN],
    [{ qrIban: QR_IBAN }, { includeQR: false }, QR_IBAN],
    [{ qrIban: '', iban: '' }, {}, ''],
    [{}, {}, ''],
    [null, {}, ''],
  ];
  for (const [cfg, inv, account] of cases) assert.equal(w.billingIban(cfg, inv), account, JSON.stringify([cfg, inv]));
});

test('invoiceIsSettled and invoiceRefNumber', () => {
  assert.equal(w.invoiceIsSettled({ status: 'paid' }), true);
  assert.equal(w.invoiceIsSettled({ status: 'paid', kind: 'invoice' }), true);
  assert.equal(w.invoiceIsSettled({ status: 'paid', kind: 'credit_note' }), false);
  assert.equal(w.invoiceIsSettled({ status: 'open' }), false);
  assert.equal(w.invoiceIsSettled(null), false);
  const refs = [
    [{ _issuedNumber: 'F-2026-0001', number: 'F-2026-0007' }, 'F-2026-0001'],
    [{ _issuedNumber: '', number: 'F-2026-0007' }, 'F-2026-0007'],
    [{ number: 'F-2026-0007' }, 'F-2026-0007'],
    [{}, ''],
    [null, ''],
  ];
  for (const [inv, ref] of refs) assert.equal(w.invoiceRefNumber(inv), ref, JSON.stringify(inv));
});

test('invoiceUsesQRBill: only open invoices with a collecting account that want one', () => {
  const cfg = { ...PROFILE, qrIban: QR_IBAN };
  const cases = [
    ['an open invoice', invoice(), cfg, true],
    ['an open invoice with only an IBAN', invoice(), { ...PROFILE, iban: IBAN }, true],
    ['a total of 0', invoice({ items: [] }), cfg, true],
    ['a negative total', invoice({ items: [{ qty: 1, price: -50, vatRate: 0 }] }), cfg, false],
    ['no record', null, cfg, false],
    ['a credit note', invoice({ kind: 'credit_note', status: 'paid' }), cfg, false],
    ['an open credit note', invoice({ kind: 'credit_note' }), cfg, false],
    ['a paid invoice', invoice({ status: 'paid' }), cfg, false],
    ['no profile', invoice(), null, false],
    ['no account', invoice(), { ...PROFILE }, false],
    ['includeQR false', invoice({ includeQR: false }), { ...PROFILE, qrIban: QR_IBAN, iban: IBAN }, false],
  ];
  for (const [what, inv, profile, expected] of cases) assert.equal(w.invoiceUsesQRBill(inv, profile), expected, what);
});

test('invoiceUsesQRBill: totals that fail do not count as negative', () => {
  const real = w.calcInvoice;
  w.calcInvoice = () => { throw new Error('broken record'); };
  try {
    assert.equal(w.invoiceUsesQRBill(invoice(), { ...PROFILE, qrIban: QR_IBAN }), true);
    assert.equal(w.invoiceUsesQRBill(null, { ...PROFILE, qrIban: QR_IBAN }), false);
  } finally {
    w.calcInvoice = real;
  }
});

// ---- the page's doors to the validator module

const GOOD = GOLDEN_QRR.join('\n');
const NOT_LOADED = { ok: false, errors: [{ field: '_module', message: 'QR-Bill validator not loaded' }], _deferred: true };
const RETRY = { ok: false, errors: [{ field: '_module', message: 'QR-Bill validator not loaded — please retry' }] };

test('validateQRBillPayload of the page: the module\'s answer, or a deferred failure at once', () => {
  const win = load();
  assert.deepEqual(plain(win.validateQRBillPayload(GOOD)), NOT_LOADED);
  win.Tarnel = { QRBillValidator };
  assert.deepEqual(plain(win.validateQRBillPayload(GOOD)), { ok: true, errors: [] });
  assert.deepEqual(plain(win.validateQRBillPayload('')), { ok: false, errors: ['payload is empty'] });
  const loaded = load({ module: true });
  assert.deepEqual(plain(loaded.validateQRBillPayload(GOOD.replace('EPD', 'END'))),
    { ok: false, errors: ['line 31 trailer must be "EPD", got: END'] });
});

// The page's timers, held by the test: `due(ms)` runs the ones set for
// `ms` and tells how many there were; `pending()` counts the others.
function holdTimers(win) {
  const timers = new Map();
  let next = 1;
  win.setTimeout = (fn, ms) => { timers.set(next, { fn, ms }); return next++; };
  win.clearTimeout = (id) => { timers.delete(id); };
  return {
    pending: () => timers.size,
    due(ms) {
      const hits = [...timers].filter(([, t]) => t.ms === ms);
      for (const [id, t] of hits) { timers.delete(id); t.fn(); }
      return hits.length;
    },
  };
}

test('validateQRBillPayloadAsync: answers the module\'s result without waiting when it is loaded', async () => {
  const win = load({ module: true });
  const clock = holdTimers(win);
  assert.deepEqual(plain(await win.validateQRBillPayloadAsync(GOOD)), { ok: true, errors: [] });
  assert.equal(clock.pending(), 0);
});

test('validateQRBillPayloadAsync: waits for tarnel:modules-ready, then asks the module or asks to retry', async () => {
  for (const [what, module, payload, expected] of [
    ['the module came', true, GOOD.replace('CHF', 'USD'), { ok: false, errors: ['line 20 currency must be CHF or EUR, got: USD'] }],
    ['the event without the module', false, GOOD, RETRY],
  ]) {
    const win = load();
    const clock = holdTimers(win);
    const pending = win.validateQRBillPayloadAsync(payload);
    assert.equal(clock.pending(), 1, `${what}: it waits`);
    if (module) win.Tarnel = { QRBillValidator };
    win.document.dispatchEvent(new win.Event('tarnel:modules-ready'));
    assert.deepEqual(plain(await pending), expected, what);
    assert.equal(clock.pending(), 0, `${what}: the wait is over`);
  }
});

test('validateQRBillPayloadAsync: gives up after 1500 ms without the event', async () => {
  const win = load();
  const clock = holdTimers(win);
  const pending = win.validateQRBillPayloadAsync(GOOD);
  assert.equal(clock.due(1500), 1);
  assert.deepEqual(plain(await pending), RETRY);
});

