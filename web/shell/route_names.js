// Which addresses are routes: the fragment "#/{name}/{value}" and the link
// "quillbin://{name}/{value}" of each route that carries a value.

/** Each route that carries a value: the value's pattern. */
const ROUTE_VALUES = {
  link: /^[A-Za-z0-9_-]{16,}$/,
  add: /^c_[a-z0-9]+$/,
  join: /^[A-Za-z0-9-]+$/,
};

/** The name of the route that `text` names after `prefix` ("#/" or "quillbin://"), whatever its value. */
export function routeNamed(text, prefix) {
  const name = text.startsWith(prefix) ? /^(\w+)\//.exec(text.slice(prefix.length))?.[1] : undefined;
  return name && Object.hasOwn(ROUTE_VALUES, name) ? name : null;
}

/** [name, value] of the route that `text` is exactly, after `prefix`; null when it is none. */
export function routeIn(text, prefix) {
  const name = routeNamed(text, prefix);
  const value = name && text.slice(prefix.length + name.length + 1);
  return name && ROUTE_VALUES[name].test(value) ? [name, value] : null;
}
