#!/bin/sh
# The virtual machine's init: runs pause on the first virtual console in a
# list of scenarios and reports on the second serial port, one line each:
#   SENDKEY k          asks the host for the key k through the keyboard
#   name label value   a result of the scenario called name
#   TONE name          a tone slot: a marker tone, then the scenario's tones
# Screens are /dev/vcsa1 in hex: rows, columns, cursor column and row from
# 0, then character and attribute per cell.
load() {  # a module, after those it needs (one may be in already)
  for file in $(cat "/modules/$1.order"); do
    insmod "/modules/$file" 2>/dev/null
  done
}
if [ "$$" = 1 ]; then
  /bin/busybox --install -s /bin
  export PATH=/bin
  mount -t proc proc /proc
  mount -t sysfs sys /sys
  mount -t devtmpfs dev /dev
  # The speaker without its event node: the console's tone is the only
  # source the program can find until evdev is loaded.
  load pcspkr
  # A session of its own, so that tty1 becomes its controlling terminal.
  setsid /bin/sh /init scenarios
  poweroff -f
fi

exec 0</dev/tty1 1>/dev/tty1 2>&1
export TERM=linux PATH=/bin
report() { echo "$*" >/dev/ttyS1; }
uptime_s() { cut -d' ' -f1 /proc/uptime; }

# A register of the VGA card's cursor as the console set it: 10 and 11 are
# its start and end scan lines (hidden when the start lies below the end).
crtc() {
  printf "\\$(printf %o "$1")" | dd of=/dev/port bs=1 seek=980 conv=notrunc 2>/dev/null
  dd if=/dev/port bs=1 skip=981 count=1 2>/dev/null | xxd -p
}
snap() {  # scenario label: the screen and the cursor's shape
  report "$1 screen-$2 $(xxd -p /dev/vcsa1 | tr -d '\n')"
  report "$1 cursor-$2 $(crtc 10) $(crtc 11)"
}
# Marker tones between the scenarios' tones, alternating in pitch: the
# recording leaves out the silences, so the pitch is what divides it.
marker=597
tone_slot() {
  report "TONE $1"
  guest_helper console 10 "$marker"
  if [ "$marker" = 597 ]; then marker=1193; else marker=597; fi
  sleep 0.05
}
# Background jobs are in their first sleep by the time pause starts, so
# that its tone's thread has the one processor to itself: on this slow
# emulated one, a job starting beside it held the cut up by some 10 ms.
run_pause() {  # scenario, then pause's arguments; the time it took
  name=$1
  shift
  sleep 0.1
  report "$name stty-before $(stty -g)"
  start=$(uptime_s)
  pause "$@"
  report "$name status $?"
  report "$name seconds $start $(uptime_s)"
  report "$name stty-after $(stty -g)"
}
# Blank, with the text in a colour the program must not write in.
fresh_screen() { printf '\033[0m\033[H\033[J\033[1;33;44m'; }

reference_tones() {  # source: tones as the program asks for them, timed
  # plainly, and one of a wrong pitch; on the console also one left uncut
  if [ "$1" = console ]; then
    for i in 1 2; do
      tone_slot console-reference; guest_helper console 67 1988 56640000
    done
    tone_slot console-uncut; guest_helper console 67 1988
    tone_slot console-wrong-pitch; guest_helper console 67 1989 56640000
  else
    for i in 1 2; do
      tone_slot speaker-reference; guest_helper speaker 56640000 600
    done
    tone_slot speaker-wrong-pitch; guest_helper speaker 56640000 601
  fi
}

tone_scenarios() {  # source: the tone's full length and its early ends
  src=$1
  reference_tones "$src"
  for i in 1 2 3; do
    tone_slot "$src-prompt"
    report "$src-prompt devices $(ls /dev/input | tr '\n' ' ')"
    (
      sleep 0.4
      report "$src-prompt fds $(ls -l /proc/"$(pidof pause)"/fd | sed 's/.*-> //' | tr '\n' ' ')"
      report SENDKEY ret
    ) &
    run_pause "$src-prompt"
    wait
    read -r -t 1 -n 1 key
    sleep 0.1
  done

  tone_slot "$src-negative"
  run_pause "$src-negative" -1
  sleep 0.1

  # Ended by a signal some 10 ms into its tone.
  tone_slot "$src-signal"
  guest_helper kill-when-sounding 10 &
  run_pause "$src-signal" 5
  wait
  sleep 0.1
  reference_tones "$src"
}

report BOOTED "$(uname -r)"
# The first tone after the start sounds longer in the recording.
tone_slot warm-up
guest_helper console 56 1988
reference_tones console

# The countdown in the middle of the screen.
tone_slot middle
fresh_screen
printf '\033[9;1H$ pause 2\n'
(
  sleep 0.5; snap middle 2
  sleep 1; snap middle 1
  sleep 1; snap middle 0
) &
run_pause middle 2
wait
snap middle end

# At the bottom row, on a full screen: the text window above it scrolls.
tone_slot bottom
fresh_screen
i=1
while [ "$i" -le 23 ]; do printf 'line %d\n' "$i"; i=$((i + 1)); done
printf '$ pause 1\n'
snap bottom start
( sleep 0.5; snap bottom 1; sleep 1; snap bottom 0 ) &
run_pause bottom 1
wait
snap bottom end

# A key cuts the second in progress, and the countdown takes it away.
tone_slot key-cut
fresh_screen
( sleep 0.3; report SENDKEY x ) &
run_pause key-cut 1
wait
read -r -t 1 -n 1 key
report "key-cut next-read [$key]"

# The prompt's key is left for the next reader.
tone_slot prompt
fresh_screen
( sleep 0.5; snap prompt waiting; report SENDKEY a ) &
run_pause prompt
wait
snap prompt end
read -r -t 2 -n 1 key
report "prompt next-read [$key]"

tone_scenarios console
load evdev
n=0
until grep -qs pcspkr /sys/class/input/event*/device/name || [ $n -ge 50 ]; do
  sleep 0.1; n=$((n + 1))
done
tone_scenarios speaker

# The recording lags: the last tones reach it only when more follow.
tone_slot end
guest_helper console 200 1988
sleep 0.5
report DONE
