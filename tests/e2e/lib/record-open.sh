#!/bin/sh
# Stands in for the system browser: records each link it is handed.
printf '%s\n' "$1" >> "$TOLM_E2E_OPEN_LOG"
