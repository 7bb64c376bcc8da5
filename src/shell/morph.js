// Drawing markup into the page. A redraw changes only what its markup
// changes: the elements that stay are the same elements, matched by id
// first, else by their place and tag. So the field in use keeps its value,
// focus, caret and selection, an open dialog keeps what was typed into it, a
// file field keeps its chosen file, and a scrolled box keeps its place.

import morphdom from 'morphdom';

// For each form field (and each element carrying autofocus), the markup it
// was last drawn from. A field whose markup a redraw changes takes the new
// markup. One whose markup stays keeps what the user made of it, unless the
// redraw answers the user's own action (a click, a key, a submission): that
// redraw shows what the action made of the screen, so only the field in
// use, the fields of an open dialog and chosen files are kept then.
const _morphDrawn = new WeakMap();

// For each form field, the record its screen was last drawn for. What the
// user typed belongs to that record: a redraw for another one (a new
// document, another client) draws the field from its own data, even where
// the markup is the same.
const _morphRecord = new WeakMap();

// The events by which the user acts on the page.
const _MORPH_USER_EVENTS = new Set([
  'click',
  'dblclick',
  'auxclick',
  'contextmenu',
  'mousedown',
  'mouseup',
  'pointerdown',
  'pointerup',
  'touchstart',
  'touchend',
  'keydown',
  'keyup',
  'keypress',
  'beforeinput',
  'input',
  'change',
  'submit',
  'reset',
  'paste',
  'cut',
  'drop',
  'focus',
  'blur',
  'focusin',
  'focusout',
]);

function _morphByUser(doc) {
  const ev = doc.defaultView ? doc.defaultView.event : undefined;
  return Boolean(ev && _MORPH_USER_EVENTS.has(ev.type));
}

// Whether the redraw under way answers an action of the user.
export function redrawAnswersUser() {
  return _morphByUser(document);
}

function _morphKeepsAfterAction(el) {
  return (
    el === el.ownerDocument.activeElement ||
    (el.nodeName === 'INPUT' && el.type === 'file') ||
    el.closest('[aria-modal="true"], [data-modal-content], .modal-bg') !== null
  );
}

const _MORPH_FIELDS = new Set(['INPUT', 'TEXTAREA', 'SELECT']);

function _morphMarkupOf(el) {
  let text = el.nodeName;
  for (const a of el.attributes) text += `\u0001${a.name}=${a.value}`;
  if (el.nodeName === 'TEXTAREA') text += `\u0002${el.defaultValue}`;
  if (el.nodeName === 'SELECT') {
    for (const o of el.options) text += `\u0002${o.value}${o.hasAttribute('selected') ? '*' : ''}`;
  }
  return text;
}

// Hands what the user made of a field on to the markup that replaces it,
// so that the update leaves it as it is.
function _morphKeepLive(from, to) {
  if (from.nodeName === 'SELECT') {
    to.selectedIndex = from.selectedIndex;
  } else if (from.nodeName === 'INPUT' && (from.type === 'checkbox' || from.type === 'radio')) {
    to.checked = from.checked;
  } else {
    to.value = from.value;
  }
}

function _morphCaret(el) {
  try {
    const { selectionStart, selectionEnd, selectionDirection } = el;
    return selectionStart === null ? null : { start: selectionStart, end: selectionEnd, dir: selectionDirection };
  } catch (_) {
    return null; // a field without a text selection
  }
}

function _morphRestoreCaret(el, caret) {
  const length = String(el.value).length;
  try {
    el.setSelectionRange(Math.min(caret.start, length), Math.min(caret.end, length), caret.dir || 'none');
  } catch (_) {
    // The field has no text selection any more.
  }
}

// Morphs the children of `target` into `html`, drawn for the record named
// `record` (text; '' for a screen of no record). Returns the elements that
// carry autofocus and are new on the screen (added, drawn from new markup,
// or drawn for another record), in document order.
export function morphInto(target, html, record = '') {
  const next = target.cloneNode(false);
  next.innerHTML = html;
  const autofocus = [];
  const byUser = _morphByUser(target.ownerDocument);
  let caretOf = null;
  let caret = null;
  morphdom(target, next, {
    childrenOnly: true,
    onNodeAdded(node) {
      if (node.nodeType !== 1) return node;
      const focus = node.hasAttribute('autofocus');
      if (focus) autofocus.push(node);
      if (focus || _MORPH_FIELDS.has(node.nodeName)) _morphDrawn.set(node, _morphMarkupOf(node));
      if (_MORPH_FIELDS.has(node.nodeName)) _morphRecord.set(node, record);
      return node;
    },
    onBeforeElUpdated(from, to) {
      const field = _MORPH_FIELDS.has(from.nodeName);
      if (!field && !to.hasAttribute('autofocus')) return true;
      const drawn = _morphDrawn.has(from) ? _morphDrawn.get(from) : _morphMarkupOf(from);
      const markup = _morphMarkupOf(to);
      _morphDrawn.set(from, markup);
      const sameRecord = !field || !_morphRecord.has(from) || _morphRecord.get(from) === record;
      if (field) _morphRecord.set(from, record);
      const same = drawn === markup && sameRecord;
      if (!same && to.hasAttribute('autofocus')) autofocus.push(from);
      if (!field) return true;
      // A field that cannot be told apart from another one by its id or
      // name takes its markup: it may be another dialog's field.
      if (same && (from.id || from.getAttribute('name')) && (!byUser || _morphKeepsAfterAction(from))) {
        if (from.nodeName === 'INPUT' && from.type === 'file') return false;
        _morphKeepLive(from, to);
      } else if (sameRecord && from === from.ownerDocument.activeElement) {
        caretOf = from;
        caret = _morphCaret(from);
      }
      return true;
    },
    onElUpdated(el) {
      if (el === caretOf && caret) _morphRestoreCaret(el, caret);
    },
    // What the page's own widgets add beside the markup (a suggestion
    // list) stays while the element it sits in stays.
    onBeforeNodeDiscarded(node) {
      return !(node.nodeType === 1 && node.hasAttribute('data-morph-keep'));
    },
  });
  autofocus.sort((a, b) => (a.compareDocumentPosition(b) & 4 ? -1 : 1));
  return autofocus.filter((el) => el.isConnected);
}
