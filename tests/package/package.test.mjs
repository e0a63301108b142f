// `make package`: both Debian packages build, lintian finds no errors in them, and they hold
// what an installed program and service need.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { BUILD, ROOT } from '../lib/paths.mjs';
import { tempDir } from '../lib/tmp.mjs';

const tmp = tempDir('qb-package-');
let built, debs = [];
before(() => {
  built = spawnSync(path.join(ROOT, 'scripts/package.sh'), [tmp.dir], {
    encoding: 'utf8', env: { ...process.env, BUILD_DIR: BUILD }, timeout: 600000,
  });
  debs = fs.readdirSync(tmp.dir).filter((f) => f.endsWith('.deb'));
});
after(() => tmp.cleanup());
const deb = (name) => path.join(tmp.dir, debs.find((f) => f.startsWith(`${name}_`)));
const files = (name) => execFileSync('dpkg-deb', ['-c', deb(name)], { encoding: 'utf8' })
  .split('\n').filter(Boolean).map((l) => l.split(/\s+/)).map((f) => `${f[0]} ${f[1]} ${f.slice(5).join(' ')}`);
const field = (name, f) => execFileSync('dpkg-deb', ['-f', deb(name), f], { encoding: 'utf8' }).trim();
const member = (name, file) => execFileSync('sh', ['-c', `dpkg-deb --fsys-tarfile "$0" | tar -xOf - "$1"`, deb(name), file], { encoding: 'utf8' });

test('scripts/package.sh builds the two packages', () => {
  assert.equal(built.status, 0, built.stderr);
  assert.deepEqual(debs.map((f) => f.replace(/_.*/, '')).sort(), ['quillbin', 'quillbin-server']);
});

test('lintian finds no errors', () => {
  for (const name of ['quillbin', 'quillbin-server']) {
    const r = spawnSync('lintian', ['--tag-display-limit', '0', deb(name)], { encoding: 'utf8' });
    const errors = r.stdout.split('\n').filter((l) => l.startsWith('E:'));
    assert.deepEqual(errors, [], `${name}:\n${r.stdout}${r.stderr}`);
  }
});

test('apt accepts both: their dependencies are Debian\'s packages', () => {
  const r = spawnSync('apt-get', ['install', '--simulate', deb('quillbin'), deb('quillbin-server')], { encoding: 'utf8' });
  assert.equal(r.status, 0, r.stdout + r.stderr);
  assert.match(r.stdout, /^Conf quillbin \(/m);
  assert.match(r.stdout, /^Conf quillbin-server \(/m);
});

test('the desktop package: program, link handler entry, icons, metainfo, dependencies', () => {
  const listed = files('quillbin');
  const id = listed.map((l) => /usr\/share\/applications\/(.+)\.desktop$/.exec(l)?.[1]).find(Boolean);
  assert.ok(id, listed.join('\n'));
  for (const want of [
    'rwxr-xr-x root/root ./usr/bin/quillbin',
    `rw-r--r-- root/root ./usr/share/applications/${id}.desktop`,
    `rw-r--r-- root/root ./usr/share/icons/hicolor/32x32/apps/${id}.png`,
    `rw-r--r-- root/root ./usr/share/icons/hicolor/128x128/apps/${id}.png`,
    `rw-r--r-- root/root ./usr/share/icons/hicolor/256x256/apps/${id}.png`,
    `rw-r--r-- root/root ./usr/share/metainfo/${id}.metainfo.xml`,
    'rw-r--r-- root/root ./usr/share/doc/quillbin/copyright',
    'rw-r--r-- root/root ./usr/share/doc/quillbin/changelog.gz',
  ]) assert.ok(listed.some((l) => l.slice(1) === want), `${want}\n${listed.join('\n')}`);
  const entry = member('quillbin', `./usr/share/applications/${id}.desktop`);
  assert.match(entry, /^Exec="\/usr\/bin\/quillbin" %u$/m);
  assert.match(entry, /^MimeType=x-scheme-handler\/quillbin;$/m);
  assert.match(entry, new RegExp(`^Icon=${id.replace(/\./g, '\\.')}$`, 'm'));
  assert.match(member('quillbin', `./usr/share/metainfo/${id}.metainfo.xml`), new RegExp(`<launchable type="desktop-id">${id}\\.desktop</launchable>`));
  const depends = field('quillbin', 'Depends');
  for (const lib of ['libwebkit2gtk-4.1-0', 'libgtk-3-0', 'libsoup-3.0-0', 'libsodium23', 'bubblewrap']) assert.match(depends, new RegExp(lib), depends);
});

test('the service package: program, systemd unit with its own user, default configuration', () => {
  const listed = files('quillbin-server');
  for (const want of [
    'rwxr-xr-x root/root ./usr/bin/quillbin-server',
    'rw-r--r-- root/root ./lib/systemd/system/quillbin-server.service',
    'rw-r--r-- root/root ./etc/default/quillbin-server',
    'rw-r--r-- root/root ./usr/share/doc/quillbin-server/releases.md',
  ]) assert.ok(listed.some((l) => l.slice(1) === want), `${want}\n${listed.join('\n')}`);
  const unit = member('quillbin-server', './lib/systemd/system/quillbin-server.service');
  for (const line of ['User=quillbin-server', 'StateDirectory=quillbin-server', 'Restart=on-failure', 'NoNewPrivileges=yes',
    'ProtectSystem=strict', 'EnvironmentFile=-/etc/default/quillbin-server', 'LimitNOFILE=65536',
    'ExecStart=/usr/bin/quillbin-server --data /var/lib/quillbin-server $QUILLBIN_SERVER_OPTIONS']) {
    assert.ok(unit.split('\n').includes(line), line);
  }
  assert.match(member('quillbin-server', './etc/default/quillbin-server'), /^QUILLBIN_SERVER_OPTIONS="--listen 127\.0\.0\.1:8790"$/m);
  assert.match(field('quillbin-server', 'Depends'), /libsqlite3-0.*adduser|adduser/);
  const control = execFileSync('dpkg-deb', ['--ctrl-tarfile', deb('quillbin-server')]);
  assert.ok(control.includes('./conffiles') && control.includes('./postinst'));
});
