// The in-memory relay of the sync's tests answers as our relay does: one
// script of requests, the refusals above all, sent to both, gets the same
// statuses and error codes. What the sync's tests prove against the
// stand-in then holds against the relay.
import test from 'node:test';
import assert from 'node:assert/strict';
import { createFakeRelay } from '../helpers/fake-relay.mjs';
import { relayDir, relayPost, startRelay } from '../helpers/relay.mjs';

const A = 'a'.repeat(32);
const B = 'b'.repeat(32);
const C = 'c'.repeat(32);
const KEY = 'parity-account-key-0123456789';

// [path, body]; '$G' stands for the network's id as the relay gave it.
const SCRIPT = [
  ['/sync/probe', { licKey: KEY, deviceId: A }],
  ['/sync/pull', { licKey: KEY, deviceId: A, haveVersion: 0, groupId: 'x' }],
  ['/sync/probe', { licKey: '', deviceId: A }],
  ['/sync/probe', { licKey: KEY, deviceId: 'A'.repeat(32) }],
  ['/sync/init', { licKey: KEY, deviceId: A }],
  ['/sync/init', { licKey: KEY, deviceId: B }],
  // A network named by every call but the hand-over of the primary role.
  ['/sync/pull', { licKey: KEY, deviceId: B, haveVersion: 0 }],
  ['/sync/push', { licKey: KEY, deviceId: A, baseVersion: 0, version: 1, blob: 'B1' }],
  ['/sync/pull', { licKey: KEY, deviceId: B, haveVersion: 0, groupId: 'f'.repeat(32) }],
  ['/sync/pull', { licKey: KEY, deviceId: B, haveVersion: 0, groupId: 7 }],
  ['/sync/pull', { licKey: KEY, deviceId: C, haveVersion: 0, groupId: '$G' }],
  ['/sync/pull', { licKey: KEY, deviceId: B, haveVersion: 0.5, groupId: '$G' }],
  ['/sync/push', { licKey: KEY, deviceId: A, baseVersion: 0, version: 1, blob: 'B1', groupId: '$G' }],
  ['/sync/push', { licKey: KEY, deviceId: B, baseVersion: 0, version: 1, blob: 'X', groupId: '$G' }],
  ['/sync/push', { licKey: KEY, deviceId: B, baseVersion: 1, version: 3, blob: 'X', groupId: '$G' }],
  ['/sync/push', { licKey: KEY, deviceId: B, baseVersion: 1, version: 2, blob: '', groupId: '$G' }],
  ['/sync/pull', { licKey: KEY, deviceId: B, haveVersion: 0, groupId: '$G' }],
  ['/sync/devices', { licKey: KEY, deviceId: C }],
  ['/sync/devices', { licKey: KEY, deviceId: B }],
  // Only the primary hands its role on or ends the network, and it cannot
  // leave it.
  ['/sync/primary', { licKey: KEY, deviceId: B, targetDeviceId: B, groupId: '$G' }],
  ['/sync/primary', { licKey: KEY, deviceId: A, targetDeviceId: C, groupId: '$G' }],
  ['/sync/primary', { licKey: KEY, deviceId: A, targetDeviceId: 'nope', groupId: '$G' }],
  ['/sync/forget', { licKey: KEY, deviceId: A, groupId: '$G' }],
  ['/sync/terminate', { licKey: KEY, deviceId: B, groupId: '$G' }],
  ['/sync/terminate', { licKey: KEY, deviceId: A }],
  ['/sync/terminate', { licKey: KEY, deviceId: A, groupId: 'e'.repeat(32) }],
  ['/sync/primary', { licKey: KEY, deviceId: A, targetDeviceId: B, groupId: '$G' }],
  ['/sync/forget', { licKey: KEY, deviceId: A, groupId: '$G' }],
  ['/sync/forget', { licKey: KEY, deviceId: B, groupId: '$G' }],
  ['/sync/terminate', { licKey: KEY, deviceId: B, groupId: '$G' }],
  ['/sync/pull', { licKey: KEY, deviceId: B, haveVersion: 0, groupId: '$G' }],
  ['/sync/terminate', { licKey: KEY, deviceId: B, groupId: '$G' }],
];

// Runs the script through `post(path, body)`; each answer as status, ok,
// error, and whether the network's id came back where one was named.
// `halfway()` runs between the two halves of the script.
async function run(post, halfway = async () => {}) {
  let group = null;
  const out = [];
  for (const [i, [path, body]] of SCRIPT.entries()) {
    if (i === HALF) await halfway();
    const sent = { ...body };
    if (sent.groupId === '$G') sent.groupId = group;
    const { status, json } = await post(path, sent);
    if (path === '/sync/init' && json.groupId) group = json.groupId;
    out.push(`${path} ${status} ${json.ok} ${json.error || ''}${json.groupId === group && json.groupId ? ' +group' : ''}`);
  }
  return out;
}

// The relay answers an address that keeps failing with 429 after a number
// of refusals; it starts again on its database between the halves, so that
// each half stays under that number.
const HALF = 16;

test('the stand-in relay answers the script as the relay does', async (t) => {
  const d = relayDir();
  let relay = await startRelay({ db: d.db });
  t.after(async () => { await relay.stop(); d.remove(); });
  const real = await run((path, body) => relayPost(relay.url, path, body), async () => {
    await relay.stop();
    relay = await startRelay({ db: d.db });
  });
  const fake = createFakeRelay();
  const standIn = await run(async (path, body) => {
    const res = await fake.fetch(`http://relay.test${path}`, { method: 'POST', body: JSON.stringify(body) });
    return { status: res.status, json: await res.json() };
  });
  assert.deepEqual(standIn, real);
  // The script meets each refusal the sync's tests rely on.
  for (const code of ['bad_group', 'group_changed', 'device_not_registered', 'version_conflict', 'bad_version', 'bad_blob',
    'not_primary', 'target_not_registered', 'bad_target_device', 'primary_cannot_leave', 'no_network']) {
    assert.ok(real.some((line) => line.includes(` ${code}`)), code);
  }
});
