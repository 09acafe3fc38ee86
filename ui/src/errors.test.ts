import { describe, expect, it } from "vitest";
import { EVENT_GUARDS, type EventName, lineNumber } from "./api";
import { describeError, errorCode } from "./errors";
import { setLanguage, t } from "./i18n";
import { CommandError, failureOf } from "./native-answer";

describe("a failed command's envelope", () => {
  it.each([
    ["a coded failure with details", { ok: false, error: "/d/x.iso: no such file", code: "image-missing", details: { path: "/d/x.iso" } },
      ["image-missing", "/d/x.iso: no such file", { path: "/d/x.iso" }]],
    ["a back end without codes", { ok: false, error: "no-disc" }, ["failed", "no-disc", {}]],
    ["details that are not text are left out", { ok: false, error: "e", code: "file", details: { path: "/p", reason: 5 } as never },
      ["file", "e", { path: "/p" }]],
    ["no text at all", { ok: false, code: "" }, ["failed", "no answer from the launcher", {}]],
  ])("%s", (_name, envelope, [code, text, details]) => {
    const e = failureOf(envelope);
    expect(e).toBeInstanceOf(CommandError);
    expect([e.code, e.text, e.details]).toEqual([code, text, details]);
  });
});

describe("an error as the player reads it", () => {
  const cases: Array<[string, unknown, string, string]> = [
    ["a coded error: the back end's words in English, the page's by code in Portuguese",
      new CommandError("image-missing", "/d/x.iso: no such file", { path: "/d/x.iso" }),
      "/d/x.iso: no such file",
      "A imagem de disco /d/x.iso não está mais lá (foi movida ou apagada). Escolha-a de novo."],
    ["every detail is filled in", new CommandError("not-our-disc", "That disc is BLES01234…", { path: "/d/y.iso", id: "BLES01234" }),
      "That disc is BLES01234…",
      "/d/y.iso não é o disco americano de Torvane 2, BTUS40417 (o ID dele é “BLES01234”): outras regiões ainda não funcionam."],
    ["a refusal that is a short word is the page's text in both", new CommandError("game-running", "game-running"),
      "The game is running: close it first.", "O jogo está rodando: feche-o primeiro."],
    ["a sentence with the same code is the back end's in English",
      new CommandError("game-running", "the game is running: close it before changing saves"),
      "the game is running: close it before changing saves", "O jogo está rodando: feche-o primeiro."],
    ["the words clt and rpcs3", new CommandError("needs-rpcs3", "rpcs3"),
      "Decrypting the game needs RPCS3: install it in Applications (rpcs3.net).",
      "Descriptografar o jogo precisa do RPCS3: instale-o em Aplicativos (rpcs3.net)."],
    ["failed shows the back end's text", new CommandError("failed", "git: exit 128"), "git: exit 128", "git: exit 128"],
    ["a script error shows its message", new TypeError("x is undefined"), "x is undefined", "x is undefined"],
    ["a plain text shows itself", "HTTP 500", "HTTP 500", "HTTP 500"],
  ];
  it.each(cases)("%s, in either language", (_name, error, english, portuguese) => {
    const part = describeError(error);
    const shown = () => (typeof part === "string" ? part : t(part.key, part.values));
    setLanguage("en");
    expect(shown()).toBe(english);
    setLanguage("pt-BR");
    expect(shown()).toBe(portuguese);
  });

  // A tool's own line (hdiutil's, curl's) is kept, but as the detail under the player's words,
  // never inside them; other codes keep their details in the sentence and have none below.
  it.each([
    ["image-unreadable", { path: "/d/x.iso", detail: "hdiutil: attach failed - image not recognized" }, "hdiutil: attach failed - image not recognized"],
    ["mount-failed", { detail: "hdiutil: attach failed - Resource busy" }, "hdiutil: attach failed - Resource busy"],
    ["tool-failed", { tool: "git", detail: "exit 128" }, undefined],
    ["image-missing", { path: "/d/x.iso" }, undefined],
  ])("%s: the detail below is %s", (code, details, below) => {
    const part = describeError(new CommandError(code, "the English text", details));
    expect(typeof part).toBe("object");
    if (typeof part === "string") return;
    expect(part.detail).toBe(below);
    for (const lang of ["en", "pt-BR"] as const) {
      setLanguage(lang);
      const words = t(part.key, part.values);
      expect(words).not.toMatch(/\{\w+\}/);
      if (below) expect(words).not.toContain(below);
    }
  });

  it("shows an unknown code's own text and says which code it was", () => {
    const heard: string[] = [];
    const part = describeError(new CommandError("disc-on-fire", "the disc is on fire"), (code) => heard.push(code));
    expect(part).toBe("the disc is on fire");
    expect(heard).toEqual(["disc-on-fire"]);
    expect(errorCode(new Error("x"))).toBe("failed");
  });
});

describe("event payloads", () => {
  const cases: Array<[EventName, unknown, boolean]> = [
    ["game-exit", 0, true],
    ["game-exit", "0", false],
    ["game-exit", null, false],
    ["report-changed", -9, true],
    ["setup-exit", 1, true],
    ["rebuild-exit", {}, false],
    ["setup-line", "[2/9] cc", true],
    ["rebuild-line", "", true],
    ["rebuild-line", { job: 3, seq: 7, line: "[2/9] cc" }, false],
    ["setup-line", 7, false],
    ["saves-exit", "saves_restore", true],
    ["saves-exit", 1, false],
    ["lines-missed", { event: "rebuild-line", missed: 120 }, true],
    ["lines-missed", { event: "rebuild-line", missed: -1 }, false],
    ["lines-missed", { missed: 3 }, false],
  ];
  it.each(cases)("%s with %j is taken: %s", (name, payload, taken) => {
    expect(EVENT_GUARDS[name](payload)).toBe(taken);
  });
  it.each([
    ["3.7", { job: 3, seq: 7 }],
    ["12.100000", { job: 12, seq: 100000 }],
    [undefined, null],
    ["3", null],
    ["3.7.1", null],
    ["-3.7", null],
    ["x.7", null],
  ])("a line numbered %j stands at %j", (id, at) => {
    expect(lineNumber(id)).toEqual(at);
  });
});
