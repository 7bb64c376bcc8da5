// One value of the wrong type never makes a whole vault unreadable: the
// normalisation treats it as absent for its own field, and everything else
// in the vault loads as it would without that field.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadScripts } from '../helpers/page.mjs';
import { createFakeShell } from '../helpers/fake-shell.mjs';

const SOURCES = ['postal-layout.js', 'core/page-calls.js', 'core/vault-storage.js', 'core/vault-load.js',
  'core/vault-save.js', 'core/import-undo.js'];
const FIELDS = ['config', 'clients', 'invoices', 'services', 'accounts', 'journal', 'openings', 'budget',
  'journalMeta', '_tombstones', '_rev'];

const plain = (v) => JSON.parse(JSON.stringify(v));
const flush = async () => {
  for (let i = 0; i < 30; i++) await new Promise((r) => setImmediate(r));
};

function openPage({ shell = null } = {}) {
  const { window: w, logs } = loadScripts(SOURCES, {
    tables: ['primitives'],
    before(win) {
      Object.defineProperty(win, 'crypto', { value: globalThis.crypto });
      if (shell) shell.install(win);
      win.state = {
        services: [], lang: 'it', view: 'invoices', config: null, clients: [], invoices: [],
        isEncrypted: false, password: null, locked: false,
      };
      win.cryptoMod = { isEncrypted: (text) => text.startsWith('{"__enc":1') };
    },
  });
  return { w, logs };
}

// A vault in which every field the normalisation looks at holds a good
// value that differs from what the field gets when it is absent.
function baseVault() {
  return {
    config: {
      name: 'Rossi Sagl', vatRate: 7.7, creditPrefix: 'GS', nextCreditNumber: 4, backupReminderDays: 14,
      brandColor: '#123456', lockEnabled: true, notesPosition: 'top', lockPinHash: 'abc123', lockMinutes: 30,
      postalLayout: 'c5-left', postalOffsetX: 2, postalOffsetY: -1.5, accounting: { enabled: true, accounts: null },
    },
    clients: [
      { id: 'c1', name: 'Bianchi', createdAt: '2024-01-02', created_at: '2023-06-01' },
      { id: 'c2', name: 'Verdi', created_at: '2023-06-01', updated_at: '2022-01-01' },
      { id: 'c3', name: 'Neri', updated_at: '2022-03-04' },
    ],
    invoices: [
      {
        id: 'i1', number: 'GS-2024-0001', vatRate: 3.8, items: [
          { description: 'own rate', qty: 2, price: 10, vatRate: 2.6, discountPct: 5, code: 'A-1' },
          { description: 'no rate', qty: 1, price: 1 },
        ],
      },
      { id: 'i2', number: 'F-2024-0007', kind: 'credit_note', _issuedNumber: 'F-2024-0007-X', items: [] },
      { id: 'i3', number: 'F-2024-0008', items: [{ description: 'profile rate', qty: 1, price: 1 }] },
    ],
    services: [{
      id: 's1', name: 'Consulenza', code: 'C-1', description: 'Ore', category: 'Lavoro', unitPrice: 120,
      vat: 2.6, unit: 'kg', currency: 'EUR', archived: true,
    }],
    accounts: [{ number: '1020', name: 'Banca' }, { id: 'a2', number: '1100', name: 'Crediti' }],
    _rev: { config: '5.0', openings: '1.0', budget: '1.0' },
  };
}

const path = (p) => p.split('.').map((k) => (/^\d+$/.test(k) ? Number(k) : k));
function getAt(obj, p) {
  return path(p).reduce((o, k) => (o == null ? undefined : o[k]), obj);
}
function parentOf(obj, p) {
  const keys = path(p);
  return [keys.slice(0, -1).reduce((o, k) => o[k], obj), keys.at(-1)];
}
function setAt(obj, p, value) {
  const [o, k] = parentOf(obj, p);
  o[k] = value;
}
function deleteAt(obj, p) {
  const [o, k] = parentOf(obj, p);
  if (o && typeof o === 'object') delete o[k];
}

// Adopts and normalises a vault in the page, checks that a second run
// changes nothing, and returns the vault data as stored. Generated service
// ids carry the clock and random characters: they are compared by form.
function normalised(page, vault) {
  let n = 0;
  page.w.uid2 = () => `id-${++n}`;
  page.w.state = { services: [], lang: 'it', view: 'invoices', config: null, clients: [], invoices: [] };
  page.w._adoptVaultData(plain(vault));
  page.w.normalizeData();
  const data = () => JSON.stringify(FIELDS.map((f) => page.w.state[f]));
  const once = data();
  page.w.normalizeData();
  assert.equal(data(), once, 'a second normalisation changes nothing');
  const out = Object.fromEntries(FIELDS.map((f, i) => [f, JSON.parse(once)[i]]));
  for (const s of out.services) if (/^svc_[0-9a-z]+$/.test(s.id)) s.id = 'svc_*';
  return out;
}

const BAD_TO_STRING = { toString: 1 };
const TEXT = [BAD_TO_STRING, [], {}, true, null];
const NUMBER = [...TEXT, 'abc'];
const BOOL = [BAD_TO_STRING, [], {}, null];
const WORD = [...TEXT, 5];

// Each field with the odd values it is tried with. `kept`: the
// normalisation only reads the field: an odd value stays where it is, and
// nothing is derived from it.
const CASES = [
  { field: 'config.creditPrefix', values: TEXT },
  { field: 'config.nextCreditNumber', values: NUMBER },
  { field: 'config.backupReminderDays', values: NUMBER },
  { field: 'config.brandColor', values: TEXT },
  { field: 'config.lockEnabled', values: BOOL },
  { field: 'config.notesPosition', values: WORD },
  { field: 'config.lockPinHash', values: TEXT },
  { field: 'config.lockMinutes', values: NUMBER },
  { field: 'config.postalLayout', values: WORD },
  { field: 'config.postalOffsetX', values: NUMBER },
  { field: 'config.postalOffsetY', values: NUMBER },
  { field: 'config.accounting', values: [[], true, null, 'x', 5] },
  { field: 'config.vatRate', values: NUMBER, kept: true },
  { field: 'services.0.id', values: TEXT },
  { field: 'services.0.name', values: TEXT },
  { field: 'services.0.code', values: TEXT },
  { field: 'services.0.description', values: TEXT },
  { field: 'services.0.category', values: TEXT },
  { field: 'services.0.unitPrice', values: NUMBER },
  { field: 'services.0.vat', values: NUMBER },
  { field: 'services.0.unit', values: WORD },
  { field: 'services.0.currency', values: WORD },
  { field: 'services.0.archived', values: BOOL },
  { field: 'invoices.1.kind', values: WORD },
  { field: 'invoices.0.number', values: TEXT, kept: true },
  { field: 'invoices.1._issuedNumber', values: TEXT },
  { field: 'invoices.0.vatRate', values: NUMBER, kept: true },
  { field: 'invoices.0.items.0.vatRate', values: NUMBER },
  { field: 'invoices.0.items.0.qty', values: NUMBER },
  { field: 'invoices.0.items.0.price', values: NUMBER },
  { field: 'invoices.0.items.0.discountPct', values: NUMBER },
  { field: 'invoices.0.items.0.code', values: TEXT },
  { field: 'invoices.0.id', values: TEXT },
  { field: 'clients.0.id', values: TEXT },
  { field: 'clients.0.createdAt', values: [...TEXT, 'not a date'], kept: true },
  { field: 'clients.1.created_at', values: [...TEXT, 'not a date'], kept: true },
  { field: 'clients.2.updated_at', values: [...TEXT, 'not a date'], kept: true },
  { field: 'accounts.1.id', values: TEXT },
  { field: 'accounts.0.number', values: TEXT, kept: true },
  { field: '_rev.config', values: TEXT },
];

test('a field of the wrong type loads as if it were absent, and the rest of the vault as it is', () => {
  const page = openPage();
  const good = normalised(page, baseVault());
  for (const c of CASES) {
    const withoutField = baseVault();
    deleteAt(withoutField, c.field);
    const absent = normalised(page, withoutField);
    const strip = (v) => {
      const copy = plain(v);
      if (c.kept) deleteAt(copy, c.field);
      return copy;
    };
    assert.notDeepEqual(strip(good), absent, `${c.field}: the good value matters`);

    for (const value of c.values) {
      const label = `${c.field} = ${JSON.stringify(value)}`;
      const odd = baseVault();
      setAt(odd, c.field, value);
      let got;
      assert.doesNotThrow(() => { got = normalised(page, odd); }, label);
      if (c.kept) assert.deepEqual(getAt(got, c.field), plain(value), `${label}: left as it was`);
      assert.deepEqual(strip(got), absent, label);
    }
  }
});

test('a number where text belongs is read as its text', () => {
  const cases = [
    { field: 'services.0.name', value: 42, read: 'services.0.name', want: '42' },
    { field: 'services.0.code', value: 1001, read: 'services.0.code', want: '1001' },
    { field: 'invoices.0.items.0.code', value: 7, read: 'invoices.0.items.0.code', want: '7' },
    { field: 'invoices.2.number', value: 42, read: 'invoices.2._issuedNumber', want: '42' },
    { field: 'clients.0.id', value: 5, read: 'clients.0.id', want: 5 },
    { field: 'accounts.0.number', value: 1020, read: 'accounts.0.id', want: 'acct-1020' },
    { field: 'config.creditPrefix', value: 2024, read: 'config.creditPrefix', want: 2024 },
  ];
  const page = openPage();
  for (const c of cases) {
    const vault = baseVault();
    setAt(vault, c.field, c.value);
    assert.deepEqual(getAt(normalised(page, vault), c.read), c.want, c.field);
  }
});

test('a stored vault with odd values opens, never as damaged data', async () => {
  const vault = baseVault();
  vault.config.creditPrefix = BAD_TO_STRING;
  vault.config.lockMinutes = [];
  vault.services[0].name = BAD_TO_STRING;
  vault.invoices[0].items[0].qty = BAD_TO_STRING;
  vault.invoices[0].items[0].vatRate = [];
  vault.clients[0].id = BAD_TO_STRING;
  vault.accounts[0].number = BAD_TO_STRING;
  vault._rev.config = {};
  const text = JSON.stringify(vault);
  const shell = createFakeShell({ files: { 'vault.json': text } });
  const page = openPage({ shell });
  await page.w.loadState();
  await flush();
  const s = page.w.state;
  assert.equal(s._corruptDataDetected, undefined);
  assert.equal(s._autoRecovered, undefined);
  assert.equal(page.w.localStorage.getItem('tarnel-v2:corrupt'), null);
  assert.equal(shell.files.has('vault.corrupt.json'), false);
  assert.ok(!page.logs.some((l) => l.args[0] === 'Parse failed'));

  assert.equal(s.config.name, 'Rossi Sagl');
  assert.equal(s.config.creditPrefix, 'NC');
  assert.equal(s.config.lockMinutes, 15);
  assert.deepEqual(plain(s.clients.map((c) => c.name)), ['Bianchi', 'Verdi', 'Neri']);
  assert.deepEqual([s.services[0].name, s.services[0].code], ['', 'C-1']);
  assert.deepEqual(plain(s.invoices[0].items.map((l) => [l.qty, l.vatRate, l.price])), [[0, 3.8, 10], [1, 3.8, 1]]);

  // Saved and loaded again, it is the same vault.
  assert.equal(await page.w.saveState(), true);
  const written = shell.files.get('vault.json');
  const again = openPage({ shell: createFakeShell({ files: { 'vault.json': written } }) });
  await again.w.loadState();
  assert.equal(again.w._serializeVault(), written);
});
