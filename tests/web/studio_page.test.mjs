// The Studio in the shell against the real service, its AI a stand-in chat-completions server:
// sending with its rules, Stop before the service answered, drafts shown in place and replaced,
// unfolded steps kept, Keep, drafts and versions numbered without gaps, the version list with
// times and going back, running out of free changes, the phone layout's floating bar, and the
// own-AI guide where the service has no AI (with this checkout's agent tool), and what to tell
// one's own AI while a change waits for it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { launchBrowser } from '../lib/browser.mjs';
import { startServer } from '../lib/server.mjs';
import { call, callIn, openShell } from '../lib/shell.mjs';
import { makeClient } from '../lib/client.mjs';
import { startChatStandIn, chatAnswer } from '../lib/chat_standin.mjs';
import { openStudioOn, studioText, waitStudio, waitFrame, sendPrompt, slotTitle } from '../lib/studio_page.mjs';
import { waitToast, waitSheet } from '../lib/devices.mjs';
import { ROOT } from '../lib/paths.mjs';

let chromium, chat, withAi, withoutAi, usedUp;
before(async () => {
  chromium = await launchBrowser();
  chat = await startChatStandIn();
  withAi = await startServer({ args: ['--ai-endpoint', chat.url, '--ai-model', 'stand-in', '--ai-free-changes', '2'] });
  withoutAi = await startServer();
  usedUp = await startServer({ args: ['--ai-endpoint', chat.url, '--ai-model', 'stand-in', '--ai-free-changes', '0'] });
});
after(async () => {
  await chromium?.close();
  for (const s of [withAi, withoutAi, usedUp]) await s?.stop();
  await chat?.close();
});

function shell(service, options = {}) {
  return openShell(chromium.browser, `${service.url}/app`, { api: service.url, ...options, storage: { 'qb:welcomed': '1' } });
}
const page1 = (marker) => chatAnswer({ summary: `Now ${marker}`, files: [{ path: 'index.html', content: `<!doctype html><p>${marker}</p>` }] });

test('wide: send rules, Stop before an answer, drafts in place, replaced, steps kept open, Keep, going back, free changes used', async () => {
  const { page, context, errors } = await shell(withAi);
  try {
    await openStudioOn(page);
    await waitStudio(page, 'What should change in Counter?');
    const empty = await studioText(page);
    for (const text of ['What should change in Counter?', "Say it like you'd tell a friend. You'll try it before anything changes for anyone else.",
      'Add a dark theme', 'Easier to tap on a phone', '2 free changes left · Changes stay a draft until you keep them.']) {
      assert.ok(empty.includes(text), `${text} in: ${empty}`);
    }
    assert.equal(await page.locator('#studio .st-chooser').count(), 0, 'no chooser without an agent');

    // Two characters can't be sent, by the button or by Enter.
    const prompt = page.locator('#studio-prompt');
    await prompt.fill('ab');
    assert.equal(await page.locator('#studio .st-send').isDisabled(), true);
    await prompt.press('Enter');
    assert.equal(await prompt.inputValue(), 'ab');
    await prompt.fill('abc');
    assert.equal(await page.locator('#studio .st-send').isDisabled(), false);
    await prompt.press('Shift+Enter');
    assert.equal(await prompt.inputValue(), 'abc\n', 'Shift+Enter is a new line');

    // The request is held: Stop before the service answered does nothing.
    let release;
    const held = new Promise((r) => { release = r; });
    let stops = 0;
    page.on('request', (r) => { if (r.url().endsWith('/stop')) stops += 1; });
    // Held until released; from then on every request passes at once.
    await page.route('**/edits', async (route) => { if (route.request().method() === 'POST') await held; await route.fallback(); });
    chat.reply(() => page1('draft one'));
    await sendPrompt(page, 'Make the buttons bigger');
    await waitStudio(page, 'Starting…');
    assert.equal(await prompt.inputValue(), '');
    await page.locator('#studio .st-stop').click();
    assert.ok((await studioText(page)).includes('Starting…'));
    release();

    await waitStudio(page, 'Showing it now');
    assert.ok((await studioText(page)).includes('Draft 1 Showing it now'), 'the first draft is Draft 1, though the service numbers it 2');
    assert.equal(stops, 0);
    assert.ok((await studioText(page)).includes('Now draft one'));
    assert.equal(await slotTitle(page), 'CounterDRAFT');
    assert.match(await page.locator('#studio .st-sub').textContent(), /^Counter · trying draft 1$/);
    await waitFrame(page, 'draft one');
    assert.equal(await page.locator('#studio [data-st="try"]').count(), 0, 'no Show it for the draft shown');
    assert.equal(await prompt.getAttribute('placeholder'), 'Ask for another change to this draft…');

    // Its steps, unfolded, stay unfolded while the next answer arrives; the first draft is replaced.
    await page.locator('#studio details.st-fold summary').first().click();
    chat.reply(() => new Promise((r) => setTimeout(() => r(page1('draft two')), 300)));
    await sendPrompt(page, 'Add a dark theme');
    await waitStudio(page, 'Draft 2');
    assert.equal(await page.locator('#studio details.st-fold').first().evaluate((d) => d.open), true);
    assert.ok((await studioText(page)).includes('Changed again below'));
    await waitFrame(page, 'draft two');
    assert.equal(JSON.parse(chat.requests[1].body.messages[1].content).files.find((f) => f.path === 'index.html').content.includes('draft one'), true,
      'the second change builds on the draft');

    await page.locator('#studio [data-st="keep"]').click();
    await waitToast(page, 'Kept. Everyone with this cartridge gets it now.');
    await waitStudio(page, '✓ Kept as version 2');
    const shelved = (await call(page, 'shelfItems')).find((i) => i.kind === 'cloud' && i.name === 'Counter');
    assert.match(shelved.meta, /^v2 · /, 'the shelf numbers it as the versions list does, not as the service (3)');
    assert.equal(await slotTitle(page), 'Counter');
    assert.equal(await page.locator('#studio .st-sub').textContent(), 'Counter');

    // Free changes are used: the next request turns into a note.
    await waitStudio(page, 'Free changes used');
    await sendPrompt(page, 'Add a weekly chart');
    await waitStudio(page, "You've used your free Quillbin AI changes. Buying more is coming soon.");

    // The version list, and going back.
    await page.locator('#studio [data-st="history"]').click();
    const list = await waitSheet(page, 'Versions of Counter');
    // The undone first draft took the service's number 2: the person sees versions 1 and 2, with the time.
    assert.match(list, /Version 2 · the one everyone has Now draft two · \w+ \d+, \d+:\d\d/);
    assert.match(list, /Version 1 Published · \w+ \d+, \d+:\d\d/);
    assert.doesNotMatch(list, /Version 3/);
    assert.equal(await page.locator('#sheet [data-i-version="3"]').isDisabled(), true, "the service's number stays underneath");
    await page.locator('#sheet [data-i-version="1"]').click();
    await waitSheet(page, 'Go back to version 1?');
    await page.locator('#sheet .sheet-actions button', { hasText: 'Go back' }).click();
    await waitToast(page, 'Back to version 1.');
    await waitFrame(page, 'first');
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

test('phone: a draft loads but the chat stays; Try it shows the app with the floating bar; Keep there returns to the chat', async () => {
  const { page, context, errors } = await shell(withoutAi, { viewport: { width: 390, height: 800 } });
  const other = await shell(withAi, { viewport: { width: 390, height: 800 } });
  try {
    // This person's service has no AI: the guide shows instead of the composer, from the top.
    // The service is a development one serving this checkout: its commands name this checkout's
    // agent tool, each read whole without scrolling on a phone.
    await openStudioOn(page, 'Notes');
    await waitStudio(page, 'Change Notes with your own AI');
    const tool = path.join(ROOT, 'mcp', 'index.mjs');
    await waitStudio(page, `claude mcp add quillbin -- node ${tool} --api ${withoutAi.url}`);
    const guide = await studioText(page);
    assert.ok(guide.includes(`codex mcp add quillbin -- node ${tool} --api ${withoutAi.url}`));
    assert.ok(guide.includes('Show a link code'));
    assert.deepEqual(await page.locator('#studio .st-cmd code').evaluateAll((codes) => codes.map((c) => c.scrollWidth <= c.clientWidth)), [true, true]);
    assert.equal(await page.locator('#studio .st-composer').isHidden(), true);
    assert.equal(await page.locator('#studio .st-scroll').evaluate((s) => s.scrollTop), 0);

    const p = other.page;
    await openStudioOn(p);
    assert.equal(await p.locator('#studio .st-pill').isVisible(), true);
    chat.reply(() => page1('phone draft'));
    await sendPrompt(p, 'Make the buttons bigger');
    await waitStudio(p, 'Only you can see it');
    await waitFrame(p, 'phone draft');
    assert.equal(await p.locator('#slot').evaluate((s) => s.classList.contains('previewing')), false, 'the chat stays');
    await p.locator('#studio [data-st="try"]', { hasText: 'Try it' }).click();
    await p.locator('#studio-float').waitFor();
    assert.deepEqual(await p.locator('#studio-float button').allTextContents(), ['✦ Chat', 'Undo', 'Keep']);
    assert.equal(await p.locator('#studio').isHidden(), true);
    await p.locator('#studio-float [data-st="keep"]').click();
    await waitToast(p, 'Kept. Everyone with this cartridge gets it now.');
    await waitStudio(p, '✓ Kept as version 2');
    assert.equal(await p.locator('#slot').evaluate((s) => s.classList.contains('previewing')), false);
    assert.equal(await p.locator('#studio-float').count(), 0);
    assert.deepEqual([...errors, ...other.errors], []);
  } finally {
    await context.close();
    await other.context.close();
  }
});

test('with an agent linked: the chooser; used-up free changes switch it to My computer; reopening shows the last draft at once', async () => {
  const { page, context, errors } = await shell(usedUp);
  try {
    // The page's person links an agent device through the service.
    const link = await callIn(page, './api.js', 'api', 'POST', '/v1/links');
    const agent = await makeClient(usedUp.url);
    const claim = (await agent.call('POST', '/v1/links/claim', { code: link.code, role: 'agent', device_name: 'Codex' })).body;
    await callIn(page, './api.js', 'api', 'POST', `/v1/links/${claim.id}/approve`);
    await call(page, 'refresh');

    const id = await openStudioOn(page);
    assert.equal(await page.locator('#studio .st-chooser').textContent(), 'Quillbin AI ▾');
    await waitStudio(page, 'Free changes used · Changes stay a draft until you keep them.');
    await sendPrompt(page, 'Make the buttons bigger');
    await waitStudio(page, "You've used your free Quillbin AI changes. Switch to My computer below and your own AI makes it instead, on your own plan.");
    assert.equal(await page.locator('#studio .st-note b').textContent(), 'My computer');
    assert.equal(await page.locator('#studio .st-chooser').textContent(), 'My computer ▾');
    await waitStudio(page, 'Your own AI on your computer makes this change.');

    await sendPrompt(page, 'Make the buttons bigger');
    await waitStudio(page, 'Waiting for your computer… Next: tell your AI on your computer “Do my Quillbin changes”. It picks up this change and makes it.');
    const taken = (await agent.call('POST', '/v1/agent/edits/next')).body.edit;
    assert.equal(taken.prompt, 'Make the buttons bigger');
    await agent.call('POST', `/v1/cartridges/${id}/edits/${taken.id}/draft`, { summary: 'Bigger', files: [{ path: 'index.html', content: '<p>by the agent</p>' }] });
    await waitStudio(page, 'Showing it now');

    // Back to the version everyone has and the Studio closed; opening it again shows the draft at once.
    await call(page, 'openSlot', 'cloud', id);
    assert.equal(await page.locator('#studio').isHidden(), true);
    assert.equal(await slotTitle(page), 'Counter');
    await page.locator('#slot .edit-btn').click();
    await waitStudio(page, 'Showing it now');
    assert.equal(await slotTitle(page), 'CounterDRAFT');
    await waitFrame(page, 'by the agent');
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

test('a built-in: Not now changes nothing; Make it mine opens the Studio on the own copy; Escape in the prompt keeps the text and the cartridge', async () => {
  const { page, context, errors } = await shell(withAi);
  try {
    await call(page, 'openSlot', 'builtin', 'timer');
    const ask = async () => {
      await page.locator('#slot .edit-btn').click();
      assert.match(await waitSheet(page, 'Make Timer yours?'), /You get your own copy to change however you like\. On Free this is your one cartridge\./);
    };
    await ask();
    await page.locator('#sheet button', { hasText: 'Not now' }).click();
    assert.deepEqual([await page.locator('#studio').isHidden(), await slotTitle(page)], [true, 'Timer']);

    await ask();
    await page.locator('#sheet button', { hasText: 'Make it mine' }).click();
    await waitStudio(page, 'What should change in Timer?');
    const slot = await page.evaluate(() => import('./app.js').then((m) => ({ kind: m.state.slot.kind, id: m.state.slot.id, carts: m.state.carts.map((c) => c.id) })));
    assert.equal(slot.kind, 'cloud', 'the own copy runs in the slot');
    assert.ok(slot.carts.includes(slot.id), 'and is on the cloud shelf');
    await waitFrame(page, 'blank.js');

    const prompt = page.locator('#studio-prompt');
    await prompt.fill('Bigger digits');
    await prompt.press('Escape');
    assert.equal(await prompt.inputValue(), 'Bigger digits', 'the text being typed stays');
    assert.deepEqual([await page.locator('#slot').isHidden(), await page.locator('#studio').isHidden()], [false, false]);
    assert.equal(await page.evaluate(() => document.activeElement?.id ?? ''), '', 'the prompt lets go of the keys');
    await page.keyboard.press('Escape');
    assert.equal(await page.locator('#slot').isHidden(), true, 'outside a text field Escape ejects as ever');
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});
