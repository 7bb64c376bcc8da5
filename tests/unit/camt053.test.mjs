// The camt.053 statement parser on jsdom's XML parser: the fixtures of each
// namespace version against their exact records, the rules for amounts,
// directions, details, currencies and balances on small documents, the
// four error messages, and the two Swiss structured references (QR
// reference and ISO 11649 creditor reference).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { JSDOM } from 'jsdom';
import camt, {
  parseCamt053, isValidQrr, isValidScor, scorReferenceFor, extractStructuredRefs,
} from '../../src/bank/engine/camt053.js';
import { CAMT_CASES, parseEach, assertOutcomes } from '../fixtures/camt/cases.mjs';
import { loadScripts } from '../helpers/page.mjs';

const jsdomWindow = new JSDOM('').window;
let savedParser;
before(() => {
  savedParser = globalThis.DOMParser;
  globalThis.DOMParser = jsdomWindow.DOMParser;
});
after(() => {
  globalThis.DOMParser = savedParser;
});

const NS04 = 'urn:iso:std:iso:20022:tech:xsd:camt.053.001.04';

// A document of one statement with the given account block and entries.
function statement(ntries, { acct = '<Acct><Id><IBAN>CH9300762011623852957</IBAN></Id><Ccy>CHF</Ccy></Acct>', head = '', ns = NS04 } = {}) {
  return `<?xml version="1.0" encoding="UTF-8"?>
<Document xmlns="${ns}"><BkToCstmrStmt><Stmt>${head}${acct}${ntries}</Stmt></BkToCstmrStmt></Document>`;
}
// A booked entry with the given amount text and inner elements.
const ntry = (amt, inner = '', dir = 'CRDT') =>
  `<Ntry><Amt Ccy="CHF">${amt}</Amt><CdtDbtInd>${dir}</CdtDbtInd><BookgDt><Dt>2026-03-02</Dt></BookgDt>${inner}</Ntry>`;
const pick = (entries, ...keys) => entries.map((e) => Object.fromEntries(keys.map((k) => [k, e[k]])));

test('the default export is the module\'s interface', () => {
  assert.deepEqual(Object.keys(camt).sort(),
    ['extractStructuredRefs', 'isValidQrr', 'isValidScor', 'matchEntriesToInvoices', 'parseCamt053', 'scorReferenceFor']);
  assert.equal(camt.parseCamt053, parseCamt053);
});

test('each fixture gives its exact statement record or its error', () => {
  assertOutcomes(parseEach(camt, CAMT_CASES));
});

test('amounts are read only when written as plain decimal numbers', () => {
  // [amount text, the amount read, or null when unreadable]
  const cases = [
    ['140', 140],
    ['1080.00', 1080],
    [' 54.05 ', 54.05],
    ['0001.10', 1.1],
    ['-20.00', 20],
    ['0', 0],
    ["1'080.00", null],
    ['1’080.00', null],
    ['1,080.00', null],
    ['1080,00', null],
    ['1 080.00', null],
    ['1080.', null],
    ['.50', null],
    ['+5.00', null],
    ['1e3', null],
    ['0x10', null],
    ['CHF 10', null],
    ['10.00-', null],
    ['٣٠', null],
    ['', null],
    ['9'.repeat(400), null],
  ];
  for (const [textIn, want] of cases) {
    const got = parseCamt053(statement(ntry(textIn)));
    if (want === null) {
      assert.deepEqual([got.entries.length, got.skippedInvalid], [0, 1], JSON.stringify(textIn));
    } else {
      assert.deepEqual([got.entries.length, got.skippedInvalid], [1, 0], JSON.stringify(textIn));
      assert.ok(Object.is(got.entries[0].amount, want), `${JSON.stringify(textIn)} → ${got.entries[0].amount}`);
    }
  }
});

test('charges blocks never give the entry its amount or direction', () => {
  // No Amt or CdtDbtInd of the entry's own: the first ones outside the
  // charges count, even when the charges come first.
  const xml = statement(`<Ntry>
      <BookgDt><Dt>2026-03-09</Dt></BookgDt>
      <Chrgs><Rcrd><Amt Ccy="EUR">2.50</Amt><CdtDbtInd>DBIT</CdtDbtInd></Rcrd></Chrgs>
      <NtryDtls><Btch><TtlAmt Ccy="CHF">500.00</TtlAmt><CdtDbtInd>CRDT</CdtDbtInd></Btch>
        <TxDtls><Chrgs><Rcrd><Amt Ccy="CHF">3.00</Amt><CdtDbtInd>DBIT</CdtDbtInd></Rcrd></Chrgs><Amt Ccy="CHF">500.00</Amt></TxDtls>
      </NtryDtls></Ntry>`);
  assert.deepEqual(pick(parseCamt053(xml).entries, 'amount', 'currency', 'direction'),
    [{ amount: 500, currency: 'CHF', direction: 'CRDT' }]);
});

test('batch details: own directions, and their shares in the booking\'s currency', () => {
  const xml = statement(ntry('900.00', `<ValDt><Dt>2026-03-03</Dt></ValDt><NtryDtls>
      <TxDtls><AmtDtls><TxAmt><Amt Ccy="CHF">700.00</Amt></TxAmt></AmtDtls></TxDtls>
      <TxDtls><AmtDtls><InstdAmt><Amt Ccy="EUR">250.00</Amt></InstdAmt></AmtDtls><Amt Ccy="CHF">240.00</Amt><CdtDbtInd>DBIT</CdtDbtInd></TxDtls>
      <TxDtls><CdtDbtInd></CdtDbtInd><RmtInf><Ustrd>senza importo</Ustrd></RmtInf></TxDtls>
      <TxDtls><AmtDtls><TxAmt><Amt Ccy="CHF">1'080.00</Amt></TxAmt></AmtDtls></TxDtls>
      <TxDtls><AmtDtls><TxAmt><Amt Ccy="CHF">-60.00</Amt></TxAmt></AmtDtls></TxDtls>
    </NtryDtls>`));
  const got = parseCamt053(xml);
  assert.deepEqual(pick(got.entries, 'amount', 'direction', 'date', 'valueDate'), [
    { amount: 700, direction: 'CRDT', date: '2026-03-02', valueDate: '2026-03-03' },
    // The instructed EUR amount is passed over for the detail's CHF one.
    { amount: 240, direction: 'DBIT', date: '2026-03-02', valueDate: '2026-03-03' },
    { amount: 60, direction: 'CRDT', date: '2026-03-02', valueDate: '2026-03-03' },
  ]);
  // A detail stating no share of its own, or an unreadable one, is dropped
  // and counted: it never takes the batch total.
  assert.equal(got.skippedInvalid, 2);
});

test('an unreadable entry amount: its single detail is dropped, a batch keeps the shares it states', () => {
  const single = parseCamt053(statement(ntry('1.000,00', '<NtryDtls><TxDtls><Amt Ccy="CHF">400.00</Amt></TxDtls></NtryDtls>')));
  assert.deepEqual([single.entries.length, single.skippedInvalid], [0, 1]);
  const xml = statement(ntry('1.000,00', `<NtryDtls>
      <TxDtls><Amt Ccy="CHF">400.00</Amt></TxDtls>
      <TxDtls><RmtInf><Ustrd>resto</Ustrd></RmtInf></TxDtls>
    </NtryDtls>`));
  const got = parseCamt053(xml);
  assert.deepEqual(pick(got.entries, 'amount'), [{ amount: 400 }]);
  assert.equal(got.skippedInvalid, 1);
});

test('the movements of an entry add up to the amount the bank booked', () => {
  // [case, details of a CRDT entry of CHF 579.21, movements as amount and
  //  direction, details dropped]
  const cases = [
    ['one detail in EUR only', '<TxDtls><Amt Ccy="EUR">522.39</Amt><AmtDtls><TxAmt><Amt Ccy="EUR">522.39</Amt></TxAmt></AmtDtls></TxDtls>',
      [[579.21, 'CRDT']], 0],
    ['one detail of a placeholder 0', '<TxDtls><AmtDtls><TxAmt><Amt Ccy="CHF">0.00</Amt></TxAmt></AmtDtls></TxDtls>',
      [[579.21, 'CRDT']], 0],
    ['one detail of another CHF amount', '<TxDtls><Amt Ccy="CHF">500.00</Amt></TxDtls>', [[579.21, 'CRDT']], 0],
    ['one detail saying DBIT', '<TxDtls><CdtDbtInd>DBIT</CdtDbtInd></TxDtls>', [[579.21, 'CRDT']], 0],
    ['a batch with a counter value in CHF',
      '<TxDtls><AmtDtls><TxAmt><Amt Ccy="EUR">300.00</Amt></TxAmt><CntrValAmt><Amt Ccy="CHF">330.00</Amt></CntrValAmt></AmtDtls></TxDtls>'
      + '<TxDtls><AmtDtls><InstdAmt><Amt Ccy="CHF">249.21</Amt></InstdAmt></AmtDtls></TxDtls>',
      [[330, 'CRDT'], [249.21, 'CRDT']], 0],
    ['a batch detail in EUR only',
      '<TxDtls><Amt Ccy="CHF">330.00</Amt></TxDtls><TxDtls><Amt Ccy="EUR">226.55</Amt></TxDtls>', [[330, 'CRDT']], 1],
    ['a batch detail of 0 beside its real amount',
      '<TxDtls><AmtDtls><TxAmt><Amt Ccy="CHF">0</Amt></TxAmt></AmtDtls><Amt Ccy="CHF">79.21</Amt></TxDtls>'
      + '<TxDtls><Amt Ccy="CHF">500.00</Amt></TxDtls>',
      [[79.21, 'CRDT'], [500, 'CRDT']], 0],
    ['a batch detail of 0 alone',
      '<TxDtls><Amt Ccy="CHF">0.00</Amt></TxDtls><TxDtls><Amt Ccy="CHF">579.21</Amt></TxDtls>', [[579.21, 'CRDT']], 1],
  ];
  for (const [name, details, want, dropped] of cases) {
    const got = parseCamt053(statement(ntry('579.21', `<NtryDtls>${details}</NtryDtls>`)));
    assert.deepEqual(got.entries.map((e) => [e.amount, e.direction]), want, name);
    assert.ok(got.entries.every((e) => e.currency === 'CHF'), name);
    assert.equal(got.skippedInvalid, dropped, name);
  }
  // A single detail gives its direction only where the entry has none.
  const undirected = parseCamt053(statement('<Ntry><Amt Ccy="CHF">12.00</Amt><NtryDtls><TxDtls><CdtDbtInd>DBIT</CdtDbtInd></TxDtls></NtryDtls></Ntry>'));
  assert.deepEqual(pick(undirected.entries, 'amount', 'direction'), [{ amount: 12, direction: 'DBIT' }]);
});

// The opening balance (OPBD) of each statement of a file, signed, or null.
function openingBalances(xml) {
  const doc = new jsdomWindow.DOMParser().parseFromString(xml.trim(), 'application/xml');
  const first = (el, name) => el.getElementsByTagNameNS('*', name)[0];
  return [...doc.getElementsByTagNameNS('*', 'Stmt')].map((stmt) => {
    const bal = [...stmt.getElementsByTagNameNS('*', 'Bal')].find((b) => first(b, 'Cd').textContent.trim() === 'OPBD');
    if (!bal) return null;
    const amount = Number(first(bal, 'Amt').textContent);
    return first(bal, 'CdtDbtInd').textContent.trim() === 'DBIT' ? -amount : amount;
  });
}

test('every fixture statement with an opening balance ends on its closing balance', () => {
  const checked = [];
  for (const [name, xml, want] of CAMT_CASES) {
    if (!want.expected) continue;
    const got = parseCamt053(xml);
    // The movements of each statement, in file order.
    const counts = [];
    const doc = new jsdomWindow.DOMParser().parseFromString(xml.trim(), 'application/xml');
    for (const stmt of doc.getElementsByTagNameNS('*', 'Stmt')) {
      counts.push(parseCamt053(statement([...stmt.getElementsByTagNameNS('*', 'Ntry')].map((n) => n.outerHTML).join(''))).entries.length);
    }
    let at = 0;
    openingBalances(xml).forEach((opening, i) => {
      const moves = got.entries.slice(at, at + counts[i]);
      at += counts[i];
      const closing = got.statements[i].closingBalance;
      if (opening === null || !closing) return;
      const sum = moves.reduce((s, e) => s + (e.direction === 'DBIT' ? -e.amount : e.amount), opening);
      assert.ok(Math.abs(sum - closing.amount) < 0.005, `${name} statement ${i + 1}: ${sum} against ${closing.amount}`);
      checked.push(`${name}/${i + 1}`);
    });
  }
  assert.deepEqual(checked, ['camt053-001-04/1', 'camt053-001-08/1', 'camt053-fx/1', 'reconcile/1']);
});

test('currencies, account, period and balance fall back as documented', () => {
  const noAcct = parseCamt053(statement(
    '<Ntry><Amt>10.00</Amt><CdtDbtInd>CRDT</CdtDbtInd></Ntry>'
    + '<Bal><Tp><CdOrPrtry><Cd>CLBD</Cd></CdOrPrtry></Tp><Amt>10.00</Amt><CdtDbtInd>CRDT</CdtDbtInd></Bal>',
    { acct: '' }));
  assert.deepEqual(noAcct.account, { iban: '', owner: '', currency: 'CHF' });
  assert.deepEqual(noAcct.period, { from: '', to: '' });
  assert.deepEqual(noAcct.closingBalance, { amount: 10, currency: 'CHF', date: '' });
  assert.deepEqual(noAcct.entries[0], {
    date: '', valueDate: '', amount: 10, currency: 'CHF', direction: 'CRDT', reference: null,
    referenceIsFreeText: false, description: '', payer: null, acctIban: '',
  });

  const eurAcct = parseCamt053(statement(
    '<Ntry><Amt>10.00</Amt><BookgDt><DtTm>2026-03-31T23:30:00+02:00</DtTm></BookgDt></Ntry>'
    + '<Ntry><Amt Ccy="USD">5.00</Amt></Ntry>',
    { acct: '<Acct><Id><IBAN>CH3908401000012345678</IBAN></Id><Ccy>EUR</Ccy></Acct>',
      head: '<FrToDt><FrDt>2026-03-01</FrDt><ToDt>2026-03-31</ToDt></FrToDt>' }));
  assert.deepEqual(eurAcct.period, { from: '2026-03-01', to: '2026-03-31' });
  assert.equal(eurAcct.closingBalance, null);
  assert.deepEqual(pick(eurAcct.entries, 'currency', 'direction', 'date', 'valueDate'), [
    { currency: 'EUR', direction: '', date: '2026-03-31', valueDate: '2026-03-31' },
    { currency: 'USD', direction: '', date: '', valueDate: '' },
  ]);
});

test('the text before the root may hold a byte-order mark and blanks', () => {
  const got = parseCamt053('\uFEFF\n  ' + statement(ntry('12.00')));
  assert.equal(got.entries.length, 1);
});

test('markup in payer names and texts comes back as plain text', () => {
  const xml = statement(ntry('1.00', `<NtryDtls><TxDtls><RltdPties><Dbtr><Nm>&lt;img src=x onerror=alert(1)&gt;</Nm></Dbtr></RltdPties>
    <RmtInf><Ustrd><![CDATA[<b>F-2026-0001</b>]]></Ustrd></RmtInf></TxDtls></NtryDtls>`));
  const [entry] = parseCamt053(xml).entries;
  assert.equal(entry.payer.name, '<img src=x onerror=alert(1)>');
  assert.equal(entry.reference, '<b>F-2026-0001</b>');
});

test('errors: the four messages', () => {
  const invalid = 'Invalid input: not an XML string';
  for (const input of [null, undefined, 42, {}, ['<a/>'], '', '   ', 'Document', '{"Stmt":[]}', 'x<Document/>']) {
    assert.throws(() => parseCamt053(input), { message: invalid }, JSON.stringify(input));
  }
  assert.throws(() => parseCamt053('<Document><BkToCstmrStmt><Stmt/></BkToCstmrStmt></Document>'),
    { message: 'Not a camt.053 document. namespace=null' });
  assert.throws(() => parseCamt053('<Document xmlns="urn:iso:std:iso:20022:tech:xsd:pain.001.001.09"><Stmt/></Document>'),
    { message: 'Not a camt.053 document. namespace=urn:iso:std:iso:20022:tech:xsd:pain.001.001.09' });
  // The namespace of the document element decides, not that of a child.
  assert.throws(() => parseCamt053(`<Document xmlns="urn:iso:std:iso:20022:tech:xsd:camt.052.001.08"><Stmt xmlns="${NS04}"/></Document>`),
    { message: 'Not a camt.053 document. namespace=urn:iso:std:iso:20022:tech:xsd:camt.052.001.08' });
  // A prefixed document element in a camt.053 namespace is one.
  assert.equal(parseCamt053(`<c:Document xmlns:c="${NS04}"><c:BkToCstmrStmt><c:Stmt/></c:BkToCstmrStmt></c:Document>`).entries.length, 0);
  assert.throws(() => parseCamt053(`<Document xmlns="${NS04}"><BkToCstmrStmt/></Document>`), { message: 'Missing <Stmt> element' });
});

test('errors: a parser report is quoted up to 200 characters, wherever the engine puts it', () => {
  const doc = jsdomWindow.document.implementation;
  const long = 'error on line 3 at column 7: '.padEnd(450, 'x');
  const shapes = {
    // Gecko and jsdom: the report is the document.
    gecko: () => {
      const d = doc.createDocument('http://www.mozilla.org/newlayout/xml/parsererror.xml', 'parsererror', null);
      d.documentElement.textContent = long;
      return d;
    },
    // WebKit and Chromium: an XHTML report inside the partial document.
    webkit: () => {
      const d = doc.createDocument(NS04, 'Document', null);
      const report = d.createElementNS('http://www.w3.org/1999/xhtml', 'parsererror');
      report.textContent = long;
      d.documentElement.appendChild(d.createElementNS(NS04, 'Stmt'));
      d.documentElement.insertBefore(report, d.documentElement.firstChild);
      return d;
    },
  };
  try {
    for (const [engine, make] of Object.entries(shapes)) {
      globalThis.DOMParser = class { parseFromString() { return make(); } };
      assert.throws(() => parseCamt053('<Document/>'), { message: 'XML parse error: ' + long.slice(0, 200) }, engine);
    }
    // An element named parsererror in the statement's own namespace is data.
    globalThis.DOMParser = class {
      parseFromString() {
        const d = doc.createDocument(NS04, 'Document', null);
        d.documentElement.appendChild(d.createElementNS(NS04, 'parsererror'));
        d.documentElement.appendChild(d.createElementNS(NS04, 'Stmt'));
        return d;
      }
    };
    assert.equal(parseCamt053('<Document/>').statements.length, 1);
  } finally {
    globalThis.DOMParser = jsdomWindow.DOMParser;
  }
});

// ---- structured references ----

test('QR reference check: 27 digits, recursive modulo 10', () => {
  // [text, valid]
  const cases = [
    ['210000000003139471430009017', true],
    ['21 00000 00003 13947 14300 09017', true],
    ['\t210000000003139471430009017\n', true],
    ['000000000000000000202600013', true],
    ['000000000000000000000000000', true],
    ['210000000003139471430009016', false],
    ['210000000003139471430009018', false],
    ['120000000003139471430009017', false],
    ['21000000000313947143000901', false],
    ['2100000000031394714300090170', false],
    ['21000000000313947143000901A', false],
    ['21-00000-00003-13947-14300-09017', false],
    ['', false],
    [null, false],
    [undefined, false],
  ];
  for (const [ref, want] of cases) assert.equal(isValidQrr(ref), want, JSON.stringify(ref));
});

test('creditor reference check: ISO 11649', () => {
  const cases = [
    ['RF18539007547034', true],
    ['RF18 5390 0754 7034', true],
    ['rf18 5390 0754 7034', true],
    ['RF12F20260001', true],
    ['rf12f20260001', true],
    ['RF06NC20260001', true],
    ['RF040', true],
    ['RF18539007547035', false],
    ['RF19539007547034', false],
    ['RF81539007547034', false],
    ['RF185390075470341234567890', false],
    ['RF18', false],
    ['XX18539007547034', false],
    ['RFAB539007547034', false],
    ['RF18-5390-0754-7034', false],
    ['', false],
    [null, false],
  ];
  for (const [ref, want] of cases) assert.equal(isValidScor(ref), want, JSON.stringify(ref));
});

test('the creditor reference of a document number is the one the QR-bill prints', () => {
  const { window: w } = loadScripts(['qrbill/references.js']);
  const generate = w.eval('generateScorReference');
  const cases = [
    ['F-2026-0001', 'RF12F20260001'],
    ['NC-2026-0001', 'RF06NC20260001'],
    ['', 'RF040'],
    ['F-2026-0007', 'RF44F20260007'],
    ['2026001', 'RF602026001'],
    ['f-2026-0001', 'RF12F20260001'],
    ['---', 'RF040'],
    [null, 'RF040'],
    ['A'.repeat(21), undefined],
    ['A1'.repeat(11), null],
    ['F-2026-0001-ABCDEFGHIJKLMNOP', null],
    ['Straße 1', undefined],
    ['Ünterhaltung-9', undefined],
    [42, undefined],
  ];
  for (const [number, want] of cases) {
    const got = scorReferenceFor(number);
    assert.equal(got, generate(number), `${JSON.stringify(number)}: same as the QR-bill`);
    if (want !== undefined) assert.equal(got, want, JSON.stringify(number));
    if (got !== null) assert.ok(isValidScor(got), got);
  }
});

test('structured references found in free text', () => {
  // [text, references in the order returned]
  const cases = [
    ['Pagamento fattura F-2026-0001 consu lenza marzo RF12 F202 6000 1', ['RF12F20260001']],
    ['rf18 5390 0754 7034', ['RF18539007547034']],
    // Letters glued to the reference: the shorter prefix is found.
    ['RF18539007547034GRAZIE', ['RF18539007547034']],
    ['x RF12F20260001ABCDE y', ['RF12F20260001']],
    // A valid QR reference at offset 2 of a 30-digit run.
    ['Rif. 992100000000031394714300090179', ['210000000003139471430009017']],
    ['21 00000 00003 13947 14300 09017', ['210000000003139471430009017']],
    // Creditor references first, each once, in order of discovery.
    ['000000000000000000202600013 / RF12F20260001, RF06NC20260001; RF12F20260001',
      ['RF12F20260001', 'RF06NC20260001', '000000000000000000202600013']],
    ['210000000003139471430009016', []],
    ['RF18539007547035', []],
    ['RF18 5390', []],
    ['', []],
    [null, []],
  ];
  for (const [textIn, want] of cases) assert.deepEqual(extractStructuredRefs(textIn), want, JSON.stringify(textIn));
});
