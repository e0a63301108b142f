// Temp folders that the test removes when it ends.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

/**
 * A fresh private folder; removed by the returned cleanup. Helper processes of a program
 * (web processes, caches) may still be writing for a moment after it exits, so the removal
 * retries instead of failing the test on a folder that filled up again.
 */
export function tempDir(prefix = 'qb-test-') {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  return { dir, cleanup: () => fs.rmSync(dir, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 }) };
}
