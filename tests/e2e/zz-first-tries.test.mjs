// The last file of the stage: names every first try of a host session that
// failed during the run (the helper tried the driver once more, or failed
// the test), so that no retry goes unseen at the end of the run.
import { test } from 'node:test';
import { existsSync, readFileSync, rmSync } from 'node:fs';
import { FIRST_TRIES_LOG } from '../helpers/host.mjs';

test('the first tries that failed in this run are named', (t) => {
  const lines = existsSync(FIRST_TRIES_LOG) ? readFileSync(FIRST_TRIES_LOG, 'utf8').split('\n').filter(Boolean) : [];
  if (!process.env.TARNEL_E2E_FIRST_TRIES) rmSync(FIRST_TRIES_LOG, { force: true });
  const summary = lines.length ? `FIRST TRIES THAT FAILED (${lines.length}):\n${lines.map((l) => `  ${l}`).join('\n')}`
    : 'no first try of a host session failed';
  t.diagnostic(summary);
  console.log(summary);
});
