// The About tab and the manual update check in the real host: the version
// the host reports; the Preferences button against the test update server,
// an error with its diagnosis under the button, then a successful check that
// empties it. Leaves a screenshot of each for a look.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { makeHome, startHostSession } from '../helpers/host.mjs';
import { PAGE_DIR, SAMPLE_CONFIG } from '../helpers/page.mjs';
import { startUpdateServer } from '../helpers/update-server.mjs';

const PAGE = 'tarnel://localhost/index.html';
const SCREENS = join(PAGE_DIR, '..', 'screens');
let updates;

before(async () => {
  mkdirSync(SCREENS, { recursive: true });
  updates = await startUpdateServer();
});
after(async () => {
  await updates?.close();
});

test('About shows the host version; a failed manual check shows its diagnosis, a good one empties it', async () => {
  const home = makeHome();
  // The automatic check is off, so that only the button asks the server.
  updates.offer.status = 503;
  const host = await startHostSession({ ...home.env, ...updates.updateEnv() });
  try {
    await host.navigate(PAGE);
    await host.execute(`while (!(window.state && window.Tarnel && window.Tarnel.Updater && typeof _startLoaded !== 'undefined' && _startLoaded
        && window.__TARNEL_VERSION__))
        await new Promise((r) => setTimeout(r, 50));
      state.config = Object.assign(state.config || {}, ${JSON.stringify(SAMPLE_CONFIG)}, { autoUpdateDisabled: true });
      goto('settings');
      setSettingsTab('about');
      return true;`);
    const about = await host.execute(`return { shown: document.getElementById('about-version').textContent,
      host: window.__TARNEL_VERSION__ };`);
    assert.ok(about.host, 'the host reports its version');
    assert.equal(about.shown, about.host);
    writeFileSync(join(SCREENS, 'host-about.png'), await host.screenshot());

    await host.execute("setSettingsTab('prefs'); return true;");
    const before = updates.requests.length;
    const failed = await host.execute(`const r = await _prefsCheckUpdates();
      const box = document.getElementById('update-diagnostics');
      box.scrollIntoView({ block: 'center' });
      return { status: r && r.status, error: r && r.error, text: box.textContent, diag: Boolean(box.querySelector('.update-diag')),
        details: Boolean(box.querySelector('details')), enabled: !document.getElementById('check-updates-btn').disabled };`);
    assert.ok(updates.requests.length > before, 'the button asked the test server');
    assert.equal(failed.status, 'error');
    assert.ok(failed.diag && failed.details && failed.enabled, JSON.stringify(failed));
    assert.ok(failed.text.includes(failed.error));
    writeFileSync(join(SCREENS, 'host-update-error.png'), await host.screenshot());

    updates.offer.status = null;
    const good = await host.execute(`const r = await _prefsCheckUpdates();
      return { status: r && r.status, html: document.getElementById('update-diagnostics').innerHTML };`);
    assert.deepEqual(good, { status: 'up_to_date', html: '' });
  } finally {
    await host.close();
    home.remove();
  }
});
