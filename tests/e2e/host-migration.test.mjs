// The import tab through the real host: the bexio download goes through the
// host's HTTP service to a stand-in of the bexio API on loopback over TLS
// (the test build sends api.bexio.com:443 to it and trusts its test CA), so
// the page asks for https://api.bexio.com as it does for the user. Errors,
// rate limits, a request that hangs, 2,001 contacts in three pages, the
// apply and its undo; a Banana file through the file input and its undo;
// and the token nowhere on disk or in the output.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { makeHome, sleep, startHostSession } from '../helpers/host.mjs';
import { manyContacts, startBexioStandin, testCertificates } from '../helpers/bexio-standin.mjs';
import { PAGE_DIR } from '../helpers/page.mjs';

const SCREENS = join(PAGE_DIR, '..', 'screens');
const PAGE = 'tarnel://localhost/index.html';
const TOKEN = 'bxE2eSecret-7Q2v9LmZ';
const WRONG_TOKEN = 'bxE2eWrong-4Kd1PqR8';
// The host's time limit of one request in this test: the hang ends here.
const TIMEOUT_MS = 2500;

const TAXES = [{ id: 1, value: '8.100000' }, { id: 2, value: '2.600000' }];
const INVOICES = [
  { id: 501, document_nr: 'RE-00501', kb_item_status_id: 8, contact_id: 1, is_valid_from: '2025-03-01', is_valid_to: '2025-03-31',
    mwst_is_net: true, total_net: '100.000000', total_taxes: '8.100000', total: '108.100000', total_remaining_payments: '0.000000',
    positions: [{ type: 'KbPositionCustom', text: '<b>Consulenza</b>', amount: '2.000000', unit_price: '50.000000', tax_id: 1 }] },
  { id: 502, document_nr: 'RE-00502', kb_item_status_id: 7, contact_id: 2, is_valid_from: '2025-03-05', positions: [] },
];
const jl = (...v) => v.map((x) => JSON.stringify(x)).join('\n');
const BANANA = jl(
  { table: 'Accounts', 'column-names': ['Account', 'Description', 'BClass', 'Opening'] },
  ['1000', 'Cassa', '1', '500'], ['2800', 'Capitale proprio', '2', '-500'], ['3200', 'Ricavi', '4', ''],
  { table: 'Transactions', 'column-names': ['Date', 'Doc', 'Description', 'AccountDebit', 'AccountCredit', 'Amount'] },
  ['2025-02-03', '1', 'Vendita in contanti', '1000', '3200', '120'],
);

const home = makeHome();
let certs;
let standin;
let host;
before(async () => {
  certs = testCertificates();
  standin = await startBexioStandin({ contacts: manyContacts(2001), invoices: INVOICES, taxes: TAXES, tls: certs });
  standin.token = TOKEN;
  host = await startHostSession({
    ...home.env,
    TARNEL_TEST_HTTP_CA: certs.caFile,
    TARNEL_TEST_BEXIO_PORT: String(standin.port),
    TARNEL_TEST_HTTP_TIMEOUT_MS: String(TIMEOUT_MS),
  });
  await host.navigate(PAGE);
  await until(`return _startLoaded && window.Tarnel && window.Tarnel.Bexio && window.Tarnel.Banana
    && !document.querySelector('#app .tn-splash');`, 'the page');
  await host.execute(`
    state.config = Object.assign(JSON.parse(JSON.stringify(DEFAULT_CONFIG)), { name: 'Studio Rossi Sagl', city: 'Lugano',
      country: 'CH', currency: 'CHF', iban: 'CH9300762011623852957', vatRate: 8.1 });
    state.clients = []; state.invoices = []; state.accounts = []; state.journal = [];
    await saveState();
    return true;`);
});
after(async () => {
  await host?.close();
  await standin?.close();
  certs?.remove();
  home.remove();
});

async function until(body, what, args = [], ms = 20000) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await host.execute(body, args);
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

async function openImportTab() {
  await host.execute(`state._bexio = null; state._banana = null; goto('accounting'); setAccTab('migrazione');
    await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 100)));
    return true;`);
  await until(`return !!document.querySelector('[data-mig="bexio-start"]');`, 'the import tab');
}

// Types the token as a user does and starts the download; resolves with the
// wizard's end: the summary or the error card with what it shows.
async function download(token) {
  await openImportTab();
  await host.click('#mig-bexio-open');
  await until(`return !!document.getElementById('mig-bexio-token');`, 'the token field');
  await host.sendFiles('#mig-bexio-token', [token]);
  await host.click('#mig-bexio-start');
  return until(`const w = state._bexio;
    if (!w || (w.phase !== 'summary' && w.phase !== 'error')) return null;
    const card = document.querySelector('[data-mig="bexio-' + w.phase + '"]');
    const raw = document.querySelector('[data-mig="bexio-raw"]');
    return { phase: w.phase, code: w.errorCode || null, text: card ? card.textContent : '',
      raw: raw ? raw.textContent : '', message: w.errorCode ? t('mig.bexio_err_' + w.errorCode) : '',
      field: document.getElementById('mig-bexio-token') ? document.getElementById('mig-bexio-token').value : null };`,
  'the end of the download', [], 30000);
}

const requestsTo = (prefix, from) => standin.requests.slice(from).filter((r) => r.path.startsWith(prefix));

test('bexio errors through the host: 401, 5xx, an HTML body, a page that is no list, 429 exhausted, a hang', async () => {
  const cases = [
    { name: '401', token: WRONG_TOKEN, code: 'http', raw: /HTTP 401 en GET \/3\.0\/taxes/ },
    { name: '5xx', script: ['/3.0/taxes', [{ status: 503, body: 'Service Unavailable' }]], code: 'http', raw: /HTTP 503 en GET \/3\.0\/taxes/ },
    { name: 'HTML body', script: ['/3.0/taxes', [{ status: 200, headers: { 'Content-Type': 'text/html' }, body: '<html><body>Login</body></html>' }]],
      code: 'bad_json', raw: /no-JSON en GET \/3\.0\/taxes/ },
    { name: 'no list', script: ['/2.0/contact', [{ status: 200, body: { error: 'nope' } }]], code: 'bad_json', raw: /array en GET \/2\.0\/contact/ },
    { name: '429 exhausted', script: ['/3.0/taxes', Array(4).fill({ status: 429, headers: { 'Retry-After': '0' }, body: [] })],
      code: 'rate_limit', raw: /HTTP 429 en GET \/3\.0\/taxes/, requests: 4 },
    { name: 'hang', script: ['/2.0/contact', ['hang']], code: 'network', raw: /error de red en GET \/2\.0\/contact/ },
  ];
  for (const c of cases) {
    const from = standin.requests.length;
    if (c.script) standin.script(...c.script);
    const started = Date.now();
    const r = await download(c.token || TOKEN);
    assert.equal(r.phase, 'error', c.name);
    assert.equal(r.code, c.code, c.name);
    assert.ok(r.text.includes(r.message), `${c.name}: the message for ${c.code} is shown`);
    assert.match(r.raw, c.raw, c.name);
    assert.ok(!r.raw.includes(TOKEN) && !r.raw.includes(WRONG_TOKEN), `${c.name}: no token in the error`);
    assert.equal(r.field, null, `${c.name}: the token field is gone`);
    if (c.requests) assert.equal(requestsTo(c.script[0], from).length, c.requests, c.name);
    if (c.name === 'hang') {
      // Ended by the host's time limit, not by the page's much longer one.
      assert.ok(Date.now() - started < TIMEOUT_MS + 8000, `the hang ended after ${Date.now() - started} ms`);
      mkdirSync(SCREENS, { recursive: true });
      writeFileSync(join(SCREENS, 'host-migration-bexio-error.png'), await host.screenshot());
    }
  }
  // Every request went out with the token as a bearer header, to the paths of
  // the API.
  assert.ok(standin.requests.every((r) => /^Bearer bxE2e/.test(r.auth) && /^\/[23]\.0\//.test(r.path)));
});

test('a cancel during a hanging request closes the wizard', async () => {
  const from = standin.requests.length;
  standin.script('/3.0/taxes', ['hang']);
  await openImportTab();
  await host.click('#mig-bexio-open');
  await host.sendFiles('#mig-bexio-token', [TOKEN]);
  await host.click('#mig-bexio-start');
  await until(`return state._bexio && state._bexio.phase === 'fetching';`, 'the download');
  for (let i = 0; i < 50 && !requestsTo('/3.0/taxes', from).length; i++) await sleep(50);
  await host.click('[data-mig="bexio-fetching"] button');
  const after = await until(`await new Promise((r) => setTimeout(r, 200));
    return { wizard: state._bexio, start: !!document.querySelector('[data-mig="bexio-start"]') };`, 'the closed wizard');
  assert.deepEqual(after, { wizard: null, start: true });
});

test('2,001 contacts in three requests after rate limits, the apply, and its undo', async () => {
  const from = standin.requests.length;
  // Waits of 1 s (no header, first retry), then what the headers say.
  standin.script('/3.0/taxes', [
    { status: 429, body: [] },
    { status: 429, headers: { 'Retry-After': '0' }, body: [] },
    { status: 429, headers: { 'RateLimit-Reset': '0' }, body: [] },
  ]);
  const r = await download(TOKEN);
  assert.equal(r.phase, 'summary', r.raw);
  const taxes = requestsTo('/3.0/taxes', from);
  assert.equal(taxes.length, 5, 'three rate limits, then the taxes and their empty second page');
  // The host hands the headers through: the retries that they set to 0 s
  // do not wait the 2 s and 3 s of a retry without them.
  assert.ok(taxes[1].at - taxes[0].at >= 900, 'a 1 s wait without a header');
  assert.ok(taxes[3].at - taxes[1].at < 4000, `the header waits took ${taxes[3].at - taxes[1].at} ms`);
  assert.deepEqual(requestsTo('/2.0/contact', from).map((q) => [q.query.limit, q.query.offset]),
    [['2000', '0'], ['2000', '2000'], ['2000', '2001']]);
  assert.deepEqual(requestsTo('/2.0/kb_invoice/', from).map((q) => q.path), ['/2.0/kb_invoice/501', '/2.0/kb_invoice/502']);
  const summary = await host.execute(`return { contacts: state._bexio.result.contacts.length, invoices: state._bexio.result.invoices.length,
    taxes: state._bexio.result.taxes };`);
  assert.deepEqual(summary, { contacts: 2001, invoices: 2, taxes: { 1: 8.1, 2: 2.6 } });

  await host.click('#mig-bexio-execute');
  const done = await until(`const w = state._bexio; return w && w.phase === 'done' ? w.done : null;`, 'the result');
  assert.deepEqual(done, { clients: 2001, invoices: 1, skippedInvoices: 0, skippedDrafts: 1 });
  mkdirSync(SCREENS, { recursive: true });
  writeFileSync(join(SCREENS, 'host-migration-bexio-done.png'), await host.screenshot());
  const inv = await host.execute(`await saveState(); const i = state.invoices[0];
    return { number: i.number, status: i.status, client: (state.clients.find((c) => c.id === i.clientId) || {})._bexioId,
      items: i.items, n: state.clients.length };`);
  assert.deepEqual(inv, { number: 'RE-00501', status: 'paid', client: 1, n: 2001,
    items: [{ description: 'Consulenza', qty: 2, price: 50, vatRate: 8.1 }] });
  const vault = readFileSync(join(home.env.XDG_DATA_HOME, 'com.brumhollow.tarnel', 'vault.json'), 'utf8');
  assert.ok(vault.includes('RE-00501') && vault.includes('Nome 2001'));

  // The one undo, from the client list.
  await host.execute(`state._bexio = null; goto('clients'); return true;`);
  await until(`return !!document.querySelector('button[onclick="askUndoLastImport()"]');`, 'the undo button');
  await host.click('button[onclick="askUndoLastImport()"]');
  await until(`return !!document.getElementById('undo-confirm');`, 'the undo question');
  await host.click('#undo-confirm');
  const undone = await until(`return state._lastImportBackup ? null : { clients: state.clients.length, invoices: state.invoices.length };`,
    'the undo');
  assert.deepEqual(undone, { clients: 0, invoices: 0 });
});

test('a Banana file through the file input, the apply, and its undo', async () => {
  const file = join(home.home, 'contabilita.jcsv');
  writeFileSync(file, BANANA);
  await openImportTab();
  await host.sendFiles('#mig-banana-file', [file]);
  await until(`return !!document.querySelector('[data-mig="banana-summary"]');`, 'the Banana summary');
  await host.click('#mig-banana-execute');
  const done = await until(`return state._banana && state._banana.done ? { done: state._banana.done,
    accounts: state.accounts.map((a) => a.number), journal: state.journal.map((e) => e.description),
    openings: state.openings && state.openings.balances } : null;`, 'the Banana result');
  assert.deepEqual(done.accounts, ['1000', '2800', '3200']);
  assert.deepEqual(done.journal, ['Vendita in contanti']);
  assert.deepEqual(done.openings, { 1000: 500, 2800: -500 }, 'debit-positive');
  assert.equal(done.done.entries, 1);

  await host.execute(`accBananaClose(); goto('clients'); return true;`);
  await until(`return !!document.querySelector('button[onclick="askUndoLastImport()"]');`, 'the undo button');
  await host.click('button[onclick="askUndoLastImport()"]');
  await until(`return !!document.getElementById('undo-confirm');`, 'the undo question');
  await host.click('#undo-confirm');
  const undone = await until(`return state._lastImportBackup ? null
    : { accounts: state.accounts.length, journal: state.journal.length, openings: state.openings };`, 'the undo');
  assert.deepEqual(undone, { accounts: 0, journal: 0, openings: null });
});

test('the token is in no file under the data folders and in no output of the host', async () => {
  await host.execute('await saveState(); return true;');
  const files = [];
  const walk = (dir) => {
    for (const name of readdirSync(dir)) {
      const p = join(dir, name);
      const s = statSync(p, { throwIfNoEntry: false });
      if (s?.isDirectory()) walk(p);
      else if (s?.isFile()) files.push(p);
    }
  };
  walk(home.home);
  assert.ok(files.some((p) => p.endsWith('vault.json')), 'the data folder was searched');
  for (const p of files) {
    const bytes = readFileSync(p);
    for (const secret of [TOKEN, WRONG_TOKEN]) {
      for (const form of [Buffer.from(secret, 'utf8'), Buffer.from(secret, 'utf16le')]) {
        assert.equal(bytes.indexOf(form), -1, `${secret} in ${p}`);
      }
    }
  }
  const output = host.log();
  assert.ok(!output.includes(TOKEN) && !output.includes(WRONG_TOKEN), 'no token in the host\'s output');
});
