# Shared by the scripts: install what the project needs from Debian, configure, build.
# Sourced, not run.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${AXLEBUS_BUILD_DIR:-$ROOT/build}"
JOBS="${AXLEBUS_JOBS:-2}"

# Debian packages the build, the tests, the demo (gnuplot draws its picture) and the
# benchmarks need (systemd for its systemd-analyze and python3-yaml for ./scripts/check-files).
PACKAGES=(
  cmake g++ make pkg-config
  libspdlog-dev libfmt-dev libsystemd-dev
  libgtest-dev libbenchmark-dev valgrind
  python3 python3-can gnuplot-nox
  libyaml-cpp-dev libyaml-dev
  cyclonedds-dev cyclonedds-tools
  ament-cmake rosidl-cmake rosidl-generator-c-cpp python3-rosidl
  librosidl-runtime-c-cpp-dev librosidl-typesupport-interface-dev
  librosidl-typesupport-introspection-c-cpp-dev librcutils-dev
  systemd python3-yaml
)

# What ./scripts/colcon-test needs beyond PACKAGES: colcon with the extensions for ROS
# packages, CMake, parallel builds, test results and bash setup files, and ament's GoogleTest
# support.
COLCON_PACKAGES=(
  colcon python3-colcon-ros python3-colcon-cmake python3-colcon-test-result
  python3-colcon-parallel-executor python3-colcon-bash ament-cmake-googletest
)

# What ./scripts/format and ./scripts/lint need: Debian's clang-format and clang-tidy (with
# run-clang-tidy), and clang, whose build of the tree clang-tidy reads its flags from.
LINT_PACKAGES=(clang-format clang-tidy clang)

# Our own C++ sources, relative to ROOT: every tracked .cpp, .h and .hpp. Generated code lives
# in the build trees and is never tracked; nothing is vendored.
own_cxx_sources() {
  git -C "$ROOT" ls-files -- '*.cpp' '*.h' '*.hpp'
}

# Installs the Debian packages named (by default PACKAGES) that are missing.
ensure_packages() {
  local wanted=("$@")
  [ ${#wanted[@]} -gt 0 ] || wanted=("${PACKAGES[@]}")
  local missing=()
  for p in "${wanted[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$p")
    fi
  done
  if [ ${#missing[@]} -eq 0 ]; then
    return 0
  fi
  echo "== installing ${missing[*]}"
  local sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -q
  $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
}

build_all() {
  ensure_packages
  echo "== configuring in $BUILD"
  # The system interpreter: a pyenv python3 first on PATH lacks Debian's modules.
  mkdir -p "$BUILD"
  # A tree configured when the one-tree CMake file sat at the root: start its cache afresh,
  # and drop its package folders, whose names colcon's package builds use now.
  if [ -f "$BUILD/CMakeCache.txt" ] && grep -qx "CMAKE_HOME_DIRECTORY:INTERNAL=$ROOT" "$BUILD/CMakeCache.txt"; then
    rm -rf "$BUILD/CMakeCache.txt" "$BUILD/CMakeFiles"
    for dir in "$BUILD"/{axlebus,ros2_lite,drive_sim,corvane_protocol,diff_robot,mec_robot,monitor}; do
      [ -f "$dir/CMakeCache.txt" ] || rm -rf "$dir"
    done
  fi
  cmake -S "$ROOT/superbuild" -B "$BUILD" -DPython3_EXECUTABLE=/usr/bin/python3 -DAXLEBUS_WERROR=ON >"$BUILD/configure.log" 2>&1 ||
    { cat "$BUILD/configure.log"; return 1; }
  echo "== building with $JOBS jobs"
  cmake --build "$BUILD" -j "$JOBS"
}
