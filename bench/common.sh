# Helpers the bench/*.bench scripts source: timing, and the figure lines.
# A figure is the median of its per-round ratios; its spread goes to standard
# error, so that a disturbed run shows.

now() { date +%s.%N; }
# elapsed START END: seconds between two readings of now.
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.6f", b - a }'; }
# ratio EXPRESSION: the value of an awk expression over -v variables, e.g.
# ratio "(o - 0.2) / c" o=1.3 c=1.0
ratio() {
    local expression=$1 args=() pair
    shift
    for pair in "$@"; do args+=(-v "$pair"); done
    awk "${args[@]}" "BEGIN { printf \"%.4f\", $expression }"
}
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
# figure NAME VALUE...: NAME=median on standard output, the spread on standard error.
figure() {
    local name=$1
    shift
    local m
    m=$(printf '%s\n' "$@" | median)
    printf '%s\n' "$@" | sort -g | awk -v n="$name" -v m="$m" \
        '{ v[NR] = $1 } END { printf "%s: median %s, min %s, max %s over %d rounds\n", n, m, v[1], v[NR], NR }' >&2
    echo "$name=$m"
}
