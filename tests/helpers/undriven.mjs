// Print windows as users get them: opened by the page while the host runs
// with TARNEL_TEST_UNDRIVEN_PRINT, they are not driven by the automation
// and are drawn without compositing. The test build's hook runs a script in
// such a window by its label, from the main window of a host session.
import assert from 'node:assert/strict';
import { sleep } from './host.mjs';

// Runs the async function body `body` in the window of `label`; its value.
export function inWindow(host, label, body) {
  return host.execute(`return __SHELL__.core.invoke('test.window_script', { label: arguments[0], script: arguments[1] });`,
    [label, body]);
}

// The state of a print-preview window: its preview, or its status message.
const PREVIEW_STATE = `const msg = document.querySelector('#_pp_status [data-pp-message]');
  return {
    toolbar: !!document.querySelector('.pp-toolbar'),
    file: document.querySelector('.pp-file')?.textContent ?? null,
    sheets: document.querySelectorAll('.pp-sheet').length,
    notice: document.querySelector('.pp-notice')?.textContent ?? null,
    message: msg ? msg.textContent : null,
    title: document.title,
  };`;

// Runs `action` in the main window (the current one), which opens a print
// window; waits until the window shows its preview and returns its label
// and state. The window is none of the session's handles: not driven.
export async function undrivenPreview(host, action, ms = 90000) {
  const handles = await host.handles();
  const label = await host.execute(`const before = new Set(_printWindowLabels);
    ${action};
    return [..._printWindowLabels].find((l) => !before.has(l)) || null;`);
  assert.ok(label, 'a print window was opened');
  const end = Date.now() + ms;
  let s = null;
  for (;;) {
    try {
      s = await inWindow(host, label, PREVIEW_STATE);
    } catch (e) {
      // Not open yet, or its page is still loading.
      s = { error: e.message };
    }
    if (s && (s.toolbar || s.message)) break;
    assert.ok(Date.now() < end, `the print window did not settle: ${JSON.stringify(s)}`);
    await sleep(150);
  }
  assert.deepEqual(await host.handles(), handles, 'the print window is not driven by the automation');
  return { label, state: s };
}

// Saves the PDF of the preview in the window of `label` where the scripted
// save dialog says; resolves with the save button's label once it changed.
export async function saveFromPreview(host, label, path, ms = 120000) {
  await host.execute(`await __SHELL__.core.invoke('test.script_dialogs', { answers: [arguments[0]] }); return true;`, [path]);
  // The button tells the outcome for a moment only: its first new label is kept.
  await inWindow(host, label, `const btn = document.querySelector('[data-pp="save"]');
    const before = btn.textContent;
    window.__saveSaid = null;
    new MutationObserver(() => {
      if (window.__saveSaid === null && btn.textContent !== before) window.__saveSaid = btn.textContent;
    }).observe(btn, { childList: true, characterData: true, subtree: true });
    btn.click();
    return true;`);
  const end = Date.now() + ms;
  for (;;) {
    const said = await inWindow(host, label, 'return window.__saveSaid;');
    if (said !== null) return said;
    assert.ok(Date.now() < end, 'the save did not finish');
    await sleep(100);
  }
}

// Closes the window of `label` as the page does.
export async function closePrintWindow(host, label) {
  await host.execute(`const win = await __SHELL__.window.getByLabel(arguments[0]);
    if (win) await win.destroy();
    _printWindowLabels.delete(arguments[0]);
    return true;`, [label]);
}
