// The catalogue's import and export: the column mapping, the readers of
// prices, VAT rates and units as spreadsheets write them, the preview and
// apply of an import, and the catalogue CSV.
//
// Pure like the record module: rows come in as lists of cells (texts from
// the CSV parser; texts and numbers from the workbook reader), results go
// out as plain objects. The
// apply changes state.services through createService and updateService;
// saving, tombstones and the undo copy are the page's.
import { round2, VAT_RATES, VAT_RATE_MOVES, DEFAULT_VAT_RATE } from '../../base/primitives.js';
import { isObject, text } from './services-text.js';
import { MAX_NAME, MAX_DESC, MAX_CATEGORY, MAX_CODE, validateService, createService, updateService, serviceKey, compareFolded, UNITS } from './services.js';

// ---- data tables

// The importable fields, in the order in which they claim a column.
const SERVICE_IMPORT_FIELDS = Object.freeze(['name', 'code', 'description', 'unitPrice', 'unit', 'vat', 'currency', 'category']);

// Header words per field, compared with normalised headers.
const SERVICE_HEADER_KEYWORDS = Object.freeze({
  name: Object.freeze([
    'name',
    'nome',
    'nombre',
    'nom',
    'artikel',
    'articolo',
    'articulo',
    'article',
    'descrizione articolo',
    'prodotto',
    'producto',
    'product',
    'produkt',
    'produit',
    'servizio',
    'servicio',
    'service',
    'leistung',
    'prestazione',
    'bezeichnung',
    'denominazione',
    'titolo',
    'title',
    'item',
    'articolo nome',
  ]),
  code: Object.freeze([
    'codice',
    'codice articolo',
    'cod',
    'cod art',
    'code',
    'item code',
    'sku',
    'ref',
    'riferimento',
    'reference',
    'referencia',
    'referenz',
    'artikelnummer',
    'artikelnr',
    'artikel nr',
    'art nr',
    'part number',
    'pn',
    'codigo',
    'matricola',
    'ean',
  ]),
  description: Object.freeze([
    'description',
    'descrizione',
    'descripcion',
    'beschreibung',
    'dettaglio',
    'detail',
    'details',
    'note',
    'notes',
    'nota',
    'notas',
    'bemerkung',
    'testo',
    'text',
    'texte',
    'commento',
  ]),
  unitPrice: Object.freeze([
    'price',
    'prezzo',
    'precio',
    'prix',
    'preis',
    'unit price',
    'prezzo unitario',
    'precio unitario',
    'prix unitaire',
    'einzelpreis',
    'stueckpreis',
    'importo',
    'amount',
    'betrag',
    'montant',
    'costo',
    'coste',
    'cost',
    'tarifa',
    'tariffa',
    'prezzo netto',
    'netto',
    'vk',
    'verkaufspreis',
    'listino',
    'pvp',
  ]),
  unit: Object.freeze(['unit', 'unita', 'unidad', 'unite', 'einheit', 'um', 'udm', 'u m', 'misura', 'unita di misura', 'unidad de medida', 'uom']),
  vat: Object.freeze([
    'vat',
    'iva',
    'mwst',
    'tva',
    'aliquota',
    'aliquota iva',
    'tax',
    'tax rate',
    'vat rate',
    'mwst satz',
    'taux tva',
    'tipo iva',
    'imposta',
    'steuersatz',
  ]),
  currency: Object.freeze(['currency', 'valuta', 'moneda', 'monnaie', 'waehrung', 'divisa', 'cur', 'ccy']),
  category: Object.freeze([
    'category',
    'categoria',
    'categorie',
    'kategorie',
    'gruppo',
    'gruppe',
    'group',
    'famiglia',
    'familia',
    'family',
    'tipo',
    'type',
    'classe',
    'reparto',
    'settore',
  ]),
});

// Words (normalised) that mean VAT-exempt.
const VAT_EXEMPT_WORDS = Object.freeze(['esente', 'exempt', 'befreit', 'exent', 'exento', 'no', 'none', 'nessuna']);

// Unit spellings (normalised), per unit, in the order the units are tried:
// the codes, the names the screens show in the five languages, and the
// words and abbreviations price lists use for them.
const UNIT_ALIASES = Object.freeze(
  [
    ['h', Object.freeze(['h', 'hr', 'hrs', 'hour', 'hours', 'ora', 'ore', 'std', 'stunde', 'stunden', 'heure', 'heures', 'hora', 'horas'])],
    [
      'pz',
      Object.freeze([
        'pz',
        'pc',
        'pcs',
        'pce',
        'pces',
        'piece',
        'pieces',
        'pezzo',
        'pezzi',
        'stk',
        'stck',
        'stueck',
        'stuck',
        'st',
        'ud',
        'uds',
        'unidad',
        'unidades',
        'pieza',
        'piezas',
        'pza',
        'unita',
        'unite',
        'unites',
        'unit',
        'units',
        'nr',
        'n',
        'ea',
        'each',
      ]),
    ],
    ['gg', Object.freeze(['gg', 'g', 'day', 'days', 'giorno', 'giorni', 'giornata', 'giornate', 'tag', 'tage', 'tg', 'jour', 'jours', 'j', 'dia', 'dias'])],
    ['mese', Object.freeze(['mese', 'mesi', 'month', 'months', 'mth', 'monat', 'monate', 'mon', 'mois', 'mes', 'meses'])],
    [
      'forfait',
      Object.freeze([
        'forfait',
        'forfaits',
        'a forfait',
        'au forfait',
        'forfettario',
        'forfetario',
        'flat',
        'flat rate',
        'flat fee',
        'pauschal',
        'pauschale',
        'pausch',
        'lump sum',
        'a corpo',
        'tanto alzado',
        'a tanto alzado',
      ]),
    ],
    ['km', Object.freeze(['km', 'kilometer', 'kilometre', 'kilometres', 'chilometro', 'chilometri', 'kilometro', 'kilometros'])],
    ['m', Object.freeze(['m', 'mt', 'ml', 'metro', 'metri', 'meter', 'metre', 'meters', 'metres', 'metros', 'lfm'])],
    [
      'kg',
      Object.freeze([
        'kg',
        'kgs',
        'chilo',
        'chili',
        'kilo',
        'kilos',
        'kilogramm',
        'kilogramme',
        'kilogrammes',
        'kilogramo',
        'kilogramos',
        'chilogrammo',
        'chilogrammi',
      ]),
    ],
    ['l', Object.freeze(['l', 'lt', 'lit', 'litro', 'litri', 'liter', 'litre', 'litres', 'litros', 'liters'])],
    ['%', Object.freeze(['%', 'percent', 'per cent', 'percentuale', 'per cento', 'porcentaje', 'por ciento', 'prozent', 'pourcent', 'pour cent'])],
  ].map((pair) => Object.freeze(pair)),
);

// Currency cells that mean euro, lower-cased.
const EURO_WORDS = Object.freeze(['eur', 'euro', '€', 'eur€']);

// The column titles of the catalogue CSV, in file order: code, name,
// description, category, price, unit, VAT rate, currency.
const SERVICE_CSV_HEADERS = Object.freeze(['Codice', 'Nome', 'Descrizione', 'Categoria', 'Prezzo', 'Unita', 'IVA', 'Valuta']);

// Text limits of the draft fields.
const TEXT_LIMITS = Object.freeze({ code: MAX_CODE, name: MAX_NAME, description: MAX_DESC, category: MAX_CATEGORY });

// ---- small helpers

// The mapped column of a field, or -1.
function columnOf(mapping, field) {
  if (!isObject(mapping)) return -1;
  for (const [col, f] of Object.entries(mapping)) {
    if (f === field) return Number(col);
  }
  return -1;
}

function cellAt(row, col) {
  return col >= 0 && Array.isArray(row) ? text(row[col]) : '';
}

// A cell as the reader gave it: a workbook's number cells are numbers.
function rawCellAt(row, col) {
  if (col < 0 || !Array.isArray(row)) return '';
  return typeof row[col] === 'number' ? row[col] : text(row[col]);
}

// The rate that replaces a missing or retired one: the profile's when it is
// a rate in force, else the standard rate.
function fallbackVat(rate) {
  const n = Number(rate);
  return rate !== null && rate !== undefined && rate !== '' && VAT_RATES.includes(n) ? n : DEFAULT_VAT_RATE;
}

// ---- headers and mapping

// Lower-case, no accents, punctuation of titles as blanks, one blank
// between words.
function normalizeHeader(s) {
  return text(s)
    .toLowerCase()
    .trim()
    .normalize('NFD')
    .replace(/[\u0300-\u036f]/g, '')
    .replace(/[._\-/()]/g, ' ')
    .replace(/\s+/g, ' ')
    .trim();
}

// Column index → field, from the header texts: an exact pass, then a
// partial one (a keyword of three or more characters inside the header).
// Each field takes the leftmost free column that matches; fields claim in
// priority order.
function detectServiceMapping(headers) {
  const norm = (Array.isArray(headers) ? headers : []).map(normalizeHeader);
  const mapping = {};
  const taken = new Set();
  const passes = [(h, kw) => h === kw, (h, kw) => kw.length >= 3 && h.includes(kw)];
  for (const matches of passes) {
    for (const field of SERVICE_IMPORT_FIELDS) {
      if (taken.has(field)) continue;
      const keywords = SERVICE_HEADER_KEYWORDS[field];
      const col = norm.findIndex((h, i) => mapping[i] === undefined && h !== '' && keywords.some((kw) => matches(h, kw)));
      if (col >= 0) {
        mapping[col] = field;
        taken.add(field);
      }
    }
  }
  // A list whose only text column is headed like a description holds the
  // article names.
  if (!taken.has('name') && taken.has('description')) mapping[columnOf(mapping, 'description')] = 'name';
  return mapping;
}

// ---- prices

// Digits, points and commas of a cell.
function numericChars(s) {
  return text(s).replace(/[^0-9.,]/g, '');
}

// A currency written before or after a price ("Fr. 45.50", "45.50 Fr.",
// "SFr. 8.50", "CHF 12", "12 €"): not part of the number, and its point is
// no separator.
const CURRENCY_MARK = '(?:sfr\\.?|fr\\.?|chf|eur|€)';
const LEADING_CURRENCY = new RegExp('^' + CURRENCY_MARK + '(?![a-z])\\s*', 'i');
const TRAILING_CURRENCY = new RegExp('(?<![a-z])' + CURRENCY_MARK + '$', 'i');

function withoutCurrency(s) {
  return text(s).trim().replace(LEADING_CURRENCY, '').trim().replace(TRAILING_CURRENCY, '').trim();
}

// The decimal separator of a price column, from its cells: "," or ".", or
// null when the cells do not tell (each cell then decides alone). A
// workbook's number cells hold no separator and tell nothing.
function detectDecimalSeparator(cells) {
  let comma2 = 0;
  let point2 = 0;
  let comma3 = 0;
  let zeroLed = 0;
  for (const cell of Array.isArray(cells) ? cells : []) {
    if (typeof cell === 'number' || text(cell).trim() === '') continue;
    const s = numericChars(withoutCurrency(cell));
    if (/,\d{1,2}$/.test(s)) comma2++;
    if (/\.\d{1,2}$/.test(s)) point2++;
    if (/,\d{3}$/.test(s)) comma3++;
    if (/^0[.,]\d+$/.test(s)) zeroLed++;
  }
  if (zeroLed > 0 && comma3 > 0 && point2 === 0) return ',';
  if (comma2 > 0 && point2 === 0) return ',';
  if (point2 > 0 && comma2 === 0) return '.';
  return null;
}

// Reads a price cell: `value`, the price rounded to cents (null for none),
// and `ambiguous` when a lone separator with three digits after it could
// be thousands or decimals.
function readPrice(v, decimal) {
  if (typeof v === 'number') return { value: Number.isFinite(v) && v >= 0 ? round2(v) : null, ambiguous: false };
  let s = withoutCurrency(v);
  if (s === '') return { value: null, ambiguous: false };
  // Whole francs in the Swiss way: "12.-", "1'234.–".
  s = s.replace(/([.,])\s*[-\u2013\u2014]{1,2}$/, '$1');
  const negative = (s.startsWith('(') && s.endsWith(')')) || s.includes('-');
  let n = numericChars(s);
  if (n === '') return { value: null, ambiguous: false };
  const hasComma = n.includes(',');
  const hasPoint = n.includes('.');
  let sep = null; // the decimal separator of this cell, if any
  if (hasComma && hasPoint) {
    sep = decimal === ',' || decimal === '.' ? decimal : n.lastIndexOf(',') > n.lastIndexOf('.') ? ',' : '.';
  } else if (hasComma || hasPoint) {
    const one = hasComma ? ',' : '.';
    const count = n.split(one).length - 1;
    const after = n.length - n.lastIndexOf(one) - 1;
    if (count === 1 && after > 3) {
      // A thousands group has exactly three digits: more are decimals
      // (a tariff of 0.2345, a workbook's 19.900000000000002).
      sep = one;
    } else if (decimal === ',' || decimal === '.') {
      // Two decimal separators make no number.
      if (one === decimal && count > 1) return { value: null, ambiguous: false };
      sep = one === decimal ? one : null;
    } else if (count > 1) {
      sep = null;
    } else if (after <= 2) {
      sep = one;
    } else if (/^0[.,]/.test(n)) {
      // Three digits after "0." or "0,": a fraction.
      sep = one;
    } else {
      return { value: null, ambiguous: true };
    }
  }
  if (sep === null) n = n.replace(/[.,]/g, '');
  else {
    const other = sep === ',' ? '.' : ',';
    const i = n.lastIndexOf(sep);
    n =
      n.slice(0, i).split(other).join('').split(sep).join('') +
      '.' +
      n
        .slice(i + 1)
        .split(other)
        .join('');
  }
  const x = Number(n);
  if (!Number.isFinite(x) || negative || x < 0) return { value: null, ambiguous: false };
  return { value: round2(x), ambiguous: false };
}

// A price from a cell (text, or a workbook's number) and the column's
// separator: the amount rounded to cents, or null.
function parseImportPrice(v, decimal) {
  return readPrice(v, decimal).value;
}

// ---- VAT rates

// The number written in a VAT cell (the last separator is the decimal
// one), or NaN.
function writtenVat(s) {
  const n = numericChars(text(s).replace(/%/g, ''));
  if (n === '') return NaN;
  const i = Math.max(n.lastIndexOf(','), n.lastIndexOf('.'));
  const plain = i < 0 ? n : n.slice(0, i).replace(/[.,]/g, '') + '.' + n.slice(i + 1);
  return Number(plain);
}

// The written number as a percentage: below 1 it is a fraction.
function vatPercent(x) {
  return x > 0 && x < 1 ? Math.round(x * 1000) / 10 : x;
}

// The rates a VAT cell may name, each with the rate in force it gives: the
// rates in force themselves, then those of earlier years with the rate that
// replaced them (7.7 → 8.1, 3.7 → 3.8, 2.5 → 2.6).
const KNOWN_VAT_RATES = Object.freeze(
  VAT_RATES.map((r) => Object.freeze([r, r])).concat(Object.entries(VAT_RATE_MOVES).map(([from, to]) => Object.freeze([Number(from), to]))),
);

// A VAT cell read: `rate`, a rate in force, and `replaced` when the cell
// wrote a number that is no rate in force (a rate of earlier years, moved
// to today's, or an unknown one, replaced by the fallback).
function readVat(v, fallback) {
  const fb = fallbackVat(fallback);
  const norm = normalizeHeader(v);
  if (norm === '') return { rate: fb, replaced: false };
  if (VAT_EXEMPT_WORDS.includes(norm)) return { rate: 0, replaced: false };
  const x = writtenVat(v);
  if (!Number.isFinite(x)) return { rate: fb, replaced: false };
  if (x === 0) return { rate: 0, replaced: false };
  const p = vatPercent(x);
  const hit = KNOWN_VAT_RATES.find(([r]) => Math.abs(r - p) < 0.001) || KNOWN_VAT_RATES.find(([r]) => r !== 0 && Math.abs(r - p) < 0.05);
  if (hit) return { rate: hit[1], replaced: hit[0] !== hit[1] };
  return { rate: fb, replaced: true };
}

// A rate in force from a VAT cell: a rate of earlier years gives the rate
// that replaced it; an empty cell, an unreadable one or an unknown rate
// gives the fallback (the profile's rate when in force, else the standard
// rate). A value near zero never becomes 0.
function parseImportVat(v, fallback) {
  return readVat(v, fallback).rate;
}

// ---- units

// The unit code of a unit cell: pieces for an empty cell, null for a unit
// the catalogue does not know (never another unit in its place).
function parseImportUnit(v) {
  const norm = normalizeHeader(v);
  if (norm === '') return 'pz';
  const hit = UNIT_ALIASES.find(([, aliases]) => aliases.includes(norm));
  return hit ? hit[0] : null;
}

// ---- rows

// The fields whose column is mapped and whose cell is not blank, in field
// order.
function providedFields(row, mapping) {
  return SERVICE_IMPORT_FIELDS.filter((f) => {
    const col = columnOf(mapping, f);
    return col >= 0 && cellAt(row, col).trim() !== '';
  });
}

// One leading apostrophe before a formula character is the guard our own
// export (and other programs) put there: the text is what follows.
function unguard(s) {
  return /^'[=+\-@\t\r]/.test(s) ? s.slice(1) : s;
}

// Cuts to `max` UTF-16 units without splitting a surrogate pair.
function cut(s, max) {
  if (s.length <= max) return s;
  const c = s.charCodeAt(max - 1);
  return s.slice(0, c >= 0xd800 && c <= 0xdbff ? max - 1 : max);
}

// A one-line text: line breaks and tabs as one blank, no control
// characters, one blank between words.
function tidyLine(s) {
  return text(s)
    .replace(/[\r\n\t]+/g, ' ')
    .replace(/[\u0000-\u001F\u007F]/g, '')
    .replace(/ {2,}/g, ' ')
    .trim();
}

// A description keeps its line breaks (the service form writes them and
// invoice lines show them); tabs become blanks, other control characters
// go, blanks collapse.
function tidyDescription(s) {
  return text(s)
    .replace(/\r\n?/g, '\n')
    .replace(/\t+/g, ' ')
    .replace(/[\u0000-\u0009\u000B-\u001F\u007F]/g, '')
    .replace(/ {2,}/g, ' ')
    .trim();
}

function textField(row, mapping, field) {
  const raw = unguard(text(cellAt(row, columnOf(mapping, field))).trim());
  const tidy = field === 'description' ? tidyDescription(raw) : tidyLine(raw);
  return cut(tidy, TEXT_LIMITS[field]);
}

// A service draft from one row. defaults: `vat` (the fallback rate) and
// `decimal` (the price column's separator, or null).
function serviceRowToDraft(row, mapping, defaults) {
  const d = isObject(defaults) ? defaults : {};
  const code = textField(row, mapping, 'code');
  const name = textField(row, mapping, 'name') || code;
  const currencyCell = tidyLine(cellAt(row, columnOf(mapping, 'currency'))).toLowerCase();
  return {
    name,
    code,
    description: textField(row, mapping, 'description'),
    unitPrice: parseImportPrice(rawCellAt(row, columnOf(mapping, 'unitPrice')), d.decimal),
    // A unit the catalogue does not know stays as written, and the check
    // of the draft refuses it.
    unit: parseImportUnit(cellAt(row, columnOf(mapping, 'unit'))) ?? tidyLine(cellAt(row, columnOf(mapping, 'unit'))),
    vat: parseImportVat(rawCellAt(row, columnOf(mapping, 'vat')), d.vat),
    currency: EURO_WORDS.includes(currencyCell) ? 'EUR' : 'CHF',
    category: textField(row, mapping, 'category'),
    archived: false,
  };
}

// ---- preview and apply

const DUPLICATE_NAMES_KEPT = 6;

// What an import of `rows` would do, without changing anything.
// options: `hasHeader` (the first row holds titles), `defaultVat` (the
// profile's rate). Line numbers count the file's rows from 1, the header
// included.
function previewServiceImport(state, rows, mapping, options) {
  const o = isObject(options) ? options : {};
  const all = Array.isArray(rows) ? rows : [];
  const first = o.hasHeader ? 1 : 0;
  const data = all.slice(first);
  const fb = fallbackVat(o.defaultVat);
  const priceCol = columnOf(mapping, 'unitPrice');
  const vatCol = columnOf(mapping, 'vat');
  const decimal = priceCol >= 0 ? detectDecimalSeparator(data.map((r) => rawCellAt(r, priceCol))) : null;

  const existing = new Map();
  for (const s of isObject(state) && Array.isArray(state.services) ? state.services : []) {
    if (!isObject(s)) continue;
    const k = serviceKey(s);
    if (!existing.has(k)) existing.set(k, s);
  }

  const plan = {
    create: [],
    update: [],
    invalid: [],
    duplicatesInFile: 0,
    duplicateNames: [],
    vatReplaced: 0,
    vatReplacedLines: [],
    // Per rate written and rate given: { from, to, lines }.
    vatReplacements: [],
    ambiguousPrices: 0,
    // Per unit written that the catalogue does not know: { unit, lines }.
    unknownUnits: [],
    fallbackVat: fb,
  };
  const seen = new Set();
  data.forEach((row, i) => {
    const line = first + i + 1;
    const draft = serviceRowToDraft(row, mapping, { vat: fb, decimal });
    if (draft.name === '') {
      plan.invalid.push({ line, name: '', reason: 'name' });
      return;
    }
    if (draft.unitPrice === null) {
      const ambiguous = readPrice(rawCellAt(row, priceCol), decimal).ambiguous;
      if (ambiguous) plan.ambiguousPrices++;
      plan.invalid.push({ line, name: draft.name, reason: ambiguous ? 'price_ambiguous' : 'price' });
      return;
    }
    if (!UNITS.includes(draft.unit)) {
      let unknown = plan.unknownUnits.find((u) => u.unit === draft.unit);
      if (!unknown) {
        unknown = { unit: draft.unit, lines: [] };
        plan.unknownUnits.push(unknown);
      }
      unknown.lines.push(line);
      plan.invalid.push({ line, name: draft.name, reason: 'unit_unknown', unit: draft.unit });
      return;
    }
    if (vatCol >= 0) {
      const cell = rawCellAt(row, vatCol);
      if (readVat(cell, fb).replaced) {
        plan.vatReplaced++;
        plan.vatReplacedLines.push(line);
        const from = vatPercent(writtenVat(cell));
        let move = plan.vatReplacements.find((r) => r.from === from && r.to === draft.vat);
        if (!move) {
          move = { from, to: draft.vat, lines: [] };
          plan.vatReplacements.push(move);
        }
        move.lines.push(line);
      }
    }
    const checked = validateService(draft);
    if (!checked.ok) {
      plan.invalid.push({ line, name: draft.name, reason: Object.keys(checked.errors)[0] });
      return;
    }
    const value = checked.value;
    const key = serviceKey(value);
    if (seen.has(key)) {
      plan.duplicatesInFile++;
      if (plan.duplicateNames.length < DUPLICATE_NAMES_KEPT) plan.duplicateNames.push(value.name);
      return;
    }
    seen.add(key);
    const current = existing.get(key);
    if (!current) {
      plan.create.push({ line, draft: value });
      return;
    }
    const provided = providedFields(row, mapping);
    const updateDraft = {};
    const changes = [];
    for (const f of SERVICE_IMPORT_FIELDS) {
      const fromFile = provided.includes(f);
      updateDraft[f] = fromFile ? value[f] : current[f];
      if (fromFile && f !== 'name' && f !== 'code' && text(value[f]) !== text(current[f])) changes.push(f);
    }
    plan.update.push({ line, draft: value, existingId: current.id, updateDraft, changes });
  });
  return plan;
}

// Applies an import: the preview's create items through createService with
// one key set for the whole run, its update items through updateService
// under onDuplicate "overwrite" (counted as skipped under "skip").
function importServicesFromRows(state, rows, mapping, options) {
  const o = isObject(options) ? options : {};
  const plan = previewServiceImport(state, rows, mapping, o);
  const invalid = plan.invalid.slice();
  let created = 0;
  let updated = 0;
  let skipped = 0;
  const list = isObject(state) && Array.isArray(state.services) ? state.services : [];
  const keys = new Set(list.filter(isObject).map(serviceKey));
  for (const item of plan.create) {
    const r = createService(state, item.draft, keys);
    if (r.ok) created++;
    else invalid.push({ line: item.line, name: item.draft.name, reason: 'create' });
  }
  const byId = new Map();
  for (const s of list) if (isObject(s) && !byId.has(s.id)) byId.set(s.id, s);
  for (const item of plan.update) {
    if (o.onDuplicate !== 'overwrite') {
      skipped++;
      continue;
    }
    // An update item keeps the key of the record it was matched by, so no
    // other service can clash with it: updateService is given that record
    // alone, and an import of thousands of rows stays linear. The record is
    // the catalogue's own, changed in place.
    const current = byId.get(item.existingId);
    const r = current ? updateService({ services: [current] }, item.existingId, item.updateDraft) : { ok: false };
    if (r.ok) updated++;
    else invalid.push({ line: item.line, name: item.draft.name, reason: 'update' });
  }
  invalid.sort((a, b) => a.line - b.line);
  return {
    created,
    updated,
    skipped,
    invalid,
    duplicatesInFile: plan.duplicatesInFile,
    duplicateNames: plan.duplicateNames,
    vatReplaced: plan.vatReplaced,
    ambiguousPrices: plan.ambiguousPrices,
    unknownUnits: plan.unknownUnits,
  };
}

// ---- the catalogue CSV

// A text cell: a leading formula character gets an apostrophe in front,
// then quotes when the text holds a quote, the separator or a line break.
function csvTextCell(v) {
  let s = text(v);
  if (/^[=+\-@\t\r]/.test(s)) s = "'" + s;
  if (/[";\n\r]/.test(s)) s = '"' + s.replace(/"/g, '""') + '"';
  return s;
}

function csvNumber(v, fallback) {
  const n = Number(v);
  return Number.isFinite(n) && v !== null && v !== undefined && v !== '' ? n : fallback;
}

// The catalogue as CSV: byte-order mark, ";" between cells, CR LF after
// every line, services sorted by name ignoring case and accents. options:
// `includeArchived`.
function servicesToCsv(state, options) {
  const o = isObject(options) ? options : {};
  const list = (isObject(state) && Array.isArray(state.services) ? state.services : [])
    .filter((s) => isObject(s) && (o.includeArchived || !s.archived))
    .sort((a, b) => compareFolded(a.name, b.name));
  const lines = [SERVICE_CSV_HEADERS.join(';')];
  for (const s of list) {
    lines.push(
      [
        csvTextCell(s.code),
        csvTextCell(s.name),
        csvTextCell(s.description),
        csvTextCell(s.category),
        round2(csvNumber(s.unitPrice, 0)).toFixed(2),
        csvTextCell(text(s.unit) || 'pz'),
        String(csvNumber(s.vat, DEFAULT_VAT_RATE)),
        csvTextCell(text(s.currency) || 'CHF'),
      ].join(';'),
    );
  }
  return '\uFEFF' + lines.map((l) => l + '\r\n').join('');
}

export {
  SERVICE_IMPORT_FIELDS,
  SERVICE_CSV_HEADERS,
  SERVICE_HEADER_KEYWORDS,
  VAT_EXEMPT_WORDS,
  UNIT_ALIASES,
  normalizeHeader,
  detectServiceMapping,
  detectDecimalSeparator,
  parseImportPrice,
  parseImportVat,
  parseImportUnit,
  providedFields,
  serviceRowToDraft,
  previewServiceImport,
  importServicesFromRows,
  servicesToCsv,
};
