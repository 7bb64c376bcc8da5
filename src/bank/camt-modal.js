// The reconciliation modal: the statement's account and period, one row
// per incoming credit with its proposed invoice and confidence, the
// outgoing payments, the balance check and the buttons. Every text that
// comes from the file is escaped.

import { attr, escapeHtml, escapeKeepingNumbers, fmtDate, fmtMoney, fmtMoneySigned } from '../core/helpers.js';
import { state } from '../core/state.js';
import { lucide } from '../shell/brand.js';
import { pluralCount, t } from '../shell/i18n.js';
import { formatIBAN, formatRef, formatScor } from '../qrbill/references.js';
import { _accNumberText } from '../books/accounts.js';
import { camtBalanceCheck, camtBankAccount, camtDebitRecorded, camtDebits, camtExpenseAccounts } from './camt-books.js';
import { _camtEntryDate, _camtMark, camtCurrencyDiffers, camtRowTickable } from './camt-import.js';

// Label and dot colour of each confidence; '' for the muted dot.
const CAMT_CONFIDENCES = Object.freeze({
  exact: ['bank.confidence_exact', '#16a34a'],
  amount: ['bank.confidence_amount', '#0891b2'],
  fuzzy: ['bank.confidence_fuzzy', '#d97706'],
  partial: ['bank.confidence_partial', '#d97706'],
  ref_differs: ['bank.confidence_ref_differs', '#d97706'],
  none: ['bank.confidence_none', ''],
  applied: ['bank.confidence_applied', ''],
  paid: ['bank.confidence_paid', ''],
});
const CAMT_GREEN = '#16a34a';
const CAMT_AMBER = '#d97706';

function _camtAmount(currency, amount) {
  return escapeHtml(fmtMoney(amount, currency));
}

// A structured reference in its print groups (a QR reference 2 + 5 × 5
// digits, a creditor reference groups of four), each group kept whole so
// that a line breaks only between groups. Any other reference as it stands.
function _camtReferenceHtml(reference) {
  const compact = String(reference).replace(/\s+/g, '').toUpperCase();
  let text = String(reference);
  if (/^\d{27}$/.test(compact)) text = formatRef(compact);
  else if (/^RF\d{2}[0-9A-Z]{1,21}$/.test(compact)) text = formatScor(compact);
  return text
    .split(/\s+/)
    .filter(Boolean)
    .map((g) => `<span class="num-whole">${escapeHtml(g)}</span>`)
    .join(' ');
}

function _camtDateText(value) {
  const iso = String(value || '').slice(0, 10);
  return fmtDate(iso) || '—';
}

function _camtBox(labelKey, body) {
  return `<div class="camt-box"><div class="camt-box-label">${escapeHtml(t(labelKey))}</div>${body}</div>`;
}

function _camtHeadHtml() {
  return `<div class="svcimp-head">
<div class="svcimp-heading"><div class="svcimp-eyebrow">camt.053</div>
<h2 id="camt-title" class="modal-title font-serif">${escapeHtml(t('bank.title'))}</h2>
<p class="camt-subtitle">${escapeHtml(t('bank.subtitle'))}</p></div>
<button type="button" class="svcimp-close" onclick="closeCamtModal()" aria-label="${attr(t('common.close'))}">${lucide('x', 18)}</button>
</div>`;
}

// The days a statement covers, as calendar dates: its own from and to, a
// side it does not state taken from the first or last booking date of its
// entries (`fromEntries` then says so); null when it has neither.
function _camtPeriod(stmt) {
  const day = (v) => {
    const iso = String(v || '').slice(0, 10);
    return fmtDate(iso) ? iso : '';
  };
  const own = (stmt && stmt.period) || {};
  let from = day(own.from);
  let to = day(own.to);
  let fromEntries = false;
  if (!from || !to) {
    const booked = (Array.isArray(stmt && stmt.entries) ? stmt.entries : [])
      .map((e) => day(e && e.date))
      .filter(Boolean)
      .sort();
    if (booked.length) {
      fromEntries = true;
      if (!from) from = booked[0];
      if (!to) to = booked[booked.length - 1];
    }
  }
  if (!from && !to) return null;
  return { from: from || to, to: to || from, fromEntries };
}

export function _camtPeriodHtml(stmt) {
  const p = _camtPeriod(stmt);
  if (!p) return `<div class="camt-box-value camt-box-none">${escapeHtml(t('bank.period_none'))}</div>`;
  const text = p.from === p.to ? fmtDate(p.from) : fmtDate(p.from) + ' → ' + fmtDate(p.to);
  const sub = p.fromEntries ? `<div class="camt-box-sub">${escapeHtml(t('bank.period_from_entries'))}</div>` : '';
  return `<div class="camt-box-value">${escapeHtml(text)}</div>${sub}`;
}

function _camtSummaryHtml(m) {
  const s = m.stmt;
  const account = (s.account && s.account.iban && formatIBAN(s.account.iban)) || '—';
  const owner = s.account && s.account.owner ? `<div class="camt-box-sub">${escapeHtml(s.account.owner)}</div>` : '';
  const matched = m.matches.filter((row) => row.invoice).length;
  return (
    '<div class="camt-boxes">' +
    _camtBox('bank.account', `<div class="camt-box-value font-mono">${escapeHtml(account)}</div>${owner}`) +
    _camtBox('bank.period', _camtPeriodHtml(s)) +
    _camtBox(
      'bank.col_apply',
      `<div class="camt-box-value">${escapeHtml(pluralCount(m.matches.length, 'bank.summary_found') + ' · ' + pluralCount(matched, 'bank.summary_matched'))}</div>`,
    ) +
    '</div>'
  );
}

function _camtConfidenceHtml(row) {
  const [label, colour] = CAMT_CONFIDENCES[row.confidence] || CAMT_CONFIDENCES.none;
  const dot = `<span class="camt-dot${colour ? '' : ' camt-dot-muted'}"${colour ? ` style="background:${colour}"` : ''} aria-hidden="true"></span>`;
  return `<span class="camt-confidence">${dot}${escapeHtml(t(label))}</span>`;
}

function _camtPayerHtml(entry) {
  const name = entry.payer && entry.payer.name ? entry.payer.name : '—';
  let out = `<div class="camt-payer">${escapeHtml(name)}</div>`;
  if (entry.reference) {
    const text = entry.referenceIsFreeText ? escapeKeepingNumbers(entry.reference) : _camtReferenceHtml(entry.reference);
    out += `<div class="camt-ref">${escapeHtml((entry.referenceIsFreeText ? t('bank.msg_label') : 'QR-Ref') + ': ')}${text}</div>`;
  }
  return out;
}

function _camtInvoiceHtml(row) {
  const inv = row.invoice;
  // A credit applied before names the invoice it paid.
  if (!inv && row.appliedTo) return `<div class="camt-inv camt-muted"><span class="num-whole">${escapeHtml(row.appliedTo)}</span></div>`;
  if (!inv) return `<span class="camt-muted">${escapeHtml(t('bank.no_match_label'))}</span>`;
  let out = `<div class="camt-inv"><span class="num-whole">${escapeHtml(inv.number)}</span> · <span class="num-whole">${_camtAmount(inv.currency, inv.amount)}</span></div>`;
  if (inv.payerName) out += `<div class="camt-inv-client">${escapeHtml(inv.payerName)}</div>`;
  if (camtCurrencyDiffers(row)) {
    out += `<div class="camt-why">${escapeHtml(t('bank.currency_differs', { currency: row.entry.currency, invoice: inv.currency }))}</div>`;
  }
  return out;
}

// ---- long tables drawn a window at a time
//
// A statement of thousands of movements would put tens of thousands of
// elements into the page at once. Its tables of credits and of debits each
// draw only the rows around what the scrolled body shows (m.view[kind]:
// from, to, the row height measured, the column widths), with a gap above
// and below that stands for the rows not drawn; scrolling draws the rows
// it brings into view in place of those it leaves. The gaps hold an edge
// that the keyboard reaches, so that Tab and Shift+Tab go on to the next
// control of the rows not drawn, as through a table drawn whole. Tables of
// no more than CAMT_WINDOW_ALL rows are drawn whole.
const CAMT_WINDOW_ALL = 80;
// The rows drawn when the modal opens, and the height a row is taken for
// until the rows drawn are measured.
const CAMT_WINDOW_FIRST = 40;
const CAMT_ROW_PX = 48;
const CAMT_KINDS = Object.freeze({
  credits: { cols: 6, row: 'data-row' },
  debits: { cols: 4, row: 'data-dbit' },
});

// The window of each long table of a modal's state, as it opens.
function camtInitialView(m) {
  const view = {};
  const counts = { credits: m.matches.length, debits: camtDebits(m.stmt).length };
  for (const kind of Object.keys(CAMT_KINDS)) {
    const n = counts[kind];
    if (n > CAMT_WINDOW_ALL) view[kind] = { from: 0, to: Math.min(n, CAMT_WINDOW_FIRST), n, px: CAMT_ROW_PX, cols: null };
  }
  return view;
}

// The rows of a table to draw: [from, to), and its window (null when drawn whole).
function _camtWindow(m, kind, n) {
  const v = m.view && m.view[kind];
  if (!v || v.n !== n) return { from: 0, to: n, v: null };
  return { from: Math.max(0, Math.min(v.from, n)), to: Math.max(0, Math.min(v.to, n)), v };
}

// The gap that stands for the rows not drawn above (`edge` 'top') or below.
function _camtGapHtml(kind, edge, rows, v) {
  const px = Math.round(rows * v.px);
  return (
    `<tr class="camt-gap" data-gap="${edge}" style="height:${px}px"><td colspan="${CAMT_KINDS[kind].cols}">` +
    `<span class="camt-edge" tabindex="0" data-kind="${kind}" data-edge="${edge}"></span></td></tr>`
  );
}

// The column widths a windowed table keeps once measured (percentages of
// its width), so that the rows drawn later do not move its columns.
function _camtColsHtml(v) {
  if (!v || !v.cols) return '';
  return '<colgroup>' + v.cols.map((w) => `<col style="width:${w}%">`).join('') + '</colgroup>';
}

function _camtTableAttrs(v) {
  return v && v.cols ? ' style="table-layout:fixed"' : '';
}

function _camtCreditRowHtml(m, row, i) {
  const can = camtRowTickable(row);
  const box =
    `<input type="checkbox" id="camt-sel-${i}"${m.selections[i] ? ' checked' : ''}${can ? '' : ' disabled'}` +
    ` onchange="toggleCamtSelection(${i})" aria-label="${attr(t('bank.col_apply'))}">`;
  return (
    `<tr class="camt-row${can ? '' : ' camt-row-off'}" data-row="${i}"><td>${box}</td>` +
    `<td class="tabular camt-date">${escapeHtml(_camtDateText(_camtEntryDate(row.entry)))}</td>` +
    `<td class="num tabular">${_camtAmount(row.entry.currency, row.entry.amount)}</td>` +
    `<td>${_camtPayerHtml(row.entry)}</td><td>${_camtInvoiceHtml(row)}</td><td>${_camtConfidenceHtml(row)}</td></tr>`
  );
}

// The rows of the credits' table: those of its window, with its gaps.
function _camtCreditRowsHtml(m) {
  const n = m.matches.length;
  const { from, to, v } = _camtWindow(m, 'credits', n);
  let out = v && from > 0 ? _camtGapHtml('credits', 'top', from, v) : '';
  for (let i = from; i < to; i++) out += _camtCreditRowHtml(m, m.matches[i], i);
  if (v && to < n) out += _camtGapHtml('credits', 'bottom', n - to, v);
  return out;
}

function _camtCreditsHtml(m) {
  if (m.matches.length === 0) return `<p class="camt-empty">${escapeHtml(t('bank.no_credits'))}</p>`;
  const head = ['bank.col_apply', 'bank.col_date', 'bank.col_amount', 'bank.col_payer', 'bank.col_invoice', 'bank.col_confidence']
    .map((k) => `<th${k === 'bank.col_amount' ? ' class="num"' : ''}>${escapeHtml(t(k))}</th>`)
    .join('');
  const { v } = _camtWindow(m, 'credits', m.matches.length);
  return (
    `<table class="camt-table"${_camtTableAttrs(v)}>${_camtColsHtml(v)}<thead><tr>${head}</tr></thead>` +
    `<tbody id="camt-credits-rows">${_camtCreditRowsHtml(m)}</tbody></table>`
  );
}

// Whether debit `i` of `debits` still waits to be recorded (its row has controls).
function _camtDebitOpen(m, debits, i) {
  return !m.dbitDone.includes(i) && !camtDebitRecorded(debits, i);
}

function _camtDebitRowHtml(m, debits, d, i) {
  let action;
  if (m.dbitDone.includes(i)) action = `<span class="camt-done">${escapeHtml(t('camt.dbit_registered'))}</span>`;
  else if (camtDebitRecorded(debits, i)) action = `<span class="camt-muted">${escapeHtml(t('camt.dbit_skip_dup'))}</span>`;
  else {
    // What was typed stays with the row while it is not drawn.
    const typed = m.dbitTyped && typeof m.dbitTyped[i] === 'string' ? ` value="${attr(m.dbitTyped[i])}"` : '';
    action =
      `<input type="text" id="camt-dbit-acc-${i}" class="camt-acc-input" list="camt-spese-dl" autocomplete="off"` +
      ` placeholder="${attr(t('acc.spesa_account'))}" aria-label="${attr(t('acc.spesa_account'))}"${typed} oninput="camtDebitTyped(${i}, this.value)">` +
      `<button type="button" class="btn btn-ghost btn-sm" onclick="camtRegisterDbit(${i}, false)">${escapeHtml(t('camt.dbit_register'))}</button>`;
  }
  const text = d.description || (d.payer && d.payer.name) || '—';
  return (
    `<tr data-dbit="${i}"><td class="tabular camt-date">${escapeHtml(_camtDateText(_camtEntryDate(d)))}</td>` +
    `<td class="num tabular">${_camtAmount(d.currency, d.amount)}</td><td>${escapeHtml(text)}</td>` +
    `<td class="camt-dbit-action">${action}</td></tr>`
  );
}

// The rows of the debits' table: those of its window, with its gaps.
function _camtDebitRowsHtml(m, debits = camtDebits(m.stmt)) {
  const n = debits.length;
  const { from, to, v } = _camtWindow(m, 'debits', n);
  let out = v && from > 0 ? _camtGapHtml('debits', 'top', from, v) : '';
  for (let i = from; i < to; i++) out += _camtDebitRowHtml(m, debits, debits[i], i);
  if (v && to < n) out += _camtGapHtml('debits', 'bottom', n - to, v);
  return out;
}

// What is typed into a debit's account field, kept for the row.
export function camtDebitTyped(i, value) {
  const m = state._camtModal;
  if (!m) return;
  if (!m.dbitTyped) m.dbitTyped = {};
  m.dbitTyped[Number(i)] = String(value);
}

function _camtDebitsHtml(m) {
  const debits = camtDebits(m.stmt);
  if (debits.length === 0 || !camtBankAccount()) return '';
  const options = camtExpenseAccounts()
    .map((a) => `<option value="${attr(_accNumberText(a.number) + ' · ' + _accNumberText(a.name))}"></option>`)
    .join('');
  const { v } = _camtWindow(m, 'debits', debits.length);
  return (
    `<section class="camt-section"><h3 class="camt-section-title">${escapeHtml(t('camt.dbit_title', { n: debits.length }))}</h3>` +
    `<p class="camt-help">${escapeHtml(t('camt.dbit_help'))}</p>` +
    `<datalist id="camt-spese-dl">${options}</datalist>` +
    `<table class="camt-table camt-dbits"${_camtTableAttrs(v)}>${_camtColsHtml(v)}` +
    `<tbody id="camt-debits-rows">${_camtDebitRowsHtml(m, debits)}</tbody></table></section>`
  );
}

function _camtBalanceHtml(m) {
  const check = camtBalanceCheck(m.stmt);
  if (!check) return '';
  const cur = check.currency;
  const text = t('camt.balance_check', { stmt: fmtMoneySigned(check.stmt, cur), book: fmtMoneySigned(check.book, cur) });
  const verdict = check.agree ? t('camt.balance_match') : t('camt.balance_diff', { diff: fmtMoneySigned(check.diff, cur) });
  return (
    `<div class="camt-balance ${check.agree ? 'camt-balance-ok' : 'camt-balance-diff'}" style="border-color:${check.agree ? CAMT_GREEN : CAMT_AMBER}">` +
    `<div>${escapeHtml(text)}</div><div class="camt-balance-verdict">${escapeHtml(verdict)}</div></div>`
  );
}

// The modal over the screen while a statement is open; '' otherwise.
export function renderCamtModal() {
  const m = state._camtModal;
  if (!m) return '';
  // The windows of its long tables, from the first drawing on.
  if (!m.view) {
    m.view = camtInitialView(m);
    _camtRowsSoon(m);
  }
  const ticked = m.selections.filter(Boolean).length;
  return (
    `<div class="modal-bg" data-modal="camt" onclick="if (event.target === this) closeCamtModal()">
<div class="modal-card svcimp-card camt-card" role="dialog" aria-modal="true" aria-labelledby="camt-title" data-modal-content>
${_camtHeadHtml()}
<div class="svcimp-body app-scroll camt-body">
${_camtSummaryHtml(m)}
${_camtCreditsHtml(m)}
${_camtDebitsHtml(m)}
${_camtBalanceHtml(m)}
<p class="camt-note">${lucide('info', 14)}<span>${escapeHtml(t('bank.file_handling_note'))}</span></p>
</div>
<div class="modal-actions svcimp-actions"><button type="button" class="btn btn-ghost" onclick="closeCamtModal()">${escapeHtml(t('bank.cancel_btn'))}</button>` +
    `<button type="button" class="btn btn-ink" id="camt-confirm" onclick="applyCamtSelections()"${ticked ? '' : ' disabled style="opacity:0.4"'}>` +
    `${escapeHtml(t('bank.confirm_btn'))} (${ticked})</button></div>
</div></div>`
  );
}

// What the window shows while a statement is read and parsed.
export function renderCamtReading() {
  const r = state._camtReading;
  if (!r) return '';
  return (
    `<div class="modal-bg" data-modal="camt-reading"><div class="modal-card camt-reading" role="status" aria-live="polite">` +
    `<span class="camt-spinner" aria-hidden="true"></span><span>${escapeHtml(t('bank.reading', { name: r.name }))}</span>` +
    `<progress max="1" value="${Number(r.progress) || 0}" aria-hidden="true"></progress></div></div>`
  );
}

// ---- moving the windows of the long tables

function _camtBody() {
  return document.querySelector('[data-modal="camt"] .camt-body');
}

function _camtRowsHtml(m, kind) {
  return kind === 'credits' ? _camtCreditRowsHtml(m) : _camtDebitRowsHtml(m);
}

// The rows of a table drawn now (its gaps left out).
function _camtDrawnRows(tbody) {
  return Array.from(tbody.children).filter((tr) => !tr.classList.contains('camt-gap'));
}

// What keeps its place on the screen while a table's window moves: the
// first of its rows in view, else (its rows all above the view) the first
// element after the table.
function _camtAnchor(kind, tbody, rows, top, height) {
  const attrName = CAMT_KINDS[kind].row;
  for (const tr of rows) {
    const r = tr.getBoundingClientRect();
    if (r.bottom > top && r.top < top + height) return { find: () => tbody.querySelector(`tr[${attrName}="${tr.getAttribute(attrName)}"]`), at: r.top };
  }
  let after = tbody.closest('table');
  while (after && !after.nextElementSibling && after.parentElement) after = after.parentElement;
  const next = after ? after.nextElementSibling : null;
  if (!next || next.getBoundingClientRect().top > top + height) return null;
  return { find: () => next, at: next.getBoundingClientRect().top };
}

// The height of a drawn row and the widths of the columns, measured on the
// rows drawn: the gaps take that height for each row not drawn, and the
// table keeps those widths (a fixed layout), so that the rows drawn later
// do not move its columns.
function _camtMeasure(m, kind) {
  const v = m.view && m.view[kind];
  const tbody = document.getElementById('camt-' + kind + '-rows');
  if (!v || !tbody) return;
  const rows = _camtDrawnRows(tbody);
  if (!rows.length) return;
  const height = rows[rows.length - 1].getBoundingClientRect().bottom - rows[0].getBoundingClientRect().top;
  if (height > 0) v.px = height / rows.length;
  for (const gap of tbody.querySelectorAll(':scope > tr.camt-gap')) {
    const n = gap.getAttribute('data-gap') === 'top' ? v.from : v.n - v.to;
    gap.style.height = Math.round(n * v.px) + 'px';
  }
  const table = tbody.closest('table');
  if (v.cols || !table) return;
  // In parts of the table's width, so that they follow a window made wider or narrower.
  const width = table.getBoundingClientRect().width;
  if (!(width > 0)) return;
  v.cols = Array.from(rows[0].children, (td) => Number(((td.getBoundingClientRect().width / width) * 100).toFixed(3)));
  table.style.tableLayout = 'fixed';
  table.insertAdjacentHTML('afterbegin', _camtColsHtml(v));
}

// The modal's first frame is painted before the rows of its long tables:
// their windows are drawn empty at first (the gaps standing for every row),
// and their first rows once that frame is on the screen; then measured.
// Without frames (no requestAnimationFrame) the rows are drawn at once.
function _camtRowsSoon(m) {
  if (typeof requestAnimationFrame !== 'function') return;
  const first = {};
  for (const [kind, v] of Object.entries(m.view)) {
    first[kind] = v.to;
    v.to = 0;
  }
  requestAnimationFrame(() =>
    setTimeout(() => {
      if (state._camtModal !== m) return;
      for (const [kind, to] of Object.entries(first)) if (m.view[kind].to === 0 && m.view[kind].from === 0) _camtMoveWindow(m, kind, 0, to, null);
      _camtMark('rows');
      _camtMeasureSoon(m);
    }, 0),
  );
}

// Measures the long tables once the modal is drawn.
function _camtMeasureSoon(m) {
  if (typeof requestAnimationFrame !== 'function') return;
  requestAnimationFrame(() => {
    if (state._camtModal !== m) return;
    for (const kind of Object.keys(m.view || {})) _camtMeasure(m, kind);
  });
}

// Draws the rows [from, to) of a table in place of those drawn, keeping
// what is in view where it is. The rows that stay are left in place (the
// control in use keeps the focus); those that leave are removed and those
// that come are added at either end.
function _camtMoveWindow(m, kind, from, to, anchor) {
  const v = m.view[kind];
  const body = _camtBody();
  const tbody = document.getElementById('camt-' + kind + '-rows');
  if (!v || !body || !tbody) return;
  const debits = kind === 'debits' ? camtDebits(m.stmt) : null;
  const rowHtml = (i) => (debits ? _camtDebitRowHtml(m, debits, debits[i], i) : _camtCreditRowHtml(m, m.matches[i], i));
  const was = { from: v.from, to: v.to };
  v.from = from;
  v.to = to;
  const lo = Math.max(was.from, from);
  const hi = Math.min(was.to, to);
  if (lo >= hi) {
    tbody.innerHTML = _camtRowsHtml(m, kind);
  } else {
    _camtDrawnRows(tbody).forEach((tr, k) => {
      if (was.from + k < from || was.from + k >= to) tr.remove();
    });
    for (const gap of tbody.querySelectorAll(':scope > tr.camt-gap')) gap.remove();
    let head = from > 0 ? _camtGapHtml(kind, 'top', from, v) : '';
    for (let i = from; i < lo; i++) head += rowHtml(i);
    let tail = '';
    for (let i = hi; i < to; i++) tail += rowHtml(i);
    if (to < v.n) tail += _camtGapHtml(kind, 'bottom', v.n - to, v);
    tbody.insertAdjacentHTML('afterbegin', head);
    tbody.insertAdjacentHTML('beforeend', tail);
  }
  const el = anchor ? anchor.find() : null;
  if (el) body.scrollTop += el.getBoundingClientRect().top - anchor.at;
}

// Moves the window of a table when the body's view comes near its edge:
// the rows of a screenful above the view to two below it.
function _camtFollowView(m, kind) {
  const v = m.view && m.view[kind];
  const body = _camtBody();
  const tbody = document.getElementById('camt-' + kind + '-rows');
  if (!v || !body || !tbody) return;
  const rows = _camtDrawnRows(tbody);
  if (!rows.length) return;
  const box = body.getBoundingClientRect();
  const height = body.clientHeight;
  const firstTop = rows[0].getBoundingClientRect().top - box.top;
  const lastBottom = rows[rows.length - 1].getBoundingClientRect().bottom - box.top;
  const margin = height / 2;
  const up = v.from > 0 && firstTop > -margin;
  const down = v.to < v.n && lastBottom < height + margin;
  if (!up && !down) return;
  // The row height of the rows drawn stands for the rows not drawn.
  if (lastBottom > firstTop) v.px = (lastBottom - firstTop) / rows.length;
  if (!v.cols) _camtMeasure(m, kind);
  let first;
  if (firstTop > 0) first = v.from - Math.ceil(firstTop / v.px);
  else if (lastBottom <= 0) first = v.to + Math.floor(-lastBottom / v.px);
  else
    first =
      v.from +
      Math.max(
        0,
        rows.findIndex((tr) => tr.getBoundingClientRect().bottom - box.top > 0),
      );
  first = Math.max(0, Math.min(v.n - 1, first));
  const screen = Math.max(1, Math.ceil(height / v.px));
  const from = Math.max(0, first - screen);
  const to = Math.min(v.n, first + 2 * screen + 1);
  if (from === v.from && to === v.to) return;
  _camtMoveWindow(m, kind, from, to, _camtAnchor(kind, tbody, rows, box.top, height));
}

let _camtFollowPending = false;
function _camtOnScroll(ev) {
  const body = ev.target;
  if (!body || typeof body.matches !== 'function' || !body.matches('[data-modal="camt"] .camt-body') || _camtFollowPending) return;
  _camtFollowPending = true;
  requestAnimationFrame(() => {
    _camtFollowPending = false;
    const m = state._camtModal;
    if (!m || !m.view) return;
    for (const kind of Object.keys(CAMT_KINDS)) _camtFollowView(m, kind);
  });
}

// ---- the keyboard through the rows not drawn

// Whether row `i` of a table has a control the keyboard reaches.
function _camtRowFocusable(m, kind, i, debits) {
  return kind === 'credits' ? camtRowTickable(m.matches[i]) : _camtDebitOpen(m, debits, i);
}

// The controls of the modal the keyboard reaches, in their order.
function _camtTabbables(card) {
  return Array.from(card.querySelectorAll('button, input, select, textarea, a[href], [tabindex]')).filter(
    (el) => !el.disabled && el.tabIndex >= 0 && !el.hidden && el.type !== 'hidden',
  );
}

// An edge of a table's window took the focus: the focus goes on to the
// control Tab (or Shift+Tab) reaches in the rows not drawn, which are drawn
// around it first; without one, to the control beyond the table.
function _camtOnEdgeFocus(ev) {
  const edge = ev.target;
  if (!edge || !edge.classList || !edge.classList.contains('camt-edge')) return;
  const m = state._camtModal;
  const kind = edge.getAttribute('data-kind');
  const v = m && m.view && m.view[kind];
  const tbody = document.getElementById('camt-' + kind + '-rows');
  const card = edge.closest('[data-modal-content]');
  if (!v || !tbody || !card) return;
  const debits = kind === 'debits' ? camtDebits(m.stmt) : null;
  const focusable = (i) => _camtRowFocusable(m, kind, i, debits);
  const top = edge.getAttribute('data-edge') === 'top';
  const fromRows = ev.relatedTarget && tbody.contains(ev.relatedTarget) && !ev.relatedTarget.classList.contains('camt-edge');
  // Into the table from before it, out of the drawn rows downwards: forwards.
  const forwards = top ? !fromRows : fromRows;
  let target = -1;
  if (forwards) {
    for (let i = top ? 0 : v.to; i < v.n; i++)
      if (focusable(i)) {
        target = i;
        break;
      }
  } else {
    for (let i = top ? v.from - 1 : v.n - 1; i >= 0; i--)
      if (focusable(i)) {
        target = i;
        break;
      }
  }
  if (target < 0) {
    // No control in the table that way: the one beyond it.
    const all = _camtTabbables(card);
    const inside = (el) => tbody.contains(el);
    const at = all.indexOf(edge);
    let k = at;
    do k += forwards ? 1 : -1;
    while (k >= 0 && k < all.length && inside(all[k]));
    const beyond = all[k];
    if (beyond) beyond.focus();
    else edge.blur();
    return;
  }
  const body = _camtBody();
  const screen = Math.max(1, Math.ceil((body ? body.clientHeight : 600) / v.px));
  const from = Math.max(0, target - screen);
  const to = Math.min(v.n, target + 2 * screen + 1);
  if (target < v.from || target >= v.to) _camtMoveWindow(m, kind, from, to, null);
  const row = tbody.querySelector(`tr[${CAMT_KINDS[kind].row}="${target}"]`);
  const controls = row ? _camtTabbables(row) : [];
  const control = forwards ? controls[0] : controls[controls.length - 1];
  if (control) control.focus();
}

if (typeof document !== 'undefined') {
  document.addEventListener('scroll', _camtOnScroll, true);
  document.addEventListener('focusin', _camtOnEdgeFocus, true);
}
