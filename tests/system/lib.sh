# Helpers for the black-box tests of the whole program. Sourced, not run.

fail() { echo "FAIL: $*" >&2; exit 1; }

# copy_program EXE DIR: copies the program into DIR under a name of this run's
# own, so a copy of the program that already runs on the machine (a user's,
# or another test run's) can never count as "already running" for it, nor it
# for them. Sets PROGRAM (its path) and PROGRAM_DAT (its settings file).
copy_program() {
  local name
  name="wavecrate-test-$$-$(basename "$2" | tr -c 'A-Za-z0-9\n' '-' | tr -d '\n')"
  cp "$1" "$2/$name"
  PROGRAM="$2/$name"
  PROGRAM_DAT="$PROGRAM.dat"
}

# settings_keys FILE: how many keys the settings file's own three sections
# hold (the program's options section that follows them is not counted).
settings_keys() {
  sed -n '/^\[Options\]/q;/=/p' "$1" 2>/dev/null | wc -l
}

free_port() {
  /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'
}

SYSTEM_PIDS=()
stop_started() {
  local pid
  for pid in "${SYSTEM_PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${SYSTEM_PIDS[@]}"; do
    for _ in $(seq 1 40); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
    kill -9 "$pid" 2>/dev/null || true
  done
  SYSTEM_PIDS=()
  if [ ${#ICECAST_DIRS[@]} -gt 0 ]; then rm -rf "${ICECAST_DIRS[@]}"; fi
  ICECAST_DIRS=()
}

# start_icecast: an Icecast 2 server on 127.0.0.1; sets ICECAST_PORT. Its files
# sit in a folder of its own under /tmp, since the server drops root for its
# own user, which must be able to reach its log folder.
ICECAST_DIRS=()
start_icecast() {
  local dir security="<chroot>0</chroot>"
  dir=$(mktemp -d /tmp/wavecrate-icecast.XXXXXX)
  chmod 755 "$dir"
  ICECAST_DIRS+=("$dir")
  ICECAST_PORT=$(free_port)
  mkdir -p "$dir/log"
  if [ "$(id -u)" -eq 0 ] && getent passwd icecast2 >/dev/null; then
    chown -R icecast2 "$dir/log"
    security="$security<changeowner><user>icecast2</user><group>icecast</group></changeowner>"
  fi
  cat > "$dir/icecast.xml" <<XML
<icecast><limits><sources>8</sources></limits>
<authentication><source-password>hackme-test</source-password><admin-user>admin</admin-user><admin-password>hackme-admin</admin-password></authentication>
<hostname>127.0.0.1</hostname><listen-socket><port>$ICECAST_PORT</port><bind-address>127.0.0.1</bind-address></listen-socket>
<paths><basedir>/usr/share/icecast2</basedir><logdir>$dir/log</logdir><webroot>/usr/share/icecast2/web</webroot><adminroot>/usr/share/icecast2/admin</adminroot></paths>
<logging><accesslog>access.log</accesslog><errorlog>error.log</errorlog><loglevel>2</loglevel></logging>
<security>$security</security></icecast>
XML
  icecast2 -c "$dir/icecast.xml" > "$dir/icecast.out" 2>&1 &
  SYSTEM_PIDS+=("$!")
  for _ in $(seq 1 100); do
    curl -s -o /dev/null "http://127.0.0.1:$ICECAST_PORT/" && return 0
    sleep 0.05
  done
  fail "Icecast did not start: $(cat "$dir/icecast.out")"
}

# feed_tone MOUNT FREQUENCY: an endless MP3 sine tone on the Icecast mount.
feed_tone() {
  local mount=$1 freq=$2
  ffmpeg -nostdin -loglevel error -re -f lavfi -i "sine=frequency=$freq:sample_rate=44100" -ac 2 \
    -c:a libmp3lame -b:a 128k -content_type audio/mpeg -f mp3 \
    "icecast://source:hackme-test@127.0.0.1:$ICECAST_PORT/$mount" &
  SYSTEM_PIDS+=("$!")
  for _ in $(seq 1 100); do
    curl -s "http://127.0.0.1:$ICECAST_PORT/status-json.xsl" | grep -q "/$mount" && return 0
    sleep 0.1
  done
  fail "the tone did not reach Icecast's /$mount"
}

# analyse_tone FILE [START LENGTH]: decodes FILE (or LENGTH seconds of it from
# START) with ffmpeg and prints "seconds rms frequency onset" of its first
# channel: the frequency counted from zero crossings, the onset the time of the
# first sample above a twentieth of full scale.
analyse_tone() {
  local part=()
  if [ $# -ge 3 ]; then part=(-ss "$2" -t "$3"); fi
  ffmpeg -nostdin -loglevel error "${part[@]}" -i "$1" -f s16le -ac 1 -ar 44100 - | /usr/bin/python3 -c '
import sys, array, math
a = array.array("h"); a.frombytes(sys.stdin.buffer.read())
n = len(a)
if n == 0:
    print("0 0 0 0"); sys.exit()
rms = math.sqrt(sum(x*x for x in a) / n) / 32768
# Frequency over the middle eight tenths: the ends may hold silence or the
# tail of the stream of another slot.
s, e = n // 10, n - n // 10
z = sum(1 for i in range(s + 1, e) if (a[i-1] < 0) != (a[i] < 0))
f = z / 2 / ((e - s) / 44100) if e > s else 0
onset = next((i for i in range(n) if abs(a[i]) > 328), n) / 44100
print("%.2f %.4f %.1f %.3f" % (n / 44100, rms, f, onset))'
}

# twelve_hour EPOCH: "hh:nn:ss AM" for a Unix time in local time.
twelve_hour() { date -d "@$1" '+%I:%M:00 %p'; }

# start_display: a private X server (Xvfb, display number of its own choosing)
# with a tray host (trayer), for tests that need a real desktop: the tray icon
# is then a real window of the program. Sets DISPLAY.
start_display() {
  local fifo log
  fifo=$(mktemp -u /tmp/wavecrate-display.XXXXXX)
  log=$(mktemp /tmp/wavecrate-display-log.XXXXXX)
  mkfifo "$fifo"
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$fifo" >"$log" 2>&1 &
  SYSTEM_PIDS+=("$!")
  local n=""
  read -r -t 20 n <"$fifo" || true
  rm -f "$fifo"
  [ -n "$n" ] || fail "Xvfb did not start: $(cat "$log")"
  export DISPLAY=":$n"
  unset WAYLAND_DISPLAY
  local attempt
  for attempt in 1 2 3; do
    trayer --edge bottom --align right --widthtype pixel --width 120 --height 24 --transparent false \
      >>"$log" 2>&1 &
    local tray=$!
    SYSTEM_PIDS+=("$tray")
    for _ in $(seq 1 100); do
      if xdotool search --classname trayer >/dev/null 2>&1; then
        rm -f "$log"
        return 0
      fi
      kill -0 "$tray" 2>/dev/null || break
      sleep 0.1
    done
  done
  fail "the tray host did not start on $DISPLAY: $(cat "$log")"
}

# main_window PID [SECONDS]: the id of the program's visible main window,
# waiting for it up to SECONDS (60) ("" if it does not show). Start-up may
# replace the native window once, so the answer is the one seen twice in a row.
main_window() {
  local w="" last="" id
  for _ in $(seq 1 $(( ${2:-60} * 5 ))); do
    kill -0 "$1" 2>/dev/null || break
    w=""
    for id in $(xdotool search --onlyvisible --pid "$1" 2>/dev/null); do
      if [ "$(xdotool getwindowname "$id" 2>/dev/null)" = "Wavecrate Talk Radio Recorder" ]; then w=$id; fi
    done
    if [ -n "$w" ] && [ "$w" = "$last" ]; then break; fi
    last=$w
    w=""
    sleep 0.2
  done
  echo "$w"
}

# wait_gone PID SECONDS: true once the process has ended (reaped if ours).
wait_gone() {
  local i
  for i in $(seq 1 $(( $2 * 20 ))); do
    kill -0 "$1" 2>/dev/null || { wait "$1" 2>/dev/null || true; return 0; }
    sleep 0.05
  done
  return 1
}

# isolate_home DIR: points HOME and the XDG folders into DIR, so that nothing
# a test starts reads or writes the real user's configuration.
isolate_home() {
  export HOME="$1/home" XDG_CONFIG_HOME="$1/config" XDG_CACHE_HOME="$1/cache" XDG_STATE_HOME="$1/state"
  mkdir -p "$HOME"
}

# start_vendor_host ROOT ROUTES: the tests' loopback HTTP server
# (tests/support/playback_http_server.py) serving ROOT and answering the
# ROUTES (a JSON array); sets VENDOR_PORT and VENDOR_LOG (its request log).
# Run the program with all_proxy pointing at it to let it stand in for the
# vendor's host (see scheduled_recording_test.sh).
start_vendor_host() {
  local dir
  dir=$(mktemp -d "${WAVECRATE_TEST_TMP:-/tmp}/vendor.XXXXXX")
  ICECAST_DIRS+=("$dir")  # removed by stop_started with the other servers' folders
  echo "{\"routes\": $2}" > "$dir/routes.json"
  VENDOR_LOG="$dir/requests.log"
  : > "$VENDOR_LOG"
  /usr/bin/python3 "$(dirname "${BASH_SOURCE[0]}")/../support/playback_http_server.py" \
    --routes "$dir/routes.json" --log "$VENDOR_LOG" --root "$1" > "$dir/port" 2> "$dir/err" &
  SYSTEM_PIDS+=("$!")
  for _ in $(seq 1 100); do
    # The file appears only once the server's shell has opened it.
    VENDOR_PORT=$(head -n 1 "$dir/port" 2>/dev/null || true)
    [ -n "$VENDOR_PORT" ] && return 0
    sleep 0.05
  done
  fail "the vendor host stand-in did not start: $(cat "$dir/err")"
}
