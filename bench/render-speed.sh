#!/usr/bin/env bash
# Times halvard-render against ffmpeg's and sox's compressors and cp, side by side in one run, on
# the same 10 minutes of stereo 48 kHz 32-bit float pink noise (median of three runs each, the
# tools taking turns so that a busy moment of the machine hits all of them); then -j 1 against
# -j 2 over eight such files, and the peak memory for a 1-minute and a 10-minute file.
#   bench/render-speed.sh [PROGRAM]   (default: build/halvard-render; needs sox, ffmpeg, /usr/bin/time)
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
render="$(realpath "${1:-$repo/build/halvard-render}")"
[ -x "$render" ] || { echo "render-speed: no program at $render: build the HalvardRender target first" >&2; exit 1; }
for tool in sox ffmpeg /usr/bin/time; do
    command -v "$tool" >/dev/null || { echo "render-speed: $tool is not installed" >&2; exit 1; }
done

work="$(mktemp -d "${TMPDIR:-/tmp}/halvard-render-bench.XXXXXX")"
trap 'rm -rf "$work"' EXIT
# A scratch home: the program's preset library must not be the user's.
export HOME="$work/home"
mkdir -p "$HOME" "$work/out"

input="$work/pink.wav"
sox -n -r 48000 -c 2 -b 32 -e floating-point "$input" synth 600 pinknoise

# Close to Halvard's defaults: threshold -20 dB, ratio 2:1, attack 10 ms, release 100 ms, a soft
# knee of about 6 dB, peak detection with the channels linked, no make-up gain.
ffmpeg_compressor() { ffmpeg -nostdin -loglevel error -threads 1 -filter_threads 1 -y -i "$input" \
    -af acompressor=threshold=0.1:ratio=2:attack=10:release=100:knee=2:detection=peak:link=maximum:makeup=1 \
    -c:a pcm_f32le "$work/out/ffmpeg.wav"; }
sox_compand() { sox "$input" "$work/out/sox.wav" compand 0.01,0.1 6:-20,-20,0,-10 0 -90 0; }
copy() { cp "$input" "$work/out/cp.wav"; }
halvard() { "$render" -j 1 -q -f "$input" -o "$work/out/halvard.wav"; }
halvard_without_loudness() { "$render" -j 1 -q -f --loudness off "$input" -o "$work/out/halvard.wav"; }
halvard_on_one_cpu() { taskset -c 0 "$render" -j 1 -q -f "$input" -o "$work/out/halvard.wav"; }
halvard_without_loudness_on_one_cpu() { taskset -c 0 "$render" -j 1 -q -f --loudness off "$input" -o "$work/out/halvard.wav"; }

# Wall time in seconds of a command or function; a failing command ends the benchmark.
seconds_of()
{
    local TIMEFORMAT=%R
    { time "$@" >/dev/null 2>"$work/stderr" || { cat "$work/stderr" >&2; return 1; }; } 2>&1
}
median() { printf '%s\n' "$@" | sort -n | sed -n "$(( ($# + 1) / 2 ))p"; }

tools=(copy ffmpeg_compressor sox_compand halvard halvard_without_loudness halvard_on_one_cpu halvard_without_loudness_on_one_cpu)
declare -A label=(
    [copy]="cp (reading and writing the file)"
    [ffmpeg_compressor]="ffmpeg -af acompressor"
    [sox_compand]="sox compand"
    [halvard]="halvard-render -j 1"
    [halvard_without_loudness]="halvard-render -j 1 --loudness off"
    [halvard_on_one_cpu]="halvard-render -j 1, pinned to one CPU"
    [halvard_without_loudness_on_one_cpu]="halvard-render -j 1 --loudness off, one CPU"
)
declare -A times=()
runs=3
for run in $(seq "$runs"); do
    for tool in "${tools[@]}"; do
        times[$tool]+="$(seconds_of "$tool") "
        rm -f "$work"/out/*
    done
done

echo "10 minutes of stereo 48 kHz 32-bit float pink noise ($(du -m "$input" | cut -f1) MB), $(nproc) CPUs, median of $runs runs:"
declare -A medians=()
for tool in "${tools[@]}"; do
    # shellcheck disable=SC2086
    medians[$tool]="$(median ${times[$tool]})"
    printf '  %-42s %6s s   (runs: %s)\n' "${label[$tool]}" "${medians[$tool]}" "${times[$tool]% }"
done
for tool in halvard halvard_without_loudness halvard_on_one_cpu halvard_without_loudness_on_one_cpu; do
    printf '  %-42s %6.1fx faster than ffmpeg -af acompressor\n' "${label[$tool]}" \
        "$(awk -v a="${medians[ffmpeg_compressor]}" -v b="${medians[$tool]}" 'BEGIN { print a / b }')"
done

echo
echo "Eight such files:"
files=()
for index in $(seq 8); do
    ln "$input" "$work/pink-$index.wav"
    files+=("$work/pink-$index.wav")
done
# One file already keeps both CPUs of a small machine busy (its reading, processing, writing and
# meters overlap), so -j 2 gains less than half here than it would with one thread per file.
for loudness in on off; do
    for jobs in 1 2; do
        elapsed="$(seconds_of "$render" -j "$jobs" --loudness "$loudness" -q -f "${files[@]}" -d "$work/out")"
        printf '  halvard-render -j %s --loudness %-3s   %6s s\n' "$jobs" "$loudness" "$elapsed"
        rm -f "$work"/out/*
    done
done

echo
echo "Peak memory (maximum resident set size):"
sox "$input" "$work/one-minute.wav" trim 0 60
for file in one-minute.wav pink.wav; do
    kilobytes="$(/usr/bin/time -f %M "$render" -j 1 -q -f "$work/$file" -o "$work/out/$file" 2>&1 >/dev/null | tail -n 1)"
    printf '  %-16s %6.1f MB\n' "$file" "$(awk -v k="$kilobytes" 'BEGIN { print k / 1024 }')"
done
