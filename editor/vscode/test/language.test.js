'use strict';
// What an author gets while writing: snippets that expand to code that stands,
// folding of the script language's blocks, and no false alarm of the grammars on
// the repository's own scripts.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const path = require('path');
const { REPO, manifest, extensionFile, readJson, tokenize, expandSnippet } = require('./support');

const scopeOf = Object.fromEntries(manifest.contributes.grammars.map((g) => [g.language, g.scopeName]));
const krsConfiguration = readJson(manifest.contributes.languages.find((l) => l.id === 'krs').configuration);
const foldStart = new RegExp(krsConfiguration.folding.markers.start);
const foldEnd = new RegExp(krsConfiguration.folding.markers.end);

// The regions the editor folds by the markers: [first line, last line], 1-based.
function foldedRegions(text) {
  const open = [];
  const regions = [];
  text.split('\n').forEach((line, index) => {
    if (foldStart.test(line)) open.push(index + 1);
    else if (foldEnd.test(line)) {
      assert.ok(open.length > 0, `line ${index + 1} closes a block that is not open: ${line}`);
      regions.push([open.pop(), index + 1]);
    }
  });
  assert.deepEqual(open, [], `blocks left open at lines ${open.join(', ')}`);
  return regions.sort((a, b) => a[0] - b[0]);
}

test('if, while, loop and function fold to their end, one-line blocks and comments do not', () => {
  const source = [
    'function f(a: int) -> int', //  1
    '    if a < 0 then return 0 end', //  2 one line: no region
    '    while a > 10 do', //  3
    '        a -= 10 // to the end of the range', //  4 `end` in a comment
    '    end', //  5
    '    return a', //  6
    'end', //  7
    'loop // end when K is held', //  8
    '    if is_key_pressed(0x4B) then', //  9
    '        stop', // 10
    '    elseif count == 0 then wait else break end', // 11 closes the if
    'end', // 12
    'var send = 1', // 13 a name that holds "end"
  ].join('\n');
  assert.deepEqual(foldedRegions(source), [[1, 7], [3, 5], [8, 12], [9, 11]]);
});

const snippetFiles = manifest.contributes.snippets;

test('every snippet file parses, and every snippet has a prefix, a body and a description', () => {
  const languages = manifest.contributes.languages.map((l) => l.id);
  for (const file of snippetFiles) {
    assert.ok(languages.includes(file.language), `${file.path}: unknown language ${file.language}`);
    const snippets = readJson(file.path);
    assert.ok(Object.keys(snippets).length > 0, `${file.path} is empty`);
    for (const [name, snippet] of Object.entries(snippets)) {
      assert.ok(snippet.prefix && snippet.prefix.length > 0, `${file.path}: ${name} has no prefix`);
      assert.ok(snippet.body && snippet.body.length > 0, `${file.path}: ${name} has no body`);
      assert.ok(snippet.description, `${file.path}: ${name} has no description`);
      assert.doesNotMatch(expandSnippet(snippet.body), /\$\{|\$\d/, `${file.path}: ${name} has a broken placeholder`);
    }
  }
});

function snippetsOf(language) {
  return snippetFiles.filter((f) => f.language === language)
    .flatMap((f) => Object.entries(readJson(f.path)).map(([name, s]) => [name, expandSnippet(s.body)]));
}

async function invalidTokens(language, text) {
  const tokens = await tokenize(scopeOf[language], text);
  return tokens.filter((t) => t.scopes.some((s) => s.startsWith('invalid.')))
    .map((t) => `line ${t.line}: '${t.text}' ${t.scopes.join(' ')}`);
}

test('script snippets close every block they open and highlight without an error', async () => {
  for (const language of ['krs', 'kxh']) {
    for (const [name, text] of snippetsOf(language)) {
      assert.doesNotThrow(() => foldedRegions(text), `${language} snippet ${name}`);
      assert.deepEqual(await invalidTokens(language, text), [], `${language} snippet ${name}`);
    }
  }
});

test('kxasm snippets jump only to labels they define', async () => {
  for (const [name, text] of snippetsOf('kxs')) {
    const defined = new Set([...text.matchAll(/^\s*((?:[A-Za-z_.][\w.]*\s*:\s*)+)/gm)]
      .flatMap((m) => m[1].split(':').map((l) => l.trim()).filter(Boolean)));
    for (const [, label] of text.matchAll(/@([A-Za-z_.][\w.]*)/g)) {
      assert.ok(defined.has(label), `kxs snippet ${name}: @${label} has no label`);
    }
    assert.deepEqual(await invalidTokens('kxs', text), [], `kxs snippet ${name}`);
  }
});

// The examples and the documentation's kxasm blocks are correct scripts: any
// `invalid` scope there would be a grammar that cries wolf.
test('the examples and the documented kxasm blocks highlight without an error', async () => {
  const sources = fs.readdirSync(path.join(REPO, 'examples')).filter((f) => f.endsWith('.kxs'))
    .map((f) => [`examples/${f}`, fs.readFileSync(path.join(REPO, 'examples', f), 'utf8')]);
  for (const doc of fs.readdirSync(path.join(REPO, 'docs')).filter((f) => f.endsWith('.md'))) {
    const text = fs.readFileSync(path.join(REPO, 'docs', doc), 'utf8');
    for (const [index, block] of [...text.matchAll(/^```kxasm\n([\s\S]*?)^```/gm)].entries()) {
      sources.push([`docs/${doc} kxasm block ${index + 1}`, block[1]]);
    }
  }
  assert.ok(sources.length >= 5, 'the examples and docs were not found');
  for (const [where, text] of sources) {
    assert.deepEqual(await invalidTokens('kxs', text), [], where);
  }
});
