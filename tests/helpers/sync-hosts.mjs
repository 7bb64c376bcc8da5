// Real hosts in one sync network through our relay, for the end-to-end
// tests: each host with a fresh home, its own session bus and keyring, and
// the relay as its sync address.
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { homeWithKeyring, startHostSession, LOADED } from './host.mjs';

export const PAGE = 'tarnel://localhost/index.html';

// One pass run to its end: a pass the timers started meanwhile is waited for.
export const PASS = `const pass = async () => {
    for (let i = 0; i < 200; i++) {
      const r = await Tarnel.Sync.syncNow('manual');
      if (!r || !r.skipped) return r;
      await new Promise((res) => setTimeout(res, 50));
    }
    throw new Error('the sync stayed busy');
  };`;

// Opens a host; `cleanups` receives what stops it.
export async function openSyncHost(relayUrl, cleanups) {
  const { home, env: base } = await homeWithKeyring(cleanups);
  const env = { ...base, TARNEL_TEST_SYNC_URL: relayUrl };
  const host = await startHostSession(env);
  cleanups.push(() => host.close());
  await host.navigate(PAGE);
  await host.execute(`${LOADED} return true;`);
  host.syncLog = () => {
    const f = join(home.env.XDG_DATA_HOME, 'com.brumhollow.tarnel', 'sync-debug.log');
    return existsSync(f) ? readFileSync(f, 'utf8') : '';
  };
  return host;
}
