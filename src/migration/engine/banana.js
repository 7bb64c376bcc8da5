// Banana accounting import: the reader of Banana's JCSV export (one JSON
// document per line, or the whole export as one JSON document). It turns the
// text into the chart, the journal, the opening balances, the clients held in
// the accounts table and the VAT codes, and touches no state.
import { countryCodeOfName } from '../../base/country-names.js';
import { round2 } from '../../base/primitives.js';

const META_KEYS = Object.freeze(['jcsv', 'table', 'column-names', 'column-datatypes', 'columns', 'comment', 'row-attributes']);
const ROW_LIST_KEYS = Object.freeze(['rows', 'data', 'records']);
const CASH_COLUMNS = Object.freeze(['income', 'expenses', 'expense', 'entrate', 'uscite']);

const isObj = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const isText = (v) => typeof v === 'string';

// A value of the file as text: numbers and booleans as written, anything
// else (an object, a list, null) as nothing. An object's own "toString" or
// "valueOf" from the file is never called.
function textOf(v) {
  if (isText(v)) return v;
  if (typeof v === 'number' || typeof v === 'boolean' || typeof v === 'bigint') return String(v);
  return '';
}

function emptyResult(error) {
  return {
    ok: false,
    error,
    accounts: [],
    entries: [],
    clients: [],
    openings: {},
    vatCodes: [],
    stats: { accounts: 0, entries: 0, clients: 0, dateFrom: null, dateTo: null, totalDebit: 0, totalCredit: 0, balanced: true, skippedRows: 0 },
  };
}

// An amount, or null when unreadable.
function parseAmount(v) {
  if (typeof v === 'number') return Number.isFinite(v) ? v : null;
  if (!isText(v)) return null;
  let s = v.trim().replace(/['’\s]/g, '');
  if (s === '') return null;
  const comma = s.lastIndexOf(',');
  const point = s.lastIndexOf('.');
  if (comma >= 0 && point >= 0) {
    if (comma > point) s = s.replace(/\./g, '').replace(',', '.');
    else s = s.replace(/,/g, '');
  } else if (comma >= 0) {
    s = s.replace(',', '.');
  }
  if (!/^[+-]?(\d+\.?\d*|\.\d+)(e[+-]?\d+)?$/i.test(s)) return null;
  const n = Number(s);
  return Number.isFinite(n) ? n : null;
}

function validDate(y, m, d) {
  if (m < 1 || m > 12 || d < 1) return null;
  const days = new Date(Date.UTC(y, m, 0)).getUTCDate();
  if (d > days) return null;
  return String(y).padStart(4, '0') + '-' + String(m).padStart(2, '0') + '-' + String(d).padStart(2, '0');
}

// "YYYY-MM-DD", or null when the text is no date of the calendar.
function parseDate(v) {
  const s = isText(v) ? v.trim() : '';
  let m = /^(\d{4})-(\d{2})-(\d{2})/.exec(s);
  if (m) return validDate(+m[1], +m[2], +m[3]);
  m = /^(\d{1,2})[./](\d{1,2})[./](\d{4})$/.exec(s);
  if (m) return validDate(+m[3], +m[2], +m[1]);
  return null;
}

// A cell of a row by its column name: exact first, then ignoring case.
function cell(row, name) {
  let v;
  if (Object.prototype.hasOwnProperty.call(row, name)) v = row[name];
  else {
    const lower = name.toLowerCase();
    const key = Object.keys(row).find((k) => k.toLowerCase() === lower);
    v = key === undefined ? undefined : row[key];
  }
  return textOf(v);
}

function columnsOf(obj) {
  const list = Array.isArray(obj['column-names'])
    ? obj['column-names']
    : Array.isArray(obj.columnNames)
      ? obj.columnNames
      : Array.isArray(obj.columns)
        ? obj.columns
        : null;
  if (!list) return null;
  return list.map((c) => {
    if (isObj(c)) return textOf(c.nameXml ?? c.name ?? c.id ?? '');
    return textOf(c);
  });
}

function zip(columns, list) {
  const row = {};
  columns.forEach((c, i) => {
    row[c] = list[i];
  });
  return row;
}

function newTable(name, columns) {
  return { name: name || '', columns: columns || null, rows: [] };
}

// Line mode: metadata lines open tables and name their columns, lists and
// plain objects are the rows of the current table.
function linesToTables(text) {
  const tables = [];
  let current = null;
  let anyValid = false;
  for (const raw of text.split(/\r\n|\n|\r/)) {
    const line = raw.trim();
    if (line === '' || (line[0] !== '{' && line[0] !== '[')) continue;
    let value;
    try {
      value = JSON.parse(line);
    } catch (_) {
      continue;
    }
    anyValid = true;
    if (Array.isArray(value)) {
      if (current && current.columns && current.columns.length) current.rows.push(zip(current.columns, value));
      continue;
    }
    if (!isObj(value)) continue;
    const columns = columnsOf(value);
    if (isText(value.table) && value.table !== '') {
      current = newTable(value.table, columns);
      tables.push(current);
    } else if (columns) {
      if (current && !current.columns && current.rows.length === 0) current.columns = columns;
      else {
        current = newTable('', columns);
        tables.push(current);
      }
    } else if (!META_KEYS.some((k) => k in value)) {
      if (!current) {
        current = newTable('', null);
        tables.push(current);
      }
      current.rows.push(value);
    }
  }
  return anyValid ? tables : null;
}

function rowListOf(obj) {
  for (const k of ROW_LIST_KEYS) if (Array.isArray(obj[k])) return obj[k];
  return null;
}

// One value of a document as a table, or null.
function valueToTable(name, value) {
  if (Array.isArray(value)) {
    if (value.length === 0) return newTable(name, null);
    if (Array.isArray(value[0]) && value[0].every(isText)) {
      const columns = value[0].map(String);
      return {
        name,
        columns,
        rows: value
          .slice(1)
          .filter(Array.isArray)
          .map((r) => zip(columns, r)),
      };
    }
    if (value.some(isObj)) return { name, columns: null, rows: value.filter(isObj) };
    return null;
  }
  if (!isObj(value)) return null;
  const rows = rowListOf(value);
  if (!rows) return null;
  const columns = columnsOf(value) || (Array.isArray(value.headers) ? value.headers.map(String) : null);
  const out = [];
  for (const r of rows) {
    if (isObj(r)) out.push(r);
    else if (Array.isArray(r) && columns) out.push(zip(columns, r));
  }
  return { name, columns, rows: out };
}

function tableListToTables(list) {
  const out = [];
  for (const item of list) {
    const t = valueToTable(isText(item.table) ? item.table : isText(item.name) ? item.name : '', item);
    if (t) out.push(t);
  }
  return out;
}

function documentToTables(doc) {
  if (Array.isArray(doc)) {
    const isTableList = doc.length > 0 && doc.every((e) => isObj(e) && ('table' in e || 'name' in e) && rowListOf(e));
    if (isTableList) return tableListToTables(doc);
    const t = valueToTable('', doc);
    return t ? [t] : [];
  }
  if (!isObj(doc)) return [];
  const root = isObj(doc.tables) || Array.isArray(doc.tables) ? doc.tables : doc;
  if (Array.isArray(root)) return tableListToTables(root.filter(isObj));
  const out = [];
  for (const [key, value] of Object.entries(root)) {
    if (!isObj(value) && !Array.isArray(value)) continue;
    const t = valueToTable(key, value);
    if (t) out.push(t);
  }
  return out;
}

function classify(table) {
  const name = textOf(table.name)
    .toLowerCase()
    .replace(/[^a-z]/g, '');
  if (name.includes('account') && !name.includes('vat')) return 'accounts';
  if (name.includes('transaction')) return 'transactions';
  if (name.includes('vatcode') || name === 'vat') return 'vat';
  const keys = new Set();
  for (const row of table.rows.slice(0, 5)) for (const k of Object.keys(row)) keys.add(k.toLowerCase());
  if (keys.has('accountdebit') || keys.has('accountcredit')) return 'transactions';
  if (keys.has('account') && ['opening', 'bclass', 'gr', 'group'].some((k) => keys.has(k))) return 'accounts';
  if (keys.has('vatcode') && keys.has('vatrate') && !keys.has('account')) return 'vat';
  return null;
}

const SEGMENT_RE = /^[.,;:]/;
const NUMBER_RE = /^\d+(\.\d+)?$/;

// An account number of a row, or '' when empty, a segment or not a number.
function accountNumber(text) {
  const s = text.trim();
  if (s === '' || SEGMENT_RE.test(s) || !NUMBER_RE.test(s)) return '';
  return s;
}

function countryFrom(text) {
  const s = text.trim();
  if (s === '') return 'CH';
  if (/^[A-Za-z]{2}$/.test(s)) return s.toUpperCase();
  return countryCodeOfName(s) || s.slice(0, 2).toUpperCase();
}

// Street and house number from the first line of an address.
function splitStreet(text) {
  const line = text.split(/\r?\n|\r/)[0].trim();
  if (line === '') return { street: '', number: '' };
  const m = /^(.*?)\s+(\d+(?:\s*[A-Za-z])?(?:\s*(?:bis|ter))?)$/i.exec(line);
  if (m && m[1].trim() !== '') return { street: m[1].trim(), number: m[2].trim() };
  return { street: line, number: '' };
}

function readAccounts(rows, out) {
  for (const row of rows) {
    const raw = cell(row, 'Account').trim();
    if (raw === '') continue;
    if (SEGMENT_RE.test(raw) || !NUMBER_RE.test(raw)) {
      out.stats.skippedRows += 1;
      continue;
    }
    const opening = parseAmount(cell(row, 'Opening')) ?? 0;
    const org = cell(row, 'OrganisationName').trim();
    const first = cell(row, 'FirstName').trim();
    const family = cell(row, 'FamilyName').trim();
    const person = [first, family].filter(Boolean).join(' ');
    const group = cell(row, 'Gr') || cell(row, 'Group');
    out.accounts.push({
      number: raw,
      name: cell(row, 'Description').trim(),
      opening,
      bclass: cell(row, 'BClass').trim(),
      group: group.trim(),
      isClient: Boolean(org || person),
    });
    if (opening !== 0) out.openings[raw] = opening;
    if (org || person) {
      const { street, number } = splitStreet(cell(row, 'Street'));
      out.clients.push({
        name: org || person,
        contactPerson: org && person ? person : '',
        street,
        number,
        zip: cell(row, 'PostalCode').trim(),
        city: cell(row, 'Locality').trim(),
        country: countryFrom(cell(row, 'CountryCode')),
        phone: cell(row, 'PhoneMain').trim(),
        email: cell(row, 'EmailWork').trim(),
        notes: 'Banana: conto ' + raw,
      });
    }
  }
}

function readTransactions(rows, out) {
  const byDoc = new Map();
  for (const row of rows) {
    const date = parseDate(cell(row, 'Date'));
    const amount = parseAmount(cell(row, 'Amount'));
    const debit = accountNumber(cell(row, 'AccountDebit'));
    const credit = accountNumber(cell(row, 'AccountCredit'));
    if (!date || amount === null || amount === 0 || (!debit && !credit)) {
      out.stats.skippedRows += 1;
      continue;
    }
    const doc = cell(row, 'Doc').trim();
    const description = cell(row, 'Description').trim();
    if (debit && credit) {
      out.entries.push({
        date,
        doc,
        description,
        source: 'banana',
        lines: [
          { account: debit, debit: amount, credit: 0 },
          { account: credit, debit: 0, credit: amount },
        ],
      });
      continue;
    }
    const line = debit ? { account: debit, debit: amount, credit: 0 } : { account: credit, debit: 0, credit: amount };
    if (doc === '') {
      out.entries.push({ date, doc, description, source: 'banana', lines: [line] });
      continue;
    }
    const key = JSON.stringify([date, doc]);
    let entry = byDoc.get(key);
    if (!entry) {
      entry = { date, doc, description: '', source: 'banana', lines: [] };
      byDoc.set(key, entry);
      out.entries.push(entry);
    }
    entry.lines.push(line);
    if (!entry.description && description) entry.description = description;
  }
}

function looksLikeCashLedger(tables) {
  return tables.some((t) => {
    const keys = new Set();
    for (const row of t.rows.slice(0, 5)) for (const k of Object.keys(row)) keys.add(k.toLowerCase());
    return CASH_COLUMNS.some((c) => keys.has(c)) && !keys.has('accountdebit') && !keys.has('accountcredit');
  });
}

// Banana's JCSV export → { ok, error, accounts, entries, clients, openings,
// vatCodes, stats }. Any text gives one of these results: a file whose JSON
// holds shapes the reader cannot follow has no recognisable tables.
function parseBananaJCSV(text) {
  try {
    return readJCSV(text);
  } catch (_) {
    return emptyResult('no_tables');
  }
}

function readJCSV(text) {
  if (!isText(text) || text.trim() === '') return emptyResult('invalid_json');
  const trimmed = text.trim();
  let tables = null;
  let doc;
  let docOk = false;
  try {
    doc = JSON.parse(trimmed);
    docOk = true;
  } catch (_) {
    docOk = false;
  }
  const singleMeta = docOk && isObj(doc) && ['table', 'column-names', 'jcsv'].some((k) => k in doc);
  if (docOk && !singleMeta) tables = documentToTables(doc);
  else {
    tables = linesToTables(text);
    if (tables === null) return emptyResult('invalid_json');
  }
  if (tables.length === 0) return emptyResult('no_tables');

  const byClass = { accounts: [], transactions: [], vat: [] };
  let any = false;
  for (const t of tables) {
    const c = classify(t);
    if (!c) continue;
    any = true;
    byClass[c].push(...t.rows);
  }
  if (!any) return emptyResult('no_tables');
  if (!tables.some((t) => classify(t) === 'accounts')) return emptyResult('no_accounts');

  const out = emptyResult(null);
  readAccounts(byClass.accounts, out);
  if (out.accounts.length === 0) return emptyResult('no_accounts');
  readTransactions(byClass.transactions, out);
  if (out.entries.length === 0 && looksLikeCashLedger(tables)) return emptyResult('not_double_entry');
  for (const row of byClass.vat) {
    const code = cell(row, 'VatCode').trim();
    if (code === '') continue;
    const rateText = cell(row, 'VatRate') !== '' ? cell(row, 'VatRate') : cell(row, 'Rate');
    out.vatCodes.push({ code, rate: parseAmount(rateText) ?? 0 });
  }

  let debit = 0;
  let credit = 0;
  const dates = [];
  for (const e of out.entries) {
    dates.push(e.date);
    for (const l of e.lines) {
      debit += l.debit;
      credit += l.credit;
    }
  }
  dates.sort();
  out.ok = true;
  delete out.error;
  out.stats = {
    accounts: out.accounts.length,
    entries: out.entries.length,
    clients: out.clients.length,
    dateFrom: dates.length ? dates[0] : null,
    dateTo: dates.length ? dates[dates.length - 1] : null,
    totalDebit: round2(debit),
    totalCredit: round2(credit),
    balanced: Math.abs(round2(debit) - round2(credit)) <= 0.01 + 1e-9,
    skippedRows: out.stats.skippedRows,
  };
  return out;
}

export { parseBananaJCSV, parseAmount, parseDate };
export default { parseBananaJCSV };
