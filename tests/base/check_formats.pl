#!/usr/bin/perl
# Checks that every string literal of the tool's and velquor's sources
# (their tests aside) holds only printf conversions that the static
# binary's formatter makes: the flags - 0 + space #, a width and a
# precision (digits or *), the lengths hh h l ll z j t on d i u o x X, and
# the conversions d i u o x X c s p and %%.  Any other would be refused
# there at run time (EINVAL, nothing written): a message lost.  Every
# format is a literal (-Wformat=2 makes any other an error), and a literal
# that is no format passes as long as its '%'s read as such conversions
# (the one-character text "%" too, which no format is).
#
# usage: check_formats.pl DIRECTORY...
use strict;
use warnings;
use File::Find;

my @files;
for my $root (@ARGV) {
    find(sub {
        my $below = substr($File::Find::dir, length $root);
        push @files, $File::Find::name if /\.(cpp|h)$/ && $below !~ m{/tests(/|$)};
    }, $root);
}
die "no sources under @ARGV\n" unless @files;

my $failures = 0;
for my $file (sort @files) {
    open my $in, '<', $file or die "$file: $!\n";
    my $text = do { local $/; <$in> };
    # Comments, string and character literals, in the order they come.
    while ($text =~ m{\G(?://[^\n]*|/\*.*?\*/|("(?:[^"\\\n]|\\.)*")|'(?:[^'\\\n]|\\.)*'|[^"'/]+|.)}gs) {
        next unless defined $1 && $1 ne '"%"';
        my ($literal, $end) = ($1, pos $text);
        my $line = 1 + (substr($text, 0, $end) =~ tr/\n//);
        while ($literal =~ /%(%|[-+ #0]*(?:\*|[0-9]+)?(?:\.(?:\*|[0-9]*))?(hh|h|ll|l|z|j|t|L|q)?(.))/g) {
            my ($spec, $length, $conversion) = ($1, $2 // '', $3 // '');
            next if $spec eq '%';
            next if $conversion =~ /^[diouxX]$/;
            next if $conversion =~ /^[csp]$/ && $length eq '';
            print "FAIL: $file:$line: \"%$spec\" in $literal is a conversion the formatter does not make\n";
            $failures++;
        }
    }
}
if ($failures) {
    print "$failures failure(s)\n";
    exit 1;
}
print "formats checked in ", scalar(@files), " files\n";
