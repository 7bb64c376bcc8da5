// The guided tour, the welcome choice, the onboarding card of the invoice
// list and the manual update check of the Help feature, on the started page
// with a fixed clock.
process.env.TZ = 'Europe/Zurich';

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadStartedPage, SAMPLE_CONFIG } from '../helpers/page.mjs';
import { flush } from '../helpers/vault-page.mjs';
import { updateReasonText } from '../../src/updater/engine/updater.js';

const NOON = Date.UTC(2026, 2, 10, 11, 0, 0);

function fixClock(window, ms) {
  window.__fixedNow = ms;
  window.eval(`(() => {
    const Real = Date;
    class FixedDate extends Real {
      constructor(...a) { if (a.length) super(...a); else super(window.__fixedNow); }
      static now() { return window.__fixedNow; }
    }
    Date = FixedDate;
  })()`);
}

async function started({ config = {}, clients = [], invoices = [], view = 'invoices' } = {}) {
  const vault = { config: { ...SAMPLE_CONFIG, tutorialDismissed: undefined, ...config }, clients, invoices };
  const { window, logs } = await loadStartedPage({ vault, lang: 'en' });
  fixClock(window, NOON);
  window.state.view = view;
  window.render();
  const doc = window.document;
  const stored = async () => {
    await flush();
    return JSON.parse(window.localStorage.getItem('tarnel-v2')).config;
  };
  return { window, logs, doc, state: window.state, stored, tick: (ms) => { window.__fixedNow += ms; } };
}

const CLIENT = { id: 'c1', name: 'Bianchi SA' };
const INVOICE = { id: 'i1', kind: 'invoice', number: 'F-1', clientId: 'c1', date: '2026-03-01', items: [], status: 'open' };

test('the welcome choice shows only on a fresh profile that has not chosen yet', async () => {
  const cases = [
    { name: 'fresh', shown: true },
    { name: 'a client', clients: [CLIENT], shown: false },
    { name: 'an invoice', invoices: [INVOICE], shown: false },
    { name: 'an IBAN', config: { iban: 'CH9300762011623852957' }, shown: false },
    { name: 'tour completed', config: { tutorialCompleted: true }, shown: false },
    { name: 'tour dismissed', config: { tutorialDismissed: true }, shown: false },
  ];
  for (const c of cases) {
    const { window, doc } = await started(c);
    assert.equal(window.shouldShowWelcomeChoice(), c.shown, c.name);
    assert.equal(Boolean(doc.getElementById('welcome-choice-title')), c.shown, c.name);
  }
  // Exploring alone hides it for good; the tour button starts the tour.
  const alone = await started();
  alone.window.welcomeChoiceSelfExplore();
  assert.equal((await alone.stored()).tutorialDismissed, true);
  assert.equal(alone.doc.getElementById('welcome-choice-title'), null);
  const tour = await started();
  tour.window.welcomeChoiceTour();
  assert.equal(tour.doc.getElementById('welcome-choice-title'), null);
  assert.equal(tour.doc.querySelector('[data-tour-step]').dataset.tourStep, '1');
});

test('next and back share a 350 ms guard, stop at the ends and store the card', async () => {
  const { window, doc, state, stored, tick } = await started({ config: { tutorialDismissed: true } });
  const card = () => Number(doc.querySelector('[data-tour-step]').dataset.tourStep);
  window.startTutorial();
  assert.equal(card(), 1);
  assert.equal((await stored()).tutorialStep, 0);
  window.tutorialBack();
  assert.equal(card(), 1, 'no back on the first card');
  tick(400);
  window.tutorialNext();
  window.tutorialNext();
  assert.equal(card(), 2, 'a double click advances one card');
  tick(349);
  window.tutorialBack();
  assert.equal(card(), 2, 'back within 350 ms does nothing');
  tick(1);
  window.tutorialNext();
  assert.equal(card(), 3);
  assert.equal((await stored()).tutorialStep, 2);
  for (let i = 0; i < 12; i += 1) {
    tick(400);
    window.tutorialNext();
  }
  assert.equal(card(), 10, 'the final card has its own button');
  assert.equal(doc.querySelector('.tour-step-label'), null);
  window.tutorialComplete();
  assert.equal(state._tutorial, null);
  assert.equal((await stored()).tutorialCompleted, true);
  assert.equal('tutorialStep' in (await stored()), false);
  assert.equal(state.view, 'invoices');
});

test('a stored card comes back at the next start; a stale one or an ended tour does not', async () => {
  const cases = [
    { config: { tutorialStep: 3 }, step: 3 },
    { config: { tutorialStep: 10 }, step: null },
    { config: { tutorialStep: 3, tutorialCompleted: true }, step: null },
    { config: { tutorialStep: 3, tutorialDismissed: true }, step: null },
  ];
  for (const c of cases) {
    const { state, doc } = await started({ ...c, view: 'clients' });
    assert.equal(state._tutorial ? state._tutorial.step : null, c.step, JSON.stringify(c.config));
    if (c.step !== null) {
      assert.equal(doc.querySelector('.tour-step-label').textContent, 'Step 4 of 10');
      assert.equal(state.view, 'clients');
    }
  }
});

test('skipping asks first, hides the card under the question and ends on the invoice list', async () => {
  const { window, doc, state, stored } = await started({ config: { tutorialStep: 4 }, view: 'clients' });
  window.tutorialSkip();
  assert.ok(state._confirm);
  assert.equal(doc.querySelector('[data-tour-step]'), null, 'no card under the question');
  window.closeConfirmModal();
  assert.equal(doc.querySelector('[data-tour-step]').dataset.tourStep, '5', 'cancel keeps the card');
  window.tutorialSkip();
  window.executeConfirmModal();
  assert.equal(state._tutorial, null);
  assert.equal(state.view, 'invoices');
  assert.equal((await stored()).tutorialDismissed, true);
  assert.equal((await stored()).tutorialCompleted, undefined);
  assert.equal('tutorialStep' in (await stored()), false);
});

test('the onboarding card marks its steps and goes away with a client, an invoice or hide', async () => {
  const { window, doc, state, stored } = await started({ config: { tutorialDismissed: true } });
  const done = () => [...doc.querySelectorAll('.welcome-step')].map((e) => e.classList.contains('welcome-step-done'));
  assert.deepEqual(done(), [false, false, false]);
  state.config.iban = 'CH9300762011623852957';
  window.render();
  assert.deepEqual(done(), [true, false, false]);
  window.welcomeStepGo(2);
  assert.equal(state.view, 'client-form', 'step 2 opens a new client without clients');
  state.view = 'invoices';
  state.clients = [CLIENT];
  window.render();
  assert.equal(doc.querySelector('.welcome-card'), null);
  state.clients = [];
  window.render();
  window.dismissWelcome();
  assert.equal((await stored()).welcomeDismissed, true);
  assert.equal(doc.querySelector('.welcome-card'), null);
});

test('the first empty profile field is highlighted while the tour shows its first card', async () => {
  const { window, doc } = await started({ config: { tutorialDismissed: true }, view: 'settings' });
  const pulsing = () => [...doc.querySelectorAll('.tutorial-pulse')].map((e) => e.getAttribute('data-tutorial-field'));
  const full = { name: 'A', street: 'B', zip: '6900', city: 'Lugano', iban: 'CH93 0076', phone: '+41', email: 'a@b.ch' };
  const cases = [
    [{ ...full, name: '  ' }, ['name']],
    [{ ...full, city: '' }, ['city']],
    [{ ...full, iban: 'CH 9 3' }, ['iban']],
    [{ ...full, phone: '' }, ['phone']],
    [full, []],
  ];
  for (const [values, expected] of cases) {
    window.updateTutorialCompanyLive(values);
    assert.deepEqual(pulsing(), expected, JSON.stringify(values));
  }
});

// A stand-in updater whose checks answer from a queue.
function fakeUpdater(window, results) {
  const calls = [];
  window.Tarnel = window.Tarnel || {};
  window.Tarnel.Updater = {
    lastCheckedAt: () => null,
    diagnoseShell: () => ({ shell: true, core: '<b>yes</b>' }),
    async checkForUpdates(options) {
      calls.push(options);
      const next = results.shift();
      if (next.offer) {
        const yes = await options.askConfirm({ version: next.offer });
        return yes ? { status: 'installed' } : { status: 'declined', version: next.offer };
      }
      return next;
    },
  };
  return calls;
}

async function prefsPage() {
  const page = await started({ config: { tutorialDismissed: true }, view: 'settings' });
  page.window.__SHELL__ = { core: {} };
  page.state.settingsTab = 'prefs';
  page.window.render();
  return page;
}

// The host gives its reasons in English; the diagnosis reads them in the
// program's language and keeps the host's words under the details.
test('the diagnosis of a failed check reads the host\'s reason in the program\'s language', async () => {
  const { window, doc } = await prefsPage();
  const reasons = [
    ['network error: Could not resolve host: updates.example', {
      en: 'The update server cannot be reached: check your internet connection.',
      de: 'Der Update-Server ist nicht erreichbar: Prüfen Sie die Internetverbindung.',
    }],
    ["the update's signed version 9.9.9 is not newer than 10.0.0", {
      it: 'L’aggiornamento offerto (9.9.9) non è più recente della versione installata (10.0.0).',
      fr: 'La mise à jour proposée (9.9.9) n’est pas plus récente que la version installée (10.0.0).',
    }],
    ['the update server answered HTTP 503', { es: 'El servidor de actualizaciones ha respondido con un error (HTTP 503).' }],
  ];
  for (const [reason, byLang] of reasons) {
    for (const [lang, text] of Object.entries(byLang)) {
      window.changeLang(lang);
      fakeUpdater(window, [{ status: 'error', error: reason }]);
      window.Tarnel.Updater.updateReasonText = updateReasonText;
      window.state.settingsTab = 'prefs';
      window.render();
      await window.onClickCheckUpdates();
      const box = doc.getElementById('update-diagnostics');
      assert.equal(box.querySelector('.update-diag-error').textContent, text, `${lang}: ${reason}`);
      assert.equal(box.querySelector('.update-diag-raw').textContent, reason, 'the host\'s words stay under the details');
    }
  }
  window.changeLang('en');
});

test('the manual update check: missing updater, an error with its diagnosis, then a success empties it', async () => {
  const { window, doc } = await prefsPage();
  await window.onClickCheckUpdates();
  assert.equal(doc.getElementById('toast').textContent, 'Update check failed');

  const calls = fakeUpdater(window, [{ status: 'error', error: 'boom <script>' }, { status: 'up_to_date' }]);
  const first = window.onClickCheckUpdates();
  assert.equal(doc.getElementById('check-updates-btn').disabled, true);
  await first;
  assert.equal(calls[0].silent, false);
  const box = doc.getElementById('update-diagnostics');
  assert.equal(box.querySelector('.update-diag-error').textContent, 'boom <script>');
  assert.equal(box.querySelector('script'), null);
  assert.deepEqual(JSON.parse(box.querySelector('pre').textContent), { shell: true, core: '<b>yes</b>' });
  assert.equal(doc.getElementById('check-updates-btn').disabled, false);
  await window.onClickCheckUpdates();
  assert.equal(doc.getElementById('update-diagnostics').innerHTML, '');
});

test('cancelling the install question answers no at the next look, 100 ms on', async () => {
  const { window, doc, state } = await prefsPage();
  const ticks = [];
  window.setInterval = (fn, ms) => { ticks.push({ fn, ms }); return ticks.length; };
  window.clearInterval = (id) => { ticks[id - 1].fn = null; };
  fakeUpdater(window, [{ offer: '9.9.9' }]);
  const check = window.onClickCheckUpdates();
  await new Promise((r) => setImmediate(r));
  assert.equal(state._confirm.title, 'Update available');
  assert.match(state._confirm.message, /^Tarnel 9\.9\.9 is available/);
  assert.equal(ticks[0].ms, 100);
  ticks[0].fn();
  assert.ok(state._confirm, 'still asking');
  window.closeConfirmModal();
  ticks[0].fn();
  const result = await check;
  assert.equal(result.status, 'declined');
  assert.equal(ticks[0].fn, null);
  assert.equal(doc.getElementById('check-updates-btn').disabled, false);
});

test('the Help tab starts the tour over the settings page; About shows the version', async () => {
  const { window, doc, state } = await started({ config: { tutorialCompleted: true }, view: 'settings' });
  state.settingsTab = 'help';
  window.render();
  assert.equal(doc.getElementById('help-start-tutorial').getAttribute('onclick'), 'startTutorial()');
  window.startTutorial();
  assert.equal(state.view, 'settings');
  assert.equal(doc.querySelector('[data-tour-step]').dataset.tourStep, '1');
  assert.ok(doc.querySelector('.settings-page'));
  window.__TARNEL_VERSION__ = '1.2.3';
  state._tutorial = null;
  state.settingsTab = 'about';
  window.render();
  assert.equal(doc.getElementById('about-version').textContent, '1.2.3');
  const opened = [];
  window.__SHELL__ = { opener: { openUrl: async (url) => { opened.push(url); } } };
  const links = [...doc.querySelectorAll('[data-help-link]')].map((el) => el.dataset.helpLink);
  state.settingsTab = 'help';
  window.render();
  links.push(...[...doc.querySelectorAll('[data-help-link]')].map((el) => el.dataset.helpLink));
  for (const name of links) await window.openHelpLink(name);
  const LINKS = window.eval('TARNEL_LINKS');
  assert.deepEqual(opened, [LINKS.product, LINKS.maker, LINKS.faq, 'mailto:' + LINKS.supportEmail]);
});
