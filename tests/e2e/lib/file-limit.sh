#!/usr/bin/env bash
# Runs the program under a file-size limit of TOLM_E2E_FILE_LIMIT_KIB KiB, as
# `ulimit -f` in the member's shell would set it.
ulimit -f "$TOLM_E2E_FILE_LIMIT_KIB" || exit 1
exec "$TOLM_E2E_REAL_BIN" "$@"
