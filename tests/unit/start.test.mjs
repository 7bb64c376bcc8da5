// init(): the order of the start, what it ignores, and the start-failure card.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadScripts } from '../helpers/page.mjs';

// A window with start.js and stubs for what the other parts of the page
// provide; `calls` records the order of the start.
function startWith(overrides = {}) {
  const calls = [];
  const toasts = [];
  const { window, logs } = loadScripts(['app/start.js'], {
    // Everything start.js calls but the page-calls stands in below.
    without: ['core/features.js', 'app/guards.js', 'core/helpers.js', 'core/import-undo.js', 'core/state.js',
      'core/vault-load.js', 'core/vault-save.js', 'core/save-queue.js', 'shell/render.js', 'documents/print-preview.js',
      'protection/lock.js', 'protection/old-pin.js', 'shortcuts/shortcuts.js', 'app/print-documents.js', 'documents/batch-export.js'],
    before(w) {
      const rec = (name, fn) => (...args) => { calls.push(name); return fn ? fn(...args) : undefined; };
      Object.assign(w, {
        state: { config: {}, locked: false },
        _isPrintPreviewMode: () => false,
        _installUnloadGuardA: () => {},
        featureApi: () => null,
        escapeHtml: (s) => String(s).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;'),
        loadState: rec('loadState', async () => {}),
        _installPrintKeyResponder: rec('printKey'),
        _loadLastImportBackup: rec('undo', async () => {}),
        _onExternalVaultChange: rec('external'),
        bindActivityListeners: rec('activity'),
        bindShortcutKeys: rec('shortcuts'),
        holdForOldPin: () => false,
        render: rec('render'),
        resetInactivityTimer: rec('timer'),
        _saveEnqueue: () => {},
        _saveCheckDataFolder: rec('checkFolder', async () => {}),
        toast: (msg, kind) => toasts.push([msg, kind]),
        ...overrides(w, rec),
      });
    },
  });
  return { window, calls, toasts, logs, started: () => window.eval('init()') };
}

test('the start loads the vault, then listens and renders, in order', async () => {
  const { window, calls, started } = startWith(() => ({}));
  await started();
  assert.deepEqual(calls, ['loadState', 'printKey', 'undo', 'activity', 'shortcuts', 'render', 'timer']);
  assert.equal(window.eval('_startLoaded'), true);
  for (const key of ['tarnel-v2', 'tarnel-v2:rev', 'tarnel-v2:ondisk', 'other']) {
    window.dispatchEvent(new window.StorageEvent('storage', { key }));
  }
  assert.equal(calls.filter((c) => c === 'external').length, 2);
});

test('the removal of stray temporary files joins the save queue after the first screen', async () => {
  const asked = [];
  const { calls, started } = startWith((w, rec) => ({
    loadState: rec('loadState', async (opts) => { asked.push(opts); return rec('tidy'); }),
    _saveEnqueue: rec('enqueue', (job) => job()),
  }));
  await started();
  assert.equal(JSON.stringify(asked), '[{"tidyLater":true}]');
  assert.deepEqual(calls.slice(0, 8), ['loadState', 'printKey', 'undo', 'activity', 'shortcuts', 'render', 'enqueue', 'tidy']);
});

test('errors of the optional steps are ignored; one of loadState shows the card with its text escaped', async () => {
  const ok = startWith((w, rec) => ({
    _installPrintKeyResponder: rec('printKey', () => { throw new Error('no bus'); }),
    _loadLastImportBackup: rec('undo', async () => { throw new Error('bad snapshot'); }),
  }));
  await ok.started();
  assert.ok(ok.calls.includes('render'));

  const failed = startWith((w, rec) => ({ loadState: rec('loadState', async () => { throw new Error('<b>disk</b> & more'); }) }));
  await failed.started();
  const app = failed.window.document.getElementById('app');
  assert.equal(app.firstElementChild.firstElementChild.textContent, 'Tarnel');
  assert.match(app.textContent, /The app could not start correctly\. Your data is still saved on this computer\./);
  assert.ok(app.textContent.includes('<b>disk</b> & more'));
  assert.equal(app.querySelector('b'), null);
  assert.equal(app.querySelector('button').textContent, 'Reload');
  assert.deepEqual(failed.calls, ['loadState']);
  assert.equal(failed.logs.find((l) => l.level === 'error').args[0], '[init] fatal');
  assert.equal(failed.window.eval('_startLoaded'), false);
});

test('a vault taken from a safety copy is announced once', async () => {
  const { window, toasts, started } = startWith((w) => ({
    loadState: async () => { w.state._autoRecovered = true; },
  }));
  await started();
  assert.deepEqual(toasts, [['I dati sono stati recuperati da una copia di sicurezza interna. Fai un backup adesso, per precauzione.', 'warn']]);
  assert.equal(window.state._autoRecovered, false);
});

test('an interrupted tutorial resumes over the view, never while locked', async () => {
  for (const [config, locked, expected] of [
    [{ tutorialStep: 3 }, false, { active: true, step: 3 }],
    [{ tutorialStep: 3 }, true, undefined],
    [{ tutorialStep: 3, tutorialCompleted: true }, false, undefined],
    [{ tutorialStep: 3, tutorialDismissed: true }, false, undefined],
    [{ tutorialStep: 99 }, false, undefined],
    [{ tutorialStep: '3' }, false, undefined],
  ]) {
    const { window, started } = startWith((w) => ({
      loadState: async () => { w.state.config = config; w.state.locked = locked; w.state.view = 'clients'; },
    }));
    await started();
    assert.deepEqual(JSON.parse(JSON.stringify(window.state._tutorial ?? null)), expected ?? null, JSON.stringify(config));
    assert.equal(window.state.view, 'clients');
  }
});

test('a print-preview window goes to the print pipeline and nothing else', async () => {
  const { calls, started } = startWith((w, rec) => ({
    _isPrintPreviewMode: () => true,
    _runPrintPreviewMode: rec('print', async () => {}),
  }));
  await started();
  assert.deepEqual(calls, ['print']);
});

test('the first screen does not wait for the undo of the last import; it is drawn again when one is found', async () => {
  for (const found of [true, false]) {
    let finish;
    const { window, calls, started } = startWith((w, rec) => ({
      _loadLastImportBackup: rec('undo', () => new Promise((resolve) => {
        finish = () => { if (found) w.state._lastImportBackup = { clients: [] }; resolve(); };
      })),
    }));
    const done = started();
    for (let i = 0; i < 5; i++) await new Promise((r) => setImmediate(r));
    assert.deepEqual(calls, ['loadState', 'printKey', 'undo', 'activity', 'shortcuts', 'render', 'timer']);
    assert.equal(window.eval('_startLoaded'), true);
    finish();
    await done;
    assert.deepEqual(calls.slice(7), found ? ['render'] : [], `undo found: ${found}`);
  }
});
