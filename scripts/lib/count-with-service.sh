# Sourced by the measuring scripts that render scenes with flowtally_render and count them with the
# optimised service, from the repository's top directory. Sets `jobs` (FLOWTALLY_JOBS, default:
# the number of cores) and `build` (FLOWTALLY_BUILD_DIR, default build/release).

jobs=${FLOWTALLY_JOBS:-$(nproc)}
build=${FLOWTALLY_BUILD_DIR:-build/release}

# Installs what is missing and builds the optimised service and the renderer into $build.
build_service() {
  ./scripts/install-deps.sh > /dev/null
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DFLOWTALLY_TESTS=OFF > /dev/null
  cmake --build "$build" -j "$jobs" --target flowtally flowtally_render > /dev/null
}

# Appends README's "Counting short people" setting to a rendered stereo scene's algo.ini; $1 the
# scene directory.
add_short_people_setting() {
  cat >> "$1/algo.ini" <<'EOF'

; README "Counting short people": the setting with the fewest errors.
[StereoPeopleCounter]
Stereo_double_median_rad=8
EOF
}

# Counts a scene's frames from frame $3 on with the service; $1 scene directory, $2 mode, $4 run's
# name. Leaves $1/$4.log and $1/$4.sqlite.
count() {
  local dir=$1 mode=$2 first=$3 name=$4
  local stereo=true
  [ "$mode" = mono ] && stereo=false
  rm -f "$dir/$name.sqlite"
  sqlite3 "$dir/$name.sqlite" < schema/alarms.sql
  timeout 600 "$build/application/flowtally" \
    --pipeline="multifilesrc location=$dir/frame_%05d.png start-index=$first caps=\"image/png,framerate=25/1\" ! pngdec ! videoconvert ! capsfilter caps=\"video/x-raw,format=GRAY8,width={camera_width},height={camera_height},framerate=25/1\" name=tail" \
    --stereo=$stereo --camera_width=320 --camera_height=240 --stream_port=0 --image_port=0 \
    --inclinometer=false --camera_angle=0 --alarms="$dir/$name.sqlite" \
    --error_file_directory="$dir/errors-$name" --angle_file_path="$dir/camera_angle" \
    --algo_config="$dir/algo.ini" --set_leds=/bin/true --algo_may_drop=false --skip_ms=0 \
    > "$dir/$name.log" 2>&1 || true
}
