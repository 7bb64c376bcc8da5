// Workbooks for the reader's tests, written here rather than stored: a small
// ZIP writer (stored and raw-deflate entries, any method number on request)
// and a builder for the few parts of an .xlsx that the reader opens.
import zlib from 'node:zlib';

const crc32 = typeof zlib.crc32 === 'function' ? (b) => zlib.crc32(b) >>> 0 : () => 0;

function u16(n) {
  const b = Buffer.alloc(2);
  b.writeUInt16LE(n);
  return b;
}

function u32(n) {
  const b = Buffer.alloc(4);
  b.writeUInt32LE(n >>> 0);
  return b;
}

// entries: [{ name, data (text or bytes), method = 8, raw (bytes stored as
// they are, whatever the method says) }]. Options: `noEndRecord` leaves the
// end-of-directory record out; `localSignature` replaces the local header's.
export function zip(entries, { noEndRecord = false, localSignature = 0x04034b50 } = {}) {
  const locals = [];
  const centrals = [];
  let offset = 0;
  for (const e of entries) {
    const method = e.method ?? 8;
    const plain = Buffer.isBuffer(e.data) ? e.data : Buffer.from(e.data ?? '', 'utf8');
    const packed = e.raw ?? (method === 8 ? zlib.deflateRawSync(plain) : plain);
    const name = Buffer.from(e.name, 'utf8');
    const crc = crc32(plain);
    const local = Buffer.concat([
      u32(localSignature), u16(20), u16(0x0800), u16(method), u16(0), u16(0x21),
      u32(crc), u32(packed.length), u32(plain.length), u16(name.length), u16(0), name, packed,
    ]);
    centrals.push(Buffer.concat([
      u32(0x02014b50), u16(20), u16(20), u16(0x0800), u16(method), u16(0), u16(0x21),
      u32(crc), u32(packed.length), u32(plain.length), u16(name.length), u16(0), u16(0),
      u16(0), u16(0), u32(0), u32(offset), name,
    ]));
    locals.push(local);
    offset += local.length;
  }
  const directory = Buffer.concat(centrals);
  const parts = [...locals, directory];
  if (!noEndRecord) {
    parts.push(Buffer.concat([
      u32(0x06054b50), u16(0), u16(0), u16(entries.length), u16(entries.length),
      u32(directory.length), u32(offset), u16(0),
    ]));
  }
  return Buffer.concat(parts);
}

const NS = 'xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"';
const NS_R = 'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"';

export const esc = (s) => String(s).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');

// A worksheet part around the given <row> markup.
export function sheetXml(rowsXml) {
  return `<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<worksheet ${NS} ${NS_R}>`
    + '<dimension ref="A1"/><cols><col min="1" max="3" width="20"/></cols>'
    + `<sheetData>${rowsXml}</sheetData><pageMargins left="0.7"/></worksheet>`;
}

export function sharedStringsXml(strings) {
  const items = strings.map((s) => `<si><t xml:space="preserve">${esc(s)}</t></si>`).join('');
  return `<?xml version="1.0" encoding="UTF-8"?>\n<sst ${NS} count="${strings.length}" uniqueCount="${strings.length}">${items}</sst>`;
}

// sheets: [{ name, rid, target }] in workbook order.
export function workbookXml(sheets) {
  const list = sheets.map((s, i) => `<sheet name="${s.name}" sheetId="${i + 1}" r:id="${s.rid}"/>`).join('');
  return `<?xml version="1.0" encoding="UTF-8"?>\n<workbook ${NS} ${NS_R}><bookViews/><sheets>${list}</sheets></workbook>`;
}

export function relsXml(sheets) {
  const type = 'http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet';
  const list = sheets.map((s) => `<Relationship Id="${s.rid}" Type="${type}" Target="${s.target}"/>`).join('');
  return `<?xml version="1.0" encoding="UTF-8"?>\n<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">${list}`
    + '<Relationship Id="rIdStyles" Type="styles" Target="styles.xml"/></Relationships>';
}

// A workbook with one sheet (xl/worksheets/sheet1.xml) holding `rowsXml`,
// listed through the workbook and its relationships; `shared` adds the
// shared-strings part.
export function simpleWorkbook(rowsXml, { shared, method = 8 } = {}) {
  const sheets = [{ name: 'Listino', rid: 'rId1', target: 'worksheets/sheet1.xml' }];
  const entries = [
    { name: '[Content_Types].xml', data: '<Types/>', method },
    { name: 'xl/workbook.xml', data: workbookXml(sheets), method },
    { name: 'xl/_rels/workbook.xml.rels', data: relsXml(sheets), method },
    { name: 'xl/worksheets/sheet1.xml', data: sheetXml(rowsXml), method },
  ];
  if (shared) entries.push({ name: 'xl/sharedStrings.xml', data: sharedStringsXml(shared), method });
  return zip(entries);
}
