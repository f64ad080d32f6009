#!/bin/sh
# Installs the Debian packages that build and test kestrune, kestrune-verify
# and kestrune-gen, without the packages they merely recommend; any names
# given as arguments are installed too. Does nothing when all are there.
# Runs apt-get as root: directly when run by root, otherwise through sudo.
set -eu

# Build tools (cmake merely recommends make) and the test and benchmark
# libraries: all that kestrune needs.
base="g++ make cmake git libgtest-dev libgmock-dev libbenchmark-dev"
# kestrune-verify: CLI11, FFTW3, PLplot with its cairo driver (PNG, PDF, SVG)
# and a font for its plots; kestrune-gen and kestrune-verify: libmatio (found
# through pkg-config), zlib (kestrune-verify checks compressed MAT files
# whole) and nlohmann-json; kestrune-verify's test record: OpenSSL's
# libcrypto (SHA-256); kestrune-gen's WAV output: libsndfile; both
# tools' test profiles: toml++; the tests' independent analysis: NumPy and
# SciPy; the JSON Schema check of the test record: python3-jsonschema; the
# benchmarks' peak memory: GNU time.
tools="libcli11-dev libfftw3-dev libplplot-dev plplot-driver-cairo fonts-dejavu-core \
pkg-config libmatio-dev zlib1g-dev nlohmann-json3-dev libssl-dev libsndfile1-dev libtomlplusplus-dev python3-numpy \
python3-scipy python3-jsonschema time"
pkgs="$base $tools $*"

# shellcheck disable=SC2086
if dpkg -s $pkgs >/dev/null 2>&1; then
  exit 0
fi

if [ "$(id -u)" -eq 0 ]; then
  as_root=""
elif command -v sudo >/dev/null 2>&1; then
  as_root="sudo"
else
  echo "install-deps.sh: apt-get needs root: run this as root, or install sudo" >&2
  exit 1
fi

$as_root apt-get update
# shellcheck disable=SC2086
$as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $pkgs
