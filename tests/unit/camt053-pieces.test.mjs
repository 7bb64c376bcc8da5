// The camt.053 parser reading a long statement a piece at a time (here
// with tiny pieces, so that every document is split): each document gives
// exactly what the parse in one go gives, the same record or the same
// error, and a document the scan cannot split safely is parsed whole.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { JSDOM } from 'jsdom';
import { parseCamt053, parseCamt053Steps } from '../../src/camt053.js';
import { CAMT_CASES } from '../fixtures/camt/cases.mjs';

const jsdomWindow = new JSDOM('').window;
let savedParser;
// The texts handed to the XML parser, in order.
let parsed = [];
before(() => {
  savedParser = globalThis.DOMParser;
  globalThis.DOMParser = class extends jsdomWindow.DOMParser {
    parseFromString(text, type) {
      parsed.push(text);
      return super.parseFromString(text, type);
    }
  };
});
after(() => {
  globalThis.DOMParser = savedParser;
});

// The outcome of parsing `text` in pieces of `pieceChars` characters, with
// the texts parsed.
function outcome(text, pieceChars) {
  parsed = [];
  const steps = parseCamt053Steps(text, pieceChars);
  let out;
  try {
    let next = steps.next();
    while (!next.done) next = steps.next();
    out = { result: next.value };
  } catch (e) {
    out = { error: String(e && e.message) };
  }
  return { out: JSON.parse(JSON.stringify(out)), texts: parsed };
}

const NS08 = 'urn:iso:std:iso:20022:tech:xsd:camt.053.001.08';
const ACCT = '<Acct><Id><IBAN>CH9300762011623852957</IBAN></Id><Ccy>CHF</Ccy></Acct>';
const BAL = '<Bal><Tp><CdOrPrtry><Cd>CLBD</Cd></CdOrPrtry></Tp><Amt Ccy="CHF">10.00</Amt><CdtDbtInd>CRDT</CdtDbtInd><Dt><Dt>2026-03-31</Dt></Dt></Bal>';
const ntry = (amt, inner = '', open = '<Ntry>', close = '</Ntry>') =>
  `${open}<Amt Ccy="CHF">${amt}</Amt><CdtDbtInd>CRDT</CdtDbtInd><BookgDt><Dt>2026-03-02</Dt></BookgDt>${inner}${close}`;
const doc = (stmts, root = `<Document xmlns="${NS08}">`, end = '</Document>') =>
  `<?xml version="1.0" encoding="UTF-8"?>\n${root}<BkToCstmrStmt><GrpHdr><MsgId>M</MsgId></GrpHdr>${stmts}</BkToCstmrStmt>${end}`;
const stmt = (ntries, head = ACCT + BAL) => `<Stmt><Id>S</Id>${head}${ntries}</Stmt>`;
const three = ntry('1.00') + ntry('2.00') + ntry('3.00');

// [name, text, whether it is split into pieces]
const DOCUMENTS = [
  ...CAMT_CASES.map(([name, text]) => [`fixture ${name}`, text, null]),
  ['two statements', doc(stmt(three) + stmt(ntry('4.00', '<AddtlNtryInf>b</AddtlNtryInf>'))), true],
  ['prefixed names, a prefix declared on the entry', doc(stmt(ntry('5.00', '<x:AddtlNtryInf xmlns:x="urn:x">p</x:AddtlNtryInf>')
    + '<c:Ntry xmlns:c="urn:c"><c:Amt Ccy="CHF">6.00</c:Amt><c:CdtDbtInd>DBIT</c:CdtDbtInd></c:Ntry>')), true],
  ['a prefix of the root', `<c:Document xmlns:c="${NS08}"><c:BkToCstmrStmt><c:Stmt>${ACCT}<c:Ntry><c:Amt Ccy="EUR">7.00</c:Amt>`
    + '<c:CdtDbtInd>CRDT</c:CdtDbtInd></c:Ntry><c:Ntry/></c:Stmt></c:BkToCstmrStmt></c:Document>', true],
  ['comments, CDATA, instructions and quoted ">" around and in entries', doc(stmt('<!-- <Ntry><Amt>9.00</Amt></Ntry> -->'
    + ntry('8.00', '<AddtlNtryInf><![CDATA[</Ntry> <Ntry> & <]]></AddtlNtryInf><?pi </Ntry>?>', '<Ntry a="x>y" b=\'"/>\'>')
    + ntry('9.50', '<AddtlNtryInf>a &amp; b &#60; c</AddtlNtryInf>'))), true],
  ['an entry outside a statement, one in a nested statement', doc(ntry('1.50') + stmt(three + stmt(ntry('2.50')))), true],
  ['blanks and a byte-order mark around it', '\uFEFF \n' + doc(stmt(three)) + '\n\n', true],
  // Parsed whole: the scan does not split these.
  ['an entry holding a balance', doc(stmt(ntry('1.00', BAL) + ntry('2.00'), ACCT)), false],
  ['an entry holding the account', doc(stmt(ntry('1.00', ACCT) + ntry('2.00'), '')), false],
  ['an entry holding an entry', doc(stmt(ntry('1.00', ntry('9.00')) + ntry('2.00'))), false],
  ['a document type declaration', `<?xml version="1.0"?><!DOCTYPE Document [<!ENTITY co "Studio">]>${doc(stmt(ntry('1.00', '<AddtlNtryInf>&co;</AddtlNtryInf>') + three)).replace(/^<\?xml[^>]*>\n/, '')}`, false],
  // Not well-formed: inside an entry, across entries, in the rest.
  ['an unclosed element in an entry', doc(stmt(ntry('1.00', '<AddtlNtryInf>x') + three)), false],
  ['tags crossing an entry\'s end', doc(stmt(ntry('1.00', '<AddtlNtryInf>x</Ntry></AddtlNtryInf>') + three)), false],
  ['a bare ampersand in an entry', doc(stmt(ntry('1.00', '<AddtlNtryInf>a & b</AddtlNtryInf>') + three)), false],
  ['an undeclared prefix in an entry', doc(stmt(ntry('1.00', '<y:AddtlNtryInf>x</y:AddtlNtryInf>') + three)), false],
  ['a duplicate attribute on an entry', doc(stmt(ntry('1.00', '', '<Ntry a="1" a="2">') + three)), false],
  ['"<" in an attribute of an entry', doc(stmt(ntry('1.00', '', '<Ntry a="<">') + three)), false],
  ['an unclosed comment in an entry', doc(stmt(ntry('1.00', '<!-- x') + three)), false],
  ['text after the root', doc(stmt(three)) + 'x', false],
  ['a second root', doc(stmt(three)) + '<Document/>', false],
  ['a cut-off file', doc(stmt(three)).slice(0, -20), false],
  ['an unclosed entry', doc(stmt(three + '<Ntry><Amt Ccy="CHF">1.00</Amt>')), false],
  ['"]]>" in an entry\'s text', doc(stmt(ntry('1.00', '<AddtlNtryInf>a ]]> b</AddtlNtryInf>') + three)), false],
];

test('in pieces every document gives what the parse in one go gives', () => {
  for (const [name, text, split] of DOCUMENTS) {
    const whole = outcome(text, Infinity);
    assert.equal(whole.texts.length <= 1, true, name);
    const pieces = outcome(text, 1);
    assert.deepStrictEqual(pieces.out, whole.out, name);
    if (split === true) {
      assert.ok(pieces.texts.length > 2, `${name}: parsed in pieces`);
      assert.ok(!pieces.texts.includes(text.trim()), `${name}: never whole`);
    } else if (split === false) {
      // Parsed whole, at last: that parse decides and reports.
      assert.equal(pieces.texts.at(-1), text.trim(), name);
    }
  }
});

test('the pieces: each entry once, in its namespaces and under the declaration', () => {
  const text = doc(stmt(three + ntry('4.00')));
  for (const [size, groups] of [[1, 4], [ntry('1.00').length * 2, 2], [text.length - 1, 1]]) {
    const { out, texts } = outcome(text, size);
    assert.deepEqual(out.result.entries.map((e) => e.amount), [1, 2, 3, 4]);
    // The document with empty entries, then the groups of entries.
    assert.equal(texts.length, 1 + groups, String(size));
    assert.equal(texts[0].match(/<Ntry\/>/g).length, 4);
    assert.ok(!texts[0].includes('<Amt Ccy="CHF">1.00'));
    for (const piece of texts.slice(1)) {
      assert.ok(piece.startsWith(`<?xml version="1.0" encoding="UTF-8"?><Document xmlns="${NS08}"><BkToCstmrStmt><Stmt>`), piece);
      assert.ok(piece.endsWith('</Stmt></BkToCstmrStmt></Document>'), piece);
    }
  }
});

test('a statement is read in steps, each a fraction of the whole', () => {
  const entries = Array.from({ length: 50 }, (_, i) => ntry(String(i + 1) + '.00')).join('');
  parsed = [];
  const steps = parseCamt053Steps(doc(stmt(entries)), 200);
  const seen = [];
  let next = steps.next();
  for (; !next.done; next = steps.next()) seen.push(next.value);
  assert.equal(next.value.entries.length, 50);
  assert.ok(seen.length >= 50 + parsed.length - 1, 'a step for each entry and each piece');
  assert.ok(seen.every((f, i) => f >= 0 && f <= 1 && (i === 0 || f >= seen[i - 1])), 'fractions grow from 0 to 1');
  assert.equal(seen.at(-1), 1);
});

test('parseCamt053 hands out its steps when asked for them', () => {
  const text = doc(stmt(three));
  const steps = parseCamt053(text, { steps: true });
  let next = steps.next();
  while (!next.done) next = steps.next();
  assert.deepStrictEqual(next.value, parseCamt053(text));
  assert.throws(() => parseCamt053('x', { steps: true }).next(), { message: 'Invalid input: not an XML string' });
});
