'use strict';
// How the editor starts the authors' tools: the language server (kxls) and the
// debug adapter (kxrun.exe --dap). Everything here depends on the settings, the
// platform and the file system only, never on the editor, so that node's own test
// runner can check it for Windows and Linux alike on any machine.
//
// The authors' kit is a Windows zip. On Windows its tools run as they are; on any
// other system a `.exe` runs under Wine, and a native build of the language server
// (`kxls` without an extension, as a developer's build makes it) is preferred when
// the kit folder has one.

const nodePath = require('path');
const fs = require('fs');

// The setting keys, as package.json declares them.
const SETTINGS = Object.freeze({
  kitFolder: 'krix.kitFolder',
  kxlsPath: 'krix.kxlsPath',
  kxrunPath: 'krix.kxrunPath',
  winePath: 'krix.winePath',
});

const TOOLS = Object.freeze({
  kxls: { label: 'the language server kxls', setting: 'kxlsPath',
    files: { win32: ['kxls.exe'], other: ['kxls', 'kxls.exe'] } },
  kxrun: { label: 'the runner kxrun.exe', setting: 'kxrunPath',
    files: { win32: ['kxrun.exe'], other: ['kxrun.exe'] } },
});

// The languages the language server answers for, by the ids of package.json. The
// server tells a document's kind by its file name first, so the client sends it each
// of their files even when the editor shows one under another language (an .fxt file
// that another extension claims, a .kxs file opened as plain text).
const SERVED_LANGUAGES = Object.freeze(['krs', 'kxh', 'kxs', 'fxt']);

// The language client's document selector for the manifest's `contributes.languages`:
// each served language by its id, in a file or a new document not saved yet (which the
// server knows by its language alone), and by every file extension the manifest gives
// it. Other schemes (a file's old version in source control, say) stay out.
function documentSelector(languages) {
  const selector = [];
  for (const id of SERVED_LANGUAGES) {
    const language = languages.find((l) => l.id === id);
    if (!language) throw new Error(`KRIX: package.json declares no language ${id}`);
    selector.push({ scheme: 'file', language: id }, { scheme: 'untitled', language: id });
    for (const extension of language.extensions || []) {
      selector.push({ scheme: 'file', pattern: `**/*${extension}` });
    }
  }
  return selector;
}

class ToolNotFound extends Error {
  constructor(message) {
    super(message);
    this.name = 'ToolNotFound';
    this.code = 'KRIX_TOOL_NOT_FOUND';
  }
}

// Reads every setting through `get(key)` (the editor's configuration lookup), so
// that the rest of this module sees plain strings.
function readSettings(get) {
  const settings = {};
  for (const [name, key] of Object.entries(SETTINGS)) {
    const value = get(key);
    settings[name] = typeof value === 'string' ? value.trim() : '';
  }
  return settings;
}

function pathsOf(platform) {
  return platform === 'win32' ? nodePath.win32 : nodePath.posix;
}

function envValue(env, name) {
  // Windows environment names ignore case (`Path`), and a copied environment is a
  // plain object that no longer does.
  const key = Object.keys(env).find((k) => k.toUpperCase() === name);
  return key === undefined ? undefined : env[key];
}

// Where the tools are looked for when no kit folder is set: each workspace folder
// and the folders above it (an author opens a folder inside the unpacked kit, such
// as its examples), then the folders of PATH.
function searchFolders(platform, workspaceFolders, env) {
  const paths = pathsOf(platform);
  const folders = [];
  for (const workspace of workspaceFolders) {
    for (let dir = paths.normalize(workspace); ; dir = paths.dirname(dir)) {
      folders.push(dir);
      if (paths.dirname(dir) === dir) break;
    }
  }
  const searchPath = envValue(env, 'PATH') || '';
  for (const entry of searchPath.split(paths.delimiter)) {
    const dir = entry.replace(/^"(.*)"$/, '$1');
    if (dir) folders.push(dir);
  }
  return folders;
}

// A path given in the settings may be relative to the (first) workspace folder.
function settingPath(platform, given, workspaceFolders) {
  const paths = pathsOf(platform);
  if (paths.isAbsolute(given) || workspaceFolders.length === 0) return paths.normalize(given);
  return paths.join(workspaceFolders[0], given);
}

// The file of a tool: its own setting (a path, or a bare command name that the
// system looks up on PATH), else the kit folder's copy when a kit folder is set,
// else the first copy in the search folders.
function findTool(toolName, options) {
  const { settings, platform, workspaceFolders = [], env = {}, exists = fs.existsSync } = options;
  const tool = TOOLS[toolName];
  const paths = pathsOf(platform);
  const own = settings[tool.setting];
  if (own) {
    const bareName = !own.includes('/') && !(platform === 'win32' && own.includes('\\'));
    return bareName ? own : settingPath(platform, own, workspaceFolders);
  }
  const files = platform === 'win32' ? tool.files.win32 : tool.files.other;
  const firstIn = (folders) => {
    for (const folder of folders) {
      for (const file of files) {
        const candidate = paths.join(folder, file);
        if (exists(candidate)) return candidate;
      }
    }
    return null;
  };
  if (settings.kitFolder) {
    // A kit folder that is set is the only place looked at: finding another copy
    // elsewhere would hide a wrong setting.
    const kit = settingPath(platform, settings.kitFolder, workspaceFolders);
    const found = firstIn([kit]);
    if (found) return found;
    throw new ToolNotFound(`KRIX: ${tool.label} is not in the kit folder ${kit} ` +
      `(setting ${SETTINGS.kitFolder}): point it at the unpacked authors' kit.`);
  }
  const found = firstIn(searchFolders(platform, workspaceFolders, env));
  if (found) return found;
  throw new ToolNotFound(`KRIX: ${tool.label} was not found in the workspace, the folders ` +
    `above it or PATH: set ${SETTINGS.kitFolder} to the unpacked authors' kit, or ` +
    `${SETTINGS[tool.setting]} to the tool itself.`);
}

// {command, args, env}: env holds only what is added to the editor's environment.
function launch(file, args, options) {
  const { settings, platform, env = {} } = options;
  if (platform === 'win32' || !/\.exe$/i.test(file)) return { command: file, args, env: {} };
  // Wine's own diagnostics would land in the protocol's log or the adapter's output;
  // an author who set WINEDEBUG keeps it.
  const extra = envValue(env, 'WINEDEBUG') === undefined ? { WINEDEBUG: '-all' } : {};
  return { command: settings.winePath || 'wine', args: [file, ...args], env: extra };
}

function withFolder(run, options) {
  const { workspaceFolders = [] } = options;
  return workspaceFolders.length > 0 ? { ...run, cwd: workspaceFolders[0] } : run;
}

// The language server speaks the protocol on its standard input and output.
function languageServerCommand(options) {
  return withFolder(launch(findTool('kxls', options), [], options), options);
}

// The runner is the debug adapter when started with --dap; the launch request says
// what it runs.
function debugAdapterCommand(options) {
  return withFolder(launch(findTool('kxrun', options), ['--dap'], options), options);
}

module.exports = {
  SETTINGS,
  SERVED_LANGUAGES,
  documentSelector,
  ToolNotFound,
  readSettings,
  findTool,
  languageServerCommand,
  debugAdapterCommand,
};
