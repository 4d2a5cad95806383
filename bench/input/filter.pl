# The lines of a log read from standard input one by one; those of errors counted.
use strict;
use warnings;
binmode(STDIN, ':encoding(UTF-8)');
my $errors = 0;
while (my $line = <STDIN>) {
    $errors++ if index($line, 'ERROR') >= 0;
}
print "$errors\n";
