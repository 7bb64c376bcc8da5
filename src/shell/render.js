// The render loop and the router. A handler changes `state` (and saves
// when data changed), then calls render(); nothing else redraws the
// window. `state.view` picks the screen; renderers return their screen
// already wrapped in shell().

import { featureApi, featureNavItems, featureOverlays, featureRoute, featureView, featuresCall, featuresMarkup, featuresOverlays } from '../core/features.js';
import { attr, escapeHtml } from '../core/helpers.js';
import { renderCorruptNotice } from '../core/import-undo.js';
import { registerPageHooks } from '../core/page-calls.js';
import { state } from '../core/state.js';
import { renderSaveHealthBanner } from '../core/vault-save.js';
import { I18N } from 'generated:i18n-tables';
import { lucide, tarnelWordmark } from './brand.js';
import { i18nLangCodes, t } from './i18n.js';
import { morphInto } from './morph.js';
import { renderConfirmModal } from './modals.js';
import { askLeaveUnsaved } from './unsaved.js';
import { bindFormEnhancements } from './validators.js';
import { _startLoaded } from '../core/start-state.js';

// The screens drawn instead of the application: the lock screen while the
// vault is locked, the old PIN lock's screen while a vault of an earlier
// version still has it on, and the first-run setup while there is no
// profile. Their features hand them over when they load; until then each
// draws nothing.
//   render()  the screen's markup
//   after()   runs once the screen (or any screen) is in the document
const _shellScreens = {
  lock: { render: () => '', after() {} },
  oldPin: { render: () => '', after() {} },
  setup: { render: () => '', after() {} },
};

export function registerShellScreen(name, { render: draw, after = () => {} }) {
  if (!Object.hasOwn(_shellScreens, name) || typeof draw !== 'function') throw new Error('no shell screen ' + name);
  _shellScreens[name] = { render: draw, after };
}

// A window that draws its own screens (the batch export) stops the render
// loop for good.
let _renderStopped = false;

export function stopRendering() {
  _renderStopped = true;
}

// render(id) redraws only what feature `id` draws over the screen, the
// screen under it staying as it is: for a dialog whose work changes nothing
// on the screen behind it. Where that layer is not on display (another
// screen, or none yet), the whole window is drawn.
export function render(layer) {
  // Until the vault is loaded there is nothing to draw: the splash stays.
  if (!_startLoaded || _renderStopped) return;
  const app = document.getElementById('app');
  if (!app) return;
  if (layer !== undefined && _renderLayer(app, layer)) return;
  try {
    window.__TARNEL_UPDATER_DISABLED__ = window.__TARNEL_STORE_BUILD__ === true || !!(state.config && state.config.autoUpdateDisabled);
  } catch (_) {
    // The updater reads a missing flag as enabled.
  }
  try {
    if (state.locked) {
      _renderScreen(
        app,
        '<div role="dialog" aria-modal="true" aria-labelledby="lock-dialog-title" data-modal-content>' + _shellScreens.lock.render() + '</div>',
        'lock',
      );
      return;
    }
    if (state._oldPinLock) {
      _renderScreen(
        app,
        '<div role="dialog" aria-modal="true" aria-labelledby="lock-dialog-title" data-modal-content>' + _shellScreens.oldPin.render() + '</div>',
        'oldpin:' + state._oldPinLock,
      );
      return;
    }
    if (state._corruptDataDetected) {
      _renderScreen(app, renderCorruptNotice(), 'damaged');
      return;
    }
    if (!state.config) {
      _renderScreen(app, _shellScreens.setup.render(), 'setup');
      _shellScreens.setup.after();
      return;
    }
    // A screen whose record is gone opens the view it falls back to; a view
    // no feature draws shows the invoice list.
    const route = featureRoute(state.view);
    if (route !== state.view) {
      goto(route);
      return;
    }
    const entry = featureView(state.view) || featureView('invoices');
    if (entry && entry.prepare) entry.prepare();
    const html = (entry ? entry.render() : shell('')) + _renderOverlays();
    _renderScreen(app, html, _drawnFor(entry));
    afterRender();
  } catch (e) {
    console.error('Render error', e);
    app.innerHTML = _renderFailureScreen(e);
  }
}

// The record the current screen is drawn for: the view and the id its
// feature names (a new document has an id of its own).
function _drawnFor(entry) {
  let id = '';
  try {
    id = entry && entry.shows ? String(entry.shows() ?? '') : '';
  } catch (_) {
    id = '';
  }
  return state.view + '\u0000' + id;
}

// Draws a screen over the one on display: only what changed is changed, so
// the user keeps the field in use, what a dialog holds, the chosen file and
// the scroll, as long as the screen is drawn for the record they were
// typed for. Markup that is new on the screen and carries autofocus takes
// the focus.
function _renderScreen(app, html, record) {
  const focus = morphInto(app, html, record);
  const el = focus[0];
  if (!el || document.activeElement === el) return;
  try {
    el.focus();
  } catch (_) {
    // Focus is a convenience.
  }
}

registerPageHooks({ render: () => render() });

// The element that holds what feature `id` draws over the screen.
function _layerId(id) {
  return 'layer-' + id;
}

// What the features draw over the screen, each feature's in its own layer
// (an element without a box of its own), then the confirm dialog on top.
function _renderOverlays() {
  const layers = featuresOverlays().map(([id, html]) => `<div class="overlay-layer" id="${attr(_layerId(id))}">${html}</div>`);
  return layers.join('') + (state._confirm ? renderConfirmModal() : '');
}

// Draws feature `id`'s overlays into its layer alone; false when the
// window shows no such layer, or a screen without the overlays.
function _renderLayer(app, id) {
  if (state.locked || state._oldPinLock || state._corruptDataDetected || !state.config || featureRoute(state.view) !== state.view) return false;
  const el = document.getElementById(_layerId(id));
  if (!el || el.parentElement !== app) return false;
  try {
    const html = featureOverlays(id);
    if (html === null) return false;
    _renderScreen(el, html, _drawnFor(featureView(state.view)));
  } catch (_) {
    // The whole window is drawn instead, which shows the failure.
    return false;
  }
  return true;
}

export function _renderFailureScreen(err) {
  const message = err && err.message ? err.message : String(err);
  return `<div class="failure-screen"><div class="failure-card card">
<div class="failure-eyebrow">TARNEL</div>
<h1 class="failure-title font-serif">${escapeHtml(t('recovery.render_title'))}</h1>
<p class="failure-body">${escapeHtml(t('recovery.render_body'))}</p>
<pre class="failure-error">${escapeHtml(message)}</pre>
<div class="failure-actions">
<button type="button" class="btn btn-ink" onclick="location.reload()">${escapeHtml(t('save.reload'))}</button>
<button type="button" class="btn btn-ghost" onclick="_failureExport()">${escapeHtml(t('recovery.render_export'))}</button>
</div></div></div>`;
}

export function _failureExport() {
  // The screen stays whatever happens; the data on disk are untouched.
  Promise.resolve()
    .then(() => featureApi('backup').exportData())
    .catch(() => {});
}

// Whether the screen may be left for view `to` (null: for a screen of its
// own kind drawn anew) now. The view being left may hold the way, and so
// does a form holding typed, unsaved data: each asks, and `proceed` runs
// once the user agrees.
export function screenMayLeave(to, proceed) {
  if (state.view === to) return true;
  const current = featureView(state.view);
  if (current && current.exit && current.exit(to, proceed) === false) return false;
  return askLeaveUnsaved(proceed);
}

// Opens a view. The view being left may hold the way (unsaved changes: it
// asks, and goes on once the user agrees); a view whose record is gone
// opens the view it falls back to. Every feature then drops what belongs to
// the screens being left.
export function goto(view) {
  if (!screenMayLeave(view, () => goto(view))) return;
  const target = featureRoute(view);
  state.view = target;
  const entry = featureView(target);
  if (entry && entry.enter) entry.enter();
  featuresCall('leave', target);
  render();
}

export function afterRender() {
  const entry = featureView(state.view);
  if (entry && entry.after) entry.after();
  _shellScreens.setup.after();
  bindFormEnhancements();
}

// ---- The frame around every screen.

// A nav item, lit on every view of its feature.
function navLink(item) {
  const { view } = item;
  const label = t(item.label);
  const active = item.views.includes(state.view);
  return (
    `<button type="button" class="nav-link${active ? ' nav-active' : ''}"${active ? ' aria-current="page"' : ''}` +
    ` onclick="goto('${view}')">${escapeHtml(label)}</button>`
  );
}

export function _brandKey(ev) {
  if (ev.key === 'Enter' || ev.key === ' ') {
    ev.preventDefault();
    goto('invoices');
  }
}

function _langSelect() {
  const options = i18nLangCodes()
    .map((code) => {
      const name = I18N[code]['lang.name'];
      return `<option value="${attr(code)}"${code === state.lang ? ' selected' : ''}>${escapeHtml(code.toUpperCase() + ' · ' + name)}</option>`;
    })
    .join('');
  return `<select class="app-lang" aria-label="${attr(t('lang.app'))}" onchange="changeLang(this.value)">${options}</select>`;
}

export function shell(content) {
  const banners = renderSaveHealthBanner() + featuresMarkup('banners');
  const nav = featureNavItems().map(navLink).join('');
  const lock = state.isEncrypted
    ? `<button type="button" class="btn header-lock" onclick="lockApp()" title="${attr(t('lock.lock_now') + ' (Ctrl+L)')}"` +
      ` aria-label="${attr(t('lock.lock_now'))}">${lucide('shield', 14)}<span>${escapeHtml(t('lock.header_btn'))}</span></button>`
    : '';
  const cfg = state.config || {};
  const company = [cfg.name, cfg.city]
    .map((s) => String(s || '').trim())
    .filter(Boolean)
    .join(' · ');
  return `${banners}<div class="app-frame">
<header class="app-header no-print">
<div class="app-header-inner">
<span class="tarnel-brand" role="button" tabindex="0" aria-label="Tarnel — by Brumhollow" onclick="goto('invoices')" onkeydown="_brandKey(event)">${tarnelWordmark(34)}</span>
<div class="app-header-right">
<nav class="app-nav" aria-label="Tarnel">${nav}</nav>
<div class="app-header-tools">${lock}<span class="app-header-divider" aria-hidden="true"></span>${_langSelect()}</div>
</div>
</div>
</header>
<main class="app-main">${content}</main>
<footer class="app-footer no-print">
<div class="app-footer-inner"><span>${escapeHtml(company)}</span><span>SIX QR-Bill v2.3 (SPC 0200)</span></div>
</footer>
</div>`;
}

// The card of an empty list: a title, an optional sub-text and an optional
// call to action (markup).
export function emptyState(title, sub, ctaHtml) {
  return (
    `<div class="card empty-state"><div class="empty-state-title font-serif">${escapeHtml(title)}</div>` +
    (sub ? `<p class="empty-state-sub">${escapeHtml(sub)}</p>` : '') +
    (ctaHtml ? `<div class="empty-state-cta">${ctaHtml}</div>` : '') +
    '</div>'
  );
}
