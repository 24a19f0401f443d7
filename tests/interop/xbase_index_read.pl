# Prints the entries of an NDX file, or of one tag of an MDX file, in index order as XBase.pm
# reads them: key TAB record number per line.
use strict; use XBase::Index;
my ($file, $tag) = @ARGV;
my $index = defined $tag ? XBase::Index->new($file, 'tag' => $tag) : XBase::Index->new($file);
die XBase::Index->errstr unless $index;
$index->prepare_select;
while (my ($key, $val) = $index->fetch) { print "$key\t$val\n"; }
