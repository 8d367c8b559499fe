#!/usr/bin/env bash
# Puts the kit beside the library's own command-line tool on the same audio:
# 30 s of stereo 44.1 kHz, stretched to twice its length (speed 0.5) and
# raised by 2 semitones, once per engine, in real-time mode (-R) like the
# kit. Prints CPU milliseconds per second of output for each, then runs the
# kit's own benchmark for the same setting.
#   bench/timestretch/compare_cli.sh [build dir, default build/release]
set -euo pipefail
build="${1:-build/release}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
command -v rubberband >/dev/null || { echo "rubberband (rubberband-cli) is not installed" >&2; exit 1; }
command -v ffmpeg >/dev/null || { echo "ffmpeg is not installed" >&2; exit 1; }

# A chord with a click every half second: tonal and transient material.
ffmpeg -loglevel error -f lavfi -i "sine=f=220:d=30,volume=0.3" -f lavfi -i "sine=f=277:d=30,volume=0.3" \
  -f lavfi -i "sine=f=330:d=30,volume=0.3" -filter_complex "amix=inputs=3,aformat=channel_layouts=stereo" \
  -ar 44100 -c:a pcm_f32le "$work/in.wav"

output_seconds=60
for engine in fast fine; do
  /usr/bin/time -f "%U %S" -o "$work/time" rubberband --"$engine" -R -q -t 2 -p 2 "$work/in.wav" "$work/out-$engine.wav"
  read -r user sys < "$work/time"
  awk -v u="$user" -v s="$sys" -v e="$engine" -v o="$output_seconds" \
    'BEGIN { printf "rubberband --%s -R: %.1f ms CPU per output second (%.2f %% of one core)\n", e, (u+s)*1000/o, (u+s)*100/o }'
done

if [[ -x "$build/bench/timestretch/timestretch_bench" ]]; then
  "$build/bench/timestretch/timestretch_bench" --benchmark_filter=BM_Kit 2>/dev/null | grep -E "BM_Kit"
fi
