// Module resolution hooks (registered by page_in_node.mjs): a page module imported with a
// "?member=N" query passes the query on to the page modules it imports, so each member gets
// its own copy of the page's module graph, and so its own signing key, as each device has.
export async function resolve(specifier, context, nextResolve) {
  const resolved = await nextResolve(specifier, context);
  const parent = context.parentURL ? new URL(context.parentURL) : null;
  if (parent?.protocol === 'file:' && parent.search.startsWith('?member=') && specifier.startsWith('./')) {
    const url = new URL(resolved.url);
    if (url.protocol === 'file:' && !url.search) return { ...resolved, url: url.href + parent.search };
  }
  return resolved;
}
