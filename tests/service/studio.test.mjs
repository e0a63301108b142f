// The Studio on the service through HTTP: edits made by the person's own agent (waiting, taken,
// steps, a draft, a stop, a time-out), drafts seen only by their owner until kept, history and
// going back, the refusals, and the service's AI against a stand-in chat-completions endpoint.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer } from '../lib/server.mjs';
import { makeClient } from '../lib/client.mjs';
import { cartridgeZip } from '../lib/packages.mjs';
import { startChatStandIn, chatAnswer } from '../lib/chat_standin.mjs';
import { tempDir } from '../lib/tmp.mjs';

let srv;
// The agent's wait stays at its default here, so a loaded machine (or a sanitized build) never
// fails an edit the test is about to take; the one test of the wait has a service of its own.
before(async () => { srv = await startServer({ web: false }); });
after(() => srv?.stop());

/** A person's device with one cloud cartridge at version 1 ("first"); with `agent`, a linked agent. */
async function person(service, { agent = false } = {}) {
  const owner = await makeClient(service.url);
  const cart = (await owner.call('POST', '/v1/cartridges', { name: 'Counter' })).body;
  assert.equal((await owner.call('POST', `/v1/cartridges/${cart.id}/versions`, cartridgeZip('first'))).status, 201);
  if (!agent) return { owner, cart };
  const bot = await makeClient(service.url);
  const link = (await owner.call('POST', '/v1/links')).body;
  const claim = await bot.call('POST', '/v1/links/claim', { code: link.code, role: 'agent', device_name: 'Claude Code' });
  assert.equal((await owner.call('POST', `/v1/links/${claim.body.id}/approve`)).status, 200);
  return { owner, cart, bot };
}

const ask = (c, id, body) => c.call('POST', `/v1/cartridges/${id}/edits`, body);
const edit = async (c, id, e) => (await c.call('GET', `/v1/cartridges/${id}/edits/${e}`)).body;
async function fileOf(client, id, version, path = 'index.html', service = srv) {
  const opened = await client.call('POST', `/v1/cartridges/${id}/open`, version ? { version } : {});
  assert.equal(opened.status, 200, JSON.stringify(opened.body));
  return (await fetch(new URL(opened.body.path.replace('index.html', path), service.url))).text();
}
/** Polls the edit until `pred` holds; fails with the last record after the deadline. */
async function waitEdit(c, id, e, pred, ms = 15000) {
  const end = Date.now() + ms;
  let last;
  while (Date.now() < end) {
    last = await edit(c, id, e);
    if (pred(last)) return last;
    await new Promise((r) => setTimeout(r, 100));
  }
  assert.fail(`edit never got there: ${JSON.stringify(last)}`);
}
const page = (marker) => ({ path: 'index.html', content: `<!doctype html><p>${marker}</p>` });

test('the own agent takes a waiting edit, reports steps and answers with a draft only its owner sees until kept', async () => {
  const { owner, cart, bot } = await person(srv, { agent: true });
  const stranger = await makeClient(srv.url);

  const made = await ask(owner, cart.id, { prompt: 'Make the buttons bigger', brain: 'agent' });
  assert.equal(made.status, 201, JSON.stringify(made.body));
  assert.equal(made.body.status, 'waiting_for_agent');
  const busy = await ask(owner, cart.id, { prompt: 'Something else', brain: 'agent' });
  assert.equal(busy.status, 409);
  assert.equal(busy.body.error, 'busy');
  // Only an agent takes edits, and only its own person's.
  assert.equal((await owner.call('POST', '/v1/agent/edits/next')).body.error, 'agents_only');
  const other = await person(srv, { agent: true });
  assert.equal((await other.bot.call('POST', '/v1/agent/edits/next')).body.edit, null);

  const taken = (await bot.call('POST', '/v1/agent/edits/next')).body.edit;
  assert.equal(taken.id, made.body.id);
  assert.equal(taken.status, 'working');
  assert.equal(taken.cartridge_name, 'Counter');
  assert.equal(taken.base_version, 1);
  assert.equal((await bot.call('POST', '/v1/agent/edits/next')).body.edit, null, 'taken once');
  const files = (await bot.call('GET', `/v1/cartridges/${cart.id}/files?version=1`)).body.files;
  assert.match(files.find((f) => f.path === 'index.html').content, /first/);

  for (const step of ['Reading index.html', 'Making the buttons bigger']) {
    assert.equal((await bot.call('POST', `/v1/cartridges/${cart.id}/edits/${taken.id}/steps`, { step })).status, 200);
  }
  assert.deepEqual((await edit(owner, cart.id, taken.id)).log, ['Reading index.html', 'Making the buttons bigger']);
  // Another device of the person can't answer for the agent.
  assert.equal((await owner.call('POST', `/v1/cartridges/${cart.id}/edits/${taken.id}/draft`, { summary: 'x', files: [page('x')] })).status, 403);

  const draft = await bot.call('POST', `/v1/cartridges/${cart.id}/edits/${taken.id}/draft`, { summary: 'Bigger buttons', files: [page('second')] });
  assert.equal(draft.status, 201, JSON.stringify(draft.body));
  assert.equal(draft.body.draft_version, 2);
  const ready = await edit(owner, cart.id, taken.id);
  assert.equal(ready.status, 'draft_ready');
  assert.equal(ready.summary, 'Bigger buttons');
  assert.equal(ready.draft_version, 2);

  // The draft opens for its owner at its version; the shelf and a copy still have version 1.
  assert.match(await fileOf(owner, cart.id, 2), /second/);
  assert.match(await fileOf(owner, cart.id, 2, 'blank.js'), /blank/, 'files not named stay');
  assert.equal((await owner.call('GET', '/v1/cartridges')).body.cartridges[0].version, 1);
  const copy1 = (await stranger.call('POST', `/v1/cartridges/${cart.id}/copy`)).body;
  assert.match(await fileOf(stranger, copy1.id), /first/);

  // A change built on the draft; the earlier draft is replaced.
  const next = await ask(owner, cart.id, { prompt: 'And a dark theme', brain: 'agent', on_draft: 2 });
  assert.equal(next.body.base_version, 2);
  const t2 = (await bot.call('POST', '/v1/agent/edits/next')).body.edit;
  assert.equal((await bot.call('POST', `/v1/cartridges/${cart.id}/edits/${t2.id}/draft`, { summary: 'Dark', files: [{ path: 'style.css', content: 'body{}' }] })).body.draft_version, 3);
  const thread = (await owner.call('GET', `/v1/cartridges/${cart.id}/edits`)).body;
  assert.deepEqual(thread.edits.map((e) => e.status), ['replaced', 'draft_ready']);
  assert.deepEqual(thread.ai, { available: false, free_left: 3, credits: 0 });
  assert.match(await fileOf(owner, cart.id, 3, 'style.css'), /body/);
  assert.match(await fileOf(owner, cart.id, 3), /second/);

  // Keep 3: everyone gets it, copies too; draft 2, which it replaced, is settled with it and
  // can no longer be opened. History and going back.
  assert.equal((await owner.call('POST', `/v1/cartridges/${cart.id}/versions/3/keep`)).status, 200);
  assert.equal((await owner.call('POST', `/v1/cartridges/${cart.id}/versions/3/keep`)).body.error, 'no_such_draft');
  assert.equal((await owner.call('POST', `/v1/cartridges/${cart.id}/versions/2/discard`)).body.error, 'no_such_draft');
  assert.equal((await owner.call('POST', `/v1/cartridges/${cart.id}/open`, { version: 2 })).body.error, 'no_such_version');
  assert.deepEqual((await owner.call('GET', `/v1/cartridges/${cart.id}/edits`)).body.edits.map((e) => e.status), ['replaced', 'kept']);
  const copy3 = (await stranger.call('POST', `/v1/cartridges/${cart.id}/copy`)).body;
  assert.match(await fileOf(stranger, copy3.id, 0, 'style.css'), /body/);
  let history = (await owner.call('GET', `/v1/cartridges/${cart.id}/history`)).body;
  assert.equal(history.current, 3);
  assert.deepEqual(history.versions.map((v) => [v.version, v.draft, v.summary]), [[3, false, 'Dark'], [1, false, '']]);
  for (const version of [2, 7, 0, 'x']) {
    assert.equal((await owner.call('POST', `/v1/cartridges/${cart.id}/restore`, { version })).status, 404, `${version}`);
  }
  assert.equal((await owner.call('POST', `/v1/cartridges/${cart.id}/restore`, { version: 1 })).status, 200);
  history = (await owner.call('GET', `/v1/cartridges/${cart.id}/history`)).body;
  assert.equal(history.current, 1);
  assert.deepEqual(history.versions.map((v) => v.version), [3, 1], 'newer versions stay');
  assert.match(await fileOf(owner, cart.id), /first/);
  // Nobody else reaches any of it.
  for (const [method, path, body] of [
    ['GET', `/v1/cartridges/${cart.id}/edits`], ['GET', `/v1/cartridges/${cart.id}/history`],
    ['GET', `/v1/cartridges/${cart.id}/files`], ['POST', `/v1/cartridges/${cart.id}/restore`, { version: 3 }],
    ['GET', `/v1/cartridges/${cart.id}/edits/${t2.id}`], ['POST', `/v1/cartridges/${cart.id}/edits`, { prompt: 'hello', brain: 'agent' }],
  ]) {
    assert.equal((await stranger.call(method, path, body)).status, 404, `${method} ${path}`);
  }
});

test('a stopped edit takes nothing more from the agent; a broken draft is refused; nobody taking it, or a silent agent, fails it in time', async (t) => {
  const { owner, cart, bot } = await person(srv, { agent: true });
  const made = (await ask(owner, cart.id, { prompt: 'Add a chart', brain: 'agent' })).body;
  const taken = (await bot.call('POST', '/v1/agent/edits/next')).body.edit;
  const bad = [
    [{ summary: 'gone', files: [{ path: 'index.html', delete: true }] }, 'no_index'],
    [{ summary: 'up', files: [{ path: '../evil.js', content: 'x' }] }, 'bad_files'],
    [{ summary: 'bin', files: [{ path: 'a.png', base64: '***' }] }, 'bad_files'],
    [{ summary: 'none', files: [] }, 'bad_files'],
    [{ files: [page('x')] }, 'bad_summary'],
  ];
  for (const [body, code] of bad) {
    const r = await bot.call('POST', `/v1/cartridges/${cart.id}/edits/${taken.id}/draft`, body);
    assert.equal(r.status, 400, JSON.stringify(body));
    assert.equal(r.body.error, code, JSON.stringify(r.body));
  }
  assert.equal((await edit(owner, cart.id, made.id)).status, 'working', 'a refused draft changes nothing');
  assert.equal((await owner.call('POST', `/v1/cartridges/${cart.id}/edits/${made.id}/stop`)).status, 200);
  assert.equal((await owner.call('POST', `/v1/cartridges/${cart.id}/edits/${made.id}/stop`)).status, 200, 'again is fine');
  const late = await bot.call('POST', `/v1/cartridges/${cart.id}/edits/${taken.id}/draft`, { summary: 'x', files: [page('late')] });
  assert.equal(late.status, 409);
  assert.equal(late.body.error, 'not_working');
  assert.equal((await edit(owner, cart.id, made.id)).status, 'stopped');
  assert.deepEqual((await owner.call('GET', `/v1/cartridges/${cart.id}/history`)).body.versions.map((v) => v.version), [1]);

  // The agent may also give up with a reason.
  const second = (await ask(owner, cart.id, { prompt: 'Add sounds', brain: 'agent' })).body;
  await bot.call('POST', '/v1/agent/edits/next');
  assert.equal((await bot.call('POST', `/v1/cartridges/${cart.id}/edits/${second.id}/fail`, { error: 'No audio here.' })).status, 200);
  assert.deepEqual(await edit(owner, cart.id, second.id).then((e) => [e.status, e.error]), ['failed', 'No audio here.']);

  // A service that waits 2 s for an agent: an edit nobody takes fails with a clear error.
  const hasty = await startServer({ web: false, args: ['--agent-wait', '2'] });
  t.after(() => hasty.stop());
  const idle = await person(hasty, { agent: true });
  const waiting = (await ask(idle.owner, idle.cart.id, { prompt: 'Remind me daily', brain: 'agent' })).body;
  const failed = await waitEdit(idle.owner, idle.cart.id, waiting.id, (e) => e.status !== 'waiting_for_agent');
  assert.equal(failed.status, 'failed');
  assert.match(failed.error, /didn't pick this up in time/);

  // An agent that took an edit and then stayed silent past the wait can't answer it late, though
  // nobody looked at the edit meanwhile and the hourly sweep hasn't run.
  const slow = (await ask(idle.owner, idle.cart.id, { prompt: 'Count backwards', brain: 'agent' })).body;
  assert.equal((await idle.bot.call('POST', '/v1/agent/edits/next')).body.edit.id, slow.id);
  await new Promise((r) => setTimeout(r, 2500));
  for (const [what, body] of [['steps', { step: 'Still here' }], ['draft', { summary: 'Late', files: [page('late')] }]]) {
    const late = await idle.bot.call('POST', `/v1/cartridges/${idle.cart.id}/edits/${slow.id}/${what}`, body);
    assert.deepEqual([late.status, late.body.error], [409, 'not_working'], what);
  }
  const silent = await edit(idle.owner, idle.cart.id, slow.id);
  assert.equal(silent.status, 'failed');
  assert.match(silent.error, /stopped answering/);
  assert.deepEqual((await idle.owner.call('GET', `/v1/cartridges/${idle.cart.id}/history`)).body.versions.map((v) => v.version), [1]);
});

test("a draft's icon is its owner's until the draft is kept; published icons stay public", async () => {
  const { owner, cart, bot } = await person(srv, { agent: true });
  const icon = (n) => fetch(`${srv.url}/icons/${cart.id}/${n}.svg`);
  const made = (await ask(owner, cart.id, { prompt: 'A red icon', brain: 'agent' })).body;
  await bot.call('POST', '/v1/agent/edits/next');
  const secret = '<svg xmlns="http://www.w3.org/2000/svg"><text>unreleased-plan</text></svg>';
  const draft = await bot.call('POST', `/v1/cartridges/${cart.id}/edits/${made.id}/draft`, { summary: 'Red icon', files: [{ path: 'icon.svg', content: secret }] });
  assert.equal(draft.body.draft_version, 2);

  const hidden = await icon(2);
  assert.equal(hidden.status, 404);
  assert.doesNotMatch(await hidden.text(), /unreleased-plan/);
  assert.equal((await icon(1)).status, 200, 'the published version stays public');
  assert.match(await fileOf(owner, cart.id, 2, 'icon.svg'), /unreleased-plan/, 'its owner sees it through the signed path');

  assert.equal((await owner.call('POST', `/v1/cartridges/${cart.id}/versions/2/keep`)).status, 200);
  assert.match(await (await icon(2)).text(), /unreleased-plan/);
  assert.equal((await icon(1)).status, 200);
});

test('requests the service refuses', async () => {
  const { owner, cart } = await person(srv);
  const cases = [
    [{ prompt: 'ab', brain: 'agent' }, 400, 'bad_prompt'],
    [{ prompt: '   ab   ', brain: 'agent' }, 400, 'bad_prompt'],
    [{ prompt: 'x'.repeat(2001), brain: 'agent' }, 400, 'bad_prompt'],
    [{ prompt: 'Bigger', brain: 'robot' }, 400, 'bad_brain'],
    [{ prompt: 'Bigger', brain: 'agent', on_draft: 1 }, 409, 'no_such_draft'],
    [{ prompt: 'Bigger', brain: 'agent' }, 409, 'no_agent'],
    [{ prompt: 'Bigger', brain: 'ai' }, 409, 'ai_soon'],
  ];
  for (const [body, status, code] of cases) {
    const r = await ask(owner, cart.id, body);
    assert.equal(r.status, status, JSON.stringify(body));
    assert.equal(r.body.error, code, JSON.stringify(body));
    assert.ok(r.body.message.length > 10);
  }
  assert.equal((await owner.call('GET', '/v1/me')).body.ai.available, false);
  assert.deepEqual((await owner.call('GET', `/v1/cartridges/${cart.id}/edits`)).body.edits, []);
});

test("the service's AI: a good answer becomes a draft; malformed, breaking and slow ones fail; free changes run out", async (t) => {
  const chat = await startChatStandIn();
  const ai = await startServer({
    web: false, env: { QB_TEST_AI_KEY: 'sk-test-123' },
    args: ['--ai-endpoint', chat.url, '--ai-model', 'stand-in-1', '--ai-key-env', 'QB_TEST_AI_KEY', '--ai-timeout', '2', '--ai-free-changes', '2'],
  });
  t.after(async () => { await ai.stop(); await chat.close(); });
  const { owner, cart } = await person(ai);
  assert.deepEqual((await owner.call('GET', '/v1/me')).body.ai, { available: true, free_left: 2, credits: 0 });

  async function run(prompt, reply) {
    chat.reply(reply);
    const made = await ask(owner, cart.id, { prompt, brain: 'ai' });
    assert.equal(made.status, 201, JSON.stringify(made.body));
    assert.equal(made.body.status, 'queued');
    return waitEdit(owner, cart.id, made.body.id, (e) => !['queued', 'working'].includes(e.status));
  }

  const good = await run('Make the buttons bigger', () => chatAnswer({ summary: 'Bigger buttons', files: [page('by the AI')] }));
  assert.equal(good.status, 'draft_ready', JSON.stringify(good));
  assert.equal(good.summary, 'Bigger buttons');
  assert.ok(good.log.length >= 1);
  assert.match(await fileOf(owner, cart.id, good.draft_version, 'index.html', ai), /by the AI/);
  const sent = chat.requests[0];
  assert.equal(sent.headers.authorization, 'Bearer sk-test-123');
  assert.equal(sent.body.model, 'stand-in-1');
  assert.deepEqual(sent.body.messages.map((m) => m.role), ['system', 'user']);
  const asked = JSON.parse(sent.body.messages[1].content);
  assert.equal(asked.request, 'Make the buttons bigger');
  assert.match(asked.files.find((f) => f.path === 'index.html').content, /first/);
  assert.equal((await owner.call('GET', '/v1/me')).body.ai.free_left, 1);

  const failures = [
    ['malformed', () => chatAnswer('Sure! Here are the files: ...'), /expected form/],
    ['no choices', () => ({ status: 200, body: { choices: [] } }), /expected form/],
    ['breaking', () => chatAnswer({ summary: 'Gone', files: [{ path: 'index.html', delete: true }] }), /would have broken the cartridge.*index\.html/],
    ['escaping', () => chatAnswer({ summary: 'Up', files: [{ path: '/etc/passwd', content: 'x' }] }), /would have broken/],
    ['refused', () => ({ status: 429, body: { error: { message: 'rate limited' } } }), /status 429/],
    ['slow', () => new Promise((r) => setTimeout(() => r(chatAnswer({ summary: 'late', files: [page('late')] })), 4000)), /took too long/],
    ['huge', () => chatAnswer({ summary: 'big', files: [page('x'.repeat(3 * 1024 * 1024))] }), /more than this service accepts/],
  ];
  for (const [name, reply, error] of failures) {
    const e = await run(`Change: ${name}`, reply);
    assert.equal(e.status, 'failed', name);
    assert.match(e.error, error, name);
  }
  assert.equal((await owner.call('GET', '/v1/me')).body.ai.free_left, 1, 'failures cost nothing');
  assert.deepEqual((await owner.call('GET', `/v1/cartridges/${cart.id}/history`)).body.versions.map((v) => v.version), [2, 1]);

  const last = await run('Add a dark theme', () => chatAnswer({ summary: 'Dark', files: [{ path: 'style.css', content: 'body{}' }] }));
  assert.equal(last.status, 'draft_ready');
  const out = await ask(owner, cart.id, { prompt: 'One more', brain: 'ai' });
  assert.equal(out.status, 402);
  assert.equal(out.body.error, 'needs_credits');
  assert.deepEqual((await owner.call('GET', `/v1/cartridges/${cart.id}/edits`)).body.ai, { available: true, free_left: 0, credits: 0 });
});

test("a change the service's AI was making when the service stopped is made after the restart", async (t) => {
  const chat = await startChatStandIn();
  // Without ending the call on SIGTERM the stop would wait out this hour and the test's time limit.
  const args = ['--ai-endpoint', chat.url, '--ai-model', 'stand-in', '--ai-timeout', '3600'];
  const folder = tempDir('qb-studio-');
  const data = folder.dir;
  let ai = await startServer({ web: false, data, args });
  t.after(async () => { await ai.stop(); await chat.close(); folder.cleanup(); });
  const { owner, cart } = await person(ai);
  chat.reply(() => new Promise(() => {}));  // never answers
  const made = (await ask(owner, cart.id, { prompt: 'Make the buttons bigger', brain: 'ai' })).body;
  const end = Date.now() + 10000;
  while (chat.requests.length === 0) {
    assert.ok(Date.now() < end, 'the AI was never called');
    await new Promise((r) => setTimeout(r, 50));
  }
  await ai.stop();  // SIGTERM ends the call under way at once instead of waiting it out
  chat.reply(() => chatAnswer({ summary: 'Bigger', files: [page('after the restart')] }));
  ai = await startServer({ web: false, data, args });
  const again = await makeClient(ai.url, { identity: owner.identity });
  const done = await waitEdit(again, cart.id, made.id, (e) => e.status === 'draft_ready');
  assert.equal(done.draft_version, 2);
});

test("a development service without a checkout's page names no agent tool", async () => {
  const r = await fetch(`${srv.url}/dev/agent-tool`);
  assert.equal(r.status, 404);
  assert.equal((await r.json()).error, 'no_agent_tool');
});
