#!/usr/bin/env bash
# Builds what kabrino links on Windows -- OpenSSL's libcrypto, libcurl (Schannel) and the part
# of Qt 6.4.2's qtbase that kabrino uses -- from Debian's source packages, with Debian's
# MinGW-w64, into a prefix outside the clone. The prefix is named after the sources' versions
# and this recipe, so a machine builds it once and every later build reuses it.
#   packaging/windows/toolchain.sh prefix   print the prefix's folder (whether or not it is built)
#   packaging/windows/toolchain.sh build    build it unless it is there; print the folder
# KABRINO_WINDOWS_CACHE (default /var/cache/kabrino-windows) holds the prefixes, the sources and
# the apt state of the recipe's own sources list; the system's apt configuration is not touched.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
cache=${KABRINO_WINDOWS_CACHE:-/var/cache/kabrino-windows}
jobs=${KABRINO_WINDOWS_JOBS:-2}
mingw=x86_64-w64-mingw32
qt_version=6.4.2+dfsg-10 # the host's Qt tools (moc, uic, rcc, lrelease) must be the same Qt

log() { echo "kabrino windows toolchain: $*" >&2; }

# apt with a sources list and state of the recipe's own: deb-src lines for the same archive
# the system installs from.
apt_dir=$cache/apt
apt_options=(-o "Dir::Etc::SourceList=$apt_dir/sources.list" -o "Dir::Etc::SourceParts=$apt_dir/sources.list.d"
  -o "Dir::State=$apt_dir/state" -o "Dir::Cache=$apt_dir/cache" -o "Debug::NoLocking=1")
apt_prepare() {
  mkdir -p "$apt_dir/sources.list.d" "$apt_dir/state/lists/partial" "$apt_dir/cache/archives/partial"
  local keyring=/usr/share/keyrings/debian-archive-keyring.gpg
  cat >"$apt_dir/sources.list" <<EOF
deb-src [signed-by=$keyring] http://deb.debian.org/debian bookworm main
deb-src [signed-by=$keyring] http://deb.debian.org/debian bookworm-updates main
deb-src [signed-by=$keyring] http://deb.debian.org/debian-security bookworm-security main
EOF
  # Once a day at most: the versions name the prefix.
  if [ -z "$(find "$apt_dir/state/lists" -name '*Sources*' -mtime -1 2>/dev/null | head -1)" ]; then
    apt-get "${apt_options[@]}" update -qq >&2
  fi
}

# The versions the archive offers, newest first. A security update can list a version whose
# files the mirror no longer has; fetching tries them in turn.
source_versions() {
  apt-cache "${apt_options[@]}" showsrc "$1" | sed -n 's/^Version: //p' | sort -V -r -u
}

fetch_source() { # package [version...]: unpacks into $cache/src; prints the folder
  local package=$1
  shift
  local version
  mkdir -p "$cache/src"
  for version in "$@"; do
    local upstream=${version#*:}
    upstream=${upstream%-*}
    local folder=$cache/src/$package-$upstream
    if [ -f "$folder/.unpacked-$version" ]; then
      echo "$folder"
      return 0
    fi
    rm -rf "$folder"
    if (cd "$cache/src" && apt-get "${apt_options[@]}" source --download-only "$package=$version" >&2 2>&1 &&
      dpkg-source --no-check -x "${package}_${version#*:}.dsc" "$folder" >&2); then
      touch "$folder/.unpacked-$version"
      echo "$folder"
      return 0
    fi
    log "$package $version is not to be had; trying the next"
  done
  return 1
}

# Raise when a change to the build functions below calls for a new prefix; the patches and the
# CMake toolchain file count by their contents.
recipe=1
recipe_hash() {
  { echo "$recipe"; cat "$here/toolchain.cmake" "$here"/patches/*.patch; } | sha256sum | cut -c1-10
}

# The sources: qt6-base the host's version; openssl and curl the newest the archive offers
# (security updates) whose files are there.
fetch_sources() {
  qt_source=$(fetch_source qt6-base "$qt_version")
  # shellcheck disable=SC2046 # one version a word
  openssl_source=$(fetch_source openssl $(source_versions openssl))
  # shellcheck disable=SC2046
  curl_source=$(fetch_source curl $(source_versions curl))
}

prefix_name() {
  local qt=${qt_source##*/} openssl=${openssl_source##*/} curl=${curl_source##*/}
  echo "$cache/prefix-qt${qt#qt6-base-}-${openssl}-${curl}-$(recipe_hash)"
}

build_openssl() { # source prefix
  local build=$cache/work/openssl
  rm -rf "$build" && cp -a "$1" "$build"
  (
    cd "$build"
    # Only libcrypto is linked: SHA-256 of what is written and the catalogue's signature.
    ./Configure mingw64 --cross-compile-prefix=$mingw- --prefix="$2" --libdir=lib \
      no-tests no-engine no-module no-legacy no-ssl3 no-comp shared >/dev/null
    make -j"$jobs" build_libs >/dev/null
    make install_dev >/dev/null
  )
}

build_curl() { # source prefix
  local build=$cache/work/curl
  rm -rf "$build" && mkdir -p "$build"
  (
    cd "$build"
    # HTTP and HTTPS only, TLS by Schannel: the Windows certificate store checks the server.
    "$1/configure" --host=$mingw --prefix="$2" --enable-shared --disable-static \
      --with-schannel --without-openssl --without-zlib --without-brotli --without-zstd \
      --without-libpsl --without-libidn2 --without-nghttp2 --without-libssh2 \
      --disable-ldap --disable-ldaps --disable-rtsp --disable-dict --disable-telnet --disable-tftp \
      --disable-pop3 --disable-imap --disable-smtp --disable-gopher --disable-mqtt --disable-smb \
      --disable-ftp --disable-file --disable-manual >/dev/null
    make -j"$jobs" -C lib >/dev/null
    make -C lib install >/dev/null
    make -C include install >/dev/null
    make install-pkgconfigDATA >/dev/null 2>&1 || true
  )
}

# What of qtbase kabrino uses: Core, Gui, Widgets, Network, Xml, Test, the entry point of a GUI
# program, the windows and offscreen platforms, the Vista style and the Schannel TLS backend.
qt_targets=(Core Gui Widgets Network Xml Test EntryPointImplementation
  QWindowsIntegrationPlugin QOffscreenIntegrationPlugin QWindowsVistaStylePlugin QSchannelBackendPlugin)
qt_install_folders=(. src src/corelib src/gui src/widgets src/network src/xml src/testlib src/entrypoint
  src/plugins src/plugins/platforms src/plugins/platforms/windows src/plugins/platforms/offscreen
  src/plugins/styles src/plugins/styles/windowsvista src/plugins/tls src/plugins/tls/schannel
  src/tools src/platformsupport src/3rdparty src/3rdparty/zlib src/3rdparty/libpng src/3rdparty/freetype
  src/3rdparty/harfbuzz-ng src/3rdparty/pcre2)

build_qt() { # source prefix
  local source=$1 prefix=$2 build=$cache/work/qtbase
  (cd "$source" && for p in "$here"/patches/qtbase-*.patch; do
    patch -p1 -N -s --dry-run <"$p" >/dev/null 2>&1 && patch -p1 -N -s <"$p"
  done)
  rm -rf "$build" && mkdir -p "$build"
  (
    cd "$build"
    # Debian's source has no wintab (+dfsg): no tablet events. No OpenGL, D-Bus, ICU or SQL.
    "$source/configure" -xplatform win32-g++ -qt-host-path /usr -prefix "$prefix" -release -shared \
      -nomake examples -nomake tests -no-opengl -no-dbus -no-icu -no-feature-tabletevent \
      -no-feature-sql -no-feature-printsupport -no-zstd -no-openssl -schannel -qt-zlib -qt-libpng \
      -qt-libjpeg -qt-freetype -qt-harfbuzz -qt-pcre -no-feature-brotli -no-feature-gssapi \
      -no-libproxy -no-feature-vulkan -- -G Ninja -DCMAKE_TOOLCHAIN_FILE="$here/toolchain.cmake" \
      -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake >configure.log 2>&1 ||
      { tail -30 configure.log >&2; exit 1; }
    ninja -j"$jobs" "${qt_targets[@]}" >build.log 2>&1 || { tail -30 build.log >&2; exit 1; }
    # The whole tree's install stops at the first target that was not built: install the
    # folders that were, each on its own.
    local folder
    for folder in "${qt_install_folders[@]}"; do
      [ -f "$folder/cmake_install.cmake" ] || continue
      cmake -DCMAKE_INSTALL_LOCAL_ONLY=1 -P "$folder/cmake_install.cmake" >>install.log
    done
  )
}

build_prefix() {
  local prefix=$1 started=$SECONDS
  # Qt and OpenSSL record their prefix, so they are built into the final folder; the marker
  # written last says it is whole, and an interrupted build is started again from nothing.
  log "building libcrypto from $openssl_source"
  build_openssl "$openssl_source" "$prefix"
  log "building libcurl from $curl_source"
  build_curl "$curl_source" "$prefix"
  log "building qtbase from $qt_source (about 20 minutes on 2 cores)"
  build_qt "$qt_source" "$prefix"
  {
    echo "qt6-base $qt_version"
    echo "openssl $(basename "$openssl_source")"
    echo "curl $(basename "$curl_source")"
    echo "$($mingw-g++-posix --version | head -1)"
    echo "built in $((SECONDS - started)) s on $(nproc) cores, $(date -u +%F)"
  } >"$prefix/toolchain-versions.txt"
  touch "$prefix/.complete"
  log "built $prefix in $((SECONDS - started)) s"
}

main() {
  local what=${1:-build}
  apt_prepare
  fetch_sources
  local prefix
  prefix=$(prefix_name)
  case $what in
    prefix) echo "$prefix" ;;
    build)
      if [ ! -f "$prefix/.complete" ]; then
        mkdir -p "$cache/work"
        exec 9>"$cache/work/.lock"
        flock 9
        if [ ! -f "$prefix/.complete" ]; then
          rm -rf "$prefix"
          build_prefix "$prefix"
        fi
      fi
      echo "$prefix"
      ;;
    *) echo "usage: $0 prefix|build" >&2; exit 2 ;;
  esac
}

main "$@"
