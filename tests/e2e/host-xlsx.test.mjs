// The catalogue's workbook reader inside the real host: the web view's
// raw-deflate decompression stream reads a generated workbook.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { makeHome, sleep, startHostSession } from '../helpers/host.mjs';
import { zip, sheetXml, workbookXml, relsXml, sharedStringsXml } from '../helpers/xlsx.mjs';

const PAGE = 'tarnel://localhost/index.html';
let home;
let host;

before(async () => {
  home = makeHome();
  host = await startHostSession(home.env);
  await host.navigate(PAGE);
  for (let i = 0; ; i++) {
    if (await host.execute('return !!(window.Tarnel && window.Tarnel.Services && window.Tarnel.Services.parseXlsxRows);')) break;
    if (i > 100) throw new Error('the catalogue module did not load');
    await sleep(100);
  }
});
after(async () => {
  await host?.close();
  home?.remove();
});

test('a deflated workbook is read in the host, and a deflate bomb is stopped at the cap', async () => {
  const sheets = [{ name: 'Listino', rid: 'rId3', target: '/xl/worksheets/sheet3.xml' }];
  const rows = '<row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1" t="s"><v>1</v></c></row>'
    + '<row r="2"><c r="A2" t="s"><v>2</v></c><c r="B2"><v>16.75</v></c></row>'
    + '<row r="3"><c r="A3" t="inlineStr"><is><t>Caf&#xE9; &amp; t&#232;</t></is></c><c r="C3" t="b"><v>1</v></c></row>';
  const book = zip([
    { name: 'xl/workbook.xml', data: workbookXml(sheets) },
    { name: 'xl/_rels/workbook.xml.rels', data: relsXml(sheets) },
    { name: 'xl/sharedStrings.xml', data: sharedStringsXml(['Nome', 'Prezzo', 'Tubo Ø 20']) },
    { name: 'xl/worksheets/sheet1.xml', data: sheetXml('<row><c><v>wrong sheet</v></c></row>') },
    { name: 'xl/worksheets/sheet3.xml', data: sheetXml(rows) },
  ]);
  // 64 MiB of blanks in about 64 KB: past the 48 MiB cap of one part.
  const bomb = zip([{ name: 'xl/worksheets/sheet1.xml', data: Buffer.alloc(64 * 1024 * 1024, 0x20) }]);

  const seen = await host.execute(`
    const S = window.Tarnel.Services;
    const bytes = (b64) => Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
    const book = bytes(a[0]);
    const rows = await S.parseXlsxRows(book);
    const bomb = await S.parseXlsxRows(bytes(a[1])).then(() => 'read', (e) => e.code || String(e));
    return { platform: typeof DecompressionStream, isZip: S.esZip(book), rows, bomb };`,
  [book.toString('base64'), bomb.toString('base64')]);

  assert.equal(seen.platform, 'function');
  assert.equal(seen.isZip, true);
  // Number cells come as numbers.
  assert.deepEqual(seen.rows, [['Nome', 'Prezzo', ''], ['Tubo Ø 20', 16.75, ''], ['Café & tè', '', 'TRUE']]);
  assert.equal(seen.bomb, 'xlsx_demasiado_grande');
});
