// Where the keyboard focus goes when the control that held it is hidden, disabled or drawn anew:
// never to the page's body, where the next Tab starts again from the top of the page.

// Whether a control can hold the focus now: in the page, shown and not disabled.
export function usable(e: Element | null | undefined): e is HTMLElement {
  return (
    e instanceof HTMLElement && e.isConnected && !(e as HTMLButtonElement).disabled && e.getClientRects().length > 0
  );
}

// Whether the focus is on nothing the player can use: the body, or a control that is gone,
// hidden or disabled (the browser may not have moved it off such a control yet).
export function focusLost(): boolean {
  const a = document.activeElement;
  return !a || a === document.body || !usable(a);
}

// Focuses the first usable candidate (an element or an element id); true when one took it.
export function focusFirst(...candidates: Array<string | Element | null | undefined>): boolean {
  for (const c of candidates) {
    const e = typeof c === "string" ? document.getElementById(c) : c;
    if (!usable(e)) continue;
    e.focus();
    if (document.activeElement === e) return true;
  }
  return false;
}

const BACK = new Set(["ArrowUp", "ArrowLeft"]);
const ON = new Set(["ArrowDown", "ArrowRight"]);

// Moves the focus along a list of controls with the arrow keys, Home and End, as a player expects
// of a list: from the one the key was pressed on to the next usable one (disabled ones are passed
// over), stopping at the ends. `sideways` lets Left and Right move too (a list laid out in a row).
// True when the key was used.
export function arrowFocus(e: KeyboardEvent, items: readonly HTMLElement[], sideways = false): boolean {
  if (e.altKey || e.ctrlKey || e.metaKey || e.shiftKey) return false;
  const vertical = e.key === "ArrowUp" || e.key === "ArrowDown";
  if (!vertical && !(sideways && (e.key === "ArrowLeft" || e.key === "ArrowRight")) && e.key !== "Home" && e.key !== "End")
    return false;
  const from = items.findIndex((i) => i === e.target || i.contains(e.target as Node));
  if (from < 0) return false;
  const open = items.filter((i) => usable(i));
  const at = open.indexOf(items[from]);
  let next: HTMLElement | undefined;
  if (e.key === "Home") next = open[0];
  else if (e.key === "End") next = open[open.length - 1];
  else if (BACK.has(e.key)) next = open[(at < 0 ? open.length : at) - 1];
  else if (ON.has(e.key)) next = open[at + 1];
  e.preventDefault();
  next?.focus();
  return true;
}
