// The journal through the real host: an entry typed into the entry form and
// saved is in vault.json with its registration number, and is still in the
// journal after a restart.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { makeHome, startHostSession } from '../helpers/host.mjs';

const PAGE = 'tarnel://localhost/index.html';
const home = makeHome();
let host;
after(async () => {
  await host?.close();
  home.remove();
});

// Waits for init() and the feature modules in the current window.
const LOADED = `for (let i = 0; i < 200 && !(_startLoaded && window.Tarnel && window.Tarnel.Accounting); i++) await new Promise((r) => setTimeout(r, 25));
  if (!_startLoaded) throw new Error('the vault did not load');`;

test('an entry saved in the journal reaches vault.json with its number and survives a restart', async () => {
  host = await startHostSession(home.env);
  await host.navigate(PAGE);
  await host.execute(`${LOADED}
    state.config = { name: 'Studio Rossi Sagl', city: 'Lugano', country: 'CH', currency: 'CHF', iban: 'CH9300762011623852957' };
    await saveState();
    return true;`);
  await host.navigate(PAGE);
  await host.execute(`${LOADED}
    accLoadDefaultChart();
    goto('accounting');
    setAccTab('giornale');
    // The modules' own redraw has passed before the clicks.
    await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 200)));
    return true;`);
  await host.click('button[onclick="accNewEntry()"]');
  // Typed as a user types: the form is never drawn again meanwhile.
  await host.sendFiles('#acc-entry-description', ['Affitto settembre']);
  await host.sendFiles('#acc-line-0-account', ['6000']);
  await host.sendFiles('#acc-line-0-debit', ['1500']);
  await host.sendFiles('#acc-line-1-account', ['1020']);
  await host.sendFiles('#acc-line-1-credit', ['1500']);
  const typed = await host.execute('return JSON.parse(JSON.stringify(state._accEntry));');
  assert.equal(typed.description, 'Affitto settembre');
  await host.click('button[onclick="accSaveEntry()"]');
  const saved = await host.execute(`for (let i = 0; i < 100 && state._accEntry; i++) await new Promise((r) => setTimeout(r, 25));
    await saveState();
    return JSON.parse(JSON.stringify(state.journal));`);
  assert.equal(saved.length, 1);
  assert.equal(typeof saved[0].n, 'number');

  const file = join(home.env.XDG_DATA_HOME, 'com.brumhollow.tarnel', 'vault.json');
  const onDisk = JSON.parse(readFileSync(file, 'utf8'));
  assert.deepEqual(onDisk.journal.map((e) => [e.description, e.n, e.lines]), [['Affitto settembre', saved[0].n,
    [{ account: '6000', debit: 1500, credit: 0 }, { account: '1020', debit: 0, credit: 1500 }]]]);

  await host.close();
  host = await startHostSession(home.env);
  await host.navigate(PAGE);
  const again = await host.execute(`${LOADED}
    goto('accounting');
    setAccTab('giornale');
    const row = document.querySelector('tr[data-entry="${saved[0].id}"]');
    return row ? row.querySelector('[data-reg-n]').textContent : null;`);
  assert.equal(again, String(saved[0].n));
});
