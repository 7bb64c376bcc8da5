// Sync engine: one pass of the sync, pure. It stamps local edits, pulls the
// server's blob, decrypts and merges it, adopts the result and pushes back
// with a compare-and-swap on the server's version. It touches neither the
// screen nor the network: everything goes through the adapters in `deps`
// (see the module `sync`, which provides them).

const DEFAULT_MAX_ATTEMPTS = 4;

// The status of a request the relay did not carry out: it refuses this
// address for now, it cannot take data this large, it is busy for a few
// seconds, or it was not reached (or the body did not reach it in time).
function failedStatus(code) {
  if (code === 'too_many_requests') return 'refused';
  if (code === 'too_large') return 'too_large';
  if (code === 'sync_busy') return 'busy';
  return 'offline';
}

// The refusals of a push that are no fault of the data: the next pass tries
// again.
const PASSING_REFUSALS = new Set(['too_many_requests', 'too_large', 'sync_busy', 'request_timeout']);

function isNum(v) {
  return typeof v === 'number' && Number.isFinite(v);
}

export function createSyncEngine(deps) {
  const maxAttempts = deps.maxAttempts > 0 ? deps.maxAttempts : DEFAULT_MAX_ATTEMPTS;
  let busy = false;
  let wanted = false;
  // The digest of the data the relay refused as too large.
  let tooLarge = null;

  const status = (s) => {
    try {
      deps.onStatus(s);
    } catch (_) {
      // A status display that fails does not stop the pass.
    }
  };
  const log = (msg) => {
    try {
      deps.log(msg);
    } catch (_) {
      // Nor does the log.
    }
  };

  // The mark of the wraps this device would push, or null when the
  // adapters keep no wraps.
  async function wrapsMark() {
    return deps.wrapsMark ? deps.wrapsMark() : null;
  }

  async function stamp() {
    try {
      await deps.stamp();
    } catch (e) {
      log(`[sync] stamp failed: ${e && e.message}`);
    }
  }

  async function round(reason, attempt) {
    await stamp();
    const base = deps.getSyncVersion();
    const res = await deps.api.pull(base);
    const ans = res || { ok: false, error: 'pull_failed' };

    if (base > 0) {
      if (isNum(ans.version) && ans.version < base && ans.ok !== false) {
        if (await deps.onGroupReset()) {
          status('idle');
          return { done: { ok: true, groupReset: true } };
        }
      }
      if (ans.ok === false && ans.error === 'device_not_registered') {
        if (await deps.onDeregistered()) {
          status('idle');
          return { done: { ok: true, deregistered: true } };
        }
      }
    }
    if (ans.ok === false) {
      // Nothing is pushed onto a base we do not know. A removed device and a
      // changed generation have been disconnected: that is an error to show.
      status(ans.error === 'device_not_registered' || ans.error === 'group_changed' ? 'error' : failedStatus(ans.error));
      return { done: { error: ans.error || 'pull_failed' } };
    }

    let toPush;
    let targetBase;
    let republished = false;
    let remote = null;
    if (typeof ans.blob === 'string' && ans.blob && isNum(ans.version) && ans.version > base) {
      try {
        remote = await deps.decryptRemote(ans.blob, ans.version);
      } catch (e) {
        log(`[sync] blob of version ${ans.version} not opened: ${e && e.message}`);
        // Nothing of it is adopted. A blob no device can open (an older one
        // pushed again as a new version, say) would stop every device for
        // good: the primary publishes its own data on top of it, and the
        // others merge that at their next pass.
        if (!(deps.mayRepublish && deps.mayRepublish())) {
          status('verify_failed');
          return { done: { error: 'verify_failed' } };
        }
        log(`[sync] ${reason}: the primary publishes its own data as version ${ans.version + 1}`);
        republished = true;
      }
    }
    if (remote) {
      // Edits saved while the blob was on its way get their clocks now:
      // the baselines rebuilt after the merge would take them in unstamped.
      await stamp();
      const local = deps.getLocalVault();
      const { merged, report } = await deps.merge(local, remote);
      if (!(await deps.applyMerged(merged))) {
        status('error');
        return { done: { error: 'apply_aborted' } };
      }
      if (report && report.conflicts && report.conflicts.length) deps.onConflicts(report);
      if (report && report.renumbered && report.renumbered.length) deps.onRenumbered(report);
      if (report && report.changedTwice && report.changedTwice.length && deps.onChangedTwice) deps.onChangedTwice(report);
      const remoteDigest = await deps.digest(remote);
      // The same content with other clocks is pushed too: a clock that only
      // this side holds would otherwise stay here, and the devices would
      // decide later edits differently. So are other wraps: a password
      // changed here must reach the others.
      const sameClocks = !deps.sameClocks || (await deps.sameClocks(merged, remote));
      const wraps = await wrapsMark();
      const sameWraps = wraps === null || wraps === deps.remoteWrapsMark();
      if (sameClocks && sameWraps && (await deps.digest(merged)) === remoteDigest) {
        deps.setSyncVersion(ans.version);
        deps.setLastSyncedHash(remoteDigest);
        if (wraps !== null) deps.setLastWraps(wraps);
        status('idle');
        return { done: { ok: true, version: ans.version, merged: true, pushed: false } };
      }
      toPush = merged;
      targetBase = ans.version;
    } else if (republished) {
      await stamp();
      toPush = deps.getLocalVault();
      targetBase = ans.version;
    } else {
      targetBase = isNum(ans.version) && ans.version !== 0 ? ans.version : base;
      await stamp();
      const local = deps.getLocalVault();
      const wraps = await wrapsMark();
      if ((await deps.digest(local)) === deps.getLastSyncedHash() && (wraps === null || wraps === deps.getLastWraps())) {
        deps.setSyncVersion(targetBase);
        status('idle');
        return { done: { ok: true, version: targetBase, pushed: false } };
      }
      toPush = local;
    }

    // What is sent is fixed now, as its JSON text and the digest of that
    // content: an edit made while the push is on its way must not slip into
    // the data recorded as sent, or it would never be.
    const sent = deps.freeze ? await deps.freeze(toPush) : { text: JSON.stringify(toPush) };
    const sentDigest = sent.digest !== undefined ? sent.digest : await deps.digest(JSON.parse(sent.text));
    if (tooLarge !== null && sentDigest === tooLarge) {
      // The relay cannot take these data: they are not sent again until
      // they change.
      status('too_large');
      return { done: { error: 'too_large' } };
    }
    // The new version is bound into the blob's additional data.
    const version = targetBase + 1;
    const sentWraps = await wrapsMark();
    const blob = await deps.encryptForPush(sent.text, version);
    const pushed = await deps.api.push(targetBase, blob, version);
    if (pushed && pushed.ok !== false) {
      tooLarge = null;
      const newVersion = isNum(pushed.version) ? pushed.version : version;
      deps.setSyncVersion(newVersion);
      deps.setLastSyncedHash(sentDigest);
      if (sentWraps !== null) deps.setLastWraps(sentWraps);
      status('idle');
      return { done: republished ? { ok: true, version: newVersion, pushed: true, republished: true } : { ok: true, version: newVersion, pushed: true } };
    }
    const code = (pushed && pushed.error) || 'push_failed';
    if (code === 'version_conflict') {
      log(`[sync] ${reason}: version conflict on ${targetBase} (round ${attempt + 1})`);
      return { again: true };
    }
    if (code === 'too_large') tooLarge = sentDigest;
    status(PASSING_REFUSALS.has(code) ? failedStatus(code) : 'error');
    return { done: { error: code } };
  }

  async function sync(reason) {
    if (!deps.canSync()) {
      status('locked');
      return { skipped: 'locked' };
    }
    if (busy) {
      wanted = true;
      return { skipped: 'busy' };
    }
    busy = true;
    status('syncing');
    try {
      for (let attempt = 0; attempt < maxAttempts; attempt++) {
        const r = await round(reason, attempt);
        if (r.done) return r.done;
      }
      status('error');
      return { error: 'too_many_retries' };
    } catch (e) {
      log(`[sync] ${reason}: pass failed: ${e && e.message}`);
      status('offline');
      return { error: 'exception' };
    } finally {
      busy = false;
      if (wanted) {
        wanted = false;
        setTimeout(() => {
          sync('coalesced').catch(() => {});
        }, 0);
      }
    }
  }

  return { sync, isBusy: () => busy };
}

export default { createSyncEngine };
