import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadScripts } from '../helpers/page.mjs';

test('a payment time names the local day and carries its offset', () => {
  const { window } = loadScripts(['money/local-time.js']);
  const when = new window.Date(2026, 2, 1, 0, 30, 5);
  const text = window.localDateTimeISO(when);
  assert.match(text, /^2026-03-01T00:30:05[+-]\d\d:\d\d$/);
  // The text reads back as the same instant.
  assert.equal(new Date(text).getTime(), when.getTime());
});

test('handler arguments are string literals that survive the attribute', () => {
  const { window } = loadScripts(['shell/handler-args.js']);
  const hostile = `x');alert(1);//"<img src=x onerror=alert(2)>`;
  const div = window.document.createElement('div');
  div.innerHTML = `<button onclick="probe(${window.jsArg(hostile)})"></button>`;
  const code = div.firstChild.getAttribute('onclick');
  assert.equal(code, `probe(${JSON.stringify(hostile)})`);
  assert.equal(div.querySelectorAll('img').length, 0);
  assert.equal(window.jsArg(null), '&quot;&quot;');
});
