// Turning the stored vault text into `state`, and bringing data written by
// older versions, imports and hand-edited files into the current shape.
//
// Loading never mistakes damaged or unreadable data for a new installation:
// first-run setup saves at once and would overwrite whatever is left.

import { DEFAULT_VAT_RATE, INVOICE_VAT_RATES, VAT_RATES, VAT_RATE_MOVES, round2 } from '../base/primitives.js';
import { VAULT_FIELDS, _STATE_BLOCKS, _STATE_COLLECTIONS, emptyVaultInto, vaultFieldValue, vaultRecordMisfit } from '../base/vault-schema.js';
import { featureApi } from './features.js';
import { _deviceIdPrefix, uid2 } from './helpers.js';
import { state } from './state.js';
import { _saveEnqueue } from './save-queue.js';
import { _vaultIsEnvelope, _vaultKey, storage, vaultStorage } from './vault-storage.js';
import { cleanBrandFields } from './brand-rules.js';
import { I18N } from 'generated:i18n-tables';

const _NORM_SERVICE_UNITS = ['h', 'pz', 'gg', 'mese', 'forfait', 'km', 'm', 'kg', 'l', '%'];
const _NORM_TRANSIENT = [
  '_svcEdit',
  '_svcPickerOpen',
  '_svcPickQuery',
  '_svcPickListH',
  '_camtModal',
  '_confirm',
  '_tutorial',
  '_lastImportBackup',
  '_saveFailed',
];

function _loadIsObject(v) {
  return v !== null && typeof v === 'object' && !Array.isArray(v);
}

// The data fields as an empty vault.
function _loadEmptyData() {
  emptyVaultInto(state);
}

export function _adoptVaultData(d) {
  // A text that parses to anything but an object is as damaged as a field of
  // the wrong kind: taking it for an empty vault would let a save replace it.
  if (!_loadIsObject(d) || vaultRecordMisfit(d)) throw new Error('vault data type corruption');
  for (const field of VAULT_FIELDS) state[field] = vaultFieldValue(field, d[field]);
}

// Parses, adopts and normalises one plain vault text; raises on any failure.
function _loadAdoptText(text) {
  _loadAdoptParsed(JSON.parse(text));
}

function _loadAdoptParsed(d) {
  _adoptVaultData(d);
  normalizeData();
}

// A vault text parsed once: { value } or { error }. The start reads the
// envelope mark and the data from the same parse, since a large vault
// takes a while to parse.
function _loadParse(text) {
  try {
    return { value: JSON.parse(text) };
  } catch (error) {
    return { error };
  }
}

// Whether a parsed text is an encrypted envelope, by the mark the crypto
// module's own test reads.
function _loadIsEnvelopeValue(v) {
  return _loadIsObject(v) && v.__enc === 1;
}

// A step of loading on the page's performance timeline, for the
// benchmarks: tarnel:read (the text in hand), tarnel:parsed.
function _loadMark(step) {
  try {
    performance.mark('tarnel:' + step);
  } catch (_) {
    /* no timeline: nothing to mark */
  }
}

// The interface language: the stored choice, else the browser's, else what
// the state already holds.
function _loadLanguage() {
  const known = (code) => I18N && typeof code === 'string' && Object.prototype.hasOwnProperty.call(I18N, code);
  const stored = storage.get(_vaultKey('lang'));
  if (known(stored)) {
    state.lang = stored;
  } else {
    let nav = '';
    try {
      nav = String(navigator.language || '')
        .slice(0, 2)
        .toLowerCase();
    } catch (_) {
      nav = '';
    }
    if (known(nav)) state.lang = nav;
  }
  try {
    document.documentElement.lang = state.lang;
  } catch (_) {
    // No document (never in the page).
  }
}

// Writes a rescued copy back as the primary, in order with every save of
// this window.
export function _loadWriteBack(text) {
  try {
    _saveEnqueue(() => vaultStorage.write(text));
  } catch (_) {
    // A later save writes the primary anyway.
  }
}

// Loads the vault into the state, then removes what interrupted writes
// left. With { tidyLater: true } the removal is left to the caller and
// returned as a job: the start runs it after its first screen, in order
// with the saves of the window. With { tidy: false } nothing is removed:
// a print window only reads, while the main window may be writing a
// temporary file that looks like a leftover.
export async function loadState({ tidyLater = false, tidy: tidyAtAll = true } = {}) {
  await _loadStateFromStorage();
  if (!tidyAtAll) return undefined;
  const vaultInHand = !state._corruptDataDetected;
  const tidy = () => _loadTidyTemps(vaultInHand);
  if (tidyLater) return tidy;
  await tidy();
  return undefined;
}

// Interrupted writes leave temporary files, the disk backups' among them;
// once a vault is in hand they hold nothing that is needed. With damaged
// data they stay, as everything else on disk does.
async function _loadTidyTemps(vaultInHand) {
  if (!vaultInHand) return;
  try {
    await vaultStorage.removeStrayTemps();
  } catch (_) {
    // Tried again at the next start.
  }
  try {
    await featureApi('backup').removeStrayBackupTemps();
  } catch (_) {
    // Tried again after the next backup and at the next start.
  }
}

async function _loadStateFromStorage() {
  _loadLanguage();
  const text = await vaultStorage.read();
  _loadMark('read');

  // The mirror was the source: the file exists from this start on.
  if (text && vaultStorage.available() && !vaultStorage._diskMode && !vaultStorage._readError) {
    try {
      if (!(await vaultStorage.write(text))) console.error('[vault] boot migration failed');
    } catch (e) {
      console.error('[vault] boot migration failed', e);
    }
  }

  if (!text) {
    if (vaultStorage._readError || (vaultStorage.available() && storage.get(_vaultKey('ondisk')))) {
      state._corruptDataDetected = true;
    }
    return;
  }

  const parsed = _loadParse(text);
  _loadMark('parsed');
  if (!parsed.error && _loadIsEnvelopeValue(parsed.value)) {
    state.isEncrypted = true;
    state.locked = true;
    return;
  }

  try {
    if (parsed.error) throw parsed.error;
    _loadAdoptParsed(parsed.value);
    return;
  } catch (e) {
    console.error('Parse failed', e);
  }

  if (!storage.get(_vaultKey('corrupt'))) storage.set(_vaultKey('corrupt'), text);
  // The damaged file is kept as vault.corrupt.json only: the write-back of a
  // rescued copy must not turn it into vault.json.bak over the previous
  // generation.
  if (vaultStorage._onDisk) vaultStorage._primaryDamaged = true;
  vaultStorage.quarantine(text);
  _loadEmptyData();

  const candidates = await vaultStorage.readCandidatesOrNone(text);
  for (const c of candidates) {
    if (_vaultIsEnvelope(c.content)) {
      state.isEncrypted = true;
      state.locked = true;
      vaultStorage._cache = c.content;
      _loadWriteBack(c.content);
      console.warn('[vault] the primary copy is damaged; opening the encrypted copy from ' + c.src);
      state._autoRecovered = true;
      return;
    }
    try {
      _loadAdoptText(c.content);
      _loadWriteBack(c.content);
      state._autoRecovered = true;
      console.warn('[vault] the primary copy is damaged; recovered from ' + c.src);
      return;
    } catch (e) {
      console.warn('[vault] rescue candidate ' + c.src + ' unusable', e);
      _loadEmptyData();
    }
  }
  _loadEmptyData();
  state._corruptDataDetected = true;
}

// ---- normalisation

// Field types as the normalisation reads them. A value of the wrong type
// (an object or a list where text or a number belongs, a text that is no
// number, a flag where text belongs) counts as absent for its own field
// only: one odd value never makes the whole vault unreadable.

// Text, or a finite number read as its digits, as every reader of the
// program reads it.
function _normIsText(v) {
  return typeof v === 'string' || (typeof v === 'number' && Number.isFinite(v));
}

// A finite number, or a text that reads as one; anything else is NaN.
function _normNumeric(v) {
  if (typeof v === 'number') return v;
  if (typeof v === 'string' && v.trim() !== '') return Number(v);
  return NaN;
}

// A yes-or-no field: an object or a list is no answer.
function _normIsFlag(v) {
  return v === undefined || v === null || typeof v !== 'object';
}

function _normText(v, max) {
  return (_normIsText(v) ? String(v) : '').slice(0, max);
}

// Empty for an absent or odd value.
function _normTextOrEmpty(v) {
  return _normIsText(v) ? String(v) : '';
}

// Four (or n) random base-36 characters.
function _normRandom36(n) {
  let out = '';
  while (out.length < n) out += Math.random().toString(36).slice(2);
  return out.slice(0, n);
}

function _normConfig(cfg) {
  const isNumber = (v) => Number.isFinite(_normNumeric(v));
  if (!_normIsText(cfg.creditPrefix)) cfg.creditPrefix = 'NC';
  if (!isNumber(cfg.nextCreditNumber)) cfg.nextCreditNumber = 1;
  if (!isNumber(cfg.backupReminderDays)) cfg.backupReminderDays = 7;
  if (!_normIsText(cfg.brandColor)) cfg.brandColor = '#0e0e0c';
  if (cfg.lockEnabled == null || !_normIsFlag(cfg.lockEnabled)) cfg.lockEnabled = false;
  cfg.notesPosition = cfg.notesPosition === 'top' ? 'top' : 'bottom';
  if (!_normIsText(cfg.lockPinHash)) cfg.lockPinHash = '';
  if (!isNumber(cfg.lockMinutes)) cfg.lockMinutes = 15;

  // Profiles older than the envelope presets keep their free layout; a
  // preset is named by its text.
  if (typeof cfg.postalLayout !== 'string') cfg.postalLayout = 'none';
  const pl = window.Tarnel && window.Tarnel.PostalLayout;
  if (pl) {
    cfg.postalLayout = pl.normalizeLayout(cfg.postalLayout);
    cfg.postalOffsetX = pl.clampOffset(cfg.postalOffsetX);
    cfg.postalOffsetY = pl.clampOffset(cfg.postalOffsetY);
  } else {
    cfg.postalLayout = 'none';
    cfg.postalOffsetX = 0;
    cfg.postalOffsetY = 0;
  }
}

function _normService(s) {
  if (_normTextOrEmpty(s.id) === '') {
    s.id = 'svc_' + Date.now().toString(36) + _normRandom36(4);
  }
  s.name = _normText(s.name, 120);
  const code = _normText(s.code, Infinity).trim().slice(0, 40);
  if (code) s.code = code;
  else delete s.code;
  s.description = _normText(s.description, 500);
  s.category = _normText(s.category, 60);
  let price = _normNumeric(s.unitPrice);
  if (!Number.isFinite(price) || price < 0) price = 0;
  s.unitPrice = round2(price);
  // Service prices are for future invoices: the rates valid until the end
  // of 2023 move to today's.
  let vat = _normNumeric(s.vat);
  if (Object.prototype.hasOwnProperty.call(VAT_RATE_MOVES, String(vat))) vat = VAT_RATE_MOVES[vat];
  if (!VAT_RATES.includes(vat)) vat = DEFAULT_VAT_RATE;
  s.vat = vat;
  if (!_NORM_SERVICE_UNITS.includes(s.unit)) s.unit = 'h';
  if (s.currency !== 'CHF' && s.currency !== 'EUR') s.currency = 'CHF';
  s.archived = _normIsFlag(s.archived) ? Boolean(s.archived) : false;
}

function _normLineRate(v, fallback) {
  if (!_normIsText(v) || v === '') return fallback;
  const n = Number(String(v).replace(',', '.'));
  if (!Number.isFinite(n)) return fallback;
  if (INVOICE_VAT_RATES.includes(n)) return n;
  return n >= 0 && n <= 100 ? n : fallback;
}

function _normNumber(v) {
  const n = _normNumeric(v);
  return Number.isFinite(n) ? n : 0;
}

function _normInvoice(inv, cfg) {
  const number = _normTextOrEmpty(inv.number);
  if (typeof inv.kind !== 'string' || inv.kind === '') {
    const prefix = (cfg && _normTextOrEmpty(cfg.creditPrefix)) || 'NC';
    inv.kind = number.startsWith(prefix + '-') ? 'credit_note' : 'invoice';
  }
  // Every number already in the vault circulated in payment references.
  if (inv._issuedNumber !== undefined && inv._issuedNumber !== null && !_normIsText(inv._issuedNumber)) {
    delete inv._issuedNumber;
  }
  const hasIssued = _normTextOrEmpty(inv._issuedNumber) !== '';
  if (number !== '' && inv._numberProvisional !== true && !hasIssued) inv._issuedNumber = number;

  if (!Array.isArray(inv.items)) return;
  let fallback = DEFAULT_VAT_RATE;
  const own = _normNumeric(inv.vatRate);
  const prof = cfg ? _normNumeric(cfg.vatRate) : NaN;
  if (Number.isFinite(own)) fallback = own;
  else if (Number.isFinite(prof)) fallback = prof;
  for (const line of inv.items) {
    if (!_loadIsObject(line)) continue;
    // An issued document keeps the rate of its day.
    line.vatRate = _normLineRate(line.vatRate, fallback);
    line.qty = _normNumber(line.qty);
    line.price = _normNumber(line.price);
    if (line.discountPct !== undefined) {
      const d = _normNumeric(line.discountPct);
      if (!Number.isFinite(d) || d <= 0) delete line.discountPct;
      else line.discountPct = Math.min(d, 100);
    }
    if (line.code !== undefined) {
      const code = _normText(line.code, Infinity).trim().slice(0, 40);
      if (code) line.code = code;
      else delete line.code;
    }
  }
}

// Repairs two list entries that are one object (an edit of one changed
// both) and two records that share an id.
function _desaliasarColeccion(arr, nombre) {
  const result = { alias: 0, ids: 0 };
  if (!Array.isArray(arr)) return result;
  const seenObjects = new Set();
  const seenIds = new Set();
  for (let i = 0; i < arr.length; i++) {
    let el = arr[i];
    if (!el || typeof el !== 'object') continue;
    if (seenObjects.has(el)) {
      let copy;
      try {
        copy = JSON.parse(JSON.stringify(el));
      } catch (_) {
        copy = { ...el };
      }
      arr[i] = copy;
      el = copy;
      result.alias += 1;
    }
    seenObjects.add(el);
    const id = _normTextOrEmpty(el.id);
    if (id === '' || seenIds.has(id)) {
      el.id = uid2();
      result.ids += 1;
    }
    seenIds.add(String(el.id));
  }
  if (result.alias || result.ids) {
    console.warn('[integridad] ' + nombre + ': alias ' + result.alias + ', ids ' + result.ids);
  }
  return result;
}

// Milliseconds of a creation time, the same on every device: a date alone is
// midnight UTC, and so is a date-time written without a zone.
function _normSeedMillis(v) {
  if (typeof v === 'number') return Number.isFinite(v) && v > 0 ? Math.floor(v) : NaN;
  if (typeof v !== 'string' || v.trim() === '') return NaN;
  let s = v.trim();
  if (/^\d{4}-\d{2}-\d{2}$/.test(s)) s += 'T00:00:00Z';
  else if (/^\d{4}-\d{2}-\d{2}[T ]\d{2}:\d{2}(:\d{2}(\.\d+)?)?$/.test(s)) s = s.replace(' ', 'T') + 'Z';
  const ms = Date.parse(s);
  return Number.isFinite(ms) && ms > 0 ? Math.floor(ms) : NaN;
}

function _normSeedSync() {
  let by = '';
  try {
    by = _deviceIdPrefix();
  } catch (_) {
    by = '';
  }
  if (!by) by = 'migrated';
  if (Array.isArray(state.accounts)) {
    for (const a of state.accounts) {
      if (!_loadIsObject(a)) continue;
      const number = _normTextOrEmpty(a.number);
      if (_normTextOrEmpty(a.id) === '' && number !== '') a.id = 'acct-' + number;
    }
  }
  for (const coll of _STATE_COLLECTIONS) {
    if (!Array.isArray(state[coll])) continue;
    for (const rec of state[coll]) {
      if (!_loadIsObject(rec) || rec._sync !== undefined) continue;
      let seed = NaN;
      for (const f of ['createdAt', 'created_at', 'updated_at']) {
        seed = _normSeedMillis(rec[f]);
        if (Number.isFinite(seed)) break;
      }
      // A low baseline, the same everywhere: any real later edit wins.
      rec._sync = { rev: (Number.isFinite(seed) ? seed : 1) + '.0', by, deleted: null };
    }
  }
  if (!Array.isArray(state._tombstones)) state._tombstones = [];
  if (!_loadIsObject(state._rev)) state._rev = {};
  for (const block of _STATE_BLOCKS) {
    if (!state._rev[block] || !_normIsText(state._rev[block])) state._rev[block] = '1.0';
  }
}

export function normalizeData() {
  const cfg = _loadIsObject(state.config) ? state.config : null;
  if (cfg) {
    _normConfig(cfg);
    // Whatever brought the configuration (a restore, the sync, an edited
    // file), its logo and brand colour meet the rules of the upload.
    const refused = cleanBrandFields(cfg);
    if (refused.length) console.warn('[load] refused from the configuration: ' + refused.join(', '));
  }

  if (Array.isArray(state.services)) {
    state.services = state.services.filter(_loadIsObject);
    for (const s of state.services) _normService(s);
  }

  if (Array.isArray(state.invoices)) {
    for (const inv of state.invoices) {
      if (_loadIsObject(inv)) _normInvoice(inv, cfg);
    }
  }

  _desaliasarColeccion(state.invoices, 'invoices');
  _desaliasarColeccion(state.clients, 'clients');
  _desaliasarColeccion(state.services, 'services');

  if (!Array.isArray(state.services)) state.services = [];
  if (!Array.isArray(state.accounts)) state.accounts = [];
  if (!Array.isArray(state.journal)) state.journal = [];
  if (state.openings === undefined) state.openings = null;
  if (!_loadIsObject(state.budget)) state.budget = {};
  if (!_loadIsObject(state.journalMeta)) state.journalMeta = { seq: 0, reg: {} };
  if (cfg && !_loadIsObject(cfg.accounting)) {
    cfg.accounting = {
      enabled: false,
      accounts: { bank: '1020', receivables: '1100', revenue: '3400', vatDue: '2200' },
    };
  }

  _normSeedSync();

  for (const k of _NORM_TRANSIENT) delete state[k];
}
