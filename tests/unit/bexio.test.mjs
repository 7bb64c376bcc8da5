// The bexio client against a loopback stand-in (paging, the headers of each
// request, the errors by code, a hang cut by the time limit, cancel) and
// against scripted answers with a test clock (the waits on rate limits), and
// the mapping of contacts and invoices as bexio sends them, numbers as
// decimal text included.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import Bexio, {
  createBexioClient, mapBexioContact, mapBexioInvoice, isImportableInvoice, BEXIO_KNOWN_LIMITATIONS, MAX_PAGES,
} from '../../src/migration/engine/bexio.js';
import { startBexioStandin, manyContacts } from '../helpers/bexio-standin.mjs';

const TOKEN = 'tok-standin';
const servers = [];
after(async () => { for (const s of servers) await s.close(); });
async function standin(opts) {
  const s = await startBexioStandin(opts);
  servers.push(s);
  return s;
}
// A test clock: sleeps return at once and are recorded.
function clock() {
  const waits = [];
  return { waits, sleep: async (ms) => { waits.push(ms); } };
}
const client = (s, c, extra = {}) => createBexioClient({ token: TOKEN, baseUrl: s.url + '/', fetchImpl: fetch, throttleMs: 250, sleep: c.sleep, ...extra });
async function failure(promise) {
  try {
    await promise;
  } catch (e) {
    return e;
  }
  assert.fail('no error');
}

test('the module offers the client, the mapping and its one known limitation', () => {
  assert.equal(Bexio.createBexioClient, createBexioClient);
  assert.deepEqual(BEXIO_KNOWN_LIMITATIONS.map((l) => l.code), ['credit-notes-not-available']);
  assert.throws(() => createBexioClient({ token: '  ' }), /token/);
});

test('2001 contacts come in three requests, each with the token, paged by limit and offset, with progress per page', async () => {
  const s = await standin({ contacts: manyContacts(2001) });
  const c = clock();
  const progress = [];
  const list = await client(s, c).fetchContacts((p) => progress.push(p));
  assert.equal(list.length, 2001);
  assert.deepEqual(s.requests.map((r) => [r.path, r.query.limit, r.query.offset]),
    [['/2.0/contact', '2000', '0'], ['/2.0/contact', '2000', '2000'], ['/2.0/contact', '2000', '2001']]);
  assert.ok(s.requests.every((r) => r.auth === 'Bearer ' + TOKEN && r.accept === 'application/json'));
  assert.deepEqual(progress, [{ phase: 'contacts', loaded: 2000 }, { phase: 'contacts', loaded: 2001 }]);
  assert.deepEqual(c.waits, [250, 250]);
});

test('taxes read decimal text; invoices are listed, then fetched one by one under an encoded id', async () => {
  const s = await standin({
    taxes: [{ id: 1, value: '8.100000' }, { id: 2, percentage: 2.6 }, { id: 3, value: 'n/a' }, { value: 3.8 }],
    invoices: [{ id: 10, document_nr: 'RE-10', positions: [] }, { id: 'a/b', document_nr: 'RE-11', positions: [] }],
  });
  const c = clock();
  assert.deepEqual(await client(s, c).fetchTaxes(), { 1: 8.1, 2: 2.6 });
  s.requests.length = 0;
  const progress = [];
  const details = await client(s, c).fetchInvoices((p) => progress.push(p));
  assert.deepEqual(details.map((d) => d.document_nr), ['RE-10', 'RE-11']);
  assert.deepEqual(s.requests.map((r) => r.path), ['/2.0/kb_invoice', '/2.0/kb_invoice', '/2.0/kb_invoice/10', '/2.0/kb_invoice/a%2Fb']);
  assert.deepEqual(progress.map((p) => [p.phase, p.loaded, p.total]),
    [['invoices:list', 2, undefined], ['invoices:detail', 1, 2], ['invoices:detail', 2, 2]]);
});

test('each failing answer stops with its code and a message that never holds the token', async () => {
  const s = await standin({ contacts: manyContacts(3) });
  const cases = [
    ['401', { token: 'wrong-token' }, null, 'http', 401, /^Bexio API: HTTP 401 en GET \/2\.0\/contact — \{"error_code":401/],
    ['503', {}, [{ status: 503, body: 'Service Unavailable' }], 'http', 503, /^Bexio API: HTTP 503 en GET \/2\.0\/contact — Service Unavailable$/],
    ['an HTML body', {}, [{ status: 200, headers: { 'Content-Type': 'text/html' }, body: '<html>login</html>' }], 'bad_json', 200,
      /^Bexio API: respuesta no-JSON en GET \/2\.0\/contact \(HTTP 200\)$/],
    ['a page that is not a list', {}, [{ status: 200, body: { data: [] } }], 'bad_json', undefined, /^Bexio API: se esperaba un array en GET \/2\.0\/contact$/],
    ['four 429', {}, Array(4).fill({ status: 429 }), 'rate_limit', 429,
      /^Bexio API: HTTP 429 en GET \/2\.0\/contact — límite de peticiones agotado tras 3 reintentos$/],
  ];
  for (const [name, opts, steps, code, status, message] of cases) {
    if (steps) s.script('/2.0/contact', steps);
    const e = await failure(client(s, clock(), opts).fetchContacts());
    assert.deepEqual([e.code, e.status], [code, status], name);
    assert.match(e.message, message, name);
    assert.ok(!e.message.includes(TOKEN) && !e.message.includes('wrong-token') && !JSON.stringify(e).includes(TOKEN), name);
  }
  // 5xx is not retried.
  s.requests.length = 0;
  s.script('/2.0/contact', [{ status: 500, body: 'x' }]);
  await failure(client(s, clock()).fetchContacts());
  assert.equal(s.requests.length, 1);
});

test('a 429 waits as the server asks: Retry-After, else RateLimit-Reset, else 1, 2, 3 s; three then a success succeed', async () => {
  const s = await standin({ contacts: manyContacts(1) });
  s.script('/2.0/contact', [
    { status: 429, headers: { 'Retry-After': '2' } },
    { status: 429, headers: { 'RateLimit-Reset': '5' } },
    { status: 429, headers: { 'Retry-After': 'soon' } },
  ]);
  const c = clock();
  assert.equal((await client(s, c, { throttleMs: 0 }).fetchContacts()).length, 1);
  assert.deepEqual(c.waits, [2000, 5000, 3000, 0]);
  s.script('/2.0/contact', [{ status: 429 }, { status: 429 }, { status: 429 }]);
  const c2 = clock();
  await client(s, c2, { throttleMs: 0 }).fetchContacts();
  assert.deepEqual(c2.waits, [1000, 2000, 3000, 0]);
});

test('a request that hangs is aborted after the time limit as a network error', async () => {
  const s = await standin({ contacts: manyContacts(1) });
  s.script('/2.0/contact', ['hang']);
  const e = await failure(client(s, clock(), { timeoutMs: 150 }).fetchContacts());
  assert.equal(e.code, 'network');
  assert.match(e.message, /^Bexio API: error de red en GET \/2\.0\/contact — /);
  // A refused connection too.
  const gone = await failure(createBexioClient({ token: TOKEN, baseUrl: 'http://127.0.0.1:1', fetchImpl: fetch }).fetchTaxes());
  assert.equal(gone.code, 'network');
});

test('paging ends after a bound when the server ignores the offset, and the user can cancel', async () => {
  const s = await standin({ contacts: manyContacts(3), ignoreOffset: true });
  const c = clock();
  const e = await failure(client(s, c).fetchContacts());
  assert.equal(e.code, 'paging');
  assert.equal(s.requests.length, MAX_PAGES);
  const ctl = new AbortController();
  const e2 = await failure(client(s, { sleep: async () => ctl.abort() }, { signal: ctl.signal }).fetchContacts());
  assert.equal(e2.code, 'cancelled');
});

test('contacts map to clients', () => {
  const cases = [
    ['a person', { id: 7, contact_type_id: 2, name_1: 'Rossi', name_2: 'Maria', country_id: 1 },
      { _bexioId: 7, name: 'Maria Rossi', contactPerson: '', notes: 'Importato da Bexio (ID 7)' }],
    ['a company', { id: '8', contact_type_id: 1, name_1: 'Rossi SA', name_2: 'Luca Bianchi' },
      { _bexioId: 8, name: 'Rossi SA', contactPerson: 'Luca Bianchi' }],
    ['country id 2', { id: 9, contact_type_id: 1, name_1: 'Müller GmbH', country_id: 2 },
      { country: 'CH', notes: 'Importato da Bexio (ID 9) — country_id Bexio: 2' }],
    ['street fields', { id: 1, name_1: 'A', street_name: ' Via Nassa ', house_number: '5a', postcode: ' 6900 ', city: 'Lugano ', phone_fixed: '', phone_mobile: '079 1', mail: ' a@b.ch ' },
      { street: 'Via Nassa', number: '5a', zip: '6900', city: 'Lugano', phone: '079 1', email: 'a@b.ch' }],
    ['an address line', { id: 2, name_1: 'B', address: 'Bahnhof  strasse   12b\nPostfach' }, { street: 'Bahnhof strasse', number: '12b' }],
    ['an address without number', { id: 3, name_1: 'C', address: 'Piazza Grande' }, { street: 'Piazza Grande', number: '' }],
  ];
  for (const [name, raw, want] of cases) {
    const got = mapBexioContact(raw);
    assert.deepEqual(Object.keys(got), ['_bexioId', 'name', 'contactPerson', 'street', 'number', 'zip', 'city', 'country', 'phone', 'email', 'notes'], name);
    for (const [k, v] of Object.entries(want)) assert.deepEqual(got[k], v, name + ' ' + k);
  }
  assert.throws(() => mapBexioContact(null), TypeError);
});

const TAXES = { 1: 8.1, 2: 2.6 };
const invoice = (fields) => ({ id: 40, document_nr: 'RE-40', kb_item_status_id: 8, contact_id: 7, mwst_is_net: true,
  is_valid_from: '2025-03-01 00:00:00', is_valid_to: '2025-03-31', total_net: '100.000000', total_taxes: '8.100000',
  total: '108.100000', total_remaining_payments: '108.100000', positions: [], ...fields });

test('invoices map to invoices: quantities, prices and rates as text, discounts, gross mode, paid state, totals', () => {
  const m = (fields, opts = {}) => mapBexioInvoice(invoice(fields), { taxRateById: TAXES, clientIdByBexioContact: { 7: 'cl-bx-7' }, ...opts });
  const base = m({ positions: [
    { type: 'KbPositionCustom', text: '<b>Consulenza</b>&nbsp;&amp; analisi', amount: '2.000000', unit_price: '50.000000', tax_id: 1 },
    { type: 'KbPositionArticle', text: 'Omaggio', amount: '0.000000', unit_price: '10', tax_id: 2 },
    { type: 'KbPositionCustom', text: 'Senza quantità', unit_price: 5, tax_id: 99 },
    { type: 'KbPositionText', text: 'Nota' }, { type: 'KbPositionSubtotal' }, { type: 'KbPositionPagebreak' },
    { type: 'KbPositionDiscount', text: '', is_percentual: true, value: '10' },
    { type: 'KbPositionDiscount', text: 'Sconto fedeltà', is_percentual: true, value: '5', discount_total: '10.000000' },
    { type: 'KbPositionDiscount', is_percentual: false, value: '3' },
  ] });
  assert.deepEqual(JSON.parse(JSON.stringify(base)), {
    id: 'bx-40', kind: 'invoice', number: 'RE-40', date: '2025-03-01', dueDate: '2025-03-31', clientId: 'cl-bx-7',
    items: [
      { description: 'Consulenza & analisi', qty: 2, price: 50, vatRate: 8.1 },
      { description: 'Omaggio', qty: 0, price: 10, vatRate: 2.6 },
      { description: 'Senza quantità', qty: 1, price: 5, vatRate: 8.1 },
      { description: 'Sconto fedeltà', qty: 1, price: -10, vatRate: 8.1 },
      { description: 'Sconto', qty: 1, price: -3, vatRate: 8.1 },
    ],
    vatRate: 8.1, vatIncluded: false, status: 'open', createdAt: '2025-03-01',
    importedTotals: { net: 100, vat: 8.1, gross: 108.1 }, importedNetByRate: { 8.1: 92, 2.6: 0 },
    externalRef: null, importSource: 'bexio', notes: 'Importato da Bexio (ID 40)',
  });
  const gross = m({ mwst_is_net: false, positions: [{ type: 'KbPositionCustom', text: 'x', amount: '1', unit_price: '108.10', tax_id: 1 }] });
  assert.deepEqual([gross.vatIncluded, gross.importedNetByRate], [true, { 8.1: 100 }]);
  const cases = [
    [{ total_remaining_payments: '0.000000' }, 'paid'], [{ total_remaining_payments: 0 }, 'paid'],
    [{ total_remaining_payments: '0.050000' }, 'open'], [{ total_remaining_payments: null }, 'open'],
  ];
  for (const [f, status] of cases) assert.equal(m(f).status, status, JSON.stringify(f));
  const bare = m({ contact_id: 99, positions: [], total: 'x' }, { defaultVatRate: 7.7 });
  assert.deepEqual([bare.clientId, bare.vatRate, bare.importedTotals.gross], [null, 7.7, 0]);
  assert.deepEqual(m({ kb_item_status_id: 7 }), { skip: true, reason: 'draft', number: 'RE-40' });
  assert.deepEqual(m({ kb_item_status_id: '19' }), { skip: true, reason: 'canceled', number: 'RE-40' });
  assert.deepEqual([isImportableInvoice(null), isImportableInvoice(invoice({ kb_item_status_id: 7 })), isImportableInvoice(invoice({}))], [false, false, true]);
  assert.throws(() => mapBexioInvoice({ document_nr: 'x' }), TypeError);
});
