# Shared set-up of the launchers (bash: the "data_io/..." switches must pass through).
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${TAVRA_BUILD:-$ROOT/build}"
case "$BUILD" in /*) ;; *) BUILD="$ROOT/$BUILD" ;; esac
PY=/usr/bin/python3

DEB_PACKAGES=(cmake make g++ pybind11-dev python3-dev libgtest-dev libpugixml-dev
  python3-numpy python3-pandas python3-scipy python3-joblib python3-qtpy
  python3-pyqt5 python3-pyqt5.qtopengl python3-vispy python3-shapely python3-matplotlib
  python3-pytest python3-pytestqt python3-segyio python3-distutils
  xvfb xauth libgl1-mesa-dri)

ensure_deps() {
  local missing=()
  for p in "${DEB_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  fi
}

# The value of a cache entry of the build tree ("" when unset).
cache_value() {
  sed -n "s/^$1:[A-Z]*=//p" "$BUILD/CMakeCache.txt" 2>/dev/null
}

ensure_build() {
  # TAVRA_NO_BUILD=1: use the build tree as it is
  [ -n "${TAVRA_NO_BUILD:-}" ] && return 0
  local jobs
  jobs="$(nproc 2>/dev/null || echo 2)"
  if [ ! -f "$BUILD/CMakeCache.txt" ]; then
    cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release >/dev/null
  fi
  # make's directory lines are noise; other generators (Ninja) take no make flags
  local native=()
  if [ "$(cache_value CMAKE_GENERATOR)" = "Unix Makefiles" ]; then
    native=(-- --no-print-directory)
  fi
  cmake --build "$BUILD" -j"$jobs" "$@" "${native[@]}"
}

set_paths() {
  export PYTHONPATH="$BUILD/py:$BUILD/py/plugins:$ROOT/platform:$ROOT/platform/plugins${PYTHONPATH:+:$PYTHONPATH}"
}
