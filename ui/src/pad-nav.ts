// The whole page by gamepad: the D-pad and the left stick move the focus to the nearest control in
// that direction (inside an open dialog, else in the sidebar and the view shown), A presses,
// B answers a dialog's cancel or goes back home, L1 and R1 step through the views, Start presses
// Play. It goes through the controls themselves (a click, or a select's or slider's own input
// and change events), so what a pad changes is saved and shown like any other change.
//
// A drop-down or a slider is passed over like any control; A opens it for a change (then the
// D-pad steps through its values) and A or B leaves it again, so moving around never changes a
// setting. A on a text field opens the on-screen keyboard. While a pad is in use a bar along the
// bottom names the buttons that act where the focus is, in the symbols of the pad in hand.
//
// One animation-frame loop reads the pads. It starts when the browser announces a pad (browsers
// expose pads only after one was used on the page) and runs while the page is visible and a pad
// is connected. A part of the page that reads the pad itself (the controls view's capture and pad
// test) pauses navigation with `setPadGate`.
import { currentViewName } from "./frame";
import { language, t } from "./i18n";
import { isTextField, openKeyboard } from "./osk";
import {
  nearest,
  padFamily,
  PadNav,
  SYMBOLS,
  type Dir,
  type NamedButton,
  type PadAction,
  type PadMode,
  type PadReading,
} from "./pad-logic";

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

// The drop-down or slider the player opened with A: the D-pad changes its value until A or B
// leaves it, or the focus goes elsewhere.
let opened: HTMLElement | null = null;

function adjustable(e: Element | null): e is HTMLSelectElement | HTMLInputElement {
  return e instanceof HTMLSelectElement || (e instanceof HTMLInputElement && e.type === "range");
}

function setOpened(e: HTMLElement | null): void {
  if (opened === e) return;
  opened?.classList.remove("pad-open");
  opened = e;
  e?.classList.add("pad-open");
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
  if (opened === from) {
    adjust(from, dir === "right" || dir === "down" ? 1 : -1);
    return;
  }
  const others = list.filter((e) => e !== from);
  // Up and down stay in the part they start in (the sidebar or the view) while it has a control
  // that way: the sidebar's buttons beside a tall view are not what "further down" means.
  const part = !dlg && (dir === "up" || dir === "down") ? [sidebar, view].find((p) => p?.contains(from)) : null;
  const pools = part ? [others.filter((e) => part.contains(e)), others] : [others];
  for (const pool of pools) {
    const at = nearest(from.getBoundingClientRect(), dir, pool.map((e) => e.getBoundingClientRect()));
    if (at >= 0) return place(pool[at]);
  }
}

function fire(e: HTMLElement): void {
  e.dispatchEvent(new Event("input", { bubbles: true }));
  e.dispatchEvent(new Event("change", { bubbles: true }));
}

// One step of an opened select's or slider's value; true when the control is one of those (at an
// end nothing changes, and the focus stays).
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
  if (adjustable(e)) {
    setOpened(opened === e ? null : e);
    return;
  }
  if (isTextField(e)) {
    void openKeyboard(e);
    return;
  }
  if (e instanceof HTMLInputElement && e.type !== "checkbox" && e.type !== "radio") return;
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
  if (opened && opened === document.activeElement) {
    setOpened(null);
    return;
  }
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

// A button the open dialog may take for itself (the keyboard's delete, space, cursor and Done):
// true when it did.
function toDialog(button: string): boolean {
  const dlg = openDialog();
  if (!dlg) return false;
  return !dlg.dispatchEvent(new CustomEvent("padbutton", { detail: button, cancelable: true }));
}

function act(a: PadAction): void {
  document.body.classList.add("pad-nav");
  if (a.kind === "press" && a.button !== "a" && a.button !== "b" && toDialog(a.button)) return;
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

function readPads(): Gamepad[] {
  if (typeof navigator.getGamepads !== "function") return [];
  return navigator.getGamepads().filter((p): p is Gamepad => !!p?.connected);
}

// ---- The pad in hand and the hint bar --------------------------------------------------------

// The pad the player last used (the first standard one before any was used).
let hand: PadReading | null = null;

// The names of the buttons as the pad in hand prints them.
export function padSymbols(): Record<NamedButton, string> {
  return SYMBOLS[padFamily(hand ?? readPads().find((p) => p.mapping === "standard"))];
}

type Hint = readonly [buttons: string, key: string];

function playable(): boolean {
  const play = document.getElementById("btn-play") as HTMLButtonElement | null;
  return !!play && !play.disabled && !play.classList.contains("stop");
}

// The buttons that act now, where the focus is, and what each does.
function hints(mode: PadMode): Hint[] {
  const s = padSymbols();
  const hold = t("pad.hold", { button: s.b });
  if (mode === "tap") return [[s.b, "pad.cancel"]];
  if (mode === "silent") return [[hold, "pad.cancel"]];
  if (mode === "hold") return [[hold, "pad.leave"]];
  const e = document.activeElement;
  if (opened && opened === e) return [["←→", "pad.change"], [`${s.a} ${s.b}`, "pad.done"]];
  const aKey = adjustable(e) ? "pad.change" : isTextField(e) ? "pad.type" : "pad.select";
  const dlg = openDialog();
  if (dlg?.dataset.kind === "keyboard") {
    const list: Hint[] = [[s.a, "pad.type"], [s.x, "pad.delete"]];
    if (dlg.querySelector('[data-key="char: "]')) list.push([s.y, "pad.space"]);
    list.push([`${s.l1}/${s.r1}`, "pad.cursor"], [s.b, "pad.cancel"], [s.start, "pad.done"]);
    return list;
  }
  if (dlg) return [[s.a, aKey], [s.b, "pad.cancel"]];
  const list: Hint[] = [[s.a, aKey]];
  if (currentViewName() !== "home") list.push([s.b, "pad.back"]);
  list.push([`${s.l1}/${s.r1}`, "pad.views"]);
  if (playable()) list.push([s.start, "pad.play"]);
  return list;
}

let bar: HTMLElement | null = null;
let drawn = "";

// The bar sits in the open dialog while there is one (a modal covers the page and what is on it).
function drawHints(mode: PadMode): void {
  if (!document.body.classList.contains("pad-nav")) return;
  if (!bar) {
    bar = document.createElement("div");
    bar.id = "pad-hints";
    bar.className = "pad-hints";
    bar.setAttribute("role", "note");
  }
  const host = openDialog() ?? document.body;
  if (bar.parentElement !== host) host.append(bar);
  bar.hidden = false;
  const list = hints(mode);
  const signature = `${language()}|${JSON.stringify(list)}`;
  if (signature === drawn) return;
  drawn = signature;
  bar.setAttribute("aria-label", t("pad.hints"));
  const items: Node[] = [];
  list.forEach(([buttons, key], i) => {
    if (i) {
      const dot = document.createElement("span");
      dot.className = "pad-hint-sep";
      dot.setAttribute("aria-hidden", "true");
      dot.textContent = " · ";
      items.push(dot);
    }
    const item = document.createElement("span");
    item.className = "pad-hint";
    const b = document.createElement("kbd");
    b.textContent = buttons;
    item.append(b, ` ${t(key)}`);
    items.push(item);
  });
  bar.replaceChildren(...items);
}

function tick(now: number): void {
  frame = 0;
  if (document.hidden) return;
  const pads = readPads();
  if (!pads.length) {
    nav.reset();
    if (bar) bar.hidden = true;
    drawn = "";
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
  hand = pads.find((p) => p.index === nav.hand) ?? null;
  try {
    drawHints(mode);
  } catch (e) {
    console.error(e);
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
  // The couch ring and the hint bar stay until the mouse or the keyboard is used again.
  const away = () => {
    document.body.classList.remove("pad-nav");
    setOpened(null);
  };
  window.addEventListener("pointerdown", away, { capture: true, passive: true });
  window.addEventListener("keydown", (e) => e.isTrusted && away(), { capture: true, passive: true });
  // An opened drop-down or slider closes when the focus leaves it.
  document.addEventListener("focusout", (e) => {
    if (e.target === opened) setOpened(null);
  });
}

// Moves the focus as the pad would.
export function padMove(dir: Dir): void {
  move(dir);
}
