// The client record's rules, free of markup: the duplicate rule that the
// editor and every import share, the list search and its letter groups,
// the figures of the cards and of the detail screen, the record a save of
// the editor writes and the delete guard.
//
// Client fields are text; `preferredLang`, `paymentDays` and `discount` are
// left out of the record when empty. A client may come from an import with
// any shape, so every reader here tolerates missing and odd fields.

import { round2 } from '../base/primitives.js';
import { _coreDateParts } from '../core/helpers.js';
import { normDiacritics } from '../shell/postal-codes.js';
import { calcInvoice } from '../money/totals.js';
import { getInvoiceStatus, invoiceSettlement, paymentBook } from '../money/settlement.js';
import { state } from '../core/state.js';

// The optional fields: absent from the record when the user leaves them
// empty.
const CLIENT_OPTIONAL_FIELDS = Object.freeze(['preferredLang', 'paymentDays', 'discount']);

// The text fields of the editor, in the order a record stores them.
const CLIENT_TEXT_FIELDS = Object.freeze(['name', 'contactPerson', 'vatNumber', 'street', 'number', 'zip', 'city', 'country', 'phone', 'email']);

function _clText(v) {
  return v === null || v === undefined ? '' : String(v);
}

// Lower-cased and trimmed: how the duplicate rule compares.
function _clKey(v) {
  return _clText(v).trim().toLowerCase();
}

function _clList(list) {
  return Array.isArray(list) ? list.filter((c) => c && typeof c === 'object') : [];
}

// ---- duplicate rule

// The digits of a phone number as the duplicate rule compares them: without
// an international "00" and without the leading 0 of a national number.
function _clPhoneDigits(v) {
  const text = _clText(v).trim();
  let digits = text.replace(/\D/g, '');
  if (text.startsWith('00')) digits = digits.slice(2);
  else if (!text.startsWith('+')) digits = digits.replace(/^0(?=[1-9])/, '');
  return digits;
}

// Whether two phone numbers are the same line: the same digits, or one
// written with its dial code and the other without it.
function _clSamePhone(a, b) {
  const x = _clPhoneDigits(a);
  const y = _clPhoneDigits(b);
  if (x === y) return true;
  return Math.min(x.length, y.length) >= 6 && (x.endsWith(y) || y.endsWith(x));
}

// Whether two records give contact data that tells them apart: both have an
// e-mail and the addresses differ, or both have a phone number and the
// numbers differ.
export function clientContactsDiffer(a, b) {
  const ea = _clKey(a && a.email);
  const eb = _clKey(b && b.email);
  if (ea !== '' && eb !== '' && ea !== eb) return true;
  const pa = _clText(a && a.phone).trim();
  const pb = _clText(b && b.phone).trim();
  return pa !== '' && pb !== '' && !_clSamePhone(pa, pb);
}

// The existing client with the candidate's name and place, ignoring case
// and surrounding blanks: postal codes decide when both sides have one, else
// towns when both have one, else only when neither side has a postal code
// nor a town. A name alone never matches a client that has a place the
// candidate lacks. `accept(client)` may refuse a client that passes.
function _clSameNameAndPlace(c, list, accept) {
  const name = _clKey(c.name);
  if (name === '') return null;
  const zip = _clKey(c.zip);
  const city = _clKey(c.city);
  for (const x of list) {
    if (_clKey(x.name) !== name) continue;
    const xZip = _clKey(x.zip);
    const xCity = _clKey(x.city);
    let same;
    if (zip !== '' && xZip !== '') same = zip === xZip;
    else if (city !== '' && xCity !== '') same = city === xCity;
    else same = zip === '' && xZip === '' && city === '' && xCity === '';
    if (same && accept(x)) return x;
  }
  return null;
}

// The existing client that the candidate most likely is, or null:
// { client, by: "email" | "name" }. The e-mail decides first, ignoring
// case; then the name and place. Two people of the same name and place
// whose e-mail addresses or phone numbers differ are two people: they
// match by name only when `options.contactsMayDiffer` says the user takes
// them for one.
export function importFindDuplicate(candidate, clients, options) {
  const c = candidate && typeof candidate === 'object' ? candidate : {};
  const list = _clList(clients);
  const email = _clKey(c.email);
  if (email !== '') {
    const hit = list.find((x) => _clKey(x.email) === email);
    if (hit) return { client: hit, by: 'email' };
  }
  const loose = Boolean(options && options.contactsMayDiffer);
  const hit = _clSameNameAndPlace(c, list, (x) => loose || !clientContactsDiffer(c, x));
  return hit ? { client: hit, by: 'name' } : null;
}

// The existing client with the candidate's name and place whose e-mail or
// phone tells it apart from the candidate (and which the duplicate rule
// therefore leaves alone), or null when the e-mail matches or no such
// client exists.
export function importNameTwin(candidate, clients) {
  const c = candidate && typeof candidate === 'object' ? candidate : {};
  const list = _clList(clients);
  if (importFindDuplicate(c, list)) return null;
  return _clSameNameAndPlace(c, list, (x) => clientContactsDiffer(c, x));
}

// ---- search

// Lower-cased, trimmed, accents folded.
function _clFold(v) {
  return normDiacritics(_clText(v).toLowerCase()).trim();
}

// Only the letters a-z and the digits, after folding.
function _clAlnum(v) {
  return _clFold(v).replace(/[^a-z0-9]/g, '');
}

const _CLIENT_SEARCH_FIELDS = Object.freeze(['name', 'city', 'street', 'email', 'phone', 'zip', 'tags', 'contactPerson', 'vatNumber']);

// Whether the client matches the search text. An empty query matches every
// client. Digits typed without punctuation also find a VAT number written
// with dots and hyphens.
function clientMatchesSearch(client, query) {
  const q = _clFold(query);
  if (q === '') return true;
  if (!client || typeof client !== 'object') return false;
  if (_CLIENT_SEARCH_FIELDS.some((f) => _clFold(client[f]).includes(q))) return true;
  const compact = q.replace(/[^a-z0-9]/g, '');
  return compact !== '' && _clAlnum(client.vatNumber).includes(compact);
}

export function filterClients(clients, query) {
  return _clList(clients).filter((c) => clientMatchesSearch(c, query));
}

// ---- letter groups

// The letter a client is listed under: the first character of the trimmed
// name without its accent, in capitals; "?" for an empty name.
function clientGroupLetter(client) {
  const name = normDiacritics(_clText(client && client.name).trim()).trim();
  const first = Array.from(name)[0];
  return first === undefined ? '?' : first.toUpperCase();
}

function _clSortName(c) {
  return _clText(c.name).trim();
}

// The clients sorted by name and grouped by letter: [{ letter, clients }],
// the groups in code order of their letters.
export function groupClientsByLetter(clients) {
  const sorted = _clList(clients)
    .slice()
    .sort((a, b) => _clSortName(a).localeCompare(_clSortName(b)));
  const groups = new Map();
  for (const c of sorted) {
    const letter = clientGroupLetter(c);
    if (!groups.has(letter)) groups.set(letter, []);
    groups.get(letter).push(c);
  }
  return Array.from(groups.keys())
    .sort((a, b) => (a < b ? -1 : a > b ? 1 : 0))
    .map((letter) => ({ letter, clients: groups.get(letter) }));
}

// ---- small pieces of the cards and the detail

// The first letter of each of the first two words of the name, in
// capitals; "?" when the name has none.
export function clientInitials(client) {
  const words = _clText(client && client.name)
    .trim()
    .split(/\s+/)
    .filter(Boolean)
    .slice(0, 2);
  const out = words
    .map((w) => Array.from(w)[0])
    .join('')
    .toUpperCase();
  return out === '' ? '?' : out;
}

// Street and house number, from the parts present.
export function clientStreetLine(client) {
  const c = client || {};
  return [c.street, c.number]
    .map((s) => _clText(s).trim())
    .filter(Boolean)
    .join(' ');
}

// "6900 Lugano · CH", from the parts present.
export function clientPlaceLine(client) {
  const c = client || {};
  const place = [c.zip, c.city]
    .map((s) => _clText(s).trim())
    .filter(Boolean)
    .join(' ');
  return [place, _clText(c.country).trim()].filter(Boolean).join(' · ');
}

// "Via Nassa 5, 6900 Lugano · CH", from the parts present.
export function clientAddressLine(client) {
  const c = client || {};
  const place = [c.zip, c.city]
    .map((s) => _clText(s).trim())
    .filter(Boolean)
    .join(' ');
  const head = [clientStreetLine(c), place].filter(Boolean).join(', ');
  return [head, _clText(c.country).trim()].filter(Boolean).join(' · ');
}

// The labels of the comma-separated tags.
export function clientTags(client) {
  return _clText(client && client.tags)
    .split(',')
    .map((s) => s.trim())
    .filter(Boolean);
}

// ---- figures

function _clTotal(inv) {
  const totals = calcInvoice(inv, state.config);
  const v = Number(totals && totals.total);
  return Number.isFinite(v) ? v : 0;
}

// Figures of every client's card in one pass over the documents:
// Map id → { count, billed }. Templates and documents without a client are
// skipped; a credit note takes its total off the billed figure and is not
// counted.
export function clientCardFigures(invoices) {
  const out = new Map();
  for (const inv of _clList(invoices)) {
    if (inv.isTemplate || inv.clientId === undefined || inv.clientId === null || inv.clientId === '') continue;
    let f = out.get(inv.clientId);
    if (!f) {
      f = { count: 0, billed: 0 };
      out.set(inv.clientId, f);
    }
    const total = _clTotal(inv);
    if (inv.kind === 'credit_note') {
      f.billed = round2(f.billed - total);
    } else {
      f.billed = round2(f.billed + total);
      f.count += 1;
    }
  }
  return out;
}

// The client's documents, templates included, newest first by date text.
export function clientDocuments(clientId, invoices) {
  return _clList(invoices)
    .filter((inv) => inv.clientId === clientId)
    .sort((a, b) => {
      const da = _clText(a.date);
      const db = _clText(b.date);
      return da < db ? 1 : da > db ? -1 : 0;
    });
}

// Day number of a date text, or of the calendar date of a time stamp: a
// stamp written with its offset ("2026-03-01T00:30:00+01:00") carries the
// date where it was written; one in UTC ("…Z", older records) is taken on
// this computer's local date. null when unreadable.
function _clDayNumber(text) {
  const s = _clText(text).trim();
  const own = /^(\d{4}-\d{2}-\d{2})T[^Z]*[+-]\d{2}:?\d{2}$/.exec(s);
  const p = _coreDateParts(own ? own[1] : s);
  return p ? Date.UTC(p.y, p.m - 1, p.d) / 86400000 : null;
}

// The detail screen's figures from the client's documents (templates left
// out): billed, paid (what the invoices received), open and overdue (what is
// still open on them) over the invoices, the credit notes' sum, their
// counts, and the average whole days from the invoice date to the local
// date of payment over paid invoices that have both dates (null when there
// is none). The sums are in the profile's currency; `foreign` counts the
// documents in another one, left out of them. `today` is for the overdue
// test.
export function clientDetailTotals(docs, today) {
  const out = {
    billed: 0,
    paid: 0,
    open: 0,
    overdue: 0,
    credit: 0,
    invoiceCount: 0,
    creditCount: 0,
    avgDays: null,
    foreign: 0,
  };
  const book = paymentBook(state.invoices, state.config);
  const home = (state.config && state.config.currency) || 'CHF';
  let daysSum = 0;
  let daysCount = 0;
  for (const inv of _clList(docs)) {
    if (inv.isTemplate) continue;
    const own = typeof inv.currency === 'string' && inv.currency !== '' ? inv.currency : home;
    const total = _clTotal(inv);
    if (inv.kind === 'credit_note') out.creditCount += 1;
    else out.invoiceCount += 1;
    if (own !== home) {
      out.foreign += 1;
      continue;
    }
    if (inv.kind === 'credit_note') {
      out.credit = round2(out.credit + total);
      continue;
    }
    out.billed = round2(out.billed + total);
    const s = invoiceSettlement(inv, book);
    out.paid = round2(out.paid + s.received);
    if (s.settled) {
      const paidDay = inv.paidAt ? _clDayNumber(inv.paidAt) : null;
      const day = inv.date ? _clDayNumber(inv.date) : null;
      if (paidDay !== null && day !== null) {
        daysSum += Math.max(0, paidDay - day);
        daysCount += 1;
      }
    } else {
      out.open = round2(out.open + s.open);
      if (getInvoiceStatus(inv, today, book) === 'overdue') out.overdue = round2(out.overdue + s.open);
    }
  }
  if (daysCount > 0) out.avgDays = Math.round(daysSum / daysCount);
  return out;
}

// ---- saving the editor

// A number typed into an optional field: absent (undefined) when empty or
// not a number.
function _clOptionalNumber(text) {
  const s = _clText(text).trim();
  if (s === '') return undefined;
  const n = Number(s);
  return Number.isFinite(n) ? n : undefined;
}

// The values of the editor as record fields, from the form's named values
// (text). Optional fields left empty are absent. The name is kept as typed,
// the notes with their line breaks; every other text is trimmed.
export function clientValuesFromForm(values) {
  const f = values && typeof values === 'object' ? values : {};
  const out = {};
  for (const key of CLIENT_TEXT_FIELDS) {
    out[key] = key === 'name' ? _clText(f[key]) : _clText(f[key]).trim();
  }
  if (out.country === '') out.country = 'CH';
  const lang = _clText(f.preferredLang).trim();
  if (lang !== '') out.preferredLang = lang;
  const days = _clOptionalNumber(f.paymentDays);
  if (days !== undefined) out.paymentDays = days;
  const discount = _clOptionalNumber(f.discount);
  if (discount !== undefined) out.discount = discount;
  out.tags = _clText(f.tags).trim();
  out.notes = _clText(f.notes);
  return out;
}

// The record of a saved edit: the existing record with the form's values
// over it, an optional field the user emptied removed.
export function mergeClientEdit(existing, values) {
  const merged = Object.assign({}, existing, values);
  for (const key of CLIENT_OPTIONAL_FIELDS) {
    if (!Object.prototype.hasOwnProperty.call(values, key)) delete merged[key];
  }
  return merged;
}

// ---- delete guard

// Whether a document (invoice, credit note or template) or the open draft
// refers to the client: it may then not be deleted.
export function clientInUse(clientId, invoices, draft) {
  if (draft && typeof draft === 'object' && draft.clientId === clientId) return true;
  return _clList(invoices).some((inv) => inv.clientId === clientId);
}
