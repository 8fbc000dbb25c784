#!/usr/bin/env bash
# Several loaders side by side, beside as many COPY processes: 1, 2 and 4 `loader` programs,
# each loading its own k9strip file of ROWS new objects (100,000 unless given) into the same
# emptied fact, map and history tables of the sample (cvd_cell_15, cvd_cell_map,
# loader_history) at once, and 1, 2 and 4 psql processes each COPYing the same rows of its
# file into the same three tables in one transaction. Prints the summed rows per second of
# each round and checks that every row arrived once (counts of the three tables).
#
#   bench/loaderside.sh BUILD_DIR [ROWS]      (BUILD_DIR: a Release tree with bin/loader)
#
# Each count of processes runs the loaders and then the COPYs, so that the ratio printed
# (loader rows/s over COPY rows/s) compares runs made under the same load. LOADER, when
# set, names another loader program to run (an earlier build, say).
#
# Needs a reachable server where DBUSER may create a database from telvora_template
# (db/cluster start DIR && eval "$(db/cluster env DIR)"), and psql on PATH.
set -euo pipefail

build=${1:?usage: loaderside.sh BUILD_DIR [ROWS]}
rows=${2:-100000}
source_dir=$(cd "$(dirname "$0")/.." && pwd)
loader=${LOADER:-$(cd "$build" && pwd)/bin/loader}
db=telvora_loaderside_$$
dir=$(mktemp -d /tmp/telvora_loaderside_XXXXXX)
psql_q() { psql -X -q -v ON_ERROR_STOP=1 -d "$db" "$@"; }
cleanup() {
    psql -X -q -d postgres -c "DROP DATABASE IF EXISTS $db WITH (FORCE)" >/dev/null 2>&1 || true
    rm -rf "$dir"
}
trap cleanup EXIT

psql -X -q -d postgres -c "CREATE DATABASE $db TEMPLATE telvora_template"
psql_q -f "$source_dir/sample/site.sql" >/dev/null
cp -r "$source_dir/sample/control" "$dir/control"
sed -i "s/\ttelvora_run\ttelvora\t/\t$db\t${DBUSER:-telvora}\t/" "$dir/control/DatabaseTable.dat"

# File n holds objects n*ROWS+1 .. (n+1)*ROWS; the same rows as COPY reads them.
for n in 0 1 2 3; do
    awk -v n="$n" -v rows="$rows" -v dir="$dir" 'BEGIN {
        k9 = dir "/MSC1." n ".k9strip"; fact = dir "/fact" n ".tsv"
        map = dir "/map" n ".tsv"; hist = dir "/history" n ".tsv"
        print "Vell|k9strip|2.1|5|1|3|03/05/04|10:00 to 10:15|" > k9
        for (i = n * rows + 1; i <= (n + 1) * rows; ++i) {
            printf "CELL|%d|%d|%d|\n", i, i % 997, i % 13 > k9
            printf "%d\t2004-03-05 10:00:00\t%d\t%d\n", i, i % 997, i % 13 > fact
            printf "%d\tcvc_15min\n", i > map
            printf "CELL15_TS\t%d\t2004-03-05 10:00:00\n", i > hist
        }
    }'
    printf '\\copy cvd_cell_15 FROM %s/fact%s.tsv\n\\copy cvd_cell_map FROM %s/map%s.tsv\n\\copy loader_history FROM %s/history%s.tsv\n' \
        "$dir" "$n" "$dir" "$n" "$dir" "$n" > "$dir/copy$n.sql"
done

# One process of the round: its exit status tells whether it worked.
run_loader() {
    (cd "$dir" && PATH="$source_dir/scripts:$PATH" "$loader" -def "$dir/control/control.def" -loaderId k9 \
        -tableLoadId k9 -dg "$source_dir/sample/k9.dg" -argumentId A1 -filename "$dir/MSC1.$1.k9strip" \
        -l "$dir/loader$1.log" >"$dir/loader$1.out")
}
run_copy() { psql_q -1 -f "$dir/copy$1.sql" >/dev/null; }

echo "load: $(cut -d' ' -f1-3 /proc/loadavg)  rows per process: $rows"
for procs in 1 2 4; do
    for kind in loader copy; do
        psql_q -c "TRUNCATE cvd_cell_15, cvd_cell_map, loader_history"
        start=$(date +%s.%N)
        pids=()
        for ((n = 0; n < procs; ++n)); do
            "run_$kind" "$n" &
            pids+=($!)
        done
        failed=0
        for pid in "${pids[@]}"; do wait "$pid" || failed=$((failed + 1)); done
        end=$(date +%s.%N)
        counts=$(psql_q -At -c "SELECT (SELECT count(*) FROM cvd_cell_15) || ' ' || (SELECT count(*) FROM cvd_cell_map)
                                || ' ' || (SELECT count(*) FROM loader_history)")
        want="$((procs * rows)) $((procs * rows)) $((procs * rows))"
        check=ok
        [ "$failed" = 0 ] && [ "$counts" = "$want" ] || check="FAILED ($failed failed, counts $counts, want $want)"
        seconds=$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f", e - s }')
        [ "$kind" = loader ] && loaderSeconds=$seconds
        awk -v k="$kind" -v p="$procs" -v r="$rows" -v t="$seconds" -v c="$check" \
            'BEGIN { printf "%-6s x%d  %7.2f s  %9.0f rows/s  %s\n", k, p, t, p * r / t, c }'
    done
    awk -v p="$procs" -v l="$loaderSeconds" -v c="$seconds" \
        'BEGIN { printf "ratio  x%d  %.2f (loader rows/s over COPY rows/s)\n", p, c / l }'
done
echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
