'use strict';
// The extension as the authors' kit carries it (KRIX_KIT, the unpacked zip of the
// build version KRIX_VERSION): the resolution inside the packed extension finds the
// kit's own tools, whether the kit folder is set or the author opened a folder inside
// the kit, on Linux and on Windows, and what it finds starts.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { readZip, startServer, talkToServer } = require('./support');

const KIT = process.env.KRIX_KIT;
const VERSION = process.env.KRIX_VERSION;
const NO_SETTINGS = { kitFolder: '', kxlsPath: '', kxrunPath: '', winePath: '' };

// The packed commands.js, unpacked once for all the tests.
let packed = null;
async function packedCommands() {
  assert.ok(KIT && VERSION, 'KRIX_KIT and KRIX_VERSION name the unpacked kit and the build version');
  if (packed) return packed;
  const files = await readZip(path.join(KIT, `krix-script-${VERSION}.vsix`));
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'krix-kit-'));
  for (const [name, data] of files) {
    if (!name.startsWith('extension/src/')) continue;
    fs.mkdirSync(path.dirname(path.join(root, name)), { recursive: true });
    fs.writeFileSync(path.join(root, name), data);
  }
  packed = require(path.join(root, 'extension/src/commands.js'));
  return packed;
}

// The kit unpacked at C:\KRIX kit on Windows is this folder's files under those names.
const WINDOWS_KIT = 'C:\\KRIX kit';
function existsOnWindows(file) {
  if (!file.toLowerCase().startsWith(`${WINDOWS_KIT.toLowerCase()}\\`)) return false;
  return fs.existsSync(path.join(KIT, ...file.slice(WINDOWS_KIT.length + 1).split('\\')));
}

const cases = [
  { name: 'Linux, the kit folder set', platform: 'linux', settings: { kitFolder: '<kit>' }, workspaceFolders: ['/home/author/mod'] },
  { name: 'Linux, a folder inside the kit opened, no settings', platform: 'linux', workspaceFolders: ['<kit>/examples'] },
  { name: 'Windows, the kit folder set', platform: 'win32', settings: { kitFolder: WINDOWS_KIT }, workspaceFolders: ['D:\\mod'] },
  { name: 'Windows, a folder inside the kit opened, no settings', platform: 'win32', workspaceFolders: [`${WINDOWS_KIT}\\examples`] },
];

for (const c of cases) {
  test(`${c.name}: the kit's kxls.exe and kxrun.exe`, async () => {
    const commands = await packedCommands();
    const windows = c.platform === 'win32';
    const kit = windows ? WINDOWS_KIT : KIT;
    const fill = (value) => value.replace('<kit>', KIT);
    const settings = Object.fromEntries(Object.entries({ ...NO_SETTINGS, ...c.settings }).map(([k, v]) => [k, fill(v)]));
    const options = {
      settings, platform: c.platform, workspaceFolders: c.workspaceFolders.map(fill),
      env: { PATH: windows ? 'C:\\Windows' : '/usr/bin' },
      exists: windows ? existsOnWindows : fs.existsSync,
    };
    const join = windows ? path.win32.join : path.posix.join;
    for (const [start, file, args] of [[commands.languageServerCommand, 'kxls.exe', []],
      [commands.debugAdapterCommand, 'kxrun.exe', ['--dap']]]) {
      const run = start(options);
      const expected = windows ? [join(kit, file), args] : ['wine', [join(kit, file), ...args]];
      assert.deepEqual([run.command, run.args], expected, file);
    }
  });
}

test('the language server that the kit folder gives starts and answers under Wine', { skip: process.platform === 'win32' }, async () => {
  const commands = await packedCommands();
  const run = commands.languageServerCommand({
    settings: { ...NO_SETTINGS, kitFolder: KIT }, platform: process.platform, workspaceFolders: [KIT], env: process.env,
  });
  const server = startServer(run.command, run.args, { cwd: run.cwd, env: { ...process.env, ...run.env } });
  await talkToServer(server, async (connection) => {
    const reply = await connection.sendRequest('initialize', { processId: process.pid, rootUri: null, capabilities: {} });
    assert.equal(reply.serverInfo.name, 'kxls');
  });
});
