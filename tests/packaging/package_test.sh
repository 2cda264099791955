#!/usr/bin/env bash
# The installed layout and the Debian packages, made from an existing build tree (no build of its
# own):
#   package_test.sh BUILD_DIR VERSION
# 1. "cmake --install" of each component into a temporary root: exactly the expected files, the
#    desktop entry, the AppStream metainfo and the systemd unit pass their validators.
# 2. CPack DEB: both packages with their dependencies; unpacked into a temporary root, the three
#    programs run from there, the desktop program also with a window (offscreen).
set -uo pipefail

build="$(cd "${1:?build directory}" && pwd)"
version="${2:?project version}"
app_id="org.verocantine.Verocantine"

work="$(mktemp -d "${TMPDIR:-/tmp}/verocantine-package-test.XXXXXX")"
gui_pid=""
cleanup() {
  if [ -n "$gui_pid" ]; then kill -KILL "$gui_pid" 2>/dev/null; fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 143' TERM INT HUP

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
note() { echo "== $*"; }

# The files each component installs, relative to the prefix. Those another part of the build makes
# are listed apart: such a file that is not built at all is reported as that.
desktop_files=(
  bin/verocantine
  bin/verocantine-cli
  share/applications/verocantine.desktop
  share/icons/hicolor/scalable/apps/verocantine.svg
  "share/metainfo/$app_id.metainfo.xml"
)
desktop_files_of_others=(
  share/verocantine/translations/verocantine_en.qm
  share/verocantine/manual/Verocantine_Handbuch.pdf
  share/verocantine/manual/Verocantine_Manual.pdf
)
service_files=(
  bin/verocantine-service
  lib/systemd/system/verocantine-service.service
)

# True when the build tree holds a file of this name (outside any package staging directory).
built() {
  [ -n "$(find "$build" -name "$1" -not -path '*/_CPack_Packages/*' -print -quit 2>/dev/null)" ]
}

# Compares the files below ROOT/PREFIX with the expected lists (arguments: ROOT PREFIX LABEL
# [OTHERS_LIST_NAME] -- FILES...).
check_files() {
  local root="$1" prefix="$2" label="$3" others="$4"
  shift 5
  local expected=("$@") file
  if [ -n "$others" ]; then
    local -n other_files="$others"
    for file in "${other_files[@]}"; do
      if [ -e "$root$prefix/$file" ]; then
        expected+=("$file")
      elif built "$(basename "$file")"; then
        fail "$label: $file is built but not installed"
      else
        fail "$label: $file is not built"
      fi
    done
  fi
  local found
  found="$(cd "$root" && find . -type f -o -type l | sed 's|^\.||' | sort)"
  local want
  want="$(printf "$prefix/%s\n" "${expected[@]}" | sort)"
  if [ "$found" != "$want" ]; then
    fail "$label: installed files differ from the expected ones:"
    diff <(echo "$want") <(echo "$found") | sed -n 's/^[<>]/   &/p' >&2
  fi
}

# The validators of the desktop entry and the AppStream metainfo, below ROOT/PREFIX.
validate_desktop_files() {
  local base="$1$2/share" label="$3"
  local entry="$base/applications/verocantine.desktop"
  local metainfo="$base/metainfo/$app_id.metainfo.xml"
  [ -f "$entry" ] && [ -f "$metainfo" ] || return 0 # already reported missing
  # it reports some errors with exit code 0 ("will be fatal in the future"): any output fails
  if ! desktop-file-validate "$entry" >"$work/desktop.log" 2>&1 || [ -s "$work/desktop.log" ]; then
    cat "$work/desktop.log" >&2
    fail "$label: desktop-file-validate"
  fi
  if ! appstreamcli validate --no-net --pedantic --no-color "$metainfo" >"$work/appstream.log" 2>&1; then
    cat "$work/appstream.log" >&2
    fail "$label: appstreamcli validate"
  fi
  # the entry starts the installed program and shows the installed icon
  local program icon
  program="$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$entry")"
  icon="$(sed -n 's/^Icon=//p' "$entry")"
  if [ ! -x "$1$2/bin/$program" ]; then fail "$label: Exec=$program is not installed in $2/bin"; fi
  if [ ! -f "$base/icons/hicolor/scalable/apps/$icon.svg" ]; then
    fail "$label: Icon=$icon is not installed in the hicolor theme"
  fi
  if ! grep -q "<release version=\"$version\"" "$metainfo"; then
    fail "$label: the metainfo's release is not $version"
  fi
}

# The unit below ROOT/PREFIX names the installed program and passes systemd-analyze verify.
check_unit() {
  local root="$1" prefix="$2" label="$3"
  local unit="$root$prefix/lib/systemd/system/verocantine-service.service"
  [ -f "$unit" ] || return 0
  if ! grep -q "^ExecStart=$prefix/bin/verocantine-service " "$unit"; then
    fail "$label: the unit does not start $prefix/bin/verocantine-service: $(grep ExecStart= "$unit")"
  fi
  if ! command -v systemd-analyze >/dev/null; then
    echo "SKIP: $label: systemd-analyze verify (no systemd-analyze on this machine)"
    return 0
  fi
  # systemd-analyze also checks that the program exists: a copy of the unit names it in the
  # temporary root (--root would look for the system's own units there as well).
  mkdir -p "$work/verify"
  sed "s|^ExecStart=$prefix/|ExecStart=$root$prefix/|" "$unit" >"$work/verify/verocantine-service.service"
  if ! systemd-analyze verify "$work/verify/verocantine-service.service" >"$work/verify.log" 2>&1 ||
    [ -s "$work/verify.log" ]; then
    cat "$work/verify.log" >&2
    fail "$label: systemd-analyze verify"
  fi
}

note "cmake --install of each component"
prefix=/usr/local
for component in desktop service all; do
  root="$work/install-$component"
  args=(--prefix "$prefix")
  if [ "$component" != all ]; then args+=(--component "$component"); fi
  if ! DESTDIR="$root" cmake --install "$build" "${args[@]}" >"$work/install.log" 2>&1; then
    cat "$work/install.log" >&2
    fail "cmake --install ($component)"
    continue
  fi
  case "$component" in
  desktop)
    check_files "$root" "$prefix" "install desktop" desktop_files_of_others -- "${desktop_files[@]}"
    validate_desktop_files "$root" "$prefix" "install desktop"
    ;;
  service)
    check_files "$root" "$prefix" "install service" "" -- "${service_files[@]}"
    check_unit "$root" "$prefix" "install service"
    ;;
  all)
    # Every install rule belongs to one of the two components: nothing else is installed.
    present_others=()
    for file in "${desktop_files_of_others[@]}"; do
      if [ -e "$root$prefix/$file" ]; then present_others+=("$file"); fi
    done
    check_files "$root" "$prefix" "install all" "" -- "${desktop_files[@]}" "${service_files[@]}" \
      ${present_others[@]+"${present_others[@]}"}
    ;;
  esac
done

note "cpack -G DEB"
packages="$work/packages"
if ! cpack -G DEB --config "$build/CPackConfig.cmake" -B "$packages" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log" >&2
  fail "cpack -G DEB"
fi
arch="$(dpkg --print-architecture)"
desktop_deb="$packages/verocantine_${version}_$arch.deb"
service_deb="$packages/verocantine-service_${version}_$arch.deb"
debroot="$work/root"
mkdir -p "$debroot"
for deb in "$desktop_deb" "$service_deb"; do
  if [ ! -f "$deb" ]; then
    fail "no package $(basename "$deb") (made: $(cd "$packages" 2>/dev/null && echo *.deb))"
    continue
  fi
  info="$(dpkg-deb -I "$deb")"
  name="$(basename "$deb" | cut -d_ -f1)"
  for field in "Package: $name" "Version: $version" "Architecture: $arch" "Maintainer: " \
    "Section: " "Homepage: " "Description: "; do
    if ! grep -q "^ $field" <<<"$info"; then fail "$name: no \"$field\" in the control file"; fi
  done
  depends="$(sed -n 's/^ Depends: //p' <<<"$info")"
  depends_names="$(tr ',|' '\n' <<<"$depends" | sed 's/^ *//; s/[ (].*//')"
  if [ "$name" = verocantine ]; then
    wanted=(libqt6widgets6 libqt6svg6 libcurl4 libstdc++6)
  else
    wanted=(libsqlite3-0 libstdc++6)
  fi
  for package in "${wanted[@]}"; do
    if ! grep -Fxq "$package" <<<"$depends_names"; then
      fail "$name: Depends lacks $package: $depends"
    fi
  done
  dpkg-deb -x "$deb" "$debroot"
done

note "the unpacked packages"
check_files "$debroot" /usr "packages" desktop_files_of_others -- "${desktop_files[@]}" \
  "${service_files[@]}"
validate_desktop_files "$debroot" /usr "packages"
check_unit "$debroot" /usr "packages"
if [ -f "$debroot/usr/share/metainfo/$app_id.metainfo.xml" ]; then
  # the metainfo, its desktop entry and icon as a software centre sees them together
  if ! appstreamcli validate-tree --no-net --no-color "$debroot" >"$work/tree.log" 2>&1; then
    cat "$work/tree.log" >&2
    fail "appstreamcli validate-tree"
  fi
fi

# A fresh user for each run of a program: home, XDG directories.
fresh_user() {
  export HOME="$work/$1"
  export XDG_DATA_HOME="$HOME/.local/share" XDG_CONFIG_HOME="$HOME/.config"
  export XDG_CACHE_HOME="$HOME/.cache" XDG_RUNTIME_DIR="$HOME/runtime"
  mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME"
  mkdir -m 0700 "$XDG_RUNTIME_DIR"
}
fresh_user user-cli
# A community service address where nothing answers: nothing goes out to the network.
export VEROCANTINE_SERVICE_URL="http://127.0.0.1:9/api/v2/"
export QT_QPA_PLATFORM=offscreen
unset LANGUAGE LC_ALL LC_MESSAGES DISPLAY WAYLAND_DISPLAY
export LANG=en_US.UTF-8

for program in verocantine-cli verocantine-service; do
  if [ -x "$debroot/usr/bin/$program" ] &&
    ! "$debroot/usr/bin/$program" --help >"$work/help.log" 2>&1; then
    cat "$work/help.log" >&2
    fail "$program --help from the package"
  fi
done

gui="$debroot/usr/bin/verocantine"
if [ -x "$gui" ]; then
  note "verocantine --help"
  fresh_user user-help
  # A program that ignored --help would open its window; the time-out stops it.
  timeout -k 5 20 "$gui" --help >"$work/gui-help.log" 2>&1
  status=$?
  manual="$(realpath "$debroot")/usr/share/verocantine/manual/Verocantine_Manual.pdf"
  if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
    cat "$work/gui-help.log" >&2
    fail "verocantine --help opened a window instead of answering"
  elif [ "$status" -ne 0 ]; then
    cat "$work/gui-help.log" >&2
    fail "verocantine --help exits with $status"
  else
    if ! head -n 1 "$work/gui-help.log" | grep -Eq "^Verocantine [0-9]"; then
      fail "verocantine --help: line 1 is not \"Verocantine <version>\": $(head -n 1 "$work/gui-help.log")"
    fi
    if ! grep -Fxq "Manual: $manual" "$work/gui-help.log"; then
      cat "$work/gui-help.log" >&2
      fail "verocantine --help does not name the English manual $manual"
    fi
    if grep -q "Handbuch" "$work/gui-help.log"; then fail "verocantine --help is not English"; fi
  fi

  note "verocantine starts offscreen and ends on SIGTERM"
  fresh_user user-gui
  "$gui" >"$work/gui.log" 2>&1 &
  gui_pid=$!
  sleep 2
  if ! kill -0 "$gui_pid" 2>/dev/null; then
    wait "$gui_pid"
    fail "verocantine ended by itself within 2 s (exit code $?)"
    cat "$work/gui.log" >&2
  else
    kill -TERM "$gui_pid"
    for _ in $(seq 100); do
      kill -0 "$gui_pid" 2>/dev/null || break
      sleep 0.1
    done
    if kill -0 "$gui_pid" 2>/dev/null; then
      fail "verocantine still runs 10 s after SIGTERM"
    else
      wait "$gui_pid"
      status=$?
      if [ "$status" -ne 0 ]; then
        cat "$work/gui.log" >&2
        fail "verocantine exits with $status on SIGTERM"
      fi
      if [ ! -f "$XDG_DATA_HOME/Verocantine/Verocantine.ini" ]; then
        fail "verocantine left no configuration in the fresh data directory $XDG_DATA_HOME/Verocantine"
      fi
    fi
  fi
  gui_pid=""
fi

if [ "$failures" -gt 0 ]; then
  echo "package test: $failures failure(s)" >&2
  exit 1
fi
echo "package test: passed"
