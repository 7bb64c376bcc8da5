// Services catalogue: the services and articles the business bills again and
// again, kept in state.services. This module holds the records; it hands on
// the workbook (.xlsx) reader that the catalogue import uses
// (services-workbook.js) and the catalogue's string table
// (services-strings.js), so that the page finds them all here.
//
// Pure: every operation takes the state (or a list) and returns a result;
// saving, tombstones and rendering belong to the callers. Nothing here
// throws for bad input.
import { round2, VAT_RATES, DEFAULT_VAT_RATE } from '../../base/primitives.js';
import { isObject, text } from './services-text.js';

// ---- record limits

const MAX_NAME = 120;
const MAX_DESC = 500;
const MAX_PRICE = 1000000;
const MAX_CATEGORY = 40;
const MAX_CODE = 40;
const PICKER_MAX_ROWS = 60;

// Hours, pieces, days, months, flat fee, kilometres, metres, kilograms,
// litres, percent.
const UNITS = Object.freeze(['h', 'pz', 'gg', 'mese', 'forfait', 'km', 'm', 'kg', 'l', '%']);
const CURRENCIES = Object.freeze(['CHF', 'EUR']);

// The text key of each unit's name: the stored code stays the same in
// every language, the screens show the name in the user's.
const UNIT_LABEL_KEYS = Object.freeze({
  h: 'svc.unit_h',
  pz: 'svc.unit_pz',
  gg: 'svc.unit_gg',
  mese: 'svc.unit_mese',
  forfait: 'svc.unit_forfait',
  km: 'svc.unit_km',
  m: 'svc.unit_m',
  kg: 'svc.unit_kg',
  l: 'svc.unit_l',
  '%': 'svc.unit_pct',
});

const CONTROL_CHARS = /[\u0000-\u001F\u007F]/;

// The name of `unit` through the translation `t`; the code itself for a
// unit without a name or a translation that has none.
function unitLabel(t, unit) {
  const code = text(unit);
  const key = Object.hasOwn(UNIT_LABEL_KEYS, code) ? UNIT_LABEL_KEYS[code] : null;
  const name = key && typeof t === 'function' ? t(key) : null;
  return typeof name === 'string' && name.trim() !== '' && name !== key ? name : code;
}

// A number from a number or a non-blank numeric text; anything else is NaN.
function toNumber(v) {
  if (typeof v === 'number') return v;
  if (typeof v === 'string' && v.trim() !== '') return Number(v);
  return NaN;
}

function lengthMessage(max) {
  return 'max ' + max + ' chars';
}

// ---- validation

// Checks the nine fields of a draft; the first failing check of each field
// gives its message, and every field is checked.
function validateService(draft) {
  const d = isObject(draft) ? draft : {};
  const errors = {};
  const missing = (k) => d[k] === undefined || d[k] === null;

  const name = text(d.name).trim();
  if (name === '') errors.name = 'required';
  else if (name.length > MAX_NAME) errors.name = lengthMessage(MAX_NAME);
  else if (CONTROL_CHARS.test(name)) errors.name = 'control chars not allowed';

  const description = text(d.description).trim();
  if (description.length > MAX_DESC) errors.description = lengthMessage(MAX_DESC);

  const unitPrice = toNumber(d.unitPrice);
  if (!Number.isFinite(unitPrice)) errors.unitPrice = 'not a number';
  else if (unitPrice < 0) errors.unitPrice = 'must be >= 0';
  else if (unitPrice > MAX_PRICE) errors.unitPrice = 'max ' + MAX_PRICE;
  else if (round2(unitPrice) !== unitPrice) errors.unitPrice = 'max 2 decimals';

  const unit = missing('unit') ? 'h' : d.unit;
  if (!UNITS.includes(unit)) errors.unit = 'invalid unit';

  const vat = missing('vat') ? DEFAULT_VAT_RATE : toNumber(d.vat);
  if (!VAT_RATES.includes(vat)) errors.vat = 'invalid VAT rate';

  const currency = missing('currency') ? 'CHF' : d.currency;
  if (!CURRENCIES.includes(currency)) errors.currency = 'must be CHF or EUR';

  const category = text(d.category).trim();
  if (category.length > MAX_CATEGORY) errors.category = lengthMessage(MAX_CATEGORY);
  else if (CONTROL_CHARS.test(category)) errors.category = 'control chars not allowed';

  const code = text(d.code).trim();
  if (code.length > MAX_CODE) errors.code = lengthMessage(MAX_CODE);
  else if (CONTROL_CHARS.test(code)) errors.code = 'control chars not allowed';

  if (Object.keys(errors).length) return { ok: false, errors };
  return {
    ok: true,
    value: { name, description, unitPrice: unitPrice === 0 ? 0 : unitPrice, unit, vat, currency, category, code, archived: !!d.archived },
  };
}

// ---- identity

// "c:" and the code when there is one, else "n:" and the name; trimmed and
// lower-cased, so two articles with one name but different codes differ.
function serviceKey(s) {
  const o = isObject(s) ? s : {};
  const code = text(o.code).trim().toLowerCase();
  if (code !== '') return 'c:' + code;
  return 'n:' + text(o.name).trim().toLowerCase();
}

// The counter keeps ids distinct when a bulk import creates many services in
// the same millisecond: 1 … 999,999, then 0 again.
let idCounter = 0;

function nextServiceId() {
  idCounter = (idCounter + 1) % 1000000;
  const random = Math.random().toString(36).slice(2, 6).padEnd(4, '0');
  return 'svc_' + Date.now().toString(36) + idCounter.toString(36) + random;
}

function servicesOf(state) {
  return isObject(state) && Array.isArray(state.services) ? state.services : [];
}

function clashErrors(value) {
  return value.code !== '' ? { code: 'already exists' } : { name: 'already exists' };
}

// ---- create, update, delete, look up

// `keys`, when given, is the set of keys already in use; a bulk import builds
// it once and passes it to every call, so the import stays linear.
function createService(state, draft, keys) {
  if (!isObject(state)) return { ok: false, errors: { _: 'not found' } };
  const checked = validateService(draft);
  if (!checked.ok) return checked;
  const value = checked.value;
  const key = serviceKey(value);
  const useSet = keys instanceof Set;
  const clash = useSet ? keys.has(key) : servicesOf(state).some((s) => serviceKey(s) === key);
  if (clash) return { ok: false, errors: clashErrors(value) };
  if (useSet) keys.add(key);
  const record = { id: nextServiceId(), createdAt: new Date().toISOString(), ...value };
  if (!Array.isArray(state.services)) state.services = [];
  state.services.push(record);
  return { ok: true, value: record };
}

// An edit never un-archives: without `archived` in the draft the current
// value stays. id, createdAt and _sync survive the overlay.
function updateService(state, id, draft) {
  const list = servicesOf(state);
  const current = list.find((s) => isObject(s) && s.id === id);
  if (!current) return { ok: false, errors: { _: 'not found' } };
  const d = isObject(draft) ? draft : {};
  const input = d.archived === undefined ? { ...d, archived: !!current.archived } : d;
  const checked = validateService(input);
  if (!checked.ok) return checked;
  const value = checked.value;
  const key = serviceKey(value);
  if (list.some((s) => s !== current && isObject(s) && s.id !== id && serviceKey(s) === key)) {
    return { ok: false, errors: clashErrors(value) };
  }
  Object.assign(current, value, { updatedAt: new Date().toISOString() });
  return { ok: true, value: current };
}

// Removes every service with the id; the tombstone and the save are the
// caller's.
function deleteService(state, id) {
  const list = servicesOf(state);
  const kept = list.filter((s) => !(isObject(s) && s.id === id));
  if (kept.length === list.length) return { ok: false };
  state.services = kept;
  return { ok: true };
}

function getService(state, id) {
  return servicesOf(state).find((s) => isObject(s) && s.id === id) || null;
}

function findServiceByKey(state, key) {
  return servicesOf(state).find((s) => isObject(s) && serviceKey(s) === key) || null;
}

// ---- queries

// Sort key that ignores case and accents.
function foldKey(v) {
  return text(v)
    .normalize('NFD')
    .replace(/[\u0300-\u036f]/g, '')
    .toLowerCase();
}

function compareFolded(a, b) {
  const fa = foldKey(a);
  const fb = foldKey(b);
  if (fa !== fb) return fa < fb ? -1 : 1;
  const ra = text(a);
  const rb = text(b);
  return ra === rb ? 0 : ra < rb ? -1 : 1;
}

function categoryOf(s) {
  return text(s.category).trim();
}

// Categories exist only through the services that use them.
function listCategories(state) {
  const seen = new Set();
  for (const s of servicesOf(state)) {
    if (!isObject(s)) continue;
    const c = categoryOf(s);
    if (c !== '') seen.add(c);
  }
  return [...seen].sort(compareFolded);
}

// A new list: archived services out unless asked for, the category and the
// query applied, then sorted.
function filterServices(list, filter) {
  const f = isObject(filter) ? filter : {};
  const category = f.category === undefined || f.category === null || f.category === '' ? 'all' : f.category;
  const query = text(f.query).trim().toLowerCase();
  let out = (Array.isArray(list) ? list : []).filter(isObject);
  if (!f.includeArchived) out = out.filter((s) => !s.archived);
  if (category === '__uncat__') out = out.filter((s) => categoryOf(s) === '');
  else if (category !== 'all') out = out.filter((s) => categoryOf(s) === category);
  if (query !== '') {
    out = out.filter((s) => [s.name, s.code, s.description, s.category].some((v) => text(v).toLowerCase().includes(query)));
  }
  const price = (s) => {
    const v = Number(s.unitPrice);
    return Number.isFinite(v) ? v : 0;
  };
  const byName = (a, b) => compareFolded(a.name, b.name);
  switch (f.sortBy) {
    case 'price-asc':
      return out.sort((a, b) => price(a) - price(b));
    case 'price-desc':
      return out.sort((a, b) => price(b) - price(a));
    case 'recent':
      return out.sort((a, b) => {
        const ca = text(a.createdAt);
        const cb = text(b.createdAt);
        return ca === cb ? 0 : ca < cb ? 1 : -1;
      });
    case 'category':
      return out.sort((a, b) => {
        const ca = categoryOf(a);
        const cb = categoryOf(b);
        if ((ca === '') !== (cb === '')) return ca === '' ? 1 : -1;
        return compareFolded(ca, cb) || byName(a, b);
      });
    default:
      return out.sort(byName);
  }
}

// Documents (invoices, credit notes, templates) with at least one line
// written from the service: its name alone, or the name, " — " and more.
function serviceUsageCount(state, service) {
  const name = isObject(service) ? text(service.name) : '';
  if (name.trim() === '') return 0;
  const prefix = name + ' — ';
  const invoices = isObject(state) && Array.isArray(state.invoices) ? state.invoices : [];
  let n = 0;
  for (const inv of invoices) {
    if (!isObject(inv) || !Array.isArray(inv.items)) continue;
    const used = inv.items.some((line) => {
      const d = isObject(line) ? line.description : undefined;
      return typeof d === 'string' && (d === name || d.startsWith(prefix));
    });
    if (used) n++;
  }
  return n;
}

// The catalogue's record module: the bootstrap merges these with its screens
// and its import into window.Tarnel.Services; the sibling modules build on
// them.
export {
  MAX_NAME,
  MAX_DESC,
  MAX_PRICE,
  MAX_CATEGORY,
  MAX_CODE,
  PICKER_MAX_ROWS,
  UNITS,
  UNIT_LABEL_KEYS,
  CURRENCIES,
  VAT_RATES,
  validateService,
  createService,
  updateService,
  deleteService,
  getService,
  findServiceByKey,
  serviceKey,
  listCategories,
  filterServices,
  serviceUsageCount,
  unitLabel,
  compareFolded,
  foldKey,
  nextServiceId as _nextServiceId,
};

// The workbook reader and the string table, handed on as they are.
export * from './services-workbook.js';
export { I18N } from './services-strings.js';
