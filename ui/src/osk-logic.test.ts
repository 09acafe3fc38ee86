import { describe, expect, it } from "vitest";
import { acceptsFor, board, Draft, keyChar } from "./osk-logic";

const keysOf = (b: ReturnType<typeof board>) => b.rows.map((r) => r.join(""));

describe("the keys a field takes", () => {
  it.each<[string, Parameters<typeof acceptsFor>[0], string, string]>([
    // field, facts, taken, refused
    ["a text field", { type: "text" }, "aZ09/~. _-é", ""],
    ["an online ID", { type: "text", keys: "A-Za-z0-9_-" }, "aZ09_-", "/ .~é"],
    ["a count from 0", { type: "number", min: "0", step: "1" }, "0123456789", "-.ae "],
    ["a number that may be negative", { type: "number" }, "09-", ".e"],
    ["a number with a fractional step", { type: "number", min: "0", step: "0.5" }, "09.", "-"],
    ["a broken character class", { type: "text", keys: "z-a" }, "a/", ""],
  ])("%s", (_, facts, taken, refused) => {
    const accepts = acceptsFor(facts);
    expect([...taken].filter((c) => !accepts(c))).toEqual([]);
    expect([...refused].filter((c) => accepts(c))).toEqual([]);
  });
});

describe("the board", () => {
  it("shows every key of a text field, with shift, space and both layouts", () => {
    const all = acceptsFor({ type: "text" });
    const letters = board("letters", all);
    expect(keysOf(letters)).toEqual(["1234567890", "qwertyuiop", "asdfghjkl", "zxcvbnm"]);
    expect(letters).toMatchObject({ shift: true, space: true, newline: false, layouts: ["letters", "symbols"] });
    expect(keysOf(board("symbols", all)).join("")).toContain("/\\.,-_~");
    expect(board("letters", all, true).newline).toBe(true);
  });
  it("shows only what an ID takes: no space, no path characters", () => {
    const id = acceptsFor({ type: "text", keys: "A-Za-z0-9_-" });
    expect(board("letters", id)).toMatchObject({ space: false, shift: true, layouts: ["letters", "symbols"] });
    expect(keysOf(board("symbols", id))).toEqual(["1234567890", "-_"]);
  });
  it("gives a count its digits alone, with no layout switch or shift", () => {
    const count = acceptsFor({ type: "number", min: "0", step: "1" });
    expect(board("letters", count)).toEqual({ rows: [[..."1234567890"]], shift: false, space: false, newline: false, layouts: ["letters"] });
    const signed = acceptsFor({ type: "number" });
    expect(board("letters", signed).layouts).toEqual(["letters", "symbols"]);
    expect(keysOf(board("symbols", signed))).toEqual(["1234567890", "-"]);
  });
  it("types upper case with shift, and the only case a field takes without it", () => {
    const all = acceptsFor({ type: "text" });
    expect([keyChar("g", false, all), keyChar("g", true, all), keyChar("7", true, all)]).toEqual(["g", "G", "7"]);
    const upper = acceptsFor({ type: "text", keys: "A-Z" });
    expect(keyChar("g", false, upper)).toBe("G");
    expect(board("letters", upper).shift).toBe(false);
  });
});

describe("the text being typed", () => {
  it("edits where the cursor is, starting after the field's own text", () => {
    const d = new Draft("~/Gams", () => true);
    expect(d.cursor).toBe(6);
    d.move(-1);
    d.type("e");
    expect([d.text, d.before(), d.after()]).toEqual(["~/Games", "~/Game", "s"]);
    d.move(10);
    d.type("/");
    d.move(-100);
    expect(d.backspace()).toBe(false);
    d.move(1);
    d.backspace();
    expect(d.text).toBe("/Games/");
  });
  it("refuses what the field would refuse, and stops at its length", () => {
    const d = new Draft("ab", acceptsFor({ type: "text", keys: "a-z" }), 3);
    expect([d.type("/"), d.type("c"), d.type("d")]).toEqual([false, true, false]);
    expect(d.text).toBe("abc");
    // Code points, not UTF-16 halves: one emoji is one step of the cursor.
    const e = new Draft("a😀", () => true);
    e.backspace();
    expect(e.text).toBe("a");
  });
});
