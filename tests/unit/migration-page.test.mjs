// The import tab on the started page: a Banana file read, chosen and
// applied twice (the second run adds nothing), its openings only on balance-
// sheet accounts and never over an existing one, the size and encoding
// checks; a bexio download through the host's HTTP service (a stand-in on
// loopback behind a fake host), its apply, a re-run after a rename, the
// error phase, cancel; and the undo of each through the one undo routine.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import Accounting from '../../src/books/engine/accounting.js';
import Banana from '../../src/migration/engine/banana.js';
import Bexio from '../../src/migration/engine/bexio.js';
import { transferPage, tick, chosenFile } from '../fixtures/contacts/transfer-page.mjs';
import { createFakeShell } from '../helpers/fake-shell.mjs';
import { startBexioStandin, manyContacts } from '../helpers/bexio-standin.mjs';

const plain = (v) => JSON.parse(JSON.stringify(v));
const SYNC_ON = { enabled: true, version: 3, lastHash: null, groupId: 'default', remoteGroupId: null, recoveryShown: true, isPrimary: true };
const COMPANY = { name: 'Studio Rossi Sagl', city: 'Lugano', country: 'CH', vatRate: 8.1, accounting: { enabled: false, accounts: null }, sync: SYNC_ON };

async function page(vault = {}, { http = null } = {}) {
  const shell = createFakeShell();
  if (http) shell.bridge.http = http;
  const p = await transferPage({ shell, config: COMPANY, vault });
  Object.assign(p.w.Tarnel, { Accounting, Banana, Bexio });
  p.shell = shell;
  p.w.goto('accounting');
  p.w.setAccTab('migrazione');
  return p;
}
const text = (p) => p.w.document.getElementById('app').textContent;

const jl = (...v) => v.map((x) => JSON.stringify(x)).join('\n');
const BANANA = jl(
  { table: 'Accounts', 'column-names': ['Account', 'Description', 'BClass', 'Opening', 'OrganisationName', 'EmailWork', 'PostalCode'] },
  ['1000', 'Cassa', '1', '500', '', '', ''],
  ['1020', 'Banca', '1', '1200', '', '', ''],
  ['1100', 'Crediti <b>clienti</b>', '1', '', '', '', ''],
  ['2800', 'Capitale', '2', '-1700', '', '', ''],
  ['3200', 'Ricavi', '4', '-30', '', '', ''],
  ['6000', 'Affitto', '3', '30', '', '', ''],
  ['11001', 'Rossi SA', '1', '', 'Rossi SA', 'info@rossi.ch', '690'],
  ['11002', 'Neri <img src=x onerror=alert(1)>', '1', '', 'Neri <img src=x onerror=alert(1)>', '', '6900'],
  ['11003', 'Bianchi', '1', '', 'Già Presente Sagl', '', ''],
  { table: 'Transactions', 'column-names': ['Date', 'Doc', 'Description', 'AccountDebit', 'AccountCredit', 'Amount'] },
  ['2025-02-03', '1', 'Vendita', '1100', '3200', '100'],
  ['2025-02-04', '2', 'Incasso', '1020', '', '100'],
  ['2025-02-04', '2', '', '', '1100', '100'],
  ['2025-02-05', '', 'Solo dare', '6000', '', '40'],
);

test('a Banana file: summary, apply, a second run adds nothing, the undo takes exactly what was added', async () => {
  const p = await page({
    clients: [{ id: 'old', name: 'Già presente sagl', country: 'CH' }],
    accounts: [{ id: 'acct-1000', number: '1000', name: 'Cassa contanti' }],
    openings: { date: '', balances: { 1000: 800 } },
    journal: [{ id: 'mine', date: '2025-01-10', description: 'Mia', lines: [{ account: '1000', debit: 5, credit: 0 }, { account: '2800', debit: 0, credit: 5 }], source: 'manual' }],
  });
  assert.ok(p.w.document.querySelector('[data-mig="banana-start"]') && p.w.document.querySelector('[data-mig="bexio-start"]'));
  await p.w.accBananaFile(chosenFile(p.w, 'books.jcsv', BANANA));
  assert.ok(p.w.document.querySelector('[data-mig="banana-summary"]'), 'the summary is drawn');
  assert.match(text(p), /03 .* 2025 → 05 .* 2025 · Debit and credit do not balance/);
  const counts = [...p.w.document.querySelectorAll('[data-mig="banana-summary"] label')].map((l) => l.textContent);
  assert.deepEqual(counts, ['Chart of accounts9', 'Entries3', 'Opening balances5', 'Clients3']);
  await p.w.accBananaExecute();
  await tick();
  const s = p.state;
  assert.deepEqual(plain(s._banana.done), { accounts: 8, entries: 2, openings: 2, clients: 2, duplicates: 0, invalid: 1 });
  assert.equal(s.accounts.find((a) => a.number === '1000').name, 'Cassa contanti', 'an existing account keeps its name');
  // 1000 keeps its balance; 3200 and 6000 are outside the balance sheet.
  assert.deepEqual(plain(s.openings), { date: '2025-01-01', balances: { 1000: 800, 1020: 1200, 2800: -1700 } });
  assert.deepEqual(plain(s.journal.filter((e) => e.source === 'banana').map((e) => [e.date, e.doc, e.lines.length])), [['2025-02-03', '1', 2], ['2025-02-04', '2', 2]]);
  assert.ok(s.journal.filter((e) => e.source === 'banana').every((e) => /^bn-[0-9a-z]+-\d+-[0-9a-z]{4}$/.test(e.id)));
  const added = s.clients.filter((c) => c.id.startsWith('cl-bn-'));
  assert.deepEqual(plain(added.map((c) => [c.name, c.zip, c.notes])), [
    ['Rossi SA', '', 'Banana: conto 11001 — CAP originale: 690'],
    ['Neri <img src=x onerror=alert(1)>', '6900', 'Banana: conto 11002'],
  ]);
  assert.equal(s.config.accounting.enabled, true);
  assert.match(text(p), /Invalid|1 invalid entry \(unbalanced or with a single line\) was not imported/);
  assert.deepEqual(p.rec.toasts.at(-1), [p.t('mig.done_toast'), 'ok']);
  assert.ok(p.shell.files.has('_last_import_undo.json'));
  const rec = plain(s._lastImportBackup);
  assert.deepEqual([rec.fileName, rec.format, rec.addedAccountNumbers.length, rec.addedJournalIds.length, rec.addedOpeningKeys, rec.addedClientIds.length],
    ['banana', 'banana', 8, 2, ['1020', '2800'], 2]);
  // Imported names are shown escaped in the client list.
  p.w.goto('clients');
  assert.equal(p.w.document.querySelector('#app img[src="x"]'), null);
  assert.ok(text(p).includes('Neri <img src=x onerror=alert(1)>'));

  // The same file again adds nothing.
  p.w.goto('accounting');
  p.w.setAccTab('migrazione');
  p.w.accBananaClose();
  await p.w.accBananaFile(chosenFile(p.w, 'books.jcsv', BANANA));
  const before = plain({ a: s.accounts, j: s.journal, o: s.openings, c: s.clients });
  await p.w.accBananaExecute();
  assert.deepEqual(plain(s._banana.done), { accounts: 0, entries: 0, openings: 0, clients: 0, duplicates: 2, invalid: 1 });
  assert.deepEqual(plain({ a: s.accounts, j: s.journal, o: s.openings, c: s.clients }), before);
  assert.match(text(p), /2 entries were already present/);

  // The first run's record, as the second replaced it with an empty one.
  p.state._lastImportBackup = rec;
  p.w.askUndoLastImport();
  await p.w.confirmUndoLastImport();
  await tick();
  assert.deepEqual(plain(s.accounts.map((a) => a.number)), ['1000']);
  assert.deepEqual(plain(s.journal.map((e) => e.id)), ['mine']);
  assert.deepEqual(plain(s.openings), { date: '2025-01-01', balances: { 1000: 800 } });
  assert.deepEqual(plain(s.clients.map((c) => c.id)), ['old']);
  const stones = plain(s._tombstones.map((t) => t.coll)).sort();
  assert.deepEqual(stones, [...Array(8).fill('accounts'), 'clients', 'clients', 'journal', 'journal']);
});

test('a Banana file too large, not UTF-8 or not a Banana export ends with a toast and changes nothing', async () => {
  const p = await page();
  const big = chosenFile(p.w, 'big.jcsv', 'x');
  Object.defineProperty(big.files[0], 'size', { value: 30 * 1024 * 1024 + 1 });
  const cases = [
    [big, 'mig.file_too_big'],
    [chosenFile(p.w, 'latin1.jcsv', new Uint8Array([0x7b, 0x22, 0xe8, 0x22, 0x7d])), 'mig.read_error'],
    [chosenFile(p.w, 'x.txt', 'hello'), 'mig.banana_parse_invalid_json'],
    [chosenFile(p.w, 'x.json', jl({ table: 'Transactions', 'column-names': ['Date', 'AccountDebit', 'Amount'] }, ['2025-01-01', '1000', '5'])), 'mig.banana_parse_no_accounts'],
  ];
  for (const [input, key] of cases) {
    await p.w.accBananaFile(input);
    assert.deepEqual(p.rec.toasts.at(-1), [p.t(key), 'err'], key);
    assert.equal(input.value, '', 'the input is reset');
    assert.equal(p.state._banana ?? null, null);
  }
});

// A host HTTP service that sends api.bexio.com to the stand-in.
function hostHttp(standin, seen) {
  return {
    fetch: (url, opts) => {
      seen.push({ url, opts });
      return fetch(url.replace('https://api.bexio.com', standin.url), opts);
    },
  };
}

const servers = [];
after(async () => { for (const s of servers) await s.close(); });

const CONTACTS = [
  { id: 1, contact_type_id: 1, name_1: 'Rossi SA', name_2: 'Luca', mail: 'info@rossi.ch', country_id: 1, postcode: '6900' },
  { id: 2, contact_type_id: 2, name_1: 'Verdi', name_2: 'Anna', mail: 'anna@verdi.ch', country_id: 2 },
  { id: 3, contact_type_id: 1, name_1: 'Già Presente Sagl' },
];
const pos = (price) => [{ type: 'KbPositionCustom', text: 'Lavoro', amount: '1.000000', unit_price: price, tax_id: 1 }];
const INVOICES = [
  { id: 11, document_nr: 'RE-1', kb_item_status_id: 9, contact_id: 1, mwst_is_net: true, is_valid_from: '2025-01-05', is_valid_to: '2025-02-04', total_net: '100.000000', total_taxes: '8.100000', total: '108.100000', total_remaining_payments: '0.000000', positions: pos('100.000000') },
  { id: 12, document_nr: 'RE-2', kb_item_status_id: 8, contact_id: 2, mwst_is_net: false, is_valid_from: '2025-01-06', is_valid_to: '2025-02-05', total_net: '100.000000', total_taxes: '8.100000', total: '108.100000', total_remaining_payments: '108.100000', positions: pos('108.100000') },
  { id: 13, document_nr: 'RE-3', kb_item_status_id: 7, contact_id: 1, positions: [] },
  { id: 14, document_nr: 'F-2025-1', kb_item_status_id: 8, contact_id: 3, positions: [] },
];

test('a bexio download through the host: summary, apply, a re-run after a rename links by bexio id and skips every invoice, undo', async () => {
  const s = await startBexioStandin({ contacts: CONTACTS, invoices: INVOICES, taxes: [{ id: 1, value: '8.100000' }] });
  servers.push(s);
  const seen = [];
  const p = await page({
    clients: [{ id: 'old', name: 'già presente sagl', country: 'CH' }],
    invoices: [{ id: 'mine', number: 'F-2025-1', kind: 'invoice', status: 'open', items: [] }],
  }, { http: hostHttp(s, seen) });
  p.w.accBexioOpen();
  assert.ok(p.w.document.querySelector('[data-mig="bexio-token"] input#mig-bexio-token[type="password"][autocomplete="off"]'));
  p.w.accBexioStart();
  assert.deepEqual(p.rec.toasts.at(-1), [p.t('mig.bexio_token_required'), 'err']);
  p.w.document.getElementById('mig-bexio-token').value = '  ' + s.token + ' ';
  await p.w.accBexioStart();
  assert.equal(p.state._bexio.phase, 'summary');
  assert.ok(seen.every((r) => r.url.startsWith('https://api.bexio.com/') && r.opts.signal));
  assert.deepEqual(s.requests.map((r) => r.path).slice(0, 4), ['/3.0/taxes', '/3.0/taxes', '/2.0/contact', '/2.0/contact']);
  assert.match(text(p), /Contacts found: 3.*Invoices to import: 3.*not be imported: 1/);
  await p.w.accBexioExecute();
  await tick();
  const st = p.state;
  assert.deepEqual(plain(st._bexio.done), { clients: 2, invoices: 2, skippedInvoices: 1, skippedDrafts: 1 });
  assert.deepEqual(plain(st.clients.map((c) => [c.id, c._bexioId ?? null, c.name])), [['old', null, 'già presente sagl'], ['cl-bx-1', 1, 'Rossi SA'], ['cl-bx-2', 2, 'Anna Verdi']]);
  const [re1, re2] = st.invoices.filter((i) => i.importSource === 'bexio');
  assert.deepEqual(plain([re1.id, re1.status, re1.clientId, re1.clientSnapshot.name, re2.status, re2.vatIncluded, re2.importedNetByRate]),
    ['bx-11', 'paid', 'cl-bx-1', 'Rossi SA', 'open', true, { 8.1: 100 }]);
  assert.deepEqual(plain(st._lastImportBackup), { ...plain(st._lastImportBackup), fileName: 'bexio-api', format: 'bexio', addedClientIds: ['cl-bx-1', 'cl-bx-2'], addedInvoiceIds: ['bx-11', 'bx-12'] });
  assert.match(text(p), /Clients added: 2.*Invoices added: 2/);
  // The token is nowhere: not in the state, the saved vault, the undo file.
  const everywhere = JSON.stringify([plain(st), [...p.shell.files.values()], { ...p.w.localStorage }]);
  assert.ok(!everywhere.includes(s.token));

  // Renamed by the user, then migrated again.
  const record = plain(st._lastImportBackup);
  st.clients.find((c) => c.id === 'cl-bx-1').name = 'Rossi Holding SA';
  st.clients.find((c) => c.id === 'cl-bx-1').email = 'nuovo@rossi.ch';
  p.w.accBexioClose();
  p.w.accBexioOpen();
  p.w.document.getElementById('mig-bexio-token').value = s.token;
  await p.w.accBexioStart();
  // A download that ended otherwise says how, not as a missing result.
  assert.equal(st._bexio.phase, 'summary', JSON.stringify(plain(st._bexio)));
  await p.w.accBexioExecute();
  assert.deepEqual(plain(st._bexio.done), { clients: 0, invoices: 0, skippedInvoices: 3, skippedDrafts: 1 });
  assert.equal(st.clients.length, 3);

  st._lastImportBackup = record;
  p.w.askUndoLastImport();
  await p.w.confirmUndoLastImport();
  assert.deepEqual(plain(st.clients.map((c) => c.id)), ['old']);
  assert.deepEqual(plain(st.invoices.map((i) => i.id)), ['mine']);
});

test('bexio errors show their text with the raw message folded away; without the host the request is said to be blocked; cancel ends the download', async () => {
  const s = await startBexioStandin({ contacts: manyContacts(2) });
  servers.push(s);
  const p = await page({}, { http: hostHttp(s, []) });
  const start = async (token) => {
    p.w.accBexioOpen();
    p.w.document.getElementById('mig-bexio-token').value = token;
    await p.w.accBexioStart();
  };
  await start('wrong-token');
  assert.deepEqual(plain({ ...p.state._bexio, error: undefined }), { phase: 'error', errorCode: 'http' });
  assert.ok(text(p).includes(p.t('mig.bexio_err_http')));
  assert.match(p.w.document.querySelector('details [data-mig="bexio-raw"]').textContent, /^Bexio API: HTTP 401 en GET \/3\.0\/taxes/);
  assert.ok(!text(p).includes('wrong-token'));
  p.w.accBexioRetry();
  assert.equal(p.state._bexio.phase, 'token');

  // Cancel while a request hangs.
  s.script('/3.0/taxes', ['hang']);
  p.w.document.getElementById('mig-bexio-token').value = s.token;
  const running = p.w.accBexioStart();
  await tick(50);
  assert.ok(p.w.document.querySelector('[data-mig="bexio-fetching"]'));
  p.w.accBexioClose();
  await running;
  assert.equal(p.state._bexio, null);

  // Outside the desktop host.
  delete p.w.__SHELL__.http;
  p.w.fetch = () => Promise.reject(new TypeError('Load failed'));
  await start(s.token);
  assert.equal(p.state._bexio.errorCode, 'network');
  assert.ok(text(p).includes(p.t('mig.bexio_web_blocked')));
  assert.equal(p.w.document.querySelector('[data-mig="bexio-error"] .btn-ink'), null, 'no retry');
});

// Two people of one name are two clients when their e-mail or phone tells
// them apart; a namesake without contacts that differ is the same client.
test('the migrations take a namesake with another e-mail or phone for another client', async () => {
  const existing = [
    { id: 'g', name: 'Giulia Bianchi', email: 'giulia@bianchi.ch', country: 'CH' },
    { id: 'm', name: 'Marco Neri', country: 'CH' },
    { id: 'a', name: 'Anna Verdi', phone: '+41 79 111 22 33', country: 'CH' },
  ];
  const cases = [
    // [name, e-mail, phone, added?]
    ['Giulia Bianchi', 'giulia.b@altro.ch', '', true],
    ['giulia bianchi ', 'GIULIA@bianchi.ch', '', false],
    ['Marco Neri', '', '', false],
    ['Marco Neri', 'marco@neri.ch', '', false],
    ['Anna Verdi', '', '079 999 88 77', true],
    ['Anna Verdi', '', '0041 79 111 22 33', false],
  ];
  const p = await page({ clients: existing });
  const parsed = { accounts: [], entries: [], openings: [], vatCodes: [], stats: {},
    clients: cases.map(([name, email, phone]) => ({ name, email, phone, country: 'CH' })) };
  const { done } = p.w._bananaApplyData(parsed, { piano: false, giornale: false, aperture: false, clienti: true });
  assert.equal(done.clients, cases.filter((c) => c[3]).length);
  assert.deepEqual(plain(p.state.clients.slice(3).map((c) => [c.name, c.email, c.phone])),
    cases.filter((c) => c[3]).map(([name, email, phone]) => [name, email, phone]));

  const q = await page({ clients: existing });
  const contacts = cases.map(([name, email, phone], i) => ({ id: 100 + i, contact_type_id: 1, name_1: name.trim(), mail: email, phone_fixed: phone }));
  const invoices = contacts.map((c, i) => ({ id: 200 + i, document_nr: 'RE-' + i, kb_item_status_id: 8, contact_id: c.id, is_valid_from: '2025-01-05', is_valid_to: '2025-02-04', total_net: '10.000000', total_taxes: '0.000000', total: '10.000000', positions: [] }));
  q.w._bexioApplyData({ contacts, invoices, taxes: {} });
  const clientOf = (i) => q.state.invoices.find((inv) => inv.id === 'bx-' + (200 + i)).clientId;
  assert.deepEqual(cases.map((_, i) => clientOf(i)), ['cl-bx-100', 'g', 'm', 'm', 'cl-bx-104', 'a']);
});
