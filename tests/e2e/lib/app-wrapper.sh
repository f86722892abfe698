#!/usr/bin/env bash
# Started by WebKitWebDriver in place of the program: runs it, records its
# process id and exit status for the tests, and passes termination on.
"$TOLM_E2E_BIN" "$@" &
child=$!
echo "$child" > "$TOLM_E2E_PID_FILE"
trap 'kill -TERM "$child" 2>/dev/null' TERM INT HUP
while :; do
  wait "$child"
  status=$?
  if ! kill -0 "$child" 2>/dev/null; then break; fi
done
echo "$status" > "$TOLM_E2E_STATUS_FILE.tmp" && mv "$TOLM_E2E_STATUS_FILE.tmp" "$TOLM_E2E_STATUS_FILE"
exit "$status"
