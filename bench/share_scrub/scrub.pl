# The scrubber's thirteen steps in Perl: the same patterns and decisions,
# run over one text as many times as asked. Prints its own time per run,
# the hit count and the cleaned text.
use strict;
use warnings;
use Time::HiRes qw(time);

my ($text_file, $names_file, $home, $runs) = @ARGV;
local $/;
open(my $tf, '<:raw', $text_file) or die;
my $text = <$tf>;
open(my $nf, '<:raw', $names_file) or die;
my @names = map { [split /\t/, $_, 2] } grep { length } split /\n/, <$nf>;

my @labels = ("private key", "database url", "AWS key", "token", "credentials", "secret", "email", "path",
              "host", "SSH key", "user name", "machine name", "connection", "database host", "database user",
              "database");
my $labels = join '|', map { quotemeta } @labels;
my $FILLED = qr/\{\{fill: (?:$labels)\}\}/;
my $SECRET_ASSIGNMENT = qr/(?i)\b([A-Z0-9_.-]*(?:token|secret|passw(?:or)?d|pwd|api[_-]?key|access[_-]?key|private[_-]?key|credentials?|auth)[A-Z0-9_.-]*(?:\\?["'])?)(\s*=\s*|\s*:\s*)/;
my $SECRET_FLAG = qr/(?i)(--[a-z-]*(?:token|secret|password|passwd|api-?key|access-key|auth)[a-z-]*)(=|\s+)/;
my $ENV_REFERENCE = qr/^\$(?:\{[A-Za-z_][A-Za-z0-9_]*\}|[A-Za-z_][A-Za-z0-9_]*)\z/;
my $USER_OPTION = qr/(\s-u\s*|--user[=\s]+)([^\s:'"]+:[^\s'"]+|'[^']*:[^']*'|"[^"]*:[^"]*")/;
my $AUTHORIZATION = qr/(?i)(authorization["']?\s*[:=]\s*["']?\s*)?\b(Bearer|Basic)\s+([^\s"'\\]+)/;
my @LABELLED = (
    [qr/-----BEGIN [A-Z ]*PRIVATE KEY-----(?s:.*?)-----END [A-Z ]*PRIVATE KEY-----/, "private key"],
    [qr/(?i)\b(?:postgres(?:ql)?|mysql|mariadb|mongodb(?:\+srv)?|rediss?|amqps?|sqlserver|mssql|clickhouse|jdbc:[a-z]+):\/\/[^\s'\x22`;]+/, "database url"],
    [qr/\b(?:AKIA|ASIA)[A-Z0-9]{16}\b/, "AWS key"],
    [qr/\b(?:sk-(?:ant-|proj-)?[A-Za-z0-9_-]{16,}|[sr]k_(?:live|test)_[A-Za-z0-9]{16,}|gh[pousr]_[A-Za-z0-9]{30,}|github_pat_[A-Za-z0-9_]{30,}|glpat-[A-Za-z0-9_-]{20,}|xox[baprs]-[A-Za-z0-9-]{10,}|xapp-[A-Za-z0-9-]{10,}|AIza[A-Za-z0-9_-]{35}|npm_[A-Za-z0-9]{36}|hf_[A-Za-z0-9]{30,})/, "token"],
    [qr/\beyJ[A-Za-z0-9_-]{8,}\.eyJ[A-Za-z0-9_-]{8,}\.[A-Za-z0-9_-]{8,}/, "token"],
);
my $URL_CREDENTIALS = qr/\b([a-z][a-z0-9+.-]*:\/\/)[^\s\/@:'\x22]+:[^\s\/@'\x22]+@/;
my $ENV_ASSIGNMENT = qr/\b([A-Z][A-Z0-9_]{1,})=([A-Za-z0-9_+\/=.-]{20,})/;
my $EMAIL = qr/\b([A-Za-z0-9._%+-]+)@[A-Za-z0-9-]+(?:\.[A-Za-z0-9-]+)*\.[A-Za-z]{2,}\b/;
my $HOME_PATH = qr/(?:\/Users|\/home)\/[^\/\s'\x22`]+|(?i:[A-Z]:\\Users\\[^\\\s'\x22`]+)/;
my $SSH_KEY = qr/\.ssh\/[^\s'"`\/]+/;
my $MOUNT = qr/(^|[\s'\x22=(`])\/(?:Volumes|mnt|media|srv|data|root|workspaces?)\/[^\s'\x22`)]*/;
my $IPV4 = qr/\b(\d{1,3})\.(\d{1,3})\.(\d{1,3})\.(\d{1,3})\b/;
my %COMMON = map { $_ => 1 } qw(dev root main test user admin local mysql redis sqlite duckdb default postgres localhost);

my $hits = 0;
sub ph { "{{fill: $_[0]}}" }

sub outside {
    my ($t, $pass) = @_;
    my ($out, $last) = ('', 0);
    while ($t =~ /$FILLED/g) {
        $out .= $pass->(substr($t, $last, $-[0] - $last)) . substr($t, $-[0], $+[0] - $-[0]);
        $last = $+[0];
    }
    return $out . $pass->(substr($t, $last));
}

sub read_value {
    my ($t, $at) = @_;
    my $n = length $t;
    if (substr($t, $at, 2) eq "\\\"") {
        my $i = $at + 2;
        while ($i < $n && substr($t, $i, 1) ne "\n") {
            my $two = substr($t, $i, 2);
            if ($two eq "\\\\") { $i += 2 } elsif ($two eq "\\\"") { return (2, $i - $at - 2, 2) } else { $i++ }
        }
        return (2, $i - $at - 2, 0);
    }
    my $q = substr($t, $at, 1);
    if ($q eq '"' || $q eq "'") {
        my $i = $at + 1;
        while ($i < $n && substr($t, $i, 1) ne "\n") {
            my $c = substr($t, $i, 1);
            return (1, $i - $at - 1, 1) if $c eq $q;
            $i += ($q eq '"' && $c eq "\\" && $i + 1 < $n) ? 2 : 1;
        }
        return (1, ($i < $n ? $i : $n) - $at - 1, 0);
    }
    pos($t) = $at;
    $t =~ /\G[^\s"'&;|,)]*/g;
    return (0, pos($t) - $at, 0);
}

sub assignments {
    my ($re) = @_;
    return sub {
        my $t = shift;
        my ($out, $pos) = ('', 0);
        while ($t =~ /$re/g) {
            my ($ms, $me, $key, $sep) = ($-[0], $+[0], $1, $2);
            next if $ms < $pos;
            my ($op, $len, $cl) = read_value($t, $me);
            my $val = substr($t, $me + $op, $len);
            if (!$op) {
                next if $val eq '' || index($sep, ':') >= 0 || $val =~ $ENV_REFERENCE;
                next if substr($key, 0, 2) eq '--' && substr($val, 0, 1) eq '-';
            } elsif ($val eq '') {
                next;
            }
            $hits++;
            $out .= substr($t, $pos, $me - $pos) . substr($t, $me, $op) . ph('secret') . substr($t, $me + $op + $len, $cl);
            $pos = $me + $op + $len + $cl;
            pos($t) = $me;
        }
        return $out . substr($t, $pos);
    };
}

sub credential_like {
    my $c = shift;
    return length($c) >= 12 && $c =~ /[0-9]/ && $c =~ /^[A-Za-z0-9._~+\/=-]+\z/;
}

sub scrub {
    my ($t) = @_;
    $t = outside($t, assignments($SECRET_ASSIGNMENT));
    $t = outside($t, assignments($SECRET_FLAG));
    $t = outside($t, sub { my $s = shift; $s =~ s/$USER_OPTION/index($2, ':\/\/') >= 0 ? $& : do { $hits++; $1 . ph('credentials') }/ge; $s });
    $t = outside($t, sub {
        my $s = shift;
        $s =~ s/$AUTHORIZATION/
            ($3 =~ $ENV_REFERENCE || !(defined $1 || credential_like($3))) ? $& : do { $hits++; ($1 \/\/ '') . $2 . ' ' . ph('token') }/ge;
        $s });
    for my $pair (@LABELLED) {
        my ($re, $label) = @$pair;
        $t = outside($t, sub { my $s = shift; $s =~ s/$re/$hits++; ph($label)/ge; $s });
    }
    $t = outside($t, sub { my $s = shift; $s =~ s/$URL_CREDENTIALS/$hits++; $1 . ph('credentials') . '@'/ge; $s });
    $t = outside($t, sub {
        my $s = shift;
        $s =~ s/$ENV_ASSIGNMENT/my ($k, $v) = ($1, $2); (($v =~ tr#0-9##) && ($v =~ tr#A-Za-z##) && ($v =~ tr#.##) <= 1) ? do { $hits++; "$k=" . ph('secret') } : $&/ge;
        $s });
    $t = outside($t, sub { my $s = shift; $s =~ s/$EMAIL/$1 eq 'git' ? $& : do { $hits++; ph('email') }/ge; $s });
    if (length($home) >= 2) {
        my $h = quotemeta $home;
        $hits += ($t =~ s/$h(?![A-Za-z0-9._\-\x80-\xff])/~/g) || 0;
    }
    $t = outside($t, sub { my $s = shift; $s =~ s/$HOME_PATH/$hits++; '~'/ge; $s });
    $t = outside($t, sub { my $s = shift; $s =~ s/$SSH_KEY/$hits++; '.ssh\/' . ph('SSH key')/ge; $s });
    $t = outside($t, sub { my $s = shift; $s =~ s/$MOUNT/$hits++; $1 . ph('path')/ge; $s });
    $t = outside($t, sub {
        my $s = shift;
        $s =~ s/$IPV4/my @q = ($1, $2, $3, $4); ("@q" eq '127 0 0 1' || "@q" eq '0 0 0 0' || grep { $_ > 255 } @q) ? $& : do { $hits++; ph('host') }/ge;
        $s });
    for my $name (@names) {
        my ($kind, $value) = @$name;
        next if length($value) < 3 || $COMMON{lc $value};
        my $re = qr/(?i)\b\Q$value\E\b/;
        $t = outside($t, sub { my $s = shift; $s =~ s/$re/$hits++; ph($kind)/ge; $s });
    }
    return $t;
}

my $out;
my $start = time;
for (1 .. $runs) { $hits = 0; $out = scrub($text); }
my $each = (time - $start) / $runs;
print "$each\n$hits\n$out";
