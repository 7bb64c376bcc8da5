// The visual identity of the documents: the right-hand panel of the profile
// form with the logo, the brand colour, the header editor (a scaled drawing
// of the top of the sheet whose logo, name and seal are resized by
// dragging), a small preview, the document sizes and typeface, the place of
// the invoice notes, the slogan and the legal footer. Everything here is a
// field of the profile form: it is stored by the profile save only, and
// the form's dirty test sees it like any other field.

import { attr, escapeHtml } from '../core/helpers.js';
import { state } from '../core/state.js';
import { lucide } from '../shell/brand.js';
import { t } from '../shell/i18n.js';
import { toast } from '../shell/modals.js';
import { _docHeaderFit, docAppearance, docNameFont } from '../documents/appearance.js';
import { postalLayoutFor } from '../documents/postal-block.js';
import { BRAND_COLOR_DEFAULT, LOGO_LIMITS, isAcceptedLogo, isBrandColor, logoScaledSize } from '../core/brand-rules.js';
import { _cfgSectionHead } from './section-head.js';
import { _companyConfigGuard } from '../shell/config-lock.js';
import { markConfigDirty } from './config-dirty.js';

const _BRAND_SIZES = Object.freeze([
  Object.freeze({ name: 'docLogoSize', label: 'brand.logo_size', def: 22, min: 8, max: 40 }),
  Object.freeze({ name: 'docNameSize', label: 'brand.name_size', def: 24, min: 12, max: 34 }),
  Object.freeze({ name: 'docSealSize', label: 'brand.seal_size', def: 20, min: 18, max: 34 }),
]);

const _BRAND_FONT_LABELS = Object.freeze({
  'serif-italic': 'brand.name_font_serif_italic',
  serif: 'brand.name_font_serif',
  sans: 'brand.name_font_sans',
  georgia: 'brand.name_font_georgia',
  arial: 'brand.name_font_arial',
  times: 'brand.name_font_times',
});

// The drag grips of the header editor: the size field each one moves and
// its range.
const DOC_EDITOR_GRIPS = Object.freeze({
  logo: Object.freeze({ field: 'docLogoSize', min: 8, max: 40 }),
  name: Object.freeze({ field: 'docNameSize', min: 12, max: 34 }),
  seal: Object.freeze({ field: 'docSealSize', min: 18, max: 34 }),
});

const _BRAND_RED = '#b91c1c';

// The scale of the editor's last drawing (px per mm), kept for dragging,
// and the drag under way.
export let _docEditorK = 2.2;
let _docEditorDrag = null;

function _brandText(v) {
  return v === undefined || v === null ? '' : String(v);
}

// A size the form shows: the saved value when it is a finite number above
// 0, else the default.
function _brandSizeValue(v, def) {
  const n = typeof v === 'number' ? v : typeof v === 'string' && v.trim() !== '' ? Number(v) : NaN;
  return Number.isFinite(n) && n > 0 ? n : def;
}

function _brandColorOf(cfg) {
  return cfg && isBrandColor(cfg.brandColor) ? cfg.brandColor.toLowerCase() : BRAND_COLOR_DEFAULT;
}

function _brandLogoOf(cfg) {
  return cfg && isAcceptedLogo(cfg.logo) ? cfg.logo : '';
}

function _brandFontKey(v) {
  return Object.prototype.hasOwnProperty.call(_BRAND_FONT_LABELS, v) ? v : 'serif-italic';
}

function _brandFontStyle(key) {
  return docNameFont({ docNameFont: _brandFontKey(key) });
}

function _brandEl(id) {
  return document.getElementById(id);
}

// ---- markup

function _brandLabel(forId, key) {
  return `<label class="lbl" for="${attr(forId)}">${escapeHtml(t(key))}</label>`;
}

function _brandHelp(key) {
  return `<p class="cfg-help">${escapeHtml(t(key))}</p>`;
}

function _brandLogoBoxHtml(logo) {
  return logo ? `<img src="${attr(logo)}" alt="">` : '<span class="brand-logo-none">—</span>';
}

function _brandLogoBlock(logo) {
  return `<div class="brand-block"><div class="lbl">${escapeHtml(t('brand.logo'))}</div>
<div class="brand-logo-row"><div id="brand-logo-box" class="brand-logo-box">${_brandLogoBoxHtml(logo)}</div>
<div class="brand-logo-actions"><input type="hidden" id="cfg-logo" name="logo" value="${attr(logo)}">
<input type="file" id="brand-logo-file" class="brand-logo-file" accept="${attr(LOGO_LIMITS.types.join(','))}" onchange="handleLogoUpload(this)" hidden>
<button type="button" class="btn btn-ghost cfg-small-btn" id="brand-upload-btn" onclick="document.getElementById('brand-logo-file').click()">${lucide('upload', 13)}<span>${escapeHtml(t(logo ? 'brand.replace' : 'brand.upload'))}</span></button>
<button type="button" class="btn btn-ghost cfg-small-btn" id="brand-remove-btn" onclick="removeLogo()"${logo ? '' : ' hidden'}>${lucide('x', 13)}<span>${escapeHtml(t('brand.remove'))}</span></button></div></div>
${_brandHelp('brand.logo_help')}</div>`;
}

function _brandColorBlock(color) {
  return `<div class="brand-block">${_brandLabel('cfg-brand-color-text', 'brand.color')}
<div class="brand-color-row"><input type="color" id="cfg-brand-color" name="brandColor" class="brand-color-picker" value="${attr(color)}" oninput="syncColorFromPicker(this)" aria-label="${attr(t('brand.color'))}">
<input type="text" id="cfg-brand-color-text" class="brand-color-text font-mono" value="${attr(color)}" maxlength="7" spellcheck="false" autocomplete="off" oninput="syncColor(this)"></div>
${_brandHelp('brand.color_help')}</div>`;
}

// The preview's sizes in px from the document sizes.
function _brandPreviewSizes(cfg) {
  const ap = docAppearance(cfg);
  return {
    logoH: Math.round((ap.logo / 22) * 28),
    logoW: Math.round((ap.logoW / 22) * 28),
    name: Math.round((ap.name / 24) * 16),
    seal: Math.round((ap.seal / 28) * 34),
  };
}

function _brandPreviewHtml(c, color, logo) {
  const name = _brandText(c.name).trim();
  const slogan = _brandText(c.slogan).trim();
  const px = _brandPreviewSizes(c);
  return `<div class="brand-block"><div class="lbl">${escapeHtml(t('profile.brand_preview'))}</div>
<div class="brand-preview"><div id="brand-preview-bar" class="brand-preview-bar" style="background:${attr(color)}"></div>
<div class="brand-preview-row">${logo ? `<img id="brand-preview-logo" class="brand-preview-logo" src="${attr(logo)}" alt="" style="height:${px.logoH}px;max-width:${px.logoW}px">` : ''}
<div class="brand-preview-id"><div id="brand-preview-name" class="brand-preview-name" style="${attr(docNameFont(c))};font-size:${px.name}px">${escapeHtml(name || t('form.company_name'))}</div>
${slogan ? `<div class="brand-preview-slogan">${escapeHtml(slogan)}</div>` : ''}</div>
<div id="brand-preview-seal" class="brand-preview-seal" style="width:${px.seal}px;height:${px.seal}px" aria-hidden="true"></div></div></div></div>`;
}

function _brandSizesBlock(c) {
  const font = _brandFontKey(c.docNameFont);
  const sizes = _BRAND_SIZES
    .map(
      (s) =>
        `<div class="cfg-field cfg-span-4">${_brandLabel('cfg-' + s.name, s.label)}` +
        `<input type="number" id="cfg-${attr(s.name)}" name="${attr(s.name)}" class="font-mono" value="${attr(_brandSizeValue(c[s.name], s.def))}"` +
        ` min="${s.min}" max="${s.max}" step="0.5" inputmode="decimal" oninput="syncDocSizePreview()"></div>`,
    )
    .join('');
  const fonts = Object.keys(_BRAND_FONT_LABELS)
    .map(
      (key) =>
        `<option value="${attr(key)}" style="${attr(_brandFontStyle(key))}"` +
        `${key === font ? ' selected' : ''}>${escapeHtml(t(_BRAND_FONT_LABELS[key]))}</option>`,
    )
    .join('');
  const notesTop = c.notesPosition === 'top';
  return (
    `<div class="brand-block"><div class="lbl brand-subhead">${escapeHtml(t('brand.doc_appearance'))}</div>
<div class="cfg-row">${sizes}</div>
<div class="cfg-row"><div class="cfg-field cfg-span-12">${_brandLabel('cfg-docNameFont', 'brand.name_font')}
<select id="cfg-docNameFont" name="docNameFont" style="${attr(_brandFontStyle(font))}" onchange="_brandFontChanged(this)">${fonts}</select></div></div>
<p class="cfg-help">${escapeHtml(t('brand.doc_appearance_help'))} ${escapeHtml(t('brand.seal_size_help'))}</p>
<button type="button" class="btn btn-ghost cfg-small-btn" onclick="resetDocSizes()">${lucide('rotateCcw', 13)}<span>${escapeHtml(t('brand.reset_sizes'))}</span></button>
<div class="cfg-row brand-notes-row"><div class="cfg-field cfg-span-12">${_brandLabel('cfg-notesPosition', 'brand.notes_position')}
<select id="cfg-notesPosition" name="notesPosition"><option value="bottom"${notesTop ? '' : ' selected'}>${escapeHtml(t('brand.notes_bottom'))}</option>` +
    `<option value="top"${notesTop ? ' selected' : ''}>${escapeHtml(t('brand.notes_top'))}</option></select>
${_brandHelp('brand.notes_position_help')}</div></div></div>`
  );
}

// The panel for a saved configuration.
export function renderBrandPanel(cfg) {
  const c = cfg && typeof cfg === 'object' ? cfg : {};
  const logo = _brandLogoOf(c);
  const color = _brandColorOf(c);
  return `<section class="cfg-section card cfg-brand">${_cfgSectionHead('brand.section', 'profile.brand_hint')}
${_brandLogoBlock(logo)}
${_brandColorBlock(color)}
<div class="brand-block"><div class="lbl">${escapeHtml(t('brand.visual_editor'))}</div>
<div id="doc-editor-host" class="doc-editor-host"></div>${_brandHelp('brand.visual_editor_help')}</div>
${_brandPreviewHtml(c, color, logo)}
${_brandSizesBlock(c)}
<div class="brand-block">${_brandLabel('cfg-slogan', 'brand.slogan')}<input type="text" id="cfg-slogan" name="slogan" value="${attr(_brandText(c.slogan))}" placeholder="${attr(t('brand.slogan_ph'))}"></div>
<div class="brand-block">${_brandLabel('cfg-legal-footer', 'brand.legal_footer')}<textarea id="cfg-legal-footer" name="legalFooter" rows="2" placeholder="${attr(t('brand.legal_footer_ph'))}">${escapeHtml(_brandText(c.legalFooter))}</textarea></div>
</section>`;
}

// ---- the logo

// Reads, decodes and encodes images in the page: the file reader, an image
// element and a canvas.
const _brandCanvasCodec = Object.freeze({
  readDataUrl(file) {
    return new Promise((resolve, reject) => {
      const reader = new FileReader();
      reader.onload = () => resolve(String(reader.result));
      reader.onerror = () => reject(reader.error || new Error('the file could not be read'));
      reader.readAsDataURL(file);
    });
  },
  decode(url) {
    return new Promise((resolve, reject) => {
      const img = new Image();
      img.onload = () =>
        img.naturalWidth > 0 && img.naturalHeight > 0
          ? resolve({ width: img.naturalWidth, height: img.naturalHeight, image: img })
          : reject(new Error('the image has no size'));
      img.onerror = () => reject(new Error('the image could not be decoded'));
      img.src = url;
    });
  },
  // A JPEG is drawn over white: it has no transparency.
  encode(decoded, width, height, type, quality) {
    const canvas = document.createElement('canvas');
    canvas.width = width;
    canvas.height = height;
    const ctx = canvas.getContext('2d');
    if (type === 'image/jpeg') {
      ctx.fillStyle = '#ffffff';
      ctx.fillRect(0, 0, width, height);
    }
    ctx.drawImage(decoded.image, 0, 0, width, height);
    return canvas.toDataURL(type, quality);
  },
});

// The image type of a file's first bytes: "image/png" or "image/jpeg" by
// their signatures, "image/svg+xml" for a text whose first element is an
// <svg> (after a byte-order mark, an XML declaration, comments or a
// doctype), else null. The file's name and the type it was chosen with do
// not count: a PNG named .svg is a PNG.
export function _brandLogoTypeOf(bytes) {
  const b = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes || 0);
  const starts = (sig) => b.length >= sig.length && sig.every((x, i) => b[i] === x);
  if (starts([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a])) return 'image/png';
  if (starts([0xff, 0xd8, 0xff])) return 'image/jpeg';
  let text;
  try {
    text = new TextDecoder('utf-8', { fatal: true }).decode(b.subarray(0, Math.min(b.length, 4096)));
  } catch (_) {
    // A cut in the middle of a character at the end is no reason to refuse.
    text = new TextDecoder('utf-8').decode(b.subarray(0, Math.min(b.length, 4096)));
    if (text.slice(0, -1).includes('\uFFFD')) return null;
  }
  let rest = text.replace(/^\uFEFF/, '');
  for (;;) {
    rest = rest.replace(/^\s+/, '');
    const skip = /^(<\?[\s\S]*?\?>|<!--[\s\S]*?-->|<!DOCTYPE[^>]*>)/i.exec(rest);
    if (!skip) break;
    rest = rest.slice(skip[0].length);
  }
  return /^<svg[\s>/]/.test(rest) ? 'image/svg+xml' : null;
}

// The logo to store for an uploaded file: { logo, width, height } (no size
// for an SVG), { error } with the key of the refusal, or null without a
// file. `codec` reads, decodes and encodes (_brandCanvasCodec in the page).
// The image's type comes from its bytes.
export async function _brandPrepareLogo(file, codec) {
  if (!file) return null;
  const L = LOGO_LIMITS;
  if (file.size > L.maxFileBytes) return { error: 'brand.large_file' };
  let type;
  try {
    type = _brandLogoTypeOf(new Uint8Array(await file.slice(0, 4096).arrayBuffer()));
  } catch (_) {
    return { error: 'brand.invalid_file' };
  }
  if (!type || !L.types.includes(type)) return { error: 'brand.invalid_file' };
  if (file.type !== type) file = new File([file], file.name || 'logo', { type });
  if (type === 'image/svg+xml') {
    if (file.size > L.maxSvgBytes) return { error: 'brand.large_file' };
    let url;
    try {
      url = await codec.readDataUrl(file);
    } catch (_) {
      return { error: 'brand.invalid_file' };
    }
    return isAcceptedLogo(url) ? { logo: url } : { error: 'brand.invalid_file' };
  }
  let decoded;
  try {
    decoded = await codec.decode(await codec.readDataUrl(file));
  } catch (_) {
    return { error: 'brand.invalid_file' };
  }
  const { width, height } = logoScaledSize(decoded.width, decoded.height);
  let out = codec.encode(decoded, width, height, 'image/png');
  if (out.length > L.pngKeepChars) {
    for (const q of L.jpegQualities) {
      out = codec.encode(decoded, width, height, 'image/jpeg', q);
      if (out.length <= L.pngKeepChars) break;
    }
  }
  if (out.length > L.maxDataUrlChars) return { error: 'brand.large_file' };
  if (!isAcceptedLogo(out)) return { error: 'brand.invalid_file' };
  return { logo: out, width, height };
}

// The preview's logo, drawn at the form's sizes; none without a logo.
function _brandPreviewLogo(logo) {
  const current = _brandEl('brand-preview-logo');
  if (!logo) {
    if (current) current.remove();
    return;
  }
  let img = current;
  if (!img) {
    const row = document.querySelector('.brand-preview-row');
    if (!row) return;
    img = document.createElement('img');
    img.id = 'brand-preview-logo';
    img.className = 'brand-preview-logo';
    img.alt = '';
    row.insertBefore(img, row.firstChild);
  }
  if (img.getAttribute('src') !== logo) img.src = logo;
  const px = _brandPreviewSizes(_brandDraft());
  img.style.height = px.logoH + 'px';
  img.style.maxWidth = px.logoW + 'px';
}

// Shows the logo the form holds in the 80 px box, the preview and the
// buttons. A redraw of the panel draws the saved logo; an upload or a
// removal not yet saved stays in the form's field, so this follows it.
function _brandShowFormLogo(logo) {
  const box = _brandEl('brand-logo-box');
  const img = box && box.querySelector('img');
  if (box && (img ? img.getAttribute('src') !== logo : logo !== '')) box.innerHTML = _brandLogoBoxHtml(logo);
  _brandPreviewLogo(logo);
  const remove = _brandEl('brand-remove-btn');
  if (remove) remove.hidden = !logo;
  const upload = _brandEl('brand-upload-btn');
  const label = upload && upload.querySelector('span');
  const word = t(logo ? 'brand.replace' : 'brand.upload');
  if (label && label.textContent !== word) label.textContent = word;
}

// Puts `logo` (a data URL, or '' for none) into the form and shows it at
// once in the box, the preview and the header editor; the documents get it
// with the next save.
function _brandShowLogo(logo) {
  const field = _brandEl('cfg-logo');
  if (field) field.value = logo;
  _docEditorRender();
}

// The file input's change handler. Resolves true when a logo was put into
// the form; a refused file leaves the form as it was.
export async function handleLogoUpload(input, codec) {
  if (_companyConfigGuard()) return false;
  const file = input && input.files && input.files[0];
  if (!file) return false;
  let result;
  try {
    result = await _brandPrepareLogo(file, codec || _brandCanvasCodec);
  } catch (e) {
    console.warn('[brand] logo not read', e);
    result = { error: 'brand.invalid_file' };
  }
  try {
    input.value = '';
  } catch (_) {
    // Some engines keep the choice; choosing the same file again then
    // raises no change.
  }
  if (!result) return false;
  if (result.error) {
    toast(t(result.error), 'err');
    return false;
  }
  _brandShowLogo(result.logo);
  // Writing a field from the program raises no input event.
  markConfigDirty();
  return true;
}

// Empties the logo field. The documents keep the saved logo until the
// profile is saved.
export function removeLogo() {
  if (_companyConfigGuard()) return;
  _brandShowLogo('');
  markConfigDirty();
}

// ---- the colour

function _brandRecolour(color) {
  const bar = _brandEl('brand-preview-bar');
  if (bar) bar.style.background = color;
}

export function syncColorFromPicker(el) {
  if (!el) return;
  const text = _brandEl('cfg-brand-color-text');
  if (text) {
    text.value = el.value;
    text.style.borderColor = '';
  }
  _brandRecolour(el.value);
}

// The text field: six hexadecimal digits get their "#"; anything else
// but a valid colour only gets a red border (none while empty).
export function syncColor(el) {
  if (!el) return;
  let v = String(el.value).trim();
  if (/^[0-9A-Fa-f]{6}$/.test(v)) v = '#' + v;
  if (!isBrandColor(v)) {
    el.style.borderColor = v === '' ? '' : _BRAND_RED;
    return;
  }
  el.style.borderColor = '';
  const color = v.toLowerCase();
  const picker = _brandEl('cfg-brand-color');
  if (picker && picker.value.toLowerCase() !== color) {
    picker.value = color;
    markConfigDirty();
  }
  _brandRecolour(color);
}

// ---- sizes, preview and the header editor

function _brandFormValue(name) {
  const form = _brandEl('cfg-form');
  const el = form && form.elements ? form.elements.namedItem(name) : null;
  if (!el || el.value === undefined) return '';
  return String(el.value).trim();
}

// The profile the editor and the preview draw: the identity as saved, the
// look as the form has it (the saved value where a control is missing or
// empty), and the logo the form holds (an upload or a removal not yet
// saved).
export function _brandDraft() {
  const saved = state.config || {};
  const draft = Object.assign({}, saved);
  for (const k of ['brandColor', 'postalLayout', 'postalOffsetX', 'postalOffsetY', 'docLogoSize', 'docNameSize', 'docSealSize', 'docNameFont']) {
    const v = _brandFormValue(k);
    if (v !== '') draft[k] = v;
  }
  const logo = _brandEl('cfg-logo');
  if (logo) draft.logo = String(logo.value);
  return draft;
}

function _brandPx(v) {
  return Math.round(v * 10) / 10 + 'px';
}

// Redraws the preview and the header editor from the form.
export function syncDocSizePreview() {
  const draft = _brandDraft();
  const px = _brandPreviewSizes(draft);
  const logo = _brandEl('brand-preview-logo');
  if (logo) {
    logo.style.height = px.logoH + 'px';
    logo.style.maxWidth = px.logoW + 'px';
  }
  const name = _brandEl('brand-preview-name');
  if (name) name.setAttribute('style', `${docNameFont(draft)};font-size:${px.name}px`);
  const seal = _brandEl('brand-preview-seal');
  if (seal) {
    seal.style.width = px.seal + 'px';
    seal.style.height = px.seal + 'px';
  }
  _docEditorRender();
}

export function _brandFontChanged(el) {
  if (el) el.setAttribute('style', _brandFontStyle(el.value));
  syncDocSizePreview();
  markConfigDirty();
}

export function resetDocSizes() {
  for (const s of _BRAND_SIZES) {
    const el = _brandEl('cfg-' + s.name);
    if (el) el.value = String(s.def);
  }
  const font = _brandEl('cfg-docNameFont');
  if (font) {
    font.value = 'serif-italic';
    font.setAttribute('style', _brandFontStyle('serif-italic'));
  }
  syncDocSizePreview();
  markConfigDirty();
}

// What the header editor draws for a profile in a host `hostWidth` px wide:
// the scale K (px per mm), the envelope layout, the limit of the header
// (mm from the band's top), the sheet's height, the band's height and the
// seal's side as the printed document caps them, and the appearance.
export function docEditorGeometry(draft, hostWidth) {
  const ap = docAppearance(draft);
  const P = postalLayoutFor(draft);
  const win = P.id !== 'none' && Number(P.pageY) > 0;
  const K = hostWidth > 0 ? Math.max(1.1, Math.min(2.2, (hostWidth - 2) / 210)) : 2.2;
  const fit = _docHeaderFit(ap, win ? P : null, true);
  return {
    K,
    ap,
    P,
    win,
    limit: win ? fit.cap : 40,
    sheetH: Math.max(62, Math.min(105, (win ? Number(P.pageY) : 40) + 28)),
    band: fit.headerBand,
    seal: fit.seal,
    nameSizePx: ap.nameCompact * K * 0.353,
  };
}

function _docEditorGrip(which) {
  return `<span class="doc-ed-grip" data-grip="${which}" title="${attr(t('brand.drag_hint'))}" onpointerdown="_docEditorGripDown(event, '${which}')"></span>`;
}

// Draws the header editor into its host.
export function _docEditorRender() {
  const draft = _brandDraft();
  // The logo beside the editor follows the form too.
  _brandShowFormLogo(_brandLogoOf(draft));
  const host = _brandEl('doc-editor-host');
  if (!host) return;
  const g = docEditorGeometry(draft, host.clientWidth);
  _docEditorK = g.K;
  const mm = (v) => _brandPx(v * g.K);
  const box = (x, y, w, h) => `left:${mm(x)};top:${mm(y)};width:${mm(w)};height:${mm(h)}`;
  const logo = _brandLogoOf(draft);
  const name = _brandText(draft.name).trim();
  const lines = [
    [draft.street, draft.number]
      .map((v) => _brandText(v).trim())
      .filter(Boolean)
      .join(' '),
    [draft.zip, draft.city]
      .map((v) => _brandText(v).trim())
      .filter(Boolean)
      .join(' '),
    [draft.email, draft.phone]
      .map((v) => _brandText(v).trim())
      .filter(Boolean)
      .join(' · '),
    _brandText(draft.vatNumber).trim(),
  ].filter(Boolean);
  const accent = _brandColorOf(draft);
  const win = g.win
    ? `<div class="doc-ed-window" style="${box(g.P.pageX, g.P.pageY, g.P.width, g.P.height)}"><span>${escapeHtml(t('brand.window_zone'))}</span></div>`
    : '';
  const logoHtml = logo
    ? `<div class="doc-ed-logo-wrap"><img class="doc-ed-logo" src="${attr(logo)}" alt="" style="height:${mm(g.ap.logoCompact)};max-width:${mm(g.ap.logoCompactW)}">${_docEditorGrip('logo')}</div>`
    : '';
  host.innerHTML = `<div class="doc-ed-sheet" style="width:${mm(210)};height:${mm(g.sheetH)}">${win}
<div class="doc-ed-band" style="${box(20, 16, 170, g.band)}">
<div class="doc-ed-issuer">${logoHtml}
<div class="doc-ed-name-wrap"><span class="doc-ed-name" style="${attr(docNameFont(draft))};font-size:${_brandPx(g.nameSizePx)}">${escapeHtml(name || t('form.company_name'))}</span>${_docEditorGrip('name')}</div>
${lines.map((l) => `<div class="doc-ed-line" style="font-size:${_brandPx(2.6 * g.K)}">${escapeHtml(l)}</div>`).join('')}</div>
<div class="doc-ed-right"><div class="doc-ed-word" style="color:${accent};font-size:${_brandPx(4.2 * g.K)}">${escapeHtml(t('invoice.singular'))}</div>
<div class="doc-ed-seal" style="width:${mm(g.seal)};height:${mm(g.seal)}">${_docEditorGrip('seal')}</div></div></div>
<div class="doc-ed-ruler" style="top:${mm(16 + g.limit)}"><span>${escapeHtml(t('brand.limit_hint'))}</span></div></div>`;
}

// A grip's new value after the pointer moved `dy` px down at scale K:
// the start value plus dy / K, rounded to halves and kept in range.
export function docEditorDragValue(which, start, dy, K) {
  const grip = DOC_EDITOR_GRIPS[which];
  const v = Math.round((start + dy / K) * 2) / 2;
  return Math.min(grip.max, Math.max(grip.min, v));
}

export function _docEditorGripDown(ev, which) {
  if (!Object.prototype.hasOwnProperty.call(DOC_EDITOR_GRIPS, which)) return;
  const grip = DOC_EDITOR_GRIPS[which];
  const field = _brandEl('cfg-' + grip.field);
  if (!field || field.disabled) return;
  const n = Number(field.value);
  ev.preventDefault();
  try {
    ev.target.setPointerCapture(ev.pointerId);
  } catch (_) {
    // The moves reach the document's listeners anyway.
  }
  _docEditorDrag = { which, field, start: field.value.trim() !== '' && Number.isFinite(n) ? n : grip.min, y: ev.clientY };
  const host = _brandEl('doc-editor-host');
  if (host) host.classList.add('doc-ed-dragging');
  document.addEventListener('pointermove', _docEditorGripMove);
  document.addEventListener('pointerup', _docEditorGripUp);
  document.addEventListener('pointercancel', _docEditorGripUp);
}

function _docEditorGripMove(ev) {
  const d = _docEditorDrag;
  if (!d) return;
  const v = docEditorDragValue(d.which, d.start, ev.clientY - d.y, _docEditorK);
  if (String(v) === d.field.value) return;
  d.field.value = String(v);
  syncDocSizePreview();
  markConfigDirty();
}

function _docEditorGripUp() {
  _docEditorDrag = null;
  document.removeEventListener('pointermove', _docEditorGripMove);
  document.removeEventListener('pointerup', _docEditorGripUp);
  document.removeEventListener('pointercancel', _docEditorGripUp);
  const host = _brandEl('doc-editor-host');
  if (host) host.classList.remove('doc-ed-dragging');
}

// The editor follows the window's width, 150 ms after resizing stops.
let _docEditorResizeTimer = null;
window.addEventListener('resize', () => {
  clearTimeout(_docEditorResizeTimer);
  _docEditorResizeTimer = setTimeout(() => _docEditorRender(), 150);
});
