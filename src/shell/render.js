// The render loop and the router. A handler changes `state` (and saves
// when data changed), then calls render(); nothing else redraws the
// window. `state.view` picks the screen; renderers return their screen
// already wrapped in shell().

// state.view → the renderer of its screen. A renderer that is not part of
// this page yet leaves its screen as the bare frame.
const VIEW_RENDERERS = Object.freeze({
  invoices: 'renderInvoicesView',
  'invoice-form': 'renderInvoiceForm',
  'invoice-detail': 'renderInvoiceDetail',
  'reminder-detail': 'renderReminderDetail',
  clients: 'renderClientsView',
  'client-form': 'renderClientForm',
  'client-detail': 'renderClientDetail',
  'clients-import': 'renderClientsImport',
  'clients-export': 'renderClientsExport',
  stats: 'renderStatsView',
  accounting: 'renderAccountingView',
  services: null, // drawn by the catalogue module
  settings: 'renderSettings',
});

// The navigation, in order: view and label key.
const NAV_ITEMS = Object.freeze([
  ['invoices', 'nav.invoices'],
  ['clients', 'nav.clients'],
  ['stats', 'nav.stats'],
  ['accounting', 'nav.accounting'],
  ['services', 'nav.services'],
  ['settings', 'nav.settings'],
]);

// Calls a function of the page by name when it exists; its absence means
// the feature is not part of this page.
function _shellCall(name, ...args) {
  const fn = window[name];
  return typeof fn === 'function' ? fn(...args) : undefined;
}

function _catalogueModule() {
  const mod = window.Tarnel && window.Tarnel.Services;
  return mod && typeof mod.renderServicesView === 'function' ? mod : null;
}

function render() {
  // Until the vault is loaded there is nothing to draw: the splash stays.
  if (!_startLoaded) return;
  const app = document.getElementById('app');
  if (!app) return;
  try {
    window.__TARNEL_UPDATER_DISABLED__ = window.__TARNEL_STORE_BUILD__ === true
      || !!(state.config && state.config.autoUpdateDisabled);
  } catch (_) {
    // The updater reads a missing flag as enabled.
  }
  try {
    if (state.locked) {
      app.innerHTML = '<div role="dialog" aria-modal="true" aria-labelledby="lock-dialog-title" data-modal-content>'
        + (_shellCall('renderLockScreen') || '') + '</div>';
      return;
    }
    if (state._corruptDataDetected) {
      app.innerHTML = renderCorruptNotice();
      return;
    }
    if (!state.config) {
      app.innerHTML = renderSetup();
      bindSetup();
      return;
    }
    const html = _renderView() + _renderOverlays();
    app.innerHTML = html;
    afterRender();
  } catch (e) {
    console.error('Render error', e);
    app.innerHTML = _renderFailureScreen(e);
  }
}

function _renderView() {
  const view = state.view;
  if (view === 'services') {
    const mod = _catalogueModule();
    if (!mod) return shell(`<div class="view-loading">${escapeHtml(t('app.loading'))}</div>`);
    let body = mod.renderServicesView(state, t, escapeHtml);
    if (state._svcEdit && typeof mod.renderServiceForm === 'function') {
      const svc = state._svcEdit === true ? null : state._svcEdit;
      body += mod.renderServiceForm(state, t, escapeHtml, svc);
    }
    return shell(body);
  }
  const name = Object.prototype.hasOwnProperty.call(VIEW_RENDERERS, view) ? VIEW_RENDERERS[view] : VIEW_RENDERERS.invoices;
  const fn = name ? window[name] : null;
  return typeof fn === 'function' ? fn() : shell('');
}

function _renderOverlays() {
  let out = '';
  if (typeof shouldShowWelcomeChoice === 'function' && shouldShowWelcomeChoice()) out += _shellCall('renderWelcomeChoice') || '';
  if (state._tutorial && state._tutorial.active && !state._confirm) out += _shellCall('renderTutorialOverlay') || '';
  if (state._confirm) out += renderConfirmModal();
  const mod = window.Tarnel && window.Tarnel.Services;
  if (state._svcPickerOpen && mod && typeof mod.renderServicePicker === 'function') {
    out += mod.renderServicePicker(state, t, escapeHtml) || '';
  }
  if (state._camtModal) out += _shellCall('renderCamtModal') || '';
  if (state._svcImport && mod && typeof mod.renderServiceImportModal === 'function') {
    out += mod.renderServiceImportModal(state, t, escapeHtml) || '';
  }
  return out;
}

// A detail or form screen whose record is gone: back to its list on the
// next turn, an empty frame for now.
function _missingRecordFrame(listView) {
  state.view = listView;
  setTimeout(render, 0);
  return shell('');
}

function _renderFailureScreen(err) {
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

function _failureExport() {
  try {
    const p = _shellCall('exportData');
    if (p && typeof p.catch === 'function') p.catch(() => {});
  } catch (_) {
    // The screen stays; the data on disk are untouched.
  }
}

function goto(view) {
  if (state._configDirty && state.view === 'settings' && view !== 'settings') {
    // Asked outside the render loop: a render would redraw the settings
    // form from the saved profile and lose the very changes it asks about.
    confirmDialog(t('settings.unsaved_warn'), () => {
      state._configDirty = false;
      goto(view);
    }, { title: t('settings.unsaved_title'), confirmLabel: t('settings.unsaved_continue'), danger: false });
    return;
  }
  state.view = view;
  if (view === 'invoices') {
    state.invoiceFilter = 'all';
    state.invoiceSearch = '';
  }
  if (view === 'clients') state.clientSearch = '';
  // Leaving the client editor ends its editing, so that a change made in
  // another window is no longer held back for it.
  if (view !== 'client-form') {
    state.editingClientId = null;
    state._newClientId = null;
  }
  if (view !== 'services') {
    state._svcEdit = null;
    state._svcImport = null;
  }
  if (view !== 'invoice-form') state._svcPickerOpen = false;
  if (view !== 'invoices') state._camtModal = null;
  render();
}

function afterRender() {
  const view = state.view;
  if (view === 'settings') _afterRenderSettings();
  if (view === 'invoice-detail' && state.currentInvoiceId) _afterRenderInvoiceDetail();
  if (view === 'reminder-detail' && state.currentInvoiceId && state.currentReminderId) _afterRenderReminderQR();
  if (view === 'invoice-form' && state.draftInvoice) _shellCall('refreshInvoiceTotals');
  bindSetup();
  bindFormEnhancements();
  _focusAutofocus();
}

// Markup inserted by a render does not take the focus by itself.
function _focusAutofocus() {
  const app = document.getElementById('app');
  const el = app && app.querySelector('[autofocus]');
  if (el && typeof el.focus === 'function' && document.activeElement !== el) {
    try {
      el.focus();
    } catch (_) {
      // Focus is a convenience.
    }
  }
}

function _afterRenderSettings() {
  const iban = document.getElementById('iban-input');
  if (iban) _shellCall('checkQRIBAN', iban.value);
  const form = document.getElementById('cfg-form');
  if (form && !form._tnDirtyWired) {
    form._tnDirtyWired = true;
    const mark = () => _shellCall('markConfigDirty');
    form.addEventListener('input', mark);
    form.addEventListener('change', mark);
  }
  // The form just drawn from the saved profile is the new baseline.
  state._configDirty = false;
  const bar = document.getElementById('cfg-save-bar');
  if (bar) bar.style.transform = 'translateY(110%)';
  try {
    _shellCall('_docEditorRender');
  } catch (e) {
    console.error('Document header editor failed', e);
  }
}

// The closing question of qr.invalid_warn in each language, left out of the
// warning under the on-screen QR (the detail screen asks nothing).
const _QR_WARN_QUESTIONS = ['Stampare comunque?', 'Print anyway?', 'Trotzdem drucken?', 'Imprimer quand même ?',
  '¿Imprimir de todos modos?'];

function _qrWarnText(errors) {
  let text = t('qr.invalid_warn', { err: errors.slice(0, 2).join(' · ') });
  for (const q of _QR_WARN_QUESTIONS) text = text.split(q).join('');
  return text.trim();
}

function _afterRenderInvoiceDetail() {
  const inv = (state.invoices || []).find((i) => i && i.id === state.currentInvoiceId);
  if (!inv) return;
  const client = _shellCall('invoiceClient', inv);
  if (typeof invoiceUsesQRBill === 'function' && typeof buildQRBillPayload === 'function'
    && invoiceUsesQRBill(inv, state.config)) {
    const payload = buildQRBillPayload(inv, state.config, client);
    const screen = document.getElementById('qr-screen');
    const print = document.getElementById('qr-print');
    if (typeof renderQRWithSwissCross === 'function') {
      if (screen) renderQRWithSwissCross(payload, screen, 280);
      if (print) renderQRWithSwissCross(payload, print, 174);
    }
    if (typeof validateQRBillPayloadAsync === 'function') {
      Promise.resolve()
        .then(() => validateQRBillPayloadAsync(payload))
        .then((res) => {
          if (!res || res.ok !== false) return;
          const target = document.getElementById('qr-screen');
          if (!target || document.getElementById('qr-detail-warn')) return;
          const box = document.createElement('div');
          box.id = 'qr-detail-warn';
          box.className = 'qr-detail-warn';
          box.textContent = _qrWarnText(qrCheckErrorTexts(res));
          target.insertAdjacentElement('afterend', box);
        })
        .catch(() => {});
    }
  }
  const seal = window.docSeal;
  if (seal && typeof seal.seal === 'function') {
    Promise.resolve()
      .then(() => seal.seal(inv, client, state.config))
      .then((s) => _fillSeal(inv, s))
      .catch((e) => console.error('Seal computation failed', e));
  }
}

function _fillSeal(inv, s) {
  // A seal that arrives after a lock is dropped with the rest of the data.
  if (state.locked) return;
  state._currentSeal = s;
  if (!s) return;
  const qr = document.getElementById('seal-qr-' + inv.id);
  if (qr && typeof renderQRSimple === 'function') {
    const text = s.compact || s.payload || s.shortQr || ('FAT:' + (s.short || ''));
    renderQRSimple(text, qr);
  }
  const code = document.getElementById('seal-code-' + inv.id);
  if (code) code.textContent = s.short || '';
  const screenQr = document.getElementById('seal-screen-qr');
  if (screenQr && typeof renderQRSimple === 'function' && s.payload) renderQRSimple(s.payload, screenQr, 140);
  const screenCode = document.getElementById('seal-screen-code');
  if (screenCode) screenCode.textContent = s.short || '';
  const text = document.getElementById('seal-payload-text');
  if (text) text.value = s.payload || '';
}

// The reminder letter's QR-bill asks for the amount due of the reminder:
// a copy of the invoice with that one line, prices including VAT at rate
// 0, no plan, no invoice discount and no migrated totals (either would
// change the amount of the payment instruction).
function _reminderQRInvoice(inv, rem) {
  let due;
  if (rem.total != null && rem.total !== '') {
    due = Number(rem.total);
  } else {
    const totals = typeof calcInvoice === 'function' ? calcInvoice(inv) : null;
    due = round2((totals ? Number(totals.total) || 0 : 0) + (Number(rem.fee) || 0));
  }
  const copy = JSON.parse(JSON.stringify(inv));
  copy.items = [{ description: t('rem.subject_pre') + ' ' + (inv.number || ''), qty: 1, price: due, vatRate: 0 }];
  copy.vatIncluded = true;
  copy.vatRate = 0;
  copy.paymentSchedule = null;
  copy.discountPct = 0;
  delete copy.importedTotals;
  delete copy.importedNetByRate;
  return copy;
}

function _afterRenderReminderQR() {
  const inv = (state.invoices || []).find((i) => i && i.id === state.currentInvoiceId);
  const rem = inv && Array.isArray(inv.reminders) ? inv.reminders.find((r) => r && r.id === state.currentReminderId) : null;
  if (!inv || !rem) return;
  if (typeof invoiceUsesQRBill !== 'function' || typeof buildQRBillPayload !== 'function'
    || !invoiceUsesQRBill(inv, state.config)) return;
  const payload = buildQRBillPayload(_reminderQRInvoice(inv, rem), state.config, _shellCall('invoiceClient', inv));
  if (typeof renderQRWithSwissCross !== 'function') return;
  const screen = document.getElementById('qr-rem-screen');
  const print = document.getElementById('qr-rem-print');
  if (screen) renderQRWithSwissCross(payload, screen, 240);
  if (print) renderQRWithSwissCross(payload, print, 174);
}

// ---- The frame around every screen.

function navLink(view, label) {
  const v = state.view;
  const active = v === view
    || (view === 'invoices' && (v === 'invoice-form' || v === 'invoice-detail'))
    || (view === 'clients' && v === 'client-form');
  return `<button type="button" class="nav-link${active ? ' nav-active' : ''}"${active ? ' aria-current="page"' : ''}`
    + ` onclick="goto('${view}')">${escapeHtml(label)}</button>`;
}

function _brandKey(ev) {
  if (ev.key === 'Enter' || ev.key === ' ') {
    ev.preventDefault();
    goto('invoices');
  }
}

function _langSelect() {
  const options = i18nLangCodes().map((code) => {
    const name = I18N[code]['lang.name'];
    return `<option value="${attr(code)}"${code === state.lang ? ' selected' : ''}>${escapeHtml(code.toUpperCase() + ' · ' + name)}</option>`;
  }).join('');
  return `<select class="app-lang" aria-label="${attr(t('lang.app'))}" onchange="changeLang(this.value)">${options}</select>`;
}

function shell(content) {
  const banners = [
    renderSaveHealthBanner(),
    _shellCall('renderUpdateBanner'),
    _shellCall('renderUpdateModal'),
    _shellCall('renderRecoveryKeyModal'),
    _shellCall('renderForcePasswordModal'),
  ].filter(Boolean).join('');
  const nav = NAV_ITEMS.map(([view, key]) => navLink(view, t(key))).join('');
  const lock = state.isEncrypted
    ? `<button type="button" class="btn header-lock" onclick="lockApp()" title="${attr(t('lock.lock_now') + ' (Ctrl+L)')}"`
      + ` aria-label="${attr(t('lock.lock_now'))}">${lucide('shield', 14)}<span>${escapeHtml(t('lock.header_btn'))}</span></button>`
    : '';
  const cfg = state.config || {};
  const company = [cfg.name, cfg.city].map((s) => String(s || '').trim()).filter(Boolean).join(' · ');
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
