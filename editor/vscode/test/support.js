'use strict';
// What the extension's tests share: the manifest, the grammars as the editor's own
// tokenizer reads them, snippet bodies expanded with their default text, and the
// files of a packed extension, and a language server to talk to.

const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const fs = require('fs');
const path = require('path');
const tm = require('vscode-textmate');
const oniguruma = require('vscode-oniguruma');
const yauzl = require('yauzl');
const rpc = require('vscode-jsonrpc/node');

const EXTENSION = path.resolve(__dirname, '..');
const REPO = path.resolve(EXTENSION, '..', '..');
const manifest = JSON.parse(fs.readFileSync(path.join(EXTENSION, 'package.json'), 'utf8'));

function extensionFile(relative) {
  return path.join(EXTENSION, relative);
}

function readJson(relative) {
  return JSON.parse(fs.readFileSync(extensionFile(relative), 'utf8'));
}

let onigLib = null;
function loadOniguruma() {
  if (!onigLib) {
    const wasm = fs.readFileSync(require.resolve('vscode-oniguruma/release/onig.wasm')).buffer;
    onigLib = oniguruma.loadWASM(wasm).then(() => ({
      createOnigScanner: (patterns) => new oniguruma.OnigScanner(patterns),
      createOnigString: (text) => new oniguruma.OnigString(text),
    }));
  }
  return onigLib;
}

// A registry that knows the manifest's grammars by scope name, as the editor does.
function grammarRegistry() {
  const byScope = new Map(manifest.contributes.grammars.map((g) => [g.scopeName, g]));
  return new tm.Registry({
    onigLib: loadOniguruma(),
    loadGrammar: async (scopeName) => {
      const entry = byScope.get(scopeName);
      if (!entry) return null;
      const file = extensionFile(entry.path);
      return tm.parseRawGrammar(fs.readFileSync(file, 'utf8'), file);
    },
  });
}

// Every token of a text: {line, text, scopes}.
async function tokenize(scopeName, text) {
  const grammar = await grammarRegistry().loadGrammar(scopeName);
  if (!grammar) throw new Error(`no grammar for ${scopeName}`);
  const tokens = [];
  let state = tm.INITIAL;
  text.split(/\r?\n/).forEach((line, index) => {
    const result = grammar.tokenizeLine(line, state);
    for (const token of result.tokens) {
      tokens.push({ line: index + 1, text: line.slice(token.startIndex, token.endIndex), scopes: token.scopes });
    }
    state = result.ruleStack;
  });
  return tokens;
}

// A snippet body as the editor inserts it when every placeholder keeps its default:
// the first choice of a choice, the default of a placeholder wherever it is mirrored,
// the variables the editor fills in replaced by a sample.
function expandSnippet(body) {
  let text = Array.isArray(body) ? body.join('\n') : body;
  const defaults = new Map();
  const variables = { TM_FILENAME_BASE: 'sample' };
  const placeholder = /\$\{(\d+)\|([^|}]*)[^}]*\|\}|\$\{(\d+):([^${}]*)\}/g;
  const mirror = /\$\{(\d+)\}|\$(\d+)/g;
  // Innermost first, so that a default may hold a placeholder or a mirror.
  for (let before = null; before !== text;) {
    before = text;
    text = text.replace(placeholder, (all, choiceNumber, choices, number, value) => {
      const chosen = choiceNumber ? choices.split(',')[0] : value;
      if (!defaults.has(choiceNumber || number)) defaults.set(choiceNumber || number, chosen);
      return chosen;
    });
    text = text.replace(mirror, (all, a, b) => (defaults.has(a || b) ? defaults.get(a || b) : all));
  }
  text = text.replace(mirror, '');
  return text.replace(/\$\{([A-Z_]+)\}|\$([A-Z_]+)/g, (all, a, b) => variables[a || b] || '');
}

// Every file of a zip (a .vsix is one): a map of its names to their bytes.
function readZip(file) {
  return new Promise((resolve, reject) => {
    yauzl.open(file, { lazyEntries: true }, (error, zip) => {
      if (error) return reject(error);
      const entries = new Map();
      zip.on('entry', (entry) => {
        if (entry.fileName.endsWith('/')) return zip.readEntry();
        zip.openReadStream(entry, (streamError, stream) => {
          if (streamError) return reject(streamError);
          const chunks = [];
          stream.on('data', (chunk) => chunks.push(chunk));
          stream.on('end', () => {
            entries.set(entry.fileName, Buffer.concat(chunks));
            zip.readEntry();
          });
        });
      });
      zip.on('end', () => resolve(entries));
      zip.on('error', reject);
      zip.readEntry();
    });
  });
}

// A language server over its stdin and stdout, as the editor starts one; its stderr is
// not read.
function startServer(command, args = [], options = {}) {
  const child = spawn(command, args, { ...options, stdio: ['pipe', 'pipe', 'ignore'] });
  const exited = new Promise((resolve) => child.on('exit', resolve));
  const connection = rpc.createMessageConnection(
    new rpc.StreamMessageReader(child.stdout), new rpc.StreamMessageWriter(child.stdin));
  connection.listen();
  return { child, exited, connection };
}

// Runs `talk` with the server's connection, then ends the server as the editor does:
// it must exit with status 0. The process is killed whatever happens, so that a
// failed test leaves none behind.
async function talkToServer({ child, exited, connection }, talk) {
  try {
    await talk(connection);
    await connection.sendRequest('shutdown');
    await connection.sendNotification('exit');
    assert.equal(await exited, 0);
  } finally {
    connection.dispose();
    child.kill();
  }
}

module.exports = {
  EXTENSION, REPO, manifest, extensionFile, readJson, tokenize, expandSnippet, readZip, startServer, talkToServer,
};
