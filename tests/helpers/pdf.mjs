// Reading back the PDFs the program writes, with poppler and zbar.
import { execFileSync } from 'node:child_process';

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
  throw new Error('zbar read no QR code on page ' + page + ' of ' + file);
}
