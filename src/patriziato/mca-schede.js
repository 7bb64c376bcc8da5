// The account cards of both accounting modes: every movement of one
// account with its running balance, from the opening balance on.

import { round2 } from '../base/primitives.js';
import { attr, escapeHtml, escapeKeepingNumbers, fmtDateNumeric, fmtMoney } from '../core/helpers.js';
import { _pageRender } from '../core/page-calls.js';
import { state } from '../core/state.js';
import { jsArg } from '../shell/handler-args.js';
import { t } from '../shell/i18n.js';
import { _accNumberText } from '../books/accounts.js';
import { _accChart, renderAccNeedsChart } from '../books/workspace.js';
import { _mcaExportButton } from './mca-statements.js';
import { _mcaAllEntries, _mcaOpenings, mcaEngine } from './mca-values.js';

// How many accounts the card tab offers as quick choices.
const MCA_QUICK_ACCOUNTS = 12;

// The account's chart name, or '' when the chart lacks it.
function _mcaChartName(number) {
  const n = String(number);
  const a = (Array.isArray(state.accounts) ? state.accounts : []).find((x) => x && _accNumberText(x.number) === n);
  return a ? _accNumberText(a.name) : '';
}

export function _mcaAccountLabel(number) {
  const name = _mcaChartName(number);
  return name ? String(number) + ' · ' + name : String(number);
}

export function _mcaNum(v) {
  const n = Number(v);
  return Number.isFinite(n) ? n : 0;
}

// The openings that cut the card: those holding a balance and a date.
function _mcaCardCut() {
  const op = _mcaOpenings();
  if (!op || !op.date || !op.balances || typeof op.balances !== 'object') return null;
  return Object.keys(op.balances).length > 0 ? String(op.date) : null;
}

export function mcaSchedaData(accNumber) {
  const acc = String(accNumber === undefined || accNumber === null ? '' : accNumber);
  const rows = [];
  if (acc === '') return rows;
  const op = _mcaOpenings();
  const cut = _mcaCardCut();
  let saldo = 0;
  const opening = op && op.balances && typeof op.balances === 'object' ? round2(_mcaNum(op.balances[acc])) : 0;
  if (opening !== 0) {
    saldo = opening;
    rows.push({
      date: op.date ? String(op.date) : '',
      doc: '',
      desc: t('acc.opening_balance'),
      debit: opening > 0 ? opening : 0,
      credit: opening < 0 ? -opening : 0,
      saldo,
    });
  }
  const onAccount = (l) => l && String(l.account) === acc;
  const kept = _mcaAllEntries().filter((e) => e && Array.isArray(e.lines) && e.lines.some(onAccount) && !(cut && String(e.date || '') < cut));
  kept.sort((a, b) => {
    const x = String(a.date || '');
    const y = String(b.date || '');
    return x < y ? -1 : x > y ? 1 : 0;
  });
  for (const e of kept) {
    for (const l of e.lines.filter(onAccount)) {
      const debit = round2(_mcaNum(l.debit));
      const credit = round2(_mcaNum(l.credit));
      saldo = round2(saldo + debit - credit);
      rows.push({ date: String(e.date || ''), doc: _accNumberText(e.doc), desc: _accNumberText(e.description), debit, credit, saldo });
    }
  }
  return rows;
}

// The accounts with the most movements: [number, count], most first, ties
// by number.
function _mcaQuickAccounts() {
  const counts = new Map();
  const add = (n) => counts.set(n, (counts.get(n) || 0) + 1);
  for (const e of _mcaAllEntries()) {
    for (const l of e && Array.isArray(e.lines) ? e.lines : []) {
      if (l && l.account !== undefined && l.account !== null && String(l.account) !== '') add(String(l.account));
    }
  }
  const op = _mcaOpenings();
  if (op && op.balances && typeof op.balances === 'object') {
    for (const [n, v] of Object.entries(op.balances)) if (round2(_mcaNum(v)) !== 0) add(String(n));
  }
  return [...counts.entries()].sort((a, b) => b[1] - a[1] || (a[0] < b[0] ? -1 : a[0] > b[0] ? 1 : 0)).slice(0, MCA_QUICK_ACCOUNTS);
}

export function _mcaSetScheda(n) {
  state.mcaSchedaAcc = String(n || '');
  _pageRender();
}

function _mcaCell(v) {
  return `<td class="num tabular">${v ? escapeHtml(fmtMoney(v)) : ''}</td>`;
}

export function mcaSchedaTable(accNumber) {
  const rows = mcaSchedaData(accNumber);
  const last = rows.length ? rows[rows.length - 1].saldo : 0;
  const head = ['acc.entry_date', 'acc.entry_doc', 'acc.entry_description', 'acc.entry_debit', 'acc.entry_credit', 'mca.saldo']
    .map((k, i) => `<th${i >= 3 ? ' class="num"' : ''}>${escapeHtml(t(k))}</th>`)
    .join('');
  let body = '';
  let foot = '';
  if (rows.length === 0) {
    body = '<tr><td colspan="6" class="acc-empty">—</td></tr>';
  } else {
    let debit = 0;
    let credit = 0;
    for (const r of rows) {
      debit = round2(debit + r.debit);
      credit = round2(credit + r.credit);
      body +=
        `<tr data-mca-card-row><td class="font-mono">${escapeHtml(fmtDateNumeric(r.date) || r.date)}</td>` +
        `<td class="font-mono acc-doc">${escapeHtml(r.doc)}</td><td>${escapeKeepingNumbers(r.desc)}</td>` +
        `${_mcaCell(r.debit)}${_mcaCell(r.credit)}<td class="num tabular">${escapeHtml(fmtMoney(r.saldo))}</td></tr>`;
    }
    foot =
      `<tfoot><tr class="acc-side-total"><td colspan="3">${escapeHtml(t('acc.bs_total'))}</td>` +
      `<td class="num tabular">${escapeHtml(fmtMoney(debit))}</td><td class="num tabular">${escapeHtml(fmtMoney(credit))}</td>` +
      `<td class="num tabular">${escapeHtml(fmtMoney(last))}</td></tr></tfoot>`;
  }
  return (
    `<section class="acc-table-card card mca-scheda" data-mca-scheda="${attr(accNumber)}">` +
    `<div class="acc-section-head"><h3 class="acc-card-title font-serif">${escapeHtml(_mcaAccountLabel(accNumber))}</h3>` +
    `<span class="acc-help">${escapeHtml(rows.length + ' ' + t('mca.schede_movs') + ' · ' + t('mca.saldo') + ' ' + fmtMoney(last))}</span></div>` +
    `<table class="acc-table"><thead><tr>${head}</tr></thead><tbody>${body}</tbody>${foot}</table></section>`
  );
}

export function renderMcaSchede() {
  if (!mcaEngine() || _accChart().length === 0) return renderAccNeedsChart();
  const chosen = typeof state.mcaSchedaAcc === 'string' ? state.mcaSchedaAcc : '';
  const accounts = _accChart()
    .map((a) => _accNumberText(a.number))
    .sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
  const options = [`<option value="">${escapeHtml(t('mca.scheda_pick'))}</option>`].concat(
    accounts.map((n) => `<option value="${attr(n)}"${n === chosen ? ' selected' : ''}>${escapeHtml(_mcaAccountLabel(n))}</option>`),
  );
  const tools =
    `<select class="acc-select" id="mca-scheda-acc" aria-label="${attr(t('mca.scheda_conto'))}" onchange="_mcaSetScheda(this.value)">` +
    `${options.join('')}</select>` +
    (chosen ? _mcaExportButton('scheda') : '');
  const head =
    `<div class="acc-section-head"><div><div class="acc-eyebrow">${escapeHtml(t('mca.scheda_conto'))}</div></div>` +
    `<div class="acc-head-tools no-print">${tools}</div></div>`;
  if (chosen) return head + mcaSchedaTable(chosen);
  const quick = _mcaQuickAccounts();
  let body = `<p class="acc-help">${escapeHtml(t('mca.schede_empty_help'))}</p>`;
  if (quick.length) {
    body +=
      `<h3 class="acc-card-title font-serif">${escapeHtml(t('mca.schede_quick'))}</h3><div class="acc-chips mca-quick">` +
      quick
        .map(
          ([n, c]) =>
            `<button type="button" class="btn btn-ghost btn-sm" data-mca-quick="${attr(n)}" onclick="_mcaSetScheda(${jsArg(n)})">` +
            `${escapeHtml(_mcaAccountLabel(n) + ' (' + c + ')')}</button>`,
        )
        .join('') +
      '</div>';
  } else {
    body += `<p class="acc-empty">${escapeHtml(t('acc.giornale_empty'))}</p>`;
  }
  return head + `<section class="card mca-schede-empty">${body}</section>`;
}
