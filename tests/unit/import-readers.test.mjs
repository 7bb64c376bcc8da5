// The readers shared by the imports: the decoding of a user's file and the
// CSV/TSV parser.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadScripts } from '../helpers/page.mjs';

const { window } = loadScripts(['clients/import-readers.js']);
const { importParseCSV, importDecodeText } = window;
const plain = (v) => JSON.parse(JSON.stringify(v));

test('importParseCSV: the separator is the one the first line uses most', () => {
  // [label, text, rows]
  const cases = [
    ['three commas beat two semicolons', 'a;b;c,d,e,f\n1,2', [['a;b;c', 'd', 'e', 'f'], ['1', '2']]],
    ['three semicolons beat two commas', 'a,b;c,d;e;f\n1;2', [['a,b', 'c,d', 'e', 'f'], ['1', '2']]],
    ['a tie stays with the comma', 'a;b,c\n1,2', [['a;b', 'c'], ['1', '2']]],
    ['tabs beat the winner', 'a\tb\tc;d\n1\t2', [['a', 'b', 'c;d'], ['1', '2']]],
    ['only the first line votes', 'a,b\n1;2;3;4', [['a', 'b'], ['1;2;3;4']]],
  ];
  for (const [label, text, rows] of cases) assert.deepEqual(plain(importParseCSV(text)), rows, label);
});

test('importParseCSV: quotes, blanks, line ends and empty rows', () => {
  const cases = [
    ['a quoted cell keeps a line break and the separator', 'Nome;Note\n"Tubo";"riga 1\nriga 2; ancora"\n',
      [['Nome', 'Note'], ['Tubo', 'riga 1\nriga 2; ancora']]],
    ['a doubled quote inside quotes is one quote', 'a,b\n"say ""hi""",x', [['a', 'b'], ['say "hi"', 'x']]],
    ['a blank before the opening quote is dropped', 'a;b\n1;  "x;y"', [['a', 'b'], ['1', 'x;y']]],
    ['a quote inside a cell is a character', 'a;b\n12" pipe;3', [['a', 'b'], ['12" pipe', '3']]],
    ['CR LF is one break, CR alone breaks too', 'a;b\r\n1;2\r3;4\r\n', [['a', 'b'], ['1', '2'], ['3', '4']]],
    ['cells are trimmed, blank rows and all-empty rows dropped', ' a ; b \n\n ; \n;;\n1;2\n\n', [['a', 'b'], ['1', '2']]],
    ['a leading byte-order mark is dropped', '\uFEFFCodice;Nome\nA1;Tubo', [['Codice', 'Nome'], ['A1', 'Tubo']]],
    ['an empty first cell keeps the row', ';b\n', [['', 'b']]],
    ['a pending field closes at the end', 'a;"b', [['a', 'b']]],
    ['nothing gives no rows', '', []],
  ];
  for (const [label, text, rows] of cases) assert.deepEqual(plain(importParseCSV(text)), rows, label);
});

test('importDecodeText: UTF-8 without its mark, else Windows-1252', () => {
  const enc = (s) => new window.TextEncoder().encode(s);
  // "Stück;Größe;Preis" as a Swiss spreadsheet saves it on Windows.
  const cp1252 = new Uint8Array([0x53, 0x74, 0xfc, 0x63, 0x6b, 0x3b, 0x47, 0x72, 0xf6, 0xdf, 0x65, 0x3b, 0x80, 0x20, 0x35]);
  const cases = [
    ['Windows-1252 umlauts, ß and the euro sign', cp1252, 'Stück;Größe;€ 5'],
    ['UTF-8 with a byte-order mark loses the mark', new Uint8Array([0xef, 0xbb, 0xbf, ...enc('Zürich;Genève')]), 'Zürich;Genève'],
    ['plain UTF-8', enc('Bâle – 12.50'), 'Bâle – 12.50'],
    ['an ArrayBuffer is read as well', enc('Lösung').buffer, 'Lösung'],
  ];
  for (const [label, bytes, text] of cases) assert.equal(importDecodeText(bytes), text, label);
  // The decoded text parses as the file's rows.
  assert.deepEqual(plain(importParseCSV(importDecodeText(cp1252))), [['Stück', 'Größe', '€ 5']]);
});
