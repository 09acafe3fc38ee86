// The saves panel of the game view: the save slots of this port and of RPCS3 side by side, with
// back up, copy to the other side, show and delete on each slot; back up everything, ZIP export
// and import; the backups with restore and delete; how many automatic backups are kept. Every
// change goes through the back end's saves commands, one at a time: while one runs (or the game
// runs, since it writes the saves itself) the changing buttons are disabled.
import { invoke } from "./api";
import { fileAddress } from "./bridge";
import { confirm, pickPath, pickSavePath } from "./dialog-calls";
import { onGameChange } from "./play";
import { onSavesOp } from "./jobs";
import { join as joinPath } from "./chooser-paths";
import { formatSize, formatTime, shortenPath } from "./format";
import { reveal } from "./host";
import { t } from "./i18n";
import { backupName, displayTitle, keepFromInput, keepShown, pairing, reasonKey, safeIcon } from "./saves-rules";
import { errorPart } from "./errors";
import { focusFirst, focusLost } from "./focus";
import {
  $,
  click,
  clearTopic,
  currentViewName,
  defineTopic,
  el,
  type MsgPart,
  onStatus,
  page,
  refreshStatus,
  say,
  sayError,
  scheduleSave,
} from "./frame";
import type { BackupMeta, SavesOverview, SavesReport, Slot } from "./types";
import { exposeForTests } from "./test-hooks";
import { loadSync, mountSync, renderSync } from "./sync-panel";

type Side = "port" | "rpcs3";

const MSG = "saves-msg";
const ZIP_FILTERS = [{ name: "ZIP", extensions: ["zip"] }];

const saves = {
  overview: null as SavesOverview | null,
  // The RPCS3 user shown; none until the first overview names one.
  user: null as string | null,
  busy: false,
  loadSeq: 0,
};

// Script time of the last renders and the number of finished loads (read by the browser tests).
export const savesStats = { renders: [] as number[], loads: 0 };


// Decoding a slot icon is the dearest part of a render, so each card keeps its picture element
// for as long as the icon's address (which carries a version of the file) stays the same. The
// picture is loaded from that address, so the browser keeps it between overviews and reloads.
const icons = new Map<string, { url: string; img: HTMLImageElement }>();

function iconFor(side: Side, slot: Slot): HTMLImageElement | null {
  const key = `${side}/${slot.name}`;
  const address = safeIcon(slot.icon);
  if (!address) {
    icons.delete(key);
    return null;
  }
  const url = fileAddress(address);
  const known = icons.get(key);
  if (known && known.url === url) return known.img;
  const img = el("img", "slot-icon");
  img.alt = "";
  img.decoding = "async";
  // A damaged picture leaves the empty frame rather than the browser's broken-image sign.
  img.addEventListener("error", () => img.classList.add("broken"));
  img.src = url;
  icons.set(key, { url, img });
  return img;
}

function forgetIcons(ov: SavesOverview): void {
  const live = new Set([...ov.port.map((s) => `port/${s.name}`), ...ov.rpcs3.map((s) => `rpcs3/${s.name}`)]);
  for (const key of icons.keys()) if (!live.has(key)) icons.delete(key);
}

// A side as it reads inside a sentence ("this port", not "This port"), and as the owner of a
// slot ("this port's", "RPCS3's"): each language has its own form.
function sideInText(side: Side): { to: string; of: string } {
  return { to: t(`saves.sideTo.${side}`), of: t(`saves.sideOf.${side}`) };
}

function running(): boolean {
  return page.gameRunning || !!saves.overview?.gameRunning;
}

// The command names of the saves operations, as the buttons that start them say.
const OP_TEXT: Record<string, string> = {
  saves_backup: "saves.backup",
  saves_copy: "saves.copy",
  saves_delete_backup: "saves.delete",
  saves_delete_slot: "saves.delete",
  saves_export_zip: "saves.exportZip",
  saves_import_zip: "saves.importZip",
  saves_restore: "saves.restore",
};

// Another window's saves operation: said while it runs; the panel is read again when it ends.
defineTopic("savesOp", () => String(page.savesOp));

function otherOpChanged(): void {
  const op = page.savesOp;
  if (op) say(MSG, { key: "saves.otherOp", values: { op: { key: OP_TEXT[op] ?? "saves.title" } } }, { topic: "savesOp" });
  else {
    clearTopic("savesOp");
    if (currentViewName() === "game") void load();
  }
  renderSaves();
}

function userFor(side: Side): string {
  return side === "rpcs3" ? (saves.overview?.rpcs3User ?? "") : "";
}

function when(secs: number): string {
  return formatTime(secs) || "?";
}

function backedUp(b: BackupMeta): MsgPart {
  return { key: "saves.backedUpAs", values: { name: backupName(b.id, b) }, detail: b.id };
}

function backupNote(id: string | null | undefined): MsgPart[] {
  return id ? [" ", { key: "saves.backedUpFirst", values: { name: backupName(id) }, detail: id }] : [];
}

// ---- Loading and actions ------------------------------------------------------------------

// Reads both trees and the backups again; only the newest answer is drawn.
async function load(): Promise<void> {
  const seq = ++saves.loadSeq;
  try {
    const ov = await invoke("saves_overview", { user: saves.user, pictures: "address" });
    if (seq !== saves.loadSeq) return;
    saves.overview = ov;
    saves.user = ov.rpcs3User;
    forgetIcons(ov);
  } catch (e) {
    if (seq !== saves.loadSeq) return;
    sayError(MSG, e);
  }
  renderSaves();
  savesStats.loads++;
}

// Marks an action the player called off.
const CANCELLED = Symbol("cancelled");

// One saves action at a time: a second one while busy is ignored. The action asks its question,
// runs its command and answers with the message to show; afterwards the panel is read again.
async function act(run: () => Promise<MsgPart | MsgPart[] | typeof CANCELLED>): Promise<void> {
  if (saves.busy) return;
  const mark = focusMark();
  saves.busy = true;
  renderSaves();
  let outcome: MsgPart | MsgPart[] | typeof CANCELLED;
  let failed = false;
  try {
    outcome = await run();
  } catch (e) {
    outcome = errorPart(e);
    failed = true;
  }
  saves.busy = false;
  if (outcome !== CANCELLED) {
    say(MSG, outcome, { error: failed });
    await load();
  } else renderSaves();
  restoreFocus(mark);
}

function backUpSlot(side: Side, slot: Slot): Promise<void> {
  return act(async () => {
    const b = await invoke("saves_backup", { side, user: userFor(side), slot: slot.name });
    return b ? backedUp(b) : "";
  });
}

function copySlot(side: Side, slot: Slot, replaces: boolean): Promise<void> {
  const to: Side = side === "port" ? "rpcs3" : "port";
  return act(async () => {
    const values = { name: displayTitle(slot), ...sideInText(to) };
    const ok = await confirm(t(replaces ? "saves.copyReplaceAsk" : "saves.copyAsk", values), {
      title: t("saves.copy"),
      kind: "warning",
    });
    if (!ok) return CANCELLED;
    const r = await invoke("saves_copy", { from: side, to, user: userFor("rpcs3"), slot: slot.name });
    return [{ key: "saves.copied" }, ...backupNote(r.backup)];
  });
}

function deleteSlot(side: Side, slot: Slot): Promise<void> {
  return act(async () => {
    const ok = await confirm(t("saves.deleteAsk", { name: displayTitle(slot) }), {
      title: t("saves.delete"),
      kind: "warning",
    });
    if (!ok) return CANCELLED;
    const b = await invoke("saves_delete_slot", { side, user: userFor(side), slot: slot.name });
    return { key: "saves.deletedAs", values: { name: backupName(b.id, b) }, detail: b.id };
  });
}

function backUpAll(): Promise<void> {
  return act(async () => {
    const b = await invoke("saves_backup", { side: "port", user: "", slot: null });
    return b ? backedUp(b) : { key: "saves.none" };
  });
}

function exportZip(): Promise<void> {
  return act(async () => {
    const dest = await pickSavePath({ title: t("saves.exportZip"), defaultName: "torvane2-saves.zip", filters: ZIP_FILTERS });
    if (!dest) return CANCELLED;
    await invoke("saves_export_zip", { slots: null, dest });
    return { key: "saves.exported", values: { path: dest } };
  });
}

function importZip(): Promise<void> {
  return act(async () => {
    const path = await pickPath({ title: t("saves.importZip"), filters: ZIP_FILTERS });
    if (!path) return CANCELLED;
    const ok = await confirm(t("saves.importAsk"), { title: t("saves.importZip"), kind: "warning" });
    if (!ok) return CANCELLED;
    const r: SavesReport = await invoke("saves_import_zip", { path });
    return [{ key: "saves.imported", values: { n: r.slots.length } }, ...backupNote(r.backup)];
  });
}

function restoreBackup(b: BackupMeta): Promise<void> {
  return act(async () => {
    const ok = await confirm(t("saves.restoreAsk", { when: when(b.created) }), {
      title: t("saves.restore"),
      kind: "warning",
    });
    if (!ok) return CANCELLED;
    const r = await invoke("saves_restore", { id: b.id, slot: null });
    return [{ key: "saves.restored" }, ...backupNote(r.backup)];
  });
}

function deleteBackup(b: BackupMeta): Promise<void> {
  return act(async () => {
    const ok = await confirm(t("saves.deleteBackupAsk", { when: when(b.created) }), {
      title: t("saves.delete"),
      kind: "warning",
    });
    if (!ok) return CANCELLED;
    await invoke("saves_delete_backup", { id: b.id });
    return "";
  });
}

// ---- Focus --------------------------------------------------------------------------------
// The lists are drawn anew after every action and every reading, and their buttons are disabled
// while an action runs, so the control that had the focus is gone or disabled. Each button names
// its list, its item and its action: the focus goes back to the same action of the same item, or
// of the next item (then the previous one) in its list when its own item is gone, or to Refresh.

interface FocusMark {
  // A button of the lists (its key), or one of the section's own (its id).
  key?: string;
  id?: string;
  // The same action of the other items of its list: the ones after it first, then the ones before.
  fallbacks: string[];
}

function focusKey(list: string, item: string, action: string): string {
  return `${list}\n${action}\n${item}`;
}

function focusMark(): FocusMark | null {
  const a = document.activeElement;
  if (!(a instanceof HTMLElement) || !a.closest("#saves-section")) return null;
  if (!a.dataset.focus) return a.id ? { id: a.id, fallbacks: [] } : null;
  const group = a.dataset.focusGroup;
  const peers = [...document.querySelectorAll<HTMLElement>("#saves-section [data-focus]")]
    .filter((e) => e.dataset.focusGroup === group)
    .map((e) => e.dataset.focus!);
  const at = peers.indexOf(a.dataset.focus);
  return { key: a.dataset.focus, fallbacks: [...peers.slice(at + 1), ...peers.slice(0, Math.max(at, 0)).reverse()] };
}

function restoreFocus(mark: FocusMark | null): void {
  if (!mark || !focusLost()) return;
  const buttons = [...document.querySelectorAll<HTMLElement>("#saves-section [data-focus]")];
  const byKey = (key: string) => buttons.find((b) => b.dataset.focus === key);
  focusFirst(mark.id, mark.key === undefined ? null : byKey(mark.key), ...mark.fallbacks.map(byKey), "saves-refresh");
}

// ---- Rendering ----------------------------------------------------------------------------

function actionButton(
  text: string,
  cls: string,
  disabled: boolean,
  fn: () => unknown,
  describedBy: string,
  focus: [list: string, item: string, action: string],
): HTMLButtonElement {
  const b = el("button", cls, text);
  b.type = "button";
  b.disabled = disabled;
  b.setAttribute("aria-describedby", describedBy);
  b.dataset.focus = focusKey(...focus);
  b.dataset.focusGroup = `${focus[0]}\n${focus[2]}`;
  b.addEventListener("click", () => void fn());
  return b;
}

function slotCard(side: Side, slot: Slot, other: Map<string, string>, canCopy: boolean, locked: boolean): HTMLLIElement {
  const card = el("li", "slot-card");
  const frame = el("div", "slot-frame");
  const img = iconFor(side, slot);
  if (img) frame.append(img);
  card.append(frame);

  const body = el("div", "slot-body");
  const titleId = `slot-${side}-${slot.name}`;
  const title = el("div", "slot-title", displayTitle(slot));
  title.id = titleId;
  body.append(title);
  if (slot.title && slot.subtitle) body.append(el("div", "slot-sub", slot.title));
  body.append(el("div", "slot-meta", [slot.name, formatSize(slot.bytes), when(slot.modified)].join(" · ")));
  const pair = pairing(slot.hash, other.get(slot.name));
  if (pair) body.append(el("span", `pill ${pair === "same" ? "ok" : "warn"}`, t(`saves.${pair}`)));

  const actions = el("div", "slot-actions");
  const on = (action: string): [string, string, string] => [side, slot.name, action];
  actions.append(actionButton(t("saves.backup"), "btn small", locked, () => backUpSlot(side, slot), titleId, on("backup")));
  if (canCopy) {
    const label = t(side === "port" ? "saves.toRpcs3" : "saves.toPort");
    const replaces = other.has(slot.name);
    actions.append(actionButton(label, "btn small", locked, () => copySlot(side, slot, replaces), titleId, on("copy")));
  }
  // The folder may be rewritten by the operation or the game meanwhile: shown once they are done.
  actions.append(actionButton(t("saves.reveal"), "btn link", locked, () => reveal(slot.path, MSG), titleId, on("reveal")));
  actions.append(actionButton(t("saves.delete"), "btn link danger", locked, () => deleteSlot(side, slot), titleId, on("delete")));
  body.append(actions);
  card.append(body);
  return card;
}

function renderColumn(side: Side, slots: Slot[], other: Slot[], canCopy: boolean, locked: boolean, empty: string, warn = false): void {
  const list = $(`saves-${side}`);
  const hashes = new Map(other.map((s) => [s.name, s.hash]));
  const items = slots.map((s) => slotCard(side, s, hashes, canCopy, locked));
  if (!items.length) items.push(el("li", warn ? "slot-empty warn-text" : "slot-empty muted", empty));
  list.replaceChildren(...items);
}

function backupItem(b: BackupMeta, locked: boolean): HTMLLIElement {
  const item = el("li", "backup-item");
  const text = el("div", "backup-text");
  const head = el("div", "backup-head", `${when(b.created)} · ${b.side === "rpcs3" ? `RPCS3 ${b.user}` : t("saves.port")}`);
  head.id = `backup-${b.id}`;
  const titles = b.slots.map((s) => b.titles?.[s] || s).join(", ");
  text.append(head, el("div", "backup-meta", [t(reasonKey(b.reason)), titles, formatSize(b.bytes)].join(" · ")));
  const actions = el("div", "slot-actions");
  actions.append(actionButton(t("saves.restore"), "btn small", locked, () => restoreBackup(b), head.id, ["backups", b.id, "restore"]));
  actions.append(actionButton(t("saves.delete"), "btn link danger", saves.busy, () => deleteBackup(b), head.id, ["backups", b.id, "delete"]));
  item.append(text, actions);
  return item;
}

// A folder under the backups folder without a readable record: it cannot be restored from here,
// but the player sees it is there and can open it.
function unreadableItem(name: string, dir: string, n: number): HTMLLIElement {
  const item = el("li", "backup-item unreadable");
  const text = el("div", "backup-text");
  const head = el("div", "backup-head mono", name);
  head.id = `backup-unreadable-${n}`;
  const meta = el("div", "backup-meta warn-text", t("saves.unreadable"));
  meta.title = t("saves.unreadableHint");
  text.append(head, meta);
  const actions = el("div", "slot-actions");
  actions.append(actionButton(t("saves.reveal"), "btn link", false, () => reveal(joinPath(dir, name), MSG), head.id, ["unreadable", name, "reveal"]));
  item.append(text, actions);
  return item;
}

export function renderSaves(): void {
  const started = performance.now();
  const mark = focusMark();
  const ov = saves.overview;
  const other = !saves.busy && !!page.savesOp;
  const locked = saves.busy || running() || other;

  const keep = $<HTMLInputElement>("saves-keep");
  if (document.activeElement !== keep) keep.value = String(keepShown(page.settings.saveBackupsKeep));

  $("saves-running").hidden = !running();
  $("saves-rpcs3-open").hidden = !ov?.rpcs3Running;
  for (const id of ["saves-backup-all", "saves-export", "saves-import"]) $<HTMLButtonElement>(id).disabled = locked;
  $<HTMLButtonElement>("saves-refresh").disabled = saves.busy || other;
  $("saves-section").setAttribute("aria-busy", String(saves.busy || other));

  // No folder to open while the play folder setting names none.
  $("saves-open-port").hidden = !!page.status?.playDirMissing;

  const users = ov?.rpcs3Users ?? [];
  const pick = $<HTMLSelectElement>("saves-user");
  $("saves-user-row").hidden = users.length < 2;
  if (users.length >= 2) {
    if (pick.options.length !== users.length || users.some((u, i) => pick.options[i].value !== u))
      pick.replaceChildren(...users.map((u) => new Option(u, u)));
    pick.value = ov!.rpcs3User;
  }
  pick.disabled = saves.busy;

  if (!ov) {
    for (const id of ["saves-port", "saves-rpcs3", "saves-backups"]) $(id).replaceChildren();
  } else {
    const hasUsers = users.length > 0;
    // A play folder setting that names no folder leaves no saves to list: say why.
    const gone = page.status?.playDirMissing;
    const empty = gone ? t("saves.playDirMissing", { dir: shortenPath(gone) }) : t("saves.none");
    renderColumn("port", ov.port, ov.rpcs3, hasUsers, locked, empty, !!gone);
    renderColumn("rpcs3", ov.rpcs3, ov.port, true, locked, t(hasUsers ? "saves.none" : "saves.noRpcs3"));
    const items = ov.backups.map((b) => backupItem(b, locked));
    (ov.unreadableBackups ?? []).forEach((name, i) => items.push(unreadableItem(name, ov.backupsDir, i)));
    if (!items.length) items.push(el("li", "slot-empty muted", t("saves.noBackups")));
    $("saves-backups").replaceChildren(...items);
  }
  renderSync();
  // A reading that drew the lists anew while the player was on one of their buttons.
  if (!saves.busy) restoreFocus(mark);

  const ms = performance.now() - started;
  savesStats.renders.push(ms);
  if (savesStats.renders.length > 50) savesStats.renders.shift();
}

// ---- Wiring -------------------------------------------------------------------------------

// Reads the panel again. A play folder the status said was missing may have been made since (in
// the Finder, say): the status is asked again too, and the panel follows what it says.
function reload(): void {
  if (page.status?.playDirMissing) void refreshStatus();
  void load();
  void loadSync();
}

export function enterSaves(): void {
  reload();
}

export function mountSaves(): void {
  exposeForTests("__savesPanel", savesStats);
  click("saves-refresh", reload);
  mountSync((run) => act(run), () => saves.busy || running() || (!saves.busy && !!page.savesOp));
  click("saves-backup-all", backUpAll);
  click("saves-export", exportZip);
  click("saves-import", importZip);
  click("saves-open-port", () => reveal(saves.overview?.portDir, MSG));
  click("saves-open-rpcs3", () => reveal(saves.overview?.rpcs3Dir, MSG));
  click("saves-open-backups", () => reveal(saves.overview?.backupsDir, MSG));
  const pick = $<HTMLSelectElement>("saves-user");
  pick.addEventListener("change", () => {
    saves.user = pick.value;
    void load();
  });
  const keep = $<HTMLInputElement>("saves-keep");
  keep.addEventListener("change", () => {
    page.settings.saveBackupsKeep = keepFromInput(keep.value);
    keep.value = String(page.settings.saveBackupsKeep);
    scheduleSave();
    renderSaves();
  });
  // The game writes its saves and refuses changes while it runs: read the panel again when it
  // starts or ends, if it is on screen.
  onGameChange(() => {
    if (currentViewName() === "game") void load();
  });
  onSavesOp(otherOpChanged);
  // The play folder changed, or came back: the port's saves are read again where they now are,
  // without leaving the view.
  let playFolder: string | null = null;
  onStatus(() => {
    const now = `${page.status?.playDir ?? ""}\n${page.status?.playDirMissing ?? ""}`;
    const changed = playFolder !== null && now !== playFolder;
    playFolder = now;
    if (changed && currentViewName() === "game") void load();
  });
}
