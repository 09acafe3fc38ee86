import { afterEach, describe, expect, it } from "vitest";
import { langOf, setLanguage, t } from "./index";

afterEach(() => setLanguage("pt-BR"));

describe("language choice", () => {
  it.each([
    ["en", "en"],
    ["pt-BR", "pt-BR"],
    ["fr", "pt-BR"],
    ["", "pt-BR"],
    [undefined, "pt-BR"],
    ["EN", "pt-BR"],
  ])("uiLang %j gives %s", (value, lang) => {
    expect(langOf(value)).toBe(lang);
  });
});

describe("translate", () => {
  it("uses the current language, falls back to English, then to the key", () => {
    setLanguage("pt-BR");
    expect(t("home.play")).toBe("Jogar");
    expect(t("prereq.name.xcode-clt")).toBe("Xcode Command Line Tools");
    expect(t("no.such.key")).toBe("no.such.key");
    setLanguage("en");
    expect(t("home.play")).toBe("Play");
  });

  it("fills placeholders, leaves nothing for a missing value and keeps values as plain text", () => {
    setLanguage("en");
    expect(t("home.exited", { code: 0 })).toBe("The game closed (code 0).");
    expect(t("block.buildsText", { dir: "/p" })).toBe("Missing in /p: .");
    expect(t("disc.mounted", { dir: "{dir} $& <b>" })).toBe("Mounted at {dir} $& <b>.");
    expect(t("inst.stepN", { i: 3, n: 9, extra: "x" })).toBe("step 3 of 9");
  });
});
