#!/usr/bin/env bash
# CDDB lookups over CDDBP on the CDDB test server: `tunoractl cddb query` against a small C
# client on Debian's libcddb2 (bench/cddb_reference_client.c), both looking the same discs up
# one by one, one process per disc; then the processor time a query takes while it waits for
# a server that has gone silent, and a batch query of every album over one connection.
# Targets: lookups within 1.2x of the libcddb client with TCP_NODELAY; the silent wait well
# under 1% of a core (no busy polling); the batch at least 3x the albums per second of the
# single queries. Every comparison repeats REPEATS times and is reported as min/median/max of
# the repetitions' ratios.
#
# Usage: bench/cddb_query_bench.sh [BUILD_DIR] [DISCS] [TIMEOUT] [REPEATS]
#   BUILD_DIR  a build with TUNORA_BENCH=ON (default: build-bench, configured as Release,
#              outside the source tree is best)
#   DISCS      discs looked up by each program in each repetition (default 100)
#   TIMEOUT    the "Timeout" setting in seconds for the silent server (default 10)
#   REPEATS    repetitions of the lookups and the batch (default 5, at least 5)
#   TUNORA_BENCH_DIR=DIR puts the discs, records and library on DIR's disk (default: TMPDIR)
#
# Each disc is a cue sheet with a sparse BIN file (8 to 15 tracks, distinct lengths) that
# tunoractl reads with --cd, as a user's inserted disc: it reads the table of contents, opens
# the library, looks the disc up (greeting, hello, query, read, quit) and stores the new album
# in the one library all runs share, which grows to DISCS albums. The libcddb client gets the
# same offsets on its command line and does greeting, hello, proto, query, read and quit; it
# runs twice per disc: with TCP_NODELAY, as tunoractl's socket has it (the reference of the
# target), and as libcddb ships, for scale (it sends each command's line end in a separate
# packet, so Nagle's algorithm stalls every step on the server's delayed acknowledgement). The
# runs alternate disc by disc, each disc and repetition starting with the next program, so
# that load from other programs falls on all of them alike. For scale: tunoractl once more with its
# library on /dev/shm, where storing the album costs no disk flushes, and `tunoractl cd discid`
# on each disc, what start-up and reading the disc alone cost.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build-bench}
discs=${2:-100}
timeout=${3:-10}
repeats=${4:-5}
[ "$repeats" -ge 5 ] || repeats=5

if [ ! -f "$build/build.ninja" ]; then
    cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTUNORA_BENCH=ON \
        -DTUNORA_TESTS=OFF >/dev/null
fi
cmake --build "$build" --target tunoractl cddb_reference_client >/dev/null
ctl=$build/tunoractl
ref=$build/bench/cddb_reference_client

work=$(mktemp -d "${TUNORA_BENCH_DIR:-${TMPDIR:-/tmp}}/cddb-bench.XXXXXX")
children=()
cleanup() {
    for pid in "${children[@]}"; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
    [ -z "${shm_home:-}" ] || rm -rf "$shm_home"
}
trap cleanup EXIT
unset TUNORA_VIRTUAL_CD TUNORA_HOME

# Starts the CDDB test server with configuration $1; its port goes to $port.
port=
start_server() {
    /usr/bin/python3 "$top/tests/cddb/support/cddb_server.py" "$1" >"$1.port" &
    children+=("$!")
    for _ in $(seq 500); do
        [ -s "$1.port" ] && break
        sleep 0.01
    done
    port=$(head -n 1 "$1.port")
    [ -n "$port" ] || { echo "bench: the CDDB test server did not start" >&2; exit 1; }
}

# ---- the discs and their records ----------------------------------------------------------

mkdir -p "$work/discs" "$work/root"
categories=(rock jazz blues classical folk country reggae soundtrack newage misc data)
awk -v n="$discs" -v dir="$work/discs" -v root="$work/root" -v cats="${categories[*]}" '
function msf(f) { return sprintf("%02d:%02d:%02d", int(f / 4500), int(f / 75) % 60, f % 75) }
function digitsum(x,   s) { s = 0; while (x > 0) { s += x % 10; x = int(x / 10) } return s }
BEGIN {
    split(cats, cat, " ")
    for (d = 1; d <= n; d++) {
        tracks = 8 + d % 8
        cue = dir "/disc" d ".cue"
        printf "REM bench disc %d\nFILE \"disc%d.bin\" BINARY\n", d, d > cue
        frames = 0; sum = 0; offsets = ""
        for (t = 1; t <= tracks; t++) {
            printf "  TRACK %02d AUDIO\n    INDEX 01 %s\n", t, msf(frames) > cue
            offset[t] = frames + 150
            offsets = offsets " " offset[t]
            sum += digitsum(int(offset[t] / 75))
            # 2 to 5 minutes a track; the last one makes every disc a distinct whole second.
            frames += t < tracks ? 9000 + ((d * 7919 + t * 104729) % 13500) : 0
        }
        frames += 75 * (60 + d) + 2 * 75
        close(cue)
        leadout = frames + 150
        seconds = int(leadout / 75)
        id = sprintf("%08x", (sum % 255) * 16777216 + (seconds - 2) * 256 + tracks)
        category = cat[1 + d % length(cat)]
        # disc, BIN bytes, disc id, category, seconds, offsets: the list the script works from
        print d, frames * 2352, id, category, seconds offsets
        system("mkdir -p " root "/" category)
        rec = root "/" category "/" id
        printf "# xmcd CD database file\n#\n# Track frame offsets:\n" > rec
        for (t = 1; t <= tracks; t++)
            printf "#\t%d\n", offset[t] > rec
        printf "#\n# Disc length: %d seconds\n#\n# Revision: 1\n# Submitted via: bench 1.0\n#\n", seconds > rec
        printf "DISCID=%s\nDTITLE=Bench Artist %d / Bench Album %d\nDYEAR=%d\nDGENRE=%s\n", id, d, d, 1960 + d % 60, category > rec
        for (t = 1; t <= tracks; t++)
            printf "TTITLE%d=Song %d of album %d\n", t - 1, t, d > rec
        printf "EXTD=Notes on album %d\n", d > rec
        for (t = 1; t <= tracks; t++)
            printf "EXTT%d=\n", t - 1 > rec
        printf "PLAYORDER=\n" > rec
        close(rec)
    }
}' >"$work/discs.txt"
while read -r d bytes _; do
    truncate -s "$bytes" "$work/discs/disc$d.bin"
done <"$work/discs.txt"
if [ "$(cut -d' ' -f3 "$work/discs.txt" | sort -u | wc -l)" -ne "$discs" ]; then
    echo "bench: two discs share a disc id" >&2
    exit 1
fi
first_id=$(awk 'NR == 1 {print $3}' "$work/discs.txt")
if [ "$("$ctl" --home "$work/check" --cd "$work/discs/disc1.cue" cd discid)" != "$first_id" ]; then
    echo "bench: tunoractl sees another disc id than $first_id" >&2
    exit 1
fi

# ---- lookups ------------------------------------------------------------------------------

config=$work/server.json
printf '{"root": "%s", "log": "%s"}\n' "$work/root" "$work/requests.log" >"$config"
start_server "$config"
server_port=$port
entry="127.0.0.1 cddbp $server_port -"
home=$work/library
shm_home=
if [ -d /dev/shm ] && [ -w /dev/shm ]; then
    shm_home=$(mktemp -d /dev/shm/tunora-bench.XXXXXX)
fi
mkdir -p "$home" "$work/idhome"

# One lookup of disc $2 ($3: BIN bytes, $4: id, $5: category, $6: seconds, rest: offsets) by
# program $1; fails the benchmark unless it succeeded.
lookup() {
    local program=$1 d=$2 seconds=$6
    shift 6
    local status=0
    case $program in
    ctl) "$ctl" --home "$home" --cd "$work/discs/disc$d.cue" cddb query --server "$entry" \
        >/dev/null 2>"$work/err" || status=$? ;;
    shm) "$ctl" --home "$shm_home" --cd "$work/discs/disc$d.cue" cddb query --server "$entry" \
        >/dev/null 2>"$work/err" || status=$? ;;
    nodelay) "$ref" --nodelay 127.0.0.1 "$server_port" "$timeout" "$seconds" "$@" \
        >/dev/null 2>"$work/err" || status=$? ;;
    stock) "$ref" 127.0.0.1 "$server_port" "$timeout" "$seconds" "$@" \
        >/dev/null 2>"$work/err" || status=$? ;;
    discid) "$ctl" --home "$work/idhome" --cd "$work/discs/disc$d.cue" cd discid \
        >/dev/null 2>"$work/err" || status=$? ;;
    esac
    if [ "$status" -ne 0 ]; then
        echo "bench: $program failed on disc $d (exit $status):" >&2
        cat "$work/err" >&2
        exit 1
    fi
}

# What each client asks the server for one disc (the log is then switched off).
requests() {
    : >"$work/requests.log"
    lookup "$@"
    sleep 0.2
    awk '{print $2 == "cddb" ? $3 : $2}' "$work/requests.log" | paste -sd, -
}
read -r -a warm <"$work/discs.txt"
echo "requests per disc: tunoractl $(requests ctl "${warm[@]}"); libcddb $(requests nodelay "${warm[@]}")"
printf '{"root": "%s"}\n' "$work/root" >"$config"

programs=(ctl nodelay stock discid)
[ -z "$shm_home" ] || programs+=(shm)
echo "looking up $discs discs with each program, one process per disc, $repeats times..."
for rep in $(seq "$repeats"); do
    # Every repetition starts from an empty library, so that each lookup stores a new album.
    rm -rf "$home" "$work/idhome"
    mkdir -p "$home" "$work/idhome"
    [ -z "$shm_home" ] || { rm -rf "$shm_home" && mkdir -p "$shm_home"; }
    times=()
    while read -r -a disc; do
        d=${disc[0]}
        # Each disc starts with the next program in turn.
        for k in "${!programs[@]}"; do
            p=${programs[(d + rep + k) % ${#programs[@]}]}
            t0=$EPOCHREALTIME
            lookup "$p" "${disc[@]}"
            t1=$EPOCHREALTIME
            times[k]="$p $(awk -v a="$t0" -v b="$t1" 'BEGIN {printf "%.3f", (b - a) * 1000}')"
        done
        echo "$rep $d ${times[*]}"
    done <"$work/discs.txt" >>"$work/times.txt"
    stored=$("$ctl" --home "$home" db list | grep -c . || true)
    if [ "$stored" -ne "$discs" ]; then
        echo "bench: the library holds $stored albums, not $discs" >&2
        exit 1
    fi

    # Many albums over one connection: the library now holds every disc as a stored album
    # with its table of contents; a batch query looks them all up again over one CDDBP
    # connection and stores them once, as the library window's batch does.
    mapfile -t ids < <("$ctl" --home "$home" db list | cut -f1)
    t0=$EPOCHREALTIME
    "$ctl" --home "$home" cddb batch-query "${ids[@]}" --server "$entry" >"$work/batch.out" 2>/dev/null
    t1=$EPOCHREALTIME
    filled=$(grep -c $'\tfilled$' "$work/batch.out" || true)
    if [ "$filled" -ne "$discs" ]; then
        echo "bench: the batch query filled $filled of $discs albums" >&2
        exit 1
    fi
    echo "$rep $(awk -v a="$t0" -v b="$t1" 'BEGIN {printf "%.3f", (b - a) * 1000}')" >>"$work/batch.txt"
done

# Milliseconds of program $1 in repetition $2, one disc a line.
times_of() {
    awk -v p="$1" -v r="$2" '$1 == r {for (i = 3; i < NF; i += 2) if ($i == p) print $(i + 1)}' \
        "$work/times.txt"
}
# Total seconds of program $1 in repetition $2.
total_of() { times_of "$1" "$2" | awk '{s += $1} END {printf "%.4f", s / 1000}'; }
# "min/median/max" of the numbers on stdin.
spread() {
    sort -g | awk '{a[NR] = $1}
        END {m = NR % 2 ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2
             printf "%.2f/%.2f/%.2f", a[1], m, a[NR]}'
}
# The ratio of the totals of programs $1 and $2, repetition by repetition, as min/median/max.
ratios() {
    for rep in $(seq "$repeats"); do
        awk -v a="$(total_of "$1" "$rep")" -v b="$(total_of "$2" "$rep")" 'BEGIN {print a / b}'
    done | spread
}
# The per-disc milliseconds of program $1 over all repetitions, as min/median/max.
per_disc() {
    for rep in $(seq "$repeats"); do times_of "$1" "$rep"; done | spread
}
echo "$discs lookups each, $repeats repetitions; milliseconds per disc, min/median/max:"
printf '  %-56s %s\n' \
    "tunoractl cddb query (--cd disc.cue, album stored)" "$(per_disc ctl)" \
    "libcddb client with TCP_NODELAY" "$(per_disc nodelay)" \
    "libcddb client as shipped (Nagle stalls)" "$(per_disc stock)" \
    "for scale: tunoractl cd discid (start-up, disc read)" "$(per_disc discid)"
if [ -n "$shm_home" ]; then
    printf '  %-56s %s\n' "for scale: tunoractl cddb query, library on /dev/shm" "$(per_disc shm)"
fi
echo "time of the $discs lookups, ratio per repetition, min/median/max:"
echo "  tunoractl / libcddb with TCP_NODELAY: $(ratios ctl nodelay) (target <= 1.2)"
echo "  tunoractl / libcddb as shipped:       $(ratios ctl stock)"
if [ -n "$shm_home" ]; then
    echo "  tunoractl (library on /dev/shm) / libcddb with TCP_NODELAY: $(ratios shm nodelay)"
fi
batch_speedup() {
    for rep in $(seq "$repeats"); do
        awk -v a="$(total_of "$1" "$rep")" -v r="$rep" '$1 == r {print a * 1000 / $2}' \
            "$work/batch.txt"
    done | spread
}
echo "$discs albums in one batch query (one connection), speed-up per repetition, min/median/max:"
echo "  over tunoractl cddb query one by one:    $(batch_speedup ctl) (target >= 3)"
echo "  over libcddb with TCP_NODELAY one by one: $(batch_speedup nodelay)"


# ---- the wait for a silent server ---------------------------------------------------------

silent=$work/silent.json
printf '{"root": "%s", "log": "%s", "fault": "silent_after_query"}\n' "$work/root" \
    "$work/silent.log" >"$silent"
start_server "$silent"
silent_entry="127.0.0.1 cddbp $port -"
wait_home=$work/wait
mkdir -p "$wait_home"
"$ctl" --home "$wait_home" settings set Settings Timeout "$timeout"
hz=$(getconf CLK_TCK)

# Processor time of process $1 in nanoseconds: its threads' run time where the kernel keeps
# it (schedstat), else user and system ticks.
cpu_ns() {
    local files=(/proc/"$1"/task/*/schedstat)
    if [ -r "${files[0]}" ]; then
        cat "${files[@]}" | awk '{s += $1} END {printf "%d", s}'
    else
        awk -v hz="$hz" '{printf "%d", ($14 + $15) * 1e9 / hz}' "/proc/$1/stat"
    fi
}

# Waits until the silent server has taken $1 queries.
wait_for_queries() {
    for _ in $(seq 1000); do
        local count
        count=$(grep -c 'cddb query' "$work/silent.log" 2>/dev/null) || count=${count:-0}
        [ "$count" -ge "$1" ] && return 0
        sleep 0.01
    done
    echo "bench: no query reached the silent server" >&2
    exit 1
}

# Both programs wait on the silent server side by side; each is measured from its query on
# for all but the last second of the time-out.
"$ctl" --home "$wait_home" --cd "$work/discs/disc1.cue" cddb query --server "$silent_entry" \
    >/dev/null 2>"$work/wait-ctl.err" &
ctl_pid=$!
children+=("$ctl_pid")
wait_for_queries 1
t_ctl=$EPOCHREALTIME
c_ctl=$(cpu_ns "$ctl_pid")
"$ref" 127.0.0.1 "$port" "$timeout" "${warm[4]}" "${warm[@]:5}" >/dev/null 2>"$work/wait-ref.err" &
ref_pid=$!
children+=("$ref_pid")
wait_for_queries 2
t_ref=$EPOCHREALTIME
c_ref=$(cpu_ns "$ref_pid")
span=$((timeout - 1))
sleep "$span"
c_ctl_end=$(cpu_ns "$ctl_pid")
t_ctl_end=$EPOCHREALTIME
sleep "$(awk -v a="$t_ctl" -v b="$t_ref" 'BEGIN {printf "%.3f", b - a}')"
c_ref_end=$(cpu_ns "$ref_pid")
t_ref_end=$EPOCHREALTIME
status=0
wait "$ctl_pid" || status=$?
ended=$EPOCHREALTIME
if [ "$status" -ne 1 ] || ! grep -q "Connection Failed" "$work/wait-ctl.err"; then
    echo "bench: tunoractl did not fail on the silent server (exit $status)" >&2
    exit 1
fi
wait "$ref_pid" || true
share() {
    awk -v c="$1" -v a="$2" -v b="$3" 'BEGIN {printf "%.5f CPU s per wall s (%.3f %% of a core)", c / 1e9 / (b - a), c / 1e7 / (b - a)}'
}
echo "waiting $span s for a silent server (Timeout $timeout s):"
echo "  tunoractl cddb query: $(share $((c_ctl_end - c_ctl)) "$t_ctl" "$t_ctl_end") (target well under 1 %); it failed $(awk -v a="$t_ctl" -v b="$ended" 'BEGIN {printf "%.1f", b - a}') s after its query"
echo "  libcddb client:       $(share $((c_ref_end - c_ref)) "$t_ref" "$t_ref_end")"
