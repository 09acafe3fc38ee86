import { describe, expect, it } from "vitest";
import {
  AxisGuard, BUTTON, FIRST_REPEAT_MS, HOLD_MS, nearest, padFamily, PadNav, REPEAT_MS, Repeater, stickDirection, SYMBOLS, TapOrHold,
  type Dir, type PadMode, type PadReading, type Rect,
} from "./pad-logic";

const box = (left: number, top: number, width = 100, height = 30): Rect => ({ left, top, right: left + width, bottom: top + height });

describe("the nearest control in a direction", () => {
  // A settings card: label column on the left of each row, the control on the right, and the
  // sidebar's buttons further left; plus a wide button under the card.
  const from = box(400, 100);
  const layout: Record<string, Rect> = {
    below: box(400, 160),
    belowFar: box(400, 400),
    belowOffside: box(700, 140),
    above: box(400, 40),
    right: box(560, 104),
    rightHigh: box(560, 20),
    sidebar: box(10, 300),
    overlapDown: box(470, 120, 40, 20), // a small button on from's lower corner
  };
  const plain = Object.keys(layout).filter((n) => n !== "overlapDown");
  const pick = (dir: Dir, only = plain) => {
    const at = nearest(from, dir, only.map((n) => layout[n]));
    return at < 0 ? null : only[at];
  };
  it.each<[Dir, string[] | undefined, string | null]>([
    ["down", undefined, "below"],
    // In line beats nearer but off to the side.
    ["down", ["belowFar", "belowOffside"], "belowFar"],
    ["up", undefined, "above"],
    ["right", undefined, "right"],
    ["left", undefined, "sidebar"],
    ["left", ["right", "below"], null],
    ["down", ["overlapDown", "below"], "overlapDown"],
    ["up", ["overlapDown", "above"], "above"],
    ["right", ["overlapDown", "right"], "overlapDown"],
    ["right", ["rightHigh", "right"], "right"],
  ])("%s among %j is %s", (dir, only, want) => expect(pick(dir, only)).toBe(want));

  it("finds nothing past the edge", () => {
    expect(nearest(from, "up", [box(400, 200), box(600, 100)])).toBe(-1);
  });
});

describe("sticks", () => {
  it.each<[number, number, Dir | null]>([
    [0, 0, null],
    [0.24, -0.24, null], // drift inside the dead zone
    [0.26, 0, "right"],
    [-0.8, 0.3, "left"],
    [0.3, 0.9, "down"],
    [0, -0.25, "up"],
  ])("(%s, %s) points %s", (x, y, want) => expect(stickDirection(x, y)).toBe(want));

  it("reads an axis stuck out from the first reading as resting until it comes back once", () => {
    const g = new AxisGuard();
    expect(g.read([1, -1, 0.5])).toEqual([0, 0, 0.5]);
    expect(g.read([1, -0.5, 0.95])).toEqual([0, 0, 0.95]);
    expect(g.read([0.1, -0.5, 0])).toEqual([0.1, 0, 0]);
    expect(g.read([1, 0, 0])).toEqual([1, 0, 0]);
    expect(g.read([0, -1, 0])).toEqual([0, -1, 0]);
  });
});

describe("timing", () => {
  it("repeats a held direction after the first delay, then at the short period, and starts over on a change", () => {
    const r = new Repeater();
    const fired: Array<[number, Dir]> = [];
    const hold = (dir: Dir | null, from: number, to: number) => {
      for (let t = from; t <= to; t += 16) {
        const d = r.step(dir, t);
        if (d) fired.push([t, d]);
      }
    };
    hold("down", 0, 700);
    const at = fired.map(([t]) => t);
    expect(at[0]).toBe(0);
    expect(at[1]).toBeGreaterThanOrEqual(FIRST_REPEAT_MS);
    expect(at[1]).toBeLessThan(FIRST_REPEAT_MS + 16);
    expect(at[2] - at[1]).toBeGreaterThanOrEqual(REPEAT_MS);
    expect(at[2] - at[1]).toBeLessThan(REPEAT_MS + 16);
    fired.length = 0;
    hold("left", 704, 800);
    expect(fired).toEqual([[704, "left"]]);
    fired.length = 0;
    hold(null, 816, 900);
    hold("left", 916, 916);
    expect(fired).toEqual([[916, "left"]]);
  });

  it("tells a tap from a hold, and ignores a button already down when watching starts", () => {
    const b = new TapOrHold();
    expect([b.step(true, 0), b.step(true, 300), b.step(false, 400)]).toEqual([null, null, "tap"]);
    expect([b.step(true, 1000), b.step(true, 1000 + HOLD_MS - 1), b.step(true, 1000 + HOLD_MS), b.step(true, 3000), b.step(false, 3100)])
      .toEqual([null, null, "hold", null, null]);
    b.reset(true);
    expect([b.step(true, 4000 + HOLD_MS * 2), b.step(false, 9000), b.step(true, 9100), b.step(false, 9200)]).toEqual([null, null, null, "tap"]);
  });
});

// A scripted standard pad: buttons by index held, the left stick at (x, y).
function pad(held: number[] = [], axes: number[] = [0, 0, 0, 0], index = 0, mapping = "standard"): PadReading {
  return { index, mapping, axes, buttons: Array.from({ length: 17 }, (_, i) => ({ pressed: held.includes(i), value: held.includes(i) ? 1 : 0 })) };
}

describe("pad frames", () => {
  // Runs frames 16 ms apart and lists what each asked for, as "t:move-down" / "t:press-a" / "t:leave".
  function run(nav: PadNav, frames: Array<[PadReading[], PadMode?]>, t0 = 0): string[] {
    const out: string[] = [];
    frames.forEach(([pads, mode = "navigate"], i) => {
      for (const a of nav.frame(pads, t0 + i * 16, mode))
        out.push(`${i}:${a.kind === "move" ? `move-${a.dir}` : a.kind === "press" ? `press-${a.button}` : "leave"}`);
    });
    return out;
  }

  it("acts on presses, not on holds; the D-pad wins over the stick; two pads drive one focus", () => {
    const nav = new PadNav();
    expect(run(nav, [
      [[pad()]],
      [[pad([BUTTON.a])]],
      [[pad([BUTTON.a])]],
      [[pad([], [0, 0.8, 0, 0])]],
      [[pad([BUTTON.left], [0, 0.8, 0, 0])]],
      [[pad(), pad([BUTTON.start], [0, 0, 0, 0], 1)]],
      [[pad([BUTTON.l1]), pad([BUTTON.r1], [0, 0, 0, 0], 1)]],
    ])).toEqual(["1:press-a", "3:move-down", "4:move-left", "5:press-start", "6:press-l1", "6:press-r1"]);
  });

  it.each<[string, PadReading[][], string[]]>([
    ["drift under the dead zone", [[pad([], [0.2, -0.22, 0.9, 0.9])], [pad([], [0.24, 0.1, 1, 1])]], []],
    ["axes stuck at ±1 from the start", [[pad([], [1, -1, 0, 0])], [pad([], [1, -1, 0, 0])]], []],
    ["a pad without the standard mapping", [[pad([], [0, 0, 0, 0], 0, "")], [pad([BUTTON.a, BUTTON.down], [1, 0, 0, 0], 0, "")]], []],
    ["stuck axes once back at rest", [[pad([], [1, 0, 0, 0])], [pad([], [0, 0, 0, 0])], [pad([], [1, 0, 0, 0])]], ["2:move-right"]],
  ])("%s", (_, frames, want) => {
    expect(run(new PadNav(), frames.map((pads) => [pads]))).toEqual(want);
  });

  it("stops repeating when the pad holding the direction goes away", () => {
    const nav = new PadNav();
    const frames: Array<[PadReading[]]> = [];
    const steps = Math.ceil(FIRST_REPEAT_MS / 16) + 2;
    for (let i = 0; i < steps; i++) frames.push([[pad([BUTTON.down]), pad([], [0, 0, 0, 0], 1)]]);
    for (let i = 0; i < 40; i++) frames.push([[pad([], [0, 0, 0, 0], 1)]]);
    const moves = run(nav, frames);
    expect(moves.length).toBe(2);
    expect(Number(moves[1].split(":")[0])).toBeLessThan(steps);
  });

  it("pauses: B leaves by a tap or a hold as the mode says; what was held meanwhile acts only after release", () => {
    const nav = new PadNav();
    const holdFrames = Math.ceil(HOLD_MS / 16) + 1;
    const frames: Array<[PadReading[], PadMode]> = [
      [[pad()], "hold"],
      [[pad([BUTTON.b])], "hold"],
      ...Array.from({ length: holdFrames }, (): [PadReading[], PadMode] => [[pad([BUTTON.b, BUTTON.a], [0, 1, 0, 0])], "hold"]),
      // Navigation again, with A, B and the stick still held from the pause: nothing happens.
      [[pad([BUTTON.b, BUTTON.a], [0, 1, 0, 0])], "navigate"],
      [[pad()], "navigate"],
      [[pad([BUTTON.a])], "navigate"],
      [[pad()], "tap"],
      [[pad([BUTTON.b])], "tap"],
      [[pad([BUTTON.a])], "silent"],
      [[pad([BUTTON.a])], "navigate"],
    ];
    const out = run(nav, frames);
    const n = 2 + holdFrames;
    expect(out).toEqual([`${1 + Math.ceil(HOLD_MS / 16)}:leave`, `${n + 2}:press-a`, `${n + 4}:leave`]);
  });

  it("ignores the buttons another reader used until they are let go, also when it read them first", () => {
    const nav = new PadNav();
    run(nav, [[[pad()]]]);
    nav.consumeHeld();
    expect(run(nav, [[[pad([BUTTON.a])]], [[pad([BUTTON.a])]], [[pad()]], [[pad([BUTTON.a])]]])).toEqual(["3:press-a"]);
  });
});

describe("the symbols of the pad in hand", () => {
  it.each<[string, string, "playstation" | "generic"]>([
    ["DualSense Wireless Controller (STANDARD GAMEPAD Vendor: 054c Product: 0ce6)", "standard", "playstation"],
    ["Wireless Controller (STANDARD GAMEPAD Vendor: 054C Product: 09cc)", "standard", "playstation"],
    ["054c-05c4-Sony Computer Entertainment Wireless Controller", "standard", "playstation"],
    ["Xbox Wireless Controller (STANDARD GAMEPAD Vendor: 045e Product: 0b13)", "standard", "generic"],
    // Sony's vendor in a pad with no standard mapping: where its buttons are is unknown.
    ["DualSense Wireless Controller (Vendor: 054c Product: 0ce6)", "", "generic"],
    // No vendor named, or 054c only as part of another number.
    ["Scripted Pad 0", "standard", "generic"],
    ["Pad (STANDARD GAMEPAD Vendor: 1054c Product: 0001)", "standard", "generic"],
    ["Pad (STANDARD GAMEPAD Vendor: 2dc8 Product: 054c)", "standard", "generic"],
  ])("%s (%s) is %s", (id, mapping, family) => {
    expect(padFamily({ id, mapping })).toBe(family);
  });
  it("names the buttons as each family prints them", () => {
    expect([SYMBOLS.playstation.a, SYMBOLS.playstation.b, SYMBOLS.playstation.x, SYMBOLS.playstation.y]).toEqual(["✕", "○", "□", "△"]);
    expect([SYMBOLS.generic.a, SYMBOLS.generic.b, SYMBOLS.generic.x, SYMBOLS.generic.y]).toEqual(["A", "B", "X", "Y"]);
    expect(padFamily(null)).toBe("generic");
  });
  it("follows the pad that was last used", () => {
    const nav = new PadNav();
    const pad = (index: number, down: number[] = [], axes = [0, 0]): PadReading => ({
      index, mapping: "standard", axes,
      buttons: Array.from({ length: 17 }, (_, i) => ({ pressed: down.includes(i), value: down.includes(i) ? 1 : 0 })),
    });
    nav.frame([pad(0), pad(1)], 0, "navigate");
    expect(nav.hand).toBe(0);
    nav.frame([pad(0), pad(1, [BUTTON.a])], 16, "navigate");
    expect(nav.hand).toBe(1);
    // Held on pad 1, a fresh press on pad 0 takes the hand back; a stick push does too.
    nav.frame([pad(0, [BUTTON.x]), pad(1, [BUTTON.a])], 32, "navigate");
    expect(nav.hand).toBe(0);
    nav.frame([pad(0, [BUTTON.x]), pad(1, [BUTTON.a], [0, 0.9])], 48, "navigate");
    expect(nav.hand).toBe(1);
    nav.frame([pad(0)], 64, "navigate");
    expect(nav.hand).toBe(0);
  });
});
