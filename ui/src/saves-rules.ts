// The saves panel's small decisions, kept free of the page so they can be tested as tables.
import { PNG_DATA_URL } from "./bridge";
import type { BackupMeta, Slot } from "./types";

export const KEEP_DEFAULT = 10;
export const KEEP_MAX = 100;

// What a slot is called on its card: the chapter line the game writes, else the game's title,
// else the folder name.
export function displayTitle(slot: Pick<Slot, "name" | "title" | "subtitle">): string {
  return slot.subtitle || slot.title || slot.name;
}

const REASONS: Record<string, string> = {
  auto: "saves.reason.auto",
  manual: "saves.reason.manual",
  "before-restore": "saves.reason.restore",
  "before-copy": "saves.reason.copy",
  "before-import": "saves.reason.import",
  "before-delete": "saves.reason.delete",
  sync: "saves.reason.sync",
};

// The text key of a backup's reason; a reason this page does not know reads as "by hand".
export function reasonKey(reason: string): string {
  return Object.prototype.hasOwnProperty.call(REASONS, reason) ? REASONS[reason] : REASONS.manual;
}

// What a backup id says of its backup: its time (stamped in UTC, as seconds) and its reason. The
// id is "YYYYMMDD-HHMMSS-side-reason", with "-n" when two were made in the same second. Null for
// an id of another shape.
const BACKUP_ID = /^(\d{4})(\d{2})(\d{2})-(\d{2})(\d{2})(\d{2})-(?:port|rpcs3)-(auto|manual|before-(?:restore|copy|import|delete))(?:-\d+)?$/;

export function backupFromId(id: string): { created: number; reason: string } | null {
  const m = BACKUP_ID.exec(id);
  if (!m) return null;
  const [y, mo, d, h, mi, s] = m.slice(1, 7).map(Number);
  return { created: Date.UTC(y, mo - 1, d, h, mi, s) / 1000, reason: m[7] };
}

// The text key naming a backup by its reason ({when} filled in by the caller).
export function backupNameKey(reason: string): string {
  if (reason === "manual" || reason === "auto") return `saves.name.${reason}`;
  return reasonKey(reason) === REASONS.manual ? "saves.name.manual" : "saves.name.other";
}

// A backup as the player knows it, as a message part: when it was made and why (the id itself,
// the folder's name, when it says neither). Its id belongs only in the detail under a message.
export type BackupName = string | { key: string; values: { when: { key: ""; time: number }; reason: { key: string } } };

export function backupName(id: string, meta?: Pick<BackupMeta, "created" | "reason">): BackupName {
  const b = meta ?? backupFromId(id);
  if (!b) return id;
  // The moment is written when the message is drawn, so that it follows the page's language.
  return { key: backupNameKey(b.reason), values: { when: { key: "", time: b.created }, reason: { key: reasonKey(b.reason) } } };
}

// The number of automatic backups to keep, from what was typed: rounded, within 0 to 100, and 0
// for anything that is not a number.
export function keepFromInput(text: string): number {
  const n = Math.round(Number(text));
  if (Number.isNaN(n)) return 0;
  return Math.min(KEEP_MAX, Math.max(0, n));
}

// The value the keep field shows for the stored setting (absent: the default).
export function keepShown(stored: unknown): number {
  return typeof stored === "number" && Number.isFinite(stored) ? stored : KEEP_DEFAULT;
}

// How a slot compares with the slot of the same name on the other side, if there is one.
export function pairing(hash: string, other: string | undefined): "same" | "differs" | null {
  if (other === undefined) return null;
  return hash === other ? "same" : "differs";
}

// Slot icons arrive as the launcher's own addresses (side, RPCS3 user or "-", slot, version), or
// inline where the shell serves no files; anything else stays out of the page.
export function safeIcon(url: string | null | undefined): string | null {
  if (url && PNG_DATA_URL.test(url)) return url;
  return url && /^\/files\/saves-icon\/(port\/-|rpcs3\/[0-9]{8})\/[A-Za-z0-9_-]{10,64}\?v=[0-9a-f]{16}$/.test(url) ? url : null;
}
