// The client import's apply: the duplicate policies, the invoices of a full
// .dozov, the configuration a file may bring (and what it never brings), the
// signing key under its passphrase, the round trip of an export into an
// empty vault, and the transaction: a failure anywhere leaves every
// collection as it was and no undo record.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createFakeShell } from '../helpers/fake-shell.mjs';
import { transferPage, tick, chosenFile } from '../fixtures/contacts/transfer-page.mjs';

const plain = (v) => JSON.parse(JSON.stringify(v));
const dozov = (payload, type = 'full') => JSON.stringify({ magic: 'DOZOV', version: 1, type, exportedAt: '2026-01-01T00:00:00.000Z', app: 'Tarnel', payload });

// Reads `text` as the file `name` and applies it with the given choices.
async function importFile(p, name, text, choices = {}) {
  p.w.startClientImport();
  await p.w.onImportFileSelected(chosenFile(p.w, name, text));
  const imp = p.state._import;
  if (imp.stage === 'mapping') p.w.onImportConfirmMapping();
  Object.assign(p.state._import, choices);
  await p.w.onImportExecute();
  await tick();
  return p.state._import;
}

const names = (p) => p.state.clients.map((c) => c.name);

test('duplicates: skip meets repeated rows of one file, keep_both takes the first free suffix, overwrite lays every field over', async () => {
  const p = await transferPage({
    vault: {
      clients: [
        { id: 'a', name: 'Rossi SA', email: 'info@rossi.ch', city: 'Lugano', country: 'CH', vatNumber: 'CHE-1', tags: 'vip' },
        { id: 'b', name: 'Rossi SA (2)', country: 'CH' },
      ],
    },
  });
  const csv = 'Name,Email,City\nNuovo Sagl,nuovo@x.ch,Bern\nNuovo Sagl,nuovo@x.ch,Bern\nRossi SA,info@rossi.ch,Lugano\nX,bad-mail,\n';
  let imp = await importFile(p, 'a.csv', csv, { duplicateAction: 'skip' });
  assert.deepEqual(plain(imp.results), {
    imported: 1, updated: 0, skipped: 2, errors: 1,
    errorsList: [{ row: 4, errors: ['bad_email'], name: 'X' }],
    invoicesImported: 0, invoicesSkipped: 0, configApplied: false,
  });
  assert.deepEqual(plain(names(p)), ['Rossi SA', 'Rossi SA (2)', 'Nuovo Sagl']);

  imp = await importFile(p, 'b.csv', 'Name,Email,Notes\nRossi SA,info@rossi.ch,Old notes\n', { duplicateAction: 'keep_both' });
  const both = p.state.clients.at(-1);
  assert.deepEqual([both.name, both.email, both.notes], ['Rossi SA (3)', '', 'Old notes — Email: info@rossi.ch']);
  assert.equal(imp.results.imported, 1);

  imp = await importFile(p, 'c.vcf', 'BEGIN:VCARD\nFN:Rossi SA\nEMAIL:info@rossi.ch\nTEL:091 1\nEND:VCARD', { duplicateAction: 'overwrite' });
  const a = p.state.clients.find((c) => c.id === 'a');
  assert.deepEqual([a.phone, a.vatNumber, a.tags, a.city], ['091 1', '', '', ''], 'empty fields of the card too');
  assert.equal(imp.results.updated, 1);
  assert.deepEqual(plain(p.state._lastImportBackup.changedClients[0]).vatNumber, 'CHE-1');
});

test('the form’s rules and the import’s agree: a one-character name and a three-letter country come back with their invoices', async () => {
  const src = await transferPage({
    vault: {
      clients: [{ id: 'x', name: 'X', country: 'USA', city: 'Boston', zip: '02101' }],
      invoices: [{ id: 'i1', clientId: 'x', number: 'F-2026-0001', kind: 'invoice', date: '2026-02-01', status: 'open', items: [{ description: 'A', qty: 1, price: 10 }] }],
    },
  });
  src.w.startClientExport();
  await src.w.executeExport();
  const dst = await transferPage({ vault: {} });
  const imp = await importFile(dst, src.rec.files[0].name, src.rec.files[0].text);
  assert.deepEqual([imp.results.imported, imp.results.errors, imp.results.invoicesImported], [1, 0, 1]);
  const [c] = dst.state.clients;
  assert.deepEqual([c.name, c.country, c.zip], ['X', 'USA', '02101']);
  assert.equal(dst.state.invoices[0].clientId, c.id);
  assert.deepEqual(plain(dst.w.importValidateClient({ name: ' ', country: 'Netherlands', zip: '123' })), ['no_name', 'bad_country']);
  assert.deepEqual(plain(dst.w.importValidateClient({ name: 'A', zip: '123' })), ['bad_zip']);
});

test('a full .dozov: invoices relinked, existing numbers and orphans skipped, a second import skips everything', async () => {
  const p = await transferPage({
    vault: { invoices: [{ id: 'old', clientId: 'q', number: 'F-2026-0001', kind: 'invoice', status: 'open', items: [] }], clients: [{ id: 'q', name: 'Q', country: 'CH' }] },
  });
  const text = dozov({
    clients: [{ id: 'f1', name: 'Rossi SA', email: 'r@x.ch' }, { id: 'f2', name: 'Bad', email: 'nope' }],
    invoices: [
      { id: 'v1', clientId: 'f1', number: 'F-2026-0001' },
      { id: 'v2', clientId: 'f1', number: 7, kind: 'credit_note' },
      { id: 'v3', clientId: 'f2', number: 'F-2026-0009' },
      { id: 'v4', clientId: 'f1' },
    ],
  });
  let imp = await importFile(p, 'full.dozov', text);
  assert.deepEqual([imp.results.imported, imp.results.errors, imp.results.invoicesImported, imp.results.invoicesSkipped], [1, 1, 2, 2]);
  const rossi = p.state.clients.find((c) => c.name === 'Rossi SA');
  const added = p.state.invoices.filter((i) => i._importId);
  assert.deepEqual(plain(added.map((i) => [i._importId, i.clientId, i.number ?? null, i.status, i.kind])), [
    ['v2', rossi.id, '7', 'paid', 'credit_note'],
    ['v4', rossi.id, null, 'open', 'invoice'],
  ]);
  assert.ok(added.every((i) => Array.isArray(i.items) && i.createdAt && !['v2', 'v4'].includes(i.id)));
  imp = await importFile(p, 'full.dozov', text);
  assert.deepEqual([imp.results.imported, imp.results.skipped, imp.results.invoicesImported, imp.results.invoicesSkipped], [0, 1, 0, 4]);
});

test('the configuration of a file: offered only to an empty profile, copied through the list, hostile values left out', async () => {
  const fileConfig = {
    name: 'Outsider GmbH', iban: 'CH5604835012345678009', nextNumber: '99', vatRate: 7.7, brandColor: 'red;background:url(https://x.example/t)',
    logo: 'https://x.example/logo.png', _syncSeal: { priv: { d: 'x' }, pub: {} }, bizKey: { d: 'k' }, bizKeyEnc: 'v1:a:b',
    bizPrivKey: 'text', _fieldRev: { name: '9.0' }, sync: { enabled: true }, lockPinHash: 'h', accLockedUntil: '2099-12-31',
    lastBackupTs: 5, slogan: 42,
  };
  const text = '{"magic":"DOZOV","type":"full","payload":{"clients":[],"config":'
    + JSON.stringify(fileConfig).replace(/^\{/, '{"__proto__":{"polluted":true},"constructor":{"prototype":{"bad":1}},') + '}}';
  const p = await transferPage();
  p.w.startClientImport();
  await p.w.onImportFileSelected(chosenFile(p.w, 'c.dozov', text));
  assert.equal(p.state._import.applyConfig, false, 'an existing profile is not taken over unasked');
  const empty = await transferPage({ config: null });
  empty.w.startClientImport();
  await empty.w.onImportFileSelected(chosenFile(empty.w, 'c.dozov', text));
  assert.equal(empty.state._import.applyConfig, true);

  const before = plain(p.state.config);
  p.state.config.nextNumber = 12;
  p.state.config.accLockedUntil = '2025-12-31';
  p.state.config._fieldRev = { name: '1.0' };
  const imp = await importFile(p, 'c.dozov', text, { applyConfig: true });
  const cfg = p.state.config;
  assert.equal(imp.results.configApplied, true);
  assert.deepEqual([cfg.name, cfg.iban, cfg.vatRate, cfg.nextNumber], ['Outsider GmbH', 'CH5604835012345678009', 7.7, 12]);
  assert.deepEqual([cfg.brandColor, cfg.logo, cfg.slogan], [before.brandColor, before.logo, before.slogan]);
  assert.deepEqual(plain([cfg.accLockedUntil, cfg._fieldRev, cfg.lastBackupTs ?? null]), ['2025-12-31', { name: '1.0' }, null]);
  for (const k of ['_syncSeal', 'bizKey', 'bizKeyEnc', 'bizPrivKey', 'polluted', 'bad']) assert.equal(cfg[k], undefined, k);
  assert.equal(cfg.lockPinHash, before.lockPinHash);
  assert.notEqual(cfg.sync && cfg.sync.enabled, true);
  assert.equal(Object.getPrototypeOf(cfg), p.w.Object.prototype);
  assert.equal({}.polluted, undefined);
  // A colour and a logo of the right shape come in.
  const good = await importFile(p, 'g.dozov', dozov({ clients: [], config: { brandColor: '#12ab9F', logo: 'data:image/png;base64,iVBORw0KGgo=' } }), { applyConfig: true });
  assert.deepEqual([good.results.configApplied, p.state.config.brandColor, p.state.config.logo], [true, '#12ab9F', 'data:image/png;base64,iVBORw0KGgo=']);
  const long = await importFile(p, 'l.dozov', dozov({ clients: [], config: { logo: 'data:image/png;base64,' + 'A'.repeat(600 * 1024) } }), { applyConfig: true });
  assert.equal(long.results.configApplied, true);
  assert.equal(p.state.config.logo, 'data:image/png;base64,iVBORw0KGgo=');
});

test('the signing key: a round trip into an empty vault, a wrong passphrase, a key derivation out of range', async () => {
  const src = await transferPage({
    vault: {
      clients: [{ id: 'c1', name: 'Rossi SA', email: 'r@x.ch', country: 'CH' }],
      invoices: [{ id: 'i1', clientId: 'c1', number: 'F-2026-0004', kind: 'invoice', date: '2026-02-01', status: 'open', items: [] }],
      services: [{ id: 's1', name: 'Consulenza', unitPrice: 120 }],
    },
  });
  const seal = src.w.featureApi('seal');
  await seal.ensureKey(src.state.config);
  const priv = await seal._decryptKey(src.state.config.bizKeyEnc);
  src.w.startClientExport();
  src.w.setExportOption('includeConfig', true);
  src.w.setExportOption('includePrivateKey', true);
  src.rec.answers.push('correct horse battery');
  await src.w.executeExport();
  const file = src.rec.files[0];

  // Another installation: its own machine secret, nothing in its vault.
  const dst = await transferPage({ config: null, vault: {} });
  dst.rec.answers.push('correct horse battery');
  const imp = await importFile(dst, file.name, file.text, {});
  assert.equal(imp.stage, 'done');
  assert.deepEqual([imp.results.imported, imp.results.invoicesImported, imp.results.configApplied], [1, 1, true]);
  assert.deepEqual([dst.state.clients.length, dst.state.invoices.length, dst.state.services.length], [1, 1, 1]);
  assert.equal(dst.state.invoices[0].clientId, dst.state.clients[0].id);
  assert.notEqual(dst.state.config.bizKeyEnc, src.state.config.bizKeyEnc, 'wrapped anew for this device');
  const back = await dst.w.featureApi('seal')._decryptKey(dst.state.config.bizKeyEnc);
  assert.equal(back.d, priv.d);
  assert.deepEqual(plain(dst.state.config.bizPubKey), plain(src.state.config.bizPubKey));
  assert.equal(dst.state.config.bizPrivKeyEnc, undefined);
  assert.deepEqual(dst.rec.toasts.at(-1), ['Signing key migrated to this device', 'ok']);

  // A wrong passphrase: the configuration comes in without a private key.
  const wrong = await transferPage({ config: null, vault: {} });
  wrong.rec.answers.push('wrong passphrase!');
  const w2 = await importFile(wrong, file.name, file.text, {});
  assert.equal(w2.results.configApplied, true);
  assert.equal(wrong.state.config.bizKeyEnc, undefined);
  assert.equal(wrong.state.config.name, src.state.config.name);
  assert.match(wrong.rec.toasts.at(-1)[0], /^Could not migrate signing key: /);
  assert.equal(wrong.rec.toasts.at(-1)[1], 'err');
  // Cancelling the question stays in the preview.
  wrong.rec.answers.push(false);
  wrong.w.startClientImport();
  await wrong.w.onImportFileSelected(chosenFile(wrong.w, file.name, file.text));
  wrong.state._import.applyConfig = true;
  await wrong.w.onImportExecute();
  assert.equal(wrong.state._import.stage, 'preview-direct');

  // An iteration count outside 1,000–10,000,000 is refused before any work.
  for (const iter of [10, 50000000, '600000']) {
    const cfg = JSON.parse(file.text);
    cfg.payload.config.bizPrivKeyEnc.kdf.iter = iter;
    const q = await transferPage({ config: null, vault: {} });
    q.rec.answers.push('correct horse battery');
    const r = await importFile(q, file.name, JSON.stringify(cfg), {});
    assert.equal(q.state.config.bizKeyEnc, undefined, String(iter));
    assert.equal(r.results.configApplied, true);
    assert.match(q.rec.toasts.at(-1)[0], /key derivation out of range/);
  }
});

test('a failure anywhere in the apply puts every collection back and writes no undo record', async () => {
  const shell = createFakeShell();
  const p = await transferPage({
    shell,
    config: { ...{ name: '' } },
    vault: {
      clients: [{ id: 'a', name: 'Rossi SA', email: 'info@rossi.ch', country: 'CH' }],
      invoices: [{ id: 'old', clientId: 'a', number: 'F-1', kind: 'invoice', status: 'open', items: [] }],
      services: [{ id: 's1', name: 'Ora' }],
      accounts: [{ id: 'acct-1000', number: '1000', name: 'Cassa' }],
    },
  });
  const text = dozov({
    clients: [{ id: 'f1', name: 'Nuovo', email: 'n@x.ch' }, { id: 'f2', name: 'Rossi SA', email: 'info@rossi.ch' }, { id: 'f3', name: 'Terzo' }],
    invoices: [{ id: 'v1', clientId: 'f1', number: 'F-9' }, { id: 'v2', clientId: 'f3', number: 'F-10' }],
    services: [{ id: 's1', name: 'Ora nuova' }, { name: 'Senza id' }],
    config: { name: 'Altra SA' },
    accounting: { accounts: [{ id: 'acct-2000', number: '2000' }], journal: [], openings: null },
  });
  const snapshot = () => plain({
    clients: p.state.clients, invoices: p.state.invoices, services: p.state.services, config: p.state.config,
    accounts: p.state.accounts, journal: p.state.journal, openings: p.state.openings, budget: p.state.budget, journalMeta: p.state.journalMeta,
  });
  const before = snapshot();
  const realUid2 = p.w.uid2;
  const realNormalize = p.w.normalizeData;
  // Every record the apply creates draws an id: fail the first, the second, …
  // until a run no longer meets the fault; then the last step of all.
  let n = 0;
  for (;;) {
    n += 1;
    let calls = 0;
    p.w.uid2 = () => {
      calls += 1;
      if (calls === n) throw new Error('injected at id ' + n);
      return realUid2();
    };
    p.rec.toasts = [];
    const imp = await importFile(p, 'full.dozov', text, { applyConfig: true, duplicateAction: 'overwrite' });
    p.w.uid2 = realUid2;
    if (calls < n) {
      // No fault met: this run went through; the sweep is over.
      assert.equal(imp.stage, 'done');
      break;
    }
    assert.equal(imp.stage, 'preview-direct', 'the wizard stays in the preview');
    assert.deepEqual(snapshot(), before, 'fault at id ' + n);
    assert.equal(p.state._lastImportBackup ?? null, null);
    assert.ok(!shell.files.has('_last_import_undo.json'), 'no undo file');
    assert.deepEqual(p.rec.toasts.at(-1), [p.t('import.failed_restored'), 'err']);
  }
  assert.ok(n >= 5, 'the sweep met every id the apply draws');
  // Undo the run that went through, then fail the normalisation.
  p.state._lastImportBackup = null;
  shell.files.delete('_last_import_undo.json');
  const after = snapshot();
  p.w.normalizeData = () => {
    throw new Error('injected in normalizeData');
  };
  const imp = await importFile(p, 'full.dozov', dozov({ clients: [{ name: 'Altro' }], config: { name: 'Z' } }), { applyConfig: true });
  p.w.normalizeData = realNormalize;
  assert.equal(imp.stage, 'preview-direct');
  assert.deepEqual(snapshot(), after);
  assert.equal(p.state._lastImportBackup ?? null, null);
  assert.ok(!shell.files.has('_last_import_undo.json'));
});

test('reading: a file too large, an unreadable one, an empty CSV, a CSV without a name column', async () => {
  const p = await transferPage();
  p.w.startClientImport();
  const big = { files: [{ size: 10 * 1024 * 1024 + 1, name: 'big.csv' }], value: 'x' };
  await p.w.onImportFileSelected(big);
  assert.deepEqual([big.value, p.rec.toasts.at(-1)], ['', ['File too large (maximum 10 MB).', 'err']]);
  // A .dozov cut off says so, and what it held whole before the cut; a
  // file of another kind stays unreadable.
  const full = JSON.stringify({ magic: 'DOZOV', version: 1, type: 'full', payload: { clients: [{ id: 'a', name: 'A' }, { id: 'b', name: 'B' }], services: [] } }, null, 2);
  const before = plain(p.state.clients);
  await p.w.onImportFileSelected(chosenFile(p.w, 'tarnel.json', full.slice(0, full.indexOf('"id": "b"'))));
  assert.deepEqual(p.rec.toasts.at(-1), [
    [p.t('import.dozov_cut'), p.w.t('import.dozov_read', { clients: 1, invoices: 0, services: 0 }), p.t('import.dozov_nothing_taken')].join(' '), 'err',
  ]);
  assert.deepEqual(plain(p.state.clients), before, 'nothing imported');
  assert.notEqual(p.state._import && p.state._import.stage, 'preview-direct');
  await p.w.onImportFileSelected(chosenFile(p.w, 'broken.dozov', '{"name":"DOZOV",'));
  assert.match(p.rec.toasts.at(-1)[0], /^File not readable: not a dozov file$/);
  await p.w.onImportFileSelected(chosenFile(p.w, 'one.csv', 'Name;Email\n'));
  assert.deepEqual(p.rec.toasts.at(-1), ['The file is empty or invalid.', 'err']);
  assert.notEqual(p.state._import && p.state._import.stage, 'mapping');
  await p.w.onImportFileSelected(chosenFile(p.w, 'x.csv', 'Foo;Bar\n1;2\n'));
  assert.equal(p.state._import.stage, 'mapping');
  p.w.onImportConfirmMapping();
  assert.deepEqual([p.state._import.stage, p.rec.toasts.at(-1)], ['mapping', [p.t('import.toast_need_name'), 'err']]);
  p.w.onImportMappingChange(1, 'name');
  p.w.onImportMappingChange(0, 'name');
  assert.deepEqual(plain(p.state._import.mapping), { 0: 'name', 1: 'ignore' }, 'a field belongs to one column');
  p.w.onImportConfirmMapping();
  assert.deepEqual([p.state._import.stage, p.state._import.parsedClients[0].name], ['preview-direct', '1']);
  // A reader that fails to read the bytes.
  const failing = { files: [{ size: 10, name: 'x.vcf', arrayBuffer: () => Promise.reject(new Error('gone')) }], value: 'x' };
  const saved = p.w.FileReader;
  p.w.FileReader = undefined;
  await p.w.onImportFileSelected(failing);
  p.w.FileReader = saved;
  assert.deepEqual(p.rec.toasts.at(-1), ['The file could not be read.', 'err']);
});

test('the common contact exports go through the mapping whole; a column of e-mail addresses is never taken as an address unsaid', async () => {
  const { readFileSync } = await import('node:fs');
  const { join } = await import('node:path');
  const { ROOT } = await import('../helpers/page.mjs');
  const file = (name) => readFileSync(join(ROOT, 'tests/fixtures/contacts', name), 'utf8');
  // [file, names, contact persons]
  const cases = [
    ['outlook-en.csv', ['Treuhand Keller AG', 'Marco Rossi'], ['Anna Müller', null]],
    ['google-contacts.csv', ['Studio Bianchi Architetti', 'René Favre'], ['Laura Bianchi', null]],
  ];
  for (const [name, clientNames, contacts] of cases) {
    const p = await transferPage();
    const imp = await importFile(p, name, file(name));
    assert.deepEqual([imp.results.imported, imp.results.errors], [2, 0], name);
    assert.deepEqual(plain(names(p)), clientNames, name);
    assert.deepEqual(plain(p.state.clients.map((c) => c.contactPerson || null)), contacts, name);
    assert.ok(p.state.clients.every((c) => /@/.test(c.email) && c.street && /^\d{4}$/.test(c.zip)), name);
  }

  const p = await transferPage();
  p.w.startClientImport();
  await p.w.onImportFileSelected(chosenFile(p.w, 'kunden.csv', file('email-under-address.csv')));
  const text = () => p.w.document.body.textContent;
  assert.deepEqual(plain(p.state._import.mapping), { 0: 'name', 1: 'email', 2: 'street', 3: 'zip', 4: 'city' });
  assert.ok(text().includes(p.t('import.warn_email_moved', { col: 'Adresse', field: p.t('import.field_street') })));
  // Put on the street by hand, the column is named again.
  p.w.onImportMappingChange(1, 'street');
  assert.ok(!text().includes(p.t('import.warn_email_moved', { col: 'Adresse', field: p.t('import.field_street') })));
  assert.ok(text().includes(p.t('import.warn_email_column', { col: 'Adresse', field: p.t('import.field_street') })));
  p.w.onImportMappingChange(1, 'email');
  assert.ok(!text().includes(p.t('import.warn_email_column', { col: 'Adresse', field: p.t('import.field_street') })));
});

test('the address books people export, in Italian, German, French and English: a person named by first and last name, a company with the person as contact, nothing filled lost unsaid', async () => {
  const { readFileSync } = await import('node:fs');
  const { join } = await import('node:path');
  const { ROOT } = await import('../helpers/page.mjs');
  const file = (name) => readFileSync(join(ROOT, 'tests/fixtures/contacts', name), 'utf8');
  // [file, [name, contact person, phone, a text the notes hold]]
  const cases = [
    ['rubrica-outlook-it.csv', [
      ['Giulia Bianchi', null, '079 412 33 90', null],
      ['Falegnameria Ferrari Sagl', 'Luca Ferrari', '091 605 11 22', 'Cellulare: 078 220 14 51'],
    ]],
    ['rubrica-posta-it.csv', [
      ['Giulia Bianchi', null, '079 412 33 90', null],
      ['Sara Colombo', null, '076 318 42 07', null],
      ['Edil Rossi SA', 'Marco Rossi', '091 971 20 30', 'Numero cellulare: 079 600 70 80'],
    ]],
    ['kontakte-de.csv', [
      ['Jonas Brunner', null, '079 511 22 33', null],
      ['Huber Treuhand GmbH', 'Petra Huber', '044 210 30 40', 'Mobil: 078 903 44 55'],
    ]],
    ['contacts-fr.csv', [
      ['Camille Rochat', null, '079 245 67 89', null],
      ['Garage Dubois SA', 'Julien Dubois', '021 312 45 67', 'Téléphone mobile: 078 654 32 10'],
    ]],
    ['contacts-en.csv', [
      ['Emma Keller', null, '079 801 02 03', null],
      ['Smith Consulting Ltd', 'Oliver Smith', '+44 20 7946 0321', 'Mobile Number: +44 7700 900123'],
    ]],
  ];
  for (const [name, expected] of cases) {
    const p = await transferPage();
    p.w.startClientImport();
    await p.w.onImportFileSelected(chosenFile(p.w, name, file(name)));
    const imp = p.state._import;
    assert.equal(imp.stage, 'mapping', name);
    const page = p.w.document.body.textContent;
    // Every filled cell reaches a client, or its column is named on the mapping step as left out.
    const ignored = p.w.importIgnoredFilled(imp);
    if (ignored.length) {
      const cols = ignored.map((c) => imp.headers[c]).join(', ');
      assert.ok(page.includes(p.t('import.warn_ignored_filled', { cols })), name + ': ' + cols);
    }
    p.w.onImportConfirmMapping();
    imp.rows.forEach((row, r) => {
      const held = Object.values(p.state._import.parsedClients[r]).join(' | ');
      row.forEach((cell, c) => {
        if (cell === '' || ignored.includes(c)) return;
        const mapped = imp.mapping[c];
        const value = mapped === 'country' ? p.w.normalizeCountry(cell) : cell;
        assert.ok(held.includes(value) || (mapped === 'country' && value === 'CH'), `${name} row ${r + 1}: ${imp.headers[c]} "${cell}" kept`);
      });
    });
    await p.w.onImportExecute();
    await tick();
    assert.equal(p.state._import.results.errors, 0, name);
    const got = p.state.clients.map((c) => [c.name, c.contactPerson || null, c.phone, c.notes || '']);
    assert.deepEqual(plain(got.map((g) => g.slice(0, 3))), expected.map((e) => e.slice(0, 3)), name);
    expected.forEach((e, i) => e[3] && assert.ok(got[i][3].includes(e[3]), `${name}: ${got[i][3]}`));
  }

  // A plain Italian list: "Nome" alone is the client's name.
  const p = await transferPage();
  const imp = await importFile(p, 'clienti.csv', 'Nome;Email;CAP;Località\nRossi SA;info@rossi.ch;6900;Lugano\n');
  assert.equal(imp.results.imported, 1);
  assert.deepEqual(plain(names(p)), ['Rossi SA']);
});

test('two people of the same name and place with different e-mail addresses stay two clients unless the user takes them for one', async () => {
  const vault = { clients: [{ id: 'g', name: 'Giulia Bianchi', zip: '6850', city: 'Mendrisio', email: 'giulia@esempio.ch', country: 'CH' }] };
  const csv = 'Name,Email,PLZ,Ort\nGiulia Bianchi,g.bianchi@studio.ch,6850,Mendrisio\nLuca Neri,luca@neri.ch,6900,Lugano\nLuca Neri,luca.neri@altro.ch,6900,Lugano\n';
  for (const action of ['skip', 'overwrite', 'keep_both']) {
    const p = await transferPage({ vault });
    const imp = await importFile(p, 'a.csv', csv, { duplicateAction: action });
    assert.deepEqual([imp.results.imported, imp.results.updated, imp.results.skipped], [3, 0, 0], action);
    assert.deepEqual(plain(p.state.clients.map((c) => [c.name, c.email])), [
      ['Giulia Bianchi', 'giulia@esempio.ch'], ['Giulia Bianchi', 'g.bianchi@studio.ch'], ['Luca Neri', 'luca@neri.ch'], ['Luca Neri', 'luca.neri@altro.ch'],
    ], action);
  }

  // The preview offers to take them for the same person; ticked, they follow the duplicate choice.
  const p = await transferPage({ vault });
  p.w.startClientImport();
  await p.w.onImportFileSelected(chosenFile(p.w, 'a.csv', csv));
  p.w.onImportConfirmMapping();
  const text = () => p.w.document.body.textContent;
  const box = () => p.w.document.getElementById('imp-opt-sameNameSamePerson');
  assert.ok(box() && !box().checked);
  assert.ok(text().includes(p.t('import.same_person_title') + ' (1)'));
  assert.equal(p.w.document.getElementById('imp-dup-skip'), null, 'no duplicate yet');
  p.w.onImportOptionChange('sameNameSamePerson', true);
  assert.ok(box().checked && p.w.document.getElementById('imp-dup-skip'));
  p.w.onImportDuplicateActionChange('overwrite');
  await p.w.onImportExecute();
  await tick();
  // Taken for one person, the second Luca Neri of the file meets the first too.
  assert.deepEqual([p.state._import.results.imported, p.state._import.results.updated], [1, 2]);
  assert.equal(p.state.clients.find((c) => c.id === 'g').email, 'g.bianchi@studio.ch');
});
