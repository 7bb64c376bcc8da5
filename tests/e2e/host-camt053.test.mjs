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
