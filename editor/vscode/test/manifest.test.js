'use strict';
// The manifest's contributions hang together: each language has its grammar, its
// configuration and its files; every file named exists and parses; the settings the
// wiring reads are the ones declared.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const path = require('path');
const { REPO, manifest, extensionFile, readJson } = require('./support');
const { SETTINGS } = require('../src/commands');

const contributes = manifest.contributes;
const languageIds = contributes.languages.map((l) => l.id);

test('every language has one grammar, a configuration, its own file extensions and a grammar sample', () => {
  const claimed = new Map();
  const samples = fs.readdirSync(extensionFile('test/grammar'));
  for (const language of contributes.languages) {
    assert.ok(language.extensions && language.extensions.length > 0, `${language.id}: no file extensions`);
    for (const extension of language.extensions) {
      assert.ok(!claimed.has(extension), `${extension} is claimed by ${claimed.get(extension)} and ${language.id}`);
      claimed.set(extension, language.id);
    }
    assert.ok(language.configuration, `${language.id}: no language configuration`);
    const configuration = readJson(language.configuration);
    assert.ok(configuration.comments && configuration.comments.lineComment, `${language.id}: no line comment`);

    const grammars = contributes.grammars.filter((g) => g.language === language.id);
    assert.equal(grammars.length, 1, `${language.id}: ${grammars.length} grammars`);
    const grammar = readJson(grammars[0].path);
    assert.equal(grammar.scopeName, grammars[0].scopeName, `${grammars[0].path}: scope name differs from the manifest's`);
    const header = `SYNTAX TEST "${grammar.scopeName}"`;
    const sampled = samples.some((file) =>
      fs.readFileSync(extensionFile(path.join('test/grammar', file)), 'utf8').split('\n')[0].includes(header));
    assert.ok(sampled, `${language.id}: no annotated sample in test/grammar`);
  }
  for (const grammar of contributes.grammars) {
    assert.ok(languageIds.includes(grammar.language), `${grammar.path}: unknown language ${grammar.language}`);
  }
});

// Walks every rule of a grammar, with the path that leads to it for the messages.
function* rules(node, where) {
  if (Array.isArray(node)) {
    for (const [i, item] of node.entries()) yield* rules(item, `${where}[${i}]`);
  } else if (node && typeof node === 'object') {
    yield [node, where];
    for (const [key, value] of Object.entries(node)) yield* rules(value, `${where}.${key}`);
  }
}

// The editor's regular expression library takes a broken pattern without a word
// (it then matches the empty string anywhere), so each pattern is compiled by
// JavaScript's, whose syntax covers what the grammars use once `\G` (the end of the
// previous match) and `\x{..}` are written its way.
function compileLikeOniguruma(pattern) {
  return new RegExp(pattern.replace(/\\G/g, '').replace(/\\x\{([0-9A-Fa-f]{1,2})\}/g, '\\x$1'));
}

test('every include of a grammar resolves and every regular expression compiles', () => {
  const scopes = contributes.grammars.map((g) => g.scopeName);
  for (const entry of contributes.grammars) {
    const grammar = readJson(entry.path);
    const repository = Object.keys(grammar.repository || {});
    for (const [rule, where] of rules(grammar, entry.path)) {
      if (typeof rule.include === 'string') {
        const include = rule.include;
        if (include.startsWith('#')) {
          assert.ok(repository.includes(include.slice(1)), `${where}: no rule ${include} in the repository`);
        } else if (include !== '$self' && include !== '$base') {
          assert.ok(scopes.includes(include), `${where}: ${include} is no contributed grammar`);
        }
      }
      for (const key of ['match', 'begin', 'end', 'while']) {
        if (typeof rule[key] !== 'string') continue;
        assert.doesNotThrow(() => compileLikeOniguruma(rule[key]), `${where}.${key}: ${rule[key]} does not compile`);
      }
    }
  }
});

test('.fxt files are saved as UTF-8 with a byte-order mark', () => {
  assert.ok(languageIds.includes('fxt'));
  assert.equal(contributes.configurationDefaults['[fxt]']['files.encoding'], 'utf8bom');
});

test('the settings the wiring reads are the ones declared, as strings', () => {
  const declared = contributes.configuration.properties;
  assert.deepEqual(Object.keys(declared).sort(), Object.values(SETTINGS).sort());
  for (const [key, property] of Object.entries(declared)) {
    assert.equal(property.type, 'string', `${key}: type ${property.type}`);
    assert.ok(property.markdownDescription || property.description, `${key}: no description`);
  }
});

test('the entry point, the command, the debugger and the breakpoints name what exists', () => {
  assert.ok(fs.existsSync(extensionFile(manifest.main)), `${manifest.main} is missing`);
  const activation = manifest.activationEvents;
  for (const command of contributes.commands) {
    assert.ok(activation.includes(`onCommand:${command.command}`), `${command.command} does not activate`);
  }
  for (const debuggerEntry of contributes.debuggers) {
    assert.ok(activation.includes(`onDebugResolve:${debuggerEntry.type}`), `${debuggerEntry.type} does not activate`);
    for (const language of debuggerEntry.languages) assert.ok(languageIds.includes(language), language);
    const launch = debuggerEntry.configurationAttributes.launch;
    for (const initial of debuggerEntry.initialConfigurations) {
      assert.equal(initial.type, debuggerEntry.type);
      for (const required of launch.required) assert.ok(required in initial, `initial configuration lacks ${required}`);
    }
  }
  for (const breakpoint of contributes.breakpoints) assert.ok(languageIds.includes(breakpoint.language));
  for (const event of activation.filter((e) => e.startsWith('onLanguage:'))) {
    assert.ok(languageIds.includes(event.slice('onLanguage:'.length)), event);
  }
});

// The authors' page of the editor says what the manifest declares: the same settings,
// and launch configurations of the debugger's own attributes, each of them described.
test('docs/editor.md names every setting and launch attribute the manifest declares, and no other', () => {
  const page = fs.readFileSync(path.join(REPO, 'docs', 'editor.md'), 'utf8');
  const declared = Object.keys(contributes.configuration.properties).sort();
  assert.deepEqual([...new Set([...page.matchAll(/`(krix\.\w+)`/g)].map((m) => m[1]))].sort(), declared);

  const [debuggerEntry] = contributes.debuggers;
  const launch = debuggerEntry.configurationAttributes.launch;
  const attributes = Object.keys(launch.properties);
  const configurations = [...page.matchAll(/^```json\n([\s\S]*?)^```/gm)].map((m) => JSON.parse(m[1]))
    .filter((c) => c.type === debuggerEntry.type);
  assert.ok(configurations.length > 0, 'no launch configuration shown');
  for (const configuration of configurations) {
    assert.equal(configuration.request, 'launch');
    for (const required of launch.required) assert.ok(required in configuration, `the example lacks ${required}`);
    for (const key of Object.keys(configuration)) {
      assert.ok(['type', 'request', 'name', ...attributes].includes(key), `the example's ${key} is not declared`);
    }
  }
  const described = [...page.matchAll(/^\| `(\w+)` \|/gm)].map((m) => m[1]);
  for (const attribute of attributes) assert.ok(described.includes(attribute), `${attribute} is not described`);
});

// Debian's Node (bookworm) is the oldest one a fresh machine may have.
const OLDEST_NODE = '18.19.0';

test('the dependencies are the language client alone, pinned, and every locked package runs on Debian\'s Node', () => {
  assert.deepEqual(Object.keys(manifest.dependencies), ['vscode-languageclient']);
  for (const [name, version] of Object.entries({ ...manifest.dependencies, ...manifest.devDependencies })) {
    assert.match(version, /^\d+\.\d+\.\d+$/, `${name} is not pinned: ${version}`);
  }
  const lock = readJson('package-lock.json');
  assert.deepEqual(lock.packages[''].dependencies, manifest.dependencies, 'package-lock.json is out of date');
  assert.deepEqual(lock.packages[''].devDependencies, manifest.devDependencies, 'package-lock.json is out of date');
  const semver = require('semver');
  for (const [name, entry] of Object.entries(lock.packages)) {
    if (!entry.engines || !entry.engines.node) continue;
    assert.ok(semver.satisfies(OLDEST_NODE, entry.engines.node), `${name} needs Node ${entry.engines.node}`);
  }
});
