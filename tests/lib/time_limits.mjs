// Loaded before every test file (`node --import`, scripts/test.sh): gives each test and hook a
// time limit, so one that hangs fails by name and the file goes on, instead of stalling the run.
// Node 20's own --test-timeout limits a whole file and reports nothing about the test that hung;
// the runner keeps it as the last resort. A test or hook that sets its own `timeout` keeps it.
// Side effect of the wrapper: node reports a failing test's place as this file; the test's name
// and its error's stack still point at the test.
import { createRequire, syncBuiltinESMExports } from 'node:module';

const require = createRequire(import.meta.url);
const runner = require('node:test');
const LIMIT_MS = Number(process.env.QUILLBIN_TEST_LIMIT_S || 240) * 1000;

/** `test(name?, options?, fn?)` with the limit as the default of options.timeout. */
function limited(original) {
  return Object.assign(function (name, options, fn) {
    if (typeof name === 'function') [name, options, fn] = [undefined, undefined, name];
    else if (typeof name === 'object' && name !== null) [name, options, fn] = [undefined, name, options];
    else if (typeof options === 'function') [options, fn] = [undefined, options];
    return original.call(this, name, { timeout: LIMIT_MS, ...options }, fn);
  }, original);
}

/** `before(fn?, options?)` and its kin with the limit as the default of options.timeout. */
function limitedHook(original) {
  return function (fn, options) { return original.call(this, fn, { timeout: LIMIT_MS, ...options }); };
}

runner.test = runner.it = limited(runner.test);
for (const hook of ['before', 'after', 'beforeEach', 'afterEach']) runner[hook] = limitedHook(runner[hook]);
syncBuiltinESMExports();
