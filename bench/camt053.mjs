#!/usr/bin/env node
// Parses a generated camt.053 statement of 20,000 entries (single QR and
// creditor-reference credits, two-line free-text credits, batches of three
// details, debits with charges) and prints the time: in Node on jsdom's XML
// parser, and in headless Chromium when the built page is there.
//
//   node bench/camt053.mjs            (TARNEL_PAGE_DIR picks the built page)
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { JSDOM } from 'jsdom';
import camt from '../src/bank/engine/camt053.js';
import { PAGE_DIR } from '../tests/helpers/page.mjs';
import { median } from './timing.mjs';

const COUNT = 20000;
const RUNS = 3;

function qrr(n) {
  const d = String(n).padStart(26, '0');
  const table = [0, 9, 4, 6, 8, 2, 7, 1, 3, 5];
  let c = 0;
  for (const ch of d) c = table[(c + Number(ch)) % 10];
  return d + String((10 - c) % 10);
}

function entryXml(i) {
  const day = String(1 + (i % 28)).padStart(2, '0');
  const head = (amt, dir) => `<Ntry><Amt Ccy="CHF">${amt}</Amt><CdtDbtInd>${dir}</CdtDbtInd><Sts><Cd>BOOK</Cd></Sts>
<BookgDt><Dt>2026-03-${day}</Dt></BookgDt><ValDt><Dt>2026-03-${day}</Dt></ValDt><AcctSvcrRef>B-${i}</AcctSvcrRef>`;
  const party = `<RltdPties><Dbtr><Pty><Nm>Cliente ${i} SA</Nm></Pty></Dbtr><DbtrAcct><Id><IBAN>CH5604835012345678009</IBAN></Id></DbtrAcct></RltdPties>`;
  const tx = (amt, rmt) => `<TxDtls><Refs><AcctSvcrRef>B-${i}-T</AcctSvcrRef></Refs><AmtDtls><TxAmt><Amt Ccy="CHF">${amt}</Amt></TxAmt></AmtDtls>${party}<RmtInf>${rmt}</RmtInf></TxDtls>`;
  const strd = (ref) => `<Strd><CdtrRefInf><Ref>${ref}</Ref></CdtrRefInf></Strd>`;
  switch (i % 4) {
    case 0: return `${head('1081.00', 'CRDT')}<NtryDtls>${tx('1081.00', strd(qrr(i)))}</NtryDtls></Ntry>`;
    case 1: return `${head('250.50', 'CRDT')}<NtryDtls>${tx('250.50',
      `<Ustrd>Pagamento fattura F-2026-${i} servizi</Ustrd><Ustrd>di marzo, grazie</Ustrd>`)}</NtryDtls></Ntry>`;
    case 2: return `${head('300.00', 'CRDT')}<NtryDtls>${tx('100.00', strd(qrr(i)))}${tx('120.00', strd('RF12F20260001'))}${tx('80.00', strd(qrr(i + 1)))}</NtryDtls></Ntry>`;
    default: return `${head('42.00', 'DBIT')}<Chrgs><Rcrd><Amt Ccy="CHF">2.00</Amt><CdtDbtInd>DBIT</CdtDbtInd></Rcrd></Chrgs><AddtlNtryInf>Addebito ${i}</AddtlNtryInf></Ntry>`;
  }
}

const parts = [];
for (let i = 0; i < COUNT; i++) parts.push(entryXml(i));
const xml = `<?xml version="1.0" encoding="UTF-8"?>
<Document xmlns="urn:iso:std:iso:20022:tech:xsd:camt.053.001.08"><BkToCstmrStmt>
<GrpHdr><MsgId>BENCH</MsgId><CreDtTm>2026-04-01T06:00:00</CreDtTm></GrpHdr>
<Stmt><Id>BENCH-1</Id><FrToDt><FrDtTm>2026-03-01T00:00:00</FrDtTm><ToDtTm>2026-03-31T23:59:59</ToDtTm></FrToDt>
<Acct><Id><IBAN>CH9300762011623852957</IBAN></Id><Ccy>CHF</Ccy><Ownr><Nm>Studio Rossi Sagl</Nm></Ownr></Acct>
<Bal><Tp><CdOrPrtry><Cd>CLBD</Cd></CdOrPrtry></Tp><Amt Ccy="CHF">1000.00</Amt><CdtDbtInd>CRDT</CdtDbtInd><Dt><Dt>2026-03-31</Dt></Dt></Bal>
${parts.join('\n')}
</Stmt></BkToCstmrStmt></Document>`;
const movements = COUNT / 4 * 6;


console.log(`camt.053 statement of ${COUNT} entries, ${(xml.length / 1048576).toFixed(1)} MiB, ${movements} movements (median of ${RUNS} runs)`);

globalThis.DOMParser = new JSDOM('').window.DOMParser;
const nodeTimes = [];
let got;
for (let r = 0; r < RUNS; r++) {
  const t0 = performance.now();
  got = camt.parseCamt053(xml);
  nodeTimes.push(performance.now() - t0);
}
if (got.entries.length !== movements) throw new Error(`expected ${movements} movements, got ${got.entries.length}`);
console.log(`  Node ${process.version}, jsdom: ${median(nodeTimes).toFixed(0)} ms`);

if (existsSync(join(PAGE_DIR, 'camt053.js')) && existsSync('/usr/bin/chromium')) {
  const { launchBrowser, openPage, TEST_ORIGIN } = await import('../tests/helpers/browser.mjs');
  const browser = await launchBrowser();
  try {
    const { page } = await openPage(browser);
    await page.goto(`${TEST_ORIGIN}/camt053.js`);
    const res = await page.evaluate(async ([text, runs]) => {
      const m = (await import('/camt053.js')).default;
      const times = [];
      let n = 0;
      for (let r = 0; r < runs; r++) {
        const t0 = performance.now();
        n = m.parseCamt053(text).entries.length;
        times.push(performance.now() - t0);
      }
      return { times, n };
    }, [xml, RUNS]);
    if (res.n !== movements) throw new Error(`Chromium: expected ${movements} movements, got ${res.n}`);
    console.log(`  Chromium ${browser.version()}: ${median(res.times).toFixed(0)} ms`);
  } finally {
    await browser.close();
  }
} else {
  console.log(`  Chromium: skipped (no built page in ${PAGE_DIR})`);
}
