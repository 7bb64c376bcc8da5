// The bridge script the host injects before the page's scripts.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { JSDOM } from 'jsdom';
import { ROOT } from '../helpers/page.mjs';

const BRIDGE = readFileSync(join(ROOT, 'host/bridge/bridge.js'), 'utf8');

// A window with a fake host message channel whose answers the test decides.
function windowWithHost(answer) {
  const { window } = new JSDOM('<!DOCTYPE html><p>', { runScripts: 'outside-only', url: 'https://localhost/' });
  const posted = [];
  window.webkit = {
    messageHandlers: {
      tarnel: {
        postMessage(msg) {
          posted.push(msg);
          return answer(msg);
        },
      },
    },
  };
  window.eval(BRIDGE);
  return { window, posted };
}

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

test('without the host channel (a plain browser) no bridge is published', () => {
  const { window } = new JSDOM('<!DOCTYPE html><p>', { runScripts: 'outside-only' });
  window.eval(BRIDGE);
  assert.equal(window.__SHELL__, undefined);
  assert.equal(window.__SHELL_IPC__, undefined);
});
