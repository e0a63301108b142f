// The Make tab: how to make a cartridge with one's own AI.
import { API_BASE } from '../config.js';
import { html } from './markup.js';

function agentCommand() {
  return API_BASE.includes('localhost')
    ? `claude mcp add quillbin -- node ~/Documents/GitHub/quillbin/mcp/index.mjs --api ${API_BASE}`
    : 'claude mcp add quillbin -- npx -y quillbin-mcp';
}

/** The Make tab. */
export function viewMake() {
  const cmd = agentCommand();
  return html`<h1>Make a cartridge</h1>
    <p class="lede">A cartridge is a small web app. Your AI writes it; Quillbin keeps it, runs it and shares it.</p>
    <h2>With your AI on this computer</h2><ol class="steps">
    <li>Add Quillbin to Claude Code (or Codex, with <code>codex mcp add</code>):<div class="cmd"><code>${cmd}</code>
    <button type="button" class="act" data-copy="${cmd}">Copy</button></div></li>
    <li>Link it to this shelf: <button type="button" class="act" data-pair>get a link code</button>, then tell your agent <em>“link Quillbin with code …”</em>.</li>
    <li>Ask for what you want: <em>“Make me a Quillbin cartridge that tracks how much water I drink.”</em> It appears here when the agent publishes it.</li>
    </ol>
    <p class="note">Your agent runs on your own Claude or ChatGPT plan, on your computer. Quillbin never sees your login.</p>
    <p class="small muted">Free includes one cartridge you make; copies people share with you don't count. Plans with more are coming soon.</p>
    <h2>Publish as its own app</h2>
    <p>Love a cartridge? Get it on the App Store, Google Play, Mac, Windows and Linux with its own name and icon. Open it, then ⋯ → <b>Publish as its own app</b>. Your AI can prepare the icon, screenshots and store text for you.</p>
    <h2>From the Claude app on your phone</h2>
    <p class="muted">Soon: add Quillbin once as a connector on claude.ai, then ask the Claude app on your phone to make a cartridge.</p>
    <h2>Built-in AI</h2>
    <p class="muted">Soon: 3 free builds for people without their own AI, then credits.</p>`;
}
