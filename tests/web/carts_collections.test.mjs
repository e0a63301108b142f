// Groceries and Dice keep a whole collection under one store key ("items", "history"): each
// declares it a collection of records before it first writes it, so devices merge it record by
// record, and an action taken before the stored collection was read waits for it instead of
// saving a collection of one over the stored one.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openInFakeShell } from '../lib/fake_shell.mjs';
import { serviceSuite } from '../lib/page_suite.mjs';

const web = serviceSuite();

const roll = (values, at) => ({ id: `other@${at}`, values, by: 'other', byName: 'Bo', at: new Date(at).toISOString() });

const CASES = [
  {
    cart: 'groceries',
    key: 'items',
    stored: { 'item:bread': { name: 'Bread', done: false, at: '2026-01-01T10:00:00.000Z', by: 'other', byName: 'Bo' } },
    act: async (frame) => { await frame.fill('#item', 'Milk'); await frame.press('#item', 'Enter'); },
    names: (items) => Object.values(items).map((i) => i.name).sort(),
    want: ['Bread', 'Milk'],
  },
  {
    cart: 'dice',
    key: 'history',
    stored: [roll([3, 4], 2000), roll([6, 6], 1000)],
    act: async (frame) => { await frame.click('#total'); await frame.press('body', 'Space'); },
    names: (rolls) => rolls.map((r) => r.by),
    want: ['local', 'other', 'other'],
  },
];

for (const c of CASES) {
  test(`${c.cart}: "${c.key}" is declared a collection before its first write; an early action waits for the stored one`, async () => {
    const { page, context, frame } = await openInFakeShell(web.browser, web.url, c.cart, {
      name: c.cart, store: { [c.key]: c.stored }, holdHello: true,
    });
    try {
      await frame.waitForFunction(() => document.readyState === 'complete');
      // The shell hasn't answered yet: the person acts anyway.
      await c.act(frame);
      await page.evaluate(() => shell.answerHello());
      await page.waitForFunction(([key, n]) => (shell.get(key) ? Object.keys(shell.get(key)).length : 0) >= n,
        [c.key, c.want.length], { timeout: 10000 });
      assert.deepEqual(c.names(await page.evaluate((key) => shell.get(key), c.key)).sort(), [...c.want].sort());
      const calls = await page.evaluate((key) => shell.calls.filter(([, p]) => p?.key === key).map(([m]) => m), c.key);
      const declared = calls.indexOf('store.records');
      assert.ok(declared >= 0 && declared < calls.indexOf('store.set'), `calls on "${c.key}": ${calls.join(', ')}`);
    } finally {
      await context.close();
    }
  });
}
