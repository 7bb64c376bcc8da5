// The camt.053 parser inside the real host, on the web view's own XML
// parser: every fixture, the malformed ones included, gives what it gives
// in Node and in Chromium.
import { test, before, after } from 'node:test';
import { makeHome, startHostSession } from '../helpers/host.mjs';
import { CAMT_CASES, parseEach, assertOutcomes } from '../fixtures/camt/cases.mjs';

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
