#!/bin/sh
# Runs a test program where a screen reader would watch it: on a virtual X
# display, with a private session bus that carries the accessibility bus, so
# that Qt's AT-SPI bridge is active and accessibility events flow. Exits 77
# (skipped) where the tools are missing.
for tool in xvfb-run dbus-run-session; do
  command -v "$tool" >/dev/null 2>&1 || { echo "skipped: $tool is missing"; exit 77; }
done
launcher=""
for candidate in /usr/libexec/at-spi-bus-launcher /usr/lib/at-spi2-core/at-spi-bus-launcher; do
  [ -x "$candidate" ] && launcher="$candidate" && break
done
[ -n "$launcher" ] || { echo "skipped: at-spi-bus-launcher is missing"; exit 77; }
exec dbus-run-session -- sh -c '
  launcher="$1"; shift
  "$launcher" >/dev/null 2>&1 &
  bus=$!
  QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 xvfb-run -a -s "-screen 0 1280x800x24" "$@"
  rc=$?
  kill $bus 2>/dev/null
  exit $rc' sh "$launcher" "$@"
