import { describe, expect, it } from "vitest";
import { readAnswer, rejectionText } from "./native-answer";

describe("readAnswer", () => {
  const envelope = { ok: true, value: { users: 2, path: "/Users/é" } };
  it.each([
    ["the GTK window's object", envelope, envelope],
    ["the Mac window's JSON text", JSON.stringify(envelope), envelope],
    ["a failure as text", '{"ok":false,"error":"steam-running"}', { ok: false, error: "steam-running" }],
    ["a null value", '{"ok":true,"value":null}', { ok: true, value: null }],
    ["text that is not JSON", "{ok", { ok: false, error: "unreadable answer from the launcher" }],
    ["nothing", undefined, { ok: false, error: "no answer from the launcher" }],
    ["JSON without ok", '"hello"', { ok: false, error: "no answer from the launcher" }],
  ])("%s", (_name, raw, expected) => {
    expect(readAnswer(raw)).toEqual(expected);
  });
});

describe("rejectionText", () => {
  it("reads the Mac window's Error and the GTK window's string alike", () => {
    expect(rejectionText(new Error("the launcher is shutting down"))).toBe("the launcher is shutting down");
    expect(rejectionText("the launcher is shutting down")).toBe("the launcher is shutting down");
    expect(rejectionText(42)).toBe("no answer from the launcher");
  });
});
