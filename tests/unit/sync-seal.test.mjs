// The company's signing key through the sync, against our relay: the first
// device publishes its pair, every other device signs with it (also one
// that had a key of its own), and an existing shared pair stays.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { relayDir, relayPost, startRelay } from '../helpers/relay.mjs';
import { openDevice, PW } from '../helpers/sync-device.mjs';

const opened = [];
const cleanups = [];
after(async () => {
  for (const d of opened) d.close();
  for (const c of cleanups.reverse()) await c();
});

async function relayOn() {
  const d = relayDir();
  const relay = await startRelay({ db: d.db });
  cleanups.push(() => d.remove(), () => relay.stop());
  relay.db = d.db;
  return relay;
}

async function device(relay, opts = {}) {
  const paths = [];
  const f = (url, init) => {
    paths.push(new URL(url).pathname);
    return globalThis.fetch(url, init);
  };
  const d = await openDevice({ fetch: f, url: relay.url, ...opts });
  d.paths = paths;
  opened.push(d);
  return d;
}

const CLIENT = { id: 'c1', name: 'Alfa SA', street: 'Via Nassa', houseNumber: '5', zip: '6900', city: 'Lugano', country: 'CH' };
const INVOICE = {
  id: 'i1', kind: 'invoice', number: 'F-2026-0001', _numberProvisional: false, date: '2026-03-02', dueDate: '2026-04-01',
  clientId: 'c1', items: [{ description: 'Consulenza', qty: 2, price: 150, vatRate: 8.1 }], vatRate: 8.1, status: 'open',
};

// The private key this installation signs with, unwrapped for this computer.
const ownKey = (d) => d.w.docSeal._decryptKey(d.state.config.bizKeyEnc);

async function sealVerifies(d) {
  const s = await d.w.docSeal.seal({ ...INVOICE }, CLIENT, d.state.config);
  return (await d.w.docSeal.verify(s.fatPayload)).ok;
}

test('the first device publishes its signing key; a joining device with a key of its own signs with the company\'s', async () => {
  const relay = await relayOn();
  const a = await device(relay, { accountKey: 'acct-seal', clients: [CLIENT] });
  const b = await device(relay, { accountKey: 'acct-seal' });
  await b.w.docSeal.ensureKey(b.state.config);
  const bOwn = await ownKey(b);

  // A has no key yet: enabling makes one and publishes it in a pass of its own.
  assert.equal(a.state.config.bizKeyEnc, undefined);
  await a.sync.enable();
  const shared = a.state.config._syncSeal;
  assert.deepEqual(shared.pub, a.state.config.bizPubKey);
  assert.equal(shared.priv.d, (await ownKey(a)).d);
  assert.equal(a.paths.filter((p) => p === '/sync/push').length, 2);
  const pulled = await relayPost(relay.url, '/sync/pull',
    { licKey: 'acct-seal', deviceId: a.id, haveVersion: -1, groupId: a.state.config.sync.remoteGroupId });
  assert.equal(pulled.json.version, 2);

  // B's public key arrives with the configuration; its wrapped private key
  // is replaced by the company's too, so its seals verify.
  await b.sync.joinNetwork(PW);
  assert.deepEqual(b.state.config.bizPubKey, shared.pub);
  assert.equal((await ownKey(b)).d, shared.priv.d);
  assert.notEqual((await ownKey(b)).d, bOwn.d);
  assert.notEqual(b.state.config.bizKeyEnc, a.state.config.bizKeyEnc, 'each computer wraps the key for itself');
  assert.equal(await sealVerifies(b), true);
  assert.equal(await sealVerifies(a), true);

  // Later passes leave the pair alone and push nothing more.
  const enc = b.state.config.bizKeyEnc;
  await b.sync.syncNow('manual');
  assert.equal((await a.sync.syncNow('manual')).pushed, false);
  assert.equal((await b.sync.syncNow('manual')).pushed, false);
  assert.equal(b.state.config.bizKeyEnc, enc);

  // The private key travels only encrypted and is never logged or shown.
  const db = readFileSync(relay.db).toString('latin1');
  for (const d of [a, b]) {
    const log = d.shell.files.get('sync-debug.log') || '';
    const seen = [log, JSON.stringify(d.toasts), d.vaultText()].join('\n');
    assert.equal(seen.includes(shared.priv.d), false);
  }
  assert.equal(db.includes(shared.priv.d), false);
});

test('an existing shared pair is never replaced, and a device signing with its own key takes it over', async () => {
  const relay = await relayOn();
  const a = await device(relay, { accountKey: 'acct-kept', clients: [CLIENT] });
  const company = await a.w.docSeal.generateKey();
  // A key of its own, and the company's pair from an earlier network.
  await a.w.docSeal.ensureKey(a.state.config);
  a.state.config._syncSeal = company;
  await a.sync.enable();
  assert.equal(a.paths.filter((p) => p === '/sync/push').length, 1);
  assert.equal(a.state.config._syncSeal.priv.d, company.priv.d);

  const b = await device(relay, { accountKey: 'acct-kept' });
  await b.sync.joinNetwork(PW);
  assert.equal((await ownKey(b)).d, company.priv.d);
  assert.equal(await sealVerifies(b), true);
  // A itself signs with the company's key from its next seal on.
  assert.equal(await sealVerifies(a), true);
  assert.equal((await ownKey(a)).d, company.priv.d);
});
