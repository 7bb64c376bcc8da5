// The workbook (.xlsx) reader of the catalogue import: opens the ZIP
// container of a workbook and returns its first worksheet as rows of cells
// (texts, and numbers for number cells).
//
// The workbook comes from outside: every count and size read from it is
// capped, decompression is streamed and stopped at the cap, and element
// scanning never backtracks, so a small crafted file can neither exhaust
// memory nor hang the window. Nothing here throws for bad input; the reader
// rejects with an error that carries a short code. The only platform
// services used are the raw-deflate DecompressionStream and TextDecoder,
// looked up when a workbook is read.

// ---- the ZIP container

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
  return s
    .replace(XML_ENTITY, (m, named, dec, hex) => {
      if (named) return NAMED_ENTITIES[named];
      return codePointText(dec !== undefined ? parseInt(dec, 10) : parseInt(hex, 16), m);
    })
    .replace(/&amp;/g, '&');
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

// The catalogue's record module (services.js) hands all of these on.
export { XLSX_MAX_ENTRADAS, XLSX_MAX_XML, XLSX_MAX_COL, XLSX_MAX_COL_UTIL, XLSX_MAX_FILAS, esZip, parseXlsxRows };
