// The web view's own right-click menu offers Back, Forward, Stop and Reload, which mean nothing in
// the program's pages and Reload would throw the page's state away. It stays off everywhere but
// where text is edited, so a text field keeps its copy and paste.
export function editsText(target: EventTarget | null): boolean {
  if (!(target instanceof Element)) return false;
  if (target.closest("textarea")) return true;
  if (target.closest("[contenteditable]:not([contenteditable='false'])")) return true;
  const input = target.closest("input");
  if (!input) return false;
  const textTypes = ["", "text", "search", "email", "url", "tel", "password", "number"];
  return textTypes.includes(input.getAttribute("type")?.toLowerCase() ?? "");
}

export function suppressPageContextMenu(doc: Document): () => void {
  const onContextMenu = (event: Event) => {
    if (!editsText(event.target)) event.preventDefault();
  };
  doc.addEventListener("contextmenu", onContextMenu);
  return () => doc.removeEventListener("contextmenu", onContextMenu);
}
