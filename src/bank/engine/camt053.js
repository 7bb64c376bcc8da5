// Bank statements in ISO 20022 camt.053 XML (BkToCstmrStmt), as Swiss banks
// deliver them, read into a plain record: per statement the account, the
// period and the closing balance, and one movement per booked transaction
// with its direction, amount, dates, payment reference, free text and
// payer. Also the checks and the extraction of the two Swiss structured
// payment references: the 27-digit QR reference (QRR) and the ISO 11649
// creditor reference (SCOR, "RF…"). And the matching of the incoming credits
// of a statement to the open invoices.
//
// Pure: takes text, returns records. The only platform service it uses is
// the XML parser, DOMParser, looked up when a statement is parsed.
import { isValidQrr, isValidScor, generateScorReference } from '../../base/primitives.js';

// Document namespaces of the versions Swiss banks deliver; any other
// namespace naming camt.053 (an older .001.02, say) is read the same way.
const CAMT053_NAMESPACES = Object.freeze([
  'urn:iso:std:iso:20022:tech:xsd:camt.053.001.04',
  'urn:iso:std:iso:20022:tech:xsd:camt.053.001.08',
  'urn:iso:std:iso:20022:tech:xsd:camt.053.001.10',
]);

// Namespaces of the element in which XML parsers report a syntax error:
// WebKit and Chromium put an XHTML <parsererror> into the partial document
// (inside its root element, or in an html/body of its own when no root was
// read); Gecko and jsdom replace the whole document with one in Mozilla's
// parsererror namespace.
const PARSERERROR_NAMESPACES = Object.freeze(['http://www.w3.org/1999/xhtml', 'http://www.mozilla.org/newlayout/xml/parsererror.xml']);

// Longest part of the parser's report quoted in the error message.
const PARSE_REPORT_MAX = 200;

// An amount as the schema writes it: optional minus, digits, optionally a
// point and digits. Thousands separators, commas, inner blanks and letters
// make the amount unreadable.
const STRICT_AMOUNT = /^-?\d+(\.\d+)?$/;

// ---- XML helpers: elements by local name in any namespace ---------------

// The report of the parser's error signal in a parsed document, or null when
// the document was read without error. The one place that knows how the
// engines signal an error (see PARSERERROR_NAMESPACES).
function parserErrorReport(doc) {
  if (!doc || !doc.documentElement) return 'no document element';
  for (const ns of PARSERERROR_NAMESPACES) {
    const el = doc.getElementsByTagNameNS(ns, 'parsererror')[0];
    if (el) return el.textContent || 'parsererror';
  }
  return null;
}

// The first element of that local name anywhere below `el` (document
// order), or null. Subtrees of an element named `skip` are not entered.
function firstDesc(el, name, skip) {
  if (!el) return null;
  if (skip === undefined) return el.getElementsByTagNameNS('*', name)[0] || null;
  let node = el.firstElementChild;
  while (node) {
    if (node.localName === name) return node;
    if (node.localName !== skip && node.firstElementChild) {
      node = node.firstElementChild;
      continue;
    }
    while (node && node !== el && !node.nextElementSibling) node = node.parentNode;
    if (!node || node === el) return null;
    node = node.nextElementSibling;
  }
  return null;
}

// Every element of that local name below `el`, in document order.
function allDesc(el, name) {
  return el ? Array.from(el.getElementsByTagNameNS('*', name)) : [];
}

// The first immediate child of that local name, or null.
function child(el, name) {
  if (!el) return null;
  for (let c = el.firstElementChild; c; c = c.nextElementSibling) {
    if (c.localName === name) return c;
  }
  return null;
}

// Trimmed text content; "" for a missing element.
function text(el) {
  return el ? String(el.textContent || '').trim() : '';
}

// The number of an amount element, or NaN when its text is not a strict
// amount (or too large to be a finite number).
function strictAmount(el) {
  const s = text(el);
  if (!STRICT_AMOUNT.test(s)) return NaN;
  const n = Number(s);
  return Number.isFinite(n) ? n : NaN;
}

// ---- statement parts ----------------------------------------------------

// Acct: IBAN, currency and owner name. Without an Acct the currency is CHF;
// an Acct without Ccy has none.
function readAccount(stmt) {
  const acct = firstDesc(stmt, 'Acct');
  if (!acct) return { iban: '', owner: '', currency: 'CHF' };
  return {
    iban: text(firstDesc(acct, 'IBAN')),
    owner: text(firstDesc(firstDesc(acct, 'Ownr'), 'Nm')),
    currency: text(firstDesc(acct, 'Ccy')),
  };
}

// FrToDt: from and to, date-times (FrDtTm/ToDtTm) before dates.
function readPeriod(stmt) {
  const span = firstDesc(stmt, 'FrToDt') || firstDesc(stmt, 'CreDtTm');
  return {
    from: text(firstDesc(span, 'FrDtTm')) || text(firstDesc(span, 'FrDt')),
    to: text(firstDesc(span, 'ToDtTm')) || text(firstDesc(span, 'ToDt')),
  };
}

// BookgDt or ValDt: its Dt, else the date part of its DtTm.
function readDate(entry, name) {
  const el = firstDesc(entry, name);
  if (!el) return '';
  return text(firstDesc(el, 'Dt')) || text(firstDesc(el, 'DtTm')).slice(0, 10);
}

// The last closing booked balance (Bal with code CLBD and a readable amount),
// signed: a DBIT balance is negative. null without one.
function readClosingBalance(stmt, accountCurrency) {
  let found = null;
  for (const bal of allDesc(stmt, 'Bal')) {
    if (text(firstDesc(bal, 'Cd')) !== 'CLBD') continue;
    const amtEl = firstDesc(bal, 'Amt');
    let amount = strictAmount(amtEl);
    if (!Number.isFinite(amount)) continue;
    if (text(firstDesc(bal, 'CdtDbtInd')) === 'DBIT') amount = amount === 0 ? 0 : -amount;
    found = {
      amount,
      currency: (amtEl.getAttribute('Ccy') || '').trim() || accountCurrency || 'CHF',
      date: text(firstDesc(bal, 'Dt')).slice(0, 10),
    };
  }
  return found;
}

// RmtInf: the structured creditor reference (Strd/CdtrRefInf/Ref), else the
// unstructured lines (e-banking splits a payment reason into several
// 35-character Ustrd lines) joined with one blank.
function readRemittance(detail) {
  const rmt = firstDesc(detail, 'RmtInf');
  if (!rmt) return { reference: null, isFree: false, freeText: '' };
  const freeText = allDesc(rmt, 'Ustrd')
    .map(text)
    .filter((s) => s !== '')
    .join(' ');
  const ref = text(firstDesc(firstDesc(firstDesc(rmt, 'Strd'), 'CdtrRefInf'), 'Ref'));
  if (ref !== '') return { reference: ref, isFree: false, freeText };
  if (freeText !== '') return { reference: freeText, isFree: true, freeText };
  return { reference: null, isFree: false, freeText };
}

// The amount elements of a batch detail that may state its share of the
// booking, in the order they are tried: the transaction amount, the counter
// value and the instructed amount of its AmtDtls, then its own Amt.
function detailAmountElements(detail) {
  const amtDtls = firstDesc(detail, 'AmtDtls');
  const out = [];
  for (const name of ['TxAmt', 'CntrValAmt', 'InstdAmt']) {
    const el = firstDesc(child(amtDtls, name), 'Amt');
    if (el) out.push(el);
  }
  const own = child(detail, 'Amt');
  if (own) out.push(own);
  return out;
}

// The share of a batch booking that one detail states, in the booking's
// currency: the first readable amount in that currency, never a 0 standing
// for a non-zero booking. NaN when the detail states none; an amount in
// another currency (the instructed EUR of a CHF booking) is never taken for
// one in the booking's.
function batchDetailAmount(detail, currency, entryAmount) {
  for (const el of detailAmountElements(detail)) {
    const ccy = (el.getAttribute('Ccy') || '').trim() || currency;
    if (ccy !== currency) continue;
    const n = strictAmount(el);
    if (!Number.isFinite(n)) continue;
    if (n === 0 && entryAmount !== 0) continue;
    return n;
  }
  return NaN;
}

// One booked entry (Ntry) into its movements; returns the number of details
// dropped for an unreadable amount.
//
// The movements add up to what the bank booked. An entry with at most one
// detail is one movement of the entry's own amount, currency and direction;
// the detail gives its reference, payer and texts, and its direction only
// where the entry has none (a single detail may carry the instructed amount
// of a foreign-currency payment). A batch of two or more details is one
// movement per detail, each with its own direction (a batch may mix credits
// with a debit reversal) and its share in the entry's currency; a detail
// that states no such share is dropped and counted.
function readEntry(entry, account, out) {
  // Charges (Chrgs) carry an amount and direction of their own: never taken
  // for the entry's.
  const amtEl = child(entry, 'Amt') || firstDesc(entry, 'Amt', 'Chrgs');
  if (!amtEl) return 0;
  const entryAmount = strictAmount(amtEl);
  const currency = (amtEl.getAttribute('Ccy') || '').trim() || account.currency || 'CHF';
  const dirEl = child(entry, 'CdtDbtInd') || firstDesc(entry, 'CdtDbtInd', 'Chrgs');
  const entryDirection = text(dirEl);
  const date = readDate(entry, 'BookgDt');
  const valueDate = readDate(entry, 'ValDt') || date;
  const entryInfo = text(firstDesc(entry, 'AddtlNtryInf'));

  const txs = allDesc(entry, 'TxDtls');
  const batch = txs.length >= 2;
  const details = txs.length ? txs : [entry];
  let skipped = 0;
  for (const detail of details) {
    let direction = entryDirection;
    let amount = entryAmount;
    if (batch) {
      direction = text(child(detail, 'CdtDbtInd')) || entryDirection;
      amount = batchDetailAmount(detail, currency, entryAmount);
    } else if (detail !== entry && direction === '') {
      direction = text(child(detail, 'CdtDbtInd'));
    }
    if (!Number.isFinite(amount)) {
      skipped += 1;
      continue;
    }
    const rmt = readRemittance(detail);
    const dbtr = firstDesc(detail, 'Dbtr');
    let payer = null;
    if (dbtr) {
      const dbtrAcct = firstDesc(detail, 'DbtrAcct');
      payer = { name: text(firstDesc(dbtr, 'Nm')), iban: dbtrAcct ? text(firstDesc(dbtrAcct, 'IBAN')) : null };
    }
    out.push({
      date,
      valueDate,
      amount: Math.abs(amount),
      currency,
      direction,
      reference: rmt.reference,
      referenceIsFreeText: rmt.isFree,
      description: text(firstDesc(detail, 'AddtlTxInf')) || entryInfo || rmt.freeText,
      payer,
      acctIban: account.iban,
    });
  }
  return skipped;
}

// ---- parser -------------------------------------------------------------

// ---- the document a piece at a time --------------------------------------
//
// The platform's parser reads a large statement in one go, holding the
// window for as long. A statement longer than PIECE_CHARS is read instead
// as pieces, each parsed on its own: the document with every entry (Ntry)
// cut down to an empty element of the same start tag, and the entries in
// groups, each group inside copies of the start tags it sits in (so that
// its namespaces are the same) and under the document's XML declaration.
// The document is well-formed exactly when every piece is: the cuts lie in
// element content, found by a scan that knows comments, CDATA sections,
// processing instructions and quoted attribute values, and an entry put
// back for its empty element leaves a document well-formed. Whenever a
// piece is not, or the scan meets what it does not split (a document type
// declaration, unbalanced tags, an entry holding an element the statement
// is read from), the whole document is parsed in one go instead, which then
// decides and reports exactly as before.
const PIECE_CHARS = 32768;
// The fraction of parseCamt053Steps at which the entries are read.
const ENTRIES_FROM = 0.7;
// The elements read outside the entries: an entry holding one of them is
// read with the whole document, so that every lookup finds what it found.
const STATEMENT_LEVEL = new Set(['Stmt', 'Ntry', 'Acct', 'FrToDt', 'CreDtTm', 'Bal']);
// The tags the scan passes between two of its steps.
const SCAN_STEP_TAGS = 4096;

function localName(qname) {
  const at = qname.indexOf(':');
  return at < 0 ? qname : qname.slice(at + 1);
}

// The end of the name that starts at `i` in a tag: the first blank, '/' or '>'.
function nameEnd(src, i) {
  let e = i;
  while (e < src.length) {
    const ch = src.charCodeAt(e);
    if (ch === 32 || ch === 9 || ch === 10 || ch === 13 || ch === 47 || ch === 62) break;
    e += 1;
  }
  return e;
}

// The scan of a document into its pieces: { decl, skeleton, groups }, each
// group { depth, open, close, texts }; null when the document is to be
// parsed whole. Yields the fraction scanned now and then.
function* splitPieces(src, pieceChars) {
  const decl = src.startsWith('<?xml') && src.indexOf('?>') > 0 ? src.slice(0, src.indexOf('?>') + 2) : '';
  const stack = [];
  const skeleton = [];
  const groups = [];
  let group = null;
  let copied = 0;
  let pos = 0;
  let tags = 0;
  let roots = 0;
  let entry = null;
  const endEntry = (end) => {
    const text = src.slice(entry.start, end);
    const parent = stack[stack.length - 1];
    if (!group || group.parent !== parent || group.chars >= pieceChars) {
      group = {
        parent,
        depth: stack.length,
        open: stack.map((s) => s[1]).join(''),
        close: stack
          .map((s) => '</' + s[0] + '>')
          .reverse()
          .join(''),
        texts: [],
        chars: 0,
      };
      groups.push(group);
    }
    group.texts.push(text);
    group.chars += text.length;
    const tag = entry.tag;
    skeleton.push(src.slice(copied, entry.start), tag.endsWith('/>') ? tag : tag.slice(0, -1) + '/>');
    copied = end;
    entry = null;
  };
  for (;;) {
    const lt = src.indexOf('<', pos);
    if (lt < 0) break;
    tags += 1;
    if (tags % SCAN_STEP_TAGS === 0) yield 0.2 * (lt / src.length);
    const c = src.charCodeAt(lt + 1);
    if (c === 33) {
      // <!-- comment -->, <![CDATA[ … ]]> inside the root; anything else
      // (a document type declaration) has the whole document parsed.
      let close = '';
      if (src.startsWith('<!--', lt)) close = '-->';
      else if (stack.length && src.startsWith('<![CDATA[', lt)) close = ']]>';
      else return null;
      const e = src.indexOf(close, lt + 4);
      if (e < 0) return null;
      pos = e + close.length;
      continue;
    }
    if (c === 63) {
      const e = src.indexOf('?>', lt + 2);
      if (e < 0) return null;
      pos = e + 2;
      continue;
    }
    if (c === 47) {
      const e = src.indexOf('>', lt + 2);
      if (e < 0) return null;
      const top = stack.pop();
      if (!top || top[0] !== src.slice(lt + 2, e).trimEnd()) return null;
      pos = e + 1;
      if (entry && stack.length === entry.depth) endEntry(pos);
      continue;
    }
    const e = nameEnd(src, lt + 1);
    const name = src.slice(lt + 1, e);
    if (name === '') return null;
    // The '>' that ends the tag, past its quoted attribute values.
    let quote = 0;
    let k = e;
    for (; k < src.length; k++) {
      const ch = src.charCodeAt(k);
      if (quote) {
        if (ch === quote) quote = 0;
      } else if (ch === 34 || ch === 39) {
        quote = ch;
      } else if (ch === 62) {
        break;
      } else if (ch === 60) {
        return null;
      }
    }
    if (k >= src.length) return null;
    const empty = src.charCodeAt(k - 1) === 47;
    const tag = src.slice(lt, k + 1);
    pos = k + 1;
    if (stack.length === 0 && ++roots > 1) return null;
    const local = localName(name);
    if (entry) {
      if (STATEMENT_LEVEL.has(local)) return null;
    } else if (stack.length > 0 && local === 'Ntry') {
      entry = { start: lt, depth: stack.length, tag };
      if (empty) {
        endEntry(pos);
        continue;
      }
    }
    if (!empty) stack.push([name, tag]);
  }
  if (stack.length || entry || roots !== 1) return null;
  skeleton.push(src.slice(copied));
  return { decl, skeleton: skeleton.join(''), groups };
}

// Parses one piece; null when the parser reports an error in it.
function parsePiece(text) {
  const doc = new globalThis.DOMParser().parseFromString(text, 'application/xml');
  return parserErrorReport(doc) === null ? doc : null;
}

// The pieces parsed: { doc, entryOf } with `doc` the document of empty
// entries and `entryOf` each of its entries' parsed element; null when the
// whole document is to be parsed. Yields after each piece, the fraction of
// the whole parse done.
function* parsePieces(split) {
  const doc = parsePiece(split.skeleton);
  if (!doc) return null;
  const entries = [];
  for (let k = 0; k < split.groups.length; k++) {
    yield 0.2 + 0.5 * (k / split.groups.length);
    const g = split.groups[k];
    const piece = parsePiece(split.decl + g.open + g.texts.join('') + g.close);
    if (!piece) return null;
    let el = piece.documentElement;
    for (let d = 1; el && d < g.depth; d++) el = el.firstElementChild;
    const got = el ? Array.from(el.children) : [];
    if (got.length !== g.texts.length) return null;
    entries.push(...got);
  }
  const empties = Array.from(doc.documentElement.getElementsByTagNameNS('*', 'Ntry'));
  if (empties.length !== entries.length) return null;
  const entryOf = new Map(empties.map((el, i) => [el, entries[i]]));
  return { doc, entryOf };
}

// ---- parser -------------------------------------------------------------

// Reads a camt.053 file (its text) into a CamtStatement:
//   { account, period, closingBalance } of the first statement,
//   statements: [{ account, period, closingBalance }] in file order,
//   skippedInvalid: movements dropped for an unreadable amount,
//   entries: every movement of every statement, in file order.
// Throws an Error with a fixed message for input that is not XML, is not
// well-formed, is not camt.053 or holds no statement.
// The parser is the platform's DOMParser (globalThis.DOMParser).
// With { steps: true } it returns the work a step at a time instead
// (parseCamt053Steps), for a caller that gives the window a turn between.
function parseCamt053(xmlText, options) {
  if (options && options.steps === true) return parseCamt053Steps(xmlText);
  const steps = parseCamt053Steps(xmlText);
  let next = steps.next();
  while (!next.done) next = steps.next();
  return next.value;
}

// The work of parseCamt053 a step at a time: each yield is a point where
// the caller may give the window a turn, with the fraction done (the
// entries are read from 0.7 on); returns the CamtStatement and throws what
// parseCamt053 throws. A statement longer than `pieceChars` is parsed a
// piece at a time (see splitPieces), its entries read a step each.
function* parseCamt053Steps(xmlText, pieceChars = PIECE_CHARS) {
  if (typeof xmlText !== 'string' || !xmlText.trim().startsWith('<')) {
    throw new Error('Invalid input: not an XML string');
  }
  // Trimmed: leading blanks or a byte-order mark before the XML declaration
  // would be a syntax error.
  const src = xmlText.trim();
  let doc = null;
  let entryOf = null;
  if (src.length > pieceChars) {
    const split = yield* splitPieces(src, pieceChars);
    const read = split ? yield* parsePieces(split) : null;
    if (read) ({ doc, entryOf } = read);
  }
  if (!doc) {
    doc = new globalThis.DOMParser().parseFromString(src, 'application/xml');
    const report = parserErrorReport(doc);
    if (report !== null) throw new Error('XML parse error: ' + report.slice(0, PARSE_REPORT_MAX));
  }
  return yield* readStatementDoc(doc, entryOf);
}

// The CamtStatement of a parsed document (the platform's or the strict
// reader's), a step at a time; `entryOf`, when given, maps each entry of the
// document to the element it is read from.
function* readStatementDoc(doc, entryOf) {
  const ns = doc.documentElement.namespaceURI;
  if (!ns || !(CAMT053_NAMESPACES.includes(ns) || ns.includes('camt.053'))) {
    throw new Error('Not a camt.053 document. namespace=' + (ns || 'null'));
  }
  const stmts = allDesc(doc.documentElement, 'Stmt');
  if (stmts.length === 0) throw new Error('Missing <Stmt> element');
  yield ENTRIES_FROM;

  const statements = [];
  const entries = [];
  let skippedInvalid = 0;
  const lists = stmts.map((stmt) => allDesc(stmt, 'Ntry'));
  const total = lists.reduce((n, list) => n + list.length, 0);
  let done = 0;
  for (let k = 0; k < stmts.length; k++) {
    const stmt = stmts[k];
    const account = readAccount(stmt);
    const period = readPeriod(stmt);
    const closingBalance = readClosingBalance(stmt, account.currency);
    statements.push({ account, period, closingBalance });
    for (const entry of lists[k]) {
      skippedInvalid += readEntry(entryOf ? entryOf.get(entry) : entry, account, entries);
      done += 1;
      yield ENTRIES_FROM + (1 - ENTRIES_FROM) * (done / total);
    }
  }
  const first = statements[0];
  return {
    account: { ...first.account },
    period: { ...first.period },
    closingBalance: first.closingBalance ? { ...first.closingBalance } : null,
    statements,
    skippedInvalid,
    entries,
  };
}

// ---- the strict reader: a statement read without the platform's parser --
//
// A worker has no XML parser. The strict reader reads the XML that
// statements are written in into elements that answer what the statement
// reading asks of an element (local name, namespace, attribute, text,
// children, descendants of a name), so that the same reading gives the same
// record. It refuses, with null, whatever it does not read exactly as the
// platform's parser does: a document type declaration, an entity other
// than the five predefined ones and character references, names outside
// ASCII, an encoding other than UTF-8 declared, an undeclared namespace
// prefix, any error of well-formedness. The platform's parser then decides
// as before, and reports the error in its own words.

// An element name or attribute name: an optional prefix and a local part.
const STRICT_NAME = '[A-Za-z_][A-Za-z0-9._-]*(?::[A-Za-z_][A-Za-z0-9._-]*)?';
const STRICT_START = new RegExp('<(' + STRICT_NAME + ')', 'y');
const STRICT_ATTR = new RegExp('[ \\t\\n]+(' + STRICT_NAME + ')[ \\t\\n]*=[ \\t\\n]*("[^<"]*"|\'[^<\']*\')', 'y');
const STRICT_TAG_END = /[ \t\n]*(\/?)>/y;
const STRICT_END = new RegExp('</(' + STRICT_NAME + ')[ \\t\\n]*>', 'y');
const STRICT_PI = /<\?([A-Za-z_][A-Za-z0-9._-]*)(?:[ \t\n][^]*?)?\?>/y;
const STRICT_DECL =
  /^<\?xml[ \t\n]+version[ \t\n]*=[ \t\n]*(?:"1\.0"|'1\.0')(?:[ \t\n]+encoding[ \t\n]*=[ \t\n]*(?:"[Uu][Tt][Ff]-8"|'[Uu][Tt][Ff]-8'))?(?:[ \t\n]+standalone[ \t\n]*=[ \t\n]*(?:"(?:yes|no)"|'(?:yes|no)'))?[ \t\n]*\?>/;
// A character XML does not allow, a lone surrogate included.
const STRICT_BAD_CHAR = /[\x00-\x08\x0B\x0C\x0E-\x1F\uFFFE\uFFFF]|[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/;
const STRICT_ENTITIES = new Map([
  ['amp', '&'],
  ['lt', '<'],
  ['gt', '>'],
  ['quot', '"'],
  ['apos', "'"],
]);
const XML_NS = 'http://www.w3.org/XML/1998/namespace';
const XMLNS_NS = 'http://www.w3.org/2000/xmlns/';

function strictCharOk(cp) {
  return cp === 9 || cp === 10 || cp === 13 || (cp >= 0x20 && cp <= 0xd7ff) || (cp >= 0xe000 && cp <= 0xfffd) || (cp >= 0x10000 && cp <= 0x10ffff);
}

// Text with its references replaced; null for a reference the strict
// reader does not take.
function strictDecode(s) {
  if (s.indexOf('&') < 0) return s;
  let out = '';
  let i = 0;
  for (;;) {
    const a = s.indexOf('&', i);
    if (a < 0) return out + s.slice(i);
    const b = s.indexOf(';', a);
    if (b < 0) return null;
    const ref = s.slice(a + 1, b);
    let ch;
    if (/^#[0-9]+$/.test(ref) || /^#x[0-9A-Fa-f]+$/.test(ref)) {
      const cp = ref[1] === 'x' ? parseInt(ref.slice(2), 16) : parseInt(ref.slice(1), 10);
      if (!strictCharOk(cp)) return null;
      ch = String.fromCodePoint(cp);
    } else {
      ch = STRICT_ENTITIES.get(ref);
      if (ch === undefined) return null;
    }
    out += s.slice(i, a) + ch;
    i = b + 1;
  }
}

// An element of the strict reader's document. `all` holds every element in
// document order and `texts` every piece of text: an element's descendants
// are all[index + 1 .. end), its text texts[textFrom .. textTo).
class StrictElement {
  constructor(doc, parent, qname, attrs) {
    const at = qname.indexOf(':');
    this.doc = doc;
    this.parentNode = parent;
    this.tagName = qname;
    this.localName = at < 0 ? qname : qname.slice(at + 1);
    this.namespaceURI = null;
    this.attrs = attrs;
    this.index = doc.all.length;
    this.end = this.index + 1;
    this.textFrom = doc.texts.length;
    this.textTo = this.textFrom;
    this.firstElementChild = null;
    this.lastElementChild = null;
    this.nextElementSibling = null;
  }

  get textContent() {
    return this.doc.texts.slice(this.textFrom, this.textTo).join('');
  }

  get children() {
    const out = [];
    for (let c = this.firstElementChild; c; c = c.nextElementSibling) out.push(c);
    return out;
  }

  getAttribute(name) {
    for (const [qname, value] of this.attrs) if (qname === name) return value;
    return null;
  }

  // Only the any-namespace form is asked for.
  getElementsByTagNameNS(ns, name) {
    const out = [];
    if (ns !== '*') return out;
    const all = this.doc.all;
    for (let k = this.index + 1; k < this.end; k++) if (all[k].localName === name) out.push(all[k]);
    return out;
  }
}

// The namespace a prefix ('' the default) stands for in a scope; undefined
// when it is not declared.
function strictLookup(scope, prefix) {
  if (prefix === 'xml') return XML_NS;
  for (let s = scope; s; s = s.up) if (s.map.has(prefix)) return s.map.get(prefix);
  return prefix === '' ? null : undefined;
}

// A start tag's namespace declarations as a scope, its element's namespace
// and its attributes' expanded names checked; false when not taken.
function strictNamespaces(el, scope) {
  let map = null;
  for (const [qname, value] of el.attrs) {
    if (qname !== 'xmlns' && !qname.startsWith('xmlns:')) continue;
    const prefix = qname === 'xmlns' ? '' : qname.slice(6);
    if (prefix === 'xml' || prefix === 'xmlns' || value === XML_NS || value === XMLNS_NS) return false;
    if (prefix !== '' && value === '') return false;
    if (!map) map = new Map();
    map.set(prefix, value === '' ? null : value);
  }
  const inner = map ? { up: scope, map } : scope;
  const at = el.tagName.indexOf(':');
  const prefix = at < 0 ? '' : el.tagName.slice(0, at);
  if (prefix === 'xmlns') return false;
  const ns = strictLookup(inner, prefix);
  if (ns === undefined) return false;
  el.namespaceURI = ns;
  const expanded = new Set();
  for (const [qname] of el.attrs) {
    const c = qname.indexOf(':');
    if (c < 0 || qname.startsWith('xmlns:')) continue;
    const uri = strictLookup(inner, qname.slice(0, c));
    if (uri === undefined || uri === null) return false;
    const key = uri + ' ' + qname.slice(c + 1);
    if (expanded.has(key)) return false;
    expanded.add(key);
  }
  return inner;
}

// The document read by the strict reader, { documentElement }, or null.
function readStrict(xmlText) {
  if (STRICT_BAD_CHAR.test(xmlText)) return null;
  // Line ends as every XML parser reads them.
  const src = xmlText.indexOf('\r') < 0 ? xmlText : xmlText.replace(/\r\n?/g, '\n');
  const doc = { documentElement: null, all: [], texts: [] };
  let pos = 0;
  if (src.startsWith('<?xml')) {
    const decl = STRICT_DECL.exec(src);
    if (!decl) return null;
    pos = decl[0].length;
  }
  const stack = [];
  const scopes = [];
  let scope = null;
  for (;;) {
    const lt = src.indexOf('<', pos);
    const chunk = src.slice(pos, lt < 0 ? src.length : lt);
    if (chunk !== '') {
      if (stack.length === 0) {
        if (!/^[ \t\n]*$/.test(chunk)) return null;
      } else {
        if (chunk.includes(']]>')) return null;
        const decoded = strictDecode(chunk);
        if (decoded === null) return null;
        doc.texts.push(decoded);
      }
    }
    if (lt < 0) break;
    const c = src.charCodeAt(lt + 1);
    if (c === 33) {
      if (src.startsWith('<!--', lt)) {
        const e = src.indexOf('-->', lt + 4);
        if (e < 0) return null;
        const body = src.slice(lt + 4, e);
        if (body.includes('--') || body.endsWith('-')) return null;
        pos = e + 3;
      } else if (stack.length && src.startsWith('<![CDATA[', lt)) {
        const e = src.indexOf(']]>', lt + 9);
        if (e < 0) return null;
        doc.texts.push(src.slice(lt + 9, e));
        pos = e + 3;
      } else {
        return null;
      }
      continue;
    }
    if (c === 63) {
      STRICT_PI.lastIndex = lt;
      const pi = STRICT_PI.exec(src);
      if (!pi || /^xml/i.test(pi[1])) return null;
      pos = STRICT_PI.lastIndex;
      continue;
    }
    if (c === 47) {
      STRICT_END.lastIndex = lt;
      const end = STRICT_END.exec(src);
      const el = stack.pop();
      if (!end || !el || end[1] !== el.tagName) return null;
      el.end = doc.all.length;
      el.textTo = doc.texts.length;
      scope = scopes.pop();
      pos = STRICT_END.lastIndex;
      continue;
    }
    STRICT_START.lastIndex = lt;
    const start = STRICT_START.exec(src);
    if (!start) return null;
    let k = STRICT_START.lastIndex;
    const attrs = [];
    for (;;) {
      STRICT_ATTR.lastIndex = k;
      const a = STRICT_ATTR.exec(src);
      if (!a) break;
      // Blanks in a value are read as spaces, before its references are replaced.
      const value = strictDecode(a[2].slice(1, -1).replace(/[\t\n]/g, ' '));
      if (value === null || attrs.some(([name]) => name === a[1])) return null;
      attrs.push([a[1], value]);
      k = STRICT_ATTR.lastIndex;
    }
    STRICT_TAG_END.lastIndex = k;
    const close = STRICT_TAG_END.exec(src);
    if (!close) return null;
    pos = STRICT_TAG_END.lastIndex;
    const parent = stack.length ? stack[stack.length - 1] : doc;
    if (parent === doc && doc.documentElement) return null;
    const el = new StrictElement(doc, parent, start[1], attrs);
    // The platform's parser signals its errors with an element of this
    // name: a statement holding one is left to it.
    if (el.localName === 'parsererror') return null;
    const inner = strictNamespaces(el, scope);
    if (inner === false) return null;
    doc.all.push(el);
    if (parent === doc) doc.documentElement = el;
    else {
      if (parent.lastElementChild) parent.lastElementChild.nextElementSibling = el;
      else parent.firstElementChild = el;
      parent.lastElementChild = el;
    }
    if (close[1] === '/') continue;
    stack.push(el);
    scopes.push(scope);
    scope = inner;
  }
  if (stack.length || !doc.documentElement) return null;
  return doc;
}

// Reads a camt.053 file as parseCamt053 does, with the strict reader:
// the CamtStatement, or null when the strict reader leaves the document to
// the platform's parser. Throws what parseCamt053 throws for a document
// that is read but is not a statement.
function parseCamt053Strict(xmlText) {
  if (typeof xmlText !== 'string' || !xmlText.trim().startsWith('<')) {
    throw new Error('Invalid input: not an XML string');
  }
  const doc = readStrict(xmlText.trim());
  if (!doc) return null;
  const steps = readStatementDoc(doc, null);
  let next = steps.next();
  while (!next.done) next = steps.next();
  return next.value;
}

// ---- reading a statement in a worker --------------------------------------
//
// This module is also the worker's script: started as a module worker, it
// reads the statements it is sent with the strict reader. The entries come
// back in parts of WORKER_PART, each a message of its own, so that the
// window takes each part in a short task.
const WORKER_PART = 500;

function serveInWorker(scope) {
  scope.addEventListener('message', (ev) => {
    const { id, text } = ev.data || {};
    let stmt;
    try {
      stmt = parseCamt053Strict(text);
    } catch (e) {
      scope.postMessage({ id, error: String((e && e.message) || e) });
      return;
    }
    if (!stmt) {
      scope.postMessage({ id, undecided: true });
      return;
    }
    const { entries, ...rest } = stmt;
    for (let k = 0; k < entries.length; k += WORKER_PART) scope.postMessage({ id, entries: entries.slice(k, k + WORKER_PART) });
    scope.postMessage({ id, statement: rest });
  });
}

const WorkerScope = globalThis.WorkerGlobalScope;
if (typeof WorkerScope === 'function' && globalThis instanceof WorkerScope && typeof globalThis.window === 'undefined') {
  serveInWorker(globalThis);
}

// The worker's script: this module, where it is served.
function workerScriptUrl() {
  return new URL(import.meta.url);
}

// Reads a camt.053 file in a worker: resolves to { statement } (the
// CamtStatement), { error } (the message parseCamt053 throws for a
// document that is read but is not a statement), or null when the
// document is left to the platform's parser or the worker is missing or
// fails. Never rejects. `options.createWorker(url)` stands in for the
// platform's module worker.
function parseCamt053InWorker(xmlText, options = {}) {
  return new Promise((resolve) => {
    let worker = null;
    const done = (value) => {
      if (worker) worker.terminate();
      worker = null;
      resolve(value);
    };
    try {
      const create = options.createWorker || ((url) => new globalThis.Worker(url, { type: 'module' }));
      if (!options.createWorker && typeof globalThis.Worker !== 'function') {
        done(null);
        return;
      }
      worker = create(workerScriptUrl());
    } catch (_) {
      done(null);
      return;
    }
    const entries = [];
    worker.onmessage = (ev) => {
      const m = ev.data || {};
      if (m.id !== 1 || !worker) return;
      if (Array.isArray(m.entries)) {
        for (const e of m.entries) entries.push(e);
      } else if (m.statement) {
        done({ statement: { ...m.statement, entries } });
      } else if (typeof m.error === 'string') {
        done({ error: m.error });
      } else {
        done(null);
      }
    };
    worker.onerror = (ev) => {
      if (ev && typeof ev.preventDefault === 'function') ev.preventDefault();
      done(null);
    };
    worker.onmessageerror = () => done(null);
    try {
      worker.postMessage({ id: 1, text: xmlText });
    } catch (_) {
      done(null);
    }
  });
}

// ---- structured references ----------------------------------------------

function compact(value) {
  if (value === null || value === undefined) return '';
  return String(value).replace(/\s+/g, '');
}

// The reference checks isValidQrr and isValidScor are shared primitives.
// The creditor reference of a document number is the one the QR-bill
// prints, so that a statement can be matched by recomputing it.
const scorReferenceFor = generateScorReference;

// The valid creditor references, then the valid QR references, found in
// free text, each list in order of discovery and without repeats. The text
// is read upper-cased with all white space removed, so references split by
// blanks or across remittance lines are found; every prefix of an RF run
// and every 27-digit window of a long digit run is tried, so characters
// glued to a reference cannot hide it.
function extractStructuredRefs(textIn) {
  const s = compact(textIn).toUpperCase();
  const scor = [];
  const qrr = [];
  for (const m of s.matchAll(/RF\d{2}[A-Z0-9]{1,21}/g)) {
    const run = m[0];
    for (let len = run.length; len >= 5; len--) {
      const cand = run.slice(0, len);
      if (isValidScor(cand) && !scor.includes(cand)) scor.push(cand);
    }
  }
  for (const m of s.matchAll(/\d{27,}/g)) {
    const run = m[0];
    for (let i = 0; i + 27 <= run.length; i++) {
      const cand = run.slice(i, i + 27);
      if (isValidQrr(cand) && !qrr.includes(cand)) qrr.push(cand);
    }
  }
  return scor.concat(qrr);
}

// ---- matching credits to open invoices ----------------------------------

// The greatest difference, in cents, at which two amounts still agree.
const MATCH_TOLERANCE_CENTS = 5;
// The amount window: the issue or due date within this many days of the
// credit's date.
const AMOUNT_WINDOW_DAYS = 60;
const DAY_MS = 86400000;
// The payer's name must have this many characters to pick one of several
// amount candidates, and its first FUZZY_PREFIX characters must occur in the
// client's name.
const FUZZY_MIN_CHARS = 3;
const FUZZY_PREFIX = 8;

const REASONS = Object.freeze({
  exact: 'QR-Reference match',
  amountDiffers: 'QR-Reference match but amount differs — possible partial payment',
  currencyDiffers: 'Reference match but currency differs — manual review',
  duplicate: 'Second payment for an already-matched invoice — possible duplicate',
  amount: 'Amount + date window match',
  fuzzy: 'Payer name partial match',
  ambiguous: 'Ambiguous references — multiple invoices match, manual review',
  multipleAmounts: 'Multiple amount matches — manual review',
  none: 'No matching invoice',
  amountOtherRef: 'Amount + date window match, but the payment reference names another invoice or none — manual review',
  textOtherRef: 'Reference in the text, but the structured reference names another invoice or none — manual review',
});

function normRef(value) {
  return compact(value).toUpperCase();
}

function hasAmount(v) {
  return typeof v === 'number' && Number.isFinite(v);
}

// Two amounts within the tolerance, compared in whole cents so that float
// noise (10.05 - 10) decides nothing.
function amountsAgree(a, b) {
  return Math.abs(Math.round(a * 100) - Math.round(b * 100)) <= MATCH_TOLERANCE_CENTS;
}

// A "YYYY-MM-DD" date as milliseconds at UTC midnight; NaN when it is
// missing or unreadable.
function dayMs(d) {
  const m = /^(\d{4})-(\d{2})-(\d{2})/.exec(typeof d === 'string' ? d : '');
  return m ? Date.UTC(Number(m[1]), Number(m[2]) - 1, Number(m[3])) : NaN;
}

// Whole days between two dates in milliseconds (dayMs); Infinity when
// either is unreadable.
function dayDistance(a, b) {
  const diff = Math.abs(a - b);
  return Number.isFinite(diff) ? Math.round(diff / DAY_MS) : Infinity;
}

// The free text of a credit searched for references: the free-text
// reference, if any, and the description.
function freeTextOf(entry) {
  return (entry.referenceIsFreeText && entry.reference ? entry.reference : '') + ' ' + (entry.description || '');
}

// The credit's structured reference, normalised, when it is a QR or a
// creditor reference; else null. Other texts in that field (a bank's own
// reference, "NOTPROVIDED") say nothing about the invoice.
function structuredPaymentRef(entry) {
  if (entry.referenceIsFreeText || !entry.reference) return null;
  const ref = normRef(entry.reference);
  return isValidQrr(ref) || isValidScor(ref) ? ref : null;
}

// The open invoices indexed for the matcher, each list in the order of the
// invoices: by every reference an invoice carries (normalised, an invoice
// once per reference), and by currency and amount in whole cents; with the
// issue and due dates read once.
function indexCandidates(candidates) {
  const steps = indexCandidateSteps(candidates);
  let next = steps.next();
  while (!next.done) next = steps.next();
  return next.value;
}

// The candidates indexed looked at in one step of indexCandidateSteps.
const INDEX_PART = 1000;

// The work of indexCandidates a step every INDEX_PART candidates; returns the index.
function* indexCandidateSteps(candidates) {
  const byRef = new Map();
  const byAmount = new Map();
  const add = (map, key, i) => {
    const list = map.get(key);
    if (list) list.push(i);
    else map.set(key, [i]);
  };
  const dates = [];
  for (let i = 0; i < candidates.length; i++) {
    if (i > 0 && i % INDEX_PART === 0) yield i / candidates.length;
    const c = candidates[i];
    const refs = new Set();
    for (const r of [c.reference, c.altReference, c.scorReference]) if (r !== null && r !== undefined) refs.add(normRef(r));
    for (const ref of refs) add(byRef, ref, i);
    if (hasAmount(c.amount)) {
      if (!byAmount.has(c.currency)) byAmount.set(c.currency, new Map());
      add(byAmount.get(c.currency), Math.round(c.amount * 100), i);
    }
    dates.push([dayMs(c.issueDate), dayMs(c.dueDate)]);
  }
  return { byRef, byAmount, dates, bucketDates: new Map(), seen: new Float64Array(candidates.length), stamp: 0 };
}

// The candidates a credit's reference names: { found, ambiguous, viaText }.
// A structured reference first; failing that, the references found in the
// free text and the description (viaText), `textRefs`.
function referenceMatch(entry, candidates, index, textRefs) {
  if (!entry.referenceIsFreeText && entry.reference) {
    const hits = index.byRef.get(normRef(entry.reference)) || [];
    if (hits.length >= 2) return { found: null, ambiguous: true, viaText: false };
    if (hits.length === 1) return { found: candidates[hits[0]], ambiguous: false, viaText: false };
  }
  const found = [];
  for (const ref of textRefs()) {
    const hits = index.byRef.get(ref);
    const hit = hits ? candidates[hits[0]] : undefined;
    if (hit && !found.includes(hit)) found.push(hit);
  }
  if (found.length >= 2) return { found: null, ambiguous: true, viaText: true };
  return { found: found[0] || null, ambiguous: false, viaText: true };
}

// The issue and due dates of the candidates of one amount, each with the
// candidate's position, in date order; made at the first look.
function datesOf(bucket, index) {
  let out = index.bucketDates.get(bucket);
  if (!out) {
    out = [];
    for (const i of bucket) {
      for (const ms of index.dates[i]) if (Number.isFinite(ms)) out.push([ms, i]);
    }
    out.sort((a, b) => a[0] - b[0]);
    index.bucketDates.set(bucket, out);
  }
  return out;
}

// The first position in `dates` (date order) at or after `ms`.
function firstAtOrAfter(dates, ms) {
  let lo = 0;
  let hi = dates.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (dates[mid][0] < ms) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

// The unclaimed candidates in the credit's currency whose amount agrees
// with it and whose issue or due date lies within the window around the
// credit's date: { count, first, named }, `first` the first of them in the
// order of the invoices and `named` the first for which `isNamed` holds
// (null without `isNamed`). Only the dates near the credit's are looked at:
// a day more than the window on either side, the window itself decided by
// dayDistance.
function amountMatches(entry, candidates, index, claimed, isNamed) {
  const none = { count: 0, first: null, named: null };
  // A currency that is not even equal to itself (NaN) matches none.
  // eslint-disable-next-line no-self-compare
  const byCents = entry.currency === entry.currency ? index.byAmount.get(entry.currency) : undefined;
  const when = dayMs(entry.valueDate || entry.date);
  if (!byCents || !Number.isFinite(when)) return none;
  const cents = Math.round(entry.amount * 100);
  const from = when - (AMOUNT_WINDOW_DAYS + 1) * DAY_MS;
  const to = when + (AMOUNT_WINDOW_DAYS + 1) * DAY_MS;
  // Each candidate is looked at once per credit (it is in the dates twice).
  index.stamp += 1;
  let count = 0;
  let first = -1;
  let named = -1;
  for (let d = -MATCH_TOLERANCE_CENTS; d <= MATCH_TOLERANCE_CENTS; d++) {
    const bucket = byCents.get(cents + d);
    if (!bucket) continue;
    const dates = datesOf(bucket, index);
    for (let k = firstAtOrAfter(dates, from); k < dates.length && dates[k][0] <= to; k++) {
      const i = dates[k][1];
      if (index.seen[i] === index.stamp) continue;
      index.seen[i] = index.stamp;
      const c = candidates[i];
      if (claimed.has(c)) continue;
      if (Math.min(dayDistance(index.dates[i][0], when), dayDistance(index.dates[i][1], when)) > AMOUNT_WINDOW_DAYS) continue;
      count += 1;
      if (first < 0 || i < first) first = i;
      if (isNamed && (named < 0 || i < named) && isNamed(c)) named = i;
    }
  }
  return { count, first: first < 0 ? null : candidates[first], named: named < 0 ? null : candidates[named] };
}

function isCredit(e) {
  return Boolean(e) && e.direction === 'CRDT' && hasAmount(e.amount);
}

// The matcher of one statement against the open invoices `invoices`
// (CamtCandidate: id, number, reference, altReference, scorReference,
// amount, currency, issueDate, dueDate, payerName): match(entry) gives the
// row of one incoming credit, { entry, invoice, confidence, reason }, and
// null for anything else. Credits are matched in statement order, one call
// each: an invoice matched by reference and amount, or as the only one of
// its amount near the credit's date, is claimed, and a second credit for
// it is no safe match.
//
// A QR or creditor reference that names another invoice (a paid one, say)
// or none speaks against a match: the credit is then proposed for the
// invoice that its text or its amount points to as `ref_differs`, for the
// user to decide, and claims nothing.
function createMatcher(invoices, claimed = new Set()) {
  const { candidates, index } = indexOf(invoices);
  return {
    match(entry) {
      if (!isCredit(entry)) return null;
      const row = (invoice, confidence, reason) => ({ entry, invoice, confidence, reason });
      let refs = null;
      const textRefs = () => {
        if (refs === null) refs = extractStructuredRefs(freeTextOf(entry));
        return refs;
      };
      const { found, ambiguous, viaText } = referenceMatch(entry, candidates, index, textRefs);
      if (ambiguous) return row(null, 'none', REASONS.ambiguous);
      // What speaks against a match: a structured QR or creditor reference
      // (when the match comes from the text, it named no open invoice), or,
      // without a match, a reference found in the text.
      const otherRef = structuredPaymentRef(entry) !== null || (!found && textRefs().length > 0);
      if (found) {
        if (claimed.has(found)) return row(found, 'partial', REASONS.duplicate);
        if (found.currency && entry.currency && found.currency !== entry.currency) return row(found, 'partial', REASONS.currencyDiffers);
        if (hasAmount(found.amount) && !amountsAgree(found.amount, entry.amount)) return row(found, 'partial', REASONS.amountDiffers);
        if (viaText && otherRef) return row(found, 'ref_differs', REASONS.textOtherRef);
        claimed.add(found);
        return row(found, 'exact', REASONS.exact);
      }
      const name = entry.payer && entry.payer.name ? String(entry.payer.name).trim().toLowerCase() : '';
      const prefix = name.slice(0, FUZZY_PREFIX);
      const isNamed =
        name.length >= FUZZY_MIN_CHARS
          ? (c) =>
              String(c.payerName || '')
                .toLowerCase()
                .includes(prefix)
          : null;
      const byAmount = amountMatches(entry, candidates, index, claimed, isNamed);
      if (byAmount.count === 1 && otherRef) return row(byAmount.first, 'ref_differs', REASONS.amountOtherRef);
      if (byAmount.count === 1) {
        claimed.add(byAmount.first);
        return row(byAmount.first, 'amount', REASONS.amount);
      }
      if (byAmount.count > 1) {
        if (byAmount.named) return row(byAmount.named, 'fuzzy', REASONS.fuzzy);
        return row(null, 'none', REASONS.multipleAmounts);
      }
      return row(null, 'none', REASONS.none);
    },
  };
}

// The index of a list of open invoices, kept with the list while it holds
// the same invoices, so that a statement matched a part at a time indexes
// them once.
const indexes = new WeakMap();
function indexOf(invoices) {
  const steps = matchIndexSteps(invoices);
  let next = steps.next();
  while (!next.done) next = steps.next();
  return next.value;
}

// The index of the open invoices that matchEntriesToInvoices makes at its
// first call with the list, made a step at a time for a caller that gives
// the window a turn between; each yield the fraction done. Returns the
// index, kept with the list as that first call keeps it.
function* matchIndexSteps(invoices) {
  if (!Array.isArray(invoices)) return { candidates: [], index: indexCandidates([]) };
  const kept = indexes.get(invoices);
  if (kept && kept.rows.length === invoices.length && kept.rows.every((c, i) => c === invoices[i])) return kept;
  const candidates = invoices.filter(Boolean);
  const made = { rows: invoices.slice(), candidates, index: yield* indexCandidateSteps(candidates) };
  indexes.set(invoices, made);
  return made;
}

// One row per incoming credit, in statement order (see createMatcher).
// `claimed`, when given, holds the invoices claimed by the credits matched
// before and takes those these credits claim: a statement can so be
// matched a part at a time, each part after the one before.
function matchEntriesToInvoices(entries, invoices, claimed) {
  const kept = claimed && typeof claimed.has === 'function' && typeof claimed.add === 'function';
  const matcher = createMatcher(invoices, kept ? claimed : new Set());
  return (Array.isArray(entries) ? entries : []).filter(isCredit).map((e) => matcher.match(e));
}

export {
  parseCamt053,
  parseCamt053Steps,
  parseCamt053Strict,
  parseCamt053InWorker,
  serveInWorker,
  matchIndexSteps,
  isValidQrr,
  isValidScor,
  scorReferenceFor,
  extractStructuredRefs,
  matchEntriesToInvoices,
  parserErrorReport,
};
export default { parseCamt053, isValidQrr, isValidScor, scorReferenceFor, extractStructuredRefs, matchEntriesToInvoices };
