#!/usr/bin/env bash
# Builds the release into dist/ and checks it:
#   quillox-VERSION.tar.gz          the tracked tree (git archive)
#   quillox_VERSION_ARCH.deb        built from that archive with dpkg-buildpackage
#   dsp_quillox-VERSION-win32.zip   the DLL, README.txt and LICENSE.txt
#   quillox-VERSION-win64-vst3-clap.zip
#                                   the 64-bit CLAP file and VST3 bundle,
#                                   README.txt and LICENSE.txt
#   SHA256SUMS                      over the four
# The version is the one project(VERSION) in CMakeLists.txt declares.
#
#   scripts/release.sh          from a clean tree (committed changes only)
#   scripts/release.sh --dirty  with the tracked files' uncommitted changes too
#   scripts/release.sh --check  checks what dist/ already holds
# Needs what scripts/setup.sh installs. DEB_BUILD_OPTIONS=nocheck skips the
# test suite inside the package build.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
dist=$root/dist

mode=build
case "${1:-}" in
  "") ;;
  --dirty) mode=dirty ;;
  --check) mode=check ;;
  *) echo "usage: scripts/release.sh [--dirty | --check]" >&2; exit 2 ;;
esac

fail() { echo "release: $*" >&2; exit 1; }
step() { echo "== $*"; }

version=$(sed -n 's/^project(quillox VERSION \([0-9]*\.[0-9]*\.[0-9]*\)[ )].*/\1/p' CMakeLists.txt)
[ -n "$version" ] || fail "no project(quillox VERSION x.y.z) in CMakeLists.txt"
IFS=. read -r major minor patch <<<"$version"
arch=$(dpkg --print-architecture)
tarball=quillox-$version.tar.gz
deb=quillox_${version}_$arch.deb
zip=dsp_quillox-$version-win32.zip
daw_zip=quillox-$version-win64-vst3-clap.zip

# make_zip STAGE TIME ZIP FILE...: the zip of STAGE's FILEs (folders with
# all they hold). The same inputs give the same zip: fixed times (TIME, the
# last commit's, also with uncommitted changes) written as UTC, fixed modes,
# no extra attributes.
make_zip() {
  local stage=$1 time=$2 out=$3
  shift 3
  find "$stage" -mindepth 1 -type d -exec chmod 755 {} +
  find "$stage" -mindepth 1 -type f -exec chmod 644 {} +
  find "$stage" -mindepth 1 -exec touch -d "@$time" {} +
  rm -f "$out"
  (cd "$stage" && TZ=UTC zip -q -X -r "$out" "$@")
}

build() {
  # The archive is the committed tree, and the zip's times the last commit's:
  # both need the git checkout, which a source archive is not.
  [ "$(git rev-parse --show-toplevel 2>/dev/null)" = "$(pwd -P)" ] ||
    fail "$root is no git checkout: a release is built from a clone (git archive makes its source archive); from a source archive build the package with dpkg-buildpackage -us -uc -b, or check an existing dist/ with --check"
  # The records of a release must name it before anything is built.
  local changelog_version
  changelog_version=$(dpkg-parsechangelog -l debian/changelog -S Version)
  [ "$changelog_version" = "$version" ] ||
    fail "debian/changelog's newest entry is $changelog_version, CMakeLists.txt says $version: add an entry for $version"
  grep -q "^## \[$version\] - " CHANGELOG.md || fail "CHANGELOG.md has no section \"## [$version] - DATE\""

  local commit=HEAD
  if [ -n "$(git status --porcelain --untracked-files=no)" ]; then
    [ "$mode" = dirty ] || fail "the tree has uncommitted changes (commit them, or --dirty to include them)"
    commit=$(git stash create)
  fi
  local untracked
  untracked=$(git ls-files --others --exclude-standard)
  [ -z "$untracked" ] || echo "release: untracked files are left out of the archive:" $untracked >&2

  rm -rf "$dist"
  mkdir -p "$dist/work"
  local work=$dist/work src=$dist/work/quillox-$version

  step "source archive $tarball"
  git archive --format=tar.gz --prefix="quillox-$version/" -o "$dist/$tarball" "$commit"
  tar -xzf "$dist/$tarball" -C "$work"

  step "Debian package $deb (log: dist/work/deb.log)"
  (cd "$src" && dpkg-buildpackage -us -uc -b) >"$work/deb.log" 2>&1 || {
    tail -40 "$work/deb.log" >&2
    fail "dpkg-buildpackage failed"
  }
  cp "$work/$deb" "$dist/"

  step "Windows zip $zip (log: dist/work/win32.log)"
  (cd "$src" && cmake --preset win32 -DQUILLOX_TESTS=OFF -DQUILLOX_BENCH=OFF &&
    cmake --build --preset win32) >"$work/win32.log" 2>&1 || {
    tail -40 "$work/win32.log" >&2
    fail "the Windows build failed"
  }
  local stage=$work/zip
  mkdir -p "$stage"
  cp "$src/build/win32/bin/dsp_quillox.dll" "$stage/"
  sed -e "s/@VERSION@/$version/g" -e 's/$/\r/' docs/win32-README.txt >"$stage/README.txt"
  sed -e 's/$/\r/' LICENSE >"$stage/LICENSE.txt"
  local time
  time=$(git log -1 --format=%ct HEAD)
  make_zip "$stage" "$time" "$dist/$zip" dsp_quillox.dll README.txt LICENSE.txt
  # Made again under another umask and time zone, the zip is the same.
  (umask 077 && TZ=Asia/Tokyo && export TZ && make_zip "$stage" "$time" "$work/again.zip" dsp_quillox.dll README.txt LICENSE.txt)
  cmp -s "$dist/$zip" "$work/again.zip" || fail "the zip depends on the umask or the time zone"

  step "Windows DAW zip $daw_zip (log: dist/work/win64.log)"
  (cd "$src" && cmake --preset win64 -DQUILLOX_TESTS=OFF && cmake --build --preset win64) >"$work/win64.log" 2>&1 || {
    tail -40 "$work/win64.log" >&2
    fail "the 64-bit Windows build failed"
  }
  local daw=$work/daw
  mkdir -p "$daw"
  cp "$src/build/win64/lib/clap/quillox.clap" "$daw/"
  cp -r "$src/build/win64/lib/vst3/quillox.vst3" "$daw/"
  sed -e "s/@VERSION@/$version/g" -e 's/$/\r/' docs/win64-README.txt >"$daw/README.txt"
  cp "$stage/LICENSE.txt" "$daw/"
  make_zip "$daw" "$time" "$dist/$daw_zip" quillox.clap quillox.vst3 README.txt LICENSE.txt

  (cd "$dist" && sha256sum "$tarball" "$deb" "$zip" "$daw_zip" >SHA256SUMS)
  rm -rf "$work"
}

# A Windows zip's README.txt and LICENSE.txt, unpacked in DIR: CR LF on
# every line, and the README naming the version.
check_windows_texts() {
  local f
  for f in README.txt LICENSE.txt; do
    ! grep -q $'[^\r]$\|^$' "$1/$f" || fail "$2: $f has a line that does not end in CR LF"
  done
  grep -q "$version" "$1/README.txt" && ! grep -q "@VERSION@" "$1/README.txt" || fail "$2: README.txt does not name $version"
}

check() {
  step "checksums"
  (cd "$dist" && sha256sum --quiet -c SHA256SUMS) || fail "SHA256SUMS does not match dist/"
  local summed
  summed=$(awk '{ print $2 }' "$dist/SHA256SUMS" | sed 's/^\*//' | sort | tr '\n' ' ')
  [ "$summed" = "$(printf '%s\n' "$tarball" "$deb" "$zip" "$daw_zip" | sort | tr '\n' ' ')" ] ||
    fail "SHA256SUMS lists '$summed', not $tarball, $deb, $zip and $daw_zip"
  scratch=$(mktemp -d)
  trap 'rm -rf "$scratch"' EXIT

  step "source archive"
  tar -tzf "$dist/$tarball" >"$scratch/tar.list"
  for f in CMakeLists.txt LICENSE CHANGELOG.md README.md debian/control docs/quillox.1; do
    grep -qx "quillox-$version/$f" "$scratch/tar.list" || fail "$tarball lacks $f"
  done
  ! grep -q "^quillox-$version/\(build\|dist\)/" "$scratch/tar.list" || fail "$tarball holds build output"
  tar -xzf "$dist/$tarball" -O "quillox-$version/CMakeLists.txt" | grep -q "^project(quillox VERSION $version[ )]" ||
    fail "$tarball's CMakeLists.txt declares another version"

  step "Debian package: fields and lintian"
  [ "$(dpkg-deb -f "$dist/$deb" Package)" = quillox ] || fail "$deb is not the package quillox"
  [ "$(dpkg-deb -f "$dist/$deb" Version)" = "$version" ] || fail "$deb has version $(dpkg-deb -f "$dist/$deb" Version)"
  dpkg-deb -f "$dist/$deb" Maintainer | grep -q "^The Quillox Reverb authors <" || fail "$deb names another maintainer"
  [ "$(dpkg-deb -f "$dist/$deb" Provides)" = "ladspa-plugin, lv2-plugin" ] ||
    fail "$deb provides '$(dpkg-deb -f "$dist/$deb" Provides)', not ladspa-plugin and lv2-plugin"
  local status=0
  lintian --fail-on error,warning --info --pedantic --tag-display-limit 0 "$dist/$deb" >"$scratch/lintian.txt" 2>&1 || status=$?
  # Informational and pedantic tags are shown, not failed on. As root
  # lintian says it would rather not run so; that line is no finding.
  grep -v '^running with root privileges is not recommended!$' "$scratch/lintian.txt" || true
  [ "$status" -eq 0 ] || fail "lintian found errors or warnings in $deb"

  step "Debian package: install into a scratch root, run, remove"
  local r=$scratch/root
  mkdir -p "$r/var/lib/dpkg/info" "$r/var/lib/dpkg/updates"
  touch "$r/var/lib/dpkg/status"
  # The scratch root has no libc of its own: its dependencies are the build
  # machine's, and the programs run from the scratch root against those.
  dpkg --root="$r" --log=/dev/null --force-depends --force-not-root --install "$dist/$deb" >"$scratch/dpkg.txt" 2>&1 ||
    fail "dpkg --install failed: $(cat "$scratch/dpkg.txt")"
  for f in usr/bin/quillox usr/share/man/man1/quillox.1.gz usr/lib/lv2/quillox.lv2/quillox.so \
    usr/lib/lv2/quillox.lv2/manifest.ttl usr/lib/ladspa/quillox_ladspa.so usr/share/ladspa/rdf/quillox.rdf \
    usr/lib/clap/quillox.clap usr/lib/vst3/quillox.vst3/Contents/x86_64-linux/quillox.so \
    usr/share/doc/quillox/copyright usr/share/doc/quillox/README usr/share/doc/quillox/examples/quillox-reverb.conf; do
    [ -f "$r/$f" ] || fail "the installed package lacks /$f"
  done
  # The installed README's list of what is installed names installed files.
  local named
  named=$(sed -n 's|^  \(/[^ ]*\)$|\1|p' "$r/usr/share/doc/quillox/README")
  [ -n "$named" ] || fail "the installed README names no installed file"
  for f in $named; do
    [ -e "$r$f" ] || fail "the installed README names $f, which the package does not install"
  done
  for f in usr/bin/quillox usr/lib/lv2/quillox.lv2/quillox.so usr/lib/ladspa/quillox_ladspa.so usr/lib/clap/quillox.clap \
    usr/lib/vst3/quillox.vst3/Contents/x86_64-linux/quillox.so; do
    ! strings -a "$r/$f" | grep -q -E "$root|/work/|/root/|/home/" || fail "/$f holds a build or home path"
  done
  local shown
  shown=$("$r/usr/bin/quillox" --version)
  [[ "$shown" == "quillox $version "* ]] || fail "quillox --version says: $shown"
  (cd "$scratch" && "$r/usr/bin/quillox" --demo --quiet demo.wav >demo.txt) || fail "quillox --demo failed"
  [ -s "$scratch/demo.wav" ] || fail "quillox --demo wrote nothing"
  LV2_PATH=$r/usr/lib/lv2 lv2ls >"$scratch/lv2ls.txt"
  for uri in urn:quillox:reverb-stereo urn:quillox:reverb-mono; do
    grep -qx "$uri" "$scratch/lv2ls.txt" || fail "lv2ls does not find $uri"
  done
  local lv2minor=$((2 * (100 * major + minor))) lv2micro=$((2 * patch))
  [ "$(grep -c "lv2:minorVersion $lv2minor ;" "$r/usr/lib/lv2/quillox.lv2/quillox.ttl")" -eq 2 ] &&
    [ "$(grep -c "lv2:microVersion $lv2micro ;" "$r/usr/lib/lv2/quillox.lv2/quillox.ttl")" -eq 2 ] ||
    fail "quillox.ttl does not give both plug-ins version $lv2minor.$lv2micro"
  analyseplugin "$r/usr/lib/ladspa/quillox_ladspa.so" >"$scratch/ladspa.txt"
  for label in quillox_stereo quillox_mono; do
    grep -q "Plugin Label: \"$label\"" "$scratch/ladspa.txt" || fail "analyseplugin does not find $label"
  done
  MANWIDTH=80 man -l "$r/usr/share/man/man1/quillox.1.gz" 2>/dev/null >"$scratch/man.txt"
  grep -q "^EXIT STATUS" "$scratch/man.txt" && grep -q -- "--overwrite" "$scratch/man.txt" ||
    fail "man does not render quillox(1)"
  # The volume's own name in the header, the release in the footer.
  head -n 1 "$scratch/man.txt" | grep -q '^QUILLOX(1) *General Commands Manual *QUILLOX(1)$' &&
    tail -n 1 "$scratch/man.txt" | grep -q "^Quillox $version " ||
    fail "quillox(1) is headed '$(head -n 1 "$scratch/man.txt")' and footed '$(tail -n 1 "$scratch/man.txt")'"
  dpkg --root="$r" --log=/dev/null --force-not-root --purge quillox >/dev/null
  local left
  left=$(cd "$r" && find . -mindepth 1 ! -path './var' ! -path './var/lib' ! -path './var/lib/dpkg' ! -path './var/lib/dpkg/*')
  [ -z "$left" ] || fail "removing the package left: $left"

  step "Windows zip"
  local listed
  listed=$(unzip -Z1 "$dist/$zip" | sort | tr '\n' ' ')
  [ "$listed" = "LICENSE.txt README.txt dsp_quillox.dll " ] || fail "$zip holds: $listed"
  unzip -q "$dist/$zip" -d "$scratch/zip"
  local z=$scratch/zip
  check_windows_texts "$z" "$zip"
  ! i686-w64-mingw32-objdump -h "$z/dsp_quillox.dll" | grep -q ' \.debug_' || fail "dsp_quillox.dll carries debug sections"
  # The version resource's strings are UTF-16: the name, then its value.
  strings -a -el "$z/dsp_quillox.dll" | grep -A1 -x -E 'FileVersion|ProductVersion' >"$scratch/versions.txt"
  [ "$(grep -c -x "$version" "$scratch/versions.txt")" -eq 2 ] || fail "dsp_quillox.dll's version resource: $(cat "$scratch/versions.txt")"

  step "Windows DAW zip"
  listed=$(unzip -Z1 "$dist/$daw_zip" | sort | tr '\n' ' ')
  [ "$listed" = "LICENSE.txt README.txt quillox.clap quillox.vst3/ quillox.vst3/Contents/ quillox.vst3/Contents/x86_64-win/ quillox.vst3/Contents/x86_64-win/quillox.vst3 " ] ||
    fail "$daw_zip holds: $listed"
  unzip -q "$dist/$daw_zip" -d "$scratch/daw"
  local d=$scratch/daw
  check_windows_texts "$d" "$daw_zip"
  for f in quillox.clap quillox.vst3/Contents/x86_64-win/quillox.vst3; do
    [[ "$(x86_64-w64-mingw32-objdump -p "$d/$f")" == *"(PE32+)"* ]] || fail "$daw_zip: $f is no 64-bit Windows library"
    ! x86_64-w64-mingw32-objdump -h "$d/$f" | grep -q ' \.debug_' || fail "$daw_zip: $f carries debug sections"
  done

  echo "release $version checked: $(cd "$dist" && echo "$tarball" "$deb" "$zip" "$daw_zip" SHA256SUMS)"
}

if [ "$mode" != check ]; then
  build
fi
check
