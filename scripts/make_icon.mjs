// Draws web/icon.png, the large product icon: the mark, light, on a dark rounded square.
// Run once when the mark changes (node scripts/make_icon.mjs); the PNG is committed.
import fs from 'node:fs';
import path from 'node:path';
import { launchBrowser } from '../tests/lib/browser.mjs';
import { WEB } from '../tests/lib/paths.mjs';

const SIZE = 512;
const mark = fs.readFileSync(path.join(WEB, 'mark.svg'), 'utf8');
const paths = [...mark.matchAll(/<path[^>]*\/>/g)].map((m) => m[0]).join('');

const svg = `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 512 512" width="${SIZE}" height="${SIZE}">
  <defs><linearGradient id="bg" x1="0" y1="0" x2="0" y2="1">
    <stop offset="0" stop-color="#26262b"/><stop offset="1" stop-color="#0b0b0d"/></linearGradient></defs>
  <rect x="16" y="16" width="480" height="480" rx="108" fill="url(#bg)"/>
  <g transform="translate(256 256) scale(0.62) translate(-256 -256)" fill="#f4f4f6">${paths.replace(/<path/g, '<path fill="#f4f4f6"')}</g>
</svg>`;

const { browser, close } = await launchBrowser();
try {
  const page = await browser.newPage({ viewport: { width: SIZE, height: SIZE } });
  await page.setContent(`<body style="margin:0;background:transparent">${svg}</body>`);
  await page.screenshot({ path: path.join(WEB, 'icon.png'), omitBackground: true });
} finally {
  await close();
}
