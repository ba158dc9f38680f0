# Reading and writing of legacy dumps, the single-file dump format of panel
# versions 7 and 8 as the converter stand-ins know it:
#
#   ZONDUMP <version>            version 7 or 8
#   object_type: <type>          server, admin, reseller, client or domain
#   object_id: <id>              the object's name (may be absent for admin)
#   object_guid: <guid>
#   timestamp: <YYMMDDHHMM>      version 8 only
#   description: <text>          optional
#   file <size> <name>           then exactly <size> bytes and a line feed
#   ...
#   end
#
# Header lines come before the first "file" line; "end" closes a complete
# dump.
package LegacyDump;
use strict;
use warnings;

# Opens a dump and reads its header. Returns (handle, header hash) or dies
# with a message for a file that is not a legacy dump of the version.
sub open_dump {
  my ($path, $version) = @_;
  open(my $fh, '<:raw', $path) or die "cannot open '$path': $!\n";
  my $magic = <$fh>;
  defined $magic && $magic eq "ZONDUMP $version\n"
    or die "'$path' is not a version $version dump\n";
  my %header;
  while (1) {
    my $pos = tell($fh);
    my $line = <$fh>;
    defined $line or die "'$path' ends inside its header\n";
    if ($line =~ /^(file |end$)/) {
      seek($fh, $pos, 0);
      last;
    }
    chomp $line;
    $line =~ /^([a-z_]+): (.*)$/ or die "'$path' has a bad header line: $line\n";
    $header{$1} = $2;
  }
  defined $header{object_type} or die "'$path' names no object type\n";
  $header{object_type} =~ /^(server|admin|reseller|client|domain)$/
    or die "'$path' has an unknown object type '$header{object_type}'\n";
  return ($fh, \%header);
}

# The next entry of an opened dump: (name, content), or () after "end".
# Dies for a damaged or truncated dump.
sub next_file {
  my ($fh, $path) = @_;
  my $line = <$fh>;
  defined $line or die "'$path' is truncated: no end line\n";
  return () if $line eq "end\n";
  $line =~ /^file (\d+) ([A-Za-z0-9][A-Za-z0-9.-]*)\n$/
    or die "'$path' has a bad entry line\n";
  my ($size, $name) = ($1, $2);
  my $content = '';
  my $got = read($fh, $content, $size);
  defined $got && $got == $size or die "'$path' is truncated inside '$name'\n";
  my $nl = '';
  read($fh, $nl, 1) == 1 && $nl eq "\n" or die "'$path' is truncated after '$name'\n";
  return ($name, $content);
}

# The header lines a converter prints for "info".
sub identity_lines {
  my ($header, @keys) = @_;
  return join('', map { defined $header->{$_} ? "$_: $header->{$_}\n" : '' } @keys);
}

# A ten-digit date label: $ZON_BACKUP_TIMESTAMP when set, else now.
sub timestamp_now {
  my $forced = $ENV{ZON_BACKUP_TIMESTAMP};
  return $forced if defined $forced && $forced =~ /^\d{10}$/;
  my @t = localtime();
  return sprintf('%02d%02d%02d%02d%02d', $t[5] % 100, $t[4] + 1, @t[3, 2, 1]);
}

1;
