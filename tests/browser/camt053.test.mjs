// The camt.053 parser on Chromium's XML parser: every fixture, the
// malformed ones included, gives what it gives in Node.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, openPage, TEST_ORIGIN } from '../helpers/browser.mjs';
import { CAMT_CASES, parseEach, assertOutcomes } from '../fixtures/camt/cases.mjs';
import { PIECE_DOCUMENTS, compareInPieces } from '../fixtures/camt/pieces.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

test('the fixtures parse in Chromium as in Node', async () => {
  const { page, context } = await openPage(browser);
  try {
    // Any page of the origin serves: the module is imported, not started.
    await page.goto(`${TEST_ORIGIN}/camt053.js`);
    const cases = CAMT_CASES.map(([name, text]) => [name, text]);
    const outcomes = await page.evaluate(`(async () => {
      const camt = (await import('/camt053.js')).default;
      return (${parseEach.toString()})(camt, ${JSON.stringify(cases)});
    })()`);
    assertOutcomes(outcomes);
  } finally {
    await context.close();
  }
});

test('in Chromium a statement parsed in pieces gives what it gives in one go', async () => {
  const { page, context } = await openPage(browser);
  try {
    await page.goto(`${TEST_ORIGIN}/camt053.js`);
    const docs = PIECE_DOCUMENTS.map(([name, text]) => [name, text]);
    const outcomes = await page.evaluate(`(async () => {
      const camt = await import('/camt053.js');
      return (${compareInPieces.toString()})(camt, ${JSON.stringify(docs)});
    })()`);
    for (const [name] of docs) assert.equal(outcomes[name].same, true, `${name}: ${outcomes[name].pieces}`);
  } finally {
    await context.close();
  }
});

test('in Chromium a module worker reads the fixtures as the parser does', async () => {
  const { page, context } = await openPage(browser);
  try {
    await page.goto(`${TEST_ORIGIN}/camt053.js`);
    const cases = CAMT_CASES.map(([name, text]) => [name, text]);
    const outcomes = await page.evaluate(`(async () => {
      const camt = await import('/camt053.js');
      const out = {};
      for (const [name, text] of ${JSON.stringify(cases)}) {
        let here;
        try {
          here = { statement: camt.parseCamt053(text) };
        } catch (e) {
          here = { error: e.message };
        }
        out[name] = { here, apart: await camt.parseCamt053InWorker(text) };
      }
      return out;
    })()`);
    for (const [name, , want] of CAMT_CASES) {
      const { here, apart } = outcomes[name];
      if (want.parseError) assert.equal(apart, null, `${name}: left to the parser`);
      else assert.deepStrictEqual(apart, here, name);
    }
  } finally {
    await context.close();
  }
});
