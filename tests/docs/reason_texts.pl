#!/usr/bin/perl
# Prints, one a line, the reason texts a C++ source can write: the forms it
# passes to the reason writers of src/reasons (reason, reason_names: every
# literal, both sides of a choice; reason_word, reason_quoted,
# reason_text_fault, put_form: the form, not the words filled into it) and
# to put_refusal (its none-found text).  A file given as told:FILE is read
# for the sentences it returns and the forms it prints with snprintf.
# A form that is only "%s" is no text of its own.
use strict;
use warnings;

my %form_only = map { $_ => 1 } qw(reason_word reason_quoted reason_text_fault put_form snprintf);

# The string literals at the top level of the call or statement at $at, up
# to its closing parenthesis (or semicolon); adjacent literals are one.
sub literals {
    my ($code, $at) = @_;
    my ($depth, $joinable, @texts) = (1, 0);
    while ($at < length $code) {
        my $c = substr($code, $at, 1);
        if ($c eq '"') {
            my ($literal) = substr($code, $at) =~ /^"((?:[^"\\]|\\.)*)"/s;
            $at += length($literal) + 2;
            next if $depth != 1;
            if ($joinable) { $texts[-1] .= $literal } else { push @texts, $literal }
            $joinable = 1;
            next;
        }
        $joinable = 0 unless $c =~ /\s/;
        if ($c =~ /[({\[]/) { $depth++ }
        elsif ($c =~ /[)}\]]/) { last if --$depth == 0 }
        elsif ($c eq ';' && $depth == 1) { last }
        $at++;
    }
    return @texts;
}

for my $argument (@ARGV) {
    my ($told, $file) = $argument =~ /^(told:)?(.*)$/;
    my $writers = $told ? 'return|snprintf' : 'reason|reason_word|reason_names|reason_quoted|reason_text_fault|put_form|put_refusal';
    open my $in, '<', $file or die "$file: $!\n";
    my $code = do { local $/; <$in> };
    $code =~ s{^\s*//.*$}{}mg;
    while ($code =~ /\b($writers)\b(\s*\()?/g) {
        my ($writer, $call) = ($1, $2);
        next if $writer ne 'return' && !$call;
        my @texts = literals($code, pos $code);
        @texts = @texts[0 .. 0] if @texts && $form_only{$writer};
        for my $text (@texts) {
            $text =~ s/\\(["\\])/$1/g;
            (my $rest = $text) =~ s/%s//g;
            print "$text\n" if $rest =~ /\S/;
        }
    }
}
