// One person's Notes on two devices: a note typed into Notes on one shows in the Notes open on
// the other, through the bridge, the shell's own sync timers and the real service.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { serviceSuite } from '../lib/page_suite.mjs';
import { linkDevices, openDevice, openNotes } from '../lib/linked_pair.mjs';

const ARRIVAL = { timeout: 15000 };

const web = serviceSuite();

const titles = (frame) => frame.$$eval('.row .t', (els) => els.map((e) => e.textContent));

test('a note typed on one device appears in the Notes open on the other', async () => {
  const a = await openDevice(web.browser, web.server);
  const b = await openDevice(web.browser, web.server);
  try {
    await linkDevices(a, b);
    const notesA = await openNotes(a.page);
    const notesB = await openNotes(b.page);
    assert.equal(await notesB.isVisible('#empty'), true);

    await notesA.click('#first');
    await notesA.waitForFunction(() => document.activeElement?.id === 'title');
    await notesA.type('#title', 'Shopping');
    await notesA.press('#title', 'Enter');
    await notesA.type('#body', 'Milk, eggs, bread');

    // The other device lists it and, with room for both panes, opens it with its whole text.
    await notesB.waitForFunction(() => document.getElementById('body').value === 'Milk, eggs, bread', null, ARRIVAL);
    assert.deepEqual(await titles(notesB), ['Shopping']);
    assert.equal(await notesB.inputValue('#title'), 'Shopping');
    assert.equal(await notesB.isVisible('#empty'), false);
    const storedOn = (page) => page.evaluate(() => JSON.parse(localStorage.getItem('qb:store:builtin:notes:notes')));
    assert.deepEqual(await storedOn(b.page), await storedOn(a.page));
    assert.deepEqual([...a.errors, ...b.errors], []);
  } finally {
    await a.context.close();
    await b.context.close();
  }
});
