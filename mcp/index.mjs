#!/usr/bin/env node
// quillbin-mcp: a Model Context Protocol server over stdio that lets the person's own AI agent
// make and change their Quillbin cartridges. Usage: quillbin-mcp [--api URL] [--key-file PATH]
import { McpServer } from '@modelcontextprotocol/sdk/server/mcp.js';
import { StdioServerTransport } from '@modelcontextprotocol/sdk/server/stdio.js';
import { loadIdentity, defaultKeyFile } from './lib/identity.mjs';
import { makeApi } from './lib/api.mjs';
import { registerTools } from './lib/tools.mjs';

const DEFAULT_API = 'http://localhost:8790';

function option(name) {
  const i = process.argv.indexOf(name);
  return i > 0 ? process.argv[i + 1] : undefined;
}

const api = option('--api') || process.env.QUILLBIN_API || DEFAULT_API;
const keyFile = option('--key-file') || defaultKeyFile();

try {
  const identity = await loadIdentity(keyFile);
  const server = new McpServer({ name: 'quillbin', version: '0.1.0' });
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
