// kxls through a real protocol client over stdio, as an editor runs it: open, change,
// diagnostics, hover, completion, definition, of a .kxs script, and of a .krs script
// with the game description it includes (rename across both), malformed input on the
// same stream, shutdown and exit, and a client that goes away in the middle of a
// message.
// usage: node client_test.js PATH/TO/kxls [ARGS...]
'use strict';

const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const rpc = require('vscode-jsonrpc/node');
const lsp = require('vscode-languageserver-protocol');

// The server's command line: a program and its arguments ("wine kxls.exe" for the
// Windows build).
const [kxls, ...kxlsArgs] = process.argv.slice(2);
if (!kxls) {
  console.error('usage: node client_test.js KXLS [ARGS...]');
  process.exit(2);
}

// Nothing here may wait for ever: a hung server fails the test.
const deadline = setTimeout(() => {
  console.error('FAIL: timed out');
  process.exit(1);
}, 60000);

function start() {
  const child = spawn(kxls, kxlsArgs, { stdio: ['pipe', 'pipe', 'pipe'] });
  const exited = new Promise((resolve) => child.on('exit', (code) => resolve(code)));
  const chunks = [];
  child.stdout.on('data', (chunk) => chunks.push(chunk));
  child.stderr.on('data', () => {});  // its notes on skipped input
  return { child, exited, sent: () => framed(Buffer.concat(chunks)) };
}

// Every message the server wrote, as it framed them, beside what the client reads.
function framed(bytes) {
  const out = [];
  for (let at = 0; ;) {
    const headerEnd = bytes.indexOf('\r\n\r\n', at);
    if (headerEnd < 0) return out;
    const length = Number(/Content-Length: (\d+)/.exec(bytes.subarray(at, headerEnd).toString())[1]);
    const start = headerEnd + 4;
    if (start + length > bytes.length) return out;
    out.push(JSON.parse(bytes.subarray(start, start + length).toString('utf8')));
    at = start + length;
  }
}

// Resolves with the next diagnostics published for `uri` at `version`.
function diagnosticsFor(connection, uri, version) {
  return new Promise((resolve) => {
    const listener = connection.onNotification(lsp.PublishDiagnosticsNotification.type, (params) => {
      if (params.uri === uri && params.version === version) {
        listener.dispose();
        resolve(params.diagnostics);
      }
    });
  });
}

async function waitFor(condition, what) {
  for (let i = 0; i < 200; ++i) {
    if (condition()) return;
    await new Promise((r) => setTimeout(r, 25));
  }
  assert.fail(`never saw ${what}`);
}

async function session() {
  const server = start();
  const connection = rpc.createMessageConnection(
    new rpc.StreamMessageReader(server.child.stdout),
    new rpc.StreamMessageWriter(server.child.stdin));
  connection.onError(() => {});  // the reply to the unframeable message has no id to match
  connection.listen();

  const init = await connection.sendRequest(lsp.InitializeRequest.type,
    { processId: process.pid, rootUri: null, capabilities: {} });
  assert.equal(init.capabilities.textDocumentSync.change, lsp.TextDocumentSyncKind.Full);
  assert.ok(init.capabilities.hoverProvider);
  await connection.sendNotification(lsp.InitializedNotification.type, {});

  // Diagnostics, with a character of two UTF-16 units before the error.
  const uri = 'file:///work/radar.kxs';
  const first = diagnosticsFor(connection, uri, 1);
  await connection.sendNotification(lsp.DidOpenTextDocumentNotification.type, {
    textDocument: { uri, languageId: 'kxs', version: 1,
      text: '; radar 📡\n        end_script_named "📡" is_key_presed\nloop:   is_key_pressed 0x20\n        jump @loop\n' },
  });
  const opened = await first;
  const typo = opened.find((d) => /^unexpected 'is_key_presed'/.test(d.message));
  assert.ok(typo, JSON.stringify(opened));
  assert.deepEqual(typo.range, { start: { line: 1, character: 30 }, end: { line: 1, character: 43 } });
  assert.equal(typo.severity, lsp.DiagnosticSeverity.Error);

  const second = diagnosticsFor(connection, uri, 2);
  await connection.sendNotification(lsp.DidChangeTextDocumentNotification.type, {
    textDocument: { uri, version: 2 },
    contentChanges: [{ text: '; radar 📡\n        get_this_script_record l:0\nloop:   is_key_pressed 0x20\n        jump @loop\n' }],
  });
  assert.deepEqual(await second, []);

  const hover = await connection.sendRequest(lsp.HoverRequest.type,
    { textDocument: { uri }, position: { line: 2, character: 12 } });
  assert.match(hover.contents.value, /is_key_pressed key/);
  assert.match(hover.contents.value, /held down/);

  const completion = await connection.sendRequest(lsp.CompletionRequest.type,
    { textDocument: { uri }, position: { line: 3, character: 14 } });
  assert.deepEqual(completion.items.map((i) => i.label), ['loop']);
  const commands = await connection.sendRequest(lsp.CompletionRequest.type,
    { textDocument: { uri }, position: { line: 1, character: 8 } });
  assert.ok(commands.items.some((i) => i.label === 'read_memory'));

  const definition = await connection.sendRequest(lsp.DefinitionRequest.type,
    { textDocument: { uri }, position: { line: 3, character: 15 } });
  assert.deepEqual(definition, { uri, range: { start: { line: 2, character: 0 }, end: { line: 2, character: 4 } } });

  // A text file.
  const texts = 'file:///work/mymod.fxt';
  const textDiagnostics = diagnosticsFor(connection, texts, 1);
  await connection.sendNotification(lsp.DidOpenTextDocumentNotification.type,
    { textDocument: { uri: texts, languageId: 'fxt', version: 1, text: 'RADAR_ON1 on\nRADAR_ON2 off\n' } });
  const fxt = await textDiagnostics;
  assert.ok(fxt.some((d) => /given again/.test(d.message) && d.range.start.line === 1), JSON.stringify(fxt));
  assert.ok(fxt.every((d) => d.source === 'fxt'));

  // A .krs script and the game description it includes, open side by side: the
  // script reads the description's unsaved text.
  const game = 'file:///work/radar/game.kxh';
  const script = 'file:///work/radar/main.krs';
  const gameDiagnostics = diagnosticsFor(connection, game, 1);
  await connection.sendNotification(lsp.DidOpenTextDocumentNotification.type, {
    textDocument: { uri: game, languageId: 'kxh', version: 1,
      text: 'opcode wait 1 () role wait\nopcode beep 20 (n: int)\nopcode set 4 (value: any, var: out any) role assign\n' +
        'opcode add 8 (a: int, b: int, var: out int) role add int\n' },
  });
  assert.deepEqual(await gameDiagnostics, []);
  const scriptText = (call) =>
    `include "game.kxh"\nvar n = 0\nloop\n  stop "📡" ${call}(n)\n  n += 1\n  wait\nend\n`;
  const typed = diagnosticsFor(connection, script, 1);
  await connection.sendNotification(lsp.DidOpenTextDocumentNotification.type,
    { textDocument: { uri: script, languageId: 'krs', version: 1, text: scriptText('beeep') } });
  const unknown = (await typed).filter((d) => d.severity === lsp.DiagnosticSeverity.Error);
  assert.equal(unknown.length, 1, JSON.stringify(unknown));
  assert.equal(unknown[0].message, "unknown function or command 'beeep'");
  assert.equal(unknown[0].source, 'kxc');
  assert.deepEqual(unknown[0].range, { start: { line: 3, character: 12 }, end: { line: 3, character: 17 } });
  const fixed = diagnosticsFor(connection, script, 2);
  await connection.sendNotification(lsp.DidChangeTextDocumentNotification.type,
    { textDocument: { uri: script, version: 2 }, contentChanges: [{ text: scriptText('beep') }] });
  assert.deepEqual(await fixed, []);

  const at = (line, character) => ({ textDocument: { uri: script }, position: { line, character } });
  const onVariable = await connection.sendRequest(lsp.HoverRequest.type, at(4, 2));
  assert.match(onVariable.contents.value, /Variable `n`: int, slot 0/);
  const onOpcode = await connection.sendRequest(lsp.HoverRequest.type, at(3, 13));
  assert.match(onOpcode.contents.value, /The game's opcode `beep`, number 20 \(n: int\)/);
  const offered = (await connection.sendRequest(lsp.CompletionRequest.type, at(4, 3))).items.map((i) => i.label);
  for (const label of ['n', 'beep', 'read_memory', 'while']) assert.ok(offered.includes(label), label);
  const declared = await connection.sendRequest(lsp.DefinitionRequest.type, at(3, 13));
  assert.deepEqual(declared, { uri: game, range: { start: { line: 1, character: 7 }, end: { line: 1, character: 11 } } });
  const renamed = await connection.sendRequest(lsp.RenameRequest.type, { ...at(3, 13), newName: 'chirp' });
  assert.deepEqual(renamed.changes[game],
    [{ range: { start: { line: 1, character: 7 }, end: { line: 1, character: 11 } }, newText: 'chirp' }]);
  assert.deepEqual(renamed.changes[script],
    [{ range: { start: { line: 3, character: 12 }, end: { line: 3, character: 16 } }, newText: 'chirp' }]);

  // Malformed input on the same stream, between the client's own messages.
  server.child.stdin.write('Content-Length: nope\r\n\r\n{"jsonrpc":"2.0"}');
  const junk = '{"jsonrpc":"2.0","id":77,';
  server.child.stdin.write(`Content-Length: ${Buffer.byteLength(junk)}\r\n\r\n${junk}`);
  const wrongTypes = JSON.stringify({ jsonrpc: '2.0', id: 78, method: 'textDocument/hover',
    params: { textDocument: { uri }, position: { line: 'two', character: 0 } } });
  server.child.stdin.write(`Content-Length: ${Buffer.byteLength(wrongTypes)}\r\n\r\n${wrongTypes}`);
  const replyTo = (id) => server.sent().find((m) => m.id === id && m.error);
  await waitFor(() => replyTo(78), 'the reply to request 78');
  assert.equal(replyTo(78).error.code, lsp.ErrorCodes.InvalidParams);
  assert.equal(replyTo(null).error.code, lsp.ErrorCodes.ParseError);

  await assert.rejects(connection.sendRequest('kxls/noSuchMethod', {}),
    (e) => e.code === lsp.ErrorCodes.MethodNotFound);
  await connection.sendNotification('kxls/noSuchNotification', {});

  // Closed twice: the second close changes nothing, and the server still answers.
  await connection.sendNotification(lsp.DidCloseTextDocumentNotification.type, { textDocument: { uri: texts } });
  await connection.sendNotification(lsp.DidCloseTextDocumentNotification.type, { textDocument: { uri: texts } });
  const still = await connection.sendRequest(lsp.HoverRequest.type,
    { textDocument: { uri }, position: { line: 1, character: 10 } });
  assert.match(still.contents.value, /get_this_script_record/);

  await connection.sendRequest(lsp.ShutdownRequest.type);
  await connection.sendNotification(lsp.ExitNotification.type);
  assert.equal(await server.exited, 0);
  connection.dispose();
}

// The client goes away in the middle of a message: the server ends by itself.
async function clientGoesAway() {
  const server = start();
  server.child.stdin.write('Content-Length: 100\r\n\r\n{"jsonrpc":"2.0","id":1,');
  server.child.stdin.end();
  assert.equal(await server.exited, 1);  // no shutdown came
}

(async () => {
  let failed = 0;
  for (const [name, test] of [['session', session], ['client goes away', clientGoesAway]]) {
    try {
      await test();
      console.log(`ok: ${name}`);
    } catch (e) {
      failed += 1;
      console.log(`FAIL: ${name}: ${e.stack || e}`);
    }
  }
  console.log(`${2 - failed} passed, ${failed} failed`);
  clearTimeout(deadline);
  process.exit(failed ? 1 : 0);
})();
