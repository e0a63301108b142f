// Cartridge packages for tests: a real package as the shell zips it, and hostile variants.
import { zipSync } from 'fflate';

const enc = new TextEncoder();

/** The files of a small cartridge; `marker` shows up in index.html to tell versions apart. */
export function cartridgeFiles(marker = 'v1') {
  return {
    'index.html': enc.encode(`<!doctype html><title>${marker}</title><script src="blank.js"></script><p>${marker}</p>`),
    'blank.js': enc.encode('export const blank = {};\n'),
    'cartridge.json': enc.encode(JSON.stringify({ name: 'Test', entry: 'index.html', version: 1, permissions: [], icon: 'icon.svg' })),
    'icon.svg': enc.encode('<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 1024 1024"><rect width="1024" height="1024"/></svg>'),
    'demo/index.html': enc.encode('<!doctype html><p>demo</p>'),
  };
}

/** A zip of the given files (flat names, "a/b" makes a folder), DEFLATE like the shell's. */
export function zipOf(files) {
  return zipSync(files, { level: 6 });
}

export function cartridgeZip(marker) {
  return zipOf(cartridgeFiles(marker));
}
