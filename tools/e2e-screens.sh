#!/bin/bash
# Screenshots of the real program connected to the fake Discord and to the
# fake Slack, once per theme. Discord: the sidebar with the servers and their
# badges, a channel with history (markup, custom emoji, embed, attachment,
# reactions) and the member list. Slack: the sidebar expanded with its
# badges, general with history (markup, custom emoji, file thumbnail,
# attachment, Block Kit, reactions), the thread tab and an app dialog.
# Headless (offscreen), loopback only, a fresh data directory per theme.
# With OLDER_PAGES=fail the fake fails every Discord history page older than
# the newest (500), and the channel is also taken scrolled to its top, where
# the log says the page above could not be loaded.
#
#   [RUNS="discord slack"] [THEMES="carbon ..."] [OLDER_PAGES=fail] tools/e2e-screens.sh [build dir] [output dir]
#
# Writes <output dir>/<theme>.png (and <theme>-state.json beside it; with
# OLDER_PAGES=fail also <theme>-older-fail.png) for Discord, and
# <theme>-slack-<view>.png (views general, general-end, thread and dialog;
# <theme>-slack-state.json beside them) for Slack.
set -euo pipefail

SRC=$(cd "$(dirname "$0")/.." && pwd)
BUILD=$(cd "${1:-$SRC/build-test}" && pwd)
OUT=${2:-$PWD/e2e-screens}
MOXTREL=$BUILD/moxtrel
FAKE=${FAKE_DISCORD:-$BUILD/tests/fake-discord}
WORLD=${FAKE_WORLD:-$SRC/tests/e2e/data/world-small.json}
FAKE_SLACK=${FAKE_SLACK:-$BUILD/tests/fake-slack}
SLACK_WORLD=${FAKE_SLACK_WORLD:-$SRC/tests/e2e/data/slack-world-small.json}
RUNS=${RUNS:-"discord slack"}
TOKEN=screens-token
THEMES=${THEMES:-"carbon polar stealth sakura"}
OLDER_PAGES=${OLDER_PAGES:-}
case $OLDER_PAGES in "" | fail) ;; *) echo "OLDER_PAGES is empty or fail" >&2; exit 1 ;; esac

[ -x "$MOXTREL" ] || { echo "no moxtrel in $BUILD" >&2; exit 1; }
[ -n "$FAKE" ] && [ -x "$FAKE" ] || { echo "no fake-discord in $BUILD" >&2; exit 1; }
[ -x "$FAKE_SLACK" ] || { echo "no fake-slack in $BUILD" >&2; exit 1; }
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

# A fresh work directory with settings for the theme.
begin_run() {
    WORK=$(mktemp -d /tmp/mox-screens.XXXXXX)
    DUMP=$WORK/dump
    CONTROL=$WORK/ctl
    mkdir -p "$WORK/home/Moxtrel" "$DUMP" "$WORK/tmp"
    write_settings "$WORK/home/Moxtrel/settings.ini" "$1"
}

# The fake (its command line as arguments) as FAKE_PID, with API_BASE and
# FAKE_CONTROL from its ready line.
start_fake() {
    coproc FAKE_PROC { exec "$@"; }
    FAKE_PID=$FAKE_PROC_PID
    read -r -t 30 ready <&"${FAKE_PROC[0]}"
    API_BASE=$(sed -n 's/.*api=\([^ ]*\).*/\1/p' <<<"$ready")
    FAKE_CONTROL=$(sed -n 's/.*control=\([0-9]*\).*/\1/p' <<<"$ready")
    [ -n "$API_BASE" ] || { echo "$1 did not start: $ready" >&2; exit 1; }
}

# The program headless with its test seams, the fake's API in the variable
# named by $1; returns once its control socket is there.
start_moxtrel() {
    env -u DBUS_SESSION_BUS_ADDRESS XDG_DATA_HOME=$WORK/home XDG_CONFIG_HOME=$WORK/home TMPDIR=$WORK/tmp \
        QT_QPA_PLATFORM=offscreen MOXTREL_ALLOW_UPDATES=0 "$1=$API_BASE" \
        MOXTREL_TEST_STATE_DUMP=$DUMP MOXTREL_TEST_CONTROL=$CONTROL \
        "$MOXTREL" 2>"$WORK/moxtrel.log" &
    MOX_PID=$!
    for _ in $(seq 300); do [ -S "$CONTROL" ] && break; sleep 0.1; done
}

# Quits the program and the fake and removes the work directory.
end_run() {
    control quit || true
    wait "$MOX_PID" || echo "moxtrel ($1) exited with $?" >&2
    MOX_PID=
    kill "$FAKE_PID" 2>/dev/null || true
    wait "$FAKE_PID" 2>/dev/null || true
    FAKE_PID=
    rm -rf "$WORK"
    WORK=
}

discord_run() {
    local theme=$1
    begin_run "$theme"
    # The account the fake knows, stored through the program's own store
    # (plain: no Secret Service), then the fake itself.
    "$FAKE" --store-account "$WORK/home" --token "$TOKEN" >/dev/null
    start_fake "$FAKE" --world "$WORLD"
    if [ "$OLDER_PAGES" = fail ]; then
        fake_control "fail-history $HISTORY_CHANNEL 1000000 older"
    fi
    start_moxtrel MOXTREL_TEST_DISCORD_API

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
    if [ "$OLDER_PAGES" = fail ]; then
        # Up to the oldest row held: the page above it keeps failing, so the
        # scroll ends with its error once nothing has moved for a while.
        local err
        if ! err=$(control scroll-top 2>&1); then
            case $err in
            *"scrolling stopped before the first message"*) ;;
            *) echo "$err" >&2; exit 1 ;;
            esac
        fi
        sleep 1
        control dump
        cp "$DUMP/window-0.png" "$OUT/$theme-older-fail.png"
        echo "$OUT/$theme-older-fail.png"
    fi
    end_run "$theme"
    echo "$OUT/$theme.png"
}

# One command per argument to the fake's control port.
fake_control() {
    python3 - "$FAKE_CONTROL" "$@" <<'EOF'
import socket, sys
s = socket.create_connection(('127.0.0.1', int(sys.argv[1])), timeout=30)
f = s.makefile('rwb')
for cmd in sys.argv[2:]:
    f.write(cmd.encode() + b'\n'); f.flush()
    answer = f.readline().decode().strip()
    if not answer.startswith('ok'):
        sys.exit('%s -> %s' % (cmd, answer))
EOF
}

# Waits until the state dump satisfies a Python expression over `s`.
wait_state() {
    for _ in $(seq 200); do
        control dump
        [ "$(state "$1")" = True ] && return 0
        sleep 0.1
    done
    echo "timed out waiting for: $1" >&2
    return 1
}

# The ts of the Slack tab's message with this text.
slack_ts() {
    state "next(m['ts'] for m in s['slack']['messages'] if m['text'] == '$1')"
}

slack_run() {
    local theme=$1 token row world root
    begin_run "$theme"

    # The workspace the world describes, stored through the program's own
    # accounts manager, then the fake itself.
    token=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["workspaces"][0]["token"])' "$SLACK_WORLD")
    "$FAKE_SLACK" --store-account "$WORK/home" --world "$SLACK_WORLD" --token "$token" --domain acme \
        --cookie d=screens-cookie >/dev/null
    start_fake "$FAKE_SLACK" --world "$SLACK_WORLD"
    start_moxtrel MOXTREL_TEST_SLACK_API

    # Connected once the workspace has its row; a click opens it.
    wait_state "any(r['kind'] == 'slack-workspace' and r['name'].startswith('Acme') for r in s['sidebar'])"
    row=$(state "next(r['name'] for r in s['sidebar'] if r['kind'] == 'slack-workspace')")
    world=$(state "next(r['id'] for r in s['sidebar'] if r['kind'] == 'slack-workspace')")
    control "sidebar-click slack-workspace $row"
    wait_state "any(r['kind'] == 'slack-dm' and r['name'] == 'bob' for r in s['sidebar'])"
    control "open {\"type\":\"slack\",\"data\":{\"type\":\"channel\",\"world\":\"$world\",\"channel_id\":\"C1\"}}"
    wait_state "any(m['text'].startswith('Last one for now') for m in s['slack']['messages'])"
    # Avatars, emoji and images arrive from the fake; give them a moment.
    sleep 2
    control dump
    cp "$DUMP/window-0.png" "$OUT/$theme-slack-general-end.png"
    # The first of the world's own messages (markup, file, attachment) on top.
    control "show $(state "[m['ts'] for m in s['slack']['messages']][0]")"
    for _ in $(seq 20); do
        control dump
        [ "$(state "any(m['text'].startswith('Morning') for m in s['slack']['messages'])")" = True ] && break
        control "show $(state "[m['ts'] for m in s['slack']['messages']][0]")"
    done
    control "show $(slack_ts "Morning <@U1>! Did you see <#C2|random>? Deploy with \`make ship\` :rocket: :shipit:")"
    sleep 2
    control dump
    cp "$DUMP/window-0.png" "$OUT/$theme-slack-general.png"
    control scroll-bottom dump
    root=$(slack_ts "Thread about the release")
    control "open {\"type\":\"slack\",\"data\":{\"type\":\"thread\",\"world\":\"$world\",\"channel_id\":\"C1\",\"thread_ts\":\"$root\"}}"
    wait_state "any(m['text'] == 'Thanks!' for m in s['slack']['messages'])"
    sleep 1
    control dump
    cp "$DUMP/window-0.png" "$OUT/$theme-slack-thread.png"
    fake_control dialog-open
    wait_state "any(w['title'] == 'File a ticket' for w in s['shownWindows'])"
    sleep 1
    control dump
    cp "$DUMP/$(state "next(w['png'] for w in s['shownWindows'] if w['title'] == 'File a ticket')")" \
        "$OUT/$theme-slack-dialog.png"
    cp "$DUMP/state.json" "$OUT/$theme-slack-state.json"
    end_run "$theme"
    for view in general general-end thread dialog; do echo "$OUT/$theme-slack-$view.png"; done
}

for theme in $THEMES; do
    for run in $RUNS; do
        "${run}_run" "$theme"
    done
done
