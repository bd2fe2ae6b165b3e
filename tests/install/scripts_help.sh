#!/usr/bin/env bash
# Every script of scripts/ answers --help and -h with its usage on standard
# output, exit status 0, and does nothing else: it is run from a copy of the
# tree with stand-ins for the tools a script would start (cmake, ctest, cpack,
# apt-get, useradd, install, python3, ...) ahead on the PATH, each of which
# notes that it was called; none may be, and the copy must stay as it was (no
# build folder, no home).
#   scripts_help.sh SOURCE_DIR
set -euo pipefail
src=$1
work=$(mktemp -d /tmp/zulmar-scripts-help.XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() { echo "scripts help: $*" >&2; exit 1; }

mkdir "$work/tree" "$work/stand-ins"
cp -R "$src/scripts" "$src/CMakeLists.txt" "$work/tree/"
for tool in cmake ctest cpack ninja make apt-get dpkg-query dpkg-deb lintian useradd userdel chpasswd \
            install runuser python3 git; do
  printf '#!/bin/sh\necho "%s $*" >>"%s/called"\nexit 1\n' "$tool" "$work" >"$work/stand-ins/$tool"
  chmod +x "$work/stand-ins/$tool"
done
listing() { (cd "$work/tree" && find . -printf '%p %y %s\n' | sort); }
before=$(listing)

for script in setup build test bench package demo mkhome; do
  for word in --help -h; do
    rc=0
    (cd "$work/tree" && PATH=$work/stand-ins:$PATH ZULMAR_HOME=$work/tree/home \
       "scripts/$script" "$word" >"$work/out" 2>"$work/err") || rc=$?
    what="scripts/$script $word"
    [ "$rc" -eq 0 ] || fail "$what: exit status $rc: $(cat "$work/err")"
    grep -Eq "^usage: (scripts/)?$script( |$)" <(head -n 1 "$work/out") ||
      fail "$what: no usage on its first line: $(head -n 3 "$work/out")"
    [ ! -s "$work/err" ] || fail "$what wrote to standard error: $(cat "$work/err")"
    [ ! -e "$work/called" ] || fail "$what started $(cat "$work/called")"
    [ "$(listing)" = "$before" ] || fail "$what changed the tree: $(diff <(echo "$before") <(listing) || true)"
  done
done
echo "scripts help: every script printed its usage and did nothing else"
