// Translation: the current language, key lookup with the English fall-back, placeholders, and
// applying the texts to the elements that name a key.
import { en } from "./en";
import { ptBR } from "./pt-BR";

export type Lang = "en" | "pt-BR";

// Looked up by any text: keys are also built at run time (`st.${state}`), and an unknown one shows
// itself.
const english: Record<string, string | undefined> = en;
const pt: Record<string, string | undefined> = ptBR;

let lang: Lang = "pt-BR";

// "en" selects English; anything else (the default "pt-BR", an empty or unknown value) Portuguese.
export function langOf(uiLang: unknown): Lang {
  return uiLang === "en" ? "en" : "pt-BR";
}

export function setLanguage(l: Lang): void {
  lang = l;
  if (typeof document !== "undefined") document.documentElement.lang = l;
}

export function language(): Lang {
  return lang;
}

export type Values = Record<string, string | number | null | undefined>;

// The text of a key in the current language, else English, else the key itself, with every
// {name} replaced by its value (nothing when no value is given).
export function t(key: string, values: Values = {}): string {
  const text = (lang === "pt-BR" ? pt[key] : undefined) ?? english[key] ?? key;
  return text.replace(/\{(\w+)\}/g, (_, name: string) => {
    const v = values[name];
    return v === undefined || v === null ? "" : String(v);
  });
}

// The locale dates and numbers are shown in.
export function locale(): string {
  return lang === "en" ? "en-US" : "pt-BR";
}

export function applyTexts(root: ParentNode = document): void {
  for (const el of root.querySelectorAll<HTMLElement>("[data-i18n]")) el.textContent = t(el.dataset.i18n!);
  for (const el of root.querySelectorAll<HTMLInputElement>("[data-i18n-placeholder]"))
    el.placeholder = t(el.dataset.i18nPlaceholder!);
  for (const el of root.querySelectorAll<HTMLElement>("[data-i18n-title]")) el.title = t(el.dataset.i18nTitle!);
}
