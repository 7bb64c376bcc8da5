// Reading back the PDFs the program writes, with poppler, zbar and jsQR.
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import jsQR from 'jsqr';

const run = (cmd, args) => execFileSync(cmd, args, { encoding: 'utf8' });

export function pdfPages(file) {
  return Number(/^Pages:\s+(\d+)/m.exec(run('pdfinfo', [file]))[1]);
}

// The QR code of the payment part on a page, read with zbar from 300 dpi
// renders of the 46 mm symbol's square (it starts 67 mm from the left edge
// and 204 mm from the top). zbar often loses a symbol whose middle
// alignment pattern lies under the Swiss cross, so several crops around the
// symbol are tried; a symbol that reads at all reads exactly, its error
// correction sees to that. Returns the text of the first crop that reads.
export function decodeQR(file, page, stem) {
  const dots = (mm) => String(Math.round(mm / 25.4 * 300));
  for (const margin of [5, 7, 9, 4, 6, 8, 10, 3, 11, 14]) {
    for (const dy of [0, 1, 2]) {
      run('pdftoppm', ['-r', '300', '-mono', '-f', String(page), '-l', String(page), '-singlefile',
        '-x', dots(67 - margin), '-y', dots(204 - margin + dy), '-W', dots(46 + 2 * margin), '-H', dots(46 + 2 * margin),
        file, stem]);
      try {
        return run('zbarimg', ['--raw', '-q', '-Sdisable', '-Sqrcode.enable', stem + '.pbm']).replace(/\n$/, '');
      } catch (_) {
        // Not read from this crop; the next one.
      }
    }
  }
  const read = readWithJsQR(file, page, stem);
  if (read !== null) return read;
  throw new Error('neither zbar nor jsQR read a QR code on page ' + page + ' of ' + file);
}

// zbar gives up on some symbols that phones read, such as a symbol printed
// from a sheet's picture at 192 ppi: jsQR, a reader of the kind banking apps
// use, then reads a grey 300 dpi render of the square around the symbol.
function readWithJsQR(file, page, stem) {
  const dots = (mm) => String(Math.round(mm / 25.4 * 300));
  run('pdftoppm', ['-r', '300', '-gray', '-f', String(page), '-l', String(page), '-singlefile',
    '-x', dots(57), '-y', dots(194), '-W', dots(66), '-H', dots(66), file, stem]);
  const { width, height, pixels } = readPgm(readFileSync(stem + '.pgm'));
  const rgba = new Uint8ClampedArray(width * height * 4);
  for (let i = 0; i < width * height; i++) {
    rgba[4 * i] = rgba[4 * i + 1] = rgba[4 * i + 2] = pixels[i];
    rgba[4 * i + 3] = 255;
  }
  const found = jsQR(rgba, width, height);
  return found ? found.data : null;
}

// A binary PGM (P5, 8 bits) as poppler writes it.
function readPgm(bytes) {
  const fields = [];
  let at = 2;
  while (fields.length < 3) {
    while (/\s/.test(String.fromCharCode(bytes[at]))) at++;
    let end = at;
    while (!/\s/.test(String.fromCharCode(bytes[end]))) end++;
    fields.push(Number(bytes.subarray(at, end).toString()));
    at = end;
  }
  const [width, height] = fields;
  return { width, height, pixels: bytes.subarray(at + 1, at + 1 + width * height) };
}
