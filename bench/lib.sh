# The set-up every benchmark script in this folder shares. Sourced, not run:
#
#   . "$(dirname "$0")/lib.sh"
#   bench_init <name> "<usage>" "$@"; shift    # $build: the benchmark build folder
#   bench_need <tool>...                         # paths must be executable, names on PATH
#   bench_workdir                                # $work, removed (and the service stopped) on exit
#   bench_serve [--answers] <port-file> -- <command>...
#   bench_measure <who> [-o <file>] -- <command>...
#
# bench_serve starts a service that runs until its standard input (this
# script's fd 8) closes and waits until it has written its port; with
# --answers its standard output is readable on fd 9. bench_measure runs a
# command under peakrss and leaves its wall time in $wall, its peak memory in
# $rss (kB) and its standard output in $out; a failing command ends the script.

bench_die() { echo "$bench_name: $*" >&2; exit 1; }

bench_init() { # <name> <usage> <build-dir>
    bench_name=$1.sh
    [ -n "${3:-}" ] || { echo "$2" >&2; exit 1; }
    build=$(cd "$3" && pwd) || bench_die "no build folder $3"
    peakrss=$build/bench/peakrss
}

bench_need() { # <tool>...
    local tool
    for tool in "$@"; do
        case $tool in
            /*) [ -x "$tool" ] || bench_die "$tool is missing; build $build first" ;;
            *) command -v "$tool" >/dev/null || bench_die "$tool is missing" ;;
        esac
    done
}

bench_server=
bench_cleanup() {
    if [ -n "$bench_server" ]; then
        exec 8>&-
        wait "$bench_server" 2>/dev/null || true
    fi
    rm -rf "$work"
}

bench_workdir() {
    work=$(mktemp -d)
    trap bench_cleanup EXIT
}

bench_serve() { # [--answers] <port-file> -- <command>...
    local answers=
    [ "$1" = --answers ] && { answers=$work/answers; shift; }
    local port_file=$1
    shift 2
    mkfifo "$work/control"
    if [ -n "$answers" ]; then
        mkfifo "$answers"
        "$@" < "$work/control" > "$answers" &
        bench_server=$!
        exec 8>"$work/control" 9<"$answers"
    else
        "$@" < "$work/control" &
        bench_server=$!
        exec 8>"$work/control"
    fi
    local _
    for _ in $(seq 1 100); do [ -s "$port_file" ] && return 0; sleep 0.1; done
    bench_die "the service did not start"
}

bench_measure() { # <who> [-o <file>] -- <command>...
    local who=$1 line
    shift
    out=$("$peakrss" "$@" 2>"$work/err") || true
    line=$(grep '^wall=' "$work/err" | tail -n1) || true
    case $line in
        *exit=0) ;;
        *) echo "$bench_name: $who failed: ${line:-no report}" >&2; cat "$work/err" >&2; exit 1 ;;
    esac
    wall=${line#wall=}; wall=${wall%% *}
    rss=${line#*maxrss_kb=}; rss=${rss%% *}
}

# The value of "<key>=<value>" in the text $2 (values end at a blank or, with
# a third argument, at the first character not a digit); "-" when absent.
bench_value() { # <key> <text> [digits]
    case $2 in
        *"$1="*) local v=${2#*"$1="}; if [ -n "${3:-}" ]; then echo "${v%%[!0-9]*}"; else echo "${v%% *}"; fi ;;
        *) echo - ;;
    esac
}
