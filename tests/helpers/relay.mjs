// Runs our sync relay (the test build's tarnel-relay) on a free loopback port.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { ROOT } from './page.mjs';

export const RELAY_BIN = resolve(process.env.TARNEL_RELAY_BIN
  || (process.env.TARNEL_HOST_BIN ? join(dirname(process.env.TARNEL_HOST_BIN), 'tarnel-relay')
    : join(ROOT, 'build/test/tarnel-relay')));

// A folder for the relay's database, removed by the returned function.
export function relayDir() {
  const dir = mkdtempSync(join(tmpdir(), 'tarnel-relay-'));
  return { dir, db: join(dir, 'relay.sqlite'), remove: () => rmSync(dir, { recursive: true, force: true }) };
}

// Starts the relay on the database file; resolves once it listens.
export function startRelay({ db, origins = [], maxBody = null, port = 0, extraArgs = [] } = {}) {
  const args = ['--db', db, '--port', String(port), ...extraArgs];
  for (const o of origins) args.push('--origin', o);
  if (maxBody != null) args.push('--max-body', String(maxBody));
  const proc = spawn(RELAY_BIN, args, { stdio: ['ignore', 'pipe', 'pipe'] });
  let stderr = '';
  proc.stderr.on('data', (d) => { stderr += d; });
  return new Promise((res, rej) => {
    let out = '';
    const timer = setTimeout(() => { proc.kill('SIGKILL'); rej(new Error('relay did not start: ' + stderr)); }, 10000);
    proc.on('exit', (code) => { clearTimeout(timer); rej(new Error(`relay exited (${code}): ${stderr}`)); });
    proc.stdout.on('data', (d) => {
      out += d;
      const m = /listening on (http:\/\/[^\s]+)/.exec(out);
      if (!m) return;
      clearTimeout(timer);
      proc.removeAllListeners('exit');
      const url = m[1];
      const stop = () => new Promise((done) => {
        if (proc.exitCode !== null || proc.signalCode !== null) { done(); return; }
        proc.once('exit', () => done());
        proc.kill('SIGTERM');
      });
      res({ url, port: Number(url.split(':').pop()), proc, stop, stderr: () => stderr });
    });
  });
}

// One POST to the relay as the program sends it. The time limit only ends a
// request that never ends: a body of megabytes takes seconds to send on a
// busy machine. Each request has a connection of its own: the relay closes
// a kept-alive connection after 5 s without a request, and one taken from
// the pool at that moment would fail under the request (the likely cause of
// a "fetch failed" seen once between steps more than 5 s apart on a busy
// machine). A failed connection says why.
export async function relayPost(url, path, body, headers = {}) {
  let res;
  try {
    res = await fetch(url + path, {
      method: 'POST',
      headers: { 'content-type': 'application/json', connection: 'close', ...headers },
      body: typeof body === 'string' ? body : JSON.stringify(body),
      signal: AbortSignal.timeout(60000),
    });
  } catch (e) {
    const cause = e && e.cause ? `: ${e.cause.code || ''} ${e.cause.message || e.cause}` : '';
    throw new Error(`POST ${path} failed${cause}`, { cause: e });
  }
  const text = await res.text();
  let json = null;
  try { json = JSON.parse(text); } catch (_) { /* left null */ }
  return { status: res.status, json, headers: res.headers };
}
