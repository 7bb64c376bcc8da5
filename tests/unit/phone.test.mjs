// The phone widget: reading a stored number into dial code and local
// digits, the groups of each country, what is stored, the local input and
// dial select while the user types, and a number that does not fit its
// country's form, kept as written with a mark.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadScripts } from '../helpers/page.mjs';

function load() {
  const { window } = loadScripts(['profile/phone.js'], { without: ['shell/i18n.js'], before: (w) => { w.t = (k) => `T:${k}`; } });
  return window;
}

// The widget's markup in a form, and a way to type into it as a user would
// (value and caret, then the input handler).
let mounted = 0;
function mount(window, value) {
  const id = 'ph' + ++mounted;
  const box = window.document.createElement('form');
  box.innerHTML = window.phoneFieldHtml('phone', value, id, 'required phone', { 'data-tutorial-field': 'phone' });
  window.document.body.appendChild(box);
  const local = box.querySelector('#' + id);
  const dial = box.querySelector(`#${id}-dial`);
  const hidden = box.querySelector(`#${id}-value`);
  local.focus();
  const typeIn = (text, caret = text.length) => {
    local.value = text;
    local.setSelectionRange(caret, caret);
    window.formatPhoneInput(local);
    return [dial.value, local.value, hidden.value];
  };
  return { box, local, dial, hidden, typeIn };
}

test('the dial codes and their digit groups', () => {
  const window = load();
  const dials = window.eval('PHONE_DIALS');
  assert.equal(dials.length, 32);
  assert.deepEqual([...dials].slice(0, 5).map((d) => d.country + ' ' + d.dial), ['CH 41', 'DE 49', 'IT 39', 'FR 33', 'AT 43']);
  assert.deepEqual([...dials].slice(-1).map((d) => d.country + ' ' + d.dial), ['SK 421']);
  const groups = [
    ['41', '791234567', '79 123 45 67', 'XX XXX XX XX'],
    ['423', '234123456', '234 12 34 56', 'XXX XX XX XX'],
    ['49', '301234567', '301234567', 'XXXX XXXXXXX'],
    ['39', '3331234567', '333 123 4567', 'XXX XXX XXXX'],
    ['33', '612345678', '6 12 34 56 78', 'X XX XX XX XX'],
    ['44', '7911123456', '7911 123 456', 'XXXX XXX XXX'],
    // An Austrian mobile number of eleven digits keeps all of them.
    ['43', '66412345678', '664 123 45678', 'XXX XXX XXXX'],
    ['41', '79', '79', 'XX XXX XX XX'],
    // Digits beyond the groups stay after the last one.
    ['41', '7912345678', '79 123 45 678', 'XX XXX XX XX'],
  ];
  for (const [dial, digits, grouped, placeholder] of groups) {
    assert.equal(window.phoneGroupLocal(digits, dial), grouped, `${dial} ${digits}`);
    assert.equal(window.phonePlaceholder(dial), placeholder, dial);
  }
  assert.equal(window.phoneCompose('41', '791234567'), '+41 79 123 45 67');
  assert.equal(window.phoneCompose('41', ''), '', 'no local digit, nothing stored');
});

test('reading a stored value: international by the longest listed code, national as Swiss', () => {
  const window = load();
  const cases = [
    ['+41 79 123 45 67', '41', '791234567'],
    ['+49 170 1234567', '49', '1701234567'],
    ['0049 170 1234567', '49', '1701234567'],
    ['+423 234 12 34', '423', '2341234'],
    ['+421 902 123 456', '421', '902123456'],
    ['+1 555 123 4567', '41', '15551234567'],
    ['079 123 45 67', '41', '791234567'],
    ['791234567', '41', '791234567'],
    ['0041 91 234 56 78', '41', '912345678'],
    ['', '41', ''],
    [null, '41', ''],
  ];
  for (const [value, dial, local] of cases) {
    assert.deepEqual({ ...window.parsePhoneParts(value) }, { dial, local }, String(value));
  }
});

test('the widget starts from the stored value and keeps it until the user changes the number', () => {
  const window = load();
  const { dial, local, hidden } = mount(window, '+49 170 1234567');
  assert.equal(dial.value, '49');
  assert.equal(dial.selectedOptions[0].textContent, 'DE +49');
  assert.equal(local.value, '170 1234567', 'a German number keeps its own grouping');
  assert.equal(local.placeholder, 'XXXX XXXXXXX');
  assert.equal(local.getAttribute('data-validate'), 'required phone');
  assert.equal(local.getAttribute('data-tutorial-field'), 'phone');
  assert.equal(local.hasAttribute('name'), false, 'only the hidden field is stored');
  assert.equal(dial.hasAttribute('name'), false);
  assert.equal([hidden.name, hidden.value].join('='), 'phone=+49 170 1234567');
  // A stored value is put into the markup escaped.
  const odd = mount(window, '"><b>x');
  assert.equal(odd.hidden.value, '"><b>x');
  assert.equal(odd.box.querySelector('b'), null);
});

test('typing: a leading 0 goes, an international prefix moves into the select, the rest is regrouped', () => {
  const window = load();
  const w = mount(window, '');
  const cases = [
    ['0', ['41', '0', '+41 0']],
    ['07', ['41', '7', '+41 7']],
    ['0791234567', ['41', '79 123 45 67', '+41 79 123 45 67']],
    ['+49 170 1234567', ['49', '170 1234567', '+49 170 1234567']],
    ['0033 6 12 34 56 78', ['33', '6 12 34 56 78', '+33 6 12 34 56 78']],
    ['+4', ['33', '+4', '+4']],
    ['+423', ['423', '', '']],
    ['+1 555 123 4567', ['423', '+1 555 123 4567', '+1 555 123 4567']],
    ['', ['423', '', '']],
  ];
  for (const [typed, expected] of cases) assert.deepEqual(w.typeIn(typed), expected, typed);
});

test('the caret stays after the same digit when typing in the middle, and at the end when it was there', () => {
  const window = load();
  const w = mount(window, '+41 79 123 45');
  w.typeIn('79 1234 45', 7); // a 4 typed after "79 123"
  assert.equal(w.local.value, '79 123 44 5');
  assert.equal(w.local.selectionStart, 8);
  w.typeIn('79 123 44 56');
  assert.equal(w.local.selectionStart, w.local.value.length);
});

test('changing the dial code regroups the digits and rewrites the stored value', () => {
  const window = load();
  const w = mount(window, '+41 79 123 45 67');
  w.dial.value = '39';
  window.phoneDialChanged(w.dial);
  assert.deepEqual([w.local.value, w.local.placeholder, w.hidden.value], ['791 234 567', 'XXX XXX XXXX', '+39 791 234 567']);
  w.dial.value = '33';
  window.phoneDialChanged(w.dial);
  assert.deepEqual([w.local.value, w.hidden.value], ['7 91 23 45 67', '+33 7 91 23 45 67']);
});

test('a number that does not fit its country is kept as written, marked, never cut', () => {
  const window = load();
  const note = (w) => w.box.querySelector('.phone-note');
  const marked = (w) => [w.local.classList.contains('phone-unfit'), !note(w).hidden];
  // [typed, dial, local shown, stored, marked]
  const cases = [
    ['+41 79 123 45 678', '41', '79 123 45 678', '+41 79 123 45 678', true],
    ['079 123 45 678', '41', '79 123 45 678', '+41 79 123 45 678', true],
    ['0041 (0)79 123 45 67', '41', '(0)79 123 45 67', '+41 (0)79 123 45 67', true],
    ['+33 6 12 34 56 789', '33', '6 12 34 56 789', '+33 6 12 34 56 789', true],
    // German numbers: area codes of two to five digits, each as written.
    ['+49 30 12345678', '49', '30 12345678', '+49 30 12345678', false],
    ['+49 6221 123456', '49', '6221 123456', '+49 6221 123456', false],
    ['0049 (0)89/1234567', '49', '(0)89/1234567', '+49 (0)89/1234567', false],
    ['+49 30 1234 5678 9012 3', '49', '30 1234 5678 9012 3', '+49 30 1234 5678 9012 3', true],
  ];
  for (const [typed, dial, shown, stored, mark] of cases) {
    const w = mount(window, '');
    assert.deepEqual(w.typeIn(typed), [dial, shown, stored], typed);
    assert.deepEqual(marked(w), [mark, mark], typed);
  }

  // One digit too many typed into a full Swiss number, then taken out again.
  const w = mount(window, '+41 79 123 45 67');
  assert.deepEqual(marked(w), [false, false]);
  w.typeIn('79 123 45 678');
  assert.deepEqual([w.local.value, w.hidden.value], ['79 123 45 678', '+41 79 123 45 678']);
  assert.deepEqual(marked(w), [true, true]);
  assert.equal(note(w).textContent, 'T:form.phone_unfit');
  assert.equal(w.local.getAttribute('aria-describedby'), note(w).id);
  w.typeIn('79 123 45 67');
  assert.deepEqual([w.local.value, w.hidden.value], ['79 123 45 67', '+41 79 123 45 67']);
  assert.deepEqual(marked(w), [false, false]);

  // A stored number that does not fit opens as it was stored, marked, and a
  // change of dial code that it fits regroups it.
  const stored = mount(window, '+41 79 123 45 678');
  assert.deepEqual([stored.dial.value, stored.local.value, stored.hidden.value], ['41', '79 123 45 678', '+41 79 123 45 678']);
  assert.deepEqual(marked(stored), [true, true]);
  stored.dial.value = '39';
  window.phoneDialChanged(stored.dial);
  assert.deepEqual([stored.local.value, stored.hidden.value], ['791 234 5678', '+39 791 234 5678']);
  assert.deepEqual(marked(stored), [false, false]);
  const foreign = mount(window, '+1 555 123 4567');
  assert.deepEqual([foreign.local.value, foreign.hidden.value], ['+1 555 123 4567', '+1 555 123 4567'], 'a code not listed stays whole');
});
