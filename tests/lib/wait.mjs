// Waiting for a condition with a deadline: a wait that can't end fails the test with what it
// waited for, instead of hanging until the runner's limit with no word about why.

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/**
 * Asks `check` (which may be async) every `every` ms until it answers something truthy, and
 * answers that; after `timeout` ms throws "timed out after N ms waiting for <what>".
 */
export async function waitUntil(check, what, { timeout = 15000, every = 20 } = {}) {
  const until = Date.now() + timeout;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > until) throw new Error(`timed out after ${timeout} ms waiting for ${what}`);
    await sleep(every);
  }
}

/** Settles as `promise` does, or throws "timed out after N ms waiting for <what>" first. */
export async function deadline(promise, what, timeout = 15000) {
  let timer;
  const late = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`timed out after ${timeout} ms waiting for ${what}`)), timeout);
  });
  try {
    return await Promise.race([promise, late]);
  } finally {
    clearTimeout(timer);
  }
}
