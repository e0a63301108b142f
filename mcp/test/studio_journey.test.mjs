// The whole agent path: the person's page links the agent tool (started over stdio by the
// SDK's own MCP client) from the Studio's guide, asks for a change with "My computer", watches
// the tool's steps, sees the draft in the slot, keeps it (a copy then gets it), and goes back.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { launchBrowser } from '../../tests/lib/browser.mjs';
import { startServer } from '../../tests/lib/server.mjs';
import { makeClient } from '../../tests/lib/client.mjs';
import { openShell } from '../../tests/lib/shell.mjs';
import { tempDir } from '../../tests/lib/tmp.mjs';
import { waitSheet, waitToast, press } from '../../tests/lib/devices.mjs';
import { openStudioOn, waitStudio, waitFrame, sendPrompt, slotTitle } from '../../tests/lib/studio_page.mjs';

const TOOL = fileURLToPath(new URL('../index.mjs', import.meta.url));
let chromium, srv, tmp;
before(async () => { chromium = await launchBrowser(); srv = await startServer(); tmp = tempDir('qb-mcp-'); });
after(async () => { await chromium?.close(); await srv?.stop(); tmp?.cleanup(); });

test('my computer: link from the guide, ask, follow the steps, try the draft, keep it, go back', async () => {
  const { page, context, errors } = await openShell(chromium.browser, `${srv.url}/app`, { api: srv.url, storage: { 'qb:welcomed': '1' } });
  const agent = new Client({ name: 'claude-code', version: '1.0.0' });
  await agent.connect(new StdioClientTransport({
    command: process.execPath, args: [TOOL, '--api', srv.url, '--key-file', path.join(tmp.dir, 'key.json')], stderr: 'pipe',
  }));
  const tool = async (name, args = {}) => {
    const r = await agent.callTool({ name, arguments: args });
    const text = r.content.map((c) => c.text).join('\n');
    assert.ok(!r.isError, `${name}: ${text}`);
    return text;
  };
  try {
    const cartId = await openStudioOn(page, 'Water');
    await waitStudio(page, 'Change Water with your own AI');
    await page.locator('#studio [data-pair]').click();
    await waitSheet(page, 'Link a device');
    const code = await page.locator('#sheet .code-big').textContent();
    const words = /"([a-z ]+)"/.exec(await tool('link_quillbin', { code }))[1];
    const approval = await waitSheet(page, 'Add “Claude Code” to your Quillbin?');
    assert.ok(approval.includes(words.split(' ').join(' ')) || approval.replace(/\s/g, '').includes(words.replace(/\s/g, '')), approval);
    await press(page, 'Approve');
    await waitToast(page, 'Claude Code linked.');
    assert.match(await tool('link_status'), /^approved/);

    // With the service's AI off and an agent linked: no chooser, the composer is back.
    await page.locator('#studio .st-composer').waitFor();
    assert.equal(await page.locator('#studio .st-chooser').count(), 0);
    await waitStudio(page, 'Your own AI on your computer makes the change · Changes stay a draft until you keep them.');
    await sendPrompt(page, 'Count glasses of water');
    await waitStudio(page, 'Waiting for your computer…');

    const next = await tool('next_change');
    const editId = /Change (e_[a-z0-9]+)/.exec(next)[1];
    assert.ok(next.includes('Count glasses of water'));
    const ids = { cartridge_id: cartId, edit_id: editId };
    await tool('report_step', { ...ids, step: 'Reading index.html' });
    await waitStudio(page, 'Working on it… Reading index.html');
    await tool('report_step', { ...ids, step: 'Adding a glass counter' });
    await waitStudio(page, 'Reading index.html Adding a glass counter');
    await tool('submit_draft', { ...ids, summary: 'A counter of glasses', files: [{ path: 'index.html', content: '<!doctype html><p>glasses: 0</p>' }] });

    await waitStudio(page, 'Showing it now');
    await waitStudio(page, '2 steps');
    assert.equal(await slotTitle(page), 'WaterDRAFT');
    await waitFrame(page, 'glasses: 0');

    await page.locator('#studio [data-st="keep"]').click();
    await waitToast(page, 'Kept. Everyone with this cartridge gets it now.');
    await waitStudio(page, '✓ Kept as version 2');
    const friend = await makeClient(srv.url);
    const copy = (await friend.call('POST', `/v1/cartridges/${cartId}/copy`)).body;
    const files = (await friend.call('GET', `/v1/cartridges/${copy.id}/files`)).body.files;
    assert.match(files.find((f) => f.path === 'index.html').content, /glasses: 0/);

    await page.locator('#studio [data-st="history"]').click();
    await waitSheet(page, 'Versions of Water');
    await page.locator('#sheet [data-i-version="1"]').click();
    await waitSheet(page, 'Go back to version 1?');
    await press(page, 'Go back');
    await waitToast(page, 'Back to version 1.');
    await waitFrame(page, 'first');
    assert.deepEqual(errors, []);
  } finally {
    await agent.close();
    await context.close();
  }
});
