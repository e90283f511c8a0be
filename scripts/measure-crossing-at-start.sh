#!/usr/bin/env bash
# Measures how soon after a counter's start a person walking across the counting line is counted,
# for the single camera and for stereo:
#
#   ./scripts/measure-crossing-at-start.sh [seeds] [work-dir]
#
# A counter that starts is what the service builds at its start (after `skip_ms`) and again after
# every change of tilt: it starts without tracks, counts the frames from then on, and the single
# camera learns its background from the first of them. A person who crosses a line just after that
# first frame was already under the camera in it.
#
# Each seed (default 6) renders one scene per camera (320x240 per view, focal length 200 pixels,
# 260 cm mount; the person dark on the single camera, as in every single-camera scene) in which,
# after 1 s of empty floor, one person walks from outside the picture straight through it, across
# the counting line and out: the lane (0 to 40 cm beside the camera), the height (165 to 190 cm),
# the speed (4 to 6 cm a frame) and the floor's texture change with the seed, and an even seed
# walks up the picture. The head is 1 cm past the line in the crossing frame of truth.txt.
#
# Every scene is counted by the optimised service as a camera would give it (multifilesrc ! pngdec,
# no frame dropped, as ./scripts/count-rendered-scene.sh does) once from each start frame k frames
# before the crossing, k = 1, 2, 3, 4, 6, 8, 10, 12, 15, 20, 25 and 40 (0.04 to 1.6 s), so that
# the counter's first frame shows the person k steps before the line, and once from the scene's
# first frame (an empty floor; the counter has run for 2.5 to 3.2 s when the person crosses), which
# must count the person. A crossing is counted when the database's settled passes (Pass_type, what
# the board and README's queries count) are exactly that one pass in the person's direction;
# otherwise it is lost ("not logged": not even a pass of its direction in the log; "other": runs
# whose settled passes hold anything else, such as a pass the other way). The database's Pass_type
# totals are checked against the log, and that no row was left without a Pass_type.
#
# Prints, per camera, a line for each k: the person's distance before the line in the counter's
# first frame (over the seeds) and how many crossings were counted; then a summary (lost every
# crossing up to X s after the start, some up to Y s, none from Z s on) and, per seed, the offsets
# at which it was lost. About 25 s with 4 jobs, once built.
#
# The stereo counter uses README's "Counting short people" setting, as count-rendered-scene.sh
# does. FLOWTALLY_JOBS sets how many processes build and how many runs count at once (default: the
# number of cores); FLOWTALLY_BUILD_DIR the optimised build's directory (default build/release).
# Exit code 0 when every run ended in order with a database that agrees with its log, and every
# run from the scene's first frame counted its person.
set -euo pipefail
cd "$(dirname "$0")/.."

seeds=${1:-6}
work=${2:-build/crossing-at-start}
source scripts/lib/count-with-service.sh
[[ "$seeds" =~ ^[1-9][0-9]?$ ]] || { echo "seeds must be a number from 1 to 99" >&2; exit 2; }

build_service

rm -rf "$work"
mkdir -p "$work"
began=$(date +%s)

offsets=(1 2 3 4 6 8 10 12 15 20 25 40)
start=25  # the frame the person starts walking in, from outside the picture

# Prints a seed's person: lane (cm beside the camera), height, speed (cm a frame), way (1: walks
# down the picture, an incoming pass; -1: up, outgoing).
person_of() {
  local seed=$1 lanes=(0 30 -20 10 -40 20 -10)
  echo "${lanes[$(((seed - 1) % 7))]} $((165 + (11 * seed) % 26)) $((4 + seed % 3)) $(((seed % 2) * 2 - 1))"
}

# Renders a seed's scene for a camera into $3; $1 seed, $2 mode. Writes $3/scene.txt: the person's
# direction, speed, crossing frame and the distance to the line at the walk's start.
render() {
  local seed=$1 mode=$2 dir=$3 lane height speed way
  read -r lane height speed way < <(person_of "$seed")
  local dark=0
  [ "$mode" = mono ] && dark=1
  # The head row meets the line's row within 0.25 cm of y = 0; the walk starts so that the head is
  # 1 cm past it after a whole number of steps, and ends 220 cm beyond, out of the picture.
  local steps=$(((220 + speed - 1) / speed))
  local before=$((steps * speed - 1))
  local frames=$((start + (before + 220 + speed - 1) / speed + 25))
  mkdir -p "$dir"
  timeout 600 "$build/tools/flowtally_render" --out "$dir" --mode "$mode" --seed "$seed" --frames "$frames" \
    --person "$lane,$((-before * way)),$lane,$((220 * way)),$speed,$height,$start,$dark" > /dev/null
  if [ "$mode" = stereo ]; then add_short_people_setting "$dir"; fi
  local crossings
  crossings=$(grep -cE '^[0-9]+ ' "$dir/truth.txt" || true)
  if [ "$crossings" -ne 1 ]; then
    echo "$dir: $crossings crossings in truth.txt instead of 1" >&2
    return 1
  fi
  awk -v speed="$speed" -v before="$before" '/^[0-9]+ / { print $3, speed, $1, before }' "$dir/truth.txt" > "$dir/scene.txt"
}

# Counts a scene from frame $3 on as run $4 and scores it; $1 scene directory, $2 mode. Writes
# $1/$4.result: "counted logged other agrees" (1 or 0 each; other: settled passes besides the
# person's one).
measure() {
  local dir=$1 mode=$2 first=$3 name=$4 direction _
  read -r direction _ < "$dir/scene.txt"
  count "$dir" "$mode" "$first" "$name"
  local in out open
  read -r in out open < <(sqlite3 -separator ' ' "$dir/$name.sqlite" \
    "SELECT coalesce(sum(Pass_type = 1), 0), coalesce(sum(Pass_type = -1), 0), coalesce(sum(Pass_type IS NULL), 0) FROM Alarms")
  local stopped=0
  grep -q "\[main\] Thread is terminated." "$dir/$name.log" && stopped=1
  awk -v direction="$direction" -v in_="$in" -v out="$out" -v open="$open" -v stopped=$stopped '
    /\[algo\] (Incoming|Outgoing) ID / {
      net[$4] += $2 == "Incoming" ? 1 : -1
      if ($2 == direction) logged = 1
    }
    END {
      for (id in net) { if (net[id] > 0) log_in++; else if (net[id] < 0) log_out++ }
      mine = direction == "Incoming" ? in_ : out
      other = (direction == "Incoming" ? out : in_) + (mine > 1 ? mine - 1 : 0)
      counted = mine == 1 && other == 0 && open == 0
      agrees = stopped && open == 0 && log_in + 0 == in_ && log_out + 0 == out
      print counted, logged + 0, (other > 0 || open > 0), agrees + 0
    }' "$dir/$name.log" > "$dir/$name.result"
}

# Starts "$@" in the background once fewer than $jobs started so are running.
spawn() {
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  "$@" &
}

modes=(mono stereo)
echo "Rendering $((2 * seeds)) scenes ($seeds seeds, both cameras) and counting each $((${#offsets[@]} + 1)) times," \
  "$jobs at once (into $work)..."
for seed in $(seq "$seeds"); do
  for mode in "${modes[@]}"; do spawn render "$seed" "$mode" "$work/$seed/$mode"; done
done
wait || true
for seed in $(seq "$seeds"); do
  for mode in "${modes[@]}"; do
    dir=$work/$seed/$mode
    [ -s "$dir/scene.txt" ] || continue
    read -r _ _ cross _ < "$dir/scene.txt"
    spawn measure "$dir" "$mode" 0 floor
    for k in "${offsets[@]}"; do spawn measure "$dir" "$mode" $((cross - k)) "k$k"; done
  done
done
wait || true
rm -f "$work"/*/*/frame_*.png

camera_name() { [ "$1" = mono ] && echo "single camera" || echo "stereo"; }

echo
echo "The person of each seed:"
printf '%5s %6s %7s %6s %-7s\n' seed lane height speed walks
for seed in $(seq "$seeds"); do
  read -r lane height speed way < <(person_of "$seed")
  printf '%5s %6s %7s %6s %-7s\n' "$seed" "$lane cm" "$height cm" "$speed cm" "$([ "$way" = 1 ] && echo down || echo up)"
done

failures=0
for mode in "${modes[@]}"; do
  echo
  echo "$(camera_name "$mode"), the crossing k frames after the counter's first frame (after: k / 25 s; distance:"
  echo "how far before the line the person was in that frame; counted: the one pass, settled in the database;"
  echo "not logged: not even a pass of its direction in the log; other: settled passes besides it):"
  printf '%8s %12s %10s %11s %6s\n' "after" distance counted "not logged" other
  # One line per run: seed, k (0 for the run from the scene's first frame), distance, the result.
  rows=$work/$mode.runs
  : > "$rows"
  for seed in $(seq "$seeds"); do
    dir=$work/$seed/$mode
    if [ ! -s "$dir/scene.txt" ]; then
      echo "seed $seed: not rendered (see $dir)"
      failures=$((failures + 1))
      continue
    fi
    read -r _ speed cross before < "$dir/scene.txt"
    for k in 0 "${offsets[@]}"; do
      name=k$k
      [ "$k" -eq 0 ] && name=floor
      if [ ! -s "$dir/$name.result" ]; then
        echo "seed $seed, run $name: not counted (see $dir)"
        failures=$((failures + 1))
        continue
      fi
      read -r counted logged other agrees < "$dir/$name.result"
      if [ "$agrees" != 1 ]; then
        echo "seed $seed, run $name: the service did not stop in order, or its database differs from its log"
        failures=$((failures + 1))
      fi
      # The person's distance before the line at the run's first frame.
      first=$([ "$k" -eq 0 ] && echo 0 || echo $((cross - k)))
      echo "$seed $k $((before - speed * (first - start))) $counted $logged $other" >> "$rows"
    done
  done
  for k in "${offsets[@]}"; do
    awk -v k="$k" '$2 == k {
        if (!n++ || $3 < lo) lo = $3; if ($3 > hi) hi = $3; counted += $4; logged += $5; other += $6
      }
      END { if (n) printf "%6.2f s %12s %10s %11d %6d\n", k / 25, lo "-" hi " cm", counted " of " n, n - logged, other }' "$rows"
  done
  awk -v start=$start '$2 == 0 { n++; counted += $4; logged += $5; other += $6 }
    END {
      printf "from the scene'"'"'s first frame (empty floor):    %s, not logged %d, other %d\n", counted " of " n, n - logged, other
    }' "$rows"
  lost=$(awk '$2 == 0 && !$4' "$rows" | wc -l)
  if [ "$lost" -ne 0 ]; then
    echo "  ^ $lost crossings lost from the scene's first frame"
    failures=$((failures + 1))
  fi
  # The summary: every crossing lost up to X s, some up to Y s (all of them at offsets past X),
  # none from Z s on; then the offsets each seed was lost at, and any seed counted at a shorter
  # offset than one it was lost at.
  awk -v camera="$(camera_name "$mode")" -v seeds="$seeds" -v list="${offsets[*]}" '
    $2 > 0 {
      n[$2]++
      if ($4) { if (!($1 in first_counted)) first_counted[$1] = $2 }
      else { lost[$2]++; lost_at[$1] = lost_at[$1] sprintf(" %.2f", $2 / 25); last_lost[$1] = $2 }
    }
    END {
      m = split(list, k, " "); all = 0; some = 0; none = 0; gaps = 0; every = ""
      for (i = 1; i <= m && n[k[i]] && lost[k[i]] == n[k[i]]; i++) all = k[i]
      for (i = 1; i <= m; i++) if (lost[k[i]]) some = k[i]
      for (i = m; i >= 1 && !lost[k[i]]; i--) none = k[i]
      for (i = 1; i <= m && k[i] <= some; i++) {
        if (!lost[k[i]]) gaps++
        else if (k[i] > all && lost[k[i]] == n[k[i]]) every = every sprintf(every == "" ? "%.2f" : ", %.2f", k[i] / 25)
      }
      if (all) text = sprintf("lost every crossing up to %.2f s after the start", all / 25)
      if (some > all)
        text = text (all ? ", some" : "lost some crossings") (gaps ? "" : " at every offset") \
          sprintf(" up to %.2f s", some / 25) (every == "" ? "" : " (every one at " every " s)")
      if (!some) text = "lost none"
      text = text (none ? sprintf(", none from %.2f s on", none / 25) : sprintf(", and some still at %.2f s", k[m] / 25))
      print camera ": " text "."
      for (seed = 1; seed <= seeds; seed++) {
        line = sprintf("  seed %d lost at: %s", seed, (seed in lost_at) ? substr(lost_at[seed], 2) " s" : "-")
        if ((seed in first_counted) && first_counted[seed] < last_lost[seed])
          line = line sprintf(" (but counted at %.2f s)", first_counted[seed] / 25)
        print line
      }
    }' "$rows"
done

echo
echo "Took $(($(date +%s) - began)) s."
if [ "$failures" -ne 0 ]; then
  echo "$failures failures: scenes not rendered, runs not counted or not stopped in order, databases that differ" \
    "from their logs, or crossings lost from the scene's first frame."
  exit 1
fi
