#!/bin/bash
# Screenshots of the real program connected to the fake Discord, once per
# theme: the sidebar with the servers and their badges, a channel with
# history (markup, custom emoji, embed, attachment, reactions) and the member
# list. Headless (offscreen), loopback only, a fresh data directory per theme.
#
#   tools/e2e-screens.sh [build dir] [output dir]
#
# Writes <output dir>/<theme>.png (and <theme>-state.json beside it).
set -euo pipefail

SRC=$(cd "$(dirname "$0")/.." && pwd)
BUILD=$(cd "${1:-$SRC/build-test}" && pwd)
OUT=${2:-$PWD/e2e-screens}
MOXTREL=$BUILD/moxtrel
FAKE=${FAKE_DISCORD:-$BUILD/tests/fake-discord}
WORLD=${FAKE_WORLD:-$SRC/tests/e2e/data/world-small.json}
TOKEN=screens-token
THEMES=${THEMES:-"carbon polar stealth sakura"}

[ -x "$MOXTREL" ] || { echo "no moxtrel in $BUILD" >&2; exit 1; }
[ -n "$FAKE" ] && [ -x "$FAKE" ] || { echo "no fake-discord in $BUILD" >&2; exit 1; }
mkdir -p "$OUT"
# The channel the world gives a history.
HISTORY_CHANNEL=$(python3 -c '
import json, sys
w = json.load(open(sys.argv[1]))
print(next(c["id"] for g in w["guilds"] for c in g["channels"] if c.get("history")))' "$WORLD")
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}

# Talks to the program's control socket: one command per argument, stops at
# the first answer that is not "ok".
control() {
    python3 - "$CONTROL" "$@" <<'EOF'
import socket, sys
s = socket.socket(socket.AF_UNIX)
s.settimeout(120)
s.connect(sys.argv[1])
f = s.makefile('rwb')
for cmd in sys.argv[2:]:
    f.write(cmd.encode() + b'\n'); f.flush()
    answer = f.readline().decode().strip()
    if answer != 'ok':
        sys.exit('%s -> %s' % (cmd, answer))
EOF
}

# Reads one value from the last state dump (a Python expression over `s`).
state() {
    python3 - "$DUMP/state.json" "$1" <<'EOF'
import json, sys
s = json.load(open(sys.argv[1]))
print(eval(sys.argv[2]))
EOF
}

# settings.ini: the theme, the member list on, and a window as large as the
# offscreen screen (800x600), maximised.
write_settings() {
    python3 - "$1" "$2" <<'EOF'
import struct, sys
path, theme = sys.argv[1], sys.argv[2]
rect = struct.pack('>iiii', 0, 0, 799, 599)
geometry = (struct.pack('>IHH', 0x1D9D0CB, 3, 0) + rect + rect +
            struct.pack('>iBBi', 0, 1, 0, 800) + rect)
escaped = ''.join('\\x%02x' % b for b in geometry)
with open(path, 'w') as f:
    f.write('[theme]\npreset_name=%s\n\n' % theme)
    f.write('[discord]\nuser_list_visible=true\n\n')
    f.write('[sidebar]\nwidth=230\n\n')
    f.write('[geometries]\nchat_window="@ByteArray(%s)"\n' % escaped)
EOF
}

cleanup() {
    [ -n "${MOX_PID:-}" ] && kill "$MOX_PID" 2>/dev/null || true
    [ -n "${FAKE_PID:-}" ] && kill "$FAKE_PID" 2>/dev/null || true
    [ -n "${WORK:-}" ] && rm -rf "$WORK" || true
}
trap cleanup EXIT

for theme in $THEMES; do
    WORK=$(mktemp -d /tmp/mox-screens.XXXXXX)
    DUMP=$WORK/dump
    CONTROL=$WORK/ctl
    mkdir -p "$WORK/home/Moxtrel" "$DUMP" "$WORK/tmp"
    write_settings "$WORK/home/Moxtrel/settings.ini" "$theme"

    # The account the fake knows, stored through the program's own store
    # (plain: no Secret Service), then the fake itself.
    "$FAKE" --store-account "$WORK/home" --token "$TOKEN" >/dev/null
    coproc FAKE_PROC { exec "$FAKE" --world "$WORLD"; }
    FAKE_PID=$FAKE_PROC_PID
    read -r -t 30 ready <&"${FAKE_PROC[0]}"
    API_BASE=$(sed -n 's/.*api=\([^ ]*\).*/\1/p' <<<"$ready")
    [ -n "$API_BASE" ] || { echo "fake-discord did not start: $ready" >&2; exit 1; }

    env -u DBUS_SESSION_BUS_ADDRESS XDG_DATA_HOME=$WORK/home XDG_CONFIG_HOME=$WORK/home TMPDIR=$WORK/tmp \
        QT_QPA_PLATFORM=offscreen MOXTREL_ALLOW_UPDATES=0 MOXTREL_TEST_DISCORD_API=$API_BASE \
        MOXTREL_TEST_STATE_DUMP=$DUMP MOXTREL_TEST_CONTROL=$CONTROL \
        "$MOXTREL" 2>"$WORK/moxtrel.log" &
    MOX_PID=$!
    for _ in $(seq 300); do [ -S "$CONTROL" ] && break; sleep 0.1; done

    # Connected once the sidebar lists the servers.
    for _ in $(seq 300); do
        control dump
        [ "$(state "sum(r['kind'] == 'guild' for r in s['sidebar'])")" -gt 0 ] && break
        sleep 0.1
    done
    control "open {\"type\":\"discord\",\"data\":{\"type\":\"channel\",\"channel_id\":\"$HISTORY_CHANNEL\"}}" \
        scroll-bottom wait-idle
    # History, avatars and emoji arrive from the fake; give them a moment.
    for _ in $(seq 100); do
        control dump
        [ "$(state "len(s['channel']['messages'])")" -gt 0 ] && [ "$(state "s['channel']['memberCount']")" -gt 0 ] && break
        sleep 0.1
    done
    sleep 2
    control scroll-bottom wait-idle dump
    cp "$DUMP/window-0.png" "$OUT/$theme.png"
    cp "$DUMP/state.json" "$OUT/$theme-state.json"
    control quit || true
    wait "$MOX_PID" || echo "moxtrel ($theme) exited with $?" >&2
    MOX_PID=
    kill "$FAKE_PID" 2>/dev/null || true
    wait "$FAKE_PID" 2>/dev/null || true
    FAKE_PID=
    rm -rf "$WORK"
    WORK=
    echo "$OUT/$theme.png"
done
