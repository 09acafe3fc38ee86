// The whole page by gamepad: the D-pad and the left stick move the focus to the nearest control in
// that direction (inside an open dialog, else in the sidebar and the view shown), A presses,
// B answers a dialog's cancel or goes back home, L1 and R1 step through the views, Start presses
// Play. It goes through the controls themselves (a click, or a select's or slider's own input
// and change events), so what a pad changes is saved and shown like any other change.
//
// One animation-frame loop reads the pads. It starts when the browser announces a pad (browsers
// expose pads only after one was used on the page) and runs while the page is visible and a pad
// is connected. A part of the page that reads the pad itself (the controls view's capture and pad
// test) pauses navigation with `setPadGate`.
import { currentViewName } from "./frame";
import { nearest, PadNav, type Dir, type PadAction, type PadMode, type PadReading } from "./pad-logic";

// What the page would reach with Tab, plus stops only the pad visits (data-pad-stop).
const FOCUSABLE =
  'a[href], button, input:not([type="hidden"]), select, textarea, summary, [tabindex]:not([tabindex="-1"]), [data-pad-stop]';

let gate: { mode: () => PadMode; leave: () => void } | null = null;

// A part of the page that takes the pad for itself: `mode` says, each frame, whether navigation
// runs or pauses, and `leave` is called when the player gives the leaving gesture of that mode.
export function setPadGate(mode: () => PadMode, leave: () => void): void {
  gate = { mode, leave };
}

const nav = new PadNav();

// Something else acted on the buttons held now (a capture bound one): they do nothing here until
// they are let go.
export function padButtonsUsed(): void {
  nav.consumeHeld();
}

// ---- Acting on the page ------------------------------------------------------------------

function openDialog(): HTMLDialogElement | null {
  const open = document.querySelectorAll<HTMLDialogElement>("dialog[open]");
  return open.length ? open[open.length - 1] : null;
}

function shown(e: HTMLElement): boolean {
  if ((e as HTMLButtonElement).disabled || e.closest("[inert]")) return false;
  if (!e.getClientRects().length) return false;
  const check = (e as HTMLElement & { checkVisibility?: (o: object) => boolean }).checkVisibility;
  return check ? check.call(e, { visibilityProperty: true }) : true;
}

function candidates(roots: HTMLElement[]): HTMLElement[] {
  return roots.flatMap((r) => [...r.querySelectorAll<HTMLElement>(FOCUSABLE)]).filter(shown);
}

function place(e: HTMLElement): void {
  // focusVisible asks for the keyboard's ring where the browser knows it; the body class draws
  // it where it does not.
  e.focus({ focusVisible: true } as FocusOptions);
  e.scrollIntoView({ block: "nearest", inline: "nearest" });
}

// Arrows into a dialog, else the sidebar and the view shown.
function move(dir: Dir): void {
  const dlg = openDialog();
  const view = document.getElementById(`view-${currentViewName()}`);
  const sidebar = document.getElementById("sidebar");
  const list = candidates(dlg ? [dlg] : ([sidebar, view].filter(Boolean) as HTMLElement[]));
  if (!list.length) return;
  const from = document.activeElement as HTMLElement | null;
  if (!from || !list.includes(from)) {
    // Nothing of this place has the focus yet: start at its first control (in the view, not the
    // sidebar).
    place((!dlg && view ? list.find((e) => view.contains(e)) : null) ?? list[0]);
    return;
  }
  if ((dir === "left" || dir === "right") && adjust(from, dir === "right" ? 1 : -1)) return;
  const others = list.filter((e) => e !== from);
  const at = nearest(from.getBoundingClientRect(), dir, others.map((e) => e.getBoundingClientRect()));
  if (at >= 0) place(others[at]);
}

function fire(e: HTMLElement): void {
  e.dispatchEvent(new Event("input", { bubbles: true }));
  e.dispatchEvent(new Event("change", { bubbles: true }));
}

// Left and right change a select's or a slider's value, one step at a time; true when the control
// is one of those (at an end nothing changes, and the focus stays).
function adjust(e: HTMLElement, step: 1 | -1): boolean {
  if (e instanceof HTMLSelectElement) {
    let i = e.selectedIndex + step;
    while (i >= 0 && i < e.options.length && e.options[i].disabled) i += step;
    if (i >= 0 && i < e.options.length && i !== e.selectedIndex) {
      e.selectedIndex = i;
      fire(e);
    }
    return true;
  }
  if (e instanceof HTMLInputElement && e.type === "range") {
    const before = e.value;
    if (step > 0) e.stepUp();
    else e.stepDown();
    if (e.value !== before) fire(e);
    return true;
  }
  return false;
}

function activate(): void {
  const e = document.activeElement as HTMLElement | null;
  const dlg = openDialog();
  if (!e || e === document.body || (dlg && !dlg.contains(e))) {
    move("down");
    return;
  }
  if (e instanceof HTMLSelectElement || (e instanceof HTMLInputElement && e.type !== "checkbox" && e.type !== "radio")) return;
  if (e.dataset.padStop !== undefined) e.dispatchEvent(new CustomEvent("padactivate", { bubbles: true }));
  else e.click();
}

function navButton(view: string): HTMLElement | null {
  return document.querySelector<HTMLElement>(`.nav[data-view="${view}"]`);
}

function showViewByPad(view: string): void {
  const b = navButton(view);
  if (!b) return;
  b.click();
  place(b);
}

function back(): void {
  const dlg = openDialog();
  if (dlg) {
    const cancel = dlg.querySelector<HTMLElement>('[data-answer="cancel"]');
    if (cancel) cancel.click();
    else dlg.dispatchEvent(new Event("cancel", { cancelable: true }));
    return;
  }
  if (currentViewName() !== "home") showViewByPad("home");
}

function step(by: 1 | -1): void {
  if (openDialog()) return;
  const order = [...document.querySelectorAll<HTMLElement>(".nav[data-view]")].map((b) => b.dataset.view!);
  const next = order[order.indexOf(currentViewName()) + by];
  if (next) showViewByPad(next);
}

function start(): void {
  if (openDialog()) return;
  const play = document.getElementById("btn-play") as HTMLButtonElement | null;
  if (!play || play.disabled || play.classList.contains("stop")) return;
  if (currentViewName() !== "home") showViewByPad("home");
  play.click();
}

function act(a: PadAction): void {
  document.body.classList.add("pad-nav");
  if (a.kind === "leave") gate?.leave();
  else if (a.kind === "move") move(a.dir);
  else if (a.button === "a") activate();
  else if (a.button === "b") back();
  else if (a.button === "l1") step(-1);
  else if (a.button === "r1") step(1);
  else if (a.button === "start") start();
}

// ---- The loop ----------------------------------------------------------------------------

let frame = 0;
let announced = false;

function readPads(): PadReading[] {
  if (typeof navigator.getGamepads !== "function") return [];
  return navigator.getGamepads().filter((p): p is Gamepad => !!p?.connected);
}

function tick(now: number): void {
  frame = 0;
  if (document.hidden) return;
  const pads = readPads();
  if (!pads.length) {
    nav.reset();
    return;
  }
  const mode = gate?.mode() ?? "navigate";
  for (const a of nav.frame(pads, now, mode)) {
    try {
      act(a);
    } catch (e) {
      console.error(e);
    }
  }
  frame = requestAnimationFrame(tick);
}

function wake(): void {
  if (!frame && announced && !document.hidden) frame = requestAnimationFrame(tick);
}

export function startPadNavigation(): void {
  window.addEventListener("gamepadconnected", () => {
    announced = true;
    wake();
  });
  document.addEventListener("visibilitychange", () => {
    if (!document.hidden) return wake();
    if (frame) cancelAnimationFrame(frame);
    frame = 0;
    nav.reset();
  });
  // The couch ring stays until the mouse is used again.
  window.addEventListener("pointerdown", () => document.body.classList.remove("pad-nav"), { capture: true, passive: true });
}

// Moves the focus as the pad would.
export function padMove(dir: Dir): void {
  move(dir);
}
