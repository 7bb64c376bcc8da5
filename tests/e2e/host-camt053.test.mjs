// The camt.053 parser inside the real host, on the web view's own XML
// parser: every fixture, the malformed ones included, gives what it gives
// in Node and in Chromium.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { makeHome, startHostSession } from '../helpers/host.mjs';
import { CAMT_CASES, parseEach, assertOutcomes } from '../fixtures/camt/cases.mjs';
import { PIECE_DOCUMENTS, compareInPieces } from '../fixtures/camt/pieces.mjs';

let home;
let host;
before(async () => {
  home = makeHome();
  host = await startHostSession(home.env);
  await host.navigate('tarnel://localhost/index.html');
});
after(async () => {
  await host?.close();
  home?.remove();
});

test('the fixtures parse in the web view as in Node', async () => {
  const cases = CAMT_CASES.map(([name, text]) => [name, text]);
  const outcomes = await host.execute(`
    const [cases] = arguments;
    const camt = (await import('/camt053.js')).default;
    return (${parseEach.toString()})(camt, cases);`, [cases]);
  assertOutcomes(outcomes);
});

test('in the web view a statement parsed in pieces gives what it gives in one go', async () => {
  const docs = PIECE_DOCUMENTS.map(([name, text]) => [name, text]);
  const outcomes = await host.execute(`
    const [docs] = arguments;
    const camt = await import('/camt053.js');
    return (${compareInPieces.toString()})(camt, docs);`, [docs]);
  for (const [name] of docs) assert.equal(outcomes[name].same, true, `${name}: ${outcomes[name].pieces}`);
});

test('in the web view a module worker reads the documents as the web view\'s parser does, or leaves them to it', async () => {
  const docs = [...CAMT_CASES, ...PIECE_DOCUMENTS].map(([name, text]) => [name, text]);
  // A worker started for each document: one script each, so that a busy
  // machine stays within the driver's script timeout.
  const outcomes = {};
  for (const [name, text] of docs) {
    outcomes[name] = await host.execute(`
      const [text] = arguments;
      const camt = await import('/camt053.js');
      let here;
      try {
        here = { statement: camt.parseCamt053(text) };
      } catch (e) {
        here = { error: e.message };
      }
      return { here, apart: await camt.parseCamt053InWorker(text) };`, [text]);
  }
  let read = 0;
  for (const [name] of docs) {
    const { here, apart } = outcomes[name];
    if (apart === null) {
      assert.ok(!here.statement || /DOCTYPE/.test(docs.find(([n]) => n === name)[1]), `${name}: left to the parser`);
      continue;
    }
    read += 1;
    assert.deepStrictEqual(apart, here, name);
  }
  // The statements themselves were read in the worker, not left.
  assert.ok(read >= CAMT_CASES.filter(([, , want]) => !want.parseError).length, `${read} read in the worker`);
});
