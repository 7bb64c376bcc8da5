// PostalLayout: window-envelope presets, the fine adjustment, the effective
// geometry of a profile and the recipient's lines.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadScripts } from '../helpers/page.mjs';

function load(before) {
  const { window } = loadScripts(['postal-layout.js'], { before });
  return { window, PL: window.Tarnel.PostalLayout };
}

const { PL } = load();

// Plain copies, so that assert compares values and not realms.
const plain = (v) => JSON.parse(JSON.stringify(v));
const lines = (client, lang) => Array.from(PL.addressLines(client, lang));

// n distinct words of 10 characters: 4 fit on a 46-character line.
const words = (n, stem = 'Wortteil') => Array.from({ length: n }, (_, i) => stem + String(i).padStart(2, '0')).join(' ');

test('the presets, in order, with their geometry', () => {
  const expected = [
    ['none', null, null, 0, 0, 0, 0, 0],
    ['c65-right', 'C6/5', 'right', 120, 46, 70, 30, 90],
    ['c65-left', 'C6/5', 'left', 20, 46, 70, 30, 90],
    ['c5-right', 'C5', 'right', 120, 94, 70, 30, 138],
    ['c5-left', 'C5', 'left', 20, 94, 70, 30, 138],
  ];
  assert.deepEqual(Array.from(PL.LAYOUT_IDS), expected.map((row) => row[0]));
  assert.deepEqual(Object.keys(PL.PRESETS), expected.map((row) => row[0]));
  for (const [id, format, side, pageX, pageY, width, height, contentStartY] of expected) {
    assert.deepEqual(plain(PL.PRESETS[id]), { id, format, side, pageX, pageY, width, height, contentStartY }, id);
    assert.equal(PL.getPreset(id), PL.PRESETS[id]);
  }
  assert.equal(PL.PDF_TOP_MARGIN_MM, 12);
  assert.equal(PL.MAX_OFFSET_MM, 5);
});

test('the module, its presets and its id list are frozen; an existing Tarnel object is kept', () => {
  for (const obj of [PL, PL.PRESETS, PL.LAYOUT_IDS, ...Object.values(PL.PRESETS)]) {
    assert.ok(Object.isFrozen(obj));
  }
  assert.throws(() => { PL.PRESETS['c65-right'].pageY = 50; }, TypeError);
  assert.equal(PL.PRESETS['c65-right'].pageY, 46);

  const { window } = load((w) => { w.Tarnel = { _app: 'kept' }; });
  assert.equal(window.Tarnel._app, 'kept');
  assert.equal(typeof window.Tarnel.PostalLayout.resolve, 'function');
});

test('normalizeLayout and getPreset accept preset ids only', () => {
  const cases = [
    [['c5-left'], 'c5-left'],
    [['c5-left', 'c65-right'], 'c5-left'],
    [['round-window', 'c65-right'], 'c65-right'],
    [['round-window', 'bogus'], 'none'],
    [[undefined, 'c65-right'], 'c65-right'],
    [[undefined], 'none'],
    [[null], 'none'],
    [[''], 'none'],
    [['C65-RIGHT'], 'none'],
    [['constructor'], 'none'],
    [['__proto__', 'toString'], 'none'],
  ];
  for (const [args, want] of cases) {
    assert.equal(PL.normalizeLayout(...args), want, JSON.stringify(args));
    if (args.length === 1) assert.equal(PL.getPreset(args[0]), PL.PRESETS[want], JSON.stringify(args));
  }
});

test('clampOffset: nearest half millimetre within five either way; anything else is 0', () => {
  const cases = [
    [2.26, 2.5], [2.24, 2], [1.75, 2], [-2.25, -2], [-2.26, -2.5], [0.2, 0], [-0.2, 0],
    [5, 5], [5.2, 5], [5.3, 5], [7, 5], [-5, -5], [-5.3, -5], ['-7', -5], [' 1.5 ', 1.5], ['3', 3],
    ['abc', 0], ['', 0], ['   ', 0], [NaN, 0], [Infinity, 0], [-Infinity, 0],
    [null, 0], [undefined, 0], [true, 0], [[3], 0], [{}, 0],
  ];
  for (const [input, want] of cases) {
    const got = PL.clampOffset(input);
    assert.ok(Object.is(got, want), `${JSON.stringify(input)} gave ${Object.is(got, -0) ? '-0' : got}, want ${want}`);
  }
});

test('resolve shifts the preset by the clamped offsets; only a downward shift moves the body', () => {
  const cases = [
    [{ postalLayout: 'c65-right', postalOffsetY: 3 },
      { pageX: 120, pageY: 49, contentStartY: 93, offsetX: 0, offsetY: 3, docTop: 37 }],
    [{ postalLayout: 'c65-right', postalOffsetY: -3 },
      { pageX: 120, pageY: 43, contentStartY: 90, offsetX: 0, offsetY: -3, docTop: 31 }],
    [{ postalLayout: 'c65-left', postalOffsetX: 2.26, postalOffsetY: 'abc' },
      { pageX: 22.5, pageY: 46, contentStartY: 90, offsetX: 2.5, offsetY: 0, docTop: 34 }],
    [{ postalLayout: 'c5-right' },
      { pageX: 120, pageY: 94, contentStartY: 138, offsetX: 0, offsetY: 0, docTop: 82 }],
    [{ postalLayout: 'c5-left', postalOffsetX: '-7', postalOffsetY: 9 },
      { pageX: 15, pageY: 99, contentStartY: 143, offsetX: -5, offsetY: 5, docTop: 87 }],
  ];
  for (const [config, want] of cases) {
    const p = PL.PRESETS[config.postalLayout];
    const got = plain(PL.resolve(config));
    assert.deepEqual(got, { ...plain(p), ...want }, JSON.stringify(config));
  }
  // The preset itself is untouched.
  assert.equal(PL.PRESETS['c5-left'].pageX, 20);
});

test('resolve gives the layout none, with no offsets, for none, unknown ids and no profile', () => {
  const none = { id: 'none', format: null, side: null, pageX: 0, pageY: 0, width: 0, height: 0, contentStartY: 0, offsetX: 0, offsetY: 0, docTop: 0 };
  for (const config of [
    { postalLayout: 'none', postalOffsetX: 4, postalOffsetY: 4 },
    { postalLayout: 'round-window', postalOffsetX: 2, postalOffsetY: -3 },
    { postalOffsetY: 3 },
    null,
    undefined,
  ]) {
    assert.deepEqual(plain(PL.resolve(config)), none, JSON.stringify(config));
    assert.equal(PL.isPostal(config), false, JSON.stringify(config));
  }
  for (const id of ['c65-right', 'c65-left', 'c5-right', 'c5-left']) assert.equal(PL.isPostal({ postalLayout: id }), true, id);
});

test('countryName: the localised region name in upper case, else the code', () => {
  const cases = [
    [['DE', 'de'], 'DEUTSCHLAND'],
    [['DE'], 'DEUTSCHLAND'],
    [[' it ', 'fr'], 'ITALIE'],
    [['de', 'it'], 'GERMANIA'],
    [['AT', 'de'], 'ÖSTERREICH'],
    [['CHE', 'de'], 'CHE'],
    [['AA', 'de'], 'AA'],
    [['DE', 'not a language!'], 'DE'],
    [[''], ''],
    [['  '], ''],
    [[null], ''],
  ];
  for (const [args, want] of cases) assert.equal(PL.countryName(...args), want, JSON.stringify(args));
});

test('wrapLine collapses white space and fills lines greedily; a long word stays whole', () => {
  const w46 = 'a'.repeat(46);
  const cases = [
    [['  Via \t Nassa \n 5  '], ['Via Nassa 5']],
    [['   '], []],
    [[''], []],
    [[null], []],
    [[undefined], []],
    [[6900], ['6900']],
    [[w46], [w46]],
    [[words(4) + ' ' + words(4, 'Zweiteil')], [words(4), words(4, 'Zweiteil')]],
    [[words(11)], [words(4), words(8).slice(44), words(11).slice(88)]],
    [['X'.repeat(60)], ['X'.repeat(60)]],
    [['ab ' + 'X'.repeat(60) + ' cd'], ['ab', 'X'.repeat(60), 'cd']],
    [['Rossi Bianchi Verdi', 11], ['Rossi', 'Bianchi', 'Verdi']],
    [['Rossi Bianchi Verdi', 13], ['Rossi Bianchi', 'Verdi']],
  ];
  for (const [args, want] of cases) assert.deepEqual(Array.from(PL.wrapLine(...args)), want, JSON.stringify(args));
  assert.equal(words(11).length, 120);
});

test('addressLines: name, contact, street, place, then the country outside Switzerland', () => {
  const base = { name: 'Studio Rossi Sagl', contactPerson: 'Anna Rossi', street: 'Via Nassa', number: '5', zip: '6900', city: 'Lugano' };
  const swiss = ['Studio Rossi Sagl', 'Anna Rossi', 'Via Nassa 5', '6900 Lugano'];
  const cases = [
    ['Swiss', { ...base, country: 'CH' }, 'de', swiss],
    ['no country counts as Swiss', base, 'de', swiss],
    ['lower-case code', { ...base, country: ' ch ' }, 'de', swiss],
    ['Germany, in German', { ...base, zip: '10115', city: 'Berlin', country: 'DE' }, 'de',
      ['Studio Rossi Sagl', 'Anna Rossi', 'Via Nassa 5', '10115 Berlin', 'DEUTSCHLAND']],
    ['Germany, in Italian', { ...base, country: 'de' }, 'it', [...swiss, 'GERMANIA']],
    ['an unknown three-letter code', { ...base, country: 'xyz' }, 'de', [...swiss, 'XYZ']],
    ['missing fields', { name: 'Patriziato di Gordola', number: '12', zip: 6596, city: '' }, 'it',
      ['Patriziato di Gordola', '12', '6596']],
    ['only a name', { name: '  Mario   Bianchi ' }, 'it', ['Mario Bianchi']],
    ['an empty record', {}, 'it', []],
    ['no record', null, 'it', []],
  ];
  for (const [label, client, lang, want] of cases) assert.deepEqual(lines(client, lang), want, label);
});

test('addressLines: over six lines, the contact goes, then the name and the street are unwrapped', () => {
  const name120 = words(11);                 // 3 lines
  const name4 = words(16);                   // 4 lines
  const street5 = words(20, 'Strassen');     // 5 lines
  const place = { zip: '6900', city: 'Lugano' };
  const wrapped = (text) => Array.from(PL.wrapLine(text));
  const cases = [
    ['six lines fit: nothing dropped',
      { name: name120, contactPerson: 'Anna Rossi', street: 'Via Nassa', number: '5', ...place },
      [...wrapped(name120), 'Anna Rossi', 'Via Nassa 5', '6900 Lugano']],
    ['a foreign country displaces the contact, the wrapped name stays',
      { name: name120, contactPerson: 'Anna Rossi', street: 'Via Nassa', number: '5', zip: '10115', city: 'Berlin', country: 'DE' },
      [...wrapped(name120), 'Via Nassa 5', '10115 Berlin', 'DEUTSCHLAND']],
    ['seven lines: the contact is dropped first',
      { name: name4, contactPerson: 'Anna Rossi', street: 'Via Nassa', number: '5', ...place },
      [...wrapped(name4), 'Via Nassa 5', '6900 Lugano']],
    ['still too many: the name becomes one line',
      { name: name4, contactPerson: 'Anna Rossi', street: 'Via Nassa', number: '5', zip: '10115', city: 'Berlin', country: 'DE' },
      [name4, 'Via Nassa 5', '10115 Berlin', 'DEUTSCHLAND']],
    ['still too many: the street becomes one line',
      { name: name4, street: street5, number: '5', zip: '10115', city: 'Berlin', country: 'DE' },
      [name4, street5 + ' 5', '10115 Berlin', 'DEUTSCHLAND']],
    ['a wrapped street that fits stays wrapped',
      { name: 'Rossi', street: words(6, 'Strassen'), ...place },
      ['Rossi', ...wrapped(words(6, 'Strassen')), '6900 Lugano']],
    ['a single 60-character word stays on one line',
      { name: 'X'.repeat(60), ...place },
      ['X'.repeat(60), '6900 Lugano']],
  ];
  for (const [label, client, want] of cases) {
    const got = lines(client, 'de');
    assert.deepEqual(got, want, label);
    assert.ok(got.length <= 6, label);
  }

  // Nothing else can be shortened: the first six lines remain.
  const city = words(30, 'Ortsteil');
  const got = lines({ name: 'Rossi', street: 'Via Nassa', zip: '6900', city, country: 'DE' }, 'de');
  assert.deepEqual(got, ['Rossi', 'Via Nassa', ...Array.from(PL.wrapLine('6900 ' + city)).slice(0, 4)]);
});
