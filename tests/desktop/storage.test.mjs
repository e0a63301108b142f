// The page's local storage and IndexedDB survive a restart of the program.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { desktopWorld, launchQuillbin } from '../lib/quillbin_desktop.mjs';

test('local storage and IndexedDB, with a non-extractable key, survive a restart', async () => {
  const world = await desktopWorld();
  try {
    const first = await launchQuillbin(world);
    try {
      await first.session.run(async () => {
        localStorage.setItem('qb:restart-test', 'kept');
        const key = await crypto.subtle.generateKey({ name: 'ECDSA', namedCurve: 'P-256' }, false, ['sign', 'verify']);
        const db = await new Promise((resolve, reject) => {
          const open = indexedDB.open('quillbin-restart-test', 1);
          open.onupgradeneeded = () => open.result.createObjectStore('kv');
          open.onsuccess = () => resolve(open.result);
          open.onerror = () => reject(open.error);
        });
        await new Promise((resolve, reject) => {
          const tx = db.transaction('kv', 'readwrite');
          tx.objectStore('kv').put({ key, note: 'identity' }, 'identity');
          tx.oncomplete = resolve;
          tx.onerror = () => reject(tx.error);
        });
        db.close();
      });
    } finally { await first.close(); }

    const second = await launchQuillbin(world);
    try {
      const seen = await second.session.run(async () => {
        const db = await new Promise((resolve, reject) => {
          const open = indexedDB.open('quillbin-restart-test', 1);
          open.onsuccess = () => resolve(open.result);
          open.onerror = () => reject(open.error);
        });
        const record = await new Promise((resolve, reject) => {
          const get = db.transaction('kv').objectStore('kv').get('identity');
          get.onsuccess = () => resolve(get.result);
          get.onerror = () => reject(get.error);
        });
        const data = new TextEncoder().encode('signed after a restart');
        const algorithm = { name: 'ECDSA', hash: 'SHA-256' };
        const signature = await crypto.subtle.sign(algorithm, record.key.privateKey, data);
        return {
          stored: localStorage.getItem('qb:restart-test'), note: record.note,
          extractable: record.key.privateKey.extractable,
          verified: await crypto.subtle.verify(algorithm, record.key.publicKey, signature, data),
        };
      });
      assert.deepEqual(seen, { stored: 'kept', note: 'identity', extractable: false, verified: true });
    } finally { await second.close(); }
  } finally { await world.cleanup(); }
});
