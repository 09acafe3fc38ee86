import { describe, expect, it } from "vitest";
import { formatDuration, formatSize, formatTime, shortenPath } from "./format";
import { setLanguage } from "./i18n";

describe("formatSize", () => {
  it.each([
    [0, "0 B"],
    [512, "512 B"],
    [1023, "1023 B"],
    [1024, "1.0 KB"],
    [1536 * 1024, "1.5 MB"],
    [12 * 1024 * 1024, "12 MB"],
    [9.96 * 1024 ** 3, "10.0 GB"],
    [3 * 1024 ** 4, "3072 GB"],
  ])("%d bytes is %s", (bytes, text) => {
    expect(formatSize(bytes)).toBe(text);
  });
});

describe("formatDuration", () => {
  it.each([
    [3723, "1:02:03"],
    [125, "2:05"],
    [59.6, "1:00"],
    [0, "0:00"],
    [null, "-"],
    [undefined, "-"],
  ])("%j seconds is %s", (secs, text) => {
    expect(formatDuration(secs)).toBe(text);
  });
});

describe("shortenPath", () => {
  it.each([
    ["/Users/ana/Library/x", "~/Library/x"],
    ["/Users/ana", "~"],
    ["/Users", "/Users"],
    ["/Volumes/Users/ana", "/Volumes/Users/ana"],
    ["/Users/ana.b/Documents", "~/Documents"],
    ["", ""],
  ])("%s is shown as %s", (path, text) => {
    expect(shortenPath(path)).toBe(text);
  });
});

describe("formatTime", () => {
  it.each([
    ["en", "en-US"],
    ["pt-BR", "pt-BR"],
  ] as const)("in %s reads as toLocaleString does", (lang, loc) => {
    setLanguage(lang);
    for (const secs of [1, 1700000000, 1765740000])
      expect(formatTime(secs)).toBe(new Date(secs * 1000).toLocaleString(loc));
    expect(formatTime(0)).toBe("");
  });
});
