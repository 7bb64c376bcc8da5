// Readers of the files that users bring to an import: the decoding of their
// bytes and the CSV/TSV parser that the contact and catalogue imports share.

// The text of a file read from the user: UTF-8 without its byte-order
// mark; when that decoding meets bytes that are no UTF-8 (U+FFFD appears),
// the same bytes as Windows-1252, the code page of Swiss spreadsheets that
// save "CSV" on Windows.
function importDecodeText(bytes) {
  const data = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
  const text = new TextDecoder('utf-8').decode(data);
  if (!text.includes('\uFFFD')) return text;
  return new TextDecoder('windows-1252').decode(data);
}

// Rows of trimmed cell texts from a CSV or TSV text. The separator is the
// one the first line uses most (comma, then semicolon, then tab); double
// quotes enclose cells that hold separators, quotes (doubled) or line
// breaks. Rows whose cells are all empty are left out.
function importParseCSV(input) {
  const src = String(input === undefined || input === null ? '' : input).replace(/^\uFEFF/, '');
  const firstLine = src.split(/\r|\n/, 1)[0] || '';
  const count = (ch) => firstLine.split(ch).length - 1;
  let sep = ',';
  if (count(';') > count(sep)) sep = ';';
  if (count('\t') > count(sep)) sep = '\t';

  const rows = [];
  let row = [];
  let field = '';
  let quoted = false;
  const closeField = () => {
    row.push(field);
    field = '';
  };
  const closeRow = () => {
    closeField();
    rows.push(row);
    row = [];
  };
  for (let i = 0; i < src.length; i++) {
    const ch = src[i];
    if (quoted) {
      if (ch === '"') {
        if (src[i + 1] === '"') {
          field += '"';
          i++;
        } else {
          quoted = false;
        }
      } else {
        field += ch;
      }
    } else if (ch === '"' && field.trim() === '') {
      field = '';
      quoted = true;
    } else if (ch === sep) {
      closeField();
    } else if (ch === '\r' || ch === '\n') {
      if (ch === '\r' && src[i + 1] === '\n') i++;
      if (field !== '' || row.length > 0) closeRow();
    } else {
      field += ch;
    }
  }
  if (field !== '' || row.length > 0) closeRow();
  return rows.map((r) => r.map((c) => c.trim())).filter((r) => r.some((c) => c !== ''));
}
