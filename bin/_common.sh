# Shared set-up of the launchers (bash: the "data_io/..." switches must pass through).
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${TAVRA_BUILD:-$ROOT/build}"
case "$BUILD" in /*) ;; *) BUILD="$ROOT/$BUILD" ;; esac
PY=/usr/bin/python3

# Debian's python3 takes its standard library and the packages the plug-ins
# need from where Debian put them. A PYTHONHOME of the user's under which it
# cannot start, or misses some of them, is left out, said in one line (the
# build runs python3 too); one under which all is found is kept.
keep_python_home() {
  local said
  [ -n "${PYTHONHOME:-}" ] || return 0
  said="$("$PY" -c 'import importlib.util, sys
missing = [name for name in sys.argv[1:] if importlib.util.find_spec(name) is None]
if missing:
    sys.exit("finds no " + ", ".join(missing) + " under it")' \
    numpy pandas scipy joblib qtpy PyQt5 vispy shapely matplotlib segyio pytest 2>&1)" && return 0
  case "$said" in
    "finds no "*) ;;
    *) said="cannot start under it ($(grep -E '^[A-Za-z.]*(Error|Exception): ' <<<"$said" | tail -n 1))" ;;
  esac
  echo "tavra: PYTHONHOME=$PYTHONHOME left out: $PY $said" >&2
  unset PYTHONHOME
}
keep_python_home

# The paths a user gives (TMPDIR, an output folder, test files) are the user's:
# taken from the folder the launcher was started in, before a launcher moves to
# the checkout.
CALLER="$PWD"

# The path PATH as the caller meant it, into the variable NAME: absolute, from
# the caller's folder where it is relative (blanks and links kept as given).
caller_path() {
  case "$2" in
    /*) printf -v "$1" %s "$2" ;;
    *) printf -v "$1" %s "$CALLER/$2" ;;
  esac
}
if [ -n "${TMPDIR:-}" ]; then caller_path TMPDIR "$TMPDIR"; fi

DEB_PACKAGES=(cmake ninja-build g++ pybind11-dev python3-dev libgtest-dev libpugixml-dev
  python3-numpy python3-pandas python3-scipy python3-joblib python3-qtpy
  python3-pyqt5 python3-pyqt5.qtopengl python3-vispy python3-shapely python3-matplotlib
  python3-pytest python3-pytestqt python3-hypothesis python3-segyio python3-distutils python3-distributed
  xvfb xauth libgl1-mesa-dri
  # holds a writer's calls under the tests' hostile neighbour, so that its moves fall within a write
  strace
  # NumPy's BLAS, named so that every machine has the one a fresh machine gets
  # (python3-pythran, pulled in by the packages above, asks for it first)
  libopenblas-dev)

# The fuzzing and sanitizer build only (bin/fuzz, and bin/test's sanitizer stage).
FUZZ_PACKAGES=(clang-14 libclang-rt-14-dev)
FUZZ_BUILD="${TAVRA_FUZZ_BUILD:-$ROOT/build-fuzz}"
case "$FUZZ_BUILD" in /*) ;; *) FUZZ_BUILD="$ROOT/$FUZZ_BUILD" ;; esac

# Installs the named Debian packages that are missing.
ensure_packages() {
  local missing=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  fi
}

ensure_deps() {
  ensure_packages "${DEB_PACKAGES[@]}"
}

# The value of a cache entry of the build tree ("" when unset, or never configured).
cache_value() {
  [ ! -f "$BUILD/CMakeCache.txt" ] || sed -n "s/^$1:[A-Z]*=//p" "$BUILD/CMakeCache.txt"
}

# Configures a tree that has no Ninja build system yet, then builds it:
#   make_tree SOURCE TREE [configure args...] [-- build args...]
# Ninja decides in a few milliseconds that nothing changed, so a launch on an
# up-to-date tree starts at once and prints nothing of the build.
NINJA_NOOP='^(ninja: no work to do\.|\[0/[0-9]+\] Re-checking globbed directories\.\.\.)$'
make_tree() {
  local src="$1" tree="$2" jobs config=()
  shift 2
  if ! may_write "$tree"; then
    # another user's tree (normally root's, from the README's commands): run it as built
    say_if_stale "$src" "$tree"
    return 0
  fi
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do config+=("$1"); shift; done
  [ $# -gt 0 ] && shift
  jobs="$(nproc 2>/dev/null || echo 2)"
  mkdir -p "$tree"
  # Two Ninjas in one tree corrupt its logs and build over each other: a second
  # launcher waits on the tree's lock for the first one's build (saying so: a
  # build may take minutes), then finds nothing to do. The lock goes with the
  # build step; what the build starts does not inherit it (a compiler's server
  # would hold it for good).
  ( exec {lock}<"$tree"
    if ! flock -n "$lock"; then
      echo "tavra: waiting for the build under way in $tree" >&2
      flock "$lock" || exit
    fi
    # What the build adds is as open as its tree, whatever the builder's umask:
    # a tree that others may read (root's, built for every user to run) stays
    # readable to them, a private one stays private.
    umask "$(printf %03o $(( 077 & ~0$(stat -c %a "$tree") )))"
    if [ ! -f "$tree/build.ninja" ]; then
      # a tree left by another generator (or by a configure that failed) starts over
      rm -rf "$tree/CMakeCache.txt" "$tree/CMakeFiles"
      cmake -G Ninja -S "$src" -B "$tree" "${config[@]}" >/dev/null {lock}<&-
    fi
    set -o pipefail
    cmake --build "$tree" -j"$jobs" "$@" {lock}<&- | { grep -Ev "$NINJA_NOOP" || true; } )
}

# Whether this user may build in TREE: write it (and its build log), or make it.
may_write() {
  local tree="$1"
  while [ ! -e "$tree" ]; do tree="$(dirname "$tree")"; done
  [ -w "$tree" ] && { [ ! -e "$tree/.ninja_log" ] || [ -w "$tree/.ninja_log" ]; }
}

# One line on standard error when TREE was built before the last change of the
# sources it is built from (SOURCE's CMakeLists.txt, cmake/, src/, tests/cpp/
# and SOURCE itself when it is not the project's root), or was never built.
say_if_stale() {
  local src="$1" tree="$2" log="$2/.ninja_log" watched=("$1/CMakeLists.txt" "$ROOT/cmake" "$ROOT/src" "$ROOT/tests/cpp")
  [ "$src" != "$ROOT" ] && watched+=("$src")
  local how="run bin/test or bin/tour as a user who may write it, or set TAVRA_BUILD to a folder of your own"
  [ "$tree" = "$FUZZ_BUILD" ] && how="run bin/test or bin/fuzz as a user who may write it, or set TAVRA_FUZZ_BUILD to a folder of your own"
  if [ ! -f "$log" ]; then
    echo "tavra: $tree holds no build and this user may not write it; $how" >&2
  elif [ -n "$(find "${watched[@]}" -newer "$log" -print -quit 2>/dev/null)" ]; then
    echo "tavra: the sources are newer than the build in $tree, which this user may not write: running it as built; to rebuild, $how" >&2
  fi
}

# Whether TREE holds no build that this user could run or make: the build
# step has then said so in its one line, and what needs the tree stops there.
unbuilt() {
  local tree="$1"
  ! may_write "$tree" && [ ! -f "$tree/.ninja_log" ]
}

ensure_build() {
  # TAVRA_NO_BUILD=1: use the build tree as it is
  [ -n "${TAVRA_NO_BUILD:-}" ] && return 0
  make_tree "$ROOT" "$BUILD" -DCMAKE_BUILD_TYPE=Release -- "$@"
}

# The core, its C++ tests and the fuzz targets built with clang under the
# sanitizers, in a tree of their own.
ensure_fuzz_build() {
  ensure_packages cmake ninja-build libgtest-dev libpugixml-dev "${FUZZ_PACKAGES[@]}"
  [ -n "${TAVRA_NO_BUILD:-}" ] && return 0
  make_tree "$ROOT/fuzz" "$FUZZ_BUILD" -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_BUILD_TYPE=None -- "$@"
}

# Whether XDG_RUNTIME_DIR names a folder that Qt takes for its runtime files:
# this user's own, mode 0700. Where it does not, Qt makes runtime-$USER in
# TMPDIR (or /tmp) and leaves it there.
qt_runtime_fit() {
  local dir="${XDG_RUNTIME_DIR:-}"
  [ -n "$dir" ] && [ -d "$dir" ] && [ -O "$dir" ] && [ "$(stat -c %a "$dir")" = 700 ]
}

# Whether every user may pass through the folder DIR: each folder on its way
# lets others search it.
open_to_all() {
  local dir
  dir="$(realpath -e -- "$1" 2>/dev/null)" || return 1
  while :; do
    (( 0$(stat -c %a -- "$dir") & 1 )) || return 1
    [ "$dir" != / ] || return 0
    dir="${dir%/*}"
    dir="${dir:-/}"
  done
}

# When process PID started (field 22 of its stat, in clock ticks after boot),
# into the variable NAME: with the id it tells a process from a later one given
# the same id. Fails where there is no such process.
proc_start() {
  local stat fields
  { read -r stat <"/proc/$1/stat"; } 2>/dev/null || return 1
  # the command name, in brackets, may hold blanks and brackets
  fields=(${stat##*) })
  [ ${#fields[@]} -ge 20 ] && printf -v "$2" %s "${fields[19]}"
}

# What a launcher's folder (Qt's runtime folder, bin/test's run folder) is
# named after, into the variable NAME: "<boot>.<process namespace>", then the
# launcher's own id and start time (Python, which a launcher of Python becomes,
# keeps both). Fails where /proc cannot tell them.
runtime_owner() {
  local boot ns start
  { read -r boot </proc/sys/kernel/random/boot_id; } 2>/dev/null || return 1
  ns="$(readlink /proc/self/ns/pid 2>/dev/null)" || return 1
  boot="${boot//-/}" ns="${ns//[!0-9]/}"
  [ ${#boot} -ge 16 ] && [ -n "$ns" ] && proc_start $$ start || return 1
  printf -v "$1" %s "${boot:0:16}.$ns.$$.$start"
}

# Removes the folders KIND.<HERE>.<id>.<start>.XXXXXX in DIR that earlier
# launchers of this user left when their whole process group was killed (the
# one that would have removed them with it): only those of this boot and
# process namespace (HERE) whose launcher is gone. Another live run's folder,
# another user's, and one whose owner cannot be told stay.
sweep_left() {
  local dir="$1" kind="$2" here="$3" d rest pid start now
  for d in "$dir/$kind.$here".*; do
    [ -d "$d" ] && [ ! -L "$d" ] && [ -O "$d" ] || continue
    rest="${d##*/"$kind.$here".}"
    pid="${rest%%.*}" rest="${rest#*.}"
    start="${rest%%.*}"
    [[ "$pid" =~ ^[0-9]+$ && "$start" =~ ^[0-9]+$ ]] || continue
    proc_start "$pid" now && [ "$now" = "$start" ] && continue
    # a test may leave a folder of mode 000 in a test run's
    chmod -R u+rwX -- "$d" 2>/dev/null
    rm -rf -- "$d" 2>/dev/null || true
  done
}

# Runs Python in place of the launcher, with a runtime folder of Qt's own where
# the user gives none that Qt takes; a watcher removes the folder once Python
# has ended, however it ends (it reads a pipe whose other end Python holds, and
# outlives the signals that end Python). A kill of the whole process group ends
# the watcher too: the next launcher that makes a folder in the same TMPDIR
# removes what such a run left. Where no folder can be made there (a TMPDIR
# that is missing or that this user may not write), Python runs all the same.
exec_python() {
  local runtime held owner tmp="${TMPDIR:-/tmp}" name="tavra-runtime"
  if ! qt_runtime_fit; then
    if runtime_owner owner; then
      sweep_left "$tmp" tavra-runtime "${owner%.*.*}"
      name+=".$owner"
    fi
    if runtime="$(mktemp -d -p "$tmp" "$name.XXXXXX" 2>&1)"; then
      export XDG_RUNTIME_DIR="$runtime"
      exec {held}> >(trap '' INT TERM HUP; while read -r _; do :; done; rm -rf "$runtime")
    else
      echo "tavra: Qt gets no runtime folder of ours: none can be made in $tmp (${runtime##*: })" >&2
    fi
  fi
  exec "$PY" "$@"
}

# The project's own folders on the import path, ahead of the user's PYTHONPATH
# and user site (then FOLDER..., more of the project's, before the user's).
# Those holding packages are named in TAVRA_PATHS: the sitecustomize in
# bin/startup, which leads the path, gives the names they hold from them alone
# (a regular package of the user's named like one of our namespace packages
# would win over it wherever it stood).
set_paths() {
  local more="" folder
  for folder; do more+=":$folder"; done
  export TAVRA_PATHS="$BUILD/py:$BUILD/py/plugins:$ROOT/platform:$ROOT/platform/plugins"
  export PYTHONPATH="$ROOT/bin/startup:$TAVRA_PATHS$more${PYTHONPATH:+:$PYTHONPATH}"
}
