// Bank statement reconciliation on the page: choosing and reading a camt.053
// file, the open invoices offered to the matcher, and the reconciliation
// modal's state with its ticking and its apply. The parser and the matcher
// are the camt053 module's (window.Tarnel.Camt); this file holds
// state._camtModal {stmt, matches, selections, dbitDone} and changes the
// invoices. The file itself is never kept.

import { generateScorReference, round2 } from '../base/primitives.js';
import { todayISO, uid2 } from '../core/helpers.js';
import { _saveLastImportBackup, _undoNewRecord, _undoPaidEntry } from '../core/import-undo.js';
import { state } from '../core/state.js';
import { saveState } from '../core/vault-save.js';
import { pluralCount, t } from '../shell/i18n.js';
import { confirmDialog, toast } from '../shell/modals.js';
import { render } from '../shell/render.js';
import { generateQRRReference } from '../money/numbering.js';
import { paymentPlanCounts } from '../money/payment-plan.js';
import { addReceipt, invoiceSettlement, paymentBook } from '../money/settlement.js';
import { _accLockConfirm, accPeriodLocked } from '../books/journal.js';
import { invoiceClient } from '../core/invoice-client.js';

// Statements larger than this are refused before they are read.
const CAMT_MAX_BYTES = 10 * 1024 * 1024;
const CAMT_ACCEPT = '.xml,application/xml,text/xml';
const CAMT_INPUT_ID = 'camt-file-input';
const CAMT_FP_TEXT_CHARS = 80;
const CAMT_FP_REF_CHARS = 80;
// Confidences whose rows are ticked when the modal opens.
const CAMT_PRETICK = Object.freeze(['exact', 'amount']);
// The reason kept with a credit set aside as applied before.
const CAMT_APPLIED_REASON = 'Already applied to an invoice';
// The reason kept with a credit for an invoice that owes nothing any more.
const CAMT_PAID_REASON = 'Invoice already paid';

function _camtModule() {
  const T = window.Tarnel;
  return T && T.Camt ? T.Camt : null;
}

export function _camtCompact(v) {
  return v === null || v === undefined ? '' : String(v).replace(/\s+/g, '').toUpperCase();
}

// The date a movement counts on: its value date, else its booking date.
export function _camtEntryDate(entry) {
  return String((entry && (entry.valueDate || entry.date)) || '').slice(0, 10);
}

function _camtFpText(v, chars) {
  return String(v || '')
    .toLowerCase()
    .replace(/\s+/g, ' ')
    .trim()
    .slice(0, chars);
}

// The fingerprint of a movement, kept on the journal entry an outgoing
// payment became (camtFp): date, amount and text, so that a statement read
// again or an overlapping one is recognised. Invoices paid by earlier
// versions carry this form for their credits too.
export function camtFingerprint(entry) {
  const e = entry || {};
  return _camtEntryDate(e) + '|' + round2(e.amount).toFixed(2) + '|' + _camtFpText(e.description || (e.payer && e.payer.name), CAMT_FP_TEXT_CHARS);
}

// The fingerprint of a credit, kept on the invoice it paid (camtFps): date,
// amount, the credit's reference, the payer's account and the text. The
// credits of one collective booking share date, amount and text; their
// references and payers keep them apart.
export function camtCreditFingerprint(entry) {
  const e = entry || {};
  const ref = e.referenceIsFreeText ? _camtFpText(e.reference, CAMT_FP_REF_CHARS) : _camtCompact(e.reference).slice(0, CAMT_FP_REF_CHARS);
  const iban = _camtCompact(e.payer && e.payer.iban);
  return (
    _camtEntryDate(e) +
    '|' +
    round2(e.amount).toFixed(2) +
    '|' +
    ref +
    '|' +
    iban +
    '|' +
    _camtFpText(e.description || (e.payer && e.payer.name), CAMT_FP_TEXT_CHARS)
  );
}

// The payment references a credit carries, normalised: its structured
// reference and those found in its free text and description.
export function _camtCreditRefs(entry) {
  const out = new Set();
  if (!entry.referenceIsFreeText && entry.reference) out.add(_camtCompact(entry.reference));
  const Camt = _camtModule();
  if (Camt) {
    const free = (entry.referenceIsFreeText && entry.reference ? entry.reference : '') + ' ' + (entry.description || '');
    for (const ref of Camt.extractStructuredRefs(free)) out.add(ref);
  }
  return out;
}

// The references an invoice is paid with: its QR and creditor references
// and, for a migrated invoice, the reference it came with.
function _camtInvoiceRefs(inv) {
  const issued = String(inv._issuedNumber || inv.number || '');
  return [generateQRRReference(issued), generateScorReference(issued), inv.externalRef].map(_camtCompact).filter(Boolean);
}

// The credits applied before: each credit whose fingerprint an invoice
// holds, paid invoices included, mapped to that invoice. Every fingerprint
// held stands for one credit, so that identical credits applied to two
// invoices are both recognised and a third one is not. A fingerprint of an
// earlier version (date, amount and text only) is shared by the credits of
// a collective booking: it goes to the credit whose reference names the
// invoice that holds it, else to the first credit that has it.
export function camtAppliedCredits(credits, invoices) {
  const applied = new Map();
  _camtAllAtOnce(_camtAppliedSteps(credits, invoices, applied));
  return applied;
}

// Runs the work of a generator of steps at once; returns what it returns.
function _camtAllAtOnce(steps) {
  let next = steps.next();
  while (!next.done) next = steps.next();
  return next.value;
}

// The work of camtAppliedCredits into `applied`, a step every
// CAMT_STEP_ITEMS invoices or credits.
function* _camtAppliedSteps(credits, invoices, applied) {
  const held = new Map();
  let n = 0;
  for (const inv of Array.isArray(invoices) ? invoices : []) {
    if (++n % CAMT_STEP_ITEMS === 0) yield;
    if (!inv || typeof inv !== 'object' || !Array.isArray(inv.camtFps)) continue;
    for (const fp of inv.camtFps) {
      if (typeof fp !== 'string') continue;
      if (!held.has(fp)) held.set(fp, []);
      held.get(fp).push(inv);
    }
  }
  const take = (fp, accept) => {
    const holders = held.get(fp);
    const i = holders ? holders.findIndex(accept) : -1;
    return i < 0 ? null : holders.splice(i, 1)[0];
  };
  const list = (Array.isArray(credits) ? credits : []).filter(Boolean);
  // Nothing held: no credit was applied (the usual first reading).
  if (held.size === 0) return;
  const passes = [
    (e) => take(camtCreditFingerprint(e), () => true),
    (e) => {
      const fp = camtFingerprint(e);
      if (!held.has(fp)) return null;
      const refs = _camtCreditRefs(e);
      return refs.size ? take(fp, (inv) => _camtInvoiceRefs(inv).some((r) => refs.has(r))) : null;
    },
    (e) => take(camtFingerprint(e), () => true),
  ];
  for (const pass of passes) {
    for (const e of list) {
      if (++n % CAMT_STEP_ITEMS === 0) yield;
      if (applied.has(e)) continue;
      const inv = pass(e);
      if (inv) applied.set(e, inv);
    }
  }
}

// The incoming credits of a statement, as the matcher takes them.
export function camtCredits(stmt) {
  return (stmt && Array.isArray(stmt.entries) ? stmt.entries : []).filter(
    (e) => e && e.direction === 'CRDT' && typeof e.amount === 'number' && Number.isFinite(e.amount),
  );
}

// ---- the open invoices offered to the matcher

// Every invoice that can still be paid by a credit: not a template, not a
// credit note, not settled, and without a payment plan in force (one
// reference covers all instalments: those are reconciled by hand). Its
// amount is what is still open, so that a credit paying the rest of a
// part-paid or credited invoice is an exact match.
export function camtCandidates(invoices, config) {
  const out = [];
  _camtAllAtOnce(_camtCandidateSteps(invoices, config, out));
  return out;
}

// The candidates of camtCandidates put into `out`, one invoice a step.
function* _camtCandidateSteps(invoices, config, out) {
  const company = config && typeof config.currency === 'string' && config.currency !== '' ? config.currency : 'CHF';
  const list = Array.isArray(invoices) ? invoices : [];
  const book = paymentBook(list, state.config);
  for (let i = 0; i < list.length; i++) {
    yield i / list.length;
    const inv = list[i];
    if (!inv || typeof inv !== 'object' || inv.isTemplate || inv.kind === 'credit_note' || inv.status === 'paid') continue;
    if (paymentPlanCounts(inv)) continue;
    const s = invoiceSettlement(inv, book);
    if (s.settled) continue;
    const issued = String(inv._issuedNumber || inv.number || '');
    const client = invoiceClient(inv);
    const total = Number(s.open);
    out.push({
      id: inv.id,
      number: inv.number === undefined || inv.number === null ? '' : String(inv.number),
      reference: generateQRRReference(issued),
      altReference: typeof inv.externalRef === 'string' && inv.externalRef.trim() !== '' ? inv.externalRef : null,
      scorReference: generateScorReference(issued),
      amount: Number.isFinite(total) ? round2(total) : null,
      currency: typeof inv.currency === 'string' && inv.currency !== '' ? inv.currency : company,
      issueDate: typeof inv.date === 'string' ? inv.date : '',
      dueDate: typeof inv.dueDate === 'string' ? inv.dueDate : '',
      payerName: client && client.name ? String(client.name) : '',
    });
  }
}

// Whether two candidates carry the same QR or creditor reference, a step
// every CAMT_STEP_ITEMS candidates.
function* _camtSharedRefSteps(candidates) {
  const seen = new Set();
  let n = 0;
  for (const c of candidates) {
    if (++n % CAMT_STEP_ITEMS === 0) yield;
    for (const ref of new Set([_camtCompact(c.reference), _camtCompact(c.scorReference)])) {
      if (ref === '') continue;
      if (seen.has(ref)) return true;
      seen.add(ref);
    }
  }
  return false;
}

// A credit in another currency than its invoice's can never pay it: the
// amounts are not comparable without a rate.
export function camtCurrencyDiffers(row) {
  const inv = row && row.invoice;
  const cur = row && row.entry && row.entry.currency;
  return Boolean(inv && inv.currency && cur && inv.currency !== cur);
}

// Whether a row may be ticked: it has an invoice that its credit can pay.
export function camtRowTickable(row) {
  return Boolean(row && row.invoice) && !camtCurrencyDiffers(row);
}

// ---- choosing and reading the file

export function openCamtPicker() {
  if (!_camtModule()) {
    toast(t('bank.error_format'), 'err');
    return;
  }
  const old = document.getElementById(CAMT_INPUT_ID);
  if (old) old.remove();
  // A new input each time, so that picking the same file again still fires.
  const input = document.createElement('input');
  input.type = 'file';
  input.id = CAMT_INPUT_ID;
  input.accept = CAMT_ACCEPT;
  input.hidden = true;
  input.addEventListener('change', onCamtFilePicked);
  document.body.appendChild(input);
  input.click();
}

function _camtReadText(file) {
  if (typeof file.text === 'function') return file.text();
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(reader.error || new Error('the file could not be read'));
    reader.readAsText(file);
  });
}

// Lets the window draw what was rendered before a long synchronous step.
function _camtNextPaint() {
  return new Promise((resolve) => {
    const later = () => setTimeout(resolve, 0);
    if (typeof requestAnimationFrame === 'function') requestAnimationFrame(later);
    else later();
  });
}

// The longest the work of opening a statement holds the window at a time:
// between slices it draws and takes input.
const CAMT_SLICE_MS = 12;
// The credits matched in one step.
const CAMT_MATCH_PART = 50;
// The invoices or credits looked at in one step of the other work.
const CAMT_STEP_ITEMS = 250;

// Gives the event loop a turn: a message, which the browser handles without
// the clamping of nested timeouts.
function _camtYield() {
  return new Promise((resolve) => {
    if (typeof MessageChannel !== 'function') {
      setTimeout(resolve, 0);
      return;
    }
    const ch = new MessageChannel();
    ch.port1.onmessage = () => {
      ch.port1.close();
      resolve();
    };
    ch.port2.postMessage(0);
  });
}

// Marks the steps of opening a statement on the page's timeline.
export function _camtMark(name) {
  try {
    if (typeof performance !== 'undefined' && typeof performance.mark === 'function') performance.mark('camt:' + name);
  } catch (_) {
    // A timeline without marks.
  }
}

// The reading notice and the modal are drawn alone, in the feature's layer:
// the screen behind them does not change while they are open.
const CAMT_LAYER = 'bank-matching';

function _camtReadingDone() {
  if (!state._camtReading) return;
  state._camtReading = null;
  render(CAMT_LAYER);
}

// Parses a statement's text for the notice `reading`: in a worker where
// there is one, the window free meanwhile; else, and whenever the worker
// leaves the document to the platform's parser or fails, here, a slice at a
// time with the window drawing between. Resolves to the statement, or null
// when the notice was closed meanwhile; throws what the parser throws.
async function _camtParse(Camt, text, reading) {
  const apart = typeof Camt.parseCamt053InWorker === 'function' ? await Camt.parseCamt053InWorker(text) : null;
  if (state._camtReading !== reading) return null;
  if (apart && typeof apart.error === 'string') throw new Error(apart.error);
  if (apart && apart.statement) {
    _camtMark('xml');
    return apart.statement;
  }
  await _camtNextPaint();
  const steps = Camt.parseCamt053(text, { steps: true });
  let xml = false;
  for (let slice = performance.now(), next = steps.next(); ; next = steps.next()) {
    if (next.done) return next.value;
    // From 0.7 on the entries of the parsed document are read.
    if (!xml && next.value >= 0.7) {
      xml = true;
      _camtMark('xml');
    }
    if (performance.now() - slice < CAMT_SLICE_MS) continue;
    await _camtYield();
    if (state._camtReading !== reading) return null;
    slice = performance.now();
  }
}

export async function onCamtFilePicked(ev) {
  const input = ev && ev.target;
  const file = input && input.files && input.files[0];
  if (!file) return;
  const Camt = _camtModule();
  if (!Camt) {
    toast(t('bank.error_format'), 'err');
    return;
  }
  if (file.size > CAMT_MAX_BYTES) {
    toast(t('import.toast_too_large'), 'err');
    return;
  }
  // Reading, parsing and matching a large statement takes a moment: the
  // window says so before the parser holds it, and shows how far the
  // matching has come.
  const reading = { name: String(file.name || ''), size: Number(file.size) || 0, progress: 0 };
  state._camtReading = reading;
  render(CAMT_LAYER);
  _camtMark('picked');
  let stmt;
  try {
    const text = await _camtReadText(file);
    _camtMark('read');
    stmt = await _camtParse(Camt, text, reading);
    if (!stmt) return;
    _camtMark('parsed');
  } catch (e) {
    console.warn('[camt] statement not readable:', e && e.message ? e.message : e);
    if (state._camtReading === reading) _camtReadingDone();
    toast(t('bank.error_parse'), 'err');
    return;
  }
  // Closed meanwhile, or another file chosen: this one is dropped.
  if (state._camtReading !== reading) return;
  await _camtYield();
  const steps = _camtOpenSteps(stmt);
  for (let slice = performance.now(), next = steps.next(); ; next = steps.next()) {
    if (next.done) {
      if (state._camtReading !== reading) return;
      state._camtReading = null;
      _camtShow(next.value);
      return;
    }
    if (performance.now() - slice < CAMT_SLICE_MS) continue;
    reading.progress = next.value;
    _camtShowProgress(reading.progress);
    await _camtYield();
    if (state._camtReading !== reading) return;
    slice = performance.now();
  }
}

// The progress bar of the notice, moved without drawing the screen again.
function _camtShowProgress(fraction) {
  const bar = document.querySelector('[data-modal="camt-reading"] progress');
  if (bar) bar.value = fraction;
}

// The company's own accounts: IBAN and QR-IBAN, compacted.
export function _camtCompanyIbans() {
  const c = state.config || {};
  return [c.iban, c.qrIban].map(_camtCompact).filter(Boolean);
}

// Warns about what the statement leaves doubtful, matches its credits and
// opens the modal.
export function camtOpenStatement(stmt) {
  _camtShow(_camtAllAtOnce(_camtOpenSteps(stmt)));
}

function _camtShow(modal) {
  state._camtModal = modal;
  render(CAMT_LAYER);
  _camtMark('shown');
}

// The work of camtOpenStatement a step at a time: each yield is a point
// where the window may take a turn, with the fraction done; returns the
// modal's state. The invoices are those of the start throughout.
function* _camtOpenSteps(stmt) {
  const Camt = _camtModule();
  const invoices = state.invoices;
  const own = _camtCompanyIbans();
  const theirs = (stmt.statements || []).map((s) => _camtCompact(s.account && s.account.iban)).filter(Boolean);
  if (own.length && theirs.length && !theirs.some((iban) => own.includes(iban))) toast(t('bank.iban_mismatch'), 'err');
  if (stmt.skippedInvalid > 0) toast(pluralCount(stmt.skippedInvalid, 'bank.skipped_invalid'), 'err');
  const candidates = [];
  for (const done of _camtCandidateSteps(invoices, state.config, candidates)) yield done * 0.7;
  _camtMark('candidates');
  const shared = _camtSharedRefSteps(candidates);
  let step = shared.next();
  for (; !step.done; step = shared.next()) yield 0.7;
  if (step.value) toast(t('bank.dup_refs_warn'), 'err');
  // Credits applied before are set aside: they neither match nor claim an
  // invoice, and cannot be ticked.
  const credits = camtCredits(stmt);
  const applied = new Map();
  for (const _ of _camtAppliedSteps(credits, invoices, applied)) yield 0.75;
  _camtMark('applied');
  yield 0.8;
  // A part of the credits at a time, each part with the invoices the parts
  // before claimed. The matcher indexes the candidates at its first call
  // and keeps the index with their list: made in a step of its own.
  const pending = credits.filter((e) => !applied.has(e));
  const claimed = new Set();
  const matched = new Map();
  if (typeof Camt.matchIndexSteps === 'function') for (const _ of Camt.matchIndexSteps(candidates)) yield 0.8;
  Camt.matchEntriesToInvoices([], candidates, claimed);
  yield 0.8;
  for (let k = 0; k < pending.length; k += CAMT_MATCH_PART) {
    for (const row of Camt.matchEntriesToInvoices(pending.slice(k, k + CAMT_MATCH_PART), candidates, claimed)) matched.set(row.entry, row);
    yield 0.8 + 0.15 * Math.min(1, (k + CAMT_MATCH_PART) / pending.length);
  }
  _camtMark('matched');
  const paid = _camtPaidHolders(invoices);
  // The settled invoices are indexed only for a credit that names no open one.
  if (credits.some((entry) => !applied.has(entry) && matched.get(entry) && !matched.get(entry).invoice && matched.get(entry).confidence === 'none')) {
    for (const _ of paid.indexSteps()) yield 0.95;
  }
  const matches = credits.map((entry) => {
    const holder = applied.get(entry);
    if (!holder) {
      const row = matched.get(entry);
      // A credit for an invoice that owes nothing any more (marked paid by
      // hand, or settled before) names it instead of standing unknown.
      const owner = row && !row.invoice && row.confidence === 'none' ? paid.find(entry) : null;
      if (owner) return { entry, invoice: null, confidence: 'paid', reason: CAMT_PAID_REASON, appliedTo: String(owner.number || '') };
      return row;
    }
    return { entry, invoice: null, confidence: 'applied', reason: CAMT_APPLIED_REASON, appliedTo: String(holder.number || '') };
  });
  return {
    stmt,
    matches,
    selections: matches.map((m) => camtRowTickable(m) && CAMT_PRETICK.includes(m.confidence)),
    dbitDone: [],
  };
}

// The settled invoices by their payment references, made on the first
// question: { find(entry) } gives the one a credit's reference names, or
// null (also when it names more than one).
function _camtPaidHolders(invoices) {
  let byRef = null;
  // The index made a step every CAMT_STEP_ITEMS invoices.
  function* indexSteps() {
    if (byRef) return;
    const made = new Map();
    const list = Array.isArray(invoices) ? invoices : [];
    const book = paymentBook(list, state.config);
    let n = 0;
    for (const inv of list) {
      if (++n % CAMT_STEP_ITEMS === 0) yield;
      if (!inv || typeof inv !== 'object' || inv.isTemplate || inv.kind === 'credit_note') continue;
      if (inv.status !== 'paid' && !invoiceSettlement(inv, book).settled) continue;
      for (const ref of _camtInvoiceRefs(inv)) made.set(ref, made.has(ref) && made.get(ref) !== inv ? null : inv);
    }
    byRef = made;
  }
  return {
    indexSteps,
    find(entry) {
      if (!byRef) _camtAllAtOnce(indexSteps());
      const found = new Set();
      for (const ref of _camtCreditRefs(entry)) {
        if (byRef.has(ref)) found.add(byRef.get(ref));
      }
      return found.size === 1 ? [...found][0] : null;
    },
  };
}

// ---- the modal's actions

export function toggleCamtSelection(idx) {
  const m = state._camtModal;
  const i = Number(idx);
  if (!m || !Number.isInteger(i) || !camtRowTickable(m.matches[i])) return;
  m.selections[i] = !m.selections[i];
  render(CAMT_LAYER);
}

export function closeCamtModal() {
  if (!state._camtModal && !state._camtReading) return;
  state._camtModal = null;
  state._camtReading = null;
  render(CAMT_LAYER);
}

// Writes one credit onto its invoice; the previous payment fields go to
// the undo record once per invoice.
function _camtPayInvoice(inv, row, undo) {
  const entry = row.entry;
  if (!undo.applied.some((a) => a.id === inv.id)) undo.applied.push(_undoPaidEntry(inv));
  const fp = camtCreditFingerprint(entry);
  // The credit is a receipt of its value date; the invoice is paid once
  // nothing is owed within the matching tolerance, else it stays open for
  // the rest.
  addReceipt(
    inv,
    { id: uid2(), date: _camtEntryDate(entry) || todayISO(), amount: round2(entry.amount), via: 'bank_import', ref: entry.reference || null, fp },
    paymentBook(state.invoices, state.config),
  );
  inv.camtFps = (Array.isArray(inv.camtFps) ? inv.camtFps : []).concat([fp]);
}

// Applies the ticked rows: each credit pays its invoice, in full or in
// part; one applied meanwhile (its fingerprint now on an invoice) is
// skipped and counted. Asks first about partial payments and about dates
// in the closed period, each once per run.
export async function applyCamtSelections(opts) {
  const m = state._camtModal;
  if (!m) return;
  const o = opts || {};
  const ticked = m.matches.filter((row, i) => m.selections[i] && camtRowTickable(row));
  if (!o.partialConfirmed) {
    const n = ticked.filter((row) => row.confidence === 'partial').length;
    if (n > 0) {
      confirmDialog(pluralCount(n, 'bank.partial_confirm'), () => applyCamtSelections({ ...o, partialConfirmed: true }), { danger: false });
      return;
    }
  }
  if (!o.lockConfirmed && ticked.some((row) => accPeriodLocked(_camtEntryDate(row.entry)))) {
    _accLockConfirm(() => applyCamtSelections({ ...o, lockConfirmed: true }));
    return;
  }
  const undo = Object.assign(_undoNewRecord('camt', 'camt.053', ['clients', 'invoices']), { applied: [] });
  let count = 0;
  let duplicates = 0;
  const invoices = Array.isArray(state.invoices) ? state.invoices : [];
  const appliedBefore = camtAppliedCredits(camtCredits(m.stmt), invoices);
  for (const row of ticked) {
    if (appliedBefore.has(row.entry)) {
      duplicates += 1;
      continue;
    }
    const inv = invoices.find((x) => x && x.id === row.invoice.id);
    if (!inv || inv.status === 'paid' || invoiceSettlement(inv, paymentBook(invoices, state.config)).settled) continue;
    _camtPayInvoice(inv, row, undo);
    count += 1;
  }
  state._camtModal = null;
  if (undo.applied.length > 0) {
    undo.appliedCount = undo.applied.length;
    await _saveLastImportBackup(undo);
  }
  saveState();
  render();
  let msg = t('bank.applied') + ': ' + count;
  if (duplicates > 0) msg += ' · ' + pluralCount(duplicates, 'bank.dup_skipped');
  toast(msg, 'ok');
}
