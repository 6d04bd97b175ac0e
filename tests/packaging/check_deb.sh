#!/usr/bin/env bash
# Builds the Debian package from this build tree, unpacks it into a scratch
# root and checks what an installation gets: the programs, a valid desktop
# entry with its icon in the hicolor sizes, and run-time dependencies only.
set -euo pipefail
BUILD="$1"
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cpack --config "$BUILD/CPackConfig.cmake" -B "$WORK/out" >"$WORK/cpack.log" 2>&1 ||
    { cat "$WORK/cpack.log"; fail "cpack"; }
DEB="$(ls "$WORK"/out/*.deb)"
[[ -f "$DEB" ]] || fail "no package made"

ROOT="$WORK/root"
dpkg -x "$DEB" "$ROOT"
for f in usr/bin/tnzosci24 usr/bin/tnz-demo-port; do
    [[ -x "$ROOT/$f" ]] || fail "$f missing"
done
DESKTOP="$ROOT/usr/share/applications/tnzosci24.desktop"
[[ -f "$DESKTOP" ]] || fail "desktop entry missing"
desktop-file-validate "$DESKTOP" || fail "desktop-file-validate"
grep -qx 'Name=ТНЗ-ОСЦИ-2.4' "$DESKTOP" || fail "Russian name"
grep -qx 'Exec=tnzosci24 %f' "$DESKTOP" || fail "Exec takes a file"
grep -qx 'MimeType=application/x-tnzosci24-project;application/x-tnzosci24-backup;' "$DESKTOP" ||
    fail "MimeType"
# The file types the entry takes are defined, and a desktop's database built
# from the package's definition names them by extension, in Russian too.
MIME="$ROOT/usr/share/mime/packages/tnzosci24.xml"
[[ -f "$MIME" ]] || fail "MIME type definition missing"
if command -v update-mime-database >/dev/null; then
    mkdir -p "$WORK/mime/packages"
    cp "$MIME" "$WORK/mime/packages/"
    update-mime-database "$WORK/mime" || fail "update-mime-database"
    grep -q 'application/x-tnzosci24-project:\*\.fdb' "$WORK/mime/globs2" || fail "*.fdb glob"
    grep -q 'application/x-tnzosci24-backup:\*\.fbk' "$WORK/mime/globs2" || fail "*.fbk glob"
    grep -q 'Проект ТНЗ-ОСЦИ-2.4' "$WORK/mime/application/x-tnzosci24-project.xml" ||
        fail "Russian name of the project type"
fi
grep -q '^Categories=.*Science' "$DESKTOP" || fail "category"
grep -q 'tnz-demo-port tnzosci24 & exec tnzosci24 --demo' "$DESKTOP" ||
    fail "demo action"
for size in 16 22 24 32 48 64 128 256; do
    icon="$ROOT/usr/share/icons/hicolor/${size}x${size}/apps/tnzosci24.png"
    [[ -f "$icon" ]] || fail "icon $size missing"
done
[[ -f "$ROOT/usr/share/icons/hicolor/scalable/apps/tnzosci24.svg" ]] || fail "scalable icon"

# The udev rule that keeps ModemManager off the usual USB–serial adapters,
# and the script that makes udev read it at once.
RULE="$ROOT/usr/lib/udev/rules.d/60-tnzosci24-serial.rules"
[[ -f "$RULE" ]] || fail "udev rule missing"
for vendor in 0403 1a86 10c4 067b; do
    grep -q "ATTRS{idVendor}==\"$vendor\".*ENV{ID_MM_DEVICE_IGNORE}=\"1\"" "$RULE" ||
        fail "udev rule leaves vendor $vendor to ModemManager"
done
dpkg-deb -e "$DEB" "$WORK/control"
[[ -x "$WORK/control/postinst" ]] || fail "postinst missing"
grep -q 'udevadm control --reload-rules' "$WORK/control/postinst" || fail "postinst reload"

DEPENDS="$(dpkg-deb -f "$DEB" Depends)"
echo "Depends: $DEPENDS"
for needed in libfbclient2 firebird3.0-server-core libqt6widgets6 qt6-qpa-plugins \
    qt6-translations-l10n fonts-dejavu-core; do
    grep -q "$needed" <<<"$DEPENDS" || fail "does not depend on $needed"
done
for unwanted in -dev cmake ninja clang xvfb imagemagick; do
    ! grep -q -- "$unwanted" <<<"$DEPENDS" || fail "depends on build or test tool $unwanted"
done

# The unpacked program answers without a display or a settings file.
# Answered on a terminal without any display.
version="$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$ROOT/usr/bin/tnzosci24" --version)"
[[ "$version" == "tnzosci24 $2" ]] || fail "version: $version"
echo "package ok: $(basename "$DEB")"
