
test('reading a file: the size cap, the notice while it is read, an unreadable file', async () => {
  const { window, state, calls } = loadBank();
  const pick = (file) => window.onCamtFilePicked({ target: { files: [file] } });
  let read = 0;
  const big = { name: 'big.xml', size: 10 * 1024 * 1024 + 1, text: () => { read += 1; return Promise.resolve(''); } };
  await pick(big);
  assert.deepEqual(calls.toasts, [['import.toast_too_large', 'err']]);
  assert.equal(read, 0, 'never read');

  let release;
  const slow = { name: 'marzo<1>.xml', size: 2000, text: () => new Promise((r) => { release = r; }) };
  const done = pick(slow);
  await new Promise((r) => setTimeout(r, 0));
  const notice = window.document.createElement('div');
  notice.innerHTML = window.renderCamtReading();
  assert.match(notice.textContent, /bank\.reading \{"name":"marzo<1>\.xml"\}/);
  assert.equal(notice.querySelector('[role="status"]') !== null, true);
  release('<Document xmlns="urn:iso:std:iso:20022:tech:xsd:camt.053.001.08"><BkToCstmrStmt><Stmt/></BkToCstmrStmt></Document>');
  await done;
  assert.equal(state._camtReading, null);
  assert.deepEqual(plain(state._camtModal.matches), []);

  state._camtModal = null;
  await pick({ name: 'x.xml', size: 5, text: () => Promise.resolve('not xml') });
  assert.deepEqual(calls.toasts.at(-1), ['bank.error_parse', 'err']);
  assert.equal(state._camtModal, null);
  assert.equal(state._camtReading, null);
});
