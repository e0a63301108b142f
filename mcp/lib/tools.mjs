// The tools this server offers the agent. Each answers in plain text the agent can act on;
// a failure is an error result with Quillbin's own message, never a crash of the server.
import fs from 'node:fs';
import { z } from 'zod';
import { zipSync, strToU8 } from 'fflate';

const fileChange = z.object({
  path: z.string().describe('Relative path inside the cartridge, like "index.html" or "js/app.js"'),
  content: z.string().optional().describe('The whole new text of the file'),
  delete: z.boolean().optional().describe('true to remove this file instead'),
});

const text = (t) => ({ content: [{ type: 'text', text: t }] });
const json = (label, value) => text(`${label}\n${JSON.stringify(value, null, 2)}`);

/** The SDK a new cartridge gets when it brings none: the packaged copy, or the source tree's. */
function sdkSource() {
  for (const rel of ['../blank.js', '../../sdk/blank.js']) {
    const p = new URL(rel, import.meta.url);
    if (fs.existsSync(p)) return fs.readFileSync(p);
  }
  return null;
}

/**
 * registerTools(server, { call, deviceName }) adds the tools to an McpServer. `call` is the
 * signed API call; `deviceName()` names this agent when it links.
 */
export function registerTools(server, { call, deviceName }) {
  let claim = null;  // the link claimed last, until approved or denied
  const guard = (fn) => async (args) => {
    try { return await fn(args || {}); } catch (e) {
      const hint = e.code === 'not_found' || e.status === 401 || e.code === 'agents_only'
        ? ' If Quillbin isn\'t linked yet, use link_quillbin with a code from the person\'s Quillbin.' : '';
      return { ...text(`Quillbin: ${e.message}${hint}`), isError: true };
    }
  };

  server.registerTool('link_quillbin', {
    title: 'Link to Quillbin',
    description: 'Links this agent to the person\'s Quillbin with the link code they show (Me → Link a device, or "Show a link code" in the Studio). Answers four check words: tell them to the person, who approves on their Quillbin when the same four words show there. Then call link_status.',
    inputSchema: { code: z.string().min(4).max(40).describe('The link code the person read out, like "K7MD-Q2XP"') },
  }, guard(async ({ code }) => {
    const c = await call('POST', '/v1/links/claim', { code, role: 'agent', device_name: deviceName() });
    claim = c;
    return text(`Claimed. Tell the person these four words: "${c.words}". They approve on their Quillbin when the same words show there. Then call link_status.`);
  }));

  server.registerTool('link_status', {
    title: 'Check the link',
    description: 'Tells whether the person approved the link claimed with link_quillbin; waits up to 20 seconds for the answer. Answers "approved", "pending" or "denied".',
    inputSchema: {},
  }, guard(async () => {
    if (!claim) {
      const me = await call('GET', '/v1/me');
      return text(me.role === 'agent' && me.devices.length > 1 ? 'approved: this agent is linked.' : 'Not linked: use link_quillbin with a code first.');
    }
    const end = Date.now() + 20000;
    for (;;) {
      const s = await call('GET', `/v1/links/${claim.id}/status`);
      if (s.status !== 'pending' || Date.now() > end) {
        if (s.status !== 'pending') claim = null;
        return text(s.status === 'approved' ? 'approved: this agent is linked and can now make and change the person\'s cartridges.'
          : s.status === 'pending' ? 'pending: the person hasn\'t approved yet. Ask them to, then call link_status again.'
            : `${s.status}: the link wasn't approved. Ask for a new code to try again.`);
      }
      await new Promise((r) => setTimeout(r, 1000));
    }
  }));

  server.registerTool('list_cartridges', {
    title: 'List cartridges',
    description: 'Lists the person\'s cloud cartridges: id, name and the version everyone has.',
    inputSchema: {},
  }, guard(async () => {
    const { cartridges } = await call('GET', '/v1/cartridges');
    return json(`${cartridges.length} cartridge(s):`, cartridges.map((c) => ({ id: c.id, name: c.name, version: c.version })));
  }));

  server.registerTool('read_cartridge', {
    title: 'Read a cartridge',
    description: 'Reads every file of one of the person\'s cartridges (the version everyone has, or the version given). Text files come with their content; other files as base64.',
    inputSchema: {
      cartridge_id: z.string().describe('The cartridge\'s id, like "c_…"'),
      version: z.number().int().positive().optional().describe('A version number; leave out for the current one'),
    },
  }, guard(async ({ cartridge_id, version }) => {
    const r = await call('GET', `/v1/cartridges/${encodeURIComponent(cartridge_id)}/files${version ? `?version=${version}` : ''}`);
    return json(`${r.name}, version ${r.version}:`, r.files);
  }));

  server.registerTool('create_cartridge', {
    title: 'Make a new cartridge',
    description: 'Makes a new cartridge on the person\'s shelf and publishes its first version, so it shows up in their Quillbin at once. A cartridge is one page: index.html at the top, with its scripts and styles; blank.js (the SDK: blank.store.get/set keep data in step across the person\'s devices) is added when the files bring none, include it with <script src="blank.js"></script>. Add icon.svg for an icon. The page runs sandboxed with no network. Answers the new cartridge\'s id and version.',
    inputSchema: {
      name: z.string().min(1).max(60).describe('The name people see, one line'),
      files: z.array(fileChange).min(1).describe('Every file of the cartridge, each with its whole content'),
    },
  }, guard(async ({ name, files }) => {
    const zipped = {};
    for (const f of files) if (!f.delete) zipped[f.path] = strToU8(f.content ?? '');
    if (!zipped['blank.js']) { const sdk = sdkSource(); if (sdk) zipped['blank.js'] = new Uint8Array(sdk); }
    if (!zipped['cartridge.json']) zipped['cartridge.json'] = strToU8(JSON.stringify({ name, entry: 'index.html', version: 1, permissions: [] }));
    const made = await call('POST', '/v1/cartridges', { name });
    const up = await call('POST', `/v1/cartridges/${made.id}/versions`, zipSync(zipped, { level: 6 }));
    return text(`Made "${name}" (id ${made.id}), version ${up.version}. It is on the person's shelf now.`);
  }));

  server.registerTool('next_change', {
    title: 'Take the next requested change',
    description: 'Takes the next change the person asked for in Quillbin\'s Studio with "My computer": such requests wait, and nothing else tells you about them, until you call this. Call it when the person says "Do my Quillbin changes", asks you to pick up a Quillbin change, or mentions a change they asked for in Quillbin, and call it again after each draft until nothing waits. Answers the request, the cartridge and all its files (or that nothing waits). Then work on it: report_step as you go, and finish with submit_draft or report_failure. The person tries the draft before keeping it.',
    inputSchema: {},
  }, guard(async () => {
    const { edit } = await call('POST', '/v1/agent/edits/next');
    if (!edit) return text('No change is waiting. When the person asks for one in Quillbin\'s Studio with "My computer", call next_change again.');
    const files = await call('GET', `/v1/cartridges/${edit.cartridge_id}/files?version=${edit.base_version}`);
    return json(`Change ${edit.id} to "${edit.cartridge_name}" (cartridge ${edit.cartridge_id}), from version ${edit.base_version}.\nThe person asked: ${edit.prompt}\nFiles:`, files.files);
  }));

  const editPath = (a) => `/v1/cartridges/${encodeURIComponent(a.cartridge_id)}/edits/${encodeURIComponent(a.edit_id)}`;
  const editArgs = {
    cartridge_id: z.string().describe('The cartridge\'s id from next_change'),
    edit_id: z.string().describe('The change\'s id from next_change'),
  };

  server.registerTool('report_step', {
    title: 'Report a step',
    description: 'Shows the person one short line about what you are doing on the change (like "Making the buttons bigger"). Fails when the person stopped the change: then stop working on it.',
    inputSchema: { ...editArgs, step: z.string().min(1).max(300).describe('One line') },
  }, guard(async (a) => {
    await call('POST', `${editPath(a)}/steps`, { step: a.step });
    return text('Shown to the person.');
  }));

  server.registerTool('submit_draft', {
    title: 'Answer with a draft',
    description: 'Finishes the change with a draft the person tries before keeping it. Give only the files you change or add, each with its whole new content, or {path, delete: true} to remove one; the others stay as they were. Answers the draft\'s version number.',
    inputSchema: {
      ...editArgs,
      summary: z.string().min(1).max(2000).describe('What changed, in one to three short lines for the person'),
      files: z.array(fileChange).min(1),
    },
  }, guard(async (a) => {
    const files = a.files.map((f) => (f.delete ? { path: f.path, delete: true } : { path: f.path, content: f.content ?? '' }));
    const r = await call('POST', `${editPath(a)}/draft`, { summary: a.summary, files });
    return text(`Draft ${r.draft_version} is ready. The person sees it in Quillbin now and keeps or undoes it.`);
  }));

  server.registerTool('report_failure', {
    title: 'Give up on a change',
    description: 'Ends the change without a draft, telling the person why in one sentence.',
    inputSchema: { ...editArgs, error: z.string().min(1).max(500).describe('Why it didn\'t work, for the person') },
  }, guard(async (a) => {
    await call('POST', `${editPath(a)}/fail`, { error: a.error });
    return text('The person was told.');
  }));
}
