// Host services through the real host: files in the data folder, the event
// bus and windows, close requests, the opener and the link rule, and the
// device identity across restarts.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { makeHome, startHostSession } from '../helpers/host.mjs';

const PAGE = 'tarnel://localhost/index.html';
let home;
let host;
let mainHandle;
const handles = {};

before(async () => {
  home = makeHome();
  host = await startHostSession(home.env);
  await host.navigate(PAGE);
  mainHandle = await host.handle();
});
after(async () => {
  await host?.close();
  home?.remove();
});

// A second window the test can drive, labelled as the page would label it.
async function openLabelled(label) {
  await host.execute(`await __SHELL__.core.invoke('test.next_window_label', { label: ${JSON.stringify(label)} });`);
  const handle = await host.newWindow();
  await host.switchTo(handle);
  await host.navigate(`${PAGE}#test-${label}`);
  assert.equal(await host.execute(`return __SHELL__.window.getCurrent().label;`), label);
  return handle;
}

test('the page writes, renames, reads and removes a file in the data folder', async () => {
  const seen = await host.execute(`
    const fs = __SHELL__.fs, base = { baseDir: fs.BaseDirectory.AppData };
    await fs.mkdir('', { ...base, recursive: true });
    await fs.writeTextFile('t.json.tmp-1', '{"a":"ä"}', base);
    await fs.writeTextFile('t.json.tmp-1', '\\n', { ...base, append: true });
    await fs.rename('t.json.tmp-1', 't.json', { oldPathBaseDir: fs.BaseDirectory.AppData, newPathBaseDir: fs.BaseDirectory.AppData });
    const text = await fs.readTextFile('t.json', base);
    // A second name keeps this content while a new file is renamed over the first.
    const both = { oldPathBaseDir: fs.BaseDirectory.AppData, newPathBaseDir: fs.BaseDirectory.AppData };
    await fs.writeTextFile('t.json.bak', 'older', base);
    await fs.link('t.json', 't.json.bak', both);
    await fs.writeTextFile('t.json.tmp-2', 'newer', base);
    await fs.rename('t.json.tmp-2', 't2.json', both);
    await fs.link('t2.json', 't2.json.bak', both);
    await fs.writeTextFile('t2.json.tmp-3', 'newest', base);
    await fs.rename('t2.json.tmp-3', 't2.json', both);
    const linked = [await fs.readTextFile('t.json.bak', base), await fs.readTextFile('t2.json.bak', base),
                    await fs.readTextFile('t2.json', base)];
    const linkMissing = await fs.link('none.json', 'none.bak', both).then(() => 'linked', (e) => e.message);
    for (const f of ['t.json.bak', 't2.json', 't2.json.bak']) await fs.remove(f, base);
    const existed = await fs.exists('t.json', base);
    const stat = await fs.stat('t.json', base);
    const names = (await fs.readDir('', base)).map((e) => e.name + (e.isFile ? '' : '/'));
    await fs.remove('t.json', base);
    const missing = await fs.readTextFile('t.json', base).then(() => 'read', (e) => e.message);
    const outside = await fs.readTextFile('../x', base).then(() => 'read', (e) => e.message);
    return { text, linked, linkMissing, existed, size: stat.size, names, gone: await fs.exists('t.json', base), missing, outside,
             dataDir: await __SHELL__.path.appDataDir() };`);
  assert.deepEqual(seen.text, '{"a":"ä"}\n');
  assert.deepEqual(seen.linked, ['{"a":"ä"}\n', 'newer', 'newest']);
  assert.match(seen.linkMissing, /No such file or directory/);
  assert.equal(seen.existed, true);
  assert.equal(seen.size, 11);
  assert.ok(seen.names.includes('t.json'));
  assert.equal(seen.gone, false);
  assert.match(seen.missing, /No such file or directory \(os error 2\)/);
  assert.match(seen.outside, /'\.\.'/);
  assert.equal(seen.dataDir, join(home.env.XDG_DATA_HOME, 'com.brumhollow.tarnel'));
});

test('events reach the windows that listen, with the sender\'s label', async () => {
  await host.switchTo(mainHandle);
  await host.execute(`
    window.__got = [];
    await __SHELL__.event.listen('tarnel://test-ping', (e) => window.__got.push({ payload: e.payload, source: e.source }));
    return true;`);
  const second = await openLabelled('print-preview-1765790000000-1');
  await host.execute(`
    window.__got = [];
    await __SHELL__.event.listen('tarnel://test-ping', (e) => window.__got.push({ payload: e.payload, source: e.source }));
    await __SHELL__.event.emit('tarnel://test-ping', { n: 1 });
    return true;`);
  const third = await openLabelled('print-preview-batch');
  Object.assign(handles, { second, third });
  await host.execute(`
    window.__got = [];
    await __SHELL__.event.listen('tarnel://test-ping', (e) => window.__got.push({ payload: e.payload, source: e.source }));
    return true;`);

  await host.switchTo(mainHandle);
  await host.execute(`await __SHELL__.event.emitTo('print-preview-batch', 'tarnel://test-ping', { n: 2 }); return true;`);
  // An event to every window after it: once a window has that one, it has
  // had everything sent to it before.
  await host.execute(`await __SHELL__.event.emit('tarnel://test-ping', { n: 'last' }); return true;`);
  const got = {};
  for (const [name, handle] of [['main', mainHandle], ['second', second], ['third', third]]) {
    await host.switchTo(handle);
    got[name] = await host.execute(`
      for (let i = 0; i < 400 && window.__got.at(-1)?.payload.n !== 'last'; i++) await new Promise((r) => setTimeout(r, 25));
      return window.__got;`);
  }
  const last = { payload: { n: 'last' }, source: 'main' };
  assert.deepEqual(got.main, [{ payload: { n: 1 }, source: 'print-preview-1765790000000-1' }, last]);
  assert.deepEqual(got.second, [{ payload: { n: 1 }, source: 'print-preview-1765790000000-1' }, last]);
  assert.deepEqual(got.third, [{ payload: { n: 2 }, source: 'main' }, last]);

  // The print-preview window may not relaunch the program or update it.
  await host.switchTo(third);
  await assert.rejects(host.execute(`return await __SHELL__.core.invoke('process.relaunch');`),
    /not allowed for window print-preview-batch/);
  await host.switchTo(mainHandle);
});

test('paths picked in a dialog may be written from every window, and nothing else outside the scope', async () => {
  await host.switchTo(mainHandle);
  const outside = join(home.home, '..', `tarnel-picked-${process.pid}`);
  mkdirSync(join(outside, 'sub'), { recursive: true });
  try {
    const seen = await host.execute(`
      const [dir] = arguments;
      await __SHELL__.core.invoke('test.script_dialogs', { answers: [dir + '/F-2026-001.pdf', dir, null] });
      const saved = await __SHELL__.dialog.save({ title: 'PDF', defaultPath: 'F-2026-001.pdf', filters: [{ name: 'PDF', extensions: ['pdf'] }] });
      const folder = await __SHELL__.dialog.open({ directory: true });
      const cancelled = await __SHELL__.dialog.save({ defaultPath: 'x.csv' });
      const write = (p) => __SHELL__.fs.writeFile(p, new Uint8Array([37, 80, 68, 70])).then(() => 'written', (e) => e.message);
      return { saved, folder, cancelled, file: await write(saved), other: await write(dir + '/sub/other.pdf') };`, [outside]);
    assert.equal(seen.saved, join(outside, 'F-2026-001.pdf'));
    assert.equal(seen.folder, outside);
    assert.equal(seen.cancelled, null);
    assert.equal(seen.file, 'written');
    assert.match(seen.other, /may not reach/);
    assert.equal(readFileSync(join(outside, 'F-2026-001.pdf'), 'utf8'), '%PDF');

    // The batch window writes into the folder the main window picked.
    await host.switchTo(handles.third);
    const batch = await host.execute(`
      const [dir] = arguments;
      return await __SHELL__.fs.writeFile(dir + '/F-2026-002.pdf', new Uint8Array([1])).then(() => 'written', (e) => e.message);`, [outside]);
    assert.equal(batch, 'written');
  } finally {
    rmSync(outside, { recursive: true, force: true });
    await host.switchTo(mainHandle);
  }
});

test('a close request the page cancels leaves the window open; one it lets pass closes it', async () => {
  const handle = await openLabelled('print-preview-1765790000000-7');
  await host.execute(`
    window.__asked = 0;
    await __SHELL__.window.getCurrent().onCloseRequested((ev) => { window.__asked++; if (window.__asked === 1) ev.preventDefault(); });
    return true;`);
  await host.switchTo(mainHandle);
  const label = 'print-preview-1765790000000-7';
  await host.execute(`await (await __SHELL__.window.getByLabel('${label}')).close(); return true;`);
  // The request reached the window's handler, which cancelled it.
  await host.switchTo(handle);
  assert.equal(await host.execute(`
    for (let i = 0; i < 400 && window.__asked < 1; i++) await new Promise((r) => setTimeout(r, 25));
    return window.__asked;`), 1);
  await host.switchTo(mainHandle);
  assert.deepEqual(await host.execute(`return (await __SHELL__.window.getByLabel('${label}'))?.label ?? null;`), label);
  assert.ok((await host.handles()).includes(handle), 'the window is open');

  await host.execute(`await (await __SHELL__.window.getByLabel('${label}')).close(); return true;`);
  assert.equal(await host.execute(`
    for (let i = 0; i < 400 && await __SHELL__.window.getByLabel('${label}'); i++) await new Promise((r) => setTimeout(r, 25));
    return await __SHELL__.window.getByLabel('${label}');`), null);
});

test('window rules: no second main, no duplicate label, no outside page', async () => {
  const errors = await host.execute(`
    const w = __SHELL__.window, err = (p) => p.then(() => 'opened', (e) => e.message);
    return {
      main: await err(w.create('main', { url: 'index.html' })),
      outside: await err(w.create('print-preview-x', { url: 'https://example.org/' })),
      file: await err(w.create('print-preview-y', { url: 'file:///etc/passwd' })),
      badLabel: await err(w.create('a b', { url: 'index.html' })),
      duplicate: await err(w.create('print-preview-batch', { url: 'index.html' })),
    };`);
  assert.match(errors.main, /belongs to the main window/);
  assert.match(errors.outside, /own pages/);
  assert.match(errors.file, /own pages/);
  assert.match(errors.badLabel, /invalid window label/);
  assert.match(errors.duplicate, /open already/);
});

test('openExternal and outside links go to the opener, never into the window', async () => {
  await host.switchTo(mainHandle);
  const seen = await host.execute(`
    const mk = (href, target) => { const a = document.createElement('a'); a.href = href; if (target) a.target = target;
      a.textContent = 'x'; document.body.appendChild(a); return a; };
    const click = (el, init) => el.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true, button: 0, ...init }));
    await openExternal('mailto:info@example.ch?subject=Fattura');
    await openExternal('');
    click(mk('https://example.org/blank', '_blank'));
    click(mk('https://example.org/ctrl'), { ctrlKey: true });
    click(mk('https://example.org/alt', '_blank'), { altKey: true });
    click(mk('javascript:void(0)', '_blank'));
    // A link that does go to the opener, after the ones that do not: once it
    // is on record, so would be any of them.
    click(mk('https://example.org/last', '_blank'));
    let calls = [];
    for (let i = 0; i < 400 && calls.at(-1) !== 'https://example.org/last'; i++) {
      calls = await __SHELL__.core.invoke('test.opener_calls');
      if (calls.at(-1) !== 'https://example.org/last') await new Promise((r) => setTimeout(r, 25));
    }
    return { calls, href: location.href };`);
  assert.deepEqual(seen.calls, ['mailto:info@example.ch?subject=Fattura', 'https://example.org/blank', 'https://example.org/ctrl',
    'https://example.org/last']);
  assert.equal(seen.href, PAGE);
  const refused = await host.execute(`return await __SHELL__.opener.openUrl('file:///etc').then(() => 'opened', (e) => e.message);`);
  assert.match(refused, /may not reach/);
});

test('the device id stays the same after a restart', async () => {
  await host.switchTo(mainHandle);
  const first = await host.execute(`return await DeviceIdentity.getDeviceId();`);
  assert.match(first, /^[0-9a-f]{32}$/);
  const file = join(home.env.XDG_DATA_HOME, 'com.brumhollow.tarnel', '.deviceid');
  assert.equal(readFileSync(file, 'utf8'), first);

  await host.close();
  host = await startHostSession(home.env);
  await host.navigate(PAGE);
  mainHandle = await host.handle();
  const again = await host.execute(`
    const early = DeviceIdentity.getDeviceIdFull();
    const id = await DeviceIdentity.getDeviceId();
    return { id, full: DeviceIdentity.getDeviceIdFull(), early: early === null || early === id };`);
  assert.deepEqual(again, { id: first, full: first, early: true });
  assert.ok(existsSync(file));
});
