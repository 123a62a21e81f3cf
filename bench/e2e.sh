#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# End-to-end geotagging benchmark, all tools side by side in one run, each on a
# fresh copy of the same photos: the real lumiv main window driven offscreen
# (e2e_driver: track, folder, Start, Yes to All), the same with Exiv2's writer in
# place of the GPS writer (lumiv_exiv2), the lumivale command line as a user runs it
# (the options that answer the same), exiftool -geotag, gpscorrelate, the reference
# safe copier, and cp -r. Prints each one's time as a ratio to the safe copier and to
# cp, and the window's processor time a photo with each writer, then checks with
# exiftool that every photo the window and the command line wrote holds the position
# its lookup rule gives for the capture time, and that the two wrote the same bytes.
#
#   bash bench/e2e.sh                 builds the corpus: a GPX of 100,000 one-second
#                                     points and 200 JPEGs of 3000 x 2000 (about 700 MB)
#   bash bench/e2e.sh --gpx FILE --photos FOLDER [--zone local | --zone "(UTC+01:00) Europe/Berlin" [--dst]]
#                                     the same on your own track and photos (only copies are written)
#
# Options: --work DIR (default /tmp/lumivale-e2e), --build DIR (default build/release),
# --rounds N (default 5, the median counts), --keep (keep the copies), --no-sets (leave
# out the two further sets).
#
# With the built-in corpus, two further sets are measured against the safe copier in the
# same run: 2,000 JPEGs of about 1 MB, and 20 TIFFs of about 50 MB (RGB, uncompressed).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

work=/tmp/lumivale-e2e
build=build/release
rounds=5
gpx=
photos=
zone="(UTC+01:00) Europe/Berlin"
dst=1
keep=0
sets=1
while (($#)); do
  case "$1" in
    --work) work=$2; shift ;;
    --build) build=$2; shift ;;
    --rounds) rounds=$2; shift ;;
    --gpx) gpx=$(realpath "$2"); shift ;;
    --photos) photos=$(realpath "$2"); shift ;;
    --zone) zone=$2; dst=0; shift ;;
    --dst) dst=1 ;;
    --keep) keep=1 ;;
    --no-sets) sets=0 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
  shift
done
if [[ -n "$gpx" && -z "$photos" || -z "$gpx" && -n "$photos" ]]; then
  echo "--gpx and --photos go together" >&2
  exit 2
fi

# Tools, from Debian's packages when missing.
bash scripts/deps.sh --bench

# The driver and the safe copier, built with optimisation.
[[ -f "$build/CMakeCache.txt" ]] || cmake --preset release -B "$build" >/dev/null
cmake --build "$build" -j2 --target e2e_driver lumivale track_load safe_copier >/dev/null
driver=$(find "$build" -name e2e_driver -type f -perm -u+x | head -1)
cli=$(find "$build" -name lumivale -type f -perm -u+x | head -1)
copier=$(find "$build" -name safe_copier -type f -perm -u+x | head -1)

# Camera clock against UTC, for the peers and the check.
if [[ "$zone" == local ]]; then
  shift_minutes=local
  peer_zone=$(date +%:z)  # gpscorrelate takes one offset; exiftool applies the local rules itself
  exiftool_zone=
  driver_zone=(local)
  cli_zone=(--zone local)
else
  if [[ ! "$zone" =~ ^\(UTC([+-])([0-9][0-9]):([0-9][0-9])\) ]]; then
    echo "a zone looks like \"(UTC+01:00) Europe/Berlin\"" >&2
    exit 2
  fi
  shift_minutes=$(( (10#${BASH_REMATCH[2]} * 60 + 10#${BASH_REMATCH[3]}) ))
  [[ ${BASH_REMATCH[1]} == - ]] && shift_minutes=$((-shift_minutes))
  ((dst)) && shift_minutes=$((shift_minutes + 60))
  abs=${shift_minutes#-}
  peer_zone=$(printf '%s%02d:%02d' "$([[ $shift_minutes == -* ]] && echo - || echo +)" $((abs / 60)) $((abs % 60)))
  exiftool_zone=$peer_zone
  driver_zone=("$zone")
  cli_zone=(--offset "${BASH_REMATCH[1]}${BASH_REMATCH[2]}:${BASH_REMATCH[3]}")
  ((dst)) && driver_zone+=(+dst) && cli_zone+=(--dst)
fi

mkdir -p "$work"
if [[ -z "$gpx" ]]; then
  # The corpus is made once per work folder and camera shift, then reused.
  corpus=$work/corpus-$shift_minutes
  if [[ ! -f "$corpus/done" ]]; then
    echo "Building the corpus in $corpus ..."
    rm -rf "$corpus"
    mkdir -p "$corpus/photos" "$corpus/bases"
    "$build/bench/track_load" --generate "$corpus/track.gpx" 100000
    # 200 capture times spread over the track (from 2012-06-01 00:00:00 UTC), on the camera's clock.
    for ((j = 0; j < 200; j++)); do
      utc=$((1338508800 + 100 + j * 498))
      if [[ $shift_minutes == local ]]; then
        echo "IMG_$(printf %04d $j).jpg $(date -d "@$utc" '+%Y:%m:%d %H:%M:%S')"
      else
        echo "IMG_$(printf %04d $j).jpg $(date -u -d "@$((utc + shift_minutes * 60))" '+%Y:%m:%d %H:%M:%S')"
      fi
    done >"$corpus/times.txt"
    colours=("#3a6ea5-#e8d8a0" "#2e7d32-#c5e1a5" "#6d4c41-#ffcc80" "#455a64-#b3e5fc")
    for b in 0 1 2 3; do
      /usr/bin/convert -size 3000x2000 "gradient:${colours[b]}" -seed $((b + 1)) -attenuate 0.45 \
        +noise Gaussian -quality 92 "$corpus/bases/base$b.jpg"
      exiv2 -q -M"set Exif.Image.Make Ascii Lumivale" -M"set Exif.Image.Model Ascii Bench $b" \
        -M"set Exif.Photo.ExposureTime Rational 1/250" "$corpus/bases/base$b.jpg"
    done
    n=0
    while read -r name date time; do
      cp "$corpus/bases/base$((n % 4)).jpg" "$corpus/photos/$name"
      exiv2 -q -M"set Exif.Photo.DateTimeOriginal Ascii $date $time" "$corpus/photos/$name"
      n=$((n + 1))
    done <"$corpus/times.txt"
    touch "$corpus/done"
  fi
  gpx=$corpus/track.gpx
  photos=$corpus/photos
fi
echo "Track: $gpx ($(grep -c '<trkpt' "$gpx") points); photos: $photos ($(ls "$photos" | wc -l) files, $(du -sh "$photos" | cut -f1)); camera clock: UTC $peer_zone"

fresh() {  # a fresh copy of the photos, written out before the clock starts
  rm -rf "$1"
  cp -r "$photos" "$1"
  sync
}
now() { date +%s.%N; }

declare -A times processor memory
run_tool() {  # tool folder
  case "$1" in
    cp) cp -r "$photos" "$2" ;;
    safe_copier) "$copier" "$2" >/dev/null ;;
    lumiv | lumiv_exiv2)
      LUMIVALE_BENCH_WRITER=$([[ $1 == lumiv_exiv2 ]] && echo exiv2 || echo gps) QT_QPA_PLATFORM=offscreen \
        "$driver" "$gpx" "$2" "${driver_zone[@]}" >"$work/$1.log" 2>"$work/driver.err" ||
        { cat "$work/$1.log" "$work/driver.err" >&2; return 1; }
      # The run's processor time a photo and the peak memory, from the driver's last line.
      processor[$1]+="$(sed -n 's/.*(\([0-9.]*\) ms a photo).*/\1/p' "$work/$1.log" | tail -1) "
      memory[$1]+="$(sed -n 's/.*peak memory \([0-9]*\) MB.*/\1/p' "$work/$1.log" | tail -1) " ;;
    # Yes to All in the window: --overwrite-gps and --write-protected.
    lumivale) "$cli" -g "$gpx" "${cli_zone[@]}" --overwrite-gps --write-protected "$2" >"$work/cli.log" 2>"$work/cli.err" ||
                { cat "$work/cli.log" "$work/cli.err" >&2; return 1; } ;;
    exiftool) exiftool -q -q -overwrite_original -geotag "$gpx" "-geotime<\${DateTimeOriginal}$exiftool_zone" "$2" ;;
    gpscorrelate) gpscorrelate -g "$gpx" -z "$peer_zone" "$2"/* >/dev/null ;;
  esac
}
median() { tr ' ' '\n' | grep -v '^$' | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
# Interleaved rounds of the tools given over $photos, then their table.
measure() {  # tool...
  local tools=("$@") r k tool folder start end
  for tool in "${tools[@]}"; do times[$tool]=; processor[$tool]=; memory[$tool]=; done
  for ((r = 1; r <= rounds; r++)); do
    # Each round starts with another tool, so that none always runs first.
    for ((k = 0; k < ${#tools[@]}; k++)); do
      tool=${tools[(k + r - 1) % ${#tools[@]}]}
      folder=$work/run-$tool
      if [[ $tool == cp ]]; then rm -rf "$folder"; sync; else fresh "$folder"; fi
      start=$(now)
      run_tool "$tool" "$folder"
      sync
      end=$(now)
      times[$tool]+="$(awk -v a="$end" -v b="$start" 'BEGIN { printf "%.3f", a - b }') "
    done
  done
  declare -A med
  for tool in "${tools[@]}"; do med[$tool]=$(echo "${times[$tool]}" | median); done
  echo
  if [[ " ${tools[*]} " == *" cp "* ]]; then
    echo "| tool | seconds (median of $rounds) | x safe copier | x cp | all rounds |"
    echo "|---|---|---|---|---|"
  else
    echo "| tool | seconds (median of $rounds) | x safe copier | all rounds |"
    echo "|---|---|---|---|"
  fi
  for tool in lumiv lumiv_exiv2 lumivale safe_copier exiftool gpscorrelate cp; do
    [[ " ${tools[*]} " == *" $tool "* ]] || continue
    awk -v t="$tool" -v s="${med[$tool]}" -v c="${med[safe_copier]}" -v p="${med[cp]:-}" -v all="${times[$tool]}" \
      'BEGIN { if (p != "") printf "| %s | %.2f | %.2f | %.2f | %s|\n", t, s, s / c, s / p, all;
               else printf "| %s | %.2f | %.2f | %s|\n", t, s, s / c, all }'
  done
  if [[ -n "${processor[lumiv]:-}" ]]; then
    echo "The window's processor time a photo (median): $(echo "${processor[lumiv]}" | median) ms (rounds: ${processor[lumiv]}); peak memory $(echo "${memory[lumiv]}" | tr ' ' '\n' | sort -g | tail -1) MB"
  fi
}

measure cp safe_copier lumiv lumiv_exiv2 lumivale exiftool gpscorrelate
echo "The window's run: $(tail -1 "$work/lumiv.log")"
echo "With Exiv2's writer: $(tail -1 "$work/lumiv_exiv2.log")"
echo "The command line's run: $(tail -1 "$work/cli.log")"
gps_cpu=$(echo "${processor[lumiv]}" | median)
exiv2_cpu=$(echo "${processor[lumiv_exiv2]}" | median)
awk -v n="$gps_cpu" -v o="$exiv2_cpu" -v all_n="${processor[lumiv]}" -v all_o="${processor[lumiv_exiv2]}" \
  'BEGIN { printf "Processor time of the run a photo (median): GPS writer %.3f ms, the Exiv2 writer %.3f ms (%.2fx); rounds: %s/ %s\n", n, o, n / o, all_n, all_o }'

echo
status=0
for tool in lumiv lumiv_exiv2 lumivale; do
  echo -n "Check of $tool's photos with exiftool: "
  python3 bench/e2e_check.py "$gpx" "$work/run-$tool" "$shift_minutes" || status=1
done
if diff -r "$work/run-lumiv" "$work/run-lumivale" >/dev/null; then
  echo "The window and the command line wrote the same bytes."
else
  echo "The window and the command line wrote different bytes." >&2
  status=1
fi
for tool in exiftool gpscorrelate; do
  echo -n "$tool (interpolates): "
  python3 bench/e2e_check.py "$gpx" "$work/run-$tool" "$shift_minutes" --peer
done

# The two further sets, built once like the corpus: the same track and camera clock.
if ((sets)) && [[ -n "${corpus:-}" ]]; then
  main_photos=$photos
  set_times() {  # count folder extension
    for ((j = 0; j < $1; j++)); do
      utc=$((1338508800 + 100 + j * (99000 / $1)))
      if [[ $shift_minutes == local ]]; then
        echo "IMG_$(printf %04d $j).$3 $(date -d "@$utc" '+%Y:%m:%d %H:%M:%S')"
      else
        echo "IMG_$(printf %04d $j).$3 $(date -u -d "@$((utc + shift_minutes * 60))" '+%Y:%m:%d %H:%M:%S')"
      fi
    done >"$2/times.txt"
  }
  make_set() {  # folder count extension convert-arguments...
    local folder=$1 count=$2 ext=$3
    shift 3
    [[ -f "$folder/done" ]] && return
    echo "Building $count photos in $folder ..."
    rm -rf "$folder"
    mkdir -p "$folder/photos"
    /usr/bin/convert "$@" "$folder/base.$ext"
    exiv2 -q -M"set Exif.Image.Make Ascii Lumivale" -M"set Exif.Image.Model Ascii Bench" "$folder/base.$ext"
    set_times "$count" "$folder" "$ext"
    while read -r name date time; do
      cp "$folder/base.$ext" "$folder/photos/$name"
      exiv2 -q -M"set Exif.Photo.DateTimeOriginal Ascii $date $time" "$folder/photos/$name"
    done <"$folder/times.txt"
    touch "$folder/done"
  }
  make_set "$work/small-$shift_minutes" 2000 jpg -size 1400x1000 gradient:#3a6ea5-#e8d8a0 -seed 7 -attenuate 0.45 \
    +noise Gaussian -quality 92
  make_set "$work/tiff-$shift_minutes" 20 tif -size 4100x4100 gradient:#2e7d32-#c5e1a5 -seed 9 -attenuate 0.45 \
    +noise Gaussian -depth 8 -compress none
  for set in small tiff; do
    photos=$work/$set-$shift_minutes/photos
    echo
    echo "Set: $(ls "$photos" | wc -l) photos of $(du -sh "$photos" | cut -f1) ($set)"
    measure safe_copier lumiv
    echo -n "check: "
    python3 bench/e2e_check.py "$gpx" "$work/run-lumiv" "$shift_minutes" || status=1
  done
  photos=$main_photos
fi
((keep)) || rm -rf "$work"/run-*
exit $status
