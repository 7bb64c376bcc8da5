// A small scanner of classic-script source: the names a file declares at its
// top level (function, class, const, let, var) and the names it uses from
// outside, anywhere in the file. It knows comments, strings, template
// literals and regular expressions, and roughly scopes (parameters and
// declarations inside functions and blocks hide a top-level name of the
// same spelling); it is no parser, and reads only this project's style.

const KEYWORDS_BEFORE_EXPRESSION = new Set([
  'return', 'typeof', 'instanceof', 'in', 'of', 'new', 'delete', 'void', 'throw', 'case', 'do', 'else',
  'yield', 'await',
]);

const NAME = /[A-Za-z_$][\w$]*/y;
const NUMBER = /(?:0[xXbBoO][\da-fA-F_]+n?|\d[\d_]*(?:\.\d*)?(?:[eE][+-]?\d+)?n?|\.\d+(?:[eE][+-]?\d+)?)/y;
const PUNCT = /\?\.(?!\d)|\.\.\.|[=!]==|[<>=!]=|=>|&&|\|\||\?\?|[-+*/%&|^<>]=?|[^]/y;

// Tokens of the text: { type: 'name' | 'punct' | 'literal', value, start }.
// A literal's value is only its first character (a quote, a slash, a
// digit); a template substitution comes as a pair of parentheses; start is
// the token's offset in the text.
export function tokenize(text) {
  const at = (re, i) => {
    re.lastIndex = i;
    return re.exec(text);
  };
  const tokens = [];
  // One entry per open brace: true where it opened a template substitution.
  const braces = [];
  let i = 0;
  const n = text.length;
  const last = () => tokens[tokens.length - 1];
  const regexAllowed = () => {
    const t = last();
    if (!t) return true;
    if (t.type === 'name') return KEYWORDS_BEFORE_EXPRESSION.has(t.value);
    if (t.type === 'literal') return false;
    return !(t.value === ')' || t.value === ']' || t.value === '}');
  };
  // Reads template text from i (just after ` or a closing }) up to its end
  // or the next substitution.
  const templateText = () => {
    while (i < n) {
      const c = text[i];
      if (c === '\\') { i += 2; continue; }
      if (c === '`') { i++; tokens.push({ type: 'literal', value: '`', start: i - 1 }); return; }
      if (c === '$' && text[i + 1] === '{') { i += 2; braces.push(true); tokens.push({ type: 'punct', value: '(', start: i - 2 }); return; }
      i++;
    }
    throw new Error('unterminated template literal');
  };
  while (i < n) {
    const c = text[i];
    if (c === ' ' || c === '\t' || c === '\n' || c === '\r') { i++; continue; }
    if (c === '/' && text[i + 1] === '/') {
      const end = text.indexOf('\n', i);
      i = end < 0 ? n : end;
      continue;
    }
    if (c === '/' && text[i + 1] === '*') {
      const end = text.indexOf('*/', i + 2);
      if (end < 0) throw new Error('unterminated comment');
      i = end + 2;
      continue;
    }
    if (c === '"' || c === "'") {
      let j = i + 1;
      while (j < n && text[j] !== c) {
        if (text[j] === '\\') j++;
        if (text[j] === '\n') throw new Error('unterminated string');
        j++;
      }
      if (j >= n) throw new Error('unterminated string');
      tokens.push({ type: 'literal', value: c, start: i });
      i = j + 1;
      continue;
    }
    if (c === '`') { i++; templateText(); continue; }
    if (c === '}' && braces.length && braces[braces.length - 1]) {
      braces.pop();
      tokens.push({ type: 'punct', value: ')', start: i });
      i++;
      templateText();
      continue;
    }
    if (c === '/' && regexAllowed()) {
      let j = i + 1;
      let inClass = false;
      while (j < n) {
        const d = text[j];
        if (d === '\\') { j += 2; continue; }
        if (d === '\n') throw new Error('unterminated regular expression');
        if (d === '[') inClass = true;
        else if (d === ']') inClass = false;
        else if (d === '/' && !inClass) break;
        j++;
      }
      j++;
      while (j < n && /[a-z]/i.test(text[j])) j++; // the flags
      tokens.push({ type: 'literal', value: '/', start: i });
      i = j;
      continue;
    }
    const name = at(NAME, i);
    const word = name || at(NUMBER, i);
    if (word) {
      tokens.push({ type: name ? 'name' : 'literal', value: word[0], start: i });
      i += word[0].length;
      continue;
    }
    if (c === '{') braces.push(false);
    else if (c === '}') braces.pop();
    const punct = at(PUNCT, i)[0];
    tokens.push({ type: 'punct', value: punct, start: i });
    i += punct.length;
  }
  return tokens;
}

// Words that are never a variable's name.
const RESERVED = new Set([
  'async', 'await', 'break', 'case', 'catch', 'class', 'const', 'continue', 'debugger', 'default', 'delete', 'do',
  'else', 'export', 'extends', 'false', 'finally', 'for', 'function', 'get', 'if', 'import', 'in', 'instanceof',
  'let', 'new', 'null', 'of', 'return', 'set', 'static', 'super', 'switch', 'this', 'throw', 'true', 'try',
  'typeof', 'var', 'void', 'while', 'with', 'yield',
]);

const OPEN = new Set(['(', '[', '{']);
const CLOSE = new Set([')', ']', '}']);
// Names before "(" that open no parameter list.
const NOT_PARAMS = new Set(['if', 'while', 'for', 'switch', 'with']);

// For each opening bracket, the index of its closing one.
function matchBrackets(tokens) {
  const match = new Array(tokens.length);
  const open = [];
  tokens.forEach((t, k) => {
    if (t.type !== 'punct') return;
    if (OPEN.has(t.value)) open.push(k);
    else if (CLOSE.has(t.value)) {
      const o = open.pop();
      if (o === undefined) throw new Error('unbalanced brackets');
      match[o] = k;
    }
  });
  if (open.length) throw new Error('unbalanced brackets');
  return match;
}

// The names a parameter list (tokens from, to exclusive) binds: plain names
// and those of destructuring patterns, not keys nor default values.
function paramNames(tokens, from, to) {
  const names = [];
  for (let k = from; k < to; k++) {
    const t = tokens[k];
    if (t.type !== 'name') continue;
    const before = tokens[k - 1].value;
    const after = tokens[k + 1].value;
    if (after === ':' || !['(', ',', '{', '[', '...', ':'].includes(before)) continue;
    names.push(t.value);
  }
  return names;
}

// Where an arrow function's expression body starting at k ends: the first
// comma, semicolon or closing bracket outside its own brackets.
function expressionEnd(tokens, k) {
  let depth = 0;
  for (; k < tokens.length; k++) {
    const v = tokens[k].type === 'punct' ? tokens[k].value : null;
    if (OPEN.has(v)) depth++;
    else if (CLOSE.has(v)) {
      if (depth === 0) return k;
      depth--;
    } else if (depth === 0 && (v === ',' || v === ';')) return k;
  }
  return k;
}

// { declared, used, guarded } of a classic script:
//   declared: the names its top level declares;
//   used: the free names it uses (not property names after a dot, nor keys
//     of object literals, nor names bound in an enclosing function or block);
//   guarded: free names it uses only after testing them with typeof in the
//     same top-level statement (typeof render === 'function' && render()),
//     which the file can do without.
// Scopes are approximate: a block's declarations count for the whole block,
// and a for loop's head declares into the block around the loop.
export function scanScript(text) {
  const tokens = tokenize(text);
  const match = matchBrackets(tokens);
  const declared = new Set();
  const used = new Set();
  const guarded = new Set();
  // Names tested with typeof so far in the current top-level statement.
  let tested = new Set();
  // Open scopes, innermost last: { end, names }. A scope covers the tokens
  // before index end.
  const scopes = [];
  // Parameters waiting for the body that starts at a token index.
  const pending = new Map();
  let depth = 0;
  // Inside a const/let/var: the bracket depth of its declarators, whether
  // the next name is one, and where its names go.
  let decl = null;
  const bound = (name) => scopes.some((s) => s.names.has(name));
  const declare = (name, atDepth) => {
    if (atDepth === 0) declared.add(name);
    else if (scopes.length) scopes[scopes.length - 1].names.add(name);
  };
  for (let k = 0; k < tokens.length; k++) {
    while (scopes.length && scopes[scopes.length - 1].end <= k) scopes.pop();
    const t = tokens[k];
    const prev = tokens[k - 1];
    const next = tokens[k + 1];
    if (pending.has(k)) {
      const names = new Set(pending.get(k));
      const end = t.value === '{' ? match[k] + 1 : expressionEnd(tokens, k);
      scopes.push({ end, names, body: t.value === '{' ? k : -1 });
    }
    if (t.type === 'punct') {
      if (t.value === '{' && !(scopes.length && scopes[scopes.length - 1].body === k)) {
        scopes.push({ end: match[k] + 1, names: new Set(), body: k });
      }
      if (t.value === '(' && tokens[match[k] + 1]) {
        const after = tokens[match[k] + 1].value;
        const isArrow = after === '=>';
        const isFunction = after === '{' && prev && prev.type === 'name' && !NOT_PARAMS.has(prev.value);
        if (isArrow || isFunction) {
          const params = paramNames(tokens, k + 1, match[k]);
          pending.set(match[k] + (isArrow ? 2 : 1), params);
          // The list itself: its names are bindings, and defaults may use
          // the names before them.
          scopes.push({ end: match[k] + 1, names: new Set(params), body: -1 });
        }
      }
      if (t.value === '=>' && prev && prev.type === 'name') pending.set(k + 1, [prev.value]);
      if (OPEN.has(t.value)) depth++;
      else if (CLOSE.has(t.value)) {
        depth--;
        if (decl && depth < decl.depth) decl = null;
        else if (decl && depth === decl.depth) decl.expectName = false;
      }
      if (depth === 0 && (t.value === ';' || t.value === '}')) tested = new Set();
      if (decl) {
        if (t.value === ';' && depth === decl.depth) decl = null;
        else if (t.value === ',' && depth === decl.depth) decl.expectName = true;
        else if (t.value === '=' && depth === decl.depth) decl.expectName = false;
      }
      continue;
    }
    if (t.type !== 'name') continue;
    if (t.value === 'const' || t.value === 'let' || t.value === 'var') {
      decl = { depth, expectName: true };
      continue;
    }
    if ((t.value === 'function' || t.value === 'class') && !(prev && prev.value === '.')) {
      const nameTok = next && next.value === '*' ? tokens[k + 2] : next;
      // A declaration, not a function or class expression.
      const statement = !prev || [';', '{', '}'].includes(prev.value) || prev.value === 'async';
      if (statement && nameTok && nameTok.type === 'name') {
        declare(nameTok.value, depth);
        k = nameTok === next ? k + 1 : k + 2;
      }
      continue;
    }
    if (decl && decl.expectName) {
      // A name of the pattern: a plain one, or one in a destructuring
      // pattern that is not a key followed by its binding.
      if (!(next && next.value === ':' && depth > decl.depth)) {
        declare(t.value, decl.depth);
        if (depth === decl.depth) decl.expectName = false;
      }
      continue;
    }
    if (prev && (prev.value === '.' || prev.value === '?.')) continue;
    if (next && next.value === ':' && prev && (prev.value === '{' || prev.value === ',')) continue;
    if (next && next.value === '=>') continue;
    // A method's name, in an object literal or a class body.
    if (next && next.value === '(' && tokens[match[k + 1] + 1] && tokens[match[k + 1] + 1].value === '{'
      && prev && ['{', ',', '}', ';', 'get', 'set', 'static', 'async', '*'].includes(prev.value)) continue;
    if (bound(t.value) || RESERVED.has(t.value)) continue;
    if (prev && prev.value === 'typeof' && !(next && ['.', '?.', '[', '('].includes(next.value))) tested.add(t.value);
    if (tested.has(t.value)) guarded.add(t.value);
    else used.add(t.value);
  }
  for (const name of used) guarded.delete(name);
  return { declared, used, guarded };
}

// What the entries of one script use of each other, from their texts
// (a Map of entry name to text): uses maps each entry to a Map from the
// entries whose top-level names it uses to those names; clashes lists the
// names that more than one entry declares, with the entries.
export function crossUses(texts) {
  const scans = new Map([...texts].map(([name, text]) => [name, scanScript(text)]));
  const owners = new Map();
  for (const [name, { declared }] of scans) {
    for (const n of declared) owners.set(n, [...(owners.get(n) || []), name]);
  }
  const uses = new Map();
  for (const [name, { used }] of scans) {
    const of = new Map();
    for (const n of used) {
      const owner = (owners.get(n) || [])[0];
      if (owner && owner !== name && !scans.get(name).declared.has(n)) of.set(owner, [...(of.get(owner) || []), n]);
    }
    uses.set(name, of);
  }
  const clashes = [...owners].filter(([, names]) => names.length > 1);
  return { uses, clashes };
}
