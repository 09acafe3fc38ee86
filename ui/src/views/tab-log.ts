// The game log tab: the end of the current game log (at most 512 KiB read, 4000 lines shown),
// coloured, filtered, followed every two seconds while the tab is open and Follow is ticked.
import { invoke } from "../api";
import { lineKind, visibleLines } from "../advanced-logic";
import { formatSize, formatTime, shortenPath } from "../format";
import { onGameChange } from "../play";
import { copyText, logPath, reveal } from "../host";
import { t } from "../i18n";
import { $, click, currentTabName, currentViewName, defineTab, el, type MsgPart, sayError, say } from "../frame";
import type { GameLog } from "../types";
import { exposeForTests } from "../test-hooks";

const MAX_BYTES = 524288;
const FOLLOW_MS = 2000;

const state = {
  log: null as GameLog | null,
  key: "",
  timer: undefined as number | undefined,
  shown: [] as string[],
  loading: false,
  // Script time of the last render, in milliseconds (read by the browser tests).
  renderMs: 0,
  renders: 0,
};

exposeForTests("__gameLog", state);

function onScreen(): boolean {
  return currentViewName() === "advanced" && currentTabName() === "log";
}

function following(): boolean {
  return onScreen() && $<HTMLInputElement>("glog-follow").checked;
}

function stopFollowing(): void {
  clearInterval(state.timer);
  state.timer = undefined;
}

function updateTimer(): void {
  if (following() && state.timer === undefined) state.timer = window.setInterval(() => void reload(), FOLLOW_MS);
  else if (!following() && state.timer !== undefined) stopFollowing();
}

async function reload(force = false): Promise<void> {
  if (state.loading) return;
  state.loading = true;
  if (force) state.key = "";
  try {
    const log = await invoke("read_game_log", { maxBytes: MAX_BYTES });
    state.log = log;
    const key = `${log.path}\n${log.size}\n${log.modified}`;
    if (key !== state.key) {
      state.key = key;
      render();
    }
  } catch (e) {
    state.log = null;
    state.key = "";
    $("glog-view").replaceChildren();
    sayError("glog-state", e, {});
  } finally {
    state.loading = false;
  }
  updateTimer();
}

// Coloured lines become spans; runs of plain lines stay one text node each. The lines go in
// blocks of CHUNK lines that the browser lays out only when they come into sight, so a view of
// thousands of lines costs little more than the screenful shown.
const CHUNK = 100;

function draw(box: HTMLElement, lines: readonly string[]): void {
  const frag = document.createDocumentFragment();
  for (let at = 0; at < lines.length; at += CHUNK) {
    const chunk = el("div", "chunk");
    let plain: string[] = [];
    const flush = () => {
      if (plain.length) chunk.append(plain.join("\n") + "\n");
      plain = [];
    };
    for (const line of lines.slice(at, at + CHUNK)) {
      const kind = lineKind(line);
      if (!kind) {
        plain.push(line);
        continue;
      }
      flush();
      chunk.append(el("span", kind === "err" ? "l-err" : "l-warn", line + "\n"));
    }
    flush();
    frag.append(chunk);
  }
  box.replaceChildren(frag);
}

function render(): void {
  const started = performance.now();
  $("glog-filter").setAttribute("aria-label", t("log.filter"));
  const log = state.log;
  const box = $("glog-view");
  $("glog-path").textContent = log ? shortenPath(log.path) : "";
  $("glog-path").title = log?.path ?? "";
  if (!log || !log.exists) {
    box.replaceChildren();
    state.shown = [];
    if (log) say("glog-state", { key: "log.empty" });
    return;
  }
  const filter = $<HTMLInputElement>("glog-filter").value;
  const errorsOnly = $<HTMLInputElement>("glog-errors").checked;
  const lines = visibleLines(log.text, filter, errorsOnly);
  const first = !box.firstChild;
  const atEnd = first || box.scrollHeight - box.scrollTop - box.clientHeight < 30;
  draw(box, lines);
  state.shown = lines;
  if (atEnd) box.scrollTop = box.scrollHeight;
  const meta: MsgPart[] = [{ key: "log.meta", values: { n: lines.length, size: formatSize(log.size), date: formatTime(log.modified) || "?" } }];
  if (log.truncated) meta.push(" ", { key: "log.truncated", values: { size: formatSize(MAX_BYTES) } });
  say("glog-state", meta);
  state.renderMs = performance.now() - started;
  state.renders++;
}

function mount(): void {
  click("glog-refresh", () => reload(true));
  $("glog-follow").addEventListener("change", updateTimer);
  $("glog-filter").addEventListener("input", render);
  $("glog-errors").addEventListener("change", render);
  click("glog-copy", () => copyText(state.shown.join("\n")));
  click("glog-open", () => reveal(state.log?.path, "glog-state"));
  click("glog-sessions", async () => reveal(await logPath("sessions"), "glog-state"));
  onGameChange(() => {
    if (onScreen()) void reload();
  });
}

defineTab("log", {
  mount,
  render,
  enter: () => void reload(),
  // Called while the tab is still the current one, so the timer is stopped outright.
  leave: stopFollowing,
});
