// Services catalogue: the services and articles the business bills again and
// again, kept in state.services, and the workbook (.xlsx) reader that the
// catalogue import uses.
//
// Pure: every operation takes the state (or a list, or bytes) and returns a
// result; saving, tombstones and rendering belong to the callers. Nothing
// here throws for bad input; the workbook reader rejects with an error that
// carries a short code. The only platform services used are the raw-deflate
// DecompressionStream and TextDecoder, looked up when a workbook is read.
import { round2, VAT_RATES, DEFAULT_VAT_RATE } from './primitives.js';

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

function isObject(v) {
  return v !== null && typeof v === 'object';
}

function text(v) {
  return v === undefined || v === null ? '' : String(v);
}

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
  return text(v).normalize('NFD').replace(/[\u0300-\u036f]/g, '').toLowerCase();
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
    out = out.filter((s) => [s.name, s.code, s.description, s.category]
      .some((v) => text(v).toLowerCase().includes(query)));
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

// ---- workbook reader
//
// Opens the ZIP container of an .xlsx workbook and returns its first
// worksheet as rows of cells (texts, and numbers for number cells). The
// workbook comes from outside: every count and size read from it is
// capped, decompression is streamed and stopped at the cap, and element
// scanning never backtracks, so a small crafted file can neither exhaust
// memory nor hang the window.

const XLSX_MAX_ENTRADAS = 4096;
const XLSX_MAX_XML = 48 * 1024 * 1024;
const XLSX_MAX_COL = 16384;
const XLSX_MAX_COL_UTIL = 512;
const XLSX_MAX_FILAS = 200000;
// Rows times width after padding: beyond this the result itself would be a
// memory hazard, however small the file.
const XLSX_MAX_CELDAS = 5000000;
const EOCD_SEARCH = 66000;
const MAX_CELLS_SCANNED = 4 * XLSX_MAX_COL_UTIL;
const MAX_VALUES_SCANNED = 4;
const MAX_SHARED_STRINGS = 1000000;
const MAX_SHEETS_SCANNED = 1000;
const MAX_RELS_SCANNED = 10000;
// Compressed bytes handed to the inflater per step: the output of one step
// stays bounded even at deflate's highest ratio.
const INFLATE_STEP = 4096;

const SIG_EOCD = 0x06054b50;
const SIG_CENTRAL = 0x02014b50;
const SIG_LOCAL = 0x04034b50;

function xlsxError(code) {
  const e = new Error(code);
  e.code = code;
  return e;
}

function toBytes(bytes) {
  if (bytes instanceof Uint8Array) return bytes;
  if (bytes instanceof ArrayBuffer) return new Uint8Array(bytes);
  if (ArrayBuffer.isView(bytes)) return new Uint8Array(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  return new Uint8Array(0);
}

// "PK" followed by 3, 5 or 7: a local header, an empty archive or a spanned
// one.
function esZip(bytes) {
  const b = toBytes(bytes);
  return b.length > 4 && b[0] === 0x50 && b[1] === 0x4b && (b[2] === 3 || b[2] === 5 || b[2] === 7);
}

function entryName(raw) {
  try {
    return new TextDecoder('utf-8', { fatal: true }).decode(raw);
  } catch (_) {
    let s = '';
    for (let i = 0; i < raw.length; i++) s += String.fromCharCode(raw[i]);
    return s;
  }
}

// The central directory, as a map from lower-cased name to entry.
function readDirectory(b) {
  const dv = new DataView(b.buffer, b.byteOffset, b.byteLength);
  const len = b.length;
  let eocd = -1;
  const stop = Math.max(0, len - EOCD_SEARCH);
  for (let i = len - 22; i >= stop; i--) {
    if (dv.getUint32(i, true) === SIG_EOCD) {
      eocd = i;
      break;
    }
  }
  if (eocd < 0) throw xlsxError('zip_sin_directorio');
  const total = Math.min(dv.getUint16(eocd + 10, true), XLSX_MAX_ENTRADAS);
  let p = dv.getUint32(eocd + 16, true);
  const entries = new Map();
  for (let n = 0; n < total; n++) {
    if (p + 46 > len || dv.getUint32(p, true) !== SIG_CENTRAL) break;
    const method = dv.getUint16(p + 10, true);
    const size = dv.getUint32(p + 20, true);
    const nameLen = dv.getUint16(p + 28, true);
    const extraLen = dv.getUint16(p + 30, true);
    const commentLen = dv.getUint16(p + 32, true);
    const offset = dv.getUint32(p + 42, true);
    const name = entryName(b.subarray(p + 46, p + 46 + nameLen));
    if (offset + 30 <= len && size <= len) {
      const key = name.toLowerCase();
      if (!entries.has(key)) entries.set(key, { name, method, size, offset });
    }
    p += 46 + nameLen + extraLen + commentLen;
  }
  return entries;
}

// Inflates a raw deflate stream chunk by chunk; past the cap the stream is
// cancelled and the reading fails.
async function inflateText(data) {
  if (typeof DecompressionStream !== 'function') throw xlsxError('sin_decompression_stream');
  let pos = 0;
  const source = new ReadableStream({
    pull(controller) {
      if (pos >= data.length) {
        controller.close();
        return;
      }
      controller.enqueue(data.slice(pos, pos + INFLATE_STEP));
      pos += INFLATE_STEP;
    },
  });
  const reader = source.pipeThrough(new DecompressionStream('deflate-raw')).getReader();
  const decoder = new TextDecoder('utf-8');
  const parts = [];
  let total = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    total += value.length;
    if (total > XLSX_MAX_XML) {
      await reader.cancel().catch(() => {});
      throw xlsxError('xlsx_demasiado_grande');
    }
    parts.push(decoder.decode(value, { stream: true }));
  }
  parts.push(decoder.decode());
  return parts.join('');
}

async function readEntry(b, entry) {
  const dv = new DataView(b.buffer, b.byteOffset, b.byteLength);
  if (dv.getUint32(entry.offset, true) !== SIG_LOCAL) throw xlsxError('zip_cabecera');
  const start = entry.offset + 30 + dv.getUint16(entry.offset + 26, true) + dv.getUint16(entry.offset + 28, true);
  const end = Math.min(start + entry.size, b.length);
  if (start >= end) return '';
  const data = b.subarray(start, end);
  if (entry.method === 0) {
    if (data.length > XLSX_MAX_XML) throw xlsxError('xlsx_demasiado_grande');
    return new TextDecoder('utf-8').decode(data);
  }
  if (entry.method === 8) return inflateText(data);
  throw xlsxError('zip_metodo_' + entry.method);
}

// ---- XML scanning

const XML_ENTITY = /&(lt|gt|quot|apos);|&#([0-9]+);|&#x([0-9a-fA-F]+);/g;
const NAMED_ENTITIES = { lt: '<', gt: '>', quot: '"', apos: "'" };

// Character references to code points that do not exist (above U+10FFFF,
// or a surrogate) stay as they are written.
function codePointText(cp, literal) {
  if (!(cp <= 0x10ffff) || (cp >= 0xd800 && cp <= 0xdfff)) return literal;
  return String.fromCodePoint(cp);
}

// The named entities and character references, then &amp; last, so that
// "&amp;lt;" reads "&lt;".
function decodeEntities(s) {
  if (s.indexOf('&') < 0) return s;
  return s.replace(XML_ENTITY, (m, named, dec, hex) => {
    if (named) return NAMED_ENTITIES[named];
    return codePointText(dec !== undefined ? parseInt(dec, 10) : parseInt(hex, 16), m);
  }).replace(/&amp;/g, '&');
}

// Drops every "<…>"; an unclosed "<" drops the rest. One pass.
function stripTags(s) {
  if (s.indexOf('<') < 0) return s;
  let out = '';
  let i = 0;
  for (;;) {
    const lt = s.indexOf('<', i);
    if (lt < 0) return out + s.slice(i);
    out += s.slice(i, lt);
    const gt = s.indexOf('>', lt + 1);
    if (gt < 0) return out;
    i = gt + 1;
  }
}

function isNameEnd(ch) {
  return ch === ' ' || ch === '\t' || ch === '\n' || ch === '\r' || ch === '>' || ch === '/';
}

// Calls visit(attrs, body) for each element named `name` in xml, at most
// `limit` times; visit may return false to stop. Linear in the length of
// xml: the positions of the next opening and of the next closing tag are
// searched once and kept, so unclosed elements cost no rescans. An element
// whose closing tag is missing ends where the next one of its name begins.
function scanElements(xml, name, limit, visit) {
  const open = '<' + name;
  const close = '</' + name + '>';
  const findOpen = (from) => {
    let i = from;
    for (;;) {
      const at = xml.indexOf(open, i);
      if (at < 0) return -1;
      if (at + open.length >= xml.length || isNameEnd(xml[at + open.length])) return at;
      i = at + 1;
    }
  };
  let closeAt = -2; // -2: not searched yet; -1: none left
  let at = findOpen(0);
  let count = 0;
  while (at >= 0 && count < limit) {
    count++;
    const attrStart = at + open.length;
    const gt = xml.indexOf('>', attrStart);
    if (gt < 0) {
      visit(xml.slice(attrStart), '');
      return;
    }
    if (xml[gt - 1] === '/' && gt - 1 >= attrStart) {
      if (visit(xml.slice(attrStart, gt - 1), '') === false) return;
      at = findOpen(gt + 1);
      continue;
    }
    const next = findOpen(gt + 1);
    if (closeAt === -2 || (closeAt >= 0 && closeAt <= gt)) closeAt = xml.indexOf(close, gt + 1);
    let body;
    if (closeAt >= 0 && (next < 0 || closeAt < next)) {
      body = xml.slice(gt + 1, closeAt);
    } else {
      body = xml.slice(gt + 1, next < 0 ? xml.length : next);
    }
    if (visit(xml.slice(attrStart, gt), body) === false) return;
    at = next;
  }
}

// Attribute patterns, fixed per name; nothing from the file becomes part of
// a pattern.
const ATTR = {
  r: /(?:^|[ \t\r\n])r="([^"]*)"/,
  t: /(?:^|[ \t\r\n])t="([^"]*)"/,
  rid: /(?:^|[ \t\r\n])r:id="([^"]*)"/,
  id: /(?:^|[ \t\r\n])id="([^"]*)"/,
  Id: /(?:^|[ \t\r\n])Id="([^"]*)"/,
  Target: /(?:^|[ \t\r\n])Target="([^"]*)"/,
};

function attr(attrs, pattern) {
  const m = pattern.exec(attrs);
  return m ? m[1] : null;
}

// The texts of every t element, tags removed and entities decoded.
function runsText(body) {
  let out = '';
  scanElements(body, 't', Infinity, (_, inner) => {
    out += decodeEntities(stripTags(inner));
  });
  return out;
}

function readSharedStrings(xml) {
  const list = [];
  scanElements(xml, 'si', MAX_SHARED_STRINGS, (_, body) => {
    list.push(runsText(body));
  });
  return list;
}

// The worksheet's part name through the workbook relationships, or null.
async function sheetByRelationship(b, entries) {
  const wbEntry = entries.get('xl/workbook.xml');
  const relsEntry = entries.get('xl/_rels/workbook.xml.rels');
  if (!wbEntry || !relsEntry) return null;
  let rid = null;
  scanElements(await readEntry(b, wbEntry), 'sheet', MAX_SHEETS_SCANNED, (attrs) => {
    rid = attr(attrs, ATTR.rid);
    if (rid === null) rid = attr(attrs, ATTR.id);
    return rid === null;
  });
  if (rid === null) return null;
  let target = null;
  scanElements(await readEntry(b, relsEntry), 'Relationship', MAX_RELS_SCANNED, (attrs) => {
    if (attr(attrs, ATTR.Id) !== rid) return true;
    target = attr(attrs, ATTR.Target);
    return false;
  });
  if (target === null) return null;
  if (target.startsWith('/xl/')) target = target.slice(4);
  else if (target.startsWith('./')) target = target.slice(2);
  if (!target.startsWith('xl/')) target = 'xl/' + target;
  return target.toLowerCase();
}

async function findSheet(b, entries) {
  let name = null;
  try {
    name = await sheetByRelationship(b, entries);
  } catch (_) {
    // A broken workbook or relationships part: the first sheet by name.
  }
  if (name !== null && entries.has(name)) return entries.get(name);
  const candidates = [...entries.keys()].filter((k) => /^xl\/worksheets\/[^/]+\.xml$/.test(k)).sort();
  if (!candidates.length) throw xlsxError('xlsx_sin_hoja');
  return entries.get(candidates[0]);
}

// Column of a cell reference: its leading capital letters in base 26 (A = 1),
// minus one; null without letters.
function columnOf(ref) {
  const m = /^[A-Z]{1,7}/.exec(ref);
  if (!m) return null;
  let n = 0;
  for (let i = 0; i < m[0].length; i++) n = n * 26 + (m[0].charCodeAt(i) - 64);
  return n - 1;
}

// The value of a number cell as the file writes it.
const XLSX_NUMBER = /^[-+]?(?:\d+\.?\d*|\.\d+)(?:[eE][-+]?\d+)?$/;

function cellValue(attrs, body, shared) {
  const type = attr(attrs, ATTR.t) || 'n';
  if (type === 'inlineStr') return runsText(body);
  let raw = '';
  scanElements(body, 'v', MAX_VALUES_SCANNED, (_, inner) => {
    if (inner === '') return true;
    raw = decodeEntities(inner);
    return false;
  });
  if (type === 's') {
    if (!/^[0-9]+$/.test(raw.trim())) return '';
    const i = Number(raw.trim());
    return i < shared.length ? shared[i] : '';
  }
  if (type === 'b') return raw === '1' ? 'TRUE' : 'FALSE';
  // A number cell is a number: the file writes it with a point and no
  // grouping, so no separator is left to guess.
  if (type === 'n' && XLSX_NUMBER.test(raw.trim())) {
    const n = Number(raw.trim());
    if (Number.isFinite(n)) return n;
  }
  return raw;
}

function readRows(xml, shared) {
  const rows = [];
  let width = 0;
  scanElements(xml, 'row', XLSX_MAX_FILAS, (_, rowBody) => {
    const cells = [];
    let rowWidth = 0;
    let col = -1;
    scanElements(rowBody, 'c', MAX_CELLS_SCANNED, (attrs, body) => {
      const ref = attr(attrs, ATTR.r);
      const fromRef = ref === null ? null : columnOf(ref);
      if (fromRef === null) col += 1;
      else if (fromRef >= XLSX_MAX_COL) return true;
      else col = fromRef;
      if (col >= XLSX_MAX_COL_UTIL) return true;
      const value = cellValue(attrs, body, shared);
      if (value !== '') cells.push([col, value]);
      if ((typeof value === 'number' || value.trim() !== '') && col + 1 > rowWidth) rowWidth = col + 1;
      return true;
    });
    if (rowWidth > 0) {
      rows.push(cells);
      if (rowWidth > width) width = rowWidth;
    }
  });
  if (rows.length * width > XLSX_MAX_CELDAS) throw xlsxError('xlsx_demasiado_grande');
  return rows.map((cells) => {
    const row = new Array(width).fill('');
    for (const [c, v] of cells) if (c < width) row[c] = v;
    return row;
  });
}

// The first worksheet of a workbook as rows of one width (the widest column
// holding a non-blank value), blank rows left out: number cells as numbers,
// every other cell as text.
async function parseXlsxRows(bytes) {
  const b = toBytes(bytes);
  const entries = readDirectory(b);
  const sstEntry = entries.get('xl/sharedstrings.xml');
  const shared = sstEntry ? readSharedStrings(await readEntry(b, sstEntry)) : [];
  const sheet = await findSheet(b, entries);
  return readRows(await readEntry(b, sheet), shared);
}

// ---- strings

// The catalogue's texts, merged into the dictionary last, once the module has
// loaded; the common texts it repeats carry the same words as the base.
const I18N = {
  it: {
    'nav.services': 'Servizi',
    'common.cancel': 'Annulla',
    'common.save': 'Salva',
    'common.edit': 'Modifica',
    'common.delete': 'Elimina',
    'common.close': 'Chiudi',
    'svc.archive': 'Archivia',
    'svc.archived_tag': 'archiviato',
    'svc.cat_all': 'Tutte le categorie',
    'svc.cat_uncat': 'Senza categoria',
    'svc.col_name': 'Nome',
    'svc.col_price': 'Prezzo',
    'svc.col_unit': 'Unità',
    'svc.col_used': 'Usato',
    'svc.col_vat': 'IVA',
    'svc.confirm_delete': 'Eliminare questo servizio? L’operazione non può essere annullata.',
    'svc.created_at': 'Creato il',
    'svc.currency_mismatch': 'Il servizio è in {svc}, la fattura in {inv}: il prezzo viene inserito senza conversione. Controlla l’importo.',
    'svc.edit_title': 'Modifica servizio',
    'svc.empty_hint': 'Aggiungi i servizi e gli articoli che fatturi spesso: li inserirai in una fattura con un clic.',
    'svc.empty_title': 'Il catalogo è vuoto',
    'svc.f_category': 'Categoria',
    'svc.f_category_ph': 'es. Consulenza',
    'svc.f_code': 'Codice articolo',
    'svc.f_code_ph': 'es. CONS-01',
    'svc.f_currency': 'Valuta',
    'svc.f_description': 'Descrizione',
    'svc.f_description_ph': 'Dettagli che compaiono nella riga della fattura',
    'svc.f_name': 'Nome',
    'svc.f_name_ph': 'es. Consulenza oraria',
    'svc.f_unit': 'Unità',
    'svc.f_unit_price': 'Prezzo unitario',
    'svc.f_vat': 'Aliquota IVA',
    'svc.invalid': 'Dati non validi',
    'svc.lede': 'I servizi e gli articoli che fatturi spesso, pronti da inserire nelle fatture.',
    'svc.new': 'Nuovo servizio',
    'svc.new_title': 'Nuovo servizio',
    'svc.no_results': 'Nessun servizio corrisponde ai filtri.',
    'svc.reset_filters': 'Azzera i filtri',
    'svc.search': 'Cerca',
    'svc.search_ph': 'Nome, codice, descrizione o categoria',
    'svc.show_archived': 'Mostra archiviati',
    'svc.sort_by': 'Ordina per',
    'svc.sort_category': 'Categoria',
    'svc.sort_name': 'Nome (A–Z)',
    'svc.sort_price_asc': 'Prezzo crescente',
    'svc.sort_price_desc': 'Prezzo decrescente',
    'svc.sort_recent': 'Più recenti',
    'svc.stat_archived': 'Archiviati',
    'svc.stat_categories': 'Categorie',
    'svc.stat_filtered': 'Visualizzati',
    'svc.stat_total': 'Servizi attivi',
    'svc.title': 'Catalogo servizi',
    'svc.unarchive': 'Ripristina',
    'svc.updated_at': 'Modificato il',
    'svc.used_hint': 'Numero di documenti con almeno una riga di questo servizio',
    'svc.export_btn': 'Esporta',
    'svc.export_done': 'Catalogo esportato',
    'svc.import_btn': 'Importa',
    'svc.import_formats': 'Excel (.xlsx), CSV o TSV',
    'svc.import_title': 'Importa catalogo',
    'svc.import_intro': 'Indica quale colonna del file corrisponde a ogni campo. Nome e prezzo sono obbligatori.',
    'svc.import_has_header': 'La prima riga contiene i titoli delle colonne',
    'svc.import_ignore': 'non importare',
    'svc.import_need_cols': 'Assegna una colonna a: {cols}',
    'svc.import_new': 'Nuovi',
    'svc.import_upd': 'Da aggiornare',
    'svc.import_bad': 'Righe scartate',
    'svc.import_dup_warn': '{n} righe ripetono un servizio già presente nel file e non vengono importate:',
    'svc.import_dup_hint': 'Se sono articoli diversi con lo stesso nome, assegna la colonna del codice articolo.',
    'svc.import_dup': 'Servizi già nel catalogo',
    'svc.import_dup_skip': 'Lasciali come sono',
    'svc.import_dup_overwrite': 'Aggiornali con i dati del file',
    'svc.import_confirm': 'Importa',
    'svc.import_done': 'Importazione completata',
    'svc.import_skipped': 'Saltati',
    'svc.import_dup_in_file': 'Righe doppie nel file: {n}',
    'svc.import_vat_replaced': 'Aliquote IVA non più in vigore sostituite con quella in vigore: {n}',
    'svc.import_vat_replaced_warn': 'Righe {lines}: l’aliquota IVA del {from} % non è più in vigore e sarà sostituita con il {to} %.',
    'svc.import_price_ambiguous': 'Prezzi ambigui non importati (es. 1,250): {n}',
    'svc.import_line': 'Riga',
    'svc.import_r_name': 'nome mancante',
    'svc.import_r_price': 'prezzo mancante o non valido',
    'svc.import_r_price_ambiguous': 'prezzo ambiguo (separatore delle migliaia o dei decimali?)',
    'svc.import_r_unitPrice': 'prezzo non valido',
    'svc.import_r_unit': 'unità non valida',
    'svc.import_r_vat': 'aliquota IVA non valida',
    'svc.import_r_currency': 'valuta non valida',
    'svc.import_r_category': 'categoria non valida',
    'svc.import_r_code': 'codice non valido',
    'svc.import_r_description': 'descrizione non valida',
    'svc.import_r_invalid': 'dati non validi',
    'svc.import_r_create': 'non creato (esiste già?)',
    'svc.import_r_update': 'non aggiornato',
    'svc.import_undo': 'Annulla l’importazione',
    'svc.import_undone': 'Importazione annullata',
    'svc.import_empty': 'Il file non contiene righe.',
    'svc.import_xlsx_error': 'Non riesco a leggere questo file Excel. Prova a salvarlo di nuovo come .xlsx, oppure come CSV.',
    'svc.pick_title': 'Scegli dal catalogo',
    'svc.pick_search_ph': 'Cerca per nome, codice o descrizione…',
    'svc.pick_hint': 'Invio sceglie il primo risultato · Esc chiude',
    'svc.pick_empty': 'Nessun servizio attivo nel catalogo.',
    'svc.pick_no_results': 'Nessun servizio trovato.',
    'svc.pick_more': 'Mostrati {shown} di {total} — affina la ricerca',
  },
  en: {
    'nav.services': 'Services',
    'common.cancel': 'Cancel',
    'common.save': 'Save',
    'common.edit': 'Edit',
    'common.delete': 'Delete',
    'common.close': 'Close',
    'svc.archive': 'Archive',
    'svc.archived_tag': 'archived',
    'svc.cat_all': 'All categories',
    'svc.cat_uncat': 'No category',
    'svc.col_name': 'Name',
    'svc.col_price': 'Price',
    'svc.col_unit': 'Unit',
    'svc.col_used': 'Used',
    'svc.col_vat': 'VAT',
    'svc.confirm_delete': 'Delete this service? This cannot be undone.',
    'svc.created_at': 'Created',
    'svc.currency_mismatch': 'The service is in {svc}, the invoice in {inv}: the price is inserted without conversion. Check the amount.',
    'svc.edit_title': 'Edit service',
    'svc.empty_hint': 'Add the services and articles you bill often: you then insert them into an invoice with one click.',
    'svc.empty_title': 'The catalogue is empty',
    'svc.f_category': 'Category',
    'svc.f_category_ph': 'e.g. Consulting',
    'svc.f_code': 'Article code',
    'svc.f_code_ph': 'e.g. CONS-01',
    'svc.f_currency': 'Currency',
    'svc.f_description': 'Description',
    'svc.f_description_ph': 'Details shown on the invoice line',
    'svc.f_name': 'Name',
    'svc.f_name_ph': 'e.g. Hourly consulting',
    'svc.f_unit': 'Unit',
    'svc.f_unit_price': 'Unit price',
    'svc.f_vat': 'VAT rate',
    'svc.invalid': 'Invalid input',
    'svc.lede': 'The services and articles you bill again and again, ready to go into your invoices.',
    'svc.new': 'New service',
    'svc.new_title': 'New service',
    'svc.no_results': 'No service matches the filters.',
    'svc.reset_filters': 'Reset filters',
    'svc.search': 'Search',
    'svc.search_ph': 'Name, code, description or category',
    'svc.show_archived': 'Show archived',
    'svc.sort_by': 'Sort by',
    'svc.sort_category': 'Category',
    'svc.sort_name': 'Name (A–Z)',
    'svc.sort_price_asc': 'Price, lowest first',
    'svc.sort_price_desc': 'Price, highest first',
    'svc.sort_recent': 'Most recent',
    'svc.stat_archived': 'Archived',
    'svc.stat_categories': 'Categories',
    'svc.stat_filtered': 'Shown',
    'svc.stat_total': 'Active services',
    'svc.title': 'Services catalogue',
    'svc.unarchive': 'Restore',
    'svc.updated_at': 'Updated',
    'svc.used_hint': 'Number of documents with at least one line of this service',
    'svc.export_btn': 'Export',
    'svc.export_done': 'Catalogue exported',
    'svc.import_btn': 'Import',
    'svc.import_formats': 'Excel (.xlsx), CSV or TSV',
    'svc.import_title': 'Import catalogue',
    'svc.import_intro': 'Tell which column of the file holds each field. Name and price are required.',
    'svc.import_has_header': 'The first row holds the column titles',
    'svc.import_ignore': 'not imported',
    'svc.import_need_cols': 'Assign a column to: {cols}',
    'svc.import_new': 'New',
    'svc.import_upd': 'To update',
    'svc.import_bad': 'Rows rejected',
    'svc.import_dup_warn': '{n} rows repeat a service already in the file and are not imported:',
    'svc.import_dup_hint': 'If these are different articles with the same name, map the article code column.',
    'svc.import_dup': 'Services already in the catalogue',
    'svc.import_dup_skip': 'Leave them as they are',
    'svc.import_dup_overwrite': 'Update them with the file’s data',
    'svc.import_confirm': 'Import',
    'svc.import_done': 'Import complete',
    'svc.import_skipped': 'Skipped',
    'svc.import_dup_in_file': 'Duplicate rows in the file: {n}',
    'svc.import_vat_replaced': 'VAT rates no longer in force replaced by the rate in force: {n}',
    'svc.import_vat_replaced_warn': 'Rows {lines}: the VAT rate of {from} % is no longer in force and will be replaced by {to} %.',
    'svc.import_price_ambiguous': 'Ambiguous prices not imported (e.g. 1,250): {n}',
    'svc.import_line': 'Row',
    'svc.import_r_name': 'name missing',
    'svc.import_r_price': 'price missing or invalid',
    'svc.import_r_price_ambiguous': 'ambiguous price (thousands or decimal separator?)',
    'svc.import_r_unitPrice': 'invalid price',
    'svc.import_r_unit': 'invalid unit',
    'svc.import_r_vat': 'invalid VAT rate',
    'svc.import_r_currency': 'invalid currency',
    'svc.import_r_category': 'invalid category',
    'svc.import_r_code': 'invalid code',
    'svc.import_r_description': 'invalid description',
    'svc.import_r_invalid': 'invalid data',
    'svc.import_r_create': 'not created (already there?)',
    'svc.import_r_update': 'not updated',
    'svc.import_undo': 'Undo the import',
    'svc.import_undone': 'Import undone',
    'svc.import_empty': 'The file holds no rows.',
    'svc.import_xlsx_error': 'I cannot read this Excel file. Try saving it again as .xlsx, or as CSV.',
    'svc.pick_title': 'Pick from the catalogue',
    'svc.pick_search_ph': 'Search by name, code or description…',
    'svc.pick_hint': 'Enter picks the first result · Esc closes',
    'svc.pick_empty': 'No active services in the catalogue.',
    'svc.pick_no_results': 'No service found.',
    'svc.pick_more': 'Showing {shown} of {total} — refine your search',
  },
  de: {
    'nav.services': 'Leistungen',
    'common.cancel': 'Abbrechen',
    'common.save': 'Speichern',
    'common.edit': 'Bearbeiten',
    'common.delete': 'Löschen',
    'common.close': 'Schliessen',
    'svc.archive': 'Archivieren',
    'svc.archived_tag': 'archiviert',
    'svc.cat_all': 'Alle Kategorien',
    'svc.cat_uncat': 'Ohne Kategorie',
    'svc.col_name': 'Bezeichnung',
    'svc.col_price': 'Preis',
    'svc.col_unit': 'Einheit',
    'svc.col_used': 'Verwendet',
    'svc.col_vat': 'MWST',
    'svc.confirm_delete': 'Diese Leistung löschen? Dies kann nicht rückgängig gemacht werden.',
    'svc.created_at': 'Erstellt am',
    'svc.currency_mismatch': 'Die Leistung ist in {svc}, die Rechnung in {inv}: Der Preis wird ohne Umrechnung übernommen. Prüfen Sie den Betrag.',
    'svc.edit_title': 'Leistung bearbeiten',
    'svc.empty_hint': 'Erfassen Sie die Leistungen und Artikel, die Sie oft verrechnen: Sie fügen sie dann mit einem Klick in eine Rechnung ein.',
    'svc.empty_title': 'Der Katalog ist leer',
    'svc.f_category': 'Kategorie',
    'svc.f_category_ph': 'z. B. Beratung',
    'svc.f_code': 'Artikelnummer',
    'svc.f_code_ph': 'z. B. CONS-01',
    'svc.f_currency': 'Währung',
    'svc.f_description': 'Beschreibung',
    'svc.f_description_ph': 'Angaben, die in der Rechnungszeile erscheinen',
    'svc.f_name': 'Bezeichnung',
    'svc.f_name_ph': 'z. B. Beratung pro Stunde',
    'svc.f_unit': 'Einheit',
    'svc.f_unit_price': 'Einzelpreis',
    'svc.f_vat': 'MWST-Satz',
    'svc.invalid': 'Ungültige Eingabe',
    'svc.lede': 'Die Leistungen und Artikel, die Sie immer wieder verrechnen, bereit für Ihre Rechnungen.',
    'svc.new': 'Neue Leistung',
    'svc.new_title': 'Neue Leistung',
    'svc.no_results': 'Keine Leistung entspricht den Filtern.',
    'svc.reset_filters': 'Filter zurücksetzen',
    'svc.search': 'Suchen',
    'svc.search_ph': 'Bezeichnung, Artikelnummer, Beschreibung oder Kategorie',
    'svc.show_archived': 'Archivierte anzeigen',
    'svc.sort_by': 'Sortieren nach',
    'svc.sort_category': 'Kategorie',
    'svc.sort_name': 'Bezeichnung (A–Z)',
    'svc.sort_price_asc': 'Preis aufsteigend',
    'svc.sort_price_desc': 'Preis absteigend',
    'svc.sort_recent': 'Neueste zuerst',
    'svc.stat_archived': 'Archiviert',
    'svc.stat_categories': 'Kategorien',
    'svc.stat_filtered': 'Angezeigt',
    'svc.stat_total': 'Aktive Leistungen',
    'svc.title': 'Leistungskatalog',
    'svc.unarchive': 'Wiederherstellen',
    'svc.updated_at': 'Geändert am',
    'svc.used_hint': 'Anzahl Dokumente mit mindestens einer Zeile dieser Leistung',
    'svc.export_btn': 'Exportieren',
    'svc.export_done': 'Katalog exportiert',
    'svc.import_btn': 'Importieren',
    'svc.import_formats': 'Excel (.xlsx), CSV oder TSV',
    'svc.import_title': 'Katalog importieren',
    'svc.import_intro': 'Wählen Sie, welche Spalte der Datei welches Feld enthält. Bezeichnung und Preis sind Pflichtfelder.',
    'svc.import_has_header': 'Die erste Zeile enthält die Spaltentitel',
    'svc.import_ignore': 'nicht importieren',
    'svc.import_need_cols': 'Weisen Sie eine Spalte zu: {cols}',
    'svc.import_new': 'Neu',
    'svc.import_upd': 'Zu aktualisieren',
    'svc.import_bad': 'Verworfene Zeilen',
    'svc.import_dup_warn': '{n} Zeilen wiederholen eine Leistung, die bereits in der Datei steht, und werden nicht importiert:',
    'svc.import_dup_hint': 'Sind es verschiedene Artikel mit gleichem Namen, weisen Sie die Spalte der Artikelnummer zu.',
    'svc.import_dup': 'Leistungen, die bereits im Katalog sind',
    'svc.import_dup_skip': 'Unverändert lassen',
    'svc.import_dup_overwrite': 'Mit den Daten der Datei aktualisieren',
    'svc.import_confirm': 'Importieren',
    'svc.import_done': 'Import abgeschlossen',
    'svc.import_skipped': 'Übersprungen',
    'svc.import_dup_in_file': 'Doppelte Zeilen in der Datei: {n}',
    'svc.import_vat_replaced': 'Nicht mehr gültige MWST-Sätze durch den geltenden Satz ersetzt: {n}',
    'svc.import_vat_replaced_warn': 'Zeilen {lines}: Der MWST-Satz von {from} % gilt nicht mehr und wird durch {to} % ersetzt.',
    'svc.import_price_ambiguous': 'Mehrdeutige Preise nicht importiert (z. B. 1,250): {n}',
    'svc.import_line': 'Zeile',
    'svc.import_r_name': 'Bezeichnung fehlt',
    'svc.import_r_price': 'Preis fehlt oder ist ungültig',
    'svc.import_r_price_ambiguous': 'mehrdeutiger Preis (Tausender- oder Dezimaltrennzeichen?)',
    'svc.import_r_unitPrice': 'ungültiger Preis',
    'svc.import_r_unit': 'ungültige Einheit',
    'svc.import_r_vat': 'ungültiger MWST-Satz',
    'svc.import_r_currency': 'ungültige Währung',
    'svc.import_r_category': 'ungültige Kategorie',
    'svc.import_r_code': 'ungültige Artikelnummer',
    'svc.import_r_description': 'ungültige Beschreibung',
    'svc.import_r_invalid': 'ungültige Daten',
    'svc.import_r_create': 'nicht erstellt (bereits vorhanden?)',
    'svc.import_r_update': 'nicht aktualisiert',
    'svc.import_undo': 'Import rückgängig machen',
    'svc.import_undone': 'Import rückgängig gemacht',
    'svc.import_empty': 'Die Datei enthält keine Zeilen.',
    'svc.import_xlsx_error': 'Diese Excel-Datei kann nicht gelesen werden. Speichern Sie sie erneut als .xlsx oder als CSV.',
    'svc.pick_title': 'Aus dem Katalog wählen',
    'svc.pick_search_ph': 'Nach Name, Artikelnummer oder Beschreibung suchen…',
    'svc.pick_hint': 'Enter wählt das erste Ergebnis · Esc schliesst',
    'svc.pick_empty': 'Keine aktiven Leistungen im Katalog.',
    'svc.pick_no_results': 'Keine Leistung gefunden.',
    'svc.pick_more': '{shown} von {total} angezeigt — verfeinern Sie die Suche',
  },
  fr: {
    'nav.services': 'Prestations',
    'common.cancel': 'Annuler',
    'common.save': 'Enregistrer',
    'common.edit': 'Modifier',
    'common.delete': 'Supprimer',
    'common.close': 'Fermer',
    'svc.archive': 'Archiver',
    'svc.archived_tag': 'archivée',
    'svc.cat_all': 'Toutes les catégories',
    'svc.cat_uncat': 'Sans catégorie',
    'svc.col_name': 'Nom',
    'svc.col_price': 'Prix',
    'svc.col_unit': 'Unité',
    'svc.col_used': 'Utilisations',
    'svc.col_vat': 'TVA',
    'svc.confirm_delete': 'Supprimer cette prestation ? Cette action est irréversible.',
    'svc.created_at': 'Créée le',
    'svc.currency_mismatch': 'La prestation est en {svc}, la facture en {inv} : le prix est repris sans conversion. Vérifiez le montant.',
    'svc.edit_title': 'Modifier la prestation',
    'svc.empty_hint': 'Ajoutez les prestations et articles que vous facturez souvent : vous les insérez ensuite dans une facture en un clic.',
    'svc.empty_title': 'Le catalogue est vide',
    'svc.f_category': 'Catégorie',
    'svc.f_category_ph': 'p. ex. Conseil',
    'svc.f_code': 'Code article',
    'svc.f_code_ph': 'p. ex. CONS-01',
    'svc.f_currency': 'Monnaie',
    'svc.f_description': 'Description',
    'svc.f_description_ph': 'Détails affichés sur la ligne de la facture',
    'svc.f_name': 'Nom',
    'svc.f_name_ph': 'p. ex. Conseil à l’heure',
    'svc.f_unit': 'Unité',
    'svc.f_unit_price': 'Prix unitaire',
    'svc.f_vat': 'Taux de TVA',
    'svc.invalid': 'Saisie non valable',
    'svc.lede': 'Les prestations et articles que vous facturez régulièrement, prêts pour vos factures.',
    'svc.new': 'Nouvelle prestation',
    'svc.new_title': 'Nouvelle prestation',
    'svc.no_results': 'Aucune prestation ne correspond aux filtres.',
    'svc.reset_filters': 'Réinitialiser les filtres',
    'svc.search': 'Rechercher',
    'svc.search_ph': 'Nom, code, description ou catégorie',
    'svc.show_archived': 'Afficher les archivées',
    'svc.sort_by': 'Trier par',
    'svc.sort_category': 'Catégorie',
    'svc.sort_name': 'Nom (A–Z)',
    'svc.sort_price_asc': 'Prix croissant',
    'svc.sort_price_desc': 'Prix décroissant',
    'svc.sort_recent': 'Plus récentes',
    'svc.stat_archived': 'Archivées',
    'svc.stat_categories': 'Catégories',
    'svc.stat_filtered': 'Affichées',
    'svc.stat_total': 'Prestations actives',
    'svc.title': 'Catalogue des prestations',
    'svc.unarchive': 'Désarchiver',
    'svc.updated_at': 'Modifiée le',
    'svc.used_hint': 'Nombre de documents avec au moins une ligne de cette prestation',
    'svc.export_btn': 'Exporter',
    'svc.export_done': 'Catalogue exporté',
    'svc.import_btn': 'Importer',
    'svc.import_formats': 'Excel (.xlsx), CSV ou TSV',
    'svc.import_title': 'Importer le catalogue',
    'svc.import_intro': 'Indiquez quelle colonne du fichier correspond à chaque champ. Le nom et le prix sont obligatoires.',
    'svc.import_has_header': 'La première ligne contient les titres des colonnes',
    'svc.import_ignore': 'ne pas importer',
    'svc.import_need_cols': 'Attribuez une colonne à : {cols}',
    'svc.import_new': 'Nouvelles',
    'svc.import_upd': 'À mettre à jour',
    'svc.import_bad': 'Lignes rejetées',
    'svc.import_dup_warn': '{n} lignes répètent une prestation déjà présente dans le fichier et ne sont pas importées :',
    'svc.import_dup_hint': 'S’il s’agit d’articles différents portant le même nom, attribuez la colonne du code article.',
    'svc.import_dup': 'Prestations déjà dans le catalogue',
    'svc.import_dup_skip': 'Les laisser telles quelles',
    'svc.import_dup_overwrite': 'Les mettre à jour avec les données du fichier',
    'svc.import_confirm': 'Importer',
    'svc.import_done': 'Importation terminée',
    'svc.import_skipped': 'Ignorées',
    'svc.import_dup_in_file': 'Lignes en double dans le fichier : {n}',
    'svc.import_vat_replaced': 'Taux de TVA plus en vigueur remplacés par le taux en vigueur : {n}',
    'svc.import_vat_replaced_warn': 'Lignes {lines} : le taux de TVA de {from} % n’est plus en vigueur et sera remplacé par {to} %.',
    'svc.import_price_ambiguous': 'Prix ambigus non importés (p. ex. 1,250) : {n}',
    'svc.import_line': 'Ligne',
    'svc.import_r_name': 'nom manquant',
    'svc.import_r_price': 'prix manquant ou invalide',
    'svc.import_r_price_ambiguous': 'prix ambigu (séparateur des milliers ou des décimales ?)',
    'svc.import_r_unitPrice': 'prix invalide',
    'svc.import_r_unit': 'unité invalide',
    'svc.import_r_vat': 'taux de TVA invalide',
    'svc.import_r_currency': 'monnaie invalide',
    'svc.import_r_category': 'catégorie invalide',
    'svc.import_r_code': 'code invalide',
    'svc.import_r_description': 'description invalide',
    'svc.import_r_invalid': 'données invalides',
    'svc.import_r_create': 'non créée (existe déjà ?)',
    'svc.import_r_update': 'non mise à jour',
    'svc.import_undo': 'Annuler l’importation',
    'svc.import_undone': 'Importation annulée',
    'svc.import_empty': 'Le fichier ne contient aucune ligne.',
    'svc.import_xlsx_error': 'Impossible de lire ce fichier Excel. Essayez de l’enregistrer à nouveau en .xlsx, ou en CSV.',
    'svc.pick_title': 'Choisir dans le catalogue',
    'svc.pick_search_ph': 'Rechercher par nom, code ou description…',
    'svc.pick_hint': 'Entrée choisit le premier résultat · Échap ferme',
    'svc.pick_empty': 'Aucune prestation active dans le catalogue.',
    'svc.pick_no_results': 'Aucune prestation trouvée.',
    'svc.pick_more': '{shown} sur {total} affichés — affinez la recherche',
  },
  es: {
    'nav.services': 'Servicios',
    'common.cancel': 'Cancelar',
    'common.save': 'Guardar',
    'common.edit': 'Editar',
    'common.delete': 'Eliminar',
    'common.close': 'Cerrar',
    'svc.archive': 'Archivar',
    'svc.archived_tag': 'archivado',
    'svc.cat_all': 'Todas las categorías',
    'svc.cat_uncat': 'Sin categoría',
    'svc.col_name': 'Nombre',
    'svc.col_price': 'Precio',
    'svc.col_unit': 'Unidad',
    'svc.col_used': 'Usado',
    'svc.col_vat': 'IVA',
    'svc.confirm_delete': '¿Eliminar este servicio? Esta acción no se puede deshacer.',
    'svc.created_at': 'Creado el',
    'svc.currency_mismatch': 'El servicio está en {svc}, la factura en {inv}: el precio se inserta sin conversión. Comprueba el importe.',
    'svc.edit_title': 'Editar servicio',
    'svc.empty_hint': 'Añade los servicios y artículos que facturas a menudo: luego los insertas en una factura con un clic.',
    'svc.empty_title': 'El catálogo está vacío',
    'svc.f_category': 'Categoría',
    'svc.f_category_ph': 'p. ej. Consultoría',
    'svc.f_code': 'Código de artículo',
    'svc.f_code_ph': 'p. ej. CONS-01',
    'svc.f_currency': 'Moneda',
    'svc.f_description': 'Descripción',
    'svc.f_description_ph': 'Detalles que aparecen en la línea de la factura',
    'svc.f_name': 'Nombre',
    'svc.f_name_ph': 'p. ej. Consultoría por hora',
    'svc.f_unit': 'Unidad',
    'svc.f_unit_price': 'Precio unitario',
    'svc.f_vat': 'Tipo de IVA',
    'svc.invalid': 'Datos no válidos',
    'svc.lede': 'Los servicios y artículos que facturas una y otra vez, listos para tus facturas.',
    'svc.new': 'Nuevo servicio',
    'svc.new_title': 'Nuevo servicio',
    'svc.no_results': 'Ningún servicio coincide con los filtros.',
    'svc.reset_filters': 'Restablecer filtros',
    'svc.search': 'Buscar',
    'svc.search_ph': 'Nombre, código, descripción o categoría',
    'svc.show_archived': 'Mostrar archivados',
    'svc.sort_by': 'Ordenar por',
    'svc.sort_category': 'Categoría',
    'svc.sort_name': 'Nombre (A–Z)',
    'svc.sort_price_asc': 'Precio ascendente',
    'svc.sort_price_desc': 'Precio descendente',
    'svc.sort_recent': 'Más recientes',
    'svc.stat_archived': 'Archivados',
    'svc.stat_categories': 'Categorías',
    'svc.stat_filtered': 'Mostrados',
    'svc.stat_total': 'Servicios activos',
    'svc.title': 'Catálogo de servicios',
    'svc.unarchive': 'Restaurar',
    'svc.updated_at': 'Modificado el',
    'svc.used_hint': 'Número de documentos con al menos una línea de este servicio',
    'svc.export_btn': 'Exportar',
    'svc.export_done': 'Catálogo exportado',
    'svc.import_btn': 'Importar',
    'svc.import_formats': 'Excel (.xlsx), CSV o TSV',
    'svc.import_title': 'Importar catálogo',
    'svc.import_intro': 'Indica qué columna del archivo corresponde a cada campo. El nombre y el precio son obligatorios.',
    'svc.import_has_header': 'La primera fila contiene los títulos de las columnas',
    'svc.import_ignore': 'no importar',
    'svc.import_need_cols': 'Asigna una columna a: {cols}',
    'svc.import_new': 'Nuevos',
    'svc.import_upd': 'Por actualizar',
    'svc.import_bad': 'Filas descartadas',
    'svc.import_dup_warn': '{n} filas repiten un servicio ya presente en el archivo y no se importan:',
    'svc.import_dup_hint': 'Si son artículos distintos con el mismo nombre, asigna la columna del código de artículo.',
    'svc.import_dup': 'Servicios ya en el catálogo',
    'svc.import_dup_skip': 'Dejarlos como están',
    'svc.import_dup_overwrite': 'Actualizarlos con los datos del archivo',
    'svc.import_confirm': 'Importar',
    'svc.import_done': 'Importación completada',
    'svc.import_skipped': 'Omitidos',
    'svc.import_dup_in_file': 'Filas duplicadas en el archivo: {n}',
    'svc.import_vat_replaced': 'Tipos de IVA ya no vigentes sustituidos por el vigente: {n}',
    'svc.import_vat_replaced_warn': 'Filas {lines}: el tipo de IVA del {from} % ya no está vigente y se sustituirá por el {to} %.',
    'svc.import_price_ambiguous': 'Precios ambiguos no importados (p. ej. 1,250): {n}',
    'svc.import_line': 'Fila',
    'svc.import_r_name': 'falta el nombre',
    'svc.import_r_price': 'precio ausente o no válido',
    'svc.import_r_price_ambiguous': 'precio ambiguo (¿separador de miles o de decimales?)',
    'svc.import_r_unitPrice': 'precio no válido',
    'svc.import_r_unit': 'unidad no válida',
    'svc.import_r_vat': 'tipo de IVA no válido',
    'svc.import_r_currency': 'moneda no válida',
    'svc.import_r_category': 'categoría no válida',
    'svc.import_r_code': 'código no válido',
    'svc.import_r_description': 'descripción no válida',
    'svc.import_r_invalid': 'datos no válidos',
    'svc.import_r_create': 'no creado (¿ya existe?)',
    'svc.import_r_update': 'no actualizado',
    'svc.import_undo': 'Deshacer la importación',
    'svc.import_undone': 'Importación deshecha',
    'svc.import_empty': 'El archivo no contiene filas.',
    'svc.import_xlsx_error': 'No puedo leer este archivo de Excel. Prueba a guardarlo de nuevo como .xlsx o como CSV.',
    'svc.pick_title': 'Elegir del catálogo',
    'svc.pick_search_ph': 'Buscar por nombre, código o descripción…',
    'svc.pick_hint': 'Intro elige el primer resultado · Esc cierra',
    'svc.pick_empty': 'No hay servicios activos en el catálogo.',
    'svc.pick_no_results': 'No se encontró ningún servicio.',
    'svc.pick_more': 'Mostrando {shown} de {total} — afina la búsqueda',
  },
};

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
  XLSX_MAX_ENTRADAS,
  XLSX_MAX_XML,
  XLSX_MAX_COL,
  XLSX_MAX_COL_UTIL,
  XLSX_MAX_FILAS,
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
  esZip,
  parseXlsxRows,
  I18N,
  nextServiceId as _nextServiceId,
};
