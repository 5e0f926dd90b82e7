# shellcheck shell=bash
# The 32-bit Windows program's tests on a machine whose kernel cannot run
# 32-bit x86 code: a Debian 12 guest in full-system emulation (QEMU, no KVM
# needed) whose own kernel runs it, with Debian's 32-bit Wine. Sourced by
# scripts/test after scripts/lib/common.sh and scripts/lib/windows.sh.
#
#   ui_guest_needed           true when this machine cannot run 32-bit code,
#                             so the 32-bit program's tests need the guest.
#   ui_install_guest_deps     installs what the host needs for the guest
#                             (debootstrap, QEMU, e2fsprogs).
#   ui_guest_image            prints the folder of the guest image, building
#                             it first when there is none for the current
#                             recipe (docs/testing.md says how long that
#                             takes; needs root or sudo, and the Debian
#                             mirror this host's apt uses). Kept in
#                             ${XDG_CACHE_HOME:-~/.cache}/uniqueinstance-demo/
#                             guest-KEY, KEY a hash of the recipe: the
#                             package list, the build steps, the Wine
#                             environment, guest-init.sh and the first
#                             boot's job. Built under a temporary name and
#                             renamed when complete, one build at a time
#                             (flock), so a build cut short is never used.
#                             The image holds a ready 32-bit Wine prefix.
#   ui_guest_test_win32       boots the guest with the checkout shared at its
#                             own path and runs the Wine tests of build/linux
#                             (ctest -L wine) on the 32-bit build
#                             (build/win32). Both builds must be there. The
#                             guest's disk is a throw-away overlay of the
#                             image. Prints the tests' output as it comes;
#                             fails when a test fails or the guest does not
#                             finish. Its time: docs/testing.md.
#
# The guest: 2 CPUs and 4 GiB, `-cpu max,smap=off` (with SMAP exposed, this
# QEMU's emulation makes the guest kernel fault in every 32-bit Wine
# process), no network; the job and its results go through a shared folder
# (9p) and the serial console. guest-init.sh is its first process; what it
# runs is a job, a script file beside it (guest-make-prefix.sh on the first
# boot, guest-run-tests.sh for a test run) that the host copies into the
# shared job folder with its arguments. A job takes everything from its
# arguments and the checkout; nothing of the host's shell reaches into it.

UI_GUEST_HOST_PACKAGES=(debootstrap qemu-system-x86 e2fsprogs)
# What the guest runs: its kernel, 32-bit Wine and the X server, ctest for the
# host-built drivers, and the shared libraries those drivers use.
UI_GUEST_PACKAGES=(linux-image-amd64 kmod wine wine32:i386 wine64 xvfb xdotool x11-utils cmake)
UI_GUEST_WINE_PREFIX=/opt/uniqueinstance-demo/wine-win32
# Limits, not expected times (those are in docs/testing.md): well above a
# cold image build and a test run on a loaded machine.
UI_GUEST_BUILD_LIMIT=${UI_GUEST_BUILD_LIMIT:-3600}
UI_GUEST_RUN_LIMIT=${UI_GUEST_RUN_LIMIT:-3000}

ui_guest_needed() {
  [ "$(ui_windows_arch)" = win64 ]
}

ui_install_guest_deps() {
  ui_apt_install "${UI_GUEST_HOST_PACKAGES[@]}"
}

ui__guest_cache() {
  echo "${XDG_CACHE_HOME:-$HOME/.cache}/uniqueinstance-demo"
}

# The hash of everything that shapes the image.
ui__guest_key() {
  {
    declare -p UI_GUEST_PACKAGES UI_GUEST_WINE_PREFIX UI_WINE32_LOADER
    declare -f ui__guest_build ui__guest_chroot_setup ui_wine_env ui_wine_loader
    cat "$UI_ROOT/scripts/lib/guest-init.sh" "$UI_ROOT/scripts/lib/guest-make-prefix.sh"
  } | sha256sum | cut -c1-16
}

# The Debian mirror and release this host's apt uses.
ui__guest_mirror() {
  local uri
  uri=$(cat /etc/apt/sources.list.d/*.sources 2>/dev/null | awk '/^[ \t]*URIs:/ {print $2}' | grep -v -- '-security' | head -n1)
  if [ -z "$uri" ]; then
    uri=$(cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null | sed -n 's/\[[^]]*\]//; s/^[ \t]*deb[ \t]\+\([^ \t]\+\).*/\1/p' |
      grep -v -- '-security' | head -n1)
  fi
  echo "${uri:-http://deb.debian.org/debian}"
}

ui_guest_image() {
  local base key dir lock status=0
  base="$(ui__guest_cache)"
  key="$(ui__guest_key)"
  dir="$base/guest-$key"
  mkdir -p "$base" || return 1
  if [ ! -f "$dir/ready" ]; then
    exec {lock}>"$base/guest.lock"
    echo "guest: waiting for the image lock ($base/guest.lock)" >&2
    flock "$lock"
    if [ ! -f "$dir/ready" ]; then
      echo "guest: building the image $dir (once; docs/testing.md gives its time)" >&2
      ui__guest_build "$dir" >&2 || status=1
    fi
    exec {lock}>&-
  fi
  [ "$status" -eq 0 ] && echo "$dir"
  return $status
}

ui__guest_build() {
  local dir=$1 tmp root start=$SECONDS kernel initrd size
  tmp="$dir.tmp-$$"
  root="$tmp/root"
  ui_as_root rm -rf "$dir".tmp-* || return 1
  mkdir -p "$tmp" || return 1
  (
    set -e
    trap 'ui_as_root umount -R "$root/proc" "$root/sys" "$root/dev" 2>/dev/null; true' EXIT
    suite=bookworm
    mirror=$(ui__guest_mirror)
    # apt's proxy, if the host has one, for debootstrap's own downloads.
    eval "$(apt-config shell http_proxy Acquire::http::Proxy)"
    [ -n "${http_proxy:-}" ] && export http_proxy
    echo "guest: debootstrap $suite from $mirror"
    ui_as_root env ${http_proxy:+http_proxy=$http_proxy} debootstrap --variant=minbase --arch=amd64 "$suite" "$root" "$mirror" \
      >"$tmp/debootstrap.log" 2>&1 || { tail -n 30 "$tmp/debootstrap.log"; exit 1; }
    ui__guest_chroot_setup "$root"
    kernel=$(ls "$root"/boot/vmlinuz-* | sort -V | tail -n1)
    initrd=$(ls "$root"/boot/initrd.img-* | sort -V | tail -n1)
    ui_as_root cp "$kernel" "$tmp/vmlinuz"
    ui_as_root cp "$initrd" "$tmp/initrd.img"
    ui_as_root install -m 755 "$UI_ROOT/scripts/lib/guest-init.sh" "$root/sbin/ui-guest-init"
    trap - EXIT
    ui_as_root umount -R "$root/proc" "$root/sys" "$root/dev" 2>/dev/null || true
    # Room for the Wine prefix and what the tests write besides the files.
    size=$(($(ui_as_root du -sxm "$root" | cut -f1) + 2048))
    echo "guest: file system image, ${size} MiB"
    truncate -s "${size}M" "$tmp/rootfs.ext4"
    ui_as_root mkfs.ext4 -q -F -L uiguest -d "$root" "$tmp/rootfs.ext4"
    ui_as_root rm -rf "$root"
    ui_as_root chown -R "$(id -u):$(id -g)" "$tmp"
    echo "guest: first boot, making the 32-bit Wine prefix"
    mkdir "$tmp/job"
    ui__guest_boot "$tmp" "$tmp/job" "$UI_ROOT" writable "$UI_GUEST_BUILD_LIMIT" \
      guest-make-prefix.sh "$UI_ROOT" "$UI_GUEST_WINE_PREFIX"
    rm -rf "$tmp/job"
  ) || status=$?
  if [ "${status:-0}" -ne 0 ]; then
    echo "guest: building the image failed (work left in $tmp)" >&2
    return 1
  fi
  touch "$tmp/ready"
  mv "$tmp" "$dir" || return 1
  # Images of older recipes are of no further use.
  local old
  for old in "$(dirname "$dir")"/guest-*; do
    [ "$old" = "$dir" ] || ui_as_root rm -rf "$old"
  done
  echo "guest: image ready in $((SECONDS - start)) s"
}

# The packages, in a chroot set up with this host's apt sources and settings
# (so the guest's apt reaches the same mirror, through the same proxy).
ui__guest_chroot_setup() {
  local root=$1 f
  for f in /etc/apt/sources.list /etc/apt/apt.conf; do
    if [ -f "$f" ]; then ui_as_root cp "$f" "$root$f"; fi
  done
  for f in sources.list.d apt.conf.d trusted.gpg.d keyrings; do
    if [ -d "/etc/apt/$f" ]; then ui_as_root mkdir -p "$root/etc/apt/$f" && ui_as_root cp -a "/etc/apt/$f/." "$root/etc/apt/$f/"; fi
  done
  ui_as_root cp -n /usr/share/keyrings/*.gpg "$root/usr/share/keyrings/" 2>/dev/null || true
  ui_as_root cp -L /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
  echo uiguest | ui_as_root tee "$root/etc/hostname" >/dev/null
  # No services start inside the chroot.
  printf '#!/bin/sh\nexit 101\n' | ui_as_root tee "$root/usr/sbin/policy-rc.d" >/dev/null
  ui_as_root chmod 755 "$root/usr/sbin/policy-rc.d"
  ui_as_root mount -t proc proc "$root/proc"
  ui_as_root mount -t sysfs sysfs "$root/sys"
  ui_as_root mount --rbind /dev "$root/dev"
  local run=(ui_as_root env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive LANG=C.UTF-8
    ${http_proxy:+http_proxy=$http_proxy} ${https_proxy:+https_proxy=$https_proxy} chroot "$root")
  "${run[@]}" dpkg --add-architecture i386
  echo "guest: apt-get install ${UI_GUEST_PACKAGES[*]}"
  "${run[@]}" apt-get update -q >"$root.apt.log" 2>&1 || { tail -n 30 "$root.apt.log"; return 1; }
  "${run[@]}" apt-get install -y -q --no-install-recommends "${UI_GUEST_PACKAGES[@]}" >>"$root.apt.log" 2>&1 ||
    { tail -n 30 "$root.apt.log"; return 1; }
  "${run[@]}" apt-get clean
  ui_as_root rm -f "$root/usr/sbin/policy-rc.d"
  ui_as_root rm -rf "$root"/var/lib/apt/lists/*
}

# ui__guest_job JOBDIR JOB [ARGS...]
# Fills the job folder that the guest shares: JOB (a file of scripts/lib)
# as job.sh, and its arguments in args, one a line, which guest-init.sh
# hands to it.
ui__guest_job() {
  local dir=$1 job=$2 arg
  shift 2
  for arg in "$@"; do
    case "$arg" in
      *$'\n'*) echo "guest: a job's argument cannot hold a line break: $arg" >&2; return 1 ;;
    esac
  done
  cp "$UI_ROOT/scripts/lib/$job" "$dir/job.sh" || return 1
  if [ $# -gt 0 ]; then printf '%s\n' "$@" >"$dir/args"; else : >"$dir/args"; fi
  rm -f "$dir/rc" "$dir/log"
}

# ui__guest_boot IMAGEDIR JOBDIR SRC MODE LIMIT JOB [ARGS...]
# Boots the guest on the job JOB (ui__guest_job) with ARGS, its folder
# JOBDIR; SRC (may be empty) is shared at its own path. MODE writable
# changes the image itself; else the guest writes to a throw-away overlay.
# Fails when the job fails or does not end within LIMIT seconds.
ui__guest_boot() {
  local image=$1 job=$2 src=$3 mode=$4 limit=$5 drive status
  shift 5
  case "$src$job" in
    *[\ ,]*) echo "guest: paths with spaces or commas cannot be shared with the guest: $src $job" >&2; return 1 ;;
  esac
  drive="file=$image/rootfs.ext4,format=raw,if=virtio"
  [ "$mode" = writable ] || drive="$drive,snapshot=on"
  local args=(-accel tcg,thread=multi -cpu max,smap=off -smp 2 -m 4G
    -display none -monitor none -serial stdio -nic none -no-reboot
    -kernel "$image/vmlinuz" -initrd "$image/initrd.img"
    -append "root=/dev/vda rw console=ttyS0 quiet loglevel=3 panic=1 init=/sbin/ui-guest-init${src:+ ui_src=$src}"
    -drive "$drive"
    -virtfs "local,path=$job,mount_tag=uijob,security_model=none,multidevs=remap")
  [ -n "$src" ] && args+=(-virtfs "local,path=$src,mount_tag=uisrc,security_model=none,multidevs=remap")
  ui__guest_job "$job" "$@" || return 1
  timeout -k 30 "$limit" qemu-system-x86_64 "${args[@]}" </dev/null 2>&1 | sed -u 's/\r$//'
  status=${PIPESTATUS[0]}
  if [ "$status" -eq 124 ]; then
    echo "guest: did not finish within $limit s" >&2
    return 1
  fi
  if [ ! -f "$job/rc" ]; then
    echo "guest: the job did not finish (qemu exit status $status)" >&2
    return 1
  fi
  return "$(cat "$job/rc")"
}

ui_guest_test_win32() {
  local image job status start=$SECONDS
  image="$(ui_guest_image)" || { echo "guest: no image, the 32-bit tests cannot run" >&2; return 1; }
  if [ ! -f "$UI_ROOT/build/win32/app/uniqueinstance-demo.exe" ] || [ ! -f "$UI_ROOT/build/linux/CTestTestfile.cmake" ]; then
    echo "guest: build/win32 and build/linux must be built first" >&2
    return 1
  fi
  job="$(mktemp -d "${TMPDIR:-/tmp}/uniqueinstance-guest.XXXXXX")" || return 1
  echo "guest: booting ($image)"
  ui__guest_boot "$image" "$job" "$UI_ROOT" overlay "$UI_GUEST_RUN_LIMIT" guest-run-tests.sh "$UI_ROOT" "$UI_GUEST_WINE_PREFIX"
  status=$?
  rm -rf "$job"
  echo "guest: 32-bit run took $((SECONDS - start)) s"
  return $status
}
