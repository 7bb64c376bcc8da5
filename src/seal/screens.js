// The seal's screens: the Verify tab of the settings page with its archive
// lookup, the actions of the seal card on the invoice detail, and the
// signing-key block of the Security tab.

import { attr, copyText, escapeHtml, fmtDateNumeric, fmtMoney } from '../core/helpers.js';
import { state } from '../core/state.js';
import { t } from '../shell/i18n.js';
import { toast } from '../shell/modals.js';
import { render } from '../shell/render.js';
import { billingIban } from '../qrbill/payload.js';
import { invoiceRefNumber } from '../money/numbering.js';
import { calcInvoice } from '../money/totals.js';
import { seal } from './record.js';
import { _sealText } from './seal-basics.js';
import { _ts1Str, verifyCompact } from './compact.js';
import { verify } from './verify.js';
import { _sealKeyFingerprint, _sealShortCode } from './seal-codec.js';
import { invoiceClient } from '../core/invoice-client.js';
import { earlierKeys } from './keys.js';

const _SEAL_REASON_TEXT = {
  bad_format: 'seal.invalid_format',
  incomplete_bundle: 'seal.invalid_format',
  bad_pubkey: 'seal.invalid_format',
  bad_key: 'seal.invalid_format',
  parse_error: 'seal.invalid_parse',
  hash_mismatch: 'seal.invalid_hash',
  invalid_signature: 'seal.invalid_sig',
  bad_signature: 'seal.invalid_sig',
  error: 'seal.invalid_unknown',
};

function _sealReasonText(reason) {
  return t(_SEAL_REASON_TEXT[reason] || 'seal.invalid_unknown');
}

// ---- the Verify tab

export function renderVerifyTab() {
  const pub = state.config && state.config.bizPubKey;
  const signing = _sealSigningKey();
  const fp = signing
    ? `<div class="seal-own-fp"><div class="lbl">${escapeHtml(t('seal.own_fp_label'))}</div>
<div class="font-mono seal-own-fp-value" id="seal-own-fp" data-key="${attr(signing.x + '.' + signing.y)}">${escapeHtml(_sealFingerprintShown(signing))}</div>
<p class="settings-section-hint">${escapeHtml(t('seal.own_fp_help'))}</p></div>`
    : '';
  const tech = pub
    ? `<details class="seal-tech"><summary>${escapeHtml(t('seal.tech_details'))}</summary>
<p class="settings-section-hint">${escapeHtml(t('seal.pubkey_help'))}</p>
<textarea class="font-mono seal-pubkey" rows="4" readonly aria-label="${attr(t('seal.pubkey_label'))}" onclick="this.select()">${escapeHtml(JSON.stringify(pub))}</textarea></details>`
    : '';
  return `<section class="settings-section" id="seal-verify">
<div class="settings-section-head">
<div class="settings-section-eyebrow">${escapeHtml(t('seal.section_title'))}</div>
<h2 class="settings-section-title">${escapeHtml(t('seal.section_title'))}</h2>
</div>
<div class="card seal-panel">
<div class="seal-howto"><div class="lbl">${escapeHtml(t('seal.howto_title'))}</div>
<ol><li>${escapeHtml(t('seal.howto_1'))}</li><li>${escapeHtml(t('seal.howto_2'))}</li><li>${escapeHtml(t('seal.howto_3'))}</li></ol></div>
<label class="lbl" for="verify-qr-input">${escapeHtml(t('seal.input_label'))}</label>
<textarea id="verify-qr-input" class="font-mono seal-input" rows="4" placeholder="B0EE-5AB5" spellcheck="false" autocomplete="off"></textarea>
<p class="settings-section-hint">${escapeHtml(t('seal.input_hint'))}</p>
<div class="seal-actions"><button type="button" class="btn btn-ink" onclick="onVerifyDocument()">${escapeHtml(t('seal.verify_btn'))}</button>
<button type="button" class="btn btn-ghost" onclick="_sealClearVerify()">${escapeHtml(t('common.clear'))}</button></div>
<div id="verify-result" aria-live="polite"></div>
${fp}
${tech}
</div>
</section>`;
}

// Fingerprints already worked out, by "x.y" of the key: the Verify tab
// draws at once what is known and fills the rest in when it is ready.
const _sealFingerprints = new Map();

function _sealFingerprintShown(jwk) {
  const id = jwk.x + '.' + jwk.y;
  if (_sealFingerprints.has(id)) return _sealFingerprints.get(id);
  _sealKeyFingerprint(jwk)
    .then((fp) => {
      _sealFingerprints.set(id, fp);
      const el = document.getElementById('seal-own-fp');
      if (el && el.dataset.key === id) el.textContent = fp;
    })
    .catch((e) => console.warn('[seal] no fingerprint for the signing key', e));
  return '';
}

export function _sealClearVerify() {
  const input = document.getElementById('verify-qr-input');
  if (input) input.value = '';
  const out = document.getElementById('verify-result');
  if (out) out.innerHTML = '';
}

// A short code as typed or read from paper ("fat: b0ee 5ab5", O for 0, l
// for 1), regrouped in upper case, or null.
function _sealTypedShortCode(text) {
  const s = String(text).replace(/\s+/g, '').replace(/[Oo]/g, '0').replace(/[Il]/g, '1');
  const m = /^(?:FAT:)?([0-9a-f]{4})-?([0-9a-f]{4})(?:-?([0-9a-f]{4}))?$/i.exec(s);
  if (!m) return null;
  return [m[1], m[2], m[3]].filter(Boolean).join('-').toUpperCase();
}

function _sealLooksCompact(text) {
  if (/^FAT[12]:/i.test(text)) return false;
  return /\/V\//i.test(text) || /^[0-9A-V]{160,}$/.test(text.trim().toUpperCase());
}

function _sealFailCard(text) {
  return `<div class="seal-card seal-card-bad" role="status"><div class="seal-card-title">✗ ${escapeHtml(t('seal.invalid_title'))}</div>
<p>${escapeHtml(text)}</p></div>`;
}

function _sealRow(label, value) {
  return `<div class="seal-row"><span class="seal-row-label">${escapeHtml(label)}</span><span class="seal-row-value">${value}</span></div>`;
}

function _sealDocType(kind) {
  return kind === 'credit_note' ? t('cn.section') : t('invoice.singular');
}

export async function onVerifyDocument() {
  const input = document.getElementById('verify-qr-input');
  const out = document.getElementById('verify-result');
  if (!input || !out) return;
  const text = input.value.trim();
  if (!text) {
    out.innerHTML = '';
    return;
  }
  out.innerHTML = `<p class="inv-help">${escapeHtml(t('seal.verifying'))}...</p>`;
  const code = _sealTypedShortCode(text);
  if (code) {
    await _lookupShortCode(code, out);
    return;
  }
  if (_sealLooksCompact(text)) {
    const res = await verifyCompact(text);
    if (!res.ok) {
      out.innerHTML = _sealFailCard(_sealReasonText(res.reason));
      return;
    }
    const code = res.datos;
    if (!_sealIsOwnKey(res.key) && !_sealIsEarlierKey(res.key) && _sealNamesUs(code.emisor, '', true)) {
      const rows = [
        _sealRow(t('seal.issuer'), escapeHtml(code.emisor)),
        _sealRow(t('seal.doc_type'), `<span class="font-mono">${escapeHtml(code.numero)}</span>`),
        _sealRow(t('invoice.total_due'), escapeHtml(fmtMoney(code.total, code.moneda || 'CHF'))),
      ];
      if (code.iban) rows.push(_sealRow(t('seal.diff_iban'), `<span class="font-mono">${escapeHtml(code.iban)}</span>`));
      out.innerHTML = await _sealNotOursCard(res.key, rows);
      return;
    }
    await _lookupShortCode(_sealShortCode(code.huella), out, res);
    return;
  }
  const res = await verify(text);
  if (res.reason === 'short_code_only') {
    await _lookupShortCode(res.shortCode, out);
    return;
  }
  const iss = (res.ok && res.data && res.data.iss) || {};
  if (res.ok && !_sealIsOwnKey(res.key) && !_sealIsEarlierKey(res.key) && _sealNamesUs(iss.n, iss.vat, false)) {
    out.innerHTML = await _sealNotOursCard(res.key, _sealRecordRows(res.data));
    return;
  }
  _renderVerifyResult(res, out, res.ok ? await _sealEarlierKeyRows(res.key) : []);
}

function _sealSameKey(a, b) {
  return Boolean(a && b && a.x && a.y && a.x === b.x && a.y === b.y);
}

// The public key the company signs with: the one the sync shares, which
// takes over at the next seal, else its own.
function _sealSigningKey() {
  const cfg = state.config || {};
  const shared = cfg._syncSeal;
  const pub = shared && shared.priv && shared.pub ? shared.pub : cfg.bizPubKey;
  return pub && typeof pub.x === 'string' && typeof pub.y === 'string' ? pub : null;
}

function _sealIsOwnKey(jwk) {
  const cfg = state.config || {};
  return [cfg.bizPubKey, cfg._syncSeal && cfg._syncSeal.pub].some((k) => _sealSameKey(k, jwk));
}

// True when the key is one the company signed with before its current one.
function _sealIsEarlierKey(jwk) {
  return !_sealIsOwnKey(jwk) && earlierKeys(state.config).some((k) => _sealSameKey(k, jwk));
}

// What a card adds for a seal made with an earlier key of the company: that
// it is the company's, made with an earlier key, and that key's
// fingerprint. Nothing for any other key.
async function _sealEarlierKeyRows(jwk) {
  if (!_sealIsEarlierKey(jwk)) return [];
  let fp = '';
  try {
    fp = await _sealKeyFingerprint(jwk);
  } catch (e) {
    console.warn('[seal] no fingerprint for an earlier key', e);
  }
  return [
    `<p class="seal-earlier-note" data-verdict="earlier-key">${escapeHtml(t('seal.earlier_key_note'))}</p>`,
    _sealRow(t('seal.key_fp_earlier'), `<span class="font-mono" data-key-fp>${escapeHtml(fp)}</span>`),
  ];
}

// A name or number reduced to its letters and digits, case and accents
// folded: "Studio Rossi SAGL." and "studio rossi sagl" are one name.
function _sealFold(text) {
  return _sealText(text)
    .normalize('NFD')
    .replace(/[\u0300-\u036f]/g, '')
    .toLowerCase()
    .replace(/[^\p{L}\p{N}]/gu, '');
}

// A VAT number without its suffix: "CHE-123.456.789 MWST" is "che123456789".
function _sealFoldVat(text) {
  return _sealFold(text).replace(/(mwst|iva|tva|vat)$/, '');
}

// True when a seal's issuer is this company: the same name, or the same VAT
// number. `name` of a TS1 code is cut to 28 bytes, so ours is cut alike.
function _sealNamesUs(name, vat, cut) {
  const cfg = state.config || {};
  const ownName = cut ? new TextDecoder().decode(_ts1Str(cfg.name, 28)) : cfg.name;
  const n = _sealFold(name);
  if (n && n === _sealFold(ownName)) return true;
  const v = _sealFoldVat(vat);
  return Boolean(v) && v === _sealFoldVat(cfg.vatNumber);
}

// The card for a seal that names this company but was signed with another
// key: what it claims, the fingerprint of the key that signed it and the
// company's own.
async function _sealNotOursCard(key, rows) {
  const signing = _sealSigningKey();
  const fps = [_sealRow(t('seal.key_fp_signed'), `<span class="font-mono" data-key-fp>${escapeHtml(await _sealKeyFingerprint(key))}</span>`)];
  if (signing) fps.push(_sealRow(t('seal.own_fp_label'), `<span class="font-mono">${escapeHtml(await _sealKeyFingerprint(signing))}</span>`));
  return `<div class="seal-card seal-card-bad" role="status" data-verdict="not-ours"><div class="seal-card-title">✗ ${escapeHtml(t('seal.not_ours_title'))}</div>
<p>${escapeHtml(t('seal.not_ours_help'))}</p>
${rows.join('')}
${fps.join('')}</div>`;
}

// What a verified TS1 code says differently from the archive document it
// names: its key is not the company's, or its number, total or IBAN are
// not the document's. Empty when they agree.
function _sealCompactDifferences(compact, inv, found) {
  const cfg = state.config || {};
  const out = [];
  if (!_sealIsOwnKey(compact.key) && !_sealIsEarlierKey(compact.key)) out.push(t('seal.lookup_foreign_key'));
  const code = compact.datos;
  const number = invoiceRefNumber(inv);
  if (code.numero !== new TextDecoder().decode(_ts1Str(number, 24))) {
    out.push(t('seal.diff_number') + ': ' + code.numero + ' ≠ ' + number);
  }
  const cents = Math.round(Math.abs(calcInvoice(inv, state.config).total) * 100);
  if (Math.round(code.total * 100) !== cents) {
    out.push(t('seal.diff_total') + ': ' + fmtMoney(code.total, code.moneda) + ' ≠ ' + fmtMoney(cents / 100, found.cur));
  }
  const iban = billingIban(cfg, inv);
  const norm = (s) =>
    String(s || '')
      .replace(/\s+/g, '')
      .toUpperCase();
  if (norm(code.iban) !== norm(iban)) out.push(t('seal.diff_iban') + ': ' + (code.iban || '—') + ' ≠ ' + (iban || '—'));
  return out;
}

// Looks a short code up among the company's documents (each sealed in
// turn) and draws what it found. With `compact`, the verified TS1 code the
// code came from: the document then counts as found only when the code was
// signed with the company's key and its number, total and IBAN are the
// document's.
async function _lookupShortCode(code, el, compact) {
  let hit = null;
  for (const inv of state.invoices || []) {
    if (!inv || inv.isTemplate) continue;
    try {
      const s = await seal(inv, invoiceClient(inv), state.config);
      if (s && s.shortCode === code) {
        hit = inv;
        break;
      }
    } catch (e) {
      console.warn('[seal] lookup skipped a document', e);
    }
  }
  if (!el) return hit;
  if (!hit) {
    el.innerHTML = `<div class="seal-card seal-card-bad" role="status"><div class="seal-card-title">✗ ${escapeHtml(t('seal.lookup_not_found'))}</div>
<p>${escapeHtml(t('seal.lookup_help'))}</p></div>`;
    return null;
  }
  const cfg = state.config || {};
  const client = invoiceClient(hit);
  const cur = cfg.currency || 'CHF';
  const isCN = hit.kind === 'credit_note';
  const rows = [
    _sealRow(t('seal.doc_type'), `${escapeHtml(_sealDocType(hit.kind))} <span class="font-mono">${escapeHtml(hit.number || '')}</span>`),
    _sealRow(t('invoice.date'), escapeHtml(fmtDateNumeric(hit.date) + (hit.dueDate ? ' → ' + fmtDateNumeric(hit.dueDate) : ''))),
  ];
  if (client) rows.push(_sealRow(t('invoice.bill_to'), escapeHtml(_sealText(client.name) + (client.city ? ' · ' + client.city : ''))));
  const total = Math.abs(calcInvoice(hit, state.config).total);
  rows.push(_sealRow(t('invoice.total_due'), escapeHtml((isCN ? '\u2212' : '') + fmtMoney(total, cur))));
  const differences = compact ? _sealCompactDifferences(compact, hit, { cur }) : [];
  const open = `<button type="button" class="btn btn-ghost" onclick="openInvoice(${attr(JSON.stringify(hit.id))})">${escapeHtml(t('seal.open_invoice'))} →</button>`;
  if (differences.length) {
    if (!_sealIsOwnKey(compact.key)) {
      rows.push(_sealRow(t('seal.key_fp_signed'), `<span class="font-mono" data-key-fp>${escapeHtml(await _sealKeyFingerprint(compact.key))}</span>`));
    }
    el.innerHTML = `<div class="seal-card seal-card-bad" role="status"><div class="seal-card-title">✗ ${escapeHtml(t('seal.lookup_mismatch'))}<span class="seal-card-code font-mono">${escapeHtml(code)}</span></div>
<ul class="seal-diffs">${differences.map((d) => `<li>${escapeHtml(d)}</li>`).join('')}</ul>
${rows.join('')}
<div class="seal-card-foot">${open}</div></div>`;
    return hit;
  }
  if (compact) rows.push(...(await _sealEarlierKeyRows(compact.key)));
  el.innerHTML = `<div class="seal-card seal-card-ok" role="status"><div class="seal-card-title">✓ ${escapeHtml(t('seal.lookup_found'))}<span class="seal-card-code font-mono">${escapeHtml(code)}</span></div>
${rows.join('')}
<div class="seal-card-foot"><p class="inv-help">${escapeHtml(t('seal.lookup_compare_help'))}</p>${open}</div></div>`;
  return hit;
}

// Draws a verification's result; `extra` are rows added under the
// record's on success.
function _renderVerifyResult(res, el, extra = []) {
  if (!el) return;
  if (!res || !res.ok) {
    el.innerHTML = _sealFailCard(_sealReasonText(res && res.reason));
    return;
  }
  el.innerHTML = `<div class="seal-card seal-card-ok" role="status"><div class="seal-card-title">✓ ${escapeHtml(t('seal.valid_title'))}<span class="seal-card-code font-mono">${escapeHtml(res.shortCode)}</span></div>
${_sealRecordRows(res.data).join('')}${extra.join('')}</div>`;
}

// The rows of a bundle's record: issuer, document, dates, customer, total.
function _sealRecordRows(record) {
  const d = record || {};
  const iss = d.iss || {};
  const doc = d.doc || {};
  const tot = d.tot || {};
  const rows = [
    _sealRow(t('seal.issuer'), escapeHtml(_sealText(iss.n) + (iss.vat ? ' · ' + iss.vat : ''))),
    _sealRow(t('seal.doc_type'), `${escapeHtml(_sealDocType(doc.k))} <span class="font-mono">${escapeHtml(_sealText(doc.n))}</span>`),
    _sealRow(t('invoice.date'), escapeHtml(fmtDateNumeric(doc.d) + (doc.du ? ' → ' + fmtDateNumeric(doc.du) : ''))),
  ];
  if (d.cus) rows.push(_sealRow(t('invoice.bill_to'), escapeHtml(_sealText(d.cus.n) + (d.cus.ci ? ' · ' + d.cus.ci : ''))));
  rows.push(_sealRow(t('invoice.total_due'), escapeHtml((Number(tot.sg) < 0 ? '\u2212' : '') + fmtMoney(Math.abs(Number(tot.tot) || 0), doc.cur || 'CHF'))));
  return rows;
}

// ---- the seal card of the invoice detail

export async function verifyCurrentInvoice() {
  const out = document.getElementById('seal-self-result');
  const current = state._currentSeal;
  if (!current) {
    if (out) out.innerHTML = `<span class="inv-help">${escapeHtml(t('seal.no_seal_yet'))}</span>`;
    return;
  }
  if (out) out.textContent = t('seal.verifying') + '...';
  const res = await verify(current.qrPayload);
  if (!out) return;
  out.innerHTML = res.ok
    ? `<span class="seal-ok">✓ ${escapeHtml(t('seal.valid_title'))} · ${escapeHtml(t('seal.short_code'))}: <span class="font-mono">${escapeHtml(res.shortCode)}</span></span>`
    : `<span class="seal-bad">✗ ${escapeHtml(t('seal.invalid_title'))} (${escapeHtml(res.reason)})</span>`;
}

export async function copyCurrentSealPayload() {
  const current = state._currentSeal;
  if (!current) {
    toast(t('seal.no_seal_yet'), 'err');
    return;
  }
  const copied = await copyText(current.qrPayload);
  if (copied) toast(t('seal.copied'), 'ok');
  else toast(t('seal.copy_failed'), 'err');
}

const SEAL_VERIFY_TAB_DELAY_MS = 50;

export function openVerifyTab() {
  state.settingsTab = 'verify';
  state.view = 'settings';
  render();
  setTimeout(() => {
    const input = document.getElementById('verify-qr-input');
    const current = state._currentSeal;
    if (!input || !current) return;
    input.value = current.shortCode || current.qrPayload;
    onVerifyDocument();
  }, SEAL_VERIFY_TAB_DELAY_MS);
}

// ---- the signing-key block of the Security tab

export function renderBizKeySection() {
  return `<section class="settings-section" id="sec-bizkey">
<div class="settings-section-head">
<h2 class="settings-section-title">${escapeHtml(t('seal.bizkey_title'))}</h2>
<p class="settings-section-hint">${escapeHtml(t('seal.bizkey_hint'))}</p>
</div>
<div class="card prot-panel">
<div class="seal-actions"><button type="button" class="btn btn-ghost" id="bizkey-export" onclick="exportBizKey()">↓ ${escapeHtml(t('seal.bizkey_export'))}</button>
<button type="button" class="btn btn-ghost" id="bizkey-import" onclick="document.getElementById('bizkey-file').click()">↑ ${escapeHtml(t('seal.bizkey_import'))}</button>
<input type="file" id="bizkey-file" accept="application/json,.json" hidden onchange="onBizKeyFilePicked(event)"></div>
<p class="settings-section-hint seal-warning">${escapeHtml(t('seal.bizkey_warning'))}</p>
</div>
</section>`;
}
