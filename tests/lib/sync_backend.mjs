// The service that sync tests talk to: the real one once it is built and the shell's api.js
// exists, otherwise the in-memory stand-in. QB_SYNC_BACKEND=real|standin forces a choice.
// Tests count requests in the browser (page.on('request')), so they read the same either way.
import fs from 'node:fs';
import path from 'node:path';
import { SERVER_BIN, WEB } from './paths.mjs';
import { startServer } from './server.mjs';
import { startWebStandin } from './web_standin.mjs';

export async function startSyncBackend() {
  const wanted = process.env.QB_SYNC_BACKEND;
  const realReady = fs.existsSync(SERVER_BIN) && fs.existsSync(path.join(WEB, 'api.js'));
  if (wanted === 'real' || (wanted !== 'standin' && realReady)) {
    const server = await startServer();
    return { kind: 'real', url: server.url, close: () => server.stop() };
  }
  const standin = await startWebStandin();
  return { kind: 'standin', url: standin.url, close: () => standin.close() };
}
