// Remembered file paths that may no longer name a file (a hand-edited launcher.json, a file
// deleted or moved since it was chosen). The settings views ask the back end what each path
// names and put a short warning mark beside the ones that name no file; the value itself stays
// as it is until the player changes it.
import { optional } from "./api";
import { t } from "./i18n";
import type { PathKind } from "./types";

// Answers by path; a path not asked yet (or whose question failed) has no mark.
const kinds = new Map<string, PathKind>();

// Asks about the non-empty paths; resolves once the answers are in (a failure leaves them
// unknown, so no mark is shown rather than a wrong one).
export async function checkPaths(paths: unknown[]): Promise<void> {
  const asked = [...new Set(paths.map((p) => (typeof p === "string" ? p.trim() : "")).filter((p) => p))];
  if (!asked.length) return;
  const answer = await optional("path_kinds", { paths: asked });
  if (!answer) return;
  asked.forEach((p, i) => kinds.set(p, answer[i]));
}

// What the mark says about a path of that kind (text keys), or null when the path is usable. A
// field that takes a PNG picture (`png`) also marks a file that is not one, as read by the back
// end from the file's first bytes.
export function pathProblem(kind: PathKind | undefined, png = false): { text: string; hint: string } | null {
  if (kind === "missing") return { text: "path.missing", hint: "path.missingHint" };
  if (kind === "folder" || kind === "other") return { text: "path.notFile", hint: "path.notFileHint" };
  if (png && kind === "file") return { text: "path.notPng", hint: "path.notPngHint" };
  return null;
}

// Shows on `mark` what is wrong with `path`, or hides it. Only what changed is written, so a
// render that finds everything as it was leaves the page alone.
export function renderPathMark(mark: HTMLElement, path: unknown, options: { png?: boolean } = {}): void {
  const kind = typeof path === "string" && path.trim() ? kinds.get(path.trim()) : undefined;
  const problem = pathProblem(kind, options.png);
  const bad = problem !== null;
  const text = problem ? t(problem.text) : "";
  const hint = problem ? t(problem.hint) : "";
  if (mark.hidden !== !bad) mark.hidden = !bad;
  if (mark.textContent !== text) mark.textContent = text;
  if (mark.title !== hint) mark.title = hint;
  if (mark.dataset.kind !== (kind ?? "")) mark.dataset.kind = kind ?? "";
}
