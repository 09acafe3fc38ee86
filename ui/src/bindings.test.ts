import { describe, expect, it } from "vitest";
import {
  applyModern,
  bindInput,
  builtInLayout,
  displayName,
  gridMove,
  heldControls,
  keyDuringCapture,
  keyName,
  loadBindings,
  padCaptureStep,
  pressedButtons,
  ROWS,
  rowLabel,
  sameBindings,
  swapTriggers,
} from "./bindings";

describe("key translation", () => {
  it.each([
    ["KeyA", "A"],
    ["KeyZ", "Z"],
    ["Digit0", "0"],
    ["Digit9", "9"],
    ["F1", "F1"],
    ["F20", "F20"],
    ["Numpad0", "Keypad0"],
    ["Numpad7", "Keypad7"],
    ["Space", "Space"],
    ["Enter", "Return"],
    ["NumpadEnter", "KeypadEnter"],
    ["Delete", "ForwardDelete"],
    ["Insert", "Help"],
    ["ArrowUp", "Up"],
    ["ArrowRight", "Right"],
    ["BracketLeft", "LeftBracket"],
    ["Backquote", "Grave"],
    ["IntlBackslash", "Section"],
    ["NumpadEqual", "KeypadEquals"],
    ["NumLock", "KeypadClear"],
    ["ShiftLeft", "Shift"],
    ["ShiftRight", "RightShift"],
    ["ControlRight", "RightControl"],
    ["AltLeft", "Option"],
    ["AltRight", "RightOption"],
  ])("%s is %s", (code, name) => expect(keyName(code)).toBe(name));

  it.each(["Escape", "MetaLeft", "MetaRight", "CapsLock", "F21", "F0", "KeyAB", "Digit", "Fn", "ContextMenu",
    "toString", "__proto__", ""])("%s cannot be bound", (code) => expect(keyName(code)).toBeNull());
});

describe("a key pressed while a cell waits", () => {
  it.each([
    ["KeyQ", "keyboard", { kind: "bind", name: "Q" }],
    ["Escape", "keyboard", { kind: "cancel" }],
    ["Escape", "controller", { kind: "cancel" }],
    ["Escape", "mouseButtons", { kind: "cancel" }],
    ["CapsLock", "keyboard", { kind: "unbindable" }],
    ["KeyQ", "mouseButtons", { kind: "ignore" }],
    ["CapsLock", "controller", { kind: "ignore" }],
    // Tab leaves a key capture; in the others it moves the focus, which ends them (to the
    // controller cell's pick list first).
    ["Tab", "keyboard", { kind: "leave" }],
    ["Tab", "controller", { kind: "ignore" }],
    ["Tab", "mouseButtons", { kind: "ignore" }],
    // A modifier may be the start of Shift-Tab: it binds when let go alone.
    ["ShiftLeft", "keyboard", { kind: "wait" }],
    ["ShiftRight", "keyboard", { kind: "wait" }],
    ["ControlLeft", "keyboard", { kind: "wait" }],
    ["AltRight", "keyboard", { kind: "wait" }],
    ["MetaLeft", "keyboard", { kind: "unbindable" }],
  ] as const)("%s while capturing %s", (code, device, action) =>
    expect(keyDuringCapture(code, device)).toEqual(action));
});

describe("loading a file over the built-in layout", () => {
  it("gives every row an entry on every device and keeps what the file adds", () => {
    const b = loadBindings({
      keyboard: { cross: ["SPACE", "kEyPaDeNtEr"], camera_zoom: ["Z"] },
      mouseButtons: { r1: ["wheelup", "button8"] },
      controller: { circle: [], l1: ["LeftShoulder", "MyPaddle"] },
    });
    for (const device of ["keyboard", "mouseButtons", "controller"] as const)
      for (const row of ROWS) expect(Array.isArray(b[device][row.control]), `${device}.${row.control}`).toBe(true);
    expect(b.keyboard.cross).toEqual(["Space", "KeypadEnter"]);
    expect(b.keyboard.camera_zoom).toEqual(["Z"]);
    expect(b.keyboard.circle).toEqual(["C", "Control", "Backspace"]);
    expect(b.mouseButtons.r1).toEqual(["WheelUp", "Button8"]);
    expect(b.mouseButtons.cross).toEqual([]);
    expect(b.controller.circle).toEqual([]);
    expect(b.controller.l1).toEqual(["leftshoulder", "MyPaddle"]);
    expect(b.controller.ls_up).toEqual([]);
  });

  it("keeps the keyboard's X and the controller's x apart", () => {
    const b = loadBindings({ keyboard: { r1: ["x"] }, mouseButtons: {}, controller: { square: ["X"], l3: ["escape"] } });
    expect(b.keyboard.r1).toEqual(["X"]);
    expect(b.controller.square).toEqual(["x"]);
    expect(b.controller.l3).toEqual(["escape"]);
  });

  it("without a file is the built-in layout, a fresh copy each time", () => {
    const a = loadBindings(null);
    expect(a).toEqual(builtInLayout());
    a.keyboard.cross.push("Q");
    expect(builtInLayout().keyboard.cross).toEqual(["Space"]);
  });
});

describe("binding an input takes it from the other controls of the same device", () => {
  it.each([
    ["Space onto circle leaves cross", "keyboard", "circle", "Space", ["cross"], { cross: [], circle: ["Space"] }],
    ["the cell's own only input: nothing moves", "keyboard", "cross", "Space", [], { cross: ["Space"] }],
    ["earlier keys of the cell are dropped", "keyboard", "circle", "F5", [], { circle: ["F5"], cross: ["Space"] }],
    ["a key in several cells leaves them all", "keyboard", "l3", "W", ["ls_up", "rs_up"],
      { ls_up: ["Up"], rs_up: ["I"], l3: ["W"] }],
    ["a mouse button", "mouseButtons", "cross", "WheelUp", ["triangle"], { triangle: ["WheelDown"], cross: ["WheelUp"] }],
    ["the same name on another device stays", "controller", "r3", "x", ["square"], { square: [], r3: ["x"] }],
  ] as const)("%s", (_, device, control, input, moved, after) => {
    const b = builtInLayout();
    b.keyboard.ls_up = ["W", "Up"];
    b.keyboard.rs_up = ["I", "W"];
    b.keyboard.up = ["Up"];
    b.controller.square = ["x"];
    expect(bindInput(b, device, control, input)).toEqual(moved);
    for (const [c, list] of Object.entries(after)) expect(b[device][c], c).toEqual(list);
    if (device !== "keyboard") expect(b.keyboard.r1).toEqual(["X"]);
  });

  it("labels the stick and d-pad rows with their group and arrow", () => {
    const text = (k: string) => ({ "controls.ls": "Left stick", "controls.dpad": "D-pad" })[k] ?? k;
    expect(rowLabel("ls_up", text)).toBe("Left stick ↑");
    expect(rowLabel("right", text)).toBe("D-pad →");
    expect(rowLabel("cross", text)).toBe("✕");
    expect(rowLabel("camera_zoom", text)).toBe("camera_zoom");
  });
});

describe("a controller capture ignores buttons already held when it began", () => {
  // Frames of pressed buttons after a capture that began with `start` held.
  it.each([
    ["a fresh button binds at once", ["a"], [["b"]], "b"],
    ["a held button does not bind", ["a"], [["a"], ["a"]], null],
    ["released and pressed again, it binds", ["a"], [["a"], [], ["a"]], "a"],
    ["a new press beside a held one binds the new one", ["a"], [["a", "x"]], "x"],
    ["the first by index wins", [], [["b", "dpup"]], "b"],
    ["two held, one released and pressed again", ["a", "b"], [["b"], ["a", "b"]], "a"],
  ] as const)("%s", (_, start, frames, expected) => {
    const held = new Set<string>(start);
    let bound: string | null = null;
    for (const frame of frames) {
      bound = padCaptureStep(frame, held);
      if (bound) break;
    }
    expect(bound).toBe(expected);
  });

  it("reads pressed buttons by flag or by value, named ones only", () => {
    const b = (pressed: boolean, value = 0) => ({ pressed, value });
    const buttons = Array.from({ length: 20 }, () => b(false));
    buttons[0] = b(true, 1);
    buttons[6] = b(false, 0.6);
    buttons[7] = b(false, 0.5);
    buttons[17] = b(true, 1);
    buttons[18] = b(true, 1);
    expect(pressedButtons(buttons)).toEqual(["a", "lefttrigger", "touchpad"]);
  });
});

describe("ready-made controller layouts", () => {
  it("fire with R2 swaps shoulders and triggers, and back again", () => {
    const pad = builtInLayout().controller;
    const before = structuredClone(pad);
    expect(swapTriggers(pad)).toBe("on");
    expect([pad.l1, pad.r1, pad.l2, pad.r2]).toEqual([["lefttrigger"], ["righttrigger"], ["leftshoulder"], ["rightshoulder"]]);
    expect(swapTriggers(pad)).toBe("off");
    expect(pad).toEqual(before);
    pad.r1 = ["a"];
    pad.r2 = ["y"];
    expect(swapTriggers(pad)).toBe("swapped");
  });

  it("the modern layout takes its inputs from every other control first", () => {
    const pad = builtInLayout().controller;
    pad.cross = ["a", "leftshoulder"];
    pad.camera_zoom = ["rightstick", "b"];
    applyModern(pad);
    expect(pad).toMatchObject({
      r1: ["righttrigger"], l1: ["lefttrigger"], r2: ["leftshoulder"], circle: ["b", "rightshoulder"],
      l2: ["leftstick"], l3: [], cross: ["a"], camera_zoom: ["rightstick"], square: ["x"],
    });
  });
});

describe("display names and held rows", () => {
  const mouse = (n: string) => ({ Left: "Left button", WheelUp: "Wheel up" })[n] ?? null;
  it.each([
    ["keyboard", "Up", "↑"],
    ["keyboard", "Escape", "Esc"],
    ["keyboard", "Space", "Space"],
    ["mouseButtons", "Left", "Left button"],
    ["mouseButtons", "WheelUp", "Wheel up"],
    ["mouseButtons", "Button9", "Button9"],
    ["controller", "a", "✕ / A"],
    ["controller", "misc1", "Mic / Share (Xbox)"],
    ["controller", "paddle9", "paddle9"],
  ] as const)("%s %s shows %s", (device, name, shown) => expect(displayName(device, name, mouse)).toBe(shown));

  it("lights the rows whose inputs are held on any device", () => {
    const b = builtInLayout();
    const none = new Set<string>();
    expect(heldControls(b, { keyboard: new Set(["Space", "W"]), mouseButtons: none, controller: none }))
      .toEqual(new Set(["cross", "ls_up"]));
    expect(heldControls(b, { keyboard: none, mouseButtons: new Set(["WheelUp"]), controller: new Set(["b"]) }))
      .toEqual(new Set(["triangle", "circle"]));
    expect(heldControls(b, { keyboard: none, mouseButtons: none, controller: none }).size).toBe(0);
  });
});

describe("moving through the table by keyboard", () => {
  // Three rows of three cells, each a button (even columns) and its "×" (odd ones); "·" marks a
  // cell without inputs, whose "×" is not there.
  const table = ["b x b x b x", "b x b · b x", "b · b · b ·"].map((r) => r.split(" "));
  const present = (row: number, col: number) => table[row]?.[col] === "b" || table[row]?.[col] === "x";
  const go = (row: number, col: number, key: string, ctrl = false) => gridMove({ row, col }, key, 3, 6, present, ctrl);
  it.each([
    ["right to the cell's ×", 0, 0, "ArrowRight", false, { row: 0, col: 1 }],
    ["right past a missing ×", 1, 2, "ArrowRight", false, { row: 1, col: 4 }],
    ["right at the end stays", 0, 5, "ArrowRight", false, null],
    ["left at the start stays", 0, 0, "ArrowLeft", false, null],
    ["left past a missing ×", 2, 4, "ArrowLeft", false, { row: 2, col: 2 }],
    ["down keeps the column", 0, 1, "ArrowDown", false, { row: 1, col: 1 }],
    ["down from a × onto a cell without one: its button", 1, 5, "ArrowDown", false, { row: 2, col: 4 }],
    ["up keeps the column", 2, 2, "ArrowUp", false, { row: 1, col: 2 }],
    ["up at the top stays", 0, 3, "ArrowUp", false, null],
    ["down at the bottom stays", 2, 0, "ArrowDown", false, null],
    ["Home: the row's first", 1, 5, "Home", false, { row: 1, col: 0 }],
    ["End: the row's last there is", 2, 0, "End", false, { row: 2, col: 4 }],
    ["Control-Home: the table's first", 2, 4, "Home", true, { row: 0, col: 0 }],
    ["Control-End: the table's last", 0, 0, "End", true, { row: 2, col: 4 }],
    ["other keys do not move", 1, 0, "PageDown", false, null],
  ] as const)("%s", (_, row, col, key, ctrl, to) => expect(go(row, col, key, ctrl)).toEqual(to));
});

describe("comparing bindings", () => {
  it("tells the built-in layout from a changed one, by content and not by order of controls", () => {
    expect(sameBindings(loadBindings(null), builtInLayout())).toBe(true);
    const reordered = builtInLayout();
    const { cross, ...rest } = reordered.keyboard;
    reordered.keyboard = { ...rest, cross };
    expect(sameBindings(reordered, builtInLayout())).toBe(true);
    for (const change of [
      (b: ReturnType<typeof builtInLayout>) => (b.keyboard.circle = ["C", "Backspace", "Control"]),
      (b: ReturnType<typeof builtInLayout>) => (b.mouseButtons.r1 = []),
      (b: ReturnType<typeof builtInLayout>) => (b.controller.camera_zoom = ["a"]),
    ]) {
      const b = builtInLayout();
      change(b);
      expect(sameBindings(b, builtInLayout())).toBe(false);
      expect(sameBindings(builtInLayout(), b)).toBe(false);
    }
    // A control one side names with an empty list and the other leaves out says the same.
    const extra = builtInLayout();
    extra.keyboard.camera_zoom = [];
    expect(sameBindings(extra, builtInLayout())).toBe(true);
  });
});
