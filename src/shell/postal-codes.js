// Swiss postal codes: the search over ZIP_CH, the suggestion list under the
// postal-code and locality fields of the address forms, and the accent
// folding that every list search shares.

import { ZIP_CH } from 'generated:zip-ch';
import { clearFieldError } from './field-errors.js';

// "Zürich" → "Zurich": canonical decomposition, then the combining marks
// (U+0300 to U+036F) dropped. Callers lower-case first.
export function normDiacritics(text) {
  if (text === null || text === undefined) return '';
  return String(text)
    .normalize('NFD')
    .replace(/[\u0300-\u036f]/g, '');
}

// The search index: [zip, locality, canton, folded locality] rows sorted by
// postal code. Built on first use and kept for the run.
let _zipChIndex = null;

function _zipIndex() {
  if (!_zipChIndex) {
    _zipChIndex = ZIP_CH.map((row) => [row[0], row[1], row[2], normDiacritics(row[1].toLowerCase())]).sort((a, b) => (a[0] < b[0] ? -1 : a[0] > b[0] ? 1 : 0));
  }
  return _zipChIndex;
}

// Up to `limit` [zip, locality, canton] rows: first the postal codes that
// start with the query, then the localities that contain it (accents and
// case ignored), each in postal-code order.
export function searchZipCh(query, limit = 10) {
  const q = normDiacritics(String(query === null || query === undefined ? '' : query).toLowerCase()).trim();
  const max = Math.floor(Number(limit));
  if (q === '' || !(max > 0)) return [];
  const index = _zipIndex();
  const found = [];
  const seen = new Set();
  for (const row of index) {
    if (found.length >= max) break;
    if (row[0].startsWith(q)) {
      found.push(row);
      seen.add(row[0]);
    }
  }
  for (const row of index) {
    if (found.length >= max) break;
    if (!seen.has(row[0]) && row[3].includes(q)) found.push(row);
  }
  return found.map((row) => [row[0], row[1], row[2]]);
}

// ---- the suggestion list

const _ZIP_AC_LIMIT = 8;
const _ZIP_AC_HIDE_MS = 150;

// Postal-code fields that already carry the widget.
const _zipAcWired = new WeakSet();

// The markup of a postal-code or locality field inside the relatively
// positioned box its suggestion list opens under. Drawn with the screen, the
// box stays when the screen is drawn again.
export function zipFieldHtml(fieldHtml) {
  return `<div class="zip-ac-wrap">${fieldHtml}</div>`;
}

// The box of a field drawn by zipFieldHtml, else a new one put around it.
function _zipAcWrap(field) {
  const parent = field.parentNode;
  if (parent && parent.classList && parent.classList.contains('zip-ac-wrap')) return parent;
  const wrap = field.ownerDocument.createElement('div');
  wrap.className = 'zip-ac-wrap';
  wrap.style.position = 'relative';
  if (field.parentNode) field.parentNode.insertBefore(wrap, field);
  wrap.appendChild(field);
  return wrap;
}

// Wires the suggestion list to a postal-code field, its locality field
// (may be null) and a function giving the form's country code. The list
// only works for CH. Choosing a row fills both fields.
export function attachZipAutocomplete(zipInput, cityInput, countryGetter) {
  if (!zipInput || _zipAcWired.has(zipInput)) return;
  _zipAcWired.add(zipInput);
  const doc = zipInput.ownerDocument;
  const city = cityInput || null;
  const country = () => {
    try {
      return countryGetter ? countryGetter() : 'CH';
    } catch (_) {
      return 'CH';
    }
  };

  const zipWrap = _zipAcWrap(zipInput);
  const cityWrap = city ? _zipAcWrap(city) : null;
  const list = doc.createElement('div');
  list.className = 'autocomplete-dropdown';
  list.setAttribute('role', 'listbox');
  // The list is the widget's, not the screen's: a redraw leaves it.
  list.setAttribute('data-morph-keep', '');
  list.hidden = true;
  zipWrap.appendChild(list);

  let rows = [];
  let active = -1;
  let lastQuery = '';
  let lastAnchor = zipInput;
  let hideTimer = null;

  const hide = () => {
    list.hidden = true;
    list.replaceChildren();
    rows = [];
    active = -1;
  };

  const choose = (row) => {
    zipInput.value = row[0];
    if (city) {
      city.value = row[1];
      filledCity = row[1];
    }
    hide();
    clearFieldError(zipInput);
    if (city) clearFieldError(city);
    // A choice changes both fields: forms that track unsaved changes listen
    // for it (an input event would search again).
    zipInput.dispatchEvent(new Event('change', { bubbles: true }));
    if (city) city.dispatchEvent(new Event('change', { bubbles: true }));
  };

  const draw = () => {
    list.replaceChildren();
    rows.forEach((row, i) => {
      const item = doc.createElement('div');
      item.className = i === active ? 'autocomplete-item active' : 'autocomplete-item';
      item.setAttribute('role', 'option');
      item.setAttribute('aria-selected', i === active ? 'true' : 'false');
      for (const [cls, text] of [
        ['ac-zip', row[0]],
        ['ac-city', row[1]],
        ['ac-canton', row[2]],
      ]) {
        const span = doc.createElement('span');
        span.className = cls;
        span.textContent = text;
        item.appendChild(span);
      }
      // On the press, not the click: the field keeps the focus, so its blur
      // does not hide the list before the choice lands.
      item.addEventListener('mousedown', (e) => {
        e.preventDefault();
        choose(row);
      });
      list.appendChild(item);
    });
    list.hidden = false;
    const current = list.children[active];
    if (current && typeof current.scrollIntoView === 'function') current.scrollIntoView({ block: 'nearest' });
  };

  const show = (text, anchor) => {
    clearTimeout(hideTimer);
    hideTimer = null;
    const wrap = anchor === city ? cityWrap : zipWrap;
    if (list.parentNode !== wrap) wrap.appendChild(list);
    lastQuery = text;
    lastAnchor = anchor;
    if (country() !== 'CH') {
      hide();
      return;
    }
    rows = searchZipCh(text, _ZIP_AC_LIMIT);
    if (rows.length === 0) {
      hide();
      return;
    }
    if (active >= rows.length) active = rows.length - 1;
    draw();
  };

  const onKey = (e) => {
    if (list.hidden) return;
    if (e.key === 'ArrowDown') {
      e.preventDefault();
      active = Math.min(active + 1, rows.length - 1);
      show(lastQuery, lastAnchor);
    } else if (e.key === 'ArrowUp') {
      e.preventDefault();
      active = Math.max(active - 1, 0);
      show(lastQuery, lastAnchor);
    } else if (e.key === 'Enter') {
      if (active < 0 || !rows[active]) return;
      // A choice, not a submission of the form.
      e.preventDefault();
      choose(rows[active]);
    } else if (e.key === 'Escape') {
      // Only the list closes, not a dialog the form sits in.
      e.preventDefault();
      e.stopPropagation();
      hide();
    }
  };

  const onBlur = () => {
    clearTimeout(hideTimer);
    hideTimer = setTimeout(() => {
      hideTimer = null;
      const focused = doc.activeElement;
      if (focused !== zipInput && (!city || focused !== city)) hide();
    }, _ZIP_AC_HIDE_MS);
  };

  // The locality the widget itself last wrote, so that a town the user
  // typed is never replaced.
  let filledCity = null;

  // A complete Swiss postal code of a single locality fills the locality,
  // while it is empty or still holds an earlier fill.
  const fillCity = () => {
    if (!city || country() !== 'CH') return;
    const code = zipInput.value.trim();
    if (!/^\d{4}$/.test(code)) return;
    const towns = new Set(
      searchZipCh(code, _ZIP_AC_LIMIT)
        .filter((row) => row[0] === code)
        .map((row) => row[1]),
    );
    if (towns.size !== 1) return;
    const current = city.value.trim();
    if (current !== '' && city.value !== filledCity) return;
    const [town] = towns;
    city.value = town;
    filledCity = town;
    clearFieldError(city);
  };

  zipInput.addEventListener('input', () => {
    active = -1;
    fillCity();
    show(zipInput.value, zipInput);
  });
  zipInput.addEventListener('focus', () => {
    if (zipInput.value.trim() !== '') show(zipInput.value, zipInput);
  });
  zipInput.addEventListener('keydown', onKey);
  zipInput.addEventListener('blur', onBlur);

  if (city) {
    city.addEventListener('input', () => {
      active = -1;
      // A locality suggests only while no postal code is typed; otherwise
      // the list still showing the postal code's rows would go stale.
      if (country() === 'CH' && city.value.trim().length >= 2 && zipInput.value.trim() === '') {
        show(city.value, city);
      } else {
        hide();
      }
    });
    city.addEventListener('keydown', onKey);
    city.addEventListener('blur', onBlur);
  }
}
