// Translation: every text of the interface and of printed documents is
// looked up by key in I18N (the string tables, defined just before this
// file). Italian is the default and the fallback.

import { _pageRender, registerPageHooks } from '../core/page-calls.js';
import { state } from '../core/state.js';
import { saveState } from '../core/vault-save.js';
import { _vaultKey, storage } from '../core/vault-storage.js';
import { I18N } from 'generated:i18n-tables';

// The document language forced for the time of one printed render, or null.
export let _pdfOverrideLang = null;

// Runs fn with the document language forced to lang and puts the one before
// back afterwards, also when fn throws; returns what fn returns.
export function withDocumentLang(lang, fn) {
  const previous = _pdfOverrideLang;
  _pdfOverrideLang = lang;
  try {
    return fn();
  } finally {
    _pdfOverrideLang = previous;
  }
}

function _i18nLang() {
  return _pdfOverrideLang || (state && state.lang) || 'it';
}

function _i18nEntry(lang, key) {
  const table = I18N[lang];
  if (!table || !Object.prototype.hasOwnProperty.call(table, key)) return undefined;
  const v = table[key];
  return v === '' || v === null ? undefined : v;
}

// Literal replacement of every {name}: no pattern syntax, so a value such
// as "CHF $& 5" is inserted as it stands.
function _i18nFill(text, vars) {
  if (!vars || typeof text !== 'string') return text;
  let out = text;
  for (const name of Object.keys(vars)) {
    out = out.split('{' + name + '}').join(String(vars[name]));
  }
  return out;
}

function _i18nLookup(lang, key, vars) {
  let text = _i18nEntry(lang, key);
  if (text === undefined) text = _i18nEntry('it', key);
  if (text === undefined) return String(key);
  return _i18nFill(text, vars);
}

// The text of `key` in the current language, placeholders filled
// (unescaped: callers escape the whole result before it enters markup).
export function t(key, vars) {
  return _i18nLookup(_i18nLang(), key, vars);
}

// The core translates through this (called by name, so it follows `t`).
registerPageHooks({ t: (key) => t(key) });

// The language of the QR-bill payment part: one of the program's five,
// else Italian.
export function qrLang() {
  const lang = _i18nLang();
  return ['it', 'de', 'fr', 'es', 'en'].includes(lang) ? lang : 'it';
}

export function tQR(key, vars) {
  return _i18nLookup(qrLang(), key, vars);
}

// `key` + "_one" for exactly one, else `key` + "_other"; the first {n} is
// the count.
export function pluralCount(n, key) {
  const text = t(key + (n === 1 ? '_one' : '_other'));
  return typeof text === 'string' ? text.replace('{n}', () => String(n)) : text;
}

// Merges a bundle of strings ({it, en, de, fr, es}) once; its flag stays
// on I18N, hidden from the list of languages.
export function mergeI18nDict(flag, bundle) {
  if (typeof I18N === 'undefined' || !I18N || I18N[flag]) return;
  if (bundle && typeof bundle === 'object') {
    for (const lang of Object.keys(I18N)) {
      const from = bundle[lang];
      if (!from || typeof from !== 'object' || !I18N[lang] || typeof I18N[lang] !== 'object') continue;
      Object.assign(I18N[lang], from);
    }
  }
  Object.defineProperty(I18N, flag, { value: true, enumerable: false, configurable: true, writable: true });
}

// The catalogue module's strings join last, once the module is loaded.
export function mergeTarnelModuleI18n() {
  const mod = window.Tarnel && window.Tarnel.Services;
  if (!mod || !mod.I18N) return false;
  if (I18N._svcMerged) return true;
  mergeI18nDict('_svcMerged', mod.I18N);
  return true;
}

export function i18nLangCodes() {
  return Object.keys(I18N).filter(
    (code) =>
      !code.startsWith('_') &&
      I18N[code] &&
      typeof I18N[code] === 'object' &&
      !Array.isArray(I18N[code]) &&
      Object.prototype.hasOwnProperty.call(I18N[code], 'lang.name'),
  );
}

export function changeLang(lang) {
  if (typeof lang !== 'string' || !Object.prototype.hasOwnProperty.call(I18N, lang) || lang.startsWith('_') || typeof I18N[lang] !== 'object') return;
  state.lang = lang;
  try {
    document.documentElement.lang = lang;
  } catch (_) {
    // No document to mark.
  }
  storage.set(_vaultKey('lang'), lang);
  try {
    _renameDefaultAccounts(lang);
  } catch (_) {
    // Account names are a convenience; the switch goes on.
  }
  if (state.config) saveState();
  _pageRender();
}

// Accounts of the default chart whose name is still one of the chart's own
// names follow the interface language; a name the user chose stays.
function _renameDefaultAccounts(lang) {
  if (state.config && state.config.accountingMode === 'patriziato') return;
  const acc = window.Tarnel && window.Tarnel.Accounting;
  const chart = acc && acc.DEFAULT_CHART;
  if (!Array.isArray(chart) || !Array.isArray(state.accounts)) return;
  const langs = ['it', 'en', 'de', 'fr', 'es'];
  const rows = new Map(chart.map((row) => [String(row.number), row]));
  for (const account of state.accounts) {
    const row = account && rows.get(String(account.number));
    if (!row || !row[lang] || row[lang] === account.name) continue;
    if (langs.some((l) => row[l] === account.name)) account.name = row[lang];
  }
}

mergeTarnelModuleI18n();
