#!/usr/bin/env perl
# Test data for bench/run, written together with the output a correct run must give.
#
#   perl bench/gen.pl CASE SIZE_MIB FILES INDIR REFDIR
#
# CASE is one of sparse, dense, nocase, span, many, binary, pairs, pair. Every case writes
# its input into INDIR and the expected output under the same name into REFDIR. The expected
# output is built piece by piece along with the input (each inserted match is written
# replaced on the reference side), never by running a search over the input, so it
# checks every tool, tvr included, independently.
#
# All text is CR LF lines from a fixed vocabulary that holds no match, so the only
# matches are the ones put in on purpose; the generator checks that, too. The random
# number generator is seeded per case: the same arguments give the same bytes on any
# machine (perl has used its own drand48 since 5.20).
#
# Searches the files are made for (as tvr arguments):
#   sparse, dense, many  -sfoo -rbar
#   nocase               -c -sfoo -rbar
#   span                 -s'<tag\*>' -r'<em>'
#   binary               -s'\026\255X' -rY      (bytes 1A FF 58 become 59)
#   pairs                --pairs-from=pairs.tsv  (1000 identifiers renamed; the file is
#                        written beside INDIR)
#   pair                 --pairs-from=pair.tsv   (the same input; the first of them alone)
use strict;
use warnings;

my ($case, $size_mib, $files, $indir, $refdir) = @ARGV;
die "usage: gen.pl CASE SIZE_MIB FILES INDIR REFDIR\n" unless defined $refdir;
my %random_start = (sparse => 11, dense => 12, nocase => 13, span => 14, many => 15, binary => 16, pairs => 17,
                    pair => 17);
die "gen.pl: unknown case '$case'\n" unless exists $random_start{$case};
srand($random_start{$case});
my $target = $size_mib * 1024 * 1024;

# ---------------------------------------------------------------- text pieces

my @vocab = qw(
    the of and to in is for from file buffer offset after before data line text
    search replace output input value field format frame record entry table index
    block page count total first last next previous error warning status report
    system network server client request response header body length width height
    left right upper lower inner outer begin end start stop open close read write
    copy move keep drop alpha beta gamma delta sigma omega red green blue black white
    north south east west spring summer autumn winter market office staff profit
    figure figures fixed final flag flags float flow font form forms forward fifth
    fifty fill filter fine fire fish five flat fresh full fund further fuse
    one two three four six seven eight nine ten hundred thousand million
    2019 2020 2021 2022 2023 2024 42 17 256 1024 0x1f 3.14 -7 +12 100%
);
# A "word" may be a tab-separated column, a number or a bit of punctuation too.
my @punct = (',', '.', ';', ':', '!', '?', ' -', '"', "'", ')');

for my $w (@vocab) {
    die "gen.pl: vocabulary word '$w' holds a search text\n" if $w =~ /foo|<|>|\t/i;
}

sub mixed_case {
    my ($w) = @_;
    my $r = rand;
    return $w if $r < 0.55;
    return ucfirst $w if $r < 0.80;
    return uc $w if $r < 0.95;
    return join '', map { rand() < 0.5 ? uc : lc } split //, $w;
}

# A run of $n vocabulary words, as a line body without its line end.
sub words {
    my ($n, $mixed) = @_;
    my @w;
    for (1 .. $n) {
        my $w = $vocab[rand @vocab];
        $w = mixed_case($w) if $mixed;
        $w .= $punct[rand @punct] if rand() < 0.12;
        push @w, $w;
    }
    my $line = join ' ', @w;
    $line = "\t" . $line if rand() < 0.05;
    $line =~ s/ /\t/ if rand() < 0.05;
    return $line;
}

# The forms a match takes in the text: on its own, with punctuation, or glued to a
# word. "foo" cannot overlap itself, so none of these can make a second match.
sub match_token {
    my ($mixed) = @_;
    my $m = 'foo';
    $m = join '', map { rand() < 0.5 ? uc : lc } split //, $m if $mixed;
    my $r = rand;
    return ($m, '') if $r < 0.60;
    return ("($m", '(') if $r < 0.70;
    return ("$m,", ',') if $r < 0.80;
    return ("$m" . "bar", 'bar') if $r < 0.90;    # a longer identifier: foobar
    return ("x_$m", 'x_');
}

# A line with $k matches among its words: (input line, expected line).
sub match_line {
    my ($k, $mixed) = @_;
    my @in = split / /, words(3 + int(rand 10), $mixed);
    my @ex = @in;
    for (1 .. $k) {
        my ($tok, $glue) = match_token($mixed);
        (my $rep = $tok) =~ s/foo/bar/i;
        my $at = int rand(@in + 1);
        splice @in, $at, 0, $tok;
        splice @ex, $at, 0, $rep;
    }
    return (join(' ', @in) . "\r\n", join(' ', @ex) . "\r\n");
}

sub filler_line {
    my ($mixed) = @_;
    my $l = words(3 + int(rand 12), $mixed) . "\r\n";
    return ($l, $l);
}

# A line of markup: <tag ...> elements (the spans) among other elements and words.
sub span_line {
    my (@in, @ex);
    my $n = 1 + int rand 3;
    push @in, words(int rand 4, 0);
    push @ex, $in[-1];
    for (1 .. $n) {
        my @attr;
        push @attr, sprintf('id="n%d"', int rand 100000) if rand() < 0.7;
        push @attr, sprintf('class="%s"', words(1 + int rand 2, 0) =~ s/[\t"]/ /gr) if rand() < 0.6;
        push @attr, sprintf('data-x=%d', int rand 1000) if rand() < 0.2;
        my $name = rand() < 0.1 ? 'tagline' : 'tag';    # <tagline ...> starts a span too
        my $open = '<' . join(' ', $name, @attr) . '>';
        my $body = words(1 + int rand 5, 0);
        my $other = rand() < 0.5 ? sprintf('<td class="c%d">', int rand 9) : '<p>';
        push @in, "$other$open$body</$name>";
        push @ex, "$other<em>$body</$name>";
        push @in, words(int rand 4, 0);
        push @ex, $in[-1];
    }
    return (join(' ', @in) . "\r\n", join(' ', @ex) . "\r\n");
}

# ---------------------------------------------------------------- checks

# Counts the matches in a piece of input the way tvr looks for them, to make sure the
# pieces hold exactly the matches that were put in.
sub count_matches {
    my ($s, $nocase) = @_;
    $s = lc $s if $nocase;
    my ($n, $at) = (0, 0);
    while ((my $k = index($s, 'foo', $at)) >= 0) {
        ++$n;
        $at = $k + 3;
    }
    return $n;
}

sub check_pair {
    my ($in, $ex, $want, $nocase) = @_;
    my $got = count_matches($in, $nocase);
    die "gen.pl: generated line has $got matches, not $want: $in" if $got != $want;
    die "gen.pl: expected line still holds a match: $ex" if count_matches($ex, $nocase);
}

# ---------------------------------------------------------------- writing

sub open_out {
    my ($path) = @_;
    open(my $fh, '>:raw', $path) or die "gen.pl: cannot write $path: $!\n";
    return $fh;
}

# A pool of lines, then the file made of runs of consecutive pool lines taken from
# random places: cheap, and without short-range repetition.
my $NPOOL = 1 << 16;
my $RUN   = 64;

sub build_pool {
    my ($make) = @_;
    my (@pin, @pex);
    for (1 .. $NPOOL) {
        my ($i, $e) = $make->();
        push @pin, $i;
        push @pex, $e;
    }
    return (\@pin, \@pex);
}

# Fills $target bytes of INDIR/$name and the matching reference from the pool; the
# last line is padding of exactly the bytes left.
sub write_text_file {
    my ($name, $pin, $pex) = @_;
    my $fi = open_out("$indir/$name");
    my $fe = open_out("$refdir/$name");
    my ($bi, $be, $total) = ('', '', 0);
    my $flush = sub { print $fi $bi; print $fe $be; $bi = $be = ''; };
    while ($target - $total > 32768) {
        my $at = int rand($NPOOL - $RUN);
        my $si = join '', @$pin[$at .. $at + $RUN - 1];
        $bi .= $si;
        $be .= join '', @$pex[$at .. $at + $RUN - 1];
        $total += length $si;
        $flush->() if length($bi) >= 1 << 20;
    }
    for (;;) {
        my $at = int rand $NPOOL;
        last if length($pin->[$at]) + 2 > $target - $total;
        $bi .= $pin->[$at];
        $be .= $pex->[$at];
        $total += length $pin->[$at];
    }
    my $left = $target - $total;
    my $pad = $left >= 2 ? ('z' x ($left - 2)) . "\r\n" : 'z' x $left;
    $bi .= $pad;
    $be .= $pad;
    $flush->();
    close $fi or die;
    close $fe or die;
}

if ($case eq 'sparse' || $case eq 'dense' || $case eq 'nocase') {
    my $mixed = $case eq 'nocase';
    # sparse: one line in 3000 holds a match; dense: every line holds one or two;
    # nocase: one line in 10, each match in a random mix of cases.
    my $make = sub {
        my $k = 0;
        if ($case eq 'sparse') { $k = rand() < 1 / 3000 ? 1 : 0 }
        elsif ($case eq 'dense') { $k = rand() < 0.8 ? 1 : 2 }
        else { $k = rand() < 0.1 ? 1 : 0 }
        my ($i, $e) = $k ? match_line($k, $mixed) : filler_line($mixed);
        check_pair($i, $e, $k, $mixed);
        return ($i, $e);
    };
    write_text_file("$case.txt", build_pool($make));
} elsif ($case eq 'span') {
    my $make = sub {
        my ($i, $e) = rand() < 0.7 ? span_line() : filler_line(0);
        die "gen.pl: stray span start: $e" if index($e, '<tag') >= 0;
        return ($i, $e);
    };
    write_text_file("$case.txt", build_pool($make));
} elsif ($case eq 'many') {
    # $files files of exactly 4 KiB, each with one match line at a random place.
    my ($pin) = build_pool(sub { filler_line(0) });
    my @mpool;
    for (1 .. 4096) {
        my ($i, $e) = match_line(1, 0);
        check_pair($i, $e, 1, 0);
        push @mpool, [$i, $e];
    }
    for my $n (1 .. $files) {
        my $name = sprintf 'f%06d.txt', $n;
        my @in;
        my $total = 0;
        for (;;) {
            my $l = $pin->[rand $NPOOL];
            last if $total + length($l) + 2 > 4096 - 200;
            push @in, $l;
            $total += length $l;
        }
        my @ex = @in;
        my $m = $mpool[rand @mpool];
        my $at = int rand(@in + 1);
        splice @in, $at, 0, $m->[0];
        splice @ex, $at, 0, $m->[1];
        $total += length $m->[0];
        my $pad = ('z' x (4096 - $total - 2)) . "\r\n";
        for ([$indir, \@in], [$refdir, \@ex]) {
            my $fh = open_out("$_->[0]/$name");
            print $fh @{ $_->[1] }, $pad;
            close $fh or die;
        }
    }
} elsif ($case eq 'binary') {
    # Random bytes, all 256 values (so NUL, 1A, FF, CR and LF among them), in 1 MiB
    # chunks, each the base block XORed with a rotation of itself. Chance matches are
    # spoiled first, then matches are put in about every 4 KiB. The file ends with a
    # 1A byte, as old DOS text did, and so has no line feed at its end.
    my $mib  = 1 << 20;
    my $base = pack 'N*', map { int rand 4294967296 } 1 .. $mib / 4;
    my $fi   = open_out("$indir/$case.dat");
    my $fe   = open_out("$refdir/$case.dat");
    for my $c (1 .. $size_mib) {
        my $rot   = 1 + int rand($mib - 1);
        my $chunk = $base ^ (substr($base, $rot) . substr($base, 0, $rot));
        $chunk =~ s/\x1A\xFFX/\x1A\xFFW/g;
        # No match across a chunk boundary: the first byte is neither FF nor X.
        substr($chunk, 0, 1) = "\0" if substr($chunk, 0, 1) =~ /[\xFFX]/;
        substr($chunk, -1, 1) = "\x1A" if $c == $size_mib;
        my ($ex, $from, $at) = ('', 0, int rand 4096);
        while ($at <= $mib - 4) {
            substr($chunk, $at, 3) = "\x1A\xFFX";
            $ex .= substr($chunk, $from, $at - $from) . 'Y';
            $from = $at + 3;
            $at += 3 + int rand 8190;
        }
        $ex .= substr($chunk, $from);
        print $fi $chunk;
        print $fe $ex;
    }
    close $fi or die;
    close $fe or die;
}
elsif ($case eq 'pairs' || $case eq 'pair') {
    # Lines of code made of identifiers: snake_case, camelCase and PascalCase names of one
    # to three vocabulary words, numbers and punctuation. 1000 names of two or three words
    # are renamed (pairs.tsv); none of them occurs inside another name, so a rename only
    # ever takes a whole name, and the expected output renames each where it stands.
    # About one name in twenty is a renamed one. The case pair renames the first alone.
    my @parts = grep { /\A[a-z]+\z/ } @vocab;
    my $name = sub {
        my $n = 1 + int rand 3;
        my @w = map { $parts[rand @parts] } 1 .. $n;
        my $style = rand;
        return join('_', @w) if $style < 0.5;
        return join('', $w[0], map { ucfirst } @w[1 .. $#w]) if $style < 0.8;
        return join('', map { ucfirst } @w);
    };
    my %seen;
    my @names;
    while (@names < 30000) {
        my $w = $name->();
        push @names, $w unless $seen{$w}++;
    }
    # Candidates: names of two words or more that no other name holds.
    my @candidates = grep { /_|[a-z][A-Z]/ } @names[0 .. 5999];
    my %candidate = map { $_ => 1 } @candidates;
    my %inside;
    for my $w (@names) {
        my $n = length $w;
        for my $i (0 .. $n - 1) {
            for my $k (1 .. $n - $i) {
                next if $k == $n;
                my $sub = substr($w, $i, $k);
                $inside{$sub} = 1 if $candidate{$sub};
            }
        }
    }
    my @renamed = grep { !$inside{$_} } @candidates;
    die "gen.pl: too few names to rename\n" if @renamed < 1000;
    @renamed = @renamed[0 .. 999];
    my %renamed = map { $renamed[$_] => sprintf('%s_r%d', $renamed[$_], $_) } 0 .. $#renamed;
    my %applied = $case eq 'pairs' ? %renamed : ($renamed[0] => $renamed{ $renamed[0] });
    my $list = $case eq 'pairs' ? 'pairs.tsv' : 'pair.tsv';
    my $fp = open_out("$indir/../$list");
    print $fp "# renamed identifiers\n";
    print $fp "$_\t$applied{$_}\n" for grep { exists $applied{$_} } @renamed;
    close $fp or die;
    my %other = map { $_ => 1 } @names;
    delete $other{$_} for @renamed;
    my @plain = keys %other;
    @plain = sort @plain;
    my @seps = (' ', ' ', ' ', ', ', '(', ')', '.', ' = ', '; ', '->', '[', ']');
    my $make = sub {
        my ($i, $e) = ('    ' x int(rand 4), '');
        $e = $i;
        for my $k (1 .. 3 + int rand 10) {
            my $tok;
            if (rand() < 0.05) {
                $tok = $renamed[rand @renamed];
            } elsif (rand() < 0.1) {
                $tok = int rand 10000;
            } else {
                $tok = $plain[rand @plain];
            }
            my $sep = $k == 1 ? '' : $seps[rand @seps];
            $i .= $sep . $tok;
            $e .= $sep . (exists $applied{$tok} ? $applied{$tok} : $tok);
        }
        return ("$i;\n", "$e;\n");
    };
    write_text_file("$case.txt", build_pool($make));
}
