#!/usr/bin/perl
# Renders a tmux pane, as `capture-pane -p -e` prints it (text with SGR
# colour sequences), to SVG: one cell per character, the colours it shows,
# and the cursor as a block where the terminal shows one.
#   pane_to_svg.pl COLUMNS ROWS CURSOR_X CURSOR_Y CURSOR_SHOWN < capture > out.svg
use strict;
use warnings;

my ($columns, $rows, $cursor_x, $cursor_y, $cursor_shown) = @ARGV;
die "usage: $0 COLUMNS ROWS CURSOR_X CURSOR_Y CURSOR_SHOWN\n" unless defined $cursor_shown;

# The xterm palette of the 16 basic colours; 7 on 0 is the default.
my @palette = ('#000000', '#cd0000', '#00cd00', '#cdcd00', '#0000ee', '#cd00cd', '#00cdcd',
               '#c0c0c0', '#7f7f7f', '#ff0000', '#00ff00', '#ffff00', '#5c5cff', '#ff00ff',
               '#00ffff', '#ffffff');
my ($cell_w, $cell_h, $pad) = (9, 18, 8);

sub colour_256 {
  my ($n) = @_;
  return $palette[$n] if $n < 16;
  if ($n < 232) {
    $n -= 16;
    my @level = map { $_ ? 55 + 40 * $_ : 0 } (int($n / 36), int($n / 6) % 6, $n % 6);
    return sprintf('#%02x%02x%02x', @level);
  }
  my $grey = 8 + 10 * ($n - 232);
  return sprintf('#%02x%02x%02x', $grey, $grey, $grey);
}

sub escape_xml {
  my ($text) = @_;
  $text =~ s/&/&amp;/g;
  $text =~ s/</&lt;/g;
  $text =~ s/>/&gt;/g;
  return $text;
}

my @cells;    # [row][column] = [char, fg, bg, bold]
my ($fg, $bg, $bold) = (7, 0, 0);
my $row = 0;
while (my $line = <STDIN>) {
  last if $row >= $rows;
  chomp $line;
  my $column = 0;
  while (length $line) {
    if ($line =~ s/^\e\[([0-9;]*)m//) {
      my @codes = split /;/, ($1 eq '' ? '0' : $1);
      while (@codes) {
        my $c = shift @codes;
        if    ($c == 0)                { ($fg, $bg, $bold) = (7, 0, 0) }
        elsif ($c == 1)                { $bold = 1 }
        elsif ($c == 22)               { $bold = 0 }
        elsif ($c >= 30 && $c <= 37)   { $fg = $c - 30 }
        elsif ($c == 39)               { $fg = 7 }
        elsif ($c >= 40 && $c <= 47)   { $bg = $c - 40 }
        elsif ($c == 49)               { $bg = 0 }
        elsif ($c >= 90 && $c <= 97)   { $fg = $c - 90 + 8 }
        elsif ($c >= 100 && $c <= 107) { $bg = $c - 100 + 8 }
        elsif (($c == 38 || $c == 48) && @codes >= 2 && $codes[0] == 5) {
          shift @codes;
          my $n = shift @codes;
          if ($c == 38) { $fg = "256:$n" } else { $bg = "256:$n" }
        }
      }
    } elsif ($line =~ s/^\e[^a-zA-Z]*[a-zA-Z]//) {
      # Any other sequence draws nothing.
    } else {
      my $char = substr($line, 0, 1, '');
      $cells[$row][$column++] = [$char, $fg, $bg, $bold] if $column < $columns;
    }
  }
  ++$row;
}

sub colour {
  my ($value, $bold) = @_;
  return colour_256($1) if $value =~ /^256:(\d+)$/;
  return $palette[$value + ($bold && $value < 8 ? 8 : 0)];
}

my $width  = 2 * $pad + $columns * $cell_w;
my $height = 2 * $pad + $rows * $cell_h;
print qq{<svg xmlns="http://www.w3.org/2000/svg" width="$width" height="$height" },
      qq{viewBox="0 0 $width $height">\n};
print qq{<rect width="$width" height="$height" fill="$palette[0]"/>\n};
print qq{<g font-family="DejaVu Sans Mono, Menlo, Consolas, monospace" font-size="15" },
      qq{xml:space="preserve">\n};
for my $r (0 .. $rows - 1) {
  my $y = $pad + $r * $cell_h;
  for my $c (0 .. $columns - 1) {
    my $cell = $cells[$r][$c] or next;
    my ($char, $cf, $cb, $cbold) = @$cell;
    my $x = $pad + $c * $cell_w;
    my $shown = $cursor_shown && $r == $cursor_y && $c == $cursor_x;
    my ($ink, $paper) = (colour($cf, $cbold), colour($cb, 0));
    ($ink, $paper) = ($paper, $ink) if $shown;
    print qq{<rect x="$x" y="$y" width="$cell_w" height="$cell_h" fill="$paper"/>}
      if $paper ne $palette[0];
    next if $char eq ' ';
    my $base = $y + $cell_h - 5;
    my $weight = $cbold ? ' font-weight="bold"' : '';
    printf qq{<text x="%d" y="%d" fill="%s"%s>%s</text>\n}, $x, $base, $ink, $weight,
      escape_xml($char);
  }
}
if ($cursor_shown && !($cells[$cursor_y][$cursor_x])) {
  my ($x, $y) = ($pad + $cursor_x * $cell_w, $pad + $cursor_y * $cell_h);
  print qq{<rect x="$x" y="$y" width="$cell_w" height="$cell_h" fill="$palette[7]"/>\n};
}
print "</g>\n</svg>\n";
