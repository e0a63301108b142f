// The desktop program with a service: it names its device "Linux PC", so the person's other
// devices see which it is; and "Download my data" asks the desktop's own save dialog (the fake
// portal's FileChooser.SaveFile on the test's session bus), which opens in the XDG Downloads
// folder with the export's name; the file is written where the person chose and the toast says
// where, and a cancelled dialog saves nothing and says so.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { desktopWorld, launchQuillbin } from '../lib/quillbin_desktop.mjs';
import { startServer } from '../lib/server.mjs';
import { click } from '../lib/webdriver_elements.mjs';

describe('the desktop program with a service', () => {
  let world, service, app, downloads;
  before(async () => {
    world = await desktopWorld();
    service = await startServer({ web: false });
    // The person's Downloads folder is not ~/Downloads: it comes from their XDG user dirs.
    downloads = path.join(world.env.HOME, 'Fetched');
    fs.mkdirSync(downloads);
    fs.mkdirSync(path.join(world.env.HOME, '.config'), { recursive: true });
    fs.writeFileSync(path.join(world.env.HOME, '.config/user-dirs.dirs'), 'XDG_DOWNLOAD_DIR="$HOME/Fetched"\n');

    app = await launchQuillbin(world);
    await app.session.run((api) => {
      localStorage.setItem('qb:api', api);
      localStorage.setItem('qb:welcomed', '1');
      location.hash = '#/me';
    }, service.url);
    await app.session.refresh();
    await app.session.waitFor(async () => {
      const shell = await import('./app.js');
      await shell.started;
      return shell.state.me && document.querySelector('[data-export]') !== null;
    }, { timeout: 20000 });
  });
  after(async () => { await app?.close(); await service?.stop(); await world?.cleanup(); });

  test('its device is named "Linux PC" on the service, as the person\'s other devices list it', async () => {
    const name = await app.session.waitFor(async () => {
      const me = await (await import('./api.js')).api('GET', '/v1/me');
      return me.devices.find((d) => d.key === me.device).name;
    });
    assert.equal(name, 'Linux PC');
  });

  test('"Download my data" saves through the portal\'s save dialog in Downloads and says where; cancelled, nothing is saved', async () => {
    const person = await app.session.run(async () => (await import('./app.js')).state.me.person.id);
    const name = `quillbin-data-${new Date().toISOString().slice(0, 10)}.json`;
    const toast = (text) => app.session.waitFor((t) => document.querySelector('#toast')?.textContent === t, { args: [text] });

    for (const [answer, said, saves] of [
      ['accept', `Saved your data to ~/Fetched/${name}.`, 1],
      ['cancel', 'Not saved.', 2],
    ]) {
      world.desktop.answerSaves(answer);
      fs.rmSync(path.join(downloads, name), { force: true });
      await click(app.session, '[data-export]');
      await toast(said);
      const calls = world.desktop.calls.filter((c) => c.call === 'SaveFile');
      assert.equal(calls.length, saves, answer);
      assert.deepEqual([calls.at(-1).current_folder, calls.at(-1).current_name], [downloads, name], answer);
      assert.deepEqual(fs.readdirSync(downloads), answer === 'accept' ? [name] : [], answer);
      // What was saved is the service's export of this person.
      if (answer === 'accept') assert.equal(JSON.parse(fs.readFileSync(path.join(downloads, name), 'utf8')).person.id, person);
    }
    assert.deepEqual(fs.readdirSync(world.env.HOME).filter((f) => f.startsWith('quillbin-data')), [], 'nothing written in the home folder');
  });
});
