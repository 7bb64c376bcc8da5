// The seal feature: its api is the seal module that the page publishes as
// window.docSeal; the Verify tab of the settings page.

import { registerFeature } from '../core/features.js';
import { _decryptKey, _encryptKey, _getBizKey, _machineKey, ensureKey, generateKey, keepEarlierKeys } from './keys.js';
import { _compress, canonical, seal } from './record.js';
import { verifierUrl } from './seal-basics.js';
import { _ts1Encode, _ts1Str, _ts1Summary, compactSeal, verifyCompact } from './compact.js';
import { verify } from './verify.js';
import { copyCurrentSealPayload, openVerifyTab, renderBizKeySection, renderVerifyTab, verifyCurrentInvoice } from './screens.js';
import { _decompress, _ts1Decode, _ts1DecompressY, _ts1Parse, _ts1PubCompressed, sha256Hex, stableStringify } from './seal-codec.js';

registerFeature({
  id: 'seal',
  api: {
    generateKey,
    _machineKey,
    _encryptKey,
    _decryptKey,
    _getBizKey,
    ensureKey,
    keepEarlierKeys,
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
    settings: [{ id: 'verify', label: 'settings.idx_verify', hint: 'settings.hint_verify', icon: 'check', group: 'data', order: 50, render: renderVerifyTab }],
  },
});
