# Sourced by the scripts that build from Debian source packages (scripts/ffmpeg8.sh,
# scripts/python3_windows.sh). Fetches a pinned upstream tarball (.orig) from the source packages
# of Debian's unstable suite through a private apt configuration: one deb-src line whose URI is
# this system's own Debian mirror, lists and caches of its own. The system's apt configuration,
# lists and caches stay untouched.
#
#   tarnvel_cache            where the tarballs and the builds are kept (outside the clone)
#   fetch_orig_tarball PACKAGE VERSION FILE SHA256
#                            leaves FILE with that hash in $tarnvel_cache, or fails naming the pin
#   finish_build PREFIX LINK marks the build in PREFIX complete, points LINK at it, prints it
#   finished_build PREFIX LINK
#                            true (after finish_build's link and print) when PREFIX is complete
#   lock_build PREFIX        waits until no other process builds PREFIX (held until exit)

tarnvel_cache=${TARNVEL_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tarnvel}

# The first Debian archive URI of the system's apt sources (not the security archive), and the
# keyring it is signed with: deb822 files first, then the one-line format.
debian_mirror() {
  local file uri
  for file in /etc/apt/sources.list.d/debian.sources /etc/apt/sources.list.d/*.sources; do
    [[ -f $file ]] || continue
    uri=$(awk '
      /^[[:space:]]*$/ { if (uri != "" && suites !~ /-security/) { print uri; exit } uri = ""; suites = "" }
      /^URIs:/ { uri = $2 }
      /^Suites:/ { suites = $0 }
      END { if (uri != "" && suites !~ /-security/) print uri }' "$file" | head -n 1)
    if [[ -n $uri ]]; then
      echo "$uri"
      return 0
    fi
  done
  for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [[ -f $file ]] || continue
    uri=$(sed -E 's/\[[^]]*\]//' "$file" |
          awk '$1 == "deb" || $1 == "deb-src" { if ($3 !~ /-security/) { print $2; exit } }')
    if [[ -n $uri ]]; then
      echo "$uri"
      return 0
    fi
  done
  return 1
}

private_apt() {
  local apt_dir="$tarnvel_cache/apt"
  "$@" -o Dir::Etc::sourcelist="$apt_dir/sources.list" -o Dir::Etc::sourceparts=/nonexistent \
       -o Dir::State::Lists="$apt_dir/lists" -o Dir::Cache="$apt_dir/cache" \
       -o APT::Sandbox::User=root -qq
}

refresh_private_apt() {
  local apt_dir="$tarnvel_cache/apt" mirror
  if ! mirror=$(debian_mirror); then
    echo "debian_source: no Debian entry in this system's apt sources" >&2
    return 1
  fi
  mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
  echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $mirror sid main" \
    > "$apt_dir/sources.list"
  private_apt apt-get update >/dev/null
}

sha256_matches() {
  [[ -f $1 ]] && [[ $(sha256sum "$1" | cut -d' ' -f1) == "$2" ]]
}

fetch_orig_tarball() {
  local package=$1 version=$2 file=$3 sha256=$4
  local kept="$tarnvel_cache/$file"
  mkdir -p "$tarnvel_cache"
  if sha256_matches "$kept" "$sha256"; then
    return 0
  fi
  local work
  work=$(mktemp -d)
  # Only the .orig tarball is used: a missing signature or Debian tarball does not matter.
  if refresh_private_apt; then
    (cd "$work" && private_apt apt-get source --download-only "$package=$version" \
                     >/dev/null 2>&1) || true
  fi
  if sha256_matches "$work/$file" "$sha256"; then
    mv "$work/$file" "$kept"
  elif [[ -f $work/$file ]]; then
    echo "debian_source: $file of $package=$version does not have the pinned sha256 $sha256" >&2
  fi
  rm -rf "$work"
  if ! sha256_matches "$kept" "$sha256"; then
    echo "debian_source: the pinned source $package=$version ($file, sha256 $sha256) is" \
         "neither in the archive nor in $tarnvel_cache" >&2
    return 1
  fi
}

# A short key for a build: the hash of everything that makes it what it is.
build_key() {
  printf '%s\n' "$@" | sha256sum | cut -c1-16
}

distribution_release() {
  (. /etc/os-release && echo "${ID:-unknown}-${VERSION_ID:-unknown}")
}

# A build is used only once it is complete; LINK names the current one (the CMake presets look
# there).
finish_build() {
  touch "$1/.complete"
  ln -sfn "$1" "$2"
  echo "$1"
}

finished_build() {
  [[ -f $1/.complete ]] && finish_build "$1" "$2"
}

lock_build() {
  mkdir -p "$(dirname "$1")"
  exec 9>"$1.lock"
  flock 9
}
