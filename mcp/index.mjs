#!/usr/bin/env node
// quillbin-mcp: a Model Context Protocol server over stdio that lets the person's own AI agent
// make and change their Quillbin cartridges. Usage: quillbin-mcp [--api URL] [--key-file PATH]
import { McpServer } from '@modelcontextprotocol/sdk/server/mcp.js';
import { StdioServerTransport } from '@modelcontextprotocol/sdk/server/stdio.js';
import { loadIdentity, defaultKeyFile } from './lib/identity.mjs';
import { makeApi } from './lib/api.mjs';
import { registerTools } from './lib/tools.mjs';

const DEFAULT_API = 'http://localhost:8790';

// Read by the agent before any tool: the person's requests wait in the service, not in the chat.
const INSTRUCTIONS = 'Quillbin keeps the changes a person asks for in its Studio with "My computer" waiting until you take them. '
  + 'When the person says "Do my Quillbin changes", asks you to pick up a Quillbin change, or mentions one, call next_change, '
  + 'make the change, submit_draft, and call next_change again until nothing waits. If the tools say this agent isn\'t linked, '
  + 'ask the person for a link code from Quillbin and call link_quillbin.';

function option(name) {
  const i = process.argv.indexOf(name);
  return i > 0 ? process.argv[i + 1] : undefined;
}

const api = option('--api') || process.env.QUILLBIN_API || DEFAULT_API;
const keyFile = option('--key-file') || defaultKeyFile();

try {
  const identity = await loadIdentity(keyFile);
  const server = new McpServer({ name: 'quillbin', version: '0.1.0' }, { instructions: INSTRUCTIONS });
  const deviceName = () => {
    const client = server.server.getClientVersion()?.name || '';
    return /claude/i.test(client) ? 'Claude Code' : /codex/i.test(client) ? 'Codex' : 'AI agent';
  };
  registerTools(server, { call: makeApi(api, identity), deviceName });
  await server.connect(new StdioServerTransport());
} catch (e) {
  // stdout belongs to the protocol; a person reads stderr.
  process.stderr.write(`quillbin-mcp: ${e.message}\n`);
  process.exit(1);
}
