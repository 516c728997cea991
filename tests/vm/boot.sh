#!/usr/bin/env bash
# Boots Debian's kernel under qemu with an initramfs of busybox, the built
# pause and its libraries, and guest.sh as init; sends the keys the guest
# asks for through the emulated keyboard. Leaves in OUT: results.txt (the
# guest's report), speaker.wav (the PC speaker; only the time it sounds),
# kernel.log.
#   boot.sh OUT PAUSE GUEST_HELPER GUEST_SCRIPT
set -euo pipefail
out=$1 pause=$2 helper=$3 guest=$4

kernel=$(ls /boot/vmlinuz-* | sort -V | tail -n 1)
version=${kernel#/boot/vmlinuz-}
root=$out/root
rm -rf "$out"
mkdir -p "$root"/{bin,dev,proc,sys,modules}

cp /bin/busybox "$root/bin/"
ln -s busybox "$root/bin/sh"
cp "$pause" "$root/bin/pause"
cp "$helper" "$root/bin/guest_helper"
cp "$guest" "$root/init"
chmod +x "$root/init"
# Debian's busybox-static and the helper need none; busybox may be the
# dynamic one.
for binary in "$pause" "$helper" /bin/busybox; do
  for lib in $(ldd "$binary" 2>/dev/null | grep -o '/[^ ]*'); do
    cp --parents -L "$lib" "$root"
  done
done
# Each module with what it needs first, in MODULE.order for the guest.
for module in pcspkr evdev; do
  for file in $(modprobe -S "$version" --show-depends "$module" | awk '/^insmod/ {print $2}'); do
    name=$(basename "$file")
    case $file in
      *.xz) name=${name%.xz}; xz -dc "$file" >"$root/modules/$name" ;;
      *.zst) name=${name%.zst}; zstd -qdc "$file" >"$root/modules/$name" ;;
      *) cp "$file" "$root/modules/" ;;
    esac
    echo "$name" >>"$root/modules/$module.order"
  done
done
(cd "$root" && find . | cpio -o -H newc --quiet | gzip -1) >"$out/initrd.gz"

mkfifo "$out/monitor.in" "$out/monitor.out"
: >"$out/results.txt"
# Software emulation: KVM is not there on every CI machine. The audio timer
# at 1 ms keeps the recorded lengths within about a millisecond.
timeout 300 qemu-system-x86_64 -accel tcg -m 256 -smp 1 \
  -kernel "$kernel" -initrd "$out/initrd.gz" \
  -append "console=ttyS0 quiet panic=-1" \
  -display none -vga std -nic none -no-reboot \
  -serial "file:$out/kernel.log" -serial "file:$out/results.txt" \
  -monitor "pipe:$out/monitor" \
  -audiodev "wav,id=snd0,path=$out/speaker.wav,timer-period=1000" \
  -machine pcspk-audiodev=snd0 &
qemu=$!
cat "$out/monitor.out" >"$out/monitor.log" &
exec 3>"$out/monitor.in"
while IFS= read -r line; do
  case $line in
    SENDKEY\ *) echo "sendkey ${line#SENDKEY }" >&3 ;;
  esac
done < <(tail -n +1 -s 0.05 -f --pid="$qemu" "$out/results.txt")
status=0
wait "$qemu" || status=$?
if [ "$status" -ne 0 ] || ! grep -q '^DONE' "$out/results.txt"; then
  echo "the virtual machine did not finish (status $status); its kernel log:" >&2
  tail -n 30 "$out/kernel.log" >&2
  echo "and its report:" >&2
  cut -c1-200 "$out/results.txt" >&2
  exit 1
fi
