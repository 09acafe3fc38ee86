// The frame every view shares: page state, navigation, settings bindings and their debounced
// save, the status refresh, feature hints and the re-render on a language change. Views register
// their renderers and entry actions here instead of being called by name, so that views built
// later plug in without touching this file.
import { invoke, setBeforeCommand } from "./api";
import { asCommandError, errorPart } from "./errors";
import { formatWhen } from "./format";
import type { View } from "./views/view";
import { applyTexts, langOf, setLanguage, t, type Values } from "./i18n";
import { Tracker } from "./tracker";
import type { Outcome } from "./rules";
import { WINDOW_SIZES } from "./settings-rules";
import { TEST_HOOKS } from "./test-hooks";
import type { Prereqs, ReportInfo, SettingsBag, Status, SteamStatus, UpdateInfo } from "./types";

export const page = {
  settings: {} as SettingsBag,
  status: null as Status | null,
  gameRunning: false,
  rebuildRunning: false,
  // The saves command running in another window (its name), as far as this page knows.
  savesOp: null as string | null,
  prereqs: null as Prereqs | null,
  reportLive: false,
  // The current debug session's report, as `report_info` and `report_capture` last said.
  report: null as ReportInfo | null,
  update: null as UpdateInfo | null,
  steam: null as SteamStatus | null,
  tracker: new Tracker(),
  outcome: "" as Outcome,
  lastTab: "install",
  // Milliseconds the last status render and the last view switch took (read by the browser tests).
  renderMs: 0,
  viewMs: 0,
};

export const VIEWS = ["home", "graphics", "performance", "game", "controls", "advanced"] as const;
export const TABS = ["install", "updates", "log", "diagnostics", "env"] as const;

export function $<T extends HTMLElement = HTMLElement>(id: string): T {
  return document.getElementById(id) as T;
}

// Creates an element whose text is set as text, never parsed as markup.
export function el<K extends keyof HTMLElementTagNameMap>(tag: K, cls = "", text = ""): HTMLElementTagNameMap[K] {
  const e = document.createElement(tag);
  if (cls) e.className = cls;
  if (text) e.textContent = text;
  return e;
}

// ---- Message lines -----------------------------------------------------------------------
// A line remembers what it says as keys and values where it can, so that a language switch
// says it again in the new language, and the state it speaks of (a topic with the state's
// signature at the time), so that it goes away once that state changes.

// One piece of a message: a text key with its values, or text from outside, shown as it is. A
// value may itself be a part (an error's reason inside a sentence), said in the language of the
// moment too.
// `time` (Unix seconds) makes the part a moment, written as a player names it in a sentence.
export type MsgPart = { key: string; values?: PartValues; detail?: string; time?: number } | string;
export type PartValues = Record<string, Values[string] | MsgPart>;
interface LineState {
  parts: MsgPart[];
  error: boolean;
  topic?: string;
  signature?: string;
}
const lines = new Map<string, LineState>();
const topics = new Map<string, () => string>();

// Names a state messages may belong to, with the function that sums it up in one text.
export function defineTopic(name: string, signature: () => string): void {
  topics.set(name, signature);
}

export function partText(p: MsgPart): string {
  if (typeof p === "string") return p;
  if (p.time !== undefined) return formatWhen(p.time);
  if (!p.values) return t(p.key);
  const values: Values = {};
  for (const [name, v] of Object.entries(p.values)) values[name] = v !== null && typeof v === "object" ? partText(v) : v;
  return t(p.key, values);
}

function drawLine(id: string): void {
  const m = document.getElementById(id);
  const line = lines.get(id);
  if (!m) return;
  m.textContent = line ? line.parts.map(partText).join("") : "";
  m.classList.toggle("msg-error", !!line?.error && m.textContent !== "");
  // An outside tool's own line, under the message in smaller type (see errors.ts), unless the
  // message already says it (an English page shows the back end's text, which holds it).
  const said = m.textContent;
  const details = (line?.parts ?? []).flatMap((p) =>
    typeof p === "object" && p.detail && !said.includes(p.detail) ? [p.detail] : [],
  );
  if (details.length) m.append(el("span", "msg-detail", details.join("\n")));
}

export interface MsgOptions {
  error?: boolean;
  // The state the message speaks of: it is cleared when that state changes.
  topic?: string;
}

// Sets a message line from parts (keys are translated now and again after a language switch).
export function say(id: string, parts: MsgPart | MsgPart[], options: MsgOptions = {}): void {
  const list = Array.isArray(parts) ? parts : [parts];
  const topic = options.topic;
  lines.set(id, { parts: list, error: !!options.error, topic, signature: topic ? topics.get(topic)?.() : undefined });
  drawLine(id);
}

// Sets a message line's text (outside text included: always as text).
export function setMsg(id: string, text: string, error = false): void {
  say(id, text, { error });
}

export function clearMsg(id: string): void {
  lines.delete(id);
  drawLine(id);
}

// Clears every line whose message belongs to a topic (all of them when no state changed is
// required) — called when the state it spoke of is over.
export function clearTopic(topic: string): void {
  for (const [id, line] of [...lines]) if (line.topic === topic) clearMsg(id);
}

// Clears the lines whose topic's state is no longer the one they spoke of.
function expireMessages(): void {
  for (const [id, line] of [...lines]) {
    if (!line.topic) continue;
    const now = topics.get(line.topic)?.();
    if (line.signature === undefined) line.signature = now;
    else if (now !== line.signature) clearMsg(id);
  }
}

function redrawMessages(): void {
  for (const id of lines.keys()) drawLine(id);
}

export function show(id: string, on: boolean): void {
  $(id).hidden = !on;
}

// Wires a button or link; a returned promise is not awaited.
export function click(id: string, fn: () => unknown): void {
  $(id).addEventListener("click", (e) => {
    e.preventDefault();
    void fn();
  });
}

// Shows a caught error on a message line, in the player's language (see errors.ts).
export function sayError(id: string, e: unknown, options: MsgOptions = { error: true }): void {
  say(id, errorPart(e), options);
}

export function logError(e: unknown): void {
  const message = e instanceof Error ? `${e.message}\n${e.stack ?? ""}` : asCommandError(e).text;
  invoke("frontend_log", { message }).catch(() => {});
}

// ---- Views and tabs ------------------------------------------------------------------------

const views = new Map<string, View>();
const tabs = new Map<string, View>();

export function defineView(name: (typeof VIEWS)[number], view: View): void {
  views.set(name, view);
}
export function defineTab(name: (typeof TABS)[number], view: View): void {
  tabs.set(name, view);
}

function guarded(fn: (() => void) | undefined): void {
  if (!fn) return;
  try {
    fn();
  } catch (e) {
    logError(e);
  }
}

function runAll(fns: Array<() => void> | undefined): void {
  for (const fn of fns ?? []) guarded(fn);
}

// Mounts every registered view and tab once, in registration order.
export function mountViews(): void {
  for (const v of [...views.values(), ...tabs.values()]) guarded(() => v.mount());
}

let currentView: string = "home";
let currentTab: string | null = null;

function visible(): View[] {
  const out: View[] = [];
  const v = views.get(currentView);
  if (v) out.push(v);
  if (currentView === "advanced" && currentTab) {
    const tab = tabs.get(currentTab);
    if (tab) out.push(tab);
  }
  return out;
}

// Renders what is on screen: the frame, the visible view and, in the advanced view, its tab.
// Hidden views are rendered when they are entered.
export function renderAll(): void {
  for (const v of visible()) guarded(() => v.render());
}

// Counts the view and tab switches, so a late automatic switch can see that the player has
// already gone somewhere else.
let switches = 0;
export function viewSwitches(): number {
  return switches;
}

export function showView(view: string, tab?: string): void {
  if (!(VIEWS as readonly string[]).includes(view)) return;
  switches++;
  const started = performance.now();
  const leaving = currentView !== view;
  if (leaving) {
    if (currentView === "advanced" && currentTab) guarded(tabs.get(currentTab)?.leave?.bind(tabs.get(currentTab)));
    const old = views.get(currentView);
    guarded(old?.leave?.bind(old));
    if (currentView === "advanced") currentTab = null;
  }
  currentView = view;
  for (const v of VIEWS) {
    $(`view-${v}`)?.classList.toggle("active", v === view);
    const nav = document.querySelector<HTMLElement>(`.nav[data-view="${v}"]`);
    nav?.classList.toggle("active", v === view);
    if (v === view) nav?.setAttribute("aria-current", "page");
    else nav?.removeAttribute("aria-current");
  }
  $("main").scrollTop = 0;
  const next = views.get(view);
  if (next) {
    guarded(() => next.render());
    guarded(next.enter?.bind(next));
  }
  if (view === "advanced") showTab(tab && (TABS as readonly string[]).includes(tab) ? tab : page.lastTab);
  // Script time of the switch (read by the browser tests).
  page.viewMs = performance.now() - started;
}

export function currentViewName(): string {
  return currentView;
}

export function currentTabName(): string | null {
  return currentTab;
}

export function showTab(tab: string): void {
  if (!(TABS as readonly string[]).includes(tab)) return;
  switches++;
  page.lastTab = tab;
  if (currentTab && currentTab !== tab) {
    const old = tabs.get(currentTab);
    guarded(old?.leave?.bind(old));
  }
  currentTab = tab;
  for (const x of TABS) {
    $(`tab-${x}`)?.classList.toggle("active", x === tab);
    const button = document.querySelector<HTMLElement>(`.tab[data-tab="${x}"]`);
    button?.classList.toggle("active", x === tab);
    button?.setAttribute("aria-selected", String(x === tab));
    button?.setAttribute("tabindex", x === tab ? "0" : "-1");
  }
  const next = tabs.get(tab);
  if (next) {
    guarded(() => next.render());
    guarded(next.enter?.bind(next));
  }
}

// The tab a key moves to in a tab list (arrows wrap around, Home and End go to the ends), or null
// for any other key.
export function tabAfterKey(list: readonly string[], current: string, key: string): string | null {
  const at = list.indexOf(current);
  if (at < 0) return null;
  switch (key) {
    case "ArrowRight":
      return list[(at + 1) % list.length];
    case "ArrowLeft":
      return list[(at - 1 + list.length) % list.length];
    case "Home":
      return list[0];
    case "End":
      return list[list.length - 1];
    default:
      return null;
  }
}

// "view" or "view:tab", as carried by data-go and by the start view.
export function go(target: string): void {
  const [view, tab] = target.split(":");
  showView(view, tab);
}

// ---- Settings bindings -------------------------------------------------------------------

const refreshers: Array<() => void> = [];
const dependencyRules: Array<() => void> = [];
const NUMERIC_CHOICES = new Set(["aniso", "frameClockUs", "shaderAsyncJobs", "shaderSyncHit", "drainSpikeMs"]);
const STATUS_KEYS = new Set(["gameIcon", "playDir", "portDir", "discPath"]);
const formatters = new Map<string, (v: number) => string>();

export function onDependencies(fn: () => void): void {
  dependencyRules.push(fn);
}
export function setFormatter(name: string, fn: (v: number) => string): void {
  formatters.set(name, fn);
}

export function refreshControls(): void {
  runAll(refreshers);
  runAll(dependencyRules);
}

// Binds every control under root that names a setting with data-bind. The kind follows the
// element: check box, range (with an output "<id>-out"), select, or text field.
export function bindAll(root: ParentNode = document): void {
  for (const ctl of root.querySelectorAll<HTMLElement>("[data-bind]")) {
    if (ctl.dataset.bound) continue;
    ctl.dataset.bound = "1";
    const key = ctl.dataset.bind!;
    const after = STATUS_KEYS.has(key) ? () => void refreshStatus() : undefined;
    if (ctl instanceof HTMLInputElement && ctl.type === "checkbox") {
      refreshers.push(() => (ctl.checked = page.settings[key] === true));
      ctl.addEventListener("change", () => {
        page.settings[key] = ctl.checked;
        refreshControls();
        scheduleSave(after);
      });
    } else if (ctl instanceof HTMLInputElement && ctl.type === "range") {
      const out = () => $(`${ctl.id}-out`);
      const fmt = () => formatters.get(ctl.dataset.format ?? "") ?? ((v: number) => String(v));
      refreshers.push(() => {
        ctl.value = String(page.settings[key] ?? 0);
        const o = out();
        if (o) o.textContent = fmt()(Number(page.settings[key] ?? 0));
      });
      ctl.addEventListener("input", () => {
        page.settings[key] = Number(ctl.value);
        const o = out();
        if (o) o.textContent = fmt()(Number(ctl.value));
        runAll(dependencyRules);
        scheduleSave(after);
      });
    } else if (ctl instanceof HTMLSelectElement) {
      refreshers.push(() => {
        const v = String(page.settings[key] ?? "");
        // A value no option has shows the first option, and stays as it is until changed.
        ctl.value = v;
        if (ctl.selectedIndex < 0 && ctl.options.length) ctl.selectedIndex = 0;
      });
      ctl.addEventListener("change", () => {
        page.settings[key] = NUMERIC_CHOICES.has(key) ? Number(ctl.value) : ctl.value;
        refreshControls();
        scheduleSave(after);
      });
    } else if (ctl instanceof HTMLInputElement || ctl instanceof HTMLTextAreaElement) {
      refreshers.push(() => {
        if (document.activeElement !== ctl) ctl.value = String(page.settings[key] ?? "");
      });
      ctl.addEventListener("change", () => {
        page.settings[key] = ctl.value.trim();
        scheduleSave(after);
      });
    }
  }
  refreshControls();
}

// The window-size lists: the default entry and the usual sizes, "1600x900" shown "1600 × 900".
export function buildOptionLists(): void {
  for (const sel of document.querySelectorAll<HTMLSelectElement>("select.size-select")) {
    sel.replaceChildren();
    sel.append(new Option(t("settings.windowSizeDefault"), ""));
    for (const size of WINDOW_SIZES)
      sel.append(new Option(size.replace("x", " × "), size));
  }
}

// ---- Saving ------------------------------------------------------------------------------

// The page holds the live settings and writes them 250 ms after the last change. A command that
// reads them waits for a pending write first (api.ts asks `flushSettings`), so it never acts on a
// file older than the player's last change. A write that fails is shown with its reason and tried
// again with the next change, or before the next command.
let saveTimer: number | undefined;
let saveContinuation: (() => void) | undefined;
let savedTimer: number | undefined;
// Changes not yet written.
let dirty = false;
// The write on its way, if any: writes go one at a time.
let writing: Promise<boolean> | null = null;
const afterSave: Array<() => void> = [];

export function onAfterSave(fn: () => void): void {
  afterSave.push(fn);
}

export function scheduleSave(then?: () => void): void {
  dirty = true;
  clearTimeout(saveTimer);
  saveContinuation = then;
  saveTimer = window.setTimeout(() => void saveNow(), 250);
}

export function cancelPendingSave(): void {
  clearTimeout(saveTimer);
  saveTimer = undefined;
}

// Writes the settings now if they changed since the last write; true once they are written.
// The continuation of the change that asked for the write runs after it, and is not waited for.
export async function saveNow(): Promise<boolean> {
  cancelPendingSave();
  const then = saveContinuation;
  saveContinuation = undefined;
  const ok = await writeSettings();
  if (!ok) return false;
  savedIndicator();
  runAll(afterSave);
  if (then) then();
  return true;
}

async function writeSettings(): Promise<boolean> {
  while (writing) await writing;
  if (!dirty) return true;
  dirty = false;
  const write = invoke("save_settings", { settings: page.settings }).then(
    () => {
      saveFailed = false;
      clearMsg("save-msg");
      renderSaveState();
      return true;
    },
    (e: unknown) => {
      dirty = true;
      saveFailed = true;
      say("save-msg", { key: "settings.saveFailed", values: { e: errorPart(e) } }, { error: true });
      renderSaveState();
      return false;
    },
  );
  writing = write;
  try {
    return await write;
  } finally {
    writing = null;
  }
}

// The chip under the navigation: "saved automatically", or "not saved" while the last write failed.
let saveFailed = false;
function renderSaveState(): void {
  const state = $("save-state");
  state.classList.toggle("failed", saveFailed);
  if (!state.classList.contains("saving")) state.querySelector(".save-text")!.textContent = t(saveFailed ? "settings.notSaved" : "ui.autosave");
}

// The write a command must wait for: the pending one, the one failed before (tried again) or the
// one on its way; null when the file holds the player's last change.
function flushSettings(): Promise<unknown> | null {
  if (dirty || saveTimer !== undefined) return saveNow();
  return writing;
}
setBeforeCommand(flushSettings);

export function savedIndicator(): void {
  const state = $("save-state");
  state.classList.add("saving");
  state.querySelector(".save-text")!.textContent = t("settings.saved");
  for (const chip of document.querySelectorAll(".autosave-chip")) chip.classList.add("flash");
  clearTimeout(savedTimer);
  savedTimer = window.setTimeout(() => {
    state.classList.remove("saving");
    renderSaveState();
    for (const chip of document.querySelectorAll(".autosave-chip")) chip.classList.remove("flash");
  }, 1200);
}

// ---- Language ----------------------------------------------------------------------------

const languageHooks: Array<() => void> = [];
export function onLanguage(fn: () => void): void {
  languageHooks.push(fn);
}

export function applyLanguage(): void {
  setLanguage(langOf(page.settings.uiLang));
  ($("ui-lang") as HTMLSelectElement).value = langOf(page.settings.uiLang);
  applyTexts();
  buildOptionLists();
  runAll(languageHooks);
  renderSaveState();
  redrawMessages();
  refreshControls();
  renderAll();
}

// ---- Status ------------------------------------------------------------------------------

let statusSeq = 0;
const statusHooks: Array<() => void> = [];
export function onStatus(fn: () => void): void {
  statusHooks.push(fn);
}
const doubtHooks: Array<() => void> = [];
// Runs when a status says a job runs that the page does not know of, or that the job the page
// follows no longer runs: the page then reads the jobs again (jobs.ts).
export function onStatusDoubt(fn: () => void): void {
  doubtHooks.push(fn);
}

// Only the answer of the newest request is used: an older one arriving late is dropped.
// `asked` is an answer already on its way (the start-up asks for the first status early).
// `jobsKnown`: the jobs were read together with this status and have set the job flag already.
export async function refreshStatus(asked?: Promise<Status>, jobsKnown = false): Promise<void> {
  const seq = ++statusSeq;
  let status: Status;
  try {
    status = await (asked ?? invoke("get_status", { pictures: "address" }));
  } catch {
    return; // the previous status stays
  }
  if (seq !== statusSeq) return;
  const started = performance.now();
  page.status = status;
  page.gameRunning = status.gameRunning;
  // The job flag follows the jobs as read with the status, and the job events; a status that
  // disagrees with it sends the page to read the jobs again rather than to guess.
  const doubt = !jobsKnown && status.rebuildRunning !== page.rebuildRunning;
  $("app-version").textContent = `v${status.version}`;
  document.body.classList.toggle("os-windows", status.os === "windows");
  renderAll();
  renderFeatureHints();
  page.renderMs = performance.now() - started;
  if (TEST_HOOKS) document.body.dataset.renderMs = page.renderMs.toFixed(1);
  expireMessages();
  runAll(statusHooks);
  if (doubt) runAll(doubtHooks);
}

// Sections that need a newer game build say so, right under their heading.
export function renderFeatureHints(): void {
  const st = page.status;
  for (const node of document.querySelectorAll<HTMLElement>("[data-feature]")) {
    const missing = !!st?.builds && !st.features.includes(node.dataset.feature!);
    let hint = node.querySelector<HTMLElement>(":scope > .needs-rebuild, :scope .opt-text > .needs-rebuild");
    if (!missing) {
      if (hint) hint.hidden = true;
      continue;
    }
    if (!hint) {
      hint = el("p", "hint hint-warn needs-rebuild");
      const head = node.querySelector(":scope > h2, :scope > .section-head");
      if (head) head.after(hint);
      else (node.querySelector(".opt-text") ?? node).append(hint);
    }
    hint.textContent = t("feature.rebuild");
    hint.hidden = false;
  }
}
