// The bindings editor's rules, kept apart from the page so they can be tested as tables: the rows
// of the table, the game's built-in layout, the names the browser's inputs get in the game's input
// map, the display names, moving an input between controls, the capture of controller buttons and
// the two ready-made controller layouts.
import type { Bindings } from "./types";

export type Device = keyof Bindings;
export type ControlMap = Record<string, string[]>;
export const DEVICES: readonly Device[] = ["keyboard", "mouseButtons", "controller"];

// One row of the table. Plain rows carry their own label; the d-pad and stick rows show their
// group's text followed by an arrow.
export interface Row {
  control: string;
  label: string;
  group?: "controls.dpad" | "controls.ls" | "controls.rs";
  act?: string;
}

const directions = (prefix: string, group: Row["group"], act?: string): Row[] =>
  (["up", "down", "left", "right"] as const).map((d, i) => ({
    control: prefix + d,
    label: ["↑", "↓", "←", "→"][i],
    group,
    ...(i === 0 && act ? { act } : {}),
  }));

export const ROWS: readonly Row[] = [
  { control: "r1", label: "R1", act: "act.fire" },
  { control: "l1", label: "L1", act: "act.aim" },
  { control: "l2", label: "L2", act: "act.sprint" },
  { control: "r2", label: "R2", act: "act.altFire" },
  { control: "cross", label: "✕", act: "act.jump" },
  { control: "circle", label: "○", act: "act.grenade" },
  { control: "square", label: "□", act: "act.reload" },
  { control: "triangle", label: "△", act: "act.weapon" },
  { control: "l3", label: "L3" },
  { control: "r3", label: "R3", act: "act.melee" },
  { control: "start", label: "START", act: "act.pause" },
  { control: "select", label: "SELECT", act: "act.map" },
  ...directions("", "controls.dpad"),
  ...directions("ls_", "controls.ls", "act.move"),
  ...directions("rs_", "controls.rs", "act.look"),
];

const ROW_BY_CONTROL = new Map(ROWS.map((r) => [r.control, r]));

// A row's label as the page shows it; `text` translates the group keys. Controls the table does
// not know (kept from a hand-edited file) are named as written.
export function rowLabel(control: string, text: (key: string) => string): string {
  const row = ROW_BY_CONTROL.get(control);
  if (!row) return control;
  return row.group ? `${text(row.group)} ${row.label}` : row.label;
}

// The game's own layout, which it uses for every control the file leaves out.
const BUILT_IN: Bindings = {
  keyboard: {
    cross: ["Space"],
    circle: ["C", "Control", "Backspace"],
    square: ["R", "E"],
    triangle: ["Q"],
    l1: ["Z"],
    r1: ["X"],
    l2: ["G"],
    r2: ["1"],
    l3: ["Shift"],
    r3: ["V"],
    start: ["Return", "KeypadEnter", "Escape", "P"],
    select: ["Tab", "M"],
    up: ["Up"],
    down: ["Down"],
    left: ["Left"],
    right: ["Right"],
    ls_up: ["W"],
    ls_down: ["S"],
    ls_left: ["A"],
    ls_right: ["D"],
    rs_up: ["I"],
    rs_down: ["K"],
    rs_left: ["J"],
    rs_right: ["L"],
  },
  mouseButtons: {
    square: ["Button5"],
    triangle: ["WheelUp", "WheelDown"],
    l1: ["Right"],
    r1: ["Left"],
    l2: ["Button4"],
    r2: ["Middle"],
  },
  controller: {
    cross: ["a"],
    circle: ["b"],
    square: ["x"],
    triangle: ["y"],
    l1: ["leftshoulder"],
    r1: ["rightshoulder"],
    l2: ["lefttrigger"],
    r2: ["righttrigger"],
    l3: ["leftstick"],
    r3: ["rightstick"],
    start: ["start"],
    select: ["back"],
    up: ["dpup"],
    down: ["dpdown"],
    left: ["dpleft"],
    right: ["dpright"],
  },
};

// The built-in layout with an entry for every row in every device (empty where it has none).
export function builtInLayout(): Bindings {
  const out = { keyboard: {}, mouseButtons: {}, controller: {} } as Bindings;
  for (const device of DEVICES)
    for (const row of ROWS) out[device][row.control] = [...(BUILT_IN[device][row.control] ?? [])];
  return out;
}

// ---- Input names -------------------------------------------------------------------------

const KEY_CODES: Record<string, string> = {
  Space: "Space",
  Enter: "Return",
  Tab: "Tab",
  Backspace: "Backspace",
  Delete: "ForwardDelete",
  ArrowUp: "Up",
  ArrowDown: "Down",
  ArrowLeft: "Left",
  ArrowRight: "Right",
  Home: "Home",
  End: "End",
  PageUp: "PageUp",
  PageDown: "PageDown",
  Insert: "Help",
  Help: "Help",
  Minus: "Minus",
  Equal: "Equal",
  BracketLeft: "LeftBracket",
  BracketRight: "RightBracket",
  Backslash: "Backslash",
  Semicolon: "Semicolon",
  Quote: "Quote",
  Comma: "Comma",
  Period: "Period",
  Slash: "Slash",
  Backquote: "Grave",
  IntlBackslash: "Section",
  NumpadEnter: "KeypadEnter",
  NumpadAdd: "KeypadPlus",
  NumpadSubtract: "KeypadMinus",
  NumpadMultiply: "KeypadMultiply",
  NumpadDivide: "KeypadDivide",
  NumpadDecimal: "KeypadDecimal",
  NumpadEqual: "KeypadEquals",
  NumLock: "KeypadClear",
  ShiftLeft: "Shift",
  ShiftRight: "RightShift",
  ControlLeft: "Control",
  ControlRight: "RightControl",
  AltLeft: "Option",
  AltRight: "RightOption",
};

// The game's name for a browser key code, or null for the keys the game cannot be given (Escape,
// the Command keys, Caps Lock and anything else without a name).
export function keyName(code: string): string | null {
  let m = /^Key([A-Z])$/.exec(code);
  if (m) return m[1];
  m = /^Digit([0-9])$/.exec(code);
  if (m) return m[1];
  m = /^F([1-9]|1[0-9]|20)$/.exec(code);
  if (m) return code;
  m = /^Numpad([0-9])$/.exec(code);
  if (m) return `Keypad${m[1]}`;
  return Object.prototype.hasOwnProperty.call(KEY_CODES, code) ? KEY_CODES[code] : null;
}

// Mouse buttons by the browser's button number.
const MOUSE_BY_BUTTON = ["Left", "Middle", "Right", "Button4", "Button5"];
export function mouseName(button: number): string | null {
  return MOUSE_BY_BUTTON[button] ?? null;
}
const MOUSE_NAMES = [...MOUSE_BY_BUTTON, "Button6", "Button7", "Button8", "WheelUp", "WheelDown"];

// Controller buttons by their index in the standard gamepad layout.
const PAD_BY_INDEX = [
  "a", "b", "x", "y", "leftshoulder", "rightshoulder", "lefttrigger", "righttrigger", "back", "start",
  "leftstick", "rightstick", "dpup", "dpdown", "dpleft", "dpright", "guide", "touchpad",
];

// The controller pick list with the names players know from their pads.
export const PAD_PICK: ReadonlyArray<readonly [string, string]> = [
  ["a", "✕ / A"],
  ["b", "○ / B"],
  ["x", "□ / X"],
  ["y", "△ / Y"],
  ["leftshoulder", "L1 / LB"],
  ["rightshoulder", "R1 / RB"],
  ["lefttrigger", "L2 / LT"],
  ["righttrigger", "R2 / RT"],
  ["leftstick", "L3 / LS"],
  ["rightstick", "R3 / RS"],
  ["back", "Create, Share / View"],
  ["start", "Options / Menu"],
  ["guide", "PS / Xbox"],
  ["touchpad", "Touchpad"],
  ["misc1", "Mic / Share (Xbox)"],
  ["dpup", "D-pad ↑"],
  ["dpdown", "D-pad ↓"],
  ["dpleft", "D-pad ←"],
  ["dpright", "D-pad →"],
  ["paddle1", "Paddle 1"],
  ["paddle2", "Paddle 2"],
  ["paddle3", "Paddle 3"],
  ["paddle4", "Paddle 4"],
];
const PAD_DISPLAY = new Map(PAD_PICK);

export interface PadButton {
  pressed: boolean;
  value: number;
}

// The names of the buttons held on a pad, in index order. A button counts as held when the
// browser says so or when it is pushed beyond half way (analog triggers).
export function pressedButtons(buttons: ArrayLike<PadButton>): string[] {
  const out: string[] = [];
  const n = Math.min(buttons.length, PAD_BY_INDEX.length);
  for (let i = 0; i < n; i++) {
    const b = buttons[i];
    if (b && (b.pressed || b.value > 0.5)) out.push(PAD_BY_INDEX[i]);
  }
  return out;
}

// The names a file's entry is compared with, per device: a hand-written "SPACE" is the key Space,
// while the keyboard's X and the controller's x stay apart.
const KNOWN: Record<Device, Map<string, string>> = {
  keyboard: known([...Object.values(BUILT_IN.keyboard).flat(), "Escape"]),
  mouseButtons: known([...Object.values(BUILT_IN.mouseButtons).flat(), ...MOUSE_NAMES]),
  controller: known([...Object.values(BUILT_IN.controller).flat(), ...PAD_PICK.map(([n]) => n)]),
};
function known(names: string[]): Map<string, string> {
  return new Map(names.map((n) => [n.toLowerCase(), n]));
}

export function canonicalName(device: Device, name: string): string {
  return KNOWN[device].get(name.toLowerCase()) ?? name;
}

// The built-in layout, overridden control by control by what the file names (its spelling made
// canonical, unknown controls and names kept as written).
export function loadBindings(file: Partial<Bindings> | null | undefined): Bindings {
  const out = builtInLayout();
  for (const device of DEVICES)
    for (const [control, inputs] of Object.entries(file?.[device] ?? {}))
      out[device][control] = inputs.map((n) => canonicalName(device, n));
  return out;
}

const KEY_DISPLAY: Record<string, string> = { Up: "↑", Down: "↓", Left: "←", Right: "→", Escape: "Esc" };

// How an input is shown in its cell; `mouseText` gives the translated name of a mouse input, or
// null when there is none.
export function displayName(device: Device, name: string, mouseText: (name: string) => string | null): string {
  if (device === "controller") return PAD_DISPLAY.get(name) ?? name;
  if (device === "mouseButtons") return mouseText(name) ?? name;
  return KEY_DISPLAY[name] ?? name;
}

// ---- Editing -----------------------------------------------------------------------------

// Binds one input to one control of a device: the input leaves every other control of that device,
// and the control keeps this input alone. Returns the controls it was taken from.
export function bindInput(b: Bindings, device: Device, control: string, input: string): string[] {
  const map = b[device];
  const movedFrom: string[] = [];
  for (const [other, inputs] of Object.entries(map)) {
    if (other === control || !inputs.includes(input)) continue;
    map[other] = inputs.filter((i) => i !== input);
    movedFrom.push(other);
  }
  map[control] = [input];
  return movedFrom;
}

export type KeyAction =
  | { kind: "cancel" }
  | { kind: "ignore" }
  | { kind: "leave" }
  | { kind: "wait" }
  | { kind: "unbindable" }
  | { kind: "bind"; name: string };

// The keys that also modify others: pressed during a capture they wait for their release, since
// they may be the start of Shift-Tab (or a chord) rather than the key the player means to bind.
const MODIFIER_CODES = new Set(["ShiftLeft", "ShiftRight", "ControlLeft", "ControlRight", "AltLeft", "AltRight"]);

// What a key press does while a cell waits for its input: Escape always cancels, a capture for the
// mouse or the controller leaves other keys alone (Tab then moves the focus as usual, and the
// capture ends when the focus leaves its cell), Tab leaves a keyboard capture the way it leaves
// any control, a modifier binds only if it is let go alone, and a key without a name is explained.
export function keyDuringCapture(code: string, device: Device): KeyAction {
  if (code === "Escape") return { kind: "cancel" };
  if (device !== "keyboard") return { kind: "ignore" };
  if (code === "Tab") return { kind: "leave" };
  if (MODIFIER_CODES.has(code)) return { kind: "wait" };
  const name = keyName(code);
  return name ? { kind: "bind", name } : { kind: "unbindable" };
}

// One step of a controller capture: the first button pressed now that was not already held when the
// capture began. A button held since the start is forgotten once released, so pressing it again
// binds it. `heldAtStart` is updated in place.
export function padCaptureStep(pressed: readonly string[], heldAtStart: Set<string>): string | null {
  for (const name of pressed) if (!heldAtStart.has(name)) return name;
  for (const name of [...heldAtStart]) if (!pressed.includes(name)) heldAtStart.delete(name);
  return null;
}

// "Fire with R2": shoulders and triggers swap places; pressing it again swaps them back. Returns
// where fire (r1) ended up.
export function swapTriggers(pad: ControlMap): "on" | "off" | "swapped" {
  [pad.l1, pad.l2] = [pad.l2 ?? [], pad.l1 ?? []];
  [pad.r1, pad.r2] = [pad.r2 ?? [], pad.r1 ?? []];
  if (pad.r1.includes("righttrigger")) return "on";
  if (pad.r1.includes("rightshoulder")) return "off";
  return "swapped";
}

const MODERN: ControlMap = {
  r1: ["righttrigger"],
  l1: ["lefttrigger"],
  r2: ["leftshoulder"],
  circle: ["b", "rightshoulder"],
  l2: ["leftstick"],
  l3: [],
};

// The modern layout: fire and aim on the triggers, sprint on L3. Its inputs leave every other
// control first, so none of them ends up bound twice.
export function applyModern(pad: ControlMap): void {
  const taken = new Set(Object.values(MODERN).flat());
  for (const [control, inputs] of Object.entries(pad)) pad[control] = inputs.filter((i) => !taken.has(i));
  for (const [control, inputs] of Object.entries(MODERN)) pad[control] = [...inputs];
}

export interface Held {
  keyboard: ReadonlySet<string>;
  mouseButtons: ReadonlySet<string>;
  controller: ReadonlySet<string>;
}

// The controls with at least one input held right now, on any device.
export function heldControls(b: Bindings, held: Held): Set<string> {
  const out = new Set<string>();
  for (const device of DEVICES) {
    if (!held[device].size) continue;
    for (const [control, inputs] of Object.entries(b[device]))
      if (inputs.some((i) => held[device].has(i))) out.add(control);
  }
  return out;
}

// Whether two sets of bindings say the same for every control of every device (order of the
// controls aside; the order of a control's inputs counts, as it does in the file).
export function sameBindings(a: Bindings, b: Bindings): boolean {
  for (const device of DEVICES) {
    const x = a[device];
    const y = b[device];
    const controls = new Set([...Object.keys(x), ...Object.keys(y)]);
    for (const control of controls) {
      const p = x[control] ?? [];
      const q = y[control] ?? [];
      if (p.length !== q.length || p.some((name, i) => name !== q[i])) return false;
    }
  }
  return true;
}

// ---- Moving around the table by keyboard -------------------------------------------------

export interface GridPos {
  row: number;
  col: number;
}

// Where an arrow, Home or End key takes the focus in the table, or null when it stays (an edge,
// or a key that does not move). The table is a grid of `rows` by `cols` spots; `present` says
// whether a spot holds a control now (an unbind button is there only while its cell has inputs).
// Up and down keep the column, falling back to the nearest spot on its left in the new row, so
// that the focus never skips a row; Control with Home or End goes to the first or last row.
export function gridMove(
  at: GridPos,
  key: string,
  rows: number,
  cols: number,
  present: (row: number, col: number) => boolean,
  ctrl = false,
): GridPos | null {
  const inRow = (row: number, from: number, step: 1 | -1): GridPos | null => {
    for (let col = from; col >= 0 && col < cols; col += step) if (present(row, col)) return { row, col };
    return null;
  };
  switch (key) {
    case "ArrowRight":
      return inRow(at.row, at.col + 1, 1);
    case "ArrowLeft":
      return inRow(at.row, at.col - 1, -1);
    case "ArrowDown":
    case "ArrowUp": {
      const row = at.row + (key === "ArrowDown" ? 1 : -1);
      if (row < 0 || row >= rows) return null;
      return inRow(row, at.col, -1) ?? inRow(row, at.col + 1, 1);
    }
    case "Home":
      return inRow(ctrl ? 0 : at.row, 0, 1);
    case "End":
      return inRow(ctrl ? rows - 1 : at.row, cols - 1, -1);
    default:
      return null;
  }
}
