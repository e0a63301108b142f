# Sourced by the benchmark scripts. goal VALUE OP LIMIT TEXT prints the line scripts/bench.sh
# sums up: "goal met: TEXT VALUE, goal OP LIMIT", or "goal missed: ...". OP is >= or <=.
goal() {
  local verdict
  verdict=$(awk -v v="$1" -v op="$2" -v l="$3" 'BEGIN { print ((op == ">=" ? v >= l : v <= l) ? "met" : "missed") }')
  echo "goal $verdict: $4 $1, goal $2 $3"
}
