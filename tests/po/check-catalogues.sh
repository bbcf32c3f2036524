#!/bin/sh
# Every text of the reader's own that is marked for translation reaches
# every language of po/LINGUAS: each source that marks texts is listed in
# po/POTFILES, and each language's .po translates every text collected from
# them (none left out, none fuzzy).
#   check-catalogues.sh SOURCE_DIR
set -eu
cd "$1"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
status=0

listed=$(grep -v '^#' po/POTFILES)
for f in $(grep -rlE '(^|[^A-Za-z_])TrN?\("' --include='*.cpp' --include='*.h' platform book server browser viewer shell tools); do
    if ! printf '%s\n' "$listed" | grep -qx "$f"; then
        echo "check-catalogues: $f marks texts but is not in po/POTFILES" >&2
        status=1
    fi
done

code=$(printf '%s\n' "$listed" | grep -E '\.(cpp|h)$')
data=$(printf '%s\n' "$listed" | grep -vE '\.(cpp|h)$' || true)
# shellcheck disable=SC2086
xgettext --language=C++ --keyword=Tr --keyword=TrN:1,2 --from-code=UTF-8 -o "$tmp/all.pot" $code
if [ -n "$data" ]; then
    # shellcheck disable=SC2086
    xgettext --join-existing -o "$tmp/all.pot" $data
fi
for lang in $(grep -v '^#' po/LINGUAS); do
    if ! msgcmp "po/$lang.po" "$tmp/all.pot"; then
        echo "check-catalogues: po/$lang.po lacks translations (cmake --build --preset default -t pot, then translate)" >&2
        status=1
    fi
done
exit $status
