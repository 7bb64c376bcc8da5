// The features of the page and what each of them provides. A feature
// registers once, when its file is loaded, with registerFeature(); the render
// loop, goto(), the lock, the save-health code, the settings page and the
// accounting workspace loop over the registered features, so a screen that
// is not built has no nav item, no route, no tab and no state to clear.
//
// A feature is a plain object:
//   id          its name, unique ('invoices', 'reminders', ...)
//   views       { view: { render, prepare, after, enter, exit, record,
//               back, shows } }, the screens it draws, by the value of
//               state.view:
//                 render()  the screen's markup, wrapped in shell(); it only
//                           draws and writes no state
//                 prepare() runs before each draw: brings what the screen
//                           derives from the data (a pruned selection) up
//                           to date
//                 after()   runs once the screen is in the document (QR
//                           codes, live totals, wiring of the form)
//                 enter()   runs when goto() opens the view
//                 exit(to, proceed)  runs when goto() leaves the view; false
//                           holds the way (it asks first, and calls
//                           proceed() once the user agrees)
//                 record()  false when the record the view shows is gone:
//                           goto() and render() then open `back` instead
//                 back      the view to open instead
//                 shows()   the id of the record the screen is drawn for
//                           (a new document has its own): what was typed
//                           into a field stays through a redraw only while
//                           the screen is drawn for the same record
//   nav         { view, label, order }: its item in the navigation; the item
//               is lit on every view of the feature
//   leave(to)   runs on every goto(), with the view being opened: the feature
//               drops what belongs to its screens when they are left
//   overlays()  markup drawn over the screen (dialogs), or ''
//   banners()   markup at the head of the frame, or ''
//   transient   { key: value } of `state` set on lock (undefined removes the
//               key; values are plain: null, text, number, boolean): views,
//               drafts and dialogs that may hold decrypted data
//   isDirty()   true while the user edits something that reloading the
//               vault from disk would replace under their hands
//   tabs        { settings: [tab], books: [tab] }: the tabs it adds to the
//               settings page and to the accounting workspace, each
//               { id, label, hint, order, render }:
//                 label, hint  keys of its name and of the text under the
//                              page's heading while it is open
//                 order        its place among the tabs; a books tab has one
//                              for each accounting mode it shows in
//                              ({ pmi, patriziato })
//                 render()     the markup of its body
//               a settings tab also has the icon of its button and the
//               group of the sidebar it sits in
//   api         { name: function }: what other parts call, through
//               featureApi(id) (an id no feature has is an error); the names
//               a part expects are listed below

export const _FEATURES = [];

const _FEATURE_KEYS = Object.freeze(['id', 'views', 'nav', 'leave', 'overlays', 'banners', 'transient', 'isDirty', 'api', 'tabs']);
const _FEATURE_VIEW_KEYS = Object.freeze(['render', 'prepare', 'after', 'enter', 'exit', 'record', 'back', 'shows']);
// The fields of a tab, by the place it is drawn in.
const _FEATURE_TAB_KEYS = Object.freeze({
  settings: Object.freeze(['id', 'label', 'hint', 'order', 'render', 'icon', 'group']),
  books: Object.freeze(['id', 'label', 'hint', 'order', 'render']),
});

// What the rest of the page calls on a feature that provides it.
export const FEATURE_APIS = Object.freeze({
  services: Object.freeze(['openServicePicker']),
  'contacts-transfer': Object.freeze(['startClientImport', 'startClientExport']),
  backup: Object.freeze(['exportData', 'diskBackupPayload', 'removeStrayBackupTemps']),
  seal: Object.freeze(['seal', 'ensureKey', 'verifyCurrentInvoice', 'copyCurrentSealPayload', 'openVerifyTab', 'renderBizKeySection']),
});

function _featureFail(def, message) {
  throw new Error('feature ' + (def && def.id ? def.id : '?') + ': ' + message);
}

// Adds a feature; a malformed one or a second use of an id or a view is an
// error of the program, raised at once.
export function registerFeature(def) {
  if (!def || typeof def !== 'object' || typeof def.id !== 'string' || !def.id) _featureFail(def, 'no id');
  for (const key of Object.keys(def)) {
    if (!_FEATURE_KEYS.includes(key)) _featureFail(def, 'unknown field ' + key);
  }
  if (_FEATURES.some((f) => f.id === def.id)) _featureFail(def, 'registered twice');
  const views = def.views || {};
  for (const [view, entry] of Object.entries(views)) {
    if (!entry || typeof entry.render !== 'function') _featureFail(def, 'view ' + view + ' has no renderer');
    for (const key of Object.keys(entry)) {
      if (!_FEATURE_VIEW_KEYS.includes(key)) _featureFail(def, 'view ' + view + ': unknown field ' + key);
    }
    if (entry.record && !entry.back) _featureFail(def, 'view ' + view + ' checks its record but has no way back');
    if (_featureOfView(view)) _featureFail(def, 'view ' + view + ' belongs to ' + _featureOfView(view).id);
  }
  for (const [key, value] of Object.entries(def.transient || {})) {
    if (value !== null && typeof value === 'object') _featureFail(def, 'transient ' + key + ' is not a plain value');
  }
  if (def.nav && !Object.prototype.hasOwnProperty.call(views, def.nav.view)) _featureFail(def, 'nav item without its view');
  for (const name of FEATURE_APIS[def.id] || []) {
    if (!def.api || def.api[name] === undefined) _featureFail(def, 'api lacks ' + name);
  }
  const tabs = {};
  for (const [place, list] of Object.entries(def.tabs || {})) {
    const keys = _FEATURE_TAB_KEYS[place];
    if (!keys) _featureFail(def, 'tabs for ' + place + ', which has no tabs');
    const taken = featureTabs(place).map((tab) => tab.id);
    tabs[place] = Object.freeze(
      (Array.isArray(list) ? list : []).map((tab) => {
        if (!tab || typeof tab.id !== 'string' || !tab.id || typeof tab.render !== 'function') {
          _featureFail(def, place + ' tab ' + (tab && tab.id) + ' has no id or no renderer');
        }
        for (const key of Object.keys(tab)) {
          if (!keys.includes(key)) _featureFail(def, place + ' tab ' + tab.id + ': unknown field ' + key);
        }
        if (taken.includes(tab.id)) _featureFail(def, place + ' tab ' + tab.id + ' registered twice');
        taken.push(tab.id);
        return Object.freeze({ ...tab });
      }),
    );
  }
  _FEATURES.push(Object.freeze({ ...def, views: Object.freeze({ ...views }), tabs: Object.freeze(tabs) }));
}

// Whether a feature is registered. The page has all of them, and its parts
// call featureApi() without asking; a test may take one out
// (tests/helpers/page.mjs).
export function hasFeature(id) {
  return _FEATURES.some((f) => f.id === id);
}

// The api of a registered feature. Every feature of the page is registered
// once its file has run, so an id no feature has is an error of the program.
export function featureApi(id) {
  const f = _FEATURES.find((x) => x.id === id);
  if (!f) throw new Error('no feature ' + id + ' is registered');
  return f.api || {};
}

function _featureOfView(view) {
  return _FEATURES.find((f) => Object.prototype.hasOwnProperty.call(f.views, view)) || null;
}

// The entry of a view ({ render, after, ... }), or null.
export function featureView(view) {
  const f = _featureOfView(view);
  return f ? f.views[view] : null;
}

// The view to show for `view`: itself, or where its missing record sends.
export function featureRoute(view) {
  let target = view;
  for (let hops = 0; hops < 4; hops++) {
    const entry = featureView(target);
    if (!entry || !entry.record || entry.record()) return target;
    target = entry.back;
  }
  return target;
}

// The navigation items, in order: { view, label, views } with the views that
// light the item.
export function featureNavItems() {
  return _FEATURES
    .filter((f) => f.nav)
    .map((f) => ({ view: f.nav.view, label: f.nav.label, order: f.nav.order, views: Object.keys(f.views) }))
    .sort((a, b) => a.order - b.order);
}

// The tabs every feature adds to `place` ('settings', 'books'), in the
// order of registration; the page that draws them puts them in their order.
export function featureTabs(place) {
  return _FEATURES.flatMap((f) => f.tabs[place] || []);
}

// Calls `hook` of every feature that has it, in the order of registration,
// and returns the results.
export function featuresCall(hook, ...args) {
  const out = [];
  for (const f of _FEATURES) {
    if (f[hook]) out.push(f[hook](...args));
  }
  return out;
}

// The markup of every feature's `hook` (overlays, banners), joined.
export function featuresMarkup(hook) {
  return featuresCall(hook).filter(Boolean).join('');
}

// What each feature draws over the screen: [id, markup] of every feature
// that has overlays, in the order of registration.
export function featuresOverlays() {
  return _FEATURES.filter((f) => f.overlays).map((f) => [f.id, f.overlays() || '']);
}

// The overlays' markup of feature `id`, or null when it has none.
export function featureOverlays(id) {
  const f = _FEATURES.find((x) => x.id === id);
  return f && f.overlays ? f.overlays() || '' : null;
}

// Sets every feature's transient keys to their lock values.
export function featuresDropTransient(st) {
  for (const f of _FEATURES) {
    for (const [key, value] of Object.entries(f.transient || {})) {
      if (value === undefined) delete st[key];
      else st[key] = value;
    }
  }
}

export function featuresDirty() {
  return featuresCall('isDirty').some(Boolean);
}
