// Tables that the build generates from data files: for the main script the
// string tables (src/i18n/<lang>.json), the icon drawings (npm lucide-static)
// and the Swiss postal codes (data/zip-ch.csv), each the text of a module;
// for the module files the bank directory and the MCA2 chart names.
import { readFileSync } from 'node:fs';
import { join, resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';

const ROOT = resolve(dirname(fileURLToPath(import.meta.url)), '..');

// The languages of the string tables, in the dictionary's order.
export const LANGS = ['it', 'en', 'de', 'fr', 'es'];

export function readStringTables(root = ROOT) {
  const tables = {};
  for (const lang of LANGS) {
    tables[lang] = JSON.parse(readFileSync(join(root, 'src/i18n', `${lang}.json`), 'utf8'));
  }
  return tables;
}

export function i18nTablesSource(root = ROOT) {
  const tables = readStringTables(root);
  const members = LANGS.map((lang) => `  ${lang}: ${JSON.stringify(tables[lang])},`);
  return `// The string tables, one per language (generated from src/i18n/*.json).\nexport const I18N = {\n${members.join('\n')}\n};`;
}

// The icons the page draws by name, with the Lucide drawing of each. Three
// carry Lucide's older names.
export const LUCIDE_NAMES = {
  clock: 'clock',
  trendingUp: 'trending-up',
  percent: 'percent',
  users: 'users',
  search: 'search',
  download: 'download',
  upload: 'upload',
  fileText: 'file-text',
  settings: 'settings',
  key: 'key',
  alertTriangle: 'triangle-alert',
  package: 'package',
  table: 'table',
  fileCode: 'file-code',
  arrowLeft: 'arrow-left',
  rotateCcw: 'rotate-ccw',
  check: 'check',
  x: 'x',
  info: 'info',
  user: 'user',
  shield: 'shield',
  lock: 'lock',
  copy: 'copy',
  printer: 'printer',
  helpCircle: 'circle-question-mark',
  mail: 'mail',
  sliders: 'sliders-vertical',
};

// The inner drawing of one Lucide icon file (everything inside <svg>).
export function lucideInner(svgText) {
  const open = svgText.indexOf('>', svgText.indexOf('<svg'));
  const close = svgText.lastIndexOf('</svg>');
  if (open < 0 || close < open) throw new Error('not an SVG drawing');
  return svgText.slice(open + 1, close).split('\n').map((l) => l.trim()).filter(Boolean).join('');
}

export function lucideIconsSource(root = ROOT) {
  const icons = {};
  for (const [name, file] of Object.entries(LUCIDE_NAMES)) {
    const svg = readFileSync(join(root, 'node_modules/lucide-static/icons', `${file}.svg`), 'utf8');
    icons[name] = lucideInner(svg);
    if (!icons[name]) throw new Error(`the Lucide icon ${file} has no drawing`);
  }
  return `// Outline icons of the Lucide set (ISC licence), generated from lucide-static.\nexport const LUCIDE_ICONS = Object.freeze(${JSON.stringify(icons, null, 1)});`;
}

// data/zip-ch.csv as [zip, locality, canton] rows, checked.
export function readZipCh(root = ROOT) {
  const lines = readFileSync(join(root, 'data/zip-ch.csv'), 'utf8').split(/\r?\n/).filter((l) => l.trim() !== '');
  if (lines[0] !== 'zip,locality,canton') throw new Error('data/zip-ch.csv: unexpected header');
  return lines.slice(1).map((line, i) => {
    const cells = line.split(',');
    if (cells.length !== 3 || !/^\d{4}$/.test(cells[0]) || !cells[1] || !/^[A-Z]{2}$/.test(cells[2])) {
      throw new Error(`data/zip-ch.csv line ${i + 2}: not a postal-code row`);
    }
    return cells;
  });
}

export function zipChSource(root = ROOT) {
  const rows = readZipCh(root);
  return `// Swiss postal codes [zip, locality, canton] (generated from data/zip-ch.csv).\nexport const ZIP_CH = Object.freeze(${JSON.stringify(rows)});`;
}

// One line of a comma-separated file: cells in double quotes may hold
// commas, and a doubled quote inside them stands for one quote. Null when
// a quote is left open.
export function splitCsvLine(line) {
  const cells = [];
  let i = 0;
  for (;;) {
    let cell = '';
    if (line[i] === '"') {
      i++;
      for (;;) {
        if (i >= line.length) return null;
        if (line[i] === '"') {
          if (line[i + 1] === '"') { cell += '"'; i += 2; continue; }
          i++;
          break;
        }
        cell += line[i++];
      }
      if (i < line.length && line[i] !== ',') return null;
    } else {
      const end = line.indexOf(',', i);
      cell = line.slice(i, end < 0 ? line.length : end);
      if (cell.includes('"')) return null;
      i = end < 0 ? line.length : end;
    }
    cells.push(cell);
    if (i >= line.length) return cells;
    i++; // the comma
  }
}

// data/banks-ch.csv as [iid, name, bic] rows (iid an integer), checked:
// IIDs of up to five digits in strictly ascending order, a name, and a BIC
// of 8 or 11 characters or none.
export function readBanksCh(root = ROOT) {
  const lines = readFileSync(join(root, 'data/banks-ch.csv'), 'utf8').split(/\r?\n/).filter((l) => l.trim() !== '');
  if (lines[0] !== 'iid,name,bic') throw new Error('data/banks-ch.csv: unexpected header');
  let last = 0;
  return lines.slice(1).map((line, i) => {
    const cells = splitCsvLine(line);
    const where = `data/banks-ch.csv line ${i + 2}`;
    if (!cells || cells.length !== 3 || !/^\d{1,5}$/.test(cells[0]) || !cells[1] || cells[1].trim() !== cells[1]
      || !/^([A-Z]{6}[A-Z0-9]{2}([A-Z0-9]{3})?)?$/.test(cells[2])) {
      throw new Error(`${where}: not a bank row`);
    }
    const iid = Number(cells[0]);
    if (iid <= last) throw new Error(`${where}: IID ${iid} out of order or repeated`);
    last = iid;
    return [iid, cells[1], cells[2]];
  });
}

// The members of the BANKS object literal of src/bank/engine/banks-ch.js, one per line.
export function banksChSource(root = ROOT) {
  const rows = readBanksCh(root);
  if (rows.length === 0) throw new Error('data/banks-ch.csv has no rows');
  const lines = rows.map(([iid, name, bic]) => `  ${iid}: ${JSON.stringify([name, bic])},`);
  return `  // ${rows.length} rows generated from data/banks-ch.csv.\n${lines.join('\n')}`;
}

// data/mca2-chart-names.csv as [code, name] rows, checked: the group
// (3 digits) and account (4 digits) codes of the MCA2 chart, each once and
// in ascending order as text, with the level their length gives. A name may
// be empty only where the file says it has none (source "none").
export function readMca2ChartNames(root = ROOT) {
  const lines = readFileSync(join(root, 'data/mca2-chart-names.csv'), 'utf8').split(/\r?\n/).filter((l) => l.trim() !== '');
  if (lines[0] !== 'code,level,name,source') throw new Error('data/mca2-chart-names.csv: unexpected header');
  let last = '';
  return lines.slice(1).map((line, i) => {
    const cells = splitCsvLine(line);
    const where = `data/mca2-chart-names.csv line ${i + 2}`;
    if (!cells || cells.length !== 4 || !/^\d{3,4}$/.test(cells[0]) || !cells[3]
      || cells[1] !== (cells[0].length === 3 ? 'gruppo' : 'conto')
      || cells[2].trim() !== cells[2] || (cells[2] === '') !== (cells[3] === 'none')) {
      throw new Error(`${where}: not a chart-name row`);
    }
    if (cells[0] <= last) throw new Error(`${where}: code ${cells[0]} out of order or repeated`);
    last = cells[0];
    return [cells[0], cells[2]];
  });
}

// The members of the GENERATED_NAMES object literal of src/patriziato/engine/mca2-piano.js.
export function mca2ChartNamesSource(root = ROOT) {
  const rows = readMca2ChartNames(root);
  if (rows.length === 0) throw new Error('data/mca2-chart-names.csv has no rows');
  const lines = rows.map(([code, name]) => `  ${JSON.stringify(code)}: ${JSON.stringify(name)},`);
  return `  // ${rows.length} rows generated from data/mca2-chart-names.csv.\n${lines.join('\n')}`;
}

// Module files whose build puts generated tables in place of a marker
// comment: name -> [[marker, source], ...].
export const MODULE_TABLES = {
  'banks-ch': [['/* @BANKS@ */', banksChSource]],
  'mca2-piano': [['/* @MCA2_NAMES@ */', mca2ChartNamesSource]],
};

// The generated tables of the main script, as modules it imports by the
// name 'generated:<name>'.
export const GENERATED_MODULES = {
  'i18n-tables': i18nTablesSource,
  icons: lucideIconsSource,
  'zip-ch': zipChSource,
};
