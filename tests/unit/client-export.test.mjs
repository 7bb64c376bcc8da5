// The client export: the client CSV (formula guard, quoting, headers that map
// back on import in every language) and the .dozov exchange file (members,
// options, the configuration copy that never carries this device's secrets,
// the signing key only under a passphrase, and a failure said as such).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { transferPage, tick } from '../fixtures/contacts/transfer-page.mjs';

const CLIENTS = [
  { id: 'c1', name: 'Rossi SA', email: 'info@rossi.ch', city: 'Lugano', country: 'CH', phone: '+41 91 123 45 67', notes: 'a,b' },
  { id: 'c2', name: 'Bianchi', email: '', city: 'Bern', country: 'CH' },
];
const INVOICES = [
  { id: 'i1', clientId: 'c1', number: 'F-2026-0001', kind: 'invoice', date: '2026-01-10', status: 'open', items: [] },
  { id: 'i2', clientId: 'c2', number: 'F-2026-0002', kind: 'invoice', date: '2026-01-11', status: 'open', items: [] },
];

test('exportCsvCell: the formula guard first, then quoting', async () => {
  const { w } = await transferPage();
  // [cell, written]
  const cases = [
    ['+41 79 123 45 67', "'+41 79 123 45 67"],
    ['-5', '-5'],
    ['-12.50', '-12.50'],
    ['-abc', "'-abc"],
    ['=SUM(A1)', "'=SUM(A1)"],
    ['@cmd', "'@cmd"],
    ['\tx', "'\tx"],
    ['riga 1\nriga 2', '"riga 1\nriga 2"'],
    ['a;b', 'a;b'],
    ['say "hi", please', '"say ""hi"", please"'],
    ['=1,2', '"\'=1,2"'],
    [undefined, ''],
  ];
  for (const [cell, out] of cases) assert.equal(w.exportCsvCell(cell), out, String(cell));
});

test('the client CSV: mark, CR LF between lines only, headers that map back in all five languages', async () => {
  const { w, state } = await transferPage({ vault: { clients: CLIENTS } });
  const csv = w.buildClientCsv(CLIENTS);
  assert.ok(csv.startsWith('\uFEFFName,Contact person,'));
  assert.ok(!csv.endsWith('\r\n'));
  assert.equal(csv.split('\r\n').length, 3);
  const columns = [...w.eval('CLIENT_CSV_COLUMNS')];
  for (const lang of ['it', 'en', 'de', 'fr', 'es']) {
    state.lang = lang;
    const rows = w.importParseCSV(w.buildClientCsv(CLIENTS));
    const mapping = JSON.parse(JSON.stringify(w.importDetectMapping(rows[0])));
    assert.deepEqual(Object.values(mapping), columns, lang);
    // The phone's apostrophe is taken off again on import.
    assert.equal(w.importBuildClient(rows[1], mapping).phone, '+41 91 123 45 67', lang);
  }
  // A round trip gives every cell back as it was: the import takes off the
  // guard the export added and nothing else.
  state.lang = 'en';
  const odd = {
    name: "'t Hoekje", contactPerson: '-Anna', street: 'Markt', number: '1', zip: '5211', city: "'s-Hertogenbosch", country: 'NL',
    phone: '+31 73 123 45 67', email: 'info@hoekje.nl', tags: '@vip', notes: "='quoted'\n'tis so",
  };
  const rows = w.importParseCSV(w.buildClientCsv([odd]));
  assert.deepEqual(JSON.parse(JSON.stringify(w.importBuildClient(rows[1], w.importDetectMapping(rows[0])))), odd);
});

test('the .dozov file: members in order, type and payload by option, the CSV format ignoring them', async () => {
  const { w, state, rec } = await transferPage({ vault: { clients: CLIENTS, invoices: INVOICES, services: [{ id: 's1', name: 'Ora' }] } });
  const run = async (options) => {
    w.startClientExport();
    for (const [k, v] of Object.entries(options)) w.setExportOption(k, v);
    rec.files = [];
    await w.executeExport();
    return rec.files[0];
  };
  let f = await run({});
  let file = JSON.parse(f.text);
  assert.deepEqual(Object.keys(file), ['magic', 'version', 'type', 'exportedAt', 'app', 'payload']);
  assert.deepEqual([file.magic, file.version, file.type, file.app], ['DOZOV', 1, 'full', 'Tarnel']);
  assert.deepEqual(Object.keys(file.payload), ['clients', 'invoices', 'services']);
  assert.match(f.name, /^tarnel-full-\d{4}-\d{2}-\d{2}\.dozov$/);
  assert.ok(f.text.includes('\n  "payload"'), 'indented by two spaces');

  f = await run({ includeInvoices: false });
  file = JSON.parse(f.text);
  assert.deepEqual([file.type, Object.keys(file.payload)], ['clients-only', ['clients', 'services']]);
  assert.match(f.name, /^tarnel-clients-/);

  w.startClientExport();
  w.toggleExportClient('c2');
  w.setExportOption('includeConfig', true);
  rec.files = [];
  await w.executeExport();
  file = JSON.parse(rec.files[0].text);
  assert.deepEqual(Object.keys(file.payload), ['clients', 'invoices', 'services', 'config', 'accounting']);
  assert.deepEqual(file.payload.invoices.map((i) => i.id), ['i1'], 'only the chosen clients’ invoices');
  assert.deepEqual(file.payload.accounting, { accounts: [], journal: [], openings: null, budget: {}, journalMeta: JSON.parse(JSON.stringify(state.journalMeta)) });

  // Ticking the configuration and the key, then switching to CSV, writes neither.
  w.setExportOption('includePrivateKey', true);
  w.setExportOption('format', 'csv');
  rec.files = [];
  await w.executeExport();
  assert.match(rec.files[0].name, /^tarnel-clients-\d{4}-\d{2}-\d{2}\.csv$/);
  assert.equal(rec.files[0].type, 'text/csv;charset=utf-8');
  assert.equal(rec.asked.length, 0, 'no passphrase asked for a CSV');
  // Unticking the configuration unticks the key.
  w.setExportOption('format', 'dozov');
  w.setExportOption('includeConfig', false);
  w.setExportOption('includeConfig', true);
  assert.equal(state._export.includePrivateKey, false);

  w.exportSelectNone();
  rec.files = [];
  rec.toasts = [];
  await w.executeExport();
  assert.deepEqual([rec.files.length, rec.toasts], [0, [['Select at least one client to export.', 'err']]]);
  assert.equal(w.computeExportPlan().bytes, 200 + 600 + 200);
});

test('the configuration copy never holds this device’s secrets; the key travels only under a passphrase', async () => {
  const p = await transferPage({ vault: { clients: CLIENTS } });
  const { w, state, rec } = p;
  const seal = w.featureApi('seal');
  await seal.ensureKey(state.config);
  const priv = await seal._decryptKey(state.config.bizKeyEnc);
  Object.assign(state.config, {
    lockPinHash: 'pin-hash', bizKey: { d: 'legacy' }, bizPrivKey: { d: 'old' },
    _syncSeal: { priv: { ...priv }, pub: state.config.bizPubKey },
  });
  w.startClientExport();
  w.setExportOption('includeConfig', true);
  w.setExportOption('includePrivateKey', true);

  rec.answers.push('short');
  await w.executeExport();
  assert.deepEqual([rec.files.length, rec.toasts.at(-1)[1]], [0, 'err'], 'a short passphrase writes nothing');

  rec.answers.push('long enough passphrase');
  await w.executeExport();
  const text = rec.files[0].text;
  const cfg = JSON.parse(text).payload.config;
  for (const key of ['lockPinHash', 'bizKey', 'bizPrivKey', 'bizKeyEnc', '_syncSeal', 'sync']) assert.ok(!(key in cfg), key);
  assert.ok(!text.includes(priv.d), 'the private scalar never in the clear');
  assert.deepEqual(Object.keys(cfg.bizPrivKeyEnc), ['s', 'i', 'k', 'kdf']);
  assert.equal(cfg.bizPrivKeyEnc.kdf.iter, 600000);
  assert.equal(Buffer.from(cfg.bizPrivKeyEnc.s, 'base64').length, 16);
  assert.equal(Buffer.from(cfg.bizPrivKeyEnc.i, 'base64').length, 12);
  assert.deepEqual(cfg.bizPubKey, state.config.bizPubKey);
  assert.deepEqual(rec.toasts.at(-1), ['Export complete', 'ok']);

  // A passphrase question cancelled ends the export without a word.
  rec.toasts = [];
  rec.files = [];
  rec.answers.push(false);
  await w.executeExport();
  assert.deepEqual([rec.files, rec.toasts], [[], []]);
});

test('a key that cannot go into the file is said as an error, never as success', async () => {
  const { w, state, rec } = await transferPage({ vault: { clients: CLIENTS } });
  // No wrapped key on this device (and one that does not open here).
  for (const wrap of [undefined, 'v1:AAAAAAAAAAAAAAAA:AAAA']) {
    if (wrap === undefined) delete state.config.bizKeyEnc;
    else state.config.bizKeyEnc = wrap;
    rec.toasts = [];
    rec.files = [];
    w.startClientExport();
    w.setExportOption('includeConfig', true);
    w.setExportOption('includePrivateKey', true);
    rec.answers.push('long enough passphrase');
    await w.executeExport();
    assert.equal(rec.files.length, 1);
    assert.ok(!('bizPrivKeyEnc' in JSON.parse(rec.files[0].text).payload.config));
    assert.deepEqual(rec.toasts, [[w.t('export.privkey_missing'), 'err']], String(wrap));
  }
  // A cancelled save dialog: nothing said.
  rec.toasts = [];
  rec.cancelSave = true;
  w.setExportOption('includePrivateKey', false);
  await w.executeExport();
  await tick();
  assert.deepEqual(rec.toasts, []);
});

test('the export screen drawn without a wizard starts one with the defaults, and the search repaints only the list', async () => {
  const many = Array.from({ length: 7 }, (_, i) => ({ id: 'k' + i, name: 'Client ' + i, city: i === 3 ? 'Zürich' : 'Bern', country: 'CH' }));
  const { w, state } = await transferPage({ vault: { clients: many } });
  state._export = null;
  state.view = 'clients-export';
  w.render();
  assert.deepEqual(JSON.parse(JSON.stringify(state._export)), {
    selectedIds: many.map((c) => c.id), search: '', includeInvoices: true, includeConfig: false,
    includePrivateKey: false, includeServices: true, format: 'dozov',
  });
  const box = w.document.getElementById('exp-search');
  box.focus();
  w.setExportSearch(' ZÜR ');
  assert.equal(w.document.activeElement, box, 'the box is the same element, still focused');
  assert.equal(w.document.querySelectorAll('#exp-client-list .xfer-client-row').length, 1);
  w.setExportSearch('nobody');
  assert.equal(w.document.getElementById('exp-client-list').textContent, w.t('export.no_results'));
});
