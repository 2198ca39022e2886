#!/bin/sh
# Starts and stops a private PulseAudio server for the audio tests and
# benchmarks: one null sink, whose monitor is the default input, so that what
# is played to the server (paplay, pacat) is what a program records from it.
# No sound card is needed, and a server the user runs is never touched: the
# server lives in <state-dir>, with its socket at <state-dir>/run/native.
#
#   pulse-test-server.sh start  <state-dir> [owner-pid]
#                                             start it; prints the PULSE_SERVER to use;
#                                             with an owner, the server ends when the owner
#                                             process does (a test that crashed leaves none)
#   pulse-test-server.sh stop   <state-dir>   end it (TERM, then KILL)
#   pulse-test-server.sh kill   <state-dir>   end it at once (KILL), as a crash does
#   pulse-test-server.sh freeze <state-dir>   stop it (SIGSTOP): it holds every client
#   pulse-test-server.sh thaw   <state-dir>   let a frozen server go on (SIGCONT)
#
# Works as root: the server runs as a per-user server (-n, a configuration of
# its own, no idle exit) in a runtime folder of its own.
set -u

action=${1:-}
state=${2:-}
owner=${3:-}
if [ -z "$action" ] || [ -z "$state" ]; then
    echo "usage: $0 start|stop|kill|freeze|thaw <state-dir>" >&2
    exit 2
fi
case "$state" in
/*) ;;
*) state="$(pwd)/$state" ;;
esac
run="$state/run"
pidfile="$state/pulseaudio.pid"
logfile="$state/pulseaudio.log"
config="$state/server.pa"
start_timeout=${PULSE_TEST_START_TIMEOUT:-15}   # seconds
stop_timeout=${PULSE_TEST_STOP_TIMEOUT:-10}     # seconds

alive() {
    [ -n "$1" ] && kill -0 "$1" 2>/dev/null
}

# Everything the server and the clients started here read: the private
# folders only, never the user's.
private_env() {
    export PULSE_RUNTIME_PATH="$run" XDG_RUNTIME_DIR="$run" PULSE_STATE_PATH="$state/state"
    export PULSE_SERVER="unix:$run/native" PULSE_COOKIE="$state/cookie" HOME="$state"
    unset PULSE_CLIENTCONFIG PULSE_SINK PULSE_SOURCE
}

answers() {
    timeout 5 pactl info >/dev/null 2>&1
}

stop_server() {
    signal=$1
    [ -f "$pidfile" ] || return 0
    pid=$(cat "$pidfile" 2>/dev/null)
    if alive "$pid"; then
        # A frozen server hears no TERM until it goes on.
        kill -CONT "$pid" 2>/dev/null
        kill "-$signal" "$pid" 2>/dev/null
        waited=0
        while alive "$pid" && [ "$waited" -lt $((stop_timeout * 10)) ]; do
            sleep 0.1
            waited=$((waited + 1))
        done
        if alive "$pid"; then
            kill -KILL "$pid" 2>/dev/null
            sleep 0.2
        fi
    fi
    rm -f "$pidfile"
    if alive "$pid"; then
        echo "PulseAudio test server (process $pid) did not stop" >&2
        return 1
    fi
    return 0
}

signal_server() {
    pid=$(cat "$pidfile" 2>/dev/null)
    if ! alive "$pid"; then
        echo "no PulseAudio test server runs in $state" >&2
        return 1
    fi
    kill "-$1" "$pid"
}

case "$action" in
start)
    command -v pulseaudio >/dev/null 2>&1 || { echo "pulseaudio is not installed (package pulseaudio)" >&2; exit 1; }
    command -v pactl >/dev/null 2>&1 || { echo "pactl is not installed (package pulseaudio-utils)" >&2; exit 1; }
    mkdir -p "$state" "$run" "$state/state" || exit 1
    chmod 700 "$run"
    # A server left behind by an interrupted run goes first.
    stop_server TERM || exit 1
    rm -f "$run/native" "$run/pid"
    cat >"$config" <<'EOF'
load-module module-native-protocol-unix
load-module module-null-sink sink_name=vocarine_test rate=48000 channels=2 sink_properties=device.description=Vocarine-test
set-default-sink vocarine_test
set-default-source vocarine_test.monitor
EOF
    private_env
    # Detached from the caller's session and output, so that the caller (CTest)
    # does not wait on it; stopped by its process id.
    setsid pulseaudio -n -F "$config" --daemonize=no --exit-idle-time=-1 --use-pid-file=no \
        --disallow-module-loading=no --log-target=stderr --log-level=error \
        </dev/null >"$logfile" 2>&1 &
    pid=$!
    echo "$pid" >"$pidfile"
    waited=0
    while ! answers; do
        if ! alive "$pid"; then
            echo "PulseAudio test server exited at start; its log:" >&2
            cat "$logfile" >&2
            rm -f "$pidfile"
            exit 1
        fi
        if [ "$waited" -ge $((start_timeout * 10)) ]; then
            echo "PulseAudio test server did not answer within ${start_timeout}s; its log:" >&2
            cat "$logfile" >&2
            stop_server KILL
            exit 1
        fi
        sleep 0.1
        waited=$((waited + 1))
    done
    if [ -n "$owner" ]; then
        # Looks once a second; ends with the server, or ends it when the owner is gone.
        setsid sh -c 'while kill -0 "$0" 2>/dev/null && kill -0 "$1" 2>/dev/null; do sleep 1; done
                      kill -CONT "$1" 2>/dev/null; kill -TERM "$1" 2>/dev/null' "$owner" "$pid" \
            </dev/null >/dev/null 2>&1 &
    fi
    echo "unix:$run/native"
    ;;
stop)
    stop_server TERM || exit 1
    ;;
kill)
    stop_server KILL || exit 1
    ;;
freeze)
    signal_server STOP || exit 1
    ;;
thaw)
    signal_server CONT || exit 1
    ;;
*)
    echo "usage: $0 start|stop|kill|freeze|thaw <state-dir>" >&2
    exit 2
    ;;
esac
