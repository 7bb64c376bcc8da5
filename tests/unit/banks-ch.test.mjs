// The Swiss bank directory: the module file as the build assembles it from
// src/bank/engine/banks-ch.js and data/banks-ch.csv, its lookups by IBAN and QR-IBAN,
// the table's shape, and the build's checks of the data and the marker.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { ROOT, assembleModule } from '../../scripts/build-page.mjs';
import { readBanksCh, splitCsvLine } from '../../scripts/page-tables.mjs';

let work;
let Banks;
before(async () => {
  work = mkdtempSync(join(tmpdir(), 'tarnel-banks-'));
  const file = join(work, 'banks-ch.mjs');
  writeFileSync(file, assembleModule('banks-ch'));
  Banks = (await import(pathToFileURL(file).href)).default;
});
after(() => { if (work) rmSync(work, { recursive: true, force: true }); });

// A Swiss IBAN of the given IID with valid check digits.
function ibanOf(iid, account = '000012345678', country = 'CH') {
  const bban = String(iid).padStart(5, '0') + account;
  const digits = (bban + country + '00').replace(/[A-Z]/g, (c) => String(c.charCodeAt(0) - 55));
  let rest = 0;
  for (const d of digits) rest = (rest * 10 + Number(d)) % 97;
  return country + String(98 - rest).padStart(2, '0') + bban;
}

test('the IBAN names its bank by the IID it carries', () => {
  const cases = [
    // [account as typed, iid, name, BIC]
    [ibanOf(100), 100, 'Schweizerische Nationalbank', 'SNBZCHZZXXX'],
    [ibanOf(700), 700, 'Zürcher Kantonalbank', 'ZKBKCHZZ80A'],
    ['CH37 0076 4000 0000 0000 0', 764, 'Banca dello Stato del Cantone Ticino', 'BSCTCH22XXX'],
    [ibanOf(9000), 9000, 'PostFinance AG', 'POFICHBEXXX'],
    [ibanOf(80808), 80808, 'Raiffeisen', 'RAIFCH22XXX'],
    // A QR-IBAN gives the row of its QR-IID.
    [ibanOf(30000), 30000, 'PostFinance AG', 'POFICHBEXXX'],
    // A name with a comma, quoted in the data file.
    [ibanOf(8349), 8349, "Caisse d'Epargne Riviera, société coopérative", 'CDDVCH21XXX'],
    // Liechtenstein, with letters in the account part.
    ['LI21 0881 0000 2324 013A A', 8810, 'LGT Bank AG', 'BLFLLI2XXXX'],
    // No BIC in the list: empty text, never null.
    [ibanOf(8351), 8351, 'SOS Cash & Value SA', ''],
    // Blanks of any kind and lower case do not matter.
    [' ch37\t0076 4000\u00a00000 0000 0\n', 764, 'Banca dello Stato del Cantone Ticino', 'BSCTCH22XXX'],
  ];
  for (const [iban, iid, name, bic] of cases) {
    assert.deepEqual(Banks.bankFromIban(iban), { iid, name, bic }, JSON.stringify(iban));
  }
});

test('anything but a Swiss or Liechtenstein IBAN of a listed IID gives null', () => {
  const cases = [
    ['CH93 0076 2011 6238 5295 7', 'IID 762 has no row'],
    [ibanOf(762), 'IID 762, valid check digits'],
    [ibanOf(99999), 'unknown IID'],
    ['DE89 3704 0044 0532 0130 00', 'another country'],
    ['FR76 3000 6000 0112 3456 7890 189', 'another country'],
    ['CH370076400000000000', '20 characters'],
    ['CH37007640000000000000', '22 characters'],
    ['CH37007640000000000-0', 'a character outside 0-9 and A-Z'],
    ['CHX700764000000000000', 'a letter in the check digits'],
    // The IID is five digits: its leading digits alone are not read as an IID.
    ['CH00100A1000000000000', 'a letter inside the IID'],
    ['', 'empty'],
    ['   ', 'blanks only'],
    [null, 'null'],
    [undefined, 'undefined'],
    [3700764000000000000, 'a number'],
  ];
  for (const [iban, why] of cases) assert.equal(Banks.bankFromIban(iban), null, `${JSON.stringify(iban)}: ${why}`);
  // The shape of 21 characters is what makes the lookup.
  assert.equal(Banks.bankFromIban('CH3700764000000000000').iid, 764);
});

test('the table holds the rows of the bank master snapshot', () => {
  const { BANKS, banksCount } = Banks;
  const iids = Object.keys(BANKS).map(Number);
  // The snapshot of 2026-08-19 differs from the directory of 2026-06-11 the
  // program was described against: 1166 rows instead of 1165 (one more
  // institution from 60000 up: 509 instead of 508), and 12 rows without a
  // BIC instead of 13 (the QR-IID of Yapeal AG has its head office's BIC).
  // 426 rows below 10000, 231 QR-IIDs, IIDs from 100 to 89216 as expected.
  assert.equal(banksCount(), 1166);
  assert.equal(iids.length, 1166);
  assert.deepEqual([iids[0], iids.at(-1)], [100, 89216]);
  assert.ok(iids.every((iid, i) => i === 0 || iid > iids[i - 1]), 'ascending');
  assert.equal(iids.filter((i) => i < 10000).length, 426);
  assert.equal(iids.filter((i) => i >= 30000 && i <= 31999).length, 231);
  assert.equal(iids.filter((i) => i >= 60000).length, 509);
  assert.equal(iids.filter((i) => (i >= 10000 && i < 30000) || (i > 31999 && i < 60000)).length, 0);
  const noBic = iids.filter((i) => BANKS[i][1] === '');
  assert.equal(noBic.length, 12);
  assert.ok(noBic.includes(8351));
  assert.equal(BANKS[762], undefined);
  for (const iid of iids) {
    const row = BANKS[iid];
    assert.ok(Array.isArray(row) && row.length === 2 && typeof row[0] === 'string' && row[0] !== '', String(iid));
    assert.match(row[1], /^([A-Z0-9]{8}([A-Z0-9]{3})?)?$/, String(iid));
  }
  // The table cannot be changed through the module, nor through a result.
  assert.ok(Object.isFrozen(BANKS) && Object.isFrozen(BANKS[100]));
  const hit = Banks.bankFromIban(ibanOf(100));
  hit.name = 'changed';
  assert.equal(Banks.bankFromIban(ibanOf(100)).name, 'Schweizerische Nationalbank');
});

test('the built table is the data file, row for row', () => {
  const rows = readBanksCh();
  assert.equal(rows.length, Banks.banksCount());
  for (const [iid, name, bic] of rows) assert.deepEqual([...Banks.BANKS[iid]], [name, bic], String(iid));
});

// ---- the build

test('CSV lines split at commas outside quotes', () => {
  const cases = [
    ['100,Schweizerische Nationalbank,SNBZCHZZXXX', ['100', 'Schweizerische Nationalbank', 'SNBZCHZZXXX']],
    ['8349,"Caisse d\'Epargne Riviera, société coopérative",CDDVCH21XXX',
      ['8349', "Caisse d'Epargne Riviera, société coopérative", 'CDDVCH21XXX']],
    ['1,"Bank ""Alpha"", Lugano",', ['1', 'Bank "Alpha", Lugano', '']],
    ['8351,SOS Cash & Value SA,', ['8351', 'SOS Cash & Value SA', '']],
    ['1,"open quote,X', null],
    ['1,"closed" late,X', null],
    ['1,stray"quote,X', null],
  ];
  for (const [line, cells] of cases) assert.deepEqual(splitCsvLine(line), cells, line);
});

test('the build refuses a data file it cannot trust', () => {
  const cases = [
    ['iid;name;bic\n100;SNB;SNBZCHZZXXX\n', /unexpected header/],
    ['iid,name,bic\n100,SNB,SNBZCHZZXXX\n100,SNB,SNBZCHZZXXX\n', /line 3: IID 100 out of order or repeated/],
    ['iid,name,bic\n700,ZKB,ZKBKCHZZ80A\n100,SNB,SNBZCHZZXXX\n', /line 3: IID 100 out of order/],
    ['iid,name,bic\n100,SNB,snbzchzzxxx\n', /line 2: not a bank row/],
    ['iid,name,bic\n100,,SNBZCHZZXXX\n', /line 2: not a bank row/],
    ['iid,name,bic\n1000000,SNB,SNBZCHZZXXX\n', /line 2: not a bank row/],
    ['iid,name,bic\n100,"SNB, Bern,SNBZCHZZXXX\n', /line 2: not a bank row/],
    ['iid,name,bic\n100,SNB,SNBZCHZZXXX,extra\n', /line 2: not a bank row/],
  ];
  const root = join(work, 'root');
  mkdirSync(join(root, 'data'), { recursive: true });
  for (const [csv, message] of cases) {
    writeFileSync(join(root, 'data/banks-ch.csv'), csv);
    assert.throws(() => readBanksCh(root), message, csv);
  }
  writeFileSync(join(root, 'data/banks-ch.csv'), 'iid,name,bic\r\n100,SNB,SNBZCHZZXXX\r\n8351,SOS,\r\n');
  assert.deepEqual(readBanksCh(root), [[100, 'SNB', 'SNBZCHZZXXX'], [8351, 'SOS', '']]);
});

test('the module file needs its marker exactly once, and works unbuilt with an empty table', async () => {
  const source = readFileSync(join(ROOT, 'src/bank/engine/banks-ch.js'), 'utf8');
  assert.throws(() => assembleModule('banks-ch', source.replace('/* @BANKS@ */', '')), /marker \/\* @BANKS@ \*\//);
  assert.throws(() => assembleModule('banks-ch', source + '\n/* @BANKS@ */\n'), /exactly once/);

  const raw = (await import(pathToFileURL(join(ROOT, 'src/bank/engine/banks-ch.js')).href)).default;
  assert.equal(raw.banksCount(), 0);
  assert.equal(raw.bankFromIban(ibanOf(100)), null);
});
