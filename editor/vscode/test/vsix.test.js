'use strict';
// The packed extension (KRIX_VSIX, made by editor/make_vsix.sh for the build version
// KRIX_VERSION) holds what the editor loads and needs nothing else: unpacked
// beside an editor API of our own, it activates and hands out the debug adapter.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const os = require('os');
const path = require('path');
const semver = require('semver');
const { manifest, readJson, readZip } = require('./support');

const VSIX = process.env.KRIX_VSIX;
const VERSION = process.env.KRIX_VERSION;

let entriesPromise = null;
function entries() {
  assert.ok(VSIX && VERSION, 'KRIX_VSIX and KRIX_VERSION name the package and the build version');
  if (!entriesPromise) entriesPromise = readZip(VSIX);
  return entriesPromise;
}

test('the package is named by the build version and its manifest carries it', async () => {
  assert.equal(path.basename(VSIX), `krix-script-${VERSION}.vsix`);
  const files = await entries();
  const packed = JSON.parse(files.get('extension/package.json').toString('utf8'));
  assert.ok(semver.valid(packed.version), `${packed.version} is no version the editor takes`);
  const [major, minor, patch, tweak = '0'] = VERSION.split('.');
  assert.equal(packed.version, `${major}.${minor}.${patch}-${tweak}`);
  assert.match(files.get('extension.vsixmanifest').toString('utf8'),
    new RegExp(`Id="${manifest.name}"[^>]*Version="${packed.version.replace(/\./g, '\\.')}"`));
  assert.deepEqual(packed.contributes, manifest.contributes);
});

test('the package holds the wiring, every grammar, configuration and snippet file, and nothing else of ours', async () => {
  const files = await entries();
  const named = [manifest.main, 'src/commands.js', 'README.md', 'package.json',
    ...manifest.contributes.grammars.map((g) => g.path),
    ...manifest.contributes.languages.map((l) => l.configuration),
    ...manifest.contributes.snippets.map((s) => s.path)];
  for (const file of named) {
    assert.ok(files.has(path.posix.join('extension', file)), `${file} is not in the package`);
  }
  // Tests, the lock, samples and editor settings of the repository stay out.
  const ours = new Set(named.map((file) => path.posix.join('extension', path.posix.normalize(file))));
  const extra = [...files.keys()].filter((f) => f.startsWith('extension/') &&
    !f.startsWith('extension/node_modules/') && !ours.has(f));
  assert.deepEqual(extra, []);
});

test('the package holds the production dependencies from the lock, and none of the tools', async () => {
  const files = await entries();
  const lock = readJson('package-lock.json');
  const packedModules = new Set([...files.keys()]
    .map((f) => f.match(/^extension\/((?:node_modules\/(?:@[^/]+\/)?[^/]+\/?)+)/))
    .filter(Boolean).map((m) => m[1].replace(/\/$/, '')));
  for (const [where, entry] of Object.entries(lock.packages)) {
    if (!where) continue;
    assert.equal(packedModules.has(where), !entry.dev, `${where}${entry.dev ? ' (a tool) is' : ' is not'} in the package`);
  }
});

// A stand-in for the editor's API: records what the extension registers and warns.
function fakeEditor(settings, workspace) {
  const recorded = { warnings: [], errors: [], factories: {}, commands: {} };
  const disposable = { dispose() {} };
  class DebugAdapterExecutable {
    constructor(command, args, options) { Object.assign(this, { command, args, options }); }
  }
  const api = {
    DebugAdapterExecutable,
    workspace: {
      workspaceFolders: [{ uri: { scheme: 'file', fsPath: workspace } }],
      getConfiguration: () => ({ get: (key) => settings[key] }),
      onDidChangeConfiguration: () => disposable,
    },
    window: {
      createOutputChannel: () => ({ ...disposable, appendLine() {}, append() {} }),
      showWarningMessage: (message) => recorded.warnings.push(message),
      showErrorMessage: (message) => recorded.errors.push(message),
    },
    commands: { registerCommand: (name, run) => { recorded.commands[name] = run; return disposable; } },
    debug: {
      registerDebugAdapterDescriptorFactory: (type, factory) => { recorded.factories[type] = factory; return disposable; },
      registerDebugConfigurationProvider: () => disposable,
    },
  };
  // The language client reads more of the API when it loads; any of it will do here.
  const anything = new Proxy(function anything() {}, {
    get: (target, key) => (key === Symbol.toPrimitive ? () => '' : anything),
    construct: () => anything,
    apply: () => anything,
  });
  return { recorded, module: new Proxy(api, { get: (target, key) => (key in target ? target[key] : anything) }) };
}

test('unpacked alone, the extension loads its language client, warns of a missing server and starts the adapter', async () => {
  const files = await entries();
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'krix-vsix-'));
  try {
    for (const [name, data] of files) {
      const target = path.join(root, name);
      fs.mkdirSync(path.dirname(target), { recursive: true });
      fs.writeFileSync(target, data);
    }
    // The kit folder has the runner but no language server.
    const kit = path.join(root, 'kit');
    fs.mkdirSync(kit);
    fs.writeFileSync(path.join(kit, 'kxrun.exe'), '');
    const editor = fakeEditor({ 'krix.kitFolder': kit, 'krix.winePath': 'wine' }, root);
    // Only the editor's API comes from outside the package.
    const fakeApi = path.join(root, 'node_modules', 'vscode');
    fs.mkdirSync(fakeApi, { recursive: true });
    fs.writeFileSync(path.join(fakeApi, 'index.js'), 'module.exports = global.__krixEditor;');
    global.__krixEditor = editor.module;

    const extension = require(path.join(root, 'extension', manifest.main));
    const context = { subscriptions: [] };
    await extension.activate(context);
    assert.equal(editor.recorded.warnings.length, 1);
    assert.match(editor.recorded.warnings[0], /kxls is not in the kit folder/);
    assert.ok(context.subscriptions.length > 0);
    assert.ok(editor.recorded.commands['krix.restartLanguageServer']);

    const descriptor = editor.recorded.factories[manifest.contributes.debuggers[0].type].createDebugAdapterDescriptor({});
    const runner = path.join(kit, 'kxrun.exe');
    if (process.platform === 'win32') {
      assert.deepEqual([descriptor.command, descriptor.args], [runner, ['--dap']]);
    } else {
      assert.deepEqual([descriptor.command, descriptor.args], ['wine', [runner, '--dap']]);
    }
    assert.equal(descriptor.options.cwd, root);
    await extension.deactivate();
  } finally {
    delete global.__krixEditor;
    fs.rmSync(root, { recursive: true, force: true });
  }
});
