#!/usr/bin/env bash
# listgen beside find: a download tree of 100,000 files in 2,000 directories
# (40 areas of 49 subdirectories each, 50 files a directory) listed into
# FILES1.BBS, timed against `find -printf '%s %T@ %p\n'` of the same tree in
# the same run (both warm, three runs each in turn, medians); the largest
# resident size of listgen over this tree and over one a tenth of its size
# shows that its memory stays flat.
#   bash bench/listgen_bench.sh [FILES [DIRECTORIES]]   (default 100000 2000)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
files=${1:-100000}
dirs=${2:-2000}
build="$root/build-bench"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$(nproc)" --target listgen >/dev/null

work=$(mktemp -d "${TMPDIR:-/var/tmp}/listgen-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
export KQ_DRIVE_C="$work"

# tree DIR FILES DIRECTORIES: areas of 49 subdirectories, files spread evenly,
# 8.3 names in both cases, sizes from 0 to 2 MB (sparse, so the tree is small).
tree() {
  python3 - "$@" <<'PY'
import os, sys
top, files, dirs = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
paths = []
area = None
for d in range(dirs):
    if d % 50 == 0:
        area = os.path.join(top, "AREA%03d" % (d // 50))
        paths.append(area)
    else:
        paths.append(os.path.join(area, "sub%05d" % d))
for p in paths:
    os.makedirs(p)
for i in range(files):
    name = ("F%06d.ZIP" if i % 2 else "f%06d.arc") % i
    with open(os.path.join(paths[i % dirs], name), "wb") as f:
        f.truncate((i * 7919) % 2000000)
PY
}

config() {  # config FILE: download path 1 is C:\FILES\, the databases go to C:\DB\
  python3 - "$1" <<'PY'
import sys
lines = []
for n in range(1, 566):
    v = {52: "C:\\DB\\", 500: "C:\\FILES\\", 498: "NONE", 60: "NONE", 61: "NONE", 173: "NONE", 174: "NONE"}.get(n, str(n))
    lines.append(v + ";")
open(sys.argv[1], "w", newline="").write("\r\n".join(lines) + "\r\n")
PY
}

now() { date +%s.%N; }

# run FILES DIRS: prints "find_s listgen_s rss_kb records" (medians of three)
run() {
  rm -rf "$work/FILES" "$work/DB"
  mkdir -p "$work/FILES" "$work/DB"
  tree "$work/FILES" "$1" "$2"
  config "$work/KQ-BBS.CFG"
  find "$work/FILES" -printf '%s %T@ %p\n' >/dev/null  # the same warm cache for both
  local f=() l=() m=()
  for _ in 1 2 3; do
    local t0 t1 t2
    t0=$(now)
    find "$work/FILES" -printf '%s %T@ %p\n' >/dev/null
    t1=$(now)
    /usr/bin/time -f "%M" -o "$work/rss" "$build/filedb/listgen" 'C:\KQ-BBS.CFG' >/dev/null </dev/null
    t2=$(now)
    f+=("$(python3 -c "print($t1-$t0)")")
    l+=("$(python3 -c "print($t2-$t1)")")
    m+=("$(cat "$work/rss")")
  done
  local records; records=$(python3 -c "
import sys
b = open(sys.argv[1], 'rb').read()
i = d = n = 0
while i < len(b):
    if b[i]: d += 1; i += 96
    else: n += 1; i += 32
print(n, d)" "$work/DB/FILES1.BBS")
  python3 -c "import statistics as s, sys; a = sys.argv[1:]; print(s.median(map(float, a[0:3])), s.median(map(float, a[3:6])), int(s.median(map(int, a[6:9]))))" \
    "${f[@]}" "${l[@]}" "${m[@]}" | tr '\n' ' '
  echo "$records"
}

read -r find_s lg_s rss nfiles ndirs < <(run "$files" "$dirs")
read -r _ _ srss sfiles sdirs < <(run $((files / 10)) $((dirs / 10)))

python3 - "$find_s" "$lg_s" "$rss" "$nfiles" "$ndirs" "$srss" "$sfiles" "$sdirs" <<'PY'
import sys
f, l, rss, n, d, srss, sn, sd = sys.argv[1:]
f, l = float(f), float(l)
print(f"tree: {n} files in {d} directories (FILES1.BBS holds them all)")
print(f"find -printf: {f:.3f} s   (median of three)")
print(f"listgen:      {l:.3f} s   = {l / f:.2f} x find (the goal is at most 1.5)")
print(f"largest resident size: {rss} KB at {n} files, {srss} KB at {sn} files in {sd} directories")
PY
