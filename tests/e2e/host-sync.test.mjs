// Two real hosts, each with its own data folder and keyring, synced through
// our relay on a free loopback port: a network made on one and joined on the
// other, a run of random edits on both, and then the same data on both
// sides, while the relay's database holds no plaintext of any record.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { relayDir, startRelay } from '../helpers/relay.mjs';
import { PASS, openSyncHost } from '../helpers/sync-hosts.mjs';
import { seededRandom } from '../helpers/seeded-random.mjs';

const PW = 'Correct horse 42!';
const ACCOUNT = 'e2e-account-7d41c0-converging';
// The synced content in one stable text (object keys sorted): the vault as
// it travels, without this installation's own keys.
const SERIAL = `const stable = (v) => Array.isArray(v) ? '[' + v.map(stable).join(',') + ']'
    : v && typeof v === 'object' ? '{' + Object.keys(v).sort().filter((k) => v[k] !== undefined)
      .map((k) => JSON.stringify(k) + ':' + stable(v[k])).join(',') + '}' : JSON.stringify(v === undefined ? null : v);
  const serial = () => {
    const cfg = {};
    for (const [k, v] of Object.entries(state.config || {})) {
      if (['bizKeyEnc', 'bizKey', 'lockPinHash', 'sync', 'bizPubKeysEarlier'].includes(k)) continue;
      if (k.startsWith('_') && k !== '_syncSeal' && k !== '_fieldRev') continue;
      cfg[k] = v;
    }
    if (cfg._fieldRev) {
      cfg._fieldRev = { ...cfg._fieldRev };
      for (const k of ['bizKeyEnc', 'bizKey', 'lockPinHash', 'sync', 'bizPubKeysEarlier']) delete cfg._fieldRev[k];
    }
    // A tombstone's rev is read by no merge (deletions merge by their own
    // clock) and is left out of the content digest: the deleting device keeps
    // the record's last clock there until a merge writes the normal form.
    const tombs = (state._tombstones || []).map((t) => ({ ...t, _sync: { ...t._sync, rev: undefined } }));
    return stable({ config: cfg, clients: state.clients, invoices: state.invoices, services: state.services || [],
      accounts: state.accounts || [], journal: state.journal || [], _tombstones: tombs });
  };`;

const cleanups = [];
after(async () => { for (const c of cleanups.reverse()) await c(); });

const openHost = (relayUrl) => openSyncHost(relayUrl, cleanups);

// One edit made through the page's own functions, then saved.
const EDIT = `const [wanted, tag, amount, iban] = arguments;
  // With no client left, a client is added whatever was asked.
  const op = state.clients.length ? wanted : 'add-client';
  let deleted = null;
  const clients = state.clients;
  if (op === 'add-client') {
    clients.push({ id: uid2(), name: 'Cliente ' + tag, street: 'Via ' + tag, city: 'Bellinzona', country: 'CH', iban });
  } else if (op === 'edit-client') {
    const c = clients[Math.floor(amount) % clients.length];
    c.city = 'Locarno ' + tag;
  } else if (op === 'add-invoice') {
    const inv = _newInvoiceDraft('invoice');
    inv.clientId = clients[Math.floor(amount) % clients.length].id;
    inv.items = [{ description: 'Consulenza ' + tag, qty: 1, price: amount, vatRate: 8.1 }];
    state.invoices.push(inv);
  } else if (op === 'delete-client') {
    const used = new Set(state.invoices.map((i) => i.clientId));
    const victim = clients.find((c) => !used.has(c.id));
    if (victim) {
      // Recorded first, as the client screen does: the record's clock is read.
      _recordTombstone(victim.id, 'clients');
      state.clients = clients.filter((c) => c !== victim);
      deleted = victim.name;
    }
  }
  await saveState();
  return [op, deleted];`;

test('two hosts converge through our relay after random edits, and the relay stores no plaintext', async (t) => {
  const started = Date.now();
  const stage = (what) => t.diagnostic(`${((Date.now() - started) / 1000).toFixed(1)} s: ${what}`);
  const rd = relayDir();
  cleanups.push(() => rd.remove());
  const relay = await startRelay({ db: rd.db });
  cleanups.push(() => relay.stop());
  const a = await openHost(relay.url);
  const b = await openHost(relay.url);

  stage('hosts started');
  // Host A: a protected profile, the account key, and a new network.
  const made = await a.execute(`${PASS}
    const [pw, account] = arguments;
    state.config = JSON.parse(JSON.stringify(DEFAULT_CONFIG));
    Object.assign(state.config, { name: 'Studio Rossi Sagl', city: 'Lugano', iban: 'CH4431999123000889012' });
    // Notes long enough that every blob is a long text, which a request
    // sends as bytes encoded in slices.
    state.clients.push({ id: uid2(), name: 'Cliente iniziale Albonago', city: 'Lugano', country: 'CH',
      notes: 'Cliente storico dal 1987; '.repeat(4000) });
    await saveState();
    await setPassword(pw);
    await Tarnel.Sync.setAccountKey(account);
    const probe = await Tarnel.Sync.probe();
    const enabled = await Tarnel.Sync.enable();
    return { probe: probe.exists, enabled, primary: Tarnel.Sync.isPrimary(), url: window.__TARNEL_SYNC_URL__ };`,
  [PW, ACCOUNT]);
  assert.deepEqual(made, { probe: false, enabled: { ok: true }, primary: true, url: relay.url });

  stage('network made on A');
  // Host B: set up as new, the same account key, joined with the network's
  // password.
  const joined = await b.execute(`
    const [pw, account] = arguments;
    completeSetup();
    await Tarnel.Sync.setAccountKey(account);
    const probe = await Tarnel.Sync.probe();
    const r = await Tarnel.Sync.joinNetwork(pw);
    return { probe: probe.exists, r, primary: Tarnel.Sync.isPrimary(), names: state.clients.map((c) => c.name),
      company: state.config.name };`, [PW, ACCOUNT]);
  assert.deepEqual(joined, { probe: true, r: { joined: true }, primary: false, names: ['Cliente iniziale Albonago'],
    company: 'Studio Rossi Sagl' });

  stage('B joined');
  // A run of random edits on both, with a pass now and then.
  const seed = Number(process.env.TARNEL_E2E_SEED) || (Date.now() % 100000);
  const rand = seededRandom(seed);
  const ops = ['add-client', 'add-client', 'edit-client', 'add-invoice', 'add-invoice', 'delete-client'];
  const names = new Set(['Cliente iniziale Albonago']);
  let invoices = 0;
  const secrets = ['Cliente iniziale Albonago', 'Studio Rossi Sagl', 'CH4431999123000889012'];
  const history = [];
  // A pass that the engine skips because one is running already is waited
  // out (PASS); any other answer than a done pass fails the test, with
  // what led to it.
  const passOn = async (h) => {
    const r = await h.execute(`${PASS} return pass();`);
    history.push(`${h === a ? 'A' : 'B'} pass: ${JSON.stringify(r)}`);
    assert.ok(r && r.ok === true, `a pass of ${h === a ? 'A' : 'B'} failed: ${JSON.stringify(r)} (seed ${seed})\n${history.join('\n')}`);
    return r;
  };
  for (let i = 0; i < 24; i++) {
    const host = rand() < 0.5 ? a : b;
    const wanted = ops[Math.floor(rand() * ops.length)];
    const tag = `${i.toString(36)}q${Math.floor(rand() * 1e6).toString(36)}x`;
    const amount = 1000 + Math.floor(rand() * 9e6) / 100 + 0.37;
    const iban = `CH93007620116${String(1e7 + Math.floor(rand() * 9e7))}`;
    // A deletion is made with both sides caught up and reaches the other at
    // once: an edit the other side stamps later would rightly bring the
    // record back.
    const other = host === a ? b : a;
    if (wanted === 'delete-client') for (const h of [other, host]) await passOn(h);
    const [op, deleted] = await host.execute(EDIT, [wanted, tag, amount, iban]);
    history.push(`${host === a ? 'A' : 'B'} ${op} ${tag} ${deleted || ''}`);
    if (op === 'delete-client') for (const h of [host, other]) await passOn(h);
    if (deleted) names.delete(deleted);
    if (op === 'add-client') {
      names.add('Cliente ' + tag);
      secrets.push('Cliente ' + tag, iban);
    }
    if (op === 'add-invoice') {
      invoices += 1;
      secrets.push('Consulenza ' + tag, amount.toFixed(2));
    }
    if (op === 'edit-client') secrets.push('Locarno ' + tag);
    if (rand() < 0.3) await passOn(host);
  }

  stage('edits made');
  // Passes on both until neither has anything left to send.
  let serials;
  for (let round = 0; round < 12; round++) {
    history.push(`round ${round}`);
    const results = [];
    for (const host of [a, b]) results.push(await passOn(host));
    serials = await Promise.all([a, b].map((h) => h.execute(`${SERIAL} return serial();`)));
    if (serials[0] === serials[1] && results.every((r) => !r.pushed)) break;
  }
  assert.equal(serials[0], serials[1], `the hosts differ after the passes (seed ${seed})\n${history.join('\n')}`);
  stage('converged');
  // Every edit of either side is there: no record lost, none come back.
  const seen = await a.execute(`return { names: state.clients.map((c) => c.name).sort(),
    numbers: state.invoices.map((i) => i.number), ids: state.invoices.map((i) => i.id), status: Tarnel.Sync.status() };`);
  assert.deepEqual(seen.names, [...names].sort(), `seed ${seed}\n${history.join('\n')}`);
  assert.equal(seen.numbers.length, invoices, `seed ${seed}\n${history.join('\n')}\n${seen.ids}`);
  assert.equal(new Set(seen.numbers).size, invoices, `invoice numbers repeat (seed ${seed}): ${seen.numbers}`);
  assert.equal(seen.status, 'idle');
  const bStatus = await b.execute(`return [Tarnel.Sync.status(), state.config.sync.enabled];`);
  assert.deepEqual(bStatus, ['idle', true]);

  // Both sign with the company's key that A published: a seal made on B
  // verifies, and neither side keeps a key of its own.
  const keys = await Promise.all([a, b].map((h) => h.execute(`
    const cfg = state.config;
    const own = await docSeal._decryptKey(cfg.bizKeyEnc);
    const inv = state.invoices[0] || null;
    let verified = null;
    if (inv) {
      const s = await docSeal.seal(JSON.parse(JSON.stringify(inv)), invoiceClient(inv), cfg);
      verified = (await docSeal.verify(s.fatPayload)).ok;
    }
    return { own: own.d, shared: cfg._syncSeal && cfg._syncSeal.priv.d, pub: cfg.bizPubKey.x, verified, invoice: Boolean(inv) };`)));
  assert.ok(keys[0].shared && keys[0].own === keys[0].shared, 'A signs with the published key');
  assert.deepEqual(keys[1], keys[0]);
  if (keys[0].invoice) assert.equal(keys[0].verified, true);
  secrets.push(keys[0].shared);

  // The relay's database (and its journal, when one is left) holds no
  // plaintext of any record: names, amounts, IBANs, the account key.
  let bytes = readFileSync(rd.db).toString('latin1');
  for (const extra of ['-wal', '-journal']) if (existsSync(rd.db + extra)) bytes += readFileSync(rd.db + extra).toString('latin1');
  for (const s of [...secrets, ACCOUNT, PW]) assert.equal(bytes.includes(s), false, `the relay stores "${s}" (seed ${seed})`);
});
