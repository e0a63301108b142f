// Colours follow the desktop's light or dark preference, read from the portal and followed live.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { desktopWorld, launchQuillbin } from '../lib/quillbin_desktop.mjs';

test('prefers-color-scheme follows the portal\'s color-scheme, also when it changes', async () => {
  const world = await desktopWorld();
  world.desktop.setColorScheme(1);  // dark before the program starts
  const app = await launchQuillbin(world);
  try {
    const dark = () => matchMedia('(prefers-color-scheme: dark)').matches;
    const light = () => !matchMedia('(prefers-color-scheme: dark)').matches;
    await app.session.waitFor(dark);
    await world.desktop.waitFor((c) => c.namespace === 'org.freedesktop.appearance' && c.key === 'color-scheme');

    world.desktop.setColorScheme(2);  // prefer light
    await app.session.waitFor(light);
    world.desktop.setColorScheme(1);
    assert.equal(await app.session.waitFor(dark), true);
  } finally { await app.close(); await world.cleanup(); }
});
