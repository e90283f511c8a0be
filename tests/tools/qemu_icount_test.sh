#!/usr/bin/env bash
# The instruction counter (tools/qemu-icount) on a program of known length: under qemu-arm, each
# loop of two instructions run N times between two marks counts exactly 2N + 3 (the loop, and the
# three instructions of the second mark, its system call included), and so does the profile the
# marks start and write, with the loop's block run N times under its function's name. A mark
# number given with mark= is the only one counted; an argument the plugin does not know stops the
# emulator.
#
#   tests/tools/qemu_icount_test.sh QEMU_ARM ARMHF_ROOT PLUGIN LOOP_PROGRAM
set -euo pipefail
qemu=$1 root=$2 plugin=$3 program=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAILED: $*" >&2
  exit 1
}

runs=(1:1 2:2 3:1000 4:1000000 5:65537)
"$qemu" -L "$root" -plugin "$plugin,out=$work/counts.txt,prof=$work/profile" "$program" "${runs[@]}" ||
  fail "the known program failed under the plugin"
cat "$work/counts.txt"
for run in "${runs[@]}"; do
  tag=${run%:*} turns=${run#*:}
  expected=$((2 * turns + 3))
  counted=$(awk -v tag="$tag" '$1 == "M" && $2 == tag { n++; if (n == 1) first = $3; else last = $3 }
                               END { if (n == 2) print last - first; else print "marks:" n }' "$work/counts.txt")
  [ "$counted" = "$expected" ] || fail "tag $tag: $turns turns counted $counted instructions, not $expected"
  profile=$work/profile.$tag.tsv
  [ -f "$profile" ] || fail "tag $tag: no profile written"
  profiled=$(awk -F'\t' 'NF != 4 || $1 !~ /^[0-9a-f]+$/ { print "bad line: " $0; exit }
                         { sum += $2 * $3 } END { if (NR) print sum }' "$profile")
  [ "$profiled" = "$expected" ] || fail "tag $tag: the profile holds $profiled instructions, not $expected: $(cat "$profile")"
  grep -Pq "^[0-9a-f]+\t2\t$turns\tcounted_loop\$" "$profile" ||
    fail "tag $tag: the profile has no block of 2 instructions run $turns times in counted_loop: $(cat "$profile")"
done
awk '$1 == "M" { last = $3 } $1 == "T" { total = $2; n++ }
     END { exit !(n == 1 && NR == n + 10 && total > last) }' "$work/counts.txt" ||
  fail "the counts do not end with one total above the last mark"

# Another mark number: the program's system calls are not marks then.
"$qemu" -L "$root" -plugin "$plugin,out=$work/other.txt,mark=4094" "$program" 3:1000 ||
  fail "the known program failed under the plugin with mark=4094"
grep -q '^M' "$work/other.txt" && fail "with mark=4094 system call 4095 was counted as a mark"
grep -q '^T [0-9]' "$work/other.txt" || fail "with mark=4094 no total was written"

# A misspelt argument stops the run with a message naming it.
if "$qemu" -L "$root" -plugin "$plugin,out=$work/refused.txt,profile=x" "$program" 1:1 2> "$work/refused.err"; then
  fail "the emulator ran with an unknown plugin argument"
fi
grep -q "unknown argument 'profile=x'" "$work/refused.err" || fail "the refusal does not name the argument: $(cat "$work/refused.err")"
echo "qemu-icount counts the known program exactly"
