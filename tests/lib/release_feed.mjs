// The desktop program's update feed in tests: a release signed with the development key that
// development builds trust, added to the real service with its admin command.
import { spawnSync } from 'node:child_process';
import path from 'node:path';
import { sign } from './minisign.mjs';
import { HOST_NEXT_VERSION, ROOT, SERVER_BIN } from './paths.mjs';

const DEV_KEY = path.join(ROOT, 'packaging/dev-keys/quillbin-dev.key');
const DEV_PUB = path.join(ROOT, 'packaging/dev-keys/quillbin-dev.pub');

/** Signs `file` and adds it to the feed of `service` as release `version`; answers the command's {status, stderr}. */
export function publishRelease(service, file, { version = HOST_NEXT_VERSION, notes = 'Quicker start.' } = {}) {
  sign(DEV_KEY, file, `Quillbin ${version}`);
  return spawnSync(SERVER_BIN, ['admin', 'release', 'add', file, '--public-key', DEV_PUB, '--version', version,
    '--notes', notes, '--data', service.data], { encoding: 'utf8' });
}

/** The program's feed address on `service` (for QUILLBIN_UPDATE_ENDPOINT). */
export function feedEndpoint(service) {
  return `${service.url}/updates/{{target}}/{{arch}}/{{current_version}}`;
}
