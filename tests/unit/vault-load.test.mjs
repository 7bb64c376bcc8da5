// Loading and normalisation: an old vault brought into the current shape,
// idempotently; damaged data is never taken for an empty vault; the rescue
// from the mirror and the previous generation; the serialised field order
// and byte-identical round trips.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createFakeShell } from '../helpers/fake-shell.mjs';
import { fakeEnvelope, flush, loadVault } from '../helpers/vault-page.mjs';

const FIELDS = ['config', 'clients', 'invoices', 'services', 'accounts', 'journal', 'openings', 'budget',
  'journalMeta', '_tombstones', '_rev'];

const plain = (v) => JSON.parse(JSON.stringify(v));

function openPage({ shell = null, local = {}, i18n, extra } = {}) {
  const { window: w, logs } = loadVault({
    shell,
    local,
    before(win) {
      let n = 0;
      win.uid2 = () => `id-${++n}`;
      win.cryptoMod = { isEncrypted: fakeEnvelope.isEncrypted };
      if (i18n) win.I18N = i18n;
      if (extra) extra(win);
    },
  });
  return { w, logs, state: () => w.state, ls: (k) => w.localStorage.getItem(k) };
}

function vaultData(state) {
  return plain(Object.fromEntries(FIELDS.map((f) => [f, state[f]])));
}

// An old vault: aliased and duplicated records, no sync stamps, rates in old
// and odd forms, services from before the catalogue rules.
function oldVault() {
  const shared = {
    id: 'inv-1', number: 'F-2023-0001', date: '2023-05-01', createdAt: '2023-05-01T08:30:00', vatRate: 7.7,
    items: [
      { description: 'comma rate', qty: '2', price: '100', vatRate: '8,1' },
      { description: 'old rate', qty: 1, price: 50, vatRate: 7.7, discountPct: '0', code: '   ' },
      { description: 'out of range', qty: 'x', price: null, vatRate: 150, discountPct: 120, code: '  ABC  ' },
      { description: 'odd but valid', qty: 1, price: 1, vatRate: 5 },
      { description: 'no rate', qty: 1, price: 1 },
    ],
  };
  return {
    config: { name: 'Rossi Sagl', vatRate: 8.1, notesPosition: 'left' },
    clients: [
      { id: 'c1', name: 'A', created_at: '2024-01-02' },
      { id: 'c1', name: 'B' },
      { name: 'C', updated_at: 1700000000000 },
    ],
    invoices: [
      shared, shared,
      { id: 'nc-1', number: 'NC-2024-0001', createdAt: '2024-02-03T10:00:00Z', items: [] },
      { id: 'inv-p', number: 'F-2024-0009', _numberProvisional: true, items: [] },
    ],
    services: [
      { id: 's1', name: 'Consulenza', unit: 'kg', vat: 7.7, unitPrice: '12.345', currency: 'USD', code: '  C-1 ' },
      { name: 'n'.repeat(130), unit: 'box', vat: 5, unitPrice: -3, archived: 1, description: 'd'.repeat(600), category: 'k'.repeat(70) },
      'not an object',
    ],
    accounts: [{ number: '1020', name: 'Banca' }],
  };
}

// ---- normalisation

test('normalizeData brings an old vault into shape, and a second run changes nothing', () => {
  // A zone far from UTC: a creation time without a zone must seed the same clock on every device.
  const tz = process.env.TZ;
  process.env.TZ = 'Pacific/Auckland';
  try {
    const { w, state } = openPage();
    w._adoptVaultData(oldVault());
    Object.assign(w.state, { _saveFailed: true, _confirm: { title: 'x' }, _lastImportBackup: { a: 1 }, _svcEdit: true });
    w.normalizeData();
    const s = state();

    const cfg = s.config;
    assert.deepEqual(
      plain([cfg.creditPrefix, cfg.nextCreditNumber, cfg.backupReminderDays, cfg.brandColor, cfg.lockEnabled,
        cfg.notesPosition, cfg.lockPinHash, cfg.lockMinutes, cfg.postalLayout, cfg.postalOffsetX, cfg.postalOffsetY]),
      ['NC', 1, 7, '#0e0e0c', false, 'bottom', '', 15, 'none', 0, 0],
    );
    assert.deepEqual(plain(cfg.accounting), {
      enabled: false, accounts: { bank: '1020', receivables: '1100', revenue: '3400', vatDue: '2200' },
    });

    const [s1, s2] = s.services;
    assert.equal(s.services.length, 2);
    assert.deepEqual([s1.unit, s1.vat, s1.unitPrice, s1.currency, s1.code], ['kg', 8.1, 12.35, 'CHF', 'C-1']);
    assert.match(s2.id, /^svc_[0-9a-z]+$/);
    assert.deepEqual([s2.name.length, s2.unit, s2.vat, s2.unitPrice, s2.archived, s2.description.length, s2.category.length],
      [120, 'h', 8.1, 0, true, 500, 60]);
    assert.equal('code' in s2, false);

    const [inv, copy, credit, provisional] = s.invoices;
    assert.equal(inv.kind, 'invoice');
    assert.equal(credit.kind, 'credit_note');
    assert.equal(inv._issuedNumber, 'F-2023-0001');
    assert.equal(credit._issuedNumber, 'NC-2024-0001');
    assert.equal('_issuedNumber' in provisional, false);
    // [vatRate, qty, price, discountPct, code]; null where the key is gone.
    assert.deepEqual(inv.items.map((l) => [l.vatRate, l.qty, l.price, l.discountPct ?? null, l.code ?? null]), [
      [8.1, 2, 100, null, null],
      [7.7, 1, 50, null, null],
      [7.7, 0, 0, 100, 'ABC'],
      [5, 1, 1, null, null],
      [7.7, 1, 1, null, null],
    ]);
    assert.equal('discountPct' in inv.items[1], false);
    assert.equal('code' in inv.items[1], false);

    // The aliased entry is an object of its own with an id of its own.
    assert.notEqual(copy, inv);
    assert.equal(copy.id, 'id-1');
    copy.items[0].qty = 99;
    assert.equal(inv.items[0].qty, 2);
    copy.items[0].qty = 2;

    assert.deepEqual(s.clients.map((c) => c.id), ['c1', 'id-2', 'id-3']);
    assert.deepEqual(s.clients.map((c) => c._sync.rev),
      [`${Date.UTC(2024, 0, 2)}.0`, '1.0', '1700000000000.0']);
    assert.equal(inv._sync.rev, `${Date.UTC(2023, 4, 1, 8, 30)}.0`);
    assert.deepEqual(plain(s1._sync), { rev: '1.0', by: 'migrated', deleted: null });
    assert.equal(s.accounts[0].id, 'acct-1020');
    assert.deepEqual(plain([s.journal, s.openings, s.budget, s.journalMeta, s._tombstones, s._rev]),
      [[], null, {}, { seq: 0, reg: {} }, [], { config: '1.0', openings: '1.0', budget: '1.0' }]);
    for (const k of ['_saveFailed', '_confirm', '_lastImportBackup', '_svcEdit']) assert.equal(k in s, false, k);

    const once = JSON.stringify(vaultData(s));
    w.normalizeData();
    assert.equal(JSON.stringify(vaultData(state())), once);
  } finally {
    if (tz === undefined) delete process.env.TZ;
    else process.env.TZ = tz;
  }
});

test('a profile without a postal layout keeps its free layout; a stored one goes through the layout module', () => {
  const presets = ['none', 'c65-right', 'c65-left', 'c5-right', 'c5-left'];
  const module = {
    normalizeLayout: (v) => (presets.includes(v) ? v : 'none'),
    clampOffset: (v) => (Number.isFinite(Number(v)) ? Math.max(-5, Math.min(5, Math.round(Number(v) * 2) / 2)) : 0),
  };
  const cases = [
    { config: {}, layout: 'none', x: 0 },
    { config: { postalLayout: 'c5-left', postalOffsetX: 9 }, layout: 'c5-left', x: 5 },
    { config: { postalLayout: 'round-window', postalOffsetX: '2.26' }, layout: 'none', x: 2.5 },
  ];
  for (const c of cases) {
    const { w } = openPage({ extra: (win) => { win.Tarnel = { PostalLayout: module }; } });
    w._adoptVaultData({ config: c.config });
    w.normalizeData();
    assert.deepEqual([w.state.config.postalLayout, w.state.config.postalOffsetX], [c.layout, c.x], JSON.stringify(c.config));
  }
});

// ---- loading

test('a vault of the wrong kind is damaged, not empty: quarantined, and no save replaces it', async () => {
  const cases = [
    '{"config":{"name":"X"},"clients":"x","invoices":[]}',
    '{"config":5,"clients":[],"invoices":[]}',
    '{"config":[],"clients":[],"invoices":[]}',
    '{"config":{},"clients":[],"invoices":[],"budget":"x"}',
    '[]',
    'null',
    '"a text"',
    '{"config":{"name":"Ros',
  ];
  for (const text of cases) {
    const shell = createFakeShell({ files: { 'vault.json': text } });
    const { w, state, ls, logs } = openPage({ shell });
    await w.loadState();
    await flush();
    assert.equal(state()._corruptDataDetected, true, text);
    assert.equal(state().config, null, text);
    assert.equal(state().clients.length, 0, text);
    assert.equal(ls('tarnel-v2:corrupt'), text, text);
    assert.equal(shell.files.get('vault.corrupt.json'), text, text);
    assert.ok(logs.some((l) => l.level === 'error' && l.args[0] === 'Parse failed'), text);
    assert.equal(await w.saveState(), false, text);
    assert.equal(shell.files.get('vault.json'), text, text);
  }
});

test('an older damaged copy under tarnel-v2:corrupt is kept; a journalMeta of the wrong kind is no damage', async () => {
  const shell = createFakeShell({ files: { 'vault.json': '{"clients":{}}' } });
  const first = openPage({ shell, local: { 'tarnel-v2:corrupt': 'EARLIER' } });
  await first.w.loadState();
  assert.equal(first.ls('tarnel-v2:corrupt'), 'EARLIER');

  const ok = createFakeShell({ files: { 'vault.json': '{"config":null,"clients":null,"invoices":[],"journalMeta":"x"}' } });
  const second = openPage({ shell: ok });
  await second.w.loadState();
  assert.equal(second.state()._corruptDataDetected, undefined);
  assert.deepEqual(plain(second.state().journalMeta), { seq: 0, reg: {} });
  assert.deepEqual(plain(second.state().clients), []);
});

test('loading rescues from the mirror and the previous generation, and never shows first-run over lost data', async () => {
  const good = (name) => JSON.stringify({ config: { name }, clients: [], invoices: [] });
  const envelope = '{"__enc":1,"v":2,"d":"c2VjcmV0"}';
  const cases = [
    { name: 'damaged file, encrypted mirror', files: { 'vault.json': '{bad' }, local: { 'tarnel-v2': envelope },
      locked: true, recovered: true, file: envelope },
    { name: 'damaged file, plain previous generation', files: { 'vault.json': '{bad', 'vault.json.bak': good('Bak') },
      config: 'Bak', recovered: true, file: good('Bak') },
    { name: 'damaged file and mirror, plain previous generation',
      files: { 'vault.json': '{bad', 'vault.json.bak': good('Bak') }, local: { 'tarnel-v2': '{also bad' },
      config: 'Bak', recovered: true, file: good('Bak') },
    { name: 'empty file, good mirror: used, no start-up copy', files: { 'vault.json': '' }, local: { 'tarnel-v2': good('Mirror') },
      config: 'Mirror', file: '' },
    { name: 'no file, good mirror: copied into the file', files: {}, local: { 'tarnel-v2': good('Mirror') },
      config: 'Mirror', file: good('Mirror') },
    { name: 'nothing readable, data marked as file-only', files: {}, local: { 'tarnel-v2:ondisk': '1' }, damaged: true },
    { name: 'unreadable file and nothing else', files: { 'vault.json': good('Lost') }, failRead: true, damaged: true },
    { name: 'encrypted file', files: { 'vault.json': envelope }, locked: true, file: envelope },
    { name: 'first run', files: {} },
  ];
  for (const c of cases) {
    const shell = createFakeShell({ files: c.files });
    if (c.failRead) shell.failNext(Infinity, { op: 'readTextFile', match: (call) => call.path === 'vault.json' });
    const { w, state } = openPage({ shell, local: c.local || {} });
    await w.loadState();
    await flush();
    const s = state();
    assert.equal(s._corruptDataDetected, c.damaged, c.name);
    assert.equal(s.locked, c.locked || false, c.name);
    assert.equal(s.isEncrypted, c.locked || false, c.name);
    assert.equal(s.config ? s.config.name : undefined, c.config, c.name);
    assert.equal(s._autoRecovered, c.recovered, c.name);
    if ('file' in c) assert.equal(shell.files.get('vault.json'), c.file, c.name);
    if (c.files['vault.json'] === '{bad') {
      // The damaged bytes are kept once, set aside; the previous generation
      // stays as it was (it is not overwritten by them).
      assert.equal(shell.files.get('vault.corrupt.json'), '{bad', c.name);
      assert.equal(shell.files.get('vault.json.bak'), c.files['vault.json.bak'], c.name);
    }
  }
});

test('the interface language: the stored choice when known, else the browser language, else Italian', async () => {
  const cases = [
    { stored: 'de', i18n: { it: {}, en: {}, de: {} }, lang: 'de' },
    { stored: 'xx', i18n: { it: {}, en: {}, de: {} }, lang: 'en' },
    { stored: null, i18n: { it: {}, de: {} }, lang: 'it' },
  ];
  for (const c of cases) {
    const { w } = openPage({ local: c.stored ? { 'tarnel-v2:lang': c.stored } : {}, i18n: c.i18n });
    await w.loadState();
    assert.equal(w.state.lang, c.lang);
    assert.equal(w.document.documentElement.lang, c.lang);
  }
});

// ---- serialised form

test('the vault is written in the fixed field order and a load-save round trip is byte-identical', async () => {
  for (const source of [{ config: { name: 'Old' }, clients: [], invoices: [] }, oldVault()]) {
    const shell = createFakeShell({ files: { 'vault.json': JSON.stringify(source) } });
    const first = openPage({ shell });
    await first.w.loadState();
    assert.equal(first.w._serializeVault(), first.w._serializeVault());
    assert.equal(await first.w.saveState(), true);
    const written = shell.files.get('vault.json');
    assert.deepEqual(Object.keys(JSON.parse(written)), FIELDS);
    assert.doesNotMatch(written, /\n|": /);

    const second = openPage({ shell, local: { 'tarnel-v2': written } });
    await second.w.loadState();
    assert.equal(await second.w.saveState(), true);
    assert.equal(shell.files.get('vault.json'), written);
  }
});
