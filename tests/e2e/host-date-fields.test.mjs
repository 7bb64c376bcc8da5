// Date fields in the real host: whatever the locale of the process, the
// invoice form's date reads as the interface language writes it, and a date
// typed as a user types it is stored as "YYYY-MM-DD". Leaves screenshots of
// the form in two languages for a look.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { makeHome, startHostSession, LOADED } from '../helpers/host.mjs';
import { PAGE_DIR } from '../helpers/page.mjs';

const PAGE = 'tarnel://localhost/index.html';
const SCREENS = join(PAGE_DIR, '..', 'screens');
const home = makeHome();
let host;
after(async () => {
  await host?.close();
  home.remove();
});


test('the invoice form\'s date reads as the interface language writes it and is stored as typed', async () => {
  mkdirSync(SCREENS, { recursive: true });
  // An American process locale, the one that made the web view's own date
  // field read 12/16/2026.
  host = await startHostSession({ ...home.env, LANG: 'en_US.UTF-8', LC_ALL: 'en_US.UTF-8', LC_TIME: 'en_US.UTF-8' });
  await host.navigate(PAGE);
  await host.execute(`${LOADED}
    state.config = { name: 'Studio Rossi Sagl', city: 'Lugano', country: 'CH', currency: 'CHF', iban: 'CH9300762011623852957', paymentDays: 30, welcomeDismissed: true };
    state.clients = [{ id: 'c1', name: 'Bianchi SA', country: 'CH' }];
    await saveState();
    return true;`);
  for (const [lang, written, typed, due] of [['de', /^\d\d\.\d\d\.\d{4}$/, '5.1.2027', '04.02.2027'], ['en', /^\d\d\/\d\d\/\d{4}$/, '05/01/2027', '04/02/2027']]) {
    await host.navigate(PAGE);
    const shown = await host.execute(`${LOADED}
      changeLang(${JSON.stringify(lang)});
      newInvoice();
      for (let i = 0; i < 100 && !document.getElementById('inv-date'); i++) await new Promise((r) => setTimeout(r, 25));
      const field = document.getElementById('inv-date');
      const value = field.value;
      field.value = '';
      field.focus();
      return { value, type: field.type };`);
    assert.equal(shown.type, 'text');
    assert.match(shown.value, written, lang);
    await host.sendFiles('#inv-date', [typed]);
    const after = await host.execute(`document.getElementById('inv-date').blur();
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      return [state.draftInvoice.date, state.draftInvoice.dueDate, document.getElementById('inv-date').value, document.getElementById('inv-due').value];`);
    assert.deepEqual(after, ['2027-01-05', '2027-02-04', typed.replace(/^5\.1\./, '05.01.'), due], lang);
    writeFileSync(join(SCREENS, `host-date-fields-${lang}.png`), await host.screenshot());
  }
});
