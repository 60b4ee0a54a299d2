#!/bin/sh
# pnmkit's help texts as help2man reads them, for the manual page: the usage
# lines of every command as the synopsis, pnmkit's help, then each command's
# help as a section of its own.
#   manual_help.sh PNMKIT --help | --version
set -eu
pnmkit=$1
commands="info check convert demo version"
case $2 in
--version)
  "$pnmkit" --version | head -n 1
  ;;
--help)
  "$pnmkit" --help | sed -n '1s/^usage:/Usage:/p'
  for command in $commands; do
    "$pnmkit" "$command" --help | sed -n 's/^usage: */  or:  /p; s/^       pnmkit/  or:  pnmkit/p'
  done
  "$pnmkit" --help | sed 1d
  for command in $commands; do
    printf '\n*pnmkit %s*\n\n' "$command"
    "$pnmkit" "$command" --help | sed '/^usage: /d; /^       pnmkit/d'
  done
  ;;
*)
  echo "manual_help.sh: PNMKIT --help or --version" >&2
  exit 2
  ;;
esac
