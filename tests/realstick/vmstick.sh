#!/usr/bin/env bash
# vmstick.sh: run a command with a real FAT32 (or exFAT) USB stick mounted, inside a QEMU guest: Debian's
# own kernel (linux-image-amd64) with its real USB storage stack, whose root is this machine's / shared
# read-only (9p) under a RAM overlay, so it sees the same files, binaries and build trees. KVM where it
# runs a stock kernel, software emulation (TCG) otherwise: a paravirtual /dev/kvm (kvm_pvm) does not.
#
#   vmstick.sh [--fs vfat|exfat] [--size 256M] [--image FILE] [--mem 1024] [--throttle WBPS:RBPS]
#              [--timeout 1800] -- COMMAND [ARGS...]
#
# The stick is a usb-storage device on an xHCI controller (removable, /dev/sdX) backed by the image file.
# Inside, COMMAND runs as root in the current folder, with the caller's environment, and:
#   FATSTICK        the stick's mount point (vfat: utf8,shortname=mixed,flush,errors=remount-ro;
#                   exfat: the kernel's driver)
#   FATSTICK_DEV    the stick's block device (/dev/sdX)
#   FATSTICK_PULL   FATSTICK_PULL [DEV]: pulls the stick (or the one plugged as DEV) out of its port
#                   (QMP device_del on the host); returns once the guest's kernel has seen the device go,
#                   with whatever was mounted from it lazily unmounted
#   FATSTICK_PLUG   FATSTICK_PLUG IMAGE [ro]: plugs another USB stick backed by IMAGE (a file under
#                   FATSTICK_SHARE; ro: write-protected) and prints its block device once the guest has it
#   FATSTICK_SHARE  a folder this machine and the guest both see, for the images of further sticks
#   FATSTICK_SLOW   FATSTICK_SLOW WBPS RBPS: throttles the stick from now on (0 0 = unthrottled)
#   FATSTICK_IMAGE  the image file
#   FATSTICK_ROUTE  "qemu"
# Writes outside FATSTICK, FATSTICK_SHARE and the work folder go to RAM and are lost when the guest stops.
# The command's output comes back as it is written. Exit status: COMMAND's; 125 when the guest did not
# run it; 124 on --timeout. VMSTICK_ACCEL=kvm|tcg overrides the choice of accelerator.
# Needs root (installs qemu-system-x86, linux-image-amd64, busybox and the file system tools).
set -u
fs=vfat size=256M image= mem=1024 throttle= timeout=1800
while [ $# -gt 0 ]; do
  case $1 in
    --fs) fs=$2; shift 2 ;; --size) size=$2; shift 2 ;; --image) image=$2; shift 2 ;; --mem) mem=${2%M}; shift 2 ;;
    --throttle) throttle=$2; shift 2 ;; --timeout) timeout=$2; shift 2 ;;
    --) shift; break ;;
    *) echo "usage: vmstick.sh [--fs vfat|exfat] [--size 256M] [--image FILE] [--mem 1024] [--throttle W:R] -- COMMAND..." >&2; exit 2 ;;
  esac
done
[ $# -gt 0 ] || { echo "vmstick.sh: no command given" >&2; exit 2; }
case $fs in vfat|exfat) ;; *) echo "vmstick.sh: --fs is vfat or exfat" >&2; exit 2 ;; esac

if [ "${VMSTICK_INSIDE:-}" = 1 ]; then  # ---- inside the guest, as pid 1 ----
  export PATH=/usr/sbin:/usr/bin:/sbin:/bin
  W=$VMSTICK_WORK
  fail() { echo "vmstick: $*" >/dev/console; echo 125 >"$W/rc"; sync; busybox poweroff -f; }
  mount -t tmpfs run /run
  mount -t 9p -o trans=virtio,version=9p2000.L,msize=512000 work "$W" || fail "no work share"
  modprobe -a loop dm_mod fuse nls_cp437 nls_iso8859_1 nls_utf8 vfat exfat 2>/dev/null
  modprobe usb_storage delay_use=0; modprobe -a xhci_pci sd_mod
  # The block device of the USB stick whose serial number is $1, once the guest can read it.
  usbdev() {
    local b
    for b in /sys/block/sd*; do
      [ -e "$b/device" ] && [ "$(cat "$(readlink -f "$b/device")/../../../../serial" 2>/dev/null)" = "$1" ] &&
        [ "$(cat "$b/size")" != 0 ] && [ -b "/dev/${b##*/}" ] && echo "/dev/${b##*/}" && return 0
    done
    return 1
  }
  dev=
  for i in $(seq 400); do dev=$(usbdev stickdev) && break; sleep 0.05; done
  [ -n "$dev" ] || fail "the USB stick did not appear"
  ip link set lo up 2>/dev/null
  setsid stty -F /dev/ttyS1 raw -echo
  . "$W/env"
  FATSTICK=$W/mnt; mkdir -p "$FATSTICK" "$W/plugged"
  if [ "$VMSTICK_FS" = vfat ]; then
    mount -t vfat -o utf8,shortname=mixed,flush,errors=remount-ro "$dev" "$FATSTICK"
  else
    mount -t exfat -o iocharset=utf8,errors=remount-ro "$dev" "$FATSTICK"
  fi || fail "cannot mount $dev"
  echo stickdev >"$W/plugged/${dev#/dev/}"
  # Requests to the host's controller go over the second serial port, one line each, answered by one line.
  cat >"$W/ask" <<'EOF'
#!/bin/bash
exec 9>/run/vmstick-ask.lock; flock 9
exec 3<>/dev/ttyS1; echo "$*" >&3; read -r -t 60 answer <&3; echo "$answer"; [ "${answer%% *}" = ok ]
EOF
  cat >"$W/plug" <<EOF
#!/bin/bash
# plug IMAGE [ro]: prints the block device of a new USB stick backed by IMAGE.
image=\$(realpath -e "\$1") || exit 1
case \$image in $W/*) ;; *) echo "vmstick: \$1 is not under $W" >&2; exit 1 ;; esac
exec 8>/run/vmstick-plug.lock; flock 8
n=\$((\$(cat "$W/plugs" 2>/dev/null || echo 0) + 1)); echo \$n >"$W/plugs"
id=stick\$n
"$W/ask" plug \$id \${2:-rw} "\$image" >/dev/null || { echo "vmstick: could not plug \$1" >&2; exit 1; }
$(declare -f usbdev)
for i in \$(seq 400); do dev=\$(usbdev \$id) && break; sleep 0.05; done
[ -n "\$dev" ] || { echo "vmstick: the stick of \$1 did not appear" >&2; exit 1; }
echo \$id >"$W/plugged/\${dev#/dev/}"
echo "\$dev"
EOF
  cat >"$W/pull" <<EOF
#!/bin/bash
# pull [DEV]: the stick behind DEV (default: the one mounted at FATSTICK) leaves its port.
dev=\${1:-$dev}
id=\$(cat "$W/plugged/\${dev#/dev/}" 2>/dev/null) || { echo "vmstick: \$dev is no stick of ours" >&2; exit 1; }
"$W/ask" pull \$id >/dev/null || { echo "vmstick: the pull failed" >&2; exit 1; }
for i in \$(seq 200); do [ -e /sys/block/\${dev#/dev/} ] || break; sleep 0.05; done
rm -f "$W/plugged/\${dev#/dev/}"
awk -v d="\$dev" '\$1 == d { print \$2 }' /proc/mounts | while read -r m; do umount -l "\$(printf %b "\$m")"; done
[ "\$dev" = "$dev" ] && touch "$W/pulled"
exit 0
EOF
  cat >"$W/slow" <<EOF
#!/bin/bash
"$W/ask" throttle "\${1:-0}" "\${2:-0}" >/dev/null
EOF
  chmod +x "$W/ask" "$W/plug" "$W/pull" "$W/slow"
  export FATSTICK FATSTICK_DEV=$dev FATSTICK_PULL=$W/pull FATSTICK_PLUG=$W/plug FATSTICK_SLOW=$W/slow
  export FATSTICK_IMAGE FATSTICK_SHARE=$W/share FATSTICK_ROUTE=qemu
  (cd "$VMSTICK_CWD" && exec "$@") >>"$W/out" 2>&1 </dev/null
  echo $? >"$W/rc.tmp"
  [ -e "$W/pulled" ] || ! mountpoint -q "$FATSTICK" || umount "$FATSTICK" || echo "vmstick: unmount failed" >>"$W/out"
  mv "$W/rc.tmp" "$W/rc"; sync
  busybox poweroff -f
fi

# ---- outside: kernel, initramfs, image, then QEMU and a controller for pulls ----
need=()
for p in qemu-system-x86 linux-image-amd64 busybox dosfstools exfatprogs exfat-fuse mtools python3 cpio kmod; do
  dpkg -s "$p" >/dev/null 2>&1 || need+=("$p")
done
if [ ${#need[@]} -gt 0 ]; then
  apt-get update -qq >/dev/null 2>&1
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null 2>&1 ||
    { echo "vmstick.sh: could not install ${need[*]}" >&2; exit 125; }
fi
here=$(dirname "$(realpath "$0")")
# The newest Debian kernel whose modules are installed: the guest loads them from the shared root.
K=$(cd /boot && ls vmlinuz-* 2>/dev/null | sed 's/^vmlinuz-//' | while read -r k; do
  [ -d "/lib/modules/$k" ] && echo "$k"; done | sort -V | tail -1)
[ -n "$K" ] || { echo "vmstick.sh: no kernel in /boot (linux-image-amd64)" >&2; exit 125; }
cache=${VMSTICK_CACHE:-/var/cache/kabrino-vmstick}/$K
if [ ! -s "$cache/initramfs.gz" ] || [ ! -s "$cache/vmlinux" ]; then
  mkdir -p "$cache"
  tmp=$(mktemp -d "$cache/new.XXXXXX")
  # The uncompressed kernel boots through its PVH entry: no firmware, no decompression (3 s less under
  # emulation). Written beside the cache and renamed, so that runs in other work trees never see half.
  python3 - "/boot/vmlinuz-$K" "$tmp/vmlinux" <<'EOF' &&
import lzma, sys
d = open(sys.argv[1], 'rb').read(); i = d.find(b'\xfd7zXZ\x00')
open(sys.argv[2], 'wb').write(lzma.LZMADecompressor().decompress(d[i:]))
EOF
    "$here/vmstick-initramfs.sh" "$tmp/initramfs.gz" "$K" &&
    mv "$tmp/vmlinux" "$cache/vmlinux" && mv "$tmp/initramfs.gz" "$cache/initramfs.gz"
  made=$?
  rm -rf "$tmp"
  [ "$made" = 0 ] || { echo "vmstick.sh: could not make the guest's kernel and initramfs" >&2; exit 125; }
fi
# KVM runs a stock kernel when it is the processor's own (kvm_intel, kvm_amd); kvm_pvm emulates ring 0 and
# hangs in the decompressor.
accel=${VMSTICK_ACCEL:-}
if [ -z "$accel" ]; then
  accel=tcg
  [ -w /dev/kvm ] && grep -qE '^kvm_(intel|amd) ' /proc/modules && accel=kvm
fi
cpu=max; [ "$accel" = kvm ] && cpu=host

work=$(mktemp -d "${TMPDIR:-/tmp}/vmstick.XXXXXX")
mkdir -p "$work/share"
qemu= ctl= tailer=
cleanup() {
  [ -n "$qemu" ] && kill "$qemu" 2>/dev/null
  [ -s "$work/qemu.pid" ] && kill "$(cat "$work/qemu.pid")" 2>/dev/null
  [ -n "$ctl" ] && kill "$ctl" 2>/dev/null
  [ -n "$tailer" ] && kill "$tailer" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
[ -n "$image" ] || image=$work/stick.img
image=$(realpath -m "$image")
if [ ! -s "$image" ]; then
  truncate -s "$size" "$image"
  if [ "$fs" = vfat ]; then mkfs.vfat -F 32 -n STICK "$image" >/dev/null; else mkfs.exfat -L STICK "$image" >/dev/null; fi ||
    { echo "vmstick.sh: could not format $image" >&2; exit 125; }
fi
export -p | grep -v -E '^declare -x (PATH|PWD|OLDPWD|SHLVL|_|HOSTNAME|TERM)=' >"$work/env"
cat >"$work/init" <<EOF
#!/bin/bash
export VMSTICK_INSIDE=1 VMSTICK_WORK=$(printf %q "$work") FATSTICK_IMAGE=$(printf %q "$image") VMSTICK_FS=$fs
export VMSTICK_CWD=$(printf %q "$PWD")
exec bash $(printf %q "$(realpath "$0")") -- $(printf '%q ' "$@")
EOF
chmod +x "$work/init"
: >"$work/out"
t=; [ -n "$throttle" ] && t=",throttling.bps-write=${throttle%%:*},throttling.bps-read=${throttle##*:}"
timeout "$timeout" qemu-system-x86_64 -accel "$accel" -cpu "$cpu" -m "$mem" -smp 1 -nodefaults -display none \
  -no-reboot -no-user-config -pidfile "$work/qemu.pid" \
  -kernel "$cache/vmlinux" -initrd "$cache/initramfs.gz" \
  -append "console=ttyS0 quiet loglevel=3 kroot=9p kinit=$work/init" \
  -serial "file:$work/console.log" -serial "unix:$work/ctl.sock,server=on,wait=off" \
  -qmp "unix:$work/qmp.sock,server=on,wait=off" \
  -virtfs local,path=/,mount_tag=hostroot,security_model=none,readonly=on,multidevs=remap \
  -virtfs "local,path=$work,mount_tag=work,security_model=none" \
  -device qemu-xhci,id=xhci \
  -drive "if=none,id=stick,file=$image,format=raw,cache=writethrough$t" \
  -device usb-storage,bus=xhci.0,drive=stick,id=stickdev,serial=stickdev,removable=on \
  >"$work/qemu.log" 2>&1 &
qemu=$!
# The controller: answers the guest's requests on the second serial port through QEMU's QMP socket.
python3 - "$work/qmp.sock" "$work/ctl.sock" >"$work/ctl.log" 2>&1 <<'EOF' &
import json, socket, sys, time
def connect(path):
    for _ in range(400):
        try:
            s = socket.socket(socket.AF_UNIX); s.connect(path); return s.makefile('rwb', buffering=0)
        except OSError: time.sleep(0.05)
    sys.exit("no socket " + path)
q = connect(sys.argv[1]); events = []
def recv():
    r = json.loads(q.readline())
    if 'event' in r: events.append(r)
    return r
def cmd(name, **args):
    q.write((json.dumps({'execute': name, 'arguments': args}) + '\n').encode())
    while True:
        r = recv()
        if 'event' not in r: return r
def error(r):
    return 'error ' + r['error']['desc'] if 'error' in r else None
recv(); cmd('qmp_capabilities')
c = connect(sys.argv[2])
for line in c:
    req = line.decode(errors='replace').rstrip('\n').split(' ', 3); answer = 'error unknown request'
    if req[0] == 'pull' and len(req) == 2:
        dev = req[1]; t0 = time.time()
        answer = error(cmd('device_del', id=dev))
        if not answer:
            while not any(e['event'] == 'DEVICE_DELETED' and e['data'].get('device') == dev for e in events):
                recv()
            # A stick plugged later has a block node of its own; the first one's goes with its device.
            if dev != 'stickdev':
                answer = error(cmd('blockdev-del', **{'node-name': dev}))
            answer = answer or 'ok pulled after %.3f s' % (time.time() - t0)
    elif req[0] == 'plug' and len(req) == 4:
        dev, mode, path = req[1:]
        answer = error(cmd('blockdev-add', driver='raw', **{'node-name': dev, 'read-only': mode == 'ro'},
                           file={'driver': 'file', 'filename': path, 'read-only': mode == 'ro',
                                 'cache': {'direct': False, 'no-flush': False}}))
        answer = answer or error(cmd('device_add', driver='usb-storage', bus='xhci.0', drive=dev, id=dev,
                                     serial=dev, removable=True))
        answer = answer or 'ok'
    elif req[0] == 'throttle' and len(req) == 3:
        answer = error(cmd('block_set_io_throttle', device='stick', bps=0, bps_rd=int(req[2]),
                           bps_wr=int(req[1]), iops=0, iops_rd=0, iops_wr=0)) or 'ok'
    print(' '.join(req), '->', answer, flush=True)
    c.write((answer + '\n').encode())
EOF
ctl=$!
# The command's output as it comes, so that a hang shows where it is.
tail -n +1 -f --pid="$qemu" "$work/out" 2>/dev/null &
tailer=$!
wait "$qemu"; qstatus=$?; qemu=
wait "$tailer"; tailer=
kill "$ctl" 2>/dev/null; wait "$ctl" 2>/dev/null; ctl=
[ "$qstatus" = 124 ] && { echo "vmstick.sh: timed out after $timeout s" >&2; exit 124; }
if [ -s "$work/rc" ]; then exit "$(cat "$work/rc")"; fi
echo "vmstick.sh: the guest did not run the command; its console:" >&2
tail -n 20 "$work/console.log" "$work/qemu.log" "$work/ctl.log" >&2
exit 125
