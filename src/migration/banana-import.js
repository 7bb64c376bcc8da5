// The Banana import of the accounting view's import tab: the file is read
// and parsed by the Banana module, the summary lets the user choose the
// chart, the journal, the opening balances and the clients, and the apply
// adds only what an earlier run did not bring in, leaving the undo record
// that the one undo of the last import reverts.

import { escapeHtml, fmtDate } from '../core/helpers.js';
import { _saveLastImportBackup, _undoNewRecord } from '../core/import-undo.js';
import { state } from '../core/state.js';
import { saveState } from '../core/vault-save.js';
import { pluralCount, t } from '../shell/i18n.js';
import { toast } from '../shell/modals.js';
import { render } from '../shell/render.js';
import { _sanitizeMigratedClient, normalizeCountry } from '../clients/import-readers.js';
import { clientContactsDiffer } from '../clients/client-record.js';
import { accEngine } from '../books/accounts.js';
import { setAccTab } from '../books/workspace.js';

const BANANA_MAX_BYTES = 30 * 1024 * 1024;
const _BANANA_OPTS = Object.freeze([
  ['piano', 'mig.opt_piano'],
  ['giornale', 'mig.opt_giornale'],
  ['aperture', 'mig.opt_aperture'],
  ['clienti', 'mig.opt_clienti'],
]);

function _bananaModule() {
  const reg = window.Tarnel;
  return (reg && reg.Banana) || null;
}

// The file as UTF-8 text; a file that is not UTF-8 is refused.
async function _bananaReadText(file) {
  const bytes = new Uint8Array(await file.arrayBuffer());
  return new TextDecoder('utf-8', { fatal: true }).decode(bytes).replace(/^\uFEFF/, '');
}

export async function accBananaFile(input) {
  const file = input && input.files && input.files[0];
  if (input) input.value = '';
  if (!file) return;
  if (file.size > BANANA_MAX_BYTES) {
    toast(t('mig.file_too_big'), 'err');
    return;
  }
  let text;
  try {
    text = await _bananaReadText(file);
  } catch (_) {
    toast(t('mig.read_error'), 'err');
    return;
  }
  const mod = _bananaModule();
  let parsed;
  try {
    parsed = mod ? mod.parseBananaJCSV(text) : { ok: false, error: 'failed' };
  } catch (_) {
    parsed = { ok: false, error: 'failed' };
  }
  if (!parsed.ok) {
    const key = 'mig.banana_parse_' + parsed.error;
    toast(t(_migHasText(key) ? key : 'mig.banana_parse_failed'), 'err');
    return;
  }
  state._banana = { parsed, opts: { piano: true, giornale: true, aperture: true, clienti: true }, done: null };
  render();
}

// A client's name and e-mail as an import compares them with the clients
// already there: trimmed, in lower case, '' when missing.
export function _migClientKeys(c) {
  return {
    name: String(c.name || '')
      .trim()
      .toLowerCase(),
    email: String(c.email || '')
      .trim()
      .toLowerCase(),
  };
}

export function _migHasText(key) {
  return t(key) !== key;
}

export function accBananaToggle(opt, on) {
  if (!state._banana || !(opt in state._banana.opts)) return;
  state._banana.opts[opt] = Boolean(on);
}

export function accBananaClose() {
  state._banana = null;
  render();
}

export function accBananaToBilancio() {
  state._banana = null;
  setAccTab('bilancio');
}

function _bananaCounts(parsed) {
  return {
    piano: parsed.accounts.length,
    giornale: parsed.entries.length,
    aperture: Object.keys(parsed.openings).length,
    clienti: parsed.clients.length,
  };
}

export function renderBananaWizard() {
  const w = state._banana;
  if (!w) return '';
  if (w.done) return _bananaResultHtml(w.done);
  const p = w.parsed;
  const counts = _bananaCounts(p);
  const bits = [];
  if (p.stats.entries > 0) {
    bits.push(escapeHtml(fmtDate(p.stats.dateFrom) + ' → ' + fmtDate(p.stats.dateTo)));
    bits.push(p.stats.balanced ? escapeHtml(t('mig.banana_balanced')) : `<span class="text-red-700">${escapeHtml(t('mig.banana_unbalanced'))}</span>`);
  }
  const rows = _BANANA_OPTS
    .map(
      ([opt, label]) =>
        `<label class="flex items-center gap-3 py-1">` +
        `<input type="checkbox" data-mig-opt="${opt}"${w.opts[opt] ? ' checked' : ''} onchange="accBananaToggle('${opt}', this.checked)">` +
        `<span class="flex-1">${escapeHtml(t(label))}</span><span class="font-mono">${counts[opt]}</span></label>`,
    )
    .join('');
  const skipped = p.stats.skippedRows > 0 ? `<p class="text-sm text-amber-700">${escapeHtml(pluralCount(p.stats.skippedRows, 'mig.banana_skipped'))}</p>` : '';
  return (
    `<div class="card p-5 space-y-3" data-mig="banana-summary"><h3 class="acc-card-title font-serif">${escapeHtml(t('mig.banana_summary_title'))}</h3>` +
    (bits.length ? `<p class="text-sm">${bits.join(' · ')}</p>` : '') +
    `<div>${rows}</div>${skipped}` +
    `<p class="text-sm text-stone-600">${escapeHtml(t('mig.backup_advice'))}</p>` +
    `<div class="flex gap-2"><button type="button" class="btn btn-ink" id="mig-banana-execute" onclick="accBananaExecute()">${escapeHtml(t('mig.execute'))}</button>` +
    `<button type="button" class="btn btn-ghost" onclick="accBananaClose()">${escapeHtml(t('common.cancel'))}</button></div></div>`
  );
}

function _bananaResultHtml(d) {
  const line = (key, n) => `<li>${escapeHtml(t(key, { n }))}</li>`;
  return (
    `<div class="card p-5 space-y-3" data-mig="banana-done"><h3 class="acc-card-title font-serif">${escapeHtml(t('mig.done_title'))}</h3>` +
    `<ul class="space-y-1">${line('mig.done_accounts', d.accounts)}${line('mig.done_entries', d.entries)}` +
    `${line('mig.done_openings', d.openings)}${line('mig.done_clients', d.clients)}</ul>` +
    (d.duplicates ? `<p class="text-sm">${escapeHtml(pluralCount(d.duplicates, 'mig.banana_skipped_dup'))}</p>` : '') +
    (d.invalid ? `<p class="text-sm text-red-700">${escapeHtml(pluralCount(d.invalid, 'mig.banana_invalid_dropped'))}</p>` : '') +
    `<div class="flex gap-2"><button type="button" class="btn btn-ink" onclick="accBananaToBilancio()">${escapeHtml(t('acc.tab_bilancio'))}</button>` +
    `<button type="button" class="btn btn-ghost" onclick="accBananaClose()">${escapeHtml(t('common.close'))}</button></div></div>`
  );
}

// One text per entry: date, document, description and lines, unambiguous.
function _bananaEntryIdentity(e) {
  const lines = (Array.isArray(e.lines) ? e.lines : []).map((l) => [
    String(l && l.account !== undefined ? l.account : ''),
    Number(l && l.debit) || 0,
    Number(l && l.credit) || 0,
  ]);
  return JSON.stringify([String(e.date || ''), String(e.doc || ''), String(e.description || ''), lines]);
}

function _bananaRandom4() {
  let s = '';
  while (s.length < 4) s += Math.floor(Math.random() * 36).toString(36);
  return s;
}

// Applies the chosen parts of the parsed file to `state`; returns the counts
// and the undo record.
export function _bananaApplyData(parsed, opts) {
  if (!Array.isArray(state.accounts)) state.accounts = [];
  if (!Array.isArray(state.journal)) state.journal = [];
  if (!Array.isArray(state.clients)) state.clients = [];
  const undo = Object.assign(_undoNewRecord('banana', 'banana'), {
    addedClientIds: [],
    addedJournalIds: [],
    addedAccountNumbers: [],
    addedOpeningKeys: [],
  });
  const done = { accounts: 0, entries: 0, openings: 0, clients: 0, duplicates: 0, invalid: 0 };
  const engine = accEngine();

  if (opts.piano) {
    const known = new Set(state.accounts.map((a) => String(a && a.number)));
    for (const a of parsed.accounts) {
      const number = String(a.number);
      if (known.has(number)) continue;
      known.add(number);
      state.accounts.push({ id: 'acct-' + number, number, name: a.name || 'Conto ' + number });
      undo.addedAccountNumbers.push(number);
      done.accounts += 1;
    }
  }

  if (opts.giornale) {
    const known = new Set(state.journal.filter((e) => e && e.source === 'banana').map(_bananaEntryIdentity));
    const ms = Date.now().toString(36);
    parsed.entries.forEach((e, i) => {
      const identity = _bananaEntryIdentity(e);
      if (known.has(identity)) {
        done.duplicates += 1;
        return;
      }
      const check = engine ? engine.validateEntry({ date: e.date, lines: e.lines }) : { ok: false };
      if (!check.ok) {
        done.invalid += 1;
        return;
      }
      known.add(identity);
      const id = 'bn-' + ms + '-' + i + '-' + _bananaRandom4();
      state.journal.push({
        id,
        date: e.date,
        doc: e.doc,
        description: e.description,
        lines: e.lines.map((l) => ({ account: String(l.account), debit: l.debit, credit: l.credit })),
        source: 'banana',
      });
      undo.addedJournalIds.push(id);
      done.entries += 1;
    });
  }

  const openingKeys = Object.keys(parsed.openings);
  if (opts.aperture && openingKeys.length) {
    if (!state.openings || typeof state.openings !== 'object') state.openings = { date: '', balances: {} };
    if (!state.openings.balances || typeof state.openings.balances !== 'object') state.openings.balances = {};
    const balances = state.openings.balances;
    for (const key of openingKeys) {
      if (Object.prototype.hasOwnProperty.call(balances, key)) continue;
      if (!engine || !engine.bilancioPosition(key)) continue;
      balances[key] = parsed.openings[key];
      undo.addedOpeningKeys.push(key);
      done.openings += 1;
    }
    if (!state.openings.date) {
      const year = parsed.stats.dateFrom ? parsed.stats.dateFrom.slice(0, 4) : String(new Date().getFullYear());
      state.openings.date = year + '-01-01';
    }
  }

  if (opts.clienti) {
    // Known names (with the clients of each name) and known e-mails. A name
    // is known only for clients whose e-mail and phone do not tell them
    // apart from the parsed one: two people of one name are two clients.
    const names = new Map();
    const emails = new Set();
    const know = (c) => {
      const { name: n, email: m } = _migClientKeys(c);
      if (n) {
        if (!names.has(n)) names.set(n, []);
        names.get(n).push(c);
      }
      if (m) emails.add(m);
    };
    for (const c of state.clients) if (c) know(c);
    const ms = Date.now().toString(36);
    for (const pc of parsed.clients) {
      const { name: n, email: m } = _migClientKeys(pc);
      if (!n || (m && emails.has(m))) continue;
      if ((names.get(n) || []).some((c) => !clientContactsDiffer(pc, c))) continue;
      const client = { id: 'cl-bn-' + ms + '-' + done.clients, ...pc };
      client.country = normalizeCountry(pc.country) || pc.country;
      _sanitizeMigratedClient(client);
      state.clients.push(client);
      undo.addedClientIds.push(client.id);
      know(client);
      done.clients += 1;
    }
  }

  if (state.config && state.config.accounting && typeof state.config.accounting === 'object') state.config.accounting.enabled = true;
  return { done, undo };
}

export async function accBananaExecute() {
  const w = state._banana;
  if (!w || w.done || w.busy) return;
  w.busy = true;
  const { done, undo } = _bananaApplyData(w.parsed, w.opts);
  w.busy = false;
  w.done = done;
  await _saveLastImportBackup(undo);
  saveState();
  toast(t('mig.done_toast'), 'ok');
  render();
}
