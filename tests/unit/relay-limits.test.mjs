// Our sync relay on the wire: the headers of every kind of answer, the limit
// on failed requests per address, the memory a request may take, and slow
// clients. All traffic goes to the relay on 127.0.0.1; every loop is bounded.
import test from 'node:test';
import assert from 'node:assert/strict';
import { request } from 'node:http';
import { connect } from 'node:net';
import { readFileSync } from 'node:fs';
import { relayDir, relayPost, startRelay } from '../helpers/relay.mjs';

const ORIGIN = 'tarnel://localhost';
const DEV_A = 'a'.repeat(32);
const DEV_B = 'b'.repeat(32);
const DEV_C = 'c'.repeat(32);
const MIB = 1 << 20;

async function relayOn(t, opts = {}) {
  const d = relayDir();
  const relay = await startRelay({ db: d.db, ...opts });
  t.after(async () => { await relay.stop(); d.remove(); });
  return { relay, db: d.db };
}

// One request as the page's web view sends it, with the raw header list.
function wire(url, path, body, { method = 'POST', headers = {} } = {}) {
  const text = typeof body === 'string' ? body : JSON.stringify(body);
  return new Promise((resolve, reject) => {
    const req = request(url + path, {
      method,
      headers: { origin: ORIGIN, ...(method === 'POST' ? { 'content-type': 'application/json' } : {}), ...headers },
      timeout: 10000,
    }, (res) => {
      let data = '';
      res.on('data', (c) => { data += c; });
      res.on('end', () => {
        const names = [];
        for (let i = 0; i < res.rawHeaders.length; i += 2) names.push(res.rawHeaders[i].toLowerCase());
        let json = null;
        try { json = JSON.parse(data); } catch (_) { /* left null */ }
        resolve({ status: res.statusCode, names, headers: res.headers, json });
      });
    });
    req.on('timeout', () => req.destroy(new Error('no answer')));
    req.on('error', reject);
    if (method === 'POST') req.end(text);
    else req.end();
  });
}

// The relay process's peak resident memory, in bytes.
function peakMemory(proc) {
  const m = /VmHWM:\s+(\d+) kB/.exec(readFileSync(`/proc/${proc.pid}/status`, 'utf8'));
  return Number(m[1]) * 1024;
}

// A raw connection that sends `head` and reports what comes back and when
// the relay closed it.
function rawConnection(port, head) {
  const sock = connect(port, '127.0.0.1');
  const conn = { sock, data: '', closed: false, closedAt: null };
  conn.done = new Promise((resolve) => {
    sock.on('data', (d) => { conn.data += d; });
    sock.on('close', () => { conn.closed = true; conn.closedAt = Date.now(); resolve(); });
    sock.on('error', () => {});
  });
  if (head) sock.write(head);
  return conn;
}

const until = async (what, ms = 15000) => {
  const end = Date.now() + ms;
  while (!what() && Date.now() < end) await new Promise((r) => setTimeout(r, 20));
  return what();
};

test('every answer carries the page\'s CORS headers exactly once', async (t) => {
  const { relay } = await relayOn(t, { maxBody: 4096 });
  const post = (path, body) => wire(relay.url, path, body);
  const a = (path, f = {}) => post(path, { licKey: 'account-key-of-the-wire-test', deviceId: DEV_A, ...f });
  const b = (path, f = {}) => post(path, { licKey: 'account-key-of-the-wire-test', deviceId: DEV_B, ...f });
  const g = (await a('/sync/init')).json.groupId;
  await b('/sync/init');
  await a('/sync/push', { baseVersion: 0, version: 1, blob: 'B1', groupId: g });

  const cases = [
    ['preflight', () => wire(relay.url, '/sync/push', null, { method: 'OPTIONS',
      headers: { 'access-control-request-method': 'POST', 'access-control-request-headers': 'content-type' } }), 204],
    ['success', () => a('/sync/pull', { haveVersion: 0, groupId: g }), 200],
    ['malformed', () => post('/sync/pull', '{"licKey":'), 400],
    ['not primary', () => b('/sync/terminate', { groupId: g }), 403],
    ['not registered', () => post('/sync/pull', { licKey: 'account-key-of-the-wire-test', deviceId: DEV_C, haveVersion: 0, groupId: g }), 403],
    ['target missing', () => a('/sync/primary', { groupId: g, targetDeviceId: DEV_C }), 404],
    ['unknown path', () => post('/sync/other', {}), 404],
    ['conflict', () => b('/sync/push', { baseVersion: 0, version: 1, blob: 'X', groupId: g }), 409],
    ['group changed', () => a('/sync/pull', { haveVersion: 0, groupId: 'f'.repeat(32) }), 409],
    ['too large', () => a('/sync/push', { baseVersion: 1, version: 2, blob: 'Z'.repeat(5000), groupId: g }), 413],
    ['wrong type', () => wire(relay.url, '/sync/probe', '{}', { headers: { 'content-type': 'text/plain' } }), 415],
  ];
  for (const [what, send, status] of cases) {
    const r = await send();
    assert.equal(r.status, status, what);
    assert.equal(r.names.filter((n) => n === 'access-control-allow-origin').length, 1, `${what}: ${r.names}`);
    assert.equal(r.names.filter((n) => n === 'vary').length, 1, what);
    assert.equal(r.headers['access-control-allow-origin'], ORIGIN, what);
    if (status >= 400) assert.equal(r.json && r.json.ok, false, what);
  }
});

test('failed and unknown-account requests are limited per address, and no key is logged', async (t) => {
  const { relay, db } = await relayOn(t);
  const keys = [];
  let last;
  // Guesses: each asks for an account the relay does not know.
  for (let i = 0; i < 40; i++) {
    const key = `guessed-key-${i}-${'x'.repeat(8)}`;
    keys.push(key);
    last = await relayPost(relay.url, '/sync/probe', { licKey: key, deviceId: DEV_A });
    if (last.status === 429) break;
  }
  assert.equal(last.status, 429);
  assert.equal(keys.length, 21, 'twenty attempts, then a wait');
  assert.equal(last.json.error, 'too_many_requests');
  const wait = Number(last.headers.get('retry-after'));
  assert.ok(wait >= 1 && wait <= 30, `Retry-After ${wait}`);
  assert.equal(last.json.retryAfter, wait);
  // The wait holds for every request of that address, read through CORS.
  const r = await wire(relay.url, '/sync/probe', { licKey: 'a-well-formed-account-key', deviceId: DEV_A });
  assert.deepEqual([r.status, r.names.filter((n) => n === 'access-control-allow-origin').length], [429, 1]);

  await relay.stop();
  const log = relay.stderr();
  assert.match(log, /127\.0\.0\.1 waits after repeated failed requests/);
  const stored = readFileSync(db).toString('latin1');
  for (const k of keys) {
    assert.equal(log.includes(k), false, 'a key in the log');
    assert.equal(stored.includes(k), false, 'a key in the database');
  }
});

test('the normal course of a sync spends no attempts', async (t) => {
  const { relay } = await relayOn(t);
  const c = (dev) => (path, f = {}) => relayPost(relay.url, path, { licKey: 'a-long-enough-account-key', deviceId: dev, ...f });
  const a = c(DEV_A);
  const b = c(DEV_B);
  const g = (await a('/sync/init')).json.groupId;
  await b('/sync/init');
  await a('/sync/push', { baseVersion: 0, version: 1, blob: 'B1', groupId: g });
  // Polls, conflicts and a changed generation, well past the attempts.
  for (let i = 0; i < 30; i++) {
    assert.equal((await b('/sync/pull', { haveVersion: 1, groupId: g })).status, 200);
    assert.equal((await b('/sync/push', { baseVersion: 0, version: 1, blob: 'X', groupId: g })).status, 409);
    assert.equal((await b('/sync/pull', { haveVersion: 1, groupId: 'e'.repeat(32) })).status, 409);
  }
});

test('behind a proxy, the limit follows the address the proxy names', async (t) => {
  for (const behindProxy of [true, false]) {
    const d = relayDir();
    const args = behindProxy ? ['--behind-proxy'] : [];
    const relay = await startRelay({ db: d.db, extraArgs: args });
    t.after(async () => { await relay.stop(); d.remove(); });
    const from = (addr, key) => relayPost(relay.url, '/sync/probe', { licKey: key, deviceId: DEV_A },
      { 'x-forwarded-for': `198.51.100.1, ${addr}` });
    let status;
    for (let i = 0; i < 21; i++) status = (await from('203.0.113.7', `guess-${i}`)).status;
    assert.equal(status, 429);
    // Another client of the proxy is served; without the option every
    // request is the proxy's own.
    assert.equal((await from('203.0.113.8', 'another-guess')).status, behindProxy ? 200 : 429);
  }
});

test('a request body the endpoints do not read is refused before a document is built from it', async (t) => {
  // A body limit of 8 MiB keeps the test quick; what counts is the peak
  // against the limit (before, 30 MiB of "[" took the relay to 2.9 GB).
  const LIMIT = 8 * MIB;
  const { relay } = await relayOn(t, { maxBody: LIMIT });
  const base = peakMemory(relay.proc);
  const near = LIMIT - 64 * 1024;
  const shapes = [
    ['nested arrays', '['.repeat(near)],
    ['nested in a member', `{"licKey":${'['.repeat(near - 10)}`],
    ['a mass of members', `{${'"m":1,'.repeat(Math.floor(near / 6) - 1)}"z":1}`],
    ['an object in a member', JSON.stringify({ licKey: 'k', deviceId: DEV_A, groupId: { a: 1 } })],
  ];
  for (const [what, body] of shapes) {
    const r = await relayPost(relay.url, '/sync/probe', body);
    assert.deepEqual([r.status, r.json && r.json.error], [400, 'bad_request'], what);
  }
  // Such a body costs the relay about the body itself.
  const grown = peakMemory(relay.proc) - base;
  assert.ok(grown < 2 * LIMIT, `peak grew by ${(grown / MIB).toFixed(1)} MiB`);

  // A push as large as the limit allows is stored and pulled within a
  // small multiple.
  const c = (path, f = {}) => relayPost(relay.url, path, { licKey: 'a-long-enough-account-key', deviceId: DEV_A, ...f });
  const g = (await c('/sync/init')).json.groupId;
  const blob = 'B'.repeat(near - 1024);
  assert.equal((await c('/sync/push', { baseVersion: 0, version: 1, blob, groupId: g })).json.version, 1);
  const pulled = await c('/sync/pull', { haveVersion: 0, groupId: g });
  assert.equal(pulled.json.blob.length, blob.length);
  const peak = peakMemory(relay.proc) - base;
  assert.ok(peak < 4 * LIMIT, `peak grew by ${(peak / MIB).toFixed(1)} MiB`);
});

// A connection that sends a request head with a small length and then
// nothing: the relay's read limit cuts it, which is the relay's own clock
// for the tests of slow clients below.
const IDLE_HEAD = 'POST /sync/probe HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: 10\r\n\r\n';

test('a length over the limit, a missing length and a chunked body are refused before the body', async (t) => {
  const { relay } = await relayOn(t, { maxBody: 4096 });
  const head = (extra) => `POST /sync/push HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n${extra}\r\n`;
  for (const [extra, status] of [
    ['Content-Length: 104857600\r\n', 413],
    ['', 411],
    ['Transfer-Encoding: chunked\r\n', 411],
  ]) {
    const idle = rawConnection(relay.port, IDLE_HEAD);
    const conn = rawConnection(relay.port, head(extra));
    t.after(() => idle.sock.destroy());
    // Nothing of a body is sent: the answer comes all the same, before the
    // read limit would have cut a waiting read, and the connection ends with it.
    await Promise.race([conn.done, idle.done]);
    assert.equal(conn.closed, true, `${status}: no answer without the body before the read limit`);
    assert.match(conn.data, new RegExp(`^HTTP/1\\.1 ${status} `), extra);
    assert.match(conn.data, /"ok":false/);
    idle.sock.destroy();
  }
});

test('a ninth client is served while eight send slowly; a body that trickles is cut off', async (t) => {
  const { relay } = await relayOn(t);
  // Eight clients that send their request one byte a second.
  const head = 'POST /sync/probe HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Filler: ';
  const slow = Array.from({ length: 8 }, () => rawConnection(relay.port, head));
  let bytes = 0;
  const drip = setInterval(() => {
    bytes += 1;
    for (const s of slow) if (!s.closed) s.sock.write('x');
    if (bytes >= 12) clearInterval(drip);
  }, 1000);
  t.after(() => { clearInterval(drip); for (const s of slow) s.sock.destroy(); });
  await new Promise((r) => setTimeout(r, 1500));

  const r = await relayPost(relay.url, '/sync/probe', { licKey: 'a-long-enough-account-key', deviceId: DEV_A });
  assert.equal(r.json.ok, true);
  // Served while all eight are still being read, not after they gave up.
  assert.equal(slow.every((s) => !s.closed), true, 'the slow clients are still being read');

  // A body that arrives a byte a second is cut by the rule on a body's
  // rate, as soon as its first seconds are over: about when the read limit
  // cuts a connection opened with it that sends nothing at all, and while
  // its bytes still come (so no idle read ran out). Both cuts are on the
  // relay's clock; the bytes sent between them count the client's seconds.
  const body = JSON.stringify({ licKey: 'a-long-enough-account-key', deviceId: DEV_A, pad: 'p'.repeat(400) });
  const idle = rawConnection(relay.port, IDLE_HEAD);
  const trickle = rawConnection(relay.port,
    `POST /sync/probe HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: ${body.length}\r\n\r\n`);
  let sent = 0;
  let sentAtIdleCut = null;
  idle.done.then(() => { sentAtIdleCut = sent; });
  const tick = setInterval(() => {
    if (trickle.closed || sent >= body.length - 1) { clearInterval(tick); return; }
    trickle.sock.write(body[sent]);
    sent += 1;
  }, 1000);
  t.after(() => { clearInterval(tick); trickle.sock.destroy(); idle.sock.destroy(); });
  await trickle.done;
  const sentAtCut = sent;
  await idle.done;
  assert.match(trickle.data, /^HTTP\/1\.1 408 /);
  assert.match(trickle.data, /"error":"request_timeout"/);
  assert.match(idle.data, /^HTTP\/1\.1 408 /);
  assert.ok(sentAtCut < body.length - 1, `cut while its bytes still came (${sentAtCut} of ${body.length} sent)`);
  // Within two of its bytes of the read limit's cut, before or after.
  assert.ok(Math.abs(sentAtCut - sentAtIdleCut) <= 2, `cut at byte ${sentAtCut}, the idle one at byte ${sentAtIdleCut}`);
});

test('large bodies are read a few at a time; the next is asked to come back', async (t) => {
  const { relay } = await relayOn(t, { maxBody: 2 * MIB });
  const head = `POST /sync/push HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: ${2 * MIB}\r\n\r\n{`;
  // Four bodies of 2 MiB on their way take the budget (four body limits).
  const large = Array.from({ length: 4 }, () => rawConnection(relay.port, head));
  t.after(() => { for (const c of large) c.sock.destroy(); });
  await new Promise((r) => setTimeout(r, 500));
  // The fifth is refused; its body is read and dropped, then it is told.
  const fifth = rawConnection(relay.port, head + ' '.repeat(2 * MIB - 1));
  t.after(() => fifth.sock.destroy());
  assert.ok(await until(() => fifth.closed, 4000), 'the fifth large body is being read');
  assert.match(fifth.data, /^HTTP\/1\.1 503 /);
  assert.match(fifth.data, /Retry-After: 5/i);
  assert.match(fifth.data, /"error":"sync_busy"/);
  // Small requests are served meanwhile.
  const r = await relayPost(relay.url, '/sync/probe', { licKey: 'a-long-enough-account-key', deviceId: DEV_A });
  assert.equal(r.json.ok, true);
  assert.equal(large.some((c) => c.closed), false);
});

test('a neighbour\'s failures at the same address hold neither a registered device nor a preflight', async (t) => {
  const { relay } = await relayOn(t);
  const KEY = 'the-office-account-key';
  const dev = (id, key = KEY) => (path, f = {}) => wire(relay.url, path, { licKey: key, deviceId: id, ...f });
  const a = dev(DEV_A);
  const g = (await a('/sync/init')).json.groupId;
  await dev(DEV_B)('/sync/init');
  assert.equal((await a('/sync/push', { baseVersion: 0, version: 1, blob: 'B1', groupId: g })).status, 200);
  let guesses = 0;
  const neighbour = () => wire(relay.url, '/sync/probe', { licKey: `guessed-key-${guesses++}-xxxxxxxx`, deviceId: DEV_C });
  // The neighbour fails until the address waits (again, should an attempt
  // have come back on a slow machine).
  const makeWait = async () => {
    for (let i = 0; i < 25; i++) if ((await neighbour()).status === 429) return;
    assert.fail('the address never waits');
  };
  await makeWait();

  // The neighbour keeps failing between the devices' requests.
  let version = 1;
  for (let round = 0; round < 3; round++) {
    await makeWait();
    const pulled = await a('/sync/pull', { haveVersion: 0, groupId: g });
    assert.deepEqual([pulled.status, pulled.json.version], [200, version], `pull, round ${round}`);
    assert.equal(pulled.headers['access-control-allow-origin'], ORIGIN);
    // A push larger than the start of a body the relay looks at first.
    const pushed = await dev(DEV_B)('/sync/push', { baseVersion: version, version: version + 1, blob: 'P'.repeat(256 * 1024), groupId: g });
    assert.deepEqual([pushed.status, pushed.json.version], [200, version + 1], `push, round ${round}`);
    version += 1;
  }
  await makeWait();
  const preflight = await wire(relay.url, '/sync/pull', null, { method: 'OPTIONS',
    headers: { 'access-control-request-method': 'POST', 'access-control-request-headers': 'content-type' } });
  assert.equal(preflight.status, 204);

  // Whoever does not name a registered device still waits.
  const held = [
    ['an unknown account', () => neighbour()],
    ['a device not registered', () => dev(DEV_C)('/sync/pull', { haveVersion: 0, groupId: g })],
    ['a registered device with another key', () => dev(DEV_A, 'another-account-key-xx')('/sync/pull', { haveVersion: 0, groupId: g })],
    ['the credentials after other members', () => wire(relay.url, '/sync/pull', `{"haveVersion":0,"licKey":"${KEY}","deviceId":"${DEV_A}","groupId":"${g}"}`)],
    ['a malformed body', () => wire(relay.url, '/sync/pull', '{"licKey":')],
    ['another method', () => wire(relay.url, '/sync/pull', null, { method: 'GET' })],
  ];
  for (const [what, send] of held) {
    await makeWait();
    const r = await send();
    assert.deepEqual([r.status, r.json && r.json.error], [429, 'too_many_requests'], what);
    assert.ok(r.json.retryAfter >= 1 && r.json.retryAfter <= 30, what);
    assert.equal(r.headers['access-control-allow-origin'], ORIGIN, what);
  }
});

// Sends the whole request before reading anything, as the program's web
// view does: a relay that answers and closes while body bytes are still
// unread resets the connection, and the answer is lost.
function sendWholeFirst(port, head, bodyLength) {
  return new Promise((resolve) => {
    const sock = connect(port, '127.0.0.1');
    sock.pause();
    let data = '';
    let failed = null;
    sock.on('error', (e) => { failed = failed || e.code; });
    sock.on('data', (d) => { data += d; });
    sock.on('close', () => resolve({ data, failed }));
    sock.write(head);
    sock.write(Buffer.alloc(bodyLength, 0x20), (err) => {
      if (err) failed = failed || err.code;
      sock.resume();
    });
  });
}

test('a refusal reaches a client that sends its whole body before it reads', async (t) => {
  const LIMIT = 2 * MIB;
  const { relay } = await relayOn(t, { maxBody: LIMIT });
  const head = (length, path = '/sync/push') =>
    `POST ${path} HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: ${length}\r\n\r\n`;

  // Over the limit: refused, with the limit, once the body has come.
  let r = await sendWholeFirst(relay.port, head(LIMIT + LIMIT / 2), LIMIT + LIMIT / 2);
  assert.equal(r.failed, null);
  assert.match(r.data, /^HTTP\/1\.1 413 /);
  assert.match(r.data, new RegExp(`"maxBody":${LIMIT}`));
  r = await sendWholeFirst(relay.port, head(LIMIT + LIMIT / 2, '/sync/other'), LIMIT + LIMIT / 2);
  assert.match(r.data, /^HTTP\/1\.1 404 /, 'an unknown path, the same');

  // No room for another large body: asked to come back, also readable.
  const stalled = Array.from({ length: 4 }, () => rawConnection(relay.port, head(LIMIT) + '{'));
  t.after(() => { for (const c of stalled) c.sock.destroy(); });
  await new Promise((res) => setTimeout(res, 300));
  r = await sendWholeFirst(relay.port, head(LIMIT), LIMIT);
  assert.equal(r.failed, null);
  assert.match(r.data, /^HTTP\/1\.1 503 /);
  assert.match(r.data, /"error":"sync_busy"/);
  assert.equal(stalled.some((c) => c.closed), false, 'the four were still being read');
});

test('a pulled blob goes out as it is, even to a client that accepts compression', async (t) => {
  const { relay } = await relayOn(t);
  const c = (path, f = {}) => relayPost(relay.url, path, { licKey: 'a-long-enough-account-key', deviceId: DEV_A, ...f });
  const g = (await c('/sync/init')).json.groupId;
  const blob = 'QUJD'.repeat(256 * 1024);
  assert.equal((await c('/sync/push', { baseVersion: 0, version: 1, blob, groupId: g })).status, 200);
  const body = JSON.stringify({ licKey: 'a-long-enough-account-key', deviceId: DEV_A, haveVersion: 0, groupId: g });
  const res = await new Promise((resolve, reject) => {
    const req = request(relay.url + '/sync/pull', {
      method: 'POST',
      headers: { 'content-type': 'application/json', 'accept-encoding': 'gzip, deflate, br' },
    }, (answer) => {
      const parts = [];
      answer.on('data', (d) => parts.push(d));
      answer.on('end', () => resolve({ headers: answer.headers, text: Buffer.concat(parts).toString('utf8') }));
    });
    req.on('error', reject);
    req.end(body);
  });
  assert.equal(res.headers['content-encoding'], undefined);
  assert.equal(Number(res.headers['content-length']), Buffer.byteLength(res.text));
  assert.equal(JSON.parse(res.text).blob, blob);
});
