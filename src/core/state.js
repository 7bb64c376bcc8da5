// The application state: one mutable object that holds every piece of
// business data and of view state, the vault record that is persisted from
// it, and the defaults of a new company configuration.
//
// Record shapes that travel inside the vault (the merge rules live with the
// sync):
//
//   Hlc        "millis.counter": integer milliseconds since 1970-01-01 UTC, a
//              full stop, a non-negative integer counter. Ordered by millis,
//              then counter, numerically; an empty or missing clock sorts
//              before every other. "1.0" is the seeded baseline of blocks,
//              "0.0" the clock of a record that carries none.
//   SyncStamp  `_sync` on every element of clients, invoices, services,
//              accounts and journal: { rev: Hlc of the last change,
//              by: device id (32 lower-case hex digits, or "migrated"),
//              deleted: Hlc or null }.
//   Tombstone  an element of `_tombstones`: { id: text, coll: one of
//              _STATE_COLLECTIONS, _sync: { rev: the record's last rev,
//              by: device id or "local", deleted: Hlc later than rev } }.
//   _rev       the clocks of the three singleton blocks:
//              { config, openings, budget }, each an Hlc.
//   _fieldRev  a key inside config, openings and budget mapping each of the
//              block's own keys to the Hlc of its last change. It is
//              metadata: readers that enumerate those objects skip it (a
//              budget holding only `_fieldRev` is empty).

import { DEFAULT_VAT_RATE } from '../base/primitives.js';
import { emptyVaultInto } from '../base/vault-schema.js';

// The local-storage key of the vault mirror; followed by a colon, the prefix
// of every other local-storage key of the program.
export const STORAGE_KEY = 'tarnel-v2';

// The defaults of a new company profile, in the order in which a profile
// stores its keys. Never changed at run time: a new configuration is a deep
// copy of it (JSON.parse(JSON.stringify(DEFAULT_CONFIG)) is enough, every
// value is plain data). Other parts add keys of their own to a
// configuration (accounting, accountingMode, accLockedUntil, numbering
// years, shortcuts, e-mail templates, autoUpdateDisabled, lastBackupTs,
// recoveryKeyAt, onboarding flags, signing keys, _syncSeal, _fieldRev);
// every reader applies the default of such a key itself.
export const DEFAULT_CONFIG = _stateDeepFreeze({
  name: '',
  street: '',
  number: '',
  zip: '',
  city: '',
  country: 'CH',
  iban: '',
  qrIban: '',
  bankBic: '',
  vatNumber: '',
  vatRate: DEFAULT_VAT_RATE,
  currency: 'CHF',
  email: '',
  phone: '',
  paymentDays: 30,
  invoicePrefix: 'F',
  nextNumber: 1,
  creditPrefix: 'NC',
  nextCreditNumber: 1,
  logo: '',
  brandColor: '#0e0e0c',
  slogan: '',
  website: '',
  docLogoSize: 22,
  docNameSize: 24,
  docSealSize: 20,
  docNameFont: 'serif-italic',
  notesPosition: 'bottom',
  bankName: '',
  legalFooter: '',
  postalLayout: 'c65-right',
  postalOffsetX: 0,
  postalOffsetY: 0,
  reminderFee1: 0,
  reminderFee2: 30,
  reminderFee3: 50,
  reminderDays1: 10,
  reminderDays2: 10,
  reminderDays3: 10,
  reminderAfterDueDays: 5,
  reminderIntervalDays: 10,
  reminderText1: '',
  reminderText2: '',
  reminderText3: '',
  reminderClosing: '',
  backupReminderDays: 7,
  // The retired screen lock: kept and written, never acted on. The hash
  // never leaves the device.
  lockEnabled: false,
  lockPinHash: '',
  lockMinutes: 15,
  vatMethod: 'effective',
  saldoRate: 0,
  // This installation's sync state; never leaves the device.
  sync: {
    enabled: false,
    version: 0,
    lastHash: null,
    groupId: 'default',
    remoteGroupId: null,
    recoveryShown: false,
    isPrimary: false,
  },
});

function _stateDeepFreeze(value) {
  if (value && typeof value === 'object') {
    for (const v of Object.values(value)) _stateDeepFreeze(v);
    Object.freeze(value);
  }
  return value;
}

// The application state before anything is loaded.
export const state = {
  // ---- vault record (see VAULT_SCHEMA); config null: first run (unless
  // the stored data was found damaged)
  ...emptyVaultInto({}),

  // ---- kept in local storage, not in the vault
  lang: 'it',

  // ---- view state
  view: 'invoices',
  currentInvoiceId: null,
  currentClientId: null,
  editingClientId: null,
  draftInvoice: null,
  invoiceFilter: 'all',
  clientSearch: '',
  invoiceSearch: '',
  returnToInvoiceForm: false, // back to the invoice form once a new client is saved
  settingsTab: 'profile',
  currentReminderId: null,

  // ---- protection
  isEncrypted: false, // the vault on disk is encrypted
  password: null, // in memory only, while unlocked
  locked: false, // the lock screen shows; no data is in memory
  _dek: null, // data-encryption key (32 bytes), in memory only
  _wraps: null, // the wraps of _dek
  _kdfIter: null, // key-derivation iteration count of the wraps
  _forcePasswordReset: false, // unlocked with the recovery key
  _showRecoveryKey: null, // the recovery key, shown once
  _encSetup: null, // null, "create", "change" or "remove"
  _lockResetStep: 0,
  _lockTimer: null,
  _activityBound: false,
  _shortcutsBound: false,
  _scCapture: null, // name of the shortcut being captured

  // ---- save health and damaged data
  _saveFailed: false,
  _externalChange: false, // another window changed the vault and the reload failed
  _corruptDataDetected: false,
  _autoRecovered: false, // taken from a safety copy at start
  _lastImportBackup: null, // undo record of the last import

  // ---- sync
  _syncBusy: false,
  _syncConflicts: null,
  _syncRenumbered: null,
  _syncChangedTwice: null, // records whose fields two devices changed, from the last merge
  _syncSnap: null, // collection -> id -> hash
  _syncSnapSingles: null, // block -> key -> hash
};
