// The feature registry: what a feature may declare, and how the lock, the
// save-health code and the router use the features of the page.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { dropFeature, loadStartedPage, SAMPLE_CONFIG, stubFeature } from '../helpers/page.mjs';

async function started() {
  const { window } = await loadStartedPage({ vault: { config: { ...SAMPLE_CONFIG }, clients: [{ id: 'c1', name: 'Rossi' }] }, lang: 'it' });
  return { window, state: window.state };
}

test('a malformed feature is refused at once, with the reason', async () => {
  const { window } = await started();
  const draw = () => '';
  const cases = [
    [{}, /no id/],
    [{ id: 'x', colour: 'red' }, /unknown field colour/],
    [{ id: 'invoices' }, /registered twice/],
    [{ id: 'x', views: { x: {} } }, /view x has no renderer/],
    [{ id: 'x', views: { x: { render: draw, onShow: draw } } }, /view x: unknown field onShow/],
    [{ id: 'x', views: { x: { render: draw, record: () => true } } }, /checks its record but has no way back/],
    [{ id: 'x', views: { clients: { render: draw } } }, /view clients belongs to clients/],
    [{ id: 'x', nav: { view: 'y', label: 'l', order: 1 } }, /nav item without its view/],
    [{ id: 'x', transient: { _list: [] } }, /transient _list is not a plain value/],
    [{ id: 'backup', api: { exportData: draw } }, /api lacks diskBackupPayload/],
    [{ id: 'x', tabs: { sidebar: [] } }, /tabs for sidebar, which has no tabs/],
    [{ id: 'x', tabs: { settings: [{ id: 'y', label: 'l' }] } }, /settings tab y has no id or no renderer/],
    [{ id: 'x', tabs: { books: [{ id: 'y', render: draw, icon: 'user' }] } }, /books tab y: unknown field icon/],
    [{ id: 'x', tabs: { settings: [{ id: 'profile', render: draw }] } }, /settings tab profile registered twice/],
    [{ id: 'x', tabs: { books: [{ id: 'y', render: draw }, { id: 'y', render: draw }] } }, /books tab y registered twice/],
  ];
  // The backups are part of the page: the api case checks a second copy.
  dropFeature(window, 'backup');
  for (const [def, message] of cases) {
    assert.throws(() => window.registerFeature(def), message, JSON.stringify(def));
  }
  // Nothing of a refused feature is left behind.
  assert.equal(window.hasFeature('x'), false);
  assert.equal(window.hasFeature('backup'), false);
  // Asking for a feature that is not registered is an error that names it.
  assert.throws(() => window.featureApi('backup'), /no feature backup is registered/);
});

test('the lock drops every feature\'s transient state, and the page\'s own', async () => {
  const { window, state } = await started();
  stubFeature(window, 'probe', { transient: { _probeDraft: undefined, _probeStep: 0 } });
  Object.assign(state, {
    draftInvoice: { id: 'd' }, currentInvoiceId: 'i1', invoiceSearch: 'rossi', selectedIds: ['i1'], _draftDirty: true,
    currentClientId: 'c1', editingClientId: 'c1', clientSearch: 'x', returnToInvoiceForm: true, _configDirty: true,
    _showRecoveryKey: 'RK', _encSetup: 'change', _accEntry: { lines: [] }, _probeDraft: { secret: 1 }, _probeStep: 3,
    _confirm: { title: 'Q' }, view: 'clients',
  });
  window._lockDropTransient();
  assert.deepEqual({
    draftInvoice: state.draftInvoice, currentInvoiceId: state.currentInvoiceId, invoiceSearch: state.invoiceSearch,
    currentClientId: state.currentClientId, editingClientId: state.editingClientId, clientSearch: state.clientSearch,
    returnToInvoiceForm: state.returnToInvoiceForm, _showRecoveryKey: state._showRecoveryKey, _encSetup: state._encSetup,
    _probeStep: state._probeStep, _confirm: state._confirm, view: state.view,
  }, {
    draftInvoice: null, currentInvoiceId: null, invoiceSearch: '', currentClientId: null, editingClientId: null,
    clientSearch: '', returnToInvoiceForm: false, _showRecoveryKey: null, _encSetup: null, _probeStep: 0,
    _confirm: null, view: 'invoices',
  });
  for (const key of ['selectedIds', '_draftDirty', '_configDirty', '_accEntry', '_probeDraft']) {
    assert.equal(key in state, false, `${key} removed`);
  }
});

test('editing in any feature holds a reload from disk; nothing else does', async () => {
  const { window, state } = await started();
  const cases = [
    [{}, false],
    [{ view: 'invoice-form' }, true],
    [{ _draftDirty: true }, true],
    [{ editingClientId: 'c1' }, true],
    [{ _configDirty: true }, true],
    [{ view: 'client-detail', currentClientId: 'c1' }, false],
  ];
  const calm = { view: 'invoices', _draftDirty: false, editingClientId: null, _configDirty: false };
  for (const [flags, dirty] of cases) {
    Object.assign(state, calm, flags);
    assert.equal(window.featuresDirty(), dirty, JSON.stringify(flags));
  }
});

test('a feature\'s hooks: enter on opening, leave on every goto, after once drawn, exit may hold the way', async () => {
  const { window, state } = await started();
  const seen = [];
  let hold = true;
  stubFeature(window, 'probe', {
    views: {
      probe: {
        render: () => window.shell('<p id="probe"></p>'),
        enter: () => seen.push('enter'),
        after: () => seen.push('after:' + Boolean(window.document.getElementById('probe'))),
        exit: (to, proceed) => {
          seen.push('exit:' + to);
          if (!hold) return true;
          hold = false;
          window.setTimeout(proceed, 0);
          return false;
        },
      },
    },
    leave: (to) => seen.push('leave:' + to),
  });
  window.goto('probe');
  assert.deepEqual(seen.splice(0), ['enter', 'leave:probe', 'after:true']);
  window.goto('clients');
  assert.equal(state.view, 'probe', 'held');
  assert.deepEqual(seen.splice(0), ['exit:clients']);
  await new Promise((r) => setTimeout(r, 5));
  assert.equal(state.view, 'clients');
  assert.deepEqual(seen.splice(0), ['exit:clients', 'leave:clients']);
});

test('the settings page and the accounting workspace draw the tabs the features register, each in its place', async () => {
  const { window, state } = await started();
  const $$ = (sel) => Array.from(window.document.querySelectorAll(sel));
  stubFeature(window, 'probe', {
    tabs: {
      settings: [{ id: 'probe', label: 'settings.idx_help', hint: 'settings.hint_help', icon: 'info', group: 'data', order: 45,
        render: () => '<p id="probe-body"></p>' }],
      books: [{ id: 'probe', label: 'acc.tab_ce', hint: 'acc.desc_ce', order: { patriziato: 2.5 }, render: () => '<p id="probe-acc"></p>' }],
    },
  });
  state.view = 'settings';
  window.setSettingsTab('probe');
  assert.deepEqual($$('.settings-group').map((g) => Array.from(g.querySelectorAll('[role="tab"]')).map((b) => b.id.slice('settings-tab-'.length))),
    [['profile', 'prefs'], ['security', 'backup', 'probe', 'verify'], ['help', 'about']]);
  assert.ok(window.document.querySelector('.settings-body #probe-body'));

  const keys = () => $$('.acc-tab').map((b) => b.dataset.accTab);
  state.view = 'accounting';
  state.accTab = 'probe';
  window.render();
  assert.deepEqual(keys(), ['iva', 'piano', 'giornale', 'bilancio', 'ce', 'schede', 'migrazione'], 'not a tab of the SME mode');
  state.accounts = [{ number: '1000', name: 'Cassa' }];
  state.config.accountingMode = 'patriziato';
  window.render();
  assert.deepEqual(keys(), ['giornale', 'piano', 'probe', 'consuntivo', 'preventivo', 'schede', 'migrazione']);
  assert.ok(window.document.querySelector('.acc-content #probe-acc'));
});
