// Test stand-in for the shell's api.js (unsigned), served only while web/api.js doesn't exist yet.
import { API_BASE } from './config.js';

export class ApiError extends Error {
  constructor(status, code, message) { super(message); this.status = status; this.code = code; }
}

export async function api(method, path, body, contentType) {
  const init = { method, headers: {} };
  if (body !== undefined) {
    init.body = body instanceof Uint8Array ? body : JSON.stringify(body);
    init.headers['content-type'] = contentType || 'application/json';
  }
  let res;
  try { res = await fetch(API_BASE + path, init); } catch {
    throw new ApiError(0, 'offline', "Can't reach Quillbin. Check the connection.");
  }
  const data = await res.json().catch(() => ({}));
  if (!res.ok) throw new ApiError(res.status, data.error || 'error', data.message || `Request failed (${res.status}).`);
  return data;
}
