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
