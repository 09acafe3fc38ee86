// What a gamepad means for moving around the page, without the page: which control lies nearest
// in a direction, which way a stick points, when a held direction repeats, which buttons were
// just pressed, and whether a button was tapped or held. pad-nav.ts reads the pads and acts on
// the answers.

export type Dir = "up" | "down" | "left" | "right";

export interface Rect {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

// A stick pushed less than this far counts as resting: worn sticks drift by about a tenth.
export const DEAD_ZONE = 0.25;
// A held direction moves once, again after FIRST_REPEAT_MS, then every REPEAT_MS.
export const FIRST_REPEAT_MS = 400;
export const REPEAT_MS = 120;
// How long B is held to leave the pad test or a controller capture.
export const HOLD_MS = 1000;
// An axis at least this far out when the pad is first read is taken as stuck.
const STUCK = 0.9;

// Standard-mapping button indices.
export const BUTTON = { a: 0, b: 1, x: 2, y: 3, l1: 4, r1: 5, start: 9, up: 12, down: 13, left: 14, right: 15 } as const;

// The buttons the page names to the player, as the pad in hand prints them: Sony's pads (their
// vendor id, 054c, in the pad's id: DualShock 4, DualSense, DualShock 3) with PlayStation's
// shapes and names, every other pad with the common letters.
export type PadFamily = "playstation" | "generic";
export type NamedButton = "a" | "b" | "x" | "y" | "l1" | "r1" | "start";
export const SYMBOLS: Record<PadFamily, Record<NamedButton, string>> = {
  playstation: { a: "✕", b: "○", x: "□", y: "△", l1: "L1", r1: "R1", start: "Options" },
  generic: { a: "A", b: "B", x: "X", y: "Y", l1: "LB", r1: "RB", start: "Start" },
};

// Chromium writes the vendor as "Vendor: 054c", Firefox and Safari open the id with "054c-".
const SONY = /(?:vendor:\s*|^)054c(?![0-9a-f])/i;

// Which symbols a pad gets. Without the standard mapping the buttons' places are unknown, so the
// letters are as good a guess as any.
export function padFamily(pad: { id?: string; mapping?: string } | null | undefined): PadFamily {
  if (!pad || pad.mapping !== "standard" || !pad.id) return "generic";
  return SONY.test(pad.id) ? "playstation" : "generic";
}

// The control nearest to `from` in direction `dir`, as an index into `rects`, or -1. A control
// counts when its centre lies past `from`'s centre in that direction. The gap between the edges
// along the direction (none for a control that overlaps, such as a button on another's corner)
// counts once, the gap across it twice, so that a control in line wins over a nearer one off to
// the side; the offset between centres breaks ties.
export function nearest(from: Rect, dir: Dir, rects: readonly Rect[]): number {
  let best = -1;
  let bestScore = Infinity;
  const fx = (from.left + from.right) / 2;
  const fy = (from.top + from.bottom) / 2;
  const horizontal = dir === "left" || dir === "right";
  const sign = dir === "right" || dir === "down" ? 1 : -1;
  rects.forEach((r, i) => {
    const cx = (r.left + r.right) / 2;
    const cy = (r.top + r.bottom) / 2;
    const along = sign * (horizontal ? cx - fx : cy - fy);
    if (along <= 0.5) return;
    const gap = horizontal
      ? sign > 0 ? r.left - from.right : from.left - r.right
      : sign > 0 ? r.top - from.bottom : from.top - r.bottom;
    const across = horizontal ? rangeGap(from.top, from.bottom, r.top, r.bottom) : rangeGap(from.left, from.right, r.left, r.right);
    const offCentre = Math.abs(horizontal ? cy - fy : cx - fx);
    const score = Math.max(gap, 0) + 2 * across + 0.1 * offCentre;
    if (score < bestScore) {
      best = i;
      bestScore = score;
    }
  });
  return best;
}

function rangeGap(a0: number, a1: number, b0: number, b1: number): number {
  return Math.max(0, b0 - a1, a0 - b1);
}

// The direction a stick points, or null while it rests inside the dead zone. The axis pushed
// further wins; y grows downwards, as the Gamepad API reports it.
export function stickDirection(x: number, y: number): Dir | null {
  const ax = Math.abs(x);
  const ay = Math.abs(y);
  if (Math.max(ax, ay) < DEAD_ZONE) return null;
  if (ax >= ay) return x > 0 ? "right" : "left";
  return y > 0 ? "down" : "up";
}

// A pad's axes with the stuck ones read as resting. An axis that is far out the first time the pad
// is read (some pads report ±1 until the stick is first moved) counts as stuck until it has come
// back inside the dead zone once.
export class AxisGuard {
  private stuck: boolean[] | null = null;

  read(axes: readonly number[]): number[] {
    this.stuck ??= axes.map((v) => Math.abs(v) >= STUCK);
    return axes.map((v, i) => {
      if (this.stuck![i] && Math.abs(v) < DEAD_ZONE) this.stuck![i] = false;
      return this.stuck![i] ? 0 : v;
    });
  }
}

// A held direction: it acts when first held, once more after FIRST_REPEAT_MS, then every
// REPEAT_MS; a change of direction starts again. Time is the frame clock's.
export class Repeater {
  private dir: Dir | null = null;
  private next = 0;

  step(dir: Dir | null, now: number): Dir | null {
    if (dir !== this.dir) {
      this.dir = dir;
      this.next = now + FIRST_REPEAT_MS;
      return dir;
    }
    if (!dir || now < this.next) return null;
    this.next = now + REPEAT_MS;
    return dir;
  }
}

// A button that is let go before HOLD_MS is a tap, one held that long is a hold (said once, at
// the moment it becomes one). A button already down when watching starts counts only once it
// has been let go.
export class TapOrHold {
  private down = false;
  private since = 0;
  private spent = false;

  reset(downNow: boolean): void {
    this.down = downNow;
    this.spent = downNow;
  }

  step(down: boolean, now: number): "tap" | "hold" | null {
    const was = this.down;
    this.down = down;
    if (down && !was) {
      this.since = now;
      this.spent = false;
      return null;
    }
    if (down && !this.spent && now - this.since >= HOLD_MS) {
      this.spent = true;
      return "hold";
    }
    if (!down && was && !this.spent) return "tap";
    return null;
  }
}

// One frame's reading of a pad, as the Gamepad API gives it.
export interface PadReading {
  index: number;
  id?: string;
  mapping: string;
  axes: readonly number[];
  buttons: readonly { pressed: boolean; value: number }[];
}

// What the frame asks the page to do.
export type PadAction = { kind: "move"; dir: Dir } | { kind: "press"; button: keyof typeof BUTTON } | { kind: "leave" };

// Who has the pad this frame: the page's navigation, or something that reads the pad itself and
// pauses navigation — leaving on a press of B ("tap"), on B held for HOLD_MS ("hold"), or not by
// any button ("silent").
export type PadMode = "navigate" | "tap" | "hold" | "silent";

const PRESSES = ["a", "b", "x", "y", "l1", "r1", "start"] as const;

// All standard-mapping pads together drive one focus. Buttons act on being pressed; buttons that
// were down while navigation paused (or that something else used, see `consumeHeld`) act only
// after they were let go, and so does a direction.
export class PadNav {
  private guards = new Map<number, AxisGuard>();
  private prev = new Set<number>();
  private repeat = new Repeater();
  private hold = new TapOrHold();
  private consumed = new Set<number>();
  private dirBlocked = false;
  private consumeNext = false;
  private lastMode: PadMode = "navigate";
  private held = new Map<number, Set<number>>();
  // The pad the player last pressed a button or pushed a stick on: its symbols are the page's.
  hand: number | null = null;

  // Buttons down now were used by something else: they do nothing until let go.
  consumeHeld(): void {
    this.consumeNext = true;
  }

  // Forgets the pads (the loop stopped); what is held when it starts again waits to be let go.
  reset(): void {
    this.guards.clear();
    this.repeat.step(null, 0);
    this.consumeNext = true;
  }

  frame(pads: readonly PadReading[], now: number, mode: PadMode): PadAction[] {
    const standard = pads.filter((p) => p.mapping === "standard");
    for (const index of [...this.guards.keys()]) if (!standard.some((p) => p.index === index)) this.guards.delete(index);
    const pressed = new Set<number>();
    let stick: Dir | null = null;
    for (const index of [...this.held.keys()]) if (!standard.some((p) => p.index === index)) this.held.delete(index);
    if (this.hand !== null && !standard.some((p) => p.index === this.hand)) this.hand = null;
    for (const pad of standard) {
      const mine = new Set<number>();
      pad.buttons.forEach((b, i) => {
        if (b && (b.pressed || b.value > 0.5)) mine.add(i);
      });
      let guard = this.guards.get(pad.index);
      if (!guard) this.guards.set(pad.index, (guard = new AxisGuard()));
      const [x = 0, y = 0] = guard.read(pad.axes);
      const own = stickDirection(x, y);
      const before = this.held.get(pad.index);
      if (own || [...mine].some((i) => !before?.has(i)) || this.hand === null) this.hand = pad.index;
      this.held.set(pad.index, mine);
      for (const i of mine) pressed.add(i);
      stick ??= own;
    }
    const dpad = (["up", "down", "left", "right"] as const).find((d) => pressed.has(BUTTON[d])) ?? null;
    const dir = dpad ?? stick;

    const fresh = [...pressed].filter((i) => !this.prev.has(i));
    this.prev = pressed;
    for (const i of [...this.consumed]) if (!pressed.has(i)) this.consumed.delete(i);
    if (this.consumeNext || mode !== "navigate") {
      this.consumeNext = false;
      for (const i of pressed) this.consumed.add(i);
      this.dirBlocked = dir !== null;
    }
    if (!dir) this.dirBlocked = false;
    if (mode === "hold" && this.lastMode !== "hold") this.hold.reset(pressed.has(BUTTON.b));
    this.lastMode = mode;

    const actions: PadAction[] = [];
    if (mode !== "navigate") {
      this.repeat.step(null, now);
      if (mode === "tap" && fresh.includes(BUTTON.b)) actions.push({ kind: "leave" });
      if (mode === "hold" && this.hold.step(pressed.has(BUTTON.b), now) === "hold") actions.push({ kind: "leave" });
      return actions;
    }
    const moved = this.repeat.step(this.dirBlocked ? null : dir, now);
    if (moved) actions.push({ kind: "move", dir: moved });
    for (const name of PRESSES) {
      const i = BUTTON[name];
      if (fresh.includes(i) && !this.consumed.has(i)) actions.push({ kind: "press", button: name });
    }
    return actions;
  }
}
