#!/usr/bin/perl
# Stand-in of the panel's backup encryption utility (a PHP script on a real
# panel; this one runs by its "#!" line, as kmx-ras runs it directly).
#
#   backup_encrypt.php --encrypt-by-norvik -backup-files-map MAP
#
# MAP is the backup-files map written by kmx-ras: root "dump-files" with the
# attribute "source-directory" and one "file" element per info XML, relative
# to that directory. A backup made with an encryption key carries the
# SHA-256 digest of that key in the attribute "encryption-key-digest" of its
# "migration-dump" element; it can be taken over only when that digest is
# the digest of the panel's key, the first line of admin/conf/backup_encrypt.key
# under the product root. A backup without the attribute holds nothing
# encrypted. Files are read, never changed.
#
# Every call is kept in $BACKUP_ENCRYPT_SPOOL, or admin/var/backup-encrypt
# under the product root: call-<pid>.args (the arguments, one per line) and
# call-<pid>.map (a copy of MAP).
#
# Exit codes: 0 success, 1 usage or an unreadable map or file, 2 a backup
# that cannot be decrypted with the panel's key.
use strict;
use warnings;
use Digest::SHA qw(sha256_hex);
use File::Path qw(make_path);
use FindBin;

my $ADMIN = "$FindBin::RealBin/../..";
my $KEY_FILE = "$ADMIN/conf/backup_encrypt.key";

sub fail {
  my ($code, $message) = @_;
  print STDERR "backup_encrypt: $message\n";
  exit $code;
}

sub slurp {
  my ($file) = @_;
  open(my $fh, '<:raw', $file) or fail(1, "cannot read '$file': $!");
  local $/;
  my $text = <$fh>;
  close($fh);
  return $text // '';
}

sub unescape {
  my ($text) = @_;
  $text =~ s/&#x([0-9A-Fa-f]+);/chr(hex($1))/ge;
  $text =~ s/&#(\d+);/chr($1)/ge;
  $text =~ s/&lt;/</g;
  $text =~ s/&gt;/>/g;
  $text =~ s/&quot;/"/g;
  $text =~ s/&apos;/'/g;
  $text =~ s/&amp;/&/g;
  return $text;
}

sub keep_call {
  my ($map_text, @args) = @_;
  my $spool = $ENV{BACKUP_ENCRYPT_SPOOL} || "$ADMIN/var/backup-encrypt";
  make_path($spool);
  my $name = "$spool/call-$$";
  open(my $fh, '>', "$name.args") or fail(1, "cannot write $name.args: $!");
  print $fh map { "$_\n" } @args;
  close($fh);
  open($fh, '>:raw', "$name.map") or fail(1, "cannot write $name.map: $!");
  print $fh $map_text;
  close($fh);
}

sub panel_key_digest {
  open(my $fh, '<', $KEY_FILE) or return undef;
  my $key = <$fh>;
  close($fh);
  return undef unless defined $key;
  chomp $key;
  return length($key) ? sha256_hex($key) : undef;
}

my @args = @ARGV;
@ARGV == 3 && $ARGV[0] eq '--encrypt-by-norvik' && $ARGV[1] eq '-backup-files-map'
  or fail(1, "usage: backup_encrypt.php --encrypt-by-norvik -backup-files-map MAP");
my $map_text = slurp($ARGV[2]);
keep_call($map_text, @args);

$map_text =~ /<dump-files\b[^>]*\bsource-directory="([^"]*)"/
  or fail(1, "'$ARGV[2]' is not a backup-files map");
my $source = unescape($1);
my @files = map { unescape($_) } $map_text =~ m{<file>([^<]*)</file>}g;

my $panel_digest = panel_key_digest();
for my $file (@files) {
  my $path = "$source/$file";
  my $text = slurp($path);
  next unless $text =~ /<migration-dump\b[^>]*\bencryption-key-digest="([0-9a-fA-F]*)"/;
  my $digest = lc($1);
  defined $panel_digest && $digest eq $panel_digest
    or fail(2, "'$path' cannot be decrypted with the panel's key");
}
exit 0;
