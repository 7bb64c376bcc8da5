// MCA2 engine: balances, natural flows, the Annex 1 summary and the statement
// rows of patriziato books, over the same journal entries as the SME books.
//
// The three accounts of a patriziato are kept apart by the first digit of
// an account code: 1 and 2 the balance sheet ("bilancio"), 3 expenses and 4
// revenue the current operations ("ce"), 5 outflows and 6 inflows the
// investments ("investimenti"), 9 the closing accounts ("chiusura"). Codes
// are text and may carry an extension after a point, which every reading
// here ignores. Balances are debit-positive; flows are natural amounts
// (expenses and outflows debit minus credit, revenue and inflows credit
// minus debit). Every sum is rounded to cents by the cent rounding that the
// books share (round2 of the primitives).
import { round2, isoDayBefore } from '../../base/primitives.js';
import { sectionOf } from './mca2-piano.js';

// The code up to its first point, as text.
function baseCode(number) {
  if (number === null || number === undefined) return '';
  const text = String(number);
  const dot = text.indexOf('.');
  return dot < 0 ? text : text.slice(0, dot);
}

// A line's amount: a number, else 0.
function amount(v) {
  const n = Number(v);
  return Number.isFinite(n) ? n : 0;
}

// "bilancio", "ce", "investimenti", "chiusura" or null, by the first digit
// of the code read as an integer.
function mca2Section(number) {
  const n = parseInt(baseCode(number), 10);
  if (!Number.isFinite(n)) return null;
  return sectionOf(String(n));
}

// The first `digits` digits of a code (before any point), or null when the
// code is shorter.
function groupAt(number, digits) {
  const code = baseCode(number);
  return code.length < digits ? null : code.slice(0, digits);
}

// Debit-positive balances at `to`: the openings (when they apply) start the
// balances, and the entries from the cut up to `to` move them. The openings
// state the balances at the start of their date, so they apply from the
// day before it on. An entry is put on its side of the cut by its own date:
// the payment of an invoice issued before the openings and received on or
// after their date moves the bank and the receivables the openings hold.
function mca2Balances(entries, openings, from, to) {
  const balances = {};
  const applies = !!(
    openings &&
    openings.balances &&
    typeof openings.balances === 'object' &&
    (!to || !openings.date || (isoDayBefore(String(openings.date)) || openings.date) <= to)
  );
  if (applies) {
    for (const [account, value] of Object.entries(openings.balances)) {
      const v = amount(value);
      if (v !== 0) balances[account] = v;
    }
  }
  const cut = applies && openings.date ? openings.date : from || null;
  for (const e of entries || []) {
    if (!e) continue;
    if (to && e.date > to) continue;
    if (cut && e.date < cut) continue;
    for (const line of Array.isArray(e.lines) ? e.lines : []) {
      if (!line) continue;
      const account = String(line.account);
      balances[account] = (balances[account] || 0) + amount(line.debit) - amount(line.credit);
    }
  }
  for (const account of Object.keys(balances)) balances[account] = round2(balances[account]);
  return balances;
}

// Natural flows of the accounts of classes 3 to 6 over the entries dated
// within [from, to]; either bound may be absent.
function flowByGroup(entries, from, to) {
  const flow = {};
  for (const e of entries || []) {
    if (!e) continue;
    if (from && e.date < from) continue;
    if (to && e.date > to) continue;
    for (const line of Array.isArray(e.lines) ? e.lines : []) {
      if (!line) continue;
      const account = String(line.account);
      const sec = mca2Section(account);
      if (sec !== 'ce' && sec !== 'investimenti') continue;
      const debit = amount(line.debit);
      const credit = amount(line.credit);
      const natural = account[0] === '3' || account[0] === '5' ? debit - credit : credit - debit;
      flow[account] = round2((flow[account] || 0) + natural);
    }
  }
  return flow;
}

// The flows of the accounts whose code starts with one of the prefixes and
// with none of the excluded ones.
function sumGroups(flow, prefixes, excludePrefixes = []) {
  let sum = 0;
  for (const [account, value] of Object.entries(flow || {})) {
    const code = baseCode(account);
    if (!prefixes.some((p) => code.startsWith(p))) continue;
    if (excludePrefixes.some((p) => code.startsWith(p))) continue;
    sum = round2(sum + amount(value));
  }
  return sum;
}

// The summary of Annex 1 of the SEL directive P2/2015 over a map of
// natural amounts. Classes 39 and 49 (charges and credits between the
// entity's own units) and the carry-overs to the balance sheet (59, 69)
// enter no figure. A negative total result is a financing surplus.
function riassunto(flow) {
  const speseOperative = sumGroups(flow, ['30', '31', '33', '35', '36', '37']);
  const ricaviOperativi = sumGroups(flow, ['40', '41', '42', '43', '45', '46', '47']);
  const risultatoOperativo = round2(ricaviOperativi - speseOperative);
  const speseFinanziarie = sumGroups(flow, ['34']);
  const ricaviFinanziari = sumGroups(flow, ['44']);
  const risultatoFinanziario = round2(ricaviFinanziari - speseFinanziarie);
  const risultatoOrdinario = round2(risultatoOperativo + risultatoFinanziario);
  const speseStraordinarie = sumGroups(flow, ['38']);
  const ricaviStraordinari = sumGroups(flow, ['48']);
  const risultatoStraordinario = round2(ricaviStraordinari - speseStraordinarie);
  const risultatoEsercizio = round2(risultatoOrdinario + risultatoStraordinario);
  const usciteInvestimenti = sumGroups(flow, ['5'], ['59']);
  const entrateInvestimenti = sumGroups(flow, ['6'], ['69']);
  const investimentiNetti = round2(usciteInvestimenti - entrateInvestimenti);
  const ammortamentiOrdinari = sumGroups(flow, ['33', '365', '366']);
  const ammortamentiStraordinari = sumGroups(flow, ['383', '385', '389']);
  const autofinanziamento = round2(round2(ammortamentiOrdinari + ammortamentiStraordinari) + risultatoEsercizio);
  const risultatoTotale = round2(investimentiNetti - autofinanziamento);
  return {
    speseOperative,
    ricaviOperativi,
    risultatoOperativo,
    speseFinanziarie,
    ricaviFinanziari,
    risultatoFinanziario,
    risultatoOrdinario,
    speseStraordinarie,
    ricaviStraordinari,
    risultatoStraordinario,
    risultatoEsercizio,
    usciteInvestimenti,
    entrateInvestimenti,
    investimentiNetti,
    ammortamentiOrdinari,
    ammortamentiStraordinari,
    autofinanziamento,
    risultatoTotale,
  };
}

const DIGITS = { rubrica: 1, classe: 2, gruppo: 3, conto: 4 };

// A value function's value for an account: a number, else 0.
function valueOf(fn, code) {
  if (typeof fn !== 'function') return 0;
  const v = fn(code);
  return typeof v === 'number' && Number.isFinite(v) ? v : 0;
}

// The text of a name function's answer for a code, or ''.
function nameOf(fn, code) {
  if (typeof fn !== 'function') return '';
  const v = fn(code);
  return typeof v === 'string' ? v : '';
}

// The rows of one statement over the wanted sections: every chart row with
// its three values (headers carry the sums of their accounts), rows whose
// three values are all 0 left out, and the accounts in use that the chart
// lacks, marked `fuoriPiano`. Those accounts count in their groups' sums
// and stand in code order inside their own rubrica; one whose first digit
// is no rubrica of the statement comes at the end. `namesByAccount` gives
// the books' own name of an account: an account row shows it, and the
// chart's name only where the books have none.
function prospetto(piano, sezioni, valuesByAccount, prevByAccount, budgetByAccount, contiInUso, namesByAccount) {
  const rows = Array.isArray(piano) ? piano : [];
  const wanted = new Set(Array.isArray(sezioni) ? sezioni : [sezioni]);
  const chartAccounts = new Set(rows.filter((r) => r && r.level === 'conto').map((r) => String(r.code)));
  const rubriche = new Set(rows.filter((r) => r && r.level === 'rubrica' && wanted.has(r.sec)).map((r) => String(r.code)));

  const extras = [];
  const seen = new Set();
  for (const c of contiInUso || []) {
    if (c === null || c === undefined) continue;
    const code = String(c);
    if (chartAccounts.has(code) || seen.has(code)) continue;
    seen.add(code);
    if (wanted.has(mca2Section(code))) extras.push(code);
  }

  // Each account's three values, and their sums under every header code
  // (the code's first one, two and three digits).
  const fns = [valuesByAccount, prevByAccount, budgetByAccount];
  const own = new Map();
  const sums = new Map();
  const addUp = (code, values) => {
    own.set(code, values);
    const base = baseCode(code);
    for (let d = 1; d <= Math.min(3, base.length); d++) {
      const head = base.slice(0, d);
      const s = sums.get(head) || [0, 0, 0];
      sums.set(head, [round2(s[0] + values[0]), round2(s[1] + values[1]), round2(s[2] + values[2])]);
    }
  };
  for (const r of rows) {
    if (r && r.level === 'conto' && wanted.has(r.sec))
      addUp(
        String(r.code),
        fns.map((f) => valueOf(f, String(r.code))),
      );
  }
  for (const code of extras)
    addUp(
      code,
      fns.map((f) => valueOf(f, code)),
    );

  const out = [];
  const emit = (code, level, sec, name, values, fuoriPiano) => {
    if (values[0] === 0 && values[1] === 0 && values[2] === 0) return;
    out.push({
      code,
      level,
      digits: DIGITS[level],
      sec,
      name,
      cons: round2(values[0]),
      prev: round2(values[1]),
      budget: round2(values[2]),
      fuoriPiano,
    });
  };
  const emitExtra = (code) => emit(code, 'conto', mca2Section(code), nameOf(namesByAccount, code), own.get(code), true);
  // The extras that have a rubrica here, in code order, go in among the
  // chart rows; the others follow them.
  const placed = extras.filter((c) => rubriche.has(baseCode(c).slice(0, 1))).sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
  const rest = extras.filter((c) => !rubriche.has(baseCode(c).slice(0, 1)));
  let next = 0;
  for (const r of rows) {
    if (!r || !wanted.has(r.sec)) continue;
    const code = String(r.code);
    while (next < placed.length && placed[next] < code) emitExtra(placed[next++]);
    if (r.level === 'conto') emit(code, r.level, r.sec, nameOf(namesByAccount, code) || r.name, own.get(code), false);
    else emit(code, r.level, r.sec, r.name, sums.get(code) || [0, 0, 0], false);
  }
  while (next < placed.length) emitExtra(placed[next++]);
  for (const code of rest) emitExtra(code);
  return out;
}

export default { mca2Section, groupAt, mca2Balances, flowByGroup, riassunto, prospetto };
