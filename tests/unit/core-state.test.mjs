// The application state, the vault record's fields and the defaults of a new
// company configuration.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadScripts } from '../helpers/page.mjs';

function load() {
  const { window } = loadScripts(['core/helpers.js', 'base/vault-schema.js', 'core/state.js']);
  return {
    window,
    state: window.eval('state'),
    VAULT_FIELDS: window.eval('VAULT_FIELDS'),
    DEFAULT_CONFIG: window.eval('DEFAULT_CONFIG'),
    STORAGE_KEY: window.eval('STORAGE_KEY'),
    substitute: window.vaultEmptyValue,
    schema: window.eval('VAULT_SCHEMA'),
  };
}

// Plain copies, so that values from the jsdom realm compare with ours.
const plain = (v) => JSON.parse(JSON.stringify(v));

test('the vault record has eleven fields in their written order and cannot be reordered', () => {
  const { VAULT_FIELDS, STORAGE_KEY } = load();
  assert.deepEqual([...VAULT_FIELDS], [
    'config', 'clients', 'invoices', 'services', 'accounts', 'journal',
    'openings', 'budget', 'journalMeta', '_tombstones', '_rev',
  ]);
  assert.ok(Object.isFrozen(VAULT_FIELDS));
  assert.equal(STORAGE_KEY, 'tarnel-v2');
});

test('a fresh state written as a record gives the substitutes of every field, in order', () => {
  const { state, VAULT_FIELDS, substitute } = load();
  const record = {};
  for (const f of VAULT_FIELDS) record[f] = state[f];
  assert.equal(JSON.stringify(record),
    '{"config":null,"clients":[],"invoices":[],"services":[],"accounts":[],"journal":[],'
    + '"openings":null,"budget":{},"journalMeta":null,"_tombstones":[],"_rev":{}}');
  const subs = {};
  for (const f of VAULT_FIELDS) subs[f] = substitute(f);
  assert.equal(JSON.stringify(subs), JSON.stringify(record));
  // A fresh list each time: two records never share one.
  assert.notEqual(substitute('clients'), substitute('clients'));
  assert.notEqual(substitute('budget'), substitute('budget'));
});

test('a value of the wrong kind: written as empty, and on loading damage for data but not for bookkeeping', () => {
  const { window, VAULT_FIELDS, schema } = load();
  const wrong = { config: [], clients: {}, invoices: 'x', services: 7, accounts: {}, journal: true,
    openings: [1], budget: [], journalMeta: [], _tombstones: {}, _rev: 'r' };
  assert.deepEqual(Object.keys(wrong), [...VAULT_FIELDS]);
  assert.equal(JSON.stringify(window.vaultRecordOf(wrong)),
    '{"config":null,"clients":[],"invoices":[],"services":[],"accounts":[],"journal":[],'
    + '"openings":null,"budget":{},"journalMeta":null,"_tombstones":[],"_rev":{}}');
  // Synced fields hold the user's data: a misfit there means the file is
  // damaged. Bookkeeping is rebuilt by the normalisation.
  for (const { field, sync } of schema) {
    assert.equal(window.vaultRecordMisfit({ [field]: wrong[field] }), sync ? field : null, field);
    assert.equal(window.vaultRecordMisfit({ [field]: null }), null, `${field} null`);
  }
  assert.deepEqual([...window.eval('_STATE_COLLECTIONS')], ['clients', 'invoices', 'services', 'accounts', 'journal']);
  assert.deepEqual([...window.eval('_STATE_BLOCKS')], ['config', 'openings', 'budget']);
});

test('language, view state and transient keys stay out of the vault record', () => {
  const { state, VAULT_FIELDS } = load();
  const transient = [
    'lang', 'view', 'currentInvoiceId', 'draftInvoice', 'password', 'locked', 'isEncrypted',
    '_dek', '_wraps', '_kdfIter', '_saveFailed', '_externalChange', '_corruptDataDetected',
    '_autoRecovered', '_lastImportBackup', '_forcePasswordReset', '_showRecoveryKey',
    '_encSetup', '_lockResetStep', '_lockTimer', '_activityBound', '_shortcutsBound', '_scCapture',
    '_syncBusy', '_syncConflicts', '_syncRenumbered', '_syncChangedTwice', '_syncSnap', '_syncSnapSingles',
  ];
  for (const key of transient) {
    assert.ok(key in state, `${key} is a field of state`);
    assert.ok(!VAULT_FIELDS.includes(key), `${key} is not persisted`);
  }
});

test('the state starts on the invoice list, in Italian, unlocked, without a configuration', () => {
  const { state } = load();
  assert.deepEqual(plain({
    services: state.services, lang: state.lang, view: state.view, config: state.config,
    clients: state.clients, invoices: state.invoices,
    currentInvoiceId: state.currentInvoiceId, currentClientId: state.currentClientId,
    editingClientId: state.editingClientId, draftInvoice: state.draftInvoice,
    invoiceFilter: state.invoiceFilter, clientSearch: state.clientSearch, invoiceSearch: state.invoiceSearch,
    returnToInvoiceForm: state.returnToInvoiceForm, settingsTab: state.settingsTab,
    isEncrypted: state.isEncrypted, password: state.password, locked: state.locked,
    currentReminderId: state.currentReminderId,
    _saveFailed: state._saveFailed, _externalChange: state._externalChange,
    _corruptDataDetected: state._corruptDataDetected, _dek: state._dek,
  }), {
    services: [], lang: 'it', view: 'invoices', config: null, clients: [], invoices: [],
    currentInvoiceId: null, currentClientId: null, editingClientId: null, draftInvoice: null,
    invoiceFilter: 'all', clientSearch: '', invoiceSearch: '', returnToInvoiceForm: false,
    settingsTab: 'profile', isEncrypted: false, password: null, locked: false, currentReminderId: null,
    _saveFailed: false, _externalChange: false, _corruptDataDetected: false, _dek: null,
  });
});

test('the default configuration holds every key and default, in the order a profile stores them', () => {
  const { DEFAULT_CONFIG } = load();
  const expected = [
    ['name', ''], ['street', ''], ['number', ''], ['zip', ''], ['city', ''], ['country', 'CH'],
    ['iban', ''], ['qrIban', ''], ['bankBic', ''], ['vatNumber', ''], ['vatRate', 8.1], ['currency', 'CHF'],
    ['email', ''], ['phone', ''], ['paymentDays', 30], ['invoicePrefix', 'F'], ['nextNumber', 1],
    ['creditPrefix', 'NC'], ['nextCreditNumber', 1], ['logo', ''], ['brandColor', '#0e0e0c'],
    ['slogan', ''], ['website', ''], ['docLogoSize', 22], ['docNameSize', 24], ['docSealSize', 20],
    ['docNameFont', 'serif-italic'], ['notesPosition', 'bottom'], ['bankName', ''], ['legalFooter', ''],
    ['postalLayout', 'c65-right'], ['postalOffsetX', 0], ['postalOffsetY', 0],
    ['reminderFee1', 0], ['reminderFee2', 30], ['reminderFee3', 50],
    ['reminderDays1', 10], ['reminderDays2', 10], ['reminderDays3', 10],
    ['reminderAfterDueDays', 5], ['reminderIntervalDays', 10],
    ['reminderText1', ''], ['reminderText2', ''], ['reminderText3', ''], ['reminderClosing', ''],
    ['backupReminderDays', 7], ['lockEnabled', false], ['lockPinHash', ''], ['lockMinutes', 15],
    ['vatMethod', 'effective'], ['saldoRate', 0],
    ['sync', {
      enabled: false, version: 0, lastHash: null, groupId: 'default',
      remoteGroupId: null, recoveryShown: false, isPrimary: false,
    }],
  ];
  assert.deepEqual(plain(Object.entries(DEFAULT_CONFIG)), expected);
  // Key order inside sync is the stored order too.
  assert.deepEqual(Object.keys(DEFAULT_CONFIG.sync),
    ['enabled', 'version', 'lastHash', 'groupId', 'remoteGroupId', 'recoveryShown', 'isPrimary']);
});

test('the default configuration cannot be changed, not even through a shallow copy', () => {
  const { window, DEFAULT_CONFIG } = load();
  // A shallow copy shares the sync object: turning sync on through it would
  // otherwise turn it on in every later new configuration.
  const shallow = window.eval('({ ...DEFAULT_CONFIG })');
  assert.throws(() => window.eval('"use strict"; DEFAULT_CONFIG.currency = "EUR"'), window.TypeError);
  assert.throws(() => { shallow.sync.enabled = true; }, TypeError);
  assert.equal(DEFAULT_CONFIG.currency, 'CHF');
  assert.equal(DEFAULT_CONFIG.sync.enabled, false);
  // The deep copy that a new configuration takes is free to change.
  const copy = JSON.parse(JSON.stringify(DEFAULT_CONFIG));
  copy.sync.enabled = true;
  assert.equal(DEFAULT_CONFIG.sync.enabled, false);
});
