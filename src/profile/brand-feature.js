import { registerFeature } from '../core/features.js';
import { _docEditorRender, renderBrandPanel } from './brand-panel.js';

// The visual identity of the documents, drawn inside the profile form.
registerFeature({
  id: 'brand',
  api: { renderBrandPanel, _docEditorRender },
});
