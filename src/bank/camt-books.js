// The statement against the books: its outgoing payments, each recorded
// in the journal against an expense account the user picks, and its
// closing balance compared with the bank account's balance in the books.

import { round2 } from '../base/primitives.js';
import { jeId, todayISO } from '../core/helpers.js';
import { state } from '../core/state.js';
import { saveState } from '../core/vault-save.js';
import { t } from '../shell/i18n.js';
import { toast } from '../shell/modals.js';
import { render } from '../shell/render.js';
import { _accLists, _accNumberText, accEngine, isPatriziatoMode } from '../books/accounts.js';
import { _accErrorTexts, _accLockConfirm, _accResolveAccount, accAllEntries, accNextRegN, accPeriodLocked } from '../books/journal.js';
import { _camtCompact, _camtCompanyIbans, _camtEntryDate, camtFingerprint } from './camt-import.js';

const CAMT_DESC_CHARS = 140;
// Two amounts closer than this are the same.
const CAMT_SAME_AMOUNT = 0.005;

// The bank account of the books: the posting map's bank account when the
// chart has it, else 1020, else the first four-digit account beginning
// with 10; null without one.
export function camtBankAccount() {
  const chart = (Array.isArray(state.accounts) ? state.accounts : []).filter(Boolean);
  const numbers = chart.map((a) => _accNumberText(a.number));
  const eng = accEngine();
  const map = state.config && state.config.accounting && state.config.accounting.accounts;
  const configured = map && map.bank ? String(map.bank) : eng ? eng.DEFAULT_POSTING_ACCOUNTS.bank : '';
  if (configured && numbers.includes(configured)) return configured;
  if (numbers.includes('1020')) return '1020';
  return numbers.find((n) => /^10\d\d$/.test(n)) || null;
}

// The accounts offered for an outgoing payment: class 3 in the books of a
// patriziato, classes 4 to 6 otherwise.
export function camtExpenseAccounts() {
  const first = isPatriziatoMode() ? ['3'] : ['4', '5', '6'];
  return (Array.isArray(state.accounts) ? state.accounts : []).filter((a) => a && first.includes(_accNumberText(a.number).charAt(0)));
}

export function camtDebits(stmt) {
  return (stmt && Array.isArray(stmt.entries) ? stmt.entries : []).filter((e) => e && e.direction === 'DBIT');
}

// Whether debit `i` is in the journal already: the camt entries with its
// fingerprint (older entries without one count by date and amount) must
// reach the number of identical debits up to and including this one, so
// that several identical debits of one day are each recorded once.
export function camtDebitRecorded(debits, i) {
  const row = debits[i];
  if (!row) return false;
  const { fps, rank } = _camtDebitRanks(debits);
  const fp = fps[i];
  const date = _camtEntryDate(row);
  const amount = round2(row.amount);
  const inJournal = (Array.isArray(state.journal) ? state.journal : []).filter(
    (e) =>
      e &&
      e.source === 'camt' &&
      (e.camtFp
        ? e.camtFp === fp
        : e.date === date && Array.isArray(e.lines) && e.lines.some((l) => l && Math.abs(Number(l.credit) - amount) < CAMT_SAME_AMOUNT)),
  ).length;
  return inJournal >= rank[i];
}

// The fingerprints of a list of debits and, for each, how many of the
// debits up to and including it share its fingerprint; kept with the list
// (one that was changed since is counted again), so that the rows of a
// long statement are not each compared with all the rows before them.
const _camtRanksOf = new WeakMap();
function _camtDebitRanks(debits) {
  const kept = _camtRanksOf.get(debits);
  if (kept && kept.rows.length === debits.length && kept.rows.every((d, k) => d === debits[k])) return kept;
  const fps = debits.map((d) => camtFingerprint(d));
  const seen = new Map();
  const rank = fps.map((fp) => {
    const n = (seen.get(fp) || 0) + 1;
    seen.set(fp, n);
    return n;
  });
  const made = { rows: debits.slice(), fps, rank };
  _camtRanksOf.set(debits, made);
  return made;
}

function _camtMarkAccountInput(i, bad) {
  const el = document.getElementById('camt-dbit-acc-' + i);
  if (el) el.classList.toggle('field-invalid', bad);
}

// Records debit `i` of the open statement in the journal: the expense
// account typed in its row against the bank account.
export function camtRegisterDbit(i, force) {
  const m = state._camtModal;
  if (!m) return;
  _accLists(state);
  const idx = Number(i);
  const row = camtDebits(m.stmt)[idx];
  const bank = camtBankAccount();
  const eng = accEngine();
  if (!row || !bank || !eng) return;
  const input = document.getElementById('camt-dbit-acc-' + idx);
  const typed = input ? input.value : '';
  const account = _accResolveAccount(typed, state.accounts);
  if (!state.accounts.some((a) => a && _accNumberText(a.number) === account)) {
    toast(t('acc.err_line_account_unknown') + ' — ' + t('acc.entry_account_fix'), 'err');
    _camtMarkAccountInput(idx, true);
    return;
  }
  const amount = round2(row.amount);
  const entry = {
    id: jeId(),
    date: _camtEntryDate(row) || todayISO(),
    doc: '',
    description: String(row.description || (row.payer && row.payer.name) || 'camt.053').slice(0, CAMT_DESC_CHARS),
    createdAt: new Date().toISOString(),
    lines: [
      { account, debit: amount, credit: 0 },
      { account: bank, debit: 0, credit: amount },
    ],
    source: 'camt',
    camtFp: camtFingerprint(row),
  };
  const v = eng.validateEntry(entry, state.accounts);
  if (!v.ok) {
    toast(t('acc.entry_invalid') + ': ' + _accErrorTexts(v.errors), 'err');
    return;
  }
  if (!force && accPeriodLocked(entry.date)) {
    _accLockConfirm(() => camtRegisterDbit(idx, true));
    return;
  }
  entry.n = accNextRegN();
  state.journal.push(entry);
  if (!m.dbitDone.includes(idx)) m.dbitDone.push(idx);
  saveState();
  toast(t('acc.entry_saved'), 'ok');
  render();
}

// The statement's closing balance against the bank account in the books:
// { stmt, book, diff, agree }, or null when either cannot be had.
export function camtBalanceCheck(stmt) {
  const eng = accEngine();
  const bank = camtBankAccount();
  if (!stmt || !bank || !eng || typeof eng.accountBalances !== 'function') return null;
  let bal = stmt.closingBalance;
  const own = _camtCompanyIbans();
  if (Array.isArray(stmt.statements) && stmt.statements.length > 1) {
    const mine = stmt.statements.find((s) => s.closingBalance && own.includes(_camtCompact(s.account && s.account.iban)));
    if (mine) bal = mine.closingBalance;
  }
  if (!bal) return null;
  let book;
  try {
    const balances = eng.accountBalances(accAllEntries().entries, state.openings, bal.date || null);
    book = round2(balances[bank] || 0);
  } catch (e) {
    console.warn('[camt] book balance not available', e);
    return null;
  }
  const diff = round2(bal.amount - book);
  return { stmt: bal.amount, book, diff, agree: Math.abs(diff) < CAMT_SAME_AMOUNT, currency: bal.currency };
}
