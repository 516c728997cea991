#!/usr/bin/perl
# Checks the code signature of a Mach-O program, thin or universal, as
# macOS checks it page by page when it maps the program: every slice that
# is signed (and arm64 must be, or it is not run at all) has a CodeDirectory
# of SHA-256 hashes, one a page up to the signature itself, and each must be
# the hash of that page as the file holds it now. Nothing here can run a
# Mach-O program; a step that changed a page after the linker signed it
# (a strip, a lipo) is caught here instead.
#   scripts/check_codesign.pl FILE...
use strict;
use warnings;
use Digest::SHA qw(sha256);

use constant {
  FAT_MAGIC => 0xcafebabe,
  MH_MAGIC_64 => 0xfeedfacf,
  CPU_TYPE_X86_64 => 0x01000007,
  CPU_TYPE_ARM64 => 0x0100000c,
  LC_CODE_SIGNATURE => 0x1d,
  CSMAGIC_EMBEDDED_SIGNATURE => 0xfade0cc0,
  CSMAGIC_CODEDIRECTORY => 0xfade0c02,
  CSSLOT_CODEDIRECTORY => 0,
  CS_HASHTYPE_SHA256 => 2,
  CS_ADHOC => 0x2,
};
my %cpu_name = (CPU_TYPE_X86_64, 'x86_64', CPU_TYPE_ARM64, 'arm64');

sub fail {
  print STDERR "$_[0]\n";
  exit 1;
}

# The slices of a file: [cpu type, offset, size] each.
sub slices {
  my ($bytes) = @_;
  my $magic = unpack('N', $bytes);
  if ($magic == FAT_MAGIC) {
    my $count = unpack('N', substr($bytes, 4, 4));
    return map { [unpack('N x4 N N', substr($bytes, 8 + 20 * $_, 20))] }
      0 .. $count - 1;
  }
  return () unless unpack('V', $bytes) == MH_MAGIC_64;
  return ([unpack('V', substr($bytes, 4, 4)), 0, length $bytes]);
}

# Checks one slice's signature: a line of what it found, or dies.
sub check_slice {
  my ($slice, $cpu) = @_;
  my ($magic, $ncmds) = unpack('V x12 V', $slice);
  die "not a 64-bit Mach-O slice" unless $magic == MH_MAGIC_64;
  my ($dataoff, $datasize);
  for (my $at = 32, my $i = 0; $i < $ncmds; ++$i) {
    my ($cmd, $cmdsize) = unpack('V V', substr($slice, $at, 8));
    ($dataoff, $datasize) = unpack('V V', substr($slice, $at + 8, 8))
      if $cmd == LC_CODE_SIGNATURE;
    $at += $cmdsize;
  }
  return undef unless defined $dataoff;
  die "the signature lies outside the slice"
    if $dataoff + $datasize > length $slice;
  my $blob = substr($slice, $dataoff, $datasize);
  my ($super, undef, $count) = unpack('N N N', $blob);
  die "no embedded signature" unless $super == CSMAGIC_EMBEDDED_SIGNATURE;
  my $directory;
  for my $i (0 .. $count - 1) {
    my ($type, $offset) = unpack('N N', substr($blob, 12 + 8 * $i, 8));
    $directory = $offset if $type == CSSLOT_CODEDIRECTORY;
  }
  die "no CodeDirectory" unless defined $directory;
  my $cd = substr($blob, $directory);
  my ($cd_magic, $length, $version, $flags, $hash_offset, $ident_offset,
      $special_slots, $code_slots, $code_limit, $hash_size, $hash_type,
      undef, $page_log2) = unpack('N9 C4', $cd);
  die "bad CodeDirectory magic" unless $cd_magic == CSMAGIC_CODEDIRECTORY;
  die "hashes are not SHA-256" unless $hash_type == CS_HASHTYPE_SHA256
    && $hash_size == 32;
  # Everything before the signature is covered by it, nothing more.
  die "the signature covers $code_limit bytes, not the $dataoff before it"
    unless $code_limit == $dataoff;
  my $page = 1 << $page_log2;
  my $pages = int(($code_limit + $page - 1) / $page);
  die "$code_slots page hashes for $pages pages" unless $code_slots == $pages;
  for my $i (0 .. $pages - 1) {
    my $start = $i * $page;
    my $size = $code_limit - $start < $page ? $code_limit - $start : $page;
    my $want = substr($cd, $hash_offset + 32 * $i, 32);
    die sprintf("page %d of %d (at %#x) does not match its hash", $i + 1,
                 $pages, $start)
      unless sha256(substr($slice, $start, $size)) eq $want;
  }
  my ($identifier) = unpack('Z*', substr($cd, $ident_offset));
  return sprintf("%d pages of %d bytes, every hash matches (%s, %s, flags %#x)",
                 $pages, $page, $identifier,
                 $flags & CS_ADHOC ? 'ad hoc' : 'signed', $flags);
}

fail "usage: $0 FILE..." unless @ARGV;
for my $file (@ARGV) {
  open(my $in, '<:raw', $file) or fail "$file: $!";
  my $bytes = do { local $/; <$in> };
  close $in;
  my @slices = slices($bytes);
  fail "$file: not a 64-bit Mach-O program" unless @slices;
  for my $slice (@slices) {
    my ($type, $offset, $size) = @$slice;
    my $cpu = $cpu_name{$type} // sprintf('cpu %#x', $type);
    my $found = eval { check_slice(substr($bytes, $offset, $size), $cpu) };
    if ($@) {
      (my $why = $@) =~ s/ at \S+ line \d+\.\n\z|\n\z//;
      fail "$file ($cpu): $why";
    }
    if (defined $found) {
      print "$file ($cpu): $found\n";
    } elsif ($type == CPU_TYPE_ARM64) {
      fail "$file (arm64): not signed: macOS runs no unsigned arm64 code";
    } else {
      print "$file ($cpu): not signed\n";
    }
  }
}
