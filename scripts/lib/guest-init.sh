#!/bin/bash
# First process (PID 1) of the test guest that scripts/lib/guest.sh boots.
#
# The host shares two folders over 9p: "uijob", which holds job.sh, the work
# to do (one of the guest-*.sh jobs beside this file), and args, its
# arguments one a line, and receives its log and exit code; and, when the
# kernel command line names it with ui_src=PATH, "uisrc", the project's
# checkout, mounted at that same path so that programs built on the host
# run here unchanged.
# The job's output goes to the serial console, which the host prints as it
# comes. Then the guest writes everything out and powers off; the host reads
# the exit code from the job folder (none there: the job never ended).
export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
export HOME=/root LANG=C.UTF-8

mount -t proc proc /proc 2>/dev/null
mount -t sysfs sysfs /sys 2>/dev/null
mount -t devtmpfs devtmpfs /dev 2>/dev/null
mkdir -p /dev/pts /dev/shm
mount -t devpts devpts /dev/pts 2>/dev/null
mount -t tmpfs -o mode=1777 tmpfs /dev/shm
mount -t tmpfs -o mode=755 tmpfs /run
mount -t tmpfs -o mode=1777 tmpfs /tmp
mount -o remount,rw / 2>/dev/null
hostname uiguest

console() { echo "guest: $*" >/dev/console; }

power_off() {
  sync
  umount -a -t 9p 2>/dev/null
  mount -o remount,ro / 2>/dev/null
  sync
  echo o >/proc/sysrq-trigger
  sleep 60
}

src=""
for word in $(cat /proc/cmdline); do
  case "$word" in
    ui_src=*) src="${word#ui_src=}" ;;
  esac
done

modprobe 9pnet_virtio && modprobe 9p || { console "no 9p support in the guest kernel"; power_off; }
options=trans=virtio,version=9p2000.L,msize=524288,cache=none
mkdir -p /mnt/uijob
mount -t 9p -o "$options" uijob /mnt/uijob || { console "cannot mount the job folder"; power_off; }
if [ -n "$src" ]; then
  mkdir -p "$src"
  mount -t 9p -o "$options" uisrc "$src" || { console "cannot mount the checkout at $src"; power_off; }
fi

args=()
[ -f /mnt/uijob/args ] && mapfile -t args </mnt/uijob/args
bash /mnt/uijob/job.sh "${args[@]}" </dev/null 2>&1 | tee /mnt/uijob/log >/dev/console
echo "${PIPESTATUS[0]}" >/mnt/uijob/rc
power_off
