#!/usr/bin/env bash
# Each program's manual page describes, under OPTIONS, exactly the options its --help
# gives: none missing, none that the program does not have.
#   ManPagesTest.sh PROGRAM PAGE [PROGRAM PAGE ...]
set -euo pipefail
status=0
while (($#)); do
  program=$1 page=$2
  shift 2
  # The options that --help lists: those that begin a line or follow the program's name, follow a usage line's
  # "[OPTION...]", or follow another on its line; but Qt's own option for its own options.
  helped=$("$program" --help | grep -oP -- '(^\s*(-\w, )?|^\s*[a-z-]+ |\] |, )\K--[a-z0-9][a-z0-9-]*' | grep -vx -- '--help-all' | sort -u)
  described=$(sed -n '/^\.SH OPTIONS/,/^\.SH /{/^\.TP/{n;p}}' "$page" | sed 's/\\-/-/g' |
    grep -oE -- '--[a-z0-9][a-z0-9-]*' | sort -u)
  if [[ "$helped" != "$described" ]]; then
    echo "$page against $(basename "$program") --help (< only in --help, > only in the page):"
    diff <(echo "$helped") <(echo "$described") | grep '^[<>]' || true
    status=1
  fi
done
exit $status
