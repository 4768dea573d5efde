'use strict';
// The editor's side: starts the language server for the script languages and hands
// the debugger the runner. Which command starts what is decided in commands.js.

const vscode = require('vscode');
const { LanguageClient } = require('vscode-languageclient/node');
const tools = require('./commands');
const manifest = require('../package.json');

const DEBUG_TYPE = 'krix';
// The languages F5 runs without a launch configuration: the ones the debugger declares.
const RUNNABLE_LANGUAGES = manifest.contributes.debuggers.find((d) => d.type === DEBUG_TYPE).languages;

let client = null;
let output = null;

function toolOptions() {
  const config = vscode.workspace.getConfiguration();
  const folders = (vscode.workspace.workspaceFolders || [])
    .filter((folder) => folder.uri.scheme === 'file')
    .map((folder) => folder.uri.fsPath);
  return {
    settings: tools.readSettings((key) => config.get(key)),
    platform: process.platform,
    workspaceFolders: folders,
    env: process.env,
  };
}

async function startLanguageServer() {
  let run;
  try {
    run = tools.languageServerCommand(toolOptions());
  } catch (error) {
    if (error.code !== 'KRIX_TOOL_NOT_FOUND') throw error;
    // The grammars, snippets and the debugger work without it: say so once.
    vscode.window.showWarningMessage(error.message);
    return;
  }
  const server = {
    command: run.command,
    args: run.args,
    // The client hands this to the process as its whole environment.
    options: { cwd: run.cwd, env: { ...process.env, ...run.env } },
  };
  client = new LanguageClient('krix', 'KRIX language server', server, {
    documentSelector: tools.documentSelector(manifest.contributes.languages),
    outputChannel: output,
  });
  try {
    await client.start();
  } catch (error) {
    vscode.window.showErrorMessage(`KRIX: ${run.command} did not start: ${error.message}`);
    client = null;
  }
}

async function stopLanguageServer() {
  if (!client) return;
  const running = client;
  client = null;
  await running.stop().catch(() => {});
}

async function restartLanguageServer() {
  await stopLanguageServer();
  await startLanguageServer();
}

const adapterFactory = {
  createDebugAdapterDescriptor() {
    const run = tools.debugAdapterCommand(toolOptions());
    // The editor adds env to its own environment for the adapter.
    return new vscode.DebugAdapterExecutable(run.command, run.args, { cwd: run.cwd, env: run.env });
  },
};

// F5 in a script with no launch.json runs the script in the editor.
const configurationProvider = {
  resolveDebugConfiguration(folder, config) {
    if (config.type || config.request || config.name) return config;
    const editor = vscode.window.activeTextEditor;
    if (!editor || !RUNNABLE_LANGUAGES.includes(editor.document.languageId)) return config;
    return { type: DEBUG_TYPE, request: 'launch', name: 'Run in the stand-in game', program: '${file}' };
  },
};

async function activate(context) {
  output = vscode.window.createOutputChannel('KRIX');
  context.subscriptions.push(
    output,
    vscode.commands.registerCommand('krix.restartLanguageServer', restartLanguageServer),
    vscode.debug.registerDebugAdapterDescriptorFactory(DEBUG_TYPE, adapterFactory),
    vscode.debug.registerDebugConfigurationProvider(DEBUG_TYPE, configurationProvider),
    vscode.workspace.onDidChangeConfiguration((event) => {
      const moved = [tools.SETTINGS.kitFolder, tools.SETTINGS.kxlsPath, tools.SETTINGS.winePath]
        .some((key) => event.affectsConfiguration(key));
      if (moved) restartLanguageServer();
    }),
  );
  await startLanguageServer();
}

function deactivate() {
  return stopLanguageServer();
}

module.exports = { activate, deactivate };
