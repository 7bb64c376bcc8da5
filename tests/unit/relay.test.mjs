// Our sync relay, run as a program on a free loopback port.
import test from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { relayDir, relayPost, startRelay } from '../helpers/relay.mjs';

const DEV_A = 'a'.repeat(32);
const DEV_B = 'b'.repeat(32);
const DEV_C = 'c'.repeat(32);

function client(url, licKey, deviceId) {
  return (path, fields = {}) => relayPost(url, path, { licKey, deviceId, ...fields });
}

test('relay: generations, versions, roles and the compare-and-swap', async (t) => {
  const d = relayDir();
  const relay = await startRelay({ db: d.db });
  t.after(async () => { await relay.stop(); d.remove(); });
  const a = client(relay.url, 'acct-1', DEV_A);
  const b = client(relay.url, 'acct-1', DEV_B);

  // The probe also says how large a body the relay reads (32 MiB unless set).
  assert.deepEqual((await a('/sync/probe')).json, { ok: true, exists: false, terminating: false, maxBody: 32 * 1024 * 1024 });
  // No generation yet: pull and push name none, the list says there is none.
  assert.equal((await a('/sync/pull', { haveVersion: 0, groupId: 'x' })).json.error, 'no_network');
  assert.equal((await a('/sync/devices')).json.groupId, null);

  const initA = (await a('/sync/init')).json;
  assert.equal(initA.ok, true);
  assert.match(initA.groupId, /^[0-9a-f]{32}$/);
  assert.deepEqual([initA.isPrimary, initA.hasBlob, initA.currentVersion], [true, false, 0]);
  const g = initA.groupId;
  // A second init keeps the generation and the role.
  assert.deepEqual((await a('/sync/init')).json, initA);
  const initB = (await b('/sync/init')).json;
  assert.deepEqual([initB.groupId, initB.isPrimary], [g, false]);
  assert.equal((await a('/sync/probe')).json.exists, true);

  // Versions rise by one per accepted push; a stale base is a conflict.
  let r = await a('/sync/push', { baseVersion: 0, version: 1, blob: 'B1', envelopeV: '2.1', groupId: g });
  assert.deepEqual([r.status, r.json.ok, r.json.version], [200, true, 1]);
  r = await b('/sync/push', { baseVersion: 0, version: 1, blob: 'X', envelopeV: '2.1', groupId: g });
  assert.deepEqual([r.status, r.json.error, r.json.version], [409, 'version_conflict', 1]);
  r = await b('/sync/push', { baseVersion: 1, version: 3, blob: 'X', envelopeV: '2.1', groupId: g });
  assert.equal(r.json.error, 'bad_version');
  r = await b('/sync/push', { baseVersion: 1, version: 2, blob: 'B2', envelopeV: '2.1', groupId: g });
  assert.deepEqual([r.json.ok, r.json.version, r.json.isPrimary], [true, 2, false]);

  r = await a('/sync/pull', { haveVersion: -1, groupId: g });
  assert.deepEqual(r.json, { ok: true, version: 2, upToDate: false, groupId: g, isPrimary: true, blob: 'B2' });
  r = await a('/sync/pull', { haveVersion: 2, groupId: g });
  assert.deepEqual([r.json.upToDate, 'blob' in r.json], [true, false]);
  // Another generation named, or a device that never joined.
  r = await a('/sync/pull', { haveVersion: 2, groupId: 'f'.repeat(32) });
  assert.deepEqual([r.status, r.json.error, r.json.groupId], [409, 'group_changed', g]);
  r = await client(relay.url, 'acct-1', DEV_C)('/sync/pull', { haveVersion: 0, groupId: g });
  assert.equal(r.json.error, 'device_not_registered');

  // Accounts are kept apart by their key.
  r = await client(relay.url, 'acct-2', DEV_A)('/sync/probe');
  assert.equal(r.json.exists, false);

  // The primary moves only through /sync/primary, and only from the primary.
  assert.equal((await b('/sync/primary', { groupId: g, targetDeviceId: DEV_B })).json.error, 'not_primary');
  assert.equal((await a('/sync/primary', { groupId: g, targetDeviceId: DEV_C })).json.error, 'target_not_registered');
  r = await a('/sync/primary', { groupId: g, targetDeviceId: DEV_B });
  assert.deepEqual(r.json, { ok: true, groupId: g, isPrimary: false });
  r = await b('/sync/devices');
  assert.deepEqual(r.json.devices, [{ deviceId: DEV_A, isPrimary: false }, { deviceId: DEV_B, isPrimary: true }]);
  assert.equal(r.json.isPrimary, true);

  // A secondary leaves; the primary ends the generation for everybody.
  assert.equal((await b('/sync/forget', { groupId: g })).json.error, 'primary_cannot_leave');
  assert.equal((await a('/sync/forget', { groupId: g })).json.ok, true);
  assert.equal((await a('/sync/pull', { haveVersion: 0, groupId: g })).json.error, 'device_not_registered');
  assert.equal((await b('/sync/terminate', { groupId: g })).json.idempotent, false);
  assert.equal((await b('/sync/terminate', { groupId: g })).json.idempotent, true);
  assert.equal((await b('/sync/probe')).json.exists, false);
  const again = (await b('/sync/init')).json;
  assert.notEqual(again.groupId, g);
  assert.deepEqual([again.isPrimary, again.currentVersion, again.hasBlob], [true, 0, false]);
});

test('relay: malformed requests are refused', async (t) => {
  const d = relayDir();
  const relay = await startRelay({ db: d.db });
  t.after(async () => { await relay.stop(); d.remove(); });
  const cases = [
    ['/sync/probe', 'not json', 'bad_request'],
    ['/sync/probe', '[1]', 'bad_request'],
    ['/sync/probe', { deviceId: DEV_A }, 'bad_account'],
    ['/sync/probe', { licKey: 'k'.repeat(600), deviceId: DEV_A }, 'bad_account'],
    ['/sync/probe', { licKey: 'k', deviceId: 'A'.repeat(32) }, 'bad_device'],
    ['/sync/nothing', { licKey: 'k', deviceId: DEV_A }, 'not_found'],
  ];
  for (const [path, body, code] of cases) {
    const r = await relayPost(relay.url, path, body);
    assert.equal(r.json.ok, false, path);
    assert.equal(r.json.error, code, JSON.stringify(body).slice(0, 40));
  }
});

test('relay: the preflight and the answers admit the program\'s origin only', async (t) => {
  const d = relayDir();
  const relay = await startRelay({ db: d.db, origins: ['tarnel://localhost'] });
  t.after(async () => { await relay.stop(); d.remove(); });
  const preflight = (origin) => fetch(relay.url + '/sync/push', {
    method: 'OPTIONS',
    headers: { origin, 'access-control-request-method': 'POST', 'access-control-request-headers': 'content-type' },
  });
  let res = await preflight('tarnel://localhost');
  assert.equal(res.status, 204);
  assert.equal(res.headers.get('access-control-allow-origin'), 'tarnel://localhost');
  assert.match(res.headers.get('access-control-allow-headers'), /content-type/);
  res = await preflight('http://evil.example');
  assert.equal(res.status, 403);
  assert.equal(res.headers.get('access-control-allow-origin'), null);

  const body = { licKey: 'k', deviceId: DEV_A };
  let r = await relayPost(relay.url, '/sync/init', body, { origin: 'tarnel://localhost' });
  assert.equal(r.headers.get('access-control-allow-origin'), 'tarnel://localhost');
  // A page of another origin changes nothing: the next probe of a fresh
  // account still finds no network.
  r = await relayPost(relay.url, '/sync/init', { licKey: 'other', deviceId: DEV_A }, { origin: 'http://evil.example' });
  assert.deepEqual([r.status, r.json.error], [403, 'origin_not_allowed']);
  assert.equal((await relayPost(relay.url, '/sync/probe', { licKey: 'other', deviceId: DEV_A })).json.exists, false);
});

test('relay: versions and blobs outlive a restart; a body past the bound stores nothing', async (t) => {
  const d = relayDir();
  t.after(() => d.remove());
  let relay = await startRelay({ db: d.db, maxBody: 4096 });
  const a = () => client(relay.url, 'acct', DEV_A);
  const g = (await a()('/sync/init')).json.groupId;
  assert.equal((await a()('/sync/push', { baseVersion: 0, version: 1, blob: 'first', groupId: g })).json.version, 1);
  assert.equal((await a()('/sync/push', { baseVersion: 1, version: 2, blob: 'second', groupId: g })).json.version, 2);
  await relay.stop();

  relay = await startRelay({ db: d.db, maxBody: 4096 });
  t.after(() => relay.stop());
  let r = await a()('/sync/pull', { haveVersion: 0, groupId: g });
  assert.deepEqual([r.json.version, r.json.blob, r.json.isPrimary], [2, 'second', true]);

  const big = 'Z'.repeat(5000);
  r = await a()('/sync/push', { baseVersion: 2, version: 3, blob: big, groupId: g });
  assert.deepEqual([r.status, r.json.error, r.json.maxBody], [413, 'too_large', 4096]);
  r = await a()('/sync/pull', { haveVersion: 0, groupId: g });
  assert.deepEqual([r.json.version, r.json.blob], [2, 'second']);
  await relay.stop();
  assert.equal(readFileSync(d.db).includes(Buffer.from('ZZZZZZZZ')), false);
  // The account key itself is never kept.
  assert.equal(readFileSync(d.db).includes(Buffer.from('"acct"')), false);
});
