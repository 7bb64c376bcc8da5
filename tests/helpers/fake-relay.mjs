// An in-memory relay for the sync's tests: the eight endpoints as our relay
// answers them (relay/src/protocol.cpp), refusing what it refuses, behind a
// fetch() the sync module is given.
//   relay.fetch                 the fetch to hand to createSync
//   relay.accounts              Map licKey -> { groupId, version, blob, devices: Map id -> isPrimary }
//   relay.requests              [{ path, body }] of every request
//   relay.beforePush(body)      awaited before a push is handled (tests make conflicts with it)
//   relay.onPull(body, answer)  may change a pull's answer
const MAX_ACCOUNT_KEY = 512;
const MAX_GROUP_ID = 64;
const DEVICE_ID = /^[0-9a-f]{32}$/;

export function createFakeRelay() {
  const accounts = new Map();
  const requests = [];
  let nextGroup = 1;
  const relay = { accounts, requests, beforePush: null, onPull: null, down: false };

  function answer(status, body) {
    const text = JSON.stringify(body);
    return { status, ok: status >= 200 && status < 300, text: async () => text, json: async () => JSON.parse(text) };
  }
  const fail = (status, error, extra = {}) => answer(status, { ok: false, error, ...extra });
  const whole = (v) => (typeof v === 'number' && Number.isInteger(v) ? v : null);

  async function handle(path, b) {
    if (!b || typeof b !== 'object' || Array.isArray(b)) return fail(400, 'bad_request');
    if (typeof b.licKey !== 'string' || b.licKey === '' || b.licKey.length > MAX_ACCOUNT_KEY) return fail(400, 'bad_account');
    if (typeof b.deviceId !== 'string' || !DEVICE_ID.test(b.deviceId)) return fail(400, 'bad_device');
    let named = null;
    if (b.groupId !== undefined && b.groupId !== null) {
      if (typeof b.groupId !== 'string' || b.groupId.length > MAX_GROUP_ID) return fail(400, 'bad_group');
      named = b.groupId;
    }
    const acct = accounts.get(b.licKey);
    const role = acct && acct.devices.get(b.deviceId);
    const group = acct ? { groupId: acct.groupId } : {};

    if (path === '/sync/probe') return answer(200, { ok: true, exists: Boolean(acct), terminating: false });
    if (path === '/sync/init') {
      let a = acct;
      if (!a) {
        a = { groupId: `g${nextGroup++}`.padEnd(32, '0'), version: 0, blob: null, devices: new Map() };
        accounts.set(b.licKey, a);
        a.devices.set(b.deviceId, true);
      } else if (!a.devices.has(b.deviceId)) {
        a.devices.set(b.deviceId, false);
      }
      return answer(200, { ok: true, groupId: a.groupId, isPrimary: a.devices.get(b.deviceId), hasBlob: Boolean(a.blob),
        currentVersion: a.version });
    }
    if (path === '/sync/devices') {
      if (!acct) return answer(200, { ok: true, groupId: null, isPrimary: false, devices: [] });
      if (role === undefined) return fail(403, 'device_not_registered', group);
      return answer(200, { ok: true, groupId: acct.groupId, isPrimary: role,
        devices: [...acct.devices].map(([deviceId, isPrimary]) => ({ deviceId, isPrimary })) });
    }
    if (path === '/sync/terminate') {
      // Ending a network that is already gone is not an error.
      if (!acct || (named !== null && named !== acct.groupId)) return answer(200, { ok: true, idempotent: true });
      if (named === null) return fail(400, 'bad_group');
      if (role === undefined) return fail(403, 'device_not_registered', group);
      if (!role) return fail(403, 'not_primary', group);
      accounts.delete(b.licKey);
      return answer(200, { ok: true, idempotent: false });
    }

    if (!acct) return fail(404, 'no_network');
    if (path !== '/sync/primary' && named === null) return fail(400, 'bad_group');
    if (named !== null && named !== acct.groupId) return fail(409, 'group_changed', group);
    if (role === undefined) return fail(403, 'device_not_registered', group);
    switch (path) {
      case '/sync/pull': {
        const have = whole(b.haveVersion);
        if (have === null) return fail(400, 'bad_version');
        const out = { ok: true, version: acct.version, upToDate: acct.version <= have, groupId: acct.groupId,
          isPrimary: role };
        if (acct.blob && acct.version > have) out.blob = acct.blob;
        return answer(200, relay.onPull ? relay.onPull(b, out) || out : out);
      }
      case '/sync/push': {
        if (relay.beforePush) await relay.beforePush(b);
        const base = whole(b.baseVersion);
        const version = whole(b.version);
        if (base === null || version === null || base < 0 || version !== base + 1) return fail(400, 'bad_version');
        if (typeof b.blob !== 'string' || b.blob === '') return fail(400, 'bad_blob');
        // The push may have waited: the network is read again.
        if (accounts.get(b.licKey) !== acct) return fail(404, 'no_network');
        if (base !== acct.version) return fail(409, 'version_conflict', { version: acct.version, ...group });
        acct.version += 1;
        acct.blob = b.blob;
        return answer(200, { ok: true, version: acct.version, groupId: acct.groupId, isPrimary: acct.devices.get(b.deviceId) });
      }
      case '/sync/primary':
        if (!role) return fail(403, 'not_primary', group);
        if (typeof b.targetDeviceId !== 'string' || !DEVICE_ID.test(b.targetDeviceId)) return fail(400, 'bad_target_device');
        if (!acct.devices.has(b.targetDeviceId)) return fail(404, 'target_not_registered', group);
        for (const id of acct.devices.keys()) acct.devices.set(id, id === b.targetDeviceId);
        return answer(200, { ok: true, groupId: acct.groupId, isPrimary: b.targetDeviceId === b.deviceId });
      case '/sync/forget':
        // The primary hands its role on or ends the network; it cannot
        // leave it without a primary.
        if (role) return fail(403, 'primary_cannot_leave', group);
        acct.devices.delete(b.deviceId);
        return answer(200, { ok: true });
      default:
        return fail(404, 'not_found');
    }
  }

  relay.fetch = async (url, init) => {
    if (relay.down) throw new TypeError('fetch failed');
    const path = new URL(url).pathname;
    let body;
    try {
      // The program sends a long body as its UTF-8 bytes.
      body = JSON.parse(typeof init.body === 'string' ? init.body : new TextDecoder().decode(init.body));
    } catch (_) {
      body = null;
    }
    requests.push({ path, body });
    return handle(path, body);
  };
  return relay;
}
