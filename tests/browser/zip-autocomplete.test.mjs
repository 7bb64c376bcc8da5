// The postal-code suggestions of the address forms in a real browser: keys,
// mouse, the country switch, the locality field, and the look of the list
// and of a field message.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { launchBrowser, openPage, TEST_ORIGIN } from '../helpers/browser.mjs';
import { PAGE_DIR } from '../helpers/page.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

// The page with an address form of its own, outside #app (which the page
// redraws), wired as after a render. Submissions are counted, not sent.
async function openForm() {
  const opened = await openPage(browser);
  const { page } = opened;
  await page.addInitScript(() => localStorage.setItem('tarnel-v2:lang', 'en'));
  await page.goto(`${TEST_ORIGIN}/index.html`);
  await page.waitForFunction(() => typeof bindFormEnhancements === 'function');
  await page.evaluate(() => {
    const panel = document.createElement('div');
    panel.id = 'zip-test';
    panel.style.cssText = 'position:fixed;top:0;left:0;width:520px;height:460px;padding:24px;'
      + 'background:var(--bg);z-index:1000';
    panel.innerHTML = `<form id="addr" novalidate>
      <div style="display:grid;grid-template-columns:200px 1fr;gap:12px;align-items:end">
        <div><label class="lbl">Paese</label>${countrySelectHtml('country', 'CH', 'cf')}</div><div></div>
        <div><label class="lbl">NPA</label>
          <input id="zip" name="zip" data-validate="zip_client" data-zip-autocomplete="city"></div>
        <div><label class="lbl">Località</label><input id="city" name="city"></div>
      </div>
      <button type="submit" id="save" style="margin-top:16px">Salva</button>
    </form>`;
    document.body.appendChild(panel);
    window.__submits = 0;
    document.getElementById('addr').addEventListener('submit', (e) => {
      e.preventDefault();
      window.__submits += 1;
    });
    bindFormEnhancements();
  });
  return opened;
}

// What the list shows: the three parts of each item, and which is selected.
async function listed(page) {
  return page.evaluate(() => {
    const list = document.querySelector('#addr .autocomplete-dropdown');
    if (!list || list.hidden || getComputedStyle(list).display === 'none') return null;
    return [...list.querySelectorAll('.autocomplete-item')].map((item) =>
      [...item.children].map((s) => s.textContent).join(' ') + (item.classList.contains('active') ? ' *' : ''));
  });
}

const fields = (page) => page.evaluate(() => ({
  zip: document.getElementById('zip').value,
  city: document.getElementById('city').value,
  focus: document.activeElement && document.activeElement.id,
  submits: window.__submits,
}));

const LUGANO_AREA = ['6900 Lugano TI', '6901 Lugano TI', '6902 Lugano TI', '6903 Lugano TI', '6904 Lugano TI',
  '6912 Pazzallo TI', '6913 Carabbia TI', '6914 Carona TI'];

test('typing 69 lists the eight Lugano-area rows in a finished-looking list', async () => {
  const { page, context, problems } = await openForm();
  await page.locator('#zip').pressSequentially('69');
  assert.deepEqual(await listed(page), LUGANO_AREA);

  const look = await page.evaluate(() => {
    const zip = document.getElementById('zip').getBoundingClientRect();
    const list = document.querySelector('#addr .autocomplete-dropdown');
    const box = list.getBoundingClientRect();
    const css = getComputedStyle(list);
    const items = [...list.querySelectorAll('.autocomplete-item')];
    const item = getComputedStyle(items[0]);
    const columns = (cls) => new Set(items.map((i) => Math.round(i.querySelector(cls).getBoundingClientRect().left))).size;
    return {
      gap: Math.round(box.top - zip.bottom),
      sameLeft: Math.round(box.left) === Math.round(zip.left),
      sameWidth: Math.round(box.width) === Math.round(zip.width),
      background: css.backgroundColor,
      border: `${css.borderTopWidth} ${css.borderTopStyle} ${css.borderTopColor}`,
      radius: css.borderTopLeftRadius,
      shadow: css.boxShadow !== 'none',
      maxHeight: css.maxHeight,
      overflowY: css.overflowY,
      zIndex: css.zIndex,
      itemSize: item.fontSize,
      itemPadding: item.padding,
      itemGap: item.columnGap,
      rule: `${item.borderBottomWidth} ${item.borderBottomColor}`,
      alignedColumns: [columns('.ac-zip'), columns('.ac-city'), columns('.ac-canton')],
      listedOnTop: document.elementFromPoint(box.left + 20, box.top + 15).closest('.autocomplete-item') === items[0],
    };
  });
  assert.deepEqual(look, {
    gap: 4,
    sameLeft: true,
    sameWidth: true,
    background: 'rgb(255, 255, 255)',
    border: '1px solid rgb(217, 214, 205)',
    radius: '7px',
    shadow: true,
    maxHeight: '280px',
    overflowY: 'auto',
    zIndex: '50',
    itemSize: '13px',
    itemPadding: '8px 12px',
    itemGap: '12px',
    rule: '1px rgb(232, 229, 220)',
    alignedColumns: [1, 1, 1],
    listedOnTop: true,
  });

  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('ArrowDown');
  const selected = await page.evaluate(() =>
    getComputedStyle(document.querySelector('#addr .autocomplete-item.active')).backgroundColor);
  assert.equal(selected, 'rgb(246, 244, 239)');

  await page.evaluate(() => document.fonts.ready);
  const dir = join(PAGE_DIR, '..', 'screens');
  mkdirSync(dir, { recursive: true });
  await page.screenshot({ path: join(dir, 'zip-autocomplete.png'), clip: { x: 0, y: 0, width: 520, height: 460 } });
  assert.deepEqual(problems, []);
  await context.close();
});

test('Arrow Down then Enter fills both fields without submitting; Escape hides the list', async () => {
  const { page, context, problems } = await openForm();
  await page.locator('#zip').pressSequentially('69');
  await page.keyboard.press('ArrowDown');
  assert.deepEqual((await listed(page))[0], '6900 Lugano TI *');
  await page.keyboard.press('Enter');
  assert.deepEqual(await fields(page), { zip: '6900', city: 'Lugano', focus: 'zip', submits: 0 });
  assert.equal(await listed(page), null);

  await page.keyboard.press('Backspace');
  assert.deepEqual(await listed(page), ['6900 Lugano TI', '6901 Lugano TI', '6902 Lugano TI', '6903 Lugano TI',
    '6904 Lugano TI']);
  await page.keyboard.press('Escape');
  assert.equal(await listed(page), null);
  // With the list closed, Enter submits the form as usual.
  await page.keyboard.press('Enter');
  assert.equal((await fields(page)).submits, 1);
  assert.deepEqual(problems, []);
  await context.close();
});

test('a pressed item fills both fields and the postal-code field keeps the focus', async () => {
  const { page, context, problems } = await openForm();
  await page.locator('#zip').pressSequentially('691');
  await page.locator('#addr .autocomplete-item', { hasText: 'Carabbia' }).click();
  assert.deepEqual(await fields(page), { zip: '6913', city: 'Carabbia', focus: 'zip', submits: 0 });
  assert.equal(await listed(page), null);
  assert.deepEqual(problems, []);
  await context.close();
});

test('the list sleeps while the country is IT and wakes with the next keystroke back in CH', async () => {
  const { page, context, problems } = await openForm();
  await page.selectOption('#cf-sel', 'IT');
  await page.locator('#zip').pressSequentially('69');
  assert.equal(await listed(page), null);

  await page.selectOption('#cf-sel', 'CH');
  assert.equal(await listed(page), null);
  await page.locator('#zip').press('0');
  assert.deepEqual(await listed(page), ['6900 Lugano TI', '6901 Lugano TI', '6902 Lugano TI', '6903 Lugano TI',
    '6904 Lugano TI']);

  // Other with an empty code counts as CH; with a code it sleeps again.
  await page.selectOption('#cf-sel', 'OTHER');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'cf-other');
  await page.locator('#zip').press('End');
  await page.locator('#zip').press('0');
  assert.deepEqual(await listed(page), ['6900 Lugano TI']);
  await page.locator('#cf-other').fill('at');
  await page.locator('#zip').press('Backspace');
  assert.equal(await listed(page), null);
  assert.deepEqual(problems, []);
  await context.close();
});

test('the locality field suggests only while the postal-code field is empty', async () => {
  const { page, context, problems } = await openForm();
  await page.locator('#city').pressSequentially('Lug');
  const shown = await listed(page);
  assert.deepEqual(shown.slice(0, 5), LUGANO_AREA.slice(0, 5));
  // The list sits under the locality field.
  const under = await page.evaluate(() => {
    const city = document.getElementById('city').getBoundingClientRect();
    const list = document.querySelector('#addr .autocomplete-dropdown').getBoundingClientRect();
    return Math.round(list.left) === Math.round(city.left) && Math.round(list.top - city.bottom) === 4;
  });
  assert.equal(under, true);
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('Enter');
  assert.deepEqual(await fields(page), { zip: '6900', city: 'Lugano', focus: 'city', submits: 0 });

  // With a postal code typed, a locality suggests nothing.
  await page.locator('#city').fill('');
  await page.locator('#city').pressSequentially('Bel');
  assert.equal(await listed(page), null);
  assert.deepEqual(problems, []);
  await context.close();
});

test('a failing field shows its floating message on leaving it; a chosen row clears it', async () => {
  const { page, context, problems } = await openForm();
  await page.locator('#zip').pressSequentially('12');
  await page.locator('#city').click();
  await page.waitForFunction(() => document.getElementById('zip').classList.contains('field-invalid'));
  // Past the fields' 0.15 s colour transition.
  await page.waitForTimeout(300);
  const look = await page.evaluate(() => {
    const zip = document.getElementById('zip');
    const msg = zip.parentElement.querySelector('.field-msg');
    const css = getComputedStyle(msg);
    const field = getComputedStyle(zip);
    return {
      text: msg.textContent,
      fieldBorder: field.borderTopColor,
      fieldBackground: field.backgroundColor,
      position: css.position,
      below: Math.round(msg.getBoundingClientRect().top - zip.getBoundingClientRect().bottom),
      color: css.color,
      size: css.fontSize,
      pointer: css.pointerEvents,
      zIndex: css.zIndex,
    };
  });
  assert.deepEqual(look, {
    text: 'Invalid Swiss ZIP code (4 digits, example: 6500)',
    fieldBorder: 'rgb(168, 34, 26)',
    fieldBackground: 'rgb(255, 245, 245)',
    position: 'absolute',
    below: 3,
    color: 'rgb(168, 34, 26)',
    size: '11px',
    pointer: 'none',
    zIndex: '3',
  });
  // Focused again, the field stays marked.
  await page.locator('#zip').click();
  await page.waitForTimeout(300);
  assert.equal(await page.evaluate(() => getComputedStyle(document.getElementById('zip')).borderTopColor),
    'rgb(168, 34, 26)');

  // Still wrong while typing on: the mark stays until a row is chosen.
  await page.locator('#zip').press('End');
  await page.locator('#zip').press('0');
  assert.equal(await page.evaluate(() => document.querySelectorAll('#addr .field-invalid, #addr .field-msg').length), 2);
  await page.locator('#addr .autocomplete-item', { hasText: '1201' }).click();
  const after = await page.evaluate(() => ({
    zip: document.getElementById('zip').value,
    city: document.getElementById('city').value,
    marked: document.querySelectorAll('#addr .field-invalid, #addr .field-msg').length,
  }));
  assert.deepEqual(after, { zip: '1201', city: 'Genève', marked: 0 });
  assert.deepEqual(problems, []);
  await context.close();
});
