// The apply of a client import: validation of the candidates, the
// duplicate policy, the invoices, configuration, books and catalogue of a
// full .dozov file, and the "undo last import" record. The apply is one
// transaction: a failure anywhere puts every collection back as it was and
// leaves no undo record.

import { uid2 } from '../core/helpers.js';
import { _saveLastImportBackup, _undoNewRecord, _undoTakeSnapshots } from '../core/import-undo.js';
import { state } from '../core/state.js';
import { normalizeData } from '../core/vault-load.js';
import { saveState } from '../core/vault-save.js';
import { t } from '../shell/i18n.js';
import { toast } from '../shell/modals.js';
import { _encryptKey, keepEarlierKeys } from '../seal/keys.js';
import { DOZOV_KEY_ITER, _dozovPassKey, _expFromB64 } from './client-export.js';
import { importFindDuplicate } from './client-record.js';
import { _sanitizeMigratedClient } from './import-readers.js';
import { isAcceptedLogo, isBrandColor } from '../core/brand-rules.js';
import { VAULT_DATA_FIELDS } from '../base/vault-schema.js';

const IMPORT_NOTES_MAX = 500;
// Candidates handled between two looks at the screen, for the progress bar.
const IMPORT_APPLY_CHUNK = 250;
// The iteration counts of a file's key derivation that are accepted: below
// is no protection worth the name, above would hold the page for minutes.
const IMPORT_KDF_ITER_MIN = 1000;
const IMPORT_KDF_ITER_MAX = 10000000;
// The logo a file may bring: a PNG, JPEG or SVG data URL no longer than the
// logo editor keeps.

// The configuration keys a file may bring, each with the kind its value must
// have. Keys of this device (sync state, its wrap of the signing key, the
// PIN hash, the period lock, the merge clocks, the key pair the sync shares)
// are not on the list and never come in.
const IMPORT_CONFIG_KEYS = Object.freeze({
  name: 'text',
  street: 'text',
  number: 'text',
  zip: 'text',
  city: 'text',
  country: 'text',
  iban: 'text',
  qrIban: 'text',
  bankBic: 'text',
  vatNumber: 'text',
  vatRate: 'number',
  currency: 'text',
  email: 'text',
  phone: 'text',
  paymentDays: 'number',
  invoicePrefix: 'text',
  nextNumber: 'number',
  creditPrefix: 'text',
  nextCreditNumber: 'number',
  nextNumberYear: 'number',
  nextCreditNumberYear: 'number',
  logo: 'logo',
  brandColor: 'color',
  slogan: 'text',
  website: 'text',
  docLogoSize: 'number',
  docNameSize: 'number',
  docSealSize: 'number',
  docNameFont: 'text',
  notesPosition: 'text',
  bankName: 'text',
  legalFooter: 'text',
  postalLayout: 'text',
  postalOffsetX: 'number',
  postalOffsetY: 'number',
  reminderFee1: 'number',
  reminderFee2: 'number',
  reminderFee3: 'number',
  reminderDays1: 'number',
  reminderDays2: 'number',
  reminderDays3: 'number',
  reminderAfterDueDays: 'number',
  reminderIntervalDays: 'number',
  reminderText1: 'text',
  reminderText2: 'text',
  reminderText3: 'text',
  reminderClosing: 'text',
  backupReminderDays: 'number',
  lockMinutes: 'number',
  vatMethod: 'text',
  saldoRate: 'number',
  accounting: 'object',
  accountingMode: 'text',
  shortcuts: 'object',
  emailSubjectTpl: 'text',
  emailBodyTpl: 'text',
  emailSignatureTpl: 'text',
  bizPubKey: 'object',
});

function _impIsObject(v) {
  return v !== null && typeof v === 'object' && !Array.isArray(v);
}

function _impCopy(v) {
  return v === undefined ? undefined : JSON.parse(JSON.stringify(v));
}

function _impText(v) {
  return v === null || v === undefined ? '' : String(v);
}

// ---- validation

// The error codes of a candidate, in order: "no_name", "bad_email",
// "bad_country", "bad_zip". The rules are those of the client form, so
// that every client the form saves comes back through an export.
export function importValidateClient(c) {
  const errors = [];
  const client = c || {};
  if (_impText(client.name).trim() === '') errors.push('no_name');
  const email = _impText(client.email).trim();
  if (email !== '' && !/^[^\s@]+@[^\s@]+\.[^\s@]+$/.test(email)) errors.push('bad_email');
  const country = (_impText(client.country).trim() || 'CH').toUpperCase();
  if (!/^[A-Z]{2,3}$/.test(country)) errors.push('bad_country');
  const zip = _impText(client.zip).trim();
  if (country === 'CH' && zip !== '' && !/^\d{4}$/.test(zip)) errors.push('bad_zip');
  return errors;
}

// The name with the first suffix " (2)", " (3)", … that no client carries.
function _importFreeName(name, clients) {
  const taken = new Set(clients.map((c) => _impText(c.name).trim().toLowerCase()));
  for (let n = 2; ; n++) {
    const candidate = name + ' (' + n + ')';
    if (!taken.has(candidate.trim().toLowerCase())) return candidate;
  }
}

function _importAppendNote(notes, line) {
  const old = _impText(notes);
  return (old + (old ? ' — ' : '') + line).slice(0, IMPORT_NOTES_MAX);
}

// ---- the configuration of a file

function _importValueFits(kind, v) {
  switch (kind) {
    case 'text':
      return typeof v === 'string';
    case 'number':
      return typeof v === 'number' && Number.isFinite(v);
    case 'object':
      return _impIsObject(v);
    // The same rules as the profile form's upload.
    case 'color':
      return isBrandColor(v);
    case 'logo':
      return v === '' || isAcceptedLogo(v);
    default:
      return false;
  }
}

// The part of a file's configuration that may be laid over this one: only
// the file's own keys of the list, each of the right kind (a key that is
// not stays as it is here).
function importConfigCopy(fileConfig) {
  const out = {};
  if (!_impIsObject(fileConfig)) return out;
  for (const [key, kind] of Object.entries(IMPORT_CONFIG_KEYS)) {
    if (!Object.prototype.hasOwnProperty.call(fileConfig, key)) continue;
    const v = fileConfig[key];
    if (_importValueFits(kind, v)) out[key] = _impCopy(v);
  }
  return out;
}

// Whether this device has no company profile yet: only then does the
// wizard offer to take a file's configuration without being asked.
export function importProfileEmpty(config) {
  if (!_impIsObject(config)) return true;
  return ['name', 'street', 'iban', 'qrIban', 'vatNumber', 'email'].every((k) => _impText(config[k]).trim() === '');
}

// The signing private key a file's configuration carries, as a JWK, or
// null. An encrypted key opens with the passphrase; a wrong passphrase or
// a key derivation outside the accepted range throws.
async function importFilePrivateKey(fileConfig, passphrase) {
  const enc = fileConfig.bizPrivKeyEnc;
  if (_impIsObject(enc)) {
    const iter = enc.kdf && enc.kdf.iter !== undefined ? enc.kdf.iter : DOZOV_KEY_ITER;
    if (!Number.isInteger(iter) || iter < IMPORT_KDF_ITER_MIN || iter > IMPORT_KDF_ITER_MAX) {
      throw new Error('key derivation out of range');
    }
    const key = await _dozovPassKey(_impText(passphrase), _expFromB64(enc.s), iter, 'decrypt');
    let plain;
    try {
      plain = await window.crypto.subtle.decrypt({ name: 'AES-GCM', iv: _expFromB64(enc.i) }, key, _expFromB64(enc.k));
    } catch (_) {
      throw new Error(t('seal.bizkey_pass_wrong'));
    }
    const jwk = JSON.parse(new TextDecoder().decode(plain));
    if (!_impIsObject(jwk)) throw new Error('not a key');
    return jwk;
  }
  if (_impIsObject(fileConfig.bizPrivKeyJwk)) return fileConfig.bizPrivKeyJwk;
  if (_impIsObject(fileConfig.bizPrivKey)) return fileConfig.bizPrivKey;
  return null;
}

// ---- the apply

function _importCollections() {
  const tx = {};
  for (const field of VAULT_DATA_FIELDS) tx[field] = _impCopy(state[field]);
  return tx;
}

function _importPutBack(tx) {
  for (const [key, value] of Object.entries(tx)) state[key] = value === undefined ? null : value;
}

function _importYield() {
  return new Promise((resolve) => setTimeout(resolve, 0));
}

// Applies the import held in `imp` (state._import): the candidates under
// its duplicate policy, then what a full .dozov carries. Resolves with the
// results; `onProgress(done, total)` follows the candidates. On a failure
// the data is put back and the error raised.
export async function applyClientImport(imp, { passphrase = null, onProgress = null } = {}) {
  const record = Object.assign(_undoNewRecord(imp.format, _impText(imp.fileName), ['clients', 'invoices']), {
    addedClientIds: [],
    changedClients: [],
    addedInvoiceIds: [],
  });
  const tx = _importCollections();
  const results = {
    imported: 0,
    updated: 0,
    skipped: 0,
    errors: 0,
    errorsList: [],
    invoicesImported: 0,
    invoicesSkipped: 0,
    configApplied: false,
  };
  const keyNotes = [];
  try {
    if (!Array.isArray(state.clients)) state.clients = [];
    const clients = state.clients;
    const links = new Map();
    const candidates = Array.isArray(imp.parsedClients) ? imp.parsedClients : [];
    const total = candidates.length;
    for (let i = 0; i < total; i++) {
      if (total > IMPORT_APPLY_CHUNK && i > 0 && i % IMPORT_APPLY_CHUNK === 0) {
        if (onProgress) onProgress(i, total);
        await _importYield();
      }
      const cand = Object.assign({}, candidates[i]);
      _sanitizeMigratedClient(cand);
      const errs = importValidateClient(cand);
      if (errs.length) {
        results.errors += 1;
        results.errorsList.push({ row: i + 1, errors: errs, name: _impText(cand.name).trim() || '(?)' });
        continue;
      }
      const origId = cand._origId;
      delete cand._origId;
      const hasOrig = origId !== undefined && origId !== null && origId !== '';
      const dup = importFindDuplicate(cand, clients, { contactsMayDiffer: Boolean(imp.sameNameSamePerson) });
      if (dup && imp.duplicateAction === 'overwrite') {
        const at = clients.indexOf(dup.client);
        record.changedClients.push(_impCopy(dup.client));
        clients[at] = Object.assign({}, dup.client, cand, { id: dup.client.id });
        if (hasOrig) links.set(origId, dup.client.id);
        results.updated += 1;
        continue;
      }
      if (dup && imp.duplicateAction !== 'keep_both') {
        if (hasOrig) links.set(origId, dup.client.id);
        results.skipped += 1;
        continue;
      }
      if (dup) {
        cand.name = _importFreeName(_impText(cand.name), clients);
        if (_impText(cand.email).trim() !== '') {
          cand.notes = _importAppendNote(cand.notes, 'Email: ' + cand.email);
          cand.email = '';
        }
      }
      const id = uid2();
      if (hasOrig) links.set(origId, id);
      record.addedClientIds.push(id);
      clients.push(Object.assign({ id }, cand));
      results.imported += 1;
    }
    if (onProgress) onProgress(total, total);

    const fileInvoices = Array.isArray(imp.parsedInvoices) ? imp.parsedInvoices : [];
    if (fileInvoices.length) {
      if (!Array.isArray(state.invoices)) state.invoices = [];
      const numbers = new Set();
      const importIds = new Set();
      for (const inv of state.invoices) {
        if (!inv || typeof inv !== 'object') continue;
        const n = _impText(inv.number).trim();
        if (n) numbers.add(n);
        if (inv._importId !== undefined && inv._importId !== null) importIds.add(String(inv._importId));
      }
      for (const src of fileInvoices) {
        if (!_impIsObject(src)) {
          results.invoicesSkipped += 1;
          continue;
        }
        const number = _impText(src.number).trim();
        const fileId = src.id === undefined || src.id === null ? null : String(src.id);
        if (!links.has(src.clientId) || (number && numbers.has(number)) || (!number && fileId !== null && importIds.has(fileId))) {
          results.invoicesSkipped += 1;
          continue;
        }
        const inv = _impCopy(src);
        inv.id = uid2();
        inv.clientId = links.get(src.clientId);
        if (fileId !== null) inv._importId = fileId;
        else delete inv._importId;
        if (inv.number !== undefined && inv.number !== null && typeof inv.number !== 'string') inv.number = String(inv.number);
        if (!inv.kind) inv.kind = 'invoice';
        if (!Array.isArray(inv.items)) inv.items = [];
        if (!inv.status) inv.status = inv.kind === 'credit_note' ? 'paid' : 'open';
        if (!inv.createdAt) inv.createdAt = new Date().toISOString();
        state.invoices.push(inv);
        record.addedInvoiceIds.push(inv.id);
        if (number) numbers.add(number);
        results.invoicesImported += 1;
      }
    }

    if (imp.applyConfig && _impIsObject(imp.parsedConfig)) {
      _undoTakeSnapshots(record, ['config']);
      const merged = Object.assign({}, state.config || {}, importConfigCopy(imp.parsedConfig));
      for (const k of ['bizPrivKey', 'bizPrivKeyJwk', 'bizPrivKeyEnc', 'bizKey']) delete merged[k];
      let priv = null;
      try {
        priv = await importFilePrivateKey(imp.parsedConfig, passphrase);
      } catch (e) {
        keyNotes.push(['err', t('import.key_migrate_failed') + ': ' + (e && e.message ? e.message : String(e))]);
      }
      delete merged.bizKeyEnc;
      if (priv) {
        try {
          merged.bizKeyEnc = await _encryptKey(priv);
          keyNotes.push(['ok', t('import.key_migrated_ok')]);
        } catch (e) {
          delete merged.bizKeyEnc;
          keyNotes.push(['err', t('import.key_migrate_failed') + ': ' + (e && e.message ? e.message : String(e))]);
        }
      }
      // The keys the company signed with before stay its own.
      if (state.config) keepEarlierKeys(merged, state.config);
      state.config = merged;
      results.configApplied = true;

      const acc = imp.parsedAccounting;
      if (_impIsObject(acc)) {
        _undoTakeSnapshots(record, ['accounting']);
        if (Array.isArray(acc.accounts)) state.accounts = _impCopy(acc.accounts);
        if (Array.isArray(acc.journal)) state.journal = _impCopy(acc.journal);
        if (Object.prototype.hasOwnProperty.call(acc, 'openings')) state.openings = acc.openings ? _impCopy(acc.openings) : null;
        if (_impIsObject(acc.budget)) state.budget = _impCopy(acc.budget);
        if (_impIsObject(acc.journalMeta)) state.journalMeta = _impCopy(acc.journalMeta);
      }
    }

    const fileServices = Array.isArray(imp.parsedServices) ? imp.parsedServices : [];
    if (imp.applyServices && fileServices.length) {
      _undoTakeSnapshots(record, ['services']);
      if (!Array.isArray(state.services)) state.services = [];
      for (const src of fileServices) {
        if (!_impIsObject(src)) continue;
        const svc = _impCopy(src);
        if (svc.id === undefined || svc.id === null || svc.id === '') svc.id = uid2();
        const at = state.services.findIndex((s) => s && s.id === svc.id);
        if (at >= 0) state.services[at] = svc;
        else state.services.push(svc);
      }
    }

    normalizeData();
    await _saveLastImportBackup(record);
  } catch (e) {
    _importPutBack(tx);
    throw e;
  }
  saveState();
  for (const [kind, msg] of keyNotes) toast(msg, kind);
  return results;
}
