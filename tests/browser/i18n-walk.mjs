// Every screen in each of the five languages: a walk through every view,
// tab and dialog of the page (the first run and the empty screens, a
// vault with clients, invoices of every status, a credit note, reminders,
// services and a year of books, the patriziato's books, the printed
// documents and the print-preview window) that reads all the text a user
// sees on each screen and finds there no key name, no placeholder left
// unfilled and no text of another language's table. Leaves screenshots of
// three screens per language for a look. The walk of each language is a
// test file of its own (i18n-walk-LANG.test.mjs), so that the languages
// are walked side by side; this module holds the walk.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import Accounting from '../../src/books/engine/accounting.js';
import { assembleModule } from '../../scripts/build-page.mjs';
import { LANGS } from '../../scripts/page-tables.mjs';
import { launchBrowser, openPage, TEST_ORIGIN } from '../helpers/browser.mjs';
import { PAGE_DIR } from '../helpers/page.mjs';

const SCREENS = join(PAGE_DIR, '..', 'screens');
const FIXTURES = join(dirname(fileURLToPath(import.meta.url)), '../fixtures');
// The vault's dates around today: two overdue invoices, one not yet due.
const YEAR = new Date().getFullYear();
const day = (offset) => {
  const d = new Date();
  d.setDate(d.getDate() + offset);
  return d.toLocaleDateString('sv-SE');
};

let browser;
let work;
let mca2Chart;
let mca2Names;

// ---- the vaults

const L = (account, debit, credit) => ({ account, debit, credit });
const item = (description, qty, price, vatRate = 8.1) => ({ description, qty, price, vatRate });
const CLIENTS = [
  { id: 'c1', name: 'Bianchi Costruzioni SA', contactPerson: 'Marco Bianchi', street: 'Via Cantonale', number: '12', zip: '6900',
    city: 'Lugano', country: 'CH', email: 'marco@bianchi.test', phone: '+41 91 923 45 67', tags: ['Edilizia'] },
  { id: 'c2', name: 'Keller Treuhand GmbH', street: 'Bahnhofstrasse', number: '3', zip: '8001', city: 'Zürich', country: 'CH' },
  { id: 'c3', name: 'Atelier Dubois Sàrl', street: 'Rue du Marché', number: '9', zip: '1204', city: 'Genève', country: 'CH' },
];
const doc = (n, fields) => ({
  id: 'i' + n, kind: 'invoice', number: 'F-2026-000' + n, _issuedNumber: 'F-2026-000' + n, clientId: 'c1',
  date: day(-60), dueDate: day(-30), status: 'open', vatRate: 8.1, items: [item('Rilievo Alfa', 1, 480)], ...fields,
});
const INVOICES = [
  // The three that the bank statement of the fixtures pays.
  doc(1, {}),
  doc(2, { items: [item('Perizia Beta', 1, 250)] }),
  doc(3, { items: [item('Progetto Gamma', 1, 1000, 0)], clientId: 'c2' }),
  doc(4, { date: day(-5), dueDate: day(25), items: [item('Rilievo Delta', 4, 150), item('Trasferta', 1, 80)], notes: 'Progetto Delta' }),
  doc(5, { date: day(-90), dueDate: day(-60), status: 'paid', paidAt: day(-65) + 'T10:00:00', paidVia: 'manual', clientId: 'c3' }),
  { id: 'n1', kind: 'credit_note', number: 'NC-2026-0001', _issuedNumber: 'NC-2026-0001', clientId: 'c3', relatedInvoiceId: 'i5',
    date: day(-80), items: [item('Rilievo Alfa', 1, 40)], status: 'paid', vatRate: 8.1 },
  { ...doc(6, { items: [item('Canone Epsilon', 1, 300)] }), isTemplate: true, number: 'F-2026-0006', _issuedNumber: undefined },
];
const SERVICES = [
  { id: 's1', name: 'Rilievo topografico', code: 'RIL-01', unitPrice: 950, unit: 'pz', vat: 8.1, category: 'Geometria' },
  { id: 's2', name: 'Perizia fondiaria', code: 'PER-02', unitPrice: 160, unit: 'h', vat: 8.1, category: 'Perizie', archived: true },
];
const CONFIG = {
  name: 'Studio Rossi Sagl', street: 'Via Nassa', number: '5', zip: '6900', city: 'Lugano', country: 'CH',
  email: 'info@studiorossi.test', phone: '+41 91 000 00 00', vatNumber: 'CHE-123.456.788 MWST',
  iban: 'CH9300762011623852957', currency: 'CHF', vatRate: 8.1, invoicePrefix: 'F', nextNumber: 7, paymentDays: 30,
  tutorialDismissed: true, welcomeDismissed: true, lastBackupTs: Date.now(),
  accountingMode: 'pmi', accounting: { enabled: true, accounts: null },
};

// The books of the small business: the default chart in the shown
// language, a few entries and the openings.
function pmiVault(lang) {
  return {
    config: CONFIG,
    clients: CLIENTS,
    invoices: INVOICES,
    services: SERVICES,
    accounts: Accounting.defaultChart(lang).map((r) => ({ number: r.number, name: r.name, id: 'acct-' + r.number })),
    journal: [
      { id: 'je-1', n: 1, date: `${YEAR}-01-31`, doc: 'R-1', description: 'Pigione', source: 'manual', lines: [L('6000', 1500, 0), L('1020', 0, 1500)] },
      { id: 'je-2', n: 2, date: `${YEAR}-03-15`, description: 'Versamento', source: 'manual', lines: [L('1000', 200, 0), L('2800', 0, 200)] },
    ],
    openings: { date: `${YEAR}-01-01`, balances: { 1000: 500, 1020: 10000, 2800: -10500 } },
    journalMeta: { seq: 2, reg: {} },
  };
}

// The patriziato's books.
function patriziatoVault() {
  return {
    config: { ...CONFIG, name: 'Patriziato di Gandria', accountingMode: 'patriziato',
      accounting: { enabled: true, accounts: { bank: '1002', receivables: '1010', revenue: '4250', vatDue: '2005', rounding: '3190' } } },
    clients: CLIENTS.slice(0, 1),
    invoices: [],
    accounts: mca2Chart,
    openings: { date: `${YEAR}-01-01`, balances: { 1002: 20000, 2999: -20000 } },
    journal: [
      { id: 'je-1', n: 1, date: `${YEAR}-02-10`, doc: 'V-1', description: 'Vendita Omega', source: 'manual', lines: [L('1002', 12000, 0), L('4250', 0, 12000)] },
      { id: 'je-2', n: 2, date: `${YEAR}-03-31`, doc: 'S-1', description: 'Salari Omega', source: 'manual', lines: [L('3000', 7000, 0), L('1002', 0, 7000)] },
    ],
    journalMeta: { seq: 2, reg: {} },
    budget: { [YEAR]: { 3000: 9500, 4250: 11000 } },
  };
}

// ---- reading a screen

// Every text of the document a user can read or hear: the text of each
// element (options included), the attributes shown as tooltips, hints and
// labels, the values of buttons, the window title; and the whole text as
// the browser lays it out, for the searches across elements.
function readScreen() {
  const nodes = [];
  const where = {};
  const place = (el) => {
    const path = [];
    for (let e = el; e && e !== document.body && path.length < 3; e = e.parentElement) {
      path.unshift(e.tagName.toLowerCase() + (e.id ? '#' + e.id : '') + (e.classList.length ? '.' + [...e.classList].slice(0, 2).join('.') : ''));
    }
    return path.join(' > ');
  };
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    const tag = n.parentElement ? n.parentElement.tagName : '';
    if (tag === 'SCRIPT' || tag === 'STYLE' || tag === 'NOSCRIPT') continue;
    if (n.textContent.trim()) {
      nodes.push(n.textContent);
      const key = n.textContent.replace(/\s+/g, ' ').trim();
      if (!where[key]) where[key] = place(n.parentElement);
    }
  }
  const attrs = [];
  for (const el of document.body.querySelectorAll('[placeholder],[title],[aria-label],[alt],[data-tooltip],input[type="button"],input[type="submit"]')) {
    for (const name of ['placeholder', 'title', 'aria-label', 'alt', 'data-tooltip']) {
      const v = el.getAttribute(name);
      if (v && v.trim()) attrs.push(v);
    }
    if (el.tagName === 'INPUT' && (el.type === 'button' || el.type === 'submit') && el.value) attrs.push(el.value);
  }
  for (const el of document.body.querySelectorAll('textarea, input:not([type]), input[type="text"]')) {
    if (el.value && el.value.trim()) attrs.push(el.value);
  }
  if (document.title) attrs.push(document.title);
  return { nodes, attrs, where, text: document.body.innerText };
}

// What the layout takes from a user at the window's size: a column whose
// heading shows while a row's cell under it is hidden, and a document
// number, an amount or a date broken over two lines.
function readLayout() {
  const faults = [];
  const shown = (el) => {
    const b = el.getBoundingClientRect();
    return b.width > 0 && b.height > 0 && getComputedStyle(el).visibility !== 'hidden';
  };
  const text = (el) => el.textContent.replace(/\s+/g, ' ').trim();
  const grids = [];
  for (const table of document.querySelectorAll('table')) {
    const head = table.querySelector('thead tr');
    if (head) grids.push([Array.from(head.children), Array.from(table.querySelectorAll('tbody tr')).map((r) => Array.from(r.children))]);
  }
  for (const head of document.querySelectorAll('.inv-row-head')) {
    const rows = Array.from(head.parentElement.querySelectorAll('.inv-row[id]')).map((r) => Array.from(r.children));
    grids.push([Array.from(head.children), rows]);
  }
  for (const [heads, rows] of grids) {
    if (!heads.length || !shown(heads[0])) continue;
    for (const cells of rows) {
      if (cells.length !== heads.length || cells.some((c) => c.colSpan > 1)) continue;
      heads.forEach((h, i) => {
        if (text(h) && shown(h) && text(cells[i]) && !shown(cells[i])) faults.push(`the cell under "${text(h)}" is hidden ("${text(cells[i]).slice(0, 40)}")`);
      });
    }
  }
  const WHOLE = /\b(?:[A-Z]{1,4}-)?20\d\d-\d{3,6}\b|(?:CHF|EUR)\s?[−-]?\d{1,3}(?:[’']\d{3})*\.\d{2}|\b\d{1,2}\.\d{1,2}\.\d{4}\b|\b\d{1,2}\.? \p{L}{3,9}\.? \d{4}\b/gu;
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    const el = n.parentElement;
    if (!el || el.closest('script, style, textarea, select, [hidden]')) continue;
    for (const m of n.textContent.matchAll(WHOLE)) {
      const range = document.createRange();
      range.setStart(n, m.index);
      range.setEnd(n, m.index + m[0].length);
      const tops = new Set(Array.from(range.getClientRects()).filter((r) => r.width > 0).map((r) => Math.round(r.top)));
      if (tops.size > 1) faults.push(`"${m[0]}" broken over ${tops.size} lines in ${el.tagName.toLowerCase()}${el.className ? '.' + String(el.className).split(' ')[0] : ''}`);
    }
  }
  return faults;
}

// The form fields a screen reader finds no name for: a field is named by a
// <label> (wrapping it or pointing to it), aria-label or aria-labelledby.
// Fields that are not drawn (a closed fold-out, a file input behind its
// button) are read once they show.
function unnamedFields() {
  const out = [];
  const text = (el) => (el ? el.textContent.replace(/\s+/g, ' ').trim() : '');
  for (const el of document.querySelectorAll('input, select, textarea')) {
    if (el.type === 'hidden' || el.closest('[aria-hidden="true"]') || el.getClientRects().length === 0) continue;
    const byLabel = Array.from(el.labels || []).some((l) => text(l));
    const byAria = (el.getAttribute('aria-label') || '').trim() !== '';
    const byRef = (el.getAttribute('aria-labelledby') || '').split(/\s+/).filter(Boolean).some((id) => text(document.getElementById(id)));
    if (byLabel || byAria || byRef) continue;
    const where = el.id ? '#' + el.id : el.name ? `[name="${el.name}"]` : el.className ? '.' + String(el.className).split(' ')[0] : '';
    out.push(`${el.tagName.toLowerCase()}${el.type && el.tagName === 'INPUT' ? '[' + el.type + ']' : ''}${where} has no accessible name`);
  }
  return out;
}

// The smallest window the program allows and a large one.
const SIZES = [{ width: 880, height: 600 }, { width: 1600, height: 1000 }];

const norm = (s) => String(s).replace(/\s+/g, ' ').trim();
const letters = (s) => (s.match(/\p{L}/gu) || []).length;
const PLACEHOLDER = /\{[^{}\s]+\}/g;
// A placeholder left on a screen (a JSON object shown as text is none).
const LEFT_PLACEHOLDER = /\{[A-Za-z_][A-Za-z0-9_]*\}/g;
const escapeRe = (s) => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

// What betrays a text of another language on a screen of `lang`: every
// value of another language's table that differs from the shown
// language's text of its key and is no text of the shown language at all,
// with enough letters to mean something, indexed by its longest word.
function foreignIndex(tables, lang) {
  const own = new Set();
  for (const v of Object.values(tables[lang])) {
    for (const s of Array.isArray(v) ? v : [v]) own.add(norm(s));
  }
  const languageNames = new Set(LANGS.map((l) => norm(tables[l]['lang.name'])));
  const index = new Map();
  for (const other of LANGS) {
    if (other === lang) continue;
    for (const [key, value] of Object.entries(tables[other])) {
      if (typeof value !== 'string') continue;
      const v = norm(value);
      const mine = tables[lang][key];
      if (typeof mine === 'string' && norm(mine) === v) continue;
      if (own.has(v) || languageNames.has(v)) continue;
      const literal = v.replace(PLACEHOLDER, ' ');
      if (letters(literal) < 4) continue;
      const words = literal.split(/[^\p{L}\p{N}'’-]+/u).filter((w) => letters(w) >= 3);
      if (words.length === 0) continue;
      const anchor = words.reduce((a, b) => (b.length > a.length ? b : a)).toLowerCase();
      const entry = { key, other, value: v };
      if (PLACEHOLDER.test(v)) {
        PLACEHOLDER.lastIndex = 0;
        // Too little text around the placeholders matches anything.
        if (letters(literal) < 8) continue;
        // {n} stands for a count or a number, a word holding a digit; any
        // other placeholder for any text.
        const holes = v.match(PLACEHOLDER).map((p) => (p === '{n}' ? '\\S*\\d\\S*' : '.+?'));
        const parts = v.split(PLACEHOLDER).map(escapeRe);
        entry.re = new RegExp('^' + parts.map((part, i) => part + (i < holes.length ? holes[i] : '')).join('') + '$', 'u');
      } else {
        // A text of several words also counts inside a longer one.
        entry.inside = words.length >= 2 && letters(v) >= 10;
      }
      if (!index.has(anchor)) index.set(anchor, []);
      index.get(anchor).push(entry);
    }
  }
  return index;
}

const insideWords = (text, part) => {
  let at = text.indexOf(part);
  while (at >= 0) {
    const before = at === 0 ? '' : text[at - 1];
    const afterCh = text[at + part.length] || '';
    if (!/[\p{L}\p{N}]/u.test(before) && !/[\p{L}\p{N}]/u.test(afterCh)) return true;
    at = text.indexOf(part, at + 1);
  }
  return false;
};

// The faults of one screen, as readable lines.
//   allowPlaceholders: placeholders a screen shows on purpose (the
//   templates the user edits);
//   data: texts of the user's data that the screen shows (a file's column
//   names, the accounts of the official patriziato chart).
function screenFaults(seen, { keys, index }, { allowPlaceholders = [], data = [] } = {}) {
  const faults = new Set();
  const all = [seen.text, ...seen.attrs];
  for (const text of all) {
    for (const m of text.matchAll(/[A-Za-z_][A-Za-z0-9_]*(?:\.[A-Za-z0-9_]+)+/g)) {
      if (keys.has(m[0])) faults.add(`key name "${m[0]}"`);
      else if (/^[a-z][a-z0-9]*\.[a-z0-9]+_[a-z0-9_]+$/.test(m[0])) faults.add(`key-like "${m[0]}"`);
    }
    for (const m of text.matchAll(/\b(?:save_quota_failed|save_encrypt_failed)\b/g)) faults.add(`key name "${m[0]}"`);
    for (const m of text.matchAll(LEFT_PLACEHOLDER)) {
      if (!allowPlaceholders.includes(m[0])) faults.add(`placeholder ${m[0]} left in "${norm(text).slice(0, 80)}"`);
    }
  }
  const ignore = new Set(data.map(norm));
  const fragments = new Set([...seen.nodes, ...seen.text.split('\n'), ...seen.attrs].map(norm).filter((f) => f && !ignore.has(f)));
  for (const f of fragments) {
    const words = new Set(f.split(/[^\p{L}\p{N}'’-]+/u).filter((w) => letters(w) >= 3).map((w) => w.toLowerCase()));
    for (const w of words) {
      for (const e of index.get(w) || []) {
        const hit = e.re ? e.re.test(f) : (f === e.value || (e.inside && insideWords(f, e.value)));
        if (hit) faults.add(`${e.other} text of ${e.key} "${e.value}" in "${f.slice(0, 100)}"${seen.where[f] ? ' at ' + seen.where[f] : ''}`);
      }
    }
  }
  return [...faults];
}

// ---- the walk

// Lets the page finish what a step started: its promises, the next frame
// and the late module loads.
async function settle(page) {
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 30))));
}

async function open(vault, lang, hash = '') {
  const opened = await openPage(browser, { viewport: SIZES[1] });
  const { page } = opened;
  const dialogs = [];
  page.on('dialog', (d) => { dialogs.push(d.message()); d.dismiss().catch(() => {}); });
  await page.addInitScript(([v, l]) => {
    if (!sessionStorage.getItem('seeded')) {
      if (v) localStorage.setItem('tarnel-v2', JSON.stringify(v));
      localStorage.setItem('tarnel-v2:lang', l);
      localStorage.setItem('tarnel-v2:lastBackup', String(Date.now()));
      sessionStorage.setItem('seeded', '1');
    }
    window.__modulesReady = new Promise((r) => document.addEventListener('tarnel:modules-ready', () => r(true), { once: true }));
  }, [vault, lang]);
  // A busy machine can take long to load the page; started() waits for it.
  await page.goto(`${TEST_ORIGIN}/index.html${hash}`, { waitUntil: "commit", timeout: 60000 });
  return { ...opened, dialogs };
}

async function started(page) {
  await page.evaluate(() => window.__modulesReady);
  await page.waitForFunction(() => typeof _startLoaded !== 'undefined' && _startLoaded && !document.querySelector('#app .tn-splash')
    && window.Tarnel && window.Tarnel.Accounting && window.Tarnel.Services && window.Tarnel.Mca2);
  await settle(page);
}

// A walker over one page: each step acts, then the screen is read and
// its faults are kept under the step's name.
// The wordmark's own words.
const BRAND = ['Tarnel', 'BETA', 'BY BRUMHOLLOW', 'by Brumhollow'];

function walker(page, lang, checks, always = { data: BRAND }) {
  const faults = [];
  const screens = [];
  const look = async (name, options) => {
    await settle(page);
    const seen = await page.evaluate(readScreen);
    screens.push(name);
    const data = [...(always.data || []), ...((options && options.data) || [])];
    for (const f of screenFaults(seen, checks, { ...options, data })) faults.push(`${lang} ${name}: ${f}`);
    for (const f of await page.evaluate(unnamedFields)) faults.push(`${lang} ${name}: ${f}`);
    for (const size of SIZES) {
      await page.setViewportSize(size);
      await settle(page);
      for (const f of await page.evaluate(readLayout)) faults.push(`${lang} ${name} at ${size.width}: ${f}`);
    }
  };
  const step = async (name, fn, arg, options) => {
    await page.evaluate(fn, arg);
    await look(name, options);
  };
  const shot = async (name, fullPage = false) => {
    for (const size of SIZES) {
      await page.setViewportSize(size);
      await settle(page);
      await page.screenshot({ path: join(SCREENS, `i18n-${lang}-${name}-${size.width}.png`), fullPage });
    }
  };
  return { faults, screens, look, step, shot };
}

async function tablesOf(page) {
  return page.evaluate(() => {
    const out = {};
    for (const code of i18nLangCodes()) out[code] = I18N[code];
    return out;
  });
}

function checksFor(tables, lang) {
  const keys = new Set();
  for (const l of LANGS) for (const k of Object.keys(tables[l])) keys.add(k);
  return { keys, index: foreignIndex(tables, lang) };
}

// The placeholders of the templates that the Preferences let the user
// edit (the e-mail templates name theirs in each language's words).
function emailWords(tables) {
  const out = new Set();
  for (const l of LANGS) {
    for (const key of ['email.subject_tpl', 'email.body_tpl', 'prefs.email_hint', 'prefs.rem_text_ph', 'rem.body_l1', 'rem.body_l2',
      'rem.body_l3', 'rem.body_outro']) {
      for (const m of String(tables[l][key] || '').matchAll(PLACEHOLDER)) out.add(m[0]);
    }
  }
  return [...out];
}

// First run, the welcome choice, the tour and the empty screens.
async function walkFirstRun(lang) {
  const { page, problems, context } = await open(null, lang);
  await started(page);
  const tables = await tablesOf(page);
  const w = walker(page, lang, checksFor(tables, lang));
  await w.look('setup');
  await w.step('welcome choice', () => { completeSetup(); });
  const steps = await page.evaluate(() => TUTORIAL_STEPS.length);
  await w.step('tour 1', () => { welcomeChoiceTour(); });
  for (let i = 2; i <= steps; i++) await w.step(`tour ${i}`, () => { tutorialNext(); });
  await w.step('tour end', () => { tutorialNext(); });
  await w.step('tour skipped', () => { if (state._tutorial) tutorialSkip(); goto('invoices'); });
  await w.step('welcome onboarding', () => { state.config.tutorialDismissed = true; state.config.welcomeDismissed = false; goto('invoices'); });
  await w.step('empty clients', () => { goto('clients'); });
  await w.step('empty stats', () => { goto('stats'); });
  await w.step('empty services', () => { goto('services'); });
  await w.step('books without chart', () => { goto('accounting'); });
  for (const tab of ['iva', 'giornale', 'bilancio', 'ce', 'schede', 'migrazione']) {
    await w.step(`books without chart ${tab}`, (x) => { setAccTab(x); }, tab);
  }
  await w.step('settings profile empty', () => { goto('settings'); setSettingsTab('profile'); });
  await w.step('backup banner', () => { state.config.lastBackupTs = 0; localStorage.removeItem('tarnel-v2:lastBackup'); state.clients = [{ id: 'x', name: 'Alfa Beta' }]; goto('invoices'); });
  assert.deepEqual(problems, [], lang);
  await context.close();
  return w;
}

// The full vault of a small business: every view, tab and dialog.
async function walkBusiness(lang) {
  const { page, problems, context, dialogs } = await open(pmiVault(lang), lang);
  await started(page);
  const tables = await tablesOf(page);
  const checks = checksFor(tables, lang);
  const w = walker(page, lang, checks);

  // The invoices: the list with each filter, a search without a hit, the
  // selection bar.
  await w.look('invoice list');
  await w.shot('invoices');
  for (const f of ['open', 'overdue', 'paid', 'to_remind', 'invoices', 'credit', 'templates', 'all']) {
    await w.step(`invoice list ${f}`, (x) => { setFilter(x); }, f);
  }
  await w.step('invoice search without hit', () => { onInvoiceSearch('zzzz'); });
  await page.waitForTimeout(400);
  await w.look('invoice search without hit, drawn');
  await w.step('invoice selection', () => { clearInvoiceSearch(); toggleInvoiceSelection('i1'); toggleInvoiceSelection('i2'); });
  await w.step('mark paid question', () => { markSelectedPaid(); });
  await w.step('selection cleared', () => { closeModal(); state._confirm = null; clearInvoiceSelection(); render(); });

  // A reminder through the page's own action: its question, then the detail.
  await w.step('reminder created', () => { createReminder('i1'); });
  await w.step('second reminder', () => { state._confirm = null; createReminder('i1'); });
  await w.step('reminders of the list', () => { state._confirm = null; goto('invoices'); });

  // Each document's detail, its menu, its questions.
  for (const id of ['i1', 'i2', 'i3', 'i4', 'i5', 'n1', 'i6']) {
    await w.step(`invoice detail ${id}`, (x) => { openInvoice(x); }, id);
  }
  await page.waitForTimeout(300);
  await w.step('invoice detail menu', () => { openInvoice('i4'); });
  await page.click('.inv-more-btn, [onclick^="toggleInvoiceMoreMenu"]').catch(() => {});
  await w.look('invoice detail more menu');
  await w.step('delete question', () => { askDeleteInvoice('i4'); });
  await w.step('back to the detail', () => { closeModal(); state._confirm = null; openInvoice('i1'); });
  await w.shot('invoice-detail', true);
  await w.step('reminder detail', () => {
    const inv = state.invoices.find((i) => i.id === 'i1');
    openReminder('i1', inv.reminders[0].id);
  });
  await w.step('reminder detail level 2', () => {
    const inv = state.invoices.find((i) => i.id === 'i1');
    openReminder('i1', inv.reminders[inv.reminders.length - 1].id);
  });
  await w.step('no-account detail', () => { state.config.iban = ''; openInvoice('i4'); });
  await page.waitForTimeout(300);
  await w.look('no-account detail, drawn');
  await w.step('profile restored', () => { state.config.iban = 'CH9300762011623852957'; render(); });

  // The form: new invoice, the service picker, a credit note, an edit.
  await w.step('invoice form new', () => { newInvoice(); });
  await w.step('service picker', () => { openServicePicker(); });
  await w.step('invoice form credit note', () => { closeServicePicker(); newCreditNote('i4'); });
  await w.step('invoice form edit', () => { editInvoice('i4'); });
  await w.step('invoice form invalid', () => { newInvoice(); state.draftInvoice.clientId = ''; const f = document.querySelector('#inv-form, form'); if (f && f.requestSubmit) f.requestSubmit(); });
  await w.step('leave the form', () => { state._draftDirty = false; state._confirm = null; goto('invoices'); });

  // Clients: the list, a detail, the form, the import and the export.
  await w.step('client list', () => { goto('clients'); });
  await w.step('client search without hit', () => { onClientSearch('zzzz'); });
  await page.waitForTimeout(400);
  await w.look('client search without hit, drawn');
  await w.step('client detail', () => { clearClientSearch(); openClient('c1'); });
  await w.step('client detail without documents', () => { openClient('c2'); });
  await w.step('client form new', () => { newClient(); });
  await w.step('client form edit', () => { editClient('c1'); });
  await w.step('client delete question', () => { cancelClient(); askDeleteClient('c3'); });
  await w.step('client import', () => { closeModal(); state._confirm = null; startClientImport(); });
  const chooser = page.waitForEvent('filechooser');
  await page.evaluate(() => document.getElementById('imp-file').click());
  await (await chooser).setFiles(join(FIXTURES, 'contacts/utf8-bom.csv'));
  await page.waitForTimeout(300);
  // The file's own column names are its data.
  const columns = { data: ['Ragione sociale', 'Contatto', 'E-Mail', 'Tel.', 'NPA', 'Località', 'Paese', 'Lingua'] };
  await w.look('client import mapping', columns);
  await w.step('client import preview', () => { onImportConfirmMapping(); }, undefined, columns);
  await w.step('client export', () => { startClientExport(); });
  await w.step('client export no selection', () => { exportSelectNone(); });

  // Statistics and the catalogue.
  await w.step('stats', () => { goto('stats'); });
  await w.step('stats by year', () => { state._statsGran = 'year'; render(); });
  await w.step('services', () => { goto('services'); });
  await w.step('service form new', () => { openServiceForm(null); });
  await w.step('service form edit', () => { closeServiceForm(); openServiceForm('s1'); });
  await w.step('service delete question', () => { closeServiceForm(); askDeleteService('s1'); });
  await w.step('services again', () => { closeModal(); state._confirm = null; goto('services'); });
  const svcChooser = page.waitForEvent('filechooser');
  await page.evaluate(() => startServiceImport());
  await (await svcChooser).setFiles(join(work, 'servizi.csv'));
  await page.waitForSelector('.svc-import-modal, [data-modal="svc-import"], .modal-bg', { timeout: 5000 }).catch(() => {});
  const svcColumns = { data: ['Nome', 'Prezzo', 'IVA', 'Unità'] };
  await w.look('service import mapping', svcColumns);
  await w.step('service import result', () => { confirmServiceImport(); }, undefined, svcColumns);
  await w.step('service import closed', () => { cancelServiceImport(); goto('services'); });

  // The bank statement from the invoice list.
  await w.step('invoices for the statement', () => { goto('invoices'); });
  const camt = page.waitForEvent('filechooser');
  await page.evaluate(() => openCamtPicker());
  await (await camt).setFiles(join(FIXTURES, 'camt/reconcile.xml'));
  await page.waitForSelector('[data-modal="camt"]', { timeout: 5000 }).catch(() => {});
  await w.look('bank statement');
  await w.step('bank statement closed', () => { closeCamtModal(); });

  // The books: every tab, the forms, the documents.
  await w.step('books', () => { goto('accounting'); });
  for (const tab of ['iva', 'piano', 'giornale', 'bilancio', 'ce', 'schede', 'migrazione']) {
    await w.step(`books ${tab}`, (x) => { setAccTab(x); }, tab);
  }
  await w.step('books bexio', () => { setAccTab('migrazione'); accBexioOpen(); });
  await w.step('books entry form', () => { accBexioClose(); setAccTab('giornale'); accNewEntry(); });
  await w.step('books expense form', () => { _accEntryCancel(); accNewSpesa(); });
  await w.step('books openings draft', () => { _accSpesaCancel(); setAccTab('piano'); accDraftOpening('1000', '700'); });
  await w.step('books unbalanced openings', () => { accSaveOpenings(); });
  await w.step('books disable question', () => { state._confirm = null; accCancelOpenings(); accDisableAccounting(); });
  await w.step('books iva', () => { closeModal(); state._confirm = null; setAccTab('iva'); });
  await w.shot('books', true);

  // Settings: every tab and the forms they open.
  await w.step('settings', () => { goto('settings'); });
  for (const tab of ['profile', 'prefs', 'security', 'backup', 'verify', 'help', 'about']) {
    await w.step(`settings ${tab}`, (x) => { setSettingsTab(x); }, tab, tab === 'prefs' ? { allowPlaceholders: emailWords(tables) } : undefined);
  }
  // The postal layout's fine adjustment, folded away until opened.
  await w.step('settings postal offsets', () => {
    setSettingsTab('profile');
    const adjust = document.getElementById('cfg-postal-adjust');
    adjust.hidden = false;
    adjust.open = true;
  });
  await w.step('settings security create', () => { setSettingsTab('security'); setEncSetupMode('create'); });
  await w.step('settings profile unsaved', () => {
    setEncSetupMode(null);
    setSettingsTab('profile');
    const f = document.querySelector('#cfg-form [name="city"]');
    if (f) { f.value = 'Bellinzona'; f.dispatchEvent(new Event('input', { bubbles: true })); }
  });
  await w.step('settings leave unsaved', () => { setSettingsTab('prefs'); });
  await w.step('settings discard', () => { closeModal(); state._configDirty = false; setSettingsTab('profile'); });
  await w.shot('settings', true);

  // The sync section with a relay set, in each of its states.
  const sync = [
    ['key form', { isAvailable: false, isEnabled: false, isPrimary: false }],
    ['off', { isAvailable: true, isEnabled: false, isPrimary: false }],
    ['primary', { isAvailable: true, isEnabled: true, isPrimary: true, conflicts: true }],
    ['secondary', { isAvailable: true, isEnabled: true, isPrimary: false }],
  ];
  for (const [name, s] of sync) {
    await w.step(`sync ${name}`, (x) => {
      window.Tarnel.Sync = { ...window.Tarnel.Sync, isConfigured: () => true, isAvailable: () => x.isAvailable,
        isEnabled: () => x.isEnabled, isPrimary: () => x.isPrimary, status: () => 'idle' };
      state._syncConflicts = x.conflicts ? [{ id: 'a' }] : null;
      state.settingsTab = 'security';
      goto('settings');
    }, s);
  }
  await w.step('settings profile on a secondary', () => { setSettingsTab('profile'); });

  // The banners and the dialogs over every screen.
  await w.step('save failed', () => { state._syncConflicts = null; window.Tarnel.Sync = { ...window.Tarnel.Sync, isConfigured: () => false, isEnabled: () => false, isPrimary: () => true }; state._saveFailed = true; goto('invoices'); });
  await w.step('external change', () => { state._saveFailed = false; state._externalChange = true; render(); });
  await w.step('update offered', () => {
    state._externalChange = false;
    window.__TARNEL_VERSION__ = '1.0.48-beta';
    state._pendingUpdate = { status: 'available', version: '1.0.49', body: '', update: { version: '1.0.49', downloadAndInstall: async () => {} } };
    state._showUpdateModal = true;
    render();
  });
  await w.step('recovery key shown', () => { state._showUpdateModal = false; state._pendingUpdate = null; state._showRecoveryKey = 'ABCD-EFGH-IJKL-MNOP'; render(); });
  await w.step('new password asked', () => { state._showRecoveryKey = null; state._forcePasswordReset = true; render(); });
  await w.step('damaged data', () => { state._forcePasswordReset = false; state._corruptDataDetected = true; render(); });
  await w.step('render failure', () => { state._corruptDataDetected = false; document.getElementById('app').innerHTML = _renderFailureScreen(new Error('x')); });

  // The lock screen and its steps.
  await w.step('lock screen', () => { state.locked = true; render(); });
  for (const n of [1, 2, 3]) await w.step(`lock screen step ${n}`, (x) => { setLockResetStep(x); }, n);
  await w.step('unlocked', () => { setLockResetStep(0); state.locked = false; render(); });

  // The printed documents, drawn on the page as the print window draws them.
  const documents = await page.evaluate((y) => {
    const out = [];
    const put = (name, html) => out.push([name, html]);
    for (const id of ['i1', 'i4', 'i5', 'n1']) {
      const inv = state.invoices.find((i) => i.id === id);
      const client = invoiceClient(inv);
      put('document ' + id, renderPrintInvoice(inv, client, calcInvoice(inv, state.config), state.config));
    }
    const inv = state.invoices.find((i) => i.id === 'i1');
    for (const rem of inv.reminders) {
      const client = invoiceClient(inv);
      const payload = buildQRBillPayload(_reminderQRInvoice(inv, rem), state.config, client);
      put('reminder letter ' + rem.level, renderPrintReminder(inv, client, rem, reminderAmountDue(inv, rem), payload,
        '#0e0e0c', reminderBodyText(inv, client, rem)));
    }
    put('vat document', buildAccountingDocumentHTML(y, 0));
    put('balance sheet document', buildBilancioDocumentHTML(y));
    put('income statement document', buildCEDocumentHTML(y));
    return out;
  }, YEAR);
  for (const [name, html] of documents) {
    await w.step(name, (h) => { document.getElementById('app').innerHTML = `<div class="print-page">${h}</div>`; }, html);
  }
  await page.evaluate(() => render());
  assert.deepEqual(dialogs, [], lang);
  assert.deepEqual(problems, [], lang);
  await context.close();
  return w;
}

// The patriziato's books: its tabs, documents and budget.
async function walkPatriziato(lang) {
  const { page, problems, context } = await open(patriziatoVault(), lang);
  await started(page);
  const w = walker(page, lang, checksFor(await tablesOf(page), lang), { data: [...BRAND, ...mca2Names] });
  await w.step('patriziato books', () => { goto('accounting'); });
  for (const tab of ['giornale', 'piano', 'consuntivo', 'preventivo', 'schede', 'migrazione']) {
    await w.step(`patriziato ${tab}`, (x) => { setAccTab(x); }, tab);
  }
  await w.step('patriziato budget edited', () => { setAccTab('preventivo'); mcaBudgetField('3000', '9900'); render(); });
  await w.step('patriziato year switch question', () => { mcaBudgetYearChange(String(new Date().getFullYear() - 1)); });
  const documents = await page.evaluate((y) => {
    state._confirm = null;
    return [['consuntivo', y], ['preventivo', y], ['giornale', y], ['scheda', '1002']].map(([kind, sub]) => {
      let html = '';
      try {
        html = buildMcaDocumentHTML(kind, sub, null);
      } catch (e) {
        html = 'failed: ' + e.message;
      }
      return [kind, html];
    });
  }, String(YEAR));
  for (const [name, html] of documents) {
    await w.step(`patriziato document ${name}`, (h) => { document.getElementById('app').innerHTML = `<div class="print-page">${h}</div>`; }, html);
  }
  assert.deepEqual(problems, [], lang);
  await context.close();
  return w;
}

// The print-preview window of an invoice: its toolbar and the document.
async function walkPrintPreview(lang) {
  const { page, problems, context } = await open(pmiVault(lang), lang, '#print-preview/invoice/i4');
  await page.waitForSelector('.pp-toolbar', { timeout: 60000 });
  const tables = await tablesOf(page);
  const w = walker(page, lang, checksFor(tables, lang));
  await w.look('print preview');
  await w.shot('print-preview');
  await page.evaluate(() => {
    const host = document.getElementById('_pp_render_host');
    if (host) host.style.display = 'block';
  });
  await w.look('print preview document');
  assert.deepEqual(problems.filter((p) => !/favicon/.test(p)), [], lang);
  await context.close();
  return w;
}

// ---- markup in the user's data

// A name that is markup and carries an ampersand: every screen shows it
// as the text it is, the ampersand once (a toast is text by itself).
const MARKUP = '<b>Rossi & Figli</b>';

// The tests of one file: the walk of each language in `langs`, and with
// `markup` the check of a client named as markup.
export function walkTests({ langs = [], markup = false }) {
  before(async () => {
    work = mkdtempSync(join(tmpdir(), 'tarnel-i18n-walk-'));
    const file = join(work, 'mca2-piano.mjs');
    writeFileSync(file, assembleModule('mca2-piano'));
    const piano = (await import(pathToFileURL(file).href)).default;
    mca2Chart = piano.mca2Accounts().map((a) => ({ number: a.number, name: a.name, mca2: true, id: 'acct-' + a.number }));
    // The groups and accounts of the official chart keep their names in
    // every language.
    mca2Names = readFileSync(join(FIXTURES, '../../data/mca2-chart-names.csv'), 'utf8').split('\n').slice(1)
      .map((row) => (row.match(/^[^,]*,[^,]*,("(?:[^"]|"")*"|[^,]*)/) || [])[1]).filter(Boolean)
      .map((name) => (name.startsWith('"') ? name.slice(1, -1).replace(/""/g, '"') : name));
    // A catalogue file for the import's mapping and a contacts file.
    writeFileSync(join(work, 'servizi.csv'), 'Nome;Prezzo;IVA;Unità\nRilievo topografico;950;8.1;pz\nPerizia fondiaria;1200;8.1;h\n');
    browser = await launchBrowser();
    mkdirSync(SCREENS, { recursive: true });
  });
  after(async () => {
    await browser?.close();
    if (work) rmSync(work, { recursive: true, force: true });
  });

  for (const lang of langs) {
    test(`every screen in ${lang} shows no key, no placeholder and no text of another language`, async () => {
      const list = join(SCREENS, `i18n-${lang}-faults.txt`);
      rmSync(list, { force: true });
      const walks = [await walkFirstRun(lang), await walkBusiness(lang), await walkPatriziato(lang), await walkPrintPreview(lang)];
      const faults = walks.flatMap((w) => w.faults);
      const screens = walks.flatMap((w) => w.screens);
      assert.ok(screens.length > 100, `${lang}: ${screens.length} screens read`);
      if (faults.length) writeFileSync(list, faults.join('\n') + '\n');
      assert.deepEqual(faults, [], `${faults.length} faults, listed in i18n-${lang}-faults.txt`);
    });
  }

  if (!markup) return;

  // A language of the tables that no file walks would go unread.
  test('every language of the tables has a walk of its own', () => {
    const here = dirname(fileURLToPath(import.meta.url));
    const missing = LANGS.filter((l) => !existsSync(join(here, `i18n-walk-${l}.test.mjs`)));
    assert.deepEqual(missing, []);
  });

  test('a client named as markup is shown as text, its ampersand once, on every screen that names it', async () => {
    const vault = pmiVault('it');
    vault.clients = [{ ...CLIENTS[0], name: MARKUP, contactPerson: 'Anna & <i>Bruno</i>' }, CLIENTS[1], { ...CLIENTS[2], name: MARKUP + ' Ticino' }];
    vault.services = [{ ...SERVICES[0], name: 'Rilievo & <i>misura</i>' }];
    const { page, problems, context } = await open(vault, 'it');
    await started(page);
    const seen = [];
    // The screen's text holds the name as typed, no element was made of it
    // and no entity shows.
    const check = async (name) => {
      await settle(page);
      const r = await page.evaluate((m) => {
        const text = document.body.innerText;
        return {
          shown: text.includes(m),
          made: [...document.querySelectorAll('#app b, #app i, #modal-root b, #toast b')].some((el) => /Rossi|Bruno|misura/.test(el.textContent)),
          entity: /&(amp|lt|gt|quot|#\d+);/.test(text),
        };
      }, name === 'service picker' ? 'Rilievo & <i>misura</i>' : MARKUP);
      seen.push([name, r]);
    };
    await page.evaluate(() => goto('invoices'));
    await check('invoice list');
    await page.evaluate(() => openInvoice('i1'));
    await check('invoice detail');
    await page.evaluate(() => createReminder('i1'));
    await page.evaluate(() => { closeConfirmModal(); const inv = state.invoices.find((i) => i.id === 'i1'); openReminder('i1', inv.reminders[0].id); });
    await check('reminder detail');
    await page.evaluate(() => { newInvoice(); state.draftInvoice.clientId = 'c1'; render(); });
    await check('invoice form');
    await page.evaluate(() => openServicePicker());
    await check('service picker');
    await page.evaluate(() => { closeServicePicker(); state._draftDirty = false; goto('clients'); });
    await check('client list');
    await page.evaluate(() => openClient('c1'));
    await check('client detail');
    // A new client of the same name: the question names the one there is.
    await page.evaluate(() => newClient());
    await page.fill('#client-form [name="name"]', MARKUP);
    await page.evaluate(() => onSubmitClient(null));
    await check('duplicate question');
    await page.evaluate(() => { closeModal(); cancelClient(); goto('stats'); });
    await check('statistics');
    const documents = await page.evaluate(() => {
      const inv = state.invoices.find((i) => i.id === 'i1');
      const client = invoiceClient(inv);
      const rem = inv.reminders[0];
      return [
        ['invoice document', renderPrintInvoice(inv, client, calcInvoice(inv, state.config), state.config)],
        ['vat document', buildAccountingDocumentHTML(new Date().getFullYear(), 0)],
        ['reminder letter', renderPrintReminder(inv, client, rem, reminderAmountDue(inv, rem),
          buildQRBillPayload(_reminderQRInvoice(inv, rem), state.config, client), '#0e0e0c', reminderBodyText(inv, client, rem))],
      ];
    });
    for (const [name, html] of documents) {
      await page.evaluate((h) => { document.getElementById('app').innerHTML = h; }, html);
      await check(name);
    }
    // A contact list whose file name is markup: the import names the file.
    await page.evaluate(() => { render(); goto('clients'); startClientImport(); });
    mkdirSync(join(work, 'names'), { recursive: true });
    const file = join(work, 'names', MARKUP.replace(/\//g, '') + '.csv');
    writeFileSync(file, readFileSync(join(FIXTURES, 'contacts/utf8-bom.csv')));
    const chooser = page.waitForEvent('filechooser');
    await page.evaluate(() => document.getElementById('imp-file').click());
    await (await chooser).setFiles(file);
    await page.waitForSelector('.xfer-file');
    const fileLine = await page.evaluate(() => ({ text: document.querySelector('.xfer-file').innerText, made: document.querySelectorAll('.xfer-file b').length }));
    assert.ok(fileLine.text.includes('<b>Rossi & Figli<b>.csv'), fileLine.text);
    assert.equal(fileLine.made, 0);

    const wrong = seen.filter(([, r]) => !r.shown || r.made || r.entity);
    assert.deepEqual(wrong, []);
    assert.deepEqual(problems, []);
    await context.close();
  });
}
