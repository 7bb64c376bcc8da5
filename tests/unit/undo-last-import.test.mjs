// The one undo of the last import, for each kind of record as its writer
// leaves it: a client import (selective, with overwritten clients and the
// configuration it applied), a bank statement ("camt"), a Banana and a bexio
// migration, and the restore of a backup (a full record), with the sync's
// tombstones for every record the undo takes away.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createFakeShell } from '../helpers/fake-shell.mjs';
import { transferPage, tick, chosenFile } from '../fixtures/contacts/transfer-page.mjs';

const plain = (v) => JSON.parse(JSON.stringify(v));
const ids = (list) => plain(list.map((r) => r.id));
const SYNC_ON = { enabled: true, version: 3, lastHash: null, groupId: 'default', remoteGroupId: null, recoveryShown: true, isPrimary: true };
const COMPANY = { name: 'Studio Rossi Sagl', city: 'Lugano', country: 'CH' };

async function undo(p, record) {
  p.state._lastImportBackup = record;
  p.w.askUndoLastImport();
  assert.equal(p.state._undoConfirming, true);
  await p.w.confirmUndoLastImport();
  await tick();
  assert.equal(p.state._lastImportBackup ?? null, null, 'the record is dropped');
  assert.equal(p.state._undoConfirming, false);
}

test('a client import: added clients and invoices go, overwritten ones come back, later records stay', async () => {
  const shell = createFakeShell();
  const p = await transferPage({
    shell,
    vault: { clients: [{ id: 'a', name: 'Rossi SA', email: 'info@rossi.ch', country: 'CH', phone: '091 1' }] },
  });
  p.w.startClientImport();
  await p.w.onImportFileSelected(chosenFile(p.w, 'c.csv', 'Name,Email,Phone\nRossi SA,info@rossi.ch,099 9\nNuovo Sagl,n@x.ch,\n'));
  p.state._import.duplicateAction = 'overwrite';
  p.w.onImportConfirmMapping();
  await p.w.onImportExecute();
  assert.ok(shell.files.has('_last_import_undo.json'), 'the record is kept on disk');
  const rec = p.state._lastImportBackup;
  assert.deepEqual(Object.keys(rec).slice(0, 8), ['timestamp', 'fileName', 'format', 'snapshot', 'snapshotInvoices', 'addedClientIds', 'changedClients', 'addedInvoiceIds']);
  assert.deepEqual(plain(p.w.getUndoCounts()), { clients: 2, invoices: 0 });
  // Made after the import: stays.
  p.state.clients.push({ id: 'later', name: 'Later', country: 'CH' });
  p.state.invoices.push({ id: 'inv-later', clientId: 'a', number: 'F-9', kind: 'invoice', status: 'open', items: [] });
  p.w.askUndoLastImport();
  p.w.render();
  const banner = p.w.document.querySelector('.xfer-undo-banner');
  // The added client goes, the overwritten one gets its old fields back.
  assert.ok(banner && banner.textContent.includes('Will be removed: 1 client'));
  assert.ok(banner.textContent.includes('Will be restored: 1 client'));
  p.state.lang = 'de';
  p.w.render();
  assert.match(p.w.document.querySelector('.xfer-undo-banner').textContent, /Entfernt werden: 1 Kunde(?!n).*Wiederhergestellt werden: 1 Kunde(?!n)/s);
  p.state.lang = 'en';
  await p.w.confirmUndoLastImport();
  assert.deepEqual(ids(p.state.clients), ['a', 'later']);
  assert.equal(p.state.clients[0].phone, '091 1');
  assert.deepEqual(ids(p.state.invoices), ['inv-later']);
  assert.ok(!shell.files.has('_last_import_undo.json'));
  assert.equal(p.state.view, 'clients');
  assert.deepEqual(p.rec.toasts.at(-1), [p.t('import.undo_done'), 'ok']);
});

test('a bank statement: each invoice’s payment fields come back, the ones absent before are removed', async () => {
  const p = await transferPage({
    vault: {
      invoices: [
        { id: 'i1', number: 'F-1', status: 'paid', paidAt: '2026-03-01T10:00:00Z', paidVia: 'camt', paidRef: 'R1', paidAmount: 100, camtFps: ['x'], items: [] },
        { id: 'i2', number: 'F-2', status: 'paid', paidAt: '2026-03-02T10:00:00Z', paidVia: 'camt', paidRef: 'R2', paidAmount: 50, camtFps: ['y', 'z'], items: [] },
      ],
    },
  });
  const record = {
    timestamp: Date.now(), fileName: 'camt.053', format: 'camt', snapshot: [], snapshotInvoices: [],
    applied: [
      { id: 'i1', prevStatus: 'open', prevPaidAt: null, prevPaidVia: null, prevPaidRef: null, prevPaidAmount: null, prevCamtFps: null },
      { id: 'i2', prevStatus: 'open', prevPaidAt: null, prevPaidVia: null, prevPaidRef: null, prevPaidAmount: 20, prevCamtFps: ['y'] },
      { id: 'gone', prevStatus: 'open', prevPaidAt: null, prevPaidVia: null, prevPaidRef: null, prevPaidAmount: null, prevCamtFps: null },
    ],
    appliedCount: 3,
  };
  assert.deepEqual(plain(p.w.getUndoCounts(record)), { clients: 0, invoices: 3 });
  await undo(p, record);
  const [i1, i2] = plain(p.state.invoices);
  assert.deepEqual(i1, { ...i1, status: 'open' });
  for (const f of ['paidAt', 'paidVia', 'paidRef', 'paidAmount', 'camtFps']) assert.ok(!(f in i1), f);
  assert.deepEqual([i2.status, i2.paidAmount, i2.camtFps, 'paidAt' in i2], ['open', 20, ['y'], false]);
  assert.equal(p.state.view, 'invoices');
});

test('a Banana migration: its clients, entries and accounts go; openings left empty become null', async () => {
  const p = await transferPage({
    config: { ...COMPANY, sync: SYNC_ON },
    vault: {
      clients: [{ id: 'own', name: 'Own', country: 'CH' }, { id: 'b1', name: 'From Banana', country: 'CH' }],
      accounts: [{ id: 'acct-1000', number: '1000', name: 'Cassa' }, { id: 'acct-1020', number: '1020', name: 'Banca' }],
      journal: [{ id: 'je-own', date: '2026-01-05', lines: [] }, { id: 'je-b1', date: '2026-01-01', lines: [] }],
      openings: { date: '2026-01-01', balances: { 1000: 10, 1020: 20 } },
    },
  });
  const record = {
    timestamp: Date.now(), fileName: 'banana', format: 'banana',
    addedClientIds: ['b1'], addedJournalIds: ['je-b1'], addedAccountNumbers: [1020], addedOpeningKeys: ['1000', '1020'],
  };
  assert.deepEqual(plain(p.w.getUndoCounts(record)), { clients: 1, invoices: 0 });
  await undo(p, record);
  assert.deepEqual([ids(p.state.clients), ids(p.state.journal), ids(p.state.accounts)], [['own'], ['je-own'], ['acct-1000']]);
  assert.equal(p.state.openings, null);
  const stones = plain(p.state._tombstones.map((s) => [s.coll, s.id]));
  assert.deepEqual(stones, [['clients', 'b1'], ['journal', 'je-b1'], ['accounts', 'acct-1020']]);
});

test('a bexio migration: the banner counts its clients and invoices, the undo removes just those', async () => {
  const p = await transferPage({
    vault: {
      clients: [{ id: 'x1', name: 'Bexio One', country: 'CH' }, { id: 'mine', name: 'Mine', country: 'CH' }],
      invoices: [{ id: 'bi1', clientId: 'x1', number: 'B-1', items: [] }, { id: 'bi2', clientId: 'x1', number: 'B-2', items: [] }],
    },
  });
  const record = { timestamp: Date.now(), fileName: 'bexio-api', format: 'bexio', addedClientIds: ['x1', 'deleted-since'], addedInvoiceIds: ['bi1', 'bi2'] };
  p.state._lastImportBackup = record;
  p.w.askUndoLastImport();
  const text = p.w.document.querySelector('.xfer-undo-banner').textContent;
  assert.match(text, /Will be removed: 2 clients · 2 invoices/);
  assert.ok(!text.includes('Will be restored'), 'a migration restores nothing');
  await p.w.confirmUndoLastImport();
  assert.deepEqual([ids(p.state.clients), ids(p.state.invoices)], [['mine'], []]);
});

test('the restore of a backup: the collections come back whole, and with sync on the removed records leave tombstones', async () => {
  const p = await transferPage({
    config: { ...COMPANY, name: 'Restored Name', sync: SYNC_ON },
    vault: {
      clients: [{ id: 'kept', name: 'Kept', country: 'CH' }, { id: 'restored-only', name: 'From backup', country: 'CH' }],
      invoices: [{ id: 'ri', clientId: 'restored-only', number: 'F-7', items: [] }],
      services: [{ id: 'rs', name: 'From backup' }],
      accounts: [{ id: 'acct-9999', number: '9999', name: 'Restored' }],
      journal: [{ id: 'je-r', date: '2026-01-01', lines: [] }],
    },
  });
  const record = {
    timestamp: Date.now(), fileName: 'tarnel-backup.json', format: 'json-backup',
    snapshot: [{ id: 'kept', name: 'Kept before', country: 'CH' }],
    snapshotInvoices: [],
    snapshotServices: [{ id: 'old-s', name: 'Old service' }],
    snapshotConfig: { ...COMPANY, name: 'Before', sync: { ...SYNC_ON, version: 1 } },
    snapshotAccounting: { accounts: [], journal: [], openings: { date: '2026-01-01', balances: {} }, budget: { 2026: { 3000: 5 } }, journalMeta: { seq: 4, reg: {} } },
  };
  assert.deepEqual(plain(p.w.getUndoCounts(record)), { clients: 1, invoices: 0 });
  await undo(p, record);
  assert.deepEqual([p.state.clients[0].name, ids(p.state.clients), p.state.invoices.length], ['Kept before', ['kept'], 0]);
  assert.deepEqual(ids(p.state.services), ['old-s']);
  assert.deepEqual([p.state.accounts.length, p.state.journal.length, p.state.openings], [0, 0, null]);
  assert.deepEqual(plain(p.state.budget), { 2026: { 3000: 5 } });
  assert.equal(p.state.journalMeta.seq, 4);
  assert.equal(p.state.config.name, 'Before');
  assert.equal(p.state.config.sync.version, 3, 'this device’s sync state is its own');
  const stones = plain(p.state._tombstones.map((s) => [s.coll, s.id])).sort();
  assert.deepEqual(stones, [['accounts', 'acct-9999'], ['clients', 'restored-only'], ['invoices', 'ri'], ['journal', 'je-r'], ['services', 'rs']]);
  assert.ok(p.state._tombstones.every((s) => s._sync && s._sync.deleted));
});

test('a full .dozov import with its configuration: profile, chart, journal, openings, budget and numbering come back; services stay', async () => {
  const p = await transferPage({
    config: { ...COMPANY, iban: 'CH9300762011623852957' },
    vault: {
      accounts: [{ id: 'acct-1000', number: '1000', name: 'Cassa' }],
      journal: [{ id: 'je-1', date: '2026-01-02', lines: [] }],
      openings: { date: '2026-01-01', balances: { 1000: 5 } },
      budget: { 2026: { 4000: 1 } },
      services: [{ id: 's1', name: 'Old' }],
    },
  });
  const before = plain({ config: p.state.config, accounts: p.state.accounts, journal: p.state.journal, openings: p.state.openings, budget: p.state.budget, journalMeta: p.state.journalMeta });
  const text = JSON.stringify({
    magic: 'DOZOV', type: 'full',
    payload: {
      clients: [{ id: 'f1', name: 'Nuovo' }],
      config: { name: 'Other SA', iban: 'CH5604835012345678009' },
      accounting: { accounts: [{ id: 'acct-2000', number: '2000', name: 'X' }], journal: [], openings: null, budget: {}, journalMeta: { seq: 99, reg: {} } },
      services: [{ id: 's1', name: 'Replaced' }, { id: 's2', name: 'Added' }],
    },
  });
  p.w.startClientImport();
  await p.w.onImportFileSelected(chosenFile(p.w, 'm.dozov', text));
  p.state._import.applyConfig = true;
  await p.w.onImportExecute();
  assert.deepEqual([p.state.config.name, p.state.accounts[0].number, p.state.journalMeta.seq, p.state.openings], ['Other SA', '2000', 99, null]);
  await p.w.confirmUndoLastImport();
  const after = plain({ config: p.state.config, accounts: p.state.accounts, journal: p.state.journal, openings: p.state.openings, budget: p.state.budget, journalMeta: p.state.journalMeta });
  assert.deepEqual(after, before);
  assert.deepEqual(plain(p.state.services.map((s) => s.name)), ['Replaced', 'Added']);
  assert.equal(p.state.clients.length, 0);
});

test('without a record the undo only closes the banner', async () => {
  const p = await transferPage();
  p.state._lastImportBackup = null;
  p.state._undoConfirming = true;
  await p.w.confirmUndoLastImport();
  assert.equal(p.state._undoConfirming, false);
  p.w.askUndoLastImport();
  assert.equal(p.state._undoConfirming, false);
  assert.equal(p.w.undoLastImport, p.w.askUndoLastImport);
});

test('the undo shows its result before the record\'s file is gone, and a screen chosen meanwhile stays', async () => {
  const shell = createFakeShell();
  const p = await transferPage({ shell, vault: { clients: [{ id: 'a', name: 'Rossi SA', country: 'CH' }] } });
  p.state._lastImportBackup = { timestamp: Date.now(), fileName: 'c.csv', format: 'csv', snapshot: [], snapshotInvoices: [], addedClientIds: ['a'], changedClients: [], addedInvoiceIds: [] };
  shell.files.set('_last_import_undo.json', '{}');
  p.w.askUndoLastImport();
  const release = shell.hold('remove');
  const undoing = p.w.confirmUndoLastImport();
  // Everything the user sees is settled while the file is still being removed.
  assert.equal(p.state._lastImportBackup, null);
  assert.equal(p.state.view, 'clients');
  assert.equal(p.state.clients.length, 0);
  p.w.goto('invoices');
  release();
  await undoing;
  assert.equal(p.state.view, 'invoices', 'the end of the undo does not take the user back');
  assert.ok(!shell.files.has('_last_import_undo.json'));
});
