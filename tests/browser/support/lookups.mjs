// The DNS-over-HTTPS lookup server of the browsing tests (python3-h2 and
// dnspython, on 127.0.0.1), with certificates from `pki` (made by
// make_test_pki.sh). `lists` are "ZONE=NAME" entries. Resolves with the
// process and its port; it serves until its standard input closes.
import { spawn } from 'node:child_process';
import path from 'node:path';
import readline from 'node:readline';
import { REPO } from './harness.mjs';

export function startLookupServer(pki, lists) {
  const child = spawn('/usr/bin/python3', [
    path.join(REPO, 'tests/proxy/browsing/data/doh_server.py'),
    path.join(pki, 'server.pem'), path.join(pki, 'server.key'), ...lists,
  ], { stdio: ['pipe', 'pipe', 'inherit'] });
  return new Promise((resolve, reject) => {
    readline.createInterface({ input: child.stdout })
      .once('line', (line) => resolve({ child, port: Number(line) }));
    child.once('exit', (code) => reject(new Error(`lookup server exited with ${code}`)));
  });
}
