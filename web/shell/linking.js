// Linking devices with codes: showing a code on a device that is already the person's, claiming
// one on a new device, approving what claimed it, and removing a device.
import { IS_APP, PLATFORM } from '../config.js';
import { api } from '../api.js';
import { state } from './state.js';
import { delay } from './delay.js';
import { $, html, raw } from './markup.js';
import { closeSheet, sheet, sheetOpen, sheetOrGone, sheetWhileShown, toast } from './sheets.js';
import { refresh } from './refresh.js';
import { routeIn } from './route_names.js';

const LINK_POLL_MS = 2000;
const APPROVE_AFTER_CODE_MS = 50;
const DEVICE_NAMES = { ios: 'iPhone', android: 'Android', macos: 'Mac', windows: 'Windows PC', linux: 'Linux PC' };

/** How this device names itself to the person's other devices. */
export function deviceName(platform = PLATFORM, isApp = IS_APP) {
  return (Object.hasOwn(DEVICE_NAMES, platform) ? DEVICE_NAMES[platform] : 'Browser') + (isApp ? '' : ' (web)');
}

/** The QR code of `text` as scalable SVG markup, or '' when the generator is missing or fails. */
function qrSvg(text) {
  try {
    const qr = globalThis.qrcode(0, 'M');
    qr.addData(text, 'Byte');
    qr.make();
    return qr.createSvgTag({ cellSize: 4, margin: 2, scalable: true });
  } catch (err) {
    console.warn('qr', err?.message ?? err);
    return '';
  }
}

/** The check words, each in its own span, as both devices show them. */
function wordsHtml(words) {
  return html`<div class="words">${String(words ?? '').split(' ').filter(Boolean).map((w) => html`<span>${w}</span>`)}</div>`;
}

/** On a device that is already the person's: shows a code and a QR code, and waits for a claim. */
export async function pairCode() {
  let link;
  try {
    link = await api('POST', '/v1/links');
  } catch (err) {
    toast(err.message);
    return;
  }
  const qr = qrSvg(`quillbin://link/${link.secret}`);
  const [, shown] = sheetWhileShown(
    html`<h3>Link a device</h3>
    <p class="muted">On the other device, open Quillbin → Me → <b>enter a code</b>, or scan this with its camera.</p>
    ${qr && html`<div class="qr">${raw(qr)}</div>`}
    <p class="code-big">${link.code}</p>
    <p class="small muted">Works once, for 5 minutes. You'll approve the device here before it can see anything.</p>`,
    [{ label: 'Close', value: null }],
  );
  const expiresAt = Date.parse(link.expires_at);
  for (;;) {
    await delay(LINK_POLL_MS);
    if (!shown()) return;
    let pending = null;
    try {
      pending = (await api('GET', '/v1/links/pending')).pending;
    } catch {
      // A failed poll is no answer; the next one may get through.
    }
    if (!shown()) return; // closed while the poll was out
    const claim = Array.isArray(pending) ? pending.find((c) => c?.id === link.id) : null;
    if (claim) {
      closeSheet();
      setTimeout(() => approveSheet(claim), APPROVE_AFTER_CODE_MS);
      return;
    }
    if (expiresAt < Date.now()) {
      closeSheet();
      toast('The link code expired.');
      return;
    }
  }
}

/** Asks the person to approve or deny a claim; anything but "Approve" denies. Once per claim. */
export async function approveSheet(claim) {
  if (!claim || state.approving.has(claim.id)) return;
  state.approving.add(claim.id);
  const agent = claim.role === 'agent';
  const name = claim.name || (agent ? 'AI agent' : 'Device');
  const reach = agent
    ? "An AI agent can make, change and publish your cartridges. It can't see your live rooms or add devices."
    : 'It will see all your cartridges and live rooms, and can add more devices.';
  // A route change that takes the sheet away answers nothing, which denies like any other close.
  const answer = await sheetOrGone(
    html`<h3>Add “${name}” to your Quillbin?</h3>
    <p>Only approve if the other screen shows these words:</p>
    ${wordsHtml(claim.words)}
    <p class="small muted">${reach}</p>`,
    [{ label: 'Deny', value: 'deny' }, { label: 'Approve', value: 'approve', solid: true }],
  );
  const decision = answer === 'approve' ? 'approve' : 'deny';
  try {
    await api('POST', `/v1/links/${encodeURIComponent(claim.id)}/${decision}`);
  } catch (err) {
    toast(err.message);
    return;
  }
  toast(decision === 'approve' ? `${name} linked.` : 'Denied.');
  await refresh();
}

/** After a refresh: offers the first claim waiting for this person that wasn't offered yet. */
export async function checkPendingLinks() {
  if (!state.me || state.me.role === 'agent' || sheetOpen()) return;
  let pending;
  try {
    pending = (await api('GET', '/v1/links/pending')).pending;
  } catch {
    return;
  }
  // A claim already offered stays listed until it is answered or expires; it mustn't hide the next.
  const claim = Array.isArray(pending) ? pending.find((c) => c && !state.approving.has(c.id)) : null;
  if (claim && !sheetOpen()) approveSheet(claim);
}

/** The secret of a scanned QR code's link, or null when the text isn't exactly such a link. */
export function linkSecretFrom(text) {
  const [name, value] = routeIn(String(text ?? ''), 'quillbin://') ?? [];
  return name === 'link' ? value : null;
}

/** The barcode scanner of a phone's native bridge, or null (the desktop program has none). */
function barcodeScanner() {
  const scanner = window.quillbinNative?.barcodeScanner;
  return typeof scanner?.scan === 'function' ? scanner : null;
}

/** Scans a link code with the phone's camera; answers its secret, or nothing. */
export async function scanLinkCode() {
  const scanner = barcodeScanner();
  if (!scanner) return null;
  let text;
  try {
    const result = await scanner.scan({ formats: ['QR_CODE'], windowed: false });
    text = typeof result === 'string' ? result : result?.content;
  } catch {
    return null; // cancelled or failed: nothing to say
  }
  if (text === null || text === undefined) return null;
  const secret = linkSecretFrom(text);
  if (!secret) toast("That isn't a Quillbin link code.");
  return secret;
}

/** Asks for a typed code until one is given; answers the claim's body, or null when dropped. */
async function askForCode() {
  for (;;) {
    const buttons = [{ label: 'Cancel', value: null }];
    if (barcodeScanner()) buttons.push({ label: 'Scan the QR code', value: 'scan' });
    buttons.push({ label: 'Continue', value: (el) => ({ code: $('#link-code', el)?.value ?? '' }), solid: true });
    const answer = await sheet(
      html`<h3>Enter a link code</h3>
      <p class="muted">From Me → <b>Link a device</b> on a device that's already yours.</p>
      <div class="field"><input id="link-code" placeholder="K7MD-Q2XP" autocomplete="one-time-code" autocapitalize="characters" spellcheck="false"></div>`,
      buttons,
      (el) => {
        const input = $('#link-code', el);
        input.addEventListener('keydown', (e) => {
          if (e.key !== 'Enter') return;
          e.preventDefault();
          $('.sheet-actions .solid', el)?.click();
        });
        // The sheet focuses its first button; the person came here to type.
        setTimeout(() => { if (input.isConnected) input.focus(); }, 0);
      },
    );
    if (answer === 'scan') {
      const secret = await scanLinkCode();
      return secret ? { secret } : null;
    }
    if (!answer) return null;
    // Only white space is no code either, and guessing costs tries against the service's limit.
    if (!answer.code.trim()) {
      toast('Type the code from your other device.');
      continue;
    }
    return { code: answer.code };
  }
}

/**
 * On a new device: claims a code (typed, or `secret` from a link) and waits for the person to
 * approve it on their other device. The wait has no limit of its own; the service expires it.
 */
export async function claimCode(secret) {
  const given = secret ? { secret } : await askForCode();
  if (!given) return;
  // The service brings along the data of a device that was its person's only one; so does the page.
  let claim;
  try {
    claim = await api('POST', '/v1/links/claim', { ...given, device_name: deviceName() });
  } catch (err) {
    toast(err.message);
    return;
  }
  const [, shown] = sheetWhileShown(
    html`<h3>Approve it on your other device</h3>
    <p>Check that it shows the same words:</p>
    ${wordsHtml(claim.words)}
    <p class="small muted">Waiting… This device stays separate until you approve.</p>`,
    [{ label: 'Cancel', value: null }],
  );
  for (;;) {
    await delay(LINK_POLL_MS);
    if (!shown()) return;
    let status = null;
    try {
      status = (await api('GET', `/v1/links/${encodeURIComponent(claim.id)}/status`)).status;
    } catch {
      // No answer: ask again.
    }
    if (!shown()) return;
    if (status === null || status === undefined || status === 'pending') continue;
    closeSheet();
    if (status === 'approved') {
      toast('Linked. Welcome back.');
      await refresh();
    } else if (status === 'denied') {
      toast('The other device said no.');
    } else {
      toast('The request expired. Try again.');
    }
    return;
  }
}

/** Unlinks one of the person's other devices after asking. */
export async function removeDevice(key, name) {
  const answer = await sheet(
    html`<h3>Remove ${name || 'this device'}?</h3>
    <p class="muted">It stops working with your Quillbin at once. Its local cartridges stay on it, but it can't reach your cloud shelf or rooms.</p>`,
    [{ label: 'Cancel', value: null }, { label: 'Remove', value: 'remove', solid: true }],
  );
  if (answer !== 'remove') return;
  try {
    await api('DELETE', `/v1/devices/${encodeURIComponent(key)}`);
  } catch (err) {
    toast(err.message);
    return;
  }
  toast('Removed.');
  await refresh();
}
