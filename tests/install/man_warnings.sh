#!/bin/sh
# The manual page formats without a single warning from man and groff.
#   man_warnings.sh PAGE
# Skipped (status 77) where man or groff is not installed.
page=$1
if ! command -v man >/dev/null 2>&1 || ! command -v groff >/dev/null 2>&1; then
    echo "man or groff is not installed: skipped"
    exit 77
fi
[ -f "$page" ] || { echo "FAIL: $page is missing" >&2; exit 1; }
# The width man takes when its output is no terminal, whatever the caller's shell says.
warnings=$(MANWIDTH=80 MANROFFOPT= man --warnings -l "$page" 2>&1 >/dev/null)
status=$?
if [ $status -ne 0 ] || [ -n "$warnings" ]; then
    echo "FAIL: man --warnings -l $page (status $status):" >&2
    printf '%s\n' "$warnings" >&2
    exit 1
fi
echo "$page: no warnings"
