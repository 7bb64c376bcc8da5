// The Swiss postal codes: the table, the accent folding, the search, the
// suggestion list under the address fields, and the country select.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadScripts } from '../helpers/page.mjs';

function load() {
  const { window } = loadScripts(
    ['shell/postal-codes.js', 'shell/validators.js'],
    { without: ['shell/i18n.js'], before: (w) => { w.t = (k) => `T:${k}`; } },
  );
  return { window, document: window.document };
}

const plain = (v) => JSON.parse(JSON.stringify(v));
const wait = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// ---- the table

const CANTON_ROWS = {
  AG: 19, AI: 2, AR: 3, BE: 66, BL: 9, BS: 12, FR: 10, GE: 23, GL: 3, GR: 25, JU: 3, LU: 14, NE: 7,
  NW: 5, OW: 7, SG: 20, SH: 4, SO: 4, SZ: 12, TG: 6, TI: 210, UR: 5, VD: 24, VS: 30, ZG: 16, ZH: 66,
};

test('ZIP_CH has its 605 rows, the rows per canton and one locality per postal code', () => {
  const { window } = load();
  const rows = window.eval('ZIP_CH');
  assert.ok(window.Object.isFrozen(rows));
  assert.equal(rows.length, 605);
  const counts = {};
  const zips = new Set();
  for (const row of rows) {
    assert.equal(row.length, 3, JSON.stringify(row));
    const [zip, locality, canton] = row;
    assert.match(zip, /^\d{4}$/);
    assert.ok(typeof locality === 'string' && locality.trim() === locality && locality !== '', zip);
    assert.ok(!zips.has(zip), `${zip} occurs twice`);
    zips.add(zip);
    counts[canton] = (counts[canton] || 0) + 1;
  }
  assert.deepEqual(counts, CANTON_ROWS);
  const ticino = rows.filter((r) => r[2] === 'TI').map((r) => r[0]).sort();
  assert.deepEqual([ticino[0], ticino.at(-1)], ['6500', '6999']);
  const byZip = new Map(rows.map((r) => [r[0], `${r[1]} ${r[2]}`]));
  for (const sample of ['1000 Lausanne VD', '1200 Genève GE', '1950 Sion VS', '3000 Bern BE', '6500 Bellinzona TI',
    '6900 Lugano TI', '6901 Lugano TI', '6999 Astano TI', '8000 Zürich ZH', '8132 Egg b. Zürich ZH',
    '9000 St. Gallen SG', '9620 Lichtensteig SG']) {
    assert.equal(`${sample.slice(0, 4)} ${byZip.get(sample.slice(0, 4))}`, sample);
  }
});

// ---- folding and search

test('normDiacritics drops the accents and keeps everything else', () => {
  const { window } = load();
  const cases = [
    ['Zürich', 'Zurich'],
    ['Genève', 'Geneve'],
    ['Neuchâtel', 'Neuchatel'],
    ['ÉCOLE', 'ECOLE'],
    // Already decomposed: u and U+0308.
    ['Zu\u0308rich', 'Zurich'],
    ['Egg b. Zürich', 'Egg b. Zurich'],
    ['plain 123', 'plain 123'],
    ['', ''],
    [null, ''],
    [undefined, ''],
  ];
  for (const [input, expected] of cases) assert.equal(window.normDiacritics(input), expected, String(input));
});

test('searchZipCh finds postal codes by their start, then localities containing the text', () => {
  const { window } = load();
  const search = (q, limit) => plain(limit === undefined ? window.searchZipCh(q) : window.searchZipCh(q, limit));
  const zips = (rows) => rows.map((r) => r[0]);

  assert.deepEqual(search('69', 8), [
    ['6900', 'Lugano', 'TI'], ['6901', 'Lugano', 'TI'], ['6902', 'Lugano', 'TI'], ['6903', 'Lugano', 'TI'],
    ['6904', 'Lugano', 'TI'], ['6912', 'Pazzallo', 'TI'], ['6913', 'Carabbia', 'TI'], ['6914', 'Carona', 'TI'],
  ]);
  assert.deepEqual(zips(search('69')), ['6900', '6901', '6902', '6903', '6904', '6912', '6913', '6914', '6915',
    '6916']);
  assert.deepEqual(search('6900'), [['6900', 'Lugano', 'TI']]);
  assert.deepEqual(search(' 6500 '), [['6500', 'Bellinzona', 'TI']]);

  // Accents and case are ignored on both sides; results go by postal code.
  for (const q of ['zurich', 'ZÜRICH', ' Zürich ']) {
    const rows = search(q);
    assert.equal(rows.length, 10, q);
    assert.equal(rows[0][0], '8000', q);
    assert.ok(rows.every((r) => /Zürich/.test(r[1])), q);
    assert.deepEqual(zips(rows), zips(rows).slice().sort(), q);
  }
  assert.deepEqual(search('geneve', 1), [['1200', 'Genève', 'GE']]);

  const bel = search('bel');
  for (const zip of ['6500', '6501', '6503', '7077']) assert.ok(zips(bel).includes(zip), zip);
  assert.deepEqual(bel.find((r) => r[0] === '7077'), ['7077', 'Valbella', 'GR']);

  // The limit holds across both passes.
  assert.equal(search('a', 5).length, 5);
  assert.equal(search('6', 3).length, 3);
  for (const q of ['', '   ', null, undefined, 'qqq', '0']) assert.deepEqual(search(q), [], String(q));
  assert.deepEqual(search('69', 0), []);
});

test('the rows searchZipCh hands out are copies: changing one spoils no later search', () => {
  const { window } = load();
  const first = window.searchZipCh('6900');
  first[0][1] = 'Changed';
  first.length = 0;
  assert.deepEqual(plain(window.searchZipCh('6900')), [['6900', 'Lugano', 'TI']]);
  assert.equal(window.eval('ZIP_CH').find((r) => r[0] === '6900')[1], 'Lugano');
});

// ---- the suggestion list

// A form with a postal-code and a locality field, each in its own cell,
// and a country the test sets.
function addressForm(window, { withCity = true } = {}) {
  const { document } = window;
  const box = document.createElement('div');
  box.innerHTML = `<form><div class="cell"><input id="zip"></div><div class="cell"><input id="city"></div>
    <button type="submit">Save</button></form>`;
  document.body.appendChild(box);
  const zip = box.querySelector('#zip');
  const city = box.querySelector('#city');
  const country = { code: 'CH' };
  window.attachZipAutocomplete(zip, withCity ? city : null, () => country.code);
  const list = box.querySelector('.autocomplete-dropdown');
  const typeIn = (field, value) => {
    field.value = value;
    field.dispatchEvent(new window.Event('input', { bubbles: true }));
  };
  const key = (field, name) => {
    const e = new window.KeyboardEvent('keydown', { key: name, bubbles: true, cancelable: true });
    field.dispatchEvent(e);
    return e;
  };
  const shown = () => (list.hidden ? [] : [...list.children].map((el) => el.textContent));
  const active = () => [...list.querySelectorAll('.autocomplete-item.active')].map((el) => el.firstChild.textContent);
  return { box, zip, city, list, country, typeIn, key, shown, active };
}

test('the list sits in its own wrapper under the field being typed in, with items built as text', () => {
  const { window } = load();
  const f = addressForm(window);
  const zipWrap = f.zip.parentElement;
  const cityWrap = f.city.parentElement;
  assert.ok(zipWrap !== cityWrap && zipWrap.parentElement.className === 'cell' && cityWrap.parentElement.className === 'cell');
  assert.equal(zipWrap.style.position, 'relative');
  assert.equal(cityWrap.style.position, 'relative');
  assert.equal(f.list.parentElement, zipWrap);
  assert.equal(f.list.getAttribute('role'), 'listbox');
  assert.equal(f.list.hidden, true);

  f.typeIn(f.zip, '6900');
  const item = f.list.firstElementChild;
  assert.equal(item.getAttribute('role'), 'option');
  assert.deepEqual([...item.children].map((s) => [s.tagName, s.className, s.textContent]),
    [['SPAN', 'ac-zip', '6900'], ['SPAN', 'ac-city', 'Lugano'], ['SPAN', 'ac-canton', 'TI']]);

  f.typeIn(f.zip, '');
  f.typeIn(f.city, 'Lug');
  assert.equal(f.list.parentElement, cityWrap);
  assert.equal(f.shown().length, 8);

  // A second attach changes nothing.
  window.attachZipAutocomplete(f.zip, f.city, () => 'CH');
  assert.equal(f.box.querySelectorAll('.autocomplete-dropdown').length, 1);
  assert.equal(f.zip.parentElement, zipWrap);
});

test('keys move the selection within the list and Enter chooses without submitting', () => {
  const { window } = load();
  const f = addressForm(window);
  // Keys do nothing while the list is hidden.
  assert.equal(f.key(f.zip, 'ArrowDown').defaultPrevented, false);

  f.typeIn(f.zip, '650');
  assert.deepEqual(f.active(), []);
  f.key(f.zip, 'ArrowUp');
  assert.deepEqual(f.active(), ['6500']);
  f.key(f.zip, 'ArrowUp');
  assert.deepEqual(f.active(), ['6500']);
  for (let i = 0; i < 5; i++) f.key(f.zip, 'ArrowDown');
  assert.deepEqual(f.active(), ['6503']);
  assert.equal(f.list.querySelector('.active').getAttribute('aria-selected'), 'true');
  f.key(f.zip, 'ArrowUp');
  assert.deepEqual(f.active(), ['6501']);
  // Typing resets the selection; Enter without one is left to the form.
  f.typeIn(f.zip, '650');
  assert.deepEqual(f.active(), []);
  assert.equal(f.key(f.zip, 'Enter').defaultPrevented, false);

  f.key(f.zip, 'ArrowDown');
  const enter = f.key(f.zip, 'Enter');
  assert.equal(enter.defaultPrevented, true);
  assert.deepEqual([f.zip.value, f.city.value], ['6500', 'Bellinzona']);
  assert.equal(f.list.hidden, true);

  // Escape closes only the list: the press goes no further.
  f.typeIn(f.zip, '69');
  let reached = false;
  f.box.addEventListener('keydown', () => { reached = true; });
  f.key(f.zip, 'Escape');
  assert.equal(f.list.hidden, true);
  assert.equal(reached, false);
});

test('choosing a row clears a message shown on either field and tells the form both fields changed', () => {
  const { window } = load();
  const f = addressForm(window);
  const changed = [];
  f.box.addEventListener('change', (e) => changed.push(e.target.id));
  window.showFieldError(f.zip, 'val.zip_ch_invalid');
  window.showFieldError(f.city, 'val.required');
  f.typeIn(f.zip, '6900');
  const press = new window.MouseEvent('mousedown', { bubbles: true, cancelable: true });
  f.list.firstElementChild.dispatchEvent(press);
  assert.equal(press.defaultPrevented, true);
  assert.deepEqual([f.zip.value, f.city.value], ['6900', 'Lugano']);
  assert.equal(f.box.querySelectorAll('.field-msg, .field-invalid').length, 0);
  assert.deepEqual(changed, [f.zip.id, f.city.id]);
  assert.equal(f.list.hidden, true, 'the change does not search again');
});

test('a complete postal code of one locality fills the locality, never over a town the user typed', () => {
  const { window } = load();
  const f = addressForm(window);
  window.showFieldError(f.city, 'val.required');
  const steps = [
    // Short of four digits nothing is filled.
    [f.zip, '690', ''],
    [f.zip, '6900', 'Lugano'],
    // A later code replaces what the earlier fill wrote.
    [f.zip, '6500', 'Bellinzona'],
    // A code the list does not hold leaves the last fill.
    [f.zip, '6499', 'Bellinzona'],
    [f.zip, '8000', 'Zürich'],
    // A town the user typed stays, whatever code follows.
    [f.city, 'Zürich-Altstetten', 'Zürich-Altstetten'],
    [f.zip, '8048', 'Zürich-Altstetten'],
    [f.zip, '6900', 'Zürich-Altstetten'],
    // Emptied by the user, the locality is filled again.
    [f.city, '', ''],
    [f.zip, '9000', 'St. Gallen'],
  ];
  for (const [field, value, town] of steps) {
    f.typeIn(field, value);
    assert.equal(f.city.value, town, `${field.id} ${value}`);
  }
  assert.equal(f.box.querySelectorAll('.field-invalid').length, 0, 'the filled locality drops its message');
  // A choice in the list counts as a fill too.
  f.typeIn(f.city, '');
  f.typeIn(f.zip, '650');
  f.key(f.zip, 'ArrowDown');
  f.key(f.zip, 'Enter');
  f.typeIn(f.zip, '6900');
  assert.equal(f.city.value, 'Lugano');
  // Outside Switzerland nothing is filled.
  f.typeIn(f.city, '');
  f.country.code = 'IT';
  f.typeIn(f.zip, '6900');
  assert.equal(f.city.value, '');
});

test('the locality suggests only for CH, from 2 characters and while no postal code is typed', () => {
  const { window } = load();
  const f = addressForm(window);
  f.typeIn(f.city, 'L');
  assert.deepEqual(f.shown(), []);
  f.typeIn(f.city, 'lugaggia');
  assert.deepEqual(f.shown(), ['6953LugaggiaTI']);
  f.typeIn(f.zip, '69');
  assert.equal(f.shown().length, 8);
  // A locality typed after a postal code suggests nothing, not even the
  // postal code's rows.
  f.typeIn(f.city, 'Luga');
  assert.deepEqual(f.shown(), []);
  f.typeIn(f.zip, '');
  f.country.code = 'LI';
  f.typeIn(f.city, 'Lugano');
  assert.deepEqual(f.shown(), []);
  f.country.code = 'CH';
  f.typeIn(f.city, 'Lugano');
  assert.deepEqual(f.shown(), ['6900LuganoTI', '6901LuganoTI', '6902LuganoTI', '6903LuganoTI', '6904LuganoTI',
    '6979Brè sopra LuganoTI']);
});

test('the list stays dormant outside CH and wakes with the next keystroke', () => {
  const { window } = load();
  const f = addressForm(window);
  f.typeIn(f.zip, '69');
  assert.equal(f.shown().length, 8);
  f.country.code = 'IT';
  f.typeIn(f.zip, '690');
  assert.deepEqual(f.shown(), []);
  f.country.code = 'LI';
  f.typeIn(f.zip, '949');
  assert.deepEqual(f.shown(), []);
  f.country.code = 'CH';
  f.typeIn(f.zip, '6900');
  assert.deepEqual(f.shown(), ['6900LuganoTI']);
});

test('leaving the fields hides the list 150 ms later, unless the focus stays with them', async () => {
  const { window } = load();
  const f = addressForm(window);
  const other = window.document.createElement('input');
  f.box.appendChild(other);

  f.zip.focus();
  f.typeIn(f.zip, '69');
  f.city.focus();
  await wait(200);
  assert.equal(f.shown().length, 8, 'focus moved to the locality');

  other.focus();
  await wait(60);
  assert.equal(f.shown().length, 8, 'not yet');
  await wait(150);
  assert.deepEqual(f.shown(), []);

  // Focusing a filled postal-code field shows its rows again; a quick
  // return of the focus cancels the pending hide.
  f.zip.focus();
  assert.equal(f.shown().length, 8);
  other.focus();
  f.zip.focus();
  await wait(200);
  assert.equal(f.shown().length, 8);
});

test('without a locality field the postal code alone is filled', () => {
  const { window } = load();
  const f = addressForm(window, { withCity: false });
  f.typeIn(f.zip, '8000');
  f.key(f.zip, 'ArrowDown');
  f.key(f.zip, 'Enter');
  assert.deepEqual([f.zip.value, f.city.value], ['8000', '']);
});

// ---- the country select

function countryForm(window, current, prefix = 'cf') {
  const box = window.document.createElement('div');
  box.innerHTML = `<form>${window.countrySelectHtml('country', current, prefix)}</form>`;
  window.document.body.appendChild(box);
  const form = box.querySelector('form');
  return { form, select: form.querySelector('select'), other: form.querySelector('input') };
}

test('countrySelectHtml offers the five countries and Other, with the current value chosen', () => {
  const { window } = load();
  const { select, other } = countryForm(window, undefined);
  assert.deepEqual([...select.options].map((o) => [o.value, o.textContent]),
    [['CH', 'CH'], ['IT', 'IT'], ['DE', 'DE'], ['FR', 'FR'], ['LI', 'LI'], ['OTHER', 'T:form.country_other']]);
  assert.deepEqual([select.name, select.id, select.dataset.countrySelect], ['country', 'cf-sel', 'cf']);
  assert.deepEqual([other.id, other.maxLength, other.placeholder], ['cf-other', 3, 'ISO']);
  assert.deepEqual(plain(window.eval('COUNTRIES_BASE')), ['CH', 'IT', 'DE', 'FR', 'LI']);

  // [stored value, selected option, free code, free code shown]
  const cases = [
    [undefined, 'CH', '', false],
    ['', 'CH', '', false],
    ['IT', 'IT', '', false],
    ['LI', 'LI', '', false],
    ['AT', 'OTHER', 'AT', true],
    ['OTHER', 'OTHER', '', true],
  ];
  for (const [stored, selected, code, shown] of cases) {
    const f = countryForm(window, stored, 'x');
    assert.deepEqual([f.select.value, f.other.value, f.other.style.display === 'block'], [selected, code, shown],
      String(stored));
    assert.equal(f.other.style.marginTop, '6px');
    f.form.parentElement.remove();
  }
});

test('countrySelectHtml escapes what it writes into the markup', () => {
  const { window } = load();
  const evil = '"><img src=x onerror="window.hit=1">';
  const { select, other, form } = countryForm(window, evil, 'p"q');
  assert.equal(form.querySelector('img'), null);
  assert.equal(other.value, evil);
  assert.equal(select.id, 'p"q-sel');
  assert.equal(other.id, 'p"q-other');
});

test('without a prefix the ids share a random 6-character base-36 prefix', () => {
  const { window } = load();
  const seen = new Set();
  for (let i = 0; i < 20; i++) {
    const box = window.document.createElement('div');
    box.innerHTML = window.countrySelectHtml('country', 'CH');
    const prefix = box.querySelector('select').dataset.countrySelect;
    assert.match(prefix, /^[0-9a-z]{6}$/);
    assert.equal(box.querySelector('select').id, `${prefix}-sel`);
    assert.equal(box.querySelector('input').id, `${prefix}-other`);
    seen.add(prefix);
  }
  assert.ok(seen.size > 15);
});

test('choosing Other shows and focuses the free code; a country hides and empties it', () => {
  const { window } = load();
  const { other } = countryForm(window, 'CH');
  window.onCountrySelectChange('cf', 'OTHER');
  assert.equal(other.style.display, 'block');
  assert.equal(window.document.activeElement, other);
  other.value = 'AT';
  window.onCountrySelectChange('cf', 'DE');
  assert.equal(other.style.display, 'none');
  assert.equal(other.value, '');
  // An unknown prefix is ignored.
  window.onCountrySelectChange('nope', 'OTHER');
});

test('getCountryValue reads the select, or the free code for Other, and CH by default', () => {
  const { window } = load();
  const { form, select, other } = countryForm(window, 'CH');
  // [select value, free code, country]
  const cases = [
    ['CH', '', 'CH'],
    ['IT', '', 'IT'],
    ['LI', '', 'LI'],
    ['OTHER', 'AT', 'AT'],
    ['OTHER', ' at ', 'AT'],
    ['OTHER', 'austria', 'AUS'],
    // The autocomplete's reading: an Other without a code is Switzerland.
    ['OTHER', '', 'CH'],
    ['OTHER', '   ', 'CH'],
  ];
  const getter = window.makeCountryGetter(form, 'country');
  for (const [value, code, expected] of cases) {
    select.value = value;
    other.value = code;
    assert.equal(window.getCountryValue(form, 'country'), expected, `${value}/${code}`);
    assert.equal(getter(), expected, `getter ${value}/${code}`);
  }
  assert.equal(window.getCountryValue(form, 'nation'), 'CH');
  assert.equal(window.getCountryValue(window.document.createElement('form'), 'country'), 'CH');
  assert.equal(window.getCountryValue(null, 'country'), 'CH');
});
