# shellcheck shell=bash
# Sourced by the ARM scripts: lets the kernel run armhf and arm64 programs
# through qemu-user-static, as the tests' exec'd children and a foreign
# Debian tree's own apt and dpkg need, and undoes exactly what it did.
#
#   binfmt_use ARCH...   # mounts binfmt_misc unless it is mounted, and
#                        # registers Debian's qemu handler of each ARCH
#                        # (armhf, arm64) unless the system has it
#   binfmt_release       # unregisters what binfmt_use registered, and
#                        # unmounts binfmt_misc if binfmt_use mounted it
#
# Callers call binfmt_release from their EXIT trap. Both need root (or sudo)
# only when there is something to do. A handler registered here has a name
# of this run's own (kelp-<pid>-qemu-arm), so that two runs at once each
# remove only their own and never one the other still uses. Handlers carry
# the F flag (Debian's own configuration), so the interpreter is opened once,
# at registration, and runs inside any chroot.

binfmt_dir=/proc/sys/fs/binfmt_misc
binfmt_mounted=0
binfmt_registered=()

binfmt_root() { # command...
  if [ "$(id -u)" -eq 0 ]; then
    "$@"
  elif command -v sudo >/dev/null 2>&1; then
    sudo "$@"
  else
    echo "binfmt: $* needs root" >&2
    return 1
  fi
}

# The handler's name in Debian's qemu-user-static for a Debian architecture.
binfmt_name() { # arch
  case "$1" in
    armhf) echo qemu-arm ;;
    arm64) echo qemu-aarch64 ;;
    *) echo "binfmt: no handler for $1" >&2; return 1 ;;
  esac
}

binfmt_use() { # arch...
  if [ ! -e "$binfmt_dir/register" ]; then
    binfmt_root mount -t binfmt_misc binfmt_misc "$binfmt_dir"
    binfmt_mounted=1
  fi
  if [ "$(cat "$binfmt_dir/status")" != enabled ]; then
    echo "binfmt: binfmt_misc is disabled on this machine" >&2
    return 1
  fi
  local arch name conf own
  for arch in "$@"; do
    name=$(binfmt_name "$arch")
    grep -qx enabled "$binfmt_dir/$name" 2>/dev/null && continue
    conf=/usr/lib/binfmt.d/$name.conf
    [ -f "$conf" ] || { echo "binfmt: no $conf: run scripts/setup --arm" >&2; return 1; }
    own="kelp-$$-$name"
    # The line is ":name:type:offset:magic:mask:interpreter:flags".
    grep -v '^#' "$conf" | sed "s/^:[^:]*:/:$own:/" |
      binfmt_root tee "$binfmt_dir/register" >/dev/null
    binfmt_registered+=("$own")
  done
}

binfmt_release() {
  local name
  for name in "${binfmt_registered[@]}"; do
    [ -e "$binfmt_dir/$name" ] && echo -1 | binfmt_root tee "$binfmt_dir/$name" >/dev/null
  done
  binfmt_registered=()
  if [ "$binfmt_mounted" = 1 ]; then
    binfmt_root umount "$binfmt_dir"
    binfmt_mounted=0
  fi
}
