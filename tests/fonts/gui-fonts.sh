#!/bin/bash
# The book's fonts in the real reader, on a display with a window manager
# (tests/gui/run-with-display.sh gives one):
#   gui-fonts.sh READER FIXTURE
# The book carries a font of a family no system font has. Its page shows one
# text in that family (falling back to monospace) and the same text in
# monospace, each text on a block of its own colour; a screenshot gives the
# two widths. They differ only when the web view's first paint used the
# book's font. After the window closes, the font file must be gone.
set -u
reader=$1
fixture=$2

work=$(mktemp -d /tmp/fonts-gui-XXXXXX)
pid=
cleanup() {
    [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

# The reader's own files stay inside the test: fonts, the per-book state,
# and fontconfig's caches, which fontconfig writes to the first writable
# cache folder of its configuration (for root, the system's).
export HOME=$work/home
export XDG_DATA_HOME=$HOME/data XDG_CACHE_HOME=$HOME/cache XDG_CONFIG_HOME=$HOME/config
mkdir -p "$HOME"
cat >"$work/fonts.conf" <<CONF
<?xml version="1.0"?>
<fontconfig>
  <cachedir>$XDG_CACHE_HOME/fontconfig</cachedir>
  <include>/etc/fonts/fonts.conf</include>
</fontconfig>
CONF
export FONTCONFIG_FILE=$work/fonts.conf
folder=$XDG_DATA_HOME/fonts

failures=0
fail() {
    echo "FAIL [$case]: $*" >&2
    failures=$((failures + 1))
}

"$fixture" book "$work/font.book" || exit 1
"$fixture" font "Folio Serif0" "$work/book-font.ttf" || exit 1
digest=$(printf '%s' "$("$fixture" guid)" | md5sum | cut -c1-32 | tr a-f A-F)
file=$folder/__${digest}_0.TTF

# "BOOK MONO": the widths of the red and the blue block on screen, the
# longest run of each colour in any row; 0 when it is not on screen.
widths() {
    import -window root -depth 8 ppm:"$work/shot.ppm" 2>/dev/null || { echo "0 0"; return; }
    /usr/bin/python3 - "$work/shot.ppm" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
fields, at = [], 0
while len(fields) < 4:
    while data[at:at + 1].isspace():
        at += 1
    if data[at:at + 1] == b"#":
        at = data.index(b"\n", at)
        continue
    end = at
    while not data[end:end + 1].isspace():
        end += 1
    fields.append(data[at:end])
    at = end
at += 1
width, height = int(fields[1]), int(fields[2])
pixels = data[at:]
best = {b"\xff\x00\x00": 0, b"\x00\x00\xff": 0}
for y in range(height):
    row = pixels[y * width * 3:(y + 1) * width * 3]
    for colour in best:
        run = longest = 0
        for x in range(0, len(row), 3):
            if row[x:x + 3] == colour:
                run += 1
                longest = max(longest, run)
            else:
                run = 0
        best[colour] = max(best[colour], longest)
print(best[b"\xff\x00\x00"], best[b"\x00\x00\xff"])
PY
}

# Waits until a window of that exact name (and type, when given) is
# visible; prints its id.
wait_window() {
    local id
    for _ in $(seq 1 300); do
        for id in $(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null); do
            if [ -z "${2:-}" ] || [ "$(window_type "$id")" = "$2" ]; then
                echo "$id"
                return 0
            fi
        done
        sleep 0.1
    done
    return 1
}

# Waits until both blocks are painted and two screenshots agree.
wait_page() {
    local last= now
    for _ in $(seq 1 150); do
        now=$(widths)
        case $now in *" 0" | "0 "*) last= ;; *)
            [ "$now" = "$last" ] && { echo "$now"; return 0; }
            last=$now ;;
        esac
        sleep 0.2
    done
    echo "$now"
    return 1
}

# NORMAL, DIALOG, ...: the window's type as its program set it.
window_type() {
    xprop -id "$1" _NET_WM_WINDOW_TYPE 2>/dev/null | sed -n 's/.*_NET_WM_WINDOW_TYPE_\([A-Z_]*\).*/\1/p'
}

start_reader() {
    "$reader" "$work/font.book" 2>"$work/stderr" &
    pid=$!
}

# Closes the window (by id when given) through the window manager and waits
# for the reader.
close_reader() {
    if [ -n "${1:-}" ]; then wmctrl -i -c "$1"; else wmctrl -c "Font Book"; fi
    for _ in $(seq 1 300); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    if kill -0 "$pid" 2>/dev/null; then
        fail "the reader did not end after its window was closed"
        kill "$pid"
    fi
    wait "$pid" 2>/dev/null
    pid=
}

# The book's font is used from the first paint, and its file lives exactly
# while the window is shown.
check_book_font() {
    start_reader
    if ! wait_window "Font Book" NORMAL >/dev/null; then
        fail "no window"
        cat "$work/stderr" >&2
        kill "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
        pid=
        return
    fi
    if cmp -s "$file" "$work/book-font.ttf"; then :; else fail "no font file $file while the window shows"; fi
    read -r book mono <<<"$(wait_page)" || true
    echo "[$case] text width: book's family $book px, monospace $mono px"
    if [ "${mono:-0}" -eq 0 ] || [ "${book:-0}" -eq 0 ]; then
        fail "the page was not painted"
    elif [ $((book * 4)) -ge $((mono * 3)) ]; then
        fail "the book's font was not used (widths $book and $mono)"
    fi
    [ -n "${1:-}" ] && "$1"
    close_reader
    [ -e "$file" ] && fail "the font file is still there after the window closed"
}

# "BOOK MONO STAMP" as the page measured them, from the window's caption.
page_widths() {
    xdotool search --onlyvisible --name "^Font Book - Fonts " getwindowname 2>/dev/null |
        sed -n 's/^Font Book - Fonts \([0-9]*\) \([0-9]*\) \(.*\)$/\1 \2 \3/p' | head -1
}

# The reader's page process: a process below it (not always its child).
page_process() {
    local p up
    for p in $(pgrep '^WebKitWebProce'); do
        up=$p
        while [ -n "$up" ] && [ "$up" -gt 1 ]; do
            [ "$up" = "$1" ] && { echo "$p"; return; }
            up=$(ps -o ppid= -p "$up" | tr -d ' ')
        done
    done
}

# The page process is killed; the page it showed comes back by itself, in
# a new document drawn by a new page process, still in the book's font.
check_font_after_crash() {
    local before after web
    for _ in $(seq 1 100); do
        before=$(page_widths)
        [ -n "$before" ] && break
        sleep 0.1
    done
    [ -n "$before" ] || { fail "the page measured nothing"; return; }
    web=$(page_process "$pid")
    [ -n "$web" ] || { fail "no page process"; return; }
    kill -KILL "$web"
    for _ in $(seq 1 200); do
        after=$(page_widths)
        [ -n "$after" ] && [ "$after" != "$before" ] && break
        sleep 0.1
    done
    read -r book mono _ <<<"$after"
    echo "[$case] after the page process ended: book's family ${book:-?} px, monospace ${mono:-?} px"
    if [ -z "$after" ] || [ "$after" = "$before" ]; then
        fail "the page did not come back after its process ended"
    elif [ $((book * 4)) -ge $((mono * 3)) ]; then
        fail "the book's font is gone after the page process ended (widths $book and $mono)"
    fi
    [ -e "$file" ] || fail "the font file went with the page process"
}

case=fresh
# No font folder yet: the reader makes it. The font outlives the page
# process.
check_book_font check_font_after_crash
[ -d "$folder" ] || fail "the font folder was not made"

case=leftover
# A run that never hid its window left a file of another font under the
# same name, and fontconfig's cache of the folder describes that file. The
# user's own files in the folder must come through untouched.
mkdir -p "$folder"
"$fixture" font "Folio Serif9" "$file"
"$fixture" font "Folio Other1" "$folder/Other.ttf"
echo mine >"$folder/notes.txt"
cp -p "$folder/Other.ttf" "$folder/notes.txt" "$work/"
# Any program started now finds the folder newer than its cache and writes
# a new one, as the reader's earlier run did.
fc-list : family file | grep -q "Folio Serif9" || fail "the leftover font is not listed"
check_book_font
for f in Other.ttf notes.txt; do
    cmp -s "$folder/$f" "$work/$f" || fail "$f was changed"
    [ "$(stat -c %Y.%y "$folder/$f")" = "$(stat -c %Y.%y "$work/$f")" ] || fail "$f was touched"
done

case=unwritable
# The font file cannot be created. The error box comes up over the main
# window while its show step runs (GTK's box keeps its text from X; the
# text itself is checked by the unit tests); once it is closed the window
# shows, and since the show step ended at the fonts no page is requested.
rm -rf "$folder"
echo "not a folder" >"$folder"
start_reader
box=$(wait_window "Font Book" DIALOG)
main=
if [ -z "$box" ]; then
    fail "no error box"
else
    main=$(xprop -id "$box" WM_TRANSIENT_FOR | sed -n 's/.*window id # //p')
    [ -n "$main" ] && [ "$(window_type "$main")" = NORMAL ] || fail "the error box does not belong to the main window"
    xdotool windowactivate --sync "$box" key Return 2>/dev/null || xdotool key Return
fi
if [ -n "$main" ]; then
    for _ in $(seq 1 100); do
        xwininfo -id "$main" 2>/dev/null | grep -q IsViewable && ! xwininfo -id "$box" >/dev/null 2>&1 && break
        sleep 0.1
    done
    xwininfo -id "$main" 2>/dev/null | grep -q IsViewable || fail "the main window does not show after the error box"
fi
sleep 1
read -r book mono <<<"$(widths)"
[ "$book" -eq 0 ] && [ "$mono" -eq 0 ] || fail "a page was shown although the show step failed"
close_reader "$main"
[ "$(cat "$folder")" = "not a folder" ] || fail "the file in the font folder's place was changed"

if [ "$failures" -ne 0 ]; then
    echo "gui-fonts: $failures failure(s)" >&2
    exit 1
fi
echo "gui-fonts: all cases passed"
