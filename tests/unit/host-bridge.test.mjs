// The page's side of the host bridge: openExternal and the sync log writer.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadMainScript } from '../helpers/page.mjs';
import { createFakeShell } from '../helpers/fake-shell.mjs';

const LOG = 'sync-debug.log';
const MAX = 524288;
const HALF = 262144;
const ISO = '\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z';
const NOTICE = new RegExp(`^\\[${ISO}\\] \\(registro podado: se conservan las últimas (\\d+) kB\\)\\n`);
// "[" + 24-character ISO time + "] " + message + "\n"
const LINE_OVERHEAD = 28;

// A page over the fake bridge (none when shell is null), with window.open
// recorded.
function page(shell) {
  const opened = [];
  const { window, logs } = loadMainScript({
    before(w) {
      if (shell) shell.install(w);
      w.open = (...args) => {
        opened.push(args);
        return null;
      };
    },
  });
  const syncLog = window.syncLog;
  const SYNC_LOG_MAX = window.eval('SYNC_LOG_MAX');
  return { window, logs, opened, syncLog, SYNC_LOG_MAX };
}

// A log line of exactly `length` characters, made of one repeated character.
function message(length, ch = 'x') {
  return ch.repeat(length - LINE_OVERHEAD);
}

// Seeded lengths, so that a failure reruns the same way.
function lengths(seed, min, max) {
  let s = seed;
  return () => {
    s = (s * 1103515245 + 12345) % 2147483648;
    return min + (s % (max - min + 1));
  };
}

const tick = () => new Promise((r) => setImmediate(r));

// ---- sync log

test('sync log: each message goes to the console and as one line to sync-debug.log', async () => {
  const shell = createFakeShell();
  const { syncLog, logs, SYNC_LOG_MAX } = page(shell);
  assert.equal(SYNC_LOG_MAX, MAX);
  await syncLog('pull ok v=3');
  await syncLog('push v=4');
  assert.match(shell.files.get(LOG), new RegExp(`^\\[${ISO}\\] pull ok v=3\\n\\[${ISO}\\] push v=4\\n$`));
  assert.ok(shell.calls.every((c) => c.op !== 'writeTextFile' || c.append));
  const sync = logs.filter((l) => l.level === 'log').map((l) => l.args);
  assert.deepEqual(sync, [['[sync]', 'pull ok v=3'], ['[sync]', 'push v=4']]);
});

test('sync log: 600,000 characters in one page load are cut to a notice and the last half from a line start', async () => {
  const shell = createFakeShell();
  const { syncLog } = page(shell);
  const next = lengths(7, 40, 5000);
  let all = '';
  let longest = 0;
  let cut = null;
  while (all.length < 600000) {
    const len = next();
    longest = Math.max(longest, len);
    await syncLog(message(len, String.fromCharCode(97 + (all.length % 26))));
    const file = shell.files.get(LOG);
    // What was appended, as the file got it (time stamps included).
    all += file.slice(file.length - len);
    if (!cut && NOTICE.test(file)) cut = { file, all };
  }
  assert.ok(cut, 'pruned');
  assert.equal(shell.count('readTextFile', LOG), 1);
  const [notice, kb] = cut.file.match(NOTICE);
  const kept = cut.file.slice(notice.length);
  assert.ok(kept.length <= HALF && kept.length > HALF - longest, `kept ${kept.length}`);
  assert.ok(cut.all.endsWith(kept));
  assert.equal(cut.all[cut.all.length - kept.length - 1], '\n', 'kept text begins at a line start');
  assert.equal(Number(kb), Math.round(kept.length / 1024));
  // Later lines are appended after the kept text.
  const file = shell.files.get(LOG);
  assert.equal(file, cut.file + all.slice(cut.all.length));
  assert.equal(file.match(/registro podado/g).length, 1);
});

test('sync log: the notice gives the kept size rounded to whole kB', async () => {
  // 1000-character lines: the last 262,144 characters start 144 characters
  // before a line end, so 262,000 are kept: 255.86 kB, shown as 256.
  const shell = createFakeShell();
  const { syncLog } = page(shell);
  for (let i = 0; i < 525; i++) await syncLog(message(1000));
  const file = shell.files.get(LOG);
  const [notice, kb] = file.match(NOTICE);
  assert.equal(file.length - notice.length, 262000);
  assert.equal(kb, '256');
});

test('sync log: the counter restarts from the pruned size, so the file stays near the maximum', async () => {
  const shell = createFakeShell();
  const { syncLog } = page(shell);
  let biggest = 0;
  for (let appended = 0; appended < 1500000; appended += 3000) {
    await syncLog(message(3000));
    biggest = Math.max(biggest, shell.files.get(LOG).length);
  }
  assert.ok(biggest < MAX + 3000, `grew to ${biggest}`);
  assert.ok(shell.count('readTextFile', LOG) >= 4);
  assert.equal(shell.files.get(LOG).match(/registro podado/g).length, 1);
});

test('sync log: the counter counts this page load only', async () => {
  // An older log is cut only once this page has appended the maximum.
  const old = `${'o'.repeat(99)}\n`.repeat(4000);
  const shell = createFakeShell({ files: { [LOG]: old } });
  const { syncLog } = page(shell);
  let appended = 0;
  while (appended + 2000 < MAX) {
    await syncLog(message(2000));
    appended += 2000;
  }
  assert.equal(shell.count('readTextFile', LOG), 0);
  assert.equal(shell.files.get(LOG).length, old.length + appended);
  await syncLog(message(2000));
  assert.equal(shell.count('readTextFile', LOG), 1);
  assert.match(shell.files.get(LOG), NOTICE);
  assert.ok(shell.files.get(LOG).length < HALF + 200);
});

test('sync log: a file another window has cut already is left as it is', async () => {
  const shell = createFakeShell();
  const { syncLog } = page(shell);
  await syncLog(message(MAX - 1000));
  shell.files.set(LOG, `${'w'.repeat(99)}\n`.repeat(3000)); // 300,000 characters
  await syncLog(message(1000));
  assert.equal(shell.count('readTextFile', LOG), 1);
  assert.equal(shell.files.get(LOG).length, 301000);
  assert.doesNotMatch(shell.files.get(LOG), /registro podado/);
  // The counter now stands at the file's size: the next prune comes when the
  // file reaches the maximum.
  await syncLog(message(MAX - 301000 - 1000));
  assert.equal(shell.count('readTextFile', LOG), 1);
  await syncLog(message(1000));
  assert.equal(shell.count('readTextFile', LOG), 2);
});

test('sync log: appends in flight together start one prune', async () => {
  const shell = createFakeShell();
  const { syncLog } = page(shell);
  await syncLog(message(MAX - 100));
  const release = shell.hold('readTextFile');
  const pending = [syncLog(message(128, 'a')), syncLog(message(128, 'b')), syncLog(message(128, 'c'))];
  for (let i = 0; i < 5; i++) await tick();
  assert.equal(shell.count('readTextFile', LOG), 1);
  release();
  await Promise.all(pending);
  assert.equal(shell.count('readTextFile', LOG), 1);
  assert.equal(shell.count('writeTextFile', LOG), 5, 'four appends and one replace');
  assert.match(shell.files.get(LOG), NOTICE);
});

test('sync log: failures are swallowed and a failed prune is tried again', async (t) => {
  const unhandled = [];
  const onUnhandled = (e) => unhandled.push(e);
  process.on('unhandledRejection', onUnhandled);
  t.after(() => process.off('unhandledRejection', onUnhandled));

  await t.test('an append that fails', async () => {
    const shell = createFakeShell();
    const { syncLog, logs } = page(shell);
    shell.failNext(1, { op: 'writeTextFile' });
    assert.equal(await syncLog('lost'), undefined);
    assert.equal(shell.files.has(LOG), false);
    assert.ok(logs.some((l) => l.args[0] === '[sync]' && l.args[1] === 'lost'));
    await syncLog('kept');
    assert.match(shell.files.get(LOG), /\] kept\n$/);
  });

  await t.test('a file service that throws instead of rejecting', async () => {
    const shell = createFakeShell();
    shell.bridge.fs = { ...shell.bridge.fs, writeTextFile() { throw new Error('boom'); } };
    const { syncLog } = page(shell);
    assert.equal(await syncLog('x'), undefined);
  });

  await t.test('a message that cannot become text', async () => {
    const shell = createFakeShell();
    const { syncLog } = page(shell);
    await syncLog(Symbol('s'));
    assert.equal(shell.files.has(LOG), false);
  });

  const pruneSteps = [
    // Matched on the log's path: the page's start reads its own files meanwhile.
    ['read', { op: 'readTextFile', match: (call) => call.path === LOG }],
    ['replace', { op: 'writeTextFile', match: (call) => call.path === LOG && !call.append }],
  ];
  for (const [step, failure] of pruneSteps) {
    await t.test(`a prune whose ${step} fails`, async () => {
      const shell = createFakeShell();
      const { syncLog } = page(shell);
      await syncLog(message(MAX - 1000));
      await syncLog(message(999));
      // The line that reaches the maximum is appended; its prune fails.
      shell.failNext(1, failure);
      await syncLog(message(1000));
      assert.equal(shell.files.get(LOG).length, MAX + 999, 'left whole');
      assert.equal(shell.count('readTextFile', LOG), 1);
      // The next line prunes again.
      await syncLog(message(1000));
      assert.equal(shell.count('readTextFile', LOG), 2);
      assert.match(shell.files.get(LOG), NOTICE);
    });
  }

  await tick();
  assert.deepEqual(unhandled, []);
});

test('sync log: without the file service only the console gets the message', async (t) => {
  const cases = [
    ['no bridge', null],
    ['bridge without a file service', createFakeShell({ services: ['opener'] })],
    ['file service without text writes', (() => {
      const s = createFakeShell();
      s.bridge.fs = { ...s.bridge.fs, writeTextFile: undefined };
      return s;
    })()],
  ];
  for (const [name, shell] of cases) {
    await t.test(name, async () => {
      const { syncLog, logs } = page(shell);
      assert.equal(await syncLog('offline'), undefined);
      assert.ok(logs.some((l) => l.level === 'log' && l.args[0] === '[sync]' && l.args[1] === 'offline'));
      if (shell) assert.equal(shell.calls.length, 0);
    });
  }
});

// ---- openExternal

test('openExternal: empty text and non-text do nothing', async () => {
  const shell = createFakeShell();
  const { window, opened } = page(shell);
  for (const url of ['', null, undefined, 42, {}, ['https://example.ch'], new window.String('https://example.ch')]) {
    assert.equal(await window.openExternal(url), undefined);
  }
  assert.deepEqual(shell.opened, []);
  assert.deepEqual(opened, []);
});

test('openExternal: the host opens the address with the system handler', async () => {
  const shell = createFakeShell();
  const { window, opened, logs } = page(shell);
  for (const url of ['mailto:info@example.ch', 'https://example.ch/faq', 'tel:+41441234567']) {
    assert.equal(await window.openExternal(url), true, url);
  }
  assert.deepEqual(shell.opened, ['mailto:info@example.ch', 'https://example.ch/faq', 'tel:+41441234567']);
  assert.deepEqual(opened, []);
  assert.equal(logs.filter((l) => l.level === 'warn').length, 0);
});

test('openExternal: a failing host call warns and falls back to a new browsing context', async () => {
  const shell = createFakeShell();
  shell.openerError = 'not allowed: file:///etc/passwd';
  const { window, opened, logs } = page(shell);
  // The caller learns that the system handler did not take the address
  // (inside the host the fallback reaches no system handler).
  assert.equal(await window.openExternal('https://example.ch'), false);
  assert.deepEqual(shell.opened, ['https://example.ch']);
  const warnings = logs.filter((l) => l.level === 'warn').map((l) => l.args);
  assert.equal(warnings.length, 1);
  assert.equal(warnings[0][0], '[opener] plugin call failed, falling back to window.open:');
  assert.equal(warnings[0][1].message, 'not allowed: file:///etc/passwd');
  assert.deepEqual(opened, [['https://example.ch', '_blank', 'noopener']]);
});

test('openExternal: without the opener service the page opens a new browsing context', async (t) => {
  const noOpenUrl = createFakeShell();
  noOpenUrl.bridge.opener = {};
  const cases = [
    ['no bridge', null],
    ['bridge without an opener', createFakeShell({ services: ['fs'] })],
    ['opener without open URL', noOpenUrl],
  ];
  for (const [name, shell] of cases) {
    await t.test(name, async () => {
      const { window, opened, logs } = page(shell);
      assert.equal(await window.openExternal('https://example.ch/help'), true);
      assert.deepEqual(opened, [['https://example.ch/help', '_blank', 'noopener']]);
      assert.equal(logs.filter((l) => l.level === 'warn').length, 0);
    });
  }
  await t.test('a window.open that throws is ignored', async () => {
    const { window } = page(null);
    window.open = () => { throw new Error('blocked'); };
    assert.equal(await window.openExternal('https://example.ch'), false, 'reported, never thrown');
  });
});
