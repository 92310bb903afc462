#!/usr/bin/env bash
# Draws the two images behind the editor page: the paper texture (ui/paper-bg.jpg, baseline JPEG
# 964 x 598, and ui/paper-bg-2x.jpg at twice that for high-resolution displays) and the shell
# drawing behind the transfer curve (ui/shell.png, 8-bit RGBA 1024 x 1536 with a transparent
# background; even at a scale of three it is drawn smaller than it is, so it needs no 2x copy). Everything is seeded and stripped of timestamps, so running it
# again gives the same files.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out="${1:-$here/ui}"
# /usr/local/bin/convert on the build machines is not ImageMagick; always take Debian's.
convert=/usr/bin/convert
[ -x "$convert" ] || { echo "make-artwork: $convert not found (apt-get install imagemagick)" >&2; exit 1; }
# The page's resources reach the web view as text several times their size, so the shell is
# recompressed losslessly (the same RGBA pixels, about a third smaller).
command -v optipng >/dev/null || { echo "make-artwork: optipng not found (apt-get install optipng)" >&2; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# ImageMagick limits: the shell is drawn at full size with many paths.
export MAGICK_THREAD_LIMIT=1

# ---------------------------------------------------------------------------------------------
# Paper: broad mottling, fine grain and a few long fibres, mapped onto warm cream, darker at the rim.
# Drawn twice: at its design size, and at twice that for displays where one design pixel covers
# more than one device pixel (HiDPI desktops, a host's GUI scaling), with every radius doubled so
# the texture looks the same, only sharper.
PAPER_W=964
PAPER_H=598

draw_paper()
{
    local factor="$1" target="$2"
    local w=$((PAPER_W * factor)) h=$((PAPER_H * factor)) r
    r() { awk -v v="$1" -v f="$factor" 'BEGIN { printf "%g", v * f }'; }

    "$convert" -size ${w}x${h} xc:gray50 -seed 11 +noise Random -channel G -separate +channel \
        -blur 0x"$(r 24)" -auto-level "$work/mottle.png"
    "$convert" -size ${w}x${h} xc:gray50 -seed 12 +noise Random -channel G -separate +channel \
        -blur 0x"$(r 0.7)" -auto-level "$work/grain.png"
    "$convert" -size ${w}x${h} xc:gray50 -seed 13 +noise Random -channel G -separate +channel \
        -threshold 99.85% -motion-blur 0x"$(r 10)"+25 -auto-level -negate "$work/fibres.png"
    "$convert" -size ${w}x${h} radial-gradient:white-gray84 -resize ${w}x${h}! "$work/rim.png"

    "$convert" "$work/mottle.png" "$work/grain.png" -compose blend -define compose:args=22 -composite \
        "$work/fibres.png" -compose multiply -composite \
        -level 8%,100% -colorspace sRGB -type TrueColor +level-colors '#DCC8A4','#F8F0E0' \
        \( "$work/rim.png" -level 0%,100%,1.4 -sigmoidal-contrast 2x60% \) -compose multiply -composite \
        -strip -interlace none -sampling-factor 2x2 -quality 90 -type TrueColor "$target"
}

draw_paper 1 "$out/paper-bg.jpg"
draw_paper 2 "$out/paper-bg-2x.jpg"

# ---------------------------------------------------------------------------------------------
# Shell: a chambered spiral shell in section, sepia ink with washed chambers. The spiral grows by a
# factor of three per turn; the geometry is computed here and drawn as one vector file.
SHELL_W=1024
SHELL_H=1536

awk -v W=$SHELL_W -v H=$SHELL_H '
function r(t) { return A * exp(B * t) }
function px(t) { return r(t) * cos(-t + PHI) }
function py(t) { return r(t) * sin(-t + PHI) }
function X(x) { return sprintf("%.2f", (x - cx) * S + W / 2) }
function Y(y) { return sprintf("%.2f", (y - cy) * S + H / 2) }
function pt(t) { return X(px(t)) "," Y(py(t)) }
# Septum from the outer wall at angle t to the whorl beneath, bowed towards the aperture.
function septum(t, reverse,    rm, cxp, cyp, ctrl) {
    rm = (r(t) + r(t - TWO_PI)) / 2
    cxp = rm * cos(-(t + BOW) + PHI); cyp = rm * sin(-(t + BOW) + PHI)
    ctrl = X(cxp) "," Y(cyp)
    if (reverse) return " Q " ctrl " " pt(t)
    return " Q " ctrl " " pt(t - TWO_PI)
}
function arc(t0, t1,    s, n, i, out) {
    n = int(abs(t1 - t0) / STEP) + 1; out = ""
    for (i = 1; i <= n; i++) out = out " L " pt(t0 + (t1 - t0) * i / n)
    return out
}
function abs(v) { return v < 0 ? -v : v }
BEGIN {
    PI = atan2(0, -1); TWO_PI = 2 * PI
    A = 1; B = log(3) / TWO_PI; PHI = -PI / 2 + 0.35
    TMAX = 3 * TWO_PI; STEP = 0.02; BOW = 0.22
    CHAMBER = TWO_PI / 15; BODY = 2.1

    # Bounding box of the outer wall fixes scale and centre.
    minx = 1e9; maxx = -1e9; miny = 1e9; maxy = -1e9
    for (t = TMAX - TWO_PI; t <= TMAX; t += STEP) {
        x = px(t); y = py(t)
        if (x < minx) minx = x; if (x > maxx) maxx = x
        if (y < miny) miny = y; if (y > maxy) maxy = y
    }
    S = (W - 150) / (maxx - minx)
    if ((H - 170) / (maxy - miny) < S) S = (H - 170) / (maxy - miny)
    cx = (minx + maxx) / 2; cy = (miny + maxy) / 2

    print "viewbox 0 0 " W " " H
    print "push graphic-context"
    print "stroke-linejoin round"
    print "stroke-linecap round"

    # Soft shadow wash under the whole shell.
    printf "fill rgba(92,64,51,0.10) stroke none path \"M %s%s Z\"\n", pt(TMAX - TWO_PI), arc(TMAX - TWO_PI, TMAX)

    # Outer whorl body, pale nacre.
    printf "fill #F1E2C6 stroke none path \"M %s%s L %s%s Z\"\n", pt(TMAX - TWO_PI), arc(TMAX - TWO_PI, TMAX), pt(TMAX - TWO_PI), arc(TMAX - TWO_PI, TMAX - TWO_PI)

    # Chambers: alternating warm washes, darker towards the centre.
    n = 0
    for (t = TWO_PI * 0.75; t + CHAMBER <= TMAX - BODY; t += CHAMBER) {
        n++
        depth = (t - TWO_PI * 0.75) / (TMAX - BODY - TWO_PI * 0.75)
        shade = (n % 2) ? 0.55 : 0.42
        red = int(201 - 40 * (1 - depth)); green = int(162 - 45 * (1 - depth)); blue = int(123 - 40 * (1 - depth))
        printf "fill rgba(%d,%d,%d,%.2f) stroke none path \"M %s%s%s%s%s Z\"\n", red, green, blue, shade, \
            pt(t), arc(t, t + CHAMBER), septum(t + CHAMBER, 0), arc(t + CHAMBER - TWO_PI, t - TWO_PI), septum(t, 1)
    }

    # Body chamber: a lighter wash with growth lines running around the wall.
    tb = t
    printf "fill rgba(232,213,191,0.85) stroke none path \"M %s%s%s%s Z\"\n", pt(tb), arc(tb, TMAX), " L " pt(TMAX - TWO_PI), arc(TMAX - TWO_PI, tb - TWO_PI)
    for (k = 1; k <= 9; k++) {
        f = k / 10
        line = ""
        for (s = tb; s <= TMAX; s += STEP) {
            rr = r(s - TWO_PI) + f * (r(s) - r(s - TWO_PI))
            line = line (line == "" ? "M " : " L ") X(rr * cos(-s + PHI)) "," Y(rr * sin(-s + PHI))
        }
        printf "fill none stroke rgba(139,115,85,0.35) stroke-width 2 path \"%s\"\n", line
    }

    # Tiger bands on the outer wall of the last whorl, tapering into the shell.
    for (s = TMAX - TWO_PI * 1.1; s < TMAX - 0.2; s += 0.23) {
        len = 0.18 + 0.22 * ((s - (TMAX - TWO_PI * 1.1)) / (TWO_PI * 1.1))
        r0 = r(s); r1 = r0 - (r(s) - r(s - TWO_PI)) * len
        printf "fill none stroke rgba(140,82,48,0.55) stroke-width 7 path \"M %s,%s Q %s,%s %s,%s\"\n", \
            X(r0 * cos(-s + PHI)), Y(r0 * sin(-s + PHI)), \
            X((r0 + r1) / 2 * cos(-(s - 0.06) + PHI)), Y((r0 + r1) / 2 * sin(-(s - 0.06) + PHI)), \
            X(r1 * cos(-(s - 0.02) + PHI)), Y(r1 * sin(-(s - 0.02) + PHI))
    }

    # Septa in ink.
    for (t = TWO_PI * 0.75; t <= tb + 0.001; t += CHAMBER)
        printf "fill none stroke #5C4033 stroke-width 3.5 path \"M %s%s\"\n", pt(t), septum(t, 0)

    # Siphuncle: a string of beads through the chambers.
    for (t = TWO_PI * 0.75 + CHAMBER / 2; t < tb; t += CHAMBER) {
        rr = r(t - TWO_PI) + 0.3 * (r(t) - r(t - TWO_PI))
        x = X(rr * cos(-t + PHI)); y = Y(rr * sin(-t + PHI)); d = 2 + 0.02 * rr * S
        printf "fill rgba(92,64,51,0.6) stroke none circle %s,%s %.2f,%s\n", x, y, x + d, y
    }

    # Wall outlines: the spiral itself, drawn heavier as it grows.
    for (t = 0.5; t < TMAX; t += 0.5) {
        w = 1.5 + 4.5 * t / TMAX
        printf "fill none stroke #3C2F2F stroke-width %.2f path \"M %s%s\"\n", w, pt(t), arc(t, t + 0.5 > TMAX ? TMAX : t + 0.5)
    }
    # Aperture lip.
    printf "fill none stroke #3C2F2F stroke-width 6 path \"M %s L %s\"\n", pt(TMAX), pt(TMAX - TWO_PI)
    print "pop graphic-context"
}' > "$work/shell.mvg"

# Read as an MVG image: the system policy forbids "@file" arguments to -draw.
"$convert" -background none "mvg:$work/shell.mvg" -extent ${SHELL_W}x${SHELL_H} \
    -define png:exclude-chunks=date,time -strip -depth 8 "PNG32:$out/shell.png"
optipng -quiet -o5 -strip all "$out/shell.png"

echo "make-artwork: wrote $out/paper-bg.jpg, $out/paper-bg-2x.jpg and $out/shell.png"
