// The seal feature: its api is the seal module that the page publishes as
// window.docSeal; the Verify tab of the settings page.

registerFeature({
  id: 'seal',
  api: {
    generateKey,
    _machineKey,
    _encryptKey,
    _decryptKey,
    _getBizKey,
    ensureKey,
    seal,
    canonical,
    stableStringify,
    sha256Hex,
    _compress,
    _decompress,
    verifierUrl,
    compactSeal,
    verifyCompact,
    _ts1Encode,
    _ts1Decode,
    _ts1Str,
    _ts1Summary,
    _ts1PubCompressed,
    _ts1DecompressY,
    _ts1Parse,
    verify,
    verifyCurrentInvoice,
    copyCurrentSealPayload,
    openVerifyTab,
    renderBizKeySection,
  },
  tabs: {
    settings: [{ id: 'verify', label: 'settings.idx_verify', hint: 'settings.hint_verify', icon: 'check', group: 'data', order: 50,
      render: renderVerifyTab }],
  },
});
