// The shell's update offer with a stand-in native updater (the real one is tested in the
// desktop program): when it offers, what it shows, and what an accepted update does.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openShell } from '../lib/shell.mjs';
import { offlineShellSuite } from '../lib/page_suite.mjs';

const web = offlineShellSuite();
const FIRST = 15000, EVERY = 6 * 3600 * 1000;

/** The native updater and process services, answering what the test puts in window.update. */
function fakeNative() {
  Object.assign(window, { checks: 0, installs: 0, relaunches: 0, update: null, installError: null, checkError: null });
  window.quillbinNative = {
    updater: {
      async check() {
        window.checks++;
        if (window.checkError) throw new Error(window.checkError);
        if (!window.update) return null;
        return {
          ...window.update, currentVersion: '0.1.0',
          async downloadAndInstall() {
            window.installs++;
            if (window.installError) throw new Error(window.installError);
          },
        };
      },
    },
    process: { async relaunch() { window.relaunches++; } },
  };
}

async function shell() {
  const opened = await openShell(web.browser, web.site, { api: web.offline, clock: true, init: fakeNative, storage: { 'qb:welcomed': '1' } });
  const { page } = opened;
  return {
    ...opened,
    offer: (update) => page.evaluate((u) => { window.update = u; }, update),
    counts: () => page.evaluate(() => ({ checks: window.checks, installs: window.installs, relaunches: window.relaunches })),
    /** What the shown sheet says, or null when none is shown. */
    sheet: () => page.evaluate(() => {
      const el = document.getElementById('sheet');
      if (el.hidden) return null;
      return {
        heading: el.querySelector('h3')?.textContent, notes: el.querySelector('p.muted')?.textContent,
        small: el.querySelector('p.small')?.textContent, marked: el.querySelectorAll('.sheet-body b, .sheet-body img').length,
        buttons: [...el.querySelectorAll('.sheet-actions button')].map((b) => `${b.textContent}${b.classList.contains('solid') ? ' (solid)' : ''}`),
      };
    }),
    /** Runs the clock to the next tick and waits until that tick's check has been answered. */
    async tick(ms, { checked = true } = {}) {
      const before = (await this.counts()).checks;
      await page.clock.fastForward(ms);
      if (checked) await page.waitForFunction((n) => window.checks > n, before);
    },
  };
}

test('no offer while a cartridge is open at every tick; the tick after the eject offers', async () => {
  const s = await shell();
  const { page, context } = s;
  try {
    await s.offer({ version: '0.2.0', body: null, date: null });
    await page.locator('#view button.row', { hasText: 'Notes' }).click();
    await page.locator('#slot:not([hidden])').waitFor();
    await s.tick(FIRST, { checked: false });
    await s.tick(EVERY, { checked: false });
    assert.deepEqual([await s.counts(), await s.sheet()], [{ checks: 0, installs: 0, relaunches: 0 }, null]);

    await page.keyboard.press('Escape');
    await page.locator('#slot[hidden]').waitFor({ state: 'attached' });
    await s.tick(EVERY);
    await page.locator('#sheet:not([hidden])').waitFor();
    assert.deepEqual(await s.sheet(), {
      heading: 'Quillbin 0.2.0 is ready', notes: 'Fixes and improvements.',
      small: 'It takes a few seconds and Quillbin restarts. Your cartridges and data stay as they are.',
      marked: 0, buttons: ['Later', 'Update and restart (solid)'],
    });
  } finally { await context.close(); }
});

test('"Later" keeps a version from coming back; a newer one is offered, its notes as text', async () => {
  const s = await shell();
  const { page, context } = s;
  try {
    await s.offer({ version: '0.2.0', body: 'Quicker start.', date: '2026-12-01T00:00:00Z' });
    await s.tick(FIRST);
    assert.equal((await s.sheet())?.notes, 'Quicker start.');
    await page.getByRole('button', { name: 'Later' }).click();
    assert.equal(await s.sheet(), null);

    await s.tick(EVERY);
    assert.equal(await s.sheet(), null, 'the same version is not offered again');

    const notes = '<b>Bold</b> & <img src=x onerror="window.ran=1"> notes';
    await s.offer({ version: '0.3.0', body: notes, date: null });
    await s.tick(EVERY);
    const shown = await s.sheet();
    assert.deepEqual([shown.heading, shown.notes, shown.marked], ['Quillbin 0.3.0 is ready', notes, 0]);
    // Escape is a "Later" too.
    await page.keyboard.press('Escape');
    await s.tick(EVERY);
    assert.deepEqual([await s.sheet(), await s.counts()], [null, { checks: 4, installs: 0, relaunches: 0 }]);
  } finally { await context.close(); }
});

test('no answer, a failed check and an open sheet show nothing; a check is skipped, not queued', async () => {
  const s = await shell();
  const { page, context } = s;
  const warnings = [];
  page.on('console', (m) => { if (m.type() === 'warning') warnings.push(m.text()); });
  try {
    await s.tick(FIRST);
    await page.evaluate(() => { window.checkError = 'Could not fetch a valid release JSON from the remote'; });
    await s.tick(EVERY);
    assert.ok(warnings.some((w) => w.startsWith('update check') && w.includes('Could not fetch')), warnings.join('\n'));
    await page.evaluate(() => { window.checkError = null; });

    await s.offer({ version: '0.2.0', body: null, date: null });
    await page.evaluate(() => import('./app.js').then((m) => { m.sheet('<h3>Busy</h3>'); }));
    await s.tick(EVERY, { checked: false });
    assert.equal((await s.sheet()).heading, 'Busy');
    assert.equal((await s.counts()).checks, 2);
    assert.equal(await page.locator('#toast.on').count(), 0);
  } finally { await context.close(); }
});

test('an accepted update installs and relaunches; a refused one says why and stays', async () => {
  const cases = [
    { error: null, toast: 'Downloading the update…', counts: { checks: 1, installs: 1, relaunches: 1 } },
    {
      error: 'The signature was created with a different key than the one provided',
      toast: "The update didn't install: The signature was created with a different key than the one provided",
      counts: { checks: 1, installs: 1, relaunches: 0 },
    },
  ];
  for (const c of cases) {
    const s = await shell();
    const { page, context } = s;
    try {
      await page.evaluate((e) => { window.installError = e; }, c.error);
      await s.offer({ version: '0.2.0', body: null, date: null });
      await s.tick(FIRST);
      await page.getByRole('button', { name: 'Update and restart' }).click();
      await page.waitForFunction(() => window.installs === 1 && (window.relaunches === 1 || window.installError));
      await page.locator('#toast.on', { hasText: c.toast }).waitFor();
      assert.deepEqual(await s.counts(), c.counts, c.error ?? 'installed');
    } finally { await context.close(); }
  }
});
