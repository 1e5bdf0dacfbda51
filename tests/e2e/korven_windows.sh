# The program's windows for the end-to-end scripts: control positions from their layouts, and
# checks on what they show. Source after lib.sh; the scripts set $main (and $mx, $my: the main
# window's client origin on the screen).

# The five colours a marker is drawn in, as the screen shows them.
# A marker whose five colour draws all miss keeps the pen's colour: black before any other.
MARKER_COLOURS="0000FF FF0000 008000 00FF00 800080 000000"
is_marker_colour() { [[ " $MARKER_COLOURS " == *" $1 "* ]] || { echo "  colour $1" >&2; return 1; }; }

# cross_at SHOT X Y M: a cross of half-size M centred at (X, Y) of the chart image, in one
# marker colour: the horizontal stroke covers X-M+1..X+M-1, the vertical one Y-M..Y+M.
cross_at()
{
    local shot=$1 x=$2 y=$3 m=$4 centre p
    centre=$(image_pixel "$shot" "$x" "$y")
    is_marker_colour "$centre" || return 1
    for p in "$((x - m + 1)) $y" "$((x + m - 1)) $y" "$x $((y - m))" "$x $((y + m))"; do
        e2e_eq "$(image_pixel "$shot" $p)" "$centre" || { echo "  at ($p)" >&2; return 1; }
    done
}

IMAGE_TOP=70 # the chart image's top in the main window's client area
SUM_MESSAGE="A soma das frações deve ser igual a 100."

# Controls of the main window and of the value entry dialog: left, top, width, height.
declare -A MAIN=(
    [BitBtn1]="8 8 33 33" [BitBtn2]="40 8 33 33" [BitBtn3]="72 8 33 33" [BitBtn4]="104 8 33 33"
    [RadioButton1]="16 48 33 17" [RadioButton2]="56 48 33 17" [RadioButton3]="96 48 41 17"
    [Panel1]="152 16 297 33"
)
declare -A ENTRY=(
    [Memo1]="40 40 41 25" [Memo2]="96 40 41 25" [Memo3]="152 40 41 25"
    [BitBtn1]="16 88 89 33" [BitBtn2]="128 88 89 33"
)

# root_rect WINDOW "L T W H" [INSET]: the rectangle in root coordinates, shrunk by INSET.
root_rect()
{
    local g r inset=${3:-0}
    read -r -a g <<<"$(e2e_client_geometry "$1")"
    read -r -a r <<<"$2"
    echo $((g[0] + r[0] + inset)) $((g[1] + r[1] + inset)) $((r[2] - 2 * inset)) $((r[3] - 2 * inset))
}

crop() { "$E2E_CONVERT" "$1" -crop "$4x$5+$2+$3" +repage "$6"; }

# same_picture SHOT_A WINDOW "RECT_A" SHOT_B "RECT_B": the two areas hold the same pixels.
same_picture()
{
    local a b n
    read -r -a a <<<"$(root_rect "$2" "$3")"
    read -r -a b <<<"$(root_rect "$2" "$5")"
    n=$("$E2E_CONVERT" \( "$1" -crop "${a[2]}x${a[3]}+${a[0]}+${a[1]}" +repage \) \
        \( "$4" -crop "${b[2]}x${b[3]}+${b[0]}+${b[1]}" +repage \) \
        -metric AE -compare -format '%[distortion]' info: 2>/dev/null)
    [ "$n" = "0" ] || { echo "  $n pixels differ" >&2; return 1; }
}
differs() { ! same_picture "$@" 2>/dev/null; }

# The screen is repainted a moment after a key, and the program sends no event a script could
# wait for: these take a new screenshot until the condition holds or time runs out.
now_same() { same_picture "$(e2e_shot now)" "$@"; }
now_differs() { local shot; shot=$(e2e_shot now); differs "$shot" "$1" "$2" "$shot" "$3"; }
until_same() { e2e_poll 3 now_same "$@" || now_same "$@"; }
until_differs() { e2e_poll 3 now_differs "$@"; }

# stable_shot WINDOW "RECT": a screenshot after which the rectangle no longer changes.
stable_shot()
{
    local a b i
    a=$(e2e_shot stable)
    for i in $(seq 50); do
        b=$(e2e_shot stable)
        same_picture "$a" "$1" "$2" "$b" "$2" 2>/dev/null && break
        a=$b
    done
    echo "$b"
}

# image_pixel SHOT X Y: the pixel at (X, Y) of the chart image.
image_pixel() { e2e_pixel "$1" $((mx + $2)) $((my + IMAGE_TOP + $3)); }

# Centre of a control, for clicks.
click_control()
{
    local r
    read -r -a r <<<"$2"
    e2e_click_client "$1" $((r[0] + r[2] / 2)) $((r[1] + r[3] / 2))
}

park_mouse() { e2e_move_client "$main" 400 300; } # over the chart: no hint, no hover effect

# OCR knows no Portuguese accents and may join or split words: compare letters and digits only.
plain_text() { iconv -f UTF-8 -t ASCII//TRANSLIT | tr -dc 'A-Za-z0-9/'; }
# region_reads SHOT WINDOW "RECT" TEXT: the rectangle shows TEXT, read back by OCR.
region_reads()
{
    local r text
    read -r -a r <<<"$(root_rect "$2" "$3")"
    "$E2E_CONVERT" "$1" -crop "${r[2]}x${r[3]}+${r[0]}+${r[1]}" +repage -colorspace Gray -auto-level \
        -scale 400% -blur 0x1 -bordercolor white -border 16 "$E2E_TMP/region.png"
    text=$(tesseract "$E2E_TMP/region.png" - --psm 7 2>/dev/null | tr -s ' \n' ' ' | sed 's/^ //; s/ $//')
    [ "$(echo "$text" | plain_text)" = "$(echo "$4" | plain_text)" ] ||
        { echo "  read as '$text'" >&2; return 1; }
}
panel_reads()
{
    local r
    read -r -a r <<<"${MAIN[Panel1]}"
    region_reads "$1" "$main" "$((r[0] + 2)) $((r[1] + 2)) $((r[2] - 4)) $((r[3] - 4))" "$2"
}
panel_blank()
{
    local r
    read -r -a r <<<"$(root_rect "$main" "${MAIN[Panel1]}" 3)"
    e2e_eq "$("$E2E_CONVERT" "$1" -crop "${r[2]}x${r[3]}+${r[0]}+${r[1]}" +repage -format %k info:)" 1
}

open_entry()
{
    click_control "$main" "${MAIN[BitBtn1]}"
    entry=$(e2e_wait_window '^Lê valores$') && e2e_poll "$E2E_TIMEOUT" e2e_active_is "$entry"
}

# enter_sample SAND SILT CLAY: through the value entry dialog, confirmed with Enter.
enter_sample()
{
    open_entry || return 1
    e2e_type "$1"; e2e_key Tab; e2e_type "$2"; e2e_key Tab; e2e_type "$3"; e2e_key Return
    e2e_wait_gone "$entry"
}

declare -A LEGEND=([Edit1]="136 16 185 25" [BitBtn1]="128 64 89 33")
declare -A ABOUT=([Panel1]="8 8 409 233" [BitBtn1]="160 256 89 33")
# Where the legend line goes on the chart image, as wide as 25 characters may need.
LEGEND_AREA="10 30 200 16"

# image_rect "L T W H": a rectangle of the chart image in the main window's client coordinates.
image_rect()
{
    local r
    read -r -a r <<<"$1"
    echo "${r[0]} $((r[1] + IMAGE_TOP)) ${r[2]} ${r[3]}"
}

# legend_reads SHOT TEXT: the chart's legend line shows TEXT.
legend_reads() { region_reads "$1" "$main" "$(image_rect "$LEGEND_AREA")" "$2"; }

# stays_open ID: the window is still shown a second later (for keys that must do nothing).
stays_open() { ! e2e_poll 1 e2e_window_gone "$1"; }

open_dialog() # open_dialog BUTTON TITLE: clicks a toolbar button, sets $dialog once it is active
{
    click_control "$main" "${MAIN[$1]}"
    dialog=$(e2e_wait_window "^$2\$") && e2e_poll "$E2E_TIMEOUT" e2e_active_is "$dialog"
}

# window_centred ID [SLACK]: the window with its frame is centred on the screen: the space
# left and right of the frame, and above and below it, differ by at most SLACK pixels (1).
window_centred()
{
    local x y w h fl fr ft fb dx dy sw sh
    read -r x y w h <<<"$(e2e_client_geometry "$1")"
    read -r fl fr ft fb <<<"$(xprop -id "$1" _NET_FRAME_EXTENTS | sed 's/.*= //; s/,//g')"
    read -r sw sh <<<"$(xdpyinfo | awk '/dimensions:/{split($2, d, "x"); print d[1], d[2]}')"
    dx=$(((x - fl) * 2 + w + fl + fr - sw))
    dy=$(((y - ft) * 2 + h + ft + fb - sh))
    ((${dx#-} <= ${2:-1} && ${dy#-} <= ${2:-1})) ||
        { echo "  frame off centre by $dx/2, $dy/2" >&2; return 1; }
}
