// An in-memory relay for the sync's tests: the eight endpoints as our relay
// answers them, behind a fetch() the sync module is given.
//   relay.fetch                 the fetch to hand to createSync
//   relay.accounts              Map licKey -> { groupId, version, blob, devices: Map id -> isPrimary }
//   relay.requests              [{ path, body }] of every request
//   relay.beforePush(body)      awaited before a push is handled (tests make conflicts with it)
//   relay.onPull(body, answer)  may change a pull's answer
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

  async function handle(path, b) {
    const acct = accounts.get(b.licKey);
    const role = acct && acct.devices.get(b.deviceId);
    switch (path) {
      case '/sync/probe':
        return answer(200, { ok: true, exists: Boolean(acct), terminating: false });
      case '/sync/init': {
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
      case '/sync/devices':
        if (!acct) return answer(200, { ok: true, groupId: null, isPrimary: false, devices: [] });
        if (role === undefined) return fail(403, 'device_not_registered');
        return answer(200, { ok: true, groupId: acct.groupId, isPrimary: role,
          devices: [...acct.devices].map(([deviceId, isPrimary]) => ({ deviceId, isPrimary })) });
      default:
    }
    if (!acct) return fail(404, 'no_network');
    if (b.groupId !== undefined && b.groupId !== acct.groupId) return fail(409, 'group_changed', { groupId: acct.groupId });
    if (role === undefined) return fail(403, 'device_not_registered');
    switch (path) {
      case '/sync/pull': {
        const out = { ok: true, version: acct.version, upToDate: acct.version <= b.haveVersion, groupId: acct.groupId,
          isPrimary: role };
        if (acct.blob && acct.version > b.haveVersion) out.blob = acct.blob;
        return answer(200, relay.onPull ? relay.onPull(b, out) || out : out);
      }
      case '/sync/push':
        if (relay.beforePush) await relay.beforePush(b);
        if (b.baseVersion !== acct.version) return fail(409, 'version_conflict', { version: acct.version });
        if (b.version !== b.baseVersion + 1) return fail(400, 'bad_version');
        acct.version += 1;
        acct.blob = b.blob;
        return answer(200, { ok: true, version: acct.version, groupId: acct.groupId, isPrimary: role });
      case '/sync/primary':
        if (!role) return fail(403, 'not_primary');
        if (!acct.devices.has(b.targetDeviceId)) return fail(404, 'target_not_registered');
        for (const id of acct.devices.keys()) acct.devices.set(id, id === b.targetDeviceId);
        return answer(200, { ok: true, groupId: acct.groupId, isPrimary: b.targetDeviceId === b.deviceId });
      case '/sync/forget':
        acct.devices.delete(b.deviceId);
        return answer(200, { ok: true });
      case '/sync/terminate':
        accounts.delete(b.licKey);
        return answer(200, { ok: true, idempotent: false });
      default:
        return fail(404, 'not_found');
    }
  }

  relay.fetch = async (url, init) => {
    if (relay.down) throw new TypeError('fetch failed');
    const path = new URL(url).pathname;
    const body = JSON.parse(init.body);
    requests.push({ path, body });
    return handle(path, body);
  };
  return relay;
}
