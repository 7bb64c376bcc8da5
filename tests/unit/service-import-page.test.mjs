// The catalogue import and export on the page (jsdom): reading the chosen
// file, the modal's mapping, preview and result, the apply and its undo
// with the services that arrived meanwhile, and the export's bytes through
// the host's save dialog and through the browser download.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import * as Services from '../../src/services/engine/services.js';
import * as ServiceImport from '../../src/services/engine/services-import.js';
import { loadStartedPage, SAMPLE_CONFIG } from '../helpers/page.mjs';
import { createFakeShell } from '../helpers/fake-shell.mjs';
import { simpleWorkbook } from '../helpers/xlsx.mjs';

const tick = () => new Promise((r) => setTimeout(r, 0));
const plain = (v) => JSON.parse(JSON.stringify(v));
const EVIL = '<img src=x onerror="window.__pwned=1">';
const MIB = 1024 * 1024;

const service = (id, name, over = {}) => ({
  id, createdAt: '2026-01-05T10:00:00.000Z', name, description: '', unitPrice: 100, unit: 'h', vat: 8.1, currency: 'CHF',
  category: '', code: '', archived: false, ...over,
});

// A started page with the catalogue module in the registry (the bootstrap
// module puts it there in the real page), toasts recorded, and the modal
// drawn into a layer of its own on demand.
async function openPage({ services = [], shell = null, lang = 'en' } = {}) {
  const { window: w } = await loadStartedPage({
    vault: { config: { ...SAMPLE_CONFIG, vatRate: 8.1 }, clients: [], invoices: [], services },
    lang,
    before(win) {
      if (shell) shell.install(win);
      win.Tarnel = { Services: { ...Services, ...ServiceImport } };
    },
  });
  const toasts = [];
  w.toast = (msg, kind) => toasts.push({ msg, kind });
  const state = w.eval('state');
  const layer = w.document.createElement('div');
  w.document.body.appendChild(layer);
  const draw = () => {
    layer.innerHTML = w.renderServiceImportModal();
    return layer;
  };
  const $ = (sel) => draw().querySelector(sel);
  const text = () => draw().textContent.replace(/\s+/g, ' ');
  // The vault as the last save left it in the local-storage mirror.
  const saved = async (test) => {
    for (let i = 0; i < 100; i++) {
      const v = JSON.parse(w.localStorage.getItem('tarnel-v2') || 'null');
      if (v && test(v)) return v;
      await tick();
    }
    throw new Error('the expected save did not come');
  };
  return { w, state, toasts, draw, $, text, saved };
}

// The counters as "value label".
const statTexts = (root) => [...root.querySelectorAll('.svcimp-stat')]
  .map((s) => [...s.children].map((c) => c.textContent).join(' '));

// What the hidden input hands over: a chosen file, cleared by the reader.
function chosen(w, content, name = 'listino.csv') {
  return { files: [new w.File([content], name)], value: 'C:\\fakepath\\' + name };
}

const CSV = 'Codice;Nome;Prezzo;Unità;IVA\r\n'
  + 'C-1;Consulenza;130,00;Std.;8,1\r\n'
  + 'P-1;Tubo rame;3,50;Stk;7,7 %\r\n'
  + 'P-2;Tubo rame;3,90;Stk;2.5\r\n'
  + ';Senza prezzo;;;\r\n'
  + 'P-2;Tubo rame bis;4,10;Stk;\r\n';

test('reading the chosen file: the hidden input, the size cap before reading, unreadable and empty files', async () => {
  const { w, state, toasts } = await openPage();
  const input = w.document.createElement('input');
  input.type = 'file';
  input.id = 'svc-import-file';
  let clicks = 0;
  input.addEventListener('click', () => { clicks++; });
  w.document.body.appendChild(input);
  w.startServiceImport();
  assert.equal(clicks, 1);

  let reads = 0;
  const big = (size) => ({ files: [{ name: 'big.csv', size, arrayBuffer: async () => { reads++; return new TextEncoder().encode('Nome;Prezzo\nA;1').buffer; } }], value: 'x' });
  const tooBig = big(10 * MIB + 1);
  await w.onServiceImportFile(tooBig);
  assert.deepEqual(toasts.pop(), { msg: 'File too large (maximum 10 MB).', kind: 'err' });
  assert.equal(reads, 0, 'refused before any reading');
  assert.equal(tooBig.value, '', 'the input is cleared, so the same file can be chosen again');
  assert.equal(state._svcImport, undefined);
  await w.onServiceImportFile(big(10 * MIB));
  assert.equal(reads, 1, 'exactly 10 MiB is read');
  assert.equal(state._svcImport.fileName, 'big.csv');
  w.cancelServiceImport();
  assert.equal(state._svcImport, null);

  // [file, toast]
  // A workbook cut short: its directory at the end is gone.
  const whole = new Uint8Array(simpleWorkbook('<row r="1"><c r="A1" t="inlineStr"><is><t>Nome</t></is></c></row>'));
  const broken = whole.subarray(0, whole.length - 40);
  const failures = [
    [chosen(w, broken, 'listino.xlsx'), { msg: 'I cannot read this Excel file. Try saving it again as .xlsx, or as CSV.', kind: 'err' }],
    [chosen(w, new Uint8Array([0x50, 0x4b, 3, 4, 0, 0, 0, 0]), 'x.csv'), { msg: 'I cannot read this Excel file. Try saving it again as .xlsx, or as CSV.', kind: 'err' }],
    [chosen(w, '\uFEFF\r\n , ,\r\n   \r\n'), { msg: 'The file holds no rows.', kind: 'warn' }],
    [chosen(w, new Uint8Array(simpleWorkbook('')), 'vuoto.xlsx'), { msg: 'The file holds no rows.', kind: 'warn' }],
    [{ files: [{ name: 'gone.csv', size: 10, arrayBuffer: () => Promise.reject(new Error('NotReadableError')) }], value: 'x' },
      { msg: 'The file could not be read.', kind: 'err' }],
  ];
  for (const [file, toast] of failures) {
    await w.onServiceImportFile(file);
    assert.deepEqual(toasts.pop(), toast, file.files[0].name);
    assert.equal(state._svcImport, null, file.files[0].name);
  }
  assert.equal(toasts.length, 0);
});

test('a CSV, a Windows-1252 text and a workbook open the modal with the detected mapping', async () => {
  const { w, state } = await openPage();
  const input = chosen(w, CSV);
  await w.onServiceImportFile(input);
  assert.equal(input.value, '');
  const imp = state._svcImport;
  assert.deepEqual(plain(imp), {
    fileName: 'listino.csv',
    rows: CSV.trim().split('\r\n').map((l) => l.split(';')),
    hasHeader: true,
    mapping: { 0: 'code', 1: 'name', 2: 'unitPrice', 3: 'unit', 4: 'vat' },
    duplicateAction: 'skip',
    result: null,
    undo: null,
    createdIds: null,
  });

  // "Bezeichnung;Einheit;Preis" / "Stück Gebühr;Stk;12.50" in Windows-1252.
  const cp1252 = Buffer.concat([Buffer.from('Bezeichnung;Einheit;Preis\r\nSt'), Buffer.from([0xfc]), Buffer.from('ck Geb'),
    Buffer.from([0xfc]), Buffer.from('hr;Stk;12.50\r\n')]);
  await w.onServiceImportFile(chosen(w, new Uint8Array(cp1252), 'preise.csv'));
  assert.deepEqual(plain(state._svcImport.rows[1]), ['Stück Gebühr', 'Stk', '12.50']);

  const book = simpleWorkbook('<row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1" t="s"><v>1</v></c></row>'
    + '<row r="2"><c r="A2" t="s"><v>2</v></c><c r="B2"><v>19.900000000000002</v></c></row>', { shared: ['Articolo', 'Prezzo', 'Vite'] });
  await w.onServiceImportFile(chosen(w, new Uint8Array(book), 'listino.xlsx'));
  assert.deepEqual(plain(state._svcImport.rows), [['Articolo', 'Prezzo'], ['Vite', 19.900000000000002]]);
  assert.deepEqual(plain(state._svcImport.mapping), { 0: 'name', 1: 'unitPrice' });
});

test('the mapping stage: columns with samples, the required columns, counters, duplicates, retired rates and the policy', async () => {
  const { w, state, $, draw, text } = await openPage({ services: [service('s-c1', 'Consulenza', { code: 'C-1', unitPrice: 120 })] });
  await w.onServiceImportFile(chosen(w, CSV + 'L-1;Lavorazione di precisione su misura;12;h;8.1\r\n'));
  const modal = draw().querySelector('.modal-bg[data-modal="service-import"] [data-modal-content]');
  assert.ok(modal, 'a backdrop marked service-import around a content card');
  assert.equal(modal.getAttribute('role'), 'dialog');

  const rows = [...draw().querySelectorAll('.svcimp-map tr')];
  assert.deepEqual(rows.map((r) => [r.querySelector('th').textContent, r.querySelector('.svcimp-sample').textContent,
    r.querySelector('select').value]), [
    ['Codice', 'C-1', 'code'], ['Nome', 'Consulenza', 'name'], ['Prezzo', '130,00', 'unitPrice'], ['Unità', 'Std.', 'unit'],
    ['IVA', '8,1', 'vat'],
  ]);
  assert.deepEqual([...rows[0].querySelectorAll('option')].map((o) => o.textContent),
    ['— not imported —', 'Name', 'Article code', 'Description', 'Unit price', 'Unit', 'VAT rate', 'Currency', 'Category']);
  // New: P-1, P-2, L-1; to update: C-1; rejected: the row without a price;
  // the second P-2 repeats a code of the file.
  const counters = () => statTexts(draw());
  assert.deepEqual(counters(), ['3 New', '1 To update', '1 Rows rejected']);
  assert.match(text(), /1 row repeats a service already in the file and is not imported: Tubo rame bis/);
  assert.doesNotMatch(text(), /map the article code column/, 'the code column is mapped');
  // Each rate of earlier years moves to the rate that replaced it.
  assert.match(text(), /Rows 3: the VAT rate of 7\.7 % is no longer in force and will be replaced by 8\.1 %\./);
  assert.match(text(), /Rows 4: the VAT rate of 2\.5 % is no longer in force and will be replaced by 2\.6 %\./);
  assert.equal($('#svcimp-confirm').disabled, false);

  // The policy for services already in the catalogue.
  assert.equal($('#svcimp-dup-skip').checked, true);
  w.svcImportSetDuplicate('overwrite');
  assert.equal(state._svcImport.duplicateAction, 'overwrite');
  assert.equal($('#svcimp-dup-overwrite').checked, true);
  w.svcImportSetDuplicate('keep_both');
  assert.equal(state._svcImport.duplicateAction, 'overwrite', 'an unknown policy is ignored');

  // A field moves from the column that had it; "not imported" clears a column.
  w.svcImportSetMapping(3, 'unitPrice');
  assert.deepEqual(plain(state._svcImport.mapping), { 0: 'code', 1: 'name', 3: 'unitPrice', 4: 'vat' });
  w.svcImportSetMapping(3, '');
  assert.deepEqual(plain(state._svcImport.mapping), { 0: 'code', 1: 'name', 4: 'vat' });
  assert.match(text(), /Assign a column to: Unit price/);
  assert.equal(draw().querySelectorAll('.svcimp-stat').length, 0);
  assert.equal($('#svcimp-confirm').disabled, true);
  w.svcImportSetMapping(1, '');
  assert.match(text(), /Assign a column to: Name \+ Unit price/);
  w.svcImportSetMapping(99, 'name');
  w.svcImportSetMapping(1, 'archived');
  assert.deepEqual(plain(state._svcImport.mapping), { 0: 'code', 4: 'vat' }, 'no column beyond the file, no field beyond the list');

  // Without a code column the hint tells how to keep same-named articles apart.
  w.svcImportSetMapping(1, 'name');
  w.svcImportSetMapping(2, 'unitPrice');
  w.svcImportSetMapping(0, '');
  // Consulenza no longer meets its coded record: four new services, one
  // repeated name.
  assert.deepEqual(counters(), ['4 New', '0 To update', '1 Rows rejected']);
  assert.match(text(), /1 row repeats a service already in the file and is not imported: Tubo rame(?! bis)/);
  assert.match(text(), /map the article code column/);

  // Without a header the first row is data and columns are numbered; the
  // sample is the first data cell, cut to 24 characters.
  w.svcImportSetHeader(false);
  assert.equal(state._svcImport.hasHeader, false);
  assert.equal($('#svcimp-header').checked, false);
  assert.deepEqual([...draw().querySelectorAll('.svcimp-map th')].map((th) => th.textContent), ['#1', '#2', '#3', '#4', '#5']);
  assert.equal(draw().querySelectorAll('.svcimp-sample')[1].textContent, 'Nome');
  w.svcImportSetHeader(true);
  state._svcImport.rows.splice(1, 0, ['X', 'Lavorazione di precisione su misura', '1']);
  assert.equal(draw().querySelectorAll('.svcimp-sample')[1].textContent, 'Lavorazione di precision…');

  // Nothing to create and updates left alone: nothing to import.
  state._svcImport.rows = [['Codice', 'Nome', 'Prezzo'], ['C-1', 'Consulenza', '99']];
  state._svcImport.mapping = { 0: 'code', 1: 'name', 2: 'unitPrice' };
  state._svcImport.duplicateAction = 'skip';
  assert.deepEqual(counters(), ['0 New', '1 To update', '0 Rows rejected']);
  assert.equal($('#svcimp-confirm').disabled, true);
  w.svcImportSetDuplicate('overwrite');
  assert.equal($('#svcimp-confirm').disabled, false);
});

test('a unit the catalogue does not know is named as written in the preview and the result, in the user\'s language', async () => {
  const { w, state, draw, text } = await openPage({ lang: 'de' });
  const csv = 'Artikelnummer;Bezeichnung;Preis;Einheit\r\n'
    + 'W-1;Wartung;1200;Jahr\r\n'
    + 'S-1;Schrauben;0.40;Stück\r\n'
    + 'W-2;Webhosting;240;Jahr\r\n'
    + 'T-1;Montage;95;Std.\r\n';
  await w.onServiceImportFile(chosen(w, csv));
  assert.deepEqual(plain(state._svcImport.mapping), { 0: 'code', 1: 'name', 2: 'unitPrice', 3: 'unit' });
  assert.deepEqual(statTexts(draw()), ['2 Neu', '0 Zu aktualisieren', '2 Verworfene Zeilen']);
  const notices = [...draw().querySelectorAll('.svcimp-notice-red')].map((n) => n.textContent);
  assert.deepEqual(notices, ['Zeilen 2, 4: Die Einheit «Jahr» kennt der Katalog nicht, deshalb werden diese Zeilen nicht importiert. '
    + 'Mögliche Einheiten: Std., Stk., Tag, Monat, pauschal, km, m, kg, l, %.']);
  w.confirmServiceImport();
  assert.deepEqual(plain(state.services.map((s) => [s.name, s.unit])), [['Schrauben', 'pz'], ['Montage', 'h']]);
  const listed = [...draw().querySelectorAll('.svcimp-rejected li')].map((li) => li.textContent);
  assert.deepEqual(listed, ['Zeile 2 · Wartung — unbekannte Einheit «Jahr»', 'Zeile 4 · Webhosting — unbekannte Einheit «Jahr»']);
  assert.doesNotMatch(text(), /svc\./, 'no raw key');
});

test('apply, the result screen and undo: created services leave with tombstones, arrivals meanwhile stay', async () => {
  const before = [
    service('s-c1', 'Consulenza', { code: 'C-1', unitPrice: 120, _sync: { rev: '1767607200000.0', by: 'dev1' } }),
    service('s-x', 'Trasferta', { unit: 'km', unitPrice: 0.7 }),
  ];
  const { w, state, toasts, $, text, saved } = await openPage({ services: before });
  state.config.sync = { ...state.config.sync, enabled: true };
  const lines = ['Codice;Nome;Prezzo', 'C-1;Consulenza;130.00', 'N-1;Nuovo uno;10.00', 'N-2;Nuovo due;11.00'];
  for (let i = 0; i < 9; i++) lines.push(`B-${i};Rotto ${i};abc`);
  await w.onServiceImportFile(chosen(w, lines.join('\r\n')));
  w.svcImportSetDuplicate('overwrite');
  w.confirmServiceImport();

  const imp = state._svcImport;
  assert.deepEqual([imp.result.created, imp.result.updated, imp.result.skipped, imp.result.invalid.length], [2, 1, 0, 9]);
  assert.equal(imp.createdIds.length, 2);
  assert.deepEqual(plain(imp.undo.map((s) => [s.id, s.unitPrice])), [['s-c1', 120], ['s-x', 0.7]]);
  await saved((v) => v.services.length === 4 && v.services[0].unitPrice === 130);

  assert.match(text(), /Import complete/);
  assert.deepEqual(statTexts(w.document), ['2 New', '1 To update', '0 Skipped']);
  const listed = [...w.document.querySelectorAll('.svcimp-rejected li')].map((li) => li.textContent);
  assert.equal(listed.length, 9, 'eight rows and the ellipsis');
  assert.equal(listed[0], 'Row 5 · Rotto 0 — price missing or invalid');
  assert.equal(listed[8], '…');
  assert.match(text(), /Rows rejected · 9/);
  assert.ok($('[autofocus]').textContent.includes('Close'));
  w.confirmServiceImport();
  assert.equal(state.services.length, 4, 'a second confirm applies nothing');

  // Another device adds a service while the result is on screen.
  state.services.push(service('s-remote', 'Arrivato dal telefono'));
  w.undoServiceImport();
  assert.deepEqual(plain(state.services.map((s) => [s.id, s.unitPrice])), [['s-c1', 120], ['s-x', 0.7], ['s-remote', 100]]);
  assert.deepEqual(plain(state._tombstones.map((t) => [t.id, t.coll]).sort()), plain(imp.createdIds.map((id) => [id, 'services']).sort()));
  assert.equal(state._svcImport, null);
  assert.deepEqual(toasts.pop(), { msg: 'Import undone', kind: 'ok' });
  const after = await saved((v) => v.services.length === 3);
  assert.deepEqual(after.services.map((s) => s.id), ['s-c1', 's-x', 's-remote']);
  assert.equal(after._tombstones.length, 2);
});

test('the texts of the file are shown as text in the modal, never as markup', async () => {
  const { w, state, draw, text } = await openPage({ services: [service('s-e', EVIL.toLowerCase())] });
  const csv = `${EVIL};Prezzo\r\n${EVIL};1\r\n${EVIL.toUpperCase()};abc\r\n${EVIL};2\r\n`;
  await w.onServiceImportFile(chosen(w, csv, `${EVIL}.csv`));
  w.svcImportSetMapping(0, 'name');
  draw();
  assert.equal(w.document.querySelectorAll('.svcimp-card img').length, 0);
  assert.match(text(), /<img src=x onerror/);
  assert.equal(w.document.querySelector('.svcimp-map th').textContent, EVIL);
  assert.equal(w.document.querySelector('.svcimp-eyebrow').textContent, `${EVIL}.csv`);
  for (const sel of w.document.querySelectorAll('select')) assert.doesNotMatch(sel.getAttribute('onchange'), /img/);
  w.svcImportSetDuplicate('overwrite');
  w.confirmServiceImport();
  draw();
  assert.equal(state._svcImport.result.invalid.length, 1);
  assert.equal(w.document.querySelectorAll('.svcimp-card img').length, 0);
  assert.equal(w.document.querySelector('.svcimp-name').textContent, EVIL.toUpperCase());
  assert.equal(w.__pwned, undefined);
});

// The host's save dialog over the fake file service: it answers `answer`
// (a path, null for a cancel, or an Error to throw) and records its options.
function hostWithDialog(answer) {
  const shell = createFakeShell();
  const asked = [];
  shell.bridge.dialog = {
    save: async (o) => {
      asked.push(o);
      if (answer instanceof Error) throw answer;
      return answer;
    },
  };
  return { shell, asked };
}

const EXPORTED = [
  service('s-1', 'Zoccolo', { code: 'Z-9', unitPrice: 12, unit: 'pz', vat: 2.6, currency: 'EUR' }),
  service('s-2', '=SOMMA(A1)', { description: 'Riga 1\nRiga 2', category: '+extra', archived: true }),
];
const EXPORTED_CSV = '\uFEFFCodice;Nome;Descrizione;Categoria;Prezzo;Unita;IVA;Valuta\r\n'
  + ";'=SOMMA(A1);\"Riga 1\nRiga 2\";'+extra;100.00;h;8.1;CHF\r\n"
  + 'Z-9;Zoccolo;;;12.00;pz;2.6;EUR\r\n';

test('export through the host: the save dialog, the bytes written, a cancel and the failures', async () => {
  const path = '/home/anna/Documenti/catalogo.csv';
  const { shell, asked } = hostWithDialog(path);
  const { w, toasts } = await openPage({ services: EXPORTED, shell });
  await w.exportServicesCsv();
  const name = 'tarnel-catalogo-' + w.todayISO() + '.csv';
  assert.match(name, /^tarnel-catalogo-\d{4}-\d\d-\d\d\.csv$/);
  assert.deepEqual(plain(asked), [{ title: 'Save as', defaultPath: name, filters: [{ name: 'CSV', extensions: ['csv'] }] }]);
  const bytes = Buffer.from(shell.files.get(path));
  const written = bytes.toString('utf8');
  assert.equal(written, EXPORTED_CSV);
  assert.deepEqual([...bytes.subarray(0, 3)], [0xef, 0xbb, 0xbf]);
  assert.equal(written.split('\r\n').length, 4, 'CR LF after every line, the last one too');
  assert.deepEqual(toasts.pop(), { msg: 'Catalogue exported', kind: 'ok' });

  // A cancelled dialog ends silently.
  const cancel = hostWithDialog(null);
  const page2 = await openPage({ services: EXPORTED, shell: cancel.shell });
  await page2.w.exportServicesCsv();
  assert.equal(cancel.asked.length, 1);
  assert.deepEqual(page2.toasts, []);
  assert.equal([...cancel.shell.files.keys()].some((k) => k.endsWith('.csv')), false);

  // A failing dialog and a failing write say so with the message.
  const broken = hostWithDialog(new Error('the portal is not running'));
  const page3 = await openPage({ services: EXPORTED, shell: broken.shell });
  await page3.w.exportServicesCsv();
  assert.deepEqual(page3.toasts.pop(), { msg: 'Saving failed: the portal is not running', kind: 'err' });
  shell.failNext(1, { op: 'writeFile', message: 'Permission denied (os error 13)' });
  await w.exportServicesCsv();
  assert.deepEqual(toasts.pop(), { msg: 'Saving failed: Permission denied (os error 13)', kind: 'err' });
});

test('export in a plain browser: the same bytes as a download', async () => {
  const { w, toasts } = await openPage({ services: EXPORTED });
  const downloads = [];
  w.URL.createObjectURL = (blob) => {
    downloads.push({ blob });
    return 'blob:tarnel/1';
  };
  w.URL.revokeObjectURL = () => {};
  w.HTMLAnchorElement.prototype.click = function click() {
    downloads[downloads.length - 1].name = this.download;
  };
  await w.exportServicesCsv();
  assert.equal(downloads.length, 1);
  assert.equal(downloads[0].name, 'tarnel-catalogo-' + w.todayISO() + '.csv');
  const bytes = Buffer.from(await downloads[0].blob.arrayBuffer());
  assert.deepEqual([...bytes.subarray(0, 3)], [0xef, 0xbb, 0xbf]);
  assert.equal(bytes.toString('utf8'), EXPORTED_CSV);
  assert.match(downloads[0].blob.type, /^text\/csv/);
  assert.deepEqual(toasts.pop(), { msg: 'Catalogue exported', kind: 'ok' });
  assert.equal(w.document.querySelectorAll('a[download]').length, 1, 'the link stays until the download has the data');
});
