#!/usr/bin/env node
// Stands in for the system browser (BROWSER points here): it only writes
// each URL it is given, one a line, to TOLM_E2E_OPENED.
import fs from 'node:fs';

if (process.env.TOLM_E2E_OPENED) fs.appendFileSync(process.env.TOLM_E2E_OPENED, process.argv.slice(2).join(' ') + '\n');
