// The workbook reader: the ZIP container, the parts it opens, cells and
// their types, entities, and hostile files that must fail cleanly with a
// bounded cost.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import zlib from 'node:zlib';
import * as Services from '../../src/services/engine/services.js';
import { zip, sheetXml, workbookXml, relsXml, simpleWorkbook, sharedStringsXml } from '../helpers/xlsx.mjs';

const { esZip, parseXlsxRows } = Services;

const read = (bytes) => parseXlsxRows(new Uint8Array(bytes));

async function fails(bytes, code, label = code) {
  await assert.rejects(read(bytes), (e) => {
    assert.equal(e.code, code, label);
    assert.equal(e.message, code, label);
    return true;
  });
}

test('esZip: "PK" followed by 3, 5 or 7, on more than four bytes', () => {
  const cases = [
    [[0x50, 0x4b, 3, 4, 0], true],
    [[0x50, 0x4b, 5, 6, 0], true],
    [[0x50, 0x4b, 7, 8, 0], true],
    [[0x50, 0x4b, 3, 4], false],
    [[0x50, 0x4b, 1, 2, 0], false],
    [[0x4b, 0x50, 3, 4, 0], false],
    [Buffer.from('Codice;Nome\n'), false],
    [[], false],
  ];
  for (const [bytes, expected] of cases) assert.equal(esZip(new Uint8Array(bytes)), expected, JSON.stringify([...bytes]));
  assert.equal(esZip(simpleWorkbook('')), true);
  assert.equal(esZip(new Uint8Array(simpleWorkbook('')).buffer), true, 'an ArrayBuffer too');
});

test('a price list with shared strings, number cells as numbers and both entry methods', async () => {
  const rows = '<row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1" t="s"><v>1</v></c><c r="C1" t="s"><v>2</v></c></row>'
    + '<row r="2"><c r="A2" t="s"><v>3</v></c><c r="B2"><v>16.75</v></c><c r="C2" t="str"><v>h</v></c></row>'
    + '<row r="3"><c r="A3" t="s"><v>4</v></c><c r="B3"><v>19.900000000000002</v></c><c r="C3" t="s"><v>5</v></c></row>';
  const shared = ['Nome', 'Prezzo', 'Unità', 'Consulenza', 'Tubo Ø 20 <PVC> & co', 'pz'];
  const expected = [['Nome', 'Prezzo', 'Unità'], ['Consulenza', 16.75, 'h'], ['Tubo Ø 20 <PVC> & co', 19.900000000000002, 'pz']];
  assert.deepEqual(await read(simpleWorkbook(rows, { shared })), expected);
  assert.deepEqual(await read(simpleWorkbook(rows, { shared, method: 0 })), expected, 'stored entries');
});

test('the first sheet is found through the relationships, else the first worksheet by name', async () => {
  const sheet = (label) => ({ data: sheetXml(`<row r="1"><c r="A1" t="inlineStr"><is><t>${label}</t></is></c></row>`) });
  const sheets = [
    { name: 'Listino', rid: 'rId7', target: 'worksheets/sheet3.xml' },
    { name: 'Altro', rid: 'rId1', target: 'worksheets/sheet1.xml' },
  ];
  const parts = (wb, rels) => [
    { name: 'xl/workbook.xml', data: wb },
    { name: 'xl/_rels/workbook.xml.rels', data: rels },
    { name: 'xl/worksheets/sheet1.xml', ...sheet('one') },
    { name: 'xl/worksheets/sheet2.xml', ...sheet('two') },
    { name: 'xl/worksheets/sheet3.xml', ...sheet('three') },
  ];
  assert.deepEqual(await read(zip(parts(workbookXml(sheets), relsXml(sheets)))), [['three']]);

  // Targets as other writers put them: absolute, "./", any letter case.
  for (const target of ['/xl/worksheets/sheet3.xml', './worksheets/Sheet3.XML', 'xl/worksheets/sheet3.xml']) {
    const s = [{ ...sheets[0], target }, sheets[1]];
    assert.deepEqual(await read(zip(parts(workbookXml(s), relsXml(s)))), [['three']], target);
  }
  // A sheet with only a plain id attribute.
  const plainId = workbookXml(sheets).replace(/r:id=/g, 'id=');
  assert.deepEqual(await read(zip(parts(plainId, relsXml(sheets)))), [['three']]);

  // Broken relationships: a missing id, an unreadable part, a target that
  // names no entry. The fallback compares names as text, so sheet10 comes
  // before sheet2.
  const fallbacks = [
    parts(workbookXml(sheets), relsXml([{ ...sheets[0], rid: 'rId99' }])),
    parts(workbookXml(sheets), relsXml(sheets)).map((e) => (e.name.endsWith('.rels') ? { ...e, method: 12 } : e)),
    parts(workbookXml(sheets), relsXml([{ ...sheets[0], target: 'worksheets/gone.xml' }])),
    parts('<workbook><sheets>', relsXml(sheets)),
  ];
  for (const entries of fallbacks) assert.deepEqual(await read(zip(entries)), [['one']]);
  const byName = [
    { name: 'xl/worksheets/sheet2.xml', ...sheet('two') },
    { name: 'xl/worksheets/_rels/sheet2.xml.rels', data: '<Relationships/>' },
    { name: 'xl/worksheets/sheet10.xml', ...sheet('ten') },
  ];
  assert.deepEqual(await read(zip(byName)), [['ten']]);
  assert.deepEqual(await read(zip([{ name: 'XL/Worksheets/Foglio.XML', ...sheet('upper') }])), [['upper']], 'names ignore case');
});

test('cells: inline strings, implicit columns, out-of-range references, booleans, shared-string indexes', async () => {
  const cases = [
    ['inline strings, rich runs and no shared-strings part',
      '<row><c t="inlineStr"><is><r><rPr><b/></rPr><t>Tubo </t></r><r><t xml:space="preserve">rame</t></r></is></c>'
      + '<c t="inlineStr"><is><t>5 &lt; 6</t></is></c></row>',
      [['Tubo rame', '5 < 6']]],
    ['cells without references fill 0, 1, 2 and go on from the last reference',
      '<row><c><v>a</v></c><c><v>b</v></c><c><v>c</v></c></row><row><c r="C2"><v>x</v></c><c><v>y</v></c></row>',
      [['a', 'b', 'c', ''], ['', '', 'x', 'y']]],
    ['a reference beyond column XFD is ignored, and the next cell counts from the one before',
      '<row><c r="A1"><v>1</v></c><c r="ZZZZZZ1"><v>bad</v></c><c><v>2</v></c><c r="XFD1"><v>far</v></c></row>',
      [[1, 2]]],
    ['column 512 and beyond are dropped; column 511 (SR) is kept',
      '<row><c r="SR1"><v>last</v></c><c r="SS1"><v>gone</v></c></row>',
      [[...Array(511).fill(''), 'last']]],
    ['booleans, a shared-string index past the list or not a number, a missing type',
      '<row><c t="b"><v>1</v></c><c t="b"><v>0</v></c><c t="s"><v>7</v></c><c t="s"><v>x</v></c><c t="s"><v>0</v></c><c t="e"><v>#N/A</v></c></row>',
      [['TRUE', 'FALSE', '', '', 'solo', '#N/A']]],
    ['number cells are numbers; the text of a formula, a date as text and what is no number stay text',
      '<row><c><v>12.125</v></c><c><v>1.5E-2</v></c><c t="n"><v>-3</v></c><c t="str"><v>12.125</v></c>'
      + '<c t="d"><v>2026-05-01</v></c><c><v>1,5</v></c></row>',
      [[12.125, 0.015, -3, '12.125', '2026-05-01', '1,5']]],
    ['the first non-empty value element, formulas beside it',
      '<row><c><f>SUM(A1)</f><v></v><v>3</v></c><c t="str"><f>"x"</f><v>x</v></c></row>',
      [[3, 'x']]],
    ['leading empty rows go, trailing blank columns are not returned, rows are padded',
      '<row r="1"/><row r="2"><c r="A2"><v> </v></c></row><row r="3"></row>'
      + '<row r="4"><c r="A4"><v>a</v></c><c r="B4"><v>b</v></c><c r="E4" t="inlineStr"><is><t>  </t></is></c></row>'
      + '<row r="5"><c r="B5"><v>c</v></c></row>',
      [['a', 'b'], ['', 'c']]],
    ['cols and rows are never read as c or row',
      '<row><c r="A1"><v>k</v></c><cols><c2/></cols></row><rowBreaks count="1"><brk id="1"/></rowBreaks>',
      [['k']]],
  ];
  for (const [label, rows, expected] of cases) {
    assert.deepEqual(await read(simpleWorkbook(rows, { shared: ['solo'] })), expected, label);
  }
});

test('entities: named, decimal and hexadecimal references, &amp; last, impossible code points kept', async () => {
  const cases = [
    ['&lt;b&gt; &quot;x&quot; &apos;y&apos;', '<b> "x" \'y\''],
    ['&#65;&#x42;&#x1F600;', 'AB😀'],
    ['&amp;lt; &amp;#65; &amp;amp;', '&lt; &#65; &amp;'],
    ['&#x110000; &#1114112; &#xD800; &#55296;', '&#x110000; &#1114112; &#xD800; &#55296;'],
    ['&#99999999999999999999; &#x; &#; &unknown;', '&#99999999999999999999; &#x; &#; &unknown;'],
    ['A &amp; B', 'A & B'],
  ];
  for (const [raw, expected] of cases) {
    const rows = `<row><c t="inlineStr"><is><t>${raw}</t></is></c><c t="str"><v>${raw}</v></c></row>`;
    assert.deepEqual(await read(simpleWorkbook(rows)), [[expected, expected]], raw);
  }
  const sst = sharedStringsXml([]).replace('</sst>', '<si><t>&#x41;&amp;&#66;</t><rPh><t>&#xDFFF;</t></rPh></si></sst>');
  const book = zip([
    { name: 'xl/sharedStrings.xml', data: sst },
    { name: 'xl/worksheets/sheet1.xml', data: sheetXml('<row><c t="s"><v>0</v></c></row>') },
  ]);
  assert.deepEqual(await read(book), [['A&B&#xDFFF;']]);
});

test('unclosed elements end where the next one of their name begins', async () => {
  const rows = '<row><c><v>1</v><c><v>2</v><row><c t="inlineStr"><is><t>x</is></c>';
  assert.deepEqual(await read(simpleWorkbook(rows)), [[1, 2], ['x', '']]);
});

test('read errors carry their codes', async () => {
  const good = simpleWorkbook('<row><c><v>1</v></c></row>');
  const noSheet = zip([{ name: 'xl/workbook.xml', data: workbookXml([]) }, { name: 'docProps/app.xml', data: '<x/>' }]);
  const cases = [
    ['no end record', zip([{ name: 'xl/worksheets/sheet1.xml', data: sheetXml('') }], { noEndRecord: true }), 'zip_sin_directorio'],
    ['too short for any record', Buffer.from('PK\x03\x04'), 'zip_sin_directorio'],
    ['a method other than stored or deflate', zip([{ name: 'xl/worksheets/sheet1.xml', data: sheetXml(''), method: 12 }]), 'zip_metodo_12'],
    ['a broken local header', zip([{ name: 'xl/worksheets/sheet1.xml', data: sheetXml('') }], { localSignature: 0x12345678 }), 'zip_cabecera'],
    ['no worksheet', noSheet, 'xlsx_sin_hoja'],
    ['a directory that starts past its end', (() => {
      const b = Buffer.from(good);
      b.writeUInt32LE(b.length + 10, b.length - 6);
      return b;
    })(), 'xlsx_sin_hoja'],
  ];
  for (const [label, bytes, code] of cases) await fails(bytes, code, label);
});

test('without a raw-deflate decompression stream deflated parts cannot be read; stored ones still can', async () => {
  const saved = globalThis.DecompressionStream;
  try {
    globalThis.DecompressionStream = undefined;
    await fails(simpleWorkbook('<row><c><v>1</v></c></row>'), 'sin_decompression_stream');
    assert.deepEqual(await read(simpleWorkbook('<row><c><v>1</v></c></row>', { method: 0 })), [[1]]);
  } finally {
    globalThis.DecompressionStream = saved;
  }
});

test('an empty entry reads as an empty part', async () => {
  const book = zip([{ name: 'xl/sharedStrings.xml', data: '', method: 8, raw: Buffer.alloc(0) },
    { name: 'xl/worksheets/sheet1.xml', data: sheetXml('<row><c t="s"><v>0</v></c><c><v>2</v></c></row>') }]);
  assert.deepEqual(await read(book), [['', 2]]);
});

// Streams a raw-deflate bomb of `size` zero bytes without holding them.
function deflateBomb(size) {
  const step = Buffer.alloc(1 << 20);
  const out = [];
  const z = zlib.createDeflateRaw({ level: 9 });
  z.on('data', (d) => out.push(d));
  return new Promise((resolve, reject) => {
    z.on('end', () => resolve(Buffer.concat(out)));
    z.on('error', reject);
    let left = size;
    const write = () => {
      while (left > 0) {
        const n = Math.min(left, step.length);
        left -= n;
        if (!z.write(n === step.length ? step : step.subarray(0, n))) {
          z.once('drain', write);
          return;
        }
      }
      z.end();
    };
    write();
  });
}

test('a part that inflates past 48 MiB fails once the cap is passed, without inflating the rest', async () => {
  const { XLSX_MAX_XML } = Services;
  const bomb = await deflateBomb(512 * 1024 * 1024);
  assert.ok(bomb.length < 1024 * 1024, `the file is small (${bomb.length} bytes)`);
  const book = zip([{ name: 'xl/worksheets/sheet1.xml', raw: bomb, method: 8 }]);

  // Count what comes out of the inflater.
  const Real = globalThis.DecompressionStream;
  let produced = 0;
  globalThis.DecompressionStream = class {
    constructor(format) {
      const inflater = new Real(format);
      const output = new TransformStream({ transform(chunk, c) { produced += chunk.length; c.enqueue(chunk); } });
      this.writable = inflater.writable;
      this.readable = inflater.readable.pipeThrough(output);
    }
  };
  try {
    await fails(book, 'xlsx_demasiado_grande');
  } finally {
    globalThis.DecompressionStream = Real;
  }
  assert.ok(produced > XLSX_MAX_XML, 'the cap was reached');
  assert.ok(produced < XLSX_MAX_XML + 16 * 1024 * 1024, `output stopped near the cap (${produced} bytes)`);

  // Exactly at the cap the part is still read.
  const atCap = await deflateBomb(XLSX_MAX_XML);
  const sheet = zip([{ name: 'xl/worksheets/sheet1.xml', raw: atCap, method: 8 }]);
  assert.deepEqual(await read(sheet), []);
});

test('padding to the widest row cannot build more than five million cells', async () => {
  // One cell at column 511 makes every row 512 wide.
  const wide = '<row><c r="SR1"><v>w</v></c></row>';
  const rows = (n) => wide + '<row><c><v>1</v></c></row>'.repeat(n - 1);
  await fails(simpleWorkbook(rows(200000)), 'xlsx_demasiado_grande');
  await fails(simpleWorkbook(rows(9766)), 'xlsx_demasiado_grande'); // 9766 × 512 = 5,000,192
  const ok = await read(simpleWorkbook(rows(9765))); // 4,999,680 cells
  assert.equal(ok.length, 9765);
  assert.equal(ok[0][511], 'w');
  assert.equal(ok[9764].length, 512);
  assert.equal(ok[9764][0], 1);
});

test('200,000 unclosed rows are read in one pass, and no row beyond the cap', { timeout: 120000 }, async () => {
  const body = '<row><c><v>7</v>'.repeat(200005);
  const rows = await read(simpleWorkbook(body));
  assert.equal(rows.length, 200000);
  assert.deepEqual(rows[199999], [7]);
  // Cells per row are capped too: 2048 scanned, so a cell after them is not seen.
  const many = `<row>${'<c/>'.repeat(2048)}<c r="A1"><v>late</v></c></row><row><c><v>x</v></c></row>`;
  assert.deepEqual(await read(simpleWorkbook(many)), [['x']]);
});
