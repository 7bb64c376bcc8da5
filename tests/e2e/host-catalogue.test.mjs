// The catalogue's import and export inside the real host: a generated
// workbook chosen in the file chooser of the catalogue page is previewed and
// imported, and the catalogue CSV is written where the save dialog says.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { makeHome, sleep, startHostSession } from '../helpers/host.mjs';
import { simpleWorkbook } from '../helpers/xlsx.mjs';

const PAGE = 'tarnel://localhost/index.html';
const CONFIG = {
  name: 'Ferramenta Cattaneo SA', street: 'Via Lugano', number: '3', zip: '6500', city: 'Bellinzona', country: 'CH',
  iban: 'CH9300762011623852957', currency: 'CHF', vatRate: 8.1, invoicePrefix: 'F', nextNumber: 1,
};

let home;
let host;

async function until(body, what, ms = 15000) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await host.execute(body);
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

before(async () => {
  home = makeHome();
  host = await startHostSession(home.env);
  await host.navigate(PAGE);
  await until(`return _startLoaded && !!(window.Tarnel && window.Tarnel.Services && window.Tarnel.Services.renderServicesView);`, 'the page and its modules');
  await host.execute(`
    state.config = Object.assign({}, state.config, arguments[0]);
    state.services = [{ id: 'svc_old', createdAt: '2026-01-05T08:00:00.000Z', name: 'Tubo Ø 20', description: '', unitPrice: 4.5,
      unit: 'm', vat: 8.1, currency: 'CHF', category: 'Idraulica', code: 'TB-20', archived: false }];
    await saveState();
    goto('services');
    return true;`, [CONFIG]);
});

after(async () => {
  await host?.close();
  home?.remove();
});

test('a workbook chosen in the file chooser is previewed and imported, and the catalogue CSV is saved through the dialog', async () => {
  const rows = [
    ['Codice', 'Articolo', 'Prezzo', 'Unità', 'IVA', 'Categoria'],
    ['TB-20', 'Tubo Ø 20', '4.5', 'm', '8.1', 'Idraulica'],
    ['RB-01', 'Rubinetto "Lago"', '89.9', 'Stk', '8.1 %', 'Idraulica'],
    ['SV-10', 'Sopralluogo', '120', 'Std.', 'esente', 'Servizi'],
  ];
  const cell = (v, r, c) => `<c r="${String.fromCharCode(65 + c)}${r + 1}" t="inlineStr"><is><t>${v.replace(/&/g, '&amp;').replace(/</g, '&lt;')}</t></is></c>`;
  const xml = rows.map((row, r) => `<row r="${r + 1}">${row.map((v, c) => cell(v, r, c)).join('')}</row>`).join('');
  const book = join(home.home, 'listino.xlsx');
  writeFileSync(book, simpleWorkbook(xml));

  await host.sendFiles('#svc-import-file', [book]);
  const preview = await until(`const m = document.querySelector('[data-modal="service-import"]');
    return m && state._svcImport && !state._svcImport.result ? { text: m.textContent, name: state._svcImport.fileName } : null;`, 'the import preview');
  assert.equal(preview.name, 'listino.xlsx');
  assert.match(preview.text, /listino\.xlsx/);

  // The import itself runs at once; only its save goes on afterwards.
  const result = await host.execute(`confirmServiceImport();
    return { result: state._svcImport && state._svcImport.result,
      services: state.services.map((s) => [s.code, s.name, s.unitPrice, s.unit, s.vat, s.category]) };`);
  assert.equal(result.result.created, 2);
  assert.equal(result.result.skipped, 1);
  assert.deepEqual(result.services.sort(), [
    ['RB-01', 'Rubinetto "Lago"', 89.9, 'pz', 8.1, 'Idraulica'],
    ['SV-10', 'Sopralluogo', 120, 'h', 0, 'Servizi'],
    ['TB-20', 'Tubo Ø 20', 4.5, 'm', 8.1, 'Idraulica'],
  ]);
  await host.execute(`cancelServiceImport(); render(); return true;`);

  const target = join(home.home, 'catalogo.csv');
  await host.execute(`await __SHELL__.core.invoke('test.script_dialogs', { answers: [arguments[0]] }); return true;`, [target]);
  await host.click('[data-action="service-export"]');
  // The page says when the export is written (or why not); on a loaded
  // machine the dialog and the write through the host take a while.
  const said = await until(`const el = document.getElementById('toast');
    return el && (el.textContent === t('svc.export_done') || el.className === 'toast-err') ? el.textContent : null;`,
  'the export to end', 30000);
  assert.ok(existsSync(target), `the catalogue CSV is written (the page said: ${said})`);
  const bytes = readFileSync(target);
  assert.deepEqual([...bytes.subarray(0, 3)], [0xef, 0xbb, 0xbf]);
  const text = bytes.subarray(3).toString('utf8');
  assert.ok(text.endsWith('\r\n'));
  assert.deepEqual(text.split('\r\n'), [
    'Codice;Nome;Descrizione;Categoria;Prezzo;Unita;IVA;Valuta',
    'RB-01;"Rubinetto ""Lago""";;Idraulica;89.90;pz;8.1;CHF',
    'SV-10;Sopralluogo;;Servizi;120.00;h;0;CHF',
    'TB-20;Tubo Ø 20;;Idraulica;4.50;m;8.1;CHF',
    '',
  ]);
});
