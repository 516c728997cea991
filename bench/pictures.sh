#!/usr/bin/env bash
# Redraws the README's pictures into doc/: the countdown and the prompt as a
# real terminal (tmux) shows them, and the lateness histogram from the
# samples of the last bench/run.sh. Needs tmux, perl and gnuplot.
set -euo pipefail
cd "$(dirname "$0")/.."
data=build-bench/data
if [ ! -s "$data/lateness_pause.txt" ]; then
  echo "no samples in $data: run bench/run.sh first" >&2
  exit 1
fi

# A tmux server of its own, so that no other session is touched.
columns=64 rows=8
socket="pause-pictures-$$"
tmux_() { tmux -L "$socket" -f /dev/null "$@"; }
trap 'tmux_ kill-server 2>/dev/null || true' EXIT
tmux_ new-session -d -x "$columns" -y "$rows" \
  "env PATH=$PWD/build-bench:$PATH PS1='\[\e[1;32m\]\$\[\e[0m\] ' TERM=xterm-256color bash --norc --noprofile"
tmux_ set-option -g status off

snapshot() {
  local cursor
  cursor=$(tmux_ display-message -p '#{cursor_x} #{cursor_y} #{cursor_flag}')
  # shellcheck disable=SC2086
  tmux_ capture-pane -p -e | perl bench/pane_to_svg.pl "$columns" "$rows" $cursor >"$1"
}

sleep 0.5
tmux_ send-keys 'echo "The backup starts in about six seconds."; pause 5' Enter
sleep 2.5
snapshot doc/countdown.svg
sleep 5
tmux_ send-keys 'pause; echo "Going on."' Enter
sleep 1
snapshot doc/prompt.svg
tmux_ send-keys ' '

# Lateness after the boundary each wait aimed at, in bins of 50 us.
gnuplot <<EOF
set terminal svg size 720,360 font "DejaVu Sans,12" background "white"
set output "doc/lateness.svg"
set title "How late a one-second wait ends" noenhanced
set xlabel "late after the moment it was due, microseconds" noenhanced
set ylabel "waits (log scale)" noenhanced
set logscale y
set yrange [0.8:*]
set xrange [0:*]
set key top right noenhanced
set boxwidth 50
set style fill solid 0.8 noborder
bin(x) = 50 * floor(x / 50) + 25
plot "$data/lateness_pause.txt" using (bin(\$1)):(1) smooth frequency with boxes \
       title "pause N on a pseudo-terminal" lc rgb "#1f77b4", \
     "$data/lateness_clock_nanosleep.txt" using (bin(\$1)):(1) smooth frequency with boxes \
       fs empty lw 1.5 lc rgb "#2ca02c" title "clock_nanosleep to the same tick boundaries"
EOF
echo "doc/countdown.svg doc/prompt.svg doc/lateness.svg"
