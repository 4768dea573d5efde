'use strict';
// The language client hands the server every document the server would analyse.
// Which ones those are is asked of the server itself (KRIX_KXLS, the build's native
// kxls): each language of package.json, in a file of each of its extensions, under its
// own id and under another; in a file of no such extension and in a new document
// under its id. A broken text that the server answers with diagnostics is one it serves.

const test = require('node:test');
const assert = require('node:assert/strict');
const { pathToFileURL } = require('node:url');
const minimatch = require('minimatch');
const { manifest, startServer, talkToServer } = require('./support');
const { SERVED_LANGUAGES, documentSelector } = require('../src/commands');

const KXLS = process.env.KRIX_KXLS;
const languages = manifest.contributes.languages;
const selector = documentSelector(languages);

// The editor's rule: a filter selects a document when every field it has matches.
function selects(document) {
  return selector.some((filter) =>
    (!filter.scheme || filter.scheme === document.scheme) &&
    (!filter.language || filter.language === document.languageId) &&
    (!filter.pattern || minimatch(document.path, filter.pattern, { dot: true })));
}

function documentsOf(language, folder) {
  const others = language.extensions.map((extension) => ({
    scheme: 'file', languageId: 'plaintext', path: `${folder}/as-text${extension}`,
  }));
  return [
    ...language.extensions.map((extension) => ({ scheme: 'file', languageId: language.id, path: `${folder}/sample${extension}` })),
    ...others,
    { scheme: 'file', languageId: language.id, path: `${folder}/sample-${language.id}.txt` },
    { scheme: 'untitled', languageId: language.id, path: `Untitled-${language.id}` },
  ];
}

// Every language of the extension is one of the server's: none has its grammar alone.
test('every language of package.json reaches the server by its id and by its files; a file of none does not', () => {
  assert.deepEqual([...SERVED_LANGUAGES].sort(), languages.map((l) => l.id).sort());
  for (const language of languages) {
    for (const document of documentsOf(language, '/home/author/mod')) {
      assert.ok(selects(document), `${language.id}: ${document.languageId} ${document.path}`);
    }
  }
  for (const other of [{ scheme: 'untitled', languageId: 'plaintext', path: 'Untitled-1' },
    { scheme: 'file', languageId: 'plaintext', path: '/home/author/notes.txt' },
    { scheme: 'git', languageId: 'krs', path: '/home/author/mod/main.krs' }]) {
    assert.equal(selects(other), false, `${other.scheme} ${other.languageId} ${other.path}`);
  }
});

// Text that every analyser has something to say about: an indented line, a key with
// no text, words that are neither a command, a statement nor a declaration.
const BROKEN = '  ??? (((\nALONEKEYTOOLONG\n)))) ]] := @@\n';

test('every document the server analyses is one the client sends it', { skip: !KXLS && 'KRIX_KXLS names no server' }, async () => {
  const server = startServer(KXLS);
  const { connection } = server;
  const published = new Map();
  const waiting = new Map();
  connection.onNotification('textDocument/publishDiagnostics', (params) => {
    published.set(params.uri, params.diagnostics);
    if (waiting.has(params.uri)) waiting.get(params.uri)();
  });
  const diagnosticsOf = (uri) => new Promise((resolve) => {
    if (published.has(uri)) return resolve(published.get(uri));
    waiting.set(uri, () => resolve(published.get(uri)));
  });
  await talkToServer(server, async () => {
    await connection.sendRequest('initialize', { processId: process.pid, rootUri: null, capabilities: {} });
    connection.sendNotification('initialized', {});
    const served = new Set();
    const missed = [];
    for (const language of languages) {
      for (const document of documentsOf(language, '/tmp/krix-selector')) {
        const uri = document.scheme === 'file' ? pathToFileURL(document.path).href : `untitled:${document.path}`;
        connection.sendNotification('textDocument/didOpen',
          { textDocument: { uri, languageId: document.languageId, version: 1, text: BROKEN } });
        const diagnostics = await diagnosticsOf(uri);
        if (diagnostics.length === 0) continue;
        served.add(`${document.scheme} ${document.path.slice(document.path.lastIndexOf('.'))}`);
        if (!selects(document)) missed.push(`${document.languageId} ${document.path}`);
      }
    }
    // Scripts and text files the server has analysed from its start: if the broken
    // text stopped drawing a word from them, nothing above would be checked.
    for (const suffix of ['.kxs', '.fxt']) assert.ok(served.has(`file ${suffix}`), `the server said nothing of a broken ${suffix}`);
    assert.deepEqual(missed, [], 'documents the server analyses but the client does not send it');
  });
});
