// The catalogue import and export in the catalogue module: headers and the
// column mapping, prices, VAT rates and units as spreadsheets write them,
// the rows' drafts, the preview and the apply, the catalogue CSV and its
// round trips through the page's CSV parser and through a workbook.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import * as Services from '../../src/services/engine/services.js';
import * as ServiceImport from '../../src/services/engine/services-import.js';
import { loadScripts } from '../helpers/page.mjs';
import { simpleWorkbook } from '../helpers/xlsx.mjs';
import { LANGS, readStringTables } from '../../scripts/page-tables.mjs';

const { SERVICE_HEADER_KEYWORDS, UNIT_ALIASES, VAT_EXEMPT_WORDS } = ServiceImport;

const S = { ...Services, ...ServiceImport };
const plain = (v) => JSON.parse(JSON.stringify(v));
const { window: readers } = loadScripts(['clients/import-readers.js']);
const parseCsv = (text) => plain(readers.importParseCSV(text));

// A catalogue built through the record module.
function catalogue(drafts) {
  const state = { config: { vatRate: 8.1 }, services: [] };
  for (const d of drafts) {
    const r = S.createService(state, { unit: 'h', vat: 8.1, ...d });
    assert.equal(r.ok, true, JSON.stringify(r.errors));
  }
  return state;
}

const MAPPED = { 0: 'code', 1: 'name', 2: 'unitPrice', 3: 'unit', 4: 'vat' };

test('the tables are frozen data', () => {
  assert.ok(Object.isFrozen(S.SERVICE_IMPORT_FIELDS) && Object.isFrozen(S.SERVICE_CSV_HEADERS));
  assert.ok(Object.isFrozen(SERVICE_HEADER_KEYWORDS) && Object.isFrozen(SERVICE_HEADER_KEYWORDS.name));
  assert.ok(Object.isFrozen(UNIT_ALIASES) && Object.isFrozen(UNIT_ALIASES[0]) && Object.isFrozen(UNIT_ALIASES[0][1]));
  assert.ok(Object.isFrozen(VAT_EXEMPT_WORDS));
  assert.deepEqual([...S.SERVICE_IMPORT_FIELDS], ['name', 'code', 'description', 'unitPrice', 'unit', 'vat', 'currency', 'category']);
  // Every keyword is written as a normalised header reads.
  for (const [field, words] of Object.entries(SERVICE_HEADER_KEYWORDS)) {
    for (const w of words) assert.equal(S.normalizeHeader(w), w, `${field}: ${w}`);
  }
});

test('normalizeHeader and detectServiceMapping: exact, then partial, then a lone description as the name', () => {
  assert.equal(S.normalizeHeader('  Préz_zo-Unità/(CHF).  '), 'prez zo unita chf');
  assert.equal(S.normalizeHeader('Art.   Nr.'), 'art nr');
  // [label, headers, mapping]
  const cases = [
    ['our own export', ['Codice', 'Nome', 'Descrizione', 'Categoria', 'Prezzo', 'Unita', 'IVA', 'Valuta'],
      { 0: 'code', 1: 'name', 2: 'description', 3: 'category', 4: 'unitPrice', 5: 'unit', 6: 'vat', 7: 'currency' }],
    ['a German list', ['Art. Nr.', 'Bezeichnung', 'Einheit', 'Preis CHF', 'MwSt.-Satz'],
      { 0: 'code', 1: 'name', 2: 'unit', 3: 'unitPrice', 4: 'vat' }],
    // "Prezzo" matches exactly before "Prezzo listino" holds a price word.
    ['exact before partial', ['Prezzo listino', 'Prezzo', 'Articolo'], { 1: 'unitPrice', 2: 'name' }],
    ['the leftmost matching column wins', ['Nome', 'Nome', 'Prezzo'], { 0: 'name', 2: 'unitPrice' }],
    ['a keyword inside a header', ['Nome prodotto', 'Prezzo IVA incl.', 'Unità di misura'], { 0: 'name', 1: 'unitPrice', 2: 'unit' }],
    ['short keywords only match whole headers', ['pn x', 'um x', 'Nome', 'Costo'], { 2: 'name', 3: 'unitPrice' }],
    ['a lone description becomes the name', ['Descrizione', 'Prezzo'], { 0: 'name', 1: 'unitPrice' }],
    ['a description beside a name stays', ['Descrizione', 'Nome', 'Prezzo'], { 0: 'description', 1: 'name', 2: 'unitPrice' }],
    ['empty headers map to nothing', ['', '   ', 'Prezzo'], { 2: 'unitPrice' }],
  ];
  for (const [label, headers, mapping] of cases) {
    assert.deepEqual(S.detectServiceMapping(headers), mapping, label);
  }
});

test('detectDecimalSeparator and parseImportPrice: the ways spreadsheets write prices', () => {
  const sep = S.detectDecimalSeparator;
  assert.equal(sep(['16,75', '1.234,50', '']), ',');
  assert.equal(sep(['1,250', '2,500']), null, 'only comma-and-three cells decide nothing');
  assert.equal(sep(['0,075', '1,250']), ',', 'a zero-led cell with comma-and-three cells');
  assert.equal(sep(['16.75', '1.234,50']), null, 'both kinds of two-digit endings');
  assert.equal(sep(['16.75', '8']), '.');
  assert.equal(sep(['0.2345', '0.1875']), null);
  // A currency's point is no separator; a workbook's numbers hold none.
  assert.equal(sep(['45,50 Fr.', 'SFr. 8', '8']), ',');
  assert.equal(sep([12.5, 3, '1.234,50']), ',');
  assert.equal(sep([12.5, 12.125]), null);

  // [cell, column separator, price]
  const cases = [
    ['16,75', ',', 16.75],
    ['1.234,50', ',', 1234.5],
    ['1,250', null, null],
    ['1.250', null, null],
    ['1,250', ',', 1.25],
    ['1,250', '.', 1250],
    ["1'234.50", null, 1234.5],
    ['CHF 16.75', null, 16.75],
    ['16.75 €', null, 16.75],
    // Currency words and signs around the number are not part of it.
    ['Fr. 45.50', null, 45.5],
    ['Fr. 45.50', '.', 45.5],
    ['SFr. 8.50', null, 8.5],
    ['SFr. 8.50', '.', 8.5],
    ['45.50 Fr.', null, 45.5],
    ['45.50 Fr.', '.', 45.5],
    ['sFr 8.50', '.', 8.5],
    ["Fr. 1'234.50", null, 1234.5],
    ['Fr. 45,50', ',', 45.5],
    ['45,50 Fr.', ',', 45.5],
    ['EUR 9,90', ',', 9.9],
    ['9.90EUR', '.', 9.9],
    ['€ 12.-', null, 12],
    ['Fr. 1.250', null, null],
    ['(12.00)', null, null],
    ['CHF -12.00', null, null],
    ['12.00-', null, null],
    ['1.005', '.', 1.01],
    ['0,075', null, 0.08],
    ['0.075', null, 0.08],
    ['1.234.567', null, 1234567],
    ['1.234.567', '.', null],
    ['1,234,567.5', null, 1234567.5],
    // A thousands group has exactly three digits: more are decimals.
    ['0.2345', null, 0.23],
    ['0.2345', ',', 0.23],
    ['12,3456', null, 12.35],
    // A workbook's number as written in the file.
    ['19.900000000000002', null, 19.9],
    ['19.900000000000002', ',', 19.9],
    ['1234.5', null, 1234.5],
    // Whole francs in the Swiss way.
    ['12.-', null, 12],
    ["1'234.-", null, 1234],
    ['12,–', null, 12],
    ['CHF 45.--', null, 45],
    ['-12.-', null, null],
    ['12.', null, 12],
    ['', null, null],
    ['  ', null, null],
    ['n/a', null, null],
    [16.754, null, 16.75],
    // A workbook's number cell is a number, never ambiguous.
    [12.125, null, 12.13],
    [12.125, ',', 12.13],
    [1250, ',', 1250],
    [-1, null, null],
    [Number.NaN, null, null],
  ];
  for (const [cell, decimal, price] of cases) {
    assert.equal(S.parseImportPrice(cell, decimal), price, `${JSON.stringify(cell)} in a ${decimal} column`);
  }
});

test('parseImportVat: rates in force, fractions, exempt words and the fallback', () => {
  // [cell, fallback, rate]
  const cases = [
    ['8,1 %', 8.1, 8.1],
    ['0.081', 8.1, 8.1],
    ['0,026', 8.1, 2.6],
    ['esente', 8.1, 0],
    ['Exempt', 2.6, 0],
    ['nessuna', 8.1, 0],
    ['0', 8.1, 0],
    ['0 %', 2.6, 0],
    ['3.8', 8.1, 3.8],
    ['2.6%', 8.1, 2.6],
    ['8.08', 2.6, 8.1],
    // A rate of earlier years gives the rate that replaced it, whatever the
    // profile's.
    ['7.7', 8.1, 8.1],
    ['7.7', 2.6, 8.1],
    ['7,7 %', 3.8, 8.1],
    ['2.5', 8.1, 2.6],
    ['2.50 %', 3.8, 2.6],
    ['3.7', 8.1, 3.8],
    ['0.037', 2.6, 3.8],
    ['7.68', 2.6, 8.1],
    ['5', 2.6, 2.6],
    ['0.04', 8.1, 8.1],
    ['0.001', 2.6, 2.6],
    ['', 3.8, 3.8],
    ['normale', 2.6, 2.6],
    // A profile rate that is no rate in force falls back to the standard one.
    ['', 7.7, 8.1],
    ['', undefined, 8.1],
    ['12', 0, 0],
  ];
  for (const [cell, fallback, rate] of cases) {
    assert.equal(S.parseImportVat(cell, fallback), rate, `${JSON.stringify(cell)} with ${fallback}`);
  }
});

test('parseImportUnit: the usual words of five languages give their unit, an unknown word none', () => {
  const cases = [
    ['Std.', 'h'], ['Std', 'h'], ['Ore', 'h'], ['heure', 'h'], ['heures', 'h'], ['Stunden', 'h'], ['hora', 'h'],
    ['Stk', 'pz'], ['Stk.', 'pz'], ['Stück', 'pz'], ['pièce', 'pz'], ['pièces', 'pz'], ['pcs', 'pz'], ['unité', 'pz'],
    ['ud.', 'pz'], ['pieza', 'pz'], ['Tag', 'gg'], ['Tage', 'gg'], ['jour', 'gg'], ['jours', 'gg'], ['giornate', 'gg'],
    ['día', 'gg'], ['Monat', 'mese'], ['Monate', 'mese'], ['mois', 'mese'], ['month', 'mese'], ['meses', 'mese'],
    ['pauschal', 'forfait'], ['Pauschale', 'forfait'], ['forfait', 'forfait'], ['à forfait', 'forfait'],
    ['a corpo', 'forfait'], ['flat fee', 'forfait'], ['tanto alzado', 'forfait'], ['Liter', 'l'], ['lt.', 'l'],
    ['litres', 'l'], ['KM', 'km'], ['m', 'm'], ['kg', 'kg'], ['%', '%'], ['Prozent', '%'], ['pour cent', '%'],
    ['h', 'h'], ['', 'pz'], ['  ', 'pz'],
    // No unit of the catalogue is a year, a week or a sack: none is put in
    // their place.
    ['Jahr', null], ['année', null], ['anno', null], ['Woche', null], ['Sack', null], ['Stückpreis', null],
  ];
  for (const [cell, unit] of cases) assert.equal(S.parseImportUnit(cell), unit, cell);
  // Every spelling is written as a normalised cell reads, and belongs to
  // one unit only.
  const owner = new Map();
  for (const [unit, aliases] of UNIT_ALIASES) {
    for (const a of aliases) {
      assert.equal(S.normalizeHeader(a), a, `${unit}: ${a}`);
      assert.ok(!owner.has(a), `${a} is a spelling of ${owner.get(a)} and ${unit}`);
      owner.set(a, unit);
    }
  }
  // The name the screens show in each language reads back as its unit.
  const tables = readStringTables();
  for (const lang of LANGS) {
    const t = (key) => tables[lang][key];
    for (const unit of S.UNITS) assert.equal(S.parseImportUnit(S.unitLabel(t, unit)), unit, `${lang} ${unit}`);
  }
});

test('previewServiceImport: a unit it does not know keeps its rows out and is named as written', () => {
  const state = catalogue([{ name: 'Abbonamento', code: 'AB-1', unitPrice: 100, unit: 'mese' }]);
  const rows = [
    ['Codice', 'Nome', 'Prezzo', 'Einheit', 'MWST'],
    ['W-1', 'Wartung', '1200', 'Jahr', '8.1'],
    ['S-1', 'Schrauben', '0.40', 'Stück', '8.1'],
    ['K-1', 'Kies', '35', 'Sack', '8.1'],
    ['W-2', 'Webhosting', '240', ' Jahr ', '8.1'],
    // A known service written with an unknown unit is not updated either.
    ['AB-1', 'Abbonamento', '120', 'année', '8.1'],
  ];
  const plan = S.previewServiceImport(state, rows, MAPPED, { hasHeader: true, defaultVat: 8.1 });
  assert.deepEqual(plain(plan.unknownUnits), [
    { unit: 'Jahr', lines: [2, 5] }, { unit: 'Sack', lines: [4] }, { unit: 'année', lines: [6] },
  ]);
  assert.deepEqual(plain(plan.invalid), [
    { line: 2, name: 'Wartung', reason: 'unit_unknown', unit: 'Jahr' },
    { line: 4, name: 'Kies', reason: 'unit_unknown', unit: 'Sack' },
    { line: 5, name: 'Webhosting', reason: 'unit_unknown', unit: 'Jahr' },
    { line: 6, name: 'Abbonamento', reason: 'unit_unknown', unit: 'année' },
  ]);
  assert.deepEqual(plan.create.map((c) => [c.draft.name, c.draft.unit]), [['Schrauben', 'pz']]);
  assert.equal(plan.update.length, 0);
  const result = S.importServicesFromRows(state, rows, MAPPED, { hasHeader: true, defaultVat: 8.1, onDuplicate: 'overwrite' });
  assert.equal(result.created, 1);
  assert.deepEqual(result.invalid.map((e) => [e.line, e.unit]), [[2, 'Jahr'], [4, 'Sack'], [5, 'Jahr'], [6, 'année']]);
  assert.deepEqual(state.services.map((s) => [s.name, s.unit]), [['Abbonamento', 'mese'], ['Schrauben', 'pz']]);
  // Without a unit column every row is pieces, as before.
  const noUnit = S.previewServiceImport(state, rows, { 0: 'code', 1: 'name', 2: 'unitPrice' }, { hasHeader: true });
  assert.deepEqual(noUnit.unknownUnits, []);
  assert.ok(noUnit.create.every((c) => c.draft.unit === 'pz'));
});

test('serviceRowToDraft: tidy texts cut to their limits, the name from the code, the currency', () => {
  const mapping = { 0: 'code', 1: 'name', 2: 'description', 3: 'category', 4: 'unitPrice', 5: 'unit', 6: 'vat', 7: 'currency' };
  const draft = (row, d = { vat: 8.1, decimal: null }) => S.serviceRowToDraft(row, mapping, d);
  assert.deepEqual(draft([' A-1 ', ' Tubo\t rame\r\n 12 mm ', 'Riga 1\r\nRiga 2\t\u0001fine', 'Idraulica', '16,75', 'Stk', '', 'euro']), {
    name: 'Tubo rame 12 mm', code: 'A-1', description: 'Riga 1\nRiga 2 fine', unitPrice: 16.75, unit: 'pz', vat: 8.1,
    currency: 'EUR', category: 'Idraulica', archived: false,
  });
  const noName = draft(['A-2', '', '', '', '5', '', '', 'CHF']);
  assert.equal(noName.name, 'A-2');
  assert.equal(noName.currency, 'CHF');
  for (const eur of ['EUR', 'eur', '€', 'EUR€', ' Euro ']) assert.equal(draft(['', 'x', '', '', '1', '', '', eur]).currency, 'EUR', eur);
  for (const chf of ['Fr.', 'USD', '']) assert.equal(draft(['', 'x', '', '', '1', '', '', chf]).currency, 'CHF', chf);
  const long = draft(['c'.repeat(60), 'n'.repeat(200), 'd'.repeat(700), 'k'.repeat(50), '1']);
  assert.deepEqual([long.code.length, long.name.length, long.description.length, long.category.length], [40, 120, 500, 40]);
  // A cut never leaves half of a surrogate pair.
  assert.equal(draft(['', 'n'.repeat(119) + '😀x', '', '', '1']).name, 'n'.repeat(119));
  // The guard apostrophe of an export before a formula character goes; any
  // other apostrophe stays.
  assert.deepEqual(['name', 'code', 'description', 'category'].map((f) => draft(["'-A1", "'=Sconto", "'+ extra", "'@web", '1'])[f]),
    ['=Sconto', '-A1', '+ extra', '@web']);
  assert.equal(draft(['', "'s Gravenhage", '', '', '1']).name, "'s Gravenhage");
  assert.deepEqual(S.providedFields(['A-1', 'Tubo', ' ', '', '16,75'], mapping), ['name', 'code', 'unitPrice']);
});

test('previewServiceImport: rejected rows with their reasons, duplicates in the file, VAT rates replaced', () => {
  const state = catalogue([]);
  const rows = [
    ['Codice', 'Nome', 'Prezzo', 'Unità', 'IVA'],
    // Cells ending in ",50" and in ".90": the column does not decide.
    ['', 'Consulenza', '120', 'h', '8.1'],
    ['', '', '5', '', ''],
    ['', 'Senza prezzo', '', '', ''],
    ['', 'Ambiguo', '1,250', '', ''],
    ['', 'Negativo', '(5.00)', '', ''],
    ['', 'Troppo caro', '2000000', '', ''],
    ['', 'consulenza', '130', '', ''],
    ['P-1', 'Tubo', '3,50', '', '2.5'],
    ['P-2', 'Tubo', '3.90', '', '7,7 %'],
    ['', 'Ridotta', '9', '', '0.026'],
    ['', 'Esente', '9', '', 'esente'],
    ['', 'Frazione', '9', '', '0.081'],
  ];
  const plan = S.previewServiceImport(state, rows, MAPPED, { hasHeader: true, defaultVat: 8.1 });
  assert.deepEqual(plain(plan.invalid), [
    { line: 3, name: '', reason: 'name' },
    { line: 4, name: 'Senza prezzo', reason: 'price' },
    { line: 5, name: 'Ambiguo', reason: 'price_ambiguous' },
    { line: 6, name: 'Negativo', reason: 'price' },
    { line: 7, name: 'Troppo caro', reason: 'unitPrice' },
  ]);
  assert.equal(plan.ambiguousPrices, 1);
  assert.equal(plan.duplicatesInFile, 1);
  assert.deepEqual(plan.duplicateNames, ['consulenza']);
  // Two rows with one name and distinct codes are two services.
  assert.deepEqual(plan.create.map((c) => [c.line, c.draft.name, c.draft.code, c.draft.vat]),
    [[2, 'Consulenza', '', 8.1], [9, 'Tubo', 'P-1', 2.6], [10, 'Tubo', 'P-2', 8.1], [11, 'Ridotta', '', 2.6],
      [12, 'Esente', '', 0], [13, 'Frazione', '', 8.1]]);
  // The retired rates are counted and named by their rows.
  assert.equal(plan.vatReplaced, 2);
  assert.deepEqual(plan.vatReplacedLines, [9, 10]);
  assert.deepEqual(plain(plan.vatReplacements), [{ from: 2.5, to: 2.6, lines: [9] }, { from: 7.7, to: 8.1, lines: [10] }]);
  assert.equal(plan.fallbackVat, 8.1);
  assert.deepEqual(plan.update, []);

  // Without a header every row is data, counted from line 1.
  const noHeader = S.previewServiceImport(state, rows.slice(1, 3), MAPPED, { hasHeader: false });
  assert.deepEqual(noHeader.create.map((c) => c.line), [1]);
  assert.deepEqual(noHeader.invalid.map((c) => c.line), [2]);
  // At most six duplicate names are kept; the count goes on.
  const many = [['Nome', 'Prezzo'], ...Array.from({ length: 9 }, () => ['Stessa', '1'])];
  const dup = S.previewServiceImport(state, many, { 0: 'name', 1: 'unitPrice' }, { hasHeader: true });
  assert.deepEqual([dup.create.length, dup.duplicatesInFile, dup.duplicateNames.length], [1, 8, 6]);
});

test('previewServiceImport: a row matching a service is an update of the fields the row provides', () => {
  const state = catalogue([
    { name: 'Consulenza', code: 'C-1', unitPrice: 120, description: 'Ora di consulenza', category: 'Studio', archived: true },
    { name: 'Trasferta', unitPrice: 0.7, unit: 'km', vat: 8.1 },
  ]);
  const rows = [
    ['Codice', 'Nome', 'Prezzo', 'Descrizione', 'IVA'],
    ['c-1', 'CONSULENZA', '130.00', '', '8.1'],
    ['', 'trasferta', '0.70', 'Per km', ''],
  ];
  const mapping = { 0: 'code', 1: 'name', 2: 'unitPrice', 3: 'description', 4: 'vat' };
  const untouched = plain(state);
  const plan = S.previewServiceImport(state, rows, mapping, { hasHeader: true, defaultVat: 8.1 });
  assert.deepEqual(plain(state), untouched, 'the preview changes nothing');
  assert.equal(plan.create.length, 0);
  const [a, b] = plan.update;
  assert.equal(a.existingId, state.services[0].id);
  assert.deepEqual(plain(a.updateDraft), {
    name: 'CONSULENZA', code: 'c-1', description: 'Ora di consulenza', unitPrice: 130, unit: 'h', vat: 8.1, currency: 'CHF',
    category: 'Studio',
  });
  assert.deepEqual(a.changes, ['unitPrice']);
  assert.deepEqual(plain(b.updateDraft), {
    name: 'trasferta', code: '', description: 'Per km', unitPrice: 0.7, unit: 'km', vat: 8.1, currency: 'CHF', category: '',
  });
  assert.deepEqual(b.changes, ['description']);
});

test('importServicesFromRows: creates with one key set, updates only under overwrite, never touches archived', () => {
  const base = () => catalogue([
    { name: 'Consulenza', code: 'C-1', unitPrice: 120, archived: true },
    { name: 'Trasferta', unitPrice: 0.7, unit: 'km' },
  ]);
  const rows = [
    ['Codice', 'Nome', 'Prezzo'],
    ['C-1', 'Consulenza', '130.00'],
    ['', 'Trasferta', '0.80'],
    ['N-1', 'Nuovo', '10'],
    ['N-2', 'Nuovo', '11'],
    ['', '', '1'],
  ];
  const mapping = { 0: 'code', 1: 'name', 2: 'unitPrice' };

  const skipState = base();
  const skip = S.importServicesFromRows(skipState, rows, mapping, { hasHeader: true, onDuplicate: 'skip' });
  assert.deepEqual([skip.created, skip.updated, skip.skipped, skip.invalid.length], [2, 0, 2, 1]);
  assert.deepEqual(skipState.services.map((s) => [s.name, s.code, s.unitPrice]),
    [['Consulenza', 'C-1', 120], ['Trasferta', '', 0.7], ['Nuovo', 'N-1', 10], ['Nuovo', 'N-2', 11]]);

  const overState = base();
  const ids = overState.services.map((s) => s.id);
  const over = S.importServicesFromRows(overState, rows, mapping, { hasHeader: true, onDuplicate: 'overwrite' });
  assert.deepEqual([over.created, over.updated, over.skipped], [2, 2, 0]);
  assert.deepEqual(overState.services.slice(0, 2).map((s) => [s.id, s.unitPrice, s.archived, s.unit]),
    [[ids[0], 130, true, 'h'], [ids[1], 0.8, false, 'km']]);
  assert.ok(overState.services[0].updatedAt);
  assert.equal(new Set(overState.services.map((s) => s.id)).size, 4, 'distinct ids');

  // A second run of the same file creates nothing more.
  const again = S.importServicesFromRows(overState, rows, mapping, { hasHeader: true, onDuplicate: 'skip' });
  assert.deepEqual([again.created, again.skipped, overState.services.length], [0, 4, 4]);
});

// A catalogue whose texts need the CSV's quoting and guard.
function exportFixture() {
  return catalogue([
    { name: 'Zoccolo', code: 'Z-9', unitPrice: 12, unit: 'pz', vat: 2.6, currency: 'EUR', category: 'Edilizia' },
    { name: 'Éclairage', unitPrice: 1234.5, unit: 'forfait', vat: 0, description: 'Riga 1\nRiga 2; con "virgolette"' },
    { name: '-10% sconto', code: '=A1', unitPrice: 0, unit: '%', vat: 8.1, category: '@web' },
    { name: 'affitto', unitPrice: 1500, unit: 'mese', vat: 3.8, description: '+ spese', archived: true },
    { name: 'Ora', unitPrice: 0.05, unit: 'h', vat: 8.1 },
  ]);
}

test('servicesToCsv: byte-order mark, ";", CR LF on every line, sorted by name, guarded and quoted text cells', () => {
  const state = exportFixture();
  const csv = S.servicesToCsv(state, { includeArchived: true });
  assert.equal(csv, '\uFEFF'
    + 'Codice;Nome;Descrizione;Categoria;Prezzo;Unita;IVA;Valuta\r\n'
    + "'=A1;'-10% sconto;;'@web;0.00;%;8.1;CHF\r\n"
    + ";affitto;'+ spese;;1500.00;mese;3.8;CHF\r\n"
    + ';Éclairage;"Riga 1\nRiga 2; con ""virgolette""";;1234.50;forfait;0;CHF\r\n'
    + ';Ora;;;0.05;h;8.1;CHF\r\n'
    + 'Z-9;Zoccolo;;Edilizia;12.00;pz;2.6;EUR\r\n');
  assert.equal(S.servicesToCsv(state, {}).includes('affitto'), false, 'archived services only when asked for');
  // A record that lacks a unit, a rate or a currency gets the defaults.
  const bare = S.servicesToCsv({ services: [{ id: 'x', name: 'Vecchio', unitPrice: 3 }] }, { includeArchived: true });
  assert.equal(bare.split('\r\n')[1], ';Vecchio;;;3.00;pz;8.1;CHF');
  assert.equal(S.servicesToCsv({}, {}), '\uFEFFCodice;Nome;Descrizione;Categoria;Prezzo;Unita;IVA;Valuta\r\n');
});

test('the exported CSV read back: under skip nothing new and no changes, under overwrite nothing visible changes', () => {
  const state = exportFixture();
  const visible = (st) => st.services.map((s) => [s.id, s.name, s.code, s.description, s.category, s.unitPrice, s.unit, s.vat,
    s.currency, s.archived]);
  const before = visible(state);
  const rows = parseCsv(S.servicesToCsv(state, { includeArchived: true }));
  const mapping = S.detectServiceMapping(rows[0]);
  assert.deepEqual(mapping, { 0: 'code', 1: 'name', 2: 'description', 3: 'category', 4: 'unitPrice', 5: 'unit', 6: 'vat', 7: 'currency' });

  const plan = S.previewServiceImport(state, rows, mapping, { hasHeader: true, defaultVat: 8.1 });
  assert.deepEqual([plan.create.length, plan.invalid.length, plan.duplicatesInFile, plan.vatReplaced], [0, 0, 0, 0]);
  assert.equal(plan.update.length, state.services.length);
  assert.deepEqual(plan.update.map((u) => u.changes), state.services.map(() => []));

  const skip = S.importServicesFromRows(state, rows, mapping, { hasHeader: true, defaultVat: 8.1, onDuplicate: 'skip' });
  assert.deepEqual([skip.created, skip.updated, skip.skipped], [0, 0, 5]);
  const over = S.importServicesFromRows(state, rows, mapping, { hasHeader: true, defaultVat: 8.1, onDuplicate: 'overwrite' });
  assert.deepEqual([over.created, over.updated, over.invalid.length], [0, 5, 0]);
  assert.deepEqual(visible(state), before);
});

test('a workbook and the same price list as CSV give the same preview', async () => {
  const state = catalogue([{ name: 'Consulenza', code: 'C-1', unitPrice: 120 }]);
  const list = [
    ['Art. Nr.', 'Bezeichnung', 'Einheit', 'Preis', 'MwSt'],
    ['C-1', 'Consulenza', 'Std.', '130', '8.1'],
    ['B-7', 'Tubo "rame" & raccordi', 'Stk', '19.9', '0.081'],
    ['B-8', 'Guarnizione', 'Stk', '0.2345', '7.7'],
    ['', 'Pulizia', 'Pauschal', '45', ''],
  ];
  // The workbook holds the prices as numbers, one with the artefact of a
  // float written in full, and the texts as shared strings.
  const numbers = { '19.9': '19.900000000000002' };
  const strings = [];
  const cell = (v, c, r) => {
    const ref = 'ABCDE'[c] + r;
    if (c === 3 && r > 1) return `<c r="${ref}"><v>${numbers[v] || v}</v></c>`;
    if (v === '') return '';
    strings.push(v);
    return `<c r="${ref}" t="s"><v>${strings.length - 1}</v></c>`;
  };
  const rowsXml = list.map((row, r) => `<row r="${r + 1}">${row.map((v, c) => cell(v, c, r + 1)).join('')}</row>`).join('');
  const fromXlsx = await S.parseXlsxRows(new Uint8Array(simpleWorkbook(rowsXml, { shared: strings })));
  const csv = list.map((row) => row.map((v) => (/[";]/.test(v) ? `"${v.replace(/"/g, '""')}"` : v)).join(';')).join('\r\n');
  const fromCsv = parseCsv(csv);
  assert.notDeepEqual(fromXlsx, fromCsv, 'the workbook writes the float in full');

  const preview = (rows) => {
    const mapping = S.detectServiceMapping(rows[0]);
    return plain(S.previewServiceImport(state, rows, mapping, { hasHeader: true, defaultVat: 8.1 }));
  };
  const a = preview(fromXlsx);
  assert.deepEqual(a, preview(fromCsv));
  assert.deepEqual(a.create.map((c) => [c.draft.code, c.draft.name, c.draft.unit, c.draft.unitPrice, c.draft.vat]), [
    ['B-7', 'Tubo "rame" & raccordi', 'pz', 19.9, 8.1],
    ['B-8', 'Guarnizione', 'pz', 0.23, 8.1],
    ['', 'Pulizia', 'forfait', 45, 8.1],
  ]);
  assert.deepEqual(a.update.map((u) => [u.line, u.changes]), [[2, ['unitPrice']]]);
  assert.deepEqual(a.vatReplacedLines, [4]);
});

test('a workbook\'s number cells are prices as they stand; the same digits as text are read as text', async () => {
  const strings = ['Nome', 'Prezzo', 'Dado M6', 'Vite M8', 'Rondella', 'Bullone', '12.125', '1.234,50'];
  const s = (i, ref) => `<c r="${ref}" t="s"><v>${i}</v></c>`;
  const rowsXml = `<row r="1">${s(0, 'A1')}${s(1, 'B1')}</row>`
    + `<row r="2">${s(2, 'A2')}<c r="B2"><v>12.125</v></c></row>`
    + `<row r="3">${s(3, 'A3')}<c r="B3"><v>0.5</v></c></row>`
    + `<row r="4">${s(4, 'A4')}${s(6, 'B4')}</row>`
    + `<row r="5">${s(5, 'A5')}${s(7, 'B5')}</row>`;
  const rows = await S.parseXlsxRows(new Uint8Array(simpleWorkbook(rowsXml, { shared: strings })));
  const plan = S.previewServiceImport(catalogue([]), rows, { 0: 'name', 1: 'unitPrice' }, { hasHeader: true, defaultVat: 8.1 });
  // The numbers 12.125 and 0.5 do not decide the column: the text
  // "1.234,50" does, and the text "12.125" in it is 12'125.
  assert.deepEqual(plan.create.map((c) => [c.draft.name, c.draft.unitPrice]),
    [['Dado M6', 12.13], ['Vite M8', 0.5], ['Rondella', 12125], ['Bullone', 1234.5]]);
  // Without the decided text, the text "12.125" stays ambiguous; the number
  // never is.
  const alone = S.previewServiceImport(catalogue([]), rows.slice(0, 4), { 0: 'name', 1: 'unitPrice' }, { hasHeader: true });
  assert.deepEqual(alone.create.map((c) => [c.draft.name, c.draft.unitPrice]), [['Dado M6', 12.13], ['Vite M8', 0.5]]);
  assert.deepEqual(plain(alone.invalid), [{ line: 4, name: 'Rondella', reason: 'price_ambiguous' }]);
});
