#!/usr/bin/env node
// Stands in for the system browser during the sign-in test (BROWSER points
// here). It opens the service's sign-in page, which signs the member in and
// redirects to a tolm-desktop:// link, and then does what a desktop does with
// such a link: launches the program a second time with it.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import https from 'node:https';

const url = process.argv[2];
const log = (line) => {
  if (process.env.TOLM_E2E_BROWSER_LOG) fs.appendFileSync(process.env.TOLM_E2E_BROWSER_LOG, line + '\n');
};
log('open ' + url);
const ca = process.env.TOLM_E2E_SERVICE_CA ? fs.readFileSync(process.env.TOLM_E2E_SERVICE_CA) : undefined;
https
  .get(url, { ca }, (res) => {
    res.resume();
    const link = res.headers.location || '';
    log('status ' + res.statusCode + ' location ' + link);
    if (!link.startsWith('tolm-desktop:')) process.exit(2);
    const child = spawn(process.env.TOLM_E2E_BIN, [link], { stdio: 'ignore', detached: true });
    child.on('exit', (code) => {
      log('second launch exited ' + code);
      process.exit(0);
    });
  })
  .on('error', (e) => {
    log('error ' + e.message);
    process.exit(1);
  });
