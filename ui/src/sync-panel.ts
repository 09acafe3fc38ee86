// Saves on every Mac: the saves panel's sync row (the chosen folder, its state, the last sync,
// Sync now) and the slots that wait for the player (a conflict with both versions and a button
// for each), and the line on home that says a conflict waits. The folder is chosen with the
// folder chooser, which starts in iCloud Drive when this Mac has it.
import { invoke, optional } from "./api";
import { pickPath } from "./dialog-calls";
import { formatTime, shortenPath } from "./format";
import { t } from "./i18n";
import { displayTitle } from "./saves-rules";
import { $, currentViewName, el, type MsgPart, onStatus, page, scheduleSave } from "./frame";
import type { SyncSlot, SyncStatus, SyncVersion } from "./types";

const sync = {
  status: null as SyncStatus | null,
  seq: 0,
};

// Runs a saves action through the panel's one-at-a-time rule (set by the panel when it mounts).
type Action = (run: () => Promise<MsgPart | MsgPart[]>) => Promise<void>;
let runAction: Action | null = null;
let panelLocked = () => false;

function dir(): string {
  return String(page.settings.syncDir ?? "").trim();
}

export async function loadSync(): Promise<void> {
  const seq = ++sync.seq;
  const st = await optional("sync_status", {});
  if (seq !== sync.seq) return;
  sync.status = st ?? null;
  renderSync();
  renderHomeSync();
}

function when(secs: number): string {
  return formatTime(secs) || "?";
}

function stateText(st: SyncStatus | null): { text: string; cls: string } {
  if (!dir() || st?.state === "off") return { text: t("sync.state.off"), cls: "" };
  switch (st?.state) {
    case "missing":
      return { text: t("sync.state.missing"), cls: "warn" };
    case "attention":
      return { text: t("sync.state.attention"), cls: "warn" };
    case "ok":
      return { text: t("sync.state.ok"), cls: "ok" };
    default:
      return { text: "…", cls: "" };
  }
}

function versionLine(v: SyncVersion | null, fallback: string): string {
  if (!v) return fallback;
  const name = v.subtitle || v.title || fallback;
  return [name, when(v.modified), v.machine].filter(Boolean).join(" · ");
}

function conflictItem(s: SyncSlot, locked: boolean): HTMLLIElement {
  const item = el("li", "sync-item");
  const headId = `sync-${s.name}`;
  const title = s.localVersion ?? s.remoteVersion;
  const head = el("div", "sync-head", title ? displayTitle({ name: s.name, ...title }) : s.name);
  head.id = headId;
  item.append(head);
  if (s.state === "waiting") {
    item.append(el("p", "hint", t("sync.waiting")));
    return item;
  }
  item.append(el("p", "hint warn-text", t("sync.conflict")));
  const sides = el("div", "sync-sides");
  for (const keep of ["local", "remote"] as const) {
    const v = keep === "local" ? s.localVersion : s.remoteVersion;
    const box = el("div", "sync-side");
    const labelId = `${headId}-${keep}`;
    const label = el("div", "sync-side-name", t(keep === "local" ? "sync.thisMac" : "sync.folder"));
    const line = el("div", "slot-meta", versionLine(v, s.name));
    line.id = labelId;
    const b = el("button", "btn small", t(keep === "local" ? "sync.keepLocal" : "sync.keepRemote"));
    b.type = "button";
    b.disabled = locked;
    b.dataset.focus = `sync\n${keep}\n${s.name}`;
    b.dataset.focusGroup = `sync\n${keep}`;
    b.setAttribute("aria-describedby", `${headId} ${labelId}`);
    b.addEventListener("click", () => void resolve(s, keep));
    box.append(label, line, b);
    sides.append(box);
  }
  item.append(sides);
  return item;
}

export function renderSync(): void {
  const chosen = dir();
  const st = sync.status;
  const locked = panelLocked();
  $("sync-dir").textContent = chosen ? shortenPath(chosen) : t("sync.none");
  $("sync-dir").title = chosen;
  const state = stateText(st);
  const pill = $("sync-state");
  pill.textContent = state.text;
  pill.className = `pill ${state.cls}`.trim();
  $("sync-last").textContent = chosen && st?.lastSync ? t("sync.last", { when: when(st.lastSync) }) : "";
  $("sync-now").hidden = !chosen;
  $("sync-off").hidden = !chosen;
  $<HTMLButtonElement>("sync-now").disabled = locked || st?.state === "missing";
  $<HTMLButtonElement>("sync-choose").disabled = locked;
  $<HTMLButtonElement>("sync-off").disabled = locked;
  $("sync-choose").textContent = t(chosen ? "sync.change" : "sync.choose");
  const waiting = (st?.slots ?? []).filter((s) => s.state === "conflict" || s.state === "waiting");
  $("sync-list").replaceChildren(...waiting.map((s) => conflictItem(s, locked)));
  $("sync-list").hidden = !waiting.length;
}

// Home's line: said only while a conflict waits for the player.
function renderHomeSync(): void {
  const line = document.getElementById("home-sync");
  if (!line) return;
  const n = (sync.status?.slots ?? []).filter((s) => s.state === "conflict").length;
  line.hidden = !n || !dir();
  line.textContent = n ? t("sync.homeConflict", { n }) : "";
}

function outcomeParts(r: { pulled: string[]; pushed: string[]; conflicts: string[]; waiting: string[]; backup: string | null }): MsgPart[] {
  const parts: MsgPart[] = [{ key: "sync.done", values: { pulled: r.pulled.length, pushed: r.pushed.length } }];
  if (r.conflicts.length) parts.push(" ", { key: "sync.doneConflicts", values: { n: r.conflicts.length } });
  if (r.waiting.length) parts.push(" ", { key: "sync.doneWaiting", values: { n: r.waiting.length } });
  if (r.backup) parts.push(" ", { key: "sync.doneBackup" });
  return parts;
}

async function syncNow(): Promise<void> {
  if (!runAction) return;
  await runAction(async () => outcomeParts(await invoke("sync_now", {})));
  await loadSync();
}

async function resolve(s: SyncSlot, keep: "local" | "remote"): Promise<void> {
  if (!runAction) return;
  await runAction(async () => {
    await invoke("sync_resolve", { slot: s.name, keep });
    return { key: keep === "local" ? "sync.keptLocal" : "sync.keptRemote", values: { name: s.name } } as MsgPart;
  });
  await loadSync();
}

async function choose(): Promise<void> {
  // iCloud Drive first, when this Mac has it: the folder most players already sync.
  const start = dir() || sync.status?.icloud || undefined;
  const picked = await pickPath({ title: t("sync.chooseTitle"), directory: true, defaultPath: start });
  if (!picked) return;
  page.settings.syncDir = picked;
  scheduleSave(() => void loadSync());
  renderSync();
}

function turnOff(): void {
  page.settings.syncDir = "";
  scheduleSave(() => void loadSync());
  sync.status = null;
  renderSync();
  renderHomeSync();
}

export function mountSync(act: Action, locked: () => boolean): void {
  runAction = act;
  panelLocked = locked;
  $("sync-choose").addEventListener("click", () => void choose());
  $("sync-now").addEventListener("click", () => void syncNow());
  $("sync-off").addEventListener("click", turnOff);
  // Home says when a conflict waits: asked again whenever the status is, while a folder is set.
  onStatus(() => {
    if (dir() && currentViewName() === "home") void loadSync();
    else renderHomeSync();
  });
}
