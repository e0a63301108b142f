// Where the tests find the tree and the built binaries.
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const ROOT = process.env.QUILLBIN_ROOT || path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
export const BUILD = process.env.QUILLBIN_BUILD || path.join(ROOT, 'build');
export const WEB = path.join(ROOT, 'web');
export const SERVER_BIN = path.join(BUILD, 'server/quillbin-server');
export const HOST_BIN = path.join(BUILD, 'host/quillbin');
// The same program built as a newer release, for the update's end-to-end test.
export const HOST_NEXT_BIN = path.join(BUILD, 'tests/host/quillbin-next');
export const HOST_NEXT_VERSION = '0.1.1';
// The program with its privilege and package tools named by QUILLBIN_TEST_* (the update's
// password test).
export const HOST_STAND_IN_TOOLS_BIN = path.join(BUILD, 'tests/host/quillbin-stand-in-tools');
