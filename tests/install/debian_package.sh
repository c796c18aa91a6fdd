#!/bin/sh
# Packs the build tree with `cpack -G DEB` and checks the package as Debian would: its
# fields, its files (copyright made from LICENSE, changelog, compressed manual pages,
# stripped programs, the shell completions as completions/ holds them) and lintian, which
# must report no error. Lintian is installed when it is missing and this runs as root;
# without dpkg-deb or lintian the test is skipped (status 77).
#   debian_package.sh CPACK BUILD_DIR SOURCE_DIR VERSION
set -u
cpack=$1 build=$2 source=$3 version=$4

command -v dpkg-deb >/dev/null 2>&1 || { echo "dpkg-deb is not installed: skipped"; exit 77; }
if ! command -v lintian >/dev/null 2>&1; then
    if [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null 2>&1; then
        export DEBIAN_FRONTEND=noninteractive
        apt-get install -y --no-install-recommends lintian >/dev/null 2>&1 ||
            { apt-get update >/dev/null 2>&1 && apt-get install -y --no-install-recommends lintian >/dev/null 2>&1; }
    fi
    command -v lintian >/dev/null 2>&1 || { echo "lintian cannot be installed here: skipped"; exit 77; }
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/tvr-deb.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

"$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log" >&2; fail "cpack -G DEB failed"; }
set -- "$work"/out/tvr_*.deb
[ $# -eq 1 ] && [ -f "$1" ] || fail "cpack made no single tvr_*.deb: $*"
deb=$1
echo "package: ${deb##*/}"

# The fields: the project's version with the package's revision, and a maintainer who
# is a name and an address of the project's own.
[ "$(dpkg-deb -f "$deb" Package)" = tvr ] || fail "Package is not tvr"
debian_version=$(dpkg-deb -f "$deb" Version)
case $debian_version in
    "$version"-[0-9]*) ;;
    *) fail "Version $debian_version is not $version with a revision" ;;
esac
maintainer=$(dpkg-deb -f "$deb" Maintainer)
echo "Maintainer: $maintainer"
printf '%s\n' "$maintainer" | grep -Eq '^[^<>]+ <[^<>@ ]+@[^<>@ ]+\.[a-z]+>$' ||
    fail "Maintainer '$maintainer' is not a name and an address"
printf '%s\n' "$maintainer" | grep -Eiq '@(.*\.)?(example\.(org|com|net)|invalid|localhost|local|test)>' &&
    fail "Maintainer '$maintainer' is a placeholder"

# The files.
dpkg-deb -c "$deb" | awk '{ $1 = $2 = $3 = $4 = $5 = ""; sub(/^ +/, ""); print }' >"$work/contents"
for f in ./usr/bin/tvr ./usr/bin/tvr186 ./usr/share/man/man1/tvr.1.gz ./usr/share/doc/tvr/copyright \
         ./usr/share/doc/tvr/changelog.Debian.gz "./usr/share/man/man1/tvr186.1.gz -> tvr.1.gz" \
         ./usr/share/bash-completion/completions/tvr "./usr/share/bash-completion/completions/tvr186 -> tvr" \
         ./usr/share/zsh/site-functions/_tvr ./usr/share/fish/vendor_completions.d/tvr.fish \
         "./usr/share/fish/vendor_completions.d/tvr186.fish -> tvr.fish"; do
    grep -qxF "$f" "$work/contents" || { cat "$work/contents" >&2; fail "the package lacks $f"; }
done
grep -q '/man/.*\.[0-9]$' "$work/contents" && fail "a manual page is not compressed"

dpkg-deb -x "$deb" "$work/root" || fail "dpkg-deb -x failed"
doc=$work/root/usr/share/doc/tvr
# The copyright file carries LICENSE: its copyright line and, de-indented, its text.
head -1 "$doc/copyright" | grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/$' ||
    fail "the copyright file is not in the machine-readable format"
holders=$(sed -n 's/^Copyright (c) //p' "$source/LICENSE")
[ -n "$holders" ] || fail "LICENSE holds no copyright line"
grep -qxF "Copyright: $holders" "$doc/copyright" || fail "the copyright file does not name '$holders'"
sed -n '/^Permission is hereby granted/,$p' "$source/LICENSE" >"$work/license.expected"
sed -n '/^License: Expat$/,$p' "$doc/copyright" | sed '1d; s/^ //; s/^\.$//' >"$work/license.packed"
cmp -s "$work/license.expected" "$work/license.packed" ||
    { diff "$work/license.expected" "$work/license.packed" >&2; fail "the copyright file's licence text is not LICENSE's"; }
# The changelog's first entry is this very package.
first=$(gzip -dc "$doc/changelog.Debian.gz" | head -1)
case $first in
    "tvr ($debian_version) "*) ;;
    *) fail "changelog.Debian.gz begins with '$first', not with version $debian_version" ;;
esac
gzip -dc "$work/root/usr/share/man/man1/tvr.1.gz" | cmp -s - "$source/man/tvr.1" ||
    fail "tvr.1.gz is not man/tvr.1"
for pair in bash-completion/completions/tvr:tvr.bash zsh/site-functions/_tvr:_tvr \
            fish/vendor_completions.d/tvr.fish:tvr.fish; do
    cmp -s "$work/root/usr/share/${pair%%:*}" "$source/completions/${pair#*:}" ||
        fail "usr/share/${pair%%:*} is not completions/${pair#*:}"
done
# Stripped programs: no symbol table and no debugging sections.
if command -v readelf >/dev/null 2>&1; then
    for p in tvr tvr186; do
        readelf -S "$work/root/usr/bin/$p" | grep -Eq '\.(symtab|debug_)' && fail "usr/bin/$p is not stripped"
    done
fi

# Lintian's errors fail the test; its warnings are shown.
lintian --tag-display-limit 0 --display-info "$deb" >"$work/lintian" 2>&1
status=$?
cat "$work/lintian"
grep -q '^E: ' "$work/lintian" && fail "lintian reports errors"
[ $status -eq 0 ] || fail "lintian exited with status $status"
echo "the package is clean: $(grep -c '^W: ' "$work/lintian") warnings"
