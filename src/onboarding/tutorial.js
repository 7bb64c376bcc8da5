// The guided tour: ten cards over the current screen, one per area of the
// program, with its position kept in the profile so that a restart comes
// back to the same card. Also the welcome choice shown right after the
// first-run setup, and the onboarding card at the head of the invoice list
// (whose steps open the screens of src/app/welcome-steps.js).

import { escapeHtml } from '../core/helpers.js';
import { state } from '../core/state.js';
import { saveState } from '../core/vault-save.js';
import { lucide, tarnelLogo } from '../shell/brand.js';
import { t } from '../shell/i18n.js';
import { registerDialog } from '../shell/dialogs.js';
import { askConfirm } from '../shell/modals.js';
import { render } from '../shell/render.js';
import { TUTORIAL_STEPS } from './cards.js';

// A double click on Next must not skip a card: step changes closer than
// this are ignored, for Next and Back alike.
const TUTORIAL_STEP_GAP_MS = 350;

function _tourActive() {
  return Boolean(state._tutorial && state._tutorial.active);
}

// Stores the card in the profile (there is none before the first-run setup:
// the tour then runs until the program closes).
function _tourStore(step) {
  if (!state.config) return;
  state.config.tutorialStep = step;
  saveState();
}

function _tourEnd(flag) {
  if (state.config) {
    state.config[flag] = true;
    delete state.config.tutorialStep;
  }
  state._tutorial = null;
  state.view = 'invoices';
  saveState();
  render();
}

// True when the guard lets a step change through (and starts a new gap).
function _tourGuard() {
  const now = Date.now();
  const last = state._tutorial._changedAt;
  if (typeof last === 'number' && now - last < TUTORIAL_STEP_GAP_MS) return false;
  state._tutorial._changedAt = now;
  return true;
}

export function startTutorial() {
  state._tutorial = { active: true, step: 0, _changedAt: null };
  _tourStore(0);
  render();
}

export function tutorialNext() {
  if (!_tourActive() || !_tourGuard()) return;
  const tour = state._tutorial;
  if (!TUTORIAL_STEPS[tour.step] || TUTORIAL_STEPS[tour.step].final) return;
  tour.step += 1;
  _tourStore(tour.step);
  render();
}

export function tutorialBack() {
  if (!_tourActive() || !_tourGuard()) return;
  const tour = state._tutorial;
  if (tour.step <= 0) return;
  tour.step -= 1;
  _tourStore(tour.step);
  render();
}

export function tutorialSkip() {
  if (!_tourActive()) return;
  askConfirm({
    title: t('tutorial.skip_title'),
    message: t('tutorial.skip_confirm'),
    confirmLabel: t('tutorial.skip_btn'),
    onConfirm: () => _tourEnd('tutorialDismissed'),
  });
}

export function tutorialComplete() {
  _tourEnd('tutorialCompleted');
}

// ---- welcome choice

export function shouldShowWelcomeChoice() {
  const c = state.config;
  if (!c || c.tutorialCompleted || c.tutorialDismissed || state._tutorial) return false;
  const none = (list) => !Array.isArray(list) || list.length === 0;
  return none(state.clients) && none(state.invoices) && !String(c.iban || '').trim();
}

export function welcomeChoiceTour() {
  startTutorial();
}

export function welcomeChoiceSelfExplore() {
  if (state.config) state.config.tutorialDismissed = true;
  saveState();
  render();
}

function renderWelcomeChoice() {
  return `<div class="tour-layer tour-layer-welcome" role="dialog" aria-modal="true" aria-labelledby="welcome-choice-title" data-dialog="welcome-choice">
<div class="tour-card tour-card-welcome">
<div class="tour-welcome-logo">${tarnelLogo(56, 'navy')}</div>
<h2 id="welcome-choice-title" class="tour-title font-serif">${escapeHtml(t('welcome_choice.title'))}</h2>
<p class="tour-body">${escapeHtml(t('welcome_choice.body'))}</p>
<button type="button" class="btn btn-ink tour-wide" onclick="welcomeChoiceTour()">${lucide('package', 14)}<span>${escapeHtml(t('welcome_choice.btn_tour'))}</span></button>
<button type="button" class="btn btn-ghost tour-wide" onclick="welcomeChoiceSelfExplore()">${escapeHtml(t('welcome_choice.btn_explore'))}</button>
</div></div>`;
}

// ---- the tour card

function _tourDots(index, final) {
  return TUTORIAL_STEPS.map((_, i) => {
    const cls = i === index ? 'tour-dot-now' : final || i < index ? 'tour-dot-done' : 'tour-dot-later';
    return `<span class="tour-dot ${cls}"></span>`;
  }).join('');
}

function renderTutorialOverlay() {
  if (!_tourActive()) return '';
  const index = state._tutorial.step;
  const step = TUTORIAL_STEPS[index];
  if (!step) return '';
  const title = escapeHtml(t(`tutorial.${step.id}_title`));
  const body = escapeHtml(t(`tutorial.${step.id}_body`));
  const open = `<div class="tour-layer" role="dialog" aria-modal="true" aria-labelledby="tour-title" data-dialog="tutorial" data-tour-step="${index + 1}">`;
  if (step.final) {
    return `${open}<div class="tour-card">
<div class="tour-head"><span class="tour-icon tour-icon-final">${lucide('check', 22)}</span><h2 id="tour-title" class="tour-title font-serif">${title}</h2></div>
<div class="tour-body">${body}</div>
<div class="tour-dots tour-dots-center">${_tourDots(index, true)}</div>
<button type="button" class="btn btn-ink tour-wide" data-dialog-focus onclick="tutorialComplete()">${lucide('check', 14)}<span>${escapeHtml(t('tutorial.finish'))}</span></button>
</div></div>`;
  }
  const back =
    index > 0
      ? `<button type="button" class="btn btn-ghost" onclick="tutorialBack()">${lucide('arrowLeft', 13)}<span>${escapeHtml(t('common.back'))}</span></button>`
      : '';
  return `${open}<div class="tour-card">
<div class="tour-top"><div class="tour-dots">${_tourDots(index, false)}</div><button type="button" class="tour-skip" onclick="tutorialSkip()">${escapeHtml(t('tutorial.skip'))}</button></div>
<div class="tour-head"><span class="tour-icon">${lucide(step.icon, 22)}</span><h2 id="tour-title" class="tour-title font-serif">${title}</h2></div>
<div class="tour-body tour-body-scroll">${body}</div>
<div class="tour-foot"><span class="tour-step-label">${escapeHtml(t('tutorial.step_label', { n: index + 1, total: TUTORIAL_STEPS.length }))}</span>
<div class="tour-buttons">${back}<button type="button" class="btn btn-ink" data-dialog-focus onclick="tutorialNext()"><span>${escapeHtml(t('tutorial.next'))}</span> →</button></div></div>
</div></div>`;
}

// Escape: the welcome choice is answered "explore on my own"; a tour card
// asks to skip the tour, as its skip link does, and the last card finishes.
registerDialog('welcome-choice', () => welcomeChoiceSelfExplore());
registerDialog('tutorial', () => {
  const step = _tourActive() ? TUTORIAL_STEPS[state._tutorial.step] : null;
  if (step && step.final) tutorialComplete();
  else tutorialSkip();
});

// What the feature draws over the screen: the welcome choice first; the
// tour card never under a confirm modal.
export function tutorialOverlays() {
  if (shouldShowWelcomeChoice()) return renderWelcomeChoice();
  return state._confirm ? '' : renderTutorialOverlay();
}

// ---- the onboarding card of the invoice list

function _welcomeSteps() {
  const c = state.config || {};
  return [
    { n: 1, label: 'welcome.step1', done: Boolean(String(c.iban || '').trim()) },
    { n: 2, label: 'welcome.step2', done: Array.isArray(state.clients) && state.clients.length > 0 },
    { n: 3, label: 'welcome.step3', done: Array.isArray(state.invoices) && state.invoices.length > 0 },
  ];
}

export function renderWelcomeOnboarding() {
  const steps = _welcomeSteps()
    .map(
      (s) =>
        `<div class="welcome-step${s.done ? ' welcome-step-done' : ''}" role="button" tabindex="0" data-welcome-step="${s.n}"` +
        ` onclick="welcomeStepGo(${s.n})" onkeydown="_welcomeStepKey(event, ${s.n})">` +
        `<span class="welcome-step-box">${s.done ? lucide('check', 14) : s.n}</span><span class="welcome-step-label">${escapeHtml(t(s.label))}</span></div>`,
    )
    .join('');
  return `<section class="welcome-card" aria-labelledby="welcome-title">
<div class="welcome-intro"><div class="welcome-eyebrow">${escapeHtml(t('welcome.section'))}</div>
<h2 id="welcome-title" class="welcome-title font-serif">${escapeHtml(t('welcome.title'))}</h2>
<p class="welcome-body">${escapeHtml(t('welcome.body'))}</p></div>
<div class="welcome-steps">${steps}<button type="button" class="welcome-dismiss" onclick="dismissWelcome()">${escapeHtml(t('welcome.dismiss'))}</button></div>
</section>`;
}

export function dismissWelcome() {
  if (state.config) state.config.welcomeDismissed = true;
  saveState();
  render();
}

// Marks the first empty field of the profile form while the tour shows its
// first card.
const _TOUR_COMPANY_FIELDS = ['name', 'street', 'zip', 'city', 'iban', 'phone', 'email'];

export function updateTutorialCompanyLive(values) {
  const v = values || {};
  const empty = (name) => (name === 'iban' ? String(v.iban || '').replace(/\s+/g, '').length < 5 : String(v[name] == null ? '' : v[name]).trim() === '');
  const first = _TOUR_COMPANY_FIELDS.find(empty);
  for (const el of document.querySelectorAll('.tutorial-pulse')) el.classList.remove('tutorial-pulse');
  if (!first) return;
  const field = document.querySelector(`[data-tutorial-field="${first}"]`);
  if (field) field.classList.add('tutorial-pulse');
}
