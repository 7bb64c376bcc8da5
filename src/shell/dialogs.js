// The keyboard in the page's dialogs. Every element marked
// aria-modal="true" is a dialog, wherever it is drawn (by the render loop,
// into #modal-root, by the lock screen): when one opens it takes the focus
// (its [autofocus] or [data-dialog-focus] control, else its first control,
// else the dialog itself), Tab and Shift+Tab go round its controls, Escape
// calls the close function its owner registered under the dialog's name
// (its data-dialog mark, else the data-modal mark of its backdrop), and
// when it closes the focus goes back to the element that had it before,
// when that element (or one drawn the same way) is still on the page.
//
// The dialogs come and go with the redraws, so the list of open dialogs is
// brought up to date after every change of the document (a mutation
// observer), and at once before a key is handled. A redraw that drops the
// focused control of an open dialog puts the focus back into the dialog;
// a redraw that focuses a field of the screen behind it is undone.

// Escape's action per dialog name, given by the dialogs' owners.
const _dialogClosers = new Map();

// The open dialogs, oldest first: { el, name, opener, last }. `opener` is
// the element focused when the dialog opened, `last` its own control that
// had the focus last.
let _dialogStack = [];

// The element focused last outside the dialogs being opened, and how it
// was drawn then: the opener of the next dialog. (The redraw that opens a
// dialog may change the opener into another element.)
let _dialogLastFocus = null;
let _dialogLastDrawn = { tag: '', signature: [] };

function _dialogNoteFocus(el) {
  _dialogLastFocus = el;
  _dialogLastDrawn = el ? { tag: el.nodeName, signature: _dialogSignature(el) } : { tag: '', signature: [] };
}

// The element under the mouse while its button is down: the user's own
// choice of focus, never undone.
let _dialogPointer = null;

// Where the focus is going while it moves (between the old element's blur
// and the new one's focus the page has no focused element, and what runs
// in between, a field's check on blur, must not be taken for a lost focus).
let _dialogFocusGoing = null;

let _dialogObserver = null;

export function registerDialog(name, close) {
  if (typeof name !== 'string' || !name || typeof close !== 'function') throw new Error('a dialog needs a name and a close function');
  _dialogClosers.set(name, close);
}

const DIALOG_SELECTOR = '[aria-modal="true"]';

const _DIALOG_FOCUSABLE =
  'a[href], button:not([disabled]), textarea:not([disabled]), select:not([disabled]), ' +
  'input:not([disabled]):not([type="hidden"]):not([hidden]), [tabindex]:not([tabindex="-1"])';

function _dialogName(el) {
  const own = el.getAttribute('data-dialog');
  if (own) return own;
  const bg = el.closest('[data-modal]');
  return bg ? bg.getAttribute('data-modal') : '';
}

// Whether the element can take the focus where it is drawn. Without a
// layout (a document that is never painted) every element counts as shown.
function _dialogShown(el) {
  if (el.closest('[hidden], [inert]')) return false;
  const doc = el.ownerDocument;
  if (doc.documentElement.getClientRects().length === 0) return true;
  return el.getClientRects().length > 0;
}

function dialogControls(dialog) {
  return [...dialog.querySelectorAll(_DIALOG_FOCUSABLE)].filter((el) => el.tabIndex >= 0 && _dialogShown(el));
}

function _dialogFocus(el) {
  try {
    el.focus();
  } catch (_) {
    // Focus is a convenience.
  }
  return el.ownerDocument.activeElement === el;
}

// The control a dialog gives the focus to when it opens.
function _dialogFocusStart(dialog) {
  const marked = [...dialog.querySelectorAll('[autofocus], [data-dialog-focus]')].find(_dialogShown);
  if (marked && _dialogFocus(marked)) return;
  const first = dialogControls(dialog)[0];
  if (first && _dialogFocus(first)) return;
  if (!dialog.hasAttribute('tabindex')) dialog.setAttribute('tabindex', '-1');
  _dialogFocus(dialog);
}

// What tells an element apart from the others drawn beside it.
const _DIALOG_SIGNATURE = ['id', 'data-action', 'data-id', 'name', 'onclick', 'aria-label'];

function _dialogSignature(el) {
  return _DIALOG_SIGNATURE.filter((a) => el.hasAttribute(a)).map((a) => [a, el.getAttribute(a)]);
}

function _dialogSameDrawing(el, tag, signature) {
  return el.nodeName === tag && signature.every(([a, v]) => el.getAttribute(a) === v);
}

// The element to give the focus back to: the opener when it is still on the
// page as it was, else one drawn the same way in its place (a redraw of the
// screen behind may have made a new one), inside `within` when given.
function _dialogOpenerNow(entry, within) {
  const { opener, tag, signature } = entry;
  if (signature.length === 0) return null;
  const fits = (el) => el.isConnected && _dialogSameDrawing(el, tag, signature) && _dialogShown(el) && (!within || within.contains(el));
  if (opener && fits(opener)) return opener;
  const doc = entry.el.ownerDocument;
  const candidates = within ? within.querySelectorAll(tag) : doc.getElementsByTagName(tag);
  return [...candidates].find((el) => fits(el) && (within || !el.closest(DIALOG_SELECTOR))) || null;
}

function _dialogFocusLost(doc) {
  const active = doc.activeElement;
  return !active || active === doc.body || active === doc.documentElement || !active.isConnected;
}

// Brings the list of open dialogs up to date and moves the focus as the
// dialogs that opened or closed ask.
function syncDialogs(doc = document) {
  if (_dialogObserver) _dialogObserver.takeRecords();
  const present = [...doc.querySelectorAll(DIALOG_SELECTOR)];
  const before = _dialogStack;
  const top = before[before.length - 1];
  const kept = before.filter((e) => present.includes(e.el) && _dialogName(e.el) === e.name);
  const closed = before.filter((e) => !kept.includes(e));
  for (const el of present) {
    if (kept.some((e) => e.el === el)) continue;
    const opener = _dialogLastFocus && _dialogLastFocus.isConnected && !el.contains(_dialogLastFocus) ? _dialogLastFocus : null;
    kept.push({
      el,
      name: _dialogName(el),
      opener,
      ..._dialogLastDrawn,
      last: el.contains(doc.activeElement) ? doc.activeElement : null,
    });
  }
  _dialogStack = kept;
  const now = kept[kept.length - 1];
  const going = _dialogFocusGoing && _dialogFocusGoing.isConnected ? _dialogFocusGoing : null;
  const active = going || doc.activeElement;
  if (now && now !== top) {
    // A dialog opened over what was there.
    if (!now.el.contains(active)) _dialogFocusStart(now.el);
  } else if (now) {
    if (now.el.contains(active)) return;
    // The dialog below a closed one, or one whose focused control a redraw
    // took away. A focus the user put elsewhere (with the mouse) stays.
    const gone = closed.length > 0 && closed.includes(top) ? top : null;
    const lost = _dialogFocusLost(doc) || (gone && (gone.el.contains(active) || active === gone.last));
    if (going || !lost) return;
    const back = (gone && _dialogOpenerNow(gone, now.el)) || (now.last && now.last.isConnected && now.el.contains(now.last) && now.last);
    if (!(back && _dialogShown(back) && _dialogFocus(back))) _dialogFocusStart(now.el);
  } else if (top && closed.includes(top) && !going && (_dialogFocusLost(doc) || top.el.contains(active) || active === top.last)) {
    // The last dialog closed: back to where the user was. (A redraw may
    // have made the dialog's focused field into a field of the screen.)
    const back = _dialogOpenerNow(top);
    if (back) _dialogFocus(back);
  }
}

function topDialog(doc = document) {
  syncDialogs(doc);
  const top = _dialogStack[_dialogStack.length - 1];
  return top && top.el.isConnected ? top : null;
}

function _dialogTab(ev) {
  const top = topDialog(ev.target.ownerDocument || document);
  if (!top) return;
  const dialog = top.el;
  const items = dialogControls(dialog);
  const active = dialog.ownerDocument.activeElement;
  if (items.length === 0) {
    ev.preventDefault();
    _dialogFocusStart(dialog);
    return;
  }
  const first = items[0];
  const last = items[items.length - 1];
  if (!dialog.contains(active) || active === dialog) {
    ev.preventDefault();
    _dialogFocus(ev.shiftKey ? last : first);
  } else if (ev.shiftKey && active === first) {
    ev.preventDefault();
    _dialogFocus(last);
  } else if (!ev.shiftKey && active === last) {
    ev.preventDefault();
    _dialogFocus(first);
  }
}

function _dialogEscape(ev) {
  const top = topDialog(ev.target.ownerDocument || document);
  if (!top) return;
  const close = _dialogClosers.get(top.name);
  if (!close) return; // a dialog that closes only by its own buttons
  ev.preventDefault();
  close(ev);
}

// On the window, after the handlers of the fields and of the document: a
// field's own use of the key (a suggestion list closing) comes first.
function _dialogOnKeydown(ev) {
  if (ev.defaultPrevented || ev.isComposing || ev.altKey || ev.ctrlKey || ev.metaKey) return;
  if (ev.key === 'Tab') _dialogTab(ev);
  else if (ev.key === 'Escape') _dialogEscape(ev);
}

function _dialogOnFocusout(ev) {
  _dialogFocusGoing = ev.relatedTarget && ev.relatedTarget.nodeType === 1 ? ev.relatedTarget : null;
}

function _dialogOnFocusin(ev) {
  _dialogFocusGoing = null;
  const target = ev.target;
  if (!target || target.nodeType !== 1) return;
  const top = _dialogStack[_dialogStack.length - 1];
  const inDialog = target.closest(DIALOG_SELECTOR);
  const opening = inDialog && !_dialogStack.some((e) => e.el === inDialog);
  if (top && top.el.isConnected && top.el.matches(DIALOG_SELECTOR) && !top.el.contains(target) && !opening) {
    const chosen = _dialogPointer && (_dialogPointer.contains(target) || target.contains(_dialogPointer));
    if (!chosen) {
      // A redraw of what lies under the dialog focused one of its fields.
      const back = top.last && top.last.isConnected && top.el.contains(top.last) ? top.last : null;
      if (!(back && _dialogFocus(back))) _dialogFocusStart(top.el);
      return;
    }
  }
  // Focus inside a dialog that is not yet in the list belongs to its
  // opening: the opener stays the element focused before.
  if (opening) return;
  _dialogNoteFocus(target);
  if (top && top.el.contains(target)) top.last = target;
}

// A press of the button: the element pressed is the user's choice of focus,
// and what it belongs to opens the next dialog (a button does not take the
// focus on a click everywhere).
function _dialogOnPointerdown(ev) {
  const target = ev.target && ev.target.nodeType === 1 ? ev.target : null;
  _dialogPointer = target;
  if (!target) return;
  const inDialog = target.closest(DIALOG_SELECTOR);
  if (inDialog && !_dialogStack.some((e) => e.el === inDialog)) return;
  _dialogNoteFocus(target.closest(_DIALOG_FOCUSABLE));
}

function _dialogOnPointerup() {
  _dialogPointer = null;
}

function installDialogKeys(win = window) {
  if (win.__tarnelDialogKeys) return;
  win.__tarnelDialogKeys = true;
  const doc = win.document;
  win.addEventListener('keydown', _dialogOnKeydown);
  doc.addEventListener('focusin', _dialogOnFocusin, true);
  // The blur comes before the focusout, and a field's own blur handler may
  // change the page: where the focus goes is known from the first.
  doc.addEventListener('blur', _dialogOnFocusout, true);
  doc.addEventListener('focusout', _dialogOnFocusout, true);
  doc.addEventListener('mousedown', _dialogOnPointerdown, true);
  doc.addEventListener('mouseup', _dialogOnPointerup, true);
  if (typeof win.MutationObserver === 'function') {
    _dialogObserver = new win.MutationObserver(() => syncDialogs(doc));
    _dialogObserver.observe(doc.documentElement, { childList: true, subtree: true, attributes: true, attributeFilter: ['aria-modal', 'data-dialog'] });
  }
  syncDialogs(doc);
}

if (typeof window !== 'undefined' && window.document) installDialogKeys(window);
