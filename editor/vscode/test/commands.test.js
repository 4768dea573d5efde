'use strict';
// The commands that start the language server and the debug adapter, for Windows
// and Linux, with and without settings. The file system is a list of the files that
// exist, so that Windows paths can be checked on any machine.

const test = require('node:test');
const assert = require('node:assert/strict');
const tools = require('../src/commands');

const NO_SETTINGS = { kitFolder: '', kxlsPath: '', kxrunPath: '', winePath: '' };

const cases = [
  {
    name: 'Windows, no settings: the kit above the workspace folder',
    platform: 'win32',
    workspaceFolders: ['C:\\KRIX kit\\examples'],
    files: ['C:\\KRIX kit\\kxls.exe', 'C:\\KRIX kit\\kxrun.exe'],
    kxls: { command: 'C:\\KRIX kit\\kxls.exe', args: [], env: {}, cwd: 'C:\\KRIX kit\\examples' },
    kxrun: { command: 'C:\\KRIX kit\\kxrun.exe', args: ['--dap'], env: {}, cwd: 'C:\\KRIX kit\\examples' },
  },
  {
    name: 'Windows, no settings: the workspace before PATH, PATH by any case and with quotes',
    platform: 'win32',
    workspaceFolders: ['D:\\mods\\radar'],
    env: { Path: 'C:\\Windows;"E:\\old kit";E:\\other' },
    files: ['D:\\mods\\radar\\kxrun.exe', 'E:\\old kit\\kxrun.exe', 'E:\\old kit\\kxls.exe', 'E:\\other\\kxls.exe'],
    kxls: { command: 'E:\\old kit\\kxls.exe', args: [], env: {}, cwd: 'D:\\mods\\radar' },
    kxrun: { command: 'D:\\mods\\radar\\kxrun.exe', args: ['--dap'], env: {}, cwd: 'D:\\mods\\radar' },
  },
  {
    name: 'Windows, a kit folder relative to the workspace wins over a copy in the workspace',
    platform: 'win32',
    settings: { kitFolder: '..\\kit' },
    workspaceFolders: ['C:\\work\\mod'],
    files: ['C:\\work\\mod\\kxrun.exe', 'C:\\work\\kit\\kxrun.exe', 'C:\\work\\kit\\kxls.exe'],
    kxls: { command: 'C:\\work\\kit\\kxls.exe', args: [], env: {}, cwd: 'C:\\work\\mod' },
    kxrun: { command: 'C:\\work\\kit\\kxrun.exe', args: ['--dap'], env: {}, cwd: 'C:\\work\\mod' },
  },
  {
    name: 'Windows, each tool set by its own setting: a path and a command on PATH; Wine is never used',
    platform: 'win32',
    settings: { kxlsPath: 'kxls', kxrunPath: 'D:\\build\\kxrun.exe', winePath: 'wine' },
    files: [],
    kxls: { command: 'kxls', args: [], env: {} },
    kxrun: { command: 'D:\\build\\kxrun.exe', args: ['--dap'], env: {} },
  },
  {
    name: 'Windows, a kit folder without the tools is reported, not looked past',
    platform: 'win32',
    settings: { kitFolder: 'D:\\empty' },
    workspaceFolders: ['C:\\KRIX kit'],
    files: ['C:\\KRIX kit\\kxls.exe', 'C:\\KRIX kit\\kxrun.exe'],
    kxls: /kxls is not in the kit folder D:\\empty \(setting krix\.kitFolder\)/,
    kxrun: /kxrun\.exe is not in the kit folder D:\\empty/,
  },
  {
    name: 'Linux, no settings: the kit\'s .exe tools under Wine, quiet unless WINEDEBUG is set',
    platform: 'linux',
    workspaceFolders: ['/home/author/kit/examples'],
    files: ['/home/author/kit/kxls.exe', '/home/author/kit/kxrun.exe'],
    kxls: { command: 'wine', args: ['/home/author/kit/kxls.exe'], env: { WINEDEBUG: '-all' }, cwd: '/home/author/kit/examples' },
    kxrun: { command: 'wine', args: ['/home/author/kit/kxrun.exe', '--dap'], env: { WINEDEBUG: '-all' }, cwd: '/home/author/kit/examples' },
  },
  {
    name: 'Linux, a native kxls beside the .exe is preferred; the wine setting and the author\'s WINEDEBUG are kept',
    platform: 'linux',
    settings: { kitFolder: '/opt/krix', winePath: '/usr/lib/wine/wine' },
    env: { WINEDEBUG: 'warn+all' },
    files: ['/opt/krix/kxls', '/opt/krix/kxls.exe', '/opt/krix/kxrun.exe'],
    kxls: { command: '/opt/krix/kxls', args: [], env: {} },
    kxrun: { command: '/usr/lib/wine/wine', args: ['/opt/krix/kxrun.exe', '--dap'], env: {} },
  },
  {
    name: 'Linux, tools found on PATH; a relative tool setting is taken from the workspace',
    platform: 'linux',
    settings: { kxrunPath: '../build/tools/kxrun/KXRUN.EXE' },
    workspaceFolders: ['/src/mod'],
    env: { PATH: '/usr/bin:/opt/kit/bin' },
    files: ['/opt/kit/bin/kxls'],
    kxls: { command: '/opt/kit/bin/kxls', args: [], env: {}, cwd: '/src/mod' },
    kxrun: { command: 'wine', args: ['/src/build/tools/kxrun/KXRUN.EXE', '--dap'], env: { WINEDEBUG: '-all' }, cwd: '/src/mod' },
  },
  {
    name: 'Linux, nothing found anywhere: the message names the settings to set',
    platform: 'linux',
    workspaceFolders: ['/home/author/mod'],
    env: { PATH: '/usr/bin' },
    files: ['/home/author/mod/kxls.exe.txt'],
    kxls: /kxls was not found in the workspace, the folders above it or PATH: set krix\.kitFolder .* or krix\.kxlsPath/,
    kxrun: /kxrun\.exe was not found .* krix\.kxrunPath/,
  },
];

for (const c of cases) {
  test(c.name, () => {
    const files = new Set(c.files);
    const options = {
      settings: { ...NO_SETTINGS, ...c.settings },
      platform: c.platform,
      workspaceFolders: c.workspaceFolders || [],
      env: c.env || {},
      exists: (file) => files.has(file),
    };
    for (const [tool, start] of [['kxls', tools.languageServerCommand], ['kxrun', tools.debugAdapterCommand]]) {
      if (c[tool] instanceof RegExp) {
        assert.throws(() => start(options), (error) => {
          assert.ok(error instanceof tools.ToolNotFound);
          assert.equal(error.code, 'KRIX_TOOL_NOT_FOUND');
          assert.match(error.message, c[tool]);
          return true;
        }, tool);
      } else {
        assert.deepEqual(start(options), c[tool], tool);
      }
    }
  });
}

test('settings are read as trimmed strings; a missing or odd value counts as unset', () => {
  const values = { 'krix.kitFolder': '  C:\\kit  ', 'krix.kxlsPath': undefined, 'krix.kxrunPath': 7, 'krix.winePath': 'wine' };
  const asked = [];
  const settings = tools.readSettings((key) => { asked.push(key); return values[key]; });
  assert.deepEqual(settings, { kitFolder: 'C:\\kit', kxlsPath: '', kxrunPath: '', winePath: 'wine' });
  assert.deepEqual(asked.sort(), Object.values(tools.SETTINGS).sort());
});
