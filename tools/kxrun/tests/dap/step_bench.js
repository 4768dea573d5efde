// How long the debug adapter takes to answer a step: from the `next` request to the
// stopped event, over many steps, under Wine. Prints `dap_step_ms: MEDIAN (goal ...)`.
//   KXRUN_EXE=... node step_bench.js
'use strict';
const path = require('node:path');
const { DebugClient } = require('@vscode/debugadapter-testsupport');

const kSteps = 300;
const program = path.join(__dirname, 'scripts', 'steps.kxs');

async function main() {
  const dc = new DebugClient('bash', path.join(__dirname, 'adapter.sh'), 'krix', { env: process.env });
  dc.defaultTimeout = 30000;
  await dc.start();
  await dc.initializeRequest();
  const first = dc.waitForEvent('stopped');
  await Promise.all([
    dc.waitForEvent('initialized').then(() => dc.configurationDoneRequest()),
    dc.launch({ program, passes: 1, cap: 100000, stopOnEntry: true }),
  ]);
  const threadId = (await first).body.threadId;
  const times = [];
  for (let i = 0; i < kSteps; ++i) {
    const start = process.hrtime.bigint();
    await Promise.all([dc.nextRequest({ threadId }), dc.waitForEvent('stopped')]);
    times.push(Number(process.hrtime.bigint() - start) / 1e6);
  }
  await dc.disconnectRequest({});
  await dc.stop();
  times.sort((a, b) => a - b);
  const median = times[Math.floor(times.length / 2)];
  console.log(`${kSteps} steps: fastest ${times[0].toFixed(2)} ms, slowest ${times[times.length - 1].toFixed(2)} ms`);
  console.log(`dap_step_ms: ${median.toFixed(2)} (goal at most 50)`);
  if (median > 50) process.exitCode = 1;
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
