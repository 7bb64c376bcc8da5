// The Preferences tab of the settings page.
registerFeature({
  id: 'preferences',
  api: { renderPrefsTab },
});
