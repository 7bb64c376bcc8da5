// The visual identity of the documents, drawn inside the profile form.
registerFeature({
  id: 'brand',
  api: { renderBrandPanel, _docEditorRender },
});
