#!/usr/bin/env bash
# The toss benchmark: 100,000 messages over 20 areas, as messages per second
# and as a ratio to copying the packet's bytes with cp in the same runs.
#  1. bench/toss_bench: the tosser in-process over a generated packet.
#  2. the real kqmail -U over a board in a temporary directory, with echo
#     mail in runs of about 25 messages per area and with every message for
#     another area than the one before (the worst case), RUNS times each
#     (default 3), beside cp of the packet, cp followed by an fsync of the
#     copy (the toss puts its sections on disk before the packet goes) and
#     rm of the copy (the toss deletes the packet, and freeing its blocks is
#     slow on a file system mounted with online discard); the medians, and
#     kqmail's largest resident size, also for a tenth of the messages
#     (flat: the packet buffer and a piece of each section's messages).
#  3. where crashmail is installed, the same packets tossed by crashmail
#     into JAM areas, for the messages per second of a peer tosser.
#   bash scripts/bench.sh [MESSAGES [AREAS [RUNS]]]
# KQMAIL=path runs another build of kqmail (an older one, to compare).
set -euo pipefail
cd "$(dirname "$0")/.."
messages=${1:-100000}
areas=${2:-20}
runs=${3:-3}
bash scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKQ_BENCH=ON >/dev/null
cmake --build build -j "$(nproc)" --target toss_bench kqmail kqgen >/dev/null
kqmail=${KQMAIL:-build/mailproc/kqmail}

echo "== in-process toss of $messages messages over $areas areas"
build/bench/toss_bench "$messages" "$areas"

work=$(mktemp -d "${TMPDIR:-/tmp}/kqbench.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/MSGS" "$work/IN"
build/tools/kqgen load-cfg "$work/KQ-BBS.CFG" 'C:\MSGS\' "$areas"
printf 'C:\\KQ-BBS.CFG\r\nC:\\IN\r\nNONE\r\nNONE\r\nNONE\r\nNONE\r\nNONE\r\nNONE\r\nNONE\r\n' >"$work/KQMAIL.DEF"
cp "$kqmail" "$work/kqmail"

now() { date +%s.%N; }

# once PACKET: one toss of the packet into empty sections; prints
# "cp_s cp_fsync_s rm_s toss_s rss_kb".
once() {
  local packet=$1
  rm -rf "$work/MSGS" "$work/IN"
  mkdir -p "$work/MSGS" "$work/IN"
  # Each timing starts with nothing left to write back, so that none pays
  # for the writeback of what was written before it.
  sync
  local t0 t1 t2 t3 t4 t5
  t0=$(now)
  cp "$packet" "$work/COPY.PKT"
  t1=$(now)
  sync "$work/COPY.PKT"
  t2=$(now)
  rm "$work/COPY.PKT"
  t3=$(now)
  cp "$packet" "$work/IN/LOAD.PKT"
  sync
  t4=$(now)
  (cd "$work" && KQ_DRIVE_C="$work" /usr/bin/time -f '%M' -o "$work/rss" ./kqmail -U </dev/null >/dev/null 2>"$work/stderr")
  t5=$(now)
  [[ ! -e "$work/IN/LOAD.PKT" ]] || { echo "kqmail left the packet" >&2; exit 1; }
  python3 -c "print($t1 - $t0, $t2 - $t0, $t3 - $t2, $t5 - $t4, $(cat "$work/rss"))"
}

# bench WHAT RUN-LENGTH: RUNS tosses of a generated packet, then the medians.
bench() {
  local what=$1 run=$2
  build/tools/kqgen load-pkt "$work/LOAD.PKT" "$messages" "$areas" 1 "$run"
  local bytes
  bytes=$(stat -c %s "$work/LOAD.PKT")
  echo
  echo "== kqmail -U, $what: $messages messages, $bytes bytes"
  : >"$work/results"
  for ((i = 1; i <= runs; ++i)); do once "$work/LOAD.PKT" | tee -a "$work/results" |
    awk -v n="$messages" '{ printf "  run: cp %.3f s, cp+fsync %.3f s, rm %.3f s, kqmail %.3f s (%.2f times cp+fsync), %.0f messages/s, %d KB\n",
      $1, $2, $3, $4, $4 / $2, n / $4, $5 }'; done
  python3 - "$work/results" "$messages" <<'EOF'
import statistics, sys
rows = [list(map(float, l.split())) for l in open(sys.argv[1])]
m = [statistics.median(c) for c in zip(*rows)]
n = int(sys.argv[2])
print("  median: cp %.3f s, cp+fsync %.3f s, rm %.3f s, kqmail %.3f s: %.2f times cp+fsync, %.0f messages/s, largest resident size %d KB"
      % (m[0], m[1], m[2], m[3], m[3] / m[1], n / m[3], max(r[4] for r in rows)))
EOF
  mv "$work/LOAD.PKT" "$work/LOAD-$run.PKT"
}

bench "echo mail in runs of about 25 messages per area" 25
bench "every message for another area (worst case)" 1

echo
echo "== kqmail -U, $((messages / 10)) messages: the largest resident size stays flat"
build/tools/kqgen load-pkt "$work/SMALL.PKT" $((messages / 10)) "$areas" 1 25
once "$work/SMALL.PKT" | awk '{ printf "  kqmail %.3f s, %d KB\n", $4, $5 }'

# crashmail into JAM areas with the same names, on the same packets.
if command -v crashmail >/dev/null; then
  echo
  echo "== crashmail TOSS into JAM areas, the same packets"
  cm="$work/crashmail"
  mkdir -p "$cm/in" "$cm/out" "$cm/tmp" "$cm/msg"
  {
    echo "SYSOP \"Sam Sysop\""
    echo "LOGFILE \"$cm/crashmail.log\""
    echo "LOGLEVEL 1"
    echo "DUPEMODE IGNORE"
    echo "DEFAULTZONE 1"
    for d in INBOUND:in OUTBOUND:out TEMPDIR:tmp CREATEPKTDIR:tmp PACKETDIR:out; do
      echo "${d%%:*} \"$cm/${d#*:}\""
    done
    echo "STATSFILE \"$cm/crashmail.stats\""
    echo "AKA 1:100/5.0"
    echo "DOMAIN \"FidoNet\""
    echo "NODE 1:100/1.0 \"\" \"\" AUTOADD"
    echo "NETMAIL \"NETMAIL\" 1:100/5.0 JAM \"$cm/msg/NETMAIL\""
    echo "AREA \"BAD\" 1:100/5.0 JAM \"$cm/msg/BAD\""
    for ((a = 1; a <= areas; ++a)); do
      printf 'AREA "AREA%02d" 1:100/5.0 JAM "%s/msg/AREA%02d"\nEXPORT 1:100/1.0\n' "$a" "$cm" "$a"
    done
  } >"$cm/crashmail.prefs"
  for run in 25 1; do
    rm -rf "$cm/msg"/* "$cm/in"/*
    cp "$work/LOAD-$run.PKT" "$cm/in/0000AAAA.PKT"
    sync
    t0=$(now)
    crashmail TOSS SETTINGS "$cm/crashmail.prefs" >/dev/null
    t1=$(now)
    grep -q "Imported messages: *$messages " "$cm/crashmail.log" || echo "  (crashmail did not import every message)"
    rm -f "$cm/crashmail.log"
    python3 -c "print('  crashmail, %s: %.2f s, %.0f messages/s' % ('runs per area' if $run > 1 else 'worst case', $t1 - $t0, $messages / ($t1 - $t0)))"
  done
else
  echo
  echo "(crashmail is not installed: apt-get install crashmail to compare with it)"
fi
