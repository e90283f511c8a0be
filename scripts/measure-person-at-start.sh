#!/usr/bin/env bash
# Measures what a counter that starts while a person stands or walks under the camera loses of the
# crossings that follow, for the single camera and for stereo:
#
#   ./scripts/measure-person-at-start.sh [seeds] [work-dir]
#
# A counter that starts is what the service builds at its start (after `skip_ms`) and again after
# every change of tilt: it counts the frames from then on, and the single camera learns its
# background from the first of them. Each scene is rendered twice (single camera, stereo pair;
# 320x240 per view, focal length 200 pixels, 260 cm mount) with the same people at the same
# times. At the start a person of 178 cm is
#   stands       standing 25 cm past the counting line, and walks on out of the picture 1 s later;
#   stands-near  the same, 10 cm past the line;
#   lingers      standing 25 cm past the line, and walks on 4 s later;
#   walks-on     walking on, 0.2 s after crossing the line (walking up: 0.24 s);
#   crossing     walking towards the line, crossing it 0.24 s after the start (walking up: 0.2 s).
# Then eight people (165 to 190 cm, 4 to 6 cm a frame) walk through the picture the same way, one
# every 4.4 s, so that nobody comes in by the edge where another has just left (which the single
# camera counts wrongly of itself, see README's "Setting up the single camera"): the first along
# the lane of the person of the start, through the spot where that person was, 1.2, 2.4 or 3.6 s
# after the spot is free (by the seed); the others in that lane, or 10 or 40 cm beside it; the
# last crosses the line 32 to 38 s after the start. `seeds` (default 6) draws as many versions of
# each: the floor's texture, that delay, the lanes' order, the heights and the speeds change with
# it, and an even seed turns the scene upside down (everybody walks up the picture).
#
# Every scene is counted by the optimised service as a camera would give it (multifilesrc ! pngdec,
# no frame dropped, as ./scripts/count-rendered-scene.sh does), twice per camera: from the start
# frame (the counter's first frame shows the person of the start) and, for comparison, from the
# scene's first frame (an empty floor; the counter has run for 1.6 to 2 s when the start comes).
# Only the crossings from the start frame on are scored. A crossing is counted when an object of the
# counter whose passes net to the crossing's direction (what the database's Pass_type and the board
# count) made its last pass that way from 10 frames before to 50 frames after it; otherwise it is
# lost ("not logged": not even a pass of its direction in the log in that time, as opposed to passes
# logged but netted away by the same object's passes the other way). An object netting to a
# direction that no crossing explains is a false count. The lost crossings are listed by their time
# after the start, each with how far from the spot where the person of the start was its lane
# passed ("own": that person's own crossing); the last of them ends the time within which crossings
# were lost. The database's Pass_type totals are checked against the log.
#
# The stereo counter uses README's "Counting short people" setting, as count-rendered-scene.sh
# does. FLOWTALLY_JOBS sets how many processes build and how many scenes are counted at once
# (default: the number of cores); FLOWTALLY_BUILD_DIR the optimised build's directory (default
# build/release). About 3.5 minutes with 4 jobs, once built. Exit code 0 when every run
# ended in order and its database agreed with its log.
set -euo pipefail
cd "$(dirname "$0")/.."

seeds=${1:-6}
work=${2:-build/person-at-start}
source scripts/lib/count-with-service.sh
[[ "$seeds" =~ ^[1-9][0-9]?$ ]] || { echo "seeds must be a number from 1 to 99" >&2; exit 2; }

build_service

rm -rf "$work"
mkdir -p "$work"
began=$(date +%s)

# Prints a variant's start frame, the second after the start from which the spot where its person
# stood is free, and that person (without the dark flag).
start_of() {
  case $1 in
    # Comes up from below the picture before the start, stands 25 cm (10 cm) past the line from
    # frame 39 (42) on and walks back down, out of the picture (upside down for an even seed).
    stands) echo "45 1 0,220,0,25,5,178,0,0,31" ;;
    stands-near) echo "48 1 0,220,0,10,5,178,0,0,31" ;;
    lingers) echo "45 4 0,220,0,25,5,178,0,0,106" ;;
    # Walks down through the picture; the head crosses the line at frame 45 (44 walking up).
    walks-on) echo "50 0 0,-220,0,220,5,178,0" ;;
    crossing) echo "39 0 0,-220,0,220,5,178,0" ;;
  esac
}

# Renders one scene for a camera; $1 variant, $2 seed, $3 mode, $4 directory.
render() {
  local variant=$1 seed=$2 mode=$3 dir=$4 start free person
  read -r start free person < <(start_of "$variant")
  local dark=0
  [ "$mode" = mono ] && dark=1
  # The person of the start, dark on the single camera as every person there. An even seed turns
  # the scene upside down: everybody walks up.
  local way=1
  [ $((seed % 2)) -eq 0 ] && way=-1
  person=$(awk -F, -v OFS=, -v dark=$dark -v way=$way '{ $2 *= way; $4 *= way; $8 = dark; print }' <<< "$person")
  local args=(--person "$person")
  mkdir -p "$dir"
  echo "0 own" > "$dir/lanes.txt"
  # The eight people who follow (see above).
  local lanes=(0 10 -40 0 40 -10 0)
  local cross0=$((start + 25 * free + 30 + 30 * ((seed - 1) % 3)))
  local k lane
  for k in 0 1 2 3 4 5 6 7; do
    local cross=$((cross0 + k * 110))
    local speed=$((4 + (k + seed) % 3))
    local height=$((165 + (7 * k + 5 * seed) % 26))
    local first=$((cross - (200 + speed - 1) / speed))
    if [ "$k" -eq 0 ]; then
      lane=0
    else
      lane=${lanes[$(((k + 2 * seed) % 7))]}
    fi
    args+=(--person "$lane,$((-200 * way)),$lane,$((200 * way)),$speed,$height,$first,$dark")
    echo "$((k + 1)) ${lane#-}" >> "$dir/lanes.txt"
  done
  timeout 600 "$build/tools/flowtally_render" --out "$dir" --mode "$mode" --seed "$seed" \
    --frames $((cross0 + 7 * 110 + 60)) "${args[@]}" > /dev/null
  if [ "$mode" = stereo ]; then add_short_people_setting "$dir"; fi
}

# Scores a run: $1 truth file, $2 log, $3 the run's first frame, $4 the start frame, $5 the lanes
# file. Prints "crossings lost not-logged false last-lost db-agrees [lost crossings]".
score() {
  local db=${2%.log}.sqlite db_in db_out
  db_in=$(sqlite3 "$db" "SELECT count(*) FROM Alarms WHERE Pass_type = 1")
  db_out=$(sqlite3 "$db" "SELECT count(*) FROM Alarms WHERE Pass_type = -1")
  local stopped=0
  grep -q "\[main\] Thread is terminated." "$2" && stopped=1
  awk -v first="$3" -v from="$4" -v lanes="$5" -v db_in="$db_in" -v db_out="$db_out" -v stopped=$stopped '
    function abs(x) { return x < 0 ? -x : x }
    # The nearest crossing of direction d not yet taken, within the window around frame f.
    function nearest(f, d, taken,    i, best) {
      best = 0
      for (i = 1; i <= n; i++)
        if (!(i in taken) && td[i] == d && f - tf[i] >= -10 && f - tf[i] <= 50 &&
            (!best || abs(f - tf[i]) < abs(f - tf[best])))
          best = i
      return best
    }
    BEGIN { while ((getline line < lanes) > 0) { split(line, field, " "); lane[field[1]] = field[2] } }
    # Every crossing is matched, those before the start too, but only those from the start on
    # are scored.
    FNR == NR {
      if ($1 ~ /^[0-9]+$/) { n++; tf[n] = $1; tp[n] = $2; td[n] = $3 }
      next
    }
    /\[algo\] (Incoming|Outgoing) ID / {
      f = first + int($6 / 40000000 + 0.5); id = $4
      m++; af[m] = f; ad[m] = $2
      if (!(id in net)) ids[++k] = id
      net[id] += $2 == "Incoming" ? 1 : -1
      if ($2 == "Incoming") last_in[id] = f; else last_out[id] = f
    }
    END {
      falses = 0; log_in = 0; log_out = 0
      for (j = 1; j <= k; j++) {
        id = ids[j]
        if (net[id] > 0) { log_in++; f = last_in[id]; d = "Incoming" }
        else if (net[id] < 0) { log_out++; f = last_out[id]; d = "Outgoing" }
        else continue
        i = nearest(f, d, counted)
        if (i) counted[i] = 1; else falses++
      }
      for (j = 1; j <= m; j++) if ((i = nearest(af[j], ad[j], logged))) logged[i] = 1
      lost = 0; unlogged = 0; last = 0; times = ""; scored = 0
      for (i = 1; i <= n; i++) {
        if (tf[i] < from) continue
        scored++
        if (!(i in logged)) unlogged++
        if (!(i in counted)) {
          lost++; t = (tf[i] - from) / 25
          if (t > last) last = t
          times = times sprintf(" %.1f(%s)", t, lane[tp[i]])
        }
      }
      agrees = stopped && log_in == db_in && log_out == db_out ? "yes" : "no"
      printf "%d %d %d %d %.1f %s%s\n", scored, lost, unlogged, falses, last, agrees, times
    }' "$1" "$2"
}

# Renders, counts and scores one scene for both cameras; $1 variant, $2 seed.
measure() {
  local variant=$1 seed=$2 start free person mode
  read -r start free person < <(start_of "$variant")
  local scene=$work/$variant-$seed
  for mode in mono stereo; do
    local dir=$scene/$mode
    render "$variant" "$seed" "$mode" "$dir"
    count "$dir" "$mode" "$start" start
    count "$dir" "$mode" 0 floor
    rm -f "$dir"/frame_*.png
    for run in start floor; do
      echo "$mode $run $(score "$dir/truth.txt" "$dir/$run.log" "$([ $run = start ] && echo "$start" || echo 0)" "$start" "$dir/lanes.txt")"
    done
  done > "$scene.result"
}

scenes=()
for seed in $(seq "$seeds"); do
  for variant in stands stands-near lingers walks-on crossing; do scenes+=("$variant-$seed"); done
done
echo "Rendering and counting ${#scenes[@]} scenes, both cameras, $jobs at once (into $work)..."
running=0
for scene in "${scenes[@]}"; do
  if [ "$running" -ge "$jobs" ]; then
    wait -n || true
    running=$((running - 1))
  fi
  mkdir -p "$work/$scene"
  measure "${scene%-*}" "${scene##*-}" &
  running=$((running + 1))
done
wait || true

camera_name() { [ "$1" = mono ] && echo "single" || echo "stereo"; }
run_name() { [ "$1" = start ] && echo "the start" || echo "empty floor"; }

echo
echo "Per scene (lost: not counted in the database and on the board; not logged: not even a pass of its"
echo "direction in the log; lost crossings: seconds after the start, in brackets how many cm from the"
echo "spot where the person of the start was the lane passed, \"own\" for that person's own crossing):"
printf '%-13s %-7s %-12s %9s %5s %11s %6s  %s\n' scene camera "counted from" crossings lost "not logged" false \
  "lost crossings at"
failures=0
for scene in "${scenes[@]}"; do
  if [ "$(wc -l < "$work/$scene.result" 2> /dev/null || echo 0)" -ne 4 ]; then
    echo "$scene: not measured (rendering or counting failed, see $work/$scene)"
    failures=$((failures + 1))
    continue
  fi
  while read -r mode run crossings lost unlogged falses _ agrees times; do
    printf '%-13s %-7s %-12s %9s %5s %11s %6s  %s\n' "$scene" "$(camera_name "$mode")" "$(run_name "$run")" \
      "$crossings" "$lost" "$unlogged" "$falses" "${times:--}"
    if [ "$agrees" != yes ]; then
      echo "  ^ the service did not stop in order, or its database's Pass_type totals differ from its log"
      failures=$((failures + 1))
    fi
  done < "$work/$scene.result"
done

echo
echo "Summary (${#scenes[@]} scenes; last lost: the latest crossing lost, seconds after the start):"
printf '%-7s %-12s %9s %-12s %11s %6s %10s\n' camera "counted from" crossings lost "not logged" false "last lost"
for mode in mono stereo; do
  for run in start floor; do
    cat "$work"/*.result | awk -v mode=$mode -v run=$run -v camera="$(camera_name $mode)" -v from="$(run_name $run)" '
      $1 == mode && $2 == run { n += $3; lost += $4; unlogged += $5; falses += $6; if ($7 > last) last = $7 }
      END {
        printf "%-7s %-12s %9d %-12s %11d %6d %10s\n", camera, from, n,
          sprintf("%d (%.0f %%)", lost, n ? 100 * lost / n : 0), unlogged, falses, lost ? sprintf("%.1f s", last) : "-"
      }'
  done
done
for variant in stands stands-near lingers walks-on crossing; do
  cat "$work"/"$variant"-[0-9]*.result | awk -v variant=$variant '
    $2 == "start" { n[$1] += $3; lost[$1] += $4; if ($7 > last[$1]) last[$1] = $7 }
    END {
      printf "%-13s from the start: single camera lost %d of %d%s, stereo %d of %d\n", variant, lost["mono"],
        n["mono"], lost["mono"] ? sprintf(" (the last %.1f s after the start)", last["mono"]) : "",
        lost["stereo"], n["stereo"]
    }'
done
echo "Took $(($(date +%s) - began)) s."
if [ "$failures" -ne 0 ]; then
  echo "$failures runs or scenes failed: not measured, not stopped in order, or a database that differs from its log."
  exit 1
fi
