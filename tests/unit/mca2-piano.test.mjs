// The MCA2 chart as the build assembles it from src/patriziato/engine/mca2-piano.js and
// data/mca2-chart-names.csv: its shape, its hierarchy, the postable
// accounts and their names, and the build's checks of the names file.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { ROOT, assembleModule } from '../../scripts/build-page.mjs';
import { readMca2ChartNames } from '../../scripts/page-tables.mjs';

let work;
let Piano;
before(async () => {
  work = mkdtempSync(join(tmpdir(), 'tarnel-mca2-piano-'));
  const file = join(work, 'mca2-piano.mjs');
  writeFileSync(file, assembleModule('mca2-piano'));
  Piano = (await import(pathToFileURL(file).href)).default;
});
after(() => { if (work) rmSync(work, { recursive: true, force: true }); });

// Classes with the codes of their groups and the number of their accounts.
const CLASSES = {
  10: ['100 101 104 106 107 108 109', 20],
  14: ['140 142 144 145 146', 17],
  20: ['200 201 204 205 206 208 209', 20],
  29: ['299', 2],
  30: ['300 301 303 304 305 309', 19],
  31: ['310 311 312 313 314 315 316 317 318 319', 47],
  33: ['330 332 334 336', 8],
  34: ['340 341 343 349', 9],
  35: ['350', 2],
  36: ['362 363 365 366', 6],
  37: ['370', 2],
  38: ['383 385 389', 7],
  39: ['390 391 392 393 394 395 398 399', 8],
  40: ['400', 1],
  42: ['421 424 425 426 427 429', 6],
  43: ['430 431 439', 5],
  44: ['440 441 442 443 444 445 446 447 449', 23],
  45: ['450', 2],
  46: ['461 463', 8],
  47: ['470', 2],
  49: ['490 491 492 493 494 495 498 499', 8],
  50: ['500 501 502 503 504 505 506 509', 8],
  52: ['520 521 529', 3],
  54: ['540', 2],
  55: ['550', 3],
  56: ['560', 2],
  58: ['580 582 585 586 589', 5],
  59: ['590', 1],
  60: ['600 601 602 603 604 605 606 609', 8],
  62: ['620 621 629', 3],
  63: ['630 631 632 633 634 635 636 637 638 639', 11],
  64: ['640', 2],
  65: ['654 655 656', 3],
  68: ['680 682 683 685 689', 5],
  69: ['690', 1],
  90: ['900', 2],
};

const NAMED = {
  1000: 'Cassa',
  1002: 'Banca',
  1010: 'Crediti per forniture e prestazioni verso terzi',
  2000: 'Impegni correnti da forniture e prestazioni di terzi',
  2005: 'Conti correnti interni',
  2990: 'Risultato annuale',
  2999: 'Risultati cumulati degli anni precedenti',
  3100: 'Materiale d’ufficio',
  3190: 'Risarcimenti di danni',
  4250: 'Vendite',
  9000: 'Eccedenza di ricavi',
  9001: 'Eccedenza di spese',
};

test('the chart has 468 rows with the counts per section and level', () => {
  const rows = Piano.MCA2_PIANO;
  assert.equal(rows.length, 468);
  const count = {};
  for (const r of rows) count[`${r.sec} ${r.level}`] = (count[`${r.sec} ${r.level}`] || 0) + 1;
  assert.deepEqual(count, {
    'bilancio rubrica': 2, 'bilancio classe': 4, 'bilancio gruppo': 20, 'bilancio conto': 59,
    'ce rubrica': 2, 'ce classe': 17, 'ce gruppo': 72, 'ce conto': 163,
    'investimenti rubrica': 2, 'investimenti classe': 14, 'investimenti gruppo': 51, 'investimenti conto': 57,
    'chiusura rubrica': 1, 'chiusura classe': 1, 'chiusura gruppo': 1, 'chiusura conto': 2,
  });
  const levels = ['rubrica', 'classe', 'gruppo', 'conto'];
  const sections = { 1: 'bilancio', 2: 'bilancio', 3: 'ce', 4: 'ce', 5: 'investimenti', 6: 'investimenti', 9: 'chiusura' };
  for (const r of rows) {
    assert.deepEqual(Object.keys(r), ['code', 'level', 'sec', 'name'], r.code);
    assert.match(r.code, /^\d{1,4}$/);
    assert.equal(r.level, levels[r.code.length - 1], r.code);
    assert.equal(r.sec, sections[r.code[0]], r.code);
    assert.equal(typeof r.name, 'string', r.code);
  }
  assert.deepEqual(rows.filter((r) => r.level === 'rubrica').map((r) => r.code), ['1', '2', '3', '4', '5', '6', '9']);
  assert.ok(Object.isFrozen(rows) && Object.isFrozen(rows[0]));
});

test('rows ascend as text and every row follows a parent that is in the chart', () => {
  const rows = Piano.MCA2_PIANO;
  const codes = new Set();
  for (let i = 0; i < rows.length; i++) {
    const { code } = rows[i];
    if (i > 0) assert.ok(rows[i - 1].code < code, `${rows[i - 1].code} before ${code}`);
    if (code.length > 1) assert.ok(codes.has(code.slice(0, -1)), `parent of ${code}`);
    codes.add(code);
  }
});

test('each class holds its groups and its number of accounts', () => {
  const rows = Piano.MCA2_PIANO;
  const classes = rows.filter((r) => r.level === 'classe').map((r) => r.code);
  assert.deepEqual(classes, Object.keys(CLASSES));
  for (const [cls, [groups, accounts]] of Object.entries(CLASSES)) {
    const inside = rows.filter((r) => r.code.length > 2 && r.code.startsWith(cls));
    assert.equal(inside.filter((r) => r.level === 'gruppo').map((r) => r.code).join(' '), groups, `groups of ${cls}`);
    assert.equal(inside.filter((r) => r.level === 'conto').length, accounts, `accounts of ${cls}`);
  }
  // No class 41 and no class 48, although the Annex 1 summary reads both.
  assert.ok(!classes.includes('41') && !classes.includes('48'));
});

test('mca2Accounts gives the 281 postable rows in chart order as new records', () => {
  const accounts = Piano.mca2Accounts();
  const postable = Piano.MCA2_PIANO.filter((r) => r.level === 'conto');
  assert.equal(accounts.length, 281);
  assert.deepEqual(accounts, postable.map((r) => ({ number: r.code, name: r.name, sec: r.sec })));
  accounts[0].name = 'changed';
  assert.equal(Piano.mca2Accounts()[0].name, 'Cassa', 'a caller cannot change the chart');
});

test('rubriche, classes and the named accounts carry their own names', () => {
  const byCode = new Map(Piano.MCA2_PIANO.map((r) => [r.code, r.name]));
  for (const [code, name] of Object.entries(NAMED)) assert.equal(byCode.get(code), name, code);
  const headers = {
    1: 'ATTIVI', 2: 'PASSIVI', 3: 'SPESE', 4: 'RICAVI', 5: 'USCITE PER INVESTIMENTI', 6: 'ENTRATE PER INVESTIMENTI',
    9: 'CONTI DI CHIUSURA', 31: 'SPESE PER BENI E SERVIZI E ALTRE SPESE D’ESERCIZIO',
    60: 'Trasferimenti di investimenti materiali in beni patrimoniali', 69: 'RIPORTO A BILANCIO',
    90: 'Chiusura del conto di gestione corrente',
  };
  for (const [code, name] of Object.entries(headers)) assert.equal(byCode.get(code), name, code);
});

test('groups and accounts take their names from the names file, which covers exactly them', () => {
  const file = readMca2ChartNames();
  const chart = Piano.MCA2_PIANO.filter((r) => r.code.length >= 3);
  assert.deepEqual(file.map(([code]) => code), chart.map((r) => r.code));
  const names = new Map(file);
  for (const r of chart) assert.equal(r.name, names.get(r.code), r.code);
  // Examples from the file, and the one account it has no name for.
  const byCode = new Map(Piano.MCA2_PIANO.map((r) => [r.code, r.name]));
  assert.equal(byCode.get('100'), 'Liquidità');
  assert.equal(byCode.get('145'), 'Partecipazioni, capitali sociali');
  assert.equal(byCode.get('6399'), '');
  assert.ok(chart.every((r) => r.name !== '' || r.code === '6399'));
});

test('the build refuses a damaged names file and a module without its marker', () => {
  const root = mkdtempSync(join(work, 'root-'));
  mkdirSync(join(root, 'data'));
  const good = readFileSync(join(ROOT, 'data/mca2-chart-names.csv'), 'utf8');
  const cases = [
    ['header', good.replace('code,level,name,source', 'code,name')],
    ['level against length', good.replace('100,gruppo,', '100,conto,')],
    ['repeated code', good.replace('1001,conto,Posta', '1000,conto,Posta')],
    ['empty name with a source', good.replace('1001,conto,Posta,', '1001,conto,,')],
    ['open quote', good.replace('"Mutui, riconoscimenti di debito"', '"Mutui, riconoscimenti di debito')],
  ];
  for (const [what, text] of cases) {
    assert.notEqual(text, good, what);
    writeFileSync(join(root, 'data/mca2-chart-names.csv'), text);
    assert.throws(() => readMca2ChartNames(root), /mca2-chart-names/, what);
  }
  assert.throws(() => assembleModule('mca2-piano', 'const GENERATED_NAMES = {};'), /exactly once/);
});
