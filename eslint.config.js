// The page's linter: names used without a declaration or an import, and
// names declared or imported and never used, in the main script's modules,
// the module files and the head scripts.
import globals from 'globals';

export default [
  { ignores: ['build/**', 'node_modules/**', 'src/i18n/**'] },
  // A directive for a rule that is not on documents the code all the same.
  { linterOptions: { reportUnusedDisableDirectives: 'off' } },
  {
    files: ['src/**/*.js'],
    languageOptions: {
      ecmaVersion: 2022,
      sourceType: 'module',
      globals: { ...globals.browser },
    },
    rules: {
      'no-undef': 'error',
      // `_` names a binding a loop needs and never reads.
      'no-unused-vars': ['error', { args: 'none', caughtErrors: 'none', varsIgnorePattern: '^_$' }],
    },
  },
  {
    files: ['src/sync/engine/device-identity.js', 'src/documents/engine/postal-layout.js'],
    languageOptions: { sourceType: 'script' },
  },
];
