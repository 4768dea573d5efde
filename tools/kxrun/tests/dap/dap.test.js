// kxrun --dap driven by the protocol's own test client, as an editor drives it:
// breakpoints on .kxs and .krs lines, steps into and out of script functions,
// variables, hit counts and logpoints, the next pass, and the stops on holds, caps and
// contained faults.
//   KXRUN_EXE=... WINEPREFIX=... node --test dap.test.js
'use strict';
const { test } = require('node:test');
const assert = require('node:assert');
const path = require('node:path');
const { DebugClient } = require('@vscode/debugadapter-testsupport');

const scripts = path.join(__dirname, 'scripts');
const calls = path.join(scripts, 'calls.kxs');
const score = path.join(scripts, 'score.krs');
const counts = path.join(scripts, 'counts.kxs');
const spin = path.join(scripts, 'spin.kxs');
const faults = path.join(scripts, 'faults.kxs');

async function client(t) {
  const dc = new DebugClient('bash', path.join(__dirname, 'adapter.sh'), 'krix', { env: process.env });
  dc.defaultTimeout = 30000;  // Wine's start-up
  await dc.start();
  t.after(() => dc.stop());
  return dc;
}

async function top(dc, threadId) {
  const st = await dc.stackTraceRequest({ threadId });
  return st.body.stackFrames;
}

async function variables(dc, frameId, scope) {
  const scopes = await dc.scopesRequest({ frameId });
  const ref = scopes.body.scopes.find((s) => s.name === scope).variablesReference;
  const vars = await dc.variablesRequest({ variablesReference: ref });
  return { ref, values: Object.fromEntries(vars.body.variables.map((v) => [v.name, v.value])) };
}

async function evaluate(dc, frameId, expression) {
  return (await dc.evaluateRequest({ expression, frameId, context: 'watch' })).body.result;
}

// Launches with the breakpoints given, and waits for the first stop.
async function launchTo(dc, args, breakpoints, filters) {
  const stopped = dc.waitForEvent('stopped');
  await Promise.all([
    dc.waitForEvent('initialized').then(async () => {
      for (const [file, lines] of breakpoints)
        await dc.setBreakpointsRequest({ source: { path: file }, breakpoints: lines });
      if (filters) await dc.setExceptionBreakpointsRequest({ filters });
      await dc.configurationDoneRequest();
    }),
    dc.launch(args),
  ]);
  return (await stopped).body;
}

test('a .kxs breakpoint, into a function and out, variables, a hold every pass', async (t) => {
  const dc = await client(t);
  const init = await dc.initializeRequest();
  const filters = init.body.exceptionBreakpointFilters.map((f) => f.filter);
  assert.deepStrictEqual(filters, ['hold', 'fault', 'cap', 'crash']);

  const stop = await launchTo(dc, { program: calls, passes: 3 }, [[calls, [{ line: 7 }]]]);
  assert.strictEqual(stop.reason, 'breakpoint');
  const thread = stop.threadId;
  let frames = await top(dc, thread);
  assert.strictEqual(frames[0].line, 7);
  assert.strictEqual(frames[0].source.path, calls);

  await Promise.all([dc.stepInRequest({ threadId: thread }), dc.assertStoppedLocation('step', { line: 12 })]);
  frames = await top(dc, thread);
  assert.deepStrictEqual(frames.map((f) => f.line), [12, 7]);  // the function, and its call
  const locals = await variables(dc, frames[0].id, 'Locals');
  assert.strictEqual(locals.values['l:0'], '5');  // the argument
  assert.strictEqual((await variables(dc, frames[1].id, 'Locals')).values['l:0'], '5');  // the caller's, saved
  assert.strictEqual(await evaluate(dc, frames[0].id, 'l:0 * 3 + 1'), '16');
  await assert.rejects(dc.evaluateRequest({ expression: 'l:0 / 0', frameId: frames[0].id }), /division by zero/);

  // The function doubles what it is given: 6 now, so the caller gets 12.
  const set = await dc.setVariableRequest({ variablesReference: locals.ref, name: 'l:0', value: '3 * 2' });
  assert.strictEqual(set.body.value, '6');
  await Promise.all([dc.stepOutRequest({ threadId: thread }), dc.assertStoppedLocation('step', { line: 8 })]);
  frames = await top(dc, thread);
  assert.strictEqual(frames.length, 1);
  assert.strictEqual(await evaluate(dc, frames[0].id, 'l:1'), '12');

  // After its wait, the opcode with no command holds the script, and does again in
  // the next pass.
  for (const pass of [2, 3]) {
    const [, held] = await Promise.all([dc.continueRequest({ threadId: thread }), dc.waitForEvent('stopped')]);
    assert.strictEqual(held.body.reason, 'exception');
    assert.strictEqual(held.body.description, 'held: an opcode with no command (1600)');
    frames = await top(dc, thread);
    assert.strictEqual(frames[0].line, 10);
    assert.strictEqual(await evaluate(dc, frames[0].id, 'pass'), String(pass));
  }
  await Promise.all([dc.continueRequest({ threadId: thread }), dc.waitForEvent('terminated')]);
});

test('a .krs breakpoint, its names, into the function and out', async (t) => {
  const dc = await client(t);
  await dc.initializeRequest();
  const stop = await launchTo(dc, { program: score, passes: 2 }, [[score, [{ line: 9 }]]]);
  const thread = stop.threadId;
  let frames = await top(dc, thread);
  assert.strictEqual(frames[0].line, 9);
  assert.strictEqual((await variables(dc, frames[0].id, 'Locals')).values.points, '4');
  assert.strictEqual((await variables(dc, frames[0].id, 'Globals')).values.total, '0');

  await Promise.all([dc.stepInRequest({ threadId: thread }), dc.assertStoppedLocation('step', { line: 5 })]);
  frames = await top(dc, thread);
  assert.match(frames[0].name, /^triple /);
  assert.deepStrictEqual(frames.map((f) => f.line), [5, 9]);
  assert.strictEqual(await evaluate(dc, frames[0].id, 'n'), '4');
  assert.strictEqual(await evaluate(dc, frames[0].id, 'n * 3 == 12'), '1');
  await assert.rejects(dc.evaluateRequest({ expression: 'points', frameId: frames[0].id }), /no such variable/);

  await Promise.all([dc.stepOutRequest({ threadId: thread }), dc.waitForEvent('stopped')]);
  frames = await top(dc, thread);
  assert.strictEqual(frames.length, 1);
  assert.strictEqual(frames[0].line, 10);  // the call's results are written by the call itself
  // Over the wait: the line after it, in the next pass.
  await Promise.all([dc.nextRequest({ threadId: thread }), dc.assertStoppedLocation('step', { line: 11 })]);
  assert.strictEqual(await evaluate(dc, (await top(dc, thread))[0].id, 'pass'), '2');
  await Promise.all([dc.continueRequest({ threadId: thread }), dc.waitForEvent('terminated')]);
  assert.strictEqual(await evaluate(dc, undefined, 'g:0'), '13');
});

test('a hit count, a logpoint, and the start of the next pass', async (t) => {
  const dc = await client(t);
  await dc.initializeRequest();
  const logged = [];
  dc.on('output', (e) => {
    if (e.body.category === 'console' && e.body.output.startsWith('after ')) logged.push(e.body.output.trim());
  });
  const stop = await launchTo(dc, { program: counts, passes: 6 },
    [[counts, [{ line: 6, hitCondition: '== 3' }, { line: 7, logMessage: 'after {g:4}, pass {pass}' }]]]);
  assert.strictEqual(stop.reason, 'breakpoint');
  let frames = await top(dc, stop.threadId);
  assert.strictEqual(await evaluate(dc, frames[0].id, 'g:4'), '2');  // before the third add
  assert.strictEqual(await evaluate(dc, frames[0].id, 'pass'), '3');
  assert.deepStrictEqual(logged, ['after 1, pass 1', 'after 2, pass 2']);

  await Promise.all([dc.customRequest('krix/nextPass'), dc.waitForEvent('stopped')]);
  frames = await top(dc, stop.threadId);
  assert.strictEqual(await evaluate(dc, frames[0].id, 'pass'), '4');
  assert.strictEqual(frames[0].line, 8);  // the script goes on after its wait
  await Promise.all([dc.continueRequest({ threadId: stop.threadId }), dc.waitForEvent('terminated')]);
  assert.deepStrictEqual(logged.slice(2), ['after 3, pass 3', 'after 4, pass 4', 'after 5, pass 5', 'after 6, pass 6']);
});

test('the exception filters choose what stops: here the cap and not the hold', async (t) => {
  const dc = await client(t);
  await dc.initializeRequest();
  const stop = await launchTo(dc, { program: [calls, spin], passes: 1, cap: 300 }, [], ['cap']);
  assert.strictEqual(stop.reason, 'exception');
  assert.strictEqual(stop.description, 'a visit hit the command cap (300 commands without a wait)');
  const info = await dc.exceptionInfoRequest({ threadId: stop.threadId });
  assert.strictEqual(info.body.exceptionId, 'cap');
  const frames = await top(dc, stop.threadId);
  assert.strictEqual(frames[0].source.path, spin);
  await Promise.all([dc.continueRequest({ threadId: stop.threadId }), dc.waitForEvent('terminated')]);
});

// KRIX's debug channel tells a place's fault once per load; the debugger stops at every
// one: the same read in both passes, and a call refused at another address each pass.
test('a contained fault stops every time, at the same place in each pass', async (t) => {
  const dc = await client(t);
  await dc.initializeRequest();
  const told = [];
  dc.on('output', (e) => {
    if (e.body.category === 'stderr') told.push(e.body.output.trim());
  });
  const read = 'fault contained: memory at the address cannot be reached (16)';
  let stop = await launchTo(dc, { program: faults, passes: 2 }, [], ['fault']);
  for (const pass of [1, 2]) {
    const refused = `call refused: the address is not code that can run (0x0000000${pass})`;
    for (const description of [read, refused]) {
      assert.strictEqual(stop.reason, 'exception');
      assert.strictEqual(stop.description, description, `pass ${pass}`);
      const info = await dc.exceptionInfoRequest({ threadId: stop.threadId });
      assert.strictEqual(info.body.exceptionId, 'fault');
      assert.strictEqual(info.body.description, description);
      assert.strictEqual(await evaluate(dc, (await top(dc, stop.threadId))[0].id, 'pass'), String(pass));
      if (pass === 2 && description === refused) break;
      const [, next] = await Promise.all([dc.continueRequest({ threadId: stop.threadId }), dc.waitForEvent('stopped')]);
      stop = next.body;
    }
  }
  await Promise.all([dc.continueRequest({ threadId: stop.threadId }), dc.waitForEvent('terminated')]);
  // Each told with the line of the command that faulted.
  const places = told.map((l) => l.replace(/^faults\.kx \+\d+ \(.*:(\d+)\): .*$/, '$1'));
  assert.deepStrictEqual(places, ['7', '9', '7', '9']);
});
