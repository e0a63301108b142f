// The agent tool end to end: the MCP client of the same SDK starts quillbin-mcp over stdio
// against the real service, links it as an agent (approved by the person's device), makes a
// cartridge, and takes a change the person asked for through to a draft.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { startServer } from '../../tests/lib/server.mjs';
import { makeClient } from '../../tests/lib/client.mjs';
import { tempDir } from '../../tests/lib/tmp.mjs';

const TOOL = fileURLToPath(new URL('../index.mjs', import.meta.url));
let srv, tmp;
before(async () => { srv = await startServer({ web: false }); tmp = tempDir('qb-mcp-'); });
after(async () => { await srv?.stop(); tmp?.cleanup(); });

/** The tool started as Claude Code starts it, with its key in `keyFile`. */
async function startTool(keyFile) {
  const client = new Client({ name: 'claude-code', version: '1.0.0' });
  await client.connect(new StdioClientTransport({
    command: process.execPath, args: [TOOL, '--api', srv.url, '--key-file', keyFile], stderr: 'pipe',
  }));
  const call = async (name, args = {}) => {
    const r = await client.callTool({ name, arguments: args });
    return { text: r.content.map((c) => c.text).join('\n'), error: !!r.isError };
  };
  return { client, call };
}

test('linked once with a code, the agent makes a cartridge and answers a requested change with a draft', async () => {
  const keyFile = path.join(tmp.dir, 'agent', 'device-key.json');
  const owner = await makeClient(srv.url);
  const tool = await startTool(keyFile);
  try {
    const names = (await tool.client.listTools()).tools.map((t) => t.name).sort();
    assert.deepEqual(names, ['create_cartridge', 'link_quillbin', 'link_status', 'list_cartridges', 'next_change', 'read_cartridge', 'report_failure', 'report_step', 'submit_draft']);
    assert.equal(fs.statSync(keyFile).mode & 0o777, 0o600);
    // Requests wait in the service: the agent is told to look for them when the person asks in the Studio's words.
    assert.match(tool.client.getInstructions(), /"Do my Quillbin changes".*next_change/);

    const refused = await tool.call('next_change');
    assert.ok(refused.error);
    assert.match(refused.text, /link_quillbin/);

    const link = (await owner.call('POST', '/v1/links')).body;
    const linked = await tool.call('link_quillbin', { code: link.code });
    assert.ok(!linked.error, linked.text);
    const pending = (await owner.call('GET', '/v1/links/pending')).body.pending[0];
    assert.equal(pending.role, 'agent');
    assert.equal(pending.name, 'Claude Code');
    assert.ok(linked.text.includes(`"${pending.words}"`), 'the agent can tell the person the same four words');
    assert.match((await tool.call('link_status')).text, /^pending/);
    await owner.call('POST', `/v1/links/${link.id}/approve`);
    assert.match((await tool.call('link_status')).text, /^approved/);

    const made = await tool.call('create_cartridge', {
      name: 'Water', files: [{ path: 'index.html', content: '<!doctype html><script src="blank.js"></script><p>water</p>' }],
    });
    assert.ok(!made.error, made.text);
    const cart = (await owner.call('GET', '/v1/cartridges')).body.cartridges.find((c) => c.name === 'Water');
    assert.equal(cart.version, 1);
    const files = (await owner.call('GET', `/v1/cartridges/${cart.id}/files`)).body.files.map((f) => f.path).sort();
    assert.deepEqual(files, ['blank.js', 'cartridge.json', 'index.html']);
    assert.match((await tool.call('list_cartridges')).text, new RegExp(cart.id));
    assert.match((await tool.call('read_cartridge', { cartridge_id: cart.id })).text, /<p>water<\/p>/);

    assert.match((await tool.call('next_change')).text, /No change is waiting/);
    const asked = (await owner.call('POST', `/v1/cartridges/${cart.id}/edits`, { prompt: 'Count glasses', brain: 'agent' })).body;
    const next = await tool.call('next_change');
    assert.ok(next.text.includes(asked.id) && next.text.includes('Count glasses') && next.text.includes('<p>water</p>'), next.text);
    const ids = { cartridge_id: cart.id, edit_id: asked.id };
    for (const step of ['Reading index.html', 'Adding a counter']) {
      assert.ok(!(await tool.call('report_step', { ...ids, step })).error);
    }
    const draft = await tool.call('submit_draft', { ...ids, summary: 'A glass counter', files: [{ path: 'index.html', content: '<!doctype html><p>glasses: 0</p>' }] });
    assert.match(draft.text, /Draft 2 is ready/);
    const record = (await owner.call('GET', `/v1/cartridges/${cart.id}/edits/${asked.id}`)).body;
    assert.deepEqual([record.status, record.draft_version, record.log], ['draft_ready', 2, ['Reading index.html', 'Adding a counter']]);

    // A change the person stops ends what the agent may send.
    const second = (await owner.call('POST', `/v1/cartridges/${cart.id}/edits`, { prompt: 'Add a goal', brain: 'agent' })).body;
    await tool.call('next_change');
    await owner.call('POST', `/v1/cartridges/${cart.id}/edits/${second.id}/stop`);
    const late = await tool.call('report_step', { cartridge_id: cart.id, edit_id: second.id, step: 'still here' });
    assert.ok(late.error);
    assert.match(late.text, /stopped/);
  } finally {
    await tool.client.close();
  }

  // Started again, the tool is the same linked agent.
  const again = await startTool(keyFile);
  try {
    assert.match((await again.call('link_status')).text, /^approved/);
    assert.ok(!(await again.call('list_cartridges')).error);
  } finally {
    await again.client.close();
  }
});
