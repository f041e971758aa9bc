# Helpers for the black-box tests of the whole program. Sourced, not run.

# The program under test is the script's argument, unless
# WAVECRATE_SYSTEM_PROGRAM names another build's: scripts/test runs these
# real-time scripts against the unsanitized program from the sanitized
# build's test run, which runs the rest of the suite beside them.
if [ -n "${WAVECRATE_SYSTEM_PROGRAM:-}" ]; then exe=$WAVECRATE_SYSTEM_PROGRAM; fi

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
  # The sound server last, once nothing plays into it any more.
  if [ -n "${OWN_SOUND_SERVER:-}" ]; then wavecrate_stop_services; fi
}

# own_sound_server: a PulseAudio of this test's own (scripts/lib/services.sh,
# a null sink as the speakers) for the program started after it: the test
# then neither hears nor disturbs the suite's shared server, and runs beside
# the tests that use that one (see the tests' registration in CMakeLists.txt).
# stop_started stops it again.
own_sound_server() {
  . "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib/services.sh"
  wavecrate_start_pulse || fail "no PulseAudio of the test's own"
  OWN_SOUND_SERVER=1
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

# feed_tone MOUNT FREQUENCY: an endless MP3 sine tone on the Icecast mount;
# returns once the mount answers. FEED_PID is its source (ffmpeg): ending it
# takes the mount away (404) until the tone is fed again.
feed_tone() {
  local mount=$1 freq=$2
  ffmpeg -nostdin -loglevel error -re -f lavfi -i "sine=frequency=$freq:sample_rate=44100" -ac 2 \
    -c:a libmp3lame -b:a 128k -content_type audio/mpeg -f mp3 \
    "icecast://source:hackme-test@127.0.0.1:$ICECAST_PORT/$mount" &
  FEED_PID=$!
  SYSTEM_PIDS+=("$FEED_PID")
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

# wait_ready PID LOG [SECONDS]: waits until the program (PID) has come as far
# in its start-up as its sound: its log (LOG) names the stereo mix or the
# sound server's absence, which start-up writes only once it takes the end of
# the session (SIGTERM, SIGINT, SIGHUP) as an exit. Fails if the program ends
# first or does not get there within SECONDS (60).
wait_ready() {
  local i
  for i in $(seq 1 $(( ${3:-60} * 20 ))); do
    grep -q 'wavecrate: \(stereo mix: \|no sound server answers\|recording the default output\)' "$2" 2>/dev/null &&
      return 0
    kill -0 "$1" 2>/dev/null || fail "the program ended during start-up: $(tail -5 "$2" 2>/dev/null)"
    sleep 0.05
  done
  fail "the program did not come through start-up within ${3:-60} s: $(tail -5 "$2" 2>/dev/null)"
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

# run_program_at TIME LOG: starts the program (PROGRAM) with its wall clock
# (UTC) starting at TIME and going on at the real pace: libfaketime, with the
# monotonic clock left alone, so the sound pipelines' timing is real. Its
# output is appended to LOG. Sets PROGRAM_PID, and PROGRAM_LAUNCHED, the real
# time of the start (seconds since 1970): the program's TIME is that instant,
# so a show starting N seconds after TIME starts at PROGRAM_LAUNCHED + N.
# With HEADLESS=1 it runs with --headless and without any display setting.
FAKETIME_LIB=/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1
run_program_at() {
  [ -r "$FAKETIME_LIB" ] || fail "libfaketime is not installed"
  PROGRAM_LAUNCHED=$(date +%s.%N)
  local display=(QT_QPA_PLATFORM=offscreen) args=()
  if [ "${HEADLESS:-0}" = 1 ]; then
    display=(-u QT_QPA_PLATFORM -u DISPLAY -u WAYLAND_DISPLAY -u QTWEBENGINE_CHROMIUM_FLAGS)
    args=(--headless)
  fi
  env "${display[@]}" TZ=UTC LD_PRELOAD="$FAKETIME_LIB" FAKETIME="@$1" FAKETIME_DONT_FAKE_MONOTONIC=1 \
    QTWEBENGINE_DISABLE_SANDBOX=1 "$PROGRAM" "${args[@]}" >> "$2" 2>&1 &
  PROGRAM_PID=$!
  SYSTEM_PIDS+=("$PROGRAM_PID")
}

# twelve_hour EPOCH: "hh:nn:ss AM" for a Unix time in local time (the
# benchmarks' settings files).
twelve_hour() { date -d "@$1" '+%I:%M:00 %p'; }

# sleep_until EPOCH: sleeps until the real time EPOCH (fractional seconds).
sleep_until() {
  local left
  left=$(/usr/bin/python3 -c 'import sys, time; print(max(0.0, float(sys.argv[1]) - time.time()))' "$1")
  sleep "$left"
}

# wait_for_lines FILE REGEX COUNT SECONDS: waits until FILE holds COUNT lines
# matching REGEX; fails when it does not within SECONDS or the program
# (PROGRAM_PID) ends first.
wait_for_lines() {
  local i n
  for i in $(seq 1 $(( $4 * 10 ))); do
    n=$(grep -c -- "$2" "$1" 2>/dev/null || true)
    [ "${n:-0}" -ge "$3" ] && return 0
    kill -0 "$PROGRAM_PID" 2>/dev/null || fail "the program ended while waiting for $3 × '$2' in $(basename "$1")"
    sleep 0.1
  done
  fail "no $3 × '$2' in $(basename "$1") within $4 s: $(cat "$1" 2>/dev/null)"
}

# tone_track FILE FREQUENCY...: the level of each given frequency in FILE,
# window by window (0.1 s each, Hann-weighted, so a tone cut off inside a
# window does not leak into the other frequencies, which must lie at least
# 30 Hz apart and be whole multiples of 10 Hz). Prints the decoded length in
# seconds, then one line per window: its start and the levels in dB of full
# scale (a full-scale sine is 0; -150 for nothing at all).
tone_track() {
  local file=$1
  shift
  ffmpeg -nostdin -loglevel error -i "$file" -f s16le -ac 1 -ar 8000 - | /usr/bin/python3 -c '
import sys, array, math, operator
rate, n = 8000, 800
a = array.array("h"); a.frombytes(sys.stdin.buffer.read())
print("%.3f" % (len(a) / rate))
hann = [0.5 - 0.5 * math.cos(2 * math.pi * i / n) for i in range(n)]
gain = sum(hann) / 2 * 32768
basis = [([h * math.cos(2 * math.pi * f * i / rate) for i, h in enumerate(hann)],
          [h * math.sin(2 * math.pi * f * i / rate) for i, h in enumerate(hann)])
         for f in map(float, sys.argv[1:])]
for w in range(len(a) // n):
    x = a[w * n:(w + 1) * n]
    out = []
    for c, s in basis:
        amp = math.hypot(sum(map(operator.mul, x, c)), sum(map(operator.mul, x, s))) / gain
        out.append("%.1f" % (20 * math.log10(amp) if amp > 10 ** -7.5 else -150))
    print("%.1f %s" % (w * n / rate, " ".join(out)))' "$@"
}

# write_daily_show URL START LENGTH SHOW FOLDER: a settings file (PROGRAM_DAT)
# with slot 1 alone switched on, every day, recording URL at START
# ("08:30:00 AM") for LENGTH ("00:01:00") as SHOW into FOLDER (ends in "/").
write_daily_show() {
  cat > "$PROGRAM_DAT" <<DAT
[User]
URL1=$1
Check1=1
StartTime1=$2
EndTime1=$3
ShowName1=  $4
Daily1=1
[System]
SaveFilePath=$5
DAT
}
