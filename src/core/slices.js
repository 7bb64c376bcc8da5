// Long work of the page in slices: a vault's JSON text and its UTF-8 bytes
// are made piece by piece, and the window gets a turn between the pieces,
// so that no task of a large vault holds the main thread for long. The
// results are byte for byte those of the one-call forms (JSON.stringify,
// TextEncoder.encode).

// Code units of a text encoded in one piece.
const _SLICE_TEXT_PIECE = 1 << 16;

// Where a piece of `text` that starts at `at` ends: at most `size` code
// units on, never between the two halves of a surrogate pair (each half
// alone would be encoded as a lone surrogate).
export function _slicePieceEnd(text, at, size) {
  const end = Math.min(text.length, at + Math.max(2, size));
  if (end < text.length) {
    const c = text.charCodeAt(end - 1);
    if (c >= 0xd800 && c <= 0xdbff) return end - 1;
  }
  return end;
}

// JSON.stringify(record) of a plain object, made field by field and each
// list element by element. The lists and the other fields' texts are taken
// at the start: a list changed between the slices is written as it was.
export async function jsonTextInSlices(record, slice) {
  const fields = [];
  for (const [key, value] of Object.entries(record)) {
    fields.push([key, Array.isArray(value) ? value.slice() : JSON.stringify(value)]);
  }
  const parts = [];
  for (const [key, value] of fields) {
    let json = value;
    if (Array.isArray(value)) {
      const items = [];
      for (const el of value) {
        items.push(JSON.stringify(el) ?? 'null');
        if (slice.due()) await slice.pause();
      }
      json = '[' + items.join(',') + ']';
    }
    if (json !== undefined) parts.push(JSON.stringify(key) + ':' + json);
  }
  return '{' + parts.join(',') + '}';
}

// new TextEncoder().encode(text), piece by piece into one buffer.
export async function utf8InSlices(text, slice, size = _SLICE_TEXT_PIECE) {
  // At most three bytes per code unit (a pair's four bytes are two units).
  const out = new Uint8Array(text.length * 3);
  const encoder = new TextEncoder();
  let written = 0;
  for (let at = 0; at < text.length;) {
    const end = _slicePieceEnd(text, at, size);
    written += encoder.encodeInto(text.slice(at, end), out.subarray(written)).written;
    at = end;
    if (slice.due()) await slice.pause();
  }
  return out.subarray(0, written);
}

// Base64 of bytes (as bytesToB64 writes it), a piece at a time: pieces of a
// multiple of three bytes encode to the pieces of the whole.
export async function b64InSlices(bytes, slice, size = 3 * _SLICE_TEXT_PIECE) {
  const whole = (u8) => {
    if (typeof u8.toBase64 === 'function') return u8.toBase64();
    let bin = '';
    for (let i = 0; i < u8.length; i += 0x8000) bin += String.fromCharCode.apply(null, u8.subarray(i, i + 0x8000));
    return btoa(bin);
  };
  const parts = [];
  for (let at = 0; at < bytes.length; at += size) {
    parts.push(whole(bytes.subarray(at, at + size)));
    if (slice.due()) await slice.pause();
  }
  return parts.join('');
}

// The bytes of a Base64 text of the envelopes' alphabet, a piece at a time;
// null when the text is not plain Base64 (blanks, a misplaced padding), for
// the caller to read it the one-call way.
export async function bytesOfB64InSlices(text, slice, size = 4 * _SLICE_TEXT_PIECE) {
  if (text.length % 4 !== 0) return null;
  const pad = text.endsWith('==') ? 2 : text.endsWith('=') ? 1 : 0;
  const out = new Uint8Array((text.length / 4) * 3 - pad);
  let written = 0;
  for (let at = 0; at < text.length; at += size) {
    const piece = text.slice(at, at + size);
    const last = at + size >= text.length;
    if (!/^[A-Za-z0-9+/]*$/.test(last ? piece.replace(/={1,2}$/, '') : piece)) return null;
    let bytes;
    if (typeof Uint8Array.fromBase64 === 'function') {
      bytes = Uint8Array.fromBase64(piece);
    } else {
      const bin = atob(piece);
      bytes = new Uint8Array(bin.length);
      for (let i = 0; i < bin.length; i++) bytes[i] = bin.charCodeAt(i);
    }
    out.set(bytes, written);
    written += bytes.length;
    if (slice.due()) await slice.pause();
  }
  return written === out.length ? out : null;
}

// new TextDecoder().decode(bytes), a piece at a time.
export async function textOfUtf8InSlices(bytes, slice, size = 4 * _SLICE_TEXT_PIECE) {
  const decoder = new TextDecoder();
  const parts = [];
  for (let at = 0; at < bytes.length; at += size) {
    parts.push(decoder.decode(bytes.subarray(at, at + size), { stream: true }));
    if (slice.due()) await slice.pause();
  }
  parts.push(decoder.decode());
  return parts.join('');
}
