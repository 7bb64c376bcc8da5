// The sync section of the Security tab: turning sync on (creating the
// network on the first device, joining it on the others), syncing by hand,
// handing on the primary role, leaving and ending the network. Every network
// operation runs in the sync module (window.Tarnel.Sync); this screen asks
// the questions and turns results into messages.

import { escapeHtml } from '../core/helpers.js';
import { state } from '../core/state.js';
import { lucide } from '../shell/brand.js';
import { t } from '../shell/i18n.js';
import { askConfirm, toast } from '../shell/modals.js';
import { render } from '../shell/render.js';
import { cryptoMod } from '../core/crypto-mod.js';
import { _generateAndShowRecoveryKey, setEncSetupMode } from '../protection/password.js';

const _SYNC_DEVICE_ID = /^[0-9a-f]{32}$/;

function _syncModule() {
  return (window.Tarnel && window.Tarnel.Sync) || null;
}

function syncControlErrorKey(code) {
  switch (code) {
    case 'not_primary':
      return 'sync.not_primary_server';
    case 'group_changed':
      return 'sync.group_changed_safe';
    case 'sync_busy':
    case 'sync_terminating':
    case 'primary_changed':
    case 'legacy_termination_ambiguous':
    case 'group_unavailable':
      return 'sync.busy_retry';
    case 'target_not_registered':
    case 'bad_target_device':
      return 'sync.target_missing';
    default:
      return 'sync.sync_failed';
  }
}

function showSyncControlError(code) {
  toast(t(syncControlErrorKey(code)), 'err');
}

export function _syncBusy(on) {
  state._syncBusy = on;
  render();
}

// Until an account key is set, the section asks for it; it is kept by the
// host's secret service and never shown again.
function _syncKeyForm() {
  return `<form id="sync-key-form" class="prot-form" onsubmit="onSaveSyncAccountKey(event)" autocomplete="off">
<label class="lbl" for="sync-account-key">${escapeHtml(t('sync.account_key_label'))}</label>
<input id="sync-account-key" class="input" type="password" autocomplete="off" spellcheck="false">
<p class="prot-help">${escapeHtml(t('sync.account_key_hint'))}</p>
<div class="prot-actions prot-actions-start"><button type="submit" class="btn btn-ink">${escapeHtml(t('sync.account_key_save'))}</button></div>
</form>`;
}

function dataSize(bytes) {
  if (bytes < 1024 * 1024) return new Intl.NumberFormat(state.lang || 'it').format(Math.ceil(bytes / 1024)) + ' KB';
  const n = new Intl.NumberFormat(state.lang || 'it', { minimumFractionDigits: 1, maximumFractionDigits: 1 });
  return n.format(bytes / (1024 * 1024)) + ' MB';
}

// The text of the sync's status, with what the relay said where it says
// more than a word: until when it refuses this address, how large the data
// it cannot take are.
export function syncStatusText(sync, st) {
  if (st === 'refused' || st === 'busy') {
    const until = typeof sync.refusedUntil === 'function' ? sync.refusedUntil() : 0;
    const time = new Intl.DateTimeFormat(state.lang || 'it', { hour: '2-digit', minute: '2-digit', second: '2-digit' }).format(new Date(until || Date.now()));
    return t(st === 'busy' ? 'sync.st_busy' : 'sync.st_refused', { time });
  }
  if (st === 'too_large') {
    const big = (typeof sync.tooLarge === 'function' && sync.tooLarge()) || {};
    const size = dataSize(big.size || 0);
    return typeof big.limit === 'number' ? t('sync.st_too_large', { size, limit: dataSize(big.limit) }) : t('sync.st_too_large_nolimit', { size });
  }
  const key = 'sync.st_' + st;
  return t(key) !== key ? t(key) : '';
}

function _syncOnBody(sync) {
  const busy = Boolean(state._syncBusy);
  const dis = busy ? ' disabled' : '';
  const st = sync.status() || 'idle';
  const status = syncStatusText(sync, st);
  // The relay's refusals are no passing state: they stand out.
  let stText = status ? `<p class="prot-help sync-status-text">${escapeHtml(status)}</p>` : '';
  if (status && (st === 'refused' || st === 'too_large')) {
    stText = `<div class="prot-notice prot-notice-amber sync-status-text">${lucide('alertTriangle', 14)}<span>${escapeHtml(status)}</span></div>`;
  }
  const primary = sync.isPrimary();
  const conflicts =
    Array.isArray(state._syncConflicts) && state._syncConflicts.length
      ? `<div class="prot-notice prot-notice-red sync-conflict">${lucide('alertTriangle', 14)}<span>${escapeHtml(t('sync.conflict_warn'))}</span></div>`
      : '';
  const twice = Array.isArray(state._syncChangedTwice) ? state._syncChangedTwice : [];
  const changedTwice = twice.length
    ? `<div class="prot-notice prot-notice-red sync-changed-twice">${lucide('alertTriangle', 14)}<span>${escapeHtml(
        t('sync.changed_twice', { records: twice.map((c) => c.label).join(', ') }),
      )}</span></div>`
    : '';
  const roleBtns = primary
    ? `<button type="button" id="sync-transfer-btn" class="btn btn-ghost" onclick="onManageSyncPrimary()"${dis}>${escapeHtml(t('sync.transfer_primary'))}</button>
<button type="button" id="sync-terminate-btn" class="btn btn-danger" onclick="onTerminateSync()">${lucide('alertTriangle', 13)}<span>${escapeHtml(t('sync.terminate_btn'))}</span></button>`
    : `<button type="button" id="sync-disable-btn" class="btn btn-danger" onclick="onDisableSync()">${escapeHtml(t('sync.disable_btn'))}</button>`;
  return `<div class="prot-status prot-status-on" style="color:#1f7a3a">${lucide('check', 13)}<span>${escapeHtml(t('sync.status_on'))}</span></div>
${stText}
<div class="prot-status sync-role">${lucide('shield', 13)}<span>${escapeHtml(t(primary ? 'sync.role_primary' : 'sync.role_secondary'))}</span></div>
${conflicts}
${changedTwice}
<div class="prot-actions prot-actions-start">
<button type="button" id="sync-now-btn" class="btn btn-ink" onclick="onSyncNow()"${dis}>${escapeHtml(t(busy ? 'sync.syncing' : 'sync.sync_now'))}</button>
${roleBtns}
</div>`;
}

function _syncOffBody() {
  const busy = Boolean(state._syncBusy);
  return `<div class="prot-status">${escapeHtml(t('sync.status_off'))}</div>
<p class="prot-help">${escapeHtml(t('sync.enable_hint'))}</p>
<div class="prot-actions prot-actions-start"><button type="button" id="sync-enable-btn" class="btn btn-ink" onclick="onEnableSync()"${busy ? ' disabled' : ''}>${escapeHtml(t(busy ? 'sync.enabling' : 'sync.enable_btn'))}</button></div>`;
}

export function renderSyncSection() {
  const sync = _syncModule();
  if (!sync || !sync.isConfigured()) return '';
  let body;
  if (!sync.isAvailable()) body = _syncKeyForm();
  else body = sync.isEnabled() ? _syncOnBody(sync) : _syncOffBody();
  return `<section class="settings-section prot-section" id="sec-sync">
<div class="settings-section-head">
<div class="settings-section-eyebrow">${escapeHtml(t('sync.eyebrow'))} <b style="color:#b06b00">${escapeHtml(t('sync.beta_tag'))}</b></div>
<h2 class="settings-section-title">${escapeHtml(t('sync.title'))}</h2>
<p class="settings-section-hint">${escapeHtml(t('sync.help'))}</p>
<p class="prot-help">${escapeHtml(t('sync.beta_note'))}</p>
</div>
<div class="card prot-panel">
${body}
</div>
</section>`;
}

export async function onSaveSyncAccountKey(ev) {
  if (ev) ev.preventDefault();
  const sync = _syncModule();
  const field = document.getElementById('sync-account-key');
  const value = field ? field.value.trim() : '';
  if (!sync || !value) return;
  try {
    await sync.setAccountKey(value);
    if (field) field.value = '';
    toast(t('sync.account_key_saved'), 'ok');
  } catch (e) {
    // The key itself never goes into a message.
    if (e && e.code === 'account_key_too_short') {
      // The field keeps what was typed, to be made longer.
      toast(t('sync.account_key_short', { min: sync.MIN_ACCOUNT_KEY }), 'err');
      return;
    }
    toast(t('sync.account_key_failed'), 'err');
  }
  render();
}

function _syncHasPassword() {
  return Boolean(state.isEncrypted && typeof state.password === 'string' && state.password && cryptoMod.canSync());
}

function _syncOpenProtection() {
  toast(t('sync.needs_password'), 'info');
  setEncSetupMode('create');
}

function promptJoinPassword() {
  const sync = _syncModule();
  askConfirm({
    title: t('sync.join_pw_title'),
    message: t('sync.join_pw_body'),
    confirmLabel: t('sync.connect_btn'),
    input: { type: 'password', placeholder: t('sec.enc_pwd') },
    async onConfirm(value) {
      const pw = String(value == null ? '' : value).trim();
      if (!pw) {
        promptJoinPassword();
        return;
      }
      _syncBusy(true);
      try {
        await sync.joinNetwork(pw);
        toast(t('sync.joined_ok'), 'ok');
      } catch (e) {
        const code = e && e.code;
        if (code === 'wrong_passphrase') {
          toast(t('sync.password_mismatch'), 'err');
          _syncBusy(false);
          promptJoinPassword();
          return;
        }
        if (code === 'network_terminated') toast(t('sync.join_terminated'), 'err');
        else if (code === 'too_many_requests') toast(syncStatusText(sync, 'refused'), 'err');
        else if (['sync_busy', 'sync_terminating', 'group_changed', 'group_unavailable'].includes(code)) showSyncControlError(code);
        else toast(t('sync.enable_failed'), 'err');
      }
      _syncBusy(false);
    },
  });
}

export function onEnableSync() {
  const sync = _syncModule();
  if (!sync || !sync.isAvailable()) {
    toast(t('sync.enable_failed'), 'err');
    return;
  }
  askConfirm({
    title: t('sync.beta_warn_title'),
    message: t('sync.beta_warn_body'),
    confirmLabel: t('sync.beta_warn_continue'),
    cancelLabel: t('common.cancel'),
    async onConfirm() {
      _syncBusy(true);
      let askPassword = false;
      try {
        const found = await sync.probe();
        if (found.exists) {
          if (_syncHasPassword()) {
            await sync.joinNetwork(state.password);
            toast(t('sync.joined_ok'), 'ok');
          } else {
            askPassword = true;
          }
        } else if (!_syncHasPassword()) {
          _syncOpenProtection();
        } else {
          await sync.enable();
          if (!(state._wraps && state._wraps.rk)) {
            try {
              await _generateAndShowRecoveryKey();
            } catch (_) {
              // The user can make one in the section above.
            }
          }
          toast(t('sync.enabled_ok'), 'ok');
        }
      } catch (e) {
        const code = e && e.code;
        if (code === 'needs_password') _syncOpenProtection();
        else if (code === 'wrong_passphrase' || code === 'network_exists') askPassword = true;
        else if (code === 'network_terminated') toast(t('sync.join_terminated'), 'err');
        // A relay that makes this address wait says until when, as a pass does.
        else if (code === 'too_many_requests') toast(syncStatusText(sync, 'refused'), 'err');
        else if (['sync_busy', 'sync_terminating', 'group_unavailable'].includes(code)) showSyncControlError(code);
        else toast(t('sync.enable_failed'), 'err');
      }
      _syncBusy(false);
      if (askPassword) promptJoinPassword();
    },
  });
}

export function onDisableSync() {
  const sync = _syncModule();
  if (!sync) return;
  askConfirm({
    title: t('sync.disable_title'),
    message: t('sync.disable_body'),
    confirmLabel: t('sync.disable_btn'),
    danger: true,
    async onConfirm() {
      let res = null;
      try {
        res = await sync.disable();
      } catch (_) {
        res = null;
      }
      if (res && res.wiped) toast(t('sync.disabled_ok'), 'ok');
      else toast(t('sync.disable_not_synced'), 'err');
      render();
    },
  });
}

export function onTerminateSync() {
  const sync = _syncModule();
  if (!sync) return;
  askConfirm({
    title: t('sync.terminate_title'),
    message: t('sync.terminate_body'),
    confirmLabel: t('sync.terminate_continue'),
    danger: true,
    onConfirm() {
      askConfirm({
        title: t('sync.terminate_title2'),
        message: t('sync.terminate_body2'),
        confirmLabel: t('sync.terminate_confirm'),
        danger: true,
        async onConfirm() {
          let res = null;
          try {
            res = await sync.terminate();
          } catch (_) {
            res = null;
          }
          if (res && res.ok) toast(t('sync.terminated_ok'), 'ok');
          else if (res && res.error === 'not_delivered') toast(t('sync.terminate_offline'), 'err');
          else if (res && res.error) showSyncControlError(res.error);
          else toast(t('sync.terminate_failed'), 'err');
          render();
        },
      });
    },
  });
}

// The relay's refusals by their code, as the status shows them.
const RELAY_REFUSALS = { too_large: 'too_large', too_many_requests: 'refused', sync_busy: 'busy' };

export async function onSyncNow() {
  const sync = _syncModule();
  if (!sync) return;
  _syncBusy(true);
  try {
    const res = await sync.syncNow('manual');
    // The relay's own refusals say what they are, not "try again".
    const refusal = res && RELAY_REFUSALS[res.error];
    if (refusal) {
      toast(syncStatusText(sync, refusal), 'err');
    } else if (res && res.error) {
      toast(t('sync.sync_failed'), 'err');
    }
  } catch (_) {
    toast(t('sync.sync_failed'), 'err');
  }
  _syncBusy(false);
}

export async function onManageSyncPrimary() {
  const sync = _syncModule();
  if (!sync) return;
  _syncBusy(true);
  let list;
  try {
    list = await sync.listDevices();
  } catch (_) {
    list = { ok: false, error: 'not_delivered' };
  }
  _syncBusy(false);
  if (!list || list.ok === false) {
    showSyncControlError(list && list.error);
    return;
  }
  if (!sync.isPrimary()) {
    showSyncControlError('not_primary');
    return;
  }
  const candidates = (Array.isArray(list.devices) ? list.devices : []).filter(
    (d) => d && !d.isPrimary && typeof d.deviceId === 'string' && _SYNC_DEVICE_ID.test(d.deviceId),
  );
  if (!candidates.length) {
    toast(t('sync.transfer_primary_none'), 'info');
    return;
  }
  askConfirm({
    title: t('sync.transfer_primary'),
    message: t('sync.transfer_primary_body'),
    confirmLabel: t('sync.transfer_primary_confirm'),
    input: {
      type: 'select',
      options: candidates.map((d) => ({ value: d.deviceId, label: t('sync.device_label', { id: d.deviceId.slice(-8) }) })),
    },
    async onConfirm(target) {
      _syncBusy(true);
      try {
        const res = await sync.transferPrimary(target);
        if (res && res.ok !== false) toast(t('sync.transfer_primary_ok'), 'ok');
        else showSyncControlError(res && res.error);
      } catch (_) {
        showSyncControlError('not_delivered');
      }
      _syncBusy(false);
    },
  });
}
