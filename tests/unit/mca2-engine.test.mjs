// The MCA2 engine: sections, balances with the openings cut, natural flows,
// the Annex 1 summary and the statement rows over the shipped chart.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { assembleModule } from '../../scripts/build-page.mjs';
import Mca2 from '../../src/patriziato/engine/mca2.js';

let work;
let PIANO;
before(async () => {
  work = mkdtempSync(join(tmpdir(), 'tarnel-mca2-engine-'));
  const file = join(work, 'mca2-piano.mjs');
  writeFileSync(file, assembleModule('mca2-piano'));
  PIANO = (await import(pathToFileURL(file).href)).default.MCA2_PIANO;
});
after(() => { if (work) rmSync(work, { recursive: true, force: true }); });

const entry = (date, lines, extra = {}) => ({
  id: `e-${date}-${lines.map((l) => l[0]).join('-')}`, date, lines: lines.map(([account, debit, credit]) => ({ account, debit, credit })), ...extra,
});

test('mca2Section and groupAt read a code up to its point', () => {
  const sections = [
    ['1002', 'bilancio'], ['2990', 'bilancio'], ['4250', 'ce'], ['3100', 'ce'], ['5040', 'investimenti'],
    ['6900', 'investimenti'], ['9000', 'chiusura'], ['3998.01', 'ce'], [4250, 'ce'],
    ['7000', null], ['8000', null], ['abc', null], ['', null], [null, null], [undefined, null],
  ];
  for (const [code, sec] of sections) assert.equal(Mca2.mca2Section(code), sec, String(code));
  const groups = [
    ['4250', 1, '4'], ['4250', 3, '425'], ['4250', 4, '4250'], ['4250', 5, null],
    ['3998.01', 4, '3998'], ['3998.01', 5, null], [1002, 2, '10'],
  ];
  for (const [code, digits, g] of groups) assert.equal(Mca2.groupAt(code, digits), g, `${code}/${digits}`);
});

test('riassunto gives the Annex 1 figures of a set of flows', () => {
  const r = Mca2.riassunto({ 3000: 1000, 3100: 500, 4250: 2000, 3300: 200 });
  assert.deepEqual(r, {
    speseOperative: 1700, ricaviOperativi: 2000, risultatoOperativo: 300,
    speseFinanziarie: 0, ricaviFinanziari: 0, risultatoFinanziario: 0,
    risultatoOrdinario: 300,
    speseStraordinarie: 0, ricaviStraordinari: 0, risultatoStraordinario: 0,
    risultatoEsercizio: 300,
    usciteInvestimenti: 0, entrateInvestimenti: 0, investimentiNetti: 0,
    ammortamentiOrdinari: 200, ammortamentiStraordinari: 0, autofinanziamento: 500,
    risultatoTotale: -500,
  });
});

test('riassunto puts each class where the directive puts it', () => {
  // [flows, the figures that change from all-zero]
  const cases = [
    [{ 3900: 70, 4900: 70, 3990: 5, 4990: 9 }, {}],
    [{ 5900: 400 }, {}],
    [{ 6900: 400 }, {}],
    [{ 5040: 300, 5900: 300, 6300: 100 }, { usciteInvestimenti: 300, entrateInvestimenti: 100, investimentiNetti: 200, risultatoTotale: 200 }],
    [{ 3650: 40 }, { speseOperative: 40, risultatoOperativo: -40, risultatoOrdinario: -40, risultatoEsercizio: -40, ammortamentiOrdinari: 40 }],
    [{ 3400: 30, 4400: 80 }, { speseFinanziarie: 30, ricaviFinanziari: 80, risultatoFinanziario: 50, risultatoOrdinario: 50, risultatoEsercizio: 50, autofinanziamento: 50, risultatoTotale: -50 }],
    [{ 3830: 25 }, { speseStraordinarie: 25, risultatoStraordinario: -25, risultatoEsercizio: -25, ammortamentiStraordinari: 25 }],
    // Outside the chart, but in the figures' prefixes.
    [{ 4100: 10, 4800: 20 }, { ricaviOperativi: 10, risultatoOperativo: 10, risultatoOrdinario: 10, ricaviStraordinari: 20, risultatoStraordinario: 20, risultatoEsercizio: 30, autofinanziamento: 30, risultatoTotale: -30 }],
  ];
  const zero = Mca2.riassunto({});
  assert.ok(Object.values(zero).every((v) => v === 0));
  assert.equal(Object.keys(zero).length, 18);
  for (const [flow, changed] of cases) {
    const r = Mca2.riassunto(flow);
    const got = Object.fromEntries(Object.entries(r).filter(([, v]) => v !== 0));
    assert.deepEqual(got, changed, JSON.stringify(flow));
  }
});

test('riassunto rounds every sum to cents and ignores what is not a number', () => {
  const r = Mca2.riassunto({ 3000: 0.1, 3001: 0.2, 4250: 0.3, 4260: 'x', 4270: null });
  assert.equal(r.speseOperative, 0.3);
  assert.equal(r.ricaviOperativi, 0.3);
  assert.equal(r.risultatoOperativo, 0);
  assert.equal(Mca2.riassunto({ '3100.01': 12.5 }).speseOperative, 12.5);
});

test('mca2Balances cuts on the openings by each entry\'s own date', () => {
  // The openings hold the receivable of an invoice issued before them.
  const openings = { date: '2025-07-01', balances: { 1002: 5000, 1010: 108.1, 2990: -5108.1 } };
  const entries = [
    // That invoice, paid after the openings: its payment moves the bank and the receivable.
    entry('2025-03-10', [['1010', 108.1, 0], ['4250', 0, 108.1]], { derived: true }),
    entry('2025-08-05', [['1002', 108.1, 0], ['1010', 0, 108.1]], { derived: true, anchorDate: '2025-03-10' }),
    entry('2025-09-01', [['3100', 40, 0], ['1002', 0, 40]]),
    entry('2026-01-05', [['3100', 10, 0], ['1002', 0, 10]]),
  ];
  assert.deepEqual(Mca2.mca2Balances(entries, openings, null, '2025-12-31'), { 1002: 5068.1, 1010: 0, 2990: -5108.1, 3100: 40 });
  assert.deepEqual(Mca2.mca2Balances(entries, openings, null, '2025-08-04'), { 1002: 5000, 1010: 108.1, 2990: -5108.1 });
  // No limit: every entry from the cut on.
  assert.deepEqual(Mca2.mca2Balances(entries, openings, null, null), { 1002: 5058.1, 1010: 0, 2990: -5108.1, 3100: 50 });
  // The openings state the balances at the end of the day before their date.
  assert.deepEqual(Mca2.mca2Balances(entries, openings, null, '2025-06-30'), { 1002: 5000, 1010: 108.1, 2990: -5108.1 });
  // Seen from earlier: they do not apply and nothing is cut.
  assert.deepEqual(Mca2.mca2Balances(entries, openings, null, '2025-06-29'), { 1010: 108.1, 4250: -108.1 });
  // Without openings, `from` is the cut.
  assert.deepEqual(Mca2.mca2Balances(entries, null, '2025-09-01', '2025-12-31'), { 3100: 40, 1002: -40 });
  // Openings without a date apply to every date and cut nothing.
  assert.deepEqual(Mca2.mca2Balances(entries.slice(2, 3), { balances: { 1002: 100 } }, null, '2020-01-01'), { 1002: 100 });
  assert.deepEqual(Mca2.mca2Balances([], null, null, null), {});
  // Cents stay cents.
  const cents = [entry('2025-01-01', [['1002', 0.1, 0], ['4250', 0, 0.1]]), entry('2025-01-02', [['1002', 0.2, 0], ['4250', 0, 0.2]])];
  assert.deepEqual(Mca2.mca2Balances(cents, null, null, null), { 1002: 0.3, 4250: -0.3 });
});

test('flowByGroup gives natural flows of classes 3 to 6 within the dates', () => {
  const entries = [
    entry('2024-12-31', [['3100', 99, 0], ['1002', 0, 99]]),
    entry('2025-01-01', [['3100', 100, 0], ['1002', 0, 100]]),
    entry('2025-02-01', [['1010', 500, 0], ['4250', 0, 500]]),
    entry('2025-03-01', [['4250', 20, 0], ['1010', 0, 20]]),
    entry('2025-04-01', [['5040', 300, 0], ['1002', 0, 300]]),
    entry('2025-05-01', [['1002', 80, 0], ['6300', 0, 80]]),
    entry('2025-06-01', [['9000', 10, 0], ['2990', 0, 10]]),
    entry('2025-07-01', [['3100', 0.1, 0], ['1002', 0, 0.1]]),
    entry('2025-07-02', [['3100', 0.2, 0], ['1002', 0, 0.2]]),
    entry('2026-01-01', [['3100', 7, 0], ['1002', 0, 7]]),
  ];
  assert.deepEqual(Mca2.flowByGroup(entries, '2025-01-01', '2025-12-31'), { 3100: 100.3, 4250: 480, 5040: 300, 6300: 80 });
  assert.deepEqual(Mca2.flowByGroup(entries, null, '2024-12-31'), { 3100: 99 });
  assert.deepEqual(Mca2.flowByGroup(entries, '2026-01-01', null), { 3100: 7 });
  assert.deepEqual(Mca2.flowByGroup([], null, null), {});
});

test('prospetto emits every level with subtotals and the accounts the chart lacks in their own group', () => {
  const cons = { 3000: 1000, 3998: 50, 4250: 2000 };
  const prev = { 3000: 800 };
  const budget = { 4250: 2100, 3000: 'x' };
  const rows = Mca2.prospetto(PIANO, ['ce'], (c) => cons[c], (c) => prev[c], (c) => budget[c], ['3000', '3998', '3998', '1002', '7777', '5999']);
  const brief = rows.map((r) => [r.code, r.level, r.digits, r.cons, r.prev, r.budget, r.fuoriPiano]);
  assert.deepEqual(brief, [
    ['3', 'rubrica', 1, 1050, 800, 0, false],
    ['30', 'classe', 2, 1000, 800, 0, false],
    ['300', 'gruppo', 3, 1000, 800, 0, false],
    ['3000', 'conto', 4, 1000, 800, 0, false],
    ['39', 'classe', 2, 50, 0, 0, false],
    ['399', 'gruppo', 3, 50, 0, 0, false],
    ['3998', 'conto', 4, 50, 0, 0, true],
    ['4', 'rubrica', 1, 2000, 0, 2100, false],
    ['42', 'classe', 2, 2000, 0, 2100, false],
    ['425', 'gruppo', 3, 2000, 0, 2100, false],
    ['4250', 'conto', 4, 2000, 0, 2100, false],
  ]);
  const extra = rows.find((r) => r.code === '3998');
  assert.deepEqual(extra, { code: '3998', level: 'conto', digits: 4, sec: 'ce', name: '', cons: 50, prev: 0, budget: 0, fuoriPiano: true });
  assert.equal(rows[0].name, 'SPESE');
  assert.equal(rows[0].sec, 'ce');
  assert.equal(rows[3].name, PIANO.find((r) => r.code === '3000').name);
});

test('prospetto names an account as the books do, the chart only where they give no name', () => {
  const cons = { 1002: 300, 1010: 500, 2900: -800, 2999: 200, 3998: 5 };
  const own = { 1010: 'Posta', 2900: 'Capitale proprio', 2999: '', 3998: 'Spese diverse', 29: 'not for headers' };
  const rows = Mca2.prospetto(PIANO, ['bilancio', 'ce'], (c) => cons[c], null, null, ['2900', '1010', '3998', '2999'], (c) => own[c]);
  const chartName = (code) => PIANO.find((r) => r.code === code).name;
  assert.deepEqual(rows.map((r) => [r.code, r.name, r.fuoriPiano]), [
    ['1', 'ATTIVI', false], ['10', 'BENI PATRIMONIALI', false],
    ['100', chartName('100'), false], ['1002', chartName('1002'), false],
    ['101', chartName('101'), false], ['1010', 'Posta', false],
    // 2900 is no account of the chart: it stands in its own class, 29.
    ['2', 'PASSIVI', false], ['29', 'CAPITALE PROPRIO', false], ['2900', 'Capitale proprio', true],
    ['299', chartName('299'), false], ['2999', chartName('2999'), false],
    ['3', 'SPESE', false], ['39', chartName('39'), false], ['399', chartName('399'), false], ['3998', 'Spese diverse', true],
  ]);
  assert.deepEqual(rows.filter((r) => ['2', '29'].includes(r.code)).map((r) => r.cons), [-600, -600], '2900 counts in its class');
});

test('prospetto leaves out rows without values and returns nothing for empty data', () => {
  assert.deepEqual(Mca2.prospetto(PIANO, ['bilancio', 'ce', 'investimenti', 'chiusura'], () => 0, () => 0, () => 0, []), []);
  assert.deepEqual(Mca2.prospetto(PIANO, ['ce'], null, undefined, null, null), []);
  assert.deepEqual(Mca2.prospetto([], ['ce'], () => 5, () => 5, () => 5, ['3998']), [
    { code: '3998', level: 'conto', digits: 4, sec: 'ce', name: '', cons: 5, prev: 5, budget: 5, fuoriPiano: true },
  ]);
  // Values that cancel out leave their headers out too.
  const v = { 1002: 100, 1010: -100 };
  const rows = Mca2.prospetto(PIANO, ['bilancio'], (c) => v[c], null, null, []);
  assert.deepEqual(rows.map((r) => [r.code, r.cons]), [['100', 100], ['1002', 100], ['101', -100], ['1010', -100]]);
  // Several sections at once, in chart order; an extra account of a
  // section that is not wanted stays out.
  const w = { 1002: 10, 5040: 20, 3998: 1 };
  const both = Mca2.prospetto(PIANO, ['bilancio', 'investimenti'], (c) => w[c], null, null, ['3998']);
  assert.deepEqual(both.map((r) => r.code), ['1', '10', '100', '1002', '5', '50', '504', '5040']);
});
