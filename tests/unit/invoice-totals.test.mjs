// The invoice record's readers: calcInvoice (the only source of totals, fixed
// to the last bit because seals depend on it), the line helpers and the
// client a document is addressed to. What an invoice received and its
// status: settlement.test.mjs.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadScripts } from '../helpers/page.mjs';

function load({ config = { vatRate: 8.1 }, clients = [] } = {}) {
  const { window } = loadScripts(['core/state.js', 'money/totals.js', 'core/invoice-client.js']);
  const state = window.eval('state');
  state.config = config;
  state.clients = clients;
  return { window, state };
}

const plain = (v) => JSON.parse(JSON.stringify(v));

// One line 1 × price at the given rate, VAT excluded unless said.
const oneLine = (price, rate = 0, extra = {}) => ({ items: [{ qty: 1, price, vatRate: rate }], ...extra });

// ---- rounding

test('cents are rounded with the epsilon and halves up, in every group', () => {
  const { window } = load();
  // [price, expected total, what a wrong rounding would give]. Expectations
  // worked on the exact doubles: x + 2^-52, times 100, nearest integer with
  // exact halves going up.
  const cases = [
    // 1.005 is 1.00499999999999989…; the epsilon lifts the product to
    // 100.50000000000001. Plain Math.round(x × 100) and toFixed give 1.00.
    [1.005, 1.01, 'plain Math.round, toFixed'],
    // 2.675 is 2.67499999999999982…: toFixed gives 2.67.
    [2.675, 2.68, 'toFixed'],
    // 0.285 × 100 is 28.499999999999996 without the epsilon.
    [0.285, 0.29, 'plain Math.round, toFixed'],
    [1.255, 1.26, 'plain Math.round, toFixed'],
    [1.045, 1.05, 'toFixed'],
    // 1.125 is exact in binary: a true half, which goes up.
    [1.125, 1.13, 'round half to even'],
    // -112.5 + a little is still -112.49999…, and halves go toward +∞.
    [-1.125, -1.12, 'toFixed, half away from zero'],
    [-0.125, -0.12, 'toFixed, half away from zero'],
    [-2.675, -2.67, 'half away from zero'],
    // (x + ε) × 100 is 0.49999999999999994, just below the half: 0. Adding
    // 0.5 first rounds that sum to 1 and floor gives 0.01.
    [0.004999999999999777, 0, 'Math.floor(x + 0.5)'],
  ];
  for (const [price, expected, wrong] of cases) {
    const t = window.calcInvoice(oneLine(price), window.state.config);
    assert.equal(t.total, expected, `${price} (${wrong})`);
    assert.equal(t.sub, expected, `${price} sub`);
  }
});

test('the roundings without the epsilon are their own rule', () => {
  const { window } = load();
  // [x, without ε, with ε]
  for (const [x, noEps, withEps] of [[1.005, 1, 1.01], [0.285, 0.28, 0.29], [1.125, 1.13, 1.13], [-1.125, -1.12, -1.12]]) {
    assert.equal(window.roundCentsNoEps(x), noEps, String(x));
    assert.equal(window.round2(x), withEps, String(x));
  }
  assert.equal(window.roundCentsNoEps(Infinity), 0);
  assert.ok(Object.is(window.roundCentsNoEps(-0.001), 0));
  // The invoice-discount sum is rounded without ε: 0.25 − 0.25 × 0.9 is
  // 0.024999999999999994, which the epsilon would lift to 0.03.
  const t = window.calcInvoice({ items: [{ qty: 1, price: 0.25, vatRate: 0 }], discountPct: 10 }, window.state.config);
  assert.equal(t.discountAmount, 0.02);
});

// ---- worked totals

test('calcInvoice gives the worked totals', () => {
  const { window } = load();
  const cases = [
    ['1 × 1000.00 at 8.1 %', oneLine(1000, 8.1), { sub: 1000, vat: 81, total: 1081, rate: 8.1, isMulti: false }],
    ['VAT included, 1081.00 at 8.1 %', oneLine(1081, 8.1, { vatIncluded: true }), { sub: 1000, vat: 81, total: 1081 }],
    // 0.75 × 0.90 of the price, not 0.65.
    ['25 % line discount inside 10 % invoice discount',
      { items: [{ qty: 1, price: 100, vatRate: 8.1, discountPct: 25 }], discountPct: 10 },
      { sub: 67.5, vat: 5.47, total: 72.97, discountPct: 10, discountAmount: 7.5, lineDiscountAmount: 25 }],
    // 23 × 8.1 / 100 = 1.863.
    ['23.00 at 8.1 %', oneLine(23, 8.1), { sub: 23, vat: 1.86, total: 24.86 }],
    ['VAT included, mixed rates',
      { vatIncluded: true, items: [{ qty: 1, price: 100, vatRate: 8.1 }, { qty: 1, price: 50, vatRate: 2.6 }] },
      { sub: 141.24, vat: 8.76, total: 150, rate: 8.1, isMulti: true,
        byRate: { 8.1: { net: 92.51, vat: 7.49, gross: 100 }, 2.6: { net: 48.73, vat: 1.27, gross: 50 } } }],
    ['VAT excluded, mixed rates and quantities',
      { items: [{ qty: 2, price: 50, vatRate: 8.1 }, { qty: 4, price: 12.5, vatRate: 2.6 }, { qty: 1, price: 10, vatRate: 0 }] },
      { sub: 160, vat: 9.4, total: 169.4, isMulti: true,
        byRate: { 0: { net: 10, vat: 0, gross: 10 }, 8.1: { net: 100, vat: 8.1, gross: 108.1 }, 2.6: { net: 50, vat: 1.3, gross: 51.3 } } }],
    // The VAT of a rate comes from the group's sum: 0.60 × 8.1 % = 0.0486 is
    // 0.05, where rounding each line (0.0243) would give 0.04.
    ['VAT per rate group, not per line', { items: [{ qty: 1, price: 0.3, vatRate: 8.1 }, { qty: 1, price: 0.3, vatRate: 8.1 }] },
      { sub: 0.6, vat: 0.05, total: 0.65 }],
    // g × r is formed first, then divided by 100: 87 × 2.5 / 100 is 2.175
    // (2.17), 87 × (2.5 / 100) would be 2.1750000000000003 (2.18); 105 × 7.7
    // / 100 is 8.085 (8.09), 105 × 0.077 is 8.084999999999999 (8.08).
    ['VAT as g × r / 100', oneLine(87, 2.5), { vat: 2.17, total: 89.17 }],
    ['VAT as g × r / 100, the other way', oneLine(105, 7.7), { vat: 8.09, total: 113.09 }],
    // The running totals are rounded again: 0.1 + 0.2 is 0.30000000000000004.
    ['running totals rounded', { items: [{ qty: 1, price: 0.1, vatRate: 0 }, { qty: 1, price: 0.2, vatRate: 8.1 }] },
      { sub: 0.3, vat: 0.02, total: 0.32 }],
    // The invoice discount is not rounded per line: 2 × 0.045 is 0.09, where
    // rounding each line would give 0.05 + 0.05.
    ['invoice discount summed unrounded', { items: [{ qty: 1, price: 0.05, vatRate: 0 }, { qty: 1, price: 0.05, vatRate: 0 }], discountPct: 10 },
      { sub: 0.09, total: 0.09, discountAmount: 0.01 }],
    // With VAT included the net comes from the unrounded group sum: 0.025 /
    // 1.081 is 0.0231 (0.02), while the rounded gross 0.03 would give 0.03.
    ['VAT included: net from the group sum', { vatIncluded: true, items: [{ qty: 0.5, price: 0.05, vatRate: 8.1 }] },
      { sub: 0.02, vat: 0.01, total: 0.03 }],
    // "8.10" and 8.1 are one rate.
    ['numerically equal rates share one group', { items: [{ qty: 1, price: 10, vatRate: '8.10' }, { qty: 1, price: 10, vatRate: 8.1 }] },
      { sub: 20, vat: 1.62, total: 21.62, isMulti: false, byRate: { 8.1: { net: 20, vat: 1.62, gross: 21.62 } } }],
    ['an invoice discount of 5 % on two lines', { items: [{ qty: 3, price: 19.9, vatRate: 8.1 }, { qty: 1, price: 40.3, vatRate: 8.1 }], discountPct: '5' },
      // (59.7 + 40.3) × 0.95 = 95; VAT 7.695 → 7.70.
      { sub: 95, vat: 7.7, total: 102.7, discountPct: 5, discountAmount: 5 }],
  ];
  for (const [name, inv, expected] of cases) {
    const t = plain(window.calcInvoice(inv, window.state.config));
    for (const [k, v] of Object.entries(expected)) assert.deepEqual(t[k], v, `${name}: ${k}`);
    assert.equal(t.sign, 1, name);
    // net + vat is the gross of every group.
    for (const g of Object.values(t.byRate)) assert.equal(window.round2(g.net + g.vat), g.gross, name);
  }
});

test('non-finite quantities and prices count as 0 and the totals stay finite', () => {
  const { window } = load();
  const t = window.calcInvoice({ items: [{ qty: 1e999, price: 10 }, { qty: 2, price: 'abc' }, { qty: '', price: 5 },
    { qty: 1, price: 10 }] }, window.state.config);
  assert.deepEqual([t.sub, t.vat, t.total], [10, 0.81, 10.81]);
  assert.equal(window.lineNet({ qty: 1e999, price: 3 }), 0);
  // A damaged rate is taken as absent instead of making every total NaN.
  const bad = window.calcInvoice({ vatRate: 'x', items: [{ qty: 1, price: 100, vatRate: 'abc' }] }, window.state.config);
  assert.deepEqual([bad.sub, bad.vat, bad.total, bad.rate], [100, 8.1, 108.1, 8.1]);
});

test('discounts are clamped; a line without discount stays unrounded', () => {
  const { window } = load();
  const cases = [
    // [line discount, invoice discount, expected sub, discountPct, lineNet of the line 3 × 0.1]
    [150, 0, 0, 0, 0],
    [0, 0, 0.3, 0, 0.30000000000000004],
    [-5, 0, 0.3, 0, 0.30000000000000004],
    ['x', 0, 0.3, 0, 0.30000000000000004],
    [undefined, 150, 0, 100, 0.30000000000000004],
    [undefined, -10, 0.3, 0, 0.30000000000000004],
    [undefined, 'abc', 0.3, 0, 0.30000000000000004],
  ];
  for (const [lineDisc, invDisc, sub, pct, net] of cases) {
    const line = { qty: 3, price: 0.1, vatRate: 0, discountPct: lineDisc };
    const t = window.calcInvoice({ items: [line], discountPct: invDisc }, window.state.config);
    assert.equal(t.sub, sub, `${lineDisc} / ${invDisc}`);
    assert.equal(t.discountPct, pct, `${lineDisc} / ${invDisc}`);
    assert.equal(window.lineNet(line), net, `${lineDisc} / ${invDisc}`);
  }
  // A line discount rounds the line amount to cents.
  assert.equal(window.lineNet({ qty: 1, price: 10.01, discountPct: 50 }), 5.01);
  assert.equal(window.lineDiscountPct({ discountPct: '12.5' }), 12.5);
  assert.equal(window.lineDiscountPct({ discountPct: 250 }), 100);
  assert.equal(window.lineDiscountPct(null), 0);
});

test('the fallback rate: the document, the profile, 8.1; lines without rate use it', () => {
  const cases = [
    // [document vatRate, profile, expected rate of a line without one]
    [7.7, { vatRate: 2.6 }, 7.7],
    [null, { vatRate: 2.6 }, 2.6],
    [undefined, { vatRate: '3.8' }, 3.8],
    [undefined, {}, 8.1],
    [undefined, null, 8.1],
    // An emptied rate is no rate: never 0 %.
    ['', { vatRate: 2.6 }, 2.6],
    ['', { vatRate: '' }, 8.1],
    ['', null, 8.1],
    [null, { vatRate: '' }, 8.1],
  ];
  for (const [own, config, rate] of cases) {
    const { window } = load({ config });
    for (const lineRate of [undefined, null, '']) {
      const t = window.calcInvoice({ vatRate: own, items: [{ qty: 1, price: 100, vatRate: lineRate }] }, window.state.config);
      assert.equal(t.rate, rate, `${own} / ${JSON.stringify(config)} / ${lineRate}`);
      assert.deepEqual(Object.keys(t.byRate), [String(rate)]);
      assert.equal(t.vat, rate, 'the VAT of 100.00 is computed at that rate');
    }
  }
});

test('missing records and records without lines', () => {
  const { window } = load();
  for (const inv of [null, undefined, {}, { items: 'x' }]) {
    assert.deepEqual(plain(window.calcInvoice(inv, window.state.config)), { sub: 0, vat: 0, total: 0, rate: 0, byRate: {}, sign: 1 });
  }
  const t = plain(window.calcInvoice({ items: [], vatRate: 2.6, kind: 'credit_note' }, window.state.config));
  assert.deepEqual(t, { sub: 0, vat: 0, total: 0, rate: 2.6, byRate: {}, sign: -1, isMulti: false,
    discountPct: 0, discountAmount: 0, lineDiscountAmount: 0 });
});

test('a credit note has unsigned totals and sign -1', () => {
  const { window } = load();
  const t = window.calcInvoice({ ...oneLine(1000, 8.1), kind: 'credit_note' }, window.state.config);
  assert.deepEqual([t.sub, t.vat, t.total, t.sign], [1000, 81, 1081, -1]);
});

// ---- migrated totals

test('migrated totals are authoritative, with the residual VAT on the dominant rate', () => {
  const { window } = load();
  const lines = [{ qty: 1, price: 999, vatRate: 8.1 }];
  const cases = [
    ['without a map: one group at the fallback rate',
      { items: lines, vatRate: 7.7, importedTotals: { net: 100, vat: 7.7, gross: 107.7 } },
      { sub: 100, vat: 7.7, total: 107.7, rate: 7.7, isMulti: false, imported: true,
        byRate: { 7.7: { net: 100, vat: 7.7, gross: 107.7 } } }],
    ['non-numeric parts count as 0', { items: lines, importedTotals: { net: 'x', vat: null, gross: '12.5' } },
      { sub: 0, vat: 0, total: 12.5 }],
    // 8.10 and 1.30 per rate; the residual 0.02 goes to 8.1 %.
    ['nets by rate with a residual', { items: lines, importedTotals: { net: 150, vat: 9.42, gross: 159.42 },
      importedNetByRate: { 8.1: 100, 2.6: 50 } },
      { sub: 150, vat: 9.42, total: 159.42, rate: 8.1, isMulti: true, imported: true,
        byRate: { 8.1: { net: 100, vat: 8.12, gross: 108.12 }, 2.6: { net: 50, vat: 1.3, gross: 51.3 } } }],
    // N(87 × 2.5) / 100 = N(217.5) / 100 = 2.18; rounding 87 × 2.5 / 100 =
    // 2.175 to cents would give 2.17 and push a cent onto 8.1 %.
    ['the VAT of a rate is N(net × rate) / 100', { items: lines, importedTotals: { net: 1087, vat: 83.18, gross: 1170.18 },
      importedNetByRate: { 8.1: 1000, 2.5: 87 } },
      { byRate: { 8.1: { net: 1000, vat: 81, gross: 1081 }, 2.5: { net: 87, vat: 2.18, gross: 89.18 } } }],
    // On a tie the first key in object order wins: whole-number rates come
    // first, so 0 % beats 8.1 % although it was stored second.
    ['tie: whole-number rates come first', { items: lines, importedTotals: { net: 200, vat: 8.11, gross: 208.11 },
      importedNetByRate: { 8.1: 100, 0: 100 } },
      { byRate: { 0: { net: 100, vat: 0.01, gross: 100.01 }, 8.1: { net: 100, vat: 8.1, gross: 108.1 } } }],
    ['tie between other rates: the one stored first', { items: lines, importedTotals: { net: 0, vat: 5.51, gross: 5.51 },
      importedNetByRate: { 2.6: -100, 8.1: 100 } },
      { byRate: { 2.6: { net: -100, vat: -2.59, gross: -102.59 }, 8.1: { net: 100, vat: 8.1, gross: 108.1 } } }],
    ['a single rate is the rate', { items: lines, vatRate: 7.7, importedTotals: { net: 100, vat: 2.6, gross: 102.6 },
      importedNetByRate: { 2.6: 100 } }, { rate: 2.6, isMulti: false }],
  ];
  for (const [name, inv, expected] of cases) {
    const t = plain(window.calcInvoice(inv, window.state.config));
    for (const [k, v] of Object.entries(expected)) assert.deepEqual(t[k], v, `${name}: ${k}`);
    for (const k of ['discountPct', 'discountAmount', 'lineDiscountAmount']) assert.ok(!(k in t), `${name}: ${k}`);
  }
  // Without a finite gross the lines count again.
  for (const gross of [undefined, 'x', Infinity]) {
    const t = window.calcInvoice({ items: lines, importedTotals: { net: 1, vat: 1, gross } }, window.state.config);
    assert.deepEqual([t.total, t.imported], [1079.92, undefined], String(gross));
  }
  // A migrated credit note keeps its sign.
  assert.equal(window.calcInvoice({ items: [], kind: 'credit_note', importedTotals: { net: 1, vat: 0, gross: 1 } }, window.state.config).sign, -1);
});

// ---- line helpers

test('line codes and the columns that depend on them', () => {
  const { window } = load();
  const long = 'A'.repeat(45);
  for (const [code, expected] of [[undefined, ''], [null, ''], ['  X-1  ', 'X-1'], [42, '42'], [long, 'A'.repeat(40)]]) {
    assert.equal(window.lineCode({ code }), expected, String(code));
  }
  const cases = [
    [{ items: [{ code: '  ' }, { discountPct: 0 }] }, false, false],
    [{ items: [{ code: 'K1' }] }, true, false],
    [{ items: [{ discountPct: 5 }] }, false, true],
    [{}, false, false],
  ];
  for (const [inv, codes, discounts] of cases) {
    assert.equal(window.invoiceHasCodes(inv), codes);
    assert.equal(window.invoiceHasLineDiscounts(inv), discounts);
  }
});

// ---- client

test('invoiceClient: the snapshot, else the live client, else null', () => {
  const live = { id: 'c1', name: 'Rossi SA, renamed' };
  const { window } = load({ clients: [live] });
  const snapshot = { id: 'c1', name: 'Rossi SA' };
  assert.equal(window.invoiceClient({ clientId: 'c1', clientSnapshot: snapshot }), snapshot);
  assert.equal(window.invoiceClient({ clientId: 'c1' }), live);
  assert.equal(window.invoiceClient({ clientId: 'gone' }), null);
  assert.equal(window.invoiceClient(null), null);
  assert.equal(window.findClient('c1'), live);
  for (const id of ['', null, undefined, 'x']) assert.equal(window.findClient(id), null);
});
