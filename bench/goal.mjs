// The line scripts/bench.sh sums up, for the node benchmarks (bench/goal.sh for the others).

/** Prints "goal met: TEXT VALUE, goal OP LIMIT" or "goal missed: ..."; OP is '>=' or '<='. */
export function goal(value, op, limit, text) {
  const met = op === '>=' ? value >= limit : value <= limit;
  console.log(`goal ${met ? 'met' : 'missed'}: ${text} ${value}, goal ${op} ${limit}`);
}
