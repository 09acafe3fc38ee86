import { describe, expect, it } from "vitest";
import { backupFromId, backupNameKey, displayTitle, keepFromInput, keepShown, pairing, reasonKey, safeIcon } from "./saves-rules";

describe("a backup named by its id", () => {
  it.each([
    ["20270105-013543-port-manual", Date.UTC(2027, 0, 5, 1, 35, 43) / 1000, "manual", "saves.name.manual"],
    ["20270105-012634-port-auto", Date.UTC(2027, 0, 5, 1, 26, 34) / 1000, "auto", "saves.name.auto"],
    ["20261231-235959-rpcs3-before-restore-2", Date.UTC(2026, 11, 31, 23, 59, 59) / 1000, "before-restore", "saves.name.other"],
  ])("%s", (id, created, reason, key) => {
    expect(backupFromId(id)).toEqual({ created, reason });
    expect(backupNameKey(reason)).toBe(key);
  });
  it.each(["", "mine", "20270105-013543-port-sideways", "../20270105-013543-port-manual"])("%j is not read", (id) => {
    expect(backupFromId(id)).toBeNull();
  });
});

describe("saves panel rules", () => {
  it.each([
    [{ name: "BTUS40417-A", title: "Torvane 2", subtitle: "Chapter 1" }, "Chapter 1"],
    [{ name: "BTUS40417-A", title: "Torvane 2", subtitle: "" }, "Torvane 2"],
    [{ name: "BTUS40417-A", title: "", subtitle: "" }, "BTUS40417-A"],
  ])("display title of %j is %s", (slot, shown) => expect(displayTitle(slot)).toBe(shown));

  it.each([
    ["auto", "saves.reason.auto"],
    ["manual", "saves.reason.manual"],
    ["before-restore", "saves.reason.restore"],
    ["before-copy", "saves.reason.copy"],
    ["before-import", "saves.reason.import"],
    ["before-delete", "saves.reason.delete"],
    ["cosmic-ray", "saves.reason.manual"],
    ["constructor", "saves.reason.manual"],
  ])("reason %s reads as %s", (reason, key) => expect(reasonKey(reason)).toBe(key));

  it.each([
    ["7", 7],
    ["7.5", 8],
    ["0", 0],
    ["-3", 0],
    ["250", 100],
    ["1e9", 100],
    ["Infinity", 100],
    ["-Infinity", 0],
    ["abc", 0],
    ["", 0],
    [" 12 ", 12],
  ])("typed keep %j is stored as %d", (typed, stored) => expect(keepFromInput(typed)).toBe(stored));

  it.each([
    [undefined, 10],
    [null, 10],
    ["5", 10],
    [0, 0],
    [25, 25],
  ])("stored keep %j shows %d", (stored, shown) => expect(keepShown(stored)).toBe(shown));

  it.each([
    ["00aa", undefined, null],
    ["00aa", "00aa", "same"],
    ["00aa", "00ab", "differs"],
  ] as const)("hash %s against %s is %s", (a, b, state) => expect(pairing(a, b)).toBe(state));

  it.each([
    ["/files/saves-icon/port/-/BTUS40417-SLOT0?v=00ff00ff00ff00ff", true],
    ["/files/saves-icon/rpcs3/00000001/BTUS40417-AUTO_1?v=0123456789abcdef", true],
    ["/files/saves-icon/rpcs3/0001/BTUS40417-SLOT0?v=0123456789abcdef", false],
    ["/files/saves-icon/port/-/../../etc?v=0123456789abcdef", false],
    ["/files/saves-icon/port/-/BTUS40417-SLOT0?v=1&x=2", false],
    // Inline, where the shell serves no files by address.
    ["data:image/png;base64,iVBORw0KGgo=", true],
    ["data:image/svg+xml;base64,PHN2Zz4=", false],
    ["data:image/png;base64,iVBOR\"w0", false],
    ["https://example.com/files/saves-icon/port/-/BTUS40417-SLOT0?v=00ff00ff00ff00ff", false],
    [null, false],
  ])("icon %j accepted: %s", (url, ok) => expect(safeIcon(url)).toBe(ok ? url : null));
});
