#!/bin/sh
# Runs a command on a private session bus with its own unlocked Secret Service
# (a fresh login keyring under $XDG_DATA_HOME); both end with the command.
# The command finds the keyring daemon's pid in MOXTREL_TEST_KEYRING_PID.
# Run by hand (outside tools/run-test.sh), it first makes the test's own
# directories, so the keyring never lands in the user's.
[ -n "${MOXTREL_TEST_DIR:-}" ] || exec "$(dirname "$0")/run-test.sh" "$0" "$@"
exec dbus-run-session -- sh -c '
  printf pw | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null &
  keyring=$!
  # Wait until the service owns its name, so that no second one is activated.
  i=0
  until dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q true; do
    i=$((i + 1))
    if [ $i -gt 200 ]; then echo "with-keyring: no Secret Service" >&2; break; fi
    sleep 0.05
  done
  MOXTREL_TEST_KEYRING_PID=$keyring "$@"
  rc=$?
  kill $keyring 2>/dev/null
  wait $keyring 2>/dev/null
  exit $rc' with-keyring "$@"
