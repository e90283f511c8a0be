#!/usr/bin/env bash
# Checks that no pass the service logs is missing from its alarms database, however it stops:
#
#   ./scripts/check-stops-keep-passes.sh [signals] [ends] [work-dir] [kills]
#
# - `signals` runs (default 30) on a rendered stereo scene played in a loop at 25 frames per second,
#   each stopped with SIGTERM after a few seconds of counting;
# - `ends` runs (default 5) that play the scene once, so that the service stops at the end of the
#   stream, alternately with and without frame dropping;
# - one run whose database refuses writes for 20 s in the middle (the file made immutable; needs
#   root), then takes them again;
# - `kills` runs (default 3) killed with SIGKILL while someone is in view, each followed by a start
#   on the same database, which must settle the rows the killed run left open (every object whose
#   rows have no Pass_type) before it counts anything, keeping their dates and times.
# After each orderly run every "Incoming ID" / "Outgoing ID" line of the log must have its row, and
# every "MovedOut ID" line its update, with no "not stored" line and no row left without a Pass_type
# (a stop moves out the people still in view). Exit code 0 when every run holds.
set -euo pipefail
cd "$(dirname "$0")/.."

signals=${1:-30}
ends=${2:-5}
work=${3:-build/check-stops}
kills=${4:-3}

cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DFLOWTALLY_TESTS=OFF > /dev/null
cmake --build build/release -j "${FLOWTALLY_JOBS:-$(nproc)}" --target flowtally flowtally_render > /dev/null

rm -rf "$work"
mkdir -p "$work"
build/release/tools/flowtally_render --out "$work/scene" --frames 330 \
  --person 0,-190,0,190,5,180,0 --person -50,190,-50,-190,5,175,40 --person 45,-190,45,190,4,168,90 \
  --person -45,-190,-45,190,5,185,170 --person 50,190,50,-190,5,172,170 --person 10,190,-10,-190,6,190,250 \
  > /dev/null

failures=0

# Starts the service in the background on a fresh database (on the last run's with "keep"); $1:
# "loop" or "once", then options.
start_service() {
  local play=$1
  shift
  local run=$work/run
  if [ "${1:-}" = keep ]; then
    shift
  else
    rm -rf "$run"
    mkdir -p "$run"
    sqlite3 "$run/alarms.sqlite" < schema/alarms.sql
  fi
  local source="multifilesrc location=$work/scene/frame_%05d.png caps=\"image/png,framerate=25/1\""
  local pace=""
  if [ "$play" = loop ]; then
    source="$source loop=true"
    pace="identity sync=true ! "
  fi
  build/release/application/flowtally \
    --pipeline="$source ! pngdec ! videoconvert ! ${pace}capsfilter caps=\"video/x-raw,format=GRAY8,width={camera_width},height={camera_height},framerate=25/1\" name=tail" \
    --stereo=true --camera_width=320 --camera_height=240 --stream_port=0 --image_port=0 \
    --inclinometer=false --camera_angle=0 --alarms="$run/alarms.sqlite" --skip_ms=0 \
    --error_file_directory="$run/errors" --angle_file_path="$run/camera_angle" \
    --algo_config="$work/scene/algo.ini" --set_leds=/bin/true "$@" > "$run/flowtally.log" 2>&1 &
  service=$!
}

wait_for_line() {
  local text=$1 seconds=$2
  for _ in $(seq $((seconds * 10))); do
    grep -q "$text" "$work/run/flowtally.log" && return 0
    sleep 0.1
  done
  return 1
}

# Compares the log with the database of the last run; $1 names the run.
check_run() {
  local name=$1 run=$work/run
  local log_passes log_moved db_passes db_moved db_open not_stored stopped=no
  log_passes=$(grep -cE "\[algo\] (Incoming|Outgoing) ID " "$run/flowtally.log" || true)
  log_moved=$(grep -c "\[algo\] MovedOut ID " "$run/flowtally.log" || true)
  db_passes=$(sqlite3 "$run/alarms.sqlite" "SELECT count(*) FROM Alarms")
  db_moved=$(sqlite3 "$run/alarms.sqlite" "SELECT count(DISTINCT Object_id) FROM Alarms WHERE Object_attributes IS NOT NULL")
  db_open=$(sqlite3 "$run/alarms.sqlite" "SELECT count(*) FROM Alarms WHERE Pass_type IS NULL")
  not_stored=$(grep -c "not stored: " "$run/flowtally.log" || true)
  grep -q "\[main\] Thread is terminated." "$run/flowtally.log" && stopped=yes
  local verdict=ok
  if [ "$log_passes" != "$db_passes" ] || [ "$log_moved" != "$db_moved" ] || [ "$not_stored" != 0 ] ||
    [ "$db_open" != 0 ] || [ "$stopped" != yes ]; then
    verdict=FAILED
    failures=$((failures + 1))
    cp "$run/flowtally.log" "$work/$name.log"
  fi
  printf '%-14s passes log %4s db %4s   moved out log %4s db %4s   rows open %s   not stored %s   %s\n' \
    "$name" "$log_passes" "$db_passes" "$log_moved" "$db_moved" "$db_open" "$not_stored" "$verdict"
}

for i in $(seq "$signals"); do
  start_service loop
  wait_for_line "Received first frame" 30 || true
  # Stop at a different moment of the scene each time.
  sleep "$(awk -v s="$i" 'BEGIN { srand(s); printf "%.2f", 3 + 5 * rand() }')"
  kill -TERM "$service"
  wait "$service" || true
  check_run "sigterm-$i"
done

for i in $(seq "$ends"); do
  may_drop=false
  [ $((i % 2)) -eq 0 ] && may_drop=true
  start_service once --algo_may_drop=$may_drop
  wait "$service" || true
  check_run "end-drop-$may_drop-$i"
done

# The database refuses writes for 20 s while the service counts on.
if chattr -i "$work/scene/algo.ini" 2> /dev/null; then
  start_service loop
  wait_for_line "Received first frame" 30 || true
  sleep 5
  chattr +i "$work/run/alarms.sqlite"
  before=$(grep -cE "\[algo\] (Incoming|Outgoing) ID " "$work/run/flowtally.log" || true)
  marker=no
  for _ in $(seq 200); do
    [ -e "$work/run/errors/db_error" ] && marker=yes
    sleep 0.1
  done
  during=$(($(grep -cE "\[algo\] (Incoming|Outgoing) ID " "$work/run/flowtally.log" || true) - before))
  chattr -i "$work/run/alarms.sqlite"
  sleep 8
  # Only whoever handles the marker removes it: it stands once the database takes writes again.
  stands=no
  [ -e "$work/run/errors/db_error" ] && stands=yes
  kill -TERM "$service"
  wait "$service" || true
  echo "read-only 20 s: db_error raised $marker, standing after $stands, passes counted meanwhile $during"
  [ "$marker" = yes ] && [ "$stands" = yes ] && [ "$during" -gt 0 ] || failures=$((failures + 1))
  check_run "read-only"
else
  echo "read-only run skipped: cannot change a file's immutable flag here"
fi

# Killed while someone is in view; the next start settles what the killed run left open.
for i in $(seq "$kills"); do
  start_service loop
  wait_for_line "Received first frame" 30 || true
  sleep "$(awk -v s="$i" 'BEGIN { srand(100 + s); printf "%.2f", 3 + 5 * rand() }')"
  # Once an alarm has been raised and its object has not left yet.
  for _ in $(seq 100); do
    [ "$(sqlite3 "$work/run/alarms.sqlite" "SELECT count(*) FROM Alarms WHERE Pass_type IS NULL")" -gt 0 ] && break
    sleep 0.1
  done
  kill -KILL "$service"
  # (Without the shell's own line about the killed job.)
  { wait "$service"; } 2> /dev/null || true
  open=$(sqlite3 "$work/run/alarms.sqlite" \
    "SELECT count(*) FROM (SELECT Object_id FROM Alarms GROUP BY Object_id HAVING count(Pass_type) = 0)")
  stamps=$(sqlite3 "$work/run/alarms.sqlite" "SELECT group_concat(Alarm_date || Alarm_time) FROM Alarms WHERE Pass_type IS NULL")
  start_service loop keep
  wait_for_line "Received first frame" 30 || true
  kill -TERM "$service"
  wait "$service" || true
  settled=$(grep -c "\[alarms\] Settled $open objects\? an earlier run left without their MovedOut" "$work/run/flowtally.log" || true)
  left=$(sqlite3 "$work/run/alarms.sqlite" "SELECT count(*) FROM Alarms WHERE Pass_type IS NULL")
  # The settled rows keep the dates and times they were stored with.
  kept=$(sqlite3 "$work/run/alarms.sqlite" \
    "SELECT count(*) FROM Alarms WHERE instr(',' || '$stamps' || ',', ',' || Alarm_date || Alarm_time || ',') > 0")
  wanted=$(awk -v s="$stamps" 'BEGIN { print s == "" ? 0 : split(s, a, ",") }')
  verdict=ok
  if [ "$open" = 0 ] || [ "$settled" != 1 ] || [ "$left" != 0 ] || [ "$kept" -lt "$wanted" ]; then
    verdict=FAILED
    failures=$((failures + 1))
    cp "$work/run/flowtally.log" "$work/sigkill-$i.log"
  fi
  printf '%-14s objects left open %s, settled at the next start %s, rows open after it %s   %s\n' \
    "sigkill-$i" "$open" "$([ "$settled" = 1 ] && echo "$open" || echo none)" "$left" "$verdict"
done

echo "runs failed: $failures"
[ "$failures" -eq 0 ]
