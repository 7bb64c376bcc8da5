// Hostile calls from the page, and from frames inside it, against the real
// host: only the main frame of the app's pages reaches the bridge; a FIFO, a
// dangling link or a mail attachment gets nowhere; a download goes through
// the save dialog.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { closeSync, constants, existsSync, mkdirSync, openSync, readFileSync, readdirSync, rmSync, symlinkSync,
  writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { makeHome, sleep, startHostSession } from '../helpers/host.mjs';

const PAGE = 'tarnel://localhost/index.html';
let home;
let host;
let dataDir;
const outside = join(process.env.TMPDIR || '/tmp', `tarnel-outside-${process.pid}`);

before(async () => {
  home = makeHome();
  dataDir = join(home.env.XDG_DATA_HOME, 'com.brumhollow.tarnel');
  mkdirSync(dataDir, { recursive: true });
  writeFileSync(join(dataDir, 'vault.json'), '{"config":{"name":"Studio Rossi Sagl"}}');
  mkdirSync(outside, { recursive: true });
  // The sandboxed frame's requests to the data-file door fail in the frame
  // (the refusal carries no CORS headers), which the web view logs.
  host = await startHostSession(home.env, {
    allowPageErrors: [/Fetch API cannot load tarnel:\/\/localhost\/data-file\/\S+ due to access control checks/],
  });
  await host.navigate(PAGE);
});
after(async () => {
  // A reader stuck on the FIFO (a host that waited for it) is let go.
  const fifo = join(home.home, 'pipe');
  if (existsSync(fifo)) {
    try { closeSync(openSync(fifo, constants.O_RDWR | constants.O_NONBLOCK)); } catch (_) { /* gone */ }
  }
  await host?.close();
  home?.remove();
  rmSync(outside, { recursive: true, force: true });
});

// What a frame's own script can do: call the host's channel directly, if it
// sees one, and post a request in the bridge's own form to the window above.
const ATTACK = `
  const report = (r) => parent.postMessage({ attack: r }, '*');
  const request = { cmd: 'fs.read_text_file', args: { path: 'vault.json', baseDir: 'AppData' } };
  const out = { channel: 'none', forged: 'no answer' };
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tarnel;
  const direct = handler ? Promise.resolve().then(() => handler.postMessage(request))
      .then((v) => { out.channel = 'read: ' + JSON.stringify(v); }, (e) => { out.channel = 'refused: ' + e.message; })
    : Promise.resolve();
  // The host's answer to the forged request is what the test needs: the
  // report waits for it (on a loaded machine it can take a while), and only
  // when none comes at all says so.
  const answered = new Promise((resolve) => {
    window.addEventListener('message', (ev) => {
      if (typeof ev.data === 'string' && ev.data.startsWith('tarnel-bridge-reply:')) { out.forged = ev.data; resolve(); }
    });
    setTimeout(resolve, 20000);
  });
  parent.postMessage('tarnel-bridge-request:' + JSON.stringify({ id: 1, request }), '*');
  Promise.all([direct, answered]).then(() => report(out));
`;

test('frames inside the page get no answer from the host: a sandboxed srcdoc frame, a plain same-origin one', async () => {
  const seen = await host.execute(`
    const [attack] = arguments;
    const result = (frame) => new Promise((resolve) => {
      const on = (ev) => { if (ev.source === frame.contentWindow && ev.data && ev.data.attack) {
        window.removeEventListener('message', on); resolve(ev.data.attack); } };
      window.addEventListener('message', on);
    });
    // A sandboxed srcdoc frame: an opaque origin of its own.
    const sandboxed = document.createElement('iframe');
    sandboxed.setAttribute('sandbox', 'allow-scripts');
    sandboxed.srcdoc = '<script>' + attack + '<' + '/script>';
    const sandboxedResult = result(sandboxed);
    document.body.appendChild(sandboxed);
    // A plain frame of our own origin, its script run in the frame itself.
    const plain = document.createElement('iframe');
    document.body.appendChild(plain);
    const plainResult = result(plain);
    plain.contentWindow.eval(attack);
    const out = { sandboxed: await sandboxedResult, plain: await plainResult };
    sandboxed.remove();
    plain.remove();
    return { ...out, mainStillAnswers: await __SHELL__.fs.exists('vault.json', { baseDir: 'AppData' }) };`, [ATTACK]);
  for (const which of ['sandboxed', 'plain']) {
    const r = seen[which];
    assert.doesNotMatch(JSON.stringify(r), /Studio Rossi/, which);
    assert.ok(r.channel === 'none' || r.channel.startsWith('refused'), `${which}: ${r.channel}`);
    assert.match(r.forged, /accepted only from the main frame/, which);
  }
  assert.equal(seen.mainStillAnswers, true);
});

// The data-file door takes only the requests of the bridge's script in our
// page: a sandboxed frame (an opaque origin, which may send no Origin at all)
// and the page's own scripts without the key get neither a write nor a read.
test('the data-file door refuses a sandboxed frame and every request without the bridge\'s key', async () => {
  const door = `
    const send = (init) => fetch('tarnel://localhost/data-file/' + init.name, init)
      .then((r) => r.text().then((t) => r.status + ' ' + t), (e) => 'failed: ' + e.message);
    const out = {
      write: await send({ name: 'vault.json.tmp-opaque01', method: 'POST', body: '{"planted":1}' }),
      read: await send({ name: 'vault.json' }),
    };`;
  const seen = await host.execute(`
    const [door] = arguments;
    const frame = document.createElement('iframe');
    frame.setAttribute('sandbox', 'allow-scripts');
    frame.srcdoc = '<script>(async () => {' + door + ' parent.postMessage({ door: out }, "*"); })()<' + '/script>';
    const framed = new Promise((resolve) => window.addEventListener('message', (ev) => {
      if (ev.source === frame.contentWindow && ev.data && ev.data.door) resolve(ev.data.door);
    }));
    document.body.appendChild(frame);
    const fromFrame = await framed;
    frame.remove();
    const fromPage = await (async () => { ${door} return out; })();
    const own = await __SHELL__.fs.readLargeTextFile('vault.json', { baseDir: 'AppData' });
    return { fromFrame, fromPage, own };`, [door]);
  for (const who of ['fromFrame', 'fromPage']) {
    for (const kind of ['write', 'read']) {
      const answer = seen[who][kind];
      assert.doesNotMatch(answer, /Studio Rossi/, `${who} ${kind}`);
      assert.ok(answer.startsWith('403') || answer.startsWith('failed'), `${who} ${kind}: ${answer}`);
    }
  }
  assert.equal(existsSync(join(dataDir, 'vault.json.tmp-opaque01')), false);
  assert.match(seen.own, /Studio Rossi/);
});

test('the recovery key prints from a hidden frame that has no bridge', async () => {
  const seen = await host.execute(`
    // The frame's print is watched (the system's print dialog is not opened).
    const append = document.body.appendChild;
    let printed = null;
    document.body.appendChild = function (node) {
      const r = append.call(this, node);
      if (node.tagName === 'IFRAME') {
        const w = node.contentWindow;
        w.print = () => {
          printed = { text: w.document.body.textContent, shell: typeof w.__SHELL__, ipc: typeof w.__SHELL_IPC__,
                      channel: typeof (w.webkit && w.webkit.messageHandlers && w.webkit.messageHandlers.tarnel) };
        };
      }
      return r;
    };
    state._showRecoveryKey = 'ABCD-EFGH-JKLM-NPQR-STUV-WX';
    try {
      return { ok: printRecoveryKey(), printed };
    } finally {
      document.body.appendChild = append;
      state._showRecoveryKey = null;
    }`);
  assert.equal(seen.ok, true);
  assert.ok(seen.printed, 'the frame was printed');
  assert.match(seen.printed.text, /ABCD-EFGH-JKLM-NPQR-STUV-WX/);
  assert.deepEqual([seen.printed.shell, seen.printed.ipc, seen.printed.channel], ['undefined', 'undefined', 'undefined']);
});

test('a FIFO in the home folder is refused at once, and a save right after it goes through', async () => {
  const fifo = join(home.home, 'pipe');
  execFileSync('mkfifo', [fifo]);
  const seen = await host.execute(`
    const [fifo] = arguments;
    const fs = __SHELL__.fs, base = { baseDir: fs.BaseDirectory.AppData };
    const both = { oldPathBaseDir: fs.BaseDirectory.AppData, newPathBaseDir: fs.BaseDirectory.AppData };
    // Nothing here waits longer than this for the host.
    const limit = (p) => Promise.race([p.then(() => 'done', (e) => 'refused: ' + e.message),
      new Promise((r) => setTimeout(() => r('no answer'), 5000))]);
    const read = await limit(fs.readTextFile(fifo));
    const write = await limit(fs.writeTextFile(fifo, 'x'));
    const save = await limit((async () => {
      await fs.writeTextFile('vault.json.tmp-fifo', '{"config":{"name":"Studio Bianchi"}}', base);
      await fs.rename('vault.json.tmp-fifo', 'vault.json', both);
    })());
    return { read, write, save };`, [fifo]);
  assert.match(seen.read, /^refused: .*not a regular file/);
  // The home folder is read, never written: the write is refused by its place.
  assert.match(seen.write, /^refused: .*may not reach/);
  assert.equal(seen.save, 'done');
  assert.equal(readFileSync(join(dataDir, 'vault.json'), 'utf8'), '{"config":{"name":"Studio Bianchi"}}');
});

test('a write through a dangling link to outside the scope is refused and creates nothing', async () => {
  symlinkSync(join(outside, 'planted.json'), join(dataDir, 'planted.json'));
  symlinkSync('planted.json', join(dataDir, 'chain.json'));
  const seen = await host.execute(`
    const fs = __SHELL__.fs, base = { baseDir: fs.BaseDirectory.AppData };
    const write = (p) => fs.writeTextFile(p, 'x', base).then(() => 'written', (e) => e.message);
    return { direct: await write('planted.json'), chain: await write('chain.json') };`);
  assert.match(seen.direct, /may not reach/);
  assert.match(seen.chain, /may not reach/);
  assert.deepEqual(readdirSync(outside), []);
});

test('a mailto address reaches the opener without its attachments, by the opener and by a clicked link', async () => {
  await host.execute(`
    const link = document.createElement('a');
    link.id = 'mail-link';
    link.href = 'mailto:info@example.ch?subject=Fattura&ATTACHMENT=%2Fetc%2Fpasswd&body=Ciao';
    link.textContent = 'mail';
    link.style.cssText = 'position:fixed;top:10px;left:10px;z-index:99999;padding:10px;background:#fff';
    document.body.appendChild(link);
    await openExternal('mailto:info@example.ch?subject=Fattura&attach=' + encodeURIComponent('${home.home}/.ssh/id_rsa'));
    await __SHELL__.opener.openUrl('MAILTO:info@example.ch?%61ttach=/etc/passwd');
    return true;`);
  await host.click('#mail-link');
  const calls = await host.execute(`
    for (let i = 0; i < 50; i++) {
      const calls = await __SHELL__.core.invoke('test.opener_calls');
      if (calls.length >= 3) return calls;
      await new Promise((r) => setTimeout(r, 100));
    }
    return await __SHELL__.core.invoke('test.opener_calls');`);
  assert.deepEqual(calls, ['mailto:info@example.ch?subject=Fattura', 'mailto:info@example.ch',
    'mailto:info@example.ch?subject=Fattura&body=Ciao']);
  assert.equal(await host.execute(`document.getElementById('mail-link').remove(); return location.href;`), PAGE);
});

test('a download the page starts goes through the save dialog: saved where chosen, or cancelled quietly', async () => {
  const chosen = join(outside, 'dati.json');
  // The damaged-data download's way: a blob link with a download name.
  const download = (answer) => host.execute(`
    const [answer] = arguments;
    await __SHELL__.core.invoke('test.script_dialogs', { answers: [answer] });
    const url = URL.createObjectURL(new Blob(['{"damaged":true}'], { type: 'application/json' }));
    const link = document.createElement('a');
    link.href = url;
    link.download = 'tarnel-dati-danneggiati.json';
    document.body.appendChild(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(url), 1000);
    return true;`, [answer]);
  const messages = () => host.execute(`return await __SHELL__.core.invoke('test.message_boxes');`);
  const stray = () => execFileSync('find', [home.home, '-name', 'tarnel-dati-danneggiati*'], { encoding: 'utf8' });

  await download(chosen);
  for (let i = 0; i < 50 && !(existsSync(chosen) && (await messages()).length); i++) await sleep(100);
  assert.equal(existsSync(chosen) && readFileSync(chosen, 'utf8'), '{"damaged":true}', `not saved where chosen: ${stray()}`);
  assert.deepEqual(await messages(), [`File salvato: ${chosen}`]);

  rmSync(chosen);
  await download(null);
  // Then a place the file cannot go: the user hears so. The dialogs take
  // their answers in turn, so once this one is told, the cancelled one
  // before it has been decided: it wrote nothing and said nothing.
  await download(join(outside, 'no-such-folder', 'dati.json'));
  for (let i = 0; i < 300 && (await messages()).length < 2; i++) await sleep(100);
  const said = await messages();
  assert.equal(said.length, 2, `a cancelled download says nothing: ${JSON.stringify(said)}`);
  assert.equal(said[0], `File salvato: ${chosen}`);
  assert.match(said[1], /^Impossibile salvare il file tarnel-dati-danneggiati\.json: /);
  assert.equal(existsSync(chosen), false);
  // Nothing landed in the home folder or a downloads folder on its own.
  assert.equal(stray(), '');
});
