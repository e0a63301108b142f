// Handing things to the system outside the page: a web page to the browser, a file to the
// downloads, a link to the share sheet or the clipboard.
import { toast } from './sheets.js';

/** Opens a web page outside the shell: the system browser in the app, a new tab on the web. */
export async function openExternal(url) {
  const opener = window.quillbinNative?.opener;
  if (opener?.openUrl) {
    try { await opener.openUrl(url); } catch (err) { toast(err?.message || String(err)); }
    return;
  }
  window.open(url, '_blank', 'noopener');
}

/** Hands `file` (a Blob) to the browser as a download named `name`. */
export function saveDownload(file, name) {
  const address = URL.createObjectURL(file);
  const link = document.createElement('a');
  link.href = address;
  link.download = name;
  document.body.append(link);
  link.click();
  link.remove();
  // The download has taken the bytes by then; the address only holds memory.
  setTimeout(() => URL.revokeObjectURL(address), 60000);
}

/** Whether the system has a share sheet; where it hasn't, shareLink copies instead. */
export const canShare = () => typeof navigator.share === 'function';

/** Shares through the system's share sheet, or copies the link (the text when there is none) and says `copied`. */
export async function shareLink({ title, text, url }, copied) {
  if (canShare()) {
    try { await navigator.share({ title, text, url }); } catch { /* cancelled */ }
    return;
  }
  if (!navigator.clipboard) throw new Error('There is no clipboard to copy to.');
  await navigator.clipboard.writeText(String(url || text || ''));
  toast(copied);
}
