// The game log tab: the end of the current game log (at most 512 KiB kept, 4000 lines shown),
// coloured, filtered, followed every two seconds while the tab is open and Follow is ticked. A
// follow reads only what the log gained since the last read and appends it.
import { invoke } from "../api";
import { lineKind, visibleLines } from "../advanced-logic";
import { formatSize, formatTime, shortenPath } from "../format";
import { onGameChange } from "../play";
import { copyText, logPath, reveal } from "../host";
import { t } from "../i18n";
import { $, click, currentTabName, currentViewName, defineTab, el, type MsgPart, page, sayError, say } from "../frame";
import { endText, formatPlayed, formatWhen, loadHistory, playHistory } from "../playtime";
import type { GameLog } from "../types";
import { exposeForTests } from "../test-hooks";

const MAX_BYTES = 524288;
const FOLLOW_MS = 2000;

const state = {
  log: null as GameLog | null,
  // The whole lines read so far (at most about MAX_BYTES), the file's offset after them, and
  // whether older lines were left out.
  text: "",
  next: 0,
  cut: false,
  key: "",
  timer: undefined as number | undefined,
  shown: [] as string[],
  loading: false,
  // A forced read asked for while another read was under way: the next read is a whole one.
  forceNext: false,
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
  if (state.loading) {
    state.forceNext ||= force;
    return;
  }
  force ||= state.forceNext;
  state.forceNext = false;
  state.loading = true;
  // A forced read, another log or no log yet reads the tail again; otherwise only what is new.
  const same = !force && !!state.log?.exists;
  const asked = same ? state.next : 0;
  if (force) state.key = "";
  try {
    const log = await invoke("read_game_log", { maxBytes: MAX_BYTES, offset: asked });
    const appended = same && log.path === state.log?.path && log.start === asked;
    state.log = log;
    if (appended) state.text = keepTail(state.text + log.text);
    else {
      state.text = log.text;
      state.cut = log.truncated;
    }
    state.next = log.next;
    const key = `${log.path}\n${log.size}\n${log.modified}`;
    if (key !== state.key || (appended && log.text)) {
      state.key = key;
      render();
    }
  } catch (e) {
    state.log = null;
    state.text = "";
    state.next = 0;
    state.key = "";
    $("glog-view").replaceChildren();
    sayError("glog-state", e);
  } finally {
    state.loading = false;
  }
  updateTimer();
}

// The newest lines within MAX_BYTES characters, starting with a whole line.
function keepTail(text: string): string {
  if (text.length <= MAX_BYTES) return text;
  state.cut = true;
  const from = text.indexOf("\n", text.length - MAX_BYTES);
  return from < 0 ? text.slice(text.length - MAX_BYTES) : text.slice(from + 1);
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
  const lines = visibleLines(state.text, filter, errorsOnly);
  const first = !box.firstChild;
  const atEnd = first || box.scrollHeight - box.scrollTop - box.clientHeight < 30;
  draw(box, lines);
  state.shown = lines;
  if (atEnd) box.scrollTop = box.scrollHeight;
  const meta: MsgPart[] = [{ key: "log.meta", values: { n: lines.length, size: formatSize(log.size), date: formatTime(log.modified) || "?" } }];
  if (state.cut) meta.push(" ", { key: "log.truncated", values: { size: formatSize(MAX_BYTES) } });
  say("glog-state", meta);
  state.renderMs = performance.now() - started;
  state.renders++;
}

// The recent sessions: when each started, how long it lasted, how it ended, its log.
function renderSessions(): void {
  const h = playHistory();
  const list = $("plays-list");
  const items: HTMLElement[] = [];
  for (const s of h?.recent ?? []) {
    const li = el("li", "play-row");
    li.append(el("span", "play-when", formatWhen(s.start)), el("span", "play-len", formatPlayed(s.seconds)));
    const end = endText(s);
    li.append(el("span", `pill ${end.bad ? "bad" : s.end === "lost" ? "warn" : "muted-pill"}`, end.text));
    const tags = [s.kind === "online" ? t("playtime.online") : "", s.debug ? t("playtime.debug") : ""].filter(Boolean);
    if (tags.length) li.append(el("span", "play-tags muted", tags.join(" · ")));
    if (s.log) {
      const open = el("button", "btn link", t("playtime.openLog"));
      open.title = s.log;
      open.addEventListener("click", () => void reveal(s.log, "glog-state"));
      li.append(open);
    } else li.append(el("span", "muted play-nolog", t("playtime.logGone")));
    items.push(li);
  }
  list.replaceChildren(...items);
  const parts: string[] = [];
  if (h && h.sessions > 0) parts.push(t("playtime.summary", { n: h.sessions, time: formatPlayed(h.totalSeconds) }));
  else if (h) parts.push(t("playtime.none"));
  if (page.settings.trackPlaytime === false) parts.push(t("playtime.offNote"));
  $("plays-summary").textContent = parts.join(" ");
}

function mount(): void {
  click("glog-refresh", () => reload(true));
  $("glog-follow").addEventListener("change", updateTimer);
  $("glog-filter").addEventListener("input", render);
  $("glog-errors").addEventListener("change", render);
  click("glog-copy", () => copyText(state.shown.join("\n")));
  click("glog-open", () => reveal(state.log?.path, "glog-state"));
  click("glog-sessions", async () => reveal(await logPath("sessions"), "glog-state"));
  // A game start puts a new log in place of the old one: read it from its start.
  onGameChange(() => {
    if (onScreen()) void reload(true);
  });
}

defineTab("log", {
  mount,
  render: () => {
    render();
    renderSessions();
  },
  enter: () => {
    void reload();
    void loadHistory();
  },
  // Called while the tab is still the current one, so the timer is stopped outright.
  leave: stopFollowing,
});
