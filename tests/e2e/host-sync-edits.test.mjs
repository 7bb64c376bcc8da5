// Two real hosts synced through our relay, each edit made while both are
// offline and the passes run afterwards in an order chosen against the
// edits' order: edits of different fields of one client both survive, of
// one field the later edit wins and the device whose edit gave way names the
// client, a deletion after the other's edit stays, and a password changed on
// one host is the one the other's next unlock needs.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { tmpdir } from 'node:os';
import { relayDir, startRelay } from '../helpers/relay.mjs';
import { PASS, openSyncHost } from '../helpers/sync-hosts.mjs';

const PW = 'Correct horse 42!';
const NEW_PW = 'Another horse 43?';
const ACCOUNT = 'e2e-account-51f0aa-field-edits';
const cleanups = [];
after(async () => { for (const c of cleanups.reverse()) await c(); });

// Without the relay: every request of the sync fails as with no network.
const OFFLINE = `if (!window.__onlineFetch) window.__onlineFetch = window.fetch;
  window.fetch = () => Promise.reject(new TypeError('offline')); return true;`;
const ONLINE = `if (window.__onlineFetch) window.fetch = window.__onlineFetch; return true;`;
// An edit of one client, saved, made strictly after `after` (ms): returns its
// time. The arguments: client name, field, value (null removes), after.
const EDIT = `const [name, field, value, after] = arguments;
  while (Date.now() <= after) await new Promise((r) => setTimeout(r, 1));
  const c = state.clients.find((x) => x.name === name);
  if (value === null) delete c[field]; else c[field] = value;
  const at = Date.now();
  await saveState();
  return at;`;
const DELETE = `const [name, after] = arguments;
  while (Date.now() <= after) await new Promise((r) => setTimeout(r, 1));
  const c = state.clients.find((x) => x.name === name);
  _recordTombstone(c.id, 'clients');
  state.clients = state.clients.filter((x) => x !== c);
  const at = Date.now();
  await saveState();
  return at;`;
const CLIENTS = `return state.clients.map((c) => ({ name: c.name, street: c.street || null, city: c.city || null }))
  .sort((x, y) => (x.name < y.name ? -1 : 1));`;

test('edits made offline on two hosts: fields both kept, the later edit of one field wins and is named, a later deletion stays', async (t) => {
  const rd = relayDir();
  cleanups.push(() => rd.remove());
  const relay = await startRelay({ db: rd.db });
  cleanups.push(() => relay.stop());
  const a = await openSyncHost(relay.url, cleanups);
  const b = await openSyncHost(relay.url, cleanups);
  const pass = async (...hosts) => {
    for (const h of hosts) {
      const r = await h.execute(`${PASS} return pass();`);
      assert.equal(r && r.ok, true, `pass on ${h === a ? 'A' : 'B'}: ${JSON.stringify(r)}`);
    }
  };

  const made = await a.execute(`
    const [pw, account] = arguments;
    state.config = JSON.parse(JSON.stringify(DEFAULT_CONFIG));
    Object.assign(state.config, { name: 'Studio Rossi Sagl', city: 'Lugano', iban: 'CH4431999123000889012' });
    for (const name of ['Bernasconi SA', 'Ferrari Sagl', 'Gialli AG']) {
      state.clients.push({ id: uid2(), name, street: 'Via Cantonale 4', city: 'Lugano', country: 'CH' });
    }
    await saveState();
    await setPassword(pw);
    await Tarnel.Sync.setAccountKey(account);
    return Tarnel.Sync.enable();`, [PW, ACCOUNT]);
  assert.deepEqual(made, { ok: true });
  const joined = await b.execute(`
    const [pw, account] = arguments;
    completeSetup();
    await Tarnel.Sync.setAccountKey(account);
    return Tarnel.Sync.joinNetwork(pw);`, [PW, ACCOUNT]);
  assert.deepEqual(joined, { joined: true });
  await pass(a, b, a, b);

  await t.test('different fields, one field twice, a deletion after an edit', async () => {
    for (const h of [a, b]) await h.execute(OFFLINE);
    // Bernasconi: B sets the street, A the town. Ferrari: A sets the town,
    // B later too. Gialli: B sets the town, A deletes the client after.
    let at = await b.execute(EDIT, ['Bernasconi SA', 'street', 'Via Motta 9', 0]);
    at = await a.execute(EDIT, ['Bernasconi SA', 'city', 'Locarno', at]);
    at = await a.execute(EDIT, ['Ferrari Sagl', 'city', 'Mendrisio', at]);
    at = await b.execute(EDIT, ['Ferrari Sagl', 'city', 'Chiasso', at]);
    at = await b.execute(EDIT, ['Gialli AG', 'city', 'Biasca', at]);
    await a.execute(DELETE, ['Gialli AG', at]);
    for (const h of [a, b]) await h.execute(ONLINE);
    // A's pass first: with the clocks of the passes, B's edits would all be
    // the later ones.
    await pass(a, b, a, b);
    const expected = [
      { name: 'Bernasconi SA', street: 'Via Motta 9', city: 'Locarno' },
      { name: 'Ferrari Sagl', street: 'Via Cantonale 4', city: 'Chiasso' },
    ];
    for (const h of [a, b]) assert.deepEqual(await h.execute(CLIENTS), expected);
    // A's town of Ferrari gave way: A names the client, in a notice of its
    // sync section.
    const told = await a.execute(`
      state.view = 'settings';
      state.settingsTab = 'security';
      render();
      const el = document.querySelector('.sync-changed-twice');
      if (el) el.scrollIntoView();
      return { list: (state._syncChangedTwice || []).map((c) => [c.label, c.fields]), text: el ? el.textContent : null };`);
    assert.deepEqual(told.list, [['Ferrari Sagl', ['city']]]);
    assert.match(told.text || '', /Ferrari Sagl/);
    writeFileSync(join(tmpdir(), 'tarnel-sync-changed-twice.png'), await a.screenshot());
    // Both quiet.
    for (const h of [a, b]) assert.equal((await h.execute(`${PASS} return pass();`)).pushed, false);
  });

  await t.test('a password changed on A is the one B needs at its next unlock', async () => {
    assert.equal(await a.execute(`return setPassword(arguments[0]);`, [NEW_PW]), true);
    await pass(a, b);
    const unlocked = await b.execute(`
      const [oldPw, newPw] = arguments;
      // The pass's save of the new wrap is written before the lock.
      await saveState();
      await lockApp();
      const withOld = await unlockWithPassword(oldPw);
      const withNew = await unlockWithPassword(newPw);
      return { withOld, withNew, names: state.clients.map((c) => c.name).sort() };`, [PW, NEW_PW]);
    assert.deepEqual(unlocked, { withOld: false, withNew: true, names: ['Bernasconi SA', 'Ferrari Sagl'] });
    // The old password opens nothing the relay holds.
    const join = await b.execute(`
      const blob = await fetch(window.__TARNEL_SYNC_URL__ + '/sync/pull', { method: 'POST',
        headers: { 'content-type': 'application/json' },
        body: JSON.stringify({ licKey: arguments[0], deviceId: Tarnel.Sync.deviceId(), haveVersion: -1,
          groupId: state.config.sync.remoteGroupId }) }).then((r) => r.json());
      const env = cryptoMod.parseEnc(blob.blob);
      const tryPw = (pw) => cryptoMod.unwrapDek(env.w.pw, pw, env.kdf.iter).then(() => true, () => false);
      return { old: await tryPw(arguments[1]), now: await tryPw(arguments[2]) };`, [ACCOUNT, PW, NEW_PW]);
    assert.deepEqual(join, { old: false, now: true });
  });
});
