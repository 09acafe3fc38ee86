// Both text tables, and every key the page names literally (in index.html and in the sources)
// against them.
/// <reference types="vite/client" />
import { describe, expect, it } from "vitest";
import page from "../../index.html?raw";
import { ERROR_CODES } from "../api";
import { en, englishOnly } from "./en";
import { ptBR } from "./pt-BR";

// The list of keys is the English table's type; the Portuguese table's type requires the same keys
// (the type check fails on a missing or extra one). These checks cover what types cannot.
const KEYS = Object.keys(en);
const ENGLISH_ONLY: readonly string[] = englishOnly;
const english: Record<string, string> = en;
const portuguese: Record<string, string> = ptBR;
const CODE_KEYS: ReadonlySet<string> = new Set(ERROR_CODES.map((code) => `err.${code}`));

describe("the text tables", () => {
  it("hold the same keys in both languages, but for the English-only ones", () => {
    expect(Object.keys(ptBR).sort()).toEqual(KEYS.filter((k) => !ENGLISH_ONLY.includes(k)).sort());
    for (const key of ENGLISH_ONLY) expect(english[key], key).toBeDefined();
  });

  it("have no empty text, and the same placeholders in both languages", () => {
    const names = (s: string) => [...s.matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort();
    for (const key of KEYS) {
      expect(english[key].trim(), key).not.toBe("");
      if (key in portuguese) {
        expect(portuguese[key].trim(), key).not.toBe("");
        // An English page shows an error's own text; the Portuguese one fills in its details.
        if (!CODE_KEYS.has(key)) expect(names(portuguese[key]), key).toEqual(names(english[key]));
      }
    }
  });

  it("have every key the page names literally", () => {
    const named = new Set<string>();
    const add = (text: string, pattern: RegExp) => {
      for (const m of text.matchAll(pattern)) named.add(m[1]);
    };
    add(page, /data-i18n(?:-placeholder|-title)?="([^"]+)"/g);
    const sources = import.meta.glob<string>(["../**/*.ts", "!../**/*.test.ts"], {
      query: "?raw",
      import: "default",
      eager: true,
    });
    for (const text of Object.values(sources)) {
      add(text, /\bt\("([a-zA-Z]+\.[\w.-]+)"/g);
      add(text, /\bkey: "([a-zA-Z]+\.[\w.-]+)"/g);
    }
    expect(named.size).toBeGreaterThan(400);
    expect([...named].filter((k) => !(k in english))).toEqual([]);
  });

  it("word every error code in both languages", () => {
    const missing = ERROR_CODES.flatMap((code) =>
      [english, portuguese].filter((table) => !table[`err.${code}`]).map((table) => `${table === english ? "en" : "pt-BR"}: err.${code}`),
    );
    expect(missing).toEqual([]);
    // In English, the back end's words as they stand.
    expect(ERROR_CODES.filter((code) => english[`err.${code}`] !== "{text}")).toEqual([]);
  });
});
