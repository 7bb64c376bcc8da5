// The visual-identity panel of the profile form: the logo upload with its
// scaling and re-encoding, the one check of logos and colours that every
// way in shares, the colour fields, the header editor's drag and caps, and
// what a save or a removal does to the documents.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { loadStartedPage, ROOT } from '../helpers/page.mjs';
import { greyPng, noise, pngSize } from '../helpers/png.mjs';

const PROFILE = {
  name: 'Studio Rossi Sagl', street: 'Via Nassa', number: '5', zip: '6900', city: 'Lugano', country: 'CH',
  email: 'info@rossi.ch', phone: '+41 91 234 56 78', iban: 'CH9300762011623852957', tutorialCompleted: true,
};
const SMALL_PNG = 'data:image/png;base64,' + greyPng(4, 4).toString('base64');

async function started(extra = {}) {
  const { window } = await loadStartedPage({
    vault: { config: { name: 'boot' } },
    lang: 'it',
    before(w) {
      w.eval(readFileSync(join(ROOT, 'src/documents/engine/postal-layout.js'), 'utf8'));
    },
  });
  const $ = (s) => window.document.querySelector(s);
  const defaults = JSON.parse(JSON.stringify(window.eval('DEFAULT_CONFIG')));
  window.state.config = { ...defaults, ...PROFILE, ...extra };
  window.state.view = 'settings';
  window.state.settingsTab = 'profile';
  window.render();
  return { window, $, state: window.state, toast: () => $('#toast').textContent };
}

// A codec that stands in for the file reader, the image decoder and the
// canvas. Decoding reads the PNG's real header; encoding gives a data URL
// whose length follows the image: a PNG costs what the source cost per
// pixel, a JPEG half a byte per pixel times its quality (base64 adds a
// third). Every encoding asked for is recorded.
function fakeCodec() {
  const calls = [];
  return {
    calls,
    async readDataUrl(file) {
      const buf = Buffer.from(await file.arrayBuffer());
      return `data:${file.type};base64,${buf.toString('base64')}`;
    },
    async decode(url) {
      const buf = Buffer.from(url.slice(url.indexOf(',') + 1), 'base64');
      if (buf.readUInt32BE(0) !== 0x89504e47) throw new Error('not an image');
      const { width, height } = pngSize(buf);
      return { width, height, bytesPerPixel: buf.length / (width * height) };
    },
    encode(d, width, height, type, quality) {
      calls.push([type, quality, width, height]);
      const bytes = type === 'image/png' ? width * height * d.bytesPerPixel : width * height * quality * 0.5;
      return `data:${type};base64,` + 'A'.repeat(Math.ceil((bytes * 4) / 3 / 4) * 4);
    },
  };
}

function fileOf(window, bytes, type) {
  return new window.File([bytes], 'logo', { type });
}

test('uploads: big images are scaled into 1400 x 600 px, heavy ones turn JPEG, files over the limits are refused', async () => {
  const { window } = await started();
  const photo = noise(7);
  const cases = [
    ['4000 x 3000 PNG', greyPng(4000, 3000), 'image/png', { size: [800, 600], type: 'image/png' }],
    ['3000 x 500 banner', greyPng(3000, 500), 'image/png', { size: [1400, 233], type: 'image/png' }],
    ['small PNG, never enlarged', greyPng(120, 40), 'image/png', { size: [120, 40], type: 'image/png' }],
    // Too heavy as PNG: JPEG at 0.85 and 0.75 are still above 400 KiB
    // characters, 0.65 is the first below.
    ['photograph', greyPng(1400, 600, () => photo()), 'image/png', { size: [1400, 600], type: 'image/jpeg', qualities: [0.85, 0.75, 0.65] }],
    ['300 KiB PNG', greyPng(560, 560, () => photo()), 'image/png', { size: [560, 560], type: 'image/jpeg', qualities: [0.85] }],
    ['300 KiB SVG', Buffer.concat([Buffer.from('<svg xmlns="http://www.w3.org/2000/svg">'), Buffer.alloc(300 * 1024, 0x20)]), 'image/svg+xml', { error: 'brand.large_file' }],
    ['file over 5 MiB', Buffer.alloc(5 * 1024 * 1024 + 1), 'image/png', { error: 'brand.large_file' }],
    ['GIF', Buffer.from('GIF89a'), 'image/gif', { error: 'brand.invalid_file' }],
    ['PNG that does not decode', Buffer.from('not a png at all'), 'image/png', { error: 'brand.invalid_file' }],
    // Even at 0.45 a 1400 x 600 JPEG of this cost is above 600 KiB.
    ['hopeless', greyPng(1400, 600, () => photo()), 'image/png', { error: 'brand.large_file', heavy: true }],
  ];
  for (const [what, bytes, type, want] of cases) {
    const codec = fakeCodec();
    if (want.heavy) codec.encode = (d, w, h, ty) => `data:${ty};base64,` + 'A'.repeat(700 * 1024);
    const got = await window._brandPrepareLogo(fileOf(window, bytes, type), codec);
    if (want.error) {
      assert.deepEqual({ ...got }, { error: want.error }, what);
      continue;
    }
    assert.deepEqual([got.width, got.height], want.size, what);
    assert.ok(got.logo.startsWith(`data:${want.type};base64,`), `${what}: ${got.logo.slice(0, 20)}`);
    assert.ok(got.logo.length <= 400 * 1024, what);
    const jpegs = codec.calls.filter((c) => c[0] === 'image/jpeg').map((c) => c[1]);
    assert.deepEqual(jpegs, want.qualities || [], what);
    assert.deepEqual(codec.calls[0], ['image/png', undefined, ...want.size], `${what}: PNG first`);
  }
  // An SVG within 200 KiB is stored as read.
  const svg = '<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10"/>';
  const got = await window._brandPrepareLogo(fileOf(window, Buffer.from(svg), 'image/svg+xml'), fakeCodec());
  assert.equal(got.logo, 'data:image/svg+xml;base64,' + Buffer.from(svg).toString('base64'));
});

// What the file is comes from its bytes, whatever its name or the type the
// file chooser gave it.
test('the logo\'s type comes from its bytes: PNG, JPEG and SVG signatures, never the name', async () => {
  const { window } = await started();
  const png = greyPng(20, 10);
  const svg = '<?xml version="1.0"?>\n<!-- logo -->\n<!DOCTYPE svg>\n<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10"/>';
  const cases = [
    ['a PNG chosen as .svg', png, 'image/svg+xml', 'image/png'],
    ['a PNG with no type', png, '', 'image/png'],
    ['an SVG chosen as .png', Buffer.from('\uFEFF' + svg), 'image/png', 'image/svg+xml'],
    ['a GIF named .png', Buffer.from('GIF89a\x01\x00\x01\x00'), 'image/png', null],
    ['a text named .svg', Buffer.from('hello <svg> inside'), 'image/svg+xml', null],
    ['an HTML page named .svg', Buffer.from('<html><svg/></html>'), 'image/svg+xml', null],
  ];
  for (const [what, bytes, chosenAs, want] of cases) {
    const got = await window._brandPrepareLogo(fileOf(window, bytes, chosenAs), fakeCodec());
    if (!want) assert.deepEqual({ ...got }, { error: 'brand.invalid_file' }, what);
    else assert.ok(got.logo && got.logo.startsWith(`data:${want};base64,`), `${what}: ${JSON.stringify(got).slice(0, 60)}`);
  }
  // A JPEG is known by its signature (the stand-in codec decodes PNGs only).
  assert.equal(window._brandLogoTypeOf(new Uint8Array([0xff, 0xd8, 0xff, 0xe0, 0, 0x10])), 'image/jpeg');
});

test('an accepted upload goes into the form only; a refused one leaves the form and says why', async () => {
  const { window, $, state, toast } = await started({ logo: SMALL_PNG });
  const input = $('#brand-logo-file');
  Object.defineProperty(input, 'files', { value: [fileOf(window, greyPng(2000, 600), 'image/png')], configurable: true });
  assert.equal(await window.handleLogoUpload(input, fakeCodec()), true);
  const stored = $('#cfg-logo').value;
  assert.match(stored, /^data:image\/png;base64,/);
  assert.notEqual(stored, SMALL_PNG);
  assert.equal($('#brand-logo-box img').getAttribute('src'), stored);
  assert.equal(state._configDirty, true, 'the dirty test ran');
  assert.equal(state.config.logo, SMALL_PNG, 'nothing stored before the save');

  Object.defineProperty(input, 'files', { value: [fileOf(window, Buffer.from('GIF89a'), 'image/gif')], configurable: true });
  assert.equal(await window.handleLogoUpload(input, fakeCodec()), false);
  assert.equal(toast(), window.t('brand.invalid_file'));
  assert.equal($('#cfg-logo').value, stored, 'the refused file changed nothing');
});

test('an uploaded logo shows at once in the preview and the header editor; a removal takes it off both', async () => {
  const { window, $ } = await started();
  assert.equal($('#brand-preview-logo'), null);
  assert.equal($('#doc-editor-host .doc-ed-logo'), null);
  const input = $('#brand-logo-file');
  Object.defineProperty(input, 'files', { value: [fileOf(window, greyPng(400, 200), 'image/png')], configurable: true });
  assert.equal(await window.handleLogoUpload(input, fakeCodec()), true);
  const stored = $('#cfg-logo').value;
  const shown = () => [$('#brand-preview-logo'), $('#doc-editor-host .doc-ed-logo')].map((img) => (img ? img.getAttribute('src') : null));
  assert.deepEqual(shown(), [stored, stored]);
  // Drawn at the form's sizes, with the grip to resize it.
  assert.equal($('#brand-preview-logo').style.height, '28px');
  assert.ok($('#doc-editor-host [data-grip="logo"]'));
  // A redraw of the screen before the save keeps what the form holds.
  window.render();
  assert.deepEqual(shown(), [stored, stored]);
  window.removeLogo();
  assert.deepEqual(shown(), [null, null]);
});

test('removing the logo and leaving unsaved keeps it on the documents; saving drops it', async () => {
  const { window, $, state } = await started({ logo: SMALL_PNG });
  window.removeLogo();
  assert.equal($('#cfg-logo').value, '');
  assert.equal($('#brand-logo-box').textContent, '—');
  assert.equal(state._configDirty, true);
  assert.equal(state.config.logo, SMALL_PNG);
  assert.equal(window.eval('_docLogoSrc(state.config)'), SMALL_PNG, 'the documents still draw the saved logo');
  assert.equal(await window.onSubmitConfig({ target: $('#cfg-form'), preventDefault() {} }), true);
  assert.equal(state.config.logo, '');
});

test('the shared check: only PNG, JPEG and SVG data URLs within the caps, only #rrggbb colours', async () => {
  const { window } = await started();
  const b64 = (n) => 'A'.repeat(n);
  const logos = [
    [SMALL_PNG, true],
    ['data:image/jpeg;base64,' + b64(1000), true],
    ['data:image/svg+xml;base64,' + Buffer.from('<svg/>').toString('base64'), true],
    ['data:image/svg+xml,%3Csvg%2F%3E', true],
    ['data:image/png;base64,' + b64(600 * 1024 - 22), true],
    ['data:image/png;base64,' + b64(600 * 1024), false],
    ['data:image/svg+xml;base64,' + b64(Math.ceil((200 * 1024) / 3) * 4 + 4), false],
    ['data:image/gif;base64,R0lGODlh', false],
    ['data:image/webp;base64,UklGRg==', false],
    ['data:text/html;base64,PHNjcmlwdD4=', false],
    ['DATA:IMAGE/PNG;BASE64,AAAA', false],
    ['https://example.test/logo.png', false],
    ['javascript:alert(1)', false],
    ['data:image/png;base64,AAAA" onerror="alert(1)', false],
    ['data:image/svg+xml,<svg onload="alert(1)"/>', false],
    ['', false],
    [null, false],
    [{ toString: () => SMALL_PNG }, false],
  ];
  for (const [v, ok] of logos) assert.equal(window.isAcceptedLogo(v), ok, String(v).slice(0, 50));
  const colours = [['#1f7a3a', true], ['#1F7A3A', true], ['1f7a3a', false], ['#fff', false], ['red', false],
    ['#1f7a3a;background:url(x)', false], ['#1f7a3a"', false], [null, false]];
  for (const [v, ok] of colours) assert.equal(window.isBrandColor(v), ok, String(v));
  // For a configuration that came from outside the form.
  const cfg = { logo: 'javascript:alert(1)', brandColor: 'red;x:y' };
  assert.deepEqual([...window.cleanBrandFields(cfg)], ['logo', 'brandColor']);
  assert.deepEqual(cfg, { logo: '', brandColor: '#0e0e0c' });
  const fine = { logo: SMALL_PNG, brandColor: '#123456' };
  assert.deepEqual([...window.cleanBrandFields(fine)], []);
  assert.deepEqual(fine, { logo: SMALL_PNG, brandColor: '#123456' });
  assert.deepEqual([...window.cleanBrandFields({ logo: '', brandColor: '' })], [], 'nothing chosen is not refused');
  // Every configuration that is loaded, restored or synced passes the same check.
  window.state.config = { ...window.state.config, logo: 'data:image/svg+xml,<svg onload="alert(1)"/>', brandColor: '#000;x:y' };
  window.normalizeData();
  assert.equal(window.state.config.logo, '');
  assert.equal(window.state.config.brandColor, '#0e0e0c');
});

test('a hostile logo or colour is refused at the upload, in the panel, at the save and in the signature', async () => {
  const hostile = 'data:image/svg+xml,<svg onload="alert(1)"/>';
  const { window, $, state } = await started({ logo: hostile, brandColor: '#000;background:url(x)' });
  // The panel shows no logo and the default colour.
  assert.equal($('#cfg-logo').value, '');
  assert.equal($('#brand-logo-box img'), null);
  assert.equal($('#cfg-brand-color-text').value, '#0e0e0c');
  // The upload refuses what a codec hands back outside the rules.
  const codec = { ...fakeCodec(), readDataUrl: async () => hostile };
  const svg = await window._brandPrepareLogo(fileOf(window, Buffer.from('<svg/>'), 'image/svg+xml'), codec);
  assert.deepEqual({ ...svg }, { error: 'brand.invalid_file' });
  // A hidden field written by hand does not reach the profile.
  $('#cfg-logo').value = hostile;
  $('#cfg-brand-color').setAttribute('type', 'text');
  $('#cfg-brand-color').value = 'url(x)';
  assert.equal(await window.onSubmitConfig({ target: $('#cfg-form'), preventDefault() {} }), true);
  assert.equal(state.config.logo, '');
  assert.equal(state.config.brandColor, '#0e0e0c');
  // The HTML signature draws neither.
  state.config.logo = hostile;
  state.config.brandColor = 'red;x:y';
  const sig = window.buildHtmlSignature();
  assert.ok(!sig.includes('<img'), sig);
  assert.ok(!sig.includes('red;x'), sig);
  assert.ok(sig.includes('#0e0e0c'));
});

// jsdom runs no inline handlers: run the element's own one, then dispatch.
function type(window, el, value) {
  el.value = value;
  const code = el.getAttribute('oninput');
  if (code) new window.Function('event', code).call(el, new window.Event('input'));
  el.dispatchEvent(new window.Event('input', { bubbles: true }));
}

test('the colour text field: six digits set the picker, anything else only turns red', async () => {
  const { window, $, state } = await started({ brandColor: '#0e0e0c' });
  const text = $('#cfg-brand-color-text');
  const picker = $('#cfg-brand-color');
  type(window, text, '1f7a3a');
  assert.equal(picker.value, '#1f7a3a');
  assert.equal($('#brand-preview-bar').style.background, 'rgb(31, 122, 58)');
  assert.equal(text.style.borderColor, '');
  assert.equal(state._configDirty, true);
  for (const bad of ['zz', '#1f7a3', '1f7a3a5']) {
    type(window, text, bad);
    assert.equal(text.style.borderColor, 'rgb(185, 28, 28)', bad);
    assert.equal(picker.value, '#1f7a3a', bad);
  }
  type(window, text, '');
  assert.equal(text.style.borderColor, '');
  picker.value = '#abcdef';
  window.syncColorFromPicker(picker);
  assert.equal(text.value, '#abcdef');
});

test('dragging a grip: the pointer distance over the scale, in halves, kept in range', async () => {
  const { window, $, state } = await started({ docLogoSize: 22, logo: SMALL_PNG, postalLayout: 'none' });
  const cases = [
    ['logo', 22, 24.2, 2.2, 33],
    ['logo', 22, 25.2, 2.2, 33.5],
    ['logo', 22, 200, 2.2, 40],
    ['logo', 22, -200, 2.2, 8],
    ['name', 24, -11, 1.1, 14],
    ['seal', 20, -30, 2.2, 18],
    ['seal', 20, 0.4, 2.2, 20],
  ];
  for (const [grip, start, dy, K, want] of cases) {
    assert.equal(window.docEditorDragValue(grip, start, dy, K), want, `${grip} ${start} ${dy}`);
  }
  // The same through the pointer on the editor (jsdom gives the host no
  // width: the scale is 2.2).
  const grip = $('#doc-editor-host [data-grip="logo"]');
  assert.equal(grip.getAttribute('title'), window.t('brand.drag_hint'));
  window._docEditorGripDown({ clientY: 100, pointerId: 1, target: grip, preventDefault() {} }, 'logo');
  const move = (y) => window.document.dispatchEvent(new window.MouseEvent('pointermove', { clientY: y }));
  move(124.2);
  assert.equal($('#cfg-docLogoSize').value, '33');
  move(125.2);
  assert.equal($('#cfg-docLogoSize').value, '33.5');
  assert.equal(state._configDirty, true);
  window.document.dispatchEvent(new window.MouseEvent('pointerup'));
  move(300);
  assert.equal($('#cfg-docLogoSize').value, '33.5', 'no drag after the pointer is up');
});

test('with the C6/5 window on the right the seal is drawn at the limit, the field keeps its value', async () => {
  const { window, $ } = await started({ postalLayout: 'c65-right', docSealSize: 34 });
  const field = $('#cfg-docSealSize');
  assert.equal(field.value, '34');
  const g = window.docEditorGeometry(window.eval('_brandDraft()'), 0);
  assert.deepEqual([g.K, g.limit, g.seal, g.sheetH], [2.2, 28, 28, 74]);
  assert.equal($('#doc-editor-host .doc-ed-seal').style.width, '61.6px');
  assert.equal($('#doc-editor-host .doc-ed-ruler').style.top, '96.8px');
  assert.ok($('#doc-editor-host .doc-ed-window').textContent.includes(window.t('brand.window_zone')));
  // Without a window the limit is 40 mm and the seal is drawn as typed.
  const select = $('#cfg-postal-layout');
  select.value = 'none';
  window.syncDocSizePreview();
  assert.equal($('#doc-editor-host .doc-ed-seal').style.width, '74.8px');
  assert.equal($('#doc-editor-host .doc-ed-window'), null);
  assert.equal(field.value, '34');
  // The scale follows the host's width between 1.1 and 2.2 px per mm.
  for (const [w, K] of [[0, 2.2], [200, 1.1], [317, 1.5], [1000, 2.2]]) {
    assert.equal(window.docEditorGeometry({}, w).K, K, String(w));
  }
});

test('the sizes reset to their defaults and the preview follows them', async () => {
  const { window, $, state } = await started({ docLogoSize: 30, docNameSize: 30, docSealSize: 30, docNameFont: 'arial' });
  assert.equal($('#brand-preview-seal').style.width, `${Math.round((30 / 28) * 34)}px`);
  window.resetDocSizes();
  assert.deepEqual(['docLogoSize', 'docNameSize', 'docSealSize', 'docNameFont'].map((n) => $(`#cfg-${n}`).value), ['22', '24', '20', 'serif-italic']);
  assert.equal($('#brand-preview-seal').style.width, `${Math.round((20 / 28) * 34)}px`);
  assert.match($('#cfg-docNameFont').getAttribute('style'), /italic/);
  assert.equal(state._configDirty, true);
});
