// The bridge script the host injects before the page's scripts, and its
// requests to the host's relay in the window.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { JSDOM } from 'jsdom';
import { ROOT } from '../helpers/page.mjs';

const BRIDGE = readFileSync(join(ROOT, 'host/bridge/bridge.js'), 'utf8');

const REQUEST = 'tarnel-bridge-request:';
const REPLY = 'tarnel-bridge-reply:';

// A window in which the test plays the host's relay: each request the bridge
// posts to its window is answered with `answer(request)`, posted back to the
// window as the relay does.
function hostWindow(answer, src = BRIDGE, fetch = undefined) {
  const { window } = new JSDOM('<!DOCTYPE html><p>', { runScripts: 'outside-only', url: 'https://localhost/' });
  Object.assign(window, { Response, Headers, TextEncoder, TextDecoder, AbortController });
  if (fetch) window.fetch = fetch;
  const posted = [];
  const reply = (r) => window.dispatchEvent(new window.MessageEvent('message', { data: REPLY + JSON.stringify(r), source: window }));
  window.postMessage = (data) => {
    if (typeof data !== 'string' || !data.startsWith(REQUEST)) return;
    const { id, request } = JSON.parse(data.slice(REQUEST.length));
    posted.push(request);
    Promise.resolve().then(() => answer(request)).then(
      (value) => reply({ id, ok: true, value: value === undefined ? null : value }),
      (e) => reply({ id, ok: false, error: String((e && e.message) || e) }));
  };
  window.eval(src);
  return { window, posted, reply };
}

const windowWithHost = (answer) => hostWindow(answer);

test('invoke posts the command with its arguments and resolves with the answer', async () => {
  const { window, posted } = windowWithHost((msg) => Promise.resolve(msg.cmd === 'is_store_build' ? false : 42));
  assert.equal(await window.__SHELL__.core.invoke('is_store_build'), false);
  assert.equal(await window.__SHELL_IPC__.invoke('fs.exists', { path: 'vault.json' }), 42);
  assert.deepEqual(JSON.parse(JSON.stringify(posted)), [
    { cmd: 'is_store_build', args: {} },
    { cmd: 'fs.exists', args: { path: 'vault.json' } },
  ]);
});

test('a refused command rejects with the host error text', async () => {
  const { window } = windowWithHost(() => Promise.reject(new Error('no such command: is_store_buil')));
  await assert.rejects(window.__SHELL__.core.invoke('is_store_buil'), /no such command: is_store_buil/);
});

test('a channel that throws, or a bad command name, rejects instead of throwing', async () => {
  const { window, posted } = windowWithHost(() => {
    throw new Error('cannot be cloned');
  });
  await assert.rejects(window.__SHELL__.core.invoke('x', { f() {} }), /cannot be cloned/);
  for (const bad of ['', 7, null, undefined]) {
    await assert.rejects(window.__SHELL__.core.invoke(bad), /non-empty string/);
  }
  assert.equal(posted.length, 1);
});

test('the bridge objects cannot be replaced or changed by page scripts', async () => {
  const { window } = windowWithHost(() => Promise.resolve(null));
  const original = window.__SHELL__;
  window.eval(`
    try { window.__SHELL__ = { core: { invoke: () => 'forged' } }; } catch (e) {}
    try { window.__SHELL__.core.invoke = () => 'forged'; } catch (e) {}
    try { delete window.__SHELL_IPC__; } catch (e) {}
  `);
  assert.equal(window.__SHELL__, original);
  assert.ok(Object.isFrozen(window.__SHELL__) && Object.isFrozen(window.__SHELL__.core));
  assert.equal(await window.__SHELL__.core.invoke('x'), null);
  assert.equal(typeof window.__SHELL_IPC__.invoke, 'function');
});

test('an answer that another frame posts to the window is not taken for the host\'s', async () => {
  let release;
  const { window, posted } = hostWindow(() => new Promise((resolve) => { release = resolve; }));
  const pending = window.__SHELL__.core.invoke('fs.read_text_file', { path: 'vault.json' });
  await new Promise((r) => setTimeout(r, 0));
  assert.equal(posted.length, 1);
  const other = new JSDOM('<!DOCTYPE html>').window;
  const forged = REPLY + JSON.stringify({ id: 1, ok: true, value: '{"forged":true}' });
  window.dispatchEvent(new window.MessageEvent('message', { data: forged, source: other }));
  window.dispatchEvent(new window.MessageEvent('message', { data: forged }));
  release('{"real":true}');
  assert.equal(await pending, '{"real":true}');
});

// A window whose host offers every service and answers through `host(cmd, args)`.
function fullWindow(host) {
  const src = BRIDGE.replace('/*@SERVICES@*/[]', JSON.stringify(['fs', 'http', 'event', 'window', 'dialog', 'opener']))
    .replace("/*@LABEL@*/''", JSON.stringify('print-preview-1-1'));
  return hostWindow((msg) => host(msg.cmd, msg.args), src);
}

test('fetch through the host builds a response; empty-body statuses get a null body', async () => {
  const answers = {
    'https://api.bexio.com/3.0/contacts': { status: 200, statusText: 'OK', url: 'https://api.bexio.com/3.0/contacts',
      headers: [['content-type', 'application/json']], body: Buffer.from('[{"id":1}]').toString('base64') },
    'https://api.bexio.com/3.0/none': { status: 204, statusText: 'No Content', url: 'https://api.bexio.com/3.0/none', headers: [], body: '' },
  };
  const { window, posted } = fullWindow(async (cmd, args) => answers[args.url]);
  const r = await window.__SHELL__.http.fetch('https://api.bexio.com/3.0/contacts', {
    method: 'post', headers: { Authorization: 'Bearer t' }, body: 'äb',
  });
  assert.equal(r.status, 200);
  assert.equal(r.url, 'https://api.bexio.com/3.0/contacts');
  assert.equal(r.headers.get('content-type'), 'application/json');
  assert.deepEqual(await r.json(), [{ id: 1 }]);
  const sent = posted[0].args;
  assert.equal(sent.method, 'POST');
  assert.deepEqual(JSON.parse(JSON.stringify(sent.headers)), [['authorization', 'Bearer t']]);
  assert.equal(Buffer.from(sent.body, 'base64').toString('utf8'), 'äb');
  const empty = await window.__SHELL__.http.fetch('https://api.bexio.com/3.0/none');
  assert.equal(empty.status, 204);
  assert.equal(empty.body, null);
});

test('an aborted fetch cancels the host request and rejects with an AbortError', async () => {
  let release;
  const { window, posted } = fullWindow((cmd) => (cmd === 'http.fetch'
    ? new Promise((_, reject) => { release = () => reject(new Error('request cancelled')); })
    : (release(), Promise.resolve(null))));
  const ctl = new AbortController();
  const pending = window.__SHELL__.http.fetch('https://api.bexio.com/3.0/slow', { signal: ctl.signal });
  ctl.abort();
  await assert.rejects(pending, (e) => e.name === 'AbortError');
  assert.deepEqual(posted.map((p) => p.cmd), ['http.fetch', 'http.fetch_cancel']);
  assert.equal(posted[1].args.requestId, posted[0].args.requestId);
});

// The vault's large texts go as a request body to the host's scheme from the
// main window, with the host's refusal as the error; every other window, and
// a request that never reaches the host, uses the bridge.
test('a large text file goes as a request body from the main window, else through the bridge', async () => {
  const withLabel = (label) => BRIDGE.replace("/*@LABEL@*/''", JSON.stringify(label)).replace('/*@SERVICES@*/[]', '["fs"]')
    .replace("/*@DOOR_KEY@*/''", '"door-key-of-the-run"');
  const text = '{"city":"Zürich — Genève","note":"a \\"quote\\""}';
  const sent = [];
  let status = 200;
  const fetch = async (url, init) => {
    sent.push({ url, ...init });
    if (status === 0) throw new TypeError('Load failed');
    return new Response(status === 200 ? '' : 'cannot write vault.json.tmp-abcdefgh: No space left on device (os error 28)',
      { status });
  };
  const main = hostWindow(() => null, withLabel('main'), fetch);
  const fs = main.window.__SHELL__.fs;
  const base = { baseDir: fs.BaseDirectory.AppData };
  assert.equal(await fs.writeLargeTextFile('vault.json.tmp-abcdefgh', text, base), null);
  assert.deepEqual(sent.map((r) => [r.url, r.method, r.body]),
    [['tarnel://localhost/data-file/vault.json.tmp-abcdefgh', 'POST', text]]);
  // With the key the host gave the bridge's script, which the door asks for.
  assert.equal(sent[0].headers['X-Tarnel-Door'], 'door-key-of-the-run');
  assert.equal(main.posted.length, 0);

  status = 500;
  await assert.rejects(fs.writeLargeTextFile('vault.json.tmp-abcdefgh', text, base), /^Error: cannot write .*os error 28\)$/);
  assert.equal(main.posted.length, 0);

  status = 0;
  assert.equal(await fs.writeLargeTextFile('vault.json.tmp-abcdefgh', text, base), null);
  const bridged = { cmd: 'fs.write_text_file', args: { path: 'vault.json.tmp-abcdefgh', text, baseDir: 'AppData', append: false } };
  assert.deepEqual(main.posted, [bridged]);

  sent.length = 0;
  const preview = hostWindow(() => null, withLabel('print-preview'), fetch);
  await preview.window.__SHELL__.fs.writeLargeTextFile('vault.json.tmp-abcdefgh', text, base);
  const noFetch = hostWindow(() => null, withLabel('main'));
  await noFetch.window.__SHELL__.fs.writeLargeTextFile('vault.json.tmp-abcdefgh', text, base);
  assert.equal(sent.length, 0);
  assert.deepEqual([...preview.posted, ...noFetch.posted], [bridged, bridged]);
});

// A file the user picked (the manual backup) takes the same door from any
// window, its path in a header: the host's error is the error, and only a
// request that never reached the host goes through the bridge.
test('a large text to a picked file goes as a request body with its path, else through the bridge', async () => {
  const withLabel = (label) => BRIDGE.replace("/*@LABEL@*/''", JSON.stringify(label)).replace('/*@SERVICES@*/[]', '["fs"]')
    .replace("/*@DOOR_KEY@*/''", '"door-key-of-the-run"');
  const text = '{\n  "city": "Zürich"\n}';
  const path = '/home/anna/Documenti/tarnel-backup 2026-12-17 (città).json';
  const sent = [];
  let status = 200;
  const fetch = async (url, init) => {
    sent.push({ url, ...init });
    if (status === 0) throw new TypeError('Load failed');
    return new Response(status === 200 ? '' : 'not a file picked in the save dialog: ' + path, { status });
  };
  for (const label of ['main', 'print-preview-7']) {
    sent.length = 0;
    const w = hostWindow(() => null, withLabel(label), fetch);
    const fs = w.window.__SHELL__.fs;
    status = 200;
    assert.equal(await fs.writeLargeTextFile(path, text, { ownerOnly: true }), null);
    assert.deepEqual(sent.map((r) => [r.url, r.method, r.body]), [['tarnel://localhost/data-file/picked', 'POST', text]]);
    assert.deepEqual(JSON.parse(JSON.stringify(sent[0].headers)), {
      'X-Tarnel-Door': 'door-key-of-the-run',
      'X-Tarnel-Path': '%2Fhome%2Fanna%2FDocumenti%2Ftarnel-backup%202026-12-17%20(citt%C3%A0).json',
      'X-Tarnel-Owner-Only': '1',
    });
    assert.equal(w.posted.length, 0);

    status = 403;
    await assert.rejects(fs.writeLargeTextFile(path, text), /not a file picked in the save dialog/);
    assert.equal(sent.at(-1).headers['X-Tarnel-Owner-Only'], '0');
    assert.equal(w.posted.length, 0);

    status = 0;
    assert.equal(await fs.writeLargeTextFile(path, text, { ownerOnly: true }), null);
    assert.deepEqual(JSON.parse(JSON.stringify(w.posted)),
      [{ cmd: 'fs.write_text_file', args: { path, text, append: false, ownerOnly: true } }]);
  }
  // A path the header cannot carry, or no fetch at all: the bridge.
  const noFetch = hostWindow(() => null, withLabel('main'));
  await noFetch.window.__SHELL__.fs.writeLargeTextFile(path, text);
  const main = hostWindow(() => null, withLabel('main'), fetch);
  sent.length = 0;
  await main.window.__SHELL__.fs.writeLargeTextFile('/tmp/\uD800.json', text);
  assert.equal(sent.length, 0);
  assert.deepEqual([...noFetch.posted, ...main.posted].map((r) => r.args.path), [path, '/tmp/\uD800.json']);
});

// The vault's reads come back the same way: the host's answer to a GET,
// byte for byte; its error text as the error, a missing file too; the
// bridge for other folders and when the request never reaches the host.
test('the vault is read as the answer to a request from our windows, else through the bridge', async () => {
  const withLabel = (label) => BRIDGE.replace("/*@LABEL@*/''", JSON.stringify(label)).replace('/*@SERVICES@*/[]', '["fs"]')
    .replace("/*@DOOR_KEY@*/''", '"door-key-of-the-run"');
  const text = '\uFEFF{"city":"Zürich — Genève","note":"a \\"quote\\""}';
  const sent = [];
  let answer = { status: 200, body: Buffer.from(text, 'utf8') };
  const fetch = async (url, init) => {
    sent.push({ url, ...init });
    if (!answer) throw new TypeError('Load failed');
    return new Response(answer.body, { status: answer.status });
  };
  const main = hostWindow(() => 'via the bridge', withLabel('main'), fetch);
  const fs = main.window.__SHELL__.fs;
  const base = { baseDir: fs.BaseDirectory.AppData };
  assert.equal(await fs.readLargeTextFile('vault.json', base), text);
  assert.deepEqual(sent.map((r) => [r.url, r.method, r.cache]), [['tarnel://localhost/data-file/vault.json', undefined, 'no-store']]);
  assert.equal(sent[0].headers['X-Tarnel-Door'], 'door-key-of-the-run');
  assert.equal(main.posted.length, 0);

  answer = { status: 500, body: 'cannot read vault.json.bak: No such file or directory (os error 2)' };
  await assert.rejects(fs.readLargeTextFile('vault.json.bak', base), /^Error: cannot read vault\.json\.bak: No such file .*\(os error 2\)$/);
  assert.equal(main.posted.length, 0);

  answer = null;
  assert.equal(await fs.readLargeTextFile('vault.json', base), 'via the bridge');
  const bridged = { cmd: 'fs.read_text_file', args: { path: 'vault.json', baseDir: 'AppData' } };
  assert.deepEqual(main.posted, [bridged]);

  // A print window reads the same way; the host decides whether it may.
  sent.length = 0;
  answer = { status: 200, body: Buffer.from(text, 'utf8') };
  const preview = hostWindow(() => 'via the bridge', withLabel('print-preview'), fetch);
  assert.equal(await preview.window.__SHELL__.fs.readLargeTextFile('vault.json', base), text);
  answer = { status: 403, body: 'fs.read_text_file is not allowed for this window' };
  await assert.rejects(preview.window.__SHELL__.fs.readLargeTextFile('vault.json', base), /^Error: fs\.read_text_file is not allowed/);
  assert.equal(sent.length, 2);
  sent.length = 0;
  const noFetch = hostWindow(() => 'via the bridge', withLabel('main'));
  assert.equal(await noFetch.window.__SHELL__.fs.readLargeTextFile('vault.json', base), 'via the bridge');
  assert.equal(await preview.window.__SHELL__.fs.readLargeTextFile('vault.json', {}), 'via the bridge');
  assert.equal(sent.length, 0);
  assert.deepEqual([...noFetch.posted, ...preview.posted], [bridged, { cmd: 'fs.read_text_file', args: { path: 'vault.json' } }]);
});

test('events and channel messages from the host reach their handlers', async () => {
  const { window, posted } = fullWindow(async () => null);
  const got = [];
  const unlisten = await window.__SHELL__.event.listen('tarnel://print-key', (e) => got.push(['event', e.payload, e.source]));
  const channel = new window.__SHELL__.core.Channel((m) => got.push(['channel', m]));
  await window.__SHELL__.core.invoke('x.y', { onProgress: channel });
  assert.deepEqual(JSON.parse(JSON.stringify(posted.at(-1).args)), { onProgress: { __channel: channel.id } });
  const id = posted[0].args.id;
  window.__SHELL_RECEIVE__(JSON.stringify({ event: 'tarnel://print-key', id, payload: { p: 'x' }, source: 'main' }));
  window.__SHELL_RECEIVE__(JSON.stringify({ channel: channel.id, message: { event: 'Progress', chunk: 10 } }));
  window.__SHELL_RECEIVE__('not json');
  await unlisten();
  window.__SHELL_RECEIVE__(JSON.stringify({ event: 'tarnel://print-key', id, payload: 'late', source: 'main' }));
  assert.deepEqual(JSON.parse(JSON.stringify(got)), [['event', { p: 'x' }, 'main'], ['channel', { event: 'Progress', chunk: 10 }]]);
  assert.equal(posted.at(-1).cmd, 'event.unlisten');
});

test('a close request is answered with the handlers\' verdict', async () => {
  const { window, posted } = fullWindow(async () => null);
  const current = window.__SHELL__.window.getCurrent();
  assert.equal(current.label, 'print-preview-1-1');
  let cancel = true;
  const unlisten = await current.onCloseRequested((ev) => { if (cancel) ev.preventDefault(); });
  assert.deepEqual(JSON.parse(JSON.stringify(posted[0])), { cmd: 'window.set_close_guard', args: { enabled: true } });
  const answer = async (id) => {
    window.__SHELL_RECEIVE__(JSON.stringify({ event: 'tarnel-internal://close-requested', id }));
    await new Promise((r) => setTimeout(r, 10));
    return JSON.parse(JSON.stringify(posted.at(-1)));
  };
  assert.deepEqual(await answer(1), { cmd: 'window.close_response', args: { id: 1, cancelled: true } });
  cancel = false;
  assert.deepEqual(await answer(2), { cmd: 'window.close_response', args: { id: 2, cancelled: false } });
  await unlisten();
  assert.deepEqual(JSON.parse(JSON.stringify(posted.at(-1))), { cmd: 'window.set_close_guard', args: { enabled: false } });
});

test('alert goes to a host message box without waiting, confirm never blocks', () => {
  const { window, posted } = fullWindow(() => new Promise(() => {}));
  assert.equal(window.alert('Fattura salvata'), undefined);
  assert.deepEqual(JSON.parse(JSON.stringify(posted[0])), { cmd: 'dialog.message', args: { text: 'Fattura salvata' } });
  assert.equal(window.confirm('Sure?'), false);
});
